// The big-map marker of an entity and the move-target marker, on the engine's terrain scene
// with the game's GUI and skin (gui).
#include "BigMapPlayerCharacter.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GameEntity.h"
#include "IndicationSign.h"
#include "ProfileGenerator.h"
#include "Particles/ParticleSystemManager.h"
#include "TerraNode.h"
#include "TimerManager.h"
#include "WorldScene.h"
#include "WorldSceneTest.h"

#include <CEGUI/CEGUI.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The "UI_ChangeBigMapPos" events fired.
class PositionLog : public SafeSubscriber {
public:
    // Keeps a copy of the arguments of each event in the order fired, so a test can check both how
    // many came and what they held.
    PositionLog() { subscribeEvent("UI_ChangeBigMapPos", &PositionLog::onPosition); }
    int onPosition(const std::string&, const DynamicProperty& args)
    {
        positions.push_back(args);
        return 0;
    }
    std::vector<DynamicProperty> positions;
};

class MapMarkers : public WorldTest::WorldSceneTest {
protected:
    // Runs once for the suite, so what a test adds to the scene it has to take away again itself.
    static void SetUpTestSuite() { setUpWorld(true); }

    MapMarkers()
    {
        map = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "MapPicture");
        Kest::GUICompat::context().setRootWindow(map);
    }
    // The root is cleared before its window is destroyed. CEGUI only puts a destroyed window into
    // its dead pool, and cleanDeadPool frees it at once.
    ~MapMarkers() override
    {
        Kest::GUICompat::context().setRootWindow(nullptr);
        CEGUI::WindowManager::getSingleton().destroyWindow(map);
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
    }

    // The properties are set before the entity is returned, because a marker takes its name and
    // icon from them when it is made. The caller owns the entity and decides whether it or the
    // marker goes first.
    std::unique_ptr<GameEntity> entity(std::int64_t id, const DynamicProperty& props)
    {
        auto made = std::make_unique<GameEntity>(id, 0);
        made->updateProperties(props);
        return made;
    }

    // Members are built in this order and destroyed in reverse, so the log subscribes and goes
    // while the event manager exists.
    EventManager events;
    TimerManager timers{nullptr};
    PositionLog log;
    std::vector<DynamicProperty>& positions = log.positions;
    CEGUI::Window* map = nullptr;
};

TEST_F(MapMarkers, ABigMapMarkerIsHiddenUntilItsEntityFirstReportsWhereItIs)
{
    DynamicProperty props;
    props.set("Name", PropertyValue("Mira"));
    props.set("TitleName", PropertyValue(""));
    props.set("InMap", PropertyValue("set:QorLook image:White"));
    auto mira = entity(61, props);
    // Held by pointer so that the test can destroy the marker while its entity still lives.
    auto marker = std::make_unique<BigMapPlayerCharacter>(map, *mira);

    CEGUI::Window* w = marker->getWindow();
    ASSERT_NE(nullptr, w);
    // The entity's id begins the window name, which keeps the markers of several entities apart.
    EXPECT_EQ(w, Kest::GUICompat::findWindow("61BigMapCharacterContainer"));
    EXPECT_EQ(map, w->getParent());
    EXPECT_FALSE(w->isVisible());
    // The marker and its parts let the mouse through, so they do not block the map under them.
    EXPECT_TRUE(w->isMousePassThroughEnabled());
    CEGUI::Window* icon = Kest::GUICompat::findWindow("61BigMapCharacterContainer/Icon");
    CEGUI::Window* name = Kest::GUICompat::findWindow("61BigMapCharacterContainer/Name");
    ASSERT_TRUE(icon && name);
    // The property "set:QorLook image:White" is turned into CEGUI's own form, set and image joined
    // by a slash.
    EXPECT_EQ("QorLook/White", icon->getProperty("Image"));
    EXPECT_EQ("Mira", name->getText());
    EXPECT_TRUE(icon->isMousePassThroughEnabled() && name->isMousePassThroughEnabled());

    // Other bits neither report nor show it; the first position does both.
    mira->notify(GameEntity::DirectionChanged | GameEntity::PropertiesChanged);
    EXPECT_TRUE(positions.empty());
    EXPECT_FALSE(w->isVisible());
    // The event carries the ground plane: world x becomes "x" and world z becomes "y", so (300, 0,
    // 400) is reported as 300 and 400.
    mira->setPosition(Ogre::Vector3(300, 0, 400));
    ASSERT_EQ(1u, positions.size());
    EXPECT_EQ(300.0, positions[0].get("x").getDouble());
    EXPECT_EQ(400.0, positions[0].get("y").getDouble());
    EXPECT_EQ(61, positions[0].get("id").getInteger());
    EXPECT_TRUE(w->isVisible());

    // Destroying the marker must take its windows off the map too.
    marker.reset();
    EXPECT_EQ(nullptr, Kest::GUICompat::findWindow("61BigMapCharacterContainer"));
}

