/*
 * Builds a temporary directory tree in which a built program can run, and reads the files it
 * leaves there. The constructor lays out folders and links, installProgram then adds executables,
 * and the destructor removes the tree. waitForText polls through readFile, so a test can follow a
 * running program's log.
 */
#include "ProgramTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

ScratchInstallation::ScratchInstallation()
{
    char name[] = "/tmp/qor-install-XXXXXX";
    // mkdtemp replaces the X's in place, so the array must be writable; each instance gets its own
    // folder.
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
    // Removes the symlinks themselves, not the build folders they point to; the error_code
    // overload keeps filesystem errors from throwing out of the destructor.
    fs::remove_all(folder, ignored);
}

void ScratchInstallation::installProgram(const std::string& name)
{
    fs::copy_file(std::string(QOR_PROGRAM_DIR) + "/" + name, program(name),
                  fs::copy_options::overwrite_existing);
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string, so waitForText may start before the log
    // exists.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitForText(const std::string& path, const std::string& text, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Rereads the whole file each time, so text written in two pieces is still found.
        if (readFile(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
