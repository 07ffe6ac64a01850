// Skills, buffs and effects played into a real battle under the test display: the events the
// effect and entity managers receive, the caster's action state, where a ground skill lands
// on the sample city's terrain, and what happens before the start or without a combatant.
#include "ReplayTestSupport.h"

#include "QOREngine.h"
#include "TerraSceneManager.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace BattleTest;

// SetUp picks these out one by one by index, so a name added here is heard only once its index is
// added there too.
const char* const kEffectEvents[] = {
    "Logic_Add_A_New_Skill",   "Logic_STOP_OriginEffect", "Logic_DO_FlightEffect", "Logic_DO_TargetEffect",
    "Logic_STOP_RepeatEffect", "Logic_STOP_TargetEffect", "Logic_Add_A_New_Buff",  "Logic_UpdateEffect"};

// Fixture for the whole suite. Tests mostly call the player's handlers directly, then compare
// three things: the events recorded in heard, the state left on the combatants, and the lines in
// the log. Nothing clears heard between calls, so a test with several cases empties heard->got
// itself before each one.
class BattleEffectsTest : public BattleClient {
protected:
    void SetUp() override
    {
        // If the base setup fails fatally, the macro returns from here and heard stays null.
        // GoogleTest then skips the test body but still runs TearDown, where resetting a null
        // pointer does nothing.
        ASSERT_NO_FATAL_FAILURE(BattleClient::SetUp());
        // An initializer_list cannot be made from an array, so the eight entries are written out.
        heard = std::make_unique<Heard>(std::initializer_list<const char*>{
            kEffectEvents[0], kEffectEvents[1], kEffectEvents[2], kEffectEvents[3], kEffectEvents[4],
            kEffectEvents[5], kEffectEvents[6], kEffectEvents[7]});
    }
    void TearDown() override
    {
        // Undone in reverse order of SetUp: the recorder goes while the client it was set up on is
        // still there.
        heard.reset();
        BattleClient::TearDown();
    }

    // Caster 7 prepares "Fireball" against 9, with the ground point and flight type given.
    static DynamicProperty sk1(double caster, double target, double groundX, double groundZ,
                               const char* flight, double prepare, Fields more = {})
    {
        // Keys 3 and 4 are caster and target, 5 and 6 the ground point, 7 to 12 the effects and
        // their types, 16 to 18 the sounds. Key 13 becomes the event's Name, while 14 is the skill
        // name kept on the caster and 15 decides whether the caster's action changes.
        DynamicProperty m = message("sk1", 1.0,
                                    {{"3", PropertyValue(caster)},
                                     {"4", PropertyValue(target)},
                                     {"5", PropertyValue(groundX)},
                                     {"6", PropertyValue(groundZ)},
                                     {"7", PropertyValue("OriginFx")},
                                     {"8", PropertyValue("FlightFx")},
                                     {"9", PropertyValue("TargetFx")},
                                     {"10", PropertyValue("OriginType")},
                                     {"11", PropertyValue(flight)},
                                     {"12", PropertyValue("TargetType")},
                                     {"13", PropertyValue("Fireball_1")},
                                     {"14", PropertyValue("Fireball")},
                                     {"15", PropertyValue(prepare)},
                                     {"16", PropertyValue("OriginSnd")},
                                     {"17", PropertyValue("FlightSnd")},
                                     {"18", PropertyValue("TargetSnd")}});
        // Applied last, so an entry can either add a key, such as the place in 19 and 20, or
        // replace one set above, such as a sound in 16.
        for (const auto& [key, value] : more) {
            m.set(key, value);
        }
        return m;
    }
    // Event names in order of arrival, repeats included, so comparing the result with a whole
    // vector checks order and number as well as presence.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : heard->got) {
            out.push_back(e.first);
        }
        return out;
    }
    // Returns the first event of that name and does not check that there is just one; a test that
    // cares counts names() itself. The reference points into heard->got, so use it before the next
    // clear or the next event.
    const DynamicProperty& only(const std::string& name) const
    {
        static const DynamicProperty none;
        for (const auto& e : heard->got) {
            if (e.first == name) {
                return e.second;
            }
        }
        // A missing event fails the test without stopping it. The empty static table gives the
        // caller something valid to refer to.
        ADD_FAILURE() << "no " << name;
        return none;
    }
    static float terrainHeight(double x, double z)
    {
        return Kest::QOREngine::getSingleton().getSceneManagerPtr()->getHeightAt(static_cast<float>(x),
                                                                                 static_cast<float>(z), 1);
    }

    std::unique_ptr<Heard> heard;
};

