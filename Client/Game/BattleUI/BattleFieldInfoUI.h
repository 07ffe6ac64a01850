#pragma once

#include "EventManager.h"

#include <CEGUI/Event.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CEGUI {
class AnimationInstance;
class EventArgs;
class Listbox;
class Window;
} // namespace CEGUI

// The strip at the top of the battle screen: the balance of the two forces as a two-coloured
// bar with their percentages, the lists of allies and enemies (at most five each, a right
// click opens the player menu), and the buttons that cancel a series of battles or leave a
// replay. Its windows are loaded on the first show and hang under the main screen's root
// window; later shows reuse them. Main thread only.
class BattleFieldInfoUI : public SafeSubscriber {
public:
    // Builds the player menu in the shared right-click menu (player name, menu bits, menu id,
    // player id); the caller pops the menu up.
    typedef std::function<void(const std::string&, int, const std::string&, double)> MenuBuilder;

    static const char* const kLayout;         // "BattleFieldUI.layout"
    static const char* const kRootName;       // "BattleFieldUI"
    static const char* const kLeftAnimation;  // "BattleBarLeft"
    static const char* const kRightAnimation; // "BattleBarRight"
    static const char* const kMenuId;         // "BattleFieldInfoUIMenu"
    // Whisper, add friend, send mail, invite, view details and the profile: no duel and no
    // trade from a battle.
    static constexpr int kMenuBits = 0xe7;
    static constexpr int kMaxPlayers = 5;
    // A row shows at most this many characters of a name: the game lets a player give a role
    // at most 24 when making it. Whatever sends a longer one, the list lays out no more.
    static constexpr std::size_t kMaxNameChars = 24;
    static constexpr float kRowHeight = 20.0f;

    explicit BattleFieldInfoUI(MenuBuilder buildPlayerMenu);
    // Empties both lists; the windows stay with the GUI.
    ~BattleFieldInfoUI() override;

    // Loads the layout and hangs it under the main screen, hidden, once. CEGUI's exceptions
    // (missing layout or window) reach the caller with nothing kept.
    void initLayout();
    bool isLoaded() const { return root != nullptr; }
    // Shows the strip and starts the bars' animations; loads the layout first if needed.
    void show();
    // Hides the strip and stops the animations; nothing when the layout is not loaded.
    void hide();

    // p in 0..100 is the allies' share; other values change nothing.
    void setForceBar(int p);
    void clearAllies();
    void clearEnemies();
    void addAlly(const std::string& name, double id);
    void addEnemy(const std::string& name, double id);

    int onContinuousBattleState(const std::string& name, const DynamicProperty& args);
    int onBattleLive(const std::string& name, const DynamicProperty& args);

    bool onListClicked(const CEGUI::EventArgs& args);
    bool onCancelContinuousClicked(const CEGUI::EventArgs& args);
    bool onExitReplayClicked(const CEGUI::EventArgs& args);
    void onCancelContinuousConfirmed();

    CEGUI::Window* getRoot() const { return root; }
    CEGUI::Listbox* getAlliesList() const { return alliesList; }
    CEGUI::Listbox* getEnemiesList() const { return enemiesList; }
    CEGUI::AnimationInstance* getLeftAnimation() const { return leftAnim; }
    CEGUI::AnimationInstance* getRightAnimation() const { return rightAnim; }

private:
    void addRow(CEGUI::Listbox* list, const std::string& name, double id);
    void fitHeights();
    // The GUI destroys the strip with the main screen's root: loaded again on the next show.
    bool onRootDestroyed(const CEGUI::EventArgs& args);
    void forgetWindows();

    MenuBuilder buildPlayerMenu;
    CEGUI::Window* root = nullptr;
    CEGUI::Window* leftBar = nullptr;
    CEGUI::Window* rightBar = nullptr;
    CEGUI::Window* infoBox = nullptr;
    CEGUI::Window* alliesLabel = nullptr;
    CEGUI::Window* enemiesLabel = nullptr;
    CEGUI::Window* listBack = nullptr;
    CEGUI::Listbox* alliesList = nullptr;
    CEGUI::Listbox* enemiesList = nullptr;
    CEGUI::AnimationInstance* leftAnim = nullptr;
    CEGUI::AnimationInstance* rightAnim = nullptr;
    CEGUI::Window* cancelButton = nullptr;
    CEGUI::Window* exitReplayButton = nullptr;
    std::vector<CEGUI::Event::Connection> connections;
    // Seen by the message box's Yes button, which may outlive the strip.
    std::shared_ptr<BattleFieldInfoUI*> self;
};
