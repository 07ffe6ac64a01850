#pragma once

#include <OgreDataStream.h>

#include <cstdint>

namespace Kest {

// What every stream of an archive entry shares: a read-only position within a known size,
// the md5 of the entry's record, and a close that keeps the bytes readable (the resource
// loaders close streams they still hold).
class KestEntryStream : public Ogre::DataStream {
public:
    void skip(long count) override;
    void seek(size_t pos) override;
    size_t tell() const override;
    bool eof() const override;
    void close() override;

    // The md5 of the entry's record (of the stored bytes, not checked on reading).
    const unsigned char* getMd5() const { return md5; }

protected:
    KestEntryStream(const Ogre::String& name, std::size_t size, const unsigned char entryMd5[16]);

    std::uint64_t position = 0;

private:
    unsigned char md5[16];
};

} // namespace Kest
