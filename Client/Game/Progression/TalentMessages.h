#pragma once

// The talent chart's messages with the game server, shared by the client, its tests and the
// test game server's scripts.
namespace TalentMessages {

// Client to server.
constexpr int kLearn = 205;   // "1" flt: character id, "2" str: star name
constexpr int kConfirm = 208; // "1" flt: character id, "2" flt: 1.0 confirm, 0.0 cancel
// Server to client.
constexpr int kChart = 207; // "1" str: the chart as a "MAP:" text

// Chart sizes above this many pixels are refused: the view cuts the chart into windows.
constexpr float kMaxChartSide = 16384.0f;

} // namespace TalentMessages
