// 200 files of 16 KiB and one of 64 MiB from the local server, ten at a time: through the
// download manager pumped as a frame loop would, and through curl's command line
// (--parallel --parallel-max 10). Both write into a fresh folder on the same disk.
#include "MultiThreadDownload.h"

#include "HttpServer.h"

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

} // namespace

// The argument is the pump's period in milliseconds: 0 pumps as soon as a worker reports
// an end (waitForEvents), 16 is a 60 Hz frame loop.
BENCHMARK(BM_Manager)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

BENCHMARK_MAIN();
