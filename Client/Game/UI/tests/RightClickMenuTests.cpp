// The context menu on the real skin: rows and their reuse, where it opens, what an entry
// click fires and how a press away closes it.
#include "UITestSupport.h"

#include "RightClickMenu.h"

using namespace UITest;

namespace {

class RightClickMenuTest : public UIFixture {
protected:
    RightClickMenuTest()
    {
        Kest::InputManager::getSingleton().setWindowExtents(800, 600, 0, 0, 800, 600);
        events->subscribe("Test_Menu_A", this, MemberCallback(this, &RightClickMenuTest::record));
        events->subscribe("Test_Menu_B", this, MemberCallback(this, &RightClickMenuTest::record));
    }
    ~RightClickMenuTest() override { events->unsubscribeAll(this); }

    int record(const std::string& name, const DynamicProperty& args)
    {
        fired.push_back({name, args});
        return 0;
    }
    static CEGUI::MouseEventArgs at(float x, float y)
    {
        CEGUI::MouseEventArgs args(nullptr);
        args.position = CEGUI::Vector2f(x, y);
        return args;
    }
    // A button that reaches the GUI and the menu through the input manager, as the game
    // window's would.
    static void buttonThroughInput(int x, int y, bool down)
    {
        OIS::MouseState state;
        state.width = 800;
        state.height = 600;
        state.X.abs = x;
        state.Y.abs = y;
        Kest::GUICompat::context().injectMousePosition(static_cast<float>(x), static_cast<float>(y));
        if (down) {
            Kest::InputManager::getSingleton().mousePressed(OIS::MouseEvent(nullptr, state), OIS::MB_Left);
        } else {
            Kest::InputManager::getSingleton().mouseReleased(OIS::MouseEvent(nullptr, state), OIS::MB_Left);
        }
    }
    CEGUI::Window* row(const std::string& suffix)
    {
        return window(std::string(RightClickMenu::kPopupName) + "/" + suffix);
    }

    struct Fired {
        std::string name;
        DynamicProperty args;
    };
    std::vector<Fired> fired;
};

} // namespace

TEST_F(RightClickMenuTest, RowsAreNamedByPositionAndKeptForTheSameMenuId)
{
    RightClickMenu menu;
    ASSERT_NE(menu.getRootWindow(), nullptr);
    EXPECT_EQ(menu.getRootWindow()->getParent(), sheet);
    EXPECT_TRUE(menu.getRootWindow()->isMousePassThroughEnabled());
    EXPECT_FALSE(menu.getPopupWindow()->isVisible());

    menu.beginMenu("Player", false);
    menu.setTitle("Hero");
    menu.addItem("Whisper", "Test_Menu_A", "w");
    menu.addItem("Trade", "Test_Menu_B", "t");
    menu.context.set("PlayerID", PropertyValue(42.0));
    ASSERT_NE(row("PlayerName"), nullptr);
    EXPECT_EQ(str(row("PlayerName")->getText()), "[colour='FF00FFFF']Hero");
    ASSERT_NE(row("1"), nullptr);
    EXPECT_EQ(str(row("1")->getText()), "Whisper");
    EXPECT_EQ(str(row("2")->getUserString("ItemData")), "t");
    EXPECT_EQ(menu.getPopupWindow()->getChildCount(), 3u);

    // The same id without a rebuild: rows and context stay, new entries are ignored.
    menu.beginMenu("Player", false);
    menu.addItem("Ignored", "Test_Menu_A", "x");
    EXPECT_EQ(menu.getPopupWindow()->getChildCount(), 3u);
    EXPECT_TRUE(menu.context.isExist("PlayerID"));

    // Another id: everything goes, and without a title the first entry is row 0.
    menu.beginMenu("Chat", false);
    EXPECT_EQ(menu.getPopupWindow()->getChildCount(), 0u);
    EXPECT_FALSE(menu.context.isExist("PlayerID"));
    menu.addItem("Copy", "Test_Menu_A", "c");
    ASSERT_NE(row("0"), nullptr);
    EXPECT_EQ(str(row("0")->getText()), "Copy");

    // The same id with the rebuild flag starts again too.
    menu.beginMenu("Chat", true);
    menu.addItem("Paste", "Test_Menu_A", "p");
    EXPECT_EQ(menu.getPopupWindow()->getChildCount(), 1u);
    EXPECT_EQ(str(row("0")->getText()), "Paste");
}

