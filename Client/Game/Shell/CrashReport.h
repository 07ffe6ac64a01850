#pragma once

#include "KestString.h"

#include <string>

#include "Crash/ReportSender.h"

// The client's small zip writer over minizip.
class CZLib {
public:
    CZLib();
    virtual ~CZLib();
    CZLib(const CZLib&) = delete;
    CZLib& operator=(const CZLib&) = delete;

    // Creates a new zip file, replacing an existing one.
    bool open(const std::wstring& path);
    // Adds the file under its name without folder, deflated at level 9. True when the
    // whole file was copied and the entry ended without error.
    bool addFile(const std::wstring& path);
    void close();

private:
    void* zip = nullptr;
};

// The upload settings of the deployment, read from "crash.qor" in the installation root
// (text form keys "UploadUrl", "AccessKeyId", "Policy", "Signature"); all empty when the
// file is missing, which turns every upload into a failed one.
struct CrashUploadSettings {
    std::string url;
    std::string accessKeyId;
    std::string policy;
    std::string signature;
};
CrashUploadSettings readCrashUploadSettings(const Kest::AString& root);

// The reporter's texts, in the language table's current language. The question (or, with
// `ask` false, the notice when today's limit is reached) names the zip file by its tidied
// path; the failure box says why the report could not be sent.
std::string crashReportText(const std::string& zipPath, bool ask);
std::string crashSendFailedText(const Platform::ReportSender::Failure& failure);

// Reports sent per day at most.
constexpr int kMaxCrashReportsPerDay = 6;

// Installs the crash kit's handler: dumps go to "<root>/dump/", and the reporter program
// "QorCrashReport" beside the client handles each one in a process of its own.
bool installCrashHandler();

// The reporter's work for one dump "<folder>/<id>.dmp": zip it with a copy of the engine
// log, ask the player (unless today's limit is reached) and upload on Yes. Returns
// `succeeded`.
bool onCrashDumpWritten(const std::string& folder, const std::string& id, Platform::ReportSender& sender,
                        bool succeeded);

// The reporter program: [--root <installation root>] <dump file> <crashed pid>.
int crashReporterMain(int argc, char** argv);
