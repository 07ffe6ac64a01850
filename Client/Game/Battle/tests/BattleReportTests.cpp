// Battle reports played into a real battle under the test display: the rising texts the
// combatants show, their HP and MP texts, the force bar, the hurt animation, the result, the
// yells in the chat, and what a report that names no combatant or comes early does not do.
#include "ReplayTestSupport.h"

#include "BattleRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace BattleTest;

// Builds a "brp" message stamped 1.0, the second of battle time at which a queued report falls
// due. Tests that call battleReport directly skip the queue, so for them the stamp does not delay
// anything; the queued test at the end depends on it.
DynamicProperty brp(Fields args)
{
    return message("brp", 1.0, args);
}

// Counts the recorded events of one name, echoes included. For "UI_UpdateCharState" the number can
// therefore be higher than the number of real changes, so tests that need those go through
// stateChanges or sequence instead.
std::size_t count(const Heard& heard, const std::string& name)
{
    std::size_t n = 0;
    for (const auto& e : heard.got) {
        n += e.first == name ? 1 : 0;
    }
    return n;
}

// Searches from the newest event backwards. The pointer leads into the recorder's own list, so it
// must be used before the list is cleared. It is null when no such event was heard; callers that
// dereference it directly rely on an earlier count or sequence check.
const DynamicProperty* last(const Heard& heard, const std::string& name)
{
    for (auto it = heard.got.rbegin(); it != heard.got.rend(); ++it) {
        if (it->first == name) {
            return &it->second;
        }
    }
    return nullptr;
}

// The state changes the handler announced. Each entity's overhead marker announces the
// properties it was given once more, right after the handler's own announcement; the echo
// is left out.
std::vector<DynamicProperty> stateChanges(const Heard& heard)
{
    std::vector<DynamicProperty> out;
    // Holds the text of the last state event while its echo may still follow, and is empty
    // otherwise.
    std::string previous;
    for (const auto& [name, bag] : heard.got) {
        // Bags are compared by their printed text. Other events get an empty text, which keeps
        // them out of the result and ends the wait for an echo.
        const std::string text = name == "UI_UpdateCharState" ? bag.marshaling2HumanRead() : std::string();
        if (!text.empty() && text != previous) {
            out.push_back(bag);
        }
        // Once an echo has been dropped the memory is emptied, so that one change swallows one
        // echo at most. Three equal bags in a row, A A A, come out as two changes: the first is
        // kept, the second is its echo, the third is new.
        previous = text == previous ? std::string() : text;
    }
    return out;
}

// The event names in order, each state change once.
std::vector<std::string> sequence(const Heard& heard)
{
    std::vector<std::string> out;
    std::string previous;
    for (const auto& [name, bag] : heard.got) {
        const std::string text = name == "UI_UpdateCharState" ? bag.marshaling2HumanRead() : std::string();
        // Events other than state changes have an empty text and pass unconditionally, even when
        // the same name comes twice in a row. The echo rule is that of stateChanges, and both
        // functions must keep the same rule for a test that uses them together.
        if (text.empty() || text != previous) {
            out.push_back(name);
        }
        previous = text == previous ? std::string() : text;
    }
    return out;
}

// Adds a recorder to the battle client and lets tests feed reports straight into the player. The
// recorder hears five event names; an event outside that list leaves no trace here, so an empty
// list proves silence for these five alone.
class BattleReportMessageTest : public BattleClient {
protected:
    void SetUp() override
    {
        // A fatal failure in the base set-up ends this one as well, before a recorder is attached
        // to a battle that was not built.
        ASSERT_NO_FATAL_FAILURE(BattleClient::SetUp());
        // Created after the base set-up, so the events fired while the battle is being built are
        // not in the list.
        heard = std::make_unique<Heard>(std::initializer_list<const char*>{
            "UI_UpdateCharState", "UI_BattleFieldInfoSetBattleFieldBar", "Logic_Battle_Finish",
            "ClientSystemMsg", "LOGIC_BattleRecordMsg"});
    }
    void TearDown() override
    {
        // The recorder goes first, while the client it listens to still stands; the base class
        // then takes the battle down.
        heard.reset();
        BattleClient::TearDown();
    }
    // Reads a force's power without adding an entry to the map. A force that is not in the map
    // counts as 0.
    double power(const std::string& force) const
    {
        const auto it = player->forcePower().find(force);
        return it == player->forcePower().end() ? 0.0 : it->second;
    }

    // Held by pointer because its life is shorter than the fixture's: it begins after the base
    // set-up and ends before the base tear-down.
    std::unique_ptr<Heard> heard;
};

