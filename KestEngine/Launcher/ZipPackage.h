#pragma once

// A reader of one zip package: the updater's zip update lists and file packages.

#include "KestString.h"

#include <cstddef>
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
    void close();

    // A bound on one entry, so that a damaged header cannot ask for any amount of memory.
    static constexpr std::size_t kMaxEntryBytes = std::size_t(1) << 30;

private:
    Kest::AString path;
    void* handle = nullptr;
};

} // namespace Launcher
