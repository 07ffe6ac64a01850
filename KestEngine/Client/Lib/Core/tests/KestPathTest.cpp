/*
 * Checks path helpers in two groups. Joining and splitting are pure text work, run from tables of
 * inputs and exact results. Listing and creating folders work on a real temporary folder that a
 * fixture makes before each test and removes after it. Results are compared in AString's wide
 * form, and a check of which form is current comes before the text is read, because reading can
 * fill the missing form.
 */
#include "KestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using Kest::AString;
namespace fs = std::filesystem;

// ---- joining and splitting ----

TEST(Paths, AddTrailingSlash)
{
    // A slash is added only to a text that already holds a separator and does not end in one:
    // "/home/u" gains it, "data" does not. It is '/' even after backslashes.
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"C:\\game\\data", L"C:\\game\\data/"},
        {L"data", L"data"},
        {L"data/", L"data/"},
        {L"a\\", L"a\\"},
        {L"", L""},
        {L"/", L"/"},
        {L"/home/u", L"/home/u/"},
    };
    for (const auto& c : cases) {
        // Copying wide characters one by one into a std::string works because the table is ASCII.
        // The argument has only its narrow form, so the next check shows that the result comes
        // back wide.
        const AString result = Kest::addTrailingSlash(AString(std::string(c.first.begin(), c.first.end())));
        EXPECT_TRUE(result.isWideCurrent());
        EXPECT_EQ(result.getWString(), c.second);
    }
}

TEST(Paths, JoinPath)
{
    struct Case {
        const wchar_t* base;
        const wchar_t* path;
        const wchar_t* joined;
    };
    // The base gains a slash as in AddTrailingSlash, so "data" and "x" give "datax", and one
    // leading separator of the path is dropped. A path with a drive letter or two leading
    // backslashes replaces the base; "1:x" has no letter and is joined.
    const std::vector<Case> cases = {
        {L"C:\\game", L"/ui/a.png", L"C:\\game/ui/a.png"},
        {L"C:\\game", L"D:\\x", L"D:\\x"},
        {L"", L"x", L"x"},
        {L"data", L"x", L"datax"},
        {L"a/b", L"c", L"a/b/c"},
        {L"a/b/", L"\\c", L"a/b/c"},
        {L"a/b", L"\\\\server\\share", L"\\\\server\\share"},
        {L"a/b", L"", L"a/b/"},
        // A leading '/' is one separator to drop, not a root.
        {L"/home/u/game", L"/ui/a.png", L"/home/u/game/ui/a.png"},
        {L"/home/u/game", L"//ui", L"/home/u/game//ui"},
        {L"base/", L"1:x", L"base/1:x"},
    };
    for (const Case& c : cases) {
        const AString joined = Kest::joinPath(AString(c.base), AString(c.path));
        EXPECT_EQ(joined.getWString(), c.joined);
    }
    EXPECT_TRUE(Kest::joinPath(AString("a"), AString("b")).isWideCurrent());
}

TEST(Paths, SplitPath)
{
    struct Case {
        const char* path;
        const wchar_t* folder;
        const wchar_t* name;
    };
    // The name ends before its last '?', so "f?a?b" gives "f?a", while the '?' in "x?y/z" stays
    // because it belongs to the folder. Without a separator the folder is not written, whereas
    // "/top" sets it to empty.
    const std::vector<Case> cases = {
        {"cache/p/file.dat?v=1", L"cache/p", L"file.dat"},
        {"file", L"untouched", L"file"},
        {"a\\b", L"a", L"b"},
        {"dir/", L"dir", L""},
        {"x?y/z", L"x?y", L"z"},
        {"f?a?b", L"untouched", L"f?a"},
        {"/top", L"", L"top"},
    };
    for (const Case& c : cases) {
        // Old contents tell an output that was left alone from one that was set to empty.
        AString folder(L"untouched");
        AString name(L"old");
        Kest::splitPath(AString(c.path), folder, name);
        EXPECT_EQ(folder.getWString(), c.folder) << c.path;
        EXPECT_EQ(name.getWString(), c.name) << c.path;
    }
}

