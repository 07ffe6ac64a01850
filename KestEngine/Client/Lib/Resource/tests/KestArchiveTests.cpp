// The archives as the rendering library uses them: registered factories, resource
// locations of type "KestFilesystem", streams through the resource group manager, and the
// proxy archive. An Ogre::Root without a render system is enough.

#include "ArchiveTestSupport.h"
#include "KestArchive.h"
#include "KestArchiveFactory.h"
#include "KestCacheDataStream.h"
#include "KestFileDataStream.h"
#include "ProxyArchive.h"
#include "ProxyArchiveFactory.h"

#include <OgreArchiveManager.h>
#include <OgreException.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace KestTest;
using Kest::AString;

namespace {

// The exception texts compared below contain this character and not an ASCII comma. Spelling it as
// UTF-8 bytes keeps the comparison independent of the encoding the source is read in.
const std::string kComma = "\xEF\xBC\x8C"; // U+FF0C FULLWIDTH COMMA

class CapturingLog : public Ogre::LogListener {
public:
    void messageLogged(const Ogre::String& message, Ogre::LogMessageLevel level, bool, const Ogre::String&,
                       bool&) override
    {
        // The level is kept with the text, because the tests tell critical messages from normal
        // ones.
        lines.emplace_back(level, message);
    }
    // The whole message has to match, not a part of it, so a changed wording fails the test that
    // asks for it.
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
        // The log manager has to exist before Root, which otherwise makes one of its own, and the
        // listener is attached before Root starts to log. The factories come last because the
        // archive manager is created by Root.
        logManager = new Ogre::LogManager();
        // This is the default log, without debugger output and with its file suppressed, so
        // messages reach the listener and no log file is left behind.
        Ogre::Log* log = logManager->createLog("KestArchiveTests.log", true, false, true);
        log->addListener(&capture);
        root = new Ogre::Root("", "", "");
        Ogre::ArchiveManager::getSingleton().addArchiveFactory(&kestFactory);
        Ogre::ArchiveManager::getSingleton().addArchiveFactory(&proxyFactory);
    }
    void TearDown() override
    {
        // The reverse of the set-up order: Root still logs while it shuts down, so the log manager
        // must outlive it.
        delete root;
        delete logManager;
    }

    // These are static so that tests can reach them without the environment object. The archive
    // manager keeps plain pointers to the factories, and static objects outlive the Root that
    // TearDown deletes.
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

// Initialising this constant registers the environment before main runs. GoogleTest takes
// ownership of the object, so it is not deleted here.
const ::testing::Environment* const kOgre = ::testing::AddGlobalTestEnvironment(new OgreEnvironment);

// A null stream becomes a text that matches no expected content, so the comparison fails with a
// readable message and nothing is dereferenced.
std::string readAll(const Ogre::DataStreamPtr& stream)
{
    return stream ? stream->getAsString() : "<null>";
}

// Runs the call and checks the source and description of the exception. E has to derive from
// Ogre::Exception, and its handler has to stand first, or the general one would catch E as well
// and report it as the wrong type.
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
        // 500 bytes of the seven-byte line "abcdef\n", which compress well and give the stream
        // test known line ends: the second line starts at 7.
        Bytes text;
        for (int i = 0; i < 500; ++i)
            text.push_back(static_cast<unsigned char>("abcdef\n"[i % 7]));
        compressible = text;
        // The order here is the order in the index, which the list and record offset checks rely
        // on. Only packed.txt is stored compressed.
        writeArchive(base(), {{"a.txt", bytesOf("hello"), false},
                              {"ui/b.txt", bytesOf("world!"), false},
                              {"packed.txt", compressible, true}});
        // The capture is shared by the whole program; without clearing it, a message from an
        // earlier test could satisfy a check in this one.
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
    // Compares addresses, not text: separate factories have to return the same string object, so
    // the reference does not depend on the life of one factory.
    EXPECT_EQ(&factory.getType(), &Kest::KestArchiveFactory().getType());
    Ogre::Archive* archive = factory.createInstance(base());
    EXPECT_EQ(archive->getType(), "KestFilesystem");
    EXPECT_EQ(archive->getName(), base());
    // The files exist already, but the list stays empty until load is called.
    EXPECT_TRUE(archive->list()->empty());
    EXPECT_TRUE(archive->isCaseSensitive());
    factory.destroyInstance(archive);
    // Destroying a null archive has to be accepted as well.
    factory.destroyInstance(nullptr);
}