TEST_F(BattleEffectsTest, APreparedSkillCarriesItsWholeTableAndAimsAtTheGroundOrTheTarget)
{
    // The middle of the rock plateau, where the ground stands higher than the target's feet.
    const double groundX = 34 * 64;
    // The point is (2176, 768). Whole numbers of this size are exact in float, so the narrowing in
    // terrainHeight loses nothing and the exact comparisons below hold.
    const double groundZ = 12 * 64;
    // Without a difference in height, ToY could not tell a ground aim from a target aim, and the
    // test would prove nothing.
    ASSERT_NE(terrainHeight(groundX, groundZ), entity(9)->getPosition().y);
    ASSERT_NE(terrainHeight(groundX, groundZ), -1.0f);
    const Ogre::Vector3 target = entity(9)->getPosition();
    // "Once" and "Repeat" aim at the ground point; other types aim at the target. Lower-case
    // "once" shows that the match is case-sensitive, and the empty string that a missing type
    // falls to the target side.
    const struct {
        const char* flight;
        bool ground;
    } cases[] = {{"Once", true}, {"Repeat", true}, {"Line", false}, {"once", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flight);
        heard->got.clear();
        player->skillPrepare(sk1(7, 9, groundX, groundZ, c.flight, 1.0));
        // The effect manager answers the skill with the effects it puts on the combatants.
        const std::vector<std::string> fired = names();
        // Counted, because only() would accept a second copy of the event unnoticed.
        ASSERT_EQ(std::count(fired.begin(), fired.end(), "Logic_Add_A_New_Skill"), 1)
            << ::testing::PrintToString(fired);
        const DynamicProperty& skill = only("Logic_Add_A_New_Skill");
        // Each of the 18 fields is read below: ten texts, From and To, and three coordinates each
        // for origin and destination. The size check therefore catches an extra field.
        EXPECT_EQ(skill.size(), 18u);
        EXPECT_EQ(skill.get("Name").getString(), "Fireball_1");
        EXPECT_EQ(skill.get("OriginEffect").getString(), "OriginFx");
        EXPECT_EQ(skill.get("FlightEffect").getString(), "FlightFx");
        EXPECT_EQ(skill.get("TargetEffect").getString(), "TargetFx");
        EXPECT_EQ(skill.get("OriginSound").getString(), "OriginSnd");
        EXPECT_EQ(skill.get("FlightSound").getString(), "FlightSnd");
        EXPECT_EQ(skill.get("TargetSound").getString(), "TargetSnd");
        EXPECT_EQ(skill.get("OriginEffectType").getString(), "OriginType");
        EXPECT_EQ(skill.get("FlightEffectType").getString(), c.flight);
        EXPECT_EQ(skill.get("TargetEffectType").getString(), "TargetType");
        // The message carries the ids as doubles, but the event must hold them as integers.
        EXPECT_EQ(skill.get("From").getInteger(), 7);
        EXPECT_EQ(skill.get("To").getInteger(), 9);
        const Ogre::Vector3 origin = entity(7)->getPosition();
        EXPECT_EQ(skill.get("OriginX").getDouble(), origin.x);
        EXPECT_EQ(skill.get("OriginY").getDouble(), origin.y);
        EXPECT_EQ(skill.get("OriginZ").getDouble(), origin.z);
        if (c.ground) {
            EXPECT_EQ(skill.get("ToX").getDouble(), groundX);
            // The message gives only x and z for the ground, so the height has to be looked up on
            // the terrain at that point.
            EXPECT_EQ(skill.get("ToY").getDouble(), terrainHeight(groundX, groundZ));
            EXPECT_EQ(skill.get("ToZ").getDouble(), groundZ);
        } else {
            EXPECT_EQ(skill.get("ToX").getDouble(), target.x);
            EXPECT_EQ(skill.get("ToY").getDouble(), target.y);
            EXPECT_EQ(skill.get("ToZ").getDouble(), target.z);
        }
        EXPECT_EQ(entity(7)->getSkillName(), "Fireball");
        EXPECT_EQ(entity(7)->getSkillTarget(), entity(9));
    }
}

