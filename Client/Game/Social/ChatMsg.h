#pragma once

#include "EventManager.h"
#include "KestSingleton.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>

class WordFilter;

// The event on which the lines of a chat room of the given class are published; empty for
// a class that has no channel. Private rooms have one channel per room id.
std::string chatChannelEvent(const std::string& roomClass, const std::string& roomId);

// A chat room the player is in.
struct ChatRoom {
    std::string roomClass; // "Map", "Team", "Army", "Union", "PrivateRoom" or another
    std::string roomName;
};

// The chat message service: keeps the rooms the player is in, turns the server's chat
// traffic into lines of GUI markup published per channel, sends the player's lines and
// whispers and runs the chat commands of "/w", "/r", "/pl", "/battlelog" and "/snapshot".
// It draws nothing. Every text that another player or the server typed is filtered and
// escaped before it joins the markup, so a name such as "[font='none']" shows as typed.
// Main thread only; owned by the chat window.
class ChatMsg : public Kest::Singleton<ChatMsg>, public SafeSubscriber {
public:
    // The image of the social platform's mark as chat lines name it.
    static const char* const kPlatformMark; // "set:qorDefault image:NEXIcon"
    // The most characters of a player's text (and of a name) that a chat line shows: what the
    // chat window's input box takes (ChatUI::kMaxInputLength), so no client sends more. A
    // longer text from the server is cut where it arrives, before the word filter, the
    // escaping and the word wrapping see it: a 1 MB line once took minutes in one frame.
    static constexpr std::size_t kMaxTextChars = 255;

    ChatMsg();
    ~ChatMsg() override;

    bool hasRoomOfClass(const std::string& roomClass) const;
    const std::map<std::string, ChatRoom>& rooms() const { return roomTable; }
    const std::string& ownName() const { return myName; }

    // The game's word list for other players' texts (none: texts pass unfiltered) and the
    // blacklist lookup of speakers (none: nobody is blacklisted). The chat window wires
    // them to the game object's.
    const WordFilter* wordFilter = nullptr;
    std::function<bool(const std::string& name)> isBlacklisted;
    // The game's battle-log flag that "/battlelog" switches; none: the command only says so.
    bool* battleLogFlag = nullptr;
    // The folder the snapshot files go under ("Bin/Rel/..."): the installation root.
    std::string rootFolder;

    int onJoinRoom(const std::string& name, const DynamicProperty& args);
    int onExitRoom(const std::string& name, const DynamicProperty& args);
    int onRoomLine(const std::string& name, const DynamicProperty& args);
    int onWhisperReceived(const std::string& name, const DynamicProperty& args);
    int onSystemMessage(const std::string& name, const DynamicProperty& args);
    int onClientSystemMsg(const std::string& name, const DynamicProperty& args);
    int onChatSpeak(const std::string& name, const DynamicProperty& args);
    int onWhisperEcho(const std::string& name, const DynamicProperty& args);
    int onChatCommand(const std::string& name, const DynamicProperty& args);
    int onSetUserInfo(const std::string& name, const DynamicProperty& args);
    int onRequestJoinRoom(const std::string& name, const DynamicProperty& args);
    int onRequestLeaveRoom(const std::string& name, const DynamicProperty& args);

    // Writes "Bin/Rel/ceguisnapshot.log" (every GUI window's name) and
    // "Bin/Rel/ogresnapshot.log" (the scene's nodes, depth first) under the root folder.
    void writeSnapshots() const;

private:
    std::string filtered(const std::string& text) const;
    // Cut to kMaxTextChars, filtered, then escaped: the order for other players' chat texts.
    std::string playerText(const std::string& text) const;
    void fireLine(const std::string& eventName, const std::string& message, const std::string& speaker,
                  double id, const char* type) const;

    std::map<std::string, ChatRoom> roomTable;
    std::string myName;
    std::string whisperPartner;
    std::string replyCommand;
};
