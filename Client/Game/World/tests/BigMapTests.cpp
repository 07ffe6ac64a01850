// The city's world map with the game's GUI and skin on the engine's terrain scene under the
// display (gui): the sizes worked out from the floor and the picture (the sample city's
// generated one among them), clicks that send the own character walking, the right-button
// drag and its clamps, opening and closing, the markers placed from their entities, and the
// own character's name coloured with nothing else changed.
#include "BigMap.h"
#include "BigMapPlayerCharacter.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GameEntity.h"
#include "HostileNumbers.h"
#include "LocalizedText.h"
#include "SampleCity.h"
#include "TimerManager.h"
#include "WindowUtils.h"
#include "WorldSceneTest.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OIS/OISMouse.h>
#include <OgreDataStream.h>
#include <OgreImage.h>
#include <OgreRenderWindow.h>
#include <OgreRoot.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The "Move" events fired.
class MoveLog : public SafeSubscriber {
public:
    // The subscription starts here, so the fixture's event manager has to exist already, and moves
    // fired before the log is made are not in it.
    MoveLog() { subscribeEvent("Move", &MoveLog::onMove); }
    int onMove(const std::string&, const DynamicProperty& args)
    {
        // The pair is the ground point in world units, not picture pixels: a click in the middle
        // of a 100 by 80 tile map gives (3200, 2560).
        moves.emplace_back(args.get("wx").getDouble(), args.get("wy").getDouble());
        return 0;
    }
    std::vector<std::pair<double, double>> moves;
};

// Every test gets its own languages, events, timers and main screen, while the engine's scene and
// the resource locations are set up once for the suite. The floor lives in that shared scene, so a
// test sets its size with floorOf before it calls BigMap::setup. A test's own maps, entities and
// subscribers are locals, so they are gone before the fixture takes the main screen down.
class BigMapTest : public WorldTest::WorldSceneTest {
protected:
    static void SetUpTestSuite()
    {
        setUpWorld(true);
        // The map maker's pictures, as the installation has them among the GUI's images.
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(
            std::string(QOR_CONTENT_DIR) + "/" + QorContent::SampleCity::BIG_MAP_FOLDER, "FileSystem",
            "imagesets");
    }

    // The members are built before this body runs, so the event manager and the timers are already
    // there when the windows are made.
    BigMapTest()
    {
        languages.setLanguage("ENG");
        sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "MainScreen");
        // Scales of 0 to 1 with no offsets make the sheet fill the whole display, which the
        // centring checks rely on when they take its pixel size as the screen's.
        sheet->setArea(
            CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
        Kest::GUICompat::context().setRootWindow(sheet);
        setMainScreenRootWindowSource([this] { return sheet; });
        // The stack is shared by the whole process, so it is emptied here and again at the end; a
        // name left from another test would otherwise sit under this test's windows.
        closeWindowStack.clear();
    }
    // The order matters. The root window source captures this fixture and goes first, then the GUI
    // lets go of the sheet before it is destroyed. CEGUI only queues a destroyed window, so the
    // dead pool is cleaned to delete it now, and the image sets go last, once no window is left to
    // show them.
    ~BigMapTest() override
    {
        setMainScreenRootWindowSource(nullptr);
        closeWindowStack.clear();
        Kest::GUICompat::context().setRootWindow(nullptr);
        CEGUI::WindowManager::getSingleton().destroyWindow(sheet);
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        for (const std::string& set : madeSets) {
            Kest::GUICompat::destroyImageset(set);
        }
    }

    // A floor of that many tiles; the map reads only its size.
    static void floorOf(int width, int height) { scene().mFloor.Resize(width, height); }

