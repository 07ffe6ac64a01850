#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace QorContent {

// An uncompressed 32-bit DDS picture without mipmaps: the header the rendering library's
// DDS reader takes for a plain A8R8G8B8 surface, then the pixels as blue, green, red,
// alpha, the top row first.
inline void writeDds(const std::filesystem::path& file, int width, int height,
                     const std::vector<unsigned char>& bgraTopDown)
{
    if (bgraTopDown.size() != static_cast<std::size_t>(width) * height * 4) {
        throw std::invalid_argument("DDS pixels do not fill " + file.string());
    }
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
    std::ofstream out(file, std::ios::binary);
    for (std::uint32_t word : header) {
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
            static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
        out.write(reinterpret_cast<const char*>(bytes), 4);
    }
    out.write(reinterpret_cast<const char*>(bgraTopDown.data()), std::streamsize(bgraTopDown.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

} // namespace QorContent
