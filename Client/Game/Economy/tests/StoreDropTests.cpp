// A bag item dragged onto the store page: the store names the drag after the item's slot
// and the bag's item data asks whether to sell it, on a real connection to the test game
// server's bag script.
#include "BagTestSupport.h"

#include "PlayerMessages.h"
#include "StoreMessages.h"
#include "StoreUI.h"

using namespace BagTest;

namespace {

class StoreDropTest : public BagFixture {};

TEST_F(StoreDropTest, ABagItemDroppedOnThePageIsOfferedForSaleAndYesSellsIt)
{
    ASSERT_NO_FATAL_FAILURE(loadBag());
    StoreNeighbours neighbours;
    neighbours.lastDeactivatedWindow = &lastDeactivated;
    StoreUI store(neighbours);
    DynamicProperty force;
    force.set("ForceOpen", PropertyValue(1.0));
    events->fireEvent("UI_OpenStoreDialog", force);
    ASSERT_TRUE(store.root()->isVisible());
    // The bag beside the store, as the player would arrange them.
    store.root()->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 320), CEGUI::UDim(0, 10)));
    store.root()->setSize(CEGUI::USize(CEGUI::UDim(0, 460), CEGUI::UDim(0, 400)));
    inventory->getRootWindow()->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 5), CEGUI::UDim(0, 10)));
    inventory->getRootWindow()->moveToFront();
    render();

    CEGUI::Window* sword = itemIn(0);
    ASSERT_NE(sword, nullptr);
    drag(sword, window("StoreDialog/Page"));
    const std::vector<DynamicProperty> drops = firedArgs("UI_Drag_InventoryItem-Store");
    ASSERT_EQ(drops.size(), 1u);
    const DynamicProperty& drop = drops[0];
    EXPECT_EQ(drop.get("TarSlotID").type(), 3);
    EXPECT_EQ(drop.get("TarSlotID").getString(), "0");
    EXPECT_EQ(drop.get("OrgItemID").getDouble(), 1003.0);
    EXPECT_EQ(drop.get("OrgSlotID").type(), 1);
    EXPECT_EQ(drop.get("OrgSlotID").getInteger(), static_cast<Integer>(slot(0).mContainer->getID()));
    EXPECT_EQ(drop.get("OrgSlotName").getString(), str(slot(0).mContainer->getUserString("SlotName")));

    // The bag's sale box: Yes sells the item (711); the store itself sends nothing.
    std::string box;
    for (std::size_t i = 0; i < sheet->getChildCount(); ++i) {
        const std::string name = str(Kest::GUICompat::fullName(sheet->getChildAtIdx(i)));
        if (name.find("MessageBox") != std::string::npos) {
            box = name;
        }
    }
    ASSERT_FALSE(box.empty());
    CEGUI::Window* yes = window(box + "/btnOK");
    ASSERT_NE(yes, nullptr);
    CEGUI::WindowEventArgs click(yes);
    yes->fireEvent(CEGUI::PushButton::EventClicked, click, CEGUI::PushButton::EventNamespace);
    ASSERT_TRUE(waitSent(PlayerMessages::kSellItem));
    EXPECT_EQ(sent(PlayerMessages::kSellItem)[0].get("1").getDouble(), 1003.0);
    for (const int request : {StoreMessages::kBuy, StoreMessages::kInitContent}) {
        EXPECT_TRUE(sent(request).empty()) << request;
    }
}

} // namespace
