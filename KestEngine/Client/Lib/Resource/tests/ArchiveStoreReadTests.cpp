// Loading, repairing and reading packed archives.

#include "ArchiveTestSupport.h"
#include "HexFixtures.h"
#include "KestArchiveStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

using namespace KestTest;
using Kest::ArchiveEntryData;
using Kest::KestArchiveStore;

namespace {

// Writes index and data files byte by byte, loads them through KestArchiveStore and compares what
// the store lists, serves and leaves on disk. A typical test calls writeFixture, then openStore,
// which loads at once, and then asks for names, offsets or contents. The index is a 4-byte mark
// followed by 294-byte records whose begin and end point into the data file; that file has a
// 4-byte mark too, so its first entry starts at 4. Loading can itself write, by resetting wrongly
// marked files or marking superseded records dead, so several tests read the index back.
class ArchiveStoreReadTest : public ::testing::Test {
protected:
    std::string base() const { return dir.file("cache"); }
    std::string dat() const { return base() + ".dat"; }
    std::string idx() const { return base() + ".idx"; }

    // If load() throws, the store is destroyed on the way out and the ArchiveError reaches the
    // test, which the tests of unusable files rely on.
    std::unique_ptr<KestArchiveStore> openStore()
    {
        auto store = std::make_unique<KestArchiveStore>(Kest::AString(base()), listener);
        store->load();
        return store;
    }

    static std::vector<std::string> names(const KestArchiveStore& store)
    {
        std::vector<std::string> out;
        for (const auto& info : store.entryInfos())
            out.push_back(info.name);
        return out;
    }

    // A failed read comes back as the text <failed>, so one comparison covers both success and
    // contents. No test entry may hold that text itself.
    static std::string content(const KestArchiveStore& store, const std::string& name)
    {
        ArchiveEntryData entry;
        if (!store.readEntry(name, entry))
            return "<failed>";
        return std::string(reinterpret_cast<const char*>(entry.bytes.get()), entry.size);
    }

    // Records are appended as given, whatever their length, so a test can also pass a torn tail.
    // The default data is 20 bytes: the mark, hello at 4, world! at 9 and a 5-byte compressed
    // block at 15.
    void writeFixture(std::initializer_list<Bytes> records, const Bytes& data = fixtureData())
    {
        Bytes index = fixtureIndexHeader();
        for (const Bytes& r : records)
            index.insert(index.end(), r.begin(), r.end());
        writeFile(idx(), index);
        writeFile(dat(), data);
    }

    // Stores live in the test bodies and are gone before these members are destroyed, so the
    // folder and the listener outlast the stores that use them.
    TempDir dir;
    RecordingListener listener;
};

const std::string kZmd5 = "bd7fca2fd3dbe1e97b8d5d2c43865299";

} // namespace

TEST_F(ArchiveStoreReadTest, ServesTheEntriesOfAHandWrittenPair)
{
    writeFixture({fixtureRecordA(), fixtureRecordB(), fixtureRecordZ(kZmd5)});
    auto store = openStore();
    EXPECT_FALSE(store->isReadOnly());
    EXPECT_EQ(names(*store), (std::vector<std::string>{"a.txt", "ui/b.txt", "z.txt"}));
    auto infos = store->entryInfos();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[1].compressedSize, 6u);
    // Stored as 5 bytes, unpacked to 10: the difference alone marks z.txt as compressed, as the
    // record has no flag for it.
    EXPECT_EQ(infos[2].compressedSize, 5u);
    EXPECT_EQ(infos[2].uncompressedSize, 10u);

    EXPECT_EQ(content(*store, "a.txt"), "hello");
    EXPECT_EQ(content(*store, "ui/b.txt"), "world!");
    EXPECT_EQ(content(*store, "z.txt"), "aaaaaaaaaa");
    ArchiveEntryData entry;
    ASSERT_TRUE(store->readEntry("ui/b.txt", entry));
    EXPECT_EQ(Bytes(entry.md5, entry.md5 + 16), hex("08cf82251c975a5e9734699fadf5e9c0"));
    // The 64-byte alignment is checked twice, here for an entry stored as it is and below for one
    // that had to be unpacked.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(entry.bytes.get()) % 64, 0u);
    ASSERT_TRUE(store->readEntry("z.txt", entry));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(entry.bytes.get()) % 64, 0u);

    EXPECT_EQ(store->getRecordOffset(Kest::AString("a.txt")), 4);
    // Offsets count from the start of the index, so the third record is at 4 + 2 * 294 = 592 and
    // the records end at 4 + 3 * 294 = 886.
    EXPECT_EQ(store->getRecordOffset(Kest::AString("z.txt")), 4 + 2 * 294);
    EXPECT_EQ(store->getRecordOffset(Kest::AString("missing")), -1);
    EXPECT_EQ(store->indexEnd(), 4u + 3 * 294);
    EXPECT_TRUE(store->exists("a.txt"));
    EXPECT_FALSE(store->exists("A.TXT"));
    // Reading never changes the files.
    EXPECT_EQ(readFile(idx()),
              concat({fixtureIndexHeader(), fixtureRecordA(), fixtureRecordB(), fixtureRecordZ(kZmd5)}));
}

