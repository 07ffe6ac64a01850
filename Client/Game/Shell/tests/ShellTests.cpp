/*
 * Tests the shell's command-line parsing, settings, program paths, crash-report zip and
 * crash-report texts against expected results, mostly through tables of cases walked in a loop.
 * The program's own definitions of fsync and rename write each call into one mutex-guarded list
 * and forward it to the C library, which lets a settings test check the order of the steps behind
 * a save. Tests that write files first make a TempRoot and build the objects under test after it,
 * so those objects, whose destructors may save, are destroyed before the folder's owner. Several
 * tests close a block on purpose to trigger that save, then read the file back.
 */
#include "CommandLine.h"
#include "CrashReport.h"
#include "GlobalDefine.h"
#include "LocalizedText.h"
#include "PathDefine.h"
#include "QorTestSupport.h"

#include "KestString.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <minizip/unzip.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// The file-system calls that make a save durable, seen from inside this program: the
// settings writer calls these definitions, which note each call and pass it on.
namespace {
// Guards gSyncCalls, because saves may run on several threads at once, as the eight writers of the
// temporary-name test do.
std::mutex gSyncLock;
// Calls in the order they were noted. Every test in the program adds to this list, so a test that
// inspects it must clear it just before the action it watches.
std::vector<std::string> gSyncCalls;

// Follows the Linux /proc link of an open descriptor. The result is the resolved path, not the one
// the file was opened with, so expected values must be built from a canonical folder. A link that
// cannot be read gives "?" instead of an exception.
std::string pathOfDescriptor(int fd)
{
    std::error_code error;
    const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? std::string("?") : path.string();
}

void noteSyncCall(const std::string& call)
{
    std::lock_guard<std::mutex> guard(gSyncLock);
    gSyncCalls.push_back(call);
}
} // namespace

// A definition in the executable is found before the C library's when the dynamic linker resolves
// the name, so calls made elsewhere in the program land here. RTLD_NEXT then looks up the next
// definition in search order; asking for the plain name could return this function and recurse
// without end. Noting the call before forwarding it leaves errno as the real call set it.
extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    noteSyncCall("fsync " + pathOfDescriptor(fd));
    return real(fd);
}

// Works like fsync above, but notes both paths exactly as the caller wrote them, unresolved. The
// noexcept agrees with the C library's own declaration of rename; fsync is declared without it.
extern "C" int rename(const char* from, const char* to) noexcept
{
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    noteSyncCall(std::string("rename ") + from + " " + to);
    return real(from, to);
}

namespace {

// The tests build paths by appending to `path`.
struct TempRoot {
    // Must stay declared before path, whose initializer calls dir.path(): members are initialized
    // in declaration order.
    QorTest::TempDir dir{"qor-shell"};
    // Ends in a slash, so a test can append a bare file name, and GlobalDefine gets its root
    // folder in that same form.
    std::string path = dir.path() + "/";
};

using QorTest::readText;

std::string textForm(const DynamicProperty& bag)
{
    std::string text;
    bag.marshaling(text);
    return text;
}

} // namespace

// --- Command line ----------------------------------------------------------------------------

