// Sprite sets on the engine's scene manager under Xvfb with the GL render system: the
// pool, the factory, and the vertices a frame writes, read back from the vertex buffer.
#include "RenderTestSupport.h"

#include "MovableText.h"
#include "QOREngine.h"
#include "SpriteSet.h"
#include "TerraSceneManager.h"
#include "TestTextures.h"

#include <Ogre.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <string>
#include <vector>

namespace {

using RenderTest::buildFrame;
using RenderTest::pose;
using RenderTest::Vertex;

::testing::AssertionResult near(const Ogre::Vector3& actual, const Ogre::Vector3& expected,
                                float tolerance = 1e-3f)
{
    // The comparison is made on x, y and z separately, so a point may be up to the tolerance off
    // on each axis at once. Returning an AssertionResult instead of a bool lets EXPECT_TRUE print
    // both points when they differ.
    if (actual.positionEquals(expected, tolerance)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") instead of (" << expected.x
           << ", " << expected.y << ", " << expected.z << ")";
}

// googletest builds a fresh object of this class for each test, so each one starts with its own
// fixture, and the names "set" and "camera" can be used again from test to test. Within one test
// the names of sets and cameras have to differ, which is why the loops below append a counter.
class SpriteSetTest : public ::testing::Test {
protected:
    RenderTest::RenderFixture fixture;
    // Bound from the fixture above it: members are initialised in the order they are declared, so
    // this line must stay after it.
    Kest::TerraSceneManager& scene = fixture.scene();

    // Creates a set through the scene manager and hangs it under the units' node, which gives it a
    // place in the scene graph for the frames built later. The scene manager owns the set; tests
    // keep just the plain pointer and don't delete it.
    Kest::SpriteSet* makeSet(const std::string& name, unsigned int poolSize = 20)
    {
        Kest::SpriteSet* set = scene.createSpriteSet(name, poolSize);
        scene.getUnitNode().attachObject(set);
        return set;
    }
};

// --- Factory and scene manager ----------------------------------------------------------

TEST_F(SpriteSetTest, FactoryReadsPoolSizeAndExternalDataOrFallsBackToTwenty)
{
    struct Case {
        // Null leaves the parameter out of the list altogether, which is a different case from
        // passing "0" or "false". The second row shows that the two parameters interact: a pool
        // size of "0" falls back to 20 and the "true" for external data is then not taken up,
        // while "5" with "true" yields both.
        const char* poolSize;
        const char* externalData;
        unsigned int pool;
        bool external;
    } cases[] = {
        {"20", nullptr, 20, false},    {"0", "true", 20, false}, {"5", "true", 5, true},
        {nullptr, nullptr, 20, false}, {"7", "false", 7, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        Ogre::NameValuePairList params;
        if (c.poolSize) {
            params["poolSize"] = c.poolSize;
        }
        if (c.externalData) {
            params["externalData"] = c.externalData;
        }
        const std::string name = "set" + std::to_string(n++);
        // The generic factory path hands back a MovableObject, so the cast relies on the type name
        // "SpriteSet" being registered with this factory. The defaults checked below hold for all
        // five rows, whatever the parameters were.
        auto* set = static_cast<Kest::SpriteSet*>(scene.createMovableObject(name, "SpriteSet", &params));
        EXPECT_EQ(set->getPoolSize(), c.pool) << name;
        EXPECT_EQ(set->isExternalData(), c.external) << name;
        EXPECT_EQ(set->getMovableType(), "SpriteSet");
        EXPECT_EQ(set->getRenderQueueGroup(), 60);
        EXPECT_EQ(set->getMaterialName(), "BaseWhite");
        EXPECT_EQ(set->getBillboardType(), Ogre::BBT_ORIENTED_COMMON);
        EXPECT_TRUE(set->isNormalBillboard());
        EXPECT_FALSE(set->getCastShadows());
    }
}

TEST_F(SpriteSetTest, SceneManagerCreatesFindsAndDestroysSpriteSetsByName)
{
    Kest::SpriteSet* first = scene.createSpriteSet("first", 20);
    Kest::SpriteSet* second = scene.createSpriteSet("second", 3);
    scene.createSpriteSet("third", 1);
    EXPECT_EQ(first->getPoolSize(), 20u);
    EXPECT_EQ(second->getPoolSize(), 3u);
    EXPECT_TRUE(scene.hasSpriteSet("first"));
    EXPECT_EQ(scene.getSpriteSet("second"), second);
    // Asking for an unknown name throws, whereas hasSpriteSet answers false, so callers that are
    // unsure of a name have to ask with hasSpriteSet first.
    EXPECT_THROW(scene.getSpriteSet("none"), Ogre::ItemIdentityException);

    // A set can be destroyed by name or by pointer, and both ways must also take the name out of
    // the manager's list. After these calls `first` and `second` dangle and are not touched again.
    scene.destroySpriteSet("first");
    EXPECT_FALSE(scene.hasSpriteSet("first"));
    scene.destroySpriteSet(second);
    EXPECT_FALSE(scene.hasSpriteSet("second"));
    scene.destroyAllSpriteSets();
    EXPECT_FALSE(scene.hasSpriteSet("third"));

    // The units' node hangs under the dynamic root and is made once.
    Ogre::SceneNode& unit = scene.getUnitNode();
    EXPECT_EQ(&scene.getUnitNode(), &unit);
    EXPECT_EQ(unit.getName(), "Unit");
    EXPECT_EQ(unit.getParent(), &scene.getDynamicRootNode());
    EXPECT_EQ(scene.getDynamicRootNode().getName(), "DynamicObjects");
    EXPECT_EQ(scene.getDynamicRootNode().getParent(), scene.getRootSceneNode());
}

TEST_F(SpriteSetTest, MissingMaterialRaisesAfterStoringTheName)
{
    Kest::SpriteSet* set = makeSet("set");
    // The exception is caught by hand because EXPECT_THROW would check just its type, while the
    // description and source are part of what is pinned here. FAIL() returns from the test if
    // nothing is thrown.
    try {
        set->setMaterialName("NoSuchMaterial");
        FAIL() << "no exception";
    } catch (const Ogre::ItemIdentityException& e) {
        EXPECT_EQ(e.getDescription(), "Could not find material NoSuchMaterial");
        EXPECT_EQ(e.getSource(), "SpriteSet::setMaterialName");
    }
    // The name is stored before the lookup, so after the throw the set reports the new name but
    // holds no material at all, not the BaseWhite it had before.
    EXPECT_EQ(set->getMaterialName(), "NoSuchMaterial");
    EXPECT_FALSE(set->getMaterial());
}

// --- Pool -------------------------------------------------------------------------------

TEST_F(SpriteSetTest, PoolDoublesForTheTwentyFirstSpriteOrGivesNullWithoutAutoextend)
{
    Kest::SpriteSet* growing = makeSet("growing");
    for (int i = 0; i < 20; ++i) {
        ASSERT_NE(growing->createSprite(0, 0, 0), nullptr);
    }
    EXPECT_EQ(growing->getPoolSize(), 20u);
    // Sprite 21 finds the free list empty, and the pool goes from 20 to 40. The pool size counts
    // room and getNumSprites counts sprites in use, hence 40 against 21.
    EXPECT_NE(growing->createSprite(0, 0, 0), nullptr);
    EXPECT_EQ(growing->getPoolSize(), 40u);
    EXPECT_EQ(growing->getNumSprites(), 21);

    growing->setPoolSize(10);
    EXPECT_EQ(growing->getPoolSize(), 40u) << "the pool never shrinks";

    Kest::SpriteSet* fixed = makeSet("fixed");
    // Without autoextend a full pool answers with null instead of growing, so callers that turn it
    // off must check the result of createSprite.
    fixed->setAutoextend(false);
    for (int i = 0; i < 20; ++i) {
        ASSERT_NE(fixed->createSprite(0, 0, 0), nullptr);
    }
    EXPECT_EQ(fixed->createSprite(0, 0, 0), nullptr);
    EXPECT_EQ(fixed->getPoolSize(), 20u);
}

TEST_F(SpriteSetTest, FreedSpritesAreReusedFirstInFirstOutKeepingLooksButNotListeners)
{
    struct Counter : Kest::Sprite::Listener {
        int calls = 0;
        void onSpriteRendering() override { ++calls; }
    } listener;

    // With three sprites the free list can be followed by hand. It starts as s0, s1, s2; a and b
    // take s0 and s1; removing a appends it, leaving s2, a; so c gets s2 and the next call gets a
    // again.
    Kest::SpriteSet* set = makeSet("set", 3);
    Kest::Sprite* a = set->createSprite(1, 0, 0, Ogre::ColourValue::Red);
    Kest::Sprite* b = set->createSprite(2, 0, 0);
    EXPECT_EQ(set->getSprite(0), a);
    EXPECT_EQ(set->getSprite(1), b);
    // The index runs over active sprites, not over the pool: the third pool entry exists but is
    // not in use, so index 2 gives null.
    EXPECT_EQ(set->getSprite(2), nullptr);

    a->setVisible(false);
    a->setZOffset(4);
    a->setTexcoordIndex(3);
    a->setDimensions(5, 6);
    a->setFrameListener(&listener);
    // The unsigned suffix matters, since a plain 0 converts equally well to an index and to a null
    // sprite pointer. After this call a is free, so the two that follow, an index past the end and
    // a sprite already removed, must do nothing; a second release would put a on the free list
    // twice and hand it to two users.
    set->removeSprite(0u);
    set->removeSprite(7u);
    set->removeSprite(a);
    EXPECT_EQ(set->getNumSprites(), 1);

    Kest::Sprite* c = set->createSprite(3, 0, 0);
    EXPECT_NE(c, a) << "the third, never used sprite comes before the one just freed";
    Kest::Sprite* again = set->createSprite(Ogre::Vector3(4, 5, 6));
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->getPosition(), Ogre::Vector3(4, 5, 6));
    // createSprite resets what it takes as arguments or treats as per use: position, colour (white
    // when not given, where a had been red), texture index, own dimensions and the listener.
    // Visibility and z offset are carried over, so code that reuses sprites has to set these two
    // itself.
    EXPECT_EQ(again->getColour(), Ogre::ColourValue::White);
    EXPECT_EQ(again->getTexcoordIndex(), 0);
    EXPECT_FALSE(again->hasOwnDimensions());
    EXPECT_FALSE(again->visible()) << "looks of the previous use stay";
    EXPECT_EQ(again->getZOffset(), 4);
    // The sprite outlives its user, and the listener is a plain pointer to an object the user
    // owns. Were it kept, the next frame could call into an object that is already gone.
    EXPECT_EQ(again->getFrameListener(), nullptr) << "a listener of the previous user is never called";

    set->clear();
    EXPECT_EQ(set->getNumSprites(), 0);
    // clear() returns the active sprites in their list order, which after the reuse above is b, c,
    // a, so b is at the head of the free list.
    EXPECT_EQ(set->createSprite(0, 0, 0), b) << "freed in order b, c, a";
}

TEST_F(SpriteSetTest, TextureRectanglesFromStacksAndSlicesOrAList)
{
    Kest::SpriteSet* set = makeSet("set");
    unsigned short count = 0;
    // The result is a pointer into the set's own table, with its length written to count. It is
    // fetched anew after each change below, because setting new rectangles may move the table.
    const Ogre::FloatRect* rects = set->getTextureCoords(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rects[0], Ogre::FloatRect(0, 0, 1, 1));

    // Zero stacks count as one, so this gives a single row of four cells, each 0.25 wide and of
    // full height, instead of an empty table or a division by zero.
    set->setTextureStacksAndSlices(0, 4);
    rects = set->getTextureCoords(&count);
    ASSERT_EQ(count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rects[i], Ogre::FloatRect(0.25f * i, 0, 0.25f * (i + 1), 1)) << i;
    }
    set->setTextureStacksAndSlices(2, 3);
    rects = set->getTextureCoords(&count);
    ASSERT_EQ(count, 6);
    // Cells are numbered row by row. With two stacks and three slices, index 4 is row 4 / 3 = 1
    // and column 4 % 3 = 1, which spans u from 1/3 to 2/3 and v from 0.5 to 1.
    EXPECT_EQ(rects[4], Ogre::FloatRect(1.0f / 3, 0.5f, 2.0f / 3, 1));

    // A null list resets the table to the one full rectangle, and the count of 5 passed with it is
    // ignored. The table thus keeps at least one entry, which an index out of range can fall back
    // to.
    set->setTextureCoords(nullptr, 5);
    rects = set->getTextureCoords(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rects[0], Ogre::FloatRect(0, 0, 1, 1));
}

TEST_F(SpriteSetTest, BoundsCoverEveryActiveSpriteByTheLargerDefaultSide)
{
    Kest::SpriteSet* set = makeSet("set");
    set->setDefaultDimensions(10, 30);
    EXPECT_TRUE(set->getBoundingBox().isNull());
    Kest::Sprite* a = set->createSprite(0, 0, 0);
    set->createSprite(100, -20, 5);
    a->setPosition(-50, 0, 0);
    set->_updateBounds();
    // The larger default side, 30, is added around the positions on all axes, as a sprite may face
    // any way. From (-50, 0, 0) and (100, -20, 5) the minimum is -50 - 30 = -80, -20 - 30 = -50
    // and 0 - 30 = -30; the maximum is 130, 30 and 35.
    EXPECT_EQ(set->getBoundingBox().getMinimum(), Ogre::Vector3(-80, -50, -30));
    EXPECT_EQ(set->getBoundingBox().getMaximum(), Ogre::Vector3(130, 30, 35));
    // The radius is the distance from the set's origin to the farthest sprite position, here (100,
    // -20, 5), about 102.1. Unlike the box it has no margin for the sprite's size.
    EXPECT_FLOAT_EQ(set->getBoundingRadius(), std::sqrt(100.0f * 100 + 20 * 20 + 5 * 5));
    set->clear();
    set->_updateBounds();
    EXPECT_TRUE(set->getBoundingBox().isNull());
    EXPECT_EQ(set->getBoundingRadius(), 0);
}

// A sprite put nowhere, by a position no float holds: the box leaves it out, and a set of
// only such sprites has none (Ogre refuses a box whose corners cross).
TEST_F(SpriteSetTest, SpritesWithoutAFinitePositionLeaveTheBoundsSound)
{
    Kest::SpriteSet* set = makeSet("set");
    set->setDefaultDimensions(10, 30);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Kest::Sprite* lost = set->createSprite(nan, 0, 0);
    set->_updateBounds();
    EXPECT_TRUE(set->getBoundingBox().isNull());
    // One coordinate that is not finite drops the whole sprite. If its x of 0 still counted, the
    // minimum x below would be 0 - 30 = -30, but it is -20, which comes from the sprite at x = 10
    // alone.
    set->createSprite(0, inf, 0);
    set->createSprite(10, 20, 5);
    lost->setPosition(nan, nan, nan);
    set->_updateBounds();
    EXPECT_EQ(set->getBoundingBox().getMinimum(), Ogre::Vector3(-20, -10, -25));
    EXPECT_EQ(set->getBoundingBox().getMaximum(), Ogre::Vector3(40, 50, 35));
}

// --- Vertices ---------------------------------------------------------------------------

TEST_F(SpriteSetTest, UprightQuadsStandOnTheirAnchorInCornerOrderWithColourAndCell)
{
    // Plain oriented-common sprites (no normal billboard): the default offsets put the
    // bottom centre on the position; accurate facing honours the sprite's own anchor.
    struct Case {
        const char* name;
        // Off: one set of corner offsets, taken from the default dimensions and origin, serves the
        // sprites. On: the sprite is turned toward the camera by itself and its own origin is
        // used.
        bool accurate;
        Ogre::Vector3 camera;
        Ogre::Quaternion orientation;
        // Top left, top right, bottom left, bottom right as the camera sees them. The index
        // pattern and the texture corners checked below depend on this order.
        Ogre::Vector3 corners[4];
    } cases[] = {
        {"front", false, {0, 0, 500}, pose(0, 0), {{-10, 80, 30}, {30, 80, 30}, {-10, 20, 30}, {30, 20, 30}}},
        {"side", false, {500, 0, 0}, pose(90, 0), {{10, 80, 50}, {10, 80, 10}, {10, 20, 50}, {10, 20, 10}}},
        {"own anchor",
         true,
         {10, 20, 500},
         pose(0, 0),
         {{5, 30, 30}, {45, 30, 30}, {5, -30, 30}, {45, -30, 30}}},
    };
    Kest::SpriteSet* set = makeSet("set");
    set->setAsNormalBillboard(false);
    set->setDefaultDimensions(40, 60);
    set->setTextureStacksAndSlices(4, 4);
    Kest::Sprite* sprite = set->createSprite(10, 20, 30, Ogre::ColourValue(1, 0, 0, 1));
    sprite->setTexcoordIndex(6);
    // Measured from the quad's top left corner, to the right and down. The first two cases ignore
    // it; for "own anchor" at (10, 20, 30) it gives left = 10 - 5 = 5, right = 5 + 40 = 45, top =
    // 20 + 10 = 30 and bottom = 30 - 60 = -30.
    sprite->setSpriteOrigin(Ogre::Vector2(5, 10));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set->setUseAccurateFacing(c.accurate);
        const std::vector<Vertex> vertices =
            buildFrame(*set, fixture.camera("camera" + std::to_string(n++), c.camera, c.orientation));
        ASSERT_EQ(vertices.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(near(vertices[i].position, c.corners[i])) << "corner " << i;
            EXPECT_EQ(vertices[i].colour, Ogre::ColourValue(1, 0, 0, 1).getAsBYTE());
        }
        // Cell 6 of four by four: column 2, row 1.
        EXPECT_EQ(vertices[0].uv, Ogre::Vector2(0.5f, 0.25f));
        EXPECT_EQ(vertices[1].uv, Ogre::Vector2(0.75f, 0.25f));
        EXPECT_EQ(vertices[2].uv, Ogre::Vector2(0.5f, 0.5f));
        EXPECT_EQ(vertices[3].uv, Ogre::Vector2(0.75f, 0.5f));
    }

