// Hover descriptions on the real skin, asked from and answered by the test game server over
// a real connection on 127.0.0.1.
#include "GameWidgetTestSupport.h"

using namespace UITest;

namespace {
using DescHelperTest = GameWidgetFixture;
} // namespace

TEST(DescHelperKeys, NumbersLoseTheirFractionAndTextStaysAsItIs)
{
    struct Case {
        PropertyValue id;
        const char* key;
    };
    const Case cases[] = {
        {PropertyValue(7.0), "Item/7"},      {PropertyValue(7), "Item/7"},
        {PropertyValue(123.75), "Item/123"}, {PropertyValue(-2.5), "Item/-2"},
        {PropertyValue(1e20), "Item/1e+20"}, {PropertyValue("sword.1"), "Item/sword.1"},
        {PropertyValue(), "Item/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescHelper::makeKey("Item", c.id), c.key);
    }
}

TEST_F(DescHelperTest, HoverAsksTheServerAndItsRepliesFillTheTooltip)
{
    connect("descriptions.txt");
    helper->selectedCharacterId = 42.0;
    helper->bindWindow(slots[0], "Item", PropertyValue(7.0), true);
    render();

    // Entering: "Loading..." at once, and one request for the object.
    enter(slots[0]);
    EXPECT_TRUE(tooltip->root->isVisible());
    EXPECT_EQ(tooltip->target, slots[0]);
    EXPECT_EQ(left(), DescHelper::kLoadingText);
    EXPECT_EQ(right(), "");
    ASSERT_TRUE(server.waitForFrames(1, 5000));
    std::vector<DynamicProperty> asked = requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].get("1").getString(), "Item");
    EXPECT_EQ(asked[0].get("2").getDouble(), 7.0);
    EXPECT_EQ(asked[0].get("3").getDouble(), 0.0);
    EXPECT_EQ(asked[0].get("4").getDouble(), 42.0);
    EXPECT_FALSE(asked[0].isExist("5"));

    // 15 puts the description on the left; 16 names item 9, not cached, so the client
    // asks for it on behalf of 7, and the answer fills the right pane.
    ASSERT_TRUE(passUntil([this] { return requests().size() == 2; }));
    asked = requests();
    EXPECT_EQ(asked[1].get("2").getDouble(), 9.0);
    EXPECT_EQ(asked[1].get("3").getDouble(), 0.0);
    EXPECT_EQ(asked[1].get("5").getString(), "Item/7");
    ASSERT_TRUE(passUntil([this] { return right().find("Bronze Sword") != std::string::npos; }));
    EXPECT_EQ(left(), "Iron Sword\nAttack 12");
    EXPECT_EQ(right(), getText("UI_ITEMTIP_NOWEQUIP").toUtf8() + "\nBronze Sword");
    EXPECT_EQ(helper->findDescription("Item", PropertyValue(9)), "Bronze Sword");
    render();
    const Ogre::Image shot = screenshot("desc_tooltip.png");
    EXPECT_GT(shot.getWidth(), 0u);

    // Re-entering without a leave sends nothing.
    enter(slots[0]);
    moveTo(121, 121);
    EXPECT_EQ(requests().size(), 2u);

    // A press inside keeps the tooltip.
    Kest::GUICompat::context().injectMouseButtonDown(CEGUI::LeftButton);
    Kest::GUICompat::context().injectMouseButtonUp(CEGUI::LeftButton);
    EXPECT_TRUE(tooltip->root->isVisible());

    // Moving onto another bound window shows that one's; its cached text, stamped and
    // not always refreshed, is not asked for again.
    helper->bindWindow(slots[1], "Item", PropertyValue(9), false);
    enter(slots[1]);
    EXPECT_EQ(tooltip->target, slots[1]);
    EXPECT_EQ(left(), "Bronze Sword");
    EXPECT_EQ(requests().size(), 2u);
    // Away from all: hidden.
    moveTo(700, 500);
    EXPECT_FALSE(tooltip->root->isVisible());
    EXPECT_EQ(tooltip->target, nullptr);

    // Item windows always ask again after a leave; the cached text shows meanwhile. The
    // second text arrives for the integer 7, the same object.
    const std::size_t before = requests().size();
    enter(slots[0]);
    EXPECT_EQ(left(), "Iron Sword\nAttack 12");
    ASSERT_TRUE(passUntil([this, before] { return requests().size() == before + 1; }));
    EXPECT_EQ(requests().back().get("3").getDouble(), 5.0);
    ASSERT_TRUE(passUntil([this] { return right() == "Sells for 12"; }));
    EXPECT_EQ(left(), "Iron Sword\nAttack 12");

    // Once more: the broken replies are dropped; the last 16 says nothing is worn.
    moveTo(700, 500);
    enter(slots[0]);
    EXPECT_EQ(right(), "Sells for 12");
    ASSERT_TRUE(passUntil([this] { return right().empty(); }));
    EXPECT_EQ(left(), "Iron Sword\nAttack 12");
    EXPECT_EQ(helper->getCache().at("Item/7").extraText, "Sells for 12");
    EXPECT_EQ(helper->getCache().count("Item/"), 0u);
}

