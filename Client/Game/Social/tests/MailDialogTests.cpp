// The mail and friends dialog with its mail list and read window, fed by the test game
// server's "mail" script or by the server's messages fired as the connection would: rows,
// their rules and order, opening and taking a mail, the expiry on the refresh timer, the
// toggle and the tab choice. Input goes in through the GUI context.
#include "MailTestSupport.h"

#include "GlyphPages.h"
#include "QorTestSupport.h"
#include "ViewMailUI.h"
#include "WordFilter.h"

#include <OgreImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>

namespace {

using namespace MailTest;
using SocialTest::DroppedLines;
using SocialTest::EventRecorder;

class MailDialogTest : public MailFixture {};

const std::string kGreen = "[colour='FF07F9D2']";

// The process's peak resident memory in KiB.
std::size_t peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoul(line.substr(6));
        }
    }
    return 0;
}

TEST_F(MailDialogTest, TheServersMailboxShowsItsMailsAndTheCashOnDeliveryMailIsTakenAfterAYes)
{
    DroppedLines dropped(*events);
    ASSERT_NO_FATAL_FAILURE(connect("mail.txt"));
    ASSERT_TRUE(passUntil([&] { return rows().size() == 3; }));

    // Newest first; the broken entry 1009 is left out with a line of its own.
    EXPECT_EQ(rowIds(), (std::vector<std::string>{"1002", "1003", "1001"}));
    EXPECT_EQ(rows()[0], row(1002.0));
    EXPECT_EQ(str(Kest::GUICompat::fullName(rows()[1])), "MailDialog/lstMail/list1003");
    ASSERT_EQ(dropped.lines.size(), 1u);
    EXPECT_NE(dropped.lines[0].find("\"Content\" is missing"), std::string::npos);
    struct Row {
        double id;
        std::string text1, newImage, listImage, text3;
    };
    const Row expected[] = {
        {1001.0, kGreen + "From: Ann", "qorDefault/NewMailFlag", "qorDefault/NormalMailIcon",
         "See you at the \\[gate] tonight"},
        {1002.0, "[colour='FF398DF3']Keeper", "", "qorDefault/SystemMailIcon", "Your reward for the week"},
        {1003.0, kGreen + "From: Bob", "qorDefault/NewMailFlag", "ItemIcons/Ring", "The ring you asked for"},
    };
    for (const Row& r : expected) {
        CEGUI::Window* w = row(r.id);
        ASSERT_NE(w, nullptr) << r.id;
        EXPECT_EQ(prop(w, "Text1"), r.text1);
        EXPECT_EQ(prop(w, "NewImage"), r.newImage);
        EXPECT_EQ(prop(w, "ListImage"), r.listImage);
        EXPECT_EQ(prop(w, "Text3"), r.text3);
        EXPECT_EQ(prop(w, "Text2"), "3d 0h");
        EXPECT_EQ(str(w->getUserString("DeleteDate")), "1800259200");
    }
    EXPECT_FALSE(list().getDeleteAllButton()->isDisabled());
    // Unread mail: the HUD's marker shows, and the HUD chose the mail tab for the next opening.
    EXPECT_TRUE(window("GameMainRoot/SystemControlBar/btMailNew")->isVisible());
    EXPECT_EQ(selectedTab(), "MailDialog/tabMail");

    // The player opens the dialog with the HUD's button and clicks Bob's mail.
    click(window("GameMainRoot/SystemControlBar/btMail"));
    ASSERT_TRUE(root()->isVisible());
    render();
    click(row(1003.0));
    ASSERT_TRUE(passUntil([&] { return !sent(MailMessages::kRead).empty(); }));
    EXPECT_EQ(sent(MailMessages::kRead)[0].get("1").getDouble(), 1003.0);
    EXPECT_EQ(prop(row(1003.0), "NewImage"), "");
    // The mail on screen: the sender line as the list shows it, the time, the text, the ring
    // on delivery of 200 gold.
    CEGUI::Window* view = window("ViewMail");
    ASSERT_TRUE(view->isVisible());
    EXPECT_EQ(str(window("ViewMail/UpFrame/lblFromName")->getText()), kGreen + "From: Bob");
    EXPECT_EQ(str(window("ViewMail/UpFrame/lblSendTime")->getText()), "Sent: 2026-12-02 10:00");
    EXPECT_EQ(str(window("ViewMail/txtContent")->getText()), "The ring you asked for\n");
    EXPECT_EQ(str(window("ViewMail/downFrame/lblPayOrGetMoney")->getText()), "Cash on delivery:");
    EXPECT_EQ(str(window("ViewMail/downFrame/lblMoney")->getText()), "200");
    EXPECT_EQ(prop(window("ViewMail/downFrame/imgMoneyIcon"), "Image"), "qorDefault/GoldIcon");
    CEGUI::Window* slot = window("ViewMail/downFrame/imgItem/img");
    ASSERT_EQ(slot->getChildCount(), 1u);
    EXPECT_EQ(slot->getChildAtIdx(0)->getID(), 1u);
    EXPECT_EQ(str(slot->getChildAtIdx(0)->getUserString("ID")), "3001");
    EXPECT_EQ(str(window("ViewMail/btnDelRtnMail")->getText()), "Return");
    EXPECT_FALSE(window("ViewMail/btnReply")->isDisabled());
    EXPECT_FALSE(window("ViewMail/btnGetItemMoney")->isDisabled());

    // The list and the mail on screen: the new flag's red on Ann's row, the gold coin's
    // yellow beside the amount.
    render(3);
    const Ogre::Image shot = screenshot("mail-list-and-read.png");
    const auto pixelIn = [&shot](CEGUI::Window* w, float dx, float dy) {
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        return shot.getColourAt(static_cast<std::uint32_t>(r.d_min.d_x + dx),
                                static_cast<std::uint32_t>(r.d_min.d_y + dy), 0);
    };
    const Ogre::ColourValue flag = pixelIn(row(1001.0), 6, 8);
    EXPECT_GT(flag.r, 0.7f);
    EXPECT_LT(flag.g, 0.4f);
    const Ogre::ColourValue coin = pixelIn(window("ViewMail/downFrame/imgMoneyIcon"), 10, 10);
    EXPECT_GT(coin.r, 0.7f);
    EXPECT_GT(coin.g, 0.6f);
    EXPECT_LT(coin.b, 0.4f);

    // Taking asks first, with the price; Yes sends the request and closes the mail.
    click(window("ViewMail/btnGetItemMoney"));
    CEGUI::Window* box = newestBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(boxText(box), "Pay 200 gold to take the attached item?");
    EXPECT_TRUE(sent(MailMessages::kTakeAttachment).empty());
    answer(box, true);
    ASSERT_TRUE(passUntil([&] { return !sent(MailMessages::kTakeAttachment).empty(); }));
    EXPECT_EQ(sent(MailMessages::kTakeAttachment)[0].get("1").getDouble(), 1003.0);
    EXPECT_FALSE(view->isVisible());

    // Cid's replay mail joins on top; the mail that is no text and the id that is a text are
    // dropped; Ann's mail goes.
    ASSERT_TRUE(passUntil([&] { return rows().size() == 3 && !row(1001.0); }));
    EXPECT_EQ(rowIds(), (std::vector<std::string>{"1004", "1002", "1003"}));
    EXPECT_EQ(prop(row(1004.0), "Text1"), "[colour='FFE5738D']Battle replay");
    EXPECT_EQ(prop(row(1004.0), "ListImage"), "qorDefault/ReplayMailIcon");
    EXPECT_EQ(dropped.lines.size(), 3u);
    EXPECT_EQ(script->failures(), std::vector<std::string>());
}

