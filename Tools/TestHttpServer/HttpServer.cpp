#include "HttpServer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace QorTest {

namespace {

// Limit on bytes buffered while the end of a request head has not been found. It is tested before
// a read, so the buffer can pass it by up to one 8192-byte read.
const std::size_t kMaxHeaderBytes = 64 * 1024;
// Piece size for bodies that are not deliberately slowed: bounds the memory per connection however
// large the body is.
const std::size_t kSendChunk = 256 * 1024;

// Header names and values are matched without regard to case through this. The cast to unsigned
// char matters: std::tolower is undefined for negative values, which a plain char can hold.
std::string lower(std::string s)
{
    for (auto& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Also drops a trailing carriage return, because the head is split at line feeds and each line but
// the last still ends in one. A string of only spaces and tabs gives an empty result.
std::string trim(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

int hexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Turns %XX into one byte, so "a%20b" becomes "a b". A '%' without two hex digits after it is
// copied as it stands rather than rejected, and '+' is not turned into a space.
std::string percentDecode(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hexValue(s[i + 1]);
            int lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Accepts decimal digits only: no sign, spaces or empty string. On failure out keeps its old
// value.
bool parseUnsigned(const std::string& s, std::uint64_t& out)
{
    // The largest 19-digit number, 9999999999999999999, is below the 64-bit limit of
    // 18446744073709551615, so the multiplication below cannot overflow.
    if (s.empty() || s.size() > 19)
        return false;
    std::uint64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    out = v;
    return true;
}

// Splits "a/b/rest" into "a" and "b/rest".
bool takeSegment(const std::string& path, std::string& head, std::string& rest)
{
    std::size_t slash = path.find('/');
    if (slash == std::string::npos)
        return false;
    head = path.substr(0, slash);
    // The slash stays at the front of rest: "3/files/a" gives "3" and "/files/a". Callers rely on
    // this to use rest directly as a path. With no slash at all the outputs are left untouched.
    rest = path.substr(slash);
    return true;
}

// The default text keeps the status line complete for codes not listed, which /status/ can ask
// for.
const char* reason(int code)
{
    switch (code) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Compares whole segments, so "a/../b" is refused while "a..b" passes. Names that are empty, start
// with '/' or contain a backslash are refused too.
bool safeRelative(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos)
        return false;
    std::stringstream ss(name);
    std::string part;
    while (std::getline(ss, part, '/'))
        if (part == "..")
            return false;
    return true;
}

} // namespace

// A body to send: its size and random access to its bytes.
struct HttpServer::Source {
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Fills exactly length bytes. The caller must keep offset + length within size(), as
    // implementations need not check it. The method is void, so a source has no way to report a
    // failed read.
    virtual void read(std::uint64_t offset, char* out, std::size_t length) const = 0;
};

namespace {

// Shares ownership of the content, so a response in progress keeps its bytes even if setFile()
// replaces the entry meanwhile.
struct MemorySource : HttpServer::Source {
    std::shared_ptr<const std::string> bytes;
    explicit MemorySource(std::shared_ptr<const std::string> b) : bytes(std::move(b)) {}
    std::uint64_t size() const override { return bytes->size(); }
    void read(std::uint64_t offset, char* out, std::size_t length) const override
    {
        std::memcpy(out, bytes->data() + offset, length);
    }
};

// Computes each byte from its absolute offset. Huge bodies need no storage, and a range request
// sees the same bytes as the matching part of a full download.
struct GeneratedSource : HttpServer::Source {
    std::uint64_t count;
    explicit GeneratedSource(std::uint64_t n) : count(n) {}
    std::uint64_t size() const override { return count; }
    void read(std::uint64_t offset, char* out, std::size_t length) const override
    {
        for (std::size_t i = 0; i < length; ++i)
            out[i] = static_cast<char>(HttpServer::generatedByte(offset + i));
    }
};

// Owns the descriptor from construction on and closes it when the last reference goes. The size is
// the one taken when the file was opened.
struct FileSource : HttpServer::Source {
    int fd;
    std::uint64_t bytes;
    FileSource(int f, std::uint64_t n) : fd(f), bytes(n) {}
    ~FileSource() override { ::close(fd); }
    std::uint64_t size() const override { return bytes; }
    void read(std::uint64_t offset, char* out, std::size_t length) const override
    {
        std::size_t done = 0;
        while (done < length) {
            // pread takes an explicit offset and can return less than was asked for, hence the
            // loop.
            ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
            if (n <= 0) {
                // If the file has shrunk or a read fails, zeros fill the gap, so the byte count
                // already promised in Content-Length is still met.
                std::memset(out + done, 0, length - done);
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }
};

} // namespace

// One accepted socket, plain or TLS.
class HttpServer::Connection {
public:
    // Takes over the SSL object but not the descriptor: serve() closes that after this object is
    // gone. The stop flag is held by reference, so the server must outlive the connection; stop()
    // ensures it by joining the workers.
    Connection(int f, SSL* s, const std::atomic<bool>& stop) : fd(f), ssl(s), stopping(stop) {}
    ~Connection()
    {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
    }

    // Waits for input while the server runs; true when there is something to read.
    bool waitReadable()
    {
        // Bytes already decrypted sit inside the TLS library, where poll() on the socket cannot
        // see them. Without this test the loop could wait for data that has already arrived.
        if (ssl && SSL_pending(ssl) > 0)
            return true;
        while (!stopping.load()) {
            pollfd p{fd, POLLIN, 0};
            // Wakes every 100 ms to look at the stop flag again, so an idle keep-alive connection
            // does not hold up stop().
            int r = ::poll(&p, 1, 100);
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return false;
        }
        return false;
    }

    // Bytes read, 0 on end of stream, -1 on error.
    long read(char* out, std::size_t length)
    {
        // Stopping is reported as -1 like an error; callers treat both, and end of stream, as the
        // end of the connection.
        if (!waitReadable())
            return -1;
        if (ssl) {
            // SSL_read takes an int length, so the request is capped at 1 MiB.
            int n = SSL_read(ssl, out, static_cast<int>(std::min<std::size_t>(length, 1 << 20)));
            if (n > 0)
                return n;
            int e = SSL_get_error(ssl, n);
            // ZERO_RETURN means the peer closed the TLS session properly; anything else counts as
            // an error.
            return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
        for (;;) {
            ssize_t n = ::recv(fd, out, length, 0);
            if (n < 0 && errno == EINTR)
                continue;
            return static_cast<long>(n);
        }
    }

    // Sends everything or returns false, looping because a send may take only part of the data.
    // After false the peer may have received some of it, so the connection cannot be used for
    // another response.
    bool write(const char* data, std::size_t length)
    {
        std::size_t done = 0;
        while (done < length) {
            if (stopping.load())
                return false;
            if (ssl) {
                int n = SSL_write(ssl, data + done,
                                  static_cast<int>(std::min<std::size_t>(length - done, 1 << 20)));
                if (n <= 0)
                    return false;
                done += static_cast<std::size_t>(n);
            } else {
                // MSG_NOSIGNAL covers plain sockets only. Writes made through the TLS library
                // depend on start() having ignored SIGPIPE.
                ssize_t n = ::send(fd, data + done, length - done, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                done += static_cast<std::size_t>(n);
            }
        }
        return true;
    }

    bool write(const std::string& s) { return write(s.data(), s.size()); }

    int fd;
    SSL* ssl;
    // These may be the start of a POST body or the next pipelined request, so both serve() and
    // answerPost() take bytes from its front before reading more.
    std::string pending; // bytes read past the end of the last request's headers

private:
    const std::atomic<bool>& stopping;
};

HttpServer::HttpServer() = default;

HttpServer::HttpServer(const Tls& tls) : tlsFiles(tls), useTls(true) {}

HttpServer::~HttpServer()
{
    // The workers must be joined before the context is freed, because they create their SSL
    // objects from it.
    stop();
    if (ctx)
        SSL_CTX_free(ctx);
}

// Gives the same bytes as a download of /gen/<size>, as both come from generatedByte(), so a test
// can compare the two.
std::string HttpServer::generated(std::size_t size)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(generatedByte(i));
    return out;
}

// On failure returns false with the cause in error. On success the port is known and the socket is
// already listening, so clients may connect at once.
bool HttpServer::start()
{
    // A client that hangs up mid-body must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    if (useTls) {
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tlsFiles.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, tlsFiles.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            char buf[256];
            ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
            error = std::string("TLS set-up failed: ") + buf;
            return false;
        }
    }
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one, so several servers can run side by side. The
    // number chosen is read back with getsockname() below.
    addr.sin_port = 0;
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd, 128) != 0) {
        error = std::string("bind/listen: ") + std::strerror(errno);
        ::close(listenFd);
        listenFd = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    // Must be cleared before the thread starts, or acceptLoop() could see the flag set and leave
    // immediately.
    stopping = false;
    acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

// Shuts down in a fixed order: stop accepting, join the accept thread, then wake and join the
// workers. Once the accept thread has gone, no new worker can be added behind the list taken
// below.
void HttpServer::stop()
{
    // The exchange lets just one caller do the work; a later call returns at once.
    if (stopping.exchange(true))
        return;
    if (listenFd >= 0)
        ::shutdown(listenFd, SHUT_RDWR);
    if (acceptThread.joinable())
        acceptThread.join();
    // Closed only after the join, so acceptLoop() cannot poll a descriptor number that has been
    // reused for something else.
    if (listenFd >= 0) {
        ::close(listenFd);
        listenFd = -1;
    }
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> g(mutex);
        // Wakes workers blocked in a receive or send. Only shutdown is used here, because each
        // worker closes its own socket. Entries are removed under this same mutex as the socket
        // closes, so the set holds no stale numbers.
        for (int fd : openFds)
            ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out so they can be joined without the mutex. serve() takes that
        // mutex as it ends, so joining while holding it would deadlock.
        running.swap(workers);
    }
    for (auto& t : running)
        t.join();
}

std::string HttpServer::baseUrl() const
{
    return std::string(useTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(boundPort);
}

// Adds or replaces the content for /files/<name>. Responses already under way finish with the old
// content.
void HttpServer::setFile(const std::string& name, std::string content)
{
    std::lock_guard<std::mutex> g(mutex);
    files[name] = std::make_shared<const std::string>(std::move(content));
}

// Makes the next count requests for /files/<name> answer 404. With 2, the first two fail and the
// third is served. A new call replaces what is left, and 0 cancels it.
void HttpServer::refuseNext(const std::string& name, std::size_t count)
{
    std::lock_guard<std::mutex> g(mutex);
    refusals[name] = count;
}

void HttpServer::setRoot(const std::string& folder)
{
    std::lock_guard<std::mutex> g(mutex);
    root = folder;
}

// Maps <prefix><name> to <folder>/<name>.html. Both are set under one lock, so a request cannot
// see a new prefix with an old folder. An empty prefix turns the feature off.
void HttpServer::setPages(const std::string& prefix, const std::string& folder)
{
    std::lock_guard<std::mutex> g(mutex);
    pagesPrefix = prefix;
    pagesFolder = folder;
}

std::vector<std::string> HttpServer::requests() const
{
    std::lock_guard<std::mutex> g(mutex);
    return log;
}

// Counts by the target as the client sent it, still percent-encoded and with its query. An empty
// prefix matches every request.
std::size_t HttpServer::requestCount(const std::string& targetPrefix) const
{
    std::lock_guard<std::mutex> g(mutex);
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& t) {
        return t.compare(0, targetPrefix.size(), targetPrefix) == 0;
    }));
}

void HttpServer::acceptLoop()
{
    while (!stopping.load()) {
        pollfd p{listenFd, POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (r <= 0)
            continue;
        // Close-on-exec keeps client sockets out of child programs, which would otherwise hold a
        // connection open after the server closes it.
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++accepted;
        std::lock_guard<std::mutex> g(mutex);
        // A connection accepted while the server is stopping is dropped here rather than given a
        // worker.
        if (stopping.load()) {
            ::close(fd);
            break;
        }
        openFds.insert(fd);
        // Registration and thread start share one lock, so stop() sees both or neither. Finished
        // threads stay in the list until stop() joins them.
        workers.emplace_back([this, fd] { serve(fd); });
    }
}

// Worker body for one connection: settles plain or TLS, then answers requests in turn until either
// side ends the connection. Every exit removes fd from openFds and closes it under the mutex.
void HttpServer::serve(int fd)
{
    SSL* ssl = nullptr;
    bool secure = useTls;
    if (useTls && plainToo) {
        // Both schemes send first: a TLS client opens with a handshake record (type 22).
        unsigned char first = 0;
        ssize_t n = -1;
        while (!stopping.load()) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 100);
            if (r > 0) {
                // Peeking leaves the byte in the socket, so the TLS handshake or the request
                // parser still receives the complete stream.
                n = ::recv(fd, &first, 1, MSG_PEEK);
                break;
            }
            if (r < 0 && errno != EINTR) {
                break;
            }
        }
        // Reached when the client closed without sending, an error occurred, or the server is
        // stopping.
        if (n != 1) {
            std::lock_guard<std::mutex> g(mutex);
            openFds.erase(fd);
            ::close(fd);
            return;
        }
        secure = first == 0x16;
    }
    if (secure) {
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ssl = nullptr;
            std::lock_guard<std::mutex> g(mutex);
            openFds.erase(fd);
            ::close(fd);
            return;
        }
    }
    {
        // The enclosing block ends this object's life before the socket is closed below, since its
        // destructor still sends the TLS close message through that socket.
        Connection c(fd, ssl, stopping);
        bool keepAlive = true;
        while (keepAlive && !stopping.load()) {
            // Read one request head.
            std::string& buf = c.pending;
            std::size_t end;
            while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
                if (buf.size() > kMaxHeaderBytes) {
                    keepAlive = false;
                    break;
                }
                char tmp[8192];
                long n = c.read(tmp, sizeof tmp);
                if (n <= 0) {
                    keepAlive = false;
                    break;
                }
                buf.append(tmp, static_cast<std::size_t>(n));
            }
            if (!keepAlive)
                break;
            std::string head = buf.substr(0, end);
            // Removes the head and its blank line. Whatever remains belongs to the request body or
            // the next request.
            buf.erase(0, end + 4);

            std::istringstream in(head);
            std::string line;
            std::getline(in, line);
            std::istringstream rl(line);
            std::string method, target, version;
            rl >> method >> target >> version;
            std::map<std::string, std::string> headers;
            while (std::getline(in, line)) {
                std::size_t colon = line.find(':');
                // Names are stored in lower case, so lookups elsewhere must use lower case too. If
                // a header is repeated, the last value wins.
                if (colon != std::string::npos)
                    headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
            }
            // Connections persist only for HTTP/1.1 without "Connection: close"; an HTTP/1.0
            // client is closed after one answer. The lookup adds an empty "connection" entry when
            // the client sent none, so handlers can find one.
            keepAlive = version == "HTTP/1.1" && lower(headers["connection"]) != "close";
            {
                std::lock_guard<std::mutex> g(mutex);
                // Logged before the answer is sent, so a test that has received a response will
                // find its request in the log.
                log.push_back(target);
            }
            if (!handle(c, method, target, headers, keepAlive))
                break;
        }
    }
    std::lock_guard<std::mutex> g(mutex);
    // Erased and closed under one lock. Were the socket closed first, a new connection could get
    // the same number and its entry would be the one erased.
    openFds.erase(fd);
    ::close(fd);
}

