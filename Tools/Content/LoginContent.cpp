#include "LoginContent.h"
#include "Canvas.h"
#include "Content.h"
#include "Dds.h"
#include "Lettering.h"

#include <OgreImage.h>
#include <OgrePixelFormat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace QorContent {

namespace {

// RGBA pixels, top row first, in the DDS form: plain 32-bit pixels, written by the
// project's own writer, whose header has no byte left to chance.
void writeDds(const std::filesystem::path& file, int size, std::vector<unsigned char> pixels)
{
    QorContent::writeDds(file, size, size, bgraFromRgba(std::move(pixels)));
}

// One opaque colour in the DDS form.
void writeDds(const std::filesystem::path& file, int size, Login::Rgb colour)
{
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = colour.r;
        pixels[i + 1] = colour.g;
        pixels[i + 2] = colour.b;
        pixels[i + 3] = 255;
    }
    writeDds(file, size, std::move(pixels));
}

using Rgba = std::array<std::uint8_t, 4>;

// Source over destination, both with straight alpha.
Rgba over(const Rgba& top, const Rgba& under)
{
    const float a = float(top[3]) / 255.0f, b = float(under[3]) / 255.0f;
    const float out = a + b * (1 - a);
    if (out <= 0) {
        return {0, 0, 0, 0};
    }
    Rgba c{};
    for (int i = 0; i < 3; ++i) {
        c[std::size_t(i)] = static_cast<std::uint8_t>(
            std::lround((float(top[std::size_t(i)]) * a + float(under[std::size_t(i)]) * b * (1 - a)) / out));
    }
    c[3] = static_cast<std::uint8_t>(std::lround(out * 255));
    return c;
}

// The game's name as a title: letters of `fill` (lighter toward their tops) with a dark
// rim and a soft shadow below them, on a see-through picture of `width` x `height`: the
// title's middle `across` the width (a share of it) and half way down, moved by `lift`
// pixels up.
std::vector<Rgba> title(int width, int height, int pixelSize, Login::Rgb fill, int lift, float across = 0.5f)
{
    const Lettering ink = letter(titleFace(), "Qor", pixelSize, float(pixelSize) / 40.0f, pixelSize / 8);
    const int left = static_cast<int>(float(width) * across) - ink.width / 2;
    const int top = (height - ink.height) / 2 - lift;
    const int rim = std::max(2, pixelSize / 28);
    const int drop = std::max(2, pixelSize / 20);
    // The ink grown by a radius: an octagon's steps, four neighbours then eight in turn.
    const auto grown = [&ink](int radius) {
        std::vector<std::uint8_t> out = ink.coverage;
        std::vector<std::uint8_t> next(out.size());
        for (int step = 0; step < radius; ++step) {
            const bool diagonal = step % 2 == 1;
            for (int y = 0; y < ink.height; ++y) {
                for (int x = 0; x < ink.width; ++x) {
                    std::uint8_t best = 0;
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = x + dx, ny = y + dy;
                            if ((dx != 0 && dy != 0 && !diagonal) || nx < 0 || ny < 0 || nx >= ink.width ||
                                ny >= ink.height) {
                                continue;
                            }
                            best = std::max(best, out[static_cast<std::size_t>(ny * ink.width + nx)]);
                        }
                    }
                    next[static_cast<std::size_t>(y * ink.width + x)] = best;
                }
            }
            out.swap(next);
        }
        return out;
    };
    const std::vector<std::uint8_t> edgeInk = grown(rim);
    const std::vector<std::uint8_t> shadowInk = grown(rim + 2);
    const auto near = [&ink](const std::vector<std::uint8_t>& mask, int x, int y) -> std::uint8_t {
        return x < 0 || y < 0 || x >= ink.width || y >= ink.height
                   ? 0
                   : mask[static_cast<std::size_t>(y * ink.width + x)];
    };
    // The ink's vertical extent, for the fill's light.
    int inkTop = ink.height, inkBottom = 0;
    for (int y = 0; y < ink.height; ++y) {
        for (int x = 0; x < ink.width; ++x) {
            if (ink.at(x, y) > 127) {
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
            }
        }
    }
    std::vector<Rgba> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int ix = x - left, iy = y - top;
            if (ix < -drop - rim || iy < -drop - rim || ix > ink.width + rim ||
                iy > ink.height + drop + rim) {
                continue;
            }
            Rgba pixel{0, 0, 0, 0};
            const std::uint8_t shadow = near(shadowInk, ix - drop, iy - drop);
            pixel = over(Rgba{8, 10, 30, static_cast<std::uint8_t>(shadow * 150 / 255)}, pixel);
            const std::uint8_t edge = near(edgeInk, ix, iy);
            pixel = over(Rgba{58, 34, 12, edge}, pixel);
            const std::uint8_t body = ink.at(ix, iy);
            if (body > 0) {
                // The upper third lighter, as if lit from above; the rest the fill itself.
                const float t =
                    std::clamp(float(iy - inkTop) / float(std::max(1, inkBottom - inkTop)), 0.0f, 1.0f);
                const float light = t < 0.33f ? 1.0f + 0.6f * (0.33f - t) : 1.0f;
                const auto lit = [light](std::uint8_t v) {
                    return static_cast<std::uint8_t>(std::min(255.0f, float(v) * light));
                };
                pixel = over(Rgba{lit(fill.r), lit(fill.g), lit(fill.b), body}, pixel);
            }
            out[static_cast<std::size_t>(y * width + x)] = pixel;
        }
    }
    return out;
}

