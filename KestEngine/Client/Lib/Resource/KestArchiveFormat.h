#pragma once

// The on-disk layout of packed archives: the data and index files, their 294-byte record
// and its scrambled name. List files and update packages carry the same record, so the
// updater compiles this header in as well. Nothing here may include the rendering library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Kest {

namespace ArchiveFormat {

// Four ASCII characters at offset 0, no terminator.
constexpr char kDataMagic[4] = {'K', 'S', 'P', '0'};
constexpr char kIndexMagic[4] = {'K', 'P', 'I', '0'};
constexpr std::size_t kMagicSize = 4;

constexpr const char* kDataSuffix = ".dat";
constexpr const char* kIndexSuffix = ".idx";
constexpr const char* kNewDataSuffix = ".ptp";
constexpr const char* kNewIndexSuffix = ".itp";

// Record layout, all integers little-endian.
constexpr std::size_t kRecordSize = 294;
constexpr std::size_t kNameOffset = 0;
constexpr std::size_t kNameSize = 253;
constexpr std::size_t kDeletedOffset = 253;
constexpr std::size_t kMd5Offset = 254;
constexpr std::size_t kMd5Size = 16;
constexpr std::size_t kBeginOffset = 270;
constexpr std::size_t kEndOffset = 278;
constexpr std::size_t kUnpackedSizeOffset = 286;

// Every writer and reader of index files, list files and package records shifts the
// positive name bytes by this amount; changing it orphans every archive in the field.
constexpr unsigned char kNameShift = 9;

// The data file is addressed with signed 32-bit positions.
constexpr std::uint64_t kMaxPosition = 0x7fffffffu;

} // namespace ArchiveFormat

// One name byte as stored (scrambled) and as read (unscrambled). Bytes 0 and 128-255
// pass unchanged.
inline unsigned char scrambleNameByte(unsigned char plain)
{
    return (plain >= 1 && plain <= 127) ? static_cast<unsigned char>(plain - ArchiveFormat::kNameShift)
                                        : plain;
}

inline unsigned char unscrambleNameByte(unsigned char stored)
{
    return (stored >= 1 && stored <= 127) ? static_cast<unsigned char>(stored + ArchiveFormat::kNameShift)
                                          : stored;
}

// One 294-byte record of an index file, a list file or an update package. The bytes are
// kept exactly as they are laid out on disk; whether the name part is scrambled depends
// on where the record came from, so the accessors of the name assume it is plain and the
// callers unscramble after reading and scramble before writing.
struct ArchiveRecord {
    std::array<unsigned char, ArchiveFormat::kRecordSize> bytes{};

    static ArchiveRecord fromBytes(const void* data);

    // The name up to its first NUL, at most 253 bytes (a full-length name is ended by the
    // deleted byte that follows it).
    std::string name() const;
    // False when the name is longer than 253 bytes; the rest of the field is zeroed.
    bool setName(const std::string& plainName);

    void scrambleName();
    void unscrambleName();

    bool deleted() const { return bytes[ArchiveFormat::kDeletedOffset] != 0; }
    void setDeleted(bool value) { bytes[ArchiveFormat::kDeletedOffset] = value ? 1 : 0; }

    const unsigned char* md5() const { return bytes.data() + ArchiveFormat::kMd5Offset; }
    void setMd5(const unsigned char digest[16]);
    bool sameMd5(const ArchiveRecord& other) const;

    std::uint64_t begin() const { return readU64(ArchiveFormat::kBeginOffset); }
    std::uint64_t end() const { return readU64(ArchiveFormat::kEndOffset); }
    std::uint64_t unpackedSize() const { return readU64(ArchiveFormat::kUnpackedSizeOffset); }
    void setBegin(std::uint64_t value) { writeU64(ArchiveFormat::kBeginOffset, value); }
    void setEnd(std::uint64_t value) { writeU64(ArchiveFormat::kEndOffset, value); }
    void setUnpackedSize(std::uint64_t value) { writeU64(ArchiveFormat::kUnpackedSizeOffset, value); }

    // end - begin, the number of stored bytes (0 when end lies before begin).
    std::uint64_t storedSize() const { return end() >= begin() ? end() - begin() : 0; }
    // Stored bytes are one snappy block exactly when their count differs from unpackedSize.
    bool compressed() const { return storedSize() != unpackedSize(); }

private:
    std::uint64_t readU64(std::size_t offset) const;
    void writeU64(std::size_t offset, std::uint64_t value);
};

// A name taken from a package or a list that may be used under the archive's or the
// installation's folder: not empty, not absolute (no leading '/' or '\', no drive
// letter), no ".." part, no control characters. Both '/' and '\' count as separators
// because the names come from tools on another platform.
bool isSafeEntryName(const std::string& name);

// The part of an entry name after its last '/' or '\'.
std::string entryBaseName(const std::string& name);

} // namespace Kest
