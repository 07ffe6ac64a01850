/*
 * Builds a city from the switch's table, then turns subscribed events into server requests,
 * popups, menus and map markers. init makes the parts in the order they depend on one another, and
 * the handlers later read what it left. Each handler runs its body through guarded, so a standard
 * exception costs one message and the handler still returns 0. findEntity and isOwnEntity hide
 * whether an answer comes from the city's own entity manager or, without the engine, from the
 * neighbours' hooks.
 */
#include "CityController.h"

#include "BigMap.h"
#include "EffectEntityManager.h"
#include "Game.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "Map.h"
#include "MessageFields.h"
#include "NoticeMsg.h"
#include "NpcTalkCtrl.h"
#include "Profiler.h"
#include "RightClickMenu.h"
#include "Scene.h"
#include "SceneNeighbours.h"
#include "WorldScene.h"

#include <CEGUI/InputEvent.h>
#include <CEGUI/System.h>

using MessageFields::Float;
using MessageFields::Int;
using MessageFields::String;

namespace {

// Searched for anywhere in the name, not only at its end, by checkArgs and baseName alike, so a
// name that passes the check has something to strip.
constexpr const char* kSceneSuffix = ".scene";
// Used twice, as the popup's answer events and as the names init subscribes to; the two uses must
// agree for an answer to reach answerDuel.
constexpr const char* kAcceptDuel = "UI_ACCEPT_INVITE_DUEL";
constexpr const char* kRejectDuel = "UI_REJECT_INVITE_DUEL";
constexpr const char* kDisplayInBigMap = "Logic_Display_In_Bigmap";
// The replay request and the duel invite arrive as events named "_p_" plus the number; the other
// two numbers go out through send.
constexpr int kReplayRequest = 999;
constexpr int kDuelInvite = 321;
constexpr int kSendReplay = 648;
constexpr int kDuelAnswer = 322;

} // namespace

// Defined here because the header only forward-declares the owned types, and unique_ptr needs them
// complete to destroy them.
CityController::CityController() = default;

// The scene goes before the controller's subscriptions and views.
CityController::~CityController() = default;

// The type check comes first: "1" is read as text only when no fault was found. init asks again,
// so a controller made without the director's check still refuses a bad table.
std::string CityController::checkArgs(const DynamicProperty& args)
{
    std::string fault = MessageFields::check(args, {{"1", String}, {"5", Float}});
    if (fault.empty() && args.get("1").getString().find(kSceneSuffix) == std::string::npos) {
        fault = "the scene file \"" + args.get("1").getString() + "\" is not a .scene file";
    }
    return fault;
}

std::string CityController::baseName(const std::string& sceneFile)
{
    std::string base = sceneFile;
    const std::size_t at = base.find(kSceneSuffix);
    // Without this test, erase at npos would throw; a name lacking the suffix comes back
    // unchanged. For "town.scene" the match is at 4 and six characters go.
    if (at != std::string::npos) {
        base.erase(at, std::char_traits<char>::length(kSceneSuffix));
    }
    return base;
}

