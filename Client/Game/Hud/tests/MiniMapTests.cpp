// The minimap with the game's GUI, skin and texts on the engine under the display (gui):
// pictures written as DDS files into a folder of the resources, the position maths, the
// placement in the city and in battles, the follow modes with a real entity, and its
// buttons clicked through the GUI context.
#include "MiniMap.h"

#include "Dds.h"
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GameEntity.h"
#include "HostileNumbers.h"
#include "LocalizedText.h"
#include "MiniMapPlayerCharacter.h"
#include "Observable.h"
#include "QorTestSupport.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreResourceGroupManager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kGroup[] = "MiniMapTest";

// The events the minimap fires.
class Fired : public SafeSubscriber {
public:
    Fired()
    {
        for (const char* name : {"UI_Show_BigMap", "UI_OpenActiveDialog"}) {
            subscribeEvent(name, &Fired::onEvent);
        }
    }
    int onEvent(const std::string& name, const DynamicProperty&)
    {
        names.push_back(name);
        return 0;
    }
    std::vector<std::string> names;
};

class MiniMapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        environment = new EngineTest::EngineFixture(true, 640, 480);
        pictures = new QorTest::TempDir("minimap");
        // One picture in each shape the minimap treats apart: a real one and a placeholder
        // exactly 32 pixels wide.
        picture("Square", 512, 512);
        picture("Placeholder", 32, 8);
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(pictures->path(), "FileSystem", kGroup);
        groups.initialiseResourceGroup(kGroup);
    }
    static void TearDownTestSuite()
    {
        Ogre::ResourceGroupManager::getSingleton().destroyResourceGroup(kGroup);
        delete pictures;
        pictures = nullptr;
        delete environment;
        environment = nullptr;
    }
    static void picture(const std::string& map, int width, int height)
    {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4, 200);
        QorContent::writeDds(pictures->file(map + "_minimap.dds"), width, height, pixels);
    }

    MiniMapTest()
    {
        languages.setLanguage("ENG");
        sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "MainScreen");
        sheet->setArea(
            CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
        Kest::GUICompat::context().setRootWindow(sheet);
        map = std::make_unique<MiniMap>();
        map->initLayout(sheet);
    }
    ~MiniMapTest() override
    {
        map.reset();
        Kest::GUICompat::context().setRootWindow(nullptr);
        CEGUI::WindowManager::getSingleton().destroyWindow(sheet);
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
    }

    int changeMap(const std::string& name, double width, double height)
    {
        DynamicProperty args;
        args.set("filename", PropertyValue(name));
        args.set("width", PropertyValue(width));
        args.set("height", PropertyValue(height));
        return events.fireEvent("UI_ChangeMiniMap", args);
    }
    int moveTo(double x, double y)
    {
        DynamicProperty args;
        args.set("x", PropertyValue(x));
        args.set("y", PropertyValue(y));
        return events.fireEvent("UI_ChangeMiniMapPos", args);
    }
    // The picture's place in the frame, in pixels.
    CEGUI::Vector2f picturePlace() const
    {
        const CEGUI::UVector2 at = map->getMapImage()->getPosition();
        return CEGUI::Vector2f(at.d_x.d_offset, at.d_y.d_offset);
    }
    void setFrame(float size) const
    {
        map->getMapFrame()->setSize(CEGUI::USize(CEGUI::UDim(0, size), CEGUI::UDim(0, size)));
    }
    static bool textureDefined()
    {
        return Kest::GUIManager::getSingleton().getRenderer()->isTextureDefined(MiniMap::kImageset);
    }
    static bool imageDefined()
    {
        return CEGUI::ImageManager::getSingleton().isDefined(CEGUI::String(MiniMap::kImageset) + "/" +
                                                             MiniMap::kImage);
    }
    static void click(const char* window)
    {
        CEGUI::Window* button = Kest::GUICompat::getWindow(window);
        const CEGUI::Rectf area = button->getUnclippedOuterRect().get();
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        gui.injectMousePosition(area.left() + area.getWidth() / 2, area.top() + area.getHeight() / 2);
        // Each click is a click of its own, however soon it follows the one before.
        gui.setMouseButtonMultiClickTimeout(1e-6f);
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }
    static bool selfIconShown()
    {
        return Kest::GUICompat::getWindow("MiniMap/frameMap/imgSelfIcon")->isVisible();
    }

    static inline EngineTest::EngineFixture* environment = nullptr;
    static inline QorTest::TempDir* pictures = nullptr;
    LanguageTable languages{Kest::AString(QOR_INSTALL_ROOT "/")};
    EventManager events;
    CEGUI::Window* sheet = nullptr;
    std::unique_ptr<MiniMap> map;
};

