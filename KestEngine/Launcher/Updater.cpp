/*
 * Brings an installation up to date from a list of files with MD5 sums and then starts the client.
 * setupUpdate checks the parameters, startUpdate fetches the list, and processUpdateList turns it
 * into updateQueue, whose items are fetched, unpacked and renamed into place. Control returns
 * through the callbacks of two downloader classes, which change the shared state and the queue,
 * while unpack results enter through applyUnpackResult. When the queue runs empty, finishRun
 * starts the client or stops the run. fatal and stop only set state.quit and return, so their
 * callers must leave by themselves.
 */
#include "Updater.h"

#include "C7zFile.h"
#include "KestListFile.h"
#include "KestUtil.h"
#include "LauncherStrings.h"
#include "LauncherSystem.h"
#include "ResourceFileIo.h"
#include "System/MessageBox.h"
#include "ZipPackage.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Launcher {

using Kest::AString;
using DownloadInfo = Kest::MultiThreadDownload::DownloadInfo;

namespace {

std::string realFolder(const std::string& path)
{
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf))
        return std::string();
    return std::string(buf);
}

} // namespace

// Progress and the unpacking limits count in these units. A record that gives no unpacked size
// falls back on its stored size.
std::uint64_t recordSize(const Kest::ArchiveRecord& record)
{
    return record.unpackedSize() != 0 ? record.unpackedSize() : record.storedSize();
}

// Rounds down, so 199 of 200 gives 99. The long double keeps received * 100 from overflowing 64
// bits, and a count past the total is held at 100.
std::int32_t percentOf(std::uint64_t received, std::uint64_t total)
{
    if (total == 0)
        return 0;
    if (received >= total)
        return 100;
    return static_cast<std::int32_t>(static_cast<long double>(received) * 100.0L / static_cast<long double>(total));
}

// Cuts at the last slash and the last dot: a final part list.idx.7z gives the stem list.idx and
// the extension .7z. It fails when the only slashes are those of the scheme, or when the last dot
// stands before the last slash, as with a dot in the host name only. The outputs are then
// untouched.
bool splitListUrl(const std::string& url, std::string& base, std::string& stem, std::string& extension)
{
    const std::size_t scheme = url.find("://");
    const std::size_t slash = url.rfind('/');
    if (slash == std::string::npos || (scheme != std::string::npos && slash < scheme + 3))
        return false;
    const std::size_t dot = url.rfind('.');
    if (dot == std::string::npos || dot < slash)
        return false;
    base = url.substr(0, slash + 1);
    stem = url.substr(slash + 1, dot - slash - 1);
    extension = url.substr(dot);
    return true;
}

// The result is the reason for a refusal; empty means the address may be used. The tests run on a
// lower-case copy, so a scheme in capitals passes too.
std::string sourceRefusal(const std::string& url)
{
    static const char* const onlyThese = "only https, or plain http to 127.0.0.1, may be used";
    std::string lower = url;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const bool secure = lower.compare(0, 8, "https://") == 0;
    if (!secure && lower.compare(0, 7, "http://") != 0)
        return onlyThese;
    const std::size_t from = secure ? 8 : 7;
    const std::string authority = lower.substr(from, lower.find_first_of("/?#", from) - from);
    if (authority.empty())
        return "the address names no server";
    if (secure)
        return std::string();
    // Plain http only to this machine, named by its address: no user part that would
    // put another host behind it, no name that a resolver could answer otherwise.
    const std::size_t colon = authority.find(':');
    const std::string port = colon == std::string::npos ? std::string() : authority.substr(colon + 1);
    if (authority.substr(0, colon) != "127.0.0.1" || port.find_first_not_of("0123456789") != std::string::npos)
        return onlyThese;
    return std::string();
}

// Tests the parts between slashes or backslashes; an empty result means the name is fine. The loop
// runs one step past the end so that the last part is tested as well: a/../b is refused for its
// "..", and a//b, a trailing slash or an empty name for an empty part.
std::string entryNameProblem(const std::string& name)
{
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\')
            continue;
        const std::string part = name.substr(begin, i - begin);
        if (part.empty())
            return "a part of the name is empty";
        if (part == "." || part == "..")
            return "a part of the name is \"" + part + "\"";
        begin = i + 1;
    }
    return std::string();
}

