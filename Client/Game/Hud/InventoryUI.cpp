/*
 * Keeps the windows of the bag dialog in step with the item data it watches. initLayout() builds
 * the dialog, subscribes the handlers and attaches to the data; from then on update() turns change
 * bits into work, capacity first so that the cells stand before items are placed in them. mPage,
 * mGridSlots and mSlots together decide which bag slot a cell stands for, and firstSlotShown() is
 * the offset between the two. A page turn rebuilds the cells and fills them straight from the
 * model, without waiting for a notification. Sell mode is a flag that decides what an item click
 * does and which cursor the item windows show.
 */
#include "InventoryUI.h"

#include "GUICompat.h"
#include "ItemData.h"
#include "ItemHelper.h"
#include "LayoutLoader.h"
#include "SlotContainer.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>

InventoryUI* InventoryUI::instance = nullptr;

const char* const InventoryUI::kSlotFamily = "ItemSlot";
const char* const InventoryUI::kSlotLayout = "ItemSlot.layout";
const char* const InventoryUI::kBuyButton = "ItemSlot/BuyNewSlot";

namespace {

const char* const kDialog = "InventoryDialog";
const char* const kDialogLayout = "InventoryDialog.layout";

// The rows of a full page's grid: round(sqrt(272)) = 16, of ceil(272 / 16) = 17 cells.
const int kPageRows = static_cast<int>(std::sqrt(static_cast<float>(InventoryUI::kPageSlots + 1)) + 0.5f);

// A control of the page turns in the dialog's column of buttons, below sort and sell.
CEGUI::Window* makePageControl(CEGUI::Window* dialog, const char* type, const char* name, const char* text,
                               float left, float top, float width)
{
    CEGUI::Window* control =
        Kest::GUICompat::createWindow(type, CEGUI::String("InventoryDialog/") + name, dialog);
    // Scale 1 in x measures from the dialog's right edge, so the controls stay in the button
    // column whatever width finishSlots() gives the dialog. The previous button spans -58 to -33
    // and the next button -29 to -4, under a label that spans -58 to -4.
    control->setArea(CEGUI::URect(CEGUI::UDim(1, left), CEGUI::UDim(0, top), CEGUI::UDim(1, left + width),
                                  CEGUI::UDim(0, top + 24)));
    control->setText(text);
    // Hidden until updatePageControls() finds more than one page.
    control->setVisible(false);
    return control;
}

void fire(const std::string& name, const DynamicProperty& args = DynamicProperty())
{
    // Without an event manager the event is dropped silently.
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args);
    }
}

// The item window in a slot's container is recognised by its ID of 1. Asking the container tells
// what the slot holds now, which the slot's own mItem may not. Gives null for an empty slot.
CEGUI::Window* childWithId1(CEGUI::Window* parent)
{
    for (size_t i = 0; i < parent->getChildCount(); ++i) {
        if (parent->getChildAtIdx(i)->getID() == 1) {
            return parent->getChildAtIdx(i);
        }
    }
    return nullptr;
}

CEGUI::Window* findWindow(const char* name)
{
    return Kest::GUICompat::findWindow(name);
}

} // namespace

InventoryUI::InventoryUI(ItemData& items, const CEGUI::String& lastDeactivated)
    : mItems(items), mLastDeactivated(lastDeactivated)
{
}

InventoryUI::~InventoryUI()
{
    // The cells go first, while the container they were built in still stands.
    deleteSlots();
    // The subscription is on the global event set, not on a window of the dialog, so destroying
    // the dialog would not end it and a later click would call into a dead object.
    if (mGlobalClickConnection.isValid()) {
        mGlobalClickConnection->disconnect();
    }
    // Null when initLayout() never ran; then there are no windows to destroy.
    if (mWindowManager) {
        // The button lives inside the dialog; whichever goes first takes the other along.
        if (mBuySlotButton && mWindowManager->isAlive(mBuySlotButton)) {
            mWindowManager->destroyWindow(mBuySlotButton);
        }
        if (mRoot && mWindowManager->isAlive(mRoot)) {
            mWindowManager->destroyWindow(mRoot);
        }
    }
    if (Cortex::Observable* watched = getObservable()) {
        watched->detach(this);
    }
}

