// The archives as the rendering library uses them: registered factories, resource
// locations of type "KestFilesystem", streams through the resource group manager, and the
// proxy archive. An Ogre::Root without a render system is enough.

#include "ArchiveTestSupport.h"
#include "KestArchive.h"
#include "KestArchiveFactory.h"
#include "KestCacheDataStream.h"
#include "ProxyArchive.h"
#include "ProxyArchiveFactory.h"

#include <OgreArchiveManager.h>
#include <OgreException.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace KestTest;
using Kest::AString;

namespace {

const std::string kComma = "\xEF\xBC\x8C"; // U+FF0C FULLWIDTH COMMA

class CapturingLog : public Ogre::LogListener {
public:
    void messageLogged(const Ogre::String& message, Ogre::LogMessageLevel level, bool, const Ogre::String&,
                       bool&) override
    {
        lines.emplace_back(level, message);
    }
    bool has(Ogre::LogMessageLevel level, const std::string& text) const
    {
        for (const auto& line : lines) {
            if (line.first == level && line.second == text)
                return true;
        }
        return false;
    }
    std::vector<std::pair<Ogre::LogMessageLevel, std::string>> lines;
};

// One Root for the whole program: the rendering library allows one per process.
class OgreEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        logManager = new Ogre::LogManager();
        Ogre::Log* log = logManager->createLog("KestArchiveTests.log", true, false, true);
        log->addListener(&capture);
        root = new Ogre::Root("", "", "");
        Ogre::ArchiveManager::getSingleton().addArchiveFactory(&kestFactory);
        Ogre::ArchiveManager::getSingleton().addArchiveFactory(&proxyFactory);
    }
    void TearDown() override
    {
        delete root;
        delete logManager;
    }

    static CapturingLog capture;
    static Kest::KestArchiveFactory kestFactory;
    static Kest::ProxyArchiveFactory proxyFactory;

private:
    Ogre::LogManager* logManager = nullptr;
    Ogre::Root* root = nullptr;
};

CapturingLog OgreEnvironment::capture;
Kest::KestArchiveFactory OgreEnvironment::kestFactory;
Kest::ProxyArchiveFactory OgreEnvironment::proxyFactory;

const ::testing::Environment* const kOgre = ::testing::AddGlobalTestEnvironment(new OgreEnvironment);

std::string readAll(const Ogre::DataStreamPtr& stream)
{
    return stream ? stream->getAsString() : "<null>";
}

template <class E, class F>
void expectOgreError(F&& call, const std::string& source, const std::string& description)
{
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const E& error) {
        EXPECT_EQ(error.getSource(), source);
        EXPECT_EQ(error.getDescription(), description);
    } catch (const Ogre::Exception& other) {
        ADD_FAILURE() << "wrong exception: " << other.getFullDescription();
    }
}

class KestArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Bytes text;
        for (int i = 0; i < 500; ++i)
            text.push_back(static_cast<unsigned char>("abcdef\n"[i % 7]));
        compressible = text;
        writeArchive(base(), {{"a.txt", bytesOf("hello"), false},
                              {"ui/b.txt", bytesOf("world!"), false},
                              {"packed.txt", compressible, true}});
        OgreEnvironment::capture.lines.clear();
    }
    std::string base() const { return dir.file("res"); }

    TempDir dir;
    Bytes compressible;
};

} // namespace

TEST_F(KestArchiveTest, FactoryMakesUnloadedArchivesOfItsType)
{
    Kest::KestArchiveFactory& factory = OgreEnvironment::kestFactory;
    EXPECT_EQ(factory.getType(), "KestFilesystem");
    EXPECT_EQ(&factory.getType(), &Kest::KestArchiveFactory().getType());
    Ogre::Archive* archive = factory.createInstance(base());
    EXPECT_EQ(archive->getType(), "KestFilesystem");
    EXPECT_EQ(archive->getName(), base());
    EXPECT_TRUE(archive->list()->empty());
    EXPECT_TRUE(archive->isCaseSensitive());
    factory.destroyInstance(archive);
    factory.destroyInstance(nullptr);
}

