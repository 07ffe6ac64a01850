/*
 * Serves a social page and a small JSON interface over HTTP on the loopback address, one thread
 * per connection. start reads the page into memory and opens the socket before the accept thread
 * begins; that thread hands connections to workers, which read one request, answer it and close.
 * Workers and callers share the recorded calls, the friends and the queue of pushed texts under
 * one mutex, and a condition variable wakes polls waiting for a text. stop has to end the accept
 * thread first, then wake the workers and join them without holding the mutex.
 */
#include "SocialService.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace QorTest {

namespace {

std::string jsonText(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// no-store makes the browser ask again on every load instead of using its cache, and "Connection:
// close" matches serve, which handles one request per connection.
std::string response(int code, const char* reason, const char* type, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string notificationsAnswer(const std::vector<std::string>& texts)
{
    Json::Value root(Json::objectValue);
    root["notifications"] = Json::Value(Json::arrayValue);
    for (const std::string& text : texts) {
        root["notifications"].append(text);
    }
    return response(200, "OK", "application/json", jsonText(root));
}

bool writeAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, so the loop goes on from done. MSG_NOSIGNAL turns a
        // connection the client has closed into an error here instead of a SIGPIPE, which would by
        // default end the process.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one request: its line, its headers' end and a body of its Content-Length.
bool readRequest(int fd, std::string& method, std::string& path, std::string& body)
{
    std::string data;
    char buffer[8192];
    std::size_t headerEnd = std::string::npos;
    std::size_t length = 0;
    for (;;) {
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                std::istringstream line(data.substr(0, data.find("\r\n")));
                line >> method >> path;
                std::string lowered = data.substr(0, headerEnd);
                for (char& c : lowered) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                // The line break in front keeps a name that merely ends in "content-length" from
                // matching, and 17 is the length of the searched text. Without the header the
                // length stays 0.
                const std::size_t at = lowered.find("\r\ncontent-length:");
                if (at != std::string::npos) {
                    length = std::strtoul(lowered.c_str() + at + 17, nullptr, 10);
                }
                if (length > (8u << 20)) {
                    return false;
                }
            }
        }
        // The 4 is the length of the "\r\n\r\n" that ends the headers: with headerEnd at 100 and a
        // length of 20 the request is complete at 124 bytes.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + length) {
            body = data.substr(headerEnd + 4, length);
            return true;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        if (headerEnd == std::string::npos && data.size() > 65536) {
            return false;
        }
    }
}

} // namespace

SocialService::SocialService() = default;

SocialService::~SocialService()
{
    stop();
}

bool SocialService::start(const std::string& pageFile)
{
    std::ifstream in(pageFile, std::ios::binary);
    if (!in) {
        error = "cannot read " + pageFile;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    page = text.str();
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 64) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // The text is made before the close below, which could change errno.
        error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
        if (listenFd >= 0) {
            ::close(listenFd);
            listenFd = -1;
        }
        return false;
    }
    boundPort = ntohs(address.sin_port);
    stopping = false;
    acceptThread = std::thread(&SocialService::acceptLoop, this);
    return true;
}

void SocialService::stop()
{
    if (listenFd < 0) {
        return;
    }
    // Set before the shutdown that wakes accept4, so that the accept loop sees it and returns. The
    // accept thread is joined before the workers are collected, so none can be added after the
    // swap.
    stopping = true;
    ::shutdown(listenFd, SHUT_RDWR);
    ::close(listenFd);
    listenFd = -1;
    if (acceptThread.joinable()) {
        acceptThread.join();
    }
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (int fd : openFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
        // Moved out so that the joins run without the mutex, which each worker needs to finish its
        // connection.
        running.swap(workers);
    }
    // A poll that found stopping still false kept the mutex until it was waiting, and the lock
    // above was taken after that, so this wake-up cannot slip past it.
    pushedOrStopping.notify_all();
    for (std::thread& worker : running) {
        worker.join();
    }
}

std::string SocialService::origin() const
{
    return "http://127.0.0.1:" + std::to_string(boundPort);
}

void SocialService::acceptLoop()
{
    while (!stopping) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping || (errno != EINTR && errno != ECONNABORTED)) {
                return;
            }
            continue;
        }
        std::lock_guard<std::mutex> guard(mutex);
        if (stopping) {
            ::close(fd);
            return;
        }
        // Entered before the worker exists, and under the lock serve needs to erase it, so the
        // erase cannot come first.
        openFds.insert(fd);
        workers.emplace_back(&SocialService::serve, this, fd);
    }
}

