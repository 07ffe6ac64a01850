// The team panel, the player menu and the banner on the real skin under the display; the team
// talks to the test game server over the client's real connection on 127.0.0.1, and the
// player's clicks go in through the GUI context.
#include "GameWidgetTestSupport.h"

#include "AnnounceUI.h"
#include "CharacterCommonMenu.h"
#include "GlobalDefine.h"
#include "GlyphPages.h"
#include "InputManager.h"
#include "LayoutLoader.h"
#include "QorTestSupport.h"
#include "RightClickMenu.h"
#include "SocialTestSupport.h"
#include "TeamCtrl.h"
#include "TimerManager.h"
#include "WordFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace UITest;
using SocialTest::DroppedLines;
using SocialTest::EventRecorder;

namespace {

// The windows of the boxes of one kind that are up, oldest first ("3_NoticeMsg").
std::vector<CEGUI::Window*> boxes(const std::string& rootName)
{
    std::vector<CEGUI::Window*> out;
    for (int n = 1; n < 256; ++n) {
        if (CEGUI::Window* box = Kest::GUICompat::findWindow(utf8(std::to_string(n) + "_" + rootName))) {
            out.push_back(box);
        }
    }
    return out;
}

void rightClick(CEGUI::Window* w)
{
    CEGUI::GUIContext& gui = Kest::GUICompat::context();
    const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
    gui.injectMousePosition(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
    gui.injectMouseButtonDown(CEGUI::RightButton);
    gui.injectMouseButtonUp(CEGUI::RightButton);
}

// The rows of the shared menu, title first when there is one: their texts.
std::vector<std::string> menuRows()
{
    std::vector<std::string> rows;
    CEGUI::Window* popup = Kest::GUICompat::findWindow(RightClickMenu::kPopupName);
    for (size_t i = 0; popup && i < popup->getChildCount(); ++i) {
        rows.push_back(str(popup->getChildAtIdx(i)->getText()));
    }
    return rows;
}

CEGUI::Window* menuRow(int index)
{
    return Kest::GUICompat::findWindow(
        utf8(std::string(RightClickMenu::kPopupName) + "/" + std::to_string(index)));
}

std::string text(const char* id)
{
    return getText(id).toUtf8();
}

// The real skin, the timers on the engine's frames, the shared menu on the sheet.
class SocialWindowFixture : public GameWidgetFixture {
protected:
    SocialWindowFixture()
    {
        Kest::InputManager::getSingleton().setWindowExtents(800, 600, 0, 0, 800, 600);
        timers = std::make_unique<TimerManager>(&f.engine->Root());
        menu = std::make_unique<RightClickMenu>();
    }
    ~SocialWindowFixture() override
    {
        menu.reset();
        timers.reset();
    }
    std::string scratchRoot() const { return scratchFolder.path() + "/"; }
    // One frame of the given length, for the timers.
    void seconds(float length) { ASSERT_TRUE(f.engine->Root().renderOneFrame(length)); }

    EngineTest::ScratchFolder scratchFolder;
    std::unique_ptr<TimerManager> timers;
    std::unique_ptr<RightClickMenu> menu;
    DroppedLines dropped{*events};
};

using TeamTest = SocialWindowFixture;

TEST_F(TeamTest, InvitationQuestionsPanelAndKickThroughTheServer)
{
    TeamCtrl team;
    connect("team.txt");

    // The first invitation carries its id as text and is dropped; Ann's shows, her name as
    // written.
    ASSERT_TRUE(passUntil([] { return boxes("NoticeMsg").size() == 1; }));
    CEGUI::Window* notice = boxes("NoticeMsg")[0];
    const std::string prefix = ceguiStringToUtf8(Kest::GUICompat::fullName(notice));
    const std::string shown = str(window(prefix + "/btnMsg")->getText());
    EXPECT_NE(shown.find("\\[font='none']Ann" + text("UI_TEAM_INVITE_MSG")), std::string::npos) << shown;
    EXPECT_EQ(str(notice->getUserString("exData")), "77");
    render();
    EXPECT_EQ(dropped.lines.size(), 1u);

    // Nobody answers: after 30 s of the game's clock the invitation is declined with Ann's id.
    for (int s = 0; s < 29; ++s) {
        seconds(1.0f);
    }
    events->dispatchQueued();
    EXPECT_TRUE(sent(242).empty());
    for (int s = 0; s < 3 && sent(242).empty(); ++s) {
        seconds(1.0f);
        server.waitForFrames(1, 200);
    }
    ASSERT_EQ(sent(242).size(), 1u);
    EXPECT_EQ(sent(242)[0].get("1").getDouble(), 77.0);
    EXPECT_TRUE(boxes("NoticeMsg").empty());

    // Two questions; Yes in the first answers with the latest id.
    ASSERT_TRUE(passUntil([] { return boxes("MessageBox").size() == 2; }));
    const std::vector<CEGUI::Window*> questions = boxes("MessageBox");
    EXPECT_EQ(str(questions[0]->getUserString("EventUUID")), "uuid-1");
    EXPECT_EQ(str(questions[1]->getUserString("EventUUID")), "uuid-2");
    render();
    click(window(ceguiStringToUtf8(Kest::GUICompat::fullName(questions[0])) + "/btnOK"));
    ASSERT_TRUE(passUntil([this] { return sent(255).size() == 1; }));
    EXPECT_EQ(sent(255)[0].get("1").getString(), "uuid-2");
    EXPECT_EQ(boxes("MessageBox").size(), 1u);
    click(window(ceguiStringToUtf8(Kest::GUICompat::fullName(boxes("MessageBox")[0])) + "/btnNo"));

    // The list without slot 3's name is dropped; the whole one fills four slots.
    ASSERT_TRUE(passUntil([&] { return team.getPanel().getRootWindow() != nullptr; }));
    TeamDlg& panel = team.getPanel();
    ASSERT_TRUE(passUntil([&] { return panel.getSlot(5)->getUserString("RoleID") == "15"; }));
    const char* ids[] = {"11", "12", "0", "14", "15"};
    for (int i = 1; i <= TeamDlg::kSlots; ++i) {
        EXPECT_EQ(str(panel.getSlot(i)->getUserString("RoleID")), ids[i - 1]) << i;
        EXPECT_EQ(panel.getSlot(i)->isVisible(), i != 3) << i;
    }
    EXPECT_EQ(str(panel.getSlot(4)->getTooltipText()), "\\[colour='FFFF0000']Dee");
    EXPECT_EQ(str(panel.getSlotImage(2)->getProperty("Image")), "qorDefaultSpec/OfflineTeamMbr");
    EXPECT_TRUE(panel.getLeaderMarker()->isVisible());
    EXPECT_TRUE(panel.getRootWindow()->isVisible());
    // 252 for Bob keeps his slot, offline; the picture that is no description is dropped.
    ASSERT_TRUE(passUntil([this] { return dropped.lines.size() == 3; }));
    EXPECT_TRUE(panel.getSlot(2)->isVisible());
    render();

    // A right click on slot 4 opens "TeamMenu"; its kick row sends 245 for slot 4.
    rightClick(panel.getSlot(4));
    ASSERT_TRUE(menu->getPopupWindow()->isVisible());
    EXPECT_EQ(menuRows(), (std::vector<std::string>{text("UI_KICK_MEMBER"), text("UI_EXIT_TEAM")}));
    render();
    click(menuRow(0));
    ASSERT_TRUE(passUntil([this] { return sent(245).size() == 1; }));
    EXPECT_EQ(sent(245)[0].get("1").getDouble(), 4.0);
    EXPECT_EQ(sent(245)[0].get("1").type(), 2);

    // Message 253 hides the panel; the slot menu of the same id keeps its rows.
    events->fireEvent("_p_253", DynamicProperty());
    EXPECT_FALSE(panel.getRootWindow()->isVisible());
    EXPECT_EQ(script->failures(), std::vector<std::string>());
}

using PlayerMenuTest = SocialWindowFixture;

TEST_F(PlayerMenuTest, FlagsPickTheRowsAndTheProfileRowNeedsTheBNMode)
{
    bool battle = false;
    CharacterCommonMenu players(*menu, [&] { return battle; });
    const std::string title = "[colour='FF00FFFF']";
    const std::vector<std::string> all = {
        title + "Bob",
        text("UI_CHAR_MENU_WHISPER"),
        text("UI_CHAR_ADD_FRIEND"),
        text("UI_CHAR_SEND_MAIL"),
        text("UI_CHAR_INVITE_PLAYER"),
        text("UI_CHAR_INVITE_DUEL"),
        text("UI_CHAR_VIEW_DETAILS"),
    };
    struct Case {
        unsigned flags;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {0x1FF, all},
        {0x018, {title + "Bob"}},
        {0x0EF, {all[0], all[1], all[2], all[3], all[4], all[6]}},
        {0x0E7, {all[0], all[1], all[2], all[3], all[4], all[6]}},
        {0x120, {all[0], all[4], all[5]}},
    };
    for (const Case& c : cases) {
        // Each its own menu id: the rows are built afresh.
        players.show("Bob", c.flags, "Menu" + std::to_string(c.flags), 7.0);
        EXPECT_EQ(menuRows(), c.rows) << std::hex << c.flags;
    }

    // "BN" adds the profile row, last.
    const Kest::AString root(scratchRoot());
    GlobalDefine settings(root);
    settings.config.set("SNSMODULE", PropertyValue("GS"));
    players.show("Bob", 0x1FF, "Settings1", 7.0);
    EXPECT_EQ(menuRows(), all);
    settings.config.set("SNSMODULE", PropertyValue("BN"));
    players.show("Bob", 0x1FF, "Settings2", 7.0);
    std::vector<std::string> withProfile = all;
    withProfile.push_back(text("UI_CHAR_NEX_INFO"));
    EXPECT_EQ(menuRows(), withProfile);

    // Shown again under the same id for another player: the rows stay, the title and the
    // arguments follow the new player.
    CEGUI::Window* firstRow = menuRow(1);
    players.show("Cy", 0x001, "Settings2", 9.0);
    EXPECT_EQ(menuRow(1), firstRow);
    EXPECT_EQ(menuRows().size(), withProfile.size());
    EXPECT_EQ(menuRows()[0], title + "Cy");
    EXPECT_EQ(menu->context.get("PlayerName").getString(), "Cy");
    EXPECT_EQ(menu->context.get("PlayerID").getDouble(), 9.0);
}

TEST_F(PlayerMenuTest, TheNineRowsReachTheirFeaturesAndTheServer)
{
    bool battle = false;
    CharacterCommonMenu players(*menu, [&] { return battle; });
    const Kest::AString root(scratchRoot());
    GlobalDefine settings(root);
    settings.config.set("SNSMODULE", PropertyValue("BN"));
    settings.config.set(CharacterCommonMenu::kProfileHostSetting, PropertyValue("https://blog.test"));
    EventRecorder features({"UI_EnterChat", "UI_SetInputChat", "UI_addFriendUIShow", "UI_showNewMail",
                            "UI_TradePlayer", "Do_TeamInviteJoin", "ClientSystemMsg", "_p_189"});
    connectLines({"wait 320", "wait 200", "wait 188"});

    // Chosen through the rows as the player would: whisper first.
    players.show("Bob", 0x1FF, "CharacterCommonMenu", 511.0);
    CEGUI::MouseEventArgs at(nullptr);
    at.position = CEGUI::Vector2f(300, 200);
    menu->popup(at);
    render();
    click(menuRow(1));
    ASSERT_EQ(features.names(), (std::vector<std::string>{"UI_EnterChat", "UI_SetInputChat"}));
    EXPECT_EQ(features.fired[1].second.get("text").getString(), "/w Bob ");

    // The others, fired with the menu's arguments.
    struct Case {
        const char* row;
        const char* fired;
        const char* key;
    };
    const Case forwarded[] = {
        {"UI_Char_Add_Friend", "UI_addFriendUIShow", "GameFriend"},
        {"UI_Char_Send_Mail", "UI_showNewMail", "ToName"},
        {"UI_Char_Trade_Player", "UI_TradePlayer", "TargetName"},
        {"UI_Char_Invite_Player", "Do_TeamInviteJoin", "Name"},
    };
    for (const Case& c : forwarded) {
        features.fired.clear();
        events->fireEvent(c.row, menu->context);
        ASSERT_EQ(features.names(), std::vector<std::string>{c.fired}) << c.row;
        EXPECT_EQ(features.fired[0].second.get(c.key).getString(), "Bob") << c.row;
    }
    features.fired.clear();
    events->fireEvent("UI_Char_Report_Player", menu->context);
    EXPECT_TRUE(features.fired.empty());

    // A duel in battle is refused here with a chat notice; outside it goes to the server.
    battle = true;
    events->fireEvent("UI_Char_Invite_Duel", menu->context);
    ASSERT_EQ(features.names(), std::vector<std::string>{"ClientSystemMsg"});
    EXPECT_EQ(features.fired[0].second.get("text").getString(), text("UI_CANT_INVITE_DUEL"));
    battle = false;
    events->fireEvent("UI_Char_Invite_Duel", menu->context);
    events->fireEvent("UI_Char_View_Details", menu->context);
    // The profile: without a microblog name the server is asked; with one the page opens
    // here, with no message.
    events->fireEvent("UI_Char_Nex_Info", menu->context);
    ASSERT_TRUE(server.waitForFrames(3, 5000));
    const std::vector<DynamicProperty> asked = clientBags(server);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].get("0").getInteger(), 320);
    EXPECT_EQ(asked[0].get("1").getString(), "Bob");
    EXPECT_EQ(asked[1].get("0").getInteger(), 200);
    EXPECT_EQ(asked[1].get("1").getDouble(), 511.0);
    EXPECT_EQ(asked[2].get("0").getInteger(), 188);
    EXPECT_EQ(asked[2].get("1").getDouble(), 511.0);
    EXPECT_EQ(asked[2].get("1").type(), 2);

