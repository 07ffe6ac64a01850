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

// Each test gets its own temporary folder as the installation, and an env whose functions answer
// from these members or record into them. The functions hold this, so a test can change freeSpace
// or graphics between two starterMain calls and the next call sees the new value. The records add
// up over calls until a test clears them.
class StarterTest : public ::testing::Test {
protected:
    std::string root;
    Starter::StarterEnv env;
    std::vector<std::pair<std::string, std::string>> messages;
    // One entry for each spawn call, the program first and its arguments after it, so
    // spawned[0][2] is the second argument of the first call.
    std::vector<std::vector<std::string>> spawned;
    std::string spawnFolder;
    unsigned int sleptMs = 0;
    long long freeSpace = 1000;
    bool graphics = true;

    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so it needs a writable buffer, and root is
        // taken from it only afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "qor-starter-XXXXXX").string();
        if (!::mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        std::filesystem::create_directories(root + "/Bin/Rel");
        // No test creates this file; the expected paths, such as Bin/Rel/Launcher, lie under its
        // folder.
        env.modulePath = root + "/QorGame";
        env.graphicsAvailable = [this](std::string& why) {
            why = "test";
            return graphics;
        };
        env.freeMiB = [this](const std::string&) { return freeSpace; };
        env.message = [this](const std::string& caption, const std::string& text) {
            messages.emplace_back(caption, text);
        };
        env.spawn = [this](const std::string& program, const std::vector<std::string>& args,
                           const std::string& work) {
            std::vector<std::string> all{program};
            all.insert(all.end(), args.begin(), args.end());
            spawned.push_back(all);
            spawnFolder = work;
            return true;
        };
        // Waits are only added up, so a test of twenty seconds of waiting takes no real time.
        env.sleepMs = [this](unsigned int ms) { sleptMs += ms; };
        // A fixed time makes the number after the "?" in the expected command lines predictable.
        env.now = [] { return 1700000000LL; };
    }

    void TearDown() override
    {
        // With an error code remove_all does not throw for a file system error, so a failed
        // clean-up does not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    void write(const std::string& path, const std::string& text)
    {
        // Opening cuts off earlier content, so a test can write the same file again, and the
        // stream is closed on return, before the starter reads it.
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

    std::string read(const std::string& path)
    {
        // A file that cannot be opened reads as empty text, not as an error.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

} // namespace

TEST_F(StarterTest, StartsTheUpdaterWithTheSixFieldCommandLine)
{
    // The first piece holds a space and the line ends in CR LF; the space must survive and the
    // line end must not.
    write(root + "/QorGame.cfg", "8001 http://h/s|https://h/update.lst.7z\r\n");
    EXPECT_EQ(Starter::starterMain(env), 0);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0][0], root + "/Bin/Rel/Launcher");
    ASSERT_EQ(spawned[0].size(), 3u);
    // All fields travel in one argument. The configuration's first piece comes after the client's
    // path, and the source comes last with "?" and the value of env.now added.
    EXPECT_EQ(spawned[0][2], "|../../|Bin/Rel/qor|8001 http://h/s|QorGame|https://h/update.lst.7z?1700000000|");
    EXPECT_EQ(spawnFolder, root);
    EXPECT_TRUE(messages.empty());
}

// Missing graphics is only a warning: one message is shown, then the updater starts and the result
// is still 0, unlike too little disk space.
TEST_F(StarterTest, WithoutGraphicsItSaysSoAndGoesOn)
{
    graphics = false;
    env.language = 1041;
    write(root + "/QorGame.cfg", "p|https://h/u.lst.7z");
    EXPECT_EQ(Starter::starterMain(env), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "Error");
    EXPECT_EQ(messages[0].second, Starter::starterText(129, 1041));
    // Only the updater is started: no page is opened.
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0][0], root + "/Bin/Rel/Launcher");
    EXPECT_EQ(Starter::starterText(129, 1033), "OpenGL is required to run the game, but it cannot be used on this "
                                               "display. Please install or update the graphics driver.");
    // Every language names what is missing here, and nothing of another platform.
    for (int language : {1028, 1033, 1041, 2052}) {
        const std::string text = Starter::starterText(129, language);
        EXPECT_NE(text.find("OpenGL"), std::string::npos) << language;
        EXPECT_EQ(text.find("DirectX"), std::string::npos) << language;
        EXPECT_EQ(text.find("Microsoft"), std::string::npos) << language;
    }
    // An id without a text gives an empty string, here one between the two ids in use.
    EXPECT_EQ(Starter::starterText(130, 1033), "");
}

