#pragma once

// Fixtures written out by hand, byte for byte, so that a mistake shared by the reader and
// the test writer cannot hide. Name bytes are scrambled by hand (each byte 1..127 minus 9).

#include "ArchiveTestSupport.h"

#include <stdexcept>
#include <string>
#include <vector>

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

// 7z packages of under 150 bytes, built by hand, whose headers ask libarchive for
// gigabytes before a byte is unpacked. Each is the start header (signature, version 0.4,
// the CRC-32 of the next 20 bytes, where the header lies after the start header, its size
// and its CRC-32), the packed bytes and the header database. `refusal` is a part of the
// reason the reader gives.
struct SevenZipBomb {
    const char* what;
    Bytes package;
    const char* refusal;
};

// The end of a plain header: no further streams, then one file "a.bin".
inline std::string sevenZipOneFile()
{
    return "00"                                                    // end of the streams
           "05 01 11 0d 00 61 00 2e 00 62 00 69 00 6e 00 00 00 00" // one file: UTF-16 name
           "00";                                                   // end of the header
}

// The PPMd bomb's header database, 48 bytes.
inline std::string sevenZipPpmdHeader()
{
    return "01 04"                            // header, main streams
           "06 00 01 09 10 00"                // packed: at 0, one stream of 16 bytes
           "07 0b 01 00"                      // one folder, in the header
           "01 23 03 04 01 05 06 db ff ff ff" // one PPMd coder: order 6, model of 0xffffffdb bytes
           "0c 64 00"                         // it unpacks to 100 bytes
           "08 00" +                          // one file per folder
           sevenZipOneFile();
}

inline std::vector<SevenZipBomb> sevenZipBombs()
{
    const std::string packed16 = "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";
    return {
        {"LZMA dictionary of 2.3 GB in the coded header",
         hex("37 7a bc af 27 1c 00 04 b6 8c 27 a4"
             "10 00 00 00 00 00 00 00 1a 00 00 00 00 00 00 00 cc 1b 60 8c" +
             packed16 +
             "17"                               // a coded header
             "06 00 01 09 10 00"                // packed: at 0, one stream of 16 bytes
             "07 0b 01 00"                      // one folder, in the header
             "01 23 03 01 01 05 5d 00 00 00 8a" // one LZMA coder, dictionary 0x8a000000
             "0c 64 00"                         // it unpacks to 100 bytes
             "00"),
         "an LZMA dictionary of 2315255808 bytes"},
        {"LZMA2 dictionary of 4 GiB",
         hex("37 7a bc af 27 1c 00 04 06 2b 92 9b"
             "10 00 00 00 00 00 00 00 2a 00 00 00 00 00 00 00 00 f3 50 5a" +
             packed16 +
             "01 04 06 00 01 09 10 00 07 0b 01 00"
             "01 21 21 01 28" // one LZMA2 coder, dictionary code 40
             "0c 64 00 08 00" +
             sevenZipOneFile()),
         "an LZMA2 dictionary of 4294967295 bytes"},
        {"PPMd model of 4.3 GB",
         hex("37 7a bc af 27 1c 00 04 b4 a4 da ac"
             "10 00 00 00 00 00 00 00 30 00 00 00 00 00 00 00 f0 cf 44 ac" +
             packed16 + sevenZipPpmdHeader()),
         "a PPMd model of 4294967259 bytes"},
        {"PPMd model of 4.3 GB in a header coded with LZMA",
         hex("37 7a bc af 27 1c 00 04 b1 c5 b3 fe"
             "46 00 00 00 00 00 00 00 1a 00 00 00 00 00 00 00 15 b9 41 c9" +
             packed16 +
             // Raw LZMA of the PPMd bomb's 48-byte header database.
             "00 00 81 33 07 ae 0f ce f2 b2 0c 07 c8 43 80 83 82 e2 bc 2b 30 2f 39 dc 3d 6f 77"
             "ea 5b b5 51 2d 08 b3 ae ff 9a 49 b2 d0 d1 b6 fb a3 c4 56 37 37 ff ff d1 b7 40 00"
             "17"                // a coded header
             "06 10 01 09 36 00" // packed: at 16, one stream of 54 bytes
             "07 0b 01 00"
             "01 23 03 01 01 05 5d 00 00 01 00" // one LZMA coder, dictionary 64 KiB
             "0c 30 00"                         // it unpacks to 48 bytes
             "00"),
         "a PPMd model of 4294967259 bytes"},
        {"BCJ2 call stream of 3.3 TB",
         hex("37 7a bc af 27 1c 00 04 50 86 a5 30"
             "14 00 00 00 00 00 00 00 60 00 00 00 00 00 00 00 26 4a 7c bc"
             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" // 20 packed bytes
             "01 04"
             "06 00 04 09 05 05 05 05 00" // packed: at 0, four streams of 5 bytes
             "07 0b 01 00"
             "04"                            // one folder of four coders:
             "23 03 01 01 05 5d 00 00 01 00" //   outputs 0 to 2: LZMA, 64 KiB dictionary
             "23 03 01 01 05 5d 00 00 01 00"
             "23 03 01 01 05 5d 00 00 01 00"
             "14 03 03 01 1b 04 01"             //   output 3: BCJ2, inputs 3 to 6
             "05 00 04 01 03 02"                // inputs 5, 4, 3 take outputs 0, 1, 2
             "02 06 01 00"                      // the packed streams feed inputs 2, 6, 1, 0
             "0c fb 00 00 00 00 00 00 10 10 00" // outputs: 3 TiB, 0, 16 and 16 bytes
             "08 00" +
             sevenZipOneFile()),
         "3298534883328 unpacked bytes"},
        {"table of 100 million files",
         hex("37 7a bc af 27 1c 00 04 7c 11 6b 64"
             "10 00 00 00 00 00 00 00 1c 00 00 00 00 00 00 00 59 fd e0 e1" +
             packed16 +
             "01 04 06 00 01 09 10 00 07 0b 01 00"
             "01 01 00" // one coder: stored
             "0c 10 00 08 00 00"
             "05 e5 ff e0 f5" // 99999999 files
             "00 00"),
         "99999999 files"},
        {"content of 2 GiB",
         hex("37 7a bc af 27 1c 00 04 11 b2 89 33"
             "10 00 00 00 00 00 00 00 2c 00 00 00 00 00 00 00 de 2b ae 82" +
             packed16 +
             "01 04 06 00 01 09 10 00 07 0b 01 00"
             "01 01 00"             // one coder: stored
             "0c f0 00 00 00 80 00" // it unpacks to 2 GiB
             "08 00" +
             sevenZipOneFile()),
         "2147483648 unpacked bytes"},
    };
}

inline Bytes sevenZipBomb(const std::string& what)
{
    for (SevenZipBomb& bomb : sevenZipBombs()) {
        if (bomb.what == what)
            return bomb.package;
    }
    throw std::runtime_error("no 7z fixture " + what);
}

} // namespace KestTest
