/*
 * Keeps the entities of a scene by id and turns incoming events into changes on them. Handlers
 * check the fields of an event, find or create the entity, and then move, mark, animate or remove
 * it. Moves from messages go through doAction, which needs a proxy registered for the id. An
 * appearing entity gets the manager itself as proxy, and onSelfEntity later swaps that for an
 * input proxy, so the appear event must come first. moveEntity is a second way to walk, with a
 * result code. Clicks and hovers are hit-tested here and go out again as events, some of which
 * come back to handlers of this class.
 */
#include "GameEntityManager.h"

#include "CameraControl.h"
#include "ClickManager.h"
#include "EntityStates.h"
#include "GameContext.h"
#include "GameEntity.h"
#include "Map.h"
#include "MessageFields.h"
#include "MiniMapPlayerCharacter.h"
#include "SceneNumbers.h"
#include "UserInputActionProxy.h"
#include "WordFilter.h"
#include "WorldScene.h"

#include <OgreLogManager.h>
#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cmath>

using MessageFields::Int;
using MessageFields::Number;
using MessageFields::String;

const char* const GameEntityManager::kUnreachable = "smap error,cant reach!";

namespace {

// Doubles at or beyond 2^63 have no int64.
constexpr double kIdLimit = 9223372036854775808.0;

// Without an event manager the event is silently lost, so callers need no check of their own.
void fire(const std::string& name, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args, true);
    }
}

// The effect name serves as both class and file. Together with status and source it fills the
// fields updateGameEntityEffect insists on, with the id as an integer because that handler accepts
// no other type.
DynamicProperty selectionMark(std::int64_t id, const char* effect, int status)
{
    DynamicProperty args;
    args.set("ID", PropertyValue(static_cast<Integer>(id)));
    args.set("EffectClass", PropertyValue(effect));
    args.set("EffectFile", PropertyValue(effect));
    args.set("EffectStatus", PropertyValue(status));
    args.set("SourceName", PropertyValue("Client"));
    return args;
}

// Seconds on the game clock as whole milliseconds, held inside the 64-bit range.
std::int64_t wholeMillis(double seconds)
{
    // The cast cuts towards zero, so 0.0004 seconds become 0, which the move methods read as
    // "place at once". A NaN fails both range tests and would reach the cast, which is undefined
    // for it, so callers have to rule it out beforehand.
    const double millis = seconds * 1000.0;
    if (millis >= kIdLimit) {
        return INT64_MAX;
    }
    if (millis <= -kIdLimit) {
        return INT64_MIN;
    }
    return static_cast<std::int64_t>(millis);
}

// A missing key passes, so optional fields can be listed too. Both callers run this after accept
// has checked the types.
bool finiteAll(const DynamicProperty& args, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        if (args.isExist(key) && !std::isfinite(MessageFields::number(args, key))) {
            return false;
        }
    }
    return true;
}

// The longest a battle move may have been under way: no battle message is timed more than
// an hour from its battle's start.
constexpr double kLongestLateness = 3600.0;

double numberOr(const DynamicProperty& args, const char* key, double fallback)
{
    return args.isExist(key) ? MessageFields::number(args, key) : fallback;
}

// Why the numbers of a move table ("x", "y", "d", "z", "movespeed", "fx", "fy", "late") could
// not be shown in the scene; empty when they can. Each of them becomes a float of the scene
// (a place, a turn, a height) or a step of a walk there.
std::string unplaceable(const DynamicProperty& move)
{
    if (!WorldScene::groundOrNowhere(numberOr(move, "x", 0.0), numberOr(move, "y", 0.0))) {
        return "the place is outside the scene";
    }
    // Either key alone triggers the check, with the other taken as 0. moveEntity uses the same 0
    // for a missing "fy".
    if ((move.isExist("fx") || move.isExist("fy")) &&
        !WorldScene::groundOrNowhere(numberOr(move, "fx", 0.0), numberOr(move, "fy", 0.0))) {
        return "the start is outside the scene";
    }
    // Needed only as the output of degrees; the value is dropped here, and place converts the
    // angle again when it turns the entity.
    float turned = 0.0f;
    if (move.isExist("d") && !Kest::SceneNumbers::degrees(MessageFields::number(move, "d"), turned)) {
        return "the facing is no number";
    }
    if (move.isExist("z") && !Kest::SceneNumbers::coordinate(MessageFields::number(move, "z"))) {
        return "the height is outside the scene";
    }
    // This has to come before walkingSpeed, whose cap would turn an infinite speed into kReach
    // instead of refusing it.
    if (move.isExist("movespeed") && !std::isfinite(MessageFields::number(move, "movespeed"))) {
        return "the speed is no number";
    }
    if (move.isExist("late") && !std::isfinite(MessageFields::number(move, "late"))) {
        return "the lateness is no number";
    }
    return std::string();
}

