// The talent chart's controller: the chart message read into stars (fractions, links, bad
// input refused one star or one chart at a time), the rings and prompts by the own main
// character's level, the lit, blink and help rules, the centring on a character change,
// and the learn and confirm requests.
#include "TalentTestSupport.h"

#include <cmath>

using namespace TalentTest;

namespace {

// Drives a CosmosCtrl through the events it listens to and reads the result from its stars and
// from the events it fires in turn. An EventLog is made just before the step under test, so that
// only this step's events are counted. The controller asks for the level through a callback to the
// fixture's level, which is why a test sets it before showCharacter. Events carry a star as an
// integer, which starsOf and linesOf turn back into names that can be compared. The last test also
// needs the connection to the test server, since it checks what was really sent.
class TalentCtrlTest : public TalentFixture {
protected:
    // The names of the stars an event of the log named, in firing order.
    std::vector<std::string> starsOf(const EventLog& events, const std::string& name,
                                     const char* key = "star") const
    {
        std::vector<std::string> out;
        for (const DynamicProperty& bag : events.of(name)) {
            // An event's number is resolved through the controller's own lookup. A number it does
            // not know becomes "?", so the comparison fails with a readable list instead of a null
            // access.
            const TalentStar* s = CosmosCtrl::starAt(bag.get(key).getInteger());
            out.push_back(s ? s->name : "?");
        }
        return out;
    }
    // Each line event names its two ends as star1 and star2. starsOf adds one entry per event even
    // for an unknown star, so both lists have the same length and entry i of each comes from the
    // same event.
    std::vector<std::string> linesOf(const EventLog& events, const std::string& name) const
    {
        const std::vector<std::string> from = starsOf(events, name, "star1");
        const std::vector<std::string> to = starsOf(events, name, "star2");
        std::vector<std::string> out;
        for (std::size_t i = 0; i < from.size(); ++i) {
            out.push_back(from[i] + ">" + to[i]);
        }
        return out;
    }
};

TEST_F(TalentCtrlTest, TheChartBecomesStarsWithFractionsAndLinks)
{
    EventLog fired({"UI_Cosmos_Size", "UI_Talent_Star", "UI_Talent_Line"});
    // Positions are pixels from the chart's centre and come back as fractions of its size, 0.5 + x
    // / width. On this 1000 by 500 chart Quarter gives 0.5 + 250 / 1000 = 0.75 and 0.5 - 125 / 500
    // = 0.25.
    const std::vector<StarRow> stars = {
        {"Left", -500, -250, 1, 4, "set:TalentIcons image:Might", {"Mid", "Right"}, {}},
        {"Mid", 0, 0, 2, 4, "set:TalentIcons image:Guard", {"Right"}, {"Left"}},
        {"Right", 500, 250, 3, 10, "set:TalentIcons image:Swift", {}, {"Left", "Mid"}},
        {"Quarter", 250, -125, 1, 4, "", {}, {}}};
    sendChart(chartMap(1000, 500, stars));

    struct Expected {
        const char* name;
        float x, y, type, level;
    };
    // The chart's edges are exactly 0 and 1.
    for (const Expected& e :
         {Expected{"Left", 0.0f, 0.0f, 1, 4}, Expected{"Mid", 0.5f, 0.5f, 2, 4},
          Expected{"Right", 1.0f, 1.0f, 3, 10}, Expected{"Quarter", 0.75f, 0.25f, 1, 4}}) {
        SCOPED_TRACE(e.name);
        const TalentStar& s = star(e.name);
        // Compared exactly, without a tolerance: 0, 0.25, 0.5, 0.75 and 1 all have an exact float
        // value.
        EXPECT_EQ(s.x, e.x);
        EXPECT_EQ(s.y, e.y);
        EXPECT_EQ(s.type, e.type);
        EXPECT_EQ(s.level, e.level);
        // No character has been shown yet, so a new star starts hidden.
        EXPECT_EQ(s.visible, 0);
    }
    EXPECT_EQ(star("Left").next, (std::vector<std::string>{"Mid", "Right"}));
    EXPECT_EQ(star("Right").prev, (std::vector<std::string>{"Left", "Mid"}));
    EXPECT_EQ(star("Mid").talent, "T_Mid");
    EXPECT_EQ(star("Mid").icon, "set:TalentIcons image:Guard");

    ASSERT_EQ(fired.of("UI_Cosmos_Size").size(), 1u);
    EXPECT_EQ(fired.of("UI_Cosmos_Size")[0].get("width").getDouble(), 1000.0);
    EXPECT_EQ(fired.of("UI_Cosmos_Size")[0].get("height").getDouble(), 500.0);
    // The size has to be announced before the first star and line.
    EXPECT_EQ(fired.names.front(), "UI_Cosmos_Size");
    // The stars are announced in name order, not in the order of the rows: Quarter comes before
    // Right.
    EXPECT_EQ(starsOf(fired, "UI_Talent_Star"),
              (std::vector<std::string>{"Left", "Mid", "Quarter", "Right"}));
    // A link is written twice, in the Next of one star and the Prev of the other, but is announced
    // once: three lines here, not six.
    EXPECT_EQ(linesOf(fired, "UI_Talent_Line"),
              (std::vector<std::string>{"Left>Mid", "Left>Right", "Mid>Right"}));

    // A later chart adds and overwrites stars; those it does not name stay, at their addresses.
    const TalentStar* left = &star("Left");
    // Mid moves to 0.5 + 250 / 1000 = 0.75 and New joins the four stars already there, which makes
    // five.
    sendChart(chartMap(1000, 500, {{"Mid", 250, 0, 1, 4, "", {}, {}}, {"New", 0, 0, 1, 4, "", {}, {}}}));
    EXPECT_EQ(ctrl->getStars().size(), 5u);
    EXPECT_EQ(&star("Left"), left);
    EXPECT_EQ(star("Mid").x, 0.75f);
    // An overwritten star takes the new row's links, and the old ones are not merged in: Mid led
    // to Right before.
    EXPECT_TRUE(star("Mid").next.empty());
}

TEST_F(TalentCtrlTest, BadChartsAndStarsAreRefusedAndTheRestKept)
{
    // The state a refused chart must leave alone: the star Old and the width 1000. The charts
    // under test are 800 wide, so the width tells which chart was taken last.
    sendChart(chartMap(1000, 1000, {{"Old", 0, 0, 1, 4, "", {}, {}}}));
    const StarRow good = {"Good", 100, 100, 1, 4, "", {}, {}};

    struct Case {
        const char* what;
        std::function<ChartMap()> chart;
        // True when the whole chart is refused, false when only the star Bad is dropped and the
        // rest is taken.
        bool chartRefused;
        std::string logged;
    };
    // Size and stars share one map, so the same helper can replace "Width" or "Height" or add an
    // entry under a star's name.
    const auto with = [&](const char* key, const PropertyValue& value) {
        ChartMap chart = chartMap(800, 800, {good});
        chart[PropertyValue(key)] = value;
        return chart;
    };
    // Bad gets a valid X and the one faulty field, so the expected log text can name exactly that
    // field.
    const auto starWith = [&](const char* field, const PropertyValue& value) {
        ChartMap chart = chartMap(800, 800, {good});
        std::vector<std::pair<PropertyValue, PropertyValue>> fields = {
            {PropertyValue("X"), PropertyValue(1.0)}};
        fields.emplace_back(PropertyValue(field), value);
        chart[PropertyValue("Bad")] = PropertyValue(binaryMap(fields));
        return chart;
    };
    // The charts refused as a whole must stay ahead of the others. They expect the width to be
    // still 1000 and Good to be absent, and the first accepted chart changes both for the rest of
    // the loop.
    const std::vector<Case> cases = {
        {"width as int", [&] { return with("Width", PropertyValue(800)); }, true, "\"Width\""},
        {"width 0", [&] { return with("Width", PropertyValue(0.0)); }, true, "\"Width\""},
        {"height negative", [&] { return with("Height", PropertyValue(-5.0)); }, true, "\"Height\""},
        {"height above 16384", [&] { return with("Height", PropertyValue(16385.0)); }, true, "\"Height\""},
        {"width not finite", [&] { return with("Width", PropertyValue(std::nan(""))); }, true, "\"Width\""},
        {"no width",
         [&] {
             ChartMap chart = chartMap(800, 800, {good});
             chart.erase(PropertyValue("Width"));
             return chart;
         },
         true, "\"Width\""},
        {"star map no str", [&] { return with("Bad", PropertyValue(5.0)); }, false,
         "\"Bad\" is refused: its map is no str"},
        {"star map no map", [&] { return with("Bad", PropertyValue("not a map")); }, false,
         "\"Bad\" is refused: its map does not decode"},
        {"star map cut short", [&] { return with("Bad", PropertyValue(starMap(good).substr(0, 20))); }, false,
         "\"Bad\" is refused: its map does not decode"},
        {"Y as str", [&] { return starWith("Y", PropertyValue("3")); }, false,
         "\"Bad\" is refused: \"Y\" is no finite flt"},
        {"Level as int", [&] { return starWith("Level", PropertyValue(4)); }, false,
         "\"Bad\" is refused: \"Level\" is no finite flt"},
        {"Icon as flt", [&] { return starWith("Icon", PropertyValue(1.0)); }, false,
         "\"Bad\" is refused: \"Icon\" is no str"},
        {"Next no map", [&] { return starWith("Next", PropertyValue("junk")); }, false,
         "\"Bad\" is refused: \"Next\" does not decode"},
        {"Prev with a number key",
         [&] {
             // The links are the keys of the map, so a number as key cannot name a star.
             return starWith("Prev", PropertyValue(binaryMap({{PropertyValue(1.0), PropertyValue(1.0)}})));
         },
         false, "\"Bad\" is refused: a key of \"Prev\" is no str"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that the count of one below belongs to this chart alone.
        log.clear();
        // The size event shows whether the chart was accepted: one for an accepted chart, none for
        // a refused one.
        EventLog fired({"UI_Cosmos_Size"});
        sendChart(c.chart());
        EXPECT_EQ(log.count(c.logged), 1u) << log.text();
        EXPECT_EQ(ctrl->getStars().count("Bad"), 0u);
        // Old survives both outcomes, because an accepted chart does not remove the stars it
        // leaves out.
        EXPECT_EQ(ctrl->getStars().count("Old"), 1u);
        if (c.chartRefused) {
            EXPECT_TRUE(fired.names.empty());
            EXPECT_EQ(ctrl->getStars().count("Good"), 0u);
            EXPECT_EQ(ctrl->getChartWidth(), 1000.0f);
        } else {
            EXPECT_EQ(fired.names.size(), 1u);
            EXPECT_EQ(ctrl->getStars().count("Good"), 1u);
            EXPECT_EQ(ctrl->getChartWidth(), 800.0f);
        }
    }

    // The message itself: "1" of another type, or no "MAP:" text.
    for (const PropertyValue& bad :
         {PropertyValue(3.0), PropertyValue("VEC:1|x|"), PropertyValue("MAP:9|x|")}) {
        log.clear();
        DynamicProperty message;
        message.set("0", PropertyValue(207));
        message.set("1", bad);
        // The event is fired directly, without a server. A malformed message has to end in the
        // handler with one log entry and must not throw into the code that fired it.
        EXPECT_NO_THROW(events->fireEvent("_p_207", message));
        EXPECT_EQ(log.count("dropped message"), 1u) << log.text();
    }
    // A line to a star the chart does not hold is not drawn, and no star is made up for it.
    EventLog lines({"UI_Talent_Line"});
    // Lonely names Nowhere as its next star, but the chart has no entry for it.
    sendChart(chartMap(800, 800, {{"Lonely", 0, 0, 1, 4, "", {"Nowhere"}, {}}}));
    EXPECT_TRUE(lines.names.empty());
    EXPECT_EQ(ctrl->getStars().count("Nowhere"), 0u);
}

TEST_F(TalentCtrlTest, RingsOpenByLevelWithTheirPrompts)
{
    sendThirty();
    struct Step {
        // The level at the first showCharacter. The second call raises it to the next field, and
        // only that change is recorded.
        double from;
        double to;
        const char* prompt; // text id, or null
        // Stars visible afterwards: 10 is the root with the nine of ring 4, 30 is the whole chart.
        // Ring 4 is already open at level 1 and ring 10 at level 3.
        int shown;
        // The level given to the fog, without its fraction: 1.9 is sent as 1.
        double fog;
    };
    // Ring 1 holds the root, ring 4 nine stars, ring 10 twenty.
    const std::vector<Step> steps = {{2, 3, "COSMOS_PROMPT_LEVEL_TOW", 30, 3},
                                     {14, 15, "COSMOS_PROMPT_LEVEL_THREE", 30, 15},
                                     {29, 30, "COSMOS_PROMPT_LEVEL_FOUR", 30, 30},
                                     {0, 30, nullptr, 30, 30},
                                     {0, 2, nullptr, 10, 2},
                                     {0, 1.9, nullptr, 10, 1},
                                     {3, 14, nullptr, 30, 14},
                                     {0, 0.5, nullptr, 0, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.from) + " -> " + std::to_string(s.to));
        // A fresh controller: visible flags never go back.
        view.reset();
        ctrl.reset();
        ctrl = std::make_unique<CosmosCtrl>([this] { return level; });
        // The new controller holds no stars, so it needs the chart again.
        sendThirty();
        level = s.from;
        showCharacter(7, 0, {});
        level = s.to;
        // Made after the first showCharacter, so the events of the starting level are not counted.
        EventLog fired({"ClientSystemMsg", "UI_Announce", "UI_Cosmos_SetBrumeWindow", "UI_Visible_Star"});
        showCharacter(7, 0, {});
        if (s.prompt) {
            const std::string text = getText(s.prompt).toUtf8();
            ASSERT_EQ(fired.of("ClientSystemMsg").size(), 1u);
            // The same text goes out twice, with font 14 as the system message and font 18 as the
            // announcement.
            EXPECT_EQ(fired.of("ClientSystemMsg")[0].get("text").getString(),
                      "[font='DroidSansFallback14']" + text);
            ASSERT_EQ(fired.of("UI_Announce").size(), 1u);
            EXPECT_EQ(fired.of("UI_Announce")[0].get("message").getString(),
                      "[font='DroidSansFallback18']" + text);
            // The expected text comes from the same table, so an id without a text could match on
            // both sides. This check rules that out.
            EXPECT_EQ(text.find("ERROR_NO_TEXT"), std::string::npos);
        } else {
            EXPECT_TRUE(fired.of("ClientSystemMsg").empty());
            EXPECT_TRUE(fired.of("UI_Announce").empty());
        }
        int visible = 0;
        for (const auto& entry : ctrl->getStars()) {
            visible += entry.second.visible;
        }
        EXPECT_EQ(visible, s.shown);
        // The layout follows the whole level. From 0 to 0.5 both are 0, so no fog or star events
        // are asked for in that step.
        if (s.from != s.to && CosmosCtrl::wholeLevel(s.to) != CosmosCtrl::wholeLevel(s.from)) {
            ASSERT_EQ(fired.of("UI_Cosmos_SetBrumeWindow").size(), 1u);
            EXPECT_EQ(fired.of("UI_Cosmos_SetBrumeWindow")[0].get("Level").getDouble(), s.fog);
            // Each star gets its event whether its ring is open or not: at level 2 there are still
            // 30 events, though only 10 stars are visible.
            EXPECT_EQ(fired.of("UI_Visible_Star").size(), 30u);
        }
    }
    // The same level again lays out nothing.
    EventLog again({"UI_Cosmos_SetBrumeWindow", "UI_Visible_Star", "ClientSystemMsg"});
    showCharacter(7, 0, {});
    EXPECT_TRUE(again.names.empty());
}

TEST_F(TalentCtrlTest, AChartAfterTheLevelShowsItsOpenRings)
{
    // The reverse of the usual order: level and character are known while the controller has no
    // stars, and the chart must catch up with both.
    level = 5;
    showCharacter(7, 1, {"A0"});
    EventLog fired({"UI_Visible_Star", "UI_HighLight_Star", "UI_Blink_Star", "UI_Cosmos_DrawEnd"});
    sendThirty();
    int visible = 0;
    for (const auto& entry : ctrl->getStars()) {
        visible += entry.second.visible;
    }
    EXPECT_EQ(visible, 30);
    EXPECT_EQ(fired.of("UI_Visible_Star").size(), 30u);
    // The shown character's look comes with it.
    EXPECT_EQ(starsOf(fired, "UI_HighLight_Star"), std::vector<std::string>{"A0"});
    // A0 is learned and one point is left, so its nine followers blink.
    EXPECT_EQ(fired.of("UI_Blink_Star").size(), 9u);
    EXPECT_EQ(fired.of("UI_Cosmos_DrawEnd").size(), 1u);
    EXPECT_EQ(shownStars().size(), 30u);
}

TEST_F(TalentCtrlTest, LearnedStarsLightTheirLinesAndTheirFollowersBlink)
{
    sendThirty();
    // Level 5 opens all the rings, so no case is limited by hidden stars.
    level = 5;
    struct Case {
        std::vector<std::string> learned;
        double points;
        std::vector<std::string> lit;
        std::vector<std::string> litLines;
        std::size_t blinking;
        // The values of the help events in order. The first is "true", then each learned key after
        // the second adds a "false": four keys give "true", "false", "false".
        std::vector<std::string> help;
    };
    const std::vector<Case> cases = {
        // The root learned: its nine followers blink while points are left.
        {{"A0"}, 2, {"A0"}, {}, 9, {"true"}},
        {{"A0"}, 0, {"A0"}, {}, 0, {"true"}},
        // A1 follows A0 (a lit line); A1's two followers and A0's eight others blink.
        {{"A0", "A1"}, 1, {"A0", "A1"}, {"A0>A1"}, 10, {"true"}},
        // Three stars: the help shows, then goes for the third.
        {{"A0", "A1", "B01"}, 0, {"A0", "A1", "B01"}, {"A0>A1", "A1>B01"}, 0, {"true", "false"}},
        // Keys that name no star are skipped but still counted for the help.
        {{"A0", "Ghost1", "Ghost2", "Ghost3"}, 1, {"A0"}, {}, 9, {"true", "false", "false"}},
        {{}, 3, {}, {}, 0, {"true"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.learned));
        EventLog fired({"UI_Normal_Star", "UI_Normal_Line", "UI_HighLight_Star", "UI_HighLight_Line",
                        "UI_Blink_Star", "UI_Cosmos_Help", "UI_Cosmos_DrawEnd"});
        // One controller and one character serve all the cases, so each refresh also has to clear
        // what the case before it lit.
        showCharacter(7, c.points, c.learned);
        EXPECT_EQ(fired.of("UI_Normal_Star").size(), 30u);
        // The thirty stars form a tree: each star but the root has one line leading to it, which
        // makes 29.
        EXPECT_EQ(fired.of("UI_Normal_Line").size(), 29u);
        EXPECT_EQ(starsOf(fired, "UI_HighLight_Star"), c.lit);
        EXPECT_EQ(linesOf(fired, "UI_HighLight_Line"), c.litLines);
        EXPECT_EQ(fired.of("UI_Blink_Star").size(), c.blinking);
        // A star that is already learned must not blink, even when it follows another learned one,
        // as A1 follows A0.
        for (const std::string& blinking : starsOf(fired, "UI_Blink_Star")) {
            EXPECT_EQ(std::count(c.learned.begin(), c.learned.end(), blinking), 0) << blinking;
        }
        std::vector<std::string> help;
        for (const DynamicProperty& bag : fired.of("UI_Cosmos_Help")) {
            help.push_back(bag.get("visible").getString());
        }
        EXPECT_EQ(help, c.help);
        // The look is reset before it is lit, and the refresh ends with its draw end.
        EXPECT_EQ(fired.names.front(), "UI_Normal_Star");
        EXPECT_EQ(fired.names.back(), "UI_Cosmos_DrawEnd");
    }
}

TEST_F(TalentCtrlTest, TheChartCentresOnlyWhenTheCharacterChanges)
{
    sendThirty();
    EventLog fired({"UI_Cosmos_Center", "UI_Talent_Point"});
    showCharacter(7, 2, {"A0"});
    showCharacter(7, 2, {"A0"});
    showCharacter(8, 0, {"A0"}, true);
    // The first call and the change from 7 to 8 centre the chart. The repeat for 7 does not, so a
    // refresh leaves the player's scrolling alone.
    EXPECT_EQ(fired.of("UI_Cosmos_Center").size(), 2u);
    // The points are announced on each call, also when nothing has changed.
    ASSERT_EQ(fired.of("UI_Talent_Point").size(), 3u);
    EXPECT_EQ(fired.of("UI_Talent_Point")[0].get("SkillLeftPoint").getDouble(), 2.0);
    // The key is left out altogether for a normal character, so a listener can test for its
    // presence.
    EXPECT_FALSE(fired.of("UI_Talent_Point")[0].isExist("Fake"));
    EXPECT_EQ(fired.of("UI_Talent_Point")[2].get("Fake").getString(), "Fake");
    EXPECT_EQ(ctrl->getCurrentCharId(), 8.0);
}

TEST_F(TalentCtrlTest, ClicksLearnOnlyAfterALearnedStarAndTheButtonsConfirm)
{
    ASSERT_NO_FATAL_FAILURE(connect("progression.txt"));
    // The chart comes from the server's script here, so the test waits for all thirty stars before
    // it clicks.
    ASSERT_TRUE(passUntil([&] { return ctrl->getStars().size() == 30; }));
    level = 5;
    showCharacter(42, 3, {"A0", "A1"});
    struct Click {
        const char* star;
        bool sends;
    };
    // After a learned star (A0 and A1 are), or not: the root, a star after an unlearned one,
    // an unknown name.
    for (const Click& c : {Click{"A2", true}, Click{"B01", true}, Click{"A0", false}, Click{"B04", false},
                           Click{"Nowhere", false}}) {
        DynamicProperty click;
        click.set("starName", PropertyValue(c.star));
        events->fireEvent("UI_Try_Click_Star", click);
    }
    // The answer goes in as the number 1.0 and must still be a flt when it is sent.
    DynamicProperty confirm;
    confirm.set("1", PropertyValue(1.0));
    events->fireEvent("UI_PROCESS_TALENT_BTN", confirm);
    // The confirmation is fired after the clicks. Once it has arrived, the learn requests before
    // it are in too, so the count of two also shows that the other three clicks sent nothing.
    ASSERT_TRUE(passUntil([&] { return sent(208).size() == 1; }));
    const std::vector<DynamicProperty> learn = sent(205);
    ASSERT_EQ(learn.size(), 2u);
    // Field 1 is the character's id and field 2 the name of the clicked star.
    EXPECT_EQ(learn[0].get("1").getDouble(), 42.0);
    EXPECT_EQ(learn[0].get("2").getString(), "A2");
    EXPECT_EQ(learn[1].get("2").getString(), "B01");
    EXPECT_EQ(sent(208)[0].get("1").getDouble(), 42.0);
    EXPECT_EQ(sent(208)[0].get("2").getDouble(), 1.0);
    EXPECT_EQ(std::string(sent(208)[0].get("2").tag()), "flt");
}

} // namespace
