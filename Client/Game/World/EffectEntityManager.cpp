/*
 * Keeps one record per skill name and takes it through its origin, flight and target effects as
 * logic events arrive. Adding a skill or buff stores the record and fires the event that starts
 * its first effect; the later handlers look the record up by the bag's "Name" and do nothing
 * without one. Effects on characters go out as "Logic_UpdateEffect", while a flight is a pooled
 * object held in the record's flight slot. A name in mFlying is a flight on its way to a target,
 * one in mPlaced a flight that stays where it was put. The timer's update moves or ends both kinds
 * and erases records marked "stop" once their flight is over.
 */
#include "EffectEntityManager.h"

#include "AudioManager.h"
#include "GameEntity.h"
#include "MessageFields.h"
#include "SceneNumbers.h"
#include "TimerManager.h"
#include "WholeNumber.h"
#include "WorldScene.h"

#include <OgreException.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>

#include <cmath>
#include <limits>
#include <vector>

// The constructor and the destructor must use the same name, since the timer is started, stopped
// and removed by it.
const char* const EffectEntityManager::TimerName = "update_effect";
// Static, so the updates of all managers advance one clock; exactly 0 is what update takes as the
// pulse.
float EffectEntityManager::sPulseClock = 0.0f;

namespace {

// Scene units per second over the ground: 600 units take 2 s at 300 and 0.6 s at 1000.
const float kFlySpeed = 300.0f;
const float kFastFlySpeed = 1000.0f;

// The types that move towards the target entity. They go into mFlying, and onDoTarget leaves their
// target effect to the arrival in update.
bool travels(const std::string& flightType)
{
    return flightType == "Fly" || flightType == "HSFly";
}

// Expects the three keys to have been accepted as numbers already, as onAddSkill does before it
// calls this.
Ogre::Vector3 vectorOf(const DynamicProperty& args, const char* x, const char* y, const char* z)
{
    return Ogre::Vector3(static_cast<float>(MessageFields::number(args, x)),
                         static_cast<float>(MessageFields::number(args, y)),
                         static_cast<float>(MessageFields::number(args, z)));
}

// An id the server sent as a real: truncated, and 0 (no entity) when it is no number that
// fits.
std::int64_t idOf(double value)
{
    return wholeNumberInRange(value).value_or(0);
}

} // namespace

EffectEntityManager::EffectEntityManager()
{
    // "Logic_DO_OriginEffect" and "Logic_DO_BuffEffect" are also fired by this class, so the add
    // handlers reach their second half through the event manager and not by a direct call.
    subscribeEvent("Logic_Add_A_New_Skill", &EffectEntityManager::onAddSkill);
    subscribeEvent("Logic_Add_A_New_Buff", &EffectEntityManager::onAddBuff);
    subscribeEvent("Logic_DO_OriginEffect", &EffectEntityManager::onDoOrigin);
    subscribeEvent("Logic_STOP_OriginEffect", &EffectEntityManager::onStopOrigin);
    subscribeEvent("Logic_DO_FlightEffect", &EffectEntityManager::onDoFlight);
    subscribeEvent("Logic_DO_TargetEffect", &EffectEntityManager::onDoTarget);
    subscribeEvent("Logic_DO_BuffEffect", &EffectEntityManager::onDoBuff);
    subscribeEvent("Logic_STOP_TargetEffect", &EffectEntityManager::onStopTarget);
    subscribeEvent("Logic_STOP_RepeatEffect", &EffectEntityManager::onStopRepeat);
    subscribeEvent("Logic_PU_Stoped", &EffectEntityManager::onParticlesStopped);
    subscribeEvent("_p_290", &EffectEntityManager::onServerEffect);
    // These two events are accepted without any effect.
    subscribeEvent("Test_Update_Effect_Avatar", &EffectEntityManager::onNothing);
    subscribeEvent("Test_Update_Effect_Position", &EffectEntityManager::onNothing);
    TimerManager& timers = TimerManager::getSingleton();
    // 0.016 s asks for about 60 updates a second. The timer calls back into this object, so it
    // must not outlive it.
    timers.addTimer(TimerName, 0.016f, this, &EffectEntityManager::update);
    timers.startTimer(TimerName);
}

