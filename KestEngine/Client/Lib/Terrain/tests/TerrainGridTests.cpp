// The rules of terrain vertices, tiles and tile groups, without a render system.
#include "GeometryTestSupport.h"
#include "TerrainTestSupport.h"
#include "Tile.h"
#include "TileGroup.h"
#include "TileVertex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using GeometryTest::endsWith;
using GeometryTest::failedCheck;
using Kest::Tile;
using Kest::TileGroup;
using Kest::TileSurface;
using Kest::TileVertex;
using TerrainTest::FixedRandom;

namespace {

// Packed colours agree when each byte is within one level: 0.2 × 255 may land on
// either side of 51.
::testing::AssertionResult samePacked(std::uint32_t a, std::uint32_t b)
{
    for (int shift = 0; shift < 32; shift += 8) {
        // The bytes become int before the subtraction: as unsigned values, 50 - 51 would wrap to a
        // huge number and a one-level difference would fail.
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 1) {
            return ::testing::AssertionFailure() << std::hex << a << " differs from " << b;
        }
    }
    return ::testing::AssertionSuccess();
}

// A 3 x 3 group: vertex (1, 1) is the only one with all eight neighbours.
struct Grid : ::testing::Test {
    // Three tiles a side need four vertices a side, so vertex indexes run from 0 to 3. gtest
    // builds a new fixture for each test, so changes made in one are not seen in the next.
    TileGroup group{3, 3, nullptr, nullptr};
    TileVertex& at(int x, int y) { return *group.GetTileVertex(std::uint16_t(x), std::uint16_t(y)); }
};

TEST_F(Grid, CliffHeightRulePinsBorderVerticesToTheirLevel)
{
    // Lift the middle vertex and its neighbours to layer 2 without checks, then let the
    // rule look at the middle one.
    for (int x = 0; x <= 3; ++x) {
        // The whole group goes up, not just the middle, so that the vertex changed next is the
        // single one on another layer.
        for (int y = 0; y <= 3; ++y) {
            at(x, y).SetLayer(2, 5, false);
        }
    }
    at(1, 1).SetHeight(300, false);
    // One diagonal neighbour on another layer is enough to put (1, 1) on a border.
    at(2, 2).SetLayer(1, 5, false);
    // The height rule runs because of the true argument. A layer is 128 units high, so layer 2
    // pins the vertex to 2 × 128 = 256 and the 301 is lost.
    at(1, 1).SetHeight(301, true);
    EXPECT_FLOAT_EQ(at(1, 1).GetHeight(), 256);
    EXPECT_EQ(at(1, 1).GetLayerType(), 5);

    // All neighbours on the same level: the set number goes, the height stays.
    at(2, 2).SetLayer(2, 5, false);
    at(1, 1).SetHeight(302, true);
    EXPECT_FLOAT_EQ(at(1, 1).GetHeight(), 302);
    EXPECT_EQ(at(1, 1).GetLayerType(), 0);
}

TEST_F(Grid, SetLayerWithUpdateChecksTheNeighbourhood)
{
    // The slope is set first so that the two SetLayer calls can be told apart: the one that keeps
    // layer 0 leaves it, the one that moves to layer 1 clears it.
    at(1, 1).SetSlope(1);
    at(1, 1).SetLayer(0, 7, true);
    EXPECT_EQ(at(1, 1).GetLayerType(), 7) << "the type is stored even for the same layer";
    EXPECT_EQ(at(1, 1).GetSlope(), 1) << "the same layer keeps the slope";

    // Stored without the check, so 40 stands until the update started from (1, 1) reaches this
    // vertex.
    at(2, 2).SetHeight(40, false);
    at(1, 1).SetLayer(1, 3, true);
    EXPECT_EQ(at(1, 1).GetSlope(), 0);
    EXPECT_FLOAT_EQ(at(1, 1).GetHeight(), 128);
    // The diagonal neighbour (right's bottom) was checked too: now on a border, pinned to 0.
    EXPECT_FLOAT_EQ(at(2, 2).GetHeight(), 0);
}

