/*
 * Drives URI2Imageset together with MultiThreadDownload against an HTTP server started for each
 * test, checking what a URL yields before, during and after its download. The fixture brings up
 * engine, downloads and images in that order and takes them down in reverse. Tests ask for images,
 * pump the manager through settle() until the tasks are gone, and then compare textures, image
 * names, finished tasks and request counts. A URL still showing the loading texture after settling
 * means its download was refused or failed.
 */
#include "URI2Imageset.h"

#include "EngineTestSupport.h"
#include "HttpServer.h"
#include "KestClock.h"
#include "MultiThreadDownload.h"

#include <CEGUI/Image.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreTextureManager.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using Kest::MultiThreadDownload;
using Kest::URI2Imageset;

namespace {

// A picture whose pixels tell their position: red = x, green = y.
Ogre::Image pattern(Ogre::uint32 width, Ogre::uint32 height)
{
    Ogre::Image image(Ogre::PF_BYTE_RGBA, width, height);
    // Dividing by 255 makes the stored byte equal the coordinate: y = 77 becomes about 0.302 and
    // is stored as 77. This holds up to 256 pixels a side, where the last coordinate, 255, gives
    // exactly 1.0.
    for (Ogre::uint32 y = 0; y < height; ++y)
        for (Ogre::uint32 x = 0; x < width; ++x)
            image.setColourAt(Ogre::ColourValue(x / 255.0f, y / 255.0f, 0.5f, 1.0f), x, y, 0);
    return image;
}

std::string png(Ogre::uint32 width, Ogre::uint32 height)
{
    return pattern(width, height).encode("png")->getAsString();
}

// Keeps the names of finished tasks in the order reported, so a test can tell a download that ran
// to its end from one that was stopped.
class Finished : public MultiThreadDownload::GlobalListener {
public:
    void onFinishTask(const MultiThreadDownload::DownloadInfo& info) override
    {
        names.push_back(info.name.getString());
    }
    std::vector<std::string> names;
};

class ImagesByUrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = std::make_unique<EngineTest::EngineFixture>(false);
        // An existing singleton is used as it is and outlives the test, since TearDown resets only
        // the pointers owned here.
        if (!MultiThreadDownload::getSingletonPtr())
            ownManager = std::make_unique<MultiThreadDownload>();
        if (!URI2Imageset::getSingletonPtr())
            ownImages = std::make_unique<URI2Imageset>();
        cache = fs::current_path() / "cache";
        images().setCachePath((cache.string() + "/"));
        images().setLoadingPic(loading());

        server.setFile("Pic128.PNG", png(128, 128));
        server.setFile("pic100.png", png(100, 100));
        server.setFile("pic256x128.png", png(256, 128));
        server.setFile("text.png", "this is no picture");
        ASSERT_TRUE(server.start()) << server.lastError();
        MultiThreadDownload::getSingleton().setGlobalListener(&finished);
    }
    void TearDown() override
    {
        // The listener goes first because a manager the fixture does not own would otherwise keep
        // a pointer to the destroyed member.
        MultiThreadDownload::getSingleton().setGlobalListener(nullptr);
        MultiThreadDownload::getSingleton().removeAll();
        server.stop();
        ownImages.reset();
        ownManager.reset();
        engine.reset();
    }

    static URI2Imageset& images() { return URI2Imageset::getSingleton(); }
    static MultiThreadDownload& downloads() { return MultiThreadDownload::getSingleton(); }

    Ogre::TexturePtr loading()
    {
        Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
        // A manual texture's name must be unique within its group, so repeated calls return the
        // first one. Tests rely on this when they compare pointers with loading().
        Ogre::TexturePtr t = textures.getByName("test.loading", "General");
        if (!t) {
            t = textures.createManual("test.loading", "General", Ogre::TEX_TYPE_2D, 16, 16, 0,
                                      Ogre::PF_A8R8G8B8);
            t->getBuffer()->blitFromMemory(pattern(16, 16).getPixelBox());
        }
        return t;
    }

    // Pumps the manager as the frame loop does until none of the URLs has a task left.
    bool settle(const std::vector<std::string>& urls)
    {
        // Gives up after ten seconds and returns false, so a stuck task fails the test instead of
        // hanging it.
        const std::int64_t until = Kest::monotonicMs() + 10000;
        while (Kest::monotonicMs() < until) {
            downloads().updateListener();
            bool pending = false;
            // Tasks are found by the exact spelling they were loaded with; another letter case
            // would look finished at once.
            for (const auto& u : urls)
                pending = pending || downloads().get(Kest::AString(u));
            if (!pending)
                return true;
            downloads().waitForEvents(10);
        }
        return false;
    }

    bool cacheIsEmpty() const { return !fs::exists(cache) || fs::is_empty(cache); }

    std::unique_ptr<EngineTest::EngineFixture> engine;
    std::unique_ptr<MultiThreadDownload> ownManager;
    std::unique_ptr<URI2Imageset> ownImages;
    QorTest::HttpServer server;
    Finished finished;
    fs::path cache;
};

