// Skills, buffs and effects of the battle: the caster's action state goes to its entity, the
// particles and sounds to the effect manager and the entity manager, each by its event.
// Every handler reads all its keys before it looks for the combatant, so a message that
// lacks one fails whole and changes nothing.
#include "ReplaySerializer.h"

#include "BattleRules.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "QOREngine.h"
#include "TerraSceneManager.h"

#include <OgreLogManager.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// Beyond this ground distance from where the server has the caster, the caster is put there
// before the skill starts.
constexpr double kPlaceTolerance = 5.0;

void fire(const char* event, const DynamicProperty& args)
{
    EventManager::getSingleton().fireEvent(event, args, true);
}

DynamicProperty named(const std::string& name)
{
    DynamicProperty args;
    args.set("Name", PropertyValue(name));
    return args;
}

// The terrain's walkable height at the ground point; -1 where no terrain lies, as the
// terrain answers there itself.
float groundHeight(double x, double z)
{
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    Kest::TerraSceneManager* terrain = engine ? engine->getSceneManagerPtr() : nullptr;
    if (!terrain) {
        return -1.0f;
    }
    return terrain->getHeightAt(static_cast<float>(x), static_cast<float>(z), 1);
}

// The scene works in floats: a coordinate must stay finite as one.
bool onGround(std::initializer_list<double> values)
{
    for (const double v : values) {
        if (!(std::fabs(v) <= std::numeric_limits<float>::max())) {
            return false;
        }
    }
    return true;
}

} // namespace

int ReplaySerializerImpl_v1_0::skillPrepare(const DynamicProperty& message)
{
    if (beforeStart()) {
        return 0;
    }
    message.get("2").getDouble();
    const double casterId = message.get("3").getDouble();
    const double targetId = message.get("4").getDouble();
    const double groundX = message.get("5").getDouble();
    const double groundZ = message.get("6").getDouble();
    const std::string originEffect = message.get("7").getString();
    const std::string flightEffect = message.get("8").getString();
    const std::string targetEffect = message.get("9").getString();
    const std::string originType = message.get("10").getString();
    const std::string flightType = message.get("11").getString();
    const std::string targetType = message.get("12").getString();
    const std::string effectName = message.get("13").getString();
    const std::string skillName = message.get("14").getString();
    const double prepare = message.get("15").getDouble();
    const std::string originSound = message.get("16").getString();
    const std::string flightSound = message.get("17").getString();
    const std::string targetSound = message.get("18").getString();
    const bool placed = message.isExist("19") && message.isExist("20");
    const double placeX = placed ? message.get("19").getDouble() : 0.0;
    const double placeZ = placed ? message.get("20").getDouble() : 0.0;
    // The terrain's lookup and the scene's nodes take no NaN or infinity: such a message
    // names no place that could be shown.
    if (!onGround({groundX, groundZ, placeX, placeZ})) {
        Ogre::LogManager::getSingleton().logMessage("[battle error]\tskillPrepare\t" +
                                                    std::to_string(BattleRules::toInt32(casterId)) +
                                                    "\tposition not finite");
        return 0;
    }

    GameEntity* caster = findCombatant("skillPrepare", casterId);
    if (!caster) {
        return 0;
    }
    GameEntity* target = findCombatant("skillPrepare", targetId);
    if (!target) {
        return 0;
    }
    if (placed) {
        const Ogre::Vector3& at = caster->getPosition();
        if (std::hypot(at.x - placeX, at.z - placeZ) > kPlaceTolerance) {
            caster->setPosition(Ogre::Vector3(static_cast<float>(placeX), 0.0f, static_cast<float>(placeZ)));
        }
    }
    caster->prepareSkill(target, skillName, prepare == 0.0);

    DynamicProperty skill;
    skill.set("Name", PropertyValue(effectName));
    skill.set("OriginEffect", PropertyValue(originEffect));
    skill.set("FlightEffect", PropertyValue(flightEffect));
    skill.set("TargetEffect", PropertyValue(targetEffect));
    skill.set("OriginSound", PropertyValue(originSound));
    skill.set("FlightSound", PropertyValue(flightSound));
    skill.set("TargetSound", PropertyValue(targetSound));
    skill.set("From", PropertyValue(BattleRules::toInt64(casterId)));
    skill.set("To", PropertyValue(BattleRules::toInt64(targetId)));
    const Ogre::Vector3& origin = caster->getPosition();
    skill.set("OriginX", PropertyValue(static_cast<double>(origin.x)));
    skill.set("OriginY", PropertyValue(static_cast<double>(origin.y)));
    skill.set("OriginZ", PropertyValue(static_cast<double>(origin.z)));
    skill.set("OriginEffectType", PropertyValue(originType));
    skill.set("FlightEffectType", PropertyValue(flightType));
    skill.set("TargetEffectType", PropertyValue(targetType));
    // A skill that flies at the ground lands on the terrain at the point, wherever the
    // target stands.
    if (flightType == "Repeat" || flightType == "Once") {
        skill.set("ToX", PropertyValue(groundX));
        skill.set("ToY", PropertyValue(static_cast<double>(groundHeight(groundX, groundZ))));
        skill.set("ToZ", PropertyValue(groundZ));
    } else {
        const Ogre::Vector3& to = target->getPosition();
        skill.set("ToX", PropertyValue(static_cast<double>(to.x)));
        skill.set("ToY", PropertyValue(static_cast<double>(to.y)));
        skill.set("ToZ", PropertyValue(static_cast<double>(to.z)));
    }
    fire("Logic_Add_A_New_Skill", skill);
    return 0;
}

