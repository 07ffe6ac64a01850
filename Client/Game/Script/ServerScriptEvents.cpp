/*
 * Decides whether an event asked for by a server script may be applied, by holding it against a
 * fixed table. check looks the event up by name, tests each property in the bag against the field
 * declared for it, and then looks for required fields the bag lacks. It stops at the first
 * mismatch and leaves the reason in why, so a refused event yields one reason even when several
 * things are wrong with it.
 */
#include "ServerScriptEvents.h"

#include <cmath>

namespace ServerScriptEvents {

namespace {

using Kind = Field::Kind;

// A walk's target: within any map the game draws, and far inside what a float holds. The
// walk itself keeps to the map it is on.
constexpr double kWorld = 1.0e6;
// Entity ids travel as flt; an NPC's is negative.
constexpr double kLeastId = -9.0e15;

// The two zeros fill the range, which checkField does not read for a text.
Field text(const char* key, std::size_t bytes, bool required = false)
{
    return {key, Kind::Text, required, bytes, 0.0, 0.0};
}

// Both ends belong to the range: a "wx" of exactly 1000000 passes.
Field number(const char* key, double least, double most, bool required = false)
{
    return {key, Kind::Number, required, 0, least, most};
}

// "ForceOpen" and "ForceClose" of the dialogs that toggle: their presence counts.
std::vector<Field> toggle(std::vector<Field> more = {})
{
    // The caller's own fields come in by value and stay ahead of these two, so
    // "UI_OpenForgeDialog" ends up with Tab, ForceOpen and ForceClose.
    more.push_back({"ForceOpen", Kind::Presence, false, 16, 0.0, 0.0});
    more.push_back({"ForceClose", Kind::Presence, false, 16, 0.0, 0.0});
    return more;
}

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Text:
        return "a text";
    case Kind::Number:
        return "a number";
    case Kind::Presence:
        break;
    }
    return "a short value";
}

bool checkField(const Field& field, const PropertyValue& value, std::string& why)
{
    const std::string key = std::string("\"") + field.key + "\" ";
    switch (field.kind) {
    case Kind::Text:
        if (value.type() != 3) {
            why = key + "is not " + kindName(field.kind);
            return false;
        }
        if (value.data().size() > field.bytes) {
            why = key + "is longer than " + std::to_string(field.bytes) + " bytes";
            return false;
        }
        return true;
    case Kind::Number: {
        double number = 0.0;
        if (value.type() == 1) {
            // Doubles hold whole numbers exactly up to 2^53, about 9.007e15, so integers within
            // the id bound of 9.0e15 are compared without rounding.
            number = static_cast<double>(value.getInteger());
        } else if (value.type() == 2) {
            number = value.getDouble();
        } else {
            why = key + "is not " + kindName(field.kind);
            return false;
        }
        // The finite test is needed for NaN, which compares false with both bounds and would
        // otherwise pass as in range.
        if (!std::isfinite(number) || number < field.least || number > field.most) {
            why = key + "is out of range";
            return false;
        }
        return true;
    }
    case Kind::Presence:
        // The type is not looked at and the value is not interpreted, so a property meant as
        // "false" still counts as present. Only its stored length matters: 16 bytes pass for
        // "ForceOpen", 17 do not.
        if (value.data().size() > field.bytes) {
            why = key + "is longer than " + std::to_string(field.bytes) + " bytes";
            return false;
        }
        return true;
    }
    return false;
}

} // namespace

const std::vector<Event>& declared()
{
    // Built on the first call and constant from then on, so the pointers check takes into it stay
    // valid.
    static const std::vector<Event> events = {
        {"Move", "a quest walks the player's character there, as its text's move command does",
         {number("wx", -kWorld, kWorld, true), number("wy", -kWorld, kWorld, true)}},
        {"UI_OpenQuestDialog", "a quest opens or closes the quest dialog on itself", toggle()},
        {"UI_QUEST_REQUEST_DETAIL", "a quest asks the server for a quest's text again, as selecting it does",
         {text("LuaFile", 256, true)}},
        {"Logic_NpcTalkSelected", "a quest answers the NPC's talk page, as a choice in the page does",
         {text("Cmd", 1024, true), number("NpcID", kLeastId, 0.0, true)}},
        {"UI_ForceCloseNpcTalk", "a quest closes the NPC's talk page", {}},
        {"UI_Announce", "a quest tells the player something in the banner over the screen",
         {text("message", 512, true), text("name", 64), number("id", kLeastId, -kLeastId), text("link", 256),
          text("type", 16)}},
        // The HUD's dialogs, which a quest opens for the player to find what it speaks of.
        {"UI_ClickInventoryButton", "a quest shows the bag", toggle()},
        {"UI_ClickMailButton", "a quest shows the mail and friends", toggle()},
        {"UI_OpenStoreDialog", "a quest shows the store", toggle()},
        {"UI_OpenArmyDialog", "a quest shows the army", toggle()},
        {"UI_OpenForgeDialog", "a quest shows the forge, on one of its tabs", toggle({text("Tab", 16)})},
        {"UI_OpenActiveDialog", "a quest shows the activities", toggle()},
        {"UI_OpenRankDialog", "a quest shows a ranking",
         toggle({text("type", 16, true), number("page", 0.0, 10000.0, true)})},
        {"UI_Show_BigMap", "a quest shows the world map", {}},
    };
    return events;
}

bool check(const std::string& name, const DynamicProperty& args, std::string& why)
{
    const Event* event = nullptr;
    for (const Event& candidate : declared()) {
        // The whole std::string is compared, so a name with a NUL byte and more text after "Move"
        // does not match "Move".
        if (name == candidate.name) {
            event = &candidate;
            break;
        }
    }
    if (!event) {
        // The name goes in as the script gave it; ServerScriptRunner escapes and cuts the reason
        // before logging it.
        why = "\"" + name + "\" is not an event a server script may fire";
        return false;
    }
    // Walking the bag rather than the declared fields is what catches undeclared keys. An event
    // declared without fields, such as "UI_Show_BigMap", therefore passes only with an empty bag.
    for (const DynamicProperty::PropertyMap::value_type& entry : args) {
        const Field* field = nullptr;
        for (const Field& candidate : event->fields) {
            if (entry.first == candidate.key) {
                field = &candidate;
                break;
            }
        }
        if (!field) {
            why = "\"" + entry.first + "\" is not a field of \"" + name + "\"";
            return false;
        }
        if (!checkField(*field, entry.second, why)) {
            return false;
        }
    }
    // The loop above sees only what the bag holds, so absence needs its own pass. A "Move" with
    // just a valid "wx" gets through that loop and is refused here because "wy" is missing.
    for (const Field& field : event->fields) {
        if (field.required && !args.isExist(field.key)) {
            why = std::string("\"") + field.key + "\" is missing";
            return false;
        }
    }
    return true;
}

} // namespace ServerScriptEvents
