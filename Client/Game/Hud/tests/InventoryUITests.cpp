// The bag dialog under the display: its grid from the server's capacity, the items the
// server sends, moves by injected drags, redraws of changed items only, full redraws that
// keep the shown windows, pending items, sorting, the sell mode and the toggle of the bag
// button.
#include "BagTestSupport.h"

#include "Marshaling.h"
#include "QorTestSupport.h"

#include <chrono>
#include <iostream>

using namespace BagTest;

namespace {

class InventoryTest : public BagFixture {};

} // namespace

TEST_F(InventoryTest, TheServersBagIsShownAndDragsMoveItsItems)
{
    ASSERT_NO_FATAL_FAILURE(loadBag());
    CEGUI::Window* dialog = inventory->getRootWindow();
    EXPECT_EQ(dialog->getParent(), sheet);
    // 20 slots and 5 more offered: 5 rows of 5 cells, the buy button in the last row's
    // first cell showing the offer.
    for (std::size_t i = 0; i < 20; ++i) {
        const CEGUI::UVector2 at = slot(i).mSlotWindow->getPosition();
        EXPECT_EQ(at, CEGUI::UVector2(CEGUI::UDim(0, (i % 5) * 37.0f), CEGUI::UDim(0, (i / 5) * 37.0f))) << i;
        // Guides and scripts point at a slot by its full name.
        EXPECT_EQ(window("ItemSlot/" + std::to_string(i)), slot(i).mSlotWindow) << i;
    }
    CEGUI::Window* buy = inventory->buySlotButton();
    EXPECT_EQ(window("ItemSlot/BuyNewSlot"), buy);
    EXPECT_EQ(buy->getPosition(), CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 4 * 37.0f)));
    EXPECT_TRUE(buy->isVisible());
    EXPECT_EQ(str(buy->getText()), "5");
    EXPECT_EQ(pixels(inventory->itemContainer()), CEGUI::Sizef(185, 185));
    EXPECT_EQ(pixels(dialog), CEGUI::Sizef(261, 229));
    EXPECT_EQ(str(dialog->getProperty("SizingEnabled")), "false");

    // The items in the slots the server gave them, with their counts and levels.
    const std::map<std::size_t, double> placed = {{0, 1003}, {2, 1001}, {3, 1004},
                                                  {4, 1005}, {5, 1006}, {7, 1002}};
    for (std::size_t i = 0; i < 20; ++i) {
        const auto it = placed.find(i);
        EXPECT_EQ(idAt(i), it == placed.end() ? 0.0 : it->second) << "slot " << i;
    }
    EXPECT_EQ(str(Kest::GUICompat::fullName(itemIn(2))).substr(0, 16), "ItemsCollection/");
    EXPECT_EQ(str(window(str(Kest::GUICompat::fullName(itemIn(2))) + "/Stack")->getText()), "12");
    EXPECT_EQ(str(window(str(Kest::GUICompat::fullName(itemIn(0))) + "/ReqLv")->getText()), "8");
    render();
    const Ogre::Image shot = screenshot("bag.png");
    // The ore's icon (a brown diamond) at the centre of slot 2.
    const CEGUI::Vector2f ore = centre(itemIn(2));
    const Ogre::ColourValue pixel =
        shot.getColourAt(static_cast<uint32_t>(ore.d_x), static_cast<uint32_t>(ore.d_y), 0);
    EXPECT_NEAR(pixel.r, 150 / 255.0, 0.05);
    EXPECT_NEAR(pixel.g, 120 / 255.0, 0.05);

    // A drop onto another grid fires its drag event and greys the item until the next
    // server message.
    SlotContainer mail(sheet, "MailSlot", 0, "UI_MailMove", "UI_MailClick", "Mail", "");
    mail.mSlotWindow->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 20), CEGUI::UDim(0, 500)));
    CEGUI::Window* boots = itemIn(3);
    drag(boots, mail.mContainer);
    const auto drops = firedArgs("UI_Drag_InventoryItem-Mail");
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].get("OrgItemID").getDouble(), 1004.0);
    EXPECT_EQ(drops[0].get("OrgSlotID").getInteger(), 3);
    EXPECT_EQ(drops[0].get("OrgSlotName").getString(), "ItemSlot");
    EXPECT_EQ(boots->getParent(), slot(3).mContainer);
    EXPECT_TRUE(greyed(boots));

    // Slot 2 onto slot 7: the two items swap windows, and the server hears that they met.
    CEGUI::Window* oreWindow = itemIn(2);
    CEGUI::Window* plan = itemIn(7);
    drag(oreWindow, slot(7).mContainer);
    EXPECT_EQ(oreWindow->getParent(), slot(7).mContainer);
    EXPECT_EQ(plan->getParent(), slot(2).mContainer);
    EXPECT_EQ(items.itemAtSlot(7), 1001.0);
    EXPECT_EQ(items.itemAtSlot(2), 1002.0);
    ASSERT_TRUE(waitSent(82));
    EXPECT_EQ(sent(82)[0].get("1").getDouble(), 1001.0);
    EXPECT_EQ(sent(82)[0].get("2").getDouble(), 1002.0);
    EXPECT_TRUE(greyed(boots));

    // Four moves of the herb to empty slots; the fifth move of the bag sends its arrangement.
    std::size_t at = 4;
    for (std::size_t to : {10u, 11u, 12u, 13u}) {
        EXPECT_TRUE(sent(73).empty());
        ASSERT_NE(itemIn(at), nullptr);
        drag(itemIn(at), slot(to).mContainer);
        EXPECT_EQ(idAt(to), 1005.0);
        EXPECT_EQ(idAt(at), 0.0);
        at = to;
    }
    ASSERT_TRUE(waitSent(73));
    EXPECT_EQ(sent(82).size(), 1u);
    std::map<PropertyValue, PropertyValue> arrangement;
    unmarshalingMap(sent(73)[0].get("1").getString(), arrangement);
    const std::map<PropertyValue, PropertyValue> expected = {
        {PropertyValue(1001.0), PropertyValue(7)},  {PropertyValue(1002.0), PropertyValue(2)},
        {PropertyValue(1003.0), PropertyValue(0)},  {PropertyValue(1004.0), PropertyValue(3)},
        {PropertyValue(1005.0), PropertyValue(13)}, {PropertyValue(1006.0), PropertyValue(5)}};
    EXPECT_EQ(arrangement, expected);
    // The script goes on with the trade; its first message ends the lock.
    ASSERT_TRUE(passUntil([&] { return !boots->isDisabled(); }));
    EXPECT_EQ(iconColours(boots), "tl:FFFFFFFF tr:FFFFFFFF bl:FFFFFFFF br:FFFFFFFF");
    EXPECT_TRUE(script->failures().empty());
}

