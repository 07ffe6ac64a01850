// Texture atlases on the GL render system under Xvfb: packing, growth with stable regions,
// the pixels copied, the fallbacks and the checks.
#include "EngineTestSupport.h"
#include "GeometryTestSupport.h"
#include "TextureAtlas.h"

#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreRenderSystem.h>
#include <OgreRoot.h>
#include <OgreTextureManager.h>
#include <gtest/gtest.h>

#include <OgreDataStream.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

using GeometryTest::failedCheck;
using GeometryTest::solidTexture;

namespace {

// Drives Kest::TextureAtlas with real textures on a running engine. A test makes its source
// textures, adds them between BeginUpdate and EndUpdate, compares the regions through box and
// sameBox, and reads the finished atlas back through Pixels to compare colours with near.
// Neighbouring sources differ in colour, so the colour at one texel tells which source was copied
// there. The tests share one engine environment, while the source names noted in the fixture are
// removed after each test, which lets the next one use the same short names again.
const Ogre::ColourValue kRed(1, 0, 0), kGreen(0, 1, 0), kBlue(0, 0, 1), kWhite(1, 1, 1),
    kGrey(0.5f, 0.5f, 0.5f);

Ogre::Box box(unsigned left, unsigned top, unsigned right, unsigned bottom)
{
    return Ogre::Box(left, top, right, bottom);
}

::testing::AssertionResult sameBox(const Ogre::Box& actual, const Ogre::Box& expected)
{
    // Right and bottom are exclusive, so neighbouring regions share an edge value. Front and back
    // are compared too: a flat region made by box has front 0 and back 1.
    if (actual.left == expected.left && actual.top == expected.top && actual.right == expected.right &&
        actual.bottom == expected.bottom && actual.front == expected.front && actual.back == expected.back) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "(" << actual.left << ", " << actual.top << ")-(" << actual.right << ", " << actual.bottom
           << ") front " << actual.front << " back " << actual.back;
}

// Level 0 of the atlas texture as 8-bit RGBA.
class Pixels {
public:
    explicit Pixels(const Ogre::TexturePtr& texture)
        : image(Ogre::PF_BYTE_RGBA, texture->getWidth(), texture->getHeight())
    {
        // Copies the whole of face 0, mip level 0, into the image, converting to its format. The
        // image was given the texture's size, so no scaling takes place and at() takes atlas
        // texels directly.
        texture->getBuffer(0, 0)->blitToMemory(image.getPixelBox());
    }
    Ogre::ColourValue at(unsigned x, unsigned y) const { return image.getColourAt(x, y, 0); }

private:
    Ogre::Image image;
};

::testing::AssertionResult near(const Ogre::ColourValue& actual, const Ogre::ColourValue& expected)
{
    // A tolerance of 0.02 is about five steps of an 8-bit channel. Grey needs it: 0.5 has no exact
    // 8-bit value and comes back as 127/255 or 128/255. Alpha is not compared.
    if (std::abs(actual.r - expected.r) < 0.02f && std::abs(actual.g - expected.g) < 0.02f &&
        std::abs(actual.b - expected.b) < 0.02f) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "colour " << actual;
}

class Atlases : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the engine is started once and not for each
    // test.
    static void SetUpTestSuite() { environment = new EngineTest::EngineFixture(false); }
    static void TearDownTestSuite()
    {
        delete environment;
        environment = nullptr;
    }
    void TearDown() override
    {
        // Runs after the test body has ended, so the atlases declared in it are already destroyed
        // when their sources are removed.
        for (const std::string& name : made) {
            Ogre::TextureManager::getSingleton().remove(
                name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        }
    }
    Ogre::TexturePtr texture(const std::string& name, unsigned w, unsigned h, const Ogre::ColourValue& colour)
    {
        // The name is noted before the texture is made, so TearDown also covers a creation that
        // fails halfway.
        made.push_back(name);
        return solidTexture(name, w, h, colour);
    }

    static inline EngineTest::EngineFixture* environment = nullptr;
    std::vector<std::string> made;
};

} // namespace

