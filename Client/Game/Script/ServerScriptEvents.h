#pragma once

#include "DynamicProperty.h"

#include <cstddef>
#include <string>
#include <vector>

// The events a script from the game server may fire (Event.fireEvent in the worker), each
// with the fields it may carry, their types and their sizes. The list is what the server's
// scripts are for: the quest dialog, the NPC's talk, the player's walks, and the HUD's
// dialogs they point the player to. Any other event, or a field that is not declared, of
// another type, too long or out of range, is refused. The bounds are also what keeps each
// handler's own work short: the longest text a handler gets is a short announcement.
namespace ServerScriptEvents {

struct Field {
    enum class Kind {
        Text,    // str, at most `bytes` bytes
        Number,  // flt or int, finite, from `least` to `most`
        Presence // any type, at most `bytes` bytes of value: only its presence counts
    };
    const char* key;
    Kind kind;
    bool required;
    std::size_t bytes;
    double least;
    double most;
};

struct Event {
    const char* name;
    // Why a server script may fire it.
    const char* why;
    std::vector<Field> fields;
};

// The declared events.
const std::vector<Event>& declared();

// Whether the event may be applied as it stands; false with the reason when not.
bool check(const std::string& name, const DynamicProperty& args, std::string& why);

} // namespace ServerScriptEvents
