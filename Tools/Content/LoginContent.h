#pragma once

#include <cstdint>

// The login background's pictures and materials, "Login/": a ship under sail on an evening
// sea, clouds drifting over it in three layers and the game's name in the top right corner.
// Each picture shows its key colour over most of what it draws (sky, sea, each cloud
// picture, the hull, the sails, the pennant, the shields, the helmsman's coat, the name), so
// that a screenshot tells the layers apart; the sky and the sea shade within a few levels
// of theirs, details take other colours. Tests read the colours back from the screen.
namespace QorContent::Login {

constexpr const char* FOLDER = "Login";

struct Rgb {
    std::uint8_t r, g, b;
};

struct Picture {
    // The material "Login/<name>" shows the picture "<name>.png".
    const char* name;
    Rgb colour;
};

constexpr int PICTURE_SIZE = 512;
// "login_logo_back" is 2 * PICTURE_SIZE wide, the name's middle at LOGO_TITLE_ACROSS of its
// width (the panel runs past the window's right edge), see-through round it.
constexpr int LOGO_TITLE_PIXELS = 230;
constexpr float LOGO_TITLE_ACROSS = 0.3f;

constexpr Picture PICTURES[] = {
    {"login_background00", {70, 130, 220}}, {"login_background01", {90, 150, 230}},
    {"login_background10", {20, 50, 110}},  {"login_background11", {30, 70, 130}},
    {"login_cloud1", {245, 245, 245}},      {"login_cloud2", {190, 195, 215}},
    {"login_cloud3", {230, 225, 160}},      {"login_ship", {120, 70, 30}},
    {"login_reflect1", {40, 90, 200}},      {"login_reflect2", {230, 180, 70}},
    {"login_driver", {220, 30, 30}},        {"login_wind", {244, 236, 212}},
    {"login_logo_back", {250, 150, 30}},
};

// The picture the logo page is drawn over, where the page is see-through: the dark of the
// name's rim, which the page's letters fade into at their edges.
constexpr const char* LOGO_BACK_TEXTURE = "Login_log_back.dds";
constexpr Rgb LOGO_BACK_TEXTURE_COLOUR = {58, 34, 12};

} // namespace QorContent::Login

// The splash screen's logo: an opaque backing, night blue glowing lighter round its middle
// and its own colour from GLOW_RADIUS (of the picture's side) outward, and the logo picture:
// the game's name in letters of LOGO_COLOUR (their upper third lighter), rimmed dark, with a
// shadow, in the middle of a see-through square. Both are shown square over the window.
// Beside them the picture web images show while they download.
namespace QorContent::Splash {

constexpr const char* FOLDER = "Splash";
constexpr int PICTURE_SIZE = 512;
constexpr int TITLE_PIXELS = 150;
constexpr int BACK_SIZE = 128;
constexpr float GLOW_RADIUS = 0.42f;
constexpr Login::Rgb LOGO_BACK_COLOUR = {20, 40, 120};
constexpr Login::Rgb GLOW_COLOUR = {54, 84, 168};
constexpr Login::Rgb LOGO_COLOUR = {240, 200, 40};
constexpr const char* LOADING_PICTURE = "webPicLoading.dds";
constexpr Login::Rgb LOADING_COLOUR = {128, 128, 128};

} // namespace QorContent::Splash
