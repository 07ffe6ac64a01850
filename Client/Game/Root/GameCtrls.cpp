#include "GameCtrls.h"

#include "ArmyCtrl.h"
#include "AuctionCtrl.h"
#include "BattleFieldInfoCtrl.h"
#include "BattleFinishUI.h"
#include "BattleReportCtrl.h"
#include "CaptchaUI.h"
#include "CardSelectCtrl.h"
#include "CharactersCtrl.h"
#include "CosmosCtrl.h"
#include "EngineLog.h"
#include "FastTextManager.h"
#include "FriendCtrl.h"
#include "ForgeCtrl.h"
#include "Game.h"
#include "GuideUI.h"
#include "InventoryUI.h"
#include "ItemTooltip.h"
#include "LoginGift.h"
#include "MailCtrl.h"
#include "MailFriendDlg.h"
#include "PathDefine.h"
#include "ProfileGenerator.h"
#include "QuestCtrl.h"
#include "Rank.h"
#include "SceneNeighbours.h"
#include "ScriptCtrl.h"
#include "SnsHolder.h"
#include "SelectAppearanceCharCtrl.h"
#include "StoreCtrl.h"
#include "TacticsSetCtrl.h"
#include "TavernCtrl.h"
#include "TeamCtrl.h"
#include "TradeCtrl.h"

#include <CEGUI/System.h>

#include <string>

