#pragma once

// The bytes of one archive entry held in memory: read or unpacked into once, then taken
// over by the entry's stream. They start on a cache line (64 bytes), as the block copies
// out of them like best.

#include <cstddef>
#include <memory>
#include <new>

namespace Kest {

constexpr std::size_t kEntryAlignment = 64;

struct EntryBufferDelete {
    void operator()(unsigned char* bytes) const
    {
        ::operator delete[](bytes, std::align_val_t(kEntryAlignment));
    }
};

using EntryBuffer = std::unique_ptr<unsigned char[], EntryBufferDelete>;

// Uninitialised room for `size` bytes (at least one).
inline EntryBuffer allocateEntryBuffer(std::size_t size)
{
    return EntryBuffer(
        static_cast<unsigned char*>(::operator new[](size ? size : 1, std::align_val_t(kEntryAlignment))));
}

} // namespace Kest
