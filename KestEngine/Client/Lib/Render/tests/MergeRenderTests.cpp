// Merged static geometry drawn on the GL render system under Xvfb, compared with the
// separate pieces: the same picture from far fewer draw calls, with and without atlases.
#include "EngineTestSupport.h"
#include "GeometryTestSupport.h"
#include "MergeMesh.h"
#include "MergeableMeshDatabase.h"
#include "QorTestSupport.h"
#include "TextureAtlasGroup.h"

#include <OgreEntity.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRenderTexture.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSubMesh.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreTextureUnitState.h>
#include <OgreViewport.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Draws the same geometry twice into a 256 x 256 texture, as separate entities or per-material
// meshes and then merged, and compares pixels and batch counts. Scene owns the camera, light and
// target; meshes are registered by convertToMesh, placed by name, drawn with shoot and taken out
// with clear. The later tests grow an atlas through a second merge mesh and check that coordinates
// already converted by the first follow. The atlas group and the mesh database are singletons that
// live as long as the suite, so tests that create materials give them names of their own.
const char* const kGroup = "QorStaticGeometry";
constexpr unsigned kSize = 256;

struct Shot {
    std::vector<unsigned char> rgba;
    // Draw calls of the one target update that made this picture.
    std::size_t batches = 0;
};

// How many pixels differ by more than `levels` in a channel.
std::size_t differing(const Shot& a, const Shot& b, int levels = 2)
{
    std::size_t count = 0;
    // Walks the pixels of `a`, four bytes each, so `b` must be at least as large. Alpha is not
    // compared.
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > levels) {
                ++count;
                // Leaves the channel loop, so a pixel that differs in several channels still
                // counts once.
                break;
            }
        }
    }
    return count;
}

std::size_t lit(const Shot& shot)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < shot.rgba.size(); i += 4) {
        // Any colour channel above zero counts, which works because the background is black. Alpha
        // is left out, or it could make background pixels count.
        count += (shot.rgba[i] | shot.rgba[i + 1] | shot.rgba[i + 2]) != 0;
    }
    return count;
}