namespace {

// The bag, the trade and the auction read the game's item data (the trade also its role,
// the auction its clock), which the game makes before its controllers, and the bag's toggle
// the name of the window deactivated last. A registry without a game has no items to show:
// they are not made then.
typedef PublishedController<InventoryUI, &InventoryUI::instance> PublishedInventory;
typedef PublishedController<TradeCtrl, &TradeCtrl::instance> PublishedTrade;
typedef PublishedController<AuctionCtrl, &AuctionCtrl::instance> PublishedAuction;
typedef PublishedController<ForgeCtrl, &ForgeCtrl::instance> PublishedForge;

void createInventory()
{
    if (Game* game = Game::getSingletonPtr()) {
        InventoryUI::instance = new InventoryUI(game->itemData, game->lastDeactivatedWindow);
    }
}

void createTrade()
{
    if (Game* game = Game::getSingletonPtr()) {
        TradeCtrl::instance = new TradeCtrl(game->itemData, game->role);
    }
}

void createAuction()
{
    if (Game* game = Game::getSingletonPtr()) {
        AuctionCtrl::instance = new AuctionCtrl(game->itemData, [game] { return game->getServerTime(); });
    }
}

// The store reaches the game's role with its characters (which the character bar keeps
// there), tooltip, browser and portraits.
typedef PublishedController<StoreCtrl, &StoreCtrl::instance> PublishedStore;

void createStore()
{
    if (Game* game = Game::getSingletonPtr()) {
        StoreNeighbours neighbours;
        neighbours.role = &game->role;
        neighbours.lastDeactivatedWindow = &game->lastDeactivatedWindow;
        neighbours.characters = [game] { return game->role.mCharacters; };
        neighbours.tooltip = [game] { return game->itemTooltip.get(); };
        neighbours.browser = [game] { return &game->browser; };
        neighbours.portrait = [game](const DynamicProperty& appearance) {
            return game->profileGenerator ? game->profileGenerator->getPortraitDataUri(appearance)
                                          : std::string();
        };
        StoreCtrl::instance = new StoreCtrl(std::move(neighbours));
    }
}

// The characters controller's dialogs are windows: without the GUI there is nothing to
// show them in, and the controller is not made. They drop the bag's items, describe the
// tactics cards, toggle by the window deactivated last and keep the own characters in the
// role; the controller uses an item on the character of the open state panel.
typedef PublishedController<CharactersCtrl, &CharactersCtrl::instance> PublishedCharacters;

void createCharacters()
{
    if (!CEGUI::System::getSingletonPtr()) {
        return;
    }
    CharacterDialogServices services;
    if (Game* game = Game::getSingletonPtr()) {
        services.items = &game->itemData;
        services.cards = &game->cardData;
        services.lastDeactivated = &game->lastDeactivatedWindow;
        services.keepOwnCharacter = [game](double id, const DynamicProperty& entry) {
            game->role.mCharacters[id] = entry;
        };
    }
    CharactersCtrl::instance = new CharactersCtrl(std::move(services), [] {
        const Game* game = Game::getSingletonPtr();
        return game ? game->stateTargetId : 0.0;
    });
}

// The forge reads the items and the gold; its upgrade icon shows the game's item tooltip,
// which the game makes once the main screen stands.
void createForge()
{
    if (Game* game = Game::getSingletonPtr()) {
        ForgeCtrl::instance = new ForgeCtrl(game->itemData, game->role, [] {
            Game* current = Game::getSingletonPtr();
            return current ? current->itemTooltip.get() : nullptr;
        });
    }
}

// The appearance choice is a window: without the GUI it is not made.
typedef PublishedController<SelectAppearanceCharCtrl, &SelectAppearanceCharCtrl::instance>
    PublishedAppearance;

void createAppearance()
{
    if (CEGUI::System::getSingletonPtr()) {
        PublishedAppearance::create();
    }
}

// The server scripts' talk pages answer with the character of the open state panel, which
// the game keeps.
typedef PublishedController<ScriptCtrl, &ScriptCtrl::instance> PublishedScript;

void createScript()
{
    ScriptCtrl::instance = new ScriptCtrl([] {
        const Game* game = Game::getSingletonPtr();
        return game ? game->stateTargetId : 0.0;
    });
}

// The quest dialog's toggle reads the name of the window deactivated last.
typedef PublishedController<QuestCtrl, &QuestCtrl::instance> PublishedQuest;

void createQuest()
{
    if (Game* game = Game::getSingletonPtr()) {
        QuestCtrl::instance = new QuestCtrl(&game->lastDeactivatedWindow);
    }
}

// The talent chart opens its rings by the level of the player's own main character, which
// the running game's role keeps; without a game no ring is open.
typedef PublishedController<CosmosCtrl, &CosmosCtrl::instance> PublishedCosmos;

void createCosmos()
{
    CosmosCtrl::instance = new CosmosCtrl([] {
        Game* current = Game::getSingletonPtr();
        return current ? current->role.SelfCharLevel : 0.0;
    });
}

const ControllerType kInventoryType = {&createInventory, &PublishedInventory::destroy,
                                       &PublishedInventory::exists};
const ControllerType kTradeType = {&createTrade, &PublishedTrade::destroy, &PublishedTrade::exists};
const ControllerType kAuctionType = {&createAuction, &PublishedAuction::destroy, &PublishedAuction::exists};
const ControllerType kStoreType = {&createStore, &PublishedStore::destroy, &PublishedStore::exists};
const ControllerType kCharactersType = {&createCharacters, &PublishedCharacters::destroy,
                                        &PublishedCharacters::exists};
const ControllerType kForgeType = {&createForge, &PublishedForge::destroy, &PublishedForge::exists};
const ControllerType kAppearanceType = {&createAppearance, &PublishedAppearance::destroy,
                                        &PublishedAppearance::exists};

// The battle strip's right click opens the player menu of the social features, which the game
// hands the scenes as a neighbour.
typedef PublishedController<BattleFieldInfoCtrl, &BattleFieldInfoCtrl::instance> PublishedBattleFieldInfo;

void createBattleFieldInfo()
{
    BattleFieldInfoCtrl::instance =
        new BattleFieldInfoCtrl([](const std::string& name, int bits, const std::string& menuId, double id) {
            if (const auto& build = sceneNeighbours().buildPlayerMenu) {
                build(name, bits, menuId, id);
            }
        });
}

const ControllerType kBattleFieldInfoType = {&createBattleFieldInfo, &PublishedBattleFieldInfo::destroy,
                                             &PublishedBattleFieldInfo::exists};

// The battle reports read the server's clock and the role's army, and keep replays under the
// installation's root.
typedef PublishedController<BattleReportCtrl, &BattleReportCtrl::instance> PublishedBattleReport;

void createBattleReport()
{
    BattleReportCtrl::Neighbours neighbours;
    neighbours.serverTime = [] {
        const Game* game = Game::getSingletonPtr();
        return game ? game->getServerTime() : std::int64_t(0);
    };
    neighbours.armyAbbr = [] {
        const Game* game = Game::getSingletonPtr();
        return game ? game->role.getArmyAbbr() : std::string();
    };
    neighbours.installRoot = [] {
        return PathDefine::getSingletonPtr() ? PathDefine::getSingleton().rootPath : Kest::AString();
    };
    BattleReportCtrl::instance = new BattleReportCtrl(std::move(neighbours));
}

const ControllerType kBattleReportType = {&createBattleReport, &PublishedBattleReport::destroy,
                                          &PublishedBattleReport::exists};
// The mail reads the server's clock; its dialog also the bag's items, which the compose
// window attaches, the blacklist its tab shows, the name of the window deactivated last, and
// the battle reports through the report controller's look-ups. Both publish themselves.
void createMail()
{
    new MailCtrl([] {
        const Game* game = Game::getSingletonPtr();
        return game ? game->getServerTime() : 0;
    });
}

void destroyMail()
{
    delete MailCtrl::instance;
}

bool mailExists()
{
    return MailCtrl::instance != nullptr;
}

void createMailDialog()
{
    if (!CEGUI::System::getSingletonPtr()) {
        return;
    }
    MailNeighbours neighbours;
    neighbours.serverTime = [] {
        const Game* game = Game::getSingletonPtr();
        return game ? game->getServerTime() : 0;
    };
    if (Game* game = Game::getSingletonPtr()) {
        neighbours.lastDeactivatedWindow = &game->lastDeactivatedWindow;
        neighbours.items = &game->itemData;
        neighbours.blackList = &game->blackList;
    }
    neighbours.friendValueKey = [] {
        const Game* game = Game::getSingletonPtr();
        return game ? game->getFriendValueKey() : std::string();
    };
    neighbours.reports.reportMap = &BattleReportCtrl::findReportMap;
    neighbours.reports.report = &BattleReportCtrl::findReport;
    new MailFriendDlg(std::move(neighbours));
}

void destroyMailDialog()
{
    delete MailFriendDlg::instance;
}

bool mailDialogExists()
{
    return MailFriendDlg::instance != nullptr;
}

// The friends mask words of friend requests with the game's filter and reach the game's social
// holder, which the game makes before its controllers and deletes after them; a friend request
// links to the service's page when the holder is the page's.
void createFriends()
{
    FriendNeighbours neighbours;
    Game* game = Game::getSingletonPtr();
    if (game) {
        neighbours.wordFilter = &game->wordFilter;
        neighbours.serviceAddress = [] {
            const Game* current = Game::getSingletonPtr();
            const auto* page = current ? dynamic_cast<const SnsHolder*>(current->snsHolder.get()) : nullptr;
            return page ? page->getAddress() : std::string();
        };
    }
    auto* friends = new FriendCtrl(std::move(neighbours));
    if (game && game->snsHolder) {
        friends->init(*game->snsHolder);
    }
}

void destroyFriends()
{
    delete FriendCtrl::instance;
}

bool friendsExist()
{
    return FriendCtrl::instance != nullptr;
}

const ControllerType kFriendType = {&createFriends, &destroyFriends, &friendsExist};
const ControllerType kMailType = {&createMail, &destroyMail, &mailExists};
const ControllerType kMailDialogType = {&createMailDialog, &destroyMailDialog, &mailDialogExists};

const ControllerType kScriptType = {&createScript, &PublishedScript::destroy, &PublishedScript::exists};
const ControllerType kQuestType = {&createQuest, &PublishedQuest::destroy, &PublishedQuest::exists};
const ControllerType kCosmosType = {&createCosmos, &PublishedCosmos::destroy, &PublishedCosmos::exists};

// The ranking dialog is a window with a web page in it: without the GUI it is not made. Its
// toggle reads the name of the window deactivated last.
typedef PublishedController<Rank, &Rank::instance> PublishedRank;

void createRank()
{
    Game* game = Game::getSingletonPtr();
    if (game && CEGUI::System::getSingletonPtr()) {
        Rank::instance = new Rank(&game->lastDeactivatedWindow);
    }
}

const ControllerType kRankType = {&createRank, &PublishedRank::destroy, &PublishedRank::exists};

// The army dialog invites the character of the open state panel, which the game keeps, and
// its toggle reads the name of the window deactivated last. The controller publishes itself.
void createArmy()
{
    ArmyNeighbours neighbours;
    neighbours.stateTarget = [] {
        const Game* game = Game::getSingletonPtr();
        return game ? game->stateTargetId : 0.0;
    };
    if (Game* game = Game::getSingletonPtr()) {
        neighbours.lastDeactivatedWindow = &game->lastDeactivatedWindow;
    }
    new ArmyCtrl(std::move(neighbours));
}

void destroyArmy()
{
    delete ArmyCtrl::instance;
}

bool armyExists()
{
    return ArmyCtrl::instance != nullptr;
}

const ControllerType kArmyType = {&createArmy, &destroyArmy, &armyExists};

} // namespace

