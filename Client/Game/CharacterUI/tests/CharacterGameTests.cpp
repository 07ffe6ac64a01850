// The characters inside the real game under the display: the game's registry makes the
// characters controller and its dialogs, the main screen holds the state panel, and the test
// game server's characters script sends nine characters over the client's connection and
// answers the requests.
#include "GameUnderTest.h"

#include "CharDataUI.h"
#include "CharacterMessages.h"
#include "CharactersCtrl.h"
#include "CharactersDlg.h"
#include "Director.h"
#include "GUICompat.h"
#include "QorTestSupport.h"
#include "ServerScript.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using QorTools::ServerScript;

class CharacterGameTest : public ::testing::Test, protected GameUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startGame(
            {"Qor characters test", 1000, 700, "GUI/lua_scripts", "lua_scripts"}, "CharacterSheet"));
        addWorldContent(QOR_CONTENT_DIR);
    }
    void TearDown() override { stopGame(); }
    Game& admit()
    {
        std::vector<std::string> lines;
        EXPECT_TRUE(ServerScript::readFile(QOR_GAME_SERVER_SCRIPTS "/characters.txt", lines));
        return GameUnderTest::admit(lines);
    }
    static void fire(const std::string& name,
                     std::initializer_list<std::pair<const char*, PropertyValue>> fields)
    {
        DynamicProperty args;
        for (const auto& field : fields) {
            args.set(field.first, field.second);
        }
        EventManager::getSingleton().fireEvent(name, args);
    }
    static void click(CEGUI::Window* w)
    {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        gui.injectMousePosition(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }
};

