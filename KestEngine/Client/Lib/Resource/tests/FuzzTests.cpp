// Random and mutated bytes as index, data, list and package: nothing may crash or read out
// of bounds (this program runs in the sanitizer build), and whatever is served must be
// consistent with its record.

#include "ArchiveTestSupport.h"
#include "C7zFile.h"
#include "HexFixtures.h"
#include "KestArchiveStore.h"
#include "KestListFile.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <random>
#include <stdexcept>

using namespace KestTest;
using Kest::AString;

namespace {

// Flips, overwrites, cuts or extends a copy of `input`.
Bytes mutate(const Bytes& input, std::mt19937& random)
{
    // The edits pile up on one copy, so an early cut can leave it empty for the next edit. The
    // empty checks in the cases below keep the modulo from dividing by zero then.
    Bytes out = input;
    int edits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < edits; ++i) {
        // A bit flip takes two of the five cases and so comes twice as often as each other edit.
        switch (random() % 5) {
        case 0:
        case 1:
            if (!out.empty())
                out[random() % out.size()] ^= static_cast<unsigned char>(1u << (random() % 8));
            break;
        case 2:
            if (!out.empty())
                out[random() % out.size()] = static_cast<unsigned char>(random());
            break;
        case 3:
            // The new length lies below the old one, so this cuts at least one byte and may cut
            // them all.
            if (!out.empty())
                out.resize(random() % out.size());
            break;
        default:
            // Adds 0 to 63 bytes. With 0 the edit changes nothing, so a mutated copy can still
            // equal its input.
            for (unsigned n = random() % 64; n > 0; --n)
                out.push_back(static_cast<unsigned char>(random()));
            break;
        }
    }
    return out;
}

Bytes randomBlob(std::mt19937& random, std::size_t maxSize)
{
    // The + 1 makes maxSize itself a possible length and keeps the divisor above zero; 2000 gives
    // lengths from 0 to 2000.
    Bytes out(random() % (maxSize + 1));
    for (auto& b : out)
        b = static_cast<unsigned char>(random());
    return out;
}

// Overwrites four bytes in place, lowest first: 0x11223344 becomes 44 33 22 11. The buffer is not
// grown, so it must already reach to at + 4.
void putLe32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Where a 7z package's header database begins: after the start header, at the offset
// the start header gives.
long headerBegin(const Bytes& package)
{
    // The offset is the little-endian 64-bit number in bytes 12 to 19 and counts from the end of
    // the 32-byte start header: 10 00 00 00 00 00 00 00 gives 32 + 16 = 48. There is no length
    // check, so callers pass complete packages only.
    std::uint64_t offset = 0;
    for (int i = 0; i < 8; ++i)
        offset |= std::uint64_t(package[12 + i]) << (8 * i);
    return static_cast<long>(32 + offset);
}

// A 7z package with `header` in place of its header database, and both checksums right.
Bytes withHeader(const Bytes& package, const Bytes& header)
{
    // Keeps the start header and the packed bytes and drops everything from the old header
    // database on. The new header may have another length, so its size in bytes 20 to 27 is
    // written anew as well.
    Bytes out(package.begin(), package.begin() + headerBegin(package));
    out.insert(out.end(), header.begin(), header.end());
    for (int i = 0; i < 8; ++i)
        out[20 + i] = static_cast<unsigned char>(std::uint64_t(header.size()) >> (8 * i));
    // The order matters: the header's checksum at 28 lies within the 20 bytes (12 to 31) that the
    // checksum at 8 covers, so the one at 8 has to be computed last.
    putLe32(out, 28, lzma_crc32(header.data(), header.size(), 0));
    putLe32(out, 8, lzma_crc32(out.data() + 12, 20, 0));
    return out;
}

} // namespace