// A mail opened before the server has sent it: the read dialog shows the empty record, the
// server answers the reading with the mail, and the dialog and the list then show it.
TEST_F(MailDialogTest, AMailOpenedBeforeTheServerSentItShowsOnceTheServerAnswers)
{
    ASSERT_NO_FATAL_FAILURE(
        connectLines(scriptPart("mail.txt", "# --- a mail not yet sent ---", "# --- compose ---")));
    openDialog();
    ASSERT_TRUE(root()->isVisible());
    EXPECT_TRUE(rows().empty());
    DynamicProperty read;
    read.set("id", PropertyValue(1005.0));
    read.set("from", PropertyValue(kGreen + "From: Dan"));
    events->fireEvent("UI_readMail", read);
    CEGUI::Window* view = window("ViewMail");
    ASSERT_TRUE(view->isVisible());
    EXPECT_EQ(str(window("ViewMail/UpFrame/lblSendTime")->getText()), "Sent: ");
    EXPECT_EQ(str(window("ViewMail/txtContent")->getText()), "\n");

    ASSERT_TRUE(passUntil([&] { return row(1005.0) != nullptr; }));
    EXPECT_EQ(sent(MailMessages::kRead).size(), 1u);
    EXPECT_EQ(sent(MailMessages::kRead)[0].get("1").getDouble(), 1005.0);
    EXPECT_EQ(rowIds(), (std::vector<std::string>{"1005"}));
    EXPECT_EQ(prop(row(1005.0), "Text3"), "Found your letter by the well");
    EXPECT_EQ(prop(row(1005.0), "NewImage"), "");
    // The dialog shows the mail the server sent, under the sender line it was opened with.
    ASSERT_TRUE(view->isVisible());
    EXPECT_EQ(str(window("ViewMail/UpFrame/lblFromName")->getText()), kGreen + "From: Dan");
    EXPECT_EQ(str(window("ViewMail/UpFrame/lblSendTime")->getText()), "Sent: 2026-12-05 10:00");
    EXPECT_EQ(str(window("ViewMail/txtContent")->getText()), "Found your letter by the well\n");
    EXPECT_EQ(str(window("ViewMail/btnDelRtnMail")->getText()), "Delete");
    EXPECT_TRUE(window("ViewMail/btnGetItemMoney")->isDisabled());
    // Read as the server sent it: no marker on the HUD.
    EXPECT_FALSE(window("GameMainRoot/SystemControlBar/btMailNew")->isVisible());

    // Its buttons act on that mail: the reply goes to Dan, the deletion names 1005.
    EventRecorder requests({"UI_delrtnMail", "UI_showNewMail"});
    click(window("ViewMail/btnDelRtnMail"));
    click(window("ViewMail/btnReply"));
    ASSERT_EQ(requests.names(), (std::vector<std::string>{"UI_delrtnMail", "UI_showNewMail"}));
    EXPECT_EQ(requests.fired[0].second.get("id").getDouble(), 1005.0);
    EXPECT_EQ(requests.fired[1].second.get("ToName").getString(), "Dan");
    EXPECT_EQ(script->failures(), std::vector<std::string>());
}

