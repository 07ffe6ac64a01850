/*
 * Keeps the player's battle reports in step with the server's messages, turns the report window's
 * events into server requests, and brings replay recordings to the battle player. The reports live
 * in one map; the list receives integer handles to that map or to a record and resolves them
 * through static look-ups, which answer only while an instance is set. A replay location either
 * leads to a package in the replay folder, which is played at once, or starts a download that the
 * listener finishes. Both ways end in the same offline replay event, and failures the player
 * should see go to the log and the chat.
 */
#include "BattleReportCtrl.h"

#include "BattleReportMessages.h"
#include "C7zFile.h"
#include "EngineLog.h"
#include "GameMessages.h"
#include "KestUtil.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "ObjectHandles.h"
#include "TextFormat.h"
#include "WordFilter.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <utility>

using MessageFields::guarded;
using MessageFields::Number;
using MessageFields::String;

const char* const BattleReportCtrl::kReplayFolder = "Replay/";
// The two suffixes belong together: a replay called "abc" is kept as "abc.qorreplay.7z", and the
// recording inside that package is "abc.qorreplay".
const char* const BattleReportCtrl::kPackageSuffix = ".qorreplay.7z";
const char* const BattleReportCtrl::kRecordingSuffix = ".qorreplay";
// Opens a CEGUI colour tag (alpha, red, green, blue), so what follows is read as markup. That is
// why failureLine passes URLs and error texts through escapeChatText before it appends them.
const char* const BattleReportCtrl::kFailureColour = "[colour='FFFF3C3C']";

// The static look-ups findReportMap and findReport work on this object and answer null while it is
// null.
BattleReportCtrl* BattleReportCtrl::instance = nullptr;

namespace {

// A free function, so the static playRecording and postFailure can fire events without a
// BattleReportCtrl. With no event manager the event is dropped silently.
void fireNow(const std::string& eventName, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(eventName, args, true);
    }
}

// A report id as players read and type it: whole ids without a fraction.
std::string idText(double id)
{
    char text[40];
    // The finite test comes first because casting a NaN or an infinity to an integer is undefined.
    // The limit lies just below 2^53, so each whole double under it is exact and fits a long long:
    // 12.0 gives "12". Other values take the branch below, where 12.5 gives "12.5".
    if (std::isfinite(id) && std::trunc(id) == id && std::fabs(id) < 9.0e15) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(id));
    } else {
        std::snprintf(text, sizeof text, "%.17g", id);
    }
    return text;
}

// The handle of an object for the list's look-ups.
template <typename T> std::int64_t handleOf(const T& object)
{
    return ObjectHandles::of(&object);
}

// Removes a task from the downloader when it goes out of scope, whatever happened meanwhile.
class TaskRemoval {
public:
    explicit TaskRemoval(Kest::AString taskName) : name(std::move(taskName)) {}
    ~TaskRemoval()
    {
        // The downloader is looked up only now, since it may have gone while the replay was being
        // handled.
        if (Kest::MultiThreadDownload* downloads = Kest::MultiThreadDownload::getSingletonPtr()) {
            downloads->remove(name);
        }
    }
    // A copy would remove the same task a second time.
    TaskRemoval(const TaskRemoval&) = delete;
    TaskRemoval& operator=(const TaskRemoval&) = delete;

private:
    // Held by value, so that remove is not handed a name living inside the entry it takes away.
    Kest::AString name;
};

} // namespace

// ---------------------------------------------------------------------------------------
// ReplayDownloadListener

ReplayDownloadListener& ReplayDownloadListener::instance()
{
    // Lives until the program ends, because the downloader keeps its address for as long as a
    // download runs, which may be longer than the BattleReportCtrl that started it.
    static ReplayDownloadListener listener;
    return listener;
}