// Plays one report per row and compares the single text it raises. Colours depend on whether the
// target is on the player's side: with role 100 chosen, combatant 7 is an own one and 9 an
// opponent. The number is the reported one cut toward zero, so 250.9 shows as 250 and a heal of
// 30.5 as +30.
TEST_F(BattleReportMessageTest, RisingTextsShowTheTruncatedNumberInTheFontAndColoursOfTheirKindAndSide)
{
    ownRole(100);
    // The colour rows hold only if the player's force is the one of combatant 7, so a wrong side
    // stops the test here rather than in a dozen colour mismatches.
    ASSERT_EQ(player->selfForce(), "1");
    // Fetches and discards the texts raised so far; later calls return just what was added since
    // the previous one.
    newRiseTexts();
    // The rows share one battle, so HP and MP carry over from row to row. That does no harm,
    // because the text shows the number of the report and not the change the combatant really went
    // through. Kinds with an unknown hit type, such as an attack that is a "graze" or a heal that
    // is a "miss", raise no text.
    const struct {
        double to;
        const char* kind;
        const char* hitType;
        const char* key;
        double value;
        // Null: the report shows no text.
        const char* text;
        const char* font;
        std::uint32_t top, bottom;
        float scale, peak;
    } cases[] = {
        {9, "attack", "critical", "hp", 250.9, "250", "QOR_Num18", 0xFFECF90C, 0xFFEF8B4C, 1.3f, 3.0f},
        {7, "attack", "critical", "hp", 250.9, "250", "QOR_Num18", 0xFFF4B0CC, 0xFFC21B5E, 1.3f, 3.0f},
        {9, "attack", "hit", "hp", 40.99, "40", "QOR_Num14", 0xFFFFFFFF, 0xFFFFFFFF, 1.0f, 1.0f},
        {7, "attack", "hit", "hp", 40, "40", "QOR_Num14", 0xFFCD2C30, 0xFFCD2C30, 1.0f, 1.0f},
        {9, "attack", "miss", "hp", 40, "MISS", "QOR_Num14", 0xFFFFFFFF, 0xFFFFFFFF, 1.0f, 1.0f},
        {7, "attack", "miss", "hp", 40, "MISS", "QOR_Num14", 0xFFE7508D, 0xFFE7508D, 1.0f, 1.0f},
        {9, "heal", "critical", "hp", 30.5, "+30", "QOR_Num18", 0xFF60FF60, 0xFF00C800, 1.3f, 3.0f},
        {7, "heal", "critical", "hp", 30.5, "+30", "QOR_Num18", 0xFF60FF60, 0xFF00C800, 1.3f, 3.0f},
        {7, "heal", "hit", "hp", 10, "+10", "QOR_Num14", 0xFF00FE00, 0xFF00FE00, 1.0f, 1.0f},
        {9, "mpgain", "", "mp", 5, "+5", "QOR_Num14", 0xFF6464FF, 0xFF6464FF, 1.0f, 1.0f},
        {7, "mpdown", "hit", "mp", 5, "-5", "QOR_Num14", 0xFF6464FF, 0xFF6464FF, 1.0f, 1.0f},
        {7, "mpdown", "miss", "mp", 5, "MISS", "QOR_Num14", 0xFFE7508D, 0xFFE7508D, 1.0f, 1.0f},
        {9, "mpdown", "miss", "mp", 5, "MISS", "QOR_Num14", 0xFFFFFFFF, 0xFFFFFFFF, 1.0f, 1.0f},
        {9, "attack", "graze", "hp", 40, nullptr, "", 0, 0, 0, 0},
        {9, "heal", "miss", "hp", 40, nullptr, "", 0, 0, 0, 0},
        {9, "mpdown", "critical", "mp", 5, nullptr, "", 0, 0, 0, 0},
        {9, "status", "hit", "hp", 40, nullptr, "", 0, 0, 0, 0},
        {9, "buff", "hit", "hp", 40, nullptr, "", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.kind << " " << c.hitType << " on " << c.to);
        player->battleReport(brp({{"EventType", PropertyValue(c.kind)},
                                  {"hit_type", PropertyValue(c.hitType)},
                                  {"To", PropertyValue(c.to)},
                                  {c.key, PropertyValue(c.value)}}));
        // Fetched in every row, also in those that expect nothing, so a stray text is blamed on
        // the row that raised it.
        const std::vector<FastTextManager::RiseText> shown = newRiseTexts();
        if (!c.text) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        // Stops before the element access below when the report raised nothing.
        ASSERT_EQ(shown.size(), 1u) << log->text();
        const FastTextManager::RiseText& t = shown[0];
        EXPECT_EQ(std::string(t.text.c_str()), c.text);
        EXPECT_EQ(fontOf(t), c.font);
        // The colours run from top to bottom: both upper corners share one value and both lower
        // corners the other. Plain texts simply have the same value in both places.
        EXPECT_EQ(t.colours.d_top_left.getARGB(), c.top);
        EXPECT_EQ(t.colours.d_top_right.getARGB(), c.top);
        EXPECT_EQ(t.colours.d_bottom_left.getARGB(), c.bottom);
        EXPECT_EQ(t.colours.d_bottom_right.getARGB(), c.bottom);
        EXPECT_FLOAT_EQ(t.baseScale, c.scale);
        EXPECT_FLOAT_EQ(t.peakScale, c.peak);
        // The text starts 50 units above the position of the target.
        EXPECT_EQ(t.worldPosition, entity(c.to)->getPosition() + Ogre::Vector3(0, 50, 0));
    }
}