    // Two triangles per quad, front faces toward the camera.
    Ogre::RenderOperation op;
    set->getRenderOperation(op);
    EXPECT_EQ(op.operationType, Ogre::RenderOperation::OT_TRIANGLE_LIST);
    // One sprite is active, so six indices are drawn. The buffer itself is filled ahead for more
    // quads, which is why twelve can be read below.
    ASSERT_EQ(op.indexData->indexCount, 6u);
    ASSERT_EQ(op.indexData->indexBuffer->getType(), Ogre::HardwareIndexBuffer::IT_16BIT);
    Ogre::uint16 indices[12];
    op.indexData->indexBuffer->readData(0, sizeof(indices), indices);
    // Each quad is top left, bottom left, top right, then top right, bottom left, bottom right,
    // which runs counter-clockwise and is a front face for Ogre. The second quad repeats the
    // pattern with 4 added.
    const Ogre::uint16 expected[12] = {0, 2, 1, 1, 2, 3, 4, 6, 5, 5, 6, 7};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(indices[i], expected[i]) << i;
    }
}

namespace {

struct Pose {
    const char* name;
    Ogre::Vector3 camera;
    Ogre::Quaternion orientation;
};

} // namespace

TEST_F(SpriteSetTest, NormalBillboardsCoverTheFacingQuadAtTheUprightDepthMovedByOffsetAndLift)
{
    const Pose poses[] = {
        {"level", {10, 20, 500}, pose(0, 0)},
        {"from above", {0, 300, 500}, pose(0, -30)},
        {"from above and aside", {-150, 400, 400}, pose(-20, -45)},
    };
    const Ogre::Vector3 position(10, 20, 30);
    const float width = 40;
    const float height = 60;
    // The bottom centre of the 40 by 60 quad, so the position is the point where the figure's feet
    // stand.
    const Ogre::Vector2 origin(20, 60);
    Kest::SpriteSet* set = makeSet("set");
    set->setDefaultDimensions(width, height);
    Kest::Sprite* sprite = set->createSprite(position);
    sprite->setSpriteOrigin(origin);

    // Sets both values on each call, so the four frames of a pose differ only in what is passed
    // and nothing is left over from the frame before. The vertices come back as a copy, which
    // keeps earlier results valid after later frames.
    auto frameWith = [&](Ogre::Camera* camera, float zOffset, float underGround) {
        sprite->setZOffset(zOffset);
        sprite->setUnderGroundHeight(underGround);
        return buildFrame(*set, camera);
    };
    int n = 0;
    for (const Pose& p : poses) {
        SCOPED_TRACE(p.name);
        Ogre::Camera* camera = fixture.camera("camera" + std::to_string(n++), p.camera, p.orientation);
        // The camera's own right and up axes in world space. A quad spanned by them is parallel to
        // the screen, which is the picture the drawn sprite has to reproduce.
        const Ogre::Vector3 a = p.orientation * Ogre::Vector3::UNIT_X;
        const Ogre::Vector3 b = p.orientation * Ogre::Vector3::UNIT_Y;
        // Corners of the screen-parallel quad around the anchor: the origin's y goes up and the
        // rest of the height goes down. With origin (20, 60) and height 60 nothing goes down, so
        // the lower two corners lie level with the position.
        const Ogre::Vector3 facing[4] = {
            position + origin.y * b - origin.x * a,
            position + origin.y * b + (width - origin.x) * a,
            position - (height - origin.y) * b - origin.x * a,
            position - (height - origin.y) * b + (width - origin.x) * a,
        };
        // The upright plane holds the common direction and the camera's sideways axis.
        const Ogre::Vector3 side = (p.orientation * Ogre::Vector3::NEGATIVE_UNIT_Z)
                                       .crossProduct(Ogre::Vector3::UNIT_Y)
                                       .normalisedCopy();
        // For the level pose the camera looks along -z, so side is (1, 0, 0), the normal is (0, 0,
        // 1), and the plane is z = 30, through the sprite's position.
        const Ogre::Plane upright(side.crossProduct(Ogre::Vector3::UNIT_Y).normalisedCopy(), position);

        const std::vector<Vertex> flat = frameWith(camera, 0, 0);
        const std::vector<Vertex> pushed = frameWith(camera, 7, 0);
        const std::vector<Vertex> lifted = frameWith(camera, 0, 12);
        // A reach this small has to count as none. It is compared with the flat frame below.
        const std::vector<Vertex> barely = frameWith(camera, 0, 0.0001f);
        ASSERT_EQ(flat.size(), 4u);
        ASSERT_EQ(pushed.size(), 4u);
        ASSERT_EQ(lifted.size(), 4u);

        // The lift: from the point the figure reaches below the ground, the way up to the
        // ground toward the camera plus the way back to the upright plane.
        const Ogre::Vector3 low = position - 12 * b;
        // In the level pose low is (10, 8, 30) and the camera is at (10, 20, 500). The ray climbs
        // the missing 12 units just as it arrives at the camera, so the lift comes out as the
        // whole distance of about 470 and the cap further down decides the result.
        const Ogre::Vector3 toCamera = (p.camera - low).normalisedCopy();
        float lift = 0;
        const auto ground = Ogre::Ray(low, toCamera).intersects(Ogre::Plane(Ogre::Vector3::UNIT_Y, position));
        // Ogre reports no hit when the ray runs parallel to the plane or the plane lies behind its
        // start. That part then adds nothing to the lift.
        if (ground.first) {
            lift += ground.second;
        }
        const auto back = Ogre::Ray(low, -toCamera).intersects(upright);
        if (back.first) {
            lift += back.second;
        }

        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("corner " + std::to_string(i));
            // Moving a corner along the line to the camera leaves its place on the screen
            // unchanged and alters just its depth. The flat, pushed and lifted frames are
            // therefore all checked against this one direction.
            const Ogre::Vector3 sight = (p.camera - facing[i]).normalisedCopy();
            EXPECT_TRUE(near((p.camera - flat[i].position).normalisedCopy(), sight, 1e-4f))
                << "seen from the camera where the facing corner is";
            EXPECT_NEAR(upright.getDistance(flat[i].position), 0, 1e-2) << "at the depth of the upright quad";
            EXPECT_TRUE(near(pushed[i].position, flat[i].position + 7 * sight, 1e-2f)) << "7 units nearer";
            // The lift stops short of the camera: a camera looking along the ground would
            // otherwise get the figure's feet (and clip the figure) at its own position.
            const Ogre::Vector3 view = p.orientation * Ogre::Vector3::NEGATIVE_UNIT_Z;
            // The cosine between the corner's line of sight and the viewing axis. A distance d
            // along the line is a depth of d * ahead, so stopping 2 * near / ahead short of the
            // camera leaves the corner at twice the near clip depth, also for corners at the edge
            // of the picture.
            const float ahead = -sight.dotProduct(view);
            const float most =
                (p.camera - flat[i].position).length() - 2 * camera->getNearClipDistance() / ahead;
            EXPECT_TRUE(near(lifted[i].position, flat[i].position + std::min(lift, most) * sight, 5e-2f))
                << "lifted by " << lift << ", at most " << most;
            EXPECT_GT((lifted[i].position - p.camera).dotProduct(view), camera->getNearClipDistance())
                << "beyond the near clip plane";
            EXPECT_TRUE(near(barely[i].position, flat[i].position, 1e-4f)) << "no lift for 0.0001";
        }
        // Makes sure the pose exercises the lift: with a lift of zero the lifted frame would equal
        // the flat one and the check above would prove nothing.
        EXPECT_GT(lift, 0);
    }
}

