// The client's connection against the local test game server, over 127.0.0.1.

#include "Connector.h"
#include "Handler.h"
#include "MessageProcessor.h"
#include "NetProtocol.h"
#include "NetTestSupport.h"
#include "NetworkIO.h"
#include "NetworkThread.h"
#include "Processor.h"
#include "QorTestSupport.h"
#include "Scrambler.h"
#include "TestGameServer.h"

#include <ace/Message_Block.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

using QorTools::Bytes;
using QorTools::TestGameServer;

namespace {

// Client and test server each derive a session key from this text on their own, so both must be
// given the same one.
const char kTicketDigest[] = "9F86D081884C7D659A2FEAA0C55AD015";

class ConnectionTest : public ::testing::Test {
protected:
    // The real message processor and the network thread share one reactor, while the test's own
    // thread plays the main loop: events reach the recorder when a pumping helper runs.
    void SetUp() override
    {
        // The scramble key belongs to the whole process, so a key left by another test would
        // garble the first frame here.
        Kest::Handler::useStartupScrambleKey();
        port = server.start();
        ASSERT_NE(port, 0);
        processor.reset(new MessageProcessor(&reactor));
        network.reset(new Kest::NetworkThread(&reactor));
        ASSERT_TRUE(network->start());
    }
    void TearDown() override
    {
        // The network thread stops first, so that no reactor callback can run into the processor
        // while it is being destroyed.
        network->stop();
        processor.reset();
        server.stop();
        Kest::Handler::useStartupScrambleKey();
    }

    void connectTo(std::uint16_t to)
    {
        // A new connection starts under the start-up key at both ends. A session key derived for
        // an earlier connection must not carry over.
        Kest::Handler::useStartupScrambleKey();
        // Zero means that the attempt was started, not that it succeeded: a closed port also
        // passes this line, and the refusal arrives later as _p_1.
        ASSERT_EQ(processor->getConnector().connect(ACE_INET_Addr(to, "127.0.0.1")), 0);
    }
    // Connects and waits until the connection is open on both sides.
    void connect()
    {
        // The count is taken before connecting because several tests connect again on the same
        // recorder. With one _p_2 already recorded, the wait below ends at the second.
        const std::size_t opened = recorder.count("_p_2");
        connectTo(port);
        ASSERT_TRUE(pumpUntil(events, [&] { return recorder.count("_p_2") > opened; }));
        // _p_2 speaks for the client alone. The kernel can complete a connection before the server
        // accepts it, so the server side needs its own wait.
        ASSERT_TRUE(server.waitForClient(5000));
    }
    // The count is a total since the fixture was built, not since the last call, so loops pass a
    // growing number.
    bool waitForClosed(std::size_t count = 1)
    {
        return pumpUntil(events, [&] { return recorder.count("_p_3") >= count; });
    }
    bool waitForMessages(std::size_t count)
    {
        // Reaching the count is enough here. A test that must rule out extra messages pumps a
        // little longer and then checks the exact number.
        return pumpUntil(events, [&] { return recorder.count("PacketReceived") >= count; });
    }
    std::vector<DynamicProperty> messages() const
    {
        std::vector<DynamicProperty> out;
        for (const auto& e : recorder.events) {
            // A message fires twice, under its number and then as PacketReceived. Picking the
            // second gives one entry per message, in firing order.
            if (e.first == "PacketReceived") {
                out.push_back(e.second);
            }
        }
        return out;
    }
    // No further events for a while.
    void settle(int ms = 200)
    {
        // The condition never holds, so the pump runs for the whole time and fires whatever still
        // comes in. Its result is ignored because running out of time is the expected end.
        pumpUntil(
            events, [] { return false; }, ms);
    }

