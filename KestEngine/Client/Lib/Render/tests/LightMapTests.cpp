/*
 * Checks the light-map code from single texels up to whole entities: gap fill, blur, multiplying,
 * texture size, geometry helpers, and a manager that puts baked textures on materials and takes
 * them off again. The pixel tests wrap words in an Ogre pixel box, run a LightMap call that works
 * in place and compare the words left behind, some of them against pinned checksums. The manager
 * tests run on a headless Ogre owned by their fixture and go in a fixed order: make the material
 * or entity, apply, check, unapply, destroy.
 */
#include "DirectLightMap.h"
#include "GeometryTestSupport.h"
#include "LightMap.h"
#include "LightMapManager.h"
#include "MergeableMesh.h"

#include <OgreEntity.h>
#include <OgreManualObject.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSubEntity.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using Kest::LightMap;
using Kest::MergeableMesh;

namespace {

// A W x H ARGB box over words of its own, given row by row (0 = not baked).
struct Pixels {
    // The order of the members matters: words comes before box, so the buffer exists when box
    // takes its address. Moving a Pixels keeps that address good, since a moved vector hands over
    // its buffer, but the box of a copy would still point at the words of its source.
    Pixels(std::size_t width, std::size_t height, std::vector<std::uint32_t> given = {})
        : words(given.empty() ? std::vector<std::uint32_t>(width * height, 0) : std::move(given)),
          box(std::uint32_t(width), std::uint32_t(height), 1, Ogre::PF_A8R8G8B8, words.data())
    {
    }
    std::uint32_t at(std::size_t x, std::size_t y) const { return words[y * box.getWidth() + x]; }
    std::vector<std::uint32_t> words;
    Ogre::PixelBox box;
};

struct Counter : LightMap::Listener {
    void onStateChanged(LightMap*, const LightMap::State* state) override
    {
        ++calls;
        last = *state;
    }
    int calls = 0;
    LightMap::State last;
};

// One triangle (0,0,0) (a,0,0) (0,a,0) over the light-map half square (0,0) (1,0) (0,1):
// with a pixel multiple of 1, s = a. A second set before the light-map set checks that the
// last one is read.
boost::shared_ptr<MergeableMesh> triangle(float a, bool flatUVs = false)
{
    boost::shared_ptr<MergeableMesh> mesh(new MergeableMesh());
    mesh->m_Name = "Tri";
    mesh->m_TexCoordSetCount = 2;
    const Ogre::Vector3 corners[3] = {{0, 0, 0}, {a, 0, 0}, {0, a, 0}};
    // flatUVs moves the third corner to (0.5, 0), onto the line through the other two, so the
    // light-map area is zero. Otherwise world area a * a / 2 over map area 1/2 gives a * a, and
    // its root is a.
    const Ogre::Vector2 uvs[3] = {{0, 0}, {1, 0}, flatUVs ? Ogre::Vector2(0.5f, 0) : Ogre::Vector2(0, 1)};
    for (int i = 0; i < 3; ++i) {
        mesh->m_Vertices.push_back({corners[i], Ogre::Vector3::UNIT_Z});
        // The two sets lie interleaved, vertex by vertex. With (9,9) at each corner, reading the
        // wrong set would give no area at all.
        mesh->m_TexCoords.push_back(Ogre::Vector2(9, 9));
        mesh->m_TexCoords.push_back(uvs[i]);
    }
    mesh->m_Indices = {0, 1, 2};
    return mesh;
}

} // namespace