TEST(CommandLine, FormsAndRefusals)
{
    const Platform::WindowId launcher = 4242;
    // Stands in for asking the window system: 4242 is the single window accepted as a launcher, so
    // 4243 must be refused.
    const LauncherWindowCheck check = [&](Platform::WindowId w) { return w == launcher; };
    // One command line and the settings it should lead to. For a refused line the loop compares
    // just accepted and fieldCount; the other columns are fillers.
    struct Case {
        const char* line;
        bool accepted;
        Platform::WindowId window;
        const char* startPage;
        const char* ticket;
        const char* listUrl;
        const char* host;
        unsigned port;
        const char* service;
        const char* payPage;
        const char* mainPage;
        // Checked for refused lines too, so args has to be filled before the line is turned down.
        std::size_t fieldCount;
    };
    // The leading number of field 0 picks the form. Zero means no launcher, and field 0 itself is
    // the start page, even when it is the text "0". Otherwise it is a window: two fields give a
    // start page, three or four are refused, and five or more are ticket, list address, host and
    // port, then optional service, pay page and main page. The port keeps its low 16 bits, so
    // 70001 becomes 70001 - 65536 = 4465. Without a main page field, "about:blank" is used.
    const Case cases[] = {
        {"0", true, 0, "0", "", "", "", 0, "", "", "", 1},
        {"http://start.page/x", true, 0, "http://start.page/x", "", "", "", 0, "", "", "", 1},
        {"4242 http://p", true, launcher, "http://p", "", "", "", 0, "", "", "", 2},
        {"4242 a b", false, 0, "", "", "", "", 0, "", "", "", 3},
        {"4242 a b c", false, 0, "", "", "", "", 0, "", "", "", 4},
        {"4242 T http://l/list.7z host 70001", true, launcher, "", "T", "http://l/list.7z", "host",
         70001 & 0xFFFF, "", "", "about:blank", 5},
        {"4242 T L H 9000 svc pay main", true, launcher, "", "T", "L", "H", 9000, "svc", "pay", "main", 8},
        {"4242 T L H 9000 svc", true, launcher, "", "T", "L", "H", 9000, "svc", "", "about:blank", 6},
        {"4243 T L H 9000", false, 0, "", "", "", "", 0, "", "", "", 5}, // another window
        {"a  b", true, 0, "a", "", "", "", 0, "", "", "", 3},            // empty middle field
        {" a", true, 0, "", "", "", "", 0, "", "", "", 2},               // empty field 0
        {"a ", true, 0, "a", "", "", "", 0, "", "", "", 1},              // no trailing field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new object for each line, so a field the line does not set is compared with its
        // initial value and not with what the previous line left.
        GlobalDefine settings{Kest::AString("/nonexistent/")};
        const bool accepted = applyCommandLine(c.line, settings, check);
        ASSERT_EQ(c.accepted, accepted);
        EXPECT_EQ(c.fieldCount, settings.args.size());
        if (!accepted) {
            continue;
        }
        EXPECT_EQ(c.window, settings.launcherWindow);
        EXPECT_EQ(c.startPage, settings.startPageUrl);
        EXPECT_EQ(c.ticket, settings.loginTicket);
        EXPECT_EQ(c.listUrl, settings.updateListUrl);
        EXPECT_EQ(c.host, settings.serverHost);
        EXPECT_EQ(c.port, settings.serverPort);
        EXPECT_EQ(c.service, settings.loginService);
        EXPECT_EQ(c.payPage, settings.payPageUrl);
        EXPECT_EQ(c.mainPage, settings.browserMainPage);
        // Moving the text out leaves an empty entry in place and does not shorten args: "a  b"
        // still counts three fields, the first of them now empty.
        if (c.window == 0) {
            EXPECT_EQ("", settings.args[0]); // the start value is moved out of the fields
        }
    }
}

// "007abc" starts with digits, so its number is 7 and the check is asked about window 7. Its
// refusal rejects the whole line; the text does not fall back to being a start page, as it would
// with a leading number of 0. Leading zeros and trailing letters do not disturb the number, and
// text without leading digits, or no text, gives 0.
TEST(CommandLine, HandleThatNamesNoLauncherIsRefused)
{
    GlobalDefine settings{Kest::AString("/nonexistent/")};
    EXPECT_FALSE(applyCommandLine("007abc", settings, [](Platform::WindowId) { return false; }));
    EXPECT_EQ(7u, leadingNumber("007abc"));
    EXPECT_EQ(0u, leadingNumber("abc"));
    EXPECT_EQ(0u, leadingNumber(""));
}

// --- Settings --------------------------------------------------------------------------------

TEST(Settings, MissingFileGivesExactlyTheDefaults)
{
    TempRoot root;
    GlobalDefine settings{Kest::AString(root.path)};
    settings.loadConfig();
    // A setting's name and the tag of the kind it must have: "int", "flt" or "str".
    struct Key {
        const char* key;
        const char* tag;
    };
    const Key keys[] = {{"Language", "str"},      {"Fullscreen", "int"},
                        {"Width", "int"},         {"Height", "int"},
                        {"WinStyle", "str"},      {"Top", "int"},
                        {"Left", "int"},          {"fsaa", "int"},
                        {"Skin", "str"},          {"Username", "str"},
                        {"LicenceAccept", "str"}, {"LastLoginRole", "int"},
                        {"ChatWidth", "flt"},     {"ChatHeightPercent", "flt"},
                        {"Tabs", "str"},          {"SoundVolume", "flt"},
                        {"MusicVolume", "flt"},   {"FontSize", "str"},
                        {"Tips", "int"},          {"DbgKey", "int"}};
    // The size together with the twenty distinct names below proves the set exact: a setting added
    // to or removed from the defaults fails here until the list is changed with it.
    EXPECT_EQ(20u, settings.config.size());
    for (const Key& k : keys) {
        ASSERT_TRUE(settings.config.isExist(k.key)) << k.key;
        EXPECT_STREQ(k.tag, settings.config.get(k.key).tag()) << k.key;
    }
    EXPECT_EQ(1200, settings.config.get("Width").getInteger());
    EXPECT_EQ(750, settings.config.get("Height").getInteger());
    EXPECT_EQ("Max", settings.config.get("WinStyle").getString());
    EXPECT_EQ(-1, settings.config.get("LastLoginRole").getInteger());
    EXPECT_EQ(450.0, settings.config.get("ChatWidth").getDouble());
    // An exact comparison of doubles, so the default has to match to the last bit.
    EXPECT_EQ(0.2142857164144516, settings.config.get("ChatHeightPercent").getDouble());
    EXPECT_EQ(0.5, settings.config.get("SoundVolume").getDouble());
    // The font size is kept as text although it spells a number, so a reader must ask for a
    // string.
    EXPECT_EQ("10", settings.config.get("FontSize").getString());
    EXPECT_EQ("qorDefault", settings.config.get("Skin").getString());
    EXPECT_FALSE(settings.isDebugMode());
}

