// The forge dialog's recipe tab under the display, on the progression script's items and
// recipes: the tree's texts, the panel that an injected click fills, the requests of OK,
// the coalesced refresh and the toggle.
#include "ForgeTestSupport.h"

using namespace ForgeTest;

namespace {

class ForgeDialogTest : public ForgeFixture {};

const std::string kClosed = ForgeUI::kClosedMarker;
const std::string kOpen = ForgeUI::kOpenMarker;
const std::string kRed = "[colour='FFFF3C3C']";
const std::string kIdeographicSpace = "\xE3\x80\x80";

} // namespace

TEST_F(ForgeDialogTest, TheTreeShowsWhatCanBeMadeAndChoosesTheFirstLeaf)
{
    ASSERT_NO_FATAL_FAILURE(loadForge());
    // Recipes 3 (half an ore), 4 (no bag text), "x" and 5 (no bag) were skipped.
    ASSERT_EQ(dialog().getRecipes().size(), 2u);
    EXPECT_EQ(dialog().getRecipes().count(1.0), 1u);
    EXPECT_EQ(dialog().getRecipes().count(2.0), 1u);
    open();
    ASSERT_TRUE(dialog().getRootWindow()->isVisible());

    // Every row as the player sees it; only the first branch with leaves was opened, to
    // show its first leaf. The potion plan makes nothing the forge sorts.
    std::vector<std::string> texts;
    for (CEGUI::TreeItem* category : dialog().getCategoryItems()) {
        texts.push_back(str(category->getText()));
        for (size_t i = 0; i < category->getItemCount(); ++i) {
            texts.push_back("  " + str(category->getTreeItemFromIndex(i)->getText()));
        }
    }
    const std::vector<std::string> expected = {
        kOpen + "Weapons",
        "  [colour='FF9696FF']\\[12]Iron Sword",
        kClosed + "Armour",
        "  [colour='FFFFFFFF']\\[8]Iron Helm",
        kClosed + "Trinkets",
        "  [colour='FF00FF00']\\[20]Jade Ring",
        kClosed + "Materials",
        // 7 herbs by 2 and 26 ore by 5; nine places of width pad with one double-width space.
        "  [colour='FF9696FF']Steel Bar" + kIdeographicSpace + " [colour='FFFFFFFF'](3)(5)",
        // Two characters of width 2: three spaces. 1,500 gems by 1 stop at 999.
        "  [colour='FFFF7F00']\xE7\xB2\xBE\xE9\x92\xA2" + kIdeographicSpace + kIdeographicSpace +
            kIdeographicSpace + " [colour='FFFFFFFF'](999)(26)",
    };
    EXPECT_EQ(texts, expected);

    // The sword plan is chosen and shown: the plan itself, 26 of 5 ore, 7 of 10 herbs in red.
    EXPECT_EQ(dialog().getSelectedTreeValue(), 2003.0);
    EXPECT_TRUE(leaf(0, "Iron Sword")->isSelected());
    EXPECT_EQ(str(panel("labItemName")->getText()), "Iron Sword");
    EXPECT_EQ(str(panel("ItemIcon/EquipIcon")->getProperty("Image")), "ItemIcons/Sword");
    EXPECT_EQ(materialLabel(1), "1/1");
    EXPECT_EQ(materialLabel(2), "26/5");
    EXPECT_EQ(materialLabel(3), kRed + "7/10");
    for (int slot = 1; slot <= 6; ++slot) {
        EXPECT_EQ(materialShown(slot), slot <= 3) << slot;
    }
    EXPECT_EQ(str(panel("labBoundMoney")->getText()), "100");
    EXPECT_TRUE(panel("moneyFrame")->isVisible());
    EXPECT_TRUE(panel("labMaterial")->isVisible());
    EXPECT_FALSE(panel("Input")->isVisible());
    EXPECT_TRUE(panel("btnOK")->isDisabled());
    EXPECT_TRUE(script->failures().empty());
}

