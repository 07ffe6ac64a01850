// List files in the engine's and the updater's reading.

#include "ArchiveTestSupport.h"
#include "HexFixtures.h"
#include "KestListFile.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace KestTest;
using Kest::ListRecordMap;
using Kest::ListVariant;

namespace {

// Each test writes a list file into the fixture's folder, has readListFile fill a map keyed by
// record name, and checks the map or the error. Most lists are read in both variants, because the
// default engine reading drops dead records and refuses a repeated live name, while the updater
// reading keeps dead records and lets the later one win. In both the map must start out empty,
// whatever the caller left in it.
class ListFileTest : public ::testing::Test {
protected:
    // Only builds the path; a test must write the file before reading it.
    std::string list() const { return dir.file("update.uls"); }
    TempDir dir;
};

// The text decides the digest, which is how tests tell two records of one name apart.
Kest::ArchiveRecord liveRecord(const std::string& name, const std::string& text)
{
    return makeRecord(name, bytesOf(text), text.size());
}

Kest::ArchiveRecord deadRecord(const std::string& name, const std::string& text)
{
    Kest::ArchiveRecord record = liveRecord(name, text);
    record.setDeleted(true);
    return record;
}

} // namespace

TEST_F(ListFileTest, ReadsAHandWrittenList)
{
    // Any header; "a.txt" live, "b.txt" dead, then a 100-byte tail that is no record.
    Bytes dead = hexRecord("59 25 6b 6f 6b", "01", "08cf82251c975a5e9734699fadf5e9c0",
                           "00 00 00 00 00 00 00 00", "06 00 00 00 00 00 00 00", "06 00 00 00 00 00 00 00");
    // The first record starts right after the 4 header bytes, and the short tail must end the
    // reading without an error.
    writeFile(list(), concat({hex("de ad be ef"), fixtureRecordA(), dead, Bytes(100, 0x33)}));

    ListRecordMap engine;
    Kest::readListFile(Kest::AString(list()), engine);
    ASSERT_EQ(engine.size(), 1u);
    const Kest::ArchiveRecord& a = engine.at("a.txt");
    EXPECT_EQ(a.bytes[0], 'a'); // the map's copy carries the plain name
    EXPECT_EQ(a.unpackedSize(), 5u);
    EXPECT_EQ(Bytes(a.md5(), a.md5() + 16), hex("5d41402abc4b2a76b9719d911017c592"));

    ListRecordMap updater;
    Kest::readListFile(Kest::AString(list()), updater, ListVariant::Updater);
    ASSERT_EQ(updater.size(), 2u);
    EXPECT_TRUE(updater.at("b.txt").deleted());
}

TEST_F(ListFileTest, HeaderOnlyOrShorterGivesAnEmptyMap)
{
    for (const Bytes& content : {hex("00 00 00 00"), hex("4c 53"), Bytes{}}) {
        writeFile(list(), content);
        ListRecordMap records;
        // A leftover entry shows that the map is cleared even when there is no record to read.
        records["stale"] = Kest::ArchiveRecord();
        Kest::readListFile(Kest::AString(list()), records);
        EXPECT_TRUE(records.empty());
    }
}

TEST_F(ListFileTest, RepeatedNamesFollowTheVariant)
{
    writeListFile(list(), {liveRecord("a.txt", "one"), deadRecord("c.txt", "x"), liveRecord("c.txt", "y"),
                           liveRecord("a.txt", "two"), liveRecord("z.txt", "after")});
    ListRecordMap engine;
    try {
        Kest::readListFile(Kest::AString(list()), engine);
        // Reached only if the repeated name was accepted; without it a missing exception would go
        // unnoticed.
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  list() + " - error whilst opening lst file: file duplicate file exist.");
    }
    // The records read before the repeated name stay; a dead and a live record of one
    // name are no repetition.
    EXPECT_EQ(engine.size(), 2u);
    EXPECT_EQ(engine.at("a.txt").md5()[0], md5(bytesOf("one"))[0]);
    EXPECT_EQ(engine.count("c.txt"), 1u);
    // Reading stops at the second a.txt, so z.txt behind it is never reached.
    EXPECT_EQ(engine.count("z.txt"), 0u);

    ListRecordMap updater;
    Kest::readListFile(Kest::AString(list()), updater, ListVariant::Updater);
    ASSERT_EQ(updater.size(), 3u);
    EXPECT_EQ(Bytes(updater.at("a.txt").md5(), updater.at("a.txt").md5() + 16), md5(bytesOf("two")));
    // The live c.txt follows the dead one in the list and replaces it.
    EXPECT_FALSE(updater.at("c.txt").deleted());
}

TEST_F(ListFileTest, NamesThatLeaveTheFolderAreNotTaken)
{
    // Refused names are skipped without an error: ok/name comes third and is still read, so five
    // records leave one.
    writeListFile(list(), {liveRecord("../../etc/passwd", "x"), liveRecord("/abs", "x"),
                           liveRecord("ok/name", "x"), liveRecord("C:\\win", "x"), liveRecord("", "x")});
    for (ListVariant variant : {ListVariant::Engine, ListVariant::Updater}) {
        ListRecordMap records;
        Kest::readListFile(Kest::AString(list()), records, variant);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.begin()->first, "ok/name");
    }
}

TEST_F(ListFileTest, UnopenableListRaisesTheFilestreamError)
{
    ListRecordMap records;
    records["stale"] = Kest::ArchiveRecord();
    try {
        Kest::readListFile(Kest::AString(dir.file("missing.uls")), records);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  dir.file("missing.uls") + " - error cannot open lst file, filestream bad.");
    }
    // The map is emptied even though the open fails, so a caller that catches the error holds no
    // old records.
    EXPECT_TRUE(records.empty());
    // A folder is no list either.
    EXPECT_THROW(Kest::readListFile(Kest::AString(dir.path()), records), std::runtime_error);
}
