#pragma once

#include "EventManager.h"
#include "KestString.h"

#include <CEGUI/Event.h>
#include <CEGUI/String.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace CEGUI {
class Combobox;
class EventArgs;
class ItemEntry;
class ItemListbox;
class RegexMatcher;
class Window;
} // namespace CEGUI

class ItemData;

// The auction window and its sell window. The auction window browses the offers by class
// and level range, searches them, bids and buys out, and lists the player's own offers; the
// sell window takes one item dragged from the bag, asks how much of a stack to offer, lets
// the server check it and sends the offer. The server keeps the offers and the money rules;
// this dialog refuses locally only what it can see is wrong. Both layouts are loaded with the
// first item list. Main thread only.
class AuctionUI : public SafeSubscriber {
public:
    // The server's clock in milliseconds, for the offers' time left.
    typedef std::function<std::int64_t()> ServerClock;

    AuctionUI(ItemData& items, ServerClock serverTime);
    ~AuctionUI() override;
    AuctionUI(const AuctionUI&) = delete;
    AuctionUI& operator=(const AuctionUI&) = delete;

    // Calls of the controller.
    void addClass(const std::string& id, const std::string& text);
    void relayout();
    // Empties the sell slot unless it holds another item than `id` (0: whatever it holds);
    // with release the bag's item is usable again.
    void clearSellSlot(bool release, double id);
    void showKeepPrice(double price);

    int onItemList(const std::string& name, const DynamicProperty& args);
    int onForceClose(const std::string& name, const DynamicProperty& args);
    int onItemDelete(const std::string& name, const DynamicProperty& args);
    int onItemAdd(const std::string& name, const DynamicProperty& args);

    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onClassOrLevelChosen(const CEGUI::EventArgs& args);
    bool onNextPage(const CEGUI::EventArgs& args);
    bool onPreviousPage(const CEGUI::EventArgs& args);
    bool onOfferSelected(const CEGUI::EventArgs& args);
    bool onBid(const CEGUI::EventArgs& args);
    bool onBuyout(const CEGUI::EventArgs& args);
    bool onNewSell(const CEGUI::EventArgs& args);
    bool onHelp(const CEGUI::EventArgs& args);
    bool onSearchActivated(const CEGUI::EventArgs& args);
    bool onSearch(const CEGUI::EventArgs& args);
    bool onTabChanged(const CEGUI::EventArgs& args);
    bool onSellClose(const CEGUI::EventArgs& args);
    bool onItemDropped(const CEGUI::EventArgs& args);
    bool onOffer(const CEGUI::EventArgs& args);

    // The text of the buyout question for a price and an item name: the localized text
    // "UI_AUCTION_BUYOUT_SURE" with its two placeholders, an integer and a text, filled.
    static Kest::AString buyoutQuestion(double price, const std::string& itemName);
    // The wiki's address of the auction guide, from the setting "WikiHost"; empty without one.
    static std::string wikiGuideAddress();

    CEGUI::Window* root() const { return mRoot; }
    CEGUI::Window* sellRoot() const { return mSellRoot; }
    double sellItemId() const { return mSellItemId; }
    double sellCount() const { return mSellCount; }
    double selectedAuctionId() const { return mSelectedAuctionId; }
    // The bag's window of the item being offered while it is locked, or null.
    CEGUI::Window* lockedBagWindow() const { return mSellItemWindow; }

    static const char* const kDialogLayout; // "AuctionDialog.layout"
    static const char* const kSellLayout;   // "AuctionSell.layout"
    // What the price boxes accept: up to eight digits; the split box: up to three.
    static const char* const kPricePattern;
    static const char* const kSplitPattern;

private:
    void initLayout();
    void bindWindows();
    void addOfferRow(CEGUI::ItemListbox* list, const DynamicProperty& record, const std::string& listClass);
    // The level range chosen in the level box: 1 to 7.
    double chosenLevel() const;
    CEGUI::ItemEntry* selectedClass() const;
    CEGUI::ItemEntry* selectedOffer() const;
    // The offer selected in the browsing list becomes the one acted on; false without one.
    bool takeSelectedOffer(double& nowBid, double& buyout);
    void browse(double pageControl);
    void lockBagWindow(CEGUI::Window* window);
    // Ends the lock of the bag's window, if it still stands, and forgets it.
    void releaseBagWindow();
    void forgetBagWindow();
    CEGUI::Window* sellSlotItem() const;
    void forgetSplitBox();
    void closeSellWindow();

    ItemData& mItems;
    ServerClock mServerTime;

    CEGUI::Window* mRoot = nullptr;
    CEGUI::Window* mTab = nullptr;
    CEGUI::ItemListbox* mClassList = nullptr;
    CEGUI::ItemListbox* mItemList = nullptr;
    CEGUI::ItemListbox* mSellList = nullptr;
    CEGUI::Combobox* mLevelBox = nullptr;
    CEGUI::Window* mSearchBox = nullptr;
    CEGUI::Window* mPageLabel = nullptr;
    CEGUI::Window* mNextButton = nullptr;
    CEGUI::Window* mPrevButton = nullptr;
    CEGUI::Window* mBuyBar = nullptr;
    CEGUI::Window* mBidBox = nullptr;
    CEGUI::Window* mBidButton = nullptr;
    CEGUI::Window* mBuyoutButton = nullptr;

    CEGUI::Window* mSellRoot = nullptr;
    CEGUI::Window* mSellItemName = nullptr;
    CEGUI::Window* mSellSlot = nullptr;
    CEGUI::Window* mKeepPrice = nullptr;
    CEGUI::Window* mBasePriceBox = nullptr;
    CEGUI::Window* mBuyoutPriceBox = nullptr;
    CEGUI::Window* mOfferButton = nullptr;

    CEGUI::Window* mSellItemWindow = nullptr;
    // Forgets the bag's window should the bag destroy it while it is locked.
    CEGUI::Event::Connection mSellItemWindowGone;
    // A drop waits for its count (the split box, or the single item's own event).
    bool mAwaitingCount = false;
    // The split box's field while it is open: it uses our rule for what it accepts. The box
    // closed by its frame's button answers nothing: that counts as a cancel.
    CEGUI::Window* mSplitBox = nullptr;
    CEGUI::Event::Connection mSplitBoxGone;
    // Set while the dialog itself selects list entries: that is no choice of the player's.
    bool mFilling = false;
    double mSellItemId = 0.0;
    double mSellCount = 0.0;
    double mLastLevel = 0.0;
    std::string mCurrentClass;
    std::map<std::string, std::size_t> mClassIndex;
    double mSelectedAuctionId = 0.0;

    std::unique_ptr<CEGUI::RegexMatcher> mPriceMatcher;
    std::unique_ptr<CEGUI::RegexMatcher> mSplitMatcher;
    // The buyout question's answer reaches the dialog only while it lives.
    std::shared_ptr<AuctionUI*> mSelf;
};
