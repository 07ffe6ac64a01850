// Item windows on the real skin: names and labels, clicks and drops, the registry, and
// locks released by a real server frame.
#include "GameWidgetTestSupport.h"

#include "ItemHelper.h"
#include "ObjectHandles.h"

using namespace UITest;

namespace {

class ItemHelperTest : public GameWidgetFixture {
protected:
    ItemHelperTest()
    {
        events->subscribe("UI_ItemClick", this, MemberCallback(this, &ItemHelperTest::record));
        events->subscribe("UI_ItemDoubleClick", this, MemberCallback(this, &ItemHelperTest::record));
    }
    ~ItemHelperTest() override { events->unsubscribeAll(this); }
    int record(const std::string& name, const DynamicProperty& args)
    {
        fired.push_back({name, args});
        return 0;
    }
    struct Fired {
        std::string name;
        DynamicProperty args;
    };
    std::vector<Fired> fired;
    ItemHelper items;
};

std::string registeredName(CEGUI::Window* item)
{
    for (const auto& [name, window] : ItemHelper::registry()) {
        if (window == item) {
            return name;
        }
    }
    return "";
}

std::string child(CEGUI::Window* item, const std::string& suffix)
{
    CEGUI::Window* w = Kest::GUICompat::findWindow(utf8(registeredName(item) + suffix));
    return w ? str(w->getText()) : "<none>";
}

CEGUI::Window* icon(CEGUI::Window* item)
{
    CEGUI::Window* w = Kest::GUICompat::findWindow(utf8(registeredName(item) + "/Icon"));
    EXPECT_NE(w, nullptr);
    EXPECT_EQ(w->getID(), 1u);
    return w;
}

} // namespace

TEST_F(ItemHelperTest, WindowsAreNamedAnewAndLabelledByCountAndLevel)
{
    // Each goes into its slot before the next is made, as a grid does.
    CEGUI::Window* first = ItemHelper::getItemWindow("set:ItemIcons image:Sword", false, 7.0, 1.0, 0.0);
    slots[0]->addChild(first);
    CEGUI::Window* second = ItemHelper::getItemWindow("ItemIcons/Potion", true, 7.0, 20.7, 12.0);
    slots[1]->addChild(second);
    const std::string a = registeredName(first);
    const std::string b = registeredName(second);
    unsigned n = 0;
    ASSERT_EQ(std::sscanf(a.c_str(), "ItemsCollection/%u/7", &n), 1) << a;
    EXPECT_EQ(a, "ItemsCollection/" + std::to_string(n) + "/7");
    EXPECT_EQ(b, "ItemsCollection/" + std::to_string(n + 1) + "/7");
    EXPECT_EQ(first->getPixelSize(), CEGUI::Sizef(32, 32));
    EXPECT_EQ(str(first->getUserString("ID")), "7");
    EXPECT_EQ(str(first->getUserString("DescHelper/ID")), "Item/7");
    EXPECT_TRUE(icon(first)->isMousePassThroughEnabled());
    // Icons and cursors from the skin's generated image sets; the sell cursor in sell mode.
    EXPECT_EQ(str(icon(first)->getProperty("Image")), "ItemIcons/Sword");
    EXPECT_EQ(str(icon(second)->getProperty("Image")), "ItemIcons/Potion");
    EXPECT_EQ(str(first->getProperty("MouseCursorImage")), "qorDefault/MouseTakeCursor");
    EXPECT_EQ(str(second->getProperty("MouseCursorImage")), "qorDefault/MouseSellCursor");
    EXPECT_EQ(str(first->getProperty("DragCursorImage")), "qorDefault/MouseTakePressCursor");

    EXPECT_EQ(child(first, "/Stack"), "");
    EXPECT_EQ(child(first, "/ReqLv"), "<none>");
    EXPECT_EQ(child(second, "/Stack"), "20");
    EXPECT_EQ(child(second, "/ReqLv"), "12");
    EXPECT_EQ(ItemHelper::numberText(123456789012.0), "123456789012");

    // A window its slot let go of is destroyed with the next creation.
    slots[0]->removeChild(first);
    ASSERT_EQ(ItemHelper::registry().count(a), 1u);
    // An icon the skin lacks (a server's mistake) leaves the image empty.
    CEGUI::Window* third = ItemHelper::getItemWindow("set:ItemIcons image:NoSuchIcon", false, 8.0, 1.0, 0.0);
    slots[2]->addChild(third);
    EXPECT_EQ(str(icon(third)->getProperty("Image")), "");
    EXPECT_EQ(ItemHelper::registry().count(a), 0u);
    EXPECT_EQ(ItemHelper::registry().count(b), 1u);
    EXPECT_EQ(Kest::GUICompat::findWindow(utf8(a)), nullptr);
}

