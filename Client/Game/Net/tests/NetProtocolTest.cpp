// The frame, scrambling and key logic of the connection, and the message processor's
// decoding, without sockets: the handler runs on a transport double that the test feeds.

#include "NetProtocol.h"
#include "Handler.h"
#include "HandlerFactory.h"
#include "ItemCache.h"
#include "MessageProcessor.h"
#include "NetTestSupport.h"
#include "NetworkIO.h"
#include "Processor.h"
#include "Scrambler.h"

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Backend.h>
#include <ace/Log_Record.h>
#include <ace/Message_Block.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>

#include <gtest/gtest.h>
#include <snappy.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Kest;
typedef std::vector<std::uint8_t> Bytes;

namespace {

std::string hex(const Bytes& bytes)
{
    std::string out;
    // Room for two digits, the space and the terminating zero.
    char text[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(text, sizeof text, "%02X ", b);
        out += text;
    }
    // Drops the space after the last byte. On empty input there is none, and pop_back on an empty
    // string would be undefined.
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

std::string hex(const ScrambleKeyBytes& key)
{
    return hex(Bytes(key.begin(), key.end()));
}

// --- Scrambling and the session key -----------------------------------------------------

TEST(Scrambler, ScramblesWithTheKeyByPositionAndLeavesZeroAndKeyBytes)
{
    // Start-up key 3B 9D 52 E7 18 C4 6A F1. Position 0 is 0 (stays), 4 to 6 equal their
    // key bytes (stay), position 8 uses key byte 0 again.
    Bytes data = {0x00, 0x3B, 0x01, 0xFF, 0x18, 0xC4, 0x6A, 0x0F, 0x02};
    // 3B XOR 9D = A6, 01 XOR 52 = 53, FF XOR E7 = 18, 0F XOR F1 = FE and 02 XOR 3B = 39. A byte
    // equal to its key byte would turn into 0, and since zeros are left alone it could never be
    // turned back. Leaving both cases as they are keeps the operation reversible.
    scrambleBytes(data.data(), 0, data.size(), startupScrambleKey());
    EXPECT_EQ(hex(data), "00 A6 53 18 18 C4 6A FE 39");
}

TEST(Scrambler, PositionsCountFromTheFrameStartAndTwiceRestores)
{
    std::mt19937 random(7);
    // 301 is 37 * 8 + 5, so the key's last turn is cut short.
    Bytes frame(301);
    for (std::uint8_t& b : frame) {
        b = static_cast<std::uint8_t>(random());
    }
    const Bytes original = frame;
    const ScrambleKeyBytes key = startupScrambleKey();
    // Scrambling a frame in two parts equals scrambling it whole.
    Bytes parts = frame;
    scrambleBytes(parts.data(), 0, 5, key);
    // The middle arguments are a start and an end position, not a count. This part begins at
    // position 5 and so goes on with key byte 5; starting over at key byte 0 would not match the
    // whole frame.
    scrambleBytes(parts.data(), 5, parts.size(), key);
    scrambleBytes(frame.data(), 0, frame.size(), key);
    EXPECT_EQ(parts, frame);
    EXPECT_NE(frame, original);
    // Scrambling and descrambling are the same operation, so the second pass gives the original
    // back.
    scrambleBytes(frame.data(), 0, frame.size(), key);
    EXPECT_EQ(frame, original);
}

TEST(Scrambler, SessionKeyDerivation)
{
    struct Case {
        const char* what;
        std::string text;
        const char* key;
    };
    // Products keep their low byte: '2' is 50, and 50 * 7 = 350 = 0x15E gives 5E. The sum goes
    // into bytes 6 and 7 low byte first, so 0x0F40 reads 40 0F, and 75 << 3 = 600 = 0x0258 reads
    // 58 02. Bytes 1 to 4 become 0 where the text has no character for them.
    const Case cases[] = {
        // '0'..'4' times 3, 5, 7, 9, 11 (13 reaches the bound, so byte 5 keeps the
        // start-up C4); the constant "Kq7#xZ" sums to 488, << 3 = 0x0F40.
        {"ticket digest", "0123456789ABCDEF0123456789ABCDEF", "90 F5 5E CB 3C C4 40 0F"},
        // A negative character: -56 * 3 = -168 -> 0x58; the sum covers 'K' only: 75 << 3.
        {"one high character", std::string("\xC8"), "58 00 00 00 00 C4 58 02"},
        // Nothing to multiply: byte 0 becomes the letter 'Q'.
        {"empty text", "", "51 00 00 00 00 C4 00 00"},
    };
    for (const Case& c : cases) {
        // The key before is an input too, because byte 5 is taken over from it. Deriving from
        // anything but the start-up key could give another result.
        EXPECT_EQ(hex(deriveScrambleKeyBytes(c.text, startupScrambleKey())), c.key) << c.what;
    }
}

TEST(Scrambler, ProcessKeyIsReplacedWholeAndResetToTheStartupKey)
{
    Handler::deriveScrambleKey("0123456789ABCDEF0123456789ABCDEF");
    // The same value as in the derivation test, now read back from the key that the whole process
    // shares.
    EXPECT_EQ(hex(ScrambleKey::get()), "90 F5 5E CB 3C C4 40 0F");
    Handler::useStartupScrambleKey();
    EXPECT_EQ(hex(ScrambleKey::get()), "3B 9D 52 E7 18 C4 6A F1");
}

TEST(Scrambler, ReadersNeverSeeHalfOfAKeyChange)
{
    // The main thread replaces the key while the network thread reads it for each frame.
    const ScrambleKeyBytes a = startupScrambleKey();
    // The two keys should differ in many bytes, so that a mixture of both is easy to tell from
    // either.
    const ScrambleKeyBytes b = deriveScrambleKeyBytes("0123456789ABCDEF0123456789ABCDEF", a);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200000; ++i) {
            ScrambleKey::set(i % 2 ? a : b);
        }
        done = true;
    });
    long torn = 0;
    long reads = 0;
    // Reads go on for as long as the writer runs, and at least 1000 times in case it finishes
    // before this loop gets going.
    while (!done || reads < 1000) {
        const ScrambleKeyBytes seen = ScrambleKey::get();
        // Just two whole keys are ever set, so any other value must be a mixture caught in the
        // middle of a change.
        torn += (seen != a && seen != b) ? 1 : 0;
        ++reads;
    }
    writer.join();
    ScrambleKey::useStartupKey();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

