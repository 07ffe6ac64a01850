/*
 * Checks small text helpers of the client and the two that touch the system: the user's language
 * from the locale variables, and opening a web address with the desktop's opener. The pure helpers
 * are run through tables of input and expected output. The language test sets environment
 * variables for each case. The opener test puts a script first on PATH and reads back the
 * arguments that the script recorded.
 */
#include "TextHelpers.h"

#include "QorTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using QorTest::ScopedEnv;

// Each number becomes one wchar_t, so a test can state exact units, such as 0xFF54 followed by
// '1'.
std::wstring units(std::initializer_list<unsigned> list)
{
    std::wstring w;
    for (unsigned u : list) {
        w.push_back(static_cast<wchar_t>(u));
    }
    return w;
}

} // namespace

// ---- AString::replace ----

TEST(ClientReplace, CaseInsensitiveAndSensitive)
{
    Kest::AString loose(std::string("abAB"));
    // The text is changed in place, and the last argument turns on case sensitivity. With false,
    // both 'b' and 'B' match; with true, only the 'B' does.
    AString::replace(Kest::AString("B"), Kest::AString("c"), loose, false);
    EXPECT_EQ(loose.getString(), "acAc");

    Kest::AString strict(std::string("abAB"));
    AString::replace(Kest::AString("B"), Kest::AString("c"), strict, true);
    EXPECT_EQ(strict.getString(), "abAc");

    // Each original 'a' is replaced once; inserted text is never searched again, also
    // when lowering makes it match.
    Kest::AString triple(std::string("aaa"));
    AString::replace(Kest::AString("a"), Kest::AString("aa"), triple, true);
    EXPECT_EQ(triple.getString(), "aaaaaa");
    Kest::AString upper(std::string("xAx"));
    AString::replace(Kest::AString("a"), Kest::AString("AA"), upper, false);
    EXPECT_EQ(upper.getString(), "xAAx");
}

TEST(ClientReplace, WorksOnTheCurrentFormOnly)
{
    Kest::AString narrow(std::string("%name% and %NAME%"));
    // The target's form decides: the wide search and replacement texts are used on a narrow text,
    // which stays narrow.
    AString::replace(Kest::AString(L"%name%"), Kest::AString(L"Bo"), narrow, false);
    EXPECT_TRUE(narrow.isNarrowCurrent());
    EXPECT_FALSE(narrow.isWideCurrent());
    EXPECT_EQ(narrow.getString(), "Bo and Bo");

    // Wide work keeps units beyond a byte as they are, also when lowering.
    Kest::AString wide(units({0x4E2D, 'X', 0x6587, 'x'}));
    AString::replace(Kest::AString("x"), Kest::AString(units({0x00C4})), wide, false);
    EXPECT_TRUE(wide.isWideCurrent());
    EXPECT_FALSE(wide.isNarrowCurrent());
    EXPECT_EQ(wide.getWString(), units({0x4E2D, 0x00C4, 0x6587, 0x00C4}));

    Kest::AString untouched(std::string("abc"));
    // An empty search text matches nothing, and neither call changes the text or its current form.
    AString::replace(Kest::AString(""), Kest::AString("z"), untouched, true);
    AString::replace(Kest::AString("q"), Kest::AString("z"), untouched, true);
    EXPECT_EQ(untouched.getString(), "abc");
    EXPECT_TRUE(untouched.isNarrowCurrent());
}

// ---- urlDecode ----

TEST(UrlDecode, EscapesAndPlus)
{
    struct Case {
        std::wstring in;
        std::wstring out;
    };
    // An escape without two characters after it stays as it is. In "%%41" the digits are '%' and
    // '4': -11 * 16 + 4 = -172, which is 0xFF54 in 16 bits, and the '1' follows as plain text.
    const std::vector<Case> cases = {
        {L"a%20b", L"a b"},
        {L"a+b", L"a b"},
        {L"%e4", units({0x00E4})},
        {L"%E4", units({0x00E4})},
        // Escapes of UTF-8 bytes stay one unit each.
        {L"%C3%A4", units({0x00C3, 0x00A4})},
        {L"100%", L"100%"},
        {L"1%2", L"1%2"},
        // No validation: '%' as a digit is 37 - 48, and the unit keeps 16 bits.
        {L"%%41", units({0xFF54, '1'})},
        {L"", L""},
    };
    for (const Case& c : cases) {
        const Kest::AString decoded = urlDecode(Kest::AString(c.in));
        EXPECT_EQ(decoded.getWString(), c.out);
        // The result is wide in each case, even for an empty input.
        EXPECT_TRUE(decoded.isWideCurrent());
    }
}

