// The director and its controllers on the event bus alone: no window, no GUI, no
// connection. The parts of the game they reach through their neighbours are test doubles
// that record what they are asked.
#include "BattleController.h"
#include "CityController.h"
#include "Director.h"
#include "MainUIController.h"
#include "MessageFields.h"
#include "NpcTalkCtrl.h"
#include "SceneNeighbours.h"
#include "View.h"

#include "EventManager.h"
#include "GlobalDefine.h"
#include "Map.h"
#include "Profiler.h"
#include "QorTestSupport.h"

#include <OgreArchiveManager.h>
#include <OgreFileSystem.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Exposes the controllers' text helpers.
struct Helpers : Controller {
    using Controller::fieldText;
    using Controller::numberText;
    // Parsing lives in MessageFields rather than in Controller, so this forwards to it and lets
    // the tests reach all three text helpers through one type.
    static bool parseNumber(const std::string& text, double& value)
    {
        return MessageFields::parseNumber(text, value);
    }
};

// The args are a copy that stays readable after the event is over. The address is that of the
// table the sender passed, kept only for comparison: a temporary table is gone by the time a test
// looks, so it must not be dereferenced.
struct RecordedEvent {
    std::string name;
    DynamicProperty args;
    const DynamicProperty* address;
};

// Hears every event the controllers fire.
struct Listener : SafeSubscriber {
    // One handler serves every name, so events of different kinds land in a single list and their
    // order of firing can be checked.
    explicit Listener(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            subscribeEvent(name, &Listener::onEvent);
        }
    }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        got.push_back({name, args, &args});
        return 0;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> list;
        for (const RecordedEvent& event : got) {
            list.push_back(event.name);
        }
        return list;
    }
    std::vector<RecordedEvent> got;
};

// A panel that cannot take the event it is sent.
struct FailingPanel : SafeSubscriber {
    // A city start fires this event last of the four that the fixture listens for, so throwing
    // here interrupts a start that is nearly done.
    FailingPanel() { subscribeEvent("UI_HideCharState", &FailingPanel::onEvent); }
    int onEvent(const std::string&, const DynamicProperty&)
    {
        throw std::runtime_error("no window CharState");
    }
};

// A main-screen dialog that notes when it goes.
struct RecordingView : View {
    // Inside the initializers the parameters hide the members of the same name, so each member is
    // set from its parameter. The list is held by reference and written to in the destructor, so
    // it has to outlive the view.
    RecordingView(std::string name, std::vector<std::string>& gone) : name(std::move(name)), gone(gone) {}
    ~RecordingView() override { gone.push_back(name); }
    CEGUI::Window* getRootWindow() override { return nullptr; }
    std::string name;
    std::vector<std::string>& gone;
};

// Values keep the kind they are given, which matters because the controllers tell a number from
// the same digits as text: 1.0 and "1" are different fields to them.
DynamicProperty table(std::initializer_list<std::pair<const char*, PropertyValue>> fields)
{
    DynamicProperty bag;
    for (const auto& field : fields) {
        bag.set(field.first, field.second);
    }
    return bag;
}

// The scene file goes under "1" and the big-map flag under "5". The flag is a double so that tests
// can pass 0.5, a negative or NaN. The 40 under "0" is the number that the log line of a failed
// city start quotes.
DynamicProperty cityTable(const char* scene, double bigMap)
{
    return table({{"0", PropertyValue(40)}, {"1", PropertyValue(scene)}, {"5", PropertyValue(bigMap)}});
}

// Button 0 is the left and 1 the right one. The id is taken as a long long so that negative ids
// can be sent too. No test here looks at the screen position, so it is fixed.
DynamicProperty click(int button, long long id)
{
    return table({{"button", PropertyValue(button)},
                  {"EntityID", PropertyValue(static_cast<Integer>(id))},
                  {"screenX", PropertyValue(120)},
                  {"screenY", PropertyValue(80)}});
}

