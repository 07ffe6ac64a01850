// Start-up of the real client program under the display: the time from starting the
// process to its first rendered frame, and its resident memory after 100 frames.
#include "ProgramTestSupport.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

void waitForLine(const std::string& log, const std::string& text)
{
    while (readFile(log).find(text) == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

void ProgramStartToFirstFrame(benchmark::State& state)
{
    ScratchInstallation install;
    install.installProgram("qor");
    const std::string log = install.root() + "/Kest.log";
    double rss = 0;
    for (auto _ : state) {
        std::remove(log.c_str());
        const auto start = std::chrono::steady_clock::now();
        // Argument 1: OpenAL's null output; 0: whatever audio output the machine has (on a
        // machine without sound, OpenAL's device search takes its time).
        std::map<std::string, std::string> env{{"QOR_NONINTERACTIVE", "1"}};
        if (state.range(0) == 1) {
            env["ALSOFT_DRIVERS"] = "null";
        }
        ChildProcess qor(install.program("qor"), {"about:blank"}, install.root(), env);
        waitForLine(log, "First frame Ok.");
        const auto first = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
        waitForLine(log, "100 frames Ok.");
        rss = static_cast<double>(residentKb(qor.pid()));
        ::kill(qor.pid(), SIGINT);
        int status = 0;
        qor.wait(20000, status);
    }
    state.counters["rss_kB_after_100_frames"] = rss;
}
BENCHMARK(ProgramStartToFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(5);

} // namespace

BENCHMARK_MAIN();
