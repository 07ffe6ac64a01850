#include "KestArchiveStore.h"

#include "C7zFile.h"
#include "KestUtil.h"
#include "ResourceFileIo.h"

#include <snappy.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kest {

using namespace ArchiveFormat;

void ArchiveListener::log(ArchiveLogLevel, const std::string&) {}
void ArchiveListener::showError(const std::string&) {}

namespace {

constexpr const char* kLoadSource = "KestArchive::load";

bool fileExists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Whether the path is a file that this process may read and write. A folder, a pipe or a
// device where the archive's file belongs is none, whoever asks: file modes do not bind
// root, but opening a folder to read the index from it fails for root too, and the archive
// would go on without ever storing a thing.
bool readableWritableFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), R_OK | W_OK) == 0;
}

std::uint64_t fileSize(int fd)
{
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

void closeDescriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A snappy block cannot expand by more than about 22 times (a three-byte copy yields at
// most 64 bytes); a record that claims more is damaged, and believing it would make one
// forged record allocate gigabytes.
bool plausibleUnpackedSize(std::uint64_t stored, std::uint64_t unpacked)
{
    return unpacked <= kMaxPosition && unpacked <= stored * 32 + 32;
}

bool decompressBlock(const unsigned char* stored, std::size_t storedSize, std::uint64_t unpackedSize,
                     EntryBuffer& out)
{
    if (!plausibleUnpackedSize(storedSize, unpackedSize))
        return false;
    std::size_t length = 0;
    const char* input = reinterpret_cast<const char*>(stored);
    if (!snappy::GetUncompressedLength(input, storedSize, &length) || length != unpackedSize)
        return false;
    out = allocateEntryBuffer(length);
    return snappy::RawUncompress(input, storedSize, reinterpret_cast<char*>(out.get()));
}

} // namespace

KestArchiveStore::KestArchiveStore(const AString& archiveName, ArchiveListener& archiveListener)
    : name(archiveName), listener(archiveListener)
{
    dataFilePath = AString(archiveName.getWString() + AString(kDataSuffix).getWString());
    indexFilePath = AString(archiveName.getWString() + AString(kIndexSuffix).getWString());
}

KestArchiveStore::~KestArchiveStore()
{
    unload();
}

void KestArchiveStore::adoptDataFile(int fd)
{
    dataFile = fd >= 0 ? std::make_shared<const FileDescriptor>(fd) : nullptr;
}

int KestArchiveStore::dataFd() const
{
    return dataFile ? dataFile->get() : -1;
}

void KestArchiveStore::closeFiles()
{
    closeDescriptor(indexFd);
    adoptDataFile(-1);
    writable = false;
}

void KestArchiveStore::clearTables()
{
    fileInfos.clear();
    records.clear();
}

bool KestArchiveStore::magicsMatch() const
{
    char data[kMagicSize];
    char index[kMagicSize];
    return preadFully(dataFd(), data, kMagicSize, 0) == kMagicSize &&
           std::memcmp(data, kDataMagic, kMagicSize) == 0 &&
           preadFully(indexFd, index, kMagicSize, 0) == kMagicSize &&
           std::memcmp(index, kIndexMagic, kMagicSize) == 0;
}

// Starts the pair afresh in place. The files are truncated under the writer's lock rather
// than deleted and recreated, so that a second process can never hold the lock on a file
// that is no longer the archive's.
bool KestArchiveStore::resetFiles()
{
    return ::ftruncate(indexFd, 0) == 0 && ::ftruncate(dataFd(), 0) == 0 &&
           pwriteFully(indexFd, kIndexMagic, kMagicSize, 0) &&
           pwriteFully(dataFd(), kDataMagic, kMagicSize, 0);
}

void KestArchiveStore::load()
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    if (!fileInfos.empty())
        return;
    closeFiles();
    clearTables();

    const std::string& indexName = indexFilePath.getString();
    const std::string& dataName = dataFilePath.getString();
    const bool indexExisted = fileExists(indexName);
    const bool dataExisted = fileExists(dataName);
    if (indexExisted && dataExisted) {
        if (!readableWritableFile(indexName))
            throw ArchiveError(kLoadSource,
                               name.getString() +
                                   " - error whilst opening archive: cannot open idx file, no access.");
        if (!readableWritableFile(dataName))
            throw ArchiveError(kLoadSource,
                               name.getString() +
                                   " - error whilst opening archive: cannot open dat file, no access.");
    }

    indexFd = ::open(indexName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    adoptDataFile(::open(dataName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    writable = indexFd >= 0 && dataFd() >= 0 && ::flock(indexFd, LOCK_EX | LOCK_NB) == 0;
    if (!writable) {
        // Another process writes this archive (or the files cannot be written): read what
        // is there and never touch it.
        readOnly = true;
        closeFiles();
        indexFd = ::open(indexName.c_str(), O_RDONLY | O_CLOEXEC);
        adoptDataFile(::open(dataName.c_str(), O_RDONLY | O_CLOEXEC));
        if (indexFd < 0 || dataFd() < 0) {
            closeFiles();
            throw ArchiveError(
                kLoadSource,
                name.getString() +
                    " - error when opening archive: cannot open idx or dat file, filestream bad.");
        }
        if (magicsMatch())
            readIndex();
        else
            indexEndOffset = kMagicSize;
        return;
    }

    removeDefragmentLeftovers();
    if (!indexExisted || !dataExisted || !magicsMatch()) {
        if (!resetFiles()) {
            closeFiles();
            throw ArchiveError(
                kLoadSource,
                name.getString() +
                    " - error when opening archive: cannot open idx or dat file, filestream bad.");
        }
    }
    readIndex();
}

std::string KestArchiveStore::siblingPath(const char* suffix) const
{
    return AString(name.getWString() + AString(suffix).getWString()).getString();
}

// A defragment killed part-way leaves its new pair behind. Only the writer removes it:
// while another process holds the lock, the pair may be that process's defragment at work.
void KestArchiveStore::removeDefragmentLeftovers()
{
    for (const char* suffix : {kNewDataSuffix, kNewIndexSuffix}) {
        const std::string path = siblingPath(suffix);
        if (::unlink(path.c_str()) == 0)
            listener.log(ArchiveLogLevel::Normal,
                         name.getString() + " - removed " + path + " left by an unfinished defragment.");
    }
}

void KestArchiveStore::readIndex()
{
    clearTables();
    indexEndOffset = kMagicSize;
    const std::uint64_t dataSize = fileSize(dataFd());
    // Offsets are kept in 32 bits; whatever lies beyond is not an index of ours.
    const std::uint64_t lastRecordLimit = 0xffffffffu - kRecordSize;

    const std::uint64_t indexSize = fileSize(indexFd);
    if (indexSize > kMagicSize)
        records.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>((indexSize - kMagicSize) / kRecordSize, 1u << 22)));

    constexpr std::size_t kChunkRecords = 2048;
    std::vector<unsigned char> chunk(kChunkRecords * kRecordSize);
    std::uint64_t offset = kMagicSize;
    for (;;) {
        std::size_t got = preadFully(indexFd, chunk.data(), chunk.size(), offset);
        std::size_t complete = got / kRecordSize;
        for (std::size_t i = 0; i < complete && offset <= lastRecordLimit; ++i, offset += kRecordSize) {
            const auto recordOffset = static_cast<std::uint32_t>(offset);
            indexEndOffset = static_cast<std::uint32_t>(offset + kRecordSize);
            ArchiveRecord record = ArchiveRecord::fromBytes(chunk.data() + i * kRecordSize);
            if (record.deleted())
                continue;
            record.unscrambleName();
            auto [held, isNew] = records.try_emplace(record.name());
            if (!isNew) {
                // The later record of a name wins; the earlier one is marked dead on disk.
                if (writable) {
                    const unsigned char dead = 1;
                    pwriteFully(indexFd, &dead, 1, std::uint64_t(held->second.offset) + kDeletedOffset);
                }
                held->second.record.setDeleted(true);
            }
            if (!(record.begin() < dataSize && record.end() <= dataSize && record.begin() <= record.end())) {
                if (isNew)
                    records.erase(held);
                continue;
            }
            held->second.record = record;
            held->second.offset = recordOffset;
            if (isNew)
                fileInfos.push_back(&*held);
        }
        if (got < chunk.size() || offset > lastRecordLimit)
            break;
    }
}

void KestArchiveStore::unload()
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    closeFiles();
    clearTables();
}