// The cities' navigation maps, read through a resource system of their own (the director
// draws a frame whenever the rendering library is up, so it stays down here): "town" is two
// cells wide, "port" one.
struct NavigationMaps {
    NavigationMaps()
    {
        // Ogre's other managers write to the default log, so it is created before they are used.
        // The last argument suppresses the file, so no DirectorTests.log appears on disk.
        logs->createLog("DirectorTests.log", true, false, true);
        // The factory must be registered before a location of type "FileSystem" is added below, or
        // Ogre would not know how to open the folder.
        archives->addArchiveFactory(&fileSystem);
        // The stream is a temporary that closes at the end of the statement, so the map is
        // complete on disk before the folder is added as a resource location. The navigation test
        // expects a grid width of 2 and two graph nodes from this text, so they must change
        // together.
        std::ofstream(folder.path() + "/town.smap")
            << "2 1 2 2\nn 0 x 16 z 16\nn 1 x 48 z 16\n1\ne 0 t 1 c 32\n";
        std::ofstream(folder.path() + "/port.smap") << "1 1 1 1\nn 0 x 16 z 16\n0\n";
        groups->addResourceLocation(folder.path(), "FileSystem",
                                    Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    }

    // The order of these members matters, as they are destroyed in reverse: the resource groups
    // let go of their archives while the archive manager and its factory still exist, the log
    // outlasts them all, and the folder is removed last.
    QorTest::TempDir folder{"qor-director"};
    std::unique_ptr<Ogre::LogManager> logs = std::make_unique<Ogre::LogManager>();
    Ogre::FileSystemArchiveFactory fileSystem;
    std::unique_ptr<Ogre::ArchiveManager> archives = std::make_unique<Ogre::ArchiveManager>();
    std::unique_ptr<Ogre::ResourceGroupManager> groups = std::make_unique<Ogre::ResourceGroupManager>();
};

// Each test makes its own Director as a local, so it is destroyed before the event manager, the
// recorders and the resource system held here. The doubles write into the lists below, which a
// test clears when it wants to see one step alone.
class DirectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A handler that throws or refuses a message shows up as a line here, so tests count these
        // lines to tell a reported failure from a silent one.
        events.setErrorSink([this](const std::string& line) { logLines.push_back(line); });
        SceneNeighbours& n = sceneNeighbours();
        // The neighbours are shared by the whole process, so they are emptied first and each test
        // begins with just the doubles installed here.
        n = SceneNeighbours();
        n.showLoading = [this](CEGUI::Window*) { ++loadingShown; };
        n.hideLoading = [this](CEGUI::Window*) { ++loadingHidden; };
        n.makeMainView = [this](const std::string& name) {
            viewsAsked.push_back(name);
            return std::make_unique<RecordingView>(name, viewsGone);
        };
        // This goes into the same list as the dialogs, so that a test can see it happens after the
        // last of them is made.
        n.hideCharState = [this] { viewsAsked.push_back("hideCharState"); };
        // This is the id of "Self" in the city entities below, which makes that entry the player's
        // own character.
        n.ownEntityId = [] { return 5.0; };
        // An unknown id returns false and leaves the result untouched. A found entity is copied
        // with its pointer, so it still refers to the fixture's own property table and a test can
        // compare addresses.
        n.cityEntity = [this](std::int64_t id, SceneNeighbours::Entity& found) {
            const auto entity = cityEntities.find(id);
            if (entity == cityEntities.end()) {
                return false;
            }
            found = entity->second;
            return true;
        };
        // Battle knows id 70 alone, so an id that only the city has, such as 7, is unknown there.
        n.battleEntity = [this](std::int64_t id, SceneNeighbours::Entity& found) {
            if (id != 70) {
                return false;
            }
            found = {"Raider", &battleProperties, 3.0};
            return true;
        };
        // The arguments are joined into one string so that a single comparison covers them all. A
        // right click on Bob gives "Bob|511|CharacterCommonMenu|9", the 9.0 being written without
        // a fraction.
        n.buildPlayerMenu = [this](const std::string& name, int bits, const std::string& menu, double role) {
            menus.push_back(name + "|" + std::to_string(bits) + "|" + menu + "|" + Helpers::numberText(role));
        };
        // The map's name and the characters put on it share one list, so a run reads in order, as
        // in "town" followed by "Bob (own)".
        n.setBigMap = [this](const std::string& base) { bigMaps.push_back(base); };
        n.addToBigMap = [this](const SceneNeighbours::Entity& entity, bool own) {
            bigMaps.push_back(entity.name + (own ? " (own)" : ""));
        };
        ownProperties.set("Name", PropertyValue("Self"));
        bobProperties.set("Name", PropertyValue("Bob"));
        battleProperties.set("Name", PropertyValue("Raider"));
        // The entities point at the property tables above and do not own them. Bob's 9.0 is the
        // value that comes out as the role at the end of his menu line.
        cityEntities = {{5, {"Self", &ownProperties, 1.0}}, {7, {"Bob", &bobProperties, 9.0}}};
    }
    // The doubles capture this fixture, while the neighbours live on after it, so they must be
    // dropped before the fixture is destroyed.
    void TearDown() override { sceneNeighbours() = SceneNeighbours(); }

    // Names come out from the bottom of the stack up: the main screen is at the front and the
    // scene, if there is one, at the back.
    std::vector<std::string> stackNames(const Director& director) const
    {
        std::vector<std::string> names;
        for (const auto& controller : director.getControllers()) {
            names.push_back(controller->getName());
        }
        return names;
    }

    NavigationMaps maps;
    // The engine times every city start.
    Kest::Profiler profiler{[] { return std::int64_t(0); }, [](const std::string&) {}};
    // Declared ahead of the listener, which subscribes as it is constructed and so needs the event
    // manager to exist already, and to be still there when it is destroyed.
    EventManager events;
    std::vector<std::string> logLines;
    int loadingShown = 0;
    int loadingHidden = 0;
    std::vector<std::string> viewsAsked;
    std::vector<std::string> viewsGone;
    std::vector<std::string> menus;
    std::vector<std::string> bigMaps;
    DynamicProperty ownProperties, bobProperties, battleProperties;
    std::map<std::int64_t, SceneNeighbours::Entity> cityEntities;
    // Only these six events are recorded. A check that nothing was heard therefore speaks for
    // these names and no others.
    Listener listener{"UI_checkGuideShow", "UI_MiniMapUIPos", "UI_ChangeExpBarUIPos",
                      "UI_HideCharState",  "UI_SetCharState", "UI_PlayBattleReplay"};
};