// ---- splitSeconds ----

TEST(SplitSeconds, DaysHoursMinutesSeconds)
{
    struct Case {
        std::int64_t in;
        std::int32_t d, h, m, s;
    };
    // 90061 is 86400 + 3600 + 60 + 1, one of each unit. Negative input gives zeros, and the days
    // are not wrapped into larger units.
    const std::vector<Case> cases = {
        {90061, 1, 1, 1, 1}, {0, 0, 0, 0, 0},        {-5, 0, 0, 0, 0},
        {59, 0, 0, 0, 59},   {86399, 0, 23, 59, 59}, {86400LL * 400 + 7, 400, 0, 0, 7},
    };
    for (const Case& c : cases) {
        // Starting at 9 shows an output that was never written, also where zeros are expected.
        std::int32_t d = 9, h = 9, m = 9, s = 9;
        splitSeconds(c.in, d, h, m, s);
        EXPECT_EQ(d, c.d) << c.in;
        EXPECT_EQ(h, c.h) << c.in;
        EXPECT_EQ(m, c.m) << c.in;
        EXPECT_EQ(s, c.s) << c.in;
    }
}

// ---- splitString, trimSpaces, removeSpaces ----

TEST(SplitString, PiecesTable)
{
    struct Case {
        std::string text;
        std::string delimiter;
        unsigned maxPieces;
        std::vector<std::string> pieces;
    };
    // A limit of 0 means no limit. With a limit, the last piece keeps the rest with its
    // delimiters, so 2 gives "one" and "two three". An empty piece is kept at the front and in the
    // middle, but a delimiter at the end adds none: "|" gives one empty piece, not two.
    const std::vector<Case> cases = {
        {"a b c", " ", 0, {"a", "b", "c"}},
        {"a||b", "|", 0, {"a", "", "b"}},
        {"|a|", "|", 0, {"", "a"}},
        {"", " ", 0, {}},
        {"one two three", " ", 2, {"one", "two three"}},
        {"one two three", " ", 1, {"one two three"}},
        {"one two three", " ", 3, {"one", "two", "three"}},
        {"one two three", " ", 9, {"one", "two", "three"}},
        {"nodelimiter", "|", 0, {"nodelimiter"}},
        {"l1\nl2\n", "\n", 0, {"l1", "l2"}},
        {"|", "|", 0, {""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitString(c.text, c.delimiter, c.maxPieces), c.pieces)
            << '"' << c.text << "\" max " << c.maxPieces;
    }
}

TEST(Spaces, TrimAndRemove)
{
    EXPECT_EQ(trimSpaces("  two words  "), "two words");
    // A text of nothing but spaces comes back whole, so an empty result does not serve as a test
    // for blank input. Tabs are not counted as spaces.
    EXPECT_EQ(trimSpaces("   "), "   ");
    EXPECT_EQ(trimSpaces(""), "");
    EXPECT_EQ(trimSpaces("\tx\t"), "\tx\t");
    EXPECT_EQ(removeSpaces(" a b  c "), "abc");
    EXPECT_EQ(removeSpaces("\ta\n"), "\ta\n");
}

// ---- getUserLanguage ----

TEST(UserLanguage, FromTheLocaleVariables)
{
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    // The encoding after '.' and the modifier after '@' do not matter. The territory picks the
    // variant, such as DEA for de_AT, and an unknown language or the C and POSIX locales give an
    // empty string.
    const std::vector<Case> cases = {
        {nullptr, nullptr, "en_US.UTF-8", "ENU"},
        {nullptr, nullptr, "en_GB.UTF-8", "ENG"},
        {nullptr, nullptr, "zh_CN.UTF-8", "CHS"},
        {nullptr, nullptr, "zh_TW.UTF-8", "CHT"},
        {nullptr, nullptr, "de_DE.UTF-8@euro", "DEU"},
        {nullptr, nullptr, "de_AT", "DEA"},
        {nullptr, nullptr, "fr_FR.UTF-8", "FRA"},
        {nullptr, nullptr, "ja_JP.UTF-8", "JPN"},
        {nullptr, nullptr, "ko_KR.UTF-8", "KOR"},
        {nullptr, nullptr, "ru_RU.UTF-8", "RUS"},
        // A territory we have no name for: the language's main one.
        {nullptr, nullptr, "de_BE.UTF-8", "DEU"},
        {nullptr, nullptr, "en", "ENU"},
        {nullptr, nullptr, "C.UTF-8", ""},
        {nullptr, nullptr, "POSIX", ""},
        {nullptr, nullptr, "xx_YY", ""},
        {nullptr, nullptr, nullptr, ""},
        // LC_ALL before LC_MESSAGES before LANG; an empty one counts as unset.
        {"ja_JP.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "JPN"},
        {nullptr, "de_DE.UTF-8", "en_US.UTF-8", "DEU"},
        {"", "", "ko_KR.UTF-8", "KOR"},
    };
    for (const Case& c : cases) {
        // All three variables are set for each case, because an LC_ALL from the machine running
        // the test would override the others.
        ScopedEnv all("LC_ALL", c.lcAll);
        ScopedEnv messages("LC_MESSAGES", c.lcMessages);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(getUserLanguage(), c.expected) << (c.lang ? c.lang : "(no LANG)");
    }
}

// ---- shellOpen ----

namespace {

// A stand-in for the desktop's opener, found first on PATH, that writes each argument
// it gets on a line of its own.
class FakeOpener : public testing::Test {
protected:
    void SetUp() override
    {
        // Writable for mkdtemp, which puts the real folder name into this array.
        char pattern[] = "/tmp/qor-open-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        record = folder + "/args";
        const std::string script = folder + "/xdg-open";
        // One line per argument makes a split address visible as several lines. The script writes
        // to a temporary name and then renames it, so recorded() cannot read a half-written
        // record.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << record
                              << ".tmp\"\nmv \"" << record << ".tmp\" \"" << record << "\"\n";
        ::chmod(script.c_str(), 0755);
        const char* oldPath = std::getenv("PATH");
        // The old PATH stays behind the new folder because the script itself needs mv.
        path = std::make_unique<ScopedEnv>("PATH",
                                           (folder + ":" + (oldPath ? oldPath : "/usr/bin:/bin")).c_str());
    }
    void TearDown() override
    {
        // PATH is restored before its first folder is deleted, not later when the fixture is
        // destroyed.
        path.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // The recorded arguments, once the opener has run (empty when it never did).
    std::string recorded(int waitMs)
    {
        // The opener is a process of its own that may still be running when shellOpen returns, so
        // the record is polled every 10 ms until the deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(record)) {
                std::ifstream in(record);
                std::stringstream s;
                s << in.rdbuf();
                return s.str();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }

    std::string folder;
    std::string record;
    // Held by pointer so that the change to PATH can begin in SetUp and end in TearDown.
    std::unique_ptr<ScopedEnv> path;
};

} // namespace

TEST_F(FakeOpener, WebAddressIsOneArgumentNeverAShellCommand)
{
    // A shell would split this at the space and the ';', expand $HOME and run the part in
    // backquotes. The record must show it unchanged on one line.
    const std::string url = "https://example.invalid/a b;touch $HOME/owned`id`&x=\"1\"";
    shellOpen(Kest::AString(url));
    EXPECT_EQ(recorded(5000), url + "\n");
}

TEST_F(FakeOpener, OnlyHttpAndHttpsAreOpened)
{
    // Besides other schemes and plain paths, this covers a text that looks like an option, an
    // address with a line break in it, and one with no host.
    for (const char* refused : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "-h",
                                "ftp://example.invalid/", "https://x\n--help", "http://"}) {
        shellOpen(Kest::AString(refused));
    }
    // One wait serves all the refused texts, since opening any of them would create the record.
    // When the test passes it takes the full 300 ms.
    EXPECT_EQ(recorded(300), "");

    // The scheme matches in any case, and the address is passed on as typed. This also shows that
    // the script works, so the empty record above was not due to a broken opener.
    shellOpen(Kest::AString("HTTP://Example.invalid/Up"));
    EXPECT_EQ(recorded(5000), "HTTP://Example.invalid/Up\n");
}
