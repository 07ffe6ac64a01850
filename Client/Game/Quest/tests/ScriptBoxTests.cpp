// The server scripts' questions on the real skin under the display: boxes of each style and
// talk pages played by the test game server's "quests" script over the client's real
// connection, answered through the GUI context.
#include "NpcTalkTestSupport.h"

#include "MsgBox.h"
#include "ScriptCtrl.h"
#include "TalkMessages.h"

#include <gtest/gtest.h>

using namespace TalkTest;

namespace {

class ScriptQuestionTest : public TalkFixture {
protected:
    ~ScriptQuestionTest() override
    {
        // A page left open closes as its close button would, deleting its dialog.
        for (const char* name : {"ShrineTalkWindow", "Gate_2TalkWindow"}) {
            if (CEGUI::Window* open = window(name)) {
                CEGUI::WindowEventArgs close(open);
                open->fireEvent(CEGUI::FrameWindow::EventCloseClicked, close,
                                CEGUI::FrameWindow::EventNamespace);
            }
        }
    }

    // The message box that is up: its root window; null when none or more than one is.
    static CEGUI::Window* box()
    {
        CEGUI::Window* found = nullptr;
        for (int n = 1; n < 512; ++n) {
            if (CEGUI::Window* w = window(std::to_string(n) + "_MessageBox")) {
                if (found) {
                    return nullptr;
                }
                found = w;
            }
        }
        return found;
    }
    static CEGUI::Window* button(CEGUI::Window* root, const char* name)
    {
        return window(str(Kest::GUICompat::fullName(root)) + "/" + name);
    }

    double panelCharacter = 4321.0;
    ScriptCtrl questions{[this] { return panelCharacter; }};
};

TEST_F(ScriptQuestionTest, BoxesShowTheirStyleAndEveryButtonAnswersWithTheBoxId)
{
    connectLines(scriptPart("quests.txt", "# -- boxes and pages --", "# -- end of boxes and pages --"));

    struct Case {
        const char* id;
        const char* text;
        bool ok, no, cancel, closeButton;
        // The button pressed: "btnOK", "btnNo", "btnCancel" or "close".
        const char* press;
        const char* answer;
    };
    const Case cases[] = {
        {"box-ok", "The gate is open.", true, false, false, true, "btnOK", "Yes"},
        {"box-watch", "Join the night watch?", true, true, false, false, "btnOK", "Yes"},
        {"box-watch-2", "Join the night watch?", true, true, false, false, "btnNo", "No"},
        {"box-sword", "Sell the sword?", true, true, true, true, "btnCancel", "Cancel"},
        {"box-shield", "Sell the shield?", true, true, true, true, "close", "Cancel"},
        {"box-helmet", "Sell the helmet?", true, true, true, true, "btnNo", "No"},
        // "yesno" is no style word: OK only, answered "Yes".
        {"box-boots", "Sell the boots?", true, false, false, true, "btnOK", "Yes"},
    };
    std::size_t answers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(passUntil([] { return box() != nullptr; }));
        CEGUI::Window* root = box();
        EXPECT_EQ(str(root->getUserString("msgbox_id")), c.id);
        EXPECT_EQ(str(root->getText()), getText("UI_MSGBOX_SELECTTILE").toUtf8());
        EXPECT_EQ(str(button(root, "txtMessage")->getText()), c.text);
        EXPECT_EQ(button(root, "btnOK")->isVisible(), c.ok);
        EXPECT_EQ(button(root, "btnNo")->isVisible(), c.no);
        EXPECT_EQ(button(root, "btnCancel")->isVisible(), c.cancel);
        EXPECT_EQ(static_cast<CEGUI::FrameWindow*>(root)->isCloseButtonEnabled(), c.closeButton);
        render();
        const std::string rootName = str(Kest::GUICompat::fullName(root));
        if (std::string(c.press) == "close") {
            clickClose(root);
        } else {
            click(button(root, c.press));
        }
        EXPECT_EQ(window(rootName), nullptr);
        ASSERT_TRUE(sentCount(TalkMessages::kBoxAnswer, ++answers));
        const DynamicProperty answer = sent(TalkMessages::kBoxAnswer).back();
        EXPECT_EQ(keys(answer), (std::vector<std::string>{"0", "1", "2"}));
        EXPECT_EQ(answer.get("1").getString(), c.answer);
        EXPECT_EQ(answer.get("2").getString(), c.id);
    }

