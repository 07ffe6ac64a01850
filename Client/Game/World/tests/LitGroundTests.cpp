// Characters standing in the sample city with its compiled light maps, on the engine's scene
// "KestSM" with the GL render system (gui): the map maker bakes the maps under this display,
// the city loads as the client loads it, and the same character is drawn once in a baked
// shadow and once in the open.
#include "Character.h"
#include "CharacterManager.h"
#include "GameObject2D.h"
#include "IGameObject.h"
#include "QOREngine.h"
#include "QorTestSupport.h"
#include "SampleCity.h"
#include "Sprite.h"
#include "TerraSceneManager.h"
#include "TerrainEngineTest.h"
#include "TileFloor.h"
#include "WorldSceneTest.h"

#include <OgreHardwarePixelBuffer.h>
#include <OgreRenderTexture.h>
#include <OgreResourceGroupManager.h>
#include <OgreSceneNode.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace City = QorContent::SampleCity;

// The view is the window's size, so that worldToScreen gives its pixels.
constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;
constexpr float kTile = 64.0f;

class LitGround : public TerrainTest::TerrainEngineTest {
protected:
    static void SetUpTestSuite()
    {
        TerrainEngineTest::SetUpTestSuite();
        registry = WorldTest::makeCharacters(scene());
    }
    static void TearDownTestSuite()
    {
        delete registry;
        registry = nullptr;
        TerrainEngineTest::TearDownTestSuite();
    }

    static Kest::TerraSceneManager& scene() { return environment->engine->SceneManager(); }

    // Open dry land: east of the shore, clear of the plateaus and their cliffs by a tile and
    // a half, and with no plateau within four tiles to the south, where the camera stands.
    static bool openGround(float x, float y)
    {
        if (x < float(City::SHORE) + 2.5f) {
            return false;
        }
        for (const City::Plateau& plateau : {City::ROCK_PLATEAU, City::EARTH_PLATEAU}) {
            if (x > float(plateau.x0) - 1.5f && x < float(plateau.x1) + 1.5f &&
                y > float(plateau.y0) - 5.5f && y < float(plateau.y1) + 1.5f) {
                return false;
            }
        }
        return true;
    }

    // The drawn colour around a pixel of the view, averaged over 3 x 3 pixels.
    static std::array<float, 3> colourAround(const std::vector<unsigned char>& rgba, const Ogre::Vector2& at)
    {
        std::array<float, 3> sum{};
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const std::size_t offset =
                    (std::size_t(int(at.y) + dy) * kWidth + std::size_t(int(at.x) + dx)) * 4;
                for (int c = 0; c < 3; ++c) {
                    sum[std::size_t(c)] += float(rgba[offset + std::size_t(c)]) / 9.0f;
                }
            }
        }
        return sum;
    }

    static inline Kest::CharacterManagerRegistry* registry = nullptr;
};

