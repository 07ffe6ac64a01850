/*
 * Tests HttpServer from outside, with libcurl requests over real sockets. The fixture starts a
 * fresh server holding one ten-byte file for each of its tests, and fetch() turns a request into a
 * Reply whose status, headers and body are compared. Some expectations depend on how many requests
 * came before, so the order of fetches within a test matters. The HTTPS test stands apart from the
 * fixture because its server needs a certificate made first.
 */
#include "HttpServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The code tells how the transfer went and the status what the server said: a 404 still comes with
// CURLE_OK, and a timeout can leave part of a body.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
};

// Receives body and header data alike, possibly in several calls, so it appends. Returning less
// than it was given would make curl abort the transfer.
size_t collect(char* p, size_t size, size_t n, void* out)
{
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

// Makes one request without following redirects, so a 302 is seen as such. No range asks for the
// whole file, and an empty CA file leaves curl's default trust in place.
Reply fetch(const std::string& url, const char* range = nullptr, const std::string& caFile = {},
            long timeoutMs = 5000)
{
    Reply r;
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Keeps curl from using signals for its timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (range)
        curl_easy_setopt(h, CURLOPT_RANGE, range);
    if (!caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    r.code = curl_easy_perform(h);
    // Must be read before the cleanup frees the handle; it stays 0 when no response came.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(h);
    return r;
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.setFile("a b.txt", "0123456789");
        // A failed start ends the test here, and its body is not run.
        ASSERT_TRUE(server.start()) << server.lastError();
    }
    QorTest::HttpServer server;
};

TEST_F(HttpServerTest, ServesFilesRangesAndErrors)
{
    Reply whole = fetch(server.url("/files/a%20b.txt"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "0123456789");
    EXPECT_NE(whole.headers.find("Content-Length: 10"), std::string::npos);

    // Both ends of a range count, so "2-4" is three bytes. "8-100" is cut at the last byte, 9,
    // "-3" means the last three, and "10-" begins past the end.
    struct Case {
        const char* range;
        long status;
        const char* body;
    } cases[] = {
        {"2-4", 206, "234"}, {"7-", 206, "789"}, {"8-100", 206, "89"}, {"-3", 206, "789"}, {"10-", 416, ""}};
    for (const auto& c : cases) {
        Reply r = fetch(server.url("/files/a%20b.txt"), c.range);
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.body, c.body) << c.range;
    }
    EXPECT_EQ(fetch(server.url("/files/missing")).status, 404);
    EXPECT_EQ(fetch(server.url("/status/503")).status, 503);
    // One whole fetch and five ranges make 6, so the range answered with 416 counts as well. Later
    // fetches of this path would change the number.
    EXPECT_EQ(server.requestCount("/files/a%20b.txt"), 6u);

    // Refused a given number of times, then served again.
    server.refuseNext("a b.txt", 2);
    // Both refusals are used up here, one of them through the chunked path, so the third fetch
    // gets the file.
    EXPECT_EQ(fetch(server.url("/files/a%20b.txt")).status, 404);
    EXPECT_EQ(fetch(server.url("/chunked/files/a%20b.txt")).status, 404);
    EXPECT_EQ(fetch(server.url("/files/a%20b.txt")).body, "0123456789");
}

TEST_F(HttpServerTest, BodiesWithoutLengthChunkedAndGenerated)
{
    // With no length given, the end of the connection ends the body, and curl has to accept that
    // as a complete transfer.
    Reply none = fetch(server.url("/nolength/files/a%20b.txt"));
    EXPECT_EQ(none.code, CURLE_OK);
    EXPECT_EQ(none.body, "0123456789");
    EXPECT_EQ(none.headers.find("Content-Length"), std::string::npos);

    Reply chunked = fetch(server.url("/chunked/files/a%20b.txt"));
    // curl removes the chunk framing, so the body is the plain file and just the header shows how
    // it was sent.
    EXPECT_EQ(chunked.body, "0123456789");
    EXPECT_NE(chunked.headers.find("chunked"), std::string::npos);

    Reply gen = fetch(server.url("/gen/100000"));
    ASSERT_EQ(gen.body.size(), 100000u);
    EXPECT_EQ(gen.body, QorTest::HttpServer::generated(100000));

    // Checks that the body arrives whole, not how long it took.
    Reply slow = fetch(server.url("/slow/3/5/files/a%20b.txt"));
    EXPECT_EQ(slow.body, "0123456789");
}

TEST_F(HttpServerTest, RedirectsAndStalls)
{
    Reply r;
    {
        // Uses a handle of its own because fetch() does not follow redirects.
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_URL, server.url("/redirect/2/files/a%20b.txt").c_str());
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
        r.code = curl_easy_perform(h);
        curl_easy_cleanup(h);
    }
    EXPECT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.body, "0123456789");
    EXPECT_EQ(server.requestCount("/redirect/"), 3u);

    // The same path and query on a plain server of this machine.
    QorTest::HttpServer plain;
    // The name contains a question mark, so the URL needs "%3F" to keep it apart from the query.
    // The Location must carry both the escape and "?v=1" unchanged.
    plain.setFile("q?x.txt", "moved here");
    ASSERT_TRUE(plain.start());
    Reply moved = fetch(server.url("/moved/" + std::to_string(plain.port()) + "/files/q%3Fx.txt?v=1"));
    EXPECT_EQ(moved.status, 302);
    EXPECT_NE(moved.headers.find("Location: " + plain.url("/files/q%3Fx.txt?v=1") + "\r\n"), std::string::npos)
        << moved.headers;
    EXPECT_EQ(fetch(server.url("/moved/0/files/x")).status, 400);

    // The limit of 500 ms replaces the default 5000 so that the stall ends soon. The four bytes
    // that came before it stay in the body.
    Reply stalled = fetch(server.url("/stall/4/files/a%20b.txt"), nullptr, {}, 500);
    EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(stalled.body, "0123");
}

