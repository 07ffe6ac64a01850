// Terrain pages on the GL render system under Xvfb: what their own buffers draw, seen from
// above, and what a batch of edits changes in the pictures and in the buffers read back.
#include "EngineTestSupport.h"
#include "GeometryTestSupport.h"
#include "TerrainEngineTest.h"
#include "TerrainPageSupport.h"
#include "TerrainTestSupport.h"

#include <OgreEntity.h>
#include <OgreMaterialManager.h>
#include <OgreRenderQueue.h>
#include <OgreSceneManager.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

using Kest::PosNormalColorVB;
using Kest::TilePageMesh;
using QorContent::Terrain::Rgb;
using TerrainTest::readBack;

namespace {

// The three constants depend on each other: 2048 units over 256 pixels is 8 units a pixel, and a
// tile of 64 units therefore covers 8 pixels. Changing one alone would make the tile lookups
// sample the wrong place.
constexpr unsigned kPixels = 256;
constexpr float kExtent = 2048;
constexpr int kPixelsPerTile = 8;

using VertexSet = std::set<std::pair<int, int>>;

struct Pixel {
    int r, g, b;
};

Pixel at(const std::vector<unsigned char>& shot, int px, int py)
{
    // Rows are kPixels wide, so this fits only shots of that size. There is no bounds check;
    // callers keep px and py within 0..255.
    const std::size_t i = (std::size_t(py) * kPixels + px) * 4;
    return {shot[i], shot[i + 1], shot[i + 2]};
}

// Names a test's scene, and so its saved shots.
std::string testName()
{
    // Google Test has a current test only while one is running, so this must be called from within
    // a test.
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The middle of a tile, away from its filtered edges.
Pixel tileColour(const std::vector<unsigned char>& shot, int tx, int ty)
{
    // Tile (6, 6) is sampled at pixel (52, 52): 6 * 8 + 4 in both directions.
    return at(shot, tx * kPixelsPerTile + kPixelsPerTile / 2, ty * kPixelsPerTile + kPixelsPerTile / 2);
}

::testing::AssertionResult near(const Pixel& p, const Rgb& c, int levels)
{
    // The tolerance applies to the channels separately and includes its limit, so one channel that
    // is too far off fails the comparison.
    if (std::abs(p.r - c.r) <= levels && std::abs(p.g - c.g) <= levels && std::abs(p.b - c.b) <= levels) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "(" << p.r << ", " << p.g << ", " << p.b << ") is not near ("
                                         << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

// The vertices around each given one (its Chebyshev neighbourhood of the radius).
VertexSet around(const VertexSet& vertices, int radius)
{
    // Overlapping neighbourhoods merge in the set. One vertex with radius 2 gives 25 entries;
    // coordinates beyond the page may appear and simply match no record.
    VertexSet out;
    for (const auto& [x, y] : vertices) {
        for (int dx = -radius; dx <= radius; ++dx) {
            for (int dy = -radius; dy <= radius; ++dy) {
                out.emplace(x + dx, y + dy);
            }
        }
    }
    return out;
}

VertexSet withStraightNeighbours(const VertexSet& vertices)
{
    VertexSet out;
    for (const auto& [x, y] : vertices) {
        // The vertex and its four direct neighbours, without the diagonals: these are the vertices
        // whose normals may follow a height change.
        out.insert({{x, y}, {x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}});
    }
    return out;
}

// Global vertex coordinates of record i of a page whose tiles run h to a column.
std::pair<int, int> recordVertex(std::size_t i, int h, int originX)
{
    // Tiles are stored column by column with four records each, in the order left-bottom,
    // right-bottom, right-top, left-top. For h = 31, record 126 is corner 2 of tile 31, which is
    // tile (1, 0), so it gives vertex (2, 0). Only x takes an origin, because the pages compared
    // here all start at row 0.
    const int tile = int(i / 4), tx = tile / h, ty = tile % h;
    static const int dx[4] = {0, 1, 1, 0}, dy[4] = {1, 1, 0, 0};
    return {originX + tx + dx[i % 4], ty + dy[i % 4]};
}

bool sameRecord(const PosNormalColorVB& a, const PosNormalColorVB& b)
{
    // The comparison is exact, without a tolerance, so even the smallest drift in a normal counts
    // as a change.
    return a.position == b.position && a.normal == b.normal && a.colour == b.colour;
}

// The vertices whose records changed between the two read-backs.
VertexSet changedVertices(const std::vector<PosNormalColorVB>& before,
                          const std::vector<PosNormalColorVB>& after, int h, int originX)
{
    VertexSet out;
    // A vertex has a copy in each tile around it; one differing copy is enough to report it, and
    // the set drops the repeats. Records beyond the shorter buffer are not compared.
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (!sameRecord(before[i], after[i])) {
            out.insert(recordVertex(i, h, originX));
        }
    }
    return out;
}

using TerrainPages = TerrainTest::TerrainEngineTest;

// The sample page of 32 x 31 tiles seen from above, its random cells seeded.
struct SampleView {
    SampleView()
    {
        page.setPagePosition(0, 0);
        // Shaping comes before adding, so the buffers are first built from the finished shape and
        // no edit batch is needed.
        TerrainTest::shapeSamplePage(page);
        view.add(page);
    }
    // The order of these members matters: the random source is in place before the page is built,
    // and the page, declared last, is destroyed while the scene it is attached to still exists.
    TerrainTest::FixedRandom random;
    TerrainTest::TopDownScene view{kPixels, kExtent, testName()};
    TilePageMesh page{"KestSMTerra_0_0", 32, 31, nullptr, nullptr};
};

TEST_F(TerrainPages, BuffersRenderablesAndNames)
{
    SampleView sample;
    TilePageMesh& page = sample.page;
    TerrainTest::TopDownScene& view = sample.view;

    ASSERT_TRUE(page.isInitialized());
    EXPECT_EQ(page.getMovableType(), "TilePageMesh");
    ASSERT_TRUE(page.getVertexBuffer());
    // Tiles do not share records, so the count is four for each tile: 3968 here, which also fits
    // 16-bit indices.
    EXPECT_EQ(page.getVertexBuffer()->getNumVertices(), 32u * 31 * 4);
    // Three floats of position, three of normal and four bytes of colour make 28 bytes.
    EXPECT_EQ(page.getVertexBuffer()->getVertexSize(), 28u);
    EXPECT_EQ(page.getIndexBuffer()->getType(), Ogre::HardwareIndexBuffer::IT_16BIT);
    EXPECT_EQ(page.getSeaVertexBuffer()->getVertexSize(), 36u);

    // What the GPU holds is what the vertices give, colours in the render system's byte
    // order: on GL red, green, blue, alpha in memory.
    const auto records = readBack<PosNormalColorVB>(page.getVertexBuffer());
    EXPECT_EQ(records[31 * 4].position, Ogre::Vector3(64, 0, 64)) << "tile (1, 0) starts at record 124";
    const auto* bytes = reinterpret_cast<const unsigned char*>(&records[31 * 4 + 2].colour);
    EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}),
              (std::vector<int>{255, 255, 255, 0}))
        << "right-top corner of tile (1, 0) lies on the top edge: alpha 0";

    // Surfaces in material order, then the light-map overlay.
    ASSERT_EQ(page.getRenderables().size(), 3u);
    EXPECT_EQ(page.getRenderables()[0].renderable->getMaterialName(), "Terrain/Meadow");
    EXPECT_EQ(page.getRenderables()[2].renderable->getMaterialName(), "TileLightMapMaterial_0_0");
    EXPECT_TRUE(page.getRenderables()[1].active);
    EXPECT_EQ(page.getCliffEntityName(), "KestSMTerra_0_0_Cliffs");
    Ogre::Entity* cliffs = view.scene->getEntity(page.getCliffEntityName());
    EXPECT_EQ(cliffs->getRenderQueueGroup(), TilePageMesh::kCliffRenderQueue);
    EXPECT_EQ(cliffs->getParentSceneNode(), page.getParentSceneNode());
    Ogre::SceneNode* node = page.getParentSceneNode();
    // The cliffs are a separate entity that has to follow the page through both ways of leaving a
    // node, detaching one object and detaching all. The page is attached again at the end because
    // the shot below needs it.
    node->detachObject(&page);
    EXPECT_FALSE(cliffs->isAttached()) << "the cliffs leave with the page";
    node->attachObject(&page);
    EXPECT_EQ(cliffs->getParentSceneNode(), node);
    node->detachAllObjects();
    EXPECT_FALSE(cliffs->isAttached());
    node->attachObject(&page);
    // Tile (7, 17) touches the plateau only with its corner vertex (8, 18), so it gets a cliff
    // piece. Tile (9, 19) has all four corners on the plateau and stays ordinary ground.
    EXPECT_TRUE(page.getCliffMergeMesh().MeshExist("TileCustom_7_17"));
    EXPECT_FALSE(page.getCliffMergeMesh().MeshExist("TileCustom_9_19")) << "the plateau's top is ground";

    // The sea goes to queue 75, the page's two surfaces to the world geometry queue; the
    // light-map overlay, with no map on it, would draw nothing and is left out.
    struct Queued : Ogre::RenderQueue::RenderableListener {
        std::vector<std::pair<int, int>> groupAndPriority;
        bool renderableQueued(Ogre::Renderable*, Ogre::uint8 group, Ogre::ushort priority, Ogre::Technique**,
                              Ogre::RenderQueue*) override
        {
            groupAndPriority.emplace_back(group, priority);
            // Returning true lets the renderable into the queue as usual; the listener just notes
            // where it went.
            return true;
        }
    } queued;
    Ogre::RenderQueue queue;
    queue.setRenderableListener(&queued);
    // Filling a queue by hand shows groups and priorities without drawing a frame.
    page._updateRenderQueue(&queue);
    // Priorities rise by one from surface to surface and on to the sea, which fixes the order in
    // which they are layered.
    const int world = page.getRenderQueueGroup(), first = queue.getDefaultRenderablePriority();
    EXPECT_EQ(queued.groupAndPriority,
              (std::vector<std::pair<int, int>>{{world, first}, {world, first + 1}, {75, first + 2}}));

    const std::vector<unsigned char> shot = view.shoot();
    const Rgb meadow = QorContent::Terrain::SURFACES[0].colour,
              clay = QorContent::Terrain::SURFACES[1].colour;
    const Rgb rock = QorContent::Terrain::CLIFF_SETS[0].colour;
    EXPECT_TRUE(near(tileColour(shot, 15, 26), meadow, 8));
    EXPECT_TRUE(near(tileColour(shot, 6, 6), clay, 8));
    EXPECT_TRUE(near(tileColour(shot, 10, 20), meadow, 8)) << "ground on top of the plateau";
    // One tile from each side of the plateau: its vertices 8..12 by 18..22 put the surrounding
    // cliffs on columns 7 and 12 and on rows 17 and 22.
    for (const auto& [tx, ty] : {std::pair{7, 19}, {12, 20}, {10, 17}, {10, 22}}) {
        EXPECT_TRUE(near(tileColour(shot, tx, ty), rock, 12)) << "cliff on tile " << tx << ", " << ty;
    }
    // The water is judged by how far blue outweighs the other channels, not by a fixed colour.
    const Pixel sea = tileColour(shot, 24, 8);
    EXPECT_GT(sea.b, sea.r + 40);
    EXPECT_GT(sea.b, sea.g + 20);
    // Where the clay meets the meadow the two blend inside the border tiles.
    const Pixel border = tileColour(shot, 10, 6);
    EXPECT_FALSE(near(border, meadow, 8));
    EXPECT_FALSE(near(border, clay, 8));
}

