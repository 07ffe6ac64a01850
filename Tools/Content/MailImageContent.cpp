// The mail's marks in the interface's image set "qorDefault": the new-mail flag and the
// envelopes of the mail kinds (system, replay, plain). The gold images of the attached money
// ("GoldIcon", "GoldBitsIcon") are the HUD's, in the same set.
#include "Content.h"

#include <cmath>

namespace QorContent {

namespace {

typedef std::array<std::uint8_t, 4> Rgba;

const Rgba kClear = {0, 0, 0, 0};
const Rgba kOutline = {16, 16, 16, 255};
const Rgba kPaper = {236, 226, 198, 255};
const Rgba kWhite = {250, 250, 250, 255};

// An envelope filling most of the cell, its flap drawn as a V from the top corners; `mark`
// paints what stands on it (x and y as the cell's, from -1 to 1), or nothing.
Rgba envelope(double x, double y, const Rgba& paper, Rgba (*mark)(double, double))
{
    const double ax = std::fabs(x);
    if (ax > 0.86 || y < -0.62 || y > 0.62) {
        return kClear;
    }
    if (ax > 0.8 || y < -0.56 || y > 0.56) {
        return kOutline;
    }
    if (mark) {
        const Rgba marked = mark(x, y);
        if (marked[3] != 0) {
            return marked;
        }
    }
    // The flap's edges: from the top corners down to the middle.
    const double flap = -0.56 + (0.8 - ax) * 0.7;
    return std::fabs(y - flap) < 0.05 ? kOutline : paper;
}

// The system's seal: a blue disc with a light rim.
Rgba seal(double x, double y)
{
    const double r = std::sqrt(x * x + (y - 0.12) * (y - 0.12));
    if (r < 0.26) {
        return Rgba{40, 100, 230, 255};
    }
    return r < 0.33 ? kWhite : kClear;
}

// The replay's mark: a play triangle.
Rgba play(double x, double y)
{
    const double u = x + 0.2;
    const double v = y - 0.12;
    return (u > 0 && u < 0.45 && std::fabs(v) < 0.3 * (1.0 - u / 0.45)) ? Rgba{200, 40, 70, 255} : kClear;
}

Rgba systemMail(double x, double y)
{
    return envelope(x, y, Rgba{206, 222, 250, 255}, seal);
}

Rgba replayMail(double x, double y)
{
    return envelope(x, y, Rgba{250, 214, 222, 255}, play);
}

Rgba plainMail(double x, double y)
{
    return envelope(x, y, kPaper, nullptr);
}

// The new-mail flag: a red disc with a white exclamation mark.
Rgba newFlag(double x, double y)
{
    const double r = std::sqrt(x * x + y * y);
    if (r > 0.92) {
        return kClear;
    }
    if (r > 0.82) {
        return kOutline;
    }
    const bool bar = std::fabs(x) < 0.13 && y > -0.6 && y < 0.2;
    const bool dot = std::sqrt(x * x + (y - 0.45) * (y - 0.45)) < 0.14;
    return (bar || dot) ? kWhite : Rgba{230, 40, 40, 255};
}

} // namespace

const std::vector<ImageCell>& mailImageCells()
{
    static const std::vector<ImageCell> cells = {{"NewMailFlag", &newFlag},
                                                 {"SystemMailIcon", &systemMail},
                                                 {"ReplayMailIcon", &replayMail},
                                                 {"NormalMailIcon", &plainMail}};
    return cells;
}

} // namespace QorContent
