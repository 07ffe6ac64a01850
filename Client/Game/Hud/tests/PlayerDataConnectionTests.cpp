// The role and the item model on a real connection to the test game server playing the
// player data script, under the display: what the server sends lands in the models and their
// events, broken messages are dropped with a log line, and the bag's moves and the answers to
// its questions (clicked in the message boxes) reach the server.
#include "GameWidgetTestSupport.h"

#include "ItemData.h"
#include "PlayerMessages.h"
#include "Role.h"

#include <algorithm>
#include <functional>

namespace {

using QorTools::clientBags;
using UITest::str;

const double kRing = 4294967297.0;

// The events of the role, in order, with the unbound gold the role held as each one fired.
struct Heard : SafeSubscriber {
    explicit Heard(const Role& watched) : role(watched)
    {
        subscribeEvent(Role::kUserInfoEvent, &Heard::on);
        subscribeEvent(Role::kRoleIdSetEvent, &Heard::on);
    }
    int on(const std::string& name, const DynamicProperty& args)
    {
        events.push_back({name, args, role.UnboundGold, role.Exp});
        return 0;
    }
    struct Event {
        std::string name;
        DynamicProperty args;
        double goldThen;
        double expThen;
    };
    const Role& role;
    std::vector<Event> events;
};

class PlayerData : public UITest::GameWidgetFixture {
protected:
    PlayerData()
    {
        events->setErrorSink([this](const std::string& line) { dropped.push_back(line); });
        role = std::make_unique<Role>();
        items = std::make_unique<ItemData>();
        heard = std::make_unique<Heard>(*role);
    }
    ~PlayerData() override
    {
        heard.reset();
        items.reset();
        role.reset();
    }
    bool passUntil(const std::function<bool()>& done) { return GameWidgetFixture::passUntil(done, 10000); }
    // The client's requests of one number, in order.
    std::vector<DynamicProperty> sent(int message) const
    {
        return clientMessages(server, message);
    }
    std::vector<std::int64_t> sentNumbers() const
    {
        std::vector<std::int64_t> out;
        for (const DynamicProperty& bag : clientBags(server)) {
            out.push_back(bag.isExist("0") ? bag.get("0").getInteger() : -1);
        }
        return out;
    }
    void move(int origin, int target, double originItem = 0.0)
    {
        DynamicProperty args;
        args.set("Origin", PropertyValue(origin));
        args.set("Target", PropertyValue(target));
        args.set("OriginItem", PropertyValue(originItem));
        events->fireEvent("UI_InventoryChangeItemPosition", args);
    }
    // The open question's text, answered Yes by a click; empty when no question is open.
    std::string answerYes()
    {
        CEGUI::Window* box = Kest::GUICompat::context().getModalWindow();
        if (!box) {
            return std::string();
        }
        const std::string text = str(box->getChildRecursive("txtMessage")->getText());
        click(box->getChildRecursive("btnOK"));
        return text;
    }

    std::vector<std::string> dropped;
    std::unique_ptr<Role> role;
    std::unique_ptr<ItemData> items;
    std::unique_ptr<Heard> heard;
};

TEST_F(PlayerData, TheServersMessagesFillTheRoleAndTheBag)
{
    connect("player-data.txt");
    ASSERT_TRUE(passUntil([this] {
        return !heard->events.empty() && heard->events.back().args.isExist("Privilege");
    })) << testing::PrintToString(script->failures());

    // An item list before the bag was asked for is answered by the request for the list.
    EXPECT_EQ(sentNumbers(), std::vector<std::int64_t>{PlayerMessages::kItemListRequest});
    EXPECT_EQ(items->mItems.size(), 3u);
    EXPECT_EQ(items->mItems.count(99.0), 0u);
    EXPECT_EQ(items->mItems.at(kRing).Location, "Equipped");
    EXPECT_EQ(items->mItems.at(12345.0).Stack, 12.0);
    EXPECT_EQ(items->mPositions, (std::map<int, double>{{2, 12345.0}, {7, 7.0}}));
    EXPECT_EQ(items->mSlotCount, 10);
    EXPECT_EQ(items->mSlotsOffered, 5.0);
    EXPECT_EQ(items->mSlotPrice, 500.0);

    EXPECT_EQ(role->RoleID, kRing);
    EXPECT_EQ(role->CharName, "Aster");
    EXPECT_EQ(role->getArmyAbbr(), "VG");
    EXPECT_EQ(role->Exp, 355.0);
    EXPECT_EQ(role->Level, 12.0);
    EXPECT_EQ(role->UnboundGold, 500.0);
    EXPECT_EQ(role->BoundGold, 40.0);

    // The role id first, alone; then one "UI_SetUserInfo" per message that was kept.
    const std::vector<Heard::Event>& e = heard->events;
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[0].name, Role::kRoleIdSetEvent);
    EXPECT_EQ(e[0].expThen, 0.0);
    const DynamicProperty& whole = e[1].args;
    EXPECT_EQ(whole.get("Name").getString(), "Aster");
    EXPECT_EQ(whole.get("CharName").getString(), "Aster");
    EXPECT_EQ(whole.get("Union").getString(), "North");
    EXPECT_EQ(whole.get("Army").getString(), "Vanguard");
    EXPECT_EQ(whole.get("RoleID").getDouble(), kRing);
    // A message with Exp alone still carries the rest as kept.
    const DynamicProperty& partial = e[2].args;
    EXPECT_EQ(partial.get("Exp").getDouble(), 355.0);
    EXPECT_EQ(partial.get("Level").getDouble(), 12.0);
    EXPECT_EQ(partial.get("Name").getString(), "Aster");
    EXPECT_EQ(partial.get("Tired").getDouble(), 60.0);
    EXPECT_EQ(partial.get("MaxTired").getDouble(), 100.0);
    EXPECT_EQ(partial.get("0").getInteger(), 61);
    EXPECT_FALSE(partial.isExist("CharName"));
    EXPECT_FALSE(partial.isExist("RoleID"));
    // The gold is stored after its event.
    EXPECT_EQ(e[3].args.get("UnboundGold").getDouble(), 500.0);
    EXPECT_EQ(e[3].args.get("BoundGold").getDouble(), 40.0);
    EXPECT_EQ(e[3].goldThen, 0.0);
    EXPECT_EQ(e[4].args.get("Point").getDouble(), 70.0);
    EXPECT_EQ(e[4].args.get("Gift").getDouble(), 3.0);
    EXPECT_EQ(e[5].args.get("Privilege").getString(), "vip");