// ---- the login scene -------------------------------------------------------------------

Login::Rgb keyOf(const char* name)
{
    for (const Login::Picture& picture : Login::PICTURES) {
        if (std::string(picture.name) == name) {
            return picture.colour;
        }
    }
    throw std::logic_error(std::string("no login picture ") + name);
}

Rgba opaque(Login::Rgb c, float shade = 0)
{
    const auto channel = [shade](int v) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(float(v) + shade)), 0, 255));
    };
    return {channel(c.r), channel(c.g), channel(c.b), 255};
}

// Sky and sea over the whole design (1920 x 1200): each shades from its left picture's key
// colour, a little darker, to its right one's, a little lighter, so that the pictures meet
// without a seam and each stays within a few levels of its own key; the sea has glints.
Rgba backdrop(float x, float y)
{
    const bool sea = y >= 1024;
    const Login::Rgb left = keyOf(sea ? "login_background10" : "login_background00");
    const Login::Rgb right = keyOf(sea ? "login_background11" : "login_background01");
    const float d = sea ? 6.0f : 8.0f;
    const float t = std::clamp(x / 1920.0f, 0.0f, 1.0f);
    const auto channel = [&](int a, int b) { return float(a) - d + (float(b - a) + 2 * d) * t; };
    Login::Rgb c{static_cast<std::uint8_t>(std::lround(channel(left.r, right.r))),
                 static_cast<std::uint8_t>(std::lround(channel(left.g, right.g))),
                 static_cast<std::uint8_t>(std::lround(channel(left.b, right.b)))};
    if (!sea) {
        return opaque(c, 3.0f * (y / 1024.0f - 0.5f));
    }
    // Short glints along the swell, more of them toward the light.
    const int row = int(y) / 7, column = int(x + float(row % 3) * 17) / 46;
    const float glint = noise(column, row, 21);
    const float along = std::fmod(x + float(row % 3) * 17, 46.0f);
    if (glint > 0.86f - 0.12f * t && along < 14 + 10 * glint && int(y) % 7 < 2) {
        return opaque(c, 34);
    }
    return opaque(c, y < 1030 ? 18 : 0);
}

struct Puff {
    float x, y, rx, ry;
};

