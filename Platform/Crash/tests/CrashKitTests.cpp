#include "Crash/CrashHandler.h"
#include "Crash/ReportSender.h"
#include "LocalHttpServer.h"
#include "QorTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

using QorTest::readText;
using QorTest::writeText;

} // namespace

// --- The signal handler -------------------------------------------------------------------

TEST(CrashHandler, FatalSignalWritesDumpAndEndsWithTheSignal)
{
    QorTest::TempDir dir("qor-crashkit");
    const std::string folder = dir.path() + "/dump";
    struct Case {
        const char* name;
        int signal;
    };
    const Case cases[] = {{"null write", SIGSEGV}, {"abort", SIGABRT}, {"uncaught exception", SIGABRT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        const pid_t child = ::fork();
        if (child == 0) {
            Platform::CrashHandlerConfig config;
            config.dumpFolder = folder;
            if (!Platform::installCrashHandler(config)) {
                ::_exit(3);
            }
            if (std::string(c.name) == "null write") {
                volatile int* volatile nowhere = nullptr;
                *nowhere = 1;
            } else if (std::string(c.name) == "abort") {
                std::abort();
            } else {
                // An exception that leaves a thread's function ends in std::terminate.
                std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
        EXPECT_EQ(c.signal, WTERMSIG(status));
        std::vector<fs::path> dumps;
        for (const auto& entry : fs::directory_iterator(folder)) {
            dumps.push_back(entry.path());
        }
        ASSERT_EQ(1u, dumps.size());
        EXPECT_EQ(".dmp", dumps[0].extension());
        const std::string dump = readText(dumps[0]);
        EXPECT_EQ(0u, dump.find("QORDUMP 1\nsignal " + std::to_string(c.signal) + "\n"));
        EXPECT_NE(std::string::npos, dump.find("\npid " + std::to_string(child) + "\n"));
        EXPECT_NE(std::string::npos, dump.find("\nrip 0x"));
        EXPECT_NE(std::string::npos, dump.find("\nbacktrace\n"));
        // The memory map names the test program itself.
        EXPECT_NE(std::string::npos, dump.find("CrashKitTests"));
        EXPECT_EQ(dump.size() - 4, dump.rfind("end\n"));
    }
}

// --- The report sender ---------------------------------------------------------------------

TEST(ReportSender, CheckpointFilesAreReadAsWritten)
{
    QorTest::TempDir dir("qor-crashkit");
    const std::string file = dir.path() + "/config.crs";
    struct Case {
        const char* name;
        const char* content; // null: no file
        int date;
        int count;
    };
    const Case cases[] = {
        {"no file", nullptr, -1, 0},
        {"good file", "GBP1\n20261214\n4\n", 20261214, 4},
        {"wrong first line", "GBP2\n20261214\n4\n", -1, 0},
        {"unreadable date", "GBP1\nyesterday\n4\n", -1, 4},
        {"unreadable count", "GBP1\n20261214\nfour\n", 20261214, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        if (c.content) {
            writeText(file, c.content);
        }
        Platform::ReportSender sender(file);
        EXPECT_EQ(c.date, sender.lastDate());
        EXPECT_EQ(c.count, sender.count());
    }
}

TEST(ReportSender, DailyLimitThrottlesBeforeAnythingElse)
{
    QorTest::TempDir dir("qor-crashkit");
    const std::string file = dir.path() + "/config.crs";
    writeText(file, "GBP1\n20261214\n6\n");
    Platform::ReportSender sender(file);
    sender.setMaxReportsPerDay(6);
    sender.setTodayForTesting(20261214);
    // Throttled is answered even without an address: this is how the client asks.
    EXPECT_EQ(Platform::ReportSender::Throttled, sender.sendCrashReport("", {}, "", ""));
    // The next day the count starts again; an empty address then fails without sending.
    sender.setTodayForTesting(20261215);
    EXPECT_EQ(Platform::ReportSender::Failed, sender.sendCrashReport("", {}, "", ""));
    EXPECT_EQ("GBP1\n20261214\n6\n", readText(file));
}

TEST(ReportSender, UploadPostsTheFormAndCountsSuccessesOnly)
{
    QorTest::TempDir dir("qor-crashkit");
    const std::string file = dir.path() + "/config.crs";
    const std::string zip = dir.path() + "/report.zip";
    writeText(zip, std::string("PK\x03\x04 zipped bytes", 17));
    LocalHttpServer ok(200);
    LocalHttpServer refused(403);
    LocalHttpServer broken(500);
    Platform::ReportSender sender(file);
    sender.setMaxReportsPerDay(6);
    sender.setTodayForTesting(20261214);
    const std::map<std::string, std::string> fields = {{"acl", "private"}, {"key", "qor/${filename}"}};

    EXPECT_EQ(Platform::ReportSender::Rejected, sender.sendCrashReport(refused.url(), fields, zip, "file"));
    EXPECT_EQ(Platform::ReportSender::Failed, sender.sendCrashReport(broken.url(), fields, zip, "file"));
    EXPECT_FALSE(fs::exists(file));
    // Addresses other than http and https are not used.
    EXPECT_EQ(Platform::ReportSender::Failed, sender.sendCrashReport("file://" + zip, fields, zip, "file"));

    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(Platform::ReportSender::Succeeded, sender.sendCrashReport(ok.url(), fields, zip, "file"));
        EXPECT_EQ("GBP1\n20261214\n" + std::to_string(i) + "\n", readText(file));
    }
    EXPECT_EQ(Platform::ReportSender::Throttled, sender.sendCrashReport(ok.url(), fields, zip, "file"));
    ASSERT_EQ(6u, ok.requests().size());

    const std::string request = ok.requests()[0];
    EXPECT_EQ(0u, request.find("POST /upload HTTP/1.1\r\n"));
    EXPECT_NE(std::string::npos, request.find("multipart/form-data; boundary="));
    EXPECT_EQ("private", formField(request, "acl"));
    EXPECT_EQ("qor/${filename}", formField(request, "key"));
    EXPECT_EQ(std::string("PK\x03\x04 zipped bytes", 17), formField(request, "file"));
    EXPECT_NE(std::string::npos, request.find("filename=\"report.zip\""));

    // A new day resets the count.
    sender.setTodayForTesting(20261215);
    EXPECT_EQ(Platform::ReportSender::Succeeded, sender.sendCrashReport(ok.url(), fields, zip, "file"));
    EXPECT_EQ("GBP1\n20261215\n1\n", readText(file));
}
