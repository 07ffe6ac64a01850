// The main HUD and the minimap in the real client under the test display: the engine
// renders into the game window, the connection talks to the test game server over
// 127.0.0.1 and the server plays the HUD's script, which puts the player into the sample
// city. The test stands in for the login screen (it connects and builds the Game on _p_39);
// everything else is the game's own: the director's main screen makes the HUD, the game
// the minimap, the city's scene announces the map. Input goes in through CEGUI's GUI
// context.
#include "GameUnderTest.h"
#include "GameMainUI.h"
#include "MiniMap.h"

#include "CityController.h"
#include "Director.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "MiniMapPlayerCharacter.h"
#include "QorTestSupport.h"
#include "SampleCity.h"
#include "SceneNeighbours.h"
#include "ServerScript.h"
#include "Vizizozuve.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <Ogre.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using QorTools::clientBags;
using QorTools::ServerScript;

std::string str(const CEGUI::String& text)
{
    return std::string(text.c_str());
}

CEGUI::Window* hud(const char* name)
{
    return Kest::GUICompat::findWindow(name);
}

// The events the HUD fires, each with the one argument that tells it apart.
class Fired : public SafeSubscriber {
public:
    explicit Fired(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            subscribeEvent(name, &Fired::onEvent);
        }
    }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        std::string line = name;
        for (const char* key : {"Tab", "type", "ForceClose", "OrgSlotName", "TarSlotID"}) {
            if (!args.isExist(key)) {
                continue;
            }
            const PropertyValue& value = args.get(key);
            line += std::string(" ") + key + "=" +
                    (value.type() == 3 ? value.getString() : std::to_string(value.getInteger()));
        }
        lines.push_back(line);
        bags.push_back(args);
        return 0;
    }
    std::vector<std::string> lines;
    std::vector<DynamicProperty> bags;
};

struct Rgb {
    float r, g, b;
};

class MainHudTest : public ::testing::Test, protected ClientUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startClient({"Qor HUD test", 1000, 700, "GUI/lua_scripts", "lua_scripts"}));
        addWorldContent(QOR_CONTENT_DIR);
        // The map maker's pictures, as the installation has them among the GUI's images.
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(
            std::string(QOR_CONTENT_DIR) + "/" + QorContent::SampleCity::BIG_MAP_FOLDER, "FileSystem",
            "imagesets");
        login = std::make_unique<LoginStandIn>();
    }
    void TearDown() override
    {
        delete Game::getSingletonPtr();
        sceneNeighbours() = SceneNeighbours();
        login.reset();
        stopClient();
    }

    void pass()
    {
        engine->Root().renderOneFrame(0.01f);
        window->pumpMessages();
        events->dispatchQueued();
    }
    bool passUntil(const std::function<bool()>& done, int timeoutMs = 20000)
    {
        return QorTest::waitFor(
            [&] {
                if (done()) {
                    return true;
                }
                pass();
                return false;
            },
            std::chrono::milliseconds(timeoutMs));
    }
    bool handled(long long number) const
    {
        return std::find(login->handled.begin(), login->handled.end(), number) != login->handled.end();
    }
    // Into the sample city with the scene ready and the charge button's information there.
    Game& enterCity()
    {
        ServerScript script(scriptLines());
        script.playOn(server);
        Kest::Handler::useStartupScrambleKey();
        EXPECT_EQ(processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1")), 0);
        EXPECT_TRUE(passUntil([this] { return handled(56) && handled(715); }));
        if (!Game::getSingletonPtr()) {
            throw std::runtime_error("the server did not admit the player");
        }
        return *Game::getSingletonPtr();
    }
    static std::vector<std::string> scriptLines()
    {
        std::vector<std::string> lines;
        if (!ServerScript::readFile(QOR_GAME_SERVER_SCRIPTS "/main-hud.txt", lines)) {
            throw std::runtime_error("no script main-hud.txt");
        }
        return lines;
    }
    // The requests the client sent, less its keep-alives, scene kinds and the item model's
    // request for the bag.
    std::vector<long long> requests() const
    {
        std::vector<long long> numbers;
        for (const DynamicProperty& bag : clientBags(server)) {
            const long long number = bag.get("0").getInteger();
            if (number != 10 && number != 43 && number != 70) {
                numbers.push_back(number);
            }
        }
        return numbers;
    }

    static CEGUI::Vector2f centre(CEGUI::Window* target)
    {
        const CEGUI::Rectf area = target->getUnclippedOuterRect().get();
        return CEGUI::Vector2f(area.left() + area.getWidth() / 2, area.top() + area.getHeight() / 2);
    }
    static void moveMouse(const CEGUI::Vector2f& to)
    {
        Kest::GUICompat::context().injectMousePosition(to.d_x, to.d_y);
    }
    static void click(CEGUI::Window* target)
    {
        moveMouse(centre(target));
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        // Each click is a click of its own, however soon it follows the one before.
        gui.setMouseButtonMultiClickTimeout(1e-6f);
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }
    // Presses at `from`, moves in steps to `to` and lets go there.
    static void drag(const CEGUI::Vector2f& from, const CEGUI::Vector2f& to)
    {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        moveMouse(from);
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        for (int step = 1; step <= 4; ++step) {
            moveMouse(from + (to - from) * (step / 4.0f));
        }
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }
    void setUserInfo(const DynamicProperty& info) { events->fireEvent("UI_SetUserInfo", info); }

    // The colour of a screen pixel in the picture written by writeContentsToFile.
    static Rgb pixel(const Ogre::Image& image, int x, int y)
    {
        const Ogre::ColourValue c = image.getColourAt(x, y, 0);
        return {c.r * 255, c.g * 255, c.b * 255};
    }
    static bool near(const Rgb& a, const Rgb& b, float tolerance)
    {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
               std::abs(a.b - b.b) <= tolerance;
    }
    static Ogre::Image readPicture(const std::string& file, const std::string& type)
    {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) {
            throw std::runtime_error("no picture " + file);
        }
        Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(bytes.data(), bytes.size(), false, true));
        Ogre::Image image;
        image.load(stream, type);
        return image;
    }

    std::unique_ptr<LoginStandIn> login;
};

