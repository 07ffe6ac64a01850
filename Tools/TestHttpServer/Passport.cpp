#include "Passport.h"

namespace QorTest {

const char* const Passport::kWrongPassword = "wrong";
const char* const Passport::kCookieName = "CASTGC";

Passport::Passport(HttpServer& server, std::string ticket) : server(server), serviceTicket(std::move(ticket))
{
    server.setPostHandler([this](const std::string& path, const std::map<std::string, std::string>& headers,
                                 const std::string& body) { return answer(path, headers, body); });
}

Passport::~Passport()
{
    server.setPostHandler(nullptr);
}

std::vector<Passport::Attempt> Passport::attempts() const
{
    std::lock_guard<std::mutex> guard(lock);
    return recorded;
}

std::map<std::string, std::string> Passport::formFields(const std::string& contentType,
                                                        const std::string& body)
{
    std::map<std::string, std::string> fields;
    const std::size_t at = contentType.find("boundary=");
    if (at == std::string::npos) {
        return fields;
    }
    std::string boundary = contentType.substr(at + 9);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
        boundary = boundary.substr(1, boundary.size() - 2);
    }
    const std::string delimiter = "--" + boundary;
    std::size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        const std::size_t partStart = pos + delimiter.size();
        if (body.compare(partStart, 2, "--") == 0) {
            break;
        }
        const std::size_t next = body.find(delimiter, partStart);
        if (next == std::string::npos) {
            break;
        }
        // "\r\n" headers "\r\n\r\n" value "\r\n"
        const std::string part = body.substr(partStart, next - partStart);
        const std::size_t headEnd = part.find("\r\n\r\n");
        const std::size_t nameAt = part.find("name=\"");
        if (headEnd != std::string::npos && nameAt != std::string::npos && nameAt < headEnd) {
            const std::size_t nameEnd = part.find('"', nameAt + 6);
            std::string value = part.substr(headEnd + 4);
            if (value.size() >= 2 && value.compare(value.size() - 2, 2, "\r\n") == 0) {
                value.resize(value.size() - 2);
            }
            fields[part.substr(nameAt + 6, nameEnd - nameAt - 6)] = value;
        }
        pos = next;
    }
    return fields;
}

std::string Passport::answer(const std::string& path, const std::map<std::string, std::string>& headers,
                             const std::string& body)
{
    if (path != "/cas/login") {
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    const auto type = headers.find("content-type");
    const std::map<std::string, std::string> fields =
        formFields(type == headers.end() ? std::string() : type->second, body);
    Attempt attempt;
    auto field = [&](const char* name) {
        const auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    };
    attempt.username = field("username");
    attempt.password = field("password");
    attempt.service = field("service");
    attempt.accepted =
        !attempt.username.empty() && !attempt.password.empty() && attempt.password != kWrongPassword;
    {
        std::lock_guard<std::mutex> guard(lock);
        recorded.push_back(attempt);
    }
    if (!attempt.accepted) {
        const std::string page = "<html><body>Wrong account or password.</body></html>";
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
               std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    }
    const std::string service = attempt.service.empty() ? "https://127.0.0.1/" : attempt.service;
    const char* separator = service.find('?') == std::string::npos ? "?" : "&";
    return "HTTP/1.1 302 Found\r\nLocation: " + service + separator + "ticket=" + serviceTicket +
           "\r\nSet-Cookie: " + kCookieName + "=TGT-" + serviceTicket +
           "; Path=/; Secure; HttpOnly\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

} // namespace QorTest
