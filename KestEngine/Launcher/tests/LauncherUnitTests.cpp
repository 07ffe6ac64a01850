// The updater's rules without a network: the field split, the list URL, the bar, the
// safe file write, zip packages, the list check and the self-update selection.
#include "LauncherFixtures.h"
#include "LauncherSystem.h"
#include "LauncherUI.h"
#include "PackageProcessor.h"
#include "Updater.h"
#include "ZipPackage.h"

#include "KestArchiveFormat.h"
#include "KestUtil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace LauncherTest;
using Launcher::Updater;

namespace {

// No boxes wait for a user, and the working folder is an empty one of our own: the
// updater looks for its own file there first.
struct QuietBoxes : ::testing::Environment {
    void SetUp() override
    {
        ::setenv("QOR_NONINTERACTIVE", "1", 1);
        // The folder has to exist before the chdir below. A failure aborts, since the tests would
        // otherwise run in whatever folder the program was started from.
        folder = std::make_unique<TempDir>();
        if (::chdir(folder->path().c_str()) != 0)
            std::abort();
    }
    void TearDown() override
    {
        // The process leaves the folder before it is removed, so it never stands in a deleted one.
        if (::chdir("/") != 0)
            std::abort();
        folder.reset();
    }
    std::unique_ptr<TempDir> folder;
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may. Registering
// during static initialization puts it in place before the tests are run.
const auto* const quietBoxes = ::testing::AddGlobalTestEnvironment(new QuietBoxes);

// Lists one folder, without going into subfolders. A test compares the result with the names it
// expects, which also reveals temporary files left behind by a write.
std::vector<std::string> leftovers(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to make them comparable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A bar closes a piece rather than opening the next one, so "a||" gives "a" and one empty piece,
// and six bars give six empty pieces. A last piece without its bar still counts, as in "a|b",
// while an empty line has no pieces at all.
TEST(LauncherFields, SplitAtBarsDropsOnlyOneTrailingEmptyPiece)
{
    struct Case {
        std::string line;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a|b|c|d|e|f|", {"a", "b", "c", "d", "e", "f"}},
        {"|x|", {"", "x"}},
        {"||||||", {"", "", "", "", "", ""}},
        {"a|b", {"a", "b"}},
        {"", {}},
        {"|", {""}},
        {"a||", {"a", ""}},
        {"|../../|Bin/Rel/qor|p1 p2|QorGame|https://h/u.lst.7z?1|",
         {"", "../../", "Bin/Rel/qor", "p1 p2", "QorGame", "https://h/u.lst.7z?1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LauncherSys::splitFields(c.line), c.pieces) << c.line;
}

// Unlike bars, a run of blanks is one separator, and blanks at either end yield no empty pieces.
// The doubled blank between 8001 and the address therefore leaves nothing between them.
TEST(LauncherFields, ClientParametersSplitAtBlanks)
{
    EXPECT_EQ(LauncherSys::splitBlanks("  8001  http://x/a b "), (std::vector<std::string>{"8001", "http://x/a", "b"}));
    EXPECT_TRUE(LauncherSys::splitBlanks("   ").empty());
}

// The file name begins after the last "/" and its extension at the last ".", so
// "update.lst.7z?123" gives the stem "update.lst" and the extension ".7z?123". The query stays
// with the extension, and package addresses built from that extension carry it too.
TEST(LauncherFields, ListUrlSplitsIntoBaseStemAndExtension)
{
    struct Case {
        std::string url;
        bool ok;
        std::string base, stem, extension;
    } cases[] = {
        {"https://h/p/update.lst.7z?123", true, "https://h/p/", "update.lst", ".7z?123"},
        {"https://h/update.lst.zip?7", true, "https://h/", "update.lst", ".zip?7"},
        {"https://h/p/list", false, "", "", ""},   // no "." in the file name
        {"https://host.example", false, "", "", ""}, // no "/" after the scheme
        {"https://h/a.b/list", false, "", "", ""}, // the last "." lies in a folder
    };
    for (const Case& c : cases) {
        std::string base, stem, extension;
        EXPECT_EQ(Launcher::splitListUrl(c.url, base, stem, extension), c.ok) << c.url;
        // The three outputs mean something only when the split succeeds, so they are not looked at
        // after a refusal.
        if (c.ok) {
            EXPECT_EQ(base, c.base);
            EXPECT_EQ(stem, c.stem);
            EXPECT_EQ(extension, c.extension);
        }
    }
}

TEST(LauncherFields, OnlyHttpsOrLocalHttpIsASource)
{
    const std::string onlyThese = "only https, or plain http to 127.0.0.1, may be used";
    struct Case {
        const char* url;
        std::string refusal;
    } cases[] = {
        {"https://updates.example/u.lst.7z", ""},
        {"HTTPS://updates.example/u.lst.7z", ""},
        {"http://127.0.0.1:8080/u.lst.7z", ""},
        {"http://127.0.0.1/u.lst.7z?5", ""},
        {"http://updates.example/u.lst.7z", onlyThese},
        {"http://127.0.0.1.evil.example/u.lst.7z", onlyThese},
        {"http://127.0.0.1:80@evil.example/u.lst.7z", onlyThese}, // a user part before the real host
        {"http://127.0.0.1@evil.example/u.lst.7z", onlyThese},
        {"http://localhost/u.lst.7z", onlyThese},
        {"file:///etc/u.lst.7z", onlyThese},
        {"ftp://127.0.0.1/u.lst.7z", onlyThese},
        {"https:///u.lst.7z", "the address names no server"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Launcher::sourceRefusal(c.url), c.refusal) << c.url;
}

// Both "/" and "\\" separate parts, which is why "Data\\" ends in an empty one. A dot is refused
// only as a whole part, so ".hidden" passes. Blanks, "?", "#" and non-ASCII bytes are fine in a
// name, because they are encoded later when the package address is built.
TEST(LauncherList, EntryNamesWithEmptyOrDotPartsAreRefused)
{
    struct Case {
        const char* name;
        std::string problem;
    } cases[] = {
        {"Data/a.dat", ""},
        {"Data/q?x#y.dat", ""},
        {"Data/\xe5\x9b\xbe \xe7\x89\x87.png", ""},
        {"Data/.hidden", ""},
        {"Data/.", "a part of the name is \".\""},
        {"./Data/a.dat", "a part of the name is \".\""},
        {"Data//x", "a part of the name is empty"},
        {"Data/", "a part of the name is empty"},
        {"Data\\", "a part of the name is empty"},
        {"Data/../x", "a part of the name is \"..\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Launcher::entryNameProblem(c.name), c.problem) << c.name;
}

// Letters, digits and "-_.~" stay as they are, and "/" stays because it separates folders. Other
// bytes are encoded one by one, so a three-byte UTF-8 character becomes three groups, "%E5%9B%BE".
// A "%" is encoded as well: the name is taken as plain text, never as something already encoded.
TEST(LauncherList, PackageAddressesArePercentEncoded)
{
    EXPECT_EQ(Launcher::percentEncodePath("plain-name_1.~dat"), "plain-name_1.~dat");
    EXPECT_EQ(Launcher::percentEncodePath("q?x#y z.dat"), "q%3Fx%23y%20z.dat");
    EXPECT_EQ(Launcher::percentEncodePath("\xe5\x9b\xbe.png"), "%E5%9B%BE.png");
    EXPECT_EQ(Launcher::percentEncodePath("100%+a&b=c"), "100%25%2Ba%26b%3Dc");
    EXPECT_EQ(Launcher::percentEncodePath("Data/Sub/x y"), "Data/Sub/x%20y");
}

TEST(LauncherWindow, BarFillFollowsTheSquareRoot)
{
    // Item rectangle 0..595: 25 % fills half the usable width, 64 % four fifths.
    struct Case {
        // The expected edges are 592 times the root of the fraction, cut to a whole number: 1 %
        // gives 0.1 * 592 = 59.2, so 59, and 64 % gives 0.8 * 592 = 473.6, so 473. At 0 % the edge
        // stays at 3 instead of going to 0.
        int percent, right;
    } cases[] = {{0, 3}, {1, 59}, {25, 296}, {64, 473}, {100, 592}};
    for (const Case& c : cases)
        EXPECT_EQ(Launcher::barFillRight(c.percent, 0, 595), c.right) << c.percent;
}

// An unknown total of 0 reads as 0 %, a part larger than the total is held at 100, and fractions
// are cut, so 1 of 3 is 33. The last pair has zeros in its low 32 bits, so a calculation that
// dropped the high half would be left with 0 of 0.
TEST(LauncherWindow, PercentNeverDividesByZeroNorPassesOneHundred)
{
    EXPECT_EQ(Launcher::percentOf(5, 0), 0);
    EXPECT_EQ(Launcher::percentOf(1, 3), 33);
    EXPECT_EQ(Launcher::percentOf(7, 5), 100);
    EXPECT_EQ(Launcher::percentOf(std::uint64_t(5) << 32, std::uint64_t(10) << 32), 50);
}

// The content decides the permissions: a file that begins with the ELF mark becomes 0755 even
// though the old copy was 0600, while other content takes over the mode of the file it replaces.
TEST(LauncherWrite, ReplacesTheFileAndMakesProgramsRunnable)
{
    TempDir dir;
    const std::string target = dir.file("qor");
    writeFile(target, bytesOf("old"));
    ::chmod(target.c_str(), 0600);
    // The literal is split because a hex escape takes as many hex digits as follow it, and the E
    // of ELF would be read as one.
    Bytes program = bytesOf("\x7f" "ELF and the rest");
    ASSERT_EQ(Launcher::writeFileReplacing(target, program), Launcher::WriteOutcome::Written);
    EXPECT_EQ(readFile(target), program);
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // With the target as the sole name in the folder, no temporary file has stayed behind.
    EXPECT_EQ(leftovers(dir.path()), (std::vector<std::string>{"qor"}));

    // A data file keeps the permissions of the copy it replaces.
    const std::string data = dir.file("data.txt");
    writeFile(data, bytesOf("a"));
    ::chmod(data.c_str(), 0640);
    Bytes text = bytesOf("new text");
    ASSERT_EQ(Launcher::writeFileReplacing(data, text), Launcher::WriteOutcome::Written);
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(LauncherWrite, AFailedWriteKeepsTheOldFile)
{
    TempDir dir;
    const std::string target = dir.file("big.dat");
    const Bytes old = bytesOf("the old content");
    writeFile(target, old);
    // Four times the 16 KiB limit set below, so the write breaks off with part of the data already
    // on disk.
    const Bytes fresh = patternBytes(64 * 1024, 3);

    // A disk that fills up half-way: the file size limit makes the write fail in a child.
    const pid_t child = ::fork();
    // The limit holds for a whole process and, once lowered, could keep later tests from writing,
    // hence a child of its own.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exceeding the limit raises SIGXFSZ, which would end the child. With the signal ignored
        // the write returns an error instead, which is the path under test.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16 * 1024, 16 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child reports through its exit status, 0 for the expected failure. _exit skips
        // destructors and exit handlers, so the child neither removes the folder the parent still
        // needs nor runs the rest of the tests.
        _exit(Launcher::writeFileReplacing(target, fresh) == Launcher::WriteOutcome::Failed ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(target), old);
    EXPECT_EQ(leftovers(dir.path()), (std::vector<std::string>{"big.dat"}));

    // A folder that cannot take the temporary file: nothing is written at all.
    EXPECT_EQ(Launcher::writeFileReplacing(dir.file("big.dat/inside"), fresh), Launcher::WriteOutcome::Failed);
    // The path of the second failure runs through big.dat as if it were a folder, so this also
    // shows that the file in the way is not touched.
    EXPECT_EQ(readFile(target), old);
}

// When the last step fails, the new content is not thrown away: it stays beside the target with
// ".newest" added to the name. An outcome of its own lets the caller tell this from a plain
// success and from a failure that wrote nothing.
TEST(LauncherWrite, ATargetThatCannotBeReplacedLeavesANewestFile)
{
    TempDir dir;
    const std::string target = dir.file("busy");
    makeFolders(target + "/inside"); // a folder in the way: rename cannot replace it
    const Bytes fresh = bytesOf("fresh");
    EXPECT_EQ(Launcher::writeFileReplacing(target, fresh), Launcher::WriteOutcome::WrittenNewest);
    EXPECT_EQ(readFile(target + ".newest"), fresh);
}

TEST(LauncherZip, ReadsEntriesByNameInEitherCaseAndRefusesDamage)
{
    TempDir dir;
    const Bytes content = patternBytes(10000, 7);
    const std::string path = dir.file("qor.zip");
    writeFile(path, makeZip("Qor.Dat", content));

    Launcher::ZipPackage zip{Kest::AString(path)};
    ASSERT_TRUE(zip.open());
    Bytes out;
    // The package holds "Qor.Dat" and the lookup asks for "qor.dat", so names match without regard
    // to case.
    ASSERT_TRUE(zip.readZipEntry(Kest::AString("qor.dat"), out));
    EXPECT_EQ(out, content);
    EXPECT_FALSE(zip.readZipEntry(Kest::AString("other.dat"), out));
    zip.close();

    // One byte of the compressed data changed: the entry cannot be read whole or fails
    // its CRC-32.
    Bytes damaged = readFile(path);
    // 30 bytes of fixed local header and 7 of the name "Qor.Dat" put the data at offset 37, so
    // this is byte 237, well inside it. The content barely compresses, so the data is long enough
    // to reach.
    damaged[30 + 7 + 200] ^= 0x55;
    writeFile(path, damaged);
    Launcher::ZipPackage bad{Kest::AString(path)};
    // Opening still succeeds, since the change lies in the entry's data and not in the directory
    // of the zip; the damage shows when the entry is read.
    ASSERT_TRUE(bad.open());
    EXPECT_FALSE(bad.readZipEntry(Kest::AString("Qor.Dat"), out));
    // out held the good content after the first read. A failed read must empty it, so that neither
    // old nor half-read bytes can pass for the entry.
    EXPECT_TRUE(out.empty());

    // A path that can be opened as a folder but is no package must be turned away at open, just
    // like a path with nothing there.
    Launcher::ZipPackage folder{Kest::AString(dir.path())};
    EXPECT_FALSE(folder.open());
    Launcher::ZipPackage notZip{Kest::AString(dir.file("none.zip"))};
    EXPECT_FALSE(notZip.open());
}

namespace {

// An installation with the updater's own file in Bin/Rel and the run folder two up.
struct Install {
    // Declared ahead of the constructor's use of it, so the scratch folder exists when bin() is
    // asked for. The whole installation is removed along with the object, so it has to outlive the
    // updater working in it.
    TempDir dir;
    std::string root() const { return dir.path(); }
    std::string bin() const { return dir.path() + "/Bin/Rel"; }
    Install()
    {
        makeFolders(bin());
        writeFile(bin() + "/Launcher", bytesOf("updater"));
    }
};

// Builds the launcher's line of six pieces: an empty one, the run folder relative to the updater,
// the program to start, its parameters, the restart file and the list address. No argument may
// contain a bar, or the later pieces would shift.
std::vector<std::string> fields(const std::string& source, const std::string& exefile = "Bin/Rel/qor")
{
    return LauncherSys::splitFields("|../../|" + exefile + "|8001 x|QorGame|" + source + "|");
}

// Makes the records without a list file, so the names stay readable, whereas makeList scrambles
// them. The map orders entries by the bytes of their names and not as the test wrote them, and a
// repeated name keeps its last entry.
std::map<std::string, Kest::ArchiveRecord> recordsOf(const std::vector<ListEntry>& entries)
{
    std::map<std::string, Kest::ArchiveRecord> out;
    for (const ListEntry& e : entries) {
        Kest::ArchiveRecord r;
        r.setName(e.name);
        r.setDeleted(e.deleted);
        unsigned char digest[16];
        Kest::md5Digest(e.content.data(), e.content.size(), digest);
        r.setMd5(digest);
        r.setEnd(e.content.size());
        r.setUnpackedSize(e.content.size());
        out[e.name] = r;
    }
    return out;
}

} // namespace

TEST(LauncherSetup, RunFolderComesFromTheUpdatersOwnFolder)
{
    Install install;
    // Declared before the updater that works with it, and therefore destroyed after it.
    Kest::MultiThreadDownload downloads;
    Updater updater(downloads, nullptr, 1033);
    // Has to be set before setupUpdate, which derives the run folder from the folder of this path.
    updater.modulePath = install.bin() + "/Launcher";
    // The test's working folder does not hold the updater: its own folder is used.
    ASSERT_TRUE(updater.setupUpdate(fields("https://h/p/update.lst.7z?5")));
    // The relative part is appended as text and not resolved, so the tests compare against a path
    // that still contains "../../".
    EXPECT_EQ(updater.state.runFolder.getString(), install.bin() + "/../../");
    EXPECT_EQ(updater.state.cacheFolder.getString(), install.bin() + "/../../cache/");
    EXPECT_TRUE(exists(install.root() + "/cache"));
    EXPECT_EQ(updater.state.listBaseUrl.getString(), "https://h/p/");
    EXPECT_EQ(updater.state.listStem.getString(), "update.lst");
    EXPECT_EQ(updater.state.listExtension.getString(), ".7z?5");
    EXPECT_EQ(updater.state.ownFileName.getString(), "Launcher");
    EXPECT_EQ(updater.state.exeparams.getString(), "8001 x");
    EXPECT_TRUE(updater.packagesAre7z());

    // A working folder that holds the updater's file is the installation folder.
    TempDir other;
    writeFile(other.file("Launcher"), bytesOf("updater"));
    // The result is kept in ok and asserted only after the way back. An ASSERT that returned
    // earlier would leave the process in a folder about to be deleted, and later tests with it.
    const std::string before = LauncherSys::currentFolder();
    ASSERT_EQ(::chdir(other.path().c_str()), 0);
    Updater second(downloads, nullptr, 1033);
    second.modulePath = install.bin() + "/Launcher";
    const bool ok = second.setupUpdate(fields("https://h/p/update.lst.7z?5"));
    ASSERT_EQ(::chdir(before.c_str()), 0);
    ASSERT_TRUE(ok);
    // The same "../../" is now applied to the working folder, although modulePath still points
    // into the first installation.
    EXPECT_EQ(second.state.runFolder.getString(), other.path() + "/../../");
}

namespace {

// A window that writes down what the run asked of it.
struct RecordingUI : Launcher::UIBase {
    void refresh(int) override {}
    bool create(const std::string&, const std::string&, int) override { return true; }
    // Reports no waiting events, and quitRequested reports no wish to quit, so nothing from the
    // window side ends a run early.
    bool pumpOne() override { return false; }
    bool quitRequested() const override { return false; }
    void setStatusText(const std::string& line) override { lines.push_back(line); }
    void showNow() override { shownAtOnce = true; }
    // Kept in order of arrival: the last element is what a user would be left looking at.
    std::vector<std::string> lines;
    bool shownAtOnce = false;
};

} // namespace

TEST(LauncherSetup, RefusalsAreShownInTheWindowAndEndWithMinusOne)
{
    Install install;
    Kest::MultiThreadDownload downloads;
    const std::string stopped = "Update stopped, reason:";
    struct Case {
        std::vector<std::string> pieces;
        std::string line; // the status line shown; empty: nothing shown, the run ends silently
        int exitCode;
    } cases[] = {
        {LauncherSys::splitFields("||||||"), "", 0},
        {fields("http://updates.example/u.lst.7z"),
         stopped + "the update source http://updates.example/u.lst.7z is refused: only https, or plain http to "
                   "127.0.0.1, may be used",
         -1},
        {fields("ftp://127.0.0.1/u.lst.7z"),
         stopped + "the update source ftp://127.0.0.1/u.lst.7z is refused: only https, or plain http to 127.0.0.1, "
                   "may be used",
         -1},
        {fields("https://h/p/..7z"), stopped + "the update source https://h/p/..7z is refused: it names no list file",
         -1},
        {fields("https://h/u.lst.7z", "../../../bin/sh"),
         stopped + "the program ../../../bin/sh is refused: it must lie inside the installation", -1},
        {fields("https://h/u.lst.7z", "/bin/sh"),
         stopped + "the program /bin/sh is refused: it must lie inside the installation", -1},
    };
    // Each case gets a window and an updater of its own, so a refusal cannot carry over into the
    // next one. For the address ending in "..7z" the last dot starts the extension, which leaves
    // the stem "." and no usable list name.
    for (const Case& c : cases) {
        RecordingUI ui;
        Updater updater(downloads, &ui, 1033);
        updater.modulePath = install.bin() + "/Launcher";
        EXPECT_FALSE(updater.setupUpdate(c.pieces)) << c.line;
        // The exit code has a meaning only once quit is set; otherwise the case counts as 0.
        EXPECT_EQ(updater.state.quit ? updater.state.exitCode : 0, c.exitCode) << c.line;
        EXPECT_EQ(ui.shownAtOnce, !c.line.empty()) << c.line;
        EXPECT_EQ(ui.lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
        // Works in both directions: after a refusal the status line equals the message shown, and
        // in the silent case it must differ from the empty text, so a status text is still there.
        EXPECT_EQ(updater.statusLine() == c.line, !c.line.empty());
    }
}

// The updater's file is looked for in the working folder and then beside modulePath. The first is
// the empty folder that QuietBoxes provides and the second has no such file either, so the run has
// no place to start from and quits.
TEST(LauncherSetup, MissingOwnFileEndsWithMinusOne)
{
    TempDir dir;
    Kest::MultiThreadDownload downloads;
    Updater updater(downloads, nullptr, 1033);
    updater.modulePath = dir.file("Launcher"); // not there
    EXPECT_FALSE(updater.setupUpdate(fields("https://h/u.lst.7z")));
    EXPECT_TRUE(updater.state.quit);
    EXPECT_EQ(updater.state.exitCode, -1);
}

TEST(LauncherList, CollectsMissingAndChangedFilesAndDeletesMarkedOnes)
{
    Install install;
    const std::string root = install.root();
    writeFile(root + "/same.txt", bytesOf("same"));
    writeFile(root + "/changed.txt", bytesOf("old"));
    writeFile(root + "/gone.txt", bytesOf("bye"));
    makeFolders(root + "/Data");
    // A link inside the installation that leads out of it.
    TempDir outside;
    // Two entries below lead through the link to this folder, one to fetch and one to delete.
    // Neither may act outside the installation, and neither ends the run.
    writeFile(outside.file("victim.txt"), bytesOf("keep"));
    std::filesystem::create_directory_symlink(outside.path(), root + "/Data/link");

    Kest::MultiThreadDownload downloads;
    Updater updater(downloads, nullptr, 1033);
    updater.modulePath = install.bin() + "/Launcher";
    ASSERT_TRUE(updater.setupUpdate(fields("https://h/p/update.lst.zip?9")));
    EXPECT_FALSE(updater.packagesAre7z());
    // Six records, of which two end up in the queue: one file that is missing and one whose
    // content differs. An equal file needs nothing, and a marked one is deleted at once instead of
    // being queued.
    updater.collectOutdatedFiles(recordsOf({
        {"same.txt", bytesOf("same")},
        {"changed.txt", bytesOf("new")},
        {"Data/Sub/missing.dat", bytesOf("m")},
        {"gone.txt", bytesOf("x"), true},
        {"Data/link/victim.txt", bytesOf("other"), false},
        {"Data/link/victim2.txt", bytesOf("other"), true},
    }));
    EXPECT_FALSE(updater.state.quit);
    EXPECT_FALSE(exists(root + "/gone.txt"));
    EXPECT_EQ(readFile(outside.file("victim.txt")), bytesOf("keep"));

    ASSERT_EQ(updater.updateQueue.size(), 2u);
    // The records come in byte order of their names, where capitals precede small letters, so the
    // file under "Data/" is ahead of changed.txt.
    const Launcher::UpdateItem& first = updater.updateQueue[0];
    EXPECT_EQ(first.name.getString(), "missing.dat");
    // A package address is the list's base, the last part of the entry name and the list's
    // extension. The folders of the name do not appear in it, so two files with the same last part
    // can meet at one address.
    EXPECT_EQ(first.url.getString(), "https://h/p/missing.dat.zip?9");
    EXPECT_EQ(first.localPath.getString(), install.bin() + "/../../Data/Sub/missing.dat");
    EXPECT_EQ(first.localFolder.getString(), install.bin() + "/../../Data/Sub");
    EXPECT_EQ(updater.updateQueue[1].name.getString(), "changed.txt");
}

TEST(LauncherList, BadRecordsAreNamedAndSkippedAndTheRestIsFetchedAsNamed)
{
    Install install;
    const std::string root = install.root();
    makeFolders(root + "/Data");
    Kest::MultiThreadDownload downloads;
    Updater updater(downloads, nullptr, 1033);
    updater.modulePath = install.bin() + "/Launcher";
    ASSERT_TRUE(updater.setupUpdate(fields("https://h/p/update.lst.7z?9")));
    ::testing::internal::CaptureStderr();
    // The two same.dat files differ in content but would both come from same.dat.7z, and one
    // package cannot satisfy both, so neither is fetched. The twin.dat pair has equal content, so
    // one package serves both and both stay in the queue.
    updater.collectOutdatedFiles(recordsOf({
        {"Data/.", bytesOf("dot")},
        {"Data//x", bytesOf("empty part")},
        {"Data/", bytesOf("trailing")},
        {"Data/q?x#y.dat", bytesOf("query and fragment")},
        {"Data/\xe5\x9b\xbe \xe7\x89\x87.png", bytesOf("non-ASCII")},
        {"Data/A/same.dat", bytesOf("one content")},
        {"Data/B/same.dat", bytesOf("another content")},
        {"Data/C/twin.dat", bytesOf("twins")},
        {"Data/D/twin.dat", bytesOf("twins")},
    }));
    // Ends the capture before the checks, so that a failing one can print the log and its own
    // message is not swallowed.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(updater.state.quit) << log;
    for (const char* refused : {"\"Data/.\" is skipped: a part of the name is \".\"",
                                "\"Data//x\" is skipped: a part of the name is empty",
                                "\"Data/\" is skipped: a part of the name is empty"})
        EXPECT_NE(log.find(refused), std::string::npos) << refused << "\n" << log;
    // Both files of the shared address in one error, with the address.
    EXPECT_NE(log.find("Update list error: these files would share one package address, so they are left as "
                       "they are: Data/A/same.dat and Data/B/same.dat (https://h/p/same.dat.7z?9)"),
              std::string::npos)
        << log;

    // Keyed by entry name, so the comparison covers the whole queue without depending on its
    // order.
    std::map<std::string, std::string> urls; // entry name -> package address
    for (const Launcher::UpdateItem& item : updater.updateQueue)
        urls[item.record.name()] = item.url.getString();
    EXPECT_EQ(urls, (std::map<std::string, std::string>{
                        {"Data/q?x#y.dat", "https://h/p/q%3Fx%23y.dat.7z?9"},
                        {"Data/\xe5\x9b\xbe \xe7\x89\x87.png", "https://h/p/%E5%9B%BE%20%E7%89%87.png.7z?9"},
                        {"Data/C/twin.dat", "https://h/p/twin.dat.7z?9"},
                        {"Data/D/twin.dat", "https://h/p/twin.dat.7z?9"},
                    }));
    for (const Launcher::UpdateItem& item : updater.updateQueue) {
        // Encoding applies to the address alone. An encoded name here would not be found inside
        // the package.
        if (item.record.name() == "Data/q?x#y.dat") {
            EXPECT_EQ(item.name.getString(), "q?x#y.dat") << "the entry inside the package keeps its whole name";
        }
    }
}

TEST(LauncherList, APackageThatKeepsFailingItsChecksumIsGivenUpAndNamed)
{
    Install install;
    Kest::MultiThreadDownload downloads;
    RecordingUI ui;
    Updater updater(downloads, &ui, 1033);
    updater.modulePath = install.bin() + "/Launcher";
    ASSERT_TRUE(updater.setupUpdate(fields("https://127.0.0.1:9/u.lst.7z")));
    // Two retries after the first attempt make three tries in all, the number that the final
    // message gives.
    updater.checksumRetries = 2;
    updater.collectOutdatedFiles(recordsOf({{"Data/bad.dat", bytesOf("never delivered")}}));
    ASSERT_EQ(updater.updateQueue.size(), 1u);
    Launcher::UpdateItem& item = updater.updateQueue.front();
    // The flags are set by hand to put the item where a finished download would have left it, so
    // results can be applied without a network.
    item.started = true;
    item.transferred = true;
    Launcher::UnpackResult damaged;
    // The result finds its item through the address, so the task name has to be the item's own.
    damaged.taskName = item.url.getString();
    damaged.packageName = "bad.dat.7z";
    damaged.outcome = Launcher::UnpackResult::Outcome::Damaged;
    ::testing::internal::CaptureStderr();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // While retries are left, a damaged package keeps its item in the queue and the run goes
        // on, with the reason in the status line.
        updater.applyUnpackResult(damaged);
        EXPECT_FALSE(updater.state.stopped) << "attempt " << attempt << " is retried";
        ASSERT_EQ(updater.updateQueue.size(), 1u);
        EXPECT_EQ(updater.statusLine(), "Download failed, retry later, reason:bad.dat.7z zip crc32 error, Re-download.");
        // Stands for the repeated download having arrived, so that the next result meets an item
        // in the right state.
        updater.updateQueue.front().transferred = true;
    }
    // The third failure uses up the retries: the item leaves the queue, its name goes to
    // failedFiles and the run stops with -1.
    updater.applyUnpackResult(damaged);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(updater.updateQueue.empty());
    EXPECT_EQ(updater.failedFiles, std::vector<std::string>{"Data/bad.dat"});
    EXPECT_TRUE(updater.state.stopped);
    EXPECT_EQ(updater.state.exitCode, -1);
    EXPECT_FALSE(updater.state.done) << "the client is not started over a file that is not right";
    const std::string line = "Update stopped, reason:the package of Data/bad.dat did not match the update list in 3 tries";
    EXPECT_EQ(updater.statusLine(), line);
    ASSERT_FALSE(ui.lines.empty());
    EXPECT_EQ(ui.lines.back(), line);
    EXPECT_TRUE(ui.shownAtOnce);
    EXPECT_NE(log.find("Data/bad.dat is left as it is"), std::string::npos) << log;
}

TEST(LauncherList, AnUnreadableGameFileEndsTheRun)
{
    Install install;
    // The name exists, so the entry is not a missing file, yet a folder has no content to compare
    // with the list. The run quits instead of guessing which of the two it is.
    makeFolders(install.root() + "/blocked.txt"); // a folder where a file is listed
    Kest::MultiThreadDownload downloads;
    Updater updater(downloads, nullptr, 1033);
    updater.modulePath = install.bin() + "/Launcher";
    ASSERT_TRUE(updater.setupUpdate(fields("https://h/u.lst.7z")));
    updater.collectOutdatedFiles(recordsOf({{"blocked.txt", bytesOf("x")}}));
    EXPECT_TRUE(updater.state.quit);
    EXPECT_EQ(updater.state.exitCode, -1);
}

TEST(LauncherList, AListNamingTheUpdaterFetchesOnlyItAndTheRestartFile)
{
    Install install;
    Kest::MultiThreadDownload downloads;
    Updater updater(downloads, nullptr, 1033);
    updater.modulePath = install.bin() + "/Launcher";
    // A port nobody listens on: the download that processUpdateList starts fails at once.
    ASSERT_TRUE(updater.setupUpdate(fields("https://127.0.0.1:9/u.lst.7z")));
    const std::string listPath = install.root() + "/cache/u.lst";
    // Contains the updater itself among ordinary files. Such a list is cut down to the updater and
    // the restart file; the client and the data have to wait for a later run by the new updater.
    writeFile(listPath, makeList({
                            {"Art/first.dat", patternBytes(20, 5)},
                            {"Bin/Rel/Launcher", patternBytes(300, 1)},
                            {"Bin/Rel/qor", patternBytes(200, 2)},
                            {"QorGame", patternBytes(50, 3)},
                            {"Data/a.dat", patternBytes(70, 4)},
                        }));
    updater.processUpdateList(Kest::AString(listPath));
    // The list is used up by processing: its file is removed from the cache folder.
    EXPECT_FALSE(exists(listPath));
    EXPECT_TRUE(updater.state.selfUpdate);
    ASSERT_EQ(updater.updateQueue.size(), 2u);
    EXPECT_EQ(updater.updateQueue[0].name.getString(), "Launcher");
    EXPECT_EQ(updater.updateQueue[1].name.getString(), "QorGame");
    // The 300 bytes of the updater and the 50 of the restart file; entries that are left out must
    // not count towards the total.
    EXPECT_EQ(updater.state.totalBytes, 350u);
    EXPECT_NE(downloads.get(Kest::AString("https://127.0.0.1:9/Launcher.7z")), nullptr);
    // The first file of the list is not fetched ahead of the check either.
    EXPECT_EQ(downloads.get(Kest::AString("https://127.0.0.1:9/first.dat.7z")), nullptr);
}

// An updater with a package processor of one thread, set up for a list at an address
// nobody listens on: what it queues stays in the manager, where a test can see it.
struct QueueingUpdater {
    // The order of these members matters, because they are destroyed in reverse: the processor
    // before the updater, the updater before the downloads it works with, and the installation
    // folder last.
    Install install;
    Kest::MultiThreadDownload downloads;
    Updater updater{downloads, nullptr, 1033};
    Launcher::PackageProcessor processor{1};
    QueueingUpdater()
    {
        updater.modulePath = install.bin() + "/Launcher";
        // The updater is given a plain pointer to a member that dies before it, which is why the
        // destructor clears it first.
        updater.processor = &processor;
    }
    // The processor goes first.
    ~QueueingUpdater() { updater.processor = nullptr; }
};

TEST(LauncherList, DownloadsAreQueuedAheadInOrderAndHeldWhileMuchWaitsToBeUnpacked)
{
    QueueingUpdater queueing;
    Kest::MultiThreadDownload& downloads = queueing.downloads;
    Updater& updater = queueing.updater;
    ASSERT_TRUE(updater.setupUpdate(fields("https://127.0.0.1:9/u.lst.7z")));
    std::vector<ListEntry> entries;
    // One digit per name keeps the byte order of the map equal to the order of the numbers, so f0
    // is the first in the queue and f7 the last.
    for (int i = 0; i < 8; ++i)
        entries.push_back({"Data/f" + std::to_string(i), patternBytes(40, 10u + i)});
    updater.collectOutdatedFiles(recordsOf(entries));
    ASSERT_EQ(updater.updateQueue.size(), 8u);
    // Looks the address up in the manager: a null result means that the file has not been handed
    // over yet.
    const auto queued = [&](int i) {
        return downloads.get(Kest::AString("https://127.0.0.1:9/f" + std::to_string(i) + ".7z"));
    };

    // The first files are handed over at once (the manager runs them one after another);
    // the rest wait for transfers to end.
    updater.startNextDownload();
    const std::size_t ahead = Updater::kTransfersQueued;
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(queued(int(i)) != nullptr, i < ahead) << i;

    // One transfer has ended: the next file follows, unless the files waiting to be
    // unpacked already come to the budget.
    updater.updateQueue[0].transferred = true;
    // Just the size in the record is changed. The budget is reckoned from the list's numbers, so
    // no content of that size has to exist.
    Kest::ArchiveRecord& big = updater.updateQueue[0].record;
    big.setUnpackedSize(Updater::kMaxUnpackingBytes);
    updater.startNextDownload();
    EXPECT_EQ(queued(int(ahead)), nullptr);
    // One byte below the budget is enough to let the next file go, although its own 40 bytes pass
    // the limit: what counts is the amount already waiting. One ended transfer makes room for one
    // file, so the one after it stays back.
    big.setUnpackedSize(Updater::kMaxUnpackingBytes - 1);
    updater.startNextDownload();
    EXPECT_NE(queued(int(ahead)), nullptr);
    EXPECT_EQ(queued(int(ahead) + 1), nullptr);
}

TEST(LauncherList, FilesFoundWhileTheListIsCheckedAreQueuedAtOnceInListOrderWithinTheUnpackBudget)
{
    struct Case {
        const char* what;
        std::vector<std::string> names; // in list order; "dup" names share one content
        std::size_t overBudget;         // the entry whose size alone fills the byte budget, or none
        std::vector<bool> queued;       // by the end of the check
        std::vector<bool> queuedAfter;  // once the check is over and the queue goes on
    };
    // The largest index value, which no list in the table reaches, so it can stand for "no such
    // entry".
    const std::size_t none = ~std::size_t(0);
    const std::vector<Case> cases = {
        {"every file found is queued",
         {"Data/a0", "Data/a1", "Data/a2", "Data/a3", "Data/a4", "Data/a5", "Data/a6"},
         none,
         {true, true, true, true, true, true, true},
         {true, true, true, true, true, true, true}},
        {"a second file of one package address waits, and so do the files after it",
         {"Data/a0", "Data/x/dup", "Data/y/dup", "Data/z"},
         none,
         {true, true, false, false},
         {true, true, false, false}},
        {"a file past the byte budget waits, and so do the files after it",
         {"Data/a0", "Data/a1", "Data/a2", "Data/a3"},
         2,
         {true, true, false, false},
         {true, true, true, true}},
        {"a first file larger than the budget is still fetched",
         {"Data/a0", "Data/a1"},
         0,
         {true, false},
         {true, true}},
    };
    // Each case is built from scratch, as an address left in the manager by an earlier case would
    // falsify the lookups.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QueueingUpdater queueing;
        Kest::MultiThreadDownload& downloads = queueing.downloads;
        Updater& updater = queueing.updater;
        ASSERT_TRUE(updater.setupUpdate(fields("https://127.0.0.1:9/u.lst.7z")));
        std::vector<ListEntry> entries;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            // Files named "dup" get one common seed and thus equal content. With different content
            // they would be refused for sharing an address instead of waiting for each other.
            const bool dup = c.names[i].find("dup") != std::string::npos;
            entries.push_back({c.names[i], patternBytes(40, dup ? 99u : 10u + unsigned(i))});
        }
        std::map<std::string, Kest::ArchiveRecord> records = recordsOf(entries);
        // Changes the size after the record is made, while the MD5 still belongs to the 40 real
        // bytes. Nothing is unpacked here, so the two need not agree.
        if (c.overBudget != none)
            records[c.names[c.overBudget]].setUnpackedSize(Updater::kMaxUnpackingBytes);
        const auto inManager = [&](std::size_t i) {
            const std::string leaf = c.names[i].substr(c.names[i].find_last_of('/') + 1);
            return downloads.get(Kest::AString("https://127.0.0.1:9/" + leaf + ".7z")) != nullptr;
        };
        // Set just around the check, so the files started up to that point were started by
        // collectOutdatedFiles itself; the later call to startNextDownload is judged separately.
        updater.startWhileCollecting = true;
        updater.collectOutdatedFiles(records);
        updater.startWhileCollecting = false;
        ASSERT_EQ(updater.updateQueue.size(), c.names.size());
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            // Starting stops at the first file that has to wait, even if a later one would fit,
            // which keeps the downloads in list order. A first file over the budget still starts:
            // nothing is ahead of it whose end could make room.
            EXPECT_EQ(updater.updateQueue[i].started, c.queued[i]) << c.names[i];
            // A shared address is in the manager once, for the first of its files.
            if (c.names[i].find("y/dup") == std::string::npos) {
                EXPECT_EQ(inManager(i), c.queued[i]) << c.names[i];
            }
        }
        // With the check over, files held back by the byte budget may go, since nothing has been
        // transferred and waits to be unpacked. The second "dup" still waits for the first, and
        // "Data/z" behind it.
        updater.startNextDownload();
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(updater.updateQueue[i].started, c.queuedAfter[i]) << c.names[i] << " afterwards";
    }
}

TEST(LauncherList, AnEmptyListEndsWithMinusOne)
{
    Install install;
    Kest::MultiThreadDownload downloads;
    Updater updater(downloads, nullptr, 1033);
    updater.modulePath = install.bin() + "/Launcher";
    ASSERT_TRUE(updater.setupUpdate(fields("https://h/u.lst.7z")));
    const std::string listPath = install.root() + "/cache/u.lst";
    // Without entries the file is just its 4-byte header. That counts as an error and not as an
    // installation that is up to date, so done stays false and no client is started.
    writeFile(listPath, makeList({}));
    updater.processUpdateList(Kest::AString(listPath));
    EXPECT_TRUE(updater.state.quit);
    EXPECT_EQ(updater.state.exitCode, -1);
    EXPECT_FALSE(updater.state.done);
}

// The detail follows the text directly, without a separator of its own, so an empty detail leaves
// just the text. The language is read each time the line is built: changing it on a live updater
// changes the next line.
TEST(LauncherStatus, StatusLineIsTheStatusTextFollowedByTheDetail)
{
    Kest::MultiThreadDownload downloads;
    Updater updater(downloads, nullptr, 1033);
    updater.state.status = Launcher::UpdateStatus::Failed;
    updater.state.statusDetail = Kest::AString("qor.7z zip crc32 error, Re-download.");
    EXPECT_EQ(updater.statusLine(), "Download failed, retry later, reason:qor.7z zip crc32 error, Re-download.");
    updater.state.status = Launcher::UpdateStatus::Updating;
    updater.state.statusDetail = Kest::AString("85 KB/s");
    EXPECT_EQ(updater.statusLine(), "Updating client...85 KB/s");
    updater.language = 2052;
    updater.state.statusDetail = Kest::AString();
    EXPECT_EQ(updater.statusLine(), "正在更新客户端...");
}

TEST(LauncherLock, ASecondHolderIsTurnedAway)
{
    TempDir dir;
    // Both holders live in one process, so the lock has to conflict between two openings of the
    // file and not just between two processes.
    LauncherSys::SingleInstanceLock first, second;
    ASSERT_TRUE(first.acquire(dir.file("x.lock")));
    EXPECT_FALSE(second.acquire(dir.file("x.lock")));
    EXPECT_TRUE(second.alreadyRunning());
    first.release();
    // The same object that was turned away can try again, so a failed attempt leaves nothing
    // behind that blocks it.
    EXPECT_TRUE(second.acquire(dir.file("x.lock")));
}

namespace {

// Pumps the manager until the task has stopped after a failure.
bool waitUntilStopped(Kest::MultiThreadDownload& downloads, const Kest::AString& name)
{
    // 400 waits of up to 25 ms put the limit at about 10 seconds, after which the caller's
    // assertion fails instead of hanging.
    for (int i = 0; i < 400; ++i) {
        downloads.waitForEvents(25);
        // Looked up again after each wait, so no pointer is kept while the manager works on its
        // tasks. A task that is not there counts as not stopped.
        Kest::MultiThreadDownload::DownloadInfo* t = downloads.get(name);
        if (t && t->stopped)
            return true;
    }
    return false;
}

} // namespace

TEST(LauncherRetry, PausesGrowByTheirFactorFromThreeSeconds)
{
    Kest::MultiThreadDownload downloads;
    downloads.setDelayScale(0.0); // the pauses are counted, not waited for
    TempDir dir;
    downloads.setDownloadFolder(Kest::AString(dir.path() + "/"));
    Updater updater(downloads, nullptr, 1033);
    struct Case {
        Kest::MultiThreadDownload::Listener* listener;
        const char* url;
        std::uint32_t pauses[3];
    } cases[] = {
        {&updater.fileDownloader, "http://127.0.0.1:9/a.dat.7z", {3000, 3300, 3630}},
        {&updater.listDownloader, "http://127.0.0.1:9/u.lst.7z", {3000, 3600, 4320}},
    };
    for (const Case& c : cases) {
        const Kest::AString name(c.url);
        downloads.add(name, c.listener, false, Kest::AString());
        for (std::uint32_t expected : c.pauses) {
            ASSERT_TRUE(waitUntilStopped(downloads, name));
            // The listener gets a copy, so what it is told stays the same while the manager's own
            // entry is changed by the resume.
            const Kest::MultiThreadDownload::DownloadInfo copy = *downloads.get(name);
            c.listener->onDownloadFailed(copy);
            // The listener's call alone does not restart the task; the new delay is there to be
            // read after this step. The resumed task then fails again, which gives the next turn
            // its stop.
            updater.applyPendingResumes();
            EXPECT_EQ(downloads.get(name)->delay, expected) << c.url;
            EXPECT_EQ(updater.state.status, Launcher::UpdateStatus::Failed);
        }
        downloads.remove(name);
    }
    // The list address is the last case of the table, so its name is the one left in the status
    // detail.
    EXPECT_NE(updater.state.statusDetail.getString().find("u.lst.7z "), std::string::npos)
        << updater.state.statusDetail.getString();
}

TEST(LauncherUnpack, OnlyContentWithTheListsMd5IsWrittenAndThePackageAlwaysGoes)
{
    TempDir dir;
    const Bytes content = patternBytes(5000, 21);
    unsigned char digest[16];
    Kest::md5Digest(content.data(), content.size(), digest);
    struct Case {
        const char* what;
        bool sevenZip;
        Bytes package;
        bool rightMd5;
        Launcher::UnpackResult::Outcome outcome;
    } cases[] = {
        {"7z", true, make7z("f.dat", content), true, Launcher::UnpackResult::Outcome::Written},
        {"zip", false, makeZip("F.DAT", content), true, Launcher::UnpackResult::Outcome::Written},
        {"other MD5", true, make7z("f.dat", content), false, Launcher::UnpackResult::Outcome::Damaged},
        {"no such entry", true, make7z("g.dat", content), true, Launcher::UnpackResult::Outcome::Damaged},
        {"not a package", false, bytesOf("junk"), true, Launcher::UnpackResult::Outcome::Damaged},
    };
    for (const Case& c : cases) {
        const std::string target = dir.file("out/f.dat");
        // Starts each case without the target folder. A written file thus proves that the folder
        // was made, and a missing one cannot be a leftover from the case before.
        std::filesystem::remove_all(dir.file("out"));
        Launcher::UnpackJob job;
        job.taskName = "https://h/f.dat.7z";
        job.packagePath = dir.file("f.dat.pkg");
        writeFile(job.packagePath, c.package);
        job.entryName = "f.dat";
        std::memcpy(job.md5.data(), digest, 16);
        // One changed bit stands for a list that expects other content: the package itself is
        // sound and unpacks, but the result must not be kept.
        if (!c.rightMd5)
            job.md5[0] ^= 1;
        job.localPath = target;
        job.localFolder = dir.file("out");
        job.sevenZip = c.sevenZip;
        const Launcher::UnpackResult r = Launcher::unpackAndWrite(job);
        EXPECT_EQ(r.outcome, c.outcome) << c.what;
        // The name comes from the package's path and not from the task's address, which ends in
        // "f.dat.7z" here.
        EXPECT_EQ(r.packageName, "f.dat.pkg");
        // Checked for each outcome: a damaged package left in place could be taken up again by the
        // next attempt.
        EXPECT_FALSE(exists(job.packagePath)) << c.what;
        if (c.outcome == Launcher::UnpackResult::Outcome::Written) {
            EXPECT_EQ(readFile(target), content) << c.what;
            EXPECT_EQ(r.size, content.size());
        } else {
            EXPECT_FALSE(exists(target)) << c.what;
        }
    }
}

// The file is written while its package is unpacked: a package that turns out damaged
// only at its end must still leave the old file, and no half file or new folder behind.
TEST(LauncherUnpack, ADamagedPackageLeavesTheOldFileAndNoTraces)
{
    TempDir dir;
    const Bytes content = patternBytes(700 * 1024, 33); // several blocks on the way
    unsigned char digest[16];
    Kest::md5Digest(content.data(), content.size(), digest);
    // One byte changed near the end of the stored content.
    const auto spoiled = [](Bytes package) {
        package[package.size() * 9 / 10] ^= 0x20;
        return package;
    };
    // The cases cross the two formats with the two ways damage shows, a wrong MD5 of a whole
    // package and a changed byte inside it, and with a target that exists or whose folders do not.
    struct Case {
        const char* what;
        bool sevenZip;
        Bytes package;
        bool rightMd5;
        bool oldFile; // else the folders on the way are missing
        Launcher::UnpackResult::Outcome outcome;
    };
    const Bytes sevenZip = make7z("f.dat", content);
    const Bytes zip = makeZip("f.dat", content);
    const Case cases[] = {
        {"7z, whole", true, sevenZip, true, true, Launcher::UnpackResult::Outcome::Written},
        {"zip, whole", false, zip, true, false, Launcher::UnpackResult::Outcome::Written},
        {"7z, other MD5", true, sevenZip, false, true, Launcher::UnpackResult::Outcome::Damaged},
        {"7z, other MD5, new folders", true, sevenZip, false, false, Launcher::UnpackResult::Outcome::Damaged},
        {"7z, spoiled", true, spoiled(sevenZip), true, true, Launcher::UnpackResult::Outcome::Damaged},
        {"zip, spoiled", false, spoiled(zip), true, false, Launcher::UnpackResult::Outcome::Damaged},
    };
    const Bytes old = bytesOf("the old file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.file("out"));
        // Without an old file the target lies two folders deeper than what is created below, so
        // unpacking has to make "new" and "deep" itself.
        const std::string folder = dir.file(c.oldFile ? "out" : "out/new/deep");
        makeFolders(dir.file("out"));
        if (c.oldFile)
            writeFile(folder + "/f.dat", old);
        Launcher::UnpackJob job;
        job.taskName = "t";
        job.packagePath = dir.file("f.dat.pkg");
        writeFile(job.packagePath, c.package);
        job.entryName = "f.dat";
        std::memcpy(job.md5.data(), digest, 16);
        if (!c.rightMd5)
            job.md5[0] ^= 1;
        job.localPath = folder + "/f.dat";
        job.localFolder = folder;
        job.sevenZip = c.sevenZip;
        const Launcher::UnpackResult r = Launcher::unpackAndWrite(job);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_FALSE(exists(job.packagePath));
        if (c.outcome == Launcher::UnpackResult::Outcome::Written) {
            EXPECT_TRUE(readFile(job.localPath) == content);
            EXPECT_EQ(r.size, content.size());
        } else if (c.oldFile) {
            EXPECT_EQ(readFile(job.localPath), old);
        } else {
            // Folders made for a file that was then refused are taken away again, from the topmost
            // new one down.
            EXPECT_FALSE(exists(dir.file("out/new")));
        }
        std::vector<std::string> left;
        // Goes through subfolders as well, so a temporary file is noticed wherever it was put.
        // What may remain is the one file f.dat, old or new, or nothing at all if there was none
        // and the package was refused.
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("out")))
            if (!e.is_directory())
                left.push_back(e.path().filename().string());
        EXPECT_EQ(left, c.oldFile || c.outcome == Launcher::UnpackResult::Outcome::Written
                            ? std::vector<std::string>{"f.dat"}
                            : std::vector<std::string>{});
    }
}

TEST(LauncherUnpack, EntriesAreFoundByTheirWholeNameNonAsciiAndQueryMarksIncluded)
{
    TempDir dir;
    for (const std::string name : {"\xe5\x9b\xbe\xe7\x89\x87.png", "q?x#y z.dat"}) {
        // Both formats are tried, since each stores and compares entry names in its own way; the
        // 7z one depends on the UTF-8 locale that make7z sets.
        for (bool sevenZip : {true, false}) {
            const Bytes content = patternBytes(700, 5);
            Launcher::UnpackJob job;
            job.taskName = "t";
            job.packagePath = dir.file("p.pkg");
            writeFile(job.packagePath, sevenZip ? make7z(name, content) : makeZip(name, content));
            job.entryName = name;
            Kest::md5Digest(content.data(), content.size(), job.md5.data());
            job.localPath = dir.file("out/" + name);
            job.localFolder = dir.file("out");
            job.sevenZip = sevenZip;
            EXPECT_EQ(Launcher::unpackAndWrite(job).outcome, Launcher::UnpackResult::Outcome::Written)
                << name << (sevenZip ? " in 7z" : " in zip");
            EXPECT_EQ(readFile(job.localPath), content) << name;
        }
    }
}

TEST(LauncherUnpack, WorkersHandBackEveryJob)
{
    TempDir dir;
    std::vector<Bytes> contents;
    {
        // The inner block ends the processor, and with it its threads, before the written files
        // are read back below.
        Launcher::PackageProcessor processor(3);
        for (int i = 0; i < 24; ++i) {
            // Length and seed differ from job to job, so content that ended up under another job's
            // name would be noticed.
            contents.push_back(patternBytes(3000 + i, 100u + i));
            Launcher::UnpackJob job;
            job.taskName = "t" + std::to_string(i);
            job.packagePath = dir.file("p" + std::to_string(i) + ".7z");
            writeFile(job.packagePath, make7z("e", contents.back()));
            job.entryName = "e";
            Kest::md5Digest(contents.back().data(), contents.back().size(), job.md5.data());
            job.localPath = dir.file("Files/f" + std::to_string(i));
            // All jobs name the same folder, which does not exist yet, so several workers may try
            // to create it at the same moment and none may fail over that.
            job.localFolder = dir.file("Files");
            processor.submit(job);
        }
        std::vector<Launcher::UnpackResult> results;
        // Results come in batches as workers finish, not in the order of submission, so they are
        // gathered until all 24 are there. The 1000 turns of 5 ms keep a lost job from hanging the
        // test.
        for (int i = 0; i < 1000 && results.size() < 24; ++i) {
            for (Launcher::UnpackResult& r : processor.takeResults())
                results.push_back(r);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(results.size(), 24u);
        // Handing a result over settles its job, so nothing is outstanding once the last one has
        // been taken.
        EXPECT_EQ(processor.outstanding(), 0u);
        for (const Launcher::UnpackResult& r : results)
            EXPECT_EQ(r.outcome, Launcher::UnpackResult::Outcome::Written) << r.taskName;
    }
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(readFile(dir.file("Files/f" + std::to_string(i))), contents[static_cast<std::size_t>(i)]);
}

TEST(LauncherClientStart, TheClientOrAfterASelfUpdateTheRestartFileIsStartedWithItsParameters)
{
    Install install;
    Kest::MultiThreadDownload downloads;
    for (bool selfUpdate : {false, true}) {
        Updater updater(downloads, nullptr, 1033);
        updater.modulePath = install.bin() + "/Launcher";
        ASSERT_TRUE(updater.setupUpdate(fields("https://h/u.lst.7z")));
        bool released = false;
        // The hook refers to the local flag, which outlives the startClient call that runs it.
        updater.beforeStart = [&released] { released = true; };
        updater.state.selfUpdate = selfUpdate;
        updater.startClient(); // neither program exists in the test installation
        EXPECT_TRUE(released) << "the lock goes before the next program starts";
        // Both programs are found from the run folder. After a self-update the restart file is
        // started in place of the client, so that the new updater gets its turn.
        EXPECT_EQ(updater.startedProgram, install.bin() + "/../../" + (selfUpdate ? "QorGame" : "Bin/Rel/qor"));
        // The program's path comes first, as is usual for an argument vector, and the parameter
        // piece "8001 x" is split at its blank into two arguments.
        EXPECT_EQ(updater.startedArgs, (std::vector<std::string>{updater.startedProgram, "8001", "x"}));
        // done is set although the start failed, so the run ends either way; the percentage is
        // what shows the difference.
        EXPECT_TRUE(updater.state.done);
        EXPECT_EQ(updater.state.percent, 99) << "a failed start leaves the bar at 99";
    }
}
