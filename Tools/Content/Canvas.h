#pragma once

#include "Dds.h"

#include <OgreImage.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace QorContent {

// Three by five pixel digits, one row per byte, the leftmost pixel in bit 2.
constexpr unsigned char kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
constexpr int kDigitScale = 3;
constexpr int kNumberInset = 4;

// The same small noise for the same point, from 0 to 1: what is drawn with it comes out
// byte for byte alike on every run.
inline float noise(int x, int y, int seed)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u +
                      static_cast<std::uint32_t>(y) * 668265263u +
                      static_cast<std::uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<float>(h & 0xFFFF) / 65535.0f;
}

// Whether the point lies in the polygon, convex or concave, by the even-odd rule.
inline bool inPolygon(float x, float y, const std::vector<std::pair<float, float>>& points)
{
    bool in = false;
    for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
        const auto [xi, yi] = points[i];
        const auto [xj, yj] = points[j];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) {
            in = !in;
        }
    }
    return in;
}

// An RGBA image drawn in memory and written as PNG, or as DDS with its mipmaps.
class Canvas {
public:
    Canvas(int width, int height)
        : width(width), height(height), pixels(static_cast<size_t>(width) * height * 4)
    {
    }

    // Any colour with the bytes r, g and b.
    template <typename Colour> void fill(int x0, int y0, int w, int h, const Colour& colour)
    {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                unsigned char* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 4];
                pixel[0] = colour.r;
                pixel[1] = colour.g;
                pixel[2] = colour.b;
                pixel[3] = 255;
            }
        }
    }

    // Every pixel from texel(x, y), which gives its red, green, blue and alpha bytes.
    template <typename Texel> void paint(Texel texel)
    {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::array<std::uint8_t, 4> rgba = texel(x, y);
                std::copy(rgba.begin(), rgba.end(), &pixels[(static_cast<size_t>(y) * width + x) * 4]);
            }
        }
    }

    // Another picture's pixels (width(), height() and RGBA at(x, y)) with their top left
    // corner at (x0, y0), see-through ones included.
    template <typename Picture> void draw(int x0, int y0, const Picture& picture)
    {
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const auto& rgba = picture.at(x, y);
                std::copy(rgba.begin(), rgba.end(),
                          &pixels[(static_cast<size_t>(y0 + y) * width + static_cast<size_t>(x0 + x)) * 4]);
            }
        }
    }

    // The decimal number with its top left corner at (x, y).
    void number(int x, int y, int value)
    {
        const std::string text = std::to_string(value);
        for (char c : text) {
            const unsigned char* glyph = kDigits[c - '0'];
            for (int row = 0; row < 5; ++row) {
                for (int column = 0; column < 3; ++column) {
                    if (glyph[row] & (4 >> column)) {
                        fill(x + column * kDigitScale, y + row * kDigitScale, kDigitScale, kDigitScale,
                             kBlack);
                    }
                }
            }
            x += 4 * kDigitScale;
        }
    }

    // As a DDS picture with its mipmaps (see writeMipmappedDds).
    void saveMipmapped(const std::filesystem::path& file) const
    {
        writeMipmappedDds(file, width, height, bgraFromRgba(pixels));
    }

    void save(const std::filesystem::path& file)
    {
        Ogre::Image image;
        image.loadDynamicImage(pixels.data(), static_cast<Ogre::uint32>(width),
                               static_cast<Ogre::uint32>(height), 1, Ogre::PF_BYTE_RGBA);
        image.save(file.string());
    }

private:
    struct Black {
        std::uint8_t r, g, b;
    };
    static constexpr Black kBlack{0, 0, 0};

    int width;
    int height;
    std::vector<unsigned char> pixels;
};

} // namespace QorContent
