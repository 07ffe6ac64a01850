/*
 * Turns the UI events of the tactics sets window into numbered request messages and hands the
 * server's set list back as a UI event. A request carries its message number under "0" and its
 * arguments from "1" on. Save and load add the character id kept from the last
 * "UI_Change_NowCharID", so that event has to come before them for the request to name a
 * character. The set list itself is not stored here.
 */
#include "TacticsSetCtrl.h"

#include "MessageFields.h"
#include "MessageProcessor.h"
#include "TacticsEditMessages.h"

TacticsSetCtrl* TacticsSetCtrl::instance = nullptr;

namespace {

void send(const DynamicProperty& request)
{
    // Without a connection the request is dropped: nothing waits for an answer.
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

} // namespace

TacticsSetCtrl::TacticsSetCtrl()
{
    subscribeEvent("UI_Change_NowCharID", &TacticsSetCtrl::onChangeNowCharID);
    subscribeEvent("UI_TacticsSet_Save", &TacticsSetCtrl::onSave);
    subscribeEvent("UI_TacticsSet_Load", &TacticsSetCtrl::onLoad);
    subscribeEvent("UI_TacticsSet_Delete", &TacticsSetCtrl::onDelete);
    subscribeEvent("_p_" + std::to_string(TacticsEditMessages::kSetList), &TacticsSetCtrl::onSetList);
}

int TacticsSetCtrl::onChangeNowCharID(const std::string& name, const DynamicProperty& args)
{
    // Arguments that are not accepted leave the previous character id in force.
    if (MessageFields::accept(name, args, {{"CharID", MessageFields::Number}})) {
        mNowCharID = MessageFields::number(args, "CharID");
    }
    return 0;
}

int TacticsSetCtrl::onSave(const std::string& name, const DynamicProperty& args)
{
    // This check has to come before the reads below, which take "Name" as a string and
    // "TacticsSet" as a number.
    if (!MessageFields::accept(name, args,
                               {{"Name", MessageFields::String}, {"TacticsSet", MessageFields::Number}})) {
        return 0;
    }
    DynamicProperty request;
    request.set("0", PropertyValue(TacticsEditMessages::kSaveSet));
    request.set("1", PropertyValue(args.get("Name").getString()));
    request.set("2", PropertyValue(MessageFields::number(args, "TacticsSet")));
    request.set("3", PropertyValue(mNowCharID));
    send(request);
    return 0;
}

int TacticsSetCtrl::onLoad(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"TacticsSet", MessageFields::Number}})) {
        return 0;
    }
    DynamicProperty request;
    request.set("0", PropertyValue(TacticsEditMessages::kLoadSet));
    request.set("1", PropertyValue(MessageFields::number(args, "TacticsSet")));
    request.set("2", PropertyValue(mNowCharID));
    send(request);
    return 0;
}

int TacticsSetCtrl::onDelete(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"TacticsSet", MessageFields::Number}})) {
        return 0;
    }
    // Unlike save and load, a delete names the set alone, without the character.
    DynamicProperty request;
    request.set("0", PropertyValue(TacticsEditMessages::kDeleteSet));
    request.set("1", PropertyValue(MessageFields::number(args, "TacticsSet")));
    send(request);
    return 0;
}

int TacticsSetCtrl::onSetList(const std::string&, const DynamicProperty& args)
{
    // The message number and the receive stamps are no sets; every text entry may be one.
    DynamicProperty sets;
    for (const auto& entry : args) {
        if (entry.first != "0" && entry.second.type() == MessageFields::String) {
            // The keys stay as the server sent them, because the window looks its sets up as "1",
            // "2" and so on. An empty list is fired too and leaves the window with its new-set
            // entry only.
            sets.set(entry.first, entry.second);
        }
    }
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent("UI_Tactics_Set", sets);
    }
    return 0;
}
