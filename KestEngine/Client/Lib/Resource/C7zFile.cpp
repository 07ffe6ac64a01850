#include "C7zFile.h"

#include "C7zHeaderCheck.h"
#include "ResourceFileIo.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>

namespace Kest {

namespace {

// libarchive converts the UTF-16 names of a 7z package through the thread's locale and
// gives up on non-ASCII names under the C locale. The reading thread switches to a UTF-8
// locale for the duration of the read; the process locale is never touched.
locale_t utf8Locale()
{
    static const locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            locale_t candidate = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
            if (candidate)
                return candidate;
        }
        return static_cast<locale_t>(nullptr);
    }();
    return locale;
}

class ThreadLocaleScope {
public:
    explicit ThreadLocaleScope(locale_t locale) : previous(locale ? ::uselocale(locale) : nullptr) {}
    ~ThreadLocaleScope()
    {
        if (previous)
            ::uselocale(previous);
    }
    ThreadLocaleScope(const ThreadLocaleScope&) = delete;
    ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

private:
    locale_t previous;
};

// wchar_t holds UTF-32 here; the engine's wide text is UTF-16 code units.
std::wstring toUtf16Units(const wchar_t* text)
{
    std::wstring units;
    for (; *text; ++text) {
        std::uint32_t c = static_cast<std::uint32_t>(*text);
        if (c >= 0x10000 && c <= 0x10ffff) {
            c -= 0x10000;
            units.push_back(static_cast<wchar_t>(0xd800 + (c >> 10)));
            units.push_back(static_cast<wchar_t>(0xdc00 + (c & 0x3ff)));
        } else if (c > 0x10ffff) {
            units.push_back(static_cast<wchar_t>(0xfffd));
        } else {
            units.push_back(static_cast<wchar_t>(c));
        }
    }
    return units;
}

std::string libarchiveError(struct archive* reader)
{
    const char* text = archive_error_string(reader);
    return text ? text : "unreadable 7z package";
}

// The entry's name as UTF-16 code units; false when it has none.
bool entryName(struct archive_entry* entry, std::wstring& name)
{
    if (const wchar_t* wide = archive_entry_pathname_w(entry))
        name = toUtf16Units(wide);
    else if (const char* narrow = archive_entry_pathname(entry))
        name = AString(narrow).getWString();
    else
        return false;
    return true;
}

// Hands the current entry's blocks to `take` (bytes, length, zeros to put before them)
// where libarchive unpacked them. False when the entry is damaged, would pass the unpack
// limit (with `unpackedTotal` counted over the package) or `take` said stop.
template <typename Take>
bool readBlocks(struct archive* reader, std::size_t unpackLimit, std::size_t& unpackedTotal,
                std::string& error, Take&& take)
{
    std::uint64_t have = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        const int blockStatus = archive_read_data_block(reader, &block, &length, &offset);
        if (blockStatus == ARCHIVE_EOF)
            return true;
        if (blockStatus < ARCHIVE_OK) {
            error = libarchiveError(reader);
            return false;
        }
        // A block may begin past the end so far (the gap reads as zeros), never before it.
        if (offset < 0 || static_cast<std::uint64_t>(offset) < have ||
            static_cast<std::uint64_t>(offset) - have + length > unpackLimit - unpackedTotal) {
            error = offset >= 0 && static_cast<std::uint64_t>(offset) >= have
                        ? "the package unpacks to more than " + std::to_string(unpackLimit) + " bytes"
                        : "a block of the package overlaps the one before it";
            return false;
        }
        const std::size_t gap = static_cast<std::size_t>(static_cast<std::uint64_t>(offset) - have);
        unpackedTotal += gap + length;
        have = static_cast<std::uint64_t>(offset) + length;
        if (!take(static_cast<const unsigned char*>(block), length, gap)) {
            error = "the unpacked bytes could not be taken";
            return false;
        }
    }
}

} // namespace

// The reader goes before the descriptor it reads.
struct C7zFile::ArchiveState {
    explicit ArchiveState(int descriptor) : file(descriptor) {}
    ~ArchiveState()
    {
        if (reader)
            archive_read_free(reader);
    }
    FileDescriptor file;
    struct archive* reader = nullptr;
};

C7zFile::C7zFile() = default;

C7zFile::~C7zFile()
{
    close();
}