TEST_F(MiniMapTest, LayoutStandsOnTheMainScreenExpandedWithItsPictureWindow)
{
    ASSERT_NE(map->getRoot(), nullptr);
    EXPECT_EQ(map->getRoot()->getParent(), sheet);
    EXPECT_EQ(map->getMapImage()->getParent(), map->getMapFrame());
    EXPECT_EQ(Kest::GUICompat::findWindow("MiniMap/frameMap/imgMap"), map->getMapImage());
    EXPECT_EQ(map->getMapImage()->getType(), "Skined/StaticImage");
    EXPECT_EQ(map->getMapImage()->getPixelSize(), CEGUI::Sizef(256, 256));
    EXPECT_TRUE(map->isExpanded());
    EXPECT_TRUE(Kest::GUICompat::getWindow("MiniMap/FrameShow")->isVisible());
    EXPECT_FALSE(Kest::GUICompat::getWindow("MiniMap/FrameHide")->isVisible());
    // Clicks on the decoration reach the scene.
    for (const char* name : {"MiniMap", "MiniMap/FrameShow", "MiniMap/imgBack"}) {
        EXPECT_TRUE(Kest::GUICompat::getWindow(name)->isMousePassThroughEnabled()) << name;
    }
}

TEST_F(MiniMapTest, PictureIsCentredOnTheFollowedPoint)
{
    // A 512 x 512 picture of a map 64 units (4096 world units) square in a 200 x 200 frame.
    setFrame(200);
    ASSERT_EQ(changeMap("Square", 64, 64), 0);
    EXPECT_TRUE(map->hasPicture());
    EXPECT_EQ(map->getMapImage()->getPixelSize(), CEGUI::Sizef(512, 512));
    EXPECT_EQ(Kest::GUICompat::getProperty(map->getMapImage(), "Image"), "MiniMap_Imageset/MiniMap_Image");
    ASSERT_EQ(moveTo(2048, 1024), 0);
    EXPECT_EQ(picturePlace(), CEGUI::Vector2f(-156, -28));

    // A placeholder (32 wide, any height) is shown and placed as if it were 256 x 256.
    ASSERT_EQ(changeMap("Placeholder.scene", 4, 4), 0);
    EXPECT_EQ(map->getMapImage()->getPixelSize(), CEGUI::Sizef(256, 256));
    ASSERT_EQ(moveTo(128, 64), 0);
    EXPECT_EQ(picturePlace(), CEGUI::Vector2f(100 - 128, 100 - 64));
}

TEST_F(MiniMapTest, MapsWithoutPictureOrSizeLeaveTheMinimapAlone)
{
    ASSERT_EQ(changeMap("Square", 64, 64), 0);
    ASSERT_EQ(moveTo(2048, 1024), 0);
    const CEGUI::Vector2f before = picturePlace();

    // A map of no size: nothing is divided by it.
    ASSERT_EQ(changeMap("Square", 0, 64), 0);
    EXPECT_EQ(moveTo(10, 10), 1);
    EXPECT_EQ(picturePlace(), before);
    ASSERT_EQ(changeMap("Square", 64, 0), 0);
    EXPECT_EQ(moveTo(std::numeric_limits<double>::quiet_NaN(), 10), 1);

    // A map without a picture, and names that are no plain resource names: the old picture
    // is released and positions are ignored.
    for (const char* name : {"NoSuchMap", "../Square", "dir/Square", ""}) {
        ASSERT_EQ(changeMap("Square", 64, 64), 0);
        EXPECT_EQ(changeMap(name, 64, 64), 1) << name;
        EXPECT_FALSE(map->hasPicture()) << name;
        EXPECT_FALSE(textureDefined()) << name;
        EXPECT_FALSE(imageDefined()) << name;
        EXPECT_EQ(Kest::GUICompat::getProperty(map->getMapImage(), "Image"), "") << name;
        EXPECT_EQ(moveTo(10, 10), 1) << name;
    }
}

