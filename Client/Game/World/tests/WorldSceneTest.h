#pragma once

#include "CharacterManager.h"
#include "CharacterRig.h"
#include "DynamicProperty.h"
#include "EngineTestSupport.h"
#include "QOREngine.h"
#include "TerraSceneManager.h"
#include "TerrainPageSupport.h"

#include <OgreResourceGroupManager.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace WorldTest {

// The generated rigs in a group of their own, so that their material script is parsed, and
// a registry whose "Default" manager draws on the scene.
inline Kest::CharacterManagerRegistry* makeCharacters(Kest::TerraSceneManager& scene)
{
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + QorContent::CharacterRig::FOLDER,
                               "FileSystem", "QorCharacters");
    groups.initialiseResourceGroup("QorCharacters");
    auto* registry = new Kest::CharacterManagerRegistry();
    registry->createManager("Default", &scene);
    return registry;
}

// What the server describes a newbie character by: its motherboard and its id.
inline DynamicProperty newbieCharacter(double id)
{
    DynamicProperty description;
    description.set("Motherboard", PropertyValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD));
    description.set("CharID", PropertyValue(id));
    return description;
}

// The engine with the GL render system, brought up once for a whole test suite, with the
// terrain content and the particle templates, and an 8 x 8-tile floor on its scene "KestSM"
// standing at 50 but for its far corner vertex (8, 8), raised to 200; with the game's GUI
// and skin when asked.
class WorldSceneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setUpWorld(false); }
    static void setUpWorld(bool loadGui)
    {
        environment = new EngineTest::EngineFixture(loadGui);
        content = new TerrainTest::TerrainContent();
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(QOR_MEDIA_DIR "/Particles", "FileSystem", "QorParticles");
        groups.initialiseResourceGroup("QorParticles");
        Kest::TerraSceneManager& terrain = scene();
        for (const std::string& material : TerrainTest::TerrainContent::materials()) {
            terrain.mFloor.AddMaterial(material);
        }
        terrain.mFloor.Resize(8, 8);
        terrain.buildWorldGeometry();
        terrain.mFloor.BeginUpdate();
        for (std::uint16_t y = 0; y <= 8; ++y) {
            for (std::uint16_t x = 0; x <= 8; ++x) {
                terrain.mFloor.SetHeight(x, y, x == 8 && y == 8 ? 200 : 50);
            }
        }
        terrain.mFloor.EndUpdate();
    }
    static void TearDownTestSuite()
    {
        delete registry;
        registry = nullptr;
        delete content;
        content = nullptr;
        delete environment;
        environment = nullptr;
    }

    static Kest::TerraSceneManager& scene() { return environment->engine->SceneManager(); }

    // The generated rigs and the "Default" character manager on the scene.
    static void setUpCharacters() { registry = makeCharacters(scene()); }
    static Kest::CharacterManager& characters() { return *registry->getManager("Default"); }
    static DynamicProperty character(double id) { return newbieCharacter(id); }

    // Lines of the engine log that hold the text, since it was last cleared.
    static std::size_t logged(const std::string& text)
    {
        std::size_t count = 0;
        for (const auto& line : environment->log->lines()) {
            count += line.text.find(text) != std::string::npos;
        }
        return count;
    }

    static inline EngineTest::EngineFixture* environment = nullptr;
    static inline TerrainTest::TerrainContent* content = nullptr;
    static inline Kest::CharacterManagerRegistry* registry = nullptr;
};

} // namespace WorldTest
