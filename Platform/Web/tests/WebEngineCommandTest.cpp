#include "Web/WebEngineCommand.h"

#include <gtest/gtest.h>

#include <algorithm>

using Platform::webEngineBrowserArguments;
using Platform::WebEngineCommand;

namespace {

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
        EXPECT_FALSE(has(args, "--user-agent=")) << "no empty user agent";
    }
}
