#pragma once

// What the updater and the starter need of the operating system: the single-instance
// lock, starting programs with an argument vector, the program's own path, the free
// space of a disk and the user's language. No engine code here.

#include <cstdint>
#include <string>
#include <vector>

namespace LauncherSys {

// Splits one command line or configuration line at "|": every "|" ends a piece and
// empty pieces count, while the text after the last "|" is a piece only when it is not
// empty (one trailing "|" adds nothing).
std::vector<std::string> splitFields(const std::string& line);

// Splits the client's parameters at blanks into an argument vector; runs of blanks
// separate like one and give no empty arguments.
std::vector<std::string> splitBlanks(const std::string& text);

// An exclusive flock on a lock file, held until release or the end of the process. The
// descriptor is closed on exec, so started programs never inherit the lock.
class SingleInstanceLock {
public:
    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Takes the lock. False with alreadyRunning() set when another process holds it;
    // false with it clear when the lock file cannot be opened.
    bool acquire(const std::string& path);
    bool alreadyRunning() const { return busy; }
    int error() const { return lastError; }
    void release();

private:
    int fd = -1;
    bool busy = false;
    int lastError = 0;
};

// The lock file of the updater: in $XDG_RUNTIME_DIR when set, else in /tmp with the
// user id in its name, so that one user cannot block another's updater.
std::string updaterLockPath();

// Starts `program` with `args` (args[0] is the program's own name as it sees it) in the
// working folder `workFolder`, with this process's environment; no shell is involved.
// False with the errno value in `error` when the program cannot be started.
bool spawnProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::string& workFolder, int* error = nullptr, int* pid = nullptr);

// The absolute path of the running program (symbolic links resolved).
std::string modulePath();
// The current folder, without a trailing "/".
std::string currentFolder();
// A read-access test.
bool canRead(const std::string& path);
// Bytes free to the caller on the disk holding `path`, in MiB rounded down; -1 when the
// question cannot be answered.
long long freeMiB(const std::string& path);

// The user's language from the locale variables, as one of the four string-table
// languages: 1028 (Traditional Chinese), 1033 (English), 1041 (Japanese), 2052
// (Simplified Chinese).
int userLanguage();

} // namespace LauncherSys
