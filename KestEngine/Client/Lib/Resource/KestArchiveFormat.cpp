/*
 * Reads and edits the fixed-size archive record directly in its byte array, so the array can go to
 * or from disk unconverted. Names are handled plain: a stored record passes through unscrambleName
 * before name(), and a new one through setName and then scrambleName. The two free functions work
 * on such plain names, one screening them, the other cutting off the folder part.
 */
#include "KestArchiveFormat.h"

#include <cstring>

namespace Kest {

using namespace ArchiveFormat;

ArchiveRecord ArchiveRecord::fromBytes(const void* data)
{
    ArchiveRecord record;
    // No length is checked: data must point to at least kRecordSize readable bytes.
    std::memcpy(record.bytes.data(), data, kRecordSize);
    return record;
}

std::string ArchiveRecord::name() const
{
    const unsigned char* first = bytes.data() + kNameOffset;
    const void* nul = std::memchr(first, 0, kNameSize);
    std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - first) : kNameSize;
    return std::string(reinterpret_cast<const char*>(first), length);
}

bool ArchiveRecord::setName(const std::string& plainName)
{
    // Tested before any write, so a refused name leaves the record untouched.
    if (plainName.size() > kNameSize)
        return false;
    std::memset(bytes.data() + kNameOffset, 0, kNameSize);
    std::memcpy(bytes.data() + kNameOffset, plainName.data(), plainName.size());
    return true;
}

void ArchiveRecord::scrambleName()
{
    // Zero padding stays zero, while 'a' (97) becomes 88. A second call would shift the name
    // again.
    for (std::size_t i = 0; i < kNameSize; ++i)
        bytes[kNameOffset + i] = scrambleNameByte(bytes[kNameOffset + i]);
}

void ArchiveRecord::unscrambleName()
{
    for (std::size_t i = 0; i < kNameSize; ++i)
        bytes[kNameOffset + i] = unscrambleNameByte(bytes[kNameOffset + i]);
}

void ArchiveRecord::setMd5(const unsigned char digest[16])
{
    std::memcpy(bytes.data() + kMd5Offset, digest, kMd5Size);
}

bool ArchiveRecord::sameMd5(const ArchiveRecord& other) const
{
    return std::memcmp(md5(), other.md5(), kMd5Size) == 0;
}

std::uint64_t ArchiveRecord::readU64(std::size_t offset) const
{
    std::uint64_t value = 0;
    // The lowest byte comes first on any host: 0x2C, 0x01 gives 44 + 256 = 300. Widening must
    // precede the shift, which reaches 56 bits.
    for (std::size_t i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
    return value;
}

void ArchiveRecord::writeU64(std::size_t offset, std::uint64_t value)
{
    for (std::size_t i = 0; i < 8; ++i)
        bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

bool isSafeEntryName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false;
    std::size_t partBegin = 0;
    // Runs one past the last character so that the final part is checked too: in "a/.." the ".."
    // is compared at i = 4.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size()) {
            unsigned char c = static_cast<unsigned char>(name[i]);
            if (c < 0x20 || c == 0x7f)
                return false;
            if (c != '/' && c != '\\')
                continue;
        }
        // Compares the whole part, so "a..b" passes.
        if (name.compare(partBegin, i - partBegin, "..") == 0)
            return false;
        partBegin = i + 1;
    }
    return true;
}

std::string entryBaseName(const std::string& name)
{
    // A name ending in a separator yields an empty string.
    std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

} // namespace Kest
