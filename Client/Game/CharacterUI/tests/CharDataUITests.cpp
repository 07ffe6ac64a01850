// The character state panel on its layout and the game's skin under the display: numbers,
// bar widths, the state target, the selection effect, hiding and the player menu.
#include "CharDataUI.h"
#include "CharacterTestSupport.h"
#include "UITestSupport.h"
#include "URI2Imageset.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>

namespace {

using CharacterTest::bag;
using CharacterTest::EventLog;

// Drives the state panel through events and reads the results back from its windows. The fixture
// builds a CharDataUI whose two neighbour callbacks write into fixture members, so a test can see
// which target the panel set and which menus it asked for. Tests call set to show a character,
// then compare label texts and bar widths; updates go through a separate event that leaves the
// values of absent keys alone. An EventLog made before an action captures the events the panel
// fires in return, in order. The panel must be gone before the members its callbacks write to.
class CharDataUITest : public UITest::UIFixture {
protected:
    CharDataUITest()
    {
        events->setErrorSink([this](const std::string& line) { errors.push_back(line); });
        CharDataUI::Neighbours neighbours;
        neighbours.setStateTarget = [this](double id, const std::string& name) {
            targetId = id;
            targetName = name;
            // Counts calls, not different targets, so a test can tell that an update left the
            // target alone.
            ++targetChanges;
        };
        neighbours.buildPlayerMenu = [this](const std::string& name, int rows, const std::string& menu,
                                            double role) {
            // One string per request makes the menus easy to compare. std::to_string writes a
            // double with six decimals, so role 77 ends the line as 77.000000.
            menus.push_back(name + "|" + std::to_string(rows) + "|" + menu + "|" + std::to_string(role));
        };
        panel = std::make_unique<CharDataUI>(neighbours);
    }
    // The panel is declared before the strings and lists its callbacks fill, so by default it
    // would be destroyed after them. Resetting it here ends it while they still exist.
    ~CharDataUITest() override { panel.reset(); }

