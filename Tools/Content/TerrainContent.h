#pragma once

#include <array>
#include <cstdint>
#include <string>

// The sample terrain content, "Terrain/": two surface atlases of 8 x 4 cells, a sea
// texture, and for each of two cliff sets a cliff piece for every pattern of low ("A") and
// high ("B") corners in each of its three variants. Tests read the colours back from the
// screen, so the names and colours are shared with them.
namespace QorContent::Terrain {

constexpr const char* FOLDER = "Terrain";
constexpr const char* MATERIAL_FILE = "Terrain.material";
constexpr int CELL_SIZE = 32;
constexpr int ATLAS_COLUMNS = 8;
constexpr int ATLAS_ROWS = 4;

struct Rgb {
    std::uint8_t r, g, b;
};

struct Surface {
    const char* material;
    const char* texture;
    Rgb colour; // the mean colour of every cell; cells differ by a few levels
};
constexpr std::array<Surface, 2> SURFACES = {{
    {"Terrain/Meadow", "TerrainMeadow.png", {60, 170, 60}},
    {"Terrain/Clay", "TerrainClay.png", {190, 90, 50}},
}};

constexpr const char* SEA_MATERIAL = "Terrain/Sea";
constexpr Rgb SEA_COLOUR = {30, 70, 200};

struct CliffSet {
    const char* prefix; // mesh file = prefix + pattern + variant + ".mesh"
    const char* material;
    const char* texture;
    Rgb colour; // the mean colour of the texture
};
constexpr std::array<CliffSet, 2> CLIFF_SETS = {{
    {"CliffRock_", "Terrain/CliffRock", "TerrainCliffRock.dds", {128, 128, 136}},
    {"CliffEarth_", "Terrain/CliffEarth", "TerrainCliffEarth.dds", {120, 80, 40}},
}};
constexpr float LAYER_HEIGHT = 128;
constexpr float TILE_SIZE = 64;

} // namespace QorContent::Terrain
