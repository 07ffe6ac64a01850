/*
 * Runs one game session, from the building of its parts to the return to the login screen. Server
 * messages arrive as events named "_p_" plus a message number, and the handlers that read fields
 * check them before they drive the director, the browser, the sound or the clocks. Screens get
 * their views and services through the shared SceneNeighbours table, which the join functions fill
 * and the leave functions restore in reverse order, because later entries wrap earlier ones. The
 * frame callback advances the counters from which server time and battle time are worked out. Two
 * handlers end the session by deleting the object, and from then on only static state may be used.
 */
#include "Game.h"

#include "AnnounceUI.h"
#include "ChatUI.h"
#include "AudioManager.h"
#include "ArenaUI.h"
#include "BattlefieldSelectDlg.h"
#include "CameraControl.h"
#include "CharacterCommonMenu.h"
#include "CharDataUI.h"
#include "CharacterManager.h"
#include "Chromate.h"
#include "CosmosUI.h"
#include "Director.h"
#include "EngineLog.h"
#include "FastTextManager.h"
#include "GUICompat.h"
#include "GameMainUI.h"
#include "GameMessages.h"
#include "GlobalDefine.h"
#include "IGameObject.h"
#include "InventoryUI.h"
#include "ItemHelper.h"
#include "ItemTooltip.h"
#include "KeeperUI.h"
#include "KestUtil.h"
#include "LoadingScreen.h"
#include "LocalizedText.h"
#include "LoginGift.h"
#include "LuaEvent.h"
#include "MainWindow.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "MiniMapPlayerCharacter.h"
#include "MsgBox.h"
#include "NewbieHelper.h"
#include "OptionUI.h"
#include "PathDefine.h"
#include "ProfileGenerator.h"
#include "QOREngine.h"
#include "RightClickMenu.h"
#include "SceneNeighbours.h"
#include "SnsHolderChoice.h"
#include "TacticsSetUI.h"
#include "TalentHelper.h"
#include "TerraSceneManager.h"
#include "TimerManager.h"
#include "Window/WindowControl.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <Ogre.h>

#include <cfloat>
#include <cmath>
#include <ctime>

const char* const Game::kPingTimer = "game_ping";
const char* const Game::kTooltipWindow = "HighSpeedTooltipInGame";
const char* const Game::kUIScript = "libUI.lua";

namespace {

using MessageFields::Float;
using MessageFields::String;

// A dialog of the main screen; the game goes on without one whose layout cannot be made.
template <class T> std::unique_ptr<View> makeDialog(const char* what)
{
    // Only the constructor is covered here. A null result tells the caller that there is no such
    // view, so one broken layout costs one dialog and the log names it.
    try {
        return std::make_unique<T>();
    } catch (const std::exception& e) {
        Kest::engineLog(std::string("The ") + what + " is left out: " + e.what());
        return nullptr;
    }
}

Ogre::RenderWindow* engineWindow()
{
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    return engine ? engine->getRenderWindowPtr() : nullptr;
}

// The game window's place and state: the size of its client area from the render window,
// the position and the maximised and minimised states from the window itself.
struct WindowState {
    unsigned int width = 0;
    unsigned int height = 0;
    int left = 0;
    int top = 0;
    bool maximized = false;
    bool minimized = false;
};

// The render window gives the size and a first position, and the platform's window rectangle then
// replaces that position if it can be read. Without a window id both flags stay false, so the
// callers treat the window as a normal one.
WindowState readWindowState(Ogre::RenderWindow* rw)
{
    WindowState state;
    unsigned int colourDepth = 0;
    rw->getMetrics(state.width, state.height, colourDepth, state.left, state.top);
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    const auto window = engine ? reinterpret_cast<Platform::WindowId>(engine->GetWindowHWND()) : 0;
    Platform::WindowRect rect;
    if (window && Platform::getWindowRect(window, rect)) {
        state.left = rect.x;
        state.top = rect.y;
    }
    Platform::WindowStyle style;
    state.maximized = window && Platform::getWindowStyle(window, style) && style.maximized;
    state.minimized = window && Platform::isWindowMinimized(window);
    return state;
}

// The main view's camera: the engine's, which the game's camera control will steer.
Ogre::Camera* mainViewCamera()
{
    // Handed to the rising texts as a function rather than as a camera pointer, so this code
    // stores no pointer that could go stale. Null means there is no engine.
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    return engine ? engine->getCamera() : nullptr;
}

DynamicProperty* settings()
{
    GlobalDefine* global = GlobalDefine::getSingletonPtr();
    return global ? &global->config : nullptr;
}

void destroyTooltipWindow()
{
    // The window manager exists only along with the CEGUI system, so that is checked first. The
    // lookup by name lets this run as well when construction failed before the window was made.
    if (!CEGUI::System::getSingletonPtr()) {
        return;
    }
    if (CEGUI::Window* tooltip = Kest::GUICompat::findWindow(Game::kTooltipWindow)) {
        CEGUI::WindowManager::getSingleton().destroyWindow(tooltip);
    }
}

} // namespace

