// The game's interface images ("GUI/"): mouse cursors, the frames of talent icons, and a
// few item and talent icons for the test worlds. Each image set is one PNG of equal cells
// and its CEGUI imageset file; the interface refers to the images as "set:X image:Y".
#include "Canvas.h"
#include "Content.h"

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace QorContent {

namespace {

typedef std::array<std::uint8_t, 4> Rgba;

const Rgba kClear = {0, 0, 0, 0};
const Rgba kOutline = {16, 16, 16, 255};

struct Look;

// x and y are the pixel's centre relative to the cell's centre, in units of half a cell.
typedef Rgba (*CellPainter)(const Look& look, double x, double y);

struct Look {
    const char* name;
    Rgba colour;
    // Which figure the cell draws; each set reads it its own way.
    int figure;
    // A cell of another kind than the rest of its set paints itself.
    CellPainter painter = nullptr;
    // A cell drawn by another family's painter.
    const ImageCell* external = nullptr;
};

Rgba shade(const Rgba& colour, double factor, std::uint8_t alpha = 255)
{
    auto channel = [factor](std::uint8_t c) {
        return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, c * factor)));
    };
    return {channel(colour[0]), channel(colour[1]), channel(colour[2]), alpha};
}

// One row of square cells, one image per cell.
void writeImageset(const std::filesystem::path& folder, const std::string& set, int cell,
                   const std::vector<Look>& looks, CellPainter painter)
{
    const int count = static_cast<int>(looks.size());
    Canvas canvas(cell * count, cell);
    canvas.paint([&](int px, int py) {
        const Look& look = looks[static_cast<size_t>(px / cell)];
        const double half = cell / 2.0;
        return (look.painter ? look.painter : painter)(look, (px % cell + 0.5 - half) / half,
                                                       (py + 0.5 - half) / half);
    });
    canvas.save(folder / (set + ".png"));

    std::ofstream xml(folder / (set + ".imageset"), std::ios::binary);
    xml << "<?xml version=\"1.0\" ?>\n"
        << "<Imageset version=\"2\" name=\"" << set << "\" imagefile=\"" << set
        << ".png\" nativeHorzRes=\"1280\" nativeVertRes=\"1024\" autoScaled=\"false\">\n";
    for (int i = 0; i < count; ++i) {
        xml << "    <Image name=\"" << looks[static_cast<size_t>(i)].name << "\" xPos=\"" << i * cell
            << "\" yPos=\"0\" width=\"" << cell << "\" height=\"" << cell << "\" />\n";
    }
    xml << "</Imageset>\n";
    if (!xml) {
        throw std::runtime_error("cannot write " + (folder / (set + ".imageset")).string());
    }
}

// Cursors: an arrow with a badge of the cursor's colour at its lower right. Figure 1 is
// the pressed look, the badge drawn smaller; figure 3 the plain arrow, without a badge.
// Figure 2 is no cursor but the social platform's mark in chat lines: a disc of the colour
// with a light ring.
Rgba paintCursor(const Look& look, double x, double y)
{
    if (look.figure == 2) {
        const double r = std::sqrt(x * x + y * y);
        if (r > 0.62) {
            return kClear;
        }
        return r > 0.5 ? Rgba{250, 250, 250, 255} : look.colour;
    }
    // The arrow's tip is the cell's top left corner.
    const double u = (x + 1.0) / 2.0;
    const double v = (y + 1.0) / 2.0;
    const bool inArrow = v < 0.7 && u < v * 0.65;
    const bool arrowEdge = inArrow && (u < 0.05 || u > v * 0.65 - 0.07 || v > 0.64);
    const double badge = look.figure == 3 ? 0.0 : look.figure == 1 ? 0.16 : 0.22;
    const double dx = u - 0.7, dy = v - 0.7;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r < badge) {
        return r > badge - 0.06 ? kOutline : look.colour;
    }
    if (arrowEdge) {
        return kOutline;
    }
    return inArrow ? Rgba{250, 250, 250, 255} : kClear;
}

