#pragma once

// Battle messages built as the server packs them (message 501 and its inner table, the
// start table of message 500), and events heard by subscribing: for the tests of the battle
// player and of the battles the director enters.

#include "CharacterRig.h"

#include "EventManager.h"
#include "Marshaling.h"

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace BattleTest {

typedef std::initializer_list<std::pair<const char*, PropertyValue>> Fields;

// The events of the names, in the order they came.
struct Heard : SafeSubscriber {
    explicit Heard(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            subscribeEvent(name, &Heard::onEvent);
        }
    }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        got.emplace_back(name, args);
        return 0;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& event : got) {
            out.push_back(event.first);
        }
        return out;
    }
    // The bags of one event, in order.
    std::vector<DynamicProperty> of(const std::string& name) const
    {
        std::vector<DynamicProperty> out;
        for (const auto& event : got) {
            if (event.first == name) {
                out.push_back(event.second);
            }
        }
        return out;
    }
    std::vector<std::pair<std::string, DynamicProperty>> got;
};

inline DynamicProperty bag(Fields fields)
{
    DynamicProperty out;
    for (const auto& [key, value] : fields) {
        out.set(key, value);
    }
    return out;
}

// The bag in its binary form, as a "str" value carries it.
inline std::string pack(const DynamicProperty& table)
{
    ByteArray bytes;
    table.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

// A battle message: type "1", time "2" in seconds, then the fields.
inline DynamicProperty message(const std::string& type, double seconds, Fields fields = {})
{
    DynamicProperty out = bag(fields);
    out.set("1", PropertyValue(type));
    out.set("2", PropertyValue(seconds));
    return out;
}

// The "MAP:" text of a combatant's property map.
inline std::string propertyMap(const std::string& force, double fightPower, double maxHp)
{
    std::map<PropertyValue, PropertyValue> map;
    map[PropertyValue("Force")] = PropertyValue(force);
    map[PropertyValue("FightPower")] = PropertyValue(fightPower);
    map[PropertyValue("MaxHP")] = PropertyValue(maxHp);
    std::string text;
    marshal(map, text);
    return text;
}

// An "obj" message: the combatant's table D (with the sample rig) and its property map text.
inline DynamicProperty object(double seconds, DynamicProperty entity, const std::string& properties)
{
    if (!entity.isExist("Motherboard")) {
        entity.set("Motherboard", PropertyValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD));
    }
    DynamicProperty out = message("obj", seconds);
    out.set("3", PropertyValue(pack(entity)));
    out.set("4", PropertyValue(pack(DynamicProperty())));
    out.set("5", PropertyValue(properties));
    return out;
}

// A combatant of a role, with its force, strength and hit points.
inline DynamicProperty combatant(double seconds, double charId, double role, const std::string& roleName,
                                 const std::string& force, double fightPower, double maxHp)
{
    DynamicProperty entity =
        bag({{"CharID", PropertyValue(charId)},
             {"SelfRole", PropertyValue(role)},
             {"RoleName", PropertyValue(roleName)},
             {"CharHP", PropertyValue(std::to_string(static_cast<long long>(maxHp)))},
             {"CharMaxHP", PropertyValue(std::to_string(static_cast<long long>(maxHp)))}});
    return object(seconds, entity, propertyMap(force, fightPower, maxHp));
}

// A batch of message 501 whose inner table is the list of the messages.
inline DynamicProperty listBatch(const std::vector<DynamicProperty>& messages)
{
    DynamicProperty inner;
    inner.set("ReplayMsgCount", PropertyValue(static_cast<Integer>(messages.size())));
    for (std::size_t n = 0; n < messages.size(); ++n) {
        inner.set(std::to_string(n + 1), PropertyValue(pack(messages[n])));
    }
    return bag({{"0", PropertyValue(501)}, {"1", PropertyValue(pack(inner))}});
}

inline DynamicProperty startTable(double version, bool live)
{
    return bag({{"0", PropertyValue(500)},
                {"1", PropertyValue(version)},
                {"2", PropertyValue(live ? 1.0 : 0.0)},
                {"3", PropertyValue(0.0)}});
}

} // namespace BattleTest
