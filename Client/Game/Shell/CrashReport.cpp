/*
 * Packs a crashed client's dump and log into a zip, asks the player and uploads the zip on Yes.
 * The work is split between two processes: installCrashHandler() sets up the handler that names a
 * reporter program, and crashReporterMain() is that program's body. It waits for the crashed
 * process, settles the installation root and hands the dump to onCrashDumpWritten(), which does
 * the packing, asking and sending. PathDefine must exist before LanguageTable, whose constructor
 * takes the root, and both before any text is looked up.
 */
#include "CrashReport.h"

#include "Crash/CrashHandler.h"
#include "Crash/ReportSender.h"
#include "DynamicProperty.h"
#include "GlobalDefine.h"
#include "KestUtil.h"
#include "LocalizedText.h"
#include "PathDefine.h"
#include "System/MessageBox.h"
#include "TextFormat.h"
#include "TextHelpers.h"

#include <minizip/zip.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace {

std::string narrow(const std::wstring& w)
{
    return Kest::AString(w).toUtf8();
}

zipFile asZip(void* p)
{
    return static_cast<zipFile>(p);
}

// True once the process has gone (or only its exit status is left).
bool processEnded(long pid)
{
    // The kernel removes this file together with the process, so failing to open it counts as
    // ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return true;
    }
    std::string line;
    std::getline(stat, line);
    // The program's name stands in parentheses and may itself hold spaces or ')', so only the last
    // ')' marks its end. In "4711 (a) b) Z 1" that is index 10, and the state letter is at index
    // 12.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) {
        return true;
    }
    const char state = line[close + 2];
    // A zombie keeps its entry in /proc until its parent collects it, but it holds no files, locks
    // or connections any more, so waiting longer would gain nothing.
    return state == 'Z' || state == 'X';
}

std::string setting(const DynamicProperty& bag, const char* key)
{
    // Type 3 is a string. A missing key and one of another type both give empty text, so the
    // caller has one case to handle.
    return bag.isExist(key) && bag.get(key).type() == 3 ? bag.get(key).getString() : std::string();
}

std::string utf8(const Kest::AString& s)
{
    return s.toUtf8();
}

} // namespace

// The path is tidied as text alone, without looking at the disk or following links:
// "/opt/qor/Bin/Rel/../../dump/a1.zip" reads as "/opt/qor/dump/a1.zip". Only the question adds the
// second text.
std::string crashReportText(const std::string& zipPath, bool ask)
{
    // The dump folder is named from the program's folder ("Bin/Rel/../../dump/"): the
    // player reads the folder it is.
    const std::string tidy = std::filesystem::path(zipPath).lexically_normal().string();
    std::string text = utf8(getText("CRASH_ERROR_TEXT1")) + tidy;
    if (ask) {
        text += utf8(getText("CRASH_ERROR_TEXT2"));
    }
    return text;
}

std::string crashSendFailedText(const Platform::ReportSender::Failure& failure)
{
    using Kind = Platform::ReportSender::Failure::Kind;
    // Stays empty for Kind::None, and the box then shows the headline without a second line.
    Kest::AString reason;
    switch (failure.kind) {
    case Kind::None:
        break;
    case Kind::Throttled:
        reason = getText("CRASH_SEND_THROTTLED");
        break;
    case Kind::NoAddress:
        reason = getText("CRASH_SEND_NOADDRESS");
        break;
    case Kind::AddressNotAllowed:
        reason = formatText(getText("CRASH_SEND_ADDRESS_REFUSED"), failure.detail);
        break;
    case Kind::RedirectNotAllowed:
        reason = formatText(getText("CRASH_SEND_REDIRECT_REFUSED"), failure.detail);
        break;
    case Kind::TooManyRedirects:
        reason = getText("CRASH_SEND_REDIRECTS");
        break;
    case Kind::Network:
        reason = formatText(getText("CRASH_SEND_NETWORK"), failure.detail);
        break;
    case Kind::Rejected:
        reason = formatText(getText("CRASH_SEND_REJECTED"), failure.status);
        break;
    case Kind::ServerError:
        reason = formatText(getText("CRASH_SEND_SERVER_ERROR"), failure.status);
        break;
    }
    std::string text = utf8(getText("CRASH_ERROR_SENDFAILD"));
    if (!reason.empty()) {
        text += "\n" + utf8(reason);
    }
    return text;
}

CZLib::CZLib() = default;

CZLib::~CZLib()
{
    close();
}

bool CZLib::open(const std::wstring& path)
{
    // An archive still open is finished first; otherwise its handle would be lost and its file
    // left incomplete.
    close();
    zip = zipOpen64(narrow(path).c_str(), APPEND_STATUS_CREATE);
    return zip != nullptr;
}