TEST_F(KestArchiveTest, ResourceGroupManagerServesTheEntries)
{
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.createResourceGroup("KestTest");
    groups.addResourceLocation(base(), "KestFilesystem", "KestTest");
    groups.initialiseResourceGroup("KestTest");

    EXPECT_TRUE(groups.resourceExists("KestTest", "ui/b.txt"));
    EXPECT_EQ(readAll(groups.openResource("a.txt", "KestTest")), "hello");
    Ogre::DataStreamPtr packed = groups.openResource("packed.txt", "KestTest");
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->size(), compressible.size());
    EXPECT_EQ(packed->getAsString(), std::string(compressible.begin(), compressible.end()));
    EXPECT_EQ(groups.findGroupContainingResource("ui/b.txt"), "KestTest");

    Ogre::FileInfoListPtr infos = groups.findResourceFileInfo("KestTest", "ui/*");
    ASSERT_EQ(infos->size(), 1u);
    EXPECT_EQ(infos->front().filename, "ui/b.txt");
    EXPECT_EQ(infos->front().basename, "b.txt");
    EXPECT_EQ(infos->front().path, "ui/");
    EXPECT_EQ(infos->front().compressedSize, 6u);
    EXPECT_EQ(infos->front().uncompressedSize, 6u);
    groups.destroyResourceGroup("KestTest");
}

TEST_F(KestArchiveTest, ArchiveQueries)
{
    Kest::KestArchive archive(base(), "KestFilesystem");
    archive.load();
    EXPECT_FALSE(archive.isReadOnly());
    EXPECT_EQ(*archive.list(), (Ogre::StringVector{"a.txt", "ui/b.txt", "packed.txt"}));
    EXPECT_EQ(*archive.find("*.TXT"), (Ogre::StringVector{"a.txt", "ui/b.txt", "packed.txt"}));
    EXPECT_EQ(*archive.find("UI/*"), (Ogre::StringVector{"ui/b.txt"}));
    Ogre::FileInfoListPtr packedInfo = archive.findFileInfo("packed*");
    ASSERT_EQ(packedInfo->size(), 1u);
    EXPECT_EQ(packedInfo->front().archive, &archive);
    EXPECT_EQ(packedInfo->front().uncompressedSize, compressible.size());
    EXPECT_LT(packedInfo->front().compressedSize, compressible.size());
    EXPECT_EQ(archive.listFileInfo()->size(), 3u);

    struct stat info;
    ASSERT_EQ(::stat((base() + ".dat").c_str(), &info), 0);
    EXPECT_EQ(archive.getModifiedTime("a.txt"), info.st_mtime);
    EXPECT_EQ(archive.getModifiedTime("no such name"), info.st_mtime);

    EXPECT_FALSE(archive.open("missing.txt"));
    EXPECT_TRUE(OgreEnvironment::capture.has(Ogre::LML_CRITICAL,
                                             "open failed, not in KestArchive filelist: missing.txt"));
    EXPECT_FALSE(archive.open("A.TXT"));

    archive.remove("a.txt");
    EXPECT_FALSE(archive.exists("a.txt"));
    EXPECT_EQ(archive.list()->size(), 3u);
    EXPECT_EQ(archive.getRecordOffset(AString("ui/b.txt")), 4 + 294);
    EXPECT_TRUE(archive.isCurrent(AString("ui/b.txt"), makeRecord("ui/b.txt", bytesOf("world!"), 6)));

    expectOgreError<Ogre::UnimplementedException>([&] { archive.create("new.txt"); }, "KestArchive::create",
                                                  "create of kest archives is not supported" + kComma +
                                                      " please call addfile");
}

TEST_F(KestArchiveTest, LoadFailureIsTheRenderingLibrarysException)
{
    Kest::KestArchive archive(dir.file("no/such/folder/res"), "KestFilesystem");
    expectOgreError<Ogre::InternalErrorException>(
        [&] { archive.load(); }, "KestArchive::load",
        dir.file("no/such/folder/res") +
            " - error when opening archive: cannot open idx or dat file, filestream bad.");
}

