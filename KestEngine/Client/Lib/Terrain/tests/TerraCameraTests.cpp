// The terrain camera controller on the GL render system under Xvfb: its node pair and
// field of view, the move-range clamp, the height it takes over the terrain, easing over
// frames, distance and turns, and what it leaves after finalize.
#include "TerraCamera.h"
#include "TerraSceneManager.h"
#include "TerrainEngineTest.h"
#include "TerrainPageSupport.h"

#include <OgreCamera.h>
#include <OgreFrameListener.h>
#include <OgreRenderTarget.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>
#include <OgreViewport.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

using Kest::TerraCameraCtrl;
using Kest::TerraSceneManager;

namespace {

// Counts the moves it is told of and lets a test run one easing step.
class CountingCamera : public TerraCameraCtrl {
public:
    bool step(float seconds)
    {
        Ogre::FrameEvent event{};
        event.timeSinceLastFrame = seconds;
        return frameRenderingQueued(event);
    }
    int moves = 0;

protected:
    void positionChanged() override { ++moves; }
};

class TerraCamera : public TerrainTest::TerrainEngineTest {
protected:
    void SetUp() override
    {
        static int made = 0;
        scene = static_cast<TerraSceneManager*>(Ogre::Root::getSingleton().createSceneManager(
            Kest::TerraSceneManagerFactory::FACTORY_TYPE_NAME, "TerraCameraTest" + std::to_string(made++)));
        view = std::make_unique<TerrainTest::OffscreenView>(*scene, 200, 120);
    }
    void TearDown() override
    {
        control.finalize();
        view.reset();
        Ogre::Root::getSingleton().destroySceneManager(scene);
    }

    void initialize() { control.initialize(scene->getRootSceneNode(), view->camera); }

