#pragma once

// The numbers of the server messages that concern the whole game, and of its requests. The
// game, the scenes that report themselves ready, its tests and the test game server's
// game-root script use these.
namespace GameMessages {

// Received.
constexpr int kConnectionClosed = 3;
constexpr int kReturnToLogin = 4;
constexpr int kServerTime = 11;
constexpr int kServerNotice = 12;
constexpr int kPingRequest = 13;
constexpr int kPlayMusic = 20;
constexpr int kTimeScale = 22;
constexpr int kEnterWorld = 39;
constexpr int kEnterCity = 40;
constexpr int kReturnToCity = 42;
// The scene is ready: the director takes the loading screen away.
constexpr int kSceneReady = 56;
constexpr int kFriendValueKey = 186;
constexpr int kEnterBattle = 500;
constexpr int kCopyToClipboard = 1000;
// Fired by the game itself for the battle player: the replay file to play.
constexpr int kReplayFile = 501;

// Sent.
constexpr int kPing = 10;
constexpr int kSceneKind = 43;
// An offline replay starts.
constexpr int kOfflineReplay = 313;

// The local event of the battle reports' replay download: a replay file is ready.
constexpr const char* kOfflineReplayEvent = "Test_Load_Offline_replay";

} // namespace GameMessages