int ReplaySerializerImpl_v1_0::skillCast(const DynamicProperty& message)
{
    const double casterId = message.get("3").getDouble();
    const std::string effectName = message.get("4").getString();
    const std::string skillName = message.get("5").getString();
    message.get("2").getDouble();
    Ogre::Vector2 direction = Ogre::Vector2::ZERO;
    if (message.isExist("6") && message.isExist("7")) {
        const double x = message.get("6").getDouble();
        const double y = message.get("7").getDouble();
        // A direction that is no point on the ground is taken as none.
        if (onGround({x, y})) {
            direction = Ogre::Vector2(static_cast<float>(x), static_cast<float>(y));
        }
    }

    GameEntity* caster = findCombatant("skillCast", casterId);
    if (!caster) {
        return 0;
    }
    caster->castSkill(skillName, direction);
    fire("Logic_STOP_OriginEffect", named(effectName));
    fire("Logic_DO_FlightEffect", named(effectName));
    return 0;
}

int ReplaySerializerImpl_v1_0::skillPerform(const DynamicProperty& message)
{
    message.get("2").getDouble();
    const double id = message.get("3").getDouble();
    const std::string effectName = message.get("4").getString();
    if (!findCombatant("skillPerform", id)) {
        return 0;
    }
    fire("Logic_DO_TargetEffect", named(effectName));
    return 0;
}

int ReplaySerializerImpl_v1_0::skillStop(const DynamicProperty& message)
{
    message.get("2").getDouble();
    const double id = message.get("3").getDouble();
    const std::string effectName = message.get("4").getString();
    GameEntity* caster = findCombatant("skillStop", id);
    if (!caster) {
        return 0;
    }
    // Only a caster still holding its cast stands again; the dead stay down, and any other
    // action has already ended the cast by itself.
    if (caster->getSkillName() == "cst" && !caster->isDead()) {
        caster->stopSkill();
    }
    fire("Logic_STOP_RepeatEffect", named(effectName));
    fire("Logic_STOP_TargetEffect", named(effectName));
    return 0;
}

int ReplaySerializerImpl_v1_0::buffPerform(const DynamicProperty& message)
{
    if (beforeStart()) {
        return 0;
    }
    message.get("2").getDouble();
    const double id = message.get("3").getDouble();
    const std::string effectName = message.get("4").getString();
    const std::string effectType = message.get("5").getString();
    const std::string targetEffect = message.get("6").getString();
    if (!findCombatant("buffPerform", id)) {
        return 0;
    }
    DynamicProperty buff = named(effectName);
    buff.set("TargetEffect", PropertyValue(targetEffect));
    buff.set("EffectType", PropertyValue(effectType));
    buff.set("To", PropertyValue(BattleRules::toInt64(id)));
    fire("Logic_Add_A_New_Buff", buff);
    return 0;
}

int ReplaySerializerImpl_v1_0::buffStop(const DynamicProperty& message)
{
    message.get("2").getDouble();
    const double id = message.get("3").getDouble();
    const std::string effectName = message.get("4").getString();
    if (!findCombatant("buffStop", id)) {
        return 0;
    }
    fire("Logic_STOP_TargetEffect", named(effectName));
    return 0;
}

int ReplaySerializerImpl_v1_0::playEffect(const DynamicProperty& message)
{
    if (beforeStart()) {
        return 0;
    }
    message.get("2").getDouble();
    const double id = message.get("3").getDouble();
    const std::string source = message.get("4").getString();
    const std::string effect = message.get("5").getString();
    if (!findCombatant("playEffect", id)) {
        return 0;
    }
    DynamicProperty update;
    update.set("ID", PropertyValue(BattleRules::toInt64(id)));
    update.set("EffectClass", PropertyValue(effect));
    update.set("EffectFile", PropertyValue(effect));
    update.set("EffectStatus", PropertyValue(static_cast<std::int64_t>(1)));
    update.set("SourceName", PropertyValue(source));
    fire("Logic_UpdateEffect", update);
    return 0;
}
