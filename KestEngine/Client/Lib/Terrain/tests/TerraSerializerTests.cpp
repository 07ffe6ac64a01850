// Scene files on the engine under Xvfb: a file written by hand, byte by byte, read back into
// the scene manager and saved again; a two-by-two page floor saved and loaded field by
// field; refused, truncated and mutated files that leave an empty floor; and the map
// maker's sample city, plain and with its compiled light maps.
#include "ChildProcess.h"
#include "DynamicProperty.h"
#include "LogCapture.h"
#include "Particles/ParticleSystem.h"
#include "Particles/ParticleSystemManager.h"
#include "QOREngine.h"
#include "QorTestSupport.h"
#include "SampleCity.h"
#include "TerraLight.h"
#include "TerraSceneManager.h"
#include "TerraSerializer.h"
#include "TerrainEngineTest.h"
#include "TerrainPageSupport.h"
#include "Tile.h"
#include "TileFloor.h"

#include <OgreEntity.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreMesh.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>
#include <OgreSubMesh.h>
#include <OgreTextureManager.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using Kest::TerraSceneManager;
using Kest::TerraSerializer;
using Bytes = std::vector<unsigned char>;

namespace {

// The suite registers a particle effect under this name before its first test, and the particle
// entry of the hand-written scene asks for it. Both must use the same name, or the entry is
// dropped as a lost particle file.
const char* const kSmokeTemplate = "SerializerTestSmoke";

// Words are split at blanks and read two digits at a time, so the blanks are free layout. A number
// stands in memory order, low byte first: "0000803F" becomes 00 00 80 3F, the float 1.0. A last
// odd digit is dropped without notice, and a pair that does not begin with a hex digit makes stoul
// throw.
Bytes fromHex(const std::string& text)
{
    Bytes out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        for (std::size_t i = 0; i + 1 < word.size(); i += 2) {
            out.push_back(static_cast<unsigned char>(std::stoul(word.substr(i, 2), nullptr, 16)));
        }
    }
    return out;
}