// --- The handler on a transport double ---------------------------------------------------

class FakeIO : public Network_IO {
public:
    // The result can be chosen by a test, so that a transport that fails to open can be played as
    // well.
    bool open() override { return openResult; }
    ACE_HANDLE getHandle() const override { return handle; }
    void setHandle(ACE_HANDLE h) override { handle = h; }
    void setTimeout(int) override {}
    void read(ACE_Message_Block* block, std::size_t bytes) override
    {
        // The request is merely noted. It completes when a test lets bytes arrive, so everything
        // runs on one thread and in a fixed order.
        readTarget = block;
        readWanted = bytes;
        readRequests.push_back(bytes);
    }
    void write(ACE_Message_Block* block) override
    {
        // Blocks are kept and never completed by themselves; a test that wants a completion calls
        // the handler with the block.
        writes.push_back(block);
        // Notes the key in force at the moment of writing, which can differ from the one the block
        // was scrambled with.
        keysAtWrite.push_back(ScrambleKey::get());
    }
    void setHandler(IO_Handler* h) override { handler = h; }
    // Merely noted, because the transport is a member or a local of the test and must not delete
    // itself.
    void release() override { released = true; }

    ~FakeIO() override
    {
        // Blocks still in the list belong to this object. A test that hands one to the handler has
        // to take it out first, or it would be released twice.
        for (ACE_Message_Block* block : writes) {
            block->release();
        }
    }

    // Bytes arrive on the socket; each pending read completes with what it asked for or
    // with what there is, as a read completion would.
    void arrive(const Bytes& bytes)
    {
        incoming.insert(incoming.end(), bytes.begin(), bytes.end());
        // Goes on until the bytes run out, the connection has ended and detached its handler, or
        // no read is pending. Bytes left over stay in the list and are served first on the next
        // call.
        while (!incoming.empty() && handler && readTarget) {
            // A completion never holds more than was asked for. If five are wanted and three are
            // there it delivers three, and the handler has to ask for the other two.
            const std::size_t n = std::min(incoming.size(), readWanted);
            std::memcpy(readTarget->wr_ptr(), incoming.data(), n);
            readTarget->wr_ptr(n);
            incoming.erase(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(n));
            ACE_Message_Block* block = readTarget;
            // Cleared before the handler is called, because the handler asks for its next read
            // from inside that call. Clearing it afterwards would wipe out the new request and end
            // the loop.
            readTarget = nullptr;
            handler->handleReadStream(block);
        }
    }
    Bytes written(std::size_t i) const
    {
        return Bytes(reinterpret_cast<const std::uint8_t*>(writes.at(i)->rd_ptr()),
                     reinterpret_cast<const std::uint8_t*>(writes.at(i)->rd_ptr()) + writes.at(i)->length());
    }

    bool openResult = true;
    ACE_HANDLE handle = ACE_INVALID_HANDLE;
    IO_Handler* handler = nullptr;
    ACE_Message_Block* readTarget = nullptr;
    std::size_t readWanted = 0;
    std::vector<std::size_t> readRequests;
    std::vector<ACE_Message_Block*> writes;
    std::vector<ScrambleKeyBytes> keysAtWrite;
    bool released = false;
    Bytes incoming;
};

class FakeFactory : public Handler_Factory {
public:
    void destroy(IO_Handler* h, Network_IO* io) override
    {
        // The tests take this count as the sign that the connection has ended.
        ++destroyed;
        handler = nullptr;
        if (io) {
            // Detached before the handler is deleted: a transport in the middle of delivering
            // bytes looks at this pointer again before it goes on.
            io->setHandler(nullptr);
        }
        delete h;
        if (io) {
            // The transport goes last, after the handler that refers to it.
            io->release();
        }
    }
    int destroyed = 0;
};

class RecordingProcessor : public ProcessorManager, public Processor {
public:
    // The manager hands itself out as the processor, so one object sees the creation, the messages
    // and the release.
    Processor* createProcessor(IO_Handler*) override { return this; }
    void releaseProcessor(Processor*) override { ++releases; }
    void onOpen() override { ++opens; }
    bool onMessage(ACE_Message_Block& block) override
    {
        // Recorded before the answer is given, so a refused message is listed too. With a limit of
        // 2, the third is stored and then answered with false.
        messages.emplace_back(block.rd_ptr(), block.length());
        return messages.size() <= acceptMessages;
    }
    void onWriteComplete() override { ++writesDone; }
    void onClose() override
    {
        ++closes;
        // The closing error is handed over in errno, so it is saved here before another call can
        // change it.
        closeError = errno;
    }

    std::vector<std::string> messages;
    // Messages after this many are refused.
    std::size_t acceptMessages = static_cast<std::size_t>(-1);
    int opens = 0;
    int closes = 0;
    int writesDone = 0;
    int releases = 0;
    // No error is -1, so a test can tell an orderly close with 0 from a close that never came.
    int closeError = -1;
};

