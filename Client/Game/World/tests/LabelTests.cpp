// Head-up labels over characters of the generated newbie rig, on the engine's terrain scene
// "KestSM" with the game's GUI and skin (gui): what their windows show, when they show, and
// where the main camera puts them.
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GameObject2D.h"
#include "GameObjectLabel.h"
#include "InputManager.h"
#include "Map.h"
#include "PlayerCharacter.h"
#include "SampleCity.h"
#include "TextFit.h"
#include "TimerManager.h"
#include "WindowUtils.h"
#include "WorldSceneTest.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OIS/OISKeyboard.h>
#include <OgreCamera.h>
#include <OgreDataStream.h>
#include <OgreImage.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// CEGUI takes a plain char string as one code point per byte. The cast to its utf8 type picks the
// constructor that decodes, and the size it is given counts bytes, not characters.
CEGUI::String utf8(const std::string& text)
{
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(text.c_str()), text.size());
}

// The top-left colour of a colour property, as "AARRGGBB".
std::string colourOf(const CEGUI::Window* window, const char* property)
{
    // The property is read back as text and parsed. Where it holds a single colour, all four
    // corners get it, so the top-left one stands for the whole window.
    const CEGUI::ColourRect rect =
        CEGUI::PropertyHelper<CEGUI::ColourRect>::fromString(Kest::GUICompat::getProperty(window, property));
    // Eight hex digits and the closing zero.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", rect.d_top_left.getARGB());
    return text;
}

// Makes a property bag with just the keys a test is about. A label keeps what earlier bags gave
// it, so a test can send the person first and then HP or a mark alone.
DynamicProperty bag(std::initializer_list<std::pair<const char*, PropertyValue>> entries)
{
    DynamicProperty props;
    for (const auto& [key, value] : entries) {
        props.set(key, value);
    }
    return props;
}

// The fixture for labels made in test bodies. The world is built once for the suite, while each
// test gets its own event manager, GUI sheet and camera position. Tests feed a label property
// bags, show it by onShow or a fired event, then find its windows by name and compare them with
// what worldToScreen gives. Labels are locals of the test body, so they are gone before the
// destructor takes away the sheet and the event manager.
class Labels : public WorldTest::WorldSceneTest {
protected:
    // googletest calls this once, before the suite's first test. CityLabels hides it with a
    // function of the same name and has to call it itself.
    static void SetUpTestSuite()
    {
        setUpWorld(true);
        setUpCharacters();
    }

