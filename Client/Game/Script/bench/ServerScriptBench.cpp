// One ordinary quest script (a print, a bag, one event) from the click to its effect applied
// in the game: the script handed to a worker (the first run starts one; later runs find one
// waiting, started after the run before), run in it, its answer read and applied. The runner
// is polled as fast as the loop goes; a frame of the running client polls it once, so there a
// run's effect lands at the first frame after it ends. Runs are 30 ms apart, untimed.
//
// Counters: the median and the worst of the runs (ms), the longest the client's side took in
// one call (run or poll: what a frame pays); and a worker's peak resident memory (KiB).
//
//   build/Bin/Rel/QorServerScriptBench

#include "EventManager.h"
#include "ScriptWorkerProtocol.h"
#include "ServerScriptRunner.h"

#include <OgreLogManager.h>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kScript[] = "print('the herbs are here') local b = DynamicPropertys() "
                       "b:setDouble('wx', 1200) b:setDouble('wy', 3400) Event.fireEvent('Move', b)";

struct Walks : SafeSubscriber {
    Walks() { subscribeEvent("Move", &Walks::walk); }
    int walk(const std::string&, const DynamicProperty&)
    {
        ++count;
        arrived = std::chrono::steady_clock::now();
        return 0;
    }
    int count = 0;
    std::chrono::steady_clock::time_point arrived;
};

void BM_OrdinaryScriptClickToEffect(benchmark::State& state)
{
    Ogre::LogManager logs;
    logs.createLog("bench.log", true, false, true);
    EventManager events;
    Walks walks;
    ServerScriptRunner::setProgram(QOR_SCRIPT_WORKER);
    ServerScriptRunner runner;
    std::vector<double> ms;
    for (auto _ : state) {
        const int before = walks.count;
        const auto start = std::chrono::steady_clock::now();
        runner.run(kScript);
        while (walks.count == before && runner.busy()) {
            runner.poll();
        }
        ms.push_back(std::chrono::duration<double, std::milli>(walks.arrived - start).count());
        if (walks.count == before) {
            state.SkipWithError("the script's event did not arrive");
            break;
        }
        while (runner.busy()) {
            runner.poll();
        }
        // A player's clicks come apart: the next run's worker gets to wait for its script.
        state.PauseTiming();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
        while (std::chrono::steady_clock::now() < until) {
            runner.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.ResumeTiming();
    }
    if (ms.empty()) {
        return;
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
    state.counters["longest_step_ms"] = static_cast<double>(runner.longestStep().count()) / 1000.0;
}
BENCHMARK(BM_OrdinaryScriptClickToEffect)->Iterations(100)->Unit(benchmark::kMillisecond);

// The kernel's high-water mark of a process's resident memory ("VmHWM", KiB).
long residentPeakKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string field;
    while (status >> field) {
        if (field == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

// A worker's resident memory at its peak: waiting for its script (its state made, confined),
// then once it has run the ordinary script (which then spins, so that it can be read).
void BM_WorkerPeakMemory(benchmark::State& state)
{
    for (auto _ : state) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
            state.SkipWithError("no socket pair");
            return;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pair[1], 0);
            ::dup2(pair[1], 1);
            char* argv[] = {const_cast<char*>(QOR_SCRIPT_WORKER), nullptr};
            char* envp[] = {nullptr};
            ::execve(argv[0], argv, envp);
            ::_exit(127);
        }
        ::close(pair[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long waiting = residentPeakKiB(pid);
        std::string request;
        ScriptWorkerProtocol::append(request, ScriptWorkerProtocol::kScript,
                                     std::string(kScript) + " for i = 1, 1e9 do end");
        ScriptWorkerProtocol::append(request, ScriptWorkerProtocol::kEventBudget, "16");
        ScriptWorkerProtocol::append(request, ScriptWorkerProtocol::kEnd, "");
        if (::write(pair[0], request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            state.SkipWithError("the request was not taken");
        }
        ::shutdown(pair[0], SHUT_WR);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long ran = residentPeakKiB(pid);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(pair[0]);
        state.counters["waiting_KiB"] = static_cast<double>(waiting);
        state.counters["after_script_KiB"] = static_cast<double>(ran);
    }
}
BENCHMARK(BM_WorkerPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
