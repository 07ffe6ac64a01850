// The cells of the item grids under the display: their windows, drags injected as mouse
// input through the GUI context (moves, swaps, drops on another grid with the item's lock),
// clicks and the hover mark.
#include "UITestSupport.h"

#include "ItemHelper.h"
#include "PlayerTestSupport.h"
#include "SlotContainer.h"

#include <OgreResourceGroupManager.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using UITest::str;

using PlayerTest::Heard;

// Each test builds cells on a plain grid window, fills some with items, and drives them through
// the GUI context or by firing window events at a cell. Results are read in two places: the
// windows (an item's parent, its lock, the hover mark) and the client events kept by a listener.
// The cells and the grid share one tree of windows, so the order in which they are destroyed
// matters.
class Slots : public UITest::UIFixture {
protected:
    Slots()
    {
        // Has to come before the first cell: the skin layout the cells name is looked up in this
        // folder.
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(QOR_PLAYER_TEST_DATA, "FileSystem",
                                                                       "layouts");
        grid = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Grid");
        // 400 by 200 pixels, room for the furthest cell used: column 3 ends at 180 + 40 = 220, row
        // 2 at 120 + 36 = 156.
        grid->setArea(
            CEGUI::URect(CEGUI::UDim(0, 50), CEGUI::UDim(0, 50), CEGUI::UDim(0, 450), CEGUI::UDim(0, 250)));
        sheet->addChild(grid);
        helper = std::make_unique<ItemHelper>();
    }
    ~Slots() override
    {
        // The cells go first, while the helper, the layout folder and the base fixture's GUI are
        // still there.
        slots.clear();
        helper.reset();
        Ogre::ResourceGroupManager::getSingleton().removeResourceLocation(QOR_PLAYER_TEST_DATA, "layouts");
    }

    // A cell of a family at a column of the grid (60 pixels apart) and a row.
    SlotContainer& add(const std::string& family, std::uint32_t id, const std::string& kind, int column,
                       int row = 0)
    {
        // The event names derive from the family: "ItemSlot" reports moves as "ItemSlotMove" and
        // clicks as "ItemSlotClick", the names the listeners below subscribe to.
        slots.push_back(std::make_unique<SlotContainer>(grid, family, id, family + "Move", family + "Click",
                                                        kind, "TestSlotSkin.layout"));
        // With the 40 by 36 skin this leaves gaps of 20 and 24 pixels, so an injected point never
        // falls on two cells.
        slots.back()->mSlotWindow->setPosition(
            CEGUI::UVector2(CEGUI::UDim(0, 60.0f * column), CEGUI::UDim(0, 60.0f * row)));
        // The reference survives later calls, since the vector holds pointers to the cells; it
        // ends with slots.clear().
        return *slots.back();
    }
    static CEGUI::Window* putItem(SlotContainer& slot, double id)
    {
        CEGUI::Window* item = ItemHelper::getItemWindow("QorLook/White", false, id, 1.0, 0.0);
        slot.setItem(item);
        return item;
    }
    // A point 10 pixels in from the top left corner, in screen pixels as the injected mouse needs.
    // It is read anew at each call, so it follows an item that has changed cells.
    static CEGUI::Vector2f inside(CEGUI::Window* w)
    {
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        return CEGUI::Vector2f(r.d_min.d_x + 10, r.d_min.d_y + 10);
    }
    // Presses on the item, moves in steps over to the cell's container and lets go there.
    static void drag(CEGUI::Window* item, const SlotContainer& to)
    {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        const CEGUI::Vector2f from = inside(item);
        const CEGUI::Vector2f target = inside(to.mContainer) + CEGUI::Vector2f(8, 8);
        gui.injectMousePosition(from.d_x, from.d_y);
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        // CEGUI begins a drag only after the pointer has moved some way with the button held, so
        // one press and release would not do. The tenth step lands on the target, 18 pixels inside
        // the container.
        for (int step = 1; step <= 10; ++step) {
            const CEGUI::Vector2f at = from + (target - from) * (step / 10.0f);
            gui.injectMousePosition(at.d_x, at.d_y);
        }
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }
    // For skinned cells only: a cell without a layout has a null mSkinRoot.
    static bool hoverShown(const SlotContainer& slot)
    {
        return Kest::GUICompat::findWindow(Kest::GUICompat::fullName(slot.mSkinRoot) + "/Hover")->isVisible();
    }