// The limit is a straight-line distance over x and z, lying near 5. Offsets 3.0 and 3.9 give about
// 4.92 and leave the caster alone; 3.0 and 4.1 give about 5.08 and move it, although neither axis
// alone reaches 5.
TEST_F(BattleEffectsTest, ACasterFarFromWhereTheServerHasItIsPutThereFirst)
{
    // A copy, since the cases move the entity and each one is measured from this place.
    const Ogre::Vector3 home = entity(7)->getPosition();
    const struct {
        Fields place;
        Ogre::Vector3 expected;
    } cases[] = {
        {{{"19", PropertyValue(home.x + 4.9)}, {"20", PropertyValue(static_cast<double>(home.z))}}, home},
        {{{"19", PropertyValue(home.x + 3.0)}, {"20", PropertyValue(home.z + 3.9)}}, home},
        {{{"19", PropertyValue(home.x + 5.1)}, {"20", PropertyValue(static_cast<double>(home.z))}},
         Ogre::Vector3(home.x + 5.1f, 0, home.z)},
        {{{"19", PropertyValue(home.x + 3.0)}, {"20", PropertyValue(home.z + 4.1)}},
         Ogre::Vector3(home.x + 3.0f, 0, home.z + 4.1f)},
        // Half a pair is no place.
        {{{"19", PropertyValue(home.x + 50.0)}}, home},
        // The entity keeps its place where the ground has none.
        {{{"19", PropertyValue(-50.0)}, {"20", PropertyValue(static_cast<double>(home.z))}}, home},
    };
    for (const auto& c : cases) {
        // Puts the caster back, or the distance would be measured from wherever the previous case
        // left it.
        entity(7)->setPosition(home);
        heard->got.clear();
        // "Line" aims at the target, so the ground point of 0, 0 plays no part here.
        player->skillPrepare(sk1(7, 9, 0, 0, "Line", 1.0, c.place));
        // Only x and z are compared; the y of 0 in the expected vectors is a filler.
        const Ogre::Vector3 at = entity(7)->getPosition();
        // Where on the ground; the figure then stands at the ground's height there.
        EXPECT_FLOAT_EQ(at.x, c.expected.x);
        EXPECT_FLOAT_EQ(at.z, c.expected.z);
        // The effect starts where the caster now stands.
        EXPECT_EQ(only("Logic_Add_A_New_Skill").get("OriginX").getDouble(), at.x);
        EXPECT_EQ(only("Logic_Add_A_New_Skill").get("OriginZ").getDouble(), at.z);
    }
}

TEST_F(BattleEffectsTest, APreparationLeavesTheActionAloneOnlyWhenTheFlagIsZero)
{
    const Ogre::Vector3 from = entity(7)->getPosition();
    const Ogre::Vector3 to = entity(9)->getPosition();
    // A zero flag holds back only the change of action. The skill name is still stored and the
    // caster still turns, its direction being the plain difference of the two positions with y set
    // to 0, not normalised.
    player->skillPrepare(sk1(7, 9, 0, 0, "Line", 0.0));
    EXPECT_EQ(entity(7)->getActionMachine().currentStateName(), "StandActionState");
    EXPECT_EQ(entity(7)->getSkillName(), "Fireball");
    // Turned towards the target either way.
    EXPECT_EQ(entity(7)->getDirection(), Ogre::Vector3(to.x - from.x, 0, to.z - from.z));

    // Caster 8 has not been touched yet, so its state comes from this call alone. The flag of 1.5
    // shows that it need not be exactly 1.
    player->skillPrepare(sk1(8, 9, 0, 0, "Line", 1.5));
    EXPECT_EQ(entity(8)->getActionMachine().currentStateName(), "PrepareSkillActionState");
    EXPECT_EQ(entity(8)->getSkillName(), "Fireball");
}

