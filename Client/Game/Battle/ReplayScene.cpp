#include "ReplaySerializer.h"

#include "BattleNumbers.h"
#include "CameraControl.h"
#include "EffectEntityManager.h"
#include "EngineLog.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "Map.h"
#include "Marshaling.h"
#include "MessageFields.h"
#include "MiniMapPlayerCharacter.h"
#include "Scene.h"
#include "WordFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace {

using MessageFields::Number;
using MessageFields::String;

constexpr const char* kSceneSuffix = ".scene";
// The replay's clock starts this far before the battle, for the scene to settle.
constexpr std::int64_t kReplayLeadIn = 5000;

void fire(const std::string& name, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args, true);
    }
}

// A plain resource name of a scene: one name (no folder, no drive, no parent), ending in
// ".scene" after something. The map message comes from the server or a downloaded file, and
// its name chooses what the client loads.
bool plainSceneName(const std::string& name)
{
    const std::size_t suffix = std::strlen(kSceneSuffix);
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kSceneSuffix) != 0) {
        return false;
    }
    if (name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos || name.find("..") != std::string::npos) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
}

// The number under the key of a combatant's property map, when it holds one.
bool mapNumber(const ReplaySerializerImpl_v1_0::PropertyMap& map, const char* key, double& value)
{
    const auto found = map.find(PropertyValue(key));
    if (found == map.end()) {
        return false;
    }
    if (found->second.type() == MessageFields::Float) {
        value = found->second.getDouble();
        return true;
    }
    if (found->second.type() == MessageFields::Int) {
        value = static_cast<double>(found->second.getInteger());
        return true;
    }
    return false;
}

} // namespace

int ReplaySerializerImpl_v1_0::initMap(const DynamicProperty& message)
{
    if (mScene) {
        return 0;
    }
    if (!acceptMessage("map", message, {{"2", Number}, {"3", String}})) {
        return 0;
    }
    const std::string sceneFile = message.get("3").getString();
    if (!plainSceneName(sceneFile)) {
        Kest::engineLog("[battlebug] dropped \"map\" message: \"" + sceneFile +
                        "\" is not the plain name of a .scene file");
        return 0;
    }
    // Built aside and kept only whole: a part that fails to load leaves no half scene, and a
    // later "map" may try again.
    auto scene = std::make_unique<Scene>(sceneFile);
    auto map = std::make_unique<Map>(Map::navigationFileName(sceneFile));
    auto entities = std::make_unique<GameEntityManager>(map.get(), 1);
    auto effects = std::make_unique<EffectEntityManager>();
    GameEntityManager* lookup = entities.get();
    effects->setEntityLookup([lookup](std::int64_t id) { return lookup->getGameEntity(id); });
    mScene = std::move(scene);
    mMap = std::move(map);
    mEntityManager = std::move(entities);
    mEffectManager = std::move(effects);
    mBattleRecord.setEntityManager(mEntityManager.get());

    if (CameraControl* camera = CameraControl::getSingletonPtr()) {
        if (camera->getFollowMode() != CameraControl::FollowNone || camera->getObservable()) {
            camera->detachEntity();
        }
        camera->attachEntity(*mScene);
    }
    if (mNeighbours.followOnMiniMap) {
        mNeighbours.followOnMiniMap(*mScene, MiniMapPlayerCharacter::kFollowCamera);
    }
    mCameraTarget = mScene.get();
    mSceneBuilt = std::chrono::steady_clock::now();
    if (mIsLive) {
        if (mNeighbours.sendSceneKind) {
            mNeighbours.sendSceneKind();
        }
    } else if (mNeighbours.setBattleTime) {
        mStartTime = 0;
        mNeighbours.setBattleTime(0, kReplayLeadIn);
        mClockSet = true;
    }
    fire("Logic_BattleBegin", DynamicProperty());
    return 0;
}

