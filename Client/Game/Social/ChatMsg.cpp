/*
 * Turns the server's chat traffic into lines of coloured GUI markup, each fired as an event for
 * its channel, and turns what the player types into server requests plus a line for the player's
 * own screen. Control enters through the event handlers bound in the constructor; they check the
 * fields of a bag before they read it. Joins fill the room table and exits empty it, and it gates
 * both directions: a line from a room that is not in it is dropped, and so is typed text for a
 * room class that has no entry. A received whisper leaves behind the sender and the command word
 * from which "/r" later builds its answer.
 */
#include "ChatMsg.h"

#include "KestUtil.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "QOREngine.h"
#include "SocialRequest.h"
#include "SocialText.h"
#include "TerraSceneManager.h"
#include "TextHelpers.h"
#include "WordFilter.h"

#include <CEGUI/Window.h>
#include <CEGUI/WindowManager.h>
#include <OgreSceneNode.h>

#include <fstream>

namespace {

using MessageFields::Float;
using MessageFields::Number;
using MessageFields::String;

// This string is built at program start from a pointer defined further down. That works because
// the pointer is a compile-time constant, set before any code runs; as a std::string it might
// still be unbuilt here.
const std::string kIcon = std::string("[image='") + ChatMsg::kPlatformMark + "']";
// A colour tag holds until the next one in the line. A line therefore opens with the name's colour
// and needs a second tag before the spoken text, or the text would take the name's colour.
const char* const kMapName = "[colour='FFBBBBFF']";
const char* const kMapText = "[colour='FFFFFFFF']";
const char* const kTeamName = "[colour='FF6CBFFF']";
const char* const kTeamText = "[colour='FF7EFDFF']";
const char* const kArmyName = "[colour='FFFC64FF']";
const char* const kArmyText = "[colour='FFFF91F0']";
const char* const kPlatformName = "[colour='FFFFBBBB']";
const char* const kGameSpeaker = "[colour='FFFFFF80']";
const char* const kHighlight = "[colour='FFFFC896']";
const char* const kPlatformWhisper = "[colour='FF3A7D7D']";
const char* const kGameWhisper = "[colour='FFFF0050']";
const char* const kJoinLeave = "[colour='FF00FF00']";
const char* const kAdmin = "[colour='FFFFFF00']";
const char* const kError = "[colour='FFFF3C3C']";
const char* const kOtherSystem = "[colour='FFFF8000']";

// A name (or another short text of a player's) inside a line: cut like a text, and escaped.
std::string shownName(const std::string& text)
{
    // The cut comes first so that it counts characters as the player typed them and cannot split
    // an escape pair. Names do not go through the word filter.
    return escapeChatText(capCharacters(text, ChatMsg::kMaxTextChars));
}

// Only the opening bracket needs the backslash, because it alone starts a tag in the GUI's markup:
// "Bob" becomes "\[Bob]". The text itself goes in as given, so a player's text must be escaped
// before it gets here.
std::string bracketed(const std::string& text)
{
    return "\\[" + text + "]";
}

std::string text(const char* id)
{
    return getText(id).toUtf8();
}

// The texts of a message must be UTF-8: the GUI would throw on them later, inside a frame.
bool acceptTexts(const std::string& eventName, const DynamicProperty& args, std::initializer_list<const char*> keys)
{
    // Absent keys are skipped, so optional fields may be listed. Callers run MessageFields::accept
    // first, which makes sure that the keys read here hold strings.
    for (const char* key : keys) {
        if (args.isExist(key) && !SocialText::isValidUtf8(args.get(key).getString())) {
            MessageFields::logDropped(eventName, args, std::string("field \"") + key + "\" is not UTF-8");
            return false;
        }
    }
    return true;
}

// An absent field and an empty one look the same to the caller; onSystemMessage and onChatSpeak
// rely on that.
std::string optionalString(const DynamicProperty& args, const char* key)
{
    return args.isExist(key) ? args.get(key).getString() : std::string();
}

void send(const DynamicProperty& bag)
{
    // Without a message processor the request is dropped without a word.
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(bag);
    }
}

void fire(const std::string& eventName, const DynamicProperty& args)
{
    EventManager::getSingleton().fireEvent(eventName, args);
}