TEST_F(Grid, SlopesAboveThreeAreRefusedWithTheCheckText)
{
    TileVertex& v = at(1, 1);
    // An odd height that no layer or slope gives: finding 17 afterwards shows that the refused
    // call changed nothing before its check fired.
    v.SetHeight(17, false);
    const std::string text = failedCheck([&] { v.SetSlope(4); });
    EXPECT_TRUE(endsWith(text, "failed assertion Slope <= 3 && \"Slope must less than 4\"")) << text;
    EXPECT_NE(text.find("TileVertex"), std::string::npos) << text;
    EXPECT_EQ(v.GetSlope(), 0);
    EXPECT_FLOAT_EQ(v.GetHeight(), 17);

    struct Case {
        std::int16_t layer;
        std::uint16_t slope;
        float height;
    };
    // The height is layer × 128 plus what the slope adds. Slope 2 adds half a level, 128 + 64 =
    // 192; slopes 1 and 3 add nothing here, giving 256 and -128.
    for (const Case& c : {Case{1, 2, 192}, Case{-1, 3, -128}, Case{2, 1, 256}}) {
        TileVertex lone(0, 0, nullptr, nullptr);
        // The layer goes first, since a change of layer can clear the slope.
        lone.SetLayer(c.layer, 0, false);
        lone.SetSlope(c.slope);
        EXPECT_FLOAT_EQ(lone.GetHeight(), c.height) << "layer " << c.layer << " slope " << c.slope;
    }
}

TEST_F(Grid, SeaRampFromShoreToDeepWater)
{
    const Ogre::ColourValue sea(0.25f, 0.45f, 0.65f, 1);
    struct Case {
        float depth;
        float alpha;
        float mix; // how much of the sea colour shows over white
    };
    // The ground is at 0, so the sea height is also the water's depth. The alphas fit depth / 50
    // capped at 1: 10 gives 0.2, 40 gives 0.8 and 100 gives 1. The colour starts later: at depth
    // 10 it is still white.
    for (const Case& c : {Case{0, 0, 0}, Case{10, 0.2f, 0}, Case{40, 0.8f, 0.5f}, Case{100, 1, 1}}) {
        TileVertex& v = at(1, 1);
        v.SetSea(c.depth, sea);
        Kest::StandardVB record{};
        v.GetVertexSeaBuffData(record);
        // Each channel goes from 1 down to the sea's own value as mix grows. For red at mix 0.5: 1
        // - 0.75 × 0.5 = 0.625.
        const Ogre::ColourValue expected(1 - (1 - sea.r) * c.mix, 1 - (1 - sea.g) * c.mix,
                                         1 - (1 - sea.b) * c.mix, c.alpha);
        EXPECT_TRUE(samePacked(record.colour, Kest::packColour(expected))) << "depth " << c.depth;
        // Tiles are 64 units wide, so vertex (1, 1) stands at x = z = 64; y is the height of the
        // water, not of the ground.
        EXPECT_EQ(record.position, Ogre::Vector3(64, c.depth, 64));
        EXPECT_EQ(record.normal, Ogre::Vector3::UNIT_Y);
    }
    // On the floor's edge the water is transparent whatever its depth.
    at(0, 1).SetSea(100, sea);
    Kest::StandardVB edge{};
    at(0, 1).GetVertexSeaBuffData(edge);
    // The colour is the full sea colour, as for deep water inside the group; the edge changes
    // alpha alone.
    EXPECT_EQ(edge.colour, Kest::packColour(Ogre::ColourValue(sea.r, sea.g, sea.b, 0)));
}

TEST_F(Grid, EdgeVerticesKeepDiffuseAlphaZero)
{
    Kest::PosNormalColorVB record{};
    // Filling the record also writes alpha 0 back into the vertex's own diffuse colour, so this
    // call has to come before GetDiffuse is asked.
    at(0, 2).GetVertexBuffData(record);
    EXPECT_EQ(record.colour, Kest::packColour(Ogre::ColourValue(1, 1, 1, 0)));
    EXPECT_FLOAT_EQ(at(0, 2).GetDiffuse().a, 0) << "the change persists";
    at(1, 1).GetVertexBuffData(record);
    EXPECT_FLOAT_EQ(at(1, 1).GetDiffuse().a, 1);
    EXPECT_EQ(record.position, Ogre::Vector3(64, 0, 64));
}

