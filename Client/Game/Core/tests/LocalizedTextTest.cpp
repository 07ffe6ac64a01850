/*
 * Checks how localized texts are found, switched and expanded, with real shared libraries opened
 * from a temporary client folder. A test links fixture libraries and writes default.qor first,
 * then builds a LanguageTable on that folder and calls setLanguage, which loads the chosen library
 * or falls back to the default language. Texts are then read through the table or through the free
 * functions, which answer from the live table. The last test takes the same path with the
 * installed languages instead of the fixtures.
 */
#include "LocalizedText.h"
#include "TextFormat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ::testing::HasSubstr;

// What a lookup gives for an id without a text, and also what a loaded table puts in place of a
// reference to an unknown id.
const std::string kNoText = "{ERROR_NO_TEXT}";

// A client root of its own per test: "Locale/" with the chosen language libraries linked
// in and the default-language file as the test wants it.
class LocaleRoot {
public:
    LocaleRoot()
    {
        // mkdtemp writes the generated name over the X's, so the pattern must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/qor-locale-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        root = made ? made : "/tmp";
        fs::create_directories(root / "Locale");
    }
    ~LocaleRoot()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        // Links are removed themselves and not followed, so the fixture libraries stay.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void addLibrary(const fs::path& library, const std::string& as)
    {
        // A relative link target would be resolved from "Locale/" and not from the working
        // directory, hence the absolute path. The name may hold path parts: "../evil" puts the
        // link at root/evil.so.
        fs::create_symlink(fs::absolute(library), root / "Locale" / (as + ".so"));
    }
    void addFixture(const std::string& language)
    {
        addLibrary(fs::path(QOR_TEST_LOCALE_FIXTURES) / (language + ".so"), language);
    }
    void writeDefault(const std::string& content)
    {
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before a table is built. A second call replaces the earlier content.
        std::ofstream(root / "Locale" / "default.qor", std::ios::binary) << content;
    }
    Kest::AString folder() const { return Kest::AString(root.string() + "/"); }

    fs::path root;
};

// The root is a member, so it outlives the tables that a test body builds as locals on its folder.
class LanguageTableTest : public ::testing::Test {
protected:
    // With this variable set, the message about a missing language can be read from stderr. It
    // applies to the whole process and is not unset afterwards.
    void SetUp() override { ::setenv("QOR_NONINTERACTIVE", "1", 1); }
    LocaleRoot locale;
};

std::string text(const LanguageTable& table, const std::string& id)
{
    return table.getText(id).toUtf8();
}

TEST_F(LanguageTableTest, WithoutTableOrLibraryEveryTextIsMissing)
{
    // The free functions must also work while no table exists. References then stay as written,
    // whereas a loaded table turns an unknown one into the missing-text marker.
    EXPECT_EQ(getText("GAME_TITLE").toUtf8(), kNoText);
    EXPECT_EQ(expandTextReferences(Kest::AString("a LNG(X) b")).toUtf8(), "a LNG(X) b");

    LanguageTable table(locale.folder());
    EXPECT_FALSE(table.isLoaded());
    EXPECT_EQ(getText("GAME_TITLE").toUtf8(), kNoText);
    EXPECT_EQ(expandTextReferences(Kest::AString("a LNG(X) b")).toUtf8(), "a LNG(X) b");
}

TEST_F(LanguageTableTest, DefaultLanguageFileIsTakenByteForByte)
{
    {
        LanguageTable table(locale.folder());
        EXPECT_EQ(table.getLanguage(), "ENG");
        EXPECT_EQ(table.getDefaultLanguage(), "ENG"); // no file
    }
    locale.writeDefault("TST");
    {
        LanguageTable table(locale.folder());
        // Reading a default does not select it: the current language stays "ENG" until setLanguage
        // is called.
        EXPECT_EQ(table.getLanguage(), "ENG");
        EXPECT_EQ(table.getDefaultLanguage(), "TST");
    }
    // The line break is kept as part of the code. A later test relies on this to get a default
    // that cannot be loaded.
    locale.writeDefault("TST\n");
    LanguageTable table(locale.folder());
    EXPECT_EQ(table.getDefaultLanguage(), "TST\n");
}

