// The controller registry with test doubles in place of the feature controllers.
#include "ArmyCtrl.h"
#include "AuctionCtrl.h"
#include "BattleFieldInfoCtrl.h"
#include "BattleFinishUI.h"
#include "CaptchaUI.h"
#include "CardSelectCtrl.h"
#include "CharactersCtrl.h"
#include "CosmosCtrl.h"
#include "EventManager.h"
#include "FastTextManager.h"
#include "FriendCtrl.h"
#include "ForgeCtrl.h"
#include "GameCtrls.h"
#include "GuideUI.h"
#include "InventoryUI.h"

#include "KestSingleton.h"
#include "LoginGift.h"
#include "MailCtrl.h"
#include "MailFriendDlg.h"
#include "RootTestSupport.h"
#include "ScriptCtrl.h"
#include "SelectAppearanceCharCtrl.h"
#include "TacticsSetCtrl.h"
#include "TavernCtrl.h"
#include "TeamCtrl.h"
#include "TradeCtrl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAreArray;

// Shared by the doubles of a test: a constructor that completes appends "+N" and a destructor
// "-N", so the vector holds creations and deletions in the order they happened. It is global and
// outlives a test, so the fixture has to empty it.
std::vector<std::string> journal;
// Number of the Double whose constructor is to throw. Rows count from 1, so -1 matches none.
// SelfDouble does not read it: rows 7 and 23 cannot be made to fail this way.
int failingRow = -1;

// A controller published by the registry.
template <int N> struct Double {
    Double()
    {
        // The throw comes before the journal entry, so a failed controller leaves no "+N". Its
        // constructor did not finish, so C++ runs no destructor for it and no "-N" appears either.
        if (N == failingRow) {
            throw std::runtime_error("controller " + std::to_string(N) + " failed");
        }
        journal.push_back("+" + std::to_string(N));
    }
    virtual ~Double() { journal.push_back("-" + std::to_string(N)); }
    // The double itself never sets this pointer; published() passes its address on as a template
    // argument, and the tests look at it through the type's exists().
    static Double* instance;
};
template <int N> Double<N>* Double<N>::instance = nullptr;

// A controller that publishes itself.
template <int N> struct SelfDouble : Kest::Singleton<SelfDouble<N>> {
    // The Singleton base is built before this body runs and destroyed after the destructor's, so
    // both entries are written while the base part exists.
    SelfDouble() { journal.push_back("+" + std::to_string(N)); }
    virtual ~SelfDouble() { journal.push_back("-" + std::to_string(N)); }
};

// Each N gives a class and a pointer of its own, hence a separate static type description. The
// caller gets the address of that static object and owns nothing.
template <int N> const ControllerType* published()
{
    return &PublishedController<Double<N>, &Double<N>::instance>::type;
}

// The game's table with every row filled: rows 7 and 23 (CardSelectCtrl and
// FastTextManager) publish themselves, like those two controllers.
GameCtrls::Table filledTable()
{
    // A copy to change: the names and deletion positions stay the game's, so the deletion order
    // under test is the real one although the controllers are doubles.
    GameCtrls::Table table = GameCtrls::gameTable();
    // The index is the creation number less one: types[6] is SelfDouble<7>. A missing entry at the
    // end would still compile and leave a null type, which the registry treats as an empty row.
    const ControllerType* types[GameCtrls::kRows] = {
        published<1>(),
        published<2>(),
        published<3>(),
        published<4>(),
        published<5>(),
        published<6>(),
        &SelfPublishedController<SelfDouble<7>>::type,
        published<8>(),
        published<9>(),
        published<10>(),
        published<11>(),
        published<12>(),
        published<13>(),
        published<14>(),
        published<15>(),
        published<16>(),
        published<17>(),
        published<18>(),
        published<19>(),
        published<20>(),
        published<21>(),
        published<22>(),
        &SelfPublishedController<SelfDouble<23>>::type,
        published<24>(),
        published<25>(),
        published<26>(),
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i].type = types[i];
    }
    return table;
}

// One flag per row, in row order. A row without a type counts as false, because the && stops
// before exists() is called on null; tables with emptied rows can therefore be checked against 26
// times false.
std::vector<bool> publishedPointers(const GameCtrls::Table& table)
{
    std::vector<bool> out;
    for (const ControllerRow& row : table) {
        out.push_back(row.type && row.type->exists());
    }
    return out;
}

class GameCtrlsTest : public ::testing::Test {
protected:
    // The framework builds a new fixture for every test, so a failing row or journal entries left
    // by one test do not reach the next.
    GameCtrlsTest()
    {
        journal.clear();
        failingRow = -1;
    }

    // As a member it exists before the test body makes a registry and can still be read after that
    // registry is gone.
    TestLog log;
};

