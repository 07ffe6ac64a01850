/*
 * Serves one client at a time on a loopback TCP port. A serving thread accepts the connection,
 * starts the on-connect script on a second thread and cuts the incoming bytes into frames, which
 * pile up across connections until cleared. Outgoing bytes pass through sendRaw or flood, which
 * hold writeLock for a whole write, while lock guards the shared state for short moments. Code
 * that needs both takes writeLock first. Waiting callers sleep on the condition variable until the
 * serving thread reports a change.
 */
#include "TestGameServer.h"

#include "NetProtocol.h"

#include <snappy.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace QorTools {

using namespace Kest::NetProtocol;

TestGameServer::TestGameServer() : currentKey(startupKey()) {}

TestGameServer::~TestGameServer()
{
    // Destroying a std::thread that is still joinable ends the process, so the serving thread is
    // joined here first.
    stop();
}

ServerKey TestGameServer::startupKey()
{
    ServerKey key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = kStartupScrambleKey[i];
    }
    return key;
}

// Bytes that neither the loop nor the last two assignments write keep their value from the
// previous key, so the result can depend on the key in use before.
ServerKey TestGameServer::sessionKey(const std::string& text, const ServerKey& previous)
{
    ServerKey key = previous;
    std::size_t i = 0;
    for (int factor = kDerivationStartFactor;
         i < kDerivationConstantLength && factor < kDerivationFactorBound;
         factor += kDerivationFactorStep, ++i) {
        // A text shorter than the constant counts as zeros from its end on. Characters are taken
        // as signed, so one above 127 multiplies as a negative number.
        const int c = i < text.size() ? static_cast<signed char>(text[i]) : 0;
        // Just the low byte of the product is kept: 'a' (97) with a factor of 3 gives 291, stored
        // as 35.
        key[i] = static_cast<std::uint8_t>((c * factor) & 0xFF);
    }
    if (key[0] == 0) {
        key[0] = static_cast<std::uint8_t>(kDerivationFallbackLetter);
    }
    // Adds as many letters of the constant as the text has characters, so this part depends on the
    // text's length and not on its content.
    int sum = 0;
    for (std::size_t j = 0; j < kDerivationConstantLength && j < text.size(); ++j) {
        sum += static_cast<signed char>(kDerivationConstant[j]);
    }
    // The shifted sum is cut to 16 bits and stored low byte first in bytes 6 and 7, replacing
    // whatever the loop may have put there.
    const unsigned w = (static_cast<unsigned>(sum) << kDerivationShift) & 0xFFFFu;
    key[6] = static_cast<std::uint8_t>(w & 0xFF);
    key[7] = static_cast<std::uint8_t>((w >> 8) & 0xFF);
    return key;
}

// Applying it twice with the same key restores the frame, so it serves both directions. Zero bytes
// and bytes equal to the key byte stay as they are; any other byte turns into one that is again
// neither: with key byte 0x5A, 0x01 becomes 0x5B and 0x5B becomes 0x01.
void TestGameServer::scramble(Bytes& frame, const ServerKey& key)
{
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::uint8_t k = key[i % key.size()];
        if (frame[i] != 0 && frame[i] != k) {
            frame[i] ^= k;
        }
    }
}

// With compress false the payload goes in as given even under a compressing flag, for callers that
// already hold compressed bytes.
Bytes TestGameServer::buildFrame(std::uint8_t flag, const std::string& payload, const ServerKey& key,
                                 bool compress)
{
    std::string body = payload;
    if (compress && (flag == kFlagCompressed || flag == kFlagCompressedScrambled)) {
        body.clear();
        snappy::Compress(payload.data(), payload.size(), &body);
    }
    // The length is that of the body after compression, written low byte first: 300 becomes 2C 01
    // 00 00.
    const std::uint32_t n = static_cast<std::uint32_t>(body.size());
    Bytes frame;
    frame.reserve(kServerHeaderSize + body.size());
    frame.push_back(flag);
    for (int shift = 0; shift < 32; shift += 8) {
        frame.push_back(static_cast<std::uint8_t>((n >> shift) & 0xFF));
    }
    frame.insert(frame.end(), body.begin(), body.end());
    // Flag 0 frames travel plain. For the others the header is scrambled together with the body,
    // the flag byte at key index 0.
    if (flag != 0) {
        scramble(frame, key);
    }
    return frame;
}