EffectEntityManager::~EffectEntityManager()
{
    // The timer has to go before the members it works on. The pointer form is used because the
    // timer manager may already be gone, in which case there is nothing to remove.
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->stopTimer(TimerName);
        timers->removeTimer(TimerName);
    }
    mRecords.clear();
    mFlying.clear();
    mPlaced.clear();
    mRepeatingOrigins.clear();
}

void EffectEntityManager::resetPulse()
{
    // update adds its dt before it tests the clock, so with a dt above 0 the reset does not itself
    // cause a pulse; the next one comes after more than a second.
    sPulseClock = 0.0f;
}

GameEntity* EffectEntityManager::entity(std::int64_t id) const
{
    // Calling an empty std::function would throw, so until setEntityLookup is called each id
    // counts as having no entity.
    return mLookup ? mLookup(id) : nullptr;
}

// A click rectangle with its top at 180 gives 90. An entity without a game object gives 0, so
// flights then start or end at its position itself.
float EffectEntityManager::halfHeight(const GameEntity& entity)
{
    const GameObjectPtr object = entity.getGameObject();
    return object ? object->getClickRect().top * 0.5f : 0.0f;
}

EffectEntityPool& EffectEntityManager::getPool(const std::string& effectName)
{
    // The lookup inserts a null pointer for a new name, which is filled right below. The returned
    // reference stays valid while other pools are added, because the map holds pointers and not
    // the pools themselves.
    std::unique_ptr<EffectEntityPool>& pool = mPools[effectName];
    if (!pool) {
        pool = std::make_unique<EffectEntityPool>();
        pool->Init(effectName);
    }
    return *pool;
}

// The result points into mRecords. It stays good while other names come and go, but must not be
// used after this name is erased; store overwrites the record in place.
SkillEffectRecord* EffectEntityManager::recordOf(const std::string& event, const DynamicProperty& args)
{
    if (!MessageFields::accept(event, args, {{"Name", MessageFields::String}})) {
        return nullptr;
    }
    auto found = mRecords.find(args.get("Name").getString());
    return found == mRecords.end() ? nullptr : &found->second;
}

void EffectEntityManager::send(std::int64_t id, const std::string& effect, int status,
                               const std::string& skill)
{
    // Class and file both carry the template name here; only onServerEffect sends a class of its
    // own.
    DynamicProperty args;
    args.set("ID", PropertyValue(static_cast<Integer>(id)));
    args.set("EffectClass", PropertyValue(effect));
    args.set("EffectFile", PropertyValue(effect));
    if (status >= 0) {
        args.set("EffectStatus", PropertyValue(status));
    }
    args.set("SourceName", PropertyValue(skill));
    getEventManager()->fireEvent("Logic_UpdateEffect", args);
}

std::string EffectEntityManager::playSound(const std::string& sound, bool loop)
{
    Kest::AudioManager* audio = Kest::AudioManager::getSingletonPtr();
    // No sound name and no audio manager are both ordinary cases: the effect is simply shown
    // without sound.
    if (sound.empty() || !audio) {
        return std::string();
    }
    try {
        const std::string name =
            audio->playNamedSound(sound, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, loop);
        // Only a looping sound needs its name later, to be stopped; a single one ends by itself,
        // so the caller gets nothing to keep.
        return loop ? name : std::string();
    } catch (const Ogre::Exception& error) {
        // A sound the data names but the client lacks leaves the effect without it.
        Ogre::LogManager::getSingleton().logError("[EffectEntity]\t" + error.getDescription());
        return std::string();
    }
}

// Takes the record's own field by reference and empties it, so a second stop does nothing. The
// name is cleared even when the audio manager is gone.
void EffectEntityManager::stopSound(std::string& loopName)
{
    if (loopName.empty()) {
        return;
    }
    if (Kest::AudioManager* audio = Kest::AudioManager::getSingletonPtr()) {
        audio->stopSound(loopName);
    }
    loopName.clear();
}

