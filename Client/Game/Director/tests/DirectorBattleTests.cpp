// The battles the director enters in the real client under the test display: the game with
// its director on the sample city, a battle played through the battle controller's player
// and left for the city, twice.
#include "GameUnderTest.h"

#include "BattleMessages.h"
#include "SampleCity.h"

#include "BattleController.h"
#include "CameraControl.h"
#include "Director.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "ReplaySerializer.h"
#include "SceneNeighbours.h"

#include <OIS/OISKeyboard.h>
#include <OgreRoot.h>

#include <gtest/gtest.h>

using namespace BattleTest;

namespace {

class DirectorBattleTest : public ::testing::Test, protected ClientUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            startClient({"Qor director battle test", 1000, 700, "Particles", kWorldContent}));
        addWorldContent(QOR_CONTENT_DIR);
        game = new Game();
        game->cameraControl->setBuffMode(0.0f);
    }
    void TearDown() override
    {
        delete Game::getSingletonPtr();
        stopClient();
    }

    void sendList(const std::vector<DynamicProperty>& messages)
    {
        events->fireEvent("_p_501", listBatch(messages), true);
    }
    // The battle's map: the sample city.
    static DynamicProperty mapMessage()
    {
        return message("map", 0.0, {{"3", PropertyValue(QorContent::SampleCity::FILE)}});
    }
    // One frame of the engine, `seconds` of frame time after the last.
    void step(double seconds) { engine->Root().renderOneFrame(static_cast<Ogre::Real>(seconds)); }
    // The frames drawn behind the loading screen once the field shows.
    void settle()
    {
        for (int frame = 0; frame < ReplaySerializerImpl_v1_0::kFieldSettleFrames; ++frame) {
            step(0.0625);
        }
    }
    static void press(OIS::KeyCode key)
    {
        Kest::InputManager::getSingleton().keyPressed(OIS::KeyEvent(nullptr, key, 0));
    }

    Game* game = nullptr;
};

} // namespace

TEST_F(DirectorBattleTest, BattlesEnteredTwiceLeaveNothingBehind)
{
    ASSERT_NE(nullptr, game->director);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        DynamicProperty city =
            bag({{"1", PropertyValue(QorContent::SampleCity::FILE)}, {"5", PropertyValue(0.0)}});
        game->director->switchToCity(city);
        ASSERT_EQ("CityController", game->director->currentControllerName);
        log->clear();
        game->director->switchToBattle(startTable(1.0, false));
        ASSERT_EQ("BattleController", game->director->currentControllerName);
        auto* battle = dynamic_cast<BattleController*>(game->director->getControllers().back().get());
        ASSERT_NE(nullptr, battle);
        ASSERT_NE(nullptr, battle->getReplaySerializer());
        sendList({mapMessage(), combatant(0.0, 11, 42, "Ann", "1", 400, 1000)});
        step(5.0);
        auto* replay = dynamic_cast<ReplaySerializerImpl_v1_0*>(battle->getReplaySerializer()->getPlayer());
        ASSERT_NE(nullptr, replay);
        EXPECT_TRUE(replay->started());
        GameEntity* ann = replay->getEntityManager()->getGameEntity(11);
        ASSERT_NE(nullptr, ann);
        EXPECT_EQ(static_cast<Cortex::Observable*>(ann), game->cameraControl->getObservable());
        EXPECT_EQ(0u, log->count("name duplicate, droped, BattleKey"));

        // A click on the combatant shows its state through the battle's lookup.
        Heard clicked({"UI_SetCharState"});
        events->fireEvent("Logic_EntityClicked",
                          bag({{"button", PropertyValue(0)}, {"EntityID", PropertyValue(Integer(11))}}),
                          true);
        ASSERT_EQ(1u, clicked.got.size());
        EXPECT_EQ(11.0, clicked.got[0].second.get("CharID").getDouble());

        game->director->switchToCity(city);
        EXPECT_EQ(nullptr, game->cameraControl->getObservable());
        EXPECT_EQ(CameraControl::FollowNone, game->cameraControl->getFollowMode());
        // Keys, frames and batches after the battle reach nothing of it.
        press(OIS::KC_F1);
        press(OIS::KC_SPACE);
        EXPECT_EQ(nullptr, game->cameraControl->getObservable());
        Heard after({"Logic_BattleBegin", "Logic_IS_BATTLE_LIVE"});
        sendList({mapMessage()});
        step(1.0);
        EXPECT_TRUE(after.got.empty());
        SceneNeighbours::Entity found;
        EXPECT_FALSE(sceneNeighbours().battleEntity && sceneNeighbours().battleEntity(11, found));
    }
}