void ReplayDownloadListener::onFinishDownload(const Kest::MultiThreadDownload::DownloadInfo& task)
{
    // Stands before the try block so that the early returns and exceptions also remove the task.
    // onReplayLocation starts a download only when no task has the same URL, so a task left behind
    // would keep this replay from being fetched again.
    TaskRemoval removal(task.name);
    try {
        Kest::C7zFile package;
        package.setUnpackLimit(BattleReportCtrl::kMaxRecordingBytes);
        if (!package.open(task.filePath)) {
            Kest::engineLog("Replay package " + task.filePath.getString() +
                            " is unreadable: " + package.lastError());
            return;
        }
        const std::vector<std::wstring> names = package.names();
        std::vector<unsigned char> recording;
        // Takes the first file whatever it is called, as the task carries the URL and not the
        // replay's name. The empty test must stay in front, because front() on an empty vector is
        // undefined.
        if (names.empty() || !package.takeFile(Kest::AString(names.front()), recording)) {
            Kest::engineLog("Replay package " + task.filePath.getString() + " holds no recording.");
            return;
        }
        package.close();
        // Still inside the try block: an exception thrown while the event is handled is logged
        // here and does not reach the downloader.
        BattleReportCtrl::playRecording(recording);
    } catch (const std::exception& error) {
        Kest::engineLog("Replay " + task.name.getString() + " not played: " + error.what());
    }
}

void ReplayDownloadListener::onDownloadFailed(const Kest::MultiThreadDownload::DownloadInfo& task)
{
    // Both texts are copied before the task is removed, because the entry behind the reference may
    // be gone afterwards. Nothing below the removal reads the task.
    const std::string url = task.name.getString();
    const std::string error = task.error.getString();
    if (Kest::MultiThreadDownload* downloads = Kest::MultiThreadDownload::getSingletonPtr()) {
        downloads->remove(task.name);
    }
    try {
        BattleReportCtrl::postFailure(failureLine(url, error));
    } catch (const std::exception& failure) {
        Kest::engineLog("Replay download failure of " + url + " not shown: " + failure.what());
    }
}

std::string ReplayDownloadListener::failureLine(const std::string& url, const std::string& error)
{
    // Matches errors that end in "error: 404", whatever stands before. These get their own text
    // and show only the path; other errors show the whole URL and the error.
    if (Kest::AString(error).wildcardMatch(Kest::AString("*error: 404"))) {
        // The path from the first "/" after the scheme's "://" on.
        const std::size_t slash = url.size() > 8 ? url.find('/', 8) : std::string::npos;
        const std::string path = slash == std::string::npos ? url : url.substr(slash);
        return BattleReportCtrl::kFailureColour + getText("REPLAY_DOWNLOAD_404").toUtf8() +
               escapeChatText(path);
    }
    return BattleReportCtrl::kFailureColour + getText("REPLAY_DOWNLOAD_FAILED").toUtf8() +
           escapeChatText(url) + " " + escapeChatText(error);
}

// ---------------------------------------------------------------------------------------
// BattleReportCtrl

BattleReportCtrl::BattleReportCtrl(Neighbours given) : neighbours(std::move(given))
{
    // Server messages arrive as events named "_p_" plus the message number, so each handler is
    // bound to a number from BattleReportMessages. The events further down carry fixed names.
    subscribeEvent("_p_" + std::to_string(BattleReportMessages::kReportList),
                   &BattleReportCtrl::onReportList);
    subscribeEvent("_p_" + std::to_string(BattleReportMessages::kReportAdded),
                   &BattleReportCtrl::onReportAdded);
    subscribeEvent("_p_" + std::to_string(BattleReportMessages::kReportDetail),
                   &BattleReportCtrl::onReportDetail);
    subscribeEvent("_p_" + std::to_string(BattleReportMessages::kReportRemoved),
                   &BattleReportCtrl::onReportRemoved);
    subscribeEvent("_p_" + std::to_string(BattleReportMessages::kReplayLocation),
                   &BattleReportCtrl::onReplayLocation);
    subscribeEvent("_p_" + std::to_string(BattleReportMessages::kRewardPrompt),
                   &BattleReportCtrl::onRewardPrompt);
    subscribeEvent("UI_ReadBattleReport", &BattleReportCtrl::onReadReport);
    subscribeEvent("UI_RecvRewardFromBattleReport", &BattleReportCtrl::onReceiveReward);
    subscribeEvent("UI_PlayBattleReplay", &BattleReportCtrl::onPlayReplay);
    subscribeEvent("UI_MergeBattleReportNotRecv", &BattleReportCtrl::onMergeNotReceived);
    subscribeEvent("UI_TriggerReplayBtn", &BattleReportCtrl::onTriggerReplayButton);
    subscribeEvent("Logic_TestSendBattleReplay", &BattleReportCtrl::onSendReplayToChat);
}

