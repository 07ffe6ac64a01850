/*
 * Serves an entry already unpacked in memory, copying from the buffer the stream owns. The base
 * class keeps the position between 0 and mSize, so the subtraction in `read` cannot wrap.
 */
#include "KestCacheDataStream.h"

#include <algorithm>
#include <cstring>

namespace Kest {

KestCacheDataStream::KestCacheDataStream(const Ogre::String& name, EntryBuffer bytes, std::size_t size,
                                         const unsigned char entryMd5[16])
    : KestEntryStream(name, size, entryMd5), data(std::move(bytes))
{
}

KestCacheDataStream::~KestCacheDataStream() = default;

size_t KestCacheDataStream::read(void* buf, size_t count)
{
    const std::size_t n = std::min<std::uint64_t>(count, mSize - position);
    if (n == 0)
        return 0;
    std::memcpy(buf, data.get() + position, n);
    position += n;
    return n;
}

Ogre::String KestCacheDataStream::getAsString()
{
    // Returns the whole entry whatever was read before, and leaves the stream at its end.
    position = mSize;
    return Ogre::String(reinterpret_cast<const char*>(data.get()), mSize);
}

} // namespace Kest
