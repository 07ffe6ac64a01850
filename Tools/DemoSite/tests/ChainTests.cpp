// The real chain from an empty installation: the starter starts the updater, which brings
// the installation up to date from the site the build published (served on 127.0.0.1) and
// starts the client, which renders. A second start fetches nothing but the list and keeps
// the player's settings.
#include "C7zFile.h"
#include "ChildProcess.h"
#include "QorTestSupport.h"
#include "DemoSite.h"
#include "HttpServer.h"
#include "KestListFile.h"
#include "KestUtil.h"
#include "LauncherFixtures.h"
#include "ProgramTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using QorTest::Bytes;
using QorTest::processesOf;

namespace {


std::vector<std::string> commandLineOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0'))
        args.push_back(arg);
    return args;
}

std::string md5Of(const std::string& path)
{
    const Bytes bytes = QorTest::readFile(path);
    unsigned char digest[16];
    Kest::md5Digest(bytes.data(), bytes.size(), digest);
    return Kest::md5ToHex(digest);
}

class Chain : public ::testing::Test {
protected:
    QorTest::TempDir dir{"qor-chain"};
    std::string root = dir.path() + "/game";
    QorTest::HttpServer site;

    void SetUp() override
    {
        site.setRoot(QOR_SITE_ROOT);
        ASSERT_TRUE(site.start()) << site.lastError();
        // What a player's first download holds: the starter and the updater, nothing else.
        fs::create_directories(root + "/Bin/Rel");
        fs::copy_file(QOR_STARTER_PROGRAM, root + "/QorGame");
        fs::copy_file(QOR_LAUNCHER_PROGRAM, root + "/Bin/Rel/Launcher");
        QorTest::writeFile(root + "/QorGame.cfg",
                           QorTest::bytesOf("about:blank|" + site.url("/files/update/update.lst.7z") + "\n"));
    }

    // The list as the site serves it.
    Kest::ListRecordMap siteList() const
    {
        Kest::C7zFile package;
        Bytes bytes;
        EXPECT_TRUE(
            package.open(Kest::AString(std::string(QOR_SITE_ROOT) + "/update/" + DemoSite::kListPackage)));
        EXPECT_TRUE(package.takeFile(Kest::AString("update.lst"), bytes));
        QorTest::writeFile(dir.path() + "/update.lst", bytes);
        Kest::ListRecordMap records;
        Kest::readListFile(Kest::AString(dir.path() + "/update.lst"), records, Kest::ListVariant::Updater);
        return records;
    }

    // Runs the starter and returns the client the chain started once it has drawn its
    // first frame; 0 when none did.
    pid_t startChain()
    {
        const std::string log = root + "/Kest.log";
        std::error_code ec;
        fs::remove(log, ec);
        const std::vector<std::string> env = {"QOR_NONINTERACTIVE=1", "QOR_LAUNCHER_HEADLESS=1",
                                              "ALSOFT_DRIVERS=null", "XDG_RUNTIME_DIR=" + dir.path()};
        EXPECT_EQ(0, LauncherTest::runProgram(root + "/QorGame", {"QorGame"}, root, env, 60000));
        const std::string program = root + "/Bin/Rel/qor";
        std::vector<pid_t> clients;
        // The whole installation comes over loopback first; a loaded machine takes its time.
        const bool drawn = QorTest::waitFor(
            [&] {
                clients = processesOf(program);
                return !clients.empty() && readFile(log).find("First frame Ok.") != std::string::npos;
            }, std::chrono::milliseconds(180000), std::chrono::milliseconds(100));
        std::string seen;
        for (const std::string& r : site.requests())
            seen += r + "\n";
        EXPECT_TRUE(drawn) << "requests:\n" << seen << "log:\n" << readFile(log);
        EXPECT_EQ(clients.size(), 1u);
        return drawn && clients.size() == 1 ? clients.front() : 0;
    }

    // Ends the client as Ctrl+C does (it saves its settings on the way out).
    static void stop(pid_t pid)
    {
        ::kill(pid, SIGINT);
        if (!QorTest::waitFor([&] { return ::kill(pid, 0) != 0; }, std::chrono::milliseconds(30000), std::chrono::milliseconds(100))) {
            ADD_FAILURE() << "the client did not end on SIGINT";
            ::kill(pid, SIGKILL);
        }
    }
};

} // namespace

TEST_F(Chain, AnEmptyInstallationIsBroughtUpToDateAndTheClientStartsFromIt)
{
    const Kest::ListRecordMap list = siteList();
    ASSERT_GT(list.size(), 50u) << "the site lists the installation";
    for (const char* needed :
         {"Bin/Rel/qor", "Bin/Rel/libKestGame.so", "Locale/ENG.so", "Data/UI/schemes/Skined.scheme",
          "Content/Maps/SampleCity.scene", "Licence.txt"})
        EXPECT_TRUE(list.count(needed)) << needed;

    const pid_t client = startChain();
    ASSERT_NE(client, 0);
    // Started as the updater starts it: from the installation's root, with the
    // configuration's client parameters.
    const std::vector<std::string> args = commandLineOf(client);
    std::error_code ec;
    EXPECT_EQ(fs::canonical("/proc/" + std::to_string(client) + "/cwd", ec), fs::canonical(root));
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(fs::weakly_canonical(fs::path(root) / args[0]), fs::canonical(root + "/Bin/Rel/qor"));
    EXPECT_EQ(args[1], "about:blank");
    stop(client);

    // Every listed file is in place with the list's content; the starter and the updater
    // were current already, so their packages were never fetched.
    std::size_t fetched = 0;
    for (const auto& [name, record] : list) {
        EXPECT_EQ(md5Of(root + "/" + name), Kest::md5ToHex(record.md5())) << name;
        fetched += site.requestCount("/files/update/" + Kest::entryBaseName(name) + ".7z") > 0;
    }
    EXPECT_EQ(site.requestCount("/files/update/QorGame.7z"), 0u);
    EXPECT_EQ(site.requestCount("/files/update/Launcher.7z"), 0u);
    EXPECT_GT(fetched, 50u);
    // The updater's cache holds no package or list any more (the client keeps its web cache there).
    for (const auto& e : fs::directory_iterator(root + "/cache", ec))
        EXPECT_FALSE(e.is_regular_file()) << "left in the cache: " << e.path();
    ASSERT_TRUE(fs::exists(root + "/config.qor")) << "the client saved its settings";

    // A later start reuses the installation: only the list is fetched, and the player's
    // settings are kept.
    std::ofstream(root + "/config.qor", std::ios::app).flush();
    const std::string settings = readFile(root + "/config.qor");
    const std::size_t before = site.requests().size();
    const pid_t again = startChain();
    ASSERT_NE(again, 0);
    stop(again);
    const std::vector<std::string> requests = site.requests();
    ASSERT_EQ(requests.size(), before + 1) << requests.back();
    EXPECT_EQ(requests.back().rfind("/files/update/update.lst.7z?", 0), 0u) << requests.back();
    EXPECT_EQ(readFile(root + "/config.qor"), settings);
    site.stop();
}
