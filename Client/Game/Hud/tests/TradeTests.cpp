// The trade dialog under the display: the server's trade played by the test game server
// with items offered by injected drags and gold typed into the dialog; the drops it refuses
// and the partner's offer without a server; a trade asked for on the player menu, from the
// click to the server's answer.
#include "BagTestSupport.h"

#include "CharacterCommonMenu.h"
#include "Marshaling.h"
#include "MessageFields.h"
#include "RightClickMenu.h"
#include "TradeMessages.h"

using namespace BagTest;

namespace {

class TradeTest : public BagFixture {
protected:
    CEGUI::Window* myCell(int i) { return trade->ui().mySlots().at(i).mSlotWindow; }
    double myId(int i) { return trade->ui().mySlots().at(i).mItemID; }
    double partnerId(int i) { return trade->ui().partnerSlots().at(i).mItemID; }
    CEGUI::Window* partnerItem(int i) { return trade->ui().partnerSlots().at(i).mItemWindow; }
    CEGUI::Editbox* moneyBox() { return static_cast<CEGUI::Editbox*>(window("TradeDialog/My/txtMoney")); }
    std::vector<double> moneySent() const
    {
        std::vector<double> money;
        for (const DynamicProperty& bag : sent(TradeMessages::kSetMoney)) {
            money.push_back(bag.get("1").getDouble());
        }
        return money;
    }
    bool shown(const char* name) { return window(name) && window(name)->isEffectiveVisible(); }
};

} // namespace

