#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace QorContent {

// A line of text as coverage: one byte a pixel (0 empty, 255 covered), the glyphs of a
// TrueType face drawn at a pixel size, made bolder by `embolden` pixels, with `margin` empty
// pixels round the ink. The same face and text give the same bytes.
struct Lettering {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;

    std::uint8_t at(int x, int y) const
    {
        return x < 0 || y < 0 || x >= width || y >= height
                   ? 0
                   : coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)];
    }
};

Lettering letter(const std::filesystem::path& face, const std::string& text, int pixelSize, float embolden,
                 int margin);

// The face the game's titles are drawn in: a TrueType file of Debian's CEGUI data, which the
// build copies for the interface too.
std::filesystem::path titleFace();

} // namespace QorContent
