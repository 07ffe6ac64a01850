/*
 * Keeps the player's friend records, keyed by cas_id, and carries friend requests, micro-messages
 * and whispers between the UI, the game server and the social service's holder. UI events and
 * server messages arrive through subscriptions made in the constructor; holder notifications
 * arrive once init has been given a holder. Profile, status and micro-message notifications merge
 * into a copy of the stored record, and storeAndAnnounce then writes it back and tells the friend
 * list by a handle that vouchedRecord resolves. Incoming fields are checked for presence and type
 * before they are used, and calls to the holder are skipped while none is set.
 */
#include "FriendCtrl.h"

#include "EngineLog.h"
#include "FriendMessages.h"
#include "GlobalDefine.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "NoticeMsg.h"
#include "ObjectHandles.h"
#include "SnsHolderBase.h"
#include "SocialRequest.h"
#include "WordFilter.h"

#include <CEGUI/System.h>

#include <cstdint>
#include <utility>

using MessageFields::Int;
using MessageFields::String;
using SocialRequest::messageEvent;

// One name covers the five holder subscriptions made in init, so the single unsubscribe call in
// unregisterSns needs nothing else to identify them.
const char* const FriendCtrl::kSubscriberName = "UI_friend";
// Shared by onWhisperNexFriend, which builds the input line, and onChatCommand, which parses it;
// both put a single blank after it.
const char* const FriendCtrl::kWhisperCommand = "/@";

// Lets the static vouchedRecord reach the records. It is null before a controller is constructed
// and again after the current one is destroyed.
FriendCtrl* FriendCtrl::instance = nullptr;

namespace {

void fire(const std::string& eventName, const DynamicProperty& args)
{
    EventManager::getSingleton().fireEvent(eventName, args);
}

// Shows a line through the "ClientSystemMsg" event. Text that comes from another player has to be
// escaped by the caller, as onStatus does with the nickname.
void systemLine(const std::string& text)
{
    DynamicProperty line;
    line.set("text", PropertyValue(text));
    fire("ClientSystemMsg", line);
}

std::string text(const char* id)
{
    return getText(id).toUtf8();
}

// A notification the holder hands over is checked as a server message is: the data type
// stands for the message in the log line.
bool acceptNotification(const DynamicProperty& args, std::initializer_list<MessageFields::Rule> rules)
{
    // This runs before the fields have been checked, so the type is tested here first; a missing
    // or non-text data_type gives an empty name in the log line.
    const std::string type =
        args.isExist("data_type") && args.get("data_type").type() == String ? args.get("data_type").getString() : "";
    return MessageFields::accept("social notification \"" + type + "\"", args, rules);
}

} // namespace

// Subscribes to the UI events and to the three server messages but not to the holder, which is
// passed to init later. Until then the handlers that need a holder do nothing with it.
FriendCtrl::FriendCtrl(FriendNeighbours given) : neighbours(std::move(given))
{
    instance = this;
    subscribeEvent("UI_addNexFriend", &FriendCtrl::onAddNexFriend);
    subscribeEvent("UI_addGameFriend", &FriendCtrl::onAddGameFriend);
    subscribeEvent("UI_delFriend", &FriendCtrl::onDelFriend);
    subscribeEvent("UI_updateMsg", &FriendCtrl::onUpdateMsg);
    subscribeEvent("UI_Accept_Friend", &FriendCtrl::onAcceptFriend);
    subscribeEvent("UI_Reject_Add_Friend", &FriendCtrl::onRejectFriend);
    subscribeEvent("SNS_FinishLoading", &FriendCtrl::onFinishLoading);
    subscribeEvent("UI_Whisper_NEX_Firend", &FriendCtrl::onWhisperNexFriend);
    subscribeEvent("ChatCommand", &FriendCtrl::onChatCommand);
    subscribeEvent(messageEvent(FriendMessages::kPostMicroMessage), &FriendCtrl::onPostMicroMessage);
    subscribeEvent(messageEvent(FriendMessages::kPassFriendRequest), &FriendCtrl::onPassFriendRequest);
    subscribeEvent(messageEvent(FriendMessages::kRegistration), &FriendCtrl::onRegistration);
}

