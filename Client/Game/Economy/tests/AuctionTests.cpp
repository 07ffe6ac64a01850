// The auction house under the display: the whole way through on a real connection to the
// test game server's "commerce" script (lists, classes, browsing, a bid, a buyout, an offer
// and a refused item, the player's own offers), and the dialog's own rules without a server:
// records that do not decode, the bid and price checks, the split box, the bag lock, the
// buyout question and the wiki guide.
#include "AuctionTestSupport.h"

#include "Chromate.h"
#include "GlobalDefine.h"
#include "LocalizedText.h"
#include "Vizizozuve.h"

#include <filesystem>

#include <unistd.h>

using namespace AuctionTest;

namespace {

class AuctionScriptTest : public AuctionFixture {
protected:
    std::vector<DynamicProperty> sentOf(int message) const { return sent(message); }
    static void chooseLevel(int index)
    {
        auto* box = static_cast<CEGUI::Combobox*>(window("AuctionDialog/cbLevelSelect"));
        box->setText(box->getListboxItemFromIndex(index)->getText());
        CEGUI::WindowEventArgs args(box);
        box->fireEvent(CEGUI::Combobox::EventListSelectionAccepted, args, CEGUI::Combobox::EventNamespace);
    }
    static void select(CEGUI::ItemEntry* row)
    {
        // Scrolled into view first, as the player would.
        static_cast<CEGUI::ItemListbox*>(row->getOwnerList())->ensureItemIsVisibleVert(*row);
        clickWith(row, CEGUI::LeftButton);
    }
};

} // namespace