// Four squares of 128x128 hold 65536 texels, exactly 256x256, so the expected atlas has no spare
// room and any less tight packing would need a larger one.
TEST_F(Atlases, FourSquaresFillTheSmallestAtlasInKeyOrder)
{
    Kest::TextureAtlas atlas("FourSquares", 1024);
    atlas.BeginUpdate();
    // Added in reverse; packed in key order.
    Ogre::TexturePtr d = texture("d", 128, 128, kWhite);
    Ogre::TexturePtr c = texture("c", 128, 128, kBlue);
    Ogre::TexturePtr b = texture("b", 128, 128, kGreen);
    Ogre::TexturePtr a = texture("a", 128, 128, kRed);
    for (const Ogre::TexturePtr& t : {d, c, b, a}) {
        EXPECT_TRUE(atlas.Addtexture(t));
    }
    // That is 1048576 - 65536 = 983040 texels: free room is counted against the maximum of
    // 1024x1024 until EndUpdate settles the real size.
    EXPECT_EQ(atlas.GetFreeTexels(), 1024u * 1024 - 4 * 128 * 128) << "the open update is the maximum square";
    // Adding only collects the sources; the atlas has no texture before EndUpdate.
    EXPECT_TRUE(atlas.Empty());
    atlas.EndUpdate();

    EXPECT_EQ(atlas.GetWidth(), 256u);
    EXPECT_EQ(atlas.GetHeight(), 256u);
    // The cells are filled row by row: a at the origin, b to its right, c below a, d in the last
    // corner.
    EXPECT_TRUE(sameBox(atlas.GetRegion(a), box(0, 0, 128, 128)));
    EXPECT_TRUE(sameBox(atlas.GetRegion(b), box(128, 0, 256, 128)));
    EXPECT_TRUE(sameBox(atlas.GetRegion(c), box(0, 128, 128, 256)));
    EXPECT_TRUE(sameBox(atlas.GetRegion(d), box(128, 128, 256, 256)));
    // Fatal on failure, because the lines below dereference the atlas texture.
    ASSERT_FALSE(atlas.Empty());
    Ogre::TexturePtr picture = atlas.getTexture();
    EXPECT_EQ(picture->getName(), "FourSquares");
    EXPECT_EQ(picture->getNumMipmaps(), 5u) << "the engine's default mipmap count";
    EXPECT_FALSE(Ogre::PixelUtil::isCompressed(picture->getFormat()))
        << "GL does not compress on upload: uncompressed sources give an uncompressed atlas";
    Pixels pixels(picture);
    EXPECT_TRUE(near(pixels.at(10, 10), kRed));
    // This point and the next mirror each other across the diagonal, so swapped axes would show as
    // swapped green and blue.
    EXPECT_TRUE(near(pixels.at(250, 5), kGreen));
    EXPECT_TRUE(near(pixels.at(5, 250), kBlue));
    EXPECT_TRUE(near(pixels.at(200, 200), kWhite));

    // Adding one again changes nothing; an unknown texture has the default box.
    atlas.BeginUpdate();
    EXPECT_TRUE(atlas.Addtexture(a));
    atlas.EndUpdate();
    EXPECT_TRUE(sameBox(atlas.GetRegion(a), box(0, 0, 128, 128)));
    // The six-value constructor takes left, top, front, right, bottom, back, so the default box is
    // a single texel at the origin and not an empty box.
    EXPECT_TRUE(sameBox(atlas.GetRegion(texture("unknown", 4, 4, kGrey)), Ogre::Box(0, 0, 0, 1, 1, 1)));

    const std::string file = (std::filesystem::temp_directory_path() / "qor-atlas-four.png").string();
    atlas.SaveToFile(file);
    Ogre::Image saved;
    std::ifstream in(file, std::ios::binary);
    // The false keeps the data stream from deleting the ifstream, which lives on the stack and
    // must outlive it.
    Ogre::DataStreamPtr stream(new Ogre::FileStreamDataStream(&in, false));
    saved.load(stream, "png");
    EXPECT_EQ(saved.getWidth(), 256u);
    EXPECT_TRUE(near(saved.getColourAt(250, 5, 0), kGreen));
    std::filesystem::remove(file);
}