// Damage larger than the HP left is cut to what was left, both in the HP text and in the force
// bar. The second half uses a combatant that is not standing, to show that the damage and the
// animation are decided separately.
TEST_F(BattleReportMessageTest, AnAttackTakesHpDownToZeroMovesTheBarAndHurtsOnlyAStandingTarget)
{
    ownRole(100);
    // Choosing the role may itself announce something; the exact sequence compared below has to
    // begin with the report.
    heard->got.clear();
    // The hurt animation is played from the standing state, so the expectation further down means
    // something only if the target really stands now.
    ASSERT_EQ(entity(7)->getActionMachine().currentStateName(), "StandActionState");
    const double before = power("1");

    player->battleReport(brp({{"EventType", PropertyValue("attack")},
                              {"hit_type", PropertyValue("hit")},
                              {"To", PropertyValue(7.0)},
                              {"hp", PropertyValue(500.0)}}));

    // The order matters: the combatant's new state is announced before the bar moves.
    ASSERT_EQ(sequence(*heard),
              (std::vector<std::string>{"UI_UpdateCharState", "UI_BattleFieldInfoSetBattleFieldBar"}));
    const DynamicProperty change = stateChanges(*heard).at(0);
    // Three properties and no more: the id, the new HP and the maximum. MP is not mentioned by a
    // change of HP.
    EXPECT_EQ(change.size(), 3u);
    EXPECT_EQ(change.get("CharID").getDouble(), 7.0);
    EXPECT_EQ(change.get("CharHP").getString(), "0");
    EXPECT_EQ(change.get("CharMaxHP").getString(), "1000");
    EXPECT_EQ(state(7, "CharHP"), "0");
    // The force loses the share of the 320 HP the target had: FightPower 400 of MaxHP 1000.
    EXPECT_DOUBLE_EQ(power("1"), before - 400.0 * 320.0 / 1000.0);
    // The bar's position is the share of force 1 in the sum of both forces, in percent, and it is
    // computed from the powers after the loss.
    EXPECT_DOUBLE_EQ(last(*heard, "UI_BattleFieldInfoSetBattleFieldBar")->get("pos").getDouble(),
                     power("1") / (power("1") + power("2")) * 100);
    EXPECT_EQ(entity(7)->getAnimation(), "Hurt");
    // The target returns to standing by itself once the hurt animation is over.
    EXPECT_EQ(entity(7)->getNextAnimation(), "Stand");
    EXPECT_FLOAT_EQ(entity(7)->getAnimationSpeed(), 1.0f);

    // A target busy preparing a skill takes the damage without the hurt animation.
    entity(8)->prepareSkill(entity(9), "fire", false);
    // Without this check the test could pass for the wrong reason, with the combatant in some
    // third state.
    ASSERT_EQ(entity(8)->getActionMachine().currentStateName(), "PrepareSkillActionState");
    // Remembered before the report, to show that the damage leaves the running animation as it
    // was.
    const std::string animation = entity(8)->getAnimation();
    player->battleReport(brp({{"EventType", PropertyValue("attack")},
                              {"hit_type", PropertyValue("critical")},
                              {"To", PropertyValue(8.0)},
                              {"hp", PropertyValue(100.7)}}));
    // The damage of 100.7 counts as 100, which takes the HP from 500 to 400.
    EXPECT_EQ(state(8, "CharHP"), "400");
    EXPECT_EQ(entity(8)->getAnimation(), animation);
    EXPECT_NE(entity(8)->getAnimation(), "Hurt");
}

// A heal that reaches the maximum copies the maximum's text instead of writing the number anew.
// The maximum is therefore spelled "1000.0" here: a recomputed value would read "1000" and fail.
TEST_F(BattleReportMessageTest, AHealStopsAtACopyOfTheMaximumTextAndPlaysNoAnimation)
{
    setState(9, {{"CharMaxHP", PropertyValue("1000.0")}});
    const double before = power("2");
    // 950 + 80 is 1030, above the maximum of 1000, so 50 of the 80 points take effect.
    player->battleReport(brp({{"EventType", PropertyValue("heal")},
                              {"hit_type", PropertyValue("hit")},
                              {"To", PropertyValue(9.0)},
                              {"hp", PropertyValue(80.0)}}));
    EXPECT_EQ(state(9, "CharHP"), "1000.0");
    const DynamicProperty* change = last(*heard, "UI_UpdateCharState");
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->get("CharHP").getString(), "1000.0");
    EXPECT_EQ(change->get("CharMaxHP").getString(), "1000.0");
    // +50 HP of MaxHP 1000 at FightPower 100.
    EXPECT_DOUBLE_EQ(power("2"), before + 100.0 * 50.0 / 1000.0);
    EXPECT_NE(entity(9)->getAnimation(), "Hurt");

    // Below the maximum the sum is written as a number: 30.9 is cut to 30, and 900 + 30 gives
    // "930".
    setState(9, {{"CharHP", PropertyValue("900")}});
    player->battleReport(brp({{"EventType", PropertyValue("heal")},
                              {"hit_type", PropertyValue("critical")},
                              {"To", PropertyValue(9.0)},
                              {"hp", PropertyValue(30.9)}}));
    EXPECT_EQ(state(9, "CharHP"), "930");
}