bool CZLib::addFile(const std::wstring& path)
{
    if (!zip) {
        return false;
    }
    const std::string file = narrow(path);
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) {
        return false;
    }
    Kest::AString folder;
    Kest::AString name;
    Kest::splitPath(Kest::AString(path), folder, name);

    // Zeroed, so an entry whose file cannot be examined is still added, just without a real date.
    zip_fileinfo info{};
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        std::tm local{};
        localtime_r(&st.st_mtime, &local);
        info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        // The tm structure counts years from 1900, so 124 becomes 2024. The month needs no such
        // shift, as both sides count from 0.
        info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    }
    // The last argument turns on zip64 for this entry: its size is not declared beforehand, and
    // without the flag an entry could not pass 4 GiB.
    bool ok = zipOpenNewFileInZip64(asZip(zip), name.toUtf8().c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, 9, 1) == ZIP_OK;
    if (ok) {
        char buffer[4096];
        for (;;) {
            const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
            // Zero means either the end of the file or a read error; ferror() below tells them
            // apart.
            if (n == 0) {
                break;
            }
            if (zipWriteInFileInZip(asZip(zip), buffer, static_cast<unsigned>(n)) != ZIP_OK) {
                ok = false;
                break;
            }
        }
        // A complete copy ends at the end of the file, whatever the last block's size.
        if (std::ferror(in)) {
            ok = false;
        }
        // Closing writes out what the compressor still holds, so it can fail even after every
        // write succeeded.
        if (zipCloseFileInZip(asZip(zip)) != ZIP_OK) {
            ok = false;
        }
    }
    if (std::fclose(in) != 0) {
        ok = false;
    }
    return ok;
}

void CZLib::close()
{
    if (zip) {
        // Writes the zip's central directory, the index that readers look for. Clearing the
        // pointer afterwards lets close() run again from open() or the destructor without harm.
        zipClose(asZip(zip), nullptr);
        zip = nullptr;
    }
}

CrashUploadSettings readCrashUploadSettings(const Kest::AString& root)
{
    DynamicProperty bag;
    readSettingsFile(Kest::joinPath(root, Kest::AString("crash.qor")), bag);
    CrashUploadSettings s;
    s.url = setting(bag, "UploadUrl");
    s.accessKeyId = setting(bag, "AccessKeyId");
    s.policy = setting(bag, "Policy");
    s.signature = setting(bag, "Signature");
    return s;
}

bool installCrashHandler()
{
    const std::string program = PathDefine::currentProgramFile();
    // Both paths below are built from the program's own folder, not the working directory. Without
    // a '/' there is no folder to build on and nothing is installed.
    const std::size_t cut = program.rfind('/');
    if (cut == std::string::npos) {
        return false;
    }
    const std::string folder = program.substr(0, cut);
    Platform::CrashHandlerConfig config;
    config.dumpFolder = folder + "/../../dump/";
    config.reporterProgram = folder + "/QorCrashReport";
    // The configuration keeps the reporter's name only if this process may execute it at this
    // moment.
    if (::access(config.reporterProgram.c_str(), X_OK) != 0) {
        config.reporterProgram.clear();
    }
    return Platform::installCrashHandler(config);
}