TEST_F(InventoryTest, TheGridFollowsTheSlotCountAndTheOffer)
{
    struct Case {
        double count, offer;
        // The buy button's cell, and the item container's size in pixels.
        int buttonRow, buttonColumn;
        float width, height;
    };
    const Case cases[] = {
        {20, 5, 4, 0, 185, 185}, // 5 rows of 5
        {20, 0, 3, 2, 222, 148}, // 4 rows of 6
        {25, 0, 4, 1, 222, 185}, // 5 rows of 6
        {3, 2, 1, 1, 74, 74},    // 2 rows of 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " slots, offer " + std::to_string(c.offer));
        // A capacity after none builds the grid anew.
        capacity(0);
        capacity(c.count, c.offer, 100);
        ASSERT_EQ(inventory->slots().size(), static_cast<std::size_t>(c.count));
        CEGUI::Window* buy = inventory->buySlotButton();
        EXPECT_EQ(buy->getPosition(), CEGUI::UVector2(CEGUI::UDim(0, c.buttonColumn * 37.0f),
                                                      CEGUI::UDim(0, c.buttonRow * 37.0f)));
        EXPECT_EQ(pixels(inventory->itemContainer()), CEGUI::Sizef(c.width, c.height));
        EXPECT_EQ(pixels(inventory->getRootWindow()), CEGUI::Sizef(c.width + 76, c.height + 44));
        // The column of buttons stands beside the grid, not over it.
        const float gridRight = inventory->itemContainer()->getUnclippedOuterRect().get().right();
        for (const char* name : {"InventoryDialog/btnSort", "InventoryDialog/btnSell"}) {
            EXPECT_GE(window(name)->getUnclippedOuterRect().get().left(), gridRight) << name;
        }
        EXPECT_EQ(buy->isVisible(), c.offer != 0);
        EXPECT_EQ(str(buy->getTooltipText()).empty(), false);
    }
    // A later capacity only adds slots: fewer leaves the grid's slots where they are.
    capacity(16);
    EXPECT_EQ(inventory->slots().size(), 16u);
    capacity(5, 1, 100);
    EXPECT_EQ(inventory->slots().size(), 16u);
    EXPECT_EQ(slot(15).mSlotWindow->getParent(), inventory->itemContainer());
    // No slots and nothing offered is no grid: nothing moves, and the container keeps its size.
    const CEGUI::Sizef kept = pixels(inventory->itemContainer());
    capacity(0);
    capacity(0);
    EXPECT_EQ(inventory->slots().size(), 0u);
    EXPECT_EQ(pixels(inventory->itemContainer()), kept);
    EXPECT_FALSE(inventory->buySlotButton()->isVisible());
}

namespace {

// Four slots and items that sort in a known order: by class (materials first), then by
// falling level.
class LocalBagTest : public InventoryTest {
protected:
    void SetUp() override
    {
        capacity(4);
        openBag();
        EXPECT_FALSE(inventory->getRootWindow()->isVisible());
        // The list asked for by the opening arrives; the dialog opens with it.
        itemList({itemBag(1, "Axe", "Equip", 2, 10), itemBag(3, "Copper", "Material", 1, 1),
                  itemBag(4, "Salve", "Item", 1, 5, "ItemIcons/Potion", 3),
                  itemBag(5, "Axe Plan", "Blueprint", 3, 3), itemBag(6, "Silver", "Material", 1, 9),
                  itemBag(2, "Bow", "Equip", 4, 12)});
        ASSERT_TRUE(inventory->getRootWindow()->isVisible());
    }
    std::vector<double> shownIds()
    {
        std::vector<double> ids;
        for (std::size_t i = 0; i < inventory->slots().size(); ++i) {
            ids.push_back(idAt(i));
        }
        return ids;
    }
};

} // namespace

TEST_F(LocalBagTest, ChangedItemsAloneAreRedrawnAndPendingItemsWaitForAFreedSlot)
{
    // Ids in ascending order take the lowest free slots; two find none and wait.
    EXPECT_EQ(shownIds(), (std::vector<double>{1, 2, 3, 4}));
    std::set<double> pending;
    for (const auto& [id, record] : inventory->pendingItems()) {
        pending.insert(id);
    }
    EXPECT_EQ(pending, (std::set<double>{5, 6}));

    // One changed item: its window alone is made anew.
    std::vector<CEGUI::Window*> before;
    for (std::size_t i = 0; i < 4; ++i) {
        before.push_back(itemIn(i));
    }
    itemList({itemBag(3, "Copper", "Material", 1, 1, "ItemIcons/Ore", 40)});
    EXPECT_EQ(itemIn(0), before[0]);
    EXPECT_EQ(itemIn(1), before[1]);
    EXPECT_NE(itemIn(2), before[2]);
    EXPECT_EQ(itemIn(3), before[3]);
    EXPECT_EQ(str(window(str(Kest::GUICompat::fullName(itemIn(2))) + "/Stack")->getText()), "40");
    EXPECT_EQ(before[0]->getParent(), slot(0).mContainer);

    // An item leaves the bag: its slot is cleared, the others hear of it, and the first
    // pending item takes the freed slot.
    DynamicProperty gone = itemBag(2, "Bow", "Equip", 4, 12);
    gone.set("Location", PropertyValue("Equipped"));
    itemList({gone});
    const auto deleted = firedArgs("UI_ItemDelete");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].get("ItemID").getDouble(), 2.0);
    EXPECT_EQ(deleted[0].get("ItemClass").getString(), "Equip");
    EXPECT_EQ(shownIds(), (std::vector<double>{1, 5, 3, 4}));
    ASSERT_EQ(inventory->pendingItems().size(), 1u);
    EXPECT_EQ(inventory->pendingItems().begin()->first, 6.0);
}

