// The friends under the display with the game's skin: the controller on a holder that records
// its requests, the friend tab and the add-friend dialog inside the mail and friends dialog,
// the shared player menu, and requests to the game server on a real connection.
#include "FriendTestSupport.h"
#include "MailTestSupport.h"
#include "SocialTestSupport.h"

#include "AddFriendUI.h"
#include "CharacterCommonMenu.h"
#include "FriendCtrl.h"
#include "FriendListUI.h"
#include "FriendMessages.h"
#include "GlobalDefine.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "RightClickMenu.h"
#include "SceneNeighbours.h"
#include "SnsHolderGS.h"
#include "SnsMessages.h"

#include <CEGUI/CEGUI.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace FriendTest;
using namespace MailTest;
using SocialTest::DroppedLines;
using SocialTest::EventRecorder;

namespace {

// The status key the fixture names as this game's own through friendValueKey. A pair under it
// gives a row the game label and the player menu; a pair under another key, such as "web" below,
// makes a platform friend.
const char* const kGameKey = "qor";

// Expected wording is looked up by the same text ids as the interface uses, so a reworded text
// does not break these tests.
std::string text(const char* id)
{
    return getText(id).toUtf8();
}

bool contains(const std::string& whole, const std::string& part)
{
    return whole.find(part) != std::string::npos;
}

// Joins a recording holder, the friend controller and the mail dialog, so that a pushed
// notification runs from holder to controller to row, and a click or chat line runs back to
// holder.calls. The tests share this state: the menu's context shows what a right click opened,
// and dropped gathers the log lines of refused notifications.
class FriendFixture : public MailFixture {
protected:
    FriendFixture()
    {
        Kest::InputManager::getSingleton().setWindowExtents(1024, 768, 0, 0, 1024, 768);
        // Made before remake(), which writes the social mode into its config.
        settings = std::make_unique<GlobalDefine>(Kest::AString(scratch.path() + "/"));
        menu = std::make_unique<RightClickMenu>();
        players = std::make_unique<CharacterCommonMenu>(*menu, [] { return false; });
        // The scene's hooks are shared beyond this fixture, and the one set next captures this.
        // The copy lets the destructor put the old hooks back, so that no later caller reaches a
        // fixture that is gone.
        neighboursBefore = sceneNeighbours();
        sceneNeighbours().buildPlayerMenu = [this](const std::string& name, int bits, const std::string& menuId,
                                                   double id) {
            players->show(name, static_cast<unsigned>(bits), menuId, id);
        };
        friends = std::make_unique<FriendCtrl>();
        friends->init(holder);
        remake("");
    }
    // Users go before what they use: the dialog's callbacks read fixture members, and players was
    // built on a reference to the menu. The holder is a plain member, so it outlives the
    // controller that was initialised with it.
    ~FriendFixture() override
    {
        dialog.reset();
        friends.reset();
        players.reset();
        menu.reset();
        sceneNeighbours() = neighboursBefore;
        settings.reset();
    }
    // The dialog again, made under the social mode given ("" leaves the setting out).
    void remake(const std::string& mode)
    {
        // CEGUI only queues a destroyed window for deletion. Emptying the dead pool here makes
        // sure the old dialog's windows are really gone before windows of the same names are made
        // again.
        dialog.reset();
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        // The mode has to stand in the config before the dialog is made, because the dialog's
        // build depends on it: under "GS" the friend tab has no post box and the add-friend dialog
        // has one tab instead of two.
        if (mode.empty()) {
            settings->config.remove("SNSMODULE");
        } else {
            settings->config.set("SNSMODULE", PropertyValue(mode));
        }
        MailNeighbours neighbours;
        // Reads nowMs at the time of the call, so a test can move the clock after the dialog
        // exists.
        neighbours.serverTime = [this] { return nowMs; };
        neighbours.lastDeactivatedWindow = &lastDeactivated;
        neighbours.friendValueKey = [] { return std::string(kGameKey); };
        dialog = std::make_unique<MailFriendDlg>(std::move(neighbours));
        openDialog();
        render();
    }
    // A friend with a name, and the status given.
    void befriend(const std::string& casId, const std::string& nickname,
                  const std::vector<std::pair<std::string, std::string>>& pairs, std::int64_t lastLogin = 0)
    {
        // The profile goes first because a friend without a nickname gets no row. The status that
        // follows then finds a named record and puts the row in its place among the online or
        // offline friends.
        holder.push(profile(casId, nickname, lastLogin));
        holder.push(status(casId, pairs));
    }
    FriendListUI& tab() const { return *dialog->getFriendList(); }
    // A row's window name is the fixed start plus the cas_id. The result is null when the friend
    // has no row, which the delete tests rely on.
    static CEGUI::Window* friendRow(const std::string& casId)
    {
        return window(std::string(FriendListUI::kRowStart) + casId);
    }
    // Reads the names from the user strings on the rows, from the top down. The visible text would
    // not do for comparing, as it carries colour and font markup and the status lines too.
    std::vector<std::string> rowOrder() const
    {
        std::vector<std::string> names;
        CEGUI::ItemListbox* list = tab().getList();
        for (std::size_t i = 0; i < list->getItemCount(); ++i) {
            names.push_back(str(list->getItemFromIndex(i)->getUserString("NexName")));
        }
        return names;
    }
    // Renders first so that a row just added or re-sorted has its final place when it is measured.
    // The press and release are then injected as mouse input, so the click reaches the row through
    // the GUI's own hit test rather than by a direct call.
    void rightClick(CEGUI::Window* w)
    {
        render();
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        // Near the left end: a row's text may run past the list's visible width.
        gui.injectMousePosition(r.d_min.d_x + 30, r.d_min.d_y + r.getHeight() / 2);
        gui.injectMouseButtonDown(CEGUI::RightButton);
        gui.injectMouseButtonUp(CEGUI::RightButton);
    }
    // Fires a chat line as the chat box would and checks the answer: -1 means the friend
    // controller took the line as its own, 0 that it left it for other handlers.
    void chat(const std::string& line, int expected)
    {
        DynamicProperty command;
        command.set("ChatText", PropertyValue(line));
        EXPECT_EQ(events->fireEvent("ChatCommand", command), expected) << line;
    }