FriendCtrl::~FriendCtrl()
{
    // The holder's callbacks capture this object, so they must be gone before it is.
    unregisterSns();
    // A controller constructed later has already replaced the pointer; clearing it unconditionally
    // would cut vouchedRecord off from the newer one.
    if (instance == this) {
        instance = nullptr;
    }
}

// Connects to a holder and may be called again with another: the old subscriptions are dropped
// first. Only a pointer is kept, so the holder must stay alive until unregisterSns runs or another
// holder replaces it.
void FriendCtrl::init(SnsHolderBase& given)
{
    unregisterSns();
    holder = &given;
    holder->subscribe(kSubscriberName, "profile", [this](const DynamicProperty& n) { onProfile(n); });
    holder->subscribe(kSubscriberName, "status", [this](const DynamicProperty& n) { onStatus(n); });
    holder->subscribe(kSubscriberName, "message", [this](const DynamicProperty& n) { onMicroMessage(n); });
    holder->subscribe(kSubscriberName, "request_friend", [this](const DynamicProperty& n) { onFriendRequest(n); });
    holder->subscribe(kSubscriberName, "whisper", [this](const DynamicProperty& n) { onWhisper(n); });
}

void FriendCtrl::unregisterSns()
{
    if (holder) {
        holder->unsubscribe(kSubscriberName);
        holder = nullptr;
    }
}

// Turns the number carried by "UI_addFriendtoList" back into a record. The number is never
// converted to a pointer: it is compared with the handles of the records held now, so one that
// matches none gives null, as do a value of another type and a missing controller.
const FriendRecord* FriendCtrl::vouchedRecord(const PropertyValue& reference)
{
    if (!instance || reference.type() != Int) {
        return nullptr;
    }
    const Integer handle = reference.getInteger();
    for (const auto& entry : instance->friends) {
        if (ObjectHandles::of(&entry.second) == handle) {
            return &entry.second;
        }
    }
    return nullptr;
}

// The SNSMODULE setting, or an empty string when there are no settings, no such entry or an entry
// that is not text. relayMode is then false.
std::string FriendCtrl::socialMode()
{
    const GlobalDefine* settings = GlobalDefine::getSingletonPtr();
    if (!settings || !settings->config.isExist("SNSMODULE")) {
        return std::string();
    }
    const PropertyValue& mode = settings->config.get("SNSMODULE");
    return mode.type() == String ? mode.getString() : std::string();
}

bool FriendCtrl::relayMode()
{
    return socialMode() == "GS";
}

// --- UI events -------------------------------------------------------------------------

int FriendCtrl::onAddNexFriend(const std::string& name, const DynamicProperty& args)
{
    if (holder && MessageFields::accept(name, args, {{"name", String}, {"msg", String}})) {
        holder->requestFriend(Kest::AString(args.get("name").getString()), Kest::AString(args.get("msg").getString()));
    }
    return 0;
}

// Goes out through SocialRequest instead of the holder, so it works with no holder set. The name
// travels as field "1" and the message as field "2".
int FriendCtrl::onAddGameFriend(const std::string& name, const DynamicProperty& args)
{
    if (MessageFields::accept(name, args, {{"name", String}, {"msg", String}})) {
        SocialRequest::send(FriendMessages::kGameFriendRequest,
                            {{"1", PropertyValue(args.get("name").getString())},
                             {"2", PropertyValue(args.get("msg").getString())}});
    }
    return 0;
}

int FriendCtrl::onDelFriend(const std::string& name, const DynamicProperty& args)
{
    if (holder && MessageFields::accept(name, args, {{"cas_id", String}})) {
        holder->removeFriend(args.get("cas_id").getString());
    }
    return 0;
}

int FriendCtrl::onUpdateMsg(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"message", String}})) {
        return 0;
    }
    if (holder) {
        holder->sendMicroMessage(Kest::AString(args.get("message").getString()));
    }
    systemLine(text("UI_FRIEND_MICROMSG_SENDOK"));
    return 0;
}