// Works on bytes, so a UTF-8 letter stored as C3 A9 becomes %C3%A9. Slashes stay, and a percent
// sign becomes %25, so text that is already encoded must not be passed in.
std::string percentEncodePath(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

// False on an error, and out may then hold the part read so far. An empty file is a success with
// empty out.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& out)
{
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    // Opening a folder for reading succeeds, so it has to be turned away here.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return false;
    }
    out.reserve(static_cast<std::size_t>(info.st_size));
    unsigned char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    return ok;
}

bool looksLikeProgram(const unsigned char* bytes, std::size_t length)
{
    return (length >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F') ||
           (length >= 2 && bytes[0] == '#' && bytes[1] == '!');
}

// mkstemp replaces the six X in place and creates the file in the target's own folder, so the
// later rename stays within one file system. When it fails, temp is emptied so that discard does
// not delete a name that was never created.
StagedFile::StagedFile(const std::string& target) : path(target), temp(target + ".XXXXXX")
{
    fd = ::mkstemp(&temp[0]);
    if (fd < 0)
        temp.clear();
}

StagedFile::~StagedFile()
{
    discard();
}

// A failure sticks in ok: later writes are skipped and commit reports Failed, so a caller may
// ignore the result, as writeFileReplacing does.
bool StagedFile::write(const unsigned char* bytes, std::size_t length, std::uint64_t offset)
{
    // Every byte must be taken (a full disk or a quota shows here or in the close).
    ok = ok && fd >= 0 && Kest::pwriteFully(fd, bytes, length, offset);
    return ok;
}

// Ends the staging: afterwards fd is -1, and a second call returns Failed. The target keeps its
// old content until the rename replaces it in one step.
WriteOutcome StagedFile::commit(bool program)
{
    if (fd < 0)
        return WriteOutcome::Failed;
    // mkstemp gives access to the owner only, so the mode is set here: that of the file being
    // replaced, else 0644. A program gains 0755 on top, so an old 0664 becomes 0775.
    mode_t mode = 0644;
    struct stat old;
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    if (program)
        mode |= 0755;
    // The file is not read back, which would only compare the system's page cache with
    // itself.
    ok = ::fchmod(fd, mode) == 0 && ok;
    // The call stands before && so that the file is closed even after an earlier failure. close
    // can report a delayed write error, and fd is cleared at once so that discard does not close
    // the number again.
    ok = ::close(fd) == 0 && ok;
    fd = -1;
    if (!ok) {
        discard();
        return WriteOutcome::Failed;
    }
    WriteOutcome outcome = WriteOutcome::Failed;
    if (::rename(temp.c_str(), path.c_str()) == 0)
        outcome = WriteOutcome::Written;
    else if (::rename(temp.c_str(), (path + ".newest").c_str()) == 0)
        outcome = WriteOutcome::WrittenNewest;
    if (outcome != WriteOutcome::Failed)
        temp.clear();
    discard();
    return outcome;
}

void StagedFile::discard()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!temp.empty()) {
        ::unlink(temp.c_str());
        temp.clear();
    }
}

WriteOutcome writeFileReplacing(const std::string& path, const std::vector<unsigned char>& bytes)
{
    StagedFile file(path);
    if (!file.isOpen())
        return WriteOutcome::Failed;
    file.write(bytes.data(), bytes.size(), 0);
    return file.commit(looksLikeProgram(bytes.data(), bytes.size()));
}

// u may be null; refresh, stop and the list downloader check for it.
Updater::Updater(Kest::MultiThreadDownload& d, UIBase* u, int lang)
    : downloads(d), ui(u), language(lang), listDownloader(*this), fileDownloader(*this)
{
}

std::string Updater::text(int id) const
{
    return LauncherText::load(id, language);
}

// Joins the translated text for the status with the detail as it stands. The length limit is
// applied to wide characters, so no UTF-8 sequence is cut in the middle.
std::string Updater::statusLine() const
{
    int id = 0;
    switch (state.status) {
    case UpdateStatus::Checking: id = LauncherText::StatusChecking; break;
    case UpdateStatus::Updating: id = LauncherText::StatusUpdating; break;
    case UpdateStatus::Failed: id = LauncherText::StatusFailed; break;
    case UpdateStatus::Stopped: id = LauncherText::StatusStopped; break;
    }
    if (id == 0)
        return std::string();
    std::wstring line;
    Kest::utf8ToWide(text(id).c_str(), line);
    line += state.statusDetail.getWString();
    if (line.size() > 2124)
        line.resize(2124);
    std::string out;
    Kest::wideToUtf8(line.c_str(), out);
    return out;
}