// Must run before anything that uses the windows. mRoot doubles as the mark that the dialog is
// built, so a second call returns before it could subscribe the handlers twice.
void InventoryUI::initLayout()
{
    if (mRoot) {
        return;
    }
    mWindowManager = &CEGUI::WindowManager::getSingleton();
    // A dialog that already exists under this name is taken over; the layout is loaded only when
    // there is none.
    mRoot = findWindow(kDialog);
    if (!mRoot) {
        mRoot = loadLayout(kDialogLayout);
    }
    if (CEGUI::Window* screen = mainScreenRootWindow()) {
        screen->addChild(mRoot);
    }
    mRoot->setVisible(mShown);
    mRoot->subscribeEvent(CEGUI::Window::EventActivated,
                          CEGUI::Event::Subscriber(&InventoryUI::onActivated, this));
    mItemContainer = Kest::GUICompat::getWindow("InventoryDialog/ItemContainer");

    subscribeEvent("UI_ClickInventoryButton", &InventoryUI::onClickInventoryButton);
    subscribeEvent("UI_ItemClick", &InventoryUI::onItemClick);
    subscribeEvent("UI_ArrowItem", &InventoryUI::onArrowItem);

    if (CEGUI::Window* dialog = findWindow(kDialog)) {
        dialog->subscribeEvent(CEGUI::FrameWindow::EventCloseClicked,
                               CEGUI::Event::Subscriber(&InventoryUI::onCloseClicked, this));
        dialog->subscribeEvent(CEGUI::Window::EventDeactivated,
                               CEGUI::Event::Subscriber(&InventoryUI::onDeactivated, this));
    }
    if (mGlobalClickConnection.isValid()) {
        mGlobalClickConnection->disconnect();
    }
    mGlobalClickConnection = CEGUI::GlobalEventSet::getSingleton().subscribeEvent(
        CEGUI::Window::EventNamespace + "/" + CEGUI::Window::EventMouseClick,
        CEGUI::Event::Subscriber(&InventoryUI::onGlobalMouseClick, this));
    if (CEGUI::Window* sort = findWindow("InventoryDialog/btnSort")) {
        sort->subscribeEvent(CEGUI::Window::EventMouseClick,
                             CEGUI::Event::Subscriber(&InventoryUI::onSortClicked, this));
    }
    if (CEGUI::Window* sell = findWindow("InventoryDialog/btnSell")) {
        sell->subscribeEvent(CEGUI::Window::EventMouseClick,
                             CEGUI::Event::Subscriber(&InventoryUI::onSellClicked, this));
    }
    subscribeEvent("Logic_MapChanged", &InventoryUI::onMapChanged);

    mBuySlotButton = Kest::GUICompat::createWindow("Skined/BuyButton", kBuyButton, mItemContainer);
    mBuySlotButton->subscribeEvent(CEGUI::Window::EventMouseClick,
                                   CEGUI::Event::Subscriber(&InventoryUI::onBuySlotClicked, this));
    mBuySlotButton->setFont("QOR_Num6");

    mPageLabel = makePageControl(mRoot, "Skined/StaticText", "labPage", "", -58, 70, 54);
    mPageLabel->setProperty("HorzFormatting", "CentreAligned");
    mPageLabel->setProperty("FrameEnabled", "False");
    mPageLabel->setProperty("BackgroundEnabled", "False");
    mPreviousPageButton =
        makePageControl(mRoot, "Skined/CompactButton", "btnPreviousPage", "<", -58, 100, 25);
    mNextPageButton = makePageControl(mRoot, "Skined/CompactButton", "btnNextPage", ">", -29, 100, 25);
    mPreviousPageButton->subscribeEvent(CEGUI::Window::EventMouseClick,
                                        CEGUI::Event::Subscriber(&InventoryUI::onPreviousPageClicked, this));
    mNextPageButton->subscribeEvent(CEGUI::Window::EventMouseClick,
                                    CEGUI::Event::Subscriber(&InventoryUI::onNextPageClicked, this));

    // Attached last, because update() uses the container, the buy button and the page controls
    // made above.
    mItems.attach(this);
}

