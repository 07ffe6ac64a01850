// NPC talk on the real skin under the display: the elder's conversation played by the test
// game server's "quests" script over the client's real connection, the player's typing and
// clicks injected through the GUI context; the walking choices on the map "Town".
#include "NpcTalkTestSupport.h"

#include "NpcTalkCtrl.h"
#include "NpcTalkDialog.h"
#include "TalkMessages.h"

#include <OgreImage.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace TalkTest;

namespace {

// The colour of the screenshot's pixel at the middle of the window's title bar.
Ogre::ColourValue titleColour(const Ogre::Image& shot, const CEGUI::Rectf& rect)
{
    const auto x = static_cast<std::uint32_t>(rect.d_min.d_x + rect.getWidth() / 2);
    const auto y = static_cast<std::uint32_t>(rect.d_min.d_y + 10);
    return shot.getColourAt(x, y, 0);
}

float brightness(const Ogre::ColourValue& c)
{
    return c.r + c.g + c.b;
}

class NpcTalkTest : public TalkFixture {
protected:
    ~NpcTalkTest() override
    {
        // A page left open goes the way its close button would, deleting its dialog.
        events->fireEvent("UI_ForceCloseNpcTalk", DynamicProperty());
    }
    void click(const std::string& id)
    {
        DynamicProperty args;
        args.set("EntityID", PropertyValue(static_cast<Integer>(std::stoll(id))));
        args.set("button", PropertyValue(static_cast<Integer>(0)));
        events->fireEvent("Logic_EntityClicked", args);
    }
    using TalkFixture::click;