// Returns the port in use, or 0 on failure. A call while already listening changes nothing and
// returns the existing port.
std::uint16_t TestGameServer::start(std::uint16_t wantedPort)
{
    if (listenFd != -1) {
        return boundPort;
    }
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd == -1) {
        return 0;
    }
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname below then reads back which it was.
    address.sin_port = htons(wantedPort);
    socklen_t length = sizeof address;
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == -1 ||
        ::listen(listenFd, 4) == -1 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) == -1) {
        ::close(listenFd);
        listenFd = -1;
        return 0;
    }
    boundPort = ntohs(address.sin_port);
    // Cleared before the thread starts, or serve would leave its loop at once after an earlier
    // stop.
    stopping = false;
    thread = std::thread(&TestGameServer::serve, this);
    return boundPort;
}

// Must not be called from the on-connect script: this joins the serving thread, which itself joins
// the script's thread.
void TestGameServer::stop()
{
    if (listenFd == -1) {
        return;
    }
    // Set before the shutdowns, so that the serving thread, woken from accept or recv, finds it
    // and leaves. The listening socket is closed after the join, when that thread can no longer
    // use the descriptor.
    stopping = true;
    ::shutdown(listenFd, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> guard(lock);
        if (clientFd != -1) {
            ::shutdown(clientFd, SHUT_RDWR);
        }
    }
    if (thread.joinable()) {
        thread.join();
    }
    ::close(listenFd);
    listenFd = -1;
}

// Takes effect with the next accepted connection, as serve copies the function when a client
// arrives.
void TestGameServer::setOnConnect(std::function<void(TestGameServer&)> script)
{
    std::lock_guard<std::mutex> guard(lock);
    onConnect = std::move(script);
}

void TestGameServer::useStartupKey()
{
    std::lock_guard<std::mutex> guard(lock);
    currentKey = startupKey();
}

void TestGameServer::deriveSessionKey(const std::string& ticketDigestHex)
{
    std::lock_guard<std::mutex> guard(lock);
    currentKey = sessionKey(ticketDigestHex, currentKey);
}

ServerKey TestGameServer::key() const
{
    std::lock_guard<std::mutex> guard(lock);
    return currentKey;
}

void TestGameServer::serve()
{
    while (!stopping) {
        // Interrupted calls and connections dropped before being accepted are retried; another
        // error ends the thread.
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd == -1) {
            if (stopping || (errno != EINTR && errno != ECONNABORTED)) {
                return;
            }
            continue;
        }
        std::function<void(TestGameServer&)> script;
        {
            std::lock_guard<std::mutex> guard(lock);
            clientFd = fd;
            clientGone = false;
            readingEnded = false;
            // Every connection starts under the start-up key, as the client's does: a player
            // who logs out and in again would otherwise be read under the last session's key.
            currentKey = startupKey();
            trailing = 0;
            // Frames of earlier connections stay in the list, so this index marks where the new
            // connection's begin.
            firstFrame = frames.size();
            script = onConnect;
        }
        ++accepted;
        changed.notify_all();
        std::thread scriptThread;
        if (script) {
            scriptThread = std::thread([this, script] { script(*this); });
        }
        readFrames(fd);
        {
            std::lock_guard<std::mutex> guard(lock);
            // Announced before the join below, so a script blocked in waitForFrameAfter wakes up
            // and can finish instead of waiting out its time.
            readingEnded = true;
        }
        changed.notify_all();
        if (scriptThread.joinable()) {
            scriptThread.join();
        }
        {
            // Holding writeLock means no send is under way on this descriptor when it is closed;
            // later sends find -1 and return false.
            std::lock_guard<std::mutex> writeGuard(writeLock);
            std::lock_guard<std::mutex> guard(lock);
            ::close(fd);
            clientFd = -1;
            clientGone = true;
        }
        changed.notify_all();
    }
}

