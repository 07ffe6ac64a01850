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
    // Servers' public keys the browser trusts besides the system's authorities, each the
    // SHA-256 digest of a key's SubjectPublicKeyInfo in base64 (isPublicKeyDigest). A
    // certificate chain that holds one of them passes; every other certificate is checked
    // as always.
    std::vector<std::string> trustedKeys;
};

// True for the base64 form of a SHA-256 digest: 43 characters of the alphabet and "=", as
// the browser's list of trusted keys takes it. Nothing else may reach that list.
bool isPublicKeyDigest(const std::string& text);

// The browser's whole argument vector, program first. Keys that are no digest are left out.
std::vector<std::string> webEngineBrowserArguments(const WebEngineCommand& command);

} // namespace Platform
