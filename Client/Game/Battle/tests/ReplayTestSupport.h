#pragma once

// The battle player in the real client under the test display: the game, a replay player
// whose scene comes from a "map" message on the sample city, and combatants that time-0
// "obj" messages make appear, each with its force, role, strength and HP/MP texts. Messages
// go in as batches of message 501 do, or straight to a handler. One source file of a test
// program includes this header (it carries the program's sanitizer settings).

#include "ClientUnderTest.h"

#include "CameraControl.h"
#include "FastTextManager.h"
#include "Game.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "Marshaling.h"
#include "PlayerTestSupport.h"
#include "ReplaySerializer.h"
#include "Role.h"
#include "SampleCity.h"

#include <CEGUI/Font.h>
#include <CEGUI/Window.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace BattleTest {

using PlayerTest::Heard;

// A battle message of the type at the time (seconds), with its arguments.
inline DynamicProperty message(const std::string& type, double seconds,
                               std::initializer_list<std::pair<const char*, PropertyValue>> args = {})
{
    DynamicProperty m;
    m.set("1", PropertyValue(type));
    m.set("2", PropertyValue(seconds));
    for (const auto& [key, value] : args) {
        m.set(key, value);
    }
    return m;
}

inline std::string packed(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

// One combatant as its first "obj" message describes it.
struct Combatant {
    double id;
    std::string force;
    double role;
    std::string roleName;
    std::string name;
    double fightPower;
    double maxHp;
    std::string hp;
    std::string mp;
    std::string maxMp;
    // Where it stands on the sample city's ground.
    float x;
    float z;
};

// Ann (7) and Cid (8) fight for force "1", role 100; Bo (9) for force "2", role 200.
inline const std::vector<Combatant>& combatants()
{
    static const std::vector<Combatant> all = {
        {7, "1", 100, "Red", "Ann", 400, 1000, "320", "20", "100", 1200, 900},
        {8, "1", 100, "Red", "Cid", 200, 500, "500", "100", "100", 1250, 900},
        {9, "2", 200, "Blue", "Bo", 100, 1000, "950", "80", "100", 1400, 1000},
    };
    return all;
}

class BattleClient : public ::testing::Test, protected ClientUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            startClient({"Qor battle player test", 1000, 700, "GUI/lua_scripts", "lua_scripts"}));
        addWorldContent(QOR_CONTENT_DIR);
        game = new Game();
        game->cameraControl->setBuffMode(0.0f);
        // A replay: its "map" starts the clock 5 s before the battle, at time 0.
        player = std::make_unique<ReplaySerializerImpl_v1_0>(false, 0.0);
        play(message("map", 0.0, {{"3", PropertyValue(QorContent::SampleCity::FILE)}}));
        ASSERT_NE(player->getEntityManager(), nullptr) << log->text();
        for (const Combatant& c : combatants()) {
            appear(c);
        }
    }
    void TearDown() override
    {
        player.reset();
        delete Game::getSingletonPtr();
        stopClient();
    }

    // The message as a batch of message 501 holding it alone.
    void play(const DynamicProperty& m)
    {
        DynamicProperty batch;
        batch.set("1", PropertyValue(packed(m)));
        player->consumeMessages(batch);
    }

    void appear(const Combatant& c)
    {
        DynamicProperty d;
        d.set("CharID", PropertyValue(c.id));
        d.set("Name", PropertyValue(c.name));
        d.set("SelfRole", PropertyValue(c.role));
        d.set("RoleName", PropertyValue(c.roleName));
        d.set("CharHP", PropertyValue(c.hp));
        d.set("CharMaxHP", PropertyValue(std::to_string(static_cast<long long>(c.maxHp))));
        d.set("CharMP", PropertyValue(c.mp));
        d.set("CharMaxMP", PropertyValue(c.maxMp));
        std::map<PropertyValue, PropertyValue> props = {
            {PropertyValue("Force"), PropertyValue(c.force)},
            {PropertyValue("FightPower"), PropertyValue(c.fightPower)},
            {PropertyValue("MaxHP"), PropertyValue(c.maxHp)},
        };
        std::string map;
        marshal(props, map);
        play(message("obj", 0.0,
                     {{"3", PropertyValue(packed(d))}, {"4", PropertyValue("")}, {"5", PropertyValue(map)}}));
        GameEntity* e = entity(c.id);
        ASSERT_NE(e, nullptr) << log->text();
        e->setPosition(Ogre::Vector3(c.x, 0.0f, c.z));
    }

    GameEntity* entity(double id) const
    {
        return player->getEntityManager()->getGameEntity(static_cast<std::int64_t>(id));
    }
    std::string state(double id, const char* key) const
    {
        const DynamicProperty& props = entity(id)->getProperties();
        return props.isExist(key) ? props.get(key).getString() : std::string("<none>");
    }

    // The battle clock at the ms; the clock stands still between frames.
    void clockAt(std::int64_t ms) { game->setBattleTime(ms, 0); }

    // The player's own force becomes the force of the role's first combatant, as when the
    // logged-in player's role fought in the replay.
    void ownRole(double role)
    {
        game->role.RoleID = role;
        events->fireEvent(Role::kRoleIdSetEvent, DynamicProperty(), true);
    }

    // The rising texts shown since the last call, in no particular order.
    std::vector<FastTextManager::RiseText> newRiseTexts()
    {
        std::vector<FastTextManager::RiseText> added;
        const FastTextManager* texts = FastTextManager::getSingletonPtr();
        if (!texts) {
            ADD_FAILURE() << "no rising-text manager";
            return added;
        }
        for (const auto& [window, text] : texts->getTexts()) {
            if (seenTexts.insert(window).second) {
                added.push_back(text);
            }
        }
        return added;
    }
    static std::string fontOf(const FastTextManager::RiseText& text)
    {
        const CEGUI::Font* font = text.window ? text.window->getFont() : nullptr;
        return font ? std::string(font->getName().c_str()) : std::string("<none>");
    }

    Game* game = nullptr;
    std::unique_ptr<ReplaySerializerImpl_v1_0> player;
    std::set<const CEGUI::Window*> seenTexts;
};

} // namespace BattleTest
