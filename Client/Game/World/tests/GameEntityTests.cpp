// Entities on the client's own timer and event managers, driven frame by frame as the
// rendering loop drives them, over the walk cells of a real 8 x 8-tile floor on the
// engine's terrain scene (gui): their defaults, runs, reports, blocked cells, dashes, casts
// and deaths.
#include "EntityStates.h"
#include "EventManager.h"
#include "FrameDemand.h"
#include "GameEntity.h"
#include "TerraSceneManager.h"
#include "TimerManager.h"
#include "WorldSceneTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Every notification an entity sends, in order.
class BitRecorder : public Cortex::Observer {
public:
    void update(int changeBits) override { bits.push_back(changeBits); }
    std::vector<int> bits;
};

// A game object that has the animations it is given and plays what it is told.
class FakeGameObject : public IGameObject {
public:
    explicit FakeGameObject(std::set<std::string> names) : animations(std::move(names)) {}

    std::string getTypeName() const override { return "Fake"; }
    std::string getName() const override { return "Fake"; }
    Ogre::Vector3 getPosition() const override { return Ogre::Vector3::ZERO; }
    Ogre::Quaternion getOrientation() const override { return Ogre::Quaternion::IDENTITY; }
    Ogre::Vector3 getScale() const override { return Ogre::Vector3::UNIT_SCALE; }
    Ogre::Vector3 getReservedVector() const override { return Ogre::Vector3::ZERO; }
    Ogre::FloatRect getClickRect() const override { return Ogre::FloatRect(); }
    void setName(const std::string&) override {}
    bool setPosition(const Ogre::Vector3&, bool) override { return true; }
    void setOrientation(const Ogre::Quaternion&) override {}
    void setScale(const Ogre::Vector3&) override {}
    void setFacing(const Ogre::Radian&) override {}
    void setDirection(const Ogre::Vector3&) override {}
    void playAnimation(const std::string& name, const std::string&, float) override { current = name; }
    void stopRepeat() override {}
    bool isFinished() const override { return false; }
    std::string getCurrentAnimation() const override { return current; }
    void pause() override {}
    void resume() override {}
    void setVisible(bool show) override { visible = show; }
    void create(StringMap) override {}
    void create(const DynamicProperty&) override {}
    void reset(StringMap) override {}
    void reset(int) override {}
    bool isVisible() const override { return visible; }
    bool hitTest(const DynamicProperty&) override { return false; }
    void playEffect(const std::string&, const std::string&, bool, const std::string&) override {}
    void stopEffect(const std::string&, const std::string&) override {}
    void restartEffect(const std::string&, bool, const std::string&) override {}
    void finishEffect(const std::string&, const std::string&) override {}
    void removeAllEffects() override {}
    bool hasAnimation(const std::string& name) override { return animations.count(name) != 0; }

    std::set<std::string> animations;
    std::string current;
    bool visible = true;
};

// An overhead marker holding a fake game object; counts the retirements of its label.
class FakeMarker : public OverheadMarker {
public:
    FakeMarker(GameEntity& entity, std::set<std::string> animations)
        : object(new FakeGameObject(std::move(animations)))
    {
        entity.attach(this);
    }
    GameObjectPtr getGameObject() const override { return object; }
    void retireLabel() override { ++labelRetired; }
    void update(int) override {}

    boost::shared_ptr<FakeGameObject> object;
    int labelRetired = 0;
};

