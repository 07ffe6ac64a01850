#pragma once

#include "InputManager.h"

#include <CEGUI/String.h>
#include <OgreFrameListener.h>
#include <OgreWindowEventUtilities.h>

#include <string>
#include <vector>

namespace Ogre {
class OverlayElement;
}

// The screen between the update screen and the login screen: plays the theme, fades the
// logo in and out over the whole window and loads the skin. A click or the end of the fade hands over to the login screen and the download
// tip at the end of that frame. It owns itself: only the listener lists and its loading
// thread refer to it.
class Splash : public Kest::MouseListener, public Ogre::FrameListener, public OgreBites::WindowEventListener {
public:
    static constexpr int kTicksPerSecond = 24;
    static constexpr int kPhaseTicks = 72;
    static constexpr float kFadeDivisor = 71.0f;
    static constexpr float kReferenceSize = 1024.0f;
    static const char* const kOverlayName;
    static const char* const kFailedSkinText;

    Splash();
    ~Splash() override;
    Splash(const Splash&) = delete;
    Splash& operator=(const Splash&) = delete;

    // The splash of this run, or null once it has handed over.
    static Splash* current();

    // Turns the GUI's drawing on and asks for the hand-over at the end of the frame. Safe
    // to call more than once.
    virtual void finish();

    Kest::InputResult mouseMoved(const OIS::MouseEvent& e) override;
    Kest::InputResult mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    Kest::InputResult mouseReleased(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    Kest::InputResult mouseDoubleClicked(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;

    bool frameStarted(const Ogre::FrameEvent& evt) override;
    bool frameRenderingQueued(const Ogre::FrameEvent& evt) override;
    bool frameEnded(const Ogre::FrameEvent& evt) override;

    void windowResized(Ogre::RenderWindow* window) override;
    bool windowClosing(Ogre::RenderWindow* window) override;

    int tickCount() const { return ticks; }
    bool isFinished() const { return finished; }

private:
    void buildFadeSequence();
    void applyOverlayAlpha(Ogre::OverlayElement* element, float alpha);
    void fitOverlayElement(Ogre::OverlayElement* element, float scale);
    bool loadSkin();
    // Takes the logo and the listeners away.
    void release();
    void placeWindow();
    float accumulated = 0.0f;
    int ticks = 0;
    bool finished = false;
    std::vector<std::string> overlayNames;
    std::vector<std::vector<float>> alphaSequences;
    // What of the agreement the login screen will ask for still has glyph pages to draw.
    CEGUI::String agreementLeft;
};
