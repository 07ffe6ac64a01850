// The arena's group class pictures: a shield with a lighter rim and a band across it.
#include "ArenaClassImages.h"

#include <algorithm>
#include <cmath>

namespace QorContent {

namespace {

std::uint8_t lighter(std::uint8_t channel)
{
    return static_cast<std::uint8_t>(std::min(255, channel + 60));
}

BattleRgba paintShield(const ArenaClassImages::Cell& cell, double x, double y)
{
    // The shield: straight sides above, narrowing to a point below (y grows downwards).
    const double halfWidth = y < 0.2 ? 0.7 : 0.7 * (1.0 - (y - 0.2) / 0.7);
    const bool inside = y > -0.8 && y < 0.9 && std::fabs(x) < halfWidth;
    if (!inside) {
        return ArenaClassImages::kGround;
    }
    const bool rim = y < -0.7 || std::fabs(x) > halfWidth - 0.1;
    const bool band = std::fabs(y + 0.35) < 0.08;
    if (rim || band) {
        return {lighter(cell.r), lighter(cell.g), lighter(cell.b), 255};
    }
    return {cell.r, cell.g, cell.b, 255};
}

} // namespace

std::vector<BattleImage> arenaClassImages()
{
    std::vector<BattleImage> images;
    for (const ArenaClassImages::Cell& cell : ArenaClassImages::kCells) {
        images.push_back({cell.name, [cell](double x, double y) { return paintShield(cell, x, y); }});
    }
    return images;
}

} // namespace QorContent
