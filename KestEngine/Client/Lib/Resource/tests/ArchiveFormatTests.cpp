// The record layout and name scrambling against bytes written out by hand.

#include "ArchiveTestSupport.h"
#include "HexFixtures.h"
#include "KestArchiveFormat.h"

#include <gtest/gtest.h>

using namespace KestTest;
using Kest::ArchiveRecord;

// Checks the 294-byte index record and the helpers for entry names without opening an archive. A
// record keeps its fields as raw bytes, so one test goes from hand-written bytes to the getters
// and the next from the setters back to bytes, which would show a mistake made alike in both
// directions. The name is stored shifted: it has to be unscrambled before name() gives readable
// text, and scrambled again before the bytes are compared with stored ones.
TEST(ArchiveRecordTest, ReadsEveryFieldOfAHandWrittenRecord)
{
    // "ui/a.png", live, md5 of "hello", begin 0x0102030405060708, end 9, unpacked 0x7fffffff.
    Bytes raw = hexRecord("6c 60 26 58 25 67 65 5e", "00", "5d41402abc4b2a76b9719d911017c592",
                          "08 07 06 05 04 03 02 01", "09 00 00 00 00 00 00 00", "ff ff ff 7f 00 00 00 00");
    // 253 name bytes, one deleted byte, 16 md5 bytes and three 8-byte numbers make 294. fromBytes
    // gets a bare pointer, so the length has to be right before the call.
    ASSERT_EQ(raw.size(), 294u);
    ArchiveRecord record = ArchiveRecord::fromBytes(raw.data());
    record.unscrambleName();
    EXPECT_EQ(record.name(), "ui/a.png");
    EXPECT_FALSE(record.deleted());
    EXPECT_EQ(Bytes(record.md5(), record.md5() + 16), hex("5d41402abc4b2a76b9719d911017c592"));
    // Eight different bytes, lowest first in the file, so a swapped or dropped byte would change
    // the value.
    EXPECT_EQ(record.begin(), 0x0102030405060708u);
    EXPECT_EQ(record.end(), 9u);
    EXPECT_EQ(record.unpackedSize(), 0x7fffffffu);
}

TEST(ArchiveRecordTest, WritesTheSameBytesAsTheHandWrittenRecord)
{
    ArchiveRecord record;
    ASSERT_TRUE(record.setName("ui/a.png"));
    record.setMd5(hex("5d41402abc4b2a76b9719d911017c592").data());
    record.setBegin(4);
    record.setEnd(9);
    record.setUnpackedSize(5);
    record.setDeleted(true);
    record.scrambleName();
    EXPECT_EQ(Bytes(record.bytes.begin(), record.bytes.end()),
              hexRecord("6c 60 26 58 25 67 65 5e", "01", "5d41402abc4b2a76b9719d911017c592",
                        "04 00 00 00 00 00 00 00", "09 00 00 00 00 00 00 00", "05 00 00 00 00 00 00 00"));
}

// The shift works on signed bytes: 0x41 - 9 is 0x38, but 0x01 - 9 is -8, stored as 0xf8. Bytes 1
// to 9 therefore do not survive a round trip.
TEST(ArchiveRecordTest, ScramblesOnlyPositiveBytes)
{
    struct Case {
        unsigned char plain;
        unsigned char stored;
    };
    // Bytes 1..127 move down by the shift (9), 0 and 128..255 stay.
    const Case cases[] = {{0x00, 0x00}, {0x20, 0x17}, {0x41, 0x38}, {0x7e, 0x75}, {0x7f, 0x76},
                          {0x80, 0x80}, {0xc3, 0xc3}, {0xff, 0xff}, {0x01, 0xf8}};
    for (const Case& c : cases) {
        EXPECT_EQ(Kest::scrambleNameByte(c.plain), c.stored) << int(c.plain);
        if (c.plain == 0x01)
            continue; // below the shift: stored as a negative byte, which reads back unchanged
        EXPECT_EQ(Kest::unscrambleNameByte(c.stored), c.plain) << int(c.plain);
    }
    // A stored byte above 127 is never shifted on reading, even if it came from a name.
    EXPECT_EQ(Kest::unscrambleNameByte(0xf8), 0xf8);
}

TEST(ArchiveRecordTest, NameEndsAtFirstNulOrAtTheDeletedByte)
{
    ArchiveRecord record;
    // Bytes after the NUL are not part of the name.
    record.bytes[0] = 'a';
    record.bytes[1] = 0;
    record.bytes[2] = 'b';
    EXPECT_EQ(record.name(), "a");

    std::string full(253, 'x');
    // 253 characters fill the field and leave no room for a NUL. One more is refused, not cut off.
    ASSERT_TRUE(record.setName(full));
    EXPECT_EQ(record.name(), full);
    EXPECT_FALSE(record.setName(full + "y"));
}

TEST(ArchiveRecordTest, CompressedExactlyWhenStoredSizeDiffersFromUnpackedSize)
{
    ArchiveRecord record;
    record.setBegin(10);
    record.setEnd(15);
    record.setUnpackedSize(5);
    EXPECT_FALSE(record.compressed());
    record.setUnpackedSize(50);
    EXPECT_TRUE(record.compressed());
}

TEST(EntryNameTest, RefusesNamesThatLeaveTheirFolder)
{
    // Two dots count only as a whole path part, so a..b passes and ui/.. does not. Bytes above
    // 0x7f have to pass too, although they are negative as signed chars and could be mistaken for
    // control characters.
    const std::pair<const char*, bool> cases[] = {
        {"a.txt", true},
        {"ui/tex.dds", true},
        {"ui\\tex.dds", true},
        {"a..b/c", true},
        {"./a", true},
        {"", false},
        {"/etc/passwd", false},
        {"\\share\\x", false},
        {"C:/x", false},
        {"c:x", false},
        {"..", false},
        {"../x", false},
        {"ui/../../x", false},
        {"ui\\..\\x", false},
        {"ui/..", false},
        {"a\tb", false},
        {"\xe5\x9b\xbe.png", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Kest::isSafeEntryName(c.first), c.second) << c.first;
}

TEST(EntryNameTest, BaseNameFollowsTheLastSeparatorOfEitherKind)
{
    EXPECT_EQ(Kest::entryBaseName("ui/tex.dds"), "tex.dds");
    EXPECT_EQ(Kest::entryBaseName("a\\b/c\\d.x"), "d.x");
    EXPECT_EQ(Kest::entryBaseName("plain"), "plain");
}
