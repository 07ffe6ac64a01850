#include "WebEngineCommand.h"

#include <iterator>

namespace Platform {

bool isPublicKeyDigest(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 32 bytes are 43 characters and one "="; the last character carries two bits of
    // padding, which must be zero.
    if (text.size() != 44 || text[43] != '=' || text.find_first_not_of(alphabet) != 43) {
        return false;
    }
    return alphabet.find(text[42]) % 4 == 0;
}

std::vector<std::string> webEngineBrowserArguments(const WebEngineCommand& command)
{
    std::vector<std::string> args = {command.browser, "--headless"};
    if (command.runningAsRoot) {
        args.push_back("--no-sandbox");
    }
    const char* const fixed[] = {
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
        // The address bar's pop-ups are pages of their own that a headless browser still
        // builds at start, in a renderer process of their own: more than half of what
        // starting the browser costs, for a bar no page here ever shows.
        "--disable-features=Translate,MediaRouter,OptimizationHints,WebUIOmniboxPopup,"
        "WebUIOmniboxAimPopup",
        "--mute-audio",
        // Every page is drawn, whichever window the browser thinks is in front.
        "--disable-background-timer-throttling",
        "--disable-backgrounding-occluded-windows",
        "--disable-renderer-backgrounding",
        "--remote-debugging-pipe",
    };
    args.insert(args.end(), std::begin(fixed), std::end(fixed));
    args.push_back("--user-data-dir=" + command.profile);
    if (!command.userAgent.empty()) {
        args.push_back("--user-agent=" + command.userAgent);
    }
    if (!command.language.empty()) {
        args.push_back("--lang=" + command.language);
        args.push_back("--accept-lang=" + command.language);
    }
    // Trust given keys, never every certificate: the browser takes the list only with a
    // profile folder of its own, which it always has here.
    std::string keys;
    for (const std::string& key : command.trustedKeys) {
        if (isPublicKeyDigest(key)) {
            keys += (keys.empty() ? "" : ",") + key;
        }
    }
    if (!keys.empty()) {
        args.push_back("--ignore-certificate-errors-spki-list=" + keys);
    }
    args.push_back("about:blank");
    return args;
}

} // namespace Platform
