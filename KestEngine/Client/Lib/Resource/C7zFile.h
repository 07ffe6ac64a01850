#pragma once

// Reader of 7z packages: the update packages added to packed archives, downloaded battle
// replays and the updater's lists. Opening unpacks every file into memory; listings and
// extractions are then answered from memory.

#include "KestString.h"

#include <algorithm>
#include <cstddef>
#include <functional>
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

    // Unpacks the package at `path`. False when the file cannot be opened, is no 7z
    // archive, or declares more than the limits below allow (checked before anything is
    // unpacked). A damaged block ends the unpacking quietly: the files before it stay
    // readable, the later ones are absent. Opening an open reader closes it first.
    bool open(const AString& path);

    // Why the last `open` failed or stopped early, in words for a log line; empty when it
    // read the whole package.
    const std::string& lastError() const { return error; }

    // Every file name (folders are not listed), as UTF-16 code units, in code-unit order.
    std::vector<std::wstring> names() const;

    // Copies the named file's bytes into `out`; false for an unknown name.
    bool extract(const AString& name, std::vector<unsigned char>& out) const;
    // Moves the named file's bytes into `out`, for a file needed once: the reader keeps
    // the name, with no bytes. False for an unknown name.
    bool takeFile(const AString& name, std::vector<unsigned char>& out);

    void close();

    // Receives a file's bytes in order, as they are decoded; false stops the unpacking.
    using BlockSink = std::function<bool(const unsigned char* bytes, std::size_t length)>;
    // Unpacks only the first file named `name` of the package at `path`, handing its bytes
    // to `sink` without keeping them (a gap reads as zeros), for a file of any size that is
    // needed once. The checks of `open` apply. False when the package cannot be read, holds
    // no such file, the file is damaged or cut by the unpack limit, or the sink said stop;
    // lastError says why. The reader is closed afterwards.
    bool streamFile(const AString& path, const AString& name, const BlockSink& sink);

    // The total of unpacked bytes one package may hold. A package that declares more is
    // refused; one that unpacks to more all the same is cut there like a damaged block.
    static constexpr std::size_t kMaxUnpackedBytes = std::size_t(1) << 30;
    // The header database of a package, once decoded: enough for some ten thousand files.
    static constexpr std::size_t kMaxHeaderBytes = std::size_t(1) << 20;
    // A coder's dictionary or model of this size is accepted whatever the content; a
    // larger one only as far as the content needs it.
    static constexpr std::size_t kDecoderMemoryFloor = std::size_t(64) << 20;

    // Lowers the total of unpacked bytes for the next opens of this reader (never above
    // kMaxUnpackedBytes), for packages whose content has a smaller natural size: a package
    // that declares more is refused before anything is unpacked.
    void setUnpackLimit(std::size_t bytes) { unpackLimit = std::min(bytes, kMaxUnpackedBytes); }
    std::size_t getUnpackLimit() const { return unpackLimit; }

private:
    // Opens the package for reading after its header check; false with `error` set.
    bool openReader(const AString& path);

    struct ArchiveState;
    std::unique_ptr<ArchiveState> archiveState;
    std::map<std::wstring, std::vector<unsigned char>> files;
    std::string error;
    std::size_t unpackLimit = kMaxUnpackedBytes;
};

} // namespace Kest
