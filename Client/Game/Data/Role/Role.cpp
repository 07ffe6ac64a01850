/*
 * Keeps the player's own role up to date from four server messages and republishes each as the
 * same UI event. A handler first has the fields checked and gives up on a message that does not
 * fit; otherwise it builds a bag and fires kUserInfoEvent with it. Role info and gold are also
 * stored in the public fields, while points and privilege only pass through. Since the four share
 * one event, a listener must expect bags that hold only some of the keys.
 */
#include "Role.h"

#include "MessageFields.h"
#include "WordFilter.h"

#include <type_traits>

namespace {

using MessageFields::Float;
using MessageFields::String;

} // namespace

const char* const Role::kUserInfoEvent = "UI_SetUserInfo";
const char* const Role::kRoleIdSetEvent = "UI_UpdateMyRoleIDInBattle";

Role::Role()
{
    // The event names are "_p_" plus the message number, so they must stay in step with kRoleInfo,
    // kGold, kPoints and kPrivilege in PlayerMessages.h.
    subscribeEvent("_p_61", &Role::onRoleInfo);
    subscribeEvent("_p_62", &Role::onGold);
    subscribeEvent("_p_65", &Role::onPoints);
    subscribeEvent("_p_66", &Role::onPrivilege);
}

Role::~Role() = default;

int Role::onRoleInfo(const std::string& name, const DynamicProperty& args)
{
    // Any of the fields may come; each that does must have its field's type.
    if (!MessageFields::accept(
            name, args,
            {{"RoleID", Float, true},        {"SelfCharID", Float, true},    {"UnionAbbr", String, true},
             {"UnionName", String, true},    {"ArmyAbbr", String, true},     {"ArmyName", String, true},
             {"ArmyRank", String, true},     {"ArmyRankLevel", Float, true}, {"Race", Float, true},
             {"CharName", String, true},     {"Exp", Float, true},           {"PrevExp", Float, true},
             {"NextExp", Float, true},       {"Level", Float, true},         {"SelfCharLevel", Float, true},
             {"Tired", Float, true},         {"MaxTired", Float, true},      {"BattleDate", Float, true},
             {"TiredIncrease", Float, true}, {"Vigorous", Float, true}})) {
        return 0;
    }
    if (args.isExist("RoleID")) {
        RoleID = args.get("RoleID").getDouble();
        // The battle reads the new id while the other fields still hold the old values.
        getEventManager()->fireEvent(kRoleIdSetEvent, DynamicProperty());
    }
    // Copies a field only if the message holds it; otherwise the old value stays. The field's own
    // type picks the getter at compile time, since assigning a string to a double would not
    // compile. Each type used here must agree with the one checked for that key above.
    const auto take = [&args](const char* key, auto& field) {
        if (args.isExist(key)) {
            const PropertyValue& value = args.get(key);
            if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::string>) {
                field = value.getString();
            } else {
                field = value.getDouble();
            }
        }
    };
    take("SelfCharID", SelfCharID);
    take("UnionAbbr", UnionAbbr);
    take("UnionName", UnionName);
    take("ArmyAbbr", ArmyAbbr);
    take("ArmyName", ArmyName);
    take("ArmyRank", ArmyRank);
    take("ArmyRankLevel", ArmyRankLevel);
    take("Race", Race);
    take("CharName", CharName);
    take("Exp", Exp);
    take("NextExp", NextExp);
    take("PrevExp", PrevExp);
    take("Level", Level);
    take("SelfCharLevel", SelfCharLevel);
    take("Tired", Tired);
    take("MaxTired", MaxTired);
    take("BattleDate", BattleDate);
    take("TiredIncrease", TiredIncrease);
    take("Vigorous", Vigorous);
    // The names as the game shows them: no label measures more.
    CharName = capCharacters(CharName, kMaxRoleNameChars);
    UnionName = capCharacters(UnionName, kMaxGroupNameChars);
    ArmyName = capCharacters(ArmyName, kMaxGroupNameChars);

    // The whole message goes on, with every kept value over it, so that a partial message
    // still shows the complete role.
    DynamicProperty info(args);
    // Three names go out under other keys than they came in: CharName as Name, UnionName as Union,
    // ArmyName as Army, each in its capped form. A message holding only Exp 500 still goes out
    // with the stored Level, Tired and so on. RoleID, SelfCharID, Race, SelfCharLevel and the two
    // abbreviations are in the bag only if the message brought them.
    info.set("Name", PropertyValue(CharName));
    info.set("Union", PropertyValue(UnionName));
    info.set("Army", PropertyValue(ArmyName));
    info.set("ArmyRank", PropertyValue(ArmyRank));
    info.set("ArmyRankLevel", PropertyValue(ArmyRankLevel));
    info.set("Exp", PropertyValue(Exp));
    info.set("NextExp", PropertyValue(NextExp));
    info.set("PrevExp", PropertyValue(PrevExp));
    info.set("Level", PropertyValue(Level));
    info.set("Tired", PropertyValue(Tired));
    info.set("MaxTired", PropertyValue(MaxTired));
    info.set("BattleDate", PropertyValue(BattleDate));
    info.set("TiredIncrease", PropertyValue(TiredIncrease));
    info.set("Vigorous", PropertyValue(Vigorous));
    getEventManager()->fireEvent(kUserInfoEvent, info);
    return 0;
}

int Role::onGold(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Float}, {"2", Float}})) {
        return 0;
    }
    // Both amounts are required, unlike the fields of onRoleInfo, so neither read needs a test.
    const double unbound = args.get("1").getDouble();
    const double bound = args.get("2").getDouble();
    DynamicProperty info;
    info.set("UnboundGold", PropertyValue(unbound));
    info.set("BoundGold", PropertyValue(bound));
    // The listeners that read the fields instead of the bag still see the old amounts.
    getEventManager()->fireEvent(kUserInfoEvent, info);
    // Stored last so that a listener can compare: with 100 in the field and 150 in the bag, it can
    // tell that 50 came in.
    UnboundGold = unbound;
    BoundGold = bound;
    return 0;
}

// Hands both values on under readable keys. Nothing is stored, so a view that starts listening
// later cannot look them up in the role.
int Role::onPoints(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Float}, {"2", Float}})) {
        return 0;
    }
    DynamicProperty info;
    info.set("Point", args.get("1"));
    info.set("Gift", args.get("2"));
    getEventManager()->fireEvent(kUserInfoEvent, info);
    return 0;
}

int Role::onPrivilege(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}})) {
        return 0;
    }
    DynamicProperty info;
    info.set("Privilege", args.get("1"));
    getEventManager()->fireEvent(kUserInfoEvent, info);
    return 0;
}