BattleReportCtrl::~BattleReportCtrl()
{
    // Only the current instance clears the pointer, so destroying another controller does not cut
    // the look-ups off from the live one.
    if (instance == this) {
        instance = nullptr;
    }
}

Kest::AString BattleReportCtrl::getReplayFolder() const
{
    // The neighbours are optional functions. Without this one, joinPath gets an empty root.
    const Kest::AString root = neighbours.installRoot ? neighbours.installRoot() : Kest::AString();
    return Kest::joinPath(root, Kest::AString(kReplayFolder));
}

void BattleReportCtrl::fire(const std::string& eventName, const DynamicProperty& args)
{
    fireNow(eventName, args);
}

void BattleReportCtrl::fireNewMail()
{
    // The server time is divided down to whole seconds, the unit hasPendingReward is given here:
    // 61999 becomes 61. Without a clock the time counts as 0.
    const std::int64_t serverSeconds = (neighbours.serverTime ? neighbours.serverTime() : 0) / 1000;
    bool pending = false;
    for (const auto& entry : reports) {
        if (entry.second.hasPendingReward(serverSeconds)) {
            pending = true;
            // One pending reward is enough, as the event carries only 1 or 0. It is fired for 0
            // too, so listeners also learn that nothing is pending.
            break;
        }
    }
    DynamicProperty mail;
    mail.set("BattleReport", PropertyValue(pending ? 1 : 0));
    fire("UI_NewMail", mail);
}

void BattleReportCtrl::send(int number, const DynamicProperty* withId)
{
    DynamicProperty request;
    if (withId) {
        // Works on a copy, so the caller's fields stay as they were. The number is set afterwards
        // and therefore wins over a "0" already among them.
        request = *withId;
    }
    request.set("0", PropertyValue(number));
    // Without a message processor the request is dropped, and the caller is not told.
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

int BattleReportCtrl::onReportList(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        // The new list is built aside, so an exception halfway leaves the old reports in place. An
        // unreadable entry is logged and skipped while the others are kept.
        ReportMap fresh;
        for (const auto& entry : args) {
            // Besides the number, every message carries the connection's receive stamps.
            if (entry.first == "0" || entry.first.compare(0, 2, "__") == 0) {
                continue;
            }
            BattleReportRecord record;
            std::string why;
            if (!BattleReportRecord::read(entry.second, record, why)) {
                MessageFields::logDropped(name, args, "key \"" + entry.first + "\": " + why);
                continue;
            }
            const double id = record.ID;
            // Keyed by the record's own ID and not by the message key; if two entries share an ID,
            // the later one read replaces the earlier.
            fresh[id] = std::move(record);
        }
        // The swap leaves the map object where it is, so the handle below refers to the new
        // contents. The old records are destroyed when the handler ends, but findReport stops
        // finding them from here on. Both events must come after this line to see the new list.
        reports.swap(fresh);
        DynamicProperty list;
        list.set("map", PropertyValue(static_cast<Integer>(handleOf(reports))));
        fire("UI_addAllBattleReporttoList", list);
        fireNewMail();
    });
}