// One bad file is enough to reset both. A good index is given up when the data file is missing or
// wrongly marked, because its offsets would then point at bytes that are not its entries.
TEST_F(ArchiveStoreReadTest, MissingOrWronglyMarkedFilesStartAnEmptyArchive)
{
    struct Case {
        const char* what;
        bool writeIndex;
        Bytes index;
        bool writeData;
        Bytes data;
    };
    const Bytes goodIndex = concat({fixtureIndexHeader(), fixtureRecordA()});
    const Case cases[] = {
        {"no files", false, {}, false, {}},
        {"index without data", true, goodIndex, false, {}},
        {"data without index", false, {}, true, fixtureData()},
        {"data magic wrong", true, goodIndex, true, concat({hex("4b 53 50 31"), hex("68 65 6c 6c 6f")})},
        {"index magic wrong", true, concat({hex("4b 50 49 31"), fixtureRecordA()}), true, fixtureData()},
        {"data shorter than its magic", true, goodIndex, true, hex("4b 53")},
        {"empty index", true, {}, true, fixtureData()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(idx().c_str());
        ::unlink(dat().c_str());
        if (c.writeIndex)
            writeFile(idx(), c.index);
        if (c.writeData)
            writeFile(dat(), c.data);
        auto store = openStore();
        EXPECT_EQ(store->entryCount(), 0u);
        // After the reset each file holds just its 4-byte mark, so the first new record will go to
        // offset 4.
        EXPECT_EQ(store->indexEnd(), 4u);
        EXPECT_EQ(readFile(idx()), hex("4b 50 49 30"));
        EXPECT_EQ(readFile(dat()), hex("4b 53 50 30"));
    }
}

TEST_F(ArchiveStoreReadTest, TrailingBytesOfTheIndexAreNoRecord)
{
    // 100 bytes are less than a record. The file is 692 bytes long, but indexEnd stops after the
    // second whole record, at 592.
    Bytes tail(100, 0x41);
    writeFixture({fixtureRecordA(), fixtureRecordB(), tail});
    auto store = openStore();
    EXPECT_EQ(store->entryCount(), 2u);
    EXPECT_EQ(store->indexEnd(), 4u + 2 * 294);
}

TEST_F(ArchiveStoreReadTest, RecordsOutsideTheDataFileAreNotListed)
{
    // The data file is 20 bytes long.
    struct Case {
        const char* name; // scrambled by hand below
        const char* nameHex;
        const char* begin;
        const char* end;
        bool listed;
    };
    // b2 covers 16 to 20 and may end exactly at the file size, while b1 begins there and is left
    // out. b5 begins at 2^32; cut to 32 bits its range would read 0 to 1 and seem valid, so the
    // offsets have to be compared at full width.
    const Case cases[] = {
        {"b1", "59 28", "14 00 00 00 00 00 00 00", "14 00 00 00 00 00 00 00", false}, // begin == size
        {"b2", "59 29", "10 00 00 00 00 00 00 00", "14 00 00 00 00 00 00 00", true},  // end == size
        {"b3", "59 2a", "10 00 00 00 00 00 00 00", "15 00 00 00 00 00 00 00", false}, // end past size
        {"b4", "59 2b", "09 00 00 00 00 00 00 00", "08 00 00 00 00 00 00 00", false}, // end before begin
        {"b5", "59 2c", "00 00 00 00 01 00 00 00", "01 00 00 00 01 00 00 00", false}, // far beyond
    };
    Bytes index = fixtureIndexHeader();
    for (const Case& c : cases) {
        Bytes r = hexRecord(c.nameHex, "00", "00000000000000000000000000000000", c.begin, c.end,
                            "04 00 00 00 00 00 00 00");
        index.insert(index.end(), r.begin(), r.end());
    }
    writeFile(idx(), index);
    writeFile(dat(), fixtureData());
    auto store = openStore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store->exists(c.name), c.listed);
        ArchiveEntryData entry;
        EXPECT_EQ(store->readEntry(c.name, entry), c.listed);
        if (!c.listed) {
            EXPECT_TRUE(listener.logged(std::string("open failed, not in KestArchive filelist: ") + c.name));
        }
    }
    // Records that are not listed still occupy their place in the index: all five count, 4 + 5 *
    // 294 = 1474.
    EXPECT_EQ(store->indexEnd(), 4u + 5 * 294);
}