// The name and text colours of a room class's lines; false for a class without a pair.
bool roomColours(const std::string& roomClass, const char*& name, const char*& line)
{
    if (roomClass == "Map") {
        name = kMapName, line = kMapText;
    } else if (roomClass == "Team") {
        name = kTeamName, line = kTeamText;
    } else if (roomClass == "Army") {
        name = kArmyName, line = kArmyText;
    } else {
        // The two pointers are left as they were, so the caller has to give them a value
        // beforehand.
        return false;
    }
    return true;
}

void writeNode(std::ofstream& out, const Ogre::Node* node)
{
    // The parent's name goes out before its children's, one per line and without indentation. The
    // recursion goes as deep as the scene's node tree.
    out << node->getName() << '\n';
    for (const Ogre::Node* child : node->getChildren()) {
        writeNode(out, child);
    }
}

} // namespace

const char* const ChatMsg::kPlatformMark = "set:qorDefault image:NEXIcon";

std::string chatChannelEvent(const std::string& roomClass, const std::string& roomId)
{
    if (roomClass == "Map") {
        return "LOGIC_SceneRoomMsg";
    }
    if (roomClass == "Team") {
        return "LOGIC_PartyRoomMsg";
    }
    if (roomClass == "Army") {
        return "LOGIC_ArmyRoomMsg";
    }
    if (roomClass == "Union") {
        return "LOGIC_UnionRoomMsg";
    }
    if (roomClass == "PrivateRoom") {
        // Room id "abc" gives "LOGIC_PrivateRoomMsg_abc". ChatTab builds its subscription from the
        // same prefix, so the two literals must change together.
        return "LOGIC_PrivateRoomMsg_" + roomId;
    }
    return std::string();
}

// The player's name reads "Anonymous" until "UI_SetUserInfo" brings one. "_p_114" and
// "NexWhisperMe" share a handler because their bags have the same numbered fields; field "4" tells
// the two kinds of whisper apart.
ChatMsg::ChatMsg() : myName("Anonymous")
{
    subscribeEvent("_p_110", &ChatMsg::onJoinRoom);
    subscribeEvent("_p_111", &ChatMsg::onExitRoom);
    subscribeEvent("_p_112", &ChatMsg::onRoomLine);
    subscribeEvent("_p_114", &ChatMsg::onWhisperReceived);
    subscribeEvent("_p_115", &ChatMsg::onSystemMessage);
    subscribeEvent("Chat_Speak", &ChatMsg::onChatSpeak);
    subscribeEvent("Whisper", &ChatMsg::onWhisperEcho);
    subscribeEvent("ChatCommand", &ChatMsg::onChatCommand);
    subscribeEvent("NexWhisperMe", &ChatMsg::onWhisperReceived);
    subscribeEvent("ClientSystemMsg", &ChatMsg::onClientSystemMsg);
    subscribeEvent("UI_SetUserInfo", &ChatMsg::onSetUserInfo);
    subscribeEvent("RequestJoinRoom", &ChatMsg::onRequestJoinRoom);
    subscribeEvent("RequestLeaveRoom", &ChatMsg::onRequestLeaveRoom);
}

ChatMsg::~ChatMsg()
{
    roomTable.clear();
}

bool ChatMsg::hasRoomOfClass(const std::string& roomClass) const
{
    // The table is keyed by room id, so a class can only be found by looking through the entries.
    for (const auto& room : roomTable) {
        if (room.second.roomClass == roomClass) {
            return true;
        }
    }
    return false;
}

std::string ChatMsg::filtered(const std::string& text) const
{
    return wordFilter ? wordFilter->filter(text) : text;
}

std::string ChatMsg::playerText(const std::string& text) const
{
    // Filtering before escaping lets the word list see the words as typed, without backslashes.
    // Escaping last also covers whatever the filter put into the text.
    return escapeChatText(filtered(capCharacters(text, kMaxTextChars)));
}

// The fields are the ones that ChatTab::onChatLine reads. The type decides what a right click on
// the row offers there: "Game" gives the player menu, "NEXBN" the whisper menu, and "My" and
// "System" give none.
void ChatMsg::fireLine(const std::string& eventName, const std::string& message, const std::string& speaker,
                       double id, const char* type) const
{
    DynamicProperty line;
    line.set("message", PropertyValue(message));
    line.set("name", PropertyValue(speaker));
    line.set("id", PropertyValue(id));
    line.set("link", PropertyValue(""));
    line.set("type", PropertyValue(type));
    fire(eventName, line);
}