// A recv may bring part of a frame or several at once, so complete frames are cut off the front
// and the remainder waits in the buffer for more bytes.
void TestGameServer::readFrames(int fd)
{
    Bytes buffer;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        buffer.insert(buffer.end(), chunk, chunk + n);
        std::size_t used = 0;
        while (buffer.size() - used >= kClientHeaderSize) {
            // Read anew for each frame, so a key changed by the script applies from the next frame
            // parsed.
            const ServerKey k = key();
            Bytes header(buffer.begin() + static_cast<std::ptrdiff_t>(used),
                         buffer.begin() + static_cast<std::ptrdiff_t>(used + kClientHeaderSize));
            // The key index starts at the frame's first byte, so unscrambling the header alone
            // gives the same bytes as unscrambling the whole frame below.
            scramble(header, k);
            // The length counts the payload without the header, low byte first: 2C 01 means 300.
            const std::size_t length = static_cast<std::size_t>(header[1] | header[2] << 8);
            if (buffer.size() - used < kClientHeaderSize + length) {
                break;
            }
            ClientFrame frame;
            frame.raw.assign(buffer.begin() + static_cast<std::ptrdiff_t>(used),
                             buffer.begin() + static_cast<std::ptrdiff_t>(used + kClientHeaderSize + length));
            Bytes plain = frame.raw;
            scramble(plain, k);
            frame.marker = plain[0];
            frame.length = static_cast<std::uint16_t>(length);
            frame.payload.assign(plain.begin() + kClientHeaderSize, plain.end());
            used += kClientHeaderSize + length;
            {
                std::lock_guard<std::mutex> guard(lock);
                frames.push_back(std::move(frame));
            }
            changed.notify_all();
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
    }
    std::lock_guard<std::mutex> guard(lock);
    // What remains when reading ends is an incomplete frame; its size is kept for trailingBytes.
    trailing = buffer.size();
}

bool TestGameServer::waitForClient(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return clientFd != -1; });
}

bool TestGameServer::hasClient() const
{
    std::lock_guard<std::mutex> guard(lock);
    return clientFd != -1;
}

// send may accept part of the data, so it repeats until all is written. MSG_NOSIGNAL turns a
// broken connection into a false result instead of a SIGPIPE.
bool TestGameServer::writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TestGameServer::sendRaw(const Bytes& bytes)
{
    // Held through the whole write so frames from different threads cannot mix. The state lock is
    // released before writing, so a blocked send does not stop the reader from storing frames.
    std::lock_guard<std::mutex> writeGuard(writeLock);
    int fd;
    {
        std::lock_guard<std::mutex> guard(lock);
        fd = clientFd;
    }
    return fd != -1 && writeAll(fd, bytes.data(), bytes.size());
}

bool TestGameServer::sendFrame(std::uint8_t flag, const std::string& payload, bool compress)
{
    return sendRaw(buildFrame(flag, payload, key(), compress));
}

// Bytes beyond the listed pieces go out in one last write: 10 bytes with pieces 3 and 4 are sent
// as 3, 4 and 3. writeLock is free during the pauses, so another thread's frame could land in
// between.
bool TestGameServer::sendInPieces(const Bytes& bytes, const std::vector<std::size_t>& pieces, int pauseMs)
{
    std::size_t offset = 0;
    for (std::size_t piece : pieces) {
        if (offset >= bytes.size()) {
            break;
        }
        const std::size_t size = std::min(piece, bytes.size() - offset);
        if (!sendRaw(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                           bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)))) {
            return false;
        }
        offset += size;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    if (offset < bytes.size()) {
        return sendRaw(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end()));
    }
    return true;
}