TEST(Paths, SplitExtension)
{
    AString stem(L"old");
    AString extension(L"old");
    Kest::splitExtension(AString("a.b.c"), stem, extension);
    EXPECT_EQ(stem.getWString(), L"a.b");
    EXPECT_EQ(extension.getWString(), L"c");

    Kest::splitExtension(AString(".bashrc"), stem, extension);
    EXPECT_EQ(stem.getWString(), L"");
    EXPECT_EQ(extension.getWString(), L"bashrc");

    // Without a dot the stem is a copy of the name with both its forms.
    AString noext(std::string("noext"));
    AString keep(L"keep");
    // The extension output must come back unchanged when there is no dot.
    Kest::splitExtension(noext, stem, keep);
    EXPECT_TRUE(stem.isNarrowCurrent());
    EXPECT_EQ(stem.getString(), "noext");
    EXPECT_EQ(stem.getWString(), L"noext");
    EXPECT_EQ(keep.getWString(), L"keep");
}

// ---- listing and creating folders ----

namespace {

class TempFolder : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique letters over the X's, so the pattern must be a writable array.
        char pattern[] = "/tmp/kest-path-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void writeFile(const std::string& relative, std::size_t size)
    {
        // Opening creates the file but no folders, so the parent must exist. The temporary stream
        // closes at the end of the statement, so the size is on disk before a test reads it.
        std::ofstream(root + "/" + relative, std::ios::binary) << std::string(size, 'x');
    }

    std::string root;
};

std::vector<std::wstring> paths(const std::vector<Kest::FileEntry>& entries)
{
    std::vector<std::wstring> result;
    for (const Kest::FileEntry& e : entries) {
        result.push_back(e.path.getWString());
    }
    return result;
}

std::wstring wide(const std::string& s)
{
    return AString(s).getWString();
}

class ListFiles : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        fs::create_directories(root + "/sub/deeper");
        fs::create_directories(root + "/.hiddendir");
        writeFile("a.txt", 3);
        writeFile("b.dat", 10);
        writeFile(".hidden.txt", 1);
        writeFile("sub/c.txt", 5);
        writeFile("sub/deeper/d.txt", 7);
        writeFile(".hiddendir/e.txt", 2);
        // A link back up: listing must not follow it round and round.
        fs::create_directory_symlink(root, root + "/sub/loop");
        F = wide(root + "/");
    }

    std::wstring F;
};

} // namespace

TEST_F(ListFiles, FilesOfOneFolderWithSizesAndFields)
{
    std::vector<Kest::FileEntry> out;
    // The switches are directories, skip hidden and recursive. Here they leave out the folder sub
    // and .hidden.txt.
    Kest::listFiles(out, AString(root), AString("*"), false, true, false);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].path.getWString(), F + L"a.txt");
    EXPECT_EQ(out[0].name.getWString(), L"a.txt");
    EXPECT_EQ(out[0].folder.getWString(), F);
    EXPECT_EQ(out[0].size, 3u);
    EXPECT_EQ(out[1].name.getWString(), L"b.dat");
    EXPECT_EQ(out[1].size, 10u);
}

TEST_F(ListFiles, PatternsHiddenEntriesAndFolders)
{
    struct Case {
        const char* pattern;
        bool directories;
        bool skipHidden;
        std::vector<std::wstring> names;
    };
    // Asking for directories gives folders instead of files, without "." and "..". Matching minds
    // the case, and the expected names are in sorted order, the dot before letters.
    const std::vector<Case> cases = {
        {"*.txt", false, true, {L"a.txt"}},
        {"*.txt", false, false, {L".hidden.txt", L"a.txt"}},
        {"?.*", false, true, {L"a.txt", L"b.dat"}},
        {"b.da?", false, true, {L"b.dat"}},
        {"*.TXT", false, true, {}},
        {"*", true, true, {L"sub"}},
        {"*", true, false, {L".hiddendir", L"sub"}},
    };
    for (const Case& c : cases) {
        std::vector<Kest::FileEntry> out;
        Kest::listFiles(out, AString(root + "/"), AString(c.pattern), c.directories, c.skipHidden, false);
        std::vector<std::wstring> names;
        for (const Kest::FileEntry& e : out) {
            names.push_back(e.name.getWString());
        }
        EXPECT_EQ(names, c.names) << c.pattern << " directories=" << c.directories
                                  << " skipHidden=" << c.skipHidden;
    }
}

