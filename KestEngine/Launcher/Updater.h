#pragma once

// The updater's run: its command line, its run-wide state, the update list and file
// downloaders, and the start of the client. Everything here runs on the main thread; the
// download manager's workers reach it only through updateListener.

#include "KestArchiveFormat.h"
#include "KestString.h"
#include "LauncherUI.h"
#include "MultiThreadDownload.h"
#include "PackageProcessor.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Launcher {

enum class UpdateStatus : std::int32_t {
    Checking = 0,
    Updating = 1,
    Failed = 2,
    Stopped = 3, // the run ends without starting anything; the reason is the detail
};

struct UpdateState {
    Kest::AString runFolder;
    Kest::AString workFolder;
    Kest::AString cacheFolder;
    Kest::AString listBaseUrl;
    Kest::AString listStem;
    Kest::AString listExtension;
    Kest::AString runpath;
    Kest::AString exefile;
    Kest::AString exeparams;
    Kest::AString restartfile;
    Kest::AString ownFileName;
    bool selfUpdate = false;
    bool done = false;
    std::int32_t percent = -1;
    UpdateStatus status = UpdateStatus::Updating;
    Kest::AString statusDetail;
    // 64 bits: an installation may exceed 4 GiB.
    std::uint64_t totalBytes = 0;
    std::uint64_t receivedBytes = 0;

    // Set when the run ends without starting anything (a fatal box, or a stop); the
    // program then exits with exitCode.
    bool quit = false;
    int exitCode = 0;
    // The run was stopped: its reason is on the status line, and a window that shows it
    // stays until the player closes it.
    bool stopped = false;
};

struct UpdateItem {
    Kest::AString url;
    Kest::ArchiveRecord record;
    Kest::AString name;
    Kest::AString localPath;
    Kest::AString localFolder;
    // Its download has been queued; its transfer has ended (it is being unpacked).
    bool started = false;
    bool transferred = false;
    // Its package's progress: weighted bytes so far, and list size per package byte.
    std::uint64_t received = 0;
    double factor = 0.0;
    // Times its package did not give the list's content.
    unsigned int damaged = 0;
};

// The size that a list record stands for in the progress: its unpacked size, or its
// stored size for lists that leave the unpacked size at 0.
std::uint64_t recordSize(const Kest::ArchiveRecord& record);

// received / total as a whole percentage, 0 when the total is unknown, never above 100.
std::int32_t percentOf(std::uint64_t received, std::uint64_t total);

// The three parts of a list URL: up to and including its last "/", the file name up to
// its last ".", and the rest from that "." on (query included). False for a URL whose
// file name has no "." or that has no "/" after its scheme.
bool splitListUrl(const std::string& url, std::string& base, std::string& stem, std::string& extension);

// Why an address may not serve the update: empty for an https address (verified) and for
// plain http to 127.0.0.1 (a content server on this machine), else the reason. Holds for
// the list's address, for every package's and for every redirect on the way.
std::string sourceRefusal(const std::string& url);

// Why the updater will not install a list entry of this name, or empty: every part
// between separators must be a real name, neither empty nor "." (".." and absolute names
// the list reader drops already).
std::string entryNameProblem(const std::string& name);

// `text` with every byte but the unreserved ones (RFC 3986: letters, digits, "-", ".",
// "_", "~") written as "%XX", "/" kept between parts: a name holding "?", "#", blanks or
// non-ASCII bytes is asked for as it is named.
std::string percentEncodePath(const std::string& text);

// What writeFileReplacing did.
enum class WriteOutcome { Written, WrittenNewest, Failed };

// Writes `bytes` beside `path` into a temporary file, checking that every byte was taken
// and the file closed cleanly, and renames it over `path` (or, when that rename fails, to
// `path` + ".newest" for the starter). Any failure removes the temporary file and leaves the old file as it
// was. Programs (ELF or "#!" content) are made executable; otherwise the old file's
// permissions are kept. The caller has checked the content's MD5.
WriteOutcome writeFileReplacing(const std::string& path, const std::vector<unsigned char>& bytes);

// The writing of writeFileReplacing in steps, for content that arrives piece by piece: a
// temporary file beside `path`, written at any offsets and renamed into place by commit.
// A file neither committed nor yet renamed is removed when the object goes.
class StagedFile {
public:
    explicit StagedFile(const std::string& path);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // False when no temporary file could be made.
    bool isOpen() const { return fd >= 0; }
    // False when this or an earlier write did not take every byte.
    bool write(const unsigned char* bytes, std::size_t length, std::uint64_t offset);
    // Closes the file and renames it as writeFileReplacing does; `program` makes it
    // executable. Failed after any failed write.
    WriteOutcome commit(bool program);
    // Removes the temporary file.
    void discard();

private:
    std::string path;
    std::string temp;
    int fd = -1;
    bool ok = true;
};

// ELF or "#!" at the start of the content: the file is made executable.
bool looksLikeProgram(const unsigned char* bytes, std::size_t length);

// Reads a whole file. False when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& out);

class Updater;

class ClientUpdateListDownloader : public Kest::MultiThreadDownload::Listener {
public:
    explicit ClientUpdateListDownloader(Updater& owner) : updater(owner) {}
    void onBeginThread(const Kest::MultiThreadDownload::DownloadInfo& info) override;
    void onWrite(const Kest::MultiThreadDownload::DownloadInfo& info, unsigned int bytes) override;
    void onFinishDownload(const Kest::MultiThreadDownload::DownloadInfo& info) override;
    void onDownloadFailed(const Kest::MultiThreadDownload::DownloadInfo& info) override;

private:
    Updater& updater;
};

