// Resources fetched while the game runs: the on-demand archive against a packed archive
// and a list file, the factory's up-front download, the blocking file type and the
// placeholder file types, on the engine under Xvfb with packages served from 127.0.0.1.

#include "ArchiveTestSupport.h"
#include "BlockDownloadFile.h"
#include "EngineTestSupport.h"
#include "HttpServer.h"
#include "KestArchive.h"
#include "KestClock.h"
#include "KestUtil.h"
#include "MultiThreadDownload.h"
#include "Placeholders.h"
#include "RuntimeDownloadArchive.h"
#include "RuntimeDownloadArchiveFactory.h"
#include "RuntimeDownloadPlugins.h"

#include <OgreArchiveManager.h>
#include <OgreDefaultHardwareBufferManager.h>
#include <OgreException.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreMaterial.h>
#include <OgreMaterialManager.h>
#include <OgreMesh.h>
#include <OgreMeshManager.h>
#include <OgreMeshSerializer.h>
#include <OgreResourceGroupManager.h>
#include <OgreSubMesh.h>
#include <OgreTextureManager.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace KestTest;
using Kest::AString;
using Kest::MultiThreadDownload;
using Kest::RuntimeDownloadArchiveFactory;

namespace {

// Written as its three UTF-8 bytes, so the expected text does not depend on the encoding the
// compiler assumes for this source. It stands in the message that create() throws.
const std::string kComma = "\xEF\xBC\x8C"; // U+FF0C FULLWIDTH COMMA

// A null stream becomes the text "<null>", so a failed open shows up as a readable mismatch in
// EXPECT_EQ instead of a crash.
std::string readAll(const Ogre::DataStreamPtr& stream)
{
    return stream ? stream->getAsString() : "<null>";
}

// A picture whose pixels tell their position: red = x, green = y.
Ogre::Image pattern(Ogre::uint32 width, Ogre::uint32 height)
{
    Ogre::Image image(Ogre::PF_BYTE_RGBA, width, height);
    // Dividing by 255 makes the stored 8-bit red equal x and green equal y: pixel (17, 42) reads
    // back as 17 and 42. This holds up to 256 pixels a side; beyond that the values pass 1.0 and
    // no longer tell positions apart.
    for (Ogre::uint32 y = 0; y < height; ++y)
        for (Ogre::uint32 x = 0; x < width; ++x)
            image.setColourAt(Ogre::ColourValue(x / 255.0f, y / 255.0f, 0.25f, 1.0f), x, y, 0);
    return image;
}

Bytes png(Ogre::uint32 width, Ogre::uint32 height)
{
    // PNG is lossless, so the position pattern survives encoding and can be compared pixel by
    // pixel after the download.
    return bytesOf(pattern(width, height).encode("png")->getAsString());
}

// Records what the factory reports so that a test can judge it after pumping. The count of
// finished runs lets a test wait for a second run with finished == 2.
class Progress : public RuntimeDownloadArchiveFactory::UpdateNoRuntimeTypeFilesListener {
public:
    void onUpdateProgress(int percent, int, const AString& fileName, const AString& message) override
    {
        // The texts are turned into std::string here, so a stored report does not depend on the
        // arguments after the call.
        reports.push_back({percent, fileName.getString(), message.getString()});
    }
    void onUpdateFinished() override { ++finished; }