// A speed from outside as an entity takes it: none (false) at 0 or below, and no faster than
// crossing the whole reach of a scene in a second.
bool walkingSpeed(const DynamicProperty& move, double& speed)
{
    // Written as a negated "greater than" so that NaN is refused as well. On false the speed is
    // left untouched, and callers then keep the speed the entity already has.
    if (!move.isExist("movespeed") || !(MessageFields::number(move, "movespeed") > 0.0)) {
        return false;
    }
    speed = std::min(MessageFields::number(move, "movespeed"), Kest::SceneNumbers::kReach);
    return true;
}

// The offset is half the height of the click rectangle: top 3 and bottom 1 give 1. An entity
// without a game object keeps the offset FollowPoint starts with.
CameraControl::FollowPoint followPoint(const GameEntity* entity)
{
    CameraControl::FollowPoint point;
    point.position = entity->getPosition();
    if (const GameObjectPtr object = entity->getGameObject()) {
        const Ogre::FloatRect rect = object->getClickRect();
        point.heightOffset = (rect.top - rect.bottom) * 0.5f;
    }
    return point;
}

} // namespace

// The map may be null: walks are then skipped, while direct placement still works.
// Logic_UpdateEffect, Logic_EntityHovered and Logic_EntityLeaved are also fired by this class, so
// a hover reaches its mark on the entity by way of the event manager rather than by a direct call.
GameEntityManager::GameEntityManager(Map* map, int mode) : navigationMap(map), sceneMode(mode)
{
    subscribeEvent("_p_50", &GameEntityManager::onSelfEntity);
    subscribeEvent("_p_51", &GameEntityManager::onEntityAppear);
    subscribeEvent("_p_55", &GameEntityManager::onEntityMove);
    subscribeEvent("_p_45", &GameEntityManager::onEntityRemove);
    subscribeEvent("UI_ClickEntities", &GameEntityManager::onClickEntities);
    subscribeEvent("UI_HoverEntities", &GameEntityManager::onHoverEntities);
    subscribeEvent("Logic_EntityHurt", &GameEntityManager::onEntityHurt);
    subscribeEvent("Logic_EntityDead", &GameEntityManager::onEntityDead);
    subscribeEvent("Logic_UpdateEffect", &GameEntityManager::updateGameEntityEffect);
    subscribeEvent("Logic_EntityHovered", &GameEntityManager::onEntityHovered);
    subscribeEvent("Logic_EntityLeaved", &GameEntityManager::onEntityLeaved);
}

GameEntityManager::~GameEntityManager()
{
    // Entities first: the own character's proxy then finds the camera already let go.
    entities.clear();
    // Holds bare pointers, to the manager itself or to objects owned by ownProxies, so it is
    // emptied before those objects are destroyed.
    proxies.clear();
    ownProxies.clear();
}

// A fraction is cut off, so 12.9 becomes 12. The upper bound must be exclusive because 2^63 itself
// does not fit, and comparing before the cast matters because casting a value out of range is
// undefined. On false the id is left unchanged.
bool GameEntityManager::toEntityId(double value, std::int64_t& id)
{
    if (!std::isfinite(value) || value >= kIdLimit || value <= -kIdLimit) {
        return false;
    }
    id = static_cast<std::int64_t>(value);
    return true;
}

// Ids arrive as plain numbers, so a field of the right type can still be no id. That second case
// is logged here with the name of the field. Callers may use the id only after true.
bool GameEntityManager::readId(const std::string& event, const DynamicProperty& args, const char* key,
                               std::int64_t& id) const
{
    if (!MessageFields::accept(event, args, {{key, Number}})) {
        return false;
    }
    if (!toEntityId(MessageFields::number(args, key), id)) {
        MessageFields::logDropped(event, args, std::string("field \"") + key + "\" is no entity id");
        return false;
    }
    return true;
}

