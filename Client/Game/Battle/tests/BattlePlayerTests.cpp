// The battle message player in the real client: the front and its start table, batches
// unpacked, messages run at once or queued, the queue played by the battle clock, the start
// notices and bad input costing only the message it spoils; then the battle's scene and
// combatants and what the player shows of them: the map message builds the scene on the
// sample city, objects keep the forces, roles and strengths, the strength bar and the field
// lists follow them, and the camera keys follow the own role; last, floods: many messages at
// once spread over frames, messages timed far outside the battle and more combatants than a
// battlefield holds.
#include "BattlePlayerFixture.h"

#include "BattleNumbers.h"
#include "HostileNumbers.h"
#include "Scene.h"

#include <OIS/OISKeyboard.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace BattleTest;


namespace {

// The ids of the deaths heard, in order: "dea" is always queued and tells its death even
// without a scene, which makes it the plainest marker of what played.
std::vector<double> deaths(const Heard& heard)
{
    std::vector<double> ids;
    for (const DynamicProperty& death : heard.of("Logic_EntityDead")) {
        ids.push_back(death.get("1").getDouble());
    }
    return ids;
}

DynamicProperty death(double seconds, double id)
{
    return message("dea", seconds, {{"3", PropertyValue(id)}});
}

} // namespace