TEST_F(AuctionScriptTest, BrowsingBiddingBuyingAndSellingFollowTheServer)
{
    ASSERT_NO_FATAL_FAILURE(connect("commerce.txt"));
    ASSERT_TRUE(passUntil([&] { return inventory->slots().size() == 20; }));
    openBag();
    ASSERT_TRUE(waitSent(70));
    // The first list shows the dialog; the classes follow the one request for them.
    ASSERT_TRUE(passUntil([&] { return window("AuctionDialog/lstItem/item504") != nullptr; }));
    EXPECT_EQ(sent(AuctionMessages::kAskClassList).size(), 1u);
    EXPECT_EQ(sent(AuctionMessages::kAskClassList)[0].get("1").getInteger(), 0);
    CEGUI::Window* dialog = ui().root();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->getParent(), sheet);

    // Classes 1, 2 and 4 were sent: the walk stopped at 3. The shown class is selected.
    const auto classes = rows("AuctionDialog/treeClass");
    ASSERT_EQ(classes.size(), 2u);
    EXPECT_EQ(str(Kest::GUICompat::fullName(classes[0])), "AuctionDialog/listClass/itemWeapon");
    EXPECT_EQ(user(classes[1], "ID"), "Armour");
    EXPECT_EQ(str(classes[1]->getText()), "[colour='FFFFEFAF']Armour");
    EXPECT_TRUE(classes[0]->isSelected());
    // Page 2 of 2.
    EXPECT_EQ(textOf("AuctionDialog/lstItem/labPage"), "2");
    EXPECT_TRUE(enabled("AuctionDialog/lstItem/btPrev"));
    EXPECT_FALSE(enabled("AuctionDialog/lstItem/btNext"));
    EXPECT_EQ(rows("AuctionDialog/lstItem").size(), 1u);

    // The player picks another class: one request; picking it again asks for nothing.
    select(classes[1]);
    ASSERT_TRUE(waitSent(AuctionMessages::kBrowse));
    const DynamicProperty browse = sent(AuctionMessages::kBrowse)[0];
    EXPECT_EQ(browse.get("1").getString(), "Armour");
    EXPECT_EQ(browse.get("2").getDouble(), 1.0);
    EXPECT_EQ(browse.get("3").getDouble(), 0.0);
    ASSERT_TRUE(passUntil([&] { return window("AuctionDialog/lstItem/item602") != nullptr; }));
    chooseLevel(0);
    EXPECT_EQ(firedArgs("Logic_Auction_Browser").size(), 1u);
    EXPECT_FALSE(enabled("AuctionDialog/lstItem/btPrev"));
    // Another level range is a new choice.
    chooseLevel(2);
    ASSERT_TRUE(waitSent(AuctionMessages::kBrowse, 2));
    EXPECT_EQ(sent(AuctionMessages::kBrowse)[1].get("2").getDouble(), 3.0);

    // A bid on 601 (lowest 50, buyout 200): the box starts at the lowest bid.
    CEGUI::ItemEntry* mail = static_cast<CEGUI::ItemEntry*>(window("AuctionDialog/lstItem/item601"));
    select(mail);
    EXPECT_EQ(textOf("AuctionDialog/textBid"), "50");
    EXPECT_TRUE(enabled("AuctionDialog/btBid"));
    EXPECT_TRUE(enabled("AuctionDialog/btBuyout"));
    clickWith(window("AuctionDialog/btBid"), CEGUI::LeftButton);
    ASSERT_TRUE(waitSent(AuctionMessages::kBid));
    EXPECT_EQ(sent(AuctionMessages::kBid)[0].get("1").getDouble(), 601.0);
    EXPECT_EQ(sent(AuctionMessages::kBid)[0].get("2").getDouble(), 50.0);

    // A buyout of 602, whose name is 2,000 characters of "%s%n": the question shows the name
    // as text, cut to the question's bound, and Yes buys it out.
    select(static_cast<CEGUI::ItemEntry*>(window("AuctionDialog/lstItem/item602")));
    clickWith(window("AuctionDialog/btBuyout"), CEGUI::LeftButton);
    const std::string question = answerMessageBox(true);
    const std::string format = getText("UI_AUCTION_BUYOUT_SURE").toUtf8();
    EXPECT_EQ(question.substr(0, 22), "Pay 1000 gold to buy o");
    EXPECT_EQ(question.size(), format.size() + 1024);
    EXPECT_NE(question.find("%s%n%s%n"), std::string::npos);
    ASSERT_TRUE(waitSent(AuctionMessages::kBuyout));
    EXPECT_EQ(sent(AuctionMessages::kBuyout)[0].get("1").getDouble(), 602.0);
    EXPECT_EQ(sent(AuctionMessages::kBuyout)[0].get("2").getDouble(), 1000.0);

    // Selling: the new-offer button opens the sell window and the bag beside it.
    clickWith(window("AuctionDialog/NewSell"), CEGUI::LeftButton);
    CEGUI::Window* sell = ui().sellRoot();
    ASSERT_TRUE(sell->isVisible());
    EXPECT_EQ(textOf("AuctionSell/txtBasePrice"), "2");
    EXPECT_FALSE(enabled("AuctionSell/OK"));
    ASSERT_EQ(firedArgs("UI_ClickInventoryButton").size(), 2u);
    EXPECT_EQ(firedArgs("UI_ClickInventoryButton")[1].get("ForceOpen").getDouble(), 1.0);
    // The windows side by side, so that the bag's items can be dragged.
    dialog->hide();
    inventory->getRootWindow()->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
    sell->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 420), CEGUI::UDim(0, 300)));
    render(1);

    // The 20 ore dragged onto the slot: the split box offers 20; 50 is more than the stack.
    CEGUI::Window* ore = itemIn(0);
    drag(ore, window("AuctionSell/FrameItem"));
    EXPECT_TRUE(greyed(ore));
    CEGUI::Window* split = openBox("InputBox");
    ASSERT_NE(split, nullptr);
    const std::string splitPrefix = boxPrefix(split, "InputBox");
    EXPECT_EQ(str(window(splitPrefix + "InputBox/txtInput")->getText()), "20");
    type("50");
    EXPECT_EQ(str(window(splitPrefix + "InputBox/txtInput")->getText()), "50");
    clickWith(window(splitPrefix + "InputBox/btnOK"), CEGUI::LeftButton);
    ASSERT_TRUE(waitSent(AuctionMessages::kCanSell));
    EXPECT_EQ(sent(AuctionMessages::kCanSell)[0].get("1").getDouble(), 3001.0);
    EXPECT_EQ(sent(AuctionMessages::kCanSell)[0].get("2").getDouble(), 20.0);
    // 557 lets it be offered for a deposit of 150; the whole stack stays locked.
    ASSERT_TRUE(passUntil([&] { return textOf("AuctionSell/labKeepPrice") == "150"; }));
    EXPECT_TRUE(enabled("AuctionSell/OK"));
    EXPECT_TRUE(greyed(ore));
    CEGUI::Window* shown = BagFixture::itemOf(window("AuctionSell/Item"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(str(window(str(Kest::GUICompat::fullName(shown)) + "/Stack")->getText()), "20");
    // A buyout below the base price is refused with the red notice; equal ones pass.
    typeInto("AuctionSell/txtBasePrice", "10");
    typeInto("AuctionSell/txtBuyoutPrice", "5");
    clickWith(window("AuctionSell/OK"), CEGUI::LeftButton);
    ASSERT_EQ(firedArgs("UI_Announce").size(), 1u);
    EXPECT_EQ(firedArgs("UI_Announce")[0].get("message").getString(),
              "[font='DroidSansFallback14'][colour='FFFF3C3C']" +
                  getText("UI_AUCTION_BUYOUTMUSTBIGEST").toUtf8());
    typeInto("AuctionSell/txtBuyoutPrice", "10");
    clickWith(window("AuctionSell/OK"), CEGUI::LeftButton);
    ASSERT_TRUE(waitSent(AuctionMessages::kSell));
    const DynamicProperty offer = sent(AuctionMessages::kSell)[0];
    EXPECT_EQ(offer.get("1").getDouble(), 3001.0);
    EXPECT_EQ(offer.get("2").getDouble(), 20.0);
    EXPECT_EQ(offer.get("3").getDouble(), 10.0);
    EXPECT_EQ(offer.get("4").getDouble(), 10.0);
    // The offer closes the sell window and gives the bag its item back.
    EXPECT_FALSE(sell->isVisible());
    EXPECT_FALSE(ore->isDisabled());
    EXPECT_EQ(BagFixture::itemOf(window("AuctionSell/Item")), nullptr);

    // The ring, a single item, is checked at once and refused: it leaves the slot, unlocked.
    ui().onNewSell(CEGUI::EventArgs());
    CEGUI::Window* ring = itemIn(1);
    drag(ring, window("AuctionSell/FrameItem"));
    EXPECT_EQ(openBox("InputBox"), nullptr);
    ASSERT_TRUE(waitSent(AuctionMessages::kCanSell, 2));
    EXPECT_EQ(sent(AuctionMessages::kCanSell)[1].get("2").getDouble(), 1.0);
    ASSERT_TRUE(passUntil([&] { return BagFixture::itemOf(window("AuctionSell/Item")) == nullptr; }));
    EXPECT_FALSE(ring->isDisabled());
    EXPECT_EQ(textOf("AuctionSell/labKeepPrice"), "");

    // A search sends the box's text; the own-offers tab asks for the player's offers, which
    // fill their own list with the current price.
    dialog->show();
    typeInto("AuctionDialog/SearchBar/textSearch", "Sword");
    clickWith(window("AuctionDialog/SearchBar/btSearch"), CEGUI::LeftButton);
    ASSERT_TRUE(waitSent(AuctionMessages::kSearch));
    EXPECT_EQ(sent(AuctionMessages::kSearch)[0].get("1").getString(), "Sword");
    static_cast<CEGUI::TabControl*>(window("AuctionDialog/tab"))->setSelectedTabAtIndex(1);
    ASSERT_TRUE(waitSent(AuctionMessages::kBrowse, 3));
    EXPECT_EQ(sent(AuctionMessages::kBrowse)[2].get("1").getString(), "MySelling");
    ASSERT_TRUE(passUntil([&] { return window("AuctionDialog/lstSell/item701") != nullptr; }));
    EXPECT_EQ(prop(window("AuctionDialog/lstSell/item701"), "Text3").substr(0, 14), "Current price:");
    EXPECT_EQ(rows("AuctionDialog/lstItem").size(), 2u);
    EXPECT_EQ(sent(AuctionMessages::kAskClassList).size(), 1u);
    EXPECT_TRUE(passUntil([&] { return script->completedRuns() == 1; }));
    EXPECT_TRUE(script->failures().empty());
}

namespace {

// The dialog without a server: the item lists and the bag come in as the connection would
// fire them, and the requests are read from the events the dialog fires.
class LocalAuctionTest : public AuctionFixture {
protected:
    void SetUp() override
    {
        capacity(20);
        openBag();
        BagFixture::itemList({itemBag(41, "Iron Ore", "Material", 1, 1, "ItemIcons/Ore", 20),
                              itemBag(42, "Jade Ring", "Equip", 5, 1, "ItemIcons/Ring")});
        render(1);
    }
    // Shows the sell window beside the bag.
    void openSellWindow()
    {
        if (!ui().root()) {
            itemList("Weapon", 1, 0, {});
        }
        ui().root()->hide();
        ui().onNewSell(CEGUI::EventArgs());
        inventory->getRootWindow()->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
        ui().sellRoot()->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 420), CEGUI::UDim(0, 300)));
        render(1);
    }
    CEGUI::Window* slotItem() { return BagFixture::itemOf(window("AuctionSell/Item")); }
    // Drops the ore and answers the split box with the keys, or cancels it without any.
    void offerOre(const char* keys)
    {
        drag(itemIn(0), window("AuctionSell/FrameItem"));
        CEGUI::Window* split = openBox("InputBox");
        ASSERT_NE(split, nullptr);
        const std::string prefix = boxPrefix(split, "InputBox");
        if (!keys) {
            clickWith(window(prefix + "InputBox/btnCancel"), CEGUI::LeftButton);
            return;
        }
        typeInto((prefix + "InputBox/txtInput").c_str(), keys);
        clickWith(window(prefix + "InputBox/btnOK"), CEGUI::LeftButton);
    }
};

} // namespace