void Updater::refresh()
{
    if (ui)
        ui->refresh(state.percent);
}

// Shows the message and marks the run as ended. Unlike stop it neither cancels transfers nor sets
// state.stopped.
void Updater::fatal(const std::string& message)
{
    Kest::showErrorBox(AString(message));
    state.quit = true;
    state.exitCode = -1;
}

// The state is filled in before statusLine is called, which reads it. showNow brings up a window
// still waiting for its timer, so that a stop in the first seconds shows its reason too.
void Updater::stop(const std::string& reason)
{
    std::fprintf(stderr, "Launcher: the update stops: %s\n", reason.c_str());
    state.status = UpdateStatus::Stopped;
    state.statusDetail = AString(reason);
    state.stopped = true;
    state.quit = true;
    state.exitCode = -1;
    downloads.cancelAll();
    if (ui) {
        ui->setStatusText(statusLine());
        ui->showNow();
    }
}

AString Updater::getWorkingFolder()
{
    std::string folder = LauncherSys::currentFolder() + "/";
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    return AString(folder);
}

// Takes the launch parameters by position: 1 run path, 2 program, 3 its parameters, 4 restart
// program, 5 address of the list. Missing ones count as empty. They are checked before the state
// takes them over. An empty address returns false silently, a refused one goes through stop.
bool Updater::setupUpdate(std::vector<std::string> pieces)
{
    pieces.resize(std::max<std::size_t>(pieces.size(), 6));
    if (pieces[0].empty())
        pieces[0] = "0";
    if (pieces[1].empty())
        pieces[1] = "/";
    const std::string& source = pieces[5];
    if (source.empty())
        return false;
    const std::string why = sourceRefusal(source);
    if (!why.empty()) {
        stop("the update source " + source + " is refused: " + why);
        return false;
    }
    std::string base, stem, extension;
    // The stem later becomes a file name in the cache folder, so names that mean a folder are
    // refused: a final part "...7z" would give the stem "..".
    if (!splitListUrl(source, base, stem, extension) || stem.empty() || stem == "." || stem == ".." ||
        stem.find('\\') != std::string::npos) {
        stop("the update source " + source + " is refused: it names no list file");
        return false;
    }
    // The programs started at the end stay inside the run folder.
    for (int i : {2, 4}) {
        const std::string& program = pieces[static_cast<std::size_t>(i)];
        if (!program.empty() && !Kest::isSafeEntryName(program)) {
            stop("the program " + program + " is refused: it must lie inside the installation");
            return false;
        }
    }
    // Every address on the way is held to the rule of the first: a redirect may not lead
    // the update elsewhere.
    // One transfer at a time; the next ones wait in the manager.
    downloads.setMaxRunning(1);
    downloads.setAddressCheck([](const std::string& address) {
        const std::string refusal = sourceRefusal(address);
        return refusal.empty() ? refusal : "the address " + address + " is refused: " + refusal;
    });
    state.listBaseUrl = AString(base);
    state.listStem = AString(stem);
    state.listExtension = AString(extension);

    if (!resolveRunFolder(AString(pieces[1])))
        return false;
    state.cacheFolder = Kest::joinPath(state.runFolder, AString("cache/"));
    ::mkdir(state.cacheFolder.getString().c_str(), 0777);
    downloads.setDownloadFolder(state.cacheFolder);

    state.workFolder = state.runFolder;
    state.runpath = AString(pieces[1]);
    state.exefile = AString(pieces[2]);
    state.exeparams = AString(pieces[3]);
    state.restartfile = AString(pieces[4]);
    return true;
}

// The installation is the working folder if it holds the launcher's own file, otherwise the folder
// in modulePath, which must be set before. With modulePath /opt/game/launcher and no readable
// launcher in the working folder, it becomes /opt/game/. If the file cannot be read there either,
// the run ends.
bool Updater::resolveRunFolder(const AString& runpath)
{
    const std::size_t sep = modulePath.rfind('/');
    const std::string own = sep == std::string::npos ? modulePath : modulePath.substr(sep + 1);
    state.ownFileName = AString(own);
    AString install = getWorkingFolder();
    if (!LauncherSys::canRead(Kest::joinPath(install, state.ownFileName).getString()))
        install = AString(sep == std::string::npos ? std::string("./") : modulePath.substr(0, sep) + "/");
    if (!LauncherSys::canRead(Kest::joinPath(install, state.ownFileName).getString())) {
        fatal(text(LauncherText::GameFilesMissing));
        return false;
    }
    state.runFolder = Kest::joinPath(install, runpath);
    // Stays empty if the run folder does not exist, and insideRunFolder then refuses every path.
    realRunFolder = realFolder(state.runFolder.getString());
    return true;
}