int FriendCtrl::onAcceptFriend(const std::string& name, const DynamicProperty& args)
{
    if (holder && MessageFields::accept(name, args, {{"exData", String}})) {
        holder->acceptFriend(args.get("exData").getString());
    }
    return 0;
}

int FriendCtrl::onRejectFriend(const std::string& name, const DynamicProperty& args)
{
    if (holder && MessageFields::accept(name, args, {{"exData", String}})) {
        holder->rejectFriend(args.get("exData").getString());
    }
    return 0;
}

int FriendCtrl::onFinishLoading(const std::string&, const DynamicProperty&)
{
    // Set even without a holder, so that a registration arriving later is forwarded as soon as one
    // is there.
    connected = true;
    if (holder) {
        // Sends whatever registration values are stored by now. If the server's message has not
        // come yet, onRegistration sends them when it does, so the two events may come in either
        // order.
        holder->sendRegisterService(registration[0], registration[1], registration[2]);
        holder->requestFriendList();
    }
    return 0;
}

int FriendCtrl::onWhisperNexFriend(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"NexName", String}})) {
        return 0;
    }
    fire("UI_EnterChat", DynamicProperty());
    DynamicProperty input;
    // For the name Ann the input becomes "/@ Ann " with a trailing blank, so the player can type
    // the whisper straight on and onChatCommand finds both separators.
    input.set("text", PropertyValue(std::string(kWhisperCommand) + " " + args.get("NexName").getString() + " "));
    fire("UI_SetInputChat", input);
    return 0;
}

// Picks whispers out of the typed chat commands. It returns 0 for a line that is not a complete
// whisper and -1 for one it has dealt with, including one whose target is no friend.
int FriendCtrl::onChatCommand(const std::string&, const DynamicProperty& args)
{
    if (!args.isExist("ChatText") || args.get("ChatText").type() != String) {
        return 0;
    }
    // "/@", the name and the whole rest of the line: a whisper of several words is sent whole.
    const std::string line = args.get("ChatText").getString();
    // The word before the first blank must equal the command exactly, so "/@Ann hi" is not taken
    // as a whisper.
    const std::size_t first = line.find(' ');
    if (first == std::string::npos || line.compare(0, first, kWhisperCommand) != 0) {
        return 0;
    }
    const std::size_t second = line.find(' ', first + 1);
    // Without a second blank, or with nothing after it, there is no text to send; the untouched
    // prefilled line "/@ Ann " ends here.
    if (second == std::string::npos || second + 1 >= line.size()) {
        return 0;
    }
    // In "/@ Ann hello there" the blanks are at 2 and 6: the target is the 3 characters from 3,
    // "Ann", and the whisper is everything from 7, "hello there".
    const std::string target = line.substr(first + 1, second - first - 1);
    const std::string whisper = line.substr(second + 1);
    const FriendRecord* found = nullptr;
    for (const auto& entry : friends) {
        // An empty name (two blanks after the command) names nobody, not a record without one.
        if (!target.empty() && entry.second.nickname == target) {
            found = &entry.second;
            break;
        }
    }
    if (!found) {
        systemLine(text("UI_CHAT_TARGET_NOT_FRIEND"));
        return -1;
    }
    if (holder) {
        holder->sendWhisper(found->casId, Kest::AString(whisper));
    }
    // Echoes the player's own whisper to the UI under the typed name; the offline notice below
    // follows it, so the player reads the line first and the remark after.
    DynamicProperty echo;
    echo.set("ToName", PropertyValue(target));
    echo.set("Type", PropertyValue("NexWhisper"));
    echo.set("ChatText", PropertyValue(whisper));
    fire("Whisper", echo);
    if (found->online == 0) {
        systemLine(text("UI_CHAT_TARGET_OFFLINE"));
    }
    return -1;
}

// --- server messages -------------------------------------------------------------------

int FriendCtrl::onPostMicroMessage(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}})) {
        return 0;
    }
    // The server posts on the player's account without the player's action: on record.
    Kest::engineLog("[FriendCtrl]\tthe game server posts a micro-message for the player.");
    if (holder) {
        holder->sendMicroMessage(Kest::AString(args.get("1").getString()));
    }
    return 0;
}