TEST_F(TerrainPages, BadCliffTypesGivePlainTilesWithALogLine)
{
    TerrainTest::TopDownScene view(kPixels, kExtent, testName());
    TilePageMesh page("BadCliffs", 4, 4, nullptr, nullptr);
    // The mesh names are set before the page is added, since adding it is what checks them. Of the
    // two cliff sets, "9" is out of range, "one" is not a number and "1" is valid.
    page.GetTile(1, 1)->SetCustomMeshName("AAAB0", "9");
    page.GetTile(2, 2)->SetCustomMeshName("AAAB0", "one");
    page.GetTile(3, 3)->SetCustomMeshName("AAAB0", "1");
    // Emptying the log first ensures that the lines found below come from adding this page.
    environment->log->clear();
    view.add(page);
    EXPECT_TRUE(page.GetTile(1, 1)->SurfaceVisible());
    EXPECT_TRUE(page.GetTile(2, 2)->SurfaceVisible());
    EXPECT_FALSE(page.GetTile(3, 3)->SurfaceVisible());
    EXPECT_TRUE(
        environment->log->contains("Terrain page BadCliffs: cliff type \"9\" names no cliff set of the 2; "
                                   "the tile is drawn as plain ground."));
    EXPECT_TRUE(
        environment->log->contains("Terrain page BadCliffs: cliff type \"one\" names no cliff set of the 2; "
                                   "the tile is drawn as plain ground."));
    // Of the 16 tiles only the valid cliff leaves the ground; the two rejected ones remain in it,
    // giving 15 tiles of two triangles each.
    EXPECT_EQ(page.getIndexBuffer()->getNumIndexes(), 15u * 6);
}