int ReplaySerializerImpl_v1_0::updateObject(const DynamicProperty& message)
{
    if (!acceptMessage("obj", message, {{"3", String}, {"5", String, true}})) {
        return 0;
    }
    DynamicProperty entity;
    entity.unmarshalingByteArray(message.get("3").data().data(), message.get("3").data().size());
    if (!acceptMessage("obj", entity,
                               {{"CharID", Number}, {"SelfRole", Number, true}, {"RoleName", String, true}})) {
        return 0;
    }
    // The name as the battle keeps and shows it, and as the entity is given it: a name longer
    // than a role can have would be laid out again with every role that joins.
    if (entity.isExist("RoleName")) {
        entity.set("RoleName",
                   PropertyValue(capCharacters(entity.get("RoleName").getString(), kMaxRoleNameChars)));
    }
    const double charId = MessageFields::number(entity, "CharID");
    // Ids key the player's tables, which only finite numbers can order.
    if (entity.isExist("SelfRole") && !std::isfinite(MessageFields::number(entity, "SelfRole"))) {
        Kest::engineLog("[battlebug] dropped \"obj\" message: its SelfRole is not a finite number");
        return 0;
    }
    std::int64_t key = 0;
    if (!GameEntityManager::toEntityId(charId, key)) {
        Kest::engineLog("[battlebug] dropped \"obj\" message: its CharID is no entity id");
        return 0;
    }
    if (!mEntityManager) {
        Kest::engineLog("[battlebug] dropped \"obj\" message: no battle map yet");
        return 0;
    }
    if (entity.isExist("Removed")) {
        DynamicProperty removed;
        removed.set("1", PropertyValue(charId));
        mEntityManager->onEntityRemove("obj", removed);
        mPresent.erase(key);
        // One that comes back is made afresh, at the map's corner, and is placed again.
        mPlaced.erase(key);
        return 0;
    }
    // Each combatant costs a figure of its own; a battlefield holds only so many at once. An
    // entity that some other message made (a death names any id) counts from its first "obj".
    const bool counted = mPresent.find(key) != mPresent.end();
    if (!counted && !roomForCombatant()) {
        mCombatantsRefused.note([key] { return "combatant " + std::to_string(key); });
        return 0;
    }
    const std::string properties = message.isExist("5") ? message.get("5").getString() : std::string();
    if (!properties.empty()) {
        // Everything is read before anything is kept, so that a bad map costs the message
        // and leaves the tables as they were.
        PropertyMap map;
        unmarshalingMap(properties, map);
        std::string force;
        const auto forceEntry = map.find(PropertyValue("Force"));
        if (forceEntry != map.end()) {
            if (forceEntry->second.type() != String) {
                Kest::engineLog("[battlebug] dropped \"obj\" message: its Force is not a text");
                return 0;
            }
            force = capCharacters(forceEntry->second.getString(), kMaxForceChars);
        }
        double fightPower = 0.0;
        // A strength that is no finite number would stay in the bar for the whole battle.
        if (!mapNumber(map, "FightPower", fightPower) || !std::isfinite(fightPower)) {
            fightPower = 0.0;
        }
        // What the battle keeps of each combatant, role and role name is bounded: a stream that
        // brings new ones without end is refused past kMaxCombatantsKnown of each.
        const bool newKnown = mCharForce.find(charId) == mCharForce.end();
        bool newRole = false;
        bool newName = false;
        bool newLink = false;
        if (entity.isExist("SelfRole")) {
            const double selfRole = MessageFields::number(entity, "SelfRole");
            const auto chars = mRoleChars.find(selfRole);
            newRole = chars == mRoleChars.end();
            newLink = newRole ||
                      std::find(chars->second.begin(), chars->second.end(), charId) == chars->second.end();
            if (entity.isExist("RoleName")) {
                const auto names = mRoleNames.find(force);
                newName = names == mRoleNames.end() || names->second.find(selfRole) == names->second.end();
            }
        }
        if ((newKnown && mCharForce.size() >= kMaxCombatantsKnown) ||
            (newRole && mRoleChars.size() >= kMaxCombatantsKnown) ||
            (newName && mRoleNameCount >= kMaxCombatantsKnown) ||
            (newLink && mRoleCharLinks >= kMaxCombatantsKnown)) {
            mFiguresRefused.note([key] { return "combatant " + std::to_string(key); });
            return 0;
        }
        if (entity.isExist("SelfRole")) {
            const double selfRole = MessageFields::number(entity, "SelfRole");
            if (!mIsLive && mMyRoleID == 0.0 && force == "1") {
                mMyRoleID = selfRole;
            }
            if (entity.isExist("RoleName")) {
                std::map<double, std::string>& names = mRoleNames[force];
                if (names.find(selfRole) == names.end()) {
                    mFieldInfoDirty = true;
                    ++mRoleNameCount;
                }
                names[selfRole] = entity.get("RoleName").getString();
            }
            std::vector<double>& chars = mRoleChars[selfRole];
            if (newLink) {
                chars.push_back(charId);
                ++mRoleCharLinks;
            }
        }
        if (mCharForce.find(charId) == mCharForce.end()) {
            mCharForce[charId] = force;
            if (force == mSelfForce) {
                entity.add("ForceType", PropertyValue("Ally"));
            } else {
                entity.set("ForceType", PropertyValue("Enemy"));
            }
        }
        if (mCharProps.find(charId) == mCharProps.end()) {
            mForcePower[force] += fightPower;
            // Only what the battle reads of it: the rest of a map could be of any size, and
            // the battle keeps the figures of every combatant it has known.
            PropertyMap kept;
            for (const char* read : {"FightPower", "MaxHP"}) {
                const auto found = map.find(PropertyValue(read));
                if (found != map.end()) {
                    kept.emplace(found->first, found->second);
                }
            }
            if (forceEntry != map.end()) {
                kept.emplace(PropertyValue("Force"), PropertyValue(force));
            }
            mCharProps[charId] = std::move(kept);
        }
    }
    mEntityManager->onEntityAppear("obj", entity);
    if (!counted && mEntityManager->getGameEntity(key)) {
        mPresent.insert(key);
        mFrameCost += kFigureCost;
    }
    if (mFieldInfoDirty) {
        updateFieldInfo();
    }
    return 0;
}