// The first four squares fill 256x256 completely, so the fifth texture forces a larger atlas.
TEST_F(Atlases, GrowingKeepsEveryEarlierRegionAndItsPixels)
{
    Kest::TextureAtlas atlas("Growing", 1024);
    std::vector<Ogre::TexturePtr> squares = {texture("a", 128, 128, kRed), texture("b", 128, 128, kGreen),
                                             texture("c", 128, 128, kBlue), texture("d", 128, 128, kWhite)};
    atlas.BeginUpdate();
    for (const Ogre::TexturePtr& t : squares) {
        atlas.Addtexture(t);
    }
    atlas.EndUpdate();
    std::vector<Ogre::Box> before;
    for (const Ogre::TexturePtr& t : squares) {
        before.push_back(atlas.GetRegion(t));
    }

    // "0big" sorts first, so a fresh packing would put it at the origin.
    Ogre::TexturePtr big = texture("0big", 256, 256, kGrey);
    atlas.BeginUpdate();
    EXPECT_TRUE(atlas.Addtexture(big));
    atlas.EndUpdate();
    // Old and new content need 65536 + 65536 texels, exactly 512x256. The width is doubled before
    // the height, which leaves the old square untouched on the left.
    EXPECT_EQ(atlas.GetWidth(), 512u);
    EXPECT_EQ(atlas.GetHeight(), 256u);
    for (std::size_t i = 0; i < squares.size(); ++i) {
        EXPECT_TRUE(sameBox(atlas.GetRegion(squares[i]), before[i])) << i;
    }
    EXPECT_TRUE(sameBox(atlas.GetRegion(big), box(256, 0, 512, 256)));
    Pixels pixels(atlas.getTexture());
    EXPECT_TRUE(near(pixels.at(10, 10), kRed)) << "the pixels are copied into the new texture";
    EXPECT_TRUE(near(pixels.at(200, 200), kWhite));
    EXPECT_TRUE(near(pixels.at(400, 100), kGrey));

    // A 300x300 texture needs more than 512x256 and ends in 512x512, never 256x512.
    Kest::TextureAtlas single("Single", 1024);
    single.BeginUpdate();
    single.Addtexture(texture("wide", 300, 300, kBlue));
    single.EndUpdate();
    // A width of 512 takes the 300 texels, but a height of 256 does not, so the height doubles as
    // well.
    EXPECT_EQ(single.GetWidth(), 512u);
    EXPECT_EQ(single.GetHeight(), 512u);
}

TEST_F(Atlases, AWideTextureIsNeverPlacedAcrossANarrowerRegion)
{
    Kest::TextureAtlas atlas("Wide", 1024);
    Ogre::TexturePtr a = texture("a", 64, 64, kRed);
    Ogre::TexturePtr b = texture("b", 64, 64, kGreen);
    atlas.BeginUpdate();
    atlas.Addtexture(a);
    atlas.Addtexture(b);
    atlas.EndUpdate();
    ASSERT_TRUE(sameBox(atlas.GetRegion(b), box(64, 0, 128, 64)));

    // Outside an update a removal keeps the others in place and the pixels as they are.
    atlas.Deltexture(a);
    EXPECT_FALSE(atlas.HasTexture(a));
    atlas.BeginUpdate();
    Ogre::TexturePtr wide = texture("c", 128, 64, kBlue);
    EXPECT_TRUE(atlas.Addtexture(wide));
    atlas.EndUpdate();
    EXPECT_TRUE(sameBox(atlas.GetRegion(b), box(64, 0, 128, 64)));
    // The new texture is 128 wide. Placed in the hole it would cover x 0 to 128 and overwrite b,
    // so it has to start at b's right edge.
    EXPECT_TRUE(sameBox(atlas.GetRegion(wide), box(128, 0, 256, 64)));

    // Removing the last texture outside an update removes the atlas texture.
    atlas.Deltexture(b);
    // The wide texture is still in the atlas, so the atlas texture must survive this removal.
    EXPECT_FALSE(atlas.Empty());
    atlas.Deltexture(wide);
    EXPECT_TRUE(atlas.Empty());
    EXPECT_FALSE(Ogre::TextureManager::getSingleton().resourceExists("Wide"));
}

