// The city controller on the sample city in the real client under the test display: what
// it builds beside the scene (the entities, their skill effects and the big map) reaches
// the characters the server shows, and the minimap's marker follows the game camera.
#include "GameUnderTest.h"

#include "CharacterRig.h"

#include "BigMap.h"
#include "CameraControl.h"
#include "CityController.h"
#include "EffectEntityManager.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "MiniMapPlayerCharacter.h"
#include "SampleCity.h"
#include "Scene.h"

#include <CEGUI/Window.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace City = QorContent::SampleCity;

const std::string kFireball = "Effect/Skill/Fireball";
const std::string kHit = "Effect/Skill/Hit";

// The bags of one event, in order.
struct Heard : SafeSubscriber {
    explicit Heard(const std::string& name) { subscribeEvent(name, &Heard::onEvent); }
    int onEvent(const std::string&, const DynamicProperty& args)
    {
        bags.push_back(args);
        return 0;
    }
    std::vector<DynamicProperty> bags;
};

class CityWorldTest : public ::testing::Test, protected ClientUnderTest {
protected:
    void SetUp() override
    {
        // The particle templates join the world's group, whose scripts are read as it starts.
        ASSERT_NO_FATAL_FAILURE(startClient({"Qor city test", 1000, 700, "Particles", kWorldContent}));
        addWorldContent(QOR_CONTENT_DIR);
        game = new Game();
        game->cameraControl->setBuffMode(0.0f);
        DynamicProperty start;
        start.set("1", PropertyValue(City::FILE));
        start.set("4", PropertyValue("Harbour"));
        start.set("5", PropertyValue(1.0));
        city = std::make_unique<CityController>();
        city->init(start);
    }
    void TearDown() override
    {
        city.reset();
        delete Game::getSingletonPtr();
        stopClient();
    }

    // A character of the sample rig standing on the ground, shown as the server shows it.
    GameEntity* appear(double id, double x, double z, const std::string& inMap)
    {
        DynamicProperty shown;
        shown.set("CharID", PropertyValue(id));
        shown.set("Motherboard", PropertyValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD));
        shown.set("InMap", PropertyValue(inMap));
        events->fireEvent("_p_51", shown, true);
        DynamicProperty placed;
        placed.set("1", PropertyValue(id));
        placed.set("2", PropertyValue(x));
        placed.set("3", PropertyValue(z));
        placed.set("4", PropertyValue(0.0));
        events->fireEvent("_p_55", placed, true);
        return city->getEntityManager()->getGameEntity(static_cast<std::int64_t>(id));
    }
    void own(double id)
    {
        DynamicProperty self;
        self.set("1", PropertyValue(id));
        self.set("2", PropertyValue(100.0));
        events->fireEvent("_p_50", self, true);
    }

    Game* game = nullptr;
    std::unique_ptr<CityController> city;
};

TEST_F(CityWorldTest, SkillEffectsReachTheCitysEntities)
{
    ASSERT_NE(nullptr, city->getEntityManager());
    ASSERT_NE(nullptr, city->getEffectManager());
    GameEntity* caster = appear(5, 2592, 1952, "");
    GameEntity* target = appear(7, 2720, 1952, "");
    ASSERT_TRUE(caster && target);

    // The server's one-shot effect lands on the entity the city's manager holds.
    DynamicProperty shot;
    shot.set("1", PropertyValue(7.0));
    shot.set("2", PropertyValue("Hit"));
    shot.set("3", PropertyValue(kHit));
    shot.set("4", PropertyValue("Server"));
    events->fireEvent("_p_290", shot, true);
    EXPECT_EQ(1, target->getEffectStatus());
    EXPECT_EQ(kHit, target->getEffectFile());
    EXPECT_EQ("Server", target->getEffectSource());

    // A flight between two of the city's characters starts only when the effect manager
    // finds both, and its target effect lands on the second one.
    DynamicProperty skill;
    skill.set("Name", PropertyValue("bolt"));
    const Ogre::Vector3 from = caster->getPosition();
    const Ogre::Vector3 to = target->getPosition();
    for (const auto& [key, value] : {std::pair{"OriginX", from.x},
                                     {"OriginY", from.y},
                                     {"OriginZ", from.z},
                                     {"ToX", to.x},
                                     {"ToY", to.y},
                                     {"ToZ", to.z}}) {
        skill.set(key, PropertyValue(double(value)));
    }
    skill.set("From", PropertyValue(Integer(5)));
    skill.set("To", PropertyValue(Integer(7)));
    for (const auto& [key, value] : {std::pair{"OriginEffect", ""},
                                     {"FlightEffect", kFireball.c_str()},
                                     {"TargetEffect", kHit.c_str()},
                                     {"OriginEffectType", ""},
                                     {"FlightEffectType", "Fly"},
                                     {"TargetEffectType", "Once"},
                                     {"OriginSound", ""},
                                     {"FlightSound", ""},
                                     {"TargetSound", ""}}) {
        skill.set(key, PropertyValue(value));
    }
    events->fireEvent("Logic_Add_A_New_Skill", skill, true);
    DynamicProperty named;
    named.set("Name", PropertyValue("bolt"));
    events->fireEvent("Logic_DO_FlightEffect", named, true);
    ASSERT_EQ(1u, city->getEffectManager()->getFlying().count("bolt"));
    ASSERT_TRUE(passUntil([&] { return city->getEffectManager()->getFlying().empty(); }));
    EXPECT_EQ(5, target->getEffectStatus());
    EXPECT_EQ(kHit, target->getEffectFile());
    EXPECT_EQ("bolt", target->getEffectSource());
    EXPECT_EQ(1u, city->getEffectManager()->getPool(kFireball).getFreeList().size());
}