namespace {

Game::LoginScreenMaker& loginScreenMaker()
{
    // A function-local static is made at its first use and belongs to no Game, so it can still be
    // called after the session's object has been deleted.
    static Game::LoginScreenMaker maker;
    return maker;
}

// The login screen after the game: made once this game is gone, inside the same firing.
void returnToLogin(const Kest::AString& reason, bool closedByServer)
{
    // Without a maker the session simply ends and no login screen is made.
    if (const Game::LoginScreenMaker& maker = loginScreenMaker()) {
        maker(reason, closedByServer);
    }
}

} // namespace

void Game::setLoginScreenMaker(LoginScreenMaker maker)
{
    loginScreenMaker() = std::move(maker);
}

std::unique_ptr<SnsHolderBase> Game::makeSocialHolder()
{
    GlobalDefine* global = GlobalDefine::getSingletonPtr();
    return makeSnsHolder(global ? &global->config : nullptr);
}

// The order of the steps matters: listeners and subscriptions come first, then the hooks that make
// views, then the director that asks for those views, and last the parts that hang their windows
// on the main screen. Steps that need the engine, CEGUI or a manager are skipped while that one
// does not exist. An exception undoes the outside registrations and goes on to the caller.
Game::Game()
{
    // 1. The members are made above, the feature controllers among them.
    cameraControl = std::make_unique<CameraControl>();
    try {
        // 2.
        if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
            root->addFrameListener(this);
        }
        if (MainWindow* window = MainWindow::getSingletonPtr()) {
            window->addWindowListener(this);
        }
        // 3. The world's resources load afresh for this game.
        if (Ogre::ResourceGroupManager* groups = Ogre::ResourceGroupManager::getSingletonPtr()) {
            // The true here and in the two calls below limits the unloading to resources that can
            // be loaded again. A texture made by hand without a loader stays, since nothing could
            // bring it back.
            groups->unloadResourceGroup(Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, true);
            Ogre::MaterialManager::getSingleton().unloadAll(true);
            Ogre::TextureManager::getSingleton().unloadAll(true);
        }
        // 4.
        if (CEGUI::System::getSingletonPtr()) {
            CEGUI::Window* window =
                CEGUI::WindowManager::getSingleton().createWindow("Skined/Tooltip", kTooltipWindow);
            Kest::GUICompat::registerWindowTree(window);
            // The window type comes from the scheme, so the cast may fail, and the times are then
            // left alone.
            if (auto* tooltip = dynamic_cast<CEGUI::Tooltip*>(window)) {
                // A hover time of 0 shows the tip without delay, and for CEGUI a display time of 0
                // means that the tip never times out by itself.
                tooltip->setHoverTime(0.0f);
                tooltip->setDisplayTime(0.0f);
            }
        }
        // 6.
        subscribeEvent("_p_3", &Game::onConnectionClosed);
        subscribeEvent("_p_4", &Game::onReturnToLogin);
        subscribeEvent("_p_12", &Game::onServerNotice);
        subscribeEvent("_p_11", &Game::onServerTime);
        subscribeEvent("_p_13", &Game::onPingRequest);
        subscribeEvent("_p_42", &Game::onReturnToCity);
        subscribeEvent("_p_500", &Game::onEnterBattle);
        subscribeEvent("_p_186", &Game::onFriendValueKey);
        subscribeEvent("_p_20", &Game::onPlayMusic);
        subscribeEvent("_p_40", &Game::onEnterCity);
        subscribeEvent("_p_1000", &Game::onCopyToClipboard);
        subscribeEvent("_p_189", &Game::onOpenWebPage);
        subscribeEvent("_p_22", &Game::onTimeScale);
        subscribeEvent(GameMessages::kOfflineReplayEvent, &Game::onTestLoadOfflineReplay);
        // 7. The clocks start at their members' first values.
        // 8.
        if (TimerManager* timers = TimerManager::getSingletonPtr()) {
            // The timer keeps a bare pointer to this object, so detach() must remove it by the
            // same name before the object goes.
            timers->addTimer(kPingTimer, kPingInterval, this, &Game::sendPing);
            timers->startTimer(kPingTimer);
        }
        // 9. A registry that holds "Default" already (start-up makes it) keeps it.
        Kest::CharacterManagerRegistry* characters = Kest::CharacterManagerRegistry::getSingletonPtr();
        Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
        if (characters && engine && engine->getSceneManagerPtr()) {
            characters->createManager("Default", engine->getSceneManagerPtr());
        }
        // 10. The game camera takes the main camera off the node the engine placed it on.
        if (engine && engine->getSceneManagerPtr() && engine->getCamera()) {
            Ogre::Camera* camera = engine->getCamera();
            if (camera->isAttached()) {
                camera->detachFromParent();
            }
            cameraControl->initialize(engine->SceneManager().getRootSceneNode(), camera);
        }
        // The minimap follows the camera in battles.
        MiniMapPlayerCharacter::setCameraPosition([this](Ogre::Vector3& position) {
            // False tells the minimap that there is no camera position to use, and the output is
            // then left untouched.
            if (!cameraControl || !cameraControl->getCamera()) {
                return false;
            }
            position = cameraControl->getPosition();
            return true;
        });
        // The item and talent helpers, before anything can make their windows.
        itemHelper = std::make_unique<ItemHelper>();
        talentHelper = std::make_unique<TalentHelper>();
        // 11.
        wordFilter.load();
        // 13. The browser's window waits hidden; no page of it has the keys.
        if (CEGUI::System::getSingletonPtr()) {
            browser.createWindow();
            browser.window->hide();
            browser.window->setModalState(false);
            if (Chromate* current = browser.getCurrentPage(); current && current->page) {
                current->page->unfocus();
            }
            // The source hands out the address of a member, so detach() clears it before the
            // browser is destroyed.
            setGameBrowserSource([this] { return &browser; });
        }
        if (characters && Ogre::Root::getSingletonPtr() && CEGUI::System::getSingletonPtr()) {
            profileGenerator = std::make_unique<ProfileGenerator>();
        }
        joinLoadingScreen();
        // The social parts wrap the main HUD's maker, so it goes first.
        joinMainScreen();
        // Each of these joins keeps the present makeMainView and puts its own in front. A request
        // for "OptionUI" therefore passes the character part, then the social part, and is
        // answered by the main screen's maker.
        joinSocialFeatures();
        joinCharacterFeatures();
        director = std::make_unique<Director>();
        // The pointer is stored before the start because inBattle() reads it, and views or menus
        // made during the start may already ask.
        director->start();
        // The minimap's windows, on the main HUD that the director's main screen made.
        if (CEGUI::System::getSingletonPtr()) {
            // Possible only after the director's start, since the root window asked for here
            // belongs to the main screen.
            miniMap.initLayout(mainScreenRootWindow());
        }
        // Rising texts stand over their world points as the main view's camera shows them.
        if (engine && engine->getCamera()) {
            FastTextManager::setProjection(
                {&mainViewCamera, [](Ogre::Camera& camera, const Ogre::Vector3& point) {
                     return worldToScreen(&camera, point);
                 }});
        }
        // 14. The item tooltip's window, on the main screen's root window.
        if (CEGUI::System::getSingletonPtr()) {
            itemTooltip = std::make_unique<ItemTooltip>();
            descHelper.setTooltip(itemTooltip.get());
        }
        // The bag's windows, on the main screen's root window.
        if (CEGUI::System::getSingletonPtr() && InventoryUI::instance) {
            // The instance exists only if the main screen really made the bag, so a bag that was
            // left out is passed over.
            InventoryUI::instance->initLayout();
        }
        // The online gift's countdown, on the HUD's gift panel.
        if (CEGUI::System::getSingletonPtr() && LoginGift::instance) {
            LoginGift::instance->bindOnlineGiftPanel();
        }
        // 15.
        luaEvent = std::make_unique<LuaEvent>();
        luaEvent->selfRole = [this](double& id) {
            // 0 until the server has named the role.
            id = role.RoleID;
            return id != 0.0;
        };
        // The bindings are registered before runUIScript() so that the script can already use them
        // while it is being run.
        registerLuaBindings();
        // 16.
        runUIScript();
        // 17. The newbie guide, once the controllers and the Lua bindings stand.
        if (CEGUI::System::getSingletonPtr()) {
            newbieHelper = std::make_unique<NewbieHelper>();
        }
        // 18. The window's state goes into the settings right away.
        if (Ogre::RenderWindow* window = engineWindow()) {
            // Called by hand because no resize event need ever come. It stores the window's style
            // and size and tells the camera control, just as a real resize would.
            windowResized(window);
        }
    } catch (...) {
        // The destructor will not run: nothing may keep calling a game that was never made.
        leaveCharacterFeatures();
        leaveSocialFeatures();
        detach();
        destroyTooltipWindow();
        cameraControl.reset();
        restoreMainCamera();
        // This handler sits inside the constructor's body, so the members were still alive while
        // the hooks were taken back. Throwing again destroys them, and the caller learns that
        // there is no game.
        throw;
    }
}

