#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace QorContent {

// An uncompressed 32-bit DDS picture: the header the rendering library's DDS reader takes
// for a plain A8R8G8B8 surface, then each level's pixels as blue, green, red, alpha, the top
// row first, the largest level first.
inline void writeDdsLevels(const std::filesystem::path& file, int width, int height,
                           const std::vector<std::vector<unsigned char>>& levels)
{
    std::vector<std::uint32_t> header(32, 0);
    header[0] = 0x20534444;                     // "DDS "
    header[1] = 124;                            // header size
    header[2] = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000; // caps, height, width, pitch, pixel format
    header[3] = static_cast<std::uint32_t>(height);
    header[4] = static_cast<std::uint32_t>(width);
    header[5] = static_cast<std::uint32_t>(width) * 4; // pitch
    header[19] = 32;                                   // pixel format size
    header[20] = 0x40 | 0x1;                           // RGB with alpha
    header[22] = 32;                                   // bits per pixel
    header[23] = 0x00ff0000;                           // red
    header[24] = 0x0000ff00;                           // green
    header[25] = 0x000000ff;                           // blue
    header[26] = 0xff000000;                           // alpha
    header[27] = 0x1000;                               // a texture
    if (levels.size() > 1) {
        header[2] |= 0x20000;                                  // with a mipmap count
        header[7] = static_cast<std::uint32_t>(levels.size()); // the count, the top level included
        header[27] |= 0x8 | 0x400000;                          // complex, mipmapped
    }
    std::ofstream out(file, std::ios::binary);
    for (std::uint32_t word : header) {
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
            static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
        out.write(reinterpret_cast<const char*>(bytes), 4);
    }
    for (const std::vector<unsigned char>& level : levels) {
        out.write(reinterpret_cast<const char*>(level.data()), std::streamsize(level.size()));
    }
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// RGBA pixels in the order the DDS writers take: blue, green, red, alpha.
inline std::vector<unsigned char> bgraFromRgba(std::vector<unsigned char> pixels)
{
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        std::swap(pixels[i], pixels[i + 2]);
    }
    return pixels;
}

// One level without mipmaps.
inline void writeDds(const std::filesystem::path& file, int width, int height,
                     const std::vector<unsigned char>& bgraTopDown)
{
    if (bgraTopDown.size() != static_cast<std::size_t>(width) * height * 4) {
        throw std::invalid_argument("DDS pixels do not fill " + file.string());
    }
    writeDdsLevels(file, width, height, {bgraTopDown});
}

// The picture with its whole chain of mipmaps down to one pixel, each level the mean of 2 x 2
// pixels of the one above (a side of odd length repeats its last pixel). A texture read from
// it takes its mipmaps as they stand, where the renderer would otherwise make them when the
// texture is first used: a software renderer compiles code for that, some 10 ms a texture.
inline void writeMipmappedDds(const std::filesystem::path& file, int width, int height,
                              const std::vector<unsigned char>& bgraTopDown)
{
    if (bgraTopDown.size() != static_cast<std::size_t>(width) * height * 4) {
        throw std::invalid_argument("DDS pixels do not fill " + file.string());
    }
    std::vector<std::vector<unsigned char>> levels{bgraTopDown};
    int w = width;
    int h = height;
    while (w > 1 || h > 1) {
        const int nw = std::max(1, w / 2);
        const int nh = std::max(1, h / 2);
        const std::vector<unsigned char>& above = levels.back();
        std::vector<unsigned char> level(static_cast<std::size_t>(nw) * nh * 4);
        for (int y = 0; y < nh; ++y) {
            for (int x = 0; x < nw; ++x) {
                for (int c = 0; c < 4; ++c) {
                    int sum = 0;
                    for (int dy = 0; dy < 2; ++dy) {
                        for (int dx = 0; dx < 2; ++dx) {
                            const int sx = std::min(2 * x + dx, w - 1);
                            const int sy = std::min(2 * y + dy, h - 1);
                            sum += above[(static_cast<std::size_t>(sy) * w + sx) * 4 + c];
                        }
                    }
                    level[(static_cast<std::size_t>(y) * nw + x) * 4 + c] =
                        static_cast<unsigned char>((sum + 2) / 4);
                }
            }
        }
        levels.push_back(std::move(level));
        w = nw;
        h = nh;
    }
    writeDdsLevels(file, width, height, levels);
}

} // namespace QorContent