TEST_F(TradeTest, AnOfferGoldAndAgreementFollowTheServer)
{
    ASSERT_NO_FATAL_FAILURE(loadBag());
    ASSERT_NO_FATAL_FAILURE(makeFiveMoves());

    // 603 opens the dialog (and the bag beside it); 610 fills the partner's cells "3" and "7".
    ASSERT_TRUE(passUntil(
        [&] { return trade->ui().root() && trade->ui().root()->isVisible() && partnerId(6) != 0; }));
    EXPECT_TRUE(inventory->getRootWindow()->isVisible());
    for (int i = 0; i < TradeUI::kCells; ++i) {
        EXPECT_EQ(partnerId(i), i == 2 ? 2001.0 : i == 6 ? 2002.0 : 0.0) << "cell " << i;
        EXPECT_EQ(myId(i), 0.0);
    }
    EXPECT_EQ(str(window(str(Kest::GUICompat::fullName(partnerItem(6))) + "/Stack")->getText()), "7");
    EXPECT_EQ(partnerItem(6)->getParent(), trade->ui().partnerSlots().at(6).mSlotWindow);
    for (const char* grid :
         {"TradeDialog/My/TradeItems/Container", "TradeDialog/Buyer/TradeItems/Container"}) {
        ASSERT_NE(window(grid), nullptr) << grid;
        EXPECT_EQ(window(grid)->getChildCount(), 25u) << grid;
    }

    // The sword dragged onto the offer: the first free cell is kept for it, the server
    // hears of it, and the bag's sword stays in its slot, greyed.
    CEGUI::Window* sword = itemIn(0);
    drag(sword, myCell(3));
    ASSERT_TRUE(waitSent(TradeMessages::kAddItem));
    EXPECT_EQ(sent(TradeMessages::kAddItem)[0].get("1").getDouble(), 1003.0);
    EXPECT_EQ(myId(0), 1003.0);
    EXPECT_EQ(sword->getParent(), slot(0).mContainer);
    EXPECT_TRUE(greyed(sword));
    // 606: the cell shows the sword; the bag's sword stays greyed past that message.
    ASSERT_TRUE(passUntil([&] { return trade->ui().mySlots().at(0).mItemWindow != nullptr; }));
    EXPECT_TRUE(greyed(sword));
    EXPECT_FALSE(
        static_cast<CEGUI::DragContainer*>(trade->ui().mySlots().at(0).mItemWindow)->isDraggingEnabled());

    // More gold than the role may trade, as one change: the field shows the gold, offered once.
    moneyBox()->setText("99999");
    EXPECT_EQ(str(moneyBox()->getText()), "500");
    ASSERT_TRUE(waitSent(TradeMessages::kSetMoney));
    // 612 takes the sword back out and ends its lock; 615 brings the partner's gold.
    ASSERT_TRUE(passUntil([&] { return !sword->isDisabled(); }));
    EXPECT_EQ(iconColours(sword), "tl:FFFFFFFF tr:FFFFFFFF bl:FFFFFFFF br:FFFFFFFF");
    EXPECT_EQ(myId(0), 0.0);
    EXPECT_EQ(trade->ui().mySlots().at(0).mItemWindow, nullptr);
    ASSERT_TRUE(passUntil([&] { return str(window("TradeDialog/Buyer/labMoney")->getText()) == "250"; }));
    EXPECT_EQ(moneySent(), (std::vector<double>{500}));

    // Typed key by key: an emptied field shows 0, and each new amount is offered on its own;
    // what the field cannot hold is refused as typed.
    moneyBox()->setText("");
    EXPECT_EQ(str(moneyBox()->getText()), "0");
    moneyBox()->activate();
    moneyBox()->setSelection(0, 1);
    for (const char key : {'7', '0', 'x', '0'}) {
        Kest::GUICompat::context().injectChar(static_cast<CEGUI::utf32>(key));
    }
    EXPECT_EQ(str(moneyBox()->getText()), "500");
    moneyBox()->setCaretIndex(0);
    Kest::GUICompat::context().injectChar('0');
    EXPECT_EQ(str(moneyBox()->getText()), "500");
    ASSERT_TRUE(passUntil([&] { return moneySent().size() == 5; }));
    EXPECT_EQ(moneySent(), (std::vector<double>{500, 0, 7, 70, 500}));

    // The player agrees (619) and sees the mark; the partner's mark follows its 620.
    clickWith(window("TradeDialog/chkAgree"), CEGUI::LeftButton);
    ASSERT_TRUE(waitSent(TradeMessages::kConfirm));
    EXPECT_TRUE(shown("TradeDialog/My/FrameBrush"));
    ASSERT_TRUE(passUntil([&] { return shown("TradeDialog/Buyer/FrameBrush"); }));

    // Leaving hides the dialog at once (623); 625 clears it.
    clickWith(window("TradeDialog/btCancel"), CEGUI::LeftButton);
    EXPECT_FALSE(trade->ui().root()->isVisible());
    ASSERT_TRUE(waitSent(TradeMessages::kLeave));
    ASSERT_TRUE(passUntil([&] { return partnerId(2) == 0; }));
    EXPECT_EQ(partnerItem(2), nullptr);
    EXPECT_EQ(str(moneyBox()->getText()), "0");
    EXPECT_EQ(str(window("TradeDialog/Buyer/labMoney")->getText()), "0");
    EXPECT_FALSE(static_cast<CEGUI::ToggleButton*>(window("TradeDialog/chkAgree"))->isSelected());
    EXPECT_FALSE(window("TradeDialog/My/FrameBrush")->isVisible());
    EXPECT_FALSE(window("TradeDialog/Buyer/FrameBrush")->isVisible());

    // The offer of slots withdrawn: 20 slots in 4 rows of 6, no buy button.
    ASSERT_TRUE(passUntil([&] { return !inventory->buySlotButton()->isVisible(); }));
    EXPECT_EQ(inventory->buySlotButton()->getPosition(),
              CEGUI::UVector2(CEGUI::UDim(0, 2 * 37.0f), CEGUI::UDim(0, 3 * 37.0f)));
    EXPECT_EQ(slot(19).mSlotWindow->getPosition(),
              CEGUI::UVector2(CEGUI::UDim(0, 37.0f), CEGUI::UDim(0, 3 * 37.0f)));
    EXPECT_EQ(pixels(inventory->itemContainer()), CEGUI::Sizef(222, 148));
    EXPECT_EQ(pixels(inventory->getRootWindow()), CEGUI::Sizef(298, 192));
    EXPECT_TRUE(script->failures().empty());
}

namespace {

// A bag of 30 slots and 27 items, and an open trade, without a server.
class LocalTradeTest : public TradeTest {
protected:
    void SetUp() override
    {
        capacity(30);
        openBag();
        std::vector<DynamicProperty> bags;
        for (int id = 1; id <= 27; ++id) {
            bags.push_back(itemBag(id, "Gem " + std::to_string(id), "Material", 1, 1));
        }
        itemList(bags);
        serverSends(TradeMessages::kOpened, DynamicProperty());
        ASSERT_TRUE(trade->ui().root()->isVisible());
        render(1);
    }
};

} // namespace

