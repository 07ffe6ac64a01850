// The floor's page grid and its floor-wide lookups, without a render system: pages are
// built and addressed here, never drawn.
#include "TerraPageName.h"
#include "TileFloor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Kest::TileFloor;
using Kest::TilePageMesh;

namespace {

// The column and row a page was made for, read back from its name.
std::string pageName(const TilePageMesh* page)
{
    // A missing page becomes the text "null", so the lookup tables below can list "no page" as one
    // more expected name and no null pointer is dereferenced.
    return page ? page->getName() : std::string("null");
}

TEST(TileFloor, ResizeCutsTheFloorIntoPagesWithShorterLastColumnAndRow)
{
    TileFloor floor("KestSMTerra");
    // Pages are cut at 32 tiles and the last one takes the remainder: 70 = 32 + 32 + 6 columns, 33
    // = 32 + 1 rows.
    floor.Resize(70, 33);
    ASSERT_EQ(floor.pageColumns(), 3u);
    ASSERT_EQ(floor.pageRows(), 2u);
    const int widths[] = {32, 32, 6};
    const int heights[] = {32, 1};
    for (unsigned px = 0; px < 3; ++px) {
        for (unsigned py = 0; py < 2; ++py) {
            TilePageMesh* page = floor.GetMeshAsPageCoord(px, py);
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->getName(), "KestSMTerra_" + std::to_string(px) + "_" + std::to_string(py));
            EXPECT_EQ(page->Width(), widths[px]) << px << "," << py;
            EXPECT_EQ(page->Height(), heights[py]) << px << "," << py;
        }
    }
    EXPECT_EQ(floor.GetMeshAsPageCoord(3, 0), nullptr);
    EXPECT_EQ(floor.GetMeshAsPageCoord(0, 2), nullptr);

    // Page (2, 1) starts at tile (64, 32): its vertex (0, 0) is floor vertex (64, 32), and
    // its left neighbour shares that vertex.
    TilePageMesh* last = floor.GetMeshAsPageCoord(2, 1);
    // These compare pointers, not values. Four pages meet at floor vertex (64, 32), and the
    // floor-wide lookup must return the copy held by the page with the lower column and row, (1,
    // 0), where it is the last vertex (32, 32).
    EXPECT_EQ(floor.GetTileVertex(64, 32), floor.GetMeshAsPageCoord(1, 0)->GetTileVertex(32, 32));
    EXPECT_EQ(floor.GetTileVertex(65, 33), last->GetTileVertex(1, 1));
    EXPECT_EQ(floor.GetTile(69, 32), last->GetTile(5, 0));
    // Tiles end one index before vertices do: with 70 columns the last tile is 69, while vertex 70
    // closes its far edge and still exists.
    EXPECT_EQ(floor.GetTile(70, 32), nullptr);
    EXPECT_EQ(floor.GetTile(69, 33), nullptr);
    EXPECT_EQ(floor.GetTileVertex(70, 33), last->GetTileVertex(6, 1));
    EXPECT_EQ(floor.GetTileVertex(71, 33), nullptr);
    // A vertex of page (2, 1) stands at its page origin plus 64 per vertex.
    EXPECT_EQ(last->GetTileVertex(1, 1)->GetPosition().x, 65 * 64.0f);
    EXPECT_EQ(last->GetTileVertex(1, 1)->GetPosition().z, 33 * 64.0f);
}

