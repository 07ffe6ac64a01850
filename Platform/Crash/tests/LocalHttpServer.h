#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A tiny HTTP server on 127.0.0.1 for the upload tests: it answers every request with the
// configured status and keeps each request (head and body) for the test to look at.
class LocalHttpServer {
public:
    explicit LocalHttpServer(int status = 200) : answerStatus(status)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 8);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        boundPort = ntohs(addr.sin_port);
        worker = std::thread([this] { run(); });
    }
    ~LocalHttpServer()
    {
        stopping = true;
        worker.join();
        ::close(listener);
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(boundPort) + "/upload"; }

    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    // Waits until `count` requests have arrived.
    bool waitForRequests(std::size_t count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return received.size() >= count; });
    }

private:
    void run()
    {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            std::string request;
            std::size_t wanted = std::string::npos;
            char buffer[8192];
            for (;;) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 5000) <= 0) {
                    break;
                }
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(n));
                const std::size_t headEnd = request.find("\r\n\r\n");
                if (headEnd != std::string::npos && wanted == std::string::npos) {
                    const std::size_t at = request.find("Content-Length: ");
                    const std::size_t length =
                        at == std::string::npos ? 0 : std::strtoul(request.c_str() + at + 16, nullptr, 10);
                    wanted = headEnd + 4 + length;
                    if (request.find("Expect: 100-continue") != std::string::npos) {
                        const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
                        ::send(client, cont, sizeof cont - 1, MSG_NOSIGNAL);
                    }
                }
                if (wanted != std::string::npos && request.size() >= wanted) {
                    break;
                }
            }
            const std::string answer = "HTTP/1.1 " + std::to_string(answerStatus) +
                                       " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
            {
                std::lock_guard<std::mutex> lock(mutex);
                received.push_back(request);
            }
            arrived.notify_all();
        }
    }

    int answerStatus;
    int listener = -1;
    int boundPort = 0;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> received;
    std::thread worker;
};

// The value of one form field of a multipart request ("" when missing).
inline std::string formField(const std::string& request, const std::string& name)
{
    const std::string marker = "name=\"" + name + "\"";
    const std::size_t at = request.find(marker);
    if (at == std::string::npos) {
        return std::string();
    }
    const std::size_t start = request.find("\r\n\r\n", at);
    if (start == std::string::npos) {
        return std::string();
    }
    const std::size_t end = request.find("\r\n--", start + 4);
    return request.substr(start + 4, end == std::string::npos ? std::string::npos : end - start - 4);
}