class ClientUpdateFileDownloader : public Kest::MultiThreadDownload::Listener {
public:
    explicit ClientUpdateFileDownloader(Updater& owner) : updater(owner) {}
    void onBeginDownload(const Kest::MultiThreadDownload::DownloadInfo& info) override;
    void onWrite(const Kest::MultiThreadDownload::DownloadInfo& info, unsigned int bytes) override;
    void onFinishDownload(const Kest::MultiThreadDownload::DownloadInfo& info) override;
    void onDownloadFailed(const Kest::MultiThreadDownload::DownloadInfo& info) override;

private:
    Updater& updater;
};

class Updater {
public:
    // `downloads` outlives the updater; `ui` may be null (nothing is drawn).
    Updater(Kest::MultiThreadDownload& downloads, UIBase* ui, int language);

    UpdateState state;
    std::deque<UpdateItem> updateQueue;

    // The program's own path; resolveRunFolder reads it.
    std::string modulePath;

    // Stores the command-line fields; false ends the program silently.
    bool setupUpdate(std::vector<std::string> pieces);
    // Sets runFolder; false after the "game files missing" box (the program exits -1).
    bool resolveRunFolder(const Kest::AString& runpath);
    bool startUpdate();
    void startClient();
    static Kest::AString getWorkingFolder();

    void processUpdateList(const Kest::AString& listPath);
    bool collectOutdatedFiles(const std::map<std::string, Kest::ArchiveRecord>& list);

    // The status string followed by the detail, at most 2124 characters; empty for a
    // status outside the three known ones.
    std::string statusLine() const;
    std::string text(int id) const;

    // True when the list and the packages are 7z packages (".7z*"), else zip.
    bool packagesAre7z() const;
    // Opens the stored package and takes the named entry out of it.
    bool extractPackageEntry(const Kest::AString& packagePath, const Kest::AString& entry,
                             std::vector<unsigned char>& out) const;

    // Queues the next files' downloads: one transfer at a time, in list order, while the
    // files before them are still being unpacked and written. The files after the one
    // being fetched already wait in the download manager, which starts each the moment
    // the transfer before it ends.
    void startNextDownload();
    // The queued item that the task of this name fetches; null when none.
    UpdateItem* itemFor(const Kest::AString& taskName);

    // Restarts a stopped task after its pause; a task whose worker is still winding down
    // is restarted on a later pass (applyPendingResumes).
    void resumeTask(const Kest::AString& name, float factor);
    void applyPendingResumes();
    // A fetched file that could not be put in place: its task is fetched again.
    void retryItem(const Kest::AString& taskName);

    // Where fetched packages are unpacked; null unpacks them at once on this thread.
    PackageProcessor* processor = nullptr;
    // Takes the finished unpacking results and moves the run on with each.
    void collectUnpacked();
    void applyUnpackResult(const UnpackResult& result);
    // Packages fetched but not yet unpacked are held to this many, and to about this
    // many bytes of content, so that the cache never holds much more than the files
    // being unpacked. While large files are unpacked, small ones go on arriving.
    static constexpr std::size_t kMaxUnpacking = 256;
    static constexpr std::uint64_t kMaxUnpackingBytes = std::uint64_t(64) << 20;
    // Downloads handed to the manager and not yet transferred: the one that runs and the
    // next ones, which the manager starts one after another without waiting for this
    // thread.
    static constexpr std::size_t kTransfersQueued = 5;
    // Set while processUpdateList collects the files of a list that cannot update the
    // updater itself: the files found so far are fetched while the rest are checked.
    bool startWhileCollecting = false;
    // Hands a file just found outdated to the manager while the list is still being
    // checked. Checking a long list can take longer than fetching its first files, and
    // nothing else hands out transfers meanwhile, so the files are queued as they are
    // found, in list order, within the bounds of the files held for unpacking (count and
    // bytes); the first one that cannot be queued ends this, and the rest follow through
    // startNextDownload.
    void startWhileChecking(UpdateItem& item);

    // Called before a program is started: the lock must not outlive this run in the
    // program that follows (the starter starts a new updater at once).
    std::function<void()> beforeStart;

    // How often a package that does not give the list's content is fetched again before
    // its file is given up (QOR_UPDATE_CHECKSUM_RETRIES).
    unsigned int checksumRetries = 5;
    // Entries given up on: their packages kept failing the list's checksum.
    std::vector<std::string> failedFiles;

    // Ends the run without starting anything: the reason goes on the status line (and the
    // window is shown at once) and to the log, the downloads are cancelled, and the
    // program exits with -1.
    void stop(const std::string& reason);

    // What the last startClient started (for tests).
    std::string startedProgram;
    std::vector<std::string> startedArgs;

    Kest::MultiThreadDownload& downloads;
    UIBase* ui;
    int language;
    ClientUpdateListDownloader listDownloader;
    ClientUpdateFileDownloader fileDownloader;

private:
    void fatal(const std::string& message);
    void refresh();
    // The queue has become empty: the client starts, unless files were given up.
    void finishRun();
    // Stops fetching the file of this task for good.
    void giveUp(const Kest::AString& taskName);
    // Entries whose packages would share one address with different content, named in one
    // error; they are left alone.
    std::set<std::string> findSharedAddresses(const std::map<std::string, Kest::ArchiveRecord>& list);
    Kest::AString packageUrl(const std::string& entryName) const;
    bool insideRunFolder(const std::string& path);

    std::vector<std::pair<Kest::AString, float>> pendingResumes;
    // What startWhileChecking has queued in this check of the list.
    std::set<std::string> checkingUrls;
    std::uint64_t checkingBytes = 0;
    bool checkingStopped = false;
    std::string realRunFolder;
    std::map<std::string, bool> resolvedFolders;
};

// The program: the command line as one string (the arguments after the program name).
int launcherMain(const std::string& commandLine);

} // namespace Launcher