// A scene manager of its own with a light and a camera drawing into a texture.
class Scene {
public:
    Scene()
    {
        Ogre::Root& root = Ogre::Root::getSingleton();
        // The scene manager and the target texture have fixed names, so only one Scene may exist
        // at a time.
        scene = root.createSceneManager("DefaultSceneManager", "MergeRenderScene");
        scene->setAmbientLight(Ogre::ColourValue(0.35f, 0.35f, 0.35f));
        Ogre::Light* light = scene->createLight("Sun");
        light->setType(Ogre::Light::LT_DIRECTIONAL);
        light->setDiffuseColour(Ogre::ColourValue(0.8f, 0.8f, 0.8f));
        Ogre::SceneNode* sun = scene->getRootSceneNode()->createChildSceneNode();
        sun->attachObject(light);
        sun->setDirection(Ogre::Vector3(-1, -2, -1.5f), Ogre::Node::TS_WORLD);
        camera = scene->createCamera("Eye");
        camera->setNearClipDistance(1);
        camera->setAspectRatio(1);
        camera->setFOVy(Ogre::Degree(60));
        Ogre::SceneNode* eye = scene->getRootSceneNode()->createChildSceneNode(Ogre::Vector3(0, 38, 48));
        eye->attachObject(camera);
        eye->lookAt(Ogre::Vector3(0, 0, -2), Ogre::Node::TS_WORLD);
        texture = Ogre::TextureManager::getSingleton().createManual(
            "MergeRenderTarget", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D,
            kSize, kSize, 0, Ogre::PF_BYTE_RGBA, Ogre::TU_RENDERTARGET);
        target = texture->getBuffer()->getRenderTarget();
        // Nothing is drawn until shoot asks for it, so the batch count belongs to exactly that
        // picture.
        target->setAutoUpdated(false);
        Ogre::Viewport* viewport = target->addViewport(camera);
        viewport->setBackgroundColour(Ogre::ColourValue::Black);
        viewport->setOverlaysEnabled(false);
    }
    ~Scene()
    {
        // The viewport refers to the camera, which the scene manager owns, so it has to go before
        // the scene manager does.
        target->removeAllViewports();
        Ogre::TextureManager::getSingleton().remove(texture);
        Ogre::Root::getSingleton().destroySceneManager(scene);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    Ogre::SceneNode* place(const std::string& mesh, const Ogre::Vector3& at = Ogre::Vector3::ZERO,
                           const Ogre::Quaternion& turn = Ogre::Quaternion::IDENTITY)
    {
        // The mesh is looked up by name in kGroup; a converted mesh must be registered there
        // first. The counter keeps entity names unique and is not set back by clear.
        Ogre::Entity* entity = scene->createEntity("Piece" + std::to_string(placed++), mesh, kGroup);
        Ogre::SceneNode* node = scene->getRootSceneNode()->createChildSceneNode(at, turn);
        node->attachObject(entity);
        pieces.push_back(node);
        return node;
    }
    // Takes the pieces out again; light and camera stay.
    void clear()
    {
        for (Ogre::SceneNode* node : pieces) {
            // Destroying a node detaches its entity but does not destroy it, hence the second step
            // below. The list is emptied in between, as its pointers are no longer valid.
            scene->destroySceneNode(node);
        }
        pieces.clear();
        scene->destroyAllEntities();
    }
    Shot shoot()
    {
        target->update();
        Shot shot;
        shot.batches = target->getStatistics().batchCount;
        shot.rgba.resize(kSize * kSize * 4);
        Ogre::PixelBox box(kSize, kSize, 1, Ogre::PF_BYTE_RGBA, shot.rgba.data());
        // Source and destination are the same full area, so nothing is scaled.
        target->copyContentsToMemory(box, box);
        if (const char* folder = std::getenv("QOR_RENDER_TEST_SHOTS")) {
            // Named for the test, so that the shots of one test do not replace another's.
            Ogre::Image image;
            // The image uses the bytes of the shot in place, which is fine because it ends before
            // the shot is returned.
            image.loadDynamicImage(shot.rgba.data(), kSize, kSize, 1, Ogre::PF_BYTE_RGBA);
            image.save(std::string(folder) + "/" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                       std::to_string(shots++) + ".png");
        }
        return shot;
    }

    Ogre::SceneManager* scene = nullptr;
    Ogre::Camera* camera = nullptr;
    Ogre::TexturePtr texture;
    Ogre::RenderTarget* target = nullptr;
    std::vector<Ogre::SceneNode*> pieces;
    int placed = 0;
    int shots = 0;
};

// The 50 placements of the wall pieces: a 10 x 5 grid, each turned its own way; no two
// touch.
struct Placement {
    Ogre::Vector3 at;
    Ogre::Quaternion turn;
};
// Piece 0 stands at (-27, 0, -12) and piece 49 at (27, 0, 12). i / 10 is a division of integers
// and gives the row 0 to 4; done in floats, each piece would be shifted along z.
std::vector<Placement> walls()
{
    std::vector<Placement> out;
    for (int i = 0; i < 50; ++i) {
        out.push_back({Ogre::Vector3(float(i % 10) * 6 - 27, 0, float(i / 10) * 6 - 12),
                       Ogre::Quaternion(Ogre::Degree(float(i) * 17), Ogre::Vector3::UNIT_Y)});
    }
    return out;
}

// Switches the materials to texel-by-texel sampling without mipmaps for a while.
class PointSampled {
public:
    explicit PointSampled(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            // Only the first texture unit of the first pass is switched, so the materials must
            // exist and have one. The pointers are kept, so the materials must also outlive this
            // object.
            Ogre::TextureUnitState* unit = Ogre::MaterialManager::getSingleton()
                                               .getByName(name, kGroup)
                                               ->getTechnique(0)
                                               ->getPass(0)
                                               ->getTextureUnitState(0);
            units.push_back(unit);
            unit->setTextureFiltering(Ogre::TFO_NONE);
        }
    }
    ~PointSampled()
    {
        for (Ogre::TextureUnitState* unit : units) {
            // Sets bilinear filtering instead of a remembered value, so this suits materials that
            // used it before.
            unit->setTextureFiltering(Ogre::TFO_BILINEAR);
        }
    }
    PointSampled(const PointSampled&) = delete;
    PointSampled& operator=(const PointSampled&) = delete;

private:
    std::vector<Ogre::TextureUnitState*> units;
};

