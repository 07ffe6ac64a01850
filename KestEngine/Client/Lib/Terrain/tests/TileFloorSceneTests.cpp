// The floor in a scene on the GL render system under Xvfb: pages initialised under the
// parent node, edits through floor coordinates reaching every page that shows the vertex,
// lists frozen while initialised, and the data the collision worlds read.
#include "TerrainEngineTest.h"
#include "TerrainPageSupport.h"
#include "TileFloor.h"

#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <gtest/gtest.h>

using Kest::TileFloor;
using Kest::TilePageMesh;

namespace {

class FloorScene : public TerrainTest::TerrainEngineTest {
protected:
    void SetUp() override
    {
        for (const std::string& material : TerrainTest::TerrainContent::materials()) {
            ASSERT_TRUE(floor.AddMaterial(material)) << material;
        }
        for (const auto& [prefix, material] : TerrainTest::TerrainContent::cliffDefines()) {
            ASSERT_TRUE(floor.AddCliff(prefix, material)) << material;
        }
        floor.Resize(40, 33); // pages 32 and 8 wide, 32 and 1 high
        parent = view.scene->getRootSceneNode()->createChildSceneNode("Terra");
    }

    TerrainTest::TopDownScene view{64, 4096, "floor"};
    TileFloor floor{"KestSMTerra"};
    Ogre::SceneNode* parent = nullptr;
};

TEST_F(FloorScene, InitialisePutsEveryPageUnderItsOwnNodeAndFreezesTheLists)
{
    floor.Initialize(parent);
    ASSERT_TRUE(floor.isInitialized());
    EXPECT_EQ(parent->numChildren(), 4u);
    for (unsigned px = 0; px < 2; ++px) {
        for (unsigned py = 0; py < 2; ++py) {
            TilePageMesh* page = floor.GetMeshAsPageCoord(px, py);
            ASSERT_TRUE(page->isInitialized());
            ASSERT_TRUE(page->isAttached());
            EXPECT_EQ(page->getParentSceneNode()->getName(), page->getName());
            EXPECT_EQ(page->getRenderQueueGroup(), view.scene->getWorldGeometryRenderQueue());
            EXPECT_FALSE(page->getCastShadows());
        }
    }
    EXPECT_EQ(floor.getTerraBoundingBox().getMinimum().x, 0);
    EXPECT_EQ(floor.getTerraBoundingBox().getMaximum().x, 40 * 64);
    EXPECT_EQ(floor.getTerraBoundingBox().getMaximum().z, 33 * 64);

    const std::string existing = TerrainTest::TerrainContent::materials().front();
    EXPECT_FALSE(floor.AddMaterial(existing));
    EXPECT_FALSE(floor.ClearMaterials());
    EXPECT_FALSE(floor.AddCliff("X", existing));
    EXPECT_FALSE(floor.ClearCliffs());
    EXPECT_EQ(floor.GetMaterials().size(), TerrainTest::TerrainContent::materials().size());

    // Finalize keeps the page nodes; the next Initialize finds them again.
    floor.Finalize();
    EXPECT_FALSE(floor.GetMeshAsPageCoord(0, 0)->isAttached());
    EXPECT_TRUE(floor.AddMaterial(existing));
    floor.Initialize(parent);
    EXPECT_EQ(parent->numChildren(), 4u);
    EXPECT_TRUE(floor.GetMeshAsPageCoord(1, 1)->isAttached());
}

TEST_F(FloorScene, AnEditOnAPageBorderReachesEveryPageThatShowsTheVertex)
{
    floor.Initialize(parent);
    floor.BeginUpdate();
    floor.SetHeight(32, 5, 120);
    floor.SetHeight(32, 32, 77); // the corner of all four pages
    floor.SetHeight(41, 0, 500); // beyond the floor: ignored
    floor.EndUpdate();

    TilePageMesh* left = floor.GetMeshAsPageCoord(0, 0);
    TilePageMesh* right = floor.GetMeshAsPageCoord(1, 0);
    EXPECT_FLOAT_EQ(left->GetHeight(32 * 64, 5 * 64, 0), 120);
    EXPECT_FLOAT_EQ(right->GetHeight(0, 5 * 64, 0), 120);
    for (unsigned px = 0; px < 2; ++px) {
        for (unsigned py = 0; py < 2; ++py) {
            TilePageMesh* page = floor.GetMeshAsPageCoord(px, py);
            EXPECT_FLOAT_EQ(
                page->GetTileVertex(std::uint16_t(32 - 32 * px), std::uint16_t(32 - 32 * py))->GetHeight(),
                77)
                << px << "," << py;
        }
    }
    // The floor box follows the batch.
    EXPECT_FLOAT_EQ(floor.getTerraBoundingBox().getMaximum().y, 120);
}

TEST_F(FloorScene, CollisionDataListsEveryPageInGridOrder)
{
    std::vector<std::string> names{"old"};
    floor.Initialize(parent);
    floor.getStaticEntitys(names);
    ASSERT_EQ(names.size(), 8u); // two names per page
    EXPECT_EQ(names[1], floor.GetMeshAsPageCoord(0, 0)->getCliffEntityName());
    EXPECT_EQ(names[3], floor.GetMeshAsPageCoord(0, 1)->getCliffEntityName());

    const auto mesh = floor.dumpMeshData();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->m_Name, "KestSMTerra_0_0");
    ASSERT_EQ(mesh->m_SubMeshes.size(), 3u);
    EXPECT_EQ(mesh->m_SubMeshes[0]->m_Name, "KestSMTerra_0_1");
    EXPECT_EQ(mesh->m_SubMeshes[1]->m_Name, "KestSMTerra_1_0");
    EXPECT_EQ(mesh->m_SubMeshes[2]->m_Name, "KestSMTerra_1_1");
    EXPECT_GT(floor.getNumOfTriangle(), 0u);
}

// The passes that the light-map compile reaches: each page's, in grid order, replacing
// whatever the list held.
TEST_F(FloorScene, EveryPagesPassesComeInGridOrderInPlaceOfTheListsOldContents)
{
    floor.Initialize(parent);
    std::vector<std::vector<Ogre::Pass*>> pages; // (0, 0), (0, 1), (1, 0), (1, 1)
    std::vector<Ogre::Pass*> expected;
    for (unsigned px = 0; px < 2; ++px) {
        for (unsigned py = 0; py < 2; ++py) {
            pages.emplace_back();
            floor.GetMeshAsPageCoord(px, py)->getAllPass(pages.back());
            ASSERT_FALSE(pages.back().empty()) << px << "," << py;
            expected.insert(expected.end(), pages.back().begin(), pages.back().end());
        }
    }
    // Each page has a light-map pass of its own, so rows before columns would show.
    ASSERT_NE(pages[1], pages[2]);

    std::vector<Ogre::Pass*> passes{nullptr, nullptr};
    floor.getAllPass(passes);
    EXPECT_EQ(passes, expected);
    floor.getAllPass(passes);
    EXPECT_EQ(passes, expected);
}

TEST_F(FloorScene, UnknownCliffMaterialIsRefusedAndTheListKept)
{
    const std::size_t before = floor.GetCliffs().size();
    EXPECT_FALSE(floor.AddCliff("Cliff", "NoSuchMaterial"));
    EXPECT_FALSE(floor.AddMaterial("NoSuchMaterial"));
    EXPECT_EQ(floor.GetCliffs().size(), before);
}

} // namespace
