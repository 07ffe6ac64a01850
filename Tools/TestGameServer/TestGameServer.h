#pragma once

// A local game server for tests and development: listens on 127.0.0.1 only, speaks the
// real frame protocol with the constants of NetProtocol.h, sends what it is told, records
// what the client sends, and misbehaves on demand (frames in pieces, lengths beyond any
// limit, compressed payloads that are not valid, abrupt closes).
//
// One client at a time; a connection is served until it ends, then the next is accepted.
// Its framing and scrambling are written here again rather than taken from the client, so
// a mistake on one side shows up as a failure instead of cancelling itself out.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QorTools {

typedef std::vector<std::uint8_t> Bytes;
typedef std::array<std::uint8_t, 8> ServerKey;

// One frame the client sent.
struct ClientFrame {
    Bytes raw;            // as it arrived, scrambled
    std::uint8_t marker;  // after descrambling; 0x02 when well formed
    std::uint16_t length; // the declared payload length
    Bytes payload;        // descrambled
};

class TestGameServer {
public:
    TestGameServer();
    ~TestGameServer();
    TestGameServer(const TestGameServer&) = delete;
    TestGameServer& operator=(const TestGameServer&) = delete;

    // Listens on 127.0.0.1 at `port` (0: one the system picks). The port, or 0 on failure.
    std::uint16_t start(std::uint16_t port = 0);
    void stop();
    std::uint16_t port() const { return boundPort; }

    // Runs for every new connection, on a thread of its own while the connection's frames
    // are read, so that it can wait for what the client sends; the connection is closed
    // once the client has gone and the script has returned.
    void setOnConnect(std::function<void(TestGameServer&)> script);

    // The key of both directions: the start-up key until deriveSessionKey.
    void useStartupKey();
    void deriveSessionKey(const std::string& ticketDigestHex);
    ServerKey key() const;

    // The server's own encoding: flag, 32-bit length, payload; snappy for flags 0 and 1
    // when `compress`; the whole frame scrambled when the flag is not 0.
    static Bytes buildFrame(std::uint8_t flag, const std::string& payload, const ServerKey& key,
                            bool compress = true);
    static void scramble(Bytes& frame, const ServerKey& key);
    static ServerKey startupKey();
    static ServerKey sessionKey(const std::string& ticketDigestHex, const ServerKey& previous);

    bool waitForClient(int timeoutMs);
    bool hasClient() const;
    // Connections accepted so far.
    int connectionCount() const { return accepted.load(); }

    // Sending to the connected client; false when there is none or the write failed.
    bool sendFrame(std::uint8_t flag, const std::string& payload, bool compress = true);
    bool sendRaw(const Bytes& bytes);
    // Sends `bytes` in pieces of the given sizes (the rest as one last piece), pausing
    // between them.
    bool sendInPieces(const Bytes& bytes, const std::vector<std::size_t>& pieces, int pauseMs);
    // Sends `frame` `count` times back to back, a batch at a time so that the bytes are
    // never all in memory at once; stops early when the client goes. How many were sent.
    std::size_t flood(const Bytes& frame, std::size_t count);
    // A header announcing `length` bytes that never come.
    bool sendHeaderOnly(std::uint8_t flag, std::uint32_t length);
    // Ends the connection with FIN (orderly) or with RST (abrupt).
    void closeClient();
    void resetClient();

    std::vector<ClientFrame> received() const;
    void clearReceived();
    bool waitForFrames(std::size_t count, int timeoutMs);
    // Waits until more than `seen` frames have been received or the current connection's
    // reading has ended. True when there are more.
    bool waitForFrameAfter(std::size_t seen, int timeoutMs);
    // True once the client's side of the current (or last) connection has ended.
    bool waitForClientGone(int timeoutMs);
    // True once the current connection's reading has ended (the client closed its side, or
    // the server ended the connection); its frames are all in received() by then.
    bool readingHasEnded() const;
    // The index in received() of the current (or last) connection's first frame: a script
    // that starts a moment after its client may find that client's first frames there already.
    std::size_t connectionStart() const;
    // Bytes of the last connection that did not form a whole frame when it ended.
    std::size_t trailingBytes() const;

private:
    void serve();
    void readFrames(int fd);
    bool writeAll(int fd, const std::uint8_t* data, std::size_t size);

    int listenFd = -1;
    std::uint16_t boundPort = 0;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};

    mutable std::mutex lock;
    std::condition_variable changed;
    int clientFd = -1;
    bool clientGone = false;
    bool readingEnded = false;
    std::vector<ClientFrame> frames;
    std::size_t trailing = 0;
    std::size_t firstFrame = 0;
    ServerKey currentKey;
    std::function<void(TestGameServer&)> onConnect;

    std::mutex writeLock;
};

} // namespace QorTools