TEST_F(MailDialogTest, TheSenderLineAndTheIconFollowTheirRuleTables)
{
    struct Case {
        const char* what;
        double admin, returned, item;
        const char* replay;
        std::string text1, listImage;
    };
    const Case cases[] = {
        {"plain", 0, 0, 0, "", kGreen + "From: Ann\\[GM]", "qorDefault/NormalMailIcon"},
        {"returned", 0, 1, 0, "", kGreen + "Returned by: Ann\\[GM]", "qorDefault/NormalMailIcon"},
        {"item and replay", 0, 0, 2001, "r.rep", "[colour='FFE5738D']Battle replay", "ItemIcons/Gem"},
        {"system and returned", 1, 1, 0, "", "[colour='FF398DF3']Ann\\[GM]", "qorDefault/SystemMailIcon"},
        {"system with item", 1, 0, 2001, "", "[colour='FF398DF3']Ann\\[GM]", "qorDefault/SystemMailIcon"},
        {"replay", 0, 0, 0, "r.rep", "[colour='FFE5738D']Battle replay", "qorDefault/ReplayMailIcon"},
    };
    double id = 1.0;
    for (const Case& c : cases) {
        DynamicProperty bag = mailBag(id, "Ann[GM]");
        bag.set("IsFromAdmin", PropertyValue(c.admin));
        bag.set("IsReturn", PropertyValue(c.returned));
        bag.set("AttachedItem", PropertyValue(c.item));
        bag.set("AttachedItemIcon", PropertyValue("set:ItemIcons image:Gem"));
        bag.set("AttachedReplay", PropertyValue(c.replay));
        mailChanged(bag);
        CEGUI::Window* w = row(id);
        ASSERT_NE(w, nullptr) << c.what;
        EXPECT_EQ(prop(w, "Text1"), c.text1) << c.what;
        EXPECT_EQ(prop(w, "ListImage"), c.listImage) << c.what;
        id += 1.0;
    }
    EXPECT_EQ(rows().size(), 6u);
}

TEST_F(MailDialogTest, AChangedMailRefreshesItsRowInPlaceAndAnExpiredOneKeepsItsTimeText)
{
    mailbox({mailBag(1.0), mailBag(2.0)});
    CEGUI::Window* first = row(1.0);
    DynamicProperty changed = mailBag(1.0, "Ann", "changed");
    changed.set("IsRead", PropertyValue(1.0));
    changed.set("DeleteDate", PropertyValue(double(kNowSeconds)));
    mailChanged(changed);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(row(1.0), first);
    EXPECT_EQ(prop(first, "Text3"), "changed");
    EXPECT_EQ(prop(first, "NewImage"), "");
    // No time left: the old text stays until the refresh takes the row away.
    EXPECT_EQ(prop(first, "Text2"), "3d 0h");
    EXPECT_EQ(str(first->getUserString("DeleteDate")), "1800000000");
}