Bytes serverFrame(std::uint8_t flag, const std::string& payload, bool compress = true)
{
    std::string body = payload;
    // Flags 0 and 1 mean a compressed payload. Passing false leaves it as it is, which lets a test
    // put invalid or empty bytes under such a flag: compressing an empty text would still give one
    // byte, not an empty frame.
    if (compress && flag <= 1) {
        body.clear();
        snappy::Compress(payload.data(), payload.size(), &body);
    }
    Bytes frame = {flag};
    const std::uint32_t n = static_cast<std::uint32_t>(body.size());
    for (int s = 0; s < 32; s += 8) {
        // The length goes low byte first. 700 is 0x2BC and becomes BC 02 00 00.
        frame.push_back(static_cast<std::uint8_t>(n >> s));
    }
    frame.insert(frame.end(), body.begin(), body.end());
    // Flag 0 is the one kind that travels in the clear. For the others the header is scrambled
    // along with the body, with positions counted from the flag byte.
    if (flag != 0) {
        scrambleBytes(frame.data(), 0, frame.size(), startupScrambleKey());
    }
    return frame;
}

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScrambleKey::useStartupKey();
        // The list of managers is shared by the whole process, so it is swapped for one that holds
        // just this test's processor and put back at the end.
        savedManagers = processorManagers;
        managers.push_back(&processor);
        processorManagers = &managers;
        // Opening needs a real socket handle, though no byte of the tests passes through it: they
        // all go through the transport double.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        const ACE_INET_Addr address(static_cast<u_short>(4000), "127.0.0.1");
        // The 0 is the position of the processor's manager in the list installed above.
        handler = new Handler(&io, 0, &factory, address, address);
        // An empty block says that no bytes came in together with the connection.
        ACE_Message_Block initial(static_cast<size_t>(0));
        handler->open(sockets[0], initial);
    }
    void TearDown() override
    {
        // A handler whose connection ended was already deleted by the factory, so it is deleted
        // here just in the other case.
        if (factory.destroyed == 0) {
            delete handler;
        }
        processorManagers = savedManagers;
        ::close(sockets[0]);
        ::close(sockets[1]);
    }
    bool alive() const { return factory.destroyed == 0; }

    RecordingProcessor processor;
    std::vector<ProcessorManager*> managers;
    std::vector<ProcessorManager*>* savedManagers = nullptr;
    FakeIO io;
    FakeFactory factory;
    Handler* handler = nullptr;
    int sockets[2] = {-1, -1};
};

TEST_F(HandlerTest, OpensThenAsksForAHeader)
{
    EXPECT_EQ(processor.opens, 1);
    EXPECT_EQ(io.handle, sockets[0]);
    ASSERT_EQ(io.readRequests.size(), 1u);
    // Flag and four length bytes make a header of five.
    EXPECT_EQ(io.readRequests[0], 5u);
}

TEST_F(HandlerTest, ScrambledFrameFromHandWrittenBytes)
{
    // Flag 2, n = 3, payload C4 00 AA, scrambled with the start-up key: C4 equals key
    // byte 5 and 00 is zero, so both arrive unchanged.
    io.arrive({0x39, 0x9E, 0x00, 0x00, 0x00, 0xC4, 0x00, 0x5B});
    ASSERT_EQ(processor.messages.size(), 1u);
    // The length is given because the payload contains a zero byte, at which a plain literal would
    // end.
    EXPECT_EQ(processor.messages[0], std::string("\xC4\x00\xAA", 3));
    // Exactly the missing bytes are asked for: header, body, next header.
    EXPECT_EQ(io.readRequests, (std::vector<std::size_t>{5, 3, 5}));
}

TEST_F(HandlerTest, FrameInPiecesIsReassembledAndItsHeaderDescrambledOnce)
{
    const std::string payload(700, 'x');
    const Bytes frame = serverFrame(2, payload, false);
    // 1 byte, then 3, then the rest of the header with part of the body, then the rest.
    std::size_t offset = 0;
    // After one byte four are still wanted, and after three more a single one. The piece of 300
    // gives that byte and 299 of the body, which leaves 700 - 299 = 401 to ask for.
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(300)}) {
        io.arrive(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(offset),
                        frame.begin() + static_cast<std::ptrdiff_t>(offset + piece)));
        offset += piece;
    }
    ASSERT_TRUE(processor.messages.empty());
    io.arrive(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(offset), frame.end()));
    ASSERT_EQ(processor.messages.size(), 1u);
    EXPECT_EQ(processor.messages[0], payload);
    // Had the header been descrambled twice, its length would not read 700.
    EXPECT_EQ(io.readRequests, (std::vector<std::size_t>{5, 4, 1, 700, 401, 5}));
}

TEST_F(HandlerTest, CompressedFramesScrambledAndNot)
{
    const Bytes scrambled = serverFrame(1, "compressed and scrambled");
    // The flag 1 arrives as 1 XOR key byte 0.
    EXPECT_EQ(scrambled[0], 0x3A);
    io.arrive(scrambled);
    io.arrive(serverFrame(0, "compressed only"));
    io.arrive(serverFrame(7, "raw, any flag above 1"));
    // A large payload between small ones: buffers grow and shrink back between frames.
    const std::string large(200 * 1024, 'L');
    // The same large text goes compressed and then raw, so the buffer for the incoming frame and
    // the one for the unpacked text both have to grow.
    io.arrive(serverFrame(1, large));
    io.arrive(serverFrame(2, large, false));
    io.arrive(serverFrame(1, "small again"));
    EXPECT_EQ(processor.messages,
              (std::vector<std::string>{"compressed and scrambled", "compressed only",
                                        "raw, any flag above 1", large, large, "small again"}));
}