TEST_F(KestArchiveTest, ResourceGroupManagerServesTheEntries)
{
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.createResourceGroup("KestTest");
    // The type string selects the factory registered in the environment, so from here on the
    // archive is created and loaded by the library and not by the test.
    groups.addResourceLocation(base(), "KestFilesystem", "KestTest");
    groups.initialiseResourceGroup("KestTest");

    EXPECT_TRUE(groups.resourceExists("KestTest", "ui/b.txt"));
    EXPECT_EQ(readAll(groups.openResource("a.txt", "KestTest")), "hello");
    Ogre::DataStreamPtr packed = groups.openResource("packed.txt", "KestTest");
    ASSERT_TRUE(packed);
    // The stream reports the unpacked size, not the size in the data file.
    EXPECT_EQ(packed->size(), compressible.size());
    EXPECT_EQ(packed->getAsString(), std::string(compressible.begin(), compressible.end()));
    EXPECT_EQ(groups.findGroupContainingResource("ui/b.txt"), "KestTest");

    Ogre::FileInfoListPtr infos = groups.findResourceFileInfo("KestTest", "ui/*");
    ASSERT_EQ(infos->size(), 1u);
    EXPECT_EQ(infos->front().filename, "ui/b.txt");
    EXPECT_EQ(infos->front().basename, "b.txt");
    // The path keeps its trailing slash, so path and basename together give the filename again.
    EXPECT_EQ(infos->front().path, "ui/");
    // The entry is stored as it is, so both sizes are the six bytes of "world!".
    EXPECT_EQ(infos->front().compressedSize, 6u);
    EXPECT_EQ(infos->front().uncompressedSize, 6u);
    // The manager lives as long as the program, so the group is taken down before the fixture's
    // folder goes away.
    groups.destroyResourceGroup("KestTest");
}

TEST_F(KestArchiveTest, ArchiveQueries)
{
    Kest::KestArchive archive(base(), "KestFilesystem");
    archive.load();
    EXPECT_FALSE(archive.isReadOnly());
    EXPECT_EQ(*archive.list(), (Ogre::StringVector{"a.txt", "ui/b.txt", "packed.txt"}));
    // Patterns ignore case although the archive calls itself case sensitive, and the star also
    // matches across a slash, as "ui/b.txt" shows. Opening by name, checked below with "A.TXT",
    // stays exact.
    EXPECT_EQ(*archive.find("*.TXT"), (Ogre::StringVector{"a.txt", "ui/b.txt", "packed.txt"}));
    EXPECT_EQ(*archive.find("UI/*"), (Ogre::StringVector{"ui/b.txt"}));
    Ogre::FileInfoListPtr packedInfo = archive.findFileInfo("packed*");
    ASSERT_EQ(packedInfo->size(), 1u);
    EXPECT_EQ(packedInfo->front().archive, &archive);
    EXPECT_EQ(packedInfo->front().uncompressedSize, compressible.size());
    EXPECT_LT(packedInfo->front().compressedSize, compressible.size());
    EXPECT_EQ(archive.listFileInfo()->size(), 3u);

    // An entry has no time of its own: each name, even an unknown one, gets the modification time
    // of the data file.
    struct stat info;
    ASSERT_EQ(::stat((base() + ".dat").c_str(), &info), 0);
    EXPECT_EQ(archive.getModifiedTime("a.txt"), info.st_mtime);
    EXPECT_EQ(archive.getModifiedTime("no such name"), info.st_mtime);

    // A missing name gives a null stream and a critical log line, not an exception.
    EXPECT_FALSE(archive.open("missing.txt"));
    EXPECT_TRUE(OgreEnvironment::capture.has(Ogre::LML_CRITICAL,
                                             "open failed, not in KestArchive filelist: missing.txt"));
    EXPECT_FALSE(archive.open("A.TXT"));

    // Removing an entry hides it from exists but keeps its record, so the list still has three
    // names. It takes a defragment to drop it.
    archive.remove("a.txt");
    EXPECT_FALSE(archive.exists("a.txt"));
    EXPECT_EQ(archive.list()->size(), 3u);
    // The record of "ui/b.txt" is the second in the index: 4 magic bytes plus one record of 294
    // bytes make 298. The removed "a.txt" still takes up its place.
    EXPECT_EQ(archive.getRecordOffset(AString("ui/b.txt")), 4 + 294);
    EXPECT_TRUE(archive.isCurrent(AString("ui/b.txt"), makeRecord("ui/b.txt", bytesOf("world!"), 6)));

    expectOgreError<Ogre::UnimplementedException>([&] { archive.create("new.txt"); }, "KestArchive::create",
                                                  "create of kest archives is not supported" + kComma +
                                                      " please call addfile");
}