// With msg_type "init" the numbers of a status report replace HP and MP; with any other type, or
// none, they are added. Both ways stop at zero, but an addition has no upper limit: 995 + 15 gives
// 1010 although the maximum is 1000.
TEST_F(BattleReportMessageTest, StatusReportsSetOrShiftHpAndMpAndTheBarFollowsHp)
{
    // Each row gives the HP and MP before, the report, both texts after it, the HP change that the
    // bar should follow and the number of state changes announced. From 20.5 HP a shift of -30
    // counts as -20 for the bar, since the part of the loss that took effect is cut to a whole
    // number.
    const struct {
        const char* hp;
        const char* mp;
        Fields report;
        const char* newHp;
        const char* newMp;
        double hpChange;
        int changes;
    } cases[] = {
        {"950", "80", {{"msg_type", PropertyValue("init")}, {"hp", PropertyValue(-5.0)}}, "0", "80", -950, 1},
        {"950",
         "80",
         {{"msg_type", PropertyValue("init")}, {"hp", PropertyValue(740.6)}},
         "740",
         "80",
         -210,
         1},
        {"950", "80", {{"msg_type", PropertyValue("init")}, {"mp", PropertyValue(-5.0)}}, "950", "0", 0, 1},
        {"950",
         "80",
         {{"msg_type", PropertyValue("init")}, {"hp", PropertyValue(600.0)}, {"mp", PropertyValue(50.5)}},
         "600",
         "50",
         -350,
         2},
        {"20", "80", {{"hp", PropertyValue(-30.0)}}, "0", "80", -20, 1},
        {"20.5", "80", {{"hp", PropertyValue(-30.0)}}, "0", "80", -20, 1},
        {"20", "80", {{"hp", PropertyValue(15.0)}}, "35", "80", 15, 1},
        {"995", "80", {{"hp", PropertyValue(15.0)}}, "1010", "80", 15, 1},
        {"950", "20", {{"mp", PropertyValue(-30.0)}}, "950", "0", 0, 1},
        {"950", "20", {{"mp", PropertyValue(15.0)}}, "950", "35", 0, 1},
        {"20", "80", {{"msg_type", PropertyValue("other")}, {"hp", PropertyValue(-30.0)}}, "0", "80", -20, 1},
        // A text that is no number counts as 0.
        {"abc", "80", {{"hp", PropertyValue(15.0)}}, "15", "80", 15, 1},
        {"950", "80", {}, "950", "80", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hp << "/" << c.mp << " to " << c.newHp << "/" << c.newMp);
        // Every row starts from its own values, as the row before has changed the same combatant.
        setState(9, {{"CharHP", PropertyValue(c.hp)}, {"CharMP", PropertyValue(c.mp)}});
        DynamicProperty report = brp(c.report);
        // The kind and the target are added here because they are the same for all rows. The row
        // with an empty report thus still has both, and shows that a status without numbers
        // changes nothing.
        report.set("EventType", PropertyValue("status"));
        report.set("To", PropertyValue(9.0));
        heard->got.clear();
        // Read after the state was set, so that the difference below comes from the report alone.
        const double before = power("2");
        player->battleReport(report);
        EXPECT_EQ(state(9, "CharHP"), c.newHp);
        EXPECT_EQ(state(9, "CharMP"), c.newMp);
        const std::vector<DynamicProperty> changes = stateChanges(*heard);
        EXPECT_EQ(changes.size(), static_cast<std::size_t>(c.changes));
        // Combatant 9 brings 100 power at 1000 maximum HP, so a change of -950 costs 95. A small
        // tolerance is needed because the difference of two sums need not be exact in floating
        // point.
        EXPECT_NEAR(power("2") - before, 100.0 * c.hpChange / 1000.0, 1e-9);
        // The bar is announced once when the report carries HP, and not at all for one that
        // carries MP alone.
        EXPECT_EQ(count(*heard, "UI_BattleFieldInfoSetBattleFieldBar"), report.isExist("hp") ? 1u : 0u);
        EXPECT_TRUE(newRiseTexts().empty());
        // HP first, each with its maximum text as the combatant holds it.
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const DynamicProperty& bag = changes[i];
            // A bag speaks of either HP or MP, so a report with both numbers makes two changes.
            const bool hp = bag.isExist("CharHP");
            EXPECT_EQ(hp, i == 0 && report.isExist("hp"));
            EXPECT_EQ(bag.size(), 3u);
            EXPECT_EQ(bag.get("CharID").getDouble(), 9.0);
            EXPECT_EQ(hp ? bag.get("CharMaxHP").getString() : bag.get("CharMaxMP").getString(),
                      hp ? "1000" : "100");
        }
    }
}