TEST(ControllerText, NumbersReadAndWrittenAsTheServerMeansThem)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // The whole text has to be one finite number. Spaces at either end, trailing letters, "nan",
    // "inf" and a value too large for a double, such as 1e999, are all refused.
    const Case cases[] = {{"12", true, 12.0}, {"-3.5", true, -3.5}, {"1e3", true, 1000.0}, {"", false, 0},
                          {"abc", false, 0},  {"12ab", false, 0},   {" 12", false, 0},     {"12 ", false, 0},
                          {"nan", false, 0},  {"inf", false, 0},    {"1e999", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The start value lies outside the results expected here, so the check below also proves
        // that a refused text leaves the caller's value alone.
        double value = -1.0;
        EXPECT_EQ(Helpers::parseNumber(c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : -1.0);
    }
    // Ids travel as doubles and come back from text: whole ones without a fraction, others
    // to the last digit.
    EXPECT_EQ(Helpers::numberText(4242.0), "4242");
    EXPECT_EQ(Helpers::numberText(-7.0), "-7");
    // Fifteen digits are still below 2^53, so the double holds this id exactly and no digit may be
    // lost or turned into an exponent.
    EXPECT_EQ(Helpers::numberText(123456789012345.0), "123456789012345");
    // The comparison after the round trip is exact, which can take up to 17 significant digits for
    // values like 1/3. 1e20 is whole but does not fit a 64-bit integer, so it must not be written
    // by way of one.
    for (double value : {0.1, 1.0 / 3.0, 1.0e20, -2.5e-7}) {
        double back = 0.0;
        ASSERT_TRUE(Helpers::parseNumber(Helpers::numberText(value), back)) << value;
        EXPECT_EQ(back, value);
    }
    // An id reads the same whether a message carries it as text, a double or an integer.
    EXPECT_EQ(Helpers::fieldText(PropertyValue("777")), "777");
    EXPECT_EQ(Helpers::fieldText(PropertyValue(777.0)), "777");
    EXPECT_EQ(Helpers::fieldText(PropertyValue(777)), "777");
}

TEST(ControllerText, CityTablesAndTheirMapNames)
{
    EXPECT_EQ(CityController::baseName("town.scene"), "town");
    // Only the last ".scene" is taken off, and a folder in front is kept.
    EXPECT_EQ(CityController::baseName("a.scene.scene"), "a.scene");
    EXPECT_EQ(CityController::baseName("maps/port.scene"), "maps/port");

    struct Case {
        const char* label;
        DynamicProperty args;
        bool ok;
    };
    // The check looks at the kind of "1" and "5" and at the file ending, not at the flag's value:
    // 0.0 passes as well as 1.0, while "1" as text does not.
    const Case cases[] = {
        {"good", cityTable("town.scene", 1.0), true},
        {"no big map", cityTable("town.scene", 0.0), true},
        {"not a scene", cityTable("town.map", 1.0), false},
        {"no 5", table({{"1", PropertyValue("town.scene")}}), false},
        {"5 as text", table({{"1", PropertyValue("town.scene")}, {"5", PropertyValue("1")}}), false},
        {"1 as number", table({{"1", PropertyValue(3.0)}, {"5", PropertyValue(1.0)}}), false},
    };
    for (const Case& c : cases) {
        // An empty answer means that the table is good; otherwise the text says what is wrong with
        // it.
        EXPECT_EQ(CityController::checkArgs(c.args).empty(), c.ok) << c.label;
    }
}

TEST_F(DirectorTest, StartBuildsTheMainScreenInItsOrderAndSwitchesReplaceOnlyTheScene)
{
    {
        // The director lives in a scope of its own so that the checks at the end can see what its
        // destruction did to the dialogs.
        Director director;
        director.start();
        EXPECT_EQ(stackNames(director), std::vector<std::string>{"GameMainUI"});
        EXPECT_EQ(director.currentControllerName, "");
        // Every dialog but the shared menu, which needs the GUI, then the state panel hidden.
        std::vector<std::string> expected;
        for (const char* name : MainUIController::kViewOrder) {
            if (std::string(name) != "RightClickMenuUI") {
                expected.push_back(name);
            }
        }
        expected.push_back("hideCharState");
        EXPECT_EQ(viewsAsked, expected);
        Controller* mainScreen = director.getControllers().front().get();

        director.switchToCity(cityTable("town.scene", 2.0));
        EXPECT_EQ(stackNames(director), (std::vector<std::string>{"GameMainUI", "CityController"}));
        EXPECT_EQ(director.currentControllerName, "CityController");
        EXPECT_EQ(loadingShown, 1);
        EXPECT_TRUE(director.isLoading());
        EXPECT_EQ(bigMaps, std::vector<std::string>{"town"});
        // The profiler counts starts, so one entry of each kind shows that the city was
        // initialised once for this one switch.
        EXPECT_EQ(profiler.getRecords().at("CityController::init").count, 1);
        EXPECT_EQ(profiler.getRecords().at("CityController::init after scene").count, 1);
        EXPECT_EQ(listener.names(), (std::vector<std::string>{"UI_checkGuideShow", "UI_MiniMapUIPos",
                                                              "UI_ChangeExpBarUIPos", "UI_HideCharState"}));
        // The first three events carry the type of scene and the flag just as it was sent, 2.0 and
        // not merely true. The fourth has its own field and is checked separately.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(listener.got[i].args.get("Type").getString(), "City");
            EXPECT_EQ(listener.got[i].args.get("BigMap").getDouble(), 2.0);
        }
        EXPECT_EQ(listener.got[3].args.get("ForceClose").getInteger(), 1);

        events.fireEvent("_p_56", DynamicProperty());
        EXPECT_EQ(loadingHidden, 1);
        EXPECT_FALSE(director.isLoading());
        // A second 56 hides nothing more.
        events.fireEvent("_p_56", DynamicProperty());
        EXPECT_EQ(loadingHidden, 1);

        listener.got.clear();
        director.switchToBattle(table({{"0", PropertyValue(500)}, {"1", PropertyValue(1.0)}}));
        EXPECT_EQ(stackNames(director), (std::vector<std::string>{"GameMainUI", "BattleController"}));
        // The same address shows that the main screen was kept, not built again under the same
        // name.
        EXPECT_EQ(director.getControllers().front().get(), mainScreen);
        EXPECT_EQ(loadingShown, 2);
        ASSERT_EQ(listener.names(), (std::vector<std::string>{"UI_checkGuideShow", "UI_MiniMapUIPos",
                                                              "UI_ChangeExpBarUIPos", "UI_HideCharState"}));
        EXPECT_EQ(listener.got[0].args.get("Type").getString(), "Battle");
        EXPECT_FALSE(listener.got[0].args.isExist("BigMap"));
        // The city's handlers went with it.
        listener.got.clear();
        // A standing city would answer this message by firing UI_PlayBattleReplay, since "12" is a
        // valid id. Silence shows that its handler is gone.
        events.fireEvent("_p_999", table({{"1", PropertyValue("12")}}));
        EXPECT_TRUE(listener.got.empty());
        EXPECT_TRUE(viewsGone.empty());
    }
    // The main screen's dialogs go in key order.
    std::vector<std::string> sorted = viewsGone;
    // The list is compared with a sorted copy of itself, so it passes only if the dialogs were
    // destroyed in ascending order of name.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(viewsGone, sorted);
    // One fewer than the view order, because RightClickMenuUI was never made here.
    EXPECT_EQ(viewsGone.size(), MainUIController::kViewOrder.size() - 1);
}

