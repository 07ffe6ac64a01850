/*
 * Loads a list file into a map keyed by the plain name, one fixed-size record at a time. A file
 * shorter than the header gives an empty map, and an incomplete record at the end stops the loop
 * without an error.
 */
#include "KestListFile.h"

#include "ResourceFileIo.h"

#include <fcntl.h>
#include <stdexcept>

namespace Kest {

void readListFile(const AString& path, ListRecordMap& records, ListVariant variant)
{
    records.clear();
    // Opened for writing as well, as the lists always have been: a list that cannot be
    // written cannot be read either.
    FileDescriptor file(::open(path.getString().c_str(), O_RDWR | O_CLOEXEC));
    if (file.get() < 0)
        throw std::runtime_error(path.getString() + " - error cannot open lst file, filestream bad.");

    unsigned char header[ArchiveFormat::kMagicSize];
    if (preadFully(file.get(), header, sizeof header, 0) < sizeof header)
        return;

    unsigned char raw[ArchiveFormat::kRecordSize];
    for (std::uint64_t offset = sizeof header; preadFully(file.get(), raw, sizeof raw, offset) == sizeof raw;
         offset += sizeof raw) {
        ArchiveRecord record = ArchiveRecord::fromBytes(raw);
        // Must come before the name is checked and used as the key.
        record.unscrambleName();
        // Skipped before the duplicate check, so a dead record may share its name with a live one.
        if (variant == ListVariant::Engine && record.deleted())
            continue;
        std::string name = record.name();
        if (!isSafeEntryName(name))
            continue;
        if (variant == ListVariant::Updater) {
            records[name] = record;
            continue;
        }
        // `emplace` keeps the earlier record when the name is already there.
        if (!records.emplace(name, record).second)
            throw std::runtime_error(path.getString() +
                                     " - error whilst opening lst file: file duplicate file exist.");
    }
}

} // namespace Kest