// A buff carries no number of its own here; it just cuts HP that exceed the maximum. Mana stops at
// 100 when gained and at 0 when lost, and a missed mana loss changes nothing.
TEST_F(BattleReportMessageTest, ABuffPutsHpBackWithinTheMaximumAndManaRisesAndFallsWithinItsBounds)
{
    const struct {
        const char* hp;
        const char* mp;
        Fields report;
        const char* newHp;
        const char* newMp;
    } cases[] = {
        {"1200", "80", {{"EventType", PropertyValue("buff")}}, "1000", "80"},
        {"900", "80", {{"EventType", PropertyValue("buff")}}, "900", "80"},
        {"950", "80", {{"EventType", PropertyValue("mpgain")}, {"mp", PropertyValue(50.0)}}, "950", "100"},
        {"950", "80", {{"EventType", PropertyValue("mpgain")}, {"mp", PropertyValue(10.0)}}, "950", "90"},
        {"950",
         "20",
         {{"EventType", PropertyValue("mpdown")},
          {"hit_type", PropertyValue("hit")},
          {"mp", PropertyValue(30.0)}},
         "950",
         "0"},
        {"950",
         "20",
         {{"EventType", PropertyValue("mpdown")},
          {"hit_type", PropertyValue("hit")},
          {"mp", PropertyValue(5.0)}},
         "950",
         "15"},
        {"950",
         "20",
         {{"EventType", PropertyValue("mpdown")},
          {"hit_type", PropertyValue("miss")},
          {"mp", PropertyValue(5.0)}},
         "950",
         "20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hp << "/" << c.mp << " to " << c.newHp << "/" << c.newMp);
        setState(9, {{"CharHP", PropertyValue(c.hp)}, {"CharMP", PropertyValue(c.mp)}});
        DynamicProperty report = brp(c.report);
        report.set("To", PropertyValue(9.0));
        heard->got.clear();
        player->battleReport(report);
        EXPECT_EQ(state(9, "CharHP"), c.newHp);
        EXPECT_EQ(state(9, "CharMP"), c.newMp);
        // The bar stays still for these kinds, even in the first row, where the buff takes 200 HP
        // away.
        EXPECT_EQ(count(*heard, "UI_BattleFieldInfoSetBattleFieldBar"), 0u);
    }
}

// A winner given as a number is compared by value, so 2.0 and the integer 2 match force "2", and
// -0.0 matches "0". A winner given as text must match exactly: "2.0" is not "2". The number is not
// truncated first, as 2.5 does not win for force 2, and a report without a winner counts as lost.
TEST_F(BattleReportMessageTest, TheEndWinsWhenTheWinningForceIsTheOwnForceAsNumberOrText)
{
    const struct {
        bool present;
        PropertyValue winner;
        double win;
    } whileZero[] =
        {
            {true, PropertyValue(0.0), 1.0},
            {true, PropertyValue("0"), 1.0},
            {true, PropertyValue(static_cast<std::int64_t>(0)), 1.0},
            {true, PropertyValue(-0.0), 1.0},
            {true, PropertyValue(1.0), 0.0},
            {true, PropertyValue("1"), 0.0},
            {true, PropertyValue("0.0"), 0.0},
            {false, PropertyValue(), 0.0},
        },
      whileTwo[] = {
          {true, PropertyValue(2.0), 1.0},
          {true, PropertyValue("2"), 1.0},
          {true, PropertyValue(static_cast<std::int64_t>(2)), 1.0},
          {true, PropertyValue(0.0), 0.0},
          {true, PropertyValue("0"), 0.0},
          {true, PropertyValue(2.5), 0.0},
          {true, PropertyValue("2.0"), 0.0},
      };
    // Generic because the two tables differ in length and so in type.
    auto check = [this](const auto& rows) {
        for (const auto& c : rows) {
            SCOPED_TRACE(::testing::Message()
                         << "win_force " << (c.present ? c.winner.marshaling2HumanRead() : "none"));
            DynamicProperty report = brp({{"EventType", PropertyValue("end")}});
            if (c.present) {
                report.set("win_force", c.winner);
            }
            heard->got.clear();
            player->battleReport(report);
            // Leaves the lambda, not the test, when it fails: the remaining rows of that table are
            // skipped but the other table is still checked. It also guards the dereference in the
            // next line.
            ASSERT_EQ(count(*heard, "Logic_Battle_Finish"), 1u);
            EXPECT_EQ(last(*heard, "Logic_Battle_Finish")->get("win").getDouble(), c.win);
        }
    };
    // Before a role is chosen the own force reads "0". The first table needs exactly that state,
    // so it has to run before ownRole.
    ASSERT_EQ(player->selfForce(), "0");
    check(whileZero);
    ownRole(200);
    ASSERT_EQ(player->selfForce(), "2");
    check(whileTwo);
}

// The yell reaches the chat with ids replaced by names. An unknown id ends the replacing: in "#{7}
// hits #{5}, #{9} waits" the 7 becomes Ann, while the 9 after the unknown 5 stays as it is.
TEST_F(BattleReportMessageTest, YellsFillInNamesUpToTheFirstUnknownIdAndShowNamesAsTyped)
{
    const struct {
        const char* yell;
        // Bo's name for the row.
        const char* name9;
        const char* shown;
    } cases[] = {
        {"#{7} hits #{9}!", "Bo", "Ann hits Bo!"},
        {"#{5} hits #{9}!", "Bo", "#{5} hits #{9}!"},
        {"#{7} hits #{5}, #{9} waits", "Bo", "Ann hits #{5}, #{9} waits"},
        // A name that holds its own placeholder is shown as it is, once.
        {"#{9} wins", "Bo#{9}", "Bo#{9} wins"},
        {"#{9} and #{7}", "#{7}", "#{7} and Ann"},
        // The server's markup stays; the player's name cannot add any.
        {"[colour='FFFF0000']#{9} falls", "[font='QOR_Num18']Bo",
         "[colour='FFFF0000']\\[font='QOR_Num18']Bo falls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yell);
        // The name stays with the combatant after the row, so each row sets its own.
        setState(9, {{"Name", PropertyValue(c.name9)}});
        heard->got.clear();
        // No kind: the yell alone.
        player->battleReport(brp({{"yell", PropertyValue(c.yell)}}));
        ASSERT_EQ(count(*heard, "ClientSystemMsg"), 1u);
        EXPECT_EQ(last(*heard, "ClientSystemMsg")->get("text").getString(), c.shown);
        EXPECT_EQ(count(*heard, "UI_UpdateCharState"), 0u);
    }
}

// An unknown actor or target stops the whole report: no damage, no text, no yell. The id is cut to
// a 32-bit number for the log line, so 5.9 reads 5 and 1e300 reads 2147483647. NaN is written as 0
// but is still refused, unlike a real 0, which stands for no combatant.
TEST_F(BattleReportMessageTest, AReportNamingNoCombatantOnlyWritesTheErrorLine)
{
    const struct {
        const char* key;
        double id;
        const char* line;
    } cases[] = {
        {"From", 5, "[battle error]\tbattleReport\t5\tnot exist"},
        {"To", 5.9, "[battle error]\tbattleReport\t5\tnot exist"},
        {"From", 1e300, "[battle error]\tbattleReport\t2147483647\tnot exist"},
        {"To", std::numeric_limits<double>::quiet_NaN(), "[battle error]\tbattleReport\t0\tnot exist"},
    };
    newRiseTexts();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        log->clear();
        heard->got.clear();
        // Apart from the bad id the report is complete and would hurt combatant 9 and yell, so the
        // silence expected below is due to the id.
        DynamicProperty report = brp({{"EventType", PropertyValue("attack")},
                                      {"hit_type", PropertyValue("hit")},
                                      {"hp", PropertyValue(10.0)},
                                      {"To", PropertyValue(9.0)},
                                      {"yell", PropertyValue("#{7} strikes")}});
        // Replaces the valid target or adds an actor, depending on the row. With a bad actor the
        // valid target 9 remains, and the report is refused all the same.
        report.set(c.key, PropertyValue(c.id));
        player->battleReport(report);
        EXPECT_EQ(log->count("[battle error]"), 1u) << log->text();
        EXPECT_TRUE(log->contains(c.line)) << log->text();
        EXPECT_TRUE(heard->got.empty());
        EXPECT_TRUE(newRiseTexts().empty());
        EXPECT_EQ(state(9, "CharHP"), "950");
    }
    // An acting combatant of 0 is none, and the report goes on.
    player->battleReport(brp({{"From", PropertyValue(0.0)}, {"yell", PropertyValue("#{7} strikes")}}));
    EXPECT_EQ(count(*heard, "ClientSystemMsg"), 1u);
}

// A missing target and a target of 0 mean the same: the part that changes a combatant is left out,
// but the yell still goes out and no combatant is touched.
TEST_F(BattleReportMessageTest, AReportWithoutTargetShoutsButChangesNoCombatant)
{
    newRiseTexts();
    const char* kinds[] = {"attack", "status", "heal", "buff", "mpgain", "mpdown"};
    for (const char* kind : kinds) {
        for (const bool zero : {false, true}) {
            SCOPED_TRACE(::testing::Message() << kind << (zero ? " to 0" : " without To"));
            heard->got.clear();
            DynamicProperty report = brp({{"EventType", PropertyValue(kind)},
                                          {"hit_type", PropertyValue("hit")},
                                          {"hp", PropertyValue(10.0)},
                                          {"mp", PropertyValue(10.0)},
                                          {"yell", PropertyValue("#{7} acts")}});
            if (zero) {
                report.set("To", PropertyValue(0.0));
            }
            player->battleReport(report);
            ASSERT_EQ(count(*heard, "ClientSystemMsg"), 1u);
            EXPECT_EQ(last(*heard, "ClientSystemMsg")->get("text").getString(), "Ann acts");
            // Battle log entries are left out of the sum; this test does not say whether one is
            // written. Apart from them the yell must be the single event.
            EXPECT_EQ(heard->got.size() - count(*heard, "LOGIC_BattleRecordMsg"), 1u);
            EXPECT_TRUE(newRiseTexts().empty());
        }
    }
    // Checked once after the twelve reports, against the values the battle began with, so a change
    // made by one of them would still show.
    for (const Combatant& c : combatants()) {
        EXPECT_EQ(state(c.id, "CharHP"), c.hp);
        EXPECT_EQ(state(c.id, "CharMP"), c.mp);
    }
}

// An unusable number or hit type cancels the damage, not the report. NaN counts as 0 and still
// shows a text; huge values stop at the 32-bit limits. Damage of -1e300 becomes -2147483648 and so
// raises HP: 950 + 2147483648 = 2147484598. Damage given as text is not read as a number.
TEST_F(BattleReportMessageTest, NumbersOfAnySizeAndMissingOrMistypedKeysCostOnlyTheirPart)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        Fields report;
        const char* hp;
        // What the target shows; null for nothing.
        const char* text;
    } cases[] = {
        {"NaN damage", {{"hit_type", PropertyValue("hit")}, {"hp", PropertyValue(nan)}}, "950", "0"},
        {"huge damage",
         {{"hit_type", PropertyValue("hit")}, {"hp", PropertyValue(1e300)}},
         "0",
         "2147483647"},
        {"huge negative damage",
         {{"hit_type", PropertyValue("hit")}, {"hp", PropertyValue(-1e300)}},
         "2147484598",
         "-2147483648"},
        {"an integer damage",
         {{"hit_type", PropertyValue("hit")}, {"hp", PropertyValue(static_cast<std::int64_t>(50))}},
         "900",
         "50"},
        {"no hit type", {{"hp", PropertyValue(10.0)}}, "950", nullptr},
        {"a hit type that is no text",
         {{"hit_type", PropertyValue(static_cast<std::int64_t>(1))}, {"hp", PropertyValue(10.0)}},
         "950",
         nullptr},
        {"no damage", {{"hit_type", PropertyValue("hit")}}, "950", nullptr},
        {"damage as text", {{"hit_type", PropertyValue("hit")}, {"hp", PropertyValue("10")}}, "950", nullptr},
    };
    newRiseTexts();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows before may have emptied the target or raised its HP far above the maximum.
        setState(9, {{"CharHP", PropertyValue("950")}});
        heard->got.clear();
        DynamicProperty report = brp(c.report);
        report.set("EventType", PropertyValue("attack"));
        report.set("To", PropertyValue(9.0));
        // The yell names the target, so it also shows that the target was found although its
        // damage was unusable.
        report.set("yell", PropertyValue("#{9}!"));
        player->battleReport(report);
        EXPECT_EQ(state(9, "CharHP"), c.hp);
        const std::vector<FastTextManager::RiseText> shown = newRiseTexts();
        if (c.text) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(std::string(shown[0].text.c_str()), c.text);
        } else {
            EXPECT_TRUE(shown.empty());
        }
        // The yell follows whatever the kind made of the report.
        EXPECT_EQ(count(*heard, "ClientSystemMsg"), 1u);
    }

    // A target named by an integer id; a state text that is no number reads as 0.
    setState(9, {{"CharHP", PropertyValue("abc")}});
    player->battleReport(brp({{"EventType", PropertyValue("attack")},
                              {"hit_type", PropertyValue("hit")},
                              {"To", PropertyValue(static_cast<std::int64_t>(9))},
                              {"hp", PropertyValue(100.0)}}));
    EXPECT_EQ(state(9, "CharHP"), "0");
    // The attack has just written a proper number, so the unreadable text has to be set again
    // before the heal.
    setState(9, {{"CharHP", PropertyValue("abc")}});
    player->battleReport(brp({{"EventType", PropertyValue("heal")},
                              {"hit_type", PropertyValue("hit")},
                              {"To", PropertyValue(9.0)},
                              {"hp", PropertyValue(80.0)}}));
    EXPECT_EQ(state(9, "CharHP"), "80");
}