int BattleReportCtrl::onReportAdded(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        if (!MessageFields::accept(name, args, {{"1", String}})) {
            return;
        }
        BattleReportRecord record;
        std::string why;
        if (!BattleReportRecord::read(args.get("1"), record, why)) {
            MessageFields::logDropped(name, args, why);
            return;
        }
        const double id = record.ID;
        // The handle has to be taken from the record inside the map: the local one is gone when
        // the handler ends, and findReport would not recognise it. A report whose ID is already
        // known overwrites the stored one.
        BattleReportRecord& stored = reports[id] = std::move(record);
        DynamicProperty added;
        added.set("battleReport", PropertyValue(static_cast<Integer>(handleOf(stored))));
        fire("UI_addBattleReporttoList", added);
        fireNewMail();
    });
}

int BattleReportCtrl::onReportRemoved(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        if (!MessageFields::accept(name, args, {{"1", Number}})) {
            return;
        }
        const double id = MessageFields::number(args, "1");
        DynamicProperty removed;
        removed.set("id", PropertyValue(id));
        // Fired before the erase, so a listener can still resolve the report's handle while it
        // takes the entry off the list. For an unknown id the event still goes out and the erase
        // does nothing.
        fire("UI_delFromBattleReportList", removed);
        reports.erase(id);
    });
}

int BattleReportCtrl::onReportDetail(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        // A key of another type drops the message before the window changes; a missing one
        // reads as an empty text or 0.
        if (!MessageFields::accept(name, args,
                                   {{"1", String, true},
                                    {"2", String, true},
                                    {"3", String, true},
                                    {"4", String, true},
                                    {"5", String, true},
                                    {"6", Number, true},
                                    {"7", Number, true},
                                    {"8", String, true},
                                    {"9", String, true}})) {
            return;
        }
        const auto text = [&](const char* key) {
            return args.isExist(key) ? args.get(key).getString() : std::string();
        };
        const auto number = [&](const char* key) {
            return args.isExist(key) ? MessageFields::number(args, key) : 0.0;
        };
        // Remembered for onReceiveReward, which claims the reward of the report shown last. A
        // message without "6" sets it to 0.
        shownReportId = number("6");
        reportView.show();
        reportView.setBattleName(text("1"));
        reportView.setItemText(text("2"));
        reportView.setExpText(text("3"));
        reportView.setResultColours(text("4"));
        reportView.setResultText(text("5"));
        reportView.setRewardState(number("7"));
        reportView.setBattleStatText(text("8"));
        reportView.setSkillDataText(text("9"));
    });
}

int BattleReportCtrl::onRewardPrompt(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        DynamicProperty request;
        // Answers the prompt at once with id 0, without using the message's fields or the report
        // on show.
        request.set("1", PropertyValue(0.0));
        send(BattleReportMessages::kReceiveReward, &request);
    });
}

// Checks the name and the URL, then looks for the package in the replay folder and downloads it
// only if it cannot be opened there. The refusals reach the player through postFailure; the other
// problems are only logged.
int BattleReportCtrl::onReplayLocation(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        if (!MessageFields::accept(name, args, {{"1", String}, {"2", String}})) {
            return;
        }
        const std::string url = args.get("1").getString();
        const std::string replay = args.get("2").getString();
        // The name becomes a file name in the replay folder and the URL goes to the
        // downloader: neither may lead anywhere else.
        if (!isPlainReplayName(replay)) {
            postFailure(ReplayDownloadListener::failureLine(url, "not a plain replay name: " + replay));
            return;
        }
        if (!isWebUrl(url)) {
            postFailure(ReplayDownloadListener::failureLine(url, "only http and https replays are fetched"));
            return;
        }
        const Kest::AString folder = getReplayFolder();
        const Kest::AString packageName(replay + kPackageSuffix);
        Kest::C7zFile package;
        package.setUnpackLimit(kMaxRecordingBytes);
        if (package.open(Kest::joinPath(folder, packageName))) {
            std::vector<unsigned char> recording;
            // Asks for the recording by its exact name, unlike the download listener, which takes
            // the first file.
            if (package.takeFile(Kest::AString(replay + kRecordingSuffix), recording)) {
                package.close();
                playRecording(recording);
            } else {
                Kest::engineLog("Replay package " + packageName.getString() + " holds no " + replay +
                                kRecordingSuffix + ".");
            }
            // A package that opens ends the matter even if it lacks the recording; no download is
            // tried then.
            return;
        }
        Kest::MultiThreadDownload* downloads = Kest::MultiThreadDownload::getSingletonPtr();
        if (!downloads) {
            Kest::engineLog("Replay " + replay + " not fetched: there is no downloader.");
            return;
        }
        // The URL serves as the task's name, so a second request for the same replay finds the
        // running task and does not start another. The listener later reads the URL back from that
        // name.
        const Kest::AString task(url);
        if (!downloads->get(task)) {
            // The explicit file name keeps the download where the next look in the folder
            // finds it, whatever the URL's last part is.
            downloads->add(task, &ReplayDownloadListener::instance(), folder, packageName, false);
        }
    });
}