// Hooks that point into this object are taken back while its members still live; the members
// themselves go only after this body. A new hook that captures this must be cleared here or in
// detach(), and in the constructor's handler too.
Game::~Game()
{
    // Set before anything is torn down: windows that lose activation on the way out would
    // otherwise still write the last window's name or ask for the friend list through the HUD's
    // hooks.
    ending = true;
    // 1.
    luaEvent.reset();
    // 3.
    if (Kest::AudioManager* audio = Kest::AudioManager::getSingletonPtr()) {
        audio->stopMusic();
    }
    // 5. The character and social parts give back the main HUD's maker before it goes.
    leaveCharacterFeatures();
    leaveSocialFeatures();
    // Must follow the two leave calls. They put back older versions of makeMainView, so a null
    // written here earlier would be overwritten by a maker that still captures this object.
    detach();
    // 6.
    descHelper.setTooltip(nullptr);
    // The helper lets go of the item tooltip before the windows start to disappear.
    destroyTooltipWindow();
    // 7. The connection ends; nobody of this game is left to hear of it.
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->closeConnection();
    }
    // 8. and 9.: the members in reverse order, then the singleton and the subscriptions. The
    // main camera goes back to the engine's node for the screens after the game.
    cameraControl.reset();
    // Works only after the camera control has gone, because a camera that still hangs on a node is
    // left where it is.
    restoreMainCamera();
    // The director that goes after this body shows nothing more.
    SceneNeighbours& neighbours = sceneNeighbours();
    // Both functions use the loading screen through this object, so a call during the members'
    // destruction could reach one that no longer exists.
    neighbours.showLoading = nullptr;
    neighbours.hideLoading = nullptr;
}

