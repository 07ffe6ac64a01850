// A real installation made by `cmake --install`: it runs from whatever folder it is moved
// to with its own engine library, and an update of that library through the starter and
// the updater reaches the client that the updater starts.
#include "ChildProcess.h"
#include "QorTestSupport.h"
#include "HttpServer.h"
#include "LauncherFixtures.h"
#include "ProgramTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

using LauncherTest::Bytes;
using LauncherTest::bytesOf;
using LauncherTest::runProgram;
using LauncherTest::TempDir;
namespace fs = std::filesystem;
using QorTest::processesOf;

namespace {


// Where the process maps the engine library from: the path and inode of its mapping.
struct Mapping {
    std::string path;
    unsigned long inode = 0;
};

Mapping engineLibraryOf(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libKestGame.so") == std::string::npos)
            continue;
        // address perms offset dev inode path
        std::istringstream fields(line);
        std::string address, perms, offset, device;
        Mapping m;
        fields >> address >> perms >> offset >> device >> m.inode;
        std::getline(fields >> std::ws, m.path);
        return m;
    }
    return {};
}

// Ends a client that is not our child the way Ctrl+C does; one that does not end is killed.
bool stopClient(pid_t pid)
{
    ::kill(pid, SIGINT);
    const bool ended = QorTest::waitFor([&] { return ::kill(pid, 0) != 0; }, std::chrono::milliseconds(30000),
                                        std::chrono::milliseconds(50));
    if (!ended)
        ::kill(pid, SIGKILL);
    return ended;
}

class Installation : public ::testing::Test {
protected:
    TempDir dir{"qor-installation"};

    // Installs the build into <dir>/<name> and returns that folder.
    std::string install(const std::string& name)
    {
        const std::string prefix = dir.path() + "/" + name;
        std::string output;
        const int rc =
            runProgram(QOR_CMAKE_PROGRAM, {"cmake", "--install", QOR_BUILD_DIR, "--prefix", prefix}, "", {},
                       120000, &output);
        EXPECT_EQ(0, rc) << output;
        return prefix;
    }

    std::map<std::string, std::string> env() const
    {
        return {{"QOR_NONINTERACTIVE", "1"}, {"ALSOFT_DRIVERS", "null"}, {"XDG_RUNTIME_DIR", dir.path()}};
    }
};

} // namespace

TEST_F(Installation, HoldsTheProgramsLibrariesAndTextsButNoTestsOrBenchmarks)
{
    const std::string root = install("game");
    for (const char* file :
         {"QorGame", "Bin/Rel/qor", "Bin/Rel/Launcher", "Bin/Rel/Qor_WebEngine", "Bin/Rel/QorCrashReport",
          "Bin/Rel/QorScriptWorker", "Bin/Rel/libKestGame.so", "Bin/Rel/libQorCharacters.so", "Locale/ENG.so",
          "Locale/CHS.so", "Locale/default.qor", "Data/UI/schemes/Skined.scheme", "Data/wordfilterchat.txt",
          "Content/Maps/SampleCity.scene", "Licence.txt"})
        EXPECT_TRUE(fs::is_regular_file(root + "/" + file)) << file;
    EXPECT_EQ("ENG", readFile(root + "/Locale/default.qor"));
    // The starter's configuration comes along as the build put it.
    EXPECT_EQ(readFile(std::string(QOR_BUILD_DIR) + "/QorGame.cfg"), readFile(root + "/QorGame.cfg"));

    // Only what a player runs: no test program, test peer, stand-in or benchmark.
    std::vector<std::string> unexpected;
    const std::set<std::string> shipped = {
        "QorGame",        "QorGame.cfg",         "qor",    "Launcher", "Qor_WebEngine", "QorCrashReport",
        "QorScriptWorker", "libKestGame.so",     "libQorCharacters.so", "ENG.so", "CHS.so", "default.qor",
        "Licence.txt"};
    // Data/ holds the game's media, laid out by the build, Content/ its generated content.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !shipped.count(entry.path().filename().string()) &&
            entry.path().string().rfind(root + "/Data/", 0) != 0 &&
            entry.path().string().rfind(root + "/Content/", 0) != 0)
            unexpected.push_back(entry.path().string());
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    // Neither the update site's lists nor the game server's battle material, nor a build stamp.
    for (const char* absent : {"Content/UpdateSite", "Content/Battle", "Content/.generated"})
        EXPECT_FALSE(fs::exists(root + "/" + absent)) << absent;
}