// Throws when the table is bad or the navigation map cannot be read. The controller is then half
// built and must be dropped, as the director's switch does.
void CityController::init(const DynamicProperty& args)
{
    Kest::AutoProfile profile("CityController::init");
    const std::string fault = checkArgs(args);
    if (!fault.empty()) {
        throw std::invalid_argument(fault);
    }
    // The map's scene; without the engine (no game window) there is no terrain to show.
    if (WorldScene::engineScene()) {
        scene = std::make_unique<Scene>(args.get("1").getString());
    }
    Kest::AutoProfile afterScene("CityController::init after scene");
    const std::string sceneFile = args.get("1").getString();
    const std::string base = baseName(sceneFile);
    // Named from the scene as a battle's is. A city without its map cannot be walked in: the
    // file-not-found error ends the switch here.
    navMap = std::make_unique<Map>(Map::navigationFileName(sceneFile));
    // The entity manager takes the navigation map's raw pointer, so the map has to exist by now.
    // Without a scene both managers stay null, which sends findEntity and isOwnEntity to the
    // neighbours.
    if (scene) {
        entityManager = std::make_unique<GameEntityManager>(navMap.get(), 0);
        effectManager = std::make_unique<EffectEntityManager>();
        GameEntityManager* entities = entityManager.get();
        effectManager->setEntityLookup([entities](std::int64_t id) { return entities->getGameEntity(id); });
    }
    const double bigMapValue = args.get("5").getDouble();
    const SceneNeighbours& neighbours = sceneNeighbours();
    // The flag and the subscription depend on "5" alone, even where no window can be built,
    // because markers can still go to the neighbours. With 0 or less the marker event is not
    // subscribed to.
    if (bigMapValue > 0.0) {
        bigMap = true;
        // The map window needs the GUI and the scene's floor, which a client without the
        // engine lacks.
        if (scene && CEGUI::System::getSingletonPtr()) {
            bigMapWindow = std::make_unique<BigMap>();
            // checkArgs does not cover "4", so its presence and type are tested here and the base
            // name stands in for it.
            const bool named = args.isExist("4") && args.get("4").type() == String;
            bigMapWindow->setup(base, named ? args.get("4").getString() : base);
        }
        if (neighbours.setBigMap) {
            neighbours.setBigMap(base);
        }
        subscribeEvent(kDisplayInBigMap, &CityController::onDisplayInBigMap);
    }
    subscribeEvent("_p_" + std::to_string(kReplayRequest), &CityController::onPlayReplayRequest);
    subscribeEvent("_p_" + std::to_string(kDuelInvite), &CityController::onDuelInvite);
    subscribeEvent("Logic_EntityClicked", &CityController::onEntityClicked);
    // A "move" choice walks only on the map the game says the player is on.
    npcTalk = std::make_unique<NpcTalkCtrl>([] {
        const Game* game = Game::getSingletonPtr();
        return game ? game->lastMapFields[0] : std::string();
    });
    NpcTalkCtrl::instance = npcTalk.get();

    // A bad table or an unreadable map has thrown before this point, so the server is not told of
    // a city that failed to load.
    if (Game* game = Game::getSingletonPtr()) {
        game->sendSceneKind();
        game->resetBattleClock();
        game->sendPing();
    }
    DynamicProperty layout;
    layout.set("Type", PropertyValue("City"));
    // Carries the number from "5" as it came, not the flag.
    layout.set("BigMap", PropertyValue(bigMapValue));
    for (const char* event : {"UI_checkGuideShow", "UI_MiniMapUIPos", "UI_ChangeExpBarUIPos"}) {
        fire(event, layout);
    }
    DynamicProperty hide;
    hide.set("ForceClose", PropertyValue(1));
    fire("UI_HideCharState", hide);
    subscribeEvent(kAcceptDuel, &CityController::onAcceptDuel);
    subscribeEvent(kRejectDuel, &CityController::onRejectDuel);
}

// The mere presence of "2", whatever its value, sends the id to the server in message 648. Without
// it the replay is played here, and the id must then be a number.
int CityController::onPlayReplayRequest(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        // The id may come as text or as a number.
        if (!args.isExist("1")) {
            logDropped(name, args, "field \"1\" is missing");
            return;
        }
        // Text is the common form for both paths: a numeric 12345.0 becomes "12345", which is sent
        // as it is or parsed back to 12345.
        const std::string id = fieldText(args.get("1"));
        if (args.isExist("2")) {
            DynamicProperty request;
            request.set("1", PropertyValue(""));
            request.set("2", PropertyValue(id));
            send(kSendReplay, request);
            return;
        }
        double number = 0.0;
        if (!MessageFields::parseNumber(id, number)) {
            logDropped(name, args, "the replay id \"" + id + "\" is not a number");
            return;
        }
        DynamicProperty play;
        play.set("id", PropertyValue(number));
        fire("UI_PlayBattleReplay", play);
    });
}

// The duel id in "3" is handed to the popup as text, written by numberText so that parsing gives
// the same number back.
int CityController::onDuelInvite(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        if (!MessageFields::accept(name, args, {{"1", String}, {"2", String}, {"3", Float}})) {
            return;
        }
        // The popup deletes itself when it is answered, closed or runs out of time.
        auto* popup =
            new NoticeMsg(numberText(args.get("3").getDouble()), Kest::AString(args.get("1").getString()),
                          Kest::AString(args.get("2").getString()), Kest::AString(""), kDuelInviteSeconds);
        popup->okEventName = kAcceptDuel;
        popup->cancelEventName = kRejectDuel;
    });
}

int CityController::onAcceptDuel(const std::string& name, const DynamicProperty& args)
{
    return answerDuel(name, args, 1.0);
}

