#pragma once

#include "EventManager.h"
#include "View.h"

#include <CEGUI/Event.h>
#include <CEGUI/String.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace CEGUI {
class AnimationInstance;
class EventArgs;
class Window;
class WindowManager;
} // namespace CEGUI

// The main screen that stays over the city and the battles, "GameMainRoot": the player's
// name, level, union, army, tokens, gold and privilege, the stamina bar with its charge
// button, the bar of buttons that open the feature dialogs, the new-quest and new-mail
// markers, the quest tracker and the online gift panel. For every window of the GUI it also
// keeps dragged frame windows on the game window, turns the input method on only while an
// edit box is active, and tells the game which window was deactivated last.
//
// The main UI controller makes the one instance and keeps it while the game runs. Main
// thread only.
class GameMainUI : public View, public SafeSubscriber {
public:
    // What the HUD uses of the game root, which builds it.
    struct Neighbours {
        // The server's clock in milliseconds.
        std::function<std::int64_t()> serverTime;
        // The game's record of the window deactivated last.
        std::function<void(const CEGUI::String& fullName)> windowDeactivated;
        // Asks the game's social holder for the friend list; empty while there is none.
        std::function<void()> requestFriendList;
    };

    static const char* const kRootName;     // "GameMainRoot"
    static const char* const kStaminaTimer; // "tired_increase"
    static constexpr float kStaminaInterval = 5.0f;
    // The stamina strip's images: "ExpBarStrip_0" to "ExpBarStrip_14", then the full one.
    static constexpr int kStaminaImages = 15;
    // Where frame windows may stand: x from 10 to W - 20, y from 30 to H - 75.
    static constexpr float kMinLeft = 10.0f;
    static constexpr float kRightMargin = 20.0f;
    static constexpr float kMinTop = 30.0f;
    static constexpr float kBottomMargin = 75.0f;

    explicit GameMainUI(Neighbours neighbours);
    ~GameMainUI() override;
    GameMainUI(const GameMainUI&) = delete;
    GameMainUI& operator=(const GameMainUI&) = delete;

    CEGUI::Window* getRootWindow() override { return mRoot; }
    CEGUI::Window* getQuestTracker() const { return mQuestTracker; }

    // The stamina strip's image for a value of the maximum: "ExpBarStrip_<n>" with n in
    // 0..14, or "ExpBarStripFull" once the value reaches the maximum.
    static std::string staminaImage(double value, double maximum);
    // A number as the labels show it: up to 17 significant digits, no trailing zeros.
    static std::string numberText(double value);

    int onSetUserInfo(const std::string& name, const DynamicProperty& args);
    int onChargeInfo(const std::string& name, const DynamicProperty& args);
    int onNewQuest(const std::string& name, const DynamicProperty& args);
    int onNoNewQuest(const std::string& name, const DynamicProperty& args);
    int onNewMail(const std::string& name, const DynamicProperty& args);
    int onCloseAllSceneWindow(const std::string& name, const DynamicProperty& args);
    int onChangeExpBarUIPos(const std::string& name, const DynamicProperty& args);
    // The timer's callback: the stamina from the stored base and the time since.
    void updateStaminaBar(float elapsed);

    bool onItemDroppedOnGround(const CEGUI::EventArgs& args);
    bool onWindowMoved(const CEGUI::EventArgs& args);
    bool onWindowActivated(const CEGUI::EventArgs& args);
    bool onWindowDeactivated(const CEGUI::EventArgs& args);

    bool onWishStoneEnters(const CEGUI::EventArgs& args);
    bool onWishStoneLeaves(const CEGUI::EventArgs& args);
    bool onCharClicked(const CEGUI::EventArgs& args);
    bool onTacticsClicked(const CEGUI::EventArgs& args);
    bool onCosmosClicked(const CEGUI::EventArgs& args);
    bool onForgeClicked(const CEGUI::EventArgs& args);
    bool onOptionClicked(const CEGUI::EventArgs& args);
    bool onWishStoneClicked(const CEGUI::EventArgs& args);
    bool onArmyClicked(const CEGUI::EventArgs& args);
    bool onQuestClicked(const CEGUI::EventArgs& args);
    bool onBrowserClicked(const CEGUI::EventArgs& args);
    bool onChargeClicked(const CEGUI::EventArgs& args);
    bool onChargeEnters(const CEGUI::EventArgs& args);
    bool onGoldChargeClicked(const CEGUI::EventArgs& args);
    bool onInventoryClicked(const CEGUI::EventArgs& args);
    bool onMailClicked(const CEGUI::EventArgs& args);
    bool onRoleClicked(const CEGUI::EventArgs& args);
    bool onOnlineGiftClicked(const CEGUI::EventArgs& args);

private:
    void initLayout();
    void bindWidgets();
    void initUserInfo();
    // The stamina value at the server's time now, from the stored base; the strip's image
    // and width follow it. Returns the value.
    double showStamina();
    void placeUserInfoRow();

    Neighbours mNeighbours;
    CEGUI::WindowManager* mWindows = nullptr;
    CEGUI::Window* mRoot = nullptr;
    // False when the root stood before the HUD came: it is left to whoever made it.
    bool mOwnsRoot = true;
    CEGUI::AnimationInstance* mWishStoneAnimation = nullptr;
    CEGUI::AnimationInstance* mNewMailAnimation = nullptr;
    CEGUI::Window* mLabName = nullptr;
    CEGUI::Window* mLabLevel = nullptr;
    CEGUI::Window* mLabUnion = nullptr;
    CEGUI::Window* mLabArmy = nullptr;
    CEGUI::Window* mLabRank = nullptr;
    CEGUI::Window* mLabToken = nullptr;
    CEGUI::Window* mLabGold = nullptr;
    CEGUI::Window* mPrivilege = nullptr;
    CEGUI::Window* mStaminaStrip = nullptr;
    CEGUI::Window* mStaminaBar = nullptr;
    CEGUI::Window* mStaminaValue = nullptr;
    CEGUI::Window* mQuestTracker = nullptr;
    CEGUI::Window* mQuestList = nullptr;
    CEGUI::Window* mChargeButton = nullptr;
    CEGUI::Window* mGoldChargeButton = nullptr;
    double mBattleDate = 0.0;
    double mStamina = 0.0;
    double mStaminaIncrease = 0.0;
    double mMaxStamina = 0.0;
    std::int32_t mUnreadMail = 0;
    std::int32_t mUnreadBattleReports = 0;
    std::array<CEGUI::Event::Connection, 3> mGlobalConnections;
    CEGUI::String mImeEditBox;
};