    struct Report {
        int percent;
        std::string file;
        std::string message;
    };
    std::vector<Report> reports;
    int finished = 0;
};

// The engine with the download manager, the on-demand factory and the five file types,
// as the engine core sets them up; the ones the engine core already made are used.
class OnDemandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine comes first: the steps below ask which singletons it has already made and
        // register with Ogre's ArchiveManager.
        engine = std::make_unique<EngineTest::EngineFixture>(false);
        // The handler captures this fixture, so TearDown has to take it away again before the
        // fixture goes.
        Kest::KestArchive::setErrorBoxHandler([this](const std::string& text) { boxes.push_back(text); });
        // When a manager already exists, ownManager stays null and its reset in TearDown leaves
        // the existing one alone. The factory below follows the same rule.
        if (!MultiThreadDownload::getSingletonPtr())
            ownManager = std::make_unique<MultiThreadDownload>();
        // Shortens the waits between retries: a delay of 3000 ms lasts about 30 ms. The delay
        // value a task shows is still the full 3000.
        downloads().setDelayScale(0.01);
        if (!RuntimeDownloadArchiveFactory::getSingletonPtr()) {
            ownFactory = std::make_unique<RuntimeDownloadArchiveFactory>();
            plugins.push_back(std::make_unique<Kest::RuntimeDownloadDDS>());
            plugins.push_back(std::make_unique<Kest::RuntimeDownloadMesh>());
            plugins.push_back(std::make_unique<Kest::RuntimeDownloadPNG>());
            plugins.push_back(std::make_unique<Kest::RuntimeDownloadTGA>());
            plugins.push_back(std::make_unique<Kest::RuntimeDownloadJPG>());
            // The factory gets raw pointers; the plugins vector keeps the ownership and must hold
            // the types for as long as the factory may use them.
            for (auto& p : plugins)
                factory().addRuntimeType(p.get());
            Ogre::ArchiveManager::getSingleton().addArchiveFactory(ownFactory.get());
        }
        factory().setCachePath(AString((fs::current_path() / "cache").string() + "/"));
        // A fatal failure here ends SetUp and skips the test body, but googletest still runs
        // TearDown.
        ASSERT_TRUE(server.start()) << server.lastError();
        // A listed name and ".7z" are appended to this root, so textures/a.dds is asked for as
        // /files/textures/a.dds.7z.
        factory().setRootUrl(AString(server.url("/files/")));
        factory().setQueryData(AString());
        fs::create_directories("Data");
    }
    void TearDown() override
    {
        Kest::KestArchive::setErrorBoxHandler(nullptr);
        // The listener is a local of the test body and is already destroyed at this point, so the
        // factory must not keep its pointer.
        factory().setListener(nullptr);
        // Tasks are dropped while the server still runs, so that none is left retrying against a
        // stopped one.
        downloads().removeAll();
        server.stop();
        // The rendering library destroys its archives through the factory: the factory
        // and the file types outlive it.
        engine.reset();
        if (ownFactory)
            ownFactory.reset();
        // Freed only after the factory, which was given raw pointers to them. The manager goes
        // last, because the factory and the file types start their downloads through it.
        plugins.clear();
        blockPlugins.clear();
        ownManager.reset();
    }

    static MultiThreadDownload& downloads() { return MultiThreadDownload::getSingleton(); }
    static RuntimeDownloadArchiveFactory& factory() { return RuntimeDownloadArchiveFactory::getSingleton(); }

    // A listed file: its record in the list and, when `held`, the same bytes in the
    // packed archive; `serve` puts its update package on the server.
    struct File {
        std::string name;
        Bytes content;
        bool held = false;
        // With false the server answers 404 until the test calls servePackage itself, which lets
        // it choose other bytes or a later moment.
        bool serve = true;
    };

    // Writes Data/<base>.uls and Data/<base>.dat/.idx and puts the packages of the
    // served files on the server.
    std::string makeArchive(const std::string& base, const std::vector<File>& files,
                            const std::vector<TestEntry>& extraHeld = {})
    {
        std::vector<Kest::ArchiveRecord> records;
        // The extra entries go into the packed archive without a record in the list, which makes
        // them entries the list does not know.
        std::vector<TestEntry> held = extraHeld;
        for (const File& f : files) {
            records.push_back(makeRecord(f.name, f.content, f.content.size()));
            if (f.held)
                held.push_back({f.name, f.content});
            if (f.serve)
                servePackage(f.name, f.content);
        }
        // An absolute path without extension: the list's ".uls" is added below, and callers pass
        // the returned path on as the archive name.
        const std::string path = (fs::current_path() / "Data" / base).string();
        writeListFile(path + ".uls", records);
        writeArchive(path, held);
        return path;
    }

    // The package of `name` whose record announces `announced` (the content by default).
    void servePackage(const std::string& name, const Bytes& content, const Bytes* announced = nullptr)
    {
        // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is kept;
        // "maps/town.scene" gives "town.scene".
        const std::string leaf = name.substr(name.rfind('/') + 1);
        fs::create_directories("packages");
        // Only the package's name on disk drops the folder. The record inside carries the full
        // name, as the list does.
        const std::string path =
            writeUpdatePackage((fs::current_path() / "packages").string(), leaf + ".7z",
                               makeRecord(name, announced ? *announced : content, content.size()), content);
        // Read back at once, because two names can share a leaf: urtd_sky.dds and
        // textures/urtd_sky.dds both write urtd_sky.dds.7z, and the later one would replace the
        // earlier.
        const Bytes package = readFile(path);
        // The key has no "/files/" in front, unlike the paths given to requestCount. Setting the
        // same name again replaces the package, which the retry test relies on.
        server.setFile(name + ".7z", std::string(package.begin(), package.end()));
    }

    // Listener callbacks run in this thread, inside updateListener, so downloads make no visible
    // progress in a test unless it pumps or a blocking open does so. Each round delivers the
    // events, tests the condition and then waits up to 10 ms for more; after the timeout the
    // condition gets one last look.
    bool pump(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        const std::int64_t until = Kest::monotonicMs() + timeoutMs;
        while (Kest::monotonicMs() < until) {
            downloads().updateListener();
            if (done())
                return true;
            downloads().waitForEvents(10);
        }
        return done();
    }

    // Counts the log lines that begin with the prefix, so a test can leave out a variable tail.
    // Lines from before the last clear() of the log are not counted.
    std::size_t logged(const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const auto& line : engine->log->lines())
            if (line.text.compare(0, prefix.size(), prefix) == 0)
                ++n;
        return n;
    }

    // TearDown frees these by hand, since the engine has to go first, while plain destruction in
    // reverse order of declaration would take it last.
    std::unique_ptr<EngineTest::EngineFixture> engine;
    std::unique_ptr<MultiThreadDownload> ownManager;
    std::unique_ptr<RuntimeDownloadArchiveFactory> ownFactory;
    std::vector<std::unique_ptr<RuntimeDownloadArchiveFactory::FilePlugin>> plugins;
    // Blocking types are kept here and not as locals of a test, because the factory still holds
    // their pointers when the test body has ended.
    std::vector<std::unique_ptr<Kest::BlockDownloadFile>> blockPlugins;
    QorTest::HttpServer server;
    std::vector<std::string> boxes;
};