    // A box without an id closes on its button and sends nothing; one without its style
    // word is dropped.
    ASSERT_TRUE(passUntil([] { return box() != nullptr && box()->getUserString("msgbox_id").empty(); }));
    click(button(box(), "btnNo"));
    EXPECT_EQ(box(), nullptr);
    ASSERT_TRUE(passUntil([this] { return droppedWith("dropped message 260: field \"2\"") == 1; }));
    EXPECT_EQ(box(), nullptr);
    ASSERT_TRUE(passUntil([] { return window("ShrineTalkWindow") != nullptr; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sent(TalkMessages::kBoxAnswer).size(), answers);
}

TEST_F(ScriptQuestionTest, PagesAnswerWithTheirIdAndTheCharacterOfTheStatePanel)
{
    // The boxes come first: each answered as it shows.
    connectLines(scriptPart("quests.txt", "# -- boxes and pages --", "# -- end of boxes and pages --"));
    for (std::size_t answered = 0; !window("ShrineTalkWindow");) {
        ASSERT_TRUE(passUntil([] { return box() != nullptr || window("ShrineTalkWindow") != nullptr; }));
        if (CEGUI::Window* root = box()) {
            click(button(root, "btnOK"));
            answered += root->getUserString("msgbox_id").empty() ? 0 : 1;
            if (answered < 7) {
                ASSERT_TRUE(sentCount(TalkMessages::kBoxAnswer, answered));
            }
        }
    }

    // The shrine's page: its window after its name, the common title, an offering field.
    CEGUI::Window* page = window("ShrineTalkWindow");
    EXPECT_EQ(str(page->getText()), getText("UI_DIALOG_COMMTITLE").toUtf8());
    ASSERT_NE(input("ShrineTalkWindow", 1), nullptr);
    EXPECT_EQ(str(input("ShrineTalkWindow", 1)->getText()), "10");
    render();
    type(input("ShrineTalkWindow", 1), "25", 2);
    click(link("ShrineTalkWindow", 1));
    EXPECT_EQ(window("ShrineTalkWindow"), nullptr);
    ASSERT_TRUE(sentCount(TalkMessages::kPageChoice, 1));
    const DynamicProperty prayed = sent(TalkMessages::kPageChoice)[0];
    EXPECT_EQ(keys(prayed), (std::vector<std::string>{"0", "1", "2", "Cmd", "gold"}));
    EXPECT_EQ(prayed.get("1").getString(), "page-1");
    EXPECT_EQ(prayed.get("2").type(), MessageFields::Float);
    EXPECT_EQ(prayed.get("2").getDouble(), 4321.0);
    EXPECT_EQ(prayed.get("Cmd").getString(), "pray");
    EXPECT_EQ(prayed.get("gold").getString(), "25");

    // The next page, closed with no state panel open: 265 without a command, character 0.
    panelCharacter = 0.0;
    ASSERT_TRUE(passUntil([] { return window("ShrineTalkWindow") != nullptr; }));
    render();
    clickClose(window("ShrineTalkWindow"));
    EXPECT_EQ(window("ShrineTalkWindow"), nullptr);
    ASSERT_TRUE(sentCount(TalkMessages::kPageChoice, 2));
    const DynamicProperty closed = sent(TalkMessages::kPageChoice)[1];
    EXPECT_EQ(keys(closed), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(closed.get("1").getString(), "page-2");
    EXPECT_EQ(closed.get("2").getDouble(), 0.0);

    // Names that are no plain names are refused, each with its line, and make no window;
    // an empty page opens nothing; a page without its id is dropped.
    ASSERT_TRUE(passUntil([] { return window("Gate_2TalkWindow") != nullptr; }));
    EXPECT_EQ(droppedWith("is not a plain name"), 3u);
    EXPECT_EQ(droppedWith("dropped message 263: field \"3\""), 1u);
    for (const char* refused :
         {"../ShrineTalkWindow", "NpcTalkWindow", "A123456789012345678901234567890123TalkWindow"}) {
        EXPECT_EQ(window(refused), nullptr) << refused;
    }
    EXPECT_EQ(window("ShrineTalkWindow"), nullptr);

    // Its goodbye closes it and sends nothing.
    render();
    click(link("Gate_2TalkWindow", 1));
    EXPECT_EQ(window("Gate_2TalkWindow"), nullptr);
    ASSERT_TRUE(passUntil([this] { return script->completedRuns() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sent(TalkMessages::kPageChoice).size(), 2u);
    EXPECT_EQ(script->failures(), std::vector<std::string>());
}

TEST(ScriptNames, OnlyPlainNamesNameWindows)
{
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"Shrine", true},
        {"Gate_2", true},
        {"A1234567890123456789012345678901", true},
        {"A12345678901234567890123456789012", false},
        {"", false},
        {"Npc", false},
        {"Shrine/Door", false},
        {"Shrine Door", false},
        {"..", false},
        {"Schre\xc3\xad"
         "n",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScriptCtrl::isPlainDialogName(c.name), c.plain) << c.name;
    }
    const struct {
        const char* word;
        int style;
    } styles[] = {{"Yes", 0},         {"YesNo", 1}, {"YesNoCancel", 2}, {"yesno", 0},
                  {"YESNOCANCEL", 0}, {"", 0},      {"YesNo ", 0}};
    for (const auto& s : styles) {
        EXPECT_EQ(ScriptCtrl::boxStyle(s.word), s.style) << s.word;
    }
}

} // namespace
