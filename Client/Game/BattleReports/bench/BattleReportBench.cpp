// A 5 MiB battle recording, packed by 7-Zip and served by the local test HTTP server, from the
// server's replay location (message 648) to its hand-off to the game ("Test_Load_Offline_replay"):
// through the battle report controller, the download manager pumped as the frame loop pumps
// it and the 7z reader unpacking into memory; against curl's command line fetching the same
// package and 7-Zip unpacking it, in the same run. The controller's run reports the longest
// main-thread step (one pump of the manager, which unpacks the package) as longest_step_ms.
// Not run by the test command.
#include "BattleReportCtrl.h"
#include "BattleReportMessages.h"
#include "EventManager.h"
#include "GameMessages.h"
#include "MultiThreadDownload.h"

#include "BattleReportTestSupport.h"
#include "HttpServer.h"
#include "QorTestSupport.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::size_t kRecordingBytes = std::size_t(5) << 20;

struct Fixture {
    QorTest::TempDir root{"qor-replay-bench"};
    QorTest::HttpServer server;
    std::string recording;
    std::string url;
    std::size_t packageBytes = 0;

    Fixture()
    {
        recording = BattleReportTest::recording(kRecordingBytes);
        QorTest::TempDir served("qor-replay-bench-served");
        const std::string package = served.file("bench.7z");
        BattleReportTest::pack(package, "bench.qorreplay", recording);
        const std::string bytes = BattleReportTest::readBytes(package);
        packageBytes = bytes.size();
        server.setFile("bench.7z", bytes);
        if (!server.start()) {
            std::abort();
        }
        url = server.url("/files/bench.7z");
    }
    ~Fixture() { server.stop(); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The game's side of the hand-off: notes the recording's size.
struct HandOff : SafeSubscriber {
    HandOff() { subscribeEvent(GameMessages::kOfflineReplayEvent, &HandOff::on); }
    int on(const std::string&, const DynamicProperty& args)
    {
        bytes = args.get("1").getString().size();
        return 0;
    }
    std::size_t bytes = 0;
};

void BM_ReplayThroughTheClient(benchmark::State& state)
{
    Fixture& f = fixture();
    EventManager events;
    Kest::MultiThreadDownload downloads;
    BattleReportCtrl::Neighbours neighbours;
    neighbours.installRoot = [&f] { return Kest::AString(f.root.path() + "/"); };
    BattleReportCtrl reports(neighbours);
    const std::string cached = f.root.path() + "/Replay/bench.qorreplay.7z";
    DynamicProperty location;
    location.set("0", PropertyValue(BattleReportMessages::kReplayLocation));
    location.set("1", PropertyValue(f.url));
    location.set("2", PropertyValue("bench"));
    double longestStep = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(cached.c_str());
        HandOff handOff;
        state.ResumeTiming();

        events.fireEvent("_p_" + std::to_string(BattleReportMessages::kReplayLocation), location, true);
        while (handOff.bytes == 0 && downloads.get(Kest::AString(f.url))) {
            downloads.waitForEvents(100);
            const auto begin = std::chrono::steady_clock::now();
            downloads.updateListener();
            const std::chrono::duration<double, std::milli> step = std::chrono::steady_clock::now() - begin;
            longestStep = std::max(longestStep, step.count());
        }

        if (handOff.bytes != f.recording.size()) {
            state.SkipWithError("the replay was not handed off whole");
            break;
        }
    }
    state.counters["longest_step_ms"] = longestStep;
    state.counters["package_bytes"] = static_cast<double>(f.packageBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.recording.size()));
}

int run(std::vector<std::string> argv, const char* output)
{
    std::vector<char*> raw;
    for (std::string& a : argv) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (started != 0 || ::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

void BM_CurlAnd7Zip(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::string package = f.root.path() + "/curl.7z";
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(package.c_str());
        state.ResumeTiming();
        // The recording goes to standard output and on to nowhere: unpacked, never stored.
        if (run({"curl", "-s", "-o", package, f.url}, "/dev/null") != 0 ||
            run({"7zz", "e", "-so", package, "bench.qorreplay"}, "/dev/null") != 0) {
            state.SkipWithError("curl or 7zz failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.recording.size()));
}

} // namespace

BENCHMARK(BM_ReplayThroughTheClient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlAnd7Zip)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
