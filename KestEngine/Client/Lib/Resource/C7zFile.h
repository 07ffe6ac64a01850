#pragma once

// Reader of 7z packages: the update packages added to packed archives, downloaded battle
// replays and the updater's lists. Opening unpacks every file into memory; listings and
// extractions are then answered from memory.

#include "KestString.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Kest {

class C7zFile {
public:
    C7zFile();
    virtual ~C7zFile();
    C7zFile(const C7zFile&) = delete;
    C7zFile& operator=(const C7zFile&) = delete;

    // Unpacks the package at `path`. False when the file cannot be opened or is no 7z
    // archive. A damaged block ends the unpacking quietly: the files before it stay
    // readable, the later ones are absent. Opening an open reader closes it first.
    bool open(const AString& path);

    // Every file name (folders are not listed), as UTF-16 code units, in code-unit order.
    std::vector<std::wstring> names() const;

    // Copies the named file's bytes into `out`; false for an unknown name.
    bool extract(const AString& name, std::vector<unsigned char>& out) const;

    void close();

    // The total of unpacked bytes one package may hold; the rest of a larger package is
    // treated like a damaged block.
    static constexpr std::size_t kMaxUnpackedBytes = std::size_t(1) << 30;

private:
    struct ArchiveState;
    std::unique_ptr<ArchiveState> archiveState;
    std::map<std::wstring, std::vector<unsigned char>> files;
};

} // namespace Kest
