#pragma once

// The binary forms of the server's data written byte by byte in the tests, apart from the
// readers under test: values, "MAP" maps and "DP" bags.

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace WireForms {

inline std::string le32(std::uint32_t v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return out;
}

inline std::string strValue(const std::string& s)
{
    return "\x03" + s;
}

inline std::string intValue(std::int64_t v)
{
    std::string out = "\x01";
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF));
    }
    return out;
}

inline std::string fltValue(double v)
{
    std::string out = "\x02";
    char bytes[8];
    std::memcpy(bytes, &v, 8);
    out.append(bytes, 8);
    return out;
}

typedef std::vector<std::pair<std::string, std::string>> Entries;

// "MAP" then (size, key, size, value) per entry.
inline std::string binaryMap(const Entries& entries)
{
    std::string out = "MAP";
    for (const auto& [key, value] : entries) {
        out += le32(static_cast<std::uint32_t>(key.size())) + key +
               le32(static_cast<std::uint32_t>(value.size())) + value;
    }
    return out;
}

// "DP" then (key length byte, key, size, value) per entry.
inline std::string bag(const Entries& entries)
{
    std::string out = "DP";
    for (const auto& [key, value] : entries) {
        out += static_cast<char>(key.size()) + key + le32(static_cast<std::uint32_t>(value.size())) + value;
    }
    return out;
}

} // namespace WireForms