// A wiki's pages under a path of their own, by name, the name percent-decoded; nothing
// outside the pages' folder.
TEST_F(HttpServerTest, ServesPagesUnderTheirPathByName)
{
    // The process id keeps runs at the same time out of each other's folders.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qor-pages-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "sub");
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // request asks for it.
    const auto write = [](const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    };
    write(folder / "\xe5\x85\xa5\xe9\x97\xa8.html", "<p>guide</p>");
    write(folder / ".hidden.html", "<p>hidden</p>");
    write(folder / "sub" / "inner.html", "<p>inner</p>");
    // Lies beside the folder, where the "..%2F" case points. As this file, the hidden one and the
    // inner one all exist, a 404 shows that they are refused rather than absent.
    write(folder.parent_path() / ("qor-pages-" + std::to_string(::getpid()) + "-outside.html"), "<p>out</p>");
    server.setPages("/index.php/", folder.string());
    struct Case {
        std::string path;
        long status;
        std::string body;
    };
    // The first name matches the file byte for byte once decoded. The second is just its first
    // three bytes, and the last case uses a path that was not given to setPages().
    const std::vector<Case> cases = {
        {"/index.php/%E5%85%A5%E9%97%A8", 200, "<p>guide</p>"},
        {"/index.php/%E5%85%A5", 404, "not found\n"},
        {"/index.php/.hidden", 404, "not found\n"},
        {"/index.php/sub/inner", 404, "not found\n"},
        {"/index.php/sub%2Finner", 404, "not found\n"},
        {"/index.php/..%2Fqor-pages-" + std::to_string(::getpid()) + "-outside", 404, "not found\n"},
        {"/index.php/", 404, "not found\n"},
        {"/index.htm/%E5%85%A5%E9%97%A8", 404, "not found\n"},
    };
    for (const Case& c : cases) {
        const Reply r = fetch(server.url(c.path));
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        if (c.status == 200) {
            EXPECT_NE(r.headers.find("Content-Type: text/html"), std::string::npos) << r.headers;
        }
    }
    std::filesystem::remove_all(folder);
    // The outside file is not in the folder, so removing the folder leaves it behind.
    std::filesystem::remove(folder.parent_path() /
                            ("qor-pages-" + std::to_string(::getpid()) + "-outside.html"));
}

TEST(HttpsServerTest, ServesWithTheTestCaAndFailsVerificationWithout)
{
    // A writable array, because mkdtemp() puts the chosen name in place of the X characters.
    char folder[] = "/tmp/qor-test-ca-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    QorTest::TestCa ca;
    std::string error;
    ASSERT_TRUE(QorTest::makeTestCa(folder, ca, &error)) << error;
    // Takes the certificate and key paths that makeTestCa() filled in, so it has to come after
    // that call.
    QorTest::HttpServer server(QorTest::HttpServer::Tls{ca.certFile, ca.keyFile});
    server.setFile("x", "secret");
    ASSERT_TRUE(server.start()) << server.lastError();
    EXPECT_EQ(server.baseUrl().compare(0, 8, "https://"), 0);

    Reply ok = fetch(server.url("/files/x"), nullptr, ca.caFile);
    EXPECT_EQ(ok.code, CURLE_OK);
    EXPECT_EQ(ok.body, "secret");

    // Without the CA file curl cannot verify the certificate. It gives up during the handshake,
    // before a request is sent, so the body stays empty.
    Reply untrusted = fetch(server.url("/files/x"));
    EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_TRUE(untrusted.body.empty());
    // Stopped before the folder with its certificate and key is removed.
    server.stop();
    std::filesystem::remove_all(folder);
}

} // namespace