TEST_F(SpriteSetTest, SteepCamerasTiltTheUprightAxisFromMinusSixtyDegreesOn)
{
    // A rolled camera: at a pitch of exactly -60 degrees the tilted axis differs from +Y.
    struct Case {
        float pitch;
        bool tilted;
    } cases[] = {{-59, false}, {-60, true}, {-70, true}};
    const Ogre::Vector3 position(0, 0, 0);
    Kest::SpriteSet* set = makeSet("set");
    set->setDefaultDimensions(40, 60);
    Kest::Sprite* sprite = set->createSprite(position);
    sprite->setSpriteOrigin(Ogre::Vector2(20, 60));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        const Ogre::Quaternion orientation = pose(0, c.pitch, 20);
        // Backing off 500 units along the camera's own z axis keeps the sprite at the origin in
        // the middle of the view for each pitch.
        const Ogre::Vector3 cameraPosition = orientation * Ogre::Vector3(0, 0, 500);
        const std::vector<Vertex> vertices =
            buildFrame(*set, fixture.camera("camera" + std::to_string(n++), cameraPosition, orientation));
        ASSERT_EQ(vertices.size(), 4u);
        const Ogre::Vector3 direction = orientation * Ogre::Vector3::NEGATIVE_UNIT_Z;
        // The axis sits 60 degrees away from the camera's up axis, so it leans with the camera.
        // Without roll, a pitch of -60 cancels out to +Y exactly, and a pitch of -70 leaves -10
        // degrees, about (0, 0.98, -0.17).
        const Ogre::Vector3 tiltedAxis =
            (orientation * Ogre::Quaternion(Ogre::Degree(60), Ogre::Vector3::UNIT_X)) * Ogre::Vector3::UNIT_Y;
        // Builds the sprite's plane for a given up axis in the same way as the upright plane of
        // the test above: sideways from view and up, then the normal from sideways and up.
        auto planeOf = [&](const Ogre::Vector3& up) {
            const Ogre::Vector3 side = direction.crossProduct(up).normalisedCopy();
            return Ogre::Plane(side.crossProduct(up).normalisedCopy(), position);
        };
        const Ogre::Plane expected = planeOf(c.tilted ? tiltedAxis : Ogre::Vector3::UNIT_Y);
        const Ogre::Plane other = planeOf(c.tilted ? Ogre::Vector3::UNIT_Y : tiltedAxis);
        float offOther = 0;
        for (const Vertex& vertex : vertices) {
            EXPECT_NEAR(expected.getDistance(vertex.position), 0, 1e-2);
            offOther = std::max(offOther, std::fabs(other.getDistance(vertex.position)));
        }
        // Guards the comparison itself. If the two planes nearly coincided, the corners would fit
        // both and the test could not tell which axis was used.
        EXPECT_GT(offOther, 1.0f) << "the two axes give different planes";
    }
}