int FriendCtrl::onPassFriendRequest(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}, {"2", String}})) {
        return 0;
    }
    Kest::engineLog("[FriendCtrl]\tthe game server asks the social service for a friend on the player's behalf.");
    // The log line above is written before this test, so the server's request is on record even
    // when no holder is there to carry it out.
    if (holder) {
        holder->requestFriend(Kest::AString(args.get("1").getString()), Kest::AString(args.get("2").getString()));
    }
    return 0;
}

int FriendCtrl::onRegistration(const std::string& name, const DynamicProperty& args)
{
    // The values may be the service's tokens: they are never written to the log (a dropped
    // message's line names only the field at fault).
    if (!MessageFields::accept(name, args, {{"1", String}, {"2", String}, {"3", String}})) {
        return 0;
    }
    // Fields "1" to "3" go to registration[0] to registration[2]. They are kept even when they
    // cannot be sent yet, for onFinishLoading to use.
    for (int i = 0; i < 3; ++i) {
        registration[i] = args.get(std::to_string(i + 1)).getString();
    }
    if (connected && holder) {
        holder->sendRegisterService(registration[0], registration[1], registration[2]);
    }
    return 0;
}

// --- holder notifications --------------------------------------------------------------

void FriendCtrl::storeAndAnnounce(const FriendRecord& record)
{
    FriendRecord& stored = friends[record.casId];
    stored = record;
    if (!stored.nickname.empty()) {
        // The handle is good only while this firing lasts: the rows copy what they show.
        DynamicProperty announce;
        announce.set("friend", PropertyValue(ObjectHandles::of(&stored)));
        fire("UI_addFriendtoList", announce);
    }
}

void FriendCtrl::onProfile(const DynamicProperty& n)
{
    // The fields marked true may be missing. A profile with only cas_id and avatar changes the
    // avatar and keeps the known nickname and last login.
    if (!acceptNotification(n, {{"cas_id", String},
                                {"avatar", String, true},
                                {"nickname", String, true},
                                {"last_login", Int, true}})) {
        return;
    }
    const std::string casId = n.get("cas_id").getString();
    auto found = friends.find(casId);
    FriendRecord record = found != friends.end() ? found->second : FriendRecord();
    record.casId = casId;
    if (n.isExist("avatar")) {
        record.avatar = n.get("avatar").getString();
    }
    if (n.isExist("nickname")) {
        record.nickname = n.get("nickname").getString();
    }
    if (n.isExist("last_login")) {
        record.lastLogin = n.get("last_login").getInteger();
    }
    storeAndAnnounce(record);
}

// Replaces a friend's whole status. Fields other than data_type and cas_id are status pairs; at
// least one means online, none means offline.
void FriendCtrl::onStatus(const DynamicProperty& n)
{
    if (!acceptNotification(n, {{"cas_id", String}})) {
        return;
    }
    // Status field names are not fixed, so no rule list can cover them. Checking them all before
    // anything is changed means one bad field drops the notification whole, with the stored record
    // and the chat untouched.
    for (const auto& entry : n) {
        if (entry.first != "data_type" && entry.first != "cas_id" && entry.second.type() != String) {
            MessageFields::logDropped("social notification \"status\"", n,
                                      "field \"" + entry.first + "\" is no text");
            return;
        }
    }
    const std::string casId = n.get("cas_id").getString();
    auto found = friends.find(casId);
    FriendRecord record = found != friends.end() ? found->second : FriendRecord();
    record.casId = casId;
    // The nickname the log-in lines name is the one known before this notification.
    const std::string nickname = escapeChatText(record.nickname);
    const bool relay = relayMode();
    // Values are emptied but their keys stay. If "a" and "b" were set and only "b" comes now, "a"
    // remains as an empty string and "b" takes the new value.
    for (auto& pair : record.statusPairs) {
        pair.second.clear();
    }
    record.online = 0;
    bool loginLine = false;
    for (const auto& entry : n) {
        if (entry.first == "data_type" || entry.first == "cas_id") {
            continue;
        }
        record.statusPairs[entry.first] = entry.second.getString();
        record.online = 1;
        if (relay) {
            systemLine(nickname + text("UI_FRIEND_LOGIN_MSG"));
            loginLine = true;
        }
    }
    // loginLine is still false only when the notification held no status field, which is the
    // offline case.
    if (relay && !loginLine) {
        systemLine(nickname + text("UI_FRIEND_LOGOUT_MSG"));
    }
    storeAndAnnounce(record);
}