int CityController::onRejectDuel(const std::string& name, const DynamicProperty& args)
{
    return answerDuel(name, args, 0.0);
}

// For the text "77" and an acceptance the request holds "0" = 322, "1" = 77 and "2" = 1. An id
// that does not parse is logged and no answer goes out.
int CityController::answerDuel(const std::string& name, const DynamicProperty& args, double answer)
{
    return guarded(name, args, [&] {
        if (!MessageFields::accept(name, args, {{"exData", String}})) {
            return;
        }
        double duel = 0.0;
        if (!MessageFields::parseNumber(args.get("exData").getString(), duel)) {
            logDropped(name, args, "the duel id is not a number");
            return;
        }
        DynamicProperty request;
        request.set("1", PropertyValue(duel));
        request.set("2", PropertyValue(answer));
        send(kDuelAnswer, request);
    });
}

int CityController::onEntityClicked(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        if (!MessageFields::accept(name, args, {{"button", Int}, {"EntityID", Int}})) {
            return;
        }
        const SceneNeighbours& neighbours = sceneNeighbours();
        const std::int64_t id = args.get("EntityID").getInteger();
        SceneNeighbours::Entity entity;
        switch (args.get("button").getInteger()) {
        case 0:
            if (findEntity(id, entity) && entity.properties) {
                fire("UI_SetCharState", *entity.properties);
            }
            break;
        case 1: {
            // Asked for only here, since a left click needs no position.
            if (!MessageFields::accept(name, args, {{"screenX", Int}, {"screenY", Int}})) {
                return;
            }
            // The player's own character, negative ids and unknown entities get no menu.
            if (isOwnEntity(id) || id < 0 || !findEntity(id, entity)) {
                return;
            }
            if (neighbours.buildPlayerMenu) {
                neighbours.buildPlayerMenu(entity.name, kAllMenuItems, "CharacterCommonMenu", entity.roleId);
            }
            if (RightClickMenu* menu = RightClickMenu::getSingletonPtr()) {
                // No GUI event lies behind this message, so one is put together, without a window,
                // from the position it carries.
                CEGUI::MouseEventArgs click(nullptr);
                click.position = CEGUI::Vector2f(static_cast<float>(args.get("screenX").getInteger()),
                                                 static_cast<float>(args.get("screenY").getInteger()));
                click.button = CEGUI::RightButton;
                click.clickCount = 1;
                menu->popup(click, false, 0.0f, 0.0f);
            }
            break;
        }
        default:
            break;
        }
    });
}

int CityController::onDisplayInBigMap(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        if (!MessageFields::accept(name, args, {{"id", Int}})) {
            return;
        }
        const std::int64_t id = args.get("id").getInteger();
        // Only the field's presence counts; its value is not read.
        const bool own = args.isExist("player");
        if (bigMapWindow && entityManager) {
            if (GameEntity* entity = entityManager->getGameEntity(id)) {
                bigMapWindow->addMarker(*entity, own);
            }
            // Leaves even when the id is unknown: the neighbours are asked only where the window
            // or the entity manager is lacking.
            return;
        }
        const SceneNeighbours& neighbours = sceneNeighbours();
        SceneNeighbours::Entity entity;
        if (neighbours.addToBigMap && findEntity(id, entity)) {
            neighbours.addToBigMap(entity, own);
        }
    });
}

// Where there is an entity manager its answer is final; an unknown id returns false and leaves
// found untouched.
bool CityController::findEntity(std::int64_t id, SceneNeighbours::Entity& found) const
{
    if (entityManager) {
        const GameEntity* entity = entityManager->getGameEntity(id);
        if (!entity) {
            return false;
        }
        found.name = entity->getName();
        // Borrowed, not copied: use it within the handler and do not keep it.
        found.properties = &entity->getProperties();
        found.roleId = entity->getRoleID();
        return true;
    }
    const SceneNeighbours& neighbours = sceneNeighbours();
    return neighbours.cityEntity && neighbours.cityEntity(id, found);
}

// Compared as doubles, which hold whole ids exactly up to 2^53. With neither a manager nor the
// hook, no id counts as the player's own.
bool CityController::isOwnEntity(std::int64_t id) const
{
    if (entityManager) {
        return static_cast<double>(id) == entityManager->getOwnPlayerId();
    }
    const SceneNeighbours& neighbours = sceneNeighbours();
    return neighbours.ownEntityId && static_cast<double>(id) == neighbours.ownEntityId();
}
