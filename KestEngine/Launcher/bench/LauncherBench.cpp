// The updater against curl's command line: 500 files of 32 KiB and 5 of 8 MiB, from the
// local test server, one transfer at a time on both sides (the updater fetches its files
// one after the other; curl gets all URLs in one process, so it keeps its connection as
// the updater does). Like is compared with like: each run of either starts from a fresh
// folder (made before the clock starts), and the clock covers the whole process. For the
// updater that is the list, the check of the installation, the downloads, unpacking,
// checking and writing each file with its folders, and the start of a stand-in client;
// for curl the downloads written to their files. BM_Md5 is the checksum every installed
// file goes through.
#include "HttpServer.h"
#include "KestUtil.h"
#include "LauncherFixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/resource.h>
#include <string>
#include <vector>

using namespace LauncherTest;

namespace {

struct Fixture {
    TempDir dir;
    std::unique_ptr<QorTest::HttpServer> server;
    std::vector<ListEntry> entries;
    std::string root;
    std::string curlConfig;

    explicit Fixture(bool tls)
    {
        static TempDir caDir;
        static QorTest::TestCa ca;
        static bool caMade = false;
        if (tls && !caMade) {
            std::string error;
            caMade = QorTest::makeTestCa(caDir.path(), ca, &error);
            caFile = ca.caFile;
        }
        server = tls ? std::make_unique<QorTest::HttpServer>(QorTest::HttpServer::Tls{ca.certFile, ca.keyFile})
                     : std::make_unique<QorTest::HttpServer>();
        server->start();
        root = dir.path() + "/game";
        makeFolders(root + "/Bin/Rel");
        std::filesystem::copy_file(QOR_LAUNCHER_PROGRAM, root + "/Bin/Rel/Launcher");
        std::filesystem::copy_file(QOR_STANDIN_PROGRAM, root + "/Bin/Rel/qor");
        for (const std::string p : {"/Bin/Rel/Launcher", "/Bin/Rel/qor"})
            std::filesystem::permissions(root + p, std::filesystem::perms::owner_all);
        for (int i = 0; i < 500; ++i)
            entries.push_back({"Data/Small/s" + std::to_string(i) + ".dat", patternBytes(32 * 1024, 1000u + i)});
        for (int i = 0; i < 5; ++i)
            entries.push_back({"Data/Big/b" + std::to_string(i) + ".dat", patternBytes(8 * 1024 * 1024, 50u + i)});
        std::string config = "url = \"" + server->url("/files/upd/update.lst.7z") + "\"\noutput = \"" +
                             dir.path() + "/curl/update.lst.7z\"\n";
        for (const ListEntry& e : entries) {
            const std::string leaf = e.name.substr(e.name.find_last_of('/') + 1);
            Bytes package = make7z(leaf, e.content, "deflate");
            server->setFile("upd/" + leaf + ".7z", std::string(package.begin(), package.end()));
            config += "url = \"" + server->url("/files/upd/" + leaf + ".7z") + "\"\noutput = \"" + dir.path() +
                      "/curl/" + leaf + ".7z\"\n";
        }
        Bytes list = make7z("update.lst", makeList(entries), "deflate");
        server->setFile("upd/update.lst.7z", std::string(list.begin(), list.end()));
        curlConfig = dir.file("curl.cfg");
        std::ofstream(curlConfig) << config;
    }

    // An installation that holds only the programs, as after a fresh install.
    void freshInstallation()
    {
        std::filesystem::remove_all(root + "/Data");
        std::filesystem::remove_all(root + "/cache");
    }

    void freshCurlFolder()
    {
        std::filesystem::remove_all(dir.path() + "/curl");
        makeFolders(dir.path() + "/curl");
    }

    std::vector<std::string> env() const
    {
        std::vector<std::string> out{"QOR_NONINTERACTIVE=1", "QOR_LAUNCHER_HEADLESS=1", "XDG_RUNTIME_DIR=" + dir.path(),
                                     "QOR_STANDIN_RECORD=" + dir.file("starts.txt")};
        if (!caFile.empty())
            out.push_back("QOR_CA_FILE=" + caFile);
        return out;
    }

    static inline std::string caFile;
};

// Processor time, user and system, of the children waited for so far, in seconds.
double childCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Fixture& fixture(bool tls)
{
    static std::unique_ptr<Fixture> plain, secure;
    std::unique_ptr<Fixture>& f = tls ? secure : plain;
    if (!f)
        f = std::make_unique<Fixture>(tls);
    return *f;
}

void runUpdater(benchmark::State& state, bool tls)
{
    Fixture& f = fixture(tls);
    double cpu = 0.0;
    for (auto _ : state) {
        f.freshInstallation();
        const double cpuBefore = childCpuSeconds();
        std::string output; // the status lines
        const auto begin = std::chrono::steady_clock::now();
        const int rc = runProgram(f.root + "/Bin/Rel/Launcher",
                                  {"Launcher", "|../../|Bin/Rel/qor||QorGame|" +
                                                   f.server->url("/files/upd/update.lst.7z") + "|"},
                                  f.root, f.env(), 600000, &output);
        const auto end = std::chrono::steady_clock::now();
        cpu += childCpuSeconds() - cpuBefore;
        if (rc != 0 || readFile(f.root + "/" + f.entries.back().name) != f.entries.back().content)
            state.SkipWithError("the updater did not finish the update");
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    // The processor time of the process itself: steadier than the wall time on a busy machine.
    state.counters["process_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void runCurl(benchmark::State& state, bool tls)
{
    Fixture& f = fixture(tls);
    double cpu = 0.0;
    for (auto _ : state) {
        f.freshCurlFolder();
        const double cpuBefore = childCpuSeconds();
        std::vector<std::string> args{"curl", "--silent", "--fail", "--config", f.curlConfig};
        if (tls)
            args.insert(args.end(), {"--cacert", Fixture::caFile});
        const auto begin = std::chrono::steady_clock::now();
        const int rc = runProgram(QOR_CURL_PROGRAM, args, f.dir.path(), {}, 600000);
        const auto end = std::chrono::steady_clock::now();
        cpu += childCpuSeconds() - cpuBefore;
        if (rc != 0)
            state.SkipWithError("curl failed");
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.counters["process_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_Md5(benchmark::State& state)
{
    const Bytes data = patternBytes(static_cast<std::size_t>(state.range(0)), 77);
    unsigned char digest[16];
    for (auto _ : state) {
        Kest::md5Digest(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_UpdaterHttp(benchmark::State& state) { runUpdater(state, false); }
void BM_CurlHttp(benchmark::State& state) { runCurl(state, false); }
void BM_UpdaterHttps(benchmark::State& state) { runUpdater(state, true); }
void BM_CurlHttps(benchmark::State& state) { runCurl(state, true); }

} // namespace

BENCHMARK(BM_Md5)->Arg(32 * 1024)->Arg(8 * 1024 * 1024);
BENCHMARK(BM_UpdaterHttp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlHttp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdaterHttps)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlHttps)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