TEST_F(MapMarkers, AnAutoAvatarIsTheIconOfTheCharactersPortrait)
{
    setUpCharacters();
    DynamicProperty props = character(63);
    props.set("Name", PropertyValue("Mira"));
    props.set("AvatarImg", PropertyValue("auto"));
    auto mira = entity(63, props);
    const CEGUI::String iconName("63BigMapCharacterContainer/Icon");
    {
        // No portrait generator: no icon, and nothing else goes wrong.
        BigMapPlayerCharacter marker(map, *mira);
        // This marker ends with its block, so its window names are free for the next marker of the
        // same entity.
        EXPECT_EQ("", Kest::GUICompat::findWindow(iconName)->getProperty("Image"));
    }
    // The generator is not passed to the marker; that it exists is enough for the next marker to
    // find a portrait.
    ProfileGenerator portraits;
    std::string expected = portraits.getPortrait(mira->getProperties(), false) + "_icon";
    // Rewrites the look string as the marker does: "set:A image:B_icon" becomes "A/B_icon".
    expected.replace(expected.find("set:"), 4, "");
    expected.replace(expected.find(" image:"), 7, "/");
    {
        BigMapPlayerCharacter marker(map, *mira);
        EXPECT_EQ(expected, Kest::GUICompat::findWindow(iconName)->getProperty("Image").c_str());
    }
    // A picture the server names wins over the portrait.
    props.set("InMap", PropertyValue("set:QorLook image:White"));
    // These properties still hold the "auto" avatar and the generator is still alive, so both
    // sources of an icon are there to choose from.
    auto named = entity(64, props);
    BigMapPlayerCharacter marker(map, *named);
    EXPECT_EQ("QorLook/White", Kest::GUICompat::findWindow("64BigMapCharacterContainer/Icon")->getProperty("Image"));
}

TEST_F(MapMarkers, ABigMapMarkerTakesItsTitleAndSkipsAnImageTheSkinLacks)
{
    DynamicProperty props;
    props.set("Name", PropertyValue("Mira"));
    props.set("TitleName", PropertyValue("Warden"));
    props.set("InMap", PropertyValue("set:NoSuchSet image:Nothing"));
    auto mira = entity(62, props);
    // Cleared so that the single message counted below comes from this marker.
    environment->log->clear();
    BigMapPlayerCharacter marker(map, *mira);
    // The title is shown in place of the name when it is not empty. The missing image costs only
    // the icon, not the rest of the marker.
    EXPECT_EQ("Warden", Kest::GUICompat::findWindow("62BigMapCharacterContainer/Name")->getText());
    EXPECT_EQ("", Kest::GUICompat::findWindow("62BigMapCharacterContainer/Icon")->getProperty("Image"));
    EXPECT_EQ(1u, logged("no image \"set:NoSuchSet image:Nothing\""));

    // An entity that goes first leaves the marker detached; it reports nothing after.
    mira.reset();
    EXPECT_EQ(nullptr, marker.getObservable());
}

TEST_F(MapMarkers, TheMoveTargetMarkerStandsOnTheGroundAndStartsAgainOnEachShow)
{
    IndicationSign sign;
    sign.init();
    Kest::TerraNode* node = sign.getNode();
    Particles::ParticleSystem* system = sign.getParticleSystem();
    ASSERT_TRUE(node && system);
    EXPECT_EQ("MouseTargetNode", node->getName());
    EXPECT_EQ(&scene().getMiscNode(), node->getParent());
    EXPECT_EQ("MouseTargetNodeMoveFlag", system->getName());
    EXPECT_EQ("Movelogo", system->getTemplateName());
    EXPECT_EQ(node, system->getParentSceneNode());
    EXPECT_FALSE(system->isRunning());

    // The floor stands at 50, but for its raised far corner.
    const struct {
        float x, z;
    } points[] = {{100, 120}, {500, 500}};
    for (const auto& p : points) {
        // Stopped first, so that a running system after showAt proves that this very call started
        // it, on the second point as well.
        system->stop();
        sign.showAt(p.x, p.z);
        EXPECT_EQ(Ogre::Vector3(p.x, scene().getHeightAt(p.x, p.z, 1), p.z), node->getPosition());
        EXPECT_TRUE(system->isRunning());
    }
    // The node is still at the last point, (500, 500) on the raised corner, so its height must be
    // above the flat floor's 50.
    EXPECT_GT(node->getPosition().y, 50.0f);

    // The particle system is attached to the node, so it is destroyed first and the node after it.
    Particles::ParticleSystemManager::getSingleton().destroyParticleSystem(IndicationSign::kSystemName,
                                                                           &scene());
    WorldScene::destroyNode(node);
}

} // namespace