    Labels()
    {
        // Made before any label, since labels answer the events that fire() sends through it.
        events = std::make_unique<EventManager>();
        sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "LabelSheet");
        Kest::GUICompat::context().setRootWindow(sheet);
        // Labels hang their root windows on the window this source gives. The lambda holds the
        // fixture's this pointer, so the destructor has to clear it before the fixture goes.
        setMainScreenRootWindowSource([this] { return sheet; });
        // The main camera looks north (along -z) at the floor from 500 units south of z 200.
        camera = environment->engine->getCamera();
        // The camera sits on a scene node, and the tests move that node rather than the camera.
        eye = camera->getParentSceneNode();
        eye->setPosition(256, 150, 700);
        eye->setOrientation(Ogre::Quaternion::IDENTITY);
        // Brings the node's world transform up to date at once: a test may project points through
        // the camera before any frame is drawn.
        eye->_update(true, false);
    }
    // Takes down in reverse: characters first, then the source and the root window that point at
    // the sheet, then the sheet, and the event manager last.
    ~Labels() override
    {
        objects.clear();
        setMainScreenRootWindowSource(nullptr);
        Kest::GUICompat::context().setRootWindow(nullptr);
        CEGUI::WindowManager::getSingleton().destroyWindow(sheet);
        // destroyWindow only moves a window to CEGUI's dead pool. Emptying the pool here really
        // deletes the sheet before the next test makes one of the same name.
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        events.reset();
    }

    // A character of the rig standing on the ground at (x, z).
    GameObjectPtr standing(double id, float x, float z)
    {
        GameObjectPtr object = createGameObject(character(id));
        object->create(character(id));
        object->setPosition(Ogre::Vector3(x, 0, z), true);
        // The fixture's reference keeps the character alive to the end of the test, and the order
        // of calls is the index by which the screenshot test finds it again.
        objects.push_back(object);
        return object;
    }
    // Name and level are the same for everybody; tests vary the id, type and force. Without a
    // force the key ForceType is left out altogether, as in the city cases, rather than set to an
    // empty text.
    static DynamicProperty person(double id, const char* type, const char* force = nullptr)
    {
        DynamicProperty props = bag({{"CharID", PropertyValue(id)},
                                     {"Name", PropertyValue("Mira")},
                                     {"Level", PropertyValue(12)},
                                     {"Type", PropertyValue(type)}});
        if (force) {
            props.set("ForceType", PropertyValue(force));
        }
        return props;
    }
    // Looks a window up by its full name, which starts with the character's id:
    // "7ObjectLabel/imgHPMPBack/imgHPBar" belongs to the label of character 7. Two labels alive
    // together therefore need different ids.
    static CEGUI::Window* window(const std::string& name) { return Kest::GUICompat::findWindow(utf8(name)); }
    // The tests look at the windows straight after this call, so they rely on the handlers having
    // run by the time it returns.
    void fire(const std::string& name, const DynamicProperty& args = DynamicProperty())
    {
        events->fireEvent(name, args);
    }
    // Sends a real key event to the window and has the input manager read it, so that the keyboard
    // state itself says Alt is down. The tests fire LMenuPressed and LMenuReleased themselves. A
    // failed ASSERT here leaves only this helper, not the test that called it.
    void holdAlt(bool held)
    {
        environment->window.sendKey(XK_Alt_L, held);
        Kest::InputManager::getSingleton().capture();
        ASSERT_EQ(held, Kest::InputManager::getSingleton().getKeyboard()->isModifierDown(OIS::Keyboard::Alt));
    }
    // Draws the scene with its GUI, writes the window to a PNG in the scratch folder and loads
    // that back, so that tests can read pixels at the coordinates worldToScreen gives.
    static Ogre::Image screenshot()
    {
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        characters().forceUpdate();
        for (int i = 0; i < 2; ++i) {
            // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value
            // and cannot stand in a function that returns an image.
            EXPECT_TRUE(environment->engine->Root().renderOneFrame());
        }
        const std::string file = environment->scratch.path() + "/labels.png";
        environment->engine->GetWindow().writeContentsToFile(file);
        std::ifstream in(file, std::ios::binary);
        // The false tells Ogre not to delete the file stream on closing, as it is a local variable
        // here. It is declared before the data stream and so outlives it.
        Ogre::DataStreamPtr stream(new Ogre::FileStreamDataStream(&in, false));
        Ogre::Image shot;
        shot.load(stream, "png");
        return shot;
    }
    // Whether the HP bar of a label stands over the character (above the top of its click
    // rectangle, centred on its feet) and shows full in the screenshot.
    void expectFullBarOver(const Ogre::Image& shot, std::int64_t id, const IGameObject& hero)
    {
        // The click rectangle's top is a height above the feet, so it is added to the position's y
        // before projecting.
        const Ogre::Vector2 head =
            worldToScreen(camera, hero.getPosition() + Ogre::Vector3(0, hero.getClickRect().top, 0));
        const Ogre::Vector2 feet = worldToScreen(camera, hero.getPosition());
        CEGUI::Window* bar = window(std::to_string(id) + "ObjectLabel/imgHPMPBack/imgHPBar");
        ASSERT_NE(nullptr, bar);
        const CEGUI::Rectf r = bar->getUnclippedOuterRect().get();
        // Screen y grows downwards: a bar above the head has its bottom edge at a smaller y than
        // the head.
        EXPECT_LT(r.bottom(), head.y);
        EXPECT_NEAR((r.left() + r.right()) / 2, feet.x, 2.0);
        // Samples the middle of the bar. A ratio above 0.6 colours it FF00FE00, which is green
        // 254/255 = 0.996 with no red or blue. At 0.6 or below it would be FFECF90C, whose red of
        // 0.93 fails the limit of 0.1.
        const Ogre::ColourValue pixel =
            shot.getColourAt(static_cast<std::size_t>((r.left() + r.right()) / 2),
                             static_cast<std::size_t>((r.top() + r.bottom()) / 2), 0);
        EXPECT_GT(pixel.g, 0.9f) << pixel;
        EXPECT_LT(pixel.r, 0.1f) << pixel;
        EXPECT_LT(pixel.b, 0.1f) << pixel;
    }

    std::unique_ptr<EventManager> events;
    // The window manager owns the sheet; the destructor hands it back by destroyWindow.
    CEGUI::Window* sheet = nullptr;
    // The camera and its node belong to the engine and outlive the test, which is why the
    // constructor sets their position and direction anew each time.
    Ogre::Camera* camera = nullptr;
    Ogre::SceneNode* eye = nullptr;
    std::vector<GameObjectPtr> objects;
};