GameEntity* GameEntityManager::getGameEntity(std::int64_t id) const
{
    const auto found = entities.find(id);
    return found == entities.end() ? nullptr : found->second.get();
}

// An entity already held under this id is replaced and destroyed, and pointers to it, such as the
// one in its proxy, would then dangle. findOrCreate avoids this by coming here only for ids that
// are not held yet.
GameEntity* GameEntityManager::createGameEntity(std::int64_t id)
{
    std::unique_ptr<GameEntity>& slot = entities[id];
    slot = std::make_unique<GameEntity>(id, sceneMode);
    slot->createPlayerCharacter();
    return slot.get();
}

GameEntity* GameEntityManager::findOrCreate(std::int64_t id)
{
    GameEntity* found = getGameEntity(id);
    return found ? found : createGameEntity(id);
}

// The entity has to exist first; otherwise nothing is registered. The proxy is not owned here, so
// whoever passes it must keep it alive until its entry is removed or replaced.
bool GameEntityManager::setActionProxy(std::int64_t id, ActionProxy* proxy)
{
    GameEntity* found = getGameEntity(id);
    if (!found) {
        return false;
    }
    proxies[id] = proxy;
    // The manager is the proxy of many ids at once, so for it this field names just the entity
    // registered last. That is why handleAction is handed its target instead of reading it from
    // here.
    proxy->entity = found;
    return true;
}

bool GameEntityManager::hasActionProxy(std::int64_t id) const
{
    return proxies.count(id) != 0;
}

ActionProxy* GameEntityManager::getActionProxy(std::int64_t id) const
{
    const auto found = proxies.find(id);
    return found == proxies.end() ? nullptr : found->second;
}

// The proxy is merely a gate: its presence is tested, but the action runs through the manager's
// own handleAction whichever proxy is registered. Without one the result is -1.
int GameEntityManager::doAction(std::int64_t id, const std::string& action, const DynamicProperty& args)
{
    if (!hasActionProxy(id)) {
        return -1;
    }
    return handleAction(getGameEntity(id), action, args);
}

// A null target and an unknown action return 0, just like a finished move, so the result does not
// tell whether anything happened.
int GameEntityManager::handleAction(GameEntity* target, const std::string& action,
                                    const DynamicProperty& args)
{
    if (target && action == "Move") {
        return handleMove(target, args);
    }
    return 0;
}

// Message coordinates lie on the ground: their x is the scene's x and their y is the scene's z.
// Callers must have checked "x" and "y" beforehand. handleMove asks for the sitting pose,
// moveEntity does not.
void GameEntityManager::place(GameEntity* target, const DynamicProperty& args, bool withSit)
{
    const double x = MessageFields::number(args, "x");
    const double y = MessageFields::number(args, "y");
    target->standAt(Ogre::Vector3(static_cast<float>(x), 0.0f, static_cast<float>(y)), true);
    float degrees = 0.0f;
    if (args.isExist("d") && Kest::SceneNumbers::degrees(MessageFields::number(args, "d"), degrees)) {
        // An angle of 0 faces along +x and 90 along -z, hence the minus before the sine.
        const Ogre::Radian d = Ogre::Degree(degrees);
        target->setDirection(Ogre::Vector3(Ogre::Math::Cos(d), 0.0f, -Ogre::Math::Sin(d)));
        target->notify(GameEntity::DirectionChanged);
    }
    if (args.isExist("z")) {
        const double z = MessageFields::number(args, "z");
        const Ogre::Vector3& at = target->getPosition();
        // A z of exactly -1 leaves the height alone, and so does a position whose x or z is 0 or
        // below. The position is read after standAt, so it is the new place that counts. Listeners
        // are told only if setHeight returns true.
        if (z != -1.0 && at.x > 0.0f && at.z > 0.0f && target->setHeight(z)) {
            target->notify(GameEntity::HeightChanged);
        }
    }
    // The presence of "sit" decides; its value is not read.
    if (withSit && args.isExist("sit")) {
        target->playAnime("Sit", "none", 1.0f);
    }
}

