/*
 * Runs MultiThreadDownload against small HTTP and HTTPS servers started for each test, and checks
 * what its listeners hear, what lands on disk and what the servers were asked. A test queues tasks
 * with `add`, then alternates updateListener, which hands out the queued events, with
 * waitForEvents, until the outcome it wants has been recorded. Recorders keep a copy of each
 * event, so the checks come after the pumping instead of inside callbacks. They hold no lock and
 * rely on callbacks arriving on the thread that pumps. A task's name is its URL, and a known name
 * is not added twice, so tests add a query such as `?2` to fetch one file several times.
 */
#include "MultiThreadDownload.h"

#include "HttpServer.h"
#include "KestClock.h"
#include "QorTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Kest::AString;
using Kest::MultiThreadDownload;
using DownloadInfo = MultiThreadDownload::DownloadInfo;

namespace {

// One callback as it was delivered. `info` is held by value, so it shows the task as it was at
// that moment even after the manager has changed or removed it.
struct Event {
    std::string kind; // "thread", "begin", "write", "finish", "failed"
    // Set for "write" events only: the size of that one piece, not the running total.
    unsigned int bytes = 0;
    DownloadInfo info;
    // Taken when the callback runs, which may be well after the worker queued the event.
    std::int64_t atMs = 0;
};

// Writes down every callback, in order, with the copy it was given.
class Recorder : public MultiThreadDownload::Listener {
public:
    // The event is recorded before the hook runs, here and in the two callbacks below, so a hook
    // that removes or resumes the task cannot lose it.
    void onBeginThread(const DownloadInfo& i) override
    {
        push("thread", i);
        if (onThread)
            onThread(i);
    }
    void onBeginDownload(const DownloadInfo& i) override { push("begin", i); }
    void onWrite(const DownloadInfo& i, unsigned int bytes) override { push("write", i, bytes); }
    void onFinishDownload(const DownloadInfo& i) override
    {
        push("finish", i);
        if (onFinish)
            onFinish(i);
    }
    void onDownloadFailed(const DownloadInfo& i) override
    {
        push("failed", i);
        if (onFailed)
            onFailed(i);
    }

    // An empty name counts the events of every task, so a test with one task can leave it out.
    std::size_t count(const std::string& kind, const std::string& name = {}) const
    {
        std::size_t n = 0;
        for (const auto& e : events)
            if (e.kind == kind && (name.empty() || e.info.name.getString() == name))
                ++n;
        return n;
    }
    // Stays true once a task has failed, even if it is resumed afterwards. A test that retries
    // must wait for count("finish") instead, or it would stop pumping at the first failure.
    bool ended(const std::string& name) const { return count("finish", name) + count("failed", name) > 0; }
    // Searches from the newest event back and returns null if there is none. The pointer leads
    // into `events`, so it is good only until the next event is recorded, which may move the
    // vector's storage: pump first, then look.
    const Event* last(const std::string& kind, const std::string& name = {}) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == kind && (name.empty() || it->info.name.getString() == name))
                return &*it;
        return nullptr;
    }
    // Adds up the pieces over the task's whole life. A restarted transfer would count its bytes
    // again, unlike `received`, which starts over.
    std::uint64_t bytesWritten(const std::string& name) const
    {
        std::uint64_t n = 0;
        for (const auto& e : events)
            if (e.kind == "write" && e.info.name.getString() == name)
                n += e.bytes;
        return n;
    }

    std::vector<Event> events;
    // Optional hooks, called from inside a delivery. They may call back into the manager, which is
    // how the tests for retries and re-entry work.
    std::function<void(const DownloadInfo&)> onThread;
    std::function<void(const DownloadInfo&)> onFinish;
    std::function<void(const DownloadInfo&)> onFailed;

private:
    void push(const char* kind, const DownloadInfo& i, unsigned int bytes = 0)
    {
        events.push_back(Event{kind, bytes, i, Kest::monotonicMs()});
    }
};

// Keeps the table-wide callbacks as one flat list of texts, so their order can be checked. A
// finished task is listed with its name, as in "finishTask:" followed by the URL, and `count`
// compares the whole text.
class GlobalRecorder : public MultiThreadDownload::GlobalListener {
public:
    void onBeginAll() override { calls.push_back("beginAll"); }
    void onSpeed(double kbps, unsigned int tasks) override
    {
        calls.push_back("speed");
        speedTimes.push_back(Kest::monotonicMs());
        lastSpeed = kbps;
        lastTasks = tasks;
    }
    void onFinishAll() override { calls.push_back("finishAll"); }
    void onFinishTask(const DownloadInfo& i) override { calls.push_back("finishTask:" + i.name.getString()); }

    std::size_t count(const std::string& c) const
    {
        std::size_t n = 0;
        for (const auto& s : calls)
            if (s == c)
                ++n;
        return n;
    }
    std::vector<std::string> calls;
    std::vector<std::int64_t> speedTimes;
    double lastSpeed = 0;
    unsigned int lastTasks = 0;
};