const GameCtrls::Table& GameCtrls::gameTable()
{
    // Creation order is the order of the rows. The deletion order is not its reverse:
    // BattleFinishUI, created 21st, goes 18th. A row's type is filled in when its
    // controller becomes part of the game.
    static const Table table = {{
        {"InventoryUI", 26, &kInventoryType},
        {"CharactersCtrl", 25, &kCharactersType},
        {"MailCtrl", 24, &kMailType},
        {"MailFriendDlg", 23, &kMailDialogType},
        {"TeamCtrl", 22, &PublishedController<TeamCtrl, &TeamCtrl::instance>::type},
        {"FriendCtrl", 21, &kFriendType},
        {"CardSelectCtrl", 20, &SelfPublishedController<CardSelectCtrl>::type},
        {"CosmosCtrl", 19, &kCosmosType},
        {"TacticsSetCtrl", 17, &PublishedController<TacticsSetCtrl, &TacticsSetCtrl::instance>::type},
        {"ScriptCtrl", 16, &kScriptType},
        {"ArmyCtrl", 15, &kArmyType},
        {"QuestCtrl", 14, &kQuestType},
        {"SelectAppearanceCharCtrl", 13, &kAppearanceType},
        {"TradeCtrl", 12, &kTradeType},
        {"StoreCtrl", 11, &kStoreType},
        {"Rank", 10, &kRankType},
        {"BattleFieldInfoCtrl", 9, &kBattleFieldInfoType},
        {"BattleReportCtrl", 8, &kBattleReportType},
        {"TavernCtrl", 7, &PublishedController<TavernCtrl, &TavernCtrl::instance>::type},
        {"GuideUI", 6, &PublishedController<GuideUI, &GuideUI::instance>::type},
        {"BattleFinishUI", 18, &PublishedController<BattleFinishUI, &BattleFinishUI::instance>::type},
        {"AuctionCtrl", 5, &kAuctionType},
        {"FastTextManager", 4, &SelfPublishedController<FastTextManager>::type},
        {"LoginGift", 3, &PublishedController<LoginGift, &LoginGift::instance>::type},
        {"CaptchaUI", 2, &PublishedController<CaptchaUI, &CaptchaUI::instance>::type},
        {"ForgeCtrl", 1, &kForgeType},
    }};
    return table;
}

GameCtrls::GameCtrls() : GameCtrls(gameTable()) {}

GameCtrls::GameCtrls(const Table& rows) : table(rows)
{
    std::string absent;
    std::size_t created = 0;
    try {
        for (; created < table.size(); ++created) {
            const ControllerRow& row = table[created];
            if (!row.type) {
                absent += absent.empty() ? row.name : std::string(", ") + row.name;
                continue;
            }
            row.type->create();
        }
    } catch (...) {
        // The destructor will not run: what was made so far must not stay subscribed.
        destroyControllers(created);
        throw;
    }
    if (!absent.empty()) {
        Kest::engineLog("Feature controllers not built yet: " + absent + ".");
    }
}

GameCtrls::~GameCtrls()
{
    destroyControllers(table.size());
}

void GameCtrls::destroyControllers(std::size_t created)
{
    for (int position = 1; position <= static_cast<int>(table.size()); ++position) {
        for (std::size_t i = 0; i < created; ++i) {
            const ControllerRow& row = table[i];
            if (row.deletionPosition == position && row.type && row.type->exists()) {
                row.type->destroy();
            }
        }
    }
}
