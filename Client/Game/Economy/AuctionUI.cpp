/*
 * Runs the auction dialog and the sell window: it shows the offers the server lists, and turns
 * clicks into "Logic_Auction_..." events instead of talking to the server itself. The first item
 * list loads both layouts and binds their windows; later lists refill the rows, and each row keeps
 * its offer's numbers as user strings that bidding and buying read back. Selling runs in steps: a
 * dropped bag item is locked, its count is settled, a copy is put in the slot, and the offer
 * button stays disabled until the server's answer arrives. mFilling marks selections made by the
 * code, so that they do not send new requests. mAwaitingCount marks a drop whose count is still
 * open. Bag windows are not owned here, so their destruction is watched and the lock is undone
 * when the sale ends or is dropped.
 */
#include "AuctionUI.h"

#include "AuctionMessages.h"
#include "DescHelper.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "GlobalDefine.h"
#include "InputBox.h"
#include "ItemData.h"
#include "ItemHelper.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MsgBox.h"
#include "TextFormat.h"
#include "Vizizozuve.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>

#include <cmath>
#include <utility>

const char* const AuctionUI::kDialogLayout = "AuctionDialog.layout";
const char* const AuctionUI::kSellLayout = "AuctionSell.layout";
// Each digit is optional, so the pattern describes an empty box as well as up to eight digits;
// 99999999 is the largest price it covers.
const char* const AuctionUI::kPricePattern = "([0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?)";
// The same form with three digits, so the largest count it covers is 999.
const char* const AuctionUI::kSplitPattern = "([0-9]?[0-9]?[0-9]?)";

namespace {

// The colour tag stays in force for the text that follows, so a number appended after this mark
// takes its colour until another colour tag comes.
const char* const kGoldMark = " [image-size='w:21 h:14'][image='qorDefault/GoldIcon'][colour='FFFFD478'] ";
// The path is already percent-encoded and is appended to the host as it stands.
const char* const kWikiGuidePath = "/index.php/%E6%8B%8D%E5%8D%96%E5%B1%8B%E5%85%A5%E9%97%A8";
// Both the item ids of the level box and the numbers at the end of its text keys run from 1 to
// this value.
const int kLevelRanges = 7;

void fire(const std::string& name, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args);
    }
}

CEGUI::Window* find(const char* name)
{
    return Kest::GUICompat::findWindow(name);
}

// A number a player typed or a window holds; false when the text is no number.
bool readNumber(const CEGUI::Window* box, double& value)
{
    return box && MessageFields::parseNumber(ceguiStringToUtf8(box->getText()), value);
}

// Reads back a number that was stored on a window as text. A key that was never set gives 0, which
// callers treat as no price or no match.
double userNumber(const CEGUI::Window* window, const char* key)
{
    double value = 0.0;
    if (window->isUserStringDefined(key)) {
        MessageFields::parseNumber(ceguiStringToUtf8(window->getUserString(key)), value);
    }
    return value;
}

// The whole part of a price or a count, as text.
std::string wholeText(double value)
{
    return ItemHelper::numberText(std::trunc(value));
}

void subscribe(CEGUI::Window* window, const CEGUI::String& event,
               bool (AuctionUI::*handler)(const CEGUI::EventArgs&), AuctionUI* self)
{
    if (window) {
        window->subscribeEvent(event, CEGUI::Event::Subscriber(handler, self));
    }
}

// Takes the pointer by reference so the caller's copy becomes null too. The isAlive test covers a
// window that was already destroyed elsewhere, for which a second destroy would act on a dangling
// pointer.
void destroyWindow(CEGUI::Window*& window)
{
    if (window && CEGUI::WindowManager::getSingletonPtr() &&
        CEGUI::WindowManager::getSingleton().isAlive(window)) {
        CEGUI::WindowManager::getSingleton().destroyWindow(window);
    }
    window = nullptr;
}

} // namespace

// The two matchers belong to this object, and edit boxes receive bare pointers to them. mSelf is a
// shared cell holding this object's address; callbacks that may outlive the dialog keep a weak
// reference to the cell instead of capturing the dialog.
AuctionUI::AuctionUI(ItemData& items, ServerClock serverTime)
    : mItems(items), mServerTime(std::move(serverTime)),
      mPriceMatcher(std::make_unique<TextPattern>(kPricePattern)),
      mSplitMatcher(std::make_unique<TextPattern>(kSplitPattern)), mSelf(std::make_shared<AuctionUI*>(this))
{
    subscribeEvent("UI_Auction_ItemList", &AuctionUI::onItemList);
    subscribeEvent("UI_ForceCloseAuction", &AuctionUI::onForceClose);
    subscribeEvent("UI_ItemDelete", &AuctionUI::onItemDelete);
    subscribeEvent("UI_Auction_ItemAdd", &AuctionUI::onItemAdd);
}

// Emptying the cell comes first, so a buyout question still open finds no dialog and does nothing.
// Without a CEGUI system there are no windows left to touch, so the rest is skipped.
AuctionUI::~AuctionUI()
{
    *mSelf = nullptr;
    if (!CEGUI::System::getSingletonPtr()) {
        return;
    }
    // An item still held for an offer goes back to the bag, which the game deletes after us.
    releaseBagWindow();
    if (mSplitBox) {
        // The split box's field must not keep our rule past us.
        static_cast<CEGUI::Editbox*>(mSplitBox)->setValidator(nullptr);
    }
    // Disconnects the split box's destruction handler, which captures this object and would
    // otherwise run after it is gone.
    forgetSplitBox();
    destroyWindow(mSellRoot);
    destroyWindow(mRoot);
}