TEST_F(ArchiveStoreReadTest, LaterRecordOfANameWinsAndTheEarlierIsMarkedDeadOnDisk)
{
    // a.txt twice: first "hello", then "world!".
    Bytes second = hexRecord("58 25 6b 6f 6b", "00", "08cf82251c975a5e9734699fadf5e9c0",
                             "09 00 00 00 00 00 00 00", "0f 00 00 00 00 00 00 00", "06 00 00 00 00 00 00 00");
    writeFixture({fixtureRecordA(), second});
    auto store = openStore();
    EXPECT_EQ(content(*store, "a.txt"), "world!");
    EXPECT_EQ(store->getRecordOffset(Kest::AString("a.txt")), 4 + 294);
    EXPECT_EQ(store->entryCount(), 1u);
    Bytes onDisk = readFile(idx());
    ASSERT_EQ(onDisk.size(), 4u + 2 * 294);
    // The deleted byte follows the 253 name bytes, so it is at 4 + 253 = 257 for the first record
    // and at 551 for the second.
    EXPECT_EQ(onDisk[4 + 253], 1);
    EXPECT_EQ(onDisk[4 + 294 + 253], 0);
    // The first store has to let go of the files before the next one loads. Otherwise the next
    // would be read-only and could not write at all, and the check for an unchanged index would
    // prove nothing.
    store.reset();

    // The next reader sees one live record only and writes nothing more.
    auto again = openStore();
    EXPECT_EQ(content(*again, "a.txt"), "world!");
    EXPECT_EQ(readFile(idx()), onDisk);
}

TEST_F(ArchiveStoreReadTest, EarlierRecordStaysDeadWhenTheLaterOneIsOutOfRange)
{
    // This record ends at 255 in a data file of 20 bytes. It still takes the name over from the
    // earlier record, so the store serves neither version and does not fall back to the old
    // contents.
    Bytes broken = hexRecord("58 25 6b 6f 6b", "00", "08cf82251c975a5e9734699fadf5e9c0",
                             "09 00 00 00 00 00 00 00", "ff 00 00 00 00 00 00 00", "06 00 00 00 00 00 00 00");
    writeFixture({fixtureRecordA(), broken});
    auto store = openStore();
    EXPECT_FALSE(store->exists("a.txt"));
    EXPECT_EQ(store->entryCount(), 1u); // still listed until the next load
    EXPECT_EQ(readFile(idx())[4 + 253], 1);
}

TEST_F(ArchiveStoreReadTest, DeletedRecordsAreSkippedAndFullLengthNamesRead)
{
    Bytes deleted =
        hexRecord("59 25 6b 6f 6b", "01", "5d41402abc4b2a76b9719d911017c592", "04 00 00 00 00 00 00 00",
                  "09 00 00 00 00 00 00 00", "05 00 00 00 00 00 00 00");
    // 253 times 'n' (0x6e, stored 0x65): no terminator but the deleted byte.
    std::string longName;
    // The name is given as stored bytes, one hex pair with a space for each character, because
    // hexRecord takes the scrambled form.
    for (int i = 0; i < 253; ++i)
        longName += "65 ";
    Bytes full = hexRecord(longName, "00", "5d41402abc4b2a76b9719d911017c592", "04 00 00 00 00 00 00 00",
                           "09 00 00 00 00 00 00 00", "05 00 00 00 00 00 00 00");
    writeFixture({deleted, full});
    auto store = openStore();
    EXPECT_FALSE(store->exists("b.txt"));
    EXPECT_EQ(names(*store), std::vector<std::string>{std::string(253, 'n')});
    EXPECT_EQ(content(*store, std::string(253, 'n')), "hello");
}

