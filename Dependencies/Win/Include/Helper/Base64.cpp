/*
 * Turns bytes into padded Base64 text. Each whole group of three bytes becomes four characters,
 * and one or two bytes left over are filled up with "=". Empty input gives an empty string.
 */
#include "Base64.h"

#include <cstdint>

namespace Kest {

std::string base64Encode(const void* data, std::size_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t v =
            (static_cast<std::uint32_t>(p[i]) << 16) | (static_cast<std::uint32_t>(p[i + 1]) << 8) | p[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = length - i;
    if (rest) {
        // Absent bytes count as zero bits: the single byte 77 gives indexes 19 and 16, so "TQ==".
        std::uint32_t v = static_cast<std::uint32_t>(p[i]) << 16;
        if (rest == 2) {
            v |= static_cast<std::uint32_t>(p[i + 1]) << 8;
        }
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

} // namespace Kest