int ChatMsg::onJoinRoom(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}, {"2", String}, {"3", String}, {"4", String}, {"5", Number}}) ||
        !acceptTexts(name, args, {"1", "2", "3", "4"})) {
        return 0;
    }
    const std::string roomId = args.get("1").getString();
    const std::string roomClass = args.get("2").getString();
    // emplace leaves an existing entry alone. If id "7" was stored with the name "A" and a later
    // join for "7" says "B", the entry and the line below still say "A".
    auto it = roomTable.emplace(roomId, ChatRoom{roomClass, args.get("3").getString()}).first;
    const std::string who = args.get("4").getString();
    const std::string line =
        kJoinLeave + shownName(who) + text("UI_CHAT_JOIN_ROOM") + bracketed(shownName(it->second.roomName));
    const std::string channel = chatChannelEvent(roomClass, roomId);
    // A room of a class without a channel is still kept in the table; only the line is left out.
    if (!channel.empty()) {
        fireLine(channel, line, who, MessageFields::number(args, "5"), "Game");
    }
    return 0;
}

int ChatMsg::onExitRoom(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}, {"2", String}, {"3", String}}) ||
        !acceptTexts(name, args, {"1", "2", "3"})) {
        return 0;
    }
    const std::string roomId = args.get("1").getString();
    auto it = roomTable.find(roomId);
    // An exit for a room that is not in the table is ignored, so a repeated exit prints nothing.
    if (it == roomTable.end()) {
        return 0;
    }
    const std::string who = args.get("3").getString();
    // The line has to be built while the entry still exists, since it shows the stored room name
    // and not one from the message.
    const std::string line =
        kJoinLeave + shownName(who) + text("UI_CHAT_EXIT_ROOM") + bracketed(shownName(it->second.roomName));
    const std::string channel = chatChannelEvent(args.get("2").getString(), roomId);
    // The room goes first: a handler of the line may look at the table.
    roomTable.erase(it);
    if (!channel.empty()) {
        fireLine(channel, line, who, 0.0, "System");
    }
    return 0;
}

int ChatMsg::onRoomLine(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args,
                               {{"1", String}, {"2", String}, {"3", Number}, {"4", Number}, {"5", String},
                                {"6", String}, {"7", Number, true}}) ||
        !acceptTexts(name, args, {"1", "2", "5", "6"})) {
        return 0;
    }
    // The room's class comes from the table, not from the message, so a line can only be placed
    // once its join has arrived.
    auto it = roomTable.find(args.get("1").getString());
    if (it == roomTable.end()) {
        return 0;
    }
    const std::string& roomClass = it->second.roomClass;
    const std::string speaker = args.get("2").getString();
    const std::string said = playerText(args.get("6").getString());
    const std::string prefix = shownName(args.get("5").getString());
    const std::string who = bracketed(shownName(speaker));
    const double kind = MessageFields::number(args, "4");
    std::string line;
    // Kinds 0 and 1 show the icon and differ only in the colour of the spoken text. The blacklist,
    // the highlight and the room colours belong to the other kinds.
    if (kind == 1.0 || kind == 0.0) {
        line = std::string(kIcon) + kMapName + prefix + who + (kind == 1.0 ? kPlatformName : kGameSpeaker) + " " + said;
    } else {
        if (isBlacklisted && isBlacklisted(speaker)) {
            return 1;
        }
        // Empty strings stand in for a class without a colour pair. A highlighted "Team" line gets
        // the team's name colour and then the highlight, while a highlighted "Union" line has no
        // tag before the name and only its text is coloured.
        const char* nameColour = "";
        const char* textColour = "";
        const bool paired = roomColours(roomClass, nameColour, textColour);
        const bool highlighted = args.isExist("7") && MessageFields::number(args, "7") != 0.0;
        if (highlighted) {
            line = nameColour + prefix + who + kHighlight + " " + said;
        } else if (paired) {
            line = nameColour + prefix + who + textColour + " " + said;
        } else {
            // Union and private rooms have no colour pair of their own: their lines take
            // the map room's, so they read like any other room's line.
            line = std::string(kMapName) + prefix + who + kMapText + " " + said;
        }
    }
    fireLine(chatChannelEvent(roomClass, it->first), trimSpaces(line), speaker, MessageFields::number(args, "3"),
             "Game");
    return 0;
}

