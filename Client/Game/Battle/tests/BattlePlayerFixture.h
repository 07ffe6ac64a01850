#pragma once

// The battle player in the real client under the test display: the engine with the
// generated world content, what the game root sets up of the scene (its camera and clocks,
// stood in for), and a player front made from a start table with the stand-in's
// neighbours. Battle messages (BattleMessages.h) are fired as the event of message 501.

#include "ClientUnderTest.h"

#include "BattleMessages.h"
#include "SampleCity.h"

#include "CameraControl.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "GameSceneStandIn.h"
#include "Marshaling.h"
#include "ReplaySerializer.h"

#include <OgreRoot.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace BattleTest {

class BattlePlayerTest : public ::testing::Test, protected ClientUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startClient({"Qor battle test", 1000, 700, "Particles", kWorldContent}));
        addWorldContent(QOR_CONTENT_DIR);
        standIn = std::make_unique<GameSceneStandIn>();
        standIn->camera->setBuffMode(0.0f);
    }
    void TearDown() override
    {
        front.reset();
        standIn.reset();
        stopClient();
    }

    // What the battle controller hands the player of the running game, here of the stand-in
    // and the fixture.
    BattleNeighbours neighbours()
    {
        BattleNeighbours given;
        GameContextStandIn& context = standIn->context;
        given.battleTime = [&context] { return context.getBattleTime(); };
        given.setBattleTime = [&context](std::int64_t start, std::int64_t wait) {
            context.setBattleTime(start, wait);
        };
        given.sendSceneKind = [this] { ++sceneKindsSent; };
        given.ownRoleId = [this] { return ownRole; };
        given.followOnMiniMap = [&context](Cortex::Observable& target, int mode) {
            context.followOnMiniMap(target, mode);
        };
        given.battleLogOn = [this] { return battleLog; };
        return given;
    }

    // A new front (the old one goes first) from the start table.
    void makeFront(const DynamicProperty& start)
    {
        front.reset();
        front = std::make_unique<ReplaySerializer>(start, neighbours());
    }
    void makeFront(double version, bool live) { makeFront(startTable(version, live)); }
    ReplaySerializerImpl_v1_0& player()
    {
        auto* found = dynamic_cast<ReplaySerializerImpl_v1_0*>(front ? front->getPlayer() : nullptr);
        if (!found) {
            throw std::runtime_error("no battle player");
        }
        return *found;
    }

    void send(const DynamicProperty& batch) { events->fireEvent("_p_501", batch, true); }
    void sendList(const std::vector<DynamicProperty>& messages) { send(listBatch(messages)); }
    // One message, as the whole inner table.
    void sendOne(const DynamicProperty& single)
    {
        send(bag({{"0", PropertyValue(501)}, {"1", PropertyValue(pack(single))}}));
    }
    // The battle's map: the sample city.
    DynamicProperty mapMessage() const
    {
        return message("map", 0.0, {{"3", PropertyValue(QorContent::SampleCity::FILE)}});
    }
    // A live battle's clock: the battle starts at `start` seconds, `wait` seconds from now.
    DynamicProperty clockMessage(double start, double wait) const
    {
        return message("cur", 0.0, {{"3", PropertyValue(start)}, {"4", PropertyValue(wait)}});
    }

    // One frame of the engine, `seconds` of frame time after the last: the battle clock
    // advances by that much before the player's frame callback.
    void step(double seconds) { engine->Root().renderOneFrame(static_cast<Ogre::Real>(seconds)); }

    GameEntity* entity(double id) const
    {
        GameEntityManager* entities =
            front && front->getPlayer() ? front->getPlayer()->getEntityManager() : nullptr;
        return entities ? entities->getGameEntity(static_cast<std::int64_t>(id)) : nullptr;
    }
    std::string forceType(double id) const
    {
        const GameEntity* found = entity(id);
        if (!found || !found->getProperties().isExist("ForceType")) {
            return "(none)";
        }
        return found->getProperties().get("ForceType").getString();
    }

    std::unique_ptr<GameSceneStandIn> standIn;
    // The player's own role, the battle log's switch, and the scene kinds told the server.
    double ownRole = 0.0;
    bool battleLog = false;
    int sceneKindsSent = 0;
    std::unique_ptr<ReplaySerializer> front;
};

} // namespace BattleTest
