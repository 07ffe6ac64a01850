#pragma once

// Fixtures written out by hand, byte for byte, so that a mistake shared by the reader and
// the test writer cannot hide. Name bytes are scrambled by hand (each byte 1..127 minus 9).

#include "ArchiveTestSupport.h"

#include <stdexcept>
#include <string>

namespace KestTest {

// A 294-byte record from its fields; the name field is padded with zero bytes to 253.
inline Bytes hexRecord(const std::string& scrambledName, const std::string& deleted,
                       const std::string& md5Hex, const std::string& begin, const std::string& end,
                       const std::string& unpacked)
{
    Bytes out = hex(scrambledName);
    if (out.size() > 253)
        throw std::runtime_error("name field too long");
    out.resize(253, 0);
    for (const std::string* field : {&deleted, &md5Hex, &begin, &end, &unpacked}) {
        Bytes part = hex(*field);
        out.insert(out.end(), part.begin(), part.end());
    }
    if (out.size() != 294)
        throw std::runtime_error("record is not 294 bytes");
    return out;
}

// A data file "KSP0" + "hello" + "world!" + a hand-made snappy block of ten 'a's
// (varint 10, literal "a", copy of 9 bytes at offset 1), and its index:
//   "a.txt"    at 4..9   (5 bytes, stored)
//   "ui/b.txt" at 9..15  (6 bytes, stored)
//   "z.txt"    at 15..20 (5 bytes stored, 10 unpacked: snappy)
inline Bytes fixtureData()
{
    return hex("4b 53 50 30"       // KSP0
               "68 65 6c 6c 6f"    // hello
               "77 6f 72 6c 64 21" // world!
               "0a 00 61 15 01");  // snappy: 10 x 'a'
}

inline Bytes fixtureIndexHeader()
{
    return hex("4b 50 49 30"); // KPI0
}

inline Bytes fixtureRecordA()
{
    return hexRecord("58 25 6b 6f 6b", "00", "5d41402abc4b2a76b9719d911017c592", "04 00 00 00 00 00 00 00",
                     "09 00 00 00 00 00 00 00", "05 00 00 00 00 00 00 00");
}

inline Bytes fixtureRecordB()
{
    return hexRecord("6c 60 26 59 25 6b 6f 6b", "00", "08cf82251c975a5e9734699fadf5e9c0",
                     "09 00 00 00 00 00 00 00", "0f 00 00 00 00 00 00 00", "06 00 00 00 00 00 00 00");
}

// md5 of the five stored bytes 0a 00 61 15 01.
inline Bytes fixtureRecordZ(const std::string& md5OfStored)
{
    return hexRecord("71 25 6b 6f 6b", "00", md5OfStored, "0f 00 00 00 00 00 00 00",
                     "14 00 00 00 00 00 00 00", "0a 00 00 00 00 00 00 00");
}

} // namespace KestTest
