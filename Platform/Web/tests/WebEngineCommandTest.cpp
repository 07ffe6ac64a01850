/*
 * Checks the argument list that webEngineBrowserArguments builds from a WebEngineCommand, without
 * starting a browser. The tests fill in a command, build the list and look for whole arguments or
 * prefixes in it. One covers the sandbox switch and the fixed arguments, the other which key texts
 * get through to the certificate flag.
 */
#include "Web/WebEngineCommand.h"

#include <gtest/gtest.h>

#include <algorithm>

using Platform::webEngineBrowserArguments;
using Platform::WebEngineCommand;

namespace {

// Compares whole arguments, so a flag with a value is found only when the value matches too.
bool has(const std::vector<std::string>& args, const std::string& arg)
{
    return std::find(args.begin(), args.end(), arg) != args.end();
}

} // namespace

TEST(WebEngineCommand, TheBrowserKeepsItsSandboxForEveryUserButRoot)
{
    WebEngineCommand command;
    command.browser = "/usr/bin/chromium";
    command.profile = "/game/cache/web/profile";
    command.language = "zh-CN";
    // The same command is built both ways, so the sandbox switch must appear for root and must be
    // absent for everyone else.
    for (const bool root : {false, true}) {
        command.runningAsRoot = root;
        const std::vector<std::string> args = webEngineBrowserArguments(command);
        EXPECT_EQ(has(args, "--no-sandbox"), root) << "as root: " << root;
        EXPECT_EQ(args.front(), "/usr/bin/chromium");
        EXPECT_EQ(args.back(), "about:blank");
        EXPECT_TRUE(has(args, "--user-data-dir=/game/cache/web/profile"));
        EXPECT_TRUE(has(args, "--remote-debugging-pipe"));
        EXPECT_TRUE(has(args, "--lang=zh-CN"));
        EXPECT_TRUE(has(args, "--accept-lang=zh-CN"));
        // No user agent was set above; the flag with nothing after "=" must not be passed in its
        // place.
        EXPECT_FALSE(has(args, "--user-agent=")) << "no empty user agent";
    }
}

// Only digests reach the browser's list of trusted keys, which it reads as a comma list:
// a text that could carry a second key, another flag or a wildcard is left out.
TEST(WebEngineCommand, OnlyPublicKeyDigestsBecomeTrustedKeys)
{
    // A digest here is 32 bytes in base64: 43 characters and one "=". Those characters carry 258
    // bits for 256, so the last one must have its two low bits clear: "U" is 20 and passes, "V" is
    // 21 and does not.
    const std::string good = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
    const std::string other = "YLh1dUR9y6Kja30RrAn7JKnbQG/uEtLMkBgFF2Fuihg=";
    struct Case {
        std::string text;
        bool digest;
    };
    // Several refused texts keep the full 44 characters, the one shaped like a flag among them, so
    // a check of the length alone would not pass.
    const Case cases[] = {
        {good, true},
        {other, true},
        {good.substr(0, 43), false},                             // no padding
        {good + "=", false},                                     // too long
        {"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFV=", false}, // padding bits set
        {"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hS,FU=", false}, // a second list entry
        {"47DEQpj8HBSa-_TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", false}, // the URL alphabet
        {"--ignore-certificate-errors=47DEQpj8HBSa+/TI", false},
        {"*", false},
        {"", false},
    };
    WebEngineCommand command;
    command.browser = "/usr/bin/chromium";
    command.profile = "/game/cache/web/profile";
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::isPublicKeyDigest(c.text), c.digest) << c.text;
        // Refused texts are added as well, to show that building the list filters them itself.
        command.trustedKeys.push_back(c.text);
    }
    const std::vector<std::string> args = webEngineBrowserArguments(command);
    // The accepted keys keep their order and are joined by a bare comma.
    EXPECT_TRUE(has(args, "--ignore-certificate-errors-spki-list=" + good + "," + other));
    // The prefix also matches the plain flag that turns off all certificate checks, so a count of
    // one means that only the key list is there.
    EXPECT_EQ(
        std::count_if(args.begin(), args.end(),
                      [](const std::string& a) { return a.rfind("--ignore-certificate-errors", 0) == 0; }),
        1);
    EXPECT_EQ(args.back(), "about:blank");

    // With no valid key left the flag must vanish altogether rather than appear with an empty
    // list.
    command.trustedKeys = {"", "*"};
    const std::vector<std::string> none = webEngineBrowserArguments(command);
    EXPECT_TRUE(std::none_of(none.begin(), none.end(),
                             [](const std::string& a) { return a.rfind("--ignore-certificate", 0) == 0; }));
}