TEST_F(LocalTradeTest, DropsOutsideTheRulesOfferNothing)
{
    // Twenty-five items fill the offer; the twenty-sixth stays free to move.
    for (std::size_t i = 0; i < 26; ++i) {
        drag(itemIn(i), myCell(static_cast<int>(i % 25)));
    }
    for (int i = 0; i < TradeUI::kCells; ++i) {
        EXPECT_EQ(myId(i), i + 1.0);
        EXPECT_TRUE(greyed(itemIn(static_cast<std::size_t>(i))));
    }
    EXPECT_FALSE(itemIn(25)->isDisabled());

    // An item worn by a character, and any drop while the dialog is hidden, offer nothing.
    SlotContainer worn(sheet, "EquipSlot", 0, "UI_EquipMove", "UI_EquipClick", "EquippedItem", "");
    worn.mSlotWindow->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 20), CEGUI::UDim(0, 500)));
    CEGUI::Window* ring = ItemHelper::getItemWindow("ItemIcons/Ring", false, 27, 1, -1);
    worn.setItem(ring);
    serverSends(TradeMessages::kItemRemoved, [] {
        DynamicProperty bag;
        bag.set("1", PropertyValue(5.0));
        return bag;
    }());
    EXPECT_EQ(myId(4), 0.0);
    EXPECT_FALSE(itemIn(4)->isDisabled());
    drag(ring, myCell(4));
    EXPECT_EQ(myId(4), 0.0);
    EXPECT_FALSE(ring->isDisabled());

    serverSends(TradeMessages::kClosed, DynamicProperty());
    for (int i = 0; i < TradeUI::kCells; ++i) {
        EXPECT_EQ(myId(i), 0.0);
    }
    EXPECT_FALSE(itemIn(0)->isDisabled());
    drag(itemIn(1), myCell(0));
    EXPECT_EQ(myId(0), 0.0);
}

TEST_F(LocalTradeTest, TheServersAnswersToAnOfferAndThePartnersOffer)
{
    drag(itemIn(2), myCell(0));
    drag(itemIn(3), myCell(0));
    ASSERT_EQ(myId(0), 3.0);
    ASSERT_EQ(myId(1), 4.0);
    auto idBag = [](double id) {
        DynamicProperty bag;
        bag.set("1", PropertyValue(id));
        return bag;
    };
    // An item the client no longer has frees its cell and its bag window.
    DynamicProperty gone = itemBag(3, "Gem 3", "Material", 1, 1);
    gone.set("Deleted", PropertyValue(1.0));
    itemList({gone});
    serverSends(TradeMessages::kItemAdded, idBag(3));
    EXPECT_EQ(myId(0), 0.0);
    // A refused item leaves the offer with the server's reason announced in red.
    DynamicProperty refused = idBag(4);
    refused.set("2", PropertyValue("Bound items cannot be traded"));
    serverSends(TradeMessages::kItemRefused, refused);
    serverSends(TradeMessages::kItemRefused, idBag(4));
    EXPECT_EQ(myId(1), 0.0);
    EXPECT_FALSE(itemIn(3)->isDisabled());
    const auto announced = firedArgs("UI_Announce");
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0].get("message").getString(),
              "[colour='FFFF3C3C'][font='DroidSansFallback14']Bound items cannot be traded");
    EXPECT_EQ(announced[1].get("message").getString(), "[colour='FFFF3C3C'][font='DroidSansFallback14']");

    // The partner's offer: a text that is no map is dropped whole; a cell lacking its icon
    // stays empty, the others fill.
    auto offer = [](const std::string& ids, const std::string& icons, const std::string& stacks) {
        DynamicProperty bag;
        bag.set("1", PropertyValue(ids));
        bag.set("2", PropertyValue(icons));
        bag.set("3", PropertyValue(stacks));
        return bag;
    };
    std::string ids, icons, stacks;
    marshal(std::map<PropertyValue, PropertyValue>{{PropertyValue("1"), PropertyValue(31.0)},
                                                   {PropertyValue("25"), PropertyValue(32.0)},
                                                   {PropertyValue("9"), PropertyValue(33.0)}},
            ids);
    marshal(std::map<PropertyValue, PropertyValue>{{PropertyValue("1"), PropertyValue("ItemIcons/Gem")},
                                                   {PropertyValue("25"), PropertyValue("ItemIcons/Ore")}},
            icons);
    marshal(std::map<PropertyValue, PropertyValue>{{PropertyValue("1"), PropertyValue(2.0)},
                                                   {PropertyValue("25"), PropertyValue(1.0)},
                                                   {PropertyValue("9"), PropertyValue(1.0)}},
            stacks);
    serverSends(TradeMessages::kPartnerOffer, offer(ids, "MAP:9|broken", stacks));
    for (int i = 0; i < TradeUI::kCells; ++i) {
        EXPECT_EQ(partnerId(i), 0.0);
    }
    serverSends(TradeMessages::kPartnerOffer, offer(ids, icons, stacks));
    for (int i = 0; i < TradeUI::kCells; ++i) {
        EXPECT_EQ(partnerId(i), i == 0 ? 31.0 : i == 24 ? 32.0 : 0.0) << "cell " << i;
    }
    // A new offer replaces the old one whole.
    std::string one;
    marshal(std::map<PropertyValue, PropertyValue>{{PropertyValue("2"), PropertyValue(34.0)}}, one);
    std::string oneIcon;
    marshal(std::map<PropertyValue, PropertyValue>{{PropertyValue("2"), PropertyValue("ItemIcons/Gem")}},
            oneIcon);
    std::string oneStack;
    marshal(std::map<PropertyValue, PropertyValue>{{PropertyValue("2"), PropertyValue(1.0)}}, oneStack);
    serverSends(TradeMessages::kPartnerOffer, offer(one, oneIcon, oneStack));
    for (int i = 0; i < TradeUI::kCells; ++i) {
        EXPECT_EQ(partnerId(i), i == 1 ? 34.0 : 0.0) << "cell " << i;
    }
    // The offer's window of an item of the player's offer asks to take it back.
    drag(itemIn(5), myCell(0));
    serverSends(TradeMessages::kItemAdded, idBag(6));
    ASSERT_NE(trade->ui().mySlots().at(0).mItemWindow, nullptr);
    std::vector<DynamicProperty> cancels;
    struct Listener : SafeSubscriber {
        std::vector<DynamicProperty>* out;
        int onCancel(const std::string&, const DynamicProperty& args)
        {
            out->push_back(args);
            return 0;
        }
    } listener;
    listener.out = &cancels;
    listener.subscribeEvent("UI_CancelTradeItem", &Listener::onCancel);
    clickWith(trade->ui().mySlots().at(0).mItemWindow, CEGUI::RightButton);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].get("ItemID").getDouble(), 6.0);
}

