// The update screen's decisions without a window: list addresses, the progress curve, the
// file names shown, list files that survive a failed write, and what the page bridge
// admits.
#include "UpdateRules.h"

#include "QorTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using namespace UpdateRules;

// The path and the query come off first, then the name is read from its end: the last dot gives
// the packing, the dot before it the kind, and what is left is the stem. So "more.tar.idx.7z"
// gives "more.tar", "idx" and "7z", while "one.7z" has a packing but no kind.
TEST(UpdateRules, ListAddressesComeApartAtTheirLastSeparators)
{
    struct Case {
        const char* url;
        const char* stem;
        const char* kind;
        const char* packing;
        // Kept apart from the query text, since "main.idx.7z?" has the mark with nothing after it
        // and must differ from an address without a mark.
        bool hasQuery;
        const char* query;
    };
    // A backslash ends a folder as a slash does, and the dot in the folder "a.b" must not count as
    // an extension.
    const Case cases[] = {
        {"http://h/lists/main.idx.7z?v=12", "main", "idx", "7z", true, "v=12"},
        {"http://h/lists/main.idx.7z", "main", "idx", "7z", false, ""},
        {"http://h/a.b/x\\more.tar.idx.7z?v=1", "more.tar", "idx", "7z", true, "v=1"},
        {"http://h/lists/plain?v=1", "plain", "", "", true, "v=1"},
        {"http://h/lists/one.7z", "one", "", "7z", false, ""},
        {"main.idx.7z?", "main", "idx", "7z", true, ""},
    };
    for (const Case& c : cases) {
        const ListAddress got = splitListAddress(c.url);
        EXPECT_EQ(got.stem, c.stem) << c.url;
        EXPECT_EQ(got.kind, c.kind) << c.url;
        EXPECT_EQ(got.packing, c.packing) << c.url;
        EXPECT_EQ(got.hasQuery, c.hasQuery) << c.url;
        EXPECT_EQ(got.query, c.query) << c.url;
    }
}

TEST(UpdateRules, TheSubResourceListLiesBesideTheResourcesAndAlwaysCarriesTheQueryMark)
{
    const ListAddress main = splitListAddress("http://h/lists/main.idx.7z?v=12");
    // The query is the third argument, not the one held in main: the last call below passes an
    // empty one and gets a bare "?", although main carries "v=12".
    EXPECT_EQ(subResourceListAddress("http://h/res", main, "v=12"), "http://h/res/resourcesub.idx.7z?v=12");
    // A root that already ends in a slash or a backslash gets no second separator.
    EXPECT_EQ(subResourceListAddress("http://h/res/", main, "v=12"), "http://h/res/resourcesub.idx.7z?v=12");
    EXPECT_EQ(subResourceListAddress("http://h/res\\", main, ""), "http://h/res\\resourcesub.idx.7z?");
    // The page's own name is cut off at the last separator; an address without one comes back
    // unchanged.
    EXPECT_EQ(serverLessResourceRoot("file:///game/Data/page.html"), "file:///game/Data");
    EXPECT_EQ(serverLessResourceRoot("nofolder"), "nofolder");
}

TEST(UpdateRules, ProgressFollowsTheSquareRootAndNamesAreCutAfterThirtyCharacters)
{
    EXPECT_FLOAT_EQ(progressValue(0), 0.0f);
    EXPECT_FLOAT_EQ(progressValue(1), 10.0f);
    // The bar shows ten times the square root of the percentage, so 25 gives 10 * 5 = 50 and both
    // ends stay at 0 and 100.
    EXPECT_NEAR(progressValue(25), 50.0f, 1e-4);
    EXPECT_NEAR(progressValue(64), 80.0f, 1e-4);
    EXPECT_FLOAT_EQ(progressValue(100), 100.0f);
    // A negative number has no real square root, so it has to be caught before the root is taken.
    EXPECT_FLOAT_EQ(progressValue(-5), 0.0f) << "a negative report is no number of the bar";

    const std::string thirty(30, 'a');
    EXPECT_EQ(displayFileName(thirty), thirty);
    // The dots come on top of the thirty characters kept, so a name of 31 becomes 33 long.
    EXPECT_EQ(displayFileName(thirty + "b"), thirty + "...");
    // Characters, not bytes: 30 two-byte letters stay whole, 31 are cut after the 30th.
    std::string wide;
    for (int i = 0; i < 30; ++i) {
        wide += "\xC3\xA9";
    }
    // These are 60 bytes of UTF-8; a limit counted in bytes would cut after the 15th letter.
    EXPECT_EQ(displayFileName(wide), wide);
    EXPECT_EQ(displayFileName(wide + "x"), wide + "...");
}