    // An image "BigMap_<name>/map" of the size, over the skin's texture.
    void defineMapImage(const std::string& name, float width, float height)
    {
        // A map set up as "Wide" looks for the image "BigMap_Wide/map", so the name given here has
        // to be the one passed to BigMap::setup.
        const std::string set = "BigMap_" + name;
        // The skin's texture is borrowed because an image needs one; the tests that use these
        // images check sizes and positions, not what is drawn.
        CEGUI::Texture& texture = Kest::GUIManager::getSingleton().getRenderer()->getTexture("QorLook");
        Kest::GUICompat::defineImage(set, "map", texture, CEGUI::Rectf(0.0f, 0.0f, width, height));
        // Kept for the destructor. Two tests define a "Centre" image, and each has to start
        // without the other's.
        madeSets.push_back(set);
    }

    // Builds the arguments for a handler that the test calls directly, so CEGUI does no hit
    // testing of its own. px and py are pixels from the picture's top left corner and are turned
    // into screen coordinates, as a real mouse event has them. The unclipped rectangle is used so
    // that the corner stays the picture's own even where the container cuts it off.
    static CEGUI::MouseEventArgs clickAt(CEGUI::Window* map, float px, float py, CEGUI::MouseButton button)
    {
        CEGUI::MouseEventArgs args(map);
        const CEGUI::Rectf r = map->getUnclippedOuterRect().get();
        args.position = CEGUI::Vector2f(r.d_min.d_x + px, r.d_min.d_y + py);
        args.button = button;
        return args;
    }

    // A mouse motion; the event refers to the state, which lives as long as the motion.
    struct Motion {
        // Only the relative motion is filled in, since a drag is worked out from the steps. A
        // temporary Motion lives to the end of the full expression, long enough for the call that
        // takes its event.
        Motion(int dx, int dy)
        {
            state.X.rel = dx;
            state.Y.rel = dy;
        }
        OIS::MouseState state;
        // Has to stay declared after the state: members are built in this order and the event
        // binds to the state.
        OIS::MouseEvent event{nullptr, state};
    };

    // Reads the pixel offsets and drops the scales, so it suits windows placed by pixels, such as
    // the picture and the move logo. Markers are placed by scale and are checked through their
    // area instead.
    static CEGUI::Vector2f position(CEGUI::Window* w)
    {
        const CEGUI::UVector2 p = w->getPosition();
        return CEGUI::Vector2f(p.d_x.d_offset, p.d_y.d_offset);
    }

    // The name goes in through updateProperties, the way a property update brings it, and no
    // player character is made. The caller owns the entity.
    std::unique_ptr<GameEntity> entity(std::int64_t id, const std::string& name)
    {
        auto made = std::make_unique<GameEntity>(id, 0);
        DynamicProperty props;
        props.set("Name", PropertyValue(name));
        made->updateProperties(props);
        return made;
    }

    LanguageTable languages{Kest::AString(QOR_INSTALL_ROOT "/")};
    EventManager events;
    TimerManager timers{nullptr};
    CEGUI::Window* sheet = nullptr;
    std::vector<std::string> madeSets;
};

} // namespace

