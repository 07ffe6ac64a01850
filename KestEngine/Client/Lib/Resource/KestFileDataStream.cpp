/*
 * Reads a stored entry from the shared data file by offset, without moving a file position. `read`
 * first takes what the held block covers, then fetches the rest straight into the caller's buffer
 * or, for small requests, through a new block. A short transfer sets `cutShort`, which makes `eof`
 * true until a seek or skip clears it.
 */
#include "KestFileDataStream.h"

#include "ResourceFileIo.h"

#include <algorithm>
#include <cstring>

namespace Kest {

namespace {

constexpr std::size_t kReadAheadSize = 64 << 10;

} // namespace

KestFileDataStream::KestFileDataStream(const Ogre::String& name,
                                       std::shared_ptr<const FileDescriptor> dataFile, std::uint64_t offset,
                                       std::size_t size, const unsigned char entryMd5[16])
    : KestEntryStream(name, size, entryMd5), file(std::move(dataFile)), begin(offset)
{
}

KestFileDataStream::~KestFileDataStream() = default;

std::size_t KestFileDataStream::readAt(void* buf, std::size_t count, std::uint64_t at)
{
    // `at` counts from the entry's first byte; callers keep `at + count` within mSize, or bytes
    // beyond the entry would be read.
    const std::size_t got = preadFully(file->get(), buf, count, begin + at);
    if (got < count)
        cutShort = true;
    return got;
}

// Serves `count` bytes (fewer than a read-ahead block, none of them in the block held)
// from a fresh block starting at the position.
std::size_t KestFileDataStream::readAhead(void* buf, std::size_t count)
{
    // Allocated at the first small read and then reused; a 10 KB entry needs only a 10 KB block.
    if (!ahead)
        ahead = allocateEntryBuffer(std::min<std::uint64_t>(kReadAheadSize, mSize));
    aheadStart = position;
    aheadLength = readAt(ahead.get(), std::min<std::uint64_t>(kReadAheadSize, mSize - position), position);
    const std::size_t n = std::min(count, aheadLength);
    std::memcpy(buf, ahead.get(), n);
    // The position is still unmoved here; `read` advances it by the returned count.
    return n;
}

size_t KestFileDataStream::read(void* buf, size_t count)
{
    std::size_t wanted = std::min<std::uint64_t>(count, mSize - position);
    auto* out = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    if (wanted > 0 && position >= aheadStart && position < aheadStart + aheadLength) {
        // With a block covering 0 to 65535, a read of 10 bytes at 65530 takes 6 here and 4 from
        // the next block.
        done = std::min<std::uint64_t>(wanted, aheadStart + aheadLength - position);
        std::memcpy(out, ahead.get() + (position - aheadStart), done);
        position += done;
        wanted -= done;
    }
    if (wanted == 0)
        return done;
    // A read up to the entry's end has nothing to read ahead of.
    const bool direct = wanted >= kReadAheadSize || wanted == mSize - position;
    const std::size_t got = direct ? readAt(out + done, wanted, position) : readAhead(out + done, wanted);
    position += got;
    return done + got;
}

Ogre::String KestFileDataStream::getAsString()
{
    Ogre::String text(mSize, '\0');
    // Reads from the entry's start without using the block, and shrinks the text to the bytes
    // really read.
    text.resize(readAt(text.data(), text.size(), 0));
    position = mSize;
    return text;
}

bool KestFileDataStream::eof() const
{
    return cutShort || KestEntryStream::eof();
}

void KestFileDataStream::skip(long count)
{
    cutShort = false;
    KestEntryStream::skip(count);
}

void KestFileDataStream::seek(size_t pos)
{
    cutShort = false;
    KestEntryStream::seek(pos);
}

} // namespace Kest