TEST_F(MainHudTest, TheCityShowsTheHudAndTheMinimapWithItsPicture)
{
    Game& game = enterCity();

    // The director's main screen is the HUD, and the HUD is the GUI sheet.
    CEGUI::Window* root = hud("GameMainRoot");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(mainScreenRootWindow(), root);
    EXPECT_EQ(Kest::GUICompat::context().getRootWindow(), root);
    EXPECT_TRUE(root->isMousePassThroughEnabled());
    for (const char* name :
         {"GameMainRoot/Title/UserInfo/labName", "GameMainRoot/Title/UserInfo/labGold",
          "GameMainRoot/Tile/UserInfo/btGoldCharge", "GameMainRoot/ExpBar/imgExpBarStrip/ExpBarStrip",
          "GameMainRoot/ExpBar/imgExpBarStrip/ExpBarStripBack", "GameMainRoot/ExpBar/imgExpBarStripBox",
          "GameMainRoot/ExpBar/imgExpBarStripValue", "GameMainRoot/ExpBar/imgLabPrivilege",
          "GameMainRoot/ExpBar/btnCharge", "GameMainRoot/SystemControlBar/ShopBack",
          "GameMainRoot/SystemControlBar/Button", "GameMainRoot/OnlineGift/btIcon", "QuestTrack/Caption",
          "QuestTrack/List"}) {
        EXPECT_NE(hud(name), nullptr) << name;
    }
    // The quest tracker stands on the right; the markers wait hidden.
    EXPECT_EQ(hud("QuestTrack")->getParent(), root);
    EXPECT_EQ(hud("QuestTrack")->getPosition(), CEGUI::UVector2(CEGUI::UDim(1, -200), CEGUI::UDim(0, 200)));
    EXPECT_FALSE(hud("GameMainRoot/SystemControlBar/btQuestNew")->isVisible());
    EXPECT_FALSE(hud("GameMainRoot/SystemControlBar/btMailNew")->isVisible());

    // The city placed the stamina bar and the minimap; the scene announced its map, whose
    // picture the minimap shows; the city has a world map, so its button shows.
    EXPECT_EQ(hud("GameMainRoot/ExpBar")->getPosition(),
              CEGUI::UVector2(CEGUI::UDim(0, 15), CEGUI::UDim(0, 30)));
    EXPECT_EQ(game.miniMap.getRoot()->getParent(), root);
    EXPECT_TRUE(game.miniMap.hasPicture());
    EXPECT_EQ(game.miniMap.getRoot()->getPosition(),
              CEGUI::UVector2(CEGUI::UDim(1, -176), CEGUI::UDim(0, 30)));
    EXPECT_TRUE(hud("MiniMap/btGPS")->isVisible());

    // 715 gave the charge button its tooltip and left it enabled.
    CEGUI::Window* charge = hud("GameMainRoot/ExpBar/btnCharge");
    EXPECT_EQ(str(charge->getTooltipText()), "Stamina potions left: 3");
    EXPECT_FALSE(charge->isDisabled());

    // The screen: the minimap centred on the middle of the city, and a stamina strip.
    const int mapWidth = QorContent::SampleCity::WIDTH * QorContent::SampleCity::MINI_MAP_PIXELS_PER_TILE;
    const int mapHeight = QorContent::SampleCity::HEIGHT * QorContent::SampleCity::MINI_MAP_PIXELS_PER_TILE;
    DynamicProperty middle;
    middle.set("x", PropertyValue(QorContent::SampleCity::WIDTH * 64 / 2.0));
    middle.set("y", PropertyValue(QorContent::SampleCity::HEIGHT * 64 / 2.0));
    ASSERT_EQ(events->fireEvent("UI_ChangeMiniMapPos", middle), 0);
    DynamicProperty stamina;
    stamina.set("Tired", PropertyValue(60.0));
    stamina.set("MaxTired", PropertyValue(100.0));
    stamina.set("BattleDate", PropertyValue(static_cast<double>(game.getServerTime() / 1000)));
    setUserInfo(stamina);
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    ASSERT_TRUE(engine->Root().renderOneFrame(0.01f));
    ASSERT_TRUE(engine->Root().renderOneFrame(0.01f));
    // Kept beside the build for a look at what the test saw.
    const std::string shot = QOR_INSTALL_ROOT "/MainHudTest.png";
    engine->GetWindow().writeContentsToFile(shot);
    const Ogre::Image screen = readPicture(shot, "png");

    // The minimap picture: a point off the frame's centre shows the picture's pixel there.
    const CEGUI::Vector2f frameCentre = centre(game.miniMap.getMapFrame());
    const Ogre::Image picture =
        readPicture(std::string(QOR_CONTENT_DIR) + "/" + QorContent::SampleCity::BIG_MAP_FOLDER + "/" +
                        QorContent::SampleCity::MINI_MAP_FILE,
                    "dds");
    ASSERT_EQ(picture.getWidth(), static_cast<Ogre::uint32>(mapWidth));
    ASSERT_EQ(picture.getHeight(), static_cast<Ogre::uint32>(mapHeight));
    const Rgb backdrop = {0x18, 0x14, 0x10};
    int matched = 0;
    const int offsets[][2] = {{30, 20}, {-40, 10}, {20, -50}, {-25, -30}, {50, 45}};
    for (const auto& offset : offsets) {
        const Rgb expected = pixel(picture, mapWidth / 2 + offset[0], mapHeight / 2 + offset[1]);
        const Rgb shown = pixel(screen, static_cast<int>(frameCentre.d_x) + offset[0],
                                static_cast<int>(frameCentre.d_y) + offset[1]);
        EXPECT_FALSE(near(shown, backdrop, 12)) << offset[0] << "," << offset[1];
        matched += near(shown, expected, 24);
    }
    // Filtering may blur a pixel on a shore; most points show the picture's own colour.
    EXPECT_GE(matched, 4);

    // The stamina strip shows the image of 60 of 100 (the tenth step) from the skin.
    const Ogre::Image spec3 = readPicture(std::string(QOR_CONTENT_DIR) + "/GUI/qorDefaultSpec3.png", "png");
    const Rgb step9 = pixel(spec3, (4 + 9) * 64 + 32, 32);
    const CEGUI::Rectf strip =
        hud("GameMainRoot/ExpBar/imgExpBarStrip/ExpBarStrip")->getUnclippedOuterRect().get();
    const Rgb shownStrip = pixel(screen, static_cast<int>(strip.left() + 10),
                                 static_cast<int>(strip.top() + strip.getHeight() / 2));
    EXPECT_TRUE(near(shownStrip, step9, 24)) << shownStrip.r << " " << shownStrip.g << " " << shownStrip.b;
}