bool ReplaySerializerImpl_v1_0::roomForCombatant()
{
    if (mPresent.size() < kMaxCombatants) {
        return true;
    }
    // A combatant that died and left, or was taken some other way, is no longer there; looked
    // for once a frame, so that a flood of newcomers costs one walk of the list a frame.
    if (!mPresentChecked && mEntityManager) {
        mPresentChecked = true;
        for (auto id = mPresent.begin(); id != mPresent.end();) {
            id = mEntityManager->getGameEntity(*id) ? std::next(id) : mPresent.erase(id);
        }
    }
    return mPresent.size() < kMaxCombatants;
}

int ReplaySerializerImpl_v1_0::moveObject(const DynamicProperty& message)
{
    if (beforeStart()) {
        return 0;
    }
    if (!mEntityManager || !mMap || !mScene) {
        // A stream that moves before it builds the scene: nothing to move yet.
        Kest::engineLog("[battlebug] dropped \"mov\" message: members init error!no init() or obj");
        return 0;
    }
    if (!acceptMessage("mov", message,
                               {{"3", Number},
                                {"4", Number},
                                {"5", Number},
                                {"6", Number},
                                {"7", Number, true},
                                {"8", Number, true},
                                {"9", Number, true}})) {
        return 0;
    }
    for (const char* key : {"4", "5", "6", "7", "8", "9"}) {
        if (message.isExist(key) && !std::isfinite(MessageFields::number(message, key))) {
            Kest::engineLog(std::string("[battlebug] dropped \"mov\" message: field \"") + key +
                            "\" is not finite");
            return 0;
        }
    }
    const double id = MessageFields::number(message, "3");
    GameEntity* entity = findCombatant("moveObject", id);
    if (!entity) {
        return 0;
    }
    DynamicProperty move;
    move.set("x", PropertyValue(MessageFields::number(message, "4")));
    move.set("y", PropertyValue(MessageFields::number(message, "5")));
    move.set("timestamp", PropertyValue(MessageFields::number(message, "6")));
    if (message.isExist("7")) {
        move.set("movespeed", PropertyValue(MessageFields::number(message, "7")));
    }
    std::int64_t now = 0;
    std::int64_t sent = 0;
    if (battleClock(now) && BattleNumbers::toMilliseconds(MessageFields::number(message, "2"), sent)) {
        const double late = static_cast<double>(now - sent) / 1000.0;
        if (MessageFields::number(message, "6") > 0.0 && late > 0.0) {
            move.set("late", PropertyValue(late));
            Kest::engineLog("[BattleLag]late " + std::to_string(late));
        }
    }
    if (message.isExist("8") && message.isExist("9")) {
        move.set("fx", PropertyValue(MessageFields::number(message, "8")));
        move.set("fy", PropertyValue(MessageFields::number(message, "9")));
    }
    const bool placed = mPlaced.insert(entity->getID()).second;
    const int result = mEntityManager->moveEntity(entity, move);
    // The camera that follows a combatant not yet placed looks at where it stood before: on
    // its first place it goes there at once, rather than gliding across the map to it.
    if (placed && mCameraTarget == entity) {
        if (CameraControl* camera = CameraControl::getSingletonPtr()) {
            if (camera->getFollowMode() != CameraControl::FollowNone || camera->getObservable()) {
                camera->detachEntity();
            }
        }
        followCombatant(*entity);
    }
    return result;
}