TEST_F(LanguageTableTest, LoadsTheChosenLanguageWithoutFallingBackPerText)
{
    locale.addFixture("TST");
    locale.addFixture("TSTB");
    locale.writeDefault("TST");
    LanguageTable table(locale.folder());
    table.setLanguage("TSTB");
    EXPECT_TRUE(table.isLoaded());
    EXPECT_EQ(table.getLanguage(), "TSTB");
    EXPECT_EQ(text(table, "GREETING"), "Hallo");
    // "A" has a text in TST, the default here, but none in TSTB. The default stands in for a whole
    // missing library and not for single texts.
    EXPECT_EQ(text(table, "A"), kNoText);

    // Switching unloads the previous library.
    table.setLanguage("TST");
    EXPECT_EQ(text(table, "GREETING"), "Hello");
    EXPECT_EQ(text(table, "A"), "alpha");
    // The free functions answer from the table.
    EXPECT_EQ(getText("A").toUtf8(), "alpha");
    EXPECT_EQ(expandTextReferences(Kest::AString("LNG(A)!")).toUtf8(), "alpha!");
}

TEST_F(LanguageTableTest, AMissingLanguageFallsBackToTheDefault)
{
    locale.addFixture("TST");
    locale.writeDefault("TST");
    LanguageTable table(locale.folder());
    // FRA has no library in this root, so the default is loaded and getLanguage reports what was
    // really loaded, not what was asked for.
    table.setLanguage("FRA");
    EXPECT_TRUE(table.isLoaded());
    EXPECT_EQ(table.getLanguage(), "TST"); // start-up writes this back into the settings
    EXPECT_EQ(text(table, "GREETING"), "Hello");
}

TEST_F(LanguageTableTest, LanguageCodesThatCouldNameAnotherFileAreNeverLoaded)
{
    locale.addFixture("TST");
    locale.writeDefault("TST");
    // A library outside "Locale/" that a crafted code would reach.
    locale.addLibrary(fs::path(QOR_TEST_LOCALE_FIXTURES) / "TSTB.so", "../evil");
    fs::create_directories(locale.root / "Locale" / "sub");
    locale.addLibrary(fs::path(QOR_TEST_LOCALE_FIXTURES) / "TSTB.so", "sub/TSTB");

    LanguageTable table(locale.folder());
    // Both planted libraries are TSTB, whose GREETING is "Hallo", so "Hello" proves that the
    // default was loaded instead. "./TST" would reach the right library under a wrong name, which
    // the check on getLanguage would catch.
    for (const std::string code : {"../evil", "sub/TSTB", "./TST", "/tmp/x", "TST\n", "TST ", ""}) {
        table.setLanguage(code);
        EXPECT_EQ(table.getLanguage(), "TST") << code;
        EXPECT_EQ(text(table, "GREETING"), "Hello") << code;
    }

    // Letters, '-' and '_' are accepted, up to 16 characters: the code ending in P has 16, the one
    // ending in Q has 17. Digits, dots, both slashes and bytes beyond ASCII are refused.
    const struct {
        const char* code;
        bool valid;
    } codes[] = {{"ENG", true},
                 {"zh-CN", true},
                 {"pt_BR", true},
                 {"ABCDEFGHIJKLMNOP", true},
                 {"ABCDEFGHIJKLMNOPQ", false},
                 {"", false},
                 {"EN1", false},
                 {"..", false},
                 {"a/b", false},
                 {"a\\b", false},
                 {"\xC3\xA9", false}};
    for (const auto& c : codes) {
        EXPECT_EQ(LanguageTable::isValidLanguageCode(c.code), c.valid) << c.code;
    }
}