// A place or a map size that no map has (past every float, no number, past the map's edge)
// leaves the picture where it is; the map's edges are places on it.
TEST_F(MiniMapTest, NumbersNoMapHoldsLeaveThePictureWhereItIs)
{
    setFrame(200);
    ASSERT_EQ(changeMap("Square", 64, 64), 0);
    struct Value {
        std::string what;
        double value;
        bool onMap;
    };
    std::vector<Value> values;
    for (const QorTest::HostileNumber& n : QorTest::numbersNoSceneHolds()) {
        values.push_back({n.what, n.value, false});
    }
    values.push_back({"past the far edge", 4096.5, false});
    values.push_back({"the far edge", 4096, true});
    values.push_back({"the near edge", 0, true});
    for (const Value& v : values) {
        SCOPED_TRACE(v.what);
        ASSERT_EQ(moveTo(2048, 1024), 0);
        const CEGUI::Vector2f before = picturePlace();
        EXPECT_EQ(moveTo(v.value, 1024), v.onMap ? 0 : 1);
        EXPECT_EQ(moveTo(2048, v.value), v.onMap ? 0 : 1);
        if (!v.onMap) {
            EXPECT_EQ(picturePlace(), before);
        }
        EXPECT_TRUE(std::isfinite(picturePlace().d_x) && std::isfinite(picturePlace().d_y));
    }
    // A size no floor has leaves a map of no size: no place is put on it.
    for (const QorTest::HostileNumber& n : QorTest::numbersNoSceneHolds()) {
        SCOPED_TRACE(n.what);
        ASSERT_EQ(changeMap("Square", 64, 64), 0);
        ASSERT_EQ(moveTo(2048, 1024), 0);
        const CEGUI::Vector2f before = picturePlace();
        changeMap("Square", n.value, 64);
        EXPECT_EQ(moveTo(10, 10), 1);
        EXPECT_EQ(picturePlace(), before);
    }
}

TEST_F(MiniMapTest, TheSameMapTwiceRebuildsTextureAndImage)
{
    // The texture's name is taken while it lives: a second one is only made once the first
    // is gone.
    ASSERT_EQ(changeMap("Square", 64, 64), 0);
    ASSERT_EQ(changeMap("Square", 64, 64), 0);
    EXPECT_TRUE(map->hasPicture());
    ASSERT_TRUE(imageDefined());
    EXPECT_TRUE(textureDefined());
    EXPECT_EQ(
        Kest::GUIManager::getSingleton().getRenderer()->getTexture(MiniMap::kImageset).getOriginalDataSize(),
        CEGUI::Sizef(512, 512));
    const CEGUI::Image& image =
        CEGUI::ImageManager::getSingleton().get(CEGUI::String(MiniMap::kImageset) + "/" + MiniMap::kImage);
    EXPECT_EQ(image.getRenderedSize(), CEGUI::Sizef(512, 512));
}

TEST_F(MiniMapTest, PlacementForCityAndBattle)
{
    struct Case {
        const char* type;
        bool withBigMap;
        double bigMap;
        float y;
        bool gpsShown;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"City", true, 1.0, 30, true},   {"City", true, 0.0, 30, false},   {"City", true, nan, 30, false},
        {"City", false, 0.0, 30, false}, {"Battle", true, 1.0, 80, false},
    };
    CEGUI::Window* gps = Kest::GUICompat::getWindow("MiniMap/btGPS");
    for (const Case& c : cases) {
        map->getRoot()->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
        gps->setVisible(!c.gpsShown);
        DynamicProperty args;
        args.set("Type", PropertyValue(c.type));
        if (c.withBigMap) {
            args.set("BigMap", PropertyValue(c.bigMap));
        }
        events.fireEvent("UI_MiniMapUIPos", args);
        const std::string what = std::string(c.type) + " " + std::to_string(c.bigMap);
        EXPECT_EQ(map->getRoot()->getPosition(), CEGUI::UVector2(CEGUI::UDim(1, -176), CEGUI::UDim(0, c.y)))
            << what;
        EXPECT_EQ(gps->isVisible(), c.gpsShown) << what;
    }
    // Any other type changes nothing.
    DynamicProperty other;
    other.set("Type", PropertyValue("Arena"));
    events.fireEvent("UI_MiniMapUIPos", other);
    EXPECT_EQ(map->getRoot()->getPosition(), CEGUI::UVector2(CEGUI::UDim(1, -176), CEGUI::UDim(0, 80)));
}