    const std::vector<std::string> expected = {
        "dropped message 71: entry \"5\": item bag: field \"Name\" is missing",
        "dropped message 61: field \"Level\" is str, not flt",
        "dropped message 62: field \"2\" is missing",
    };
    for (const std::string& line : expected) {
        EXPECT_NE(std::find(dropped.begin(), dropped.end(), line), dropped.end()) << line;
    }
    EXPECT_EQ(std::count_if(
                  dropped.begin(), dropped.end(),
                  [](const std::string& l) { return l.rfind("dropped message 71: entry \"4\"", 0) == 0; }),
              1);
    EXPECT_EQ(dropped.size(), 4u) << testing::PrintToString(dropped);
}

TEST_F(PlayerData, MovesAndAnswersReachTheServer)
{
    connect("player-data.txt");
    ASSERT_TRUE(passUntil([this] { return items->mPositions.size() == 2 && role->BoundGold == 40.0; }))
        << testing::PrintToString(script->failures());

    // The ore dropped on the herb: the two meet.
    move(2, 7);
    ASSERT_TRUE(passUntil([this] { return items->mPositions == std::map<int, double>{{0, 12345.0}}; }));
    const std::vector<DynamicProperty> meet = sent(PlayerMessages::kItemsMeet);
    ASSERT_EQ(meet.size(), 1u);
    EXPECT_EQ(meet[0].get("1").getDouble(), 12345.0);
    EXPECT_EQ(meet[0].get("2").getDouble(), 7.0);

    // Three steps to slot 3 and a fourth that leaves it there: the fifth move sends the bag.
    move(0, 1);
    move(1, 2);
    move(2, 3);
    EXPECT_TRUE(sent(PlayerMessages::kPositions).empty());
    move(-1, -1, 12345.0);
    ASSERT_TRUE(passUntil([this] { return !sent(PlayerMessages::kPositions).empty(); }));
    EXPECT_EQ(sent(PlayerMessages::kPositions)[0].get("1").getString(), "MAP:9|flt:12345|5|int:3|");

    // A sale from the sell mode asks nothing for a worn item.
    DynamicProperty sale;
    sale.set("OrgItemID", PropertyValue(kRing));
    sale.set("Mode", PropertyValue(1.0));
    events->fireEvent("UI_Drag_InventoryItem-Store", sale);
    EXPECT_EQ(Kest::GUICompat::context().getModalWindow(), nullptr);

    sale.set("OrgItemID", PropertyValue(12345.0));
    events->fireEvent("UI_Drag_InventoryItem-Store", sale);
    EXPECT_EQ(answerYes(), "Sell [colour='FF7F7F7F']Iron Ore[colour='FFFFFFFF'] x12?");
    DynamicProperty destroy;
    destroy.set("OrgItemID", PropertyValue(7.0));
    events->fireEvent("UI_Drag_InventoryItem-Ground", destroy);
    EXPECT_EQ(answerYes(), "Destroy this item? It cannot be brought back.");
    events->fireEvent("UI_InventoryBuySlot", DynamicProperty());
    EXPECT_EQ(answerYes(), "Buy 5 more bag slots for 500 gold?");
    EXPECT_EQ(items->mPendingSale, 0.0);
    EXPECT_EQ(items->mPendingDestroy, 0.0);

    ASSERT_TRUE(passUntil([this] { return script->completedRuns() == 1; }))
        << testing::PrintToString(script->failures());
    EXPECT_EQ(sent(PlayerMessages::kSellItem)[0].get("1").getDouble(), 12345.0);
    EXPECT_EQ(sent(PlayerMessages::kDestroyItem)[0].get("1").getDouble(), 7.0);
    EXPECT_EQ(sent(PlayerMessages::kBuySlots)[0].get("1").getDouble(), 5.0);
    EXPECT_EQ(getText("UI_MAINUI_INVENTORY_BUY_TIP").getString() + "500", items->getBuySlotTip().getString());
}

} // namespace