void GameEntityManager::logSearchError(const char* prefix, GameEntity* target, double x, double y,
                                       const std::string& tail) const
{
    Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr();
    if (!log) {
        return;
    }
    const Ogre::Vector3& at = target->getPosition();
    // Prints ground coordinates, so the entity's z stands where the target's y does. lexical_cast
    // writes enough digits to tell neighbouring floats apart, where std::to_string stops at six
    // decimals.
    log->logMessage(std::string(prefix) + "CharID: " + std::to_string(target->getID()) + " Position: (" +
                    boost::lexical_cast<std::string>(at.x) + ", " + boost::lexical_cast<std::string>(at.z) +
                    " To: (" + boost::lexical_cast<std::string>(x) + ", " +
                    boost::lexical_cast<std::string>(y) + ")" + tail);
}

// The timestamp picks one of three cases: 0 places the entity with facing, height and pose; a time
// already reached puts it straight on the target; a later one walks it there. With 12.5 the
// arrival is 12500, so at battle time 13000 the entity stands at once and at 12000 it walks. The
// arrival is not handed to runPath, so it does not set the pace.
int GameEntityManager::handleMove(GameEntity* target, const DynamicProperty& args)
{
    const double x = MessageFields::number(args, "x");
    const double y = MessageFields::number(args, "y");
    const std::int64_t arrival = wholeMillis(MessageFields::number(args, "timestamp"));
    double speed = 0.0;
    if (walkingSpeed(args, speed)) {
        target->setSpeed(speed);
    }
    if (arrival == 0) {
        place(target, args, true);
        return 0;
    }
    GameContext* game = GameContext::current();
    // Without a game context the battle time counts as 0, so any positive arrival leads to a walk.
    if (arrival <= (game ? game->getBattleTime() : 0)) {
        target->standAt(Ogre::Vector3(static_cast<float>(x), 0.0f, static_cast<float>(y)), true);
        return 0;
    }
    if (!navigationMap) {
        return 0;
    }
    const Ogre::Vector3& at = target->getPosition();
    navigationMap->searchPath(Ogre::Vector2(at.x, at.z),
                              Ogre::Vector2(static_cast<float>(x), static_cast<float>(y)));
    // takePath collects the route of the search just made, so no other search on this map may come
    // between the two.
    Cortex::Path route;
    navigationMap->takePath(route);
    // The entity stays where it was, though a new speed has already been set.
    if (route.empty()) {
        logSearchError("Map Search Error: ", target, x, y, std::string());
        return 0;
    }
    // A route of no length leaves nothing to walk, so the entity is set on the exact target. The
    // length belongs to the map and describes its latest search, so it is read before anything
    // searches again.
    if (navigationMap->mPathLength == 0.0) {
        target->standAt(Ogre::Vector3(static_cast<float>(x), 0.0f, static_cast<float>(y)), true);
        return 0;
    }
    target->runPath(route, false);
    return 0;
}