TEST_F(DescHelperTest, RepliesForOtherObjectsOrWithoutStampsLeaveTheScreenAlone)
{
    helper->bindWindow(slots[0], "Item", PropertyValue(7.0), false);
    render();
    enter(slots[0]);
    ASSERT_EQ(tooltip->target, slots[0]);

    DynamicProperty other;
    other.set("0", PropertyValue(15));
    other.set("1", PropertyValue(8.0));
    other.set("2", PropertyValue(1.0));
    other.set("3", PropertyValue("Item"));
    other.set("4", PropertyValue("Other"));
    events->fireEvent("_p_15", other);
    EXPECT_EQ(left(), DescHelper::kLoadingText);
    EXPECT_EQ(helper->findDescription("Item", PropertyValue(8)), "Other");

    // A comparison for another tooltip: cached, not shown.
    DynamicProperty compare = other;
    compare.set("5", PropertyValue("Item/99"));
    compare.set("4", PropertyValue("Compared"));
    events->fireEvent("_p_15", compare);
    EXPECT_EQ(right(), "");

    // Stamp 0: shown, not cached, so the next enter asks again.
    DynamicProperty unstamped;
    unstamped.set("0", PropertyValue(15));
    unstamped.set("1", PropertyValue(7));
    unstamped.set("2", PropertyValue(0.0));
    unstamped.set("3", PropertyValue("Item"));
    unstamped.set("4", PropertyValue("Fresh"));
    events->fireEvent("_p_15", unstamped);
    EXPECT_EQ(left(), "Fresh");
    EXPECT_EQ(helper->findDescription("Item", PropertyValue(7)), "");
    EXPECT_EQ(helper->getCache().at("Item/7").stamp, 0.0);

    // A window whose key is not in the cache is not the helper's.
    slots[2]->setUserString("DescHelper/ID", "Item/404");
    slots[2]->subscribeEvent(CEGUI::Window::EventMouseEntersArea,
                             CEGUI::Event::Subscriber(&DescHelper::onMouseEnters, helper.get()));
    enter(slots[2]);
    EXPECT_EQ(tooltip->target, nullptr);
}

TEST_F(DescHelperTest, TheCacheHoldsABoundedNumberOfTexts)
{
    helper->bindWindow(slots[0], "Item", PropertyValue(7.0), false);
    DynamicProperty reply;
    reply.set("0", PropertyValue(17));
    reply.set("2", PropertyValue(0.0));
    reply.set("3", PropertyValue("Item"));
    reply.set("4", PropertyValue("text"));
    reply.set("1", PropertyValue(7.0));
    events->fireEvent("_p_17", reply);
    for (int i = 0; i < static_cast<int>(DescHelper::kMaxDescriptions) + 10; ++i) {
        reply.get("1") = PropertyValue(1000.0 + i);
        events->fireEvent("_p_17", reply);
    }
    EXPECT_LE(helper->getCache().size(), DescHelper::kMaxDescriptions + 1);
    // The bound window's entry stays (its texts went first, being the oldest).
    ASSERT_EQ(helper->getCache().count("Item/7"), 1u);
    EXPECT_EQ(helper->getCache().at("Item/7").extraText, "");
    EXPECT_EQ(helper->getCache().count("Item/" + std::to_string(1000 + DescHelper::kMaxDescriptions + 9)),
              1u);
}