void SocialService::serve(int fd)
{
    std::string method;
    std::string path;
    std::string body;
    if (readRequest(fd, method, path, body)) {
        std::string answer;
        if (method == "GET" &&
            (path == "/api/game_interface/" || path.rfind("/api/game_interface/?", 0) == 0)) {
            bool cut = false;
            {
                std::lock_guard<std::mutex> guard(mutex);
                pageTimes.push_back(std::chrono::steady_clock::now());
                cut = failing;
            }
            // A failure with nothing to show: the browser reports the page as failed to load.
            answer = cut ? response(503, "Service Unavailable", "text/html", "")
                         : response(200, "OK", "text/html; charset=utf-8", page);
        } else if (method == "POST" && path == "/api/connect") {
            {
                std::lock_guard<std::mutex> guard(mutex);
                ++connectCount;
            }
            answer = notificationsAnswer({});
        } else if (method == "POST" && path == "/api/call") {
            answer = answerCall(body);
        } else if (method == "POST" && path == "/api/poll") {
            // Holds this connection's thread while the queue is empty. One poll takes one text, so
            // three pushed texts need three polls.
            const std::string next = takePushed(true);
            answer = notificationsAnswer(next.empty() ? std::vector<std::string>()
                                                      : std::vector<std::string>{next});
        } else if (method == "GET" && path == "/favicon.ico") {
            answer = response(404, "Not Found", "text/plain", "");
        } else {
            answer = response(404, "Not Found", "text/plain", "no such thing\n");
        }
        if (!answer.empty()) {
            writeAll(fd, answer);
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    // Erased and closed under one lock: the system can give the number to a new connection right
    // after the close, and a late erase would then remove that one's entry.
    std::lock_guard<std::mutex> guard(mutex);
    openFds.erase(fd);
    ::close(fd);
}

std::string SocialService::answerCall(const std::string& body)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // The object check comes first because looking up a member by name in an array or a number
    // throws. A missing member reads as null and fails its type check.
    if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors) || !root.isObject() ||
        !root["function"].isString() || !root["args"].isArray()) {
        return response(400, "Bad Request", "text/plain", "not a call\n");
    }
    Call call;
    call.function = root["function"].asString();
    for (const Json::Value& arg : root["args"]) {
        // A text stays as it is; anything else is kept as JSON, so the number 5 becomes "5".
        call.args.push_back(arg.isString() ? arg.asString() : jsonText(arg));
    }
    std::vector<std::string> answers;
    std::lock_guard<std::mutex> guard(mutex);
    recorded.push_back(call);
    if (call.function == "request_friend_list") {
        // Two friends give four texts, each profile ahead of its status. The profile payload is
        // itself JSON text inside the message.
        for (const Friend& f : friends) {
            Json::Value profile(Json::objectValue);
            profile["last_login"] = f.lastLogin;
            profile["name"] = f.name;
            profile["avatar"] = f.avatar;
            answers.push_back(notification(f.casId, jsonText(profile), "profile"));
            answers.push_back(notification(f.casId, f.status, "login_status"));
        }
    }
    return notificationsAnswer(answers);
}

std::string SocialService::takePushed(bool wait)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (wait) {
        // The condition is checked again under the lock after each wake-up, so when one push wakes
        // several polls, one takes the text and the others go on waiting for the rest of their
        // time.
        pushedOrStopping.wait_for(lock, std::chrono::seconds(2),
                                  [this] { return stopping || !pushed.empty(); });
    }
    if (pushed.empty()) {
        return std::string();
    }
    std::string next = pushed.front();
    pushed.pop_front();
    return next;
}

void SocialService::addFriend(const Friend& f)
{
    std::lock_guard<std::mutex> guard(mutex);
    friends.push_back(f);
}

void SocialService::push(const std::string& text)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        pushed.push_back(text);
    }
    pushedOrStopping.notify_all();
}

// For "cas-bob", "online|0|" and "login_status" the result is
// {"Message":["cas-bob","online|0|","login_status"]}; only the position tells the three apart.
std::string SocialService::notification(const std::string& casId, const std::string& payload,
                                        const std::string& kind)
{
    Json::Value message(Json::arrayValue);
    message.append(casId);
    message.append(payload);
    message.append(kind);
    Json::Value root(Json::objectValue);
    root["Message"] = message;
    return jsonText(root);
}

void SocialService::setFailing(bool fail)
{
    std::lock_guard<std::mutex> guard(mutex);
    failing = fail;
}

std::vector<SocialService::Call> SocialService::calls() const
{
    // The copy is made under the lock, so the caller can read it while workers add calls.
    std::lock_guard<std::mutex> guard(mutex);
    return recorded;
}

std::size_t SocialService::connects() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return connectCount;
}

std::vector<std::chrono::steady_clock::time_point> SocialService::pageRequests() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return pageTimes;
}

} // namespace QorTest
