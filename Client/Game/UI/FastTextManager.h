#pragma once

#include "EventManager.h"
#include "KestSingleton.h"
#include "KestString.h"

#include <CEGUI/ColourRect.h>
#include <CEGUI/Rect.h>
#include <CEGUI/String.h>
#include <CEGUI/UDim.h>
#include <CEGUI/Vector.h>
#include <OgreFrameListener.h>
#include <OgreVector.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace CEGUI {
class Window;
}
namespace Ogre {
class Camera;
}

// The numbers of a battle over the scene: each text gets a small window of its own, pops up
// to its peak scale and back over 250 ms, rises 200 pixels over its 1,300 ms and fades over
// the last 800, drawn by the manager itself into the window's geometry. Texts keep their
// place on the screen between camera changes; "MainCameraChanged" puts each back over its
// world point. The registry of feature controllers makes the one manager with the game
// screens. Main thread only.
class FastTextManager : public Kest::Singleton<FastTextManager>,
                        public SafeSubscriber,
                        public Ogre::FrameListener {
public:
    static constexpr std::int32_t kLifeMs = 1300;
    static constexpr std::int32_t kPopMs = 250;
    static constexpr std::int32_t kPeakMs = 125;
    static constexpr std::int32_t kFadeMs = 800;
    static constexpr float kRiseDistance = 200.0f;
    static constexpr float kMargin = 10.0f;

    struct RiseText {
        CEGUI::String text;
        CEGUI::ColourRect colours;
        CEGUI::Vector2f textOffset;
        CEGUI::Rectf clip;
        CEGUI::Window* window = nullptr;
        float baseScale = 1.0f;
        float riseDistance = kRiseDistance;
        float peakScale = 1.0f;
        Ogre::Vector3 worldPosition = Ogre::Vector3::ZERO;
        CEGUI::UVector2 screenPosition;
        std::int32_t startClock = 0;
        std::int32_t lifeMs = kLifeMs;
        std::int32_t phase = 1;
        // The scale the text was last drawn at.
        float scale = 1.0f;
    };

    // Where the main camera shows a world point, in pixels of the game window. The game's
    // view gives it once its camera stands; until then texts have nowhere to go and are not
    // shown.
    struct Projection {
        std::function<Ogre::Camera*()> mainCamera;
        std::function<Ogre::Vector2(Ogre::Camera&, const Ogre::Vector3&)> worldToScreen;
    };
    static void setProjection(Projection projection);

    // Registers with the rendering library's root when there is one; `clock` is the
    // millisecond clock of elapsed time (the monotonic clock unless given).
    FastTextManager();
    explicit FastTextManager(std::function<std::int64_t()> clock);
    ~FastTextManager() override;
    // For a driver that steps frames by hand, where a frame's time is not the wall's: texts
    // live and fade by the frames it steps. Set before any text is added.
    void setClock(std::function<std::int64_t()> given) { clock = std::move(given); }
    FastTextManager(const FastTextManager&) = delete;
    FastTextManager& operator=(const FastTextManager&) = delete;

    void addRiseText(const Ogre::Vector3& worldPosition, const Kest::AString& text, float baseScale,
                     const CEGUI::ColourRect& colours, float peakScale, const std::string& fontName);
    void removeRiseText(CEGUI::Window* window);
    bool frameRenderingQueued(const Ogre::FrameEvent& evt) override;
    int onCameraChanged(const std::string& name, const DynamicProperty& args);

    // False when there is no main camera or projection to place texts with.
    static bool projectToScreen(const Ogre::Vector3& worldPosition, CEGUI::UVector2& screen);

    const std::map<CEGUI::Window*, RiseText>& getTexts() const { return texts; }

    static int riseTextCounter;

private:
    std::int32_t now() const;
    // The text's width and height at a scale, with the window's font.
    static void measure(const RiseText& r, float scale, float& width, float& height);
    void centre(RiseText& r, float scale);
    // Fills the window's geometry with the text at its scale.
    static void draw(RiseText& r);
    void place(RiseText& r, std::int32_t time);
    void rebuildActive();

    std::map<CEGUI::Window*, RiseText> texts;
    std::vector<RiseText*> active;
    std::function<std::int64_t()> clock;
    bool registered = false;
};
