#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// A throw-away installation for running the real programs: "<root>/Bin/Rel/" holds copies
// of the programs (the root is found from the program's own path) and links to the
// build's shared libraries; "<root>/Locale" and "<root>/Data/UI" link to the build's
// language libraries and GUI data.
class ScratchInstallation {
public:
    ScratchInstallation();
    ~ScratchInstallation();
    ScratchInstallation(const ScratchInstallation&) = delete;
    ScratchInstallation& operator=(const ScratchInstallation&) = delete;

    const std::string& root() const { return folder; }
    std::string program(const std::string& name) const { return folder + "/Bin/Rel/" + name; }
    // Copies a program of the build into Bin/Rel.
    void installProgram(const std::string& name);

private:
    std::string folder;
};

// A started program; killed on destruction if still running. Its standard error goes to
// `errorFile` when one is named.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workingFolder, const std::map<std::string, std::string>& env = {},
                 const std::string& errorFile = std::string());
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return child; }
    // Waits up to timeoutMs; true when it ended, with its wait status in `status`.
    bool wait(int timeoutMs, int& status);

private:
    pid_t child = -1;
    bool reaped = false;
};

std::string readFile(const std::string& path);
// Waits until the file contains the text.
bool waitForText(const std::string& path, const std::string& text, int timeoutMs);
