// The chat word filter, the escaping of chat texts for markup, and client links.
#include "PathDefine.h"
#include "WordFilter.h"

#include <CEGUI/BasicRenderedStringParser.h>
#include <CEGUI/RenderedString.h>
#include <CEGUI/RenderedStringTextComponent.h>

#include <gtest/gtest.h>

// The list holds one entry a line. Carriage return and line feed each end a line, so the empty
// lines they leave must add no entry, while a last line without an end still counts.
TEST(WordFilter, ReadsTheWordFileWithOrWithoutByteOrderMarkAndAnyLineEnds)
{
    // The mark stands in a literal of its own because a hex escape takes in all the hex digits
    // that follow it, and the letters of "bad" are such digits.
    const std::string files[] = {"bad\r\nworse\r\n\r\nthe worst\r\n",
                                 "\xEF\xBB\xBF"
                                 "bad\nworse\n\nthe worst",
                                 "bad\rworse\r\rthe worst\r"};
    for (const std::string& file : files) {
        WordFilter filter;
        filter.loadFromText(file);
        EXPECT_EQ(filter.getWords(), (std::vector<std::string>{"bad", "worse", "the worst"}));
    }
    WordFilter empty;
    empty.loadFromText("\r\n\n\r");
    EXPECT_TRUE(empty.getWords().empty());
    EXPECT_EQ(empty.filter("bad words stay"), "bad words stay");
}

// Entries are applied in file order, each to the result of the one before. With "bad" first the
// text becomes "**word", in which "badword" finds nothing; the other order masks the whole word.
// Case has to match, and parts of longer words are masked too.
TEST(WordFilter, MasksEveryOccurrenceInListOrder)
{
    struct Case {
        const char* words;
        const char* text;
        const char* expected;
    };
    // The mask is two stars whatever the length of the word. Matches do not overlap: "aaaaa" gives
    // two masks and a left-over "a". A mask just written is not searched again for the same word,
    // so the entry "*" ends after doubling the two stars to four.
    const Case cases[] = {
        {"bad", "bad, badder, baddest", "**, **der, **dest"},
        {"bad", "BAD Bad bad", "BAD Bad **"},
        {"badword\nbad", "a badword here", "a ** here"},
        {"bad\nbadword", "a badword here", "a **word here"},
        {"aa", "aaaaa", "****a"},
        {"**\n*", "x**y", "x****y"},
        {"\xE5\xA4\x96\xE6\x8C\x82", "\xE7\x94\xA8\xE5\xA4\x96\xE6\x8C\x82\xE4\xBA\x86",
         "\xE7\x94\xA8**\xE4\xBA\x86"},
        {"the worst", "the worst and theworst", "** and theworst"},
    };
    for (const Case& c : cases) {
        WordFilter filter;
        filter.loadFromText(c.words);
        EXPECT_EQ(filter.filter(c.text), c.expected) << c.words << " / " << c.text;
    }
}

// A backslash goes before each opening bracket and each backslash, and line ends are dropped;
// closing brackets stay as they are. A typed backslash and bracket thus become three backslashes
// and the bracket: two for the backslash, one to escape the bracket.
TEST(ChatText, EveryBracketIsEscaped)
{
    const std::pair<const char*, const char*> cases[] = {
        {"[colour='FFFF0000']red", "\\[colour='FFFF0000']red"},
        {"a]b", "a]b"},
        {"line one\r\nline two\n", "line oneline two"},
        // After "<" too: the system lines' yellow is no player's to take.
        {"<[colour='FFFFFF00']GM: the server restarts", "<\\[colour='FFFFFF00']GM: the server restarts"},
        {"<[window='1_MessageBox']", "<\\[window='1_MessageBox']"},
        {"<[image='set/img']", "<\\[image='set/img']"},
        {"[[x]", "\\[\\[x]"},
        // A backslash the player typed is escaped too, so it cannot escape the escape.
        {"\\[colour='FFFFFF00']", "\\\\\\[colour='FFFFFF00']"},
        {"<\\x", "<\\\\x"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(escapeChatText(text), expected) << text;
    }
}

namespace {

// What the GUI shows of a markup text: the text of every run CEGUI's parser makes of it,
// read through a pointer to the rendered string's protected member; the tags it read are gone.
struct ShownText : CEGUI::RenderedString {
    static std::string of(const std::string& markup)
    {
        CEGUI::BasicRenderedStringParser parser;
        // The cast picks the string constructor that decodes UTF-8; the one for plain char would
        // take each byte for a character.
        const CEGUI::RenderedString rendered = parser.parse(
            CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(markup.c_str())), nullptr, nullptr);
        std::string shown;
        // Naming the protected member through the derived struct is allowed, yet the pointer's
        // type belongs to the base class, so it can be applied to the plain rendered string the
        // parser returned.
        for (const CEGUI::RenderedStringComponent* run : rendered.*(&ShownText::d_components)) {
            const auto* text = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(run);
            // A run that is no text, such as an image, adds "<tag>", so a tag that got through
            // fails the comparison instead of vanishing.
            shown += text ? std::string(text->getText().c_str()) : std::string("<tag>");
        }
        return shown;
    }
};

} // namespace

