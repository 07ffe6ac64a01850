#pragma once

// The quest protocol with the game server, shared by the controller, its dialog, the
// tests and the test game server's scripts.
namespace QuestMessages {

// In: a quest was added, changed or removed.
constexpr int kQuest = 280;
// Out: "1" = LuaFile; the details of a quest are wanted.
constexpr int kRequestDetail = 281;
// Out: "1" = LuaFile; the player abandons the quest.
constexpr int kAbandon = 283;
// Out: "1" = LuaFile, "Cmd" and one key per input field; an answer in the quest text.
constexpr int kChoose = 284;

} // namespace QuestMessages