    std::string map = "Town";
    NpcTalkCtrl talk{[this] { return map; }};
};

TEST_F(NpcTalkTest, TheElderTalksThroughTheServerAndTheAnswerCarriesTheTypedName)
{
    connectLines(scriptPart("quests.txt", "", "# -- boxes and pages --"));

    // The server's broken pages come first: an id as text and a page without text are
    // dropped; an empty text and "!close" open nothing.
    ASSERT_TRUE(passUntil([this] { return dropped.size() == 2; })) << dropped.size();
    EXPECT_EQ(droppedWith("dropped message 91: field \"1\""), 1u);
    EXPECT_EQ(droppedWith("dropped message 91: field \"3\""), 1u);
    EXPECT_EQ(window("NpcTalkWindow"), nullptr);

    // Clicks on other entities, and one without an entity id, start nothing; the elder (-5)
    // asks for her page.
    click("0");
    click("7");
    events->fireEvent("Logic_EntityClicked", DynamicProperty());
    click("-5");
    ASSERT_TRUE(sentCount(TalkMessages::kStartTalk, 1));
    const DynamicProperty start = sent(TalkMessages::kStartTalk)[0];
    EXPECT_EQ(keys(start), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(start.get("1").type(), MessageFields::Float);
    EXPECT_EQ(start.get("1").getDouble(), -5.0);

    // Her page: the title, an input field and five links.
    ASSERT_TRUE(passUntil([] { return window("NpcTalkWindow") != nullptr; }));
    CEGUI::Window* page = window("NpcTalkWindow");
    EXPECT_EQ(str(page->getText()), "Elder");
    for (int n = 1; n <= 5; ++n) {
        ASSERT_NE(link("NpcTalkWindow", n), nullptr) << n;
        EXPECT_TRUE(link("NpcTalkWindow", n)->isVisible()) << n;
    }
    EXPECT_EQ(str(link("NpcTalkWindow", 1)->getUserString("SelectCommand")), "ask well");
    EXPECT_EQ(link("NpcTalkWindow", 6), nullptr);
    ASSERT_NE(input("NpcTalkWindow", 1), nullptr);
    render(3);
    // The title bar is drawn over the black sheet.
    const CEGUI::Rectf rect = page->getUnclippedOuterRect().get();
    EXPECT_GT(brightness(titleColour(screenshot("npc-page.png"), rect)), 0.3f);

    // The name typed in, then the question: 92 with the NPC, the command and the name,
    // and the page goes.
    type(input("NpcTalkWindow", 1), "Bram");
    click(link("NpcTalkWindow", 1));
    EXPECT_EQ(window("NpcTalkWindow"), nullptr);
    render(3);
    EXPECT_LT(brightness(titleColour(screenshot("npc-gone.png"), rect)), 0.02f);
    ASSERT_TRUE(sentCount(TalkMessages::kTalkChoice, 1));
    const DynamicProperty answer = sent(TalkMessages::kTalkChoice)[0];
    EXPECT_EQ(keys(answer), (std::vector<std::string>{"0", "1", "Cmd", "name"}));
    EXPECT_EQ(answer.get("1").getDouble(), -5.0);
    EXPECT_EQ(answer.get("Cmd").getString(), "ask well");
    EXPECT_EQ(answer.get("name").getString(), "Bram");

    // The next page, closed by its close button: 92 without a command says so.
    ASSERT_TRUE(passUntil([] { return window("NpcTalkWindow") != nullptr; }));
    EXPECT_EQ(str(link("NpcTalkWindow", 1)->getUserString("SelectCommand")), "thanks");
    render();
    clickClose(window("NpcTalkWindow"));
    EXPECT_EQ(window("NpcTalkWindow"), nullptr);
    ASSERT_TRUE(sentCount(TalkMessages::kTalkChoice, 2));
    EXPECT_EQ(keys(sent(TalkMessages::kTalkChoice)[1]), (std::vector<std::string>{"0", "1"}));

    ASSERT_TRUE(passUntil([this] { return script->completedRuns() == 1; }));
    EXPECT_EQ(dropped.size(), 2u);
    EXPECT_EQ(script->failures(), std::vector<std::string>());
}

TEST_F(NpcTalkTest, ChoicesWalkOnTheMapTheyNameOrGoToTheServer)
{
    connectLines({});
    EventRecorder recorder({"Move", "UI_Announce"});
    const std::string notice =
        "[font='DroidSansFallback14'][colour='FFFF3C3C']" + getText("UI_QUEST_NOTONTHISMAP").toUtf8();

    struct Case {
        const char* command;
        const char* map;
        // "Move" (to x, y), "notice", "92" or "" for nothing.
        std::string outcome;
        double x, y;
        bool staysOpen;
        std::size_t droppedLines;
    };
    const Case cases[] = {
        {"move 1200 3400 Town", "Town", "Move", 1200, 3400, false, 0},
        {"move 1200 3400 Town", "Mine", "notice", 0, 0, false, 0},
        {"move 1.5 -20 Town beyond", "Town", "Move", 1.5, -20, false, 0},
        // Two blanks do not make a move command (a third makes one of only three words,
        // below).
        {"move 1200 3400", "Town", "92", 0, 0, false, 0},
        {"move 12x0 3400 Town", "Town", "", 0, 0, false, 1},
        {"!close", "Town", "", 0, 0, false, 0},
        {"Move 1 2 Town", "Town", "92", 0, 0, false, 0},
        // Last: the page it leaves open would be closed by the next page.
        {"move 1200 3400 ", "Town", "", 0, 0, true, 0},
    };
    std::size_t serverChoices = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        map = c.map;
        recorder.fired.clear();
        dropped.clear();
        DynamicProperty page;
        page.set("0", PropertyValue(TalkMessages::kTalkPage));
        page.set("1", PropertyValue(-8.0));
        page.set("2", PropertyValue("Guard"));
        page.set("3", PropertyValue(std::string("Where to?\n<select>Go|") + c.command + "</select>"));
        events->fireEvent("_p_91", page);
        ASSERT_NE(link("NpcTalkWindow", 1), nullptr);
        click(link("NpcTalkWindow", 1));

        EXPECT_EQ(window("NpcTalkWindow") != nullptr, c.staysOpen);
        EXPECT_EQ(dropped.size(), c.droppedLines);
        if (c.outcome == "Move") {
            ASSERT_EQ(recorder.fired.size(), 1u);
            EXPECT_EQ(recorder.fired[0].first, "Move");
            const DynamicProperty& walk = recorder.fired[0].second;
            EXPECT_EQ(keys(walk), (std::vector<std::string>{"wx", "wy"}));
            EXPECT_EQ(walk.get("wx").getDouble(), c.x);
            EXPECT_EQ(walk.get("wy").getDouble(), c.y);
        } else if (c.outcome == "notice") {
            ASSERT_EQ(recorder.fired.size(), 1u);
            EXPECT_EQ(recorder.fired[0].first, "UI_Announce");
            const DynamicProperty& shown = recorder.fired[0].second;
            EXPECT_EQ(shown.get("message").getString(), notice);
            EXPECT_EQ(shown.get("name").getString(), "");
            EXPECT_EQ(shown.get("link").getString(), "");
            EXPECT_EQ(shown.get("id").getDouble(), 0.0);
            EXPECT_EQ(shown.get("type").getString(), "System");
        } else {
            EXPECT_TRUE(recorder.fired.empty());
        }
        if (c.outcome == "92") {
            ++serverChoices;
            ASSERT_TRUE(sentCount(TalkMessages::kTalkChoice, serverChoices));
            const DynamicProperty choice = sent(TalkMessages::kTalkChoice).back();
            EXPECT_EQ(choice.get("Cmd").getString(), c.command);
            EXPECT_EQ(choice.get("1").getDouble(), -8.0);
        }
    }

    // The page left open by the short move command is closed from outside: 92 without a
    // command. Nothing else went to the server.
    ASSERT_NE(window("NpcTalkWindow"), nullptr);
    events->fireEvent("UI_ForceCloseNpcTalk", DynamicProperty());
    EXPECT_EQ(window("NpcTalkWindow"), nullptr);
    ASSERT_TRUE(sentCount(TalkMessages::kTalkChoice, serverChoices + 1));
    EXPECT_FALSE(sent(TalkMessages::kTalkChoice).back().isExist("Cmd"));
    EXPECT_EQ(sent(TalkMessages::kTalkChoice).back().get("1").getDouble(), -8.0);
    events->fireEvent("UI_ForceCloseNpcTalk", DynamicProperty());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sent(TalkMessages::kTalkChoice).size(), serverChoices + 1);
}

