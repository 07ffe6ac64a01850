// The compose dialog: the send button's rule, the money's sign from the radio buttons, an
// item dragged from the bag (locked there while attached, released on every way out but
// the sending), and the server's answers, from the test game server's "mail" script.
#include "ChatMsg.h"
#include "MailTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace MailTest;
using SocialTest::DroppedLines;
using SocialTest::EventRecorder;

const char* const kSlot = "NewMailDialog/AccessoriesFrame/Item";

class MailComposeTest : public MailFixture {
protected:
    // The bag window of an item, or null.
    CEGUI::Window* bagItem(double id)
    {
        for (std::size_t i = 0; i < inventory->slots().size(); ++i) {
            if (idAt(i) == id) {
                return itemIn(i);
            }
        }
        return nullptr;
    }
    // The bag with two items, without a server.
    void localBag()
    {
        capacity(20);
        openBag();
        itemList({itemBag(2001, "Jade Ring", "Item", 2, 5, "set:ItemIcons image:Ring"),
                  itemBag(2002, "Healing Herb", "Item", 2, 1, "set:ItemIcons image:Herb", 5)});
        ASSERT_NE(bagItem(2001), nullptr);
        ASSERT_NE(bagItem(2002), nullptr);
    }
    void compose(const std::string& to = "")
    {
        DynamicProperty args;
        args.set("ToName", PropertyValue(to));
        events->fireEvent("UI_showNewMail", args);
        // Beside the bag, not over it.
        window("NewMailDialog")->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 40), CEGUI::UDim(0, 120)));
        render();
    }
    NewMailUI& composer() { return *dialog->getNewMail(); }
    double attachedId()
    {
        CEGUI::Window* item = composer().attachedItem();
        return item ? std::stod(str(item->getUserString("ID"))) : 0.0;
    }
    static void typeInto(const char* name, const std::string& keys)
    {
        CEGUI::Window* box = window(name);
        click(box);
        if (auto* edit = dynamic_cast<CEGUI::Editbox*>(box)) {
            edit->setSelection(0, edit->getText().length());
            Kest::GUICompat::context().injectKeyDown(CEGUI::Key::Delete);
            Kest::GUICompat::context().injectKeyUp(CEGUI::Key::Delete);
        }
        for (char key : keys) {
            Kest::GUICompat::context().injectChar(static_cast<CEGUI::utf32>(key));
        }
    }
    bool sendEnabled() { return !window("NewMailDialog/btnSendMail")->isDisabled(); }
};