TEST_F(DirectorTest, ACityReadsTheNavigationMapOfItsSceneAndCannotStartWithoutOne)
{
    Director director;
    director.start();
    director.switchToCity(cityTable("town.scene", 0.0));
    const auto* town = dynamic_cast<const CityController*>(director.getControllers().back().get());
    ASSERT_NE(town, nullptr);
    ASSERT_NE(town->getNavigationMap(), nullptr);
    EXPECT_EQ(town->getNavigationMap()->getGridWidth(), 2);
    EXPECT_EQ(town->getNavigationMap()->getGraph().numNodes(), 2);

    // No moor.smap was written, so the start fails after the old city has been taken down, and
    // only the main screen remains. The pointer to the town taken above is dangling from here on.
    director.switchToCity(cityTable("moor.scene", 0.0));
    EXPECT_EQ(stackNames(director), std::vector<std::string>{"GameMainUI"});
    EXPECT_EQ(director.currentControllerName, "");
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("dropped message 40: CityController failed to start"), std::string::npos)
        << logLines[0];
    EXPECT_NE(logLines[0].find("moor.smap"), std::string::npos) << logLines[0];
}

TEST_F(DirectorTest, TablesThatCannotMakeACityChangeNothing)
{
    Director director;
    director.start();
    director.switchToCity(cityTable("town.scene", 1.0));
    // Kept to tell the same city from a new one: each refused table must leave this very object on
    // top of the stack.
    const Controller* city = director.getControllers().back().get();
    listener.got.clear();
    struct Case {
        const char* label;
        DynamicProperty args;
        bool logged;
    };
    // A table without a scene file is ignored in silence, while the others name a scene or lack a
    // proper flag and cost one log line each.
    const Case cases[] = {
        {"no scene file", table({{"5", PropertyValue(1.0)}}), false},
        {"not a scene", cityTable("town.map", 1.0), true},
        {"no big-map flag", table({{"0", PropertyValue(40)}, {"1", PropertyValue("other.scene")}}), true},
        {"flag as text", table({{"1", PropertyValue("other.scene")}, {"5", PropertyValue("yes")}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        logLines.clear();
        director.switchToCity(c.args);
        ASSERT_EQ(director.getControllers().size(), 2u);
        EXPECT_EQ(director.getControllers().back().get(), city);
        EXPECT_EQ(director.currentControllerName, "CityController");
        // Still the one showing from the first switch, so a refused table is turned away before
        // the loading screen comes up.
        EXPECT_EQ(loadingShown, 1);
        EXPECT_TRUE(listener.got.empty());
        EXPECT_EQ(logLines.size(), c.logged ? 1u : 0u);
    }
}

TEST_F(DirectorTest, ASceneThatFailsToStartLeavesTheMainScreenAlone)
{
    Director director;
    director.start();
    director.switchToCity(cityTable("town.scene", 0.0));
    {
        // It fails late in its start, once its handlers are in place.
        FailingPanel panel;
        // The port has a navigation map and a valid table, so the panel is the only thing that can
        // make this start fail. The town is already gone by then and does not come back.
        director.switchToCity(cityTable("port.scene", 1.0));
    }

    EXPECT_EQ(stackNames(director), std::vector<std::string>{"GameMainUI"});
    EXPECT_EQ(director.currentControllerName, "");
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("dropped message 40: CityController failed to start: no window CharState"),
              std::string::npos)
        << logLines[0];
    // Nothing of the half-built city still listens.
    listener.got.clear();
    events.fireEvent("_p_999", table({{"1", PropertyValue("12")}}));
    events.fireEvent("Logic_Display_In_Bigmap", table({{"id", PropertyValue(7)}}));
    EXPECT_TRUE(listener.got.empty());

    // The next switch builds on the main screen as the first one did.
    director.switchToBattle(table({{"0", PropertyValue(500)}}));
    EXPECT_EQ(stackNames(director), (std::vector<std::string>{"GameMainUI", "BattleController"}));
}

TEST_F(DirectorTest, TheBigMapFollowsFlagsAboveZeroOnly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares false with everything, so it counts as no big map, just like 0.0 and -1.0,
    // while 0.5 is enough to have one.
    for (double flag : {1.0, 0.5, 0.0, -1.0, nan}) {
        SCOPED_TRACE(flag);
        Director director;
        director.start();
        // The fixture is shared by all passes, so the lists are emptied here to keep one flag's
        // records from reaching the next.
        bigMaps.clear();
        listener.got.clear();
        director.switchToCity(cityTable("town.scene", flag));
        const auto* city = dynamic_cast<const CityController*>(director.getControllers().back().get());
        ASSERT_NE(city, nullptr);
        const bool expected = flag > 0.0;
        EXPECT_EQ(city->hasBigMap(), expected);
        EXPECT_EQ(city->isSubscribedEvent("Logic_Display_In_Bigmap"), expected);
        EXPECT_EQ(bigMaps.size(), expected ? 1u : 0u);
        // The flag is passed on unchanged even when the city has no big map. NaN never equals
        // itself, so it needs a test of its own below.
        const double fired = listener.got.at(0).args.get("BigMap").getDouble();
        EXPECT_TRUE(std::isnan(flag) ? std::isnan(fired) : fired == flag);

        events.fireEvent("Logic_Display_In_Bigmap",
                         table({{"id", PropertyValue(7)}, {"player", PropertyValue(1)}}));
        // Id 99 belongs to nobody, so it adds nothing to the map even when the handler is there.
        events.fireEvent("Logic_Display_In_Bigmap", table({{"id", PropertyValue(99)}}));
        EXPECT_EQ(bigMaps,
                  expected ? (std::vector<std::string>{"town", "Bob (own)"}) : std::vector<std::string>{});
    }
}

TEST_F(DirectorTest, ClicksOnCharactersInTheCityAndInBattle)
{
    Director director;
    director.start();
    director.switchToCity(cityTable("town.scene", 1.0));
    listener.got.clear();
    // The city's NPCs can be talked to while it stands.
    ASSERT_NE(NpcTalkCtrl::instance, nullptr);
    EXPECT_TRUE(NpcTalkCtrl::instance->isSubscribedEvent("Logic_EntityClicked"));

    // Left: the character's state, with its own table.
    events.fireEvent("Logic_EntityClicked", click(0, 7));
    // The unknown id fires nothing, which is why a single event is expected for the two clicks.
    events.fireEvent("Logic_EntityClicked", click(0, 99));
    ASSERT_EQ(listener.names(), std::vector<std::string>{"UI_SetCharState"});
    // Equal addresses show that the event passes on the character's own table and not a copy of
    // it.
    EXPECT_EQ(listener.got[0].address, &bobProperties);

    // Right: the player menu, never for the own character, a negative or an unknown id.
    for (long long id : {5LL, -7LL, 99LL, 7LL}) {
        // Of the four ids, 5 is the player, -7 is negative and 99 is unknown, so only 7 opens a
        // menu.
        events.fireEvent("Logic_EntityClicked", click(1, id));
    }
    EXPECT_EQ(menus, std::vector<std::string>{"Bob|511|CharacterCommonMenu|9"});
    // Clicks with fields of the wrong kind are dropped with a line, not thrown.
    logLines.clear();
    events.fireEvent("Logic_EntityClicked", table({{"button", PropertyValue("left")}}));
    EXPECT_EQ(logLines.size(), 1u);

    director.switchToBattle(table({{"0", PropertyValue(500)}}));
    // The talk controller goes with the city, so a pointer to it must not be kept across a switch.
    EXPECT_EQ(NpcTalkCtrl::instance, nullptr);
    listener.got.clear();
    menus.clear();
    // In battle only the first of these three clicks does anything: 7 is a city id that battle
    // does not know, and a right click opens no menu, even on the known 70.
    events.fireEvent("Logic_EntityClicked", click(0, 70));
    events.fireEvent("Logic_EntityClicked", click(0, 7));
    events.fireEvent("Logic_EntityClicked", click(1, 70));
    ASSERT_EQ(listener.names(), std::vector<std::string>{"UI_SetCharState"});
    EXPECT_EQ(listener.got[0].address, &battleProperties);
    EXPECT_TRUE(menus.empty());
}

TEST_F(DirectorTest, ReplayRequestsPlayOnlyNumericIds)
{
    Director director;
    director.start();
    director.switchToCity(cityTable("town.scene", 1.0));
    listener.got.clear();
    logLines.clear();

    // Of the four messages, "4096" plays. "4096x" fails to parse and the missing "1" has nothing
    // to parse, which makes the two log lines. The last one is valid and so is not logged, though
    // it fires no event here.
    events.fireEvent("_p_999", table({{"0", PropertyValue(999)}, {"1", PropertyValue("4096")}}));
    events.fireEvent("_p_999", table({{"0", PropertyValue(999)}, {"1", PropertyValue("4096x")}}));
    events.fireEvent("_p_999", table({{"0", PropertyValue(999)}}));
    // With "2" the replay goes to the server (648) and nothing plays here.
    events.fireEvent(
        "_p_999", table({{"0", PropertyValue(999)}, {"1", PropertyValue("5")}, {"2", PropertyValue(1.0)}}));

    ASSERT_EQ(listener.names(), std::vector<std::string>{"UI_PlayBattleReplay"});
    EXPECT_EQ(listener.got[0].args.get("id").getDouble(), 4096.0);
    EXPECT_EQ(logLines.size(), 2u);
}

TEST_F(DirectorTest, ALoadingScreenThatFailsToGoCostsOnlyThatMessage)
{
    Director director;
    director.start();
    director.switchToCity(cityTable("town.scene", 1.0));
    // Replaces the fixture's counting double, so loadingHidden stays at 0 until the counting one
    // is put back.
    sceneNeighbours().hideLoading = [](CEGUI::Window*) { throw std::runtime_error("no window Loading"); };
    logLines.clear();

    // The exception stops at the event manager, which logs it and returns as usual. The loading
    // state is cleared all the same, or the director would go on believing that a scene is
    // loading.
    EXPECT_EQ(events.fireEvent("_p_56", DynamicProperty()), 0);
    EXPECT_FALSE(director.isLoading());
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("no window Loading"), std::string::npos) << logLines[0];

    // The next switch shows it again, and the next 56 hides it.
    sceneNeighbours().hideLoading = [this](CEGUI::Window*) { ++loadingHidden; };
    director.switchToBattle(table({{"0", PropertyValue(500)}}));
    EXPECT_TRUE(director.isLoading());
    events.fireEvent("_p_56", DynamicProperty());
    EXPECT_EQ(loadingHidden, 1);
}

TEST_F(DirectorTest, LogoutTakesEveryStepWhateverFails)
{
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qor-director-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    struct Case {
        const char* label;
        bool itemMapFails;
        bool blackListFails;
    };
    const Case cases[] = {{"nothing fails", false, false},
                          {"the item map fails", true, false},
                          {"the blacklist fails", false, true},
                          {"both fail", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::filesystem::path saved = folder / GlobalDefine::kConfigFileName;
        // Removed before each pass, so that finding the file afterwards proves that this logout
        // wrote it and not the one before.
        std::filesystem::remove(saved);
        std::vector<std::string> sent;
        SceneNeighbours& n = sceneNeighbours();
        // The doubles refer to locals of this pass. They are replaced at the start of the next one
        // and dropped in TearDown, and must not be called in between.
        n.sendItemMap = [&] {
            sent.push_back("73");
            if (c.itemMapFails) {
                throw std::runtime_error("item map not loaded");
            }
        };
        n.sendBlackList = [&] {
            sent.push_back("176");
            if (c.blackListFails) {
                throw std::runtime_error("blacklist not loaded");
            }
        };
        // The slash at the end matters: the folder is handed over as plain text, and the settings
        // file is expected directly inside it.
        GlobalDefine settings(Kest::AString(folder.string() + "/"));
        Director director;
        director.start();
        logLines.clear();

        EXPECT_EQ(events.fireEvent("Logout", DynamicProperty()), 0);
        // Both sends are noted before they may throw, so the list shows that the second is tried
        // even when the first has failed.
        EXPECT_EQ(sent, (std::vector<std::string>{"73", "176"}));
        EXPECT_TRUE(std::filesystem::exists(saved)) << "the settings were saved";
        // Each failure costs exactly one line, so the four cases give 0, 1, 1 and 2.
        EXPECT_EQ(logLines.size(), std::size_t(c.itemMapFails) + std::size_t(c.blackListFails));
    }
    std::filesystem::remove_all(folder);
}

} // namespace