int ChatMsg::onWhisperReceived(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}, {"2", Number}, {"3", Number}, {"4", String}, {"5", String}}) ||
        !acceptTexts(name, args, {"1", "4", "5"})) {
        return 0;
    }
    const std::string sender = args.get("1").getString();
    // A whisper without a sender is dropped before it can overwrite the partner that "/r" answers.
    if (sender.empty()) {
        return 0;
    }
    // The name is kept as it came, neither cut nor escaped, because "/r" sends it back to the
    // server as an address.
    whisperPartner = sender;
    const bool platform = args.get("4").getString() == "NexWhisper";
    const char* colour = platform ? kPlatformWhisper : kGameWhisper;
    // This must change together with whisperPartner: the two are the first and second word of the
    // command that "/r" rebuilds.
    replyCommand = platform ? "/@" : "/w";
    const std::string prefix = text(platform ? "UI_CHAT_MICROBLOG_PREFIX" : "UI_CHAT_WHISPER_PREFIX");
    const std::string said = playerText(args.get("5").getString());
    const std::string who = bracketed(shownName(sender));
    const double kind = MessageFields::number(args, "3");
    std::string line;
    // Kinds 0 and 1 put the icon in front and give the name a colour of its own, with the whisper
    // colour starting at the text. For other kinds the whisper colour covers the whole line.
    if (kind == 1.0 || kind == 0.0) {
        line = std::string(kIcon) + (kind == 1.0 ? kPlatformName : kGameSpeaker) + prefix + who + colour + " " + said;
    } else {
        line = colour + prefix + who + " " + said;
    }
    fireLine("LOGIC_WhisperChatMsg", trimSpaces(line), sender, MessageFields::number(args, "2"),
             platform ? "NEXBN" : "Game");
    return 0;
}

int ChatMsg::onSystemMessage(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args,
                               {{"1", String}, {"2", String}, {"3", String}, {"4", String, true}, {"5", String, true}}) ||
        !acceptTexts(name, args, {"1", "2", "3", "4", "5"})) {
        return 0;
    }
    // The flags are looked for as substrings, so one message can carry both and then shows in both
    // places.
    const std::string flags = args.get("1").getString();
    const std::string kind = args.get("2").getString();
    const std::string body = args.get("3").getString();
    // The speaker of a notice is a role: cut to a role's name where it arrives.
    const std::string sender = capCharacters(optionalString(args, "4"), kMaxRoleNameChars);
    std::string line;
    if (kind == "admin") {
        line = kAdmin + body;
    } else if (kind == "error") {
        line = kError + body;
    } else {
        line = kOtherSystem + bracketed(shownName(sender)) + kHighlight +
               filtered(escapeChatText(capCharacters(body, kMaxTextChars)));
    }
    // The bag is filled here instead of by fireLine because the same bag may go to two events.
    DynamicProperty bag;
    bag.set("message", PropertyValue(trimSpaces(line)));
    bag.set("name", PropertyValue(sender));
    bag.set("id", PropertyValue(0.0));
    bag.set("link", PropertyValue(""));
    bag.set("type", PropertyValue("System"));
    // A filled field "5" keeps the notice out of the chat box but not off the top of the screen.
    // With both flags set and "5" filled, only "UI_Announce" fires.
    if (flags.find("displayAtChatbox") != std::string::npos && optionalString(args, "5").empty()) {
        fire("LOGIC_GlobalChatMsg", bag);
    }
    if (flags.find("displayAtTop") != std::string::npos) {
        fire("UI_Announce", bag);
    }
    return 0;
}

int ChatMsg::onClientSystemMsg(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"text", String}})) {
        return 0;
    }
    // The empty name and the "System" type leave the row without a player to open a menu for.
    fireLine("LOGIC_GlobalChatMsg", trimSpaces(kAdmin + args.get("text").getString()), "", 0.0, "System");
    return 0;
}