// The order of the steps matters. Capacity (2) comes first so that new cells exist for the items.
// Bit 8 then sets the present item windows aside, bit 4 places items and takes from those windows,
// and what is left over is cleared at the end. Bit 1 is read only together with bit 2, where it
// chooses a full rebuild over adding cells.
void InventoryUI::update(int changeBits)
{
    if (changeBits & 2) {
        const int count = mItems.mSlotCount;
        const double offer = mItems.mSlotsOffered;
        const std::string offerText = ItemHelper::numberText(offer);
        const CEGUI::String tooltip = toCEGUIString(mItems.getBuySlotTip());
        // Single precision, as the grid was always worked out; a count below 0 is no grid.
        const float cells = static_cast<float>(count > 0 ? count : 0) + (offer != 0 ? 1.0f : 0.0f);
        // Adding 0.5 before the cut rounds to the nearest whole number. With 30 slots and an offer
        // there are 31 cells, the root is 5.57 and the grid gets 6 rows; with 30 slots and no
        // offer the root is 5.48 and it gets 5.
        const int rows = static_cast<int>(std::sqrt(cells) + 0.5f);
        if (changeBits & 1) {
            deleteSlots();
            rebuildSlots(count, rows, kSlotLayout, offerText, tooltip);
        } else {
            addSlots(count, rows, offerText, tooltip);
        }
    }
    // Every item placed anew (bit 8): the slots are cleared of what the placement does not
    // put back. Making a hundred windows again for the items they already showed was most
    // of a sort's time, so the windows stay and show what changed.
    if (changeBits & 8) {
        keepItemWindows();
    }
    if (changeBits & 4) {
        placeChangedItems();
    }
    if (changeBits & 8) {
        clearUnusedKeptWindows();
    }
    // Set by a click on the bag button that came before the item list was there. The first
    // notification of whatever kind opens the dialog, after its changes have been drawn.
    if (mOpenWhenLoaded) {
        setShown(true);
        mOpenWhenLoaded = false;
    }
}

// Expects mSlots to be empty, as update() leaves it by calling deleteSlots() first;
// appendPageSlots() would otherwise count the old cells as already made. The layout name is
// remembered for cells that are added later or on a page turn.
void InventoryUI::rebuildSlots(int count, int rows, const std::string& skinLayout,
                               const std::string& offerText, const CEGUI::String& tooltip)
{
    mSlotLayout = skinLayout;
    // A negative count becomes an empty grid.
    mGridSlots = std::max(count, 0);
    mPage = 0;
    appendPageSlots();
    finishSlots(count, rows, offerText, tooltip);
}

void InventoryUI::addSlots(int count, int rows, const std::string& offerText, const CEGUI::String& tooltip)
{
    // Growing from 30 to 40 slots adds cells 30 to 39 and leaves the others with their items
    // alone. A smaller count removes nothing.
    mGridSlots = std::max(mGridSlots, count);
    appendPageSlots();
    finishSlots(count, rows, offerText, tooltip);
}

void InventoryUI::appendSlot(std::uint32_t id)
{
    mSlots.push_back(
        std::make_unique<SlotContainer>(mItemContainer, kSlotFamily, id, "UI_InventoryChangeItemPosition",
                                        "UI_InventoryItemClicked", "InventoryItem", mSlotLayout));
}

// Continues after the cells that already stand, so it serves a fresh page and a grown one alike.
// On page 1 with no cells and 300 slots it makes slots 271 to 299; on a page that is already full
// it makes none.
void InventoryUI::appendPageSlots()
{
    const int first = firstSlotShown();
    const int end = std::min(first + kPageSlots, mGridSlots);
    for (int id = first + static_cast<int>(mSlots.size()); id < end; ++id) {
        appendSlot(static_cast<std::uint32_t>(id));
    }
}

// Rounds up without counting an exactly full page twice: 271 slots give 270 / 271 + 1 = 1 page,
// 272 give 271 / 271 + 1 = 2. An empty grid has 0 pages, which callers must allow for.
int InventoryUI::pageCount() const
{
    return mGridSlots <= 0 ? 0 : (mGridSlots - 1) / kPageSlots + 1;
}