// Runs one label per row through the same update and show. The HP and MP colours come from the
// force, and the name's colour from force and type together: an enemy player's name is tinted
// while an enemy monster's is white.
TEST_F(Labels, ColoursFollowTheSceneModeForceAndType)
{
    struct Case {
        int mode;
        const char* force;
        const char* type;
        // Null in the city rows, where the bars are hidden and their colours are not checked. A
        // row gives both bar colours or neither, so the test below looks at hp alone.
        const char* hp;
        const char* mp;
        const char* name;
        bool bars;
    } cases[] = {
        {GameObjectLabel::kBattle, "Enemy", "Player", "FFFFCC65", "FFAA00ED", "FFEA4E59", true},
        {GameObjectLabel::kBattle, "Enemy", "Monster", "FFFFCC65", "FFAA00ED", "FFFFFFFF", true},
        {GameObjectLabel::kBattle, "Ally", "Player", "FF00FE00", "FF6DACFF", "FFBFE55E", true},
        {GameObjectLabel::kBattle, "Ally", "Boss", "FF00FE00", "FF6DACFF", "FFFFFFFF", true},
        {GameObjectLabel::kBattle, "Self", "Player", "FF00FE00", "FF6DACFF", "FF94A6CE", true},
        // No colours of their own: the layout's, but for the HP bar's band.
        {GameObjectLabel::kBattle, "Neutral", "Player", "FF00FE00", "FF5080D0", "FFF2EEDC", true},
        {GameObjectLabel::kCity, nullptr, "Player", nullptr, nullptr, "FFBFE55E", false},
        {GameObjectLabel::kCity, nullptr, "Monster", nullptr, nullptr, "FFF2EEDC", false},
        {GameObjectLabel::kCity, nullptr, "NPC", nullptr, nullptr, "FFF2EEDC", false},
    };
    // Raised before each use, so the rows get ids 101 to 109 and every label has window names of
    // its own.
    double id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.force ? c.force : "-") + " " + c.type);
        GameObjectLabel label(c.mode);
        DynamicProperty props = person(++id, c.type, c.force);
        props.set("CharHP", PropertyValue("70"));
        props.set("CharMaxHP", PropertyValue("100"));
        label.updateFromProperties(props);
        // Calls the handler directly with the event's name instead of firing it, which shows the
        // label and builds its windows if they do not stand yet.
        label.onShow("Logic_EntityHovered_" + std::to_string(static_cast<int>(id)), DynamicProperty());

        const std::string prefix = std::to_string(static_cast<int>(id)) + "ObjectLabel";
        ASSERT_EQ(label.getRootWindow(), window(prefix));
        ASSERT_EQ(sheet, label.getRootWindow()->getParent());
        CEGUI::Window* name = window(prefix + "/labName");
        CEGUI::Window* back = window(prefix + "/imgHPMPBack");
        CEGUI::Window* hp = window(prefix + "/imgHPMPBack/imgHPBar");
        CEGUI::Window* mp = window(prefix + "/imgHPMPBack/imgMPBar");
        ASSERT_TRUE(name && back && hp && mp);
        // The names do not follow the window tree: the bar is found under imgHPMPBack, but its
        // parent is HPBarBack. Its relative width is thus a share of that background.
        EXPECT_EQ(window(prefix + "/imgHPMPBack/HPBarBack"), hp->getParent());
        EXPECT_EQ(window(prefix + "/imgHPMPBack/MPBarBack"), mp->getParent());
        EXPECT_EQ("Mira", name->getText());
        EXPECT_EQ(c.name, colourOf(name, "TextColours"));
        EXPECT_EQ(c.bars, back->isVisible());
        if (c.hp) {
            EXPECT_EQ(c.hp, colourOf(hp, "ImageColours"));
            EXPECT_EQ(c.mp, colourOf(mp, "ImageColours"));
        }
        // 70 of 100 gives 0.7. The width is set in the city rows too, although the bars are hidden
        // there.
        EXPECT_FLOAT_EQ(0.7f, hp->getWidth().d_scale);
    }
}