TEST_F(SpriteSetTest, RotatedSpritesTurnTheirCellOrTheirCorners)
{
    Kest::SpriteSet* set = makeSet("set");
    set->setAsNormalBillboard(false);
    set->setUseAccurateFacing(false);
    set->setDefaultDimensions(40, 60);
    set->setTextureStacksAndSlices(4, 4);
    Kest::Sprite* sprite = set->createSprite(0, 0, 0);
    sprite->setTexcoordIndex(5);
    Ogre::Camera* camera = fixture.camera("camera", Ogre::Vector3(0, 0, 500));

    const std::vector<Vertex> plain = buildFrame(*set, camera);
    sprite->setRotation(Ogre::Degree(30));
    const std::vector<Vertex> turnedCell = buildFrame(*set, camera);
    ASSERT_EQ(turnedCell.size(), 4u);
    // Cell 5: (0.25, 0.25) to (0.5, 0.5), turned about its centre.
    const float c = std::cos(Ogre::Math::PI / 6);
    const float s = std::sin(Ogre::Math::PI / 6);
    // Centre and half side of the cell. With cos 30 = 0.866 and sin 30 = 0.5 the first corner (-h,
    // -h) turns to (0.329, 0.204), a little outside the cell, so a turned sprite also shows
    // slivers of the neighbouring cells.
    const float m = 0.375f;
    const float h = 0.125f;
    const Ogre::Vector2 uv[4] = {{m - c * h + s * h, m - s * h - c * h},
                                 {m + c * h + s * h, m + s * h - c * h},
                                 {m - c * h - s * h, m - s * h + c * h},
                                 {m + c * h - s * h, m + s * h + c * h}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(turnedCell[i].uv.x, uv[i].x, 1e-5) << i;
        EXPECT_NEAR(turnedCell[i].uv.y, uv[i].y, 1e-5) << i;
        EXPECT_TRUE(near(turnedCell[i].position, plain[i].position)) << "corners stay";
    }

    // Until here the rotation turned the texture coordinates and left the corners alone. This mode
    // does the reverse: the corners move and the coordinates stay those of the plain cell.
    set->setBillboardRotationType(Ogre::BBR_VERTEX);
    const std::vector<Vertex> turnedCorners = buildFrame(*set, camera);
    ASSERT_EQ(turnedCorners.size(), 4u);
    // The corners turn about the quad's normal, which points away from the camera here:
    // clockwise as the camera sees it.
    const Ogre::Quaternion turn(Ogre::Degree(-30), Ogre::Vector3::UNIT_Z);
    for (int i = 0; i < 4; ++i) {
        // The sprite stands at the world origin, so rotating the points about the origin means
        // rotating about the sprite's anchor, not about the middle of the quad. The bottom right
        // corner (20, 0, 0), for one, goes to about (17.3, -10, 0).
        EXPECT_TRUE(near(turnedCorners[i].position, turn * plain[i].position)) << i;
        EXPECT_EQ(turnedCorners[i].uv, plain[i].uv) << i;
    }
}