void EffectEntityManager::releaseFlight(SkillEffectRecord& record)
{
    // The pool is found through the slot's effect name, so that name must not change while the
    // object is held. A repeated call finds no object and does nothing.
    if (record.flightSlot.object) {
        getPool(record.flightSlot.effect).ReleaseEffectEntity(record.flightSlot.object);
        record.flightSlot.object.reset();
    }
}

void EffectEntityManager::store(SkillEffectRecord record)
{
    auto old = mRecords.find(record.name);
    if (old == mRecords.end()) {
        mRecords.emplace(record.name, std::move(record));
        return;
    }
    // The replaced skill's flight would otherwise stay handed out (a repeating one playing
    // on), and its looping sounds play on with nobody left to stop them.
    releaseFlight(old->second);
    // The new record has no flight object yet, so its name must not stay in the sets that update
    // walks.
    mFlying.erase(record.name);
    mPlaced.erase(record.name);
    stopSound(old->second.originLoopSound);
    stopSound(old->second.targetLoopSound);
    old->second = std::move(record);
}

int EffectEntityManager::onAddSkill(const std::string& event, const DynamicProperty& args)
{
    using namespace MessageFields;
    // Nothing is stored unless the whole list is accepted; the typed reads below rely on it.
    if (!accept(event, args,
                {{"Name", String},
                 {"OriginX", Number},
                 {"OriginY", Number},
                 {"OriginZ", Number},
                 {"ToX", Number},
                 {"ToY", Number},
                 {"ToZ", Number},
                 {"From", Int},
                 {"To", Int},
                 {"OriginEffect", String},
                 {"FlightEffect", String},
                 {"TargetEffect", String},
                 {"OriginEffectType", String},
                 {"FlightEffectType", String},
                 {"TargetEffectType", String},
                 {"OriginSound", String},
                 {"FlightSound", String},
                 {"TargetSound", String}})) {
        return 0;
    }
    // Any script may fire the event: its places become the effects' nodes and flight paths.
    for (const char* key : {"OriginX", "OriginY", "OriginZ", "ToX", "ToY", "ToZ"}) {
        if (!Kest::SceneNumbers::coordinate(number(args, key))) {
            logDropped(event, args, std::string("\"") + key + "\" is outside the scene");
            return 0;
        }
    }
    SkillEffectRecord record;
    record.name = args.get("Name").getString();
    record.origin = vectorOf(args, "OriginX", "OriginY", "OriginZ");
    record.aim = vectorOf(args, "ToX", "ToY", "ToZ");
    record.from = args.get("From").getInteger();
    record.to = args.get("To").getInteger();
    // onDoFlight launches from this field and raises it by half the source's height for a
    // travelling flight.
    record.flightStart = record.origin;
    record.originSlot.effect = args.get("OriginEffect").getString();
    record.flightSlot.effect = args.get("FlightEffect").getString();
    record.targetSlot.effect = args.get("TargetEffect").getString();
    record.originType = args.get("OriginEffectType").getString();
    record.flightType = args.get("FlightEffectType").getString();
    record.targetType = args.get("TargetEffectType").getString();
    record.originSound = args.get("OriginSound").getString();
    record.flightSound = args.get("FlightSound").getString();
    record.targetSound = args.get("TargetSound").getString();
    // A flight of a template the client lacks is shown as no flight at all: the target
    // effect then comes when asked for instead of on an arrival that never happens.
    if (!record.flightSlot.effect.empty() &&
        !WorldScene::knownParticleTemplate(record.flightSlot.effect, "EffectEntityManager")) {
        record.flightSlot.effect.clear();
    }

    // The record must be stored before the event is fired, because onDoOrigin finds it by the
    // "Name" in the same bag. The local record is moved from here and must not be read again.
    store(std::move(record));
    getEventManager()->fireEvent("Logic_DO_OriginEffect", args);
    return 0;
}

int EffectEntityManager::onAddBuff(const std::string& event, const DynamicProperty& args)
{
    using namespace MessageFields;
    if (!accept(event, args, {{"Name", String}, {"To", Int}, {"TargetEffect", String}})) {
        return 0;
    }
    // Origin, flight and target type stay empty for a buff, so onStopTarget later ends its effect
    // with status 6 and erases the record at once.
    SkillEffectRecord record;
    record.name = args.get("Name").getString();
    record.to = args.get("To").getInteger();
    record.targetSlot.effect = args.get("TargetEffect").getString();
    store(std::move(record));
    getEventManager()->fireEvent("Logic_DO_BuffEffect", args);
    return 0;
}

