// Adding update packages, removing, defragmenting, and who may write.

#include "ArchiveTestSupport.h"
#include "HexFixtures.h"
#include "KestArchiveStore.h"
#include "KestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace KestTest;
using Kest::ArchiveEntryData;
using Kest::AString;
using Kest::KestArchiveStore;

namespace {

// Drives the writing side of KestArchiveStore: packages are built as 7z files in a temporary
// folder and added, and the archive files are then compared by bytes or size. Adding appends the
// data and writes a record, remove marks a record dead, and defragment writes a .ptp and .itp pair
// and renames it over the old files. All of this needs the lock on the index file, which the first
// loader takes; later loaders, in this process or another, are read-only. Further tests cover
// interrupted defragments, reads during replacement and the size limit of the data file.
class ArchiveStoreUpdateTest : public ::testing::Test {
protected:
    std::string base() const { return dir.file("cache"); }
    std::string dat() const { return base() + ".dat"; }
    std::string idx() const { return base() + ".idx"; }

    std::unique_ptr<KestArchiveStore> openStore()
    {
        auto store = std::make_unique<KestArchiveStore>(AString(base()), listener);
        store->load();
        return store;
    }

    static std::string content(const KestArchiveStore& store, const std::string& name)
    {
        ArchiveEntryData entry;
        if (!store.readEntry(name, entry))
            return "<failed>";
        return std::string(reinterpret_cast<const char*>(entry.bytes.get()), entry.size);
    }

    // The unpacked size equals the data size, so the entry counts as uncompressed. packageName has
    // to be the entry's base name plus .7z, because a record not named after its package is
    // refused.
    std::string package(const std::string& packageName, const std::string& entryName, const Bytes& data)
    {
        return writeUpdatePackage(dir.path(), packageName, makeRecord(entryName, data, data.size()), data);
    }