TEST_F(OnDemandTest, PlaceholdersHaveTheirSizesAndLoad)
{
    struct Case {
        const char* type;
        std::vector<unsigned char> bytes;
        std::size_t size;
    } cases[] = {{"dds", Kest::Placeholders::dds(), 640},
                 {"png", Kest::Placeholders::png(), 2838},
                 {"tga", Kest::Placeholders::tga(), 4172},
                 {"jpg", Kest::Placeholders::jpg(), 874}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.bytes.size(), c.size);
        // The stream borrows the vector's memory: false means it does not free the bytes on close,
        // true makes it read-only. The vector must therefore outlive the stream.
        Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(c.bytes.data(), c.bytes.size(), false, true));
        Ogre::Image image;
        ASSERT_NO_THROW(image.load(stream, c.type));
        EXPECT_EQ(image.getWidth(), 32u);
        EXPECT_EQ(image.getHeight(), 32u);
    }

    // DDS: DXT1, fully transparent. PNG: white with alpha 0.
    Ogre::DataStreamPtr dds(new Ogre::MemoryDataStream(cases[0].bytes.data(), 640, false, true));
    Ogre::Image ddsImage;
    ddsImage.load(dds, "dds");
    // 32 x 32 pixels in DXT1 are 8 x 8 blocks of 8 bytes, 512 in all. With 128 bytes of magic
    // number and header that makes the 640 checked above, which leaves no room for mipmaps.
    EXPECT_EQ(ddsImage.getFormat(), Ogre::PF_DXT1);
    EXPECT_EQ(ddsImage.getNumMipmaps(), 0u);
    Ogre::DataStreamPtr pngStream(new Ogre::MemoryDataStream(cases[1].bytes.data(), 2838, false, true));
    Ogre::Image pngImage;
    pngImage.load(pngStream, "png");
    for (auto [x, y] : {std::pair<int, int>{0, 0}, {31, 31}, {7, 20}}) {
        Ogre::ColourValue c = pngImage.getColourAt(x, y, 0);
        EXPECT_EQ(c, Ogre::ColourValue(1, 1, 1, 0));
    }
    // TGA: alpha between 39 and 222, both ends used.
    Ogre::DataStreamPtr tgaStream(new Ogre::MemoryDataStream(cases[2].bytes.data(), 4172, false, true));
    Ogre::Image tgaImage;
    tgaImage.load(tgaStream, "tga");
    // Starting at the opposite ends of the range makes the first pixel set both. The values are
    // kept in 0 to 1 and compared in 0 to 255.
    float lowest = 1, highest = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float a = tgaImage.getColourAt(x, y, 0).a * 255.0f;
            lowest = std::min(lowest * 255.0f, a) / 255.0f;
            highest = std::max(highest * 255.0f, a) / 255.0f;
        }
    // Half a step of an 8-bit channel absorbs the rounding of the float conversions but still
    // tells 39 from 38 or 40.
    EXPECT_NEAR(lowest * 255.0f, 39.0f, 0.5f);
    EXPECT_NEAR(highest * 255.0f, 222.0f, 0.5f);

    // The mesh: format 1.40, one box of 24 vertices and 36 indices.
    std::vector<unsigned char> meshBytes = Kest::Placeholders::mesh();
    // Fatal on a mismatch, since the next line indexes into the bytes.
    ASSERT_EQ(meshBytes.size(), 2109u);
    // A mesh file begins with a two-byte chunk id, followed by the version text. The text has 22
    // characters, hence bytes 2 to 23; a newline ends it.
    EXPECT_EQ(std::string(meshBytes.begin() + 2, meshBytes.begin() + 24), "[MeshSerializer_v1.40]");
    // In the group of the built-in materials, so that "BaseWhite" is found. Read while the
    // mesh loads, as the rendering library reads a mesh file, so that the mesh counts as
    // loaded and frees its sub-meshes when it goes.
    struct FromBytes : Ogre::ManualResourceLoader {
        Ogre::DataStreamPtr stream;
        void loadResource(Ogre::Resource* resource) override
        {
            Ogre::MeshSerializer().importMesh(stream, static_cast<Ogre::Mesh*>(resource));
        }
    } loader;
    // The stream must be set before mesh->load(), which calls loadResource. The loader is declared
    // before the mesh, so it outlives the mesh that points to it.
    loader.stream.reset(new Ogre::MemoryDataStream(meshBytes.data(), meshBytes.size(), false, true));
    Ogre::MeshPtr mesh =
        Ogre::MeshManager::getSingleton().createManual("placeholder.mesh", Ogre::RGN_INTERNAL, &loader);
    ASSERT_NO_THROW(mesh->load());
    ASSERT_EQ(mesh->getNumSubMeshes(), 1u);
    EXPECT_EQ(mesh->getSubMeshNameMap().begin()->first, "Box01");
    EXPECT_EQ(mesh->getSubMesh(0)->getMaterialName(), "BaseWhite");
    EXPECT_EQ(mesh->getSubMesh(0)->vertexData->vertexCount, 24u);
    EXPECT_EQ(mesh->getSubMesh(0)->indexData->indexCount, 36u);
    EXPECT_TRUE(mesh->isEdgeListBuilt());
    EXPECT_EQ(mesh->getBounds().getMinimum(), Ogre::Vector3(-3.47f, 0, -3.495f));
    EXPECT_EQ(mesh->getBounds().getMaximum(), Ogre::Vector3(4.53f, 8, 4.505f));
    // The radius reaches from the origin to the farthest corner (4.53, 8, 4.505): the squares add
    // up to about 104.82, whose root is about 10.24.
    EXPECT_NEAR(mesh->getBoundingSphereRadius(), 10.24f, 0.01f);
    Ogre::MeshManager::getSingleton().remove(mesh);
}