bool KestArchiveStore::isReadOnly() const
{
    return readOnly;
}

std::vector<ArchiveEntryInfo> KestArchiveStore::entryInfos() const
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    std::vector<ArchiveEntryInfo> infos;
    infos.reserve(fileInfos.size());
    for (const auto& it : fileInfos) {
        const ArchiveRecord& record = it->second.record;
        infos.push_back({it->first, static_cast<std::uint32_t>(record.storedSize()),
                         static_cast<std::uint32_t>(record.unpackedSize())});
    }
    return infos;
}

std::size_t KestArchiveStore::entryCount() const
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    return fileInfos.size();
}

bool KestArchiveStore::readEntry(const std::string& entryName, ArchiveEntryData& out) const
{
    return fetchEntry(entryName, out, nullptr);
}

bool KestArchiveStore::openEntry(const std::string& entryName, ArchiveEntryData& out,
                                 ArchiveEntryLocation& where) const
{
    return fetchEntry(entryName, out, &where);
}

bool KestArchiveStore::fetchEntry(const std::string& entryName, ArchiveEntryData& out,
                                  ArchiveEntryLocation* where) const
{
    ArchiveRecord record;
    std::shared_ptr<const FileDescriptor> file;
    {
        std::lock_guard<std::recursive_mutex> lock(tableMutex);
        auto it = records.find(entryName);
        if (it == records.end()) {
            listener.log(ArchiveLogLevel::Critical, "open failed, not in KestArchive filelist: " + entryName);
            return false;
        }
        record = it->second.record;
        file = dataFile;
    }
    // Stored bytes never change once a record points at them (new versions are appended,
    // defragmenting writes new files), so the read needs the descriptor but not the lock.
    const std::uint64_t stored = record.storedSize();
    bool ok = file && record.end() >= record.begin() && stored <= kMaxPosition;
    if (ok && !record.compressed() && where) {
        // Checked here rather than at the first read, so that a cut data file fails the
        // open as it does for entries read whole.
        out.size = static_cast<std::size_t>(stored);
        ok = fileSize(file->get()) >= record.end();
        if (ok) {
            where->offset = record.begin();
            where->file = std::move(file);
        }
    } else if (ok && !record.compressed()) {
        out.bytes = allocateEntryBuffer(static_cast<std::size_t>(stored));
        out.size = static_cast<std::size_t>(stored);
        ok = preadFully(file->get(), out.bytes.get(), out.size, record.begin()) == stored;
    } else if (ok) {
        std::unique_ptr<unsigned char[]> block(new unsigned char[stored ? stored : 1]);
        ok = preadFully(file->get(), block.get(), static_cast<std::size_t>(stored), record.begin()) ==
                 stored &&
             decompressBlock(block.get(), static_cast<std::size_t>(stored), record.unpackedSize(), out.bytes);
        out.size = ok ? static_cast<std::size_t>(record.unpackedSize()) : 0;
    }
    if (!ok) {
        out.bytes.reset();
        out.size = 0;
        listener.log(ArchiveLogLevel::Critical, "open failed, damaged entry in KestArchive: " + entryName);
        return false;
    }
    std::memcpy(out.md5, record.md5(), kMd5Size);
    return true;
}

