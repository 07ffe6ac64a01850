#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace QorContent {

// An uncompressed 24-bit true-colour TGA: the pixels as blue, green, red, the bottom row
// first. Written without the image codecs, which the map maker runs without.
inline void writeTga(const std::filesystem::path& file, int width, int height,
                     const std::vector<unsigned char>& bgrBottomUp)
{
    std::ofstream out(file, std::ios::binary);
    unsigned char header[18] = {};
    header[2] = 2; // uncompressed true colour
    header[12] = static_cast<unsigned char>(width & 0xff);
    header[13] = static_cast<unsigned char>(width >> 8);
    header[14] = static_cast<unsigned char>(height & 0xff);
    header[15] = static_cast<unsigned char>(height >> 8);
    header[16] = 24;
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(bgrBottomUp.data()), std::streamsize(bgrBottomUp.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

} // namespace QorContent