TEST_F(MainHudTest, TheMinimapFollowsTheOwnCharacterOnceTheServerNamesIt)
{
    Game& game = enterCity();
    ASSERT_FALSE(game.director->getControllers().empty());
    auto* city = dynamic_cast<CityController*>(game.director->getControllers().back().get());
    ASSERT_NE(city, nullptr);
    const auto place = [this](double x, double z) {
        DynamicProperty placed;
        placed.set("1", PropertyValue(5.0));
        placed.set("2", PropertyValue(x));
        placed.set("3", PropertyValue(z));
        placed.set("4", PropertyValue(0.0));
        events->fireEvent("_p_55", placed, true);
    };
    DynamicProperty shown;
    shown.set("CharID", PropertyValue(5.0));
    events->fireEvent("_p_51", shown, true);
    place(2592, 1952);
    GameEntity* self = city->getEntityManager()->getGameEntity(5);
    ASSERT_NE(self, nullptr);
    // Another character is only shown; the minimap follows nobody yet.
    EXPECT_EQ(game.miniMap.getSelfMarker()->getObservable(), nullptr);
    EXPECT_FALSE(hud("MiniMap/frameMap/imgSelfIcon")->isVisible());

    // The server names it the player's own: the map centres on it at once, with the self icon.
    Fired reports({"UI_ChangeMiniMapPos"});
    DynamicProperty ownPlayer;
    ownPlayer.set("1", PropertyValue(5.0));
    ownPlayer.set("2", PropertyValue(100.0));
    events->fireEvent("_p_50", ownPlayer, true);
    EXPECT_EQ(game.miniMap.getSelfMarker()->getObservable(), self);
    EXPECT_EQ(game.miniMap.getSelfMarker()->getMode(), MiniMapPlayerCharacter::kFollowEntity);
    EXPECT_TRUE(hud("MiniMap/frameMap/imgSelfIcon")->isVisible());
    ASSERT_FALSE(reports.bags.empty());
    EXPECT_DOUBLE_EQ(reports.bags.back().get("x").getDouble(), 2592);
    EXPECT_DOUBLE_EQ(reports.bags.back().get("y").getDouble(), 1952);

    // Where the server puts the character next, the map follows.
    reports.bags.clear();
    place(3000, 2100);
    ASSERT_FALSE(reports.bags.empty());
    EXPECT_DOUBLE_EQ(reports.bags.back().get("x").getDouble(), 3000);
    EXPECT_DOUBLE_EQ(reports.bags.back().get("y").getDouble(), 2100);

    // The character leaves the scene: the marker is let go with it.
    DynamicProperty gone;
    gone.set("1", PropertyValue(5.0));
    events->fireEvent("_p_45", gone, true);
    EXPECT_EQ(game.miniMap.getSelfMarker()->getObservable(), nullptr);
}

