// The navigation map read from small hand-written ".smap" files through Ogre's resource
// system (a root without a render system), and the route queries on it; then routes on the
// sample city's own map, as the map maker writes it.
#include "EventManager.h"
#include "LogCapture.h"
#include "Map.h"
#include "Profiler.h"
#include "SampleCity.h"

#include <OgreException.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace City = QorContent::SampleCity;

class NavigationMap : public ::testing::Test {
protected:
    NavigationMap()
    {
        logs = std::make_unique<Ogre::LogManager>();
        logs->createLog("MapTests.log", true, false, true);
        root = std::make_unique<Ogre::Root>("", "", "");
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(
            QOR_WORLD_TEST_DATA "/maps", "FileSystem",
            Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    }
    ~NavigationMap() override
    {
        root.reset();
        logs.reset();
    }

    // Slot by slot: '.' a walkable node, 'X' a slot without one.
    static std::string slots(const Map& map)
    {
        std::string out;
        for (int i = 0; i < map.getGraph().numNodes(); ++i) {
            out += map.getGraph().isNodePresent(i) ? '.' : 'X';
        }
        return out;
    }

    // The used edge slots of a node, as the nodes they lead to, in slot order.
    static std::vector<int> edgesOf(const Map& map, int node)
    {
        std::vector<int> out;
        for (const Cortex::GraphEdge& edge : map.getGraph().getEdges(node)) {
            if (edge.from != Cortex::InvalidNodeIndex) {
                out.push_back(edge.to);
            }
        }
        return out;
    }

    std::unique_ptr<Ogre::LogManager> logs;
    std::unique_ptr<Ogre::Root> root;
    // The map's trigger areas subscribe to it.
    EventManager events;
    // The map times its own teardown.
    Kest::Profiler profiler{nullptr, [](const std::string&) {}};
};

TEST_F(NavigationMap, RecordsFillTheirSlotsAndDamagedFilesLoadWhatCameBeforeTheDamage)
{
    struct Case {
        const char* file;
        int width, height;
        std::string slots;
        bool logged;
    } cases[] = {
        // Skipped indices are holes.
        {"skips.smap", 5, 3, ".....XX.XX....X", false},
        {"corridor.smap", 6, 3, "...XXX.X.XXX...XXX", false},
        // A record out of order is never taken, and the slots after it stay empty.
        {"disorder.smap", 4, 1, ".X.X", true},
        // A word where a number belongs ends the reading at that record.
        {"malformed.smap", 4, 1, ".XXX", true},
        // Label words of any length.
        {"longlabel.smap", 2, 1, "..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EngineTest::LogCapture log;
        Map map(c.file);
        EXPECT_EQ(c.width, map.getGridWidth());
        EXPECT_EQ(c.height, map.getGridHeight());
        EXPECT_EQ(c.slots, slots(map));
        EXPECT_EQ(c.logged, log.count(std::string("Map ") + c.file + ": ") > 0) << log.text();
    }

    // The edges after an out-of-order record are still read; those to empty slots are not
    // stored.
    Map disorder("disorder.smap");
    EXPECT_EQ(std::vector<int>{2}, edgesOf(disorder, 0));
    EXPECT_EQ(std::vector<int>{0}, edgesOf(disorder, 2));
    EXPECT_TRUE(edgesOf(disorder, 3).empty());
    Map malformed("malformed.smap");
    EXPECT_TRUE(edgesOf(malformed, 0).empty());
    Map longLabel("longlabel.smap");
    EXPECT_EQ(std::vector<int>{1}, edgesOf(longLabel, 0));
    EXPECT_DOUBLE_EQ(48.0, longLabel.getGraph().getNode(1).position.x);
}

TEST_F(NavigationMap, ANodeKeepsFourEdgesAndEachConnectionOncePerDirection)
{
    Map map("edges.smap");
    // The fifth record for node 4 is dropped from its list; its reverse still fits node
    // 0's. The repeated and reversed records add nothing; ends outside the table nothing.
    EXPECT_EQ((std::vector<int>{1, 3, 5, 7}), edgesOf(map, 4));
    EXPECT_EQ((std::vector<int>{4, 1}), edgesOf(map, 0));
    EXPECT_EQ((std::vector<int>{4, 0}), edgesOf(map, 1));
    EXPECT_EQ((std::vector<int>{4}), edgesOf(map, 3));
}

TEST_F(NavigationMap, StartInABlockedCellBeginsAtTheFirstWalkableNeighbourOfItsRow)
{
    Map map("skips.smap");
    struct Case {
        Ogre::Vector2 start;
        Cortex::Vector2D expectedStart;
    } cases[] = {
        {{50, 20}, {50, 20}},   // a walkable cell keeps its point
        {{48, 48}, {80, 48}},   // left empty, right taken
        {{100, 40}, {80, 48}},  // left taken first
        {{16, 48}, {16, 80}},   // first column: nothing to its left; right empty; next row
        {{150, 50}, {144, 16}}, // last column: nothing to its right; next row empty; row above
        {{150, 90}, {112, 80}}, // last cell of the grid
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start.x << ", " << c.start.y);
        ASSERT_EQ(0, map.searchPath(c.start, Ogre::Vector2(20, 20)));
        Cortex::Path path;
        map.takePath(path);
        ASSERT_GE(path.size(), 2u);
        EXPECT_EQ(c.expectedStart, path.front());
        EXPECT_EQ(Cortex::Vector2D(20, 20), path.back());
    }
}

TEST_F(NavigationMap, PointsOutsideTheGridAreNotSearched)
{
    Map map("skips.smap");
    ASSERT_EQ(0, map.searchPath(Ogre::Vector2(20, 20), Ogre::Vector2(140, 20)));
    const double length = map.mPathLength;
    EXPECT_DOUBLE_EQ(120.0, length);
    struct Case {
        Ogre::Vector2 point;
        int asStart, asEnd;
    } cases[] = {
        {{160, 20}, 2, 2}, // column = width
        {{20, 96}, 2, 2},  // row = height
        {{-40, 20}, 2, 2}, // column -1
        {{20, -33}, 2, 2}, // row -1
        // The far corner cell is inside but empty: as a start its left neighbour begins the
        // route, as an end the walk back finds that neighbour.
        {{159, 95}, 0, 1},
        {{-10, 20}, 0, 0}, // truncated toward zero: column 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y);
        ASSERT_EQ(0, map.searchPath(Ogre::Vector2(20, 20), Ogre::Vector2(140, 20)));
        EXPECT_EQ(c.asStart, map.searchPath(c.point, Ogre::Vector2(20, 20)));
        if (c.asStart == 2) {
            // Nothing searched: the last route stays.
            EXPECT_DOUBLE_EQ(length, map.mPathLength);
            EXPECT_EQ(2u, map.getPath().size());
        }
        EXPECT_EQ(c.asEnd, map.searchPath(Ogre::Vector2(20, 20), c.point));
    }
    // A start with no walkable cell at or beside it.
    Map sliver("sliver.smap");
    EXPECT_EQ(2, sliver.searchPath(Ogre::Vector2(16, 16), Ogre::Vector2(48, 48)));
}

TEST_F(NavigationMap, ABlockedEndIsWalkedBackTowardTheStart)
{
    Map map("corridor.smap");
    // Three cells back from the end lies the walkable cell 8; the route goes round the hole
    // at cell 7.
    EXPECT_EQ(1, map.searchPath(Ogre::Vector2(16, 48), Ogre::Vector2(176, 48)));
    EXPECT_EQ(Cortex::Vector2D(80, 48), map.getPath().back());
    // Round the hole, not through it: longer than the 64 units straight across.
    const double length = map.mPathLength;
    EXPECT_GT(length, 100.0);
    EXPECT_LE(length, 128.0);

    Cortex::Path taken;
    map.takePath(taken);
    EXPECT_EQ(Cortex::Vector2D(80, 48), taken.back());
    EXPECT_DOUBLE_EQ(length, Cortex::pathLength(taken));
    EXPECT_TRUE(map.getPath().empty());
    EXPECT_DOUBLE_EQ(length, map.mPathLength);

    // A walkable end is kept as asked.
    EXPECT_EQ(0, map.searchPath(Ogre::Vector2(16, 16), Ogre::Vector2(70, 90)));
    EXPECT_EQ(Cortex::Vector2D(70, 90), map.getPath().back());

    // The line back from (65, 1) crosses the start's cell only in a corner shorter than a
    // step, so the walk passes the start without finding a cell.
    Map sliver("sliver.smap");
    EXPECT_EQ(2, sliver.searchPath(Ogre::Vector2(33, 33), Ogre::Vector2(65, 1)));
    // On a line through the cell's middle the walk finds it.
    EXPECT_EQ(1, sliver.searchPath(Ogre::Vector2(48, 40), Ogre::Vector2(80, 40)));
    EXPECT_EQ(Cortex::Vector2D(48, 48), sliver.getPath().back());
}

// The banner lines the map queues for the player.
class Announcements : public SafeSubscriber {
public:
    Announcements() { subscribeEvent("UI_Announce", &Announcements::onAnnounce); }
    int onAnnounce(const std::string&, const DynamicProperty& args)
    {
        EXPECT_EQ(args.get("type").getString(), "System");
        messages.push_back(args.get("message").getString());
        return 0;
    }
    std::vector<std::string> messages;
};

TEST_F(NavigationMap, ACycleInTheSearchIsLoggedEachTimeAndShownOncePerMapOnTheNextFrame)
{
    // The map joins its first cell to itself; the last cell cannot be reached.
    const Ogre::Vector2 start(16, 16);
    const Ogre::Vector2 unreachable(112, 16);
    const std::string line = "Map: path search: Cortex Error: Cycling!";
    Announcements banner;
    EngineTest::LogCapture log;
    ::testing::internal::CaptureStderr();

    Map map("selfloop.smap");
    EXPECT_EQ(0, map.searchPath(start, unreachable));
    EXPECT_EQ(log.count(line), 1u) << log.text();
    // Nothing is shown from inside the search: the line waits for the next frame's events.
    EXPECT_TRUE(banner.messages.empty());
    events.dispatchQueued();
    ASSERT_EQ(banner.messages.size(), 1u);
    EXPECT_EQ(banner.messages[0], "[font='DroidSansFallback14'][colour='FFFF3C3C']Cortex Error: Cycling!");

    // The same fault again: logged, not shown again.
    map.searchPath(start, unreachable);
    events.dispatchQueued();
    EXPECT_EQ(log.count(line), 2u);
    EXPECT_EQ(banner.messages.size(), 1u);
    // A search without a cycle reports nothing.
    EXPECT_EQ(0, map.searchPath(start, Ogre::Vector2(48, 16)));
    EXPECT_EQ(log.count(line), 2u);

    // Another map shows its own fault.
    Map next("selfloop.smap");
    next.searchPath(start, unreachable);
    events.dispatchQueued();
    EXPECT_EQ(banner.messages.size(), 2u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(NavigationMap, FileNamesComeFromTheSceneNameAndStayInsideTheGameData)
{
    struct Case {
        const char* scene;
        const char* map;
    } names[] = {
        {"Maps/SampleCity.scene", "Maps/SampleCity.smap"},
        {"city", "city.smap"},
        {"scenes/battle.scene", "scenes/battle.smap"},
        {"a.scene.scene", "a.scene.smap"},
    };
    for (const Case& c : names) {
        EXPECT_EQ(c.map, Map::navigationFileName(c.scene));
    }

    for (const char* name : {"/etc/passwd.smap", "../skips.smap", "maps/../../x.smap", "maps\\..\\x.smap",
                             "C:\\x.smap", "skips", ".smap"}) {
        EngineTest::LogCapture log;
        EXPECT_THROW(Map map(name), Ogre::InvalidParametersException) << name;
        EXPECT_EQ(log.count(std::string("Map refused the navigation file name '") + name + "'"), 1u)
            << name << "\n"
            << log.text();
    }
    EXPECT_THROW(Map map("NoSuchCity.smap"), Ogre::FileNotFoundException);
}

// The sample city's map, written by the map maker from the city's walk cells. The plateaus
// stand a cliff layer up, ringed by a tile of cliff on every side, with no ramp: routes across
// the city go around them, and none leads onto them. The sea west of the shore is no
// one's ground.
class SampleCityRoutes : public NavigationMap {
protected:
    SampleCityRoutes()
    {
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(
            std::string(QOR_CONTENT_DIR) + "/" + City::FOLDER, "FileSystem", "SampleCityNavigation");
    }

    // The plateau with its cliff ring in world units: from the tiles left of and above its
    // first vertex to the tiles ending at its last.
    static Ogre::FloatRect cliffBounds(const City::Plateau& plateau)
    {
        const float tile = 2.0f * City::CELL_SIZE;
        return Ogre::FloatRect(float(plateau.x0 - 1) * tile, float(plateau.y0 - 1) * tile,
                               float(plateau.x1 + 1) * tile, float(plateau.y1 + 1) * tile);
    }

    // Where a route must never pass: strictly inside a plateau's bounds, or in the sea.
    static std::string forbidden(double x, double z)
    {
        for (const City::Plateau& plateau : {City::ROCK_PLATEAU, City::EARTH_PLATEAU}) {
            const Ogre::FloatRect r = cliffBounds(plateau);
            if (x > r.left && x < r.right && z > r.top && z < r.bottom) {
                return "over a plateau";
            }
        }
        return x < double(City::SEA_CELLS * City::CELL_SIZE) ? "in the sea" : "";
    }

    // Every point a route passes, each few units along its segments, and each corner's cell
    // a walkable node.
    static void expectClear(const Map& map, const Cortex::Path& route)
    {
        ASSERT_GE(route.size(), 2u);
        const Cortex::Vector2D* previous = nullptr;
        for (const Cortex::Vector2D& point : route) {
            EXPECT_NE(-1, Cortex::nodeAt(map.getGraph(), point.x, point.y)) << point.x << " " << point.y;
            if (previous) {
                const double length = (point - *previous).length();
                for (double along = 0; along <= length; along += 4.0) {
                    const Cortex::Vector2D at = *previous + (point - *previous) * (along / length);
                    const std::string where = forbidden(at.x, at.y);
                    ASSERT_TRUE(where.empty())
                        << "the route passes " << where << " at " << at.x << " " << at.y;
                }
            }
            previous = &point;
        }
    }

    static constexpr const char* kMap = "SampleCity.smap";
};

TEST_F(SampleCityRoutes, RoutesAcrossTheCityGoAroundTheCliffsAndEndWhereAsked)
{
    Map map(Map::navigationFileName(City::FILE));
    EXPECT_EQ(2 * City::WIDTH, map.getGridWidth());
    EXPECT_EQ(2 * City::HEIGHT, map.getGridHeight());

    struct Case {
        const char* what;
        Ogre::Vector2 start, end;
    } cases[] = {
        {"east to west past the rock plateau", {2700, 768}, {1600, 768}},
        {"south to north past the earth plateau", {1400, 2400}, {1400, 1400}},
        {"the longest: the north-east corner's land to the south-west shore",
         {City::LONGEST_ROUTE_START.x, City::LONGEST_ROUTE_START.z},
         {City::LONGEST_ROUTE_END.x, City::LONGEST_ROUTE_END.z}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, map.searchPath(c.start, c.end));
        const Cortex::Path& route = map.getPath();
        ASSERT_FALSE(route.empty());
        EXPECT_EQ(Cortex::Vector2D(c.start.x, c.start.y), route.front());
        EXPECT_EQ(Cortex::Vector2D(c.end.x, c.end.y), route.back());
        expectClear(map, route);
        // Around the plateau, not across it: longer than the straight line.
        EXPECT_GT(map.mPathLength, (c.end - c.start).length());
        EXPECT_DOUBLE_EQ(Cortex::pathLength(route), map.mPathLength);
    }
}

TEST_F(SampleCityRoutes, GoalsOnAPlateauOrInTheSeaAreAnsweredAsTheQueryRulesSay)
{
    Map map(kMap);
    // The rock plateau's top is walkable ground joined to nothing below. Up or down, the
    // search finds no way and the route is the start alone, of length 0, in place of the
    // last one: the walkers take fewer than two points for no route.
    const Ogre::Vector2 below(2700, 768);
    const Ogre::Vector2 top(2176, 768);
    for (const auto& [from, to] : {std::pair{below, top}, std::pair{top, below}}) {
        ASSERT_EQ(0, map.searchPath(below, Ogre::Vector2(1600, 768)));
        ASSERT_GT(map.mPathLength, 0.0);
        EXPECT_EQ(0, map.searchPath(from, to));
        EXPECT_EQ(Cortex::Path{Cortex::Vector2D(from.x, from.y)}, map.getPath());
        EXPECT_EQ(0.0, map.mPathLength);
    }
    // Up there one walks about freely.
    EXPECT_EQ(0, map.searchPath(top, Ogre::Vector2(2000, 600)));
    EXPECT_FALSE(map.getPath().empty());

    struct Case {
        const char* what;
        Ogre::Vector2 start, end;
        Cortex::Vector2D reached;
    } cases[] = {
        // Stepping back east from the sea, the first walkable cell is column 12 of row 31.
        {"in the sea", {1000, 1000}, {100, 1000}, {400, 1008}},
        // From the west, the cliff tile 29 is blocked and cell 57 before it is not.
        {"on the rock plateau's cliff", {1600, 800}, {1888, 800}, {1840, 816}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(1, map.searchPath(c.start, c.end));
        EXPECT_EQ(c.reached, map.getPath().back());
        expectClear(map, map.getPath());
    }

    // Outside the city: nothing searched, the last route kept.
    const Cortex::Path kept = map.getPath();
    EXPECT_EQ(2, map.searchPath(Ogre::Vector2(1000, 1000), Ogre::Vector2(3072, 1000)));
    EXPECT_EQ(kept, map.getPath());
}

} // namespace