// Pages past 9 have names of more digits; the collision results and the bakes must know
// them all as terrain, and nothing built on a page's name.
TEST(TileFloor, PagesOfEveryNumberAreNamedAndKnownByOneRule)
{
    TileFloor floor("KestSMTerra");
    // 13 * 32 tiles divide evenly, so there is no short page, and the indices 0 to 12 give names
    // with one and two digits in either place.
    floor.Resize(13 * 32, 13 * 32);
    ASSERT_EQ(floor.pageColumns(), 13u);
    ASSERT_EQ(floor.pageRows(), 13u);
    for (unsigned px = 0; px <= 12; ++px) {
        for (unsigned py = 0; py <= 12; ++py) {
            const std::string name = pageName(floor.GetMeshAsPageCoord(px, py));
            EXPECT_EQ(name, "KestSMTerra_" + std::to_string(px) + "_" + std::to_string(py));
            EXPECT_TRUE(Kest::isTerrainPageName(name)) << name;
            // Objects derived from a page carry its full name as a prefix, so a check of the
            // prefix alone would accept them; the whole name has to match.
            EXPECT_FALSE(Kest::isTerrainPageName(name + "_Cliffs")) << name;
            EXPECT_FALSE(Kest::isTerrainPageName(name + "Static__Entity")) << name;
        }
    }
    const struct {
        const char* name;
        const char* floor;
        bool page;
    } cases[] = {
        {"KestSMTerra_12_10", "KestSMTerra", true},
        {"KestSMTerra_a_0", "KestSMTerra", false},
        {"KestSMTerra__0", "KestSMTerra", false},
        {"KestSMTerra_0_", "KestSMTerra", false},
        {"KestSMTerra_1", "KestSMTerra", false},
        {"KestSMTerra_1_2_3", "KestSMTerra", false},
        {"KestSMTerra", "KestSMTerra", false},
        {"KestSMTerraX_1_2", "KestSMTerra", false},
        {"Rock_1_2", "KestSMTerra", false},
        {"Rock_1_2", "Rock", true},
        {"F_3_4", "KestSMTerra", false},
        {"F_-3_4", "F", false},
    };
    // A name passes only as the floor's name followed by exactly two numbers made of digits. The
    // same "Rock_1_2" is refused for one floor and accepted for another, and the minus in "F_-3_4"
    // is no digit.
    for (const auto& c : cases) {
        EXPECT_EQ(Kest::isTerrainPageName(c.name, c.floor), c.page) << c.name << " of " << c.floor;
    }
    EXPECT_EQ(Kest::terrainPageName("F", 10, 12), "F_10_12");
}

TEST(TileFloor, PageLookupPutsBordersIntoTheLowerPage)
{
    TileFloor floor("F");
    // 64 tiles of 64 units make 4096 units a side, so the border between the two pages on each
    // axis lies at 2048.
    floor.Resize(64, 64);
    const struct {
        float x, z;
        const char* page;
    } cases[] = {
        {2048, 10, "F_0_0"},   {2048.01f, 10, "F_1_0"}, {0, 0, "F_0_0"},        {-0.01f, 0, "null"},
        {4096.01f, 0, "null"}, {4096, 4096, "F_1_1"},   {10, 2048.5f, "F_0_1"}, {10, 4097, "null"},
    };
    // A border point belongs to the lower page: x = 2048 gives column 0 and 2048.01 gives column
    // 1. Both outer edges, 0 and 4096, still count as floor.
    for (const auto& c : cases) {
        EXPECT_EQ(pageName(floor.GetMesh(c.x, c.z)), c.page) << c.x << "," << c.z;
    }
}

TEST(TileFloor, EmptyFloorAnswersEveryLookupWithNothing)
{
    TileFloor floor("F");
    floor.Resize(0, 0);
    EXPECT_EQ(floor.pageColumns(), 0u);
    EXPECT_EQ(floor.GetMesh(0, 0), nullptr);
    EXPECT_EQ(floor.GetMesh(10, 10), nullptr);
    EXPECT_EQ(floor.GetMeshAsPageCoord(0, 0), nullptr);
    EXPECT_EQ(floor.GetTileVertex(0, 0), nullptr);
    EXPECT_EQ(floor.GetTile(0, 0), nullptr);
    // With no extent to clamp into, the conversion answers the zero vector.
    EXPECT_EQ(floor.convertWorldCoordToTile(100, 100), Ogre::Vector2::ZERO);
    EXPECT_EQ(floor.getMoveAble(0, 0).kind, 3);
    floor.SetHeight(0, 0, 5); // no page: nothing happens
    EXPECT_EQ(floor.dumpMeshData(), nullptr);
}