TEST_F(KestArchiveTest, LoadFailureIsTheRenderingLibrarysException)
{
    // The folder does not exist, so neither file can be opened. The failure has to arrive as an
    // Ogre exception that names the archive, since callers in the rendering library expect that
    // type.
    Kest::KestArchive archive(dir.file("no/such/folder/res"), "KestFilesystem");
    expectOgreError<Ogre::InternalErrorException>(
        [&] { archive.load(); }, "KestArchive::load",
        dir.file("no/such/folder/res") +
            " - error when opening archive: cannot open idx or dat file, filestream bad.");
}

TEST_F(KestArchiveTest, SecondArchiveOnTheSameFilesIsReadOnly)
{
    // While the first archive is loaded it holds the write access. The second one must still load
    // and serve entries, only without the right to change them.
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
    // The handler is set for the class, not for one archive, and it refers to a local vector. It
    // therefore has to be reset before this test ends.
    Kest::KestArchive::setErrorBoxHandler([&](const std::string& text) { boxes.push_back(text); });
    Kest::KestArchive archive(base(), "KestFilesystem");
    archive.load();
    std::string path = writeUpdatePackage(dir.path(), "new.txt.7z",
                                          makeRecord("new.txt", bytesOf("fresh"), 5), bytesOf("fresh"));
    EXPECT_TRUE(archive.addPackage(AString(path)));
    EXPECT_EQ(readAll(archive.open("new.txt")), "fresh");
    // The same package a second time brings content the archive already holds, so it is refused.
    // This is the only one of the two calls that may raise an error box.
    EXPECT_FALSE(archive.addPackage(AString(path)));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "ARCHIVE_ADD::SameHashError\nThe update package is old version, please check your network: " +
                  path);
    EXPECT_TRUE(OgreEnvironment::capture.has(Ogre::LML_CRITICAL, boxes[0]));
    // A list file is turned down too, but with a log line of normal level.
    EXPECT_FALSE(archive.addPackage(AString(dir.file("update.lst"))));
    EXPECT_TRUE(
        OgreEnvironment::capture.has(Ogre::LML_NORMAL, "Can't add a idx File: " + dir.file("update.lst")));
    Kest::KestArchive::setErrorBoxHandler(nullptr);

    // Defragmenting drops the removed "a.txt" and rewrites the rest in name order; before that,
    // "new.txt" was the last one added.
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
    // A compressed entry comes as a stream over its unpacked bytes in memory, a different class
    // from the one used for stored entries.
    auto* cache = dynamic_cast<Kest::KestCacheDataStream*>(stream.get());
    ASSERT_NE(cache, nullptr);
    // The digest is that of the compressed bytes in the data file, not of the unpacked text that
    // the stream returns.
    EXPECT_EQ(Bytes(cache->getMd5(), cache->getMd5() + 16), md5(snappyCompress(compressible)));
    EXPECT_TRUE(stream->isReadable());
    EXPECT_FALSE(stream->isWriteable());
    EXPECT_EQ(stream->getName(), "packed.txt");

    // The line comes back without its newline, but the position moves past it: six characters and
    // the newline make 7.
    EXPECT_EQ(stream->getLine(), "abcdef");
    EXPECT_EQ(stream->tell(), 7u);
    char buffer[4];
    EXPECT_EQ(stream->read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // Moving too far is cut off at both ends of the entry: position 10 minus 100 gives 0, and a
    // skip of a million stops at 500.
    stream->skip(-100);
    EXPECT_EQ(stream->tell(), 0u);
    stream->skip(1000000);
    EXPECT_TRUE(stream->eof());
    EXPECT_EQ(stream->read(buffer, 4), 0u);
    // Two bytes are left from 498 on, so a read of four returns 2 and must not report more.
    stream->seek(compressible.size() - 2);
    EXPECT_EQ(stream->read(buffer, 4), 2u);
    stream->seek(compressible.size() + 10);
    EXPECT_EQ(stream->tell(), compressible.size());
    // The stream is read-only, so a write is answered with 0 bytes and no exception.
    EXPECT_EQ(stream->write("x", 1), 0u);
    stream->close();
    stream->seek(0);
    EXPECT_EQ(stream->read(buffer, 1), 1u); // close keeps the bytes
}