TEST_F(StarterTest, ASourceTheUpdaterWouldRefuseIsNamedAndTheStartFails)
{
    // Four of the expected messages contain this wording, and they are compared whole, so it must
    // match the starter's text exactly.
    const std::string rule = "only https, or plain http to 127.0.0.1, may be used";
    struct Case {
        std::string source;
        int result;
        std::string message; // empty: none
    } cases[] = {
        {"https://updates.example/u.lst.7z", 0, ""},
        {"http://127.0.0.1:8700/update.lst.7z", 0, ""},
        {"http://updates.example/u.lst.7z", -1,
         "The update source in QorGame.cfg is refused (" + rule + "): http://updates.example/u.lst.7z"},
        {"http://127.0.0.1@updates.example/u.lst.7z", -1,
         "The update source in QorGame.cfg is refused (" + rule + "): http://127.0.0.1@updates.example/u.lst.7z"},
        {"file:///tmp/u.lst.7z", -1, "The update source in QorGame.cfg is refused (" + rule + "): file:///tmp/u.lst.7z"},
        {"|a third piece", -1, "The update source in QorGame.cfg is refused (" + rule + "): "}, // an empty source
    };
    for (const Case& c : cases) {
        // Without clearing, the counts below would include the earlier cases.
        messages.clear();
        spawned.clear();
        write(root + "/QorGame.cfg", "p|" + c.source + "\n");
        EXPECT_EQ(Starter::starterMain(env), c.result) << c.source;
        EXPECT_EQ(spawned.size(), c.result == 0 ? 1u : 0u) << c.source;
        if (c.message.empty()) {
            EXPECT_TRUE(messages.empty()) << c.source;
        } else {
            ASSERT_EQ(messages.size(), 1u) << c.source;
            EXPECT_EQ(messages[0].first, "Error");
            EXPECT_EQ(messages[0].second, c.message);
        }
    }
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
    // A folder whose name matches the pattern must stay where it is.
    std::filesystem::create_directories(bin + "folder.newest");
    EXPECT_EQ(Starter::starterMain(env), 0);
    EXPECT_EQ(read(bin + "qor"), "new client");
    EXPECT_EQ(read(bin + "libKestGame.so"), "new engine");
    EXPECT_FALSE(std::filesystem::exists(bin + "qor.newest"));
    EXPECT_FALSE(std::filesystem::exists(bin + "libKestGame.so.newest"));
    EXPECT_TRUE(std::filesystem::is_directory(bin + "folder.newest"));
    // When the old copy can be deleted at once, or there is none, the starter does not wait.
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
    // Twenty-one tries have twenty gaps between them: 20 * 1000 ms = 20000 ms.
    EXPECT_EQ(sleptMs, 20000u);
    // The new file is kept after the failure, so it is still there for a later start.
    EXPECT_TRUE(std::filesystem::exists(bin + "qor.newest"));
    EXPECT_TRUE(spawned.empty());
}

TEST_F(StarterTest, AMissingOrShortConfigurationIsDamage)
{
    // The null pointer stands for no file at all; its cast lets the list have one element type.
    // "one|" counts as too short, since nothing follows the bar.
    for (const char* content : {static_cast<const char*>(nullptr), "", "only-one-piece", "one|"}) {
        messages.clear();
        // The previous case's file would otherwise still be there in a case that writes none.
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
    // An empty first piece is accepted and leaves an empty field, seen as "||" after the client's
    // path.
    EXPECT_EQ(spawned[0][2], "|../../|Bin/Rel/qor||QorGame|https://h/u.lst.zip?1700000000|");
}

TEST_F(StarterTest, TheBuildsDefaultConfigurationStartsTheUpdaterAgainstThisMachineOnly)
{
    // The macro names the file that the build made. A missing file would read as empty, which the
    // next check reports.
    const std::string config = read(QOR_STARTER_CONFIG);
    ASSERT_FALSE(config.empty()) << "the build puts " << QOR_STARTER_CONFIG << " in place";
    // Every address in it is this machine's.
    for (std::size_t at = config.find("://"); at != std::string::npos; at = config.find("://", at + 3))
        EXPECT_EQ(config.compare(at + 3, 10, "127.0.0.1:"), 0) << config;
    write(root + "/QorGame.cfg", config);
    EXPECT_EQ(Starter::starterMain(env), 0);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(messages.empty()) << messages.front().second;
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0][2],
              "|../../|Bin/Rel/qor|about:blank|QorGame|http://127.0.0.1:8780/update/update.lst.7z?1700000000|");
}
