// How much of one core the audio update thread takes while one music track and sixteen
// short sounds stream (OpenAL Soft's null output). Reported as update_cpu_percent.
#include "AudioManager.h"

#include "AudioTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

const char* const kGroup = "General";

std::map<std::string, std::vector<char>> benchSounds()
{
    // Ten seconds of stereo music, and short sounds in both formats.
    const int frames = kTestRate * 10;
    // Two interleaved channels: frame i occupies elements 2i and 2i + 1.
    std::vector<float> music(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        music[static_cast<std::size_t>(i) * 2] = 0.3f * static_cast<float>(std::sin(i * 0.031));
        music[static_cast<std::size_t>(i) * 2 + 1] = 0.3f * static_cast<float>(std::sin(i * 0.047));
    }
    std::map<std::string, std::vector<char>> files;
    // The comment holds two ranges, so the range handling is part of the measured load.
    files["music.ogg"] = AudioFixtures::makeOgg(music, kTestRate, {"KEST=0|200000|200000|400000"}, 2);
    files["short.wav"] = toneWav(0.3, 700);
    // The tone's length is counted in samples; kTestRate * 3 / 10 is 0.3 seconds.
    files["short.ogg"] = AudioFixtures::makeOgg(
        AudioFixtures::makeTones({{900, kTestRate * 3 / 10}}, kTestRate), kTestRate, {});
    return files;
}

void BM_UpdateThreadWhileStreaming(benchmark::State& state)
{
    // Static, so the folder outlasts the environment and the manager declared after it.
    static AudioFixtures::TempDir config;
    AudioFixtures::configureOpenAl(config, "");
    OgreAudioEnvironment env(benchSounds());
    Kest::AudioManager manager;
    if (!manager.init(0)) {
        state.SkipWithError("no audio device");
        return;
    }
    manager.playMusic("music.ogg", kGroup);
    // Even numbers play the wav and odd ones the ogg, eight of each. They loop, since a sound this
    // short would end long before the measurement does.
    for (int i = 0; i < 16; ++i)
        manager.playNamedSound(i % 2 ? "short.ogg" : "short.wav", kGroup, true);
    Audio::AudioSystem& kit = manager.getAudioSystem();
    // Lets the start of the seventeen sources pass before the first reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    double percent = 0.0;
    for (auto _ : state) {
        const std::int64_t cpuBefore = kit.getUpdateThreadCpuNs();
        const auto wallBefore = std::chrono::steady_clock::now();
        // This thread sleeps, and the counter read around the pause belongs to the update thread
        // alone.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const std::int64_t cpu = kit.getUpdateThreadCpuNs() - cpuBefore;
        const auto wall = std::chrono::steady_clock::now() - wallBefore;
        const double wallNs =
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
        state.SetIterationTime(wallNs / 1e9);
        // 30 ms of processor time in 3 s of wall time adds 1 percent; the sum is divided by the
        // iterations below.
        percent += 100.0 * static_cast<double>(cpu) / wallNs;
    }
    state.counters["update_cpu_percent"] = percent / static_cast<double>(state.iterations());
    state.counters["sources"] = static_cast<double>(kit.getSourceCount());
}

} // namespace

BENCHMARK(BM_UpdateThreadWhileStreaming)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