// Only queues the list; the work goes on in the callbacks of listDownloader. The run path "debug"
// skips the update and starts the client at once.
bool Updater::startUpdate()
{
    if (state.runpath.getString() == "debug") {
        startClient();
        return true;
    }
    const AString url(state.listBaseUrl.getString() + state.listStem.getString() + state.listExtension.getString());
    downloads.add(url, &listDownloader, false, AString());
    return true;
}

// A self-update starts restartfile instead of exefile. state.done is set whether or not the
// program starts.
void Updater::startClient()
{
    // A value above 100 makes X11UI::drawBar hide the bar.
    state.percent = 101;
    refresh();
    const AString program =
        Kest::joinPath(state.runFolder, state.selfUpdate ? state.restartfile : state.exefile);
    std::vector<std::string> args{program.getString()};
    for (std::string& a : LauncherSys::splitBlanks(state.exeparams.getString()))
        args.push_back(std::move(a));
    startedProgram = program.getString();
    startedArgs = args;
    if (beforeStart)
        beforeStart();
    int error = 0;
    if (!LauncherSys::spawnProgram(program.getString(), args, state.workFolder.getString(), &error)) {
        state.percent = 99;
        refresh();
        if (error == ENOENT)
            Platform::showMessageBox(0, "Client file not found, check your html code.", "Error");
        else
            std::fprintf(stderr, "Launcher: cannot start %s: %s\n", program.getString().c_str(),
                         std::strerror(error));
    }
    state.done = true;
}

// The list's extension speaks for the packages too, because packageUrl gives them the same one.
bool Updater::packagesAre7z() const
{
    return state.listExtension.wildcardMatch(AString(".7z*"));
}

bool Updater::extractPackageEntry(const AString& packagePath, const AString& entry,
                                  std::vector<unsigned char>& out) const
{
    out.clear();
    if (packagesAre7z()) {
        Kest::C7zFile package;
        return package.open(packagePath) && package.takeFile(entry, out);
    }
    ZipPackage package(packagePath);
    return package.open() && package.readZipEntry(entry, out);
}

// A task that has not stopped yet is not resumed at once but noted for applyPendingResumes. A name
// the manager no longer knows is ignored.
void Updater::resumeTask(const AString& name, float factor)
{
    DownloadInfo* task = downloads.get(name);
    if (!task)
        return;
    if (task->stopped)
        downloads.resume(name, factor);
    else
        pendingResumes.emplace_back(name, factor);
}

void Updater::collectUnpacked()
{
    if (!processor)
        return;
    for (const UnpackResult& result : processor->takeResults())
        applyUnpackResult(result);
}

void Updater::applyUnpackResult(const UnpackResult& result)
{
    const AString task(result.taskName);
    if (result.outcome == UnpackResult::Outcome::Damaged) {
        UpdateItem* item = itemFor(task);
        // Only damage counts towards the limit, not a failed write. With checksumRetries at 2 the
        // first two damaged packages are fetched again and the third is given up, three tries in
        // all.
        if (item && ++item->damaged > checksumRetries) {
            giveUp(task);
            return;
        }
    }
    if (result.outcome != UnpackResult::Outcome::Written) {
        state.status = UpdateStatus::Failed;
        state.statusDetail = AString(result.packageName + (result.outcome == UnpackResult::Outcome::Damaged
                                                               ? " zip crc32 error, Re-download."
                                                               : " write error, Re-download."));
        retryItem(task);
        return;
    }
    // The real unpacked size is added here; the running estimate in item->received goes away with
    // the item.
    state.receivedBytes += result.size;
    state.percent = percentOf(state.receivedBytes, state.totalBytes);
    refresh();
    // Task and item must be gone before startNextDownload, which holds back a waiting entry of the
    // same URL as long as a started one is in the queue.
    downloads.remove(task);
    for (auto it = updateQueue.begin(); it != updateQueue.end(); ++it) {
        if (it->started && it->url == task) {
            updateQueue.erase(it);
            break;
        }
    }
    if (!updateQueue.empty())
        startNextDownload();
    else
        finishRun();
}

