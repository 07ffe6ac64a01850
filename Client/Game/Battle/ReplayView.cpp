/*
 * Turns what the battle's messages have recorded into what the player sees: whom the camera and
 * minimap follow, which side counts as the own one, the field lists and the music. The own role's
 * id leads to its characters in mRoleChars; the first of them found on the field becomes the
 * followed one, and its force becomes mSelfForce, which later splits the lists into allies and
 * enemies. The keys take the same path through followCombatant. Both need mCameraTarget to be set
 * already and do nothing before that.
 */
#include "ReplaySerializer.h"

#include "BattleNumbers.h"
#include "CameraControl.h"
#include "EffectEntityManager.h"
#include "EngineLog.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "GameMessages.h"
#include "IGameObject.h"
#include "Map.h"
#include "MessageFields.h"
#include "MiniMapPlayerCharacter.h"
#include "Role.h"
#include "Scene.h"

#include <OIS/OISKeyboard.h>

#include <exception>

namespace {

void fire(const std::string& name, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args, true);
    }
}

// The camera's aim at a combatant: where it stands, lifted by half its figure.
CameraControl::FollowPoint aimAt(const GameEntity& entity)
{
    // With a click rectangle from 0 at the bottom to 180 at the top, the aim is lifted by 90.
    // Without a game object the offset keeps its default.
    CameraControl::FollowPoint point;
    point.position = entity.getPosition();
    if (const GameObjectPtr object = entity.getGameObject()) {
        const Ogre::FloatRect rect = object->getClickRect();
        point.heightOffset = (rect.top - rect.bottom) * 0.5f;
    }
    return point;
}

// A camera that neither follows nor observes anything is left untouched.
void detachWhenFollowing(CameraControl& camera)
{
    if (camera.getFollowMode() != CameraControl::FollowNone || camera.getObservable()) {
        camera.detachEntity();
    }
}

} // namespace

int ReplaySerializerImpl_v1_0::setMusic(const DynamicProperty& message)
{
    if (!acceptMessage("mus", message, {{"3", MessageFields::String}})) {
        return 0;
    }
    // Only kept here; repeatBattleStart sends it. A refused message leaves the earlier music in
    // place.
    mMusic = message.get("3").getString();
    return 0;
}

// Sends three notices in a fixed order, scene-ready last. The role event carries an empty table,
// so a listener has to fetch the id itself.
int ReplaySerializerImpl_v1_0::repeatBattleStart(const DynamicProperty&)
{
    DynamicProperty music;
    music.set("1", PropertyValue(mMusic));
    fire("_p_" + std::to_string(GameMessages::kPlayMusic), music);
    fire(Role::kRoleIdSetEvent, DynamicProperty());
    fire("_p_" + std::to_string(GameMessages::kSceneReady), DynamicProperty());
    return 0;
}

// In a live battle the answer is the neighbour's id, or 0 without one. In a replay the update
// prefers the player's own role if it has characters in the recording, while the keys use
// mMyRoleID. If the player is role 7, mMyRoleID is 9 and both fought, the update gets 7 and the
// keys get 9.
double ReplaySerializerImpl_v1_0::ownRoleId(bool forKeys) const
{
    const bool known = static_cast<bool>(mNeighbours.ownRoleId);
    const double own = known ? mNeighbours.ownRoleId() : 0.0;
    if (mIsLive) {
        return own;
    }
    if (!forKeys && known && mRoleChars.find(own) != mRoleChars.end()) {
        return own;
    }
    return mMyRoleID;
}

void ReplaySerializerImpl_v1_0::followCombatant(GameEntity& entity)
{
    if (CameraControl* camera = CameraControl::getSingletonPtr()) {
        // Looked up on every move rather than held: the combatant may leave the battle.
        const std::int64_t id = entity.getID();
        // The callback keeps this raw pointer, so the entity manager must outlive the camera's use
        // of it.
        GameEntityManager* entities = mEntityManager.get();
        camera->attachEntity(
            entity,
            [entities, id] {
                const GameEntity* followed = entities ? entities->getGameEntity(id) : nullptr;
                return followed ? aimAt(*followed) : CameraControl::FollowPoint();
            },
            CameraControl::FollowEntity);
    }
    if (mNeighbours.followOnMiniMap) {
        mNeighbours.followOnMiniMap(entity, MiniMapPlayerCharacter::kFollowEntity);
    }
    // Set even when there is no camera, because the keys and the role update test this pointer
    // before acting.
    mCameraTarget = &entity;
}