// Differs from handleMove in that it reports a result, can start from a given place, can catch up
// on a late move and does not look at the battle time. Refused fields give MoveUnreachable before
// the entity is touched. MoveDone is no proof of arrival: it also covers a missing map and an
// empty route.
GameEntityManager::MoveResult GameEntityManager::moveEntity(GameEntity* target, const DynamicProperty& args)
{
    if (!MessageFields::accept("moveEntity", args,
                               {{"x", Number},
                                {"y", Number},
                                {"timestamp", Number},
                                {"movespeed", Number, true},
                                {"d", Number, true},
                                {"z", Number, true},
                                {"fx", Number, true},
                                {"fy", Number, true},
                                {"late", Number, true}})) {
        return MoveUnreachable;
    }
    // unplaceable does not look at the timestamp, so it is tested here; wholeMillis relies on it
    // being finite.
    const std::string refused = finiteAll(args, {"timestamp"}) ? unplaceable(args) : "the time is no number";
    if (!refused.empty()) {
        MessageFields::logDropped("moveEntity", args, refused);
        return MoveUnreachable;
    }
    const double x = MessageFields::number(args, "x");
    const double y = MessageFields::number(args, "y");
    double speed = 0.0;
    if (walkingSpeed(args, speed)) {
        target->setSpeed(speed);
    }
    // The timestamp matters only as zero or not zero: any other value, past or future, leads to a
    // walk.
    if (wholeMillis(MessageFields::number(args, "timestamp")) == 0) {
        place(target, args, false);
        return MoveDone;
    }
    if (!navigationMap) {
        return MoveDone;
    }
    const Ogre::Vector3& at = target->getPosition();
    Ogre::Vector2 from(at.x, at.z);
    // The route then begins at the given start and not where the entity stands now.
    if (args.isExist("fx")) {
        from =
            Ogre::Vector2(static_cast<float>(MessageFields::number(args, "fx")),
                          static_cast<float>(args.isExist("fy") ? MessageFields::number(args, "fy") : 0.0));
    }
    const Ogre::Vector3 asked(static_cast<float>(x), 0.0f, static_cast<float>(y));
    const int code = navigationMap->searchPath(from, Ogre::Vector2(asked.x, asked.z));
    // A failed search still puts the entity on the asked place before the failure is reported,
    // whereas an empty route further down leaves it where it was.
    if (code != 0) {
        logSearchError("Map Search Error2: ", target, x, y, " Result: " + std::to_string(code));
        target->standAt(asked, true);
        return MoveUnreachable;
    }
    Cortex::Path route;
    navigationMap->takePath(route);
    if (route.empty()) {
        logSearchError("Map Search Error: ", target, x, y, std::string());
        return MoveDone;
    }
    if (navigationMap->mPathLength == 0.0) {
        target->standAt(asked, true);
        return MoveDone;
    }
    target->runPath(route, false);
    // Moves the entity on along its route by the time already lost, so runPath has to come first.
    // A lateness of 2.5 advances it by 2.5 seconds, 0.8 is ignored and 5000 is cut to 3600.
    if (args.isExist("late") && MessageFields::number(args, "late") > 1.0) {
        target->updateMove(std::min(MessageFields::number(args, "late"), kLongestLateness));
    }
    return MoveDone;
}

// Makes an entity that has already appeared the player's own: sets its speed, ties the camera and
// mini map to it and gives it an input proxy.
int GameEntityManager::onSelfEntity(const std::string& name, const DynamicProperty& args)
{
    std::int64_t id = 0;
    if (!MessageFields::accept(name, args, {{"2", Number}}) || !readId(name, args, "1", id)) {
        return 0;
    }
    // Recorded ahead of the proxy check, so it changes even if the rest is skipped.
    ownPlayerId = MessageFields::number(args, "1");
    // A speed that is no number walks nowhere; one past the scene's reach in a second is
    // taken as that.
    const double given = MessageFields::number(args, "2");
    const double speed = std::isfinite(given) ? std::min(given, Kest::SceneNumbers::kReach) : 0.0;
    // Stops for an id that has not appeared, and also for a repeated message, because by then the
    // input proxy has taken the manager's place.
    if (getActionProxy(id) != this) {
        return 0;
    }
    // Cannot be null here: setActionProxy registers existing entities only, and removeEntity drops
    // the proxy along with the entity.
    GameEntity* own = getGameEntity(id);
    own->setSpeed(static_cast<float>(speed));
    if (CameraControl* camera = CameraControl::getSingletonPtr()) {
        if (camera->getFollowMode() != CameraControl::FollowNone) {
            camera->detachEntity();
        }
        // The callback holds a bare pointer to the entity, so the camera must let go of it before
        // the entity is destroyed.
        camera->attachEntity(
            *own, [own] { return followPoint(own); }, CameraControl::FollowEntity);
    }
    // ownProxies owns the object while proxies merely points to it. setActionProxy comes before
    // init so that the proxy already knows its entity when it starts.
    std::unique_ptr<UserInputActionProxy>& proxy = ownProxies[id];
    proxy = std::make_unique<UserInputActionProxy>(navigationMap);
    setActionProxy(id, proxy.get());
    proxy->init();
    if (GameContext* game = GameContext::current()) {
        game->followOnMiniMap(*own, MiniMapPlayerCharacter::kFollowEntity);
    }
    DynamicProperty bigMap;
    bigMap.set("id", PropertyValue(static_cast<Integer>(id)));
    bigMap.set("player", PropertyValue(1.0));
    fire("Logic_Display_In_Bigmap", bigMap);
    // The entity has not moved; the notice goes out last, once camera, proxy and mini map are in
    // place.
    own->notify(GameEntity::PositionChanged);
    return 0;
}