TEST_F(OnDemandTest, ListedFilesComeFromThePackedArchiveOrAreQueued)
{
    const std::string base = makeArchive("pack",
                                         {{"textures/a.dds", bytesOf("current dds"), true},
                                          {"urtd_sky.dds", bytesOf("sky up front")},
                                          {"sky.dds", bytesOf("sky on demand")},
                                          {"textures/urtd_sky.dds", bytesOf("in a folder")},
                                          {"x.material", bytesOf("material script")},
                                          {"noext", bytesOf("no extension")}},
                                         {{"stale.txt", bytesOf("not listed")}});
    Kest::RuntimeDownloadArchive archive(base, "RuntimeDownloadFilesystem", &factory());
    // Taken before load(), which fills the queue, so that just the entries added by this archive
    // are compared.
    const std::size_t queuedBefore = factory().getQueue().size();
    archive.load();

    // Unlisted entries leave the packed archive.
    EXPECT_FALSE(archive.getPackedArchive().exists("stale.txt"));
    // Up front: no file type, or a plug-in type whose name begins with "urtd".
    std::vector<std::string> queued;
    for (std::size_t i = queuedBefore; i < factory().getQueue().size(); ++i)
        queued.push_back(factory().getQueue()[i].url.getString());
    // The queue is in name order, not in the order of the list above. textures/urtd_sky.dds is
    // absent because the prefix is tested on the whole name, folder included; sky.dds has a file
    // type and no prefix, so it waits for an open.
    EXPECT_EQ(queued,
              (std::vector<std::string>{server.url("/files/noext.7z"), server.url("/files/urtd_sky.dds.7z"),
                                        server.url("/files/x.material.7z")}));

    // Current files come from the packed archive, also when asked in other letter case.
    EXPECT_EQ(readAll(archive.open("textures/a.dds")), "current dds");
    EXPECT_EQ(readAll(archive.open("TEXTURES/A.DDS")), "current dds");
    EXPECT_TRUE(archive.exists("Textures/A.dds"));
    EXPECT_FALSE(archive.exists("textures/b.dds"));

    // A missing DDS: the placeholder at once, one download, a "NeedDownload" line with
    // 32 zeros for what the packed archive holds.
    engine->log->clear();
    Ogre::DataStreamPtr first = archive.open("sky.dds");
    Ogre::DataStreamPtr second = archive.open("sky.dds");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 640u);
    EXPECT_EQ(first->getAsString(), second->getAsString());
    // The line is written at each open, hence two for the two calls above, although both share one
    // download. The first sum is that of the listed content.
    EXPECT_EQ(
        logged("NeedDownload: sky.dds RDArchive.md5:" + Kest::md5ToHex(md5(bytesOf("sky on demand")).data()) +
               " KestArchive.md5:00000000000000000000000000000000"),
        2u);
    ASSERT_NE(downloads().get(AString(server.url("/files/sky.dds.7z"))), nullptr);

    // No file type: nothing until the up-front download brings it.
    EXPECT_FALSE(archive.open("x.material"));
    EXPECT_EQ(logged("open failed, in RdArchive filelist, but not is rdfile(may be download a older file): "
                     "x.material"),
              1u);
    // A name outside the list also gives a null stream, but its log line differs from the one for
    // a listed file that has not arrived yet.
    EXPECT_FALSE(archive.open("nothing.dds"));
    EXPECT_EQ(logged("open failed, not in RdArchive filelist: nothing.dds"), 1u);

    // Listing answers from the list, whatever the flags.
    EXPECT_EQ(*archive.list(true, false), *archive.list(false, true));
    // The six listed files count whether or not their bytes are here; stale.txt, which was only in
    // the packed archive, does not.
    EXPECT_EQ(archive.list()->size(), 6u);
    // The pattern ignores letter case and reaches into folders, and the result comes in name
    // order.
    EXPECT_EQ(*archive.find("*.DDS"),
              (Ogre::StringVector{"sky.dds", "textures/a.dds", "textures/urtd_sky.dds", "urtd_sky.dds"}));
    // The size comes from the list, as the file has not been downloaded: "material script" has 15
    // characters.
    EXPECT_EQ(archive.findFileInfo("*.material")->front().uncompressedSize, 15u);

    // Caught by hand because the description and source are checked too; ADD_FAILURE covers the
    // case that nothing is thrown.
    try {
        archive.create("new.dds");
        ADD_FAILURE() << "create did not throw";
    } catch (const Ogre::UnimplementedException& e) {
        EXPECT_EQ(e.getDescription(),
                  "create of RDArchives is not supported" + kComma + " please call addfile");
        EXPECT_EQ(e.getSource(), "RDArchives::create");
    }
    EXPECT_THROW(archive.remove("sky.dds"), Ogre::UnimplementedException);

    // The arrived DDS lands in the packed archive; the next open finds it current.
    ASSERT_TRUE(pump([&] { return !downloads().get(AString(server.url("/files/sky.dds.7z"))); }));
    EXPECT_EQ(readAll(archive.open("sky.dds")), "sky on demand");
    // A second load without unload reads nothing again.
    fs::remove(base + ".uls");
    EXPECT_NO_THROW(archive.load());
}

