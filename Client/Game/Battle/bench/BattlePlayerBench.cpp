// The battle player under load: a made-up replay of 20 combatants and 5 000 queued messages
// (moves, skills, buffs, effects and battle reports) in batches of 50, in the whole client
// (the game, its director and battle controller, the sample city's scene, the entities and
// effects) under the display.
//
// BM_BatchConsumeAgainstDecode: the player's consumption of each batch against decoding the
//   same bytes with the property bag's reader alone (the table and each message in it).
//   Goal: "worst_ratio" at most 2: for each batch the fastest of its runs, consumed against
//   decoded, and the worst batch of them. "mean_ratio" sets all runs against each other.
// BM_FrameAtBusiestSecond: the whole stream played by the battle clock at 60 frames a
//   second; the player's main-thread time in its frame callback, with every handler and
//   what they fire. Goal: "busiest_second_ms_per_frame" at most 1.
//
// BM_Flood/<kind>: what a hostile stream costs the main thread and the memory. After a
//   replay of 20 combatants has started, one batch brings the flood, and frames of 1/60 s
//   follow until nothing of it waits (at most 1 200 frames). Counters: "batch_ms", the
//   batch's event; "worst_frame_ms", the player's longest frame callback; "frames" until
//   nothing waits and "left_in_queue" then; "peak_rss_mb", the process's peak resident
//   memory above where it stood before the batch. The kinds:
//     0 due: 500 000 "dmg" messages all due at once (the cheapest to play);
//     1 due_mix: 100 000 of the made-up battle's moves, skills, buffs, effects and battle
//       reports, all due at once;
//     2 far_future: 500 000 "dmg" messages timed 10^9 s after the start;
//     3 combatants: 10 000 combatants in the battle's opening batch (instead of 20);
//     4 at_once_moves: 100 000 "mov" messages at time 0, which run on arrival, once the
//       battle has started;
//     5 huge_names: 16 new combatants, each of a role of its own whose name runs to 0.9 MB;
//     6 inside_hour: 2 000 000 "dmg" messages timed 3 000 s after the start (inside the
//       hour a battle's messages may lie), in 20 batches of 100 000; the frames run until
//       nothing of them is left packed, and "queued_mb" is the queue's packed bytes then;
//     7 late_in_front: one "dmg" message timed 3 500 s after the start, then 100 "dmg"
//       messages due at once; the frames run until only the late one waits.
//   Goal: "worst_frame_ms" of a few milliseconds for every kind but the opening of kind 3,
//   whose combatants the battle makes as they come, as many as a battlefield holds.
//
// Needs an X display and the generated content; not a test.
//   Tools/with-display.sh <build>/Bin/Rel/QorBattlePlayerBench
#include "GameUnderTest.h"

#include "BattleController.h"
#include "BattleStream.h"
#include "Director.h"
#include "Marshaling.h"
#include "ReplaySerializer.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace Stream = QorTools::BattleStream;

constexpr int kCombatants = 20;
constexpr int kMessages = 5000;
constexpr double kSeconds = 50.0;
constexpr int kPerBatch = 50;

struct BattleClient : ClientUnderTest {
    BattleClient()
    {
        startClient({"Qor battle player bench", 1000, 700, "Particles", kWorldContent});
        addWorldContent(QOR_CONTENT_DIR);
        game = new Game();
        stream = Stream::syntheticBattle(kCombatants, kMessages, kSeconds, kPerBatch);
        for (const Stream::Batch& batch : stream.batches) {
            const ByteArray bytes = Stream::pack(Stream::batchTable(batch));
            packed.emplace_back(bytes.begin(), bytes.end());
        }
    }
    ~BattleClient()
    {
        delete Game::getSingletonPtr();
        stopClient();
    }
    // A replay battle made as the game makes one: the battle controller's player.
    ReplaySerializerImpl_v1_0* enterBattle()
    {
        game->director->switchToBattle(stream.start);
        auto* battle = dynamic_cast<BattleController*>(game->director->getControllers().back().get());
        ReplaySerializer* front = battle ? battle->getReplaySerializer() : nullptr;
        return front ? dynamic_cast<ReplaySerializerImpl_v1_0*>(front->getPlayer()) : nullptr;
    }
    void leaveBattle()
    {
        DynamicProperty city;
        city.set("1", PropertyValue("SampleCity.scene"));
        city.set("5", PropertyValue(0.0));
        game->director->switchToCity(city);
    }
    static DynamicProperty batchEvent(const std::string& bytes)
    {
        DynamicProperty batch;
        batch.set("1", PropertyValue(bytes));
        return batch;
    }

