#pragma once

#include "EventManager.h"

#include <CEGUI/Event.h>

#include <string>

namespace CEGUI {
class AnimationInstance;
class EventArgs;
class Window;
class WindowManager;
} // namespace CEGUI

// The guide's pointing arrow with an optional tip, beside any named window: it follows the
// window while it moves, hides and shows with it, and goes when the player clicks the
// window or "UI_HideArrowHelper" fires. "UI_ShowArrowHelper" shows it, with the keys "win"
// (the window's full name), "tip", "offsetX" and "offsetY" (together, pixels from the
// window's top left) and "attach" (> 0: the arrow becomes the window's child).
// The newbie helper holds the one instance. Main thread only.
class ArrowHelper : public SafeSubscriber {
public:
    static const char* const kLayout;    // "ArrowHelper.layout"
    static const char* const kTimer;     // "ArrowHelperTick"
    static const char* const kAnimation; // "ArrowHelper"
    static constexpr float kTickInterval = 0.1f;
    // The box the arrow and its tip form.
    static constexpr double kBoxWidth = 300.0;
    static constexpr double kBoxHeight = 55.0;

    enum State { Idle = 0, Shown = 1, Hidden = 2 };

    ArrowHelper();
    ~ArrowHelper() override;
    ArrowHelper(const ArrowHelper&) = delete;
    ArrowHelper& operator=(const ArrowHelper&) = delete;

    void buildWindow();
    int onShow(const std::string& name, const DynamicProperty& args);
    int onHide(const std::string& name, const DynamicProperty& args);
    bool onTargetClicked(const CEGUI::EventArgs& args);
    void onTick(float elapsed);
    void updatePosition();

    CEGUI::Window* root = nullptr;
    CEGUI::Window* arrow = nullptr;
    CEGUI::Window* label = nullptr;
    CEGUI::Window* background = nullptr;
    CEGUI::WindowManager* windowManager = nullptr;
    CEGUI::Event::Connection clickConnection;
    CEGUI::AnimationInstance* animation = nullptr;
    CEGUI::Window* target = nullptr;
    std::string targetName;
    double offsetX = 0.0;
    double offsetY = 0.0;
    int state = Idle;
    bool attach = false;

private:
    // Follows a new target window: its clicks, and its destruction, after which the stored
    // pointer is never compared again (a later window may reuse the address).
    void watchTarget(CEGUI::Window* window);
    void releaseTarget();
    // Back to idle: hidden, no target, timer stopped.
    void clear();

    CEGUI::Event::Connection destructionConnection;
};