TEST_F(LocalBagTest, SortingPlacesEveryItemAnewInItsOrder)
{
    clickWith(window("InventoryDialog/btnSort"), CEGUI::LeftButton);
    ASSERT_EQ(firedArgs("Logic_SortItems").size(), 1u);
    // Materials by falling level, the plan, the salve, then the equipment; the sort packs
    // six items from slot 0, and the two beyond the four slots wait.
    EXPECT_EQ(shownIds(), (std::vector<double>{6, 3, 5, 4}));
    std::set<double> pending;
    for (const auto& [id, record] : inventory->pendingItems()) {
        pending.insert(id);
    }
    EXPECT_EQ(pending, (std::set<double>{1, 2}));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(slot(i).mContainer->getChildCount(), 1u) << i;
    }
}

TEST_F(LocalBagTest, ASortKeepsTheItemWindowsAndShowsWhatTheRecordsHoldNow)
{
    std::map<double, CEGUI::Window*> before;
    for (std::size_t i = 0; i < 4; ++i) {
        before[idAt(i)] = itemIn(i);
    }
    // The records change under the windows that show them; the sort's redraw shows them.
    ItemRecord& copper = items.mItems.at(3.0);
    copper.Stack = 40;
    copper.Icon = "ItemIcons/Ore";
    copper.RequireLevel = 7;
    items.mItems.at(4.0).Stack = 1;
    clickWith(window("InventoryDialog/btnSort"), CEGUI::LeftButton);
    ASSERT_EQ(shownIds(), (std::vector<double>{6, 3, 5, 4}));

    // The copper moved from slot 2 to slot 1 and the salve stayed in slot 3, each in the
    // window it had; the two that now wait for a slot lost theirs.
    EXPECT_EQ(itemIn(1), before[3]);
    EXPECT_EQ(itemIn(3), before[4]);
    EXPECT_EQ(slot(1).mItem, itemIn(1));
    for (double waiting : {1.0, 2.0}) {
        EXPECT_FALSE(CEGUI::WindowManager::getSingleton().isAlive(before[waiting])) << waiting;
    }
    EXPECT_EQ(ItemHelper::registry().size(), 4u);
    const auto part = [&](std::size_t i, const std::string& name) {
        return Kest::GUICompat::findWindow(Kest::GUICompat::fullName(itemIn(i)) + "/" + name.c_str());
    };
    ASSERT_NE(part(1, "ReqLv"), nullptr);
    EXPECT_EQ(str(part(1, "ReqLv")->getText()), "7");
    EXPECT_EQ(str(part(1, "Stack")->getText()), "40");
    EXPECT_EQ(str(Kest::GUICompat::getProperty(part(1, "Icon"), "Image")), "ItemIcons/Ore");
    EXPECT_EQ(str(part(3, "Stack")->getText()), "");

    // A level that is no longer required leaves no label.
    copper.RequireLevel = 0;
    clickWith(window("InventoryDialog/btnSort"), CEGUI::LeftButton);
    EXPECT_EQ(itemIn(1), before[3]);
    EXPECT_EQ(part(1, "ReqLv"), nullptr);
}