TEST_F(ListFiles, RecursiveIsDepthFirstAfterTheFolderOwnEntries)
{
    std::vector<Kest::FileEntry> out;
    Kest::listFiles(out, AString(root), AString("*.txt"), false, true, true);
    // Folders are entered although their names do not match the pattern. Following sub/loop would
    // add paths such as sub/loop/a.txt and break the exact comparison.
    const std::vector<std::wstring> expected = {F + L"a.txt", F + L"sub/c.txt", F + L"sub/deeper/d.txt"};
    EXPECT_EQ(paths(out), expected);
    EXPECT_EQ(out[2].folder.getWString(), F + L"sub/deeper/");

    out.clear();
    Kest::listFiles(out, AString(root), AString("*.txt"), false, false, true);
    const std::vector<std::wstring> withHidden = {F + L".hidden.txt", F + L"a.txt", F + L".hiddendir/e.txt",
                                                  F + L"sub/c.txt", F + L"sub/deeper/d.txt"};
    EXPECT_EQ(paths(out), withHidden);
}

TEST_F(ListFiles, AppendsAndToleratesMissingFoldersAndBackslashes)
{
    // One entry is there beforehand, so a size of still 1 shows that the vector is not cleared and
    // that a missing folder adds nothing.
    std::vector<Kest::FileEntry> out(1);
    Kest::listFiles(out, AString(root + "/missing"), AString("*"), false, false, true);
    EXPECT_EQ(out.size(), 1u);

    out.clear();
    Kest::listFiles(out, AString(root + "\\sub"), AString("*.txt"), false, true, false);
    ASSERT_EQ(out.size(), 1u);
    // The backslash separates folders on disk but stays as written in the reported path.
    EXPECT_EQ(out[0].path.getWString(), wide(root) + L"\\sub/c.txt");
    EXPECT_EQ(out[0].size, 5u);
}

TEST_F(ListFiles, RelativeFoldersAreTakenFromTheCurrentFolder)
{
    const fs::path before = fs::current_path();
    ASSERT_EQ(::chdir(root.c_str()), 0);
    std::vector<Kest::FileEntry> relative;
    Kest::listFiles(relative, AString("sub/"), AString("*"), false, true, false);
    // A folder without a separator is a name prefix inside its parent.
    std::vector<Kest::FileEntry> prefix;
    Kest::listFiles(prefix, AString("b"), AString("*"), false, true, false);
    // The current folder belongs to the whole process. It is restored before the checks because a
    // failing ASSERT returns at once and would leave the process in a folder that TearDown
    // removes.
    fs::current_path(before);

    ASSERT_EQ(relative.size(), 1u);
    EXPECT_EQ(relative[0].path.getWString(), L"sub/c.txt");
    ASSERT_EQ(prefix.size(), 1u);
    EXPECT_EQ(prefix[0].name.getWString(), L"b.dat");
}

using MakeDirectories = TempFolder;

TEST_F(MakeDirectories, CreatesEachFolderAndReportsTheLast)
{
    // The final slash adds no further step: the result is that of creating b.
    EXPECT_EQ(Kest::makeDirectories(AString(root + "/a/b/")), 0);
    EXPECT_TRUE(fs::is_directory(root + "/a/b"));
    // Exists already: the last creation fails.
    EXPECT_EQ(Kest::makeDirectories(AString(root + "/a/b")), -1);
    EXPECT_EQ(Kest::makeDirectories(AString("")), -1);

    EXPECT_EQ(Kest::makeDirectories(AString(root + "\\x\\y")), 0);
    EXPECT_TRUE(fs::is_directory(root + "/x/y"));
}

TEST_F(MakeDirectories, PathsLongerThan255Units)
{
    std::string path = root;
    // Each round adds 28 bytes but 26 wide units, since the last character takes three bytes. From
    // a root of 21 bytes, 21 rounds give 609 bytes and 567 units, while each single name stays at
    // 27 bytes.
    while (path.size() < 600) {
        path += "/folder-with-a-long-name-\xE4\xB8\xAD";
    }
    const AString target(path);
    ASSERT_GT(target.getWString().size(), 255u);
    EXPECT_EQ(Kest::makeDirectories(target), 0);
    EXPECT_TRUE(fs::is_directory(path));
}