TEST_F(ForgeDialogTest, ClickedLeavesFillThePanelAndOkSendsTheirRequests)
{
    ASSERT_NO_FATAL_FAILURE(loadForge());
    open();
    render();

    // A click on a closed branch opens it; a click on its leaf shows the helmet plan, which
    // needs nothing but itself and a fee the gold covers.
    CEGUI::TreeItem* armour = dialog().getCategoryItems()[1];
    ASSERT_TRUE(clickRow(armour));
    EXPECT_TRUE(armour->getIsOpen());
    EXPECT_EQ(str(armour->getText()), kOpen + "Armour");
    ASSERT_TRUE(clickRow(leaf(1, "Iron Helm")));
    EXPECT_EQ(dialog().getSelectedTreeValue(), 2005.0);
    EXPECT_EQ(str(panel("labItemName")->getText()), "Iron Helm");
    EXPECT_EQ(materialLabel(1), "1/1");
    for (int slot = 2; slot <= 6; ++slot) {
        EXPECT_FALSE(materialShown(slot)) << slot;
    }
    EXPECT_EQ(str(panel("labBoundMoney")->getText()), "50");
    ASSERT_FALSE(panel("btnOK")->isDisabled());
    click(panel("btnOK"));
    ASSERT_TRUE(waitSent(86));
    const DynamicProperty forged = sent(86)[0];
    EXPECT_EQ(forged.get("1").getString(), "plan_2005.lua");
    EXPECT_EQ(forged.size(), 2u);

    // The ring's fee is more than the 540 gold held: red, and OK stays off.
    ASSERT_TRUE(clickRow(dialog().getCategoryItems()[2]));
    ASSERT_TRUE(clickRow(leaf(2, "Jade Ring")));
    EXPECT_EQ(materialLabel(2), "26/2");
    EXPECT_EQ(str(panel("labBoundMoney")->getText()), kRed + "600");
    EXPECT_TRUE(panel("btnOK")->isDisabled());

    // A composite recipe: the count input shows, and the most it offers is what every
    // material allows (3 of the herbs, not 5 of the ore that fill the last slot).
    ASSERT_TRUE(clickRow(dialog().getCategoryItems()[3]));
    ASSERT_TRUE(clickRow(leaf(3, "(3)(5)")));
    EXPECT_EQ(dialog().getSelectedTreeValue(), -1.0);
    EXPECT_FALSE(dialog().isForgeMode());
    EXPECT_EQ(materialLabel(1), "7/2");
    EXPECT_EQ(materialLabel(2), "26/5");
    EXPECT_TRUE(panel("Input")->isVisible());
    EXPECT_EQ(dialog().getCompositeMaximum(), 3.0);
    const CEGUI::Spinner& count = dialog().getCountSpinner();
    EXPECT_EQ(count.getMaximumValue(), 3.0);
    // Typed counts stay inside 1 to 3; the buttons step by one.
    CEGUI::Window* typed = panel("Input/imputCount")->getChild(CEGUI::Spinner::EditboxName);
    CEGUI::Window* down = panel("Input/imputCount")->getChild(CEGUI::Spinner::DecreaseButtonName);
    typed->setText("2");
    EXPECT_EQ(count.getCurrentValue(), 2.0);
    typed->setText("50");
    EXPECT_EQ(count.getCurrentValue(), 3.0);
    EXPECT_EQ(str(typed->getText()), "3");
    click(down);
    click(down);
    click(down);
    EXPECT_EQ(count.getCurrentValue(), 1.0);
    EXPECT_EQ(str(typed->getText()), "1");
    click(panel("Input/btMax"));
    EXPECT_EQ(count.getCurrentValue(), 3.0);
    ASSERT_FALSE(panel("btnOK")->isDisabled());
    click(panel("btnOK"));
    ASSERT_TRUE(waitSent(776));
    EXPECT_EQ(sent(776)[0].get("1").getDouble(), 1.0);
    EXPECT_EQ(sent(776)[0].get("2").getDouble(), 3.0);

    // The gem recipe: more than 999 held shows as "*"; slot 2 is unused, slot 3 is not.
    ASSERT_TRUE(clickRow(leaf(3, "(999)(26)")));
    EXPECT_EQ(materialLabel(1), "*/1");
    EXPECT_FALSE(materialShown(2));
    EXPECT_EQ(materialLabel(3), "26/1");
    EXPECT_EQ(dialog().getCompositeMaximum(), 26.0);
    // Clicking an open branch closes it.
    ASSERT_TRUE(clickRow(dialog().getCategoryItems()[3]));
    EXPECT_FALSE(dialog().getCategoryItems()[3]->getIsOpen());
    EXPECT_EQ(str(dialog().getCategoryItems()[3]->getText()), kClosed + "Materials");
    EXPECT_EQ(sent(86).size(), 1u);
}

