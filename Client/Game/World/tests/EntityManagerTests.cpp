// The city's entities in the real client under the test display (gui, net): the test game
// server shows characters, moves them and names the own one through the client's
// connection; the pointer hovers and clicks them through the input manager and the scene's
// picking; the own character's walks and sit go back to the server as requests.
#include "ClientUnderTest.h"
#include "GameSceneStandIn.h"

#include "CharacterRig.h"

#include "CameraControl.h"
#include "ClickManager.h"
#include "EffectEntityManager.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "HostileNumbers.h"
#include "IGameObject.h"
#include "Map.h"
#include "SampleCity.h"
#include "Scene.h"
#include "SceneNumbers.h"
#include "ServerScript.h"
#include "TerraNode.h"
#include "UserInputActionProxy.h"
#include "WorldScene.h"

#include <OgreCamera.h>
#include <OgreLogManager.h>
#include <OgreRenderWindow.h>
#include <OgreRoot.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace City = QorContent::SampleCity;

// The named events in order, with their bags.
struct EventLog : SafeSubscriber {
    explicit EventLog(std::initializer_list<std::string> names)
    {
        for (const std::string& name : names) {
            subscribeEvent(name, &EventLog::onEvent);
        }
    }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        names.push_back(name);
        bags.push_back(args);
        return 0;
    }
    const DynamicProperty* last(const std::string& name) const
    {
        for (std::size_t i = names.size(); i-- > 0;) {
            if (names[i] == name) {
                return &bags[i];
            }
        }
        return nullptr;
    }
    void clear()
    {
        names.clear();
        bags.clear();
    }
    std::vector<std::string> names;
    std::vector<DynamicProperty> bags;
};

OIS::MouseState mouse(int x, int y)
{
    const Kest::InputManager& input = *Kest::InputManager::getSingletonPtr();
    OIS::MouseState state;
    state.X.abs = x + input.getLeft();
    state.Y.abs = y + input.getTop();
    return state;
}

class EntityManagerTest : public ::testing::Test, protected ClientUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            startClient({"Qor entity test", 1000, 700, "GUI/lua_scripts", "lua_scripts"}));
        addWorldContent(QOR_CONTENT_DIR);
        standIn = std::make_unique<GameSceneStandIn>();
        scene = std::make_unique<Scene>(City::FILE);
        standIn->camera->setBuffMode(0.0f);
        map = std::make_unique<Map>(City::NAVIGATION_FILE);
        manager = std::make_unique<GameEntityManager>(map.get(), 0);
    }
    void TearDown() override
    {
        manager.reset();
        map.reset();
        scene.reset();
        standIn.reset();
        stopClient();
    }

    Ogre::Vector2 screenOf(const Ogre::Vector3& world)
    {
        Ogre::Camera& cam = *standIn->camera->getCamera();
        const Ogre::Vector3 p = cam.getProjectionMatrix() * (cam.getViewMatrix() * world);
        const Ogre::RenderWindow& rw = engine->GetWindow();
        return {(p.x * 0.5f + 0.5f) * float(rw.getWidth()), (0.5f - p.y * 0.5f) * float(rw.getHeight())};
    }
    // The pixel at the middle of the entity's figure.
    Ogre::Vector2 figureOf(std::int64_t id)
    {
        const GameObjectPtr object = manager->getGameEntity(id)->getGameObject();
        const Ogre::FloatRect rect = object->getClickRect();
        return screenOf(object->getPosition() + Ogre::Vector3(0, (rect.top - rect.bottom) * 0.5f, 0));
    }
    static void move(const Ogre::Vector2& at)
    {
        const OIS::MouseState state = mouse(int(at.x), int(at.y));
        Kest::InputManager::getSingleton().mouseMoved(OIS::MouseEvent(nullptr, state));
    }
    static void click(const Ogre::Vector2& at)
    {
        const OIS::MouseState state = mouse(int(at.x), int(at.y));
        Kest::InputManager::getSingleton().mousePressed(OIS::MouseEvent(nullptr, state), OIS::MB_Left);
        Kest::InputManager::getSingleton().mouseReleased(OIS::MouseEvent(nullptr, state), OIS::MB_Left);
    }
    // A character of the sample rig, placed on the ground.
    GameEntity* appear(double id, float x, float z)
    {
        DynamicProperty shown;
        shown.set("CharID", PropertyValue(id));
        shown.set("Motherboard", PropertyValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD));
        events->fireEvent("_p_51", shown, true);
        moveTo(id, x, z, 0.0);
        return manager->getGameEntity(static_cast<std::int64_t>(id));
    }
    void moveTo(double id, double x, double z, double seconds, DynamicProperty move = DynamicProperty())
    {
        move.set("1", PropertyValue(id));
        move.set("2", PropertyValue(x));
        move.set("3", PropertyValue(z));
        move.set("4", PropertyValue(seconds));
        events->fireEvent("_p_55", move, true);
    }
    static DynamicProperty pointer(const Ogre::Vector2& at, const std::string& ids, int button)
    {
        DynamicProperty args;
        args.set("Entities", PropertyValue(ids));
        args.set("screenX", PropertyValue(int(at.x)));
        args.set("screenY", PropertyValue(int(at.y)));
        args.set("button", PropertyValue(button));
        return args;
    }
    std::vector<DynamicProperty> requests(int number) const
    {
        std::vector<DynamicProperty> found;
        for (const DynamicProperty& bag : QorTools::clientBags(server)) {
            if (bag.isExist("0") && bag.get("0").getInteger() == number) {
                found.push_back(bag);
            }
        }
        return found;
    }

    std::unique_ptr<GameSceneStandIn> standIn;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<Map> map;
    std::unique_ptr<GameEntityManager> manager;
};