// Drops one file and lets the others go on. Its name in failedFiles makes finishRun end in a stop
// instead of starting the client.
void Updater::giveUp(const AString& taskName)
{
    for (auto it = updateQueue.begin(); it != updateQueue.end(); ++it) {
        if (!it->started || it->url != taskName)
            continue;
        const std::string entry = it->record.name();
        std::fprintf(stderr, "Launcher: %s is left as it is: its package did not match the update list in %u tries\n",
                     entry.c_str(), checksumRetries + 1);
        failedFiles.push_back(entry);
        updateQueue.erase(it);
        break;
    }
    downloads.remove(taskName);
    if (!updateQueue.empty())
        startNextDownload();
    else
        finishRun();
}

void Updater::finishRun()
{
    if (failedFiles.empty()) {
        startClient();
        return;
    }
    std::string names;
    for (const std::string& name : failedFiles)
        names += (names.empty() ? "" : ", ") + name;
    stop("the package of " + names + " did not match the update list in " + std::to_string(checksumRetries + 1) +
         " tries");
}

// transferred is cleared so that startNextDownload counts the item as a transfer again and no
// longer among the bytes being unpacked.
void Updater::retryItem(const AString& taskName)
{
    if (UpdateItem* item = itemFor(taskName))
        item->transferred = false;
    resumeTask(taskName, 1.1f);
}

// The list is swapped out because resumeTask may append to pendingResumes again, which would upset
// a loop over the member itself. Tasks that still have not stopped wait for the next call.
void Updater::applyPendingResumes()
{
    std::vector<std::pair<AString, float>> waiting;
    waiting.swap(pendingResumes);
    for (const auto& p : waiting)
        resumeTask(p.first, p.second);
}

// The last part is cut off before the first look, so the file itself is not tested. For
// /opt/game/a/b/f where b does not exist, b is tried first, then a, and a decides.
bool Updater::insideRunFolder(const std::string& path)
{
    if (realRunFolder.empty())
        return false;
    // The nearest folder on the way that exists decides: a link inside the installation
    // must not lead the write or the delete out of it.
    std::string folder = path;
    for (;;) {
        const std::size_t sep = folder.rfind('/');
        if (sep == std::string::npos)
            return false;
        folder.erase(sep);
        if (folder.empty())
            return false;
        struct stat info;
        // lstat also finds a link whose target is gone; realFolder then returns empty and the path
        // counts as outside.
        if (::lstat(folder.c_str(), &info) == 0) {
            // Most entries share their folders: each folder is resolved once per run.
            auto known = resolvedFolders.find(folder);
            if (known != resolvedFolders.end())
                return known->second;
            const std::string real = realFolder(folder);
            // The added slash keeps /opt/game2 from passing as part of /opt/game.
            const bool inside = !real.empty() && (real == realRunFolder ||
                                                  real.compare(0, realRunFolder.size() + 1, realRunFolder + "/") == 0);
            resolvedFolders.emplace(folder, inside);
            return inside;
        }
    }
}

// Only the last part of the entry name goes into the URL: data/maps/a b.txt is fetched as
// a%20b.txt plus the list's extension. Entries of one file name in different folders therefore
// meet at one address.
AString Updater::packageUrl(const std::string& entryName) const
{
    return AString(state.listBaseUrl.getString() + percentEncodePath(Kest::entryBaseName(entryName)) +
                   state.listExtension.getString());
}

