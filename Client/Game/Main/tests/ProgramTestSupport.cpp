/*
 * Gives tests a throw-away folder tree and a way to run real programs in it. The installation
 * object builds the tree under /tmp from links into the build and copies of chosen programs; the
 * process object starts a program with its own arguments, environment and working folder. Tests
 * then follow the program from outside, polling its files with waitForText and its end with wait.
 * A program has to be installed before it can be started from the tree.
 */
#include "ProgramTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

ScratchInstallation::ScratchInstallation()
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char name[] = "/tmp/qor-install-XXXXXX";
    folder = ::mkdtemp(name);
    fs::create_directories(folder + "/Bin/Rel");
    fs::create_symlink(QOR_LOCALE_DIR, folder + "/Locale");
    fs::create_directories(folder + "/Data");
    fs::create_symlink(QOR_UI_DATA_DIR, folder + "/Data/UI");
    // The programs load their shared libraries from their own folder, as in an installation.
    for (const fs::directory_entry& entry : fs::directory_iterator(QOR_PROGRAM_DIR))
        if (entry.path().extension() == ".so")
            fs::create_symlink(entry.path(), folder + "/Bin/Rel/" + entry.path().filename().string());
}

ScratchInstallation::~ScratchInstallation()
{
    std::error_code ignored;
    // Links are removed without being followed, so the build's own folders stay. The error code
    // overload keeps a failed clean-up from throwing out of the destructor.
    fs::remove_all(folder, ignored);
}

void ScratchInstallation::installProgram(const std::string& name)
{
    fs::copy_file(std::string(QOR_PROGRAM_DIR) + "/" + name, program(name),
                  fs::copy_options::overwrite_existing);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workingFolder, const std::map<std::string, std::string>& env,
                           const std::string& errorFile)
{
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only after the vector of strings is complete, since growing it would move
    // the strings and leave argv dangling.
    for (std::string& a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        envText.emplace_back(*e);
    }
    for (const auto& [key, value] : env) {
        envText.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& e : envText) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const std::string previous = fs::current_path();
    // The child inherits the working folder of this process, so it is switched just around the
    // spawn and put back before a failed start throws.
    fs::current_path(workingFolder);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errorFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    const int rc = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    fs::current_path(previous);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + program);
    }
}

ChildProcess::~ChildProcess()
{
    // After wait has reaped the child, its pid may belong to another process and must not be
    // signalled.
    if (!reaped && child > 0) {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
}

bool ChildProcess::wait(int timeoutMs, int& status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // With WNOHANG this gives 0 while the child still runs.
        const pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child) {
            reaped = true;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string readFile(const std::string& path)
{
    // A file that does not exist yet reads as empty text, so waitForText can start polling before
    // the program has made its log.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitForText(const std::string& path, const std::string& text, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (readFile(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