// Records the named events with their bags.
class EventLog : public SafeSubscriber {
public:
    explicit EventLog(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            subscribeEvent(name, &EventLog::onEvent);
        }
    }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        events.emplace_back(name, args);
        return 0;
    }
    std::vector<std::pair<std::string, DynamicProperty>> named(const std::string& name) const
    {
        std::vector<std::pair<std::string, DynamicProperty>> out;
        for (const auto& e : events) {
            if (e.first == name) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::vector<std::pair<std::string, DynamicProperty>> events;
};

Cortex::Path route(std::initializer_list<Cortex::Vector2D> points)
{
    return Cortex::Path(points);
}

class GameEntities : public WorldTest::WorldSceneTest {
protected:
    void TearDown() override
    {
        // Open every cell barred by a test again.
        for (const auto& cell : barred) {
            scene().mFloor.setMoveAble(cell.first, cell.second, Kest::TileGroup::MoveAbleType());
        }
    }

    // One frame of the rendering loop, as the timer manager sees it.
    void frame(float seconds)
    {
        Ogre::FrameEvent evt;
        evt.timeSinceLastEvent = seconds;
        evt.timeSinceLastFrame = seconds;
        timers.frameStarted(evt);
        timers.frameRenderingQueued(evt);
        timers.frameEnded(evt);
    }

    // Bars the walk cell under the ground point.
    void bar(float x, float z, std::int32_t kind = 2)
    {
        const auto cx = static_cast<std::uint16_t>(x / 32);
        const auto cz = static_cast<std::uint16_t>(z / 32);
        Kest::TileGroup::MoveAbleType cell;
        cell.kind = kind;
        scene().mFloor.setMoveAble(cx, cz, cell);
        barred.emplace_back(cx, cz);
    }

    // The recorder watches one entity at a time: the one made with `watched` set.
    std::unique_ptr<GameEntity> entity(std::int64_t id = 7, bool watched = true)
    {
        auto made = std::make_unique<GameEntity>(id, 0);
        if (watched) {
            made->attach(&recorder);
        }
        return made;
    }

    static std::string actionOf(GameEntity& e) { return e.getActionMachine().currentStateName(); }

    EventManager events;
    TimerManager timers{nullptr};
    BitRecorder recorder;
    EventLog log{"Logic_Report_Position", "Logic_Entity_Stoped", "Logic_UpdateEffect"};
    std::vector<std::pair<std::uint16_t, std::uint16_t>> barred;
};

TEST_F(GameEntities, ANewEntityStandsWithItsDefaultsAndHasAskedForNothing)
{
    auto e = entity(42);
    EXPECT_EQ("Stand", e->getAnimation());
    EXPECT_EQ("none", e->getNextAnimation());
    EXPECT_FLOAT_EQ(1.0f, e->getAnimationSpeed());
    EXPECT_EQ(Ogre::Vector3(-1, 0, 1), e->getDirection());
    EXPECT_EQ(Ogre::Vector3::ZERO, e->getPosition());
    EXPECT_DOUBLE_EQ(100.0, e->getSpeed());
    EXPECT_FALSE(e->isDead());
    EXPECT_EQ("StandActionState", actionOf(*e));
    EXPECT_EQ("StandMovementState", e->getMovementMachine().currentStateName());
    EXPECT_EQ("StandPostureState", e->getPostureMachine().currentStateName());
    EXPECT_TRUE(recorder.bits.empty());
    EXPECT_EQ("GameEntity_42_tick", e->getTimerName());
    EXPECT_TRUE(timers.hasTimer("GameEntity_42_tick"));
    EXPECT_FALSE(timers.isRunning("GameEntity_42_tick"));
    // A stand request on a standing entity asks for nothing either.
    e->stopSkill();
    EXPECT_TRUE(recorder.bits.empty());
    e.reset();
    EXPECT_FALSE(timers.hasTimer("GameEntity_42_tick"));
}

TEST_F(GameEntities, PositionsNeedBothGroundCoordinatesAndLoopingAnimationsAreNotRestarted)
{
    auto e = entity();
    struct Case {
        Ogre::Vector3 point;
        bool taken;
    } places[] = {
        {{0, 5, 10}, false},
        {{10, 5, 0}, false},
        {{-3, 5, 10}, false},
        {{1, 5, 10}, true},
    };
    for (const Case& c : places) {
        recorder.bits.clear();
        const Ogre::Vector3 before = e->getPosition();
        EXPECT_EQ(c.taken, e->setPosition(c.point));
        EXPECT_EQ(c.taken ? c.point : before, e->getPosition());
        EXPECT_EQ(c.taken ? std::vector<int>{2} : std::vector<int>{}, recorder.bits);
    }

    struct Play {
        const char* animation;
        const char* next;
        bool notified;
    } plays[] = {
        {"Stand", "none", false}, {"Hurt", "Stand", true}, {"Hurt", "Stand", true},
        {"Run", "none", true},    {"Run", "none", false},
    };
    for (const Play& p : plays) {
        recorder.bits.clear();
        e->playAnime(p.animation, p.next, 1.0f);
        EXPECT_EQ(p.notified ? std::vector<int>{16} : std::vector<int>{}, recorder.bits) << p.animation;
        EXPECT_EQ(p.animation, e->getAnimation());
    }
}

TEST_F(GameEntities, PropertyUpdatesSendOneNotificationAndSkipMistypedKeys)
{
    auto e = entity();
    struct Case {
        DynamicProperty bag;
        int bits;
        const char* name;
        const char* animation;
        double role;
    };
    DynamicProperty both;
    both.set("Name", PropertyValue("Ann"));
    both.set("Anime", PropertyValue("Sit"));
    both.set("RoleID", PropertyValue(Integer(12)));
    DynamicProperty mistyped;
    mistyped.set("Name", PropertyValue(Integer(5)));
    mistyped.set("Anime", PropertyValue(2.5));
    mistyped.set("RoleID", PropertyValue("many"));
    mistyped.set("CharHP", PropertyValue("10/20"));
    DynamicProperty renamed;
    renamed.set("Name", PropertyValue("Bo"));
    renamed.set("RoleID", PropertyValue(3.5));
    Case cases[] = {
        {both, 49, "Ann", "Sit", 12.0},
        {mistyped, 32, "Ann", "Sit", 12.0},
        {renamed, 33, "Bo", "Sit", 3.5},
    };
    for (const Case& c : cases) {
        recorder.bits.clear();
        e->updateProperties(c.bag);
        EXPECT_EQ(std::vector<int>{c.bits}, recorder.bits);
        EXPECT_EQ(c.name, e->getName());
        EXPECT_EQ(c.animation, e->getAnimation());
        EXPECT_DOUBLE_EQ(c.role, e->getRoleID());
        EXPECT_EQ(c.bag.size(), e->getLastProperties().size());
    }
    // Every key received stays, with its latest value.
    EXPECT_EQ("Bo", e->getProperties().get("Name").getString());
    EXPECT_EQ("10/20", e->getProperties().get("CharHP").getString());
    EXPECT_EQ(4u, e->getProperties().size());
}

TEST_F(GameEntities, ARunReportsWhenItsClockPassesHalfASecondAndStopsAtTheRouteEnd)
{
    struct Case {
        float frameSeconds;
        // Ticks (from 1) after which a "move" report comes, over the first six.
        std::vector<int> reportTicks;
    } cases[] = {
        {0.2f, {3, 6}},
        {0.5f, {2, 4, 6}},
        {0.25f, {3, 6}},
    };
    for (const Case& c : cases) {
        log.events.clear();
        auto e = entity();
        e->setPosition(Ogre::Vector3(20, 0, 20));
        e->runPath(route({{20, 20}, {20, 500}}), true);
        EXPECT_TRUE(timers.isRunning(e->getTimerName()));
        EXPECT_EQ("RunActionState", actionOf(*e));
        EXPECT_EQ("Run", e->getAnimation());
        std::vector<int> reported;
        for (int tick = 1; tick <= 6; ++tick) {
            const std::size_t before = log.named("Logic_Report_Position").size();
            frame(c.frameSeconds);
            const auto reports = log.named("Logic_Report_Position");
            if (reports.size() > before) {
                EXPECT_EQ("move", reports.back().second.get("state").getString());
                EXPECT_EQ(7, reports.back().second.get("ID").getInteger());
                EXPECT_DOUBLE_EQ(e->getPosition().z, reports.back().second.get("z").getDouble());
                reported.push_back(tick);
            }
        }
        EXPECT_EQ(c.reportTicks, reported) << c.frameSeconds;
        // Every step puts the entity at height 0, facing along the route.
        EXPECT_FLOAT_EQ(0.0f, e->getPosition().y);
        EXPECT_FLOAT_EQ(20.0f, e->getPosition().x);
        EXPECT_NEAR(20.0 + 100.0 * 6 * c.frameSeconds, e->getPosition().z, 1e-3);
        EXPECT_FLOAT_EQ(0.0f, e->getDirection().x);
        EXPECT_GT(e->getDirection().z, 0.0f);
    }

    // The end of the route: stopped event, a stop report, Stand, and no more ticks.
    log.events.clear();
    auto e = entity();
    e->runPath(route({{20, 20}, {20, 60}}), true);
    frame(0.25f);
    frame(0.25f);
    ASSERT_EQ(1u, log.named("Logic_Entity_Stoped").size());
    const DynamicProperty stopped = log.named("Logic_Entity_Stoped")[0].second;
    EXPECT_DOUBLE_EQ(60.0, stopped.get("z").getDouble());
    EXPECT_FALSE(stopped.isExist("state"));
    ASSERT_EQ(1u, log.named("Logic_Report_Position").size());
    EXPECT_EQ("stop", log.named("Logic_Report_Position")[0].second.get("state").getString());
    EXPECT_EQ("StandActionState", actionOf(*e));
    EXPECT_EQ("Stand", e->getAnimation());
    EXPECT_FALSE(timers.isRunning(e->getTimerName()));
    EXPECT_TRUE(e->getActivePath().empty());
    frame(0.25f);
    EXPECT_EQ(1u, log.named("Logic_Entity_Stoped").size());
}

// A walk asks for the full frame pace only when it is fast enough to be seen: a figure led
// along at a snail's pace, its height following the slope it climbs, lets the screen rest.
TEST_F(GameEntities, OnlyAWalkTheEyeCanFollowAsksForFrames)
{
    struct Case {
        double speed;
        bool demands;
    } cases[] = {
        {100.0, true},
        {3.0, true},
        {1.0, false}, // the demo world's keeper
        {0.5, false},
    };
    for (const Case& c : cases) {
        auto e = entity();
        e->setPosition(Ogre::Vector3(20, 0, 20));
        e->runPath(route({{20, 20}, {20, 500}}), false);
        e->setSpeed(c.speed);
        FrameDemand::lastDemand = {};
        for (int tick = 1; tick <= 8; ++tick) {
            // The scene sets the height from the ground under the figure between steps.
            e->setHeight(30.0 + 0.05 * tick);
            frame(0.1f);
        }
        EXPECT_GT(e->getPosition().z, 20.0f) << c.speed << " walked";
        EXPECT_EQ(c.demands, FrameDemand::lastDemand != FrameDemand::Clock::time_point{}) << c.speed;
    }
    FrameDemand::lastDemand = {};
}

TEST_F(GameEntities, AStepIntoABarredCellIsDroppedAndARunEndingThereStopsShortOfIt)
{
    struct Case {
        const char* what;
        Cortex::Path path;
        std::vector<std::pair<float, float>> barredPoints;
        // Position after each of three 0.5 s ticks (z; x stays 20).
        std::vector<float> z;
        // Ticks (from 1) after which the run is over.
        int stoppedAfter;
    };
    Case cases[] = {
        // The step of the first tick lands in the barred cell at z 70: dropped, though the
        // route was shortened; the next tick walks on from where the route now starts.
        {"barred midway", route({{20, 20}, {20, 400}}), {{20, 70}}, {20, 120, 170}, 0},
        // The last step lands in a barred cell: the entity stays, and the next tick, with
        // nothing left to walk, stops it there.
        {"barred end", route({{20, 20}, {20, 100}}), {{20, 100}}, {70, 70, 70}, 3},
        // Off the floor (8 tiles = 512 units) counts as barred.
        {"off the floor", route({{20, 480}, {20, 560}}), {}, {480, 480, 480}, 3},
        // Kinds below 2 do not bar.
        {"kind 1", route({{20, 20}, {20, 400}}), {}, {70, 120, 170}, 0},
    };
    for (Case& c : cases) {
        for (const auto& p : c.barredPoints) {
            bar(p.first, p.second);
        }
        if (std::string(c.what) == "kind 1") {
            bar(20, 70, 1);
        }
        log.events.clear();
        auto e = entity();
        e->setPosition(Ogre::Vector3(c.path.front().x, 0, c.path.front().y));
        e->runPath(c.path, false);
        int stoppedAt = 0;
        for (int tick = 1; tick <= 3; ++tick) {
            frame(0.5f);
            EXPECT_FLOAT_EQ(c.z[tick - 1], e->getPosition().z) << c.what << " tick " << tick;
            if (!stoppedAt && !log.named("Logic_Entity_Stoped").empty()) {
                stoppedAt = tick;
            }
        }
        EXPECT_EQ(c.stoppedAfter, stoppedAt) << c.what;
        EXPECT_EQ(c.stoppedAfter ? "StandActionState" : "RunActionState", actionOf(*e)) << c.what;
        EXPECT_EQ(c.stoppedAfter == 0, timers.isRunning(e->getTimerName())) << c.what;
        TearDown();
        barred.clear();
    }
}

TEST_F(GameEntities, RunningAgainLeavesTheOldRunButKeepsTheRunAnimation)
{
    auto e = entity();
    e->setPosition(Ogre::Vector3(20, 0, 20));
    e->runPath(route({{20, 20}, {20, 400}}), false);
    frame(0.2f);
    frame(0.2f);
    EXPECT_NEAR(60.0, e->getPosition().z, 1e-3);
    // The animation the server picked for this run; a restarted "Run" would replace it.
    DynamicProperty walk;
    walk.set("Anime", PropertyValue("Walk"));
    e->updateProperties(walk);
    recorder.bits.clear();
    log.events.clear();

    // The new flag already counts for the stop report of the run that is left.
    e->runPath(route({{20, 60}, {300, 60}}), true);
    ASSERT_EQ(1u, log.named("Logic_Report_Position").size());
    EXPECT_EQ("stop", log.named("Logic_Report_Position")[0].second.get("state").getString());
    for (int bits : recorder.bits) {
        EXPECT_EQ(0, bits & GameEntity::AnimationChanged);
    }
    EXPECT_EQ("Walk", e->getAnimation());
    EXPECT_EQ(route({{20, 60}, {300, 60}}), e->getActivePath());
    EXPECT_TRUE(timers.isRunning(e->getTimerName()));
    frame(0.2f);
    EXPECT_NEAR(40.0, e->getPosition().x, 1e-3);
    EXPECT_NEAR(60.0, e->getPosition().z, 1e-3);
}

TEST_F(GameEntities, RoutesThatLeadNowhereEndTheRunAndNoSpeedMeansNoStep)
{
    // A one-point route (an unreachable end) stops on the first tick instead of running on
    // the spot for ever.
    auto e = entity();
    e->setPosition(Ogre::Vector3(20, 0, 20));
    e->runPath(route({{20, 20}}), true);
    frame(0.2f);
    EXPECT_EQ("StandActionState", actionOf(*e));
    EXPECT_FALSE(timers.isRunning(e->getTimerName()));
    EXPECT_EQ(1u, log.named("Logic_Entity_Stoped").size());

    // Without a forward speed the entity waits on its route, at a finite place.
    auto slow = entity(8, false);
    slow->setPosition(Ogre::Vector3(20, 0, 20));
    for (double speed : {0.0, -50.0}) {
        slow->setSpeed(speed);
        slow->runPath(route({{20, 20}, {20, 400}}), false);
        frame(0.2f);
        frame(0.2f);
        EXPECT_EQ(Ogre::Vector3(20, 0, 20), slow->getPosition());
        EXPECT_EQ("RunActionState", actionOf(*slow));
        slow->setMoveTarget(100, 20);
        EXPECT_FLOAT_EQ(0.0f, slow->stepToTarget(1.0f));
        EXPECT_EQ(Ogre::Vector3(20, 0, 20), slow->getPosition());
    }
}

TEST_F(GameEntities, ACastAtAGroundPointDashesThereInSixTenthsOfASecond)
{
    struct Case {
        const char* what;
        Ogre::Vector3 start;
        Ogre::Vector2 castPoint;
        double speedAfter;
        // z after each 0.2 s tick.
        std::vector<float> z;
    } cases[] = {
        {"dash", {100, 0, 100}, {100, 220}, 200.0, {140, 180, 220, 220}},
        // Onto one's own spot: no speed of 0 afterwards.
        {"zero length", {100, 0, 100}, {100, 100}, 100.0, {100, 100, 100, 100}},
        {"no cast point", {100, 0, 100}, {0, 0}, 100.0, {100, 100, 100, 100}},
    };
    for (const Case& c : cases) {
        auto e = entity();
        e->setPosition(c.start);
        e->castSkill("xyz", c.castPoint);
        EXPECT_EQ("CastSkillActionState", actionOf(*e)) << c.what;
        EXPECT_NEAR(c.speedAfter, e->getSpeed(), 1e-3) << c.what;
        for (std::size_t tick = 0; tick < c.z.size(); ++tick) {
            frame(0.2f);
            EXPECT_NEAR(c.z[tick], e->getPosition().z, 1e-3) << c.what << " tick " << tick;
        }
        EXPECT_FALSE(e->isDashing()) << c.what;
        EXPECT_EQ(Ogre::Vector2::ZERO, e->getCastPoint()) << c.what;
        // The cast has no game object to end it: the tick runs until it is stopped.
        EXPECT_TRUE(timers.isRunning(e->getTimerName())) << c.what;
        EXPECT_NEAR(c.speedAfter, e->getSpeed(), 1e-3) << c.what;
        e->stopSkill();
        EXPECT_FALSE(timers.isRunning(e->getTimerName())) << c.what;
    }

    // A cast stopped mid-dash puts the caster at the dash point at once.
    auto e = entity();
    e->setPosition(Ogre::Vector3(100, 0, 100));
    e->castSkill("xyz", Ogre::Vector2(100, 220));
    frame(0.2f);
    recorder.bits.clear();
    e->stopSkill();
    EXPECT_EQ(Ogre::Vector3(100, 0, 220), e->getPosition());
    EXPECT_EQ(2, recorder.bits.front());
}

TEST_F(GameEntities, SkillAnimationsFollowTheAnimationsOfTheGameObject)
{
    struct Case {
        const char* skill;
        std::set<std::string> has;
        const char* prepare;
        const char* prepareNext;
        const char* cast;
        const char* castNext;
        float castSpeed;
    } cases[] = {
        {"atk", {"Stand2", "Cast1", "Cast2"}, "Stand2", "none", "Attack", "Stand", 1.0f},
        {"atk", {"Cast1", "Cast2"}, "Cast1", "Cast2", "Attack", "Stand", 1.0f},
        {"atk", {"Cast1"}, "Stand", "none", "Attack", "Stand", 1.0f},
        {"cst", {"Cast3", "Cast4"}, "Cast1", "Cast2", "Cast3", "Cast4", 1.0f},
        {"cst", {"Cast3"}, "Cast1", "Cast2", "Cast3", "Stand", 1.0f},
        // Without "Cast3" the cast shows nothing new: the preparation goes on.
        {"cst", {}, "Cast1", "Cast2", "Cast1", "Cast2", 1.0f},
        {"sht", {}, "Shoot1", "Shoot2", "Shoot3", "Stand", 4.0f},
        {"zzz", {"Stand2"}, "Hurt", "Stand", "Hurt", "Stand", 1.0f},
    };
    for (const Case& c : cases) {
        auto e = entity();
        auto marker = std::make_unique<FakeMarker>(*e, c.has);
        e->adoptMarker(std::move(marker));
        e->playAnime("Hurt", "Stand", 1.0f);
        e->prepareSkill(nullptr, c.skill, false);
        EXPECT_EQ("PrepareSkillActionState", actionOf(*e));
        EXPECT_EQ(c.prepare, e->getAnimation()) << c.skill;
        EXPECT_EQ(c.prepareNext, e->getNextAnimation()) << c.skill;
        e->castSkill(c.skill, Ogre::Vector2::ZERO);
        EXPECT_EQ(c.cast, e->getAnimation()) << c.skill;
        EXPECT_EQ(c.castNext, e->getNextAnimation()) << c.skill;
        EXPECT_FLOAT_EQ(c.castSpeed, e->getAnimationSpeed()) << c.skill;
    }

    // Keeping the action only turns the entity toward its target.
    auto e = entity();
    auto target = entity(9, false);
    e->setPosition(Ogre::Vector3(10, 0, 10));
    target->setPosition(Ogre::Vector3(40, 0, 50));
    recorder.bits.clear();
    e->prepareSkill(target.get(), "atk", true);
    EXPECT_EQ("StandActionState", actionOf(*e));
    EXPECT_EQ(Ogre::Vector3(30, 0, 40), e->getDirection());
    EXPECT_EQ(std::vector<int>{4}, recorder.bits);
    // Oneself as target: bit 4 all the same, the facing unchanged.
    recorder.bits.clear();
    e->prepareSkill(e.get(), "atk", true);
    EXPECT_EQ(Ogre::Vector3(30, 0, 40), e->getDirection());
    EXPECT_EQ(std::vector<int>{4}, recorder.bits);
    e->prepareSkill(target.get(), "atk", true);
    e->forgetSkillTarget(target.get());
    EXPECT_EQ(nullptr, e->getSkillTarget());
}

TEST_F(GameEntities, ACastEndsWhenTheGameObjectIsBackAtStand)
{
    auto e = entity();
    auto marker = std::make_unique<FakeMarker>(*e, std::set<std::string>{"Cast3", "Cast4"});
    FakeMarker* fake = marker.get();
    e->adoptMarker(std::move(marker));
    e->castSkill("atk", Ogre::Vector2::ZERO);
    fake->object->current = "Attack";
    frame(0.1f);
    frame(0.1f);
    EXPECT_EQ("CastSkillActionState", actionOf(*e));
    fake->object->current = "Stand";
    frame(0.1f);
    EXPECT_EQ("StandActionState", actionOf(*e));
    EXPECT_EQ("Stand", e->getAnimation());
    EXPECT_FALSE(timers.isRunning(e->getTimerName()));
}

TEST_F(GameEntities, DeathClearsTheEffectsAfterTwoSecondsAndHidesOnlyWhenLeaving)
{
    for (bool leave : {false, true}) {
        log.events.clear();
        auto e = entity(-5);
        auto marker = std::make_unique<FakeMarker>(*e, std::set<std::string>{});
        FakeMarker* fake = marker.get();
        e->adoptMarker(std::move(marker));
        e->setLeaveOnDeath(leave);
        e->setPosition(Ogre::Vector3(50, 0, 50));
        e->runPath(route({{50, 50}, {50, 400}}), false);
        frame(0.5f);
        e->getActionMachine().changeState(DeadActionState::instance());
        EXPECT_EQ("Crash", e->getAnimation());
        EXPECT_EQ("", e->getNextAnimation());
        EXPECT_TRUE(timers.isRunning(e->getTimerName()));
        const Ogre::Vector3 fallen = e->getPosition();
        // Exactly 2 s is not yet past.
        for (int i = 0; i < 4; ++i) {
            frame(0.5f);
        }
        EXPECT_TRUE(log.named("Logic_UpdateEffect").empty());
        EXPECT_TRUE(fake->object->visible);
        frame(0.5f);
        ASSERT_EQ(1u, log.named("Logic_UpdateEffect").size()) << leave;
        const DynamicProperty cleared = log.named("Logic_UpdateEffect")[0].second;
        EXPECT_EQ(-5, cleared.get("ID").getInteger());
        EXPECT_EQ(7, cleared.get("EffectStatus").getInteger());
        for (const char* key : {"EffectClass", "EffectFile", "SourceName"}) {
            EXPECT_EQ("", cleared.get(key).getString());
        }
        EXPECT_EQ(!leave, fake->object->visible);
        EXPECT_EQ(leave ? 1 : 0, fake->labelRetired);
        EXPECT_FALSE(timers.isRunning(e->getTimerName()));
        EXPECT_EQ(fallen, e->getPosition());
        EXPECT_EQ("DeadActionState", actionOf(*e));
        frame(0.5f);
        EXPECT_EQ(1u, log.named("Logic_UpdateEffect").size());
    }
}

TEST_F(GameEntities, EffectsAndStandingPlacesNotifyTheirBits)
{
    auto e = entity();
    e->setEffect(2, "Burn", "Fire01", "Mage");
    EXPECT_EQ(std::vector<int>{256}, recorder.bits);
    EXPECT_EQ(2, e->getEffectStatus());
    EXPECT_EQ("Burn", e->getEffectClass());
    EXPECT_EQ("Fire01", e->getEffectFile());
    EXPECT_EQ("Mage", e->getEffectSource());

    e->runPath(route({{20, 20}, {20, 400}}), false);
    recorder.bits.clear();
    e->standAt(Ogre::Vector3(0, 0, 30), true);
    EXPECT_EQ("StandActionState", actionOf(*e));
    EXPECT_FALSE(timers.isRunning(e->getTimerName()));
    EXPECT_EQ(std::vector<int>{16}, recorder.bits);
    recorder.bits.clear();
    e->standAt(Ogre::Vector3(30, 0, 30), true);
    EXPECT_EQ(std::vector<int>{2}, recorder.bits);
}

} // namespace
