// A test program crashes on purpose; the reporter packs, asks and uploads.
#include "ChildProcess.h"
#include "Crash/ReportSender.h"
#include "DynamicProperty.h"
#include "LocalHttpServer.h"
#include "ProgramTestSupport.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::set<std::string> filesIn(const std::string& folder, const std::string& extension)
{
    std::set<std::string> names;
    if (fs::exists(folder)) {
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().extension() == extension) {
                names.insert(e.path().stem().string());
            }
        }
    }
    return names;
}

std::set<std::string> zipEntries(const std::string& zip)
{
    std::set<std::string> names;
    unzFile in = unzOpen64(zip.c_str());
    if (!in) {
        return names;
    }
    for (int rc = unzGoToFirstFile(in); rc == UNZ_OK; rc = unzGoToNextFile(in)) {
        char name[256];
        unzGetCurrentFileInfo64(in, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
        names.insert(name);
    }
    unzClose(in);
    return names;
}

struct CrashReportTest : ::testing::Test {
    void SetUp() override
    {
        install.installProgram("QorCrashReport");
        std::ofstream(install.root() + "/Kest.log") << "engine log before the crash\n";
        useUploadUrl(server.url());
    }

    // The deployment's upload settings, sending to `url`.
    void useUploadUrl(const std::string& url)
    {
        DynamicProperty deployment;
        deployment.set("UploadUrl", PropertyValue(url));
        deployment.set("AccessKeyId", PropertyValue("AKIAIOSFODNN7EXAMPLE"));
        deployment.set("Policy", PropertyValue("eyJleHBpcmF0aW9uIjoiMjAzMC0wMS0wMSJ9"));
        deployment.set("Signature", PropertyValue("0123456789abcdefghijABCDEFG="));
        std::string text;
        deployment.marshaling(text);
        std::ofstream(install.root() + "/crash.qor", std::ios::binary | std::ios::trunc) << text;
    }

    // Crashes the victim and waits for the reporter's zip of its dump.
    std::string crashOnce()
    {
        const auto before = filesIn(dumpFolder(), ".dmp");
        QorTest::ChildProcess victim(QOR_CRASH_VICTIM, {install.root()}, install.root(), env, errors());
        int status = 0;
        EXPECT_TRUE(victim.wait(20000, status));
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(SIGSEGV, WTERMSIG(status));
        std::string id;
        for (const std::string& name : filesIn(dumpFolder(), ".dmp")) {
            if (!before.count(name)) {
                id = name;
            }
        }
        EXPECT_FALSE(id.empty());
        const std::string zip = dumpFolder() + id + ".zip";
        for (int i = 0; i < 1000 && !fs::exists(zip); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return id;
    }

    std::string dumpFolder() const { return install.root() + "/dump/"; }
    // Where the victim and the reporter it starts write their standard error: the boxes
    // that nobody is there to answer are written there.
    std::string errors() const { return install.root() + "/stderr.txt"; }
    // Waits until the reporter has shown a box holding the text.
    bool shown(const std::string& text) { return waitForText(errors(), text, 20000); }

    ScratchInstallation install;
    LocalHttpServer server{200};
    // The reporter speaks the default language (English) under the C locale.
    std::map<std::string, std::string> env{
        {"QOR_NONINTERACTIVE", "1"}, {"QOR_CRASH_REPORT_ANSWER", "yes"}, {"LC_ALL", "C"}};
};

} // namespace

TEST_F(CrashReportTest, CrashLeavesDumpAndZipAndUploadsTheForm)
{
    const std::string id = crashOnce();
    ASSERT_TRUE(fs::exists(dumpFolder() + id + ".dmp"));
    ASSERT_TRUE(server.waitForRequests(1, 20000));
    EXPECT_EQ((std::set<std::string>{id + ".dmp", "KestBack.log"}), zipEntries(dumpFolder() + id + ".zip"));
    EXPECT_EQ("engine log before the crash\n", readFile(install.root() + "/KestBack.log"));

    const std::string request = server.requests()[0];
    EXPECT_EQ("qor/${filename}", formField(request, "key"));
    EXPECT_EQ("private", formField(request, "acl"));
    EXPECT_EQ("AKIAIOSFODNN7EXAMPLE", formField(request, "AWSAccessKeyId"));
    EXPECT_EQ("eyJleHBpcmF0aW9uIjoiMjAzMC0wMS0wMSJ9", formField(request, "Policy"));
    EXPECT_EQ("0123456789abcdefghijABCDEFG=", formField(request, "Signature"));
    EXPECT_EQ("200", formField(request, "success_action_status"));
    EXPECT_EQ(readFile(dumpFolder() + id + ".zip"), formField(request, "file"));
    EXPECT_NE(std::string::npos, request.find("filename=\"" + id + ".zip\""));

    // The question names the zip by the folder it is in.
    const std::string saved =
        "Qor ran into a problem and has to close. A report of the problem was saved as:\n";
    const std::string ask = "\n\nWould you like to send this report to help us fix the problem?";
    EXPECT_TRUE(shown(saved + dumpFolder() + id + ".zip" + ask)) << readFile(errors());
    EXPECT_TRUE(shown("The error report was sent. Thank you.")) << readFile(errors());

    // The checkpoint counts the report for today (written once the answer has arrived).
    const std::string expected = "GBP1\n" + std::to_string(Platform::ReportSender::todayUtc()) + "\n1\n";
    EXPECT_TRUE(waitForText(dumpFolder() + "config.crs", expected, 10000));
    Platform::ReportSender checkpoint(dumpFolder() + "config.crs");
    EXPECT_EQ(Platform::ReportSender::todayUtc(), checkpoint.lastDate());
    EXPECT_EQ(1, checkpoint.count());
}

TEST_F(CrashReportTest, SeventhCrashOfTheDayIsNotSent)
{
    fs::create_directories(dumpFolder());
    std::ofstream(dumpFolder() + "config.crs") << "GBP1\n" << Platform::ReportSender::todayUtc() << "\n6\n";
    const std::string id = crashOnce();
    ASSERT_TRUE(fs::exists(dumpFolder() + id + ".zip"));
    EXPECT_FALSE(server.waitForRequests(1, 1500));
    EXPECT_EQ("GBP1\n" + std::to_string(Platform::ReportSender::todayUtc()) + "\n6\n",
              readFile(dumpFolder() + "config.crs"));
}

TEST_F(CrashReportTest, AnswerNoKeepsTheFilesAndSendsNothing)
{
    env["QOR_CRASH_REPORT_ANSWER"] = "no";
    const std::string id = crashOnce();
    ASSERT_TRUE(fs::exists(dumpFolder() + id + ".zip"));
    EXPECT_TRUE(fs::exists(dumpFolder() + id + ".dmp"));
    EXPECT_FALSE(server.waitForRequests(1, 1500));
    EXPECT_FALSE(fs::exists(dumpFolder() + "config.crs"));
}

TEST_F(CrashReportTest, FailedSendSaysWhy)
{
    struct Case {
        const char* name;
        int status;
        std::string url; // empty: the server's
        std::string why;
    };
    const Case cases[] = {
        {"refused by the server", 403, "", "The server refused it (HTTP status 403)."},
        {"server failure", 503, "", "The server could not take it (HTTP status 503)."},
        {"plain http elsewhere", 200, "http://localhost:9/upload",
         "Its address, http://localhost:9/upload, is not allowed: "
         "error reports are sent only over https, or over http to this computer."},
        {"no address", 200, "-", "No address to send error reports to is set up."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answerWith(c.status);
        useUploadUrl(c.url.empty() ? server.url() : c.url == "-" ? std::string() : c.url);
        crashOnce();
        EXPECT_TRUE(shown("The error report could not be sent.\n" + c.why)) << readFile(errors());
    }
}