TEST(UpdateRules, AListFileIsReplacedWholeOrNotAtAll)
{
    QorTest::TempDir dir;
    const std::string data = dir.path() + "/Data";
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    const QorTest::Bytes first = QorTest::hex("01 02 03");
    const QorTest::Bytes second = QorTest::hex("0a 0b");
    ASSERT_TRUE(writeListFile(data, "main", first));
    EXPECT_EQ(QorTest::readFile(data + "/main.uls"), first);
    // The second list is shorter than the first, so a leftover third byte would show if the old
    // contents were not fully replaced.
    ASSERT_TRUE(writeListFile(data + "/", "main", second));
    EXPECT_EQ(QorTest::readFile(data + "/main.uls"), second);

    // A stem must be a plain file name: empty, dot names and both separators are refused, which
    // keeps the list inside its folder.
    for (const char* stem : {"", ".", "..", "../main", "a/b", "a\\b"}) {
        EXPECT_FALSE(writeListFile(data, stem, first)) << stem;
    }
    // This is where "../main" would have landed.
    EXPECT_FALSE(QorTest::fileExists(dir.path() + "/main.uls"));

    // A folder that cannot be written keeps the old list.
    if (::geteuid() != 0) {
        // Without write permission on the folder no entry can be made or renamed in it, though
        // main.uls itself could still be opened for writing. Root is not held by these
        // permissions, hence the condition above.
        ASSERT_EQ(::chmod(data.c_str(), 0555), 0);
        // An EXPECT, not an ASSERT: the test must go on to restore the folder's mode even when
        // this fails.
        EXPECT_FALSE(writeListFile(data, "main", first));
        ::chmod(data.c_str(), 0755);
        EXPECT_EQ(QorTest::readFile(data + "/main.uls"), second);
    }
}

TEST(UpdateRules, TheBridgeAdmitsTheConfiguredOriginAndPagesWriteOnlyTheirSettings)
{
    struct Case {
        const char* configured;
        const char* accepted;
    };
    // The result is scheme, host and port in one normal form: lower case, no path, and 443 dropped
    // for https while 8443 stays. Plain http passes for the local machine alone, matched on the
    // whole host, so "127.0.0.1.evil.example" fails. An empty result means refusal.
    const Case cases[] = {
        {"https://update.example.com/GameLauncher/index.html", "https://update.example.com"},
        {"HTTPS://Update.Example.com:443/x", "https://update.example.com"},
        {"https://update.example.com:8443", "https://update.example.com:8443"},
        {"http://127.0.0.1:8080/GameLauncher/index.html", "http://127.0.0.1:8080"},
        {"http://localhost/x", "http://localhost"},
        {"http://update.example.com/x", ""},
        {"http://127.0.0.1.evil.example/x", ""},
        {"https://user@update.example.com/x", ""},
        {"file:///game/Data/Launcher/splash.html", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(acceptedUpdateOrigin(c.configured), c.accepted) << c.configured;
    }

    // The player's settings are a page's to write; the debug key, the account name, and
    // whatever else the installation keeps (servers, certificates, trusted keys) are not.
    for (const char* key : {"Language", "Fullscreen", "Width", "Height", "WinStyle", "Top", "Left", "fsaa",
                            "Skin", "LicenceAccept", "LastLoginRole", "ChatWidth", "ChatHeightPercent",
                            "Tabs", "SoundVolume", "MusicVolume", "FontSize", "Tips"}) {
        EXPECT_TRUE(pageMayWriteSetting(key)) << key;
    }
    // Keys are matched exactly, so "width" is refused although "Width" is admitted.
    for (const char* key : {"DbgKey", "Username", "GameServerHost", "GameServerPort", "PassportServer",
                            "PassportScheme", "PassportCAFile", "WebTrustedKeys", "LoginService", "SnsHost",
                            "WikiHost", "SNSMODULE", "MaxFPS", "NetMaxQueuedBytes", "width", "DbgKey ", ""}) {
        EXPECT_FALSE(pageMayWriteSetting(key)) << key;
    }
    EXPECT_TRUE(isWebAddress("https://shop.example.com/a"));
    EXPECT_TRUE(isWebAddress("HTTP://shop.example.com"));
    // The scheme must be http or https, in either case, with something after the slashes.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "Client://x", "http://", "shop"}) {
        EXPECT_FALSE(isWebAddress(url)) << url;
    }
}

} // namespace
