#pragma once

// The requests that edit a character's tactics and the role's tactics sets, and the set
// list the server answers with; the test game server's scripts and the tests use the same
// numbers.
namespace TacticsEditMessages {

// Out: one row of a character's tactics.
constexpr int kSetCard = 210;  // "1" CharID, "2" row (flt), "3" card (str), "4".. parameters
constexpr int kRowUp = 211;    // "1" CharID, "2" row (flt)
constexpr int kRowDown = 212;  // "1" CharID, "2" row (flt)
constexpr int kRowClear = 213; // "1" CharID, "2" row (flt)

// Out: the role's tactics sets.
constexpr int kSaveSet = 230;   // "1" name (str), "2" set number (flt), "3" CharID (flt)
constexpr int kLoadSet = 231;   // "1" set number (flt), "2" CharID (flt)
constexpr int kDeleteSet = 233; // "1" set number (flt)
// In: the sets, one entry per set: key = its number ("1", "2", ...), value = "name,shown,...".
constexpr int kSetList = 232;

} // namespace TacticsEditMessages