// Loads both layouts once; the first item list gets here, and later calls return at the test of
// mRoot. Until then the window members are unset, which is why methods reachable from outside test
// mRoot, mSellRoot or the widget they need.
void AuctionUI::initLayout()
{
    if (mRoot) {
        return;
    }
    mRoot = loadLayout(kDialogLayout);
    mSellRoot = loadLayout(kSellLayout);
    for (CEGUI::Window* root : {mRoot, mSellRoot}) {
        // The screen's destruction must not take these windows along, since the destructor
        // destroys them itself.
        root->setDestroyedByParent(false);
        root->hide();
        if (CEGUI::Window* screen = mainScreenRootWindow()) {
            screen->addChild(root);
        }
    }
    bindWindows();
}

// Looks up the widgets by name and connects their events. A widget that is missing, or is of
// another type than its cast expects, ends up null; subscribe skips null windows and the handlers
// test for them, so an altered layout loses a function instead of crashing.
void AuctionUI::bindWindows()
{
    mTab = find("AuctionDialog/tab");
    mClassList = dynamic_cast<CEGUI::ItemListbox*>(find("AuctionDialog/treeClass"));
    mItemList = dynamic_cast<CEGUI::ItemListbox*>(find("AuctionDialog/lstItem"));
    mSellList = dynamic_cast<CEGUI::ItemListbox*>(find("AuctionDialog/lstSell"));
    mLevelBox = dynamic_cast<CEGUI::Combobox*>(find("AuctionDialog/cbLevelSelect"));
    mSearchBox = find("AuctionDialog/SearchBar/textSearch");
    mPageLabel = find("AuctionDialog/lstItem/labPage");
    mNextButton = find("AuctionDialog/lstItem/btNext");
    mPrevButton = find("AuctionDialog/lstItem/btPrev");
    mBuyBar = find("AuctionDialog/BuyBar");
    mBidBox = find("AuctionDialog/textBid");
    mBidButton = find("AuctionDialog/btBid");
    mBuyoutButton = find("AuctionDialog/btBuyout");
    mSellItemName = find("AuctionSell/labItemName");
    mSellSlot = find("AuctionSell/Item");
    mKeepPrice = find("AuctionSell/labKeepPrice");
    mBasePriceBox = find("AuctionSell/txtBasePrice");
    mBuyoutPriceBox = find("AuctionSell/txtBuyoutPrice");
    mOfferButton = find("AuctionSell/OK");

    subscribe(mRoot, CEGUI::FrameWindow::EventCloseClicked, &AuctionUI::onCloseClicked, this);
    subscribe(mClassList, CEGUI::ItemListbox::EventSelectionChanged, &AuctionUI::onClassOrLevelChosen, this);
    subscribe(mLevelBox, CEGUI::Combobox::EventListSelectionAccepted, &AuctionUI::onClassOrLevelChosen, this);
    subscribe(mNextButton, CEGUI::PushButton::EventClicked, &AuctionUI::onNextPage, this);
    subscribe(mPrevButton, CEGUI::PushButton::EventClicked, &AuctionUI::onPreviousPage, this);
    subscribe(mItemList, CEGUI::ItemListbox::EventSelectionChanged, &AuctionUI::onOfferSelected, this);
    subscribe(mBidButton, CEGUI::PushButton::EventClicked, &AuctionUI::onBid, this);
    subscribe(mBuyoutButton, CEGUI::PushButton::EventClicked, &AuctionUI::onBuyout, this);
    subscribe(find("AuctionDialog/NewSell"), CEGUI::PushButton::EventClicked, &AuctionUI::onNewSell, this);
    subscribe(find("AuctionDialog/tab/pageSell/Help"), CEGUI::PushButton::EventClicked, &AuctionUI::onHelp,
              this);
    subscribe(mSearchBox, CEGUI::Window::EventActivated, &AuctionUI::onSearchActivated, this);
    subscribe(find("AuctionDialog/SearchBar/btSearch"), CEGUI::PushButton::EventClicked, &AuctionUI::onSearch,
              this);
    subscribe(mTab, CEGUI::TabControl::EventSelectionChanged, &AuctionUI::onTabChanged, this);
    subscribe(mSellRoot, CEGUI::FrameWindow::EventCloseClicked, &AuctionUI::onSellClose, this);
    subscribe(find("AuctionSell/FrameItem"), CEGUI::Window::EventDragDropItemDropped,
              &AuctionUI::onItemDropped, this);
    subscribe(mOfferButton, CEGUI::PushButton::EventClicked, &AuctionUI::onOffer, this);

    // Only real edit boxes take a validator, and all three price boxes share the one matcher.
    for (CEGUI::Window* box : {mBidBox, mBasePriceBox, mBuyoutPriceBox}) {
        if (auto* edit = dynamic_cast<CEGUI::Editbox*>(box)) {
            edit->setValidator(mPriceMatcher.get());
        }
    }
    // Nothing is selected yet, so there is no offer to bid on or buy until onOfferSelected enables
    // the buttons.
    for (CEGUI::Window* button : {mBidButton, mBuyoutButton}) {
        if (button) {
            button->disable();
        }
    }
    if (mLevelBox) {
        for (int level = 1; level <= kLevelRanges; ++level) {
            // The second argument is the item's id, running from 1 in step with the text key.
            auto* item = new CEGUI::ListboxTextItem(
                toCEGUIString(getText("UI_AUCTION_LEVELSEL_" + std::to_string(level))), level);
            if (CEGUI::ImageManager::getSingleton().isDefined("qorDefault/ComboboxSelectionBrush")) {
                item->setSelectionBrushImage("qorDefault/ComboboxSelectionBrush");
            }
            mLevelBox->addItem(item);
        }
        mLevelBox->setText(toCEGUIString(getText("UI_AUCTION_LEVELSEL_1")));
    }
}