TEST(ChatText, EscapedTextShowsAsTypedWhateverBackslashesAndBracketsItHolds)
{
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string ni = "\xE4\xBD\xA0";
    const struct {
        std::string typed;
        std::string escaped;
    } cases[] = {
        {"plain", "plain"},
        {"[colour='FFFF0000']red", "\\[colour='FFFF0000']red"},
        {"\\", "\\\\"},
        {"C:\\dir\\", "C:\\\\dir\\\\"},
        {"a\\b", "a\\\\b"},
        // The room line that once showed in the system's yellow.
        {"\\[colour='FFFFFF00']Server restart" + ellipsis,
         "\\\\\\[colour='FFFFFF00']Server restart" + ellipsis},
        {"\\\\[colour='FFFFFF00']x", "\\\\\\\\\\[colour='FFFFFF00']x"},
        {"\\[image='set:qorDefault image:NEXIcon']", "\\\\\\[image='set:qorDefault image:NEXIcon']"},
        {"x]\\]", "x]\\\\]"},
        {ni + "\\[" + ni + "]" + ni + "\\", ni + "\\\\\\[" + ni + "]" + ni + "\\\\"},
        {"<\\[colour='FFFFFF00']", "<\\\\\\[colour='FFFFFF00']"},
    };
    for (const auto& c : cases) {
        const std::string escaped = escapeChatText(c.typed);
        EXPECT_EQ(escaped, c.escaped) << c.typed;
        EXPECT_EQ(ShownText::of(escaped), c.typed) << c.typed;
        // Inside a line of our own markup it stays text and leaves the line's tags whole.
        EXPECT_EQ(ShownText::of("[colour='FFBBBBFF']\\[" + escaped + "][colour='FFFFFFFF'] hi"),
                  "[" + c.typed + "] hi")
            << c.typed;
    }
}

// A bracket opens a tag only after an even number of backslashes. After two, which are one escaped
// backslash, the unfinished tag is cut off; after one it is text and stays. An escaped closing
// bracket closes nothing, and a lone backslash at the end is dropped: three become two.
TEST(ChatText, ACutEndsBeforeAnOpenTagAndNeverAfterHalfAnEscape)
{
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"ok [colour='FFFF0000']red", "ok [colour='FFFF0000']red"},
        {"ok [colour='FFFF", "ok "},
        {"ok \\[colour='FFFF", "ok \\[colour='FFFF"},
        {"ok \\\\[colour='FFFF", "ok \\\\"},
        {"ok \\", "ok "},
        {"ok \\\\", "ok \\\\"},
        {"ok \\\\\\", "ok \\\\"},
        {"[colour='x\\]y", ""},
        {"a[b[c]d[e", "a[b[c]d"},
        {"", ""},
    };
    for (const auto& [cut, mended] : cases) {
        std::string text = cut;
        trimCutMarkup(text);
        EXPECT_EQ(text, mended) << cut;
        // The same on UTF-16 units, as the battle log cuts its lines.
        const std::string narrow = cut;
        // Widening char by char is exact here because the cases are plain ASCII.
        std::wstring wideCut(narrow.begin(), narrow.end());
        trimCutMarkup(wideCut);
        EXPECT_EQ(wideCut, std::wstring(text.begin(), text.end())) << cut;
    }
}

TEST(ChatText, CapsCountCharactersAndNeverSplitOne)
{
    const std::string cjk = "\xE4\xBD\xA0\xE5\xA5\xBD"; // two characters of three bytes
    const std::string emoji = "\xF0\x9F\x98\x80";       // one character of four bytes
    // The limit counts characters, not bytes: "a" followed by CJK characters keeps four bytes at a
    // limit of 2, one for the letter and three for the next character.
    const struct {
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"hello", 5, "hello"},
        {"hello", 4, "hell"},
        {"hello", 0, ""},
        {"", 3, ""},
        {cjk, 1, "\xE4\xBD\xA0"},
        {cjk, 2, cjk},
        {"a" + cjk + "b", 2, "a\xE4\xBD\xA0"},
        {emoji + emoji, 1, emoji},
        {"ab" + emoji, 3, "ab" + emoji},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capCharacters(c.text, c.max), c.expected) << c.text << " / " << c.max;
    }
    // A megabyte is cut to its first characters without a walk through the rest.
    const std::string huge(1 << 20, 'x');
    EXPECT_EQ(capCharacters(huge, 255), std::string(255, 'x'));
}

// Here the limit counts bytes, and the cut moves back to the last whole character: two characters
// of three bytes keep 3 bytes at a limit of 5 and nothing at 2.
TEST(ChatText, ByteCapsEndBetweenCharacters)
{
    const std::string ni = "\xE4\xBD\xA0";       // one character of three bytes
    const std::string face = "\xF0\x9F\x98\x80"; // one character of four bytes
    const struct {
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"hello", 5, "hello"}, {"hello", 4, "hell"},
        {"hello", 0, ""},      {"", 3, ""},
        {ni + ni, 6, ni + ni}, {ni + ni, 5, ni},
        {ni + ni, 3, ni},      {ni + ni, 2, ""},
        {"a" + face, 4, "a"},  {"a" + face, 5, "a" + face},
        {face + "b", 4, face},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capBytes(c.text, c.max), c.expected) << c.text << " / " << c.max;
    }
}

TEST(ClientUrl, ClientLinksBecomeFilesBelowTheInstallationRoot)
{
    PathDefine paths("/opt/qor/Bin/Rel/qor");
    const std::string root = paths.rootPath.getString();
    ASSERT_EQ(root.front(), '/');
    const std::string base = "file://" + root + (root.back() == '/' ? "" : "/");
    // The prefix is matched in either case and wherever it stands in the text, twice in the second
    // case. With a single slash it is no prefix and the text stays.
    const std::pair<const char*, std::string> cases[] = {
        {"Client://Data/Web/store.html", base + "Data/Web/store.html"},
        {"client://a.html and CLIENT://b.html", base + "a.html and " + base + "b.html"},
        {"http://host/Client:/x", "http://host/Client:/x"},
    };
    for (const auto& [text, expected] : cases) {
        Kest::AString link(text);
        resolveClientUrl(link);
        EXPECT_EQ(link.getString(), expected) << text;
    }
}
