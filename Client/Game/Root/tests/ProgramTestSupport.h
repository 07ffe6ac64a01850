#pragma once

#include <string>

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

std::string readFile(const std::string& path);
// Waits until the file contains the text.
bool waitForText(const std::string& path, const std::string& text, int timeoutMs);
