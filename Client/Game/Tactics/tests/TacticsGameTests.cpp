// The tactics cards in the real client in the sample city under the display: the test game
// server plays the tactics script (the card catalogue, the owned cards, the battle skills),
// the game keeps them, and the card choice list shows them; the player's presses and keys go
// in through the GUI context and the window's pixels are read back.
#include "CityClient.h"

#include "CardSelectCtrl.h"
#include "GUIManager.h"
#include "Marshaling.h"

#include <CEGUI/widgets/TabButton.h>
#include <CEGUI/widgets/TabControl.h>

#include <string>
#include <vector>

using namespace MainScreenTest;

namespace {

std::string vec(const std::vector<std::string>& values)
{
    std::vector<PropertyValue> items(values.begin(), values.end());
    std::string text;
    marshal(items, text);
    return text;
}

CEGUI::Window* cardButton(int n, int k)
{
    return gui("CardSelectTacticsTab/Tab" + std::to_string(n) + "/ScrollablePane/CardContainer/Card_" +
               std::to_string(n) + "_" + std::to_string(k));
}

CEGUI::Window* tabButton(CEGUI::Window* parent, const std::string& caption)
{
    for (std::size_t i = 0; i < parent->getChildCount(); ++i) {
        CEGUI::Window* child = parent->getChildAtIdx(i);
        if (dynamic_cast<CEGUI::TabButton*>(child) && str(child->getText()) == caption) {
            return child;
        }
        if (CEGUI::Window* found = tabButton(child, caption)) {
            return found;
        }
    }
    return nullptr;
}

class TacticsGame : public CityClient {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startInCity("Qor tactics test", 1024, 768)); }

    void openList(const std::string& type, double x, double y)
    {
        DynamicProperty args;
        args.set("Type", PropertyValue(type));
        args.set("X", PropertyValue(x));
        args.set("Y", PropertyValue(y));
        events->fireEvent("UI_Show_Card_Select", args);
    }
    CEGUI::Window* list() { return gui("CardSelectTacticsTab"); }
};