    features.fired.clear();
    DynamicProperty nex;
    nex.set("NexName", PropertyValue("Bob Lee/1"));
    events->fireEvent("UI_Char_Nex_Info", nex);
    ASSERT_EQ(features.names(), std::vector<std::string>{"_p_189"});
    const DynamicProperty& page = features.fired[0].second;
    EXPECT_EQ(page.get("0").getInteger(), 189);
    EXPECT_EQ(page.get("1").getString(), "main");
    EXPECT_EQ(page.get("2").getString(), text("UI_CHAT_MICROBLOG_PREFIX"));
    EXPECT_EQ(page.get("3").getString(), "https://blog.test/users/Bob%20Lee%2F1");
    passUntil([] { return false; }, 200);
    EXPECT_EQ(clientBags(server).size(), 3u);

    // Missing keys: one line each, nothing fired or sent.
    features.fired.clear();
    const std::size_t before = dropped.lines.size();
    for (const char* row :
         {"UI_Char_Menu_Whisper", "UI_Char_Invite_Duel", "UI_Char_View_Details", "UI_Char_Nex_Info"}) {
        events->fireEvent(row, DynamicProperty());
    }
    events->fireEvent("UI_Char_Nex_Info", [] {
        DynamicProperty dots;
        dots.set("NexName", PropertyValue(".."));
        return dots;
    }());
    EXPECT_TRUE(features.fired.empty());
    EXPECT_EQ(dropped.lines.size(), before + 5);
    EXPECT_EQ(script->failures(), std::vector<std::string>());
}

