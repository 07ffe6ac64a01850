/*
 * Keeps the position of an entry stream between 0 and mSize by clamping moves past either end. The
 * derived streams rely on that when they subtract the position from mSize.
 */
#include "KestEntryStream.h"

#include <algorithm>
#include <cstring>

namespace Kest {

KestEntryStream::KestEntryStream(const Ogre::String& name, std::size_t size, const unsigned char entryMd5[16])
    : Ogre::DataStream(name, Ogre::DataStream::READ)
{
    mSize = size;
    std::memcpy(md5, entryMd5, sizeof md5);
}

void KestEntryStream::skip(long count)
{
    if (count < 0) {
        // Adding 1 before negating keeps the smallest long from overflowing: -5 gives 4 + 1 = 5.
        const std::uint64_t back = static_cast<std::uint64_t>(-(count + 1)) + 1;
        position = back > position ? 0 : position - back;
    } else {
        position = std::min<std::uint64_t>(position + static_cast<std::uint64_t>(count), mSize);
    }
}

void KestEntryStream::seek(size_t pos)
{
    position = std::min<std::uint64_t>(pos, mSize);
}

size_t KestEntryStream::tell() const
{
    return static_cast<size_t>(position);
}

bool KestEntryStream::eof() const
{
    return position >= mSize;
}

void KestEntryStream::close() {}

} // namespace Kest
