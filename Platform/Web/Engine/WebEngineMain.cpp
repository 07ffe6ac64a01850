// Qor_WebEngine: starts the browser behind the game's web pages. The game runs this
// program with the channel to it on descriptors 3 and 4; this program replaces itself
// with headless Chromium, which speaks the DevTools protocol on them.
//
//   Qor_WebEngine --profile=FOLDER [--user-agent=TEXT] [--lang=LANGUAGE] [--trust-key=DIGEST]...
//
// Each --trust-key names a server's public key the browser trusts besides the system's
// authorities: the base64 SHA-256 digest of its SubjectPublicKeyInfo.
// The profile folder is the caller's: it picks it, and removes it when it is a private one.
// The browser is QOR_CHROMIUM when that is set, otherwise /usr/bin/chromium. Exit code 127
// means that no browser could be started.

#include "WebEngineCommand.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool startsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    Platform::WebEngineCommand command;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (startsWith(a, "--profile=")) {
            command.profile = a.substr(10);
        } else if (startsWith(a, "--user-agent=")) {
            command.userAgent = a.substr(13);
        } else if (startsWith(a, "--lang=")) {
            command.language = a.substr(7);
        } else if (startsWith(a, "--trust-key=") && Platform::isPublicKeyDigest(a.substr(12))) {
            command.trustedKeys.push_back(a.substr(12));
        } else {
            std::fprintf(stderr, "Qor_WebEngine: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (command.profile.empty()) {
        std::fprintf(stderr, "Qor_WebEngine: no --profile folder given\n");
        return 2;
    }
    const char* fromEnv = std::getenv("QOR_CHROMIUM");
    command.browser = fromEnv && *fromEnv ? fromEnv : "/usr/bin/chromium";
    command.runningAsRoot = geteuid() == 0;

    std::vector<std::string> args = Platform::webEngineBrowserArguments(command);
    std::vector<char*> list;
    for (std::string& a : args) {
        list.push_back(a.data());
    }
    list.push_back(nullptr);
    execv(command.browser.c_str(), list.data());
    std::fprintf(stderr, "Qor_WebEngine: cannot start %s: %s\n", command.browser.c_str(),
                 std::strerror(errno));
    return 127;
}