TEST_F(ImagesByUrlTest, ASquarePictureReplacesTheLoadingPictureOnce)
{
    const std::string url = server.url("/files/Pic128.PNG");
    const std::string lower = server.url("/files/pic128.png");
    CEGUI::Image* image = images().load(url);
    ASSERT_NE(image, nullptr);
    // A spelling that differs only in case shares the image, and the single task stays under the
    // first spelling.
    EXPECT_EQ(images().load(lower), image);
    EXPECT_EQ(images().getTexture(url), loading());
    EXPECT_EQ(image->getRenderedSize().d_width, 16.0f);
    ASSERT_NE(downloads().get(Kest::AString(url)), nullptr);
    EXPECT_EQ(downloads().get(Kest::AString(url))->fileName.getString(),
              URI2Imageset::cacheFileName(Kest::AString(url).toLower().getString()));
    EXPECT_EQ(downloads().get(Kest::AString(lower)), nullptr);

    ASSERT_TRUE(settle({url}));
    Ogre::TexturePtr shown = images().getTexture(lower);
    ASSERT_TRUE(shown);
    EXPECT_NE(shown, loading());
    EXPECT_EQ(shown->getWidth(), 128u);
    EXPECT_EQ(shown->getGroup(), "URL");
    // The pointer obtained before the download now measures 128 instead of 16, so holders of the
    // image need not ask again.
    EXPECT_EQ(image->getRenderedSize().d_width, 128.0f);
    EXPECT_EQ(image->getName(), URI2Imageset::imageName(Kest::AString(url).toLower().getString()));

    // The texture holds the downloaded pixels.
    Ogre::Image back(Ogre::PF_BYTE_RGBA, 128, 128);
    shown->getBuffer()->blitToMemory(back.getPixelBox());
    // The point (5, 77) would expose swapped axes, and the tolerance of 0.6 is below one colour
    // step, so a shift by one pixel fails too.
    for (auto [x, y] : {std::pair<int, int>{0, 0}, {5, 77}, {127, 127}, {64, 3}}) {
        Ogre::ColourValue c = back.getColourAt(x, y, 0);
        EXPECT_NEAR(c.r * 255.0f, x, 0.6f);
        EXPECT_NEAR(c.g * 255.0f, y, 0.6f);
    }
    EXPECT_EQ(server.requestCount("/files/"), 1u);
    // The picture lives in memory only.
    EXPECT_TRUE(cacheIsEmpty());
}

TEST_F(ImagesByUrlTest, PicturesOfTheWrongShapeOrFailedDownloadsKeepTheLoadingPicture)
{
    // The 100x100 picture is square but its side is no power of two; 256x128 has such sides but is
    // not square. The other two yield no picture at all.
    const std::vector<std::string> urls = {server.url("/files/pic100.png"),
                                           server.url("/files/pic256x128.png"), server.url("/files/text.png"),
                                           server.url("/files/missing.png")};
    for (const auto& u : urls)
        images().load(u);
    ASSERT_TRUE(settle(urls));
    for (const auto& u : urls) {
        SCOPED_TRACE(u);
        EXPECT_EQ(images().getTexture(u), loading());
    }
    EXPECT_TRUE(cacheIsEmpty());
    // Not fetched again in this run.
    const std::size_t before = server.requestCount("/files/");
    for (const auto& u : urls)
        images().load(u);
    downloads().updateListener();
    EXPECT_EQ(downloads().get(Kest::AString(urls[3])), nullptr);
    EXPECT_EQ(server.requestCount("/files/"), before);
}

TEST_F(ImagesByUrlTest, DownloadsLargerThanTheLimitAreStopped)
{
    // The limit is inclusive: 1048576 bytes may finish, while one byte more is stopped. The third
    // URL checks that the limit also holds for a body of 3000000 bytes from the server's other
    // route.
    images().setMaxSize(1048576);
    const std::string atLimit = server.url("/gen/1048576");
    const std::string announced = server.url("/gen/1048577");
    const std::string unannounced = server.url("/nolength/gen/3000000");
    for (const auto& u : {atLimit, announced, unannounced})
        images().load(u);
    // Stopped downloads must leave the manager as well, or this wait would time out.
    ASSERT_TRUE(settle({atLimit, announced, unannounced}));
    // Only the one within the limit ran to its end (and then was no picture).
    EXPECT_EQ(finished.names, std::vector<std::string>{atLimit});
    for (const auto& u : {atLimit, announced, unannounced})
        EXPECT_EQ(images().getTexture(u), loading()) << u;
    EXPECT_TRUE(cacheIsEmpty());
    // The image store may be shared with later tests, so the small limit must not stay behind.
    images().setMaxSize(0);
}

TEST_F(ImagesByUrlTest, TextsGetImageMarkupForEveryCompleteElement)
{
    const std::string a = server.url("/files/Pic128.PNG");
    const std::string b = server.url("/files/pic100.png");
    const std::string text = "x<img>" + a + "</img>y<img>" + b + "</img>z";
    // The name for the first URL is built from its lower-case form, while the second is expected
    // to be lower case already.
    const std::string expected = "x[image='" +
                                 URI2Imageset::imageName(Kest::AString(a).toLower().getString()) +
                                 "']y[image='" + URI2Imageset::imageName(b) + "']z";
    EXPECT_EQ(images().escapeText(text), expected);
    // Converting the text is enough to start the download; no separate load() is needed.
    EXPECT_NE(downloads().get(Kest::AString(a)), nullptr);

    // The closed element is converted, while the one without an end tag stays in the text
    // unchanged.
    const std::string open = "p<img>" + b + "</img>q<img>" + a + " no end";
    EXPECT_EQ(images().escapeText(open),
              "p[image='" + URI2Imageset::imageName(b) + "']q<img>" + a + " no end");
    EXPECT_EQ(images().escapeText("plain"), "plain");

    // A URL cannot end the quoted name early.
    EXPECT_EQ(URI2Imageset::imageName("http://h/a']b[c\\"), "http://h/a%27%5Db%5Bc%5C/1");
    // The property value is the bare image name, without the markup that escapeText puts around
    // it.
    EXPECT_EQ(images().toImageProperty(b), CEGUI::String(URI2Imageset::imageName(b)));
}

} // namespace