// Stored entries are read from the data file by offset, straight into the caller's buffer
// (large reads) or through a block read ahead (small ones); these cases hold the stream
// against the entry's bytes whatever the order of reads, seeks and skips.
class StoredEntryStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        big = randomBytes(300000, 7); // several read-ahead blocks, not a multiple of one
        // The large entry lies between two others, so a wrong offset or a read past its end would
        // bring in a neighbour's bytes and show up in the comparison.
        writeArchive(base(), {{"first.bin", randomBytes(1000, 3), false},
                              {"big.bin", big, false},
                              {"last.bin", bytesOf("tail"), false}});
        archive.load();
    }
    std::string base() const { return dir.file("stored"); }
    Ogre::DataStreamPtr openBig() const
    {
        Ogre::DataStreamPtr stream = archive.open("big.bin");
        // ASSERT_TRUE cannot be used in a function that returns a value, so the callers check the
        // stream again before they use it.
        EXPECT_TRUE(stream);
        return stream;
    }
    // Reads what is left in chunks of `chunk` bytes.
    static Bytes readRest(Ogre::DataStream& stream, std::size_t chunk)
    {
        Bytes out;
        Bytes buffer(chunk);
        // A read of 0 bytes is the only sign of the end here, so chunk must not be 0 and a stream
        // must not return 0 while bytes are left.
        for (std::size_t n; (n = stream.read(buffer.data(), chunk)) > 0;)
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
        return out;
    }

    // The order of the members matters: archive is initialised through base(), which needs dir,
    // and it is destroyed before the folder is.
    TempDir dir;
    Bytes big;
    Kest::KestArchive archive{base(), "KestFilesystem"};
};

TEST_F(StoredEntryStreamTest, ReadsMatchTheEntryWhateverTheChunkSize)
{
    Ogre::DataStreamPtr stream = openBig();
    ASSERT_TRUE(stream);
    // A stored entry is served by the class that reads from the data file, and its digest is that
    // of the plain content because nothing was compressed.
    auto* file = dynamic_cast<Kest::KestFileDataStream*>(stream.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Bytes(file->getMd5(), file->getMd5() + 16), md5(big));
    EXPECT_EQ(stream->size(), big.size());
    EXPECT_EQ(stream->getName(), "big.bin");
    EXPECT_FALSE(stream->isWriteable());
    // The sizes run from single bytes through the values just around 65536 to the whole entry and
    // beyond it, since mistakes in buffering tend to sit at such edges. The same stream is rewound
    // for each of them.
    for (std::size_t chunk : {1u, 7u, 4096u, 65535u, 65536u, 65537u, 300000u, 1000000u}) {
        SCOPED_TRACE(chunk);
        stream->seek(0);
        EXPECT_EQ(readRest(*stream, chunk), big);
        EXPECT_TRUE(stream->eof());
        EXPECT_EQ(stream->tell(), big.size());
    }
    // The position is at the end after the loop, yet getAsString has to return the entry from its
    // first byte.
    EXPECT_EQ(stream->getAsString(), std::string(big.begin(), big.end()));
    EXPECT_EQ(readAll(archive.open("last.bin")), "tail");
    EXPECT_EQ(readAll(archive.open("first.bin")).size(), 1000u);
}