TEST_F(Installation, AMovedCopyRunsOnItsOwnEngineLibrary)
{
    const std::string installed = install("first");
    const std::string root = dir.path() + "/moved";
    fs::rename(installed, root);

    QorTest::ChildProcess qor(root + "/Bin/Rel/qor", {"about:blank"}, root, env());
    const bool running = waitForText(root + "/Kest.log", "First frame Ok.", 60000);
    const Mapping mapped = engineLibraryOf(qor.pid());
    ::kill(qor.pid(), SIGINT);
    int status = 0;
    EXPECT_TRUE(qor.wait(30000, status));
    ASSERT_TRUE(running) << readFile(root + "/Kest.log");

    EXPECT_EQ(root + "/Bin/Rel/libKestGame.so", mapped.path);
    struct stat own {};
    ASSERT_EQ(0, ::stat((root + "/Bin/Rel/libKestGame.so").c_str(), &own));
    EXPECT_EQ(static_cast<unsigned long>(own.st_ino), mapped.inode);
    // It keeps its settings in its own root.
    EXPECT_TRUE(fs::exists(root + "/config.qor"));
}

TEST_F(Installation, TheStartersUpdateOfTheEngineLibraryReachesTheStartedClient)
{
    const std::string root = install("game");
    const std::string library = root + "/Bin/Rel/libKestGame.so";
    // A new engine library: the same code with other bytes after it, which the loader ignores.
    const Bytes newLibrary = LauncherTest::concat(LauncherTest::readFile(library), bytesOf("engine v2"));

    TempDir caDir("qor-installation-ca");
    QorTest::TestCa ca;
    std::string error;
    ASSERT_TRUE(QorTest::makeTestCa(caDir.path(), ca, &error)) << error;
    QorTest::HttpServer server(QorTest::HttpServer::Tls{ca.certFile, ca.keyFile});
    ASSERT_TRUE(server.start()) << server.lastError();
    const Bytes list = LauncherTest::makeList({{"Bin/Rel/libKestGame.so", newLibrary}});
    const Bytes package = LauncherTest::make7z("libKestGame.so", newLibrary, "store");
    const Bytes listPackage = LauncherTest::make7z("update.lst", list, "store");
    server.setFile("upd/libKestGame.so.7z", std::string(package.begin(), package.end()));
    server.setFile("upd/update.lst.7z", std::string(listPackage.begin(), listPackage.end()));
    LauncherTest::writeFile(root + "/QorGame.cfg",
                            bytesOf("about:blank|" + server.url("/files/upd/update.lst.7z") + "\n"));

    std::vector<std::string> starterEnv = {"QOR_LAUNCHER_HEADLESS=1", "QOR_CA_FILE=" + ca.caFile};
    for (const auto& [key, value] : env())
        starterEnv.push_back(key + "=" + value);
    // The programs it starts keep the standard output it is given: the test's own, which
    // outlives them (a pipe read only until the starter ends would break under them).
    ASSERT_EQ(0, runProgram(root + "/QorGame", {"QorGame"}, root, starterEnv, 60000));

    // The updater replaces the library, then starts the client.
    const std::string program = fs::canonical(root + "/Bin/Rel/qor").string();
    std::vector<pid_t> clients;
    // Half a minute is usual for the sanitizer build; a loaded machine takes longer.
    const bool started = QorTest::waitFor(
        [&] {
            clients = processesOf(program);
            return !clients.empty() &&
                   readFile(root + "/Kest.log").find("First frame Ok.") != std::string::npos;
        },
        std::chrono::milliseconds(120000), std::chrono::milliseconds(50));
    const Mapping mapped = clients.empty() ? Mapping{} : engineLibraryOf(clients.front());
    for (pid_t pid : clients)
        EXPECT_TRUE(stopClient(pid));
    std::string seen;
    for (const std::string& r : server.requests())
        seen += r + "\n";
    for (const auto& entry : fs::recursive_directory_iterator(root))
        seen += entry.path().string() + "\n";
    ASSERT_TRUE(started) << "requests and files:\n" << seen << readFile(root + "/Kest.log");

    EXPECT_EQ(LauncherTest::readFile(library), newLibrary);
    EXPECT_EQ(library, mapped.path);
    struct stat current {};
    ASSERT_EQ(0, ::stat(library.c_str(), &current));
    EXPECT_EQ(static_cast<unsigned long>(current.st_ino), mapped.inode) << "the client maps the new library";
    EXPECT_EQ(1u, server.requestCount("/files/upd/libKestGame.so.7z"));
    server.stop();
}