TEST_F(CharacterGameTest, NineCharactersFromTheServerInTheBarAndTheRequestsBack)
{
    Game& game = admit();
    ASSERT_NE(CharactersCtrl::instance, nullptr);
    CharactersCtrl& characters = *CharactersCtrl::instance;
    ASSERT_TRUE(passUntil([&] { return characters.getRecords().size() == 9; }));
    CharactersDlg& dialog = characters.getOwnDialog();
    CharacterBar& bar = dialog.getBar();
    ASSERT_TRUE(passUntil([&] { return bar.getCharData().size() == 9; }));

    // The broken blobs of the second message were dropped, the good ones around them kept.
    // The nine come whole with the first message, so the wait is for the second one's change.
    EXPECT_TRUE(
        passUntil([&] { return characters.getRecords().at(105).get("FightPower").getString() == "1999"; }));
    EXPECT_EQ(characters.getRecords().at(106).get("SkillLeftPoint").getDouble(), 2.0);

    fire("UI_OpenCharactersDlg", {});
    pass();
    pass();
    ASSERT_TRUE(dialog.getRoot()->isEffectiveVisible());
    CEGUI::Window* barWindow = bar.getBarWindow();
    EXPECT_FLOAT_EQ(barWindow->getWidth().d_offset, 468.0f);
    CEGUI::Window* left = Kest::GUICompat::findWindow("CharacterDialog/btnLeft");
    CEGUI::Window* right = Kest::GUICompat::findWindow("CharacterDialog/btnRight");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_TRUE(left->isDisabled());
    EXPECT_FALSE(right->isDisabled());
    click(right);
    EXPECT_FLOAT_EQ(barWindow->getPosition().d_x.d_offset, -52.0f);
    EXPECT_FALSE(left->isDisabled());
    EXPECT_TRUE(right->isDisabled());

    // Battle order first (107, 103), then the rest by CharID.
    const std::vector<double> order = {107, 103, 101, 102, 104, 105, 106, 108, 109};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_FLOAT_EQ(bar.getButton(order[i])->getPosition().d_x.d_offset, i * 52.0f + 1.0f) << order[i];
    }
    EXPECT_EQ(bar.getCurrentCharId(), 101.0);
    EXPECT_EQ(characters.getCurrentCharId(), 101.0);
    EXPECT_EQ(game.descHelper.selectedCharacterId, 101.0);
    // The level-up sign shows where talent points wait.
    EXPECT_FALSE(Kest::GUICompat::findWindow("CharacterDialog/CharBar/rb101/levelup")->isVisible());
    EXPECT_TRUE(Kest::GUICompat::findWindow("CharacterDialog/CharBar/rb102/levelup")->isVisible());

    // The requests, in the order the script answers them.
    dialog.showDetail();
    fire("UI_EquipItemToChar", {{"ItemID", PropertyValue(5999.0)}, {"CharID", PropertyValue(101.0)}});
    ASSERT_TRUE(passUntil([&] { return sent(CharacterMessages::kEquipItem).size() == 1; }));
    fire("UI_Drag_EquippedItem-InventoryItem", {{"OrgSlotName", PropertyValue("Weapon")},
                                                {"TarSlotID", PropertyValue(3)},
                                                {"OrgItemID", PropertyValue(5999.0)}});
    // The state panel's character goes with the use of an item.
    fire("UI_SetCharState", {{"CharID", PropertyValue(555.0)}, {"Name", PropertyValue("Target")}});
    EXPECT_EQ(game.stateTargetId, 555.0);
    EXPECT_EQ(game.stateTargetKey, "Target");
    fire("UI_ItemDoubleClick", {{"ItemID", PropertyValue(5001.0)}, {"Window", PropertyValue(Integer(1))}});
    ASSERT_TRUE(passUntil([&] { return sent(CharacterMessages::kUseItem).size() == 1; }));
    const DynamicProperty use = sent(CharacterMessages::kUseItem)[0];
    EXPECT_EQ(use.get("1").getDouble(), 5001.0);
    EXPECT_EQ(use.get("2").getDouble(), 101.0);
    EXPECT_EQ(use.get("3").getDouble(), 555.0);
    const DynamicProperty equip = sent(CharacterMessages::kEquipItem)[0];
    EXPECT_EQ(equip.get("1").getDouble(), 5999.0);
    EXPECT_EQ(equip.get("2").getDouble(), 101.0);
    const DynamicProperty unequip = sent(CharacterMessages::kUnequipItem).at(0);
    EXPECT_EQ(unequip.get("1").getDouble(), 101.0);
    EXPECT_EQ(unequip.get("2").getString(), "Weapon");
    // The detail panel stays open: each refresh of the character asks again.
    ASSERT_FALSE(sent(CharacterMessages::kDetailRequest).empty());
    for (const DynamicProperty& detail : sent(CharacterMessages::kDetailRequest)) {
        EXPECT_EQ(detail.get("1").getDouble(), 101.0);
    }

    // The server takes 101 away (the smallest of the rest, 102, is current) and gives it back.
    ASSERT_TRUE(passUntil([&] { return bar.getCurrentCharId() == 102.0 && bar.getButton(101) != nullptr; }));
    EXPECT_EQ(characters.getCurrentCharId(), 102.0);
    EXPECT_EQ(game.descHelper.selectedCharacterId, 102.0);
    EXPECT_EQ(Kest::GUICompat::findWindow("CharacterDialog/CharBar/rb101"), bar.getButton(101));
    EXPECT_EQ(characters.getRecords().size(), 9u);

    // Two views of another player leave one dialog of theirs, with the second view's two.
    ASSERT_TRUE(passUntil([&] { return characters.getOtherDialog().getBar().getCharData().size() == 2; }));
    pass();
    EXPECT_EQ(script->failures(), std::vector<std::string>());
    CharactersDlg& other = characters.getOtherDialog();
    EXPECT_TRUE(events->isSubscribed("UI_UpdateOtherCharData", &other));
    EXPECT_TRUE(other.getRoot()->isEffectiveVisible());
    CEGUI::Window* shown = Kest::GUICompat::activeSheet();
    ASSERT_NE(shown, nullptr);
    int otherFrames = 0;
    for (std::size_t i = 0; i < shown->getChildCount(); ++i) {
        otherFrames += shown->getChildAtIdx(i)->getName() == "OtherCharacterDialog" ? 1 : 0;
    }
    EXPECT_EQ(otherFrames, 1);
    EXPECT_EQ(characters.getRecords().count(107), 1u);
    EXPECT_EQ(characters.getRecords().count(108), 1u) << "another player's characters are not kept";
}

TEST_F(CharacterGameTest, TheStatePanelStandsOnTheMainScreen)
{
    Game& game = admit();
    View* view = game.director->getControllers().front()->getView("CharDataUI");
    auto* panel = dynamic_cast<CharDataUI*>(view);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(CharDataUI::current(), panel);
    EXPECT_EQ(panel->getRootWindow()->getParent(), mainScreenRootWindow());
    EXPECT_FALSE(panel->getRootWindow()->isVisible()) << "hidden when the main screen is made";
    fire("UI_SetCharState", {{"CharID", PropertyValue(7.0)}, {"Name", PropertyValue("Gale")}});
    EXPECT_TRUE(panel->getRootWindow()->isVisible());
    EXPECT_EQ(game.stateTargetId, 7.0);
    fire("UI_HideCharState", {{"EntityID", PropertyValue(Integer(7))}});
    EXPECT_FALSE(panel->getRootWindow()->isVisible());
    EXPECT_EQ(game.stateTargetId, 0.0);
    EXPECT_EQ(game.stateTargetKey, "");
}

} // namespace
