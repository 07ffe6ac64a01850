#pragma once

// The battle screens' messages with the game server; the test game server's scripts and the
// tests use the same numbers.
namespace BattleMessages {

// Out, without further keys.
constexpr int kLeaveBattle = 49;             // leave the battle (its end, or a replay)
constexpr int kCancelContinuousBattle = 308; // fight no more battles of the running series
constexpr int kLiveBattleStarted = 309;      // a live battle is on screen; answered by 310
// In.
constexpr int kContinuousBattleState = 310; // "1" (number): not 0 while a series goes on

} // namespace BattleMessages