TEST_F(MainHudTest, StaminaBarFollowsTheServerClockEveryFiveSeconds)
{
    Game& game = enterCity();
    CEGUI::Window* strip = hud("GameMainRoot/ExpBar/imgExpBarStrip/ExpBarStrip");
    CEGUI::Window* value = hud("GameMainRoot/ExpBar/imgExpBarStripValue");
    const auto image = [strip] { return str(Kest::GUICompat::getProperty(strip, "Image")); };

    // 60 of 100 measured now, one more each second.
    DynamicProperty info;
    info.set("Tired", PropertyValue(60.0));
    info.set("MaxTired", PropertyValue(100.0));
    info.set("BattleDate", PropertyValue(static_cast<double>(game.getServerTime() / 1000)));
    info.set("TiredIncrease", PropertyValue(1.0));
    setUserInfo(info);
    EXPECT_EQ(image(), "qorDefaultSpec3/ExpBarStrip_9");
    EXPECT_EQ(strip->getWidth(), CEGUI::UDim(0.6f, 0));
    EXPECT_EQ(str(value->getText()), "60/100");
    EXPECT_TRUE(timers->isRunning(GameMainUI::kStaminaTimer));

    // Five seconds are not more than the timer's interval; ten are.
    ASSERT_TRUE(engine->Root().renderOneFrame(5.0f));
    EXPECT_EQ(str(value->getText()), "60/100");
    ASSERT_TRUE(engine->Root().renderOneFrame(5.0f));
    EXPECT_EQ(str(value->getText()), "70/100");
    EXPECT_EQ(image(), "qorDefaultSpec3/ExpBarStrip_10");
    EXPECT_EQ(strip->getWidth(), CEGUI::UDim(0.7f, 0));
    EXPECT_EQ(str(hud("GameMainRoot/ExpBar")->getTooltipText()), "Stamina: 70\nIt grows back over time.");

    // 0.5 neither starts nor stops the timer; 0 stops it.
    DynamicProperty half;
    half.set("TiredIncrease", PropertyValue(0.5));
    setUserInfo(half);
    EXPECT_TRUE(timers->isRunning(GameMainUI::kStaminaTimer));
    DynamicProperty none;
    none.set("TiredIncrease", PropertyValue(0.0));
    setUserInfo(none);
    EXPECT_FALSE(timers->isRunning(GameMainUI::kStaminaTimer));

    // Without a battle date the strip is full whatever the stamina; the label keeps its text.
    DynamicProperty undated;
    undated.set("Tired", PropertyValue(5.0));
    undated.set("MaxTired", PropertyValue(100.0));
    setUserInfo(undated);
    EXPECT_EQ(strip->getWidth(), CEGUI::UDim(1, 0));
    EXPECT_EQ(str(value->getText()), "70/100");

    // A maximum of nothing, and a battle date in the future: a full bar and an empty one,
    // never a division by zero or an image the skin lacks.
    DynamicProperty zero;
    zero.set("Tired", PropertyValue(5.0));
    zero.set("MaxTired", PropertyValue(0.0));
    zero.set("BattleDate", PropertyValue(static_cast<double>(game.getServerTime() / 1000)));
    setUserInfo(zero);
    EXPECT_EQ(image(), "qorDefaultSpec3/ExpBarStripFull");
    EXPECT_EQ(strip->getWidth(), CEGUI::UDim(1, 0));
    DynamicProperty future;
    future.set("Tired", PropertyValue(-20.0));
    future.set("MaxTired", PropertyValue(100.0));
    future.set("BattleDate", PropertyValue(static_cast<double>(game.getServerTime() / 1000 + 3600)));
    setUserInfo(future);
    EXPECT_EQ(image(), "qorDefaultSpec3/ExpBarStrip_0");
    EXPECT_EQ(strip->getWidth(), CEGUI::UDim(0, 0));
    EXPECT_EQ(str(value->getText()), "-20/100");
}

