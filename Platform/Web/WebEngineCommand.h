#pragma once

#include <string>
#include <vector>

namespace Platform {

// How Qor_WebEngine starts the browser.
struct WebEngineCommand {
    std::string browser;
    // The browser's profile folder; it must exist.
    std::string profile;
    std::string userAgent;
    std::string language;
    // Chromium refuses its sandbox to root, and only to root: every other user keeps it.
    bool runningAsRoot = false;
};

// The browser's whole argument vector, program first.
std::vector<std::string> webEngineBrowserArguments(const WebEngineCommand& command);

} // namespace Platform