TEST_F(SpriteSetTest, InvisibleSpritesAreSkippedOnlyWhileCullingIndividually)
{
    Kest::SpriteSet* set = makeSet("set");
    set->setDefaultDimensions(10, 10);
    set->createSprite(0, 0, 0)->setVisible(false);
    set->createSprite(5, 0, 0);
    set->createSprite(5000, 0, 0);
    Ogre::Camera* camera = fixture.camera("camera", Ogre::Vector3(0, 0, 500));
    // Without individual culling all three sprites are written, four vertices each, including the
    // hidden one and the one far to the side. setVisible(false) has no effect on its own; it needs
    // setCullIndividually(true).
    EXPECT_EQ(buildFrame(*set, camera).size(), 12u);
    set->setCullIndividually(true);
    EXPECT_EQ(buildFrame(*set, camera).size(), 4u) << "hidden and out of sight";
    EXPECT_EQ(set->getNumVisibleSprites(), 1u);
}

TEST_F(SpriteSetTest, ListenersAreToldAroundTheFrameAndBeforeEachDrawnSprite)
{
    struct Log : Kest::SpriteSet::Listener {
        std::vector<std::string> calls;
        Ogre::Camera* camera = nullptr;
        void onBeginRender(Ogre::Camera* c) override
        {
            camera = c;
            calls.push_back("begin");
        }
        void onEndRender() override { calls.push_back("end"); }
    } log;
    struct Mover : Kest::Sprite::Listener {
        // The callback has no argument, so the listener has to hold the sprite it is meant to
        // change.
        Kest::Sprite* sprite = nullptr;
        std::vector<std::string>* calls = nullptr;
        void onSpriteRendering() override
        {
            calls->push_back("sprite");
            sprite->setPosition(100, 0, 0);
        }
    } mover;

    Kest::SpriteSet* set = makeSet("set");
    set->setAsNormalBillboard(false);
    set->setUseAccurateFacing(false);
    set->setDefaultDimensions(10, 10);
    set->setFrameListener(&log);
    // Needed for the hidden sprite to be skipped. With this off it would be written like the
    // other, and its listener would be called too.
    set->setCullIndividually(true);
    Kest::Sprite* drawn = set->createSprite(0, 0, 0);
    Kest::Sprite* hidden = set->createSprite(0, 0, 0);
    hidden->setVisible(false);
    mover.sprite = drawn;
    mover.calls = &log.calls;
    drawn->setFrameListener(&mover);
    // Writes to the same list as the first listener, so a call for the hidden sprite would show up
    // as a second "sprite" entry in the comparison below.
    Mover never;
    never.sprite = hidden;
    never.calls = &log.calls;
    hidden->setFrameListener(&never);

    Ogre::Camera* camera = fixture.camera("camera", Ogre::Vector3(0, 0, 500));
    const std::vector<Vertex> vertices = buildFrame(*set, camera);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"begin", "sprite", "end"}));
    EXPECT_EQ(log.camera, camera);
    ASSERT_EQ(vertices.size(), 4u);
    // The sprite was created at x = 0 and its listener moves it to 100. The bottom left corner of
    // a quad 10 wide is then at 100 - 5 = 95, which shows that the corners are computed after the
    // callback and in the same frame.
    EXPECT_TRUE(near(vertices[2].position, Ogre::Vector3(95, 0, 0))) << "moved by its listener first";
}

TEST_F(SpriteSetTest, SortingDrawsFarSpritesFirst)
{
    Kest::SpriteSet* set = makeSet("set");
    set->setSortingEnabled(true);
    Kest::Sprite* nearest = set->createSprite(0, 0, 100);
    Kest::Sprite* farthest = set->createSprite(0, 0, -300);
    Kest::Sprite* middle = set->createSprite(0, 0, 0);
    buildFrame(*set, fixture.camera("camera", Ogre::Vector3(0, 0, 500)));
    // The distances from the camera are 400, 800 and 500 in order of creation. Sorting reorders
    // the set's active list itself, so with sorting on, an index passed to getSprite or
    // removeSprite may mean another sprite after a frame.
    EXPECT_EQ(set->getSprite(0), farthest);
    EXPECT_EQ(set->getSprite(1), middle);
    EXPECT_EQ(set->getSprite(2), nearest);
}

