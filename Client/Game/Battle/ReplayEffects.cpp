// Skills, buffs and effects of the battle: the caster's action state goes to its entity, the
// particles and sounds to the effect manager and the entity manager, each by its event.
// Every handler checks all its keys before it looks for the combatant, so a message that
// lacks one is dropped whole, with one log line, and changes nothing.
#include "ReplaySerializer.h"

#include "BattleNumbers.h"
#include "BattleRules.h"
#include "EngineLog.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "MessageFields.h"
#include "QOREngine.h"
#include "TerraSceneManager.h"
#include "WorldScene.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace {

using MessageFields::Number;
using MessageFields::String;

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

// The scene works in floats: a ground point from the server must lie where the scene can
// hold it (0 or below means none, as the entities read it).
bool onGround(double x, double z)
{
    return WorldScene::groundOrNowhere(x, z);
}

} // namespace

int ReplaySerializerImpl_v1_0::skillPrepare(const DynamicProperty& message)
{
    if (beforeStart()) {
        return 0;
    }
    if (!MessageFields::accept("sk1", message,
                               {{"2", Number},
                                {"3", Number},
                                {"4", Number},
                                {"5", Number},
                                {"6", Number},
                                {"7", String},
                                {"8", String},
                                {"9", String},
                                {"10", String},
                                {"11", String},
                                {"12", String},
                                {"13", String},
                                {"14", String},
                                {"15", Number},
                                {"16", String},
                                {"17", String},
                                {"18", String},
                                {"19", Number, true},
                                {"20", Number, true}})) {
        return 0;
    }
    const double casterId = MessageFields::number(message, "3");
    const double targetId = MessageFields::number(message, "4");
    const double groundX = MessageFields::number(message, "5");
    const double groundZ = MessageFields::number(message, "6");
    const std::string flightType = message.get("11").getString();
    const bool placed = message.isExist("19") && message.isExist("20");
    const double placeX = placed ? MessageFields::number(message, "19") : 0.0;
    const double placeZ = placed ? MessageFields::number(message, "20") : 0.0;
    // The terrain's lookup and the scene's nodes take no NaN or infinity: such a message
    // names no place that could be shown.
    if (!onGround(groundX, groundZ) || !onGround(placeX, placeZ)) {
        Kest::engineLog("[battle error]\tskillPrepare\t" + std::to_string(BattleNumbers::idText(casterId)) +
                        "\tposition outside the scene");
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
    caster->prepareSkill(target, message.get("14").getString(), MessageFields::number(message, "15") == 0.0);

    DynamicProperty skill;
    skill.set("Name", message.get("13"));
    skill.set("OriginEffect", message.get("7"));
    skill.set("FlightEffect", message.get("8"));
    skill.set("TargetEffect", message.get("9"));
    skill.set("OriginSound", message.get("16"));
    skill.set("FlightSound", message.get("17"));
    skill.set("TargetSound", message.get("18"));
    skill.set("From", PropertyValue(BattleRules::toInt64(casterId)));
    skill.set("To", PropertyValue(BattleRules::toInt64(targetId)));
    const Ogre::Vector3& origin = caster->getPosition();
    skill.set("OriginX", PropertyValue(static_cast<double>(origin.x)));
    skill.set("OriginY", PropertyValue(static_cast<double>(origin.y)));
    skill.set("OriginZ", PropertyValue(static_cast<double>(origin.z)));
    skill.set("OriginEffectType", message.get("10"));
    skill.set("FlightEffectType", message.get("11"));
    skill.set("TargetEffectType", message.get("12"));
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
    if (!MessageFields::accept("sk2", message,
                               {{"2", Number},
                                {"3", Number},
                                {"4", String},
                                {"5", String},
                                {"6", Number, true},
                                {"7", Number, true}})) {
        return 0;
    }
    const double casterId = MessageFields::number(message, "3");
    const std::string effectName = message.get("4").getString();
    Ogre::Vector2 direction = Ogre::Vector2::ZERO;
    if (message.isExist("6") && message.isExist("7")) {
        const double x = MessageFields::number(message, "6");
        const double y = MessageFields::number(message, "7");
        // A direction that is no point on the ground is taken as none.
        if (onGround(x, y)) {
            direction = Ogre::Vector2(static_cast<float>(x), static_cast<float>(y));
        }
    }

    GameEntity* caster = findCombatant("skillCast", casterId);
    if (!caster) {
        return 0;
    }
    caster->castSkill(message.get("5").getString(), direction);
    fire("Logic_STOP_OriginEffect", named(effectName));
    fire("Logic_DO_FlightEffect", named(effectName));
    return 0;
}

int ReplaySerializerImpl_v1_0::skillPerform(const DynamicProperty& message)
{
    if (!MessageFields::accept("sk3", message, {{"2", Number}, {"3", Number}, {"4", String}})) {
        return 0;
    }
    const double id = MessageFields::number(message, "3");
    const std::string effectName = message.get("4").getString();
    if (!findCombatant("skillPerform", id)) {
        return 0;
    }
    fire("Logic_DO_TargetEffect", named(effectName));
    return 0;
}

int ReplaySerializerImpl_v1_0::skillStop(const DynamicProperty& message)
{
    if (!MessageFields::accept("sk4", message, {{"2", Number}, {"3", Number}, {"4", String}})) {
        return 0;
    }
    const double id = MessageFields::number(message, "3");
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
    if (!MessageFields::accept("bf1", message,
                               {{"2", Number}, {"3", Number}, {"4", String}, {"5", String}, {"6", String}})) {
        return 0;
    }
    const double id = MessageFields::number(message, "3");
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
    if (!MessageFields::accept("bf2", message, {{"2", Number}, {"3", Number}, {"4", String}})) {
        return 0;
    }
    const double id = MessageFields::number(message, "3");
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
    if (!MessageFields::accept("ef1", message,
                               {{"2", Number}, {"3", Number}, {"4", String}, {"5", String}})) {
        return 0;
    }
    const double id = MessageFields::number(message, "3");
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