int EffectEntityManager::onDoOrigin(const std::string& event, const DynamicProperty& args)
{
    SkillEffectRecord* record = recordOf(event, args);
    if (!record) {
        return 0;
    }
    // Without an effect the sound is still heard, but only once, even when the type is a repeating
    // one.
    if (record->originSlot.effect.empty()) {
        playSound(record->originSound, false);
        return 0;
    }
    const std::string& type = record->originType;
    // The type picks the status: 1 for "Once", 2 for both repeating types, and none for other
    // types, which also play no sound.
    if (type == "Once") {
        send(record->from, record->originSlot.effect, 1, record->name);
        playSound(record->originSound, false);
    } else if (type == "RepeatOnce" || type == "Repeat") {
        send(record->from, record->originSlot.effect, 2, record->name);
        if (type == "RepeatOnce") {
            // Only "RepeatOnce" joins this set; update then sends status 3 for it at each pulse
            // until stopOrigin takes it out.
            mRepeatingOrigins.insert(record->name);
        }
        // When the origin is asked for again, the running loop must end first: its name is about
        // to be overwritten, and without the name it could no longer be stopped.
        stopSound(record->originLoopSound);
        record->originLoopSound = playSound(record->originSound, true);
    } else {
        send(record->from, record->originSlot.effect, -1, record->name);
    }
    return 0;
}

void EffectEntityManager::stopOrigin(SkillEffectRecord& record)
{
    if (record.originSlot.effect.empty()) {
        return;
    }
    // Mirrors onDoOrigin: "Once" and "RepeatOnce" end with 5 and "Repeat" with 6, while other
    // types are sent without a status. The looping sound is not touched here, so callers stop it
    // themselves.
    const std::string& type = record.originType;
    int status = -1;
    if (type == "Once") {
        status = 5;
    } else if (type == "RepeatOnce") {
        status = 5;
        // Out of the set, or update would go on sending status 3 for an origin that has ended.
        mRepeatingOrigins.erase(record.name);
    } else if (type == "Repeat") {
        status = 6;
    }
    send(record.from, record.originSlot.effect, status, record.name);
}

int EffectEntityManager::onStopOrigin(const std::string& event, const DynamicProperty& args)
{
    SkillEffectRecord* record = recordOf(event, args);
    if (!record) {
        return 0;
    }
    // The record stays stored, so the flight and target effects of the skill can still follow.
    stopOrigin(*record);
    stopSound(record->originLoopSound);
    return 0;
}