TEST_F(TerrainPages, ABatchChangesOnlyWhatItTouches)
{
    SampleView sample;
    TilePageMesh& page = sample.page;
    TerrainTest::TopDownScene& view = sample.view;
    TerrainTest::FixedRandom& random = sample.random;
    // The picture, the records and the index count are all taken before the batch opens, as the
    // reference for every comparison below.
    const auto shotBefore = view.shoot();
    const auto before = readBack<PosNormalColorVB>(page.getVertexBuffer());
    const std::size_t indicesBefore = page.getIndexBuffer()->getNumIndexes();

    // A shore vertex sinks into the sea; a meadow vertex turns to clay; a lone vertex
    // rises one cliff level.
    page.BeginUpdate();
    page.SetHeight(19, 8, -100);
    page.SetSurface(24, 26, 1);
    page.SetCliff(4, 26, 1, 1);
    random.push(0.2f); // a new variant for every touched tile (full cell 12 or 20 ...)
    page.EndUpdate();
    const auto shotAfter = view.shoot();
    const auto after = readBack<PosNormalColorVB>(page.getVertexBuffer());

    // Buffers: the sunk vertex's four copies are new; beyond it only normals of its
    // neighbours and, around the cliff vertex, the heights and normals that follow.
    const VertexSet changed = changedVertices(before, after, 31, 0);
    // At most 5 vertices around the sunk one and 25 around the raised one may differ. The
    // repainted vertex (24, 26) is left out on purpose: a new surface must not alter any vertex
    // record.
    const VertexSet allowed = [] {
        VertexSet out = withStraightNeighbours({{19, 8}});
        const VertexSet cliff = around({{4, 26}}, 2);
        out.insert(cliff.begin(), cliff.end());
        return out;
    }();
    for (const auto& v : changed) {
        EXPECT_TRUE(allowed.count(v)) << "vertex " << v.first << ", " << v.second << " changed";
    }
    // Without these two checks the loop above would also pass if the batch had changed nothing.
    EXPECT_TRUE(changed.count({19, 8}));
    EXPECT_TRUE(changed.count({4, 26}));
    // All copies of a vertex are visited, since a stale copy in one tile would tear the ground
    // open along its edge.
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (recordVertex(i, 31, 0) == std::pair{19, 8}) {
            EXPECT_FLOAT_EQ(after[i].position.y, -100);
        }
        if (recordVertex(i, 31, 0) == std::pair{4, 26}) {
            EXPECT_FLOAT_EQ(after[i].position.y, 128);
        }
    }
    // Vertex (4, 26) is a corner of tiles 3..4 by 25..26. Those four leave the ground surfaces,
    // which takes away 24 indices.
    EXPECT_EQ(page.getIndexBuffer()->getNumIndexes(), indicesBefore - 4 * 6) << "four tiles became a cliff";
    // The index count changed, so the page has a new buffer; a renderable that kept the old one
    // would go on drawing the ground under the cliff.
    for (const auto& element : page.getRenderables()) {
        EXPECT_EQ(element.renderable->renderOperation().indexData->indexBuffer, page.getIndexBuffer())
            << "every surface and the overlay take the new index buffer";
    }
    EXPECT_TRUE(page.getCliffMergeMesh().MeshExist("TileCustom_3_25"));
    EXPECT_TRUE(page.getCliffMergeMesh().MeshExist("TileCustom_4_26"));

    // Pixels: only in the tiles that touch the vertices above.
    const VertexSet touched = [&] {
        // The repainted vertex joins the set here, because its effect shows in the picture though
        // not in the vertex records.
        VertexSet out = allowed;
        out.insert({24, 26});
        return out;
    }();
    std::vector<bool> mask(kPixels * kPixels, false);
    for (const auto& [vx, vy] : touched) {
        // Vertex v is a corner of tiles v - 1 and v in each direction. The pixel ranges reach one
        // pixel past the tile on both sides, so tile 18 covers pixels 143 to 152 instead of 144 to
        // 151.
        for (int tx = vx - 1; tx <= vx; ++tx) {
            for (int ty = vy - 1; ty <= vy; ++ty) {
                for (int px = tx * kPixelsPerTile - 1; px <= (tx + 1) * kPixelsPerTile; ++px) {
                    for (int py = ty * kPixelsPerTile - 1; py <= (ty + 1) * kPixelsPerTile; ++py) {
                        if (px >= 0 && py >= 0 && px < int(kPixels) && py < int(kPixels)) {
                            mask[std::size_t(py) * kPixels + px] = true;
                        }
                    }
                }
            }
        }
    }
    int outside = 0;
    std::map<std::string, int> inside;
    const auto region = [](int px, int py) -> std::string {
        const int tx = px / kPixelsPerTile, ty = py / kPixelsPerTile;
        // The sunk vertex (19, 8) and its direct neighbours lie within 18..20 by 7..9, which touch
        // tiles 17..20 by 6..9.
        if (tx >= 17 && tx <= 20 && ty >= 6 && ty <= 9) {
            return "sea";
        }
        if (tx >= 22 && tx <= 25 && ty >= 24 && ty <= 27) {
            return "surface";
        }
        // This is asked only for pixels inside the mask, so whatever is neither sea nor surface
        // belongs to the raised vertex.
        return "cliff";
    };
    for (int py = 0; py < int(kPixels); ++py) {
        for (int px = 0; px < int(kPixels); ++px) {
            const Pixel a = at(shotBefore, px, py), b = at(shotAfter, px, py);
            // The three channel differences are added up, and a sum of up to 6 still counts as
            // unchanged.
            if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) <= 6) {
                continue;
            }
            if (!mask[std::size_t(py) * kPixels + px]) {
                ++outside;
            } else {
                ++inside[region(px, py)];
            }
        }
    }
    EXPECT_EQ(outside, 0);
    // The lower limits prove that each of the three edits became visible. A region without changed
    // pixels is missing from the map and reads as 0, so it fails here.
    EXPECT_GT(inside["sea"], 20) << "new water over the sunk vertex";
    EXPECT_GT(inside["surface"], 20) << "clay around the repainted vertex";
    EXPECT_GT(inside["cliff"], 20) << "a cliff piece on the four tiles around the raised vertex";
}