// A file that cannot be opened also reads as an empty string. Where an empty file is expected, its
// existence has to be checked separately.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test its own folder, server and manager, so request counts and directory listings
// start from nothing.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/qor-download-XXXXXX";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can take the
        // folder and the running server for granted.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        // 102,407 bytes: not a multiple of 1 KiB, so a transfer cut into even pieces ends with a
        // short one.
        small = QorTest::HttpServer::generated(100 * 1024 + 7);
        server.setFile("small.bin", small);
        server.setFile("dir/file.png", "png bytes");
        server.setFile("a b.txt", "spaced");
        server.setFile("empty", "");
        ASSERT_TRUE(server.start()) << server.lastError();
        manager = std::make_unique<MultiThreadDownload>();
        // Back-off delays keep their values but are slept at 1/100 here.
        manager->setDelayScale(0.01);
    }
    void TearDown() override
    {
        // The manager goes first, because its transfers talk to the server and write into the
        // folder, and both are taken away after it.
        manager.reset();
        server.stop();
        fs::remove_all(folder);
    }

    std::string url(const std::string& path) const { return server.url(path); }

    // Pumps the manager like the frame loop until `done` or the time runs out.
    bool pump(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        // Events are delivered before `done` is asked, so a condition that already holds returns
        // without waiting. A `done` that is always false turns this into a plain "run frames for
        // timeoutMs", which some tests use to show that nothing more happens.
        const std::int64_t until = Kest::monotonicMs() + timeoutMs;
        while (Kest::monotonicMs() < until) {
            manager->updateListener();
            if (done())
                return true;
            manager->waitForEvents(10);
        }
        // One last pass for events that were queued during the final wait; without it a task that
        // ended just in time would be reported as missing.
        manager->updateListener();
        return done();
    }

    // An HTTPS server with an authority made for the test, serving `small` as secure.bin.
    std::unique_ptr<QorTest::HttpServer> startTlsServer(QorTest::TestCa& ca)
    {
        // Errors are thrown because GoogleTest's ASSERT macros need a function returning void.
        // GoogleTest reports the exception as a failure of the test.
        std::string error;
        if (!QorTest::makeTestCa((folder / "ca").string(), ca, &error))
            throw std::runtime_error(error);
        // The server gets the certificate and key only. The manager does not know the authority
        // until the test passes ca.caFile to setCaFile, so a test can try both cases.
        auto tls = std::make_unique<QorTest::HttpServer>(QorTest::HttpServer::Tls{ca.certFile, ca.keyFile});
        tls->setFile("secure.bin", small);
        if (!tls->start())
            throw std::runtime_error(tls->lastError());
        return tls;
    }

    QorTest::HttpServer server;
    std::unique_ptr<MultiThreadDownload> manager;
    fs::path folder;
    std::string small;
};

TEST_F(DownloadTest, FileDownloadDeliversItsEventsInOrderAndLandsWhole)
{
    Recorder r;
    const std::string name = url("/files/small.bin");
    manager->add(name, &r, folder.string(), "", false);
    ASSERT_TRUE(pump([&] { return r.ended(name); }));

    // On failure the message shows the task's own error text; `last` is null when there was no
    // "failed" event, hence the test before it is used.
    ASSERT_EQ(r.count("finish"), 1u) << (r.last("failed") ? r.last("failed")->info.error.getString() : "");
    EXPECT_EQ(r.events.front().kind, "thread");
    EXPECT_EQ(r.events[1].kind, "begin");
    EXPECT_EQ(r.events.back().kind, "finish");
    // The full size is already known at "begin", before the first piece is written.
    EXPECT_EQ(r.last("begin")->info.total, small.size());
    EXPECT_EQ(r.bytesWritten(name), small.size());

    const DownloadInfo& done = r.last("finish")->info;
    EXPECT_EQ(done.received, small.size());
    EXPECT_EQ(done.fileName.getString(), "small.bin");
    EXPECT_EQ(done.filePath.getString(), (folder / "small.bin").string());
    EXPECT_NE(done.headers.find("200"), std::string::npos);
    EXPECT_TRUE(done.error.empty());
    EXPECT_EQ(readFile(folder / "small.bin"), small);
    // Written under a temporary name and renamed: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // Finishing does not take a task out of the table. It stays there, marked stopped, until
    // someone removes it.
    DownloadInfo* live = manager->get(name);
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(live->stopped);
}

TEST_F(DownloadTest, FileNamesComeFromTheUrlAndSpacesAreSentEscaped)
{
    Recorder r;
    // The query belongs to the task's name but not to the file's: this one is stored as file.png.
    // Its folder `q` does not exist beforehand, so the manager has to create it.
    const std::string query = url("/files/dir/file.png?x=1");
    const std::string spaced = url("/files/a b.txt");
    const std::string empty = url("/files/empty");
    manager->add(query, &r, (folder / "q").string(), "", false);
    manager->add(spaced, &r, folder.string(), "named.txt", false);
    manager->add(empty, &r, folder.string(), "", false);
    ASSERT_TRUE(pump([&] { return r.ended(query) && r.ended(spaced) && r.ended(empty); }));

    EXPECT_EQ(readFile(folder / "q" / "file.png"), "png bytes");
    EXPECT_EQ(readFile(folder / "named.txt"), "spaced");
    // The server sees the escaped path, while the table is still searched with the name as it was
    // given, spaces included. Only the task's `url` field holds the escaped form.
    EXPECT_EQ(server.requestCount("/files/a%20b.txt"), 1u);
    ASSERT_NE(manager->get(spaced), nullptr);
    EXPECT_EQ(manager->get(spaced)->url.getString(), url("/files/a%20b.txt"));
    // An empty body is still a complete (empty) file.
    EXPECT_EQ(r.count("finish", empty), 1u);
    EXPECT_TRUE(fs::exists(folder / "empty"));
    EXPECT_EQ(fs::file_size(folder / "empty"), 0u);
}