// Uses up one refusal if any are left for this file. Only paths under /files/ can be refused, and
// the name must match refuseNext() exactly.
bool HttpServer::takeRefusal(const std::string& path)
{
    if (path.compare(0, 7, "/files/") != 0)
        return false;
    std::lock_guard<std::mutex> g(mutex);
    auto it = refusals.find(path.substr(7));
    if (it == refusals.end() || it->second == 0)
        return false;
    --it->second;
    return true;
}

// Returns null for anything that cannot be served, which the caller answers with 404. Content from
// setFile() takes precedence over a file of the same name in the root folder.
std::shared_ptr<HttpServer::Source> HttpServer::findSource(const std::string& path) const
{
    // path is absolute, already decoded
    if (path.compare(0, 7, "/files/") == 0) {
        std::string name = path.substr(7);
        std::string folder;
        {
            std::lock_guard<std::mutex> g(mutex);
            auto it = files.find(name);
            if (it != files.end())
                return std::make_shared<MemorySource>(it->second);
            // Copied so that the file system calls below run without the mutex.
            folder = root;
        }
        if (folder.empty() || !safeRelative(name))
            return nullptr;
        int fd = ::open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        struct stat st {};
        // Directories and other special files are turned away, as their st_size is not a body
        // length.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        // From here the source owns fd and closes it.
        return std::make_shared<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
    }
    if (path.compare(0, 5, "/gen/") == 0) {
        std::uint64_t n = 0;
        if (!parseUnsigned(path.substr(5), n))
            return nullptr;
        return std::make_shared<GeneratedSource>(n);
    }
    return nullptr;
}

