#pragma once

#include "EventManager.h"
#include "InputManager.h"

#include <string>

namespace CEGUI {
class Window;
}

// The one-screen guide picture over the main HUD, shown when the player enters the city or
// a battle until the battle guide has been seen five times (the per-account "Guide" count,
// saved with the per-account settings). The first mouse press anywhere hides it; that
// press is handled here and reaches later listeners only when they take handled events.
// Main thread only.
class GuideUI : public SafeSubscriber, public Kest::MouseListener {
public:
    static const char* const kLayout;       // "Guide.layout"
    static const char* const kRootName;     // "Guide"
    static const char* const kListenerName; // "GuideMouse"
    static const char* const kCountKey;     // "Guide"
    // Battle guides a player sees before the guide stays off.
    static constexpr long long kShows = 5;

    GuideUI();
    ~GuideUI() override;
    GuideUI(const GuideUI&) = delete;
    GuideUI& operator=(const GuideUI&) = delete;

    int onCheckGuideShow(const std::string& name, const DynamicProperty& args);
    void showGuide(const std::string& type);

    Kest::InputResult mouseMoved(const OIS::MouseEvent& e) override;
    Kest::InputResult mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    Kest::InputResult mouseReleased(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    Kest::InputResult mouseDoubleClicked(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;

    // None until the first guide is shown.
    CEGUI::Window* getGuideWindow() const { return guideWindow; }

    // The process-wide controller that the game's registry makes; none outside a game.
    static GuideUI* instance;

private:
    void loadWindow();

    CEGUI::Window* guideWindow = nullptr;
};
