// The real programs against a local HTTPS server: the starter starts the updater, which
// brings a small installation up to date and starts a stand-in client.
#include "HttpServer.h"
#include "LauncherFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace LauncherTest;

namespace {

struct Start {
    std::string cwd;
    long long size = -1;
    std::vector<std::string> args;
};

// Reads records made of a line "start", the folder, the size, one line per argument and a line
// "end". The lines start, /tmp/game, 1234, qor, 8001, end give size 1234 and the arguments qor and
// 8001. A file that does not exist yet gives an empty list, which lets callers poll before the
// first start.
std::vector<Start> parseStarts(const std::string& path)
{
    std::ifstream in(path);
    std::vector<Start> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line != "start")
            continue;
        Start s;
        std::getline(in, s.cwd);
        std::getline(in, line);
        s.size = std::atoll(line.c_str());
        while (std::getline(in, line) && line != "end")
            s.args.push_back(line);
        // A record still being written has no "end" yet. It is dropped here and picked up whole by
        // a later call.
        if (line == "end")
            out.push_back(s);
    }
    return out;
}

// Resolves links and ".." so that two spellings of one folder compare equal, for instance when the
// temporary folder is reached through a link. A path that does not exist gives an empty string
// instead of an exception.
std::string real(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::canonical(path, ec).string();
}

