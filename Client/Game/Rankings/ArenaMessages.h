#pragma once

// The messages and keys of the arena dialog and the ranking page, shared by the screens,
// their tests and the test game server's script.
namespace ArenaMessages {

// Server to client: the player's arena group (name, rank, class, members, both ladders).
constexpr int kArenaInfo = 400;
// Client to server: register the group; no further keys.
constexpr int kRegister = 402;
// Client to server: rename the group, "1" the new name.
constexpr int kRename = 405;
// Client to server: one page of a ladder, "1" the ladder type, "2" the page number.
constexpr int kRankRequest = 720;
// Server to client: the rows of one page of a ladder.
constexpr int kRankTable = 721;

// The most members a group has: the dialog has a row for each.
constexpr int kMaxMembers = 5;

// The setting that names the host of the arena reward page, and the page's path on it.
constexpr const char* kRewardHostSetting = "ArenaRewardHost";
constexpr const char* kRewardPath = "/qor/arena_reward/";

// The social service runs through the game server while the setting "SNSMODULE" is this.
constexpr const char* kSocialThroughGameServer = "GS";
// Fired (empty) when the ladder is put away: the group's dialog, which the world sends with
// the ladder, goes with it.
constexpr const char* kLadderClosedEvent = "UI_RankDialogClosed";

} // namespace ArenaMessages
