#pragma once

// The packed archive itself, without the rendering library: opening and repairing the
// data/index pair, the name table, reading entries (stored or snappy-compressed), adding
// update packages, removing and defragmenting. `Kest::KestArchive` puts the rendering
// library's archive interface on top of it.

#include "KestArchiveFormat.h"
#include "KestEntryBuffer.h"
#include "KestString.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kest {

class C7zFile;
class FileDescriptor;

enum class ArchiveLogLevel { Trivial, Normal, Critical };

// Where an archive's log lines and error boxes go. The defaults drop them.
class ArchiveListener {
public:
    virtual ~ArchiveListener() = default;
    virtual void log(ArchiveLogLevel level, const std::string& text);
    // A modal box, caption "Error", one OK button; the text may hold line feeds.
    virtual void showError(const std::string& text);
};

// The error of `load` when the files cannot be used at all; the archive layer rethrows it
// as the rendering library's internal-error exception with the same source and text.
class ArchiveError : public std::runtime_error {
public:
    ArchiveError(std::string source, const std::string& description)
        : std::runtime_error(description), errorSource(std::move(source))
    {
    }
    const std::string& source() const { return errorSource; }

private:
    std::string errorSource;
};

// One listed entry as the archive's file list shows it.
struct ArchiveEntryInfo {
    std::string name;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
};

// The bytes of one entry, decompressed, with the md5 of its record.
struct ArchiveEntryData {
    EntryBuffer bytes;
    std::size_t size = 0;
    unsigned char md5[16] = {};
};

// Where a stored entry's bytes lie: the data file, kept open for as long as the holder
// keeps this, and the offset of the first byte.
struct ArchiveEntryLocation {
    std::shared_ptr<const FileDescriptor> file;
    std::uint64_t offset = 0;
};

class KestArchiveStore {
public:
    // `archiveName` is the path without extension; the files are its wide form followed
    // by ".dat" and ".idx".
    KestArchiveStore(const AString& archiveName, ArchiveListener& listener);
    ~KestArchiveStore();
    KestArchiveStore(const KestArchiveStore&) = delete;
    KestArchiveStore& operator=(const KestArchiveStore&) = delete;

    // Opens (or creates, or repairs) the pair and reads the index. Does nothing once the
    // archive lists an entry. Throws ArchiveError when the files cannot be opened at all.
    // Only one process writes an archive: the first to load it holds an advisory lock on
    // the index file, every later one gets the read-only path.
    void load();
    // Closes both files (releasing the lock) and empties the tables.
    void unload();

    bool isReadOnly() const;
    // The file list in the order names were first met; a removed name stays listed until
    // the next load.
    std::vector<ArchiveEntryInfo> entryInfos() const;
    std::size_t entryCount() const;

    // The entry's bytes. False (with a critical log line) for a name the archive does not
    // list and for stored bytes that cannot be read or decompressed. The table lock is
    // only held to look the name up: reads of large entries do not hold up other threads.
    bool readEntry(const std::string& name, ArchiveEntryData& out) const;
    // As readEntry, except that a stored (uncompressed) entry is not read but located:
    // `where` tells where its `out.size` bytes lie (the data file is checked to hold them
    // now) and `out.bytes` stays empty. A compressed entry is read and unpacked into
    // `out.bytes`, and `where.file` stays empty.
    bool openEntry(const std::string& name, ArchiveEntryData& out, ArchiveEntryLocation& where) const;
    bool exists(const std::string& name) const;
    // The data file's modification time, 0 when it cannot be read.
    std::time_t modifiedTime() const;
    // True when the archive holds `name` live with the candidate record's md5; the held
    // md5 is copied to `md5Out` whenever the name is held live.
    bool isCurrent(const AString& name, const ArchiveRecord& candidate,
                   unsigned char* md5Out = nullptr) const;
    // Offset of the name's record in the index file, -1 when the name is not held.
    std::int32_t getRecordOffset(const AString& name) const;

    // Adds the entry of an update package. When `expectedMd5` is given (the md5 that the
    // download's list announces), a package whose content has another md5 is refused
    // like a damaged one. True when at least one record was written.
    bool addPackage(const AString& packagePath, const unsigned char* expectedMd5 = nullptr);
    // Marks the name's record dead.
    void remove(const std::string& name);
    // Rewrites the archive with only its live, undamaged entries, in name order.
    bool defragment();

    std::uint32_t indexEnd() const;
    const AString& archiveName() const { return name; }
    const AString& dataPath() const { return dataFilePath; }
    const AString& indexPath() const { return indexFilePath; }
    std::recursive_mutex& mutex() const { return tableMutex; }

private:
    struct Entry {
        ArchiveRecord record; // name unscrambled
        std::uint32_t offset = 0;
    };
    // Hashed: loading an index of 100,000 names must stay well under 100 ms, and names
    // with long common folder prefixes make ordered comparisons slow. The one place that
    // needs name order, defragment, sorts.
    using RecordMap = std::unordered_map<std::string, Entry>;

    std::string siblingPath(const char* suffix) const;
    bool fetchEntry(const std::string& entryName, ArchiveEntryData& out, ArchiveEntryLocation* where) const;
    void closeFiles();
    void removeDefragmentLeftovers();
    bool resetFiles();
    bool magicsMatch() const;
    void readIndex();
    void clearTables();
    bool writeRecord(std::uint32_t offset, const ArchiveRecord& plainRecord);
    bool addPackageEntry(const AString& packagePath, const std::vector<unsigned char>& recordBytes,
                         const C7zFile& package, const unsigned char* expectedMd5);
    void reportWritePositionFailure(const std::string& entryName, const AString& packagePath);
    void reportMd5Mismatch(const AString& packagePath);

    AString name;
    AString dataFilePath;
    AString indexFilePath;
    ArchiveListener& listener;

    // The data file stays open while a read outside the lock still uses it, even when
    // the archive is unloaded or defragmented meanwhile.
    void adoptDataFile(int fd);
    // Its descriptor, -1 while none is open.
    int dataFd() const;
    std::shared_ptr<const FileDescriptor> dataFile;
    int indexFd = -1;
    std::uint32_t indexEndOffset = 0;
    bool readOnly = false; // once a load had to fall back to reading, it stays set
    bool writable = false; // the files now open were opened for writing, under the lock
    RecordMap records;
    std::vector<RecordMap::value_type*> fileInfos; // elements of a hashed map never move
    mutable std::recursive_mutex tableMutex;
};

} // namespace Kest