// The loading screen stays over a battle until its field shows: not at the server's word that
// the scene is built, nor at the start while the fighters still stand at the map's corner,
// but on the frame their first moves put them in their places; the camera is then at the
// followed fighter's place, not gliding to it from the corner.
TEST_F(DirectorBattleTest, TheLoadingScreenGoesOnceTheFightersStandInTheirPlaces)
{
    ASSERT_NE(nullptr, game->director);
    game->director->switchToCity(
        bag({{"1", PropertyValue(QorContent::SampleCity::FILE)}, {"5", PropertyValue(0.0)}}));
    game->director->switchToBattle(startTable(1.0, false));
    auto* battle = dynamic_cast<BattleController*>(game->director->getControllers().back().get());
    ASSERT_TRUE(battle && battle->getReplaySerializer());
    ASSERT_TRUE(game->director->isLoading());
    const Ogre::Vector2 annsPlace(2560.0f, 1952.0f);
    const auto place = [](double seconds, double id, const Ogre::Vector2& at) {
        return message("mov", seconds,
                       {{"3", PropertyValue(id)},
                        {"4", PropertyValue(static_cast<double>(at.x))},
                        {"5", PropertyValue(static_cast<double>(at.y))},
                        {"6", PropertyValue(0.0)}});
    };
    sendList({mapMessage(), combatant(0.0, 11, 42, "Ann", "1", 400, 1000),
              combatant(0.0, 21, 43, "Foes", "2", 500, 1000), place(1.0, 11, annsPlace),
              place(1.0, 21, Ogre::Vector2(2752.0f, 1984.0f))});
    auto* replay = dynamic_cast<ReplaySerializerImpl_v1_0*>(battle->getReplaySerializer()->getPlayer());
    ASSERT_NE(nullptr, replay);
    // The server's word that the scene is ready, as it answers the scene kind.
    events->fireEvent("_p_56", DynamicProperty(), true);
    step(0.25);
    EXPECT_TRUE(game->director->isLoading()) << "the loading screen went before the battle started";
    // The replay starts five seconds after its map: the fighters are not placed yet.
    step(4.75);
    ASSERT_TRUE(replay->started());
    step(0.5);
    EXPECT_FALSE(replay->fieldShown());
    EXPECT_TRUE(game->director->isLoading()) << "the loading screen went before the fighters stood in place";
    // Placed; the loading screen goes once the frames drawn behind it have caught up.
    step(0.5);
    EXPECT_TRUE(game->director->isLoading()) << "the loading screen went on the frame of the placing";
    settle();
    EXPECT_TRUE(replay->fieldShown());
    EXPECT_FALSE(game->director->isLoading());
    GameEntity* ann = replay->getEntityManager()->getGameEntity(11);
    ASSERT_NE(nullptr, ann);
    EXPECT_EQ(static_cast<Cortex::Observable*>(ann), game->cameraControl->getObservable());
    EXPECT_NEAR(annsPlace.x, ann->getPosition().x, 1.0f);
    EXPECT_NEAR(annsPlace.y, ann->getPosition().z, 1.0f);
    const Ogre::Vector3 camera = game->cameraControl->getPosition();
    EXPECT_NEAR(annsPlace.x, camera.x, 1.0f) << "the camera glides to the fighter from the corner";
    EXPECT_NEAR(annsPlace.y, camera.z, 1.0f) << "the camera glides to the fighter from the corner";
}

// A fighter the stream never places holds the field back only so long after the start.
TEST_F(DirectorBattleTest, AFighterNeverPlacedHoldsTheLoadingScreenOnlyForAWhile)
{
    ASSERT_NE(nullptr, game->director);
    game->director->switchToBattle(startTable(1.0, false));
    auto* battle = dynamic_cast<BattleController*>(game->director->getControllers().back().get());
    ASSERT_TRUE(battle && battle->getReplaySerializer());
    sendList({mapMessage(), combatant(0.0, 11, 42, "Ann", "1", 400, 1000)});
    auto* replay = dynamic_cast<ReplaySerializerImpl_v1_0*>(battle->getReplaySerializer()->getPlayer());
    ASSERT_NE(nullptr, replay);
    step(5.0);
    ASSERT_TRUE(replay->started());
    // Times a binary fraction holds exactly, so that the clock lands on the bound.
    const double wait = ReplaySerializerImpl_v1_0::kFieldWaitMs / 1000.0;
    step(wait - 0.5);
    EXPECT_TRUE(game->director->isLoading());
    step(0.5);
    settle();
    EXPECT_FALSE(game->director->isLoading());
}