TEST_F(TerrainPages, ASharedVertexIsRebuiltInBothPages)
{
    TerrainTest::TopDownScene view(kPixels, kExtent, testName());
    TilePageMesh left("KestSMTerra_0_0", 32, 31, nullptr, nullptr);
    left.setPagePosition(0, 0);
    // The right page is given the left one as its neighbour and takes over its border vertices:
    // column 0 here is column 32 there.
    TilePageMesh right("KestSMTerra_1_0", 8, 31, &left, nullptr);
    right.setPagePosition(1, 0);
    view.add(left);
    view.add(right);
    const auto leftBefore = readBack<PosNormalColorVB>(left.getVertexBuffer());
    const auto rightBefore = readBack<PosNormalColorVB>(right.getVertexBuffer());

    // The pointers are compared, so this demands one shared vertex object and not merely two with
    // equal values.
    EXPECT_EQ(left.GetTileVertex(32, 10), right.GetTileVertex(0, 10));
    left.BeginUpdate();
    right.BeginUpdate();
    // One edit goes through each page, so the rebuild is tested in both directions across the
    // border. Both batches are open by now, and neither closes until both edits are made.
    left.SetHeight(32, 10, 50);
    right.SetDiffuse(0, 20, Ogre::ColourValue::Red);
    left.EndUpdate();
    right.EndUpdate();

    // Global coordinates let one set serve both pages; the right page's records are shifted by its
    // origin of 32 to match.
    const VertexSet allowed = withStraightNeighbours({{32, 10}, {32, 20}});
    const VertexSet leftChanged =
        changedVertices(leftBefore, readBack<PosNormalColorVB>(left.getVertexBuffer()), 31, 0);
    const VertexSet rightChanged =
        changedVertices(rightBefore, readBack<PosNormalColorVB>(right.getVertexBuffer()), 31, 32);
    for (const VertexSet* changed : {&leftChanged, &rightChanged}) {
        for (const auto& v : *changed) {
            EXPECT_TRUE(allowed.count(v)) << "vertex " << v.first << ", " << v.second << " changed";
        }
        EXPECT_TRUE(changed->count({32, 10}));
        EXPECT_TRUE(changed->count({32, 20}));
    }
    // Vertex 31 exists only in the left page and vertex 33 only in the right one, so each page has
    // to recompute normals beyond the shared column.
    EXPECT_TRUE(leftChanged.count({31, 10})) << "the left neighbour's normal follows";
    EXPECT_TRUE(rightChanged.count({33, 10})) << "the right neighbour's normal follows";
}