TEST(Settings, WrongTypesAreReplacedUnknownKeysKeptAndSavedAtomically)
{
    TempRoot root;
    {
        DynamicProperty file;
        file.set("Width", PropertyValue("1600")); // a text, even one that spells a number
        file.set("Height", PropertyValue(900));
        file.set("Custom", PropertyValue(2.5));
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before loadConfig reads it in the next block.
        std::ofstream(root.path + "config.qor", std::ios::binary) << textForm(file);
    }
    {
        GlobalDefine settings{Kest::AString(root.path)};
        settings.loadConfig();
        // The text "1600" is not converted to a number. The entry is dropped in favour of the
        // default 1200, while Height, which has the right kind, keeps the 900 from the file.
        EXPECT_EQ(1200, settings.config.get("Width").getInteger());
        EXPECT_STREQ("int", settings.config.get("Width").tag());
        EXPECT_EQ(900, settings.config.get("Height").getInteger());
        // The twenty defaults plus Custom, which is in no table and yet survives loading, and also
        // the save checked below.
        EXPECT_EQ(21u, settings.config.size());
        settings.config.set("Username", PropertyValue("player"));
    } // the destructor saves
    // The save goes through a temporary file in this same folder, so any other name found here
    // would be one that was not renamed or removed.
    for (const auto& entry : fs::directory_iterator(root.path)) {
        EXPECT_EQ("config.qor", entry.path().filename()) << "left behind";
    }
    DynamicProperty saved;
    saved.unmarshaling(readText(root.path + "config.qor"));
    EXPECT_EQ(2.5, saved.get("Custom").getDouble());
    EXPECT_EQ("player", saved.get("Username").getString());
    EXPECT_EQ(21u, saved.size());
}

// A value of another type than the table's, left after the file was read (a page, a script),
// is never read as what it is not: every reader takes the table's default.
TEST(Settings, ReadersTakeTheDefaultOfASettingOfAnotherType)
{
    TempRoot root;
    GlobalDefine settings{Kest::AString(root.path)};
    settings.loadConfig();
    settings.config.set("Skin", PropertyValue(5));
    // A floating-point value in an integer setting is neither rounded nor cut to 1; intSetting
    // gives the default 1200.
    settings.config.set("Width", PropertyValue(1.5));
    settings.config.set("SoundVolume", PropertyValue("loud"));
    settings.config.set("Fullscreen", PropertyValue(1));
    settings.config.set("MusicVolume", PropertyValue(0.25));
    EXPECT_EQ(settings.textSetting("Skin"), "qorDefault");
    EXPECT_EQ(settings.intSetting("Width"), 1200);
    EXPECT_EQ(settings.floatSetting("SoundVolume"), 0.5);
    // Values of the setting's own type are read as they are.
    EXPECT_EQ(settings.intSetting("Fullscreen"), 1);
    EXPECT_EQ(settings.floatSetting("MusicVolume"), 0.25);
    // A key outside the table, or asked as another type than its own: the caller's fallback.
    EXPECT_EQ(settings.textSetting("NoSuchKey", "none"), "none");
    // Skin is in the table, but as text. Asking for it as an integer therefore gives the caller's
    // -7, not a default of the table.
    EXPECT_EQ(settings.intSetting("Skin", -7), -7);
    // The codes are 1 for integer, 2 for floating point, 3 for text and 0 for a key outside the
    // table. They come from the table and not from the value held: Skin still holds the integer 5
    // here and answers 3.
    EXPECT_EQ(GlobalDefine::settingType("Skin"), 3);
    EXPECT_EQ(GlobalDefine::settingType("Width"), 1);
    EXPECT_EQ(GlobalDefine::settingType("ChatWidth"), 2);
    EXPECT_EQ(GlobalDefine::settingType("NoSuchKey"), 0);
}

