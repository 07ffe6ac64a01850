/*
 * Tests the crash handler by really crashing child processes, and the report sender by uploading
 * to HTTP servers on this machine. The handler test forks, installs the handler in the child, and
 * has the parent check the signal that ended it and the text of the dump. The sender tests use a
 * checkpoint file in a temporary folder and mostly fix the day by hand, so that limits and day
 * changes are predictable. The last test follows redirects between https and plain http servers
 * and checks where requests arrive, not just what the sender returns.
 */
#include "Crash/CrashHandler.h"
#include "Crash/ReportSender.h"
#include "HttpServer.h"
#include "LocalHttpServer.h"
#include "QorTestSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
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

// A page of this process that may not be touched.
void* untouchablePage()
{
    // PROT_NONE forbids reading and writing alike, so touching the page raises a genuine SIGSEGV
    // with a hardware fault code.
    return ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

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
    // Both SIGABRT cases are needed: abort raises the signal directly, while the exception has to
    // pass through the terminate handler first.
    const Case cases[] = {{"null write", SIGSEGV}, {"abort", SIGABRT}, {"uncaught exception", SIGABRT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the folder, which shows that the install creates it and lets
        // the check below expect exactly one dump.
        fs::remove_all(folder);
        // The crash happens in a child, so the test program survives and its own signal handling
        // is never changed.
        const pid_t child = ::fork();
        if (child == 0) {
            Platform::CrashHandlerConfig config;
            config.dumpFolder = folder;
            // A plain exit is not death by a signal, so a failed install shows up in the parent as
            // exit status 3.
            if (!Platform::installCrashHandler(config)) {
                ::_exit(3);
            }
            if (std::string(c.name) == "null write") {
                // A wild write that faults for real; a null write would be stopped first by
                // the undefined-behaviour checks of the sanitizer build.
                *static_cast<volatile int*>(untouchablePage()) = 1;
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
        // Also fails when the child reaches its final _exit(0), that is, when the crash did not
        // happen.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
        EXPECT_EQ(c.signal, WTERMSIG(status));
        std::vector<fs::path> dumps;
        for (const auto& entry : fs::directory_iterator(folder)) {
            dumps.push_back(entry.path());
        }
        ASSERT_EQ(1u, dumps.size());
        EXPECT_EQ(".dmp", dumps[0].extension());
        const std::string dump = readText(dumps[0]);
        // Position 0 means that the dump starts with this text; for SIGSEGV, number 11 on Linux,
        // that is "QORDUMP 1", then "signal 11".
        EXPECT_EQ(0u, dump.find("QORDUMP 1\nsignal " + std::to_string(c.signal) + "\n"));
        EXPECT_NE(std::string::npos, dump.find("\npid " + std::to_string(child) + "\n"));
        // This register name is written on x86-64 only.
        EXPECT_NE(std::string::npos, dump.find("\nrip 0x"));
        EXPECT_NE(std::string::npos, dump.find("\nbacktrace\n"));
        // The memory map names the test program itself.
        EXPECT_NE(std::string::npos, dump.find("CrashKitTests"));
        // "end" is the last line the handler writes, so finding it in the final 4 bytes shows that
        // the dump was not cut short.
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
    // The last two rows show that date and count are read independently: one bad line resets its
    // own value and leaves the other.
    const Case cases[] = {
        {"no file", nullptr, -1, 0},
        {"good file", "GBP1\n20261214\n4\n", 20261214, 4},
        {"wrong first line", "GBP2\n20261214\n4\n", -1, 0},
        {"unreadable date", "GBP1\nyesterday\n4\n", -1, 4},
        {"unreadable count", "GBP1\n20261214\nfour\n", 20261214, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the case before, without which "no file" would depend on the order
        // of the rows.
        fs::remove(file);
        if (c.content) {
            writeText(file, c.content);
        }
        // The constructor reads the checkpoint, so the file has to be in place by now.
        Platform::ReportSender sender(file);
        EXPECT_EQ(c.date, sender.lastDate());
        EXPECT_EQ(c.count, sender.count());
    }
}

TEST(ReportSender, DailyLimitThrottlesBeforeAnythingElse)
{
    QorTest::TempDir dir("qor-crashkit");
    const std::string file = dir.path() + "/config.crs";
    // Six reports on the day that is set below, with a limit of six: the count only has to reach
    // the limit, not exceed it.
    writeText(file, "GBP1\n20261214\n6\n");
    Platform::ReportSender sender(file);
    sender.setMaxReportsPerDay(6);
    sender.setTodayForTesting(20261214);
    // Throttled is answered even without an address: this is how the client asks.
    EXPECT_EQ(Platform::ReportSender::Throttled, sender.sendCrashReport("", {}, "", ""));
    // The next day the count starts again; an empty address then fails without sending.
    sender.setTodayForTesting(20261215);
    // The stored date no longer matches, so the limit is passed over and the empty address is what
    // fails.
    EXPECT_EQ(Platform::ReportSender::Failed, sender.sendCrashReport("", {}, "", ""));
    // Neither call may touch the checkpoint; even the new day is recorded only with a successful
    // upload.
    EXPECT_EQ("GBP1\n20261214\n6\n", readText(file));
}

TEST(ReportSender, UploadPostsTheFormAndCountsSuccessesOnly)
{
    QorTest::TempDir dir("qor-crashkit");
    const std::string file = dir.path() + "/config.crs";
    const std::string zip = dir.path() + "/report.zip";
    // The length is given by hand: 4 bytes of prefix and 13 of text make 17.
    writeText(zip, std::string("PK\x03\x04 zipped bytes", 17));
    LocalHttpServer ok(200);
    LocalHttpServer refused(403);
    LocalHttpServer broken(500);
    Platform::ReportSender sender(file);
    sender.setMaxReportsPerDay(6);
    sender.setTodayForTesting(20261214);
    // The second value has to arrive literally; nothing on the way may expand the placeholder.
    const std::map<std::string, std::string> fields = {{"acl", "private"}, {"key", "qor/${filename}"}};

    EXPECT_EQ(Platform::ReportSender::Rejected, sender.sendCrashReport(refused.url(), fields, zip, "file"));
    EXPECT_EQ(Platform::ReportSender::Failed, sender.sendCrashReport(broken.url(), fields, zip, "file"));
    // A 4xx and a 5xx answer leave no trace in the daily count, so no checkpoint exists yet.
    EXPECT_FALSE(fs::exists(file));
    // Addresses other than http and https are not used.
    EXPECT_EQ(Platform::ReportSender::Failed, sender.sendCrashReport("file://" + zip, fields, zip, "file"));

    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(Platform::ReportSender::Succeeded, sender.sendCrashReport(ok.url(), fields, zip, "file"));
        // The file is rewritten after each success: the first one sets the day and the count 1,
        // the sixth leaves 6.
        EXPECT_EQ("GBP1\n20261214\n" + std::to_string(i) + "\n", readText(file));
    }
    EXPECT_EQ(Platform::ReportSender::Throttled, sender.sendCrashReport(ok.url(), fields, zip, "file"));
    // Six requests after seven calls: the throttled one never reached the server.
    ASSERT_EQ(6u, ok.requests().size());

    const std::string request = ok.requests()[0];
    EXPECT_EQ(0u, request.find("POST /upload HTTP/1.1\r\n"));
    EXPECT_NE(std::string::npos, request.find("multipart/form-data; boundary="));
    EXPECT_EQ("private", formField(request, "acl"));
    EXPECT_EQ("qor/${filename}", formField(request, "key"));
    EXPECT_EQ(std::string("PK\x03\x04 zipped bytes", 17), formField(request, "file"));
    // The part is called "file", but the file name sent with it is the last component of the local
    // path.
    EXPECT_NE(std::string::npos, request.find("filename=\"report.zip\""));

    // A new day resets the count.
    sender.setTodayForTesting(20261215);
    EXPECT_EQ(Platform::ReportSender::Succeeded, sender.sendCrashReport(ok.url(), fields, zip, "file"));
    // The stored day differs from the new one, so the count goes to 0 and then to 1, not to 7.
    EXPECT_EQ("GBP1\n20261215\n1\n", readText(file));
}

TEST(ReportSender, EveryAddressOfAnUploadKeepsToTheTransportRule)
{
    QorTest::TempDir dir("qor-crashkit");
    QorTest::TestCa ca;
    std::string error;
    ASSERT_TRUE(QorTest::makeTestCa(dir.file("ca"), ca, &error)) << error;
    const LocalHttpServer::Tls tls{ca.certFile, ca.keyFile};
    LocalHttpServer first(200, &tls);  // https, where the uploads start
    LocalHttpServer second(200, &tls); // https, where some are sent on to
    LocalHttpServer plain(200);        // http on 127.0.0.1
    const std::string zip = dir.file("report.zip");
    writeText(zip, "zipped bytes");
    // Takes everything after the last colon, so the path behind the port comes along and the
    // addresses built from it differ from plain.url() only in front of the port.
    const std::string plainPort = plain.url().substr(plain.url().rfind(':') + 1);
    using Kind = Platform::ReportSender::Failure::Kind;
    using R = Platform::ReportSender;

    struct Case {
        const char* name;
        std::string start;          // the first address
        LocalHttpServer* redirects; // answers with `status` and `location` (null: none)
        int status;
        std::string location;
        R::Result result;
        Kind failure;
        std::string detail;   // of the failure
        std::string uploadAt; // where the form arrives: "second", "plain" or ""
        std::string method;   // of the request that arrives there
    };
    const Case cases[] = {
        {"https, then https by 307", first.url(), &first, 307, second.url(), R::Succeeded, Kind::None, "",
         "second", "POST"},
        {"https, then http by 302", first.url(), &first, 302, plain.url(), R::Failed,
         Kind::RedirectNotAllowed, plain.url(), "", ""},
        {"https, then http by 307", first.url(), &first, 307, plain.url(), R::Failed,
         Kind::RedirectNotAllowed, plain.url(), "", ""},
        {"http on this machine, then https by 308", plain.url(), &plain, 308, second.url(), R::Succeeded,
         Kind::None, "", "second", "POST"},
        {"http on this machine, then http by a name", plain.url(), &plain, 307,
         "http://localhost:" + plainPort, R::Failed, Kind::RedirectNotAllowed,
         "http://localhost:" + plainPort, "", ""},
        {"303 after the upload goes on with GET", first.url(), &first, 303, second.url(), R::Succeeded,
         Kind::None, "", "second", "GET"},
        {"a redirect to itself, again and again", first.url(), &first, 307, first.url(), R::Failed,
         Kind::TooManyRedirects, "", "", ""},
        {"http by a name", "http://localhost:" + plainPort, nullptr, 0, "", R::Failed,
         Kind::AddressNotAllowed, "http://localhost:" + plainPort, "", ""},
        {"http to another host behind this machine's address",
         "http://127.0.0.1:@localhost:" + plainPort + "/", nullptr, 0, "", R::Failed, Kind::AddressNotAllowed,
         "http://127.0.0.1:@localhost:" + plainPort + "/", "", ""},
        {"another loopback address", "http://127.0.0.2:" + plainPort, nullptr, 0, "", R::Failed,
         Kind::AddressNotAllowed, "http://127.0.0.2:" + plainPort, "", ""},
        {"not http at all", "file://" + zip, nullptr, 0, "", R::Failed, Kind::AddressNotAllowed,
         "file://" + zip, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the redirect of the case before, since the servers are shared by all rows.
        first.answerWith(200);
        plain.answerWith(200);
        if (c.redirects) {
            c.redirects->answerWith(c.status, c.location);
        }
        // The servers keep their requests from case to case, so only the growth since this point
        // counts.
        const std::size_t atSecond = second.requests().size();
        const std::size_t atPlain = plain.requests().size();
        Platform::ReportSender sender(dir.file("config.crs"));
        // The cases share one checkpoint file and the real date, so successes add up. The limit
        // has to stay far above them, or later rows would be throttled.
        sender.setMaxReportsPerDay(1000);
        sender.setCaFile(ca.caFile);
        EXPECT_EQ(c.result, sender.sendCrashReport(c.start, {{"acl", "private"}}, zip, "file"));
        EXPECT_EQ(c.failure, sender.lastFailure().kind);
        EXPECT_EQ(c.detail, sender.lastFailure().detail);
        const std::vector<std::string> toSecond = second.requests();
        const std::vector<std::string> toPlain = plain.requests();
        // A case that starts at the plain server causes one request there by design. It is
        // subtracted, so only requests that were redirected there remain.
        const std::size_t plainUploads = toPlain.size() - atPlain - (c.start == plain.url() ? 1 : 0);
        EXPECT_EQ(c.uploadAt == "second" ? 1u : 0u, toSecond.size() - atSecond);
        EXPECT_EQ(0u, plainUploads) << "nothing arrives on plain http after https";
        if (c.uploadAt == "second") {
            const std::string& request = toSecond.back();
            EXPECT_EQ(0u, request.find(c.method + " /upload HTTP/1.1\r\n")) << request;
            // After a 303 the request is a GET without a body, so there is no form to look into.
            if (c.method == "POST") {
                EXPECT_EQ("zipped bytes", formField(request, "file"));
            }
        }
    }
    // A redirect loop ends at the bound: the first request and that many more.
    first.answerWith(307, first.url());
    const std::size_t atFirst = first.requests().size();
    Platform::ReportSender looping(dir.file("config.crs"));
    looping.setMaxReportsPerDay(1000);
    looping.setCaFile(ca.caFile);
    looping.sendCrashReport(first.url(), {}, zip, "file");
    // Hops 0 to 5 each send a request, which makes 6.
    EXPECT_EQ(1u + Platform::ReportSender::kMaxRedirects, first.requests().size() - atFirst);

    // Without the authority that signed it, the https server is not trusted: nothing is
    // sent to it.
    first.answerWith(200);
    // No setCaFile here, so the server's certificate is checked against the system's authorities,
    // which do not include the test's own.
    Platform::ReportSender unverified(dir.file("config.crs"));
    unverified.setMaxReportsPerDay(1000);
    const std::size_t before = first.requests().size();
    EXPECT_EQ(R::Failed, unverified.sendCrashReport(first.url(), {{"acl", "private"}}, zip, "file"));
    // Failed verification ends the transfer before any HTTP answer, so it is reported as a network
    // failure and not as a status.
    EXPECT_EQ(Kind::Network, unverified.lastFailure().kind);
    EXPECT_FALSE(unverified.lastFailure().detail.empty());
    const std::vector<std::string> seen = first.requests();
    for (std::size_t i = before; i < seen.size(); ++i) {
        // The server may have noted the broken connection, but no request text may have come
        // through it.
        EXPECT_EQ("", seen[i]);
    }
}