class MergeRendering : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        environment = new EngineTest::EngineFixture(false);
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(QOR_CONTENT_DIR "/StaticGeometry", "FileSystem", kGroup);
        // The location is added first, because initialising the group is what scans it and parses
        // its scripts.
        groups.initialiseResourceGroup(kGroup);
    }
    static void TearDownTestSuite()
    {
        delete environment;
        environment = nullptr;
    }

    static boost::shared_ptr<Kest::MergeableMesh> mesh(const std::string& file)
    {
        return Kest::MergeableMeshDatabase::getSingleton().getMesh(file, kGroup);
    }

    static inline EngineTest::EngineFixture* environment = nullptr;
};

} // namespace

TEST_F(MergeRendering, FiftyMergedPiecesLookLikeFiftyEntitiesInOneDrawCall)
{
    Scene scene;
    // Separately: the rendering library's own reading of the ".mesh" file.
    for (const Placement& p : walls()) {
        // Fifty entities of one material are still fifty draw calls: this is the number that
        // merging has to bring down.
        scene.place("wall_piece.mesh", p.at, p.turn);
    }
    const Shot separate = scene.shoot();
    scene.clear();

    // Merged: the XML description of the same piece, through the database.
    Kest::MergeMesh merge;
    merge.BeginUpdate();
    int n = 0;
    for (const Placement& p : walls()) {
        merge.AddMesh("wall" + std::to_string(n++), mesh("wall_piece.xml"), p.at, p.turn,
                      Ogre::Vector3::UNIT_SCALE, "");
    }
    ASSERT_TRUE(merge.EndUpdate(false));
    // The result is not kept here; the mesh stays registered under its name, which is all that
    // place needs.
    merge.convertToMesh("MergedWalls", kGroup);
    scene.place("MergedWalls");
    const Shot merged = scene.shoot();
    // `merge` was declared after `scene` and is destroyed first, so the entity that shows its mesh
    // is taken out beforehand.
    scene.clear();

    // Guards the comparison below: two black pictures would also be equal. A tenth of 256 x 256 is
    // 6553 pixels.
    EXPECT_GT(lit(separate), kSize * kSize / 10) << "the walls fill a good part of the picture";
    EXPECT_EQ(separate.batches, 50u);
    EXPECT_EQ(merged.batches, 1u);
    EXPECT_LE(differing(separate, merged), 40u) << "at most a few edge pixels, each within 2 levels";
    // 12 triangles a piece, 600 in all.
    EXPECT_EQ(merge.getNumOfTriangle(), 50u * 12);
}

TEST_F(MergeRendering, AnAtlasDrawsFourMaterialsAsOneWithTheSamePicture)
{
    // Walls of brick and rocks of stone, moss and sand: four materials of one fingerprint.
    auto fill = [](Kest::MergeMesh& merge) {
        merge.BeginUpdate();
        int n = 0;
        for (const Placement& p : walls()) {
            // Alternates, giving 25 walls and 25 rocks in the same places for both merge meshes. A
            // rock brings three materials, its own and those of its two sub-meshes, which with the
            // brick makes the four batches expected below.
            const bool rock = n % 2 == 1;
            merge.AddMesh((rock ? "rock" : "wall") + std::to_string(n),
                          mesh(rock ? "rock.mesh" : "wall_piece.xml"), p.at, p.turn,
                          Ogre::Vector3::UNIT_SCALE, "");
            ++n;
        }
        EXPECT_TRUE(merge.EndUpdate(false));
    };
    // Sampled texel by texel, without mipmaps: the comparison is about where each
    // coordinate lands. (Filtered, an atlas without gutters mixes neighbouring textures
    // along the borders of each texture, and minified thin faces show it.)
    PointSampled point(
        {"StaticGeometry/Brick", "StaticGeometry/Stone", "StaticGeometry/Moss", "StaticGeometry/Sand"});
    Scene scene;
    Kest::MergeMesh perMaterial;
    fill(perMaterial);
    perMaterial.convertToMesh("PerMaterial", kGroup);
    scene.place("PerMaterial");
    const Shot apart = scene.shoot();
    scene.clear();

    Kest::TextureAtlasGroup& atlases = Kest::TextureAtlasGroup::getSingleton();
    // The atlas group handed over here is the only difference between the two merge meshes.
    Kest::MergeMesh atlased(&atlases);
    fill(atlased);
    Ogre::MeshPtr mesh = atlased.convertToMesh("Atlased", kGroup);
    scene.place("Atlased");
    const Shot together = scene.shoot();
    scene.clear();

    EXPECT_EQ(apart.batches, 4u);
    EXPECT_EQ(together.batches, 1u);
    EXPECT_GT(lit(apart), kSize * kSize / 10);
    EXPECT_LE(differing(apart, together), 60u) << "at most a few edge pixels, each within 2 levels";
}