TEST_F(MailDialogTest, HostileMailsShowAsTypedAndTheirRowsDrawAStartOfTheirText)
{
    const std::string yellow = "[colour='FFFFFF00']";
    std::string markup;
    while (markup.size() < 100000) {
        markup += yellow + "GM ";
    }
    const std::string megabyte(1 << 20, 'x');
    DynamicProperty system = mailBag(4.0, "Keeper", std::string(600, 's'));
    system.set("IsFromAdmin", PropertyValue(1.0));
    mailbox({mailBag(1.0, yellow + "GM", "<" + yellow + "Your account is locked"),
             mailBag(2.0, "Eve", markup), mailBag(3.0, std::string(1000, 'n'), megabyte), system,
             mailBag(5.0, "\\" + yellow + "GM", "\\[font='NoSuchFont']Server restart")});
    // The sender line and the text's line of the list: a player's markup shows as typed, a
    // backslash before it too, and a row draws the first characters of a long text.
    const struct {
        double id;
        std::string text1, text3;
    } expected[] = {
        {1.0, kGreen + "From: \\" + yellow + "GM", "<\\" + yellow + "Your account is locked"},
        {2.0, kGreen + "From: Eve", escapeChatText(capCharacters(markup, MailListUI::kRowTextChars))},
        {3.0, kGreen + "From: " + std::string(MailCtrl::kMaxNameChars, 'n'),
         std::string(MailListUI::kRowTextChars, 'x')},
        {4.0, "[colour='FF398DF3']Keeper", std::string(MailListUI::kRowTextChars, 's')},
        {5.0, kGreen + "From: \\\\\\" + yellow + "GM", "\\\\\\[font='NoSuchFont']Server restart"},
    };
    for (const auto& e : expected) {
        CEGUI::Window* w = row(e.id);
        ASSERT_NE(w, nullptr) << e.id;
        EXPECT_EQ(prop(w, "Text1"), e.text1) << e.id;
        EXPECT_EQ(prop(w, "Text3"), e.text3) << e.id;
    }
    // The records keep the bodies as the server sent them, up to the byte bound.
    EXPECT_TRUE(mail->getMails().at(2.0).Content == capBytes(markup, MailCtrl::kMaxContentBytes));
    EXPECT_TRUE(mail->getMails().at(3.0).Content == std::string(MailCtrl::kMaxContentBytes, 'x'));
    EXPECT_EQ(mail->getMails().at(4.0).Content, std::string(600, 's'));
    // The list draws, the sender's tag never reaching the GUI.
    click(window("GameMainRoot/SystemControlBar/btMail"));
    ASSERT_TRUE(root()->isVisible());
    render();
    // The long mail opened: the read window holds the body as kept.
    click(row(3.0));
    ASSERT_TRUE(window("ViewMail")->isVisible());
    // A word longer than a line comes in pieces of a line or so.
    const std::string shown = str(window("ViewMail/txtContent")->getText());
    EXPECT_TRUE(shown ==
                breakLongWords(std::string(MailCtrl::kMaxContentBytes, 'x'), ViewMailUI::kLongestWord) +
                    "\n");
    render(2);
    // The read window stands over the list: it goes before the next row is clicked.
    events->fireEvent("UI_hideViewMail", DynamicProperty());
    click(row(5.0));
    ASSERT_TRUE(window("ViewMail")->isVisible());
    EXPECT_EQ(str(window("ViewMail/txtContent")->getText()), "\\[font='NoSuchFont']Server restart\n");
    EXPECT_EQ(str(window("ViewMail/UpFrame/lblFromName")->getText()),
              kGreen + "From: \\\\\\" + yellow + "GM");
    render(2);
}

TEST_F(MailDialogTest, AMailboxOfMegabyteBodiesIsKeptBoundedAndOpensInShortFrames)
{
    // Thirty mails of 1 MB each, in one mailbox message as the server may send it.
    std::vector<DynamicProperty> bags;
    std::string body;
    while (body.size() < (1u << 20)) {
        body += "\xE4\xBD\xA0 [colour='FFFFFF00']GM\\ ";
    }
    for (int i = 1; i <= 30; ++i) {
        bags.push_back(mailBag(i, "Eve", body));
    }
    const std::size_t peakBefore = peakKiB();
    auto start = std::chrono::steady_clock::now();
    mailbox(bags);
    const double arrival =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::size_t kept = 0;
    for (const auto& [id, record] : mail->getMails()) {
        kept += record.Content.size();
        // Cut between characters: the kept text is the body's start, and valid UTF-8.
        EXPECT_EQ(record.Content, body.substr(0, record.Content.size())) << id;
        EXPECT_LE(record.Content.size(), MailCtrl::kMaxContentBytes) << id;
        EXPECT_GT(record.Content.size(), MailCtrl::kMaxContentBytes - 4) << id;
    }
    EXPECT_LE(kept, 30 * MailCtrl::kMaxContentBytes);
    double longest = 0;
    const auto frame = [&](const std::function<void()>& act) {
        start = std::chrono::steady_clock::now();
        act();
        render(1);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        longest = std::max(longest, ms);
    };
    // Opened as a click on their rows opens them.
    const auto open = [&](double id) {
        DynamicProperty read;
        read.set("id", PropertyValue(id));
        read.set("from", PropertyValue(prop(row(id), "Text1")));
        events->fireEvent("UI_readMail", read);
    };
    frame([&] { click(window("GameMainRoot/SystemControlBar/btMail")); });
    frame([&] { open(7.0); });
    ASSERT_TRUE(window("ViewMail")->isVisible());
    EXPECT_EQ(str(window("ViewMail/txtContent")->getText()).size(),
              mail->getMails().at(7.0).Content.size() + 1);
    frame([&] { open(8.0); });
    frame([] {});
    // Measured, never asserted: for the record.
    std::cout << "[ frame    ] 30 mails of 1 MB: arrival " << arrival << " ms, longest frame " << longest
              << " ms, peak memory " << peakKiB() / 1024 << " MiB (" << peakBefore / 1024 << " MiB before)"
              << std::endl;
}