    // Declared first and so destroyed last: the recorder and the processor below go while the
    // event manager still exists.
    EventManager events;
    // The second argument hands the select reactor over to ACE_Reactor, which then deletes it.
    ACE_Reactor reactor{new ACE_Select_Reactor, true};
    TestGameServer server;
    std::unique_ptr<MessageProcessor> processor;
    std::unique_ptr<Kest::NetworkThread> network;
    // Events outside this list leave no trace in names(), so the exact comparisons in the tests
    // concern these names alone.
    EventRecorder recorder{{"_p_1", "_p_2", "_p_3", "_p_11", "_p_12", "PacketReceived"}};
    std::uint16_t port = 0;
};

TEST_F(ConnectionTest, ConnectsAndExchangesScrambledAndCompressedFrames)
{
    connect();
    const DynamicProperty* connected = recorder.first("_p_1");
    // Stops the test if the event never fired, since the pointer is dereferenced next.
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->get("success").getInteger(), 1);
    EXPECT_EQ(connected->get("errorcode").getInteger(), 0);
    EXPECT_TRUE(processor->isConnected());

    // The three frames take the three ways a payload can travel: compressed and scrambled,
    // compressed only, and scrambled only. Each carries a different value type, so that text,
    // integer and floating point all make the trip.
    DynamicProperty hello = message(11);
    hello.set("1", PropertyValue("hello"));
    ASSERT_TRUE(server.sendFrame(Kest::NetProtocol::kFlagCompressedScrambled, payloadOf(hello)));
    DynamicProperty plain = message(12);
    plain.set("1", PropertyValue(Integer(-7)));
    ASSERT_TRUE(server.sendFrame(Kest::NetProtocol::kFlagCompressed, payloadOf(plain)));
    DynamicProperty raw = message(12);
    raw.set("1", PropertyValue(2.5));
    ASSERT_TRUE(server.sendFrame(Kest::NetProtocol::kFlagScrambled, payloadOf(raw)));
    ASSERT_TRUE(waitForMessages(3));
    // The result of the attempt comes before the opening, and each message follows as a pair: its
    // own number, then PacketReceived.
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"_p_1", "_p_2", "_p_11", "PacketReceived", "_p_12",
                                                          "PacketReceived", "_p_12", "PacketReceived"}));
    const std::vector<DynamicProperty> got = messages();
    EXPECT_EQ(got[0].get("1").getString(), "hello");
    EXPECT_EQ(got[1].get("1").getInteger(), -7);
    // 2.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(got[2].get("1").getDouble(), 2.5);

    DynamicProperty request = message(10);
    request.set("1", PropertyValue("ping"));
    ASSERT_TRUE(processor->send(request));
    // A successful send says that the request was taken, not that it has arrived, so the server's
    // frame is awaited before it is read.
    ASSERT_TRUE(server.waitForFrames(1, 5000));
    const QorTools::ClientFrame frame = server.received().at(0);
    EXPECT_EQ(frame.marker, Kest::NetProtocol::kClientFrameMarker);
    EXPECT_EQ(frame.length, payloadOf(request).size());
    EXPECT_EQ(std::string(frame.payload.begin(), frame.payload.end()), payloadOf(request));
    // The first three raw bytes are the marker and the two length bytes. What follows is compared
    // as it travelled with the payload after descrambling, and the two must differ.
    EXPECT_NE(Bytes(frame.raw.begin() + 3, frame.raw.end()), frame.payload) << "not scrambled";
}

TEST_F(ConnectionTest, SessionKeyScramblesBothWaysOnceTheLoginIsAccepted)
{
    connect();
    // Both ends switch by hand while no frame is under way. A frame crossing the switch would be
    // scrambled with one key and descrambled with the other.
    Kest::Handler::deriveScrambleKey(kTicketDigest);
    server.deriveSessionKey(kTicketDigest);
    // If derivation left the start-up key in place, everything below would still pass and prove
    // nothing.
    ASSERT_NE(server.key(), TestGameServer::startupKey());

    DynamicProperty hello = message(11);
    hello.set("1", PropertyValue("under the session key"));
    ASSERT_TRUE(server.sendFrame(Kest::NetProtocol::kFlagScrambled, payloadOf(hello)));
    ASSERT_TRUE(waitForMessages(1));
    EXPECT_EQ(messages()[0].get("1").getString(), "under the session key");

    ASSERT_TRUE(processor->send(message(10)));
    ASSERT_TRUE(server.waitForFrames(1, 5000));
    const QorTools::ClientFrame frame = server.received().at(0);
    EXPECT_EQ(frame.marker, Kest::NetProtocol::kClientFrameMarker);
    EXPECT_EQ(std::string(frame.payload.begin(), frame.payload.end()), payloadOf(message(10)));
}