TEST_F(OnDemandTest, AReadOnlyPackedArchiveCannotTakeDownloads)
{
    const std::string base = makeArchive("ro", {{"a.png", bytesOf("missing"), false}});
    // Must stay alive until the end of the test: while it holds the lock, the second archive
    // cannot open the same files for writing.
    Kest::KestArchive holder(base, "KestFilesystem");
    holder.load(); // holds the write lock
    Kest::RuntimeDownloadArchive archive(base, "RuntimeDownloadFilesystem", &factory());
    try {
        archive.load();
        ADD_FAILURE() << "load did not throw";
    } catch (const Ogre::InternalErrorException& e) {
        EXPECT_EQ(e.getDescription(),
                  base + " - error when opening archive: cannot open idx or dat file, filestream bad.");
        EXPECT_EQ(e.getSource(), "KestArchive::load");
    }
}

TEST_F(OnDemandTest, UpFrontDownloadReportsProgressInListedSizes)
{
    Progress progress;
    factory().setListener(&progress);
    const std::size_t before = factory().getQueue().size();
    ASSERT_EQ(before, 0u);
    // With an empty queue the run finishes inside the call, without pumping. That is why the real
    // run below is awaited with finished == 2.
    factory().updateNoRuntimeTypeFiles();
    EXPECT_EQ(progress.finished, 1);

    // Two files of 100 and 300 bytes: once the first is in, the second starts at 25.
    const Bytes a = randomBytes(100, 1);
    const Bytes b = randomBytes(300, 2);
    // Set before load(), because the queue entries made there already hold the complete URL with
    // "?k=1" at the end.
    factory().setQueryData(AString("k=1"));
    const std::string base = makeArchive("bulk", {{"a.material", a}, {"b.material", b}});
    Kest::RuntimeDownloadArchive archive(base, "RuntimeDownloadFilesystem", &factory());
    archive.load();
    ASSERT_EQ(factory().getQueue().size(), 2u);
    EXPECT_EQ(factory().getQueue()[0].url.getString(), server.url("/files/a.material.7z") + "?k=1");

    factory().updateNoRuntimeTypeFiles();
    ASSERT_TRUE(pump([&] { return progress.finished == 2; }));
    EXPECT_EQ(readAll(archive.open("a.material")), std::string(a.begin(), a.end()));
    EXPECT_EQ(readAll(archive.open("b.material")), std::string(b.begin(), b.end()));
    ASSERT_FALSE(progress.reports.empty());
    // The first report of the second file says a quarter is done.
    bool sawQuarter = false;
    // An empty message marks plain progress. The share is counted in listed sizes, not package
    // sizes: after the first file it is 100 of 400 bytes, or 25 percent.
    for (const auto& r : progress.reports) {
        EXPECT_TRUE(r.message.empty()) << r.message;
        EXPECT_GE(r.percent, 0);
        EXPECT_LE(r.percent, 100);
        if (r.file == "b.material.7z" && r.percent == 25)
            sawQuarter = true;
    }
    EXPECT_TRUE(sawQuarter);
    EXPECT_TRUE(factory().getQueue().empty());
    // Downloaded packages do not stay in the cache.
    EXPECT_FALSE(fs::exists("cache/a.material.7z"));
}