TEST_F(MailComposeTest, TheServerRefusesThenTakesACashOnDeliveryMailWithADraggedItem)
{
    DroppedLines dropped(*events);
    // The chat service turns the notice into the chat's system line.
    ChatMsg chatService;
    EventRecorder chat({"LOGIC_GlobalChatMsg"});
    ASSERT_NO_FATAL_FAILURE(connectLines(scriptPart("mail.txt", "# --- compose ---")));
    ASSERT_TRUE(passUntil([&] { return inventory->slots().size() == 20; }));
    openBag();
    ASSERT_TRUE(waitSent(70));
    ASSERT_TRUE(passUntil([&] { return bagItem(2001) && bagItem(2002); }));
    // The postage, then one that is not whole: a line, and the label keeps 30.
    ASSERT_TRUE(passUntil([&] { return dropped.lines.size() == 1; }));
    EXPECT_NE(dropped.lines[0].find("dropped message 167"), std::string::npos) << dropped.lines[0];
    EXPECT_EQ(str(window("NewMailDialog/lblPostageNum")->getText()), "30");

    // The mail list's button opens an empty compose dialog.
    openDialog();
    dialog->getTabControl()->setSelectedTabAtIndex(0);
    render();
    click(window("MailDialog/tabMail/btnNewMail"));
    DynamicProperty close;
    close.set("ForceClose", PropertyValue(1.0));
    events->fireEvent("UI_ClickMailButton", close);
    ASSERT_TRUE(window("NewMailDialog")->isVisible());
    window("NewMailDialog")->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 40), CEGUI::UDim(0, 120)));
    render();
    EXPECT_EQ(str(window("NewMailDialog/txtMailTo")->getText()), "");
    EXPECT_EQ(str(window("NewMailDialog/AccessoriesFrame/txtMoney")->getText()), "0");
    EXPECT_FALSE(sendEnabled());

    typeInto("NewMailDialog/txtMailTo", "Ann");
    typeInto("NewMailDialog/txtMailContent", "Hi there");
    click(window("NewMailDialog/AccessoriesFrame/radCOD"));
    EXPECT_EQ(composer().getMoneySign(), -1);
    // The money box takes digits only.
    typeInto("NewMailDialog/AccessoriesFrame/txtMoney", "1x5-0");
    EXPECT_EQ(str(window("NewMailDialog/AccessoriesFrame/txtMoney")->getText()), "150");

    // The ring dragged onto the slot greys out in the bag; the herbs dropped on the text
    // replace it and give the ring back.
    drag(bagItem(2001), window(kSlot));
    EXPECT_EQ(attachedId(), 2001.0);
    EXPECT_TRUE(greyed(bagItem(2001)));
    drag(bagItem(2002), window("NewMailDialog/txtMailContent"));
    EXPECT_EQ(attachedId(), 2002.0);
    EXPECT_FALSE(greyed(bagItem(2001)));
    EXPECT_TRUE(greyed(bagItem(2002)));
    ASSERT_TRUE(sendEnabled());

    click(window("NewMailDialog/btnSendMail"));
    EXPECT_FALSE(sendEnabled());
    ASSERT_TRUE(waitSent(MailMessages::kSend));
    const DynamicProperty first = sent(MailMessages::kSend)[0];
    EXPECT_EQ(first.get("1").getString(), "Ann");
    EXPECT_EQ(first.get("2").getString(), "Hi there");
    EXPECT_EQ(first.get("3").type(), 2);
    EXPECT_EQ(first.get("3").getDouble(), -150.0);
    EXPECT_EQ(first.get("4").getDouble(), 2002.0);

    // Refused (161): the button comes back; sent again and taken (160).
    ASSERT_TRUE(passUntil([&] { return sendEnabled(); }));
    EXPECT_TRUE(window("NewMailDialog")->isVisible());
    click(window("NewMailDialog/btnSendMail"));
    ASSERT_TRUE(waitSent(MailMessages::kSend, 2));
    ASSERT_TRUE(passUntil([&] { return !window("NewMailDialog")->isVisible(); }));
    ASSERT_EQ(chat.fired.size(), 1u);
    EXPECT_NE(chat.fired[0].second.get("message").getString().find("Your mail was sent."), std::string::npos)
        << chat.fired[0].second.get("message").getString();
    EXPECT_EQ(chat.fired[0].second.get("type").getString(), "System");
    // The herbs left with the mail: the bag's window is not given back.
    EXPECT_TRUE(greyed(bagItem(2002)));
    EXPECT_EQ(composer().lockedSlotName(), "");
    EXPECT_EQ(script->failures(), std::vector<std::string>());
}

TEST_F(MailComposeTest, TheSendButtonNeedsARecipientAndATextMoneyOrAnItem)
{
    ASSERT_NO_FATAL_FAILURE(localBag());
    struct Case {
        const char* to;
        const char* text;
        const char* money;
        bool item, enabled;
    };
    const Case cases[] = {
        {"Ann", "a", "0", false, false},  {"Ann", "ab", "0", false, true}, {"", "abc", "5", true, false},
        {"Ann", "", "0", true, true},     {"Ann", "", "", false, false},   {"Ann", "", "7", false, true},
        {"Ann", "\xe4\xbd\xa0", "0", false, false}, {"Ann", "\xe4\xbd\xa0\xe5\xa5\xbd", "0", false, true},
    };
    for (const Case& c : cases) {
        compose();
        if (c.item) {
            drag(bagItem(2001), window(kSlot));
            ASSERT_EQ(attachedId(), 2001.0);
        }
        window("NewMailDialog/txtMailTo")->setText(utf8(c.to));
        window("NewMailDialog/txtMailContent")->setText(utf8(c.text));
        window("NewMailDialog/AccessoriesFrame/txtMoney")->setText(utf8(c.money));
        EXPECT_EQ(sendEnabled(), c.enabled) << c.to << "|" << c.text << "|" << c.money << "|" << c.item;
        EXPECT_EQ(NewMailUI::canSend(c.to, utf8(c.text).length(), c.money, c.item), c.enabled);
    }
}