TEST(Settings, SaveIsOnTheDiskBeforeItTakesTheNameAndTheFolderIsSynced)
{
    TempRoot root;
    // The fsync notes hold resolved paths and the rename notes hold paths as written, so the
    // checks below use folder for the former and root.path for the latter.
    const std::string folder = fs::canonical(root.path).string();
    {
        std::lock_guard<std::mutex> guard(gSyncLock);
        // Drops what earlier tests noted; otherwise the exact count of three below would depend on
        // which tests ran before.
        gSyncCalls.clear();
    }
    DynamicProperty bag;
    bag.set("Width", PropertyValue(1300));
    ASSERT_TRUE(writeSettingsFile(Kest::AString(root.path + "config.qor"), bag));
    std::vector<std::string> calls;
    {
        std::lock_guard<std::mutex> guard(gSyncLock);
        // Copied under the lock, so the checks can run on a private list without holding it.
        calls = gSyncCalls;
    }
    // Stops the test on any other count, because the checks below index the first three entries
    // directly.
    ASSERT_EQ(3u, calls.size()) << ::testing::PrintToString(calls);
    // The temporary file is flushed, renamed over the settings, then the folder synced.
    const std::string flushed = "fsync " + folder + "/config.qor.tmp";
    // Compares the beginning alone, since the temporary name may carry a further part that the
    // test cannot predict.
    ASSERT_EQ(0u, calls[0].find(flushed)) << calls[0];
    // Takes the actual temporary name out of the first note, so the next check proves that the
    // file renamed is the very one that was flushed.
    const std::string tempName = calls[0].substr(calls[0].rfind('/') + 1);
    EXPECT_EQ("rename " + root.path + tempName + " " + root.path + "config.qor", calls[1]);
    // Syncing the folder comes last because it is what makes the new directory entry, and so the
    // rename itself, survive a power loss.
    EXPECT_EQ("fsync " + folder, calls[2]);
    DynamicProperty saved;
    saved.unmarshaling(readText(root.path + "config.qor"));
    EXPECT_EQ(1300, saved.get("Width").getInteger());
}

TEST(Settings, TemporaryNamesAreNeverSharedOrFollowed)
{
    TempRoot root;
    // A link left under the old fixed temporary name, pointing at a file of someone else's.
    std::ofstream(root.path + "victim.txt") << "keep me";
    // If a writer opened this fixed name, it would write through the link and overwrite
    // victim.txt.
    fs::create_symlink(root.path + "victim.txt", root.path + "config.qor.tmp");
    // Writers on several threads at once, as two clients in one folder would be.
    std::vector<std::thread> writers;
    // Eight writers with twenty saves each make 160 saves to one target. The lambda takes i by
    // value, because the loop goes on changing it; root can be taken by reference, because every
    // thread is joined before it is destroyed.
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&root, i] {
            for (int round = 0; round < 20; ++round) {
                DynamicProperty bag;
                bag.set("Writer", PropertyValue(i));
                // Ties the padding to the writer, 'a' for 0 up to 'h' for 7, and makes the file
                // long enough for a mixture of two saves to show as a mismatch between the two
                // entries.
                bag.set("Padding", PropertyValue(std::string(4096, static_cast<char>('a' + i))));
                EXPECT_TRUE(writeSettingsFile(Kest::AString(root.path + "config.qor"), bag));
            }
        });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    EXPECT_EQ("keep me", readText(root.path + "victim.txt"));
    // Whoever wrote last, the file is one whole save.
    DynamicProperty saved;
    saved.unmarshaling(readText(root.path + "config.qor"));
    const Integer writer = saved.get("Writer").getInteger();
    EXPECT_EQ(std::string(4096, static_cast<char>('a' + writer)), saved.get("Padding").getString());
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.path)) {
        names.insert(entry.path().filename().string());
    }
    // The exact set shows two things at once: no save left a temporary file behind, and the
    // planted link was neither removed nor renamed over the settings.
    EXPECT_EQ((std::set<std::string>{"config.qor", "config.qor.tmp", "victim.txt"}), names);
}