TEST_F(RightClickMenuTest, OpensAtThePointerAndFlipsAtTheSheetsEdges)
{
    RightClickMenu menu;
    menu.beginMenu("Edges", false);
    menu.addItem("One", "Test_Menu_A", "1");
    menu.addItem("Two", "Test_Menu_A", "2");
    menu.popup(at(0, 0));
    const CEGUI::Sizef size = menu.getPopupWindow()->getPixelSize();
    ASSERT_GT(size.d_width, 0.0f);
    ASSERT_GT(size.d_height, 0.0f);
    struct Case {
        float x, y;
        bool above;
        float offX, offY;
        float wantX, wantY;
    };
    const float w = size.d_width;
    const float h = size.d_height;
    const Case cases[] = {
        {100, 100, false, 0, 0, 100, 100},
        {800 - w, 600 - h, false, 0, 0, 800 - w, 600 - h}, // exactly fitting stays
        {801 - w, 100, false, 0, 0, 801 - 2 * w, 100},     // right edge: to the left
        {100, 601 - h, false, 0, 0, 100, 601 - 2 * h},     // bottom edge: above
        {100, 300, true, 0, 0, 100, 300 - h},              // asked to open above
        {100, 300, true, 2 - 100, -20, 2, 280 - h},        // the chat channel menu's offsets
    };
    for (const Case& c : cases) {
        menu.popup(at(c.x, c.y), c.above, c.offX, c.offY);
        const CEGUI::UVector2 pos = menu.getPopupWindow()->getPosition();
        EXPECT_FLOAT_EQ(pos.d_x.d_offset, c.wantX) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(pos.d_y.d_offset, c.wantY) << c.x << "," << c.y;
        EXPECT_EQ(pos.d_x.d_scale, 0.0f);
        EXPECT_TRUE(menu.getPopupWindow()->isVisible());
        EXPECT_TRUE(menu.isListening());
    }
}

TEST_F(RightClickMenuTest, AnEntryClickFiresItsOwnEventOnceWithTheContext)
{
    RightClickMenu menu;
    menu.beginMenu("Player", false);
    menu.setTitle("Hero");
    // Two entries with one text keep their own events.
    menu.addItem("Same", "Test_Menu_A", "first");
    menu.addItem("Same", "Test_Menu_B", "second");
    menu.context.set("PlayerName", PropertyValue("Hero"));
    menu.popup(at(200, 150));
    render();

    click(row("2"));
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].name, "Test_Menu_B");
    EXPECT_EQ(fired[0].args.get("NowItemData").getString(), "second");
    EXPECT_EQ(fired[0].args.get("NowItemText").getString(), "Same");
    EXPECT_EQ(fired[0].args.get("PlayerName").getString(), "Hero");
    EXPECT_FALSE(menu.isListening());

    // The title row fires nothing (the GUI closes the popup on any row's click).
    menu.popup(at(200, 150));
    render();
    click(row("PlayerName"));
    EXPECT_EQ(fired.size(), 1u);

    menu.popup(at(200, 150));
    render();
    click(row("1"));
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1].name, "Test_Menu_A");
    EXPECT_EQ(fired[1].args.get("NowItemData").getString(), "first");
}

TEST_F(RightClickMenuTest, APressAwayHidesItAndAPressOnARowIsTheRowsClick)
{
    RightClickMenu menu;
    menu.beginMenu("Away", false);
    menu.addItem("Stay", "Test_Menu_A", "s");
    menu.popup(at(300, 200));
    render();

    // Over a row the press is the row's business: the menu stays until the release clicks.
    const CEGUI::Rectf r = row("0")->getUnclippedOuterRect().get();
    const int inX = static_cast<int>(r.d_min.d_x + r.getWidth() / 2);
    const int inY = static_cast<int>(r.d_min.d_y + r.getHeight() / 2);
    buttonThroughInput(inX, inY, true);
    EXPECT_TRUE(menu.getPopupWindow()->isVisible());
    EXPECT_TRUE(menu.isListening());
    buttonThroughInput(inX, inY, false);
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_FALSE(menu.isListening());

    // Away from it, a press hides it and fires nothing.
    menu.popup(at(300, 200));
    render();
    buttonThroughInput(700, 500, true);
    buttonThroughInput(700, 500, false);
    EXPECT_FALSE(menu.getPopupWindow()->isVisible());
    EXPECT_FALSE(menu.isListening());
    EXPECT_EQ(fired.size(), 1u);
}