// One label goes through all the HP rows in order, so each row starts from the state the one
// before it left. The bounds of the colour bands are pinned from both sides: 0.61 is the high band
// and 0.6 the middle one, 0.3 is still the middle one and 0.29 the low one.
TEST_F(Labels, HPAndMPTextsSizeTheBarsAndColourTheHPBand)
{
    GameObjectLabel label(GameObjectLabel::kBattle);
    label.updateFromProperties(person(7, "Player", "Ally"));
    label.onShow("LMenuPressed", DynamicProperty());
    CEGUI::Window* hp = window("7ObjectLabel/imgHPMPBack/imgHPBar");
    CEGUI::Window* mp = window("7ObjectLabel/imgHPMPBack/imgMPBar");
    ASSERT_TRUE(hp && mp);

    struct Case {
        PropertyValue value, maximum;
        // The expected share of the background after the update. HP is capped, so 150 of 100 gives
        // 1.0, and a maximum of zero gives 0 instead of a division. The rows with unreadable text
        // expect the 0.8 left by the 80 of 100 before them, so they must stay behind it.
        float ratio;
        const char* colour;
    } hpCases[] = {
        {"90", "100", 0.9f, "FF00FE00"},
        {"61", "100", 0.61f, "FF00FE00"},
        {"60", "100", 0.6f, "FFECF90C"},
        {"45", "100", 0.45f, "FFECF90C"},
        {"30", "100", 0.3f, "FFECF90C"},
        {"29", "100", 0.29f, "FFCD2C30"},
        {"150", "100", 1.0f, "FF00FE00"},
        {"5", "0", 0.0f, "FFCD2C30"},
        {"0", "0", 0.0f, "FFCD2C30"},
        {"12.5", "25", 0.5f, "FFECF90C"},
        {Integer(80), Integer(100), 0.8f, "FF00FE00"},
        // Texts that are no number leave the bar as it was.
        {"lots", "100", 0.8f, "FF00FE00"},
        {"50", "", 0.8f, "FF00FE00"},
        {"nan", "100", 0.8f, "FF00FE00"},
    };
    for (const Case& c : hpCases) {
        SCOPED_TRACE(c.value.marshaling2HumanRead() + "/" + c.maximum.marshaling2HumanRead());
        label.updateFromProperties(bag({{"CharHP", c.value}, {"CharMaxHP", c.maximum}}));
        EXPECT_FLOAT_EQ(c.ratio, hp->getWidth().d_scale);
        EXPECT_EQ(c.colour, colourOf(hp, "ImageColours"));
    }
    // MP has no cap, and its colour stays.
    const struct {
        const char* value;
        const char* maximum;
        // 120 of 100 gives 1.2 here, a bar wider than its background, where HP would stop at 1.0.
        // A maximum of zero gives 0 as it does for HP.
        float ratio;
    } mpCases[] = {{"40", "80", 0.5f}, {"120", "100", 1.2f}, {"3", "0", 0.0f}, {"x", "10", 0.0f}};
    for (const auto& c : mpCases) {
        label.updateFromProperties(
            bag({{"CharMP", PropertyValue(c.value)}, {"CharMaxMP", PropertyValue(c.maximum)}}));
        EXPECT_FLOAT_EQ(c.ratio, mp->getWidth().d_scale) << c.value << "/" << c.maximum;
        EXPECT_EQ("FF6DACFF", colourOf(mp, "ImageColours"));
    }

    // An enemy's HP bar keeps its colour whatever its ratio.
    GameObjectLabel enemy(GameObjectLabel::kBattle);
    enemy.updateFromProperties(person(8, "Player", "Enemy"));
    enemy.onShow("LMenuPressed", DynamicProperty());
    // On an ally these three values would give the high, middle and low band colours in turn.
    for (const char* value : {"100", "50", "10"}) {
        enemy.updateFromProperties(
            bag({{"CharHP", PropertyValue(value)}, {"CharMaxHP", PropertyValue("100")}}));
        EXPECT_EQ("FFFFCC65", colourOf(window("8ObjectLabel/imgHPMPBack/imgHPBar"), "ImageColours"));
    }
}

TEST_F(Labels, AMarkSetEarlyShowsWithTheWindowsAndATitleLiftsIt)
{
    // The mark's top edge without a title and with one, for the comparison after the loop.
    float tops[2] = {};
    for (int titled = 0; titled < 2; ++titled) {
        const double id = 20 + titled;
        GameObjectLabel label(GameObjectLabel::kCity);
        // An id and a mark, but no name or type, are not enough for the label to build windows. It
        // has to remember the mark until the rest arrives.
        DynamicProperty props = bag({{"CharID", PropertyValue(id)}, {"Mark", PropertyValue("!")}});
        if (titled) {
            props.set("TitleName", PropertyValue("Warden"));
        }
        label.updateFromProperties(props);
        EXPECT_EQ(nullptr, label.getMarkWindow()) << "no windows yet";
        // This bag has no Mark key. The mark checked below is the one from the first bag, so a
        // missing key must leave the old value alone.
        label.updateFromProperties(person(id, "Player"));
        label.onShow("LMenuPressed", DynamicProperty());

        const std::string prefix = std::to_string(static_cast<int>(id)) + "ObjectLabel";
        CEGUI::Window* mark = window(prefix + "/imgMark");
        ASSERT_NE(nullptr, mark);
        EXPECT_EQ(mark, label.getMarkWindow());
        EXPECT_EQ(label.getRootWindow(), mark->getParent());
        EXPECT_EQ("Skined/TinyLabel", mark->getType());
        EXPECT_EQ("!", mark->getText());
        EXPECT_TRUE(mark->isVisible());
        EXPECT_TRUE(mark->isMousePassThroughEnabled());
        EXPECT_FALSE(mark->isClippedByParent());
        const CEGUI::Font* font = mark->getFont();
        // The mark's size is in pixels and follows its text: as wide as the font draws it and one
        // line spacing high.
        EXPECT_FLOAT_EQ(font->getTextExtent("!"), mark->getWidth().d_offset);
        EXPECT_FLOAT_EQ(font->getLineSpacing(), mark->getHeight().d_offset);
        // The left edge lies 16 pixels left of the label's middle whatever the text's width: a
        // label 200 pixels wide has its mark at 84.
        EXPECT_FLOAT_EQ(label.getRootWindow()->getPixelSize().d_width / 2 - 16,
                        mark->getXPosition().d_offset);
        tops[titled] = mark->getYPosition().d_offset;
        if (titled) {
            EXPECT_EQ("Warden", window(prefix + "/labTitle")->getText());
        }

        // Two lines make it twice as high; an empty mark clears the text.
        label.setMarkText("a\nbb");
        EXPECT_FLOAT_EQ(2 * font->getLineSpacing(), mark->getHeight().d_offset);
        label.updateFromProperties(bag({{"Mark", PropertyValue("")}}));
        EXPECT_EQ("", mark->getText());
    }
    // Smaller y is higher, so a title lifts the mark by 32 pixels.
    EXPECT_FLOAT_EQ(32.0f, tops[0] - tops[1]);
}