    static ino_t inode(const std::string& path)
    {
        struct stat info;
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    TempDir dir;
    RecordingListener listener;
};

} // namespace

TEST_F(ArchiveStoreUpdateTest, AddedEntryIsWrittenByteForByte)
{
    // With no files yet, loading creates an archive of two 4-byte marks. The entry then starts at
    // 4 in both files: its record takes 4 to 298 in the index and hello takes 4 to 9 in the data.
    auto store = openStore();
    EXPECT_TRUE(store->addPackage(AString(package("a.txt.7z", "a.txt", bytesOf("hello")))));
    EXPECT_EQ(content(*store, "a.txt"), "hello");
    EXPECT_EQ(store->indexEnd(), 4u + 294);
    // The same bytes as the hand-written fixture.
    EXPECT_EQ(readFile(idx()), concat({fixtureIndexHeader(), fixtureRecordA()}));
    EXPECT_EQ(readFile(dat()), hex("4b 53 50 30 68 65 6c 6c 6f"));
    EXPECT_TRUE(listener.boxes.empty());
}

TEST_F(ArchiveStoreUpdateTest, RecordNameWithFolderTakesTheDataFromItsBaseName)
{
    auto store = openStore();
    Bytes texture = randomBytes(5000, 3);
    // The package goes by the base name tex.dds, while the record inside carries ui/tex.dds. The
    // archive lists the entry under the record's name.
    std::string path = package("tex.dds.7z", "ui/tex.dds", texture);
    ASSERT_TRUE(store->addPackage(AString(path)));
    ArchiveEntryData entry;
    ASSERT_TRUE(store->readEntry("ui/tex.dds", entry));
    EXPECT_EQ(Bytes(entry.bytes.get(), entry.bytes.get() + entry.size), texture);

    // Once more: the same hash is refused with its log line and box.
    EXPECT_FALSE(store->addPackage(AString(path)));
    std::string hexMd5 = Kest::md5ToHex(md5(texture).data());
    EXPECT_TRUE(listener.logged(
        "ARCHIVE_ADD: File in archive alread exist and had same hash:ui/tex.dds add file md5:" + hexMd5 +
        " Archive md5:" + hexMd5));
    ASSERT_EQ(listener.boxes.size(), 1u);
    EXPECT_EQ(listener.boxes[0],
              "ARCHIVE_ADD::SameHashError\nThe update package is old version, please check your network: " +
                  path);
}

TEST_F(ArchiveStoreUpdateTest, NewerVersionOverwritesItsRecordInPlace)
{
    auto store = openStore();
    ASSERT_TRUE(store->addPackage(AString(package("b.txt.7z", "b.txt", bytesOf("old")))));
    ASSERT_TRUE(store->addPackage(AString(package("c.txt.7z", "c.txt", bytesOf("other")))));
    long long indexSize = fileSize(idx());
    long long dataSize = fileSize(dat());
    // The data file holds 4 + 3 + 5 = 12 bytes and grows to 17, since new contents are appended
    // and never written over the old. The three bytes of the old version stay behind,
    // unreferenced, until a defragment.
    ASSERT_TRUE(store->addPackage(AString(package("b.txt.7z", "b.txt", bytesOf("newer")))));
    EXPECT_EQ(fileSize(idx()), indexSize);
    EXPECT_EQ(fileSize(dat()), dataSize + 5);
    EXPECT_EQ(store->getRecordOffset(AString("b.txt")), 4);
    EXPECT_EQ(content(*store, "b.txt"), "newer");
    // Dropping the store releases the lock, and the fresh load shows that the new version is in
    // the files and not just in the tables.
    store.reset();
    auto reloaded = openStore();
    EXPECT_EQ(content(*reloaded, "b.txt"), "newer");
    EXPECT_EQ(content(*reloaded, "c.txt"), "other");
}

TEST_F(ArchiveStoreUpdateTest, CompressedPackageEntryIsStoredAsDeliveredAndOpensUnpacked)
{
    Bytes text(20000, 'q');
    Bytes packed = snappyCompress(text);
    ASSERT_LT(packed.size(), text.size());
    // The record gives 20000 as the unpacked size and the packed length as its stored range. With
    // equal sizes the block would be served as it is, without unpacking.
    std::string path =
        writeUpdatePackage(dir.path(), "big.txt.7z", makeRecord("big.txt", packed, text.size()), packed);
    auto store = openStore();
    ASSERT_TRUE(store->addPackage(AString(path)));
    // The data file grows by the packed length, so the block is checked on the way in but stored
    // without being repacked.
    EXPECT_EQ(fileSize(dat()), 4 + static_cast<long long>(packed.size()));
    ArchiveEntryData entry;
    ASSERT_TRUE(store->readEntry("big.txt", entry));
    EXPECT_EQ(Bytes(entry.bytes.get(), entry.bytes.get() + entry.size), text);
}

TEST_F(ArchiveStoreUpdateTest, RefusedPackagesLeaveTheArchiveAsItWas)
{
    const Bytes hello = bytesOf("hello");
    const std::string folder = dir.path();
    struct Case {
        const char* what;
        // Run inside the loop, just before its case is tried. Several cases write the same
        // a.txt.7z, so building them all in advance would leave only the last one on disk.
        std::function<std::string()> make; // returns the package path
        std::string logLine;               // empty: none expected
        std::string boxStart;              // empty: no box
        // Points into otherMd5, which is declared before the cases and so outlives them.
        const unsigned char* expectedMd5 = nullptr;
        std::string reasonStart = ""; // empty: not looked at
    };
    const Bytes otherMd5 = md5(bytesOf("not hello"));
    std::vector<Case> cases = {
        {"list file", [&] { return folder + "/x.lst"; }, "Can't add a idx File: " + folder + "/x.lst", ""},
        {"missing package", [&] { return folder + "/gone.7z"; },
         "ARCHIVE_ADD: Can't open zip file: " + folder + "/gone.7z", ""},
        {"not a 7z",
         [&] {
             writeFile(folder + "/junk.txt.7z", bytesOf("this is no package"));
             return folder + "/junk.txt.7z";
         },
         "ARCHIVE_ADD: Can't open zip file: " + folder + "/junk.txt.7z", ""},
        {"package declaring a stream of 3.3 TB",
         [&] {
             // The reason quotes 3298534883328, which is 3 * 2^40: the refusal rests on the size
             // the package declares, with no need to unpack that much.
             writeFile(folder + "/bomb.txt.7z", sevenZipBomb("BCJ2 call stream of 3.3 TB"));
             return folder + "/bomb.txt.7z";
         },
         "ARCHIVE_ADD: Can't open zip file: " + folder + "/bomb.txt.7z", "", nullptr,
         "ARCHIVE_ADD: package refused: the package declares 3298534883328 unpacked bytes"},
        {"record of 293 bytes",
         [&] {
             // One byte short of the 294 a record takes, with everything else in order.
             Bytes record = recordBytes(makeRecord("a.txt", hello, 5));
             record.pop_back();
             write7z(folder + "/a.txt.7z", {{"a.txt.idx", record}, {"a.txt", hello}});
             return folder + "/a.txt.7z";
         },
         "ARCHIVE_ADD: idx file format not correct: a.txt.idx", ""},
        {"data file missing",
         [&] {
             write7z(folder + "/a.txt.7z", {{"a.txt.idx", recordBytes(makeRecord("a.txt", hello, 5))}});
             return folder + "/a.txt.7z";
         },
         "ARCHIVE_ADD: Can't read this file in the zip: a.txt", ""},
        {"md5 mismatch",
         [&] {
             // jello has the same length as hello, so the sizes agree and only the hash can tell
             // them apart.
             write7z(folder + "/a.txt.7z", {{"a.txt.idx", recordBytes(makeRecord("a.txt", hello, 5))},
                                            {"a.txt", bytesOf("jello")}});
             return folder + "/a.txt.7z";
         },
         "",
         "ARCHIVE_ADD::Md5CheckFailed\nThe update package is old version or damaged, please check your "
         "network: "},
        {"list announces another md5", [&] { return package("a.txt.7z", "a.txt", hello); }, "",
         "ARCHIVE_ADD::Md5CheckFailed\n", otherMd5.data()},
        {"name leaves the folder", [&] { return package("evil.txt.7z", "../evil.txt", hello); },
         "ARCHIVE_ADD: refused entry name: ../evil.txt", ""},
        {"absolute name", [&] { return package("abs.txt.7z", "/tmp/abs.txt", hello); },
         "ARCHIVE_ADD: refused entry name: /tmp/abs.txt", ""},
        {"claims compression but is no snappy block",
         [&] {
             // The record claims 50 unpacked bytes for 5 stored ones, which makes the entry
             // compressed. Its md5 fits the data, so the hash cannot give it away. Read as a
             // block, hello starts with 'h', 0x68, which announces 104 bytes instead of 50.
             write7z(folder + "/s.txt.7z",
                     {{"s.txt.idx", recordBytes(makeRecord("s.txt", hello, 50))}, {"s.txt", hello}});
             return folder + "/s.txt.7z";
         },
         "ARCHIVE_ADD: damaged compressed file in the zip: s.txt", "ARCHIVE_ADD::Md5CheckFailed\n"},
        {"record not named after the package",
         [&] {
             // The record and data inside agree with each other but are called q.txt, while a
             // package named p.txt.7z is expected to bring p.txt.
             write7z(folder + "/p.txt.7z",
                     {{"q.txt.idx", recordBytes(makeRecord("q.txt", hello, 5))}, {"q.txt", hello}});
             return folder + "/p.txt.7z";
         },
         "", ""},
    };
    auto store = openStore();
    // One real entry gives the comparisons below something to lose. In an empty archive, damage to
    // existing records or data could not show.
    ASSERT_TRUE(store->addPackage(AString(package("keep.txt.7z", "keep.txt", bytesOf("kept")))));
    const Bytes indexBefore = readFile(idx());
    const Bytes dataBefore = readFile(dat());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listener.logs.clear();
        listener.boxes.clear();
        std::string path = c.make();
        EXPECT_FALSE(store->addPackage(AString(path), c.expectedMd5));
        // An empty logLine skips this check, so extra log lines go unnoticed, whereas an empty
        // boxStart further down demands that no box came up.
        if (!c.logLine.empty()) {
            EXPECT_TRUE(listener.logged(c.logLine))
                << (listener.logs.empty() ? "" : listener.logs.back().second);
        }
        if (!c.reasonStart.empty()) {
            EXPECT_TRUE(listener.loggedPrefix(c.reasonStart)) << listener.logs.back().second;
        }
        if (c.boxStart.empty()) {
            EXPECT_TRUE(listener.boxes.empty());
        } else {
            ASSERT_EQ(listener.boxes.size(), 1u);
            EXPECT_EQ(listener.boxes[0].compare(0, c.boxStart.size(), c.boxStart), 0) << listener.boxes[0];
        }
        // Both files are compared whole after each case, so data appended before a late refusal
        // would show, and each case starts from the same archive.
        EXPECT_EQ(readFile(idx()), indexBefore);
        EXPECT_EQ(readFile(dat()), dataBefore);
        EXPECT_EQ(store->entryCount(), 1u);
    }
}

