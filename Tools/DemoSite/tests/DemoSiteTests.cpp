// The site maker against small trees: what the updater reads back from the site (the list
// through the list reader, each package through the 7z reader), reruns that leave
// unchanged packages alone, and the trees it must refuse.
#include "C7zFile.h"
#include "DemoSite.h"
#include "KestListFile.h"
#include "KestUtil.h"
#include "QorTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;
using QorTest::Bytes;
using QorTest::bytesOf;
using QorTest::readFile;
using QorTest::writeFile;

namespace {

std::string md5Hex(const Bytes& bytes)
{
    unsigned char digest[16];
    Kest::md5Digest(bytes.data(), bytes.size(), digest);
    return Kest::md5ToHex(digest);
}

// Uses EXPECT because the fatal ASSERT macros of GoogleTest need a function returning void. After
// a failure the caller still gets `out` and goes on.
Bytes unpack(const std::string& package, const std::string& entry)
{
    Kest::C7zFile reader;
    Bytes out;
    EXPECT_TRUE(reader.open(Kest::AString(package))) << package;
    EXPECT_TRUE(reader.takeFile(Kest::AString(entry), out)) << package << " has no " << entry;
    return out;
}

// Tells a rewritten file from an untouched one even when the bytes are equal: the site maker
// renames a fresh file into place, which shows in the inode or the time.
struct InodeAndTime {
    ino_t inode = 0;
    long long mtimeNs = 0;
    bool operator==(const InodeAndTime& o) const { return inode == o.inode && mtimeNs == o.mtimeNs; }
};

InodeAndTime stamp(const std::string& path)
{
    // Zeroed first, so a failed stat gives a stamp of zeros instead of garbage.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    return {info.st_ino, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

class DemoSiteMaker : public ::testing::Test {
protected:
    // Declared first because the initializers of `root` and `out` call dir.path(). GoogleTest
    // builds a new fixture for each test, so no test sees another's tree or site.
    QorTest::TempDir dir{"qor-demo-site"};
    std::string root = dir.path() + "/tree";
    std::string out = dir.path() + "/site";

    void put(const std::string& name, const Bytes& content)
    {
        fs::create_directories(fs::path(root + "/" + name).parent_path());
        writeFile(root + "/" + name, content);
    }

    DemoSite::PublishRequest request(std::vector<std::string> entries,
                                     std::vector<std::string> excluded = {}) const
    {
        // Filled by position, so this must follow the field order of PublishRequest. `entries` and
        // `excluded` have the same type, and swapping them there would still compile.
        return {root, std::move(entries), std::move(excluded), out};
    }

    // name -> record, as the updater reads the published list.
    Kest::ListRecordMap list() const
    {
        // The list reader takes a path, so the unpacked list is saved first, beside the site
        // folder and not in it, where packages() would count it.
        const Bytes bytes = unpack(out + "/" + DemoSite::kListPackage, "update.lst");
        writeFile(dir.path() + "/update.lst", bytes);
        Kest::ListRecordMap records;
        Kest::readListFile(Kest::AString(dir.path() + "/update.lst"), records, Kest::ListVariant::Updater);
        return records;
    }

    // Names everything in the site folder, the list and the index included, so a leftover
    // temporary file would show up too. Sorted because directory order is unspecified.
    std::vector<std::string> packages() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST_F(DemoSiteMaker, ListsEveryPublishedFileWithAPackageTheUpdaterReads)
{
    // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the
    // E of ELF would become part of the escape.
    const Bytes program = bytesOf("\x7f"
                                  "ELF a program");
    // One repeated byte packs to far less than 300000 bytes, so the size checks below would notice
    // a record that held the package's size.
    const Bytes big(300000, 0x5a);
    put("QorGame", program);
    put("Data/UI/a.layout", bytesOf("<layout/>"));
    put("Data/UI/deep/big.png", big);
    put("Data/.generated", bytesOf("stamp"));            // hidden: never shipped
    put("Content/UpdateSite/main.idx.7z", bytesOf("x")); // excluded folder
    put("Content/Maps/City.scene", bytesOf("scene"));
    put("Other/not-asked.txt", bytesOf("not named")); // not among the entries

    DemoSite::PublishReport report;
    std::string error;
    ASSERT_TRUE(
        DemoSite::publish(request({"QorGame", "Data", "Content"}, {"Content/UpdateSite"}), report, error))
        << error;
    // Seven files were put in the tree; the hidden one, the excluded one and the one outside the
    // entries drop out, which leaves four.
    EXPECT_EQ(report.files, 4u);
    EXPECT_EQ(report.written, 4u);

    const std::map<std::string, Bytes> expected = {{"QorGame", program},
                                                   {"Data/UI/a.layout", bytesOf("<layout/>")},
                                                   {"Data/UI/deep/big.png", big},
                                                   {"Content/Maps/City.scene", bytesOf("scene")}};
    const Kest::ListRecordMap records = list();
    // Equal counts, together with finding each expected name below, prove that the list has no
    // extra names.
    ASSERT_EQ(records.size(), expected.size());
    for (const auto& [name, content] : expected) {
        const auto it = records.find(name);
        ASSERT_NE(it, records.end()) << name;
        EXPECT_FALSE(it->second.deleted()) << name;
        EXPECT_EQ(Kest::md5ToHex(it->second.md5()), md5Hex(content)) << name;
        EXPECT_EQ(it->second.unpackedSize(), content.size()) << name;
        EXPECT_EQ(it->second.storedSize(), content.size()) << name;
        // The updater fetches <file name>.7z and takes the entry of the same name out of it.
        const std::string leaf = Kest::entryBaseName(name);
        EXPECT_EQ(unpack(out + "/" + leaf + ".7z", leaf), content) << name;
    }
    // Byte order puts capitals before small letters, hence QorGame.7z ahead of a.layout.7z.
    EXPECT_EQ(packages(),
              (std::vector<std::string>{"City.scene.7z", "QorGame.7z", "a.layout.7z", "big.png.7z",
                                        DemoSite::kIndexFile, DemoSite::kListPackage}));
}

TEST_F(DemoSiteMaker, ARerunRewritesOnlyWhatChangedAndDropsWhatLeft)
{
    put("Data/keep.dat", bytesOf("same"));
    put("Data/change.dat", bytesOf("old"));
    put("Data/leave.dat", bytesOf("going"));
    DemoSite::PublishReport report;
    std::string error;
    ASSERT_TRUE(DemoSite::publish(request({"Data"}), report, error)) << error;
    const Bytes firstList = readFile(out + "/" + DemoSite::kListPackage);
    // Taken after the first run and compared after the third, so it covers both reruns in between.
    const InodeAndTime keep = stamp(out + "/keep.dat.7z");

    // The same tree again: nothing is written, and the list's bytes are the same.
    ASSERT_TRUE(DemoSite::publish(request({"Data"}), report, error)) << error;
    EXPECT_EQ(report.written, 0u);
    EXPECT_EQ(report.kept, 3u);
    EXPECT_EQ(readFile(out + "/" + DemoSite::kListPackage), firstList);

    put("Data/change.dat", bytesOf("new content"));
    fs::remove(root + "/Data/leave.dat");
    ASSERT_TRUE(DemoSite::publish(request({"Data"}), report, error)) << error;
    // One file for each outcome: change.dat has a new hash and is packed, keep.dat matches its
    // index line and stays, and leave.dat is in the old index only, so its package goes.
    EXPECT_EQ(report.written, 1u);
    EXPECT_EQ(report.kept, 1u);
    EXPECT_EQ(report.removed, 1u);
    EXPECT_TRUE(stamp(out + "/keep.dat.7z") == keep) << "an unchanged package was rewritten";
    EXPECT_EQ(unpack(out + "/change.dat.7z", "change.dat"), bytesOf("new content"));
    EXPECT_FALSE(fs::exists(out + "/leave.dat.7z"));
    const Kest::ListRecordMap records = list();
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(Kest::md5ToHex(records.at("Data/change.dat").md5()), md5Hex(bytesOf("new content")));

    // A package damaged or removed on the site is made again even though its file did not change.
    fs::remove(out + "/keep.dat.7z");
    // The index still has a matching hash for keep.dat, but the size lookup on the missing package
    // fails, so it is packed again. change.dat is kept, hence a count of one.
    ASSERT_TRUE(DemoSite::publish(request({"Data"}), report, error)) << error;
    EXPECT_EQ(report.written, 1u);
    EXPECT_EQ(unpack(out + "/keep.dat.7z", "keep.dat"), bytesOf("same"));
}

TEST_F(DemoSiteMaker, RefusesTreesTheUpdaterCouldNotInstallAndWritesNothing)
{
    // `says` is a part of the expected message, not all of it, since some messages go on with a
    // path that differs from run to run.
    struct Case {
        std::vector<std::pair<std::string, Bytes>> files;
        std::vector<std::string> entries;
        std::string says;
    } cases[] = {
        // Two contents behind one package address.
        {{{"A/same.txt", bytesOf("one")}, {"B/same.txt", bytesOf("two")}},
         {"A", "B"},
         "the files A/same.txt and B/same.txt differ but would share the package same.txt.7z"},
        {{{"A/odd name.txt", bytesOf("x")}}, {"A"}, "odd name.txt would need percent-encoding"},
        {{{"A/x.txt", bytesOf("x")}}, {"Missing"}, "nothing to publish at"},
    };
    for (const Case& c : cases) {
        // Tree and site are both cleared, so neither files nor a list from the case before can
        // affect this one.
        fs::remove_all(root);
        fs::remove_all(out);
        for (const auto& [name, content] : c.files)
            put(name, content);
        DemoSite::PublishReport report;
        std::string error;
        EXPECT_FALSE(DemoSite::publish(request(c.entries), report, error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(out + "/" + DemoSite::kListPackage)) << c.says;
    }
    // One content under two names shares its package.
    fs::remove_all(root);
    // The last case failed in collect(), before the site folder was made, so this run starts
    // without an index and has to write the package.
    put("A/same.txt", bytesOf("one"));
    put("B/same.txt", bytesOf("one"));
    DemoSite::PublishReport report;
    std::string error;
    ASSERT_TRUE(DemoSite::publish(request({"A", "B"}), report, error)) << error;
    EXPECT_EQ(report.files, 2u);
    // The hashes agree, so both names map to same.txt.7z, which is packed once, while the list
    // still gets a record for each path.
    EXPECT_EQ(report.written, 1u);
    EXPECT_EQ(list().size(), 2u);
}