// A cloud of overlapping puffs in the box (x0, y0)-(x1, y1) of its atlas (0 to 1024): a
// flat base and rounded heads, its key colour with a shaded underside and a lit upper rim,
// feathered at its edge.
Rgba cloud(float x, float y, float x0, float y0, float x1, float y1, Login::Rgb key, int seed)
{
    const float w = x1 - x0, h = y1 - y0;
    std::vector<Puff> puffs = {{x0 + w * 0.5f, y0 + h * 0.72f, w * 0.46f, h * 0.24f}};
    const int heads = 4 + int(noise(seed, 0, 30) * 3);
    for (int i = 0; i < heads; ++i) {
        const float at = (float(i) + 0.5f) / float(heads);
        const float size = 0.55f + 0.45f * noise(seed, i + 1, 31);
        const float r = std::min(w / float(heads) * 0.75f, h * 0.42f) * size;
        puffs.push_back({x0 + w * (0.1f + 0.8f * at), y0 + h * 0.62f - r * 0.75f, r * 1.15f, r});
    }
    float inside = -1e9f;
    float top = 0;
    for (const Puff& p : puffs) {
        const float dx = (x - p.x) / p.rx, dy = (y - p.y) / p.ry;
        const float depth = 1 - std::sqrt(dx * dx + dy * dy);
        if (depth > inside) {
            inside = depth;
            top = dy;
        }
    }
    if (inside <= 0) {
        return {0, 0, 0, 0};
    }
    const float alpha = std::min(1.0f, inside * 12);
    // Lit toward the top of each puff, shaded low in the cloud.
    const float low = std::clamp((y - (y0 + h * 0.6f)) / (h * 0.4f), 0.0f, 1.0f);
    const float shade = top < -0.75f && inside < 0.12f ? 10.0f : -9.0f * low;
    Rgba c = opaque(key, shade);
    c[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    return c;
}

// The clouds of each cloud picture: the boxes the login screen's panels show of it.
struct Box {
    float x0, y0, x1, y1;
};
std::vector<Box> cloudBoxes(const std::string& name)
{
    if (name == "login_cloud1") {
        return {{11, 10, 941, 394}, {10, 407, 997, 1012}};
    }
    if (name == "login_cloud2") {
        return {{630, 11, 1023, 219}, {0, 16, 630, 383}, {0, 433, 1024, 1014}};
    }
    return {{8, 582, 972, 969}, {722, 297, 1024, 536}, {0, 1, 867, 297}, {1, 306, 699, 574}};
}

// The ship, in the ship panel's design pixels (974 x 684): a hull with a raised stern, a gold
// rail, planks and oar ports, and two masts; the sails are the wind picture's.
Rgba ship(float x, float y)
{
    const Login::Rgb hull = keyOf("login_ship");
    if ((x >= 372 && x < 388 && y >= 40 && y < 430) || (x >= 642 && x < 656 && y >= 70 && y < 425)) {
        return opaque({92, 54, 24});
    }
    const std::vector<std::pair<float, float>> outline = {{40, 330},  {236, 330}, {246, 410}, {820, 418},
                                                          {952, 350}, {912, 470}, {800, 580}, {560, 622},
                                                          {280, 622}, {120, 572}, {62, 470}};
    if (!inPolygon(x, y, outline)) {
        return {0, 0, 0, 0};
    }
    if ((y >= 336 && y < 344 && x < 236) || (y >= 420 && y < 430 && x >= 246 && x < 880)) {
        return opaque({206, 162, 64});
    }
    for (int port = 0; port < 9; ++port) {
        const float px = 300 + 60 * float(port), py = 470;
        if ((x - px) * (x - px) + (y - py) * (y - py) < 64) {
            return opaque({40, 24, 12});
        }
    }
    const bool seam = int(y) % 30 < 2 && y > 440;
    return opaque(hull, seam ? -22.0f : (y > 590 ? -14.0f : 0.0f));
}

// The sails, in the wind panel's design pixels (it stands at (83, 16) of the ship): a
// square sail on each mast, bellied by the wind, and a jib to the bow, with seams.
Rgba sails(float x, float y)
{
    const Login::Rgb cloth = keyOf("login_wind");
    const float sx = x + 83, sy = y + 16;
    const auto sail = [&](float left, float right, float top, float bottom) {
        if (sy < top || sy >= bottom) {
            return false;
        }
        const float t = (sy - top) / (bottom - top);
        const float belly = 34 * std::sin(t * 3.14159f);
        return sx >= left + belly * 0.3f && sx < right + belly;
    };
    const bool main = sail(250, 510, 70, 330);
    const bool fore = sail(530, 760, 100, 345);
    const bool jib = inPolygon(sx, sy, {{668, 84}, {930, 352}, {690, 376}});
    if (!main && !fore && !jib) {
        return {0, 0, 0, 0};
    }
    const bool seam = int(sx) % 44 < 2 || int(sy) % 60 < 2;
    return opaque(cloth, seam ? -26.0f : -10.0f * (sy / 400.0f));
}

// The helmsman on the deck between the masts, below the mainsail, in the driver panel's
// design pixels (304 x 267, at (206, 310) of the ship): a figure in a red coat at a wheel.
Rgba driver(float x, float y)
{
    const float sx = x + 206, sy = y + 310;
    const Login::Rgb wood{98, 60, 26};
    const float wheel = std::hypot(sx - 482, sy - 392);
    if ((wheel > 19 && wheel < 24) || (wheel < 22 && (std::abs(sx - 482) < 2 || std::abs(sy - 392) < 2))) {
        return opaque(wood);
    }
    if (wheel < 5) {
        return opaque(wood);
    }
    if (std::hypot(sx - 444, sy - 347) < 10) {
        return sy < 343 ? opaque({60, 40, 30}) : opaque({236, 192, 150});
    }
    if (inPolygon(sx, sy, {{430, 357}, {458, 357}, {464, 404}, {424, 404}}) ||
        inPolygon(sx, sy, {{452, 362}, {460, 358}, {480, 384}, {474, 390}})) {
        return opaque(keyOf("login_driver"));
    }
    if ((sx >= 432 && sx < 441 && sy >= 404 && sy < 420) ||
        (sx >= 447 && sx < 456 && sy >= 404 && sy < 420)) {
        return opaque({50, 40, 40});
    }
    return {0, 0, 0, 0};
}

// A pennant streaming from the foremast's top, in its panel's design pixels (459 x 300 at
// (516, 110) of the ship).
Rgba pennant(float x, float y)
{
    const float sx = x + 516, sy = y + 110;
    const float t = (sx - 690) / 270;
    if (t < 0 || t > 1) {
        return {0, 0, 0, 0};
    }
    const float middle = 132 + 12 * t + 7 * std::sin(t * 9.0f);
    const float half = 16 * (1 - t) + 2;
    if (std::abs(sy - middle) > half) {
        return {0, 0, 0, 0};
    }
    return opaque(keyOf("login_reflect1"), std::abs(sy - middle) < 3 ? 40.0f : 0.0f);
}

// Round shields along the rail, in their panel's design pixels (203 x 386 at (433, 254) of
// the ship).
Rgba shields(float x, float y)
{
    const float sx = x + 433, sy = y + 254;
    for (int i = 0; i < 3; ++i) {
        const float d = std::hypot(sx - (470 + 62 * float(i)), sy - 432);
        if (d < 5) {
            return opaque({120, 120, 130});
        }
        if (d < 24) {
            return opaque(keyOf("login_reflect2"), d > 20 ? -40.0f : 0.0f);
        }
    }
    return {0, 0, 0, 0};
}

// The texel at (u, v) of a login picture, from the design pixels its panels show.
Rgba loginTexel(const std::string& name, float u, float v)
{
    const float ax = u * 1024, ay = v * 1024;
    if (name == "login_background00") {
        return backdrop(ax, ay);
    }
    if (name == "login_background01") {
        return backdrop(1024 + ax, ay);
    }
    if (name == "login_background10") {
        return backdrop(ax, 1024 + v * 256);
    }
    if (name == "login_background11") {
        return backdrop(1024 + ax, 1024 + v * 256);
    }
    if (name.rfind("login_cloud", 0) == 0) {
        int seed = 0;
        for (const Box& b : cloudBoxes(name)) {
            const Rgba c =
                cloud(ax, ay, b.x0, b.y0, b.x1, b.y1, keyOf(name.c_str()), seed++ + int(name.back()));
            if (c[3] != 0) {
                return c;
            }
        }
        return {0, 0, 0, 0};
    }
    if (name == "login_ship") {
        return ship(ax, ay);
    }
    if (name == "login_wind") {
        return sails(ax, ay);
    }
    // The driver's, pennant's and shields' pictures show their boxes at twice the design
    // height (and the driver's at twice its width).
    if (name == "login_driver") {
        return driver(ax / 2, ay / 2);
    }
    if (name == "login_reflect1") {
        return pennant(ax - 4, (ay - 20) / 2);
    }
    if (name == "login_reflect2") {
        return shields((ax - 478) / 1.045f, (ay - 26) / 2);
    }
    return {0, 0, 0, 0};
}

void writePicture(const std::filesystem::path& folder, const Login::Picture& picture)
{
    const int size = Login::PICTURE_SIZE;
    if (std::string(picture.name) == "login_logo_back") {
        // The game's name where the logo page will stand, twice as wide as high as its panel;
        // the panel reaches past the window's right edge, so the name keeps to its left part.
        const int width = 2 * size;
        const std::vector<Rgba> name =
            title(width, size, Login::LOGO_TITLE_PIXELS, picture.colour, 0, Login::LOGO_TITLE_ACROSS);
        Canvas canvas(width, size);
        canvas.paint([&](int x, int y) { return name[static_cast<std::size_t>(y * width + x)]; });
        canvas.save(folder / (std::string(picture.name) + ".png"));
        return;
    }
    Canvas canvas(size, size);
    const std::string name = picture.name;
    const bool shapes = name.rfind("login_background", 0) != 0 && name.rfind("login_cloud", 0) != 0;
    canvas.paint([&](int x, int y) {
        if (!shapes) {
            return loginTexel(name, (float(x) + 0.5f) / float(size), (float(y) + 0.5f) / float(size));
        }
        // Hard-edged shapes, smoothed by four samples a texel.
        float sum[4] = {0, 0, 0, 0};
        for (const auto& [dx, dy] :
             {std::pair{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}}) {
            const Rgba c = loginTexel(name, (float(x) + dx) / float(size), (float(y) + dy) / float(size));
            const float a = float(c[3]) / 255.0f;
            for (int i = 0; i < 3; ++i) {
                sum[i] += float(c[std::size_t(i)]) * a;
            }
            sum[3] += a;
        }
        if (sum[3] <= 0) {
            return Rgba{0, 0, 0, 0};
        }
        return Rgba{static_cast<std::uint8_t>(std::lround(sum[0] / sum[3])),
                    static_cast<std::uint8_t>(std::lround(sum[1] / sum[3])),
                    static_cast<std::uint8_t>(std::lround(sum[2] / sum[3])),
                    static_cast<std::uint8_t>(std::lround(sum[3] / 4 * 255))};
    });
    canvas.save(folder / (std::string(picture.name) + ".png"));
}

// The sky and the sea are opaque and cover the window: drawn without blending, they cost a
// software renderer no read of what lies under them. Every other picture is blended. The
// sky and sea are drawn at their pictures' size or larger down to the smallest window, so
// they need no mipmaps; the ship's and the clouds' parts are drawn smaller and keep theirs.
void writeMaterial(std::ostream& out, const std::string& material, const std::string& picture,
                   bool opaque = false)
{
    out << "material " << material << "\n{\n    technique\n    {\n        pass\n        {\n"
        << "            lighting off\n            depth_check off\n            depth_write off\n"
        << "            scene_blend " << (opaque ? "one zero" : "alpha_blend")
        << "\n            texture_unit\n            {\n"
        << "                texture " << picture << (opaque ? " 2d 0" : "") << "\n"
        << "                tex_address_mode clamp\n            }\n        }\n    }\n}\n\n";
}

void writeMaterials(const std::filesystem::path& folder)
{
    std::ofstream out(folder / "Login.material");
    for (const Login::Picture& picture : Login::PICTURES) {
        const bool opaque = std::string(picture.name).rfind("login_background", 0) == 0;
        writeMaterial(out, std::string("Login/") + picture.name, std::string(picture.name) + ".png", opaque);
    }
}

} // namespace