// Talent frames. Figure 0: the back, a dark plate with a rim of the colour; 1: the blink,
// a soft glow ring; 2: the hover, a thin bright ring; 3: the click, a thick darker ring.
Rgba paintTalentFrame(const Look& look, double x, double y)
{
    const double r = std::fmax(std::fabs(x), std::fabs(y)) * 0.6 + std::sqrt(x * x + y * y) * 0.4;
    switch (look.figure) {
    case 0:
        if (r > 0.97) {
            return kClear;
        }
        return r > 0.85 ? look.colour : shade(look.colour, 0.22);
    case 1: {
        const double glow = 1.0 - std::fabs(r - 0.88) / 0.12;
        return glow <= 0 ? kClear
                         : shade(look.colour, 1.2, static_cast<std::uint8_t>(std::lround(glow * 255)));
    }
    case 2:
        return (r > 0.84 && r < 0.95) ? shade(look.colour, 1.4, 220) : kClear;
    default:
        return (r > 0.78 && r < 0.95) ? shade(look.colour, 0.6, 255) : kClear;
    }
}

// Icons: a figure of the colour on a dark ground with an outline. Figures: 0 disc,
// 1 diamond, 2 square, 3 cross, 4 ring, 5 triangle, 6 bar, 7 star.
Rgba paintIcon(const Look& look, double x, double y)
{
    const double ax = std::fabs(x), ay = std::fabs(y);
    const double r = std::sqrt(x * x + y * y);
    bool inside = false;
    switch (look.figure) {
    case 0:
        inside = r < 0.7;
        break;
    case 1:
        inside = ax + ay < 0.8;
        break;
    case 2:
        inside = ax < 0.6 && ay < 0.6;
        break;
    case 3:
        inside = (ax < 0.22 && ay < 0.75) || (ay < 0.22 && ax < 0.75);
        break;
    case 4:
        inside = r < 0.75 && r > 0.4;
        break;
    case 5:
        inside = y < 0.6 && y > -0.7 && ax < (y + 0.7) * 0.55;
        break;
    case 6:
        inside = ax < 0.2 && ay < 0.8;
        break;
    default: {
        const double angle = std::atan2(y, x);
        inside = r < 0.45 + 0.3 * std::cos(5 * angle);
        break;
    }
    }
    if (ax > 0.92 || ay > 0.92) {
        return kOutline;
    }
    return inside ? look.colour : Rgba{40, 36, 44, 255};
}

// The guide's arrow, pointing right: a shaft and a head of the colour with an outline.
Rgba paintArrow(const Look& look, double x, double y)
{
    const double ay = std::fabs(y);
    const bool shaft = x > -0.9 && x < 0.2 && ay < 0.22;
    const bool head = x >= 0.1 && x < 0.9 && ay < (0.9 - x) * 0.85;
    if (!shaft && !head) {
        return kClear;
    }
    const bool edge =
        (shaft && (x < -0.84 || (ay > 0.16 && x < 0.1))) || (head && ay > (0.9 - x) * 0.85 - 0.08);
    return edge ? kOutline : look.colour;
}

// The login gift's day mark: a red ring ("maru"), drawn over the day it marks.
Rgba paintRing(const Look& look, double x, double y)
{
    const double r = std::sqrt(x * x + y * y);
    if (r > 0.62 && r < 0.9) {
        return look.colour;
    }
    return (r > 0.56 && r <= 0.62) || (r >= 0.9 && r < 0.96) ? kOutline : kClear;
}

// A list's selected row: a flat, half-transparent band of the colour.
Rgba paintBand(const Look& look, double, double)
{
    return look.colour;
}

// The stamina strip: a band of the colour, lighter along its top edge, darker along its
// bottom, filling the cell so that any width of it reads as one bar.
Rgba paintStrip(const Look& look, double, double y)
{
    return shade(look.colour, 1.25 - 0.45 * (y + 1.0) / 2.0);
}

