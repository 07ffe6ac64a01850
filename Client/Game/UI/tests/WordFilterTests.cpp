// The chat word filter, the escaping of chat texts for markup, and client links.
#include "PathDefine.h"
#include "WordFilter.h"

#include <gtest/gtest.h>

TEST(WordFilter, ReadsTheWordFileWithOrWithoutByteOrderMarkAndAnyLineEnds)
{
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

TEST(WordFilter, MasksEveryOccurrenceInListOrder)
{
    struct Case {
        const char* words;
        const char* text;
        const char* expected;
    };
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
        // A backslash the player typed stays; the "[" after it is escaped as any other.
        {"\\[colour='FFFFFF00']", "\\\\[colour='FFFFFF00']"},
        {"<\\x", "<\\x"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(escapeChatText(text), expected) << text;
    }
}

TEST(ChatText, CapsCountCharactersAndNeverSplitOne)
{
    const std::string cjk = "\xE4\xBD\xA0\xE5\xA5\xBD"; // two characters of three bytes
    const std::string emoji = "\xF0\x9F\x98\x80";       // one character of four bytes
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

TEST(ClientUrl, ClientLinksBecomeFilesBelowTheInstallationRoot)
{
    PathDefine paths("/opt/qor/Bin/Rel/qor");
    const std::string root = paths.rootPath.getString();
    ASSERT_EQ(root.front(), '/');
    const std::string base = "file://" + root + (root.back() == '/' ? "" : "/");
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