TEST_F(InventoryTest, ServerPositionsMoveTheShownWindowsAndClearTheSlotsLeftEmpty)
{
    capacity(4);
    openBag();
    itemList({itemBag(1, "Axe", "Equip", 2, 10), itemBag(2, "Bow", "Equip", 4, 12),
              itemBag(3, "Copper", "Material", 1, 1)});
    const auto positions = [&](const std::map<int, double>& slots) {
        DynamicProperty bag;
        bag.set("1", PropertyValue(ItemData::positionMapText(slots)));
        serverSends(72, bag);
    };
    const auto shownIds = [&] {
        std::vector<double> ids;
        for (std::size_t i = 0; i < 4; ++i) {
            ids.push_back(idAt(i));
        }
        return ids;
    };
    struct Case {
        const char* what;
        std::map<int, double> positions;
        std::vector<double> shown; // by slot; 0 for an empty slot
    };
    const Case cases[] = {
        {"two items move and the slot one left stays empty", {{0, 3.0}, {3, 1.0}}, {3, 2, 0, 1}},
        {"two items trade places", {{0, 2.0}, {1, 1.0}}, {2, 1, 3, 0}},
        {"every item stays", {{0, 1.0}, {1, 2.0}, {2, 3.0}}, {1, 2, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        positions({{0, 1.0}, {1, 2.0}, {2, 3.0}});
        ASSERT_EQ(shownIds(), (std::vector<double>{1, 2, 3, 0}));
        std::map<double, CEGUI::Window*> before;
        for (std::size_t i = 0; i < 3; ++i) {
            before[idAt(i)] = itemIn(i);
        }
        positions(c.positions);
        EXPECT_EQ(shownIds(), c.shown);
        for (std::size_t i = 0; i < 4; ++i) {
            if (c.shown[i] == 0) {
                EXPECT_EQ(slot(i).mContainer->getChildCount(), 0u) << i;
                EXPECT_EQ(slot(i).mItem, nullptr) << i;
                continue;
            }
            EXPECT_EQ(itemIn(i), before[c.shown[i]]) << i;
            EXPECT_EQ(slot(i).mItem, itemIn(i)) << i;
            EXPECT_EQ(slot(i).mContainer->getChildCount(), 1u) << i;
        }
        EXPECT_EQ(ItemHelper::registry().size(), 3u);
    }
}

TEST_F(LocalBagTest, SellModeChangesTheCursorsAndOffersClickedItemsToTheStore)
{
    CEGUI::Window* sell = window("InventoryDialog/btnSell");
    auto cursors = [&] {
        std::set<std::string> seen;
        for (std::size_t i = 0; i < 4; ++i) {
            seen.insert(str(itemIn(i)->getProperty("MouseCursorImage")));
        }
        return seen;
    };
    auto selected = [&] { return static_cast<CEGUI::RadioButton*>(sell)->isSelected(); };

    clickWith(sell, CEGUI::LeftButton);
    EXPECT_TRUE(inventory->sellMode());
    EXPECT_TRUE(selected());
    EXPECT_EQ(cursors(), (std::set<std::string>{"qorDefault/MouseSellCursor"}));
    // A click on the button again, a right click anywhere, the sort button and the dialog's
    // deactivation each end it.
    clickWith(sell, CEGUI::LeftButton);
    EXPECT_FALSE(inventory->sellMode());
    EXPECT_FALSE(selected());
    EXPECT_EQ(cursors(), (std::set<std::string>{"qorDefault/MouseHandCursor"}));
    clickWith(sell, CEGUI::LeftButton);
    clickWith(sheet, CEGUI::RightButton);
    EXPECT_FALSE(inventory->sellMode());
    EXPECT_FALSE(selected());
    clickWith(sell, CEGUI::LeftButton);
    clickWith(window("InventoryDialog/btnSort"), CEGUI::LeftButton);
    EXPECT_FALSE(inventory->sellMode());
    // The sort made every item window anew, with the cursor of a bag outside sell mode.
    EXPECT_EQ(cursors(), (std::set<std::string>{"qorDefault/MouseTakeCursor"}));
    clickWith(sell, CEGUI::LeftButton);
    inventory->getRootWindow()->deactivate();
    EXPECT_FALSE(inventory->sellMode());

    // Without sell mode a click on an item offers nothing; with it, the item goes to the store.
    clickWith(itemIn(1), CEGUI::LeftButton);
    EXPECT_TRUE(firedArgs("UI_Drag_InventoryItem-Store").empty());
    clickWith(sell, CEGUI::LeftButton);
    clickWith(itemIn(1), CEGUI::LeftButton);
    const auto offers = firedArgs("UI_Drag_InventoryItem-Store");
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].get("OrgItemID").getDouble(), idAt(1));
    EXPECT_EQ(offers[0].get("Mode").getDouble(), 1.0);
}

