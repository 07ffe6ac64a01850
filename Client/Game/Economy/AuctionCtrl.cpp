/*
 * Passes the auction dialog's requests to the game server and hands the server's answers back to
 * the dialog. A request event arrives with named fields; forward checks them, copies them into
 * numbered message fields, and send adds the message number before handing the request to the
 * MessageProcessor. In the other direction, an item list is checked and fired again as an event
 * for the dialog, while the class list and the answer about selling an item are passed by direct
 * calls on mUI. The first accepted item list also triggers the one request for the class list,
 * because the dialog's windows are built when it handles an item list.
 */
#include "AuctionCtrl.h"

#include "AuctionMessages.h"
#include "EngineLog.h"
#include "MessageFields.h"
#include "MessageProcessor.h"

#include <utility>

AuctionCtrl* AuctionCtrl::instance = nullptr;

namespace {

using MessageFields::Float;
using MessageFields::String;

void send(int message, DynamicProperty request)
{
    // Field "0" carries the message number, so the request's own fields have to start at "1".
    request.set("0", PropertyValue(message));
    // Without a connection the request is lost, as every request of the game is.
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

// One request: each event key of the list, in order, becomes the message key "1", "2", ...
int forward(const std::string& name, const DynamicProperty& args, int message,
            std::initializer_list<MessageFields::Rule> keys)
{
    if (!MessageFields::accept(name, args, keys)) {
        return 0;
    }
    DynamicProperty request;
    int field = 1;
    // The order of the rules is the message layout, so reordering a caller's list changes what the
    // server reads. A bid for offer 77 at 500 leaves as "0" = 560, "1" = 77, "2" = 500.
    for (const MessageFields::Rule& key : keys) {
        request.set(std::to_string(field++), args.get(key.key));
    }
    send(message, std::move(request));
    return 0;
}

} // namespace

AuctionCtrl::AuctionCtrl(ItemData& items, AuctionUI::ServerClock serverTime)
    : mUI(items, std::move(serverTime))
{
    subscribeEvent("Logic_Auction_Browser", &AuctionCtrl::onBrowse);
    subscribeEvent("Logic_Auction_Search", &AuctionCtrl::onSearch);
    subscribeEvent("Logic_Auction_IsThisItemCanSell", &AuctionCtrl::onCanSell);
    subscribeEvent("Logic_Auction_SellItem", &AuctionCtrl::onSell);
    subscribeEvent("Logic_Auction_Buyout", &AuctionCtrl::onBuyout);
    subscribeEvent("Logic_Auction_Bid", &AuctionCtrl::onBid);
    // Server messages arrive as events named "_p_" plus the message number, so the item list is
    // "_p_552".
    subscribeEvent("_p_" + std::to_string(AuctionMessages::kItemList), &AuctionCtrl::onMsg552);
    subscribeEvent("_p_" + std::to_string(AuctionMessages::kClassList), &AuctionCtrl::onMsg554);
    subscribeEvent("_p_" + std::to_string(AuctionMessages::kCanSellAnswer), &AuctionCtrl::onMsg557);
}

AuctionCtrl::~AuctionCtrl() = default;

int AuctionCtrl::onBrowse(const std::string& name, const DynamicProperty& args)
{
    return forward(name, args, AuctionMessages::kBrowse,
                   {{"Class", String}, {"Level", Float}, {"PageControl", Float}});
}

int AuctionCtrl::onSearch(const std::string& name, const DynamicProperty& args)
{
    return forward(name, args, AuctionMessages::kSearch, {{"Text", String}});
}

int AuctionCtrl::onCanSell(const std::string& name, const DynamicProperty& args)
{
    return forward(name, args, AuctionMessages::kCanSell, {{"ItemID", Float}, {"Stack", Float}});
}

int AuctionCtrl::onSell(const std::string& name, const DynamicProperty& args)
{
    return forward(name, args, AuctionMessages::kSell,
                   {{"ItemID", Float}, {"Stack", Float}, {"BasePrice", Float}, {"BuyoutPrice", Float}});
}

int AuctionCtrl::onBuyout(const std::string& name, const DynamicProperty& args)
{
    return forward(name, args, AuctionMessages::kBuyout, {{"AuctionID", Float}, {"BuyoutPrice", Float}});
}

int AuctionCtrl::onBid(const std::string& name, const DynamicProperty& args)
{
    return forward(name, args, AuctionMessages::kBid, {{"AuctionID", Float}, {"BidPrice", Float}});
}

int AuctionCtrl::onMsg552(const std::string& name, const DynamicProperty& args)
{
    // The records themselves are checked one by one as the dialog reads them.
    if (!MessageFields::accept(name, args, {{"1", String}, {"2", Float}, {"3", Float}})) {
        return 0;
    }
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent("UI_Auction_ItemList", args);
    }
    // This comes after the event above because addClass drops classes while the dialog has no
    // class list box, and the dialog builds its windows while handling that event.
    if (!mClassListRequested) {
        mClassListRequested = true;
        DynamicProperty request;
        request.set("1", PropertyValue(0));
        send(AuctionMessages::kAskClassList, std::move(request));
    }
    return 0;
}

// Reads pairs of keys, "1ID" with "1Text", then "2ID" with "2Text", until a text is missing. A
// pair that fails the check is logged and skipped, so one bad class does not cost the ones after
// it.
int AuctionCtrl::onMsg554(const std::string&, const DynamicProperty& args)
{
    for (int n = 1; n < AuctionMessages::kClassLimit; ++n) {
        const std::string id = std::to_string(n) + "ID";
        const std::string text = std::to_string(n) + "Text";
        if (!args.isExist(text)) {
            break;
        }
        // The rules hold bare character pointers, so the two key strings are named locals that
        // outlive the call.
        const std::string fault = MessageFields::check(args, {{id.c_str(), String}, {text.c_str(), String}});
        if (!fault.empty()) {
            Kest::engineLog("Auction: class " + std::to_string(n) + " is left out: " + fault + ".");
            continue;
        }
        mUI.addClass(args.get(id).getString(), args.get(text).getString());
    }
    mUI.relayout();
    return 0;
}

int AuctionCtrl::onMsg557(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Float}, {"2", Float}, {"3", Float, true}})) {
        return 0;
    }
    // Field "2" equal to zero is a refusal: the item named by field "1" leaves the sell slot and
    // its bag window is unlocked. With any other value, field "3" is needed as the price to show,
    // which is why the check above lets it be absent.
    if (args.get("2").getDouble() == 0.0) {
        mUI.clearSellSlot(true, args.get("1").getDouble());
    } else if (args.isExist("3")) {
        mUI.showKeepPrice(args.get("3").getDouble());
    } else {
        MessageFields::logDropped(name, args, "field \"3\" is missing");
    }
    return 0;
}
