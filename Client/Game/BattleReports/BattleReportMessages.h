#pragma once

// The battle reports' messages with the game server; the controller, its tests and the test
// game server's "battle-reports" script use the same numbers.
namespace BattleReportMessages {

// Received.
constexpr int kReportAdded = 640;    // "1": one marshalled report
constexpr int kReportList = 641;     // every key but "0": one marshalled report
constexpr int kReportDetail = 642;   // "1" to "9": the report window's parts
constexpr int kReportRemoved = 646;  // "1": the report's id
constexpr int kReplayLocation = 648; // "1": the package's URL, "2": the replay's name
constexpr int kRewardPrompt = 651;   // the server asks for the reward of the last battle

// Sent; numbers as doubles.
constexpr int kReadReport = 643;    // "1": the report's id
constexpr int kReceiveReward = 644; // "1": the report's id, 0 for the last battle's
constexpr int kPlayReplay = 647;    // "1": the report's id
constexpr int kMergeNotReceived = 650;

} // namespace BattleReportMessages
