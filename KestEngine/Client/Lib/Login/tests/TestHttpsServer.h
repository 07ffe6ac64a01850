#pragma once

// A small HTTPS server for the login tests: 127.0.0.1 only, a port the system picks, one
// scripted answer for every request, and a record of what was asked.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

class TestHttpsServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string headers;
        std::string body;
    };

    TestHttpsServer(const std::string& certificateFile, const std::string& keyFile);
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    // The port, or 0 when the server cannot start.
    std::uint16_t start();
    void stop();
    // The whole answer: status line, headers and body.
    void setResponse(const std::string& response);
    std::vector<Request> requests() const;
    // Connections whose TLS handshake failed (the client refused the certificate).
    int failedHandshakes() const;

private:
    void serve();
    void handle(int fd);

    std::string certificateFile;
    std::string keyFile;
    SSL_CTX* context = nullptr;
    int listenFd = -1;
    std::thread thread;
    mutable std::mutex lock;
    std::string response;
    std::vector<Request> recorded;
    int handshakeFailures = 0;
    bool stopping = false;
};
