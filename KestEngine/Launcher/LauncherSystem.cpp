/*
 * Wraps the POSIX and Linux calls the launcher relies on and splits its text lines. Failures come
 * back as return values, such as false, -1 or an empty string, and not as messages. Only the lock
 * object keeps state between calls: its descriptor and the outcome of the last attempt.
 */
#include "LauncherSystem.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

extern char** environ;

namespace LauncherSys {

// For example "a||b|" gives "a", "" and "b": the last bar leaves start at the end of the line, so
// no tail is added.
std::vector<std::string> splitFields(const std::string& line)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = line.find('|', start);
        if (bar == std::string::npos)
            break;
        pieces.push_back(line.substr(start, bar - start));
        start = bar + 1;
    }
    if (start < line.size())
        pieces.push_back(line.substr(start));
    return pieces;
}

// Only the space character separates. Tabs stay inside an argument and quotes have no special
// meaning, so an argument cannot contain a space.
std::vector<std::string> splitBlanks(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ')
            ++j;
        // Trailing spaces bring both indexes to the end of the text, and no empty piece may be
        // added then.
        if (j > i)
            out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

SingleInstanceLock::~SingleInstanceLock()
{
    release();
}

// Drops a lock already held before trying again, so one object never owns two descriptors. After a
// failure fd is -1, and busy tells a held lock from other errors.
bool SingleInstanceLock::acquire(const std::string& path)
{
    release();
    busy = false;
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        lastError = errno;
        return false;
    }
    // LOCK_NB returns at once instead of waiting for the holder. A call interrupted by a signal is
    // repeated.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        // errno is read before close(), which may overwrite it.
        lastError = errno;
        busy = errno == EWOULDBLOCK;
        ::close(fd);
        fd = -1;
        return false;
    }
    lastError = 0;
    return true;
}

// May be called repeatedly, since fd is -1 once closed. The lock file itself stays on the disk.
void SingleInstanceLock::release()
{
    if (fd >= 0) {
        ::close(fd); // closing the only descriptor drops the flock
        fd = -1;
    }
}

std::string updaterLockPath()
{
    static const char* const kName = "{FEC750A9-309F-40b6-BF6B-8CE0D26236A5}";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative or empty value is passed over in favour of /tmp.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/" + kName + ".lock";
    return std::string("/tmp/") + kName + "-" + std::to_string(::getuid()) + ".lock";
}

bool spawnProgram(const std::string& program, const std::vector<std::string>& args, const std::string& workFolder,
                  int* error, int* pid)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers refer to the strings in args, which outlive the call; posix_spawn takes
    // non-const pointers but does not change the text.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder changes in the child only. It does so before the program is executed, so a
    // relative program path is resolved from workFolder.
    if (!workFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
    // The started program gets the default action for the signals we ignore.
    posix_spawnattr_t attrs;
    posix_spawnattr_init(&attrs);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attrs, &defaults);
    posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    // posix_spawn returns the error number itself, so errno is not consulted.
    const int rc = ::posix_spawn(&child, program.c_str(), &actions, &attrs, argv.data(), environ);
    posix_spawnattr_destroy(&attrs);
    posix_spawn_file_actions_destroy(&actions);
    if (error)
        *error = rc;
    if (pid)
        *pid = rc == 0 ? static_cast<int>(child) : 0;
    return rc == 0;
}

std::string modulePath()
{
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", &buf[0], buf.size() - 1);
    if (n <= 0)
        return std::string();
    // readlink adds no terminator; its count gives the length.
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

std::string currentFolder()
{
    std::string buf(PATH_MAX, '\0');
    if (!::getcwd(&buf[0], buf.size()))
        return std::string();
    // Cuts the unused zero bytes, which would otherwise stay part of the string and end up in the
    // middle of any path built from it.
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

bool canRead(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

long long freeMiB(const std::string& path)
{
    struct statvfs info;
    if (::statvfs(path.c_str(), &info) != 0)
        return -1;
    // Both factors are widened before multiplying so that large disks do not overflow a narrower
    // type. 3,000,000 free bytes give 2 after the shift.
    const unsigned long long bytes =
        static_cast<unsigned long long>(info.f_bavail) * static_cast<unsigned long long>(info.f_frsize);
    return static_cast<long long>(bytes >> 20);
}

int userLanguage()
{
    const char* value = nullptr;
    // The first variable that is not empty decides, even when its language has no table: LC_ALL=C
    // gives English whatever LANG says.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        value = std::getenv(name);
        if (value && value[0])
            break;
        value = nullptr;
    }
    if (!value)
        return 1033;
    const std::string v(value);
    if (v.compare(0, 2, "ja") == 0)
        return 1041;
    // These regions must be tested before the plain "zh" prefix, which would also match them.
    // "zh_TW.UTF-8" gives 1028, "zh_CN.UTF-8" goes on to 2052.
    if (v.compare(0, 5, "zh_TW") == 0 || v.compare(0, 5, "zh_HK") == 0 || v.compare(0, 5, "zh_MO") == 0)
        return 1028;
    if (v.compare(0, 2, "zh") == 0)
        return 2052;
    return 1033;
}

} // namespace LauncherSys