// A repeated appearance updates the entity already held instead of making a new one.
int GameEntityManager::onEntityAppear(const std::string& name, const DynamicProperty& args)
{
    std::int64_t id = 0;
    if (!readId(name, args, "CharID", id)) {
        return 0;
    }
    GameEntity* found = findOrCreate(id);
    // Names come from the server at any length: each is cut here to what the game shows, so
    // that no label over a head, panel or menu that later shows it measures more.
    DynamicProperty shown = args;
    for (const auto& [key, most] : {std::pair<const char*, std::size_t>{"Name", kMaxRoleNameChars},
                                    {"UnionName", kMaxGroupNameChars},
                                    {"ArmyName", kMaxGroupNameChars}}) {
        // A field of another type is passed on as it came. The cutting is done on a copy, since
        // the event's own table is constant.
        if (shown.isExist(key) && shown.get(key).type() == String) {
            shown.set(key, PropertyValue(capCharacters(shown.get(key).getString(), most)));
        }
    }
    found->updateProperties(shown);
    if (args.isExist("InMap") && args.get("InMap").type() == String &&
        !args.get("InMap").getString().empty()) {
        DynamicProperty bigMap;
        bigMap.set("id", PropertyValue(static_cast<Integer>(id)));
        fire("Logic_Display_In_Bigmap", bigMap);
    }
    // An existing proxy is kept, so a repeated appearance does not take the input proxy away from
    // the player's own character. Until an id is registered here, doAction answers -1 for it.
    if (!hasActionProxy(id)) {
        setActionProxy(id, this);
    }
    return 0;
}

// Translates numbered fields into the named table that handleMove reads. For example, "1"=7,
// "2"=100, "3"=40, "4"=0 and "6"=90 place entity 7 at x 100, z 40, facing along -z. An unknown id
// is ignored here, whereas onEntityHurt and onEntityDead create the entity.
int GameEntityManager::onEntityMove(const std::string& name, const DynamicProperty& args)
{
    std::int64_t id = 0;
    if (!readId(name, args, "1", id)) {
        return 0;
    }
    if (!MessageFields::accept(name, args,
                               {{"2", Number},
                                {"3", Number},
                                {"4", Number},
                                {"5", Number, true},
                                {"6", Number, true},
                                {"7", Number, true},
                                {"8", String, true}})) {
        return 0;
    }
    // Covers the timestamp in "4" too, which unplaceable does not examine and wholeMillis needs to
    // be finite.
    if (!finiteAll(args, {"2", "3", "4", "5", "6", "7"})) {
        MessageFields::logDropped(name, args, "a number is not finite");
        return 0;
    }
    if (!getGameEntity(id)) {
        return 0;
    }
    DynamicProperty move;
    move.set("x", PropertyValue(MessageFields::number(args, "2")));
    move.set("y", PropertyValue(MessageFields::number(args, "3")));
    move.set("timestamp", PropertyValue(MessageFields::number(args, "4")));
    // A speed of 0 or less would stall every later walk of the entity.
    if (args.isExist("5") && MessageFields::number(args, "5") > 0.0) {
        move.set("movespeed", PropertyValue(MessageFields::number(args, "5")));
    }
    if (args.isExist("6")) {
        move.set("d", PropertyValue(MessageFields::number(args, "6")));
    }
    if (args.isExist("7")) {
        move.set("z", PropertyValue(MessageFields::number(args, "7")));
    }
    if (args.isExist("8")) {
        move.set("sit", args.get("8"));
    }
    const std::string refused = unplaceable(move);
    if (!refused.empty()) {
        MessageFields::logDropped(name, args, refused);
        return 0;
    }
    return doAction(id, "Move", move);
}

void GameEntityManager::removeEntity(std::int64_t id)
{
    const auto found = entities.find(id);
    if (found == entities.end()) {
        return;
    }
    GameEntity* leaving = found->second.get();
    // Entities may still aim a skill at the one leaving, so they drop that target while the
    // pointer is valid.
    for (auto& entry : entities) {
        entry.second->forgetSkillTarget(leaving);
    }
    // The own character's proxy lets the camera go while the entity still stands.
    ownProxies.erase(id);
    proxies.erase(id);
    // Otherwise the next hover would report leaving an entity that is gone, and one that came back
    // under the same id would count as still hovered. No leave event is sent here.
    if (hoveredId == id) {
        hoveredId = 0;
    }
    entities.erase(found);
}