TEST_F(LocalAuctionTest, RowsCarryTheirTextsAndBadRecordsAreLeftOut)
{
    itemList("Weapon", 1, 1,
             {offerRecord(11, "[colour='FF9696FF']Iron Sword", 100, 500, kNow + 3725, "Bo[b]", 120),
              "DP\x02ID", offerRecord(12, "Oak Shield", 40, 0, kNow + 59), offerRecord(11, "Again", 1, 1),
              offerRecord(13, "Old Helm", 300, 300, kNow - 5)});
    DynamicProperty missing;
    missing.set("ID", PropertyValue(14.0));
    ByteArray bytes;
    missing.marshalingByteArray(bytes);
    // A record without its fields, and one of another type, are left out too.
    DynamicProperty more;
    more.set("1", PropertyValue("Weapon"));
    more.set("2", PropertyValue(1.0));
    more.set("3", PropertyValue(0.0));
    more.set("4", PropertyValue(std::string(bytes.begin(), bytes.end())));
    more.set("5", PropertyValue(15.0));
    more.set("6", PropertyValue(offerRecord(16, "Last", 1, 0)));
    const auto first = rows("AuctionDialog/lstItem");
    ASSERT_EQ(first.size(), 3u);

    struct Row {
        const char* name;
        const char* texts[4];
        const char* id;
        const char* nowBid;
        const char* buyout;
    };
    const std::string gold = " [image-size='w:21 h:14'][image='qorDefault/GoldIcon'][colour='FFFFD478'] ";
    const Row expected[] = {
        {"AuctionDialog/lstItem/item11",
         {"[colour='FF9696FF']Iron Sword", "1h 2min", "", ""},
         "11",
         "100",
         "500"},
        {"AuctionDialog/lstItem/item12", {"Oak Shield", "59s", "", ""}, "12", "40", "0"},
        {"AuctionDialog/lstItem/item13", {"Old Helm", "", "", ""}, "13", "300", "300"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        CEGUI::Window* row = first[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(row, window(expected[i].name));
        EXPECT_EQ(str(row->getType()), "Skined/AuctionListboxItem");
        EXPECT_EQ(prop(row, "Text1"), expected[i].texts[0]);
        EXPECT_EQ(prop(row, "Text2"), expected[i].texts[1]);
        EXPECT_EQ(user(row, "ID"), expected[i].id);
        EXPECT_EQ(user(row, "NowBid"), expected[i].nowBid);
        EXPECT_EQ(user(row, "Buyout"), expected[i].buyout);
        EXPECT_EQ(prop(row, "ImageWidth"), "32");
        EXPECT_EQ(prop(row, "ListImage"), "ItemIcons/Sword");
    }
    // The price lines: the lowest bid, the last bidder's name escaped, the own bid; the
    // buyout only where there is one.
    EXPECT_EQ(prop(first[0], "Text3"),
              "Lowest bid:" + gold + "100  [colour='FFFFFFFF']Last bid by Bo\\[b]  Your bid: 120");
    EXPECT_EQ(prop(first[0], "Text4"), "Buyout:" + gold + "500");
    EXPECT_EQ(prop(first[1], "Text3"), "Lowest bid:" + gold + "40  [colour='FFFFFFFF']");
    EXPECT_EQ(prop(first[1], "Text4"), "");
    // Hovering a row describes its item.
    inventory->getRootWindow()->hide();
    enter(first[1]);
    EXPECT_EQ(str(helper->getCurrentWindow()), "AuctionDialog/lstItem/item12");
    EXPECT_EQ(left(), DescHelper::kLoadingText);

    serverSends(AuctionMessages::kItemList, more);
    const auto second = rows("AuctionDialog/lstItem");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(user(second[0], "ID"), "16");
    EXPECT_EQ(window("AuctionDialog/lstItem/item11"), nullptr);
}

TEST_F(LocalAuctionTest, ClassesPagingAndTheChoicesThatAskTheServer)
{
    // The list comes first; its class is selected as the classes arrive. A class list
    // walks to the first missing text and never past 998.
    itemList("Gem", 1, 1, {});
    std::vector<std::pair<int, std::string>> many;
    for (int n = 1; n <= 1000; ++n) {
        many.emplace_back(n, n == 3 ? std::string("Gem") : "C" + std::to_string(n));
    }
    classList(many);
    auto classes = rows("AuctionDialog/treeClass");
    ASSERT_EQ(classes.size(), 998u);
    EXPECT_TRUE(classes[2]->isSelected());
    EXPECT_EQ(user(classes.back(), "ID"), "C998");
    // Nothing was asked for by those selections.
    EXPECT_TRUE(firedArgs("Logic_Auction_Browser").empty());
    EXPECT_FALSE(enabled("AuctionDialog/lstItem/btPrev"));
    EXPECT_TRUE(enabled("AuctionDialog/lstItem/btNext"));

    struct Case {
        const char* listClass;
        const char* selected;
    };
    // A search keeps the selection; any other class selects its entry, an unknown one the first.
    for (const Case& c : {Case{"Search", "Gem"}, Case{"C5", "C5"}, Case{"Nothing", "C1"}}) {
        itemList(c.listClass, 3, 0, {});
        auto* tree = static_cast<CEGUI::ItemListbox*>(window("AuctionDialog/treeClass"));
        ASSERT_EQ(tree->getSelectedCount(), 1u) << c.listClass;
        EXPECT_EQ(user(tree->getFirstSelectedItem(), "ID"), c.selected) << c.listClass;
    }
    EXPECT_EQ(textOf("AuctionDialog/lstItem/labPage"), "3");

    // Next and previous ask with the chosen level range; the first page of a new choice with 0.
    clickWith(window("AuctionDialog/lstItem/btNext"), CEGUI::LeftButton);
    EXPECT_TRUE(firedArgs("Logic_Auction_Browser").empty());
    itemList("C1", 2, 1, {});
    clickWith(window("AuctionDialog/lstItem/btNext"), CEGUI::LeftButton);
    clickWith(window("AuctionDialog/lstItem/btPrev"), CEGUI::LeftButton);
    const auto asked = firedArgs("Logic_Auction_Browser");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].get("Class").getString(), "C1");
    EXPECT_EQ(asked[0].get("Level").getDouble(), 1.0);
    EXPECT_EQ(asked[0].get("PageControl").getDouble(), 1.0);
    EXPECT_EQ(asked[1].get("PageControl").getDouble(), -1.0);
    // The first tab asks for nothing.
    auto* tab = static_cast<CEGUI::TabControl*>(window("AuctionDialog/tab"));
    tab->setSelectedTabAtIndex(1);
    tab->setSelectedTabAtIndex(0);
    ASSERT_EQ(firedArgs("Logic_Auction_Browser").size(), 3u);
    EXPECT_EQ(firedArgs("Logic_Auction_Browser")[2].get("Class").getString(), "MySelling");
    EXPECT_EQ(firedArgs("Logic_Auction_Browser")[2].get("Level").getDouble(), 1.0);

    // The search box's hint clears when it is activated; other text stays.
    CEGUI::Window* search = window("AuctionDialog/SearchBar/textSearch");
    EXPECT_EQ(str(search->getText()), getText("UI_AUCTION_SEARCH_DEF_TEXT").toUtf8());
    search->activate();
    EXPECT_EQ(str(search->getText()), "");
    search->deactivate();
    search->setText("Ore");
    search->activate();
    EXPECT_EQ(str(search->getText()), "Ore");
    // Close hides the dialog; the close-all event too.
    ui().root()->show();
    events->fireEvent("UI_ForceCloseAuction", DynamicProperty());
    EXPECT_FALSE(ui().root()->isVisible());
}