bool KestArchiveStore::exists(const std::string& entryName) const
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    auto it = records.find(entryName);
    return it != records.end() && !it->second.record.deleted();
}

std::time_t KestArchiveStore::modifiedTime() const
{
    struct stat info;
    if (::stat(dataFilePath.getString().c_str(), &info) != 0)
        return 0;
    return info.st_mtime;
}

bool KestArchiveStore::isCurrent(const AString& entryName, const ArchiveRecord& candidate,
                                 unsigned char* md5Out) const
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    auto it = records.find(entryName.getString());
    if (it == records.end() || it->second.record.deleted())
        return false;
    if (md5Out)
        std::memcpy(md5Out, it->second.record.md5(), kMd5Size);
    return it->second.record.sameMd5(candidate);
}

std::int32_t KestArchiveStore::getRecordOffset(const AString& entryName) const
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    auto it = records.find(entryName.getString());
    if (it == records.end())
        return -1;
    return static_cast<std::int32_t>(it->second.offset);
}

std::uint32_t KestArchiveStore::indexEnd() const
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    return indexEndOffset;
}

bool KestArchiveStore::writeRecord(std::uint32_t offset, const ArchiveRecord& plainRecord)
{
    ArchiveRecord stored = plainRecord;
    stored.scrambleName();
    return pwriteFully(indexFd, stored.bytes.data(), kRecordSize, offset);
}