// Sets the permissions outright instead of keeping those of the source: the owner may do
// everything, the group may read and run, others get nothing. An earlier copy at the target is
// replaced.
void copyProgram(const std::string& from, const std::string& to)
{
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

// Gives each test its own installation folder, certificate authority and HTTPS server. A test
// publishes a list with its packages, runs the starter or the updater to its end, then looks at
// the tree, the server's request log and the client's record.
class LauncherEndToEnd : public ::testing::Test {
protected:
    TempDir dir;
    TempDir caDir;
    std::string root;
    std::string record;
    QorTest::TestCa ca;
    std::unique_ptr<QorTest::HttpServer> server;
    // Decides both the package format and the suffix in the served names and the list URL, so a
    // test that changes it must do so before publishing.
    std::string ext = ".7z";

    // The programs lie where the tests' command lines expect them: from Bin/Rel, the updater's
    // folder, "../../" leads back to the installation. A failed assertion in here keeps the test
    // body from running.
    void SetUp() override
    {
        root = dir.path() + "/game";
        makeFolders(root + "/Bin/Rel");
        makeFolders(root + "/Data");
        copyProgram(QOR_STARTER_PROGRAM, root + "/QorGame");
        copyProgram(QOR_LAUNCHER_PROGRAM, root + "/Bin/Rel/Launcher");
        copyProgram(QOR_STANDIN_PROGRAM, root + "/Bin/Rel/qor");
        record = dir.file("starts.txt");
        std::string error;
        ASSERT_TRUE(QorTest::makeTestCa(caDir.path(), ca, &error)) << error;
        server = std::make_unique<QorTest::HttpServer>(QorTest::HttpServer::Tls{ca.certFile, ca.keyFile});
        ASSERT_TRUE(server->start()) << server->lastError();
    }

    void TearDown() override
    {
        // The last updater may still be winding down after starting the client.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // TearDown runs even when SetUp has failed, possibly before there was a server.
        if (server)
            server->stop();
    }

    // Points the programs at this test's own certificate file, runtime folder and record file, so
    // that tests do not share them.
    std::vector<std::string> env() const
    {
        std::vector<std::string> out = {"QOR_NONINTERACTIVE=1", "QOR_LAUNCHER_HEADLESS=1", "QOR_CA_FILE=" + ca.caFile,
                                        "XDG_RUNTIME_DIR=" + dir.path(), "QOR_STANDIN_RECORD=" + record};
        out.insert(out.end(), extraEnv.begin(), extraEnv.end());
        return out;
    }
    // Settings a test adds for the programs it runs from then on; env() puts them behind the fixed
    // ones.
    std::vector<std::string> extraEnv;

    Bytes package(const std::string& name, const Bytes& content) const
    {
        return ext == ".zip" ? makeZip(name, content) : make7z(name, content, "deflate");
    }

    // "Data/Deep/new.dat" gives "new.dat". For a name without a slash, such as "QorGame", npos + 1
    // wraps to 0 and the whole name is kept.
    static std::string leaf(const std::string& name) { return name.substr(name.find_last_of('/') + 1); }

    // Serves the list and a package for every live entry.
    void publish(const std::vector<ListEntry>& entries)
    {
        // Packages are served flat under their last name part, so two entries of one list must not
        // share it. Deleted entries and names with ".." get no package here, but they still stand
        // in the list, which is built from all entries.
        for (const ListEntry& e : entries)
            if (!e.deleted && e.name.find("..") == std::string::npos)
                server->setFile("upd/" + leaf(e.name) + ext, toString(package(leaf(e.name), e.content)));
        server->setFile("upd/update.lst" + ext, toString(package("update.lst", makeList(entries))));
    }

    static std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

    std::string listUrl() const { return server->url("/files/upd/update.lst" + ext); }

    void writeConfig(const std::string& params) { writeFile(root + "/QorGame.cfg", bytesOf(params + "|" + listUrl() + "\n")); }

    // Runs in the folder above the installation, while QorGame.cfg lies inside it, so the starter
    // cannot be relying on its working folder to find its configuration.
    int runStarter(std::string* output = nullptr)
    {
        return runProgram(root + "/QorGame", {"QorGame"}, dir.path(), env(), 30000, output);
    }

    // The command line goes over as a single argument whose fields are split by bars: the
    // installation folder, the client program, the client's arguments, the name QorGame and the
    // list URL.
    int runLauncher(const std::string& commandLine, std::string* output = nullptr, int timeoutMs = 60000)
    {
        return runProgram(root + "/Bin/Rel/Launcher", {"Launcher", commandLine}, root, env(), timeoutMs, output);
    }

    // Looks at the record every 50 ms, because the client may write it only after the updater has
    // exited. When time runs out it returns what is there, so the caller's check on the count does
    // the failing.
    std::vector<Start> waitForStarts(std::size_t count, int timeoutMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::vector<Start> starts;
        while (std::chrono::steady_clock::now() < until) {
            starts = parseStarts(record);
            if (starts.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return starts;
    }

    std::size_t requestsFor(const std::string& name) const { return server->requestCount("/files/upd/" + name); }
};

} // namespace

// One list covers five cases: a changed program, a new file in a new folder, an unchanged file, a
// deletion, and a name that leads out of the installation.
TEST_F(LauncherEndToEnd, StarterStartsTheUpdaterWhichUpdatesTheTreeAndStartsTheClient)
{
    // Bytes added behind the end of the program leave it runnable, but change its size and
    // checksum. The updated client can therefore be told from the old one while doing the same
    // work.
    const Bytes newClient = concat(readFile(QOR_STANDIN_PROGRAM), bytesOf("client v2"));
    writeFile(root + "/Data/same.dat", bytesOf("unchanged"));
    writeFile(root + "/Data/old.dat", bytesOf("to be deleted"));
    writeFile(dir.path() + "/outside.txt", bytesOf("outside"));
    // The checks below reach into this list by index. The deleted entry's content only fills its
    // record, and the last entry names a real file beside the installation that must stay as it
    // is.
    const std::vector<ListEntry> entries = {
        {"Bin/Rel/qor", newClient},
        {"Data/Deep/new.dat", patternBytes(100000, 5)},
        {"Data/same.dat", bytesOf("unchanged")},
        {"Data/old.dat", bytesOf("x"), true},
        {"../outside.txt", bytesOf("replaced")},
    };
    publish(entries);
    writeConfig("8001 http://127.0.0.1/start extra");
    std::string starterOutput;
    ASSERT_EQ(runStarter(&starterOutput), 0);
    // Without a display there is no GL: the starter says so and goes on.
    const bool gl = std::getenv("DISPLAY") != nullptr;
    EXPECT_EQ(starterOutput.find("OpenGL is required to run the game") == std::string::npos, gl) << starterOutput;

    const std::vector<Start> starts = waitForStarts(1, 30000);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(real(starts[0].cwd), real(root));
    // The new client is nine bytes longer than the one SetUp installed, so the recorded size shows
    // which of the two ran.
    EXPECT_EQ(starts[0].size, static_cast<long long>(newClient.size())) << "the updated client ran";
    // The program's own path and the three words of the configured parameters.
    ASSERT_EQ(starts[0].args.size(), 4u);
    EXPECT_EQ(real(starts[0].args[0]), real(root + "/Bin/Rel/qor"));
    EXPECT_EQ(starts[0].args[1], "8001");
    EXPECT_EQ(starts[0].args[2], "http://127.0.0.1/start");
    EXPECT_EQ(starts[0].args[3], "extra");

    EXPECT_EQ(readFile(root + "/Bin/Rel/qor"), newClient);
    EXPECT_EQ(readFile(root + "/Data/Deep/new.dat"), entries[1].content);
    EXPECT_FALSE(exists(root + "/Data/old.dat"));
    EXPECT_EQ(readFile(dir.path() + "/outside.txt"), bytesOf("outside"));
    // The file already had the listed content, so no download may have been made for it.
    EXPECT_EQ(requestsFor("same.dat"), 0u);
    EXPECT_EQ(requestsFor("qor.7z"), 1u);
    // Every package and the list itself are gone from the cache.
    std::vector<std::string> cached;
    for (const auto& e : std::filesystem::directory_iterator(root + "/cache"))
        cached.push_back(e.path().filename().string());
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(cached.empty()) << cached.front();
    // The starter's query makes every start's list URL unique.
    bool sawQuery = false;
    // A search with rfind from position 0 matches only at the start of the string; the "?" at the
    // end of the pattern demands that a query follows.
    for (const std::string& r : server->requests())
        sawQuery = sawQuery || r.rfind("/files/upd/update.lst.7z?", 0) == 0;
    EXPECT_TRUE(sawQuery);
}

TEST_F(LauncherEndToEnd, ZipPackagesOverLocalHttpAndNothingToFetch)
{
    // Set before publish() and listUrl(), so that the packages, their names and the list URL all
    // change to zip together.
    ext = ".zip";
    server->stop();
    // Takes the place of the HTTPS server from SetUp; TearDown stops this one.
    server = std::make_unique<QorTest::HttpServer>(); // plain http on 127.0.0.1
    ASSERT_TRUE(server->start());
    const Bytes content = patternBytes(5000, 9);
    writeFile(root + "/Data/current.dat", patternBytes(10, 1));
    publish({{"Data/a.dat", content}, {"Data/current.dat", patternBytes(10, 1)}});
    std::string output;
    // The two spaces in "a  b" check that a run of spaces gives no empty argument between the two
    // words.
    ASSERT_EQ(runLauncher("|../../|Bin/Rel/qor|a  b|QorGame|" + listUrl() + "?7|", &output), 0) << output;
    EXPECT_EQ(readFile(root + "/Data/a.dat"), content);
    EXPECT_EQ(requestsFor("current.dat"), 0u);
    const std::vector<Start> starts = waitForStarts(1, 5000);
    ASSERT_EQ(starts.size(), 1u);
    // The program's path is taken from the record itself, so this compares only the number of
    // arguments and the two words.
    EXPECT_EQ(starts[0].args, (std::vector<std::string>{starts[0].args[0], "a", "b"}));

    // Everything current: the client starts at once, and only the list is fetched.
    const std::size_t before = server->requests().size();
    ASSERT_EQ(runLauncher("|../../|Bin/Rel/qor|c|QorGame|" + listUrl() + "?8|", &output), 0) << output;
    // The one additional request is the list; both files already match it.
    EXPECT_EQ(server->requests().size(), before + 1);
    // The record still holds the first run's start, so two means that this run added one.
    EXPECT_EQ(waitForStarts(2, 5000).size(), 2u);
}

// The server first hands out a damaged package and then a good one under the same name, and the
// updater has to recover within a single run.
TEST_F(LauncherEndToEnd, ACorruptedPackageIsFetchedAgain)
{
    const Bytes content = patternBytes(40000, 11);
    publish({{"Data/new.dat", content}});
    const std::string good = toString(package("new.dat", content));
    std::string bad = good;
    // An exclusive or with a value other than zero is sure to change the byte, while the package
    // keeps its length.
    bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x5a);
    server->setFile("upd/new.dat.7z", bad);
    // Put the good package in place as soon as the damaged one has been fetched.
    std::thread swapper([&] {
        // Waits up to 15 s (600 times 25 ms) for the first request. The exchange has to land
        // between the first fetch and the second, hence the short steps.
        for (int i = 0; i < 600 && requestsFor("new.dat.7z") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        server->setFile("upd/new.dat.7z", good);
    });
    std::string output;
    const int rc = runLauncher("|../../|Bin/Rel/qor||QorGame|" + listUrl() + "|", &output);
    // Joined before the first assertion that can leave the test: destroying a thread that is still
    // joinable would end the whole test program.
    swapper.join();
    ASSERT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("status: Download failed, retry later, reason:new.dat.7z zip crc32 error, Re-download."),
              std::string::npos)
        << output;
    // One fetch of the damaged package and one of the good one.
    EXPECT_EQ(requestsFor("new.dat.7z"), 2u);
    EXPECT_EQ(readFile(root + "/Data/new.dat"), content);
    EXPECT_EQ(waitForStarts(1, 5000).size(), 1u);
}

// When the list holds a new updater or starter, those are replaced first and the chain begins
// anew: starter, updater, starter, updater, client. The starter run by the test may return long
// before that chain ends, hence the long wait for the client.
TEST_F(LauncherEndToEnd, AListWithANewUpdaterUpdatesItselfThroughTheStarter)
{
    const Bytes newLauncher = concat(readFile(QOR_LAUNCHER_PROGRAM), bytesOf("updater v2"));
    const Bytes newStarter = concat(readFile(QOR_STARTER_PROGRAM), bytesOf("starter v2"));
    const Bytes newClient = concat(readFile(QOR_STANDIN_PROGRAM), bytesOf("client v2"));
    const Bytes data = patternBytes(3000, 4);
    publish({{"Bin/Rel/Launcher", newLauncher},
             {"QorGame", newStarter},
             {"Bin/Rel/qor", newClient},
             {"Data/a.dat", data}});
    writeConfig("p");
    ASSERT_EQ(runStarter(), 0);
    const std::vector<Start> starts = waitForStarts(1, 60000);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].size, static_cast<long long>(newClient.size()));
    EXPECT_EQ(readFile(root + "/Bin/Rel/Launcher"), newLauncher);
    EXPECT_EQ(readFile(root + "/QorGame"), newStarter);
    EXPECT_EQ(readFile(root + "/Data/a.dat"), data);
    // The first run fetched only the updater and the starter; the second run the rest.
    const std::vector<std::string> log = server->requests();
    std::vector<std::string> order;
    // The query is cut off because it differs from start to start. Without a "?", find gives npos
    // and the whole string is kept.
    for (const std::string& r : log)
        order.push_back(r.substr(0, r.find('?')));
    // The list twice and four packages once each make six. The check also guards the indexing
    // below.
    ASSERT_GE(order.size(), 6u);
    EXPECT_EQ(order[0], "/files/upd/update.lst.7z");
    EXPECT_EQ(order[1], "/files/upd/Launcher.7z");
    EXPECT_EQ(order[2], "/files/upd/QorGame.7z");
    EXPECT_EQ(order[3], "/files/upd/update.lst.7z");
    // The second run finds the new updater already in place and does not fetch it again.
    EXPECT_EQ(requestsFor("Launcher.7z"), 1u);
    EXPECT_EQ(requestsFor("qor.7z"), 1u);
}