int ChatMsg::onChatSpeak(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args,
                               {{"RoomClass", String}, {"RoomName", String, true}, {"ChatText", String},
                                {"ArmyAbbrName", String, true}, {"Yell", MessageFields::Int, true}})) {
        return 0;
    }
    const std::string roomClass = args.get("RoomClass").getString();
    const std::string roomName = optionalString(args, "RoomName");
    DynamicProperty request;
    // Field "0" carries the request's number, "1" the room, "2" the text and "3" the yell mark.
    // The number changes to 105 below when "Yell" is 2.
    request.set("0", PropertyValue(102));
    bool haveRoom = false;
    // The loop does not stop at the first match, so among several rooms of a class the last key in
    // text order is used: "9" wins over "10". For a private room the entry only proves that the
    // player is in one; the room addressed is the one the caller named.
    for (const auto& room : roomTable) {
        if (room.second.roomClass == roomClass) {
            request.set("1", PropertyValue(roomClass == "PrivateRoom" ? roomName : room.first));
            haveRoom = true;
        }
    }
    // This comes before the command check, so commands too need a joined room of the chosen class.
    if (!haveRoom) {
        return 0;
    }
    const std::string typed = args.get("ChatText").getString();
    // A handler that has consumed the command answers with -1, and the text stops here. With 0, as
    // for an unknown command, it goes on to the room like any other text.
    if (Kest::AString(typed).wildcardMatch(Kest::AString("/*")) &&
        EventManager::getSingleton().fireEvent("ChatCommand", args) != 0) {
        return 0;
    }
    const std::int64_t yell = args.isExist("Yell") ? args.get("Yell").getInteger() : 0;
    // This kind of yell sends the text untrimmed and shows no line of its own. A yell of 1 is an
    // ordinary room line with an extra mark, so it continues below.
    if (yell == 2) {
        request.set("0", PropertyValue(105));
        request.set("2", PropertyValue(typed));
        send(request);
        return 0;
    }
    if (yell == 1) {
        request.set("3", PropertyValue("Yell"));
    }
    const std::string trimmed = trimSpaces(typed);
    request.set("2", PropertyValue(trimmed));
    send(request);

    // The cut, the filter and the escaping only touch what is shown locally; the request above
    // carries the trimmed text as typed.
    const std::string said = playerText(trimmed);
    const std::string me = bracketed(shownName(myName));
    const std::string abbr = optionalString(args, "ArmyAbbrName");
    const std::string army = abbr.empty() ? std::string() : bracketed(shownName(abbr));
    std::string line;
    // A map line from Bob of the army "ABC" reads room label, "\[ABC]", "\[Bob]" and then the
    // text. Army, union and private lines leave the abbreviation out.
    if (roomClass == "Map") {
        line = kMapName + bracketed(text("UI_CHAT_MAP_ROOM")) + army + me + kMapText + said;
    } else if (roomClass == "Team") {
        line = kTeamName + bracketed(text("UI_CHAT_PARTY_ROOM")) + army + me + kTeamText + said;
    } else if (roomClass == "Army") {
        line = kArmyName + bracketed(text("UI_CHAT_ARMY_ROOM")) + me + kArmyText + said;
    } else if (roomClass == "Union") {
        line = bracketed(text("UI_CHAT_UNION_ROOM")) + me + kMapName + said;
    } else if (roomClass == "PrivateRoom") {
        line = bracketed(shownName(roomName)) + me + kMapName + said;
    } else {
        // The request has already gone out at this point; a class without a case above just gets
        // no local line.
        return 0;
    }
    fireLine(chatChannelEvent(roomClass, roomName), line, myName, 0.0, "My");
    return 0;
}

// This only shows the line and sends nothing. Whoever fires "Whisper" has to send the whisper
// itself, as "/w" does.
int ChatMsg::onWhisperEcho(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"ToName", String}, {"Type", String}, {"ChatText", String}})) {
        return 0;
    }
    const char* colour = args.get("Type").getString() == "NexWhisper" ? kPlatformWhisper : kGameWhisper;
    const std::string line = colour + text("UI_CHAT_WHISPER_PREFIX") + text("UI_CHAT_WHISPER_TO") +
                             bracketed(shownName(args.get("ToName").getString())) +
                             playerText(args.get("ChatText").getString());
    fireLine("LOGIC_WhisperChatMsg", trimSpaces(line), myName, 0.0, "My");
    return 0;
}

