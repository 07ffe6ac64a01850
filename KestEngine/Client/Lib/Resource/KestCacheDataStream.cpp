#include "KestCacheDataStream.h"

#include <algorithm>
#include <cstring>

namespace Kest {

KestCacheDataStream::KestCacheDataStream(const Ogre::String& name, EntryBuffer bytes, std::size_t size,
                                         const unsigned char entryMd5[16])
    : Ogre::DataStream(name, Ogre::DataStream::READ), data(std::move(bytes))
{
    mSize = size;
    std::memcpy(md5, entryMd5, sizeof md5);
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
    position = mSize;
    return Ogre::String(reinterpret_cast<const char*>(data.get()), mSize);
}

void KestCacheDataStream::skip(long count)
{
    if (count < 0) {
        const std::uint64_t back = static_cast<std::uint64_t>(-(count + 1)) + 1;
        position = back > position ? 0 : position - back;
    } else {
        position = std::min<std::uint64_t>(position + static_cast<std::uint64_t>(count), mSize);
    }
}

void KestCacheDataStream::seek(size_t pos)
{
    position = std::min<std::uint64_t>(pos, mSize);
}

size_t KestCacheDataStream::tell() const
{
    return static_cast<size_t>(position);
}

bool KestCacheDataStream::eof() const
{
    return position >= mSize;
}

void KestCacheDataStream::close() {}

} // namespace Kest
