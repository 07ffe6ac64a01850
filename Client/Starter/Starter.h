#pragma once

// The starter: checks the machine, moves the files that the updater could not replace
// into place, reads the installation's configuration and starts the updater.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Starter {

// A found ".newest" file; only the name is used.
struct NewestFile {
    std::string path;
    std::string name;
    std::string folder;
    std::uint32_t attributes = 0;
};

// Appends a record for every entry of `folder` that matches `pattern` and is no folder.
void listStarterNewestFiles(const std::string& folder, std::vector<NewestFile>& out, const std::string& pattern);

// What the starter asks of the system; tests put stand-ins here.
struct StarterEnv {
    // The starter's own path.
    std::string modulePath;
    // Whether GL can be used on the display; `why` says what is missing.
    std::function<bool(std::string& why)> graphicsAvailable;
    // MiB free to the caller on the disk of a path; negative when unknown.
    std::function<long long(const std::string& path)> freeMiB;
    // A message box (caption, text); returns when it is closed.
    std::function<void(const std::string& caption, const std::string& text)> message;
    std::function<bool(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workFolder)>
        spawn;
    std::function<void(unsigned int ms)> sleepMs;
    std::function<long long()> now; // seconds since 1970
    int language = 1033;
};

// The real system.
StarterEnv systemEnv();

// The starter's strings (129: no OpenGL, 131: too little disk space) in the four
// languages.
std::string starterText(int id, int language);

// Returns 0 after starting the updater and -1 when it stops on an error.
int starterMain(const StarterEnv& env);

} // namespace Starter