TEST(TileFloor, WorldCoordinatesClampIntoTheFloorBeforeConversion)
{
    TileFloor floor("F");
    // The floor is 10 * 64 = 640 units a side, and coordinates are held between 0.001 and 639.999
    // before the division by 64.
    floor.Resize(10, 10);
    const struct {
        float x, z;
        Ogre::Vector2 tile;
    } cases[] = {
        {-5, 64, {0.001f / 64, 1}},
        {640, 640, {639.999f / 64, 639.999f / 64}},
        {96, 320, {1.5f, 5}},
        {0, 700, {0.001f / 64, 639.999f / 64}},
    };
    // The result's y carries the world z. Inside the floor 96 / 64 gives 1.5; an x of 0 is moved
    // to 0.001 just as -5 is, and 640 ends at 639.999 like 700.
    for (const auto& c : cases) {
        const Ogre::Vector2 tile = floor.convertWorldCoordToTile(c.x, c.z);
        EXPECT_FLOAT_EQ(tile.x, c.tile.x) << c.x << "," << c.z;
        EXPECT_FLOAT_EQ(tile.y, c.tile.y) << c.x << "," << c.z;
    }
}

TEST(TileFloor, WalkCellsAreAddressedAcrossPagesAndConstantOffTheFloor)
{
    TileFloor floor("F");
    floor.Resize(40, 10);
    // Each tile has two walk cells per axis, so a full page spans 64 of them: cell 70 falls in
    // page 1 as its cell 70 - 64 = 6.
    floor.setMoveAble(70, 3, {1, 12.5f});
    EXPECT_EQ(floor.GetMeshAsPageCoord(1, 0)->getMoveAble(6, 3).kind, 1);
    EXPECT_EQ(floor.getMoveAble(70, 3).height, 12.5f);

    floor.setMoveAble(80, 0, {2, 1}); // beyond 2 * Width: ignored
    const struct {
        std::uint16_t cx, cy;
    } outside[] = {{80, 0}, {0, 20}, {65535, 65535}};
    // Valid cells run to 79 and 19 here. Cell (80, 0) must still answer kind 3 and height 0, which
    // shows that the write above was not stored.
    for (const auto& c : outside) {
        EXPECT_EQ(floor.getMoveAble(c.cx, c.cy).kind, 3) << c.cx << "," << c.cy;
        EXPECT_EQ(floor.getMoveAble(c.cx, c.cy).height, 0.0f);
    }
}

TEST(TileFloor, SeaDefaultsReachEveryVertexOfEveryPageWhileNotInitialised)
{
    TileFloor floor("F");
    // 33 columns make a second page one tile wide, so the defaults have to reach beyond the first
    // page.
    floor.Resize(33, 2);
    floor.SetSeaDefaultData(-80, Ogre::ColourValue(0, 0.5f, 1, 1));
    // The samples are the first vertex, one on the border between the pages and the far corner,
    // which only the second page holds.
    for (const auto& at : {std::pair<int, int>{0, 0}, {32, 1}, {33, 2}}) {
        const Kest::TileVertex* vertex =
            floor.GetTileVertex(std::uint16_t(at.first), std::uint16_t(at.second));
        ASSERT_NE(vertex, nullptr);
        EXPECT_EQ(vertex->GetSeaHeight(), -80);
        EXPECT_EQ(vertex->GetSeaColour(), Ogre::ColourValue(0, 0.5f, 1, 1));
    }
}

TEST(TileFloor, NotInitialisedFloorLeavesTheEntityListAlone)
{
    TileFloor floor("F");
    floor.Resize(4, 4);
    std::vector<std::string> names{"kept"};
    // An initialised floor replaces the list's contents; before that, the call must return without
    // even clearing it.
    floor.getStaticEntitys(names);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_FALSE(floor.isInitialized());
    EXPECT_EQ(floor.dumpMeshData(), nullptr);
}

TEST(TileFloor, NullParentFailsTheAssertionAndLeavesTheFloorFinalised)
{
    TileFloor floor("F");
    floor.Resize(4, 4);
    try {
        floor.Initialize(nullptr);
        // FAIL records the failure and returns from the test, so a missing exception is not
        // mistaken for the expected one.
        FAIL() << "no assertion failure";
    } catch (const std::exception& error) {
        const std::string text = error.what();
        // The message has to name both the class and the offending argument, so that a failed
        // assertion can be traced to its call.
        EXPECT_NE(text.find("TileFloor"), std::string::npos) << text;
        EXPECT_NE(text.find("parentNode"), std::string::npos) << text;
    }
    // The failed call must not leave the floor marked as initialised.
    EXPECT_FALSE(floor.isInitialized());
}

} // namespace