TEST_F(CityWorldTest, TheBigMapMarksTheCharactersTheServerPutsOnIt)
{
    BigMap* map = city->getBigMap();
    ASSERT_NE(nullptr, map);
    // The title names the map as the city's start table (message 40) does.
    const std::string title = map->getRoot()->getText().c_str();
    ASSERT_GE(title.size(), 7u);
    EXPECT_EQ("Harbour", title.substr(title.size() - 7));

    ASSERT_NE(nullptr, appear(5, 2592, 1952, ""));
    ASSERT_NE(nullptr, appear(7, 2720, 1952, "SampleCity"));
    EXPECT_NE(nullptr, map->getMarker(7));
    EXPECT_EQ(nullptr, map->getMarker(5)) << "no InMap, no marker";
    own(5);
    EXPECT_NE(nullptr, map->getMarker(5));
    EXPECT_EQ(0u, city->getEntityManager()->getGameEntity(5)->getName().find("[colour='FF00FFD8']"));
    EXPECT_EQ(std::string::npos, city->getEntityManager()->getGameEntity(7)->getName().find("[colour="));
}

TEST_F(CityWorldTest, TheMinimapMarkerFollowsTheCameraInItsSecondMode)
{
    GameEntity* self = appear(5, 2592, 1952, "");
    ASSERT_NE(nullptr, self);
    own(5);
    pass();
    Heard reports("UI_ChangeMiniMapPos");
    MiniMapPlayerCharacter marker;
    marker.setMode(MiniMapPlayerCharacter::kFollowCamera);
    self->attach(&marker);

    // The camera looks elsewhere than the character stands: the marker reports the camera,
    // on a notification of any kind.
    game->cameraControl->moveOnTerra(1500, 1100, Ogre::Node::TS_WORLD, 0, true);
    const Ogre::Vector3 camera = game->cameraControl->getCameraNode()->getPosition();
    ASSERT_GT(std::abs(camera.x - self->getPosition().x), 100.0f);
    for (int bits : {int(GameEntity::PositionChanged), int(GameEntity::DirectionChanged), 0}) {
        SCOPED_TRACE(bits);
        reports.bags.clear();
        marker.update(bits);
        ASSERT_EQ(1u, reports.bags.size());
        EXPECT_DOUBLE_EQ(camera.x, reports.bags[0].get("x").getDouble());
        EXPECT_DOUBLE_EQ(camera.z, reports.bags[0].get("y").getDouble());
    }

    // In its first mode it reports the character, and only when it moved.
    marker.setMode(MiniMapPlayerCharacter::kFollowEntity);
    reports.bags.clear();
    marker.update(GameEntity::DirectionChanged);
    marker.update(GameEntity::PositionChanged);
    ASSERT_EQ(1u, reports.bags.size());
    EXPECT_DOUBLE_EQ(self->getPosition().x, reports.bags[0].get("x").getDouble());
    self->detach(&marker);
}

} // namespace