TEST_F(Grid, NormalsComeFromDrawnTilesOnly)
{
    group.CalculateNormals();
    for (int x = 0; x <= 3; ++x) {
        for (int y = 0; y <= 3; ++y) {
            EXPECT_EQ(at(x, y).GetNormal(), Ogre::Vector3::UNIT_Y) << x << "," << y;
        }
    }
    // A slope rising along +x: the normal leans back toward -x.
    at(2, 1).SetHeight(64, false);
    at(1, 1).CalculateNormals();
    const Ogre::Vector3 tilted = at(1, 1).GetNormal();
    EXPECT_LT(tilted.x, 0);
    EXPECT_GT(tilted.y, 0);

    // With every tile around hidden no neighbour is used.
    for (Tile* t : {at(1, 1).GetLeftTopTile(), at(1, 1).GetLeftBottomTile(), at(1, 1).GetRightTopTile(),
                    at(1, 1).GetRightBottomTile()}) {
        // A tile with a custom mesh no longer draws its own surface, and so stops lending its
        // neighbours to the normal. Vertex (2, 1) is still at 64, yet the result falls back to
        // straight up.
        t->SetCustomMeshName("rock", "0");
    }
    at(1, 1).CalculateNormals();
    EXPECT_EQ(at(1, 1).GetNormal(), Ogre::Vector3::UNIT_Y);

    // Two opposite drawn tiles use all four neighbours, as when all four are drawn.
    at(1, 1).GetLeftTopTile()->SetCustomMeshName("", "");
    at(1, 1).GetRightBottomTile()->SetCustomMeshName("", "");
    at(1, 1).CalculateNormals();
    EXPECT_TRUE(at(1, 1).GetNormal().positionEquals(tilted, 1e-6f));
}

TEST(TileSurfaces, CornerWeightsAndSeededFullCoverCells)
{
    // Corners are listed in the order Init takes them: left-bottom, right-bottom, right-top,
    // left-top. In the second case surface 3 holds both left corners, and its cell is 16 for
    // left-top plus 2 for left-bottom, 18.
    struct Case {
        std::uint16_t lb, rb, rt, lt;
        std::uint16_t surfaces[4];
        std::uint16_t cells[4]; // cell 0 is the seeded random cell
    };
    constexpr std::uint16_t E = TileSurface::kEmpty;
    // Unit 0.0045 gives r = 4 (group 4), then t from 0.5 = 1: cell 15.
    FixedRandom random({0.0045f, 0.5f, 0.0045f, 0.5f});
    const Case cases[] = {
        {6, 6, 6, 6, {6, E, E, E}, {15, E, E, E}},
        {3, 1, 1, 3, {1, 3, E, E}, {15, 18, E, E}},
    };
    // Both cases draw from the one FixedRandom above, two numbers each: the first picks the group,
    // the second the cell in it.
    for (const Case& c : cases) {
        TileSurface s;
        s.Init(c.lb, c.rb, c.rt, c.lt, false);
        for (std::size_t i = 0; i < 4; ++i) {
            // Words 0 to 3 hold the surfaces in rising order, words 4 to 7 the cell of the surface
            // in the same slot.
            EXPECT_EQ(s.word(i), c.surfaces[i]) << i;
            EXPECT_EQ(s.word(i + 4), c.cells[i]) << i;
        }
    }
}

TEST(TileSurfaces, RandomGroupsFollowTheProbabilityTable)
{
    struct Case {
        float unit; // RangeRandom(0, 1000) = 1000 * unit
        float column;
        std::uint16_t cell;
    };
    // The product is cut to a whole number, so 550.9 counts as 550 and 551.1 as 551. These two
    // rows stand on either side of the border between groups 1 and 0.
    const Case cases[] = {
        {0.0045f, 0.0f, 7},     // r 4: group 4
        {0.5509f, 0.0f, 0},     // r 550: group 1
        {0.5511f, 0.9999f, 28}, // r 551: group 0, last column
        {0.028f, 0.3f, 14},     // r 28: group 3
        {0.1f, 0.6f, 21},       // r 100: group 2
    };
    for (const Case& c : cases) {
        // The object is not passed on: while it exists, it supplies the numbers RandomFullCell
        // draws. A new one per case starts the sequence afresh.
        FixedRandom random({c.unit, c.column});
        EXPECT_EQ(TileSurface::RandomFullCell(), c.cell) << c.unit;
    }
}

