/*
 * Merges quest messages into one record per quest, keyed by its "LuaFile", and passes each change
 * to the view, the hooks and the scripts' table. Records change only in handleQuestMessage(); the
 * view's events and the hook events merely send requests and leave the table alone. Unreadable
 * input is signalled by exceptions, which the event handlers catch and report, so none reaches the
 * event manager from there.
 */
#include "QuestCtrl.h"

#include "LuaEvent.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "QuestMessages.h"

#include <stdexcept>

QuestCtrl* QuestCtrl::instance = nullptr;

namespace {

std::string messageEvent(int message)
{
    return "_p_" + std::to_string(message);
}

// Takes the bag by value, so the message number under "0" never lands in the caller's copy.
void send(int message, DynamicProperty request)
{
    request.set("0", PropertyValue(message));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

void sendForQuest(int message, const std::string& luaFile)
{
    DynamicProperty request;
    request.set("1", PropertyValue(luaFile));
    send(message, request);
}

// The key's type when the bag holds it: the protocol's numbers are flt and its names str.
void requireType(const DynamicProperty& bag, const std::string& key, int type)
{
    // A missing key passes, because a message may carry only what changed.
    const auto it = bag.find(key);
    if (it != bag.end() && it->second.type() != type) {
        throw std::invalid_argument("\"" + key + "\" is not a " +
                                    (type == MessageFields::Float ? "flt" : "str"));
    }
}

// Throws when the key is missing or no text, since the tables here are keyed by it. Callers need a
// catch around it.
std::string luaFileOf(const DynamicProperty& args)
{
    const auto it = args.find("LuaFile");
    if (it == args.end() || it->second.type() != MessageFields::String) {
        throw std::invalid_argument("no \"LuaFile\" text");
    }
    return it->second.getString();
}

void report(const std::string& name, const DynamicProperty& args, const std::string& reason)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->reportDropped(name, args, reason);
    }
}

} // namespace

QuestCtrl::QuestCtrl(const CEGUI::String* lastDeactivatedWindow) : questUI(lastDeactivatedWindow)
{
    const std::pair<const char*, std::string> hooks[] = {
        {"use_item", "UI_ItemDoubleClick"}, {"char_ui_updated", messageEvent(202)},
        {"enter_map", messageEvent(40)},    {"npc_talk", messageEvent(91)},
        {"item_updated", messageEvent(71)},
    };
    // Kept in both directions: addHook() looks up the event of a hook, onHookEvent() the hook of
    // an event. Two hooks on one event would leave only the later one in eventHooks. Nothing is
    // subscribed until a quest uses the hook.
    for (const auto& [hook, event] : hooks) {
        hookEvents[hook] = event;
        eventHooks[event] = hook;
    }
    subscribeEvent(messageEvent(QuestMessages::kQuest), &QuestCtrl::onQuestMessage);
    subscribeEvent("UI_QUEST_REQUEST_DETAIL", &QuestCtrl::onRequestDetail);
    subscribeEvent("UI_QUEST_DELETE", &QuestCtrl::onDelete);
    subscribeEvent("UI_QUEST_DOSELECT", &QuestCtrl::onDoSelect);
}

QuestCtrl::~QuestCtrl() = default;

int QuestCtrl::onQuestMessage(const std::string& name, const DynamicProperty& message)
{
    // A message the client cannot read is dropped whole; the quests stay as they were.
    try {
        handleQuestMessage(message);
    } catch (const std::exception& e) {
        report(name, message, e.what());
    }
    return 0;
}

