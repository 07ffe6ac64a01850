#pragma once

// Positioned reads and writes that go on after short transfers and interruptions; the
// archive and the 7z header check read by offset so no file position is shared.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <unistd.h>

namespace Kest {

// The number of bytes read: `count` unless the file ends first or a read fails.
inline std::size_t preadFully(int fd, void* buffer, std::size_t count, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, static_cast<unsigned char*>(buffer) + done, count - done,
                            static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

inline bool pwriteFully(int fd, const void* buffer, std::size_t count, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, static_cast<const unsigned char*>(buffer) + done, count - done,
                             static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace Kest