// The two must be different vectors, since a vector's insert may not take a range of itself.
void append(Bytes& to, const Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// A bag with its length in front, as the file holds it.
Bytes bagRecord(const DynamicProperty& bag)
{
    // The bag writes its own bytes, so these records follow the bag's real encoding, while the
    // floor bag in the hex text below is spelled out by hand and checks that encoding
    // independently.
    ByteArray body;
    bag.marshalingByteArray(body);
    // The length counts the body without these four bytes and goes out low byte first. A body of
    // 28 bytes starts with 1C 00 00 00.
    const auto n = std::uint32_t(body.size());
    Bytes out{static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
              static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    for (unsigned char byte : body) {
        out.push_back(byte);
    }
    return out;
}

// A one-tile scene: header, floor and page written out field by field.
const std::string kHeaderAndFloor = "4B657374 5363656E 655631"             // "KestSceneV1"
                                    " 00000000 00000000 00008042 00008042" // move range 0, 0, 64, 64
                                    " 996633FF"                            // ambient ARGB FF336699
                                    " 03000000"                            // fog linear
                                    " 6699CCFF"                            // fog colour ARGB FFCC9966
                                    " 0000003F 0000C842 00007A44"          // density 0.5, start 100, end 1000
                                    " 01000000 01000000"                   // 1 x 1 tiles
                                    " 1C000000"                            // floor bag, 28 bytes
                                    " 4450"                                // "DP"
                                    " 03536561 01000000 03"                // "Sea" = ""
                                    " 025430 0A000000 03 426173655768697465" // "T0" = "BaseWhite"
                                    " 01000000 01000000";                    // 1 page column, 1 page row

// The page of the one-tile floor.
const std::string kPage = "01000000 01000000" // W, H
                                              // vertex (0, 0): surface 1, layer 0, type 0, slope 0
                          " 0100 0000 0000 0000"
                          " 0000803F 0000803F 0000803F 0000803F" // diffuse 1 1 1 1
                          " 00000000 00000000 00000000 0000803F" // highlight 0 0 0 1
                          " 00000000 00000000 0000803F 0000803F" // sea 0 0 1 1
                          " 000048C2 00002041"                   // sea height -50, height 10
                          // vertex (0, 1): surface 2, layer 1, type 2, slope 2
                          " 0200 0100 0200 0200"
                          " 0000003F 0000803E 0000803F 0000803F" // diffuse .5 .25 1 1
                          " 00000000 00000000 00000000 0000803F"
                          " 00000000 00000000 0000803F 0000003F" // sea alpha .5
                          " 000048C2 00004043"                   // height 192
                          // vertex (1, 0): surface 0, layer -1, type 1, slope 3
                          " 0000 FFFF 0100 0300"
                          " 0000803F 0000803F 0000803F 0000803F"
                          " 0000803F 00000000 00000000 0000803F" // highlight 1 0 0 1
                          " 00000000 00000000 0000803F 0000803F"
                          " 0000A041 0000C8C2" // sea height 20, height -100
                          // vertex (1, 1): surface 3, layer 0, type 0, slope 1
                          " 0300 0000 0000 0100"
                          " 0000803F 0000803F 0000803F 0000803F"
                          " 00000000 00000000 00000000 0000803F"
                          " 00000000 00000000 0000803F 0000803F"
                          " 000048C2 00000000"
                          " 0700"                                 // base cell 7
                          " 04000000 526F636B 01000000 30 0100"   // tile: "Rock", "0", layer 1
                          " 00000000 00000000 01000000 00000000"  // walk cells (0,0) 0/0, (0,1) 1/0
                          " 02000000 00008042 00000000 00000000"; // (1,0) 2/64, (1,1) 0/0

// Gives 412 bytes: 99 up to the page (11 magic, 16 move range, 24 light and fog, 8 size, 32 floor
// bag with its length, 8 page grid) and 313 of page. The offsets near the end of the tests are
// built from the same sums, so a field added to the text must be added there too.
Bytes headerAndFloor()
{
    Bytes bytes = fromHex(kHeaderAndFloor);
    append(bytes, fromHex(kPage));
    return bytes;
}

// One light and one particle system. The digit at the end of a key is the index of the thing it
// belongs to, so a second particle would use pna1, ptn1 and so on. A light's keys belong together:
// with lna0 present and ldi0 gone, the load throws.
DynamicProperty fixtureObjects()
{
    DynamicProperty bag;
    bag.set("lna0", "Sun");
    // Colours are packed ARGB, as in the header. Diffuse is plain white and specular is not, so
    // reading one for the other would show.
    bag.set("ldi0", Integer(0xFFFFFFFFu));
    bag.set("lsp0", Integer(0xFF336699u));
    // Read back as a directional light, the value 1 of Ogre's light types.
    bag.set("ltp0", Integer(1));
    bag.set("lcs0", Integer(1));
    bag.set("lpx0", 10.0);
    bag.set("lpy0", 500.0);
    bag.set("lpz0", -20.0);
    bag.set("ldx0", 0.0);
    bag.set("ldy0", -1.0);
    bag.set("ldz0", 0.0);
    bag.set("lsi0", 0.5);
    bag.set("lso0", 1.0);
    bag.set("lsf0", 1.0);
    bag.set("lar0", 1000.0);
    // The three attenuation terms are all different, so a mix-up shows, and are powers of two, so
    // they compare exactly after the change from double to float.
    bag.set("lac0", 1.0);
    bag.set("lal0", 0.5);
    bag.set("laq0", 0.25);
    bag.set("pna0", "Smoke");
    // The template is looked up by this name at load time. An unknown one costs just this
    // particle, not the load.
    bag.set("ptn0", kSmokeTemplate);
    bag.set("ppx0", 64.0);
    bag.set("ppy0", 0.0);
    bag.set("ppz0", 32.0);
    // Only the y scale differs from 1, which tells a scale read from the file from a default one
    // and catches swapped axes.
    bag.set("psx0", 1.0);
    bag.set("psy0", 2.0);
    bag.set("psz0", 1.0);
    // The rotation is stored w first, and 1, 0, 0, 0 is no turn at all.
    bag.set("prw0", 1.0);
    bag.set("prx0", 0.0);
    bag.set("pry0", 0.0);
    bag.set("prz0", 0.0);
    return bag;
}

// One placed mesh and one light map, in the bag that a scene file may leave out. Saving does not
// write it back, so tests that compare saved bytes compare with the fixture without it.
DynamicProperty fixtureExtras()
{
    DynamicProperty bag;
    // The key itself, not the mesh name, becomes the name of the scene node the mesh hangs under.
    bag.set("meshIdx0", "Prefab_Cube");
    bag.set("meshx0", 128.0);
    bag.set("meshy0", 0.0);
    bag.set("meshz0", 64.0);
    // Just the first test creates a texture of this name. Other tests load the same bag without
    // one and still expect the load to succeed.
    bag.set("LightMapImg0", "SerializerTestMap.png");
    // The map belongs to page column 0, row 0. With LightMapcs0 at 0 it ends up as the page's
    // terrain map and leaves its list of cliff maps empty.
    bag.set("LightMapx0", Integer(0));
    bag.set("LightMapy0", Integer(0));
    bag.set("LightMapcs0", Integer(0));
    return bag;
}

// The fixture up to its objects bag, and the extra bag that follows.
Bytes fixtureWithoutExtras()
{
    Bytes bytes = headerAndFloor();
    append(bytes, bagRecord(fixtureObjects()));
    return bytes;
}

// The extra bag has to come last: the reader takes a file that ends right before it as complete,
// but not one that ends inside it.
Bytes fixture()
{
    Bytes bytes = fixtureWithoutExtras();
    append(bytes, bagRecord(fixtureExtras()));
    return bytes;
}

// Wraps bytes as the stream type the reader takes, with a size that is true. TrickleStream is the
// one for sizes that are not.
Ogre::DataStreamPtr streamOf(const Bytes& bytes)
{
    // The stream copies, so a test may go on with its bytes.
    auto copy = std::make_shared<Ogre::MemoryDataStream>(bytes.size());
    // The truncation test passes an empty vector, whose data may be null, and memcpy must not get
    // a null pointer even for zero bytes.
    if (!bytes.empty()) {
        std::memcpy(copy->getPtr(), bytes.data(), bytes.size());
    }
    return copy;
}

// Says it holds `announced` bytes (0: unknown), as a download or a decompressing stream
// may, whatever it really holds.
class TrickleStream : public Ogre::DataStream {
public:
    // mSize is the base class's field behind size(), so a reader that trusts size() sees the
    // announced number while read and eof go by the real bytes.
    TrickleStream(Bytes content, std::size_t announced) : bytes(std::move(content)) { mSize = announced; }
    std::size_t read(void* buf, std::size_t count) override
    {
        // Near the end this gives fewer bytes than asked for, and 0 at the end. The subtraction
        // cannot wrap, because the position stays at or below the size.
        const std::size_t n = std::min(count, bytes.size() - at);
        std::memcpy(buf, bytes.data() + at, n);
        at += n;
        return n;
    }
    // The sum is taken in signed numbers so that a negative count moves back, as Ogre's streams
    // allow. Past the end it stops at the end.
    void skip(long count) override { at = std::min(bytes.size(), std::size_t(long(at) + count)); }
    void seek(std::size_t pos) override { at = std::min(pos, bytes.size()); }
    std::size_t tell() const override { return at; }
    // Goes by the real bytes, so the end can come before the announced size is reached, or after
    // it when 0 was announced.
    bool eof() const override { return at == bytes.size(); }
    void close() override {}

private:
    Bytes bytes;
    // The read position, between 0 and the number of real bytes. read relies on that range, and
    // skip and seek clamp to the end to keep it.
    std::size_t at = 0;
};

// A file that cannot be opened gives an empty vector rather than an error, so a missing file shows
// up as a failed comparison. The result is a copy, which lets a test save over the same path and
// still hold the earlier bytes.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Keeps each step in the order it was reported, so a test can check both how many reports came and
// what they said.
struct LoadListener : TerraSceneManager::TerraLoadListener {
    void onLoading(int step) override { steps.push_back(step); }
    std::vector<int> steps;
};

// Gives each test a fresh scene manager and a file path, and takes down every manager made through
// make(). The engine's own scene manager is not among them, so a test that loads into that one has
// to clear it itself.
class SceneFile : public TerrainTest::TerrainEngineTest {
protected:
    // This hides the base class's function of the same name, which therefore has to be called by
    // name or the engine would not be set up.
    static void SetUpTestSuite()
    {
        TerrainEngineTest::SetUpTestSuite();
        // An effect line with no body is enough, since the tests look at the template's name and
        // the placement, not at what it emits.
        Particles::ParticleSystemManager::getSingleton().parseText(
            std::string("effect ") + kSmokeTemplate + "\n", "SerializerTest.effect");
    }

    void SetUp() override { scene = make(); }
    void TearDown() override
    {
        // Managers made by Ogre's root must be destroyed through it, not deleted. This also covers
        // second copies that a test made and a test that stopped at a failed assertion.
        for (TerraSceneManager* made : scenes) {
            Ogre::Root::getSingleton().destroySceneManager(made);
        }
        // Not every test saves. Removing a file that is not there just returns an error code,
        // which is ignored.
        std::remove(path.c_str());
    }

    // Each manager is noted in the list before it is handed out, so the caller must not destroy
    // it.
    TerraSceneManager* make()
    {
        // The counter outlives the single test, so names differ over the whole run. Ogre's root
        // refuses a second scene manager under a name in use.
        static int made = 0;
        scenes.push_back(static_cast<TerraSceneManager*>(Ogre::Root::getSingleton().createSceneManager(
            Kest::TerraSceneManagerFactory::FACTORY_TYPE_NAME, "SerializerTest" + std::to_string(made++))));
        return scenes.back();
    }

    // Loads after taking down what an earlier load placed, as the scene manager does.
    bool load(TerraSceneManager& into, const Bytes& bytes)
    {
        into.destroyWorldGeometry();
        // False means the file was refused. A bag that lacks a needed key raises an exception
        // instead, which passes through here, so tests with such files need a try block.
        return TerraSerializer::Load(streamOf(bytes), into);
    }

    // The manager made by SetUp, also held in the list below, which is what destroys it.
    TerraSceneManager* scene = nullptr;
    std::vector<TerraSceneManager*> scenes;
    // Every save goes to this one path and replaces what was there, so the bytes of an earlier
    // save must be read before the next.
    const std::string path = ::testing::TempDir() + "SerializerTest.scene";
};

// The bytes come from the hex text and not from the writer, so an error made alike in reader and
// writer cannot hide. The values are checked first in the loaded scene, then the scene is saved
// and the file compared with the text's own bytes.
TEST_F(SceneFile, AHandWrittenFileIsReadFieldByFieldAndSavedAgainByteForByte)
{
    // The light map the extra bag names is known already, as after an earlier load.
    const Ogre::TexturePtr lightMap = Ogre::TextureManager::getSingleton().createManual(
        "SerializerTestMap.png", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D,
        64, 64, 0, Ogre::PF_A8R8G8B8);
    LoadListener listener;
    // The scene keeps a bare pointer to a local object. It is cleared again right after the load,
    // before the listener goes out of scope and before the scene is torn down.
    scene->mLoadListener = &listener;
    ASSERT_TRUE(load(*scene, fixture()));
    scene->mLoadListener = nullptr;

    // The file's 00008042 is 0x42800000, the float 64.
    EXPECT_EQ(scene->mCameraCtrl.getMoveRange(), Ogre::FloatRect(0, 0, 64, 64));
    // The bytes 99 66 33 FF, low byte first, make 0xFF336699.
    EXPECT_EQ(scene->getAmbientLight().getAsARGB(), 0xFF336699u);
    EXPECT_EQ(scene->getFogMode(), Ogre::FOG_LINEAR);
    EXPECT_EQ(scene->getFogColour().getAsARGB(), 0xFFCC9966u);
    EXPECT_EQ(scene->getFogDensity(), 0.5f);
    EXPECT_EQ(scene->getFogStart(), 100.0f);
    EXPECT_EQ(scene->getFogEnd(), 1000.0f);

    Kest::TileFloor& floor = scene->mFloor;
    ASSERT_EQ(floor.Width(), 1);
    ASSERT_EQ(floor.Height(), 1);
    // Slot 0 comes from the key "T0". The vertices below carry surface numbers up to 3 although
    // there is one material, and they must come through the load and the save unchanged.
    EXPECT_EQ(floor.GetMaterials(), Kest::TileFloor::Materials{"BaseWhite"});
    EXPECT_TRUE(floor.GetCliffs().empty());
    EXPECT_EQ(floor.GetSeaMaterial(), "");

    // Fields stand in the order of a vertex record in the file: 8 bytes of short numbers, three
    // colours of 16 bytes each and two floats, 64 bytes in all.
    struct VertexCase {
        std::uint16_t x, y, surface;
        std::int16_t layer;
        std::uint16_t type, slope;
        Ogre::ColourValue diffuse, highlight, sea;
        float seaHeight, height;
    };
    const Ogre::ColourValue white(1, 1, 1, 1), black(0, 0, 0, 1), blue(0, 0, 1, 1);
    // In file order, with x as the outer loop and y as the inner one. The four differ from each
    // other so that a transposed grid fails, and the layer of (1, 0), stored as FFFF, must come
    // back as -1 and not 65535.
    const VertexCase vertices[] = {
        {0, 0, 1, 0, 0, 0, white, black, blue, -50, 10},
        {0, 1, 2, 1, 2, 2, Ogre::ColourValue(0.5f, 0.25f, 1, 1), black, Ogre::ColourValue(0, 0, 1, 0.5f), -50,
         192},
        {1, 0, 0, -1, 1, 3, white, Ogre::ColourValue(1, 0, 0, 1), blue, 20, -100},
        {1, 1, 3, 0, 0, 1, white, black, blue, -50, 0},
    };
    for (const VertexCase& c : vertices) {
        const Kest::TileVertex& v = *floor.GetTileVertex(c.x, c.y);
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(v.GetSurface(), c.surface);
        EXPECT_EQ(v.GetLayer(), c.layer);
        EXPECT_EQ(v.GetLayerType(), c.type);
        EXPECT_EQ(v.GetSlope(), c.slope);
        EXPECT_EQ(v.GetDiffuse(), c.diffuse);
        EXPECT_EQ(v.GetHighlight(), c.highlight);
        EXPECT_EQ(v.GetSeaColour(), c.sea);
        EXPECT_EQ(v.GetSeaHeight(), c.seaHeight);
        EXPECT_EQ(v.GetHeight(), c.height);
    }
    const Kest::Tile& tile = *floor.GetTile(0, 0);
    // Word 4 of a tile's surface holds the base cell, the "0700" that stands before the tile's
    // mesh name.
    EXPECT_EQ(tile.GetSurface().word(4), 7);
    std::string first, second;
    tile.GetCustomMeshName(first, second);
    EXPECT_EQ(first, "Rock");
    EXPECT_EQ(second, "0");
    // A tile with a mesh of its own does not show its flat surface.
    EXPECT_FALSE(tile.SurfaceVisible());
    EXPECT_EQ(tile.GetLayer(), 1);
    // Indexed by cx, then cy, like the file. Each tile has two walk cells a side, so one tile
    // gives four: cell (1, 0) is kind 2 at height 64.
    const std::pair<int, float> cells[2][2] = {{{0, 0}, {1, 0}}, {{2, 64}, {0, 0}}};
    for (std::uint16_t cx = 0; cx < 2; ++cx) {
        for (std::uint16_t cy = 0; cy < 2; ++cy) {
            EXPECT_EQ(floor.getMoveAble(cx, cy).kind, cells[cx][cy].first) << cx << "," << cy;
            EXPECT_EQ(floor.getMoveAble(cx, cy).height, cells[cx][cy].second) << cx << "," << cy;
        }
    }

    // Stops the test here if the light is missing, because getLight throws for an unknown name.
    ASSERT_TRUE(scene->hasLight("Sun"));
    Ogre::Light& sun = *scene->getLight("Sun");
    EXPECT_EQ(sun.getDiffuseColour(), Ogre::ColourValue::White);
    EXPECT_EQ(sun.getSpecularColour().getAsARGB(), 0xFF336699u);
    EXPECT_EQ(sun.getType(), Ogre::Light::LT_DIRECTIONAL);
    EXPECT_TRUE(sun.getCastShadows());
    // The derived values are asked for since they hold for the light in the world, whether or not
    // it hangs under a node.
    EXPECT_EQ(sun.getDerivedPosition(), Ogre::Vector3(10, 500, -20));
    EXPECT_EQ(sun.getDerivedDirection(), Ogre::Vector3(0, -1, 0));
    EXPECT_EQ(sun.getSpotlightInnerAngle().valueRadians(), 0.5f);
    EXPECT_EQ(sun.getSpotlightOuterAngle().valueRadians(), 1.0f);
    EXPECT_EQ(sun.getSpotlightFalloff(), 1.0f);
    EXPECT_EQ(sun.getAttenuationRange(), 1000.0f);
    EXPECT_EQ(sun.getAttenuationConstant(), 1.0f);
    EXPECT_EQ(sun.getAttenuationLinear(), 0.5f);
    EXPECT_EQ(sun.getAttenuationQuadric(), 0.25f);

    // Particle systems are found by name in their own manager, which all scene managers share, and
    // not in the scene.
    Particles::ParticleSystem* smoke =
        Particles::ParticleSystemManager::getSingleton().getParticleSystem("Smoke");
    ASSERT_NE(smoke, nullptr);
    EXPECT_EQ(smoke->getTemplateName(), kSmokeTemplate);
    EXPECT_TRUE(smoke->isRunning());
    EXPECT_EQ(smoke->getScale(), Ogre::Vector3(1, 2, 1));
    ASSERT_NE(smoke->getParentSceneNode(), nullptr);
    // The node's name is made from the system's name and "_Node".
    EXPECT_EQ(smoke->getParentSceneNode()->getName(), "Smoke_Node");
    EXPECT_EQ(smoke->getParentSceneNode()->getParent(), &scene->getMiscNode());
    EXPECT_EQ(smoke->getParentSceneNode()->getPosition(), Ogre::Vector3(64, 0, 32));

    // The placed mesh hangs under "Misc" by its key; one step per mesh and per light map.
    ASSERT_TRUE(scene->hasSceneNode("meshIdx0"));
    Ogre::SceneNode* placed = scene->getSceneNode("meshIdx0");
    EXPECT_EQ(placed->getParent(), &scene->getMiscNode());
    EXPECT_EQ(placed->getPosition(), Ogre::Vector3(128, 0, 64));
    // The cast below takes the first attached object unchecked, so there has to be exactly one.
    ASSERT_EQ(placed->numAttachedObjects(), 1u);
    EXPECT_EQ(static_cast<Ogre::Entity*>(placed->getAttachedObject(0))->getMesh()->getName(), "Prefab_Cube");
    EXPECT_EQ(listener.steps, (std::vector<int>{1, 1}));
    // The floor is not built yet: its page keeps the light map until it is.
    const Kest::TilePageMesh::PageLightMaps& pending = floor.GetMeshAsPageCoord(0, 0)->getPendingLightMaps();
    EXPECT_EQ(pending.terrain, lightMap);
    EXPECT_TRUE(pending.cliffs.empty());
    // Takes the name out of the texture manager so that later tests load the same bag without a
    // known map. The pointers still held here and in the page keep the texture itself alive.
    Ogre::TextureManager::getSingleton().remove(lightMap);

    // The writer leaves the extra bag out and writes the rest exactly as it was read.
    ASSERT_TRUE(TerraSerializer::Save(path, *scene));
    EXPECT_EQ(readFile(path), fixtureWithoutExtras());
    // A stream that cannot open the name is the sign that no such file is left.
    EXPECT_FALSE(std::ifstream(path + ".tmp").good()) << "the temporary file was renamed into place";
}

TEST_F(SceneFile, AStreamOfUnknownOrOverstatedSizeLoadsTheSameFloor)
{
    // Without the extra bag, the file ends right after the objects: the reader must know
    // where the bytes really end.
    ASSERT_TRUE(load(*scene, fixtureWithoutExtras()));
    // Loading and saving once from an honest stream gives the bytes each of the odd streams must
    // reproduce.
    ASSERT_TRUE(TerraSerializer::Save(path, *scene));
    const Bytes expected = readFile(path);
    const std::size_t real = fixtureWithoutExtras().size();
    // In turn: size unknown, exactly right, a few bytes too many, and far too many. With a size
    // too large, a reader that went by it would look for an extra bag that is not there.
    for (const std::size_t announced : {std::size_t(0), real, real + 11, real + 4096}) {
        SCOPED_TRACE(announced);
        TerraSceneManager& copy = *make();
        // Calls the reader directly, since the scene manager is new and has no earlier load to
        // take down.
        ASSERT_TRUE(
            TerraSerializer::Load(std::make_shared<TrickleStream>(fixtureWithoutExtras(), announced), copy));
        ASSERT_TRUE(TerraSerializer::Save(path, copy));
        // Compares as one true or false, so a failure does not print both files byte by byte.
        EXPECT_TRUE(readFile(path) == expected);
    }
}

TEST_F(SceneFile, TheSceneManagerLoadsAndBuildsThroughTheReader)
{
    Ogre::DataStreamPtr stream = streamOf(fixture());
    // Unlike the plain reader call in the other tests, this also builds the floor, which is what
    // makes heights available below.
    scene->setWorldGeometry(stream);
    EXPECT_TRUE(scene->mFloor.isInitialized());
    // The point lies one unit in from the corner, on a tile 64 units wide, so it is close to the
    // vertex's height but not equal to it.
    EXPECT_NEAR(scene->getHeightAt(1, 1, 0), 10.0f, 0.5f) << "beside vertex (0, 0) of the file";
    EXPECT_TRUE(scene->hasLight("Sun"));

    Bytes wrong = fixture();
    // Byte 10 is the last of the eleven magic bytes, so the file starts with "KestSceneVX" and is
    // right in all else.
    wrong[10] = 'X';
    Ogre::DataStreamPtr bad = streamOf(wrong);
    scene->destroyWorldGeometry();
    try {
        // The scene manager turns the reader's refusal into an exception. If none comes, the next
        // line records the failure; one of another type escapes the catch and fails the test too.
        scene->prepareWorldGeometry(bad);
        ADD_FAILURE() << "a file of another kind was loaded";
    } catch (const Ogre::InvalidParametersException& error) {
        EXPECT_EQ(error.getDescription(),
                  "Cannot load geometry file  may be this is not terra geometry file.");
    }
    // The floor must be empty after the throw, not left partly read.
    EXPECT_EQ(scene->mFloor.Width(), 0);
}

// A page's vertices, cells and tiles get values from their position, so any swap of order
// or of fields shows.
void fillPage(Kest::TileGroup& page, int seed)
{
    // XAxisSize and YAxisSize count vertices, Width and Height count tiles, and a row of tiles has
    // one vertex more than it has tiles.
    for (std::uint16_t x = 0; x < page.XAxisSize(); ++x) {
        for (std::uint16_t y = 0; y < page.YAxisSize(); ++y) {
            Kest::TileVertex& v = *page.GetTileVertex(x, y);
            // Unique for each vertex as long as x and y stay below 100. For seed 1, x 2, y 3 it is
            // 10203, which gives surface 3, layer 1, layer type 0, slope 3, sea height -33 and
            // height 5101.5.
            const int k = seed * 10000 + x * 100 + y;
            v.SetSurface(std::uint16_t(k % 12));
            v.SetLayer(std::int16_t(k % 5 - 2), std::uint16_t(k % 3), false);
            // Stays within 0 to 3, as the reader refuses a file with a higher slope.
            v.SetSlope(std::uint16_t(k % 4));
            // Dividing by powers of two keeps the fractions exact in a float, so the comparison
            // after the load can ask for equality.
            v.SetDiffuse(Ogre::ColourValue(float(x) / 64, float(y) / 64, 0.5f, 1));
            v.SetHighlight(Ogre::ColourValue(0.25f, float(k % 7) / 8, 0, 1));
            // The remainder of a negative number is negative or zero in C++, so sea heights run
            // from -89 to 0.
            v.SetSea(float(-k % 90), Ogre::ColourValue(0, 0.5f, float(y) / 64, 0.75f));
            v.SetHeight(float(k) * 0.5f, false);
        }
    }
    for (std::uint16_t x = 0; x < page.Width(); ++x) {
        for (std::uint16_t y = 0; y < page.Height(); ++y) {
            Kest::Tile& tile = *page.GetTile(x, y);
            // With at most 32 rows of tiles on a page, 33 for each column keeps the numbers
            // distinct within it. The largest, for seed 3, is 3000 + 31 * 33 + 31 = 4054, well
            // inside 16 bits.
            tile.setWord(4, std::uint16_t(seed * 1000 + x * 33 + y));
            tile.SetLayer(std::int16_t((x + y) % 3));
            // Spreads four kinds of tile over the page: a cliff piece, two custom meshes and a
            // tile with no mesh. For x 1, y 2 and seed 0 the value is 9 % 4 = 1, the "Rock" tile.
            switch ((x * 7 + y + seed) % 4) {
            case 0:
                tile._setCliffMeshName("AABBC", "1");
                break;
            case 1:
                tile.SetCustomMeshName("Rock", "0");
                break;
            case 2:
                tile.SetCustomMeshName("Bridge", "1");
                break;
            default:
                break;
            }
        }
    }
    // Walk cells are twice as fine as tiles in both directions.
    for (std::uint16_t cx = 0; cx < 2 * page.Width(); ++cx) {
        for (std::uint16_t cy = 0; cy < 2 * page.Height(); ++cy) {
            page.setMoveAble(cx, cy, {(cx + cy + seed) % 4, float(cx * 3 + cy)});
        }
    }
}

void expectSamePage(const Kest::TileGroup& a, const Kest::TileGroup& b)
{
    // The loops below take their limits from the first page and read the second with them, so
    // unequal sizes must end the comparison. This returns from the helper alone; the calling test
    // goes on.
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    for (std::uint16_t x = 0; x < a.XAxisSize(); ++x) {
        for (std::uint16_t y = 0; y < a.YAxisSize(); ++y) {
            const Kest::TileVertex& u = *a.GetTileVertex(x, y);
            const Kest::TileVertex& v = *b.GetTileVertex(x, y);
            const std::string at = std::to_string(x) + "," + std::to_string(y);
            EXPECT_EQ(u.GetSurface(), v.GetSurface()) << at;
            EXPECT_EQ(u.GetLayer(), v.GetLayer()) << at;
            EXPECT_EQ(u.GetLayerType(), v.GetLayerType()) << at;
            EXPECT_EQ(u.GetSlope(), v.GetSlope()) << at;
            EXPECT_EQ(u.GetDiffuse(), v.GetDiffuse()) << at;
            EXPECT_EQ(u.GetHighlight(), v.GetHighlight()) << at;
            EXPECT_EQ(u.GetSeaColour(), v.GetSeaColour()) << at;
            EXPECT_EQ(u.GetSeaHeight(), v.GetSeaHeight()) << at;
            EXPECT_EQ(u.GetHeight(), v.GetHeight()) << at;
        }
    }
    for (std::uint16_t x = 0; x < a.Width(); ++x) {
        for (std::uint16_t y = 0; y < a.Height(); ++y) {
            const Kest::Tile& s = *a.GetTile(x, y);
            const Kest::Tile& t = *b.GetTile(x, y);
            std::string sa, sb, ta, tb;
            s.GetCustomMeshName(sa, sb);
            t.GetCustomMeshName(ta, tb);
            EXPECT_EQ(sa, ta);
            EXPECT_EQ(sb, tb);
            EXPECT_EQ(s.SurfaceVisible(), t.SurfaceVisible());
            EXPECT_EQ(s.GetSurface().word(4), t.GetSurface().word(4));
            EXPECT_EQ(s.GetLayer(), t.GetLayer());
        }
    }
    // Kind and height are compared for each walk cell, which the tiles themselves do not hold.
    for (std::uint16_t cx = 0; cx < 2 * a.Width(); ++cx) {
        for (std::uint16_t cy = 0; cy < 2 * a.Height(); ++cy) {
            EXPECT_EQ(a.getMoveAble(cx, cy).kind, b.getMoveAble(cx, cy).kind);
            EXPECT_EQ(a.getMoveAble(cx, cy).height, b.getMoveAble(cx, cy).height);
        }
    }
}

// Covers what the one-tile file cannot: several pages, pages of unequal width, more than ten
// materials and cliffs. The two scenes are compared field by field first, then their saved files
// byte for byte.
TEST_F(SceneFile, ASavedFloorOfFourPagesLoadsBackFieldByField)
{
    const std::vector<std::string> surfaces = TerrainTest::TerrainContent::materials();
    std::vector<std::string> materials;
    for (int i = 0; i < 12; ++i) {
        // Twelve entries: "T10" and "T11" sort before "T2" in the bag, not in the floor.
        materials.push_back(i % 3 == 2 ? "BaseWhite" : surfaces[std::size_t(i) % surfaces.size()]);
    }
    // The order of these calls decides the slots that the surface numbers refer to, so it has to
    // come back unchanged.
    for (const std::string& material : materials) {
        ASSERT_TRUE(scene->mFloor.AddMaterial(material));
    }
    for (const auto& cliff : TerrainTest::TerrainContent::cliffDefines()) {
        ASSERT_TRUE(scene->mFloor.AddCliff(cliff.first, cliff.second));
    }
    // Pages are at most 32 tiles wide, so 40 by 64 tiles makes two columns, the second one narrow,
    // and two full rows.
    scene->mFloor.Resize(40, 64); // columns of 32 and 8 tiles
    scene->mFloor.SetSeaMaterial("BaseWhite");
    ASSERT_EQ(scene->mFloor.pageColumns(), 2u);
    ASSERT_EQ(scene->mFloor.pageRows(), 2u);
    for (unsigned px = 0; px < 2; ++px) {
        for (unsigned py = 0; py < 2; ++py) {
            // The seed runs from 0 to 3, so the four pages hold different values and a swap of
            // pages is noticed.
            fillPage(*scene->mFloor.GetMeshAsPageCoord(px, py), int(px * 2 + py));
        }
    }
    scene->mCameraCtrl.setMoveRange(Ogre::FloatRect(100, 200, 2000, 4000));
    Ogre::Light* lamp = scene->createLight("Lamp");
    lamp->setType(Ogre::Light::LT_SPOTLIGHT);
    // The light is made through the general call and then cast, because being static is a property
    // of the engine's own light type.
    static_cast<Kest::TerraLight*>(scene->createLight("Baked"))->setStatic(1);

    ASSERT_TRUE(TerraSerializer::Save(path, *scene));
    TerraSceneManager& copy = *make();
    ASSERT_TRUE(load(copy, readFile(path)));

    EXPECT_EQ(copy.mFloor.GetMaterials(), materials);
    EXPECT_EQ(copy.mFloor.GetCliffs(), TerrainTest::TerrainContent::cliffDefines());
    EXPECT_EQ(copy.mFloor.GetSeaMaterial(), "BaseWhite");
    EXPECT_EQ(copy.mCameraCtrl.getMoveRange(), Ogre::FloatRect(100, 200, 2000, 4000));
    EXPECT_TRUE(copy.hasLight("Lamp"));
    EXPECT_EQ(copy.getLight("Lamp")->getType(), Ogre::Light::LT_SPOTLIGHT);
    EXPECT_FALSE(copy.hasLight("Baked")) << "a static light stays out of the file";
    for (unsigned px = 0; px < 2; ++px) {
        for (unsigned py = 0; py < 2; ++py) {
            SCOPED_TRACE("page " + std::to_string(px) + "," + std::to_string(py));
            expectSamePage(*scene->mFloor.GetMeshAsPageCoord(px, py),
                           *copy.mFloor.GetMeshAsPageCoord(px, py));
        }
    }
    // And the loaded scene saves to the same bytes.
    const Bytes first = readFile(path);
    ASSERT_TRUE(TerraSerializer::Save(path, copy));
    EXPECT_EQ(readFile(path), first);
}

// A running digest of numbers in order: a count, and a sum that weighs each number by its
// place, so a wrong value, a lost one and a swap all change it.
struct Digest {
    std::size_t count = 0;
    double sum = 0;
    // Weights run from 1 to 13 and start again. The numbers 2 and 5 give 2 * 1 + 5 * 2 = 12, and
    // swapped they give 9.
    void add(double value) { sum += value * double(count++ % 13 + 1); }
    // A vector takes three places in the running order, so a change in its components' order also
    // shows.
    void add(const Ogre::Vector3& v)
    {
        add(double(v.x));
        add(double(v.y));
        add(double(v.z));
    }
    void add(const Ogre::Vector2& v)
    {
        add(double(v.x));
        add(double(v.y));
    }
};

// Every float element of every vertex buffer of the mesh, normals apart, and its index count.
void addMesh(Digest& normals, Digest& rest, std::size_t& indices, const Ogre::MeshPtr& mesh)
{
    for (Ogre::SubMesh* sub : mesh->getSubMeshes()) {
        // A submesh either has vertices of its own or uses those of the mesh. Shared vertices are
        // added once for each submesh that uses them.
        Ogre::VertexData* data = sub->useSharedVertices ? mesh->sharedVertexData : sub->vertexData;
        const Ogre::VertexDeclaration::VertexElementList& elements = data->vertexDeclaration->getElements();
        // A mesh may split its vertex data over several buffers, each bound to a source number
        // that the elements refer to.
        for (const auto& [source, buffer] : data->vertexBufferBinding->getBindings()) {
            std::vector<unsigned char> bytes(buffer->getSizeInBytes());
            // The whole buffer is copied out in one go, so nothing is left locked while the
            // numbers are added up.
            buffer->readData(0, bytes.size(), bytes.data());
            for (std::size_t v = 0; v < buffer->getNumVertices(); ++v) {
                for (const Ogre::VertexElement& element : elements) {
                    // An element lives in one buffer, so those of other sources are passed over
                    // here and taken with theirs. Elements not made of floats, such as packed
                    // colours, are left out altogether.
                    if (element.getSource() != source ||
                        Ogre::VertexElement::getBaseType(element.getType()) != Ogre::VET_FLOAT1) {
                        continue;
                    }
                    // Normals go to a digest of their own because the test allows them a wider
                    // rounding than positions.
                    Digest& digest = element.getSemantic() == Ogre::VES_NORMAL ? normals : rest;
                    for (unsigned short k = 0; k < Ogre::VertexElement::getTypeCount(element.getType());
                         ++k) {
                        float value;
                        // Copies the four bytes rather than casting the pointer, so alignment does
                        // not matter. With 32-byte vertices, the second float of an element at
                        // offset 12 in vertex 2 starts at 64 + 12 + 4 = 80.
                        std::memcpy(&value,
                                    bytes.data() + v * buffer->getVertexSize() + element.getOffset() + 4 * k,
                                    4);
                        digest.add(double(value));
                    }
                }
            }
        }
        indices += sub->indexData->indexCount;
    }
}

// What a loaded floor builds, pinned: the ground records, the surface and light-map
// coordinates, the sea and the merged cliffs of a floor of four pages (borders shared, a
// plateau across them, a sea, two surfaces) against the figures the reader and the build
// gave when they were written one object a vertex. A faster reader or build must give the
// same pages.
TEST_F(SceneFile, ALoadedFloorBuildsThePagesItAlwaysBuilt)
{
    for (const std::string& material : TerrainTest::TerrainContent::materials()) {
        ASSERT_TRUE(scene->mFloor.AddMaterial(material));
    }
    for (const auto& cliff : TerrainTest::TerrainContent::cliffDefines()) {
        ASSERT_TRUE(scene->mFloor.AddCliff(cliff.first, cliff.second));
    }
    Kest::TileFloor& floor = scene->mFloor;
    floor.Resize(40, 36);
    floor.SetSeaMaterial("BaseWhite");
    // The flat floor is built first and then edited, and the edited floor is what gets saved. The
    // figures are taken from a second scene that loads that file and builds it once.
    scene->buildWorldGeometry();
    // Groups all edits up to EndUpdate.
    floor.BeginUpdate();
    // Up to and including 40 and 36, since these are vertices, one more than the tiles each way.
    for (std::uint16_t x = 0; x <= 40; ++x) {
        for (std::uint16_t y = 0; y <= 36; ++y) {
            floor.SetHeight(x, y, 90 * std::sin(float(x) * 0.3f) * std::cos(float(y) * 0.2f) + 60);
            // Alternates the two surfaces in blocks of five by seven vertices: (0, 0) gets 0, (5,
            // 0) gets 1 and (5, 7) gets 0 again.
            floor.SetSurface(x, y, std::uint16_t((x / 5 + y / 7) % 2));
            floor.SetDiffuse(x, y, Ogre::ColourValue(float(x) / 40, float(y) / 36, 0.5f, 1));
        }
    }
    // The page borders lie at 32 both ways, so this block of raised vertices reaches into all four
    // pages and each gets cliff pieces.
    for (std::uint16_t x = 28; x <= 35; ++x) {
        for (std::uint16_t y = 29; y <= 34; ++y) {
            floor.SetCliff(x, y, 1, 0);
        }
    }
    // The basin lies wholly inside page (0, 0), which is why the other three pages expect no sea.
    // Its ground at -80 is below the sea at -20.
    for (std::uint16_t x = 4; x <= 12; ++x) {
        for (std::uint16_t y = 20; y <= 26; ++y) {
            floor.SetHeight(x, y, -80);
            floor.SetSea(x, y, -20, Ogre::ColourValue(0, 0.25f, 0.75f, 0.5f));
        }
    }
    floor.EndUpdate();
    // The base cells are drawn at random on an edit; the file fixes them.
    for (std::uint16_t x = 0; x < 40; ++x) {
        for (std::uint16_t y = 0; y < 36; ++y) {
            floor.GetTile(x, y)->setWord(4, std::uint16_t((x * 7 + y * 3) % 16));
        }
    }
    ASSERT_TRUE(TerraSerializer::Save(path, *scene));
    TerraSceneManager& copy = *make();
    ASSERT_TRUE(load(copy, readFile(path)));
    copy.buildWorldGeometry();

    struct Figures {
        // Four ground records a tile: pages of 32x32, 32x4, 8x32 and 8x4 tiles give 4096, 512,
        // 1024 and 128. Six indices a tile would be 6144 on the first page; 6096 is eight tiles
        // fewer. The 320 sea records are four for each of the 10 by 8 tiles that touch the sunk
        // vertices.
        std::size_t vertices, indices, sea, cliffIndices;
        // Kept as an exact integer rather than a sum of doubles.
        std::uint64_t colours;
        double positions, normals, surfaces, lightMap, seaSum, cliffPositions, cliffNormals;
    };
    // Pages in grid order (0,0), (0,1), (1,0), (1,1).
    const Figures expected[4] = {
        {4096, 6096, 320, 768, 11345202093073707008u, 60186441.692083359, 27676.837811878504,
         109261.908203125, 28668.1875, 7654383316199, 5276155.59375, -189.40992324985564},
        {512, 726, 0, 672, 965829958876964352u, 11726410.576356888, 3229.8737461837591, 12430.6640625,
         2013.40625, 0, 4994133.78125, 922.63178751571104},
        {1024, 1494, 0, 672, 1103743411108129792u, 24285157.997442245, 6917.500477399677, 26071.79296875,
         4470.3125, 0, 5072906.84375, 731.12393008859362},
        {128, 156, 0, 576, 7353121128958797184u, 4011023.8427619934, 748.14042204432189, 2993.5439453125,
         167.5, 0, 4642906, 1345.6294749113731},
    };
    // Positions and coordinates are exact in the records; normals come out of arithmetic
    // that may be ordered differently, within a float's rounding.
    const auto same = [](double got, double want) { return std::abs(got - want) <= 1e-9 * std::abs(want); };
    // An absolute limit, since normals of both signs cancel out and may leave a small sum. The
    // relative limit above demands an exact 0 where 0 is expected, as for the sea of the dry
    // pages.
    const auto close = [](double got, double want) { return std::abs(got - want) <= 1e-3; };
    bool someCliff = false, someSea = false;
    for (unsigned px = 0; px < 2; ++px) {
        for (unsigned py = 0; py < 2; ++py) {
            SCOPED_TRACE("page " + std::to_string(px) + "," + std::to_string(py));
            Kest::TilePageMesh& page = *copy.mFloor.GetMeshAsPageCoord(px, py);
            Digest positions, normals, surfaces, lightMap, sea, cliffPositions, cliffNormals;
            std::uint64_t colours = 0;
            for (const Kest::PosNormalColorVB& record : page.getVertices()) {
                positions.add(record.position);
                normals.add(record.normal);
                // Unsigned arithmetic wraps around by rule, so the result is the same everywhere,
                // and multiplying before adding makes it depend on the order of the records.
                colours = colours * 31 + record.colour;
            }
            for (const auto& [slot, uvs] : page.getSurfaceUVs()) {
                // The slot number goes into the digest too, so coordinates filed under the wrong
                // surface change it.
                surfaces.add(double(slot));
                for (const Ogre::Vector2& uv : uvs) {
                    surfaces.add(uv);
                }
            }
            for (const Ogre::Vector2& uv : page.getLightMapUVs()) {
                lightMap.add(uv);
            }
            std::size_t seaRecords = 0;
            // Asks for the sea's buffer just on pages that have a sea. The others keep a count and
            // a sum of 0.
            if (page.getSea().active) {
                for (const auto& record :
                     TerrainTest::readBack<Kest::StandardVB>(page.getSeaVertexBuffer())) {
                    sea.add(record.position);
                    sea.add(record.normal);
                    sea.add(record.uv);
                    // A double holds any 32-bit number exactly, so no colour bits are lost.
                    sea.add(double(record.colour));
                    ++seaRecords;
                }
            }
            std::size_t cliffIndices = 0;
            // An empty name means the page has no merged cliffs, and looking up such an entity
            // would throw.
            if (!page.getCliffEntityName().empty()) {
                addMesh(cliffNormals, cliffPositions, cliffIndices,
                        copy.getEntity(page.getCliffEntityName())->getMesh());
            }
            someCliff = someCliff || cliffIndices > 0;
            someSea = someSea || seaRecords > 0;
            const Figures got{page.getVertices().size(),
                              page.getIndexBuffer()->getNumIndexes(),
                              seaRecords,
                              cliffIndices,
                              colours,
                              positions.sum,
                              normals.sum,
                              surfaces.sum,
                              lightMap.sum,
                              sea.sum,
                              cliffPositions.sum,
                              cliffNormals.sum};
            // The same numbering as the table: page (1, 0) is entry 2.
            const Figures& want = expected[px * 2 + py];
            EXPECT_EQ(got.vertices, want.vertices);
            EXPECT_EQ(got.indices, want.indices);
            EXPECT_EQ(got.sea, want.sea);
            EXPECT_EQ(got.cliffIndices, want.cliffIndices);
            EXPECT_EQ(got.colours, want.colours);
            // This form of check prints both numbers when the comparison fails.
            EXPECT_PRED2(same, got.positions, want.positions);
            EXPECT_PRED2(close, got.normals, want.normals);
            EXPECT_PRED2(same, got.surfaces, want.surfaces);
            EXPECT_PRED2(same, got.lightMap, want.lightMap);
            EXPECT_PRED2(same, got.seaSum, want.seaSum);
            EXPECT_PRED2(same, got.cliffPositions, want.cliffPositions);
            EXPECT_PRED2(close, got.cliffNormals, want.cliffNormals);
        }
    }
    EXPECT_TRUE(someCliff) << "the plateau gives cliff pieces";
    EXPECT_TRUE(someSea) << "the sunk vertices give a sea";
}

TEST_F(SceneFile, RefusedMaterialsAndCliffsKeepTheirSlots)
{
    DynamicProperty bag;
    bag.set("Sea", "");
    bag.set("T0", "BaseWhite");
    bag.set("T1", "NoSuchGround");
    bag.set("T2", TerrainTest::TerrainContent::materials().front());
    bag.set("C0", "Missing");
    // The cliff set keeps its own name, and just its material falls back to BaseWhite.
    bag.set("C0M", "NoSuchCliff");
    const auto cliff = TerrainTest::TerrainContent::cliffDefines().front();
    bag.set("C1", cliff.first);
    bag.set("C1M", cliff.second);
    // A key that starts with T but has no number after it must be passed over without adding a
    // slot.
    bag.set("Tx", "NotAnIndex");
    const Bytes full = fixture();
    // The first 59 bytes of the fixture, up to the length of the floor bag. The new bag brings its
    // own length, so the rest can follow at a different offset.
    Bytes bytes(full.begin(), full.begin() + 11 + 16 + 24 + 8);
    append(bytes, bagRecord(bag));
    // Everything after the floor bag as in the fixture: 8 + 4 + 28 bytes into the floor.
    bytes.insert(bytes.end(), full.begin() + 11 + 16 + 24 + 8 + 4 + 28, full.end());
    ASSERT_TRUE(load(*scene, bytes));
    EXPECT_EQ(scene->mFloor.GetMaterials(),
              (Kest::TileFloor::Materials{"BaseWhite", "BaseWhite",
                                          TerrainTest::TerrainContent::materials().front()}));
    EXPECT_EQ(scene->mFloor.GetCliffs(),
              (Kest::TileFloor::Cliffs{{"Missing", "BaseWhite"}, {cliff.first, cliff.second}}));
}

TEST_F(SceneFile, AMissingParticleTemplateIsLoggedOnceAndTheRestLoads)
{
    DynamicProperty objects = fixtureObjects();
    // This second particle has a name and a template but no position, scale or rotation. The load
    // still succeeds, so the unknown template must be noticed before those missing keys are asked
    // for.
    objects.set("pna1", "Lost");
    objects.set("ptn1", "SerializerTestNoSuchTemplate");
    Bytes bytes = headerAndFloor();
    append(bytes, bagRecord(objects));
    EngineTest::LogCapture log;
    // The second load meets the same missing template, yet the log may hold a single line for
    // both.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(load(*scene, bytes));
        // Checked on both rounds: the first system has to go with the old world and come back with
        // the new one.
        EXPECT_NE(Particles::ParticleSystemManager::getSingleton().getParticleSystem("Smoke"), nullptr);
        EXPECT_EQ(Particles::ParticleSystemManager::getSingleton().getParticleSystem("Lost"), nullptr);
    }
    EXPECT_EQ(log.count("Lost particle file: SerializerTestNoSuchTemplate"), 1u);
}

// The sample city drawn from straight above, the whole floor in a square view.
constexpr unsigned kCityPixels = 256;
// In world units: 48 tiles of 64. Over 256 pixels that is 12 units a pixel, or a little over five
// pixels a tile.
constexpr float kCityExtent = 3072;

std::vector<unsigned char> drawFromAbove(TerraSceneManager& main, const char* shot)
{
    // Also provides the camera, which therefore belongs to this view and not to the node made
    // below.
    TerrainTest::OffscreenView view(main, kCityPixels, kCityPixels);
    view.camera->setProjectionType(Ogre::PT_ORTHOGRAPHIC);
    view.camera->setAspectRatio(1);
    // With a parallel view the window alone sets how much is seen, so the height of the eye does
    // not change the scale and a raised plateau is not shifted in the picture.
    view.camera->setOrthoWindow(kCityExtent, kCityExtent);
    view.camera->setNearClipDistance(1);
    view.camera->setFarClipDistance(20000);
    // The three axes turn the camera to look straight down, with the picture's right along +x and
    // its top towards -z. Pixel columns then grow with x and rows with z, which pixelAt relies on.
    Ogre::SceneNode* eye = main.getRootSceneNode()->createChildSceneNode(
        Ogre::Vector3(kCityExtent / 2, 1500, kCityExtent / 2),
        Ogre::Quaternion(Ogre::Vector3::UNIT_X, Ogre::Vector3::NEGATIVE_UNIT_Z, Ogre::Vector3::UNIT_Y));
    eye->attachObject(view.camera);
    std::vector<unsigned char> rgba = view.update();
    TerrainTest::saveShot(rgba, kCityPixels, kCityPixels, shot);
    // Frees the camera from the node before the node is destroyed, since the view still holds it.
    eye->detachAllObjects();
    static_cast<Ogre::SceneManager&>(main).destroySceneNode(eye);
    return rgba;
}

// The drawn colour over a point of the floor, in tiles.
std::array<int, 3> pixelAt(const std::vector<unsigned char>& rgba, float tileX, float tileY)
{
    // Tile 44.5 is 2848 units, divided by 12 gives column 237. Both coordinates have to be at
    // least 0 and below 48, as the index is not checked.
    const auto u = unsigned(tileX * 64 / kCityExtent * kCityPixels);
    const auto v = unsigned(tileY * 64 / kCityExtent * kCityPixels);
    // Rows follow each other without gaps, four bytes a pixel, and the alpha byte is left out of
    // the answer.
    const unsigned char* p = &rgba[(v * kCityPixels + u) * 4];
    return {p[0], p[1], p[2]};
}

// The map maker's city, loaded by name into the engine's own scene manager and built.
TEST_F(SceneFile, TheSampleCityLoadsIntoTheMainSceneManager)
{
    namespace City = QorContent::SampleCity;
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    const std::string maps = std::string(QOR_CONTENT_DIR) + "/" + City::FOLDER;
    const std::string meshes = std::string(QOR_CONTENT_DIR) + "/StaticGeometry";
    groups.addResourceLocation(maps, "FileSystem", "SampleCityTest");
    groups.addResourceLocation(meshes, "FileSystem", "SampleCityTest");
    // Comes after both locations are added, because initialising the group is what reads the
    // scripts found in them.
    groups.initialiseResourceGroup("SampleCityTest");

    // A cast to a reference throws if the engine runs on another type of scene manager, so the
    // test cannot go on with a wrong one.
    auto& main = dynamic_cast<TerraSceneManager&>(environment->engine->SceneManager());
    EXPECT_EQ(main.getName(), "KestSM");
    main.setWorldGeometry(City::FILE);
    const Kest::TileFloor& floor = main.mFloor;
    EXPECT_TRUE(floor.isInitialized());
    EXPECT_EQ(floor.Width(), City::WIDTH);
    EXPECT_EQ(floor.Height(), City::HEIGHT);
    EXPECT_EQ(floor.pageColumns(), 2u);
    EXPECT_EQ(floor.pageRows(), 2u);
    EXPECT_EQ(floor.GetCliffs().size(), 2u);
    EXPECT_EQ(floor.GetSeaMaterial(), "Terrain/Sea");
    EXPECT_EQ(main.getHeightAt(34 * 64, 12 * 64, 0), 128.0f) << "on the rock plateau";
    EXPECT_LT(main.getHeightAt(2 * 64, 20 * 64, 0), City::SEA_HEIGHT) << "under the sea";

    // The plateaus' rims are cliff tiles of their own set.
    std::string name, set;
    // The result tells whether the tile has a mesh name at all. For a cliff piece the second
    // string is the number of its cliff set, "0" for one plateau and "1" for the other.
    EXPECT_TRUE(floor.GetTile(29, 12)->GetCustomMeshName(name, set));
    EXPECT_EQ(name.size(), 5u);
    EXPECT_EQ(set, "0");
    EXPECT_TRUE(floor.GetTile(22, 25)->GetCustomMeshName(name, set));
    EXPECT_EQ(set, "1");
    EXPECT_FALSE(floor.GetTile(40, 30)->GetCustomMeshName(name, set)) << "open ground";

    EXPECT_TRUE(main.hasLight("Sun"));
    EXPECT_TRUE(main.hasLight("HarbourLamp"));
    ASSERT_TRUE(main.hasSceneNode("meshIdx0"));
    ASSERT_TRUE(main.hasSceneNode("meshIdx1"));
    EXPECT_EQ(
        static_cast<Ogre::Entity*>(main.getSceneNode("meshIdx1")->getAttachedObject(0))->getMesh()->getName(),
        "rock.mesh");

    // Seen from above: meadow, clay and sea where the map maker put them, in their colours.
    main.setWorldGeometryVisiable(true);
    const std::vector<unsigned char> rgba = drawFromAbove(main, "sample_city");
    // The .5 aims at the middle of a tile, away from blended edges. The margins of 40 and 60
    // between channels leave room for lighting and filtering and still settle the colour.
    const auto meadow = pixelAt(rgba, 44.5f, 32.5f);
    EXPECT_GT(meadow[1], meadow[0] + 40)
        << "meadow is green: " << meadow[0] << " " << meadow[1] << " " << meadow[2];
    const auto clay = pixelAt(rgba, 38.5f, 32.5f);
    EXPECT_GT(clay[0], clay[1] + 40) << "clay is red: " << clay[0] << " " << clay[1] << " " << clay[2];
    const auto sea = pixelAt(rgba, 3.5f, 20.5f);
    EXPECT_GT(sea[2], sea[0] + 60) << "the sea is blue: " << sea[0] << " " << sea[1] << " " << sea[2];
    // The rock plateau's north rim, drawn by the rock cliff pieces in grey.
    int grey = 0;
    // Seven samples across the rim, a tenth of a tile apart. A pixel covers about 0.19 of a tile,
    // so no row is skipped. The limit of 0.31 lets the last step run even if the added tenths come
    // out slightly over 0.3.
    for (float dy = -0.3f; dy <= 0.31f; dy += 0.1f) {
        const auto rim = pixelAt(rgba, 34.5f, 8.0f + dy);
        // Adds 1 for a sample whose channels lie close together and that is not near black. One
        // such sample is enough, since the pieces need not fill the whole strip.
        grey += std::abs(rim[0] - rim[1]) < 20 && std::abs(rim[1] - rim[2]) < 25 && rim[0] > 80;
    }
    EXPECT_GT(grey, 0) << "no cliff on the plateau's rim";

    // The geometry goes before the group that its meshes came from. TearDown does not clear this
    // scene manager.
    main.destroyWorldGeometry();
    groups.destroyResourceGroup("SampleCityTest");
}

// The map maker's light-map option, run under this display with maps of at most 128 texels
// a side (the compile takes seconds, not the minute of full-size maps): the city comes with
// a light map per page, and each drawn pixel of ground is twice the
// product of the unlit ground (drawn under a mid-grey map, which leaves it as it is) and
// the map, so the ground is darker where a shadow was baked.
TEST_F(SceneFile, TheSampleCityWithItsCompiledLightMapsShowsThemOnTheGround)
{
    namespace City = QorContent::SampleCity;
    QorTest::TempDir made("qor-lit-city");
    const std::string maps = made.path() + "/Maps";
    const std::string output = made.file("mapmaker.out");
    {
        // Output and errors both go into one file, which the failure messages print.
        QorTest::ChildProcess maker(QOR_MAPMAKER, {"--light-maps", QOR_CONTENT_DIR, maps, "128"}, made.path(),
                                    {}, output, output);
        int status = 0;
        ASSERT_TRUE(maker.wait(100000, status)) << "the map maker still runs\n" << QorTest::readText(output);
        // The exit code has a meaning just when the process ended by itself, so that is asked
        // first.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the map maker ended with status " << status << "\n"
            << QorTest::readText(output);
    }
    // The names end in page column and row, in that order.
    for (const char* page : {"0_0", "0_1", "1_0", "1_1"}) {
        EXPECT_TRUE(std::filesystem::exists(maps + "/" + City::LIGHT_MAP_PREFIX + page + ".png")) << page;
    }

    // The reader takes light maps from the default group, the rest as the plain city did.
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    const std::string general = Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME;
    groups.addResourceLocation(maps, "FileSystem", general);
    groups.addResourceLocation(maps, "FileSystem", "SampleCityTest");
    groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/StaticGeometry", "FileSystem",
                               "SampleCityTest");
    groups.initialiseResourceGroup("SampleCityTest");
    auto& main = dynamic_cast<TerraSceneManager&>(environment->engine->SceneManager());
    main.setWorldGeometry(City::FILE);
    Kest::TileFloor& floor = main.mFloor;
    ASSERT_TRUE(floor.isInitialized());
    main.setWorldGeometryVisiable(true);
    EXPECT_TRUE(main.hasSceneNode("meshIdx1")) << "the placed meshes are kept beside the light maps";
    for (unsigned px = 0; px < floor.pageColumns(); ++px) {
        for (unsigned py = 0; py < floor.pageRows(); ++py) {
            // A page without a map answers white.
            EXPECT_NE(floor.getLightMapColour(float(px * 32 + 4) * 64, float(py * 32 + 4) * 64),
                      Ogre::ColourValue::White)
                << "page " << px << " " << py;
        }
    }
    // Drawn now, while the compiled maps are on, because the mid-grey map replaces them further
    // down.
    const std::vector<unsigned char> lit = drawFromAbove(main, "sample_city_lit");

    // Points on open dry land, a tile or more from the cliff pieces, whose map is even around
    // them, so filtering cannot move them.
    const auto nearCliffs = [](float x, float y) {
        // The margin of one and a half tiles covers the rim pieces and the tile next to them.
        for (const City::Plateau& plateau : {City::ROCK_PLATEAU, City::EARTH_PLATEAU}) {
            if (x > float(plateau.x0) - 1.5f && x < float(plateau.x1) + 1.5f &&
                y > float(plateau.y0) - 1.5f && y < float(plateau.y1) + 1.5f) {
                return true;
            }
        }
        return false;
    };
    // Nor under the town's houses and trees, which stand over the ground seen from above
    // (a tree's crown reaching a tile past its trunk).
    const auto underTheTown = [](float x, float y) {
        for (const City::Placed& placed : City::TOWN) {
            // Sizes are in walk cells, two a tile, so a quarter of the count is half the width in
            // tiles. A house of 4 cells is 2 tiles wide and is avoided up to 1 + 1 = 2 tiles from
            // its centre.
            const float reachX = float(placed.cellsX) / 4 + 1, reachY = float(placed.cellsY) / 4 + 1;
            if (std::abs(x - placed.x) < reachX && std::abs(y - placed.y) < reachY) {
                return true;
            }
        }
        return false;
    };
    struct Point {
        float x, y, map;
    };
    std::vector<Point> points;
    for (float y = 1.5f; y < float(City::HEIGHT) - 1; y += 0.5f) {
        // Starts two and a half tiles past the shore, so no point lies on the sea, and steps half
        // a tile at a time.
        for (float x = float(City::SHORE) + 2.5f; x < float(City::WIDTH) - 1; x += 0.5f) {
            if (nearCliffs(x, y) || underTheTown(x, y)) {
                continue;
            }
            // The green channel stands for the whole map, and the same channel is compared in the
            // pictures.
            const float map = floor.getLightMapColour(x * 64, y * 64).g;
            bool even = true;
            // Looks 20 units to each side, further than the 12 units of a drawn pixel. A
            // difference under 0.02 is about 5 of 255 steps.
            for (const auto& [dx, dy] : {std::pair{-20, 0}, {20, 0}, {0, -20}, {0, 20}}) {
                even = even && std::abs(floor.getLightMapColour(x * 64 + float(dx), y * 64 + float(dy)).g -
                                        map) < 0.02f;
            }
            if (even) {
                points.push_back({x, y, map});
            }
        }
    }
    // If the filters threw away nearly everything, the comparison below would pass without testing
    // much.
    ASSERT_GT(points.size(), 100u);
    // Both results point into the list of points, so nothing may be added to it from here on.
    const auto [darkest, brightest] = std::minmax_element(
        points.begin(), points.end(), [](const Point& a, const Point& b) { return a.map < b.map; });
    EXPECT_LT(darkest->map, 0.4f) << "no shadow baked";
    EXPECT_GT(brightest->map, darkest->map + 0.2f);

    // The same ground under a mid-grey map: what the surfaces draw on their own.
    const std::string neutralName = "SerializerTestNeutralMap";
    Ogre::TexturePtr neutral = Ogre::TextureManager::getSingleton().createManual(
        neutralName, general, Ogre::TEX_TYPE_2D, 4, 4, 0, Ogre::PF_A8R8G8B8, Ogre::TU_DEFAULT);
    // Grey 128 of 255 is about 0.502, and doubled by the light-map formula that is close to 1, so
    // the ground keeps its own colour.
    const std::vector<std::uint32_t> midGrey(16, 0xFF808080u);
    // The box takes a pointer that is not const, but a blit from memory only reads through it.
    neutral->getBuffer()->blitFromMemory(
        Ogre::PixelBox(4, 4, 1, Ogre::PF_A8R8G8B8, const_cast<std::uint32_t*>(midGrey.data())));
    Kest::TilePageMesh::PageLightMaps record;
    record.terrain = neutral;
    // A list of columns, each a list of rows, matching the page grid. All pages share the one
    // small texture.
    floor.applyLightMap(Kest::TileFloor::LightMaps(
        floor.pageColumns(), std::vector<Kest::TilePageMesh::PageLightMaps>(floor.pageRows(), record)));
    const std::vector<unsigned char> ground = drawFromAbove(main, "sample_city_neutral");

    for (const Point& point : points) {
        const auto shown = pixelAt(lit, point.x, point.y);
        const auto surface = pixelAt(ground, point.x, point.y);
        // Ground 100 under a map value of 0.3 should be drawn as 60. The cap is for bright ground
        // under a bright map, which cannot be drawn lighter than 255.
        const float expected = std::min(255.0f, 2.0f * float(surface[1]) * point.map);
        EXPECT_NEAR(float(shown[1]), expected, 12.0f)
            << "at tile " << point.x << " " << point.y << ": ground " << surface[1] << ", map " << point.map;
    }
    // The formula above could hold with no visible shadow, so the darkest point is also compared
    // directly with the same ground under the grey map.
    const auto inShadow = pixelAt(lit, darkest->x, darkest->y);
    const auto bare = pixelAt(ground, darkest->x, darkest->y);
    EXPECT_LT(inShadow[1], bare[1]) << "the shadow at tile " << darkest->x << " " << darkest->y;

    // Taking the maps off removes them, the loaded ones and the mid-grey one alike.
    floor.unapplyLightMap();
    // The local pointer still holds the texture, so the question is whether the manager has given
    // up its name.
    EXPECT_FALSE(Ogre::TextureManager::getSingleton().resourceExists(neutralName, general));
    main.destroyWorldGeometry();
    // The default group outlives this test while the temporary folder does not, so the location
    // must not stay behind.
    groups.removeResourceLocation(maps, general);
    groups.destroyResourceGroup("SampleCityTest");
}

