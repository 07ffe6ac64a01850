#pragma once

#include "AuctionUI.h"
#include "EventManager.h"

#include <string>

class ItemData;

// The auction house's link to the game server: the dialog's requests (events named
// "Logic_Auction_...") become server messages, and the server's lists and answers go to the
// dialog. The server keeps the offers, the paging position and the money rules. The
// registry of feature controllers makes the one instance with the game.
class AuctionCtrl : public SafeSubscriber {
public:
    static AuctionCtrl* instance;

    AuctionCtrl(ItemData& items, AuctionUI::ServerClock serverTime);
    ~AuctionCtrl() override;

    int onBrowse(const std::string& name, const DynamicProperty& args);
    int onSearch(const std::string& name, const DynamicProperty& args);
    int onCanSell(const std::string& name, const DynamicProperty& args);
    int onSell(const std::string& name, const DynamicProperty& args);
    int onBuyout(const std::string& name, const DynamicProperty& args);
    int onBid(const std::string& name, const DynamicProperty& args);

    int onMsg552(const std::string& name, const DynamicProperty& args);
    int onMsg554(const std::string& name, const DynamicProperty& args);
    int onMsg557(const std::string& name, const DynamicProperty& args);

    AuctionUI& ui() { return mUI; }

private:
    AuctionUI mUI;
    // The class list is asked for once, after the first item list.
    bool mClassListRequested = false;
};
