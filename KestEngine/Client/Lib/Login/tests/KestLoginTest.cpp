/*
 * Checks the login against a real TLS server on the loopback address, and the two text parsers
 * directly. The fixture makes one set of certificates for the whole suite, then gives each test a
 * fresh server and points the process-wide authority path at the test authority. A test sets the
 * canned response first, logs in, and then compares the returned map or the exception with what
 * the server recorded. Tests outside the fixture need neither certificates nor a server.
 */
#include "KestLogin.h"
#include "QorTestSupport.h"
#include "TestHttpsServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A certificate authority and a server certificate for 127.0.0.1, made fresh for the test
// run with the openssl program; nothing of it is checked in.
class TestCertificates {
public:
    // Leaves ok false at the first step that fails, since the commands are chained with &&. The
    // order matters: the authority's key and certificate come first because both server
    // certificates are signed with them.
    TestCertificates()
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/qor-sso-XXXXXX";
        if (!mkdtemp(pattern)) {
            return;
        }
        folder = pattern;
        const std::string ext = folder + "/server.ext";
        std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                              "basicConstraints=CA:FALSE\n";
        // With -nodes the keys are stored without a passphrase, so neither openssl nor the server
        // has to ask for one.
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string quiet = " >/dev/null 2>&1";
        ok =
            run("openssl req -x509" + ec + " -keyout " + folder + "/ca.key -out " + folder +
                "/ca.pem -days 2 -subj '/CN=Qor Test CA'" +
                " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign" + quiet) &&
            run("openssl req" + ec + " -keyout " + folder + "/server.key -out " + folder +
                "/server.csr -subj '/CN=127.0.0.1'" + quiet) &&
            run("openssl x509 -req -in " + folder + "/server.csr -CA " + folder + "/ca.pem -CAkey " + folder +
                "/ca.key -CAcreateserial -out " + folder + "/server.pem -days 2 -extfile " + ext + quiet) &&
            makeOtherName(ec, quiet);
    }
    ~TestCertificates()
    {
        // The folder name is empty when mkdtemp failed, and then there is nothing to remove.
        if (!folder.empty()) {
            run("rm -rf '" + folder + "'");
        }
    }
    bool ok = false;
    std::string folder;
    std::string ca() const { return folder + "/ca.pem"; }
    std::string certificate() const { return folder + "/server.pem"; }
    std::string key() const { return folder + "/server.key"; }
    // Signed by the same authority for another host name only.
    std::string otherCertificate() const { return folder + "/other.pem"; }
    std::string otherKey() const { return folder + "/other.key"; }

private:
    bool makeOtherName(const std::string& ec, const std::string& quiet)
    {
        const std::string ext = folder + "/other.ext";
        std::ofstream(ext) << "subjectAltName=DNS:other.test\nbasicConstraints=CA:FALSE\n";
        return run("openssl req" + ec + " -keyout " + folder + "/other.key -out " + folder +
                   "/other.csr -subj '/CN=other.test'" + quiet) &&
               run("openssl x509 -req -in " + folder + "/other.csr -CA " + folder + "/ca.pem -CAkey " +
                   folder + "/ca.key -CAcreateserial -out " + folder + "/other.pem -days 2 -extfile " + ext +
                   quiet);
    }

    // Only exit status 0 counts as success; a shell that could not be started gives a different
    // value and so fails too.
    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
};

const char kService[] = "https://game.test/qor";

// The cookies are whole header lines, each ending in "\r\n"; empty text gives a response without
// cookies. The zero length and the close tell the client that nothing follows.
std::string redirectWith(const std::string& location, const std::string& cookies)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n" + cookies +
           "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

class SSOLoginTest : public ::testing::Test {
protected:
    // Made once for the suite, because a full set takes five runs of openssl.
    static void SetUpTestSuite() { certificates = new TestCertificates(); }
    static void TearDownTestSuite()
    {
        delete certificates;
        certificates = nullptr;
    }

    void SetUp() override
    {
        // A failed assertion here skips the test body, but TearDown still runs, so it has to cope
        // with a server that was never made.
        ASSERT_TRUE(certificates->ok) << "could not make the test certificates";
        server.reset(new TestHttpsServer(certificates->certificate(), certificates->key()));
        port = server->start();
        ASSERT_NE(port, 0);
        Kest::setSSOCertificateAuthorityFile(certificates->ca());
    }
    void TearDown() override
    {
        server.reset();
        // The path is global to the process and would otherwise still name the test authority in
        // later tests.
        Kest::setSSOCertificateAuthorityFile("");
    }

    std::string loginUrl() const { return "https://127.0.0.1:" + std::to_string(port) + "/cas/login"; }
    std::map<std::string, std::string> login(const std::string& password = "s3cret pass")
    {
        return Kest::SSOClientLogin("player1", password, loginUrl().c_str(), kService);
    }
    // Catches only the exception that carries a text. A login that succeeds gives the placeholder,
    // which matches no expected text, and any other exception fails the test by itself.
    std::string failureText()
    {
        try {
            login();
        } catch (const Kest::LoginPasswordOrIDError& e) {
            return e.what();
        }
        return "(no LoginPasswordOrIDError)";
    }