// Offsets into the fixture, counted from the tables.
constexpr std::size_t kFloorAt = 11 + 16 + 24;
// Byte 59, the length of the floor bag, after the two size numbers.
constexpr std::size_t kFloorBagAt = kFloorAt + 8;
// Byte 91, past the four length bytes and the 28 bytes of the bag.
constexpr std::size_t kGridAt = kFloorBagAt + 4 + 28;
// Byte 99, the page's own width and height.
constexpr std::size_t kPageAt = kGridAt + 8;
// Byte 113: past the page's two sizes and the first vertex's surface, layer and layer type of two
// bytes each.
constexpr std::size_t kFirstSlopeAt = kPageAt + 8 + 6;
// Byte 412, past four vertices of 64 bytes, the base cell, the 15 bytes of the tile and four walk
// cells of 8 bytes.
constexpr std::size_t kObjectsAt = kPageAt + 8 + 4 * 64 + 2 + 15 + 4 * 8;

// Overwrites four bytes in place, low byte first. The caller must leave room for all four, as the
// vector does not grow.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + std::size_t(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
}

TEST_F(SceneFile, MalformedFilesAreRefusedWithAnEmptyFloor)
{
    // Checks the offsets against the real bytes first. If the layout changed without them, the
    // cases below would damage other fields than they name.
    ASSERT_EQ(fixtureWithoutExtras().size(), kObjectsAt + bagRecord(fixtureObjects()).size());
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        // Marks a field of two bytes, of which just the low one is set. Writing four there would
        // run into the vertex's diffuse colour.
        bool slope;
    };
    // Each case spoils one number in an otherwise good file. The height of 900 must fail on the
    // file's length: at 64 bytes a vertex, two columns of 901 vertices alone need 115328 bytes,
    // far more than the fixture has.
    const Case cases[] = {
        {"floor width over the cap", kFloorAt, 5000, false},
        {"floor height beyond the file", kFloorAt + 4, 900, false},
        {"zero floor bag length", kFloorBagAt, 0, false},
        {"floor bag longer than the file", kFloorBagAt, 0x7FFFFFFF, false},
        {"page columns unlike the grid", kGridAt, 2, false},
        {"page rows unlike the grid", kGridAt + 4, 0, false},
        {"page W unlike the grid", kPageAt, 2, false},
        {"page H unlike the grid", kPageAt + 4, 0, false},
        {"tile name over the cap", kPageAt + 8 + 4 * 64 + 2, 0x10000000, false},
        {"zero objects bag length", kObjectsAt, 0, false},
        {"slope above 3", kFirstSlopeAt, 4, true},
    };
    for (const Case& c : cases) {
        Bytes bytes = fixture();
        if (c.slope) {
            bytes[c.at] = static_cast<unsigned char>(c.value);
        } else {
            put32(bytes, c.at, c.value);
        }
        // A new capture for each case, so the count below belongs to that one load.
        EngineTest::LogCapture log;
        EXPECT_FALSE(load(*scene, bytes)) << c.what;
        // Checked after each refusal, and the same scene is used for the next case, so one bad
        // file must not spoil a later load.
        EXPECT_EQ(scene->mFloor.Width(), 0) << c.what;
        EXPECT_EQ(scene->mFloor.pageColumns(), 0u) << c.what;
        EXPECT_EQ(log.count("scene file refused"), 1u) << c.what;
    }

    Bytes magic = fixture();
    magic[10] = 'X';
    EXPECT_FALSE(load(*scene, magic));
    EXPECT_EQ(scene->mFloor.Width(), 0);

    // A missing key that a present one needs raises the bag's error, with an empty floor.
    DynamicProperty objects = fixtureObjects();
    // The light's name stays in the bag, so the reader still starts on this light and then misses
    // its colour.
    objects.remove("ldi0");
    Bytes missing = headerAndFloor();
    append(missing, bagRecord(objects));
    try {
        load(*scene, missing);
        ADD_FAILURE() << "a light without its diffuse colour was read";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("Key not exist."), std::string::npos) << error.what();
    }
    // By the time the objects are read the floor was already loaded, so it has to be emptied again
    // on the way out through the exception.
    EXPECT_EQ(scene->mFloor.Width(), 0);
}

