#pragma once

// The sample city that the map maker writes, "Maps/SampleCity.scene": what tests and the
// run command rely on.
namespace QorContent::SampleCity {

constexpr const char* FOLDER = "Maps";
constexpr const char* FILE = "SampleCity.scene";
// The scene's name without ".scene", and the big map's picture of it: the image set
// "BigMap_SampleCity" with the one image "map", 12 pixels a tile, in "BigMap/".
constexpr const char* MAP_NAME = "SampleCity";
constexpr const char* BIG_MAP_FOLDER = "BigMap";
// The minimap's picture of the same view beside it, 4 pixels a tile, in "BigMap/".
constexpr const char* MINI_MAP_FILE = "SampleCity_minimap.dds";
constexpr int MINI_MAP_PIXELS_PER_TILE = 4;
// Its navigation map beside it: a node per walkable half-tile cell (32 units square) on a
// grid of 2 * WIDTH x 2 * HEIGHT cells, joined to its walkable neighbours in four directions.
constexpr const char* NAVIGATION_FILE = "SampleCity.smap";
constexpr int CELL_SIZE = 32;
constexpr int WIDTH = 48;  // tiles along x: page columns of 32 and 16
constexpr int HEIGHT = 40; // tiles along z: page rows of 32 and 8
constexpr int SHORE = 8;   // vertices west of this column lie under the sea
constexpr float SEA_HEIGHT = -20;
// Walk cells west of this cell column are sea: no one walks there.
constexpr int SEA_CELLS = 2 * SHORE - 4;
// The longest walk across the city, in world units (the middles of two walk cells): from the
// walkable cell nearest the north-east corner (the beaches take the corner itself) to the
// cell farthest from it, on the south-west shore, around both plateaus.
struct Point {
    float x, z;
};
constexpr Point LONGEST_ROUTE_START{93 * CELL_SIZE + CELL_SIZE / 2, 2 * CELL_SIZE + CELL_SIZE / 2};
constexpr Point LONGEST_ROUTE_END{12 * CELL_SIZE + CELL_SIZE / 2, 79 * CELL_SIZE + CELL_SIZE / 2};
// The two plateaus one layer up, in vertex coordinates (first and last column and row);
// cliff pieces line their rims.
struct Plateau {
    int x0, y0, x1, y1;
    bool holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};
constexpr Plateau ROCK_PLATEAU{30, 8, 38, 16};
constexpr Plateau EARTH_PLATEAU{18, 26, 26, 32};
constexpr const char* EFFECT_TEMPLATE = "Effect/Triggerblock";

// The town on the floor. Its east, north and south rims fall into the sea over this many
// vertices, so that sea lies beyond every edge; walk cells whose middle the sea covers are
// sea.
constexpr int BEACH = 2;
// Dirt roads of the clay surface over the meadow: straight runs between tile points, the
// vertices within ROAD_HALF_WIDTH tiles of a run turning to clay. The harbour road runs
// east from the shore, the market road south from it past the square where people meet.
struct Road {
    float x0, y0, x1, y1;
};
constexpr Road ROADS[] = {{8.5f, 20.5f, 48, 20.5f}, {38.5f, 20.5f, 38.5f, 40}};
constexpr float ROAD_HALF_WIDTH = 1.2f;

// The town's placed meshes (in "StaticGeometry/", each with its origin on the ground in the
// middle of its footprint), after the two small sample meshes: x and y in tiles, the
// footprint in walk cells (two a tile, an even number on a tile's edge, an odd one in a
// tile's middle), centred there. The footprint's walk cells are barred
// (kind BARRED_CELL): no one walks into a wall or a trunk, and the navigation map has no node
// there.
struct Placed {
    const char* mesh;
    float x, y;
    int cellsX, cellsY;
    // Whether the walk cell (cx, cy) lies in the footprint: its middle does.
    constexpr bool covers(int cx, int cy) const
    {
        const float left = x * 2 - float(cellsX) / 2, top = y * 2 - float(cellsY) / 2;
        return float(cx) + 0.5f > left && float(cx) + 0.5f < left + float(cellsX) && float(cy) + 0.5f > top &&
               float(cy) + 0.5f < top + float(cellsY);
    }
};
constexpr int BARRED_CELL = 2;
constexpr Placed TOWN[] = {
    {"town_house.mesh", 34, 31, 4, 4},       {"town_hall.mesh", 34.5f, 25, 6, 4},
    {"town_house.mesh", 42, 24.5f, 4, 4},    {"town_house.mesh", 45, 24.5f, 4, 4},
    {"town_tower.mesh", 41.5f, 17.5f, 4, 4}, {"town_house.mesh", 44.5f, 17, 4, 4},
    {"town_house.mesh", 12, 23.5f, 4, 4},    {"town_house.mesh", 15, 17, 4, 4},
    {"town_hall.mesh", 20, 23.5f, 6, 4},     {"town_house.mesh", 35, 36.5f, 4, 4},
    {"town_house.mesh", 43, 36.5f, 4, 4},    {"town_tree.mesh", 31, 34, 2, 2},
    {"town_pine.mesh", 29, 37, 2, 2},        {"town_tree.mesh", 46, 31, 2, 2},
    {"town_pine.mesh", 46, 35, 2, 2},        {"town_tree.mesh", 27, 23, 2, 2},
    {"town_pine.mesh", 28, 18, 2, 2},        {"town_tree.mesh", 23, 36, 2, 2},
    {"town_pine.mesh", 17, 35, 2, 2},        {"town_tree.mesh", 12, 35, 2, 2},
    {"town_tree.mesh", 11, 29, 2, 2},        {"town_pine.mesh", 28, 5, 2, 2},
    {"town_tree.mesh", 20, 6, 2, 2},         {"town_pine.mesh", 14, 10, 2, 2},
    {"town_tree.mesh", 44, 6, 2, 2},         {"town_pine.mesh", 45, 11, 2, 2},
    {"town_tree.mesh", 40, 5, 2, 2},         {"town_tree.mesh", 27, 12, 2, 2},
    {"town_pine.mesh", 18, 13, 2, 2},        {"town_tree.mesh", 34, 5, 2, 2},
};
// Open sea round the floor, one mesh laid flat just under the sea's height, reaching this far
// (in world units) past every edge.
constexpr const char* OPEN_SEA_MESH = "town_open_sea.mesh";
constexpr float OPEN_SEA_REACH = 5000;

// Where the demo world puts its people (tile coordinates): the own character, Runner, the
// keeper and the place the keeper walks to. They stand on open ground, joined by the
// navigation map.
struct Spot {
    float x, y;
};
constexpr Spot PEOPLE[] = {{40.5f, 30.5f}, {42.5f, 30.5f}, {38.5f, 30.5f}, {38.5f, 37.5f}};
// The light maps written with --light-maps: "<prefix><column>_<row>.png" per page, its
// cliffs' maps "<prefix><column>_<row>_c<k>.png", baked at this resolution of static objects.
constexpr const char* LIGHT_MAP_PREFIX = "SampleCityLightMap_";
constexpr float LIGHT_MAP_PIXELS = 0.3125f;

} // namespace QorContent::SampleCity