    Game* game = nullptr;
    Stream::Stream stream;
    std::vector<std::string> packed;
};

BattleClient& client()
{
    static BattleClient c;
    return c;
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_BatchConsumeAgainstDecode(benchmark::State& state)
{
    BattleClient& c = client();
    // The queued batches only: the opening batch builds the scene, which is no consumption.
    const std::size_t first = 1;
    // Per batch: the sums, and the fastest of the runs (what the machine's other load did
    // not slow down).
    std::vector<double> consumed(c.packed.size(), 0.0);
    std::vector<double> decoded(c.packed.size(), 0.0);
    std::vector<double> fastestConsume(c.packed.size(), 1e9);
    std::vector<double> fastestDecode(c.packed.size(), 1e9);
    for (auto _ : state) {
        state.PauseTiming();
        ReplaySerializerImpl_v1_0* player = c.enterBattle();
        if (!player) {
            state.SkipWithError("no battle player");
            return;
        }
        state.ResumeTiming();
        double total = 0.0;
        for (std::size_t b = first; b < c.packed.size(); ++b) {
            const DynamicProperty batch = BattleClient::batchEvent(c.packed[b]);
            Clock::time_point start = Clock::now();
            player->consumeMessages(batch);
            const double consume = since(start);
            start = Clock::now();
            DynamicProperty table;
            table.unmarshalingByteArray(c.packed[b].data(), c.packed[b].size());
            for (int n = 1;; ++n) {
                const auto found = table.find(std::to_string(n));
                if (found == table.end()) {
                    break;
                }
                const std::string& bytes = found->second.data();
                DynamicProperty message;
                message.unmarshalingByteArray(bytes.data(), bytes.size());
                benchmark::DoNotOptimize(message);
            }
            const double decode = since(start);
            consumed[b] += consume;
            decoded[b] += decode;
            fastestConsume[b] = std::min(fastestConsume[b], consume);
            fastestDecode[b] = std::min(fastestDecode[b], decode);
            total += consume;
        }
        state.SetIterationTime(total);
        state.PauseTiming();
        benchmark::DoNotOptimize(player->queuedMessages());
        c.leaveBattle();
        state.ResumeTiming();
    }
    double worst = 0.0;
    double consumeSum = 0.0;
    double decodeSum = 0.0;
    for (std::size_t b = first; b < c.packed.size(); ++b) {
        worst = std::max(worst, fastestConsume[b] / fastestDecode[b]);
        consumeSum += consumed[b];
        decodeSum += decoded[b];
    }
    const double batches = static_cast<double>((c.packed.size() - first) * state.iterations());
    state.counters["worst_ratio"] = worst;
    state.counters["mean_ratio"] = consumeSum / decodeSum;
    state.counters["consume_us_per_batch"] = consumeSum / batches * 1e6;
    state.counters["decode_us_per_batch"] = decodeSum / batches * 1e6;
    state.SetItemsProcessed(static_cast<std::int64_t>(batches) * kPerBatch);
}
BENCHMARK(BM_BatchConsumeAgainstDecode)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_FrameAtBusiestSecond(benchmark::State& state)
{
    BattleClient& c = client();
    constexpr float kFrame = 1.0f / 60.0f;
    for (auto _ : state) {
        state.PauseTiming();
        ReplaySerializerImpl_v1_0* player = c.enterBattle();
        if (!player) {
            state.SkipWithError("no battle player");
            return;
        }
        for (const std::string& bytes : c.packed) {
            player->consumeMessages(BattleClient::batchEvent(bytes));
        }
        // Per second of battle time: the player's time and its frames.
        std::map<long long, std::pair<double, int>> seconds;
        double worstFrame = 0.0;
        double total = 0.0;
        Ogre::FrameEvent evt{};
        evt.timeSinceLastFrame = kFrame;
        evt.timeSinceLastEvent = kFrame;
        for (int frame = 0; player->queuedMessages() > 0 && frame < 60 * 120; ++frame) {
            // The game's clocks and the timers (entities walking, effects flying) advance as
            // the rendering loop advances them; only the player's callback is timed.
            c.game->frameStarted(evt);
            c.timers->frameStarted(evt);
            const Clock::time_point start = Clock::now();
            player->frameRenderingQueued(evt);
            const double spent = since(start);
            c.timers->frameRenderingQueued(evt);
            c.events->dispatchQueued();
            const long long second = c.game->getBattleTime() / 1000;
            seconds[second].first += spent;
            seconds[second].second += 1;
            worstFrame = std::max(worstFrame, spent);
            total += spent;
            // Draw now and then, so that what the frames leave behind is really drawn.
            if (frame % 30 == 0) {
                c.engine->Root().renderOneFrame(0.0f);
            }
        }
        double busiest = 0.0;
        for (const auto& [second, spent] : seconds) {
            if (second >= 0) {
                busiest = std::max(busiest, spent.first / spent.second);
            }
        }
        state.counters["busiest_second_ms_per_frame"] = busiest * 1e3;
        state.counters["worst_frame_ms"] = worstFrame * 1e3;
        state.counters["left_in_queue"] = static_cast<double>(player->queuedMessages());
        state.SetIterationTime(total);
        c.leaveBattle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FrameAtBusiestSecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
        }
    }
    return 0.0;
}