// A role's name may have 24 characters: over the head it shows whole when the label holds it
// and ends in an ellipsis when not, never running past the label.
TEST_F(Labels, ANameOfTheLongestLengthStaysInsideItsLabel)
{
    // Both names have 24 characters. The second is all CJK, each character three bytes in UTF-8,
    // and is too wide for the label, so length in characters alone does not decide what fits.
    const struct {
        const char* name;
        bool whole;
    } cases[] = {
        {"Maximilian Wolfgang Bach", true},
        {"\u6D4B\u8BD5\u89D2\u8272\u540D\u5B57\u975E\u5E38\u975E\u5E38\u957F\u7684\u540D\u5B57\u6D4B"
         "\u8BD5\u89D2\u8272\u540D\u5B57\u975E\u5E38\u975E\u5E38",
         false},
    };
    double id = 40;
    for (const auto& c : cases) {
        GameObjectLabel label(GameObjectLabel::kCity);
        label.updateFromProperties(bag({{"CharID", PropertyValue(id)},
                                        {"Name", PropertyValue(c.name)},
                                        {"Level", PropertyValue(12)},
                                        {"Type", PropertyValue("Player")}}));
        label.onShow("LMenuPressed", DynamicProperty());
        CEGUI::Window* name = window(std::to_string(static_cast<int>(id)) + "ObjectLabel/labName");
        ASSERT_NE(nullptr, name);
        const std::string shown = name->getText().c_str();
        if (c.whole) {
            EXPECT_EQ(c.name, shown);
        } else {
            // The ellipsis is a single character of three bytes in UTF-8, so the text must be
            // longer than that to hold any of the name.
            ASSERT_GT(shown.size(), 3u);
            // rfind with position 0 looks only at the start, so this asks whether the part before
            // the ellipsis is a prefix of the full name.
            EXPECT_EQ(0u, std::string(c.name).rfind(shown.substr(0, shown.size() - 3), 0)) << shown;
            EXPECT_EQ("\u2026", shown.substr(shown.size() - 3)) << shown;
        }
        EXPECT_EQ("", TextFit::overrun(*name)) << shown;
        ++id;
    }
}

// CEGUI reads square brackets in a text as markup tags. A name or group name gets a backslash
// before its bracket, so a player who types a tag sees it as plain letters, while the title keeps
// its tag and is coloured by it.
TEST_F(Labels, PlayersNamesShowAsWrittenAndTheServersTitleAsMarkup)
{
    GameObjectLabel label(GameObjectLabel::kCity);
    label.updateFromProperties(bag({{"CharID", PropertyValue(30.0)},
                                    {"Name", PropertyValue("[colour='FFFFFF00']GM")},
                                    {"Level", PropertyValue(12)},
                                    {"GroupName", PropertyValue("[image='set:none image:x']Army")},
                                    {"TitleName", PropertyValue("[colour='FFFF0000']Warden")},
                                    {"Type", PropertyValue("Player")}}));
    label.onShow("LMenuPressed", DynamicProperty());
    const std::string prefix = "30ObjectLabel";
    const struct {
        const char* window;
        // The text as the window stores it, before CEGUI parses the tags. The doubled backslash in
        // the source is one backslash in the string.
        const char* shown;
    } cases[] = {
        {"/labName", "\\[colour='FFFFFF00']GM"},
        {"/labArmyAndUnion", "\\[image='set:none image:x']Army"},
        {"/labTitle", "[colour='FFFF0000']Warden"},
    };
    for (const auto& c : cases) {
        CEGUI::Window* w = window(prefix + c.window);
        ASSERT_NE(nullptr, w) << c.window;
        EXPECT_EQ(c.shown, w->getText()) << c.window;
    }
}