TEST_F(LocalAuctionTest, BidsAreCheckedAgainstTheLowestBidAndTheBuyout)
{
    itemList("Weapon", 1, 0,
             {offerRecord(21, "Free", 0, 0), offerRecord(22, "Cheap", 40, 0),
              offerRecord(23, "Capped", 50, 200), offerRecord(24, "Fixed", 300, 300)});
    struct Case {
        double id;
        const char* typed;
        // The refusal's text id, or null when the bid is sent.
        const char* refusal;
        double sentBid;
    };
    const Case cases[] = {
        {21, "", nullptr, 0},                       // an empty box is 0, enough when the price is 0
        {22, "", "UI_AUCTION_LOW_PRICE", 0},        // but too low otherwise
        {22, "39", "UI_AUCTION_LOW_PRICE", 0},      //
        {22, "40", nullptr, 40},                    // equal to the lowest bid passes
        {23, "201", "UI_AUCTION_PLEASE_BUYOUT", 0}, // above the buyout: buy it out instead
        {23, "200", nullptr, 200},                  //
    };
    std::size_t bids = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " on " + std::to_string(c.id));
        auto* row = static_cast<CEGUI::ItemEntry*>(
            window("AuctionDialog/lstItem/item" + ItemHelper::numberText(c.id)));
        row->setSelected(true);
        typeInto("AuctionDialog/textBid", c.typed);
        clickWith(window("AuctionDialog/btBid"), CEGUI::LeftButton);
        if (c.refusal) {
            EXPECT_EQ(answerMessageBox(true), getText(c.refusal).toUtf8());
        } else {
            EXPECT_EQ(openBox("MessageBox"), nullptr);
            ASSERT_EQ(firedArgs("Logic_Auction_Bid").size(), ++bids);
            EXPECT_EQ(firedArgs("Logic_Auction_Bid").back().get("AuctionID").getDouble(), c.id);
            EXPECT_EQ(firedArgs("Logic_Auction_Bid").back().get("BidPrice").getDouble(), c.sentBid);
        }
    }
    EXPECT_EQ(firedArgs("Logic_Auction_Bid").size(), 3u);

    // Which buttons a selection enables: no buyout, a buyout, a price equal to its buyout.
    struct Buttons {
        double id;
        bool bid;
        bool buyout;
    };
    for (const Buttons& b : {Buttons{22, true, false}, Buttons{23, true, true}, Buttons{24, false, true}}) {
        static_cast<CEGUI::ItemEntry*>(window("AuctionDialog/lstItem/item" + ItemHelper::numberText(b.id)))
            ->setSelected(true);
        EXPECT_EQ(enabled("AuctionDialog/btBid"), b.bid) << b.id;
        EXPECT_EQ(enabled("AuctionDialog/btBuyout"), b.buyout) << b.id;
    }
    // The box keeps only digits, eight at most.
    typeInto("AuctionDialog/textBid", "12a3456789");
    EXPECT_EQ(textOf("AuctionDialog/textBid"), "12345678");
}