// The reports are checked along with the words: one call per column, so 5 for the 5 x 1 picture,
// with fillDone ending at the width. They come even when there is nothing to fill.
TEST(LightMapFill, GapsTakeTheNearestBakedTexelInTableOrder)
{
    const std::uint32_t A = 0xFF102030;
    const std::uint32_t B = 0xFF405060;
    const std::uint32_t black = 0xFF000000;
    struct Case {
        const char* name;
        std::size_t width, height;
        std::vector<std::uint32_t> before, after;
    };
    // In the 6 x 1 case B sits at x = 5. The gap at x = 0 is five texels away, out of reach, and
    // turns black; the one at x = 1 is exactly four away and takes B, although the black beside it
    // is nearer.
    const Case cases[] = {
        {"nothing to fill", 2, 2, {A, B, B, A}, {A, B, B, A}},
        // (1,0) comes before (0,1): the right neighbour wins over the one below.
        {"equal distance, table order", 2, 2, {0, A, B, A}, {A, A, B, A}},
        // Filled texels are never sources: the last gap looks past three filled ones to A.
        {"filled texels are not copied", 5, 1, {A, 0, 0, 0, 0}, {A, A, A, A, A}},
        // The first gap has nothing within reach; the second passes over its filled black.
        {"beyond four texels", 6, 1, {0, 0, 0, 0, 0, B}, {black, B, B, B, B, B}},
        {"no baked texel at all", 2, 1, {0, 0}, {black, black}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LightMap lightMap(triangle(1), nullptr);
        Counter counter;
        lightMap.addListener(&counter);
        Pixels pixels(c.width, c.height, c.before);
        lightMap.fillInvalidPixels(pixels.box);
        EXPECT_EQ(pixels.words, c.after);
        EXPECT_EQ(counter.calls, int(c.width));
        EXPECT_EQ(counter.last.fillDone, c.width);
        EXPECT_EQ(counter.last.phase, 1u);
    }
    LightMap off(triangle(1), nullptr);
    off.setFillPiexl(false);
    Pixels untouched(2, 1);
    off.fillInvalidPixels(untouched.box);
    EXPECT_EQ(untouched.words, (std::vector<std::uint32_t>{0, 0}));
}

// 80 is 9 * 9 less the centre. Eighty different pairs, none of them (0,0) and none more than four
// steps off either way, can only be the whole square, so nothing is missing.
TEST(LightMapFill, TheSearchOrderCoversTheNineByNineSquareNearestFirst)
{
    const auto& offsets = LightMap::fillOffsets();
    ASSERT_EQ(offsets.size(), 80u);
    EXPECT_EQ(offsets.front(), std::make_pair(1, 0));
    EXPECT_EQ(offsets.back(), std::make_pair(4, 4));
    std::set<std::pair<int, int>> seen(offsets.begin(), offsets.end());
    EXPECT_EQ(seen.size(), 80u);
    EXPECT_FALSE(seen.count({0, 0}));
    for (std::size_t i = 1; i < offsets.size(); ++i) {
        const auto d2 = [](const std::pair<int, int>& o) { return o.first * o.first + o.second * o.second; };
        EXPECT_LE(d2(offsets[i - 1]), d2(offsets[i])) << i;
        EXPECT_LE(std::abs(offsets[i].first), 4);
        EXPECT_LE(std::abs(offsets[i].second), 4);
    }
}

TEST(LightMapBlur, SigmaRulesAndTheAxisCheck)
{
    // A vertical bar: blurring along x spreads it, along y leaves it.
    const auto bar = [](std::size_t width, std::size_t height) {
        Pixels pixels(width, height);
        for (std::size_t y = 0; y < height; ++y) {
            pixels.words[y * width + width / 2] = 0xFFFFFFFF;
        }
        return pixels;
    };
    Pixels small = bar(32, 8);
    const std::vector<std::uint32_t> original = small.words;
    LightMap::blurAxis(small.box, 'x', 0.05f);
    EXPECT_EQ(small.words, original);
    LightMap::blurAxis(small.box, 'z', 5);
    EXPECT_EQ(small.words, original);
    // Along y each column holds one value from end to end, so averaging must give it back, at the
    // top and bottom edges too.
    LightMap::blurAxis(small.box, 'y', 3);
    EXPECT_EQ(small.words, original);
    // Column 18 is two texels, one sigma, from the bar at 16, so it must gain some light while the
    // bar loses some. Rows 0 and 7 must be blurred alike.
    LightMap::blurAxis(small.box, 'x', 2);
    EXPECT_LT(small.at(16, 0) & 0xFF, 0xFFu);
    EXPECT_GT(small.at(18, 0) & 0xFF, 0u);
    EXPECT_EQ(small.at(18, 0), small.at(18, 7));
    EXPECT_THROW(LightMap::blurAxis(small.box, 'w', 2), std::invalid_argument);
    try {
        LightMap::blurAxis(small.box, 'q', 2);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Given axis must be x,y or z");
    }

    // -10 on 256 x 128 is 10% of the longest side, 25.6, on both axes.
    Pixels relative = bar(256, 128);
    Pixels absolute = bar(256, 128);
    LightMap::blurPixel(relative.box, -10);
    LightMap::gaussianBlur(absolute.box, 25.6f, 25.6f, 25.6f);
    EXPECT_EQ(relative.words, absolute.words);
    // Two pictures left untouched would be equal as well, so this shows that the blur did run.
    EXPECT_NE(relative.words, bar(256, 128).words);

    // A flat picture stays flat, white included (no wrap past 255).
    Pixels flat(64, 64, std::vector<std::uint32_t>(64 * 64, 0xFFFFFFFF));
    LightMap::blurPixel(flat.box, 3);
    for (std::uint32_t word : flat.words) {
        for (int shift : {0, 8, 16, 24}) {
            // Rounding may cost a channel one step, from 0xFF to 0xFE. A sum that wrapped past 255
            // would come out near 0 and fail.
            EXPECT_GE((word >> shift) & 0xFF, 0xFEu);
        }
    }
}

namespace {

// FNV-1a over the bytes of a box's words, row pitch included.
std::uint64_t checksum(const std::vector<std::uint32_t>& words)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint32_t word : words) {
        for (int shift = 0; shift < 32; shift += 8) {
            hash = (hash ^ ((word >> shift) & 0xFF)) * 1099511628211ull;
        }
    }
    return hash;
}