// The picture is drawn at 12 pixels and the world measured at 64 units to a tile. The expected 576
// by 480 pixels thus stand for 48 by 40 tiles, and the frame adds 22 pixels across and 42 down,
// which makes 598 by 522.
TEST_F(BigMapTest, TheSampleCityShowsItsGeneratedPictureInAFrameFittedToIt)
{
    namespace City = QorContent::SampleCity;
    floorOf(City::WIDTH, City::HEIGHT);
    BigMap map;
    // Until setup has run the map does not answer the show event, and fireEvent gives -1; after it
    // the same event gives 0.
    EXPECT_EQ(events.fireEvent("UI_Show_BigMap", DynamicProperty()), -1);
    map.setup(City::MAP_NAME, "Harbour");

    const CEGUI::Image& image = CEGUI::ImageManager::getSingleton().get("BigMap_SampleCity/map");
    EXPECT_EQ(image.getRenderedSize(), CEGUI::Sizef(City::WIDTH * 12.0f, City::HEIGHT * 12.0f));
    EXPECT_DOUBLE_EQ(map.getWorldWidth(), City::WIDTH * 64.0);
    EXPECT_DOUBLE_EQ(map.getWorldHeight(), City::HEIGHT * 64.0);
    EXPECT_EQ(map.getMapWindow()->getPixelSize(), CEGUI::Sizef(576.0f, 480.0f));
    EXPECT_EQ(map.getRoot()->getPixelSize(), CEGUI::Sizef(576.0f + 22.0f, 480.0f + 42.0f));
    EXPECT_EQ(std::string(map.getRoot()->getText().c_str()), "Map - Harbour");
    EXPECT_EQ(std::string(map.getMapWindow()->getProperty("Image").c_str()), "BigMap_SampleCity/map");
    EXPECT_EQ(map.getRoot()->getParent(), sheet);
    // Setup builds the window hidden; the show event below opens it.
    EXPECT_FALSE(map.getRoot()->isVisible());
    EXPECT_EQ(Kest::GUICompat::findWindow("BigMapRoot/Map"), map.getMapWindow());
    EXPECT_EQ(Kest::GUICompat::findWindow("BigMapRoot/Container/MoveLogoMap"), map.getMoveLogo());

    // Centred in the main screen.
    const CEGUI::Rectf frame = map.getRoot()->getUnclippedOuterRect().get();
    const CEGUI::Sizef screen = sheet->getPixelSize();
    // Half of the frame's 598 by 522 pixels is 299 by 261, so the frame's corner lies that far
    // from the middle of the screen.
    EXPECT_FLOAT_EQ(frame.d_min.d_x, screen.d_width * 0.5f - 299.0f);
    EXPECT_FLOAT_EQ(frame.d_min.d_y, screen.d_height * 0.5f - 261.0f);

    ASSERT_EQ(events.fireEvent("UI_Show_BigMap", DynamicProperty()), 0);
    EXPECT_TRUE(map.getRoot()->isVisible());
    // An open map puts its name on top of the stack of windows to close.
    EXPECT_EQ(closeWindowStack.back(), map.getRoot()->getName());
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(environment->engine->Root().renderOneFrame());
    }
    environment->engine->GetWindow().writeContentsToFile("bigmap-samplecity.png");
    std::ifstream in("bigmap-samplecity.png", std::ios::binary);
    // The false keeps the Ogre stream from deleting the file stream, which is a local here and is
    // declared first so that it outlives its reader.
    Ogre::DataStreamPtr stream(new Ogre::FileStreamDataStream(&in, false));
    Ogre::Image shot;
    shot.load(stream, "png");
    // The sea lies along the west edge of the city, land east of the shore.
    const CEGUI::Rectf picture = map.getMapWindow()->getUnclippedOuterRect().get();
    // Takes tiles and gives the colour on the screen. A half lands in the middle of a tile: 1.5 is
    // 18 pixels and 20.5 is 246 pixels from the picture's corner, clear of the tile's edges.
    const auto at = [&](float tileX, float tileY) {
        return shot.getColourAt(static_cast<std::uint32_t>(picture.d_min.d_x + tileX * 12.0f),
                                static_cast<std::uint32_t>(picture.d_min.d_y + tileY * 12.0f), 0);
    };
    const Ogre::ColourValue sea = at(1.5f, 20.5f);
    const Ogre::ColourValue land = at(12.5f, 20.5f);
    // The channels are compared with each other rather than with fixed colours, so a change of
    // shade in the generated picture does not break the test.
    EXPECT_GT(sea.b, sea.g);
    EXPECT_GT(sea.b, sea.r);
    EXPECT_GT(land.g, land.b);
}