TEST_F(Labels, HoverAndAltShowLabelsThatAreNotAlwaysShown)
{
    GameObjectLabel npc(GameObjectLabel::kCity);
    // An NPC's label is always shown in the city, so its windows stand as soon as the properties
    // are in, with no hover. Its id is negative, and the sign goes into the window and event names
    // as well.
    npc.updateFromProperties(person(-3, "NPC"));
    EXPECT_TRUE(npc.isAlwaysShown());
    ASSERT_NE(nullptr, npc.getRootWindow());
    EXPECT_TRUE(npc.getRootWindow()->isVisible());

    GameObjectLabel player(GameObjectLabel::kCity);
    player.updateFromProperties(person(31, "Player"));
    EXPECT_FALSE(player.isAlwaysShown());
    EXPECT_EQ(nullptr, player.getRootWindow()) << "built on the first hover";
    CEGUI::Window* army = nullptr;

    // Hover shows it with the army line; leaving any entity hides it.
    fire("Logic_EntityHovered_31");
    ASSERT_NE(nullptr, player.getRootWindow());
    army = window("31ObjectLabel/labArmyAndUnion");
    EXPECT_TRUE(player.isShown());
    EXPECT_TRUE(player.getRootWindow()->isVisible());
    EXPECT_TRUE(army->isVisible());
    // The event carries no id: leaving whichever entity hides a label that was shown by hovering.
    fire("Logic_EntityLeaved");
    EXPECT_FALSE(player.isShown());
    EXPECT_FALSE(player.getRootWindow()->isVisible());
    EXPECT_FALSE(army->isVisible());

    // Alt held keeps a hovered label open when the mouse leaves; releasing it closes it.
    fire("Logic_EntityHovered_31");
    // The key state and the event are set together, as on a real press. The state has to be true
    // when the mouse leaves for the label to stay open.
    holdAlt(true);
    fire("LMenuPressed");
    fire("Logic_EntityLeaved");
    EXPECT_TRUE(player.getRootWindow()->isVisible());
    holdAlt(false);
    fire("LMenuReleased");
    EXPECT_FALSE(player.getRootWindow()->isVisible());
    // A hidden label gives up its camera and Alt-release subscriptions, so only labels on show do
    // work when the camera moves.
    EXPECT_FALSE(player.isSubscribedEvent("MainCameraChanged"));
    EXPECT_FALSE(player.isSubscribedEvent("LMenuReleased"));

    // Alt alone shows it; the mouse leaving another entity does not hide it then.
    fire("LMenuPressed");
    EXPECT_TRUE(player.getRootWindow()->isVisible());
    // Opened by Alt and not by hovering, the label does not listen for the mouse leaving at all;
    // only the release of Alt closes it.
    EXPECT_FALSE(player.isSubscribedEvent("Logic_EntityLeaved"));
    fire("LMenuReleased");
    EXPECT_FALSE(player.getRootWindow()->isVisible());

    // A disabled label ignores shows and hides even while Alt is held.
    fire("Logic_EntityHovered_31");
    holdAlt(true);
    player.setEnabled(false);
    player.hide();
    EXPECT_FALSE(player.getRootWindow()->isVisible());
    fire("Logic_EntityHovered_31");
    EXPECT_FALSE(player.getRootWindow()->isVisible());
    // The keyboard is part of the environment shared by the tests, so Alt must not stay down when
    // this one ends.
    holdAlt(false);

    // An always-shown label only gains and loses its army line.
    CEGUI::Window* npcArmy = window("-3ObjectLabel/labArmyAndUnion");
    EXPECT_FALSE(npcArmy->isVisible());
    fire("Logic_EntityHovered_-3");
    EXPECT_TRUE(npcArmy->isVisible());
    fire("Logic_EntityLeaved");
    EXPECT_FALSE(npcArmy->isVisible());
    EXPECT_TRUE(npc.getRootWindow()->isVisible());
}