int EffectEntityManager::onDoFlight(const std::string& event, const DynamicProperty& args)
{
    SkillEffectRecord* record = recordOf(event, args);
    if (!record) {
        return 0;
    }
    EffectSlot& flight = record->flightSlot;
    if (!flight.effect.empty()) {
        // Asked again: the flight starts over with a fresh object.
        releaseFlight(*record);
        // The name leaves both sets first; the branch for the type below decides which of them it
        // joins.
        mFlying.erase(record->name);
        mPlaced.erase(record->name);
        EffectEntityPool& pool = getPool(flight.effect);
        GameObjectPtr object = pool.GetEffectEntity();
        flight.object = object;
        const std::string& type = record->flightType;
        // Stands at the aim point and is not turned. Mode "repeat" makes update play it again at
        // each pulse until a stop changes the mode.
        if (type == "Repeat") {
            object->setPosition(record->aim, false);
            object->playAnimation("repeat", "none", 1.0f);
            object->setVisible(true);
            flight.mode = "repeat";
            mPlaced.insert(record->name);
        } else if (travels(type)) {
            GameEntity* source = entity(record->from);
            GameEntity* target = entity(record->to);
            // The source gives the height of the start and the target the length of the way, so
            // without either there is no flight and the object goes straight back to its pool. The
            // flight sound below still plays.
            if (!source || !target) {
                releaseFlight(*record);
            } else {
                const Ogre::Vector3 start = record->flightStart + Ogre::Vector3(0, halfHeight(*source), 0);
                object->setPosition(start, false);
                // The first heading is the aim sent with the skill; from the next moving tick on,
                // update turns the object along its way to the target's current position.
                object->setDirection(record->aim - start);
                object->playAnimation("repeat", "none", 1.0f);
                object->setVisible(true);
                flight.mode = "repeat";
                const Ogre::Vector3 to = target->getPosition();
                // Height is left out of the travel time. From x 0, z 0 to x 300, z 400 the ground
                // distance is 500, which takes about 1.67 s for "Fly" and 0.5 s for "HSFly".
                const float ground = Ogre::Vector2(to.x - start.x, to.z - start.z).length();
                flight.remaining = ground / (type == "Fly" ? kFlySpeed : kFastFlySpeed);
                mFlying.insert(record->name);
            }
        } else if (type == "Once" || type == "OnceNoDirection") {
            object->setPosition(record->aim, false);
            if (type == "Once") {
                Ogre::Vector3 along = record->aim - record->flightStart;
                // Keeps the effect level: a start of (0, 0, 0) and an aim of (30, 50, 40) give the
                // direction (30, 0, 40). "OnceNoDirection" skips this and is not turned.
                along.y = 0;
                object->setDirection(along);
            }
            object->playAnimation("once", "none", 1.0f);
            object->setVisible(true);
            flight.mode = "once";
            mPlaced.insert(record->name);
        }
    }
    // Outside the block above, so a skill without a flight effect still has its flight sound.
    playSound(record->flightSound, false);
    // "Advance" shows the target effect at launch instead of waiting for "Logic_DO_TargetEffect";
    // onDoTarget skips this type so that it is not started again there.
    if (record->targetType == "Advance" && !record->targetSlot.effect.empty()) {
        send(record->to, record->targetSlot.effect, 1, record->name);
        playSound(record->targetSound, false);
    }
    return 0;
}

int EffectEntityManager::onDoTarget(const std::string& event, const DynamicProperty& args)
{
    SkillEffectRecord* record = recordOf(event, args);
    if (!record) {
        return 0;
    }
    if (record->targetSlot.effect.empty()) {
        playSound(record->targetSound, false);
        return 0;
    }
    // A travelling flight brings the target effect itself when it lands in update, and "Advance"
    // already sent it at launch. Flights that stay in place hold nothing back.
    if ((!record->flightSlot.effect.empty() && travels(record->flightType)) ||
        record->targetType == "Advance") {
        return 0;
    }
    const std::string& type = record->targetType;
    // A skill without a target type is treated as "Once" here.
    if (type == "Once" || type.empty()) {
        send(record->to, record->targetSlot.effect, 1, record->name);
        playSound(record->targetSound, false);
    } else if (type == "Repeat") {
        send(record->to, record->targetSlot.effect, 2, record->name);
        // As with the origin, the old loop is stopped before its name is replaced.
        stopSound(record->targetLoopSound);
        record->targetLoopSound = playSound(record->targetSound, true);
    } else {
        send(record->to, record->targetSlot.effect, -1, record->name);
    }
    return 0;
}

int EffectEntityManager::onDoBuff(const std::string& event, const DynamicProperty& args)
{
    SkillEffectRecord* record = recordOf(event, args);
    if (record && !record->targetSlot.effect.empty()) {
        // Buff records have no type to choose by, so they start with 2, as a "Repeat" target does,
        // and without a sound.
        send(record->to, record->targetSlot.effect, 2, record->name);
    }
    return 0;
}

