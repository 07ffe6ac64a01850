// The mail controller: the table from the server's mailbox messages, the money rule, what
// counts as new, the mailbox's limit, and the requests it sends for the UI.
#include "MailTestSupport.h"
#include "ObjectHandles.h"

#include <gtest/gtest.h>

namespace {

using namespace MailTest;
using SocialTest::DroppedLines;
using SocialTest::EventRecorder;

// Puts the mail controller through server messages and UI events and checks what comes of them:
// the records in getMails(), the events fired for the UI, the lines about dropped input and the
// requests that reach the test server. Server messages are built as bags and handed over by
// serverSends, mailbox and mailChanged, while the two tests that look at sent() call connectLines
// first. An EventRecorder or DroppedLines has to stand before the message whose effects it
// catches, and several tests build theirs after the setup mail to keep its events out of the
// counts.
class MailCtrlTest : public MailFixture {};

TEST_F(MailCtrlTest, TheMailboxKeepsTheLaterOfTwoEntriesAndSkipsOnlyTheBrokenOnes)
{
    EventRecorder fired({"UI_addAllMailtoList", "UI_hideViewMail", "UI_NewMail"});
    DroppedLines dropped(*events);
    DynamicProperty missing = mailBag(5.0);
    missing.remove("Content");
    DynamicProperty mistyped = mailBag(6.0);
    // IsRead travels as a floating-point number, so a text here breaks the entry by its type,
    // while the entry above breaks by a missing field.
    mistyped.set("IsRead", PropertyValue("no"));
    DynamicProperty read = mailBag(7.0, "Ann", "first");
    read.set("IsRead", PropertyValue(1.0));

    DynamicProperty message;
    message.set("1", binary(read));
    message.set("2", binary(missing));
    // Entry "3" has the same mail ID as entry "1", so it replaces that record whole. The first
    // copy was read and this one is unread, which is why UI_NewMail must carry 1 further down.
    message.set("3", binary(mailBag(7.0, "Ann", "second")));
    message.set("4", binary(mistyped));
    message.set("5", PropertyValue("not a bag"));
    message.set("__PacketStampClock", PropertyValue(Integer(12)));
    message.set("__PacketStampTime", PropertyValue(Integer(34)));
    serverSends(MailMessages::kMailbox, message);

    ASSERT_EQ(mail->getMails().size(), 1u);
    EXPECT_EQ(mail->getMails().at(7.0).Content, "second");
    EXPECT_EQ(fired.names(),
              (std::vector<std::string>{"UI_addAllMailtoList", "UI_hideViewMail", "UI_NewMail"}));
    EXPECT_EQ(fired.fired[2].second.get("Mail").getInteger(), 1);
    // The missing field, the mistyped one and the text that is no bag: one line each; the
    // receive stamps are no mails and say nothing.
    ASSERT_EQ(dropped.lines.size(), 3u);
    // The lines come in the order of the entry keys: "2" lacks Content, "4" has the mistyped
    // IsRead.
    EXPECT_NE(dropped.lines[0].find("\"Content\" is missing"), std::string::npos) << dropped.lines[0];
    EXPECT_NE(dropped.lines[1].find("\"IsRead\" is not flt"), std::string::npos) << dropped.lines[1];

    // An empty mailbox empties the table and reports no new mail.
    serverSends(MailMessages::kMailbox, DynamicProperty());
    EXPECT_TRUE(mail->getMails().empty());
    // UI_NewMail is the last of the three recorded events, so back() is the one with the "Mail"
    // key.
    EXPECT_EQ(fired.fired.back().second.get("Mail").getInteger(), 0);
}

TEST_F(MailCtrlTest, CashOnDeliveryAsksForOneKindOfMoneyOnly)
{
    struct Case {
        double money, bound, storedBound;
    };
    // A negative amount is cash on delivery. When both are negative the bound amount is stored as
    // 0 and the other stays: -100 and -50 become -100 and 0. With one negative at most, both are
    // kept, so 0 and -50 stay 0 and -50.
    const Case cases[] = {{-100, -50, 0}, {100, -50, -50}, {-100, 50, 50}, {0, -50, -50}, {-1, -1, 0}};
    for (const Case& c : cases) {
        // The same ID in each pass, so a case overwrites the record of the one before it and the
        // table holds a single mail.
        DynamicProperty bag = mailBag(1.0);
        bag.set("AttachedMoney", PropertyValue(c.money));
        bag.set("AttachedBoundMoney", PropertyValue(c.bound));
        mailChanged(bag);
        const MailRecord& stored = mail->getMails().at(1.0);
        EXPECT_EQ(stored.AttachedMoney, c.money) << c.money << " " << c.bound;
        EXPECT_EQ(stored.AttachedBoundMoney, c.storedBound) << c.money << " " << c.bound;
    }
}

TEST_F(MailCtrlTest, AMailIsNewWhileUnreadAndBeforeItsExpiryOnTheServerClock)
{
    struct Case {
        double deleteDate, isRead;
        std::int64_t nowMs;
        bool isNew;
    };
    // The expiry is in seconds and the clock in milliseconds. The expiry is cut to whole seconds
    // and must lie after the clock: 1001.9 counts as 1001, which is already reached at 1001000 ms,
    // while 1001 is still ahead at 1000999 ms.
    const Case cases[] = {
        {1000.0, 0.0, 1000 * 1000, false},    // expires this second
        {1001.0, 0.0, 1000 * 1000, true},     // one second left
        {1001.0, 0.0, 1000 * 1000 + 999, true},
        {1001.9, 0.0, 1001 * 1000, false},    // the expiry's fraction does not count
        {5000.0, 1.0, 1000 * 1000, false},    // read
    };
    EventRecorder fired({"UI_NewMail"});
    for (const Case& c : cases) {
        // The clock is set before the message, because the controller works out what is new while
        // it handles the changed mail.
        nowMs = c.nowMs;
        DynamicProperty bag = mailBag(1.0);
        bag.set("DeleteDate", PropertyValue(c.deleteDate));
        bag.set("IsRead", PropertyValue(c.isRead));
        mailChanged(bag);
        // Stops the test here if nothing was recorded, since back() on an empty vector is
        // undefined.
        ASSERT_FALSE(fired.fired.empty());
        EXPECT_EQ(fired.fired.back().second.get("Mail").getInteger(), c.isNew ? 1 : 0)
            << c.deleteDate << " at " << c.nowMs;
    }
}

TEST_F(MailCtrlTest, AFullMailboxRefusesANewMailButTakesAChangedOne)
{
    // IDs 1 to 30 fill the mailbox exactly to its limit, so 31 is the first that finds no room and
    // 12 is one already held.
    std::vector<DynamicProperty> thirty;
    for (int id = 1; id <= 30; ++id) {
        thirty.push_back(mailBag(id));
    }
    mailbox(thirty);
    ASSERT_EQ(mail->getMails().size(), 30u);
    EventRecorder fired({"UI_addMailtoList", "UI_NewMail"});

    mailChanged(mailBag(31.0));
    EXPECT_EQ(mail->getMails().count(31.0), 0u);
    // A refused mail must not reach the list either: a row without a record behind it could not be
    // opened as that mail.
    EXPECT_TRUE(fired.fired.empty());
    CEGUI::Window* box = newestBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(boxText(box), getText("UI_MAIL_MAILBOXFULL").toUtf8());
    answer(box, true);

    // A check of the table's size alone would refuse this one too. The ID has to be looked up
    // first, as replacing a held mail needs no room.
    mailChanged(mailBag(12.0, "Ann", "changed"));
    EXPECT_EQ(mail->getMails().size(), 30u);
    EXPECT_EQ(mail->getMails().at(12.0).Content, "changed");
    EXPECT_EQ(fired.names(), (std::vector<std::string>{"UI_addMailtoList", "UI_NewMail"}));
}

TEST_F(MailCtrlTest, BadMessagesAreLoggedAndChangeNothing)
{
    mailbox({mailBag(1.0)});
    DroppedLines dropped(*events);
    EventRecorder fired({"UI_addMailtoList", "UI_delFromMailList", "UI_NewMail"});
    DynamicProperty notText;
    notText.set("1", PropertyValue(3.0));
    serverSends(MailMessages::kMailChanged, notText);
    DynamicProperty lacking = mailBag(2.0);
    lacking.remove("AttachedReplay");
    mailChanged(lacking);
    DynamicProperty textId;
    // The table holds mail 1, so a text "1" that was converted to a number would delete it. The
    // count at the end shows that it is not.
    textId.set("1", PropertyValue("1"));
    serverSends(MailMessages::kMailGone, textId);
    // A mail-gone message without an ID is an error and gets a line, unlike an empty mailbox
    // message, which is valid and clears the table.
    serverSends(MailMessages::kMailGone, DynamicProperty());

    EXPECT_EQ(dropped.lines.size(), 4u);
    EXPECT_TRUE(fired.fired.empty());
    ASSERT_EQ(mail->getMails().size(), 1u);
    EXPECT_EQ(mail->getMails().count(1.0), 1u);
}

TEST_F(MailCtrlTest, AMailGoneIsAnnouncedEvenWhenTheTableDoesNotHoldIt)
{
    mailbox({mailBag(1.0)});
    EventRecorder fired({"UI_delFromMailList", "UI_NewMail"});
    // Mail 9 is not in the table and mail 1 is. The unknown one goes first, so that a failed
    // lookup cannot hide behind an already emptied table.
    for (double id : {9.0, 1.0}) {
        DynamicProperty gone;
        gone.set("1", PropertyValue(id));
        serverSends(MailMessages::kMailGone, gone);
    }
    // UI_NewMail is recorded as well but must not show up: removing a mail does not announce the
    // new-mail state again.
    EXPECT_EQ(fired.names(), (std::vector<std::string>{"UI_delFromMailList", "UI_delFromMailList"}));
    EXPECT_EQ(fired.fired[0].second.get("id").getDouble(), 9.0);
    EXPECT_TRUE(mail->getMails().empty());
}

TEST_F(MailCtrlTest, TheUIsRequestsReachTheServerAsTheirMessages)
{
    // The script does nothing but wait, which keeps the connection open without a mail from the
    // server changing the table during the test.
    ASSERT_NO_FATAL_FAILURE(connectLines({"sleep 10"}));
    mailbox({mailBag(4.0)});
    EventRecorder shown({"UI_showSelectMail", "UI_NewMail"});
    // Fires an event as the UI would, with the given pairs as its named arguments.
    auto fire = [this](const char* name, std::initializer_list<std::pair<const char*, PropertyValue>> keys) {
        DynamicProperty args;
        for (const auto& key : keys) {
            args.set(key.first, key.second);
        }
        events->fireEvent(name, args);
    };
    fire("UI_readMail", {{"id", PropertyValue(4.0)}, {"from", PropertyValue("line")}});
    fire("UI_readMail", {{"id", PropertyValue(4.0)}, {"from", PropertyValue("line")}});
    fire("UI_delrtnMail", {{"id", PropertyValue(4.0)}});
    fire("UI_getItemMoney", {{"id", PropertyValue(4.0)}});
    fire("UI_sendNewMail", {{"To", PropertyValue("Bob")},
                            {"Content", PropertyValue("hi")},
                            {"AttachedMoney", PropertyValue(-150.0)},
                            {"AttachedItem", PropertyValue(2001.0)}});
    fire("UI_delAllMail", {});
    // Delete-all is fired last, and the counts below rely on the earlier requests having arrived
    // before it.
    ASSERT_TRUE(passUntil([&] { return sent(MailMessages::kDeleteAll).size() == 1; }));

    // Opening a mail tells the server every time, and marks it read at once.
    ASSERT_EQ(sent(MailMessages::kRead).size(), 2u);
    EXPECT_EQ(sent(MailMessages::kRead)[1].get("1").getDouble(), 4.0);
    EXPECT_EQ(mail->getMails().at(4.0).IsRead, 1.0);
    // Mail 4 is the one mail in the table, so marking it read leaves nothing new.
    EXPECT_EQ(shown.fired.back().second.get("Mail").getInteger(), 0);
    EXPECT_EQ(shown.fired[0].second.get("from").getString(), "line");
    ASSERT_EQ(sent(MailMessages::kDeleteOrReturn).size(), 1u);
    EXPECT_EQ(sent(MailMessages::kDeleteOrReturn)[0].get("1").getDouble(), 4.0);
    ASSERT_EQ(sent(MailMessages::kTakeAttachment).size(), 1u);
    EXPECT_EQ(sent(MailMessages::kTakeAttachment)[0].get("1").getDouble(), 4.0);
    ASSERT_EQ(sent(MailMessages::kSend).size(), 1u);
    // The event's named keys become numbered ones: To is "1", Content "2", AttachedMoney "3" and
    // AttachedItem "4". The negative amount keeps its sign, which is what makes it cash on
    // delivery.
    const DynamicProperty send = sent(MailMessages::kSend)[0];
    EXPECT_EQ(send.get("1").getString(), "Bob");
    EXPECT_EQ(send.get("2").getString(), "hi");
    EXPECT_EQ(send.get("3").getDouble(), -150.0);
    EXPECT_EQ(send.get("4").getDouble(), 2001.0);
    // The request has one entry although the UI's event came without arguments.
    EXPECT_EQ(sent(MailMessages::kDeleteAll)[0].size(), 1u);
}

// A mail opened before the server has sent it: an empty record that stays, shown, asked for
// and marked read at once; the server's mail then fills that same record.
TEST_F(MailCtrlTest, OpeningAMailTheTableDoesNotHoldShowsAnEmptyRecordAndAsksTheServerForIt)
{
    ASSERT_NO_FATAL_FAILURE(connectLines({"sleep 10"}));
    mailbox({mailBag(4.0)});
    EventRecorder fired({"UI_showSelectMail", "UI_NewMail", "UI_addMailtoList"});
    DynamicProperty read;
    read.set("id", PropertyValue(77.0));
    read.set("from", PropertyValue("line 77"));
    events->fireEvent("UI_readMail", read);
    ASSERT_TRUE(passUntil([&] { return !sent(MailMessages::kRead).empty(); }));
    ASSERT_EQ(sent(MailMessages::kRead).size(), 1u);
    EXPECT_EQ(sent(MailMessages::kRead)[0].get("1").getDouble(), 77.0);

    ASSERT_EQ(mail->getMails().size(), 2u);
    ASSERT_EQ(mail->getMails().count(77.0), 1u);
    // This reference is held across the server's answer below, so the controller has to fill the
    // entry it has. Erasing and inserting it again would leave the reference dangling.
    const MailRecord& record = mail->getMails().at(77.0);
    // The expected record is a default one with IsRead alone set. Its ID is thus still the
    // default, although the table's key is already 77; the server's mail brings the real ID.
    MailRecord expected;
    expected.IsRead = 1.0;
    EXPECT_EQ(record.ID, expected.ID);
    EXPECT_EQ(record.FromRoleName, expected.FromRoleName);
    EXPECT_EQ(record.Content, expected.Content);
    EXPECT_EQ(record.DeleteDate, expected.DeleteDate);
    EXPECT_EQ(record.IsRead, expected.IsRead);
    ASSERT_EQ(fired.names(), (std::vector<std::string>{"UI_showSelectMail", "UI_NewMail"}));
    EXPECT_EQ(MailCtrl::vouchedRecord(fired.fired[0].second.get("mail")), &record);
    EXPECT_EQ(fired.fired[0].second.get("from").getString(), "line 77");
    // Mail 4 is still unread and not yet expired.
    EXPECT_EQ(fired.fired[1].second.get("Mail").getInteger(), 1);

    // The server's answer replaces the empty record in place.
    mailChanged(mailBag(77.0, "Dan", "Found it"));
    ASSERT_EQ(mail->getMails().size(), 2u);
    EXPECT_EQ(&mail->getMails().at(77.0), &record);
    EXPECT_EQ(record.ID, 77.0);
    EXPECT_EQ(record.FromRoleName, "Dan");
    EXPECT_EQ(record.Content, "Found it");
    // Two more events have come after the first two, the list's and the new-mail one, and the
    // check keeps index 2 within bounds.
    ASSERT_EQ(fired.names().size(), 4u);
    EXPECT_EQ(MailCtrl::vouchedRecord(fired.fired[2].second.get("mail")), &record);
}

TEST_F(MailCtrlTest, OnlyTheLiveControllersTableAndRecordsAreVouchedFor)
{
    mailbox({mailBag(4.0)});
    const MailRecord& record = mail->getMails().at(4.0);
    // A handle can be made for any address, so having one proves nothing. The controller must also
    // find the object among its own.
    const auto handle = [](const void* p) { return PropertyValue(ObjectHandles::of(p)); };
    EXPECT_EQ(MailCtrl::vouchedRecord(handle(&record)), &record);
    EXPECT_EQ(MailCtrl::vouchedTable(handle(&mail->getMails())), &mail->getMails());
    // Equal in content but at another address: a record is recognised by identity, not by its
    // fields.
    MailRecord copy = record;
    EXPECT_EQ(MailCtrl::vouchedRecord(handle(&copy)), nullptr);
    EXPECT_EQ(MailCtrl::vouchedRecord(PropertyValue(4.0)), nullptr);
    // A genuine handle of the wrong kind: the record belongs to the controller but is not its
    // table.
    EXPECT_EQ(MailCtrl::vouchedTable(handle(&record)), nullptr);
    // The record's address is no handle of it: events never carry addresses.
    EXPECT_EQ(MailCtrl::vouchedRecord(PropertyValue(Integer(reinterpret_cast<std::intptr_t>(&record)))),
              nullptr);
    // The record and the table die with the controller, so the last check uses the local copy,
    // whose address is still valid.
    mail.reset();
    EXPECT_EQ(MailCtrl::vouchedTable(handle(&copy)), nullptr);
}

TEST_F(MailCtrlTest, NumbersAreWrittenWithSeventeenSignificantDigits)
{
    // Seventeen digits are enough to tell any two doubles apart. Above 2^53 not every integer has
    // a double, so 12345678901234567 is held as its even neighbour ending in 568. The exponent
    // form starts at 1e17, which would need eighteen digits, and below 0.0001, where 0.00001 also
    // shows its rounding error.
    const std::pair<double, const char*> cases[] = {{1234.0, "1234"},
                                                    {0.5, "0.5"},
                                                    {-200.0, "-200"},
                                                    {12345678901234567.0, "12345678901234568"},
                                                    {1e17, "1e+17"},
                                                    {0.0001, "0.0001"},
                                                    {0.00001, "1.0000000000000001e-05"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(mailNumberText(value), text);
    }
    // Row names are built from this text, so a whole ID must come out without a decimal point for
    // the row to be found by name.
    EXPECT_EQ(MailListUI::rowName(MailListUI::kRowStart, 1234.0), "MailDialog/lstMail/list1234");
}

} // namespace