void InventoryUI::finishSlots(int count, int rows, const std::string& offerText, const CEGUI::String& tooltip)
{
    // Kept so that showPage() can lay out the grid again without a new notification.
    mCount = count;
    mRows = rows;
    mBuySlotButton->setTooltipText(tooltip);
    // The text has to be set before layoutSlots(), which reads it to learn whether the button is
    // hidden.
    mBuySlotButton->setText(utf8ToCEGUIString(offerText));
    mBuySlotButton->setVisible(offerText != "0");
    // Sizes the item container, from which the dialog's own size is worked out below.
    layoutSlots(count, rows);
    updatePageControls();

    const CEGUI::USize size(mItemContainer->getWidth() + CEGUI::UDim(0, kExtraWidth),
                            mItemContainer->getHeight() + CEGUI::UDim(0, kExtraHeight));
    // The old limits would hold the new size back while it is set.
    mRoot->setMinSize(CEGUI::USize(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
    mRoot->setMaxSize(size);
    // With the lower and the upper limit both at the new size, the dialog is held to exactly that
    // size.
    mRoot->setMinSize(size);
    mRoot->setSize(size);
    mRoot->setProperty("SizingEnabled", "False");
    mRoot->setUsingAutoRenderingSurface(false);
}

// Fills the grid row by row with the standing cells and puts the buy button in the first cell
// after them, where it also sizes the container and stops. For 30 slots in 6 rows a row has
// ceil(31 / 6) = 6 cells; the button lands in row 5, column 0, and the container becomes 222 x 222
// pixels.
void InventoryUI::layoutSlots(int count, int rows)
{
    const bool paged = pageCount() > 1;
    if (paged) {
        // Every page has a full page's grid, so that the dialog keeps its size as it turns.
        count = kPageSlots;
        rows = kPageRows;
    }
    // No rows (no slots and nothing offered) is no grid at all.
    if (rows <= 0) {
        return;
    }
    // One cell is added for the buy button even when it is hidden, so the walk has a cell left in
    // which to end and set the size.
    const int perRow = static_cast<int>(std::ceil(static_cast<double>(count + 1) / rows));
    std::size_t i = 0;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < perRow; ++column) {
            const CEGUI::UVector2 cell(CEGUI::UDim(0, column * kCell), CEGUI::UDim(0, row * kCell));
            if (i < mSlots.size()) {
                mSlots[i]->mSlotWindow->setPosition(cell);
                ++i;
                continue;
            }
            mBuySlotButton->setPosition(cell);
            // A hidden button that would begin a new row leaves that row empty, so the row is not
            // counted in the height. On a paged grid the height stays at the full number of rows:
            // with 29 slots on the last page the button sits in row 1, column 12, yet all 16 rows
            // are kept.
            const bool hiddenOpensRow = mBuySlotButton->getText() == "0" && column == 0;
            const int usedRows = paged ? rows : (hiddenOpensRow ? row : row + 1);
            mItemContainer->setSize(
                CEGUI::USize(CEGUI::UDim(0, perRow * kCell), CEGUI::UDim(0, usedRows * kCell)));
            return;
        }
    }
}

void InventoryUI::updatePageControls()
{
    const int pages = pageCount();
    const bool paged = pages > 1;
    for (CEGUI::Window* control : {mPageLabel, mPreviousPageButton, mNextPageButton}) {
        control->setVisible(paged);
    }
    if (!paged) {
        return;
    }
    mPageLabel->setText(std::to_string(mPage + 1) + "/" + std::to_string(pages));
    mPreviousPageButton->setEnabled(mPage > 0);
    mNextPageButton->setEnabled(mPage + 1 < pages);
}

// Takes any number, so the buttons can pass mPage - 1 or mPage + 1 without a check. Asking for the
// page already shown does nothing and does not redraw it.
void InventoryUI::showPage(int page)
{
    if (!mRoot) {
        return;
    }
    // The inner max keeps the upper bound at 0 when there are no pages; clamp needs a bound that
    // is not below the lower one.
    page = std::clamp(page, 0, std::max(pageCount() - 1, 0));
    if (page == mPage) {
        return;
    }
    // The old cells must be gone before appendPageSlots(), which starts at the page's first slot
    // plus the number of cells standing. Their index also means a bag slot only together with the
    // old mPage.
    deleteSlots();
    mPage = page;
    appendPageSlots();
    layoutSlots(mCount, mRows);
    updatePageControls();
    fillPage();
}