int EffectEntityManager::onStopTarget(const std::string& event, const DynamicProperty& args)
{
    SkillEffectRecord* record = recordOf(event, args);
    if (!record) {
        return 0;
    }
    if (!record->targetSlot.effect.empty()) {
        // Pairs with how the effect was started: "Once" and "Advance" end with 5. The rest end
        // with 6, an empty type included.
        const bool once = record->targetType == "Once" || record->targetType == "Advance";
        send(record->to, record->targetSlot.effect, once ? 5 : 6, record->name);
    }
    stopOrigin(*record);
    stopSound(record->originLoopSound);
    stopSound(record->targetLoopSound);
    // Tells whether a flight must still play out. If so the record has to stay, because update
    // needs its slot and target; otherwise it can go now.
    bool running = false;
    if (!record->flightSlot.effect.empty()) {
        // A flight under way is not cut short: it still reaches its target and shows the effect
        // there.
        if (mFlying.count(record->name)) {
            running = true;
        } else if (mPlaced.count(record->name)) {
            if (record->flightType == "Repeat") {
                // Plays one last time. With the mode changed, update no longer restarts it at the
                // pulse and returns it once it is finished.
                record->flightSlot.mode = "once";
                if (record->flightSlot.object) {
                    record->flightSlot.object->playAnimation("once", "none", 1.0f);
                }
                running = true;
            } else if (record->flightType == "Once") {
                running = true;
            } else {
                // Only "OnceNoDirection" gets here, the one other type that is ever placed; it is
                // taken away at once.
                releaseFlight(*record);
                mPlaced.erase(record->name);
            }
        }
    }
    if (running) {
        // The mark update looks for when the flight ends, to erase the record then.
        record->state = "stop";
    } else {
        // The record pointer is dead after this.
        mRecords.erase(record->name);
    }
    return 0;
}

int EffectEntityManager::onStopRepeat(const std::string& event, const DynamicProperty& args)
{
    SkillEffectRecord* record = recordOf(event, args);
    if (record && !record->flightSlot.effect.empty() && record->flightType == "Repeat" &&
        record->flightSlot.object) {
        // Ends only the repeating flight; the record and its other effects stay. The name remains
        // in mPlaced, so update hands the object back when its last run is finished.
        record->flightSlot.mode = "once";
        record->flightSlot.object->playAnimation("once", "none", 1.0f);
    }
    return 0;
}

int EffectEntityManager::onParticlesStopped(const std::string& event, const DynamicProperty& args)
{
    SkillEffectRecord* record = recordOf(event, args);
    // A travelling flight is left alone, since its end is decided by arrival in update and the
    // target effect depends on that.
    if (record && !mFlying.count(record->name) && mPlaced.count(record->name)) {
        // Its object goes back too, or it would stay handed out for good.
        releaseFlight(*record);
        mPlaced.erase(record->name);
    }
    return 0;
}

int EffectEntityManager::onServerEffect(const std::string& event, const DynamicProperty& args)
{
    using namespace MessageFields;
    if (!accept(event, args, {{"1", Number}, {"2", String}, {"3", String}, {"4", String}})) {
        return 0;
    }
    const std::string effect = args.get("3").getString();
    // The server names the template; one the client lacks is skipped (logged once).
    if (!WorldScene::knownParticleTemplate(effect, "EffectEntityManager")) {
        return 0;
    }
    // Goes past the records altogether: nothing is stored, so the stop events of this class cannot
    // end such an effect by name.
    DynamicProperty update;
    update.set("ID", PropertyValue(static_cast<Integer>(idOf(number(args, "1")))));
    // The class is passed on as received, unlike in send, where it equals the template name.
    update.set("EffectClass", args.get("2"));
    update.set("EffectFile", PropertyValue(effect));
    update.set("EffectStatus", PropertyValue(1));
    update.set("SourceName", args.get("4"));
    getEventManager()->fireEvent("Logic_UpdateEffect", update);
    return 0;
}

int EffectEntityManager::onNothing(const std::string&, const DynamicProperty&)
{
    return 0;
}