TEST_F(MiniMapTest, FollowsAnEntityInModeOneAndTheCameraInModeTwo)
{
    setFrame(200);
    ASSERT_EQ(changeMap("Square", 64, 64), 0);
    GameEntity entity(7, 0);
    ASSERT_TRUE(entity.setPosition(Ogre::Vector3(2048, 0, 1024)));

    // Mode 1: the map scrolls to the entity at once, then with each of its moves.
    map->setSelfTarget(entity, MiniMapPlayerCharacter::kFollowEntity);
    EXPECT_EQ(picturePlace(), CEGUI::Vector2f(-156, -28));
    EXPECT_TRUE(selfIconShown());
    ASSERT_TRUE(entity.setPosition(Ogre::Vector3(1024, 0, 2048)));
    EXPECT_EQ(picturePlace(), CEGUI::Vector2f(100 - 128, 100 - 256));

    // Mode 2 on the battle scene: the entity is let go, the self icon hidden, and every
    // notification of the scene reports where the camera looks.
    Ogre::Vector3 camera(3072, 0, 512);
    MiniMapPlayerCharacter::setCameraPosition([&camera](Ogre::Vector3& position) {
        position = camera;
        return true;
    });
    Cortex::Observable battleScene;
    map->setSelfTarget(battleScene, MiniMapPlayerCharacter::kFollowCamera);
    EXPECT_EQ(map->getSelfMarker()->getObservable(), &battleScene);
    EXPECT_FALSE(selfIconShown());
    EXPECT_EQ(picturePlace(), CEGUI::Vector2f(100 - 384, 100 - 64));
    ASSERT_TRUE(entity.setPosition(Ogre::Vector3(2048, 0, 1024)));
    EXPECT_EQ(picturePlace(), CEGUI::Vector2f(100 - 384, 100 - 64));
    camera = Ogre::Vector3(512, 0, 512);
    battleScene.notify(1);
    EXPECT_EQ(picturePlace(), CEGUI::Vector2f(100 - 64, 100 - 64));
    MiniMapPlayerCharacter::setCameraPosition(nullptr);

    map->setSelfTarget(entity, MiniMapPlayerCharacter::kFollowEntity);
    EXPECT_TRUE(selfIconShown());
    EXPECT_EQ(picturePlace(), CEGUI::Vector2f(-156, -28));
}

TEST_F(MiniMapTest, ButtonsCollapseAndOpenTheWorldMapAndActivities)
{
    Fired fired;
    const auto shown = [](const char* window) { return Kest::GUICompat::getWindow(window)->isEffectiveVisible(); };
    const CEGUI::Vector2f place = picturePlace();
    click("MiniMap/btClose");
    EXPECT_FALSE(map->isExpanded());
    EXPECT_FALSE(Kest::GUICompat::getWindow("MiniMap/FrameShow")->isVisible());
    EXPECT_TRUE(Kest::GUICompat::getWindow("MiniMap/FrameHide")->isVisible());
    // Folded up into its bar: no empty frame stays where the map was, and the button offers
    // to unfold it; the picture keeps its place for when it comes back.
    EXPECT_FALSE(shown("MiniMap/frameMap/imgMap"));
    EXPECT_FALSE(shown("MiniMap/imgBack"));
    EXPECT_LE(Kest::GUICompat::getWindow("MiniMap/FrameHide")->getPixelSize().d_height, 24.0f);
    EXPECT_EQ(Kest::GUICompat::getWindow("MiniMap/btClose")->getText(), "+");
    for (const char* button : {"MiniMap/btClose", "MiniMap/btGPS", "MiniMap/btActive"}) {
        EXPECT_TRUE(shown(button)) << button;
    }
    click("MiniMap/btClose");
    EXPECT_TRUE(map->isExpanded());
    EXPECT_TRUE(Kest::GUICompat::getWindow("MiniMap/FrameShow")->isVisible());
    EXPECT_FALSE(Kest::GUICompat::getWindow("MiniMap/FrameHide")->isVisible());
    EXPECT_TRUE(shown("MiniMap/frameMap/imgMap"));
    EXPECT_TRUE(shown("MiniMap/imgBack"));
    EXPECT_EQ(Kest::GUICompat::getWindow("MiniMap/btClose")->getText(), "-");
    EXPECT_EQ(picturePlace(), place);

    click("MiniMap/btGPS");
    click("MiniMap/btActive");
    EXPECT_EQ(fired.names, (std::vector<std::string>{"UI_Show_BigMap", "UI_OpenActiveDialog"}));
}

TEST(MiniMapName, PictureNamesComeFromPlainMapNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"SampleCity.scene", "SampleCity_minimap.dds"},
        {"SampleCity", "SampleCity_minimap.dds"},
        {"town.map", "town.map_minimap.dds"},
        {".scene", ".scene_minimap.dds"},
        {"../SampleCity.scene", ""},
        {"a/b", ""},
        {"a\\b", ""},
        {"C:x", ""},
        {"..", ""},
        {"", ""},
    };
    for (const auto& [map, picture] : cases) {
        EXPECT_EQ(MiniMap::pictureName(map), picture) << map;
    }
}

} // namespace