TEST(StaminaImage, StepsOfTheMaximumClampedToTheSkinsImages)
{
    const struct {
        double value, maximum;
        const char* image;
    } cases[] = {
        {60, 100, "ExpBarStrip_9"},    {70, 100, "ExpBarStrip_10"},   {0, 100, "ExpBarStrip_0"},
        {6.66, 100, "ExpBarStrip_0"},  {6.67, 100, "ExpBarStrip_1"},  {99.99, 100, "ExpBarStrip_14"},
        {100, 100, "ExpBarStripFull"}, {250, 100, "ExpBarStripFull"}, {-30, 100, "ExpBarStrip_0"},
        {5, 0, "ExpBarStripFull"},     {5, -10, "ExpBarStripFull"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GameMainUI::staminaImage(c.value, c.maximum), c.image) << c.value << " of " << c.maximum;
    }
}

TEST(HudNumbers, WholeNumbersWithoutPointAndFractionsAsTheyAre)
{
    EXPECT_EQ(GameMainUI::numberText(12.0), "12");
    EXPECT_EQ(GameMainUI::numberText(35.5), "35.5");
    EXPECT_EQ(GameMainUI::numberText(-3.0), "-3");
    EXPECT_EQ(GameMainUI::numberText(123456789012.0), "123456789012");
}

TEST_F(MainHudTest, UserInformationLabelsInOneRow)
{
    enterCity();
    DynamicProperty info;
    info.set("Name", PropertyValue("Ann"));
    info.set("SelfCharLevel", PropertyValue(12.0));
    info.set("Union", PropertyValue("Lions"));
    info.set("Army", PropertyValue("North"));
    info.set("ArmyRank", PropertyValue("Captain"));
    // Neither "Gift" nor "BoundGold": each reads as none.
    info.set("Point", PropertyValue(35.5));
    info.set("UnboundGold", PropertyValue(500.0));
    setUserInfo(info);
    const auto text = [](const char* name) { return str(hud(name)->getText()); };
    EXPECT_EQ(text("GameMainRoot/Title/UserInfo/labName"),
              "[vert-alignment='centre'][image='qorDefault/NameIcon'][colour='FF9DDDCC']Ann");
    EXPECT_EQ(text("GameMainRoot/Title/UserInfo/labLevel"),
              "[vert-alignment='centre'][image='qorDefault/LevelIcon'][font='QOR_Num10']12");
    EXPECT_EQ(text("GameMainRoot/Title/UserInfo/labUnion"),
              "[vert-alignment='centre'][image='qorDefault/UnionIcon'][colour='FFD7FF97']Lions");
    EXPECT_EQ(text("GameMainRoot/Title/UserInfo/labArmy"),
              "[vert-alignment='centre'][image='qorDefault/ArmyIcon'][colour='FFDCB9DC']North");
    EXPECT_EQ(text("GameMainRoot/Title/UserInfo/labRank"), "Captain");
    EXPECT_EQ(text("GameMainRoot/Title/UserInfo/labToken"),
              " [vert-alignment='centre'][image='qorDefault/TokenIcon'][font='QOR_Num10']35.5");
    EXPECT_EQ(text("GameMainRoot/Title/UserInfo/labGold"),
              "[vert-alignment='centre'][image='qorDefault/GoldBitsIcon'][font='QOR_Num10']0 "
              "[vert-alignment='centre'][image='qorDefault/GoldIcon']500");
    EXPECT_EQ(str(hud("GameMainRoot/Title/UserInfo/labToken")->getTooltipText()),
              "Tokens: 36\nGift tokens: 0");
    EXPECT_EQ(str(hud("GameMainRoot/Title/UserInfo/labGold")->getTooltipText()), "Bound gold: 0\nGold: 500");

    // Left to right from 40 pixels, 5 apart, the gold charge button among the labels; the
    // privilege label then moves to its own place.
    const char* const row[] = {
        "GameMainRoot/Title/UserInfo/labName",     "GameMainRoot/Title/UserInfo/labLevel",
        "GameMainRoot/Title/UserInfo/labUnion",    "GameMainRoot/Title/UserInfo/labArmy",
        "GameMainRoot/Title/UserInfo/labRank",     "GameMainRoot/Title/UserInfo/labGold",
        "GameMainRoot/Tile/UserInfo/btGoldCharge", "GameMainRoot/Title/UserInfo/labToken"};
    float x = 40;
    for (const char* name : row) {
        EXPECT_EQ(hud(name)->getPosition().d_x, CEGUI::UDim(0, x)) << name;
        EXPECT_GT(hud(name)->getWidth().d_offset, 1.0f) << name;
        x += hud(name)->getWidth().d_offset + 5;
    }
    EXPECT_EQ(hud("GameMainRoot/ExpBar/imgLabPrivilege")->getPosition(),
              CEGUI::UVector2(CEGUI::UDim(0.15f, 5), CEGUI::UDim(0, 2)));

    // Only the rank: the other labels keep their texts.
    DynamicProperty rank;
    rank.set("ArmyRank", PropertyValue("Colonel"));
    setUserInfo(rank);
    EXPECT_EQ(text("GameMainRoot/Title/UserInfo/labRank"), "Colonel");
    EXPECT_EQ(text("GameMainRoot/Title/UserInfo/labName"),
              "[vert-alignment='centre'][image='qorDefault/NameIcon'][colour='FF9DDDCC']Ann");

    // A key of another type drops the whole update.
    DynamicProperty wrong;
    wrong.set("Name", PropertyValue("Bob"));
    wrong.set("Point", PropertyValue("many"));
    setUserInfo(wrong);
    EXPECT_EQ(text("GameMainRoot/Title/UserInfo/labName"),
              "[vert-alignment='centre'][image='qorDefault/NameIcon'][colour='FF9DDDCC']Ann");
}