TEST_F(ConnectionTest, FrameSplitIntoPiecesArrivesOnce)
{
    connect();
    DynamicProperty hello = message(11);
    hello.set("1", PropertyValue(std::string(3000, 'p')));
    const Bytes frame = TestGameServer::buildFrame(Kest::NetProtocol::kFlagCompressedScrambled,
                                                   payloadOf(hello), server.key());
    // The header is five bytes long. Pieces of 1 and 3 end inside it at byte 4, and the piece of 7
    // completes it and runs into the body up to byte 11, so both parts of the frame arrive split.
    ASSERT_TRUE(server.sendInPieces(frame, {1, 3, 7, 20}, 30));
    ASSERT_TRUE(waitForMessages(1));
    // The wait above is content with one message or more. This pause gives a second copy time to
    // show before the exact count is checked.
    settle(100);
    ASSERT_EQ(recorder.count("PacketReceived"), 1u);
    EXPECT_EQ(messages()[0].get("1").getString(), std::string(3000, 'p'));
}

TEST_F(ConnectionTest, ManyFramesBackToBackArriveInOrder)
{
    connect();
    Bytes stream;
    const int count = 2000;
    for (int i = 0; i < count; ++i) {
        DynamicProperty bag = message(12);
        bag.set("1", PropertyValue(Integer(i)));
        // The flag cycles through 0, 1 and 2, so compressed, compressed and scrambled, and
        // scrambled frames alternate in one stream, and the header must be interpreted anew for
        // each.
        const std::uint8_t flag = static_cast<std::uint8_t>(i % 3);
        const Bytes frame = TestGameServer::buildFrame(flag, payloadOf(bag), server.key());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // All frames leave as one run of bytes, so what the client reads at once need not end where a
    // frame ends.
    ASSERT_TRUE(server.sendRaw(stream));
    ASSERT_TRUE(waitForMessages(count));
    const std::vector<DynamicProperty> got = messages();
    for (int i = 0; i < count; ++i) {
        // An assertion that stops at the first mismatch: one lost message would shift all later
        // ones and report each of them.
        ASSERT_EQ(got[i].get("1").getInteger(), i);
    }
}

TEST_F(ConnectionTest, RefusedConnectionReportsOnlyTheFailedAttempt)
{
    // This local port hides the fixture's member of the same name, on which the test server is
    // listening.
    const int port = QorTest::closedLoopbackPort();

    connectTo(port);
    ASSERT_TRUE(pumpUntil(events, [&] { return recorder.count("_p_1") == 1; }));
    settle();
    // A connection that never opened must report neither an opening nor an end, so _p_1 stands
    // alone even after the pause.
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"_p_1"}));
    const DynamicProperty* result = recorder.first("_p_1");
    EXPECT_EQ(result->get("success").getInteger(), 0);
    EXPECT_EQ(result->get("errorcode").getInteger(), ECONNREFUSED);
    EXPECT_FALSE(processor->isConnected());
}