// Every height of a page edited in one batch, each vertex by its own call in the order an
// editor's brush would go, leaves the page as if it had been built with those heights: every
// vertex record, normals included, and the sea.
TEST_F(TerrainPages, EditingEveryHeightGivesThePageBuiltWithThoseHeights)
{
    TerrainTest::TopDownScene view(kPixels, kExtent, testName());
    TilePageMesh edited("EditedPage", 32, 31, nullptr, nullptr);
    TilePageMesh built("BuiltPage", 32, 31, nullptr, nullptr);
    // A slope that differs at every vertex, so that a normal left as it was shows.
    const auto raised = [](const TilePageMesh& page, std::uint16_t x, std::uint16_t y) {
        // The result depends only on the vertex's own height and position, so the order of visits
        // does not matter, but a second visit would raise it again. Vertex (2, 1) gains 6 - 2 + 1
        // = 5.
        return page.GetTileVertex(x, y)->GetHeight() + 3.0f * float(x) - 2.0f * float(y) + 1.0f;
    };
    for (TilePageMesh* page : {&edited, &built}) {
        page->setPagePosition(0, 0);
        TerrainTest::shapeSamplePage(*page);
    }
    for (std::uint16_t x = 0; x <= 32; ++x) {
        for (std::uint16_t y = 0; y <= 31; ++y) {
            // These heights are written before the page is added, so its buffers are built from
            // them directly and serve as the expected result.
            built.GetTileVertex(x, y)->SetHeight(raised(built, x, y), true);
        }
    }
    view.add(edited);
    view.add(built);

    edited.BeginUpdate();
    // This runs row by row, while the other page was filled column by column. Normals computed too
    // early in the batch would still reflect neighbours that had not been raised.
    for (std::uint16_t y = 0; y <= 31; ++y) {
        for (std::uint16_t x = 0; x <= 32; ++x) {
            edited.SetHeight(x, y, raised(edited, x, y));
        }
    }
    edited.EndUpdate();

    const auto editedRecords = readBack<PosNormalColorVB>(edited.getVertexBuffer());
    const auto builtRecords = readBack<PosNormalColorVB>(built.getVertexBuffer());
    ASSERT_EQ(builtRecords.size(), editedRecords.size());
    int different = 0;
    for (std::size_t i = 0; i < builtRecords.size(); ++i) {
        // The counter goes up for each differing record, but only the first five are reported, so
        // a broad failure does not flood the output.
        if (!sameRecord(editedRecords[i], builtRecords[i]) && ++different <= 5) {
            const auto [x, y] = recordVertex(i, 31, 0);
            ADD_FAILURE() << "vertex " << x << ", " << y << " differs from the built page's";
        }
    }
    EXPECT_EQ(0, different);
    // The sea is compared by position only; its other fields are not checked.
    const auto editedSea = readBack<Kest::StandardVB>(edited.getSeaVertexBuffer());
    const auto builtSea = readBack<Kest::StandardVB>(built.getSeaVertexBuffer());
    ASSERT_EQ(builtSea.size(), editedSea.size());
    for (std::size_t i = 0; i < builtSea.size(); ++i) {
        EXPECT_EQ(builtSea[i].position, editedSea[i].position) << "sea vertex " << i;
    }
}