// Adds one entry to the class list and remembers its position under the class id, so that
// onItemList can select it later. The window name contains the id, which makes a lookup by name
// the test for duplicates.
void AuctionUI::addClass(const std::string& id, const std::string& classText)
{
    if (!mClassList) {
        return;
    }
    const CEGUI::String name = utf8ToCEGUIString("AuctionDialog/listClass/item" + id);
    if (Kest::GUICompat::findWindow(name)) {
        Kest::engineLog("Auction: the class \"" + id + "\" is listed twice; the second is left out.");
        return;
    }
    CEGUI::Window* entry = Kest::GUICompat::createWindow("Skined/ListboxItem", name, mClassList);
    entry->setProperty("ImageWidth", "0");
    entry->setProperty("ImageHight", "20");
    entry->setFont("DroidSansFallback12");
    entry->setText(utf8ToCEGUIString("[colour='FFFFEFAF']" + classText));
    // The id travels with the entry; onClassOrLevelChosen and browse read it back to name the
    // class in their requests.
    entry->setUserString("ID", utf8ToCEGUIString(id));
    entry->setMouseInputPropagationEnabled(true);
    mClassIndex[id] = mClassList->getItemIndex(static_cast<CEGUI::ItemEntry*>(entry));
    // The item list that named the current class can arrive before the classes do, so its entry is
    // selected here once it exists. mFilling keeps that selection from being sent as a new
    // request.
    if (id == mCurrentClass) {
        mFilling = true;
        static_cast<CEGUI::ItemEntry*>(entry)->setSelected(true);
        mFilling = false;
    }
}

void AuctionUI::relayout()
{
    if (!mRoot) {
        return;
    }
    // Growing the frame by a pixel makes it lay out the classes just added.
    const CEGUI::USize size = mRoot->getSize();
    mRoot->setSize(CEGUI::USize(size.d_width + CEGUI::UDim(0, 1), size.d_height + CEGUI::UDim(0, 1)));
}

// Fields "1" to "3" are the class, the page and whether a next page exists; the records follow
// from field "4". They are read here without a type check because AuctionCtrl::onMsg552 checks
// them before firing this event.
int AuctionUI::onItemList(const std::string&, const DynamicProperty& args)
{
    if (!CEGUI::System::getSingletonPtr()) {
        return 0;
    }
    initLayout();
    mRoot->show();
    mRoot->activate();
    closeWindowStack.push_back(mRoot->getName());

    mCurrentClass = args.get("1").getString();
    // Search results belong to no class, so the selection in the class list is left as it was.
    if (mCurrentClass != "Search" && mClassList) {
        // The list shows what the server sent; picking its class here asks for nothing.
        mFilling = true;
        mClassList->clearAllSelections();
        const auto index = mClassIndex.find(mCurrentClass);
        // A class without a known entry falls back to position 0. The bounds test then covers a
        // list that is still empty, as it is when the first item list arrives.
        const std::size_t at = index == mClassIndex.end() ? 0 : index->second;
        if (at < mClassList->getItemCount()) {
            mClassList->getItemFromIndex(at)->setSelected(true);
        }
        mFilling = false;
    }

    const double page = std::trunc(args.get("2").getDouble());
    if (mPageLabel) {
        mPageLabel->setText(utf8ToCEGUIString(ItemHelper::numberText(page)));
    }
    // Page 1 has no predecessor. The page was cut to a whole number above, so 1.4 counts as 1 here
    // too.
    if (mPrevButton) {
        mPrevButton->setEnabled(page != 1.0);
    }
    if (mNextButton) {
        mNextButton->setEnabled(args.get("3").getDouble() > 0.0);
    }

    // The player's own offers go to the list on the sell page; every other class, search results
    // included, shares the main list.
    CEGUI::ItemListbox* list = mCurrentClass == "MySelling" ? mSellList : mItemList;
    if (!list) {
        return 0;
    }
    mFilling = true;
    list->clearAllSelections();
    // The old rows have to go before new ones are made: row names are built from offer ids, so an
    // offer that stays on the page would otherwise look like a duplicate.
    list->resetList();
    mFilling = false;
    if (list == mItemList) {
        // Nothing is selected any more.
        for (CEGUI::Window* button : {mBidButton, mBuyoutButton}) {
            if (button) {
                button->disable();
            }
        }
    }
    // The first missing key ends the list, while a bad record is only logged and skipped. With
    // fields "4", "5" and "7" present, the offer in "7" is not reached.
    for (int key = AuctionMessages::kFirstRecordKey; key < AuctionMessages::kRecordLimit; ++key) {
        const std::string keyText = std::to_string(key);
        if (!args.isExist(keyText)) {
            break;
        }
        const PropertyValue& value = args.get(keyText);
        DynamicProperty record;
        std::string reason;
        if (value.type() != MessageFields::String) {
            reason = "it is no text";
        } else {
            // Each record is itself a packed property set inside a text field. Unpacking can throw
            // on damaged bytes, either an exception object or a plain string, so both are caught
            // and turned into a reason for the log.
            try {
                const std::string bytes = value.getString();
                record.unmarshalingByteArray(bytes.data(), bytes.size());
                reason = MessageFields::check(record, {{"ID", MessageFields::Float},
                                                       {"Item", MessageFields::Float},
                                                       {"Icon", MessageFields::String},
                                                       {"Name", MessageFields::String},
                                                       {"ExpireDate", MessageFields::Float},
                                                       {"NowBidPrice", MessageFields::Float},
                                                       {"BuyoutPrice", MessageFields::Float},
                                                       {"LastBidName", MessageFields::String, true},
                                                       {"MaxBidPrice", MessageFields::Float, true}});
            } catch (const std::exception& error) {
                reason = error.what();
            } catch (const std::string& error) {
                reason = error;
            }
        }
        if (!reason.empty()) {
            Kest::engineLog("Auction: the offer in field \"" + keyText + "\" is left out: " + reason + ".");
            continue;
        }
        addOfferRow(list, record, mCurrentClass);
    }
    return 0;
}