TEST_F(ConnectionTest, ServerEndingMidFrameEndsTheConnectionOnce)
{
    struct Case {
        const char* what;
        bool abrupt;
        int error;
        const char* text;
    };
    // An orderly end carries error 0 and still has a text of its own, while a reset passes on the
    // socket's error.
    const Case cases[] = {
        {"orderly close", false, 0, "connection closed"},
        {"reset", true, ECONNRESET, "connection reset"},
    };
    // Runs on across the cases, because the recorder keeps the events of the first case during the
    // second.
    std::size_t closes = 0;
    for (const Case& c : cases) {
        connect();
        const Bytes frame = TestGameServer::buildFrame(2, payloadOf(message(11)), server.key());
        // Eight bytes are the five of the header and three of the payload, so the client knows the
        // length and is waiting for the rest when the end comes.
        ASSERT_TRUE(server.sendRaw(Bytes(frame.begin(), frame.begin() + 8)));
        // Gives the client time to take the partial frame first. A reset can discard bytes that
        // have not been read yet.
        settle(50);
        if (c.abrupt) {
            server.resetClient();
        } else {
            server.closeClient();
        }
        ASSERT_TRUE(waitForClosed(++closes)) << c.what;
        ASSERT_TRUE(server.waitForClientGone(5000));
        settle(50);
        // Waiting for at least this many ends would not notice a second report for the same
        // connection; the exact count after the pause does.
        EXPECT_EQ(recorder.count("_p_3"), closes) << c.what;
        const DynamicProperty& closed = recorder.events.back().second;
        EXPECT_EQ(closed.get("errorcode").getInteger(), c.error) << c.what;
        EXPECT_EQ(closed.get("msg").getString(), c.text) << c.what;
        EXPECT_FALSE(processor->isConnected());
    }
    // Neither partial frame may have been delivered as a message.
    EXPECT_EQ(recorder.count("PacketReceived"), 0u);
}

TEST_F(ConnectionTest, AnnouncedTwentyMebibyteFrameClosesInsteadOfAllocating)
{
    connect();
    // No payload follows the header, so the client has to decide on the announced length alone. If
    // it waited for the body, the wait for the end below would time out.
    ASSERT_TRUE(server.sendHeaderOnly(2, 20u * 1024u * 1024u));
    ASSERT_TRUE(waitForClosed());
    const DynamicProperty* closed = recorder.first("_p_3");
    EXPECT_EQ(closed->get("errorcode").getInteger(), EMSGSIZE);
    EXPECT_EQ(closed->get("msg").getString(), "message too long");
    EXPECT_TRUE(server.waitForClientGone(5000));
}

// Resident memory of this process.
std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    // The first number in statm is the total size, read here just to reach the second, the
    // resident pages. If the file cannot be opened both stay 0, and so does the result.
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Counts one event without keeping its bag.
class EventCounter : public SafeSubscriber {
public:
    explicit EventCounter(const std::string& name) { subscribeEvent(name, &EventCounter::count); }
    int count(const std::string&, const DynamicProperty&)
    {
        // A plain counter will do, because events are fired on the thread that pumps them and the
        // test reads it on that same thread.
        ++fired;
        return 0;
    }
    std::size_t fired = 0;
};

