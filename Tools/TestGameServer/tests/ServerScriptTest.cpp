// The test game server's scripts against a bare client socket on 127.0.0.1: waits for the
// client's messages, and how a script ends when the client stays silent or goes away.
#include "ServerScript.h"
#include "TestGameServer.h"

#include "DynamicProperty.h"
#include "NetProtocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using QorTools::Bytes;
using QorTools::ServerScript;
using QorTools::TestGameServer;

// A client that sends framed messages under the start-up key and counts what arrives.
class BareClient {
public:
    explicit BareClient(std::uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~BareClient() { close(); }
    void close()
    {
        if (fd != -1) {
            ::close(fd);
            fd = -1;
        }
    }
    void sendMessage(int number)
    {
        DynamicProperty bag;
        bag.set("0", PropertyValue(number));
        ByteArray payload;
        bag.marshalingByteArray(payload);
        Bytes frame(Kest::NetProtocol::kClientHeaderSize + payload.size());
        frame[0] = Kest::NetProtocol::kClientFrameMarker;
        frame[1] = static_cast<std::uint8_t>(payload.size() & 0xFF);
        frame[2] = static_cast<std::uint8_t>(payload.size() >> 8);
        std::copy(payload.begin(), payload.end(), frame.begin() + Kest::NetProtocol::kClientHeaderSize);
        TestGameServer::scramble(frame, TestGameServer::startupKey());
        ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    // Bytes that arrive within the time.
    std::size_t receive(int timeoutMs)
    {
        std::size_t total = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
                return total;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return total;
            }
            total += static_cast<std::size_t>(n);
        }
    }

    int fd = -1;
    bool connected = false;
};

const char kMessage39[] = "bag 1 DP:0|6|int:39|";

TEST(ServerScript, WaitsForEachMessageOfTheClient)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ASSERT_NE(port, 0);
    ServerScript script({"# answers two pings", "wait 10", kMessage39, "wait 10", kMessage39});
    script.playOn(server);
    BareClient client(port);
    ASSERT_TRUE(client.connected);

    EXPECT_EQ(client.receive(200), 0u);
    client.sendMessage(10);
    const std::size_t first = client.receive(500);
    EXPECT_GT(first, 0u);
    // The ping the first wait took does not count twice; another message is not a ping.
    client.sendMessage(11);
    EXPECT_EQ(client.receive(200), 0u);
    client.sendMessage(10);
    EXPECT_EQ(client.receive(500), first);
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_EQ(script.completedRuns(), 1);
    EXPECT_TRUE(script.failures().empty());
}

TEST(ServerScript, WaitThatTimesOutEndsTheRun)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"wait 10 300", kMessage39});
    script.playOn(server);
    BareClient client(port);
    client.sendMessage(11);
    EXPECT_EQ(client.receive(800), 0u);
    ASSERT_EQ(script.failures().size(), 1u);
    EXPECT_EQ(script.failures()[0], "line 1: wait 10 300: the client sent no message 10 within 300 ms");
    EXPECT_EQ(script.completedRuns(), 0);
}

TEST(ServerScript, WaitEndsWhenTheClientGoes)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"wait 10 60000", kMessage39});
    script.playOn(server);
    {
        BareClient client(port);
        ASSERT_TRUE(server.waitForClient(5000));
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(script.failures().size(), 1u);
}

TEST(ServerScript, UnknownCommandsAndBadBagsEndTheRun)
{
    struct Case {
        std::vector<std::string> lines;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {{"dance", kMessage39}, "line 1: dance: unknown command"},
        {{"# the length field is wrong", "bag 1 DP:0|99|int:39|", kMessage39},
         "line 2: bag 1 DP:0|99|int:39|: "},
        {{"wait", kMessage39}, "line 1: wait: no message number"},
    };
    for (const Case& c : cases) {
        TestGameServer server;
        const std::uint16_t port = server.start();
        ServerScript script(c.lines);
        script.playOn(server);
        BareClient client(port);
        EXPECT_EQ(client.receive(300), 0u) << c.failure;
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
        ASSERT_EQ(script.failures().size(), 1u) << c.failure;
        EXPECT_EQ(script.failures()[0].rfind(c.failure, 0), 0u) << script.failures()[0];
    }
}

} // namespace