int GameEntityManager::onEntityRemove(const std::string& name, const DynamicProperty& args)
{
    std::int64_t id = 0;
    if (readId(name, args, "1", id)) {
        removeEntity(id);
    }
    return 0;
}

// Puts negative ids first and keeps the given order within both groups: 5, -2, 8, -1 becomes -2,
// -1, 5, 8. Click and hover stop at the first hit, so where figures overlap a negative id wins.
std::vector<std::int64_t> GameEntityManager::candidates(const DynamicProperty& args)
{
    std::vector<std::int64_t> ids;
    ClickManager::entityIds(args, ids);
    std::stable_partition(ids.begin(), ids.end(), [](std::int64_t id) { return id < 0; });
    return ids;
}

// An id without an entity, character or game object counts as a miss, so the callers simply try
// the next candidate.
bool GameEntityManager::hitTest(std::int64_t id, int screenX, int screenY) const
{
    const GameEntity* found = getGameEntity(id);
    if (!found || !found->getPlayerCharacter()) {
        return false;
    }
    const GameObjectPtr object = found->getPlayerCharacter()->getGameObject();
    if (!object) {
        return false;
    }
    DynamicProperty mouse;
    mouse.set("mouseX", PropertyValue(static_cast<double>(screenX)));
    mouse.set("mouseY", PropertyValue(static_cast<double>(screenY)));
    return object->hitTest(mouse);
}

int GameEntityManager::onClickEntities(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"screenX", Int}, {"screenY", Int}, {"button", Int}})) {
        return 0;
    }
    const int x = static_cast<int>(args.get("screenX").getInteger());
    const int y = static_cast<int>(args.get("screenY").getInteger());
    for (std::int64_t id : candidates(args)) {
        if (!hitTest(id, x, y)) {
            continue;
        }
        // Works on a copy of the event, so listeners also receive the screen position and the
        // button.
        DynamicProperty clicked(args);
        clicked.set("EntityID", PropertyValue(static_cast<Integer>(id)));
        fire("Logic_EntityClicked", clicked);
        // Other buttons still send the click event but leave the selection mark alone.
        if (args.get("button").getInteger() == 0) {
            fire("Logic_UpdateEffect", selectionMark(id, "CharacterSelect02", 1));
        }
        return 0;
    }
    // Reached when no candidate was hit. The click is passed on unchanged, provided the event
    // carries "wx".
    if (args.isExist("wx")) {
        fire("UI_PerformClick", args);
    }
    return 0;
}

// Sends a general event and one with the id in its name, so a listener can follow a single entity.
// Without hoverArgs the events carry nothing but the id. Resetting hoveredId is left to the
// caller.
void GameEntityManager::leave(std::int64_t id, const DynamicProperty* hoverArgs)
{
    DynamicProperty left = hoverArgs ? *hoverArgs : DynamicProperty();
    left.set("EntityID", PropertyValue(static_cast<Integer>(id)));
    fire("Logic_EntityLeaved", left);
    fire("Logic_EntityLeaved_" + std::to_string(id), left);
}

// hoveredId remembers the entity under the pointer, with 0 for none, so enter and leave events go
// out only on a change. Going from 5 to -3 sends leave for 5, then hover for -3, then the mouse
// style.
int GameEntityManager::onHoverEntities(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"screenX", Int}, {"screenY", Int}})) {
        return 0;
    }
    const std::vector<std::int64_t> ids = candidates(args);
    // Clearing hoveredId here keeps the end of the method from sending a second leave; the "none"
    // style is still set there.
    if (ids.empty() && hoveredId != 0) {
        leave(hoveredId, &args);
        hoveredId = 0;
    }
    const int x = static_cast<int>(args.get("screenX").getInteger());
    const int y = static_cast<int>(args.get("screenY").getInteger());
    for (std::int64_t id : ids) {
        if (!hitTest(id, x, y)) {
            continue;
        }
        if (id == hoveredId) {
            return 0;
        }
        if (hoveredId != 0) {
            leave(hoveredId, &args);
        }
        DynamicProperty hovered(args);
        hovered.set("EntityID", PropertyValue(static_cast<Integer>(id)));
        // Stored before the events are fired, so that a handler leading back here already finds
        // the new entity as the hovered one.
        hoveredId = id;
        fire("Logic_EntityHovered", hovered);
        fire("Logic_EntityHovered_" + std::to_string(id), hovered);
        DynamicProperty style(args);
        // Ids from 1 up get "hand" and lower ones "talk", except in scene mode 1, where "hand" is
        // used for both.
        style.set("style", PropertyValue(id >= 1 || sceneMode == 1 ? "hand" : "talk"));
        fire("UI_SetMouseStyle", style);
        return 0;
    }
    if (hoveredId != 0) {
        leave(hoveredId, nullptr);
    }
    hoveredId = 0;
    DynamicProperty none;
    none.set("style", PropertyValue("none"));
    fire("UI_SetMouseStyle", none);
    return 0;
}