TEST(Settings, WindowSizesTheScreenCannotShowGoBackToTheDefaults)
{
    struct Case {
        Integer width;
        Integer height;
        Integer expectedWidth;
        Integer expectedHeight;
    };
    // Each dimension is judged alone, so 99999 x 900 loses its width and keeps its height. The
    // screen size itself still fits: a height of 1080 stays and 1081 goes back to 750. Zero and
    // negative sizes are replaced too.
    const Case cases[] = {
        {1600, 900, 1600, 900},   // fits
        {1920, 1080, 1920, 1080}, // the whole screen
        {99999, 900, 1200, 900},  // wider than the screen
        {1600, 1081, 1600, 750},  // higher than the screen
        {0, -5, 1200, 750},       // nothing to show
        {640, 480, 640, 480},     // small is the window's own business
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        TempRoot root;
        GlobalDefine settings{Kest::AString(root.path)};
        // Fills in the defaults without reading a file, so Width and Height are the only values
        // that differ from them.
        settings.applyConfigDefaults();
        settings.config.set("Width", PropertyValue(c.width));
        settings.config.set("Height", PropertyValue(c.height));
        settings.fitWindowSizeToScreen(1920, 1080);
        EXPECT_EQ(c.expectedWidth, settings.config.get("Width").getInteger());
        EXPECT_EQ(c.expectedHeight, settings.config.get("Height").getInteger());
    }
}

TEST(Settings, DamagedFileKeepsTheDefaults)
{
    TempRoot root;
    std::ofstream(root.path + "config.qor", std::ios::binary) << "DP:garbage\xFF more";
    GlobalDefine settings{Kest::AString(root.path)};
    settings.loadConfig();
    // Exactly the defaults: nothing from the damaged text may end up as a key.
    EXPECT_EQ(20u, settings.config.size());
    EXPECT_EQ(1200, settings.config.get("Width").getInteger());
}