// Groups the usable entries by package address and returns the names in groups whose MD5 sums
// differ. If x/a and y/a have different content, both are left out, since one package can match
// only one of them. The pointers refer into list, which must stay unchanged meanwhile.
std::set<std::string> Updater::findSharedAddresses(const std::map<std::string, Kest::ArchiveRecord>& list)
{
    std::map<std::string, std::vector<const Kest::ArchiveRecord*>> byAddress;
    for (const auto& entry : list)
        if (!entry.second.deleted() && Kest::isSafeEntryName(entry.first) && entryNameProblem(entry.first).empty())
            byAddress[packageUrl(entry.first).getString()].push_back(&entry.second);
    std::set<std::string> shared;
    std::string named;
    for (const auto& group : byAddress) {
        const std::vector<const Kest::ArchiveRecord*>& records = group.second;
        bool differ = false;
        for (const Kest::ArchiveRecord* r : records)
            differ = differ || std::memcmp(r->md5(), records.front()->md5(), 16) != 0;
        // Files of one content may share their package; files of two contents cannot.
        if (!differ)
            continue;
        std::string names;
        for (const Kest::ArchiveRecord* r : records) {
            shared.insert(r->name());
            names += (names.empty() ? "" : " and ") + r->name();
        }
        named += (named.empty() ? "" : "; ") + names + " (" + group.first + ")";
    }
    if (!shared.empty()) {
        const std::string text = "Update list error: these files would share one package address, so they are "
                                 "left as they are: " +
                                 named;
        std::fprintf(stderr, "Launcher: %s\n", text.c_str());
        Kest::showErrorBox(AString(text));
    }
    return shared;
}

// Walks the list once, deletes what it marks as deleted and queues what is absent or differs in
// MD5. The result is true even after fatal, so the caller has to look at state.quit.
bool Updater::collectOutdatedFiles(const std::map<std::string, Kest::ArchiveRecord>& list)
{
    updateQueue.clear();
    resolvedFolders.clear();
    checkingUrls.clear();
    checkingBytes = 0;
    checkingStopped = false;
    const std::set<std::string> shared = findSharedAddresses(list);
    for (const auto& entry : list) {
        const std::string& name = entry.first;
        const Kest::ArchiveRecord& record = entry.second;
        if (name.empty()) {
            Kest::showErrorBox(AString("Update packge has error, some file name is empty in idx."));
            continue;
        }
        if (!Kest::isSafeEntryName(name))
            continue;
        // One bad record never stops the update: it is named and skipped.
        const std::string problem = entryNameProblem(name);
        if (!problem.empty()) {
            std::fprintf(stderr, "Launcher: the list entry \"%s\" is skipped: %s\n", name.c_str(), problem.c_str());
            continue;
        }
        if (shared.count(name))
            continue;
        const AString localPath = Kest::joinPath(state.runFolder, AString(name));
        const std::string path = localPath.getString();
        if (!insideRunFolder(path))
            continue;
        struct stat info;
        const bool exists = ::lstat(path.c_str(), &info) == 0;
        if (record.deleted()) {
            // The lstat above does not follow links, so a link is removed itself and its target
            // stays.
            if (exists && !S_ISDIR(info.st_mode))
                ::unlink(path.c_str());
            continue;
        }
        bool fetch = !exists;
        if (exists) {
            std::vector<unsigned char> bytes;
            if (!readWholeFile(path, bytes)) {
                fatal(text(LauncherText::CannotOpenFile) + path);
                return true;
            }
            unsigned char digest[16];
            Kest::md5Digest(bytes.data(), bytes.size(), digest);
            fetch = std::memcmp(digest, record.md5(), 16) != 0;
        }
        if (!fetch)
            continue;
        UpdateItem item;
        item.record = record;
        // The whole last part: a "?" in it is part of the file's name, not a query.
        item.name = AString(Kest::entryBaseName(name));
        item.url = packageUrl(name);
        item.localPath = localPath;
        const std::size_t sep = name.find_last_of("/\\");
        item.localFolder =
            Kest::joinPath(state.runFolder, AString(sep == std::string::npos ? std::string() : name.substr(0, sep)));
        updateQueue.push_back(std::move(item));
        if (startWhileCollecting)
            startWhileChecking(updateQueue.back());
    }
    return true;
}

// Starts transfers until one does not fit; after that no more start here, which keeps the list's
// order. With a byte limit of 100, sizes 60 and 30 start and a following 20 ends it, as 110
// exceeds 100. The byte limit does not apply to the first file, so a single large one can still
// start.
void Updater::startWhileChecking(UpdateItem& item)
{
    if (checkingStopped)
        return;
    const std::uint64_t size = recordSize(item.record);
    // Two entries of one file name share a package URL: the second waits until the first
    // one's task is gone, and the files after it wait behind it.
    if (checkingUrls.size() >= kMaxUnpacking ||
        (!checkingUrls.empty() && checkingBytes + size > kMaxUnpackingBytes) ||
        checkingUrls.count(item.url.getString())) {
        checkingStopped = true;
        return;
    }
    checkingUrls.insert(item.url.getString());
    checkingBytes += size;
    item.started = true;
    downloads.add(item.url, &fileDownloader, state.cacheFolder, AString(), false);
}

