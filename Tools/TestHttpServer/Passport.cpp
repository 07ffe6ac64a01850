/*
 * Answers logins and page requests for an HttpServer by registering two handlers on it: POST
 * requests go to answer() and GET requests to page(). Both build the whole HTTP response, head and
 * body, as one string. answer() has formFields() split the posted body, decides on the login and
 * logs it, while page() logs the visit and picks a page. One mutex guards both logs and the home
 * address, so they can be read or set while requests are being served. The handlers hold a pointer
 * to this object, so the server must outlive it and the destructor takes them off again.
 */
#include "Passport.h"

#include <algorithm>

namespace QorTest {

const char* const Passport::kWrongPassword = "wrong";
const char* const Passport::kCookieName = "CASTGC";

namespace {

// A page of the passport's own look: a dark band with the form's title over a light body.
std::string htmlPage(const std::string& title, const std::string& body)
{
    const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
        "</title><style>body{margin:0;font:16px sans-serif;background:#f2f0e8;color:#222}"
        "h1{margin:0;padding:18px 24px;background:#26425e;color:#f0c060;font-size:24px}"
        "main{padding:18px 24px}label{display:block;margin:10px 0}input{margin-left:8px}"
        "</style></head><body><h1>" +
        title + "</h1><main>" + body + "</main></body></html>";
    // Content-Length counts bytes, as size() does, so the page has to be complete before the head
    // is written.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// Compares whole pieces between "&" signs, without percent-decoding: "openreg=1" is found in
// "a=2&openreg=1" but not in "openreg=10".
bool hasQueryField(const std::string& query, const std::string& field)
{
    std::size_t at = 0;
    // The position may equal the size, where compare() still accepts it; one further would throw.
    // In "a=2&openreg=1" (13 characters) the pieces are 0 to 3 and 4 to 13, then the position
    // becomes 14 and the loop would end.
    while (at <= query.size()) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        if (query.compare(at, end - at, field) == 0 && end - at == field.size()) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

} // namespace

Passport::Passport(HttpServer& server, std::string ticket) : server(server), serviceTicket(std::move(ticket))
{
    server.servePlainToo(true);
    // The lambdas capture this, so the object must stay at its address; the deleted copy
    // operations see to that.
    server.setPostHandler([this](const std::string& path, const std::map<std::string, std::string>& headers,
                                 const std::string& body) { return answer(path, headers, body); });
    server.setGetHandler([this](const std::string& path, const std::string& query, bool secure) {
        return page(path, query, secure);
    });
}

Passport::~Passport()
{
    // Handlers left in place would call into a destroyed object.
    server.setPostHandler(nullptr);
    server.setGetHandler(nullptr);
}

// Returns a copy made under the lock, in order of arrival, so the caller can walk it while new
// logins are added.
std::vector<Passport::Attempt> Passport::attempts() const
{
    std::lock_guard<std::mutex> guard(lock);
    return recorded;
}

std::vector<Passport::Visit> Passport::visits() const
{
    std::lock_guard<std::mutex> guard(lock);
    return visited;
}

void Passport::setHome(std::string address)
{
    std::lock_guard<std::mutex> guard(lock);
    home = std::move(address);
}

// Returns an empty string for a path it does not serve, and records no visit for it. The scheme is
// recorded but does not change the answer.
std::string Passport::page(const std::string& path, const std::string& query, bool secure)
{
    std::string homeAddress;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (path != "/" && path != "/cas/login" && path != "/users/find_pass") {
            return std::string();
        }
        // Recorded before the answer is chosen, so a visit to "/" that ends in a redirect counts
        // too.
        visited.push_back(Visit{path, query, secure});
        // Copied so that the response can be built after the lock is released.
        homeAddress = home;
    }
    if (path == "/" && !homeAddress.empty()) {
        return "HTTP/1.1 302 Found\r\nLocation: " + homeAddress +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    if (path == "/") {
        return htmlPage("Qor passport", "<p>Your account, its games and its payments.</p>"
                                        "<p><a href=\"/users/find_pass\">Forgot your password?</a></p>");
    }
    if (path == "/users/find_pass") {
        return htmlPage("Find your password",
                        "<p>Give the account name: a new password goes to its mail address.</p>"
                        "<label>Account<input name=\"username\"></label><button>Send</button>");
    }
    // Just "/cas/login" is left at this point; the query decides between registration and sign-on.
    if (hasQueryField(query, "openreg=1")) {
        return htmlPage("New account", "<label>Account<input name=\"username\"></label>"
                                       "<label>Password<input type=\"password\" name=\"password\"></label>"
                                       "<label>Mail<input name=\"mail\"></label><button>Register</button>");
    }
    return htmlPage("Sign in", "<label>Account<input name=\"username\"></label>"
                               "<label>Password<input type=\"password\" name=\"password\"></label>"
                               "<button>Sign in</button>");
}

// Walks from delimiter to delimiter and takes the text between two of them as one part. Without a
// boundary the result is empty, and when a name comes twice the later value stays.
std::map<std::string, std::string> Passport::formFields(const std::string& contentType,
                                                        const std::string& body)
{
    std::map<std::string, std::string> fields;
    const std::size_t at = contentType.find("boundary=");
    if (at == std::string::npos) {
        return fields;
    }
    // 9 is the length of "boundary=". The rest of the header is taken as the boundary, so it has
    // to be the last parameter.
    std::string boundary = contentType.substr(at + 9);
    // The boundary may come in quotes, which are not part of the delimiter in the body.
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
        boundary = boundary.substr(1, boundary.size() - 2);
    }
    const std::string delimiter = "--" + boundary;
    std::size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        const std::size_t partStart = pos + delimiter.size();
        // A delimiter followed by "--" closes the form.
        if (body.compare(partStart, 2, "--") == 0) {
            break;
        }
        const std::size_t next = body.find(delimiter, partStart);
        // A part with no delimiter after it is incomplete and is dropped.
        if (next == std::string::npos) {
            break;
        }
        // "\r\n" headers "\r\n\r\n" value "\r\n"
        const std::string part = body.substr(partStart, next - partStart);
        const std::size_t headEnd = part.find("\r\n\r\n");
        const std::size_t nameAt = part.find("name=\"");
        // The name must lie before the blank line that ends the part's headers, or a value that
        // contains name=" would be read as a field name.
        if (headEnd != std::string::npos && nameAt != std::string::npos && nameAt < headEnd) {
            const std::size_t nameEnd = part.find('"', nameAt + 6);
            std::string value = part.substr(headEnd + 4);
            // The line break before a delimiter belongs to the delimiter. One is removed, so
            // "ann\r\n" gives "ann" and "ann\r\n\r\n" keeps its own line break.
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
    // The lookup is case-sensitive, so the map must hold header names in lower case.
    const auto type = headers.find("content-type");
    const std::map<std::string, std::string> fields =
        formFields(type == headers.end() ? std::string() : type->second, body);
    Attempt attempt;
    // A missing field reads as empty, so a login without a username is refused like one with a
    // blank username.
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
        // Logged before the response is returned, so a client that has its answer can already find
        // the attempt in attempts().
        std::lock_guard<std::mutex> guard(lock);
        recorded.push_back(attempt);
    }
    if (!attempt.accepted) {
        const std::string page = "<html><body>Wrong account or password.</body></html>";
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
               std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    }
    const std::string service = attempt.service.empty() ? "https://127.0.0.1/" : attempt.service;
    // The ticket joins a query the service address already has: "/a" becomes "/a?ticket=T" and
    // "/a?x=1" becomes "/a?x=1&ticket=T".
    const char* separator = service.find('?') == std::string::npos ? "?" : "&";
    return "HTTP/1.1 302 Found\r\nLocation: " + service + separator + "ticket=" + serviceTicket +
           "\r\nSet-Cookie: " + kCookieName + "=TGT-" + serviceTicket +
           "; Path=/; Secure; HttpOnly\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

} // namespace QorTest
