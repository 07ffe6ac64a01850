#pragma once

// A program a test starts and waits for, by argument vector: no shell reads its arguments,
// so folder and file names with spaces or quotes reach it as they are.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QorTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace QorTest {

// A started program; killed on destruction if still running. It runs in `workingFolder`
// with this process's environment, where `env` adds or replaces variables. Its standard
// error goes to `errorFile` and its standard output to `outputFile` when they are named
// (naming one file for both keeps their lines in order); relative names are taken inside
// the working folder.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workingFolder, const std::map<std::string, std::string>& env = {},
                 const std::string& errorFile = std::string(), const std::string& outputFile = std::string())
    {
        std::vector<std::string> argvText{program};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argvText) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // The first of two entries of one name is the one getenv finds: a replaced
        // variable must not stay in ahead of its new value.
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const char* equals = std::strchr(*e, '=');
            const std::string name = equals ? std::string(*e, std::size_t(equals - *e)) : std::string(*e);
            if (!env.count(name)) {
                envText.emplace_back(*e);
            }
        }
        for (const auto& [key, value] : env) {
            envText.push_back(key + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& e : envText) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);

        // The child changes folder itself: the test's own folder stays put for its other
        // threads (the engine's workers resolve relative names too).
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int rc = posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        const int flags = O_WRONLY | O_CREAT | O_TRUNC;
        if (rc == 0 && !outputFile.empty()) {
            rc = posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), flags, 0644);
        }
        if (rc == 0 && !errorFile.empty()) {
            rc = errorFile == outputFile
                     ? posix_spawn_file_actions_adddup2(&actions, 1, 2)
                     : posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), flags, 0644);
        }
        if (rc == 0) {
            rc = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        }
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            child = -1;
            throw std::runtime_error("cannot start " + program + " in " + workingFolder + ": " +
                                     std::strerror(rc));
        }
    }
    ~ChildProcess()
    {
        if (!reaped && child > 0) {
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return child; }
    // Waits up to timeoutMs (QorTest::waitFor's limit: longer on a loaded machine), asking at
    // least once; true when it ended, with its wait status in `status`.
    bool wait(int timeoutMs, int& status)
    {
        return QorTest::waitFor(
            [&] {
                if (::waitpid(child, &status, WNOHANG) != child) {
                    return false;
                }
                reaped = true;
                return true;
            },
            std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(10));
    }

private:
    pid_t child = -1;
    bool reaped = false;
};

// The running processes whose program file is `program` (as /proc names it: an absolute
// path with its links resolved), whoever started them.
inline std::vector<pid_t> processesOf(const std::string& program)
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::error_code ec;
        const std::filesystem::path exe =
            std::filesystem::read_symlink("/proc/" + std::string(e->d_name) + "/exe", ec);
        if (!ec && exe == program)
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

} // namespace QorTest