// The list file is deleted whether or not it could be read, and an empty list is treated as a
// broken one.
void Updater::processUpdateList(const AString& listPath)
{
    state.totalBytes = 0;
    state.receivedBytes = 0;
    state.percent = 0;
    std::map<std::string, Kest::ArchiveRecord> list;
    try {
        Kest::readListFile(listPath, list, Kest::ListVariant::Updater);
    } catch (const std::exception&) {
        list.clear();
        ::unlink(listPath.getString().c_str());
        fatal(text(LauncherText::ListFileError));
        return;
    }
    ::unlink(listPath.getString().c_str());
    if (list.empty()) {
        fatal(text(LauncherText::ListFileError));
        return;
    }
    // Only a list with an entry of the updater's own name can make this a self-update,
    // which fetches other files than the list order gives; otherwise the first file is
    // fetched while the rest of the installation is checked.
    const std::string own = state.ownFileName.getString();
    startWhileCollecting = true;
    for (const auto& entry : list)
        if (Kest::entryBaseName(entry.first) == own)
            startWhileCollecting = false;
    collectOutdatedFiles(list);
    startWhileCollecting = false;
    if (state.quit)
        return;

    const std::string restart = Kest::entryBaseName(state.restartfile.getString());
    for (const UpdateItem& item : updateQueue) {
        if (item.name.getString() == own) {
            state.selfUpdate = true;
            break;
        }
    }
    // A self-update keeps just the launcher and the restart program. None of the dropped items has
    // a transfer running, because the launcher's name in the list turned early starts off above.
    if (state.selfUpdate) {
        std::deque<UpdateItem> kept;
        for (UpdateItem& item : updateQueue) {
            const std::string n = item.name.getString();
            if (n == own || (!restart.empty() && n == restart))
                kept.push_back(std::move(item));
        }
        updateQueue.swap(kept);
    }
    for (const UpdateItem& item : updateQueue)
        state.totalBytes += recordSize(item.record);

    if (!updateQueue.empty())
        startNextDownload();
    else
        startClient();
}

// Looks only at started items: a waiting one may have the same URL and must not receive the
// other's events. The pointer is good until the queue is changed.
UpdateItem* Updater::itemFor(const AString& taskName)
{
    for (UpdateItem& item : updateQueue)
        if (item.started && item.url == taskName)
            return &item;
    return nullptr;
}

// Tops the transfers up to kTransfersQueued. With a processor it holds back while too many
// packages or bytes are being unpacked; applyUnpackResult calls it again as files are settled.
// Extra calls do no harm, since started items are skipped.
void Updater::startNextDownload()
{
    std::size_t queued = 0;
    std::uint64_t unpacking = 0;
    for (const UpdateItem& item : updateQueue) {
        if (item.started && !item.transferred)
            ++queued;
        else if (item.transferred)
            unpacking += recordSize(item.record);
    }
    if (processor && (processor->outstanding() >= kMaxUnpacking || unpacking >= kMaxUnpackingBytes))
        return;
    for (UpdateItem& item : updateQueue) {
        if (queued >= kTransfersQueued)
            return;
        if (item.started)
            continue;
        // Two entries of one file name share a package URL: the second waits until the
        // first one's task is gone.
        for (const UpdateItem& other : updateQueue)
            if (other.started && other.url == item.url)
                return;
        item.started = true;
        ++queued;
        // The cache folder exists (setupUpdate made it): the form of add that would make
        // the folders on the way again for every file is not needed here.
        downloads.add(item.url, &fileDownloader, state.cacheFolder, AString(), false);
    }
}

// The list downloader.

void ClientUpdateListDownloader::onBeginThread(const DownloadInfo&)
{
    updater.state.percent = 0;
    updater.state.status = UpdateStatus::Updating;
    updater.state.statusDetail = AString();
}

void ClientUpdateListDownloader::onWrite(const DownloadInfo& info, unsigned int)
{
    updater.state.percent = percentOf(info.received, info.total);
}