// Sprites at the same distance or depth: the order after sorting is the one the
// rendering library's radix sorter gives, which keeps equal keys in list order but hands
// equal negative keys back reversed (distance keys are negative, depth keys here of both
// signs); a second frame, already in order, changes nothing.
TEST_F(SpriteSetTest, SortingGivesTheRadixSortersOrderWithTiesOfBothSigns)
{
    struct Case {
        const char* name;
        bool accurateFacing; // on: by distance; off: by depth along the view
        std::vector<Ogre::Vector3> positions;
    };
    const Case cases[] = {
        {"by distance",
         true,
         {{30, 0, 0},
          {0, 0, 100},
          {-30, 0, 0},
          {0, 30, 0},
          {0, 0, 500},
          {30, 0, 0},
          {0, 0, -100},
          {0, -30, 0}}},
        {"by depth",
         false,
         {{1, 0, 2}, {2, 0, -1}, {3, 0, 2}, {4, 0, 0}, {5, 0, -1}, {6, 0, -3}, {7, 0, 0}, {8, 0, 1}}},
    };
    const Ogre::Vector3 eye(0, 0, 500);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kest::SpriteSet* set = makeSet("sorted" + std::to_string(n));
        set->setSortingEnabled(true);
        set->setUseAccurateFacing(c.accurateFacing);
        set->setAsNormalBillboard(false);
        // Filled in creation order, the same order the set's own list has before its first frame.
        // The order of ties depends on it, so both sorts must start from equal lists.
        std::list<Kest::Sprite*> expected;
        for (const Ogre::Vector3& position : c.positions) {
            expected.push_back(set->createSprite(position));
        }
        // The keys the set sorts by, from the camera at `eye` looking along -z.
        Ogre::RadixSort<std::list<Kest::Sprite*>, Kest::Sprite*, float> radix;
        if (c.accurateFacing) {
            radix.sort(expected, [&eye](Kest::Sprite* sprite) {
                const Ogre::Vector3 away = sprite->getPosition() - eye;
                // The squared distance, negated so that ascending order puts the farthest sprite
                // first. (0, 0, -100) has -360000 and leads; the five sprites 30 units to a side,
                // above or below share 900 + 250000, that is -250900, and form the tie.
                return -(away.x * away.x + away.y * away.y + away.z * away.z);
            });
        } else {
            radix.sort(expected, [](Kest::Sprite* sprite) {
                const Ogre::Vector3& p = sprite->getPosition();
                // The dot product with (0, 0, 1), the reverse of the viewing direction, so the key
                // is z: the sprite at z = -3 is farthest and comes first, the two at z = 2 come
                // last.
                return 0 * p.x + 0 * p.y + 1 * p.z;
            });
        }
        Ogre::Camera* camera = fixture.camera("sortEye" + std::to_string(n++), eye);
        // The second frame matters because of the negative ties. Sorting the already sorted list
        // once more would turn them round again, and equally distant sprites would swap their
        // drawing order from frame to frame.
        for (int frame = 0; frame < 2; ++frame) {
            buildFrame(*set, camera);
            std::list<Kest::Sprite*> sorted;
            for (int i = 0; i < set->getNumSprites(); ++i) {
                sorted.push_back(set->getSprite(unsigned(i)));
            }
            EXPECT_EQ(sorted, expected) << "frame " << frame;
        }
    }
}

TEST_F(SpriteSetTest, ExternalSpritesNeverOverrunThePoolOrTheLockedPart)
{
    Ogre::NameValuePairList params{{"poolSize", "20"}, {"externalData", "true"}};
    auto* set = static_cast<Kest::SpriteSet*>(scene.createMovableObject("external", "SpriteSet", &params));
    scene.getUnitNode().attachObject(set);
    Ogre::Camera* camera = fixture.camera("camera", Ogre::Vector3(0, 0, 500));
    // The corners are computed from the camera as the sprites are injected, so the camera has to
    // be set before beginSprites.
    set->_notifyCurrentCamera(camera);
    // These sprites belong to the test and not to the set's pool. The set reads them during
    // injectSprite.
    std::vector<Kest::Sprite> sprites(30);
    for (size_t i = 0; i < sprites.size(); ++i) {
        sprites[i].setPosition(static_cast<float>(i), 0, 0);
    }

    // Asks for more than the pool holds. The request is cut to 20, and the last ten injections
    // must be dropped, not written past the end of the buffer: 20 * 4 = 80 vertices.
    set->beginSprites(30);
    for (Kest::Sprite& sprite : sprites) {
        set->injectSprite(sprite);
    }
    set->endSprites();
    std::vector<Vertex> vertices = RenderTest::readVertices(*set);
    ASSERT_EQ(vertices.size(), 80u) << "the first 20 sprites";
    // Vertex 76 = 19 * 4 is the first corner of the twentieth sprite. Its distance of 19 from the
    // first shows that sprites 0 to 19 were kept, in the order they were injected.
    EXPECT_TRUE(near(vertices[76].position - vertices[0].position, Ogre::Vector3(19, 0, 0)));

    // Here the pool has room for 20 but just five were asked for, so the limit is the locked part.
    // Both limits have to be checked on each injection.
    set->beginSprites(5);
    for (Kest::Sprite& sprite : sprites) {
        set->injectSprite(sprite);
    }
    set->endSprites();
    EXPECT_EQ(set->getNumVisibleSprites(), 5u) << "no more than was locked";
}

// --- On screen --------------------------------------------------------------------------

TEST_F(SpriteSetTest, OverlappingSpritesShowInZOffsetOrderUnderTheirCaption)
{
    using QorContent::SpriteCells::COLOURS;
    Kest::SpriteSet* set = makeSet("figures");
    // The default material would give no distinct cells; the colours looked up at the end belong
    // to this one.
    set->setMaterialName(RenderTest::kCellsMaterial);
    set->setTextureStacksAndSlices(4, 4);
    set->setDefaultDimensions(60, 60);
    // Made back to front of what the depth must show, so drawing order alone would fail.
    struct Figure {
        float x;
        float zOffset;
        unsigned short cell;
    } figures[] = {{20, 20, 2}, {0, 10, 1}, {-20, 0, 0}};
    // With the origin at the bottom centre each figure covers 30 units to either side of its x and
    // y from -30 to 30. That makes -50 to 10 for cell 0, -30 to 30 for cell 1 and -10 to 50 for
    // cell 2, and the sample points below are picked from these overlaps.
    for (const Figure& figure : figures) {
        Kest::Sprite* sprite = set->createSprite(figure.x, -30, 0);
        sprite->setSpriteOrigin(Ogre::Vector2(30, 60));
        sprite->setZOffset(figure.zOffset);
        sprite->setTexcoordIndex(figure.cell);
    }
    // The scene manager culls the set by its bounding box, so the box has to be brought up to date
    // with the three sprites before the frame is rendered.
    set->_updateBounds();

    // Behind the figures, yet drawn over them.
    Ogre::MovableText caption("caption", "Qor", RenderTest::kFont, 12, Ogre::ColourValue::White);
    caption.setTextAlignment(Ogre::MovableText::ALIGN_CENTER, Ogre::MovableText::ALIGN_HANG);
    caption.showOnTop(true);
    // A later group than the 60 that sprite sets use, so the caption is drawn after the figures.
    // Together with showOnTop this puts it over them although it lies 50 units farther back.
    caption.setRenderQueueGroup(Ogre::RENDER_QUEUE_8);
    Ogre::SceneNode* captionNode = scene.getRootSceneNode()->createChildSceneNode(Ogre::Vector3(0, 15, -50));
    captionNode->attachObject(&caption);

    Ogre::RenderWindow& window = fixture.engine->GetWindow();
    fixture.engine->Root().renderOneFrame();
    fixture.engine->Root().renderOneFrame();
    const size_t w = window.getWidth();
    const size_t h = window.getHeight();
    std::vector<unsigned char> pixels(w * h * 4);
    Ogre::PixelBox box(static_cast<Ogre::uint32>(w), static_cast<Ogre::uint32>(h), 1, Ogre::PF_BYTE_RGBA,
                       pixels.data());
    window.copyContentsToMemory(box, box);

    Ogre::Camera* camera = fixture.engine->getCamera();
    // Projects a world point to its pixel. Ogre's matrix by vector product already divides by w,
    // so the result runs from -1 to 1 and is scaled to the window; y is flipped because rows count
    // from the top. The point must lie inside the view, as the index is not checked.
    auto pixelAt = [&](const Ogre::Vector3& world) {
        const Ogre::Vector3 ndc = camera->getProjectionMatrix() * (camera->getViewMatrix() * world);
        const auto x = static_cast<size_t>((ndc.x + 1) * 0.5f * static_cast<float>(w));
        const auto y = static_cast<size_t>((1 - ndc.y) * 0.5f * static_cast<float>(h));
        return &pixels[(y * w + x) * 4];
    };
    auto shows = [&](float x, unsigned short cell) {
        // Samples at y = -20, in the lower part of the figures and clear of the caption. Each
        // colour channel may be off by up to 7 of 255, which leaves room for rounding on the way
        // through the renderer.
        const unsigned char* p = pixelAt(Ogre::Vector3(x, -20, 0));
        const auto& c = COLOURS[cell];
        return std::abs(p[0] - c.r) < 8 && std::abs(p[1] - c.g) < 8 && std::abs(p[2] - c.b) < 8;
    };
    EXPECT_TRUE(shows(-40, 0)) << "the first figure alone";
    EXPECT_TRUE(shows(-20, 1)) << "the second before the first";
    EXPECT_TRUE(shows(0, 2)) << "the third before both";
    EXPECT_TRUE(shows(20, 2)) << "the third before the second";
    EXPECT_TRUE(shows(45, 2));
    EXPECT_FALSE(shows(-60, 0)) << "nothing beside the figures";

    // White glyph pixels where the caption lies over the figures.
    const unsigned char* topLeft = pixelAt(Ogre::Vector3(-40, 30, 0));
    const unsigned char* bottomRight = pixelAt(Ogre::Vector3(40, -5, 0));
    // Turns the pointers back into pixel coordinates: the byte offset divided by 4 is the pixel
    // number, whose remainder by the width is the column and whose quotient is the row.
    const size_t x0 = static_cast<size_t>(topLeft - pixels.data()) / 4 % w;
    const size_t y0 = static_cast<size_t>(topLeft - pixels.data()) / 4 / w;
    const size_t x1 = static_cast<size_t>(bottomRight - pixels.data()) / 4 % w;
    const size_t y1 = static_cast<size_t>(bottomRight - pixels.data()) / 4 / w;
    int white = 0;
    for (size_t y = y0; y < y1; ++y) {
        for (size_t x = x0; x < x1; ++x) {
            const unsigned char* p = &pixels[(y * w + x) * 4];
            // The condition counts as 0 or 1. All three channels must be near full, so the
            // coloured cells don't count and the antialiased edges of the glyphs mostly don't
            // either.
            white += p[0] > 240 && p[1] > 240 && p[2] > 240;
        }
    }
    EXPECT_GT(white, 20) << "the caption is drawn over the figures";
    // The caption is a local object, so the node has to let go of it before the test returns.
    captionNode->detachAllObjects();
    // Leaves a picture to look at when a check has failed, since the pixel tests by themselves say
    // little about what was drawn.
    if (::testing::Test::HasFailure()) {
        window.writeContentsToFile("sprites.png");
    }
}