bool onCrashDumpWritten(const std::string& folder, const std::string& id, Platform::ReportSender& sender,
                        bool succeeded)
{
    if (!PathDefine::getSingletonPtr()) {
        new PathDefine();
    }
    const Kest::AString root = PathDefine::getSingleton().rootPath;
    if (!LanguageTable::getSingletonPtr()) {
        new LanguageTable(root);
    }
    std::string base = folder;
    // An empty folder stays empty, which keeps the paths relative; adding '/' would point them at
    // the file system's root. With "/opt/qor/dump" and "a1" the files are "/opt/qor/dump/a1.dmp"
    // and "/opt/qor/dump/a1.zip".
    if (!base.empty() && base.back() != '/') {
        base.push_back('/');
    }
    const std::string zipPath = base + id + ".zip";
    CZLib zip;
    zip.open(Kest::AString(zipPath).getWString());
    zip.addFile(Kest::AString(base + id + ".dmp").getWString());
    // The engine keeps its log open: pack a copy.
    const std::string log = utf8(Kest::joinPath(root, Kest::AString("Kest.log")));
    const std::string back = utf8(Kest::joinPath(root, Kest::AString("KestBack.log")));
    {
        // The inner block closes both streams, so the copy is fully written before addFile() reads
        // it.
        std::ifstream in(log, std::ios::binary);
        if (in) {
            std::ofstream out(back, std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
        }
    }
    zip.addFile(Kest::AString(back).getWString());
    // Closed here and not left to the destructor: the upload below reads the file by its path
    // while the object still lives, and needs the finished archive.
    zip.close();

    LanguageTable::getSingleton().setLanguage(getUserLanguage());
    const std::string caption = utf8(getText("CRASH_ERROR_TITLE"));
    const Platform::WindowId owner = Platform::activeWindow();

    // The limit is tested before the question, so the player is not asked to agree to an upload
    // that would then be refused. Only Throttled stops here; any other result of this call without
    // an address goes on to the question.
    if (sender.sendCrashReport("", {}, "", "") == Platform::ReportSender::Throttled) {
        std::fprintf(stderr, "crash report: today's limit reached, %s kept\n", zipPath.c_str());
        Platform::showMessageBox(owner, crashReportText(zipPath, false), caption,
                                 Platform::MessageBoxButtons::Ok, Platform::MessageBoxIcon::Error);
        return succeeded;
    }
    // Nobody to ask means no consent, unless the unattended run says otherwise.
    const char* unattended = std::getenv("QOR_CRASH_REPORT_ANSWER");
    // Only the exact text "yes" counts as consent; "YES", "1" or an unset variable all leave No.
    const int fallback =
        unattended && std::string(unattended) == "yes" ? Platform::kAnswerYes : Platform::kAnswerNo;
    const int answer = Platform::showMessageBox(owner, crashReportText(zipPath, true), caption,
                                                Platform::MessageBoxButtons::YesNo,
                                                Platform::MessageBoxIcon::Error, fallback);
    if (answer != Platform::kAnswerYes) {
        return succeeded;
    }
    const CrashUploadSettings upload = readCrashUploadSettings(root);
    // The form fields of an S3 browser upload. The service itself replaces ${filename} with the
    // uploaded file's name, so a1.zip is stored as "qor/a1.zip". Key and acl must satisfy the
    // signed policy, so changing them here may call for a newly signed one. Status 200 is asked
    // for because the service would otherwise answer 204.
    const std::map<std::string, std::string> fields = {
        {"key", "qor/${filename}"},
        {"acl", "private"},
        {"AWSAccessKeyId", upload.accessKeyId},
        {"Policy", upload.policy},
        {"Signature", upload.signature},
        {"success_action_status", "200"},
    };
    const Platform::ReportSender::Result result = sender.sendCrashReport(upload.url, fields, zipPath, "file");
    std::fprintf(stderr, "crash report: upload result %d\n", static_cast<int>(result));
    if (result == Platform::ReportSender::Succeeded) {
        Platform::showMessageBox(owner, utf8(getText("CRASH_ERROR_SENDOK")), caption,
                                 Platform::MessageBoxButtons::Ok, Platform::MessageBoxIcon::Information);
    } else {
        Platform::showMessageBox(owner, crashSendFailedText(sender.lastFailure()), caption,
                                 Platform::MessageBoxButtons::Ok, Platform::MessageBoxIcon::Warning);
    }
    return succeeded;
}

int crashReporterMain(int argc, char** argv)
{
    // Index of the first argument not yet consumed. For "--root /opt/qor a1.dmp 4711" argc is 5
    // and the index moves to 3, which leaves exactly the two required arguments.
    int at = 1;
    std::string root;
    if (argc > at + 1 && std::string(argv[at]) == "--root") {
        root = argv[at + 1];
        at += 2;
    }
    if (argc != at + 2) {
        std::fprintf(stderr, "usage: QorCrashReport [--root <folder>] <dump file> <pid>\n");
        return 2;
    }
    const std::string dump = argv[at];
    const long pid = std::strtol(argv[at + 1], nullptr, 10);
    // Wait until the crashed client has gone: the X server then drops its keyboard and
    // pointer grabs, and nothing of it can hold a lock we need.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 20 ms for at most 30 seconds, then goes on anyway, so a client that hangs while
    // dying does not cost the report. A pid that is not a number parses as 0 and skips the wait.
    while (pid > 0 && !processEnded(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (root.empty()) {
        new PathDefine();
    } else {
        // Serve an installation whose programs are at <root>/Bin/Rel.
        new PathDefine(root + "/Bin/Rel/QorCrashReport");
    }
    const std::size_t cut = dump.rfind('/');
    const std::string folder = cut == std::string::npos ? std::string(".") : dump.substr(0, cut);
    std::string id = cut == std::string::npos ? dump : dump.substr(cut + 1);
    // onCrashDumpWritten() adds ".dmp" itself, so it is cut off here: "a1.dmp" gives "a1". A name
    // of just ".dmp" is left whole, as the id would otherwise be empty.
    if (id.size() > 4 && id.compare(id.size() - 4, 4, ".dmp") == 0) {
        id.resize(id.size() - 4);
    }
    Platform::ReportSender sender(folder + "/config.crs");
    // Must come before the call below, which tests the limit first thing after packing.
    sender.setMaxReportsPerDay(kMaxCrashReportsPerDay);
    onCrashDumpWritten(folder, id, sender, true);
    return 0;
}
