#pragma once

#include "EffectEntityPool.h"
#include "EventManager.h"
#include "IGameObject.h"

#include <OgreVector.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

class GameEntity;

// One of the three effects of a skill. Only the flight slot's object is used.
struct EffectSlot {
    GameObjectPtr object;
    float remaining = 0.0f; // seconds left of a travelling flight
    std::string effect;     // particle template name
    std::string mode;       // "repeat" or "once", as last given to the object
};

// What is shown for one skill name.
struct SkillEffectRecord {
    std::string name;
    Ogre::Vector3 origin = Ogre::Vector3::ZERO;
    Ogre::Vector3 aim = Ogre::Vector3::ZERO;
    std::int64_t from = 0;
    std::int64_t to = 0;
    Ogre::Vector3 flightStart = Ogre::Vector3::ZERO;
    std::string state; // "stop" once stopped while its flight still runs
    EffectSlot originSlot;
    EffectSlot flightSlot;
    EffectSlot targetSlot;
    std::string originType, flightType, targetType;
    std::string originSound, flightSound, targetSound;
    // The audio manager's names of the looping sounds playing; empty when none.
    std::string originLoopSound, targetLoopSound;
};

// Turns the logic events that describe skills and buffs into effects: those on characters
// through "Logic_UpdateEffect" (the entity code applies them), free-standing flight effects
// itself, with objects from a pool per effect name moved by the timer "update_effect".
// Main thread only; needs the event and timer managers, and plays sounds when the audio
// manager is up.
class EffectEntityManager : public SafeSubscriber {
public:
    // The scene's entities by id; null for an id that has none.
    typedef std::function<GameEntity*(std::int64_t)> EntityLookup;

    EffectEntityManager();
    // Stops the timer and drops every record; neither returns flight objects to their
    // pools nor ends effects on characters.
    ~EffectEntityManager() override;

    // Set by the creator right after construction: the lookup of the scene's entity
    // manager.
    void setEntityLookup(EntityLookup lookup) { mLookup = std::move(lookup); }

    // The timer callback: dt seconds since its last call.
    void update(float dt);
    // The pool of the effect name, made on first use.
    EffectEntityPool& getPool(const std::string& effectName);

    // The one-second pulse, shared by every manager, starts again from 0.
    static void resetPulse();

    const std::map<std::string, SkillEffectRecord>& getRecords() const { return mRecords; }
    const std::set<std::string>& getFlying() const { return mFlying; }
    const std::set<std::string>& getPlaced() const { return mPlaced; }
    const std::set<std::string>& getRepeatingOrigins() const { return mRepeatingOrigins; }

    static const char* const TimerName;

private:
    int onAddSkill(const std::string& event, const DynamicProperty& args);
    int onAddBuff(const std::string& event, const DynamicProperty& args);
    int onDoOrigin(const std::string& event, const DynamicProperty& args);
    int onStopOrigin(const std::string& event, const DynamicProperty& args);
    int onDoFlight(const std::string& event, const DynamicProperty& args);
    int onDoTarget(const std::string& event, const DynamicProperty& args);
    int onDoBuff(const std::string& event, const DynamicProperty& args);
    int onStopTarget(const std::string& event, const DynamicProperty& args);
    int onStopRepeat(const std::string& event, const DynamicProperty& args);
    int onParticlesStopped(const std::string& event, const DynamicProperty& args);
    int onServerEffect(const std::string& event, const DynamicProperty& args);
    int onNothing(const std::string& event, const DynamicProperty& args);

    // Stores the record under its name in place of any record of that name.
    void store(SkillEffectRecord record);
    // The record under the bag's "Name"; null when the bag has none or no record is stored.
    SkillEffectRecord* recordOf(const std::string& event, const DynamicProperty& args);
    // Fires "Logic_UpdateEffect"; a status below 0 leaves "EffectStatus" out.
    void send(std::int64_t entity, const std::string& effect, int status, const std::string& skill);
    // The origin effect's end status by type (-1: none).
    void stopOrigin(SkillEffectRecord& record);
    // The audio manager's looping name of the sound, or empty.
    std::string playSound(const std::string& sound, bool loop);
    void stopSound(std::string& loopName);
    // Back to its pool; the slot no longer holds it.
    void releaseFlight(SkillEffectRecord& record);
    // Half the top of the entity's click rectangle: how far above its feet effects meet it.
    static float halfHeight(const GameEntity& entity);
    GameEntity* entity(std::int64_t id) const;

    std::map<std::string, SkillEffectRecord> mRecords;
    std::set<std::string> mFlying;
    std::set<std::string> mPlaced;
    std::set<std::string> mRepeatingOrigins;
    std::map<std::string, std::unique_ptr<EffectEntityPool>> mPools;
    EntityLookup mLookup;

    static float sPulseClock;
};
