#include "EntityStates.h"

#include "EventManager.h"
#include "FrameDemand.h"
#include "GameEntity.h"

namespace {

// World units a second over the ground below which no one sees a figure move at the rest
// pace (a pixel of the city view is about a unit, so such a walk moves a third of a pixel
// from one rest frame to the next). Twice the demo world's keeper's pace: a walk at the very
// bound asked for frames whenever rounding or its height following the ground tipped it over.
constexpr double kVisibleSpeed = 2.0;

// The way made over the ground; the height follows the ground and is no walk of its own.
double groundStep(const Ogre::Vector3& from, const Ogre::Vector3& to)
{
    return Ogre::Vector2(to.x - from.x, to.z - from.z).length();
}

bool hasAnimation(const GameObjectPtr& object, const char* name)
{
    return object && object->hasAnimation(name);
}

} // namespace

// One shared instance per state, made on first use and kept for the program's life.
#define ENTITY_STATE_INSTANCE(Class)                                                                         \
    Class* Class::instance()                                                                                 \
    {                                                                                                        \
        static Class state;                                                                                  \
        return &state;                                                                                       \
    }

ENTITY_STATE_INSTANCE(StandActionState)
ENTITY_STATE_INSTANCE(RunActionState)
ENTITY_STATE_INSTANCE(DeadActionState)
ENTITY_STATE_INSTANCE(PrepareSkillActionState)
ENTITY_STATE_INSTANCE(CastSkillActionState)
ENTITY_STATE_INSTANCE(StandMovementState)
ENTITY_STATE_INSTANCE(RunMovementState)
ENTITY_STATE_INSTANCE(DeadMovementState)
ENTITY_STATE_INSTANCE(PrepareSkillMovementState)
ENTITY_STATE_INSTANCE(CastSkillMovementState)
ENTITY_STATE_INSTANCE(StandPostureState)
ENTITY_STATE_INSTANCE(RunPostureState)
ENTITY_STATE_INSTANCE(DeadPostureState)
ENTITY_STATE_INSTANCE(PrepareSkillPostureState)
ENTITY_STATE_INSTANCE(CastSkillPostureState)

#undef ENTITY_STATE_INSTANCE

#define ENTITY_ACTION_STATES(Name)                                                                           \
    Cortex::State<GameEntity>* Name##ActionState::movementState() const                                      \
    {                                                                                                        \
        return Name##MovementState::instance();                                                              \
    }                                                                                                        \
    Cortex::State<GameEntity>* Name##ActionState::postureState() const                                       \
    {                                                                                                        \
        return Name##PostureState::instance();                                                               \
    }

ENTITY_ACTION_STATES(Stand)
ENTITY_ACTION_STATES(Run)
ENTITY_ACTION_STATES(Dead)
ENTITY_ACTION_STATES(PrepareSkill)
ENTITY_ACTION_STATES(CastSkill)

#undef ENTITY_ACTION_STATES

// Movement first, in both: the posture states read what the movement did.
void ActionState::enter(GameEntity* entity)
{
    entity->getMovementMachine().changeState(movementState());
    entity->getPostureMachine().changeState(postureState());
}

void ActionState::execute(GameEntity* entity)
{
    entity->getMovementMachine().update();
    entity->getPostureMachine().update();
}

void RunMovementState::enter(GameEntity* entity)
{
    entity->startTick();
    entity->getActivePath() = entity->getRequestedPath();
}

void RunMovementState::execute(GameEntity* entity)
{
    const Ogre::Vector3 before = entity->getPosition();
    const double seconds = entity->getFrameSeconds();
    const bool arrived = entity->updateMove(seconds);
    // A walk the eye follows keeps the full pace; one too slow to see (a figure led along at
    // a snail's pace, as the demo world's keeper is) does not.
    if (groundStep(before, entity->getPosition()) >= kVisibleSpeed * seconds) {
        FrameDemand::demand();
    }
    if (arrived) {
        entity->getActionMachine().changeState(StandActionState::instance());
    }
}

void RunMovementState::exit(GameEntity* entity)
{
    entity->getActivePath().clear();
    entity->stopTick();
}

namespace {

const float DashSeconds = 0.6f;

void endDash(GameEntity* entity)
{
    entity->setDashing(false);
    entity->setCastPoint(Ogre::Vector2::ZERO);
}

} // namespace