int ReplaySerializerImpl_v1_0::onUpdateMyRoleID(const std::string& name, const DynamicProperty& args)
{
    return MessageFields::contained(name, args, 0, [&] {
        const double role = ownRoleId(false);
        if (mCameraAttached) {
            return 0;
        }
        const auto chars = mRoleChars.find(role);
        // In a replay, role 0 means that no role is known yet; a live battle makes no such test.
        if (chars == mRoleChars.end() || chars->second.empty() || (!mIsLive && role == 0.0) || !mCameraTarget ||
            !mEntityManager) {
            return 0;
        }
        if (CameraControl* camera = CameraControl::getSingletonPtr()) {
            detachWhenFollowing(*camera);
        }
        const double first = chars->second.front();
        std::int64_t key = 0;
        // Ids arrive as doubles but entities are keyed by 64-bit integers; an id that does not
        // convert counts as a combatant not on the field.
        GameEntity* entity = GameEntityManager::toEntityId(first, key) ? mEntityManager->getGameEntity(key) : nullptr;
        if (!entity) {
            // Tried again on the next update.
            return 0;
        }
        followCombatant(*entity);
        // Set only after a successful follow, so a failed attempt can be repeated and a successful
        // one is not.
        mCameraAttached = true;
        const auto firstForce = mCharForce.find(first);
        mSelfForce = firstForce != mCharForce.end() ? firstForce->second : std::string();
        // Only combatants still on the field are marked: a mark would bring a removed one back.
        const auto mark = [this](double id, const char* kind) {
            std::int64_t entityId = 0;
            if (!GameEntityManager::toEntityId(id, entityId) || !mEntityManager->getGameEntity(entityId)) {
                return;
            }
            DynamicProperty table;
            table.set("CharID", PropertyValue(id));
            table.set("ForceType", PropertyValue(kind));
            mEntityManager->onEntityAppear(Role::kRoleIdSetEvent, table);
        };
        // Own characters that share the force get both marks, so the "Self" loop has to come
        // second for theirs to be the last one sent.
        for (const auto& [id, force] : mCharForce) {
            if (force == mSelfForce) {
                mark(id, "Ally");
            }
        }
        // A copy: marking cannot change the list, but the list is the player's own.
        const std::vector<double> own = chars->second;
        for (double id : own) {
            mark(id, "Self");
        }
        return 0;
    });
}

int ReplaySerializerImpl_v1_0::updateFieldInfo()
{
    // Cleared before the events fire, so that a change raised while they run keeps the flag set
    // for another update.
    mFieldInfoDirty = false;
    fire("UI_BattleFieldInfoUIShow", DynamicProperty());
    DynamicProperty allies;
    DynamicProperty enemies;
    int alliesCount = 0;
    int enemiesCount = 0;
    for (const auto& [force, roles] : mRoleNames) {
        // Until the own role is known mSelfForce is "0", so forces "1" and "2" are both listed as
        // enemies.
        const bool ally = force == mSelfForce;
        DynamicProperty& table = ally ? allies : enemies;
        int& count = ally ? alliesCount : enemiesCount;
        for (const auto& [role, roleName] : roles) {
            // Numbering starts at 1 on each side and runs on across forces: two enemy forces with
            // 2 and 1 roles fill PlayerID1 to PlayerID3.
            const std::string number = std::to_string(++count);
            table.set("PlayerID" + number, PropertyValue(role));
            table.set("PlayerName" + number, PropertyValue(roleName));
        }
    }
    fire("UI_BattleFieldInfoAlliesData", allies);
    fire("UI_BattleFieldInfoEnemiesData", enemies);
    fireForceBar();
    return 0;
}

Kest::InputResult ReplaySerializerImpl_v1_0::keyPressed(const OIS::KeyEvent& e)
{
    try {
        CameraControl* camera = CameraControl::getSingletonPtr();
        if (e.key >= OIS::KC_F1 && e.key <= OIS::KC_F5) {
            // F1 to F5 have consecutive key codes, so F3 gives index 2, the role's third
            // character.
            const std::size_t index = static_cast<std::size_t>(e.key - OIS::KC_F1);
            const auto chars = mRoleChars.find(ownRoleId(true));
            // Checked before detaching, so a key beyond the role's characters leaves the camera as
            // it was.
            if (chars == mRoleChars.end() || chars->second.size() <= index || !mCameraTarget || !mEntityManager) {
                return Kest::InputResult::NotHandled;
            }
            if (camera) {
                detachWhenFollowing(*camera);
            }
            const std::string handler = "keyPressed F" + std::to_string(index + 1);
            GameEntity* entity = findCombatant(handler.c_str(), chars->second[index]);
            if (entity) {
                followCombatant(*entity);
            }
        } else if (e.key == OIS::KC_SPACE && mCameraTarget && mScene) {
            // Space leaves mCameraAttached alone, so a role update that has not yet succeeded can
            // still take the camera back to a combatant.
            if (camera) {
                detachWhenFollowing(*camera);
                camera->attachEntity(*mScene);
            }
            if (mNeighbours.followOnMiniMap) {
                mNeighbours.followOnMiniMap(*mScene, MiniMapPlayerCharacter::kFollowCamera);
            }
            mCameraTarget = mScene.get();
        }
    } catch (const std::exception& failure) {
        // A failure costs this key press only, and the key still goes on to later listeners.
        Kest::engineLog(std::string("[battlebug] battle key: ") + failure.what());
    }
    // Later listeners see the key too.
    return Kest::InputResult::NotHandled;
}

Kest::InputResult ReplaySerializerImpl_v1_0::keyReleased(const OIS::KeyEvent&)
{
    // Following changes on the press alone, so a release has nothing to undo.
    return Kest::InputResult::NotHandled;
}
