#pragma once

// The passport (single sign-on) service for tests and for the run command: answers the
// login form posted to "/cas/login" on an HttpServer (HTTPS with the test CA) the way the
// client expects, and records each attempt. Loopback only, like the server it runs on.
//
// A login succeeds for any account name with a password other than `kWrongPassword`: the
// answer is a redirect to the service address with "ticket=<ticket>" and the session
// cookie. A wrong password gets the login page again (200, no redirect).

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

    // Serves the form on `server`; `ticket` is the ticket every accepted login gets.
    Passport(HttpServer& server, std::string ticket);
    ~Passport();
    Passport(const Passport&) = delete;
    Passport& operator=(const Passport&) = delete;

    std::vector<Attempt> attempts() const;
    const std::string& ticket() const { return serviceTicket; }

    // The fields of a multipart form body, by name; `contentType` carries the boundary.
    static std::map<std::string, std::string> formFields(const std::string& contentType,
                                                         const std::string& body);

private:
    std::string answer(const std::string& path, const std::map<std::string, std::string>& headers,
                       const std::string& body);

    HttpServer& server;
    std::string serviceTicket;
    mutable std::mutex lock;
    std::vector<Attempt> recorded;
};

} // namespace QorTest
