#pragma once

#include "BattleBarContent.h"

#include <cstdint>
#include <vector>

// The arena's group class pictures in the image set "qorBattleGeneral": a shield of the
// class's colour on a dark ground, so tests can tell the classes apart by the colour at a
// cell's centre.
namespace QorContent {

namespace ArenaClassImages {

struct Cell {
    const char* name;
    std::uint8_t r, g, b;
};

// Classes 1 to 5 in order; class 0 has no picture.
constexpr Cell kCells[] = {
    {"BraveClassBack", 150, 110, 70},
    {"HeroClassBack", 190, 190, 200},
    {"MarsClassBack", 210, 60, 40},
    {"DragonClassBack", 60, 170, 90},
    {"MaohClassBack", 120, 50, 160},
};

// The ground around the shield.
constexpr BattleRgba kGround = {24, 22, 30, 255};

} // namespace ArenaClassImages

// The class pictures, one cell each.
std::vector<BattleImage> arenaClassImages();

} // namespace QorContent