// Builds one row from a record that onItemList has already checked, so the required fields are
// read without further tests. LastBidName and MaxBidPrice are optional and are tested before use.
void AuctionUI::addOfferRow(CEGUI::ItemListbox* list, const DynamicProperty& record,
                            const std::string& listClass)
{
    const double id = record.get("ID").getDouble();
    const std::string idText = ItemHelper::numberText(id);
    // The list is part of the name, so the same offer can stand in both lists at once.
    const CEGUI::String name = utf8ToCEGUIString(
        (list == mSellList ? "AuctionDialog/lstSell" : "AuctionDialog/lstItem") + ("/item" + idText));
    if (Kest::GUICompat::findWindow(name)) {
        Kest::engineLog("Auction: the offer " + idText + " is listed twice; the second is left out.");
        return;
    }
    const double nowBid = record.get("NowBidPrice").getDouble();
    const double buyout = record.get("BuyoutPrice").getDouble();

    CEGUI::Window* row = Kest::GUICompat::createWindow("Skined/AuctionListboxItem", name, list);
    row->setProperty("ImageWidth", "32");
    row->setProperty("ImageHight", "32");
    setImageProperty(row, "ListImage", record.get("Icon").getString());
    row->setProperty("Text1", utf8ToCEGUIString(record.get("Name").getString()));

    // The clock gives milliseconds and ExpireDate is in seconds. With the clock at 1000000000 and
    // an expiry of 1000600, the row shows 600 seconds left.
    const std::int64_t nowSeconds = (mServerTime ? mServerTime() : 0) / 1000;
    // A date far outside the clock's range shows as no time left rather than overflowing.
    const double left = std::trunc(record.get("ExpireDate").getDouble() - static_cast<double>(nowSeconds));
    // Converting a double that is not finite or does not fit into a 64-bit integer is undefined
    // behaviour, so the range is tested before the cast.
    const std::int64_t seconds =
        std::isfinite(left) && std::fabs(left) < 9.0e15 ? static_cast<std::int64_t>(left) : 0;
    row->setProperty("Text2", toCEGUIString(formatTimeSpan(seconds)));

    // Offers the player sells or bids on are labelled with the current price, others with the
    // lowest bid; the number is NowBidPrice in both cases.
    const bool own = listClass == "MySelling" || listClass == "MyBidding";
    std::string priceLine =
        (own ? getText("UI_AUCTION_NOWPRICE") : getText("UI_AUCTION_LOWBIDPRICE")).toUtf8() + kGoldMark +
        ItemHelper::numberText(nowBid) + "  [colour='FFFFFFFF']";
    if (record.isExist("LastBidName")) {
        // Another player's name: shown as typed, never as markup.
        priceLine += getText("UI_AUCTION_LASTBIDNAME").toUtf8() +
                     escapeChatText(record.get("LastBidName").getString());
    }
    if (record.isExist("MaxBidPrice")) {
        priceLine += getText("UI_AUCTION_YOURPRICE").toUtf8() +
                     ItemHelper::numberText(record.get("MaxBidPrice").getDouble());
    }
    row->setProperty("Text3", utf8ToCEGUIString(priceLine));
    // A buyout of 0 means the offer cannot be bought out, so the fourth text is not set.
    if (buyout > 0.0) {
        row->setProperty("Text4", utf8ToCEGUIString(getText("UI_AUCTION_BUYOUTPRICE").toUtf8() + kGoldMark +
                                                    ItemHelper::numberText(buyout)));
    }
    // The row is the store for these numbers: takeSelectedOffer reads all three back when the row
    // is selected, bid on or bought.
    row->setUserString("ID", utf8ToCEGUIString(idText));
    row->setUserString("NowBid", utf8ToCEGUIString(ItemHelper::numberText(nowBid)));
    row->setUserString("Buyout", utf8ToCEGUIString(ItemHelper::numberText(buyout)));
    row->setMouseInputPropagationEnabled(true);
    if (DescHelper* descriptions = DescHelper::getSingletonPtr()) {
        descriptions->bindWindow(row, "Item", PropertyValue(record.get("Item").getDouble()), false);
    }
}

int AuctionUI::onForceClose(const std::string&, const DynamicProperty&)
{
    if (mRoot) {
        mRoot->hide();
    }
    return 0;
}

// When an item is deleted, its bag window is forgotten without being unlocked, hence the false.
// clearSellSlot ignores the event if the id is not the item being sold.
int AuctionUI::onItemDelete(const std::string& name, const DynamicProperty& args)
{
    if (!mSellRoot || !MessageFields::accept(name, args, {{"ItemID", MessageFields::Float}})) {
        return 0;
    }
    clearSellSlot(false, args.get("ItemID").getDouble());
    return 0;
}

bool AuctionUI::onCloseClicked(const CEGUI::EventArgs&)
{
    mRoot->hide();
    return true;
}

CEGUI::ItemEntry* AuctionUI::selectedClass() const
{
    return mClassList ? mClassList->getFirstSelectedItem() : nullptr;
}

CEGUI::ItemEntry* AuctionUI::selectedOffer() const
{
    return mItemList ? mItemList->getFirstSelectedItem() : nullptr;
}