TEST_F(MainHudTest, SceneChangeClosesEveryDialogInOrder)
{
    enterCity();
    Fired fired({"UI_ForceCloseNpcTalk", "UI_ForceHideBattleReportUI", "UI_ForceHideSelectAppearanceCharUI",
                 "UI_ForceCloseAuction", "UI_OpenCharactersDlg", "UI_OpenOption", "UI_OpenStoreDialog",
                 "UI_OpenArmyDialog", "UI_OpenQuestDialog", "UI_ClickInventoryButton", "UI_ClickMailButton",
                 "UI_OpenActiveDialog"});
    events->fireEvent("UI_CloseAllSceneWindow", DynamicProperty());
    EXPECT_EQ(fired.lines,
              (std::vector<std::string>{
                  "UI_ForceCloseNpcTalk", "UI_ForceHideBattleReportUI", "UI_ForceHideSelectAppearanceCharUI",
                  "UI_ForceCloseAuction", "UI_OpenCharactersDlg ForceClose=1", "UI_OpenOption ForceClose=1",
                  "UI_OpenStoreDialog ForceClose=1", "UI_OpenArmyDialog ForceClose=1",
                  "UI_OpenQuestDialog ForceClose=1", "UI_ClickInventoryButton ForceClose=1",
                  "UI_ClickMailButton ForceClose=1", "UI_OpenActiveDialog ForceClose=1"}));
    for (std::size_t n = 4; n < fired.bags.size(); ++n) {
        EXPECT_EQ(fired.bags[n].get("ForceClose").type(), 1) << fired.lines[n];
    }
}