    static TestCertificates* certificates;
    std::unique_ptr<TestHttpsServer> server;
    std::uint16_t port = 0;
};

TestCertificates* SSOLoginTest::certificates = nullptr;

TEST_F(SSOLoginTest, RedirectWithTicketAndCookiesGivesTheTicketAndEveryCookie)
{
    // The "&x=2" shows that the ticket ends at the ampersand, and the two cookies differ in path,
    // Secure and HttpOnly so that mixed-up fields would show.
    server->setResponse(redirectWith("https://game.test/qor?ticket=ST-1&x=2",
                                     "Set-Cookie: CASTGC=TGT-42; Path=/; Secure; HttpOnly\r\n"
                                     "Set-Cookie: lang=en; Path=/cas\r\n"));
    const std::map<std::string, std::string> result = login();

    EXPECT_EQ(result.at("Ticket"), "ST-1");
    // Two cookies, numbered in the order of the cookie list; find each by name.
    std::map<std::string, std::string> byName;
    for (const char* n : {"1", "2"}) {
        const std::string prefix = std::string("Cookie") + n;
        ASSERT_TRUE(result.count(prefix + "KeyName")) << prefix;
        // Maps a cookie's name to its key prefix, for instance "lang" to "Cookie2", so the checks
        // below do not depend on the list order.
        byName[result.at(prefix + "KeyName")] = prefix;
        EXPECT_EQ(result.at(prefix + "Domain"), "127.0.0.1");
        // Neither cookie has a Domain attribute, so each is bound to the exact host; neither has
        // an expiry, which the list writes as 0.
        EXPECT_EQ(result.at(prefix + "Tailmatch"), "FALSE");
        EXPECT_EQ(result.at(prefix + "Expires"), "0");
    }
    EXPECT_EQ(result.count("Cookie3KeyName"), 0u);
    ASSERT_TRUE(byName.count("CASTGC"));
    ASSERT_TRUE(byName.count("lang"));
    const std::string tgc = byName["CASTGC"];
    EXPECT_EQ(result.at(tgc + "KeyValue"), "TGT-42");
    EXPECT_EQ(result.at(tgc + "HttpOnly"), "TRUE");
    EXPECT_EQ(result.at(tgc + "Secure"), "TRUE");
    EXPECT_EQ(result.at(tgc + "Path"), "/");
    const std::string lang = byName["lang"];
    EXPECT_EQ(result.at(lang + "KeyValue"), "en");
    EXPECT_EQ(result.at(lang + "HttpOnly"), "FALSE");
    EXPECT_EQ(result.at(lang + "Secure"), "FALSE");
    EXPECT_EQ(result.at(lang + "Path"), "/cas");

    // One multipart POST to /cas/login with the three fields in order.
    const std::vector<TestHttpsServer::Request> requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/cas/login");
    EXPECT_NE(requests[0].headers.find("multipart/form-data"), std::string::npos);
    const std::string& body = requests[0].body;
    // The blank line directly after the name shows that the part has no further headers, and the
    // closing line break shows that the value is not longer than expected.
    const std::size_t user = body.find("name=\"username\"\r\n\r\nplayer1\r\n");
    const std::size_t pass = body.find("name=\"password\"\r\n\r\ns3cret pass\r\n");
    const std::size_t service = body.find(std::string("name=\"service\"\r\n\r\n") + kService + "\r\n");
    ASSERT_NE(user, std::string::npos) << body;
    ASSERT_NE(pass, std::string::npos) << body;
    ASSERT_NE(service, std::string::npos) << body;
    // Comparing the offsets proves the order, as the searches alone would pass for any order.
    EXPECT_LT(user, pass);
    EXPECT_LT(pass, service);
}

TEST_F(SSOLoginTest, TicketAtTheEndOfTheRedirectIsEmptyNotAnError)
{
    server->setResponse(redirectWith("https://game.test/qor?ticket=", "Set-Cookie: a=b; Path=/\r\n"));
    const std::map<std::string, std::string> result = login();
    // Checks that the key exists first: an empty ticket is stored, not left out.
    ASSERT_TRUE(result.count("Ticket"));
    EXPECT_EQ(result.at("Ticket"), "");
    EXPECT_EQ(result.at("Cookie1KeyName"), "a");
}

TEST_F(SSOLoginTest, AnswersThatAreNotALoginGiveTheirTexts)
{
    struct Case {
        const char* what;
        std::string response;
        const char* text;
    };
    // Each answer gets one check further than the one before: no redirect, then a redirect without
    // a ticket, then a ticket without cookies. The texts must match letter for letter, spelling
    // included.
    const Case cases[] = {
        {"no redirect", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nlogin",
         "login faild"},
        {"redirect without ticket",
         redirectWith("https://game.test/qor?error=1", "Set-Cookie: a=b; Path=/\r\n"),
         "get st error,authenticate faild!"},
        {"no cookies", redirectWith("https://game.test/qor?ticket=ST-9", ""), "login faild, no cookies."},
    };
    for (const Case& c : cases) {
        // One server serves all the cases, since each login opens a new connection and gets the
        // response set last.
        server->setResponse(c.response);
        EXPECT_EQ(failureText(), c.text) << c.what;
    }
}