// Meant for cells just made and still empty, as showPage() leaves them; it puts windows in and
// clears none.
void InventoryUI::fillPage()
{
    const int first = firstSlotShown();
    const int end = first + static_cast<int>(mSlots.size());
    const std::map<int, double>& positions = mItems.mPositions;
    // The items of the page, each at the lowest slot that holds it, as the placement shows an
    // item (an item lies in two slots only after a local move went wrong, never by the server).
    std::unordered_map<double, int> lowest;
    // The map is walked in slot order and emplace ignores an id it already has, so the lower slot
    // on this page wins.
    for (auto entry = positions.lower_bound(first); entry != positions.end() && entry->first < end; ++entry) {
        lowest.emplace(entry->second, entry->first);
    }
    // An item that also lies on an earlier page belongs there and is dropped here. With an item in
    // slots 10 and 300, page 1 gathers it at 300 and this loop removes it again at 10. The walk
    // ends early once nothing is left to drop.
    for (auto entry = positions.begin(); entry != positions.end() && entry->first < first && !lowest.empty();
         ++entry) {
        lowest.erase(entry->second);
    }
    for (const auto& [id, slot] : lowest) {
        const auto item = mItems.mItems.find(id);
        if (item == mItems.mItems.end()) {
            continue;
        }
        const ItemRecord& record = item->second;
        // The same test as in placeChangedItems(): only items that are in the bag and not deleted
        // get a window.
        if (record.Deleted != 0 || record.Location != "Inventory") {
            continue;
        }
        mSlots[static_cast<std::size_t>(slot - first)]->setItem(
            ItemHelper::getItemWindow(record.Icon, mSellMode, id, record.Stack, record.RequireLevel));
    }
}

void InventoryUI::deleteSlots()
{
    mSlots.clear();
}

// Null means the slot is on another page or outside the grid. With page 1 shown, slot 300 is cell
// 29, while slot 10 gives -261 and so null.
SlotContainer* InventoryUI::cellOf(int slot) const
{
    const int index = slot - firstSlotShown();
    return index >= 0 && static_cast<std::size_t>(index) < mSlots.size()
               ? mSlots[static_cast<std::size_t>(index)].get()
               : nullptr;
}

// Relies on the container's ID being its bag slot: ID 300 on page 1 is index 29. The container
// must belong to the page shown, since a lower ID would wrap round to a huge index.
std::size_t InventoryUI::indexOfContainer(const CEGUI::Window* container) const
{
    return static_cast<std::size_t>(container->getID()) - static_cast<std::size_t>(firstSlotShown());
}

// The slot is an index into mSlots, not a bag slot, and must be in range. An empty slot only has
// its mItem reset.
void InventoryUI::clearSlot(std::size_t slot)
{
    SlotContainer& cell = *mSlots[slot];
    if (CEGUI::Window* item = childWithId1(cell.mContainer)) {
        // A window that is being kept for reuse must leave both maps before it is destroyed, or
        // showItem() could later hand out a dead pointer.
        const auto kept = mKeptIds.find(item);
        if (kept != mKeptIds.end()) {
            mKeptById.erase(kept->second);
            mKeptIds.erase(kept);
        }
        cell.mContainer->removeChild(item);
        mWindowManager->destroyWindow(item);
    }
    cell.mItem = nullptr;
}

// Leaves the windows where they are and only records them, so mKeptById and mKeptIds mirror each
// other. Both are emptied again by clearUnusedKeptWindows() in the same update.
void InventoryUI::keepItemWindows()
{
    mKeptById.clear();
    mKeptIds.clear();
    for (std::size_t slot = 0; slot < mSlots.size(); ++slot) {
        CEGUI::Window* item = childWithId1(mSlots[slot]->mContainer);
        // Without an ID the window cannot be matched to an item, so it is not worth keeping.
        if (!item || !item->isUserStringDefined("ID")) {
            clearSlot(slot);
            continue;
        }
        const double id = std::strtod(item->getUserString("ID").c_str(), nullptr);
        // One window an item: a second showing of it is cleared as every window was.
        if (!mKeptById.emplace(id, item).second) {
            // This window is not in mKeptIds yet, so clearing it leaves the record of the first
            // window with the same id untouched.
            clearSlot(slot);
            continue;
        }
        mKeptIds.emplace(item, id);
    }
}