// Puts the social services into the shared table and wraps the view maker. It has to run after
// joinMainScreen(), which does nothing once a maker is set, and before the director starts asking
// for views.
void Game::joinSocialFeatures()
{
    // Entries that another part filled first stay theirs; the main screen's views are asked
    // of both.
    SceneNeighbours& neighbours = sceneNeighbours();
    // The whole table is copied, but leaveSocialFeatures() puts back only the three entries
    // changed here, so what others wrote into the rest meanwhile is kept.
    socialNeighboursBefore = neighbours;
    if (!neighbours.sendBlackList) {
        neighbours.sendBlackList = [this] { blackList.sendList(); };
    }
    if (!neighbours.buildPlayerMenu) {
        neighbours.buildPlayerMenu = [](const std::string& name, int bits, const std::string& menuId,
                                        double id) {
            // The menu is looked up at the time of the call, as it lives and dies with the main
            // screen's shared menu. With no menu the request does nothing.
            if (CharacterCommonMenu* menu = CharacterCommonMenu::getSingletonPtr()) {
                menu->show(name, static_cast<unsigned>(bits), menuId, id);
            }
        };
    }
    // The capture copies the old maker before the assignment replaces it. Names not handled here
    // go on to that copy, and null comes back when there is none.
    neighbours.makeMainView =
        [this, other = neighbours.makeMainView](const std::string& name) -> std::unique_ptr<View> {
        if (name == "AnnounceUI") {
            return std::make_unique<AnnounceUI>();
        }
        if (name == "ChatUI") {
            ChatUI::Neighbours chat;
            // The chat gets addresses of this game's members, here and for the battle log switch,
            // so it must not be used after the game has gone.
            chat.wordFilter = &wordFilter;
            chat.isBlacklisted = [this](const std::string& player) { return blackList.contains(player); };
            chat.battleLogSwitch = &battleLogEnabled;
            chat.armyAbbr = [this] { return role.getArmyAbbr(); };
            return std::make_unique<ChatUI>(std::move(chat));
        }
        return other ? other(name) : nullptr;
    };
    // The shared menu of the main screen carries the player menu for as long as it lives.
    RightClickMenu::setCompanionMaker([this](RightClickMenu& menu) -> std::unique_ptr<SafeSubscriber> {
        // Whether a battle runs is asked through a function, so the menu gets the state of the
        // moment and not the one from when it was made.
        return std::make_unique<CharacterCommonMenu>(menu, [this] { return inBattle(); });
    });
}

// Undoes joinSocialFeatures() and must come after leaveCharacterFeatures(), whose saved maker is
// the social one. In the other order the social maker, which captures this object, would end up in
// the table again.
void Game::leaveSocialFeatures()
{
    SceneNeighbours& neighbours = sceneNeighbours();
    neighbours.sendBlackList = socialNeighboursBefore.sendBlackList;
    neighbours.buildPlayerMenu = socialNeighboursBefore.buildPlayerMenu;
    neighbours.makeMainView = socialNeighboursBefore.makeMainView;
    RightClickMenu::setCompanionMaker(nullptr);
}

// Adds the character dialogs in front of the makers already there. The copy of the table is taken
// after the social join, so it holds the social maker.
void Game::joinCharacterFeatures()
{
    SceneNeighbours& neighbours = sceneNeighbours();
    characterNeighboursBefore = neighbours;
    neighbours.makeMainView =
        [this, other = neighbours.makeMainView](const std::string& name) -> std::unique_ptr<View> {
        if (name == "CharDataUI" && CEGUI::System::getSingletonPtr()) {
            CharDataUI::Neighbours panel;
            // The id and the name are stored together so that the two always describe the same
            // character.
            panel.setStateTarget = [this](double charId, const std::string& charName) {
                stateTargetId = charId;
                stateTargetKey = charName;
            };
            panel.buildPlayerMenu = [](const std::string& playerName, int rows, const std::string& menuId,
                                       double roleId) {
                // The entry is read from the table when the menu is wanted and not when the panel
                // is made, so a later change of it still counts.
                if (const auto& build = sceneNeighbours().buildPlayerMenu) {
                    build(playerName, rows, menuId, roleId);
                }
            };
            return std::make_unique<CharDataUI>(std::move(panel));
        }
        if (name == "CosmosUI" && CEGUI::System::getSingletonPtr()) {
            // The chart in the character dialog's skill tab; the drag opens with the rings.
            return std::make_unique<CosmosUI>([this] { return role.SelfCharLevel; });
        }
        // Also reached for "CharDataUI" and "CosmosUI" when there is no CEGUI, in which case an
        // earlier maker may still answer.
        return other ? other(name) : nullptr;
    };
    // The bag's layout is the client's to keep: the moves since the last send go back at
    // logout, or the next login finds the items where they were five moves ago.
    if (!neighbours.sendItemMap) {
        neighbours.sendItemMap = [this] { itemData.sendItemMap(); };
    }
    if (!neighbours.hideCharState) {
        neighbours.hideCharState = [] {
            if (CharDataUI* panel = CharDataUI::current()) {
                panel->hideCharState();
            }
        };
    }
}