    void set(const DynamicProperty& args) { events->fireEvent("UI_SetCharState", args); }
    std::string text(const char* name) { return UITest::str(window(name)->getText()); }
    float width(const char* name) { return window(name)->getWidth().d_offset; }
    static void rightClick(CEGUI::Window* w)
    {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        gui.injectMousePosition(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
        gui.injectMouseButtonDown(CEGUI::RightButton);
        gui.injectMouseButtonUp(CEGUI::RightButton);
    }

    std::unique_ptr<CharDataUI> panel;
    // The start values differ from the 0 and the empty name that the panel passes when it clears
    // the target, so a test can tell a clear from no call at all.
    double targetId = -1.0;
    std::string targetName = "unset";
    int targetChanges = 0;
    std::vector<std::string> menus;
    std::vector<std::string> errors;
};

TEST_F(CharDataUITest, LifeNumbersAndBars)
{
    struct Case {
        DynamicProperty args;
        std::string text;
        float width;
    };
    // Numbers above 100000 are shortened to tens of thousands with a W: 250000 reads 25.0W and
    // 100001 reads 10.0W, while 100000 stays in full. The full bar is 118 wide and scales with
    // value over maximum, so 2000 of 1000 gives 236. A missing number and one that cannot be
    // parsed both read --, but they differ in the bar: a missing one leaves it full, as in 5/ --,
    // and an unparsable one empties it.
    const std::vector<Case> cases = {
        {bag({{"CharHP", PropertyValue("250000")}, {"CharMaxHP", PropertyValue("300000")}}), "25.0W/ 30.0W",
         118.0f * 250000 / 300000},
        {bag({{"CharHP", PropertyValue("100000")}, {"CharMaxHP", PropertyValue("100001")}}), "100000/ 10.0W",
         118.0f * 100000 / 100001},
        {bag({}), "--/ --", 118.0f},
        // No cap on HP; a fraction is cut; a number may come as a real.
        {bag({{"CharHP", PropertyValue("2000")}, {"CharMaxHP", PropertyValue("1000")}}), "2000/ 1000",
         236.0f},
        {bag({{"CharHP", PropertyValue("123.9")}, {"CharMaxHP", PropertyValue(200.0)}}), "123/ 200",
         118.0f * 123 / 200},
        // A maximum of 0 and a value that is no number leave the bar empty.
        {bag({{"CharHP", PropertyValue("10")}, {"CharMaxHP", PropertyValue("0")}}), "10/ 0", 0.0f},
        {bag({{"CharHP", PropertyValue("lots")}, {"CharMaxHP", PropertyValue("50")}}), "--/ 50", 0.0f},
        {bag({{"CharHP", PropertyValue("5")}}), "5/ --", 118.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        set(c.args);
        EXPECT_EQ(text("CharState/Info/labHP"), c.text);
        EXPECT_NEAR(width("CharState/Info/prbHP"), c.width, 0.01f);
    }
    set(bag({{"CharMP", PropertyValue("250000")}, {"CharMaxMP", PropertyValue("300000")}}));
    EXPECT_EQ(text("CharState/Info/labMP"), "25.0W/ 30.0W");
    EXPECT_NEAR(width("CharState/Info/prbMP"), 98.33f, 0.01f);
}

TEST_F(CharDataUITest, GearScoresAreCappedAndRememberTheirMaximum)
{
    set(bag({{"CharATK", PropertyValue("50")},
             {"MaxATK", PropertyValue("40")},
             {"CharDEF", PropertyValue("30")},
             {"MaxDEF", PropertyValue("60")},
             {"CharMATK", PropertyValue("7")},
             {"CharFightPower", PropertyValue("0")},
             {"MaxFightPower", PropertyValue("0")},
             {"CharID", PropertyValue(4.0)}}));
    EXPECT_EQ(text("CharState/GearSource/labGSAtt"), "50");
    // Each score reads at the size of the panel's other numbers, beside its caption and clear
    // of its bar, rather than in tiny digits squeezed under the bar.
    for (const char* gear : {"Att", "Def", "MAtt", "MDef", "Spd"}) {
        SCOPED_TRACE(gear);
        const std::string root = "CharState/GearSource/";
        CEGUI::Window* value = window((root + "labGS" + gear).c_str());
        CEGUI::Window* caption = window((root + "capGS" + gear).c_str());
        // The Spd bar's name has a single S, prbGSpd, so it cannot be put together like the other
        // four.
        CEGUI::Window* bar =
            window((root + (std::string(gear) == "Spd" ? "prbGSpd" : "prbGS" + std::string(gear))).c_str());
        ASSERT_NE(value->getFont(), nullptr);
        EXPECT_GE(value->getFont()->getFontHeight(),
                  window("CharState/Info/labHP")->getFont()->getFontHeight());
        const CEGUI::Rectf v = value->getUnclippedOuterRect().get();
        const CEGUI::Rectf c = caption->getUnclippedOuterRect().get();
        EXPECT_FLOAT_EQ(v.top(), c.top());
        EXPECT_LE(v.bottom(), bar->getUnclippedOuterRect().get().top());
    }
    // A full gear bar is 60 wide: 50 of 40 is capped there, though its label still reads 50, and
    // 30 of 60 gives half the width.
    EXPECT_FLOAT_EQ(width("CharState/GearSource/prbGSAtt"), 60.0f);
    EXPECT_FLOAT_EQ(width("CharState/GearSource/prbGSDef"), 30.0f);
    EXPECT_EQ(text("CharState/GearSource/labGSMAtt"), "7");
    // With no maximum given the bar stays empty, unlike the HP bar, which a missing maximum leaves
    // full.
    EXPECT_FLOAT_EQ(width("CharState/GearSource/prbGSMAtt"), 0.0f);
    EXPECT_EQ(text("CharState/GearSource/labGSMDef"), "--");
    EXPECT_FLOAT_EQ(width("CharState/GearSource/prbGSpd"), 0.0f);
    // Updates use the remembered maxima: none stays none.
    const int result = events->fireEvent("UI_UpdateCharState", bag({{"CharID", PropertyValue(4.0)},
                                                                    {"CharMATK", PropertyValue("9")},
                                                                    {"CharDEF", PropertyValue("15")},
                                                                    {"MaxDEF", PropertyValue("15")}}));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text("CharState/GearSource/labGSMAtt"), "9");
    EXPECT_FLOAT_EQ(width("CharState/GearSource/prbGSMAtt"), 0.0f);
    // The update carries MaxDEF 15, which would fill the bar to 60. It reads 15 because the panel
    // divides by the 60 remembered from the set: 60 * 15 / 60.
    EXPECT_FLOAT_EQ(width("CharState/GearSource/prbGSDef"), 15.0f);
    // The update had no CharATK, and the label keeps its old text; in a set, a missing score reads
    // -- instead, as labGSMDef did.
    EXPECT_EQ(text("CharState/GearSource/labGSAtt"), "50");
}

TEST_F(CharDataUITest, TextsOfTheCharacter)
{
    set(bag({{"Name", PropertyValue("Ayla")},
             {"Level", PropertyValue(30.0)},
             {"UnionName", PropertyValue("Dawn")},
             {"ArmyName", PropertyValue("North")},
             {"ArenaClass", PropertyValue("Gold")}}));
    EXPECT_EQ(text("CharState/Info/labName"), "Ayla");
    EXPECT_EQ(text("CharState/Info/labLv"), CharDataUI::kLevelMark + std::string("30"));
    EXPECT_EQ(text("CharState/Info/labUnion"), "Dawn");
    EXPECT_EQ(text("CharState/labRank"), "Gold");
    // Absent name and level stay; union, army and class empty.
    set(bag({{"Level", PropertyValue(12.5)}}));
    EXPECT_EQ(text("CharState/Info/labName"), "Ayla");
    EXPECT_EQ(text("CharState/Info/labLv"), CharDataUI::kLevelMark + std::string("12.5"));
    EXPECT_EQ(text("CharState/Info/labArmy"), "");
    // The label keeps the old name, but the target gets the name from this bag, which has none.
    // The two can differ after a set without Name.
    EXPECT_EQ(targetName, "");
    // A whole level has no point after it.
    EXPECT_EQ(CharDataUI::levelText(7.0), CharDataUI::kLevelMark + std::string("7"));
    EXPECT_EQ(CharDataUI::formatLargeNumber("--"), "--");
    EXPECT_EQ(CharDataUI::formatLargeNumber("255000"), "25.5W");
}

// Another player's name, union and army reach the panel at any length and with any markup:
// each is cut to what the game shows, shown as written (the labels read markup), and fitted
// in a few measurements. A name of 64 KiB once held the panel for 43 seconds.
TEST_F(CharDataUITest, NamesOfAnyLengthAndMarkupAreCutAndShownAsWritten)
{
    const std::string huge(65536, 'W');
    auto start = std::chrono::steady_clock::now();
    set(bag({{"Name", PropertyValue(huge)},
             {"UnionName", PropertyValue("[colour='FFFF0000']" + huge)},
             {"ArmyName", PropertyValue("[window='CharState']A")}}));
    // The first sample is the set itself; the rendered frames below can only raise the figure. The
    // time is printed and not asserted, so a slow run does not fail the test.
    double longest =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The labels' glyph pages drawn a few a frame: the frames that show them.
    for (int frame = 0; frame < 3; ++frame) {
        start = std::chrono::steady_clock::now();
        render(1);
        longest = std::max(
            longest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::cout << "[ frame    ] a 64 KiB name in the state panel: longest frame " << longest << " ms"
              << std::endl;
    EXPECT_EQ(targetName, std::string(24, 'W'));
    const std::string name = text("CharState/Info/labName");
    EXPECT_LE(name.size(), 24u + 3u);
    // rfind with position 0 matches only at the start of the text, so it serves as a starts-with
    // test here and below.
    EXPECT_EQ(name.rfind("WWW", 0), 0u) << name;
    // The markup shows as written: escaped, never read as a tag.
    EXPECT_EQ(text("CharState/Info/labArmy").rfind("\\[w", 0), 0u) << text("CharState/Info/labArmy");
    EXPECT_EQ(text("CharState/Info/labUnion").rfind("\\[c", 0), 0u) << text("CharState/Info/labUnion");
    EXPECT_TRUE(errors.empty());
}

TEST_F(CharDataUITest, AnotherCharacterFirstEndsTheSelectionOfTheLast)
{
    EventLog log({"Logic_UpdateEffect", "UI_CharStatePosChange"});
    set(bag(
        {{"Name", PropertyValue("Ayla")}, {"CharID", PropertyValue(101.0)}, {"RoleID", PropertyValue(9.0)}}));
    // With nobody selected before, there is no old effect to end, so only the position event is
    // fired.
    EXPECT_EQ(log.names, (std::vector<std::string>{"UI_CharStatePosChange"}));
    EXPECT_EQ(log.bags[0].get("1").getDouble(), 140.0);
    EXPECT_TRUE(panel->getRootWindow()->isVisible());
    EXPECT_EQ(targetId, 101.0);
    EXPECT_EQ(targetName, "Ayla");

    log.clear();
    set(bag({{"Name", PropertyValue("Bron")}, {"CharID", PropertyValue(102.0)}}));
    // The effect event for the old character comes before the new position. ASSERT stops the test
    // on a mismatch, since the lines below index the bags.
    ASSERT_EQ(log.names, (std::vector<std::string>{"Logic_UpdateEffect", "UI_CharStatePosChange"}));
    const DynamicProperty& effect = log.bags[0];
    // The id is that of Ayla, 101, who is being left, not the new 102.
    EXPECT_EQ(effect.get("ID").getInteger(), 101);
    EXPECT_EQ(effect.get("EffectStatus").getInteger(), 6);
    EXPECT_EQ(effect.get("EffectClass").getString(), "CharacterSelect02");
    EXPECT_EQ(effect.get("EffectFile").getString(), "CharacterSelect02");
    EXPECT_EQ(effect.get("SourceName").getString(), "Client");
    EXPECT_EQ(targetId, 102.0);
    EXPECT_EQ(panel->getStateCharId(), 102.0);
}

TEST_F(CharDataUITest, UpdatesReachOnlyTheShownCharacter)
{
    set(bag({{"CharID", PropertyValue(5.0)},
             {"Level", PropertyValue(3.0)},
             {"CharHP", PropertyValue("10")},
             {"CharMaxHP", PropertyValue("20")}}));
    // Another id, no id, and the right id as a string: the id must arrive as a number for the
    // panel to match it.
    const std::vector<DynamicProperty> ignored = {
        bag({{"CharID", PropertyValue(6.0)}, {"Level", PropertyValue(9.0)}}),
        bag({{"Level", PropertyValue(9.0)}}),
        bag({{"CharID", PropertyValue("5")}, {"Level", PropertyValue(9.0)}}),
    };
    for (const DynamicProperty& args : ignored) {
        // The event returns 1 for an ignored bag as well, so the result says nothing about whether
        // it was used; the unchanged level does.
        EXPECT_EQ(events->fireEvent("UI_UpdateCharState", args), 1);
        EXPECT_EQ(text("CharState/Info/labLv"), CharDataUI::kLevelMark + std::string("3"));
    }
    // HP needs both keys; the level alone is taken.
    events->fireEvent("UI_UpdateCharState", bag({{"CharID", PropertyValue(5.0)},
                                                 {"Level", PropertyValue(4.0)},
                                                 {"CharHP", PropertyValue("15")}}));
    EXPECT_EQ(text("CharState/Info/labLv"), CharDataUI::kLevelMark + std::string("4"));
    // The 15 came without CharMaxHP, so both numbers stay, while the level from the same bag was
    // taken.
    EXPECT_EQ(text("CharState/Info/labHP"), "10/ 20");
    events->fireEvent("UI_UpdateCharState", bag({{"CharID", PropertyValue(5.0)},
                                                 {"CharHP", PropertyValue("15")},
                                                 {"CharMaxHP", PropertyValue("20")}}));
    EXPECT_EQ(text("CharState/Info/labHP"), "15/ 20");
    // The one call came from the set at the top; none of the five updates touched the target.
    EXPECT_EQ(targetChanges, 1);
}

TEST_F(CharDataUITest, HidingTable)
{
    struct Case {
        const char* what;
        double shown;
        const char* event;
        DynamicProperty args;
        bool visible;
    };
    const std::vector<Case> cases = {
        {"the shown entity", 7, "UI_HideCharState", bag({{"EntityID", PropertyValue(Integer(7))}}), false},
        {"another entity", 7, "UI_HideCharState", bag({{"EntityID", PropertyValue(Integer(8))}}), true},
        {"forced", 7, "UI_HideCharState", bag({{"ForceClose", PropertyValue("")}}), false},
        {"map change while shown", 7, "Logic_MapChanged", bag({}), true},
        {"map change with nobody", 0, "Logic_MapChanged", bag({}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(bag({{"CharID", PropertyValue(c.shown)}, {"Name", PropertyValue("N")}}));
        EventLog log({"UI_CharStatePosChange", "Logic_UpdateEffect"});
        events->fireEvent(c.event, c.args);
        EXPECT_EQ(panel->getRootWindow()->isVisible(), c.visible);
        if (!c.visible) {
            // Hiding by event fires only the position change, with height 0. No effect event is
            // sent, unlike with the close button.
            EXPECT_EQ(log.names, (std::vector<std::string>{"UI_CharStatePosChange"}));
            EXPECT_EQ(log.bags[0].get("1").getDouble(), 0.0);
            EXPECT_EQ(targetId, 0.0);
            EXPECT_EQ(targetName, "");
            EXPECT_EQ(panel->getStateCharId(), 0.0);
        }
    }
    // Hidden, the panel still reports its height when asked.
    EventLog log({"UI_CharStatePosChange"});
    // The last row of the table left the panel hidden, which this part depends on. Hiding pushed a
    // height of 0, yet a direct question gets the full 140.
    events->fireEvent("UI_GetStatePos", bag({}));
    ASSERT_EQ(log.bags.size(), 1u);
    EXPECT_EQ(log.bags[0].get("1").getDouble(), 140.0);
}

TEST_F(CharDataUITest, TheCloseButtonEndsTheSelection)
{
    set(bag({{"CharID", PropertyValue(12.0)}}));
    render();
    EventLog log({"Logic_UpdateEffect", "UI_CharStatePosChange"});
    click(window("CharState/imgBack/btnClose"));
    EXPECT_FALSE(panel->getRootWindow()->isVisible());
    // The position goes first here and the effect second, the reverse of a switch to another
    // character.
    ASSERT_EQ(log.names, (std::vector<std::string>{"UI_CharStatePosChange", "Logic_UpdateEffect"}));
    // The effect still names 12 although the panel's own id is 0 afterwards, so the id has to be
    // read before it is cleared.
    EXPECT_EQ(log.bags[1].get("ID").getInteger(), 12);
    EXPECT_EQ(panel->getStateCharId(), 0.0);
}

TEST_F(CharDataUITest, ARightClickOnThePortraitOpensThePlayerMenu)
{
    render();
    rightClick(window("CharState/imgChar"));
    EXPECT_TRUE(menus.empty()) << "nobody shown";
    set(bag(
        {{"CharID", PropertyValue(3.0)}, {"Name", PropertyValue("Cyra")}, {"RoleID", PropertyValue(77.0)}}));
    render();
    click(window("CharState/imgChar"));
    EXPECT_TRUE(menus.empty()) << "a left click";
    // The name label opens the menu as well: the two right clicks give the two equal entries
    // expected below.
    rightClick(window("CharState/Info/labName"));
    rightClick(window("CharState/imgChar"));
    EXPECT_EQ(menus, (std::vector<std::string>(2, "Cyra|511|CharacterCommonMenu|77.000000")));
}

TEST_F(CharDataUITest, AnArmyFlagIsFetchedOnlyFromTheWeb)
{
    // The last address shows that starting with http is not enough, and the relative path that a
    // missing scheme is refused too.
    for (const char* uri : {"file:///etc/passwd", "ftp://127.0.0.1/flag.png", "../flag.png", "httpx://a/b"}) {
        SCOPED_TRACE(uri);
        set(bag({{"ArmyFlag", PropertyValue(uri)}}));
        EXPECT_EQ(UITest::str(window("CharState/Info/imgArmyFlag")->getProperty("Image")), "");
    }
    // A web address shows its picture (the loading one until it has arrived); the download
    // goes to a port on this machine where nobody answers.
    ASSERT_NE(Kest::URI2Imageset::getSingletonPtr(), nullptr);
    set(bag({{"ArmyFlag", PropertyValue("HTTP://127.0.0.1:9/flag.png")}}));
    // The scheme is written in capitals and still accepted, so its comparison must ignore case.
    EXPECT_NE(UITest::str(window("CharState/Info/imgArmyFlag")->getProperty("Image")), "");
    set(bag({}));
    // A set without ArmyFlag takes the previous flag away.
    EXPECT_EQ(UITest::str(window("CharState/Info/imgArmyFlag")->getProperty("Image")), "");
}

} // namespace