// The box counts from 0 and the server's levels from 1, so the third entry gives 3. Without the
// box the first level is used.
double AuctionUI::chosenLevel() const
{
    return mLevelBox ? static_cast<double>(findComboboxItemIndex(mLevelBox)) + 1.0 : 1.0;
}

// Serves both the class list and the level box. It stays silent for selections made by the code,
// when no class is selected, and when neither the class last shown nor the level last asked for
// has changed.
bool AuctionUI::onClassOrLevelChosen(const CEGUI::EventArgs&)
{
    const CEGUI::ItemEntry* entry = selectedClass();
    if (mFilling || !entry) {
        return true;
    }
    const std::string classId = ceguiStringToUtf8(entry->getUserString("ID"));
    const double level = chosenLevel();
    if (classId == mCurrentClass && level == mLastLevel) {
        return true;
    }
    mLastLevel = level;
    DynamicProperty request;
    request.set("Class", PropertyValue(classId));
    request.set("Level", PropertyValue(level));
    // Zero asks for no page step; onNextPage and onPreviousPage send 1 and -1 through browse.
    request.set("PageControl", PropertyValue(0.0));
    fire("Logic_Auction_Browser", request);
    return true;
}

// Asks for a neighbouring page of the selected class. There is no test for an unchanged choice
// here, because paging normally keeps both class and level. The level is stored so that the next
// choice is compared with what was really asked.
void AuctionUI::browse(double pageControl)
{
    const CEGUI::ItemEntry* entry = selectedClass();
    if (!entry) {
        return;
    }
    mLastLevel = chosenLevel();
    DynamicProperty request;
    request.set("Class", PropertyValue(ceguiStringToUtf8(entry->getUserString("ID"))));
    request.set("Level", PropertyValue(mLastLevel));
    request.set("PageControl", PropertyValue(pageControl));
    fire("Logic_Auction_Browser", request);
}

bool AuctionUI::onNextPage(const CEGUI::EventArgs&)
{
    browse(1.0);
    return true;
}

bool AuctionUI::onPreviousPage(const CEGUI::EventArgs&)
{
    browse(-1.0);
    return true;
}

bool AuctionUI::onTabChanged(const CEGUI::EventArgs&)
{
    auto* tab = dynamic_cast<CEGUI::TabControl*>(mTab);
    // Tab 1 is the sell page. Opening it asks for the class "MySelling", and onItemList puts that
    // answer into the sell list.
    if (!tab || tab->getSelectedTabIndex() != 1) {
        return true;
    }
    DynamicProperty request;
    request.set("Class", PropertyValue("MySelling"));
    request.set("Level", PropertyValue(1.0));
    request.set("PageControl", PropertyValue(0.0));
    fire("Logic_Auction_Browser", request);
    return true;
}

bool AuctionUI::onSearchActivated(const CEGUI::EventArgs&)
{
    // Only the untouched hint text is cleared; a search the player typed earlier stays for
    // editing.
    if (mSearchBox && mSearchBox->getText() == toCEGUIString(getText("UI_AUCTION_SEARCH_DEF_TEXT"))) {
        mSearchBox->setText("");
    }
    return true;
}

bool AuctionUI::onSearch(const CEGUI::EventArgs&)
{
    if (!mSearchBox) {
        return true;
    }
    DynamicProperty request;
    request.set("Text", PropertyValue(ceguiStringToUtf8(mSearchBox->getText())));
    fire("Logic_Auction_Search", request);
    return true;
}

// Reads the selected row's numbers and makes its offer the one acted on by setting
// mSelectedAuctionId. Without a selection it returns false and leaves both outputs and the id
// unchanged.
bool AuctionUI::takeSelectedOffer(double& nowBid, double& buyout)
{
    const CEGUI::ItemEntry* row = selectedOffer();
    if (!row) {
        return false;
    }
    mSelectedAuctionId = userNumber(row, "ID");
    nowBid = userNumber(row, "NowBid");
    buyout = userNumber(row, "Buyout");
    return true;
}

// Fills in the current bid as a starting value and sets the buttons for the chosen offer. Clearing
// the list can also raise this event; with no row selected it changes nothing.
bool AuctionUI::onOfferSelected(const CEGUI::EventArgs&)
{
    double nowBid = 0.0;
    double buyout = 0.0;
    if (!takeSelectedOffer(nowBid, buyout)) {
        return true;
    }
    if (mBidBox) {
        mBidBox->setText(utf8ToCEGUIString(wholeText(nowBid)));
    }
    if (mBidButton) {
        mBidButton->enable();
    }
    if (mBuyoutButton) {
        mBuyoutButton->setEnabled(buyout > 0.0);
    }
    // Once the current bid has reached the buyout price there is no room for a higher bid. With
    // both at 500 only the buyout button stays enabled; a buyout of 0 means none, so it is left
    // out of the comparison.
    if (buyout > 0.0 && nowBid == buyout && mBidButton) {
        mBidButton->disable();
    }
    return true;
}

// Checks the typed bid against the selected row before sending it. With a current bid of 100 and a
// buyout of 500, a bid of 600 brings the hint to buy out, 80 is refused as too low, and 100 up to
// 500 is sent.
bool AuctionUI::onBid(const CEGUI::EventArgs&)
{
    double nowBid = 0.0;
    double buyout = 0.0;
    if (!takeSelectedOffer(nowBid, buyout)) {
        return true;
    }
    double bid = 0.0;
    if (!readNumber(mBidBox, bid)) {
        // An empty box counts as 0, which the comparison with the current bid refuses whenever
        // that bid is above 0.
        bid = 0.0;
    }
    if (buyout > 0.0 && bid > buyout) {
        new MsgBox(getText("UI_MSGBOX_SYSTEMPROMPT"), getText("UI_AUCTION_PLEASE_BUYOUT"), 0);
        return true;
    }
    if (bid < nowBid) {
        new MsgBox(getText("UI_MSGBOX_SYSTEMPROMPT"), getText("UI_AUCTION_LOW_PRICE"), 0);
        return true;
    }
    DynamicProperty request;
    request.set("AuctionID", PropertyValue(mSelectedAuctionId));
    request.set("BidPrice", PropertyValue(bid));
    fire("Logic_Auction_Bid", request);
    return true;
}

