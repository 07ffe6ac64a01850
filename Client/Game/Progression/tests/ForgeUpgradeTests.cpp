// The forge dialog's upgrade tab under the display: the character bar from the character
// events, its scrolling, the lists of a character's and the bag's equipment, the requests 88
// and 87 on a real connection, and the panel that message 89 fills.
#include "ForgeTestSupport.h"

#include "MessageFields.h"

#include <algorithm>

using namespace ForgeTest;

namespace {

class ForgeUpgradeTest : public ForgeFixture {
protected:
    // "UI_UpdateCharData" as the characters' controller fires it; `weapon` is the worn
    // sword's item id, none for 0.
    void character(double id, double weapon = 0, bool deleted = false)
    {
        DynamicProperty args;
        args.set("ID", PropertyValue(id));
        args.set("Name", PropertyValue("Hero " + ItemHelper::numberText(id)));
        if (deleted) {
            args.set("Delete", PropertyValue(1.0));
        }
        for (const char* slot : {"Weapon", "Shield", "Helmet", "Armor", "Handguards", "Belt", "Legguards",
                                 "Boots", "Necklace", "Ring"}) {
            args.set(slot, PropertyValue(""));
        }
        if (weapon != 0) {
            DynamicProperty sword;
            sword.set("ID", PropertyValue(weapon));
            sword.set("Owner", PropertyValue(id));
            sword.set("Deleted", PropertyValue(0.0));
            sword.set("Location", PropertyValue("Equipped"));
            sword.set("LuaFile", PropertyValue("blade.lua"));
            sword.set("Name", PropertyValue("Worn Blade"));
            sword.set("Stack", PropertyValue(1.0));
            sword.set("Icon", PropertyValue("set:ItemIcons image:Sword"));
            sword.set("Class", PropertyValue("Equip"));
            sword.set("Type", PropertyValue("Blade"));
            sword.set("Color", PropertyValue(5.0));
            sword.set("Level", PropertyValue(30.0));
            ByteArray bytes;
            sword.marshalingByteArray(bytes);
            args.set("Weapon",
                     PropertyValue(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        }
        events->fireEvent("UI_UpdateCharData", args);
    }
    void removeCharacter(double id)
    {
        DynamicProperty args;
        args.set("ID", PropertyValue(id));
        events->fireEvent("UI_RemoveChar", args);
    }
    CEGUI::Window* button(double id) const
    {
        const auto found = dialog().getCharButtons().find(id);
        return found == dialog().getCharButtons().end() ? nullptr : found->second;
    }
    static CEGUI::Vector2f at(CEGUI::Window* w)
    {
        return CEGUI::Vector2f(w->getXPosition().d_offset, w->getYPosition().d_offset);
    }
    // The listed items' ids, top to bottom, and their texts.
    std::vector<std::string> listed() const
    {
        std::vector<std::string> out;
        CEGUI::ItemListbox* list = dialog().getUpgradeList();
        for (size_t i = 0; i < list->getItemCount(); ++i) {
            out.push_back(str(list->getItemFromIndex(i)->getUserString("ID")) + " " +
                          str(list->getItemFromIndex(i)->getText()));
        }
        return out;
    }
    void upgradeInfo(DynamicProperty args) { serverSends(89, std::move(args)); }
    static DynamicProperty fullInfo(double least)
    {
        DynamicProperty args;
        args.set("5", PropertyValue("set:ItemIcons image:Sword"));
        args.set("1", PropertyValue("Iron Sword +3"));
        args.set("3", PropertyValue(0.75));
        args.set("4", PropertyValue(1200.0));
        args.set("6", PropertyValue("Iron Sword +4"));
        args.set("2", PropertyValue(4.0));
        args.set("9", PropertyValue("Drops to +2 on failure"));
        args.set("8", PropertyValue(least));
        return args;
    }
    static std::string text(const std::string& name) { return str(tab2(name)->getText()); }
    // The ids whose buttons show whole on screen, in bar order; a button cut by the bar's
    // view is reported by the test as it is.
    std::vector<double> seenButtons() const
    {
        std::vector<double> seen;
        for (const auto& [id, b] : dialog().getCharButtons()) {
            const CEGUI::Rectf shown = b->getOuterRectClipper();
            if (shown.getWidth() >= b->getPixelSize().d_width && shown.getHeight() > 0) {
                seen.push_back(id);
            } else {
                EXPECT_EQ(shown.getWidth(), 0.0f) << "button " << id << " is cut, not hidden";
            }
        }
        std::sort(seen.begin(), seen.end(), [&](double a, double b) {
            return button(a)->getXPosition().d_offset < button(b)->getXPosition().d_offset;
        });
        return seen;
    }
};

const std::string kSword =
    "2008 [vert-alignment='centre'][padding='l:0 t:8 b:0 r:0'][colour='FF9696FF']Iron Sword";
const std::string kBoots =
    "2009 [vert-alignment='centre'][padding='l:0 t:8 b:0 r:0'][colour='FFFF96FF']Leather Boots";

} // namespace

TEST_F(ForgeUpgradeTest, TheBarHoldsAButtonPerCharacterAndScrollsByOne)
{
    for (double id : {15, 12, 11, 14, 13}) {
        character(id);
    }
    ASSERT_EQ(dialog().getCharButtons().size(), 5u);
    // Buttons in the order they came, 52 pixels apart.
    const std::map<double, float> slots = {{15, 0}, {12, 1}, {11, 2}, {14, 3}, {13, 4}};
    for (const auto& [id, slot] : slots) {
        CEGUI::Window* b = button(id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(at(b), CEGUI::Vector2f(52 * slot + 1, 1)) << id;
        EXPECT_EQ(b->getPixelSize(), CEGUI::Sizef(48, 36));
        EXPECT_EQ(str(b->getUserString("ID")), ItemHelper::numberText(id));
        EXPECT_EQ(str(b->getTooltipText()), "Hero " + ItemHelper::numberText(id));
        EXPECT_EQ(static_cast<CEGUI::RadioButton*>(b)->getGroupID(), 1u);
        EXPECT_EQ(window("UpgradeItem/CharBar/rb" + ItemHelper::numberText(id)), b);
    }
    CEGUI::Window* bar = dialog().getCharBar();
    EXPECT_EQ(bar->getWidth(), CEGUI::UDim(0, 260));
    // A deleted character is announced by its removal, not by its data.
    character(16, 0, true);
    EXPECT_EQ(dialog().getCharButtons().size(), 5u);
    EXPECT_EQ(dialog().getCharData().count(16), 0u);

    open("tabUpgrade");
    render();
    // Three buttons show at a time, the window of three sliding one button per click.
    struct Case {
        const char* press;
        float x;
        bool left, right;
        std::vector<double> seen;
    };
    const Case cases[] = {
        {"", 0, false, true, {15, 12, 11}},
        {"btnRight", -52, true, true, {12, 11, 14}},
        {"btnRight", -104, true, false, {11, 14, 13}},
        {"btnRight", -104, true, false, {11, 14, 13}},
        {"btnLeft", -52, true, true, {12, 11, 14}},
        {"btnLeft", 0, false, true, {15, 12, 11}},
        {"btnLeft", 0, false, true, {15, 12, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.press) + " to " + std::to_string(c.x));
        if (*c.press) {
            // A disabled arrow takes no click.
            click(tab2(c.press));
        }
        EXPECT_EQ(bar->getXPosition(), CEGUI::UDim(0, c.x));
        EXPECT_EQ(!tab2("btnLeft")->isDisabled(), c.left);
        EXPECT_EQ(!tab2("btnRight")->isDisabled(), c.right);
        EXPECT_EQ(seenButtons(), c.seen);
    }
    // As the player sees it, one step to the right.
    click(tab2("btnRight"));
    render();
    screenshot("forge_char_bar.png");
}

TEST_F(ForgeUpgradeTest, ChoosingListsEquipmentAndTheServersAnswerFillsThePanel)
{
    ASSERT_NO_FATAL_FAILURE(loadForge());
    character(21, 3001);
    character(22);
    // Opening chooses the first character on the bar and lists what it wears.
    open("tabUpgrade");
    EXPECT_EQ(dialog().getSelectedCharacterId(), 21.0);
    EXPECT_TRUE(static_cast<CEGUI::RadioButton*>(button(21))->isSelected());
    EXPECT_EQ(listed(), std::vector<std::string>{"3001 [vert-alignment='centre'][padding='l:0 t:8 b:0 r:0']"
                                                 "[colour='FF00FF00']Worn Blade"});
    render();

    // The bag: its equipment of the forge's classes, not the potion.
    click(tab2("btnBag"));
    EXPECT_EQ(dialog().getSelectedCharacterId(), 0.0);
    EXPECT_FALSE(static_cast<CEGUI::RadioButton*>(button(21))->isSelected());
    EXPECT_EQ(listed(), (std::vector<std::string>{kSword, kBoots}));
    CEGUI::ItemListbox* list = dialog().getUpgradeList();
    EXPECT_EQ(str(list->getItemFromIndex(0)->getProperty("ListImage")), "ItemIcons/Sword");
    render();
    // The rows fit the list, whatever markup colours their names: no sideways scrolling.
    for (std::size_t i = 0; i < list->getItemCount(); ++i) {
        EXPECT_LE(list->getItemFromIndex(i)->getItemPixelSize().d_width, list->getItemRenderArea().getWidth())
            << i;
    }
    EXPECT_FALSE(list->getHorzScrollbar()->isVisible());
    // The player clicks near the entry's icon.
    clickNear(list->getItemFromIndex(0), 40);
    ASSERT_EQ(list->getSelectedCount(), 1u);
    ASSERT_TRUE(waitSent(88));
    EXPECT_EQ(sent(88)[0].get("1").getDouble(), 2008.0);

    // The answer: every label, the repeat frame with its least count raised from 2 to 4.
    CEGUI::Spinner& repeat = dialog().getRepeatCount();
    repeat.setCurrentValue(2);
    upgradeInfo(fullInfo(4));
    EXPECT_EQ(str(tab2("UpgradeItemFrame/ItemIcon/EquipIcon")->getProperty("Image")), "ItemIcons/Sword");
    EXPECT_EQ(dialog().getUpgradeTooltip(), "Iron Sword +3");
    EXPECT_EQ(text("UpgradeItemFrame/labPerValue"), "0.75%");
    EXPECT_EQ(text("UpgradeItemFrame/labCostValue"), "1200");
    EXPECT_EQ(text("UpgradeItemFrame/labUpgradeName"), "Iron Sword +4");
    EXPECT_EQ(text("UpgradeItemFrame/labUpTitle"), "Level 4");
    EXPECT_EQ(text("UpgradeItemFrame/labFail"), "Drops to +2 on failure");
    EXPECT_TRUE(tab2("frmUpgrade1")->isVisible());
    EXPECT_TRUE(tab2("frmUpgrade2")->isVisible());
    EXPECT_EQ(repeat.getMinimumValue(), 4.0);
    EXPECT_EQ(repeat.getCurrentValue(), 4.0);
    EXPECT_FALSE(tab2("UpgradeItemFrame/labUpgradeWarning")->isVisible());
    // Hovering the icon shows the server's tooltip text.
    render();
    enter(tab2("UpgradeItemFrame/ItemIcon/EquipIcon"));
    EXPECT_TRUE(tooltip->root->isVisible());
    EXPECT_EQ(left(), "Iron Sword +3");
    moveTo(2, 2);
    EXPECT_FALSE(tooltip->root->isVisible());

    // Upgrading with automatic buying; the buttons wait for the next answer.
    click(tab2("UpgradeItemFrame/chkAutoBuy"));
    click(tab2("UpgradeItemFrame/btnUpgrade"));
    ASSERT_TRUE(waitSent(87));
    const DynamicProperty once = sent(87)[0];
    EXPECT_EQ(once.get("1").getDouble(), 2008.0);
    EXPECT_EQ(once.get("4").getDouble(), 0.0);
    EXPECT_EQ(once.get("5").getString(), "");
    EXPECT_EQ(once.get("6").getDouble(), 1.0);
    EXPECT_FALSE(once.isExist("3"));
    EXPECT_TRUE(tab2("UpgradeItemFrame/btnUpgrade")->isDisabled());
    EXPECT_TRUE(tab2("UpgradeItemFrame/btnUpgrade2")->isDisabled());

    // A least count above 10 shows no repeat frame; values of other kinds are refused whole.
    upgradeInfo(fullInfo(11));
    EXPECT_FALSE(tab2("frmUpgrade2")->isVisible());
    EXPECT_FALSE(tab2("UpgradeItemFrame/btnUpgrade2")->isDisabled());
    DynamicProperty wrong = fullInfo(4);
    wrong.remove("3");
    wrong.set("3", PropertyValue("75%"));
    upgradeInfo(wrong);
    DynamicProperty missing = fullInfo(4);
    missing.remove("9");
    upgradeInfo(missing);
    EXPECT_FALSE(tab2("frmUpgrade2")->isVisible());
    EXPECT_EQ(text("UpgradeItemFrame/labPerValue"), "0.75%");

    // The repeat upgrade without automatic buying names its target count.
    click(tab2("UpgradeItemFrame/chkAutoBuy"));
    upgradeInfo(fullInfo(4));
    click(tab2("UpgradeItemFrame/btnUpgrade2"));
    ASSERT_TRUE(waitSent(87, 2));
    const DynamicProperty repeated = sent(87)[1];
    EXPECT_EQ(repeated.get("3").getDouble(), 4.0);
    EXPECT_FALSE(repeated.isExist("6"));

    // "7" lists again, which clears the panel it just filled.
    DynamicProperty again = fullInfo(4);
    again.set("7", PropertyValue(1.0));
    upgradeInfo(again);
    EXPECT_EQ(text("UpgradeItemFrame/labPerValue"), "");
    EXPECT_FALSE(tab2("frmUpgrade1")->isVisible());
    EXPECT_EQ(dialog().getUpgradeList()->getSelectedCount(), 0u);
    EXPECT_EQ(listed(), (std::vector<std::string>{kSword, kBoots}));

    // The bag list follows equipment entering the bag; other items change nothing.
    items.mItems[2009].Location = "Equipped";
    DynamicProperty potion;
    potion.set("ItemID", PropertyValue(2010.0));
    potion.set("ItemClass", PropertyValue("Item"));
    events->fireEvent("Logic_ItemAddToBag", potion);
    EXPECT_EQ(listed().size(), 2u);
    DynamicProperty boots;
    boots.set("ItemID", PropertyValue(2009.0));
    boots.set("ItemClass", PropertyValue("Equip"));
    events->fireEvent("Logic_ItemRemoveFromBag", boots);
    EXPECT_EQ(listed(), std::vector<std::string>{kSword});
    // A character's equipment change while the bag is shown lists the bag again.
    items.mItems[2009].Location = "Inventory";
    DynamicProperty changed;
    changed.set("CharID", PropertyValue(22.0));
    events->fireEvent("Logic_EquipChanged", changed);
    EXPECT_EQ(listed().size(), 2u);

    // Back to the first character: its list; a change of the other character's leaves it.
    click(button(21));
    EXPECT_EQ(dialog().getSelectedCharacterId(), 21.0);
    EXPECT_FALSE(static_cast<CEGUI::ToggleButton*>(tab2("btnBag"))->isSelected());
    character(21, 3002);
    events->fireEvent("Logic_EquipChanged", changed);
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_EQ(listed()[0].substr(0, 5), "3001 ");
    changed.set("CharID", PropertyValue(21.0));
    events->fireEvent("Logic_EquipChanged", changed);
    EXPECT_EQ(listed()[0].substr(0, 5), "3002 ");
    EXPECT_TRUE(script->failures().empty());
}

TEST_F(ForgeUpgradeTest, RemovedCharactersLeaveTheBarInIdOrder)
{
    for (double id : {33, 31, 32}) {
        character(id, id == 32 ? 4032 : 0);
    }
    DynamicProperty position;
    position.set("CharID", PropertyValue(31.0));
    position.set("Index", PropertyValue(2.0));
    events->fireEvent("UI_SetCharPos", position);
    EXPECT_EQ(at(button(31)), CEGUI::Vector2f(105, 1));
    // A position for a character without a button is nothing to place.
    position.set("CharID", PropertyValue(99.0));
    events->fireEvent("UI_SetCharPos", position);
    EXPECT_EQ(dialog().getCharButtons().size(), 3u);

    open("tabUpgrade");
    ASSERT_EQ(dialog().getSelectedCharacterId(), 33.0);
    click(button(32));
    ASSERT_EQ(dialog().getSelectedCharacterId(), 32.0);

    // The middle character goes: its button is destroyed, the rest stand in id order, and
    // the lowest remaining is chosen in its place.
    removeCharacter(32);
    EXPECT_EQ(window("UpgradeItem/CharBar/rb32"), nullptr);
    EXPECT_EQ(dialog().getCharButtons().size(), 2u);
    EXPECT_EQ(at(button(31)), CEGUI::Vector2f(1, 1));
    EXPECT_EQ(at(button(33)), CEGUI::Vector2f(53, 1));
    EXPECT_EQ(dialog().getSelectedCharacterId(), 31.0);
    EXPECT_TRUE(static_cast<CEGUI::RadioButton*>(button(31))->isSelected());
    render();

    // It comes back under the same window name.
    character(32, 4032);
    ASSERT_NE(button(32), nullptr);
    EXPECT_EQ(window("UpgradeItem/CharBar/rb32"), button(32));
    EXPECT_EQ(at(button(32)), CEGUI::Vector2f(105, 1));

    // The last ones go: nothing is chosen and the list empties.
    for (double id : {31, 32, 33}) {
        removeCharacter(id);
    }
    EXPECT_TRUE(dialog().getCharButtons().empty());
    EXPECT_EQ(dialog().getUpgradeList()->getItemCount(), 0u);
    EXPECT_FALSE(static_cast<CEGUI::ToggleButton*>(tab2("btnBag"))->isSelected());
    EXPECT_TRUE(tab2("btnLeft")->isDisabled());
    EXPECT_TRUE(tab2("btnRight")->isDisabled());
    render();
}