TEST_F(BattleEffectsTest, BeforeTheStartSkillsBuffsAndEffectsDoNotBeginButCastsAndStopsRun)
{
    // A clock below zero is the time before the start.
    clockAt(-1);
    player->skillPrepare(sk1(7, 9, 0, 0, "Line", 1.0));
    player->buffPerform(message("bf1", 1.0,
                                {{"3", PropertyValue(9.0)},
                                 {"4", PropertyValue("Shield")},
                                 {"5", PropertyValue("Repeat")},
                                 {"6", PropertyValue("ShieldFx")}}));
    player->playEffect(message(
        "ef1", 1.0, {{"3", PropertyValue(9.0)}, {"4", PropertyValue("Src")}, {"5", PropertyValue("Glow")}}));
    // The three calls above must leave no trace at all: no event, no skill name, no action and no
    // effect status.
    EXPECT_TRUE(heard->got.empty());
    EXPECT_EQ(entity(7)->getSkillName(), "");
    EXPECT_EQ(entity(7)->getActionMachine().currentStateName(), "StandActionState");
    EXPECT_EQ(entity(9)->getEffectStatus(), 0);

    // Perform, stop and buff stop need only the combatant and the effect name, so the three
    // messages share these fields.
    const Fields named = {{"3", PropertyValue(7.0)}, {"4", PropertyValue("Fireball_1")}};
    player->skillCast(message(
        "sk2", 1.0,
        {{"3", PropertyValue(7.0)}, {"4", PropertyValue("Fireball_1")}, {"5", PropertyValue("cst")}}));
    player->skillPerform(message("sk3", 1.0, named));
    player->skillStop(message("sk4", 1.0, named));
    player->buffStop(message("bf2", 1.0, named));
    // Read in call order: the cast gives the first two events, perform the third, the skill stop
    // the fourth and fifth, and the buff stop the last.
    EXPECT_EQ(names(), (std::vector<std::string>{"Logic_STOP_OriginEffect", "Logic_DO_FlightEffect",
                                                 "Logic_DO_TargetEffect", "Logic_STOP_RepeatEffect",
                                                 "Logic_STOP_TargetEffect", "Logic_STOP_TargetEffect"}));
    // These events carry just the effect name, by which the effects are addressed.
    for (const auto& e : heard->got) {
        EXPECT_EQ(e.second.size(), 1u) << e.first;
        EXPECT_EQ(e.second.get("Name").getString(), "Fireball_1") << e.first;
    }
}

// The direction counts only when keys 6 and 7 are both there and are real numbers; otherwise it is
// zero. A bad direction does not stop the cast, unlike a NaN place in a preparation, which drops
// the whole message.
TEST_F(BattleEffectsTest, ACastTakesTheSkillAndItsDirectionOrNone)
{
    const struct {
        Fields direction;
        Ogre::Vector2 expected;
    } cases[] = {
        {{{"6", PropertyValue(30.0)}, {"7", PropertyValue(40.5)}}, Ogre::Vector2(30.0f, 40.5f)},
        {{}, Ogre::Vector2::ZERO},
        {{{"6", PropertyValue(30.0)}}, Ogre::Vector2::ZERO},
        {{{"7", PropertyValue(40.0)}}, Ogre::Vector2::ZERO},
        {{{"6", PropertyValue(std::nan(""))}, {"7", PropertyValue(40.0)}}, Ogre::Vector2::ZERO},
    };
    // The caster is not reset between cases. The first leaves (30, 40.5) behind, so the second
    // also proves that a cast without a direction overwrites the old point with zero.
    for (const auto& c : cases) {
        heard->got.clear();
        DynamicProperty m = message(
            "sk2", 1.0,
            {{"3", PropertyValue(7.0)}, {"4", PropertyValue("Bolt_2")}, {"5", PropertyValue("Bolt")}});
        for (const auto& [key, value] : c.direction) {
            m.set(key, value);
        }
        player->skillCast(m);
        EXPECT_EQ(entity(7)->getCastPoint(), c.expected);
        EXPECT_EQ(entity(7)->getSkillName(), "Bolt");
        EXPECT_EQ(entity(7)->getActionMachine().currentStateName(), "CastSkillActionState");
        // An assertion rather than an expectation, because the lines below index the first two
        // events.
        ASSERT_EQ(names(), (std::vector<std::string>{"Logic_STOP_OriginEffect", "Logic_DO_FlightEffect"}));
        EXPECT_EQ(heard->got[0].second.get("Name").getString(), "Bolt_2");
        EXPECT_EQ(heard->got[1].second.get("Name").getString(), "Bolt_2");
    }
}

// The caster returns to standing only if it is alive and its current skill is exactly "cst".
// "cst2" rules out a match on the beginning of the name.
TEST_F(BattleEffectsTest, AStopStandsOnlyALivingCasterStillHoldingItsCast)
{
    const struct {
        const char* skill;
        bool dead;
        const char* state;
    } cases[] = {
        {"cst", false, "StandActionState"},
        {"cst", true, "CastSkillActionState"},
        {"Fireball", false, "CastSkillActionState"},
        {"cst2", false, "CastSkillActionState"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.skill << (c.dead ? " dead" : ""));
        // Cast directly on the entity to set up the state without a message. The recorder is
        // cleared afterwards, so only the stop's own events are checked.
        entity(7)->castSkill(c.skill, Ogre::Vector2::ZERO);
        // Death is set after the cast, so the dead case starts in the cast state and must still be
        // in it after the stop.
        entity(7)->setDead(c.dead);
        heard->got.clear();
        player->skillStop(message("sk4", 1.0, {{"3", PropertyValue(7.0)}, {"4", PropertyValue("Fx_3")}}));
        EXPECT_EQ(entity(7)->getActionMachine().currentStateName(), c.state);
        // The effects are stopped in every case, whether or not the caster changes its action.
        ASSERT_EQ(names(), (std::vector<std::string>{"Logic_STOP_RepeatEffect", "Logic_STOP_TargetEffect"}));
        EXPECT_EQ(heard->got[0].second.get("Name").getString(), "Fx_3");
        EXPECT_EQ(heard->got[1].second.get("Name").getString(), "Fx_3");
        // Revives the caster so that the next case does not begin with a dead one.
        entity(7)->setDead(false);
    }
}