int GameEntityManager::onEntityHovered(const std::string& name, const DynamicProperty& args)
{
    if (MessageFields::accept(name, args, {{"EntityID", Int}})) {
        fire("Logic_UpdateEffect", selectionMark(args.get("EntityID").getInteger(), "CharacterSelect01", 1));
    }
    return 0;
}

// Mirrors onEntityHovered with the same effect but status 6 in place of 1. onEntityDead also calls
// it directly.
int GameEntityManager::onEntityLeaved(const std::string& name, const DynamicProperty& args)
{
    if (MessageFields::accept(name, args, {{"EntityID", Int}})) {
        fire("Logic_UpdateEffect", selectionMark(args.get("EntityID").getInteger(), "CharacterSelect01", 6));
    }
    return 0;
}

int GameEntityManager::updateGameEntityEffect(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"ID", Int}})) {
        return 0;
    }
    GameEntity* found = getGameEntity(args.get("ID").getInteger());
    if (!found) {
        return 0;
    }
    // Tested apart from the other fields so that a missing status gets its own log line naming the
    // effect file.
    if (!args.isExist("EffectStatus")) {
        const std::string file =
            args.isExist("EffectFile") ? args.get("EffectFile").getString() : std::string();
        if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
            log->logMessage("[Effect]GameEntityManager::updateGameEntityEffect " + file +
                            "havent got EffectStatus!Please check skill!");
        }
        return 0;
    }
    if (!MessageFields::accept(name, args,
                               {{"EffectStatus", Int},
                                {"EffectClass", String},
                                {"EffectFile", String},
                                {"SourceName", String}})) {
        return 0;
    }
    found->setEffect(static_cast<int>(args.get("EffectStatus").getInteger()),
                     args.get("EffectClass").getString(), args.get("EffectFile").getString(),
                     args.get("SourceName").getString());
    return 0;
}

int GameEntityManager::onEntityHurt(const std::string& name, const DynamicProperty& args)
{
    std::int64_t id = 0;
    if (!readId(name, args, "1", id)) {
        return 0;
    }
    // The entity is created if the id is unknown. Such an entity has no proxy yet, so doAction
    // refuses to move it until it appears.
    GameEntity* found = findOrCreate(id);
    found->playAnime("Hurt", "Stand", 1.0f);
    return 0;
}

int GameEntityManager::onEntityDead(const std::string& name, const DynamicProperty& args)
{
    std::int64_t id = 0;
    if (!readId(name, args, "1", id)) {
        return 0;
    }
    // Only the presence of "2" counts, not its value.
    const bool leaves = args.isExist("2");
    GameEntity* found = findOrCreate(id);
    // Set before the change of state, so the flag is in place when the dead state begins.
    found->setLeaveOnDeath(leaves);
    if (leaves) {
        DynamicProperty who;
        who.set("EntityID", PropertyValue(static_cast<Integer>(id)));
        // A direct call takes off the hover mark without sending the leave event to other
        // listeners. The mark set by a click is removed separately below. If "2" is absent, both
        // marks are left as they are.
        onEntityLeaved("Logic_EntityLeaved", who);
        fire("UI_HideCharState", who);
        fire("Logic_UpdateEffect", selectionMark(id, "CharacterSelect02", 6));
    }
    found->getActionMachine().changeState(DeadActionState::instance());
    return 0;
}