// Gives back the entries that were there before the character join, the social view maker among
// them. The first of the two leave calls, because it was the last of the joins.
void Game::leaveCharacterFeatures()
{
    SceneNeighbours& neighbours = sceneNeighbours();
    neighbours.makeMainView = characterNeighboursBefore.makeMainView;
    neighbours.hideCharState = characterNeighboursBefore.hideCharState;
    neighbours.sendItemMap = characterNeighboursBefore.sendItemMap;
}

// The hooks are set only once the loading screen has been made, so they can use it without a
// check. If a service is absent or its construction fails, this function leaves the table as it
// was.
void Game::joinLoadingScreen()
{
    GlobalDefine* settings = GlobalDefine::getSingletonPtr();
    PathDefine* paths = PathDefine::getSingletonPtr();
    LanguageTable* languages = LanguageTable::getSingletonPtr();
    if (!CEGUI::System::getSingletonPtr() || !Kest::QOREngine::getSingletonPtr() || !settings || !paths ||
        !languages) {
        return;
    }
    // Without its pictures the game goes on with the scene switches uncovered.
    try {
        loadingScreen = std::make_unique<LoadingScreen>(
            LoadingScreen::tipsFileFor(paths->rootPath, languages->getLanguage()), settings->config);
    } catch (const std::exception& e) {
        Kest::engineLog(std::string("The loading screen is left out: ") + e.what());
        return;
    }
    SceneNeighbours& neighbours = sceneNeighbours();
    neighbours.showLoading = [this](CEGUI::Window* target) {
        // The window's address is passed as a plain integer, so null becomes the value 0 on the
        // platforms in use.
        loadingScreen->show(reinterpret_cast<std::uintptr_t>(target));
    };
    neighbours.hideLoading = [this](CEGUI::Window* sheet) { loadingScreen->hide(sheet); };
}

// Installs the innermost view maker, the one that the social and character makers fall back on. A
// maker set by someone else stays, and nothing is installed without CEGUI.
void Game::joinMainScreen()
{
    SceneNeighbours& neighbours = sceneNeighbours();
    if (neighbours.makeMainView || !CEGUI::System::getSingletonPtr()) {
        return;
    }
    // Remembers that the maker is this game's own, so that detach() does not clear one that
    // another part had put there.
    madeMainViews = true;
    neighbours.makeMainView = [this](const std::string& name) -> std::unique_ptr<View> {
        if (name == "OptionUI") {
            // The options dialog reads and stores the settings.
            return GlobalDefine::getSingletonPtr() ? makeDialog<OptionUI>("options dialog") : nullptr;
        }
        if (name == "KeeperUI") {
            return makeDialog<KeeperUI>("activity dialog");
        }
        if (name == "BattlefieldSelectDlg") {
            return makeDialog<BattlefieldSelectDlg>("battlefield selection");
        }
        if (name == "TacticsSetUI") {
            return makeDialog<TacticsSetUI>("tactics sets window");
        }
        if (name == "ArenaUI") {
            // The toggle reads the name of the window deactivated last.
            return std::make_unique<ArenaUI>(&lastDeactivatedWindow);
        }
        // The end of the chain: a name that nobody knows gives null, which the askers get in place
        // of a view.
        if (name != "MainUI") {
            return nullptr;
        }
        GameMainUI::Neighbours hud;
        hud.serverTime = [this] { return getServerTime(); };
        hud.windowDeactivated = [this](const CEGUI::String& window) {
            if (!ending) {
                lastDeactivatedWindow = window;
            }
        };
        // In relay mode the mail button asks the social holder for the friend list.
        hud.requestFriendList = [this] {
            if (snsHolder && !ending) {
                snsHolder->requestFriendList();
            }
        };
        // Written out instead of using makeDialog() because the HUD's constructor needs the hooks,
        // and makeDialog() can pass no arguments.
        try {
            return std::make_unique<GameMainUI>(std::move(hud));
        } catch (const std::exception& e) {
            // The game goes on without its HUD rather than not at all.
            Kest::engineLog(std::string("The main HUD is left out: ") + e.what());
            return nullptr;
        }
    };
}

// Hangs the engine's camera back on its own node. Ogre refuses to attach an object that already
// has a parent, hence the check for an attached camera. If the node is no longer in the scene, the
// camera stays free.
void Game::restoreMainCamera()
{
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    Ogre::Camera* camera = engine ? engine->getCamera() : nullptr;
    if (!camera || camera->isAttached() || !engine->getSceneManagerPtr()) {
        return;
    }
    Ogre::SceneManager& scene = engine->SceneManager();
    const std::string node = Kest::QOREngine::MAIN_VIEW_CARMER.getString();
    if (scene.hasSceneNode(node)) {
        scene.getSceneNode(node)->attachObject(camera);
    }
}

// Takes back the registrations that would call into this object from outside. It serves both the
// destructor and a constructor that failed halfway, so it asks for each manager before using it.
void Game::detach()
{
    if (madeMainViews) {
        sceneNeighbours().makeMainView = nullptr;
        madeMainViews = false;
    }
    FastTextManager::setProjection({});
    MiniMapPlayerCharacter::setCameraPosition(nullptr);
    setGameBrowserSource(nullptr);
    if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
        root->removeFrameListener(this);
    }
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->removeTimer(kPingTimer);
    }
    if (MainWindow* window = MainWindow::getSingletonPtr()) {
        window->removeWindowListener(this);
    }
}