TEST_F(SSOLoginTest, CertificateThatDoesNotVerifyIsAConnectFailure)
{
    server->setResponse(redirectWith("https://game.test/qor?ticket=ST-1", "Set-Cookie: a=b\r\n"));
    // Without the test authority the server's certificate is unknown: verification stays on.
    Kest::setSSOCertificateAuthorityFile(certificates->folder + "/server.pem.missing");
    // An authority file that cannot be read must fail the login, not fall back to the system's
    // authorities.
    EXPECT_THROW(login(), Kest::LoginConnectFailed);
    Kest::setSSOCertificateAuthorityFile("");
    // Now the system's authorities are used, and the freshly made test authority is not among
    // them.
    EXPECT_THROW(login(), Kest::LoginConnectFailed);
    EXPECT_TRUE(server->requests().empty()) << "the form was sent over an unverified connection";
    // An empty request list would also result if the client had never connected; a failed
    // handshake rules that out.
    EXPECT_GE(server->failedHandshakes(), 1) << "the client never got as far as the server";
}

TEST_F(SSOLoginTest, HostNameMustMatchTheCertificate)
{
    // A certificate of the trusted authority, but for another host than 127.0.0.1.
    TestHttpsServer other(certificates->otherCertificate(), certificates->otherKey());
    const std::uint16_t otherPort = other.start();
    ASSERT_NE(otherPort, 0);
    other.setResponse(redirectWith("https://game.test/qor?ticket=ST-1", "Set-Cookie: a=b\r\n"));
    const std::string url = "https://127.0.0.1:" + std::to_string(otherPort) + "/cas/login";
    // SetUp has made the authority trusted, so the host name is the only thing left to refuse.
    EXPECT_THROW(Kest::SSOClientLogin("player1", "pw", url.c_str(), kService), Kest::LoginConnectFailed);
    EXPECT_TRUE(other.requests().empty());
}

TEST(SSOLogin, RefusedConnectionIsAConnectFailure)
{
    const int port = QorTest::closedLoopbackPort();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/cas/login";
    // The connection fails before any TLS exchange, so this test needs no certificates.
    EXPECT_THROW(Kest::SSOClientLogin("u", "p", url.c_str(), kService), Kest::LoginConnectFailed);
}

TEST(SSOLogin, ServiceTicketIsTheTextAfterTicketUpToTheNextAmpersand)
{
    struct Case {
        const char* url;
        const char* ticket;
    };
    // Covers a ticket in first and in later position, an empty one, a repeated one where the first
    // wins, and none at all, which also gives empty text.
    const Case cases[] = {
        {"https://g/?ticket=ST-1&x=2", "ST-1"},
        {"https://g/?a=1&ticket=ST-2", "ST-2"},
        {"https://g/?ticket=", ""},
        {"https://g/?ticket=ST-3&ticket=ST-4", "ST-3"},
        {"https://g/?x=1", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Kest::extractServiceTicket(c.url), c.ticket) << c.url;
    }
}

TEST(SSOLogin, CookieLinesAreReadAsTheirSevenFields)
{
    std::map<std::string, std::string> out;
    Kest::readCookieLine("#HttpOnly_.pass.test\tTRUE\t/\tTRUE\t1700000000\tCASTGC\tTGT-1", 1, out);
    // The line ends after the last tab, so the seventh field is missing and must read as empty,
    // not fail.
    Kest::readCookieLine("pass.test\tFALSE\t/cas\tFALSE\t0\tlang\t", 2, out);
    EXPECT_EQ(out.at("Cookie1HttpOnly"), "TRUE");
    EXPECT_EQ(out.at("Cookie1Domain"), ".pass.test");
    EXPECT_EQ(out.at("Cookie1Tailmatch"), "TRUE");
    EXPECT_EQ(out.at("Cookie1Path"), "/");
    EXPECT_EQ(out.at("Cookie1Secure"), "TRUE");
    EXPECT_EQ(out.at("Cookie1Expires"), "1700000000");
    EXPECT_EQ(out.at("Cookie1KeyName"), "CASTGC");
    EXPECT_EQ(out.at("Cookie1KeyValue"), "TGT-1");
    EXPECT_EQ(out.at("Cookie2HttpOnly"), "FALSE");
    EXPECT_EQ(out.at("Cookie2Domain"), "pass.test");
    EXPECT_EQ(out.at("Cookie2KeyName"), "lang");
    EXPECT_EQ(out.at("Cookie2KeyValue"), "");

    // A field beyond its capacity is cut, and the fields after it stay in place.
    std::map<std::string, std::string> cut;
    // 6000 characters against a capacity of 4999: the last 1001 are dropped.
    Kest::readCookieLine("d\tFALSE\t/\tFALSE\t0\tn\t" + std::string(6000, 'v'), 1, cut);
    EXPECT_EQ(cut.at("Cookie1KeyValue"), std::string(4999, 'v'));
    EXPECT_EQ(cut.at("Cookie1KeyName"), "n");
}

} // namespace