TEST_F(TacticsGame, TheServersCardsAreKeptAndChosenFromTheList)
{
    Game& game = enterCity("tactics.txt");
    ASSERT_TRUE(passUntil([this] { return handled(216) > 0; }));
    ASSERT_NE(CardSelectCtrl::getSingletonPtr(), nullptr) << "the registry makes the card controller";

    // The catalogue, the owned cards and the skills as the game keeps them.
    const CardData& cards = game.cardData;
    EXPECT_EQ(cards.mSkillCardID, "A_Skill");
    EXPECT_EQ(cards.mCards.size(), 10u);
    EXPECT_EQ(game.cardData.getOwnedCards("Action"),
              (CardData::CardGroups{{"Attack", {"A_Shoot", "A_Strike"}}, {"Buff", {"A_Guard", "A_Rally"}}}));
    EXPECT_EQ(game.cardData.getOwnedCards("Condition"), (CardData::CardGroups{{"State", {"C_Always", "C_HP"}},
                                                                               {"Range", {"C_Range"}}}));
    ASSERT_EQ(game.skillData.mSkills.count("S_Heal"), 1u);
    EXPECT_EQ(game.skillData.mSkills.at("S_Heal").Level, 2);
    EXPECT_EQ(game.skillData.mSkills.at("S_Fireball").Level, 3);
    const struct {
        const char* connector;
        const char* card;
        std::string params;
        std::string text;
    } descriptions[] = {
        {"A_Strike", "C_Range", vec({"Far"}), "When an enemy is far, "},
        {"And", "C_HP", vec({"35"}), "and when my health is below 35%, "},
        {"", "S_Heal", vec({"S_Heal|0"}), "use Heal"},
        {"", "A_Guard", "", "guard an ally"},
    };
    for (const auto& d : descriptions) {
        EXPECT_EQ(cards.getCardDesc(d.connector, d.card, d.params), d.text) << d.card;
    }
    EXPECT_EQ(cards.getCardSetting("S_Fireball"), "Use Fireball");

    // The character dialog names the shown character's battle skills.
    DynamicProperty battleSkills;
    battleSkills.set("CharID", PropertyValue(9001.0));
    battleSkills.set("S_Fireball", PropertyValue("3"));
    battleSkills.set("S_Heal", PropertyValue("2"));
    events->fireEvent("LOGIC_NowCharBattleSkill", battleSkills);

    // Opened for the actions at y 500 of the 768 pixels: it cannot stand 50 below.
    Heard setting({"UI_ShowCardSetting"});
    openList("Action", 300, 500);
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(list()->getParent(), gui("GameMainRoot"));
    ASSERT_TRUE(list()->isVisible());
    EXPECT_FLOAT_EQ(list()->getUnclippedOuterRect().get().top(), 472.0f);
    EXPECT_FLOAT_EQ(list()->getUnclippedOuterRect().get().left(), 300.0f);
    auto* tabs = static_cast<CEGUI::TabControl*>(list());
    std::vector<std::string> captions;
    for (std::size_t i = 0; i < tabs->getTabCount(); ++i) {
        captions.push_back(str(tabs->getTabContentsAtIndex(i)->getText()));
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"Skills", "Attack", "Support"}));
    ASSERT_NE(cardButton(1, 0), nullptr);
    ASSERT_NE(cardButton(1, 1), nullptr);
    EXPECT_EQ(cardButton(1, 2), nullptr);
    EXPECT_EQ(str(cardButton(1, 0)->getUserString("ID")), "S_Fireball");
    EXPECT_EQ(str(cardButton(1, 1)->getUserString("ID")), "S_Heal");

    // The skills' icons on screen: the fire's orange and the cross's green in the middle of
    // their buttons, tinted a little darker than the image while the mouse is elsewhere.
    Kest::GUICompat::context().injectMousePosition(5, 5);
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    const Ogre::Image shot = screenshot("tactics-card-list.png");
    const struct {
        CEGUI::Window* button;
        Ogre::ColourValue colour;
    } icons[] = {{cardButton(1, 0), Ogre::ColourValue(255 / 255.f, 90 / 255.f, 30 / 255.f)},
                 {cardButton(1, 1), Ogre::ColourValue(80 / 255.f, 220 / 255.f, 110 / 255.f)}};
    for (const auto& icon : icons) {
        const CEGUI::Vector2f at = centre(icon.button);
        const Ogre::ColourValue seen =
            shot.getColourAt(static_cast<std::uint32_t>(at.d_x), static_cast<std::uint32_t>(at.d_y), 0);
        const float tint = 0xDF / 255.f;
        EXPECT_NEAR(seen.r, icon.colour.r * tint, 0.03f) << str(icon.button->getUserString("ID"));
        EXPECT_NEAR(seen.g, icon.colour.g * tint, 0.03f) << str(icon.button->getUserString("ID"));
        EXPECT_NEAR(seen.b, icon.colour.b * tint, 0.03f) << str(icon.button->getUserString("ID"));
    }

    // The attack tab, then its second card: the card goes to the card setting and the list away.
    click(tabButton(tabs, "Attack"));
    EXPECT_TRUE(list()->isVisible());
    EXPECT_EQ(tabs->getSelectedTabIndex(), 1u);
    ASSERT_NE(cardButton(2, 1), nullptr);
    click(cardButton(2, 1));
    ASSERT_EQ(setting.events.size(), 1u);
    EXPECT_EQ(setting.events[0].second.get("CardName").getString(), "A_Strike");
    EXPECT_EQ(setting.events[0].second.get("Type").getString(), "Action");
    EXPECT_FALSE(list()->isVisible());

    // The conditions from higher up stand 50 pixels below the point; Escape puts them away.
    openList("Condition", 120, 300);
    ASSERT_TRUE(list()->isVisible());
    EXPECT_FLOAT_EQ(list()->getUnclippedOuterRect().get().top(), 350.0f);
    captions.clear();
    for (std::size_t i = 0; i < tabs->getTabCount(); ++i) {
        captions.push_back(str(tabs->getTabContentsAtIndex(i)->getText()));
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"Range", "State"}));
    Kest::GUICompat::context().injectKeyDown(CEGUI::Key::Escape);
    Kest::GUICompat::context().injectKeyUp(CEGUI::Key::Escape);
    EXPECT_FALSE(list()->isVisible());
    EXPECT_EQ(setting.events.size(), 1u);
}

} // namespace