void QuestCtrl::handleQuestMessage(const DynamicProperty& message)
{
    // These checks come before the first change, because an exception further down would leave the
    // quest half updated.
    const std::string luaFile = luaFileOf(message);
    for (const char* key : {"Delete", "Finished", "QuestID", "Sort"}) {
        requireType(message, key, MessageFields::Float);
    }
    for (const char* key : {"Name", "Class", "Detail", "Award", "TrackDetail"}) {
        requireType(message, key, MessageFields::String);
    }
    // Stops at the first gap: with "Hook1" and "Hook3" in the message, "Hook3" is not checked
    // here.
    for (int i = 1; message.isExist("Hook" + std::to_string(i)); ++i) {
        requireType(message, "Hook" + std::to_string(i), MessageFields::String);
    }

    LuaEvent* scripts = LuaEvent::getSingletonPtr();
    // A "Delete" of 0 is an ordinary update.
    if (message.isExist("Delete") && message.get("Delete").getDouble() != 0.0) {
        quests.erase(luaFile);
        questUI.updateQuestItem(message);
        removeHooks(luaFile);
        if (scripts) {
            // Scripts then find no entry at all, which differs from false, the value of a known
            // but unfinished quest.
            scripts->questTable.erase(luaFile);
        }
        return;
    }

    // Creates the record for a quest not seen before. Keys absent from the message keep their old
    // value: {"Name": "A", "Finished": 0} and a message with "Finished" 1 give {"Name": "A",
    // "Finished": 1}. "LuaFile" is merged as well, and onHookEvent() relies on finding it there.
    DynamicProperty& quest = quests[luaFile];
    for (const auto& [key, value] : message) {
        quest.set(key, value);
    }
    // The view may fire events whose handlers change the table: it works on a copy.
    const DynamicProperty merged = quest;
    questUI.updateQuestItem(merged);
    // Reads the merged record, where an older "Hook2" can bridge a gap in the message and lead to
    // an unchecked "Hook3"; hence the type test. Adding a hook again changes nothing, as the users
    // are a set.
    for (int i = 1;; ++i) {
        const auto hook = merged.find("Hook" + std::to_string(i));
        if (hook == merged.end() || hook->second.type() != MessageFields::String) {
            break;
        }
        addHook(hook->second.getString(), luaFile);
    }
    if (scripts) {
        const auto finished = merged.find("Finished");
        // Only exactly 1 counts as finished; a missing key gives false.
        scripts->questTable[luaFile] = finished != merged.end() &&
                                       finished->second.type() == MessageFields::Float &&
                                       finished->second.getDouble() == 1.0;
    }
    // Asks the message and not the merged record: a "NewQuest" once merged stays in the record,
    // and the dialog would open again on each later update.
    if (message.isExist("NewQuest")) {
        DynamicProperty open;
        open.set("ForceOpen", PropertyValue(1.0));
        questUI.onOpenQuestDialog("UI_OpenQuestDialog", open);
        questUI.selectQuest(luaFile);
    }
    if (message.isExist("TrackDetail")) {
        questUI.showTrackDetail(merged);
    }
}

// A hook name without an event here is ignored, and the quest itself is still kept.
void QuestCtrl::addHook(const std::string& hook, const std::string& luaFile)
{
    const auto event = hookEvents.find(hook);
    if (event == hookEvents.end()) {
        return;
    }
    std::set<std::string>& users = hookQuests[hook];
    users.insert(luaFile);
    // The size is also 1 when the only user is added again, so the subscription is checked too.
    if (users.size() == 1 && !isSubscribedEvent(event->second)) {
        subscribeEvent(event->second, &QuestCtrl::onHookEvent);
    }
}

void QuestCtrl::removeHooks(const std::string& luaFile)
{
    for (auto it = hookQuests.begin(); it != hookQuests.end();) {
        it->second.erase(luaFile);
        // When the last quest leaves a hook, its event is dropped together with the entry, so the
        // next user starts from an empty set and subscribes again. erase() returns the next
        // position, as the old iterator is no longer valid.
        if (it->second.empty()) {
            unsubscribeEvent(hookEvents[it->first]);
            it = hookQuests.erase(it);
        } else {
            ++it;
        }
    }
}

// Goes from event to hook to quests and sends one request for each: "_p_71" is "item_updated", and
// two quests using it cause two requests.
int QuestCtrl::onHookEvent(const std::string& name, const DynamicProperty&)
{
    const auto hook = eventHooks.find(name);
    if (hook == eventHooks.end()) {
        return 0;
    }
    const auto users = hookQuests.find(hook->second);
    if (users == hookQuests.end()) {
        return 0;
    }
    // A copy: the answers arrive later, but nothing here may change the set under the loop.
    const std::set<std::string> luaFiles = users->second;
    for (const std::string& luaFile : luaFiles) {
        const auto quest = quests.find(luaFile);
        if (quest != quests.end()) {
            sendForQuest(QuestMessages::kRequestDetail, quest->second.get("LuaFile").getString());
        }
    }
    return 0;
}

int QuestCtrl::onRequestDetail(const std::string& name, const DynamicProperty& args)
{
    try {
        sendForQuest(QuestMessages::kRequestDetail, luaFileOf(args));
    } catch (const std::exception& e) {
        report(name, args, e.what());
    }
    return 0;
}

// Only asks. The record stays until the server answers with a message that has "Delete" set.
int QuestCtrl::onDelete(const std::string& name, const DynamicProperty& args)
{
    try {
        sendForQuest(QuestMessages::kAbandon, luaFileOf(args));
    } catch (const std::exception& e) {
        report(name, args, e.what());
    }
    return 0;
}

int QuestCtrl::onDoSelect(const std::string& name, const DynamicProperty& args)
{
    try {
        const std::string luaFile = luaFileOf(args);
        // Works on a copy because the arguments are const; the command and input fields keep their
        // keys, and only the quest's name moves to "1".
        DynamicProperty request = args;
        request.remove("LuaFile");
        request.set("1", PropertyValue(luaFile));
        send(QuestMessages::kChoose, request);
    } catch (const std::exception& e) {
        report(name, args, e.what());
    }
    return 0;
}