    // Declared ahead of settings, which is built on this folder's path, so the folder is also
    // destroyed after it.
    EngineTest::ScratchFolder scratch;
    std::unique_ptr<GlobalDefine> settings;
    std::unique_ptr<RightClickMenu> menu;
    std::unique_ptr<CharacterCommonMenu> players;
    SceneNeighbours neighboursBefore;
    RecordingHolder holder;
    std::unique_ptr<FriendCtrl> friends;
    DroppedLines dropped{*events};
};

using FriendListTest = FriendFixture;
using FriendCtrlTest = FriendFixture;
using AddFriendTest = FriendFixture;

TEST_F(FriendListTest, RowsSortOnlineByNameDescendingThenOfflineByLatestLogin)
{
    // Bob and Ann are online, and "Bob" is above "Ann" because names run downwards. Dee and Cy are
    // offline, so their log-ins decide: 200 is later than 100. Bob's pair has a foreign key, which
    // still counts as online.
    befriend("1", "Ann", {{kGameKey, "s1,30,Ann,11"}});
    befriend("2", "Cy", {}, 100);
    befriend("3", "Bob", {{"other", "x,5,Bob,12"}});
    befriend("4", "Dee", {}, 200);
    EXPECT_EQ(rowOrder(), (std::vector<std::string>{"Bob", "Ann", "Dee", "Cy"}));

    // Cy comes online: re-sorted at once, above Bob.
    holder.push(status("2", {{kGameKey, "s1,9,Cy,13"}}));
    EXPECT_EQ(rowOrder(), (std::vector<std::string>{"Cy", "Bob", "Ann", "Dee"}));

    // The comparator itself, on rows made for the cases: online by the number, names
    // descending by bytes, offline by the later log-in, and no order for other values.
    struct Case {
        const char* onlineA;
        const char* nameA;
        const char* loginA;
        const char* onlineB;
        const char* nameB;
        const char* loginB;
        bool aFirst;
        bool bFirst;
    };
    // Both directions are asked, because a sort needs a strict order: two offline rows with log-in
    // 7 must both answer false. The log-ins near 5000000000 lie past 32 bits; clamped to that
    // range they would be equal and neither would come first. Online "2" on both sides gives no
    // order although the names differ.
    const Case cases[] = {
        {"1", "Ann", "0", "0", "Zed", "99", true, false},
        {"1", "Bob", "0", "1", "Ann", "0", true, false},
        {"1", "ann", "0", "1", "Bob", "0", true, false}, // bytes: lower case after upper case
        {"0", "Ann", "5000000000", "0", "Bob", "4999999999", true, false},
        {"0", "Ann", "7", "0", "Bob", "7", false, false},
        {"2", "Ann", "0", "2", "Bob", "0", false, false},
    };
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    // These two rows belong to no list, so nothing sorts or removes them while the user strings
    // change; the test has to destroy them itself at the end.
    auto* a = static_cast<CEGUI::ItemEntry*>(windows.createWindow(FriendListUI::kRowType, "SortA"));
    auto* b = static_cast<CEGUI::ItemEntry*>(windows.createWindow(FriendListUI::kRowType, "SortB"));
    for (const Case& c : cases) {
        a->setUserString("Online", c.onlineA);
        a->setUserString("NexName", c.nameA);
        a->setUserString("LastLogin", c.loginA);
        b->setUserString("Online", c.onlineB);
        b->setUserString("NexName", c.nameB);
        b->setUserString("LastLogin", c.loginB);
        EXPECT_EQ(FriendListUI::rowBefore(a, b), c.aFirst) << c.nameA << " " << c.nameB;
        EXPECT_EQ(FriendListUI::rowBefore(b, a), c.bFirst) << c.nameA << " " << c.nameB;
    }
    windows.destroyWindow(a);
    windows.destroyWindow(b);
}

TEST_F(FriendListTest, StatusLinesAndThePlayerMenuOfAFriendInThisGame)
{
    struct Case {
        const char* casId;
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string statusLine; // the end of the row's text
        const char* colour;     // the row's colour prefix
    };
    const std::string game = "[colour='FF8C8CFF']" + text(FriendListUI::kGameLabel);
    // A value reads as server, level, name and role id, parted by commas: "s1,30,Hero,1234" is
    // shown as "Hero(LV30) s1". With two fields, as in "s1,30", the game label stands without a
    // name after it. The row is white for a friend in this game and grey for platform and offline
    // friends.
    const Case cases[] = {
        {"10", {{kGameKey, "s1,30,Hero,1234"}}, game + "Hero(LV30) s1", "[colour='FFFFFFFF']"},
        {"11", {{kGameKey, "s1,30"}}, game, "[colour='FFFFFFFF']"},
        {"12", {{"web", "w2,7,Zed,9"}}, text(FriendListUI::kPlatformLabel) + "Zed(LV7) w2", "[colour='FF7F7F7F']"},
        {"13", {}, text(FriendListUI::kOfflineLabel), "[colour='FF7F7F7F']"},
    };
    for (const Case& c : cases) {
        befriend(c.casId, "Friend" + std::string(c.casId), c.pairs);
        const std::string shown = str(friendRow(c.casId)->getText());
        EXPECT_EQ(shown.substr(0, std::string(c.colour).size()), c.colour) << c.casId;
        // Guards the subtraction below: were the row's text shorter than the expected ending, the
        // unsigned difference would wrap round and substr would throw.
        ASSERT_GE(shown.size(), c.statusLine.size());
        EXPECT_EQ(shown.substr(shown.size() - c.statusLine.size()), c.statusLine) << shown;
    }
    // The game key with an empty value, nothing else: offline.
    holder.push(status("10", {}));
    EXPECT_TRUE(contains(str(friendRow("10")->getText()), text(FriendListUI::kOfflineLabel)));
    // The key is still on the row with an empty value. CEGUI throws when a user string was not set
    // at all, so this line also shows that the row kept the entry.
    EXPECT_EQ(str(friendRow("10")->getUserString(kGameKey)), "");
    EXPECT_EQ(str(friendRow("10")->getUserString("Online")), "0");

    // Right click on the friend in this game: the player menu for Hero, role id 1234.
    holder.push(status("10", {{kGameKey, "s1,30,Hero,1234"}}));
    rightClick(friendRow("10"));
    ASSERT_TRUE(menu->context.isExist("PlayerName"));
    EXPECT_EQ(menu->context.get("PlayerName").getString(), "Hero");
    EXPECT_EQ(menu->context.get("PlayerID").getDouble(), 1234.0);
    EXPECT_TRUE(menu->getPopupWindow()->isVisible());

    // A short game value opens nothing; a platform friend gets the platform menu.
    menu->context = DynamicProperty();
    rightClick(friendRow("11"));
    EXPECT_FALSE(menu->context.isExist("PlayerName"));
    EXPECT_FALSE(menu->context.isExist("NexName"));
    rightClick(friendRow("12"));
    ASSERT_TRUE(menu->context.isExist("NexName"));
    EXPECT_EQ(menu->context.get("NexName").getString(), "Friend12");
}

// Checks the row's message line against the real font, since the cut depends on measured width and
// not on a character count.
TEST_F(FriendListTest, MessageLineIsCutInTheRealFontAndPlayersTextsAreNoMarkup)
{
    const std::string shortText = "Off to the east gate";
    std::string longText;
    // Twelve pieces make 206 characters: ten of 17 and two of 18, once the number has two digits.
    // That is far more than the message line holds, so the cut must happen.
    for (int i = 0; i < 12; ++i) {
        longText += "A long message " + std::to_string(i) + " ";
    }
    befriend("1", "[font='none']Ann", {});
    holder.push(textNotification("message", "1", shortText));
    std::string shown = str(friendRow("1")->getText());
    // The bracket in the player's name comes out with a backslash before it, which makes CEGUI
    // print it as a character instead of reading a font tag.
    EXPECT_TRUE(contains(shown, "\\[font='none']Ann\n")) << shown;
    EXPECT_TRUE(contains(shown, "[font='DroidSansFallback10']" + shortText + " \n")) << shown;

    holder.push(textNotification("message", "1", longText));
    shown = str(friendRow("1")->getText());
    const std::string start = "[font='DroidSansFallback10']";
    const std::size_t from = shown.find(start) + start.size();
    // The dots directly before the line break mark the cut. Without them the message was shown
    // whole, and the measuring below would have no prefix to work on.
    const std::size_t to = shown.find("...\n", from);
    ASSERT_NE(to, std::string::npos) << shown;
    const std::string prefix = shown.substr(from, to - from);
    ASSERT_LT(prefix.size(), longText.size());
    EXPECT_EQ(longText.compare(0, prefix.size(), prefix), 0);
    const CEGUI::Font& small = CEGUI::FontManager::getSingleton().get("DroidSansFallback10");
    // The cut is checked from both sides: the prefix fits the width, and one character more does
    // not, so as much as possible was kept. The dots are not part of the measure. Adding one byte
    // adds one character here, as the text is plain ASCII.
    EXPECT_LE(small.getTextExtent(utf8(prefix)), FriendListUI::kMessageWidth);
    EXPECT_GT(small.getTextExtent(utf8(longText.substr(0, prefix.size() + 1))), FriendListUI::kMessageWidth);

    // Three lines of markup never widen the row past the list.
    render();
    EXPECT_LE(friendRow("1")->getPixelSize().d_width, tab().getList()->getPixelSize().d_width);

    // The screen shows it: the status line of a friend in this game in its own blue.
    befriend("2", "Hero", {{kGameKey, "s1,30,Hero,1234"}});
    render(3);
    const Ogre::Image shot = screenshot("friend-tab.png");
    // Takes the part of the row that is not clipped away and limits it to the picture, so that
    // getColourAt is not asked for a pixel outside the image.
    const CEGUI::Rectf r = friendRow("2")->getOuterRectClipper();
    const int right = std::min(static_cast<int>(r.d_max.d_x), static_cast<int>(shot.getWidth()));
    const int bottom = std::min(static_cast<int>(r.d_max.d_y), static_cast<int>(shot.getHeight()));
    int statusBlue = 0;
    for (int y = std::max(0, static_cast<int>(r.d_min.d_y)); y < bottom; ++y) {
        for (int x = std::max(0, static_cast<int>(r.d_min.d_x)); x < right; ++x) {
            const Ogre::ColourValue c = shot.getColourAt(x, y, 0);
            // The status line's colour (8C 8C FF): blue well above red and green.
            if (c.b > 0.8f && c.r > 0.35f && c.r < 0.7f && c.g > 0.35f && c.g < 0.7f) {
                ++statusBlue;
            }
        }
    }
    EXPECT_GT(statusBlue, 20);
}

TEST_F(FriendListTest, DeleteRemovesTheRowAtOnceAndAsksTheService)
{
    befriend("7", "Ann", {});
    befriend("8", "Bob", {});
    EventRecorder deleted({"UI_delFriend"});
    // With no row selected the button does nothing, not even fire the event.
    click(window("MailDialog/tabFriend/btnDelFriend"));
    EXPECT_TRUE(deleted.fired.empty());

    tab().getList()->selectRange(0, 0);
    // Both friends are offline with log-in 0, so the comparator sets no order between them. The
    // test therefore asks the row which friend it is instead of counting on Ann or Bob.
    const std::string first = str(tab().getList()->getItemFromIndex(0)->getUserString("Cas_ID"));
    click(window("MailDialog/tabFriend/btnDelFriend"));
    ASSERT_EQ(deleted.fired.size(), 1u);
    EXPECT_EQ(deleted.fired[0].second.get("cas_id").getString(), first);
    EXPECT_EQ(tab().getList()->getItemCount(), 1u);
    EXPECT_EQ(friendRow(first), nullptr);
    EXPECT_EQ(holder.calls.back(), "remove_friend " + first);
    // The table keeps the record.
    EXPECT_EQ(friends->getFriends().count(first), 1u);
}

TEST_F(FriendListTest, RelayModeHidesThePostBoxAndOpensNoPlatformMenu)
{
    remake("GS");
    EXPECT_FALSE(window("MailDialog/tabFriend/txtMsg")->isVisible());
    EXPECT_FALSE(window("MailDialog/tabFriend/btnSendMsg")->isVisible());
    // The box's hint goes with it: it would stand over the list grown up into its place.
    EXPECT_FALSE(window("MailDialog/tabFriend/labMsg")->isVisible());
    // The list frame starts 10 pixels from the top, with no relative part, as it takes over the
    // room of the hidden post box.
    EXPECT_EQ(window("MailDialog/tabFriend/ListFrame")->getYPosition(), CEGUI::UDim(0, 10));
    befriend("5", "Ann", {{"web", "w,1,Ann,2"}});
    menu->context = DynamicProperty();
    // The same kind of friend opens the platform menu in the default mode; in relay mode the right
    // click must leave the context empty.
    rightClick(friendRow("5"));
    EXPECT_FALSE(menu->context.isExist("NexName"));
    EXPECT_FALSE(menu->context.isExist("PlayerName"));
}

TEST_F(FriendCtrlTest, WhisperCommandSendsTheWholeRestOfTheLine)
{
    befriend("20", "Ann", {{kGameKey, "s1,3,Ann,1"}});
    // The cas_ids are ordered as texts, so "30" comes before "9" because '3' is less than '9',
    // although the number is larger. The online Twin is thus the one not chosen.
    befriend("9", "Twin", {{"web", "1"}});
    befriend("30", "Twin", {});
    EventRecorder chatEvents({"Whisper", "ClientSystemMsg"});

    chat("/@ Ann hello there", -1);
    EXPECT_EQ(holder.calls.back(), "send_whisper 20|hello there");
    ASSERT_EQ(chatEvents.names(), std::vector<std::string>{"Whisper"});
    EXPECT_EQ(chatEvents.fired[0].second.get("ChatText").getString(), "hello there");
    EXPECT_EQ(chatEvents.fired[0].second.get("ToName").getString(), "Ann");
    EXPECT_EQ(chatEvents.fired[0].second.get("Type").getString(), "NexWhisper");

    // Two friends of one name: the first in cas_id order ("30" before "9"), who is offline,
    // told so.
    chatEvents.fired.clear();
    // One blank ends the name and is dropped; what follows is sent unchanged. After "Twin" there
    // are two blanks, so the text starts with the second one and keeps its inner double blank. The
    // sender's own chat shows the whisper even though the target is offline.
    chat("/@ Twin  two  blanks", -1);
    EXPECT_EQ(holder.calls.back(), "send_whisper 30| two  blanks");
    ASSERT_EQ(chatEvents.names(), (std::vector<std::string>{"Whisper", "ClientSystemMsg"}));
    EXPECT_EQ(chatEvents.fired[1].second.get("text").getString(), text("UI_CHAT_TARGET_OFFLINE"));

    // No friend of that name, or no name at all (a stranger's whisper left a record without
    // one): a line, nothing sent.
    holder.push(textNotification("whisper", "55", "psst"));
    const std::size_t sentBefore = holder.calls.size();
    // In the second line the name between the two blanks is empty. It must not match the
    // stranger's record, whose nickname is empty as well.
    for (const char* line : {"/@ Zed hi", "/@  Ann hi"}) {
        chatEvents.fired.clear();
        chat(line, -1);
        EXPECT_EQ(holder.calls.size(), sentBefore) << line;
        ASSERT_EQ(chatEvents.names(), std::vector<std::string>{"ClientSystemMsg"}) << line;
        EXPECT_EQ(chatEvents.fired[0].second.get("text").getString(), text("UI_CHAT_TARGET_NOT_FRIEND"));
    }

    // Not this command: left to the other handlers.
    chat("/@ Ann", 0);
    chat("/@ Ann ", 0);
    chat("/@Ann hi", 0);
    chat("/w Ann hi", 0);
    EXPECT_EQ(holder.calls.size(), sentBefore);
}

TEST_F(FriendCtrlTest, NotificationsKeepRecordsAndReachTheChat)
{
    EventRecorder fired({"UI_addFriendtoList", "NexWhisperMe", "ClientSystemMsg"});
    // A profile without a nickname is kept but not listed; the second profile keeps the avatar.
    DynamicProperty nameless = notification("profile", "42");
    nameless.set("avatar", PropertyValue("http://127.0.0.1/a.png"));
    holder.push(nameless);
    EXPECT_TRUE(fired.fired.empty());
    DynamicProperty named = notification("profile", "42");
    named.set("nickname", PropertyValue("Ann"));
    named.set("last_login", PropertyValue(static_cast<Integer>(5000000000LL)));
    holder.push(named);
    // The second profile brought no avatar, and a missing field leaves the stored one alone. The
    // log-in is larger than 32 bits can hold, so a narrower field would show here.
    const FriendRecord& ann = friends->getFriends().at("42");
    EXPECT_EQ(ann.avatar, "http://127.0.0.1/a.png");
    EXPECT_EQ(ann.lastLogin, 5000000000LL);
    EXPECT_EQ(fired.names(), std::vector<std::string>{"UI_addFriendtoList"});

    // A status clears the old pairs' values and sets online by what it carries.
    holder.push(status("42", {{"web", "1"}}));
    holder.push(status("42", {{kGameKey, "a,1,Ann,3"}}));
    EXPECT_EQ(friends->getFriends().at("42").statusPairs,
              (std::map<std::string, std::string>{{"web", ""}, {kGameKey, "a,1,Ann,3"}}));
    EXPECT_EQ(friends->getFriends().at("42").online, 1);

    // Two identical micro-messages: one chat line; a whisper of a stranger: an empty record.
    fired.fired.clear();
    // The first message updates the row and then reaches the chat; the identical second one fires
    // nothing. The whisper adds a chat line but no row, since its sender has no nickname.
    holder.push(textNotification("message", "42", "hi all"));
    holder.push(textNotification("message", "42", "hi all"));
    holder.push(textNotification("whisper", "77", "psst"));
    ASSERT_EQ(fired.names(), (std::vector<std::string>{"UI_addFriendtoList", "NexWhisperMe", "NexWhisperMe"}));
    EXPECT_EQ(fired.fired[1].second.get("1").getString(), "Ann");
    // The chat event carries the cas_id as a number, which is why a whisper from a cas_id that is
    // not numeric is refused in the next test.
    EXPECT_EQ(fired.fired[1].second.get("2").getDouble(), 42.0);
    EXPECT_EQ(fired.fired[1].second.get("5").getString(), "hi all");
    EXPECT_EQ(fired.fired[2].second.get("1").getString(), "");
    EXPECT_EQ(friends->getFriends().count("77"), 1u);

    // In relay mode a status writes the log-in and log-out lines.
    settings->config.set("SNSMODULE", PropertyValue("GS"));
    fired.fired.clear();
    holder.push(status("42", {}));
    holder.push(status("42", {{kGameKey, "a,1,Ann,3"}}));
    ASSERT_EQ(fired.names(), (std::vector<std::string>{"ClientSystemMsg", "UI_addFriendtoList", "ClientSystemMsg",
                                                       "UI_addFriendtoList"}));
    EXPECT_EQ(fired.fired[0].second.get("text").getString(), "Ann" + text("UI_FRIEND_LOGOUT_MSG"));
    EXPECT_EQ(fired.fired[2].second.get("text").getString(), "Ann" + text("UI_FRIEND_LOGIN_MSG"));
}

TEST_F(FriendCtrlTest, BadNotificationsAndMessagesAreDroppedWithALogLine)
{
    EventRecorder fired({"UI_addFriendtoList", "NexWhisperMe"});
    struct Case {
        const char* what;
        DynamicProperty bag;
    };
    // This bag has a valid nickname and one bad field. Since no record "1" may exist at the end, a
    // bag must be refused whole and not stored up to the faulty field.
    DynamicProperty textLogin = profile("1", "Ann");
    textLogin.set("last_login", PropertyValue("soon"));
    DynamicProperty noCas = notification("status", "1");
    noCas.remove("cas_id");
    DynamicProperty numberStatus = status("1", {});
    // A status may carry pairs under free names, so "online" is taken as one more pair, and its
    // value has to be a text like the others.
    numberStatus.set("online", PropertyValue(1.0));
    DynamicProperty noText = notification("message", "1");
    const Case cases[] = {
        {"last_login as a text", textLogin},
        {"status without cas_id", noCas},
        {"status value not a text", numberStatus},
        {"message without text", noText},
        {"whisper from a cas_id that is no number", textNotification("whisper", "abc", "hi")},
    };
    for (const Case& c : cases) {
        const std::size_t before = dropped.lines.size();
        holder.push(c.bag);
        EXPECT_EQ(dropped.lines.size(), before + 1) << c.what;
    }
    EXPECT_TRUE(fired.fired.empty());
    EXPECT_EQ(friends->getFriends().count("1"), 0u);

    // The registration values are never written, even when the message is dropped.
    DynamicProperty registration;
    registration.set("1", PropertyValue("secret-one"));
    // A number where a text is expected makes the message invalid. The log line may name the
    // field, "2", but must not repeat the values beside it.
    registration.set("2", PropertyValue(2.0));
    registration.set("3", PropertyValue("secret-three"));
    serverSends(FriendMessages::kRegistration, registration);
    ASSERT_FALSE(dropped.lines.empty());
    EXPECT_FALSE(contains(dropped.lines.back(), "secret"));
    EXPECT_TRUE(contains(dropped.lines.back(), "\"2\"")) << dropped.lines.back();
}

TEST_F(FriendCtrlTest, RegistrationInEitherOrderAndTheServersRequests)
{
    DynamicProperty registration;
    registration.set("1", PropertyValue("svc"));
    registration.set("2", PropertyValue("key"));
    registration.set("3", PropertyValue("tok"));
    // Before the page is ready: kept, registered once when it is.
    serverSends(FriendMessages::kRegistration, registration);
    EXPECT_TRUE(holder.calls.empty());
    // The page being ready releases the kept registration, and the friend list is asked for
    // directly after it. The later registration adds one call and not a second list request, hence
    // three calls in total.
    events->fireEvent("SNS_FinishLoading", DynamicProperty());
    EXPECT_EQ(holder.calls, (std::vector<std::string>{"register svc|key|tok", "request_friend_list"}));
    // After: at once.
    registration.set("3", PropertyValue("tok2"));
    serverSends(FriendMessages::kRegistration, registration);
    EXPECT_EQ(holder.calls.back(), "register svc|key|tok2");
    EXPECT_EQ(holder.calls.size(), 3u);

    // The server's micro-message and friend request go to the service.
    DynamicProperty post;
    post.set("1", PropertyValue("Won the arena"));
    serverSends(FriendMessages::kPostMicroMessage, post);
    EXPECT_EQ(holder.calls.back(), "send_micromessage Won the arena");
    DynamicProperty ask;
    ask.set("1", PropertyValue("Bob"));
    ask.set("2", PropertyValue("hi"));
    serverSends(FriendMessages::kPassFriendRequest, ask);
    EXPECT_EQ(holder.calls.back(), "request_friend Bob|hi");

    // The post box of the tab.
    EventRecorder lines({"ClientSystemMsg"});
    // The post box sends the text to the service and confirms it to the player with a system line.
    window("MailDialog/tabFriend/txtMsg")->setText("Hello world");
    click(window("MailDialog/tabFriend/btnSendMsg"));
    EXPECT_EQ(holder.calls.back(), "send_micromessage Hello world");
    ASSERT_EQ(lines.fired.size(), 1u);
    EXPECT_EQ(lines.fired[0].second.get("text").getString(), text("UI_FRIEND_MICROMSG_SENDOK"));
}

TEST_F(FriendCtrlTest, AcceptedRequestKeepsItsCasId)
{
    // The leading zeros matter: if the id passed through a number on its way to the notice and
    // back, "00123" would return as "123" and name another account.
    DynamicProperty request = notification("request_friend", "00123");
    request.set("nickname", PropertyValue("[colour='FFFF0000']Bob"));
    request.set("request_msg", PropertyValue("let us team up"));
    request.set("last_login", PropertyValue(static_cast<Integer>(0)));
    holder.push(request);
    render();
    // The notice stands on the sheet shown.
    CEGUI::Window* notice = nullptr;
    CEGUI::Window* top = Kest::GUICompat::activeSheet();
    // The notice's full name is not known beforehand, so it is searched for among the sheet's
    // children; its inner windows are then addressed by that full name as a path.
    for (std::size_t i = 0; top && i < top->getChildCount(); ++i) {
        const std::string name = str(top->getChildAtIdx(i)->getName());
        if (contains(name, "NoticeMsg")) {
            notice = top->getChildAtIdx(i);
        }
    }
    ASSERT_NE(notice, nullptr);
    const std::string prefix = ceguiStringToUtf8(Kest::GUICompat::fullName(notice));
    const std::string shown = str(window(prefix + "/btnMsg")->getText());
    EXPECT_TRUE(contains(shown, "\\[colour='FFFF0000']Bob" + text("UI_REQUEST_FRIEND") + "let us team up")) << shown;
    // A request alone makes no friend record; the asker is not in the table when the notice
    // appears.
    EXPECT_TRUE(friends->getFriends().empty());
    click(window(prefix + "/btnOK"));
    EXPECT_EQ(holder.calls.back(), "accept_friend 00123");
}

TEST_F(AddFriendTest, TwoTabsAskTheServiceOrTheServer)
{
    // The platform tab speaks to the recording holder, but the game tab sends its request to the
    // game server, so this test needs a live connection.
    connectLines({"wait 170"});
    AddFriendUI& add = *dialog->getAddFriend();
    ASSERT_NE(add.getRootWindow(), nullptr);
    EXPECT_EQ(add.getTabControl()->getTabCount(), 2u);

    // From the friend tab: the platform tab, empty.
    click(window("MailDialog/tabFriend/btnAddFriend"));
    EXPECT_TRUE(add.getRootWindow()->isVisible());
    EXPECT_EQ(add.getTabControl()->getSelectedTabIndex(), 0u);
    window("AddFriendDialog/AddFriendTab/Tab 1/txtName1")->setText("Ann");
    // A multi-line edit box in CEGUI ends its text with a line break. It must be gone from what is
    // sent, so "hello" arrives without it.
    window("AddFriendDialog/AddFriendTab/Tab 1/txtRequestMsg1")->setText("hello\n");
    render();
    click(window("AddFriendDialog/AddFriendTab/Tab 1/btnAddFriend1"));
    EXPECT_FALSE(add.getRootWindow()->isVisible());
    EXPECT_EQ(holder.calls.back(), "request_friend Ann|hello");

    // From the player menu with a role name: the game tab with the name; sent to the server.
    DynamicProperty named;
    named.set("GameFriend", PropertyValue("Bob"));
    events->fireEvent("UI_addFriendUIShow", named);
    EXPECT_EQ(add.getTabControl()->getSelectedTabIndex(), 1u);
    EXPECT_EQ(str(window("AddFriendDialog/AddFriendTab/Tab 2/txtName2")->getText()), "Bob");
    // Opening the dialog again cleared the "Ann" typed before, so an old entry cannot be sent by
    // mistake from the other tab.
    EXPECT_EQ(str(window("AddFriendDialog/AddFriendTab/Tab 1/txtName1")->getText()), "");
    render();
    click(window("AddFriendDialog/AddFriendTab/Tab 2/btnAddFriend2"));
    // The request crosses a real connection and arrives some time after the click, so the test
    // keeps the game running until the server has it.
    ASSERT_TRUE(passUntil([this] { return !sent(FriendMessages::kGameFriendRequest).empty(); }));
    const DynamicProperty request = sent(FriendMessages::kGameFriendRequest)[0];
    EXPECT_EQ(request.get("1").getString(), "Bob");
    EXPECT_EQ(request.get("2").getString(), "");
}

TEST_F(AddFriendTest, RelayModeHasOnlyTheGameTabAndRequestsStopAt46Characters)
{
    remake("GS");
    connectLines({"wait 170"});
    AddFriendUI& add = *dialog->getAddFriend();
    ASSERT_EQ(add.getTabControl()->getTabCount(), 1u);
    // The platform tab's windows do not exist at all in this mode, they are not just hidden. The
    // tab that remains keeps its name "Tab 2" although its index is now 0.
    EXPECT_EQ(window("AddFriendDialog/AddFriendTab/Tab 1"), nullptr);
    EXPECT_EQ(window("AddFriendDialog/AddFriendTab/Tab 1/btnAddFriend1"), nullptr);

    click(window("MailDialog/tabFriend/btnAddFriend"));
    render();
    ASSERT_TRUE(add.getRootWindow()->isVisible());
    CEGUI::Window* name = window("AddFriendDialog/AddFriendTab/Tab 2/txtName2");
    CEGUI::Window* request = window("AddFriendDialog/AddFriendTab/Tab 2/txtRequestMsg2");
    EXPECT_TRUE(name->isActive());
    // Typed without a click first, because the name box holds the input focus as soon as the
    // dialog opens.
    for (const char c : std::string("Cy")) {
        Kest::GUICompat::context().injectChar(static_cast<CEGUI::String::value_type>(c));
    }
    click(request);
    // One character more than the limit is typed, as key input, since the limit is on typing. The
    // letters run a to z and start again; the 47th would be 'u' and must be refused.
    for (int i = 0; i < 47; ++i) {
        Kest::GUICompat::context().injectChar(static_cast<CEGUI::String::value_type>('a' + i % 26));
    }
    std::string typed = str(request->getText());
    // The line break that the edit box adds itself is not counted against the limit.
    if (!typed.empty() && typed.back() == '\n') {
        typed.pop_back();
    }
    EXPECT_EQ(typed.size(), AddFriendUI::kRequestLength);
    EventRecorder platform({"UI_addNexFriend"});
    click(window("AddFriendDialog/AddFriendTab/Tab 2/btnAddFriend2"));
    ASSERT_TRUE(passUntil([this] { return !sent(FriendMessages::kGameFriendRequest).empty(); }));
    const DynamicProperty sentRequest = sent(FriendMessages::kGameFriendRequest)[0];
    EXPECT_EQ(sentRequest.get("1").getString(), "Cy");
    EXPECT_EQ(sentRequest.get("2").getString(), typed);
    EXPECT_TRUE(platform.fired.empty());
}

TEST_F(FriendListTest, RelayModeFillsRowsFromTheServerAndSendsItsRequests)
{
    // The game-server relay in place of the recording holder, as the game makes it in "GS" mode.
    remake("GS");
    SnsHolderGS relay;
    friends->init(relay);
    // Takes the controller off the relay when the test ends, also when an ASSERT leaves it early.
    // It is declared after relay and so destroyed before it; otherwise the controller, which lives
    // on in the fixture, would keep a holder that is gone.
    struct Unhook {
        FriendCtrl& friends;
        ~Unhook() { friends.unregisterSns(); }
    } unhook{*friends};
    connectLines(scriptPart("social.txt", "# --- friends ---", "# --- end of friends ---"));
    // The rows come from the scripted server, so the test waits for both before it reads their
    // order. Hero is online and stands first, Ann is offline.
    ASSERT_TRUE(passUntil([this] { return tab().getList()->getItemCount() == 2; }));
    EXPECT_EQ(rowOrder(), (std::vector<std::string>{"Hero", "Ann"}));
    const std::string hero = str(friendRow("c-7")->getText());
    EXPECT_TRUE(contains(hero, text(FriendListUI::kGameLabel) + "Hero(LV30) s1")) << hero;
    EXPECT_EQ(str(friendRow("c-8")->getUserString("LastLogin")), "1600000000");
    rightClick(friendRow("c-7"));
    ASSERT_TRUE(menu->context.isExist("PlayerName"));
    EXPECT_EQ(menu->context.get("PlayerName").getString(), "Hero");
    EXPECT_EQ(menu->context.get("PlayerID").getDouble(), 1234.0);
    // The player leaves the menu closed (a click elsewhere on the screen does this).
    menu->getPopupWindow()->hide();

    // Delete: the row goes, the server is asked to remove the friend.
    tab().getList()->selectRange(0, 0);
    click(window("MailDialog/tabFriend/btnDelFriend"));
    EXPECT_EQ(friendRow("c-7"), nullptr);
    // Waiting for exactly one request fixes the positions: the removal is entry 0, and the
    // acceptance further down becomes entry 1.
    ASSERT_TRUE(passUntil([this] { return sent(SnsMessages::kRelayRequest).size() == 1; }));
    EXPECT_EQ(sent(SnsMessages::kRelayRequest)[0].get("1").getString(), "remove_Friend");
    EXPECT_EQ(sent(SnsMessages::kRelayRequest)[0].get("2").getString(), "c-7");

    // Cid's request, accepted: the same cas_id goes back.
    CEGUI::Window* notice = nullptr;
    CEGUI::Window* top = Kest::GUICompat::activeSheet();
    for (std::size_t i = 0; top && i < top->getChildCount(); ++i) {
        if (contains(str(top->getChildAtIdx(i)->getName()), "NoticeMsg")) {
            notice = top->getChildAtIdx(i);
        }
    }
    ASSERT_NE(notice, nullptr);
    render();
    click(window(ceguiStringToUtf8(Kest::GUICompat::fullName(notice)) + "/btnOK"));
    ASSERT_TRUE(passUntil([this] { return sent(SnsMessages::kRelayRequest).size() == 2; }));
    EXPECT_EQ(sent(SnsMessages::kRelayRequest)[1].get("1").getString(), "accept_Friend");
    EXPECT_EQ(sent(SnsMessages::kRelayRequest)[1].get("2").getString(), "c-9");

    // The one-tab add-friend dialog asks the server for a game friend.
    EventRecorder asked({"UI_addGameFriend"});
    click(window("MailDialog/tabFriend/btnAddFriend"));
    ASSERT_TRUE(dialog->getAddFriend()->getRootWindow()->isVisible());
    ASSERT_EQ(dialog->getAddFriend()->getTabControl()->getTabCount(), 1u);
    window("AddFriendDialog/AddFriendTab/Tab 2/txtName2")->setText("Dee");
    render();
    click(window("AddFriendDialog/AddFriendTab/Tab 2/btnAddFriend2"));
    // The event is fired within the click, so it can be checked at once, while the server's copy
    // has to be waited for.
    ASSERT_EQ(asked.fired.size(), 1u);
    ASSERT_TRUE(passUntil([this] { return !sent(FriendMessages::kGameFriendRequest).empty(); }));
    EXPECT_EQ(sent(FriendMessages::kGameFriendRequest)[0].get("1").getString(), "Dee");
}

} // namespace
