// The mail and friends dialog with 30 mails and 200 battle reports, on the main thread:
// opening it on the battle report tab (with the refresh of every row of both lists that
// opening runs), one 5-second tick of its refresh timers, a whole mailbox (164) taken in
// again and a whole report list (641) taken in again, the table and the list rebuilt. Goal:
// opening and the tick under 2 ms, each rebuild within one 16 ms frame.
#include "BattleReportCtrl.h"
#include "BattleReportListUI.h"
#include "GuiBenchWorld.h"
#include "MailCtrl.h"
#include "MailFriendDlg.h"
#include "MailListUI.h"
#include "TimerManager.h"

#include <CEGUI/CEGUI.h>
#include <OgreFrameListener.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

const int kMails = 30;
const int kReports = 200;
// A fixed clock in milliseconds. The DeleteDate values below count seconds from the same moment,
// so mail 1 runs out one hour after "now" and mail 30 thirty hours after; nothing expires however
// long the run takes.
const std::int64_t kNowMs = 1800000000LL * 1000;

struct World : GuiBenchWorld {
    World() : GuiBenchWorld(1024, 768)
    {
        // BM_RefreshTick calls the frame methods of this manager itself, with frame times it makes
        // up.
        timers = std::make_unique<TimerManager>(nullptr);
        mail = std::make_unique<MailCtrl>([] { return kNowMs; });
        BattleReportCtrl::Neighbours reportNeighbours;
        reportNeighbours.serverTime = [] { return kNowMs; };
        reports = std::make_unique<BattleReportCtrl>(std::move(reportNeighbours));
        // A plain pointer to the object that the member "reports" owns. It is set before the
        // dialog is made and before the first 641 is fired.
        BattleReportCtrl::instance = reports.get();
        MailNeighbours neighbours;
        neighbours.serverTime = [] { return kNowMs; };
        dialog = std::make_unique<MailFriendDlg>(std::move(neighbours));
        // The remainders mix the kinds of row: of 30 mails, 4 are from an admin, 15 are read, 10
        // carry money, 6 an item and 7 a replay, with some overlap.
        for (int i = 1; i <= kMails; ++i) {
            DynamicProperty m;
            m.set("ID", PropertyValue(1000.0 + i));
            m.set("FromRoleName", PropertyValue("Sender" + std::to_string(i % 9)));
            m.set("Content", PropertyValue("Mail number " + std::to_string(i) + ": see you at the [east] gate"));
            m.set("IsFromAdmin", PropertyValue(i % 7 == 0 ? 1.0 : 0.0));
            m.set("IsRead", PropertyValue(i % 2 == 0 ? 1.0 : 0.0));
            // Since 101 is prime, the 30 dates are all different but out of order (37, 74, 10,
            // ...), so the mails do not arrive already sorted.
            m.set("CreateDate", PropertyValue(static_cast<double>((i * 37) % 101)));
            m.set("CreateDateStr", PropertyValue("2026-12-01 10:00"));
            m.set("DeleteDate", PropertyValue(1800000000.0 + 3600.0 * i));
            m.set("DeleteDateStr", PropertyValue("2027-01-01 10:00"));
            m.set("AttachedMoney", PropertyValue(i % 3 == 0 ? -100.0 : 0.0));
            m.set("AttachedBoundMoney", PropertyValue(0.0));
            m.set("AttachedItem", PropertyValue(i % 5 == 0 ? 2000.0 + i : 0.0));
            m.set("AttachedItemIcon", PropertyValue("set:ItemIcons image:Ring"));
            m.set("AttachedItemStack", PropertyValue(1.0));
            m.set("AttachedReplay", PropertyValue(i % 4 == 0 ? "r.rep" : ""));
            m.set("IsReturn", PropertyValue(0.0));
            ByteArray bytes;
            m.marshalingByteArray(bytes);
            // Each record travels as marshalled bytes inside a string. The length is passed along
            // because the bytes may contain zeros, which would otherwise cut the string short.
            mailbox.set(std::to_string(i), PropertyValue(std::string(reinterpret_cast<const char*>(bytes.data()),
                                                                     bytes.size())));
        }
        // Key "0" holds the message number, which is why the records are numbered from 1.
        mailbox.set("0", PropertyValue(164));
        events->fireEvent("_p_164", mailbox);
        // The lists use ids 5001 to 5200 and 7001 to 7200, so they have no report in common;
        // BM_ReportListReplaced depends on that.
        reportList = reportsFrom(5000.0);
        otherReportList = reportsFrom(7000.0);
        events->fireEvent("_p_641", reportList);
        // The HUD chooses the tab when reports come; the bench has no HUD.
        DynamicProperty tab;
        tab.set("BattleReport", PropertyValue(1.0));
        events->fireEvent("UI_SelectedTab", tab);
    }
    // A report list (641) of kReports reports with ids after the first.
    static DynamicProperty reportsFrom(double firstId)
    {
        DynamicProperty list;
        list.set("0", PropertyValue(641));
        for (int i = 1; i <= kReports; ++i) {
            DynamicProperty r;
            r.set("ID", PropertyValue(firstId + i));
            r.set("TitleStr", PropertyValue("Arena: Team " + std::to_string(i % 13) + " against [Team " +
                                            std::to_string(i % 17) + "]"));
            r.set("IsRecvReward", PropertyValue(i % 3 == 0 ? 0.0 : 1.0));
            r.set("IsWin", PropertyValue(static_cast<double>(i % 2)));
            // 7919 shares no factor with 1000, so the 200 reports get different dates in scrambled
            // order: 919, 838, 757 and so on past the base.
            r.set("CreateDate", PropertyValue(1764583200.0 + (i * 7919) % 1000));
            r.set("CreateDateStr", PropertyValue("2025-12-01 10:00"));
            r.set("DeleteDate", PropertyValue(1800000000.0 + 600.0 * i));
            r.set("DeleteDateStr", PropertyValue("2027-01-01 10:00"));
            r.set("Type", PropertyValue(i % 4 == 0 ? "Arena" : "Field"));
            ByteArray bytes;
            r.marshalingByteArray(bytes);
            list.set(std::to_string(i),
                     PropertyValue(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        }
        return list;
    }
    std::size_t rows() const { return dialog->getMailList()->getList()->getItemCount(); }
    std::size_t reportRows() const { return dialog->getBattleReportList()->getList()->getItemCount(); }
    bool allRows() const { return rows() == kMails && reportRows() == kReports; }
    void toggle(const char* key)
    {
        DynamicProperty args;
        // The wanted state is the key, "ForceOpen" or "ForceClose"; the value is 1 for both.
        args.set(key, PropertyValue(1.0));
        events->fireEvent("UI_ClickMailButton", args);
    }

    // Members are destroyed in reverse order, so the dialog goes before the controllers and the
    // timers it was built after. Keep that order when adding one.
    std::unique_ptr<TimerManager> timers;
    std::unique_ptr<MailCtrl> mail;
    std::unique_ptr<BattleReportCtrl> reports;
    std::unique_ptr<MailFriendDlg> dialog;
    DynamicProperty mailbox;
    DynamicProperty reportList;
    DynamicProperty otherReportList;
};

World& world()
{
    // One world serves all the benchmarks, and the library may call each function several times
    // while it settles the number of rounds. Each must therefore leave the dialog closed and the
    // lists full for the next.
    static World w;
    return w;
}

void BM_OpenDialog(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        w.toggle("ForceOpen");
        // Closing is not part of the figure, but it has to happen every round, or the next
        // ForceOpen would meet a dialog that is already open.
        state.PauseTiming();
        w.toggle("ForceClose");
        state.ResumeTiming();
    }
    if (!w.allRows()) {
        state.SkipWithError("the lists lost rows");
    }
}
BENCHMARK(BM_OpenDialog)->Unit(benchmark::kMicrosecond);

void BM_RefreshTick(benchmark::State& state)
{
    World& w = world();
    w.toggle("ForceOpen");
    Ogre::FrameEvent frame;
    // Just over the 5-second period, so a single call covers a whole one without waiting. At a
    // real 16 ms a frame it would take more than 300 calls.
    frame.timeSinceLastFrame = 5.01f;
    frame.timeSinceLastEvent = 5.01f;
    TimerManager& timers = *w.timers;
    timers.frameStarted(frame);
    for (auto _ : state) {
        timers.frameRenderingQueued(frame);
    }
    // BM_OpenDialog expects to start from a closed dialog.
    w.toggle("ForceClose");
    if (!w.allRows()) {
        state.SkipWithError("the lists lost rows");
    }
}
BENCHMARK(BM_RefreshTick)->Unit(benchmark::kMicrosecond);

void BM_MailboxRebuild(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        w.events->fireEvent("_p_164", w.mailbox);
        state.PauseTiming();
        // No frame is drawn in this loop, so windows dropped by the rebuild would pile up in the
        // dead pool from round to round. They are freed with the clock stopped, which leaves their
        // final deletion out of the figure.
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        state.ResumeTiming();
    }
    if (w.rows() != kMails) {
        state.SkipWithError("the rebuild lost rows");
    }
}
BENCHMARK(BM_MailboxRebuild)->Unit(benchmark::kMicrosecond);

void BM_ReportListRebuild(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        // The same 200 ids come back every round, unlike in BM_ReportListReplaced, where they
        // change.
        w.events->fireEvent("_p_641", w.reportList);
        state.PauseTiming();
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        state.ResumeTiming();
    }
    if (w.reportRows() != kReports) {
        state.SkipWithError("the rebuild lost rows");
    }
}
BENCHMARK(BM_ReportListRebuild)->Unit(benchmark::kMicrosecond);

// The worst case: every report of the list is new, every row made anew.
void BM_ReportListReplaced(benchmark::State& state)
{
    World& w = world();
    bool other = false;
    for (auto _ : state) {
        // Flipped before sending, so the first round sends the 7001 to 7200 list over the one the
        // constructor loaded, and two rounds in a row never send the same ids.
        other = !other;
        w.events->fireEvent("_p_641", other ? w.otherReportList : w.reportList);
        state.PauseTiming();
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        state.ResumeTiming();
    }
    // Both lists hold kReports reports, so the count is the same whichever was sent last.
    if (w.reportRows() != kReports) {
        state.SkipWithError("the rebuild lost rows");
    }
}
BENCHMARK(BM_ReportListReplaced)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
