#include "KestListFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace Kest {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

// Reads up to `count` bytes, retrying short reads; returns how many arrived.
std::size_t readFully(int fd, unsigned char* buffer, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, buffer + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace

void readListFile(const AString& path, ListRecordMap& records, ListVariant variant)
{
    records.clear();
    // Opened for writing as well, as the lists always have been: a list that cannot be
    // written cannot be read either.
    FileDescriptor file(::open(path.getString().c_str(), O_RDWR | O_CLOEXEC));
    if (file.get() < 0)
        throw std::runtime_error(path.getString() + " - error cannot open lst file, filestream bad.");

    unsigned char header[ArchiveFormat::kMagicSize];
    if (readFully(file.get(), header, sizeof header) < sizeof header)
        return;

    unsigned char raw[ArchiveFormat::kRecordSize];
    while (readFully(file.get(), raw, sizeof raw) == sizeof raw) {
        ArchiveRecord record = ArchiveRecord::fromBytes(raw);
        record.unscrambleName();
        if (variant == ListVariant::Engine && record.deleted())
            continue;
        std::string name = record.name();
        if (!isSafeEntryName(name))
            continue;
        if (variant == ListVariant::Updater) {
            records[name] = record;
            continue;
        }
        if (!records.emplace(name, record).second)
            throw std::runtime_error(path.getString() +
                                     " - error whilst opening lst file: file duplicate file exist.");
    }
}

} // namespace Kest
