// 7z packages made at test time with libarchive and with Debian's 7-Zip, and hand-built
// ones whose headers declare more than a package may hold.

#include "ArchiveTestSupport.h"
#include "C7zFile.h"
#include "HexFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace KestTest;
using Kest::AString;
using Kest::C7zFile;

namespace {

// Caps the address space a little above what the process maps now, so that an allocation
// anywhere near a gigabyte fails while it is in place (and the sanitizer build's
// allocator ends the program instead of returning null).
class AddressSpaceLimit {
public:
    // Lowers only the soft limit and leaves the hard one, because an unprivileged process may
    // raise its soft limit again up to the hard one. The destructor depends on that.
    explicit AddressSpaceLimit(rlim_t headroom)
    {
        ::getrlimit(RLIMIT_AS, &previous);
        const long long mappedKiB = QorTest::addressSpaceKiB();
        rlimit lowered = previous;
        // The mapped size is in KiB and the limit in bytes: 100000 KiB mapped with 256 MiB of
        // headroom gives 102400000 + 268435456 = 370835456. The result is held to the hard limit,
        // above which setrlimit would fail.
        lowered.rlim_cur = std::min(previous.rlim_max, rlim_t(mappedKiB) * 1024 + headroom);
        // A mapped size of zero or less gives no base for a limit, so none is set. Callers check
        // isActive(), otherwise a test could pass without any cap in place.
        active = mappedKiB > 0 && ::setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceLimit()
    {
        // Restores only what the constructor really changed.
        if (active)
            ::setrlimit(RLIMIT_AS, &previous);
    }
    // A copy would put the old limit back when it is destroyed, while the first object is still
    // meant to hold the cap.
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
    bool isActive() const { return active; }

private:
    rlimit previous{};
    bool active = false;
};

// googletest builds a new fixture object for each test, so every test starts with its own scratch
// folder. The helpers turn a failed read into a marker text, which lets one EXPECT_EQ check both
// success and content.
class C7zFileTest : public ::testing::Test {
protected:
    Bytes extracted(const C7zFile& package, const std::string& name)
    {
        // The marker keeps a file that cannot be extracted apart from one that is there but empty,
        // which returns no bytes.
        Bytes out;
        if (!package.extract(AString(name), out))
            out = bytesOf("<missing>");
        return out;
    }

    // Files for 7-Zip to pack, in a folder of their own.
    std::string source(const std::vector<std::pair<std::string, Bytes>>& files)
    {
        std::string folder = dir.file("src");
        ::mkdir(folder.c_str(), 0755);
        for (const auto& file : files)
            writeFile(folder + "/" + file.first, file.second);
        // Used as the working directory of 7zz, so the files are packed under their bare names,
        // the same names the tests look up later.
        return folder;
    }

    Bytes text(std::size_t lines, const std::string& word)
    {
        Bytes out;
        for (std::size_t i = 0; i < lines; ++i) {
            // The numbers repeat every 97 lines, which makes the text easy to compress. text(5000,
            // "payload") is 54480 bytes: 520 lines with a one-digit number and 4480 with two
            // digits.
            std::string line = word + " " + std::to_string(i % 97) + "\n";
            out.insert(out.end(), line.begin(), line.end());
        }
        return out;
    }

    // Flips one byte of `needle`'s first copy inside `path`; false when it is not there.
    static bool spoil(const std::string& path, const Bytes& needle)
    {
        Bytes content = readFile(path);
        // The flipped byte is the one in the middle of the match, at offset 32 for a needle of 64
        // bytes. XOR with a nonzero value always changes it, and the file keeps its length, so
        // offsets elsewhere in the package still hold.
        auto at = std::search(content.begin(), content.end(), needle.begin(), needle.end());
        if (at == content.end())
            return false;
        *(at + static_cast<long>(needle.size() / 2)) ^= 0x5a;
        writeFile(path, content);
        return true;
    }