// The cliff piece loader, open for the test.
struct OpenPage : TilePageMesh {
    using TilePageMesh::GetCliffMesh;
    using TilePageMesh::TilePageMesh;
};

TEST_F(TerrainPages, CliffPiecesTakeTheTerrainNormalsAtTheirCorners)
{
    // This page is never added to a scene; the piece loader works without that.
    OpenPage page("Loader", 1, 1, nullptr, nullptr);
    EXPECT_FALSE(page.GetCliffMesh("AAAB0.mesh", "NoSuchSet_", nullptr)) << "a missing piece is null";
    const auto shared = page.GetCliffMesh("AAAB0.mesh", "CliffRock_", nullptr);
    ASSERT_TRUE(shared);
    // The order is left-top, right-top, left-bottom, right-bottom, unlike the corner order of the
    // vertex records. The four directions all differ, so swapped corners would show, and none of
    // the vectors has length 1, so the loader has to normalise them.
    const Ogre::Vector3 corners[4] = {Ogre::Vector3(1, 1, 0), Ogre::Vector3(0, 2, 0), Ogre::Vector3(0, 1, 1),
                                      Ogre::Vector3(-1, 1, 0)};
    const auto blended = page.GetCliffMesh("AAAB0.mesh", "CliffRock_", corners);
    ASSERT_TRUE(blended);
    EXPECT_NE(blended.get(), shared.get()) << "a copy: the database's mesh stays as it was";
    int atCorners = 0;
    for (std::size_t i = 0; i < blended->m_Vertices.size(); ++i) {
        const Ogre::Vector3& p = blended->m_Vertices[i].position;
        const Ogre::Vector3& n = blended->m_Vertices[i].normal;
        EXPECT_NEAR(n.length(), 1, 1e-5);
        // The mesh holds its normals twice, in the vertices and in a list of their own, and the
        // two must agree.
        EXPECT_EQ(blended->m_Normals[i], n);
        // A piece spans 0 to 64 in x and z, so a vertex is a corner when both coordinates lie
        // within 0.001 of those ends.
        const bool left = std::abs(p.x) <= 0.001f, right = std::abs(p.x - 64) <= 0.001f;
        const bool top = std::abs(p.z) <= 0.001f, bottom = std::abs(p.z - 64) <= 0.001f;
        const int corner = left && top ? 0 : right && top ? 1 : left && bottom ? 2 : right && bottom ? 3 : -1;
        if (corner >= 0) {
            ++atCorners;
            EXPECT_TRUE(n.positionEquals(corners[corner].normalisedCopy(), 1e-5f)) << "corner " << corner;
        } else {
            // Away from the corners the direction of the piece's own normal is kept. Comparing by
            // index relies on the copy keeping the vertex order.
            EXPECT_TRUE(n.positionEquals(shared->m_Vertices[i].normal.normalisedCopy(), 1e-5f));
        }
    }
    // Exactly four matches show that the corner branch really ran and that no corner is doubled.
    EXPECT_EQ(atCorners, 4);
}

