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
// one is freed. The registry of feature controllers makes the one instance with the game;
// the game builds its windows once the main screen stands. Main thread only.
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

    const std::vector<std::unique_ptr<SlotContainer>>& slots() const { return mSlots; }
    const std::map<double, ItemRecord>& pendingItems() const { return mPendingItems; }
    bool sellMode() const { return mSellMode; }
    CEGUI::Window* itemContainer() const { return mItemContainer; }
    CEGUI::Window* buySlotButton() const { return mBuySlotButton; }

private:
    void rebuildSlots(int count, int rows, const std::string& skinLayout, const std::string& offerText,
                      const CEGUI::String& tooltip);
    void addSlots(int count, int rows, const std::string& offerText, const CEGUI::String& tooltip);
    void appendSlot(std::uint32_t id);
    void finishSlots(int count, int rows, const std::string& offerText, const CEGUI::String& tooltip);
    void layoutSlots(int count, int rows);
    void deleteSlots();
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
    CEGUI::Event::Connection mGlobalClickConnection;
    bool mShown = false;
    std::vector<std::unique_ptr<SlotContainer>> mSlots;
    std::map<double, ItemRecord> mPendingItems;
    // During a redraw of every item: the windows kept for reuse, by item id and the reverse.
    std::unordered_map<double, CEGUI::Window*> mKeptById;
    std::unordered_map<const CEGUI::Window*, double> mKeptIds;
    bool mListChecked = false;
    bool mOpenWhenLoaded = false;
    std::string mSlotLayout;
    bool mSellMode = false;
};