TEST_F(MailComposeTest, TheAttachedItemGoesBackToTheBagOnEveryWayOutButTheSending)
{
    ASSERT_NO_FATAL_FAILURE(localBag());
    mailbox({mailBag(9.0)});
    struct Way {
        const char* what;
        std::function<void()> leave;
        bool hidden;
    };
    const Way ways[] = {
        {"close button", [] { click(window("NewMailDialog")->getChild("__auto_closebutton__")); }, true},
        // The drag from the bag brought the bag to the front: the player clicks the dialog
        // before pressing Escape.
        {"escape",
         [] {
             click(window("NewMailDialog/lblPostage"));
             closeTopWindow();
         },
         true},
        {"opening a mail",
         [this] {
             DynamicProperty read;
             read.set("id", PropertyValue(9.0));
             read.set("from", PropertyValue(""));
             events->fireEvent("UI_readMail", read);
         },
         true},
        {"opening again", [this] { compose("Bob"); }, false},
        {"pressing the attachment", [this] { clickWith(composer().attachedItem(), CEGUI::LeftButton); }, false},
    };
    for (const Way& way : ways) {
        compose();
        drag(bagItem(2001), window(kSlot));
        ASSERT_TRUE(greyed(bagItem(2001))) << way.what;
        way.leave();
        EXPECT_FALSE(greyed(bagItem(2001))) << way.what;
        EXPECT_FALSE(bagItem(2001)->isDisabled()) << way.what;
        EXPECT_EQ(composer().lockedSlotName(), "") << way.what;
        EXPECT_EQ(window("NewMailDialog")->isVisible(), !way.hidden) << way.what;
        if (!way.hidden) {
            EXPECT_EQ(composer().attachedItem(), nullptr) << way.what;
        }
    }
}

TEST_F(MailComposeTest, AnItemThatLeavesTheBagOrIsUnknownLeavesNoAttachment)
{
    ASSERT_NO_FATAL_FAILURE(localBag());
    compose("Ann");
    drag(bagItem(2001), window(kSlot));
    ASSERT_EQ(attachedId(), 2001.0);
    // Another item's deletion changes nothing; the attached one's takes it off, and its
    // bag window is forgotten, not given back.
    DynamicProperty other;
    other.set("ItemID", PropertyValue(2002.0));
    events->fireEvent("UI_ItemDelete", other);
    EXPECT_EQ(attachedId(), 2001.0);
    DynamicProperty deleted;
    deleted.set("ItemID", PropertyValue(2001.0));
    events->fireEvent("UI_ItemDelete", deleted);
    EXPECT_EQ(composer().attachedItem(), nullptr);
    EXPECT_EQ(composer().lockedSlotName(), "");
    EXPECT_TRUE(greyed(bagItem(2001)));

    // A herb the item table marks deleted cannot be attached.
    items.mItems.at(2002.0).Deleted = 1.0;
    drag(bagItem(2002), window(kSlot));
    EXPECT_EQ(composer().attachedItem(), nullptr);
    EXPECT_FALSE(greyed(bagItem(2002)));
}

TEST_F(MailComposeTest, TheMoneyKindComesFromTheRadioButtonsIdsAndOpeningResetsIt)
{
    ASSERT_NO_FATAL_FAILURE(localBag());
    EventRecorder sendEvents({"UI_sendNewMail"});
    compose("Bob");
    EXPECT_EQ(composer().getMoneySign(), 1);
    click(window("NewMailDialog/AccessoriesFrame/radCOD"));
    EXPECT_EQ(composer().getMoneySign(), -1);
    window("NewMailDialog/txtMailContent")->setText("paid");
    window("NewMailDialog/AccessoriesFrame/txtMoney")->setText("");
    click(window("NewMailDialog/btnSendMail"));
    ASSERT_EQ(sendEvents.fired.size(), 1u);
    // An empty amount goes as 0 and the box shows it.
    EXPECT_EQ(sendEvents.fired[0].second.get("AttachedMoney").getDouble(), 0.0);
    EXPECT_EQ(sendEvents.fired[0].second.get("AttachedItem").getDouble(), 0.0);
    EXPECT_EQ(str(window("NewMailDialog/AccessoriesFrame/txtMoney")->getText()), "0");

    click(window("NewMailDialog/AccessoriesFrame/radSendMoney"));
    EXPECT_EQ(composer().getMoneySign(), 1);
    click(window("NewMailDialog/AccessoriesFrame/radCOD"));
    compose("Bob");
    EXPECT_EQ(composer().getMoneySign(), 1);
    EXPECT_TRUE(dynamic_cast<CEGUI::RadioButton*>(window("NewMailDialog/AccessoriesFrame/radSendMoney"))->isSelected());
    window("NewMailDialog/txtMailContent")->setText("gift");
    window("NewMailDialog/AccessoriesFrame/txtMoney")->setText("250");
    click(window("NewMailDialog/btnSendMail"));
    ASSERT_EQ(sendEvents.fired.size(), 2u);
    EXPECT_EQ(sendEvents.fired[1].second.get("AttachedMoney").getDouble(), 250.0);
}

} // namespace