    // The bytes streamFile hands over for `name`, or "<refused>".
    static Bytes streamed(const std::string& path, const std::string& name, std::string* why = nullptr)
    {
        Bytes out;
        // A new reader for each call, and open() is not called first: streamFile takes the package
        // path itself.
        C7zFile reader;
        const bool ok =
            reader.streamFile(AString(path), AString(name), [&out](const unsigned char* b, std::size_t n) {
                out.insert(out.end(), b, b + n);
                return true;
            });
        if (why)
            *why = reader.lastError();
        // Pieces that arrived before a failure are dropped, so a partly delivered file compares as
        // refused. The error text is copied out in both cases.
        return ok ? out : bytesOf("<refused>");
    }

    TempDir dir;
};

} // namespace

TEST_F(C7zFileTest, MissingFileOrNoPackageIsRefused)
{
    C7zFile package;
    EXPECT_FALSE(package.open(AString(dir.file("missing.7z"))));
    EXPECT_TRUE(package.names().empty());

    // The last sample begins with the 7z signature but ends after 8 bytes, well short of the
    // 32-byte start header. One C7zFile is used for all samples, so each failed open must leave
    // the name list empty.
    for (const Bytes& junk : {bytesOf("plain text, no package"), Bytes{}, hex("37 7a bc af 27 1c 00 04")}) {
        writeFile(dir.file("junk.7z"), junk);
        EXPECT_FALSE(package.open(AString(dir.file("junk.7z"))));
        EXPECT_TRUE(package.names().empty());
    }
}

TEST_F(C7zFileTest, ListsFilesOnlyInUtf16OrderAndFindsNarrowNames)
{
    const std::string fullwidthA = "\xef\xbc\xa1.txt"; // U+FF21
    const std::string emoji = "\xf0\x9f\x98\x80.txt";  // U+1F600, a surrogate pair in UTF-16
    const std::string chinese = "\xe5\x9b\xbe/\xe7\xba\xb9.png";
    // The members are given in another order than the expected one, so the list can only match if
    // it is sorted. The two names ending in '/' are folders and must not show up.
    write7z(dir.file("p.7z"), {{"a/", {}},
                               {"a/b.txt", bytesOf("bee")},
                               {fullwidthA, bytesOf("A")},
                               {emoji, bytesOf("smile")},
                               {"\xe5\x9b\xbe/", {}},
                               {chinese, bytesOf("tex")},
                               {"empty.txt", {}}});
    C7zFile package;
    ASSERT_TRUE(package.open(AString(dir.file("p.7z"))));
    // The process locale is left alone.
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");

    // U+1F600 sorts before U+FF21 by UTF-16 units (0xD83D), after it by code points.
    std::vector<std::wstring> expected = {AString("a/b.txt").getWString(), AString("empty.txt").getWString(),
                                          AString(chinese).getWString(), AString(emoji).getWString(),
                                          AString(fullwidthA).getWString()};
    // The first UTF-16 units rise in this order: 0x61, 0x65, 0x56FE, 0xD83D, 0xFF21.
    EXPECT_EQ(package.names(), expected);
    // Two surrogates plus the four characters of ".txt" make 6. A conversion to whole code points,
    // which fit a 32-bit wchar_t, would give 5.
    ASSERT_EQ(expected[3].size(), 6u) << "emoji must take two UTF-16 units";
    EXPECT_EQ(extracted(package, "a/b.txt"), bytesOf("bee"));
    EXPECT_EQ(extracted(package, chinese), bytesOf("tex"));
    EXPECT_EQ(extracted(package, emoji), bytesOf("smile"));
    EXPECT_EQ(extracted(package, "empty.txt"), Bytes{});
    Bytes out = bytesOf("untouched");
    // "a" exists only as a folder, and the next name differs from a packed one only in case.
    // Neither may be found.
    EXPECT_FALSE(package.extract(AString("a"), out));
    EXPECT_FALSE(package.extract(AString("A/B.TXT"), out));
    // A failed extract must leave the caller's buffer as it was.
    EXPECT_EQ(out, bytesOf("untouched"));
    // The wide form finds the same file.
    EXPECT_EQ(extracted(package, AString(AString(chinese).getWString()).getString()), bytesOf("tex"));

    package.close();
    EXPECT_TRUE(package.names().empty());
    // Closing drops the contents as well as the names, so a file that was readable before is no
    // longer found.
    EXPECT_FALSE(package.extract(AString("a/b.txt"), out));
}

TEST_F(C7zFileTest, ReadsWhatLibarchiveWritesWithEachCompression)
{
    Bytes big = text(5000, "payload");
    const Bytes large = randomBytes(700000, 9); // unpacked in many blocks
    for (const char* compression : {"copy", "deflate", "bzip2", "lzma1", "lzma2", "ppmd"}) {
        SCOPED_TRACE(compression);
        write7z(dir.file("c.7z"),
                {{"big.txt", big}, {"large.bin", large}, {"small.bin", randomBytes(100, 1)}}, compression);
        C7zFile package;
        ASSERT_TRUE(package.open(AString(dir.file("c.7z"))));
        // An open that returns true can still leave an error text when part of the package was
        // unreadable, so an intact package has to be checked for an empty one.
        EXPECT_EQ(package.lastError(), "");
        EXPECT_EQ(extracted(package, "big.txt"), big);
        EXPECT_EQ(extracted(package, "small.bin"), randomBytes(100, 1));
        // Taking a file hands its bytes over once; the name stays listed.
        Bytes taken;
        ASSERT_TRUE(package.takeFile(AString("large.bin"), taken));
        EXPECT_EQ(taken, large);
        // The second take still succeeds because the name is known, but the bytes are gone. An
        // empty result from takeFile therefore does not mean that the file is absent.
        EXPECT_TRUE(package.takeFile(AString("large.bin"), taken));
        EXPECT_EQ(taken, Bytes{});
        EXPECT_EQ(package.names().size(), 3u);
        EXPECT_FALSE(package.takeFile(AString("LARGE.BIN"), taken));
        // Opening again replaces what was read.
        write7z(dir.file("d.7z"), {{"other.txt", bytesOf("x")}}, compression);
        ASSERT_TRUE(package.open(AString(dir.file("d.7z"))));
        // One name and not four: the second open must not add to the list of the first.
        EXPECT_EQ(package.names().size(), 1u);
    }
}

TEST_F(C7zFileTest, StreamsOneFileByItsWholeNameWithEachCompression)
{
    const std::string chinese = "\xe5\x9b\xbe/\xe7\xba\xb9.png";
    const Bytes big = text(5000, "payload");
    const Bytes large = randomBytes(700000, 9); // unpacked in many blocks
    for (const char* compression : {"copy", "deflate", "lzma2", "ppmd"}) {
        SCOPED_TRACE(compression);
        const std::string path = dir.file("s.7z");
        write7z(path, {{"a/big.txt", big}, {"large.bin", large}, {chinese, bytesOf("tex")}, {"empty", {}}},
                compression);
        EXPECT_EQ(streamed(path, "large.bin"), large);
        EXPECT_EQ(streamed(path, "a/big.txt"), big);
        EXPECT_EQ(streamed(path, chinese), bytesOf("tex"));
        EXPECT_EQ(streamed(path, "empty"), Bytes{});
        std::string why;
        // A name in the wrong case, a base name without its folder, and a folder prefix: only the
        // full stored name may match. The error must contain the requested name, which is what the
        // find below checks.
        for (const char* absent : {"LARGE.BIN", "big.txt", "a"}) {
            EXPECT_EQ(streamed(path, absent, &why), bytesOf("<refused>")) << absent;
            EXPECT_NE(why.find(absent), std::string::npos) << why;
        }
        // A sink that stops ends the unpacking with a failure.
        C7zFile reader;
        int pieces = 0;
        EXPECT_FALSE(reader.streamFile(AString(path), AString("large.bin"),
                                       [&pieces](const unsigned char*, std::size_t) {
                                           ++pieces;
                                           return false;
                                       }));
        // The content would arrive in more than one piece, so a count of 1 shows that the sink is
        // not called again once it has returned false.
        EXPECT_EQ(pieces, 1);
        EXPECT_NE(reader.lastError(), "");
    }
    writeFile(dir.file("junk.7z"), bytesOf("plain text, no package"));
    EXPECT_EQ(streamed(dir.file("junk.7z"), "a"), bytesOf("<refused>"));
    EXPECT_EQ(streamed(dir.file("missing.7z"), "a"), bytesOf("<refused>"));
}

TEST_F(C7zFileTest, WritersDictionariesOfUpTo64MiBAreAcceptedForAnyContent)
{
    // libarchive's strongest level keeps a 64 MiB dictionary however small the content is.
    for (const char* compression : {"lzma1", "lzma2", "ppmd"}) {
        SCOPED_TRACE(compression);
        // The content is 4 bytes in all, so a dictionary limit derived from the content size would
        // refuse these packages.
        write7z(dir.file("max.7z"), {{"a.txt", bytesOf("a")}, {"b.txt", bytesOf("bee")}}, compression, 9);
        C7zFile package;
        ASSERT_TRUE(package.open(AString(dir.file("max.7z")))) << package.lastError();
        EXPECT_EQ(extracted(package, "b.txt"), bytesOf("bee"));
    }
}

TEST_F(C7zFileTest, ReadsSevenZipPackagesWithItsDefaultAndBranchFilters)
{
    if (!have7zz())
        GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
    // Machine code is what the branch filters are for; this test program is some.
    Bytes code = readFile("/proc/self/exe");
    // The min keeps resize from padding a shorter program with zeros, and caps the packing work
    // for a longer one.
    code.resize(std::min<std::size_t>(code.size(), 300000));
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"code.exe", code}, {"notes.txt", text(3000, "note")}, {"noise.bin", randomBytes(20000, 9)}};
    std::string src = source(files);
    struct Case {
        const char* what;
        std::vector<std::string> switches;
    };
    // BCJ2 splits its input into four streams. The -mb switches bind the first to coder 1 and the
    // next two to coders 2 and 3, and leave the fourth unbound, so the reader has to join several
    // coders within one block.
    const Case cases[] = {
        {"defaults (solid LZMA2)", {}},
        {"x86 branch filter, solid", {"-m0=BCJ", "-m1=LZMA2", "-ms=on"}},
        {"BCJ2", {"-m0=BCJ2", "-m1=LZMA2", "-m2=LZMA", "-m3=LZMA", "-mb0:1", "-mb0s1:2", "-mb0s2:3"}},
        {"LZMA, one block per file", {"-m0=LZMA", "-ms=off"}},
        {"maximum", {"-mx=9"}},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new file name, because the "a" command adds to a package that already
        // exists.
        std::string out = dir.file("pkg" + std::to_string(made++) + ".7z");
        std::vector<std::string> args = {"a", "-t7z"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        args.insert(args.end(), {out, "code.exe", "notes.txt", "noise.bin"});
        ASSERT_EQ(run7zz(args, src), 0);
        C7zFile package;
        ASSERT_TRUE(package.open(AString(out)));
        EXPECT_EQ(package.names().size(), 3u);
        for (const auto& file : files)
            EXPECT_EQ(extracted(package, file.first), file.second) << file.first;
    }
}