// A target that cannot be written must not end the run: the updater reports it, waits, downloads
// the package again and retries.
TEST_F(LauncherEndToEnd, AnUnwritableTargetIsRetriedUntilItCanBeWritten)
{
    const Bytes content = patternBytes(2000, 8);
    // A plain file with the folder's name makes creating the folder fail, whatever rights the test
    // runs with.
    writeFile(root + "/Data/Blocked", bytesOf("a file where a folder must go"));
    publish({{"Data/Blocked/file.dat", content}});
    std::string output;
    // The first write fails right after the first fetch; the retry follows 3 s later.
    // Clear the way in between.
    std::thread unblock([&] {
        for (int i = 0; i < 800 && requestsFor("file.dat.7z") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // Half of the 3 s pause, which leaves room on both sides: the first write has failed by
        // then and the second has not begun.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::filesystem::remove(root + "/Data/Blocked");
    });
    const int rc = runLauncher("|../../|Bin/Rel/qor||QorGame|" + listUrl() + "|", &output);
    // Joined before the assertion below, which may leave the test while the thread still uses its
    // variables.
    unblock.join();
    ASSERT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("reason:file.dat.7z write error, Re-download."), std::string::npos) << output;
    EXPECT_EQ(readFile(root + "/Data/Blocked/file.dat"), content);
    // A failed write costs a second download, though the first package had arrived.
    EXPECT_EQ(requestsFor("file.dat.7z"), 2u);
    EXPECT_EQ(waitForStarts(1, 5000).size(), 1u);
}