TEST(ArchiveFuzzTest, RandomIndexAndDataNeverCrash)
{
    TempDir dir;
    const std::string base = dir.file("fuzz");
    Bytes text;
    for (int i = 0; i < 300; ++i)
        text.push_back(static_cast<unsigned char>('a' + i % 7));
    writeArchive(base, {{"a.txt", text, true},
                        {"b/c.bin", randomBytes(200, 1), false},
                        {"d.txt", bytesOf("short"), false},
                        {"e.txt", text, true, true}});
    // The intact pair is kept in memory because each round overwrites the files; mutations start
    // from these copies and do not add up from round to round.
    const Bytes goodIndex = readFile(base + ".idx");
    const Bytes goodData = readFile(base + ".dat");

    // The fixed seed gives the same bytes on each run, so the round number in a failure message is
    // enough to find the input again.
    std::mt19937 random(20240601);
    Kest::ArchiveListener quiet;
    for (int round = 0; round < 400; ++round) {
        Bytes index;
        Bytes data;
        // The rounds take turns: noise behind the right four leading bytes, a damaged index with
        // good data, a good index with damaged data, and noise from the first byte on. Damaging
        // one file at a time keeps the other one meaningful.
        switch (round % 4) {
        case 0:
            index = concat({bytesOf("KPI0"), randomBlob(random, 2000)});
            data = concat({bytesOf("KSP0"), randomBlob(random, 1000)});
            break;
        case 1:
            index = mutate(goodIndex, random);
            data = goodData;
            break;
        case 2:
            index = goodIndex;
            data = mutate(goodData, random);
            break;
        default:
            index = randomBlob(random, 1500);
            data = randomBlob(random, 1500);
            break;
        }
        writeFile(base + ".idx", index);
        writeFile(base + ".dat", data);
        // A new store for each round, so that nothing loaded from the previous bytes is carried
        // over.
        Kest::KestArchiveStore store{AString(base), quiet};
        // Damaged content is no reason to throw: load has to return normally even when both files
        // are noise.
        ASSERT_NO_THROW(store.load()) << "round " << round;
        for (const auto& info : store.entryInfos()) {
            Kest::ArchiveEntryData entry;
            // A refused read is fine here, since the record or its bytes may be damaged. Only an
            // entry that is served has to have the size its record gives.
            if (store.readEntry(info.name, entry)) {
                ASSERT_EQ(entry.size, info.uncompressedSize) << "round " << round;
            }
        }
        // Since 25 and 4 have no common factor, the 16 rounds that defragment cover all four kinds
        // of input: rounds 0, 25, 50 and 75 are of kind 0, 1, 2 and 3.
        if (round % 25 == 0) {
            const std::size_t before = store.entryCount();
            ASSERT_TRUE(store.defragment());
            // Defragmenting may drop records but must not add any.
            ASSERT_LE(store.entryCount(), before);
        }
    }
}

TEST(ArchiveFuzzTest, RandomListsNeverCrash)
{
    TempDir dir;
    const std::string path = dir.file("fuzz.uls");
    writeListFile(path, {makeRecord("a.txt", bytesOf("a"), 1), makeRecord("b/c.txt", bytesOf("bc"), 2)});
    const Bytes good = readFile(path);
    std::mt19937 random(77);
    for (int round = 0; round < 400; ++round) {
        writeFile(path, round % 2 ? mutate(good, random) : randomBlob(random, 3000));
        for (Kest::ListVariant variant : {Kest::ListVariant::Engine, Kest::ListVariant::Updater}) {
            Kest::ListRecordMap records;
            // Only the Engine variant may reject a list by throwing; for the Updater variant the
            // same bytes must end without an exception. An exception of another type is not caught
            // and fails the test.
            try {
                Kest::readListFile(AString(path), records, variant);
            } catch (const std::runtime_error&) {
                ASSERT_EQ(variant, Kest::ListVariant::Engine);
            }
            // The map lives outside the try block, so names that were stored before an exception
            // are checked too.
            for (const auto& record : records)
                ASSERT_TRUE(Kest::isSafeEntryName(record.first));
        }
    }
}

