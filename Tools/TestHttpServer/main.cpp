// The test HTTP server as a program, for trying things by hand and for tools that cannot
// link the library: prints its base URL (and, with --tls, the CA file and its server key's
// digest) and serves until it is interrupted (or, with --watch-stdin, until its standard
// input closes, so that it ends with the process that started it).
#include "HttpServer.h"
#include "Passport.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

// Set by the signal handler and read by the loop in main(); this type can be written from a
// handler.
volatile sig_atomic_t interrupted = 0;

// Just sets the flag, as printing or stopping the server is not allowed inside a signal handler.
// main() does the rest.
void onSignal(int)
{
    interrupted = 1;
}

// Returns 2 for main() to exit with, which sets a bad command line apart from a failed start,
// which gives 1.
int usage()
{
    std::cerr << "usage: TestHttpServer [--root FOLDER] [--tls CA_FOLDER] [--watch-stdin]\n"
                 "  --root  serve FOLDER's files under /files/\n"
                 "  --tls   make a throw-away CA and certificate in CA_FOLDER and serve HTTPS\n"
                 "  --watch-stdin  stop when standard input reaches its end\n"
                 "  --passport TICKET  answer logins posted to /cas/login with TICKET, and the passport's\n"
                 "                     pages in both schemes\n"
                 "  --passport-home URL  the passport's home page sends the browser to URL\n"
                 "  --wiki FOLDER  serve FOLDER's pages as a wiki host does: /index.php/<name> is\n"
                 "                 FOLDER/<name>.html\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string root, tlsFolder, passportTicket, passportHome, wiki;
    bool watchStdin = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that needs a value but stands last fails this test and ends in usage(). A
        // repeated option keeps its last value, and an empty value counts as not given.
        if (a == "--root" && i + 1 < argc)
            root = argv[++i];
        else if (a == "--tls" && i + 1 < argc)
            tlsFolder = argv[++i];
        else if (a == "--passport" && i + 1 < argc)
            passportTicket = argv[++i];
        else if (a == "--passport-home" && i + 1 < argc)
            passportHome = argv[++i];
        else if (a == "--wiki" && i + 1 < argc)
            wiki = argv[++i];
        else if (a == "--watch-stdin")
            watchStdin = true;
        else
            return usage();
    }

    QorTest::TestCa ca;
    QorTest::HttpServer::Tls tls;
    bool useTls = !tlsFolder.empty();
    if (useTls) {
        std::string error;
        if (!QorTest::makeTestCa(tlsFolder, ca, &error)) {
            std::cerr << "cannot make the test CA: " << error << "\n";
            return 1;
        }
        tls.certFile = ca.certFile;
        tls.keyFile = ca.keyFile;
    }
    std::unique_ptr<QorTest::HttpServer> server =
        useTls ? std::make_unique<QorTest::HttpServer>(tls) : std::make_unique<QorTest::HttpServer>();
    if (!root.empty())
        server->setRoot(root);
    if (!wiki.empty())
        server->setPages("/index.php/", wiki);
    // Declared after the server so that it is destroyed first: its destructor still uses the
    // server.
    std::unique_ptr<QorTest::Passport> passport;
    // Set up before start(), so the handlers are in place for the first request. Without a ticket
    // there is no passport, and a home address has no effect.
    if (!passportTicket.empty()) {
        passport = std::make_unique<QorTest::Passport>(*server, passportTicket);
        passport->setHome(passportHome);
    }
    if (!server->start()) {
        std::cerr << server->lastError() << "\n";
        return 1;
    }
    // Installed before the URL is printed, so a parent process that has read the URL can already
    // ask for an orderly stop.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // std::endl flushes, so a program reading this through a pipe gets the line at once.
    std::cout << server->baseUrl() << std::endl;
    if (useTls) {
        std::cout << "CA " << ca.caFile << std::endl;
        // The server's public key, for a browser told to trust it.
        std::cout << "Key " << ca.keyDigest << std::endl;
    }

    bool stdinOpen = true;
    // The number of attempts already printed. The list just grows, so with 2 shown and 3 recorded
    // the next round prints index 2 alone.
    std::size_t shownAttempts = 0;
    while (!interrupted && stdinOpen) {
        if (passport) {
            const std::vector<QorTest::Passport::Attempt> attempts = passport->attempts();
            for (; shownAttempts < attempts.size(); ++shownAttempts) {
                const QorTest::Passport::Attempt& a = attempts[shownAttempts];
                std::cout << "login " << a.username << " service=" << a.service
                          << (a.accepted ? " accepted" : " refused") << std::endl;
            }
        }
        pollfd p{0, POLLIN, 0};
        // With no descriptors poll() is a 200 ms sleep that a signal cuts short. The same limit on
        // standard input lets the loop return to the flag and to new logins.
        if (!watchStdin)
            ::poll(nullptr, 0, 200);
        else if (::poll(&p, 1, 200) > 0) {
            char buf[256];
            // What is read is thrown away. End of input gives 0 and a failure -1, and both end the
            // loop; a closed pipe also wakes poll().
            ssize_t n = ::read(0, buf, sizeof buf);
            stdinOpen = n > 0;
        }
    }
    // Stopped while the passport still exists, as its handlers point to it.
    server->stop();
    return 0;
}