bool C7zFile::open(const AString& path)
{
    close();
    ThreadLocaleScope localeScope(utf8Locale());
    if (!openReader(path))
        return false;

    std::size_t unpackedTotal = 0;
    bool first = true;
    for (;;) {
        struct archive_entry* entry = nullptr;
        int status = archive_read_next_header(archiveState->reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN) {
            error = libarchiveError(archiveState->reader);
            // Without a readable header database this is no 7z package at all; a later
            // failure only ends the unpacking.
            if (first) {
                const std::string reason = error;
                close();
                error = reason;
                return false;
            }
            break;
        }
        first = false;
        if (archive_entry_filetype(entry) == AE_IFDIR)
            continue;

        std::wstring name;
        if (!entryName(entry, name))
            continue;

        std::vector<unsigned char> content;
        if (archive_entry_size_is_set(entry)) {
            // The announced size is only a hint: a forged header must not make us
            // reserve more than a package may hold.
            la_int64_t announced = archive_entry_size(entry);
            if (announced > 0 && static_cast<std::size_t>(announced) <= (std::size_t(64) << 20))
                content.reserve(static_cast<std::size_t>(announced));
        }
        // The blocks are taken where libarchive unpacked them, so each byte is copied
        // once, into the file's own vector.
        const bool whole =
            readBlocks(archiveState->reader, unpackLimit, unpackedTotal, error,
                       [&content](const unsigned char* bytes, std::size_t length, std::size_t gap) {
                           content.resize(content.size() + gap);
                           content.insert(content.end(), bytes, bytes + length);
                           return true;
                       });
        if (!whole)
            break;
        files[name] = std::move(content);
    }
    return true;
}

bool C7zFile::streamFile(const AString& path, const AString& wanted, const BlockSink& sink)
{
    close();
    ThreadLocaleScope localeScope(utf8Locale());
    if (!openReader(path))
        return false;
    const std::wstring target = wanted.getWString();
    std::size_t unpackedTotal = 0;
    bool found = false;
    bool whole = false;
    std::vector<unsigned char> zeros;
    while (!found) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(archiveState->reader, &entry);
        if (status == ARCHIVE_EOF) {
            error = "the package holds no file " + wanted.getString();
            break;
        }
        if (status < ARCHIVE_WARN) {
            error = libarchiveError(archiveState->reader);
            break;
        }
        std::wstring name;
        if (archive_entry_filetype(entry) == AE_IFDIR || !entryName(entry, name) || name != target)
            continue;
        found = true;
        whole = readBlocks(archiveState->reader, unpackLimit, unpackedTotal, error,
                           [&](const unsigned char* bytes, std::size_t length, std::size_t gap) {
                               while (gap > 0) {
                                   zeros.resize(std::min<std::size_t>(gap, std::size_t(64) << 10));
                                   if (!sink(zeros.data(), zeros.size()))
                                       return false;
                                   gap -= zeros.size();
                               }
                               return sink(bytes, length);
                           });
    }
    const std::string reason = error;
    close();
    error = reason;
    return found && whole;
}

bool C7zFile::openReader(const AString& path)
{
    const int fd = ::open(path.getString().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path.getString() + ": " + std::strerror(errno);
        return false;
    }
    archiveState = std::make_unique<ArchiveState>(fd);
    // libarchive reads the same descriptor, so the package checked is the package read.
    C7zLimits limits;
    limits.maxUnpackedBytes = unpackLimit;
    limits.maxHeaderBytes = kMaxHeaderBytes;
    limits.decoderMemoryFloor = kDecoderMemoryFloor;
    error = check7zHeader(fd, limits);
    if (!error.empty()) {
        archiveState.reset();
        return false;
    }
    archiveState->reader = archive_read_new();
    if (!archiveState->reader) {
        error = "no memory for the 7z reader";
        archiveState.reset();
        return false;
    }
    archive_read_support_format_7zip(archiveState->reader);
    // Read in blocks of up to 1 MiB: a package of a few megabytes then costs a few
    // system calls instead of hundreds.
    struct stat info;
    const std::size_t blockSize =
        ::fstat(fd, &info) == 0 ? static_cast<std::size_t>(std::clamp<off_t>(info.st_size, 16 << 10, 1 << 20))
                                : std::size_t(16) << 10;
    if (archive_read_open_fd(archiveState->reader, fd, blockSize) != ARCHIVE_OK) {
        error = libarchiveError(archiveState->reader);
        archiveState.reset();
        return false;
    }

    return true;
}

std::vector<std::wstring> C7zFile::names() const
{
    std::vector<std::wstring> result;
    result.reserve(files.size());
    for (const auto& file : files)
        result.push_back(file.first);
    return result;
}

bool C7zFile::extract(const AString& name, std::vector<unsigned char>& out) const
{
    auto it = files.find(name.getWString());
    if (it == files.end())
        return false;
    out = it->second;
    return true;
}

bool C7zFile::takeFile(const AString& name, std::vector<unsigned char>& out)
{
    auto it = files.find(name.getWString());
    if (it == files.end())
        return false;
    out = std::move(it->second);
    it->second.clear();
    return true;
}

void C7zFile::close()
{
    archiveState.reset();
    files.clear();
    error.clear();
}

} // namespace Kest