// The image's own height decides, not the floor's: 512 is the last height that fits the frame and
// 513 the first that does not. "Short" then gets the floor's 40 * 12 = 480 pixels plus 42, so 522,
// while "Tall" and "Missing" stay at the layout's 552.
TEST_F(BigMapTest, APictureAtMost512PixelsHighSetsTheFrameHeightAndATallerOneKeepsTheLayouts)
{
    struct Case {
        const char* name;
        int tilesHigh;
        float imageHeight;
        bool fitted;
    };
    // A city without a picture keeps the layout's height too, and shows an empty frame.
    const Case cases[] = {
        {"Short", 40, 512.0f, true}, {"Tall", 80, 513.0f, false}, {"Missing", 40, 0.0f, false}};
    for (const Case& c : cases) {
        floorOf(100, c.tilesHigh);
        // A height of 0 stands for a city whose image is never defined.
        if (c.imageHeight > 0.0f) {
            defineMapImage(c.name, 1200.0f, c.imageHeight);
        }
        BigMap map;
        map.setup(c.name, c.name);
        EXPECT_FLOAT_EQ(map.getMapWidth(), 1200.0f);
        // The width follows the floor in all three cases, even without a picture: 100 * 12 + 22 =
        // 1222.
        EXPECT_FLOAT_EQ(map.getRoot()->getPixelSize().d_width, 1222.0f) << c.name;
        const float mapHeight = c.tilesHigh * 12.0f;
        EXPECT_FLOAT_EQ(map.getMapHeight(), mapHeight);
        const float expected = c.fitted ? mapHeight + 42.0f : 552.0f;
        EXPECT_FLOAT_EQ(map.getRoot()->getPixelSize().d_height, expected) << c.name;
        EXPECT_EQ(map.getMapWindow()->getProperty("Image").empty(), c.imageHeight == 0.0f) << c.name;
    }
}

// The click's share of the picture becomes the same share of the world: 600 of 1200 pixels is half
// of 6400 units, so 3200, and 480 of 960 is half of 5120, so 2560.
TEST_F(BigMapTest, ALeftClickWalksToTheMatchingGroundPointAndMarksIt)
{
    floorOf(100, 80);
    defineMapImage("Wide", 1200.0f, 960.0f);
    MoveLog log;
    BigMap map;
    map.setup("Wide", "Wide");
    auto own = entity(7, "Me");
    map.addMarker(*own, true);
    CEGUI::Window* picture = map.getMapWindow();

    // The right button belongs to dragging, so it neither sends a move nor shows the logo.
    map.onMapClicked(clickAt(picture, 600.0f, 480.0f, CEGUI::RightButton));
    EXPECT_TRUE(log.moves.empty());
    EXPECT_FALSE(map.getMoveLogo()->isVisible());

    map.onMapClicked(clickAt(picture, 600.0f, 480.0f, CEGUI::LeftButton));
    // An assertion, because the next lines read the first entry.
    ASSERT_EQ(log.moves.size(), 1u);
    EXPECT_NEAR(log.moves[0].first, 3200.0, 1e-3);
    EXPECT_NEAR(log.moves[0].second, 2560.0, 1e-3);
    EXPECT_TRUE(map.getMoveLogo()->isVisible());
    EXPECT_EQ(map.getMoveLogo()->getParent(), picture);
    // The logo's corner lies 13 pixels left of and 22 above the click at (600, 480), which puts
    // the clicked point inside the logo.
    EXPECT_EQ(position(map.getMoveLogo()), CEGUI::Vector2f(587.0f, 458.0f));

    // The logo stays until a route of the own character ends.
    DynamicProperty stopped;
    // 8 is not the own character's id, so this stop must leave the logo alone; the stop of 7,
    // added above as the own marker, hides it.
    stopped.set("ID", PropertyValue(static_cast<std::int64_t>(8)));
    events.fireEvent("Logic_Entity_Stoped", stopped);
    EXPECT_TRUE(map.getMoveLogo()->isVisible());
    stopped.set("ID", PropertyValue(static_cast<std::int64_t>(7)));
    events.fireEvent("Logic_Entity_Stoped", stopped);
    EXPECT_FALSE(map.getMoveLogo()->isVisible());
}