// Whatever is still in mKeptIds was claimed by no item of the placement. The slots are asked for
// their present windows, because showItem() may have moved a kept one to another slot. Each
// clearSlot() takes its window out of the map, which lets the loop end early.
void InventoryUI::clearUnusedKeptWindows()
{
    for (std::size_t slot = 0; slot < mSlots.size() && !mKeptIds.empty(); ++slot) {
        CEGUI::Window* item = childWithId1(mSlots[slot]->mContainer);
        if (item && mKeptIds.count(item)) {
            clearSlot(slot);
        }
    }
    mKeptById.clear();
    mKeptIds.clear();
}

// Tries the item's kept window first and makes a new one only when there is none or it cannot be
// refreshed. Outside a full redraw the maps are empty, so the slot's window is simply replaced.
void InventoryUI::showItem(std::size_t slot, double id, const ItemRecord& record)
{
    SlotContainer& cell = *mSlots[slot];
    CEGUI::Window* kept = nullptr;
    const auto found = mKeptById.find(id);
    if (found != mKeptById.end()) {
        kept = found->second;
        // Claimed now: it leaves both maps, so neither another item nor the final clearing can
        // take it.
        mKeptById.erase(found);
        mKeptIds.erase(kept);
        if (!ItemHelper::refreshItemWindow(kept, record.Icon, mSellMode, record.Stack, record.RequireLevel)) {
            // Dragged or locked: it goes, as every window of a redraw went before.
            SlotContainer& origin = *mSlots[indexOfContainer(kept->getParent())];
            origin.mContainer->removeChild(kept);
            mWindowManager->destroyWindow(kept);
            origin.mItem = nullptr;
            kept = nullptr;
        }
    }
    // Read only after a failed refresh has destroyed the kept window, so it cannot point at that
    // one.
    CEGUI::Window* current = childWithId1(cell.mContainer);
    // The item has not moved, and its window is already refreshed.
    if (kept && kept == current) {
        cell.mItem = kept;
        cell.showHover(false);
        return;
    }
    // The window here may be kept for an item still to come: it trades places with the one
    // that moves in, so that no kept window is ever without a slot (the item helper destroys
    // such windows as orphans).
    CEGUI::Window* from = kept ? kept->getParent() : nullptr;
    // Say slot 3 holds A, slot 7 holds B, both are kept, and B belongs in 3. A goes to 7 and B to
    // 3, and A stays in the maps. When A's turn comes, its parent tells that it now sits in 7.
    const bool swap = current && kept && mKeptIds.count(current);
    if (current && !swap) {
        // Either nobody waits for this window, or there is no kept window to trade it with. In the
        // second case clearSlot() also forgets it, and its item gets a new window later.
        clearSlot(slot);
    } else if (swap) {
        cell.mContainer->removeChild(current);
    }
    if (kept) {
        SlotContainer& origin = *mSlots[indexOfContainer(from)];
        origin.mContainer->removeChild(kept);
        origin.mItem = nullptr;
        if (swap) {
            origin.setItem(current);
        }
        cell.setItem(kept);
        return;
    }
    cell.setItem(ItemHelper::getItemWindow(record.Icon, mSellMode, id, record.Stack, record.RequireLevel));
}

