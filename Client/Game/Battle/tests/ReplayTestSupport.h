#pragma once

// A replay under way on the sample city, for the tests of the reports and the effects: the
// battle player's fixture with a replay front, its "map", and three combatants that time-0
// "obj" messages make appear, each with its force, role, strength, name and HP/MP texts,
// standing on the ground. The battle clock stands past the start, and no frame has passed,
// so the own force is still "0". One source file of a test program includes this header (it
// carries the program's sanitizer settings).

#include "BattlePlayerFixture.h"

#include "FastTextManager.h"
#include "Role.h"

#include <CEGUI/Font.h>
#include <CEGUI/Window.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace BattleTest {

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

class BattleClient : public BattlePlayerTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BattlePlayerTest::SetUp());
        // A replay: its "map" starts the clock 5 s before the battle, at time 0.
        makeFront(1.0, false);
        player = &BattlePlayerTest::player();
        sendOne(mapMessage());
        ASSERT_NE(player->getEntityManager(), nullptr) << log->text();
        for (const Combatant& c : combatants()) {
            appear(c);
        }
        clockAt(1000);
    }

    void appear(const Combatant& c)
    {
        const DynamicProperty d =
            bag({{"CharID", PropertyValue(c.id)},
                 {"Name", PropertyValue(c.name)},
                 {"SelfRole", PropertyValue(c.role)},
                 {"RoleName", PropertyValue(c.roleName)},
                 {"CharHP", PropertyValue(c.hp)},
                 {"CharMaxHP", PropertyValue(std::to_string(static_cast<long long>(c.maxHp)))},
                 {"CharMP", PropertyValue(c.mp)},
                 {"CharMaxMP", PropertyValue(c.maxMp)}});
        sendOne(object(0.0, d, propertyMap(c.force, c.fightPower, c.maxHp)));
        GameEntity* e = entity(c.id);
        ASSERT_NE(e, nullptr) << log->text();
        e->setPosition(Ogre::Vector3(c.x, 0.0f, c.z));
    }

    // The combatant's state text; "<none>" when it has none.
    std::string state(double id, const char* key) const
    {
        const DynamicProperty& props = entity(id)->getProperties();
        return props.isExist(key) ? props.get(key).getString() : std::string("<none>");
    }
    void setState(double id, Fields props) { entity(id)->updateProperties(bag(props)); }

    // The battle clock at the ms; it stands still between frames.
    void clockAt(std::int64_t ms) { standIn->context.setBattleTime(ms, 0); }

    // The player's own force becomes the force of the role's first combatant, as when the
    // logged-in player's role fought in the replay.
    void ownRole(double role)
    {
        BattlePlayerTest::ownRole = role;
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

    // The front's player; the front owns it.
    ReplaySerializerImpl_v1_0* player = nullptr;
    std::set<const CEGUI::Window*> seenTexts;
};

} // namespace BattleTest
