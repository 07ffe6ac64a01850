// Qor_WebEngine: starts the browser behind the game's web pages. The game runs this
// program with the channel to it on descriptors 3 and 4; this program replaces itself
// with headless Chromium, which speaks the DevTools protocol on them.
//
//   Qor_WebEngine [--cache=FOLDER] [--user-agent=TEXT] [--lang=LANGUAGE]
//
// The browser is QOR_CHROMIUM when that is set, otherwise /usr/bin/chromium. Exit code 127
// means that no browser could be started.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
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
    std::string cache;
    std::string userAgent;
    std::string language;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (startsWith(a, "--cache=")) {
            cache = a.substr(8);
        } else if (startsWith(a, "--user-agent=")) {
            userAgent = a.substr(13);
        } else if (startsWith(a, "--lang=")) {
            language = a.substr(7);
        } else {
            std::fprintf(stderr, "Qor_WebEngine: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    const char* fromEnv = std::getenv("QOR_CHROMIUM");
    const std::string browser = fromEnv && *fromEnv ? fromEnv : "/usr/bin/chromium";

    std::string profile;
    bool temporaryProfile = false;
    if (!cache.empty()) {
        profile = cache + (cache.back() == '/' ? "" : "/") + "profile";
        mkdir(cache.c_str(), 0755);
        mkdir(profile.c_str(), 0700);
    } else {
        char pattern[] = "/tmp/qor-web-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("Qor_WebEngine: no profile folder");
            return 1;
        }
        profile = pattern;
        temporaryProfile = true;
    }

    std::vector<std::string> args = {
        browser,
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-extensions",
        "--disable-default-apps",
        "--disable-breakpad",
        "--disable-features=Translate,MediaRouter,OptimizationHints",
        "--mute-audio",
        // Every page is drawn, whichever window the browser thinks is in front.
        "--disable-background-timer-throttling",
        "--disable-backgrounding-occluded-windows",
        "--disable-renderer-backgrounding",
        "--remote-debugging-pipe",
        "--user-data-dir=" + profile,
    };
    if (!userAgent.empty()) {
        args.push_back("--user-agent=" + userAgent);
    }
    if (!language.empty()) {
        args.push_back("--lang=" + language);
        args.push_back("--accept-lang=" + language);
    }
    args.push_back("about:blank");

    std::vector<char*> list;
    for (std::string& a : args) {
        list.push_back(a.data());
    }
    list.push_back(nullptr);
    execv(browser.c_str(), list.data());
    if (temporaryProfile) {
        rmdir(profile.c_str());
    }
    std::fprintf(stderr, "Qor_WebEngine: cannot start %s: %s\n", browser.c_str(), std::strerror(errno));
    return 127;
}