TEST_F(LanguageTableTest, NoLibraryAtAllTellsTheUserAndGoesOnWithoutTexts)
{
    // TST.so is present on purpose: a default code that was trimmed would find it, and the test
    // would fail.
    locale.addFixture("TST");
    // The default names a language whose library cannot be found: the code has a line
    // break in it.
    locale.writeDefault("TST\n");
    LanguageTable table(locale.folder());
    ::testing::internal::CaptureStderr();
    // Neither "FRA" nor the default "TST\n" can be loaded. The table was built before the capture
    // began, so the captured text comes from this call alone.
    table.setLanguage("FRA");
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(shown, HasSubstr("Not found this language, please open game options, and select "
                                 "another language.\n\n"));
    EXPECT_FALSE(table.isLoaded());
    // After the failed fallback the language is still the default's code, so isLoaded is the way
    // to tell that there are no texts.
    EXPECT_EQ(table.getLanguage(), "TST\n");
    EXPECT_EQ(text(table, "GREETING"), kNoText);
    EXPECT_EQ(table.expandTextReferences(Kest::AString("LNG(A)")).toUtf8(), "LNG(A)");
}

TEST_F(LanguageTableTest, IdsAreLookedUpInTheTableNeverAsSymbols)
{
    locale.addFixture("TST");
    LanguageTable table(locale.folder());
    table.setLanguage("TST");
    // Without a loaded library each id below would be missing anyway and the loop would prove
    // nothing.
    ASSERT_TRUE(table.isLoaded());
    // Names that exist as functions in the library or in what it links.
    for (const char* id : {QOR_LOCALE_LOOKUP_SYMBOL, "malloc", "strcmp", "dlopen", "abort", "_init", "_fini",
                           "", "greeting", "GREETING "}) {
        // The last two ids differ from GREETING by case and by a trailing space, so the match has
        // to be exact.
        EXPECT_EQ(text(table, id), kNoText) << id;
    }
    // The library exports its lookup and nothing under a text's id.
    void* library =
        ::dlopen((std::string(QOR_TEST_LOCALE_FIXTURES) + "/TST.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    // Finding the lookup shows that dlsym works on this handle, which gives the two null results
    // below their meaning.
    EXPECT_NE(::dlsym(library, QOR_LOCALE_LOOKUP_SYMBOL), nullptr);
    EXPECT_EQ(::dlsym(library, "GREETING"), nullptr);
    EXPECT_EQ(::dlsym(library, "kEntries"), nullptr);
    ::dlclose(library);
}

TEST_F(LanguageTableTest, TextsKeepTheirCharactersAndFormats)
{
    locale.addFixture("TST");
    LanguageTable table(locale.folder());
    table.setLanguage("TST");
    const std::wstring wide = table.getText("WIDE").getWString();
    // The last two units are the surrogate pair of U+1F600. They stay two separate wchar_t,
    // although a wchar_t on Linux could hold the whole code point.
    const std::wstring expected = {0x4E2D, 0x6587, L' ', static_cast<wchar_t>(0xD83D),
                                   static_cast<wchar_t>(0xDE00)};
    EXPECT_EQ(wide, expected);
    // The first break is a real one; the text ends in a backslash and an 'n', which are not turned
    // into a break.
    EXPECT_EQ(text(table, "MULTI"), "line1\nline2\\n");
    EXPECT_EQ(formatText(table.getText("FMT"), Kest::AString("Ann"), 3, 12.5).toUtf8(),
              "Ann has 3 gold (12.5%)");
}

TEST_F(LanguageTableTest, ExpandingReferences)
{
    locale.addFixture("TST");
    LanguageTable table(locale.folder());
    table.setLanguage("TST");
    // An unclosed reference stays as written, and "LNG()" looks up the empty id. DEEP has
    // references in its own text, which are expanded too. OPEN's text is "LNG(": inserted text is
    // expanded by itself, so it does not join with the " b)" that follows it.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"LNG(A) and LNG(B)", "alpha and beta"}, {"LNG(A", "LNG(A"},
        {"x LNG(A) LNG(B", "x alpha LNG(B"},     {"LNG()", "{ERROR_NO_TEXT}"},
        {"LNG(UNKNOWN)", "{ERROR_NO_TEXT}"},     {"<LNG(DEEP)>", "<<[alpha|beta]>>"},
        {"a LNG(OPEN) b)", "a LNG( b)"},         {"no references", "no references"},
        {"LNG(A)LNG(A)", "alphaalpha"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table.expandTextReferences(Kest::AString(c.in)).toUtf8(), c.out) << c.in;
    }
}

TEST_F(LanguageTableTest, SelfReferencesEndAtTheDepthBound)
{
    locale.addFixture("TST");
    LanguageTable table(locale.folder());
    table.setLanguage("TST");

    std::string expected;
    // Each level of SELF adds one "x " before the next reference; the reference left at the bound
    // stays unexpanded.
    for (int i = 0; i < LanguageTable::kMaxReferenceDepth; ++i) {
        expected += "x ";
    }
    EXPECT_EQ(table.expandTextReferences(Kest::AString("LNG(SELF)")).toUtf8(), expected + "LNG(SELF)");

    const std::string loop = table.expandTextReferences(Kest::AString("LNG(LOOP1)")).toUtf8();
    // LOOP1 and LOOP2 take turns, one digit per level, so eight digits mean a depth of 8. Unlike
    // the SELF case this string does not follow kMaxReferenceDepth and must change with it.
    EXPECT_EQ(loop, "12121212LNG(LOOP1)");

    // Doubling at every level stays bounded too.
    const Kest::AString doubled = table.expandTextReferences(Kest::AString("LNG(DOUBLE)"));
    // Two references per level over 8 levels make 2^8 = 256, so the length needs a bound besides
    // the depth.
    EXPECT_LE(doubled.getWString().size(), LanguageTable::kMaxExpandedLength);
    EXPECT_EQ(doubled.getWString().find(L"LNG(DOUBLE)"), 0u);
}

// The shipped tables: both build into libraries under the programs' "Locale/", the
// default names the first, and every id of the default language has a text in each.
std::vector<std::string> tableIds(const std::string& file)
{
    std::vector<std::string> ids;
    // A file that cannot be opened gives an empty list, which the caller's check on the number of
    // ids catches.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The first '=' ends the id, so a text may contain more of them: "A=b=c" gives "A".
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) {
            continue;
        }
        ids.push_back(line.substr(0, eq));
    }
    return ids;
}

