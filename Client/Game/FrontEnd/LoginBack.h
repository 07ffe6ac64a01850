#pragma once

#include "OverlayerWebPage.h"
#include "WebPage.h"

#include <OgreFrameListener.h>
#include <OgreVector.h>
#include <OgreWindowEventUtilities.h>

#include <array>
#include <string>

namespace Ogre {
class Overlay;
class OverlayElement;
class RenderWindow;
} // namespace Ogre

// The animated scene behind the login screen, all of it Ogre overlays: a sky-and-sea
// picture designed for 1920 x 1200, three layers of clouds drifting down and to the left
// without end, a ship rocking along a small closed path with flickering reflections and a
// breathing wind element, and the logo page at the top right over its backing picture.
// Design pixels become window pixels through one scale that follows the window size.
// The overlays are parsed from the scripts carried in the program, once per run, and a
// later login screen shows them again. Made by the login screen, which calls init; from
// then on the window, the frames and the logo page's load drive it. Main thread only.
class LoginBack : public OgreBites::WindowEventListener,
                  public Ogre::FrameListener,
                  public Kest::WebPage::ChromeViewListener {
public:
    // One tick of the animation: 1/24 s.
    static constexpr float kTick = 0.0416666679f;
    static constexpr int kTicks = 300;

    // What each tick shows, computed once.
    struct AnimationTables {
        std::array<float, kTicks> reflect1Alpha;
        std::array<float, kTicks> reflect2Alpha;
        // Design pixels added to the wind element's width and height.
        std::array<Ogre::Vector2, kTicks> windGrowth;
        // The ship's place inside its panel, in design pixels.
        std::array<Ogre::Vector2, kTicks> shipOffset;
    };
    static void fillTables(AnimationTables& tables);

    // Where the logo goes for a window, in window pixels.
    struct LogoPlace {
        int x, y, width, height;
    };
    static LogoPlace logoPlace(float windowWidth, float windowHeight, float scale);

    // The name the logo page is filed under with the engine's web pages.
    static const char* const kLogoPageName; // "QORLoginOverlays/LogoOverlay"
    static const char* const kLogoAddress;  // "asset://kest_resource/logo.html"

    LoginBack();
    ~LoginBack() override;
    LoginBack(const LoginBack&) = delete;
    LoginBack& operator=(const LoginBack&) = delete;

    // Builds and shows the background; a second call does nothing.
    void init();

    void windowResized(Ogre::RenderWindow* window) override;
    // Lays the background out for a window of this many pixels; a window without area
    // keeps the last layout.
    void layout(float width, float height);

    bool frameStarted(const Ogre::FrameEvent& evt) override;
    bool frameRenderingQueued(const Ogre::FrameEvent& evt) override;
    bool frameEnded(const Ogre::FrameEvent&) override { return true; }

    void OnFinishLoadingFrame(Kest::WebView* view, const std::string& url) override;

    int getTickIndex() const { return tickIndex; }
    float getPendingTime() const { return pendingTime; }
    float getScale() const { return scale; }
    bool isLogoReady() const { return logoReady; }
    Kest::OverlayerWebPage* getLogoPage() const { return logoPage; }

private:
    void moveClouds(int ticks);

    Ogre::Overlay* backgroundOverlay = nullptr;
    Ogre::OverlayElement* rootPanel = nullptr;
    Ogre::Overlay* shipOverlay = nullptr;
    std::array<Ogre::Overlay*, 3> cloudOverlays{};
    Ogre::Overlay* logoBackOverlay = nullptr;
    Kest::OverlayerWebPage* logoPage = nullptr;
    bool logoReady = false;
    float windowWidth = 0.0f;
    float windowHeight = 0.0f;
    float scale = 0.0f;
    float pendingTime = 0.0f;
    int tickIndex = 0;
    AnimationTables tables{};
    std::array<Ogre::OverlayElement*, 4> bgTiles{};
    // Per layer the strip and its copy.
    std::array<Ogre::OverlayElement*, 6> cloudStrips{};
    Ogre::OverlayElement* shipPanel = nullptr;
    Ogre::OverlayElement* shipContainer = nullptr;
    Ogre::OverlayElement* shipReflect1 = nullptr;
    Ogre::OverlayElement* shipReflect2 = nullptr;
    Ogre::OverlayElement* shipDriver = nullptr;
    Ogre::OverlayElement* shipWind = nullptr;
    Ogre::RenderWindow* listenedWindow = nullptr;
    // The window's size when the scene last followed it.
    unsigned int seenWidth = 0;
    unsigned int seenHeight = 0;
};