TEST_F(HandlerTest, EmptyFramesEndTheConnectionOnlyWhenCompressed)
{
    // A raw frame of length 0 carries nothing: no message is delivered, and the next header is
    // asked for at once.
    io.arrive(serverFrame(2, "", false));
    EXPECT_TRUE(alive());
    EXPECT_TRUE(processor.messages.empty());
    EXPECT_EQ(io.readRequests.back(), 5u);

    // Flag 0 with length 0, unscrambled. The same emptiness under a compressed flag is the
    // server's way to say goodbye.
    io.arrive({0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_FALSE(alive());
    EXPECT_EQ(processor.closes, 1);
    // An agreed end, so the processor is told error 0 and not a failure.
    EXPECT_EQ(processor.closeError, 0);
    EXPECT_EQ(processor.releases, 1);
    EXPECT_TRUE(io.released);
}

TEST_F(HandlerTest, ScrambledCompressedEmptyFrameAlsoEnds)
{
    // Without the last argument the empty text would be compressed to one byte, and the frame
    // would not be empty.
    io.arrive(serverFrame(1, "", false));
    EXPECT_FALSE(alive());
    EXPECT_EQ(processor.closes, 1);
}

TEST_F(HandlerTest, FrameAboveTheCapEndsTheConnectionWithoutWaitingForIt)
{
    LogCapture log;
    // 20 MiB announced in a plain header.
    const std::uint32_t n = 20u * 1024u * 1024u;
    // The length is written low byte first: 20 MiB is 0x01400000 and becomes 00 00 40 01.
    io.arrive({0x00, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
               static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)});
    EXPECT_FALSE(alive());
    EXPECT_EQ(processor.closes, 1);
    EXPECT_EQ(processor.closeError, EMSGSIZE);
    // The read for the header is the only one. A second entry would mean that the handler had
    // already asked for the oversized body.
    EXPECT_EQ(io.readRequests, (std::vector<std::size_t>{5}));
    EXPECT_TRUE(log.contains("frame of 20971520 bytes refused"));
}

TEST_F(HandlerTest, ProcessorThatCanTakeNoMoreEndsTheConnection)
{
    processor.acceptMessages = 2;
    Bytes frames;
    for (const char* text : {"one", "two", "three", "four"}) {
        const Bytes frame = serverFrame(2, text, false);
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    // All four arrive together, so "four" is already waiting when "three" is refused. It must stay
    // unread, since its handler is gone by then.
    io.arrive(frames);
    EXPECT_FALSE(alive());
    // The third was refused; nothing after it was read.
    EXPECT_EQ(processor.messages, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(processor.closes, 1);
    // This error tells a processor that is full from an end caused by the peer.
    EXPECT_EQ(processor.closeError, ENOBUFS);
    EXPECT_EQ(processor.releases, 1);
}

TEST_F(HandlerTest, FrameAtTheCapIsRead)
{
    // The cap itself is still allowed, so the handler goes on and asks for exactly that many bytes
    // instead of ending the connection.
    const std::uint32_t n = NetProtocol::kMaxServerFrame;
    io.arrive({0x00, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
               static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)});
    EXPECT_TRUE(alive());
    ASSERT_EQ(io.readRequests.size(), 2u);
    EXPECT_EQ(io.readRequests[1], n);
}

TEST_F(HandlerTest, CompressedPayloadsThatAreNotValidAreDroppedAndReadingGoesOn)
{
    LogCapture log;
    // Not snappy at all; a stream that claims 4 GiB; a valid stream cut short.
    std::string truncated;
    snappy::Compress(std::string(1000, 'a').data(), 1000, &truncated);
    // The stream still claims 1000 bytes at its start but runs out of data halfway.
    truncated.resize(truncated.size() / 2);
    // This is the length that opens a snappy stream, seven bits to a byte: 4294967295. Nothing
    // follows it, and the claim must not lead to a buffer of that size.
    std::string huge = "\xFF\xFF\xFF\xFF\x0F";
    io.arrive(serverFrame(1, "this is not snappy", false));
    io.arrive(serverFrame(0, huge, false));
    io.arrive(serverFrame(1, truncated, false));
    EXPECT_TRUE(processor.messages.empty());
    EXPECT_TRUE(alive());
    EXPECT_EQ(io.readRequests.back(), 5u);
    EXPECT_TRUE(log.contains("dropped"));

    // A broken payload is dropped whole, by the length in its header, so the next header is found
    // where it belongs.
    io.arrive(serverFrame(1, "still in step"));
    ASSERT_EQ(processor.messages.size(), 1u);
    EXPECT_EQ(processor.messages[0], "still in step");
}

TEST_F(HandlerTest, PayloadThatUnpacksBeyondTheCapIsDropped)
{
    // 17 MiB of zeros compress to well under a megabyte.
    const std::string big(17u * 1024u * 1024u, '\0');
    // The compressed frame is small enough to be read, so it is the unpacked size that breaks the
    // limit. Unlike an oversized frame, this costs the message and not the connection.
    io.arrive(serverFrame(0, big));
    EXPECT_TRUE(processor.messages.empty());
    EXPECT_TRUE(alive());
}

TEST_F(HandlerTest, ClientFrameIsMarkerLengthPayloadScrambledWhole)
{
    ACE_Message_Block* payload = new ACE_Message_Block(2);
    std::memcpy(payload->wr_ptr(), "DP", 2);
    payload->wr_ptr(2);
    // The handler takes the payload block over, so the test does not release it.
    ASSERT_TRUE(handler->send(payload, true, true, false));
    ASSERT_EQ(io.writes.size(), 1u);
    // 02 02 00 44 50 scrambled with 3B 9D 52 E7 18.
    EXPECT_EQ(hex(io.written(0)), "39 9F 00 A3 48");
    // An ordinary data block: once written, it leaves the connection open, unlike the block of a
    // close frame.
    EXPECT_EQ(io.writes[0]->msg_type(), ACE_Message_Block::MB_DATA);
}

// The server answers the login request under the session key at once: the key must stand
// before the request can reach it, while the request itself goes under the key before.
TEST_F(HandlerTest, TheLoginRequestLeavesUnderTheOldKeyOnceTheSessionKeyStands)
{
    const std::string text = "0123456789ABCDEF0123456789ABCDEF";
    const ScrambleKeyBytes session = deriveScrambleKeyBytes(text, startupScrambleKey());
    // If the two keys were equal, the checks below could not tell which one was used.
    ASSERT_NE(session, startupScrambleKey());
    ACE_Message_Block* payload = new ACE_Message_Block(2);
    std::memcpy(payload->wr_ptr(), "DP", 2);
    payload->wr_ptr(2);
    ASSERT_TRUE(handler->sendThenDeriveScrambleKey(payload, text));
    ASSERT_EQ(io.writes.size(), 1u);
    // The same bytes as for a plain send of "DP", so the request was scrambled before the key
    // changed.
    EXPECT_EQ(hex(io.written(0)), "39 9F 00 A3 48") << "the request, under the start-up key";
    // The double notes the key when the write is called. Finding the new one there shows that the
    // switch did not wait until after the write.
    EXPECT_EQ(hex(io.keysAtWrite[0]), hex(session)) << "the session key when it was written";
    EXPECT_EQ(hex(ScrambleKey::get()), hex(session));

    // A refused request switches nothing.
    ScrambleKey::useStartupKey();
    // One byte more than the two-byte length field can express.
    ACE_Message_Block* tooLong = new ACE_Message_Block(65536);
    tooLong->wr_ptr(65536);
    LogCapture log;
    EXPECT_FALSE(handler->sendThenDeriveScrambleKey(tooLong, text));
    // Still the single write from before, and the start-up key stays in force. Switching for a
    // request that never left would put the two ends out of step.
    EXPECT_EQ(io.writes.size(), 1u);
    EXPECT_EQ(hex(ScrambleKey::get()), hex(startupScrambleKey()));
}

TEST_F(HandlerTest, TenBytePayloadMakesAThirteenByteFrame)
{
    ACE_Message_Block* payload = new ACE_Message_Block(10);
    std::memset(payload->wr_ptr(), 'z', 10);
    payload->wr_ptr(10);
    ASSERT_TRUE(handler->send(payload, true, true, false));
    Bytes frame = io.written(0);
    ASSERT_EQ(frame.size(), 13u);
    scrambleBytes(frame.data(), 0, frame.size(), startupScrambleKey());
    // The length field holds 10, the payload alone, as 0A 00. The three header bytes are not
    // counted in it.
    EXPECT_EQ(hex(Bytes(frame.begin(), frame.begin() + 3)), "02 0A 00");
}

TEST_F(HandlerTest, PayloadLongerThanTheLengthFieldIsRefused)
{
    LogCapture log;
    ACE_Message_Block* tooLong = new ACE_Message_Block(65536);
    tooLong->wr_ptr(65536);
    EXPECT_FALSE(handler->send(tooLong, true, true, false));
    EXPECT_TRUE(io.writes.empty());
    EXPECT_TRUE(log.contains("request of 65536 bytes refused"));

    // The longest payload that fits into two length bytes: 65535 is FF FF, and three header bytes
    // make the frame 65538 long.
    ACE_Message_Block* longest = new ACE_Message_Block(65535);
    std::memset(longest->wr_ptr(), 1, 65535);
    longest->wr_ptr(65535);
    EXPECT_TRUE(handler->send(longest, true, true, false));
    Bytes frame = io.written(0);
    ASSERT_EQ(frame.size(), 65538u);
    // Descrambling the first three bytes is enough to read the header, since each byte depends on
    // its own position alone.
    scrambleBytes(frame.data(), 0, 3, startupScrambleKey());
    EXPECT_EQ(hex(Bytes(frame.begin(), frame.begin() + 3)), "02 FF FF");
}

TEST_F(HandlerTest, CloseSendsOneByteFrameAndEndsWhenItIsWritten)
{
    handler->close();
    ASSERT_EQ(io.writes.size(), 1u);
    EXPECT_EQ(io.written(0).size(), 4u);
    // The type marks the block, so that its completion ends the connection. Until then the handler
    // stays alive, or the frame might never go out.
    EXPECT_EQ(io.writes[0]->msg_type(), NetProtocol::kBlockCloseAfterWrite);
    EXPECT_TRUE(alive());

    ACE_Message_Block* written = io.writes[0];
    // Taken out of the list first, because the handler takes the written block over and the double
    // would release it again at the end.
    io.writes.clear();
    handler->onWriteComplete(written);
    EXPECT_EQ(processor.writesDone, 1);
    EXPECT_EQ(processor.closes, 1);
    EXPECT_FALSE(alive());
}

TEST_F(HandlerTest, ReadErrorEndsTheConnectionOnceWithItsError)
{
    // The cause is noted first and the end comes as a separate call. The handler keeps the error
    // in between and passes it on to the processor.
    handler->setClosingError(ECONNRESET);
    handler->onReadError();
    EXPECT_FALSE(alive());
    EXPECT_EQ(processor.closes, 1);
    EXPECT_EQ(processor.closeError, ECONNRESET);
}

TEST(HandlerOpen, FailingTransportDestroysSilently)
{
    RecordingProcessor processor;
    std::vector<ProcessorManager*> managers{&processor};
    std::vector<ProcessorManager*>* saved = processorManagers;
    processorManagers = &managers;
    FakeIO io;
    io.openResult = false;
    FakeFactory factory;
    const ACE_INET_Addr address(static_cast<u_short>(4000), "127.0.0.1");
    // Compared with the count before, not with 0, so handlers alive elsewhere in the process do
    // not matter.
    const int before = liveHandlerCount;
    Handler* handler = new Handler(&io, 0, &factory, address, address);
    EXPECT_EQ(liveHandlerCount, before + 1);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ACE_Message_Block initial(static_cast<size_t>(0));
    // The handler is deleted inside this call because the transport fails to open. The pointer
    // must not be used afterwards, and nothing here deletes it.
    handler->open(fds[0], initial);
    EXPECT_EQ(factory.destroyed, 1);
    // The processor was created along with the handler, so it must be released, but as it was
    // never told of an opening it is not told of an end either.
    EXPECT_EQ(processor.opens, 0);
    EXPECT_EQ(processor.closes, 0);
    EXPECT_EQ(processor.releases, 1);
    EXPECT_EQ(liveHandlerCount, before);
    // Put back before the local list goes out of scope, as the global pointer would dangle
    // otherwise.
    processorManagers = saved;
    ::close(fds[0]);
    ::close(fds[1]);
}

// --- The message processor's decoding ----------------------------------------------------

class MessageProcessorTest : public ::testing::Test {
protected:
    MessageProcessorTest()
        : reactor(new ACE_Select_Reactor, true), processor(&reactor),
          recorder({"_p_1", "_p_2", "_p_3", "_p_5", "_p_11", "_p_1000", "PacketReceived"})
    {
    }
    // Passes the payload on the way the network thread would. The answer is false when the
    // processor can take no more, which the handler turns into the end of the connection.
    bool receive(const std::string& payload)
    {
        ACE_Message_Block block(payload.size());
        std::memcpy(block.wr_ptr(), payload.data(), payload.size());
        block.wr_ptr(payload.size());
        return processor.onMessage(block);
    }

    // Must outlive the processor and the recorder, so it is declared before them.
    EventManager events;
    ACE_Reactor reactor;
    MessageProcessor processor;
    EventRecorder recorder;
};

TEST_F(MessageProcessorTest, MessageIsQueuedAsItsNumberThenPacketReceivedWithStamps)
{
    DynamicProperty bag = message(5);
    bag.set("1", PropertyValue("argument"));
    const std::int64_t before = std::time(nullptr);
    const std::string payload = payloadOf(bag);
    ACE_Message_Block block(payload.size());
    std::memcpy(block.wr_ptr(), payload.data(), payload.size());
    block.wr_ptr(payload.size());
    processor.onMessage(block);
    // Decoding moves the block's read pointer to the end, so nothing of the payload is left for
    // whoever uses the block next.
    EXPECT_EQ(block.length(), 0u) << "the payload was not consumed";
    EXPECT_TRUE(recorder.events.empty()) << "server messages are only queued";
    // One message makes two queued events, and neither fires until the queue is dispatched.
    EXPECT_EQ(events.queuedCount(), 2u);
    events.dispatchQueued();
    ASSERT_EQ(recorder.names(), (std::vector<std::string>{"_p_5", "PacketReceived"}));
    for (const auto& event : recorder.events) {
        const DynamicProperty& args = event.second;
        EXPECT_EQ(args.get("1").getString(), "argument");
        ASSERT_TRUE(args.isExist("__PacketStampClock"));
        EXPECT_EQ(args.get("__PacketStampClock").type(), 1);
        ASSERT_TRUE(args.isExist("__PacketStampTime"));
        // The stamp has to lie between the time taken before the message was handed over and the
        // time now, which holds even if a second passes in between.
        EXPECT_GE(args.get("__PacketStampTime").getInteger(), before);
        EXPECT_LE(args.get("__PacketStampTime").getInteger(), std::time(nullptr));
    }
}

TEST_F(MessageProcessorTest, StampSentByTheServerIsKept)
{
    DynamicProperty bag = message(11);
    // The message already brings a time of its own. The processor fills in what is absent, so this
    // value stays and the clock stamp is still added.
    bag.set("__PacketStampTime", PropertyValue(Integer(12345)));
    receive(payloadOf(bag));
    events.dispatchQueued();
    ASSERT_EQ(recorder.count("_p_11"), 1u);
    EXPECT_EQ(recorder.first("_p_11")->get("__PacketStampTime").getInteger(), 12345);
    EXPECT_TRUE(recorder.first("_p_11")->isExist("__PacketStampClock"));
}

TEST_F(MessageProcessorTest, LargeMessageNumbersKeepAllTheirDigits)
{
    receive(payloadOf(message(1000)));
    events.dispatchQueued();
    // The event name is built from the whole number, so 1000 must not be cut down to a shorter
    // name.
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"_p_1000", "PacketReceived"}));
}