Kest::AString AuctionUI::buyoutQuestion(double price, const std::string& itemName)
{
    // The localized text is the format, the item name only ever an argument; the result is
    // bounded as the question's box was: the format's length and room for a long name.
    const std::wstring format = getText("UI_AUCTION_BUYOUT_SURE").getWString();
    return Kest::AString(
        formatTextWide(format, {FormatArg(std::trunc(price)), FormatArg(itemName)}, format.size() + 1024));
}

bool AuctionUI::onBuyout(const CEGUI::EventArgs&)
{
    double nowBid = 0.0;
    double buyout = 0.0;
    if (!takeSelectedOffer(nowBid, buyout)) {
        return true;
    }
    // selectedOffer cannot be null here, since takeSelectedOffer has just found a selected row.
    const std::string name = ceguiStringToUtf8(selectedOffer()->getProperty("Text1"));
    MsgBox* box = new MsgBox(getText("UI_MSGBOX_AREUSURE"), buyoutQuestion(buyout, name), 1);
    // The question can stay open longer than the dialog lives. The callback therefore holds a weak
    // reference to the cell, and finds either no cell or a null pointer in it once the dialog is
    // gone.
    std::weak_ptr<AuctionUI*> cell = mSelf;
    // Only the offer asked about is bought: the selection, or the list under it, may have
    // changed while the question was open, and selecting moves the offer acted on.
    const double asked = mSelectedAuctionId;
    box->subscribeOK(CEGUI::SubscriberSlot([cell, asked](const CEGUI::EventArgs&) {
        const std::shared_ptr<AuctionUI*> self = cell.lock();
        AuctionUI* dialog = self ? *self : nullptr;
        const CEGUI::ItemEntry* now = dialog ? dialog->selectedOffer() : nullptr;
        if (now && userNumber(now, "ID") == asked) {
            dialog->mSelectedAuctionId = asked;
            DynamicProperty request;
            request.set("AuctionID", PropertyValue(asked));
            request.set("BuyoutPrice", PropertyValue(userNumber(now, "Buyout")));
            fire("Logic_Auction_Buyout", request);
        }
        return true;
    }));
    return true;
}

// Builds the guide's address from the configured host. An empty result means that no usable host
// is set, which onHelp reports. A host such as "name/path" is refused because of its slash.
std::string AuctionUI::wikiGuideAddress()
{
    GlobalDefine* global = GlobalDefine::getSingletonPtr();
    if (!global || !global->config.isExist("WikiHost") || global->config.get("WikiHost").type() != 3) {
        return std::string();
    }
    const std::string host = global->config.get("WikiHost").getString();
    // A host name only: anything that would change where the address leads is refused.
    if (host.empty() || host.find_first_of("/\\?#@ \t\r\n") != std::string::npos) {
        return std::string();
    }
    return "https://" + host + kWikiGuidePath;
}

bool AuctionUI::onHelp(const CEGUI::EventArgs&)
{
    const std::string address = wikiGuideAddress();
    Vizizozuve* browser = gameBrowser();
    // The setting is tested before the browser, so a bad host is logged even when no browser
    // exists.
    if (address.empty()) {
        Kest::engineLog("Auction: no usable wiki host is set (setting \"WikiHost\"); the guide cannot open.");
        return true;
    }
    if (!browser) {
        return true;
    }
    browser->openPage(getText("UI_WIKI_TITLE"), Kest::AString(address), false, "wiki");
    browser->showMainPage(true);
    return true;
}

// Opens the sell window with fresh boxes and asks for the bag to be opened, since items are
// dragged from there.
bool AuctionUI::onNewSell(const CEGUI::EventArgs&)
{
    mSellRoot->show();
    if (mBasePriceBox) {
        // Two is the least base price onOffer accepts, so the default can be offered as it stands.
        mBasePriceBox->setText("2");
    }
    if (mBuyoutPriceBox) {
        mBuyoutPriceBox->setText("");
    }
    if (mKeepPrice) {
        mKeepPrice->setText("");
    }
    mSellRoot->activate();
    closeWindowStack.push_back(mSellRoot->getName());
    if (mOfferButton) {
        // Offering has to wait for the server's answer about the item; showKeepPrice enables the
        // button again.
        mOfferButton->disable();
    }
    DynamicProperty open;
    open.set("ForceOpen", PropertyValue(1.0));
    fire("UI_ClickInventoryButton", open);
    return true;
}

// Finds the displayed copy by window id 1, which onItemAdd gives it. Other children of the slot
// are passed over.
CEGUI::Window* AuctionUI::sellSlotItem() const
{
    if (!mSellSlot) {
        return nullptr;
    }
    for (std::size_t i = 0; i < mSellSlot->getChildCount(); ++i) {
        CEGUI::Window* child = mSellSlot->getChildAtIdx(i);
        if (child->getID() == 1) {
            return child;
        }
    }
    return nullptr;
}

