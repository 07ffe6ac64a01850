// Trigger areas on the engine's terrain scene "KestSM" with the GL render system (gui): the
// barrier effect put up by message 52 on a small floor built here, placed and drawn, bad
// messages dropped, and the click fired by position reports.
#include "EventManager.h"
#include "Particles/ParticleSystem.h"
#include "Particles/ParticleSystemManager.h"
#include "ScriptedConnection.h"
#include "TerraNode.h"
#include "Trigger.h"
#include "WorldSceneTest.h"

#include <OgreCamera.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreRenderTexture.h>
#include <OgreSceneNode.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class TriggerAreas : public WorldTest::WorldSceneTest {
protected:
    static DynamicProperty message52(double x1, double z1, double x2, double z2, double d, PropertyValue id)
    {
        DynamicProperty args;
        args.set("0", PropertyValue(52));
        args.set("X1", PropertyValue(x1));
        args.set("Y1", PropertyValue(z1));
        args.set("X2", PropertyValue(x2));
        args.set("Y2", PropertyValue(z2));
        args.set("D", PropertyValue(d));
        args.set("CharID", id);
        return args;
    }

    static DynamicProperty report(double x, double z, const char* state)
    {
        DynamicProperty args;
        args.set("x", PropertyValue(x));
        args.set("z", PropertyValue(z));
        args.set("state", PropertyValue(state));
        return args;
    }

    // "Logic_EntityClicked" as fired, by the area's id.
    struct Clicks {
        explicit Clicks(EventManager& events)
        {
            events.subscribe("Logic_EntityClicked", this, MemberCallback(this, &Clicks::onClick));
        }
        int onClick(const std::string&, const DynamicProperty& args)
        {
            ids.push_back(args.get("EntityID").getInteger());
            EXPECT_EQ(0, args.get("button").getInteger());
            EXPECT_TRUE(args.isExist("x"));
            return 0;
        }
        std::vector<std::int64_t> ids;
    };

    EventManager events;
};

TEST_F(TriggerAreas, TheBarrierStandsOnTheSideItsDirectionFaces)
{
    Trigger trigger;
    struct Case {
        double degrees;
        float x, z;
    } cases[] = {
        {0, 300, 230},   {44.9, 300, 230}, {45, 200, 200},  {90, 200, 200},  {135, 100, 230},
        {224, 100, 230}, {225, 200, 260},  {315, 300, 230}, {360, 300, 230}, {-10, 300, 230},
    };
    Ogre::SceneNode& misc = scene().getMiscNode();
    const std::size_t childrenBefore = misc.numChildren();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        events.fireEvent("_p_52", message52(100, 200, 300, 260, c.degrees, PropertyValue(7.0)));
        ASSERT_TRUE(scene().hasSceneNode("TriggerNode7"));
        Ogre::SceneNode* node = scene().getSceneNode("TriggerNode7");
        EXPECT_EQ(&misc, node->getParent());
        EXPECT_NEAR(c.x, node->getPosition().x, 1e-3);
        EXPECT_NEAR(c.z, node->getPosition().z, 1e-3);
        // The walk cells' height (none here: the ground) and 30 above it.
        EXPECT_NEAR(80.0f, node->getPosition().y, 1e-3);
        const Ogre::Quaternion expected(Ogre::Degree(static_cast<float>(c.degrees)), Ogre::Vector3::UNIT_Y);
        EXPECT_TRUE(node->getOrientation().equals(expected, Ogre::Degree(0.01f)));
    }
    // Repeated messages moved one node with one effect.
    EXPECT_EQ(childrenBefore + 1, misc.numChildren());
    Particles::ParticleSystem* system =
        Particles::ParticleSystemManager::getSingleton().getParticleSystem("Trigger7");
    ASSERT_NE(nullptr, system);
    EXPECT_EQ(scene().getSceneNode("TriggerNode7"), system->getParentSceneNode());
    EXPECT_TRUE(system->isRunning());
    auto* collider =
        dynamic_cast<Particles::BoxCollider*>(system->getTechnique("A")->getAffector("BoxRange"));
    ASSERT_NE(nullptr, collider);
    EXPECT_FLOAT_EQ(200.0f, collider->getWidth());
    EXPECT_FLOAT_EQ(60.0f, collider->getDepth());
    ASSERT_EQ(1u, trigger.getAreas().count(7));
}