void writeLoginBackground(const std::filesystem::path& root)
{
    const std::filesystem::path folder = root / Login::FOLDER;
    std::filesystem::create_directories(folder);
    for (const Login::Picture& picture : Login::PICTURES) {
        writePicture(folder, picture);
    }
    writeDds(folder / Login::LOGO_BACK_TEXTURE, 64, Login::LOGO_BACK_TEXTURE_COLOUR);
    writeMaterials(folder);
}

void writeSplash(const std::filesystem::path& root)
{
    const std::filesystem::path folder = root / Splash::FOLDER;
    std::filesystem::create_directories(folder);
    // The backing: a night-blue glow round the middle, its own colour toward the rims.
    const int back = Splash::BACK_SIZE;
    std::vector<unsigned char> glow(static_cast<std::size_t>(back) * back * 4);
    const Login::Rgb rim = Splash::LOGO_BACK_COLOUR;
    const Login::Rgb middle = Splash::GLOW_COLOUR;
    for (int y = 0; y < back; ++y) {
        for (int x = 0; x < back; ++x) {
            const float dx = (float(x) + 0.5f) / float(back) - 0.5f,
                        dy = (float(y) + 0.5f) / float(back) - 0.5f;
            const float d = std::sqrt(dx * dx + dy * dy) / Splash::GLOW_RADIUS;
            const float t = d >= 1 ? 0.0f : (1 - d) * (1 - d);
            unsigned char* p = &glow[static_cast<std::size_t>(y * back + x) * 4];
            p[0] = static_cast<unsigned char>(std::lround(rim.r + (middle.r - rim.r) * t));
            p[1] = static_cast<unsigned char>(std::lround(rim.g + (middle.g - rim.g) * t));
            p[2] = static_cast<unsigned char>(std::lround(rim.b + (middle.b - rim.b) * t));
            p[3] = 255;
        }
    }
    writeDds(folder / "splash_logo_back.dds", back, std::move(glow));
    // The logo: the name in the middle, see-through round it.
    const int size = Splash::PICTURE_SIZE;
    const std::vector<Rgba> name = title(size, size, Splash::TITLE_PIXELS, Splash::LOGO_COLOUR, 0);
    Canvas logo(size, size);
    logo.paint([&](int x, int y) { return name[static_cast<std::size_t>(y * size + x)]; });
    logo.save(folder / "splash_logo.png");
    writeDds(folder / Splash::LOADING_PICTURE, 16, Splash::LOADING_COLOUR);
    std::ofstream out(folder / "Splash.material");
    writeMaterial(out, "Splash/Splash_LogoBack", "splash_logo_back.dds");
    writeMaterial(out, "Splash/Splash_Logo", "splash_logo.png");
}

} // namespace QorContent
