#pragma once

#include "KestEntryBuffer.h"
#include "KestEntryStream.h"

namespace Kest {

// A compressed archive entry handed out by KestArchive::open: the whole entry,
// decompressed, in memory, so the stream needs no lock and outlives the archive's files.
class KestCacheDataStream : public KestEntryStream {
public:
    KestCacheDataStream(const Ogre::String& name, EntryBuffer bytes, std::size_t size,
                        const unsigned char md5[16]);
    ~KestCacheDataStream() override;

    size_t read(void* buf, size_t count) override;
    Ogre::String getAsString() override;

private:
    EntryBuffer data;
};

} // namespace Kest