TEST_F(DownloadTest, MemoryDownloadsWithAndWithoutLength)
{
    Recorder r;
    // The same content with its length announced, with no length, and in chunks. The last two show
    // that an unknown size does not keep the data from arriving whole.
    const char* paths[] = {"/files/small.bin", "/nolength/files/small.bin", "/chunked/files/small.bin"};
    for (const char* p : paths)
        manager->add(url(p), &r, "", "", false);
    ASSERT_TRUE(pump([&] {
        for (const char* p : paths)
            if (!r.ended(url(p)))
                return false;
        return true;
    }));
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        const Event* e = r.last("finish", url(p));
        ASSERT_NE(e, nullptr);
        // An empty folder text in `add` is what makes this a memory download.
        EXPECT_FALSE(e->info.toFile);
        ASSERT_EQ(e->info.received, small.size());
        // The event holds a pointer to the data. It is read here while the tasks are still in the
        // table.
        ASSERT_NE(e->info.data, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(e->info.data), e->info.received), small);
    }
    EXPECT_EQ(r.last("finish", url(paths[0]))->info.total, small.size());
    // Without an announced length `total` stays 0 even after the finish, so code that shows
    // progress must not divide by it. `received` holds the real size, 102,407.
    EXPECT_EQ(r.last("finish", url(paths[1]))->info.total, 0u);
}

TEST_F(DownloadTest, MemoryDownloadPastItsLimitStops)
{
    // The limit is inclusive: 4096 bytes pass and 4097 fail. The long file is tried twice, because
    // with an announced length the excess can be known at the start, while without one it shows
    // only as the bytes come in.
    manager->setMemoryLimit(4096);
    server.setFile("limit.bin", std::string(4096, 'x'));
    server.setFile("over.bin", std::string(4097, 'y'));
    Recorder r;
    const std::string atLimit = url("/files/limit.bin");
    const std::string announced = url("/files/over.bin");
    const std::string grows = url("/nolength/files/over.bin");
    for (const auto& n : {atLimit, announced, grows})
        manager->add(n, &r, "", "", false);
    ASSERT_TRUE(pump([&] { return r.ended(atLimit) && r.ended(announced) && r.ended(grows); }));

    EXPECT_EQ(r.count("finish", atLimit), 1u);
    for (const auto& n : {announced, grows}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(r.count("failed", n), 1u);
        EXPECT_NE(r.last("failed", n)->info.error.getString().find("memory limit"), std::string::npos);
        // The byte past the limit is not counted as received, whichever way the excess was found.
        EXPECT_LE(manager->get(n)->received, 4096u);
    }
}