using AnnounceTest = SocialWindowFixture;

TEST_F(AnnounceTest, ThreeNoticesAtMostWrappedWithTheRealFontEachForItsTime)
{
    AnnounceUI banner;
    CEGUI::Window* root = banner.getRootWindow();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getParent(), sheet);
    ASSERT_EQ(banner.getLabels().size(), 3u);
    render();
    auto announce = [&](const std::string& message) {
        DynamicProperty args;
        args.set("message", PropertyValue(message));
        events->fireEvent("UI_Announce", args);
    };
    const float lineHeight = banner.getLabels()[0]->getFont()->getFontHeight();

    // A short line takes one line; a long one wraps within the banner's width (480 px here).
    announce("[colour='FFFF3C3C']The gates open at noon.");
    const std::string longText(
        "Every army of the realm gathers at the northern pass before the third bell, where the "
        "marshal will read the orders of the day aloud to all who came.");
    announce(longText);
    const std::vector<CEGUI::Window*>& labels = banner.getLabels();
    const float first = labels[0]->getPixelSize().d_height;
    const float second = labels[1]->getPixelSize().d_height;
    EXPECT_NEAR(first, lineHeight, 1.0f);
    EXPECT_GE(second, 2.0f * lineHeight - 1.0f);
    EXPECT_FLOAT_EQ(labels[1]->getYPosition().d_offset, labels[0]->getHeight().d_offset);
    EXPECT_EQ(labels[2]->getPixelSize().d_height, 0.0f);
    render();
    const Ogre::Image shot = screenshot("social_banner.png");
    // On screen: the red line centred in the banner (160 to 640 px, from 30 px down), and the
    // long one on more than one line.
    auto columns = [&](float top, float bottom, bool (*lit)(const Ogre::ColourValue&)) {
        std::pair<unsigned, unsigned> span(800, 0);
        for (unsigned y = 30 + static_cast<unsigned>(top); y < 30 + static_cast<unsigned>(bottom); ++y) {
            for (unsigned x = 160; x < 640; ++x) {
                if (lit(shot.getColourAt(x, y, 0))) {
                    span.first = std::min(span.first, x);
                    span.second = std::max(span.second, x);
                }
            }
        }
        return span;
    };
    const auto red = columns(0, first, [](const Ogre::ColourValue& c) { return c.r > 0.8f && c.g < 0.4f; });
    ASSERT_LT(red.first, red.second);
    EXPECT_NEAR((red.first + red.second) / 2.0f, 400.0f, 8.0f);
    const auto white = [](const Ogre::ColourValue& c) { return c.r > 0.8f && c.g > 0.8f && c.b > 0.8f; };
    const auto line1 = columns(first, first + lineHeight, white);
    const auto line2 = columns(first + lineHeight, first + 2 * lineHeight, white);
    EXPECT_LT(line1.first, line1.second);
    EXPECT_LT(line2.first, line2.second);
    EXPECT_GT(line1.first, 160u);
    EXPECT_LT(line1.second, 640u);
    // Each shown notice lies on its dark backdrop, a little wider than its text and as tall;
    // no backdrop for the empty third place.
    const std::vector<CEGUI::Window*>& backdrops = banner.getBackdrops();
    ASSERT_EQ(backdrops.size(), 3u);
    const auto onScreen = [](CEGUI::Window* w) { return w->getUnclippedOuterRect().get(); };
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(backdrops[i]->isEffectiveVisible());
        EXPECT_FLOAT_EQ(onScreen(backdrops[i]).top(), onScreen(labels[i]).top());
        EXPECT_FLOAT_EQ(onScreen(backdrops[i]).bottom(), onScreen(labels[i]).bottom());
    }
    EXPECT_FALSE(backdrops[2]->isVisible());
    const CEGUI::Rectf redBack = onScreen(backdrops[0]);
    EXPECT_LT(redBack.left(), red.first - 4.0f);
    EXPECT_GT(redBack.right(), red.second + 4.0f);
    EXPECT_LT(redBack.getWidth(), 480.0f);
    EXPECT_LE(onScreen(backdrops[1]).left(), line1.first - 4.0f);
    const Ogre::ColourValue beside =
        shot.getColourAt(static_cast<unsigned>(red.first) - 3, 30 + static_cast<unsigned>(first / 2), 0);
    EXPECT_LT(beside.r + beside.g + beside.b, 0.6f);

    // The oldest one's time runs alone: 5 s for the short line, then the long one moves up.
    for (int s = 0; s < 4; ++s) {
        banner.onUpdateTimer(1.0f);
    }
    EXPECT_EQ(banner.getQueue().size(), 2u);
    banner.onUpdateTimer(1.0f);
    ASSERT_EQ(banner.getQueue().size(), 1u);
    EXPECT_EQ(str(labels[0]->getText()), longText);
    EXPECT_FLOAT_EQ(labels[0]->getYPosition().d_offset, 0.0f);
    EXPECT_EQ(banner.getQueue().front().elapsed, 0.0f);

    // A fourth notice drops the oldest at once and shows at the bottom.
    announce("two");
    announce("three");
    announce("four");
    ASSERT_EQ(banner.getQueue().size(), 3u);
    EXPECT_EQ(str(labels[0]->getText()), "two");
    EXPECT_EQ(str(labels[2]->getText()), "four");

    // Broken notices are dropped, one line each: no text, a wrong type, bad UTF-8, markup
    // the GUI cannot draw.
    announce("\xC3(");
    announce("[font='none']x");
    events->fireEvent("UI_Announce", DynamicProperty());
    DynamicProperty number;
    number.set("message", PropertyValue(4.0));
    events->fireEvent("UI_Announce", number);
    EXPECT_EQ(str(labels[0]->getText()), "two");
    EXPECT_EQ(dropped.lines.size(), 4u);

    // Empty: the first tick stops the timer; the next notice starts it again.
    for (int s = 0; s < 20; ++s) {
        banner.onUpdateTimer(1.0f);
    }
    EXPECT_TRUE(banner.getQueue().empty());
    EXPECT_FALSE(timers->isRunning(AnnounceUI::kTimerName));
    announce("again");
    EXPECT_TRUE(timers->isRunning(AnnounceUI::kTimerName));
}