// Drawn: seen straight from above, the barrier's sparks gather about the middle of the
// side its direction faces, and follow the area when a later message turns it.
TEST_F(TriggerAreas, TheBarrierIsDrawnOnTheSideItsDirectionFaces)
{
    Trigger trigger;
    // One pixel a world unit over the whole floor; the top row is the smallest z.
    constexpr unsigned kPixels = 512;
    TerrainTest::OffscreenView view(scene(), kPixels, kPixels);
    view.camera->setProjectionType(Ogre::PT_ORTHOGRAPHIC);
    view.camera->setOrthoWindow(float(kPixels), float(kPixels));
    Ogre::SceneNode* eye = scene().getRootSceneNode()->createChildSceneNode(
        Ogre::Vector3(kPixels / 2.0f, 1500, kPixels / 2.0f),
        Ogre::Quaternion(Ogre::Vector3::UNIT_X, Ogre::Vector3::NEGATIVE_UNIT_Z, Ogre::Vector3::UNIT_Y));
    eye->attachObject(view.camera);

    // A rectangle away from the first test's area and the floor's edges, 160 units wide and
    // 60 deep.
    struct Case {
        double degrees;
        Ogre::Vector2 side;
    } cases[] = {{0, {400, 330}}, {90, {320, 300}}, {180, {240, 330}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        events.fireEvent("_p_52", message52(240, 300, 400, 360, c.degrees, PropertyValue(21.0)));
        Particles::ParticleSystem* barrier =
            Particles::ParticleSystemManager::getSingleton().getParticleSystem("Trigger21");
        ASSERT_NE(nullptr, barrier);
        // Long enough for the sparks of the last place to die out.
        for (int step = 0; step < 40; ++step) {
            barrier->_update(0.1f);
        }
        const std::vector<unsigned char> rgba = view.update();
        const std::string shot = "trigger_barrier_" + std::to_string(int(c.degrees));
        TerrainTest::saveShot(rgba, kPixels, kPixels, shot);
        view.target->writeContentsToFile(environment->scratch.path() + "/" + shot + ".png");

        // The sparks against the black of the view (the small floor draws nothing here).
        Ogre::Vector2 sum = Ogre::Vector2::ZERO;
        int sparks = 0;
        for (unsigned v = 0; v < kPixels; ++v) {
            for (unsigned u = 0; u < kPixels; ++u) {
                const unsigned char* p = &rgba[(v * kPixels + u) * 4];
                if (p[0] + p[1] + p[2] > 60) {
                    sum += Ogre::Vector2(float(u), float(v));
                    ++sparks;
                }
            }
        }
        ASSERT_GT(sparks, 20) << "no barrier drawn";
        const Ogre::Vector2 centre = sum / float(sparks);
        EXPECT_LT(centre.distance(c.side), 30.0f) << "sparks centred on " << centre << ", not " << c.side;
    }
    eye->detachAllObjects();
    static_cast<Ogre::SceneManager&>(scene()).destroySceneNode(eye);
}

TEST_F(TriggerAreas, BadMessagesAreLoggedAndDropped)
{
    Trigger trigger;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    DynamicProperty missing = message52(0, 0, 10, 10, 0, PropertyValue(3.0));
    missing.remove("Y2");
    DynamicProperty text = message52(0, 0, 10, 10, 0, PropertyValue(3.0));
    text.set("X1", PropertyValue("0"));
    struct Case {
        DynamicProperty args;
        std::string line;
    } cases[] = {
        {missing, "dropped message 52: field \"Y2\" is missing"},
        {text, "dropped message 52: field \"X1\" is str, not int or flt"},
        {message52(0, 0, 10, 10, 0, PropertyValue(nan)),
         "dropped message 52: field \"CharID\" is not a finite number"},
        {message52(0, 0, 10, 10, 0, PropertyValue(1e30)),
         "dropped message 52: field \"CharID\" is outside the range of ids"},
        {message52(0, 0, 10, 10, 0, PropertyValue(-9.3e18)),
         "dropped message 52: field \"CharID\" is outside the range of ids"},
    };
    for (const Case& c : cases) {
        environment->log->clear();
        events.fireEvent("_p_52", c.args);
        EXPECT_TRUE(environment->log->contains(c.line)) << c.line;
    }
    EXPECT_TRUE(trigger.getAreas().empty());

    // Integers where reals belong are read as numbers; a large id keeps all 64 bits.
    DynamicProperty integers = message52(0, 0, 0, 0, 0, PropertyValue(static_cast<Integer>(0)));
    integers.set("X2", PropertyValue(static_cast<Integer>(40)));
    integers.set("Y2", PropertyValue(static_cast<Integer>(20)));
    integers.set("CharID", PropertyValue(static_cast<Integer>(4294967296LL)));
    events.fireEvent("_p_52", integers);
    ASSERT_EQ(1u, trigger.getAreas().count(4294967296LL));
    EXPECT_EQ(40.0f, trigger.getAreas().at(4294967296LL).x2);
    EXPECT_TRUE(scene().hasSceneNode("TriggerNode4294967296"));
}

TEST_F(TriggerAreas, EnteringAnAreaClicksItsEntityOnce)
{
    Trigger trigger;
    Clicks clicks(events);
    events.fireEvent("_p_52", message52(0, 0, 100, 100, 0, PropertyValue(9.0)));
    events.fireEvent("_p_52", message52(50, 50, 150, 150, 0, PropertyValue(5.0)));

    struct Step {
        double x, z;
        const char* state;
        std::vector<std::int64_t> fired;
        std::int64_t current;
    } steps[] = {
        {200, 200, "move", {}, 0},  {10, 10, "move", {9}, 9}, // entry
        {20, 20, "move", {}, 9},                              // still inside
        {60, 60, "move", {5}, 5},                             // the overlap belongs to the smaller id
        {120, 120, "move", {}, 5},                            // the same area
        {100, 40, "move", {9}, 9},                            // on the edge is inside
        {100, 40, "start", {}, 9},  // the current area fires nothing, whatever the state
        {300, 0, "move", {}, 0},    // out of every area
        {150, 150, "start", {}, 5}, // a walk that begins inside does not fire
        {151, 150, "move", {}, 0},  {150, 150, "move", {5}, 5}, // back in
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.x << ", " << s.z << " " << s.state);
        clicks.ids.clear();
        events.fireEvent("Logic_Report_Position", report(s.x, s.z, s.state));
        EXPECT_EQ(s.fired, clicks.ids);
        EXPECT_EQ(s.current, trigger.getCurrentAreaId());
    }
    events.unsubscribeAll(&clicks);
}

