#pragma once

// The battle player in the real client under the test display: the engine with the
// generated world content, the game with its camera and clocks, and a player front made
// from a start table. Battle messages are built here as the server packs them, and fired
// as the event of message 501; events are heard by subscribing.

#include "ClientUnderTest.h"

#include "CharacterRig.h"
#include "SampleCity.h"

#include "CameraControl.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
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

typedef std::initializer_list<std::pair<const char*, PropertyValue>> Fields;

// The events of the names, in the order they came.
struct Heard : SafeSubscriber {
    explicit Heard(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            subscribeEvent(name, &Heard::onEvent);
        }
    }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        got.emplace_back(name, args);
        return 0;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& event : got) {
            out.push_back(event.first);
        }
        return out;
    }
    // The bags of one event, in order.
    std::vector<DynamicProperty> of(const std::string& name) const
    {
        std::vector<DynamicProperty> out;
        for (const auto& event : got) {
            if (event.first == name) {
                out.push_back(event.second);
            }
        }
        return out;
    }
    std::vector<std::pair<std::string, DynamicProperty>> got;
};

inline DynamicProperty bag(Fields fields)
{
    DynamicProperty out;
    for (const auto& [key, value] : fields) {
        out.set(key, value);
    }
    return out;
}

// The bag in its binary form, as a "str" value carries it.
inline std::string pack(const DynamicProperty& table)
{
    ByteArray bytes;
    table.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

// A battle message: type "1", time "2" in seconds, then the fields.
inline DynamicProperty message(const std::string& type, double seconds, Fields fields = {})
{
    DynamicProperty out = bag(fields);
    out.set("1", PropertyValue(type));
    out.set("2", PropertyValue(seconds));
    return out;
}

// The "MAP:" text of a combatant's property map.
inline std::string propertyMap(const std::string& force, double fightPower, double maxHp)
{
    std::map<PropertyValue, PropertyValue> map;
    map[PropertyValue("Force")] = PropertyValue(force);
    map[PropertyValue("FightPower")] = PropertyValue(fightPower);
    map[PropertyValue("MaxHP")] = PropertyValue(maxHp);
    std::string text;
    marshal(map, text);
    return text;
}

// An "obj" message: the combatant's table D (with the sample rig) and its property map text.
inline DynamicProperty object(double seconds, DynamicProperty entity, const std::string& properties)
{
    if (!entity.isExist("Motherboard")) {
        entity.set("Motherboard", PropertyValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD));
    }
    DynamicProperty out = message("obj", seconds);
    out.set("3", PropertyValue(pack(entity)));
    out.set("4", PropertyValue(pack(DynamicProperty())));
    out.set("5", PropertyValue(properties));
    return out;
}

// A combatant of a role, with its force, strength and hit points.
inline DynamicProperty combatant(double seconds, double charId, double role, const std::string& roleName,
                                 const std::string& force, double fightPower, double maxHp)
{
    DynamicProperty entity = bag({{"CharID", PropertyValue(charId)},
                                  {"SelfRole", PropertyValue(role)},
                                  {"RoleName", PropertyValue(roleName)},
                                  {"CharHP", PropertyValue(std::to_string(static_cast<long long>(maxHp)))},
                                  {"CharMaxHP", PropertyValue(std::to_string(static_cast<long long>(maxHp)))}});
    return object(seconds, entity, propertyMap(force, fightPower, maxHp));
}

// A batch of message 501 whose inner table is the list of the messages.
inline DynamicProperty listBatch(const std::vector<DynamicProperty>& messages)
{
    DynamicProperty inner;
    inner.set("ReplayMsgCount", PropertyValue(static_cast<Integer>(messages.size())));
    for (std::size_t n = 0; n < messages.size(); ++n) {
        inner.set(std::to_string(n + 1), PropertyValue(pack(messages[n])));
    }
    return bag({{"0", PropertyValue(501)}, {"1", PropertyValue(pack(inner))}});
}

inline DynamicProperty startTable(double version, bool live)
{
    return bag({{"0", PropertyValue(500)},
                {"1", PropertyValue(version)},
                {"2", PropertyValue(live ? 1.0 : 0.0)},
                {"3", PropertyValue(0.0)}});
}

class BattlePlayerTest : public ::testing::Test, protected ClientUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startClient({"Qor battle test", 1000, 700, "Particles", kWorldContent}));
        addWorldContent(QOR_CONTENT_DIR);
        game = new Game();
        game->cameraControl->setBuffMode(0.0f);
    }
    void TearDown() override
    {
        front.reset();
        delete Game::getSingletonPtr();
        stopClient();
    }

    // A new front (the old one goes first) from the start table.
    void makeFront(const DynamicProperty& start)
    {
        front.reset();
        front = std::make_unique<ReplaySerializer>(start);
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
        GameEntityManager* entities = front && front->getPlayer() ? front->getPlayer()->getEntityManager() : nullptr;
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

    Game* game = nullptr;
    std::unique_ptr<ReplaySerializer> front;
};

} // namespace BattleTest