TEST_F(BattlePlayerTest, TheStartTableChoosesThePlayerAndTheBattleIsAnnouncedOnce)
{
    struct Case {
        const char* name;
        DynamicProperty start;
        bool player;
        std::vector<double> live;
    };
    const std::vector<Case> cases = {
        {"live", startTable(1.0, true), true, {1.0}},
        {"replay", startTable(1.0, false), true, {0.0}},
        {"version 2.0", startTable(2.0, true), false, {}},
        {"no version", bag({{"0", PropertyValue(500)}, {"2", PropertyValue(1.0)}, {"3", PropertyValue(0.0)}}),
         false, {}},
        {"version as text", bag({{"1", PropertyValue("1.0")}, {"2", PropertyValue(0.0)}, {"3", PropertyValue(0.0)}}),
         false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeFront(c.start);
        EXPECT_EQ(c.player, front->getPlayer() != nullptr);
        Heard heard({"Logic_IS_BATTLE_LIVE", "Logic_EntityDead"});
        sendList({clockMessage(0, 0), death(0.0, 4)});
        sendList({death(0.0, 5)});
        step(0.01);
        std::vector<double> live;
        for (const DynamicProperty& announced : heard.of("Logic_IS_BATTLE_LIVE")) {
            live.push_back(announced.get("live").getDouble());
        }
        EXPECT_EQ(c.live, live);
        EXPECT_EQ(c.player ? (std::vector<double>{4, 5}) : std::vector<double>{}, deaths(heard));
    }
}

TEST_F(BattlePlayerTest, BatchesUnpackTheirListUpToTheFirstMissingNumber)
{
    const std::string broken = "DP-this is no table";
    struct Case {
        const char* name;
        DynamicProperty batch;
        std::vector<double> played;
        std::size_t unpackLines;
    };
    auto keyed = [](std::initializer_list<std::pair<const char*, std::string>> entries) {
        DynamicProperty inner = bag({{"ReplayMsgCount", PropertyValue(9)}});
        for (const auto& [key, bytes] : entries) {
            inner.set(key, PropertyValue(bytes));
        }
        return bag({{"1", PropertyValue(pack(inner))}});
    };
    const std::vector<Case> cases = {
        {"keys 1, 2 and 4", keyed({{"1", pack(death(1, 1))}, {"2", pack(death(1, 2))}, {"4", pack(death(1, 4))}}),
         {1, 2}, 0},
        {"an entry that does not unpack",
         keyed({{"1", pack(death(1, 1))}, {"2", broken}, {"3", pack(death(1, 3))}}), {1, 3}, 1},
        {"an empty entry", keyed({{"1", ""}, {"2", pack(death(1, 2))}}), {2}, 1},
        {"a single message", bag({{"1", PropertyValue(pack(death(1, 7)))}}), {7}, 0},
        {"an empty list", keyed({}), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeFront(1.0, true);
        sendOne(clockMessage(0, 0));
        Heard heard({"Logic_EntityDead"});
        log->clear();
        send(c.batch);
        step(2.0);
        EXPECT_EQ(c.played, deaths(heard));
        EXPECT_EQ(c.unpackLines, log->count("[battlebug] msg unmarshaling failed")) << log->text();
    }

    // A batch that is no table at all costs that batch, with one line.
    makeFront(1.0, true);
    for (const DynamicProperty& batch : {bag({{"1", PropertyValue(broken)}}), bag({{"1", PropertyValue("")}}),
                                         bag({{"1", PropertyValue(3.0)}}), bag({{"2", PropertyValue("x")}})}) {
        log->clear();
        send(batch);
        EXPECT_EQ(1u, log->count("[battlebug] dropped battle batch")) << log->text();
    }
}

TEST_F(BattlePlayerTest, TheQueuePlaysByTimeWithTiesInArrivalOrderAsTheClockReachesThem)
{
    struct Case {
        const char* name;
        std::vector<DynamicProperty> queue;
        // Frame steps in seconds after the clock stands at 0, and the deaths after each.
        std::vector<std::pair<double, std::vector<double>>> frames;
    };
    const DynamicProperty unknown = message("zzz", 1.0);
    const std::vector<Case> cases = {
        {"a later message first holds no earlier one back",
         {death(10.0, 1), death(5.0, 2)},
         {{7.0, {2}}, {2.9, {}}, {0.1, {1}}}},
        {"messages of one time play in the order they came",
         {death(2.0, 1), death(1.0, 2), death(2.0, 3), death(1.0, 4), death(2.0, 5)},
         {{0.5, {}}, {0.5, {2, 4}}, {1.0, {1, 3, 5}}}},
        {"due messages all play in one frame",
         {death(1.0, 1), death(2.0, 2), death(3.0, 3)},
         {{3.0, {1, 2, 3}}}},
        {"one unknown message is dropped a frame",
         {unknown, unknown, death(1.0, 3)},
         {{2.0, {}}, {0.01, {}}, {0.01, {3}}}},
        {"damage messages play and do nothing", {message("dmg", 1.0), death(1.0, 4)}, {{1.0, {4}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeFront(1.0, true);
        Heard heard({"Logic_EntityDead"});
        sendList(c.queue);
        // Nothing plays before the clock is set.
        step(100.0);
        EXPECT_TRUE(heard.got.empty());
        EXPECT_EQ(c.queue.size(), player().queuedMessages());
        sendOne(clockMessage(0, 0));
        std::vector<double> expected;
        for (const auto& [seconds, played] : c.frames) {
            step(seconds);
            expected.insert(expected.end(), played.begin(), played.end());
            EXPECT_EQ(expected, deaths(heard)) << "at " << standIn->context.getBattleTime() << " ms";
        }
        EXPECT_EQ(0u, player().queuedMessages());
    }
}

TEST_F(BattlePlayerTest, TheClockMessageSetsTheBattleClockAndTheBattleStartsOnce)
{
    makeFront(1.0, true);
    Heard heard({"_p_20", "UI_UpdateMyRoleIDInBattle", "UI_BattleFieldInfoUIShow", "UI_BattleFieldInfoAlliesData",
                 "UI_BattleFieldInfoEnemiesData", "UI_BattleFieldInfoSetBattleFieldBar", "_p_56"});
    sendOne(message("mus", 3.0, {{"3", PropertyValue("Battle01.ogg")}}));
    sendOne(clockMessage(100, -2));
    EXPECT_TRUE(player().clockSet());
    EXPECT_EQ(100000, player().startTime());
    EXPECT_EQ(102000, standIn->context.getBattleTime());
    EXPECT_FALSE(player().started());
    EXPECT_TRUE(heard.got.empty());

    step(0.0);
    EXPECT_TRUE(player().started());
    std::vector<std::string> notices = {"_p_20",
                                        "UI_UpdateMyRoleIDInBattle",
                                        "UI_BattleFieldInfoUIShow",
                                        "UI_BattleFieldInfoAlliesData",
                                        "UI_BattleFieldInfoEnemiesData",
                                        "UI_BattleFieldInfoSetBattleFieldBar"};
    EXPECT_EQ(notices, heard.names());
    EXPECT_EQ("Battle01.ogg", heard.of("_p_20").at(0).get("1").getString());
    // No combatant to place: the scene is ready once the frames behind the loading screen
    // have caught up with the field.
    for (int frame = 0; frame < ReplaySerializerImpl_v1_0::kFieldSettleFrames; ++frame) {
        EXPECT_EQ(notices, heard.names());
        step(0.0);
    }
    notices.push_back("_p_56");
    EXPECT_EQ(notices, heard.names());

    // A later clock message moves the clock, not the start: nothing is told again.
    sendOne(clockMessage(200, 5));
    EXPECT_EQ(200000, player().startTime());
    EXPECT_EQ(195000, standIn->context.getBattleTime());
    step(10.0);
    EXPECT_EQ(notices, heard.names());
    EXPECT_TRUE(player().started());
}

TEST_F(BattlePlayerTest, AReplayStartsFiveSecondsAfterItsMapWithTheNoticesInOrder)
{
    makeFront(1.0, false);
    Heard heard({"_p_20", "UI_UpdateMyRoleIDInBattle", "UI_BattleFieldInfoUIShow", "UI_BattleFieldInfoAlliesData",
                 "UI_BattleFieldInfoEnemiesData", "UI_BattleFieldInfoSetBattleFieldBar", "_p_56",
                 "Logic_BattleBegin", "Logic_IS_BATTLE_LIVE"});
    sendList({message("mus", 0.0, {{"3", PropertyValue("Replay.ogg")}}), mapMessage(), message("lok", -2.0)});
    ASSERT_NE(nullptr, player().scene());
    EXPECT_EQ(-5000, standIn->context.getBattleTime());
    EXPECT_EQ(0, player().startTime());
    EXPECT_EQ((std::vector<std::string>{"Logic_BattleBegin", "Logic_IS_BATTLE_LIVE"}), heard.names());
    EXPECT_EQ(0.0, heard.of("Logic_IS_BATTLE_LIVE").at(0).get("live").getDouble());

    // "lok" is due before the start: it plays the music and ends the loading screen, and the
    // start itself still waits for the clock.
    heard.got.clear();
    step(2.99);
    EXPECT_TRUE(heard.got.empty());
    step(0.01);
    EXPECT_EQ((std::vector<std::string>{"_p_20", "UI_UpdateMyRoleIDInBattle", "_p_56"}), heard.names());
    EXPECT_FALSE(player().started());
    heard.got.clear();
    step(1.99);
    EXPECT_FALSE(player().started());
    EXPECT_TRUE(heard.got.empty());
    step(0.01);
    EXPECT_TRUE(player().started());
    EXPECT_EQ((std::vector<std::string>{"_p_20", "UI_UpdateMyRoleIDInBattle", "UI_BattleFieldInfoUIShow",
                                        "UI_BattleFieldInfoAlliesData", "UI_BattleFieldInfoEnemiesData",
                                        "UI_BattleFieldInfoSetBattleFieldBar"}),
              heard.names());
    EXPECT_EQ("Replay.ogg", heard.of("_p_20").at(0).get("1").getString());
    // The end of the loading screen once the frames behind it have caught up with the field.
    heard.got.clear();
    for (int frame = 0; frame < ReplaySerializerImpl_v1_0::kFieldSettleFrames; ++frame) {
        EXPECT_TRUE(heard.got.empty());
        step(0.01);
    }
    EXPECT_EQ(std::vector<std::string>{"_p_56"}, heard.names());
    heard.got.clear();
    step(5.0);
    sendList({message("zzz", 20.0)});
    step(1.0);
    EXPECT_TRUE(heard.got.empty()) << "the battle starts once, and is announced once";
}

TEST_F(BattlePlayerTest, ObjectsAndMovesAtTimeZeroRunAtOnceAndLaterOnesWait)
{
    makeFront(1.0, true);
    sendOne(mapMessage());
    ASSERT_FALSE(player().clockSet()) << "a live battle's clock comes with \"cur\"";
    sendList({combatant(0.0, 11, 7, "Ann", "0", 100, 1000), combatant(0.001, 12, 7, "Ann", "0", 100, 1000)});
    EXPECT_NE(nullptr, entity(11));
    EXPECT_EQ(nullptr, entity(12));
    EXPECT_EQ(1u, player().queuedMessages());
    sendOne(clockMessage(0, 0));
    step(0.01);
    EXPECT_NE(nullptr, entity(12));
    EXPECT_EQ(0u, player().queuedMessages());
}

TEST_F(BattlePlayerTest, BadMessagesCostOnlyThemselves)
{
    makeFront(1.0, true);
    sendOne(mapMessage());
    sendOne(clockMessage(0, 0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        DynamicProperty bad;
    };
    DynamicProperty typeAsNumber = death(1, 1);
    typeAsNumber.set("1", PropertyValue(3.0));
    DynamicProperty noTime = death(1, 1);
    noTime.remove("2");
    DynamicProperty objectNotPacked = message("obj", 0.0, {{"3", PropertyValue("nonsense")}, {"5", PropertyValue("")}});
    DynamicProperty objectBadMap = object(0.0, bag({{"CharID", PropertyValue(30.0)}}), "MAP:99|broken");
    DynamicProperty objectTextId = object(0.0, bag({{"CharID", PropertyValue("30")}}), "");
    DynamicProperty objectEndlessRole =
        object(0.0, bag({{"CharID", PropertyValue(30.0)}, {"SelfRole", PropertyValue(nan)}}), propertyMap("0", 1, 1));
    const std::vector<Case> cases = {
        {"a type that is no text", typeAsNumber},
        {"no time", noTime},
        {"a time that is not a number", message("dea", nan, {{"3", PropertyValue(1.0)}})},
        {"an endless time", message("dea", inf, {{"3", PropertyValue(1.0)}})},
        {"a time out of range", message("dea", 1e300, {{"3", PropertyValue(1.0)}})},
        {"a clock without its start", message("cur", 0.0, {{"4", PropertyValue(1.0)}})},
        {"a clock of endless wait", clockMessage(0, -inf)},
        {"a death without its id", message("dea", 0.5)},
        {"an object that does not unpack", objectNotPacked},
        {"an object with a broken property map", objectBadMap},
        {"an object whose id is text", objectTextId},
        {"an object whose role is not a number", objectEndlessRole},
        {"a death of no number", message("dea", 0.5, {{"3", PropertyValue(nan)}})},
        {"music without a name", message("mus", 0.0)},
        {"a move without a target", message("mov", 0.5, {{"3", PropertyValue(11.0)}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Heard heard({"Logic_EntityDead"});
        log->clear();
        const GameContext::Milliseconds clockBefore = standIn->context.getBattleTime();
        sendList({c.bad, death(0.5, 9)});
        step(1.0);
        EXPECT_EQ(std::vector<double>{9}, deaths(heard)) << "the next message still plays";
        EXPECT_EQ(1u, log->count("[battlebug]")) << log->text();
        EXPECT_GE(standIn->context.getBattleTime(), clockBefore + 1000) << "the clock was left alone";
        EXPECT_EQ(0u, player().queuedMessages());
        EXPECT_EQ(nullptr, entity(30));
        // Back to a clock whose next second is due again.
        sendOne(clockMessage(0, 0));
    }
}

TEST_F(BattlePlayerTest, MutatedBatchesNeitherCrashNorHang)
{
    makeFront(1.0, false);
    const std::vector<DynamicProperty> stream = {
        message("mus", 0.0, {{"3", PropertyValue("Battle01.ogg")}}),
        mapMessage(),
        combatant(0.0, 11, 42, "Ann", "1", 400, 1000),
        combatant(0.0, 21, 9, "Bob", "2", 100, 500),
        message("mov", 0.5, {{"3", PropertyValue(11.0)}, {"4", PropertyValue(2600.0)}, {"5", PropertyValue(1950.0)},
                             {"6", PropertyValue(1.0)}}),
        message("lok", 0.2),
        message("dmg", 0.6),
        message("xyz", 0.7),
        message("dea", 0.9, {{"3", PropertyValue(21.0)}, {"4", PropertyValue(0.0)}}),
        clockMessage(0, 0),
    };
    const DynamicProperty batch = listBatch(stream);
    const std::string inner = batch.get("1").getString();
    std::mt19937 random(20261215);
    for (int round = 0; round < 400; ++round) {
        std::string bytes = inner;
        const int flips = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < flips; ++i) {
            bytes[random() % bytes.size()] = static_cast<char>(random() & 0xff);
        }
        if (round % 5 == 0) {
            bytes.resize(random() % bytes.size());
        }
        send(bag({{"1", PropertyValue(bytes)}}));
        step(0.25);
    }
    // Whatever the mutations queued drains once the clock passes every time on the line:
    // at most one unknown message a frame, so within as many frames as are queued.
    sendOne(clockMessage(0, -BattleNumbers::kMaxSeconds));
    Heard heard({"Logic_EntityDead"});
    sendList({death(0.1, 77)});
    const std::size_t queued = player().queuedMessages();
    for (std::size_t frame = 0; frame <= queued && player().queuedMessages() > 0; ++frame) {
        step(0.01);
    }
    EXPECT_EQ(0u, player().queuedMessages());
    const std::vector<double> played = deaths(heard);
    EXPECT_NE(played.end(), std::find(played.begin(), played.end(), 77.0)) << "the good message after them";
}


namespace {

struct KeyProbe : Kest::KeyListener {
    Kest::InputResult keyPressed(const OIS::KeyEvent& e) override
    {
        keys.push_back(e.key);
        return Kest::InputResult::NotHandled;
    }
    Kest::InputResult keyReleased(const OIS::KeyEvent&) override { return Kest::InputResult::NotHandled; }
    std::vector<OIS::KeyCode> keys;
};

void press(OIS::KeyCode key)
{
    Kest::InputManager::getSingleton().keyPressed(OIS::KeyEvent(nullptr, key, 0));
}

std::vector<double> barValues(const Heard& heard)
{
    std::vector<double> values;
    for (const DynamicProperty& bar : heard.of("UI_BattleFieldInfoSetBattleFieldBar")) {
        values.push_back(bar.get("pos").getDouble());
    }
    return values;
}

} // namespace

TEST_F(BattlePlayerTest, TheMapBuildsTheSceneOnceAndRefusesNamesThatAreNoPlainSceneFile)
{
    for (const char* name : {"../SampleCity.scene", "Maps/SampleCity.scene", "Maps\\SampleCity.scene",
                             "C:SampleCity.scene", "SampleCity.smap", ".scene", "", "Sample..City.scene"}) {
        SCOPED_TRACE(name);
        makeFront(1.0, false);
        Heard heard({"Logic_BattleBegin"});
        log->clear();
        sendOne(message("map", 0.0, {{"3", PropertyValue(name)}}));
        EXPECT_EQ(nullptr, player().scene());
        EXPECT_EQ(nullptr, player().getEntityManager());
        EXPECT_FALSE(player().clockSet());
        EXPECT_TRUE(heard.got.empty());
        EXPECT_EQ(1u, log->count("[battlebug] dropped \"map\" message")) << log->text();
    }

    // A scene file that is not there leaves no half-built battle; the next map builds it.
    makeFront(1.0, false);
    Heard heard({"Logic_BattleBegin"});
    log->clear();
    sendOne(message("map", 0.0, {{"3", PropertyValue("Nowhere.scene")}}));
    EXPECT_EQ(nullptr, player().scene());
    EXPECT_EQ(1u, log->count("[battlebug] dropped \"map\" message")) << log->text();
    sendOne(mapMessage());
    Scene* scene = player().scene();
    ASSERT_NE(nullptr, scene);
    ASSERT_NE(nullptr, player().getEntityManager());
    EXPECT_EQ(1u, heard.got.size());
    EXPECT_EQ(static_cast<Cortex::Observable*>(scene), player().cameraTarget());
    EXPECT_EQ(CameraControl::FollowScene, standIn->camera->getFollowMode());
    EXPECT_EQ(static_cast<Cortex::Observable*>(scene), standIn->camera->getObservable());

    // Only the first map counts.
    sendOne(message("map", 0.0, {{"3", PropertyValue("Other.scene")}}));
    EXPECT_EQ(scene, player().scene());
    EXPECT_EQ(1u, heard.got.size());
}

TEST_F(BattlePlayerTest, ALiveMapTellsTheServerTheSceneKindAndAMoveBeforeTheStartIsIgnored)
{
    // The live battle's map has the game tell the server the scene kind (message 43), and the
    // clock stays the server's.
    makeFront(1.0, true);
    sendOne(mapMessage());
    EXPECT_EQ(1, sceneKindsSent);
    EXPECT_FALSE(player().clockSet());
    sendList({combatant(0.0, 11, 7, "Ann", "0", 100, 1000)});
    ASSERT_NE(nullptr, entity(11));

    // In a replay the clock stands at -5000 ms after the map: a move at time 0 runs at once
    // and is ignored.
    makeFront(1.0, false);
    sendOne(mapMessage());
    sendList({combatant(0.0, 11, 7, "Ann", "1", 100, 1000)});
    GameEntity* ann = entity(11);
    ASSERT_NE(nullptr, ann);
    const Ogre::Vector3 before = ann->getPosition();
    log->clear();
    sendOne(message("mov", 0.0, {{"3", PropertyValue(11.0)}, {"4", PropertyValue(2600.0)},
                                  {"5", PropertyValue(1950.0)}, {"6", PropertyValue(0.0)}}));
    EXPECT_EQ(before, ann->getPosition());
    EXPECT_EQ(0u, log->count("[battle")) << log->text();

    // After the start a move reaches the entity, and one of an unknown combatant is logged.
    step(5.0);
    sendOne(message("mov", 0.0, {{"3", PropertyValue(99.0)}, {"4", PropertyValue(2600.0)},
                                 {"5", PropertyValue(1950.0)}, {"6", PropertyValue(0.0)}}));
    EXPECT_TRUE(log->contains("[battle error]\tmoveObject\t99\tnot exist")) << log->text();
    sendOne(message("mov", 0.0, {{"3", PropertyValue(11.0)}, {"4", PropertyValue(2600.0)},
                                 {"5", PropertyValue(1950.0)}, {"6", PropertyValue(0.0)}}));
    EXPECT_NE(before, ann->getPosition());
}

// A move to a place no float holds (x = y = 1e300 once ended the client in the frame after
// it, when the scene's boxes took an infinite corner), or past the battlefield's edge, is
// refused with a line; the frames go on and the combatant stands where it stood. The edges are
// places on the field.
TEST_F(BattlePlayerTest, AMoveToAPlaceNoSceneHoldsIsRefusedAndTheFramesGoOn)
{
    makeFront(1.0, false);
    sendOne(mapMessage());
    sendList({combatant(0.0, 11, 7, "Ann", "1", 100, 1000)});
    step(5.0);
    GameEntity* ann = entity(11);
    ASSERT_NE(nullptr, ann);
    const auto place = [&](double x, double y) {
        sendOne(message("mov", 0.0,
                        {{"3", PropertyValue(11.0)},
                         {"4", PropertyValue(x)},
                         {"5", PropertyValue(y)},
                         {"6", PropertyValue(0.0)}}));
    };
    place(2600.0, 1950.0);
    ASSERT_FLOAT_EQ(2600.0f, ann->getPosition().x);
    struct Value {
        std::string what;
        double value;
        bool onField;
    };
    std::vector<Value> values;
    for (const QorTest::HostileNumber& n : QorTest::numbersNoSceneHolds()) {
        values.push_back({n.what, n.value, false});
    }
    values.push_back({"past the far edge", 48 * 64 + 0.5, false});
    values.push_back({"the far edge", 48 * 64, true});
    for (const Value& v : values) {
        SCOPED_TRACE(v.what);
        place(2600.0, 1950.0);
        log->clear();
        place(v.value, v.onField ? 1950.0 : v.value);
        EXPECT_EQ(log->count("dropped"), v.onField ? 0u : 1u) << log->text();
        EXPECT_FLOAT_EQ(ann->getPosition().x, v.onField ? float(v.value) : 2600.0f);
        step(0.1);
        step(0.1);
        const Ogre::Vector3 at = ann->getPosition();
        EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
    }
}

TEST_F(BattlePlayerTest, AMoveWithoutItsSceneIsLoggedNotShown)
{
    makeFront(1.0, true);
    sendOne(clockMessage(0, 0));
    log->clear();
    sendList({message("mov", 0.5, {{"3", PropertyValue(11.0)}, {"4", PropertyValue(2600.0)},
                               {"5", PropertyValue(1950.0)}, {"6", PropertyValue(1.0)}})});
    step(1.0);
    EXPECT_EQ(1u, log->count("members init error")) << log->text();
}

TEST_F(BattlePlayerTest, ObjectsKeepForcesRolesAndTheForceTypeOfTheirFirstAppearance)
{
    struct Case {
        const char* name;
        std::string force;
        const char* given; // ForceType in D, or null
        std::string expected;
    };
    // The own force is "0" until the own role is known.
    const std::vector<Case> cases = {
        {"own force, none given", "0", nullptr, "Ally"},
        {"own force, Self given", "0", "Self", "Self"},
        {"other force, Ally given", "1", "Ally", "Enemy"},
        {"other force, none given", "1", nullptr, "Enemy"},
    };
    makeFront(1.0, true);
    sendOne(mapMessage());
    double id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        DynamicProperty d = bag({{"CharID", PropertyValue(id)}});
        if (c.given) {
            d.set("ForceType", PropertyValue(c.given));
        }
        sendOne(object(0.0, d, propertyMap(c.force, 10, 100)));
        EXPECT_EQ(c.expected, forceType(id));
        // A later object of the same combatant gets no force type from the player.
        DynamicProperty later = bag({{"CharID", PropertyValue(id)}, {"ForceType", PropertyValue("Marked")}});
        sendOne(object(0.0, later, propertyMap(c.force == "0" ? "1" : "0", 999, 100)));
        EXPECT_EQ("Marked", forceType(id));
        EXPECT_EQ(c.force, player().charForce().at(id)) << "the first force stays";
        EXPECT_EQ(10.0, player().charProps().at(id).at(PropertyValue("FightPower")).getDouble());
    }
    EXPECT_EQ(20.0, player().forcePower().at("0"));
    EXPECT_EQ(20.0, player().forcePower().at("1"));

    // An object with no property map reaches the entities and none of the tables.
    sendOne(object(0.0, bag({{"CharID", PropertyValue(200.0)}, {"SelfRole", PropertyValue(5.0)}}), ""));
    EXPECT_NE(nullptr, entity(200));
    EXPECT_EQ(0u, player().charForce().count(200));
    EXPECT_EQ(0u, player().roleChars().count(5));

    // "Removed" takes the combatant away.
    sendOne(object(0.0, bag({{"CharID", PropertyValue(101.0)}, {"Removed", PropertyValue(1)}}), ""));
    EXPECT_EQ(nullptr, entity(101));
}

TEST_F(BattlePlayerTest, AReplayTakesItsOwnRoleFromTheFirstObjectOfForceOne)
{
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "replay");
        makeFront(1.0, live);
        sendOne(mapMessage());
        sendList({combatant(0.0, 21, 9, "Bob", "2", 100, 500), combatant(0.0, 11, 42, "Ann", "1", 400, 1000),
              combatant(0.0, 12, 42, "Ann", "1", 300, 1000), combatant(0.0, 31, 43, "Cid", "1", 100, 1000),
              combatant(0.0, 11, 42, "Ann the Bold", "1", 400, 1000)});
        EXPECT_EQ(live ? 0.0 : 42.0, player().myRoleId());
        EXPECT_EQ((std::vector<double>{11, 12}), player().roleChars().at(42));
        EXPECT_EQ("Ann the Bold", player().roleNames().at("1").at(42));
    }
}

TEST_F(BattlePlayerTest, TheBarShowsTheOwnShareAndDeathsTakeTheirStrengthAway)
{
    makeFront(1.0, true);
    sendOne(mapMessage());
    sendOne(clockMessage(0, 0));
    step(0.0);
    ASSERT_TRUE(player().started());
    Heard heard({"UI_BattleFieldInfoSetBattleFieldBar", "Logic_EntityDead", "UI_UpdateCharState"});
    sendList({combatant(0.0, 1, 7, "Ann", "0", 300, 1000), combatant(0.0, 2, 5, "Bob", "1", 100, 1000)});
    ASSERT_FALSE(barValues(heard).empty());
    EXPECT_DOUBLE_EQ(75.0, barValues(heard).back());

    // 250 of 1000 hit points left of 400 strength: the force loses 100.
    DynamicProperty hurt = bag({{"CharID", PropertyValue(3.0)},
                                {"SelfRole", PropertyValue(7.0)},
                                {"CharHP", PropertyValue("250")},
                                {"CharMaxHP", PropertyValue("1000")}});
    sendOne(object(0.0, hurt, propertyMap("0", 400, 1000)));
    EXPECT_DOUBLE_EQ(700.0, player().forcePower().at("0"));
    heard.got.clear();
    sendList({message("dea", 0.5, {{"3", PropertyValue(3.0)}})});
    step(1.0);
    EXPECT_DOUBLE_EQ(600.0, player().forcePower().at("0"));
    EXPECT_DOUBLE_EQ(600.0 / 700.0 * 100.0, barValues(heard).back());
    // The player's own state table comes first; the character's overhead state follows it.
    ASSERT_FALSE(heard.of("UI_UpdateCharState").empty());
    const DynamicProperty state = heard.of("UI_UpdateCharState")[0];
    EXPECT_EQ(3u, state.size());
    EXPECT_EQ("0", state.get("CharHP").getString());
    EXPECT_EQ("1000", state.get("CharMaxHP").getString());
    EXPECT_EQ(3.0, state.get("CharID").getDouble());
    ASSERT_GE(heard.names().size(), 3u);
    EXPECT_EQ("Logic_EntityDead", heard.names()[0]);
    EXPECT_EQ("UI_UpdateCharState", heard.names()[1]);
    EXPECT_EQ("UI_BattleFieldInfoSetBattleFieldBar", heard.names().back());
    EXPECT_FALSE(heard.of("Logic_EntityDead")[0].isExist("2"));
    GameEntity* dead = entity(3);
    ASSERT_NE(nullptr, dead);
    EXPECT_TRUE(dead->isDead());
    EXPECT_EQ("0", dead->getProperties().get("CharHP").getString());

    // A death of an unknown combatant is told, then logged; "4" = 0 adds the leave flag.
    heard.got.clear();
    log->clear();
    sendList({message("dea", 1.5, {{"3", PropertyValue(77.0)}, {"4", PropertyValue(0.0)}})});
    step(1.0);
    ASSERT_EQ(1u, heard.of("Logic_EntityDead").size());
    EXPECT_EQ(1.0, heard.of("Logic_EntityDead")[0].get("2").getDouble());
    EXPECT_TRUE(log->contains("[battle error]\tdeadObject\t77\tnot exist")) << log->text();
    EXPECT_TRUE(heard.of("UI_UpdateCharState").empty());
}

TEST_F(BattlePlayerTest, TheBarNeverTakesAValueThatIsNoShare)
{
    struct Case {
        const char* name;
        DynamicProperty dying;
        std::string properties;
        double expected; // the last bar: Ann 300 (+ the dying one's 100 when kept) against Bob 100
    };
    auto d = [](const char* hp) {
        return bag({{"CharID", PropertyValue(5.0)}, {"CharHP", PropertyValue(hp)}, {"CharMaxHP", PropertyValue("0")}});
    };
    const std::vector<Case> cases = {
        {"a maximum of 0", d("50"), propertyMap("0", 100, 0), 80.0},
        {"no property map", d("50"), "", 75.0},
        {"hit points that are no number", d("lots"), propertyMap("0", 100, 1000), 80.0},
        {"a negative maximum", d("50"), propertyMap("0", 100, -10), 80.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeFront(1.0, true);
        sendOne(mapMessage());
        sendOne(clockMessage(0, 0));
        Heard heard({"UI_BattleFieldInfoSetBattleFieldBar"});
        sendList({combatant(0.0, 1, 7, "Ann", "0", 300, 1000), combatant(0.0, 2, 5, "Bob", "1", 100, 1000)});
        sendOne(object(0.0, c.dying, c.properties));
        sendList({message("dea", 0.5, {{"3", PropertyValue(5.0)}})});
        step(1.0);
        const std::vector<double> bars = barValues(heard);
        ASSERT_FALSE(bars.empty());
        for (double bar : bars) {
            EXPECT_TRUE(std::isfinite(bar) && bar >= 0.0 && bar <= 100.0) << bar;
        }
        EXPECT_DOUBLE_EQ(c.expected, bars.back());
        for (const auto& [force, power] : player().forcePower()) {
            EXPECT_TRUE(std::isfinite(power)) << force;
        }
    }

    // Forces with no strength at all give no share: the bar stays where it was.
    makeFront(1.0, true);
    sendOne(mapMessage());
    Heard heard({"UI_BattleFieldInfoSetBattleFieldBar"});
    sendList({combatant(0.0, 1, 7, "Ann", "0", 0, 1000), combatant(0.0, 2, 5, "Bob", "1", 0, 1000)});
    ASSERT_FALSE(barValues(heard).empty());
    EXPECT_EQ(std::vector<double>(barValues(heard).size(), 50.0), barValues(heard));
}

TEST_F(BattlePlayerTest, TheFieldListsNumberTheOwnForcesRolesAndTheOthers)
{
    makeFront(1.0, true);
    sendOne(mapMessage());
    Heard heard({"UI_BattleFieldInfoUIShow", "UI_BattleFieldInfoAlliesData", "UI_BattleFieldInfoEnemiesData",
                 "UI_BattleFieldInfoSetBattleFieldBar"});
    sendList({combatant(0.0, 1, 7, "Seven", "0", 100, 1000), combatant(0.0, 2, 5, "Five", "1", 100, 1000),
          combatant(0.0, 3, 3, "Three", "0", 100, 1000)});
    // Each new role name sends the lists again; a known one does not.
    EXPECT_EQ(3u, heard.of("UI_BattleFieldInfoUIShow").size());
    sendList({combatant(0.0, 4, 3, "Three", "0", 100, 1000)});
    EXPECT_EQ(3u, heard.of("UI_BattleFieldInfoUIShow").size());
    const DynamicProperty allies = heard.of("UI_BattleFieldInfoAlliesData").back();
    const DynamicProperty enemies = heard.of("UI_BattleFieldInfoEnemiesData").back();
    EXPECT_EQ(4u, allies.size());
    EXPECT_EQ(3.0, allies.get("PlayerID1").getDouble());
    EXPECT_EQ("Three", allies.get("PlayerName1").getString());
    EXPECT_EQ(7.0, allies.get("PlayerID2").getDouble());
    EXPECT_EQ("Seven", allies.get("PlayerName2").getString());
    EXPECT_EQ(2u, enemies.size());
    EXPECT_EQ(5.0, enemies.get("PlayerID1").getDouble());
    EXPECT_EQ("Five", enemies.get("PlayerName1").getString());
    const std::vector<std::string> names = heard.names();
    const std::vector<std::string> order(names.end() - 4, names.end());
    EXPECT_EQ((std::vector<std::string>{"UI_BattleFieldInfoUIShow", "UI_BattleFieldInfoAlliesData",
                                        "UI_BattleFieldInfoEnemiesData", "UI_BattleFieldInfoSetBattleFieldBar"}),
              order);
}

TEST_F(BattlePlayerTest, TheCameraFollowsTheOwnRolesCharactersByFunctionKeysAndTheSceneBySpace)
{
    KeyProbe probe;
    Kest::InputManager::getSingleton().addKeyListener(&probe, "ZZ probe");
    makeFront(1.0, false);
    // Before the scene the keys do nothing.
    press(OIS::KC_F1);
    press(OIS::KC_SPACE);
    EXPECT_EQ(nullptr, player().cameraTarget());
    sendOne(mapMessage());
    // The logged-in player's role fought too, but a replay's keys follow its own role.
    ownRole = 9;
    sendList({combatant(0.0, 11, 42, "Ann", "1", 400, 1000), combatant(0.0, 12, 42, "Ann", "1", 300, 1000),
          combatant(0.0, 21, 9, "Bob", "2", 100, 500)});
    GameEntity* first = entity(11);
    GameEntity* second = entity(12);
    ASSERT_TRUE(first && second);

    // The start finds the own role: here the logged-in player's, since it fought.
    step(5.0);
    ASSERT_TRUE(player().started());
    EXPECT_EQ("2", player().selfForce());
    EXPECT_EQ(static_cast<Cortex::Observable*>(entity(21)), standIn->camera->getObservable());
    EXPECT_EQ("Self", forceType(21));
    EXPECT_EQ("Enemy", forceType(11));

    press(OIS::KC_F2);
    EXPECT_EQ(static_cast<Cortex::Observable*>(second), standIn->camera->getObservable());
    EXPECT_EQ(CameraControl::FollowEntity, standIn->camera->getFollowMode());
    for (OIS::KeyCode key : {OIS::KC_F3, OIS::KC_F4, OIS::KC_F5}) {
        press(key);
        EXPECT_EQ(static_cast<Cortex::Observable*>(second), standIn->camera->getObservable());
    }
    press(OIS::KC_F1);
    EXPECT_EQ(static_cast<Cortex::Observable*>(first), standIn->camera->getObservable());
    EXPECT_EQ(static_cast<Cortex::Observable*>(first), player().cameraTarget());
    press(OIS::KC_SPACE);
    EXPECT_EQ(static_cast<Cortex::Observable*>(player().scene()), standIn->camera->getObservable());
    EXPECT_EQ(CameraControl::FollowScene, standIn->camera->getFollowMode());
    // Every key went on to the listeners after the battle's.
    EXPECT_EQ(8u, probe.keys.size());

    // A second update after the success changes nothing.
    events->fireEvent("UI_UpdateMyRoleIDInBattle", DynamicProperty(), true);
    EXPECT_EQ(static_cast<Cortex::Observable*>(player().scene()), standIn->camera->getObservable());
    Kest::InputManager::getSingleton().removeKeyListener("ZZ probe");
}

TEST_F(BattlePlayerTest, TheOwnRoleOfAReplayIsItsFirstForceOneRoleWhenThePlayerDidNotFight)
{
    makeFront(1.0, false);
    sendOne(mapMessage());
    ownRole = 1234;
    sendList({combatant(0.0, 21, 9, "Bob", "2", 100, 500), combatant(0.0, 11, 42, "Ann", "1", 400, 1000),
          combatant(0.0, 12, 42, "Ann", "1", 300, 1000), combatant(0.0, 31, 43, "Cid", "1", 300, 1000)});
    Heard heard({"UI_BattleFieldInfoAlliesData"});
    step(5.0);
    EXPECT_EQ(static_cast<Cortex::Observable*>(entity(11)), standIn->camera->getObservable());
    EXPECT_EQ("1", player().selfForce());
    EXPECT_EQ("Self", forceType(11));
    EXPECT_EQ("Self", forceType(12));
    EXPECT_EQ("Ally", forceType(31));
    EXPECT_EQ("Enemy", forceType(21));
    ASSERT_EQ(1u, heard.of("UI_BattleFieldInfoAlliesData").size());
    const DynamicProperty allies = heard.of("UI_BattleFieldInfoAlliesData")[0];
    EXPECT_EQ(42.0, allies.get("PlayerID1").getDouble());
    EXPECT_EQ(43.0, allies.get("PlayerID2").getDouble());
    press(OIS::KC_F2);
    EXPECT_EQ(static_cast<Cortex::Observable*>(entity(12)), standIn->camera->getObservable());

    // A character that left the battle: its key lets the camera go and says so.
    sendOne(object(0.0, bag({{"CharID", PropertyValue(11.0)}, {"Removed", PropertyValue(1)}}), ""));
    log->clear();
    press(OIS::KC_F1);
    EXPECT_EQ(nullptr, standIn->camera->getObservable());
    EXPECT_EQ(CameraControl::FollowNone, standIn->camera->getFollowMode());
    EXPECT_TRUE(log->contains("[battle error]\tkeyPressed F1\t11\tnot exist")) << log->text();
    press(OIS::KC_SPACE);
    EXPECT_EQ(static_cast<Cortex::Observable*>(player().scene()), standIn->camera->getObservable());
}

// Floods: what a hostile or broken stream may send at once costs the client only a bounded
// share of each frame, and no more combatants or waiting messages than a battle can have.

TEST_F(BattlePlayerTest, AFloodOfDueMessagesPlaysInOrderOverFramesOfBoundedWork)
{
    using Player = ReplaySerializerImpl_v1_0;
    makeFront(1.0, true);
    sendOne(clockMessage(0, 0));
    step(0.0);
    ASSERT_TRUE(player().started());
    const std::size_t count = 3 * Player::kMaxMessagesPerFrame + 17;
    std::vector<DynamicProperty> flood;
    std::vector<double> expected;
    for (std::size_t n = 1; n <= count; ++n) {
        flood.push_back(death(0.5, static_cast<double>(n)));
        expected.push_back(static_cast<double>(n));
    }
    Heard heard({"Logic_EntityDead"});
    sendList(flood);
    EXPECT_EQ(count, player().queuedMessages());
    EXPECT_TRUE(heard.got.empty());

    EXPECT_LE(player().frameMessages(), Player::kMaxMessagesPerFrame) << "the batch's own share";
    EXPECT_GT(player().pendingMessages(), 0u) << "the rest waits, packed, for the next frames";

    std::size_t frames = 0;
    std::size_t heardBefore = 0;
    while (player().queuedMessages() > 0 && frames <= count) {
        step(frames == 0 ? 1.0 : 0.0);
        ++frames;
        const std::size_t played = heard.got.size() - heardBefore;
        heardBefore = heard.got.size();
        EXPECT_LE(player().frameMessages(), Player::kMaxMessagesPerFrame) << "frame " << frames;
        EXPECT_LE(played, player().frameMessages()) << "frame " << frames;
        EXPECT_GE(player().frameMessages(), 1u) << "every frame goes on, frame " << frames;
    }
    EXPECT_EQ(0u, player().queuedMessages());
    EXPECT_GE(frames, count / Player::kMaxMessagesPerFrame);
    EXPECT_EQ(expected, deaths(heard)) << "all of them, in the order they came";
}

TEST_F(BattlePlayerTest, AFloodOfMessagesThatRunOnArrivalGoesOnInTheNextFramesInOrder)
{
    using Player = ReplaySerializerImpl_v1_0;
    makeFront(1.0, true);
    sendOne(mapMessage());
    sendOne(clockMessage(0, 0));
    sendOne(combatant(0.0, 11, 42, "Ann", "1", 400, 1000));
    ASSERT_NE(nullptr, entity(11));
    step(0.0);
    auto name = [this] { return entity(11)->getProperties().get("Name").getString(); };

    // Objects at time 0 run as they come: renames of the combatant, then a death that waits
    // in the queue behind them.
    const std::size_t count = 2 * Player::kMaxMessagesPerFrame + 5;
    std::vector<DynamicProperty> flood;
    for (std::size_t n = 0; n < count; ++n) {
        flood.push_back(object(
            0.0, bag({{"CharID", PropertyValue(11.0)}, {"Name", PropertyValue("n" + std::to_string(n))}}),
            ""));
    }
    flood.push_back(death(0.0, 99));
    Heard heard({"Logic_EntityDead"});
    sendList(flood);
    EXPECT_LE(player().frameMessages(), Player::kMaxMessagesPerFrame);
    EXPECT_GT(player().pendingMessages(), 0u) << "the rest waits for the next frames";
    EXPECT_EQ(count + 1, player().frameMessages() + player().queuedMessages());
    EXPECT_EQ("n" + std::to_string(player().frameMessages() - 1), name());

    std::size_t frames = 0;
    while (player().queuedMessages() > 0 && frames <= count) {
        step(0.0);
        ++frames;
        EXPECT_LE(player().frameMessages(), Player::kMaxMessagesPerFrame) << "frame " << frames;
        EXPECT_GE(player().frameMessages(), 1u) << "every frame goes on";
        if (player().pendingMessages() > 0) {
            EXPECT_TRUE(heard.got.empty()) << "the death waits behind the renames, frame " << frames;
        }
    }
    EXPECT_EQ(0u, player().queuedMessages());
    EXPECT_GE(frames, 2u);
    EXPECT_EQ("n" + std::to_string(count - 1), name()) << "the last rename is the last one made";
    EXPECT_EQ(std::vector<double>{99}, deaths(heard));
}

TEST_F(BattlePlayerTest, MessagesTimedFarOutsideTheBattleAreDroppedWithALine)
{
    using Player = ReplaySerializerImpl_v1_0;
    const double edge = Player::kMaxBattleSeconds;
    const std::string line = "[battlebug] dropped ";
    const std::string reason = " timed far outside the battle";

    // Known as they come: the clock is set.
    makeFront(1.0, true);
    sendOne(clockMessage(0, 0));
    Heard heard({"Logic_EntityDead"});
    log->clear();
    sendList({death(-edge, 1), death(0.5, 2), death(1e9, 3), death(-1e9, 4), death(edge + 0.5, 5),
              death(edge, 6)});
    EXPECT_EQ(3u, player().queuedMessages());
    EXPECT_EQ(1u, log->count(line + "3 battle messages:" + reason)) << log->text();
    EXPECT_EQ(1u, log->count("the first: \"dea\" at 1000000000 s with the battle starting at 0 s"))
        << log->text();
    step(1.0);
    EXPECT_EQ((std::vector<double>{1, 2}), deaths(heard));
    step(edge);
    EXPECT_EQ((std::vector<double>{1, 2, 6}), deaths(heard));
    EXPECT_EQ(0u, player().queuedMessages());

    // Queued before the clock: known when they reach the front, and the rest goes on.
    makeFront(1.0, true);
    heard.got.clear();
    log->clear();
    sendList({death(1e9, 7), death(0.5, 8)});
    EXPECT_EQ(2u, player().queuedMessages());
    EXPECT_EQ(0u, log->count(reason)) << "no start to measure against yet";
    sendOne(clockMessage(0, 0));
    step(1.0);
    EXPECT_EQ(std::vector<double>{8}, deaths(heard));
    EXPECT_EQ(1u, log->count(line + "1 battle message:" + reason)) << log->text();

    // Measured from the start, not the clock: a battle joined long after its start keeps
    // what lies within it.
    makeFront(1.0, true);
    heard.got.clear();
    sendOne(clockMessage(100, -(edge - 10)));
    sendList({death(110, 9), death(100 + edge - 5, 10)});
    step(0.0);
    EXPECT_EQ(std::vector<double>{9}, deaths(heard));
    step(5.0);
    EXPECT_EQ((std::vector<double>{9, 10}), deaths(heard));
}

TEST_F(BattlePlayerTest, AMessageTimedLateHoldsNoDueOneBack)
{
    using Player = ReplaySerializerImpl_v1_0;
    makeFront(1.0, true);
    sendOne(clockMessage(0, 0));
    step(0.0);
    Heard heard({"Logic_EntityDead"});
    // Inside the hour, so kept: it comes first, and a hundred due ones follow it.
    std::vector<DynamicProperty> batch = {death(3500.0, 999)};
    std::vector<double> due;
    for (int n = 1; n <= 100; ++n) {
        batch.push_back(death(0.5, n));
        due.push_back(n);
    }
    sendList(batch);
    step(1.0);
    EXPECT_GE(deaths(heard).size(), Player::kMinMessagesPerFrame)
        << "they play on the frame their time comes";
    for (int frame = 0; frame < 100 && player().queuedMessages() > 1; ++frame) {
        step(0.0);
    }
    EXPECT_EQ(due, deaths(heard)) << "all of them, in the order they came, the clock standing";
    EXPECT_EQ(1u, player().queuedMessages()) << "the late one waits for its time";
}

TEST_F(BattlePlayerTest, TheQueueHoldsSoManyMessagesAndBytesAndSaysSoOnce)
{
    using Player = ReplaySerializerImpl_v1_0;
    struct Case {
        const char* name;
        // The count bound to set (the byte bound stays the player's own), the bytes each
        // message carries beyond its fields, and how many come.
        std::size_t countBound;
        std::size_t payload;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"more messages than the count bound", 100, 0, 150},
        {"more bytes than the byte bound", Player::kMaxQueuedMessages, std::size_t(1) << 20, 70},
    };
    const std::string told = "the battle's queue holds at most ";
    const std::string total = " battle messages in all: the battle's queue was full";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeFront(1.0, true);
        player().setQueueBounds(c.countBound, Player::kMaxQueuedBytes);
        sendOne(clockMessage(0, 0));
        step(0.0);
        log->clear();
        const auto flooding = [&](double id) {
            return message("dea", 3000.0,
                           {{"3", PropertyValue(id)}, {"9", PropertyValue(std::string(c.payload, 'x'))}});
        };
        const std::size_t bytes = pack(flooding(1)).size();
        const std::size_t kept = std::min(c.countBound, Player::kMaxQueuedBytes / bytes);
        ASSERT_LT(kept, c.count);
        for (std::size_t n = 1; n <= c.count; ++n) {
            sendOne(flooding(static_cast<double>(n)));
            EXPECT_LE(player().queuedMessages(), kept);
            EXPECT_LE(player().queuedBytes(), Player::kMaxQueuedBytes);
        }
        for (int frame = 0; frame < 1000 && player().pendingMessages() > 0; ++frame) {
            step(0.0);
        }
        EXPECT_EQ(kept, player().queuedMessages());
        EXPECT_EQ(kept * bytes, player().queuedBytes());
        EXPECT_EQ(1u, log->count("[battlebug] dropped ")) << log->text();
        EXPECT_EQ(1u, log->count(told)) << log->text();

        // A due message still gets in: the latest-timed one gives way, and the drop is only
        // counted.
        Heard heard({"Logic_EntityDead"});
        DynamicProperty due = flooding(0);
        due.set("2", PropertyValue(0.5));
        sendOne(due);
        // Played on the first frame, or the next when the last one's work left it packed.
        for (int frame = 0; frame < 2 && deaths(heard).empty(); ++frame) {
            step(1.0);
        }
        EXPECT_EQ(std::vector<double>{0}, deaths(heard));
        EXPECT_EQ(kept - 1, player().queuedMessages());
        EXPECT_EQ(1u, log->count("[battlebug] dropped ")) << log->text();

        // The battle's end tells how many went in all.
        front.reset();
        EXPECT_EQ(1u, log->count(std::to_string(c.count - kept + 1) + total)) << log->text();
    }
}

TEST_F(BattlePlayerTest, RoleNamesAreCutToWhatARoleMayHaveAndLargeMessagesGoOverFrames)
{
    using Player = ReplaySerializerImpl_v1_0;
    makeFront(1.0, true);
    sendOne(mapMessage());
    sendOne(clockMessage(0, 0));
    step(0.0);
    // 0.9 MB names of two-byte characters: a cut between a character's bytes would leave half
    // of one.
    const std::string e = "\xC3\xA9";
    std::string huge = "Ann";
    std::string cut = "Ann";
    for (int n = 0; n < 450000; ++n) {
        huge += e;
        if (n < 21) {
            cut += e;
        }
    }
    std::vector<DynamicProperty> roles;
    for (int n = 0; n < 16; ++n) {
        roles.push_back(combatant(0.0, 100 + n, 500 + n, huge, n % 2 ? "1" : "2", 100, 1000));
    }
    const std::size_t bytes = pack(roles.front()).size();
    // What a frame may unpack, and one message more that began before it was spent.
    const std::size_t perFrame = 1 + Player::kMaxMessagesPerFrame * Player::kBytesPerCost / bytes;
    ASSERT_LT(perFrame, roles.size());
    Heard heard({"UI_BattleFieldInfoAlliesData", "UI_BattleFieldInfoEnemiesData"});

    sendList(roles);
    EXPECT_LE(player().frameMessages(), perFrame);
    EXPECT_GT(player().pendingMessages(), 0u) << "the rest goes on in the next frames";
    int frames = 0;
    while (player().pendingMessages() > 0 && frames < 100) {
        step(0.0);
        ++frames;
        EXPECT_LE(player().frameMessages(), perFrame) << "frame " << frames;
    }
    EXPECT_EQ(0u, player().pendingMessages());

    for (int n = 0; n < 16; ++n) {
        ASSERT_NE(nullptr, entity(100 + n)) << n;
        EXPECT_EQ(cut, entity(100 + n)->getProperties().get("RoleName").getString()) << n;
        EXPECT_EQ(cut, player().roleNames().at(n % 2 ? "1" : "2").at(500 + n)) << n;
    }
    ASSERT_EQ(2 * roles.size(), heard.got.size()) << "both lists go out once per new role";
    for (const auto& [name, table] : heard.got) {
        for (const auto& [key, value] : table) {
            if (key.rfind("PlayerName", 0) == 0) {
                EXPECT_EQ(cut, value.getString()) << name << " " << key;
            }
        }
    }
}

// A combatant without a figure (no rig named): the entity and the tables as any other, at a
// fraction of the cost, so that a battle of hundreds stays quick to make. Role 0: a monster,
// which no role owns.
DynamicProperty bareCombatant(double charId, double role, const std::string& force)
{
    DynamicProperty entity = bag({{"CharID", PropertyValue(charId)}});
    if (role != 0.0) {
        entity.set("SelfRole", PropertyValue(role));
        entity.set("RoleName", PropertyValue("Role " + std::to_string(role)));
    }
    DynamicProperty out = message("obj", 0.0);
    out.set("3", PropertyValue(pack(entity)));
    out.set("4", PropertyValue(pack(DynamicProperty())));
    out.set("5", PropertyValue(propertyMap(force, 100, 1000)));
    return out;
}

DynamicProperty removal(double charId)
{
    DynamicProperty out = message("obj", 0.0);
    out.set("3",
            PropertyValue(pack(bag({{"CharID", PropertyValue(charId)}, {"Removed", PropertyValue(1)}}))));
    out.set("4", PropertyValue(pack(DynamicProperty())));
    out.set("5", PropertyValue(std::string()));
    return out;
}

TEST_F(BattlePlayerTest, ABattlefieldHoldsSoManyCombatantsAtOnceAndThoseThatLeaveMayComeBack)
{
    using Player = ReplaySerializerImpl_v1_0;
    const std::size_t cap = Player::kMaxCombatants;
    makeFront(1.0, true);
    sendOne(mapMessage());
    // What the first frames of a crowd do not make, the next ones do.
    auto settle = [this] {
        for (int frame = 0; frame < 5000 && player().pendingMessages() > 0; ++frame) {
            step(0.0);
        }
        ASSERT_EQ(0u, player().pendingMessages());
    };
    // Monsters have no role, and nothing counts them: more than the players' fifty stand.
    const std::size_t monsters = 60;
    std::vector<DynamicProperty> crowd;
    for (std::size_t n = 0; n < monsters; ++n) {
        crowd.push_back(bareCombatant(1000.0 + n, 0, "2"));
    }
    sendList(crowd);
    ASSERT_NO_FATAL_FAILURE(settle());
    for (std::size_t n = 0; n < monsters; ++n) {
        EXPECT_NE(nullptr, entity(1000.0 + n)) << "monster " << n;
    }
    // Then players' characters, up to the bound.
    crowd.clear();
    for (std::size_t n = monsters; n < cap; ++n) {
        crowd.push_back(bareCombatant(1000.0 + n, 1.0 + n / 5, n % 2 ? "1" : "2"));
    }
    sendList(crowd);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(cap, player().presentCombatants());
    std::size_t standing = 0;
    for (std::size_t n = 0; n < cap; ++n) {
        standing += entity(1000.0 + n) != nullptr;
    }
    EXPECT_EQ(cap, standing) << "every combatant up to the bound stands";

    // One more than the field holds is refused with one line; the tables stay as they were.
    step(0.0);
    log->clear();
    crowd.clear();
    for (std::size_t n = cap; n < cap + 10; ++n) {
        crowd.push_back(bareCombatant(1000.0 + n, 1.0 + n / 5, "1"));
    }
    sendList(crowd);
    ASSERT_NO_FATAL_FAILURE(settle());
    for (std::size_t n = cap; n < cap + 10; ++n) {
        EXPECT_EQ(nullptr, entity(1000.0 + n)) << "combatant " << n;
    }
    EXPECT_EQ(cap, player().charForce().size()) << "the refused ones touch no table";
    EXPECT_EQ(100.0 * (cap - monsters) / 2, player().forcePower().at("1"));
    EXPECT_EQ(1u,
              log->count("[battlebug] dropped 10 battle messages: \"obj\" of one combatant more than the " +
                         std::to_string(cap) + " a battlefield holds at once; the first: combatant " +
                         std::to_string(1000 + cap)))
        << log->text();

    // Those in the battle go on changing and leaving; one that leaves makes room, and comes
    // back as it was, while a newcomer still finds the field full once it has.
    sendOne(object(0.0, bag({{"CharID", PropertyValue(1000.0)}, {"Name", PropertyValue("Renamed")}}), ""));
    ASSERT_NE(nullptr, entity(1000));
    EXPECT_EQ("Renamed", entity(1000)->getProperties().get("Name").getString());
    step(0.0);
    sendOne(removal(1000));
    EXPECT_EQ(nullptr, entity(1000));
    EXPECT_EQ(cap - 1, player().presentCombatants());
    step(0.0);
    sendList({bareCombatant(1000, 0, "2"), bareCombatant(2000, 99, "1")});
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_NE(nullptr, entity(1000)) << "back in the battle it left";
    EXPECT_EQ(nullptr, entity(2000)) << "the field is full again";
    EXPECT_EQ(cap, player().presentCombatants());
    EXPECT_EQ(cap, player().charForce().size()) << "the one back was known already";

    // One taken away without "Removed" (the server's leave message reaches the entities
    // directly) makes room as well.
    events->fireEvent("_p_45", bag({{"1", PropertyValue(1001.0)}}), true);
    ASSERT_EQ(nullptr, entity(1001));
    step(0.0);
    sendOne(bareCombatant(2001, 99, "1"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_NE(nullptr, entity(2001)) << "the room the other one left";
    EXPECT_EQ(cap, player().presentCombatants());
}

TEST_F(BattlePlayerTest, CombatantsThatComeAndGoWithoutEndStopAtWhatTheBattleKeeps)
{
    using Player = ReplaySerializerImpl_v1_0;
    const std::size_t known = Player::kMaxCombatantsKnown;
    makeFront(1.0, true);
    sendOne(mapMessage());
    // Each comes and leaves at once: never more than one stands, and every one is new to the
    // battle's tables.
    const std::size_t count = known + 20;
    std::vector<DynamicProperty> stream;
    for (std::size_t n = 0; n < count; ++n) {
        stream.push_back(bareCombatant(10000.0 + n, 1, "1"));
        stream.push_back(removal(10000.0 + n));
    }
    log->clear();
    sendList(stream);
    for (int frame = 0; frame < 20000 && player().pendingMessages() > 0; ++frame) {
        step(0.0);
    }
    ASSERT_EQ(0u, player().pendingMessages());
    EXPECT_EQ(0u, player().presentCombatants());
    EXPECT_EQ(known, player().charForce().size());
    EXPECT_EQ(known, player().charProps().size());
    EXPECT_EQ(known, player().roleChars().at(1).size());
    EXPECT_EQ(known * 100.0, player().forcePower().at("1"));
    EXPECT_EQ(1u, log->count("of each a battle keeps; the first: combatant " + std::to_string(10000 + known)))
        << log->text();
    EXPECT_EQ(0u, log->count("the first: combatant " + std::to_string(10000 + known - 1))) << log->text();

    // One it knows still comes back.
    step(0.0);
    sendOne(bareCombatant(10000, 1, "1"));
    EXPECT_NE(nullptr, entity(10000));
    EXPECT_EQ(known, player().charForce().size());
}