void KestArchiveStore::reportWritePositionFailure(const std::string& entryName, const AString& packagePath)
{
    listener.log(ArchiveLogLevel::Normal, "ARCHIVE_ADD: tellp failed: " + entryName);
    listener.showError("ARCHIVE_ADD::tellp failed\nPlease restart game: " + packagePath.getString());
}

void KestArchiveStore::reportMd5Mismatch(const AString& packagePath)
{
    listener.showError(
        "ARCHIVE_ADD::Md5CheckFailed\nThe update package is old version or damaged, please check "
        "your network: " +
        packagePath.getString());
}

bool KestArchiveStore::addPackage(const AString& packagePath, const unsigned char* expectedMd5)
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    if (packagePath.wildcardMatch(AString("*.lst"))) {
        listener.log(ArchiveLogLevel::Normal, "Can't add a idx File: " + packagePath.getString());
        return false;
    }
    C7zFile package;
    if (!package.open(packagePath)) {
        listener.log(ArchiveLogLevel::Normal, "ARCHIVE_ADD: Can't open zip file: " + packagePath.getString());
        listener.log(ArchiveLogLevel::Normal, "ARCHIVE_ADD: package refused: " + package.lastError());
        package.close();
        return false;
    }
    AString folder;
    AString fileName;
    AString stem;
    AString extension;
    splitPath(packagePath, folder, fileName);
    splitExtension(fileName, stem, extension);
    const AString recordPattern(stem.getString() + ".idx");

    bool result = false;
    for (const std::wstring& memberName : package.names()) {
        const AString member(memberName);
        if (!member.wildcardMatch(recordPattern))
            continue;
        std::vector<unsigned char> recordBytes;
        if (!package.extract(member, recordBytes)) {
            listener.log(ArchiveLogLevel::Normal,
                         "ARCHIVE_ADD: Can't read this idx file in the zip: " + member.getString());
            continue;
        }
        if (recordBytes.size() != kRecordSize) {
            listener.log(ArchiveLogLevel::Normal,
                         "ARCHIVE_ADD: idx file format not correct: " + member.getString());
            continue;
        }
        if (addPackageEntry(packagePath, recordBytes, package, expectedMd5))
            result = true;
    }
    package.close();
    return result;
}