TEST_F(NpcTalkTest, AChoiceFromElsewhereIsCheckedBeforeItIsSent)
{
    connectLines({});
    // "Logic_NpcTalkSelected" reaches the same choice: without an NPC id, or with a command
    // that is no text, it is dropped, and the handler still closes the page (1).
    struct Case {
        DynamicProperty args;
        int result;
        const char* droppedPart;
    };
    DynamicProperty noNpc;
    noNpc.set("Cmd", PropertyValue("buy"));
    DynamicProperty numberCommand;
    numberCommand.set("Cmd", PropertyValue(5.0));
    numberCommand.set("NpcID", PropertyValue(-3.0));
    DynamicProperty good;
    good.set("Cmd", PropertyValue("buy"));
    good.set("NpcID", PropertyValue(static_cast<Integer>(-3)));
    good.set("count", PropertyValue("2"));
    const Case cases[] = {
        {noNpc, 1, "field \"NpcID\" is missing"},
        {numberCommand, 1, "field \"Cmd\""},
        {good, 1, nullptr},
    };
    for (const Case& c : cases) {
        dropped.clear();
        EXPECT_EQ(talk.onNpcTalkSelected("Logic_NpcTalkSelected", c.args), c.result);
        EXPECT_EQ(dropped.size(), c.droppedPart ? 1u : 0u);
        if (c.droppedPart && !dropped.empty()) {
            EXPECT_NE(dropped[0].find(c.droppedPart), std::string::npos) << dropped[0];
        }
    }
    ASSERT_TRUE(sentCount(TalkMessages::kTalkChoice, 1));
    const DynamicProperty choice = sent(TalkMessages::kTalkChoice)[0];
    EXPECT_EQ(keys(choice), (std::vector<std::string>{"0", "1", "Cmd", "count"}));
    EXPECT_EQ(choice.get("1").type(), MessageFields::Float);
    EXPECT_EQ(choice.get("1").getDouble(), -3.0);
}

} // namespace
