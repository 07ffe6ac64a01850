/*
 * Times how fast a property bag is written to its binary form and read back, for a small message
 * of mixed values and for one string of 1 MiB. The inputs are built before the timed loops, so
 * their cost is left out of the results. Two more runs, one filling a plain map and one copying
 * memory, give times to hold the decoding results against.
 */
#include "DynamicProperty.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A typical server message: the message number under "0" and eleven arguments, mostly
// integers, one double and two short strings.
DynamicProperty typicalMessage()
{
    DynamicProperty bag;
    bag.set("0", PropertyValue(1203));
    // The literal is a long long, which need not be the type behind Integer, so the cast selects
    // the constructor without ambiguity.
    bag.set("1", PropertyValue(Integer(4000123456789LL)));
    bag.set("2", PropertyValue(17));
    bag.set("3", PropertyValue(-3));
    bag.set("4", PropertyValue("Ashen Warden"));
    bag.set("5", PropertyValue(250));
    bag.set("6", PropertyValue(1));
    bag.set("7", PropertyValue(0.75));
    bag.set("8", PropertyValue(86400));
    bag.set("9", PropertyValue("North Gate"));
    // Keys are ordered as bytes, so "10" and "11" stand between "1" and "2" in the bag, not after
    // "9".
    bag.set("10", PropertyValue(12));
    bag.set("11", PropertyValue(0));
    return bag;
}

const std::size_t kMiB = 1024 * 1024;

DynamicProperty bigMessage()
{
    DynamicProperty bag;
    std::string blob(kMiB, '\0');
    // The factor is odd, so the low byte runs through all 256 values, zero included, before it
    // repeats; the first bytes are 7, 138 and 13.
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<char>(i * 131 + 7);
    bag.set("blob", PropertyValue(blob));
    return bag;
}

void BM_EncodeTypical(benchmark::State& state)
{
    const DynamicProperty bag = typicalMessage();
    // Declared outside the loop so that one buffer serves all passes.
    ByteArray out;
    for (auto _ : state) {
        bag.marshalingByteArray(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_EncodeTypical);

void BM_DecodeTypical(benchmark::State& state)
{
    ByteArray in;
    typicalMessage().marshalingByteArray(in);
    for (auto _ : state) {
        // A new bag for each pass puts the building and freeing of its entries into the measured
        // time.
        DynamicProperty bag;
        bag.unmarshalingByteArray(in);
        benchmark::DoNotOptimize(&bag);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_DecodeTypical);

// The floor for the typical decode: the bag's own container filled with the same keys
// and eight-byte values, with no parsing at all.
void BM_MapFloorTypical(benchmark::State& state)
{
    const DynamicProperty bag = typicalMessage();
    for (auto _ : state) {
        std::map<std::string, std::string> map;
        // The bag is walked in key order, so the end is the right hint each time and no search
        // from the root is needed.
        for (const auto& entry : bag)
            map.emplace_hint(map.end(), entry.first, entry.second.data());
        benchmark::DoNotOptimize(&map);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapFloorTypical);

void BM_Encode1MiB(benchmark::State& state)
{
    const DynamicProperty bag = bigMessage();
    ByteArray out;
    for (auto _ : state) {
        bag.marshalingByteArray(out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the string's bytes alone, without key and framing, so this rate compares directly
    // with the other 1 MiB runs.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMiB));
}
BENCHMARK(BM_Encode1MiB);

void BM_Decode1MiB(benchmark::State& state)
{
    ByteArray in;
    bigMessage().marshalingByteArray(in);
    for (auto _ : state) {
        DynamicProperty bag;
        bag.unmarshalingByteArray(in);
        benchmark::DoNotOptimize(&bag);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMiB));
}
BENCHMARK(BM_Decode1MiB);

// The floor for the 1 MiB decode: copying the same bytes into a buffer that exists.
void BM_Memcpy1MiB(benchmark::State& state)
{
    const std::vector<char> from(kMiB, 'x');
    // Filled with zeros before timing starts, so the loop does not pay for allocating or first
    // touching this memory.
    std::vector<char> to(kMiB);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kMiB);
        benchmark::DoNotOptimize(to.data());
        // Makes the compiler assume that the copied bytes are read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMiB));
}
BENCHMARK(BM_Memcpy1MiB);

} // namespace

BENCHMARK_MAIN();