// The picture's offset runs from 0, its left or top edge at the view's, down to the view's size
// less the picture's, where the far edges meet. Both limits are therefore zero or negative.
TEST_F(BigMapTest, ARightDragScrollsThePictureNeverPastItsEdges)
{
    floorOf(100, 80);
    defineMapImage("Drag", 1200.0f, 960.0f);
    BigMap map;
    map.setup("Drag", "Drag");
    CEGUI::Window* picture = map.getMapWindow();
    const CEGUI::Sizef view = map.getRoot()->getChild("Container")->getPixelSize();
    const float minX = -(1200.0f - view.d_width);
    const float minY = -(960.0f - view.d_height);

    map.mouseMoved(Motion(-50, -50).event);
    EXPECT_EQ(position(picture), CEGUI::Vector2f(0.0f, 0.0f)) << "no drag without the right button";
    map.onMapMouseDown(clickAt(picture, 10.0f, 10.0f, CEGUI::LeftButton));
    EXPECT_FALSE(map.isDragging());
    map.onMapMouseDown(clickAt(picture, 10.0f, 10.0f, CEGUI::RightButton));
    ASSERT_TRUE(map.isDragging());

    struct Step {
        int dx, dy;
        float x, y;
    };
    // Each step starts where the one before ended. From (-60, -40) a move of 100 would reach (40,
    // 60) and stops at (0, 0). After the -5000 step the next 10 pixels count from the limit, so
    // the overshoot is not remembered.
    const Step steps[] = {
        {-100, -60, -100.0f, -60.0f}, {40, 20, -60.0f, -40.0f},    {100, 100, 0.0f, 0.0f},
        {-5000, -5000, minX, minY},   {10, 0, minX + 10.0f, minY},
    };
    for (const Step& s : steps) {
        // The map reports the motion as not handled even while it drags.
        EXPECT_EQ(map.mouseMoved(Motion(s.dx, s.dy).event), Kest::InputResult::NotHandled);
        EXPECT_EQ(position(picture), CEGUI::Vector2f(s.x, s.y)) << s.dx << "," << s.dy;
    }
    // The release passed here is the left button's, and it ends the drag that the right button
    // began.
    map.mouseReleased(Motion(0, 0).event, OIS::MB_Left);
    EXPECT_FALSE(map.isDragging());
    map.mouseMoved(Motion(30, 30).event);
    EXPECT_EQ(position(picture), CEGUI::Vector2f(minX + 10.0f, minY));
}

// Three markers cover the cases: the own name, another player's name and a title. The names carry
// markup a player could have typed, and a backslash before the bracket makes it show as text.
TEST_F(BigMapTest, NamesShowAsWrittenAndTitlesAsTheServersMarkup)
{
    floorOf(100, 80);
    defineMapImage("Centre", 1200.0f, 960.0f);
    // Names are the players' own: on the map they show as written, the own one in the map's
    // colour, another's with its brackets escaped; a title is the server's and keeps its markup.
    BigMap names;
    names.setup("Centre", "Centre");
    auto ownTagged = entity(17, "[colour='FFFFFF00']GM");
    auto otherTagged = entity(19, "[colour='FFFFFF00']GM");
    auto titled = entity(21, "Plain");
    DynamicProperty title;
    title.set("TitleName", PropertyValue("[colour='FFFF0000']Warden"));
    titled->updateProperties(title);
    names.addMarker(*ownTagged, true);
    names.addMarker(*otherTagged, false);
    names.addMarker(*titled, false);
    // The own colour is put in front of the escaped name, and the entity's name itself changes;
    // the marker then shows the same string.
    EXPECT_EQ(ownTagged->getName(), "[colour='FF00FFD8']\\[colour='FFFFFF00']GM");
    EXPECT_EQ(names.getMarker(17)->getTitle(), "[colour='FF00FFD8']\\[colour='FFFFFF00']GM");
    EXPECT_EQ(names.getMarker(19)->getTitle(), "\\[colour='FFFFFF00']GM");
    // A title takes the place of the name on the marker, with its markup left in force.
    EXPECT_EQ(names.getMarker(21)->getTitle(), "[colour='FFFF0000']Warden");
}