TEST_F(Atlases, SmallMaximumsAndOverfullUpdatesStayInsideTheAtlas)
{
    // Below 256 no size is searched: the cells found while adding stay.
    Kest::TextureAtlas small("Small", 128);
    small.BeginUpdate();
    std::vector<Ogre::TexturePtr> quarters;
    for (const char* name : {"q4", "q3", "q2", "q1"}) {
        quarters.push_back(texture(name, 64, 64, kGreen));
        EXPECT_TRUE(small.Addtexture(quarters.back()));
    }
    // Four cells of 64x64 use up all 16384 texels of the 128x128 square, so the refusal comes from
    // Addtexture itself and not later from EndUpdate.
    EXPECT_FALSE(small.Addtexture(texture("q5", 64, 64, kRed))) << "the square is full";
    small.EndUpdate();
    EXPECT_EQ(small.GetWidth(), 128u);
    // q4 was added first and gets the origin; packing in key order would have put q1 there.
    EXPECT_TRUE(sameBox(small.GetRegion(quarters[0]), box(0, 0, 64, 64))) << "in the order they came";
    EXPECT_TRUE(sameBox(small.GetRegion(quarters[3]), box(64, 64, 128, 128)));

    // A removal inside an update forgets the cells found so far, so the update can take
    // more than fits. The atlas then keeps the maximum square and leaves out what finds no
    // room, instead of placing regions over each other or outside it.
    EngineTest::LogCapture log;
    Kest::TextureAtlas atlas("Overfull", 256);
    atlas.BeginUpdate();
    Ogre::TexturePtr upper = texture("a", 256, 128, kRed);
    Ogre::TexturePtr lower = texture("b", 256, 128, kGreen);
    Ogre::TexturePtr whole = texture("c", 256, 256, kBlue);
    EXPECT_TRUE(atlas.Addtexture(upper));
    EXPECT_TRUE(atlas.Addtexture(lower));
    atlas.Deltexture(upper);
    // The update now holds b with 32768 texels and c with 65536, together 98304, while the maximum
    // square has only 65536.
    EXPECT_TRUE(atlas.Addtexture(whole));
    atlas.EndUpdate();
    EXPECT_EQ(atlas.GetWidth(), 256u);
    EXPECT_TRUE(atlas.HasTexture(whole));
    // The whole square goes to c although b comes first in key order.
    EXPECT_TRUE(sameBox(atlas.GetRegion(whole), box(0, 0, 256, 256)));
    EXPECT_FALSE(atlas.HasTexture(lower));
    // The message names a source by resource group and name; General is Ogre's default group,
    // where these textures are made.
    EXPECT_TRUE(log.contains("TextureAtlas Overfull: no room for General/b, left out of the atlas"));
    // The point lies in the lower half, so green left there by b would be noticed.
    EXPECT_TRUE(near(Pixels(atlas.getTexture()).at(10, 200), kBlue));
}

TEST_F(Atlases, UpdatesMustBeOpenToAddOrEnd)
{
    Kest::TextureAtlas atlas("Closed", 256);
    Ogre::TexturePtr a = texture("a", 16, 16, kRed);
    // failedCheck returns the text of the assertion that failed inside the callback, so the test
    // goes on and can search it for the file and the condition.
    const std::string add = failedCheck([&] { atlas.Addtexture(a); });
    EXPECT_NE(add.find("TextureAtlas.cpp"), std::string::npos);
    EXPECT_NE(add.find(": failed assertion m_beBegin && \"[TA::AT] Please call BeginUpdate() first.\""),
              std::string::npos)
        << add;
    EXPECT_NE(failedCheck([&] {
                  atlas.EndUpdate();
              }).find(": failed assertion m_beBegin && \"[TA::EU] Please call BeginUpdate() first.\""),
              std::string::npos);
    // The refused call must leave no trace of the texture.
    EXPECT_FALSE(atlas.HasTexture(a));
}