    // Not owned here: the window manager destroys it, and a test that does so early sets this to
    // null.
    CEGUI::Window* grid = nullptr;
    std::unique_ptr<ItemHelper> helper;
    std::vector<std::unique_ptr<SlotContainer>> slots;
};

TEST_F(Slots, CellsCarryTheGridsDragConvention)
{
    SlotContainer& skinned = add("ItemSlot", 3, "InventoryItem", 0);
    ASSERT_EQ(window("ItemSlot/3"), skinned.mSlotWindow);
    ASSERT_EQ(window("ItemSlot/3/Container"), skinned.mContainer);
    EXPECT_EQ(skinned.mContainer->getID(), 3u);
    EXPECT_EQ(str(skinned.mContainer->getUserString("DragEventName")), "InventoryItem");
    EXPECT_EQ(str(skinned.mContainer->getUserString("SlotName")), "ItemSlot");
    // Otherwise the skin would take the clicks and drops meant for the container.
    EXPECT_TRUE(skinned.mSkinRoot->isMousePassThroughEnabled());
    EXPECT_FALSE(hoverShown(skinned));
    // The cell takes the skin's size; the container covers it.
    EXPECT_EQ(skinned.mSlotWindow->getPixelSize(), CEGUI::Sizef(40, 36));
    EXPECT_EQ(skinned.mContainer->getPixelSize(), CEGUI::Sizef(40, 36));

    // An empty layout name means no skin, and the cell falls back to 20 by 20 pixels.
    SlotContainer bare(grid, "Bare", 0, "M", "C", "Kind", "");
    EXPECT_EQ(bare.mSkinRoot, nullptr);
    EXPECT_EQ(bare.mSlotWindow->getPixelSize(), CEGUI::Sizef(20, 20));
    // Passes by returning: there is no mark to show.
    bare.showHover(true);

    // A second cell of one id in one family is refused.
    EXPECT_THROW(SlotContainer(grid, "ItemSlot", 3, "M", "C", "Kind", "TestSlotSkin.layout"),
                 CEGUI::AlreadyExistsException);
    // Its windows go with the cell, and a cell whose windows went first goes quietly.
    slots.clear();
    EXPECT_EQ(window("ItemSlot/3"), nullptr);
    auto orphan = std::make_unique<SlotContainer>(grid, "Orphan", 1, "M", "C", "Kind", "");
    // Takes the child windows along, so both orphan and bare, which lives to the end of the test,
    // are destroyed after their windows.
    CEGUI::WindowManager::getSingleton().destroyWindow(grid);
    grid = nullptr;
    orphan.reset();
}