TEST(TileSurfaces, KeepingTheBaseCellUnlessItWasNeverSet)
{
    // The first two numbers give cell 7. Had the second Init drawn as well, it would have taken
    // 0.9 and 0.9 and shown cell 28 instead of 7.
    FixedRandom random({0.0045f, 0.0f, 0.9f, 0.9f, 0.9f});
    TileSurface s;
    s.Init(2, 2, 2, 2, false);
    EXPECT_EQ(s.word(4), 7) << "a fresh tile draws a cell even without randomize";
    s.Init(2, 2, 2, 2, false);
    EXPECT_EQ(s.word(4), 7);
    s.Init(2, 2, 2, 2, true);
    EXPECT_EQ(s.word(4), 28);
}

TEST(TileSurfaces, AtlasCoordinatesWithTheInset)
{
    // The atlas has 8 columns and 4 rows, 32 cells. Index 40 lies past them and gets the corner of
    // the last cell, 31: column 7, row 3, or (7/8, 3/4).
    EXPECT_EQ(Tile::GetIndexUV(40), Ogre::Vector2(0.875f, 0.75f));
    EXPECT_EQ(Tile::GetIndexUV(9), Ogre::Vector2(0.125f, 0.25f));

    FixedRandom random({0.9f, 0.0f}); // group 0, column 0: cell 4
    TileGroup group(1, 1, nullptr, nullptr);
    // The two right vertices take surface 3 and the left ones keep 0, so the tile has two
    // surfaces, and GetUV is keyed by surface number.
    group.GetTileVertex(1, 0)->SetSurface(3);
    group.GetTileVertex(1, 1)->SetSurface(3);
    Tile& tile = *group.GetTile(0, 0);
    tile.UpdateSurface(true);
    const auto uvs = tile.GetUV();
    ASSERT_EQ(uvs.size(), 2u);
    const auto& base = uvs.at(0); // cell 4: column 4, row 0
    // Cell 4 spans 0.5 to 0.625 in x and 0 to 0.25 in y. The corners are pulled inwards by 1/1024
    // and 1/512, so index 0, the left-bottom one, has the larger y and index 2 is the right-top
    // one.
    EXPECT_FLOAT_EQ(base[0].x, 0.5f + 1.0f / 1024);
    EXPECT_FLOAT_EQ(base[0].y, 0.25f - 1.0f / 512);
    EXPECT_FLOAT_EQ(base[2].x, 0.625f - 1.0f / 1024);
    EXPECT_FLOAT_EQ(base[2].y, 1.0f / 512);
    const auto& right = uvs.at(3); // cell 1 + 8 = 9: column 1, row 1
    EXPECT_FLOAT_EQ(right[3].x, 0.125f + 1.0f / 1024);
    EXPECT_FLOAT_EQ(right[3].y, 0.25f + 1.0f / 512);
}

TEST(Tiles, CliffNamesFromCornerLayersAndSlopes)
{
    struct Case {
        std::int16_t lt, rt, lb, rb;
        std::uint16_t ltSlope;
        const char* name;
        std::int16_t layer;
    };
    // The name has a letter per corner in the order left-top, right-top, left-bottom,
    // right-bottom. A is the tile's lowest layer, B one layer above it, and H a corner on the
    // lowest layer with slope 3. The lowest layer is also the tile's own.
    const Case cases[] = {
        {1, 1, 1, 2, 0, "AAAB", 1},
        {2, 1, 1, 1, 0, "BAAA", 1},
        {0, 0, 0, 0, 3, "HAAA", 0}, // one sloped corner on flat ground
    };
    for (const Case& c : cases) {
        FixedRandom random({0.5f}); // variant 1
        TileGroup group(1, 1, nullptr, nullptr);
        TileVertex* lt = group.GetTileVertex(0, 0);
        // The four corners get different types, 4, 2, 1 and 0, so the set name shows which was
        // used: 4, the left-top one's and the largest.
        lt->SetLayer(c.lt, 4, false);
        group.GetTileVertex(1, 0)->SetLayer(c.rt, 2, false);
        group.GetTileVertex(0, 1)->SetLayer(c.lb, 1, false);
        group.GetTileVertex(1, 1)->SetLayer(c.rb, 0, false);
        if (c.ltSlope) {
            lt->SetSlope(c.ltSlope);
        }
        Tile& tile = *group.GetTile(0, 0);
        // The vertices were set without updates, so the mesh name has to be worked out here before
        // it is read.
        tile.UpdateCliff();
        std::string name, set;
        EXPECT_TRUE(tile.GetCustomMeshName(name, set));
        EXPECT_EQ(name, std::string(c.name) + "1");
        EXPECT_EQ(set, "4");
        EXPECT_EQ(tile.GetLayer(), c.layer);
        EXPECT_FALSE(tile.SurfaceVisible());
    }
    TileGroup flat(1, 1, nullptr, nullptr);
    flat.GetTile(0, 0)->UpdateCliff();
    EXPECT_TRUE(flat.GetTile(0, 0)->SurfaceVisible());
}