TEST_F(EntityManagerTest, TheServersCharactersStandMoveAndAnswerThePointerAndTheOwnWalk)
{
    std::vector<std::string> lines;
    ASSERT_TRUE(QorTools::ServerScript::readFile(QOR_GAME_SERVER_SCRIPTS "/world-entities.txt", lines));
    QorTools::ServerScript script(lines);
    script.playOn(server);
    Kest::Handler::useStartupScrambleKey();
    ASSERT_EQ(processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1")), 0);
    ASSERT_TRUE(passUntil([&] { return manager->getOwnPlayerId() == 5.0; }));

    // Three characters; the text id and the id out of range made none.
    GameEntity* own = manager->getGameEntity(5);
    GameEntity* other = manager->getGameEntity(7);
    GameEntity* keeper = manager->getGameEntity(-3);
    ASSERT_TRUE(own && other && keeper);
    EXPECT_EQ(nullptr, manager->getGameEntity(9));
    EXPECT_TRUE(log->contains("dropped message 51: field \"CharID\" is str, not int or flt"));
    EXPECT_TRUE(log->contains("dropped message 45: field \"1\" is no entity id"));
    EXPECT_TRUE(log->contains("dropped message 55: field \"4\" is missing"));

    // Timestamp 0 placed and turned 5, facing -z; -1 left its height to the ground.
    EXPECT_FLOAT_EQ(2592.0f, own->getPosition().x);
    EXPECT_FLOAT_EQ(1952.0f, own->getPosition().z);
    EXPECT_NEAR(0.0f, own->getDirection().x, 1e-5f);
    EXPECT_NEAR(-1.0f, own->getDirection().z, 1e-5f);
    // The past move stood 7 at its target at once; the future one runs the NPC.
    EXPECT_FLOAT_EQ(2720.0f, other->getPosition().x);
    EXPECT_EQ("Stand", other->getAnimation());
    EXPECT_FALSE(keeper->getActivePath().empty()) << "the NPC runs toward its target";

    // 5 is the own character: its own proxy, its speed, and the camera on it.
    ActionProxy* ownProxy = manager->getActionProxy(5);
    ASSERT_NE(nullptr, dynamic_cast<UserInputActionProxy*>(ownProxy));
    EXPECT_EQ(own, ownProxy->entity);
    EXPECT_EQ(manager.get(), manager->getActionProxy(7));
    EXPECT_DOUBLE_EQ(100.0, own->getSpeed());
    EXPECT_EQ(CameraControl::FollowEntity, standIn->camera->getFollowMode());
    const Ogre::Vector2 centre = screenOf(own->getPosition());
    EXPECT_NEAR(500.0f, centre.x, 40.0f) << "the camera looks at 5";

    // Hovering 5, then 7, then the NPC.
    EventLog hovers({"Logic_EntityLeaved", "Logic_EntityLeaved_5", "Logic_EntityLeaved_7",
                     "Logic_EntityHovered", "Logic_EntityHovered_5", "Logic_EntityHovered_7",
                     "Logic_EntityHovered_-3", "UI_SetMouseStyle", "Logic_UpdateEffect"});
    pass();
    move(figureOf(5));
    ASSERT_EQ(5, manager->getHoveredId());
    hovers.clear();
    move(figureOf(7));
    // The manager subscribed before this log: its own mark changes come first.
    EXPECT_EQ((std::vector<std::string>{"Logic_UpdateEffect", "Logic_EntityLeaved", "Logic_EntityLeaved_5",
                                        "Logic_UpdateEffect", "Logic_EntityHovered", "Logic_EntityHovered_7",
                                        "UI_SetMouseStyle"}),
              hovers.names);
    EXPECT_EQ("hand", hovers.last("UI_SetMouseStyle")->get("style").getString());
    EXPECT_EQ(6, hovers.bags[0].get("EffectStatus").getInteger()) << "5's mark goes";
    EXPECT_EQ(1, hovers.bags[3].get("EffectStatus").getInteger()) << "7's mark comes";
    hovers.clear();
    move(figureOf(-3));
    ASSERT_EQ(-3, manager->getHoveredId());
    EXPECT_EQ("talk", hovers.last("UI_SetMouseStyle")->get("style").getString());

    // Insert: the sit request with the own character's facing.
    Kest::InputManager::getSingleton().keyPressed(OIS::KeyEvent(nullptr, OIS::KC_INSERT, 0));
    Kest::InputManager::getSingleton().keyReleased(OIS::KeyEvent(nullptr, OIS::KC_INSERT, 0));
    ASSERT_TRUE(passUntil([&] { return requests(54).size() == 1; }));
    const DynamicProperty sit = requests(54).front();
    EXPECT_NEAR(90.0, sit.get("1").getDouble(), 1e-3);
    EXPECT_DOUBLE_EQ(2592.0, sit.get("2").getDouble());
    EXPECT_DOUBLE_EQ(1952.0, sit.get("3").getDouble());

    // A left click on open ground: the own character runs and the server is told where to
    // and when it arrives; the move marker stands at the end.
    EventLog walks({"Move", "LogicPlayerMoveSuccess", "LogicPlayerMoveFailed"});
    const Ogre::Vector2 ground = screenOf(Ogre::Vector3(2592.0f, 0.0f, 2208.0f));
    move(ground);
    const GameContext::Milliseconds before = standIn->context.getBattleTime();
    click(ground);
    const GameContext::Milliseconds after = standIn->context.getBattleTime();
    ASSERT_NE(nullptr, walks.last("Move"));
    ASSERT_NE(nullptr, walks.last("LogicPlayerMoveSuccess"));
    ASSERT_TRUE(passUntil([&] { return requests(53).size() == 1; }));
    const DynamicProperty walk = requests(53).front();
    const double travel = std::trunc(map->mPathLength / 100.0 * 1000.0) / 1000.0;
    EXPECT_GT(map->mPathLength, 0.0);
    EXPECT_GE(walk.get("1").getDouble() - travel, double(before) / 1000.0 - 1e-6);
    EXPECT_LE(walk.get("1").getDouble() - travel, double(after) / 1000.0 + 1e-6);
    const DynamicProperty& success = *walks.last("LogicPlayerMoveSuccess");
    EXPECT_DOUBLE_EQ(success.get("wx").getDouble(), walk.get("2").getDouble());
    EXPECT_DOUBLE_EQ(success.get("wy").getDouble(), walk.get("3").getDouble());
    EXPECT_NEAR(walks.last("Move")->get("wy").getDouble(), walk.get("3").getDouble(), 32.0);
    EXPECT_FALSE(own->getActivePath().empty()) << "the own character runs at once";
    const Kest::TerraNode* marker = scene->getClickManager().getMoveMarker().getNode();
    ASSERT_NE(nullptr, marker);
    EXPECT_FLOAT_EQ(float(walk.get("2").getDouble()), marker->getPosition().x);
    EXPECT_FLOAT_EQ(float(walk.get("3").getDouble()), marker->getPosition().z);

    // A walk into the sea ends where the ground does: the server gets the replaced end.
    DynamicProperty sea;
    sea.set("wx", PropertyValue(100.0));
    sea.set("wy", PropertyValue(2208.0));
    events->fireEvent("Move", sea, true);
    ASSERT_TRUE(passUntil([&] { return requests(53).size() == 2; }));
    EXPECT_GE(requests(53).back().get("2").getDouble(), double(City::SEA_CELLS * City::CELL_SIZE));
    EXPECT_EQ(nullptr, walks.last("LogicPlayerMoveFailed"));
    EXPECT_TRUE(passUntil([&] { return script.completedRuns() == 1; }));
    EXPECT_TRUE(script.failures().empty()) << testing::PrintToString(script.failures());

    // The own character leaves: its proxy goes, the camera lets go, and the client runs on.
    DynamicProperty gone;
    gone.set("1", PropertyValue(5.0));
    events->fireEvent("_p_45", gone, true);
    EXPECT_EQ(nullptr, manager->getGameEntity(5));
    EXPECT_FALSE(manager->hasActionProxy(5));
    EXPECT_EQ(CameraControl::FollowNone, standIn->camera->getFollowMode());
    events->fireEvent("Move", sea, true);
    EXPECT_EQ(2u, requests(53).size()) << "no own character, no walk";
}

TEST_F(EntityManagerTest, MovesClicksAndDeathsFollowTheirRules)
{
    GameEntity* seven = appear(7, 2720, 1952);
    GameEntity* keeper = appear(-3, 2720, 1952);
    ASSERT_TRUE(seven && keeper);
    EXPECT_EQ(manager.get(), manager->getActionProxy(7));
    standIn->camera->moveOnTerra(2720, 1952, Ogre::Node::TS_WORLD, 0, true);
    pass();

    // A height of -1 leaves the ground height; another one is taken.
    const float ground = seven->getPosition().y;
    DynamicProperty high;
    high.set("7", PropertyValue(-1.0));
    moveTo(7, 2720, 1952, 0.0, high);
    EXPECT_FLOAT_EQ(ground, seven->getPosition().y);
    high.set("7", PropertyValue(40.0));
    moveTo(7, 2720, 1952, 0.0, high);
    EXPECT_FLOAT_EQ(40.0f, seven->getPosition().y);

    // A server move no route reaches (the far edge of the ground, past the last cell) is
    // logged, and the character stays.
    const double future = double(standIn->context.getBattleTime()) / 1000.0 + 60.0;
    moveTo(7, 3072, 1952, future);
    EXPECT_TRUE(log->contains("Map Search Error: CharID: 7 Position: (2720, 1952 To: (3072, 1952)"));
    EXPECT_FLOAT_EQ(2720.0f, seven->getPosition().x);

    // A battle move into the sea: code 1 is logged, the unit stands at the asked point, and
    // the caller learns that it could not go.
    DynamicProperty battle;
    battle.set("x", PropertyValue(100.0));
    battle.set("y", PropertyValue(1952.0));
    battle.set("timestamp", PropertyValue(5.0));
    EXPECT_EQ(GameEntityManager::MoveUnreachable, manager->moveEntity(keeper, battle));
    EXPECT_TRUE(
        log->contains("Map Search Error2: CharID: -3 Position: (2720, 1952 To: (100, 1952) Result: 1"));
    EXPECT_FLOAT_EQ(100.0f, keeper->getPosition().x);
    // From where the battle says it started, not from where it stands.
    battle.set("x", PropertyValue(2592.0));
    battle.set("fx", PropertyValue(2720.0));
    battle.set("fy", PropertyValue(1952.0));
    EXPECT_EQ(GameEntityManager::MoveDone, manager->moveEntity(keeper, battle));
    EXPECT_FALSE(keeper->getActivePath().empty());
    moveTo(-3, 2720, 1952, 0.0);
    pass();

    // Over two characters on one spot the negative id is tried first; a right click marks
    // nothing, a left one does; a click that hits nobody falls through to the ground.
    EventLog clicks({"Logic_EntityClicked", "Logic_UpdateEffect", "UI_PerformClick", "UI_HideCharState"});
    const Ogre::Vector2 both = figureOf(-3);
    events->fireEvent("UI_ClickEntities", pointer(both, "7,-3", 1), true);
    ASSERT_EQ(std::vector<std::string>{"Logic_EntityClicked"}, clicks.names);
    EXPECT_EQ(-3, clicks.bags[0].get("EntityID").getInteger());
    clicks.clear();
    events->fireEvent("UI_ClickEntities", pointer(both, "7", 0), true);
    ASSERT_EQ((std::vector<std::string>{"Logic_EntityClicked", "Logic_UpdateEffect"}), clicks.names);
    EXPECT_EQ("CharacterSelect02", clicks.bags[1].get("EffectFile").getString());
    clicks.clear();
    DynamicProperty miss = pointer(Ogre::Vector2(2, 2), "7,-3,12", 0);
    miss.set("wx", PropertyValue(2592.0));
    miss.set("wy", PropertyValue(2208.0));
    events->fireEvent("UI_ClickEntities", miss, true);
    EXPECT_EQ(std::vector<std::string>{"UI_PerformClick"}, clicks.names);

    // A character that dies and leaves loses its marks and state panel at once.
    clicks.clear();
    DynamicProperty dead;
    dead.set("1", PropertyValue(7.0));
    dead.set("2", PropertyValue(1.0));
    events->fireEvent("Logic_EntityDead", dead, true);
    EXPECT_EQ((std::vector<std::string>{"Logic_UpdateEffect", "UI_HideCharState", "Logic_UpdateEffect"}),
              clicks.names);
    EXPECT_TRUE(seven->getLeaveOnDeath());
    EXPECT_EQ(6, clicks.bags[2].get("EffectStatus").getInteger());

    // The own character's walks: a point on another map is refused with a notice; one that
    // no route reaches is a failed walk that names the point as asked, not a run.
    DynamicProperty own;
    own.set("1", PropertyValue(-3.0));
    own.set("2", PropertyValue(100.0));
    events->fireEvent("_p_50", own, true);
    ASSERT_NE(nullptr, dynamic_cast<UserInputActionProxy*>(manager->getActionProxy(-3)));
    EventLog walks({"UI_Announce", "LogicPlayerMoveFailed", "LogicPlayerMoveSuccess"});
    DynamicProperty elsewhere;
    elsewhere.set("wx", PropertyValue(2592.0));
    elsewhere.set("wy", PropertyValue(2208.0));
    elsewhere.set("LimitMap", PropertyValue("Elsewhere"));
    events->fireEvent("Move", elsewhere, true);
    ASSERT_EQ(std::vector<std::string>{"UI_Announce"}, walks.names);
    EXPECT_NE(std::string::npos, walks.bags[0].get("message").getString().find("not on this map"));
    DynamicProperty here;
    here.set("wx", PropertyValue(3072.0));
    here.set("wy", PropertyValue(1952.5));
    walks.clear();
    events->fireEvent("Move", here, true);
    ASSERT_EQ(std::vector<std::string>{"LogicPlayerMoveFailed"}, walks.names);
    EXPECT_DOUBLE_EQ(3072.0, walks.bags[0].get("wx").getDouble());
    EXPECT_TRUE(keeper->getActivePath().empty());
}

// Every number from outside that becomes a place, a height or a turn in the scene (a server's
// move, a battle's move, a walk a script asks for, the marker of a walk, a trigger area, a
// skill's effects), at values no float holds, no number, and the ground's edges: refused where
// it arrives, with a line, or taken when it lies on the ground; the frames go on (a box of an
// infinite corner once ended the client in the next frame) and every place stays finite.
TEST_F(EntityManagerTest, NumbersNoSceneHoldsAreRefusedWhereTheyArrive)
{
    GameEntity* seven = appear(7, 2720, 1952);
    GameEntity* unit = appear(-3, 2592, 1952);
    ASSERT_TRUE(seven && unit);
    DynamicProperty own;
    own.set("1", PropertyValue(-3.0));
    own.set("2", PropertyValue(100.0));
    events->fireEvent("_p_50", own, true);
    EffectEntityManager effects;
    effects.setEntityLookup([this](std::int64_t id) { return manager->getGameEntity(id); });
    standIn->camera->moveOnTerra(2720, 1952, Ogre::Node::TS_WORLD, 0, true);
    pass();

    const double width = WorldScene::groundWidth();
    const double depth = WorldScene::groundDepth();
    ASSERT_EQ(width, 48 * 64.0);
    ASSERT_EQ(depth, 40 * 64.0);
    struct Value {
        std::string what;
        double value;
        bool ground; // a place on the ground (x), edges included
    };
    std::vector<Value> values;
    for (const QorTest::HostileNumber& n : QorTest::numbersNoSceneHolds()) {
        values.push_back({n.what, n.value, false});
    }
    values.push_back({"past the far edge", width + 0.5, false});
    values.push_back({"the far edge", width, true});
    values.push_back({"the near edge", 0.0, true});
    values.push_back({"inside", 2656.0, true});

    const auto finite = [](const Ogre::Vector3& v) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    };
    EventLog walks({"LogicPlayerMoveFailed", "LogicPlayerMoveSuccess"});
    // Lines of the log since the last look that say a message was dropped, then forgotten.
    const auto dropped = [this](const std::string& what) {
        const std::size_t count = log->count("dropped message " + what);
        log->clear();
        return count;
    };
    for (const Value& v : values) {
        SCOPED_TRACE(v.what);
        const bool coordinate = Kest::SceneNumbers::coordinate(v.value);

        // A server's move that places the character.
        moveTo(7, 2720, 1952, 0.0);
        log->clear();
        moveTo(7, v.value, 1952, 0.0);
        const bool placed = v.ground && v.value > 0.0;
        EXPECT_FLOAT_EQ(seven->getPosition().x, placed ? float(v.value) : 2720.0f);
        EXPECT_EQ(dropped("_p_55"), v.ground ? 0u : 1u);
        // Its height and its facing.
        moveTo(7, 2720, 1952, 0.0);
        const float before = seven->getPosition().y;
        DynamicProperty height;
        height.set("7", PropertyValue(v.value));
        moveTo(7, 2720, 1952, 0.0, height);
        EXPECT_FLOAT_EQ(seven->getPosition().y, coordinate ? float(v.value) : before);
        EXPECT_EQ(dropped("_p_55"), coordinate ? 0u : 1u);
        DynamicProperty facing;
        facing.set("6", PropertyValue(v.value));
        moveTo(7, 2720, 1952, 0.0, facing);
        EXPECT_TRUE(finite(seven->getDirection()));
        EXPECT_EQ(dropped("_p_55"), std::isfinite(v.value) ? 0u : 1u);

        // A battle's move, and one from where the battle says it started.
        DynamicProperty battle;
        battle.set("x", PropertyValue(v.value));
        battle.set("y", PropertyValue(1952.0));
        battle.set("timestamp", PropertyValue(0.0));
        const GameEntityManager::MoveResult result = manager->moveEntity(unit, battle);
        EXPECT_EQ(dropped("moveEntity"), v.ground ? 0u : 1u);
        EXPECT_EQ(result, v.ground ? GameEntityManager::MoveDone : GameEntityManager::MoveUnreachable);
        EXPECT_FLOAT_EQ(unit->getPosition().x, placed ? float(v.value) : 2592.0f);
        battle.set("x", PropertyValue(2592.0));
        battle.set("fx", PropertyValue(v.value));
        battle.set("fy", PropertyValue(1952.0));
        battle.set("timestamp", PropertyValue(5.0));
        manager->moveEntity(unit, battle);
        EXPECT_EQ(dropped("moveEntity"), v.ground ? 0u : 1u);
        unit->standAt(Ogre::Vector3(2592, 0, 1952), true);

        // A walk a script asks for, and the marker of a walk.
        walks.clear();
        DynamicProperty walk;
        walk.set("wx", PropertyValue(v.value));
        walk.set("wy", PropertyValue(1952.0));
        events->fireEvent("Move", walk, true);
        EXPECT_EQ(walks.names.empty(), !v.ground);
        EXPECT_EQ(dropped("Move: the place is outside the scene"), v.ground ? 0u : 1u);
        events->fireEvent("LogicPlayerMoveSuccess", walk, true);
        EXPECT_EQ(dropped("LogicPlayerMoveSuccess: the place is outside the scene"), v.ground ? 0u : 1u);
        unit->standAt(Ogre::Vector3(2592, 0, 1952), true);

        // A trigger area with a corner and its barrier's turn there.
        DynamicProperty area;
        area.set("X1", PropertyValue(v.value));
        area.set("Y1", PropertyValue(1900.0));
        area.set("X2", PropertyValue(2800.0));
        area.set("Y2", PropertyValue(2000.0));
        area.set("D", PropertyValue(v.value));
        area.set("CharID", PropertyValue(40.0));
        events->fireEvent("_p_52", area, true);
        EXPECT_EQ(dropped("_p_52"), v.ground ? 0u : 1u);

        // A skill's effects from there.
        DynamicProperty skill;
        for (const char* key :
             {"Name", "OriginEffect", "FlightEffect", "TargetEffect", "OriginEffectType", "FlightEffectType",
              "TargetEffectType", "OriginSound", "FlightSound", "TargetSound"}) {
            skill.set(key, PropertyValue(std::string(key) == "Name" ? "hostile" : ""));
        }
        skill.set("From", PropertyValue(static_cast<Integer>(7)));
        skill.set("To", PropertyValue(static_cast<Integer>(-3)));
        skill.set("OriginX", PropertyValue(v.value));
        skill.set("OriginY", PropertyValue(v.value));
        skill.set("OriginZ", PropertyValue(1952.0));
        skill.set("ToX", PropertyValue(2592.0));
        skill.set("ToY", PropertyValue(0.0));
        skill.set("ToZ", PropertyValue(1952.0));
        events->fireEvent("Logic_Add_A_New_Skill", skill, true);
        EXPECT_EQ(dropped("Logic_Add_A_New_Skill"), coordinate ? 0u : 1u);

        // The frames go on, and nothing stands where no float holds it.
        pass();
        pass();
        for (GameEntity* e : {seven, unit}) {
            EXPECT_TRUE(finite(e->getPosition()));
            EXPECT_TRUE(finite(e->getDirection()));
        }
        EXPECT_TRUE(finite(standIn->camera->getCamera()->getDerivedPosition()));
    }
}