// Null can mean that the event had no usable "id" or that no report has this id. The id is written
// only when the event was accepted, so callers set it beforehand. The pointer leads into the map
// and holds only until that report is replaced or erased.
const BattleReportRecord* BattleReportCtrl::eventReport(const std::string& name, const DynamicProperty& args,
                                                        double& id)
{
    if (!MessageFields::accept(name, args, {{"id", Number}})) {
        return nullptr;
    }
    id = MessageFields::number(args, "id");
    const auto found = reports.find(id);
    return found == reports.end() ? nullptr : &found->second;
}

int BattleReportCtrl::onReadReport(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        if (!MessageFields::accept(name, args, {{"id", Number}})) {
            return;
        }
        DynamicProperty request;
        // The id goes to the server as it came, without a look-up in the reports.
        request.set("1", PropertyValue(MessageFields::number(args, "id")));
        send(BattleReportMessages::kReadReport, &request);
    });
}

int BattleReportCtrl::onReceiveReward(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        DynamicProperty request;
        // The event's own fields are not read; the id comes from the last report detail and is 0
        // if that detail carried none.
        request.set("1", PropertyValue(shownReportId));
        send(BattleReportMessages::kReceiveReward, &request);
    });
}

int BattleReportCtrl::onPlayReplay(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        if (!MessageFields::accept(name, args, {{"id", Number}})) {
            return;
        }
        DynamicProperty request;
        request.set("1", PropertyValue(MessageFields::number(args, "id")));
        send(BattleReportMessages::kPlayReplay, &request);
    });
}

int BattleReportCtrl::onMergeNotReceived(const std::string& name, const DynamicProperty& args)
{
    // Null makes a request that holds nothing but its message number.
    return guarded(name, args, [&] { send(BattleReportMessages::kMergeNotReceived, nullptr); });
}

int BattleReportCtrl::onTriggerReplayButton(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        double id = 0.0;
        const BattleReportRecord* report = eventReport(name, args, id);
        // Separates the two meanings of a null report. Without an "id" nothing is fired; with an
        // id that no report has, the event goes out without "flag"; with a known report "flag" is
        // 1 for an arena battle and 0 otherwise.
        if (!args.isExist("id")) {
            return;
        }
        DynamicProperty button;
        if (report) {
            button.set("flag", PropertyValue(report->IsArena ? 1.0 : 0.0));
        }
        fire("UI_setReplayBtn", button);
    });
}

int BattleReportCtrl::onSendReplayToChat(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        double id = 0.0;
        const BattleReportRecord* report = eventReport(name, args, id);
        if (!report) {
            return;
        }
        // Only arena reports are announced in the chat. For others the player gets a notice and
        // nothing is spoken.
        if (!report->IsArena) {
            DynamicProperty notice;
            notice.set("text", PropertyValue(getText("UI_SEND_REPLAY_ERROR").toUtf8()));
            fire("ClientSystemMsg", notice);
            return;
        }
        // The language library's text is the format: bounded, one text argument.
        const std::string text =
            formatTextNarrow(getText("UI_SEND_REPLAY_1").toUtf8(), {FormatArg(idText(id))});
        DynamicProperty speak;
        speak.set("Yell", PropertyValue(0));
        speak.set("RoomName", PropertyValue(std::string()));
        speak.set("RoomClass", PropertyValue("Map"));
        speak.set("ChatText", PropertyValue(text));
        speak.set("ArmyAbbrName", PropertyValue(neighbours.armyAbbr ? neighbours.armyAbbr() : std::string()));
        fire("Chat_Speak", speak);
    });
}

