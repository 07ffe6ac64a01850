// The talent chart on screen, fed by the progression script of the test game server: the
// chart the script sends is the tests' thirty-star chart, and after the character's feed the
// screen shows its icons, a lit line and the fog; clicks on the icons send the learn request
// only after a learned star, and the confirm button, answered yes, sends the confirmation.
#include "TalentTestSupport.h"

#include "ServerScript.h"

#include <OISMouse.h>

using namespace TalentTest;

namespace {

class TalentScreenTest : public TalentFixture {
protected:
    void load()
    {
        ASSERT_NO_FATAL_FAILURE(connect("progression.txt"));
        ASSERT_TRUE(passUntil([&] { return ctrl->getStars().size() == 30; }));
    }
    static Ogre::ColourValue at(const Ogre::Image& shot, const CEGUI::Vector2f& point)
    {
        return shot.getColourAt(static_cast<size_t>(point.d_x), static_cast<size_t>(point.d_y), 0);
    }
    static CEGUI::Vector2f centre(CEGUI::Window* w)
    {
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        return CEGUI::Vector2f(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
    }
    // A click as the player makes it: the pointer there, pressed and let go.
    static void clickAt(const CEGUI::Vector2f& point)
    {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        gui.injectMousePosition(point.d_x, point.d_y);
        gui.setMouseButtonMultiClickTimeout(1e-6f);
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }
};

TEST_F(TalentScreenTest, TheScriptSendsTheTestsChartWrittenWithTheMarshaling)
{
    std::vector<std::string> lines;
    ASSERT_TRUE(ServerScript::readFile(std::string(QOR_GAME_SERVER_SCRIPTS) + "/progression.txt", lines));
    std::string marshaled;
    chartMessage(chartMap(kChartSide, kChartSide, thirtyStars())).marshaling(marshaled);
    const std::string expected = "bag 1 " + marshaled;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << expected;
}

TEST_F(TalentScreenTest, TheChartShowsIconsALitLineAndTheFog)
{
    ASSERT_NO_FATAL_FAILURE(load());
    level = 1;
    showCharacter(42, 2, {"A0", "A1"});
    ASSERT_EQ(shownStars().size(), 10u);
    // Dragged as far left as level 1 lets it: the fog's right strips come into the frame.
    const CEGUI::Rectf frame = view->getFrame()->getUnclippedOuterRect().get();
    pressFrameAt(5, 5);
    moveBy(-3000, 0);
    release();
    // Level 1 opens 744 pixels: the opened part's right edge stops 100 pixels inside the frame.
    EXPECT_NEAR(view->getOffsetX() + 1828 + 372, frame.getWidth() - 100, 0.5);
    Kest::GUICompat::context().injectMousePosition(1, 1);
    render(3);
    const Ogre::Image shot = screenshot("talent_chart.png");

    // The learned star A1 shows its own icon in full colour: "Might" is red.
    const Ogre::ColourValue might = at(shot, centre(icon("A1")));
    EXPECT_GT(might.r, 0.7f);
    EXPECT_LT(might.g, 0.45f);
    // The line between the two learned stars is the lit, yellow one.
    const Ogre::ColourValue lit = at(shot, centre(line("A0", "A1")));
    EXPECT_GT(lit.r, 0.8f);
    EXPECT_GT(lit.g, 0.7f);
    EXPECT_LT(lit.b, 0.6f);
    // Chart pixel 2250, beyond the edge 2100 of level 1's fog, is covered; the same place of
    // the frame shows more once the fog goes.
    const CEGUI::Vector2f fogged(frame.d_min.d_x + view->getOffsetX() + 2250,
                                 frame.d_min.d_y + view->getOffsetY() + 1700);
    ASSERT_LT(fogged.d_x, frame.d_max.d_x);
    const Ogre::ColourValue dark = at(shot, fogged);
    EXPECT_LT(dark.r + dark.g + dark.b, 0.35f);
    DynamicProperty open;
    open.set("Level", PropertyValue(30.0));
    events->fireEvent("UI_Cosmos_SetBrumeWindow", open);
    render(3);
    const Ogre::ColourValue clear = at(screenshot("talent_chart_open.png"), fogged);
    EXPECT_GT(clear.r + clear.g + clear.b, dark.r + dark.g + dark.b + 0.1f);
}

TEST_F(TalentScreenTest, ClicksOnIconsAndTheConfirmationReachTheServer)
{
    ASSERT_NO_FATAL_FAILURE(load());
    level = 5;
    showCharacter(42, 2, {"A0", "A1"}, true);
    events->fireEvent("UI_Cosmos_Center", DynamicProperty());
    render();
    // B01 follows the learned A1: learn it. A0 is the root: nothing.
    CEGUI::Window* b01 = window("TalentsCollection/B01/Highlight");
    CEGUI::Window* root = window("TalentsCollection/A0/Highlight");
    ASSERT_NE(b01, nullptr);
    ASSERT_NE(root, nullptr);
    // B01 lies outside the frame when the chart is centred: drag it in first.
    const CEGUI::Rectf frame = view->getFrame()->getUnclippedOuterRect().get();
    pressFrameAt(5, 5);
    moveBy(-500, 0);
    release();
    ASSERT_TRUE(frame.isPointInRect(centre(b01))) << centre(b01).d_x;
    clickAt(centre(root));
    clickAt(centre(b01));
    ASSERT_TRUE(passUntil([&] { return sent(205).size() == 1; }, 5000));
    EXPECT_EQ(sent(205)[0].get("2").getString(), "B01");
    EXPECT_EQ(sent(205)[0].get("1").getDouble(), 42.0);

    // The confirm button asks; its box's yes confirms to the server.
    EventLog shown({"UI_SHOW_COSMOS_MSGBOX"});
    clickAt(centre(window("CharacterDialog/tabSkill/btnOK")));
    ASSERT_EQ(shown.names.size(), 1u);
    clickAt(centre(window(shown.bags[0].get("MsgBox").getString())));
    ASSERT_TRUE(passUntil([&] { return sent(208).size() == 1; }, 5000));
    EXPECT_EQ(sent(208)[0].get("2").getDouble(), 1.0);
    EXPECT_EQ(sent(208)[0].get("1").getDouble(), 42.0);
    EXPECT_EQ(sent(205).size(), 1u);
}

} // namespace
