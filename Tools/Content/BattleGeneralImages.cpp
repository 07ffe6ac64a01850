// The battle screens' image set "qorBattleGeneral" ("GUI/"): one row of square cells, each
// family of screens contributing its own cells.
#include "ArenaClassImages.h"
#include "BattleBarContent.h"
#include "BattleSelectImages.h"
#include "Canvas.h"
#include "Content.h"

#include <cmath>
#include <vector>

namespace QorContent {

namespace {

typedef std::array<std::uint8_t, 4> Rgba;

struct GeneralCell {
    const char* name;
    Rgba colour;
    BattleSelectImages::Figure figure;
};

std::uint8_t scaled(std::uint8_t channel, double factor)
{
    return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, channel * factor)));
}

// x and y run from 0 to 1 across the cell.
Rgba paint(const GeneralCell& cell, double x, double y)
{
    const Rgba& c = cell.colour;
    const double edge = std::fmin(std::fmin(x, 1.0 - x), std::fmin(y, 1.0 - y));
    const bool rim = edge < 0.06;
    switch (cell.figure) {
    case BattleSelectImages::Plate:
        return rim ? Rgba{scaled(c[0], 0.55), scaled(c[1], 0.55), scaled(c[2], 0.55), 255}
                   : Rgba{c[0], c[1], c[2], 255};
    case BattleSelectImages::Frame:
        return rim ? Rgba{c[0], c[1], c[2], 255} : Rgba{c[0], c[1], c[2], 40};
    case BattleSelectImages::Tick: {
        // Two strokes: down from the left, then up to the right.
        const double a = std::fabs((y - 0.55) - (x - 0.2)) / std::sqrt(2.0);
        const double b = std::fabs((y - 0.75) + (x - 0.4)) / std::sqrt(2.0);
        const bool first = a < 0.09 && x > 0.15 && x < 0.45;
        const bool second = b < 0.09 && x > 0.35 && x < 0.9;
        return first || second ? Rgba{c[0], c[1], c[2], 255} : Rgba{0, 0, 0, 0};
    }
    case BattleSelectImages::Face: {
        const double r = std::hypot(x - 0.5, y - 0.5);
        if (r < 0.36) {
            return {c[0], c[1], c[2], 255};
        }
        return r < 0.44 ? Rgba{235, 235, 235, 255} : Rgba{0, 0, 0, 0};
    }
    }
    return {0, 0, 0, 0};
}

std::vector<GeneralCell> battleSelectCells()
{
    std::vector<GeneralCell> cells;
    for (const BattleSelectImages::Cell& cell : BattleSelectImages::kCells) {
        cells.push_back({cell.name, {cell.r, cell.g, cell.b, 255}, cell.figure});
    }
    return cells;
}

} // namespace

void writeBattleGeneralImages(const std::filesystem::path& root)
{
    const std::filesystem::path folder = root / "GUI";
    std::filesystem::create_directories(folder);
    // One picture for the set: the strip's and the banner's cells, then the selection's.
    std::vector<BattleImage> images = battleBarImages();
    for (const GeneralCell& cell : battleSelectCells()) {
        images.push_back({cell.name, [cell](double x, double y) { return paint(cell, (x + 1) / 2, (y + 1) / 2); }});
    }
    for (BattleImage& image : arenaClassImages()) {
        images.push_back(std::move(image));
    }
    writeBattleImageset(folder, "qorBattleGeneral", BattleSelectImages::kCell, images);
}

} // namespace QorContent