TEST_F(LauncherEndToEnd, ASecondUpdaterLeavesAtOnceWhileTheFirstRuns)
{
    // The first one keeps retrying a list that is not there.
    const std::string missing = server->url("/files/upd/missing.lst.7z");
    // posix_spawn takes the complete environment, so the test's own variables are copied and the
    // fixture's added. It is used here because runProgram returns only when the program has ended,
    // and the first updater has to keep running.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        envStrings.push_back(*e);
    for (const std::string& e : env())
        envStrings.push_back(e);
    std::vector<char*> envp;
    // These pointers lead into the strings of envStrings, which must not grow or change from here
    // until the program has been spawned.
    for (std::string& s : envStrings)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string program = root + "/Bin/Rel/Launcher";
    std::string line = "|../../|Bin/Rel/qor||QorGame|" + missing + "|";
    std::string name = "Launcher";
    char* argv[] = {&name[0], &line[0], nullptr};
    pid_t first = 0;
    ASSERT_EQ(::posix_spawn(&first, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // The first request shows that the first updater is up and at work; only then does starting a
    // second one mean anything.
    for (int i = 0; i < 400 && server->requestCount("/files/upd/missing.lst.7z") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(server->requestCount("/files/upd/missing.lst.7z"), 1u);

    publish({{"Data/a.dat", bytesOf("a")}});
    std::string output;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(runLauncher("|../../|Bin/Rel/qor||QorGame|" + listUrl() + "|", &output, 10000), 0);
    // Leaving at once is the point: a second updater that waited for the first would run into the
    // 10 s limit instead.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    EXPECT_TRUE(output.empty()) << output;
    // The list was published before the second run, so no request for it shows that the second
    // updater left before doing any work.
    EXPECT_EQ(requestsFor("update.lst.7z"), 0u);
    EXPECT_FALSE(exists(root + "/Data/a.dat"));

    ::kill(first, SIGTERM);
    // The signal alone does not wait. Only after waitpid has seen the process end can the next
    // updater be sure to find no other running.
    int status = 0;
    ::waitpid(first, &status, 0);
    // With the first one gone, the next one runs.
    EXPECT_EQ(runLauncher("|../../|Bin/Rel/qor||QorGame|" + listUrl() + "|", &output), 0) << output;
    EXPECT_TRUE(exists(root + "/Data/a.dat"));
}

// Command lines that must be turned down before any transfer, followed by the "debug" form, which
// starts the client without looking for updates.
TEST_F(LauncherEndToEnd, CommandLineRulesOfTheUpdater)
{
    std::string output;
    // What each refused command line says, and the exit status it ends with. Nothing is
    // fetched for any of them.
    const std::string stopped = "status: Update stopped, reason:";
    const std::string rule = "only https, or plain http to 127.0.0.1, may be used";
    // The first line has too few fields: it gives a message but still ends with 0. The second has
    // an empty list URL and ends with 0 in silence. The others are refused with a reason and 255:
    // two for the kind of address, one for a URL that ends in a slash, one for a client outside
    // the installation.
    struct Case {
        std::string line;
        int status;
        std::string says; // empty: nothing at all
    } cases[] = {
        {"|../../|Bin/Rel/qor|", 0, "This program cannot directly start."},
        {"|../../|Bin/Rel/qor||QorGame||", 0, ""},
        {"|../../|Bin/Rel/qor||QorGame|http://updates.example/u.lst.7z|", 255,
         stopped + "the update source http://updates.example/u.lst.7z is refused: " + rule},
        {"|../../|Bin/Rel/qor||QorGame|file:///tmp/u.lst.7z|", 255,
         stopped + "the update source file:///tmp/u.lst.7z is refused: " + rule},
        {"|../../|Bin/Rel/qor||QorGame|" + server->url("/files/upd/") + "|", 255,
         stopped + "the update source " + server->url("/files/upd/") + " is refused: it names no list file"},
        {"|../../|../qor||QorGame|" + listUrl() + "|", 255,
         stopped + "the program ../qor is refused: it must lie inside the installation"},
    };
    for (const Case& c : cases) {
        output.clear();
        // The limit of 10 s also checks that a refusal is final and not retried like a failed
        // download.
        EXPECT_EQ(runLauncher(c.line, &output, 10000), c.status) << c.line;
        if (c.says.empty())
            EXPECT_TRUE(output.empty()) << c.line << "\n" << output;
        else
            EXPECT_NE(output.find(c.says), std::string::npos) << c.line << "\n" << output;
    }
    // Counted over the whole table, including the last line, whose list URL is valid: the client's
    // path is judged before the list is fetched.
    EXPECT_EQ(server->requests().size(), 0u);

    // "debug" starts the client from the folder debug inside the installation folder, at once.
    makeFolders(root + "/Bin/Rel/debug");
    copyProgram(QOR_STANDIN_PROGRAM, root + "/Bin/Rel/debug/qor");
    output.clear();
    // Here the program is named relative to the debug folder, as plain "qor". A list URL is given
    // all the same, and the request count below shows that it goes unused.
    EXPECT_EQ(runLauncher("|debug|qor|7 8|QorGame|" + listUrl() + "|", &output, 10000), 0) << output;
    const std::vector<Start> starts = waitForStarts(1, 5000);
    // Exactly one record also shows that none of the refused lines above started the client.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(real(starts[0].cwd), real(root + "/Bin/Rel/debug"));
    EXPECT_EQ(server->requests().size(), 0u);
}

TEST_F(LauncherEndToEnd, BadListRecordsAreSkippedAndAPackageThatNeverMatchesEndsTheRun)
{
    // In a URL "?" would begin the query and "#" the fragment, and a space is not allowed, so this
    // name can be fetched only if it is escaped.
    const std::string odd = "Data/q?x#y z.dat";
    // Two characters in UTF-8, three bytes each; every byte becomes one escape in the address.
    const std::string wide = "Data/\xe5\x9b\xbe\xe7\x89\x87.png";
    const std::vector<ListEntry> entries = {
        {"Data/.", bytesOf("dot")},
        {"Data//x.dat", bytesOf("empty part")},
        {odd, patternBytes(3000, 1)},
        {wide, patternBytes(2000, 2)},
        {"Data/good.dat", patternBytes(1000, 3)},
    };
    publish(entries);
    std::string output;
    // The bad names are named and skipped; the rest is fetched as named and the client starts.
    ASSERT_EQ(runLauncher("|../../|Bin/Rel/qor||QorGame|" + listUrl() + "|", &output), 0) << output;
    EXPECT_NE(output.find("the list entry \"Data/.\" is skipped: a part of the name is \".\""), std::string::npos)
        << output;
    EXPECT_NE(output.find("the list entry \"Data//x.dat\" is skipped: a part of the name is empty"),
              std::string::npos)
        << output;
    EXPECT_EQ(readFile(root + "/" + odd), entries[2].content);
    EXPECT_EQ(readFile(root + "/" + wide), entries[3].content);
    EXPECT_EQ(readFile(root + "/Data/good.dat"), entries[4].content);
    // The server counts the address as it was sent, so these two checks pin the exact escaping,
    // while the files on disk keep their plain names.
    EXPECT_EQ(requestsFor("q%3Fx%23y%20z.dat.7z"), 1u);
    EXPECT_EQ(requestsFor("%E5%9B%BE%E7%89%87.png.7z"), 1u);
    EXPECT_EQ(waitForStarts(1, 5000).size(), 1u);

    // A package that never gives the list's content: fetched once more (the setting),
    // then named, and the run ends without starting the client. The other new file is in.
    std::vector<ListEntry> more = entries;
    more.push_back({"Data/bad.dat", patternBytes(500, 4)});
    more.push_back({"Data/later.dat", patternBytes(700, 5)});
    publish(more);
    // A sound package of the same length but with other bytes: it unpacks without error, and only
    // the comparison with the list can turn it down.
    server->setFile("upd/bad.dat" + ext, toString(package("bad.dat", patternBytes(500, 99))));
    // One retry after the first attempt makes the "2 tries" of the message and the two requests
    // counted below.
    extraEnv = {"QOR_UPDATE_CHECKSUM_RETRIES=1"};
    output.clear();
    EXPECT_EQ(runLauncher("|../../|Bin/Rel/qor||QorGame|" + listUrl() + "|", &output), 255) << output;
    EXPECT_NE(output.find("status: Update stopped, reason:the package of Data/bad.dat did not match the update list "
                          "in 2 tries"),
              std::string::npos)
        << output;
    EXPECT_EQ(requestsFor("bad.dat.7z"), 2u);
    EXPECT_FALSE(exists(root + "/Data/bad.dat"));
    // This entry comes after the bad one in the list, so a package given up on does not keep later
    // files from being installed.
    EXPECT_EQ(readFile(root + "/Data/later.dat"), more.back().content);
    // A start that must not happen cannot be waited for, so the client gets a moment in which it
    // would have shown up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The one record comes from the successful run in the first half of the test.
    EXPECT_EQ(parseStarts(record).size(), 1u) << "the client was not started again";
}

TEST_F(LauncherEndToEnd, AnUpdateRedirectedAwayFromItsRuleIsRefusedAndInstallsNothing)
{
    // The same files on a plain server of this machine, and the https list sending the
    // updater there.
    QorTest::HttpServer plain;
    ASSERT_TRUE(plain.start());
    const Bytes content = patternBytes(4000, 6);
    const Bytes list = package("update.lst", makeList({{"Data/a.dat", content}}));
    plain.setFile("upd/update.lst.7z", toString(list));
    plain.setFile("upd/a.dat.7z", toString(package("a.dat", content)));
    // The HTTPS server answers this address with a redirect to the same path on the plain server,
    // whose port is part of the address.
    const std::string downgrade =
        server->url("/moved/" + std::to_string(plain.port()) + "/files/upd/update.lst.7z");
    std::string output;
    EXPECT_EQ(runLauncher("|../../|Bin/Rel/qor||QorGame|" + downgrade + "|", &output), 255) << output;
    EXPECT_NE(output.find("status: Update stopped, reason:update.lst.7z Unsupported protocol: a transfer begun on "
                          "https goes on only over https, not to " +
                          plain.url("/files/upd/update.lst.7z")),
              std::string::npos)
        << output;
    // Not one request arrived, so the redirect was refused before a connection was used and not
    // after the answer.
    EXPECT_EQ(plain.requests().size(), 0u);

    // Plain http to this machine may not lead elsewhere over plain http either: every
    // hop is held to the rule, not just the first address.
    const std::string elsewhere = "http://localhost:" + std::to_string(plain.port()) + "/files/upd/update.lst.7z";
    const std::string away = plain.url("/location?to=" + elsewhere);
    output.clear();
    EXPECT_EQ(runLauncher("|../../|Bin/Rel/qor||QorGame|" + away + "|", &output), 255) << output;
    EXPECT_NE(output.find("the address " + elsewhere + " is refused: only https, or plain http to 127.0.0.1, may "
                          "be used"),
              std::string::npos)
        << output;
    // The redirecting request itself went to this server, so only requests for files are counted
    // here, not the whole log.
    EXPECT_EQ(plain.requestCount("/files/"), 0u);
    EXPECT_FALSE(exists(root + "/Data/a.dat"));
    EXPECT_TRUE(parseStarts(record).empty());
    // TearDown stops only the fixture's own server.
    plain.stop();
}