// Noise with runs of equal words and empty texels, the same on every machine.
std::vector<std::uint32_t> noise(std::size_t count, unsigned emptyPercent, std::uint32_t seed)
{
    std::vector<std::uint32_t> words(count);
    std::uint32_t state = seed;
    auto next = [&state] {
        // The arithmetic wraps modulo 2^32 by design. The low bits of such a generator repeat
        // soonest, so the lowest eight are dropped.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::uint32_t word = 0;
    for (std::uint32_t& out : words) {
        // A new word is drawn about one time in four, so runs average about four texels. With
        // emptyPercent 0 the comparison below cannot hold, yet texels ahead of the first draw
        // still keep the starting 0.
        if (next() % 4 == 0) {
            word = next() % 100 < emptyPercent ? 0 : (next() | 0xFF000000u) ^ (next() << 16);
        }
        out = word;
    }
    return words;
}

} // namespace

// The figures are exact: one differing byte changes the sum. The width also seeds the noise, so
// changing it in a case changes the input picture as well.
TEST(LightMapPinned, BlurAndFillGiveThePinnedBytes)
{
    // Figures from the first, line-at-a-time blur and the set-based gap fill: boxes with a
    // row pitch wider than the picture, odd sides, several sigmas.
    struct Case {
        const char* name;
        std::uint32_t width, height, pitch;
        float sigmaX, sigmaY;
        unsigned emptyPercent; // > 0: the gap fill runs instead of the blur
        std::uint64_t expected;
    } cases[] = {
        {"blur 1", 67, 45, 70, 1, 1, 0, 0x28c23444d9b5c679ull},
        {"blur 2.5 by 0.7", 33, 90, 33, 2.5f, 0.7f, 0, 0xc70ce2951eddbdfeull},
        {"blur along one row", 200, 1, 200, 1, 1, 0, 0x4a8958c4793999a5ull},
        {"blur along one column", 1, 150, 3, 1, 1, 0, 0xd6f9102baddf7fd9ull},
        {"fill, few gaps", 64, 48, 70, 0, 0, 20, 0x12d463201a5dfbfaull},
        {"fill, mostly gaps", 57, 61, 57, 0, 0, 85, 0x1fe6de7bc84ca273ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sized by pitch, not width: 67 x 45 with a pitch of 70 takes 3150 words, three of them
        // padding in each row. The padding holds noise and is summed too, so a stray write into it
        // is noticed.
        std::vector<std::uint32_t> words = noise(std::size_t(c.pitch) * c.height, c.emptyPercent, c.width);
        Ogre::PixelBox box(c.width, c.height, 1, Ogre::PF_A8R8G8B8, words.data());
        // The box constructor assumes rows without gaps, so both pitches are set by hand, in
        // texels and not in bytes.
        box.rowPitch = c.pitch;
        box.slicePitch = std::size_t(c.pitch) * c.height;
        if (c.emptyPercent > 0) {
            LightMap lightMap(triangle(1), nullptr);
            lightMap.fillInvalidPixels(box);
        } else {
            LightMap::gaussianBlur(box, c.sigmaX, c.sigmaY, 1);
        }
        EXPECT_EQ(checksum(words), c.expected);
    }
}

// The side is s rounded up to a power of two, from 64 up to the maximum: 100 gives 128 and 53
// gives 64. A maximum of 700 stops at 512, the largest power of two below it, and one of 63 leaves
// no side at all, hence 0. With no light-map area there is no ratio to work from, and the maximum
// is taken.
TEST(LightMapSize, TheSideFollowsWorldAndLightMapAreas)
{
    struct Case {
        const char* name;
        float a;
        unsigned maximum;
        bool flat;
        unsigned side;
    };
    const Case cases[] = {
        {"s = 100", 100, 1024, false, 128},      {"s = 53 fits 64", 53, 1024, false, 64},
        {"s = 10000", 10000, 1024, false, 1024}, {"capped below a power of two", 10000, 700, false, 512},
        {"maximum below 64", 100, 63, false, 0}, {"no light-map area", 1, 1024, true, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LightMap lightMap(triangle(c.a, c.flat), nullptr);
        lightMap.setPixelsMultiple(1);
        lightMap.setTextureMaxSize(c.maximum);
        EXPECT_EQ(lightMap.calcAdaptTextureSize(triangle(c.a, c.flat).get()), c.side);
    }
    // A terrain page of two triangles over the whole square: s = sqrt(4096) * 0.3125 = 20.
    boost::shared_ptr<MergeableMesh> page = triangle(1);
    page->m_Vertices.push_back({Ogre::Vector3(1, 1, 0), Ogre::Vector3::UNIT_Z});
    page->m_TexCoords.insert(page->m_TexCoords.end(), {Ogre::Vector2(9, 9), Ogre::Vector2(1, 1)});
    page->m_Indices.insert(page->m_Indices.end(), {1, 3, 2});
    LightMap terrain(page, nullptr);
    terrain.setIsTerra(true);
    EXPECT_EQ(terrain.calcAdaptTextureSize(page.get()), 64u);
    // The new multiple takes the place of 0.3125: 64 * 5 = 320, rounded up to 512. The check above
    // cannot tell the terrain rule from the usual one, since the page's own area would give s =
    // 0.3125, which also ends at 64.
    terrain.setPixelsMultiple(5);
    EXPECT_EQ(terrain.calcAdaptTextureSize(page.get()), 512u);
}

// Weights come in the order a, b, c and add up to 1. At (1,1) b and c get a quarter each and a the
// remaining half; (-1,0) lies outside, so the weight of b is negative.
TEST(LightMapGeometry, BarycentricWeightsAreasAndPixelCoordinates)
{
    const Ogre::Vector2 a(0, 0), b(4, 0), c(0, 4);
    struct Case {
        Ogre::Vector2 p;
        Ogre::Vector3 weights;
    };
    const Case cases[] = {{{0, 0}, {1, 0, 0}},
                          {{4, 0}, {0, 1, 0}},
                          {{1, 1}, {0.5f, 0.25f, 0.25f}},
                          {{-1, 0}, {1.25f, -0.25f, 0}}};
    for (const Case& k : cases) {
        const Ogre::Vector3 w = LightMap::GetBarycentricCoordinates(a, b, c, k.p);
        EXPECT_TRUE(w.positionEquals(k.weights, 1e-5f)) << k.p;
        const Ogre::Vector3 w3 =
            LightMap::GetBarycentricCoordinates(Ogre::Vector3(0, 0, 0), Ogre::Vector3(4, 0, 0),
                                                Ogre::Vector3(0, 4, 0), Ogre::Vector3(k.p.x, k.p.y, 0));
        if (k.weights.y >= 0) {
            EXPECT_TRUE(w3.positionEquals(k.weights, 1e-5f)) << k.p;
        }
    }
    // Three corners on one line leave no area to divide by; the third then gets the whole weight.
    EXPECT_EQ(LightMap::GetBarycentricCoordinates(a, b, Ogre::Vector2(8, 0), Ogre::Vector2(1, 0)),
              Ogre::Vector3(0, 0, 1));
    // The base is 4 along x and the height is the length of (3, 7) in y and z, so half their
    // product is 2 * sqrt(58).
    EXPECT_FLOAT_EQ(LightMap::getTriangleArea({0, 0, 0}, {4, 0, 0}, {0, 3, 7}), 2 * std::sqrt(58.0f));
    // Results are held within 0 to 63: a coordinate of 1 would otherwise give 64, one past the
    // last texel.
    const std::pair<float, int> pixels[] = {{-0.5f, 0}, {0, 0}, {0.5f, 32}, {0.999f, 63}, {1, 63}, {7, 63}};
    for (const auto& [f, x] : pixels) {
        EXPECT_EQ(LightMap::getPixelCoordinate(f, 64), x) << f;
    }
}

TEST(LightMapOcclusion, SeventeenRotationsAllLeaveTheSurface)
{
    const auto& rotations = Kest::DirectLightMap::aoRotations();
    ASSERT_EQ(rotations.size(), 17u);
    EXPECT_EQ(rotations[0], Ogre::Quaternion::IDENTITY);
    // Every direction leans at most 80 degrees from up, so it leaves the surface.
    for (const Ogre::Quaternion& q : rotations) {
        EXPECT_GT((q * Ogre::Vector3::UNIT_Y).y, std::cos(Ogre::Degree(80.5f).valueRadians()));
    }
}

// 0x80 is 128 / 255 = 0.502 and its square 0.252; the margin of 0.005 is a little over one step of
// 1 / 255. An empty texel must stay 0 even against white, or it would no longer count as not
// baked, and white times white must not lose anything.
TEST(LightMapPixels, MultiplyingKeepsEmptyTexelsEmpty)
{
    LightMap lightMap(triangle(1), nullptr);
    Pixels dst(3, 1, {0xFF808080, 0x00000000, 0xFFFFFFFF});
    Pixels src(3, 1, {0xFF808080, 0xFFFFFFFF, 0xFFFFFFFF});
    lightMap.mulPixels(dst.box, src.box);
    Ogre::ColourValue first;
    first.setAsARGB(dst.words[0]);
    EXPECT_NEAR(first.r, 0.2509f, 0.005f);
    EXPECT_EQ(dst.words[1], 0u);
    EXPECT_EQ(dst.words[2], 0xFFFFFFFFu);
}

// --- The manager: applying and taking off light maps -------------------------------------

namespace {

// Members are built in order and destroyed in reverse, so ogre stands first: its singletons are
// there for the constructor body and outlive the manager and the texture pointers. The destructor
// body runs before that, while Root can still destroy the scene.
struct ManagerFixture : ::testing::Test {
    ManagerFixture()
    {
        // From here on a new material starts out with one technique and one pass, which material()
        // counts on.
        Ogre::MaterialManager::getSingleton().initialise();
        scene = Ogre::Root::getSingleton().createSceneManager("DefaultSceneManager", "LightMapScene");
        // Registered, never loaded: materials refer to textures by name.
        texture = Ogre::TextureManager::getSingleton().create("Baked", "General");
        second = Ogre::TextureManager::getSingleton().create("BakedToo", "General");
    }
    ~ManagerFixture() override { Ogre::Root::getSingleton().destroySceneManager(scene); }

    // A material with a plain pass (specular as given) and a "SpecularMap" pass.
    Ogre::MaterialPtr material(const std::string& name, const Ogre::ColourValue& specular)
    {
        Ogre::MaterialPtr made = Ogre::MaterialManager::getSingleton().create(name, "General");
        Ogre::Pass* pass = made->getTechnique(0)->getPass(0);
        pass->setSpecular(specular);
        pass->createTextureUnitState("Base.png");
        made->getTechnique(0)->createPass()->setName("SpecularMap");
        return made;
    }

    // A mesh of two sub-meshes, the first with two coordinate sets, the second with none.
    Ogre::Entity* entity(const std::string& name)
    {
        // The maker is local, but the mesh it is converted to stays registered as name + "Mesh"
        // and can serve further entities.
        Ogre::ManualObject maker(name + "Maker");
        maker.begin(material(name + "A", Ogre::ColourValue::Black)->getName());
        for (int i = 0; i < 3; ++i) {
            maker.position(float(i), float(i % 2), 0);
            maker.textureCoord(0, 0);
            maker.textureCoord(1, 1);
        }
        maker.triangle(0, 1, 2);
        maker.end();
        maker.begin(material(name + "B", Ogre::ColourValue::Black)->getName());
        for (int i = 0; i < 3; ++i) {
            maker.position(float(i), 0, float(i % 2));
        }
        maker.triangle(0, 1, 2);
        maker.end();
        maker.convertToMesh(name + "Mesh", "General");
        return scene->createEntity(name, name + "Mesh", "General");
    }

    GeometryTest::HeadlessOgre ogre;
    Ogre::SceneManager* scene = nullptr;
    Ogre::TexturePtr texture;
    Ogre::TexturePtr second;
    Kest::LightMapManager manager;
};

// Gives null for a pass without such a unit, which is how the tests see that a map is absent.
Ogre::TextureUnitState* lightMapUnit(const Ogre::MaterialPtr& material, int pass = 0)
{
    return material->getTechnique(0)->getPass(std::uint16_t(pass))->getTextureUnitState("LightMap");
}

} // namespace

// A pass without specular gets its lighting switched off. One with specular keeps it for the
// highlights, and its self-illumination goes to white so that the lit colour is at full before the
// map scales it.
TEST_F(ManagerFixture, ApplyingAddsOneUnitAndTogglesLightingBySpecular)
{
    Ogre::MaterialPtr dull = material("Dull", Ogre::ColourValue::Black);
    Ogre::MaterialPtr shiny = material("Shiny", Ogre::ColourValue(0.5f, 0.5f, 0.5f));
    manager.applyLightMap(dull, texture, 1, false);
    manager.applyLightMap(shiny, texture, 0, false);

    Ogre::Pass* dullPass = dull->getTechnique(0)->getPass(0);
    ASSERT_NE(lightMapUnit(dull), nullptr);
    EXPECT_FALSE(dullPass->getLightingEnabled());
    EXPECT_EQ(lightMapUnit(dull)->getTextureName(), "Baked");
    EXPECT_EQ(lightMapUnit(dull)->getTextureCoordSet(), 1u);
    EXPECT_EQ(lightMapUnit(dull)->getColourBlendMode().operation, Ogre::LBX_MODULATE_X2);
    EXPECT_EQ(lightMapUnit(dull)->getColourBlendMode().source1, Ogre::LBS_TEXTURE);
    EXPECT_EQ(lightMapUnit(dull)->getColourBlendMode().source2, Ogre::LBS_CURRENT);
    EXPECT_EQ(lightMapUnit(dull)->getTextureAddressingMode().u, Ogre::TAM_CLAMP);
    EXPECT_EQ(lightMapUnit(dull, 1), nullptr);
    Ogre::Pass* shinyPass = shiny->getTechnique(0)->getPass(0);
    EXPECT_TRUE(shinyPass->getLightingEnabled());
    EXPECT_EQ(shinyPass->getSelfIllumination(), Ogre::ColourValue::White);

    // A second application updates the unit and records the texture again.
    manager.applyLightMap(dull, second, 1, false);
    // Still the base picture and one map, so the unit was found and reused. The texture list does
    // grow: Baked from dull, Baked from shiny, then BakedToo.
    EXPECT_EQ(dullPass->getNumTextureUnitStates(), 2u);
    EXPECT_EQ(lightMapUnit(dull)->getTextureName(), "BakedToo");
    EXPECT_EQ(manager.getTextures().size(), 3u);

    EXPECT_EQ(manager.unapplyLightMap(dull), dull);
    EXPECT_EQ(lightMapUnit(dull), nullptr);
    EXPECT_EQ(dullPass->getNumTextureUnitStates(), 1u);
    EXPECT_TRUE(dullPass->getLightingEnabled());
    manager.unapplyLightMap(shiny);
    EXPECT_EQ(shinyPass->getSelfIllumination(), Ogre::ColourValue::Black);
    // Nothing to take off: unchanged.
    EXPECT_EQ(manager.unapplyLightMap(shiny), shiny);
    EXPECT_EQ(shinyPass->getNumTextureUnitStates(), 1u);
}

TEST_F(ManagerFixture, EntitiesGetClonesThatComeOffAgainAndAreRemovedWithTheTextures)
{
    Ogre::Entity* rock = entity("Rock");
    ASSERT_EQ(rock->getNumSubEntities(), 2u);
    const std::string first = rock->getSubEntity(0)->getMaterialName();

    // One texture for two sub-meshes: the counts do not match, so nothing is applied and no
    // material is copied.
    manager.applyLightMap(rock, {texture}, true);
    EXPECT_EQ(rock->getSubEntity(0)->getMaterialName(), first);
    EXPECT_TRUE(manager.getMaterials().empty());

    // The sub-entity moves to a clone, so the original stays as it was for its other users.
    manager.applyLightMap(rock, {texture, second}, true);
    EXPECT_EQ(rock->getSubEntity(0)->getMaterialName(), first + "LightMap");
    EXPECT_EQ(lightMapUnit(rock->getSubEntity(0)->getMaterial())->getTextureCoordSet(), 1u);
    // The second sub-mesh has no coordinates to read a light map with: left alone.
    EXPECT_EQ(rock->getSubEntity(1)->getMaterialName(), "RockB");
    EXPECT_EQ(lightMapUnit(rock->getSubEntity(1)->getMaterial()), nullptr);
    EXPECT_EQ(manager.getMaterials().size(), 1u);
    EXPECT_EQ(lightMapUnit(Ogre::MaterialManager::getSingleton().getByName(first)), nullptr);

    manager.unapplyLightMap(rock);
    EXPECT_EQ(rock->getSubEntity(0)->getMaterialName(), first);
    EXPECT_EQ(rock->getSubEntity(1)->getMaterialName(), "RockB");

    // Called after unapplying, so no sub-entity still uses the clone that is removed. The
    // fixture's own texture pointers do not keep the textures registered.
    manager.destroyAllLightMap();
    EXPECT_TRUE(manager.getMaterials().empty());
    EXPECT_TRUE(manager.getTextures().empty());
    EXPECT_FALSE(Ogre::MaterialManager::getSingleton().resourceExists(first + "LightMap", "General"));
    EXPECT_FALSE(Ogre::TextureManager::getSingleton().resourceExists("Baked", "General"));
}

// Two entities of one material (the cliffs of one set on two pages) each get a copy of
// their own, with its own map, and each comes back to the shared material; a map put on
// more than one material is removed once.
TEST_F(ManagerFixture, EntitiesSharingAMaterialGetCopiesOfTheirOwn)
{
    Ogre::Entity* rock = entity("Rock");
    Ogre::Entity* twin = scene->createEntity("RockTwin", "RockMesh", "General");
    const std::string shared = rock->getSubEntity(0)->getMaterialName();

    manager.applyLightMap(rock, {texture, texture}, true);
    manager.applyLightMap(twin, {second, second}, true);
    const std::string rockCopy = rock->getSubEntity(0)->getMaterialName();
    const std::string twinCopy = twin->getSubEntity(0)->getMaterialName();
    EXPECT_EQ(rockCopy, shared + "LightMap");
    // The first copy already holds the name made from the shared one, so the second needs another.
    EXPECT_NE(twinCopy, rockCopy);
    EXPECT_EQ(lightMapUnit(rock->getSubEntity(0)->getMaterial())->getTextureName(), "Baked");
    EXPECT_EQ(lightMapUnit(twin->getSubEntity(0)->getMaterial())->getTextureName(), "BakedToo");

    manager.unapplyLightMap(twin);
    manager.unapplyLightMap(rock);
    EXPECT_EQ(rock->getSubEntity(0)->getMaterialName(), shared);
    EXPECT_EQ(twin->getSubEntity(0)->getMaterialName(), shared);
    // "Baked" also goes on a material of its own, so it is listed twice: removed once.
    manager.applyLightMap(material("Plain", Ogre::ColourValue::Black), texture, 0, false);
    EXPECT_NO_THROW(manager.destroyAllLightMap());
    EXPECT_FALSE(Ogre::TextureManager::getSingleton().resourceExists("Baked", "General"));
    for (const std::string& copy : {rockCopy, twinCopy}) {
        EXPECT_FALSE(Ogre::MaterialManager::getSingleton().resourceExists(copy, "General")) << copy;
    }
}

// A maximum size below 64 gives no texture side: nothing is made and nothing is baked.
TEST_F(ManagerFixture, ATextureSideOfZeroBakesNothing)
{
    Ogre::SceneNode* node = scene->getRootSceneNode()->createChildSceneNode("Tiny");
    // No power of two from 64 up fits under 63. The texture name looked for below joins those of
    // the node, Tiny, and the mesh, Tri.
    manager.setTextureMaxSize(63);
    EXPECT_TRUE(manager.buildDirectLightMap(triangle(10), node, false).empty());
    EXPECT_TRUE(manager.buildGlobalLightMap(triangle(10), node, 1).empty());
    EXPECT_FALSE(Ogre::TextureManager::getSingleton().resourceExists("LightMap_TinyTri", "General"));
}