// --- Mends ------------------------------------------------------------------------------

TEST_F(SpriteSetTest, IndexBeyondTheRectangleTableDrawsTheFirstRectangleAndLogsOnce)
{
    Kest::SpriteSet* set = makeSet("cells");
    set->setTextureStacksAndSlices(2, 2);
    // Two by two cells give the indices 0 to 3, so 9 lies beyond the table. The second sprite uses
    // 3, the last valid index, to show that the fallback doesn't start too early.
    set->createSprite(0, 0, 0)->setTexcoordIndex(9);
    set->createSprite(1, 0, 0)->setTexcoordIndex(3);
    Ogre::Camera* camera = fixture.camera("camera", Ogre::Vector3(0, 0, 500));
    // Drops what was logged while the scene was set up, so that the count below covers the two
    // frames.
    fixture.log->clear();
    std::vector<Vertex> vertices = buildFrame(*set, camera);
    // The second frame meets the same bad index again and must not log it again, or a single wrong
    // sprite would fill the log at frame rate.
    buildFrame(*set, camera);
    ASSERT_EQ(vertices.size(), 8u);
    EXPECT_EQ(vertices[0].uv, Ogre::Vector2(0, 0));
    EXPECT_EQ(vertices[3].uv, Ogre::Vector2(0.5f, 0.5f));
    EXPECT_EQ(vertices[7].uv, Ogre::Vector2(1, 1));
    int lines = 0;
    for (const auto& line : fixture.log->lines()) {
        // Counts lines that begin with this text, as find returns 0 only for a match at the very
        // start.
        lines += line.text.find("SpriteSet cells: texture coordinate index 9") == 0;
    }
    EXPECT_EQ(lines, 1);
}

TEST_F(SpriteSetTest, PoolsPastSixteenThousandSpritesUseThirtyTwoBitIndices)
{
    // Sixteen-bit indices reach 65535. A pool of 16384 has 16384 * 4 = 65536 vertices, numbered up
    // to 65535, and just fits; one sprite more ends at 65539 and needs 32 bits.
    for (unsigned int pool : {16384u, 16385u}) {
        SCOPED_TRACE(pool);
        Kest::SpriteSet* set = makeSet("set" + std::to_string(pool), pool);
        buildFrame(*set, fixture.camera("camera" + std::to_string(pool), Ogre::Vector3(0, 0, 500)));
        Ogre::RenderOperation op;
        set->getRenderOperation(op);
        Ogre::HardwareIndexBufferSharedPtr indices = op.indexData->indexBuffer;
        // The set has no sprites at all, so the index buffer is shown to be sized by the pool, six
        // indices per place, and not by the sprites in use.
        ASSERT_EQ(indices->getNumIndexes(), pool * 6);
        const Ogre::uint32 last = (pool - 1) * 4;
        if (pool > 16384) {
            ASSERT_EQ(indices->getType(), Ogre::HardwareIndexBuffer::IT_32BIT);
            Ogre::uint32 quad[6];
            // Reads just the last quad. The offset is in bytes, 24 per quad with 32-bit indices
            // and 12 with 16-bit ones, so sizeof(quad) has to match the index type asserted above.
            indices->readData((pool - 1) * sizeof(quad), sizeof(quad), quad);
            EXPECT_EQ(quad[0], last);
            EXPECT_EQ(quad[5], last + 3);
            EXPECT_GT(last + 3, 65535u);
        } else {
            ASSERT_EQ(indices->getType(), Ogre::HardwareIndexBuffer::IT_16BIT);
            Ogre::uint16 quad[6];
            indices->readData((pool - 1) * sizeof(quad), sizeof(quad), quad);
            EXPECT_EQ(quad[5], last + 3);
        }
    }
}

} // namespace

namespace {

// A small crowd in normal-billboard mode: default and own sizes, anchors inside and
// outside the quad, z offsets, reaches below the ground.
struct PinnedSprite {
    Ogre::Vector3 position;
    // Measured from the top left corner as in setSpriteOrigin. (-4, 70) on the default 40 by 60
    // quad is an anchor 4 units left of the quad and 10 below it.
    Ogre::Vector2 origin;
    float width, height; // 0: the set's default size
    float zOffset, underGround;
};
const PinnedSprite kPinnedSprites[] = {
    {{10, 20, 30}, {20, 60}, 0, 0, 0, 0},     {{-40, 0, -25}, {5, 16}, 0, 0, 2, 2},
    {{60, 5, 80}, {12, 30}, 24, 36, 0, 12},   {{0, 0, 200}, {-4, 70}, 0, 0, 7, 0.5f},
    {{-90, 10, 150}, {30, 10}, 50, 20, 1, 0},
};

// One camera: where it stands and its angles in degrees, in the order pose() takes them.
struct PinnedPose {
    const char* name;
    Ogre::Vector3 camera;
    float yaw, pitch, roll;
};
// Level, from above and aside, steep enough to tilt the upright axis, and grazing the
// ground close by (where the lift stops short of the camera).
const PinnedPose kPinnedPoses[] = {
    {"level", {10, 20, 500}, 0, 0, 0},
    {"above and aside", {-150, 400, 400}, -20, -45, 0},
    {"steep and rolled", {30, 500, 300}, 10, -70, 15},
    {"grazing", {5, 3, 260}, 0, -1, 0},
};

} // namespace