std::size_t TestGameServer::flood(const Bytes& frame, std::size_t count)
{
    if (frame.empty()) {
        return 0;
    }
    // Copies are gathered into batches of about 256 KiB to save system calls: a 100-byte frame
    // gives 2621 per batch. A larger frame still gets one.
    const std::size_t perBatch = std::max<std::size_t>(1, (256 * 1024) / frame.size());
    Bytes batch;
    batch.reserve(perBatch * frame.size());
    for (std::size_t i = 0; i < perBatch; ++i) {
        batch.insert(batch.end(), frame.begin(), frame.end());
    }
    std::size_t sent = 0;
    while (sent < count) {
        const std::size_t n = std::min(perBatch, count - sent);
        std::lock_guard<std::mutex> writeGuard(writeLock);
        int fd;
        {
            std::lock_guard<std::mutex> guard(lock);
            fd = clientFd;
        }
        if (fd == -1 || !writeAll(fd, batch.data(), n * frame.size())) {
            break;
        }
        // Counts whole batches; one that failed midway adds nothing, though part of it may have
        // gone out.
        sent += n;
    }
    return sent;
}

// Announces a payload of any length without sending it, leaving the client waiting for the rest.
bool TestGameServer::sendHeaderOnly(std::uint8_t flag, std::uint32_t length)
{
    Bytes header;
    header.push_back(flag);
    for (int shift = 0; shift < 32; shift += 8) {
        header.push_back(static_cast<std::uint8_t>((length >> shift) & 0xFF));
    }
    if (flag != 0) {
        scramble(header, key());
    }
    return sendRaw(header);
}

// Shuts just the sending side, after any write in progress. The client's frames are still read
// until it closes its own side.
void TestGameServer::closeClient()
{
    std::lock_guard<std::mutex> writeGuard(writeLock);
    std::lock_guard<std::mutex> guard(lock);
    if (clientFd != -1) {
        ::shutdown(clientFd, SHUT_WR);
    }
}

// The RST leaves when serve closes the socket, which happens after the on-connect script has
// returned.
void TestGameServer::resetClient()
{
    std::lock_guard<std::mutex> writeGuard(writeLock);
    std::lock_guard<std::mutex> guard(lock);
    if (clientFd != -1) {
        // With a zero linger time the close that follows sends RST instead of FIN; the
        // read side is shut first so the serving thread wakes up and does that close.
        linger immediate{1, 0};
        ::setsockopt(clientFd, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
        ::shutdown(clientFd, SHUT_RD);
    }
}

std::vector<ClientFrame> TestGameServer::received() const
{
    std::lock_guard<std::mutex> guard(lock);
    return frames;
}

void TestGameServer::clearReceived()
{
    std::lock_guard<std::mutex> guard(lock);
    frames.clear();
    // Indexes into the list start again at 0, so counts taken before the clear no longer fit.
    firstFrame = 0;
}

// Counts frames of every connection since the last clear, not just the current one.
bool TestGameServer::waitForFrames(std::size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [this, count] { return frames.size() >= count; });
}

bool TestGameServer::waitForFrameAfter(std::size_t seen, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                     [this, seen] { return frames.size() > seen || readingEnded; });
    // Checked again because the wait also ends when reading does: a frame that arrived just before
    // the end still counts.
    return frames.size() > seen;
}

bool TestGameServer::waitForClientGone(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return clientGone; });
}

std::size_t TestGameServer::connectionStart() const
{
    std::lock_guard<std::mutex> guard(lock);
    return firstFrame;
}

bool TestGameServer::readingHasEnded() const
{
    std::lock_guard<std::mutex> guard(lock);
    return readingEnded;
}

// Stays 0 while a connection is being read.
std::size_t TestGameServer::trailingBytes() const
{
    std::lock_guard<std::mutex> guard(lock);
    return trailing;
}

} // namespace QorTools
