#pragma once

#include <cstddef>

// The numbers of the server messages of NPC conversations and of the server scripts'
// questions. The controllers, their tests and the test game server's "quests" script use
// these.
namespace TalkMessages {

// NPC talk.
constexpr int kStartTalk = 90;  // sent: "1" the clicked NPC's entity id
constexpr int kTalkPage = 91;   // received: "1" NPC id, "2" title, "3" formatted text
constexpr int kTalkChoice = 92; // sent: "1" NPC id, "Cmd", the page's input fields

// Server scripts.
constexpr int kScriptBox = 260;  // received: "1" text, "2" style word, "3" box id
constexpr int kBoxAnswer = 262;  // sent: "1" answer, "2" box id
constexpr int kScriptPage = 263; // received: "1" formatted text, "2" dialog name, "3" page id
constexpr int kPageChoice = 265; // sent: "1" page id, "2" character of the state panel, "Cmd", inputs

// A script page's dialog name becomes window and event names: it is at most this long.
constexpr std::size_t kMaxDialogName = 32;

} // namespace TalkMessages