// Sends length bytes from offset in pieces of chunk, pausing between pieces if asked. Returns
// false if a write fails or the server stops during a pause; the body is then incomplete and the
// connection must close.
bool HttpServer::sendBody(Connection& c, Source& src, std::uint64_t offset, std::uint64_t length,
                          std::size_t chunk, int pauseMs, bool chunked)
{
    // The buffer is no larger than needed: a 10-byte body gets 11 bytes, not 256 KiB. The extra
    // byte and the minimum chunk of 1 keep it from being empty, which would make the loop below
    // spin forever.
    std::vector<char> buf(std::min<std::uint64_t>(std::max<std::size_t>(chunk, 1), length + 1));
    std::uint64_t sent = 0;
    while (sent < length) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - sent));
        src.read(offset + sent, buf.data(), n);
        if (chunked) {
            char size[32];
            // Each chunk starts with its size in hexadecimal: a full 262144-byte piece is
            // announced as "40000".
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            if (!c.write(size))
                return false;
        }
        if (!c.write(buf.data(), n))
            return false;
        if (chunked && !c.write("\r\n"))
            return false;
        sent += n;
        // No pause follows the last piece. The wait is cut into sleeps of at most 20 ms, so stop()
        // is noticed quickly even during a long pause.
        if (pauseMs > 0 && sent < length) {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
            while (!stopping.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(pauseMs, 20)));
            if (stopping.load())
                return false;
        }
    }
    // The zero-size chunk marks the end of the body. It is sent for an empty body as well.
    if (chunked && !c.write("0\r\n\r\n"))
        return false;
    return true;
}

