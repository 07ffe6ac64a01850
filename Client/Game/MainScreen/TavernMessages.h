#pragma once

// The tavern's messages with the game server; the test game server's scripts and the tests
// use the same numbers.
namespace TavernMessages {

// In.
constexpr int kHireOffer = 660;      // "1".."3" str: the candidates' hire costs
constexpr int kHiredCharacter = 662; // "1" name, "2".."13" bars, "14" appearance, "15" rank
// Out.
constexpr int kHire = 661; // "1" flt: the candidate, 1.0 to 3.0
constexpr int kGiveUp = 664;

} // namespace TavernMessages
