#pragma once

// The messages and keys of choosing a battlefield and the characters that appear in battle,
// shared by the screens, their tests and the test game server's script.
namespace BattleSelectMessages {

// Server to client: opens the battlefield selection. "2" names the selecter layout, "4" and
// "5" a point to walk to; every other key is a battlefield record (binary bag form) or the
// text of a window.
constexpr int kBattlefieldList = 300;
// Client to server: "1" the battlefield, "2" the difficulty, "3" the battle count.
constexpr int kStartBattle = 301;
// Client to server: "1" ... "n" the ids of the characters that appear in battle.
constexpr int kAppearanceChars = 64;

// The most characters that appear in one battle.
constexpr int kMaxAppearanceChars = 5;

// The per-account setting of the difficulty last started on a battlefield, followed by the
// battlefield's window name.
constexpr const char* kDifficultySettingPrefix = "BattleFieldLevelSelected/";

} // namespace BattleSelectMessages
