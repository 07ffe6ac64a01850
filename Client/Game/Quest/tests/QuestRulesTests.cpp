// The quest dialog's rules on the server's texts: which form a detail takes, the quest
// page made from the template, and what a quest command asks for.
#include "QuestRules.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

using namespace QuestRules;

TEST(QuestRules, CommandsMoveRunOrGoToTheServer)
{
    struct Case {
        const char* command;
        Command::Kind kind;
        double x;
        double y;
        const char* script;
    };
    const Case cases[] = {
        {"move 1200 3400 5", Command::Move, 1200, 3400, ""},
        {"move 1200.5 -34e2 Town", Command::Move, 1200.5, -3400, ""},
        // Not "move * * *": a choice for the server.
        {"move 1200", Command::Server, 0, 0, ""},
        {"move 1200 3400", Command::Server, 0, 0, ""},
        {"remove 1 2 3", Command::Server, 0, 0, ""},
        // Matches, but three words: nothing at all.
        {"move 1200 3400 ", Command::Nothing, 0, 0, ""},
        // Positions that are no numbers are refused rather than read as 0.
        {"move north 3400 Town", Command::Invalid, 0, 0, ""},
        {"move 12x 3400 Town", Command::Invalid, 0, 0, ""},
        {"move nan 1 Town", Command::Invalid, 0, 0, ""},
        {"move 1e999 1 Town", Command::Invalid, 0, 0, ""},
        {"lua print(1)", Command::Lua, 0, 0, "print(1)"},
        {"lua ", Command::Lua, 0, 0, ""},
        {"luaprint(1)", Command::Server, 0, 0, ""},
        {"give 1", Command::Server, 0, 0, ""},
        {"", Command::Server, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const Command parsed = parseCommand(c.command);
        EXPECT_EQ(parsed.kind, c.kind) << c.command;
        if (c.kind == Command::Move) {
            EXPECT_EQ(parsed.x, c.x) << c.command;
            EXPECT_EQ(parsed.y, c.y) << c.command;
        }
        EXPECT_EQ(parsed.script, c.script) << c.command;
    }
}

TEST(QuestRules, DetailFormsAndRefusedAddresses)
{
    const std::pair<const char*, DetailForm> cases[] = {
        {"http://127.0.0.1:8/q.html", DetailForm::Address},
        {"https://quests.test/q", DetailForm::Address},
        {"file:///etc/passwd", DetailForm::Refused},
        {"[html]Main|Name|Body", DetailForm::Page},
        {"[html]", DetailForm::Page},
        {"Plain text with <select>a|b</select>", DetailForm::Text},
        {" http://x", DetailForm::Text},
        {"HTTP://x", DetailForm::Text},
        {"javascript:alert(1)", DetailForm::Text},
        {"", DetailForm::Text},
    };
    for (const auto& [detail, form] : cases) {
        EXPECT_EQ(detailForm(detail), form) << detail;
    }
}

TEST(QuestRules, ThePageTakesTypeNameAndBodyInOrderWithTheResourceAddressReplaced)
{
    const std::string page =
        "<h1><!--QUEST_TYPE--></h1><h2><!--QUEST_NAME--></h2><div><!--QUEST_BODY--></div>";
    struct Case {
        const char* detail;
        const char* base;
        const char* expected;
    };
    const Case cases[] = {
        {"[html]Main|The Road|<b>Go</b>", "", "<h1>Main</h1><h2>The Road</h2><div><b>Go</b></div>"},
        // The body keeps its own bars.
        {"[html]Main|Name|a|b|c", "", "<h1>Main</h1><h2>Name</h2><div>a|b|c</div>"},
        {"[html]Main|Name", "", "<h1>Main</h1><h2>Name</h2><div></div>"},
        {"[html]Only", "", "<h1>Only</h1><h2></h2><div></div>"},
        {"[html]", "", "<h1></h1><h2></h2><div></div>"},
        // A placeholder in the server's text is shown as written, not filled again.
        {"[html]<!--QUEST_NAME-->|N|<!--QUEST_BODY-->", "",
         "<h1><!--QUEST_NAME--></h1><h2>N</h2><div><!--QUEST_BODY--></div>"},
        // The default resource address becomes the client's, with its slash.
        {"[html]T|N|<img src=\"http://download.qor.test/qor/html/a.png\"/>"
         "<img src=\"http://download.qor.test/qor/html/b.png\"/>",
         "http://127.0.0.1:9/res",
         "<h1>T</h1><h2>N</h2><div><img src=\"http://127.0.0.1:9/res/a.png\"/>"
         "<img src=\"http://127.0.0.1:9/res/b.png\"/></div>"},
        {"[html]T|N|http://download.qor.test/qor/html/a.png", "http://127.0.0.1:9/res/",
         "<h1>T</h1><h2>N</h2><div>http://127.0.0.1:9/res/a.png</div>"},
        // Without an address of its own the client keeps the default one.
        {"[html]T|N|http://download.qor.test/qor/html/a.png", "",
         "<h1>T</h1><h2>N</h2><div>http://download.qor.test/qor/html/a.png</div>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buildQuestPage(page, c.detail, c.base), c.expected) << c.detail;
    }
}

TEST(QuestRules, OriginsOfWebAddressesOnly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:9/res/", "http://127.0.0.1:9"},
        {"https://quests.test", "https://quests.test"},
        {"https://quests.test?x=1", "https://quests.test"},
        {"http://", ""},
        {"file:///etc/", ""},
        {"res/", ""},
        {"", ""},
    };
    for (const auto& [address, origin] : cases) {
        EXPECT_EQ(webOrigin(address), origin) << address;
    }
}