const BattleReportCtrl::ReportMap* BattleReportCtrl::findReportMap(std::int64_t handle)
{
    // The handle is compared with that of the live map, so one from an earlier controller or of
    // another object gives null. The result must not be kept beyond the controller's life.
    if (!instance || handle != handleOf(instance->reports)) {
        return nullptr;
    }
    return &instance->reports;
}

const BattleReportRecord* BattleReportCtrl::findReport(std::int64_t handle)
{
    // Walks all records, so the cost grows with the list. A handle of a report that has been
    // removed matches no entry and ends in null, unless a newer record has come to bear the same
    // handle.
    if (!instance) {
        return nullptr;
    }
    // Compared, never dereferenced: only a record that lives in the map is answered.
    for (const auto& entry : instance->reports) {
        if (handleOf(entry.second) == handle) {
            return &entry.second;
        }
    }
    return nullptr;
}

bool BattleReportCtrl::isPlainReplayName(const std::string& name)
{
    // Two dots are refused anywhere, so "a..b" fails as well as "..", while "a.b" passes. The
    // separators and the colon refused below would otherwise let the name point to another folder
    // or drive.
    if (name.empty() || name.size() > kMaxReplayNameLength || name.find("..") != std::string::npos) {
        return false;
    }
    for (const char c : name) {
        // Compared as unsigned: where char is signed, the bytes of a UTF-8 letter are negative and
        // would count as control characters below 0x20.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '/' || c == '\\' || c == ':') {
            return false;
        }
    }
    return true;
}

bool BattleReportCtrl::isWebUrl(const std::string& url)
{
    std::string lower;
    for (std::size_t i = 0; i < url.size() && i < 8; ++i) {
        lower += static_cast<char>(url[i] >= 'A' && url[i] <= 'Z' ? url[i] - 'A' + 'a' : url[i]);
    }
    std::size_t hostStart = 0;
    if (lower.compare(0, 7, "http://") == 0) {
        hostStart = 7;
    } else if (lower.compare(0, 8, "https://") == 0) {
        hostStart = 8;
    } else {
        return false;
    }
    if (hostStart >= url.size() || url[hostStart] == '/') {
        return false;
    }
    // Control characters are refused in the whole URL, not just in the scheme; this also keeps
    // line breaks out of what is handed to the downloader.
    for (const char c : url) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            return false;
        }
    }
    return true;
}

void BattleReportCtrl::playRecording(const std::vector<unsigned char>& bytes)
{
    DynamicProperty replay;
    PropertyValue recording;
    // The size is passed along because the recording is binary and may contain zero bytes, at
    // which a plain C string would end.
    recording.set(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    replay.set("1", recording);
    fireNow(GameMessages::kOfflineReplayEvent, replay);
}

// Expects a finished chat line, with its colour tag and with outside text already escaped; nothing
// is escaped here. It is logged first, so the reason is on record even when no event manager is
// there to pass the line to the chat.
void BattleReportCtrl::postFailure(const std::string& line)
{
    Kest::engineLog("Replay: " + line);
    DynamicProperty chat;
    chat.set("message", PropertyValue(line));
    chat.set("name", PropertyValue(std::string()));
    chat.set("link", PropertyValue(std::string()));
    chat.set("id", PropertyValue(0.0));
    chat.set("type", PropertyValue("System"));
    fireNow("LOGIC_GlobalChatMsg", chat);
}
