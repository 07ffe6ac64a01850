// One notification of the social page from its JSON text to the subscribers, on the main
// thread, as the page hands it over: a friend's status (the most frequent kind) and a
// profile, each to five subscribers; and the relay's message 184 for the same status. The
// friend list's own work on a notification is the friends controller's, measured there.
#include "EventManager.h"
#include "SnsHolder.h"
#include "SnsHolderGS.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const SnsRules::Sites kSites{"https://sns.qor.test", "https://img.qor.test"};

void subscribeFive(SnsHolderBase& holder, const char* type, std::size_t& seen)
{
    for (int i = 0; i < 5; ++i) {
        holder.subscribe("s" + std::to_string(i), type,
                         [&seen](const DynamicProperty& bag) { seen += bag.size(); });
    }
}

void PageNotification(benchmark::State& state, const std::string& json, const char* type)
{
    SnsHolder holder(kSites);
    std::size_t seen = 0;
    subscribeFive(holder, type, seen);
    for (auto _ : state) {
        holder.receive(json);
    }
    if (seen == 0) {
        state.SkipWithError("nothing reached the subscribers");
    }
}

void BM_PageStatus(benchmark::State& state)
{
    PageNotification(state,
                     "{\"Message\":[\"cas-0123456789\",\"online|1|level|30|qor_status|s1,30,Hero,1234|\","
                     "\"login_status\"]}",
                     "status");
}
BENCHMARK(BM_PageStatus);

void BM_PageProfile(benchmark::State& state)
{
    PageNotification(state,
                     "{\"Message\":[\"cas-0123456789\",\"{\\\"last_login\\\":\\\"1700000000123\\\","
                     "\\\"name\\\":\\\"Hero of the North\\\",\\\"avatar\\\":\\\"a1b2c3\\\"}\",\"profile\"]}",
                     "profile");
}
BENCHMARK(BM_PageProfile);

void BM_RelayStatus(benchmark::State& state)
{
    EventManager events;
    SnsHolderGS holder(kSites);
    std::size_t seen = 0;
    subscribeFive(holder, "status", seen);
    DynamicProperty message;
    message.set("0", PropertyValue(184));
    message.set("1", PropertyValue("login_status"));
    message.set("2", PropertyValue("cas-0123456789"));
    message.set("3", PropertyValue("qor_status"));
    message.set("4", PropertyValue("s1,30,Hero,1234"));
    for (auto _ : state) {
        holder.onServerMessage("_p_184", message);
    }
    if (seen == 0) {
        state.SkipWithError("nothing reached the subscribers");
    }
}
BENCHMARK(BM_RelayStatus);

} // namespace

BENCHMARK_MAIN();