TEST_F(C7zFileTest, DamagedBlockKeepsTheFilesBeforeIt)
{
    if (!have7zz())
        GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
    // Random content is stored verbatim inside LZMA2, so the test can find and spoil it.
    const std::vector<std::pair<std::string, Bytes>> files = {{"1.txt", text(2000, "first")},
                                                              {"2.txt", text(2000, "second")},
                                                              {"3.bin", randomBytes(40000, 11)},
                                                              {"4.bin", randomBytes(40000, 12)}};
    std::string src = source(files);
    const Bytes& victim = files[2].second;
    // Bytes 20000 to 20063 of 3.bin, well inside its content. 64 random bytes are long enough that
    // the first match in the package is this place.
    const Bytes needle(victim.begin() + 20000, victim.begin() + 20064);

    struct Case {
        const char* what;
        const char* solid;
    };
    // Either way the damaged block and everything after it is lost, the blocks before it stay.
    const Case cases[] = {{"one block per file", "-ms=off"}, {"solid blocks of two files", "-ms=2f"}};
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = dir.file("damaged" + std::to_string(made++) + ".7z");
        // Filters are switched off so that nothing rewrites the random bytes before LZMA2 stores
        // them; spoil could not find them otherwise.
        ASSERT_EQ(
            run7zz({"a", "-t7z", "-mf=off", "-m0=LZMA2", c.solid, out, "1.txt", "2.txt", "3.bin", "4.bin"},
                   src),
            0);
        // Reading the package before the damage shows that all four files were there, so the
        // losses below come from the flipped byte alone.
        C7zFile intact;
        ASSERT_TRUE(intact.open(AString(out)));
        ASSERT_EQ(intact.names().size(), 4u);
        ASSERT_TRUE(spoil(out, needle));

        C7zFile package;
        // Damage in a block does not fail the open: it returns true, keeps what was unpacked
        // before the bad block and leaves the reason in lastError().
        ASSERT_TRUE(package.open(AString(out)));
        EXPECT_NE(package.lastError(), "");
        EXPECT_EQ(extracted(package, "1.txt"), files[0].second);
        EXPECT_EQ(extracted(package, "2.txt"), files[1].second);
        Bytes ignored;
        EXPECT_FALSE(package.extract(AString("3.bin"), ignored));
        EXPECT_FALSE(package.extract(AString("4.bin"), ignored));
        // Files that were lost are not listed either, so each listed name can be extracted.
        EXPECT_EQ(package.names().size(), 2u);
        // Streamed one at a time, the same files come whole or not at all.
        EXPECT_EQ(streamed(out, "2.txt"), files[1].second);
        // The bad byte lies in the middle of 3.bin, so pieces may reach the sink before the damage
        // is noticed. The false return is what tells the caller to discard them.
        EXPECT_EQ(streamed(out, "3.bin"), bytesOf("<refused>"));
    }
}