TEST_F(ItemHelperTest, ClicksBecomeItemEventsAndDropsReachTheSlot)
{
    CEGUI::Window* item = ItemHelper::getItemWindow("QorLook/White", false, 31.0, 1.0, 0.0);
    slots[0]->addChild(item);
    render();
    enter(item);
    Kest::GUICompat::context().injectMouseButtonClick(CEGUI::LeftButton);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].name, "UI_ItemClick");
    EXPECT_EQ(fired[0].args.get("ItemID").getDouble(), 31.0);
    EXPECT_EQ(fired[0].args.get("Window").getInteger(), ObjectHandles::of(item));
    // No address: the bag of an event is data anyone may fill.
    EXPECT_NE(fired[0].args.get("Window").getInteger(),
              static_cast<Integer>(reinterpret_cast<std::uintptr_t>(item)));
    Kest::GUICompat::context().injectMouseButtonDoubleClick(CEGUI::LeftButton);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1].name, "UI_ItemDoubleClick");
    // The event's window value leads back to the item window only while it lives; any
    // other value (another window, a text, a made-up number) names none.
    EXPECT_EQ(ItemHelper::liveItemWindow(fired[1].args.get("Window")), item);
    const auto handleOf = [](const void* w) { return PropertyValue(ObjectHandles::of(w)); };
    EXPECT_EQ(ItemHelper::liveItemWindow(handleOf(slots[0])), nullptr);
    EXPECT_EQ(
        ItemHelper::liveItemWindow(PropertyValue(std::to_string(fired[1].args.get("Window").getInteger()))),
        nullptr);
    EXPECT_EQ(ItemHelper::liveItemWindow(PropertyValue(Integer(0x1234))), nullptr);
    CEGUI::Window* gone = ItemHelper::getItemWindow("QorLook/White", false, 33.0, 1.0, 0.0);
    const PropertyValue goneValue = handleOf(gone);
    EXPECT_EQ(ItemHelper::liveItemWindow(goneValue), gone);
    CEGUI::WindowManager::getSingleton().destroyWindow(gone);
    EXPECT_EQ(ItemHelper::liveItemWindow(goneValue), nullptr);

    // An item dropped onto an occupied slot: the slot's handler hears of it.
    CEGUI::Window* dragged = ItemHelper::getItemWindow("QorLook/White", false, 32.0, 1.0, 0.0);
    slots[1]->addChild(dragged);
    CEGUI::Window* droppedOn = nullptr;
    CEGUI::DragContainer* droppedItem = nullptr;
    slots[0]->subscribeEvent(CEGUI::Window::EventDragDropItemDropped, [&](const CEGUI::EventArgs& args) {
        const auto& drop = static_cast<const CEGUI::DragDropEventArgs&>(args);
        droppedOn = drop.window;
        droppedItem = drop.dragDropItem;
        return true;
    });
    CEGUI::DragDropEventArgs drop(item);
    drop.dragDropItem = static_cast<CEGUI::DragContainer*>(dragged);
    item->fireEvent(CEGUI::Window::EventDragDropItemDropped, drop, CEGUI::Window::EventNamespace);
    EXPECT_EQ(droppedOn, slots[0]);
    EXPECT_EQ(droppedItem, dragged);
}

TEST_F(ItemHelperTest, AKeptLockEndsWithTheNextServerFrameAndAnotherStays)
{
    CEGUI::Window* kept = ItemHelper::getItemWindow("QorLook/White", false, 7.0, 1.0, 0.0);
    slots[0]->addChild(kept);
    CEGUI::Window* held = ItemHelper::getItemWindow("QorLook/White", false, 8.0, 1.0, 0.0);
    slots[1]->addChild(held);
    items.lockItemWindow(kept, true);
    items.lockItemWindow(held, false);
    for (CEGUI::Window* w : {kept, held}) {
        EXPECT_TRUE(w->isDisabled());
        EXPECT_FALSE(static_cast<CEGUI::DragContainer*>(w)->isDraggingEnabled());
        EXPECT_EQ(str(icon(w)->getProperty("ImageColours")),
                  "tl:7F7F7F7F tr:7F7F7F7F bl:7F7F7F7F br:7F7F7F7F");
    }
    // Hovering asks for a description (14); the server answers with a frame (15).
    connect("descriptions.txt");
    render();
    enter(kept);
    ASSERT_TRUE(passUntil([&] { return !kept->isDisabled(); }));
    EXPECT_TRUE(static_cast<CEGUI::DragContainer*>(kept)->isDraggingEnabled());
    EXPECT_EQ(str(icon(kept)->getProperty("ImageColours")),
              "tl:FFFFFFFF tr:FFFFFFFF bl:FFFFFFFF br:FFFFFFFF");
    EXPECT_TRUE(held->isDisabled());
    ItemHelper::unlockItemWindow(held);
    EXPECT_FALSE(held->isDisabled());

    // A kept lock also ends when a kept window is destroyed.
    CEGUI::Window* other = ItemHelper::getItemWindow("QorLook/White", false, 9.0, 1.0, 0.0);
    slots[2]->addChild(other);
    items.lockItemWindow(other, true);
    items.lockItemWindow(held, true);
    CEGUI::WindowManager::getSingleton().destroyWindow(other);
    EXPECT_FALSE(held->isDisabled());
}