TEST_F(OnDemandTest, APackageThatDoesNotMatchTheListIsFetchedAgainLater)
{
    Progress progress;
    factory().setListener(&progress);
    const Bytes listed = bytesOf("the listed content");
    const std::string base = makeArchive("bad", {{"bad.material", listed, false, false}});
    // The server's package carries other bytes, under a record that claims them.
    servePackage("bad.material", bytesOf("something else!"));
    // The package agrees with its own record, so it is the comparison with the list that turns it
    // down.
    Kest::RuntimeDownloadArchive archive(base, "RuntimeDownloadFilesystem", &factory());
    archive.load();
    factory().updateNoRuntimeTypeFiles();
    const AString url(server.url("/files/bad.material.7z"));
    // Waits for the error message and not for the end of the run, because a rejected package keeps
    // the run open until a retry succeeds.
    ASSERT_TRUE(pump([&] { return !progress.reports.empty() && !progress.reports.back().message.empty(); }));
    EXPECT_EQ(progress.reports.back().message, "Error when decompression.");
    ASSERT_NE(downloads().get(url), nullptr);
    // The nominal delay before the retry; the fixture's scale shortens the wait but not this
    // value.
    EXPECT_EQ(downloads().get(url)->delay, 3000u);
    EXPECT_FALSE(archive.getPackedArchive().exists("bad.material"));

    // Once the server has the right package, the retry brings it in.
    servePackage("bad.material", listed);
    ASSERT_TRUE(pump([&] { return progress.finished == 1; }));
    EXPECT_EQ(readAll(archive.open("bad.material")), "the listed content");
}

TEST_F(OnDemandTest, FactoryKeepsFileTypesAndTheirCacheFolder)
{
    Kest::RuntimeDownloadPNG other;
    RuntimeDownloadArchiveFactory::FilePlugin* before = factory().getRuntimeTypePlugin("png");
    ASSERT_NE(before, nullptr);
    // A type registered for the same extension replaces the earlier one. The lookup distinguishes
    // letter case, unlike the file names in an archive.
    factory().addRuntimeType(&other);
    EXPECT_EQ(factory().getRuntimeTypePlugin("png"), &other);
    EXPECT_EQ(factory().getRuntimeTypePlugin("PNG"), nullptr);
    factory().setCachePath(AString("/elsewhere/"));
    EXPECT_EQ(other.getCachePath().getString(), "/elsewhere/");
    EXPECT_EQ(factory().getRuntimeTypePlugin("dds")->getCachePath().getString(), "/elsewhere/");
    // Puts the first type back before the local one is destroyed. It was not registered when the
    // path changed, so the new folder it shows below was handed over by addRuntimeType.
    factory().addRuntimeType(before);
    EXPECT_EQ(before->getCachePath().getString(), "/elsewhere/");
}

