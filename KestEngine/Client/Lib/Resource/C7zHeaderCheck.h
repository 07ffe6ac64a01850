#pragma once

// What a 7z package declares, read from its header before libarchive decodes anything.
// libarchive believes the sizes, counts and coder properties it finds there and allocates
// for them up front: a package of 150 bytes can make it ask for gigabytes (a dictionary
// or model of 4 GiB, a file table of 9 GB, a branch-filter stream of terabytes).
// It exposes none of these, so the header is walked here first, and a package whose
// declarations exceed the limits is refused before libarchive sees it.

#include <cstdint>
#include <string>

namespace Kest {

struct C7zLimits {
    // The declared content of one package: every unpacked stream, and all of them together.
    std::uint64_t maxUnpackedBytes = 0;
    // The header database, once decoded; counts of files, folders and streams are bounded
    // by what this many bytes can describe.
    std::uint64_t maxHeaderBytes = 0;
    // A dictionary or model this large is always accepted (writers use up to 64 MiB
    // whatever the content); a larger one only as far as the coder's output needs it.
    std::uint64_t decoderMemoryFloor = 0;
};

// Empty when the package open at `fd` (read with pread, so the file position stays where
// it is) stays within `limits`; otherwise why not, in words for a log line. Files that are
// no 7z package, or whose header is damaged, are refused as well.
std::string check7zHeader(int fd, const C7zLimits& limits);

} // namespace Kest