// The test game server marks the areas through the client's connection.
TEST_F(TriggerAreas, TheServersAreasArriveThroughTheConnection)
{
    Trigger trigger;
    Clicks clicks(events);
    ScriptedConnection connection("trigger-areas.txt");
    environment->log->clear();
    ASSERT_TRUE(connection.open());
    connection.dispatchUntil(events, [&] { return trigger.getAreas().count(81) != 0; });
    connection.close();

    EXPECT_TRUE(connection.failures().empty()) << testing::PrintToString(connection.failures());
    ASSERT_EQ((std::vector<std::int64_t>{77, 78, 81}), [&] {
        std::vector<std::int64_t> ids;
        for (const auto& area : trigger.getAreas()) {
            ids.push_back(area.first);
        }
        return ids;
    }());
    EXPECT_TRUE(environment->log->contains("dropped message 52: field \"Y2\" is missing"));
    EXPECT_TRUE(environment->log->contains("dropped message 52: field \"CharID\" is str, not int or flt"));
    // Where each direction puts the barrier, 30 above the floor.
    const Ogre::Vector3 north = scene().getSceneNode("TriggerNode77")->getPosition();
    EXPECT_NEAR(200.0f, north.x, 1e-3);
    EXPECT_NEAR(200.0f, north.z, 1e-3);
    EXPECT_NEAR(80.0f, north.y, 1e-3);
    const Ogre::Vector3 back = scene().getSceneNode("TriggerNode78")->getPosition();
    EXPECT_NEAR(320.0f, back.x, 1e-3);
    EXPECT_NEAR(80.0f, back.z, 1e-3);

    // Walking into the first area clicks its entity once.
    events.fireEvent("Logic_Report_Position", report(150, 180, "move"));
    events.fireEvent("Logic_Report_Position", report(150, 210, "move"));
    events.fireEvent("Logic_Report_Position", report(160, 220, "move"));
    EXPECT_EQ(std::vector<std::int64_t>{77}, clicks.ids);
    events.unsubscribeAll(&clicks);
}

} // namespace