// Reads the script's text through Ogre's resources and has CEGUI's script module run it. Errors do
// not leave this function, so a broken script cannot stop the game from being made.
void Game::runUIScript()
{
    CEGUI::System* system = CEGUI::System::getSingletonPtr();
    if (!system) {
        return;
    }
    try {
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        // The default group is preferred when it holds the file. Otherwise Ogre searches its
        // groups, and opening throws if none has it.
        const std::string& group =
            groups.resourceExists(Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, kUIScript)
                ? Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME
                : Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME;
        const std::string text = groups.openResource(kUIScript, group)->getAsString();
        // The cast makes CEGUI decode the bytes as UTF-8. From a plain char pointer it would take
        // each byte as a character of its own and spoil text beyond ASCII.
        system->executeScriptString(CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(text.c_str())));
    } catch (const CEGUI::Exception& e) {
        Kest::engineLog(std::string("[LuaUI]\twhen read libUI.lua\t") + e.getMessage().c_str());
    } catch (...) {
        // Without the script (not among the resources, say) the game goes on.
    }
}

// Advances the counters once a frame by Ogre's own frame time. The scale set by onTimeScale() is
// not applied here, so server time and battle time run on unscaled.
bool Game::frameStarted(const Ogre::FrameEvent& evt)
{
    const double seconds = evt.timeSinceLastFrame;
    secondsSinceSync += seconds;
    msSincePing += static_cast<Milliseconds>(seconds * 1000.0);
    battleElapsed += seconds;
    // False from a frame callback would end Ogre's rendering loop, which is why the two callbacks
    // below return true as well.
    return true;
}

bool Game::frameRenderingQueued(const Ogre::FrameEvent&)
{
    return true;
}

bool Game::frameEnded(const Ogre::FrameEvent&)
{
    return true;
}

void Game::windowMoved(Ogre::RenderWindow* rw)
{
    DynamicProperty* config = settings();
    if (!rw || !config) {
        return;
    }
    const WindowState state = readWindowState(rw);
    // The place of a maximised window is not stored, so the settings keep the last place it had as
    // a normal window.
    if (!state.maximized) {
        config->set("Left", PropertyValue(static_cast<Integer>(state.left)));
        config->set("Top", PropertyValue(static_cast<Integer>(state.top)));
    }
}

void Game::windowResized(Ogre::RenderWindow* rw)
{
    DynamicProperty* config = settings();
    if (!rw || !config) {
        return;
    }
    const WindowState state = readWindowState(rw);
    // A maximised window changes only the style. If it was 1024 by 768 before, those numbers stay
    // in the settings as the size to go back to. A minimised window changes neither style nor
    // size.
    if (state.maximized) {
        config->set("WinStyle", PropertyValue("Max"));
    } else if (!state.minimized) {
        config->set("WinStyle", PropertyValue("Normal"));
        config->set("Width", PropertyValue(static_cast<Integer>(state.width)));
        config->set("Height", PropertyValue(static_cast<Integer>(state.height)));
    }
    if (cameraControl) {
        cameraControl->notifyCameraChanged(true);
    }
}

// Adds the time counted since the last sync to the server's time at that sync: a base of 1000000
// and 2.5 seconds give 1002500. If this lies further than kServerTimeTrust from the local clock,
// the local clock is used. That also covers the time before the first sync, when the base says
// nothing yet.
Game::Milliseconds Game::getServerTime() const
{
    const Milliseconds estimate = serverTimeBase + static_cast<Milliseconds>(secondsSinceSync * 1000.0);
    // The local clock counts whole seconds, so it can lag by almost 1000 ms, and the distance
    // below includes that error.
    const Milliseconds local = static_cast<Milliseconds>(std::time(nullptr)) * 1000;
    // The smaller value is subtracted from the larger, so the distance is never negative whichever
    // clock is ahead.
    const Milliseconds distance = estimate > local ? estimate - local : local - estimate;
    return distance > kServerTimeTrust ? local : estimate;
}

Game::Milliseconds Game::getBattleTime() const
{
    // Until setBattleTime() has been called there is no battle clock, and the server's time stands
    // in for it.
    if (battleClockUnset) {
        return getServerTime();
    }
    return battleTimeBase + static_cast<Milliseconds>(battleElapsed * 1000.0);
}

void Game::setBattleTime(Milliseconds base, Milliseconds offset)
{
    battleTimeBase = base;
    // The offset is put into the elapsed time with its sign turned, so it counts backwards from
    // the base. With a base of 100000 and an offset of 2500 the elapsed time starts at -2.5
    // seconds, the battle time at 97500, and one second later it is 98500.
    battleElapsed = static_cast<double>(-offset) / 1000.0;
    battleClockUnset = false;
}

