// The starter's steps with the system's answers put in by the test: the graphics check,
// the free-space limit, the ".newest" files, the configuration and the updater's
// command line.
#include "Starter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace {

class StarterTest : public ::testing::Test {
protected:
    std::string root;
    Starter::StarterEnv env;
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> spawned;
    std::string spawnFolder;
    unsigned int sleptMs = 0;
    long long freeSpace = 1000;
    bool graphics = true;

    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qor-starter-XXXXXX").string();
        if (!::mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        std::filesystem::create_directories(root + "/Bin/Rel");
        env.modulePath = root + "/QorGame";
        env.graphicsAvailable = [this](std::string& why) {
            why = "test";
            return graphics;
        };
        env.freeMiB = [this](const std::string&) { return freeSpace; };
        env.message = [this](const std::string& caption, const std::string& text) {
            messages.emplace_back(caption, text);
        };
        env.openUrl = [this](const std::string& url) { opened.push_back(url); };
        env.spawn = [this](const std::string& program, const std::vector<std::string>& args,
                           const std::string& work) {
            std::vector<std::string> all{program};
            all.insert(all.end(), args.begin(), args.end());
            spawned.push_back(all);
            spawnFolder = work;
            return true;
        };
        env.sleepMs = [this](unsigned int ms) { sleptMs += ms; };
        env.now = [] { return 1700000000LL; };
    }

    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    void write(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

    std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

} // namespace

TEST_F(StarterTest, StartsTheUpdaterWithTheSixFieldCommandLine)
{
    write(root + "/QorGame.cfg", "8001 http://h/s|https://h/update.lst.7z\r\n");
    EXPECT_EQ(Starter::starterMain(env), 0);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0][0], root + "/Bin/Rel/Launcher");
    ASSERT_EQ(spawned[0].size(), 3u);
    EXPECT_EQ(spawned[0][2], "|../../|Bin/Rel/qor|8001 http://h/s|QorGame|https://h/update.lst.7z?1700000000|");
    EXPECT_EQ(spawnFolder, root);
    EXPECT_TRUE(messages.empty());
}

TEST_F(StarterTest, WithoutGraphicsItSaysSoAndGoesOn)
{
    graphics = false;
    env.language = 1041;
    write(root + "/QorGame.cfg", "p|https://h/u.lst.7z");
    EXPECT_EQ(Starter::starterMain(env), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "Error");
    EXPECT_EQ(messages[0].second, Starter::starterText(129, 1041));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("/ja-jp/download/details.aspx?id=35"), std::string::npos);
    EXPECT_EQ(spawned.size(), 1u);
    env.language = 1033;
    EXPECT_EQ(Starter::starterText(129, 1033),
              "Microsoft DirectX9.0c is required to run a game, click [OK] will go to the official download page.");
}

TEST_F(StarterTest, FiftyMebibytesFreeIsTooLittleFiftyOneIsEnough)
{
    write(root + "/QorGame.cfg", "p|https://h/u.lst.7z");
    freeSpace = 50;
    EXPECT_EQ(Starter::starterMain(env), -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].second, "You are running out of disk space on game installed disk, please free this disk "
                                  "space more than 100M.");
    EXPECT_TRUE(spawned.empty());
    freeSpace = 51;
    EXPECT_EQ(Starter::starterMain(env), 0);
    freeSpace = -1; // the question failed: the test is skipped
    EXPECT_EQ(Starter::starterMain(env), 0);
}

TEST_F(StarterTest, NewestFilesMoveInWithOrWithoutAnOldCopy)
{
    write(root + "/QorGame.cfg", "p|https://h/u.lst.7z");
    const std::string bin = root + "/Bin/Rel/";
    write(bin + "qor", "old client");
    write(bin + "qor.newest", "new client");
    write(bin + "libKestGame.so.newest", "new engine"); // no old copy
    std::filesystem::create_directories(bin + "folder.newest");
    EXPECT_EQ(Starter::starterMain(env), 0);
    EXPECT_EQ(read(bin + "qor"), "new client");
    EXPECT_EQ(read(bin + "libKestGame.so"), "new engine");
    EXPECT_FALSE(std::filesystem::exists(bin + "qor.newest"));
    EXPECT_FALSE(std::filesystem::exists(bin + "libKestGame.so.newest"));
    EXPECT_TRUE(std::filesystem::is_directory(bin + "folder.newest"));
    EXPECT_EQ(sleptMs, 0u);
    EXPECT_EQ(spawned.size(), 1u);
}

TEST_F(StarterTest, AnOldFileThatCannotBeDeletedStopsTheStartAfterTwentyOneTries)
{
    write(root + "/QorGame.cfg", "p|https://h/u.lst.7z");
    const std::string bin = root + "/Bin/Rel/";
    std::filesystem::create_directories(bin + "qor/inside"); // unlink fails on a folder
    write(bin + "qor.newest", "new client");
    EXPECT_EQ(Starter::starterMain(env), -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].second, "Can not update qor file, try reboot computer.");
    EXPECT_EQ(sleptMs, 20000u);
    EXPECT_TRUE(std::filesystem::exists(bin + "qor.newest"));
    EXPECT_TRUE(spawned.empty());
}

TEST_F(StarterTest, AMissingOrShortConfigurationIsDamage)
{
    for (const char* content : {static_cast<const char*>(nullptr), "", "only-one-piece", "one|"}) {
        messages.clear();
        std::filesystem::remove(root + "/QorGame.cfg");
        if (content)
            write(root + "/QorGame.cfg", content);
        EXPECT_EQ(Starter::starterMain(env), -1) << (content ? content : "(none)");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].second, "Some file damaged, please re-install game.");
    }
    EXPECT_TRUE(spawned.empty());
    // Exactly two pieces, the second with no line end: used as they stand.
    write(root + "/QorGame.cfg", "|https://h/u.lst.zip");
    EXPECT_EQ(Starter::starterMain(env), 0);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0][2], "|../../|Bin/Rel/qor||QorGame|https://h/u.lst.zip?1700000000|");
}
