// Messages and events the screens cannot use: each is one log line, and the battlefield
// selection and the appearance choice work as before afterwards.
#include "BattleSelectTestSupport.h"

#include <functional>

using namespace BattleSelectTest;

namespace {

// The table tests here clear the log, feed in one bad input, count the complaints and then check
// the state that is left. GoogleTest builds a new fixture for each test, but the cases inside one
// test share its dialog and controller, so each case starts from what the case before left behind.
class BattleSelectBadInputTest : public BattleSelectFixture {
protected:
    // The log lines of the screens' guards and the handlers' drops.
    std::size_t problemLines() const
    {
        // The counts run from the last f.log->clear(), so a test clears the log right before the
        // input whose complaint it wants to count.
        return f.log->count("dropped message") + f.log->count("Battlefield selection:") +
               f.log->count("Appearance characters:");
    }
    // The screens still do their work: a good list opens with its records, a battlefield
    // click opens the start window, and the appearance choice shows.
    void expectUsable()
    {
        // A failed ASSERT leaves only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well. Both screens are closed again by the end, so a
        // following case starts with them hidden.
        serverSends(300, battlefieldList());
        ASSERT_TRUE(dialog->getRootWindow()->isVisible());
        EXPECT_EQ(dialog->getBattlefields().size(), 2u);
        press(window(kPlains));
        EXPECT_TRUE(shown("BattleStartWindow"));
        press(window("BattlefieldSelect/btnExit"));
        events->fireEvent("UI_ShowSelectAppearanceCharUI", DynamicProperty());
        EXPECT_TRUE(shown("SelectAppearanceCharRoot"));
        events->fireEvent("UI_ForceHideSelectAppearanceCharUI", DynamicProperty());
    }
};

// Replaces only the selecter name under key "2". Both battlefield records stay good, so a refusal
// can only come from the layout value.
DynamicProperty withLayout(const PropertyValue& layout)
{
    DynamicProperty list = battlefieldList();
    list.set("2", layout);
    return list;
}

TEST_F(BattleSelectBadInputTest, ABadBattlefieldListIsOneLogLine)
{
    // The list is a function, so each case builds its own bag when it runs and can break it
    // without touching the others.
    struct Case {
        const char* what;
        std::function<DynamicProperty()> list;
        bool opens;
        std::size_t records;
    };
    // A bad selecter refuses the whole list: nothing opens and no records are kept. A bad record
    // costs only itself: with Forest broken, Plains is still taken and the count is 1 instead of
    // 2.
    const Case cases[] = {
        {"no selecter",
         [] {
             DynamicProperty list = battlefieldList();
             list.remove("2");
             return list;
         },
         false, 0},
        {"selecter outside the layouts",
         [] { return withLayout(PropertyValue("../layouts/BattlefieldSelecter.layout")); }, false, 0},
        {"absolute selecter", [] { return withLayout(PropertyValue("/tmp/BattlefieldSelecter.layout")); },
         false, 0},
        {"no layout", [] { return withLayout(PropertyValue("Skined.scheme")); }, false, 0},
        {"selecter as a number", [] { return withLayout(PropertyValue(5.0)); }, false, 0},
        {"missing selecter", [] { return withLayout(PropertyValue("NoSuchSelecter.layout")); }, false, 0},
        {"record as a number",
         [] {
             DynamicProperty list = battlefieldList();
             list.set(kForest, PropertyValue(2.0));
             return list;
         },
         true, 1},
        {"record without a range",
         [] {
             // The level record itself is good; what is missing is the pair of flags that gives
             // the lowest and highest difficulty.
             DynamicProperty list = battlefieldList();
             DynamicProperty record;
             record.set("Level1", PropertyValue(binary(levelRecord("x", 1))));
             list.set(kForest, PropertyValue(binary(record)));
             return list;
         },
         true, 1},
        {"record with a range that is not a number",
         [] {
             DynamicProperty list = battlefieldList();
             DynamicProperty record;
             // Only the lower bound is text. The upper one is a proper 3, so one bad end is enough
             // to drop the record.
             record.set("BattleFieldMinLevelFlag", PropertyValue("low"));
             record.set("BattleFieldLevelFlag", PropertyValue(3.0));
             list.set(kForest, PropertyValue(binary(record)));
             return list;
         },
         true, 1},
        {"text for a window elsewhere",
         [] {
             // This key names no battlefield of the selecter. Both records must still be taken,
             // and the check on the sheet's text below shows that the value was not written there.
             DynamicProperty list = battlefieldList();
             list.set("Sheet", PropertyValue("taken over"));
             return list;
         },
         true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The selection has to be closed beforehand, or the visibility check below could see the
        // window of an earlier list.
        press(window("BattlefieldSelect/btnExit"));
        f.log->clear();
        serverSends(300, c.list());
        EXPECT_EQ(problemLines(), 1u) << f.log->text();
        EXPECT_EQ(dialog->getRootWindow()->isVisible(), c.opens);
        EXPECT_EQ(dialog->getBattlefields().size(), c.records);
        // In the cases that keep one record the broken one is Forest, and its window must be
        // disabled just like a battlefield the list never mentioned.
        if (c.opens && c.records == 1) {
            EXPECT_TRUE(window(kForest)->isDisabled());
        }
        EXPECT_EQ(str(sheet->getText()), "");
        ASSERT_NO_FATAL_FAILURE(expectUsable());
    }
}

TEST_F(BattleSelectBadInputTest, ABrokenLevelRecordKeepsTheStartWindowUsable)
{
    DynamicProperty list = battlefieldList();
    DynamicProperty record;
    record.set("BattleFieldMinLevelFlag", PropertyValue(1.0));
    record.set("BattleFieldLevelFlag", PropertyValue(2.0));
    // The literal is split because a hex escape takes as many hex digits as follow it: joined up,
    // the b of "broken" would become part of \x05.
    record.set("Level1", PropertyValue("DP\x05"
                                       "broken"));
    // 1e12 is far beyond a 32-bit integer, while the other fields of this level are good.
    DynamicProperty level = levelRecord("Two", 1e12);
    record.set("Level2", PropertyValue(binary(level)));
    list.set(kForest, PropertyValue(binary(record)));
    serverSends(300, list);
    // Cleared after the list has gone in, so the one line counted next comes from the click, which
    // opens the window at difficulty 1 and meets the broken Level1.
    f.log->clear();
    press(window(kForest));
    EXPECT_TRUE(shown("BattleStartWindow"));
    EXPECT_EQ(problemLines(), 1u) << f.log->text();
    f.log->clear();
    // The arrow must still step from 1 to 2 although the level being left could not be read.
    press(window("BattleStartWindow/btnDifficultRight"));
    EXPECT_EQ(dialog->getDifficulty(), 2.0);
    // The level's name shows; the battle count it cannot hold is left out.
    EXPECT_EQ(text("BattleStartWindow/labBattleFieldName"), "Two");
    EXPECT_EQ(problemLines(), 1u) << f.log->text();
    press(window("BattleStartWindow/btnOK"));
    EXPECT_FALSE(dialog->getRootWindow()->isVisible());
}

TEST_F(BattleSelectBadInputTest, BadAppearanceEventsAreOneLogLine)
{
    // Ids 1 to 7 are all made known first, so the list of seven below is cut for its length and
    // not for naming unknown characters.
    for (int id = 1; id <= 7; ++id) {
        DynamicProperty info;
        info.set("CharId", PropertyValue(static_cast<double>(id)));
        info.set("Name", PropertyValue("Hero"));
        info.set("Level", PropertyValue(1.0));
        info.set("Avatar", PropertyValue(""));
        info.set("Detail", PropertyValue(""));
        events->fireEvent("LOGIC_UpdateAppearanceCharInfo", info);
    }
    // serverList is what the controller must hold after the case, whether the event changed it or
    // was refused.
    struct Case {
        const char* what;
        const char* event;
        std::function<DynamicProperty()> args;
        std::vector<double> serverList;
    };
    const auto list = [](const char* vec) {
        return [vec] {
            DynamicProperty args;
            args.set("AppearanceChars", PropertyValue(vec));
            return args;
        };
    };
    // The order matters. Seven ids are cut to the first five, then 3, 3, 1 loses its repeat and
    // becomes {3, 1}. The remaining cases must leave that {3, 1} as it is.
    const Case cases[] = {
        {"seven ids",
         "LOGIC_SetAppearanceCharID",
         list("VEC:5|flt:1|5|flt:2|5|flt:3|5|flt:4|5|flt:5|5|flt:6|5|flt:7|"),
         {1, 2, 3, 4, 5}},
        {"repeated ids", "LOGIC_SetAppearanceCharID", list("VEC:5|flt:3|5|flt:3|5|flt:1|"), {3, 1}},
        {"no list", "LOGIC_SetAppearanceCharID", list("VEC:zz"), {3, 1}},
        {"id as text",
         "LOGIC_UpdateAppearanceCharInfo",
         [] {
             DynamicProperty info;
             info.set("CharId", PropertyValue("7"));
             return info;
         },
         {3, 1}},
        {"empty slot's id",
         "LOGIC_UpdateAppearanceCharInfo",
         [] {
             // Apart from the id this is a complete record, so the id alone must get it refused
             // and the candidates stay at seven.
             DynamicProperty info;
             info.set("CharId", PropertyValue(-1.0));
             info.set("Name", PropertyValue("Ghost"));
             info.set("Level", PropertyValue(1.0));
             info.set("Avatar", PropertyValue(""));
             info.set("Detail", PropertyValue(""));
             return info;
         },
         {3, 1}},
        {"commander as text",
         "LOGIC_SetSelfCharID",
         [] {
             DynamicProperty self;
             self.set("SelfCharID", PropertyValue("x"));
             return self;
         },
         {3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.log->clear();
        events->fireEvent(c.event, c.args());
        EXPECT_EQ(problemLines(), 1u) << f.log->text();
        EXPECT_EQ(appearance->getServerList(), c.serverList);
        EXPECT_EQ(appearance->getCandidates().size(), 7u);
        events->fireEvent("UI_ShowSelectAppearanceCharUI", DynamicProperty());
        EXPECT_TRUE(shown("SelectAppearanceCharRoot"));
        // Opening the choice starts its selection from the server's list, so a list damaged by the
        // bad event would show here too.
        EXPECT_EQ(appearance->getSelection(), c.serverList);
        events->fireEvent("UI_ForceHideSelectAppearanceCharUI", DynamicProperty());
    }
    ASSERT_NO_FATAL_FAILURE(expectUsable());
}

} // namespace