// Follows one complete report through its last two steps and then shows two reports that are
// stopped earlier and so do not reach the battle log.
TEST_F(BattleReportMessageTest, AReportThatPassesTheChecksShoutsAndThenGoesToTheBattleLog)
{
    const DynamicProperty report = brp({{"EventType", PropertyValue("attack")},
                                        {"hit_type", PropertyValue("hit")},
                                        {"From", PropertyValue(7.0)},
                                        {"To", PropertyValue(9.0)},
                                        {"skill_name", PropertyValue("Fireball")},
                                        {"hp", PropertyValue(100.0)},
                                        {"yell", PropertyValue("#{7} shouts")}});
    player->battleReport(report);
    const std::vector<std::string> fired = heard->names();
    const auto yell = std::find(fired.begin(), fired.end(), "ClientSystemMsg");
    const auto logged = std::find(fired.begin(), fired.end(), "LOGIC_BattleRecordMsg");
    // Both events must have been found before their positions are compared; a missing one would be
    // at the end of the list and could fake the right order.
    ASSERT_NE(yell, fired.end());
    ASSERT_NE(logged, fired.end()) << log->text();
    EXPECT_LT(yell - fired.begin(), logged - fired.begin());
    // The log names the two combatants of the report.
    const std::string line = last(*heard, "LOGIC_BattleRecordMsg")->get("message").getString();
    EXPECT_NE(line.find("Ann"), std::string::npos) << line;
    EXPECT_NE(line.find("Bo"), std::string::npos) << line;

    // Neither a report of an actor the battle does not know nor one before the start.
    heard->got.clear();
    DynamicProperty stranger = report;
    // The target stays valid, so it is the unknown actor that keeps this report out of the log.
    stranger.set("From", PropertyValue(5.0));
    player->battleReport(stranger);
    // Moves the clock to before the start. The report played next is the one that was logged
    // above, so nothing but the time differs.
    clockAt(-1);
    player->battleReport(report);
    EXPECT_EQ(count(*heard, "LOGIC_BattleRecordMsg"), 0u);
}

