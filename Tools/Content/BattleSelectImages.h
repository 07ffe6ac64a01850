#pragma once

#include <cstdint>

// The battle selection's images in the image set "qorBattleGeneral": what each cell shows,
// so tests can tell them apart on screen by the colour at a cell's centre.
namespace QorContent::BattleSelectImages {

enum Figure {
    // A square of the colour with a darker rim.
    Plate,
    // A tick of the colour on a clear ground.
    Tick,
    // The rim alone, the inside a faint wash of the colour.
    Frame,
    // A disc of the colour with a light ring: a character's face.
    Face,
};

struct Cell {
    const char* name;
    std::uint8_t r, g, b;
    Figure figure;
};

// Side of each square cell, in pixels.
constexpr int kCell = 64;

constexpr Cell kCells[] = {
    // The five difficulties.
    {"EasyLevelImage", 70, 190, 90, Plate},
    {"NormalLevelImage", 70, 130, 220, Plate},
    {"HardLevelImage", 230, 150, 40, Plate},
    {"VeryHardLevelImage", 210, 50, 40, Plate},
    {"NightMareLevelImage", 140, 50, 170, Plate},
    // The character slots of the appearance grid.
    {"CharacterSlotBackNotSelect", 60, 70, 90, Plate},
    {"CharacterSlotBackSelect", 200, 160, 60, Plate},
    {"CharacterSlotHover", 250, 250, 250, Frame},
    {"CheckMark", 60, 220, 60, Tick},
    // The sample selecter: its map and three battlefields, whose pictures also serve as the
    // battlefields' title images.
    {"SelecterBack", 40, 60, 45, Plate},
    {"BattlefieldPlains", 180, 200, 90, Plate},
    {"BattlefieldForest", 30, 120, 60, Plate},
    {"BattlefieldFortress", 150, 140, 130, Plate},
    // Sample faces of characters, with the icons the icon row shows.
    {"FaceRed", 220, 70, 70, Face},
    {"FaceRed_icon", 220, 70, 70, Plate},
    {"FaceBlue", 70, 110, 230, Face},
    {"FaceBlue_icon", 70, 110, 230, Plate},
    {"FaceGreen", 80, 200, 110, Face},
    {"FaceGreen_icon", 80, 200, 110, Plate},
};

} // namespace QorContent::BattleSelectImages