void Game::sendPing(float)
{
    // Reset before sending, so that the counter holds the round trip when onServerTime() reads it.
    msSincePing = 0;
    DynamicProperty request;
    request.set("0", PropertyValue(GameMessages::kPing));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

void Game::followOnMiniMap(Cortex::Observable& target, int mode)
{
    miniMap.setSelfTarget(target, mode);
}

bool Game::inBattle() const
{
    // The director can be missing, before it is made or while the game is taken down, and that
    // counts as no battle.
    return director && director->currentControllerName == "BattleController";
}

void Game::sendSceneKind()
{
    DynamicProperty request;
    request.set("0", PropertyValue(GameMessages::kSceneKind));
    // There are just two answers: every scene that is not a battle is reported as "city".
    request.set("1", PropertyValue(inBattle() ? "battle" : "city"));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

void Game::fireMapChanged()
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent("Logic_MapChanged", DynamicProperty(), true);
    }
}

// Turns the server's reason into a text id and looks it up. "Kicked: idle" becomes "Kicked__idle",
// both the colon and the space giving an underscore, and then the id "KICKED__IDLE". If the
// language table has no such text, the player sees "Kicked__idle".
Kest::AString Game::disconnectReasonText(const std::string& reason)
{
    std::string underscored = reason;
    for (char& c : underscored) {
        if (c == ' ' || c == ':') {
            c = '_';
        }
    }
    std::string id = underscored;
    for (char& c : id) {
        // Only ASCII letters are raised, without the locale, so the bytes of UTF-8 characters pass
        // through unchanged.
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    const Kest::AString text = getText(id);
    if (text.getString() != LanguageTable::kNoText) {
        return text;
    }
    return Kest::AString(underscored);
}

// ---- server messages -------------------------------------------------------------------

int Game::onConnectionClosed(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"msg", String}})) {
        return 0;
    }
    // 1.
    browser.closeAll();
    Kest::AString reason;
    // After a requested logout the close is expected, so the reason stays empty and the login
    // screen gets no message.
    if (logoutRequested) {
        Kest::engineLog("Game ends: the connection has closed after the logout.");
    } else {
        reason = disconnectReasonText(args.get("msg").getString());
        Kest::engineLog("Game ends: " + reason.toUtf8());
    }
    // From here on no member may be touched. What follows uses only a local string and a free
    // function, and the object must have been made with new.
    delete this;
    returnToLogin(reason, false);
    return 0;
}

int Game::onReturnToLogin(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}})) {
        return 0;
    }
    logoutRequested = true;
    browser.closeAll();
    // Copied out of the message because it is needed after the game has been deleted.
    const std::string reason = args.get("1").getString();
    Kest::engineLog("Game ends: the server sends the player back to the login screen: " + reason);
    delete this;
    // The reason shows on the login screen, and the close that follows shows nothing more.
    returnToLogin(Kest::AString(reason), true);
    return 0;
}

int Game::onServerTime(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Float}})) {
        return 0;
    }
    const double seconds = args.get("1").getDouble();
    // Beyond this no count of milliseconds fits 64 bits.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e15) {
        MessageFields::logDropped(name, args, "server time " + std::to_string(seconds) + " is out of range");
        return 0;
    }
    // Half the time since the ping is taken as the way back. With 120 ms since the ping and a
    // server time of 1000.5 seconds, the base becomes 1000500 + 60 = 1000560.
    halfRoundTrip = msSincePing / 2;
    // The server read its clock half a round trip ago.
    serverTimeBase = static_cast<Milliseconds>(seconds * 1000.0) + halfRoundTrip;
    secondsSinceSync = 0.0;
    msSincePing = 0;
    return 0;
}

int Game::onServerNotice(const std::string& name, const DynamicProperty& args)
{
    // The entries marked true may be absent, which is why "3", "4" and "5" are asked for with
    // isExist() before they are read.
    if (!MessageFields::accept(
            name, args,
            {{"1", String}, {"2", String}, {"3", String, true}, {"4", Float, true}, {"5", Float, true}})) {
        return 0;
    }
    if (args.isExist("3")) {
        noticeLink = Kest::AString(args.get("3").getString());
    }
    if (!CEGUI::System::getSingletonPtr()) {
        return 0;
    }
    auto* box =
        new MsgBox(Kest::AString(args.get("1").getString()), Kest::AString(args.get("2").getString()), 0);
    if (!noticeLink.getString().empty()) {
        box->subscribeOK(CEGUI::Event::Subscriber(&Game::openNoticeLink, this));
    }
    // Sizes the server gives centre the box on that axis.
    if (args.isExist("4")) {
        const double width = args.get("4").getDouble();
        if (std::isfinite(width)) {
            // Half the parent's width minus half the box's own width. For a width of 400 in a
            // parent 1000 pixels wide, the box reaches from 300 to 700. The height below works the
            // same way.
            box->root->setXPosition(CEGUI::UDim(0.5f, static_cast<float>(-0.5 * width)));
            box->root->setWidth(CEGUI::UDim(0, static_cast<float>(width)));
        }
    }
    if (args.isExist("5")) {
        const double height = args.get("5").getDouble();
        if (std::isfinite(height)) {
            box->root->setYPosition(CEGUI::UDim(0.5f, static_cast<float>(-0.5 * height)));
            box->root->setHeight(CEGUI::UDim(0, static_cast<float>(height)));
        }
    }
    return 0;
}