// Hands an incoming text to the chat as "NexWhisperMe"; micro-messages and whispers both end here.
// The sender goes out as a number, so "1002" becomes 1002.0, and a cas_id that does not parse is
// logged and its text not shown.
void FriendCtrl::fireWhisperMe(const std::string& nickname, const std::string& casId, const std::string& body,
                               const DynamicProperty& notification)
{
    double sender = 0.0;
    if (!MessageFields::parseNumber(casId, sender)) {
        MessageFields::logDropped("social notification", notification,
                                  "the cas_id \"" + casId + "\" is no decimal number");
        return;
    }
    DynamicProperty line;
    line.set("1", PropertyValue(nickname));
    line.set("2", PropertyValue(sender));
    line.set("3", PropertyValue(0.0));
    line.set("4", PropertyValue("NexWhisper"));
    line.set("5", PropertyValue(body));
    fire("NexWhisperMe", line);
}

void FriendCtrl::onMicroMessage(const DynamicProperty& n)
{
    if (!acceptNotification(n, {{"cas_id", String}, {"text", String}})) {
        return;
    }
    const std::string casId = n.get("cas_id").getString();
    const std::string body = n.get("text").getString();
    auto found = friends.find(casId);
    FriendRecord record = found != friends.end() ? found->second : FriendRecord();
    // A text equal to the last one stored for this friend is dropped, so a repeated notification
    // neither announces the friend nor shows the line again.
    if (body == record.lastMessage) {
        return;
    }
    record.casId = casId;
    record.lastMessage = body;
    storeAndAnnounce(record);
    const FriendRecord& stored = friends[casId];
    // A micro-message from someone whose nickname is unknown is stored but not shown in the chat.
    if (!stored.nickname.empty()) {
        fireWhisperMe(stored.nickname, casId, body, n);
    }
}

void FriendCtrl::onWhisper(const DynamicProperty& n)
{
    if (!acceptNotification(n, {{"cas_id", String}, {"text", String}})) {
        return;
    }
    const std::string casId = n.get("cas_id").getString();
    // Creates a record when the sender is unknown, so a whisper is passed on even with an empty
    // nickname, unlike a micro-message. The friend list is not told.
    FriendRecord& record = friends[casId];
    if (record.casId.empty()) {
        record.casId = casId;
    }
    fireWhisperMe(record.nickname, casId, n.get("text").getString(), n);
}

void FriendCtrl::onFriendRequest(const DynamicProperty& n)
{
    if (!acceptNotification(n, {{"cas_id", String}, {"nickname", String}, {"request_msg", String}})) {
        return;
    }
    // The notice is a window of the UI, so a request that arrives while CEGUI is not running is
    // dropped before one is made.
    if (!CEGUI::System::getSingletonPtr()) {
        return;
    }
    std::string body = n.get("nickname").getString() + text("UI_REQUEST_FRIEND") + n.get("request_msg").getString();
    // The filter runs before the escaping below, so it sees the words as they were written,
    // without added escape characters.
    if (neighbours.wordFilter) {
        body = neighbours.wordFilter->filter(body);
    }
    const std::string link = neighbours.serviceAddress ? neighbours.serviceAddress() : std::string();
    auto* notice = new NoticeMsg(n.get("cas_id").getString(), getText("UI_REQUEST_FRIEND_TITLE"),
                                 Kest::AString(escapeChatText(body)), Kest::AString(link), 0.0f);
    // Both button events are ones this class subscribes to: the player's answer comes back to
    // onAcceptFriend or onRejectFriend, which act only if the event carries a text field "exData".
    notice->okEventName = "UI_Accept_Friend";
    notice->cancelEventName = "UI_Reject_Add_Friend";
}
