#pragma once

// A reader of one zip package: the updater's zip update lists and file packages.

#include "KestString.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace Launcher {

class ZipPackage {
public:
    explicit ZipPackage(const Kest::AString& path);
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    // False when the path names a folder or the file is no readable zip file.
    bool open();
    // Reads the entry whole (its name compared with ASCII letters in either case). False
    // when it is missing, larger than kMaxEntryBytes, cannot be read whole, or fails its
    // CRC-32 check.
    bool readZipEntry(const Kest::AString& entryName, std::vector<unsigned char>& out);
    // The same reading, with the bytes handed to `sink` piece by piece instead of kept;
    // false also when the sink said stop. The CRC-32 is known only at the end, so a false
    // may follow bytes already handed over.
    bool streamZipEntry(const Kest::AString& entryName,
                        const std::function<bool(const unsigned char*, std::size_t)>& sink);
    void close();

    // A bound on one entry, so that a damaged header cannot ask for any amount of memory.
    static constexpr std::size_t kMaxEntryBytes = std::size_t(1) << 30;

private:
    // Read at most this much at a time.
    static constexpr std::size_t kPieceBytes = std::size_t(256) << 10;

    Kest::AString path;
    std::size_t announced = 0; // the size of the entry being read
    void* handle = nullptr;
};

} // namespace Launcher