TEST_F(ForgeDialogTest, ABurstOfItemChangesRefreshesOnce)
{
    ASSERT_NO_FATAL_FAILURE(loadForge());
    open();
    ASSERT_EQ(materialLabel(3), kRed + "7/10");
    const CEGUI::TreeItem* before = leaf(0, "Iron Sword");

    // Herbs arrive in two updates 0.2 s apart: nothing changes until 0.3 s after the last.
    items.mItems[2002].Stack = 12;
    events->fireEvent("UI_ForgeCtrl_Update", DynamicProperty());
    step(0.0f);
    step(0.2f);
    events->fireEvent("UI_ForgeCtrl_Update", DynamicProperty());
    step(0.0f);
    step(0.2f);
    EXPECT_EQ(materialLabel(3), kRed + "7/10");
    EXPECT_EQ(leaf(0, "Iron Sword"), before);
    step(0.11f);
    EXPECT_EQ(materialLabel(3), "12/10");
    EXPECT_FALSE(panel("btnOK")->isDisabled());
    const CEGUI::TreeItem* rebuilt = leaf(0, "Iron Sword");
    EXPECT_NE(rebuilt, before);
    EXPECT_TRUE(rebuilt->isSelected());

    // One refresh per burst: later changes wait for the next update.
    items.mItems[2002].Stack = 3;
    step(0.4f);
    step(0.4f);
    EXPECT_EQ(materialLabel(3), "12/10");

    // The chosen plan is used up: the selection clears, the plan is no longer listed and
    // the first branch with leaves shows its first.
    items.mItems[2003].Deleted = 1;
    events->fireEvent("UI_ForgeCtrl_Update", DynamicProperty());
    step(0.0f);
    step(0.31f);
    EXPECT_EQ(dialog().getCategoryItems()[0]->getItemCount(), 0u);
    EXPECT_EQ(str(dialog().getCategoryItems()[0]->getText()), kClosed + "Weapons");
    EXPECT_EQ(dialog().getSelectedTreeValue(), 2005.0);
    EXPECT_EQ(str(panel("labItemName")->getText()), "Iron Helm");
    EXPECT_TRUE(dialog().getCategoryItems()[1]->getIsOpen());
}

TEST_F(ForgeDialogTest, OpeningTogglesAndNamesTheTab)
{
    ASSERT_NO_FATAL_FAILURE(loadForge());
    CEGUI::Window* root = dialog().getRootWindow();
    auto* tabs = static_cast<CEGUI::TabControl*>(window("ForgeDialog/Page"));
    EXPECT_EQ(root->getParent(), nullptr);
    open("tabUpgrade");
    EXPECT_TRUE(root->isVisible());
    EXPECT_EQ(root->getParent(), sheet);
    EXPECT_EQ(str(tabs->getTabContentsAtIndex(tabs->getSelectedTabIndex())->getName()), "Tab 2");
    EXPECT_EQ(str(closeWindowStack.back()), "ForgeDialog");
    // Shown, a request closes it, also one naming a tab (which is still chosen).
    open("tabForge");
    EXPECT_FALSE(root->isVisible());
    EXPECT_EQ(str(tabs->getTabContentsAtIndex(tabs->getSelectedTabIndex())->getName()), "Tab 1");
    open("nonsense");
    EXPECT_TRUE(root->isVisible());
    EXPECT_EQ(str(tabs->getTabContentsAtIndex(tabs->getSelectedTabIndex())->getName()), "Tab 1");
    // The frame's close button hides it.
    render();
    click(static_cast<CEGUI::FrameWindow*>(root)->getCloseButton());
    EXPECT_FALSE(root->isVisible());
}