TEST_F(GameCtrlsTest, GameTableNamesEveryControllerOnceWithADeletionPlaceEach)
{
    const GameCtrls::Table& table = GameCtrls::gameTable();
    // A set drops duplicates, so its size equals the row count only when no two rows share a name;
    // the positions are checked the same way.
    std::set<std::string> names;
    std::set<int> positions;
    for (const ControllerRow& row : table) {
        names.insert(row.name);
        positions.insert(row.deletionPosition);
    }
    EXPECT_EQ(names.size(), GameCtrls::kRows);
    EXPECT_EQ(positions.size(), GameCtrls::kRows);
    // Distinct whole numbers, as many as there are rows, with 1 as the least and the row count as
    // the greatest, leave no gap: every deletion place is taken exactly once.
    EXPECT_EQ(*positions.begin(), 1);
    EXPECT_EQ(*positions.rbegin(), static_cast<int>(GameCtrls::kRows));
    EXPECT_STREQ(table[0].name, "InventoryUI");
    EXPECT_STREQ(table[20].name, "BattleFinishUI");
    // Index 20 is the row created 21st. Plain reverse order would delete it 6th (26 - 21 + 1), so
    // this row shows that the table's positions decide, not the creation order.
    EXPECT_EQ(table[20].deletionPosition, 18);
}

TEST_F(GameCtrlsTest, CreatesInRowOrderDeletesInTheTablesOrderAndClearsThePointers)
{
    const GameCtrls::Table table = filledTable();
    {
        GameCtrls controllers(table);
        std::vector<std::string> created;
        for (int n = 1; n <= 26; ++n) {
            created.push_back("+" + std::to_string(n));
        }
        EXPECT_THAT(journal, ElementsAreArray(created));
        EXPECT_EQ(publishedPointers(table), std::vector<bool>(26, true));
        // Drops the 26 creations, so that what the registry's destructor adds at the end of the
        // block stands alone.
        journal.clear();
    }
    // Rows by creation number, in the order the registry deletes them: BattleFinishUI,
    // created 21st, goes 18th, between TacticsSetCtrl (9) and CosmosCtrl (8).
    const std::vector<std::string> expected = {"-26", "-25", "-24", "-23", "-22", "-20", "-19", "-18", "-17",
                                               "-16", "-15", "-14", "-13", "-12", "-11", "-10", "-9",  "-21",
                                               "-8",  "-7",  "-6",  "-5",  "-4",  "-3",  "-2",  "-1"};
    EXPECT_THAT(journal, ElementsAreArray(expected));
    EXPECT_EQ(publishedPointers(table), std::vector<bool>(26, false));
    EXPECT_TRUE(log.capture->lines().empty());
}

TEST_F(GameCtrlsTest, EmptyRowsAreSkippedAndNamedInOneLine)
{
    GameCtrls::Table table = filledTable();
    // The row keeps its name when its type is taken away, and the report below is made of those
    // names. Index 1 is row 2, index 20 is row 21.
    table[1].type = nullptr;  // CharactersCtrl
    table[20].type = nullptr; // BattleFinishUI
    {
        GameCtrls controllers(table);
        EXPECT_EQ(journal.size(), 24u);
    }
    // 26 rows less the two empty ones make 24 creations, and the same 24 are deleted: 48 entries.
    EXPECT_EQ(journal.size(), 48u);
    // Comparing the whole vector also proves that there is a single line and that the names stand
    // in row order.
    EXPECT_EQ(log.starting(""),
              std::vector<std::string>{"Feature controllers not built yet: CharactersCtrl, BattleFinishUI."});
    EXPECT_EQ(publishedPointers(table), std::vector<bool>(26, false));
}

TEST_F(GameCtrlsTest, FailingConstructorLeavesNothingBehind)
{
    const GameCtrls::Table table = filledTable();
    // Building the table constructs no controller, so the failure is met only inside the
    // registry's constructor.
    failingRow = 4;
    EXPECT_THROW(GameCtrls controllers(table), std::runtime_error);
    // Rows 1 to 3 were made before row 4 threw. The registry's own constructor did not finish, so
    // its destructor does not run, and the three must be deleted on the way out, newest first.
    EXPECT_EQ(journal, (std::vector<std::string>{"+1", "+2", "+3", "-3", "-2", "-1"}));
    EXPECT_EQ(publishedPointers(table), std::vector<bool>(26, false));
}