TEST_F(MainHudTest, ButtonsOpenTheirDialogsAndSendTheirRequests)
{
    Game& game = enterCity();
    settings->config.set("SNSMODULE", PropertyValue("GS"));
    Fired fired({"UI_OpenCharactersDlg", "UI_OpenForgeDialog", "UI_OpenOption", "UI_OpenStoreDialog",
                 "UI_OpenArmyDialog", "UI_OpenQuestDialog", "UI_ClickInventoryButton", "UI_ClickMailButton",
                 "UI_OpenRankDialog", "UI_ClickRecvOnlineGift"});
    // The gift panel shows once the server names the time to the next online gift.
    hud("GameMainRoot/OnlineGift")->show();
    const std::pair<const char*, const char*> buttons[] = {
        {"GameMainRoot/SystemControlBar/btChar", "UI_OpenCharactersDlg Tab=tabEquip"},
        {"GameMainRoot/SystemControlBar/btTactics", "UI_OpenCharactersDlg Tab=tabAI"},
        {"GameMainRoot/SystemControlBar/btCosmos", "UI_OpenCharactersDlg Tab=tabSkill"},
        {"GameMainRoot/SystemControlBar/btForge", "UI_OpenForgeDialog"},
        {"GameMainRoot/SystemControlBar/btOption", "UI_OpenOption"},
        {"GameMainRoot/SystemControlBar/btWishStone", "UI_OpenStoreDialog"},
        {"GameMainRoot/SystemControlBar/btArmy", "UI_OpenArmyDialog"},
        {"GameMainRoot/SystemControlBar/btQuest", "UI_OpenQuestDialog"},
        {"GameMainRoot/SystemControlBar/btInventory", "UI_ClickInventoryButton"},
        // The game chose its social holder before the setting said "GS": the web page's holder
        // is asked for the friend list, and nothing goes to the server.
        {"GameMainRoot/SystemControlBar/btMail", "UI_ClickMailButton"},
        {"GameMainRoot/SystemControlBar/btRole", "UI_OpenRankDialog type=ladder1"},
        {"GameMainRoot/OnlineGift/btIcon", "UI_ClickRecvOnlineGift"},
    };
    for (const auto& [button, event] : buttons) {
        fired.lines.clear();
        click(hud(button));
        EXPECT_EQ(fired.lines, std::vector<std::string>{event}) << button;
    }
    const auto rank = std::find_if(fired.bags.begin(), fired.bags.end(),
                                   [](const DynamicProperty& bag) { return bag.isExist("type"); });
    ASSERT_NE(rank, fired.bags.end());
    EXPECT_EQ(rank->get("page").getDouble(), 1.0);
    // The dialogs the buttons opened (the character dialog over the stamina bar among them)
    // go away as the close-all puts them.
    events->fireEvent("UI_CloseAllSceneWindow", DynamicProperty());

    // The browser button shows the game's browser, and hides it again.
    ASSERT_NE(game.browser.window, nullptr);
    click(hud("GameMainRoot/SystemControlBar/btBrowser"));
    EXPECT_TRUE(game.browser.window->isVisible());
    click(hud("GameMainRoot/SystemControlBar/btBrowser"));
    EXPECT_FALSE(game.browser.window->isVisible());

    // Hovering over the charge button asks for its information, a click charges; the gold
    // charge button buys gold. The server records 714, 716 and 561, after the ranking dialog's
    // ladder request (720) and the online gift's claim (191) that the clicks above sent.
    CEGUI::Window* charge = hud("GameMainRoot/ExpBar/btnCharge");
    moveMouse(centre(hud("GameMainRoot/ExpBar/imgExpBarStripValue")) + CEGUI::Vector2f(0, 200));
    moveMouse(centre(charge));
    EXPECT_EQ(str(charge->getTooltipText()), "Loading...");
    click(charge);
    click(hud("GameMainRoot/Tile/UserInfo/btGoldCharge"));
    ASSERT_TRUE(passUntil([this] { return requests().size() >= 5; })) << ::testing::PrintToString(requests());
    EXPECT_EQ(requests(), (std::vector<long long>{720, 191, 714, 716, 561}));

    // A disabled charge button asks for nothing and keeps its tooltip.
    DynamicProperty disabled;
    disabled.set("1", PropertyValue("Come back tomorrow"));
    disabled.set("2", PropertyValue(1.0));
    events->fireEvent("_p_715", disabled);
    EXPECT_TRUE(charge->isDisabled());
    moveMouse(CEGUI::Vector2f(500, 400));
    moveMouse(centre(charge));
    EXPECT_EQ(str(charge->getTooltipText()), "Come back tomorrow");
    pass();
    EXPECT_EQ(requests(), (std::vector<long long>{720, 191, 714, 716, 561}));
}

// The store's button pulses while the pointer is on it and, once the pointer has left (as
// it does when the store opens over the bar), stands in its whole colour again, not faded as
// the pulse last left it.
TEST_F(MainHudTest, TheStoreButtonsPulseEndsInItsWholeColour)
{
    enterCity();
    CEGUI::Window* stone = hud("GameMainRoot/SystemControlBar/btWishStone");
    CEGUI::Window* option = hud("GameMainRoot/SystemControlBar/btOption");
    moveMouse(centre(stone));
    // A started animation lets its first step pass.
    CEGUI::System::getSingleton().injectTimePulse(0.01f);
    CEGUI::System::getSingleton().injectTimePulse(0.45f);
    EXPECT_LT(stone->getAlpha(), 0.9f) << "no pulse under the pointer";
    moveMouse(centre(option));
    CEGUI::System::getSingleton().injectTimePulse(0.45f);
    EXPECT_FLOAT_EQ(stone->getAlpha(), 1.0f);
}

