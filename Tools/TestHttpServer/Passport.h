#pragma once

// The passport (single sign-on) service for tests and for the run command: answers the
// login form posted to "/cas/login" on an HttpServer (HTTPS with the test CA) the way the
// client expects, and records each attempt. Loopback only, like the server it runs on.
//
// A login succeeds for any account name with a password other than `kWrongPassword`: the
// answer is a redirect to the service address with "ticket=<ticket>" and the session
// cookie. A wrong password gets the login page again (200, no redirect).
//
// The pages a browser asks for answer in both schemes, as a passport host serves them on
// its two ports (the server takes plain HTTP on its TLS port): "/" the passport's home (a
// redirect to the home address when one is set, else a page of its own), "/cas/login" the
// sign-on page (with "openreg=1" in its query the registration form) and
// "/users/find_pass" password recovery. Each is recorded as a visit.

#include "HttpServer.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace QorTest {

class Passport {
public:
    static const char* const kWrongPassword; // "wrong"
    static const char* const kCookieName;    // "CASTGC"

    struct Attempt {
        std::string username;
        std::string password;
        std::string service;
        bool accepted = false;
    };
    struct Visit {
        std::string path;  // percent-decoded
        std::string query; // as it came
        bool secure = false;
    };

    // Serves the form on `server`; `ticket` is the ticket every accepted login gets.
    Passport(HttpServer& server, std::string ticket);
    ~Passport();
    Passport(const Passport&) = delete;
    Passport& operator=(const Passport&) = delete;

    std::vector<Attempt> attempts() const;
    std::vector<Visit> visits() const;
    // Where "/" sends a browser; empty (the start) serves the passport's own home page.
    void setHome(std::string address);
    const std::string& ticket() const { return serviceTicket; }

    // The fields of a multipart form body, by name; `contentType` carries the boundary.
    static std::map<std::string, std::string> formFields(const std::string& contentType,
                                                         const std::string& body);

private:
    std::string answer(const std::string& path, const std::map<std::string, std::string>& headers,
                       const std::string& body);
    std::string page(const std::string& path, const std::string& query, bool secure);

    HttpServer& server;
    std::string serviceTicket;
    mutable std::mutex lock;
    std::vector<Attempt> recorded;
    std::vector<Visit> visited;
    std::string home;
};

} // namespace QorTest
