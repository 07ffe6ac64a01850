// The battle report window on the game's skin under the display (gui), filled as the report
// controller fills it, one report after another; clicks, wheel turns and Escape reach it
// through the GUI context; a screenshot shows it drawn.
#include "UITestSupport.h"

#include "BattleReportUI.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "WindowUtils.h"

#include <CEGUI/RenderedStringTextComponent.h>
#include <OgreColourValue.h>

#include <algorithm>
#include <optional>

using namespace UITest;

namespace {

// The keys "1" to "9" of a report message, missing ones as the controller passes them.
struct Report {
    std::string name;
    std::string items;
    std::string experience;
    // Passed on unread to the result label's TextColours property, so it must be in CEGUI's corner
    // form: tl, tr, bl and br, with an AARRGGBB value after each. FFFF0000 in all four corners is
    // plain opaque red.
    std::string colours;
    std::string result;
    // Stays empty when the report carries no such key. showReport passes that as 0.0, which leaves
    // the reward button enabled; 1.0 disables it.
    std::optional<double> received;
    std::string statistics;
    std::string skills;
};

// Numbers the lines from 1 and ends the last one with a newline too: lines("Alice", 2) gives
// "Alice 1\nAlice 2\n", so text appended after it starts a line of its own. A count of 0 gives an
// empty string.
std::string lines(const std::string& word, int count)
{
    std::string out;
    for (int i = 1; i <= count; ++i) {
        out += word + " " + std::to_string(i) + "\n";
    }
    return out;
}

class BattleReportTest : public UIFixture {
protected:
    BattleReportTest() : UIFixture("ENG", 1000, 700)
    {
        // The test stands in for whoever answers the reward request. The subscription holds a raw
        // pointer to this object, so the destructor has to take it back.
        events->subscribe("UI_RecvRewardFromBattleReport", this,
                          MemberCallback(this, &BattleReportTest::onReward));
        // Each click is a click of its own, however soon it follows the one before.
        Kest::GUICompat::context().setMouseButtonMultiClickTimeout(1e-6f);
    }
    ~BattleReportTest() override
    {
        // Unsubscribes before anything is torn down, so no event can reach a half-destroyed test;
        // the report then goes while the fixture's base is still whole.
        events->unsubscribeAll(this);
        report.reset();
    }
    int onReward(const std::string&, const DynamicProperty& args)
    {
        rewardRequests.push_back(args);
        // Sampled while the event is still being delivered, the only moment that tells asking
        // before hiding from hiding before asking. The report must exist whenever this event
        // fires.
        visibleAtRequest = report->isVisible();
        return 0;
    }
    // As the controller's report handler does: show, then the setters in its table's order.
    void showReport(const Report& r)
    {
        // Has to come first: the first show loads the window, and the setters fill widgets that
        // don't exist before that.
        report->show();
        report->setBattleName(r.name);
        report->setItemText(r.items);
        report->setExpText(r.experience);
        report->setResultColours(r.colours);
        report->setResultText(r.result);
        report->setRewardState(r.received.value_or(0.0));
        report->setBattleStatText(r.statistics);
        report->setSkillDataText(r.skills);
    }
    static CEGUI::Scrollbar* scrollbar(const char* text, const char* which)
    {
        // The window must already be loaded, since the result of the lookup is used unchecked. The
        // names passed in are those CEGUI gives the automatic children of its scrolling widgets. A
        // child of another type would come back as null from the cast.
        return dynamic_cast<CEGUI::Scrollbar*>(window(std::string(text))->getChild(which));
    }
    static float vertical(const char* text)
    {
        return scrollbar(text, "__auto_vscrollbar__")->getScrollPosition();
    }
    static float horizontal(const char* text)
    {
        return scrollbar(text, "__auto_hscrollbar__")->getScrollPosition();
    }
    // Turns the wheel over the middle of the window, toward the end of its text.
    static void wheelDown(const char* name, int notches)
    {
        CEGUI::Window* w = window(name);
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        // CEGUI sends wheel input to the window under the pointer, so the pointer has to be moved
        // before the first turn. The rectangle is in screen pixels, which is what the injection
        // expects.
        gui.injectMousePosition(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
        for (int i = 0; i < notches; ++i) {
            // A negative change scrolls toward the end. One injection per notch makes the widget
            // handle separate turns, as from a real wheel.
            gui.injectMouseWheelChange(-1.0f);
        }
    }
    static std::string okText() { return str(window(BattleReportUI::kOKButton)->getText()); }

    // Built after the UIFixture base and before the constructor's body, so the GUI and the event
    // system are up by then. Building it loads no window yet.
    std::unique_ptr<BattleReportUI> report = std::make_unique<BattleReportUI>();
    std::vector<DynamicProperty> rewardRequests;
    bool visibleAtRequest = false;
};

// The base report the tests copy and alter. It has no received value, so its reward is still to be
// collected.
const Report kVictory{"Wolf Valley",
                      "Iron Sword x2\nHealing Draught x5",
                      "Alice +120\nBob +80",
                      "tl:FFFF0000 tr:FFFF0000 bl:FFFF0000 br:FFFF0000",
                      "Victory",
                      std::nullopt,
                      "Damage dealt 5230",
                      "Fireball 12 casts"};

TEST_F(BattleReportTest, TheWindowLoadsOnItsFirstShowAndShowsTheReport)
{
    // Hidden before it was ever shown: nothing to hide, nothing loaded.
    events->fireEvent("UI_ForceHideBattleReportUI", DynamicProperty());
    EXPECT_EQ(nullptr, report->getRootWindow());
    EXPECT_EQ(nullptr, window("BattleReport"));
    EXPECT_FALSE(report->isVisible());

    Report r = kVictory;
    r.items = "Iron Sword x2 <select>Look|look:17</select>";
    showReport(r);
    CEGUI::Window* root = report->getRootWindow();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(sheet, root->getParent()) << "under the main screen's root";
    EXPECT_TRUE(report->isVisible());
    EXPECT_TRUE(root->isAlwaysOnTop());
    // Showing puts the window's name on the shared stack that Escape closes from, so the newest
    // entry must be this window.
    ASSERT_FALSE(closeWindowStack.empty());
    EXPECT_EQ("BattleReport", str(closeWindowStack.back()));

    EXPECT_EQ("Wolf Valley", str(window(BattleReportUI::kNameLabel)->getText()));
    EXPECT_EQ("Victory", str(window(BattleReportUI::kResultLabel)->getText()));
    EXPECT_EQ("tl:FFFF0000 tr:FFFF0000 bl:FFFF0000 br:FFFF0000",
              str(window(BattleReportUI::kResultLabel)->getProperty("TextColours")));
    EXPECT_EQ("Alice +120\nBob +80", str(window(BattleReportUI::kExpText)->getText()));
    EXPECT_EQ("Damage dealt 5230", str(window(BattleReportUI::kBattleStatText)->getText()));
    EXPECT_EQ("Fireball 12 casts", str(window(BattleReportUI::kSkillDataText)->getText()));
    // The item text's elements became windows of their own.
    CEGUI::Window* look = window(std::string(BattleReportUI::kItemText) + "/KestFormated/Select/1");
    // The select element becomes a child window numbered from 1, and the part after the bar,
    // "look:17", is kept as its SelectCommand string.
    ASSERT_NE(nullptr, look);
    EXPECT_EQ("look:17", str(look->getUserString("SelectCommand")));
    // A find result of 0 means the text begins with this: the plain words are kept, and a window
    // tag stands where the select element was.
    EXPECT_EQ(0u, str(window(BattleReportUI::kItemText)->getText()).find("Iron Sword x2 [window='"));

    // No "7": the reward waits, and OK means later.
    EXPECT_FALSE(window(BattleReportUI::kRewardButton)->isDisabled());
    // This ties the caption to its text key, and the next check to the English wording the
    // fixture's ENG language gives.
    EXPECT_EQ(getText("UI_GET_REWARD_LATER").getString(), okText());
    EXPECT_EQ("Collect later", okText());

    // The next report, "7" = 1: collected already.
    Report collected = kVictory;
    collected.received = 1.0;
    collected.result = "Defeat";
    // Shown over the first report with no hide between, so the setters must replace the state the
    // last one left, including the enabled button and the OK caption.
    showReport(collected);
    EXPECT_TRUE(window(BattleReportUI::kRewardButton)->isDisabled());
    EXPECT_EQ("Close", okText());
    EXPECT_EQ("Defeat", str(window(BattleReportUI::kResultLabel)->getText()));
    click(window(BattleReportUI::kRewardButton));
    EXPECT_TRUE(rewardRequests.empty()) << "a disabled button asks for nothing";
    EXPECT_TRUE(report->isVisible());

    // The HUD's force-hide.
    events->fireEvent("UI_ForceHideBattleReportUI", DynamicProperty());
    EXPECT_FALSE(report->isVisible());
    EXPECT_EQ(root, report->getRootWindow()) << "kept, not rebuilt";
}

TEST_F(BattleReportTest, TheRewardButtonAsksOnceAndHidesAtOnce)
{
    showReport(kVictory);
    click(window(BattleReportUI::kRewardButton));
    // An assertion rather than an expectation, because the next line indexes the first request.
    ASSERT_EQ(1u, rewardRequests.size());
    EXPECT_EQ(0u, rewardRequests[0].size()) << "an empty table";
    EXPECT_TRUE(visibleAtRequest) << "asked first";
    EXPECT_FALSE(report->isVisible()) << "hidden before any answer";
}

TEST_F(BattleReportTest, OKTheCloseButtonAndEscapeHideIt)
{
    showReport(kVictory);
    click(window(BattleReportUI::kOKButton));
    EXPECT_FALSE(report->isVisible());

    // Shown afresh before each way of closing; otherwise a hide left over from the step before
    // would make the check pass by itself.
    showReport(kVictory);
    click(report->getRootWindow()->getChild("__auto_closebutton__"));
    EXPECT_FALSE(report->isVisible());

    showReport(kVictory);
    closeTopWindow();
    EXPECT_FALSE(report->isVisible());
    EXPECT_TRUE(rewardRequests.empty());

    // Activated again, it stands on the Escape stack again.
    showReport(kVictory);
    // Emptied by hand so that the entry found below can only come from the activation. The window
    // is deactivated first so that activating it is a real change of state.
    closeWindowStack.clear();
    report->getRootWindow()->deactivate();
    report->getRootWindow()->activate();
    // Compares the whole stack, so a second entry for the same window would fail as well.
    EXPECT_EQ((std::vector<CEGUI::String>{"BattleReport"}), closeWindowStack);
    closeTopWindow();
    EXPECT_FALSE(report->isVisible());
}

TEST_F(BattleReportTest, TheNextReportStartsTheItemListAtTheTopAndLeavesTheExperienceWhereItWas)
{
    Report first = kVictory;
    // Sixty lines overflow the box downward, and 300 letters without a space can't be wrapped at a
    // word, so they overflow it sideways.
    first.items = lines("Iron Sword", 60) + std::string(300, 'w') + "\n";
    first.experience = lines("Alice", 60);
    first.statistics = lines("Damage", 60);
    first.skills = lines("Fireball", 60);
    showReport(first);
    render();

    for (const char* text : {BattleReportUI::kItemText, BattleReportUI::kExpText,
                             BattleReportUI::kBattleStatText, BattleReportUI::kSkillDataText}) {
        wheelDown(text, 6);
        // Guards the checks further down: a position of 0 after the second report proves a reset
        // only if the text had been scrolled away from 0 before.
        EXPECT_GT(vertical(text), 0.0f) << text;
    }
    CEGUI::Scrollbar* across = scrollbar(BattleReportUI::kItemText, "__auto_hscrollbar__");
    ASSERT_TRUE(across->isEffectiveVisible()) << "the long line scrolls sideways";
    for (int i = 0; i < 5; ++i) {
        click(across->getChild("__auto_incbtn__"));
    }
    EXPECT_GT(horizontal(BattleReportUI::kItemText), 0.0f);
    // Kept for an exact comparison later; the second report must leave this position untouched.
    const float experience = vertical(BattleReportUI::kExpText);

    // Only the items differ from the first report, and they are as long and as wide as before. The
    // bars therefore keep their range, and a 0 comes from a reset rather than from text too short
    // to scroll.
    Report second = first;
    second.items = lines("Bronze Shield", 60) + std::string(300, 'v') + "\n";
    showReport(second);
    render();
    EXPECT_EQ(0.0f, vertical(BattleReportUI::kItemText));
    EXPECT_EQ(0.0f, horizontal(BattleReportUI::kItemText));
    EXPECT_EQ(0.0f, vertical(BattleReportUI::kBattleStatText));
    EXPECT_EQ(0.0f, vertical(BattleReportUI::kSkillDataText));
    EXPECT_EQ(experience, vertical(BattleReportUI::kExpText));
}

TEST_F(BattleReportTest, OverAModalBoxItIsNotPutOnTop)
{
    CEGUI::Window* box = CEGUI::WindowManager::getSingleton().createWindow("Skined/FrameWindow", "Box");
    sheet->addChild(box);
    // While a modal window is up, CEGUI confines input to it, so a report raised above it would
    // cover the one window the player can use.
    box->setModalState(true);
    ASSERT_EQ(box, Kest::GUICompat::context().getModalWindow());
    report->show();
    EXPECT_TRUE(report->isVisible());
    EXPECT_FALSE(report->getRootWindow()->isAlwaysOnTop());

    box->setModalState(false);
    // Called on a window that is already visible: the choice of staying on top is made at each
    // show, not only when the window is loaded.
    report->show();
    EXPECT_TRUE(report->getRootWindow()->isAlwaysOnTop());
}

TEST_F(BattleReportTest, AWindowTheMainScreenTookDownIsLoadedAgain)
{
    showReport(kVictory);
    CEGUI::WindowManager::getSingleton().destroyWindow(report->getRootWindow());
    // destroyWindow only moves a window to the dead pool; cleaning the pool frees it. After this,
    // a root pointer kept by the report would dangle, so it must answer null.
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    EXPECT_EQ(nullptr, report->getRootWindow());
    // With the window gone there is nothing to hide, and the event must pass without touching the
    // freed one.
    events->fireEvent("UI_ForceHideBattleReportUI", DynamicProperty());

    showReport(kVictory);
    ASSERT_NE(nullptr, report->getRootWindow());
    EXPECT_TRUE(report->isVisible());
    click(window(BattleReportUI::kOKButton));
    EXPECT_FALSE(report->isVisible());
}

// Counts the pixels of the area whose colour is near the given one.
int countNear(const Ogre::Image& shot, const CEGUI::Rectf& area, const Ogre::ColourValue& colour)
{
    int found = 0;
    // The bounds are cut to whole pixels, and the right and bottom edges are left out. The area
    // must lie inside the screenshot, since nothing clips it here.
    for (int y = int(area.top()); y < int(area.bottom()); ++y) {
        for (int x = int(area.left()); x < int(area.right()); ++x) {
            const Ogre::ColourValue c = shot.getColourAt(std::uint32_t(x), std::uint32_t(y), 0);
            // Each channel may differ by less than 0.15, which lets in slightly blended letter
            // edges; alpha is ignored. Against pure red, (0.9, 0.1, 0.1) counts, but (0.8, 0, 0)
            // doesn't, being 0.2 off in red.
            if (std::fabs(c.r - colour.r) < 0.15f && std::fabs(c.g - colour.g) < 0.15f &&
                std::fabs(c.b - colour.b) < 0.15f) {
                ++found;
            }
        }
    }
    return found;
}

TEST_F(BattleReportTest, TheScreenShowsTheFramedReportWithItsResultInItsColours)
{
    // The screen without the report is the baseline: the later comparisons need it taken before
    // the first show.
    render();
    const Ogre::Image empty = screenshot("BattleReportEmpty.png");
    Report r = kVictory;
    r.result = "VICTORY";
    showReport(r);
    render();
    // Kept beside the build for a look.
    const Ogre::Image shot = screenshot(QOR_INSTALL_ROOT "/BattleReportTest.png");

    const CEGUI::Rectf result = window(BattleReportUI::kResultLabel)->getUnclippedOuterRect().get();
    const CEGUI::Rectf frame = report->getRootWindow()->getUnclippedOuterRect().get();
    const Ogre::ColourValue red(1.0f, 0.0f, 0.0f);
    EXPECT_GT(countNear(shot, result, red), 20) << "the result's letters in its colours";
    EXPECT_EQ(0, countNear(empty, result, red));
    // The frame and its panels are drawn where the screen was empty before.
    int changed = 0;
    // Samples every seventh pixel both ways, starting two pixels inside the frame to stay clear of
    // its edge.
    for (int y = int(frame.top()) + 2; y < int(frame.bottom()) - 2; y += 7) {
        for (int x = int(frame.left()) + 2; x < int(frame.right()) - 2; x += 7) {
            if (shot.getColourAt(std::uint32_t(x), std::uint32_t(y), 0) !=
                empty.getColourAt(std::uint32_t(x), std::uint32_t(y), 0)) {
                ++changed;
            }
        }
    }
    // Rounded down on both axes, so the loop may visit one row or column more than is counted
    // here. For a frame of 704 by 494, this is 70 * 100 = 7000 samples, and more than 5250 of them
    // must have changed.
    const int samples = (int(frame.getHeight() - 4) / 7) * (int(frame.getWidth() - 4) / 7);
    EXPECT_GT(changed, samples * 3 / 4);
    // Nothing beyond it.
    EXPECT_EQ(shot.getColourAt(5, 5, 0), empty.getColourAt(5, 5, 0));

    // The title bar and the texts read as set.
    EXPECT_EQ("Battle Report", str(report->getRootWindow()->getText()));
    EXPECT_EQ("Items won", str(window("BattleReport/mainFrame/ItemFrame/labItemFrame")->getText()));
    EXPECT_EQ("Collect reward", str(window(BattleReportUI::kRewardButton)->getText()));

    report->hide();
    render();
    // Uses the rectangle saved while the report was up, and the red must be gone from it once a
    // frame has been drawn without the window.
    EXPECT_EQ(0, countNear(screenshot("BattleReportHidden.png"), result, red));
}

// The characters the GUI draws of a markup text, its lines joined; "<tag>" for each tag it read.
struct DrawnText : CEGUI::RenderedString {
    static std::string of(const std::string& markup)
    {
        // The basic parser is run directly, without a window, font or colours, so the result
        // depends on the markup alone.
        CEGUI::BasicRenderedStringParser parser;
        const CEGUI::RenderedString rendered = parser.parse(utf8ToCEGUIString(markup), nullptr, nullptr);
        std::string shown;
        // d_components is protected in RenderedString. Naming it through this derived struct
        // yields a member pointer that also works on a plain RenderedString, so no DrawnText
        // object is ever made.
        for (const CEGUI::RenderedStringComponent* run : rendered.*(&DrawnText::d_components)) {
            const auto* text = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(run);
            // A component that isn't text, such as an image or a widget, shows as "<tag>". A
            // colour or font tag the parser obeys adds no component: its characters just vanish
            // from the result, which fails a comparison too.
            shown += text ? std::string(text->getText().c_str()) : std::string("<tag>");
        }
        return shown;
    }
};

// A report whose elements cannot be made shows as the server wrote it: no tag of its own is
// read, not even one a backslash before it would open under an escape of brackets alone.
TEST_F(BattleReportTest, AReportShownAsWrittenReadsNoTagOfItsOwn)
{
    // In the C++ literal the double backslash is one character, so the text has a single backslash
    // right before the colour tag's bracket.
    const std::string written = "Iron \\[colour='FFFF0000']Sword\nHealing [font='QOR_Num18']Draught";
    const std::string shown = BattleReportUI::asWritten(written);
    // Line breaks aren't components, so the two lines run together here as "SwordHealing"; the
    // break itself is checked on the escaped text below.
    EXPECT_EQ(DrawnText::of(shown), "Iron \\[colour='FFFF0000']SwordHealing [font='QOR_Num18']Draught");
    // Its lines stay lines.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1);
}

} // namespace
