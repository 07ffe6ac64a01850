#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The battle strip's and the finish banner's images in the image set "qorBattleGeneral":
// square cells in one row, each painted by its own function. The tests read the colours.
namespace QorContent {

typedef std::array<std::uint8_t, 4> BattleRgba;

struct BattleImage {
    const char* name;
    // x and y run from -1 to 1 across the cell, centre at 0.
    std::function<BattleRgba(double x, double y)> paint;
};

// The colours the bar's two sides are drawn in, at the middle of the bar.
constexpr BattleRgba kAlliesBarColour = {40, 110, 230, 255};
constexpr BattleRgba kEnemiesBarColour = {220, 50, 40, 255};
constexpr BattleRgba kFinishBannerColour = {70, 24, 16, 235};

// The images of the battle strip and the banner.
std::vector<BattleImage> battleBarImages();

// Writes the image set of that name ("<set>.png" and "<set>.imageset") into the folder, one
// cell of `cell` pixels per image.
void writeBattleImageset(const std::filesystem::path& folder, const std::string& set, int cell,
                         const std::vector<BattleImage>& images);

} // namespace QorContent