TEST_F(MergeRendering, AGrowingAtlasRewritesTheCoordinatesOfEveryMergeMeshUsingIt)
{
    for (const auto& [name, colour] :
         {std::pair<const char*, Ogre::ColourValue>{"growA", Ogre::ColourValue::Red},
          {"growB", Ogre::ColourValue::Green}}) {
        GeometryTest::solidTexture(name, 128, 128, colour);
    }
    GeometryTest::solidTexture("growBig", 256, 256, Ogre::ColourValue::Blue);
    for (const char* name : {"Grow/A", "Grow/B", "Grow/Big"}) {
        Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create(
            name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        material->removeAllTechniques();
        Ogre::Pass* pass = material->createTechnique()->createPass();
        pass->setLightingEnabled(false);
        // Skips the five characters of "Grow/", so "Grow/Big" uses "growBig".
        const std::string texture = std::string("grow") + (name + 5);
        pass->createTextureUnitState(texture)->setTextureFiltering(Ogre::TFO_NONE);
    }
    Kest::TextureAtlasGroup& atlases = Kest::TextureAtlasGroup::getSingleton();
    const Ogre::Vector3 big(12, 12, 1);
    Kest::MergeMesh first(&atlases);
    first.BeginUpdate();
    first.AddMesh("a", GeometryTest::quads("Grow/A", {Ogre::Vector3::ZERO}), Ogre::Vector3(-14, 0, 0),
                  Ogre::Quaternion::IDENTITY, big, "");
    first.AddMesh("b", GeometryTest::quads("Grow/B", {Ogre::Vector3::ZERO}), Ogre::Vector3(2, 0, 0),
                  Ogre::Quaternion::IDENTITY, big, "");
    first.EndUpdate(false);
    const std::string atlasMaterial = atlases.GetMaterialByName("Grow/A").getString();
    ASSERT_EQ(atlases.GetMaterialByName("Grow/B").getString(), atlasMaterial);
    // A texture of 128 in an atlas of 256 x 256 covers half of it each way.
    ASSERT_EQ(atlases.GetMaterialUVByName("Grow/A", 0), Ogre::Vector4(0, 0, 0.5f, 0.5f));
    Ogre::MeshPtr converted = first.convertToMesh("GrowFirst", kGroup);
    // Holds on to the very buffer that is being drawn. Reading it again later shows that the
    // coordinates were rewritten in place, without another conversion.
    const Ogre::HardwareVertexBufferSharedPtr texCoords =
        converted->getSubMesh(0)->vertexData->vertexBufferBinding->getBuffer(1);
    Scene scene;
    scene.place("GrowFirst");
    const Shot before = scene.shoot();

    // Another merge mesh brings a bigger texture of the same fingerprint: the atlas grows
    // to 512x256, every region stays where it was, and the first merge mesh is told.
    Kest::MergeMesh second(&atlases);
    second.BeginUpdate();
    // This mesh is neither converted nor placed, so the picture of the first one must not change.
    second.AddMesh("big", GeometryTest::quads("Grow/Big", {Ogre::Vector3::ZERO}), Ogre::Vector3(0, 0, -30),
                   Ogre::Quaternion::IDENTITY, Ogre::Vector3::UNIT_SCALE, "");
    second.EndUpdate(false);
    ASSERT_EQ(atlases.GetMaterialByName("Grow/Big").getString(), atlasMaterial);
    // The order is smallest u, smallest v, largest v, largest u: the width is now 128 / 512 =
    // 0.25, while the height stays 128 / 256 = 0.5.
    EXPECT_EQ(atlases.GetMaterialUVByName("Grow/A", 0), Ogre::Vector4(0, 0, 0.5f, 0.25f));
    // Two quads of four vertices with one set each.
    std::vector<Ogre::Vector2> uvs(8);
    texCoords->readData(0, uvs.size() * sizeof(Ogre::Vector2), uvs.data());
    EXPECT_EQ(uvs[1], Ogre::Vector2(0.25f, 0.5f)) << "a's corner (1, 1) in the wider atlas";
    // b lies to the right of a: its region runs from 128 to 256 texels, which in the atlas of 512
    // is u from 0.25 to 0.5.
    EXPECT_EQ(uvs[5], Ogre::Vector2(0.5f, 0.5f)) << "b's corner (1, 1)";
    // The entity was placed before the atlas grew and has not been touched since, so picture and
    // atlas agree only if texture and coordinates changed together.
    const Shot after = scene.shoot();
    EXPECT_GT(lit(before), 2000u);
    EXPECT_LE(differing(before, after), 4u) << "the converted mesh draws the same";

    // Inside an update the merge mesh leaves the coordinates to EndUpdate.
    first.BeginUpdate();
    std::vector<Ogre::Vector2> unchanged(8);
    first.UVChanged(Kest::AString(atlasMaterial));
    texCoords->readData(0, unchanged.size() * sizeof(Ogre::Vector2), unchanged.data());
    EXPECT_EQ(unchanged, uvs);
    // Keeping the grouping, a mesh removed since still listed in its sub-mesh is skipped.
    first.DelMesh("b");
    EXPECT_TRUE(first.EndUpdate(true));
    Ogre::MeshPtr reconverted = first.convertToMesh("GrowAgain", kGroup);
    ASSERT_EQ(reconverted->getNumSubMeshes(), 1u);
    // Only a's quad is left. Had b been merged as well, there would be 8 vertices.
    EXPECT_EQ(reconverted->getSubMesh(0)->vertexData->vertexCount, 4u);
    scene.clear();
}

TEST_F(MergeRendering, ALightMapSetKeepsItsTileWhenTheAtlasMovesTheOtherSets)
{
    // Culling off sets these materials apart from the other tests' fingerprints.
    GeometryTest::solidTexture("tileA", 128, 128, Ogre::ColourValue::Red);
    GeometryTest::solidTexture("tileBig", 256, 256, Ogre::ColourValue::Blue);
    for (const auto& [name, texture] :
         {std::pair<const char*, const char*>{"Tile/A", "tileA"}, {"Tile/Big", "tileBig"}}) {
        Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create(
            name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        material->removeAllTechniques();
        Ogre::Pass* pass = material->createTechnique()->createPass();
        pass->setLightingEnabled(false);
        pass->setCullingMode(Ogre::CULL_NONE);
        pass->createTextureUnitState(texture);
    }
    // Opens the member list to this test, which needs the coordinates of a single member and not
    // just the merged buffer.
    struct Merge : Kest::MergeMesh {
        using MergeMesh::m_AddedMeshs;
        using MergeMesh::MergeMesh;
    };
    Kest::TextureAtlasGroup& atlases = Kest::TextureAtlasGroup::getSingleton();
    Merge first(&atlases);
    first.BeginUpdate();
    // Set 0 is drawn from the atlas; set 1, which no unit uses, is the light-map set.
    for (int i = 0; i < 2; ++i) {
        first.AddMesh("a" + std::to_string(i), GeometryTest::quads("Tile/A", {Ogre::Vector3::ZERO}, 2),
                      Ogre::Vector3(float(i) * 2, 0, 0), Ogre::Quaternion::IDENTITY,
                      Ogre::Vector3::UNIT_SCALE, "");
    }
    ASSERT_TRUE(first.EndUpdate(false));
    const Kest::MergeableMesh& a1 = *first.m_AddedMeshs.at("a1");
    EXPECT_EQ(a1.m_UVRects[0], Ogre::Vector4(0, 0, 0.5f, 0.5f));
    // Two members already need a 2 x 2 grid, so member 1 gets column 1, row 0: u from 0.5 to 1, v
    // from 0 to 0.5. The lower row stays empty.
    EXPECT_EQ(a1.m_UVRects[1], Ogre::Vector4(0.5f, 0, 0.5f, 1)) << "member 1 of 2";
    // A copy, because a1 refers to the live member, whose coordinates change when the atlas grows.
    const std::vector<Ogre::Vector2> tiled = a1.m_TexCoords;

    // The atlas grows: the group tells the first merge mesh, which has no tile positions
    // then. Its light-map set has no atlas rectangle and stays on its tile instead of
    // collapsing onto a point.
    Merge second(&atlases);
    second.BeginUpdate();
    second.AddMesh("big", GeometryTest::quads("Tile/Big", {Ogre::Vector3::ZERO}), Ogre::Vector3(0, 0, -30),
                   Ogre::Quaternion::IDENTITY, Ogre::Vector3::UNIT_SCALE, "");
    ASSERT_TRUE(second.EndUpdate(false));
    // Without a shared atlas material nothing would have grown and the checks below would say
    // nothing about moving.
    ASSERT_EQ(atlases.GetMaterialByName("Tile/Big"), atlases.GetMaterialByName("Tile/A"));
    EXPECT_EQ(a1.m_UVRects[0], Ogre::Vector4(0, 0, 0.5f, 0.25f)) << "moved into the wider atlas";
    EXPECT_EQ(a1.m_UVRects[1], Ogre::Vector4(0.5f, 0, 0.5f, 1));
    for (std::size_t i = 0; i < tiled.size(); ++i) {
        // Two sets are interleaved per vertex, so odd entries belong to set 1, the light map, and
        // even ones to set 0.
        if (i % 2 == 1) {
            EXPECT_EQ(a1.m_TexCoords[i], tiled[i]) << "light-map coordinate " << i;
        } else {
            // The atlas went from 256 x 256 to 512 x 256 and the region kept its texels, so u is
            // halved and v stays: (0.5, 0.5) becomes (0.25, 0.5).
            EXPECT_EQ(a1.m_TexCoords[i], Ogre::Vector2(tiled[i].x / 2, tiled[i].y)) << "coordinate " << i;
        }
    }
}

TEST_F(MergeRendering, AnEntityIsReadInItsMeshsOwnSpace)
{
    Scene scene;
    // The offset of 100 makes a mistake visible: were the transform of the node applied, the first
    // vertex would lie at x = 101.5 instead of 1.5.
    Ogre::SceneNode* node = scene.place("rock.mesh", Ogre::Vector3(100, 0, 0));
    // The cast is valid because place attaches exactly one object to the node, and that is an
    // entity.
    Kest::MergeableMesh fromEntity(static_cast<Ogre::Entity*>(node->getAttachedObject(0)));
    EXPECT_EQ(fromEntity.m_Name, "rock.mesh");
    // The first sub-mesh becomes the mesh itself and the others its m_SubMeshes, so three
    // materials give two entries here.
    ASSERT_EQ(fromEntity.m_SubMeshes.size(), 2u);
    EXPECT_EQ(fromEntity.m_SubMeshes[1]->m_MaterialName, "StaticGeometry/Sand");
    EXPECT_EQ(fromEntity.m_Vertices[0].position, Ogre::Vector3(1.5f, 0, -1.5f));
    // The whole content is compared as text with a stored dump, so a change to the format of dump
    // or to the rock calls for a new dump file.
    EXPECT_EQ(GeometryTest::dump(fromEntity), QorTest::readText(QOR_RENDER_TEST_DATA_DIR "/rock.mesh.dump"));
    scene.clear();
}