TEST_F(KestArchiveTest, SecondArchiveOnTheSameFilesIsReadOnly)
{
    Kest::KestArchive writer(base(), "KestFilesystem");
    writer.load();
    Kest::KestArchive reader(base(), "KestFilesystem");
    reader.load();
    EXPECT_FALSE(writer.isReadOnly());
    EXPECT_TRUE(reader.isReadOnly());
    EXPECT_EQ(readAll(reader.open("ui/b.txt")), "world!");
}

TEST_F(KestArchiveTest, AddPackageReportsThroughTheLogAndTheErrorBox)
{
    std::vector<std::string> boxes;
    Kest::KestArchive::setErrorBoxHandler([&](const std::string& text) { boxes.push_back(text); });
    Kest::KestArchive archive(base(), "KestFilesystem");
    archive.load();
    std::string path = writeUpdatePackage(dir.path(), "new.txt.7z",
                                          makeRecord("new.txt", bytesOf("fresh"), 5), bytesOf("fresh"));
    EXPECT_TRUE(archive.addPackage(AString(path)));
    EXPECT_EQ(readAll(archive.open("new.txt")), "fresh");
    EXPECT_FALSE(archive.addPackage(AString(path)));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "ARCHIVE_ADD::SameHashError\nThe update package is old version, please check your network: " +
                  path);
    EXPECT_TRUE(OgreEnvironment::capture.has(Ogre::LML_CRITICAL, boxes[0]));
    EXPECT_FALSE(archive.addPackage(AString(dir.file("update.lst"))));
    EXPECT_TRUE(
        OgreEnvironment::capture.has(Ogre::LML_NORMAL, "Can't add a idx File: " + dir.file("update.lst")));
    Kest::KestArchive::setErrorBoxHandler(nullptr);

    archive.remove("a.txt");
    ASSERT_TRUE(archive.defragment());
    EXPECT_EQ(*archive.list(), (Ogre::StringVector{"new.txt", "packed.txt", "ui/b.txt"}));
}