// Places the changed items in rounds. An item without a slot waits in mPendingItems; when a round
// has removed an item and some are waiting, those are tried again in the freed room. It ends
// because a further round needs a removal in the one before, and a removed item does not go back
// to waiting, so each retry has fewer items.
void InventoryUI::placeChangedItems()
{
    // A copy, since later rounds put the waiting items in its place.
    std::map<double, ItemRecord> work = mItems.mChangedItems;
    for (;;) {
        std::vector<double> ids;
        ids.reserve(work.size());
        for (const auto& entry : work) {
            ids.push_back(entry.first);
        }
        const std::vector<int> found = mItems.getItemSlots(ids);
        bool removed = false;
        std::size_t next = 0;
        for (const auto& [id, record] : work) {
            // The answers are matched to the items by position: ids was filled in the same map
            // order, so the index has to move on for every item, including those skipped below.
            const int slot = found[next++];
            // A slot the grid does not have (a count larger than the cells built) is no slot.
            if (slot < 0 || slot >= mGridSlots) {
                mPendingItems[id] = record;
                continue;
            }
            mPendingItems.erase(id);
            // An item on another page has its slot; that page shows it when it is turned to.
            SlotContainer* cell = cellOf(slot);
            const std::size_t index = cell ? static_cast<std::size_t>(slot - firstSlotShown()) : 0;
            if (record.Deleted != 0 || record.Location != "Inventory") {
                if (cell) {
                    clearSlot(index);
                }
                // Sent even when the item's slot is on another page, where there is no window to
                // clear.
                DynamicProperty args;
                args.set("ItemID", PropertyValue(id));
                args.set("ItemClass", PropertyValue(record.Class));
                fire("UI_ItemDelete", args);
                removed = true;
            } else if (cell) {
                showItem(index, id, record);
            }
        }
        if (!removed || mPendingItems.empty()) {
            return;
        }
        work = std::move(mPendingItems);
        // A map that was moved from is in an unspecified state, so it is emptied explicitly before
        // the next round adds to it.
        mPendingItems.clear();
    }
}

// Needs the dialog to be built. The sound depends on the window's own visibility before the
// change, not on mShown, so hiding a hidden dialog is silent.
void InventoryUI::setShown(bool show)
{
    const bool changed = mRoot->isVisible() != show;
    mRoot->setVisible(show);
    if (show) {
        mRoot->activate();
        closeWindowStack.push_back(Kest::GUICompat::fullName(mRoot));
    }
    if (changed) {
        fire(show ? "Sound_InventoryShow" : "Sound_InventoryClose");
    }
    mShown = show;
}

// ForceOpen and ForceClose decide first, and ForceOpen wins if both are given. Otherwise a hidden
// dialog opens and an active one closes. A visible but inactive one comes to the front, unless it
// was the window deactivated last, in which case it closes.
int InventoryUI::onClickInventoryButton(const std::string&, const DynamicProperty& args)
{
    if (!mRoot) {
        return 0;
    }
    bool open;
    if (args.isExist("ForceOpen")) {
        open = true;
    } else if (args.isExist("ForceClose")) {
        open = false;
    } else if (!mRoot->isVisible()) {
        open = true;
    } else if (mRoot->isActive()) {
        open = false;
    } else {
        // The click on the bag button may itself have just deactivated the dialog.
        open =
            mLastDeactivated != Kest::GUICompat::fullName(mRoot) && mLastDeactivated != mRoot->getNamePath();
    }
    // Already shown, so it only comes to the front; going through setShown() would put its name on
    // the close stack again.
    if (open && mShown) {
        mRoot->activate();
        return 0;
    }
    if (mListChecked) {
        setShown(open);
        return 0;
    }
    // The list is asked for once, on the first click that gets this far. If it is not there yet,
    // an opening click is remembered for update(), and a closing one needs nothing.
    mListChecked = true;
    if (mItems.ensureList()) {
        setShown(open);
    } else if (open) {
        mOpenWhenLoaded = true;
    }
    return 0;
}

// Outside sell mode the click is left alone. In sell mode it sends the event of an item dragged
// from the bag to the store, so no real drag is needed.
int InventoryUI::onItemClick(const std::string&, const DynamicProperty& args)
{
    if (!mSellMode) {
        return 0;
    }
    DynamicProperty sale;
    sale.set("OrgItemID", args.get("ItemID"));
    sale.set("Mode", PropertyValue(1.0));
    fire("UI_Drag_InventoryItem-Store", sale);
    return 0;
}