TEST_F(ConnectionTest, FloodWhileTheMainLoopStallsIsCutOffAtTheBound)
{
    // The recorder would keep the bag of every flooded message once it fires. The counter for
    // _p_13 takes its place.
    recorder.unsubscribeEvent("PacketReceived");
    EventCounter flooded("_p_13");
    LogCapture log;
    connect();
    // Measured after connecting, so that what the connection itself costs is not taken for growth.
    const std::size_t before = residentBytes();
    const Bytes frame =
        TestGameServer::buildFrame(Kest::NetProtocol::kFlagScrambled, payloadOf(message(13)), server.key());
    // Chosen far above the queue's bound, so that having sent them all would show that the client
    // never cut the flood off.
    const std::size_t floodFrames = 5000000;
    std::atomic<std::size_t> sent{0};
    // The flood needs a thread of its own, because this one has to stand still as the main loop
    // and sample memory meanwhile.
    std::thread peer([&] { sent = server.flood(frame, floodFrames); });

    // The main loop stalls for 3 s: nothing is fired meanwhile.
    std::size_t peak = before;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        // The peak starts at the first measurement and can only rise, so the unsigned difference
        // taken below cannot wrap around.
        peak = std::max(peak, residentBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The join comes before the count is read, so the number of frames sent is final.
    peer.join();
    EXPECT_LT(sent.load(), floodFrames) << "the client stopped taking the flood";
    // These messages are small, so the bound on their number is reached first and met exactly,
    // while the bytes merely stay within theirs.
    EXPECT_EQ(processor->queuedMessages(), processor->getMaxQueuedMessages());
    EXPECT_LE(processor->queuedBytes(), processor->getMaxQueuedBytes());
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's red zones and quarantine make its memory figures no measure.
    const std::size_t margin = 32u * 1024u * 1024u;
    EXPECT_LT(peak - before, processor->getMaxQueuedBytes() + margin)
        << "resident memory grew by " << (peak - before) / 1024 << " KiB";
#endif
    EXPECT_EQ(log.count("wait for the main thread"), 1u);

    // The main loop goes on: what was taken fires in order, then the end of the connection.
    ASSERT_TRUE(waitForClosed());
    // The messages taken before the cut are neither lost nor fired twice: their number equals the
    // bound.
    EXPECT_EQ(flooded.fired, processor->getMaxQueuedMessages());
    // The end of the connection is queued behind the messages, so it is the last event recorded.
    const DynamicProperty& closed = recorder.events.back().second;
    EXPECT_EQ(closed.get("errorcode").getInteger(), ENOBUFS);
    EXPECT_EQ(closed.get("msg").getString(), "no buffer space available");
    // Firing a message gives its share of the bound back. Without that, the connection made below
    // could take nothing.
    EXPECT_EQ(processor->queuedMessages(), 0u);
    EXPECT_EQ(processor->queuedBytes(), 0u);
    ASSERT_TRUE(server.waitForClientGone(5000));

    // And the client connects again as before.
    connect();
    ASSERT_TRUE(server.sendFrame(2, payloadOf(message(11))));
    ASSERT_TRUE(pumpUntil(events, [&] { return recorder.count("_p_11") == 1; }));
}

TEST_F(ConnectionTest, EmptyCompressedFrameIsTheServersGoodbye)
{
    connect();
    // A frame flagged as compressed but announcing length 0. The client takes it as the server's
    // farewell and ends the connection.
    ASSERT_TRUE(server.sendRaw(TestGameServer::buildFrame(1, "", server.key(), false)));
    ASSERT_TRUE(waitForClosed());
    EXPECT_TRUE(server.waitForClientGone(5000));
}

TEST_F(ConnectionTest, RandomBytesNeverHurtTheClient)
{
    // A fixed seed makes the same noise on every run, so a failing round can be repeated.
    std::mt19937 random(20240611);
    for (int round = 0; round < 3; ++round) {
        connect();
        Bytes noise(64 * 1024);
        for (std::uint8_t& b : noise) {
            b = static_cast<std::uint8_t>(random());
        }
        // The result is ignored: four random length bytes mostly announce far more than the client
        // accepts, so it may close while the server is still sending.
        server.sendRaw(noise);
        server.closeClient();
        // Whether the client refuses the noise or the server's close comes first, each round must
        // add one _p_3.
        ASSERT_TRUE(waitForClosed(static_cast<std::size_t>(round + 1))) << "round " << round;
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
    settle(100);
    // The exact total after the pause shows that no round reported its end twice.
    EXPECT_EQ(recorder.count("_p_3"), 3u);

    // Still working afterwards.
    connect();
    ASSERT_TRUE(server.sendFrame(2, payloadOf(message(11))));
    ASSERT_TRUE(pumpUntil(events, [&] { return recorder.count("_p_11") == 1; }));
}

TEST_F(ConnectionTest, CloseWritesTheCloseFrameThenEnds)
{
    connect();
    ASSERT_TRUE(processor->closeConnection());
    ASSERT_TRUE(server.waitForClientGone(5000));
    const std::vector<QorTools::ClientFrame> frames = server.received();
    ASSERT_EQ(frames.size(), 1u);
    // Three header bytes and one payload byte. The length field counts the payload alone, hence 1
    // below.
    EXPECT_EQ(frames[0].raw.size(), 4u);
    EXPECT_EQ(frames[0].marker, Kest::NetProtocol::kClientFrameMarker);
    EXPECT_EQ(frames[0].length, 1u);
    EXPECT_EQ(server.trailingBytes(), 0u);
    // An end that the client asked for is reported by the same event as one that came from the
    // server.
    ASSERT_TRUE(waitForClosed());
    settle(50);
    EXPECT_EQ(recorder.count("_p_3"), 1u);
    EXPECT_FALSE(processor->isConnected());
    EXPECT_FALSE(processor->send(message(10)));
}

TEST_F(ConnectionTest, SendingWhileTheServerDropsTheConnectionIsSafe)
{
    // The main thread keeps sending while the network thread ends and deletes the
    // connection; the sanitizer build turns any use of a deleted handler into a failure.
    for (int round = 0; round < 20; ++round) {
        connect();
        std::atomic<bool> go{true};
        std::thread dropper([&] {
            // The delay runs from 0 to 4 ms and moves the drop to different points of the sending
            // loop. Together with the alternating kind of drop this gives ten combinations, each
            // met twice in 20 rounds.
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
            if (round % 2) {
                server.resetClient();
            } else {
                server.closeClient();
            }
        });
        int sent = 0;
        // send turns false once the connection has ended. The upper limit keeps the loop finite if
        // the end is slow to be noticed.
        while (processor->send(message(10)) && sent < 100000) {
            ++sent;
        }
        // The thread refers to locals of this round, so it must be joined before they go. No
        // assertion that could leave the test stands between its start and this line.
        dropper.join();
        ASSERT_TRUE(waitForClosed(static_cast<std::size_t>(round + 1))) << "round " << round;
        ASSERT_TRUE(server.waitForClientGone(5000));
        EXPECT_FALSE(processor->send(message(10)));
    }
    settle(50);
    EXPECT_EQ(recorder.count("_p_3"), 20u);
}

TEST_F(ConnectionTest, EndOfAnOlderConnectionLeavesTheNewerOneCurrent)
{
    connect();
    // The server serves one connection at a time: the second is made (and opened on the
    // client) while it still waits to be accepted.
    connectTo(port);
    ASSERT_TRUE(pumpUntil(events, [&] { return recorder.count("_p_2") == 2; }));
    // The server still serves the first connection, so this ends the older one and lets it accept
    // the second.
    server.closeClient();
    ASSERT_TRUE(waitForClosed());
    // The end of the older connection must not clear the current one, or the request below would
    // have nowhere to go.
    EXPECT_TRUE(processor->isConnected());
    ASSERT_TRUE(processor->send(message(10)));
    ASSERT_TRUE(server.waitForFrames(1, 5000));
    // Two connections accepted and one frame received show that the request travelled over the
    // newer one.
    EXPECT_EQ(server.connectionCount(), 2);
    const QorTools::ClientFrame frame = server.received().at(0);
    EXPECT_EQ(std::string(frame.payload.begin(), frame.payload.end()), payloadOf(message(10)));
}

// A processor that fails inside the network thread.
class ThrowingProcessor : public Kest::ProcessorManager, public Kest::Processor {
public:
    // One object is both the manager and the processor of the connection. It lives on the test's
    // stack, so releasing it merely counts.
    Kest::Processor* createProcessor(Kest::IO_Handler*) override { return this; }
    void releaseProcessor(Kest::Processor*) override { ++released; }
    void onOpen() override { ++opened; }
    bool onMessage(ACE_Message_Block&) override { throw std::logic_error("handler failed"); }
    void onWriteComplete() override {}
    void onClose() override { ++closed; }
    // The network thread changes these counters while the test's thread reads them, hence atomics.
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    std::atomic<int> released{0};
};

TEST_F(ConnectionTest, ExceptionOnTheNetworkThreadEndsOnlyThatConnection)
{
    ThrowingProcessor thrower;
    Kest::processorManagers->push_back(&thrower);
    // A connector finds its processor by position in the process-wide list. The entry just
    // appended is the last, at size - 1.
    Kest::Connector connector(static_cast<int>(Kest::processorManagers->size() - 1));
    ASSERT_EQ(connector.open(true, &reactor, true), 0);
    ASSERT_EQ(connector.connect(ACE_INET_Addr(port, "127.0.0.1")), 0);
    ASSERT_TRUE(server.waitForClient(5000));
    // Any complete message will do: it reaches onMessage on the network thread, which throws.
    ASSERT_TRUE(server.sendFrame(2, payloadOf(message(11))));
    ASSERT_TRUE(server.waitForClientGone(5000));
    // The release is awaited before the other counters are read, since the close is expected to be
    // counted by then.
    ASSERT_TRUE(pumpUntil(events, [&] { return thrower.released == 1; }));
    EXPECT_EQ(thrower.opened, 1);
    EXPECT_EQ(thrower.closed, 1);

    // The network thread is still there for the next connection.
    connect();
    ASSERT_TRUE(server.sendFrame(2, payloadOf(message(11))));
    ASSERT_TRUE(pumpUntil(events, [&] { return recorder.count("_p_11") == 1; }));

    // The thread stops before the connector is closed and the list shortened, because the
    // processor on this stack must not be called once the test returns.
    network->stop();
    connector.closeAll();
    // The list outlives this test, so an entry left behind would point to a destroyed object.
    Kest::processorManagers->pop_back();
}

} // namespace

namespace {

// The transport alone, on a socket pair, with a protocol handler that records its calls.
class RecordingHandler : public Kest::IO_Handler {
public:
    explicit RecordingHandler(Kest::Network_IO& io) : io(io) {}
    void close() override {}
    void handleReadStream(ACE_Message_Block* block) override
    {
        // Completions run on the network thread while the test reads the texts, so both sides take
        // the lock.
        std::lock_guard<std::mutex> guard(lock);
        received.append(block->rd_ptr(), block->length());
        // Kept apart from the joined text, so that a test can see how many bytes each single read
        // delivered.
        chunks.emplace_back(block->rd_ptr(), block->length());
        // Moves both pointers back to the start. Without it a block of 64 bytes would fill up
        // after a few reads of five.
        block->reset();
        // Each completion asks for the next read itself; reading would stop after the first one
        // otherwise.
        io.read(block, 5);
    }
    void onReadError() override { ++readErrors; }
    void onWriteComplete(ACE_Message_Block* block) override
    {
        // Writing moves the read pointer forward, so a length of 0 means that the whole block went
        // out. One completed with bytes left would not be counted.
        written += block->length() == 0 ? 1 : 0;
        block->release();
    }
    void onWriteError() override { ++writeErrors; }
    void onReadTimeout() override { ++timeouts; }
    bool send(ACE_Message_Block* block, bool, bool, bool) override
    {
        // The block belongs to the handler from the call on, even when the answer is false, so it
        // has to be released here.
        block->release();
        return false;
    }
    bool sendThenDeriveScrambleKey(ACE_Message_Block* block, const std::string&) override
    {
        block->release();
        return false;
    }
    void onClosed() override {}
    void open(ACE_HANDLE, ACE_Message_Block&) override {}
    void setClosingError(int error) override
    {
        int unset = -1;
        // The first error wins: the exchange succeeds while the value is still -1. If ETIMEDOUT is
        // set and 0 follows, ETIMEDOUT stays.
        closingError.compare_exchange_strong(unset, error);
    }

    std::string text()
    {
        std::lock_guard<std::mutex> guard(lock);
        // Returns a copy made under the lock, so the caller can compare it while the network
        // thread goes on appending.
        return received;
    }
    std::vector<std::string> completions()
    {
        std::lock_guard<std::mutex> guard(lock);
        return chunks;
    }

    Kest::Network_IO& io;
    std::mutex lock;
    std::string received;
    std::vector<std::string> chunks;
    std::atomic<int> readErrors{0};
    std::atomic<int> writeErrors{0};
    std::atomic<int> written{0};
    std::atomic<int> timeouts{0};
    // Starts at -1 rather than 0, because 0 is a real outcome: an orderly end by the peer.
    std::atomic<int> closingError{-1};
};

bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 2 ms and fires no events, which suits the transport tests because they have no
    // event manager. The result is false once the time is up.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        io = new Kest::Asynch_Network_IO(&reactor);
        handler.reset(new RecordingHandler(*io));
        // The transport takes over this end of the pair; the teardown closes the other end and
        // leaves this one to it.
        io->setHandle(fds[0]);
        io->setHandler(handler.get());
        ASSERT_TRUE(io->open());
        block = new ACE_Message_Block(64);
        // The first read is requested before the network thread runs. Each test starts the thread
        // itself, so that it can change settings beforehand.
        io->read(block, 5);
    }
    void TearDown() override
    {
        // Once the thread has stopped, nothing can still be using the transport or the block
        // released next.
        network.stop();
        io->release();
        // The read block stays the fixture's own: the handler passes the same one back for every
        // read and never releases it.
        block->release();
        ::close(fds[1]);
    }

    ACE_Reactor reactor{new ACE_Select_Reactor, true};
    Kest::NetworkThread network{&reactor};
    Kest::Asynch_Network_IO* io = nullptr;
    std::unique_ptr<RecordingHandler> handler;
    ACE_Message_Block* block = nullptr;
    int fds[2] = {-1, -1};
};