TEST(Tiles, SeaCoverFacesAndPlaneCuts)
{
    TileGroup group(2, 1, nullptr, nullptr);
    std::vector<Kest::StandardVB> sea;
    Tile& first = *group.GetTile(0, 0);
    EXPECT_FALSE(first.GetVerticesSeaBuffData(sea)) << "sea at -50 under ground at 0";
    EXPECT_TRUE(sea.empty());
    std::vector<Kest::Tile::IntersectLine> lines;
    first.PlaneIntersect(first.GetSeaPlanes(), lines);
    EXPECT_TRUE(lines.empty());

    // Sea exactly at ground height on a flat tile: covered, but no cut.
    for (int x = 0; x <= 2; ++x) {
        for (int y = 0; y <= 1; ++y) {
            group.GetTileVertex(std::uint16_t(x), std::uint16_t(y))->SetSea(0, Ogre::ColourValue::Blue);
        }
    }
    EXPECT_TRUE(first.GetVerticesSeaBuffData(sea));
    ASSERT_EQ(sea.size(), 4u);
    // A tile covers half of the sea texture in each direction, so the picture repeats every two
    // tiles. Index 0 is the left-bottom corner, index 2 the right-top one.
    EXPECT_EQ(sea[0].uv, Ogre::Vector2(0, 0.5f));
    EXPECT_EQ(sea[2].uv, Ogre::Vector2(0.5f, 0));
    first.PlaneIntersect(first.GetSeaPlanes(), lines);
    EXPECT_TRUE(lines.empty());

    // A shore: the right side rises out of the water.
    group.GetTileVertex(1, 0)->SetHeight(20, false);
    group.GetTileVertex(1, 1)->SetHeight(20, false);
    Tile& second = *group.GetTile(1, 0);
    // The second tile now falls from 20 at x = 64 to -20 at x = 128. It meets the sea at 0
    // halfway, at x = 96, and its two triangles give one line each.
    group.GetTileVertex(2, 0)->SetHeight(-20, false);
    group.GetTileVertex(2, 1)->SetHeight(-20, false);
    // The vector is filled again from the front, so index 0 now belongs to the second tile.
    EXPECT_TRUE(second.GetVerticesSeaBuffData(sea));
    EXPECT_EQ(sea[0].uv, Ogre::Vector2(0.5f, 0.5f)) << "odd columns take the right half";
    second.PlaneIntersect(second.GetSeaPlanes(), lines);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_NEAR(line.start.x, 96, 1e-3);
        EXPECT_NEAR(line.end.x, 96, 1e-3);
        EXPECT_NEAR(line.startLand.y, 20, 1e-3);
        EXPECT_EQ(line.colour, Ogre::ColourValue::Blue);
    }
}