int InventoryUI::onArrowItem(const std::string&, const DynamicProperty& args)
{
    // Cuts off the fraction, so 5.9 means slot 5. A position that is not a number fails both
    // comparisons of the negated test below and is turned away too.
    const double pos = std::trunc(args.get("pos").getDouble());
    // Compared as a double first: a position far outside any grid is no slot, not a
    // conversion's undefined result.
    if (!(pos >= 0 && pos < static_cast<double>(mGridSlots))) {
        return 0;
    }
    const int slot = static_cast<int>(pos);
    // The arrow points at a window: the page that holds the slot is shown first.
    showPage(slot / kPageSlots);
    // Looked up after the page turn, which destroys the cells of the page before. Slot 300 is
    // found on page 1 as cell 29.
    SlotContainer* cell = cellOf(slot);
    if (!cell) {
        return 0;
    }
    DynamicProperty arrow;
    arrow.set("win", PropertyValue(ceguiStringToUtf8(Kest::GUICompat::fullName(cell->mSlotWindow))));
    arrow.set("tip", args.get("tip"));
    fire("UI_ShowArrowHelper", arrow);
    return 0;
}

int InventoryUI::onMapChanged(const std::string&, const DynamicProperty&)
{
    if (mRoot) {
        mShown = false;
        setShown(false);
    }
    return 0;
}

bool InventoryUI::onActivated(const CEGUI::EventArgs&)
{
    closeWindowStack.push_back(Kest::GUICompat::fullName(mRoot));
    return true;
}

bool InventoryUI::onCloseClicked(const CEGUI::EventArgs&)
{
    mShown = false;
    setShown(false);
    return true;
}

// Sell mode ends when the dialog loses its place as the active window, so it is not left on
// unnoticed.
bool InventoryUI::onDeactivated(const CEGUI::EventArgs&)
{
    if (mSellMode) {
        leaveSellMode();
    }
    return true;
}

bool InventoryUI::onGlobalMouseClick(const CEGUI::EventArgs& args)
{
    const auto& click = static_cast<const CEGUI::MouseEventArgs&>(args);
    // A right click ends sell mode wherever in the GUI it lands.
    if (mSellMode && click.button == CEGUI::RightButton) {
        leaveSellMode();
    }
    // Every window's clicks pass through here: the click goes on to its own handlers.
    return false;
}

bool InventoryUI::onSortClicked(const CEGUI::EventArgs&)
{
    // Sorting ends sell mode first, so the cursors and the sell button are back to normal before
    // the sort is asked for.
    if (mSellMode) {
        leaveSellMode();
    }
    fire("Logic_SortItems");
    return true;
}

// Toggles the mode. A radio button does not deselect itself when clicked again, so that is done by
// hand on the way out.
bool InventoryUI::onSellClicked(const CEGUI::EventArgs&)
{
    if (mSellMode) {
        if (auto* sell = dynamic_cast<CEGUI::RadioButton*>(findWindow("InventoryDialog/btnSell"))) {
            sell->setSelected(false);
        }
        mSellMode = false;
    } else {
        mSellMode = true;
    }
    applySellCursor();
    return true;
}

bool InventoryUI::onBuySlotClicked(const CEGUI::EventArgs&)
{
    fire("UI_InventoryBuySlot");
    return true;
}

bool InventoryUI::onPreviousPageClicked(const CEGUI::EventArgs&)
{
    showPage(mPage - 1);
    return true;
}

bool InventoryUI::onNextPageClicked(const CEGUI::EventArgs&)
{
    showPage(mPage + 1);
    return true;
}

void InventoryUI::leaveSellMode()
{
    mSellMode = false;
    // Must follow the change of mSellMode, which it reads to choose the cursor.
    applySellCursor();
    if (auto* sell = dynamic_cast<CEGUI::RadioButton*>(findWindow("InventoryDialog/btnSell"))) {
        sell->setSelected(false);
    }
}

// Reaches only the page shown. Windows made later, such as on a page turn, are given the mode when
// they are created.
void InventoryUI::applySellCursor()
{
    const char* cursor =
        mSellMode ? "set:qorDefault image:MouseSellCursor" : "set:qorDefault image:MouseHandCursor";
    // The windows the slots hold now: a drag moves windows between slots without telling
    // them, so a slot's last set item may sit elsewhere or be gone.
    for (const auto& slot : mSlots) {
        if (CEGUI::Window* item = childWithId1(slot->mContainer)) {
            setImageProperty(item, "MouseCursorImage", cursor);
        }
    }
}
