// 200 files of 16 KiB and one of 64 MiB from the local server, ten at a time: through the
// download manager pumped as a frame loop would, and through curl's command line
// (--parallel --parallel-max 10). Both write into a fresh folder on the same disk.
// BM_AddressSpace reports what the process holds after 10 and after 1,000 finished
// downloads that stay in the manager's table, as the client keeps them, and the growth
// between the two; the server runs in a process of its own there, so that only the
// manager's threads and buffers count.
#include "MultiThreadDownload.h"

#include "HttpServer.h"
#include "QorTestSupport.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const int kSmallFiles = 200;
const std::size_t kSmallSize = 16 * 1024;
const std::size_t kBigSize = 64u * 1024u * 1024u;

struct Fixture {
    QorTest::HttpServer server;
    std::vector<std::string> urls;
    std::vector<std::string> names;
    fs::path root;

    Fixture()
    {
        char tmpl[] = "/tmp/qor-download-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        root = tmpl;
        server.setFile("big.bin", QorTest::HttpServer::generated(kBigSize));
        names.push_back("big.bin");
        for (int i = 0; i < kSmallFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "s%03d.bin", i);
            server.setFile(name, std::string(kSmallSize, static_cast<char>('a' + i % 26)));
            names.push_back(name);
        }
        if (!server.start())
            std::abort();
        for (const auto& n : names)
            urls.push_back(server.url("/files/" + n));
    }
    ~Fixture()
    {
        server.stop();
        fs::remove_all(root);
    }

    fs::path freshFolder(const char* tag)
    {
        fs::path p = root / tag;
        fs::remove_all(p);
        fs::create_directories(p);
        return p;
    }

    bool complete(const fs::path& folder) const
    {
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::error_code ec;
            auto size = fs::file_size(folder / names[i], ec);
            if (ec || size != (i == 0 ? kBigSize : kSmallSize))
                return false;
        }
        return true;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

class Counter : public Kest::MultiThreadDownload::Listener {
public:
    void onFinishDownload(const Kest::MultiThreadDownload::DownloadInfo&) override { ++finished; }
    void onDownloadFailed(const Kest::MultiThreadDownload::DownloadInfo&) override { ++failed; }
    int finished = 0;
    int failed = 0;
};

void BM_Manager(benchmark::State& state)
{
    Fixture& f = fixture();
    Kest::MultiThreadDownload manager;
    for (auto _ : state) {
        state.PauseTiming();
        fs::path folder = f.freshFolder("manager");
        Counter counter;
        state.ResumeTiming();

        for (const auto& url : f.urls)
            manager.add(url, &counter, folder.string(), "", false);
        const int total = static_cast<int>(f.urls.size());
        const auto frameMs = state.range(0);
        while (counter.finished + counter.failed < total) {
            if (frameMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
            else
                manager.waitForEvents(100);
            manager.updateListener();
        }

        state.PauseTiming();
        if (counter.failed != 0 || !f.complete(folder))
            state.SkipWithError("the manager did not fetch every file");
        manager.removeAll();
        state.ResumeTiming();
    }
}

void BM_CurlCommandLine(benchmark::State& state)
{
    Fixture& f = fixture();
    // The parallel progress meter ignores --silent; send it nowhere.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        state.PauseTiming();
        fs::path folder = f.freshFolder("curl");
        fs::path config = f.root / "curl.cfg";
        {
            std::ofstream out(config);
            for (std::size_t i = 0; i < f.urls.size(); ++i)
                out << "url = \"" << f.urls[i] << "\"\noutput = \"" << (folder / f.names[i]).string()
                    << "\"\n";
        }
        std::vector<std::string> args = {QOR_CURL_PROGRAM, "--silent", "--fail",   "--parallel",
                                         "--parallel-max", "10",       "--config", config.string()};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        state.ResumeTiming();

        pid_t pid = 0;
        int status = -1;
        if (posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ) == 0)
            waitpid(pid, &status, 0);

        state.PauseTiming();
        if (status != 0 || !f.complete(folder))
            state.SkipWithError("curl did not fetch every file");
        state.ResumeTiming();
    }
    posix_spawn_file_actions_destroy(&quiet);
}

// The process's address space in MiB.
double addressSpaceMiB()
{
    return static_cast<double>(QorTest::addressSpaceKiB()) / 1024.0;
}

// The test server as a program serving `root`, for as long as this process runs.
std::string startServerProcess(const fs::path& root)
{
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = QOR_TEST_HTTP_SERVER, rootArg = "--root", folder = root.string(), watch = "--watch-stdin";
    char* argv[] = {program.data(), rootArg.data(), folder.data(), watch.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]); // in[1] stays open: the server ends when this process does
    std::string url;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        url += c;
    return url;
}

void BM_AddressSpace(benchmark::State& state)
{
    Fixture& f = fixture();
    static const fs::path served = [&] {
        fs::path p = f.root / "served";
        fs::create_directories(p);
        std::ofstream(p / "small.bin") << std::string(kSmallSize, 's');
        return p;
    }();
    static const std::string base = startServerProcess(served);
    for (auto _ : state) {
        state.PauseTiming();
        fs::path folder = f.freshFolder("space");
        state.ResumeTiming();
        Kest::MultiThreadDownload manager;
        Counter counter;
        // Ten at once, then the rest: the table keeps every finished task.
        auto fetch = [&](int from, int to) {
            for (int i = from; i < to; ++i)
                manager.add(base + "/files/small.bin?n=" + std::to_string(i), &counter, folder.string(),
                            "f" + std::to_string(i), false);
            while (counter.finished + counter.failed < to) {
                manager.waitForEvents(100);
                manager.updateListener();
            }
        };
        fetch(0, 10);
        const double after10 = addressSpaceMiB();
        fetch(10, 1000);
        const double after1000 = addressSpaceMiB();
        if (counter.failed != 0)
            state.SkipWithError("a download failed");
        state.counters["after10_MiB"] = after10;
        state.counters["after1000_MiB"] = after1000;
        state.counters["growth_pct"] = (after1000 - after10) / after10 * 100.0;
        state.counters["threads"] = static_cast<double>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
    }
}

} // namespace

// The argument is the pump's period in milliseconds: 0 pumps as soon as a worker reports
// an end (waitForEvents), 16 is a 60 Hz frame loop.
BENCHMARK(BM_Manager)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_AddressSpace)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