TEST_F(MessageProcessorTest, PayloadsThatAreNotMessagesQueueNothing)
{
    DynamicProperty textNumber;
    textNumber.set("0", PropertyValue("5"));
    DynamicProperty noNumber;
    noNumber.set("1", PropertyValue(5));
    DynamicProperty floatNumber;
    floatNumber.set("0", PropertyValue(5.0));
    // The number must stand under "0" as an integer: text, no entry and a floating point value all
    // fail. The raw cases give their length because they may hold zero bytes, and the literals are
    // split after \x01 because the digit 0 behind it would be read as part of the escape.
    const std::string cases[] = {
        payloadOf(textNumber),
        payloadOf(noNumber),
        payloadOf(floatNumber),
        std::string("XP\x01"
                    "0",
                    4), // no "DP" mark
        std::string("DP\x01"
                    "0\xFF\x00\x00\x00",
                    8), // a value longer than what follows
        std::string("D", 1),
    };
    for (const std::string& payload : cases) {
        receive(payload);
    }
    EXPECT_EQ(events.queuedCount(), 0u);
}

TEST_F(MessageProcessorTest, WaitingMessagesAreBoundedByCountAndBytes)
{
    LogCapture log;
    const std::string small = payloadOf(message(11));
    DynamicProperty big = message(11);
    big.set("1", PropertyValue(std::string(4000, 'b')));
    const std::string large = payloadOf(big);
    // What one small message is counted as: its payload, three entries with the stamps,
    // and the message itself.
    const std::size_t smallCost =
        small.size() + 3 * MessageProcessor::kQueuedEntryBytes + MessageProcessor::kQueuedMessageBytes;
    struct Case {
        const char* what;
        std::size_t maxMessages;
        std::size_t maxBytes;
        std::vector<std::string> accepted; // taken in turn
        std::string refused;               // then refused
    };
    // The first case reaches three messages with bytes to spare. In the second, three small
    // messages fill the bytes exactly, so a fourth has no room. In the third, one small message
    // leaves some room, but not enough for the text of 4000 characters.
    const Case cases[] = {
        {"count", 3, 1u << 20, {small, small, small}, small},
        {"bytes", 100, 3 * smallCost, {small, small, small}, small},
        {"bytes of a large message", 100, 4 * smallCost, {small}, large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The limits can change between the cases because each ends with an empty queue.
        processor.setQueueLimits(c.maxMessages, c.maxBytes);
        log.clear();
        for (const std::string& payload : c.accepted) {
            EXPECT_TRUE(receive(payload));
        }
        EXPECT_EQ(processor.queuedMessages(), c.accepted.size());
        const std::size_t bytes = processor.queuedBytes();
        EXPECT_LE(bytes, c.maxBytes);
        EXPECT_FALSE(receive(c.refused));
        // A refused message must leave no trace: the count, the bytes and the queued events all
        // stay as they were.
        EXPECT_EQ(processor.queuedMessages(), c.accepted.size()) << "nothing more was queued";
        EXPECT_EQ(processor.queuedBytes(), bytes);
        // Each accepted message is two events in the queue but counts once against the limit.
        EXPECT_EQ(events.queuedCount(), 2 * c.accepted.size());
        const std::vector<std::string> lines = log.lines();
        // One refusal, one line in the log.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("wait for the main thread"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("closing the connection"), std::string::npos) << lines[0];

        // Once the main thread has fired them, their share is given back.
        events.dispatchQueued();
        EXPECT_EQ(processor.queuedMessages(), 0u);
        EXPECT_EQ(processor.queuedBytes(), 0u);
        // The same message that did not fit before is taken again, so the shares given back can
        // really be used.
        EXPECT_TRUE(receive(small));
        events.dispatchQueued();
    }
    // The connection's own events are never held back.
    processor.setQueueLimits(1, 1u << 20);
    EXPECT_TRUE(receive(small));
    EXPECT_FALSE(receive(small));
    processor.onOpen();
    // onClose takes the error from errno, so it is set directly before the call.
    errno = ENOBUFS;
    processor.onClose();
    events.dispatchQueued();
    EXPECT_EQ(recorder.count("_p_2"), 1u);
    ASSERT_EQ(recorder.count("_p_3"), 1u);
    EXPECT_EQ(recorder.first("_p_3")->get("msg").getString(), "no buffer space available");
}

TEST(MessageProcessorBudget, MessagesStillQueuedWhenTheProcessorGoesAreLetGoSafely)
{
    // At teardown the processor goes before the event manager and its queue.
    EventManager events;
    ACE_Reactor reactor(new ACE_Select_Reactor, true);
    // Held by a pointer so that it can be destroyed while its events are still queued, which a
    // local declared after the event manager would not allow.
    auto processor = std::make_unique<MessageProcessor>(&reactor);
    const std::string payload = payloadOf(message(11));
    ACE_Message_Block block(payload.size());
    std::memcpy(block.wr_ptr(), payload.data(), payload.size());
    block.wr_ptr(payload.size());
    ASSERT_TRUE(processor->onMessage(block));
    processor.reset();
    EXPECT_EQ(events.queuedCount(), 2u);
    // The queued events still give their share back when they fire and are let go. That must work
    // without the processor, which no longer exists here.
    events.dispatchQueued();
    EXPECT_EQ(events.queuedCount(), 0u);
}

TEST_F(MessageProcessorTest, ConnectionEventsCarryTheirFields)
{
    // The result of the attempt is handed over directly, with no socket involved, so the error is
    // a chosen value.
    processor.onConnectResult(false, ECONNREFUSED, processor.getConnector(), ACE_INET_Addr(),
                              ACE_INET_Addr());
    processor.onOpen();
    errno = ECONNRESET;
    processor.onClose();
    events.dispatchQueued();
    ASSERT_EQ(recorder.names(), (std::vector<std::string>{"_p_1", "_p_2", "_p_3"}));
    const DynamicProperty& connect = recorder.events[0].second;
    // Connection events carry their number under "0" just as server messages do: 1, 2 and 3.
    EXPECT_EQ(connect.get("0").getInteger(), 1);
    EXPECT_EQ(connect.get("success").getInteger(), 0);
    EXPECT_EQ(connect.get("errorcode").getInteger(), ECONNREFUSED);
    const DynamicProperty& open = recorder.events[1].second;
    EXPECT_EQ(open.get("0").getInteger(), 2);
    EXPECT_EQ(open.get("success").getInteger(), 1);
    EXPECT_EQ(open.get("errorcode").getInteger(), 0);
    const DynamicProperty& closed = recorder.events[2].second;
    // The end brings a text besides the error code, taken from the same error.
    EXPECT_EQ(closed.get("0").getInteger(), 3);
    EXPECT_EQ(closed.get("errorcode").getInteger(), ECONNRESET);
    EXPECT_EQ(closed.get("msg").getString(), "connection reset");
}

TEST_F(MessageProcessorTest, RequestWithoutAConnectionIsLost)
{
    // No connection was ever made here, so both sending and closing answer false instead of
    // keeping the request for later.
    EXPECT_FALSE(processor.isConnected());
    EXPECT_FALSE(processor.send(message(10)));
    EXPECT_FALSE(processor.closeConnection());
}

TEST_F(MessageProcessorTest, RequestBlockHoldsTheBinaryForm)
{
    DynamicProperty bag = message(43);
    bag.set("1", PropertyValue("city"));
    ACE_Message_Block* block = MessageProcessor::makeMessageBlock(bag);
    // Copied before the block is decoded below, as decoding uses its contents up.
    const std::string payload(block->rd_ptr(), block->length());
    EXPECT_EQ(payload, payloadOf(bag));
    DynamicProperty back;
    MessageProcessor::unmarshalMessageBlock(*block, back);
    EXPECT_EQ(block->length(), 0u);
    EXPECT_EQ(back.get("1").getString(), "city");
    // The block made for a request belongs to the caller. With no handler to take it over, the
    // test releases it.
    block->release();
}

TEST(SocketErrorText, TextsTheGameLooksUp)
{
    EXPECT_EQ(MessageProcessor::errorText(ECONNRESET), "connection reset");
    EXPECT_EQ(MessageProcessor::errorText(ETIMEDOUT), "connection timed out");
    EXPECT_EQ(MessageProcessor::errorText(ECONNREFUSED), "connection refused");
    // Zero is not an error but an orderly end, and it has its own text rather than the system's
    // wording for success.
    EXPECT_EQ(MessageProcessor::errorText(0), "connection closed");
    // An error without a special text must still give something to show; the wording is left open.
    EXPECT_FALSE(MessageProcessor::errorText(EACCES).empty());
}

// --- The item cache ----------------------------------------------------------------------

DynamicProperty itemInfo(const char* id, const char* name, const char* girl, const char* boy)
{
    // The fields "1" to "4" come back from the cache as ID, Name, ImgGirl and ImgBoy.
    DynamicProperty bag = message(25);
    bag.set("1", PropertyValue(id));
    bag.set("2", PropertyValue(name));
    bag.set("3", PropertyValue(girl));
    bag.set("4", PropertyValue(boy));
    return bag;
}

TEST(ItemCache, KeepsTheLatestRecordOfEachItem)
{
    EventManager events;
    ItemCache cache;
    events.fireEvent("_p_25", itemInfo("1001", "Sword", "sword_g.png", "sword_b.png"));
    // The second record for 1001 replaces the first one whole, so the name and both images change
    // together, and three messages leave two items.
    events.fireEvent("_p_25", itemInfo("1001", "Long Sword", "ls_g.png", "ls_b.png"));
    events.fireEvent("_p_25", itemInfo("1002", "Shield", "sh_g.png", "sh_b.png"));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.getField("1001", "ID").getString(), "1001");
    EXPECT_EQ(cache.getField("1001", "Name").getString(), "Long Sword");
    EXPECT_EQ(cache.getField("1001", "ImgGirl").getString(), "ls_g.png");
    EXPECT_EQ(cache.getField("1001", "ImgBoy").getString(), "ls_b.png");
    EXPECT_EQ(cache.getField("1002", "Name").getString(), "Shield");
}

