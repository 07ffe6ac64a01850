// Messages per second from the local test game server to the client's queued events,
// against plain socket loops that move the same bytes. Loopback only.

#include "Connector.h"
#include "DynamicProperty.h"
#include "EventManager.h"
#include "Handler.h"
#include "HandlerFactory.h"
#include "MessageProcessor.h"
#include "NetProtocol.h"
#include "NetworkIO.h"
#include "NetworkThread.h"
#include "Processor.h"
#include "TestGameServer.h"

#include <ace/INET_Addr.h>
#include <ace/Message_Block.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using QorTools::Bytes;
using QorTools::TestGameServer;

namespace {

// Messages in one pass of a benchmark's loop; the item rates are computed from it, so each pass
// has to move exactly this many.
constexpr int kMessages = 20000;

// A typical message: its number and eleven arguments of every type.
std::string typicalBag(int i)
{
    DynamicProperty bag;
    bag.set("0", PropertyValue(12));
    // This argument and "7" change with i, so the payloads of a stream are not all identical.
    bag.set("1", PropertyValue(Integer(100000 + i)));
    bag.set("2", PropertyValue("Aldric the Bold"));
    bag.set("3", PropertyValue(Integer(37)));
    bag.set("4", PropertyValue(1532.25));
    bag.set("5", PropertyValue(-0.75));
    bag.set("6", PropertyValue("city_harbour_02"));
    bag.set("7", PropertyValue(Integer(1700000000) + i));
    bag.set("8", PropertyValue(Integer(3)));
    bag.set("9", PropertyValue("icons/items/sword_long.png"));
    bag.set("10", PropertyValue(Integer(0)));
    bag.set("11", PropertyValue("guild:Northwind"));
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Builds all frames back to back before any timing starts. They are scrambled with the start-up
// key, so a client reading them must be using that key too.
Bytes stream(bool compressed)
{
    Bytes out;
    const std::uint8_t flag =
        compressed ? Kest::NetProtocol::kFlagCompressedScrambled : Kest::NetProtocol::kFlagScrambled;
    for (int i = 0; i < kMessages; ++i) {
        const Bytes frame = TestGameServer::buildFrame(flag, typicalBag(i), TestGameServer::startupKey());
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// Opens a blocking loopback connection; returns -1, with the descriptor closed again, when
// connecting fails.
int connectPlain(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// recv() may return fewer bytes than asked for, so this loops until the full size is in. False
// means the peer closed or an error came first, and the buffer may then be partly filled.
bool readExactly(int fd, char* buffer, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n <= 0) {
            return false;
        }
        buffer += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The same frames read the way the protocol reads them (header, then the rest), with
// nothing done to them.
void PlainSocketFrameReads(benchmark::State& state)
{
    const Bytes bytes = stream(state.range(0) != 0);
    TestGameServer server;
    const std::uint16_t port = server.start();
    const int fd = connectPlain(port);
    if (state.range(1) != 0) {
        // The client connection's own buffer sizes.
        int size = Kest::NetProtocol::kSocketBufferSize;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    if (fd == -1 || !server.waitForClient(5000)) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        // Sending needs its own thread: the stream can exceed what the socket buffers hold, and a
        // send on this thread would then block with nobody reading.
        std::thread sender([&] { server.sendRaw(bytes); });
        for (int i = 0; i < kMessages; ++i) {
            // The header is five bytes: the flag, then a four-byte length.
            readExactly(fd, buffer.data(), 5);
            std::uint32_t n = 0;
            std::memcpy(&n, buffer.data() + 1, 4);
            // Scrambled headers: only the length's size matters here, so read it plain.
            const unsigned char* h = reinterpret_cast<const unsigned char*>(buffer.data());
            const Kest::ScrambleKeyBytes key = Kest::startupScrambleKey();
            unsigned char header[5];
            // The same rule as scrambleBytes(): zero bytes and bytes equal to their key byte stay
            // as they are. The header starts the frame, so position j uses key[j].
            for (int j = 0; j < 5; ++j) {
                header[j] = (h[j] != 0 && h[j] != key[j]) ? static_cast<unsigned char>(h[j] ^ key[j]) : h[j];
            }
            // The length is little-endian and counts the bytes after the header: 0x2C 0x01 0x00
            // 0x00 gives 300, so 300 more bytes are read.
            n = static_cast<std::uint32_t>(header[1] | header[2] << 8 | header[3] << 16 | header[4] << 24);
            readExactly(fd, buffer.data() + 5, n);
        }
        // Joined within the pass, so two senders never interleave their frames on the socket.
        sender.join();
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// The same bytes read in 64 KiB pieces: what the socket alone can move.
void PlainSocketBulkReads(benchmark::State& state)
{
    const Bytes bytes = stream(state.range(0) != 0);
    TestGameServer server;
    const std::uint16_t port = server.start();
    const int fd = connectPlain(port);
    if (fd == -1 || !server.waitForClient(5000)) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        std::thread sender([&] { server.sendRaw(bytes); });
        std::size_t got = 0;
        while (got < bytes.size()) {
            // Capped at what is left of this pass, so the read never waits for bytes that will not
            // come: with 100,000 bytes in all and 65,536 read, the next call asks for 34,464.
            const ssize_t n = ::recv(fd, buffer.data(), std::min(buffer.size(), bytes.size() - got), 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        sender.join();
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

class Counter : public SafeSubscriber {
public:
    Counter() { subscribeEvent("PacketReceived", &Counter::onPacket); }
    int onPacket(const std::string&, const DynamicProperty&)
    {
        // A plain long is enough here, since the events are fired by the main thread;
        // CountingProcessor counts on the network thread and needs an atomic.
        ++count;
        return 0;
    }
    long count = 0;
};

// Through the client's connection: read, descramble, decompress, decode, stamp and queue
// as "_p_12" and "PacketReceived" on the network thread, fired by this (main) thread.
void ClientConnectionToQueuedEvents(benchmark::State& state)
{
    const Bytes bytes = stream(state.range(0) != 0);
    // Has to match the key stream() scrambled with, or the handler could not read the frames.
    Kest::Handler::useStartupScrambleKey();
    EventManager events;
    // The true makes the reactor own the select implementation and delete it.
    ACE_Reactor reactor(new ACE_Select_Reactor, true);
    TestGameServer server;
    const std::uint16_t port = server.start();
    std::unique_ptr<MessageProcessor> processor(new MessageProcessor(&reactor));
    // Declared after the processor and the reactor, so an early return destroys it first, and its
    // destructor joins the thread while both still exist.
    std::unique_ptr<Kest::NetworkThread> network(new Kest::NetworkThread(&reactor));
    network->start();
    processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1"));
    if (!server.waitForClient(5000)) {
        state.SkipWithError("no connection");
        return;
    }
    {
        Counter counter;
        for (auto _ : state) {
            // Until every message waits in the queue as its two events, as they would for
            // the main loop's next pass.
            std::thread sender([&] {
                pthread_setname_np(pthread_self(), "bench-sender");
                server.sendRaw(bytes);
            });
            // Each message queues two events, so a pass is complete at 40,000. This works only
            // because the queue is emptied at the end of every pass. The sleep below means the end
            // may be noticed a little late, by 200 microseconds or more.
            while (events.queuedCount() < 2u * kMessages) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            sender.join();
            // Firing the events is left out of the time; only the path up to the queue is
            // measured.
            state.PauseTiming();
            events.dispatchQueued();
            state.ResumeTiming();
        }
        // The thread must have ended before the processor is deleted, because the connection's
        // callbacks reach the processor from that thread.
        network->stop();
        processor.reset();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// The network thread's share without the socket: the same frames through the handler, the
// message processor and the queue, on one thread, from memory.
class MemoryIO : public Kest::Network_IO {
public:
    bool open() override { return true; }
    ACE_HANDLE getHandle() const override { return ACE_INVALID_HANDLE; }
    void setHandle(ACE_HANDLE) override {}
    void setTimeout(int) override {}
    void read(ACE_Message_Block* block, std::size_t bytes) override
    {
        // Only notes the request; feed() completes it later, in place of a socket becoming
        // readable.
        target = block;
        wanted = bytes;
    }
    // The interface hands over ownership, so the block is released here. No completion is reported
    // to the handler.
    void write(ACE_Message_Block* block) override { block->release(); }
    void setHandler(Kest::IO_Handler* h) override { handler = h; }
    // Nothing to delete: the benchmark keeps this object on its stack.
    void release() override {}
    void feed(const Bytes& bytes)
    {
        std::size_t offset = 0;
        // Stops early when the handler has asked for no further read or has detached itself.
        while (offset < bytes.size() && target && handler) {
            // Gives the handler no more than it asked for, as the real transport does; a smaller
            // piece can occur only at the end of the data.
            const std::size_t n = std::min(wanted, bytes.size() - offset);
            std::memcpy(target->wr_ptr(), bytes.data() + offset, n);
            target->wr_ptr(n);
            offset += n;
            ACE_Message_Block* block = target;
            // Cleared before the callback, because the handler may call read() from inside it.
            // Clearing afterwards would erase that new request and end the loop.
            target = nullptr;
            handler->handleReadStream(block);
        }
    }
    Kest::IO_Handler* handler = nullptr;
    ACE_Message_Block* target = nullptr;
    std::size_t wanted = 0;
};

class NoFactory : public Kest::Handler_Factory {
public:
    // Deletes the handler but leaves the transport alone, since the MemoryIO is a local of the
    // benchmark.
    void destroy(Kest::IO_Handler* h, Kest::Network_IO*) override { delete h; }
};

void HandlerToQueuedEventsFromMemory(benchmark::State& state)
{
    const Bytes bytes = stream(state.range(0) != 0);
    Kest::Handler::useStartupScrambleKey();
    EventManager events;
    ACE_Reactor reactor(new ACE_Select_Reactor, true);
    MessageProcessor processor(&reactor);
    MemoryIO io;
    NoFactory factory;
    const ACE_INET_Addr address(static_cast<u_short>(1), "127.0.0.1");
    Kest::Handler* handler = new Kest::Handler(&io, 0, &factory, address, address);
    // The pair gives open() a real connected descriptor, though no frame passes through it:
    // MemoryIO ignores the handle and the data comes from feed().
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    ACE_Message_Block initial(static_cast<size_t>(0));
    handler->open(fds[0], initial);
    for (auto _ : state) {
        // Runs the handler synchronously on this thread, so there is nothing to wait for before
        // the events are dispatched.
        io.feed(bytes);
        state.PauseTiming();
        events.dispatchQueued();
        state.ResumeTiming();
    }
    delete handler;
    ::close(fds[0]);
    ::close(fds[1]);
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// The transport and the handler alone: frames read, descrambled and decompressed on the
// network thread and handed to a processor that only counts them.
class CountingProcessor : public Kest::ProcessorManager, public Kest::Processor {
public:
    // One object is both manager and processor for every handler, which is why releaseProcessor()
    // has nothing to free.
    Kest::Processor* createProcessor(Kest::IO_Handler*) override { return this; }
    void releaseProcessor(Kest::Processor*) override {}
    void onOpen() override {}
    bool onMessage(ACE_Message_Block&) override
    {
        // Runs on the network thread; the release pairs with the acquire load in the benchmark's
        // waiting loop.
        count.fetch_add(1, std::memory_order_release);
        // False would make the handler end the connection.
        return true;
    }
    void onWriteComplete() override {}
    void onClose() override {}
    std::atomic<long> count{0};
};

void ClientConnectionToPayloads(benchmark::State& state)
{
    const Bytes bytes = stream(state.range(0) != 0);
    Kest::Handler::useStartupScrambleKey();
    EventManager events;
    ACE_Reactor reactor(new ACE_Select_Reactor, true);
    TestGameServer server;
    const std::uint16_t port = server.start();
    // Has to come before the push_back below, because the message processor creates the
    // processorManagers table.
    MessageProcessor processor(&reactor);
    CountingProcessor counter;
    Kest::processorManagers->push_back(&counter);
    // The index of the entry just added: with the message processor alone at 0, the counter is at
    // 1.
    Kest::Connector connector(static_cast<int>(Kest::processorManagers->size() - 1));
    connector.open(true, &reactor, true);
    Kest::NetworkThread network(&reactor);
    network.start();
    connector.connect(ACE_INET_Addr(port, "127.0.0.1"));
    if (!server.waitForClient(5000)) {
        state.SkipWithError("no connection");
    } else {
        for (auto _ : state) {
            // Taken before the sender starts, so no message of this pass is already in it. The
            // count is never reset: the targets go 20,000, 40,000 and so on.
            const long target = counter.count + kMessages;
            std::thread sender([&] { server.sendRaw(bytes); });
            while (counter.count.load(std::memory_order_acquire) < target) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            sender.join();
        }
    }
    // The order matters: first the thread ends, so no callback is running, then the connections
    // are closed while the table still holds the counter's entry, and only then is the entry
    // removed.
    network.stop();
    connector.closeAll();
    Kest::processorManagers->pop_back();
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

} // namespace

// Real time, because the work is done on other threads while this one sleeps; its own processor
// time would make the rates look far too high.
BENCHMARK(ClientConnectionToPayloads)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("compressed")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// No real time here: everything runs on the calling thread, so its processor time covers the work.
BENCHMARK(HandlerToQueuedEventsFromMemory)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("compressed")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PlainSocketBulkReads)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("compressed")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Each pair is compression, then buffer sizes, so both kinds of stream run with the system's
// default socket buffers and with the client's.
BENCHMARK(PlainSocketFrameReads)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->ArgNames({"compressed", "clientBuffers"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Real time again, as the main thread mostly sleeps while the network thread fills the queue.
BENCHMARK(ClientConnectionToQueuedEvents)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("compressed")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