int Game::onPingRequest(const std::string&, const DynamicProperty&)
{
    sendPing();
    return 0;
}

int Game::onPlayMusic(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}})) {
        return 0;
    }
    Kest::AudioManager* audio = Kest::AudioManager::getSingletonPtr();
    if (!audio) {
        return 0;
    }
    try {
        audio->playMusic(args.get("1").getString(), Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    } catch (const std::exception& e) {
        // A track that is not among the resources.
        MessageFields::logDropped(name, args, e.what());
    }
    return 0;
}

int Game::onTimeScale(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Float}})) {
        return 0;
    }
    const double scale = args.get("1").getDouble();
    // Anything else would make frame times negative or not a number.
    if (!std::isfinite(scale) || scale < 0.0 || scale > FLT_MAX) {
        MessageFields::logDropped(
            name, args, "time scale " + std::to_string(scale) + " is not a finite number of at least 0");
        return 0;
    }
    if (GlobalDefine* global = GlobalDefine::getSingletonPtr()) {
        global->timeScale = static_cast<float>(scale);
    }
    return 0;
}

int Game::onEnterCity(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"4", String}, {"1", String}})) {
        return 0;
    }
    sendPing();
    // Stored before the event is fired, so that whoever reads the fields in answer to it finds the
    // new map.
    lastMapFields = {args.get("4").getString(), args.get("1").getString()};
    fireMapChanged();
    if (director) {
        director->switchToCity(args);
    }
    return 0;
}

int Game::onReturnToCity(const std::string&, const DynamicProperty& args)
{
    // Unlike onEnterCity() this sends no ping and fires no map change, and the message goes to the
    // director unchecked.
    if (director) {
        director->switchToCity(args);
    }
    lastMapFields = {};
    return 0;
}

int Game::onFriendValueKey(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}})) {
        return 0;
    }
    friendValueKey = args.get("1").getString();
    return 0;
}

int Game::onEnterBattle(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"4", String}})) {
        return 0;
    }
    // While a battle scene runs, the same battle (or any battle while the kept id is
    // empty) is not loaded again.
    const std::string id = args.get("4").getString();
    // With "b7" running, a second "b7" stops here, while "b8" goes on and loads. If no id was
    // kept, the one that arrives is taken over for the running battle. An empty id in the message
    // always loads.
    if (inBattle() && !id.empty() && (id == battleId || battleId.empty())) {
        battleId = id;
        return 0;
    }
    battleId = id;
    sendPing();
    // A battle has no city map fields, so the old ones are emptied before the map change is
    // announced.
    lastMapFields = {};
    fireMapChanged();
    if (director) {
        director->switchToBattle(args);
    }
    return 0;
}

int Game::onCopyToClipboard(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}})) {
        return 0;
    }
    Kest::setClipboardText(Kest::AString(args.get("1").getString()));
    return 0;
}

// Asks the server for a replay, switches to a battle scene with made-up fields, and then hands the
// file's name on as if the server had sent it. Nothing happens while a battle is already running.
int Game::onTestLoadOfflineReplay(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}})) {
        return 0;
    }
    if (inBattle()) {
        return 0;
    }
    DynamicProperty request;
    request.set("0", PropertyValue(GameMessages::kOfflineReplay));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
    if (director) {
        DynamicProperty battle;
        battle.set("0", PropertyValue(GameMessages::kEnterBattle));
        battle.set("1", PropertyValue(1.0));
        battle.set("2", PropertyValue(0.0));
        battle.set("3", PropertyValue(0.0));
        // Given straight to the director, since onEnterBattle() would drop a message without field
        // "4". The kept battle id therefore stays as it was.
        director->switchToBattle(battle);
    }
    DynamicProperty replay;
    replay.set("0", PropertyValue(GameMessages::kReplayFile));
    replay.set("1", args.get("1"));
    if (EventManager* events = EventManager::getSingletonPtr()) {
        // The name is built like those of server messages, so the listeners for that message
        // number receive it. The scene is switched first so that the battle has been asked for
        // before its replay arrives.
        events->fireEvent("_p_" + std::to_string(GameMessages::kReplayFile), replay, true);
    }
    return 0;
}

bool Game::openNoticeLink(const CEGUI::EventArgs&)
{
    browser.openPage(getText("UI_VIZIZOZUVE_MAINPAGE"), noticeLink, false, "main");
    browser.showMainPage(true);
    // True tells CEGUI that the click has been dealt with.
    return true;
}

int Game::onOpenWebPage(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}, {"2", String}, {"3", String}})) {
        return 0;
    }
    // The key becomes part of the tab's window names.
    const std::string key = args.get("1").getString();
    // CEGUI separates the parts of a window path with a slash, so a key such as "shop/2" could not
    // name one window, whereas "shop" can. An empty key would give the tab no name of its own.
    if (key.empty() || key.find_first_of("/\\") != std::string::npos) {
        MessageFields::logDropped(name, args, "the tab key is not a plain name");
        return 0;
    }
    if (!CEGUI::System::getSingletonPtr()) {
        return 0;
    }
    browser.openPage(Kest::AString(args.get("2").getString()), Kest::AString(args.get("3").getString()),
                     false, key);
    browser.showMainPage(true);
    return 0;
}