// The forge tree's branch marker, drawn stretched to a wide row: a dark plate with a rim of
// the colour and, at its left, a box with a plus (figure 0, closed) or a minus (1, open).
Rgba paintTreeButton(const Look& look, double x, double y)
{
    const double ax = std::fabs(x), ay = std::fabs(y);
    if (ax > 0.97 || ay > 0.9) {
        return kClear;
    }
    const double bx = x + 0.72;
    const bool box = std::fabs(bx) < 0.18 && ay < 0.62;
    if (box) {
        const bool bar = ay < 0.12 && std::fabs(bx) < 0.13;
        const bool post = look.figure == 0 && std::fabs(bx) < 0.035 && ay < 0.45;
        return (bar || post) ? Rgba{250, 250, 250, 255} : shade(look.colour, 0.55);
    }
    return (ax > 0.92 || ay > 0.8) ? look.colour : shade(look.colour, 0.25, 200);
}

// A talent line, drawn stretched along the 11-pixel band between two stars: a glow across
// the band, brightest along its middle.
Rgba paintTalentLine(const Look& look, double, double y)
{
    const double glow = 1.0 - std::fabs(y);
    return shade(look.colour, 0.4 + 0.8 * glow,
                 static_cast<std::uint8_t>(std::lround(255 * std::fmin(1.0, glow * 1.6))));
}

// The fog over the talent chart's closed rings: figure 0 is the solid dark, figures 1 to 4
// the strips that fade from it towards the open middle (1 dark at the left, 2 at the right,
// 3 at the top, 4 at the bottom).
Rgba paintFog(const Look& look, double x, double y)
{
    double dark = 1.0;
    switch (look.figure) {
    case 1:
        dark = (1.0 - x) / 2.0;
        break;
    case 2:
        dark = (1.0 + x) / 2.0;
        break;
    case 3:
        dark = (1.0 - y) / 2.0;
        break;
    case 4:
        dark = (1.0 + y) / 2.0;
        break;
    default:
        break;
    }
    return {look.colour[0], look.colour[1], look.colour[2],
            static_cast<std::uint8_t>(std::lround(235 * dark))};
}

// The talent chart's sky, stretched behind the whole frame: a deep blue, lighter towards the
// middle, with a few faint stars.
Rgba paintSky(const Look& look, double x, double y)
{
    const double r = std::sqrt(x * x + y * y);
    const double fx = std::fabs(std::fmod((x + 1.0) * 7.3, 1.0) - 0.5);
    const double fy = std::fabs(std::fmod((y + 1.0) * 5.1, 1.0) - 0.5);
    if (fx < 0.04 && fy < 0.04) {
        return {200, 210, 240, 255};
    }
    return shade(look.colour, 1.15 - 0.35 * std::fmin(r, 1.0));
}

Rgba paintExternal(const Look& look, double x, double y)
{
    return look.external->paint(x, y);
}

// The stamina strip's fifteen steps from red (nearly spent) through yellow to green.
std::vector<Look> staminaStrips()
{
    static const char* const names[] = {
        "ExpBarStrip_0",  "ExpBarStrip_1",  "ExpBarStrip_2",  "ExpBarStrip_3",  "ExpBarStrip_4",
        "ExpBarStrip_5",  "ExpBarStrip_6",  "ExpBarStrip_7",  "ExpBarStrip_8",  "ExpBarStrip_9",
        "ExpBarStrip_10", "ExpBarStrip_11", "ExpBarStrip_12", "ExpBarStrip_13", "ExpBarStrip_14"};
    std::vector<Look> looks;
    for (int step = 0; step < 15; ++step) {
        const double t = step / 14.0;
        const auto red = static_cast<std::uint8_t>(std::lround(t < 0.5 ? 220 : 220 - (t - 0.5) * 2 * 150));
        const auto green = static_cast<std::uint8_t>(std::lround(t < 0.5 ? 60 + t * 2 * 140 : 200));
        looks.push_back({names[step], {red, green, 40, 255}, 0, paintStrip});
    }
    looks.push_back({"ExpBarStripFull", {250, 210, 60, 255}, 0, paintStrip});
    return looks;
}

} // namespace