TEST_F(KestArchiveTest, CacheStreamPositions)
{
    Kest::KestArchive archive(base(), "KestFilesystem");
    archive.load();
    Ogre::DataStreamPtr stream = archive.open("packed.txt");
    ASSERT_TRUE(stream);
    auto* cache = dynamic_cast<Kest::KestCacheDataStream*>(stream.get());
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(Bytes(cache->getMd5(), cache->getMd5() + 16), md5(snappyCompress(compressible)));
    EXPECT_TRUE(stream->isReadable());
    EXPECT_FALSE(stream->isWriteable());
    EXPECT_EQ(stream->getName(), "packed.txt");

    EXPECT_EQ(stream->getLine(), "abcdef");
    EXPECT_EQ(stream->tell(), 7u);
    char buffer[4];
    EXPECT_EQ(stream->read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    stream->skip(-100);
    EXPECT_EQ(stream->tell(), 0u);
    stream->skip(1000000);
    EXPECT_TRUE(stream->eof());
    EXPECT_EQ(stream->read(buffer, 4), 0u);
    stream->seek(compressible.size() - 2);
    EXPECT_EQ(stream->read(buffer, 4), 2u);
    stream->seek(compressible.size() + 10);
    EXPECT_EQ(stream->tell(), compressible.size());
    EXPECT_EQ(stream->write("x", 1), 0u);
    stream->close();
    stream->seek(0);
    EXPECT_EQ(stream->read(buffer, 1), 1u); // close keeps the bytes
}

TEST(ProxyArchiveTest, ServesFilesOfOtherGroups)
{
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("plain").c_str(), 0755), 0);
    writeFile(dir.file("plain/data.cfg"), bytesOf("from group A"));
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.createResourceGroup("GroupA");
    groups.addResourceLocation(dir.file("plain"), "FileSystem", "GroupA");
    groups.initialiseResourceGroup("GroupA");

    Kest::ProxyArchiveFactory& factory = OgreEnvironment::proxyFactory;
    EXPECT_EQ(factory.getType(), "ProxyArchive");
    auto* proxy = static_cast<Kest::ProxyArchive*>(factory.createInstance("proxy"));
    EXPECT_EQ(factory.getArchives().at("proxy"), proxy);
    Kest::ProxyArchiveFactory copy(factory);
    EXPECT_EQ(copy.getArchives().count("proxy"), 1u);
    EXPECT_EQ(proxy->getType(), "ProxyArchive");
    EXPECT_EQ(proxy->getFactory(), &factory);
    EXPECT_FALSE(proxy->isReadOnly());
    EXPECT_FALSE(proxy->isCaseSensitive());

    EXPECT_FALSE(proxy->exists("data.cfg"));
    EXPECT_TRUE(proxy->list()->empty());
    EXPECT_FALSE(proxy->open("data.cfg"));
    EXPECT_EQ(proxy->getModifiedTime("data.cfg"), 0);

    EXPECT_EQ(readAll(proxy->create("data.cfg")), "from group A");
    EXPECT_TRUE(proxy->exists("data.cfg"));
    EXPECT_EQ(readAll(proxy->open("data.cfg", true)), "from group A");
    EXPECT_EQ(*proxy->list(), Ogre::StringVector{"data.cfg"});
    EXPECT_EQ(*proxy->find("DATA.*"), Ogre::StringVector{"data.cfg"});
    ASSERT_EQ(proxy->listFileInfo()->size(), 1u);
    EXPECT_EQ(proxy->findFileInfo("*.cfg")->front().filename, "data.cfg");
    EXPECT_TRUE(proxy->findFileInfo("*.png")->empty());
    EXPECT_EQ(proxy->getModifiedTime("data.cfg"), groups.resourceModifiedTime("GroupA", "data.cfg"));
    proxy->load();
    proxy->unload();
    EXPECT_TRUE(proxy->exists("data.cfg"));

    expectOgreError<Ogre::ItemIdentityException>([&] { proxy->open("data.cfg", false); },
                                                 "ProxyArchive::open",
                                                 "open of ProxyArchive" + kComma + "readOnly must be true.");
    expectOgreError<Ogre::ItemIdentityException>([&] { proxy->create("data.cfg"); }, "ProxyArchive::create",
                                                 "create of ProxyArchive" + kComma + "File already exist.");
    expectOgreError<Ogre::UnimplementedException>([&] { proxy->remove("data.cfg"); }, "ProxyArchive::remove",
                                                  "remove of ProxyArchive is not supported" + kComma +
                                                      " please call addfile");
    EXPECT_THROW(proxy->create("nobody-has-this.cfg"), Ogre::Exception);
    EXPECT_FALSE(proxy->exists("nobody-has-this.cfg"));

    // A file that its group no longer reports drops out of the file infos.
    groups.destroyResourceGroup("GroupA");
    groups.createResourceGroup("GroupA");
    EXPECT_TRUE(proxy->listFileInfo()->empty());
    EXPECT_EQ(proxy->list()->size(), 1u);
    groups.destroyResourceGroup("GroupA");

    factory.destroyInstance(proxy);
    EXPECT_EQ(factory.getArchives().count("proxy"), 0u);
}

TEST(ProxyArchiveTest, ResourceLocationOfTheProxyType)
{
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.createResourceGroup("ProxyGroup");
    groups.addResourceLocation("shared-proxy", "ProxyArchive", "ProxyGroup");
    EXPECT_EQ(OgreEnvironment::proxyFactory.getArchives().count("shared-proxy"), 1u);
    groups.initialiseResourceGroup("ProxyGroup");
    EXPECT_FALSE(groups.resourceExists("ProxyGroup", "anything"));
    groups.destroyResourceGroup("ProxyGroup");
}