TEST_F(LocalAuctionTest, ABuyoutIsAskedFirstAndOnlyTheOfferAskedAboutIsBought)
{
    const std::string longName(2000, 'x');
    itemList("Weapon", 1, 0,
             {offerRecord(31, "%s%n%d" + longName, 10, 1000), offerRecord(32, "Other", 5, 50)});
    // The name is an argument, never part of the format: "%s%n%d" shows as typed, and the
    // text stops at the question's bound.
    const std::string question = AuctionUI::buyoutQuestion(1000.9, "%s%n%d" + longName).toUtf8();
    const std::string format = getText("UI_AUCTION_BUYOUT_SURE").toUtf8();
    EXPECT_EQ(question.substr(0, 34), "Pay 1000 gold to buy out %s%n%dxxx");
    EXPECT_EQ(question.size(), format.size() + 1024);
    EXPECT_EQ(AuctionUI::buyoutQuestion(50, "Ring").toUtf8(), "Pay 50 gold to buy out Ring?");

    auto* first = static_cast<CEGUI::ItemEntry*>(window("AuctionDialog/lstItem/item31"));
    auto* second = static_cast<CEGUI::ItemEntry*>(window("AuctionDialog/lstItem/item32"));
    // No answers nothing; a selection moved on while the question was open buys nothing.
    first->setSelected(true);
    clickWith(window("AuctionDialog/btBuyout"), CEGUI::LeftButton);
    EXPECT_EQ(answerMessageBox(false), question);
    clickWith(window("AuctionDialog/btBuyout"), CEGUI::LeftButton);
    second->setSelected(true);
    answerMessageBox(true);
    EXPECT_TRUE(firedArgs("Logic_Auction_Buyout").empty());
    clickWith(window("AuctionDialog/btBuyout"), CEGUI::LeftButton);
    answerMessageBox(true);
    ASSERT_EQ(firedArgs("Logic_Auction_Buyout").size(), 1u);
    EXPECT_EQ(firedArgs("Logic_Auction_Buyout")[0].get("AuctionID").getDouble(), 32.0);
    EXPECT_EQ(firedArgs("Logic_Auction_Buyout")[0].get("BuyoutPrice").getDouble(), 50.0);
    // A question still open when the dialog goes answers nothing.
    clickWith(window("AuctionDialog/btBuyout"), CEGUI::LeftButton);
    auction.reset();
    answerMessageBox(true);
    EXPECT_EQ(firedArgs("Logic_Auction_Buyout").size(), 1u);
}