// The table is indexed by pose, sprite, corner and axis, in the order of kPinnedPoses and
// kPinnedSprites. Reordering either array means reordering the table, and an added entry without
// figures compiles and compares against zeros. The first row can be checked by hand: seen level,
// the sprite at (10, 20, 30) with its anchor at the bottom centre spans x from -10 to 30 and y
// from 20 to 80 at z = 30.
TEST_F(SpriteSetTest, NormalBillboardCornersMatchTheFiguresPinnedForACrowd)
{
    // Corner positions written by the straightforward per-corner computation (rays to
    // the upright plane, one after another) for each sprite and pose: a faster form must
    // land every corner in the same place.
    static const float pinned[std::size(kPinnedPoses)][std::size(kPinnedSprites)][4][3] = {
        {
            {{-10, 80, 30}, {30, 80, 30}, {-10, 20, 30}, {30, 20, 30}},
            {{-39.7921333, 16.3787537, 24.7114487},
             {-3.57248306, 16.3806705, 24.963089},
             {-39.8298454, -37.9838181, 24.3514824},
             {-3.58292389, -37.9538078, 24.5976677}},
            {{31.0372925, 28.3041954, 267.482544},
             {44.5086479, 28.3488655, 266.23175},
             {31.0475712, 8.36844635, 267.368958},
             {44.5250854, 8.30601978, 266.120392}},
            {{4.28280687, 67.6432724, 214.14035},
             {42.4070396, 67.6574097, 214.055542},
             {4.28654718, 10.4775791, 214.327362},
             {42.3862267, 10.4746389, 214.239182}},
            {{-119.65181, 20, 150.937424},
             {-69.7771759, 20, 150.974854},
             {-119.652313, 0.0534906387, 150.936081},
             {-69.7775192, 0.0556201935, 150.973343}},
        },
        {
            {{-9.13472366, 94.6226273, 23.0355301},
             {24.8680382, 94.6226196, 35.4115219},
             {-8.79385185, 20, 23.1595955},
             {28.7938519, 20, 36.8404045}},
            {{-44.6882515, 25.0541534, -21.8810539},
             {-8.43385315, 25.0661888, -8.67075539},
             {-49.0428391, -59.7902603, -23.9136276},
             {-8.95892715, -59.776825, -9.3108139}},
            {{35.7102432, 62.9946365, 89.8159714},
             {56.1143227, 62.8790321, 97.112854},
             {40.765564, 13.9264126, 90.4416351},
             {62.6421814, 13.8031025, 98.2830276}},
            {{-11.5802155, 115.759102, 201.199585},
             {18.9666862, 115.649612, 212.221771},
             {-1.00266457, 25.1350574, 204.160553},
             {34.9140205, 25.0194912, 217.156067}},
            {{-116.76741, 28.2037582, 140.854355},
             {-71.1501083, 28.2102089, 157.462402},
             {-119.834747, -7.53436279, 139.700943},
             {-71.613266, -7.52784729, 157.25647}},
        },
        {
            {{-24.5860596, 99.3050537, 28.6840897},
             {6.95330238, 102.376404, 14.5542336},
             {-8.18036461, 18.2295742, 38.1449356},
             {28.1803646, 21.7704296, 21.8550682}},
            {{-47.7941322, 25.2914467, -22.6486359},
             {-12.9366684, 28.6674786, -38.2791367},
             {-31.6254787, -62.7418747, -12.1001377},
             {8.10681915, -58.8932228, -29.9130173}},
            {{35.8288574, 78.1100311, 91.2196884},
             {54.7693939, 79.8200989, 82.668602},
             {50.9662018, 15.8252163, 95.829277},
             {72.1871643, 17.7525063, 86.2663574}},
            {{-11.1718073, 144.831421, 179.959763},
             {15.9295483, 147.478821, 167.821411},
             {1.31255007, 32.9851952, 196.388199},
             {35.5247307, 36.3252754, 181.063019}},
            {{-116.439926, 26.6660252, 158.51593},
             {-72.4733047, 30.9630756, 138.825577},
             {-117.583908, -11.3370857, 166.697922},
             {-70.7205353, -6.7576561, 145.709137}},
        },
        {
            {{-9.93201828, 79.6419296, 30}, {29.8866959, 79.6419296, 30}, {-10, 20, 30}, {30, 20, 30}},
            {{-24.697031, 10.7197809, 90.5610733},
             {-0.880306244, 10.6429653, 92.2470856},
             {-25.0527153, -25.2455235, 89.1610718},
             {-0.952953339, -24.9748936, 90.7979431}},
            {{5.47794342, 3.35562706, 257.9935},
             {5.7447052, 3.35563087, 257.993469},
             {5.47794342, 2.95555043, 258.000488},
             {5.7447052, 2.95554996, 258.000458}},
            {{4.19208717, 57.1215401, 210.538239},
             {37.0536461, 58.0577621, 209.682617},
             {4.26073933, 8.17369747, 215.51535},
             {35.430603, 8.46071529, 213.047516}},
            {{-119.055672, 19.87006, 150.657806},
             {-69.3229904, 19.8450356, 150.820007},
             {-119.447525, 0.0147752762, 150.659927},
             {-69.5553741, 0.0192985535, 150.825607}},
        },
    };
    Kest::SpriteSet* set = makeSet("crowd");
    set->setDefaultDimensions(40, 60);
    for (const PinnedSprite& s : kPinnedSprites) {
        Kest::Sprite* sprite = set->createSprite(s.position);
        sprite->setSpriteOrigin(s.origin);
        sprite->setZOffset(s.zOffset);
        sprite->setUnderGroundHeight(s.underGround);
        // Calling setDimensions gives the sprite a size of its own, so it is left out for a width
        // of 0 and the set's 40 by 60 stays in force.
        if (s.width > 0) {
            sprite->setDimensions(s.width, s.height);
        }
    }
    int n = 0;
    for (const PinnedPose& p : kPinnedPoses) {
        SCOPED_TRACE(p.name);
        Ogre::Camera* camera =
            fixture.camera("camera" + std::to_string(n), p.camera, pose(p.yaw, p.pitch, p.roll));
        const std::vector<Vertex> vertices = buildFrame(*set, camera);
        ASSERT_EQ(vertices.size(), 4 * std::size(kPinnedSprites));
        for (std::size_t s = 0; s < std::size(kPinnedSprites); ++s) {
            for (int i = 0; i < 4; ++i) {
                // Four vertices per sprite in creation order. This holds because sorting and
                // individual culling are left off here; either could move or drop sprites and
                // shift the index.
                const Ogre::Vector3& at = vertices[s * 4 + i].position;
                const Ogre::Vector3 expected(pinned[n][s][i][0], pinned[n][s][i][1], pinned[n][s][i][2]);
                // The allowance grows with the distance from the origin, since float rounding does
                // too: a corner 250 units out may be off by 0.001 + 0.005 = 0.006 on each axis.
                EXPECT_TRUE(near(at, expected, 1e-3f + 2e-5f * expected.length()))
                    << "sprite " << s << ", corner " << i;
            }
        }
        // Names the camera and picks the table row, so it is raised at the end of the loop body,
        // after both uses.
        ++n;
    }
}
