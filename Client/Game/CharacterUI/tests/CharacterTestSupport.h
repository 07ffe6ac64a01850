#pragma once

// What the character tests share: character bags as the server sends them (looks in the
// binary bag form), and a recorder of fired events.

#include "CharacterRig.h"
#include "EventManager.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace CharacterTest {

inline std::string binary(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

// The newbie figure named and levelled; `hair` tells two looks apart.
inline DynamicProperty looks(double id, const std::string& name, double level, bool hair = true)
{
    DynamicProperty avatar;
    avatar.set("CharID", PropertyValue(id));
    avatar.set("Name", PropertyValue(name));
    avatar.set("Level", PropertyValue(level));
    avatar.set("Motherboard", PropertyValue(std::string(QorContent::CharacterRig::NEWBIE_MOTHERBOARD)));
    avatar.set("Head", PropertyValue(std::string(QorContent::CharacterRig::NEWBIE_PARTS[2].file)));
    if (hair) {
        avatar.set("Hair", PropertyValue(std::string(QorContent::CharacterRig::NEWBIE_PARTS[1].file)));
    }
    return avatar;
}

// A character's bag as "UI_UpdateCharData" carries it.
inline DynamicProperty character(double id, double talentPoints = 0.0, bool hair = true)
{
    DynamicProperty bag;
    bag.set("ID", PropertyValue(id));
    bag.set("Avatar",
            PropertyValue(binary(looks(id, "Hero" + std::to_string(static_cast<int>(id)), 10, hair))));
    bag.set("Detail", PropertyValue("detail " + std::to_string(static_cast<int>(id))));
    bag.set("SkillLeftPoint", PropertyValue(talentPoints));
    return bag;
}

inline DynamicProperty bag(std::initializer_list<std::pair<const char*, PropertyValue>> fields)
{
    DynamicProperty out;
    for (const auto& field : fields) {
        out.set(field.first, field.second);
    }
    return out;
}

// Records the events it subscribes, in firing order, with their bags.
class EventLog : public SafeSubscriber {
public:
    explicit EventLog(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            subscribeEvent(name, &EventLog::onEvent);
        }
    }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        names.push_back(name);
        bags.push_back(args);
        return 0;
    }
    // The bags of one event, in order.
    std::vector<DynamicProperty> of(const std::string& name) const
    {
        std::vector<DynamicProperty> out;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                out.push_back(bags[i]);
            }
        }
        return out;
    }
    void clear()
    {
        names.clear();
        bags.clear();
    }
    std::vector<std::string> names;
    std::vector<DynamicProperty> bags;
};

} // namespace CharacterTest