TEST_F(LocalBagTest, TheBagButtonTogglesByVisibilityActivityAndTheLastDeactivatedWindow)
{
    CEGUI::Window* dialog = inventory->getRootWindow();
    CEGUI::Window* other = CEGUI::WindowManager::getSingleton().createWindow("Skined/FrameWindow", "Other");
    sheet->addChild(other);
    struct Case {
        const char* what;
        bool visible, active;
        const char* lastDeactivated;
        const char* key;
        bool visibleAfter, activeAfter;
    };
    const Case cases[] = {
        {"hidden", false, false, "", nullptr, true, true},
        {"shown and active", true, true, "", nullptr, false, false},
        {"the click deactivated it", true, false, "InventoryDialog", nullptr, false, false},
        {"another window is in front", true, false, "Other", nullptr, true, true},
        {"forced open while shown", true, false, "InventoryDialog", "ForceOpen", true, true},
        {"forced closed", true, true, "", "ForceClose", false, false},
        {"forced closed while hidden", false, false, "", "ForceClose", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inventory->setShown(c.visible);
        if (c.visible && !c.active) {
            other->activate();
        }
        if (c.visible) {
            ASSERT_EQ(dialog->isActive(), c.active);
        }
        lastDeactivated = c.lastDeactivated;
        const std::size_t sounds = fired.size();
        DynamicProperty args;
        if (c.key) {
            args.set(c.key, PropertyValue("1"));
        }
        events->fireEvent("UI_ClickInventoryButton", args);
        EXPECT_EQ(dialog->isVisible(), c.visibleAfter);
        EXPECT_EQ(dialog->isActive(), c.activeAfter);
        // A sound only when the visibility changed.
        const bool changed = c.visible != c.visibleAfter;
        EXPECT_EQ(fired.size() - sounds, changed ? 1u : 0u);
        if (changed) {
            EXPECT_EQ(fired.back().name, c.visibleAfter ? "Sound_InventoryShow" : "Sound_InventoryClose");
        }
    }
    // Showing puts the dialog on the Escape stack; a new map closes it.
    inventory->setShown(true);
    EXPECT_EQ(str(closeWindowStack.back()), "InventoryDialog");
    events->fireEvent("Logic_MapChanged", DynamicProperty());
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(LocalBagTest, AnArrowPointsAtTheSlotOfAFoundItem)
{
    for (double pos : {2.0, 2.9, 4.0, -1.0, 1e300}) {
        DynamicProperty args;
        args.set("pos", PropertyValue(pos));
        args.set("tip", PropertyValue("here"));
        events->fireEvent("UI_ArrowItem", args);
    }
    const auto arrows = firedArgs("UI_ShowArrowHelper");
    ASSERT_EQ(arrows.size(), 2u);
    for (const DynamicProperty& arrow : arrows) {
        EXPECT_EQ(arrow.get("win").getString(), "ItemSlot/2");
        EXPECT_EQ(arrow.get("tip").getString(), "here");
        EXPECT_EQ(window("ItemSlot/2"), slot(2).mSlotWindow);
    }
    // The buy button asks for more slots.
    capacity(4, 2, 50);
    clickWith(inventory->buySlotButton(), CEGUI::LeftButton);
    EXPECT_EQ(firedArgs("UI_InventoryBuySlot").size(), 1u);
}

namespace {

// A server that grants the bag far more than it can show, on the smallest game window.
class HugeBagTest : public BagFixture {
protected:
    HugeBagTest() : BagFixture(1000, 700) {}

    static std::size_t windowsIn(const CEGUI::Window* root)
    {
        std::size_t count = 1;
        for (size_t i = 0; i < root->getChildCount(); ++i) {
            count += windowsIn(root->getChildAtIdx(i));
        }
        return count;
    }
    // The windows of a tree that a frame draws.
    static std::size_t windowsShownIn(const CEGUI::Window* root)
    {
        if (!root->isVisible()) {
            return 0;
        }
        std::size_t count = 1;
        for (size_t i = 0; i < root->getChildCount(); ++i) {
            count += windowsShownIn(root->getChildAtIdx(i));
        }
        return count;
    }
    // The windows of the bag that one frame updates: the GUI's time pulse of the frame fires
    // the Updated event of each window it updates.
    std::size_t bagWindowsUpdatedInAFrame()
    {
        CEGUI::Window* dialog = inventory->getRootWindow();
        std::size_t updated = 0;
        CEGUI::Event::Connection counting = CEGUI::GlobalEventSet::getSingleton().subscribeEvent(
            CEGUI::Window::EventNamespace + "/" + CEGUI::Window::EventUpdated,
            CEGUI::Event::Subscriber([&updated, dialog](const CEGUI::EventArgs& args) {
                const CEGUI::Window* window = static_cast<const CEGUI::WindowEventArgs&>(args).window;
                if (window == dialog || window->isAncestor(dialog)) {
                    ++updated;
                }
                return false;
            }));
        render(1);
        counting->disconnect();
        return updated;
    }
    // Where the player would keep a dialog of many pages: all of it on the screen.
    void keepOnScreen()
    {
        inventory->getRootWindow()->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 30)));
    }
    std::size_t itemsShown()
    {
        std::size_t count = 0;
        for (std::size_t i = 0; i < inventory->slots().size(); ++i) {
            count += itemIn(i) ? 1 : 0;
        }
        return count;
    }
    static std::vector<DynamicProperty> ores(int first, int count)
    {
        std::vector<DynamicProperty> bags;
        for (int id = first; id < first + count; ++id) {
            bags.push_back(itemBag(id, "Ore", "Material", 1 + id % 6, id % 40, "ItemIcons/Ore", 1 + id % 9));
        }
        return bags;
    }
};

} // namespace

TEST_F(HugeBagTest, AServerGrantingThousandsOfSlotsGetsPagesOfTheOneGridThatFits)
{
    CEGUI::Window* dialog = inventory->getRootWindow();
    const std::size_t page = InventoryUI::kPageSlots;
    // The largest bag of one page, open: the measure of the rest.
    capacity(static_cast<double>(page), 5, 100);
    inventory->setShown(true);
    ASSERT_EQ(inventory->slots().size(), page);
    EXPECT_EQ(inventory->pageCount(), 1);
    // Its whole page fits the smallest game window below the HUD's top margin, buy button
    // included.
    EXPECT_LE(pixels(dialog).d_height, 700.0f - 30.0f);
    EXPECT_LE(pixels(dialog).d_width, 1000.0f - 10.0f);
    EXPECT_TRUE(inventory->buySlotButton()->isVisible());
    const auto pageControls = {inventory->pageLabel(), inventory->previousPageButton(),
                               inventory->nextPageButton()};
    for (CEGUI::Window* control : pageControls) {
        EXPECT_FALSE(control->isVisible());
    }
    const CEGUI::Sizef size = pixels(dialog);
    const std::size_t windows = windowsIn(dialog);
    const std::size_t shown = windowsShownIn(dialog);
    const std::size_t updated = bagWindowsUpdatedInAFrame();
    EXPECT_GE(updated, 3 * page) << "each slot's window, skin and container (the hover mark is hidden)";

    struct Case {
        double slots;
        int pages;
        const char* label;
        std::size_t lastPage; // the slots of the last page
    };
    const Case cases[] = {
        {272, 2, "1/2", 1},
        {1000, 4, "1/4", 1000 - 3 * page},
        {10000, 37, "1/37", 10000 - 36 * page},
        {ItemData::kMaxSlots, 242, "1/242", ItemData::kMaxSlots - 241 * page},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slots);
        // A bag of no slots first, so that the grid is built anew.
        capacity(0);
        capacity(c.slots, 5, 100);
        // The model keeps what the server gave; the grid shows the first page of it.
        EXPECT_EQ(items.mSlotCount, static_cast<int>(c.slots));
        ASSERT_EQ(inventory->pageCount(), c.pages);
        EXPECT_EQ(inventory->page(), 0);
        EXPECT_EQ(inventory->slots().size(), page);
        EXPECT_EQ(pixels(dialog), size);
        EXPECT_EQ(str(inventory->pageLabel()->getText()), c.label);
        EXPECT_TRUE(inventory->pageLabel()->isVisible());
        EXPECT_TRUE(inventory->nextPageButton()->isEffectiveVisible());
        EXPECT_TRUE(inventory->previousPageButton()->isDisabled());
        EXPECT_FALSE(inventory->nextPageButton()->isDisabled());
        // What exists and what a frame draws and updates are the full page's, and the page
        // controls'.
        std::size_t controls = 0;
        for (CEGUI::Window* control : pageControls) {
            controls += windowsShownIn(control);
        }
        EXPECT_EQ(windowsIn(dialog), windows);
        EXPECT_EQ(windowsShownIn(dialog), shown + controls);
        EXPECT_LE(bagWindowsUpdatedInAFrame(), updated + controls);

        // The last page: its own slots, in the same dialog, numbered as the bag's.
        inventory->showPage(c.pages - 1);
        ASSERT_EQ(inventory->slots().size(), c.lastPage);
        EXPECT_EQ(inventory->firstSlotShown(), static_cast<int>((c.pages - 1) * page));
        EXPECT_EQ(slot(0).mSlotWindow, window("ItemSlot/" + std::to_string((c.pages - 1) * page)));
        EXPECT_EQ(window("ItemSlot/0"), nullptr);
        EXPECT_EQ(pixels(dialog), size);
        EXPECT_TRUE(inventory->nextPageButton()->isDisabled());
        EXPECT_FALSE(inventory->previousPageButton()->isDisabled());
        EXPECT_LE(windowsIn(dialog), windows);
        // Beyond the last page is the last page.
        inventory->showPage(c.pages + 5);
        EXPECT_EQ(inventory->page(), c.pages - 1);
    }
    // Back to one page: no page controls.
    capacity(0);
    capacity(20, 5, 100);
    EXPECT_EQ(inventory->pageCount(), 1);
    EXPECT_FALSE(inventory->pageLabel()->isVisible());
    EXPECT_EQ(pixels(dialog), CEGUI::Sizef(261, 229));
}

