#pragma once

#include "BlackList.h"
#include "CardData.h"
#include "DescHelper.h"
#include "EventManager.h"
#include "GameContext.h"
#include "GameCtrls.h"
#include "ItemData.h"
#include "KestSingleton.h"
#include "KestString.h"
#include "MiniMap.h"
#include "Role.h"
#include "SceneNeighbours.h"
#include "SkillData.h"
#include "SnsHolderBase.h"
#include "Vizizozuve.h"
#include "WordFilter.h"

#include <CEGUI/EventArgs.h>
#include <CEGUI/String.h>
#include <OgreFrameListener.h>
#include <OgreWindowEventUtilities.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CameraControl;
class Director;
class LoadingScreen;
class ItemHelper;
class ItemTooltip;
class LuaEvent;
class NewbieHelper;
class ProfileGenerator;
class TalentHelper;

// The root of everything that exists while the player is in the game world, from the
// moment the server admits the player until the connection ends or the server sends the
// player back: the server and battle clocks, the keep-alive ping, the messages that
// concern the whole game, the game window's place in the settings, the feature
// controllers and the UI's Lua scripts.
//
// The login screen creates it when the server admits the player; it deletes itself, inside
// its own handler of _p_3 or _p_4. Main thread only.
//
// Members and construction steps that belong to parts of the game built later (the
// director, data models and login screen) join at their place in the order
// when they are built.
//
// The base reaches it as its GameContext, which it publishes with its singleton, before its
// members are made; the features are handed what they use of it by the registry, the
// director and the game itself as they are made. The singleton is for the game root's own
// parts (the registry, the director and its controllers, the program).
class Game : public Ogre::FrameListener,
             public OgreBites::WindowEventListener,
             public SafeSubscriber,
             public Kest::Singleton<Game>,
             public GameContext {
public:
    typedef GameContext::Milliseconds Milliseconds;

    // The name of the keep-alive timer and its interval in seconds of frame time.
    static const char* const kPingTimer; // "game_ping"
    static constexpr float kPingInterval = 10.0f;
    // The tooltip window that shows at once ("HighSpeedTooltipInGame").
    static const char* const kTooltipWindow;
    // The UI script run when the game starts.
    static const char* const kUIScript; // "libUI.lua"
    // Estimates further than this from the local clock are not trusted (30 years).
    static constexpr Milliseconds kServerTimeTrust = 946080000000LL;

    // Builds the login screen when the game ends, with the reason to show and whether the
    // server closed the connection itself. The program sets it: the game root does not
    // know the front-end screens.
    typedef std::function<void(const Kest::AString& reason, bool closedByServer)> LoginScreenMaker;
    static void setLoginScreenMaker(LoginScreenMaker maker);

    Game();
    ~Game() override;
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // Ogre::FrameListener: the clocks advance by the frame's (time-scaled) seconds.
    bool frameStarted(const Ogre::FrameEvent& evt) override;
    bool frameRenderingQueued(const Ogre::FrameEvent& evt) override;
    bool frameEnded(const Ogre::FrameEvent& evt) override;

    // OgreBites::WindowEventListener: the game window's place in the settings.
    void windowMoved(Ogre::RenderWindow* rw) override;
    void windowResized(Ogre::RenderWindow* rw) override;

    // The server's clock as the client estimates it; the local clock before the first
    // synchronisation or when the estimate is far from it.
    Milliseconds getServerTime() const;
    // The battle replay clock; the server's clock while it is unset.
    Milliseconds getBattleTime() const override;
    void setBattleTime(Milliseconds base, Milliseconds offset);
    // Back to the server's clock (entering a city).
    void resetBattleClock() { battleClockUnset = true; }

    // Message 10, the keep-alive (also the timer's callback; its argument is not used).
    void sendPing(float elapsed = 0.0f);
    // Message 43 with the kind of the scene that is ready: "battle" or "city".
    void sendSceneKind();

    // GameContext: the members below, as the base sees them.
    const std::array<std::string, 2>& mapFields() const override { return lastMapFields; }
    void followOnMiniMap(Cortex::Observable& target, int mode) override;

    std::string getFriendValueKey() const { return friendValueKey; }

    // Handlers of server messages; each returns 0 so that later subscribers still run.
    int onConnectionClosed(const std::string& name, const DynamicProperty& args);
    int onReturnToLogin(const std::string& name, const DynamicProperty& args);
    int onServerTime(const std::string& name, const DynamicProperty& args);
    int onServerNotice(const std::string& name, const DynamicProperty& args);
    int onPingRequest(const std::string& name, const DynamicProperty& args);
    int onPlayMusic(const std::string& name, const DynamicProperty& args);
    int onTimeScale(const std::string& name, const DynamicProperty& args);
    int onEnterCity(const std::string& name, const DynamicProperty& args);
    int onReturnToCity(const std::string& name, const DynamicProperty& args);
    int onFriendValueKey(const std::string& name, const DynamicProperty& args);
    int onEnterBattle(const std::string& name, const DynamicProperty& args);
    int onCopyToClipboard(const std::string& name, const DynamicProperty& args);
    // _p_189: page "3" in the browser's tab "1", titled "2", and the browser shown.
    int onOpenWebPage(const std::string& name, const DynamicProperty& args);
    // The OK button of a server notice with a link: the link in the browser's main tab.
    bool openNoticeLink(const CEGUI::EventArgs& args);
    // The local event "Test_Load_Offline_replay": plays a replay file without the server.
    int onTestLoadOfflineReplay(const std::string& name, const DynamicProperty& args);

    // The text shown for a disconnect reason: the localized text of the reason with its
    // spaces and colons made "_" and upper-cased ("connection reset" looks up
    // CONNECTION_RESET), or the underscored reason itself when there is no such text.
    static Kest::AString disconnectReasonText(const std::string& reason);

    // Members, in the order of construction.

    // Once true, the end of the connection is expected (the player logged out, or the
    // server sent the player back).
    bool logoutRequested = false;
    // Set once the game starts ending: the main HUD then no longer writes into the game.
    bool ending = false;
    // The link of the last server notice that carried one.
    Kest::AString noticeLink;
    // The player's own role and items, filled by the server's messages; the views read them
    // here.
    Role role;
    ItemData itemData;
    // The tactics cards (catalogue, owned cards, skill cards) and the battle skills.
    CardData cardData;
    SkillData skillData;
    // The item windows of every item grid, and their locks.
    std::unique_ptr<ItemHelper> itemHelper;
    // The icons of the talent chart.
    std::unique_ptr<TalentHelper> talentHelper;
    // Masks forbidden words in chat texts; loaded from "wordfilterchat.txt" as the game starts.
    WordFilter wordFilter;
    // The character shown by the character state panel.
    double stateTargetId = 0.0;
    std::string stateTargetKey;
    // Fields "4" and "1" of the last _p_40; cleared by _p_42 and _p_500.
    std::array<std::string, 2> lastMapFields;
    // Covers the client while the director replaces a scene; it outlives the director.
    std::unique_ptr<LoadingScreen> loadingScreen;
    // Switches the world between the city and battles; its main screen stands from the
    // game's start to its end.
    std::unique_ptr<Director> director;
    // True while the director's scene is a battle.
    bool inBattle() const;
    // The tooltip of item, skill and talent descriptions; its window is made on the main
    // screen's root window once that screen stands.
    std::unique_ptr<ItemTooltip> itemTooltip;
    // The game camera, on the engine's main camera from the game's start to its end.
    std::unique_ptr<CameraControl> cameraControl;
    // The hover descriptions asked from the server, shown in itemTooltip; made with the game
    // and gone before the tooltip.
    DescHelper descHelper;
    // The tabbed in-game browser; its window stands, hidden, from the game's start.
    Vizizozuve browser{Kest::AString("Vizizozuve")};
    // Character portraits for the dialogs and the web store; made with the game where the
    // rendering library and the character managers stand.
    std::unique_ptr<ProfileGenerator> profileGenerator;

    // The clocks, in milliseconds unless named otherwise.
    bool battleClockUnset = true;
    Milliseconds halfRoundTrip = 0;
    Milliseconds serverTimeBase = 0;
    Milliseconds msSincePing = 0;
    double secondsSinceSync = 0.0;
    Milliseconds battleTimeBase = 0;
    double battleElapsed = 0.0;

    // The text of message 186: the name of a per-friend value the friend list shows.
    std::string friendValueKey;
    // The battle log is written while true ("/battlelog on" and "off").
    bool battleLogEnabled = false;
    // The blocked names; the chat asks it, and it goes back to the server at logout.
    BlackList blackList;
    // The way to the social service (its web page, or the game server's relay when the
    // settings say "GS"), made once as the game starts; the friends controller and the main
    // HUD reach it here.
    std::unique_ptr<SnsHolderBase> snsHolder{makeSocialHolder()};
    // The small map of the main screen; its windows stand once the main HUD does.
    MiniMap miniMap;
    GameCtrls controllers;
    // Field "4" of the last _p_500.
    std::string battleId = "no empty";
    // The name of the window that the GUI deactivated last (kept by the main HUD).
    CEGUI::String lastDeactivatedWindow;
    // The newbie guide and its arrow; made last and gone first.
    std::unique_ptr<NewbieHelper> newbieHelper;

private:
    // The holder that the client's settings choose.
    static std::unique_ptr<SnsHolderBase> makeSocialHolder();
    // Undoes the registrations with the engine, the window, the timers and the events.
    void detach();
    // Puts the engine's main camera back on its own node once the game camera let it go.
    void restoreMainCamera();
    // Makes the loading screen and hands it to the director's neighbours.
    void joinLoadingScreen();
    // Hands the director's main screen the blacklist, the banner and the player menu, and
    // takes them back.
    void joinSocialFeatures();
    void leaveSocialFeatures();
    // Hands the director's main screen the character state panel, which publishes the state
    // target here, and takes it back.
    void joinCharacterFeatures();
    void leaveCharacterFeatures();
    // Hands the director the makers of the main HUD and the options dialog, unless someone
    // gave it one already.
    void joinMainScreen();
    void runUIScript();
    // Fires "Logic_MapChanged" at once with an empty bag.
    void fireMapChanged();

    std::unique_ptr<LuaEvent> luaEvent;
    // True when this game gave the director its main HUD's maker.
    bool madeMainViews = false;
    // What the director's neighbours held before the game joined its social parts.
    SceneNeighbours socialNeighboursBefore;
    // ... and before it joined the character state panel.
    SceneNeighbours characterNeighboursBefore;
};