TEST_F(ArchiveStoreReadTest, CompressedEntriesFromTheTestWriterOpenAtTheirUnpackedSize)
{
    Bytes text;
    for (int i = 0; i < 4000; ++i) {
        std::string line = "line " + std::to_string(i % 37) + " of a compressible resource\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    // Random bytes leave nothing to shrink, so this entry covers a block about as long as its
    // contents, where text.txt covers one that is clearly shorter.
    Bytes noise = randomBytes(3000, 7);
    writeArchive(base(),
                 {{"text.txt", text, true}, {"noise.bin", noise, true}, {"plain.txt", bytesOf("x"), false}});
    auto store = openStore();
    auto infos = store->entryInfos();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_LT(infos[0].compressedSize, infos[0].uncompressedSize);
    ArchiveEntryData entry;
    ASSERT_TRUE(store->readEntry("text.txt", entry));
    EXPECT_EQ(Bytes(entry.bytes.get(), entry.bytes.get() + entry.size), text);
    ASSERT_TRUE(store->readEntry("noise.bin", entry));
    EXPECT_EQ(Bytes(entry.bytes.get(), entry.bytes.get() + entry.size), noise);
}

TEST_F(ArchiveStoreReadTest, DamagedCompressedEntriesFailToOpenWithALogLine)
{
    struct Case {
        const char* what;
        const char* stored;   // bytes at 4..
        const char* unpacked; // unpackedSize field
    };
    // A sound block, 0a 00 61 15 01, reads as length 10, a literal of one byte 'a', then a copy of
    // 9 bytes from 1 back: ten 'a'. The cases spoil one thing each. The first copies with no
    // output to copy from, 24 announces a literal of 10 bytes where two follow, and five ff bytes
    // never clear the continuation bit. In the second and third the record claims 11 or 0x7fffffff
    // bytes against the block's 10.
    const Case cases[] = {
        {"copy before any output", "0a 15 01 00 00", "0a 00 00 00 00 00 00 00"},
        {"length prefix disagrees", "0a 00 61 15 01", "0b 00 00 00 00 00 00 00"},
        {"claims two gigabytes", "0a 00 61 15 01", "ff ff ff 7f 00 00 00 00"},
        {"truncated literal", "0a 24 61 62", "0a 00 00 00 00 00 00 00"},
        {"length varint never ends", "ff ff ff ff ff", "0a 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stored = hex(c.stored);
        Bytes data = concat({hex("4b 53 50 30"), stored});
        // The end is a decimal digit put into a hex string, which works while 4 plus the stored
        // length is at most 9. A block of more than 5 bytes would need a real conversion to hex.
        std::string end = "0" + std::to_string(4 + stored.size()) + " 00 00 00 00 00 00 00";
        // The hash is taken over the damaged bytes as stored, so the md5 agrees and the failure
        // has to come from unpacking.
        Bytes md5Hex = md5(stored);
        std::string md5Text;
        for (unsigned char b : md5Hex) {
            char buf[3];
            std::snprintf(buf, sizeof buf, "%02x", b);
            md5Text += buf;
        }
        writeFixture({hexRecord("71 25 6b 6f 6b", "00", md5Text, "04 00 00 00 00 00 00 00", end, c.unpacked)},
                     data);
        // Each case expects the same log line, so one left from an earlier case would satisfy the
        // check below.
        listener.logs.clear();
        auto store = openStore();
        ASSERT_TRUE(store->exists("z.txt"));
        ArchiveEntryData entry;
        EXPECT_FALSE(store->readEntry("z.txt", entry));
        // A failed read must not hand out a partly filled buffer.
        EXPECT_EQ(entry.bytes, nullptr);
        EXPECT_TRUE(listener.logged("open failed, damaged entry in KestArchive: z.txt"));
    }
}

TEST_F(ArchiveStoreReadTest, DataCutShortAfterLoadFailsTheRead)
{
    writeFixture({fixtureRecordA(), fixtureRecordB()});
    auto store = openStore();
    // Cut to 10 bytes, the file still holds a.txt at 4 to 9 but only the first byte of ui/b.txt at
    // 9 to 15. The second read has to notice the shortfall, since the range was checked only
    // against the size at load.
    ASSERT_EQ(::truncate(dat().c_str(), 10), 0);
    EXPECT_EQ(content(*store, "a.txt"), "hello");
    EXPECT_EQ(content(*store, "ui/b.txt"), "<failed>");
}

TEST_F(ArchiveStoreReadTest, SecondLoadKeepsTheFirstResult)
{
    writeFixture({fixtureRecordA()});
    auto store = openStore();
    writeFile(idx(), concat({fixtureIndexHeader(), fixtureRecordA(), fixtureRecordB()}));
    // A store that is already loaded does not take up the record added on disk. It would have to
    // be unloaded first.
    store->load();
    EXPECT_EQ(store->entryCount(), 1u);

    // An empty archive loaded twice stays the writer: it does not lock itself out.
    ::unlink(idx().c_str());
    ::unlink(dat().c_str());
    KestArchiveStore empty(Kest::AString(dir.file("empty")), listener);
    empty.load();
    // A lock taken through one open file also shuts out a second open by the same process, so a
    // load() that opened the files again would meet its own lock and turn read-only.
    empty.load();
    EXPECT_FALSE(empty.isReadOnly());
}

TEST_F(ArchiveStoreReadTest, UnloadClosesAndEmptiesTheTables)
{
    writeFixture({fixtureRecordA()});
    auto store = openStore();
    store->unload();
    EXPECT_EQ(store->entryCount(), 0u);
    EXPECT_FALSE(store->exists("a.txt"));
    EXPECT_EQ(content(*store, "a.txt"), "<failed>");
    // unload() does not end the life of the store: the same object can load again and serves its
    // entries as before.
    store->load();
    EXPECT_EQ(content(*store, "a.txt"), "hello");
}

TEST_F(ArchiveStoreReadTest, FilesWithoutAccessAreReportedByName)
{
    // What this process cannot read and write as a file, whoever runs it: a folder or a pipe
    // where the index or the data file belongs. The archive names the file at fault.
    struct Case {
        const char* what;
        bool index;
        int (*make)(const char* path);
    };
    const Case cases[] = {
        {"a folder for the index", true, [](const char* path) { return ::mkdir(path, 0755); }},
        {"a pipe for the index", true, [](const char* path) { return ::mkfifo(path, 0644); }},
        {"a folder for the data", false, [](const char* path) { return ::mkdir(path, 0755); }},
        {"a pipe for the data", false, [](const char* path) { return ::mkfifo(path, 0644); }},
    };
    // Each round rebuilds both files and then swaps one for a folder or pipe. A missing exception
    // is reported with ADD_FAILURE, which lets the round go on to its cleanup, where FAIL would
    // leave the test. The cleanup calls both rmdir and unlink, because the first removes a folder
    // and the second a pipe.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFixture({fixtureRecordA()});
        const std::string path = c.index ? idx() : dat();
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(c.make(path.c_str()), 0);
        try {
            openStore();
            ADD_FAILURE() << "no error";
        } catch (const Kest::ArchiveError& error) {
            EXPECT_EQ(error.source(), "KestArchive::load");
            EXPECT_EQ(std::string(error.what()), base() + " - error whilst opening archive: cannot open " +
                                                     (c.index ? "idx" : "dat") + " file, no access.");
        }
        ::rmdir(path.c_str());
        ::unlink(path.c_str());
    }

    // A file of another's mode, for those whom file modes bind.
    if (::geteuid() == 0)
        return;
    // An index that can be read but not written is an error. The store does not fall back to
    // read-only for it; that state comes from another holder of the lock.
    writeFixture({fixtureRecordA()});
    ::chmod(idx().c_str(), 0444);
    try {
        openStore();
        FAIL() << "no error";
    } catch (const Kest::ArchiveError& error) {
        EXPECT_EQ(error.source(), "KestArchive::load");
        EXPECT_EQ(std::string(error.what()),
                  base() + " - error whilst opening archive: cannot open idx file, no access.");
    }
    ::chmod(idx().c_str(), 0644);
    ::chmod(dat().c_str(), 0444);
    EXPECT_THROW(openStore(), Kest::ArchiveError);
}

TEST_F(ArchiveStoreReadTest, UnopenableFilesRaiseTheFilestreamError)
{
    // A folder where the files should be: neither writable nor readable as files.
    KestArchiveStore store(Kest::AString(dir.file("nowhere/cache")), listener);
    // The folder nowhere is never created, so the archive files can neither be found nor created
    // in it. That gives a different message from files that exist but cannot be opened.
    try {
        store.load();
        FAIL() << "no error";
    } catch (const Kest::ArchiveError& error) {
        EXPECT_EQ(error.source(), "KestArchive::load");
        EXPECT_EQ(std::string(error.what()),
                  dir.file("nowhere/cache") +
                      " - error when opening archive: cannot open idx or dat file, filestream bad.");
    }
}
