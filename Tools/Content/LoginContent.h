#pragma once

#include <cstdint>

// The login background's pictures and materials, "Login/": one plain colour per picture, so
// that a screenshot tells sky, sea, each cloud picture, the ship's parts and the logo's
// backing apart. Tests read the colours back from the screen.
namespace QorContent::Login {

constexpr const char* FOLDER = "Login";

struct Rgb {
    std::uint8_t r, g, b;
};

struct Picture {
    // The material "Login/<name>" shows the picture "<name>.png".
    const char* name;
    Rgb colour;
    // Only a frame this many pixels wide is drawn; the inside is see-through. 0 fills it.
    int frame;
};

constexpr int PICTURE_SIZE = 64;

constexpr Picture PICTURES[] = {
    {"login_background00", {70, 130, 220}, 0}, {"login_background01", {90, 150, 230}, 0},
    {"login_background10", {20, 50, 110}, 0},  {"login_background11", {30, 70, 130}, 0},
    {"login_cloud1", {245, 245, 245}, 0},      {"login_cloud2", {190, 195, 215}, 0},
    {"login_cloud3", {230, 225, 160}, 0},      {"login_ship", {120, 70, 30}, 0},
    {"login_reflect1", {60, 200, 200}, 0},     {"login_reflect2", {200, 60, 200}, 0},
    {"login_driver", {220, 30, 30}, 0},        {"login_wind", {255, 255, 0}, 2},
    {"login_logo_back", {250, 150, 30}, 0},
};

// The picture the logo page is drawn over, where the page is see-through.
constexpr const char* LOGO_BACK_TEXTURE = "Login_log_back.dds";
constexpr Rgb LOGO_BACK_TEXTURE_COLOUR = {30, 200, 90};

} // namespace QorContent::Login

// The splash screen's logo: an opaque backing in one colour, and the logo picture, opaque
// in its middle half and see-through around it, so that a screenshot tells the two apart.
// Beside them the picture web images show while they download.
namespace QorContent::Splash {

constexpr const char* FOLDER = "Splash";
constexpr int PICTURE_SIZE = 64;
constexpr Login::Rgb LOGO_BACK_COLOUR = {20, 40, 120};
constexpr Login::Rgb LOGO_COLOUR = {240, 200, 40};
constexpr const char* LOADING_PICTURE = "webPicLoading.dds";
constexpr Login::Rgb LOADING_COLOUR = {128, 128, 128};

} // namespace QorContent::Splash