TEST_F(MainHudTest, FrameWindowsStayOnTheGameWindow)
{
    enterCity();
    CEGUI::Window* root = hud("GameMainRoot");
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* frame = windows.createWindow("Skined/FrameWindow", "HudTestFrame");
    root->addChild(frame);
    frame->setArea(CEGUI::UVector2(CEGUI::UDim(0, 100), CEGUI::UDim(0, 100)),
                   CEGUI::USize(CEGUI::UDim(0, 200), CEGUI::UDim(0, 150)));
    CEGUI::Window* title = frame->getChild("__auto_titlebar__");

    // Dragged by its title bar to x = -50: it snaps to 10.
    const CEGUI::Vector2f grab = centre(title);
    drag(grab, grab - CEGUI::Vector2f(150, 0));
    EXPECT_EQ(frame->getPosition(), CEGUI::UVector2(CEGUI::UDim(0, 10), CEGUI::UDim(0, 100)));

    // Dragged below the bottom: it snaps to H - 75.
    const CEGUI::Vector2f again = centre(title);
    drag(again, CEGUI::Vector2f(again.d_x, 690));
    const float bottom = static_cast<float>(engine->GetWindow().getHeight()) - GameMainUI::kBottomMargin;
    EXPECT_EQ(frame->getPosition(), CEGUI::UVector2(CEGUI::UDim(0, 10), CEGUI::UDim(0, bottom)));

    // A window of another type is left where it is put.
    CEGUI::Window* plain = windows.createWindow("DefaultWindow", "HudTestPlain");
    root->addChild(plain);
    plain->setPosition(CEGUI::UVector2(CEGUI::UDim(0, -50), CEGUI::UDim(0, 900)));
    EXPECT_EQ(plain->getPosition(), CEGUI::UVector2(CEGUI::UDim(0, -50), CEGUI::UDim(0, 900)));
    windows.destroyWindow(plain);
    windows.destroyWindow(frame);
}

TEST_F(MainHudTest, InputMethodOnlyWhileAnEditBoxIsActive)
{
    Game& game = enterCity();
    CEGUI::Window* root = hud("GameMainRoot");
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    const auto make = [&](const char* type, const char* name, float x) {
        CEGUI::Window* made = windows.createWindow(type, name);
        root->addChild(made);
        made->setArea(CEGUI::UVector2(CEGUI::UDim(0, x), CEGUI::UDim(0, 300)),
                      CEGUI::USize(CEGUI::UDim(0, 100), CEGUI::UDim(0, 30)));
        return made;
    };
    CEGUI::Window* button = make("Skined/Button", "HudTestButton", 100);
    CEGUI::Window* edit = make("Skined/Editbox", "HudTestEdit", 250);
    CEGUI::Window* other = make("Skined/Editbox", "HudTestOther", 400);
    EXPECT_FALSE(window->imeEnabled) << "the HUD turns the input method off";

    click(button);
    EXPECT_FALSE(window->imeEnabled);
    click(edit);
    EXPECT_TRUE(window->imeEnabled);
    EXPECT_EQ(str(game.lastDeactivatedWindow), "HudTestButton");
    // The button going inactive again leaves it on; the edit box going inactive turns it off.
    click(button);
    EXPECT_FALSE(window->imeEnabled);
    EXPECT_EQ(str(game.lastDeactivatedWindow), "HudTestEdit");
    // From one edit box to the next: off for the first, on for the second.
    click(edit);
    click(other);
    EXPECT_TRUE(window->imeEnabled);
    EXPECT_EQ(str(game.lastDeactivatedWindow), "HudTestEdit");
    for (CEGUI::Window* made : {button, edit, other}) {
        windows.destroyWindow(made);
    }
}

TEST_F(MainHudTest, ItemDroppedOnTheGroundFiresTheSlotsDragEvent)
{
    enterCity();
    CEGUI::Window* root = hud("GameMainRoot");
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* slot = windows.createWindow("DefaultWindow", "HudTestSlot");
    root->addChild(slot);
    slot->setArea(CEGUI::UVector2(CEGUI::UDim(0, 300), CEGUI::UDim(0, 300)),
                  CEGUI::USize(CEGUI::UDim(0, 40), CEGUI::UDim(0, 40)));
    slot->setID(3);
    slot->setUserString("DragEventName", "InventoryItem");
    slot->setUserString("SlotName", "Bag");
    CEGUI::Window* item = windows.createWindow("DragContainer", "HudTestItem");
    slot->addChild(item);
    item->setArea(CEGUI::UVector2(CEGUI::UDim(0, 4), CEGUI::UDim(0, 4)),
                  CEGUI::USize(CEGUI::UDim(0, 32), CEGUI::UDim(0, 32)));
    item->setUserString("ID", "123456789012");

    Fired fired({"UI_Drag_InventoryItem-Ground"});
    drag(centre(item), CEGUI::Vector2f(500, 420));
    ASSERT_EQ(fired.lines,
              std::vector<std::string>{"UI_Drag_InventoryItem-Ground OrgSlotName=Bag TarSlotID=0"});
    const DynamicProperty& bag = fired.bags.front();
    EXPECT_EQ(bag.get("OrgSlotID").getInteger(), 3);
    EXPECT_EQ(bag.get("OrgItemID").getDouble(), 123456789012.0);

    // An item whose id is no number is not dropped anywhere.
    item->setUserString("ID", "12abc");
    fired.lines.clear();
    drag(centre(item), CEGUI::Vector2f(500, 420));
    EXPECT_TRUE(fired.lines.empty());
    windows.destroyWindow(slot);
}

} // namespace