TEST_F(BigMapTest, ShowingTogglesAndCentresOnTheOwnCharacterAndMarkersFollowTheirEntities)
{
    floorOf(100, 80);
    defineMapImage("Centre", 1200.0f, 960.0f);
    BigMap map;
    // Before the floor is known a position changes nothing and divides by nothing.
    DynamicProperty early;
    early.set("id", PropertyValue(static_cast<std::int64_t>(7)));
    early.set("x", PropertyValue(10.0));
    early.set("y", PropertyValue(10.0));
    // The world's size is still unknown here, so the event is answered but no position is worked
    // out from it.
    EXPECT_EQ(events.fireEvent("UI_ChangeBigMapPos", early), 0);

    map.setup("Centre", "Centre");
    auto own = entity(7, "Me");
    auto other = entity(9, "Other");
    map.addMarker(*own, true);
    map.addMarker(*other, false);
    // The same entity is added a second time on purpose: a repeat must leave a marker that can
    // still be found and moved.
    map.addMarker(*other, false);
    EXPECT_EQ(own->getName(), "[colour='FF00FFD8']Me");
    EXPECT_EQ(other->getName(), "Other");
    ASSERT_NE(map.getMarker(9), nullptr);
    const float viewHeight = map.getRoot()->getChild("Container")->getPixelSize().d_height;

    // The event's y is the world's z, the other ground axis, so it is measured against the map's
    // 5120 units and not the 6400 of x.
    const auto moveTo = [&](std::int64_t id, double x, double y) {
        DynamicProperty args;
        args.set("id", PropertyValue(static_cast<std::int64_t>(id)));
        args.set("x", PropertyValue(x));
        args.set("y", PropertyValue(y));
        events.fireEvent("UI_ChangeBigMapPos", args);
    };
    moveTo(9, 1000.0, 6400.0 / 3.0);
    const CEGUI::URect area = map.getMarker(9)->getWindow()->getArea();
    // The place is kept as a share of the picture, so a marker moves along when the picture is
    // dragged: 1000 / 6400 is 0.15625, and 2133.33 / 5120 is about 0.4167.
    EXPECT_FLOAT_EQ(area.d_min.d_x.d_scale, 1000.0f / 6400.0f);
    EXPECT_FLOAT_EQ(area.d_min.d_y.d_scale, static_cast<float>(6400.0 / 3.0 / 5120.0));
    // The offsets spread a box of 100 by 48 pixels evenly around that point, so its middle marks
    // the place.
    EXPECT_EQ(area.d_min.d_x.d_offset, -50.0f);
    EXPECT_EQ(area.d_min.d_y.d_offset, -24.0f);
    EXPECT_EQ(area.d_max.d_x.d_offset, 50.0f);
    EXPECT_EQ(area.d_max.d_y.d_offset, 24.0f);

    // A place no map has (past every float, no number, past its edges) leaves the marker where
    // it is; the map's edges are places on it.
    struct Value {
        std::string what;
        double value;
        bool onMap;
    };
    std::vector<Value> values;
    for (const QorTest::HostileNumber& n : QorTest::numbersNoSceneHolds()) {
        values.push_back({n.what, n.value, false});
    }
    values.push_back({"past the far edge", 6400.5, false});
    // 6400 is the far edge of x only; as a y it lies past 5120. That is why the values on the map
    // are checked below just for being finite.
    values.push_back({"the far edge", 6400.0, true});
    values.push_back({"the near edge", 0.0, true});
    for (const Value& v : values) {
        SCOPED_TRACE(v.what);
        // Starts each value from a known good place, then tries it on one axis at a time with the
        // other kept valid, so a refusal on either axis shows as the marker still at (1000, 2000).
        moveTo(9, 1000.0, 2000.0);
        moveTo(9, v.value, 2000.0);
        moveTo(9, 1000.0, v.value);
        const CEGUI::URect shown = map.getMarker(9)->getWindow()->getArea();
        EXPECT_TRUE(std::isfinite(shown.d_min.d_x.d_scale) && std::isfinite(shown.d_min.d_y.d_scale));
        if (!v.onMap) {
            EXPECT_FLOAT_EQ(shown.d_min.d_x.d_scale, 1000.0f / 6400.0f);
            EXPECT_FLOAT_EQ(shown.d_min.d_y.d_scale, 2000.0f / 5120.0f);
        }
    }

    struct Case {
        double ownZ;
        float pictureY;
    };
    // The own character's height on the picture is brought to the middle of the view, within the
    // drag limits. At z 2560 it is 480 pixels down, so the picture moves up by 480 less half the
    // view; at 0 and 5120 the picture's edges stop it.
    const Case cases[] = {
        {0.0, 0.0f},
        {2560.0, -(480.0f - viewHeight * 0.5f)},
        {5120.0, -(960.0f - viewHeight)},
    };
    for (const Case& c : cases) {
        moveTo(7, 3000.0, c.ownZ);
        // Pushes the picture aside first, so that the expected x of 0 shows that opening the map
        // puts it back.
        map.getMapWindow()->setPosition(CEGUI::UVector2(CEGUI::UDim(0, -40.0f), CEGUI::UDim(0, 0.0f)));
        ASSERT_EQ(events.fireEvent("UI_Show_BigMap", DynamicProperty()), 0);
        EXPECT_TRUE(map.getRoot()->isVisible());
        EXPECT_EQ(position(map.getMapWindow()), CEGUI::Vector2f(0.0f, c.pictureY)) << c.ownZ;
        ASSERT_EQ(events.fireEvent("UI_Show_BigMap", DynamicProperty()), 0);
        EXPECT_FALSE(map.getRoot()->isVisible());
    }

    // The close button hides it too.
    events.fireEvent("UI_Show_BigMap", DynamicProperty());
    // Fires the frame's own close event, as its button does, without sending a mouse click.
    CEGUI::WindowEventArgs close(map.getRoot());
    map.getRoot()->fireEvent(CEGUI::FrameWindow::EventCloseClicked, close);
    EXPECT_FALSE(map.getRoot()->isVisible());
}