// Random seeks, skips and reads of every size against the bytes themselves: a wrong
// read-ahead window or a position moved by the wrong amount shows up here.
TEST_F(StoredEntryStreamTest, SeeksSkipsAndReadsAgreeWithTheBytes)
{
    Ogre::DataStreamPtr stream = openBig();
    ASSERT_TRUE(stream);
    std::mt19937 random(11);
    // A model of the position, kept by the test alone. Each step changes it by the rules the
    // stream should follow, and the two are compared afterwards.
    std::uint64_t expected = 0;
    Bytes buffer(200000);
    for (int step = 0; step < 2000; ++step) {
        switch (random() % 4) {
        case 0: {
            // Up to 99 bytes past the end are tried; such a seek has to stop at the end.
            const std::size_t to = random() % (big.size() + 100);
            stream->seek(to);
            expected = std::min<std::size_t>(to, big.size());
            break;
        }
        case 1: {
            // The distance runs from -70000 to 69999. From position 50000, a skip of -70000 has to
            // give 0; the comparison is made before the subtraction because the position is
            // unsigned and would wrap around.
            const long by = static_cast<long>(random() % 140000) - 70000;
            stream->skip(by);
            expected = by < 0 ? (std::uint64_t(-by) > expected ? 0 : expected - std::uint64_t(-by))
                              : std::min<std::uint64_t>(expected + std::uint64_t(by), big.size());
            break;
        }
        default: {
            // About a third of the reads may be as long as 199999 bytes and the others stay below
            // 300, so direct reads and reads through the block ahead are mixed on one stream.
            const std::size_t count = random() % 3 == 0 ? random() % 200000 : random() % 300;
            const std::size_t got = stream->read(buffer.data(), count);
            const std::size_t left = big.size() - expected;
            ASSERT_EQ(got, std::min(count, left)) << "step " << step;
            ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<long>(got),
                                   big.begin() + static_cast<long>(expected)))
                << "step " << step;
            expected += got;
        }
        }
        ASSERT_EQ(stream->tell(), expected) << "step " << step;
        // The end is reported as soon as the position is there, also after a seek or skip, without
        // a read that fails first.
        ASSERT_EQ(stream->eof(), expected == big.size()) << "step " << step;
    }
    stream->seek(big.size() - 5);
    char line[16];
    EXPECT_EQ(stream->read(line, sizeof line), 5u); // across the end: only what is there
    EXPECT_EQ(stream->read(line, sizeof line), 0u);
    stream->close();
    stream->seek(0);
    EXPECT_EQ(stream->read(line, 1), 1u); // close keeps the entry readable
    EXPECT_EQ(static_cast<unsigned char>(line[0]), big[0]);
}

TEST_F(StoredEntryStreamTest, StreamsOnSeveralThreadsReadTheirOwnPositions)
{
    // Each thread writes to its own element and the vector is not resized while they run, so no
    // lock is needed.
    std::vector<Bytes> results(4);
    std::vector<std::thread> readers;
    Ogre::DataStreamPtr shared = openBig(); // one open across all of them as well
    ASSERT_TRUE(shared);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. The other captures
        // are references, which hold because the threads are joined before this function ends.
        readers.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                Ogre::DataStreamPtr stream = archive.open("big.bin");
                if (!stream)
                    return;
                // The chunk sizes differ, 300, 18000, 27000 and 36000 bytes, so that the threads
                // drift apart in the file. On a mismatch the thread stops and leaves the wrong
                // bytes in results for the check after the join.
                results[i] = readRest(*stream, i == 0 ? 300 : 9000 * (i + 1));
                if (results[i] != big)
                    return;
            }
        });
    }
    Bytes sharedRead = readRest(*shared, 123);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(sharedRead, big);
    for (const Bytes& result : results)
        EXPECT_EQ(result, big);
}