TEST_F(ArchiveStoreUpdateTest, RemoveMarksTheRecordDeadUntilTheNextLoad)
{
    auto store = openStore();
    ASSERT_TRUE(store->addPackage(AString(package("a.txt.7z", "a.txt", bytesOf("hello")))));
    ASSERT_TRUE(store->addPackage(AString(package("b.txt.7z", "b.txt", bytesOf("world")))));
    store->remove("b.txt");
    // Removing a name the archive does not hold changes nothing.
    store->remove("never-there");
    EXPECT_FALSE(store->exists("b.txt"));
    EXPECT_FALSE(store->isCurrent(AString("b.txt"), makeRecord("b.txt", bytesOf("world"), 5)));
    // A removed entry stays in the table and in the count until the next load, although exists()
    // and isCurrent() already answer no.
    EXPECT_EQ(store->entryCount(), 2u);
    // The second record starts at 4 + 294 = 298, and its deleted byte is 253 further on, at 551.
    // The mark reaches the disk at once, without waiting for unload().
    EXPECT_EQ(readFile(idx())[4 + 294 + 253], 1);

    // Adding the name again appends a new record.
    ASSERT_TRUE(store->addPackage(AString(package("b.txt.7z", "b.txt", bytesOf("again")))));
    // The dead record is not brought back to life: the new one goes to the end, at 4 + 2 * 294 =
    // 592, unlike an update of a live name, which keeps its record.
    EXPECT_EQ(store->getRecordOffset(AString("b.txt")), 4 + 2 * 294);
    store->remove("b.txt");

    store.reset();
    auto reloaded = openStore();
    // Of the three records on disk both b.txt ones are dead, so the new load counts a.txt alone.
    EXPECT_EQ(reloaded->entryCount(), 1u);
    EXPECT_FALSE(reloaded->exists("b.txt"));
    EXPECT_EQ(content(*reloaded, "a.txt"), "hello");
}