TEST_F(SceneFile, TruncatedAndMutatedFilesNeverLeaveAHalfFloor)
{
    const Bytes whole = fixture();
    const std::size_t withoutExtras = fixtureWithoutExtras().size();
    // Tries each length from nothing to one byte short of the whole, so a cut falls inside every
    // field once.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(n));
        bool loaded = false;
        // A refusal and an exception count alike as not loaded. What matters is the state they
        // leave behind.
        try {
            loaded = load(*scene, cut);
        } catch (const std::exception&) {
        }
        // Only the optional extra bag may be missing whole.
        EXPECT_EQ(loaded, n == withoutExtras) << n;
        // A hard stop, since the next round loads into the same scene.
        if (!loaded) {
            ASSERT_EQ(scene->mFloor.Width(), 0) << n;
        }
    }

    // A fixed seed gives the same files on each run, so a failing round can be repeated by its
    // number.
    std::mt19937 random(26);
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = whole;
        // One to four bytes are replaced, at places that may coincide and by values that may equal
        // the old ones.
        for (int flips = 1 + round % 4; flips > 0; --flips) {
            bytes[random() % bytes.size()] = static_cast<unsigned char>(random());
        }
        bool loaded = false;
        try {
            loaded = load(*scene, bytes);
        } catch (const std::exception&) {
        }
        // A changed file may still be valid, for example with just another colour in it, so
        // success is allowed and not looked at further. A failed load must leave no floor.
        if (!loaded) {
            ASSERT_EQ(scene->mFloor.Width(), 0) << round;
        }
    }
}

} // namespace
