/*
 * Converts numbers to and from bytes by shifting, so the result does not depend on the processor's
 * byte order. The 64-bit functions use the 32-bit ones twice, low half first. No length is
 * checked: the caller provides four or eight bytes.
 */
#pragma once

#include <cstdint>
#include <cstring>

// Little-endian fields of the binary forms, read from and written to unaligned bytes.
namespace ByteOrder {

inline std::uint32_t loadLE32(const char* p)
{
    // Where char is signed, a byte of 0xFF would widen to 0xFFFFFFFF and spoil the higher bits.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

inline std::uint64_t loadLE64(const char* p)
{
    return static_cast<std::uint64_t>(loadLE32(p)) | static_cast<std::uint64_t>(loadLE32(p + 4)) << 32;
}

inline void storeLE32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline void storeLE64(unsigned char* p, std::uint64_t v)
{
    storeLE32(p, static_cast<std::uint32_t>(v));
    storeLE32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline std::uint64_t doubleBits(double d)
{
    std::uint64_t bits;
    // memcpy keeps the exact bits, where reading through a cast pointer would be undefined.
    std::memcpy(&bits, &d, sizeof(bits));
    return bits;
}

inline double bitsDouble(std::uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof(d));
    return d;
}

} // namespace ByteOrder