TEST_F(LocalAuctionTest, TheSplitBoxAndEveryWayOutOfTheBagLock)
{
    openSellWindow();
    CEGUI::Window* ore = itemIn(0);
    struct Case {
        const char* keys; // null: the box is cancelled
        double offered;   // 0: nothing is offered
        bool staysLocked; // the whole stack is offered
    };
    const Case cases[] = {
        {"50", 20, true}, {"0", 1, false},     {"7", 7, false},
        {"20", 20, true}, {nullptr, 0, false}, {"", 0, false},
    };
    std::size_t checks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys ? std::string("typed \"") + c.keys + "\"" : std::string("cancelled"));
        ui().clearSellSlot(true, 0.0);
        ASSERT_NO_FATAL_FAILURE(offerOre(c.keys));
        EXPECT_EQ(openBox("InputBox"), nullptr);
        if (c.offered == 0) {
            EXPECT_EQ(slotItem(), nullptr);
            EXPECT_EQ(firedArgs("Logic_Auction_IsThisItemCanSell").size(), checks);
        } else {
            ASSERT_EQ(firedArgs("Logic_Auction_IsThisItemCanSell").size(), ++checks);
            EXPECT_EQ(firedArgs("Logic_Auction_IsThisItemCanSell").back().get("Stack").getDouble(),
                      c.offered);
            ASSERT_NE(slotItem(), nullptr);
            EXPECT_TRUE(slotItem()->isDisabled());
            EXPECT_EQ(textOf("AuctionSell/labKeepPrice"), getText("UI_AUCTION_KEEPPRICE_COUNTING").toUtf8());
            EXPECT_FALSE(enabled("AuctionSell/OK"));
            EXPECT_EQ(ui().sellCount(), c.offered);
        }
        EXPECT_EQ(greyed(ore), c.staysLocked);
        EXPECT_EQ(ui().lockedBagWindow() != nullptr, c.staysLocked);
    }

    // The box closed by its frame's button answers nothing: the stack is usable again.
    ui().clearSellSlot(true, 0.0);
    drag(ore, window("AuctionSell/FrameItem"));
    CEGUI::Window* box = openBox("InputBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(greyed(ore));
    CEGUI::WindowEventArgs closing(box);
    box->fireEvent(CEGUI::FrameWindow::EventCloseClicked, closing, CEGUI::FrameWindow::EventNamespace);
    EXPECT_EQ(openBox("InputBox"), nullptr);
    EXPECT_FALSE(greyed(ore));
    EXPECT_EQ(ui().lockedBagWindow(), nullptr);

    // The server's answers: a refusal of another item leaves the slot; a keep price shows
    // and allows the offer; a refusal of this one empties the slot and unlocks the stack.
    ui().clearSellSlot(true, 0.0);
    ASSERT_NO_FATAL_FAILURE(offerOre("20"));
    canSellAnswer(99, 0);
    EXPECT_NE(slotItem(), nullptr);
    canSellAnswer(41, 1, 150);
    EXPECT_EQ(textOf("AuctionSell/labKeepPrice"), "150");
    EXPECT_TRUE(enabled("AuctionSell/OK"));
    canSellAnswer(41, 0);
    EXPECT_EQ(slotItem(), nullptr);
    EXPECT_FALSE(greyed(ore));
    EXPECT_EQ(textOf("AuctionSell/labItemName"), "");

    // The close button, a drop of another item and the dialog going away unlock it too.
    ASSERT_NO_FATAL_FAILURE(offerOre("20"));
    ui().onSellClose(CEGUI::EventArgs());
    EXPECT_FALSE(greyed(ore));
    EXPECT_EQ(slotItem(), nullptr);
    openSellWindow();
    ASSERT_NO_FATAL_FAILURE(offerOre("20"));
    drag(itemIn(1), window("AuctionSell/Item"));
    EXPECT_FALSE(greyed(ore));
    EXPECT_TRUE(greyed(itemIn(1)));
    EXPECT_EQ(user(slotItem(), "ID"), "42");
    // An item that leaves the bag leaves the slot without an unlock of its gone window.
    events->fireEvent("UI_ItemDelete", [] {
        DynamicProperty bag;
        bag.set("ItemID", PropertyValue(42.0));
        return bag;
    }());
    EXPECT_EQ(slotItem(), nullptr);
    EXPECT_EQ(ui().lockedBagWindow(), nullptr);
    EXPECT_TRUE(greyed(itemIn(1)));
    ASSERT_NO_FATAL_FAILURE(offerOre("20"));
    auction.reset();
    EXPECT_FALSE(greyed(ore));
}