TEST_F(OnDemandTest, ABlockingFileReturnsTheRealBytesAfterRetries)
{
    blockPlugins.push_back(std::make_unique<Kest::BlockDownloadFile>("scene"));
    factory().addRuntimeType(blockPlugins.back().get());
    const Bytes scene = bytesOf("<scene>terrain</scene>");
    const std::string base = makeArchive("scenes", {{"maps/town.scene", scene, false, false}});
    Kest::RuntimeDownloadArchive archive(base, "RuntimeDownloadFilesystem", &factory());
    archive.load();

    // Fails twice (404), then the package is there: the waits are 3000 and 6000 ms,
    // slept at 1/100 here.
    const AString url(server.url("/files/maps/town.scene.7z"));
    servePackage("maps/town.scene", scene);
    server.refuseNext("maps/town.scene.7z", 2);
    // No pump is needed: the open itself waits, delivers the download events and goes through the
    // retries before it returns.
    Ogre::DataStreamPtr stream = archive.open("maps/town.scene");
    EXPECT_EQ(readAll(stream), "<scene>terrain</scene>");
    // Two refused requests and the one that succeeded.
    EXPECT_EQ(server.requestCount("/files/maps/town.scene.7z"), 3u);
    EXPECT_EQ(downloads().get(url), nullptr);
    EXPECT_GE(logged("onDownloadFailed: " + url.getString()), 2u);
}

TEST_F(OnDemandTest, ABlockingFileNeverWaitsForever)
{
    blockPlugins.push_back(std::make_unique<Kest::BlockDownloadFile>("smap"));
    Kest::BlockDownloadFile& smap = *blockPlugins.back();
    factory().addRuntimeType(&smap);
    // Far below the 3000 ms allowed further down, so a slow machine does not fail the test while
    // an unlimited wait would.
    smap.setWaitLimit(300);
    const std::string base = makeArchive("maps", {{"never.smap", bytesOf("never served"), false, false}});
    Kest::RuntimeDownloadArchive archive(base, "RuntimeDownloadFilesystem", &factory());
    archive.load();
    const std::int64_t start = Kest::monotonicMs();
    // Giving up yields a null stream, not a placeholder.
    EXPECT_FALSE(archive.open("never.smap"));
    EXPECT_LT(Kest::monotonicMs() - start, 3000);
    EXPECT_EQ(logged("BlockDownloadFile: gave up waiting for " + server.url("/files/never.smap.7z")), 1u);
}

TEST_F(OnDemandTest, ABlockingFileWhoseDownloadBelongsToTheUpFrontOneEndsWithIt)
{
    blockPlugins.push_back(std::make_unique<Kest::BlockDownloadFile>("scene"));
    factory().addRuntimeType(blockPlugins.back().get());
    Progress progress;
    factory().setListener(&progress);
    // The "urtd" prefix puts the file in the up-front queue although its extension has a blocking
    // type, so both ways lead to the same URL.
    const std::string base = makeArchive("shared", {{"urtd_town.scene", bytesOf("<scene/>")}});
    Kest::RuntimeDownloadArchive archive(base, "RuntimeDownloadFilesystem", &factory());
    archive.load();
    factory().updateNoRuntimeTypeFiles();
    const AString url(server.url("/files/urtd_town.scene.7z"));
    ASSERT_NE(downloads().get(url), nullptr);
    // The cast yields the address of the factory's Listener base, the form in which the task
    // stores it.
    EXPECT_EQ(downloads().get(url)->listener, static_cast<MultiThreadDownload::Listener*>(&factory()));

    // The wait delivers the up-front download's events; when its task is gone the file
    // is in the packed archive and the wait ends.
    EXPECT_EQ(readAll(archive.open("urtd_town.scene")), "<scene/>");
    // The test never pumped, so the up-front run was finished by the events delivered inside the
    // blocking open.
    EXPECT_EQ(progress.finished, 1);
    EXPECT_EQ(
        logged("BlockDownloadFile: the download of " + url.getString() + " ended without arriving here"), 1u);
}

TEST_F(OnDemandTest, TheUpFrontDownloadMovesOnWhenAFileTypeBroughtItsFileIn)
{
    Progress progress;
    factory().setListener(&progress);
    const std::string base = makeArchive("both", {{"urtd_sky.dds", bytesOf("the sky")}});
    Kest::RuntimeDownloadArchive archive(base, "RuntimeDownloadFilesystem", &factory());
    archive.load();
    ASSERT_EQ(factory().getQueue().size(), 1u);
    // Opened before the up-front download starts: the DDS file type owns the download.
    ASSERT_TRUE(archive.open("urtd_sky.dds"));
    // The URL already has a task that reports to the DDS type and not to the factory. The run must
    // still notice that the file came in, or it would never finish.
    factory().updateNoRuntimeTypeFiles();
    ASSERT_TRUE(pump([&] { return progress.finished == 1; }));
    EXPECT_EQ(readAll(archive.open("urtd_sky.dds")), "the sky");
    EXPECT_TRUE(factory().getQueue().empty());
    // One request shows that the up-front run did not fetch the file a second time.
    EXPECT_EQ(server.requestCount("/files/urtd_sky.dds.7z"), 1u);
}