TEST_F(StoredEntryStreamTest, OpenStreamsOutliveUnloadAndDefragment)
{
    Ogre::DataStreamPtr beforeDefragment = openBig();
    Ogre::DataStreamPtr last = archive.open("last.bin");
    ASSERT_TRUE(beforeDefragment && last);
    char head[10];
    // Ten bytes are read before the defragment, so the stream is in the middle of its entry when
    // the files change; the rest is compared from byte 10 on.
    ASSERT_EQ(beforeDefragment->read(head, sizeof head), sizeof head);

    // The defragment moves every entry (first.bin goes, the rest are rewritten in name
    // order into a new data file); the open streams keep reading the old bytes.
    archive.remove("first.bin");
    ASSERT_TRUE(archive.defragment());
    Ogre::DataStreamPtr afterDefragment = openBig();
    ASSERT_TRUE(afterDefragment);
    EXPECT_EQ(readRest(*afterDefragment, 5000), big);
    EXPECT_EQ(readRest(*beforeDefragment, 100000), Bytes(big.begin() + 10, big.end()));
    EXPECT_EQ(last->getAsString(), "tail");

    afterDefragment->seek(0);
    // After unload new opens fail, while the stream opened before it must still deliver the whole
    // entry. Loading again makes the same archive object usable once more.
    archive.unload();
    EXPECT_FALSE(archive.open("big.bin"));
    EXPECT_EQ(readRest(*afterDefragment, 70000), big);
    archive.load();
    EXPECT_EQ(readAll(archive.open("last.bin")), "tail");
}

