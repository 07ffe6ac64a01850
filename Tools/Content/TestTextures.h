#pragma once

#include <array>
#include <cstdint>

// The sprite sheet of numbered coloured cells, "Textures/SpriteCells.png": a grid of
// square cells, each filled with its own colour, its number drawn in black in the top left
// corner. Tests read the colours back from the screen, so the table is shared with them.
namespace QorContent::SpriteCells {

constexpr const char* FILE_NAME = "SpriteCells.png";
constexpr int CELL_SIZE = 64;
constexpr int COLUMNS = 4;
constexpr int ROWS = 4;
// The number takes at most this many pixels from the cell's top and left edges; the rest
// of the cell is its plain colour.
constexpr int NUMBER_MARGIN = 28;

struct Rgb {
    std::uint8_t r, g, b;
};

// Row by row, cell n at row n / COLUMNS and column n % COLUMNS.
constexpr std::array<Rgb, COLUMNS* ROWS> COLOURS = {{
    {230, 25, 25},
    {25, 200, 25},
    {30, 60, 230},
    {240, 220, 20},
    {230, 120, 20},
    {150, 30, 200},
    {20, 210, 220},
    {235, 40, 190},
    {130, 80, 30},
    {128, 128, 128},
    {250, 250, 250},
    {0, 110, 60},
    {120, 160, 250},
    {250, 170, 170},
    {90, 0, 0},
    {170, 250, 130},
}};

} // namespace QorContent::SpriteCells