TEST_F(OnDemandTest, AMissingTextureShowsThePlaceholderUntilTheRealOneArrives)
{
    // 64 pixels a side against the placeholder's 32, so the width alone tells which picture the
    // texture holds.
    const Bytes real = png(64, 64);
    const std::string base = makeArchive("gui", {{"tex/real.png", real}});
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.createResourceGroup("OnDemandTest");
    // Here Ogre finds the factory by its type name and creates the archive itself, where the other
    // tests mostly build one by hand.
    groups.addResourceLocation(base, "RuntimeDownloadFilesystem", "OnDemandTest");
    Ogre::TexturePtr texture = Ogre::TextureManager::getSingleton().load("tex/real.png", "OnDemandTest");
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->getWidth(), 32u);
    const AString url(server.url("/files/tex/real.png.7z"));
    ASSERT_NE(downloads().get(url), nullptr);

    ASSERT_TRUE(pump([&] { return !downloads().get(url); }));
    // The same texture object is reloaded in place, so holders of the pointer see the real picture
    // without asking again.
    EXPECT_EQ(texture->getWidth(), 64u);
    Ogre::Image back(Ogre::PF_BYTE_RGBA, 64, 64);
    texture->getBuffer()->blitToMemory(back.getPixelBox());
    for (auto [x, y] : {std::pair<int, int>{0, 0}, {63, 5}, {17, 42}}) {
        Ogre::ColourValue c = back.getColourAt(x, y, 0);
        // The tolerance stays below one step of the channel, so a neighbouring pixel would fail.
        EXPECT_NEAR(c.r * 255.0f, x, 0.6f);
        EXPECT_NEAR(c.g * 255.0f, y, 0.6f);
    }
    EXPECT_FALSE(fs::exists("cache/tex/real.png.7z"));
    groups.destroyResourceGroup("OnDemandTest");
}

TEST_F(OnDemandTest, AnArrivedMeshIsReloadedWithItsMaterials)
{
    // The arriving mesh is the placeholder box under another material.
    std::vector<unsigned char> box = Kest::Placeholders::mesh();
    // Strings in a mesh file end with a line break, here "\r\n". The old name takes 11 bytes and
    // the new one with a bare "\n" takes 9, which gives the two bytes taken off the lengths.
    const std::string from = "BaseWhite\r\n";
    std::string text(box.begin(), box.end());
    Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create("TestBlue", "General");
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), "TestBlue\n");
    // The chunk lengths of the sub-mesh and the mesh shrink by two bytes.
    Bytes real(text.begin(), text.end());
    // A chunk starts with a two-byte id and then its length in four bytes, lowest byte first, so
    // the length lies at at + 2 to at + 5.
    auto shrink = [&](std::size_t at) {
        std::uint32_t length =
            real[at + 2] | (real[at + 3] << 8) | (real[at + 4] << 16) | (real[at + 5] << 24);
        length -= 2;
        for (int i = 0; i < 4; ++i)
            real[at + 2 + i] = static_cast<unsigned char>(length >> (8 * i));
    };
    // Two bytes of id, 22 of version text and a newline put this chunk at 25. Its six-byte header
    // and one flag byte put the sub-mesh at 32. Both enclose the material name, so both lengths
    // must change.
    shrink(25); // the mesh chunk
    shrink(32); // the sub-mesh chunk
    const std::string base = makeArchive("meshes", {{"props/crate.mesh", real}});
    // In the group of the materials, where meshes find them.
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.addResourceLocation(base, "RuntimeDownloadFilesystem", "General");
    Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().load("props/crate.mesh", "General");
    ASSERT_TRUE(mesh);
    // Checked before pumping, while the placeholder is still in place; after the arrival the same
    // mesh object shows the new material.
    EXPECT_EQ(mesh->getSubMesh(0)->getMaterialName(), "BaseWhite");
    const AString url(server.url("/files/props/crate.mesh.7z"));
    ASSERT_TRUE(pump([&] { return !downloads().get(url); }));
    EXPECT_EQ(mesh->getSubMesh(0)->getMaterialName(), "TestBlue");
    EXPECT_TRUE(material->isLoaded());
    Ogre::MeshManager::getSingleton().remove(mesh);
    groups.removeResourceLocation(base, "General");
}

} // namespace