// Holds a stalled response open until the client leaves or the server stops. Input is read
// straight from the socket and thrown away, even under TLS, because only the end of the stream
// matters. The connection cannot serve another request afterwards.
void HttpServer::waitForPeerOrStop(Connection& c)
{
    while (!stopping.load()) {
        pollfd p{c.fd, POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (r > 0) {
            char tmp[512];
            ssize_t n = ::recv(c.fd, tmp, sizeof tmp, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;
        }
    }
}

// The handler is copied under the lock and called outside it, so it may use the server's own
// methods. It runs on worker threads, possibly several at once.
void HttpServer::setPostHandler(PostHandler handler)
{
    std::lock_guard<std::mutex> g(mutex);
    postHandler = std::move(handler);
}

void HttpServer::setGetHandler(GetHandler handler)
{
    std::lock_guard<std::mutex> g(mutex);
    getHandler = std::move(handler);
}

// Reads the body, passes it to the handler and sends the returned string unchanged, so that string
// must be a complete HTTP response. Returns false on every path, which makes serve() close the
// connection.
bool HttpServer::answerPost(Connection& c, const std::string& path, const std::map<std::string, std::string>& headers,
                            const PostHandler& answer)
{
    // Small forms only: a body beyond this is refused rather than buffered.
    constexpr std::uint64_t kMaxPostBody = 1 << 20;
    std::uint64_t length = 0;
    const auto declared = headers.find("content-length");
    // A missing or malformed length gets the same 413 as one that is too large. Exactly 1048576
    // bytes is still accepted.
    if (declared == headers.end() || !parseUnsigned(declared->second, length) || length > kMaxPostBody) {
        c.write("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    // Such a client holds its body back until it gets this interim answer, so it must go out
    // before the read loop.
    const auto expect = headers.find("expect");
    if (expect != headers.end() && lower(expect->second) == "100-continue" &&
        !c.write("HTTP/1.1 100 Continue\r\n\r\n")) {
        return false;
    }
    std::string& buf = c.pending;
    // Part or all of the body may have arrived with the head, in which case fewer reads or none
    // are needed.
    while (buf.size() < length) {
        char tmp[8192];
        const long n = c.read(tmp, sizeof tmp);
        if (n <= 0)
            return false;
        buf.append(tmp, static_cast<std::size_t>(n));
    }
    const std::string body = buf.substr(0, static_cast<std::size_t>(length));
    buf.erase(0, static_cast<std::size_t>(length));
    c.write(answer(path, headers, body));
    return false;
}

// Chooses the answer by method, then by path; the first match wins. The return value tells serve()
// whether to read another request, so it is false after a failed write or when the response ends
// by closing.
bool HttpServer::handle(Connection& c, const std::string& method, const std::string& target,
                        const std::map<std::string, std::string>& headers, bool& keepAlive)
{
    std::string rawPath = target;
    std::string query;
    std::size_t q = target.find('?');
    if (q != std::string::npos) {
        rawPath = target.substr(0, q);
        query = target.substr(q + 1);
    }
    std::string path = percentDecode(rawPath);
    bool head = method == "HEAD";

    // Sends a short complete response. For HEAD the body is left out but Content-Length still
    // gives its size. It reads keepAlive when called, so the header matches the current decision.
    auto simple = [&](int code, const std::string& extra, const std::string& body) {
        std::string r = "HTTP/1.1 " + std::to_string(code) + " " + reason(code) + "\r\n" + extra +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                        (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
        if (!head)
            r += body;
        return c.write(r);
    };

    if (method == "GET" || method == "HEAD") {
        GetHandler answer;
        {
            std::lock_guard<std::mutex> g(mutex);
            answer = getHandler;
        }
        // The handler is asked before the built-in paths and can override any of them. An empty
        // string means it declines and the request carries on below.
        const std::string response = answer ? answer(path, query, c.ssl != nullptr) : std::string();
        if (!response.empty()) {
            const std::size_t bodyAt = response.find("\r\n\r\n");
            // The handler need not treat HEAD specially: its response is cut just after the blank
            // line. The connection then closes, because its framing is not checked.
            c.write(head && bodyAt != std::string::npos ? response.substr(0, bodyAt + 4) : response);
            return false;
        }
    }
    if (method == "POST") {
        PostHandler answer;
        {
            std::lock_guard<std::mutex> g(mutex);
            answer = postHandler;
        }
        if (answer) {
            return answerPost(c, path, headers, answer);
        }
    }
    if (method != "GET" && method != "HEAD")
        return simple(405, "", "method not allowed\n") && keepAlive;

    if (path.compare(0, 8, "/status/") == 0) {
        std::uint64_t code = 0;
        if (!parseUnsigned(path.substr(8), code) || code < 100 || code > 999)
            return simple(400, "", "bad status\n") && keepAlive;
        return simple(static_cast<int>(code), "", "status " + std::to_string(code) + "\n") && keepAlive;
    }
    // Counts down one hop per request: /redirect/2/files/a leads to /redirect/1/files/a, then
    // /redirect/0/files/a, then /files/a, which makes three 302 answers.
    if (path.compare(0, 10, "/redirect/") == 0) {
        std::string count, rest;
        std::uint64_t n = 0;
        if (!takeSegment(path.substr(10), count, rest) || !parseUnsigned(count, n))
            return simple(400, "", "bad redirect\n") && keepAlive;
        std::string to = n == 0 ? rest : "/redirect/" + std::to_string(n - 1) + rest;
        return simple(302, "Location: " + to + "\r\n", "") && keepAlive;
    }
    if (path.compare(0, 7, "/moved/") == 0) {
        std::string port, rest;
        std::uint64_t n = 0;
        if (!takeSegment(path.substr(7), port, rest) || !parseUnsigned(port, n) || n == 0 || n > 65535)
            return simple(400, "", "bad move\n") && keepAlive;
        // The path as it came, still encoded.
        const std::string to = "http://127.0.0.1:" + port + rawPath.substr(7 + port.size()) +
                               (q == std::string::npos ? "" : "?" + query);
        return simple(302, "Location: " + to + "\r\n", "") && keepAlive;
    }
    // Sends the decoded "to" value as the Location, so a test can try any target: ?to=%2Ffiles%2Fa
    // gives "/files/a". If the query does not begin with "to=", the Location is empty.
    if (path == "/location") {
        std::string to;
        if (query.compare(0, 3, "to=") == 0)
            to = percentDecode(query.substr(3));
        return simple(302, "Location: " + to + "\r\n", "") && keepAlive;
    }

    std::string prefix, folder;
    {
        std::lock_guard<std::mutex> g(mutex);
        prefix = pagesPrefix;
        folder = pagesFolder;
    }
    if (!prefix.empty() && path.compare(0, prefix.size(), prefix) == 0) {
        const std::string name = path.substr(prefix.size());
        std::ifstream in(folder + "/" + name + ".html", std::ios::binary);
        // A page name is a single segment without a leading dot, and ".html" is added to it. A
        // missing file and an unacceptable name get the same 404.
        if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos || !in)
            return simple(404, "", "not found\n") && keepAlive;
        std::ostringstream page;
        page << in.rdbuf();
        return simple(200, "Content-Type: text/html; charset=utf-8\r\n", page.str()) && keepAlive;
    }

    // The body-serving forms, with their options peeled off the front of the path.
    enum class Mode { Plain, NoLength, Chunked, Stall, Slow } mode = Mode::Plain;
    std::uint64_t stallAfter = 0, slowChunk = 0, slowMs = 0;
    std::string inner = path;
    if (path.compare(0, 10, "/nolength/") == 0) {
        mode = Mode::NoLength;
        // One less than the prefix length, so the slash stays: "/nolength/gen/5" becomes "/gen/5".
        // Only one option is removed; a second one would reach findSource() as an unknown path and
        // give 404.
        inner = path.substr(9);
    } else if (path.compare(0, 9, "/chunked/") == 0) {
        mode = Mode::Chunked;
        inner = path.substr(8);
    } else if (path.compare(0, 7, "/stall/") == 0) {
        std::string count;
        if (!takeSegment(path.substr(7), count, inner) || !parseUnsigned(count, stallAfter))
            return simple(400, "", "bad stall\n") && keepAlive;
        mode = Mode::Stall;
    } else if (path.compare(0, 6, "/slow/") == 0) {
        std::string a, b, rest;
        // For /slow/1000/50/gen/2500 the chunk is 1000, the pause 50 ms and inner "/gen/2500",
        // sent as 1000, 1000 and 500 bytes with two pauses. rest begins with a slash, which
        // substr(1) skips.
        if (!takeSegment(path.substr(6), a, rest) || !takeSegment(rest.substr(1), b, inner) ||
            !parseUnsigned(a, slowChunk) || !parseUnsigned(b, slowMs) || slowChunk == 0)
            return simple(400, "", "bad slow\n") && keepAlive;
        mode = Mode::Slow;
    }
    // A refusal is tested on the inner path, so it also applies to the chunked, slow, stalled and
    // no-length forms, and it looks just like a missing file.
    std::shared_ptr<Source> src = takeRefusal(inner) ? nullptr : findSource(inner);
    if (!src)
        return simple(404, "", "not found\n") && keepAlive;

    std::uint64_t size = src->size();
    std::uint64_t from = 0, length = size;
    int code = 200;
    std::string extra;
    auto range = headers.find("range");
    // The other modes ignore a Range header and send the full body with status 200.
    if (mode == Mode::Plain && range != headers.end()) {
        // One range: "bytes=a-b", "bytes=a-" or "bytes=-n".
        std::string rangeText = range->second;
        bool ok = false;
        if (rangeText.compare(0, 6, "bytes=") == 0 && rangeText.find(',') == std::string::npos) {
            std::string r = rangeText.substr(6);
            std::size_t dash = r.find('-');
            if (dash != std::string::npos) {
                std::string a = r.substr(0, dash), b = r.substr(dash + 1);
                std::uint64_t av = 0, bv = 0;
                if (a.empty() && parseUnsigned(b, bv) && bv > 0) {
                    // The suffix form asks for the last bytes: with size 100, "bytes=-30" starts
                    // at 70. A suffix longer than the body yields all of it.
                    from = bv >= size ? 0 : size - bv;
                    length = size - from;
                    ok = size > 0;
                } else if (parseUnsigned(a, av) && av < size) {
                    std::uint64_t last = size - 1;
                    if (!b.empty() && parseUnsigned(b, bv))
                        last = std::min(bv, size - 1);
                    // For a reversed range such as "5-2" the length below wraps around, but ok is
                    // false and the 416 goes out before it is used.
                    ok = (b.empty() || parseUnsigned(b, bv)) && last >= av;
                    from = av;
                    length = last - av + 1;
                }
            }
        }
        // Malformed ranges, lists of ranges and starts beyond the end all get 416 with the real
        // size. An empty body has no valid range.
        if (!ok)
            return simple(416, "Content-Range: bytes */" + std::to_string(size) + "\r\n", "") && keepAlive;
        code = 206;
        extra = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(from + length - 1) +
                "/" + std::to_string(size) + "\r\n";
    }

    // Pages are pages to a browser; everything else is bytes.
    const bool html = inner.size() >= 5 && inner.compare(inner.size() - 5, 5, ".html") == 0;
    std::string r = "HTTP/1.1 " + std::to_string(code) + " " + reason(code) + "\r\n" + extra +
                    "Content-Type: " + (html ? "text/html" : "application/octet-stream") +
                    "\r\nAccept-Ranges: bytes\r\n";
    if (mode == Mode::NoLength)
        keepAlive = false;
    else if (mode == Mode::Chunked)
        r += "Transfer-Encoding: chunked\r\n";
    else
        r += "Content-Length: " + std::to_string(length) + "\r\n";
    if (!keepAlive)
        r += "Connection: close\r\n";
    r += "\r\n";
    if (!c.write(r))
        return false;
    // HEAD stops after the headers a GET would have received, so the stall and slow modes cause no
    // delay.
    if (head)
        return keepAlive;

    switch (mode) {
    case Mode::Stall:
        // The header has promised the full size, but only stallAfter bytes follow:
        // /stall/100/gen/1000 announces 1000, sends 100 and goes quiet. A count above the size
        // sends the whole body and still holds the connection open.
        if (!sendBody(c, *src, 0, std::min(stallAfter, size), kSendChunk, 0, false))
            return false;
        waitForPeerOrStop(c);
        return false;
    case Mode::Slow:
        return sendBody(c, *src, 0, size, static_cast<std::size_t>(slowChunk), static_cast<int>(slowMs),
                        false) &&
               keepAlive;
    case Mode::Chunked:
        return sendBody(c, *src, 0, size, kSendChunk, 0, true) && keepAlive;
    case Mode::NoLength:
        sendBody(c, *src, 0, size, kSendChunk, 0, false);
        return false;
    case Mode::Plain:
        break;
    }
    return sendBody(c, *src, from, length, kSendChunk, 0, false) && keepAlive;
}

namespace {

// Runs a program found through PATH and waits for it; true only for exit status 0. No shell is
// involved, so arguments need no quoting. The program's output is discarded, and error names just
// the command and its first argument.
bool run(const std::vector<std::string>& args, std::string& error)
{
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the exec. execvp
    // also needs the null entry at the end.
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so it is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "failed: " + args[0] + " " + (args.size() > 1 ? args[1] : std::string());
        return false;
    }
    return true;
}

} // namespace

// Creates a test CA and a server certificate signed by it, using the openssl command-line tool.
// The certificates last two days and the keys are stored unencrypted, so this suits a temporary
// folder. out is filled in only on success.
bool makeTestCa(const std::string& folder, TestCa& out, std::string* errorOut)
{
    std::string error;
    ::mkdir(folder.c_str(), 0700);
    const std::string ca = folder + "/ca.pem", caKey = folder + "/ca.key";
    const std::string cert = folder + "/server.pem", key = folder + "/server.key";
    const std::string csr = folder + "/server.csr", ext = folder + "/server.ext";
    {
        std::ofstream e(ext);
        e << "basicConstraints=CA:FALSE\n"
             "keyUsage=digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\n"
             "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    }
    // Three steps, each needing the files of the one before: a self-signed CA, a server key with
    // its signing request, and the certificate signed by the CA. The && chain stops at the first
    // failure, leaving its message in error.
    bool ok = run({"openssl",
                   "req",
                   "-x509",
                   "-newkey",
                   "ec",
                   "-pkeyopt",
                   "ec_paramgen_curve:prime256v1",
                   "-nodes",
                   "-keyout",
                   caKey,
                   "-out",
                   ca,
                   "-days",
                   "2",
                   "-subj",
                   "/CN=Qor Test CA",
                   "-addext",
                   "basicConstraints=critical,CA:TRUE",
                   "-addext",
                   "keyUsage=critical,keyCertSign,cRLSign"},
                  error) &&
              run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"},
                  error) &&
              run({"openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial",
                   "-out", cert, "-days", "2", "-extfile", ext},
                  error);
    if (!ok) {
        if (errorOut)
            *errorOut = error;
        return false;
    }
    // The digest a browser's list of trusted keys takes: SHA-256 over the DER form of the
    // key's SubjectPublicKeyInfo, in base64.
    EVP_PKEY* pkey = nullptr;
    if (FILE* in = std::fopen(key.c_str(), "r")) {
        pkey = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
        std::fclose(in);
    }
    // With a null output pointer i2d_PUBKEY only reports the encoded length, which sizes the
    // buffer for the second call.
    const int length = pkey ? i2d_PUBKEY(pkey, nullptr) : 0;
    if (length <= 0) {
        EVP_PKEY_free(pkey);
        if (errorOut)
            *errorOut = "cannot read the server key " + key;
        return false;
    }
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    // i2d_PUBKEY moves the pointer it is given past the data, so a separate one is used and der
    // still marks the start.
    unsigned char* at = der.data();
    i2d_PUBKEY(pkey, &at);
    EVP_PKEY_free(pkey);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der.data(), der.size(), digest);
    // Base64 turns every 3 bytes, or part of 3, into 4 characters: 32 bytes give 11 groups, so 44
    // characters plus the terminating zero that EVP_EncodeBlock writes.
    unsigned char text[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
    out.keyDigest = reinterpret_cast<const char*>(text);
    out.caFile = ca;
    out.certFile = cert;
    out.keyFile = key;
    return true;
}

} // namespace QorTest