TEST(TileGroups, SizesAreClampedAndBordersShared)
{
    TileGroup narrow(0, 5, nullptr, nullptr);
    EXPECT_EQ(narrow.Width(), 1);
    TileGroup huge(200, 200, nullptr, nullptr);
    EXPECT_EQ(huge.Width(), 128);
    EXPECT_EQ(huge.Height(), 128);

    TileGroup left(2, 9, nullptr, nullptr);
    // The right group takes the left one's last column, x = 2, as its own column 0, for the rows
    // both have: 0 to 9.
    TileGroup right(3, 32, &left, nullptr);
    EXPECT_EQ(left.GetRightNear(), &right);
    for (std::uint16_t y = 0; y <= 9; ++y) {
        EXPECT_EQ(right.GetTileVertex(0, y), left.GetTileVertex(2, y)) << y;
    }
    EXPECT_EQ(right.GetTileVertex(0, 10)->GetGroupOwners().size(), 1u) << "beyond the shorter neighbour";
    // X() counts from the start of the left group: its width 2 plus column 0. The vertex says 2
    // although the group reaches it as 0.
    EXPECT_EQ(right.GetTileVertex(0, 10)->X(), 2);
    TileVertex* shared = right.GetTileVertex(0, 4);
    const TileVertex::GroupOwners& owners = shared->GetGroupOwners();
    EXPECT_EQ(std::set<TileGroup*>(owners.begin(), owners.end()), (std::set<TileGroup*>{&left, &right}));
    EXPECT_EQ(owners.size(), 2u) << "each owner once";
    shared->SetHeight(64, false);
    // Positions are local to the group asked: vertex (2, 4) of the left group is at (128, 256),
    // and the same vertex is at (0, 256) in the right one.
    EXPECT_FLOAT_EQ(left.GetHeight(128, 256, 0), 64);
    EXPECT_FLOAT_EQ(right.GetHeight(0, 256, 0), 64);

    TileGroup below(2, 2, nullptr, &left);
    EXPECT_EQ(below.GetTileVertex(1, 0), left.GetTileVertex(1, 9));
    // Row 0 is the upper group's row 9, so row 1 here is row 10 counted from the top.
    EXPECT_EQ(below.GetTileVertex(1, 1)->Y(), 10);
}

TEST(TileGroups, HeightsOverGroundAndWalkCells)
{
    TileGroup group(1, 1, nullptr, nullptr);
    // A tile has 2 × 2 walk cells, so in a one-tile group cell (2, 0) is outside and answers kind
    // 3, while an untouched cell inside has kind 0.
    EXPECT_EQ(group.getMoveAble(2, 0).kind, 3);
    EXPECT_EQ(group.getMoveAble(1, 1).kind, 0);
    group.setMoveAble(1, 0, {2, 100});
    struct Case {
        float x, z;
        int kind;
        float height;
    };
    // The point (24, 8) is in cell (0, 0), and its neighbour (1, 0) counts when its kind is asked
    // for. With 32-unit cells x = 24 lies a quarter of the way from centre 16 to centre 48, which
    // fits 25 out of 100. Just off the group, at -0.001, the height is 0.
    for (const Case& c : {Case{24, 8, 2, 25}, Case{24, 8, 1, 0}, Case{24, 8, 0, 0}, Case{-0.001f, 0, 2, 0}}) {
        EXPECT_FLOAT_EQ(group.GetHeight(c.x, c.z, c.kind), c.height)
            << c.x << "," << c.z << " kind " << c.kind;
    }
    for (std::uint16_t cx = 0; cx < 2; ++cx) {
        for (std::uint16_t cy = 0; cy < 2; ++cy) {
            group.setMoveAble(cx, cy, {2, 50});
        }
    }
    // The neighbours are not of the kind asked for either, yet they do not drag the result towards
    // 0.
    EXPECT_FLOAT_EQ(group.GetHeight(40, 40, 1), 50) << "the point's own cell counts whatever its kind";

    TileGroup slope(2, 2, nullptr, nullptr);
    slope.GetTileVertex(2, 2)->SetHeight(30, false);
    slope.GetTileVertex(2, 1)->SetHeight(60, false);
    EXPECT_FLOAT_EQ(slope.GetHeight(128, 128, 0), 30);
    // Tile (1, 1) is split along its left-top to right-bottom diagonal: below it the
    // right-top corner (60) does not count.
    EXPECT_FLOAT_EQ(slope.GetHeight(80, 112, 0), 7.5f);
    // Above the diagonal the right-top corner counts. The point is 0.75 along x and 0.25 along z
    // in its tile: 0.75 × 60 + 0.25 × (30 - 60) = 37.5. The point before it is 0.25 along x: 0.25
    // × 30 = 7.5.
    EXPECT_FLOAT_EQ(slope.GetHeight(112, 80, 0), 37.5f);
}

