#pragma once

#include "EventManager.h"
#include "InputManager.h"
#include "View.h"

#include <CEGUI/Event.h>

#include <string>
#include <vector>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

// The banner at the end of a battle: victory or defeat, until the player presses a mouse
// button or a key, or 30 seconds pass; each of those asks the server to leave the battle
// (message 49), the timer every 30 seconds for as long as the banner shows. A map change or
// the next battle's beginning hides it. The game's controller registry makes one, which
// lives as long as the game. Main thread only.
class BattleFinishUI : public View,
                       public SafeSubscriber,
                       public Kest::MouseListener,
                       public Kest::KeyListener {
public:
    static const char* const kLayout;       // "BattleFinishUI.layout"
    static const char* const kRootName;     // "BattleFinishUI"
    static const char* const kResultName;   // "BattleFinishUI/Background/labResult"
    static const char* const kTimerName;    // "BattleFinishUI"
    static const char* const kListenerName; // "BattleFinishUI"
    static constexpr float kTimeoutSeconds = 30.0f;

    BattleFinishUI();
    ~BattleFinishUI() override;
    BattleFinishUI(const BattleFinishUI&) = delete;
    BattleFinishUI& operator=(const BattleFinishUI&) = delete;

    CEGUI::Window* getRootWindow() override { return root; }

    int onBattleFinish(const std::string& name, const DynamicProperty& args);
    int onHideEvent(const std::string& name, const DynamicProperty& args);
    void onTimeout(float elapsed);

    void show(bool win);
    void hide();
    bool isListening() const { return listening; }

    Kest::InputResult mouseMoved(const OIS::MouseEvent& e) override;
    Kest::InputResult mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    Kest::InputResult mouseReleased(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    Kest::InputResult mouseDoubleClicked(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    Kest::InputResult keyPressed(const OIS::KeyEvent& e) override;
    Kest::InputResult keyReleased(const OIS::KeyEvent& e) override;

    // The process-wide banner that the game's registry makes; none outside a game.
    static BattleFinishUI* instance;

private:
    void initLayout();
    void stopListening();
    // The GUI destroys the banner with the main screen's root: loaded again on the next show.
    bool onRootDestroyed(const CEGUI::EventArgs& args);

    CEGUI::Window* root = nullptr;
    CEGUI::Window* resultLabel = nullptr;
    bool listening = false;
    std::vector<CEGUI::Event::Connection> connections;
};
