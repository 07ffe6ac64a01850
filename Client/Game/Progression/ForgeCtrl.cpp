/*
 * Stands between the forge dialog and the server: the constructor subscribes to the dialog's
 * events, and each handler checks the event's fields before it sends a request. An update event
 * sends nothing and only restarts the dialog's refresh timer.
 */
#include "ForgeCtrl.h"

#include "ForgeMessages.h"
#include "ForgeRequest.h"
#include "MessageFields.h"
#include "TimerManager.h"

#include <cmath>

using MessageFields::Float;
using MessageFields::String;

ForgeCtrl* ForgeCtrl::instance = nullptr;

ForgeCtrl::ForgeCtrl(ItemData& items, Role& role, ForgeUI::TooltipSource tooltip)
    : dialog(items, role, std::move(tooltip))
{
    subscribeEvent("UI_ClickForgeItemOK", &ForgeCtrl::onClickForgeItemOK);
    subscribeEvent("UI_ClickCompositeItemOK", &ForgeCtrl::onClickCompositeItemOK);
    subscribeEvent("UI_ForgeUIOpen", &ForgeCtrl::onForgeUIOpen);
    subscribeEvent("UI_ForgeCtrl_Update", &ForgeCtrl::onForgeCtrlUpdate);
}

ForgeCtrl::~ForgeCtrl() = default;

int ForgeCtrl::onClickForgeItemOK(const std::string& name, const DynamicProperty& args)
{
    if (MessageFields::accept(name, args, {{"LuaFile", String}})) {
        // The event's LuaFile value travels as field "1" of the request.
        ForgeMessages::send(ForgeMessages::kForge, {{"1", args.get("LuaFile")}});
    }
    return 0;
}

int ForgeCtrl::onClickCompositeItemOK(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"ID", Float}, {"Count", Float}})) {
        return 0;
    }
    // The server takes whole counts of at least one.
    const double count = args.get("Count").getDouble();
    // Written as a negated comparison so that NaN is refused too; 0 fails the first test and 2.5
    // the second, as its floor is 2.
    if (!(count >= 1) || count != std::floor(count)) {
        MessageFields::logDropped(name, args, "the count is no whole number of at least 1");
        return 0;
    }
    ForgeMessages::send(ForgeMessages::kComposite, {{"1", args.get("ID")}, {"2", PropertyValue(count)}});
    return 0;
}

int ForgeCtrl::onForgeUIOpen(const std::string&, const DynamicProperty&)
{
    return 0;
}

int ForgeCtrl::onForgeCtrlUpdate(const std::string&, const DynamicProperty&)
{
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        // Stopping first makes the wait begin anew: updates at 0 s and 0.2 s lead to one refresh
        // at about 0.5 s.
        timers->stopTimer(ForgeUI::kTimerName);
        timers->startTimer(ForgeUI::kTimerName);
    }
    return 0;
}