TEST_F(LitGround, ACharacterInABakedShadowIsDrawnDarkerThanTheSameCharacterInTheOpen)
{
    QorTest::TempDir made("qor-lit-ground");
    const std::string maps = made.path() + "/" + City::FOLDER;
    const std::string command = "cd '" + made.path() +
                                "' && '" QOR_MAPMAKER "' --light-maps '" QOR_CONTENT_DIR "' '" + maps +
                                "' 128 > mapmaker.out 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << QorTest::readText(made.path() + "/mapmaker.out");

    // Light maps from the default group, the rest from a group of the city's own.
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.addResourceLocation(maps, "FileSystem", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    groups.addResourceLocation(maps, "FileSystem", "LitGroundCity");
    groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/StaticGeometry", "FileSystem",
                               "LitGroundCity");
    groups.initialiseResourceGroup("LitGroundCity");
    Kest::TerraSceneManager& city = scene();
    city.setWorldGeometry(City::FILE);
    Kest::TileFloor& floor = city.mFloor;
    ASSERT_TRUE(floor.isInitialized());
    city.setWorldGeometryVisiable(true);

    // The darkest and the brightest open ground the maps give.
    Ogre::Vector3 shade, sun;
    float darkest = 2, brightest = -1;
    for (float y = 1.5f; y < float(City::HEIGHT) - 1.5f; y += 0.5f) {
        for (float x = 1.5f; x < float(City::WIDTH) - 1.5f; x += 0.5f) {
            if (!openGround(x, y)) {
                continue;
            }
            const float map = floor.getLightMapColour(x * kTile, y * kTile).g;
            if (map < darkest) {
                darkest = map;
                shade = Ogre::Vector3(x * kTile, 0, y * kTile);
            }
            if (map > brightest) {
                brightest = map;
                sun = Ogre::Vector3(x * kTile, 0, y * kTile);
            }
        }
    }
    const Ogre::ColourValue shadeTint = GameObject2D::groundTint(floor.getLightMapColour(shade.x, shade.z));
    const Ogre::ColourValue sunTint = GameObject2D::groundTint(floor.getLightMapColour(sun.x, sun.z));
    ASSERT_LT(shadeTint.g + 0.15f, sunTint.g)
        << "no shadow baked deep enough: maps " << darkest << " to " << brightest;

    // The same character in both places, drawn in turn by a camera standing a little south
    // of it and looking at its body 20 units above its feet.
    struct Shot {
        const char* name;
        Ogre::Vector3 at;
        Ogre::ColourValue tint;
        std::array<float, 3> body{};
        std::array<float, 3> untinted{};
    } shots[] = {{"lit_ground_shadow", shade, shadeTint}, {"lit_ground_open", sun, sunTint}};
    TerrainTest::OffscreenView view(city, kWidth, kHeight);
    Ogre::SceneNode* eye = city.getRootSceneNode()->createChildSceneNode();
    eye->attachObject(view.camera);
    GameObjectPtr hero = createGameObject(WorldTest::newbieCharacter(31));
    hero->create(WorldTest::newbieCharacter(31));
    auto& drawn = dynamic_cast<GameObject2D&>(*hero);
    ASSERT_NE(nullptr, drawn.getCharacter());
    // Both shots draw the same frame: the animation held, the figure well inside one of the
    // rig's direction sectors as the camera sees it.
    drawn.getCharacter()->mPaused = true;
    hero->setFacing(Ogre::Degree(10));
    for (Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        ASSERT_TRUE(hero->setPosition(shot.at, true));
        const Ogre::Vector3 feet = hero->getPosition();
        EXPECT_FLOAT_EQ(city.getHeightAt(feet.x, feet.z, 0), feet.y);
        // The tint the page's light map gives, with its brightness floor.
        const Ogre::ColourValue colour = drawn.getCharacter()->getSprite()->getColour();
        EXPECT_NEAR(shot.tint.r, colour.r, 1e-3);
        EXPECT_NEAR(shot.tint.g, colour.g, 1e-3);
        EXPECT_NEAR(shot.tint.b, colour.b, 1e-3);

        const Ogre::Vector3 body = feet + Ogre::Vector3(0, 20, 0);
        eye->setPosition(feet + Ogre::Vector3(0, 60, 160));
        eye->lookAt(body, Ogre::Node::TS_WORLD);
        eye->_update(true, false);
        // The figure turns to the camera that drew it last, and its sprite takes the frame of
        // that turn at the next update. Just moved, it is not drawn at all (its bounds are
        // still those of the old spot): drawn, brought up to date, drawn and brought up to date
        // again, it shows the frame that faces this camera. Shots that show different frames
        // would compare two colours of the rig, not the tint.
        const auto draw = [&] {
            view.update();
            registry->getManager("Default")->forceUpdate();
            view.update();
            registry->getManager("Default")->forceUpdate();
            std::vector<unsigned char> rgba = view.update();
            EXPECT_EQ(drawn.getCharacter()->getSprite()->getTexcoordIndex(),
                      drawn.getCharacter()->getRectIndex())
                << "the shot shows another frame than the figure's own";
            return rgba;
        };
        const std::vector<unsigned char> rgba = draw();
        TerrainTest::saveShot(rgba, kWidth, kHeight, shot.name);
        view.target->writeContentsToFile(environment->scratch.path() + "/" + shot.name + ".png");
        shot.body = colourAround(rgba, worldToScreen(view.camera, body));
        // The same figure untinted on the same spot, under the same lights.
        drawn.getCharacter()->setColour(Ogre::ColourValue::White);
        const std::vector<unsigned char> white = draw();
        TerrainTest::saveShot(white, kWidth, kHeight, std::string(shot.name) + "_white");
        shot.untinted = colourAround(white, worldToScreen(view.camera, body));
        EXPECT_GT(shot.untinted[0] + shot.untinted[1] + shot.untinted[2], 60.0f)
            << "the body is not drawn where it stands";
        // The tint multiplies each channel by its own part, no more: the drawn body is the
        // untinted body times the tint, channel by channel (within rounding of 8-bit colour).
        const float tint[3] = {shot.tint.r, shot.tint.g, shot.tint.b};
        for (int c = 0; c < 3; ++c) {
            const std::size_t i = std::size_t(c);
            EXPECT_NEAR(shot.body[i], shot.untinted[i] * tint[c], 2.0f + 0.02f * shot.untinted[i])
                << "channel "
                << "rgb"[c] << ": untinted " << shot.untinted[0] << ", " << shot.untinted[1] << ", "
                << shot.untinted[2] << "; tinted " << shot.body[0] << ", " << shot.body[1] << ", "
                << shot.body[2] << "; tint " << shot.tint;
        }
    }

    // Darker to the eye: in the drawn pixels, and against what the same figure shows
    // untinted on the same spot. In the open the tint is all but white and leaves it as it is.
    const auto share = [](const Shot& shot) {
        return (shot.body[0] + shot.body[1] + shot.body[2]) /
               (shot.untinted[0] + shot.untinted[1] + shot.untinted[2]);
    };
    const auto& [inShade, inSun] = shots;
    EXPECT_LT(inShade.body[0] + inShade.body[1] + inShade.body[2],
              0.85f * (inSun.body[0] + inSun.body[1] + inSun.body[2]));
    EXPECT_LT(share(inShade), 0.75f);
    EXPECT_GT(share(inSun), 0.9f);

    // Figures go before the scene they stand in, as they do with their entities.
    hero.reset();
    eye->detachAllObjects();
    static_cast<Ogre::SceneManager&>(city).destroySceneNode(eye);
    city.destroyWorldGeometry();
    groups.destroyResourceGroup("LitGroundCity");
}

} // namespace
