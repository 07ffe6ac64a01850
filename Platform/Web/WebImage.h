#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Platform {

// Standard base64 (with or without padding); false on characters outside the alphabet.
bool webBase64Decode(const std::string& text, std::vector<unsigned char>& out);
std::string webBase64Encode(const void* data, std::size_t length);

// Decodes a JPEG or PNG picture into rows of B, G, R, A bytes. False on a damaged or
// unknown picture, or one larger than 16384 pixels a side.
bool webDecodePicture(const unsigned char* data, std::size_t size, std::vector<unsigned char>& bgra,
                      int& width, int& height);

} // namespace Platform