TEST_F(Slots, DragsWithinAFamilyMoveAndSwap)
{
    SlotContainer& first = add("ItemSlot", 0, "InventoryItem", 0);
    SlotContainer& second = add("ItemSlot", 1, "InventoryItem", 1);
    SlotContainer& third = add("ItemSlot", 2, "InventoryItem", 2);
    CEGUI::Window* ore = putItem(first, 12345);
    CEGUI::Window* herb = putItem(second, 4294967297.0);
    render();
    // Subscribed once the items are in place, so only the drags are recorded. The second name is
    // there to show that a drop within the family fires no drag event.
    Heard heard({"ItemSlotMove", "UI_Drag_InventoryItem-InventoryItem"});

    drag(ore, third);
    EXPECT_EQ(ore->getParent(), third.mContainer);
    EXPECT_EQ(first.mContainer->getChildCount(), 0u);
    // The ore now starts from cell 2, and the herb it displaces goes there.
    drag(ore, second);
    EXPECT_EQ(ore->getParent(), second.mContainer);
    EXPECT_EQ(herb->getParent(), third.mContainer);
    // The item snaps to the cell's own offset, wherever the pointer let go.
    EXPECT_EQ(ore->getPosition(), second.mItemOffset);
    EXPECT_EQ(herb->getPosition(), third.mItemOffset);

    // Stops the test before the loop can index past the end.
    ASSERT_EQ(heard.events.size(), 2u);
    // A swap is reported once, from the dragged item's side: 0 to 2 for the plain move, then 2 to
    // 1.
    const std::pair<std::int64_t, std::int64_t> moves[] = {{0, 2}, {2, 1}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(heard.events[i].first, "ItemSlotMove");
        EXPECT_EQ(heard.events[i].second.get("Origin").getInteger(), moves[i].first);
        EXPECT_EQ(heard.events[i].second.get("Target").getInteger(), moves[i].second);
    }
    EXPECT_FALSE(hoverShown(second));
}

TEST_F(Slots, ADropOnAnotherGridLocksTheItemUntilTheServerAnswers)
{
    SlotContainer& bag = add("ItemSlot", 4, "InventoryItem", 0);
    SlotContainer& store = add("StoreSlot", 0, "Store", 3);
    // A family whose name begins with the bag's counts as the bag's own.
    SlotContainer& extra = add("ItemSlotExtra", 9, "ExtraItem", 1, 2);
    SlotContainer& spare = add("ItemSlot", 5, "InventoryItem", 2, 2);
    // 2^32 + 1 does not fit in 32 bits but is exact in a double, so a cut id would show up as 1 in
    // the event.
    CEGUI::Window* ring = putItem(bag, 4294967297.0);
    CEGUI::Window* gem = putItem(extra, 77);
    render();
    Heard heard({"UI_Drag_InventoryItem-Store", "ItemSlotMove", "StoreSlotMove"});

    drag(ring, store);
    // The bag keeps the item, locked; the drop only asks. The event's name joins the two drag
    // kinds, origin first.
    EXPECT_EQ(ring->getParent(), bag.mContainer);
    EXPECT_TRUE(ring->isDisabled());
    ASSERT_EQ(heard.events.size(), 1u);
    EXPECT_EQ(heard.events[0].first, "UI_Drag_InventoryItem-Store");
    const DynamicProperty& drop = heard.events[0].second;
    EXPECT_EQ(drop.get("OrgSlotID").getInteger(), 4);
    EXPECT_EQ(drop.get("OrgSlotName").getString(), "ItemSlot");
    EXPECT_EQ(drop.get("TarSlotID").getInteger(), 0);
    EXPECT_EQ(drop.get("OrgItemID").getDouble(), 4294967297.0);
    // Fired by hand in place of a server's message; this is what ends the lock.
    events->fireEvent("PacketReceived", DynamicProperty());
    EXPECT_FALSE(ring->isDisabled());

    drag(gem, spare);
    ASSERT_EQ(heard.events.size(), 2u);
    // The drag kinds differ here, so it is the family name that makes this a move. The event is
    // the target family's, with the origin's id 9.
    EXPECT_EQ(heard.events[1].first, "ItemSlotMove");
    EXPECT_EQ(heard.events[1].second.get("Origin").getInteger(), 9);
    EXPECT_EQ(gem->getParent(), spare.mContainer);
}