// Locks the bag window of the item being sold and keeps a pointer to it. The bag may destroy that
// window at any time, so its destruction is watched to drop the pointer. A window held earlier
// must be released first, as its pointer and connection are overwritten; onItemDropped does this
// through clearSellSlot.
void AuctionUI::lockBagWindow(CEGUI::Window* window)
{
    if (ItemHelper* helper = ItemHelper::getSingletonPtr()) {
        helper->lockItemWindow(window, false);
    } else {
        window->disable();
    }
    mSellItemWindow = window;
    mSellItemWindowGone =
        window->subscribeEvent(CEGUI::Window::EventDestructionStarted, [this](const CEGUI::EventArgs&) {
            mSellItemWindow = nullptr;
            mSellItemWindowGone = CEGUI::Event::Connection();
            return false;
        });
}

// Disconnects before clearing. If the connection stayed, closing the box after its answer would
// still run the handler set in onItemDropped.
void AuctionUI::forgetSplitBox()
{
    if (mSplitBoxGone.isValid()) {
        mSplitBoxGone->disconnect();
    }
    mSplitBoxGone = CEGUI::Event::Connection();
    mSplitBox = nullptr;
}

// Drops the pointer and its watch but leaves the bag window locked. releaseBagWindow is the
// variant that unlocks it first.
void AuctionUI::forgetBagWindow()
{
    if (mSellItemWindowGone.isValid()) {
        mSellItemWindowGone->disconnect();
    }
    mSellItemWindowGone = CEGUI::Event::Connection();
    mSellItemWindow = nullptr;
}

void AuctionUI::releaseBagWindow()
{
    if (mSellItemWindow) {
        ItemHelper::unlockItemWindow(mSellItemWindow);
    }
    forgetBagWindow();
}

// Starts a sale from a dropped bag item. The previous item is cleared first, so a drop that turns
// out to be unusable leaves an empty slot. A stack asks for a count in a split box, while a single
// item skips the box and reports "1" through the same event, so both paths continue in onItemAdd.
bool AuctionUI::onItemDropped(const CEGUI::EventArgs& args)
{
    CEGUI::Window* item = static_cast<const CEGUI::DragDropEventArgs&>(args).dragDropItem;
    // Only item windows carry an id; the slot's own window is no new drop.
    if (!item || !item->isUserStringDefined("ID") || item->getParent() == mSellSlot) {
        return true;
    }
    clearSellSlot(true, 0.0);
    double id = 0.0;
    if (!MessageFields::parseNumber(ceguiStringToUtf8(item->getUserString("ID")), id)) {
        return true;
    }
    const auto found = mItems.mItems.find(id);
    // The bag's data decides, not the window: an item that is unknown or marked as deleted cannot
    // be sold.
    if (found == mItems.mItems.end() || found->second.Deleted != 0.0) {
        return true;
    }
    mSellItemId = id;
    lockBagWindow(item);
    // This has to be set before either path below, because onItemAdd ignores the event while it is
    // false.
    mAwaitingCount = true;
    const double stack = found->second.Stack;
    if (stack > 1.0) {
        InputBox* box = new InputBox(getText("UI_AUCTION_ITEM_SPLIT_TITLE"),
                                     getText("UI_AUCTION_ITEM_SPLIT_MSG"), Kest::AString(wholeText(stack)));
        if (auto* field = dynamic_cast<CEGUI::Editbox*>(box->input)) {
            field->setValidator(mSplitMatcher.get());
            mSplitBox = field;
        }
        // Covers a box that disappears without an answer: if the count is still open, the sale is
        // dropped and the bag window is unlocked.
        mSplitBoxGone = box->root->subscribeEvent(CEGUI::Window::EventDestructionStarted,
                                                  [this](const CEGUI::EventArgs&) {
                                                      mSplitBox = nullptr;
                                                      mSplitBoxGone = CEGUI::Event::Connection();
                                                      if (mAwaitingCount) {
                                                          mAwaitingCount = false;
                                                          releaseBagWindow();
                                                      }
                                                      return false;
                                                  });
        box->setEventName("UI_Auction_ItemAdd");
        // Cancelling sends the same event as confirming; onItemAdd tells them apart by whether
        // "input" holds a number.
        box->setCancelEventName("UI_Auction_ItemAdd");
        return true;
    }
    DynamicProperty whole;
    whole.set("input", PropertyValue("1"));
    fire("UI_Auction_ItemAdd", whole);
    return true;
}