// Names come from the server at any length: a character's own, its union's and its army's are
// cut where they arrive to what the game shows (a role's 24 characters, a group's 32), so that
// no label over a head, panel or menu measures more; a character keeps every other key whole.
TEST_F(EntityManagerTest, NamesAreCutWhereTheyArriveToWhatTheGameShows)
{
    // A character of ordinary names first, so that what is measured is the names' part.
    ASSERT_NE(nullptr, appear(7, 2720, 1952));
    pass();
    const std::string huge(65536, 'W');
    const std::string wide = "\u6D4B" + std::string(40, 'x');
    DynamicProperty shown;
    shown.set("CharID", PropertyValue(8.0));
    shown.set("Motherboard", PropertyValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD));
    shown.set("Name", PropertyValue(huge));
    shown.set("UnionName", PropertyValue(wide));
    shown.set("ArmyName", PropertyValue(huge));
    shown.set("Motto", PropertyValue(huge));
    const auto start = std::chrono::steady_clock::now();
    events->fireEvent("_p_51", shown, true);
    moveTo(8, 2720, 1952, 0.0);
    pass();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    GameEntity* eight = manager->getGameEntity(8);
    ASSERT_NE(nullptr, eight);
    EXPECT_EQ(eight->getName(), std::string(24, 'W'));
    EXPECT_EQ(eight->getProperties().get("Name").getString(), std::string(24, 'W'));
    EXPECT_EQ(eight->getProperties().get("UnionName").getString(), "\u6D4B" + std::string(31, 'x'));
    EXPECT_EQ(eight->getProperties().get("ArmyName").getString(), std::string(32, 'W'));
    EXPECT_EQ(eight->getProperties().get("Motto").getString(), huge);
    std::cout << "[ frame    ] a character of 64 KiB names: shown in " << ms << " ms" << std::endl;
}