TEST_F(HugeBagTest, AFullBagOfFiveThousandSlotsIsDrawnAPageAtATime)
{
    CEGUI::Window* dialog = inventory->getRootWindow();
    const int count = 5000;
    capacity(count, 5, 100);
    openBag();
    itemList(ores(1, count));
    // The server's arrangement: item 1 in the last slot, item 5,000 in the first.
    std::map<int, double> server;
    for (int i = 0; i < count; ++i) {
        server[count - 1 - i] = 1.0 + i;
    }
    DynamicProperty arrangement;
    arrangement.set("1", PropertyValue(ItemData::positionMapText(server)));
    serverSends(72, arrangement);
    ASSERT_TRUE(dialog->isVisible());
    keepOnScreen();
    EXPECT_EQ(items.mItems.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(items.mPositions, server);
    EXPECT_TRUE(inventory->pendingItems().empty());
    ASSERT_EQ(inventory->pageCount(), 19);
    // The first page, full: what every other page may cost at most.
    ASSERT_EQ(itemsShown(), static_cast<std::size_t>(InventoryUI::kPageSlots));
    const std::size_t windows = windowsIn(dialog);
    const std::size_t updated = bagWindowsUpdatedInAFrame();
    EXPECT_GE(updated, 6 * static_cast<std::size_t>(InventoryUI::kPageSlots))
        << "each slot's windows and its item's window and icon";

    const auto showsTheServersItems = [&] {
        for (std::size_t i = 0; i < inventory->slots().size(); ++i) {
            const int bagSlot = inventory->firstSlotShown() + static_cast<int>(i);
            if (idAt(i) != server.at(bagSlot)) {
                return testing::AssertionFailure() << "slot " << bagSlot << " shows " << idAt(i);
            }
        }
        return testing::AssertionSuccess();
    };
    EXPECT_TRUE(showsTheServersItems());
    // The page buttons turn the pages.
    clickWith(inventory->nextPageButton(), CEGUI::LeftButton);
    EXPECT_EQ(inventory->page(), 1);
    EXPECT_EQ(str(inventory->pageLabel()->getText()), "2/19");
    EXPECT_TRUE(showsTheServersItems());
    clickWith(inventory->previousPageButton(), CEGUI::LeftButton);
    EXPECT_EQ(inventory->page(), 0);
    for (int page : {9, 18, 1}) {
        SCOPED_TRACE(page);
        inventory->showPage(page);
        EXPECT_TRUE(showsTheServersItems());
        // Only the page's items have windows.
        EXPECT_EQ(ItemHelper::registry().size(), itemsShown());
        EXPECT_LE(windowsIn(dialog), windows);
        EXPECT_LE(bagWindowsUpdatedInAFrame(), updated);
    }
    EXPECT_EQ(inventory->slots().size(), static_cast<std::size_t>(InventoryUI::kPageSlots));

    // The arrow at a slot of another page shows that page first.
    DynamicProperty arrow;
    arrow.set("pos", PropertyValue(4321.0));
    arrow.set("tip", PropertyValue("here"));
    events->fireEvent("UI_ArrowItem", arrow);
    EXPECT_EQ(inventory->page(), 4321 / InventoryUI::kPageSlots);
    const auto arrows = firedArgs("UI_ShowArrowHelper");
    ASSERT_EQ(arrows.size(), 1u);
    EXPECT_EQ(arrows[0].get("win").getString(), "ItemSlot/4321");
    EXPECT_NE(window("ItemSlot/4321"), nullptr);

    // A drag on that page moves the items of the bag's own slots.
    const std::size_t from = static_cast<std::size_t>(4321 - inventory->firstSlotShown());
    drag(itemIn(from), slot(from + 3).mContainer);
    EXPECT_EQ(items.itemAtSlot(4324), server.at(4321));
    EXPECT_EQ(items.itemAtSlot(4321), server.at(4324));
    EXPECT_EQ(idAt(from + 3), server.at(4321));
    EXPECT_EQ(idAt(from), server.at(4324));

    // An item that changes on the page shown is redrawn there; one on another page is not
    // drawn, and its page shows it as it is now.
    itemList({itemBag(server.at(4324), "Ore", "Material", 2, 3, "ItemIcons/Ore", 77),
              itemBag(server.at(0), "Ore", "Material", 2, 3, "ItemIcons/Ore", 66)});
    EXPECT_EQ(str(window(str(Kest::GUICompat::fullName(itemIn(from))) + "/Stack")->getText()), "77");
    EXPECT_EQ(ItemHelper::registry().size(), itemsShown());
    inventory->showPage(0);
    EXPECT_EQ(str(window(str(Kest::GUICompat::fullName(itemIn(0))) + "/Stack")->getText()), "66");
}

TEST_F(HugeBagTest, ASmallBagKeepsEveryItemItHasNoSlotForWaiting)
{
    capacity(20, 5, 100);
    openBag();
    itemList(ores(1, 10000));
    ASSERT_TRUE(inventory->getRootWindow()->isVisible());
    EXPECT_EQ(items.mItems.size(), 10000u);
    EXPECT_EQ(itemsShown(), 20u);
    EXPECT_EQ(inventory->pendingItems().size(), 10000u - 20);
    EXPECT_EQ(f.log->count("refused"), 0u) << f.log->text();
    // An item that leaves the bag makes room for the first waiting one.
    DynamicProperty gone = itemBag(1, "Ore", "Material", 2, 1);
    gone.set("Location", PropertyValue("Equipped"));
    itemList({gone});
    EXPECT_EQ(itemsShown(), 20u);
    EXPECT_EQ(idAt(0), 21.0);
    EXPECT_EQ(inventory->pendingItems().size(), 10000u - 21);
}

namespace {

// The server's message as a line of its script.
std::string scriptLine(int message, DynamicProperty bag)
{
    bag.set("0", PropertyValue(message));
    std::string text;
    bag.marshaling(text);
    return "bag 1 " + text;
}

std::string itemListLine(const std::vector<DynamicProperty>& bags)
{
    DynamicProperty message;
    int key = 1;
    for (const DynamicProperty& item : bags) {
        ByteArray bytes;
        item.marshalingByteArray(bytes);
        message.set(std::to_string(key++),
                    PropertyValue(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    return scriptLine(71, message);
}

} // namespace

// The bag's arrangement goes back to the server whole: a bag of 5,000 slots with items on
// every page gets every position back in message 73, the ones beyond the first page too.
TEST_F(HugeBagTest, EveryPositionOfABagOfManyPagesGoesBackToTheServer)
{
    const int count = 5000;
    const int placed = 2500;
    // Items 1 to 2,500 in a shuffled order on every other slot, the last slot among them.
    std::map<int, double> server;
    for (int i = 0; i < placed; ++i) {
        server[2 * i + 1] = 1.0 + (i * 7) % placed;
    }
    DynamicProperty capacityMessage;
    capacityMessage.set("1", PropertyValue(static_cast<double>(count)));
    DynamicProperty positionMessage;
    positionMessage.set("1", PropertyValue(ItemData::positionMapText(server)));
    ASSERT_NO_FATAL_FAILURE(connectLines({scriptLine(74, capacityMessage), scriptLine(72, positionMessage),
                                          "wait 70", itemListLine(ores(1, placed)), "wait 73 60000"}));
    ASSERT_TRUE(passUntil([&] {
        return items.mSlotCount == count && items.mPositions.size() == server.size();
    })) << testing::PrintToString(script->problems())
        << testing::PrintToString(script->failures()) << " " << items.mSlotCount << " slots, "
        << items.mPositions.size() << " positions";
    openBag();
    ASSERT_TRUE(passUntil([&] { return inventory->getRootWindow()->isVisible(); }, 30000));
    ASSERT_TRUE(passUntil([&] { return items.mItems.size() == static_cast<std::size_t>(placed); }, 30000));
    EXPECT_EQ(items.mPositions, server);
    keepOnScreen();
    // Five moves on the first page, each an item to the empty slot before it: the fifth
    // sends the arrangement.
    std::map<int, double> expected = server;
    for (int move = 0; move < ItemData::kMovesPerSend; ++move) {
        const std::size_t from = static_cast<std::size_t>(2 * move + 1);
        ASSERT_NE(itemIn(from), nullptr);
        drag(itemIn(from), slot(from - 1).mContainer);
        expected[static_cast<int>(from) - 1] = expected.at(static_cast<int>(from));
        expected.erase(static_cast<int>(from));
    }
    ASSERT_EQ(items.mPositions, expected);
    ASSERT_TRUE(waitSent(73));
    std::map<PropertyValue, PropertyValue> received;
    unmarshalingMap(sent(73)[0].get("1").getString(), received);
    std::map<PropertyValue, PropertyValue> whole;
    for (const auto& [bagSlot, id] : expected) {
        whole[PropertyValue(id)] = PropertyValue(bagSlot);
    }
    EXPECT_EQ(received.size(), static_cast<std::size_t>(placed));
    EXPECT_EQ(received, whole);
    EXPECT_EQ(received.at(PropertyValue(server.at(count - 1))), PropertyValue(count - 1));
    EXPECT_EQ(f.log->count("not sent"), 0u) << f.log->text();
    EXPECT_TRUE(script->failures().empty());
}

// Five thousand positions are more than one message to the server carries: a sort, whose new
// order the server could never be told, leaves the bag as the server has it and tells the
// player why, rather than showing an order the server never learns or sending a part of it.
TEST_F(HugeBagTest, PositionsTooLongForOneMessageAreNotSentInPart)
{
    const int count = 5000;
    std::map<int, double> server;
    for (int i = 0; i < count; ++i) {
        server[count - 1 - i] = 1.0 + i;
    }
    DynamicProperty capacityMessage;
    capacityMessage.set("1", PropertyValue(static_cast<double>(count)));
    DynamicProperty positionMessage;
    positionMessage.set("1", PropertyValue(ItemData::positionMapText(server)));
    ASSERT_NO_FATAL_FAILURE(connectLines({scriptLine(74, capacityMessage), scriptLine(72, positionMessage),
                                          "wait 70", itemListLine(ores(1, count)), "wait 82 60000"}));
    ASSERT_TRUE(passUntil([&] { return items.mPositions.size() == server.size(); }))
        << testing::PrintToString(script->problems()) << testing::PrintToString(script->failures()) << " "
        << items.mPositions.size() << " positions";
    openBag();
    ASSERT_TRUE(passUntil([&] { return inventory->getRootWindow()->isVisible(); }, 30000));
    ASSERT_TRUE(passUntil([&] { return items.mItems.size() == static_cast<std::size_t>(count); }, 30000));
    keepOnScreen();
    const CEGUI::Window* firstShown = itemIn(0);
    struct Notices : SafeSubscriber {
        Notices() { subscribeEvent("UI_Announce", &Notices::onNotice); }
        int onNotice(const std::string&, const DynamicProperty& args)
        {
            texts.push_back(args.get("message").getString());
            return 0;
        }
        std::vector<std::string> texts;
    } notices;
    clickWith(window("InventoryDialog/btnSort"), CEGUI::LeftButton);
    EXPECT_EQ(items.mPositions, server) << "the bag shows an order the server never learns";
    EXPECT_EQ(itemIn(0), firstShown);
    ASSERT_EQ(notices.texts.size(), 1u);
    EXPECT_NE(notices.texts[0].find(getText("UI_INVENTORY_SORT_NOT_SENT").toUtf8()), std::string::npos);
    EXPECT_EQ(f.log->count("the bag is not sorted: the order of 5000 items is more than one message"), 1u)
        << f.log->text();
    // The next message the client sends comes after whatever the sort sent.
    drag(itemIn(0), slot(1).mContainer);
    ASSERT_TRUE(waitSent(82));
    EXPECT_TRUE(sent(73).empty());
    EXPECT_TRUE(script->failures().empty());
}

// The largest bag the client takes, 65,536 items, from the server through the connection: the
// list is decoded and checked whole as it arrives, then applied a share a frame, each share
// drawn as it lands (it once took one frame of a second and a half). Its sort, whose order no
// message to the server could carry, is refused at once with the player told why, and the bag
// shows what the server has.
TEST_F(HugeBagTest, TheLargestListIsAppliedAShareAFrameAndItsSortIsRefused)
{
    const int count = static_cast<int>(ItemData::kMaxItems);
    DynamicProperty capacityMessage;
    capacityMessage.set("1", PropertyValue(static_cast<double>(count)));
    ASSERT_NO_FATAL_FAILURE(connectLines(
        {scriptLine(74, capacityMessage), "wait 70", itemListLine(ores(1, count)), "wait 82 60000"}));
    ASSERT_TRUE(passUntil([&] { return items.mSlotCount == count; }));
    openBag();
    keepOnScreen();
    const std::size_t peakBefore = QorTest::peakMemoryKiB();
    double longest = 0;
    // The list's own part of a frame: the frame's queued events, the share applied and drawn
    // into the bag's page.
    double longestWork = 0;
    std::size_t most = 0;
    int frames = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (items.mItems.size() < static_cast<std::size_t>(count) &&
           std::chrono::steady_clock::now() < deadline) {
        const std::size_t before = items.mItems.size();
        const auto start = std::chrono::steady_clock::now();
        render(1);
        const auto drawn = std::chrono::steady_clock::now();
        events->dispatchQueued();
        const auto end = std::chrono::steady_clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(end - start).count());
        longestWork = std::max(longestWork, std::chrono::duration<double, std::milli>(end - drawn).count());
        most = std::max(most, items.mItems.size() - before);
        frames += items.mItems.size() > before;
    }
    ASSERT_EQ(items.mItems.size(), static_cast<std::size_t>(count));
    EXPECT_LE(most, ItemData::kArrivalsPerFrame);
    EXPECT_GE(frames, count / static_cast<int>(ItemData::kArrivalsPerFrame));
    EXPECT_EQ(itemsShown(), inventory->slots().size());
    std::cout << "[ frame    ] a list of 65,536 items: applied over " << frames << " frames, longest frame "
              << longest << " ms (the list's part " << longestWork << " ms), peak memory "
              << QorTest::peakMemoryKiB() / 1024 << " MiB (" << peakBefore / 1024 << " MiB before)"
              << std::endl;

    struct Notices : SafeSubscriber {
        Notices() { subscribeEvent("UI_Announce", &Notices::onNotice); }
        int onNotice(const std::string&, const DynamicProperty&)
        {
            ++heard;
            return 0;
        }
        int heard = 0;
    } notices;
    const std::map<int, double> positions = items.mPositions;
    const CEGUI::Window* firstShown = itemIn(0);
    const auto start = std::chrono::steady_clock::now();
    clickWith(window("InventoryDialog/btnSort"), CEGUI::LeftButton);
    render(1);
    const double sortMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(items.mPositions, positions);
    EXPECT_EQ(itemIn(0), firstShown);
    EXPECT_EQ(notices.heard, 1);
    EXPECT_EQ(f.log->count("the bag is not sorted: the order of 65536 items is more than one message"), 1u)
        << f.log->text();
    std::cout << "[ frame    ] the sort of 65,536 items: " << sortMs << " ms, peak memory "
              << QorTest::peakMemoryKiB() / 1024 << " MiB" << std::endl;
    drag(itemIn(0), slot(1).mContainer);
    ASSERT_TRUE(waitSent(82));
    EXPECT_TRUE(sent(73).empty());
}