// Colouring the own name must reach the observers as a name change and not pass for a property
// update from the server, which would also stir the state panel.
TEST_F(BigMapTest, TheOwnNameTakesItsColourAloneAndTheStatePanelHearsNothing)
{
    // Every notification the entity sends.
    class Bits : public Cortex::Observer {
    public:
        void update(int changeBits) override { seen.push_back(changeBits); }
        std::vector<int> seen;
    };
    // The state panel's event, which the overhead marker fires for a property update.
    class StateEvents : public SafeSubscriber {
    public:
        StateEvents() { subscribeEvent("UI_UpdateCharState", &StateEvents::onState); }
        int onState(const std::string&, const DynamicProperty&)
        {
            ++count;
            return 0;
        }
        int count = 0;
    };

    floorOf(100, 80);
    defineMapImage("Own", 1200.0f, 960.0f);
    BigMap map;
    map.setup("Own", "Own");
    auto own = entity(7, "Me");
    // Made before the observer and the event counter are in place, so what it sends is not counted
    // and the checks see only what addMarker causes.
    own->createPlayerCharacter();
    Bits bits;
    own->attach(&bits);
    StateEvents states;

    map.addMarker(*own, true);
    // Exactly one notification with the name bit alone; a second one or a further bit fails the
    // comparison.
    EXPECT_EQ(bits.seen, std::vector<int>{GameEntity::NameChanged});
    EXPECT_EQ(states.count, 0);
    EXPECT_EQ(own->getName(), "[colour='FF00FFD8']Me");
    // The server's properties are as it sent them.
    EXPECT_EQ(own->getProperties().get("Name").getString(), "Me");
    EXPECT_EQ(own->getLastProperties().get("Name").getString(), "Me");
    ASSERT_NE(map.getMarker(7), nullptr);
    EXPECT_EQ(map.getMarker(7)->getTitle(), "[colour='FF00FFD8']Me");
    // The observer is destroyed before the entity, as locals go in reverse order, so it has to be
    // detached while both are alive.
    own->detach(&bits);
}