int ReplaySerializerImpl_v1_0::deadObject(const DynamicProperty& message)
{
    if (!acceptMessage("dea", message, {{"3", Number}, {"4", Number, true}})) {
        return 0;
    }
    const double id = MessageFields::number(message, "3");
    if (!std::isfinite(id)) {
        Kest::engineLog("[battlebug] dropped \"dea\" message: its id is not a finite number");
        return 0;
    }
    const bool leaves = message.isExist("4") && MessageFields::number(message, "4") == 0.0;
    // Asked before the death is told: the entities' own handler of it makes a missing one.
    std::int64_t key = 0;
    const bool known = mEntityManager && GameEntityManager::toEntityId(id, key) && mEntityManager->getGameEntity(key);
    DynamicProperty dead;
    dead.set("1", PropertyValue(id));
    if (leaves) {
        dead.set("2", PropertyValue(1.0));
    }
    fire("Logic_EntityDead", dead);
    if (!known) {
        Kest::engineLog(BattleNumbers::missingLine("deadObject", id));
        return 0;
    }
    GameEntity* entity = findCombatant("deadObject", id);
    if (!entity) {
        return 0;
    }
    double hp = 0.0;
    const auto hpEntry = entity->getProperties().find("CharHP");
    // A figure that is no number counts as nothing left.
    if (hpEntry == entity->getProperties().end() || hpEntry->second.type() != String ||
        !MessageFields::parseNumber(hpEntry->second.getString(), hp)) {
        hp = 0.0;
    }
    DynamicProperty state;
    state.set("CharID", PropertyValue(id));
    state.set("CharHP", PropertyValue("0"));
    const auto maxEntry = entity->getProperties().find("CharMaxHP");
    if (maxEntry != entity->getProperties().end()) {
        state.set("CharMaxHP", maxEntry->second);
    }
    fire("UI_UpdateCharState", state);
    entity->updateProperties(state);
    updateForceBar(id, -hp);
    entity->setDead(true);
    return 0;
}

int ReplaySerializerImpl_v1_0::ignoreMessage(const DynamicProperty&)
{
    return 0;
}

void ReplaySerializerImpl_v1_0::updateForceBar(double charId, double hpChange)
{
    const auto props = mCharProps.find(charId);
    const auto force = mCharForce.find(charId);
    double fightPower = 0.0;
    double maxHp = 0.0;
    // Without the combatant's figures, or with a maximum that cannot divide, the strengths
    // stay as they are; the bar is still told.
    if (props != mCharProps.end() && force != mCharForce.end() && mapNumber(props->second, "FightPower", fightPower) &&
        mapNumber(props->second, "MaxHP", maxHp) && maxHp > 0.0) {
        const double change = fightPower * hpChange / maxHp;
        if (std::isfinite(change)) {
            mForcePower[force->second] += change;
        }
    }
    fireForceBar();
}

void ReplaySerializerImpl_v1_0::fireForceBar()
{
    double own = 0.0;
    double other = 0.0;
    for (const auto& [force, power] : mForcePower) {
        (force == mSelfForce ? own : other) += power;
    }
    const double total = own + other;
    // No strength left on the field gives no share: the bar stays where it was.
    if (std::isfinite(total) && total > 0.0) {
        mLastBarPos = std::clamp(own / total * 100.0, 0.0, 100.0);
    }
    DynamicProperty bar;
    bar.set("pos", PropertyValue(mLastBarPos));
    fire("UI_BattleFieldInfoSetBattleFieldBar", bar);
}