TEST_F(BattleEffectsTest, BuffsAndEffectsCarryTheirTablesToTheManagers)
{
    player->buffPerform(message("bf1", 1.0,
                                {{"3", PropertyValue(9.0)},
                                 {"4", PropertyValue("Shield_4")},
                                 {"5", PropertyValue("Repeat")},
                                 {"6", PropertyValue("ShieldFx")}}));
    const DynamicProperty& buff = only("Logic_Add_A_New_Buff");
    EXPECT_EQ(buff.size(), 4u);
    EXPECT_EQ(buff.get("Name").getString(), "Shield_4");
    EXPECT_EQ(buff.get("TargetEffect").getString(), "ShieldFx");
    EXPECT_EQ(buff.get("EffectType").getString(), "Repeat");
    // The type is checked as well as the value: the message brings 9.0 as a double and the table
    // must hold an integer.
    EXPECT_EQ(buff.get("To").type(), 1);
    EXPECT_EQ(buff.get("To").getInteger(), 9);

    // Ends the life of the reference buff, which must not be read from here on.
    heard->got.clear();
    player->playEffect(message(
        "ef1", 1.0, {{"3", PropertyValue(9.0)}, {"4", PropertyValue("Src")}, {"5", PropertyValue("Glow")}}));
    const DynamicProperty& effect = only("Logic_UpdateEffect");
    EXPECT_EQ(effect.size(), 5u);
    EXPECT_EQ(effect.get("ID").type(), 1);
    EXPECT_EQ(effect.get("ID").getInteger(), 9);
    // Key 5 of the message fills both the class and the file.
    EXPECT_EQ(effect.get("EffectClass").getString(), "Glow");
    EXPECT_EQ(effect.get("EffectFile").getString(), "Glow");
    // The status is not in the message; the handler adds the 1 itself.
    EXPECT_EQ(effect.get("EffectStatus").type(), 1);
    EXPECT_EQ(effect.get("EffectStatus").getInteger(), 1);
    EXPECT_EQ(effect.get("SourceName").getString(), "Src");
    // The entity manager put it on the combatant.
    EXPECT_EQ(entity(9)->getEffectStatus(), 1);
    EXPECT_EQ(entity(9)->getEffectClass(), "Glow");
    EXPECT_EQ(entity(9)->getEffectFile(), "Glow");
    EXPECT_EQ(entity(9)->getEffectSource(), "Src");
}