TEST_F(TransportTest, LargeWritesFromAnotherThreadCompleteInOrder)
{
    ASSERT_TRUE(network.start());
    // Far more than the socket buffers hold, so the writes wait for the peer to read.
    const int count = 64;
    // 64 blocks of 256 KiB make 16 MiB.
    const std::size_t size = 256 * 1024;
    for (int i = 0; i < count; ++i) {
        ACE_Message_Block* out = new ACE_Message_Block(size);
        // The letter tells which block a byte came from. It repeats after 26 blocks, but
        // neighbours always differ.
        std::memset(out->wr_ptr(), 'a' + i % 26, size);
        // Moves the write pointer past the filled bytes; the block would count as empty otherwise.
        out->wr_ptr(size);
        io->write(out);
    }
    std::string got;
    std::vector<char> buffer(1 << 16);
    while (got.size() < count * size) {
        const ssize_t n = ::read(fds[1], buffer.data(), buffer.size());
        ASSERT_GT(n, 0);
        got.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // The peer can have read the last byte before its completion is reported, so the count is
    // awaited instead of checked at once.
    ASSERT_TRUE(waitFor([&] { return handler->written == count; }));
    for (int i = 0; i < count; ++i) {
        // The first and last byte of each stretch show that the blocks neither changed places nor
        // ran into one another.
        ASSERT_EQ(got[static_cast<std::size_t>(i) * size], 'a' + i % 26);
        ASSERT_EQ(got[static_cast<std::size_t>(i + 1) * size - 1], 'a' + i % 26);
    }
    EXPECT_EQ(handler->writeErrors, 0);
}

TEST_F(TransportTest, ReadsAskForExactlyWhatIsMissing)
{
    ASSERT_TRUE(network.start());
    // Each completion holds at most what its read asked for (five), or what there was.
    ASSERT_EQ(::write(fds[1], "abcdefgh", 8), 8);
    ASSERT_TRUE(waitFor([&] { return handler->text() == "abcdefgh"; }));
    // Written only after the first eight bytes were taken. Sent earlier, "ij" could have joined
    // "fgh" in a single read of five.
    ASSERT_EQ(::write(fds[1], "ij", 2), 2);
    ASSERT_TRUE(waitFor([&] { return handler->text() == "abcdefghij"; }));
    EXPECT_EQ(handler->completions(), (std::vector<std::string>{"abcde", "fgh", "ij"}));
    ::shutdown(fds[1], SHUT_WR);
    // The end of the stream is reported through the read error callback. The closing error of 0 is
    // what sets it apart from a failure.
    ASSERT_TRUE(waitFor([&] { return handler->readErrors == 1; }));
    EXPECT_EQ(handler->closingError, 0);
}

TEST_F(TransportTest, IdleCheckEndsASilentConnection)
{
    // Set before the thread starts, so the limit already holds when the connection begins to wait.
    // The peer then stays silent.
    io->setTimeout(1);
    ASSERT_TRUE(network.start());
    ASSERT_TRUE(waitFor([&] { return handler->readErrors == 1; }, 5000));
    // Silence shows up as a timeout and also as a read error, and the closing error tells it from
    // an end by the peer.
    EXPECT_EQ(handler->timeouts, 1);
    EXPECT_EQ(handler->closingError, ETIMEDOUT);
}

} // namespace