// One word of 64 KiB, and a system mail of 10 MB kept to its first 64 KiB: the read window
// wraps a word longer than its line only in pieces of a line or so, so that opening either
// costs a short frame (one word once cost a frame of 3.2 s, the cut body 4.7 s); the body cut
// short is said in the log, once.
TEST_F(MailDialogTest, OneLongWordOpensInAShortFrameAndABodyCutShortIsSaid)
{
    std::string tenMegabytes;
    while (tenMegabytes.size() < (10u << 20)) {
        tenMegabytes += "\xE4\xBD\xA0";
    }
    DynamicProperty system = mailBag(2.0, "Keeper", tenMegabytes);
    system.set("IsFromAdmin", PropertyValue(1.0));
    f.log->clear();
    mailbox({mailBag(1.0, "Eve", std::string(64 << 10, 'W')), system});
    EXPECT_EQ(f.log->count("MailCtrl: the body of mail 2 (" + std::to_string(tenMegabytes.size()) +
                           " bytes) is kept to its first 65536 bytes"),
              1u)
        << f.log->text();
    EXPECT_EQ(f.log->count("MailCtrl: the body of mail"), 1u);
    click(window("GameMainRoot/SystemControlBar/btMail"));
    render(1);
    const std::size_t peakBefore = QorTest::peakMemoryKiB();
    double longest = 0;
    for (const double id : {1.0, 2.0}) {
        SCOPED_TRACE(id);
        events->fireEvent("UI_hideViewMail", DynamicProperty());
        const auto start = std::chrono::steady_clock::now();
        DynamicProperty read;
        read.set("id", PropertyValue(id));
        read.set("from", PropertyValue(prop(row(id), "Text1")));
        events->fireEvent("UI_readMail", read);
        render(1);
        longest = std::max(
            longest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ASSERT_TRUE(window("ViewMail")->isVisible());
        // No run of the text between two breaks is longer than a piece.
        const CEGUI::String shown = window("ViewMail/txtContent")->getText();
        std::size_t run = 0;
        std::size_t longestRun = 0;
        for (std::size_t i = 0; i < shown.length(); ++i) {
            run = shown[i] == ' ' || shown[i] == '\n' ? 0 : run + 1;
            longestRun = std::max(longestRun, run);
        }
        EXPECT_LE(longestRun, ViewMailUI::kLongestWord);
    }
    std::cout << "[ frame    ] one word of 64 KiB, a body of 10 MB kept to 64 KiB: longest frame " << longest
              << " ms, peak memory " << QorTest::peakMemoryKiB() / 1024 << " MiB (" << peakBefore / 1024
              << " MiB before)" << std::endl;
}

// A row whose sender and text hold a character of every glyph page: the frames draw its pages
// a few at a time and show it once they are drawn, whole (one such row once cost a frame of
// 1.66 s); the rows of other mails show at once.
TEST_F(MailDialogTest, ARowOfEveryGlyphPageIsDrawnOverFramesAndShowsWhole)
{
    click(window("GameMainRoot/SystemControlBar/btMail"));
    render(1);
    const std::string pages = UITest::everyPage();
    std::size_t drawn = UITest::DrawnPages::all();
    const std::size_t peakBefore = QorTest::peakMemoryKiB();
    auto start = std::chrono::steady_clock::now();
    mailbox({mailBag(1.0, "Eve", "plain"), mailBag(2.0, "Mallory", pages)});
    double longest =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(UITest::DrawnPages::all() - drawn, GlyphPages::kNewPagesPerFrame);
    ASSERT_NE(row(2.0), nullptr);
    EXPECT_EQ(prop(row(1.0), "Text3"), "plain");
    int frames = 0;
    while (GlyphPages::shared().waits(*row(2.0), "Text3") && frames < 400) {
        drawn = UITest::DrawnPages::all();
        start = std::chrono::steady_clock::now();
        render(1);
        longest = std::max(
            longest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        EXPECT_LE(UITest::DrawnPages::all() - drawn, GlyphPages::kNewPagesPerFrame + 1) << "frame " << frames;
        ++frames;
    }
    EXPECT_GE(frames, 50) << "drawn over frames, not in one";
    EXPECT_EQ(prop(row(2.0), "Text3"), escapeChatText(capCharacters(pages, MailListUI::kRowTextChars)));
    std::cout << "[ frame    ] a mail row of 247 glyph pages: shown after " << frames
              << " frames, longest frame " << longest << " ms, peak memory "
              << QorTest::peakMemoryKiB() / 1024 << " MiB (" << peakBefore / 1024 << " MiB before)"
              << std::endl;
}

TEST_F(MailDialogTest, ExpiredRowsGoAtTheNextTickWhileTheDialogIsOpenAndTheTimersRestWhileItIsClosed)
{
    DynamicProperty soon = mailBag(1.0);
    soon.set("DeleteDate", PropertyValue(double(kNowSeconds + 60)));
    DynamicProperty later = mailBag(2.0);
    later.set("DeleteDate", PropertyValue(double(kNowSeconds + 7200)));
    mailbox({soon, later, mailBag(3.0)});
    EXPECT_FALSE(TimerManager::getSingleton().isRunning(MailFriendDlg::kMailTimer));

    openDialog();
    EXPECT_TRUE(TimerManager::getSingleton().isRunning(MailFriendDlg::kMailTimer));
    EXPECT_TRUE(TimerManager::getSingleton().isRunning(MailFriendDlg::kReportTimer));
    nowMs += 61 * 1000;
    passSeconds(4.0f);
    EXPECT_EQ(rows().size(), 3u);
    passSeconds(1.5f);
    EXPECT_EQ(rowIds(), (std::vector<std::string>{"3", "2"}));
    EXPECT_EQ(prop(row(2.0), "Text2"), "1h 58min");
    // The record stays in the controller's table: only the list lets it go.
    EXPECT_EQ(mail->getMails().count(1.0), 1u);

    // Closed, nothing refreshes: the second mail's row outlives its expiry.
    click(window("GameMainRoot/SystemControlBar/btMail"));
    ASSERT_FALSE(root()->isVisible());
    EXPECT_FALSE(TimerManager::getSingleton().isRunning(MailFriendDlg::kMailTimer));
    EXPECT_FALSE(TimerManager::getSingleton().isRunning(MailFriendDlg::kReportTimer));
    nowMs += 7200 * 1000;
    passSeconds(6.0f);
    EXPECT_EQ(rows().size(), 2u);
    // Opening again refreshes at once.
    openDialog();
    EXPECT_EQ(rowIds(), (std::vector<std::string>{"3"}));
}

TEST_F(MailDialogTest, TheToggleOpensClosesOrRaisesTheDialog)
{
    struct Case {
        const char* what;
        bool visible, active;
        const char* lastDeactivated;
        const char* key;
        bool open;
    };
    const Case cases[] = {
        {"hidden", false, false, "", nullptr, true},
        {"in front", true, true, "", nullptr, false},
        {"focus just taken by the button", true, false, "MailDialog", nullptr, false},
        {"behind another window", true, false, "NewMailDialog", nullptr, true},
        {"hidden, forced closed", false, false, "", "ForceClose", false},
        {"in front, forced open", true, true, "", "ForceOpen", true},
        {"behind, forced closed", true, false, "NewMailDialog", "ForceClose", false},
    };
    for (const Case& c : cases) {
        root()->setVisible(c.visible);
        if (c.active) {
            root()->activate();
        } else {
            events->fireEvent("UI_showNewMail", [] {
                DynamicProperty args;
                args.set("ToName", PropertyValue(""));
                return args;
            }());
        }
        ASSERT_EQ(root()->isActive(), c.active) << c.what;
        lastDeactivated = c.lastDeactivated;
        closeWindowStack.clear();
        DynamicProperty args;
        if (c.key) {
            args.set(c.key, PropertyValue(1.0));
        }
        events->fireEvent("UI_ClickMailButton", args);
        EXPECT_EQ(root()->isVisible(), c.open) << c.what;
        if (c.open) {
            EXPECT_TRUE(root()->isActive()) << c.what;
        }
        EXPECT_EQ(TimerManager::getSingleton().isRunning(MailFriendDlg::kMailTimer), c.open) << c.what;
        EXPECT_EQ(!closeWindowStack.empty() && closeWindowStack.back() == "MailDialog", c.open) << c.what;
        EXPECT_EQ(root()->getParent(), Kest::GUICompat::activeSheet());
    }
}

TEST_F(MailDialogTest, TheHudsButtonClosesTheDialogInFrontAndEscapeClosesItToo)
{
    click(window("GameMainRoot/SystemControlBar/btMail"));
    ASSERT_TRUE(root()->isVisible());
    ASSERT_TRUE(root()->isActive());
    // The click on the button takes the focus from the dialog, which then closes.
    click(window("GameMainRoot/SystemControlBar/btMail"));
    EXPECT_EQ(str(lastDeactivated), "MailDialog");
    EXPECT_FALSE(root()->isVisible());

    click(window("GameMainRoot/SystemControlBar/btMail"));
    ASSERT_TRUE(root()->isVisible());
    closeTopWindow();
    EXPECT_FALSE(root()->isVisible());
    EXPECT_FALSE(TimerManager::getSingleton().isRunning(MailFriendDlg::kMailTimer));
}

TEST_F(MailDialogTest, TheTabChoiceWaitsForTheNextOpeningAndAnOpenDialogKeepsItsTab)
{
    struct Case {
        bool visible;
        std::vector<const char*> keys;
        const char* tab;
    };
    const Case cases[] = {
        {false, {"Mail"}, "MailDialog/tabMail"},
        {false, {"Mail", "BattleReport"}, "MailDialog/tabBattleReport"},
        {false, {"BattleReport"}, "MailDialog/tabBattleReport"},
        {true, {"Mail"}, "MailDialog/tabFriend"},
        {false, {}, "MailDialog/tabFriend"},
    };
    for (const Case& c : cases) {
        dialog->getTabControl()->setSelectedTabAtIndex(1);
        ASSERT_EQ(selectedTab(), "MailDialog/tabFriend");
        root()->setVisible(c.visible);
        DynamicProperty args;
        for (const char* key : c.keys) {
            args.set(key, PropertyValue(Integer(1)));
        }
        events->fireEvent("UI_SelectedTab", args);
        EXPECT_EQ(selectedTab(), c.tab) << c.keys.size() << " keys, visible " << c.visible;
    }
}

TEST_F(MailDialogTest, TheDialogStandsWithFourTabsInOrderAndTheFriendTabFirstChosen)
{
    CEGUI::TabControl* page = dialog->getTabControl();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->getTabCount(), 4u);
    const char* tabs[] = {"MailDialog/tabMail", "MailDialog/tabFriend", "MailDialog/tabBattleReport",
                          "MailDialog/tabBlacklist"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(page->getTabContentsAtIndex(i), window(tabs[i])) << tabs[i];
    }
    EXPECT_EQ(selectedTab(), "MailDialog/tabFriend");
    EXPECT_FALSE(root()->isVisible());
    EXPECT_TRUE(list().getDeleteAllButton()->isDisabled());
    // The windows the other tabs' views look for stand ready.
    for (const char* name :
         {"MailDialog/tabFriend/lstFriend", "MailDialog/tabFriend/labMsg", "MailDialog/tabFriend/txtMsg",
          "MailDialog/tabFriend/btnSendMsg", "MailDialog/tabFriend/btnAddFriend", "MailDialog/tabFriend/btnDelFriend",
          "MailDialog/tabFriend/ListFrame", "MailDialog/tabBattleReport/lstBattleReport",
          "MailDialog/tabBattleReport/btnReplay", "MailDialog/tabBattleReport/btnBattleReport",
          "MailDialog/tabBattleReport/btnViewMerge", "MailDialog/tabBlacklist/lstBlacklist",
          "MailDialog/tabBlacklist/btnAddBlackList", "MailDialog/tabBlacklist/btnDelBlackList",
          "MailDialog/tabMail/btnNewMail"}) {
        EXPECT_NE(window(name), nullptr) << name;
    }
}

TEST_F(MailDialogTest, DeleteAllAsksFirstAndTheRowsWaitForTheServer)
{
    ASSERT_NO_FATAL_FAILURE(connectLines({"sleep 10"}));
    mailbox({mailBag(1.0), mailBag(2.0)});
    openDialog();
    dialog->getTabControl()->setSelectedTabAtIndex(0);
    render();
    click(list().getDeleteAllButton());
    CEGUI::Window* box = newestBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(boxText(box), getText("UI_MAIL_DELALL_CONFIRM").toUtf8());
    answer(box, false);
    click(list().getDeleteAllButton());
    answer(newestBox(), true);
    ASSERT_TRUE(passUntil([&] { return sent(MailMessages::kDeleteAll).size() == 1; }));
    EXPECT_EQ(rows().size(), 2u);
    // The server's answer empties the list, and the button goes off.
    mailbox({});
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(list().getDeleteAllButton()->isDisabled());
}

TEST_F(MailDialogTest, TheReadDialogsTextsAndButtonsFollowTheMailsKind)
{
    ASSERT_NO_FATAL_FAILURE(connectLines({"sleep 10"}));
    struct Case {
        const char* what;
        double admin, returned, money, bound, item;
        const char* replay;
        std::string button, caption, amount, moneyImage, attachmentImage;
        bool reply, take;
        // What the delete-or-return button does: "" sends at once, otherwise the box's text.
        std::string asks;
    };
    const Case cases[] = {
        {"returned with item", 0, 1, 0, 0, 2001, "", "Delete", "Money attached:", "0", "", "", false, true,
         getText("UI_MAIL_DEL_CONFIRM").toUtf8()},
        {"ordinary with 500", 0, 0, 500, 0, 0, "", "Return", "Money attached:", "500", "qorDefault/GoldIcon", "",
         true, true, ""},
        {"ordinary without anything", 0, 0, 0, 0, 0, "", "Delete", "Money attached:", "0", "qorDefault/GoldIcon", "",
         true, false, ""},
        {"system with bound money", 1, 0, 0, 40, 0, "", "Delete", "Money attached:", "40", "qorDefault/GoldBitsIcon",
         "", false, true, getText("UI_MAIL_DEL_CONFIRM").toUtf8()},
        {"replay", 0, 0, 0, 0, 0, "r.rep", "Delete", "Money attached:", "0", "qorDefault/GoldBitsIcon",
         "qorDefault/ReplayMailIcon", false, false, ""},
        {"cash on delivery in bound money", 0, 0, 0, -30, 0, "", "Return", "Cash on delivery:", "30",
         "qorDefault/GoldBitsIcon", "", true, false, ""},
    };
    EventRecorder requests({"UI_delrtnMail"});
    double id = 1.0;
    for (const Case& c : cases) {
        DynamicProperty bag = mailBag(id, "Ann");
        bag.set("IsFromAdmin", PropertyValue(c.admin));
        bag.set("IsReturn", PropertyValue(c.returned));
        bag.set("AttachedMoney", PropertyValue(c.money));
        bag.set("AttachedBoundMoney", PropertyValue(c.bound));
        bag.set("AttachedItem", PropertyValue(c.item));
        bag.set("AttachedItemIcon", PropertyValue("set:ItemIcons image:Gem"));
        bag.set("AttachedItemStack", PropertyValue(2.0));
        bag.set("AttachedReplay", PropertyValue(c.replay));
        mailChanged(bag);
        DynamicProperty read;
        read.set("id", PropertyValue(id));
        read.set("from", PropertyValue("[colour='FF07F9D2']From: Ann"));
        events->fireEvent("UI_readMail", read);
        ASSERT_TRUE(window("ViewMail")->isVisible()) << c.what;
        EXPECT_EQ(str(window("ViewMail/btnDelRtnMail")->getText()), c.button) << c.what;
        EXPECT_EQ(str(window("ViewMail/downFrame/lblPayOrGetMoney")->getText()), c.caption) << c.what;
        EXPECT_EQ(str(window("ViewMail/downFrame/lblMoney")->getText()), c.amount) << c.what;
        EXPECT_EQ(prop(window("ViewMail/downFrame/imgMoneyIcon"), "Image"), c.moneyImage) << c.what;
        EXPECT_EQ(window("ViewMail/downFrame/imgItem/img")->getChildCount(), c.item != 0 ? 1u : 0u) << c.what;
        if (c.item == 0) {
            EXPECT_EQ(prop(window("ViewMail/downFrame/imgItem/img"), "Image"), c.attachmentImage) << c.what;
        }
        EXPECT_EQ(!window("ViewMail/btnReply")->isDisabled(), c.reply) << c.what;
        EXPECT_EQ(!window("ViewMail/btnGetItemMoney")->isDisabled(), c.take) << c.what;

        requests.fired.clear();
        render();
        click(window("ViewMail/btnDelRtnMail"));
        if (c.asks.empty()) {
            ASSERT_EQ(requests.fired.size(), 1u) << c.what;
            EXPECT_EQ(newestBox(), nullptr) << c.what;
        } else {
            EXPECT_TRUE(requests.fired.empty()) << c.what;
            CEGUI::Window* box = newestBox();
            ASSERT_NE(box, nullptr) << c.what;
            EXPECT_EQ(boxText(box), c.asks) << c.what;
            answer(box, true);
            ASSERT_EQ(requests.fired.size(), 1u) << c.what;
        }
        EXPECT_EQ(requests.fired[0].second.get("id").getDouble(), id) << c.what;
        // The dialog waits for the server to remove the mail.
        EXPECT_TRUE(window("ViewMail")->isVisible()) << c.what;
        id += 1.0;
    }
}

TEST_F(MailDialogTest, TheReadDialogKeepsItsCopyWhenTheTableIsReplacedAndReplyOpensTheCompose)
{
    mailbox({mailBag(5.0, "Ann[1]", "text")});
    DynamicProperty read;
    read.set("id", PropertyValue(5.0));
    read.set("from", PropertyValue("line"));
    events->fireEvent("UI_readMail", read);
    ASSERT_TRUE(window("ViewMail")->isVisible());
    // A forged show event names no record of the controller's: it is refused.
    DroppedLines dropped(*events);
    DynamicProperty forged;
    forged.set("mail", PropertyValue(Integer(12345)));
    forged.set("from", PropertyValue("x"));
    events->fireEvent("UI_showSelectMail", forged);
    EXPECT_EQ(dropped.lines.size(), 1u);
    EXPECT_EQ(str(window("ViewMail/txtContent")->getText()), "text\n");

    // The reply goes to the shown mail's sender, whatever became of the record.
    EventRecorder compose({"UI_showNewMail"});
    mail->onMailbox("_p_164", DynamicProperty());
    ASSERT_FALSE(window("ViewMail")->isVisible());
    window("ViewMail")->show();
    click(window("ViewMail/btnReply"));
    ASSERT_EQ(compose.fired.size(), 1u);
    EXPECT_EQ(compose.fired[0].second.get("ToName").getString(), "Ann[1]");
    EXPECT_FALSE(window("ViewMail")->isVisible());
    EXPECT_TRUE(window("NewMailDialog")->isVisible());
    EXPECT_EQ(str(window("NewMailDialog/txtMailTo")->getText()), "Ann[1]");
}

} // namespace
