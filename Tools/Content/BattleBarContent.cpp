// The battle strip's and the finish banner's images ("GUI/qorBattleGeneral"): the force
// bar's two colours, its track and frame, the crossed-swords icon between the percentages,
// the two sides' emblems, the player lists' background and title band, and the banner.
#include "BattleBarContent.h"

#include "Canvas.h"
#include "Content.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace QorContent {

namespace {

const BattleRgba kClear = {0, 0, 0, 0};
const BattleRgba kGold = {230, 190, 80, 255};

BattleRgba scaled(const BattleRgba& colour, double factor)
{
    auto channel = [factor](std::uint8_t c) {
        return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, c * factor)));
    };
    return {channel(colour[0]), channel(colour[1]), channel(colour[2]), colour[3]};
}

// Bars are lit from above: lighter at the top, the pure colour in the middle, darker below.
BattleRgba paintAlliesBar(double, double y)
{
    return scaled(kAlliesBarColour, 1.0 - 0.25 * y);
}

BattleRgba paintEnemiesBar(double, double y)
{
    return scaled(kEnemiesBarColour, 1.0 - 0.25 * y);
}

BattleRgba paintTrack(double, double)
{
    return {36, 36, 44, 230};
}

// Only the top and bottom edges: stretched along the whole bar they stay thin lines.
BattleRgba paintFrame(double, double y)
{
    return std::fabs(y) > 0.85 ? kGold : kClear;
}

// Two crossed blades on a dark disc.
BattleRgba paintIcon(double x, double y)
{
    const double r = std::sqrt(x * x + y * y);
    if (r > 0.95) {
        return kClear;
    }
    if (std::fabs(x - y) < 0.16 || std::fabs(x + y) < 0.16) {
        return r < 0.8 ? kGold : BattleRgba{120, 100, 50, 255};
    }
    return r > 0.85 ? kGold : BattleRgba{30, 26, 22, 230};
}

BattleRgba paintEmblem(double x, double y, const BattleRgba& colour)
{
    const double r = std::sqrt(x * x + y * y);
    if (r > 0.95) {
        return kClear;
    }
    return r > 0.8 ? kGold : scaled(colour, 1.0 - 0.3 * r);
}

BattleRgba paintAlliesEmblem(double x, double y)
{
    return paintEmblem(x, y, kAlliesBarColour);
}

BattleRgba paintEnemiesEmblem(double x, double y)
{
    return paintEmblem(x, y, kEnemiesBarColour);
}

BattleRgba paintListBack(double, double)
{
    return {10, 10, 14, 150};
}

BattleRgba paintListTitle(double, double)
{
    return kGold;
}

BattleRgba paintBanner(double, double y)
{
    return std::fabs(y) > 0.9 ? kGold : kFinishBannerColour;
}

} // namespace

std::vector<BattleImage> battleBarImages()
{
    return {
        {"BarAllies", &paintAlliesBar},
        {"BarEnemies", &paintEnemiesBar},
        {"BarTrack", &paintTrack},
        {"BarFrame", &paintFrame},
        {"BattleIcon", &paintIcon},
        {"AlliesEmblem", &paintAlliesEmblem},
        {"EnemiesEmblem", &paintEnemiesEmblem},
        {"ListBack", &paintListBack},
        {"ListTitle", &paintListTitle},
        {"FinishBanner", &paintBanner},
    };
}

void writeBattleImageset(const std::filesystem::path& folder, const std::string& set, int cell,
                         const std::vector<BattleImage>& images)
{
    const int count = static_cast<int>(images.size());
    Canvas canvas(cell * count, cell);
    canvas.paint([&](int px, int py) {
        const BattleImage& image = images[static_cast<size_t>(px / cell)];
        const double half = cell / 2.0;
        return image.paint((px % cell + 0.5 - half) / half, (py + 0.5 - half) / half);
    });
    canvas.save(folder / (set + ".png"));

    std::ofstream xml(folder / (set + ".imageset"), std::ios::binary);
    xml << "<?xml version=\"1.0\" ?>\n"
        << "<Imageset version=\"2\" name=\"" << set << "\" imagefile=\"" << set
        << ".png\" nativeHorzRes=\"1280\" nativeVertRes=\"1024\" autoScaled=\"false\">\n";
    for (int i = 0; i < count; ++i) {
        xml << "    <Image name=\"" << images[static_cast<size_t>(i)].name << "\" xPos=\"" << i * cell
            << "\" yPos=\"0\" width=\"" << cell << "\" height=\"" << cell << "\" />\n";
    }
    xml << "</Imageset>\n";
    if (!xml) {
        throw std::runtime_error("cannot write " + (folder / (set + ".imageset")).string());
    }
}

} // namespace QorContent
