#pragma once

// The battle stream that the test game server plays and the replay file, made from a
// readable description (a JSON file, see battle.json beside this file) with the property
// bag's own writer: each battle message is a bag, each batch a bag in the binary "DP" form
// carried as a "str" value of message 501.

#include "DynamicProperty.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace QorTools::BattleStream {

// A description that cannot be read: its text names the place ("message 12 (sk1): ...").
struct DescriptionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One batch of message 501: a list ("ReplayMsgCount" and "1", "2", ...) or one message
// on its own.
struct Batch {
    std::vector<DynamicProperty> messages;
    bool single = false;
};

struct Stream {
    // The own role as the server announces it (message 61), sent before the battle.
    DynamicProperty ownRole;
    // The live battle's start table (message 500).
    DynamicProperty start;
    std::vector<Batch> batches;
};

// Another role to fight the described battle as its own: the described own role's
// combatants belong to it (with no role name when `name` is empty), and a role of the
// description that has its id takes the described own role's id in exchange. A live battle
// takes its own role from the player's role data, so each role a world admits plays a
// stream of its own.
struct OwnRole {
    double id = 0;
    std::string name;
};

// Reads the description; throws DescriptionError (or the JSON reader's error) on a fault.
Stream readDescription(const std::string& path, const OwnRole* as = nullptr);
Stream parseDescription(const std::string& text, const OwnRole* as = nullptr);

// Every message's time on the battle's line ("2") times the factor; the live clock's start
// and wait stay.
void slowDown(Stream& stream, double factor);

// The inner table of a batch (a list, or the single message) and its binary form.
DynamicProperty batchTable(const Batch& batch);
ByteArray pack(const DynamicProperty& table);
// Message 501 carrying the table's binary form in "1".
DynamicProperty batchMessage(const DynamicProperty& table);

// The test game server's script: admitted (39), the own role (61), then the marker
// request `markerMessage` that a test sends once it listens, the battle (500) and its
// batches (501), and the scene kind the client answers (43).
std::vector<std::string> scriptLines(const Stream& stream, int markerMessage,
                                     const std::string& sourceName);
// The replay file: every message of every batch but the live clock ("cur") in one list;
// a replay's clock is set by its "map".
ByteArray replayBytes(const Stream& stream);

// A made-up battle for speed measurements: `combatants` fighters split over two forces,
// `messages` queued messages (moves, skills, buffs and battle reports) spread evenly over
// `seconds` of battle time after the start, in batches of `perBatch`. Deterministic.
Stream syntheticBattle(int combatants, int messages, double seconds, int perBatch);

} // namespace QorTools::BattleStream
