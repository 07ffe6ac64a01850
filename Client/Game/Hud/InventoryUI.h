#pragma once

#include "EventManager.h"
#include "ItemRecord.h"
#include "Observable.h"
#include "View.h"

#include <CEGUI/Event.h>
#include <CEGUI/String.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace CEGUI {
class EventArgs;
class Window;
class WindowManager;
} // namespace CEGUI

class ItemData;
class SlotContainer;

// The bag dialog of the main screen: one slot cell per bag slot in a grid, the item windows
// of the bag in them, sorting, the sell mode (a click on an item offers it to the store)
// and the button that buys more slots. It keeps no items of its own: it watches the item
// data and redraws what each notification names (bit 1 first capacity, 2 capacity, 4 the
// changed items, 8 every item moved). Items that find no slot wait as pending items until
// one is freed. A bag of more slots than one page holds is shown a page at a time: only the
// page shown has windows, so a bag of any size costs a frame what a full page costs. The
// registry of feature controllers makes the one instance with the game; the game builds its
// windows once the main screen stands. Main thread only.
class InventoryUI : public View, public SafeSubscriber, public Cortex::Observer {
public:
    static InventoryUI* instance;

    // The grid's cell, in pixels.
    static constexpr float kCell = 37.0f;
    // The dialog is this much larger than the grid (the button column and the frame).
    static constexpr float kExtraWidth = 76.0f;
    static constexpr float kExtraHeight = 44.0f;
    static const char* const kSlotFamily; // "ItemSlot"
    static const char* const kSlotLayout; // "ItemSlot.layout"
    static const char* const kBuyButton;  // "ItemSlot/BuyNewSlot"
    // The slots of one page: as many as fit the smallest game window (1000 x 700 pixels).
    // The dialog is the grid and 44 pixels, and the HUD keeps a dialog's top at least 30
    // pixels down: (700 - 30 - 44) / 37 gives at most 16 rows of 37-pixel cells. The grid has
    // round(sqrt(cells)) rows for its cells, the slots and the buy button's cell, so 16 rows
    // hold at most 272 cells (16 x 17): 271 slots and the button, in a dialog of at most
    // 705 x 636 pixels. A bag of up to this many slots is one page, laid out as it always
    // was; a larger one has pages of this grid, and the buttons to turn them.
    static constexpr int kPageSlots = 271;

    // lastDeactivated is the name of the window the GUI deactivated last, which the game
    // keeps; the toggle of the bag button reads it.
    InventoryUI(ItemData& items, const CEGUI::String& lastDeactivated);
    ~InventoryUI() override;
    InventoryUI(const InventoryUI&) = delete;
    InventoryUI& operator=(const InventoryUI&) = delete;

    CEGUI::Window* getRootWindow() override { return mRoot; }

    // Builds the dialog and starts watching the item data; nothing once built.
    void initLayout();
    void update(int changeBits) override;

    // Shows or hides the dialog, with its sounds and its place on the Escape stack.
    void setShown(bool show);
    // Shows a page of the bag (from 0), within the pages there are: the slots and items of
    // the page shown before are taken down, the page's own made and filled from the model.
    void showPage(int page);
    int page() const { return mPage; }
    int pageCount() const;

    int onClickInventoryButton(const std::string& name, const DynamicProperty& args);
    int onItemClick(const std::string& name, const DynamicProperty& args);
    int onArrowItem(const std::string& name, const DynamicProperty& args);
    int onMapChanged(const std::string& name, const DynamicProperty& args);

    bool onActivated(const CEGUI::EventArgs& args);
    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onDeactivated(const CEGUI::EventArgs& args);
    bool onGlobalMouseClick(const CEGUI::EventArgs& args);
    bool onSortClicked(const CEGUI::EventArgs& args);
    bool onSellClicked(const CEGUI::EventArgs& args);
    bool onBuySlotClicked(const CEGUI::EventArgs& args);
    bool onPreviousPageClicked(const CEGUI::EventArgs& args);
    bool onNextPageClicked(const CEGUI::EventArgs& args);

    // The slot cells of the page shown, in slot order from the page's first slot.
    const std::vector<std::unique_ptr<SlotContainer>>& slots() const { return mSlots; }
    // The bag slot of the page's first cell.
    int firstSlotShown() const { return mPage * kPageSlots; }
    const std::map<double, ItemRecord>& pendingItems() const { return mPendingItems; }
    bool sellMode() const { return mSellMode; }
    CEGUI::Window* itemContainer() const { return mItemContainer; }
    CEGUI::Window* buySlotButton() const { return mBuySlotButton; }
    CEGUI::Window* previousPageButton() const { return mPreviousPageButton; }
    CEGUI::Window* nextPageButton() const { return mNextPageButton; }
    CEGUI::Window* pageLabel() const { return mPageLabel; }

private:
    void rebuildSlots(int count, int rows, const std::string& skinLayout, const std::string& offerText,
                      const CEGUI::String& tooltip);
    void addSlots(int count, int rows, const std::string& offerText, const CEGUI::String& tooltip);
    void appendSlot(std::uint32_t id);
    // Makes the cells of the page shown that do not stand yet.
    void appendPageSlots();
    void finishSlots(int count, int rows, const std::string& offerText, const CEGUI::String& tooltip);
    void layoutSlots(int count, int rows);
    // The page controls shown, with the page's number, when there is more than one page.
    void updatePageControls();
    void deleteSlots();
    // The cell of a bag slot on the page shown, or null.
    SlotContainer* cellOf(int slot) const;
    // Index in mSlots of a cell's drop container.
    std::size_t indexOfContainer(const CEGUI::Window* container) const;
    // Shows the items the model places on the page shown.
    void fillPage();
    // Removes and destroys the item window of the slot.
    void clearSlot(std::size_t slot);
    // A redraw of every item keeps the item windows the slots hold, by item id, for the
    // placement to show again; those it does not use are cleared after it.
    void keepItemWindows();
    void clearUnusedKeptWindows();
    // Puts the item's window into the slot: its kept window, shown as the record is now,
    // or else a new one.
    void showItem(std::size_t slot, double id, const ItemRecord& record);
    void placeChangedItems();
    void leaveSellMode();
    void applySellCursor();

    ItemData& mItems;
    const CEGUI::String& mLastDeactivated;
    CEGUI::WindowManager* mWindowManager = nullptr;
    CEGUI::Window* mRoot = nullptr;
    CEGUI::Window* mItemContainer = nullptr;
    CEGUI::Window* mBuySlotButton = nullptr;
    CEGUI::Window* mPreviousPageButton = nullptr;
    CEGUI::Window* mNextPageButton = nullptr;
    CEGUI::Window* mPageLabel = nullptr;
    CEGUI::Event::Connection mGlobalClickConnection;
    bool mShown = false;
    // The cells of the page shown: mSlots[i] is bag slot mPage * kPageSlots + i.
    std::vector<std::unique_ptr<SlotContainer>> mSlots;
    // The slots the grid has over all its pages: the count it was built for, never less
    // when a later capacity is smaller (the grid does not shrink).
    int mGridSlots = 0;
    int mPage = 0;
    // The last capacity's layout, for the page turns.
    int mCount = 0;
    int mRows = 0;
    std::map<double, ItemRecord> mPendingItems;
    // During a redraw of every item: the windows kept for reuse, by item id and the reverse.
    std::unordered_map<double, CEGUI::Window*> mKeptById;
    std::unordered_map<const CEGUI::Window*, double> mKeptIds;
    bool mListChecked = false;
    bool mOpenWhenLoaded = false;
    std::string mSlotLayout;
    bool mSellMode = false;
};