TEST(Settings, RoleFoldersStayUnderCache)
{
    struct Case {
        std::string realm;
        std::string role;
        std::string folder;
    };
    // Separators, colons and control characters become a percent sign and their hexadecimal code,
    // so a name always stays one folder: "a/../../b" turns into "a%2F..%2F..%2Fb". Dots are
    // encoded when the whole name is "..", but stay in a longer name, where they cannot climb.
    // Spaces and UTF-8 letters are kept as they are, and the name of 120 letters is cut to 99.
    const Case cases[] = {
        {"Realm One", "Hero", "/cache/Realm One/Hero/"},
        {"\xE5\x8C\x97\xE4\xBA\xAC", "r\xC3\xB4le", "/cache/\xE5\x8C\x97\xE4\xBA\xAC/r\xC3\xB4le/"},
        {"..", "x", "/cache/%2E%2E/x/"},
        {"a/../../b", "x", "/cache/a%2F..%2F..%2Fb/x/"},
        {"r", "..\\..\\evil", "/cache/r/..%5C..%5Cevil/"},
        {"C:", "x", "/cache/C%3A/x/"},
        {"r", "line\nbreak", "/cache/r/line%0Abreak/"},
        {std::string(120, 'r'), "x", "/cache/" + std::string(99, 'r') + "/x/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TempRoot root;
        {
            GlobalDefine settings{Kest::AString(root.path)};
            settings.loadConfig();
            settings.loadAccountConfig(Kest::AString(c.realm), Kest::AString(c.role));
            EXPECT_EQ(c.folder, settings.roleConfigFolder.getString());
            EXPECT_EQ(2u, settings.roleConfig.size());
            EXPECT_EQ(0, settings.roleConfig.get("Guide").getInteger());
            // Changes memory only. The end of this block destroys settings, and that writes the
            // role's file which the checks below look for.
            settings.roleConfig.set("Guide", PropertyValue(3));
        }
        // The expected folder starts with a slash and root.path ends with one, so the first
        // character is dropped before joining.
        const fs::path file = fs::path(root.path + c.folder.substr(1)) / "config.qor";
        ASSERT_TRUE(fs::exists(file));
        // Nothing was written outside the cache folder.
        EXPECT_EQ(0u, fs::weakly_canonical(file).string().find(fs::canonical(root.path + "cache").string()));
        // A second object reads the value back from the disk. It does not call loadConfig first,
        // so the role's settings must load without the general ones.
        GlobalDefine again{Kest::AString(root.path)};
        again.loadAccountConfig(Kest::AString(c.realm), Kest::AString(c.role));
        EXPECT_EQ(3, again.roleConfig.get("Guide").getInteger());
    }
}

// What a page's script reads as "Qor": numbers for numbers (an "int" by its low 32 bits),
// texts as valid UTF-8 whatever bytes the setting holds, so that no setting can spoil the
// message that carries them all.
TEST(Settings, PagesGetEverySettingAsANumberOrValidText)
{
    TempRoot root;
    GlobalDefine settings{Kest::AString(root.path)};
    settings.loadConfig();
    // An agreement's digest: 16 bytes that are no text at all.
    const std::string digest("\x9e\x10\xff\x00\xc3\x28\xe2\x82\x41\x00\x00\xfe\x80\x7f\xf0\x9f", 16);
    settings.config.set("LicenceAccept", PropertyValue(digest));
    // 0x100000005 is 2^32 + 5, so its low 32 bits are the 5 expected for Custom below.
    settings.config.set("Custom", PropertyValue(static_cast<Integer>(0x100000005LL)));
    settings.config.set("Username", PropertyValue("\xE5\x8C\x97\xF0\x9F\x98\x80"));

    const Json::Value page = settings.settingsForPage();
    ASSERT_TRUE(page.isObject());
    // Equal sizes mean no setting is left out, not even one whose bytes had to be replaced.
    EXPECT_EQ(settings.config.size(), page.size());
    struct Case {
        const char* key;
        Json::Value expected;
    };
    // In the digest, bytes that form no valid UTF-8 become U+FFFD, three bytes each, and ASCII
    // bytes stay, zeros included. A sequence broken off early counts once: e2 82 before 41 gives
    // one U+FFFD and then "A". Seven replacements and seven kept bytes make 7 * 3 + 7 = 28, the
    // length given.
    const Case cases[] = {
        {"Width", 1200},
        {"LastLoginRole", -1},
        {"Custom", 5},
        {"SoundVolume", 0.5},
        {"ChatHeightPercent", 0.2142857164144516},
        {"WinStyle", "Max"},
        {"Username", "\xE5\x8C\x97\xF0\x9F\x98\x80"},
        {"LicenceAccept", Json::Value(std::string("\xEF\xBF\xBD\x10\xEF\xBF\xBD\x00\xEF\xBF\xBD(\xEF\xBF\xBD"
                                                  "A\x00\x00\xEF\xBF\xBD\xEF\xBF\xBD\x7F\xEF\xBF\xBD",
                                                  28))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(page.isMember(c.key));
        // Checks the kind on its own, so that a number sent as a text, or an integer sent as a
        // floating-point value, is reported as such.
        EXPECT_EQ(c.expected.type(), page[c.key].type());
        EXPECT_EQ(c.expected, page[c.key]);
    }
    for (const std::string& key : page.getMemberNames()) {
        if (page[key].isString()) {
            // The strict decoder throws on anything that is not UTF-8.
            std::wstring wide;
            EXPECT_NO_THROW(Kest::utf8ToWide(page[key].asCString(), wide)) << key;
        }
    }
}

// Qor.setConfig from a page: the keys pages may write, each kept in its own kind, since a
// script's numbers carry no kind of their own and a reader of the setting expects its kind.
TEST(Settings, APageChangesOnlyItsSettingsAndEachInItsOwnKind)
{
    TempRoot root;
    GlobalDefine settings{Kest::AString(root.path)};
    settings.loadConfig();
    // Builds the JSON array a page's call arrives as: the key first, then the value. Cases with
    // one or three entries test a wrong number of arguments.
    const auto args = [](std::initializer_list<Json::Value> values) {
        Json::Value list(Json::arrayValue);
        for (const Json::Value& v : values) {
            list.append(v);
        }
        return list;
    };
    struct Case {
        Json::Value args;
        const char* key;
        PropertyValue expected; // the setting afterwards
    };
    // The cases share one settings object and run in order, so a refused change expects what an
    // earlier case left. Width becomes 1024 from 1024.75, and then 4294967296.0 (2^32, too large
    // for 32 bits), a text and a null all leave it at 1024. A boolean is taken for the integer
    // Fullscreen but refused for the floating-point MusicVolume. Moving or inserting a case can
    // change what later ones should expect.
    const Case cases[] = {
        {args({"SoundVolume", 0.25}), "SoundVolume", PropertyValue(0.25)},
        {args({"Fullscreen", true}), "Fullscreen", PropertyValue(1)},
        {args({"Fullscreen", false}), "Fullscreen", PropertyValue(0)},
        {args({"Fullscreen"}), "Fullscreen", PropertyValue(0)},
        {args({"Fullscreen", 1, 2}), "Fullscreen", PropertyValue(0)},
        // A whole number for a floating-point setting stays floating-point.
        {args({"MusicVolume", 1}), "MusicVolume", PropertyValue(1.0)},
        {args({"Width", 1024.75}), "Width", PropertyValue(1024)},
        {args({"Left", -20}), "Left", PropertyValue(-20)},
        {args({"Width", 4294967296.0}), "Width", PropertyValue(1024)},
        {args({"Width", "1600"}), "Width", PropertyValue(1024)},
        {args({"Width", Json::Value()}), "Width", PropertyValue(1024)},
        {args({"MusicVolume", true}), "MusicVolume", PropertyValue(1.0)},
        {args({"WinStyle", "Normal"}), "WinStyle", PropertyValue("Normal")},
        {args({"WinStyle", 2}), "WinStyle", PropertyValue("Normal")},
        // Any of the player's settings, of its own kind; the readers check what they use.
        {args({"Skin", "qorDark"}), "Skin", PropertyValue("qorDark")},
        {args({"Skin", 7}), "Skin", PropertyValue("qorDark")},
        {args({"LicenceAccept", ""}), "LicenceAccept", PropertyValue("")},
        {args({"Tips", 1}), "Tips", PropertyValue(1)},
        // Keys that are never a page's.
        {args({"DbgKey", 123456}), "DbgKey", PropertyValue(0)},
        {args({"Username", "someone"}), "Username", PropertyValue("")},
        {args({"PassportCAFile", "/tmp/evil.pem"}), "PassportCAFile", PropertyValue()},
        {args({"GameServerHost", "evil.example"}), "GameServerHost", PropertyValue()},
        {args({"NewKey", 1}), "NewKey", PropertyValue()},
        {args({5, 1}), "Fullscreen", PropertyValue(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.toStyledString());
        settings.setConfigFromPage(nullptr, c.args);
        // A null expectation means the key must not exist at all: a refused key may not even be
        // created with an empty value.
        if (c.expected.isNull()) {
            EXPECT_FALSE(settings.config.isExist(c.key));
        } else {
            ASSERT_TRUE(settings.config.isExist(c.key));
            // Numbers compare equal across kinds: the kind is checked on its own.
            EXPECT_STREQ(c.expected.tag(), settings.config.get(c.key).tag());
            EXPECT_TRUE(settings.config.get(c.key) == c.expected)
                << settings.config.get(c.key).marshaling2HumanRead();
        }
    }
    // Still just the defaults, so none of the refused keys was added under any name, including by
    // the call whose key was the number 5.
    EXPECT_EQ(20u, settings.config.size());
}

// --- Paths -----------------------------------------------------------------------------------

TEST(Paths, RootIsTwoFoldersAboveTheProgram)
{
    // The root is the program's folder with "../../" appended, not a shortened path;
    // crashReportText tidies such a path before showing it. Backslashes become forward slashes, so
    // both styles of path give the same form.
    PathDefine unix("/opt/Game/Bin/Rel/Qor");
    EXPECT_EQ("/opt/Game/Bin/Rel/", unix.programPath.getString());
    EXPECT_EQ("/opt/Game/Bin/Rel/../../", unix.rootPath.getString());
    PathDefine windows("C:\\Game\\Bin\\Rel\\qor.exe");
    EXPECT_EQ("C:/Game/Bin/Rel/", windows.programPath.getString());
    EXPECT_EQ("C:/Game/Bin/Rel/../../", windows.rootPath.getString());
}

// --- Crash report zip ------------------------------------------------------------------------

TEST(CrashZip, FilesAreAddedWholeUnderTheirNames)
{
    TempRoot root;
    std::string exact(8192, '\0');
    for (std::size_t i = 0; i < exact.size(); ++i) {
        // Since 7 is odd, the low byte of i * 7 runs through all 256 values before it repeats. The
        // file thus contains zeros and line ends, which any handling as text would damage.
        exact[i] = static_cast<char>(i * 7);
    }
    std::ofstream(root.path + "exact.dmp", std::ios::binary) << exact;
    std::ofstream(root.path + "small.log", std::ios::binary) << "log line\n";
    CZLib zip;
    ASSERT_TRUE(zip.open(Kest::AString(root.path + "report.zip").getWString()));
    // A file whose size is a multiple of the block size is complete, and says so.
    EXPECT_TRUE(zip.addFile(Kest::AString(root.path + "exact.dmp").getWString()));
    EXPECT_TRUE(zip.addFile(Kest::AString(root.path + "small.log").getWString()));
    // A missing file is reported as a failure without spoiling the archive; the count of two
    // entries below shows that it left no empty entry behind.
    EXPECT_FALSE(zip.addFile(Kest::AString(root.path + "missing.txt").getWString()));
    // Must come before the archive is read: a zip's central directory stands at its end, and a
    // reader finds the entries through it.
    zip.close();

    unzFile in = unzOpen64((root.path + "report.zip").c_str());
    ASSERT_NE(nullptr, in);
    std::map<std::string, std::string> entries;
    // Any result other than UNZ_OK ends the loop, an error as well as the end of the list; the
    // entry count checked afterwards tells the two apart.
    for (int rc = unzGoToFirstFile(in); rc == UNZ_OK; rc = unzGoToNextFile(in)) {
        char name[256];
        unz_file_info64 info{};
        unzGetCurrentFileInfo64(in, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        // Method 8 is deflate in the zip format, so the entries must be compressed and not merely
        // stored.
        EXPECT_EQ(8u, info.compression_method);
        unzOpenCurrentFile(in);
        // Sized from the entry's header, so one read can take the whole entry, and a header that
        // disagrees with the data fails the next check.
        std::string data(static_cast<std::size_t>(info.uncompressed_size), '\0');
        EXPECT_EQ(static_cast<int>(data.size()),
                  unzReadCurrentFile(in, data.data(), static_cast<unsigned>(data.size())));
        unzCloseCurrentFile(in);
        entries[name] = data;
    }
    unzClose(in);
    // Keys are the names stored in the archive. The lookups below therefore also prove that files
    // are added under their bare names, without the temporary folder's path.
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(exact, entries["exact.dmp"]);
    EXPECT_EQ("log line\n", entries["small.log"]);
}

// --- Crash report texts ----------------------------------------------------------------------

TEST(CrashTexts, ReadAsSentencesWithTheTidiedPathAndWhyASendFailed)
{
    TempRoot root;
    fs::create_directories(root.path + "Locale");
    // Links the built English table to the place under the root where LanguageTable looks for
    // "ENG"; QOR_LOCALE_DIR has to be defined by the build.
    fs::create_symlink(std::string(QOR_LOCALE_DIR) + "/ENG.so", root.path + "Locale/ENG.so");
    // Stays alive until the end of the test, although the text functions below are not handed it.
    LanguageTable table{Kest::AString(root.path)};
    table.setLanguage("ENG");
    ASSERT_TRUE(table.isLoaded());

    const std::string saved =
        "Qor ran into a problem and has to close. A report of the problem was saved as:\n"
        "/opt/Game/dump/1a2b.zip";
    // In the path, ".." cancels first Rel and then Bin, which leaves /opt/Game/dump/1a2b.zip. The
    // flag decides whether the question about sending follows; without it the text ends at the
    // path, with no trailing line break.
    EXPECT_EQ(saved + "\n\nWould you like to send this report to help us fix the problem?",
              crashReportText("/opt/Game/Bin/Rel/../../dump/1a2b.zip", true));
    EXPECT_EQ(saved, crashReportText("/opt/Game/Bin/Rel/../../dump/1a2b.zip", false));

    using Failure = Platform::ReportSender::Failure;
    struct Case {
        Failure::Kind kind;
        long status;
        const char* detail;
        const char* why; // after "The error report could not be sent."
    };
    // Each kind uses at most one of the other fields: status for Rejected and ServerError; detail
    // for the two address refusals and for Network. None adds nothing, so the first sentence
    // stands alone without a line break after it.
    const Case cases[] = {
        {Failure::Throttled, 0, "", "\nToday's limit of error reports has been reached."},
        {Failure::NoAddress, 0, "", "\nNo address to send error reports to is set up."},
        {Failure::AddressNotAllowed, 0, "http://crash.example/upload",
         "\nIts address, http://crash.example/upload, is not allowed: "
         "error reports are sent only over https, or over http to this computer."},
        {Failure::RedirectNotAllowed, 0, "http://crash.example/x",
         "\nThe server sent it on to http://crash.example/x, which is not allowed: "
         "error reports are sent only over https, or over http to this computer."},
        {Failure::TooManyRedirects, 0, "", "\nThe server sent it on too many times."},
        {Failure::Network, 0, "Couldn't connect to server",
         "\nThe server could not be reached (Couldn't connect to server)."},
        {Failure::Rejected, 403, "", "\nThe server refused it (HTTP status 403)."},
        {Failure::ServerError, 502, "", "\nThe server could not take it (HTTP status 502)."},
        {Failure::None, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Failure failure;
        failure.kind = c.kind;
        failure.status = c.status;
        failure.detail = c.detail;
        EXPECT_EQ(std::string("The error report could not be sent.") + c.why, crashSendFailedText(failure));
    }
}