// Settles the count, puts a copy of the item into the slot and asks the server whether it can be
// sold. The item is looked up again because it may have changed while the split box was open.
int AuctionUI::onItemAdd(const std::string&, const DynamicProperty& args)
{
    // Only the answer to our own drop counts: the split box, or the single item's event.
    if (!mAwaitingCount) {
        return 0;
    }
    mAwaitingCount = false;
    // The answer is in, so the box's destruction must no longer count as an abandoned sale.
    forgetSplitBox();
    double count = 0.0;
    const bool hasCount = args.isExist("input") && args.get("input").type() == MessageFields::String &&
                          MessageFields::parseNumber(args.get("input").getString(), count);
    const auto found = mItems.mItems.find(mSellItemId);
    // A cancelled split box, one confirmed empty, or an item gone meanwhile: nothing is offered.
    if (!hasCount || found == mItems.mItems.end() || found->second.Deleted != 0.0 || !mSellSlot) {
        releaseBagWindow();
        return 0;
    }
    const ItemRecord& record = found->second;
    mSellCount = count;
    // The count is held between 1 and the stack. For a stack of 20, an entry of 30 becomes 20 and
    // an entry of 0 becomes 1.
    if (mSellCount > record.Stack) {
        mSellCount = record.Stack;
    }
    if (mSellCount < 1.0) {
        mSellCount = 1.0;
    }
    if (mSellCount != record.Stack) {
        // The rest of the stack stays usable; a whole stack stays locked.
        releaseBagWindow();
    }

    CEGUI::Window* shown =
        ItemHelper::getItemWindow(record.Icon, false, mSellItemId, mSellCount, record.RequireLevel);
    // This id is how sellSlotItem recognises the copy among the slot's children.
    shown->setID(1);
    if (auto* drag = dynamic_cast<CEGUI::DragContainer*>(shown)) {
        drag->setDraggingEnabled(false);
    }
    mSellSlot->addChild(shown);
    shown->disable();
    shown->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 1), CEGUI::UDim(0, 1)));
    // The copy covers the slot, so it takes drops as well; dropping another item on it replaces
    // the one being sold.
    shown->subscribeEvent(CEGUI::Window::EventDragDropItemDropped,
                          CEGUI::Event::Subscriber(&AuctionUI::onItemDropped, this));

    if (mSellItemName) {
        std::string description;
        if (DescHelper* descriptions = DescHelper::getSingletonPtr()) {
            description = descriptions->findDescription("Item", PropertyValue(mSellItemId));
        }
        // The first line of the description serves as the name. Without a line break find returns
        // npos, and substr then takes the whole text.
        const std::string firstLine = description.substr(0, description.find('\n'));
        mSellItemName->setText(utf8ToCEGUIString(firstLine));
    }
    if (mKeepPrice) {
        mKeepPrice->setText(toCEGUIString(getText("UI_AUCTION_KEEPPRICE_COUNTING")));
    }
    if (mOfferButton) {
        // An earlier item may have left the button enabled, and this item has no answer yet.
        mOfferButton->disable();
    }
    DynamicProperty check;
    check.set("ItemID", PropertyValue(mSellItemId));
    check.set("Stack", PropertyValue(mSellCount));
    fire("Logic_Auction_IsThisItemCanSell", check);
    return 0;
}

// Empties the sell slot. An id above 0 limits this to that item, while 0 clears whatever is there;
// release chooses between unlocking the bag window and merely forgetting it. With item 42 in the
// slot, a call for 17 changes nothing and a call for 42 empties it.
void AuctionUI::clearSellSlot(bool release, double id)
{
    if (!mSellRoot) {
        return;
    }
    CEGUI::Window* shown = sellSlotItem();
    if (id > 0.0) {
        // Only the item the slot holds, or the one whose count is being asked for, leaves.
        const double held = shown ? userNumber(shown, "ID") : mAwaitingCount ? mSellItemId : 0.0;
        if (held != id) {
            return;
        }
    }
    if (shown) {
        shown->deactivate();
        mSellSlot->removeChild(shown);
        CEGUI::WindowManager::getSingleton().destroyWindow(shown);
    }
    // A count that arrives after this point is ignored by onItemAdd, so a cleared sale cannot come
    // back.
    mAwaitingCount = false;
    if (release) {
        releaseBagWindow();
    } else {
        forgetBagWindow();
    }
    if (mSellItemName) {
        mSellItemName->setText("");
    }
    if (mKeepPrice) {
        mKeepPrice->setText("");
    }
}

// Called when the server accepts the item: shows the price it sent and enables the offer button,
// which was disabled while the answer was pending.
void AuctionUI::showKeepPrice(double price)
{
    if (!mSellRoot) {
        return;
    }
    if (mKeepPrice) {
        mKeepPrice->setText(utf8ToCEGUIString(ItemHelper::numberText(price)));
    }
    if (mOfferButton) {
        mOfferButton->enable();
    }
}

bool AuctionUI::onOffer(const CEGUI::EventArgs&)
{
    // Each box on its own: an empty buyout box means no buyout, an empty base box is no
    // price at all and is refused like one below the least.
    double basePrice = 0.0;
    double buyoutPrice = 0.0;
    const bool hasBase = readNumber(mBasePriceBox, basePrice);
    if (!readNumber(mBuyoutPriceBox, buyoutPrice)) {
        buyoutPrice = 0.0;
    }
    // The box is reset to the least price and activated, so the player sees what was refused and
    // can correct it.
    if (!hasBase || basePrice < 2.0) {
        if (mBasePriceBox) {
            mBasePriceBox->activate();
            mBasePriceBox->setText("2");
        }
        return true;
    }
    // A buyout equal to the base price is accepted. A base of 100 with a buyout of 50 is refused
    // with a notice, and a buyout of 0 skips the comparison.
    if (buyoutPrice > 0.0 && basePrice > buyoutPrice) {
        DynamicProperty notice;
        notice.set("message", PropertyValue("[font='DroidSansFallback14'][colour='FFFF3C3C']" +
                                            getText("UI_AUCTION_BUYOUTMUSTBIGEST").toUtf8()));
        notice.set("name", PropertyValue(""));
        notice.set("id", PropertyValue(0.0));
        notice.set("link", PropertyValue(""));
        notice.set("type", PropertyValue("System"));
        fire("UI_Announce", notice);
        return true;
    }
    // Clearing the slot does not disable the button, so a click can arrive with nothing to sell;
    // it then sends nothing and leaves the window open.
    if (sellSlotItem()) {
        DynamicProperty offer;
        offer.set("ItemID", PropertyValue(mSellItemId));
        offer.set("Stack", PropertyValue(mSellCount));
        offer.set("BasePrice", PropertyValue(basePrice));
        offer.set("BuyoutPrice", PropertyValue(buyoutPrice));
        fire("Logic_Auction_SellItem", offer);
        closeSellWindow();
    }
    return true;
}

// Shared by a sent offer and by the close button. The slot is emptied whatever it holds, and a bag
// window still locked becomes usable again.
void AuctionUI::closeSellWindow()
{
    mSellRoot->hide();
    clearSellSlot(true, 0.0);
}

bool AuctionUI::onSellClose(const CEGUI::EventArgs&)
{
    closeSellWindow();
    return true;
}
