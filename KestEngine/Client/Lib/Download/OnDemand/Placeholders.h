#pragma once

#include <vector>

namespace Kest::Placeholders {

// The files that stand in for a texture or a mesh until the real one has arrived. Each
// is a valid file of its type that the rendering library loads.
std::vector<unsigned char> dds();  // 32 x 32 DXT1, fully transparent, 640 bytes
std::vector<unsigned char> png();  // 32 x 32 RGBA, white with alpha 0, 2838 bytes
std::vector<unsigned char> tga();  // 32 x 32, 32 bits, run-length, with a footer, 4172 bytes
std::vector<unsigned char> jpg();  // 32 x 32 baseline JFIF, 874 bytes
std::vector<unsigned char> mesh(); // a box "Box01" in "BaseWhite", mesh format 1.40, 2109 bytes

} // namespace Kest::Placeholders