void CastSkillMovementState::enter(GameEntity* entity)
{
    if (entity->getCastPoint() != Ogre::Vector2::ZERO) {
        entity->setDashing(true);
        entity->setDashDuration(DashSeconds);
        entity->setDashPoint(entity->getCastPoint());
    }
    if (entity->isDashing()) {
        const Ogre::Vector2& point = entity->getDashPoint();
        const Ogre::Vector3& position = entity->getPosition();
        const float distance = Ogre::Vector2(point.x - position.x, point.y - position.z).length();
        // A dash onto the spot one stands on would leave the entity with no speed for
        // every later run; it keeps the speed it has.
        if (distance > 0.0f && entity->getDashDuration() > 0.0f) {
            entity->setSpeed(distance / entity->getDashDuration());
        }
        entity->setMoveTarget(point.x, point.y);
    }
    entity->startTick();
}

void CastSkillMovementState::execute(GameEntity* entity)
{
    FrameDemand::demand();
    if (!entity->isDashing()) {
        return;
    }
    const Ogre::Vector2& point = entity->getDashPoint();
    const Ogre::Vector3& position = entity->getPosition();
    if (position.x != point.x || position.z != point.y) {
        entity->stepToTarget(static_cast<float>(entity->getFrameSeconds()));
    } else {
        endDash(entity);
    }
}

void CastSkillMovementState::exit(GameEntity* entity)
{
    if (entity->isDashing()) {
        const Ogre::Vector2 point = entity->getDashPoint();
        if (point.x > 0.0f && point.y > 0.0f) {
            entity->setPosition(Ogre::Vector3(point.x, 0.0f, point.y));
        }
        endDash(entity);
    }
    entity->stopTick();
}

void StandPostureState::enter(GameEntity* entity)
{
    entity->playAnime("Stand", "none", 1.0f);
}

void RunPostureState::enter(GameEntity* entity)
{
    // A run that restarts keeps its running animation going.
    if (entity->getPostureMachine().getPreviousState() != RunPostureState::instance()) {
        entity->playAnime("Run", "none", 1.0f);
    }
}

void DeadPostureState::enter(GameEntity* entity)
{
    entity->startTick();
    entity->playAnime("Crash", "", 1.0f);
}

void DeadPostureState::execute(GameEntity* entity)
{
    if (!(entity->getRunClock() > 2.0)) {
        return;
    }
    if (entity->getLeaveOnDeath()) {
        if (GameObjectPtr object = entity->getGameObject()) {
            object->setVisible(false);
        }
        if (OverheadMarker* marker = entity->getPlayerCharacter()) {
            marker->retireLabel();
        }
    }
    if (EventManager* events = EventManager::getSingletonPtr()) {
        DynamicProperty args;
        args.set("ID", PropertyValue(static_cast<Integer>(entity->getID())));
        args.set("EffectStatus", PropertyValue(7));
        args.set("EffectClass", PropertyValue(""));
        args.set("EffectFile", PropertyValue(""));
        args.set("SourceName", PropertyValue(""));
        events->fireEvent("Logic_UpdateEffect", args, true);
    }
    entity->stopTick();
}

void PrepareSkillPostureState::enter(GameEntity* entity)
{
    const std::string skill = entity->getSkillName();
    const GameObjectPtr object = entity->getGameObject();
    if (skill == "atk") {
        if (hasAnimation(object, "Stand2")) {
            entity->playAnime("Stand2", "none", 1.0f);
        } else if (hasAnimation(object, "Cast1") && hasAnimation(object, "Cast2")) {
            entity->playAnime("Cast1", "Cast2", 1.0f);
        } else {
            entity->playAnime("Stand", "none", 1.0f);
        }
    } else if (skill == "cst") {
        entity->playAnime("Cast1", "Cast2", 1.0f);
    } else if (skill == "sht") {
        entity->playAnime("Shoot1", "Shoot2", 1.0f);
    }
}

void CastSkillPostureState::enter(GameEntity* entity)
{
    const std::string skill = entity->getSkillName();
    const GameObjectPtr object = entity->getGameObject();
    if (skill == "atk") {
        entity->playAnime("Attack", "Stand", 1.0f);
    } else if (skill == "cst") {
        if (hasAnimation(object, "Cast3")) {
            entity->playAnime("Cast3", hasAnimation(object, "Cast4") ? "Cast4" : "Stand", 1.0f);
        }
    } else if (skill == "sht") {
        entity->playAnime("Shoot3", "Stand", 4.0f);
    }
}

void CastSkillPostureState::execute(GameEntity* entity)
{
    const GameObjectPtr object = entity->getGameObject();
    if (object && object->getCurrentAnimation() == "Stand") {
        entity->getActionMachine().changeState(StandActionState::instance());
    }
}
