// The friend tab with 500 friends, on the main thread: one status notification from the
// holder, through the friends controller, to the friend's row filled again and the list
// re-sorted. The friend flips between offline and this game, so each round moves the row.
// Goal: under 2 ms.
#include "FriendCtrl.h"
#include "FriendListUI.h"
#include "FriendTestSupport.h"
#include "GuiBenchWorld.h"
#include "MailFriendDlg.h"

#include <CEGUI/CEGUI.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

const int kFriends = 500;

struct World : GuiBenchWorld {
    World() : GuiBenchWorld(1024, 768)
    {
        friends = std::make_unique<FriendCtrl>();
        friends->init(holder);
        MailNeighbours neighbours;
        neighbours.serverTime = [] { return std::int64_t(0); };
        neighbours.friendValueKey = [] { return std::string("qor"); };
        dialog = std::make_unique<MailFriendDlg>(std::move(neighbours));
        for (int i = 0; i < kFriends; ++i) {
            const std::string casId = std::to_string(100000 + i);
            holder.push(FriendTest::profile(casId, "Friend" + std::to_string(i * 7919 % kFriends), 1700000000 + i));
            if (i % 3 == 0) {
                holder.push(FriendTest::status(casId, {{"qor", "s1," + std::to_string(i % 60) + ",Role" +
                                                                    std::to_string(i) + "," + std::to_string(i)}}));
            }
            holder.push(FriendTest::textNotification("message", casId, "Posted a long message number " +
                                                                            std::to_string(i) +
                                                                            " about the arena and the east gate"));
        }
    }
    std::size_t rows() const { return dialog->getFriendList()->getList()->getItemCount(); }

    FriendTest::RecordingHolder holder;
    std::unique_ptr<FriendCtrl> friends;
    std::unique_ptr<MailFriendDlg> dialog;
};

World& world()
{
    static World w;
    return w;
}

void BM_StatusToSortedRow(benchmark::State& state)
{
    World& w = world();
    const DynamicProperty online = FriendTest::status("100250", {{"qor", "s1,30,Hero,1234"}});
    const DynamicProperty offline = FriendTest::status("100250", {});
    bool flip = false;
    for (auto _ : state) {
        w.holder.push(flip ? offline : online);
        flip = !flip;
    }
    if (w.rows() != static_cast<std::size_t>(kFriends)) {
        state.SkipWithError("the friend tab lost rows");
    }
}
BENCHMARK(BM_StatusToSortedRow)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
