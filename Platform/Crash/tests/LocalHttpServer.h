/*
 * Runs a one-thread loopback server inside the test process and picks form values out of the
 * requests it captured. The constructor binds a port and starts the worker, which takes one
 * connection at a time, reads the request through Peer, records it, answers and closes. Meanwhile
 * the test changes the answer, waits for requests or copies them. The answer and the request list
 * are shared by both threads under one mutex, while the port and the TLS context are set before
 * the worker starts and stay fixed until it has been joined.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A tiny HTTP server on 127.0.0.1 for the upload tests: it answers every request with the
// configured status (and Location header, for redirects) and keeps each request (head and
// body) for the test to look at. Given a certificate, it speaks TLS.
class LocalHttpServer {
public:
    struct Tls {
        std::string certFile; // PEM chain of the server certificate
        std::string keyFile;  // PEM private key
    };

    explicit LocalHttpServer(int status = 200, const Tls* tls = nullptr) : answerStatus(status)
    {
        if (tls) {
            context = SSL_CTX_new(TLS_server_method());
            if (!context || SSL_CTX_use_certificate_chain_file(context, tls->certFile.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(context, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
                // The destructor does not run when a constructor throws, so the context is freed
                // by hand here. SSL_CTX_free accepts null, which covers a failed SSL_CTX_new.
                SSL_CTX_free(context);
                throw std::runtime_error("the test server's certificate cannot be used");
            }
        }
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, so servers running side by side do not collide;
        // getsockname below reads back the port it chose.
        addr.sin_port = 0;
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 8);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        boundPort = ntohs(addr.sin_port);
        // Started last, because run() uses the listener and the context at once. The socket
        // already listens, so a client may connect as soon as the constructor returns.
        worker = std::thread([this] { run(); });
    }
    ~LocalHttpServer()
    {
        // An idle worker notices the flag within one 50 ms poll; one that is busy with a
        // connection finishes it first. The join must come before the listener and the context are
        // released, since the worker uses both.
        stopping = true;
        worker.join();
        ::close(listener);
        SSL_CTX_free(context);
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    std::string url() const
    {
        return std::string(context ? "https" : "http") + "://127.0.0.1:" + std::to_string(boundPort) +
               "/upload";
    }

    // The answer from now on; a Location makes it a redirect.
    void answerWith(int status, const std::string& location = std::string())
    {
        std::lock_guard<std::mutex> lock(mutex);
        answerStatus = status;
        answerLocation = location;
    }

    std::vector<std::string> requests()
    {
        // The caller gets a copy, so it can look through the requests while the worker adds more.
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    // Waits until `count` requests have arrived.
    bool waitForRequests(std::size_t count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before the first wait, so requests that came earlier count too.
        // The result is false when the time runs out with fewer than `count` on the list.
        return arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return received.size() >= count; });
    }

private:
    // One accepted connection, plain or TLS.
    class Peer {
    public:
        // Takes ownership of fd and, with a context, performs the TLS handshake right here on the
        // worker thread.
        Peer(int fd, SSL_CTX* context) : fd(fd)
        {
            // A client that goes silent makes a read fail after five seconds instead of holding
            // the worker, and with it the destructor's join, forever.
            timeval wait{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            if (context) {
                ssl = SSL_new(context);
                SSL_set_fd(ssl, fd);
                // After a failed handshake read() reports -1 and write() does nothing, so run()
                // needs no special case for it.
                usable = SSL_accept(ssl) == 1;
            }
        }
        ~Peer()
        {
            if (ssl) {
                // Sends the TLS close notice, which needs the socket still open; SSL_free does not
                // close a descriptor set with SSL_set_fd, so close follows.
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            ::close(fd);
        }
        Peer(const Peer&) = delete;
        Peer& operator=(const Peer&) = delete;

        long read(char* buffer, int size)
        {
            if (!usable) {
                return -1;
            }
            return ssl ? SSL_read(ssl, buffer, size) : ::recv(fd, buffer, static_cast<std::size_t>(size), 0);
        }
        void write(const std::string& data)
        {
            if (!usable) {
                return;
            }
            if (ssl) {
                SSL_write(ssl, data.data(), static_cast<int>(data.size()));
            } else {
                ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            }
        }

    private:
        int fd;
        SSL* ssl = nullptr;
        bool usable = true;
    };

    void run()
    {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            // The short timeout brings the loop back to the `stopping` test even when no client
            // connects.
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            Peer peer(client, context);
            std::string request;
            // npos means that the end of the head has not been seen yet, so the total size is
            // still unknown.
            std::size_t wanted = std::string::npos;
            char buffer[8192];
            for (;;) {
                const long n = peer.read(buffer, static_cast<int>(sizeof buffer));
                // End of stream, an error and the receive timeout all end the reading. Whatever
                // arrived is still recorded and answered, so a failed handshake adds an empty
                // string to the list.
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(n));
                // The whole text is searched again after each read, because the blank line may be
                // split between two reads.
                const std::size_t headEnd = request.find("\r\n\r\n");
                if (headEnd != std::string::npos && wanted == std::string::npos) {
                    const std::size_t at = request.find("Content-Length: ");
                    const std::size_t length =
                        at == std::string::npos ? 0 : std::strtoul(request.c_str() + at + 16, nullptr, 10);
                    // Head, its four-byte blank line and body: with headEnd at 120 and a
                    // Content-Length of 10, reading stops at 134 bytes. The 16 above is the length
                    // of "Content-Length: ", and without that header the body counts as empty.
                    wanted = headEnd + 4 + length;
                    if (request.find("Expect: 100-continue") != std::string::npos) {
                        // A client that sends this header may hold its body back until the interim
                        // answer arrives.
                        peer.write("HTTP/1.1 100 Continue\r\n\r\n");
                    }
                }
                if (wanted != std::string::npos && request.size() >= wanted) {
                    break;
                }
            }
            // The request is on the list before the answer leaves, so a client that has its
            // answer finds its request recorded.
            std::string answer;
            {
                std::lock_guard<std::mutex> lock(mutex);
                answer = "HTTP/1.1 " + std::to_string(answerStatus) + " X\r\n" +
                         (answerLocation.empty() ? std::string() : "Location: " + answerLocation + "\r\n") +
                         "Content-Length: 0\r\nConnection: close\r\n\r\n";
                received.push_back(request);
            }
            arrived.notify_all();
            peer.write(answer);
        }
    }

    SSL_CTX* context = nullptr;
    int answerStatus;
    std::string answerLocation;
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
    // The closing quote is part of the marker, so looking for "user" does not stop at "username".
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
    // With the blank line at 100 and the next delimiter at 106, the value starts at 104 and is 106
    // - 100 - 4 = 2 characters long. Without a later delimiter the rest of the request is
    // returned.
    return request.substr(start + 4, end == std::string::npos ? std::string::npos : end - start - 4);
}