    TerraSceneManager* scene = nullptr;
    std::unique_ptr<TerrainTest::OffscreenView> view;
    CountingCamera control;
};

// The field of view under which the range at the angle fills the viewport's height.
float expectedFov(float range, float degrees, float pixels)
{
    const double distance = (range / 2.0) / std::tan(Ogre::Degree(degrees).valueRadians() / 2.0);
    return float(2 * std::atan(pixels / (2 * distance)));
}

TEST_F(TerraCamera, ANewControllerHoldsOnlyItsDefaults)
{
    EXPECT_EQ(control.getMoveRange(), Ogre::FloatRect(0, 0, 0, 0));
    EXPECT_EQ(control.getFar(), 1500);
    EXPECT_EQ(control.getCamera(), nullptr);
    EXPECT_EQ(control.getCameraNode(), nullptr);
    EXPECT_THROW(control.moveOnTerra(1, 1, Ogre::Node::TS_WORLD, 0, true), std::runtime_error);
    control._notifyWindowsResized(); // no camera: nothing to fit
}

TEST_F(TerraCamera, InitializeBuildsTheNodePairAndFitsTheViewRange)
{
    initialize();
    Ogre::SceneNode* yawNode = control.getCameraNode();
    ASSERT_NE(yawNode, nullptr);
    EXPECT_EQ(yawNode->getName(), "CameraNode");
    EXPECT_EQ(yawNode->getParent(), scene->getRootSceneNode());
    Ogre::SceneNode* pitchNode = view->camera->getParentSceneNode();
    EXPECT_EQ(pitchNode->getName(), "CameraPitchNode");
    EXPECT_EQ(pitchNode->getParent(), yawNode);
    EXPECT_TRUE(pitchNode->getOrientation().equals(Ogre::Quaternion(Ogre::Degree(-45), Ogre::Vector3::UNIT_X),
                                                   Ogre::Degree(0.01f)));
    // 1500 units out along the pitch node's z: up and back at 45 degrees.
    const Ogre::Vector3 eye = view->camera->getDerivedPosition();
    EXPECT_NEAR(eye.y, 1500 * std::sqrt(0.5f), 0.1f);
    EXPECT_NEAR(eye.z, 1500 * std::sqrt(0.5f), 0.1f);
    EXPECT_NEAR(view->camera->getFOVy().valueRadians(), expectedFov(600, 15, 120), 1e-5f);
    EXPECT_THROW(initialize(), std::runtime_error);

    control.setViewRange(1000, Ogre::Degree(30));
    EXPECT_NEAR(view->camera->getFOVy().valueRadians(), expectedFov(1000, 30, 120), 1e-5f);
    // A taller window: the same range now spans more pixels.
    view->target->getViewport(0)->setDimensions(0, 0, 1, 0.5f);
    control._notifyWindowsResized();
    EXPECT_NEAR(view->camera->getFOVy().valueRadians(), expectedFov(1000, 30, 60), 1e-5f);

    control.moveFar(100, Ogre::Node::TS_LOCAL);
    EXPECT_EQ(control.getFar(), 1600);
    EXPECT_NEAR(view->camera->getDerivedPosition().distance(yawNode->_getDerivedPosition()), 1600, 0.1f);
    control.moveFar(800, Ogre::Node::TS_WORLD);
    EXPECT_NEAR(view->camera->getDerivedPosition().distance(yawNode->_getDerivedPosition()), 800, 0.1f);

    // World space sets a heading; local space turns from the current one.
    control.yaw(Ogre::Degree(30), Ogre::Node::TS_WORLD);
    control.yaw(Ogre::Degree(30), Ogre::Node::TS_WORLD);
    EXPECT_TRUE(control.getOrientation().equals(Ogre::Quaternion(Ogre::Degree(30), Ogre::Vector3::UNIT_Y),
                                                Ogre::Degree(0.01f)));
    control.yaw(Ogre::Degree(30), Ogre::Node::TS_LOCAL);
    EXPECT_TRUE(control.getOrientation().equals(Ogre::Quaternion(Ogre::Degree(60), Ogre::Vector3::UNIT_Y),
                                                Ogre::Degree(0.01f)));
    control.pitch(Ogre::Degree(-60), Ogre::Node::TS_WORLD);
    EXPECT_TRUE(pitchNode->getOrientation().equals(Ogre::Quaternion(Ogre::Degree(-60), Ogre::Vector3::UNIT_X),
                                                   Ogre::Degree(0.01f)));
}

TEST_F(TerraCamera, MovesStayInTheMoveRange)
{
    initialize();
    const struct {
        Ogre::FloatRect range;
        float x, z, expectedX, expectedZ;
    } cases[] = {
        {{0, 0, 1000, 1000}, -50, 500, 0, 500},
        {{0, 0, 1000, 1000}, 1200, 500, 1000, 500},
        {{0, 0, 1000, 1000}, 60, 1500, 60, 1000},
        {{0, 0, 1000, 1000}, 500, -1, 500, 0},
        // Narrower than 128: below left (top) + 128 only the low side holds.
        {{0, 0, 0, 0}, 60, 60, 60, 60},
        {{0, 0, 0, 0}, 200, 300, 0, 0},
        {{100, 100, 150, 150}, 220, 40, 220, 100},
        {{100, 100, 150, 150}, 230, 240, 150, 150},
    };
    for (const auto& c : cases) {
        control.setMoveRange(c.range);
        control.moveOnTerra(c.x, c.z, Ogre::Node::TS_WORLD, 0, true);
        EXPECT_EQ(control.getPosition(), Ogre::Vector3(c.expectedX, 0, c.expectedZ))
            << c.range.left << "," << c.range.top << "," << c.range.right << "," << c.range.bottom << " at " << c.x
            << "," << c.z;
    }

    // Local moves go from the target along the heading.
    control.setMoveRange({0, 0, 5000, 5000});
    control.moveOnTerra(1000, 1000, Ogre::Node::TS_WORLD, 0, true);
    control.yaw(Ogre::Degree(90), Ogre::Node::TS_WORLD);
    control.moveOnTerra(0, 100, Ogre::Node::TS_LOCAL, 25, true);
    const Ogre::Vector3 at = control.getPosition();
    EXPECT_NEAR(at.x, 1100, 0.01f);
    EXPECT_NEAR(at.z, 1000, 0.01f);
    EXPECT_EQ(at.y, 25) << "no floor: the height offset over the last height 0";
}

TEST_F(TerraCamera, EasingClosesTheDistanceByTheFactorPerSecond)
{
    initialize();
    control.setMoveRange({0, 0, 5000, 5000});
    control.setBuffMode(0.5f);
    const int movesBefore = control.moves;
    control.moveOnTerra(100, 0, Ogre::Node::TS_WORLD, 0, false);
    EXPECT_EQ(control.getPosition(), Ogre::Vector3::ZERO) << "only the target moved";
    EXPECT_EQ(control.moves, movesBefore);

    ASSERT_TRUE(control.step(1));
    EXPECT_NEAR(control.getPosition().x, 50, 1e-3f);
    ASSERT_TRUE(control.step(2));
    EXPECT_NEAR(control.getPosition().x, 87.5f, 1e-3f);
    EXPECT_EQ(control.moves, movesBefore + 2);

    // Within a squared distance of 0.2 easing has arrived.
    control.moveOnTerra(100.4f, 0, Ogre::Node::TS_WORLD, 0, true);
    control.moveOnTerra(100.84f, 0, Ogre::Node::TS_WORLD, 0, false);
    control.step(1);
    EXPECT_FLOAT_EQ(control.getPosition().x, 100.4f);
    EXPECT_EQ(control.moves, movesBefore + 3);

    // The controller eases inside Ogre's frame loop while the factor is on.
    control.moveOnTerra(300, 0, Ogre::Node::TS_WORLD, 0, false);
    Ogre::Root::getSingleton().renderOneFrame(0.5f);
    const float eased = control.getPosition().x;
    EXPECT_GT(eased, 100.4f);
    EXPECT_LT(eased, 300);
    control.setBuffMode(0);
    Ogre::Root::getSingleton().renderOneFrame(0.5f);
    EXPECT_EQ(control.getPosition().x, eased) << "off the frame listeners";
}

TEST_F(TerraCamera, TheHeightIsTheHighestTerrainAroundTheTarget)
{
    for (const std::string& material : TerrainTest::TerrainContent::materials()) {
        ASSERT_TRUE(scene->mFloor.AddMaterial(material));
    }
    scene->mFloor.Resize(20, 20);
    scene->buildWorldGeometry();
    scene->mFloor.BeginUpdate();
    scene->mFloor.SetHeight(10, 10, 300); // world (640, 640)
    scene->mFloor.EndUpdate();

    const struct {
        float x, z, previous, expected;
    } cases[] = {
        {640, 640, 0, 300},
        // 64 away the hill top still reaches the bar (about 8 there), and 128 away (34).
        {704, 640, 0, 300},
        {768, 640, 0, 300},
        // The samples reach 128 back but only 112 ahead: the hill's side at 112 is 225 high.
        {512, 640, 0, 225},
        // Flat ground far from the hill.
        {200, 1100, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(Kest::calcCameraHeight(*scene, c.x, c.z, c.previous), c.expected) << c.x << "," << c.z;
    }
    // Unwalkable cells (kind 3) count as the centre, and an unwalkable centre keeps the
    // previous height.
    for (std::uint16_t cx = 0; cx < 40; ++cx) {
        for (std::uint16_t cy = 0; cy < 40; ++cy) {
            scene->mFloor.setMoveAble(cx, cy, {3, 0});
        }
    }
    EXPECT_FLOAT_EQ(Kest::calcCameraHeight(*scene, 640, 640, 77), 77);
    EXPECT_FLOAT_EQ(Kest::calcCameraHeight(*scene, -500, -500, 12), 12) << "off the floor";

    initialize();
    control.setMoveRange({0, 0, 1280, 1280});
    control.moveOnTerra(640, 640, Ogre::Node::TS_WORLD, 40, true);
    EXPECT_FLOAT_EQ(control.getPosition().y, 40) << "last height 0 kept, plus the offset";
}

TEST_F(TerraCamera, FinalizeTakesTheNodesAndTheFrameListenerAway)
{
    initialize();
    control.setBuffMode(0.5f);
    control.finalize();
    EXPECT_EQ(control.getCamera(), nullptr);
    EXPECT_EQ(control.getCameraNode(), nullptr);
    EXPECT_FALSE(scene->hasSceneNode("CameraNode"));
    EXPECT_FALSE(scene->hasSceneNode("CameraPitchNode"));
    EXPECT_FALSE(view->camera->isAttached());
    EXPECT_THROW(control.moveOnTerra(1, 1, Ogre::Node::TS_WORLD, 0, true), std::runtime_error);
    EXPECT_THROW(control.getPosition(), std::runtime_error);
    EXPECT_TRUE(control.step(1)) << "easing without nodes does nothing";
    Ogre::Root::getSingleton().renderOneFrame(0.1f); // not listening any more: no crash
    // A second life on the same scene.
    initialize();
    EXPECT_TRUE(scene->hasSceneNode("CameraNode"));
}

} // namespace