TEST_F(ArchiveStoreUpdateTest, IsCurrentComparesTheHeldMd5)
{
    auto store = openStore();
    // Receives the md5 the archive holds. It is filled in on a mismatch as well, as the last check
    // shows, so a caller can tell which version is in place.
    unsigned char held[16] = {};
    EXPECT_FALSE(store->isCurrent(AString("a.txt"), makeRecord("a.txt", bytesOf("hello"), 5), held));
    ASSERT_TRUE(store->addPackage(AString(package("a.txt.7z", "a.txt", bytesOf("hello")))));
    EXPECT_TRUE(store->isCurrent(AString("a.txt"), makeRecord("a.txt", bytesOf("hello"), 5), held));
    EXPECT_EQ(Bytes(held, held + 16), md5(bytesOf("hello")));
    unsigned char other[16] = {};
    EXPECT_FALSE(store->isCurrent(AString("a.txt"), makeRecord("a.txt", bytesOf("jello"), 5), other));
    EXPECT_EQ(Bytes(other, other + 16), md5(bytesOf("hello")));
}

TEST_F(ArchiveStoreUpdateTest, DefragmentKeepsOnlyLiveUndamagedEntriesInNameOrder)
{
    auto store = openStore();
    ASSERT_TRUE(store->addPackage(AString(package("z.txt.7z", "z.txt", bytesOf("zzz")))));
    ASSERT_TRUE(store->addPackage(AString(package("gone.txt.7z", "gone.txt", bytesOf("removed")))));
    ASSERT_TRUE(store->addPackage(AString(package("a.txt.7z", "a.txt", bytesOf("hello")))));
    ASSERT_TRUE(store->addPackage(AString(package("bad.txt.7z", "bad.txt", bytesOf("damaged")))));
    ASSERT_TRUE(store->addPackage(AString(package("a.txt.7z", "a.txt", bytesOf("hello2")))));
    store->remove("gone.txt");
    // Spoil the stored bytes of bad.txt behind the archive's back.
    {
        int fd = ::open(dat().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // The entries lie in the order they were added: zzz at 4, removed at 7, hello at 14,
        // damaged at 19, hello2 at 26. Offset 4 + 3 + 7 + 5 = 19 is thus the first byte of
        // bad.txt, whose md5 no longer fits after this write.
        ASSERT_EQ(::pwrite(fd, "X", 1, 4 + 3 + 7 + 5), 1);
        ::close(fd);
    }
    // New files that are written while the old ones still exist cannot share their inode numbers,
    // so a changed number shows a replaced file and not one rewritten in place.
    const ino_t oldData = inode(dat());
    const ino_t oldIndex = inode(idx());

    ASSERT_TRUE(store->defragment());
    // What remains is the mark, then a.txt and z.txt by name, though z.txt was added first. The
    // superseded hello, the removed entry and the damaged one are all gone.
    EXPECT_EQ(readFile(dat()), bytesOf("KSP0hello2zzz"));
    EXPECT_EQ(fileSize(idx()), 4 + 2 * 294);
    EXPECT_EQ(store->indexEnd(), 4u + 2 * 294);
    EXPECT_EQ(content(*store, "a.txt"), "hello2");
    EXPECT_EQ(content(*store, "z.txt"), "zzz");
    EXPECT_FALSE(store->exists("bad.txt"));
    EXPECT_FALSE(store->isReadOnly());
    // The new files were renamed over the old ones, and nothing is left behind.
    EXPECT_NE(inode(dat()), oldData);
    EXPECT_NE(inode(idx()), oldIndex);
    EXPECT_FALSE(fileExists(base() + ".ptp"));
    EXPECT_FALSE(fileExists(base() + ".itp"));

    // Still the writer: new packages go in, and another loader only reads.
    ASSERT_TRUE(store->addPackage(AString(package("n.txt.7z", "n.txt", bytesOf("new")))));
    // The index is now a different file, and a lock belongs to the file it was taken on. This
    // loader opens the new index by its path, so it comes up read-only only if the writer holds
    // the lock there as well.
    KestArchiveStore other(AString(base()), listener);
    other.load();
    EXPECT_TRUE(other.isReadOnly());
    EXPECT_EQ(content(other, "n.txt"), "new");
}

TEST_F(ArchiveStoreUpdateTest, ReadsOnOtherThreadsStayRightWhileTheFilesAreReplaced)
{
    // Reads run outside the table lock; each must still read the file its record points
    // into, though defragmenting moves the entry and replaces the files meanwhile.
    auto store = openStore();
    const Bytes middle = randomBytes(40000, 5);
    ASSERT_TRUE(store->addPackage(AString(package("m.bin.7z", "m.bin", middle))));
    std::atomic<bool> done{false};
    // The reader thread only counts, and the checks follow after join(). A failed read is skipped
    // and not counted as wrong; what must not happen is a read that succeeds with other bytes.
    std::atomic<int> wrong{0};
    std::atomic<int> served{0};
    std::thread reader([&] {
        while (!done) {
            ArchiveEntryData entry;
            if (!store->readEntry("m.bin", entry))
                continue;
            ++served;
            if (Bytes(entry.bytes.get(), entry.bytes.get() + entry.size) != middle)
                ++wrong;
        }
    });
    bool replaced = true;
    // After each defragment a.bin lies first and m.bin starts right behind it, at 4 + 100 = 104 in
    // round 0 and at 4 + 197 = 201 in round 1. A read that paired an old offset with a new file
    // would get shifted bytes.
    for (unsigned round = 0; replaced && round < 20; ++round) {
        // A new version of a name sorted before it moves m.bin on every defragment.
        const Bytes first = randomBytes(100 + 97 * round, round);
        write7z(dir.file("a.bin.7z"),
                {{"a.bin.idx", recordBytes(makeRecord("a.bin", first, first.size()))}, {"a.bin", first}},
                "copy");
        // A failure is kept in a flag to end the loop. An ASSERT here would leave the test with
        // the thread still joinable, and destroying such a thread ends the whole program.
        replaced = store->addPackage(AString(dir.file("a.bin.7z"))) && store->defragment();
    }
    done = true;
    reader.join();
    EXPECT_TRUE(replaced);
    // Without at least one read that succeeded, a count of zero wrong ones would mean nothing.
    EXPECT_GT(served.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ArchiveStoreUpdateTest, DefragmentThatCannotCreateItsFilesLeavesTheArchiveAlone)
{
    auto store = openStore();
    ASSERT_TRUE(store->addPackage(AString(package("a.txt.7z", "a.txt", bytesOf("hello")))));
    // Leaves a dead record and unused data behind, so a defragment that did go through would
    // change both files.
    store->remove("a.txt");
    // A folder under the name of the new data file keeps defragment from creating it, whatever
    // rights the process has.
    ASSERT_EQ(::mkdir((base() + ".ptp").c_str(), 0755), 0);
    const Bytes indexBefore = readFile(idx());
    const Bytes dataBefore = readFile(dat());
    EXPECT_FALSE(store->defragment());
    EXPECT_EQ(readFile(idx()), indexBefore);
    EXPECT_EQ(readFile(dat()), dataBefore);
    EXPECT_FALSE(fileExists(base() + ".itp"));
    // A failed defragment must leave the store usable as the writer, with its files still open and
    // its lock held.
    ASSERT_TRUE(store->addPackage(AString(package("b.txt.7z", "b.txt", bytesOf("still works")))));
    EXPECT_EQ(content(*store, "b.txt"), "still works");
}

TEST_F(ArchiveStoreUpdateTest, LoadRemovesWhatAKilledDefragmentLeft)
{
    const std::string ptp = base() + ".ptp";
    const std::string itp = base() + ".itp";
    auto store = openStore();
    ASSERT_TRUE(store->addPackage(AString(package("a.txt.7z", "a.txt", bytesOf("hello")))));
    // Lets go of the files and the lock, so the test can rearrange them on disk and have the same
    // store load the result.
    store->unload();
    const Bytes index = readFile(idx());

    // Killed while it wrote the new pair: the old pair is intact and stays in use.
    writeFile(ptp, bytesOf("KSP0hel"));
    // Both leftovers are incomplete: the data stops in the middle of hello and the index has its
    // mark but no record. They are deleted and never used to complete the move.
    writeFile(itp, bytesOf("KPI0"));
    listener.logs.clear();
    store->load();
    EXPECT_FALSE(fileExists(ptp));
    EXPECT_FALSE(fileExists(itp));
    EXPECT_TRUE(listener.logged(base() + " - removed " + ptp + " left by an unfinished defragment."));
    EXPECT_EQ(content(*store, "a.txt"), "hello");
    store->unload();

    // Killed between its renames: the new data file is in place and the old index marked
    // broken, so the archive starts afresh, without the new index left beside it.
    writeFile(dat(), bytesOf("KSP0hello"));
    Bytes broken = index;
    // Zeroing the mark makes the index invalid while the data file is being exchanged. Old offsets
    // are then never applied to new data; the price of being killed at this point is an empty
    // archive.
    std::fill(broken.begin(), broken.begin() + 4, 0);
    writeFile(idx(), broken);
    // The leftover index is complete and even fits the new data file, but load() still removes it
    // and does not adopt it.
    writeFile(itp, index);
    store->load();
    EXPECT_FALSE(fileExists(itp));
    EXPECT_EQ(store->entryCount(), 0u);
    EXPECT_EQ(readFile(idx()), bytesOf("KPI0"));
    store->unload();

    // While another process holds the lock, the files may be its defragment at work.
    writeFile(ptp, bytesOf("KSP0"));
    int lockFd = ::open(idx().c_str(), O_RDONLY);
    ASSERT_GE(lockFd, 0);
    // A flock belongs to the open file, not to the process, so this descriptor stands in for
    // another process. It gets the lock only because the store was unloaded before.
    ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
    KestArchiveStore reader(AString(base()), listener);
    reader.load();
    EXPECT_TRUE(reader.isReadOnly());
    // A loader without the lock must not clean up, as it could delete files the lock holder is
    // about to rename into place.
    EXPECT_TRUE(fileExists(ptp));
    ::close(lockFd);
}

TEST_F(ArchiveStoreUpdateTest, OnlyTheFirstLoaderWrites)
{
    auto writer = openStore();
    ASSERT_FALSE(writer->isReadOnly());
    ASSERT_TRUE(writer->addPackage(AString(package("a.txt.7z", "a.txt", bytesOf("hello")))));

    // Two stores in one process compete for the lock just as two processes do, so this one loads
    // the same entries but may not write.
    KestArchiveStore reader(AString(base()), listener);
    reader.load();
    EXPECT_TRUE(reader.isReadOnly());
    EXPECT_EQ(content(reader, "a.txt"), "hello");
    const Bytes indexBefore = readFile(idx());
    const Bytes dataBefore = readFile(dat());
    listener.boxes.clear();
    EXPECT_FALSE(reader.addPackage(AString(package("b.txt.7z", "b.txt", bytesOf("world")))));
    ASSERT_EQ(listener.boxes.size(), 1u);
    EXPECT_EQ(listener.boxes[0].rfind("ARCHIVE_ADD::tellp failed\nPlease restart game: ", 0), 0u);
    // A read-only store has no message of its own for this: the refusal is reported as a failed
    // tellp, the same text as when the data file is full.
    EXPECT_TRUE(listener.logged("ARCHIVE_ADD: tellp failed: b.txt"));
    EXPECT_FALSE(reader.defragment());
    // remove() has no result to report the refusal, so the unchanged files and the writer's own
    // view are what shows it.
    reader.remove("a.txt");
    EXPECT_EQ(readFile(idx()), indexBefore);
    EXPECT_EQ(readFile(dat()), dataBefore);
    EXPECT_TRUE(writer->exists("a.txt"));

    // Once the writer has let go, the next loader writes.
    writer->unload();
    // The reader is still loaded at this point, so the next store can become the writer only if a
    // read-only store holds no lock of its own.
    KestArchiveStore next(AString(base()), listener);
    next.load();
    EXPECT_FALSE(next.isReadOnly());
}

TEST_F(ArchiveStoreUpdateTest, ASecondProcessGetsTheReadOnlyPath)
{
    auto writer = openStore();
    ASSERT_TRUE(writer->addPackage(AString(package("a.txt.7z", "a.txt", bytesOf("hello")))));
    // The child inherits the writer's descriptors, but its own store opens the index anew and so
    // meets the parent's lock. When the child exits, the lock stays, because the parent still has
    // the locked file open.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Kest::ArchiveListener quiet;
        KestArchiveStore other(AString(base()), quiet);
        other.load();
        ArchiveEntryData entry;
        // Checks in the child would not reach the parent's test result, so both answers are folded
        // into the exit code. _exit skips the destructors, which would otherwise delete the
        // temporary folder the parent is still using.
        bool read = other.readEntry("a.txt", entry) && entry.size == 5;
        ::_exit(other.isReadOnly() && read ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ArchiveStoreUpdateTest, ReadOnlyLoaderNeverRepairsTheWritersFiles)
{
    // Another process holds the lock while the files are (still) wrongly marked.
    writeFile(idx(), bytesOf("junk"));
    writeFile(dat(), bytesOf("KSP0 data"));
    int lockFd = ::open(idx().c_str(), O_RDONLY);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
    // The same wrong mark makes a loader with the lock reset both files. Without the lock this one
    // has to make do with an empty table and leave the files to their writer.
    auto store = openStore();
    EXPECT_TRUE(store->isReadOnly());
    EXPECT_EQ(store->entryCount(), 0u);
    EXPECT_EQ(readFile(idx()), bytesOf("junk"));
    EXPECT_EQ(readFile(dat()), bytesOf("KSP0 data"));
    ::close(lockFd);
}

TEST_F(ArchiveStoreUpdateTest, DataFileStaysBelowTwoGigabytes)
{
    auto store = openStore();
    // A sparse data file just short of 2^31 bytes: five more would cross the limit.
    ASSERT_EQ(::truncate(dat().c_str(), 0x7fffffffLL - 4), 0);
    // The file is 2147483643 bytes long. Five more would give 2^31, one past 0x7fffffff, so hello
    // is refused, while the four bytes of b.txt below end exactly on the limit. The file was
    // resized behind the loaded store, so adding has to go by its real end.
    EXPECT_FALSE(store->addPackage(AString(package("a.txt.7z", "a.txt", bytesOf("hello")))));
    ASSERT_EQ(listener.boxes.size(), 1u);
    EXPECT_EQ(listener.boxes[0].rfind("ARCHIVE_ADD::tellp failed\n", 0), 0u);
    EXPECT_EQ(fileSize(dat()), 0x7fffffffLL - 4);
    EXPECT_EQ(fileSize(idx()), 4);
    EXPECT_TRUE(store->addPackage(AString(package("b.txt.7z", "b.txt", bytesOf("four")))));
    // The refused package left no record behind, so b.txt gets the first place in the index.
    EXPECT_EQ(store->getRecordOffset(AString("b.txt")), 4);
}