bool KestArchiveStore::addPackageEntry(const AString& packagePath,
                                       const std::vector<unsigned char>& recordBytes, const C7zFile& package,
                                       const unsigned char* expectedMd5)
{
    ArchiveRecord record = ArchiveRecord::fromBytes(recordBytes.data());
    record.unscrambleName();
    const std::string entryName = record.name();
    // The name becomes a resource name here and a file path in the updater and the
    // on-demand cache: nothing that could point outside the archive's folder gets in.
    if (!isSafeEntryName(entryName)) {
        listener.log(ArchiveLogLevel::Normal, "ARCHIVE_ADD: refused entry name: " + entryName);
        return false;
    }
    const std::string baseName = entryBaseName(entryName);
    std::vector<unsigned char> content;
    if (!package.extract(AString(baseName), content)) {
        listener.log(ArchiveLogLevel::Normal, "ARCHIVE_ADD: Can't read this file in the zip: " + baseName);
        return false;
    }

    std::uint32_t writeOffset = indexEndOffset;
    if (exists(entryName)) {
        unsigned char held[kMd5Size];
        if (isCurrent(AString(entryName), record, held)) {
            listener.log(ArchiveLogLevel::Normal,
                         "ARCHIVE_ADD: File in archive alread exist and had same hash:" + entryName +
                             " add file md5:" + md5ToHex(record.md5()) + " Archive md5:" + md5ToHex(held));
            listener.showError(
                "ARCHIVE_ADD::SameHashError\nThe update package is old version, please check your "
                "network: " +
                packagePath.getString());
            return false;
        }
        writeOffset = static_cast<std::uint32_t>(getRecordOffset(AString(entryName)));
    }

    unsigned char digest[kMd5Size];
    md5Digest(content.data(), content.size(), digest);
    if (std::memcmp(digest, record.md5(), kMd5Size) != 0 ||
        (expectedMd5 && std::memcmp(expectedMd5, record.md5(), kMd5Size) != 0)) {
        reportMd5Mismatch(packagePath);
        return false;
    }
    // Bytes that claim to be compressed must decompress to the announced size, or every
    // later open of the entry would fail.
    if (content.size() != record.unpackedSize()) {
        std::size_t length = 0;
        const char* input = reinterpret_cast<const char*>(content.data());
        if (!plausibleUnpackedSize(content.size(), record.unpackedSize()) ||
            !snappy::GetUncompressedLength(input, content.size(), &length) ||
            length != record.unpackedSize() || !snappy::IsValidCompressedBuffer(input, content.size())) {
            listener.log(ArchiveLogLevel::Normal,
                         "ARCHIVE_ADD: damaged compressed file in the zip: " + baseName);
            reportMd5Mismatch(packagePath);
            return false;
        }
    }

    const std::uint64_t begin = fileSize(dataFd());
    if (!writable || begin < kMagicSize || begin + content.size() > kMaxPosition) {
        reportWritePositionFailure(entryName, packagePath);
        return false;
    }
    if (!pwriteFully(dataFd(), content.data(), content.size(), begin)) {
        if (::ftruncate(dataFd(), static_cast<off_t>(begin)) != 0) {
            // The tail stays as dead space; the record is not written either way.
        }
        reportWritePositionFailure(entryName, packagePath);
        return false;
    }
    // Read back what landed on disk before any record points at it.
    std::vector<unsigned char> written(content.size());
    unsigned char writtenDigest[kMd5Size];
    bool readBack = preadFully(dataFd(), written.data(), written.size(), begin) == written.size();
    md5Digest(written.data(), written.size(), writtenDigest);
    if (!readBack || std::memcmp(writtenDigest, record.md5(), kMd5Size) != 0) {
        if (::ftruncate(dataFd(), static_cast<off_t>(begin)) != 0) {
            // As above: dead space only.
        }
        listener.log(ArchiveLogLevel::Normal,
                     "ARCHIVE_ADD: stored file does not match its md5: " + entryName);
        reportMd5Mismatch(packagePath);
        return false;
    }
    record.setBegin(begin);
    record.setEnd(begin + content.size());

    if (!writeRecord(writeOffset, record)) {
        reportWritePositionFailure(entryName, packagePath);
        return false;
    }
    auto [held, isNew] = records.try_emplace(entryName);
    held->second.record = record;
    held->second.offset = writeOffset;
    if (isNew)
        fileInfos.push_back(&*held);
    if (writeOffset == indexEndOffset)
        indexEndOffset = writeOffset + static_cast<std::uint32_t>(kRecordSize);
    return true;
}

void KestArchiveStore::remove(const std::string& entryName)
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    std::int32_t offset = getRecordOffset(AString(entryName));
    if (offset <= 0)
        return;
    if (writable) {
        const unsigned char dead = 1;
        pwriteFully(indexFd, &dead, 1, static_cast<std::uint64_t>(offset) + kDeletedOffset);
    }
    records[entryName].record.setDeleted(true);
}