TEST_F(TerrainPages, MisuseFailsWithTheChecksText)
{
    TilePageMesh page("Unready", 2, 2, nullptr, nullptr);
    // This has to come before the page is added, because adding it initialises it and the check
    // would no longer fail.
    EXPECT_TRUE(GeometryTest::failedCheck([&] {
                    page.BeginUpdate();
                }).find("failed assertion m_Initialized && \"Must call Initialize() befor BeginUpdate()\"") !=
                std::string::npos);
    // Sea over the whole page, so that a batch has sea buffers it could rebuild.
    for (std::uint16_t x = 0; x <= 2; ++x) {
        for (std::uint16_t y = 0; y <= 2; ++y) {
            page.GetTileVertex(x, y)->SetSea(10, Ogre::ColourValue::Blue);
        }
    }
    TerrainTest::TopDownScene view(kPixels, kExtent, testName());
    view.add(page);
    // The page is initialised but has no open batch, so both an edit and the closing call must be
    // refused with the same text.
    for (const std::function<void()>& edit : {std::function<void()>([&] { page.SetHeight(1, 1, 5); }),
                                              std::function<void()>([&] { page.EndUpdate(); })}) {
        const std::string text = GeometryTest::failedCheck(edit);
        EXPECT_NE(text.find("TilePageMesh"), std::string::npos) << text;
        EXPECT_NE(text.find("failed assertion m_beBegin && \"Please call BeginUpdate() first.\""),
                  std::string::npos)
            << text;
    }
    EXPECT_FLOAT_EQ(page.GetTileVertex(1, 1)->GetHeight(), 0) << "a refused edit changes nothing";

    // A batch without edits rebuilds nothing: a sea rebuild would make new sea buffers.
    const auto sea = page.getSeaVertexBuffer();
    ASSERT_TRUE(sea);
    page.BeginUpdate();
    page.EndUpdate();
    EXPECT_EQ(page.getSeaVertexBuffer(), sea);
}

} // namespace
