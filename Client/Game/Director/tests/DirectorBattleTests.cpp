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