bool KestArchiveStore::defragment()
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    if (!writable) {
        // The files belong to the process that holds the lock; replacing them under it
        // would corrupt its archive.
        listener.log(ArchiveLogLevel::Normal,
                     name.getString() + " - defragment skipped, archive is read-only.");
        return false;
    }
    const std::string newDataName = siblingPath(kNewDataSuffix);
    const std::string newIndexName = siblingPath(kNewIndexSuffix);
    int newDataFd = ::open(newDataName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int newIndexFd = ::open(newIndexName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto discardNewFiles = [&] {
        closeDescriptor(newDataFd);
        closeDescriptor(newIndexFd);
        ::unlink(newDataName.c_str());
        ::unlink(newIndexName.c_str());
    };
    if (newDataFd < 0 || newIndexFd < 0) {
        discardNewFiles();
        return false;
    }

    bool ok = pwriteFully(newDataFd, kDataMagic, kMagicSize, 0) &&
              pwriteFully(newIndexFd, kIndexMagic, kMagicSize, 0);
    std::uint64_t dataEnd = kMagicSize;
    std::uint64_t indexOffset = kMagicSize;
    std::vector<unsigned char> bytes;
    std::vector<const RecordMap::value_type*> byName;
    byName.reserve(records.size());
    for (const auto& held : records)
        byName.push_back(&held);
    std::sort(byName.begin(), byName.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (auto it = byName.begin(); ok && it != byName.end(); ++it) {
        ArchiveRecord record = (*it)->second.record;
        if (record.deleted())
            continue;
        const std::uint64_t stored = record.storedSize();
        if (record.end() < record.begin() || stored > kMaxPosition)
            continue;
        bytes.resize(stored);
        if (preadFully(dataFd(), bytes.data(), stored, record.begin()) != stored)
            continue;
        unsigned char digest[kMd5Size];
        md5Digest(bytes.data(), bytes.size(), digest);
        if (std::memcmp(digest, record.md5(), kMd5Size) != 0)
            continue;
        if (dataEnd + stored > kMaxPosition) {
            ok = false;
            break;
        }
        ok = pwriteFully(newDataFd, bytes.data(), stored, dataEnd);
        record.setBegin(dataEnd);
        record.setEnd(dataEnd + stored);
        dataEnd += stored;
        record.scrambleName();
        ok = ok && pwriteFully(newIndexFd, record.bytes.data(), kRecordSize, indexOffset);
        indexOffset += kRecordSize;
    }
    // The new pair must be complete on disk and ours before it replaces the old one.
    ok = ok && ::fsync(newDataFd) == 0 && ::fsync(newIndexFd) == 0 &&
         ::flock(newIndexFd, LOCK_EX | LOCK_NB) == 0;
    if (!ok) {
        discardNewFiles();
        return false;
    }

    // The two renames are not one atomic step. The old index is first made unreadable so
    // that a crash between them leaves a pair that the next load starts afresh, never an
    // index describing the wrong data file.
    const char brokenMagic[kMagicSize] = {0, 0, 0, 0};
    const std::string& dataName = dataFilePath.getString();
    const std::string& indexName = indexFilePath.getString();
    if (!pwriteFully(indexFd, brokenMagic, kMagicSize, 0) || ::fsync(indexFd) != 0) {
        pwriteFully(indexFd, kIndexMagic, kMagicSize, 0);
        discardNewFiles();
        return false;
    }
    if (::rename(newDataName.c_str(), dataName.c_str()) != 0) {
        pwriteFully(indexFd, kIndexMagic, kMagicSize, 0);
        discardNewFiles();
        return false;
    }
    const bool indexRenamed = ::rename(newIndexName.c_str(), indexName.c_str()) == 0;

    closeFiles();
    clearTables();
    if (!indexRenamed) {
        // The old index is marked broken and no longer matches the data file: the next
        // load starts the archive afresh, as for any damaged pair.
        closeDescriptor(newDataFd);
        closeDescriptor(newIndexFd);
        ::unlink(newIndexName.c_str());
        try {
            load();
        } catch (const ArchiveError& error) {
            listener.log(ArchiveLogLevel::Critical, error.what());
        }
        return false;
    }
    // Keep the new files open: the lock taken on the new index carries over, so no other
    // process can slip in as the writer between the renames and the reload.
    adoptDataFile(newDataFd);
    indexFd = newIndexFd;
    writable = true;
    readIndex();
    return true;
}

} // namespace Kest