TEST_F(LocalAuctionTest, PricesAreCheckedBeforeAnOfferIsSent)
{
    openSellWindow();
    struct Case {
        const char* base;
        const char* buyout;
        // "sent", "notice" or "reset" (the base box back at 2, nothing sent).
        const char* outcome;
        double sentBuyout;
    };
    const Case cases[] = {
        {"1", "", "reset", 0},    {"", "", "reset", 0},
        {"", "100", "reset", 0},  {"10", "5", "notice", 0},
        {"10", "10", "sent", 10}, {"10", "", "sent", 0},
        {"10", "0", "sent", 0},   {"2", "99999999", "sent", 99999999},
    };
    std::size_t sentCount = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("base \"") + c.base + "\", buyout \"" + c.buyout + "\"");
        if (!slotItem()) {
            ui().onNewSell(CEGUI::EventArgs());
            ASSERT_NO_FATAL_FAILURE(offerOre("5"));
            canSellAnswer(41, 1, 3);
        }
        const std::size_t notices = firedArgs("UI_Announce").size();
        typeInto("AuctionSell/txtBasePrice", c.base);
        typeInto("AuctionSell/txtBuyoutPrice", c.buyout);
        clickWith(window("AuctionSell/OK"), CEGUI::LeftButton);
        const std::string outcome = std::string(c.outcome);
        EXPECT_EQ(firedArgs("UI_Announce").size(), notices + (outcome == "notice" ? 1 : 0));
        ASSERT_EQ(firedArgs("Logic_Auction_SellItem").size(), sentCount + (outcome == "sent" ? 1 : 0));
        if (outcome == "reset") {
            EXPECT_EQ(textOf("AuctionSell/txtBasePrice"), "2");
            EXPECT_TRUE(window("AuctionSell/txtBasePrice")->isActive());
        }
        if (outcome == "sent") {
            const DynamicProperty offer = firedArgs("Logic_Auction_SellItem")[sentCount++];
            EXPECT_EQ(offer.get("ItemID").getDouble(), 41.0);
            EXPECT_EQ(offer.get("Stack").getDouble(), 5.0);
            EXPECT_EQ(offer.get("BasePrice").getDouble(), std::stod(c.base));
            EXPECT_EQ(offer.get("BuyoutPrice").getDouble(), c.sentBuyout);
            EXPECT_FALSE(ui().sellRoot()->isVisible());
        }
    }
    // Without an item in the slot a valid price offers nothing.
    typeInto("AuctionSell/txtBasePrice", "10");
    ui().onOffer(CEGUI::EventArgs());
    EXPECT_EQ(firedArgs("Logic_Auction_SellItem").size(), sentCount);
}