void EffectEntityManager::update(float dt)
{
    sPulseClock += dt;
    // The excess is dropped, not carried over. At a steady 0.016 s the clock reads 0.992 after 62
    // ticks and would be 1.008 at the 63rd, which becomes 0 and is the pulse.
    if (sPulseClock > 1.0f) {
        sPulseClock = 0.0f;
    }
    const bool pulse = sPulseClock == 0.0f;

    // Names and records leave only after each walk, so no walk loses its place.
    std::vector<std::string> landed;
    // Filled by both walks and used after them, because the walks hold references into the
    // records.
    std::vector<std::string> ended;
    for (const std::string& name : mFlying) {
        auto found = mRecords.find(name);
        // A name whose record is gone has nothing left to move and just leaves the set.
        if (found == mRecords.end()) {
            landed.push_back(name);
            continue;
        }
        SkillEffectRecord& record = found->second;
        EffectSlot& flight = record.flightSlot;
        if (!flight.object) {
            Ogre::LogManager::getSingleton().logMessage(
                "[EffectEntity]\t" + name + " 's flightEffect is null", Ogre::LML_CRITICAL);
            landed.push_back(name);
            continue;
        }
        GameEntity* target = entity(record.to);
        // With its target gone the flight ends in mid-air, without target effect or sound.
        if (!target) {
            releaseFlight(record);
            landed.push_back(name);
            continue;
        }
        // Read anew each tick, so the flight follows a moving target and meets it at half its
        // height.
        const Ogre::Vector3 goal = target->getPosition() + Ogre::Vector3(0, halfHeight(*target), 0);
        const Ogre::Vector3 at = flight.object->getPosition();
        const Ogre::Vector3 way = goal - at;
        const float distance = way.length();
        // The last tick of its time lands it; no time left (or none at all) divides nothing.
        const bool lastTick = flight.remaining <= dt;
        Ogre::Vector3 step = Ogre::Vector3::ZERO;
        if (!lastTick && distance > 0.0f) {
            // Comes down to way / remaining * dt, the pace that arrives just as the time runs out.
            // With 100 units and 0.5 s left, a tick of 0.016 s moves 3.2 units; a target moving
            // away makes the flight faster, not longer.
            step = way / distance * (distance / flight.remaining) * dt;
        }
        flight.remaining -= dt;
        // At distance 0 the step is also 0, so the test fails and the flight lands early instead
        // of being turned along a zero vector.
        if (!lastTick && distance > step.length()) {
            flight.object->setPosition(at + step, false);
            flight.object->setDirection(step);
            continue;
        }
        if (!record.targetSlot.effect.empty() && !flight.effect.empty() && travels(record.flightType)) {
            // Start and end go out back to back, the same 1 and 5 that a "Once" target gets from
            // onDoTarget and onStopTarget.
            send(record.to, record.targetSlot.effect, 1, record.name);
            send(record.to, record.targetSlot.effect, 5, record.name);
        }
        playSound(record.targetSound, false);
        releaseFlight(record);
        landed.push_back(name);
        // Only a record already stopped goes with its flight; any other stays until
        // "Logic_STOP_TargetEffect" comes for it.
        if (record.state == "stop") {
            ended.push_back(name);
        }
    }
    for (const std::string& name : landed) {
        mFlying.erase(name);
    }

    std::vector<std::string> finished;
    for (const std::string& name : mPlaced) {
        auto found = mRecords.find(name);
        if (found == mRecords.end()) {
            finished.push_back(name);
            continue;
        }
        SkillEffectRecord& record = found->second;
        EffectSlot& flight = record.flightSlot;
        if (!flight.object) {
            finished.push_back(name);
            continue;
        }
        // The slot's mode stays "repeat" although the object is told to play once, so the next
        // pulse starts it again.
        if (flight.mode == "repeat" && pulse) {
            flight.object->playAnimation("once", "none", 1.0f);
        }
        // The object goes back as soon as it is finished, but an unstopped record stays, and
        // onDoFlight can then give it a fresh object.
        if (flight.object->isFinished()) {
            releaseFlight(record);
            finished.push_back(name);
            if (record.state == "stop") {
                ended.push_back(name);
            }
        }
    }
    for (const std::string& name : finished) {
        mPlaced.erase(name);
    }
    for (const std::string& name : ended) {
        mRecords.erase(name);
    }

    // Keeps the "RepeatOnce" origins going, once per pulse. Names without a record are passed
    // over, and the set itself is not changed here.
    if (pulse) {
        for (const std::string& name : mRepeatingOrigins) {
            auto found = mRecords.find(name);
            if (found != mRecords.end()) {
                send(found->second.from, found->second.originSlot.effect, 3, name);
            }
        }
    }
}
