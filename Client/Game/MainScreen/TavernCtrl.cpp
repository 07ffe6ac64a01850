/*
 * Stands between the tavern's server messages and its window. Incoming messages arrive as events,
 * have their fields checked and are passed to the view; a message that fails a check goes no
 * further. Clicks come back from the view as UI events and leave as requests that carry the
 * message number in "0". The two directions share no state, so a request does not wait for its
 * answer here.
 */
#include "TavernCtrl.h"

#include "MessageFields.h"
#include "MessageProcessor.h"
#include "TavernMessages.h"

#include <cmath>
#include <limits>
#include <stdexcept>

TavernCtrl* TavernCtrl::instance = nullptr;

namespace {

void send(DynamicProperty& request)
{
    // Without a connection the request is dropped: nothing waits for an answer.
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

// Bars and rank that no window can take: not a number, or a rank past any text id.
std::string unusableNumber(const DynamicProperty& args)
{
    // Covers the twelve bars and the rank. Key 14 is skipped because it holds the appearance,
    // which is a string and not a number.
    for (int key = 2; key <= 15; ++key) {
        if (key == 14) {
            continue;
        }
        const double value = MessageFields::number(args, std::to_string(key));
        if (!std::isfinite(value)) {
            return "field \"" + std::to_string(key) + "\" is not a finite number";
        }
    }
    // The view cuts the rank to a whole number and converts it to long, which is undefined for a
    // value that does not fit. The limit applies to both signs: 2147483647 is refused, while -3.7
    // passes and becomes -3.
    const double rank = MessageFields::number(args, "15");
    if (std::fabs(rank) >= static_cast<double>(std::numeric_limits<int>::max())) {
        return "the rank in field \"15\" is out of range";
    }
    return std::string();
}

} // namespace

TavernCtrl::TavernCtrl()
{
    // Server messages are heard under "_p_" and their number, so the hire offer is "_p_660".
    subscribeEvent("_p_" + std::to_string(TavernMessages::kHireOffer), &TavernCtrl::onHireOffer);
    subscribeEvent("_p_" + std::to_string(TavernMessages::kHiredCharacter), &TavernCtrl::onHiredCharacter);
    subscribeEvent("UI_TavernClickBtn1", &TavernCtrl::onHireClicked);
    // All three buttons share one handler, which tells them apart by the event's name.
    subscribeEvent("UI_TavernClickBtn2", &TavernCtrl::onHireClicked);
    subscribeEvent("UI_TavernClickBtn3", &TavernCtrl::onHireClicked);
    subscribeEvent("Logic_GiveUp_Venture", &TavernCtrl::onGiveUp);
}

int TavernCtrl::onHireOffer(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(
            name, args,
            {{"1", MessageFields::String}, {"2", MessageFields::String}, {"3", MessageFields::String}})) {
        return 0;
    }
    for (int i = 0; i < TavernUI::kCandidates; ++i) {
        // The message's keys count from 1 and the array from 0: key "1" fills entry 0.
        mHireCost[i] = args.get(std::to_string(i + 1)).getString();
    }
    mView.showHire(mHireCost);
    return 0;
}

int TavernCtrl::onHiredCharacter(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args,
                               {{"1", MessageFields::String},
                                {"2", MessageFields::Number},
                                {"3", MessageFields::Number},
                                {"4", MessageFields::Number},
                                {"5", MessageFields::Number},
                                {"6", MessageFields::Number},
                                {"7", MessageFields::Number},
                                {"8", MessageFields::Number},
                                {"9", MessageFields::Number},
                                {"10", MessageFields::Number},
                                {"11", MessageFields::Number},
                                {"12", MessageFields::Number},
                                {"13", MessageFields::Number},
                                {"14", MessageFields::String},
                                {"15", MessageFields::Number}})) {
        return 0;
    }
    // accept() is given only the field types; the values need this second check before the view
    // calculates with them.
    const std::string unusable = unusableNumber(args);
    if (!unusable.empty()) {
        MessageFields::logDropped(name, args, unusable);
        return 0;
    }
    // The view throws when the appearance cannot be read. The message is then logged as dropped,
    // and the error does not travel on into the event dispatch.
    try {
        mView.showCharacter(args);
    } catch (const std::runtime_error& e) {
        MessageFields::logDropped(name, args, e.what());
    }
    return 0;
}

int TavernCtrl::onHireClicked(const std::string& name, const DynamicProperty&)
{
    // The candidate is the last character of the event's name.
    DynamicProperty request;
    request.set("0", PropertyValue(TavernMessages::kHire));
    // "UI_TavernClickBtn2" ends in '2', and '2' - '0' gives 2.0 for the request. This works only
    // while the event names end in a single digit.
    request.set("1", PropertyValue(static_cast<double>(name.back() - '0')));
    send(request);
    return 0;
}

int TavernCtrl::onGiveUp(const std::string&, const DynamicProperty&)
{
    DynamicProperty request;
    // The request names no character; the message number is all it carries.
    request.set("0", PropertyValue(TavernMessages::kGiveUp));
    send(request);
    return 0;
}