TEST_F(LocalAuctionTest, TheGuideOpensInTheGamesBrowserFromTheWikiSetting)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qor-auction-wiki-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        GlobalDefine settings(Kest::AString(folder.string() + "/"));
        Vizizozuve browser(Kest::AString("Vizizozuve"));
        browser.createWindow();
        setGameBrowserSource([&] { return &browser; });
        itemList("Weapon", 1, 0, {});

        struct Case {
            const char* host;
            const char* address;
        };
        for (const Case& c : {Case{nullptr, ""}, Case{"wiki.example/evil", ""}, Case{"a@b", ""},
                              Case{"wiki.qor.test", "https://wiki.qor.test/index.php/"
                                                    "%E6%8B%8D%E5%8D%96%E5%B1%8B%E5%85%A5%E9%97%A8"}}) {
            if (c.host) {
                settings.config.set("WikiHost", PropertyValue(c.host));
            }
            EXPECT_EQ(AuctionUI::wikiGuideAddress(), c.address) << (c.host ? c.host : "no setting");
        }
        settings.config.set("WikiHost", PropertyValue("bad/host"));
        clickWith(window("AuctionDialog/tab/pageSell/Help"), CEGUI::LeftButton);
        EXPECT_TRUE(browser.pages.empty());
        settings.config.set("WikiHost", PropertyValue("wiki.qor.test"));
        ui().onHelp(CEGUI::EventArgs());
        ASSERT_EQ(browser.pages.count("wiki"), 1u);
        EXPECT_EQ(browser.pages["wiki"]->getURL(), AuctionUI::wikiGuideAddress());
        EXPECT_TRUE(browser.window->isVisible());
        setGameBrowserSource(nullptr);
    }
    std::filesystem::remove_all(folder);
}

TEST_F(LocalAuctionTest, TheDialogIsDrawnWithItsRows)
{
    itemList("Weapon", 1, 0, {offerRecord(51, "Iron Sword", 100, 500), offerRecord(52, "Oak Shield", 40, 0)});
    classList({{1, "Weapon"}, {2, "Armour"}});
    inventory->getRootWindow()->hide();
    static_cast<CEGUI::ItemEntry*>(window("AuctionDialog/lstItem/item52"))->setSelected(true);
    render();
    const Ogre::Image shot = screenshot("auction.png");
    // Counts the pixels inside a window whose colour is near the given one.
    auto count = [&](CEGUI::Window* w, int r, int g, int b) {
        const CEGUI::Rectf area = w->getUnclippedOuterRect().get();
        int found = 0;
        for (int y = static_cast<int>(area.d_min.d_y); y < static_cast<int>(area.d_max.d_y); ++y) {
            for (int x = static_cast<int>(area.d_min.d_x); x < static_cast<int>(area.d_max.d_x); ++x) {
                const Ogre::ColourValue c = shot.getColourAt(x, y, 0);
                if (std::abs(c.r * 255 - r) < 24 && std::abs(c.g * 255 - g) < 24 &&
                    std::abs(c.b * 255 - b) < 24) {
                    ++found;
                }
            }
        }
        return found;
    };
    CEGUI::Window* sword = window("AuctionDialog/lstItem/item51");
    CEGUI::Window* shield = window("AuctionDialog/lstItem/item52");
    // The gold marks of both price lines, and the sword's buyout line.
    EXPECT_GT(count(sword, 255, 210, 40), 3 * count(shield, 255, 210, 40) / 2);
    EXPECT_GT(count(shield, 255, 210, 40), 20);
    // The icon: the sword's grey blade in the row's icon area.
    EXPECT_GT(count(sword, 200, 200, 210), 30);
    // The selected row, and only it, has the selection's blue behind it.
    EXPECT_GT(count(shield, 0x44, 0x44, 0xAA), 200);
    EXPECT_LT(count(sword, 0x44, 0x44, 0xAA), 20);
    // The class entries' yellow text.
    EXPECT_GT(count(window("AuctionDialog/listClass/itemArmour"), 0xFF, 0xEF, 0xAF), 10);
    // The class rows fit their list, colour markup and all: it never scrolls sideways.
    auto* classes = static_cast<CEGUI::ItemListbox*>(window("AuctionDialog/treeClass"));
    ASSERT_EQ(classes->getItemCount(), 2u);
    for (std::size_t i = 0; i < classes->getItemCount(); ++i) {
        EXPECT_LE(classes->getItemFromIndex(i)->getItemPixelSize().d_width,
                  classes->getItemRenderArea().getWidth())
            << i;
    }
    EXPECT_FALSE(classes->getHorzScrollbar()->isVisible());
}