// Checks the label's place against the test's own projection of the click rectangle: first
// standing still, then after camera moves, then with anchors outside the window.
TEST_F(Labels, TheLabelStandsOverTheClickRectAndHidesOffScreen)
{
    GameObjectPtr hero = standing(41, 256, 200);
    GameObjectLabel label(GameObjectLabel::kCity);
    label.updateFromProperties(person(41, "NPC"));
    label.setOwner(hero);
    // The character's feet. The click rectangle's top and bottom are heights measured from here.
    const Ogre::Vector3 anchor = hero->getPosition();
    label.updateScreenPosition(anchor);

    CEGUI::Window* root = label.getRootWindow();
    const Ogre::FloatRect rect = hero->getClickRect();
    const Ogre::Vector2 top = worldToScreen(camera, anchor + Ogre::Vector3(0, rect.top, 0));
    const Ogre::Vector2 bottom = worldToScreen(camera, anchor + Ogre::Vector3(0, rect.bottom, 0));
    const float width = root->getPixelSize().d_width;
    // No bars in the city: 40 pixels above the top of the rectangle.
    EXPECT_NEAR(bottom.x - width / 2, root->getXPosition().d_offset, 1e-3);
    EXPECT_NEAR(top.y - 40, root->getYPosition().d_offset, 1e-3);
    // The army line's position is relative to the label's root, and it stands at the character's
    // feet. With the rectangle's top at y 300 and its bottom at 420, the root is at 260 and the
    // line at 420 - 260 = 160.
    EXPECT_NEAR(bottom.y - (top.y - 40), window("41ObjectLabel/labArmyAndUnion")->getYPosition().d_offset,
                1e-3);

    // A camera change: the label follows the main camera. What the announcement's bag holds
    // is never read, so integers where the camera's addresses once were do nothing.
    eye->setPosition(300, 150, 700);
    eye->_update(true, false);
    // Copies of the camera's matrices after the move, handed to worldToScreen so that the expected
    // place is computed from them directly.
    const Ogre::Matrix4 view = camera->getViewMatrix();
    const Ogre::Matrix4 projection = camera->getProjectionMatrix();
    fire("MainCameraChanged",
         bag({{"cmq", PropertyValue(Integer(16))}, {"cav", PropertyValue(Integer(16))},
              {"cap", PropertyValue(Integer(16))}}));
    const Ogre::Vector2 moved = worldToScreen(camera, anchor, &view, &projection);
    // The camera went 44 units to the right, so the character moves left in the picture. The
    // margin of 10 pixels proves a real move before the label's place is compared.
    EXPECT_LT(moved.x, bottom.x - 10);
    EXPECT_NEAR(moved.x - width / 2, root->getXPosition().d_offset, 0.5);
    eye->setPosition(256, 150, 700);
    eye->_update(true, false);
    fire("MainCameraChanged");
    EXPECT_NEAR(bottom.x - width / 2, root->getXPosition().d_offset, 0.5);

    // An anchor left of the window or above it hides the label, which comes back with it.
    for (const Ogre::Vector3& away : {Ogre::Vector3(-2000, 50, 200), Ogre::Vector3(256, 2000, 200)}) {
        label.updateScreenPosition(away);
        EXPECT_FALSE(root->isVisible()) << away;
        // Being shown and being visible are two things: off screen the label still counts as
        // shown, which is what lets it come back without a new hover.
        EXPECT_TRUE(label.isShown());
        // The character itself is still in view. The label stays hidden because a camera change
        // places it by the last anchor it was given, not by its owner's position.
        fire("MainCameraChanged");
        EXPECT_FALSE(root->isVisible());
        label.updateScreenPosition(anchor);
        EXPECT_TRUE(root->isVisible());
    }
}

TEST_F(Labels, TheScreenshotShowsEachLabelOverItsCharacter)
{
    // Five fighters of one's own side in a row, each always labelled with a full HP bar.
    std::vector<std::unique_ptr<GameObjectLabel>> labels;
    // 80 units apart and centred on x 256, where the camera stands.
    const float xs[] = {96, 176, 256, 336, 416};
    for (int i = 0; i < 5; ++i) {
        const double id = 51 + i;
        GameObjectPtr hero = standing(id, xs[i], 200);
        auto label = std::make_unique<GameObjectLabel>(GameObjectLabel::kBattle);
        DynamicProperty props = person(id, "Player", "Self");
        props.set("CharHP", PropertyValue("10"));
        props.set("CharMaxHP", PropertyValue("10"));
        label->updateFromProperties(props);
        // The owner comes first, since its click rectangle decides how high above the position the
        // label goes.
        label->setOwner(hero);
        label->updateScreenPosition(hero->getPosition());
        labels.push_back(std::move(label));
    }
    const Ogre::Image shot = screenshot();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const GameObjectPtr& hero = objects[static_cast<std::size_t>(i)];
        expectFullBarOver(shot, 51 + i, *hero);
        // The character itself is drawn below its label: its middle is not the colour of
        // the ground beside it.
        const Ogre::Vector2 body = worldToScreen(camera, hero->getPosition() + Ogre::Vector3(0, 20, 0));
        // 36 units to the side is less than half the 80 between neighbours, so the point falls on
        // the ground between two characters.
        const Ogre::Vector2 beside = worldToScreen(camera, hero->getPosition() + Ogre::Vector3(36, 20, 0));
        EXPECT_NE(
            shot.getColourAt(static_cast<std::size_t>(body.x), static_cast<std::size_t>(body.y), 0),
            shot.getColourAt(static_cast<std::size_t>(beside.x), static_cast<std::size_t>(beside.y), 0));
    }
}

// The map maker's city with five fighters running routes searched on its navigation map,
// each with its overhead marker, character and label, moved by the timers of real frames.
class CityLabels : public Labels {
protected:
    static void SetUpTestSuite()
    {
        // The base sets up the world first; the calls below need the engine's resource manager and
        // the scene it makes.
        Labels::SetUpTestSuite();
        namespace City = QorContent::SampleCity;
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + City::FOLDER, "FileSystem",
                                   "CityLabels");
        groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/StaticGeometry", "FileSystem",
                                   "CityLabels");
        // Comes after both locations are added, because Ogre looks for scripts and resources in
        // those a group has when it is initialised. The geometry is loaded last, from the group
        // made ready here.
        groups.initialiseResourceGroup("CityLabels");
        scene().setWorldGeometry(City::FILE);
    }
};