// A notice of 64 KiB (one word, or words) is cut where it arrives to what the banner keeps,
// never inside a tag, and shows in a short frame (it once took 3.8 to 5 s); one with a character
// of every glyph page joins the banner once the frames have drawn its pages, a few a frame.
TEST_F(AnnounceTest, ALongNoticeIsCutWhereItArrivesAndOneOfEveryPageWaitsForItsPages)
{
    AnnounceUI banner;
    render();
    const auto announce = [&](const std::string& message) {
        DynamicProperty args;
        args.set("message", PropertyValue(message));
        events->fireEvent("UI_Announce", args);
    };
    std::string words;
    while (words.size() < (64u << 10)) {
        words += "[colour='FFFF0000']red words ";
    }
    const std::size_t peakBefore = QorTest::peakMemoryKiB();
    double longest = 0;
    for (const std::string& notice : {std::string(64 << 10, 'W'), words}) {
        const auto start = std::chrono::steady_clock::now();
        announce(notice);
        render(1);
        longest = std::max(
            longest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        const std::string shown = banner.getQueue().back().text;
        EXPECT_LE(shown.size(), AnnounceUI::kMaxChars);
        EXPECT_EQ(notice.rfind(shown, 0), 0u);
        EXPECT_EQ(unclosedTagAt(shown), std::string::npos);
    }
    std::cout << "[ frame    ] a notice of 64 KiB: longest frame " << longest << " ms, peak memory "
              << QorTest::peakMemoryKiB() / 1024 << " MiB (" << peakBefore / 1024 << " MiB before)"
              << std::endl;

    const std::size_t queued = banner.getQueue().size();
    announce(UITest::everyPage(60));
    EXPECT_EQ(banner.getQueue().size(), queued) << "shown before its pages were drawn";
    int frames = 0;
    while (GlyphPages::shared().waiting() > 0 && frames < 100) {
        render(1);
        ++frames;
    }
    EXPECT_GE(frames, 20);
    EXPECT_EQ(banner.getQueue().back().text, UITest::everyPage(60));
}

} // namespace