TEST(TileGroups, NormalsAtTheGroupsEdgesStayInside)
{
    // A plane rising 1 per unit along x: every sample, also at the left and far edges,
    // must see the same slope instead of a drop to height 0 outside the group.
    TileGroup group(2, 2, nullptr, nullptr);
    for (std::uint16_t x = 0; x <= 2; ++x) {
        for (std::uint16_t y = 0; y <= 2; ++y) {
            // The base of 200 makes a sample taken outside as 0 show up as a steep false drop.
            group.GetTileVertex(x, y)->SetHeight(200 + 64.0f * x, false);
        }
    }
    const Ogre::Vector3 expected = Ogre::Vector3(-1, 1, 0).normalisedCopy();
    // The last point lies outside the group on both axes and still gets the slope of the plane.
    for (const auto& [x, z] :
         {std::pair{64.0f, 64.0f}, {0.0f, 64.0f}, {0.5f, 128.0f}, {64.0f, 128.0f}, {-5.0f, 300.0f}}) {
        EXPECT_TRUE(group.GetNormal(x, z).positionEquals(expected, 1e-4f))
            << x << "," << z << ": " << group.GetNormal(x, z);
    }
}

TEST(TileGroups, FacesUvsAndCliffLists)
{
    TileGroup group(2, 1, nullptr, nullptr);
    group.GetTile(0, 0)->SetCustomMeshName("stone", "1");
    std::vector<std::uint16_t> faces;
    group.GetFaces(faces);
    // The hidden tile (0, 0) gives no faces but keeps its four vertex numbers, so the second tile
    // starts at 4. Its triangles share the edge 5 to 7, from right-bottom to left-top.
    EXPECT_EQ(faces, (std::vector<std::uint16_t>{5, 7, 4, 5, 6, 7}));
    std::vector<Kest::TileCliffData> cliffs;
    group.GetCliffs(cliffs);
    ASSERT_EQ(cliffs.size(), 1u);
    EXPECT_EQ(cliffs[0].name, "stone");
    EXPECT_EQ(cliffs[0].second, "1");

    TileGroup wide(4, 2, nullptr, nullptr);
    std::vector<Ogre::Vector2> tiled;
    // With 0 the coordinates span the group once: the first tile's left-bottom corner is at 1/2 of
    // the two rows, and the last tile's right-bottom corner at (1, 1). With 32 below, that corner
    // is at 4 and 2 tiles out of 32.
    wide.GetTiledUV(tiled, 0);
    ASSERT_EQ(tiled.size(), 32u);
    EXPECT_EQ(tiled.front(), Ogre::Vector2(0, 0.5f));
    EXPECT_EQ(tiled[tiled.size() - 3], Ogre::Vector2(1, 1));
    wide.GetTiledUV(tiled, 32);
    EXPECT_EQ(tiled[tiled.size() - 3], Ogre::Vector2(4.0f / 32, 2.0f / 32));

    // Surface slots: a tile off the material list is skipped, unused slots hold (2, 2).
    FixedRandom random({0.9f});
    wide.GetTileVertex(0, 0)->SetSurface(1);
    wide.GetTileVertex(4, 2)->SetSurface(7);
    std::map<std::uint16_t, std::vector<Ogre::Vector2>> uvs;
    // The list has two materials, so slots 0 and 1 are filled and surface 7 gets no entry. Entries
    // are four per tile: index 3 is the first tile's left-top corner, index 4 begins the second
    // tile, which has no surface 1.
    wide.GetUV(2, uvs, false);
    ASSERT_EQ(uvs.size(), 2u);
    EXPECT_EQ(uvs[1][3].x, 1.0f / 1024 + 0.125f * 0) << "left-top corner of tile (0, 0) uses cell 16";
    EXPECT_EQ(uvs[1][4], Ogre::Vector2(2, 2));
    // The question goes to the tiles' surfaces, not to the material list, so 7 is found although
    // GetUV left it out.
    EXPECT_TRUE(wide.IsHaveSurfaceIndex(7));
    EXPECT_TRUE(wide.IsHaveSurfaceIndex(0));
    EXPECT_FALSE(wide.IsHaveSurfaceIndex(2));
}

} // namespace