TEST_F(BattleEffectsTest, AMissingCombatantWritesTheErrorLineAndFiresNothing)
{
    using Handler = int (ReplaySerializerImpl_v1_0::*)(const DynamicProperty&);
    // No combatant has the id 5, which makes it the missing one in nearly all the cases.
    const Fields idOnly = {{"3", PropertyValue(5.0)}, {"4", PropertyValue("Fx")}};
    // The second case has a living caster and a missing target instead. Its target of 6.5 is cut
    // to 6 before the lookup, so the error line names 6.
    const struct {
        Handler handler;
        DynamicProperty m;
        const char* line;
    } cases[] = {
        {&ReplaySerializerImpl_v1_0::skillPrepare, sk1(5, 9, 0, 0, "Once", 1.0),
         "[battle error]\tskillPrepare\t5\tnot exist"},
        {&ReplaySerializerImpl_v1_0::skillPrepare, sk1(7, 6.5, 0, 0, "Once", 1.0),
         "[battle error]\tskillPrepare\t6\tnot exist"},
        {&ReplaySerializerImpl_v1_0::skillCast,
         message("sk2", 1.0,
                 {{"3", PropertyValue(5.0)}, {"4", PropertyValue("Fx")}, {"5", PropertyValue("cst")}}),
         "[battle error]\tskillCast\t5\tnot exist"},
        {&ReplaySerializerImpl_v1_0::skillPerform, message("sk3", 1.0, idOnly),
         "[battle error]\tskillPerform\t5\tnot exist"},
        {&ReplaySerializerImpl_v1_0::skillStop, message("sk4", 1.0, idOnly),
         "[battle error]\tskillStop\t5\tnot exist"},
        {&ReplaySerializerImpl_v1_0::buffPerform,
         message("bf1", 1.0,
                 {{"3", PropertyValue(5.0)},
                  {"4", PropertyValue("B")},
                  {"5", PropertyValue("T")},
                  {"6", PropertyValue("E")}}),
         "[battle error]\tbuffPerform\t5\tnot exist"},
        {&ReplaySerializerImpl_v1_0::buffStop, message("bf2", 1.0, idOnly),
         "[battle error]\tbuffStop\t5\tnot exist"},
        {&ReplaySerializerImpl_v1_0::playEffect,
         message("ef1", 1.0,
                 {{"3", PropertyValue(5.0)}, {"4", PropertyValue("S")}, {"5", PropertyValue("E")}}),
         "[battle error]\tplayEffect\t5\tnot exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Cleared per case so that the count of one below covers this call only.
        log->clear();
        heard->got.clear();
        // A missing combatant is no failure to the caller: the handler logs its line and returns
        // 0.
        EXPECT_EQ(std::invoke(c.handler, *player, c.m), 0);
        EXPECT_TRUE(log->contains(c.line)) << log->text();
        EXPECT_EQ(log->count("[battle error]"), 1u) << log->text();
        EXPECT_TRUE(heard->got.empty());
    }
    // Caster 7 exists in the case with the missing target, so this shows that the target is looked
    // up before anything is stored on the caster.
    EXPECT_EQ(entity(7)->getSkillName(), "");
}

TEST_F(BattleEffectsTest, AMessageLackingAKeyOrWithoutAPlaceIsDroppedWhole)
{
    // Covers a missing key, a value of the wrong type and numbers that cannot be a place. 1e300 is
    // finite as a double but too large for a float, so a check for infinity on the double alone
    // would let it through.
    const struct {
        const char* what;
        DynamicProperty m;
    } cases[] = {
        {"no effect name",
         [] {
             // The lambda is called on the spot, because remove works in place on a finished
             // message and the table needs a value.
             DynamicProperty m = sk1(7, 9, 0, 0, "Once", 1.0);
             m.remove("13");
             return m;
         }()},
        {"a sound that is no text", sk1(7, 9, 0, 0, "Once", 1.0, {{"16", PropertyValue(1.0)}})},
        {"no time",
         [] {
             DynamicProperty m = sk1(7, 9, 0, 0, "Once", 1.0);
             // Key 2 holds the time that message() was given.
             m.remove("2");
             return m;
         }()},
        {"a ground point at infinity", sk1(7, 9, std::numeric_limits<double>::infinity(), 0, "Once", 1.0)},
        {"a ground point beyond floats", sk1(7, 9, 1e300, 0, "Once", 1.0)},
        {"a NaN place",
         sk1(7, 9, 0, 0, "Once", 1.0, {{"19", PropertyValue(std::nan(""))}, {"20", PropertyValue(1.0)}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log->clear();
        player->skillPrepare(c.m);
        EXPECT_TRUE(heard->got.empty());
        // Nothing resets the caster between cases, so a name stored by one of them would show in
        // the later ones too.
        EXPECT_EQ(entity(7)->getSkillName(), "");
        // Either wording of the report is accepted, but the two together must come to exactly one
        // line: a message is neither dropped silently nor reported twice.
        EXPECT_EQ(log->count("dropped message sk1") + log->count("\tskillPrepare\t"), 1u) << log->text();
    }
    // The same message played from the queue costs only itself.
    DynamicProperty bad = sk1(7, 9, 0, 0, "Once", 1.0);
    bad.remove("13");
    // The bad message goes in first, so the good one behind it is reached only if the queue
    // carries on after the drop.
    sendOne(bad);
    sendOne(message("sk3", 1.0, {{"3", PropertyValue(7.0)}, {"4", PropertyValue("After")}}));
    pass();
    // An empty queue shows that the bad message was taken out and not kept for another try.
    EXPECT_EQ(player->queuedMessages(), 0u);
    EXPECT_EQ(names(), std::vector<std::string>{"Logic_DO_TargetEffect"});
}

} // namespace