TEST_F(LanguageTableTest, ShippedLanguagesHaveEveryText)
{
    const fs::path installed(QOR_PRODUCT_LOCALE_DIR);
    std::ifstream defaultFile(installed / "default.qor", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string defaultLanguage((std::istreambuf_iterator<char>(defaultFile)),
                                std::istreambuf_iterator<char>());
    EXPECT_EQ(defaultLanguage, "ENG");

    const std::vector<std::string> ids = tableIds(std::string(QOR_LOCALE_TABLES) + "/ENG.txt");
    ASSERT_GT(ids.size(), 10u);
    for (const char* language : {"ENG", "CHS"}) {
        // A root with one library and no default file: if CHS failed to load, no ENG library would
        // be there to hide it.
        LocaleRoot root;
        root.addLibrary(installed / (std::string(language) + ".so"), language);
        LanguageTable table(root.folder());
        table.setLanguage(language);
        ASSERT_TRUE(table.isLoaded()) << language;
        EXPECT_EQ(table.getLanguage(), language);
        for (const std::string& id : ids) {
            EXPECT_NE(text(table, id), kNoText) << language << " " << id;
        }
    }
    LocaleRoot root;
    root.addLibrary(installed / "CHS.so", "CHS");
    LanguageTable table(root.folder());
    table.setLanguage("CHS");
    EXPECT_EQ(text(table, "UI_BTN_YES"), "是");
}

} // namespace