// Starts the peak resident memory over from the current one.
void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

DynamicProperty timed(DynamicProperty message, double seconds)
{
    message.set("2", PropertyValue(seconds));
    return message;
}

std::string packedList(const std::vector<DynamicProperty>& messages)
{
    Stream::Batch batch;
    batch.messages = messages;
    const ByteArray bytes = Stream::pack(Stream::batchTable(batch));
    return std::string(bytes.begin(), bytes.end());
}

void BM_Flood(benchmark::State& state)
{
    BattleClient& c = client();
    const int kind = static_cast<int>(state.range(0));
    // The opening: the made-up battle's own, or one of 10 000 combatants.
    const Stream::Stream crowd =
        kind == 3 ? Stream::syntheticBattle(10000, 10000, kSeconds, 10000) : Stream::Stream();
    const std::string opening = kind == 3 ? packedList(crowd.batches.front().messages) : c.packed.front();
    std::vector<DynamicProperty> flood;
    DynamicProperty dmg;
    dmg.set("1", PropertyValue("dmg"));
    if (kind == 0 || kind == 2) {
        flood.assign(500000, timed(dmg, kind == 0 ? 1.0 : 1e9));
    } else if (kind == 1) {
        std::vector<DynamicProperty> mix;
        for (std::size_t b = 1; b < c.stream.batches.size(); ++b) {
            for (const DynamicProperty& m : c.stream.batches[b].messages) {
                mix.push_back(timed(m, 1.0));
            }
        }
        while (flood.size() < 100000) {
            flood.push_back(mix[flood.size() % mix.size()]);
        }
    } else if (kind == 5) {
        std::string name;
        while (name.size() < 900000) {
            name += "Ann the Bold ";
        }
        for (int n = 0; n < 16; ++n) {
            DynamicProperty entity;
            entity.set("CharID", PropertyValue(50000.0 + n));
            entity.set("SelfRole", PropertyValue(60000.0 + n));
            entity.set("RoleName", PropertyValue(name));
            const ByteArray table = Stream::pack(entity);
            std::map<PropertyValue, PropertyValue> properties;
            properties[PropertyValue("Force")] = PropertyValue(n % 2 ? "1" : "2");
            properties[PropertyValue("FightPower")] = PropertyValue(100.0);
            properties[PropertyValue("MaxHP")] = PropertyValue(1000.0);
            std::string map;
            marshal(properties, map);
            DynamicProperty obj;
            obj.set("1", PropertyValue("obj"));
            obj.set("2", PropertyValue(0.0));
            obj.set("3", PropertyValue(std::string(table.begin(), table.end())));
            obj.set("4", PropertyValue(std::string()));
            obj.set("5", PropertyValue(map));
            flood.push_back(obj);
        }
    } else if (kind == 6) {
        flood.assign(100000, timed(dmg, 3000.0));
    } else if (kind == 7) {
        flood.push_back(timed(dmg, 3500.0));
        flood.insert(flood.end(), 100, timed(dmg, 1.0));
    } else if (kind == 4) {
        for (int n = 0; n < 100000; ++n) {
            DynamicProperty move;
            move.set("1", PropertyValue("mov"));
            move.set("2", PropertyValue(0.0));
            move.set("3", PropertyValue(1000.0 + n % kCombatants));
            move.set("4", PropertyValue(2500.0 + 40.0 * (n % 10)));
            move.set("5", PropertyValue(1880.0 + 160.0 * (n % 2)));
            move.set("6", PropertyValue(0.0));
            flood.push_back(move);
        }
    }
    const std::string bytes = flood.empty() ? std::string() : packedList(flood);
    flood.clear();
    flood.shrink_to_fit();
    constexpr float kFrame = 1.0f / 60.0f;
    for (auto _ : state) {
        ReplaySerializerImpl_v1_0* player = c.enterBattle();
        if (!player) {
            state.SkipWithError("no battle player");
            return;
        }
        // What making the flood freed goes back, so that it is not counted as room.
        malloc_trim(0);
        const double before = statusMiB("VmRSS");
        resetPeakMemory();
        Clock::time_point start = Clock::now();
        player->consumeMessages(BattleClient::batchEvent(opening));
        const double openingMs = since(start) * 1e3;
        // The lead-in of the replay, in long frames: the battle starts at 0.
        Ogre::FrameEvent evt{};
        evt.timeSinceLastFrame = evt.timeSinceLastEvent = 1.0f;
        double worstFrame = 0.0;
        int frames = 0;
        std::vector<double> spent;
        auto frame = [&](const Ogre::FrameEvent& e) {
            c.game->frameStarted(e);
            c.timers->frameStarted(e);
            const Clock::time_point begin = Clock::now();
            player->frameRenderingQueued(e);
            spent.push_back(since(begin));
            worstFrame = std::max(worstFrame, spent.back());
            c.timers->frameRenderingQueued(e);
            c.events->dispatchQueued();
            if (++frames % 30 == 0) {
                c.engine->Root().renderOneFrame(0.0f);
            }
        };
        for (int n = 0; n < 6; ++n) {
            frame(evt);
        }
        evt.timeSinceLastFrame = evt.timeSinceLastEvent = kFrame;
        // The opening's own queue (placements and the made-up battle's first messages) is
        // left to play out with the flood; the 20 combatants' queue is small.
        double batchMs = openingMs;
        if (!bytes.empty()) {
            // The flood of kind 6 comes as the server would send it: batches of its frame's size.
            const int batches = kind == 6 ? 20 : 1;
            batchMs = 0.0;
            for (int b = 0; b < batches; ++b) {
                start = Clock::now();
                player->consumeMessages(BattleClient::batchEvent(bytes));
                batchMs = std::max(batchMs, since(start) * 1e3);
            }
        }
        worstFrame = 0.0;
        frames = 0;
        spent.clear();
        // What is left at the end: the late messages of kinds 6 and 7 wait for their time.
        const std::size_t waits = kind == 7 ? 1 : 0;
        while ((kind == 6 ? player->pendingMessages() > 0 : player->queuedMessages() > waits) &&
               frames < 1200) {
            frame(evt);
        }
        std::sort(spent.begin(), spent.end());
        auto percentile = [&](double p) {
            return spent.empty() ? 0.0 : spent[static_cast<std::size_t>(p * (spent.size() - 1))] * 1e3;
        };
        state.counters["p50_frame_ms"] = percentile(0.5);
        state.counters["p99_frame_ms"] = percentile(0.99);
        state.counters["batch_ms"] = batchMs;
        state.counters["worst_frame_ms"] = worstFrame * 1e3;
        state.counters["frames"] = frames;
        state.counters["left_in_queue"] = static_cast<double>(player->queuedMessages());
        state.counters["peak_rss_mb"] = statusMiB("VmHWM") - before;
        state.counters["queued_mb"] = static_cast<double>(player->queuedBytes()) / (1 << 20);
        state.counters["combatants"] = static_cast<double>(player->charForce().size());
        state.SetIterationTime(batchMs / 1e3);
        c.leaveBattle();
    }
}
BENCHMARK(BM_Flood)->DenseRange(0, 7)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