TEST_F(GameCtrlsTest, GameTableCreatesTheBuiltControllersAndNamesTheRest)
{
    // Outside the block, so that it exists before the controllers subscribe and is destroyed after
    // they are gone.
    EventManager events;
    {
        GameCtrls controllers;
        EXPECT_NE(CaptchaUI::instance, nullptr);
        EXPECT_TRUE(CaptchaUI::instance->isSubscribedEvent("_p_311"));
        // ASSERT rather than EXPECT: a null pointer ends the test here instead of being
        // dereferenced on the next line.
        ASSERT_NE(FastTextManager::getSingletonPtr(), nullptr);
        EXPECT_TRUE(FastTextManager::getSingletonPtr()->isSubscribedEvent("MainCameraChanged"));
        ASSERT_NE(TeamCtrl::instance, nullptr);
        EXPECT_TRUE(TeamCtrl::instance->isSubscribedEvent("_p_249"));
        ASSERT_NE(TavernCtrl::instance, nullptr);
        EXPECT_TRUE(TavernCtrl::instance->isSubscribedEvent("_p_660"));
        ASSERT_NE(GuideUI::instance, nullptr);
        EXPECT_TRUE(GuideUI::instance->isSubscribedEvent("UI_checkGuideShow"));
        ASSERT_NE(LoginGift::instance, nullptr);
        EXPECT_TRUE(LoginGift::instance->isSubscribedEvent("_p_190"));
        EXPECT_TRUE(LoginGift::instance->isSubscribedEvent("_p_193"));
        ASSERT_NE(BattleFieldInfoCtrl::instance, nullptr);
        EXPECT_TRUE(BattleFieldInfoCtrl::instance->isSubscribedEvent("UI_BattleFieldInfoUIShow"));
        ASSERT_NE(BattleFinishUI::instance, nullptr);
        EXPECT_TRUE(BattleFinishUI::instance->isSubscribedEvent("Logic_Battle_Finish"));
        ASSERT_NE(ScriptCtrl::instance, nullptr);
        EXPECT_TRUE(ScriptCtrl::instance->isSubscribedEvent("_p_260"));
        EXPECT_TRUE(ScriptCtrl::instance->isSubscribedEvent("_p_263"));
        ASSERT_NE(CardSelectCtrl::getSingletonPtr(), nullptr);
        // This subscription belongs to the dialog the controller holds, the next one to the
        // controller itself.
        EXPECT_TRUE(CardSelectCtrl::getSingletonPtr()->mSelectDlg.isSubscribedEvent("UI_Show_Card_Select"));
        EXPECT_TRUE(CardSelectCtrl::getSingletonPtr()->isSubscribedEvent("UI_TacticsCardSettingOK"));
        ASSERT_NE(TacticsSetCtrl::instance, nullptr);
        EXPECT_TRUE(TacticsSetCtrl::instance->isSubscribedEvent("_p_232"));
        ASSERT_NE(CosmosCtrl::instance, nullptr);
        EXPECT_TRUE(CosmosCtrl::instance->isSubscribedEvent("_p_207"));
        ASSERT_NE(ArmyCtrl::instance, nullptr);
        EXPECT_TRUE(ArmyCtrl::instance->isSubscribedEvent("_p_139"));
        EXPECT_TRUE(ArmyCtrl::instance->getDialog().isSubscribedEvent("UI_OpenArmyDialog"));
        ASSERT_NE(MailCtrl::instance, nullptr);
        EXPECT_TRUE(MailCtrl::instance->isSubscribedEvent("_p_164"));
        // The mail dialog is windows: without the GUI it is not made.
        EXPECT_EQ(MailFriendDlg::instance, nullptr);
        // Without a game there are no items for the bag, the trade and the auction, without
        // the GUI no window for the character dialogs: they are not made.
        EXPECT_EQ(InventoryUI::instance, nullptr);
        EXPECT_EQ(TradeCtrl::instance, nullptr);
        EXPECT_EQ(AuctionCtrl::instance, nullptr);
        EXPECT_EQ(CharactersCtrl::instance, nullptr);
        EXPECT_EQ(ForgeCtrl::instance, nullptr);
        EXPECT_EQ(SelectAppearanceCharCtrl::instance, nullptr);
    }
    // The registry has gone with the block while the event manager still lives; each pointer must
    // be null again, not left pointing at a deleted controller.
    EXPECT_EQ(CaptchaUI::instance, nullptr);
    EXPECT_EQ(TeamCtrl::instance, nullptr);
    EXPECT_EQ(TavernCtrl::instance, nullptr);
    EXPECT_EQ(GuideUI::instance, nullptr);
    EXPECT_EQ(LoginGift::instance, nullptr);
    EXPECT_EQ(BattleFieldInfoCtrl::instance, nullptr);
    EXPECT_EQ(BattleFinishUI::instance, nullptr);
    EXPECT_EQ(ScriptCtrl::instance, nullptr);
    EXPECT_EQ(CosmosCtrl::instance, nullptr);
    EXPECT_EQ(MailCtrl::instance, nullptr);
    EXPECT_EQ(ArmyCtrl::instance, nullptr);
    EXPECT_EQ(FriendCtrl::instance, nullptr);
    EXPECT_EQ(FastTextManager::getSingletonPtr(), nullptr);
    EXPECT_EQ(CardSelectCtrl::getSingletonPtr(), nullptr);
    EXPECT_EQ(TacticsSetCtrl::instance, nullptr);
    // The default registry was built without filledTable(), so no double took part.
    EXPECT_TRUE(journal.empty());
    // Every row of the table has its controller now: nothing is reported missing.
    EXPECT_TRUE(log.starting("Feature controllers not built yet").empty());
    EXPECT_TRUE(log.capture->lines().empty());
}

} // namespace
