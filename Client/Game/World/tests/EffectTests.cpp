// Skill effects and their pool on the engine's terrain scene with the GL render system
// (gui): real effect objects from the sample skills' templates, real entities the test
// makes, frame time advanced by hand through the timer manager, and the sample sounds on
// OpenAL Soft's null output read back from the audio manager's sources.
#include "AudioFixtures.h"
#include "AudioManager.h"
#include "EffectEntityManager.h"
#include "EffectEntityPool.h"
#include "EventManager.h"
#include "GameEntity.h"
#include "GameObjectEffect.h"
#include "Particles/ParticleSystemManager.h"
#include "ScriptedConnection.h"
#include "TerrainPageSupport.h"
#include "TimerManager.h"
#include "WorldSceneTest.h"

#include <OgreCamera.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreRenderTexture.h>
#include <OgreResourceGroupManager.h>
#include <OgreSceneNode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// These template names do double duty: kFireball is also the key of the pool that holds the flight
// objects, and kCast and kHit come back as the EffectFile of the logged updates.
const std::string kFireball = "Effect/Skill/Fireball";
const std::string kCast = "Effect/Skill/Cast";
const std::string kHit = "Effect/Skill/Hit";
// A power of two, so that frame times add up exactly.
const float kFrame = 1.0f / 32;