TEST_F(DownloadTest, FailuresCarryTheirReason)
{
    // Started and stopped again to get an address on which nothing listens any more, so the
    // connection is refused.
    QorTest::HttpServer gone;
    ASSERT_TRUE(gone.start());
    const std::string refused = gone.url("/files/x");
    gone.stop();

    // One failing address and the text its error must contain. With `errorAtEnd` the text must
    // also close the message, so ": 404" cannot be matched by digits somewhere in the middle.
    struct Case {
        std::string name;
        std::string errorPart; // expected in `error`
        bool errorAtEnd;
    } cases[] = {
        {url("/files/missing"), ": 404", true},
        {url("/status/500"), ": 500", true},
        {refused, "Couldn't connect", false},
        {url("/redirect/11/files/small.bin"), "redirect", false},
        {"file:///etc/hostname", "Unsupported protocol", false},
        {url("/location?to=file%3A%2F%2F%2Fetc%2Fhostname"), "protocol", false},
        {"ftp://127.0.0.1:1/x", "Unsupported protocol", false},
    };
    // One recorder serves all the cases, so each check below passes the task's name to pick out
    // its own events.
    Recorder r;
    for (const auto& c : cases)
        manager->add(c.name, &r, folder.string(), "", false);
    ASSERT_TRUE(pump([&] {
        for (const auto& c : cases)
            if (!r.ended(c.name))
                return false;
        return true;
    }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(r.count("failed", c.name), 1u);
        EXPECT_EQ(r.count("finish", c.name), 0u);
        std::string error = r.last("failed", c.name)->info.error.getString();
        std::size_t at = error.find(c.errorPart);
        ASSERT_NE(at, std::string::npos) << error;
        if (c.errorAtEnd) {
            // For example, if ": 404" is found at position 30, the message must be 35 characters
            // long.
            EXPECT_EQ(at + c.errorPart.size(), error.size()) << error;
        }
    }
    // Nothing was written for any of them, not even a partial file.
    EXPECT_TRUE(fs::is_empty(folder));

    // A fresh recorder, since the checks on it count without a name. Three redirects are followed
    // while the eleven above were too many, so the limit on hops lies between the two.
    Recorder ok;
    const std::string followed = url("/redirect/3/files/small.bin");
    manager->add(followed, &ok, "", "", false);
    ASSERT_TRUE(pump([&] { return ok.ended(followed); }));
    EXPECT_EQ(ok.count("finish"), 1u);
}

TEST_F(DownloadTest, AStalledTransferIsGivenUpAndLeavesNoFile)
{
    // Short limits, so that the stall is noticed within the test. The pump gets 15 s instead of
    // its usual 10 to leave room for that.
    manager->setTimeouts(30, 1);
    Recorder r;
    const std::string name = url("/stall/1000/files/small.bin");
    manager->add(name, &r, folder.string(), "stalled.bin", false);
    ASSERT_TRUE(pump([&] { return r.ended(name); }, 15000));
    ASSERT_EQ(r.count("failed"), 1u);
    // The server sends 1000 of the 102,407 bytes and then falls silent. Those bytes were reported
    // to the listener, yet neither the final file nor its `.part` file may remain.
    EXPECT_EQ(r.bytesWritten(name), 1000u);
    EXPECT_FALSE(fs::exists(folder / "stalled.bin"));
    EXPECT_FALSE(fs::exists(folder / "stalled.bin.part"));
}

TEST_F(DownloadTest, TransfersOneAfterAnotherShareAConnection)
{
    Recorder r;
    for (int i = 0; i < 3; ++i) {
        // The number in the query makes three different task names out of one file. Each download
        // is waited for before the next is added, so they cannot overlap and need connections side
        // by side.
        const std::string name = url("/files/small.bin?" + std::to_string(i));
        manager->add(name, &r, "", "", false);
        ASSERT_TRUE(pump([&] { return r.ended(name); }));
        ASSERT_EQ(r.count("finish", name), 1u);
    }
    EXPECT_EQ(server.connectionCount(), 1u);
}

TEST_F(DownloadTest, AddingAKnownNameDoesNothing)
{
    Recorder first, second;
    const std::string name = url("/files/small.bin");
    manager->add(name, &first, folder.string(), "", false);
    // Differs from the first call in listener, folder and the forced flag, and all of that is
    // ignored: the first `add` decides.
    manager->add(name, &second, "", "", true);
    ASSERT_TRUE(pump([&] { return first.ended(name); }));
    // The same holds after the task has finished. As long as the name is in the table, `add` does
    // not fetch the file again.
    manager->add(name, &second, folder.string(), "", false);
    manager->updateListener();
    EXPECT_EQ(first.count("finish"), 1u);
    EXPECT_TRUE(second.events.empty());
    EXPECT_EQ(server.requestCount("/files/small.bin"), 1u);
}

TEST_F(DownloadTest, AnEleventhTaskWaitsForASlotUnlessForced)
{
    // Ten transfers that stall after 10 bytes take up the ten slots and hold them while the test
    // looks at the queue.
    Recorder r;
    std::vector<std::string> stalled;
    for (int i = 0; i < 10; ++i) {
        stalled.push_back(url("/stall/10/files/small.bin?" + std::to_string(i)));
        manager->add(stalled.back(), &r, "", "", false);
    }
    const std::string eleventh = url("/files/small.bin?11");
    const std::string forced = url("/files/small.bin?forced");
    manager->add(eleventh, &r, "", "", false);
    DownloadInfo* waiting = manager->get(eleventh);
    ASSERT_NE(waiting, nullptr);
    // A queued task is both `waiting` and `stopped`. `stopped` alone therefore does not say that a
    // task has ended; it may not have begun.
    EXPECT_TRUE(waiting->waiting);
    EXPECT_TRUE(waiting->stopped);

    // The forced flag skips the queue: this task runs beside the ten stalled ones.
    manager->add(forced, &r, "", "", true);
    ASSERT_TRUE(pump([&] { return r.ended(forced); }));
    EXPECT_EQ(r.count("finish", forced), 1u);
    // Frames pass and the eleventh still waits while ten run.
    for (int i = 0; i < 5; ++i)
        manager->updateListener();
    EXPECT_TRUE(manager->get(eleventh)->waiting);
    EXPECT_EQ(server.requestCount("/files/small.bin?11"), 0u);

    // One running task ends: the next pass starts the waiting one.
    manager->remove(stalled[3]);
    // The forced task has ended and nine stalled ones are left, so the first pass inside `pump`
    // finds a free slot.
    ASSERT_TRUE(pump([&] { return r.ended(eleventh); }));
    EXPECT_EQ(r.count("finish", eleventh), 1u);
    EXPECT_EQ(server.requestCount("/files/small.bin?11"), 1u);
}

TEST_F(DownloadTest, OneTransferAtATimeGoesOnWithTheNextWaitingTaskWithoutAPass)
{
    Recorder r;
    manager->setMaxRunning(1);
    // The first takes a while (six pieces 20 ms apart); the others wait for it.
    const std::vector<std::string> names = {url("/slow/20000/20/files/small.bin"), url("/files/small.bin?2"),
                                            url("/files/empty?3")};
    for (std::size_t i = 0; i < names.size(); ++i)
        manager->add(names[i], &r, folder.string(), "f" + std::to_string(i), false);
    // With a slot free, `add` starts the transfer itself, without needing a pass.
    EXPECT_FALSE(manager->get(names[0])->stopped);
    for (std::size_t i = 1; i < names.size(); ++i) {
        EXPECT_TRUE(manager->get(names[i])->waiting) << i;
        EXPECT_TRUE(manager->get(names[i])->stopped) << i;
    }
    // Six pieces have five gaps of 20 ms between them, so the first transfer lasts about 100 ms
    // and the second cannot have been asked for yet.
    EXPECT_EQ(server.requestCount("/files/small.bin?2"), 0u);

    // No pass of updateListener: each ending transfer starts the next waiting one.
    for (int i = 0; i < 1000 && server.requestCount("/files/empty?3") == 0; ++i)
        manager->waitForEvents(10);
    // Waiting tasks start in the order they were added, not in name order: "/files/empty?3" sorts
    // before "/files/small.bin?2" but is requested after it.
    const std::vector<std::string> asked = server.requests();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NE(asked[0].find("/slow/"), std::string::npos);
    EXPECT_NE(asked[1].find("small.bin?2"), std::string::npos);
    EXPECT_NE(asked[2].find("empty?3"), std::string::npos);

    // The transfers are done or nearly so, but no listener has heard anything yet; the callbacks
    // come with the passes made here.
    ASSERT_TRUE(pump([&] { return r.ended(names[2]); }));
    for (const std::string& name : names) {
        EXPECT_EQ(r.count("finish", name), 1u) << name;
        // Each task reports its own start, although the transfers followed one another without a
        // pass in between.
        EXPECT_EQ(r.count("thread", name), 1u) << name;
    }
    EXPECT_EQ(readFile(folder / "f0"), small);
    EXPECT_EQ(readFile(folder / "f1"), small);
    // The limit stays between one and ten.
    manager->setMaxRunning(0);
    // A limit of 0 counts as 1. If it were taken literally, this task would wait for ever, since
    // no slot could come free.
    const std::string after = url("/files/small.bin?4");
    manager->add(after, &r, "", "", false);
    EXPECT_FALSE(manager->get(after)->waiting);
    ASSERT_TRUE(pump([&] { return r.ended(after); }));
}

TEST_F(DownloadTest, ResumeBacksOffAndRestartsFromTheFirstByte)
{
    // At this scale the delays of 3000 and 6000 ms are slept as 60 and 120 ms.
    manager->setDelayScale(0.02);
    Recorder r;
    const std::string name = url("/files/later.bin");
    std::vector<std::uint32_t> delays;
    // The delay is read before `resume` changes it. The first failure sees 0 and `resume` raises
    // it to 3000; the second sees 3000, puts the file on the server, and `resume` doubles the
    // delay to 6000. The third request then succeeds.
    r.onFailed = [&](const DownloadInfo& info) {
        delays.push_back(manager->get(info.name)->delay);
        if (delays.size() == 2)
            server.setFile("later.bin", small);
        manager->resume(info.name, 2.0f);
    };
    manager->add(name, &r, folder.string(), "", false);
    std::int64_t addedAt = Kest::monotonicMs();
    // Waits for the finish by count, since `ended` would already be true after the first failure.
    ASSERT_TRUE(pump([&] { return r.count("finish") == 1; }));

    // Failed with delays 0 and 3000, then waited 6000 (scaled to 120 ms) and succeeded.
    EXPECT_EQ(delays, (std::vector<std::uint32_t>{0, 3000}));
    EXPECT_EQ(manager->get(name)->delay, 6000u);
    EXPECT_EQ(readFile(folder / "later.bin"), small);
    // Two refused requests and the one that succeeded.
    EXPECT_EQ(server.requestCount("/files/later.bin"), 3u);
    // The scaled sleeps really happened: 60 ms + 120 ms at least.
    EXPECT_GE(Kest::monotonicMs() - addedAt, 180);
    // Counters start over with each restart.
    EXPECT_EQ(r.last("finish")->info.received, small.size());

    // Factor 0 on a task without delay restarts it at once (a transfer that stalls, so
    // that the restarted one is still running when it is looked at).
    const std::string fresh = url("/stall/10/files/small.bin?fresh");
    // A task may have no listener; its state is then read from the table only.
    manager->add(fresh, nullptr, "", "", false);
    manager->cancel(fresh);
    manager->resume(fresh, 0.0f);
    EXPECT_EQ(manager->get(fresh)->delay, 0u);
    EXPECT_FALSE(manager->get(fresh)->stopped);
}

TEST_F(DownloadTest, ResumeLeavesRunningAndUnknownTasksAlone)
{
    Recorder r;
    const std::string name = url("/stall/10/files/small.bin");
    manager->add(name, &r, "", "", false);
    manager->resume(name, 2.0f);
    manager->resume(url("/files/unknown"), 2.0f);
    // A stopped task resumed with this factor would now have a delay of 3000. Because the task is
    // running, the call changed nothing.
    EXPECT_EQ(manager->get(name)->delay, 0u);
    EXPECT_FALSE(manager->get(name)->stopped);
    // Resuming an unknown name does not create a task for it.
    EXPECT_EQ(manager->get(url("/files/unknown")), nullptr);
    // The one transfer goes on: no second request was made for it.
    pump([&] { return false; }, 300);
    EXPECT_EQ(server.requestCount("/stall/10/files/small.bin"), 1u);
}

TEST_F(DownloadTest, CancelledTasksStaySilentAndInTheTable)
{
    Recorder r;
    const std::string running = url("/stall/10/files/small.bin");
    manager->add(running, &r, folder.string(), "c.bin", false);
    // Waits for the first bytes, so that the transfer is cancelled in the middle of its work and
    // not before it has begun.
    ASSERT_TRUE(pump([&] { return r.count("write", running) > 0; }));
    manager->cancel(running);
    // The worker notices within about a second; give it time to end.
    pump([] { return false; }, 1500);
    // A cancelled task reports neither a finish nor a failure. Code waiting for one of the two
    // would wait in vain, so whoever cancels has to do its own tidying up.
    EXPECT_EQ(r.count("finish"), 0u);
    EXPECT_EQ(r.count("failed"), 0u);
    ASSERT_NE(manager->get(running), nullptr);
    EXPECT_TRUE(manager->get(running)->stopped);
    EXPECT_FALSE(fs::exists(folder / "c.bin.part"));

    // A waiting task that is cancelled is not started when a slot frees.
    std::vector<std::string> fill;
    // The cancelled transfer has ended and no longer takes a slot, so ten new ones are needed to
    // fill them.
    for (int i = 0; i < 10; ++i) {
        fill.push_back(url("/stall/10/files/small.bin?" + std::to_string(i)));
        manager->add(fill.back(), &r, "", "", false);
    }
    const std::string queued = url("/files/small.bin?queued");
    manager->add(queued, &r, "", "", false);
    ASSERT_TRUE(manager->get(queued)->waiting);
    manager->cancel(queued);
    // Frees a slot after the queued task was cancelled. The five passes that follow would start it
    // if it were still in the queue.
    manager->remove(fill[0]);
    for (int i = 0; i < 5; ++i)
        manager->updateListener();
    EXPECT_TRUE(manager->get(queued)->stopped);
    EXPECT_EQ(server.requestCount("/files/small.bin?queued"), 0u);

    // Removing stalled transfers does not wait for libcurl's low-speed limit.
    std::int64_t before = Kest::monotonicMs();
    // Nine stalled transfers are still running here; the tenth was removed above.
    manager->removeAll();
    EXPECT_LT(Kest::monotonicMs() - before, 3000);
    EXPECT_EQ(manager->get(running), nullptr);
}

TEST_F(DownloadTest, GlobalListenerHearsTheTableBeginAndEnd)
{
    GlobalRecorder g;
    manager->setGlobalListener(&g);
    Recorder r;
    const std::string a = url("/files/small.bin?a");
    const std::string quiet = url("/files/small.bin?quiet");
    // A pass over an empty table is silent: neither a beginning nor an end is reported for it.
    manager->updateListener();
    EXPECT_TRUE(g.calls.empty());

    manager->add(a, &r, "", "", false);
    manager->add(quiet, nullptr, "", "", false); // no listener: counted, never delivered
    // The task without a listener delivers nothing, so its end is read from `stopped`. That is
    // enough here because two tasks fit into the ten slots and neither is ever waiting.
    ASSERT_TRUE(pump([&] { return r.ended(a) && manager->get(quiet)->stopped; }));
    EXPECT_EQ(g.count("beginAll"), 1u);
    EXPECT_EQ(g.count("finishTask:" + a), 1u);
    EXPECT_EQ(g.count("finishTask:" + quiet), 0u);
    // The task's own listener hears of the finish before the global one.
    manager->remove(a);
    manager->updateListener();
    // Both transfers have ended, but one task is still in the table. What counts for onFinishAll
    // is that the table is empty, not that the work is done.
    EXPECT_EQ(g.count("finishAll"), 0u);
    manager->remove(quiet);
    manager->updateListener();
    // The second pass shows that the end is announced once, not again on each frame while the
    // table stays empty.
    manager->updateListener();
    EXPECT_EQ(g.count("beginAll"), 1u);
    EXPECT_EQ(g.count("finishAll"), 1u);
    EXPECT_EQ(g.calls.back(), "finishAll");
    // `g` ends with the test body while the manager lives on until TearDown, so the pointer must
    // be taken back first.
    manager->setGlobalListener(nullptr);
}

TEST_F(DownloadTest, SpeedIsReportedAtMostEveryTwoSeconds)
{
    GlobalRecorder g;
    manager->setGlobalListener(&g);
    Recorder r;
    // About 4.5 s of trickling: 45 chunks of 2 KiB, 100 ms apart.
    server.setFile("trickle.bin", std::string(45 * 2048, 't'));
    const std::string name = url("/slow/2048/100/files/trickle.bin");
    // Read before the task is added, so the first interval is measured from a moment no later than
    // the manager's own start.
    std::int64_t start = Kest::monotonicMs();
    manager->add(name, &r, "", "", false);
    ASSERT_TRUE(pump([&] { return r.ended(name); }, 15000));
    ASSERT_EQ(r.count("finish"), 1u);
    ASSERT_GE(g.speedTimes.size(), 1u);
    // In 4.5 s there is room for reports at about 2 s and 4 s; a third would be due at 6 s.
    EXPECT_LE(g.speedTimes.size(), 2u);
    // The listener reads the clock a little after the manager does, by a different amount
    // on each call on a busy machine: the gaps it sees may be a few milliseconds short.
    EXPECT_GE(g.speedTimes[0] - start, 2000 - 50);
    for (std::size_t i = 1; i < g.speedTimes.size(); ++i)
        EXPECT_GE(g.speedTimes[i] - g.speedTimes[i - 1], 2000 - 50);
    // About 20 KiB per second was moving.
    EXPECT_GT(g.lastSpeed, 5.0);
    // The speed is compared as KiB per second. The wide range, 5 to 60 around the expected 20,
    // allows for uneven timing on a busy machine.
    EXPECT_LT(g.lastSpeed, 60.0);
    EXPECT_EQ(g.lastTasks, 1u);
    manager->setGlobalListener(nullptr);
}

TEST_F(DownloadTest, ListenersMayReenterTheManager)
{
    Recorder a, b;
    const std::string first = url("/files/small.bin?first");
    const std::string second = url("/files/small.bin?second");
    const std::string third = url("/files/dir/file.png?third");
    // The first listener removes its own task and queues another one from its callback
    // (once: the third task finishes to the same listener).
    a.onFinish = [&](const DownloadInfo& info) {
        // Without this guard the finish of the third task would run the hook again, removing that
        // task and adding it anew without end.
        if (info.name.getString() != first)
            return;
        // The task is removed while its own finish is being delivered, and the table grows in the
        // same callback. The pass under way must survive both.
        manager->remove(info.name);
        manager->add(third, &a, "", "", false);
    };
    manager->add(first, &a, "", "", false);
    manager->add(second, &b, "", "", false);
    ASSERT_TRUE(pump([&] { return a.ended(first) && b.ended(second) && a.ended(third); }));
    EXPECT_EQ(manager->get(first), nullptr);
    EXPECT_EQ(a.count("finish", third), 1u);

    // Events of a task removed by an earlier callback of the same pass are not delivered.
    Recorder c, d;
    const std::string x = url("/files/small.bin?x");
    const std::string y = url("/files/small.bin?y"); // after x in name order
    // x is delivered first, so y's events are still undelivered when x's first callback removes y.
    c.onThread = [&](const DownloadInfo&) { manager->remove(y); };
    manager->add(x, &c, "", "", false);
    manager->add(y, &d, "", "", false);
    // Both workers have queued their start (it comes before `stopped`) before either is
    // delivered.
    const std::int64_t until = Kest::monotonicMs() + 10000;
    // waitForEvents delivers nothing itself, so events pile up here until the single pass below.
    // Calling `pump` instead would hand some of them out too early.
    while ((!manager->get(x)->stopped || !manager->get(y)->stopped) && Kest::monotonicMs() < until)
        manager->waitForEvents(10);
    manager->updateListener();
    EXPECT_EQ(c.count("thread"), 1u);
    EXPECT_EQ(manager->get(y), nullptr);
    // Not even y's start was delivered, although it had been queued before the pass began.
    EXPECT_TRUE(d.events.empty());
}

TEST_F(DownloadTest, SpecifyListenerDeliversOneTaskOnly)
{
    Recorder a, b;
    const std::string x = url("/files/small.bin?1");
    const std::string y = url("/files/small.bin?2");
    manager->add(x, &a, "", "", false);
    manager->add(y, &b, "", "", false);
    const std::int64_t until = Kest::monotonicMs() + 10000;
    while (!b.ended(y) && Kest::monotonicMs() < until) {
        // Hands out the events of the named task only. The call after it, with a name that is not
        // in the table, has no effect.
        manager->updateSpecifyListener(y);
        manager->updateSpecifyListener(url("/files/none"));
        manager->waitForEvents(10);
    }
    EXPECT_EQ(b.count("finish"), 1u);
    // However long x has been done, only y's events were handed out.
    EXPECT_TRUE(a.events.empty());
    // The events of x were held back, not dropped: an ordinary pass delivers them later.
    ASSERT_TRUE(pump([&] { return a.ended(x); }));
    EXPECT_EQ(a.count("finish"), 1u);
    // The ordinary passes did not deliver y's finish a second time.
    EXPECT_EQ(b.count("finish"), 1u);
}

// Makes each attempt to get a transfer handle fail, by replacing the function the manager calls
// for it. It is set in the constructor, before a task can be added.
class NoHandleManager : public MultiThreadDownload {
public:
    NoHandleManager()
    {
        createHandle = []() -> void* { return nullptr; };
    }
};

TEST_F(DownloadTest, ATaskWithoutATransferHandleFailsAndFreesItsSlot)
{
    // The fixture's manager is given up for this test. `pump` works on that manager and cannot be
    // used after this, so the loop is written out below.
    manager.reset();
    NoHandleManager noHandles;
    Recorder r;
    const std::string name = url("/files/small.bin");
    noHandles.add(name, &r, "", "", false);
    const std::int64_t until = Kest::monotonicMs() + 5000;
    while (!r.ended(name) && Kest::monotonicMs() < until) {
        noHandles.updateListener();
        noHandles.waitForEvents(10);
    }
    ASSERT_EQ(r.count("failed"), 1u);
    // The failure has to carry a reason even though no transfer took place that could have
    // supplied one.
    EXPECT_FALSE(r.last("failed")->info.error.empty());
    EXPECT_TRUE(noHandles.get(name)->stopped);
    EXPECT_EQ(server.requestCount("/files/"), 0u);
}

TEST_F(DownloadTest, HttpsIsVerifiedAgainstTheConfiguredAuthority)
{
    QorTest::TestCa ca;
    const std::unique_ptr<QorTest::HttpServer> tls = startTlsServer(ca);

    Recorder r;
    // The query gives this attempt a name of its own. With one name for both, the second `add`
    // would be ignored, because the failed task is still in the table.
    const std::string untrusted = tls->url("/files/secure.bin?untrusted");
    manager->add(untrusted, &r, "", "", false);
    ASSERT_TRUE(pump([&] { return r.ended(untrusted); }));
    ASSERT_EQ(r.count("failed", untrusted), 1u);
    EXPECT_NE(r.last("failed")->info.error.getString().find("SSL"), std::string::npos);

    // Takes effect for transfers added from now on, although this manager has already made one
    // without it.
    manager->setCaFile(ca.caFile);
    const std::string trusted = tls->url("/files/secure.bin?trusted");
    manager->add(trusted, &r, folder.string(), "secure.bin", false);
    ASSERT_TRUE(pump([&] { return r.ended(trusted); }));
    ASSERT_EQ(r.count("finish", trusted), 1u);
    EXPECT_EQ(readFile(folder / "secure.bin"), small);
}

TEST_F(DownloadTest, ATransferBegunOnHttpsNeverGoesOnOverHttp)
{
    QorTest::TestCa ca;
    const std::unique_ptr<QorTest::HttpServer> tls = startTlsServer(ca);
    manager->setCaFile(ca.caFile);

    Recorder r;
    // The plain server's file serves only as the target of the downgrade, so a single request for
    // it would show that the redirect was followed.
    const std::string plainTarget = url("/files/small.bin");
    const std::string downgrade = tls->url("/location?to=" + plainTarget);
    // The opposite direction, from http to https, is allowed, and so is a chain that stays on
    // https throughout.
    const std::string upgrade = url("/location?to=" + tls->url("/files/secure.bin"));
    const std::string staysSecure = tls->url("/redirect/2/files/secure.bin");
    manager->add(downgrade, &r, folder.string(), "downgrade.bin", false);
    manager->add(upgrade, &r, (folder / "up").string(), "upgrade.bin", false);
    manager->add(staysSecure, &r, (folder / "secure").string(), "secure.bin", false);
    ASSERT_TRUE(pump([&] { return r.ended(downgrade) && r.ended(upgrade) && r.ended(staysSecure); }));

    ASSERT_EQ(r.count("failed", downgrade), 1u);
    const DownloadInfo& refused = r.last("failed", downgrade)->info;
    // `refused` tells a transfer stopped by a rule from one that merely failed, so a caller can
    // see that trying again is pointless unless the address changes.
    EXPECT_TRUE(refused.refused);
    EXPECT_NE(refused.error.getString().find("goes on only over https, not to " + plainTarget), std::string::npos)
        << refused.error.getString();
    EXPECT_EQ(server.requestCount("/files/small.bin"), 0u) << "nothing was asked of the plain server";
    EXPECT_FALSE(fs::exists(folder / "downgrade.bin"));

    EXPECT_EQ(r.count("finish", upgrade), 1u);
    EXPECT_EQ(readFile(folder / "up" / "upgrade.bin"), small);
    EXPECT_EQ(r.count("finish", staysSecure), 1u);
    EXPECT_EQ(readFile(folder / "secure" / "secure.bin"), small);
    // A failure of another kind is no refusal.
    Recorder missing;
    // An ordinary missing file on the same https server: the task fails, but the flag stays false.
    const std::string notThere = tls->url("/files/none");
    manager->add(notThere, &missing, "", "", false);
    ASSERT_TRUE(pump([&] { return missing.ended(notThere); }));
    ASSERT_EQ(missing.count("failed"), 1u);
    EXPECT_FALSE(missing.last("failed")->info.refused);
}

TEST_F(DownloadTest, TheAddressCheckSeesEveryHopAndMayRefuseAny)
{
    // The check is not tied to the pumping thread as the listeners are, so `seen` is touched only
    // under this lock.
    std::mutex seenLock;
    std::vector<std::string> seen;
    // An empty answer lets the address pass; other text refuses it and becomes part of the task's
    // error. The function captures locals of this test, which the manager outlives, so no transfer
    // may still be running when the test returns.
    manager->setAddressCheck([&](const std::string& address) -> std::string {
        std::lock_guard<std::mutex> g(seenLock);
        seen.push_back(address);
        return address.find("/redirect/1/") != std::string::npos ? "hop one is not wanted" : "";
    });
    Recorder r;
    const std::string refusedChain = url("/redirect/2/files/small.bin");
    manager->add(refusedChain, &r, folder.string(), "refused.bin", false);
    ASSERT_TRUE(pump([&] { return r.ended(refusedChain); }));
    ASSERT_EQ(r.count("failed"), 1u);
    const DownloadInfo& info = r.last("failed")->info;
    EXPECT_TRUE(info.refused);
    EXPECT_NE(info.error.getString().find(": hop one is not wanted"), std::string::npos) << info.error.getString();
    EXPECT_FALSE(fs::exists(folder / "refused.bin"));
    EXPECT_EQ(server.requestCount("/redirect/1/"), 0u) << "the refused hop was never asked";
    {
        std::lock_guard<std::mutex> g(seenLock);
        // The address given to `add` is asked about too, not just the redirects. The check came
        // before the request: the second address was seen here but never reached the server.
        EXPECT_EQ(seen, (std::vector<std::string>{refusedChain, url("/redirect/1/files/small.bin")}));
        seen.clear();
    }

    // A chain the check lets through: each of its addresses was asked about.
    const std::string allowedChain = url("/redirect/3/files/dir/file.png");
    manager->setAddressCheck([&](const std::string& address) -> std::string {
        std::lock_guard<std::mutex> g(seenLock);
        seen.push_back(address);
        return "";
    });
    manager->add(allowedChain, &r, folder.string(), "", false);
    ASSERT_TRUE(pump([&] { return r.ended(allowedChain); }));
    EXPECT_EQ(r.count("finish", allowedChain), 1u);
    std::lock_guard<std::mutex> g(seenLock);
    EXPECT_EQ(seen.size(), 5u);
    // The last address asked about is the one that delivers the file, so the final target goes
    // through the check like the hops before it.
    EXPECT_EQ(seen.back(), url("/files/dir/file.png"));
}

TEST_F(DownloadTest, FinishedDownloadsKeepNoThreadEach)
{
    // Tasks stay in the table once finished, as the client keeps them until it removes
    // them; their ended workers must not keep a thread stack each meanwhile (one after
    // another, the downloads share one worker thread).
    Recorder r;
    // A failed ASSERT leaves only this lambda, not the test. The count of 110 finishes further
    // down catches a run that was cut short.
    auto fetch = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const std::string name = url("/files/dir/file.png?n=" + std::to_string(i));
            manager->add(name, &r, "", "", false);
            ASSERT_TRUE(pump([&] { return r.ended(name); }));
        }
    };
    // The first ten set the baseline: the worker thread and whatever is allocated once are already
    // in place when the first measurement is taken.
    fetch(0, 10);
    const long long after10 = QorTest::addressSpaceKiB();
    fetch(10, 110);
    // The sizes are in KiB, so the allowed growth of 64 * 1024 is 64 MiB, the size of eight kept
    // stacks. A hundred more downloads that each kept one would go far beyond it.
    const long long after110 = QorTest::addressSpaceKiB();
    EXPECT_EQ(r.count("finish"), 110u);
    // One kept stack is 8 MiB; a hundred kept stacks would be 800 MiB.
    EXPECT_LT(after110 - after10, 64 * 1024) << after10 << " KiB after 10, " << after110 << " KiB after 110";
}

TEST_F(DownloadTest, UpdaterFormStoresInTheDownloadFolder)
{
    const fs::path cache = folder / "cache";
    manager->setDownloadFolder((cache.string() + "/"));
    Recorder r;
    // No path is given for this one, so the file's name comes from the URL without its query:
    // small.bin.
    const std::string plain = url("/files/small.bin?v=3");
    const std::string nested = url("/files/dir/file.png");
    manager->add(plain, &r, false, "");
    manager->add(nested, &r, false, "deep/er/file.png");
    // The folders are there before any transfer has begun.
    EXPECT_TRUE(fs::is_directory(cache / "deep" / "er"));
    // A relative path given to `add` is placed below the download folder, with its subfolders
    // kept.
    ASSERT_TRUE(pump([&] { return r.ended(plain) && r.ended(nested); }));
    EXPECT_EQ(readFile(cache / "small.bin"), small);
    EXPECT_EQ(readFile(cache / "deep" / "er" / "file.png"), "png bytes");
    EXPECT_EQ(r.last("finish", plain)->info.fileName.getString(), "small.bin");
}

} // namespace