TEST(ItemCache, UnknownItemsReadEmptyAndBrokenMessagesStoreNothing)
{
    EventManager events;
    ItemCache cache;
    // Asking for an unknown item gives an empty text, so callers need no check beforehand. The
    // cache is still empty at this point.
    EXPECT_EQ(cache.getField("999", "Name").getString(), "");
    EXPECT_EQ(cache.getField("999", "ImgBoy").getString(), "");

    DynamicProperty missing = itemInfo("7", "Helmet", "h_g.png", "h_b.png");
    // Takes away the last of the four fields. One gap is enough for the whole record to be
    // rejected.
    missing.remove("4");
    DynamicProperty wrongType = itemInfo("8", "Boots", "b_g.png", "b_b.png");
    // An integer where the name should be text. The type matters as much as the presence of the
    // field.
    wrongType.set("2", PropertyValue(42));
    EXPECT_EQ(events.fireEvent("_p_25", missing), 0);
    EXPECT_EQ(events.fireEvent("_p_25", wrongType), 0);
    // Nothing was stored in part either: the fields that were valid are not there.
    EXPECT_TRUE(cache.getItem("7").empty());
    EXPECT_TRUE(cache.getItem("8").empty());
}

TEST(ItemCache, DestroyedCacheHearsNothingMore)
{
    EventManager events;
    {
        // The inner scope destroys the cache while the event manager lives on.
        ItemCache cache;
        EXPECT_EQ(ItemCache::getSingletonPtr(), &cache);
    }
    EXPECT_EQ(ItemCache::getSingletonPtr(), nullptr);
    // Fired after the cache is gone. A subscription left behind would call into a destroyed
    // object.
    EXPECT_EQ(events.fireEvent("_p_25", itemInfo("1", "a", "b", "c")), 0);
}

} // namespace
