/*
 * Runs a small HTTPS server on one background thread that records each request it can read and
 * answers with a canned response. The calling thread starts it, sets the response and reads the
 * records; the serving thread accepts connections one after another. The response, the records and
 * the failure count are shared under one lock, while the context and the listening socket are set
 * before the thread starts.
 */
#include "TestHttpsServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

TestHttpsServer::TestHttpsServer(const std::string& certificate, const std::string& key)
    : certificateFile(certificate), keyFile(key)
{
}

// The context is freed only after stop() has joined the thread, which makes its connections from
// it.
TestHttpsServer::~TestHttpsServer()
{
    stop();
    if (context) {
        SSL_CTX_free(context);
    }
}

std::uint16_t TestHttpsServer::start()
{
    // A client that drops the handshake must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        // Port 0 is never a real listening port, so it serves as the failure value.
        return 0;
    }
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is 0, so the system picks a free one; getsockname then reads back
    // which.
    if (listenFd == -1 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == -1 ||
        ::listen(listenFd, 8) == -1 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) == -1) {
        return 0;
    }
    thread = std::thread(&TestHttpsServer::serve, this);
    return ntohs(address.sin_port);
}

void TestHttpsServer::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (listenFd == -1) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    ::shutdown(listenFd, SHUT_RDWR);
    // Shutting the socket down makes the waiting accept fail, which ends the loop. There is no
    // thread to join if start() failed after opening the socket. The descriptor is closed after
    // the join, so its number cannot be reused while the thread still accepts on it.
    if (thread.joinable()) {
        thread.join();
    }
    ::close(listenFd);
    listenFd = -1;
}

void TestHttpsServer::setResponse(const std::string& text)
{
    std::lock_guard<std::mutex> guard(lock);
    response = text;
}

std::vector<TestHttpsServer::Request> TestHttpsServer::requests() const
{
    std::lock_guard<std::mutex> guard(lock);
    return recorded;
}

int TestHttpsServer::failedHandshakes() const
{
    std::lock_guard<std::mutex> guard(lock);
    return handshakeFailures;
}

void TestHttpsServer::serve()
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd == -1) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // A client that stalls must not hold the test up.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        handle(fd);
        ::close(fd);
    }
}

// Serves one request on a connection; the caller keeps ownership of the descriptor and closes it.
void TestHttpsServer::handle(int fd)
{
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        // OpenSSL's error queue belongs to the thread, so leftovers would carry over to the next
        // connection.
        ERR_clear_error();
        SSL_free(ssl);
        std::lock_guard<std::mutex> guard(lock);
        ++handshakeFailures;
        return;
    }
    std::string data;
    char buffer[4096];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    for (;;) {
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                std::string lower = data.substr(0, headerEnd);
                for (char& c : lower) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                const std::size_t at = lower.find("\r\ncontent-length:");
                if (at != std::string::npos) {
                    // 17 is the length of "\r\ncontent-length:", and strtoul skips the space after
                    // it. Without the header the length stays 0.
                    contentLength = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
                }
                // Such a client holds its body back until it gets this interim answer.
                if (lower.find("\r\nexpect: 100-continue") != std::string::npos) {
                    const char go[] = "HTTP/1.1 100 Continue\r\n\r\n";
                    SSL_write(ssl, go, sizeof go - 1);
                }
            }
        }
        // The 4 is the blank line's length: headers ending at 200 and a length of 300 need 504
        // bytes.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) {
            break;
        }
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        // Covers a closed connection, an error and the receive timeout. If the headers are already
        // complete, what has arrived is still recorded and answered.
        if (n <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    if (headerEnd == std::string::npos) {
        // The client went away without asking anything (it refused the connection after
        // the handshake, for instance).
        SSL_free(ssl);
        return;
    }
    Request request;
    const std::size_t lineEnd = data.find("\r\n");
    const std::string requestLine = data.substr(0, lineEnd);
    const std::size_t space1 = requestLine.find(' ');
    const std::size_t space2 = requestLine.find(' ', space1 + 1);
    request.method = requestLine.substr(0, space1);
    // For "POST /cas/login HTTP/1.1" the spaces are at 4 and 15, which gives 10 characters from 5.
    request.path = requestLine.substr(space1 + 1, space2 - space1 - 1);
    request.headers = data.substr(lineEnd + 2, headerEnd - lineEnd - 2);
    request.body = data.substr(headerEnd + 4);
    std::string answer;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Recorded before the answer goes out, so a client that has its answer finds its request
        // in requests().
        recorded.push_back(request);
        answer = response;
    }
    SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
    SSL_shutdown(ssl);
    SSL_free(ssl);
}