TEST(ArchiveFuzzTest, RandomPackagesNeverCrash)
{
    TempDir dir;
    Bytes text;
    for (int i = 0; i < 2000; ++i)
        text.push_back(static_cast<unsigned char>("abcdefgh\n"[i % 9]));
    std::vector<Bytes> seeds;
    const std::string seedPath = dir.file("seed.7z");
    // One seed per compression method, so that the mutations start from packages of four different
    // codings.
    for (const char* compression : {"lzma2", "copy", "deflate", "bzip2"}) {
        write7z(seedPath,
                {{"t.txt.idx", recordBytes(makeRecord("t.txt", text, text.size()))}, {"t.txt", text}},
                compression);
        seeds.push_back(readFile(seedPath));
    }

    Kest::ArchiveListener quiet;
    Kest::KestArchiveStore store{AString(dir.file("cache")), quiet};
    store.load();
    std::mt19937 random(4242);
    const std::string path = dir.file("t.txt.7z");
    for (int round = 0; round < 300; ++round) {
        writeFile(path,
                  round % 5 == 0 ? randomBlob(random, 2000) : mutate(seeds[random() % seeds.size()], random));
        Kest::C7zFile package;
        // Once open has accepted a package, each name it lists must extract. Damage therefore has
        // to be noticed by open and not by a later extract.
        if (package.open(AString(path))) {
            for (const std::wstring& name : package.names()) {
                Bytes out;
                ASSERT_TRUE(package.extract(AString(name), out));
            }
        }
        package.close();
        // Whatever goes in must be served back at its size.
        if (store.addPackage(AString(path))) {
            for (const auto& info : store.entryInfos()) {
                // A listed name need not exist any more, for instance after the remove below in an
                // earlier round; such names are not read.
                if (!store.exists(info.name))
                    continue;
                Kest::ArchiveEntryData entry;
                ASSERT_TRUE(store.readEntry(info.name, entry));
                ASSERT_EQ(entry.size, info.uncompressedSize);
                // The store is shared by all rounds, so the entry is taken out again before the
                // next package comes in.
                store.remove(info.name);
            }
        }
    }
}

// Mutated header databases with their checksums put right, so that the mutations get past
// the checksum to the header check and to libarchive.
TEST(ArchiveFuzzTest, PackagesWithMutatedHeadersNeverCrash)
{
    TempDir dir;
    const std::string path = dir.file("h.7z");
    std::vector<Bytes> seeds;
    // The bombs serve as seeds too, so that some mutations start from headers whose declared sizes
    // are huge.
    for (const SevenZipBomb& bomb : sevenZipBombs())
        seeds.push_back(bomb.package);
    // One file gives a plain header, several a coded one.
    for (const char* compression : {"copy", "lzma1", "lzma2", "ppmd"}) {
        write7z(path, {{"a.txt", bytesOf("alpha")}}, compression);
        seeds.push_back(readFile(path));
        write7z(path, {{"a.txt", bytesOf("alpha")}, {"d/", {}}, {"d/b.txt", bytesOf("beta beta")}},
                compression);
        seeds.push_back(readFile(path));
    }
    std::mt19937 random(7007);
    for (int round = 0; round < 600; ++round) {
        const Bytes& seed = seeds[random() % seeds.size()];
        // Only the header database is mutated; the packed bytes stay as they are, and withHeader
        // fits the size and both checksums to the new header.
        const Bytes header(seed.begin() + headerBegin(seed), seed.end());
        writeFile(path, withHeader(seed, mutate(header, random)));
        Kest::C7zFile package;
        if (package.open(AString(path))) {
            for (const std::wstring& name : package.names()) {
                Bytes out;
                ASSERT_TRUE(package.extract(AString(name), out));
            }
        } else {
            // A refused package must come with a reason.
            ASSERT_FALSE(package.lastError().empty());
        }
    }
}