// A data file cut behind the archive's back: an open fails as soon as the entry is not
// all there, and a stream opened before the cut gives what is left and then reports its
// end, so that readers looping until the end stop.
TEST_F(StoredEntryStreamTest, DataFileCutShortEndsTheStream)
{
    // Has to be opened before the cut, since an open after it is refused.
    Ogre::DataStreamPtr stream = openBig();
    ASSERT_TRUE(stream);
    const std::uint64_t bigBegin = 4 + 1000; // after the magic and first.bin
    ASSERT_EQ(::truncate((base() + ".dat").c_str(), static_cast<off_t>(bigBegin + 100000)), 0);
    EXPECT_FALSE(archive.open("big.bin"));
    EXPECT_TRUE(OgreEnvironment::capture.has(Ogre::LML_CRITICAL,
                                             "open failed, damaged entry in KestArchive: big.bin"));
    // This entry lies wholly before the cut, so damage to one entry must not keep the others from
    // opening.
    EXPECT_TRUE(archive.open("first.bin"));

    // Of the 300000 bytes in the record only the first 100000 are still there, so both ways of
    // reading have to stop at that point, and eof has to be true although the recorded size was
    // not reached.
    EXPECT_EQ(stream->getAsString(), std::string(big.begin(), big.begin() + 100000));
    EXPECT_TRUE(stream->eof());
    stream->seek(0);
    EXPECT_EQ(readRest(*stream, 4096), Bytes(big.begin(), big.begin() + 100000));
    EXPECT_TRUE(stream->eof());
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
    // The cast relies on this factory making nothing but proxy archives.
    auto* proxy = static_cast<Kest::ProxyArchive*>(factory.createInstance("proxy"));
    EXPECT_EQ(factory.getArchives().at("proxy"), proxy);
    // A copied factory starts with the archives that the original knows.
    Kest::ProxyArchiveFactory copy(factory);
    EXPECT_EQ(copy.getArchives().count("proxy"), 1u);
    EXPECT_EQ(proxy->getType(), "ProxyArchive");
    EXPECT_EQ(proxy->getFactory(), &factory);
    EXPECT_FALSE(proxy->isReadOnly());
    EXPECT_FALSE(proxy->isCaseSensitive());

    // The file is in GroupA already, but a new proxy knows no names. Until create is called for
    // it, the proxy treats the file as missing and gives a time of 0.
    EXPECT_FALSE(proxy->exists("data.cfg"));
    EXPECT_TRUE(proxy->list()->empty());
    EXPECT_FALSE(proxy->open("data.cfg"));
    EXPECT_EQ(proxy->getModifiedTime("data.cfg"), 0);

    // Here create makes no new file: it looks for the name in the resource groups, remembers it
    // and returns a stream over the existing content.
    EXPECT_EQ(readAll(proxy->create("data.cfg")), "from group A");
    EXPECT_TRUE(proxy->exists("data.cfg"));
    EXPECT_EQ(readAll(proxy->open("data.cfg", true)), "from group A");
    EXPECT_EQ(*proxy->list(), Ogre::StringVector{"data.cfg"});
    EXPECT_EQ(*proxy->find("DATA.*"), Ogre::StringVector{"data.cfg"});
    ASSERT_EQ(proxy->listFileInfo()->size(), 1u);
    EXPECT_EQ(proxy->findFileInfo("*.cfg")->front().filename, "data.cfg");
    EXPECT_TRUE(proxy->findFileInfo("*.png")->empty());
    EXPECT_EQ(proxy->getModifiedTime("data.cfg"), groups.resourceModifiedTime("GroupA", "data.cfg"));
    // Neither load nor unload may forget the names collected so far.
    proxy->load();
    proxy->unload();
    EXPECT_TRUE(proxy->exists("data.cfg"));

    // The name is known at this point, so it is the request for write access that gets refused.
    expectOgreError<Ogre::ItemIdentityException>([&] { proxy->open("data.cfg", false); },
                                                 "ProxyArchive::open",
                                                 "open of ProxyArchive" + kComma + "readOnly must be true.");
    // A name can be created only once; afterwards it has to be opened.
    expectOgreError<Ogre::ItemIdentityException>([&] { proxy->create("data.cfg"); }, "ProxyArchive::create",
                                                 "create of ProxyArchive" + kComma + "File already exist.");
    expectOgreError<Ogre::UnimplementedException>([&] { proxy->remove("data.cfg"); }, "ProxyArchive::remove",
                                                  "remove of ProxyArchive is not supported" + kComma +
                                                      " please call addfile");
    // When no group has the file, the exception must leave no half-made entry behind.
    EXPECT_THROW(proxy->create("nobody-has-this.cfg"), Ogre::Exception);
    EXPECT_FALSE(proxy->exists("nobody-has-this.cfg"));

    // A file that its group no longer reports drops out of the file infos.
    groups.destroyResourceGroup("GroupA");
    // The group is made again without a location, so it exists under its old name but has no
    // files. The proxy then keeps the name in its list and only leaves out the file info.
    groups.createResourceGroup("GroupA");
    EXPECT_TRUE(proxy->listFileInfo()->empty());
    EXPECT_EQ(proxy->list()->size(), 1u);
    groups.destroyResourceGroup("GroupA");

    // Destroying the archive also has to take it out of the factory's map, or a pointer to a
    // deleted object would stay there.
    factory.destroyInstance(proxy);
    EXPECT_EQ(factory.getArchives().count("proxy"), 0u);
}

TEST(ProxyArchiveTest, ResourceLocationOfTheProxyType)
{
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.createResourceGroup("ProxyGroup");
    // The location name is only a key here, not a folder. The archive manager creates the proxy
    // through the registered factory, which is why it turns up in that factory's map.
    groups.addResourceLocation("shared-proxy", "ProxyArchive", "ProxyGroup");
    EXPECT_EQ(OgreEnvironment::proxyFactory.getArchives().count("shared-proxy"), 1u);
    groups.initialiseResourceGroup("ProxyGroup");
    // The proxy has collected no names yet, so its group has nothing to offer.
    EXPECT_FALSE(groups.resourceExists("ProxyGroup", "anything"));
    groups.destroyResourceGroup("ProxyGroup");
}
