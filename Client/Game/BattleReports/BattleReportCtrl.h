#pragma once

#include "BattleReportRecord.h"
#include "BattleReportUI.h"
#include "DynamicProperty.h"
#include "EventManager.h"
#include "KestString.h"
#include "MultiThreadDownload.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Callbacks of the replay downloads: a finished package is unpacked in memory and its
// recording handed to the game as an offline replay; a failure becomes a red line in the
// chat. One static instance without state; the downloader calls it on the main thread, and
// every task is removed from the downloader whatever became of it.
class ReplayDownloadListener : public Kest::MultiThreadDownload::Listener {
public:
    static ReplayDownloadListener& instance();

    void onFinishDownload(const Kest::MultiThreadDownload::DownloadInfo& task) override;
    void onDownloadFailed(const Kest::MultiThreadDownload::DownloadInfo& task) override;

    // The chat line of a failed task: "[colour='FFFF3C3C']" + "REPLAY_DOWNLOAD_404" + the
    // URL's path when the error ends in "error: 404", else "REPLAY_DOWNLOAD_FAILED" + the URL
    // + " " + the error. Outside text in it is escaped for the GUI's markup.
    static std::string failureLine(const std::string& url, const std::string& error);
};

// The player's battle reports: the report map from the server's messages, the report window,
// the player's requests about reports, and the replays, played from the local "Replay/"
// folder under the installation root or downloaded there first. The game's controller
// registry makes one, which lives as long as the game. Main thread only.
//
// The mail dialog's report list gets the reports through two events whose values are
// handles, not pointers to read:
//   "UI_addAllBattleReporttoList" {"map": int}     after every full list (message 641);
//   "UI_addBattleReporttoList" {"battleReport": int} after every added report (message 640).
// The list never turns a handle into a pointer itself (anything that fires events could
// forge one): it passes the handle to findReportMap or findReport during the event, which
// answer only for the live controller's own map and the records inside it, and null for
// anything else. What they return is valid until the map changes next (the next message
// 640, 641 or 646), so the list copies what it keeps.
class BattleReportCtrl : public SafeSubscriber {
public:
    typedef BattleReportMap ReportMap;

    // What the controller reaches of the game: the server's clock in milliseconds, the own
    // role's army abbreviation and the installation root.
    struct Neighbours {
        std::function<std::int64_t()> serverTime;
        std::function<std::string()> armyAbbr;
        std::function<Kest::AString()> installRoot;
    };

    // The local replay folder under the installation root.
    static const char* const kReplayFolder; // "Replay/"
    // A package is N + kPackageSuffix, its recording N + kRecordingSuffix.
    static const char* const kPackageSuffix;   // ".qorreplay.7z"
    static const char* const kRecordingSuffix; // ".qorreplay"
    // The red of the replay's failure lines in the chat.
    static const char* const kFailureColour; // "[colour='FFFF3C3C']"
    // A replay name is one plain file name of at most this many bytes.
    static constexpr std::size_t kMaxReplayNameLength = 128;
    // An unpacked recording is at most this large; a package declaring more is refused
    // before it is unpacked.
    static constexpr std::size_t kMaxRecordingBytes = std::size_t(64) << 20;

    // The game's registry hands it the running game's clock and role and the client's paths.
    explicit BattleReportCtrl(Neighbours neighbours);
    ~BattleReportCtrl() override;
    BattleReportCtrl(const BattleReportCtrl&) = delete;
    BattleReportCtrl& operator=(const BattleReportCtrl&) = delete;

    // Server messages.
    int onReportList(const std::string& name, const DynamicProperty& args);
    int onReportAdded(const std::string& name, const DynamicProperty& args);
    int onReportDetail(const std::string& name, const DynamicProperty& args);
    int onReportRemoved(const std::string& name, const DynamicProperty& args);
    int onReplayLocation(const std::string& name, const DynamicProperty& args);
    int onRewardPrompt(const std::string& name, const DynamicProperty& args);
    // UI events.
    int onReadReport(const std::string& name, const DynamicProperty& args);
    int onReceiveReward(const std::string& name, const DynamicProperty& args);
    int onPlayReplay(const std::string& name, const DynamicProperty& args);
    int onMergeNotReceived(const std::string& name, const DynamicProperty& args);
    int onTriggerReplayButton(const std::string& name, const DynamicProperty& args);
    int onSendReplayToChat(const std::string& name, const DynamicProperty& args);

    const ReportMap& getReports() const { return reports; }
    double getShownReportId() const { return shownReportId; }
    BattleReportUI& getReportView() { return reportView; }
    Kest::AString getReplayFolder() const;

    // The list's look-ups (see above): the map or the record of the handle, or null.
    static const ReportMap* findReportMap(std::int64_t handle);
    static const BattleReportRecord* findReport(std::int64_t handle);

    // A replay name the local folder may take: not empty, at most kMaxReplayNameLength
    // bytes, no separator, no "..", no control character.
    static bool isPlainReplayName(const std::string& name);
    // An http or https URL with a host.
    static bool isWebUrl(const std::string& url);
    // Hands a recording to the game as an offline replay ("Test_Load_Offline_replay").
    static void playRecording(const std::vector<unsigned char>& bytes);
    // The red failure line in the chat, as a system line.
    static void postFailure(const std::string& line);

    // The process-wide controller that the game's registry makes; none outside a game.
    static BattleReportCtrl* instance;

private:
    void fire(const std::string& eventName, const DynamicProperty& args);
    void fireNewMail();
    void send(int number, const DynamicProperty* withId);
    // The report of the event's "id", or null (also for an event without a numeric "id").
    const BattleReportRecord* eventReport(const std::string& name, const DynamicProperty& args, double& id);

    BattleReportUI reportView;
    ReportMap reports;
    double shownReportId = 0.0;
    Neighbours neighbours;
};