TEST_F(Slots, ADropFromOutsideTheConventionChangesNothing)
{
    SlotContainer& bag = add("ItemSlot", 0, "InventoryItem", 0);
    SlotContainer& store = add("StoreSlot", 0, "Store", 3);
    CEGUI::Window* item = putItem(bag, 5);
    // Text where a number is expected, so the drop cannot name its item.
    item->setUserString("ID", "five");
    render();
    Heard heard({"UI_Drag_InventoryItem-Store"});
    // Drops the lines from the setup, so the count below covers the drag alone.
    f.log->clear();
    drag(item, store);
    EXPECT_TRUE(heard.events.empty());
    EXPECT_FALSE(item->isDisabled());
    EXPECT_EQ(f.log->count("carries no slot family, drag kind or item id"), 1u) << f.log->text();
}

TEST_F(Slots, HoverMarksTheCellUnderADrag)
{
    SlotContainer& bag = add("ItemSlot", 0, "InventoryItem", 0);
    SlotContainer& other = add("ItemSlot", 1, "InventoryItem", 3);
    CEGUI::Window* item = putItem(bag, 5);
    render();
    CEGUI::GUIContext& gui = Kest::GUICompat::context();
    const CEGUI::Vector2f from = inside(item);
    const CEGUI::Vector2f over = inside(other.mContainer);
    gui.injectMousePosition(from.d_x, from.d_y);
    gui.injectMouseButtonDown(CEGUI::LeftButton);
    for (int step = 1; step <= 10; ++step) {
        const CEGUI::Vector2f at = from + (over - from) * (step / 10.0f);
        gui.injectMousePosition(at.d_x, at.d_y);
    }
    EXPECT_TRUE(hoverShown(other));
    // 110 pixels below the cell's top: past its 36 pixels, yet still over the grid.
    gui.injectMousePosition(over.d_x, over.d_y + 100);
    EXPECT_FALSE(hoverShown(other));
    gui.injectMousePosition(over.d_x, over.d_y);
    EXPECT_TRUE(hoverShown(other));
    // Letting go ends the hover as well, with no further mouse movement.
    gui.injectMouseButtonUp(CEGUI::LeftButton);
    EXPECT_FALSE(hoverShown(other));
    // Putting an item in hides the mark too.
    other.showHover(true);
    putItem(other, 6);
    EXPECT_FALSE(hoverShown(other));
}

TEST_F(Slots, ClicksReportTheCellAndTheButton)
{
    SlotContainer& slot = add("ItemSlot", 6, "InventoryItem", 0);
    render();
    Heard heard({"ItemSlotClick"});
    CEGUI::GUIContext& gui = Kest::GUICompat::context();
    const CEGUI::Vector2f at = inside(slot.mContainer);
    gui.injectMousePosition(at.d_x, at.d_y);
    gui.injectMouseButtonClick(CEGUI::LeftButton);
    gui.injectMouseButtonClick(CEGUI::RightButton);
    gui.injectMouseButtonDoubleClick(CEGUI::MiddleButton);
    // A disabled grid takes no clicks, but double clicks still count. The GUI gives disabled
    // windows no input at all, so the two are fired at the cell as the GUI would fire them.
    grid->setEnabled(false);
    // Built by hand, so the button must be set too; no injected input fills it in.
    CEGUI::MouseEventArgs press(slot.mContainer);
    press.button = CEGUI::LeftButton;
    slot.mContainer->fireEvent(CEGUI::Window::EventMouseClick, press, CEGUI::Window::EventNamespace);
    slot.mContainer->fireEvent(CEGUI::Window::EventMouseDoubleClick, press, CEGUI::Window::EventNamespace);

    // Five inputs, four events: the single click on the disabled grid is the one left out. Buttons
    // count left 0, right 1, middle 2.
    const std::vector<std::pair<std::string, std::int64_t>> expected = {
        {"Click", 0}, {"Click", 1}, {"DoubleClick", 2}, {"DoubleClick", 0}};
    ASSERT_EQ(heard.events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(heard.events[i].second.get("SlotID").getInteger(), 6);
        EXPECT_EQ(heard.events[i].second.get("Event").getString(), expected[i].first);
        EXPECT_EQ(heard.events[i].second.get("Button").getInteger(), expected[i].second);
    }
}

} // namespace