void ClientUpdateListDownloader::onFinishDownload(const DownloadInfo& info)
{
    UpdateState& s = updater.state;
    s.percent = 100;
    if (updater.ui)
        updater.ui->refresh(s.percent);
    const AString listPath = Kest::joinPath(s.cacheFolder, s.listStem);
    const std::string package = info.filePath.getString();
    std::vector<unsigned char> bytes;
    if (!updater.extractPackageEntry(info.filePath, s.listStem, bytes)) {
        ::unlink(package.c_str());
        s.status = UpdateStatus::Failed;
        s.statusDetail = AString("list file zip crc32 error, Re-download.");
        updater.resumeTask(info.name, 1.1f);
        return;
    }
    // WrittenNewest is not enough here: processUpdateList reads listPath itself, which the new
    // list would not have reached.
    if (writeFileReplacing(listPath.getString(), bytes) != WriteOutcome::Written) {
        ::unlink(package.c_str());
        s.status = UpdateStatus::Failed;
        s.statusDetail = AString("list file write error, Re-download.");
        updater.resumeTask(info.name, 1.1f);
        return;
    }
    ::unlink(package.c_str());
    updater.processUpdateList(listPath);
    updater.downloads.remove(info.name);
}

// A refused address ends the run; other errors are retried, with no count kept.
void ClientUpdateListDownloader::onDownloadFailed(const DownloadInfo& info)
{
    if (info.refused) {
        updater.stop(info.fileName.getString() + " " + info.error.getString());
        return;
    }
    updater.resumeTask(info.name, 1.2f);
    updater.state.status = UpdateStatus::Failed;
    updater.state.statusDetail = AString(info.fileName.getString() + " " + info.error.getString());
}

// The file downloader.

void ClientUpdateFileDownloader::onBeginDownload(const DownloadInfo& info)
{
    updater.state.status = UpdateStatus::Updating;
    updater.state.statusDetail = AString();
    UpdateItem* item = updater.itemFor(info.name);
    if (!item)
        return;
    item->received = 0;
    // Converts packed bytes into unpacked ones: a 1000 byte package for a 3000 byte file gives 3,
    // so a write of 200 counts as 600. Without a known total the factor stays 0, and the
    // percentage moves only when the file is in place.
    item->factor = 0.0;
    if (info.total > 0)
        item->factor = static_cast<double>(recordSize(item->record)) /
                       static_cast<double>(static_cast<std::uint32_t>(info.total));
}

void ClientUpdateFileDownloader::onWrite(const DownloadInfo& info, unsigned int bytes)
{
    UpdateState& s = updater.state;
    s.statusDetail = AString(std::to_string(static_cast<long long>(static_cast<double>(info.speed))) + " KB/s");
    // Two transfers follow each other so closely that their events may come in one pass:
    // each package counts for its own file.
    UpdateItem* item = updater.itemFor(info.name);
    if (!item)
        return;
    item->received += static_cast<std::uint64_t>(item->factor * bytes);
    s.percent = percentOf(s.receivedBytes + item->received, s.totalBytes);
}

void ClientUpdateFileDownloader::onFinishDownload(const DownloadInfo& info)
{
    updater.state.statusDetail = info.fileName;
    UpdateItem* queued = updater.itemFor(info.name);
    if (!queued)
        return;
    queued->transferred = true;
    UnpackJob job;
    job.taskName = info.name.getString();
    job.packagePath = info.filePath.getString();
    job.entryName = queued->name.getString();
    std::memcpy(job.md5.data(), queued->record.md5(), 16);
    job.localPath = queued->localPath.getString();
    job.localFolder = queued->localFolder.getString();
    job.sevenZip = updater.packagesAre7z();
    // submit comes before startNextDownload so that outstanding already includes this package.
    // Without a processor the unpacking runs right here, and the callback returns only after the
    // result has been applied.
    if (updater.processor) {
        // The next file's transfer runs while this one is unpacked and written.
        updater.processor->submit(std::move(job));
        updater.startNextDownload();
    } else {
        updater.applyUnpackResult(unpackAndWrite(job));
    }
}

void ClientUpdateFileDownloader::onDownloadFailed(const DownloadInfo& info)
{
    if (info.refused) {
        updater.stop(info.fileName.getString() + ", " + info.error.getString());
        return;
    }
    updater.resumeTask(info.name, 1.1f);
    updater.state.status = UpdateStatus::Failed;
    updater.state.statusDetail = AString(info.fileName.getString() + ", " + info.error.getString());
}

} // namespace Launcher
