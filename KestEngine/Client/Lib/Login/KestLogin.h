#pragma once

#include <map>
#include <stdexcept>
#include <string>

namespace Kest {

// The passport request could not even be prepared.
class LoginInnerError : public std::exception {
public:
    LoginInnerError() = default;
    LoginInnerError(const LoginInnerError&) = default;
    LoginInnerError& operator=(const LoginInnerError&) = default;
    ~LoginInnerError() override;
};

// The passport service could not be reached: no connection, a timeout, a certificate that
// does not verify, or any other transfer error.
class LoginConnectFailed : public std::exception {
public:
    LoginConnectFailed() = default;
    LoginConnectFailed(const LoginConnectFailed&) = default;
    LoginConnectFailed& operator=(const LoginConnectFailed&) = default;
    ~LoginConnectFailed() override;
};

// The service answered, but not with a login.
class LoginPasswordOrIDError : public std::runtime_error {
public:
    explicit LoginPasswordOrIDError(const std::string& message);
    LoginPasswordOrIDError(const LoginPasswordOrIDError&) = default;
    LoginPasswordOrIDError& operator=(const LoginPasswordOrIDError&) = default;
    ~LoginPasswordOrIDError() override;
};

// Logs in at the passport (single sign-on) service: posts "username", "password" and
// "service" as a multipart form to `loginUrl` (its path is "/cas/login") and returns the
// service ticket under "Ticket" and every cookie the service set under "Cookie<n>Domain",
// "...Tailmatch", "...Path", "...Secure", "...Expires", "...KeyName", "...KeyValue" and
// "...HttpOnly", n counting from 1. Synchronous, at most 60 seconds. The server's
// certificate is always verified. The password is sent only in the form, never logged, and
// this function's copy of it is wiped before it returns.
std::map<std::string, std::string> SSOClientLogin(const std::string& userName, std::string password,
                                                  const char* loginUrl, const char* service);

// The file of certificate authorities the passport server's certificate is checked
// against; empty (the default) means the system's.
void setSSOCertificateAuthorityFile(const std::string& path);
std::string getSSOCertificateAuthorityFile();

// The text after the first "ticket=" of a redirect URL, up to the next "&" or the end.
std::string extractServiceTicket(const std::string& redirectUrl);

// Adds the keys of cookie n from one line of the cookie engine's list (tab-separated
// domain, tail match, path, secure, expiry, name, value, with "#HttpOnly_" before the
// domain of an HTTP-only cookie). Fields longer than the service's own limits are cut.
void readCookieLine(const std::string& line, unsigned n, std::map<std::string, std::string>& out);

} // namespace Kest