namespace {

// The shared right-click menu with the player menu on it, over the trade and the bag.
class MenuTradeTest : public TradeTest {
protected:
    MenuTradeTest()
    {
        Kest::InputManager::getSingleton().setWindowExtents(800, 600, 0, 0, 800, 600);
        menu = std::make_unique<RightClickMenu>();
        players = std::make_unique<CharacterCommonMenu>(*menu, [] { return false; });
    }
    ~MenuTradeTest() override
    {
        players.reset();
        menu.reset();
    }
    CEGUI::Window* menuRowWithText(const std::string& wanted) const
    {
        CEGUI::Window* popup = menu->getPopupWindow();
        for (size_t i = 0; popup && i < popup->getChildCount(); ++i) {
            if (str(popup->getChildAtIdx(i)->getText()) == wanted) {
                return popup->getChildAtIdx(i);
            }
        }
        return nullptr;
    }

    std::unique_ptr<RightClickMenu> menu;
    std::unique_ptr<CharacterCommonMenu> players;
};

} // namespace

TEST_F(MenuTradeTest, ATradeChosenOnThePlayerMenuIsAskedOfTheServerWhoseAnswerOpensIt)
{
    // The server opens a trade when it is asked for one.
    ASSERT_NO_FATAL_FAILURE(connectLines({"wait 600", "bag 1 DP:0|7|int:603|"}));
    players->show("Rival", 0x1FF, "CharacterCommonMenu", 42.0);
    // The player menu's own rows hold no trade; a row that fires its trade event (a
    // script's) goes through the player menu like the others.
    menu->addItem("Trade", "UI_Char_Trade_Player", "");
    CEGUI::MouseEventArgs at(nullptr);
    at.position = CEGUI::Vector2f(300, 200);
    menu->popup(at);
    render();
    CEGUI::Window* row = menuRowWithText("Trade");
    ASSERT_NE(row, nullptr);
    click(row);

    ASSERT_TRUE(waitSent(TradeMessages::kAskTrade));
    const std::vector<DynamicProperty> asked = sent(TradeMessages::kAskTrade);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].get("1").type(), MessageFields::String);
    EXPECT_EQ(asked[0].get("1").getString(), "Rival");
    // 603: the trade opens, and the bag beside it asks for its items.
    ASSERT_TRUE(passUntil([&] { return trade->ui().root() && trade->ui().root()->isVisible(); }));
    EXPECT_TRUE(waitSent(70));
    EXPECT_FALSE(menu->getPopupWindow()->isVisible());
}