TEST_F(C7zFileTest, DamagedHeaderIsNoPackage)
{
    write7z(dir.file("h.7z"), {{"a.txt", text(100, "a")}});
    Bytes content = readFile(dir.file("h.7z"));
    // Keeps the index below in range and past the 32-byte start header: the smallest size allowed,
    // 41, puts the changed byte at offset 36.
    ASSERT_GT(content.size(), 40u);
    // The header database sits at the end of the file.
    content[content.size() - 5] ^= 0xff;
    writeFile(dir.file("h.7z"), content);
    C7zFile package;
    // Unlike damage in a packed block, a damaged header leaves no file list to work with, so the
    // open itself fails.
    EXPECT_FALSE(package.open(AString(dir.file("h.7z"))));
    EXPECT_TRUE(package.names().empty());
}

TEST_F(C7zFileTest, PackagesDeclaringGigabytesAreRefusedBeforeUnpacking)
{
    const std::string path = dir.file("bomb.7z");
    for (const SevenZipBomb& bomb : sevenZipBombs()) {
        SCOPED_TRACE(bomb.what);
        // A package this small cannot hold the sizes it declares, so a refusal has to come from
        // reading the headers.
        EXPECT_LE(bomb.package.size(), 150u);
        writeFile(path, bomb.package);
        C7zFile package;
        // Starts as true so that only a false result from open() can satisfy the check. It lives
        // outside the inner block so that the checks and their messages run after the limit is
        // lifted.
        bool opened = true;
        {
            // 256 << 20 is 268435456 bytes, a quarter of a gigabyte. An attempt to allocate the
            // declared size would fail under it, while normal reading has room.
            AddressSpaceLimit limit(rlim_t(256) << 20);
            ASSERT_TRUE(limit.isActive());
            opened = package.open(AString(path));
        }
        EXPECT_FALSE(opened);
        EXPECT_TRUE(package.names().empty());
        EXPECT_NE(package.lastError().find(bomb.refusal), std::string::npos) << package.lastError();
        std::string why;
        {
            // A second limit, measured afresh, because streaming reads the package on its own path
            // and must refuse it without help from the earlier open.
            AddressSpaceLimit limit(rlim_t(256) << 20);
            EXPECT_EQ(streamed(path, "a", &why), bytesOf("<refused>"));
        }
        // A package without a file named "a" would be refused as well, so the text has to show
        // that the declared size was the reason.
        EXPECT_NE(why.find(bomb.refusal), std::string::npos) << why;
    }
}
