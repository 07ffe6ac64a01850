#pragma once

#include "KestEntryBuffer.h"
#include "KestEntryStream.h"

#include <memory>

namespace Kest {

class FileDescriptor;

// A stored (uncompressed) archive entry handed out by KestArchive::open: its bytes are read
// from the data file straight into the caller's buffer, at the entry's offset. The stream
// holds the data file open itself, so it stays readable when the archive is unloaded or
// defragmented meanwhile: stored bytes never change while a record points at them, and a
// defragment writes a new file instead of moving them. Each stream keeps its own
// position and reads by offset, so any number of them may read at once.
class KestFileDataStream : public KestEntryStream {
public:
    KestFileDataStream(const Ogre::String& name, std::shared_ptr<const FileDescriptor> file,
                       std::uint64_t offset, std::size_t size, const unsigned char md5[16]);
    ~KestFileDataStream() override;

    size_t read(void* buf, size_t count) override;
    Ogre::String getAsString() override;
    // Also true after a read found the data file cut short behind the archive's back,
    // until the next seek or skip: readers that loop until the end must stop there.
    bool eof() const override;
    void skip(long count) override;
    void seek(size_t pos) override;

private:
    std::size_t readAt(void* buf, std::size_t count, std::uint64_t at);
    std::size_t readAhead(void* buf, std::size_t count);

    std::shared_ptr<const FileDescriptor> file;
    std::uint64_t begin;
    bool cutShort = false;
    // Small reads (line by line, a header at a time) go through one block read ahead, so
    // that they do not cost a system call each.
    EntryBuffer ahead;
    std::uint64_t aheadStart = 0;
    std::size_t aheadLength = 0;
};

} // namespace Kest