TEST_F(CityLabels, FiveRunnersCarryTheirLabelsAcrossTheCity)
{
    // Declared before the runners, whose movement it drives, so it also outlives them if an ASSERT
    // leaves the test early.
    TimerManager timers;
    Map map(Map::navigationFileName(QorContent::SampleCity::FILE));
    // Replaces the fixture's view with one from the south looking down at x 1300, the middle of
    // the five starting points.
    eye->setPosition(1300, 420, 1900);
    eye->lookAt(Ogre::Vector3(1300, 0, 1300), Ogre::Node::TS_WORLD);
    eye->_update(true, false);

    std::vector<std::unique_ptr<GameEntity>> runners;
    for (int i = 0; i < 5; ++i) {
        const std::int64_t id = 71 + i;
        // Starts at x 1000, 1150, 1300, 1450 and 1600.
        const float x = 1000.0f + 150.0f * static_cast<float>(i);
        auto runner = std::make_unique<GameEntity>(id, GameObjectLabel::kBattle);
        runner->createPlayerCharacter();
        DynamicProperty props = person(static_cast<double>(id), "Player", "Self");
        props.set("Motherboard", PropertyValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD));
        props.set("CharHP", PropertyValue("40"));
        props.set("CharMaxHP", PropertyValue("40"));
        runner->updateProperties(props);
        runner->setPosition(Ogre::Vector3(x, 0, 1250));
        // Zero means a path was found. Each route ends 40 units east and 150 south of its start,
        // about 155 units in a straight line.
        ASSERT_EQ(0, map.searchPath(Ogre::Vector2(x, 1250), Ogre::Vector2(x + 40, 1400))) << i;
        Cortex::Path route;
        map.takePath(route);
        // A route needs at least its start and its end to be run.
        ASSERT_GE(route.size(), 2u);
        runner->runPath(route, false);
        runners.push_back(std::move(runner));
    }
    // Half a second of frames, and on a loaded machine (which may draw only a frame or two in
    // that time) on until each runner is under way; then each stands where it got to: the
    // timers tick after the frame's drawing is queued, so a runner still under way is a step
    // past its picture.
    const auto start = std::chrono::steady_clock::now();
    // All runners start at z 1250 and head for 1400, so a larger z shows that a runner has moved.
    const auto underWay = [&] {
        return std::all_of(runners.begin(), runners.end(),
                           [](const std::unique_ptr<GameEntity>& r) { return r->getPosition().z > 1250.0f; });
    };
    for (;;) {
        const auto spent = std::chrono::steady_clock::now() - start;
        // At 500 ms the loop ends if all have moved; otherwise it draws on until they have, or
        // until 30 seconds. The upper limit keeps a runner that is stuck from hanging the test,
        // and the checks on z below then fail.
        if (spent >= std::chrono::milliseconds(500) && (underWay() || spent >= std::chrono::seconds(30))) {
            break;
        }
        ASSERT_TRUE(environment->engine->Root().renderOneFrame());
    }
    for (const auto& runner : runners) {
        // The runners must still be on their way here, so the routes have to be longer than what
        // is run in the loop.
        EXPECT_EQ("RunActionState", std::string(runner->getActionMachine().getCurrentState()->name()));
        // Stopping them where they are keeps the frames drawn by screenshot() from moving them, so
        // the positions compared below match the picture.
        runner->standAt(runner->getPosition(), false);
    }
    const Ogre::Image shot = screenshot();
    for (const auto& runner : runners) {
        SCOPED_TRACE(runner->getID());
        const GameObjectPtr hero = runner->getGameObject();
        ASSERT_TRUE(hero);
        EXPECT_GT(runner->getPosition().z, 1250.0f);
        EXPECT_EQ(runner->getPosition(), hero->getPosition());
        // The height comes from the terrain under the runner, not from the y of 0 it was placed
        // with.
        EXPECT_EQ(scene().getHeightAt(runner->getPosition().x, runner->getPosition().z, 0),
                  hero->getPosition().y);
        // A static_cast checks nothing at run time. It relies on createPlayerCharacter, called
        // above, having made a PlayerCharacter.
        auto* marker = static_cast<PlayerCharacter*>(runner->getPlayerCharacter());
        EXPECT_TRUE(marker->getLabel().hasOwner());
        EXPECT_TRUE(marker->getLabel().getRootWindow()->isVisible());
        expectFullBarOver(shot, runner->getID(), *hero);
    }
    // The runners and their labels go while the map, the timers and the fixture's sheet and event
    // manager still stand.
    runners.clear();
}

} // namespace