TEST_F(EntityManagerTest, AWalkToGroundNoRouteReachesIsNeitherRunNorSent)
{
    // Three cells in a row, the last one cut off: a search toward it finds only the cell the
    // character stands in, a route of one point.
    {
        std::ofstream island(root + "/Island.smap");
        island << "3 1 3 3\nn 0 x 16 z 16\nn 1 x 48 z 16\nn 2 x 80 z 16\n2\ne 0 t 1 c 32\ne 1 t 0 c 32\n";
    }
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.addResourceLocation(root, "FileSystem", "Island");
    groups.initialiseResourceGroup("Island");
    Map island("Island.smap");
    island.searchPath(Ogre::Vector2(16, 16), Ogre::Vector2(80, 16));
    ASSERT_EQ(1u, island.getPath().size());

    manager = std::make_unique<GameEntityManager>(&island, 0);
    std::vector<std::string> lines = {"wait 53"};
    QorTools::ServerScript script(lines);
    script.playOn(server);
    Kest::Handler::useStartupScrambleKey();
    ASSERT_EQ(processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1")), 0);
    GameEntity* own = appear(5, 16, 16);
    ASSERT_NE(nullptr, own);
    DynamicProperty self;
    self.set("1", PropertyValue(5.0));
    self.set("2", PropertyValue(100.0));
    events->fireEvent("_p_50", self, true);
    ASSERT_NE(nullptr, dynamic_cast<UserInputActionProxy*>(manager->getActionProxy(5)));

    EventLog walks({"LogicPlayerMoveFailed", "LogicPlayerMoveSuccess", "Logic_Report_Position"});
    DynamicProperty cutOff;
    cutOff.set("wx", PropertyValue(80.5));
    cutOff.set("wy", PropertyValue(16.5));
    events->fireEvent("Move", cutOff, true);
    ASSERT_EQ(std::vector<std::string>{"LogicPlayerMoveFailed"}, walks.names);
    EXPECT_DOUBLE_EQ(80.5, walks.bags[0].get("wx").getDouble());
    EXPECT_TRUE(own->getActivePath().empty()) << "no run on the spot";
    pass();
    EXPECT_EQ(16.0f, own->getPosition().x);

    // The next walk that has somewhere to go is the first request the server gets.
    DynamicProperty reachable;
    reachable.set("wx", PropertyValue(48.0));
    reachable.set("wy", PropertyValue(16.0));
    events->fireEvent("Move", reachable, true);
    ASSERT_TRUE(passUntil([&] { return script.completedRuns() == 1; }));
    ASSERT_EQ(1u, requests(53).size());
    EXPECT_DOUBLE_EQ(48.0, requests(53).front().get("2").getDouble());
    manager.reset();
}

} // namespace
