#pragma once

#include "KestEntryBuffer.h"

#include <OgreDataStream.h>

#include <cstdint>
#include <memory>

namespace Kest {

// One archive entry handed out by KestArchive::open: the whole entry, decompressed, in
// memory, so the stream needs no lock and outlives the archive's files.
class KestCacheDataStream : public Ogre::DataStream {
public:
    KestCacheDataStream(const Ogre::String& name, EntryBuffer bytes, std::size_t size,
                        const unsigned char md5[16]);
    ~KestCacheDataStream() override;

    size_t read(void* buf, size_t count) override;
    Ogre::String getAsString() override;
    void skip(long count) override;
    void seek(size_t pos) override;
    size_t tell() const override;
    bool eof() const override;
    void close() override;

    // The md5 of the entry's record (of the stored bytes, not checked on reading).
    const unsigned char* getMd5() const { return md5; }

private:
    std::uint64_t position = 0;
    unsigned char md5[16];
    EntryBuffer data;
};

} // namespace Kest