// The unknown actor 5 is deliberate: after the start it would cause an error line. Its absence
// shows that the time is checked before the combatants are looked up.
TEST_F(BattleReportMessageTest, AReportBeforeTheBattleStartHasNoEffectAtAll)
{
    newRiseTexts();
    const DynamicProperty report = brp({{"EventType", PropertyValue("attack")},
                                        {"hit_type", PropertyValue("hit")},
                                        {"To", PropertyValue(9.0)},
                                        {"From", PropertyValue(5.0)},
                                        {"hp", PropertyValue(100.0)},
                                        {"yell", PropertyValue("early")}});
    clockAt(-1);
    log->clear();
    player->battleReport(report);
    EXPECT_TRUE(heard->got.empty());
    EXPECT_TRUE(newRiseTexts().empty());
    EXPECT_EQ(log->count("battleReport"), 0u) << log->text();

    // At the start itself the report counts (and its unknown actor is named).
    clockAt(0);
    player->battleReport(report);
    EXPECT_TRUE(log->contains("[battle error]\tbattleReport\t5\tnot exist")) << log->text();
}

// Goes through the message queue instead of calling battleReport, and so covers the time stamp
// that brp sets.
TEST_F(BattleReportMessageTest, QueuedReportsPlayWhenTheBattleClockReachesThem)
{
    sendOne(brp({{"EventType", PropertyValue("attack")},
                 {"hit_type", PropertyValue("hit")},
                 {"To", PropertyValue(9.0)},
                 {"hp", PropertyValue(100.0)},
                 {"yell", PropertyValue("#{9} is hit")}}));
    // Due at 1 s; the clock stands at 0.5 s and one frame adds 10 ms.
    clockAt(500);
    // One frame takes the clock to 510 ms, still short of the 1000 ms of the report, which must
    // stay in the queue without any effect.
    pass();
    EXPECT_EQ(player->queuedMessages(), 1u);
    EXPECT_EQ(state(9, "CharHP"), "950");
    EXPECT_EQ(count(*heard, "ClientSystemMsg"), 0u);

    clockAt(1000);
    // The clock is now past the due time. The report leaves the queue and takes full effect in
    // this one frame: 950 - 100 = 850, and the yell is shown.
    pass();
    EXPECT_EQ(player->queuedMessages(), 0u);
    EXPECT_EQ(state(9, "CharHP"), "850");
    ASSERT_EQ(count(*heard, "ClientSystemMsg"), 1u);
    EXPECT_EQ(last(*heard, "ClientSystemMsg")->get("text").getString(), "Bo is hit");
}

} // namespace