namespace {

// A texture of DXT3 blocks of one colour (RGB565) written by hand: 8 bytes of explicit
// alpha, both end colours, all indices 0.
Ogre::TexturePtr dxt3Texture(const std::string& name, unsigned size, std::uint16_t colour565)
{
    std::vector<unsigned char> blocks;
    // One block covers 4x4 texels, so size must be a multiple of 4. A size of 128 gives 32 * 32 =
    // 1024 blocks of 16 bytes.
    for (unsigned i = 0; i < (size / 4) * (size / 4); ++i) {
        // The colours are stored low byte first: 0xf800 becomes 0x00, 0xf8. Index 0 picks the
        // first end colour for all 16 texels.
        const unsigned char block[16] = {0xff,
                                         0xff,
                                         0xff,
                                         0xff,
                                         0xff,
                                         0xff,
                                         0xff,
                                         0xff,
                                         static_cast<unsigned char>(colour565 & 0xff),
                                         static_cast<unsigned char>(colour565 >> 8),
                                         static_cast<unsigned char>(colour565 & 0xff),
                                         static_cast<unsigned char>(colour565 >> 8),
                                         0,
                                         0,
                                         0,
                                         0};
        blocks.insert(blocks.end(), block, block + 16);
    }
    Ogre::Image image;
    // The image refers to the bytes in blocks without copying them, so the vector has to live
    // until loadImage has uploaded them.
    image.loadDynamicImage(blocks.data(), size, size, 1, Ogre::PF_DXT3);
    return Ogre::TextureManager::getSingleton().loadImage(
        name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, image, Ogre::TEX_TYPE_2D, 0);
}

} // namespace

TEST_F(Atlases, CompressedSourcesKeepTheirBlocksInACompressedAtlas)
{
    if (!Ogre::Root::getSingleton().getRenderSystem()->getCapabilities()->hasCapability(
            Ogre::RSC_TEXTURE_COMPRESSION_DXT)) {
        GTEST_SKIP() << "the render system has no DXT textures";
    }
    // These textures do not go through texture(), so their names are noted by hand for TearDown.
    made.insert(made.end(), {"dxtA", "dxtB"});
    // In RGB565 the top five bits are red and the lowest five blue, so 0xf800 is pure red and
    // 0x001f pure blue.
    Ogre::TexturePtr a = dxt3Texture("dxtA", 128, 0xf800);
    Ogre::TexturePtr b = dxt3Texture("dxtB", 128, 0x001f);
    Kest::TextureAtlas atlas("Compressed", 1024);
    atlas.setMipNumber(0);
    atlas.BeginUpdate();
    atlas.Addtexture(a);
    atlas.Addtexture(b);
    atlas.EndUpdate();
    // Fatal on failure, because the block offsets below hold only for DXT3.
    ASSERT_EQ(atlas.getTexture()->getFormat(), Ogre::PF_DXT3);

    // Read the blocks back as they are: b's region starts at texel (128, 0), block 32.
    std::vector<unsigned char> blocks(Ogre::PixelUtil::getMemorySize(256, 256, 1, Ogre::PF_DXT3));
    // The box has the texture's own format and full size, so the blocks arrive undecoded. 256x256
    // texels are 64 * 64 blocks, 65536 bytes.
    Ogre::PixelBox all(256, 256, 1, Ogre::PF_DXT3, blocks.data());
    atlas.getTexture()->getBuffer(0, 0)->blitToMemory(all);
    const unsigned char* first = &blocks[0];
    const unsigned char* second = &blocks[32 * 16];
    // Bytes 0 to 7 of a block are alpha; 8 and 9 hold the first end colour, low byte first.
    EXPECT_EQ(first[8], 0x00);
    EXPECT_EQ(first[9], 0xf8);
    EXPECT_EQ(second[8], 0x1f);
    EXPECT_EQ(second[9], 0x00);

    // One uncompressed source makes the whole atlas uncompressed.
    made.push_back("plain");
    atlas.BeginUpdate();
    atlas.Addtexture(solidTexture("plain", 64, 64, kGreen));
    atlas.EndUpdate();
    EXPECT_FALSE(Ogre::PixelUtil::isCompressed(atlas.getTexture()->getFormat()));
    // The point lies in b's region from (128, 0), so its blocks must have been decoded into the
    // new uncompressed texture.
    EXPECT_TRUE(near(Pixels(atlas.getTexture()).at(200, 10), kBlue));
}