void writeGuiImages(const std::filesystem::path& root)
{
    const std::filesystem::path folder = root / "GUI";
    std::filesystem::create_directories(folder);

    std::vector<Look> defaults = {{"MouseArrow", {250, 250, 250, 255}, 3},
                   {"MouseHandCursor", {240, 200, 160, 255}, 0},
                   {"MouseTalkCursor", {90, 170, 250, 255}, 0},
                   {"MouseSellCursor", {240, 200, 40, 255}, 0},
                   {"MouseTakeCursor", {90, 200, 90, 255}, 0},
                   {"MouseTakePressCursor", {40, 140, 40, 255}, 1},
                   {"NEXIcon", {40, 110, 220, 255}, 2},
                   // The main HUD's user information and markers.
                   {"NameIcon", {160, 220, 200, 255}, 0, paintIcon},
                   {"LevelIcon", {250, 230, 120, 255}, 7, paintIcon},
                   {"UnionIcon", {200, 255, 150, 255}, 1, paintIcon},
                   {"ArmyIcon", {220, 180, 220, 255}, 2, paintIcon},
                   {"TokenIcon", {120, 200, 255, 255}, 4, paintIcon},
                   {"GoldBitsIcon", {200, 170, 90, 255}, 4, paintIcon},
                   {"GoldIcon", {255, 210, 40, 255}, 0, paintIcon},
                   {"NewIcon", {255, 70, 50, 255}, 3, paintIcon},
                   // The chosen row of a drop-down list (the auction's level range, the options
                   // dialog's font size box).
                   {"ComboboxSelectionBrush", {70, 110, 200, 255}, 0, paintStrip},
                   // The selected row of the activity goals.
                   {"ListboxSelectionBrush", {60, 120, 200, 110}, 0, paintBand},
                   // The selection band of the forge tree's leaves.
                   {"MenuMiddle", {70, 90, 150, 255}, 0, paintStrip},
                   // The quest list's marks: a gold star for main quests, a blue diamond for
                   // the others.
                   {"QuestIconMajor", {255, 200, 40, 255}, 7, paintIcon},
                   {"QuestIconNotComplete", {110, 170, 255, 255}, 1, paintIcon}};
    // The mail's flag and envelopes.
    for (const ImageCell& cell : mailImageCells()) {
        defaults.push_back({cell.name, kClear, 0, paintExternal, &cell});
    }
    writeImageset(folder, "qorDefault", 32, defaults, paintCursor);

    const Rgba white = {220, 220, 230, 255};
    const Rgba blue = {80, 140, 255, 255};
    const Rgba yellow = {255, 200, 40, 255};
    writeImageset(folder, "qorDefaultSpec2", 64,
                  {{"TalentIconBack", white, 0},
                   {"TalentBlink", white, 1},
                   {"TalentIconHover", white, 2},
                   {"TalentIconClick", white, 3},
                   {"TalentIconBackBlue", blue, 0},
                   {"TalentBlinkBlue", blue, 1},
                   {"TalentIconHoverBlue", blue, 2},
                   {"TalentIconClickBlue", blue, 3},
                   // The chart's lines between stars, plain and lit.
                   {"TalentLine", {120, 130, 160, 255}, 0, paintTalentLine},
                   {"TalentLineHighlight", {255, 220, 90, 255}, 0, paintTalentLine}},
                  paintTalentFrame);
    // The stamina strips stand in the same set, after the talent frames.
    std::vector<Look> spec3 = {{"TalentIconBackYellow", yellow, 0},
                               {"TalentBlinkYellow", yellow, 1},
                               {"TalentIconHoverYellow", yellow, 2},
                               {"TalentIconClickYellow", yellow, 3}};
    const std::vector<Look> strips = staminaStrips();
    spec3.insert(spec3.end(), strips.begin(), strips.end());
    // The activity dialog's week bar.
    spec3.push_back({"KeeperBar", {90, 200, 255, 255}, 0, paintStrip});
    // The forge tree's branch markers.
    spec3.push_back({"TreeButtonClose", {200, 160, 80, 255}, 0, paintTreeButton});
    spec3.push_back({"TreeButtonOpen", {200, 160, 80, 255}, 1, paintTreeButton});
    // The talent chart's fog.
    const Rgba night = {8, 10, 24, 255};
    spec3.push_back({"BrumeBlack", night, 0, paintFog});
    spec3.push_back({"BrumeLeft", night, 1, paintFog});
    spec3.push_back({"BrumeRight", night, 2, paintFog});
    spec3.push_back({"BrumeTop", night, 3, paintFog});
    spec3.push_back({"BrumeBottom", night, 4, paintFog});
    spec3.push_back({"TalentSky", {36, 52, 110, 255}, 0, paintSky});
    writeImageset(folder, "qorDefaultSpec3", 64, spec3, paintTalentFrame);

    writeImageset(folder, "ItemIcons", 32,
                  {{"Sword", {200, 200, 210, 255}, 6},
                   {"Shield", {150, 110, 60, 255}, 2},
                   {"Helmet", {170, 170, 120, 255}, 0},
                   {"Armour", {120, 130, 150, 255}, 1},
                   {"Ring", {230, 190, 60, 255}, 4},
                   {"Potion", {220, 50, 60, 255}, 5},
                   {"Scroll", {230, 220, 180, 255}, 3},
                   {"Gem", {60, 200, 220, 255}, 7},
                   // The bag and trade script's materials, plans and wares.
                   {"Ore", {150, 120, 100, 255}, 1},
                   {"Plan", {90, 150, 230, 255}, 2},
                   {"Boots", {140, 90, 50, 255}, 5},
                   {"Herb", {80, 190, 80, 255}, 7}},
                  paintIcon);
    writeImageset(folder, "TalentIcons", 64,
                  {{"Might", {220, 70, 50, 255}, 3},
                   {"Guard", {120, 130, 150, 255}, 2},
                   {"Swift", {90, 210, 120, 255}, 5},
                   {"Focus", {80, 140, 255, 255}, 4},
                   {"Vigour", {240, 120, 160, 255}, 0},
                   {"Wisdom", {170, 110, 230, 255}, 1},
                   {"Fury", {255, 150, 40, 255}, 7},
                   {"Spirit", {200, 230, 255, 255}, 6}},
                  paintIcon);
    writeImageset(folder, "GuideArrow", 64, {{"Arrow", {255, 210, 60, 255}, 0}}, paintArrow);
    writeImageset(folder, "qorGuide", 64, {{"Maru", {220, 40, 40, 255}, 0}}, paintRing);
    // The tactics cards of the test worlds: conditions, actions and the battle skills.
    writeImageset(folder, "CardIcons", 48,
                  {{"Heart", {230, 60, 80, 255}, 0},
                   {"Eye", {90, 200, 230, 255}, 4},
                   {"Clock", {220, 220, 120, 255}, 7},
                   {"Sword", {200, 200, 210, 255}, 6},
                   {"Bow", {170, 120, 60, 255}, 5},
                   {"Shield", {90, 110, 220, 255}, 2},
                   {"Banner", {240, 150, 40, 255}, 1},
                   {"Book", {160, 100, 220, 255}, 3},
                   {"Fire", {255, 90, 30, 255}, 7},
                   {"Cross", {80, 220, 110, 255}, 3}},
                  paintIcon);
}

} // namespace QorContent