// Every "Logic_UpdateEffect" as (entity, effect, status; -1 when left out, skill).
struct Update {
    std::int64_t id;
    std::string effect;
    int status;
    std::string skill;
    // Lets EXPECT_EQ compare whole vectors of updates, so a missing, extra or reordered event
    // fails a test just as a wrong field does.
    bool operator==(const Update& o) const
    {
        return id == o.id && effect == o.effect && status == o.status && skill == o.skill;
    }
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the same namespace as Update.
std::ostream& operator<<(std::ostream& out, const Update& u)
{
    return out << "{" << u.id << ", " << u.effect << ", " << u.status << ", " << u.skill << "}";
}

// Records the updates in the order they are fired. Tests drain it with take(), so each expectation
// covers just the events since the previous take().
class UpdateLog : public SafeSubscriber {
public:
    UpdateLog() { subscribeEvent("Logic_UpdateEffect", &UpdateLog::onUpdate); }
    int onUpdate(const std::string&, const DynamicProperty& args)
    {
        // A skill's effects name their class by their file.
        if (classIsFile) {
            // Message 290 carries class and file separately ("Hit" and "Effect/Skill/Hit"), so the
            // tests of that message clear classIsFile before firing it.
            EXPECT_EQ(args.get("EffectClass").getString(), args.get("EffectFile").getString());
        }
        classes.push_back(args.get("EffectClass").getString());
        // EffectStatus is optional in the bag. It is read only after isExist, and -1 keeps "left
        // out" distinct from the statuses 1, 2, 3, 5 and 6 that the tests expect.
        updates.push_back(
            {args.get("ID").getInteger(), args.get("EffectFile").getString(),
             args.isExist("EffectStatus") ? static_cast<int>(args.get("EffectStatus").getInteger()) : -1,
             args.get("SourceName").getString()});
        return 0;
    }
    std::vector<Update> take()
    {
        std::vector<Update> out;
        // The swap hands over the collected updates and leaves the log empty in one step. The
        // classes list is not drained and keeps growing for the whole test.
        out.swap(updates);
        return out;
    }
    std::vector<Update> updates;
    std::vector<std::string> classes;
    bool classIsFile = true;
};

// The bag of "Logic_Add_A_New_Skill" from entity 1 at (100, 0, 100) to entity 2.
DynamicProperty skill(const std::string& name, const std::string& flightType, const std::string& targetType)
{
    // A skill bag has to be complete: the manager drops one that lacks a key, even a sound key.
    // Tests therefore start from this full bag and override or remove single entries.
    DynamicProperty args;
    args.set("Name", PropertyValue(name));
    args.set("OriginX", PropertyValue(100.0));
    args.set("OriginY", PropertyValue(0.0));
    args.set("OriginZ", PropertyValue(100.0));
    // The way from (100, 100) to (400, 500) on the ground is 300 by 400, so its length is exactly
    // 500. The flight times and the 0.75 slope checked below come from these numbers.
    args.set("ToX", PropertyValue(400.0));
    args.set("ToY", PropertyValue(0.0));
    args.set("ToZ", PropertyValue(500.0));
    // From and To must hold integers; a bag whose From is the text "1" is refused and makes no
    // record.
    args.set("From", PropertyValue(Integer(1)));
    args.set("To", PropertyValue(Integer(2)));
    args.set("OriginEffect", PropertyValue(""));
    args.set("FlightEffect", PropertyValue(kFireball));
    args.set("TargetEffect", PropertyValue(kHit));
    args.set("OriginEffectType", PropertyValue(""));
    args.set("FlightEffectType", PropertyValue(flightType));
    args.set("TargetEffectType", PropertyValue(targetType));
    args.set("OriginSound", PropertyValue(""));
    args.set("FlightSound", PropertyValue(""));
    args.set("TargetSound", PropertyValue(""));
    return args;
}

DynamicProperty named(const std::string& name)
{
    DynamicProperty args;
    args.set("Name", PropertyValue(name));
    return args;
}

// Shared by two test suites through the aliases below, so the suite set-up and tear-down run once
// for each alias. The scene and the audio manager last for a suite, while the effect manager, the
// entities and the log are made anew for each test.
class EffectTest : public WorldTest::WorldSceneTest {
protected:
    static void SetUpTestSuite()
    {
        // Being static, the directory is made once and stays until the program ends, so the second
        // suite to use this class still finds it.
        static AudioFixtures::TempDir openAl;
        AudioFixtures::configureOpenAl(openAl, "");
        WorldSceneTest::SetUpTestSuite();
        // getSingleton needs Ogre's resource manager to exist already, so the base class sets up
        // the scene first. The sound folder is then registered before any test asks for a sample
        // by its bare file name.
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(QOR_MEDIA_DIR "/Sounds/Skill", "FileSystem",
                                   Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        audio = new Kest::AudioManager();
        audio->setInitRetryDelay(std::chrono::milliseconds(0));
        ASSERT_TRUE(audio->init(0));
    }
    static void TearDownTestSuite()
    {
        // Taken down in the reverse order of set-up, the audio manager before the scene. The next
        // suite makes a new one.
        delete audio;
        audio = nullptr;
        WorldSceneTest::TearDownTestSuite();
    }

    void SetUp() override
    {
        // The pulse clock is reset through a static call because it belongs to no single manager.
        // Without the reset, time left over from an earlier test would shift the ticks that the
        // pulse test counts from zero.
        EffectEntityManager::resetPulse();
        effects = std::make_unique<EffectEntityManager>();
        // The lookup hands out plain pointers that the entities map owns. An unknown id gives
        // null, which is how the tests make a target vanish: they erase it from the map.
        effects->setEntityLookup([this](std::int64_t id) -> GameEntity* {
            auto found = entities.find(id);
            return found == entities.end() ? nullptr : found->second.get();
        });
        // The two entities stand exactly where the bag from skill() says the skill starts and
        // ends, so a flight's length is the same by either source.
        place(1, Ogre::Vector3(100, 0, 100));
        place(2, Ogre::Vector3(400, 0, 500));
        // Several tests expect an exact number of log lines, so lines from earlier tests must not
        // be there to be counted.
        environment->log->clear();
    }
    void TearDown() override
    {
        // The manager goes first, while the entities its lookup points to still exist.
        effects.reset();
        entities.clear();
    }

    void place(std::int64_t id, const Ogre::Vector3& at)
    {
        // The index operator adds an empty slot for a new id, which is then filled. A known id
        // keeps its entity and is only moved, so placing it again during a flight moves the very
        // target the flight is heading for.
        auto& e = entities[id];
        if (!e) {
            e = std::make_unique<GameEntity>(id, 1);
        }
        e->setPosition(at);
    }

    // One frame of the rendering loop as the timer manager sees it.
    void frame(float seconds = kFrame)
    {
        Ogre::FrameEvent evt;
        evt.timeSinceLastEvent = seconds;
        evt.timeSinceLastFrame = seconds;
        // Ogre calls a frame listener in this order, so timers see the same sequence as in a
        // rendered frame although nothing is drawn.
        timers.frameStarted(evt);
        timers.frameRenderingQueued(evt);
        timers.frameEnded(evt);
    }

    void fire(const std::string& event, const DynamicProperty& args) { events.fireEvent(event, args); }
    // Adds the skill and starts its flight.
    void cast(const DynamicProperty& args)
    {
        // The record has to exist before its flight is asked for, because a flight event for an
        // unknown name does nothing.
        fire("Logic_Add_A_New_Skill", args);
        fire("Logic_DO_FlightEffect", named(args.get("Name").getString()));
    }

    GameObjectPtr flightOf(const std::string& name) const
    {
        // A name without a record makes at() throw and fails the test, while a record whose flight
        // never began gives a null pointer. Callers that expect a flight can therefore tell the
        // two cases apart.
        return effects->getRecords().at(name).flightSlot.object;
    }

    Audio::Source* source(const std::string& name) const
    {
        // Gives null once a sound's source is gone; the sound test uses that to see that a loop
        // has stopped.
        return audio->getAudioSystem().getSourceByName(name);
    }

    static inline Kest::AudioManager* audio = nullptr;
    EventManager events;
    TimerManager timers{nullptr};
    UpdateLog log;
    std::map<std::int64_t, std::unique_ptr<GameEntity>> entities;
    // Declared after the entities and the log, so it is also destroyed before them if a test ends
    // without the normal tear-down.
    std::unique_ptr<EffectEntityManager> effects;
};

using EffectPool = EffectTest;
using SkillEffects = EffectTest;

TEST_F(EffectPool, HandsOutNamedObjectsFirstInFirstOut)
{
    EffectEntityPool pool;
    // EXPECT_THROW checks only the type, so the inner try compares the message and then throws the
    // same exception on for the outer check.
    EXPECT_THROW(
        {
            try {
                pool.GetEffectEntity();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ("EffectEntityPool IS NOt Init!", e.what());
                throw;
            }
        },
        std::runtime_error);
    pool.Init(kFireball);
    try {
        pool.Init(kFireball);
        ADD_FAILURE() << "a second Init passed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("EffectEntityPool IS Already Init!", e.what());
    }

    const GameObjectPtr first = pool.GetEffectEntity();
    const GameObjectPtr second = pool.GetEffectEntity();
    // An object's name is the template, a running number from 0 and a fixed suffix, so the first
    // one here is "Effect/Skill/Fireball0|FlightEffect".
    EXPECT_EQ(kFireball + "0|FlightEffect", first->getName());
    EXPECT_EQ(kFireball + "1|FlightEffect", second->getName());
    ASSERT_NE(nullptr, dynamic_cast<GameObjectEffect&>(*first).getParticleSystem());
    EXPECT_EQ(2, pool.getCreatedCount());
    EXPECT_EQ(2u, pool.getUsedList().size());

    // Position and scale are moved away from their defaults on purpose; otherwise the checks for a
    // zero position and unit scale after reuse would pass even if nothing were reset.
    first->setPosition(Ogre::Vector3(5, 6, 7), false);
    first->setScale(Ogre::Vector3(3, 3, 3));
    first->playAnimation("repeat", "none", 1.0f);
    first->setVisible(true);
    // The order of these two releases decides what follows: the free list is a queue, so first
    // must be handed out again before second.
    pool.ReleaseEffectEntity(first);
    pool.ReleaseEffectEntity(second);
    auto& effect = dynamic_cast<GameObjectEffect&>(*first);
    EXPECT_TRUE(first->isFinished());
    EXPECT_FALSE(effect.getParticleSystem()->isRunning());
    EXPECT_FALSE(effect.getNode()->getAttachedObject(0)->isVisible());

    // The first released comes back first, reset; nothing new is made.
    const GameObjectPtr again = pool.GetEffectEntity();
    EXPECT_EQ(first, again);
    EXPECT_EQ(Ogre::Vector3::ZERO, again->getPosition());
    EXPECT_EQ(Ogre::Vector3::UNIT_SCALE, again->getScale());
    // Taking first out leaves second at the head of the free list, and the created count stays at
    // 2 because a free object is used before a new one is made.
    EXPECT_EQ(second, pool.getFreeList().front());
    EXPECT_EQ(2, pool.getCreatedCount());

    // A second release asserts and changes neither list.
    pool.ReleaseEffectEntity(again);
    try {
        pool.ReleaseEffectEntity(again);
        ADD_FAILURE() << "a double release passed";
    } catch (const std::runtime_error& e) {
        // Only part of the text is compared, so the message may carry more than this phrase.
        EXPECT_NE(std::string::npos, std::string(e.what()).find("ReleaseEffectEntity, but not in used."))
            << e.what();
    }
    // A double entry would let the pool hand the same object to two flights at once, so the
    // refused release must leave it in the free list just once.
    EXPECT_EQ(1, std::count(pool.getFreeList().begin(), pool.getFreeList().end(), again));
    EXPECT_EQ(2u, pool.getFreeList().size());
    EXPECT_TRUE(pool.getUsedList().empty());
}

TEST_F(SkillEffects, AFlightHomesInAndArrivesWhenItsTimeRunsOut)
{
    struct Case {
        const char* type;
        // The speed in units per second that goes with the flight type. The check of the remaining
        // time below ties the two together: "Fly" is 300 and "HSFly" is 1000.
        float speed;
        bool targetMoves;
    } cases[] = {{"Fly", 300, false}, {"HSFly", 1000, false}, {"Fly", 300, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + std::string(c.targetMoves ? " to a moving target" : ""));
        place(2, Ogre::Vector3(400, 0, 500));
        cast(skill("bolt", c.type, "Once"));
        fire("Logic_DO_TargetEffect", named("bolt")); // comes on arrival instead
        ASSERT_TRUE(effects->getFlying().count("bolt"));
        const GameObjectPtr object = flightOf("bolt");
        ASSERT_TRUE(object);
        EXPECT_EQ(Ogre::Vector3(100, 0, 100), object->getPosition());
        EXPECT_FALSE(object->isFinished());
        // The 500 units take 500 / 300 = 1.667 s for "Fly" and 500 / 1000 = 0.5 s for "HSFly".
        const float time = 500.0f / c.speed; // ground distance 300, 400
        EXPECT_FLOAT_EQ(time, effects->getRecords().at("bolt").flightSlot.remaining);
        EXPECT_TRUE(log.take().empty());

        float elapsed = 0.0f;
        bool halfway = false;
        // The ten-second limit only keeps a flight that never lands from hanging the test; the
        // checks after the loop then report it.
        while (effects->getFlying().count("bolt") && elapsed < 10.0f) {
            frame();
            elapsed += kFrame;
            if (!halfway && elapsed >= time / 2) {
                halfway = true;
                // Mid-flight the ball is between the two, moving toward the target.
                const Ogre::Vector3 at = object->getPosition();
                // Half-way along z lies at 300. The bounds are wide because the half-way frame
                // comes slightly late: for "Fly" it is frame 27, at 0.844 s instead of 0.833 s.
                EXPECT_GT(at.z, 150.0f);
                EXPECT_LT(at.z, 450.0f);
                EXPECT_NEAR((at.x - 100.0f) / (at.z - 100.0f), 0.75f, 0.01f);
                if (c.targetMoves) {
                    // The target jumps away while the ball is in the air. The arrival time checked
                    // below stays the same, so moving the target changes where the flight goes but
                    // not how long it takes.
                    place(2, Ogre::Vector3(900, 0, 100));
                }
            }
            if (effects->getFlying().count("bolt")) {
                EXPECT_TRUE(log.updates.empty()) << "at " << elapsed;
            }
        }
        // The first tick whose time left before it is no more than one tick lands it.
        EXPECT_GE(elapsed, time - 1e-4f);
        // "Fly" lands on tick 54: before it 1.667 - 53/32 = 0.010 s are left, less than a tick of
        // 0.031 s, while before tick 53 there were still 0.042 s. "HSFly" lands on tick 16,
        // exactly at 0.5 s.
        EXPECT_LT(elapsed, time + kFrame + 1e-4f);
        // Landing shows the target effect with status 1 and sends status 5 straight after it, in
        // the same tick.
        const std::vector<Update> landed = {{2, kHit, 1, "bolt"}, {2, kHit, 5, "bolt"}};
        EXPECT_EQ(landed, log.take());
        const EffectEntityPool& pool = effects->getPool(kFireball);
        EXPECT_TRUE(pool.getUsedList().empty());
        EXPECT_EQ(object, pool.getFreeList().back());
        EXPECT_TRUE(object->isFinished());
        EXPECT_TRUE(effects->getRecords().count("bolt")); // never stopped
    }
    // One object served all three flights.
    EXPECT_EQ(1, effects->getPool(kFireball).getCreatedCount());
}

TEST_F(SkillEffects, MidFlightTheBallIsDrawnBetweenTheTwo)
{
    // Above the floor (50), seen from the south-east and above.
    place(1, Ogre::Vector3(100, 60, 100));
    place(2, Ogre::Vector3(400, 60, 500));
    DynamicProperty args = skill("bolt", "Fly", "Once");
    args.set("OriginY", PropertyValue(60.0));
    cast(args);
    // 27 frames are 0.844 s, or about 253 units at 300 a second, which puts the ball near x = 252
    // and z = 302.
    for (int i = 0; i < 27; ++i) { // half of the 1.67 s
        frame();
    }
    const GameObjectPtr ball = flightOf("bolt");
    const Ogre::Vector3 at = ball->getPosition();
    EXPECT_NEAR(250.0f, at.x, 15.0f);
    EXPECT_NEAR(300.0f, at.z, 20.0f);
    auto& effect = dynamic_cast<GameObjectEffect&>(*ball);
    // Particles are born where the node was last brought up to date: at the ball.
    effect.getNode()->_update(true, false);
    // The time is given to the particle system directly, so that particles exist to be drawn while
    // the ball itself stays where the flight left it.
    for (int step = 0; step < 4; ++step) {
        effect.getParticleSystem()->_update(0.1f);
    }

    TerrainTest::OffscreenView view(scene(), 640, 480);
    Ogre::SceneNode* eye = scene().getRootSceneNode()->createChildSceneNode(Ogre::Vector3(450, 400, 800));
    eye->attachObject(view.camera);
    eye->lookAt(Ogre::Vector3(250, 60, 300), Ogre::Node::TS_WORLD);
    eye->_update(true, false);
    // Both pictures come from the same camera and moment and differ only in the ball's visibility,
    // so any changed pixel belongs to the effect.
    ball->setVisible(false);
    const std::vector<unsigned char> without = view.update();
    ball->setVisible(true);
    const std::vector<unsigned char> with = view.update();
    view.texture->getBuffer()->getRenderTarget()->writeContentsToFile(environment->scratch.path() +
                                                                      "/flight.png");

    // Around the ball the picture changes; far from it nothing does.
    auto changed = [&](const Ogre::Vector3& point) {
        // Adds up the colour differences in a square of 7 by 7 pixels around the projected point.
        // The point must lie at least 3 pixels inside the picture, because the offsets index the
        // 640-pixel rows directly.
        const Ogre::Vector2 p = worldToScreen(view.camera, point);
        int gained = 0;
        for (int dy = -3; dy <= 3; ++dy) {
            for (int dx = -3; dx <= 3; ++dx) {
                const std::size_t offset =
                    (static_cast<std::size_t>(p.y + dy) * 640 + static_cast<std::size_t>(p.x + dx)) * 4;
                // Each pixel takes four bytes, of which the first three are compared. The bytes
                // widen to int before the subtraction, so a darker pixel gives a negative number
                // that abs turns into a change.
                for (int c = 0; c < 3; ++c) {
                    gained += std::abs(with[offset + c] - without[offset + c]);
                }
            }
        }
        return gained;
    };
    // 49 pixels times 30 is 1470, an average change of 10 in each of the three compared bytes.
    EXPECT_GT(changed(at), 49 * 30);
    EXPECT_EQ(0, changed(Ogre::Vector3(100, 60, 450)));
    scene().getRootSceneNode()->removeAndDestroyChild(eye);
}

TEST_F(SkillEffects, AFlightStoppedInTheAirStillLandsAndThenGoes)
{
    cast(skill("bolt", "Fly", "Once"));
    // Stopping sends status 5 for the target at once, but the record only turns to "stop" and
    // stays until the ball has landed, which the loop below waits for.
    fire("Logic_STOP_TargetEffect", named("bolt"));
    EXPECT_EQ((std::vector<Update>{{2, kHit, 5, "bolt"}}), log.take());
    EXPECT_EQ("stop", effects->getRecords().at("bolt").state);
    // A hundred frames are ample, since this flight needs 54 ticks; the limit ends the loop if the
    // record is never removed.
    for (int i = 0; i < 100 && effects->getRecords().count("bolt"); ++i) {
        frame();
    }
    EXPECT_FALSE(effects->getRecords().count("bolt"));
    EXPECT_EQ((std::vector<Update>{{2, kHit, 1, "bolt"}, {2, kHit, 5, "bolt"}}), log.take());

    // Without a target to reach, the flight ends at once and shows nothing on it.
    cast(skill("lost", "Fly", "Once"));
    // The lookup now returns null for the target, so the next tick ends the flight and gives its
    // object back to the pool without any update.
    entities.erase(2);
    frame();
    EXPECT_TRUE(effects->getFlying().empty());
    EXPECT_TRUE(log.take().empty());
    EXPECT_TRUE(effects->getPool(kFireball).getUsedList().empty());
    // And without one at the start no flight begins.
    cast(skill("none", "Fly", "Once"));
    EXPECT_TRUE(effects->getFlying().empty());
    EXPECT_FALSE(flightOf("none"));
    EXPECT_TRUE(effects->getPool(kFireball).getUsedList().empty());
}

TEST_F(SkillEffects, FlightsWithNoWayOrNoTimeLandOnTheFirstTick)
{
    // From where the target stands: no distance and no time to divide by.
    DynamicProperty args = skill("touch", "Fly", "Once");
    args.set("OriginX", PropertyValue(400.0));
    args.set("OriginZ", PropertyValue(500.0));
    cast(args);
    // The origin was moved onto the target, so the distance and with it the remaining time are
    // exactly 0, and a single tick is enough to land.
    EXPECT_EQ(0.0f, effects->getRecords().at("touch").flightSlot.remaining);
    frame();
    EXPECT_TRUE(effects->getFlying().empty());
    EXPECT_EQ((std::vector<Update>{{2, kHit, 1, "touch"}, {2, kHit, 5, "touch"}}), log.take());
    EXPECT_TRUE(effects->getPool(kFireball).getUsedList().empty());
}

TEST_F(SkillEffects, OriginAndTargetStatusesByType)
{
    // Each row pairs types with the updates they cause. An origin or target of type "Once" gives 1
    // and is stopped with 5, and "Repeat" gives 2 and 6. "RepeatOnce" mixes them with 2 and 5, and
    // an origin type the manager does not know leaves the status out both times. On a stop the
    // target's update comes before the origin's.
    struct Case {
        const char* originType;
        const char* targetType;
        std::vector<Update> start; // add, flight, target
        std::vector<Update> stop;  // STOP_TargetEffect
    } cases[] = {
        {"Once", "Once", {{1, kCast, 1, "s"}, {2, kHit, 1, "s"}}, {{2, kHit, 5, "s"}, {1, kCast, 5, "s"}}},
        {"Repeat", "", {{1, kCast, 2, "s"}, {2, kHit, 1, "s"}}, {{2, kHit, 6, "s"}, {1, kCast, 6, "s"}}},
        {"RepeatOnce",
         "Repeat",
         {{1, kCast, 2, "s"}, {2, kHit, 2, "s"}},
         {{2, kHit, 6, "s"}, {1, kCast, 5, "s"}}},
        // Shown as the flight starts; asking for the target effect adds nothing.
        {"Odd",
         "Advance",
         {{1, kCast, -1, "s"}, {2, kHit, 1, "s"}},
         {{2, kHit, 5, "s"}, {1, kCast, -1, "s"}}},
        {"Once", "Odd", {{1, kCast, 1, "s"}, {2, kHit, -1, "s"}}, {{2, kHit, 6, "s"}, {1, kCast, 5, "s"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.originType) + " / " + c.targetType);
        // The flight type "Once" stands at its place instead of travelling, so the target effect
        // is not held back until an arrival.
        DynamicProperty args = skill("s", "Once", c.targetType);
        args.set("OriginEffect", PropertyValue(kCast));
        args.set("OriginEffectType", PropertyValue(c.originType));
        cast(args);
        fire("Logic_DO_TargetEffect", named("s"));
        EXPECT_EQ(c.start, log.take());
        fire("Logic_STOP_TargetEffect", named("s"));
        EXPECT_EQ(c.stop, log.take());
        EXPECT_TRUE(effects->getRepeatingOrigins().empty());
        // A standing "Once" flight plays out before the record goes.
        ASSERT_TRUE(effects->getRecords().count("s"));
        // Stopping the particles by hand stands in for waiting until the effect has played out;
        // the next frame notices it and removes the record.
        dynamic_cast<GameObjectEffect&>(*flightOf("s")).getParticleSystem()->stop();
        frame();
        EXPECT_FALSE(effects->getRecords().count("s"));
    }
    // A buff shows its effect repeating on its target.
    DynamicProperty buff;
    // A buff needs far fewer keys than a skill: a name, a target and the effect to show on it.
    buff.set("Name", PropertyValue("haste"));
    buff.set("To", PropertyValue(Integer(2)));
    buff.set("TargetEffect", PropertyValue(kHit));
    fire("Logic_Add_A_New_Buff", buff);
    EXPECT_EQ((std::vector<Update>{{2, kHit, 2, "haste"}}), log.take());
}

TEST_F(SkillEffects, TheOneSecondPulse)
{
    // A "RepeatOnce" origin is shown again each second until it is stopped.
    DynamicProperty args = skill("aura", "Repeat", "Once");
    args.set("OriginEffect", PropertyValue(kCast));
    args.set("OriginEffectType", PropertyValue("RepeatOnce"));
    cast(args);
    EXPECT_EQ((std::vector<Update>{{1, kCast, 2, "aura"}}), log.take());
    const GameObjectPtr standing = flightOf("aura");
    auto& effect = dynamic_cast<GameObjectEffect&>(*standing);
    EXPECT_EQ(Ogre::Vector3(400, 0, 500), standing->getPosition());
    EXPECT_TRUE(effect.getParticleSystem()->isRunning());

    std::vector<int> pulses;
    // 160 ticks are 5 s but hold only four pulses: each takes 33 ticks because exactly 1.0 after
    // 32 is not yet past the limit, and the fifth would come on tick 165.
    for (int i = 1; i <= 160; ++i) {
        frame();
        for (const Update& u : log.take()) {
            EXPECT_EQ((Update{1, kCast, 3, "aura"}), u);
            pulses.push_back(i);
        }
    }
    EXPECT_TRUE(effects->getPlaced().count("aura"));
    EXPECT_TRUE(effect.getParticleSystem()->isRunning());
    // The clock passes 1.0 on the 33rd tick of 1/32 s, then starts again from 0.
    EXPECT_EQ((std::vector<int>{33, 66, 99, 132}), pulses);

    fire("Logic_STOP_OriginEffect", named("aura"));
    EXPECT_EQ((std::vector<Update>{{1, kCast, 5, "aura"}}), log.take());
    // The next pulse was due five ticks from here, so 60 quiet ticks show that the stop really
    // ended it.
    for (int i = 0; i < 60; ++i) {
        frame();
    }
    EXPECT_TRUE(log.take().empty());
    EXPECT_TRUE(effects->getRecords().count("aura")); // an origin stop keeps the record

    // Let the standing effect run out: it goes back to its pool once it has stopped.
    fire("Logic_STOP_RepeatEffect", named("aura"));
    // The stop does not cut the effect off. It only changes the mode from repeating to once, so
    // the object stays placed until its particles have stopped.
    EXPECT_EQ("once", effects->getRecords().at("aura").flightSlot.mode);
    EXPECT_TRUE(effects->getPlaced().count("aura"));
    effect.getParticleSystem()->stop();
    frame();
    EXPECT_FALSE(effects->getPlaced().count("aura"));
    EXPECT_EQ(standing, effects->getPool(kFireball).getFreeList().back());
}

TEST_F(SkillEffects, ReplacedAndForgottenFlightsGoBackToTheirPool)
{
    cast(skill("bolt", "Fly", "Once"));
    const GameObjectPtr first = flightOf("bolt");
    // Adding a skill under a name in use replaces the old record, and the ball still in the air
    // has to return to its pool or it would stay in the used list with no record to release it.
    fire("Logic_Add_A_New_Skill", skill("bolt", "Repeat", "Once"));
    EXPECT_TRUE(effects->getFlying().empty());
    EXPECT_TRUE(effects->getPool(kFireball).getUsedList().empty());
    EXPECT_TRUE(first->isFinished());

    fire("Logic_DO_FlightEffect", named("bolt"));
    EXPECT_EQ(first, flightOf("bolt")); // the same object, taken again
    fire("Logic_PU_Stoped", named("bolt"));
    EXPECT_TRUE(effects->getPlaced().empty());
    EXPECT_TRUE(effects->getPool(kFireball).getUsedList().empty());

    // Several flights in the air at once, some landing on the same tick: each lands once.
    for (const char* name : {"a", "b", "c"}) {
        cast(skill(name, "HSFly", "Once"));
    }
    EXPECT_EQ(3u, effects->getFlying().size());
    // These flights take 0.5 s and land on tick 16, so 40 frames cover all three.
    for (int i = 0; i < 40; ++i) {
        frame();
    }
    // Three landings with two updates each make six. Nothing before them in this test sent an
    // update, so the count covers the whole test.
    EXPECT_EQ(6u, log.take().size());
    EXPECT_EQ(3u, effects->getPool(kFireball).getFreeList().size());
}

TEST_F(SkillEffects, BagsMissingAKeyAreDroppedWithALogLine)
{
    DynamicProperty args = skill("bolt", "Fly", "Once");
    args.remove("TargetSound");
    fire("Logic_Add_A_New_Skill", args);
    EXPECT_TRUE(effects->getRecords().empty());
    EXPECT_EQ(1u, logged("TargetSound"));

    args = skill("bolt", "Fly", "Once");
    // The key is present but holds text instead of an integer, which is refused just like a
    // missing key.
    args.set("From", PropertyValue("1"));
    fire("Logic_Add_A_New_Skill", args);
    EXPECT_TRUE(effects->getRecords().empty());

    // Events for names without a record, or without a name, do nothing.
    fire("Logic_DO_FlightEffect", named("nobody"));
    fire("Logic_STOP_TargetEffect", DynamicProperty());
    EXPECT_TRUE(log.take().empty());

    // A flight template the client lacks: no flight, the target effect comes when asked.
    args = skill("bolt", "Fly", "Once");
    args.set("FlightEffect", PropertyValue("Effect/NoSuchFlight"));
    cast(args);
    // Casting twice shows that the missing template is logged once and not again for each attempt.
    cast(args);
    EXPECT_TRUE(effects->getFlying().empty());
    EXPECT_EQ(1u, logged("Effect/NoSuchFlight"));
    fire("Logic_DO_TargetEffect", named("bolt"));
    // Only status 1 arrives here. The 5 that follows at once belongs to a landing, and no flight
    // took place.
    EXPECT_EQ((std::vector<Update>{{2, kHit, 1, "bolt"}}), log.take());
}

TEST_F(SkillEffects, ServerMessage290ShowsAnEffectOnce)
{
    DynamicProperty message;
    // The entity id arrives as a floating-point number and is cut, not rounded: 2.7 means entity
    // 2. Keys "2", "3" and "4" become the class, the file and the source name of the update.
    message.set("1", PropertyValue(2.7));
    message.set("2", PropertyValue("Hit"));
    message.set("3", PropertyValue(kHit));
    message.set("4", PropertyValue("trap"));
    log.classIsFile = false;
    fire("_p_290", message);
    EXPECT_EQ((std::vector<Update>{{2, kHit, 1, "trap"}}), log.take());
    EXPECT_EQ(std::vector<std::string>{"Hit"}, log.classes);

    message.set("3", PropertyValue("Effect/NoSuchHit"));
    fire("_p_290", message);
    message.remove("4");
    // The valid file is put back so that the missing key "4" is the only reason left for dropping
    // the message.
    message.set("3", PropertyValue(kHit));
    fire("_p_290", message);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(1u, logged("Effect/NoSuchHit"));
}

// The test game server's message 290 through the client's connection.
TEST_F(SkillEffects, TheServersOneShotEffectArrivesThroughTheConnection)
{
    ScriptedConnection connection("skill-effects.txt");
    log.classIsFile = false;
    ASSERT_TRUE(connection.open());
    // Refused messages leave only log lines, so the wait ends with the message that produces an
    // update.
    connection.dispatchUntil(events, [&] { return !log.updates.empty(); });
    connection.close();

    EXPECT_TRUE(connection.failures().empty()) << testing::PrintToString(connection.failures());
    EXPECT_EQ((std::vector<Update>{{2, kHit, 1, "trap"}}), log.take());
    EXPECT_EQ(std::vector<std::string>{"Hit"}, log.classes);
    EXPECT_EQ(1u, logged("Effect/NoSuchServerHit"));
    EXPECT_EQ(1u, logged("dropped message 290: field \"4\" is missing"));
}

TEST_F(SkillEffects, SoundsStartAndStopWithTheirEffects)
{
    DynamicProperty args = skill("song", "HSFly", "Repeat");
    args.set("OriginEffect", PropertyValue(kCast));
    args.set("OriginEffectType", PropertyValue("Repeat"));
    args.set("OriginSound", PropertyValue("fly.wav"));
    args.set("FlightSound", PropertyValue("cast.wav"));
    args.set("TargetSound", PropertyValue("hit.wav"));
    fire("Logic_Add_A_New_Skill", args);
    // The record keeps the name of the looping source, which is the handle for finding it now and
    // for checking later that it is gone.
    const std::string originLoop = effects->getRecords().at("song").originLoopSound;
    ASSERT_FALSE(originLoop.empty());
    Audio::Source* loop = source(originLoop);
    ASSERT_NE(nullptr, loop);
    EXPECT_TRUE(loop->isPlaying());
    EXPECT_TRUE(loop->isLooping());

    // The flight sound plays once.
    fire("Logic_DO_FlightEffect", named("song"));
    std::vector<std::string> names = audio->getAudioSystem().getSourceNames();
    // Sources that play once are named after their file, a slash and a further part, so they are
    // found by the start of the name.
    const auto once = std::find_if(names.begin(), names.end(),
                                   [](const std::string& n) { return n.rfind("cast.wav/", 0) == 0; });
    ASSERT_NE(names.end(), once);
    EXPECT_TRUE(source(*once)->isPlaying());
    EXPECT_FALSE(source(*once)->isLooping());

    // The hit sound plays as the flight lands.
    for (int i = 0; i < 40 && !effects->getFlying().empty(); ++i) {
        frame();
    }
    names = audio->getAudioSystem().getSourceNames();
    // Exactly one hit sound may exist: the landing starts it, and nothing else has asked for the
    // target effect yet.
    EXPECT_EQ(1, std::count_if(names.begin(), names.end(),
                               [](const std::string& n) { return n.rfind("hit.wav/", 0) == 0; }));

    // A repeating target sound loops until the skill stops; then both loops are gone.
    fire("Logic_DO_TargetEffect", named("song")); // a travelling flight brings it instead
    EXPECT_TRUE(effects->getRecords().at("song").targetLoopSound.empty());
    args.set("FlightEffect", PropertyValue(""));
    fire("Logic_Add_A_New_Skill", args);
    EXPECT_EQ(nullptr, source(originLoop)) << "the replaced record's loop stops";
    fire("Logic_DO_TargetEffect", named("song"));
    // Both loop names are copied before the stop, because the checks after it look the sources up
    // by name and cannot rely on the record still being there.
    const std::string targetLoop = effects->getRecords().at("song").targetLoopSound;
    const std::string originLoop2 = effects->getRecords().at("song").originLoopSound;
    ASSERT_NE(nullptr, source(targetLoop));
    EXPECT_TRUE(source(targetLoop)->isLooping());
    EXPECT_TRUE(source(targetLoop)->isPlaying());
    fire("Logic_STOP_TargetEffect", named("song"));
    EXPECT_EQ(nullptr, source(targetLoop));
    EXPECT_EQ(nullptr, source(originLoop2));
    // Looking up the two names proves only that those loops ended; the zero count also rules out a
    // named sound left over from the replaced record.
    EXPECT_EQ(0u, audio->getNamedSoundCount());
}

} // namespace
