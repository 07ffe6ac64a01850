#pragma once

#include <cstdint>

// The loading screen's pictures, "Loading/": the picture in the top-left 960 x 600 of a
// 1024 x 1024 JPEG in one colour (the unused rest in another, so that a screenshot shows
// whether the screen cut the picture right) and a small black TGA for the background.
namespace QorContent::Loading {

constexpr const char* FOLDER = "Loading";
constexpr const char* PICTURE = "loading_pic.jpg";
constexpr const char* BACKGROUND = "black_pixel.tga";
constexpr int PICTURE_TEXTURE_SIZE = 1024;
constexpr int PICTURE_WIDTH = 960;
constexpr int PICTURE_HEIGHT = 600;
constexpr int BACKGROUND_SIZE = 8;

struct Rgb {
    std::uint8_t r, g, b;
};
constexpr Rgb PICTURE_COLOUR = {40, 150, 90};
constexpr Rgb UNUSED_COLOUR = {230, 30, 200};

} // namespace QorContent::Loading