// Returns -1 when the command is used up and 0 when the text should go on to the room, which is
// how onChatSpeak reads the event's result.
int ChatMsg::onChatCommand(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"ChatText", String}})) {
        return 0;
    }
    const std::string typed = args.get("ChatText").getString();
    // This split only serves to count and recognise words. Where the rest of the line matters, it
    // is split again with a limit.
    const std::vector<std::string> words = splitString(typed, " ");
    if (words.empty()) {
        return 0;
    }
    const std::string& command = words[0];
    if (command == "/w" && words.size() >= 3) {
        // The limit of 3 keeps the spaces inside the message: "/w Bob hi there" gives "/w", "Bob"
        // and "hi there".
        const std::vector<std::string> parts = splitString(typed, " ", 3);
        SocialRequest::send(104, {{"1", PropertyValue(parts[1])}, {"2", PropertyValue(parts[2])}});
        DynamicProperty echo;
        echo.set("ToName", PropertyValue(parts[1]));
        echo.set("Type", PropertyValue("GameWhisper"));
        echo.set("ChatText", PropertyValue(parts[2]));
        fire("Whisper", echo);
        return -1;
    }
    if (command == "/r" && words.size() >= 2) {
        const std::string rest = splitString(typed, " ", 2)[1];
        // Nobody has whispered yet, so there is no one to answer. The command is still consumed,
        // which keeps the answer out of the room.
        if (replyCommand.empty() || whisperPartner.empty()) {
            return -1;
        }
        // After a whisper from Bob, "/r hi" is fired again as "/w Bob hi" and takes the path of a
        // typed command. The new first word is "/w" or "/@", not "/r", so this cannot go round in
        // circles.
        DynamicProperty again;
        again.set("ChatText", PropertyValue(replyCommand + " " + whisperPartner + " " + rest));
        fire("ChatCommand", again);
        return -1;
    }
    if (command == "/pl" && words.size() >= 2) {
        const std::string number = splitString(typed, " ", 2)[1];
        double id = 0.0;
        if (!MessageFields::parseNumber(number, id)) {
            // The command is still consumed: a typo must not go out to the room.
            MessageFields::logDropped(name, args, "\"/pl\" needs a replay number, not \"" + number + "\"");
            return -1;
        }
        DynamicProperty replay;
        replay.set("id", PropertyValue(id));
        fire("UI_PlayBattleReplay", replay);
        return -1;
    }
    // Anything but exactly "on" or "off" falls through and is treated as ordinary text.
    if (command == "/battlelog" && words.size() >= 2 && (words[1] == "on" || words[1] == "off")) {
        const bool on = words[1] == "on";
        if (battleLogFlag) {
            *battleLogFlag = on;
        }
        DynamicProperty notice;
        notice.set("text", PropertyValue(text(on ? "BATTLELOG_PROMPT_BATTLELOG_ON" : "BATTLELOG_PROMPT_BATTLELOG_OFF")));
        // This comes back through onClientSystemMsg, which gives the notice its colour and puts it
        // on the global channel.
        fire("ClientSystemMsg", notice);
        return -1;
    }
    if (command == "/snapshot") {
        writeSnapshots();
    }
    return 0;
}

int ChatMsg::onSetUserInfo(const std::string& name, const DynamicProperty& args)
{
    // A bag that brings other user data without a name leaves the current name in place.
    if (!args.isExist("Name")) {
        return 0;
    }
    if (!MessageFields::accept(name, args, {{"Name", String}}) || !acceptTexts(name, args, {"Name"})) {
        return 0;
    }
    myName = args.get("Name").getString();
    return 0;
}

// Joining and leaving only ask the server. The room table changes when "_p_110" or "_p_111" comes
// back, not here.
int ChatMsg::onRequestJoinRoom(const std::string&, const DynamicProperty&)
{
    SocialRequest::send(100);
    return 0;
}

int ChatMsg::onRequestLeaveRoom(const std::string&, const DynamicProperty&)
{
    SocialRequest::send(101);
    return 0;
}

void ChatMsg::writeSnapshots() const
{
    {
        std::ofstream out(Kest::joinPath(Kest::AString(rootFolder), Kest::AString("Bin/Rel/ceguisnapshot.log")).getString(),
                          std::ios::binary | std::ios::trunc);
        // The file has been opened and emptied by now, so without a GUI it stays behind empty
        // instead of keeping the previous snapshot.
        if (out && CEGUI::WindowManager::getSingletonPtr()) {
            CEGUI::WindowManager::WindowIterator it = CEGUI::WindowManager::getSingleton().getIterator();
            for (; !it.isAtEnd(); ++it) {
                out << it.getCurrentValue()->getName() << '\n';
            }
        }
    }
    std::ofstream out(Kest::joinPath(Kest::AString(rootFolder), Kest::AString("Bin/Rel/ogresnapshot.log")).getString(),
                      std::ios::binary | std::ios::trunc);
    // The engine and its scene manager may both be absent, for instance before a scene exists; the
    // file is then left empty as well.
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    if (out && engine && engine->getSceneManagerPtr()) {
        writeNode(out, engine->getSceneManagerPtr()->getRootSceneNode());
    }
}
