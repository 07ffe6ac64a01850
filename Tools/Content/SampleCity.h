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
// The two plateaus one layer up, in vertex coordinates (first and last column and row);
// cliff pieces line their rims.
struct Plateau {
    int x0, y0, x1, y1;
    bool holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};
constexpr Plateau ROCK_PLATEAU{30, 8, 38, 16};
constexpr Plateau EARTH_PLATEAU{18, 26, 26, 32};
constexpr const char* EFFECT_TEMPLATE = "Effect/Triggerblock";
// The light maps written with --light-maps: "<prefix><column>_<row>.png" per page, its
// cliffs' maps "<prefix><column>_<row>_c<k>.png", baked at this resolution of static objects.
constexpr const char* LIGHT_MAP_PREFIX = "SampleCityLightMap_";
constexpr float LIGHT_MAP_PIXELS = 0.3125f;

} // namespace QorContent::SampleCity
