// The test game server's scripts against a bare client socket on 127.0.0.1: waits for the
// client's messages, answers to them, includes, how a script ends when the client stays
// silent or goes away, and the demo worlds as the run command starts them.
#include "ServerScript.h"
#include "TestGameServer.h"

#include "DynamicProperty.h"
#include "Marshaling.h"
#include "NetProtocol.h"
#include "QorTestSupport.h"

#include <gtest/gtest.h>
#include <snappy.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using QorTools::Bytes;
using QorTools::ServerScript;
using QorTools::TestGameServer;

// A client that sends framed messages under the start-up key, or under the session key once
// it logged in with a ticket, and counts what arrives.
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
        sendBag(bag);
    }
    void sendBag(const DynamicProperty& bag)
    {
        ByteArray payload;
        bag.marshalingByteArray(payload);
        Bytes frame(Kest::NetProtocol::kClientHeaderSize + payload.size());
        frame[0] = Kest::NetProtocol::kClientFrameMarker;
        frame[1] = static_cast<std::uint8_t>(payload.size() & 0xFF);
        frame[2] = static_cast<std::uint8_t>(payload.size() >> 8);
        std::copy(payload.begin(), payload.end(), frame.begin() + Kest::NetProtocol::kClientHeaderSize);
        TestGameServer::scramble(frame, key);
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

    // The messages that arrive within the time, whole frames under the start-up key.
    std::vector<DynamicProperty> receiveBags(int timeoutMs, std::size_t atLeast = 1)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (bags.size() < atLeast) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
                break;
            }
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            pending.insert(pending.end(), buffer, buffer + n);
            takeFrames();
        }
        std::vector<DynamicProperty> out;
        out.swap(bags);
        return out;
    }

    // The demo world's ticket login: everything after it goes under the session key made
    // from the ticket's MD5 in hex, both ways.
    void login()
    {
        DynamicProperty bag;
        bag.set("0", PropertyValue(110));
        bag.set("1", PropertyValue(std::string("ST-1-qor-demo")));
        sendBag(bag);
        key = TestGameServer::sessionKey("622CD971BC41B50E0C18CD4B1FD4BE8C", key);
    }

    int fd = -1;
    bool connected = false;

private:
    void takeFrames()
    {
        const std::size_t header = Kest::NetProtocol::kServerHeaderSize;
        while (pending.size() >= header) {
            Bytes head(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(header));
            const bool scrambled = head[0] != 0;
            if (scrambled) {
                TestGameServer::scramble(head, key);
            }
            const std::size_t length =
                head[1] | head[2] << 8 | head[3] << 16 | static_cast<std::size_t>(head[4]) << 24;
            if (pending.size() < header + length) {
                return;
            }
            Bytes frame(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(header + length));
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(header + length));
            if (scrambled) {
                TestGameServer::scramble(frame, key);
            }
            std::string body(frame.begin() + static_cast<std::ptrdiff_t>(header), frame.end());
            std::string payload = body;
            if (frame[0] <= 1) {
                ASSERT_TRUE(snappy::Uncompress(body.data(), body.size(), &payload));
            }
            DynamicProperty bag;
            bag.unmarshalingByteArray(payload.data(), payload.size());
            bags.push_back(bag);
        }
    }

    Bytes pending;
    std::vector<DynamicProperty> bags;
    QorTools::ServerKey key = TestGameServer::startupKey();
};

DynamicProperty message(int number, const std::map<std::string, PropertyValue>& values)
{
    DynamicProperty bag;
    bag.set("0", PropertyValue(number));
    for (const auto& entry : values) {
        bag.set(entry.first, entry.second);
    }
    return bag;
}

std::vector<long long> numbersOf(const std::vector<DynamicProperty>& bags)
{
    std::vector<long long> numbers;
    for (const DynamicProperty& bag : bags) {
        numbers.push_back(bag.get("0").getInteger());
    }
    return numbers;
}

// A scratch folder of script files, removed at the end.
struct ScriptFolder {
    ScriptFolder()
    {
        path = std::filesystem::temp_directory_path() /
               ("qor-scripts-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScriptFolder() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::vector<std::string>& lines) const
    {
        const std::filesystem::path file = path / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file);
        for (const std::string& line : lines) {
            out << line << "\n";
        }
        return file.string();
    }
    std::filesystem::path path;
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

TEST(ServerScript, NamesEveryLineThatCannotLoadOrPlay)
{
    struct Case {
        std::vector<std::string> lines;
        std::string loadError; // the first error at load, "" for none
        std::string problem;   // the first problem, "" for none
    };
    const std::string answer = "bag 1 DP:0|6|int:39|1|${1}|";
    const std::vector<Case> cases = {
        {{"on 10", kMessage39}, "line 1: \"on\" without its \"end\"", "line 1: \"on\" without its \"end\""},
        {{kMessage39, "end"}, "line 2: end: no \"on\" to end", "line 2: end: no \"on\" to end"},
        {{"on 10", "wait 11", "end"},
         "line 2: wait 11: an answer plays bag, hex, sleep, add, set, keep, session, startup, merge, clear "
         "and "
         "if/else/fi only",
         ""},
        {{"on 10", "on 11", "end", "end"}, "line 2: on 11: \"on\" inside the answer of line 1", ""},
        {{"on x", "end"}, "line 1: on x: \"on\" takes one message number and key=value conditions", ""},
        {{"on 10 11", "end"},
         "line 1: on 10 11: \"on\" takes one message number and key=value conditions",
         ""},
        {{answer}, "", "line 1: " + answer + ": a ${key} outside an answer"},
        {{"on 10", "bag 1 DP:0|99|int:39|", "end"},
         "",
         "line 2: bag 1 DP:0|99|int:39|: the bag does not decode"},
        {{"on 10", "bag 1 DP:0|6|int:39|1|${1|", "end"},
         "",
         "line 2: bag 1 DP:0|6|int:39|1|${1|: a ${ without"},
        {{"on 10", "bag 1 DP:0|6|int:39|1|{a|5|flt:1|", "end"},
         "",
         "line 2: bag 1 DP:0|6|int:39|1|{a|5|flt:1|: a nested bag without its }|"},
        {{"on 10", "bag 1 DP:0|6|int:39|1|{a|99|flt:1|}|", "end"},
         "",
         "line 2: bag 1 DP:0|6|int:39|1|{a|99|flt:1|}|: a nested bag does not decode"},
        {{"bag 1 DP:0|6|int:39|1|{a|${1}|}|"},
         "",
         "line 1: bag 1 DP:0|6|int:39|1|{a|${1}|}|: a ${key} outside an answer"},
        {{"bag 1 DP:0|6|int:39|Skilled/${2}|5|str:1|"},
         "",
         "line 1: bag 1 DP:0|6|int:39|Skilled/${2}|5|str:1|: a ${key} outside an answer"},
        {{"on 10", "bag 1 DP:0|6|int:39|Skilled/${2|5|str:1|", "end"},
         "",
         "line 2: bag 1 DP:0|6|int:39|Skilled/${2|5|str:1|: a ${ without its }"},
        {{"on 10", "bag 1 DP:0|6|int:39|1|[${1}|", "end"},
         "",
         "line 2: bag 1 DP:0|6|int:39|1|[${1}|: a vector without its ]|"},
        {{"on 10", "bag 1 DP:0|6|int:39|1|[${1}x]|", "end"},
         "",
         "line 2: bag 1 DP:0|6|int:39|1|[${1}x]|: a vector holds placeholders only"},
        {{"hex 1 zz"}, "", "line 1: hex 1 zz: bad hex"},
        {{"dance"}, "", "line 1: dance: unknown command"},
        {{"sleep"}, "", "line 1: sleep: no number"},
        {{"include"}, "line 1: include: no file", ""},
        {{"include a.txt twice"}, "line 1: include a.txt twice: \"only\" or nothing after the file", ""},
        {{"include a.txt only x"}, "line 1: include a.txt only x: x is no message number", ""},
        {{"world number GOLD"}, "line 1: world number GOLD: \"world number\" takes a name and a value", ""},
        {{"number GOLD 1", "world number GOLD 2"}, "line 2: world number GOLD 2: GOLD is declared twice", ""},
        {{"world message x"},
         "line 1: world message x: \"world\" takes \"number NAME VALUE\" or \"message N...\", outside an "
         "answer",
         ""},
        {{"world GOLD 5"},
         "line 1: world GOLD 5: \"world\" takes \"number NAME VALUE\" or \"message N...\", outside an answer",
         ""},
        {{"on 31", "keep", "end"}, "line 2: keep: the world keeps no message 31", ""},
        {{"keep"}, "", "line 1: keep: a keep outside an answer"},
        {{"set GOLD 5"}, "", "line 1: set GOLD 5: a set outside an answer"},
        {{"on 710 =GOLD<250", "end"}, "", "line 1: on 710 =GOLD<250: no number GOLD"},
        {{"number GOLD 5", "on 619 =GOLD>=${=OFFERED}", "end"},
         "",
         "line 2: on 619 =GOLD>=${=OFFERED}: no number OFFERED"},
        {{"on 10 =GOLD<", "end"},
         "line 1: on 10 =GOLD<: \"on\" takes one message number and key=value conditions",
         ""},
        {{"# a world", "world number ROLES 0", "world message 31", "number GOLD 5", "on 10", answer,
          "sleep 5", "hex 1 0a0b", "end", "on 31 =ROLES<1 =GOLD>=${=ROLES} =GOLD!=${2}", "keep",
          "set GOLD ${=ROLES}", "session 0A", "startup", "end", "wait 10", kMessage39, "close"},
         "",
         ""},
    };
    for (const Case& c : cases) {
        const ServerScript script(c.lines);
        const std::vector<std::string> errors = script.loadErrors();
        const std::vector<std::string> problems = script.problems();
        if (c.loadError.empty()) {
            EXPECT_TRUE(errors.empty()) << c.lines[0] << ": " << errors.front();
        } else {
            ASSERT_FALSE(errors.empty()) << c.loadError;
            EXPECT_EQ(errors.front(), c.loadError);
        }
        if (c.problem.empty() && c.loadError.empty()) {
            EXPECT_TRUE(problems.empty()) << c.lines[0] << ": " << problems.front();
        } else if (!c.problem.empty()) {
            ASSERT_FALSE(problems.empty()) << c.problem;
            EXPECT_EQ(problems.front().rfind(c.problem, 0), 0u) << problems.front();
        }
    }
    EXPECT_EQ(ServerScript({"on 10", "end", "on 12", "end", "on 10", "sleep 1", "end"}).answered(),
              (std::vector<long long>{10, 12}));
}

TEST(ServerScript, AnswersEachMessageBesideTheLines)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"# an echo", "on 10", "bag 0 DP:0|6|int:39|1|${1}|2|${2}|", "end", "wait 11 5000",
                         "bag 0 DP:0|6|int:40|"});
    script.playOn(server);
    BareClient client(port);
    ASSERT_TRUE(client.connected);

    // Answered while the lines still wait, each time, with the values typed as they came.
    client.sendBag(message(
        10, {{"1", PropertyValue(std::string("hi"))}, {"2", PropertyValue(static_cast<Integer>(7))}}));
    std::vector<DynamicProperty> got = client.receiveBags(2000);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{39});
    EXPECT_EQ(got[0].get("1").type(), 3);
    EXPECT_EQ(got[0].get("1").getString(), "hi");
    EXPECT_EQ(got[0].get("2").type(), 1);
    EXPECT_EQ(got[0].get("2").getInteger(), 7);
    client.sendBag(message(10, {{"1", PropertyValue(2.5)}, {"2", PropertyValue(std::string("x"))}}));
    got = client.receiveBags(2000);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{39});
    EXPECT_EQ(got[0].get("1").getDouble(), 2.5);
    EXPECT_EQ(got[0].get("2").getString(), "x");
    EXPECT_EQ(script.completedRuns(), 0);

    // The lines go on; the answers still come after they have ended.
    client.sendMessage(11);
    EXPECT_EQ(numbersOf(client.receiveBags(2000)), std::vector<long long>{40});
    ASSERT_TRUE(QorTest::waitFor([&] { return script.completedRuns() == 1; }, std::chrono::seconds(5)));
    client.sendBag(message(10, {{"1", PropertyValue(1.0)}, {"2", PropertyValue(2.0)}}));
    EXPECT_EQ(numbersOf(client.receiveBags(2000)), std::vector<long long>{39});
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_TRUE(script.failures().empty());
}

// How far the answers have got: a request counts as taken once its answer has gone out, so
// a slow answer holds the count back, and a request the world needs no answer for counts too.
TEST(ServerScript, CountsTheFramesItsAnswersHaveTaken)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"on 10", "sleep 300", "bag 0 DP:0|6|int:39|", "end", "on 12", "end"});
    script.playOn(server);
    BareClient client(port);
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(script.framesTaken(), 0u);
    const auto sentAt = std::chrono::steady_clock::now();
    client.sendMessage(10);
    client.sendMessage(12);
    ASSERT_TRUE(QorTest::waitFor([&] { return server.received().size() == 2 && script.framesTaken() == 2; },
                                 std::chrono::seconds(5)));
    EXPECT_GE(std::chrono::steady_clock::now() - sentAt, std::chrono::milliseconds(300));
    EXPECT_EQ(numbersOf(client.receiveBags(2000)), std::vector<long long>{39});
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_TRUE(script.failures().empty());
}

// A role made from the name the player typed: the list carries each role as a bag of its
// own, and the answer's placeholders reach into it.
TEST(ServerScript, ANestedBagCarriesTheAnsweredValues)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"on 31",
                         "bag 0 "
                         "DP:0|6|int:30|Made|{Name|${1}|Level|5|flt:1|Gear|{Cap|5|int:7|}|Cards|[${1}${2}]|}|"
                         "Realm|8|str:RGVtbw==|"
                         "None|[]|",
                         "end"});
    ASSERT_TRUE(script.problems().empty()) << script.problems().front();
    script.playOn(server);
    BareClient client(port);
    client.sendBag(message(31, {{"1", PropertyValue(std::string("Wren"))}, {"2", PropertyValue(2.5)}}));
    const std::vector<DynamicProperty> got = client.receiveBags(2000);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{30});
    EXPECT_EQ(got[0].get("Realm").getString(), "Demo");
    // A vector of the values, as a card's parameters travel, and an empty one.
    EXPECT_EQ(got[0].get("None").getString(), "VEC:");
    ASSERT_EQ(got[0].get("Made").type(), 3);
    const std::string made = got[0].get("Made").getString();
    DynamicProperty role;
    role.unmarshalingByteArray(made.data(), made.size());
    EXPECT_EQ(role.get("Name").getString(), "Wren");
    EXPECT_EQ(role.get("Level").getDouble(), 1.0);
    const std::string gear = role.get("Gear").getString();
    DynamicProperty worn;
    worn.unmarshalingByteArray(gear.data(), gear.size());
    EXPECT_EQ(worn.get("Cap").getInteger(), 7);
    EXPECT_EQ(role.get("Cards").getString(), "VEC:12|str:V3Jlbg==|7|flt:2.5|");
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_TRUE(script.failures().empty());
}

// A key named after what the client chose: the star a player learns becomes the key of the
// learned star, a number in decimal, the latest message's value as well; a value that
// cannot stand in a name fails that answer.
TEST(ServerScript, AKeysNameMayHoldTheAnsweredValues)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"on 205",
                         "bag 0 DP:0|7|int:202|1|{ID|${1}|Skilled/${2}|8|str:MQ==|Of/${1}/x|8|str:MQ==|}|"
                         "Last/${205:2}|5|int:1|",
                         "end"});
    ASSERT_TRUE(script.problems().empty()) << script.problems().front();
    script.playOn(server);
    BareClient client(port);
    client.sendBag(message(205, {{"1", PropertyValue(101.0)}, {"2", PropertyValue(std::string("A2"))}}));
    std::vector<DynamicProperty> got = client.receiveBags(2000);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{202});
    EXPECT_TRUE(got[0].isExist("Last/A2"));
    const std::string blob = got[0].get("1").getString();
    DynamicProperty character;
    character.unmarshalingByteArray(blob.data(), blob.size());
    EXPECT_EQ(character.get("ID").getDouble(), 101.0);
    EXPECT_EQ(character.get("Skilled/A2").getString(), "1");
    EXPECT_TRUE(character.isExist("Of/101/x"));
    EXPECT_FALSE(character.isExist("Skilled/${2}"));

    client.sendBag(message(205, {{"1", PropertyValue(102.0)}, {"2", PropertyValue(std::string("A|3"))}}));
    EXPECT_TRUE(client.receiveBags(500).empty());
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    ASSERT_EQ(script.failures().size(), 1u);
    EXPECT_NE(script.failures()[0].find("the value of 2 cannot stand in a name"), std::string::npos)
        << script.failures()[0];
}

// A join answered by the role it names: each block plays only for the values its "on"
// line gives, however the client typed the number, or for all others ("!=").
TEST(ServerScript, AnswersOnlyTheMessagesThatHoldTheBlocksValues)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"on 33 1=5", "bag 0 DP:0|6|int:61|Name|8|str:QXN0ZXI=|", "end", "on 33 1=2 2=1",
                         "bag 0 DP:0|6|int:62|", "end", "on 33 1=Wren", "bag 0 DP:0|6|int:63|", "end",
                         "on 33 1!=5", "bag 0 DP:0|6|int:64|", "end", "on 33", "bag 0 DP:0|6|int:39|",
                         "end"});
    ASSERT_TRUE(script.problems().empty()) << script.problems().front();
    EXPECT_EQ(script.answered(), std::vector<long long>{33});
    script.playOn(server);
    BareClient client(port);
    struct Case {
        const char* what;
        DynamicProperty join;
        std::vector<long long> answers;
    };
    const std::vector<Case> cases = {
        {"5 as an integer", message(33, {{"1", PropertyValue(static_cast<Integer>(5))}}), {61, 39}},
        {"5 as a double", message(33, {{"1", PropertyValue(5.0)}}), {61, 39}},
        {"5 as a text", message(33, {{"1", PropertyValue(std::string("5"))}}), {61, 39}},
        {"another text", message(33, {{"1", PropertyValue(std::string("5.0"))}}), {64, 39}},
        {"both keys", message(33, {{"1", PropertyValue(2.0)}, {"2", PropertyValue(1.0)}}), {62, 64, 39}},
        {"one key of two", message(33, {{"1", PropertyValue(2.0)}, {"2", PropertyValue(3.0)}}), {64, 39}},
        {"the key missing", message(33, {{"2", PropertyValue(1.0)}}), {64, 39}},
        {"a text", message(33, {{"1", PropertyValue(std::string("Wren"))}}), {63, 64, 39}},
        {"a number unknown", message(33, {{"1", PropertyValue(7.5)}}), {64, 39}},
    };
    for (const Case& c : cases) {
        client.sendBag(c.join);
        EXPECT_EQ(numbersOf(client.receiveBags(2000, c.answers.size())), c.answers) << c.what;
    }
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_TRUE(script.failures().empty());

    for (const char* bad : {"on 33 =5", "on 33 1", "on 33 1=5 x", "on 33 !=5"}) {
        const ServerScript wrong({bad});
        ASSERT_EQ(wrong.loadErrors().size(), 1u) << bad;
        EXPECT_EQ(wrong.loadErrors()[0], std::string("line 1: ") + bad +
                                             ": \"on\" takes one message number and key=value conditions");
    }
}

// A role created and then joined: the admission carries the name the player typed at the
// creation, the latest of them, and fails that answer alone while none was typed.
// The ranks a player asks for after joining answer with that role's group: a condition
// "<n>:key=value" is asked of the latest message n, and holds of none before one came.
TEST(ServerScript, AConditionMayAskTheClientsLatestMessageOfANumber)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"on 720 33:1=5", "bag 0 DP:0|7|int:400|", "end", "on 720 33:1=2 1=ladder1",
                         "bag 0 DP:0|7|int:401|", "end", "on 720", "bag 0 DP:0|7|int:721|", "end"});
    ASSERT_TRUE(script.problems().empty()) << script.problems().front();
    script.playOn(server);
    BareClient client(port);
    const auto ranks = [&](const std::string& type) {
        client.sendBag(message(720, {{"1", PropertyValue(type)}}));
        return numbersOf(client.receiveBags(1000, 2));
    };
    EXPECT_EQ(ranks("ladder1"), std::vector<long long>{721});
    client.sendBag(message(33, {{"1", PropertyValue(static_cast<Integer>(5))}}));
    EXPECT_EQ(ranks("ladder1"), (std::vector<long long>{400, 721}));
    // The latest join counts, sent as a double or an integer alike.
    client.sendBag(message(33, {{"1", PropertyValue(2.0)}}));
    EXPECT_EQ(ranks("ladder1"), (std::vector<long long>{401, 721}));
    EXPECT_EQ(ranks("ladder2"), std::vector<long long>{721});
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
}

TEST(ServerScript, AnAnswerCarriesAValueOfTheClientsLatestMessageOfANumber)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"on 33", "bag 0 DP:0|6|int:61|CharName|${31:1}|Role|${1}|", "end"});
    ASSERT_TRUE(script.problems().empty()) << script.problems().front();
    script.playOn(server);
    BareClient client(port);

    client.sendBag(message(33, {{"1", PropertyValue(9.0)}}));
    EXPECT_TRUE(client.receiveBags(500).empty());
    ASSERT_TRUE(QorTest::waitFor([&] { return script.failures().size() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(script.failures()[0],
              "line 2: bag 0 DP:0|6|int:61|CharName|${31:1}|Role|${1}|: the client sent no message 31");

    client.sendBag(message(31, {{"2", PropertyValue(1.0)}}));
    client.sendBag(message(33, {{"1", PropertyValue(9.0)}}));
    ASSERT_TRUE(QorTest::waitFor([&] { return script.failures().size() == 2; }, std::chrono::seconds(5)));
    EXPECT_NE(script.failures()[1].find(": the client's message 31 has no key 1"), std::string::npos)
        << script.failures()[1];

    client.sendBag(message(31, {{"1", PropertyValue(std::string("Wren"))}}));
    client.sendBag(message(31, {{"1", PropertyValue(std::string("Moss"))}}));
    client.sendBag(message(33, {{"1", PropertyValue(9.0)}}));
    std::vector<DynamicProperty> got = client.receiveBags(2000);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{61});
    EXPECT_EQ(got[0].get("CharName").getString(), "Moss");
    EXPECT_EQ(got[0].get("Role").getDouble(), 9.0);
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_EQ(script.failures().size(), 2u);

    // A new connection starts with none of the earlier one's messages.
    BareClient next(port);
    ASSERT_TRUE(QorTest::waitFor([&] { return server.hasClient(); }, std::chrono::seconds(5)));
    next.sendBag(message(33, {{"1", PropertyValue(9.0)}}));
    EXPECT_TRUE(next.receiveBags(500).empty());
    ASSERT_TRUE(QorTest::waitFor([&] { return script.failures().size() == 3; }, std::chrono::seconds(5)));
    EXPECT_NE(script.failures()[2].find(": the client sent no message 31"), std::string::npos);
    next.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
}

// The gold a world takes for each purchase and gives for each reward: the number each
// connection starts with, changed by the answers in the order they play.
TEST(ServerScript, AnswersChangeANumberTheConnectionKeeps)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"number GOLD 500", "on 710", "add GOLD -250", "bag 0 DP:0|6|int:62|1|${=GOLD}|",
                         "end", "on 49", "add GOLD 300.5", "bag 0 DP:0|6|int:62|1|${=GOLD}|", "end", "on 50",
                         "add SILVER 1", "bag 0 DP:0|6|int:63|", "end"});
    ASSERT_TRUE(script.problems().empty()) << script.problems().front();
    script.playOn(server);
    const auto gold = [](BareClient& client, int number) {
        client.sendMessage(number);
        const std::vector<DynamicProperty> got = client.receiveBags(2000);
        return got.size() == 1 && got[0].get("1").type() == 2 ? got[0].get("1").getDouble() : -1.0;
    };
    {
        BareClient client(port);
        EXPECT_EQ(gold(client, 710), 250.0);
        EXPECT_EQ(gold(client, 710), 0.0);
        EXPECT_EQ(gold(client, 49), 300.5);
        // A number never declared fails its answer, and nothing is sent.
        client.sendMessage(50);
        EXPECT_TRUE(client.receiveBags(500).empty());
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
    ASSERT_EQ(script.failures().size(), 1u);
    EXPECT_EQ(script.failures()[0], "line 11: add SILVER 1: no number SILVER");
    // Each connection starts again from the declared value.
    BareClient next(port);
    EXPECT_EQ(gold(next, 710), 250.0);
    next.close();
    ASSERT_TRUE(server.waitForClientGone(5000));

    struct Case {
        std::vector<std::string> lines;
        std::string problem;
    };
    const std::vector<Case> wrong = {
        {{"number GOLD"}, "line 1: number GOLD: \"number\" takes a name and a value"},
        {{"number GOLD much"}, "line 1: number GOLD much: \"number\" takes a name and a value"},
        {{"on 1", "number GOLD 5", "end"}, "line 2: number GOLD 5: a number inside the answer of line 1"},
        {{"add GOLD 5"}, "line 1: add GOLD 5: an add outside an answer"},
        {{"on 1", "add GOLD", "end"}, "line 2: add GOLD: add takes a name and an amount"},
    };
    for (const Case& c : wrong) {
        const std::vector<std::string> problems = ServerScript(c.lines).problems();
        ASSERT_EQ(problems.size(), 1u) << c.problem;
        EXPECT_EQ(problems[0], c.problem);
    }
}

// A bid or a sale changes the gold by what the player's message says: "add NAME ${key}"
// adds that key's number, "-${key}" takes it, a double or an integer alike.
TEST(ServerScript, AnAddTakesItsAmountFromTheAnsweredMessage)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"number GOLD 500", "on 560", "add GOLD -${2}", "bag 0 DP:0|6|int:62|1|${=GOLD}|",
                         "end", "on 558", "add GOLD ${3}", "bag 0 DP:0|6|int:62|1|${=GOLD}|", "end"});
    ASSERT_TRUE(script.problems().empty()) << script.problems().front();
    script.playOn(server);
    BareClient client(port);
    const auto gold = [&](const DynamicProperty& request) {
        client.sendBag(request);
        const std::vector<DynamicProperty> got = client.receiveBags(2000);
        return got.size() == 1 && got[0].get("1").type() == 2 ? got[0].get("1").getDouble() : -1.0;
    };
    EXPECT_EQ(gold(message(560, {{"1", PropertyValue(501.0)}, {"2", PropertyValue(120.0)}})), 380.0);
    EXPECT_EQ(gold(message(558, {{"3", PropertyValue(static_cast<Integer>(20))}})), 400.0);
    // A missing key or a text fails the answer before the gold changes.
    client.sendBag(message(560, {{"1", PropertyValue(501.0)}}));
    EXPECT_TRUE(client.receiveBags(500).empty());
    client.sendBag(message(558, {{"3", PropertyValue(std::string("20"))}}));
    EXPECT_TRUE(client.receiveBags(500).empty());
    EXPECT_EQ(gold(message(560, {{"2", PropertyValue(0.5)}})), 399.5);
    ASSERT_TRUE(QorTest::waitFor([&] { return script.failures().size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(script.failures()[0], "line 3: add GOLD -${2}: the message has no key 2");
    EXPECT_EQ(script.failures()[1], "line 7: add GOLD ${3}: the amount ${3} is no number");
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));

    for (const char* amount : {"${", "-${}", "$2", "5x", "-{2}"}) {
        const std::vector<std::string> problems =
            ServerScript({"on 1", std::string("add GOLD ") + amount, "end"}).problems();
        ASSERT_EQ(problems.size(), 1u) << amount;
        EXPECT_EQ(problems[0],
                  std::string("line 2: add GOLD ") + amount + ": add takes a name and an amount");
    }
}

// A purchase the gold does not cover is refused: a condition compares a number with a
// price written in the block, one the client sent or another number, and every block is
// weighed before the first plays, so that the payment does not make its refusal hold too.
TEST(ServerScript, AConditionComparesANumberWithAPrice)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"number GOLD 300", "number OFFERED 0",
                         // The store: 250 a ring.
                         "on 710 =GOLD>=250", "add GOLD -250", "bag 0 DP:0|6|int:62|1|${=GOLD}|", "end",
                         "on 710 =GOLD<250", "bag 0 DP:0|7|int:115|", "end",
                         // A bid of key 2.
                         "on 560 =GOLD>=${2}", "add GOLD -${2}", "bag 0 DP:0|6|int:62|1|${=GOLD}|", "end",
                         "on 560 =GOLD<${2}", "bag 0 DP:0|7|int:115|", "end",
                         // A trade of the gold offered before.
                         "on 613", "set OFFERED ${1}", "end", "on 619 =GOLD>=${=OFFERED}",
                         "add GOLD -${=OFFERED}", "bag 0 DP:0|7|int:625|", "bag 0 DP:0|6|int:62|1|${=GOLD}|",
                         "end", "on 619 =GOLD<${=OFFERED}", "bag 0 DP:0|7|int:615|", "end",
                         // The other comparisons, one message for all.
                         "on 1 =GOLD=50", "bag 0 DP:0|5|int:2|", "end", "on 1 =GOLD!=50",
                         "bag 0 DP:0|5|int:3|", "end", "on 1 =GOLD<=50 =GOLD>49", "bag 0 DP:0|5|int:4|",
                         "end"});
    ASSERT_EQ(script.problems(), std::vector<std::string>{});
    script.playOn(server);
    BareClient client(port);
    struct Case {
        const char* what;
        DynamicProperty request;
        std::vector<long long> answers;
        double gold; // as the last 62 sends it, when one comes
    };
    const std::vector<Case> cases = {
        {"a ring the gold covers", message(710, {}), {62}, 50},
        {"a ring it does not", message(710, {}), {115}, -1},
        {"equal, at most and above", message(1, {}), {2, 4}, -1},
        {"twenty offered", message(613, {{"1", PropertyValue(20.0)}}), {}, -1},
        {"a trade for the twenty", message(619, {}), {625, 62}, 30},
        {"forty offered", message(613, {{"1", PropertyValue(40.0)}}), {}, -1},
        {"a trade for more than the gold", message(619, {}), {615}, -1},
        {"a bid of all the gold", message(560, {{"2", PropertyValue(30.0)}}), {62}, 0},
        {"a bid of an integer above it",
         message(560, {{"2", PropertyValue(static_cast<Integer>(1))}}),
         {115},
         -1},
        {"a bid without its price", message(560, {{"1", PropertyValue(501.0)}}), {}, -1},
        {"a bid priced as a text", message(560, {{"2", PropertyValue(std::string("5"))}}), {}, -1},
        {"not equal", message(1, {}), {3}, -1},
    };
    for (const Case& c : cases) {
        client.sendBag(c.request);
        const std::vector<DynamicProperty> got =
            client.receiveBags(c.answers.empty() ? 300 : 2000, std::max<std::size_t>(1, c.answers.size()));
        ASSERT_EQ(numbersOf(got), c.answers) << c.what;
        if (c.gold >= 0) {
            EXPECT_EQ(got.back().get("1").getDouble(), c.gold) << c.what;
        }
    }
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_EQ(script.failures(), std::vector<std::string>{});
    // The two bids that no block took are requests left unanswered.
    const std::vector<std::string> unanswered = script.unanswered();
    ASSERT_EQ(unanswered.size(), 2u) << testing::PrintToString(unanswered);
    EXPECT_EQ(unanswered[0], "unanswered message 560: 1 = 501.0");
    EXPECT_EQ(unanswered[1], "unanswered message 560: 2 = \"5\"");
}

// What outlives a connection: a role created on one connection joins by its name on the
// next, a second creation is refused without renaming it, and a number of the world keeps
// what the last connection made of it, while a connection's own number starts again.
TEST(ServerScript, TheWorldKeepsItsNumbersAndMessagesOverConnections)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"world number ROLES 0", "number GOLD 500", "world message 31", "on 31 =ROLES<1",
                         "add ROLES 1", "keep", "bag 0 DP:0|6|int:30|", "end", "on 31 =ROLES>=1",
                         "bag 0 DP:0|6|int:12|", "end", "on 33", "add GOLD -100",
                         "bag 0 DP:0|6|int:61|CharName|${31:1}|Gold|${=GOLD}|Roles|${=ROLES}|", "end",
                         "on 33 31:1=Wren", "bag 0 DP:0|6|int:39|", "end"});
    ASSERT_EQ(script.problems(), std::vector<std::string>{});
    script.playOn(server);
    const DynamicProperty join = message(33, {{"1", PropertyValue(9.0)}});
    {
        BareClient client(port);
        // Before any creation the join has no name to give.
        client.sendBag(join);
        EXPECT_TRUE(client.receiveBags(300).empty());
        client.sendBag(message(31, {{"1", PropertyValue(std::string("Wren"))}}));
        EXPECT_EQ(numbersOf(client.receiveBags(2000)), std::vector<long long>{30});
        client.sendBag(message(31, {{"1", PropertyValue(std::string("Moss"))}}));
        EXPECT_EQ(numbersOf(client.receiveBags(2000)), std::vector<long long>{12});
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
    for (int connection = 1; connection <= 2; ++connection) {
        SCOPED_TRACE(connection);
        BareClient client(port);
        client.sendBag(join);
        const std::vector<DynamicProperty> got = client.receiveBags(2000, 2);
        ASSERT_EQ(numbersOf(got), (std::vector<long long>{61, 39}));
        EXPECT_EQ(got[0].get("CharName").getString(), "Wren");
        EXPECT_EQ(got[0].get("Gold").getDouble(), 400.0);
        EXPECT_EQ(got[0].get("Roles").getDouble(), 1.0);
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
    ASSERT_EQ(script.failures().size(), 1u);
    EXPECT_EQ(
        script.failures()[0],
        "line 14: bag 0 DP:0|6|int:61|CharName|${31:1}|Gold|${=GOLD}|Roles|${=ROLES}|: the client sent no "
        "message 31");
}

// The login as an answer: its session key holds for the frames that follow it both ways.
TEST(ServerScript, AnAnswerMayLogTheClientIn)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"on 110", "session 622CD971BC41B50E0C18CD4B1FD4BE8C",
                         "bag 1 DP:0|6|int:28|1|7|flt:3.0|", "end", "on 33", "bag 1 DP:0|6|int:39|", "end"});
    ASSERT_EQ(script.problems(), std::vector<std::string>{});
    script.playOn(server);
    BareClient client(port);
    client.login();
    const std::vector<DynamicProperty> queue = client.receiveBags(2000);
    ASSERT_EQ(numbersOf(queue), std::vector<long long>{28});
    EXPECT_EQ(queue[0].get("1").getDouble(), 3.0);
    client.sendMessage(33);
    EXPECT_EQ(numbersOf(client.receiveBags(2000)), std::vector<long long>{39});
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_EQ(script.unanswered(), std::vector<std::string>{});
}

// Every request the world leaves unanswered is logged, once: none that a block answers,
// even with nothing, none that a wait takes; one that a wait could have taken is judged
// when the connection ends.
TEST(ServerScript, LogsEachRequestThatNothingAnswers)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"wait 10 5000", "on 11", "end", "on 12 1=a", "bag 0 DP:0|6|int:39|", "end"});
    script.playOn(server);
    BareClient client(port);
    client.sendMessage(11);
    client.sendBag(message(12, {{"1", PropertyValue(std::string("b"))}}));
    client.sendBag(message(12, {{"1", PropertyValue(std::string("a"))}}));
    EXPECT_EQ(numbersOf(client.receiveBags(2000)), std::vector<long long>{39});
    client.sendMessage(10);
    ASSERT_TRUE(QorTest::waitFor([&] { return script.completedRuns() == 1; }, std::chrono::seconds(5)));
    client.sendBag(message(10, {{"1", PropertyValue(static_cast<Integer>(2))}}));
    client.sendMessage(13);
    ASSERT_TRUE(QorTest::waitFor([&] { return script.unanswered().size() == 2; }, std::chrono::seconds(5)));
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_EQ(script.unanswered(),
              (std::vector<std::string>{"unanswered message 12: 1 = \"b\"", "unanswered message 13",
                                        "unanswered message 10: 1 = 2"}));
}

// An auction's end as the client's clock reads it: "${now}" is the server's clock in
// seconds when the answer plays, "${now+N}" and "${now-N}" that moved by N seconds.
TEST(ServerScript, NowIsTheServersClockWhenTheAnswerPlays)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"on 551", "bag 0 DP:0|7|int:552|1|${now}|2|${now+3725}|3|${now-59.5}|", "end",
                         "on 553", "bag 0 DP:0|7|int:554|1|${now+x}|", "end"});
    ASSERT_TRUE(script.problems().empty()) << script.problems().front();
    script.playOn(server);
    BareClient client(port);
    const auto clock = [] {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    };
    const double before = clock();
    client.sendMessage(551);
    const std::vector<DynamicProperty> got = client.receiveBags(2000);
    const double after = clock();
    ASSERT_EQ(numbersOf(got), std::vector<long long>{552});
    const double now = got[0].get("1").getDouble();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_EQ(got[0].get("2").getDouble(), now + 3725);
    EXPECT_EQ(got[0].get("3").getDouble(), now - 59.5);
    client.sendMessage(553);
    EXPECT_TRUE(client.receiveBags(500).empty());
    ASSERT_TRUE(QorTest::waitFor([&] { return script.failures().size() == 1; }, std::chrono::seconds(5)));
    EXPECT_NE(script.failures()[0].find("no time now+x"), std::string::npos) << script.failures()[0];
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
}

TEST(ServerScript, WaitStillTakesAnAnsweredMessage)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"on 10", "bag 0 DP:0|6|int:39|", "end", "wait 10 5000", "bag 0 DP:0|6|int:40|"});
    script.playOn(server);
    BareClient client(port);
    client.sendMessage(10);
    std::vector<long long> numbers = numbersOf(client.receiveBags(3000, 2));
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<long long>{39, 40}));
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_EQ(script.completedRuns(), 1);
}

TEST(ServerScript, AMissingKeyFailsThatAnswerOnly)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"on 10", "bag 0 DP:0|6|int:39|1|${text}|", "bag 0 DP:0|6|int:41|", "end"});
    script.playOn(server);
    BareClient client(port);
    client.sendMessage(10);
    EXPECT_TRUE(client.receiveBags(500).empty());
    ASSERT_TRUE(QorTest::waitFor([&] { return script.failures().size() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(script.failures()[0], "line 2: bag 0 DP:0|6|int:39|1|${text}|: the message has no key text");
    client.sendBag(message(10, {{"text", PropertyValue(std::string("again"))}}));
    const std::vector<DynamicProperty> got = client.receiveBags(2000, 2);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{39, 41}));
    EXPECT_EQ(got[0].get("1").getString(), "again");
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_EQ(script.failures().size(), 1u);
}

TEST(ServerScript, IncludesFilesAndDefinedNames)
{
    ScriptFolder folder;
    ScriptFolder generated;
    generated.write("stream.txt", {"wait 5", "bag 0 DP:0|6|int:39|", "bag 0 DP:0|6|int:40|", "sleep 1",
                                   "bag 0 DP:0|6|int:41|"});
    folder.write("parts/answers.txt", {"on 10", "include ${GEN}/stream.txt only 39 41", "end"});
    const std::string world =
        folder.write("world.txt", {"include parts/answers.txt", "bag 0 DP:0|6|int:42|1|${URL}|"});
    ServerScript script =
        ServerScript::fromFile(world, {{"GEN", generated.path.string()}, {"URL", "http://127.0.0.1:9/r.7z"}});
    ASSERT_TRUE(script.problems().empty()) << script.problems().front();
    EXPECT_EQ(script.answered(), std::vector<long long>{10});

    TestGameServer server;
    const std::uint16_t port = server.start();
    script.playOn(server);
    BareClient client(port);
    std::vector<DynamicProperty> got = client.receiveBags(2000);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{42});
    EXPECT_EQ(got[0].get("1").getString(), "http://127.0.0.1:9/r.7z");
    // The included stream without its wait and without the numbers left out.
    client.sendMessage(10);
    EXPECT_EQ(numbersOf(client.receiveBags(2000, 2)), (std::vector<long long>{39, 41}));
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_TRUE(script.failures().empty());
}

TEST(ServerScript, IncludesThatCannotBeReadStopTheScriptAtLoad)
{
    ScriptFolder folder;
    folder.write("a.txt", {"# first", "include b.txt"});
    folder.write("b.txt", {"include a.txt"});
    folder.write("self.txt", {"include ./self.txt"});
    folder.write("missing.txt", {"include nowhere.txt"});
    folder.write("undefined.txt", {"include ${GEN}/x.txt"});
    const std::string dir = folder.path.string();
    struct Case {
        std::string file;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a.txt", "b.txt line 1: include a.txt: include loop: a.txt -> b.txt -> a.txt"},
        {"self.txt", "line 1: include ./self.txt: include loop: self.txt -> self.txt"},
        {"missing.txt", "line 1: include nowhere.txt: cannot read " + dir + "/nowhere.txt"},
        {"undefined.txt", "line 1: include ${GEN}/x.txt: no folder is defined as GEN"},
        {"absent.txt", "cannot read " + dir + "/absent.txt"},
    };
    for (const Case& c : cases) {
        const ServerScript script = ServerScript::fromFile(dir + "/" + c.file);
        ASSERT_EQ(script.loadErrors().size(), 1u) << c.file;
        EXPECT_EQ(script.loadErrors()[0], c.error);
    }

    // Such a script plays nothing.
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script = ServerScript::fromFile(dir + "/missing.txt");
    script.playOn(server);
    BareClient client(port);
    EXPECT_EQ(client.receive(300), 0u);
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    ASSERT_EQ(script.failures().size(), 1u);
    EXPECT_EQ(script.failures()[0].rfind("the script did not load: line 1: include nowhere.txt", 0), 0u);
}

// A value written as it reads, and the world's texts in the language the server was given:
// a text in quotes with the placeholders in it, the numbers and texts without their lengths,
// and a text of the table, in a line of its own, in an answer and inside a quoted text.
TEST(ServerScript, ReadableValuesAndTheWorldsTextsInTheServersLanguage)
{
    ScriptFolder folder;
    folder.write("texts.txt",
                 {"# the world's texts", "id\tENG\tCHS", "SWORD\tIron Sword\t\xE9\x93\x81\xE5\x89\x91",
                  "TOWN\tTown\t\xE5\x9F\x8E\xE9\x95\x87", "TWO\tOne\\nTwo\t\xE4\xB8\x80\\n\xE4\xBA\x8C",
                  "LEFT\tLevel ${=LEVEL} of 5\t5\xE7\xBA\xA7\xE4\xB8\xAD\xE7\x9A\x84${=LEVEL}"});
    const std::string world = folder.write(
        "world.txt",
        {"texts texts.txt", "bag 0 DP:0|int:110|3|${@TOWN}|5|flt:7|", "number LEVEL 2", "on 88",
         "bag 0 DP:0|int:89|6|\"${@SWORD} +${=LEVEL}\"|1|\"a|b \\\"${1}\\\"\"|2|${@TWO}|n|int:-3|"
         "s|str:RGVtbw==|l|${@LEFT}|u|\"${SITE}/a-${LANGUAGE}.7z\"|",
         "end"});
    for (const char* language : {"ENG", "CHS"}) {
        SCOPED_TRACE(language);
        const bool chinese = std::string(language) == "CHS";
        ServerScript script = ServerScript::fromFile(world, {{"LANGUAGE", language}, {"SITE", "http://s"}});
        ASSERT_EQ(script.problems(), std::vector<std::string>{});
        TestGameServer server;
        const std::uint16_t port = server.start();
        script.playOn(server);
        BareClient client(port);
        std::vector<DynamicProperty> got = client.receiveBags(2000);
        ASSERT_EQ(numbersOf(got), std::vector<long long>{110});
        EXPECT_EQ(got[0].get("3").getString(), chinese ? "\xE5\x9F\x8E\xE9\x95\x87" : "Town");
        EXPECT_EQ(got[0].get("5").getDouble(), 7.0);
        client.sendBag(message(88, {{"1", PropertyValue(1003.0)}}));
        got = client.receiveBags(2000);
        ASSERT_EQ(numbersOf(got), std::vector<long long>{89});
        EXPECT_EQ(got[0].get("6").getString(), chinese ? "\xE9\x93\x81\xE5\x89\x91 +2" : "Iron Sword +2");
        EXPECT_EQ(got[0].get("1").getString(), "a|b \"1003\"");
        EXPECT_EQ(got[0].get("2").getString(), chinese ? "\xE4\xB8\x80\n\xE4\xBA\x8C" : "One\nTwo");
        EXPECT_EQ(got[0].get("n").getInteger(), -3);
        EXPECT_EQ(got[0].get("s").getString(), "Demo");
        // A text that holds a number, where each language puts it.
        EXPECT_EQ(got[0].get("l").getString(),
                  chinese ? "5\xE7\xBA\xA7\xE4\xB8\xAD\xE7\x9A\x84\x32" : "Level 2 of 5");
        // A defined name inside a quoted text, the language among them.
        EXPECT_EQ(got[0].get("u").getString(), std::string("http://s/a-") + language + ".7z");
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
        EXPECT_EQ(script.failures(), std::vector<std::string>{});
    }

    // A table that cannot serve the language, or names an id twice or without its text, stops
    // the script at load; an id no table gives is a problem of its line.
    folder.write("two-ids.txt", {"id\tENG\tCHS", "A\ta\tb", "A\tc\td"});
    folder.write("no-text.txt", {"id\tENG\tCHS", "A\ta\t"});
    folder.write("short.txt", {"id\tENG\tCHS", "A\ta"});
    struct Case {
        std::string line;
        std::string language;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"texts texts.txt", "FRA", "line 1: texts texts.txt: texts.txt has no texts in FRA"},
        {"texts two-ids.txt", "ENG", "line 1: texts two-ids.txt: two-ids.txt line 3: A is given twice"},
        {"texts no-text.txt", "CHS",
         "line 1: texts no-text.txt: no-text.txt line 2: A has no text in column 3"},
        {"texts short.txt", "ENG", "line 1: texts short.txt: short.txt line 2: 2 columns, not 3"},
        {"texts", "ENG", "line 1: texts: \"texts\" takes one file"},
        {"texts nowhere.txt", "ENG",
         "line 1: texts nowhere.txt: cannot read " + folder.path.string() + "/nowhere.txt"},
    };
    for (const Case& c : cases) {
        const ServerScript script =
            ServerScript::fromFile(folder.write("load.txt", {c.line}), {{"LANGUAGE", c.language}});
        ASSERT_EQ(script.loadErrors().size(), 1u) << c.line;
        EXPECT_EQ(script.loadErrors()[0], c.error);
    }
    const ServerScript unknown = ServerScript::fromFile(
        folder.write("unknown.txt", {"texts texts.txt", "bag 0 DP:0|int:110|3|${@SWORDS}|", "on 1",
                                     "bag 0 DP:0|int:2|1|\"${@TOWNS}\"|", "end"}));
    EXPECT_EQ(unknown.problems(),
              (std::vector<std::string>{"line 2: bag 0 DP:0|int:110|3|${@SWORDS}|: no text SWORDS",
                                        "line 4: bag 0 DP:0|int:2|1|\"${@TOWNS}\"|: no text TOWNS"}));
}

// The gold and the bag of the role a player joins with: each role starts with what the
// script declares, keeps what its answers make of it on every later connection that joins
// with it, and no other role sees it. Before the join there is no role to read.
TEST(ServerScript, ARoleKeepsItsNumbersAndRecordsOverConnections)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"role 33:1", "on 33", "end", "role number GOLD 500",
                         "role record BAG {1001|{Stack|flt:12|}|}", "on 710 =GOLD>=250", "add GOLD -250",
                         "add %BAG/1001:Stack -5", "merge BAG/1007 {Stack|flt:1|Name|\"Ring of ${33:1}\"|}",
                         "end", "on 70", "bag 0 DP:0|int:71|%{BAG}|", "bag 0 DP:0|int:62|1|${=GOLD}|", "end",
                         "on 62 =GOLD>=0", "bag 0 DP:0|int:62|1|${=GOLD}|", "end"});
    ASSERT_EQ(script.problems(), std::vector<std::string>{});
    script.playOn(server);
    // The items of a 71 by id: each one's stack, and its name when it has one.
    const auto items = [](const DynamicProperty& list) {
        std::map<std::string, std::string> out;
        for (const auto& entry : list) {
            if (entry.first == "0") {
                continue;
            }
            DynamicProperty item;
            item.unmarshalingByteArray(entry.second.data().data(), entry.second.data().size());
            out[entry.first] = std::to_string(static_cast<int>(item.get("Stack").getDouble())) +
                               (item.isExist("Name") ? " " + item.get("Name").getString() : "");
        }
        return out;
    };
    const auto join = [](BareClient& client, Integer role) {
        client.sendBag(message(33, {{"1", PropertyValue(role)}}));
    };
    {
        BareClient client(port);
        // Not joined yet: the gold is no one's, and the request is left unanswered.
        client.sendMessage(62);
        EXPECT_TRUE(client.receiveBags(300).empty());
        join(client, 5);
        client.sendMessage(710);
        client.sendMessage(70);
        const std::vector<DynamicProperty> got = client.receiveBags(2000, 2);
        ASSERT_EQ(numbersOf(got), (std::vector<long long>{71, 62}));
        EXPECT_EQ(items(got[0]),
                  (std::map<std::string, std::string>{{"1001", "7"}, {"1007", "1 Ring of 5"}}));
        EXPECT_EQ(got[1].get("1").getDouble(), 250.0);
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
    {
        // Another role starts as declared.
        BareClient client(port);
        join(client, 2);
        client.sendMessage(70);
        const std::vector<DynamicProperty> got = client.receiveBags(2000, 2);
        ASSERT_EQ(numbersOf(got), (std::vector<long long>{71, 62}));
        EXPECT_EQ(items(got[0]), (std::map<std::string, std::string>{{"1001", "12"}}));
        EXPECT_EQ(got[1].get("1").getDouble(), 500.0);
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
    {
        // The first role finds what it left, and spends again what is left.
        BareClient client(port);
        join(client, 5);
        client.sendMessage(710);
        client.sendMessage(710);
        client.sendMessage(70);
        const std::vector<DynamicProperty> got = client.receiveBags(2000, 2);
        ASSERT_EQ(numbersOf(got), (std::vector<long long>{71, 62}));
        EXPECT_EQ(items(got[0]),
                  (std::map<std::string, std::string>{{"1001", "2"}, {"1007", "1 Ring of 5"}}));
        EXPECT_EQ(got[1].get("1").getDouble(), 0.0);
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
    EXPECT_EQ(script.failures(), std::vector<std::string>{});
    const std::vector<std::string> unanswered = script.unanswered();
    ASSERT_EQ(unanswered.size(), 2u) << testing::PrintToString(unanswered);
    EXPECT_EQ(unanswered[0], "unanswered message 62");
    EXPECT_EQ(unanswered[1], "unanswered message 710");
}

// A forge's answer as the world's state stands: records inside records by paths the client's
// values make, their numbers compared and changed, "if" and "else" weighed after what the
// lines before them changed, a record sent whole, by a value, or as the entries of a message.
TEST(ServerScript, RecordsChangeAsTheAnswersPlayAndIfsWeighWhatTheyMade)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script(
        {"number GOLD 400", "record ITEMS {1003|{Level|flt:0|Name|\"Iron Sword\"|}|}",
         "record COST {0|flt:150|1|flt:300|2|flt:450|}",
         // An upgrade to the target level "3" (one step without it), each paid.
         "on 87", "if =GOLD>=${%COST:${%ITEMS/${1}:Level}}", "  add GOLD -${%COST:${%ITEMS/${1}:Level}}",
         "  add %ITEMS/${1}:Level 1", "  if =%ITEMS/${1}:Level<${3} =GOLD>=${%COST:${%ITEMS/${1}:Level}}",
         "    add GOLD -${%COST:${%ITEMS/${1}:Level}}", "    add %ITEMS/${1}:Level 1", "  fi",
         "  merge ITEMS/${1} {Name|\"Iron Sword +${%ITEMS/${1}:Level}\"|}",
         "  bag 0 DP:0|int:71|${1}|${%ITEMS/${1}}|", "else", "  bag 0 DP:0|int:115|3|\"Not enough gold\"|",
         "fi", "bag 0 DP:0|int:62|1|${=GOLD}|", "end",
         // Forgetting the sword.
         "on 81", "clear ITEMS/${1}", "bag 0 DP:0|int:71|%{ITEMS}|", "end"});
    ASSERT_EQ(script.problems(), std::vector<std::string>{});
    script.playOn(server);
    BareClient client(port);
    const auto sword = [](const DynamicProperty& list) {
        const std::string blob = list.get("1003").getString();
        DynamicProperty item;
        item.unmarshalingByteArray(blob.data(), blob.size());
        return item;
    };
    // One step: 150 of the 400.
    client.sendBag(message(87, {{"1", PropertyValue(1003.0)}}));
    std::vector<DynamicProperty> got = client.receiveBags(2000, 2);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{71, 62}));
    EXPECT_EQ(sword(got[0]).get("Name").getString(), "Iron Sword +1");
    EXPECT_EQ(sword(got[0]).get("Level").getDouble(), 1.0);
    EXPECT_EQ(got[1].get("1").getDouble(), 250.0);
    // To +3: the 300 of the second step is paid, the 450 of the third is not there.
    client.sendBag(message(87, {{"1", PropertyValue(1003.0)}, {"3", PropertyValue(3.0)}}));
    got = client.receiveBags(2000, 2);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{115, 62}));
    EXPECT_EQ(got[0].get("3").getString(), "Not enough gold");
    EXPECT_EQ(got[1].get("1").getDouble(), 250.0);
    client.sendBag(message(81, {{"1", PropertyValue(1003.0)}}));
    got = client.receiveBags(2000);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{71});
    EXPECT_FALSE(sword(got[0]).isExist("Name"));
    // No such item: a condition on what is not there does not hold.
    client.sendBag(message(87, {{"1", PropertyValue(9999.0)}}));
    EXPECT_EQ(numbersOf(client.receiveBags(2000, 2)), (std::vector<long long>{115, 62}));
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    ASSERT_EQ(script.failures().size(), 0u) << testing::PrintToString(script.failures());

    struct Case {
        std::vector<std::string> lines;
        std::string error; // at load, or else the first problem
    };
    const std::vector<Case> wrong = {
        {{"on 1", "if 1=2", "end"}, "line 3: end: an \"if\" without its \"fi\" in the answer of line 1"},
        {{"on 1", "else", "end"}, "line 2: else: no \"if\" to have this \"else\""},
        {{"on 1", "if 1=2", "else", "else", "fi", "end"}, "line 4: else: no \"if\" to have this \"else\""},
        {{"on 1", "fi", "end"}, "line 2: fi: no \"if\" to close"},
        {{"on 1", "if", "fi", "end"}, "line 2: if: \"if\" takes key=value conditions"},
        {{"record A {x|flt:1|}", "world record A {}"}, "line 2: world record A {}: A is declared twice"},
        {{"record A x"}, "line 1: record A x: \"record\" takes a name and {entries}"},
        {{"on 1", "record A {}", "end"}, "line 2: record A {}: a record inside the answer of line 1"},
        {{"role 33:1", "role 34:1"},
         "line 2: role 34:1: \"role\" takes \"<n>:<key>\" once, \"number NAME VALUE\" or \"record NAME "
         "{...}\", "
         "outside an answer"},
        {{"merge A {}"}, "line 1: merge A {}: a merge outside an answer"},
        {{"on 1", "merge B {x|flt:1|}", "end"}, "line 2: merge B {x|flt:1|}: no record B"},
        {{"on 1", "merge", "end"}, "line 2: merge: merge takes a record and {entries} or ${%RECORD}"},
        {{"on 1", "bag 0 DP:0|int:2|1|${%C:x}|", "end"}, "line 2: bag 0 DP:0|int:2|1|${%C:x}|: no record C"},
        {{"on 1", "bag 0 DP:0|int:2|1|${=D}|", "end"}, "line 2: bag 0 DP:0|int:2|1|${=D}|: no number D"},
        {{"on 1 =%E:x>2", "end"}, "line 1: on 1 =%E:x>2: no record E"},
        {{"on 1", "bag 0 DP:0|int:2|1|\"open|", "end"},
         "line 2: bag 0 DP:0|int:2|1|\"open|: a text without its closing \"|"},
    };
    for (const Case& c : wrong) {
        const ServerScript bad(c.lines);
        const std::vector<std::string> errors = bad.loadErrors().empty() ? bad.problems() : bad.loadErrors();
        ASSERT_FALSE(errors.empty()) << c.error;
        EXPECT_EQ(errors.front(), c.error);
    }
}

// A list the client sends as numbered keys (the characters it lines up for a battle): a
// condition asks whether any of them holds a value, and a vector carries them all.
TEST(ServerScript, AnyNumberedKeyAndTheListOfThem)
{
    TestGameServer server;
    const std::uint16_t port = server.start();
    ServerScript script({"record LINEUP {101|flt:1|102|flt:1|}",
                         "on 64",
                         "merge LINEUP {101|flt:0|102|flt:0|}",
                         "if *=101",
                         "merge LINEUP {101|flt:1|}",
                         "fi",
                         "if *=102",
                         "merge LINEUP {102|flt:1|}",
                         "fi",
                         "bag 0 DP:0|int:202|AppearanceChars|[${*}]|",
                         "end",
                         "on 301 =%LINEUP:102=1",
                         "bag 0 DP:0|int:500|",
                         "end",
                         "on 301 64:*=101",
                         "bag 0 DP:0|int:501|",
                         "end",
                         "on 302 =${2}>5",
                         "bag 0 DP:0|int:502|",
                         "end",
                         "on 302",
                         "bag 0 DP:0|int:503|",
                         "end"});
    ASSERT_EQ(script.problems(), std::vector<std::string>{});
    script.playOn(server);
    BareClient client(port);
    client.sendBag(message(64, {{"1", PropertyValue(102.0)}, {"2", PropertyValue(103.0)}}));
    std::vector<DynamicProperty> got = client.receiveBags(2000);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{202});
    EXPECT_EQ(got[0].get("AppearanceChars").getString(), "VEC:7|flt:102|7|flt:103|");
    client.sendMessage(301);
    EXPECT_EQ(numbersOf(client.receiveBags(2000)), std::vector<long long>{500});
    // Keys after a gap are not in the list.
    client.sendBag(message(64, {{"1", PropertyValue(101.0)}, {"3", PropertyValue(102.0)}}));
    got = client.receiveBags(2000);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{202});
    EXPECT_EQ(got[0].get("AppearanceChars").getString(), "VEC:7|flt:101|");
    client.sendMessage(301);
    EXPECT_EQ(numbersOf(client.receiveBags(2000)), std::vector<long long>{501});
    // A value of the message weighed as a number: above the bound, at it, and missing.
    client.sendBag(message(302, {{"2", PropertyValue(7.0)}}));
    EXPECT_EQ(numbersOf(client.receiveBags(2000)), std::vector<long long>{502});
    client.sendBag(message(302, {{"2", PropertyValue(5.0)}}));
    EXPECT_EQ(numbersOf(client.receiveBags(2000)), std::vector<long long>{503});
    client.sendMessage(302);
    EXPECT_EQ(numbersOf(client.receiveBags(2000)), std::vector<long long>{503});
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_EQ(script.failures(), std::vector<std::string>{});
}

// The demo worlds as the run command starts them.
const std::map<std::string, std::string> kWorldNames = {{"CONTENT", QOR_CONTENT_DIR},
                                                        {"REPLAY_SITE", "http://127.0.0.1:9/replay"}};

// A run of the login that ended in one of its waits for the player (to join, to be in the
// city) when the connection ended: a bare client plays only part of the login.
bool endsWaitingForThePlayer(const std::string& failure)
{
    return failure.rfind("login.txt line ", 0) == 0 && failure.find(": wait ") != std::string::npos &&
           failure.find(": the client sent no message ") != std::string::npos;
}

// The record a list entry carries in the binary form.
DynamicProperty record(const DynamicProperty& list, const std::string& key)
{
    const std::string blob = list.get(key).getString();
    DynamicProperty bag;
    bag.unmarshalingByteArray(blob.data(), blob.size());
    return bag;
}

// Every message that comes until the world has nothing more to say for a moment.
std::vector<DynamicProperty> drain(BareClient& client, int quietMs = 700)
{
    std::vector<DynamicProperty> all;
    for (;;) {
        const std::vector<DynamicProperty> got = client.receiveBags(quietMs, 1000);
        if (got.empty()) {
            return all;
        }
        all.insert(all.end(), got.begin(), got.end());
    }
}

// The messages of that number among them.
std::vector<DynamicProperty> numbered(const std::vector<DynamicProperty>& bags, long long number)
{
    std::vector<DynamicProperty> out;
    for (const DynamicProperty& bag : bags) {
        if (bag.get("0").getInteger() == number) {
            out.push_back(bag);
        }
    }
    return out;
}

// The client's join as a role, and everything the world answers it with.
std::vector<DynamicProperty> join(BareClient& client, double role)
{
    client.sendBag(message(33, {{"1", PropertyValue(role)}, {"2", PropertyValue(static_cast<Integer>(1))}}));
    return drain(client);
}

// The items of the item lists (71) among the messages, the last record of each.
std::map<double, DynamicProperty> itemsOf(const std::vector<DynamicProperty>& bags)
{
    std::map<double, DynamicProperty> items;
    for (const DynamicProperty& list : numbered(bags, 71)) {
        for (const auto& entry : list) {
            if (entry.first != "0") {
                const DynamicProperty item = record(list, entry.first);
                items[item.get("ID").getDouble()] = item;
            }
        }
    }
    return items;
}

// The gold the last 62 among the messages sends; -1 without one.
double goldOf(const std::vector<DynamicProperty>& bags)
{
    const std::vector<DynamicProperty> gold = numbered(bags, 62);
    return gold.empty() ? -1.0 : gold.back().get("1").getDouble();
}

TEST(DemoWorld, EveryLineOfBothWorldsLoadsAndDecodesInEachLanguage)
{
    for (const char* language : {"ENG", "CHS"}) {
        for (const char* file : {"demo-world.txt", "demo-world-bad.txt", "login.txt"}) {
            SCOPED_TRACE(std::string(file) + " in " + language);
            std::map<std::string, std::string> names = kWorldNames;
            names["LANGUAGE"] = language;
            const ServerScript world =
                ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/" + std::string(file), names);
            EXPECT_EQ(world.problems(), std::vector<std::string>{});
            if (std::string(file) == "login.txt") {
                continue;
            }
            const std::vector<long long> answered = world.answered();
            for (long long number :
                 {14, 43, 49, 86, 87, 88, 90, 92, 102, 191, 241, 255, 301, 402, 405, 551, 553, 555, 556, 558,
                  559, 560, 561, 619, 643, 647, 661, 700, 702, 704, 710, 720, 760, 762, 776, 205, 208,
                  // The login, the keep-alive and the queue's poll; the log out's hand-over; a walk.
                  110, 10, 27, 31, 73, 176, 53,
                  // The friends, the tactics rows, a quest's details, a live battle and a replay begun.
                  183, 210, 211, 212, 213, 281, 308, 309, 313,
                  // The trade's offer, the reports' rewards, the stamina and the character's detail.
                  605, 611, 613, 617, 623, 644, 650, 714, 716, 740,
                  // A mail sent, read, emptied and deleted; the line-up; a hero given up.
                  153, 150, 151, 152, 154, 64, 664,
                  // The bag: slots bought, an item destroyed, two meeting, one sold.
                  75, 81, 82, 711}) {
                EXPECT_NE(std::find(answered.begin(), answered.end(), number), answered.end()) << number;
            }
        }
    }
    // Without the build's content the broken world's battle cannot be found; the world
    // itself needs none.
    EXPECT_FALSE(ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world-bad.txt").loadErrors().empty());
    EXPECT_TRUE(ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt").loadErrors().empty());
    // Every text the world says has its words in each language.
    for (const char* language : {"ENG", "CHS"}) {
        std::map<std::string, std::string> texts;
        std::string error;
        EXPECT_TRUE(
            ServerScript::readTexts(QOR_GAME_SERVER_SCRIPTS "/world-texts.txt", language, texts, error))
            << error;
        EXPECT_GT(texts.size(), 250u) << language;
    }
}

// The world answers in the language the server was given: what the keeper says, the
// battlefields' title and names, the army and the items the join brings are Chinese to a
// client in Chinese, English to one in English, the names of people the same in both.
TEST(DemoWorld, SpeaksTheClientsLanguage)
{
    std::map<std::string, std::map<std::string, std::string>> said; // language -> what -> text
    for (const char* language : {"ENG", "CHS"}) {
        SCOPED_TRACE(language);
        std::map<std::string, std::string> names = kWorldNames;
        names["LANGUAGE"] = language;
        ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", names);
        TestGameServer server;
        const std::uint16_t port = server.start();
        world.playOn(server);
        BareClient client(port);
        const std::vector<DynamicProperty> joined = join(client, 5);
        const std::vector<DynamicProperty> role = numbered(joined, 61);
        ASSERT_EQ(role.size(), 1u);
        said[language]["army"] = role[0].get("ArmyName").getString();
        said[language]["name"] = role[0].get("CharName").getString();
        client.sendMessage(70);
        const std::map<double, DynamicProperty> items = itemsOf(drain(client));
        ASSERT_EQ(items.count(1003), 1u);
        said[language]["sword"] = items.at(1003).get("Name").getString();
        client.sendBag(message(90, {{"1", PropertyValue(-3.0)}}));
        const std::vector<DynamicProperty> talk = drain(client);
        ASSERT_EQ(numbersOf(talk), std::vector<long long>{91});
        said[language]["keeper"] = talk[0].get("2").getString();
        said[language]["talk"] = talk[0].get("3").getString();
        client.sendBag(
            message(92, {{"1", PropertyValue(-3.0)}, {"Cmd", PropertyValue(std::string("battle"))}}));
        const std::vector<DynamicProperty> fields = drain(client);
        ASSERT_EQ(numbersOf(fields), std::vector<long long>{300});
        said[language]["title"] = fields[0].get("BattlefieldSelecter/labTitle").getString();
        said[language]["field"] =
            record(record(fields[0], "BattlefieldSelecter/SelectContainer/Plains"), "Level1")
                .get("Name")
                .getString();
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
        EXPECT_EQ(world.failures().size(), 1u);
    }
    EXPECT_EQ(said["ENG"]["army"], "Vanguard");
    EXPECT_EQ(said["ENG"]["sword"], "Iron Sword");
    EXPECT_EQ(said["ENG"]["keeper"], "Keeper");
    EXPECT_EQ(said["ENG"]["title"], "Where do we fight today?");
    EXPECT_EQ(said["ENG"]["field"], "Green Plains");
    EXPECT_EQ(said["CHS"]["army"], "\xE5\x85\x88\xE9\x94\x8B\xE5\x86\x9B");
    EXPECT_EQ(said["CHS"]["sword"], "\xE9\x93\x81\xE5\x89\x91");
    EXPECT_EQ(
        said["CHS"]["title"],
        "\xE4\xBB\x8A\xE5\xA4\xA9\xE6\x88\x91\xE4\xBB\xAC\xE5\x8E\xBB\xE5\x93\xAA\xE9\x87\x8C\xE4\xBD\x9C\xE6"
        "\x88\x98\xEF\xBC\x9F");
    // The keeper's choices keep what they do in either language; the words are the language's.
    for (const char* command : {"|battle</select>", "|tavern</select>", "|!close</select>"}) {
        EXPECT_NE(said["CHS"]["talk"].find(command), std::string::npos) << command;
    }
    EXPECT_EQ(said["CHS"]["talk"].find("Ride out"), std::string::npos);
    EXPECT_EQ(said["CHS"]["name"], "Aster");
}

// Each role of the list, and one created on the same connection, joins as itself: the
// admission, the own role with the list's name and level, the tactics cards and sets, the
// role's own three characters, each with its equipment, looks and tactics rows, then the
// gold, the bag and the city, and the role's battle reports; a number not on the list is not
// admitted.
TEST(DemoWorld, AdmitsTheRoleThePlayerJoinsWithItsNameAndLevel)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    struct Case {
        double number;
        std::string created; // the name typed at a creation first, if any
        std::string name;
        double level;
        std::vector<std::string> characters;
        std::vector<std::string> army;    // the members listed, each "name rank online"
        std::vector<long long> afterArmy; // what follows the list (a member coming online)
    };
    const std::vector<Case> cases = {
        {5,
         "",
         "Aster",
         12,
         {"Ayla", "Bron", "Cyra"},
         {"Aster Captain true", "Hero Leader true", "Ann Soldier false", "Cid Soldier false"},
         {110}},
        {2,
         "",
         "Brin",
         30,
         {"Dorn", "Elin", "Fenn"},
         {"Brin Scout true", "Gus Leader true", "Hal Soldier false"},
         {}},
        {9, "Wren", "Wren", 1, {"Gale", "Hild", "Ivo"}, {}, {}},
        // A second creation is refused: the world keeps the first, on a connection of its own.
        {9, "Moss", "Wren", 1, {"Gale", "Hild", "Ivo"}, {}, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BareClient client(port);
        ASSERT_TRUE(client.connected);
        if (!c.created.empty()) {
            client.sendBag(message(31, {{"1", PropertyValue(c.created)}}));
            const std::vector<long long> answers =
                c.created == c.name ? std::vector<long long>{30} : std::vector<long long>{12, 116};
            ASSERT_EQ(numbersOf(client.receiveBags(3000, answers.size())), answers);
        }
        client.sendBag(message(33, {{"1", PropertyValue(static_cast<Integer>(c.number))},
                                    {"2", PropertyValue(static_cast<Integer>(1))}}));
        // The forge's recipes and the talent chart come to every role, before its characters;
        // the role's reports after the city.
        std::vector<long long> expected{39, 61, 214, 215, 216, 232, 775, 207, 202, 62, 74, 72, 40, 641};
        if (!c.army.empty()) {
            expected.push_back(139);
            expected.insert(expected.end(), c.afterArmy.begin(), c.afterArmy.end());
        }
        std::vector<DynamicProperty> got = client.receiveBags(3000, expected.size());
        // A role without an army gets nothing after its reports.
        if (c.army.empty()) {
            const std::vector<DynamicProperty> more = client.receiveBags(300, expected.size() + 1);
            got.insert(got.end(), more.begin(), more.end());
        }
        ASSERT_EQ(numbersOf(got), expected);
        // The army's members in the order of their role ids, the own role among them.
        std::vector<std::string> members;
        if (!c.army.empty()) {
            const DynamicProperty& list = got[14];
            for (const auto& entry : {"5002", "5005", "7001", "7002", "7003", "7011", "7012"}) {
                if (!list.isExist(entry)) {
                    continue;
                }
                const DynamicProperty member = record(list, entry);
                members.push_back(member.get("Name").getString() + " " + member.get("Rank").getString() +
                                  " " + member.get("Online").getString());
                EXPECT_GT(member.get("Level").getDouble(), 0.0) << entry;
            }
            std::vector<std::string> sorted = c.army;
            std::sort(sorted.begin(), sorted.end());
            std::sort(members.begin(), members.end());
            EXPECT_EQ(members, sorted);
        }
        if (!c.afterArmy.empty()) {
            // Cid, offline in the list, comes into the army's room.
            EXPECT_EQ(got[15].get("2").getString(), "Army");
            EXPECT_EQ(got[15].get("5").getDouble(), 7003.0);
        }
        EXPECT_EQ(got[1].get("CharName").getString(), c.name);
        // A role in no army says so, so that the army dialog shows its "no army" state.
        EXPECT_EQ(got[1].get("ArmyName").getString().empty(), c.army.empty());
        EXPECT_EQ(got[1].get("Level").getDouble(), c.level);
        // The own character is of the role's level: it opens the talent chart's rings.
        EXPECT_EQ(got[1].get("SelfCharLevel").getDouble(), c.level);
        EXPECT_EQ(got[1].get("RoleID").getDouble(), c.number == 9 ? 9.0 : 5000 + c.number);
        EXPECT_EQ(got[9].get("1").getDouble(), 500.0);
        std::vector<std::string> catalogue;
        for (int n = 1; got[2].isExist(std::to_string(n)); ++n) {
            catalogue.push_back(record(got[2], std::to_string(n)).get("ID").getString());
        }
        // The chart's stars, which the characters' learned stars name.
        std::map<PropertyValue, PropertyValue> chart;
        unmarshalingMap(got[7].get("1").getString(), chart);
        const DynamicProperty& characters = got[8];
        EXPECT_FALSE(characters.isExist("Other"));
        EXPECT_FALSE(characters.isExist("4"));
        // All three ride out to battle.
        std::vector<PropertyValue> lineUp;
        unmarshal(characters.get("AppearanceChars").getString(), lineUp);
        EXPECT_EQ(lineUp.size(), 3u);
        for (std::size_t i = 0; i < c.characters.size(); ++i) {
            const DynamicProperty character = record(characters, std::to_string(i + 1));
            EXPECT_EQ(lineUp[i].getDouble(), character.get("ID").getDouble());
            const DynamicProperty avatar = record(character, "Avatar");
            EXPECT_EQ(avatar.get("Name").getString(), c.characters[i]);
            EXPECT_EQ(avatar.get("Motherboard").getString(), "Zazor_Female_Blank.c");
            EXPECT_TRUE(character.isExist("Weapon")) << c.characters[i];
            // Two tactics rows in use, each a condition and an action of the catalogue.
            EXPECT_EQ(character.get("UsedTactics").getDouble(), 2.0);
            int learned = 0;
            for (const auto& entry : character) {
                if (entry.first.rfind("Skilled/", 0) == 0) {
                    ++learned;
                    EXPECT_EQ(chart.count(PropertyValue(entry.first.substr(8))), 1u)
                        << c.characters[i] << " " << entry.first;
                }
            }
            EXPECT_GT(learned, 0) << c.characters[i];
            for (const char* key : {"CondCardName1", "ActionCardName1", "CondCardName2", "ActionCardName2"}) {
                const std::string card = character.get(key).getString();
                EXPECT_NE(std::find(catalogue.begin(), catalogue.end(), card), catalogue.end())
                    << c.characters[i] << " " << key << " " << card;
            }
        }
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }

    // The role list names the same roles at the same levels.
    BareClient lister(port);
    lister.login();
    const std::vector<DynamicProperty> listed = lister.receiveBags(5000, 10);
    ASSERT_EQ(listed.size(), 10u);
    for (const Case& c : {cases[0], cases[1], cases[2]}) {
        const DynamicProperty role =
            record(listed.back(), "Role" + std::to_string(static_cast<int>(c.number)));
        EXPECT_EQ(role.get("Name").getString(), c.name);
        EXPECT_EQ(role.get("Level").type() == 1 ? static_cast<double>(role.get("Level").getInteger())
                                                : role.get("Level").getDouble(),
                  c.level);
    }
    lister.close();
    ASSERT_TRUE(server.waitForClientGone(5000));

    BareClient client(port);
    client.sendBag(message(33, {{"1", PropertyValue(static_cast<Integer>(7))}}));
    EXPECT_TRUE(client.receiveBags(500).empty());
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    // Every connection ended in one of the login's waits for the player, and nothing else failed.
    const std::vector<std::string> failures = world.failures();
    EXPECT_EQ(failures.size(), cases.size() + 2);
    for (const std::string& failure : failures) {
        EXPECT_TRUE(endsWaitingForThePlayer(failure)) << failure;
    }
}
// Whether the game's skin (the imagesets the build makes) has the image "set/name".
bool skinHasImage(const std::string& reference)
{
    const std::size_t slash = reference.find('/');
    if (slash == std::string::npos) {
        return false;
    }
    std::ifstream in(QOR_CONTENT_DIR "/GUI/" + reference.substr(0, slash) + ".imageset");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !text.empty() &&
           text.find("<Image name=\"" + reference.substr(slash + 1) + "\"") != std::string::npos;
}

// The city's people as each role finds them: the own character (5) bears the joined role's
// name, as the HUD and the big map show it, and comes before the message that makes it the
// player's; the others marked for the big map name icons the game's skin has, the keeper
// among them.
TEST(DemoWorld, NamesTheOwnCharacterAfterTheRoleAndMarksTheCitysPeopleWithTheSkinsIcons)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    struct Case {
        Integer number;
        std::string created; // the name typed at a creation first, if any
        std::string name;
    };
    for (const Case& c : {Case{5, "", "Aster"}, Case{2, "", "Brin"}, Case{9, "Wren", "Wren"}}) {
        SCOPED_TRACE(c.name);
        BareClient client(port);
        ASSERT_TRUE(client.connected);
        if (!c.created.empty()) {
            client.sendBag(message(31, {{"1", PropertyValue(c.created)}}));
            ASSERT_EQ(numbersOf(client.receiveBags(3000)), std::vector<long long>{30});
        }
        // Up to the city (40), then the scene reported ready, up to the own character (50).
        const auto receiveUntil = [&](long long last) {
            std::vector<DynamicProperty> got;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (std::chrono::steady_clock::now() < end) {
                for (DynamicProperty& bag : client.receiveBags(200)) {
                    got.push_back(std::move(bag));
                    if (got.back().get("0").getInteger() == last) {
                        return got;
                    }
                }
            }
            return got;
        };
        client.sendBag(message(33, {{"1", PropertyValue(c.number)}, {"2", PropertyValue(Integer(1))}}));
        ASSERT_FALSE(receiveUntil(40).empty());
        client.sendBag(message(43, {{"1", PropertyValue(std::string("city"))}}));
        const std::vector<DynamicProperty> got = receiveUntil(50);
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(got.back().get("0").getInteger(), 50);
        const double own = got.back().get("1").getDouble();
        std::map<double, DynamicProperty> people; // id -> its appearance (51)
        for (const DynamicProperty& bag : got) {
            if (bag.get("0").getInteger() == 51) {
                people[bag.get("CharID").getDouble()] = bag;
            }
        }
        ASSERT_EQ(people.count(own), 1u) << "the own character appears before it is made the player's";
        EXPECT_EQ(people[own].get("Name").getString(), c.name);
        std::set<double> marked;
        for (const auto& [id, person] : people) {
            if (person.isExist("InMap") && !person.get("InMap").getString().empty()) {
                marked.insert(id);
                EXPECT_TRUE(skinHasImage(person.get("InMap").getString()))
                    << person.get("Name").getString() << ": " << person.get("InMap").getString();
            }
        }
        EXPECT_EQ(marked, (std::set<double>{-3.0, 7.0}));
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
}

// A client may ask for its bag (70) before or after it reports the city's scene ready (43):
// either way the world answers both and goes on with the rest of the arrival.
TEST(DemoWorld, TheArrivalComesWhicheverTheClientReportsFirstItsSceneOrItsBag)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    const DynamicProperty bag = message(70, {});
    const DynamicProperty sceneReady = message(43, {{"1", PropertyValue(std::string("city"))}});
    for (const bool sceneFirst : {false, true}) {
        SCOPED_TRACE(sceneFirst ? "scene first" : "bag first");
        BareClient client(port);
        ASSERT_TRUE(client.connected);
        client.login();
        // The queue place, the creation panel's eight items, the role list.
        ASSERT_EQ(client.receiveBags(5000, 10).size(), 10u);
        client.sendBag(message(33, {{"1", PropertyValue(static_cast<Integer>(2))}}));
        // The admission down to the city (40), then the role's reports (641): Brin has an army,
        // whose list follows.
        std::vector<DynamicProperty> got = client.receiveBags(5000, 15);
        ASSERT_EQ(got.size(), 15u);
        ASSERT_EQ(got.back().get("0").getInteger(), 139);
        client.sendBag(sceneFirst ? sceneReady : bag);
        client.sendBag(sceneFirst ? bag : sceneReady);
        // The bag's items (71), the scene's people (56 and the rest) and the arrival after
        // the charge button's tooltip (715): the room, the friends, the mail, the quests. The
        // answers to the two requests and the arrival go out as each is reached, so their
        // order varies: read until every one has come.
        const std::vector<long long> expected = {71, 56, 715, 110, 164, 280};
        std::vector<long long> numbers;
        const auto has = [&](long long number) {
            return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!std::all_of(expected.begin(), expected.end(), has) &&
               std::chrono::steady_clock::now() < end) {
            for (const long long number : numbersOf(client.receiveBags(250))) {
                numbers.push_back(number);
            }
        }
        for (const long long number : expected) {
            EXPECT_TRUE(has(number)) << number;
        }
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
    EXPECT_EQ(world.failures(), std::vector<std::string>{});
}

// A player in the city: a chat line that comes back, a mail written, a purchase whose price
// is taken and whose ring lies in the bag, the arrival once the scene is ready, a battle
// fought, left with its report and its reward, opened, and the role's arena replay.
TEST(DemoWorld, AnswersTheRequestsOfAPlayerInTheCity)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    BareClient client(port);

    // A role created with the typed name joins the list after the two, at level 1.
    client.sendBag(message(31, {{"1", PropertyValue(std::string("Wren"))},
                                {"2", PropertyValue(static_cast<Integer>(1))},
                                {"3", PropertyValue(static_cast<Integer>(0))},
                                {"4", PropertyValue(static_cast<Integer>(1))}}));
    std::vector<DynamicProperty> got = client.receiveBags(3000);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{30});
    std::vector<std::string> names;
    for (const char* key : {"Role2", "Role5", "Role9"}) {
        ASSERT_TRUE(got[0].isExist(key)) << key;
        const DynamicProperty role = record(got[0], key);
        names.push_back(role.get("Name").getString());
        if (names.back() == "Wren") {
            EXPECT_EQ(role.get("Level").getDouble(), 1.0);
            EXPECT_EQ(role.get("RoleID").getDouble(), 9.0);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Brin", "Aster", "Wren"}));
    EXPECT_TRUE(got[0].isExist("DefaultEquip"));

    // It joins; a chat line comes back from Runner in the same room.
    ASSERT_FALSE(join(client, 9).empty());
    client.sendBag(message(
        102, {{"1", PropertyValue(std::string("m1"))}, {"2", PropertyValue(std::string("hello there"))}}));
    got = client.receiveBags(3000);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{112});
    EXPECT_EQ(got[0].get("1").getString(), "m1");
    EXPECT_EQ(got[0].get("2").getString(), "Runner");
    EXPECT_EQ(got[0].get("6").getString(), "hello there");

    // A mail written to a player goes, and the world says so.
    client.sendBag(message(153, {{"1", PropertyValue(std::string("Ann"))},
                                 {"2", PropertyValue(std::string("See you at the gate"))},
                                 {"3", PropertyValue(0.0)},
                                 {"4", PropertyValue(0.0)}}));
    EXPECT_EQ(numbersOf(client.receiveBags(3000)), std::vector<long long>{160});

    // A purchase is confirmed with the bought item's name; the ring then lies in the bag,
    // where the client puts it, and its price is taken from the gold.
    client.sendBag(message(710, {{"1", PropertyValue(std::string("ring-2"))},
                                 {"2", PropertyValue(1.0)},
                                 {"3", PropertyValue(std::string())}}));
    got = client.receiveBags(3000, 3);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{115, 71, 62}));
    EXPECT_EQ(got[2].get("1").getDouble(), 250.0);
    EXPECT_EQ(got[2].get("2").getDouble(), 40.0);
    EXPECT_EQ(got[0].get("3").getString(), "Bought: Jade Ring");
    EXPECT_EQ(got[0].get("4").getString(), "Store");
    const DynamicProperty item = record(got[1], "1");
    EXPECT_EQ(item.get("ID").getDouble(), 1007.0);
    EXPECT_EQ(item.get("Name").getString(), "Jade Ring");
    EXPECT_EQ(item.get("Location").getString(), "Inventory");

    // The city's scene ready: with the city's people and the gift's countdown come, once,
    // the friends (Hero and Ann, and Cid who asks to be one), the charge button's tooltip,
    // the mailbox, the map room and the quests.
    client.sendBag(message(43, {{"1", PropertyValue(std::string("city"))}}));
    got = drain(client);
    std::multiset<long long> arrival;
    std::vector<std::string> friends;
    for (const DynamicProperty& bag : got) {
        arrival.insert(bag.get("0").getInteger());
        if (bag.get("0").getInteger() == 184) {
            friends.push_back(bag.get("1").getString() + " " + bag.get("2").getString());
        }
    }
    for (const long long number : {56, 193, 715, 110, 164}) {
        EXPECT_EQ(arrival.count(number), 1u) << number;
    }
    EXPECT_EQ(arrival.count(280), 2u);
    EXPECT_EQ(friends, (std::vector<std::string>{"profile c-7", "login_status c-7", "profile c-8",
                                                 "request_friend c-9"}));

    // A battle on the plains: its start table, its opening with the foe, a batch for each of
    // the three characters lined up, and its end.
    client.sendBag(
        message(301, {{"1", PropertyValue(std::string("BattlefieldSelecter/SelectContainer/Plains"))},
                      {"2", PropertyValue(1.0)},
                      {"3", PropertyValue(1.0)}}));
    got = drain(client);
    EXPECT_EQ(numbersOf(got), (std::vector<long long>{500, 501, 501, 501, 501, 501}));

    // The battle's scene ready is answered alone; leaving the battle puts the player back
    // into the city with the battle's report, and the city's scene ready brings its three
    // people back, placed and moving.
    client.sendBag(message(43, {{"1", PropertyValue(std::string("battle"))}}));
    EXPECT_EQ(numbersOf(client.receiveBags(3000)), std::vector<long long>{56});
    const auto clock = [] {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    };
    const double left = clock();
    client.sendMessage(49);
    got = client.receiveBags(3000, 3);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{40, 640, 62}));
    // The battle's 300 gold join what the ring left.
    EXPECT_EQ(got[2].get("1").getDouble(), 550.0);
    // Its report: the battle won, as its end says, dated when it was left and kept a week.
    const DynamicProperty report = record(got[1], "1");
    EXPECT_EQ(report.get("ID").getDouble(), 104.0);
    EXPECT_EQ(report.get("IsWin").getDouble(), 1.0);
    EXPECT_EQ(report.get("IsRecvReward").getDouble(), 1.0);
    EXPECT_EQ(report.get("TitleStr").getString(), "Green Plains: against the Bandit Captain");
    EXPECT_NE(report.get("Type").getString(), "Arena");
    EXPECT_GE(report.get("CreateDate").getDouble(), left);
    EXPECT_LE(report.get("CreateDate").getDouble(), clock());
    EXPECT_EQ(report.get("DeleteDate").getDouble() - report.get("CreateDate").getDouble(), 7 * 24 * 3600.0);
    client.sendBag(message(643, {{"1", PropertyValue(104.0)}}));
    got = client.receiveBags(3000);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{642});
    EXPECT_EQ(got[0].get("5").getString(), "Victory");
    EXPECT_EQ(got[0].get("6").getDouble(), 104.0);
    EXPECT_EQ(got[0].get("7").getDouble(), 1.0);
    // Leaving again, as the result banner asks again or a replay ends, only puts the player
    // in the city: nothing more is paid.
    client.sendMessage(49);
    EXPECT_EQ(numbersOf(client.receiveBags(1500, 2)), std::vector<long long>{40});
    client.sendBag(message(43, {{"1", PropertyValue(std::string("city"))}}));
    got = client.receiveBags(3000, 11);
    // With them the charge button's tooltip (715) and the online gift's countdown (193).
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{56, 51, 51, 51, 55, 55, 55, 55, 50, 715, 193}));
    std::vector<double> people;
    for (std::size_t i = 1; i <= 3; ++i) {
        people.push_back(got[i].get("CharID").getDouble());
    }
    EXPECT_EQ(people, (std::vector<double>{5, 7, -3}));
    // The keeper as the state panel shows a character clicked in the city, with a portrait
    // rendered from the figure; Runner's likewise.
    EXPECT_EQ(got[3].get("CharHP").getString(), "850");
    EXPECT_EQ(got[3].get("ArmyName").getString(), "City Watch");
    EXPECT_EQ(got[3].get("AvatarImg").getString(), "auto");
    EXPECT_EQ(got[2].get("AvatarImg").getString(), "auto");
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));

    // Aster's arena battle before the run has a replay, in the client's language.
    BareClient aster(port);
    const std::vector<DynamicProperty> reports = numbered(join(aster, 5), 641);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(record(reports[0], "100").get("Type").getString(), "Arena");
    aster.sendBag(message(647, {{"1", PropertyValue(100.0)}}));
    got = aster.receiveBags(3000);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{648});
    EXPECT_EQ(got[0].get("1").getString(), "http://127.0.0.1:9/replay/arena-5005-ENG.qorreplay.7z");
    EXPECT_EQ(got[0].get("2").getString(), "arena-5005-ENG");
    aster.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    // Nothing failed but Aster's wait for her city, and every request was answered.
    for (const std::string& failure : world.failures()) {
        EXPECT_TRUE(endsWaitingForThePlayer(failure)) << failure;
    }
    EXPECT_EQ(world.unanswered(), std::vector<std::string>{});
}

// What a role has is the role's, whatever connection it joins on: Aster's purchase, the bag
// as the client arranged it, the battle's report and the gold are there at her next join,
// and Brin, between the two, finds his own, untouched.
TEST(DemoWorld, KeepsTheGoldTheBagAndTheReportsOfEachRoleOverLogins)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    const std::string arranged = "MAP:8|flt:1001|5|int:0|8|flt:1007|5|int:1|8|flt:1003|5|int:9|";
    {
        BareClient client(port);
        EXPECT_EQ(goldOf(join(client, 5)), 500.0);
        client.sendBag(message(710, {{"1", PropertyValue(std::string("ring-2"))},
                                     {"2", PropertyValue(1.0)},
                                     {"3", PropertyValue(std::string())}}));
        EXPECT_EQ(goldOf(drain(client)), 250.0);
        client.sendBag(
            message(301, {{"1", PropertyValue(std::string("BattlefieldSelecter/SelectContainer/Forest"))}}));
        drain(client);
        client.sendMessage(49);
        EXPECT_EQ(goldOf(drain(client)), 550.0);
        // Leaving the game, the client hands over where the items lie.
        client.sendBag(message(73, {{"1", PropertyValue(arranged)}}));
        EXPECT_TRUE(client.receiveBags(300).empty());
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
    {
        BareClient client(port);
        const std::vector<DynamicProperty> joined = join(client, 2);
        EXPECT_EQ(goldOf(joined), 500.0);
        EXPECT_NE(numbered(joined, 72)[0].get("1").getString(), arranged);
        EXPECT_EQ(numbered(joined, 641)[0].isExist("104"), false);
        client.sendMessage(70);
        EXPECT_EQ(itemsOf(drain(client)).count(1007), 0u);
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
    {
        BareClient client(port);
        const std::vector<DynamicProperty> joined = join(client, 5);
        EXPECT_EQ(goldOf(joined), 550.0);
        EXPECT_EQ(numbered(joined, 72)[0].get("1").getString(), arranged);
        const std::vector<DynamicProperty> reports = numbered(joined, 641);
        ASSERT_EQ(reports.size(), 1u);
        ASSERT_TRUE(reports[0].isExist("104"));
        EXPECT_EQ(record(reports[0], "104").get("TitleStr").getString(),
                  "Dark Forest: against the Grey Wolf");
        client.sendMessage(70);
        const std::map<double, DynamicProperty> items = itemsOf(drain(client));
        ASSERT_EQ(items.count(1007), 1u);
        EXPECT_EQ(items.at(1007).get("Location").getString(), "Inventory");
        // The store holds one ring for each role: it is sold out for her now.
        client.sendBag(message(710, {{"1", PropertyValue(std::string("ring-2"))},
                                     {"2", PropertyValue(1.0)},
                                     {"3", PropertyValue(std::string())}}));
        const std::vector<DynamicProperty> refused = drain(client);
        ASSERT_EQ(numbersOf(refused), std::vector<long long>{115});
        EXPECT_NE(refused[0].get("3").getString().find("sold out"), std::string::npos);
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
    EXPECT_EQ(world.unanswered(), std::vector<std::string>{});
}

// The forge takes what it shows as the price and gives what it makes: the plan forged takes
// its ore, herbs and fee and puts the sword in the bag; an upgrade costs what its panel says,
// each step dearer, and the item is one better in the bag and in the next panel; the repeat
// upgrade pays each step to its target while the gold lasts; an upgrade the gold does not
// cover is refused and changes nothing; a character's equipment is upgraded where it is worn.
TEST(DemoWorld, TheForgeTakesWhatItShowsAndGivesWhatItMakes)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    BareClient client(port);
    join(client, 5);
    const auto ask = [&](const DynamicProperty& request) {
        client.sendBag(request);
        return drain(client, 400);
    };
    const auto panel = [](const std::vector<DynamicProperty>& got) {
        const std::vector<DynamicProperty> shown = numbered(got, 89);
        return shown.empty() ? DynamicProperty() : shown.back();
    };
    // The sword's panel: +1 for 150 at a chance of 80, the least target the next level.
    DynamicProperty shown = panel(ask(message(88, {{"1", PropertyValue(1003.0)}})));
    EXPECT_EQ(shown.get("6").getString(), "Iron Sword +1");
    EXPECT_EQ(shown.get("4").getDouble(), 150.0);
    EXPECT_EQ(shown.get("3").getDouble(), 80.0);
    EXPECT_EQ(shown.get("8").getDouble(), 1.0);
    EXPECT_EQ(shown.get("1").getString(), "Iron Sword\nAttack 12");

    // Forged: 5 of the 12 ore, 2 of the 5 herbs, the plan, 100 of the 500; the sword is made.
    std::vector<DynamicProperty> got = ask(message(86, {{"1", PropertyValue(std::string("item_1002.lua"))}}));
    EXPECT_EQ(goldOf(got), 400.0);
    std::map<double, DynamicProperty> items = itemsOf(got);
    ASSERT_EQ(items.count(1010), 1u);
    EXPECT_EQ(items[1010].get("Name").getString(), "Steel Sword");
    EXPECT_EQ(items[1010].get("Location").getString(), "Inventory");
    EXPECT_EQ(items[1001].get("Stack").getDouble(), 7.0);
    EXPECT_EQ(items[1005].get("Stack").getDouble(), 3.0);
    EXPECT_GT(items[1002].get("Deleted").getDouble(), 0.0);
    // The plan is used up: forging again is refused, and nothing changes.
    got = ask(message(86, {{"1", PropertyValue(std::string("item_1002.lua"))}}));
    EXPECT_EQ(numbersOf(got), std::vector<long long>{115});

    // Two steel bars would take 8 ore of the 7: refused. One takes 4 ore, a herb and 20
    // gold; a second is refused, one ore short of four.
    got = ask(message(776, {{"1", PropertyValue(1.0)}, {"2", PropertyValue(2.0)}}));
    ASSERT_EQ(numbersOf(got), std::vector<long long>{115});
    got = ask(message(776, {{"1", PropertyValue(1.0)}, {"2", PropertyValue(1.0)}}));
    EXPECT_EQ(goldOf(got), 380.0);
    items = itemsOf(got);
    EXPECT_EQ(items[1011].get("Stack").getDouble(), 1.0);
    EXPECT_EQ(items[1001].get("Stack").getDouble(), 3.0);
    EXPECT_EQ(items[1005].get("Stack").getDouble(), 2.0);
    got = ask(message(776, {{"1", PropertyValue(1.0)}, {"2", PropertyValue(1.0)}}));
    ASSERT_EQ(numbersOf(got), std::vector<long long>{115});
    EXPECT_NE(got[0].get("3").getString().find("materials"), std::string::npos);

    // The sword upgraded once: 150 paid, +1 in the bag, the panel at +2 for 300 and 60.
    got = ask(message(
        87, {{"1", PropertyValue(1003.0)}, {"4", PropertyValue(0.0)}, {"5", PropertyValue(std::string())}}));
    EXPECT_EQ(goldOf(got), 230.0);
    EXPECT_EQ(itemsOf(got)[1003].get("Name").getString(), "Iron Sword +1");
    shown = panel(got);
    EXPECT_EQ(shown.get("6").getString(), "Iron Sword +2");
    EXPECT_EQ(shown.get("4").getDouble(), 300.0);
    EXPECT_EQ(shown.get("3").getDouble(), 60.0);
    EXPECT_EQ(shown.get("2").getDouble(), 2.0);
    EXPECT_EQ(shown.get("1").getString(), "Iron Sword +1\nAttack 16");
    // +2 costs 300 of the 230: refused, the sword and the gold as they were.
    got = ask(message(
        87, {{"1", PropertyValue(1003.0)}, {"4", PropertyValue(0.0)}, {"5", PropertyValue(std::string())}}));
    EXPECT_EQ(goldOf(got), -1.0);
    EXPECT_EQ(itemsOf(got).count(1003), 0u);
    const std::vector<DynamicProperty> refusals = numbered(got, 115);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].get("3").getString(), "Not enough gold: the upgrade costs 300.");
    EXPECT_EQ(panel(got).get("6").getString(), "Iron Sword +2");

    // The boots repeated to +2 (150 and 300 of 230): the first step paid, the second not.
    got = ask(message(87, {{"1", PropertyValue(1004.0)},
                           {"3", PropertyValue(2.0)},
                           {"4", PropertyValue(0.0)},
                           {"5", PropertyValue(std::string())}}));
    EXPECT_EQ(goldOf(got), 80.0);
    EXPECT_EQ(itemsOf(got)[1004].get("Name").getString(), "Leather Boots +1");

    // Ayla's sword, worn: 70 short of its 150, refused; after the daily reward, upgraded where
    // it is worn, her character's weapon (202).
    got = ask(message(87, {{"1", PropertyValue(5000.0)},
                           {"4", PropertyValue(101.0)},
                           {"5", PropertyValue(std::string("Weapon"))}}));
    EXPECT_EQ(numbered(got, 115).size(), 1u);
    EXPECT_EQ(goldOf(ask(message(762, {{"1", PropertyValue(1.0)}}))), 180.0);
    got = ask(message(87, {{"1", PropertyValue(5000.0)},
                           {"4", PropertyValue(101.0)},
                           {"5", PropertyValue(std::string("Weapon"))}}));
    EXPECT_EQ(goldOf(got), 30.0);
    const std::vector<DynamicProperty> character = numbered(got, 202);
    ASSERT_EQ(character.size(), 1u);
    const DynamicProperty ayla = record(character[0], "1");
    EXPECT_EQ(ayla.get("ID").getDouble(), 101.0);
    EXPECT_EQ(record(ayla, "Weapon").get("Name").getString(), "Iron Sword +1");

    // Its tooltip follows: the bag's sword says what it gives now.
    got = ask(message(14, {{"1", PropertyValue(std::string("Item"))}, {"2", PropertyValue(1003.0)}}));
    ASSERT_EQ(numbersOf(got), std::vector<long long>{15});
    EXPECT_EQ(got[0].get("4").getString(), "Iron Sword +1\nAttack 16");
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_EQ(world.unanswered(), std::vector<std::string>{});
}

// The battle fought is the battle reported: the role's line-up (changed by the player, 64,
// and told back) and the hero hired fight it on the battlefield chosen, against that field's
// foe; the report names the field and the foe, and gives each fighter of it, and no one
// else, the experience. A line-up of none of the role's own is refused, and a hero given up
// fights no more.
TEST(DemoWorld, TheBattleFoughtIsTheBattleReported)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    BareClient client(port);
    join(client, 5);
    // The fighters a battle brings: each whole "obj" by name, with its role's id and name.
    struct Fighter {
        std::string name;
        double role;
        std::string roleName;
        std::string force;
    };
    const auto fight = [&](const std::string& field) {
        client.sendBag(message(301, {{"1", PropertyValue("BattlefieldSelecter/SelectContainer/" + field)}}));
        std::map<double, Fighter> fighters;
        std::string winner;
        for (const DynamicProperty& batch : numbered(drain(client), 501)) {
            const DynamicProperty table = record(batch, "1");
            for (int n = 1; table.isExist(std::to_string(n)); ++n) {
                const DynamicProperty m = record(table, std::to_string(n));
                if (m.get("1").getString() == "brp" && m.get("EventType").getString() == "end") {
                    winner = m.get("win_force").marshaling2HumanRead();
                }
                if (m.get("1").getString() != "obj" || m.get("5").getString().empty()) {
                    continue;
                }
                const DynamicProperty who = record(m, "3");
                std::map<PropertyValue, PropertyValue> props;
                unmarshalingMap(m.get("5").getString(), props);
                fighters[who.get("CharID").getDouble()] = {
                    who.get("Name").getString(), who.get("SelfRole").getDouble(),
                    who.get("RoleName").getString(), props[PropertyValue("Force")].getString()};
            }
        }
        EXPECT_EQ(winner, "1.0");
        return fighters;
    };
    const auto leave = [&] {
        client.sendMessage(49);
        const std::vector<DynamicProperty> got = drain(client);
        const std::vector<DynamicProperty> added = numbered(got, 640);
        EXPECT_EQ(added.size(), 1u);
        const double id = added.empty() ? 0.0 : record(added[0], "1").get("ID").getDouble();
        client.sendBag(message(643, {{"1", PropertyValue(id)}}));
        const std::vector<DynamicProperty> opened = drain(client);
        EXPECT_EQ(numbersOf(opened), std::vector<long long>{642});
        return opened.empty() ? DynamicProperty() : opened[0];
    };

    // Her three characters on the plains against the Bandit Captain.
    std::map<double, Fighter> fighters = fight("Plains");
    ASSERT_EQ(fighters.size(), 4u);
    EXPECT_EQ(fighters[101].name, "Ayla");
    EXPECT_EQ(fighters[102].name, "Bron");
    EXPECT_EQ(fighters[103].name, "Cyra");
    for (const double own : {101.0, 102.0, 103.0}) {
        EXPECT_EQ(fighters[own].role, 5005.0);
        EXPECT_EQ(fighters[own].roleName, "Aster");
        EXPECT_EQ(fighters[own].force, "1");
    }
    EXPECT_EQ(fighters[201].name, "Bandit Captain");
    EXPECT_EQ(fighters[201].roleName, "Bandits");
    EXPECT_EQ(fighters[201].force, "2");
    EXPECT_NE(fighters[201].role, 5005.0);
    DynamicProperty report = leave();
    EXPECT_EQ(report.get("1").getString(), "Green Plains: against the Bandit Captain");
    EXPECT_EQ(report.get("3").getString(),
              "Ayla gains 120 experience.\nBron gains 120 experience.\nCyra gains 120 experience.\n");

    // Bron stays home; Tamsin is hired: Ayla, Cyra and Tamsin ride into the forest.
    client.sendBag(message(64, {{"1", PropertyValue(101.0)}, {"2", PropertyValue(103.0)}}));
    std::vector<DynamicProperty> got = drain(client);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{202});
    EXPECT_EQ(got[0].get("AppearanceChars").getString(), "VEC:7|flt:101|7|flt:103|");
    client.sendBag(message(661, {{"1", PropertyValue(2.0)}}));
    EXPECT_EQ(goldOf(drain(client)), 550.0);
    fighters = fight("Forest");
    std::set<std::string> fought;
    for (const auto& [id, fighter] : fighters) {
        fought.insert(fighter.name);
    }
    EXPECT_EQ(fought, (std::set<std::string>{"Ayla", "Cyra", "Tamsin", "Grey Wolf"}));
    report = leave();
    EXPECT_EQ(report.get("1").getString(), "Dark Forest: against the Grey Wolf");
    EXPECT_EQ(report.get("3").getString(),
              "Ayla gains 120 experience.\nCyra gains 120 experience.\nTamsin gains 120 experience.\n");
    EXPECT_EQ(report.get("9").getString().find("Bron"), std::string::npos);

    // A line-up of someone else's characters is refused and the line-up stays; Tamsin given
    // up fights no more.
    client.sendBag(message(64, {{"1", PropertyValue(104.0)}}));
    got = drain(client);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{115, 202}));
    EXPECT_EQ(got[1].get("AppearanceChars").getString(), "VEC:7|flt:101|7|flt:103|");
    client.sendMessage(664);
    EXPECT_TRUE(drain(client, 300).empty());
    fought.clear();
    for (const auto& [id, fighter] : fight("Plains")) {
        fought.insert(fighter.name);
    }
    EXPECT_EQ(fought, (std::set<std::string>{"Ayla", "Cyra", "Bandit Captain"}));
    leave();
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_EQ(world.unanswered(), std::vector<std::string>{});
}

// The progression's screens: the online gift, the activity dialog and its claims, the
// keeper's way to the tavern and a hire, each answered as the player sees it, with the gold
// each one takes or gives.
TEST(DemoWorld, AnswersTheProgressionScreensWithTheGoldTheyCost)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    BareClient client(port);
    join(client, 5);
    const auto text = [](const char* value) { return PropertyValue(std::string(value)); };
    struct Step {
        const char* what;
        DynamicProperty request;
        std::vector<long long> answers;
        double gold; // the gold the answer's 62 sends, or -1 without one
        std::vector<std::pair<std::string, PropertyValue>> shown; // key and value of the last answer
    };
    const std::vector<Step> steps = {
        {"the online gift",
         message(191, {{"1", PropertyValue(0.0)}}),
         {62, 193},
         550,
         {{"1", PropertyValue(1800.0)}}},
        {"the activities",
         message(760, {}),
         {761},
         -1,
         {{"Points", PropertyValue(30.0)},
          {"Gift1Got", PropertyValue(0.0)},
          {"GoalName1", text("Win a battle")}}},
        {"daily reward 1",
         message(762, {{"1", PropertyValue(1.0)}}),
         {62, 761},
         650,
         {{"Gift1Got", PropertyValue(1.0)}, {"WeekGift1Got", PropertyValue(0.0)}}},
        {"weekly reward 1: the blue gem in the bag",
         message(762, {{"2", PropertyValue(1.0)}}),
         {71, 761},
         -1,
         {{"Gift1Got", PropertyValue(1.0)}, {"WeekGift1Got", PropertyValue(1.0)}}},
        {"the keeper's tavern",
         message(92, {{"1", PropertyValue(-3.0)}, {"Cmd", text("tavern")}}),
         {660},
         -1,
         {{"1", text("120 gold")}, {"3", text("400 gold")}}},
        {"hiring the second",
         message(661, {{"1", PropertyValue(2.0)}}),
         {62, 662},
         400,
         {{"1", text("Tamsin")}, {"15", PropertyValue(2.0)}}},
        {"the keeper's battle",
         message(92, {{"1", PropertyValue(-3.0)}, {"Cmd", text("battle")}}),
         {300},
         -1,
         {}},
        {"five more slots",
         message(75, {{"1", PropertyValue(5.0)}}),
         {62, 74},
         300,
         {{"1", PropertyValue(25.0)}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        client.sendBag(step.request);
        const std::vector<DynamicProperty> got = client.receiveBags(3000, step.answers.size());
        ASSERT_EQ(numbersOf(got), step.answers);
        // Nothing else answers it.
        EXPECT_TRUE(client.receiveBags(100).empty());
        if (step.gold >= 0) {
            EXPECT_EQ(goldOf(got), step.gold);
            EXPECT_EQ(numbered(got, 62)[0].get("2").getDouble(), 40.0);
        }
        for (const auto& [key, value] : step.shown) {
            ASSERT_TRUE(got.back().isExist(key)) << key;
            EXPECT_EQ(got.back().get(key), value) << key;
        }
    }
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    ASSERT_EQ(world.failures().size(), 1u);
    EXPECT_TRUE(endsWaitingForThePlayer(world.failures()[0])) << world.failures()[0];
}

// The talent chart's choices: a star chosen comes back learned, a point fewer and marked as
// an open choice; OK keeps it, Cancel gives the point back, once; either way the character
// comes back whole as it stands, with every star kept and every row the player set, the mark
// gone; a character without points is refused.
TEST(DemoWorld, AnswersTheTalentChartsChoicesWithTheCharacterAsItStands)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    BareClient client(port);
    join(client, 5);
    // A row set before the stars: the first row's condition "Always".
    client.sendBag(message(210, {{"1", PropertyValue(101.0)},
                                 {"2", PropertyValue(1.0)},
                                 {"3", PropertyValue(std::string("C_Always"))}}));
    ASSERT_EQ(numbersOf(drain(client)), std::vector<long long>{202});
    const auto blobs = [](const DynamicProperty& answer) {
        std::vector<DynamicProperty> characters;
        for (int n = 1; answer.isExist(std::to_string(n)); ++n) {
            characters.push_back(record(answer, std::to_string(n)));
        }
        return characters;
    };
    struct Step {
        const char* what;
        DynamicProperty request;
        std::size_t blobs;              // in the answer (202), 0 for a refusal (115)
        bool cleared;                   // the first blob empties the character
        std::vector<std::string> stars; // of those below, learned in the last blob
        double points;                  // in the last blob
        bool open;                      // the last blob marks an open choice
    };
    const auto learn = [](double character, const char* star) {
        return message(205, {{"1", PropertyValue(character)}, {"2", PropertyValue(std::string(star))}});
    };
    const auto decide = [](double character, double ok) {
        return message(208, {{"1", PropertyValue(character)}, {"2", PropertyValue(ok)}});
    };
    const std::vector<Step> steps = {
        {"Ayla's A2 chosen", learn(101, "A2"), 1, false, {"A2"}, 1, true},
        {"kept", decide(101, 1.0), 2, true, {"A2"}, 1, false},
        {"Ayla's A3 chosen", learn(101, "A3"), 1, false, {"A3"}, 0, true},
        {"undone", decide(101, 0.0), 2, true, {"A2"}, 1, false},
        {"Bron's A9 chosen", learn(102, "A9"), 1, false, {"A9"}, 0, true},
        {"Bron has no point left", learn(102, "A1"), 0, false, {}, 0, false},
        {"Bron's undone", decide(102, 0.0), 2, true, {}, 1, false},
        // Undone again with no choice open: no point comes back a second time.
        {"Bron's undone again", decide(102, 0.0), 2, true, {}, 1, false},
        {"Bron's A9 chosen again", learn(102, "A9"), 1, false, {"A9"}, 0, true},
        {"Bron's kept", decide(102, 1.0), 2, true, {"A9"}, 0, false},
        {"Bron has still no point left", learn(102, "A2"), 0, false, {}, 0, false},
        {"Cyra has no points", learn(103, "A1"), 0, false, {}, 0, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        client.sendBag(step.request);
        const std::vector<DynamicProperty> got = client.receiveBags(3000, 1);
        if (step.blobs == 0) {
            ASSERT_EQ(numbersOf(got), std::vector<long long>{115});
            EXPECT_EQ(got[0].get("2").getString(), "error");
            EXPECT_NE(got[0].get("3").getString().find("no talent point left"), std::string::npos);
            continue;
        }
        ASSERT_EQ(numbersOf(got), std::vector<long long>{202});
        const std::vector<DynamicProperty> characters = blobs(got[0]);
        ASSERT_EQ(characters.size(), step.blobs);
        const double id = step.request.get("1").getDouble();
        for (const DynamicProperty& character : characters) {
            EXPECT_EQ(character.get("ID").getDouble(), id);
        }
        EXPECT_EQ(characters.front().isExist("ClearUpdate"), step.cleared);
        if (step.cleared) {
            // The character whole as it stands, with its stars learned before and the row set.
            EXPECT_TRUE(characters[1].isExist("Avatar"));
            EXPECT_TRUE(characters[1].isExist("Skilled/A0"));
            if (id == 101) {
                EXPECT_EQ(characters[1].get("CondCardName1").getString(), "C_Always");
            }
        }
        const DynamicProperty& last = characters.back();
        EXPECT_EQ(last.get("SkillLeftPoint").getDouble(), step.points);
        EXPECT_EQ(last.isExist("Fake"), step.open);
        for (const char* star : {"A2", "A3", "A9"}) {
            const bool learned = std::find(step.stars.begin(), step.stars.end(), star) != step.stars.end();
            EXPECT_EQ(last.isExist(std::string("Skilled/") + star), learned) << star;
        }
    }
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    ASSERT_EQ(world.failures().size(), 1u);
    EXPECT_TRUE(endsWaitingForThePlayer(world.failures()[0])) << world.failures()[0];
}
// The auction house browsed, bid in, bought out and sold in, the gold following each and the
// bag holding what was bought; the arena group, renamed and kept so, and the ladder's rows;
// the team invitation that the registration brings, and Ann's trade, once.
TEST(DemoWorld, AnswersTheAuctionHouseTheArenaATeamAndATrade)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    BareClient client(port);
    const auto ask = [&](const DynamicProperty& request, std::size_t answers) {
        client.sendBag(request);
        return client.receiveBags(3000, answers);
    };
    const auto lots = [](const DynamicProperty& list) {
        std::vector<std::string> names;
        for (int i = 4; list.isExist(std::to_string(i)); ++i) {
            names.push_back(record(list, std::to_string(i)).get("Name").getString());
        }
        return names;
    };
    const double now = static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());

    // Aster joins: her admission, her role, the forge's recipes and the talent chart, the city,
    // her reports and her army (16 messages).
    ASSERT_EQ(ask(message(33, {{"1", PropertyValue(static_cast<Integer>(5))}}), 16).size(), 16u);
    // The gold button opens the weapons, the first of two pages, their ends still to come.
    std::vector<DynamicProperty> got = ask(message(561, {}), 1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{552});
    EXPECT_EQ(got[0].get("1").getString(), "Weapon");
    EXPECT_EQ(got[0].get("3").getDouble(), 1.0);
    EXPECT_EQ(lots(got[0]),
              (std::vector<std::string>{"[colour='FF9696FF']Iron Sword", "Oak Shield", "Old Helm"}));
    EXPECT_GE(record(got[0], "5").get("ExpireDate").getDouble(), now + 59);
    got = ask(message(553, {{"1", PropertyValue(static_cast<Integer>(0))}}), 1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{554});
    EXPECT_EQ(got[0].get("3Text").getString(), "Gems");
    // Each class and page the dialog asks for.
    struct Browse {
        std::string cls;
        double page;
        double control;
        std::vector<std::string> names;
    };
    for (const Browse& b :
         std::vector<Browse>{{"Weapon", 2, 1, {"Bronze Sword"}},
                             {"Weapon", 1, -1, {"[colour='FF9696FF']Iron Sword", "Oak Shield", "Old Helm"}},
                             {"Armour", 1, 0, {"Chain Mail", "Leather Cap"}},
                             {"Gem", 1, 0, {"Blue Gem", "Red Gem"}},
                             {"MySelling", 1, 0, {"Healing Herb"}}}) {
        got = ask(message(551, {{"1", PropertyValue(b.cls)},
                                {"2", PropertyValue(3.0)},
                                {"3", PropertyValue(b.control)}}),
                  1);
        ASSERT_EQ(numbersOf(got), std::vector<long long>{552}) << b.cls;
        EXPECT_EQ(got[0].get("1").getString(), b.cls);
        EXPECT_EQ(got[0].get("2").getDouble(), b.page) << b.cls;
        EXPECT_EQ(lots(got[0]), b.names) << b.cls;
    }
    // A bid of 120 on the sword holds 120 of the 500, and the sword shows it as hers; the helm
    // bought out for its 300 lies in the bag, and is gone from its list.
    got = ask(message(560, {{"1", PropertyValue(501.0)}, {"2", PropertyValue(120.0)}}), 2);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{62, 115}));
    EXPECT_EQ(got[0].get("1").getDouble(), 380.0);
    got = ask(message(551, {{"1", PropertyValue(std::string("Weapon"))}, {"3", PropertyValue(0.0)}}), 1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{552});
    EXPECT_EQ(record(got[0], "4").get("NowBidPrice").getDouble(), 120.0);
    EXPECT_EQ(record(got[0], "4").get("LastBidName").getString(), "Aster");
    got = ask(message(559, {{"1", PropertyValue(503.0)}, {"2", PropertyValue(300.0)}}), 4);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{71, 62, 115, 552}));
    EXPECT_EQ(record(got[0], "1").get("ID").getDouble(), 9003.0);
    EXPECT_EQ(record(got[0], "1").get("Location").getString(), "Inventory");
    EXPECT_EQ(got[1].get("1").getDouble(), 80.0);
    EXPECT_EQ(lots(got[3]), (std::vector<std::string>{"[colour='FF9696FF']Iron Sword", "Oak Shield"}));
    // The ring's tooltip names it first: the offer window shows that name.
    got = ask(message(14, {{"1", PropertyValue(std::string("Item"))},
                           {"2", PropertyValue(1006.0)},
                           {"3", PropertyValue(0.0)},
                           {"4", PropertyValue(101.0)}}),
              1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{15});
    EXPECT_EQ(got[0].get("1").getDouble(), 1006.0);
    EXPECT_EQ(got[0].get("4").getString().rfind("Jade Ring\n", 0), 0u);
    // The ring may be offered for 10; offered, it leaves the bag and is the own second lot at
    // the player's prices.
    got = ask(message(556, {{"1", PropertyValue(1006.0)}, {"2", PropertyValue(1.0)}}), 1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{557});
    EXPECT_EQ(got[0].get("1").getDouble(), 1006.0);
    EXPECT_EQ(got[0].get("3").getDouble(), 10.0);
    got = ask(message(558, {{"1", PropertyValue(1006.0)},
                            {"2", PropertyValue(1.0)},
                            {"3", PropertyValue(200.0)},
                            {"4", PropertyValue(400.0)}}),
              3);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{71, 62, 552}));
    const DynamicProperty moved = record(got[0], "1");
    EXPECT_EQ(moved.get("ID").getDouble(), 1006.0);
    EXPECT_EQ(moved.get("Location").getString(), "Auction");
    EXPECT_EQ(got[1].get("1").getDouble(), 70.0);
    EXPECT_EQ(got[2].get("1").getString(), "MySelling");
    const DynamicProperty offered = record(got[2], "5");
    EXPECT_EQ(offered.get("Name").getString(), "Jade Ring");
    EXPECT_EQ(offered.get("Item").getDouble(), 1006.0);
    EXPECT_EQ(offered.get("NowBidPrice").getDouble(), 200.0);
    EXPECT_EQ(offered.get("BuyoutPrice").getDouble(), 400.0);
    // Five of the twelve ores: the rest stay in the bag; more than the bag holds is refused.
    got = ask(message(558, {{"1", PropertyValue(1001.0)},
                            {"2", PropertyValue(5.0)},
                            {"3", PropertyValue(20.0)},
                            {"4", PropertyValue(0.0)}}),
              3);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{71, 62, 552}));
    EXPECT_EQ(record(got[0], "1").get("Stack").getDouble(), 7.0);
    EXPECT_EQ(record(got[0], "1").get("Location").getString(), "Inventory");
    EXPECT_EQ(lots(got[2]), (std::vector<std::string>{"Healing Herb", "Jade Ring", "Iron Ore"}));
    got = ask(message(558, {{"1", PropertyValue(1001.0)},
                            {"2", PropertyValue(8.0)},
                            {"3", PropertyValue(20.0)},
                            {"4", PropertyValue(0.0)}}),
              1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{115});

    // The HUD's ladder page brings the arena group and the rows; another page only the rows.
    got = ask(message(720, {{"1", PropertyValue(std::string("ladder1"))}, {"2", PropertyValue(1.0)}}), 2);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{400, 721}));
    EXPECT_EQ(got[0].get("GroupName").getString(), "Iron Wolves");
    EXPECT_EQ(got[0].get("mn2").getString(), "Ann");
    EXPECT_EQ(got[1].get("type").getString(), "ladder1");
    EXPECT_EQ(got[1].get("l21").getString(), "Aster");
    EXPECT_TRUE(got[1].isExist("lz1"));
    EXPECT_FALSE(got[1].isExist("lz2"));
    got = ask(message(720, {{"1", PropertyValue(std::string("ladder2"))}, {"2", PropertyValue(0.0)}}), 1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{721});
    EXPECT_EQ(got[0].get("type").getString(), "ladder2");
    EXPECT_EQ(got[0].get("page").getDouble(), 0.0);
    // Renamed, the group keeps its new name, on the ladder too.
    got = ask(message(405, {{"1", PropertyValue(std::string("Iron Bears"))}}), 1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{400});
    EXPECT_EQ(got[0].get("GroupName").getString(), "Iron Bears");
    got = ask(message(720, {{"1", PropertyValue(std::string("ladder1"))}, {"2", PropertyValue(1.0)}}), 2);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{400, 721}));
    EXPECT_EQ(got[0].get("GroupName").getString(), "Iron Bears");
    EXPECT_EQ(got[1].get("l11").getString(), "Iron Bears");

    // The registration brings Ann's invitation; accepted, the team and her trade question;
    // yes, her offer; agreed, the trade ends: her ring in the bag, her herbs with the herbs
    // the bag holds, her gold joins the player's.
    got = ask(message(402, {}), 1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{249});
    EXPECT_EQ(got[0].get("2").getString(), "Ann");
    got = ask(message(241, {{"1", PropertyValue(7002.0)}}), 3);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{250, 252, 254}));
    EXPECT_EQ(got[0].get("Role2Name").getString(), "Hero");
    const std::string question = got[2].get("3").getString();
    EXPECT_TRUE(ask(message(255, {{"1", PropertyValue(std::string("another"))}}), 1).empty());
    got = ask(message(255, {{"1", PropertyValue(question)}}), 3);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{603, 610, 615}));
    EXPECT_EQ(got[2].get("1").getDouble(), 120.0);
    got = ask(message(619, {}), 4);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{620, 625, 71, 62}));
    EXPECT_EQ(record(got[2], "1").get("ID").getDouble(), 2001.0);
    const DynamicProperty herbs = record(got[2], "2");
    EXPECT_EQ(herbs.get("ID").getDouble(), 1005.0);
    EXPECT_EQ(herbs.get("Stack").getDouble(), 12.0);
    EXPECT_EQ(herbs.get("Location").getString(), "Inventory");
    EXPECT_EQ(got[3].get("1").getDouble(), 180.0);
    // Traded once: the team again brings no second offer.
    got = ask(message(241, {{"1", PropertyValue(7002.0)}}), 3);
    EXPECT_EQ(numbersOf(got), (std::vector<long long>{250, 252}));

    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));

    // Brin's group is his own, its row marked, and his teammate Gus invites him; the helm
    // Aster bought out is gone from the house for him too.
    BareClient brin(port);
    const auto askBrin = [&](const DynamicProperty& request, std::size_t answers) {
        brin.sendBag(request);
        return brin.receiveBags(3000, answers);
    };
    ASSERT_EQ(askBrin(message(33, {{"1", PropertyValue(static_cast<Integer>(2))}}), 15).size(), 15u);
    got = askBrin(message(720, {{"1", PropertyValue(std::string("ladder1"))}, {"2", PropertyValue(1.0)}}), 2);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{400, 721}));
    EXPECT_EQ(got[0].get("GroupName").getString(), "River Hawks");
    EXPECT_EQ(got[0].get("mn1").getString(), "Brin");
    EXPECT_EQ(got[1].get("l23").getString(), "Brin");
    EXPECT_EQ(got[1].get("l11").getString(), "Iron Bears");
    EXPECT_TRUE(got[1].isExist("lz3"));
    EXPECT_FALSE(got[1].isExist("lz1"));
    got = askBrin(message(402, {}), 1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{249});
    EXPECT_EQ(got[0].get("2").getString(), "Gus");
    got = askBrin(message(561, {}), 1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{552});
    EXPECT_EQ(lots(got[0]), (std::vector<std::string>{"[colour='FF9696FF']Iron Sword", "Oak Shield"}));
    got = askBrin(message(559, {{"1", PropertyValue(503.0)}, {"2", PropertyValue(300.0)}}), 1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{115});
    brin.close();
    ASSERT_TRUE(server.waitForClientGone(5000));

    ASSERT_EQ(world.failures().size(), 2u);
    for (const std::string& failure : world.failures()) {
        EXPECT_TRUE(endsWaitingForThePlayer(failure)) << failure;
    }
}

// A lot bought out leaves the list it stood on: the list comes again without it, on the
// same page, the next page still to be had; and so it is at every later browse.
TEST(DemoWorld, ALotBoughtOutLeavesItsList)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    BareClient client(port);
    join(client, 5);
    // Gold for every lot: the mail's 500 taken.
    client.sendBag(message(152, {{"1", PropertyValue(1002.0)}}));
    EXPECT_EQ(goldOf(drain(client)), 1000.0);
    struct Case {
        double lot;
        double item;
        std::string list;
        double more; // key "3": a next page to ask for
        std::vector<double> left;
    };
    const std::vector<Case> cases = {
        {503, 9003, "Weapon", 1, {501, 502}},
        {601, 9101, "Armour", 0, {602}},
        {602, 9102, "Armour", 0, {}},
        {701, 9201, "Gem", 0, {702}},
    };
    const auto ids = [](const DynamicProperty& list) {
        std::vector<double> left;
        for (int i = 4; list.isExist(std::to_string(i)); ++i) {
            left.push_back(record(list, std::to_string(i)).get("ID").getDouble());
        }
        return left;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lot);
        client.sendBag(message(559, {{"1", PropertyValue(c.lot)}, {"2", PropertyValue(0.0)}}));
        const std::vector<DynamicProperty> got = drain(client);
        ASSERT_EQ(numbersOf(got), (std::vector<long long>{71, 62, 115, 552}));
        EXPECT_EQ(itemsOf(got).count(c.item), 1u);
        const DynamicProperty& list = got[3];
        EXPECT_EQ(list.get("1").getString(), c.list);
        EXPECT_EQ(list.get("2").getDouble(), 1.0);
        EXPECT_EQ(list.get("3").getDouble(), c.more);
        EXPECT_EQ(ids(list), c.left);
        // Browsed again, the list is as the buyout left it.
        client.sendBag(message(551, {{"1", PropertyValue(c.list)}, {"3", PropertyValue(0.0)}}));
        const std::vector<DynamicProperty> again = drain(client);
        ASSERT_EQ(numbersOf(again), std::vector<long long>{552});
        EXPECT_EQ(ids(again[0]), c.left);
    }
    // The search finds the sword, still there; once bought out by another, no more.
    client.sendBag(message(555, {{"1", PropertyValue(std::string("sword"))}}));
    std::vector<DynamicProperty> found = drain(client);
    ASSERT_EQ(numbersOf(found), std::vector<long long>{552});
    EXPECT_EQ(ids(found[0]), std::vector<double>{501});
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    BareClient brin(port);
    join(brin, 2);
    brin.sendBag(message(559, {{"1", PropertyValue(501.0)}, {"2", PropertyValue(500.0)}}));
    EXPECT_EQ(goldOf(drain(brin)), 0.0);
    brin.sendBag(message(555, {{"1", PropertyValue(std::string("sword"))}}));
    found = drain(brin);
    ASSERT_EQ(numbersOf(found), std::vector<long long>{552});
    EXPECT_TRUE(ids(found[0]).empty());
    brin.close();
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_EQ(world.unanswered(), std::vector<std::string>{});
}

// What a player asks of the world (a cheaper and a dearer thing of every kind that costs
// gold, a reward twice): each paid for while the gold covers it, and refused, with the
// reason as an error and the gold as it was, once it does not.
TEST(DemoWorld, RefusesWhatTheGoldDoesNotCoverAndKeepsTheGold)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    BareClient client(port);
    join(client, 5);
    const auto flt = [](double value) { return PropertyValue(value); };
    const auto text = [](const char* value) { return PropertyValue(std::string(value)); };
    struct Step {
        const char* what;
        DynamicProperty request;
        std::vector<long long> answers;
        double gold;        // in the 62 that comes, -1 for none
        const char* reason; // part of the refusal's text, "" for none
    };
    const std::vector<Step> steps = {
        {"Oric hired for 400", message(661, {{"1", flt(3)}}), {62, 662}, 100, ""},
        {"Oric again, 100 left", message(661, {{"1", flt(3)}}), {115}, -1, "400"},
        {"the Jade Ring for 250",
         message(710, {{"1", text("ring-2")}, {"2", flt(1)}, {"3", text("")}}),
         {115},
         -1,
         "250"},
        {"a bid of 200", message(560, {{"1", flt(501)}, {"2", flt(200)}}), {115}, -1, "bid"},
        {"a bid below the lowest", message(560, {{"1", flt(501)}, {"2", flt(20)}}), {115}, -1, "lowest"},
        {"the helm bought out for 300", message(559, {{"1", flt(503)}, {"2", flt(300)}}), {115}, -1, "buy"},
        {"the sword upgraded for 150",
         message(87, {{"1", flt(1003)}, {"4", flt(0)}, {"5", text("")}}),
         {115, 89},
         -1,
         "150"},
        {"the sword plan forged for 100", message(86, {{"1", text("item_1002.lua")}}), {71, 62, 115}, 0, ""},
        {"a steel bar for 20", message(776, {{"1", flt(1)}, {"2", flt(1)}}), {115}, -1, "20"},
        {"five more slots for 100", message(75, {{"1", flt(5)}}), {115}, -1, "100"},
        {"an offer's deposit of 10",
         message(558, {{"1", flt(1001)}, {"2", flt(7)}, {"3", flt(1)}, {"4", flt(0)}}),
         {115},
         -1,
         "deposit"},
        {"the ring on delivery for 200", message(152, {{"1", flt(1003)}}), {115}, -1, "200"},
        {"50 offered in a trade", message(613, {{"1", flt(50)}}), {}, -1, ""},
        {"the trade agreed", message(619, {}), {115, 615}, -1, "offered"},
        {"the daily reward", message(762, {{"1", flt(1)}}), {62, 761}, 100, ""},
        {"the daily reward again", message(762, {{"1", flt(1)}}), {115, 761}, -1, "claimed"},
        {"the second daily reward, its points not reached",
         message(762, {{"1", flt(2)}}),
         {115, 761},
         -1,
         "points"},
        {"nothing offered in the trade", message(613, {{"1", flt(0)}}), {}, -1, ""},
        {"the trade agreed now", message(619, {}), {620, 625, 71, 62}, 220, ""},
        {"a steel bar now", message(776, {{"1", flt(1)}, {"2", flt(1)}}), {71, 62, 115}, 200, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        client.sendBag(step.request);
        const std::vector<DynamicProperty> got = client.receiveBags(
            step.answers.empty() ? 300 : 3000, std::max<std::size_t>(1, step.answers.size()));
        ASSERT_EQ(numbersOf(got), step.answers);
        // Nothing else answers it: a refused purchase takes no gold and gives nothing.
        EXPECT_TRUE(client.receiveBags(100).empty());
        for (const DynamicProperty& answer : got) {
            if (answer.get("0").getInteger() == 62) {
                EXPECT_EQ(answer.get("1").getDouble(), step.gold);
            }
            if (answer.get("0").getInteger() == 115 && *step.reason) {
                EXPECT_EQ(answer.get("2").getString(), "error");
                EXPECT_NE(answer.get("1").getString().find("displayAtChatbox"), std::string::npos);
                EXPECT_NE(answer.get("1").getString().find("displayAtTop"), std::string::npos);
                EXPECT_NE(answer.get("3").getString().find(step.reason), std::string::npos)
                    << answer.get("3").getString();
            }
        }
    }
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_EQ(world.unanswered(), std::vector<std::string>{});
}

// The mailbox is the role's: a mail opened is read, the keeper's 500 gold taken once, Bob's
// ring paid for on delivery and in the bag, a mail deleted gone; so it is at the next join.
TEST(DemoWorld, TheMailboxKeepsWhatWasTakenFromIt)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    const auto mailbox = [](BareClient& client) {
        client.sendBag(message(43, {{"1", PropertyValue(std::string("city"))}}));
        std::map<double, DynamicProperty> mails;
        for (const DynamicProperty& box : numbered(drain(client), 164)) {
            for (const auto& entry : box) {
                if (entry.first != "0") {
                    const DynamicProperty mail = record(box, entry.first);
                    if (mail.isExist("ID")) {
                        mails[mail.get("ID").getDouble()] = mail;
                    }
                }
            }
        }
        return mails;
    };
    {
        BareClient client(port);
        join(client, 5);
        const std::map<double, DynamicProperty> mails = mailbox(client);
        ASSERT_EQ(mails.size(), 3u);
        EXPECT_EQ(mails.at(1002).get("AttachedMoney").getDouble(), 500.0);
        client.sendBag(message(151, {{"1", PropertyValue(1001.0)}}));
        std::vector<DynamicProperty> got = drain(client);
        ASSERT_EQ(numbersOf(got), std::vector<long long>{165});
        EXPECT_EQ(record(got[0], "1").get("IsRead").getDouble(), 1.0);
        client.sendBag(message(152, {{"1", PropertyValue(1002.0)}}));
        got = drain(client);
        ASSERT_EQ(numbersOf(got), (std::vector<long long>{62, 165}));
        EXPECT_EQ(goldOf(got), 1000.0);
        EXPECT_EQ(record(got[1], "1").get("AttachedMoney").getDouble(), 0.0);
        // Taken once: a second time there is nothing attached.
        client.sendBag(message(152, {{"1", PropertyValue(1002.0)}}));
        EXPECT_EQ(numbersOf(drain(client)), std::vector<long long>{115});
        client.sendBag(message(152, {{"1", PropertyValue(1003.0)}}));
        got = drain(client);
        ASSERT_EQ(numbersOf(got), (std::vector<long long>{62, 71, 165}));
        EXPECT_EQ(goldOf(got), 800.0);
        EXPECT_EQ(itemsOf(got).at(3001).get("Location").getString(), "Inventory");
        client.sendBag(message(150, {{"1", PropertyValue(1001.0)}}));
        got = drain(client);
        ASSERT_EQ(numbersOf(got), std::vector<long long>{163});
        EXPECT_EQ(got[0].get("1").getDouble(), 1001.0);
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
    {
        BareClient client(port);
        EXPECT_EQ(goldOf(join(client, 5)), 800.0);
        const std::map<double, DynamicProperty> mails = mailbox(client);
        EXPECT_EQ(mails.count(1001), 0u);
        ASSERT_EQ(mails.count(1003), 1u);
        EXPECT_EQ(mails.at(1003).get("AttachedItem").getDouble(), 0.0);
        EXPECT_EQ(mails.at(1002).get("AttachedMoney").getDouble(), 0.0);
        client.sendMessage(154);
        EXPECT_EQ(numbersOf(drain(client)), (std::vector<long long>{163, 163}));
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
    EXPECT_EQ(world.unanswered(), std::vector<std::string>{});
}
// The role a player created and the friends accepted or removed are the world's: after a
// log out and in, on a connection of its own, the list names the role, the role joins by
// that name, in no army, and the friends are as the player left them.
TEST(DemoWorld, KeepsTheRoleCreatedAndTheFriendsOverLogins)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    const auto friendsOf = [](const std::vector<DynamicProperty>& got) {
        std::vector<std::string> friends;
        for (const DynamicProperty& bag : numbered(got, 184)) {
            friends.push_back(bag.get("1").getString() + " " + bag.get("2").getString());
        }
        return friends;
    };
    const auto roleNames = [](const DynamicProperty& list) {
        std::vector<std::string> names;
        for (const char* key : {"Role2", "Role5", "Role9"}) {
            if (list.isExist(key)) {
                names.push_back(record(list, key).get("Name").getString());
            }
        }
        return names;
    };
    const DynamicProperty city = message(43, {{"1", PropertyValue(std::string("city"))}});
    struct Login {
        const char* what;
        std::vector<std::string> roles;   // on the list
        std::vector<std::string> friends; // with the first city
        std::vector<std::string> asked;   // the friend list asked for
    };
    const std::vector<Login> logins = {
        {"the first",
         {"Brin", "Aster"},
         {"profile c-7", "login_status c-7", "profile c-8", "request_friend c-9"},
         {}},
        {"after the log out",
         {"Brin", "Aster", "Wren"},
         {"profile c-7", "login_status c-7", "profile c-9", "login_status c-9"},
         // Profiles only: who is in the game came with the city, and a status again would
         // be news of another log-in.
         {"profile c-7", "profile c-9"}},
    };
    for (const Login& login : logins) {
        SCOPED_TRACE(login.what);
        BareClient client(port);
        client.login();
        const std::vector<DynamicProperty> listed = client.receiveBags(5000, 10);
        ASSERT_EQ(numbersOf(listed), (std::vector<long long>{28, 25, 25, 25, 25, 25, 25, 25, 25, 30}));
        EXPECT_EQ(roleNames(listed.back()), login.roles);
        if (login.roles.size() == 2) {
            client.sendBag(message(31, {{"1", PropertyValue(std::string("Wren"))}}));
            const std::vector<DynamicProperty> created = client.receiveBags(3000);
            ASSERT_EQ(numbersOf(created), std::vector<long long>{30});
            EXPECT_EQ(roleNames(created[0]), (std::vector<std::string>{"Brin", "Aster", "Wren"}));
        }
        const std::vector<DynamicProperty> joined = join(client, 9);
        ASSERT_EQ(numbered(joined, 61).size(), 1u);
        EXPECT_EQ(numbered(joined, 61)[0].get("CharName").getString(), "Wren");
        EXPECT_EQ(numbered(joined, 61)[0].get("ArmyName").getString(), "");
        EXPECT_EQ(goldOf(joined), 500.0);
        client.sendBag(city);
        EXPECT_EQ(friendsOf(drain(client)), login.friends);
        if (login.asked.empty()) {
            // Cid accepted, Ann removed; Cid's request answered twice changes nothing more.
            client.sendBag(message(183, {{"1", PropertyValue(std::string("accept_Friend"))},
                                         {"2", PropertyValue(std::string("c-9"))}}));
            EXPECT_EQ(friendsOf(client.receiveBags(3000, 2)),
                      (std::vector<std::string>{"profile c-9", "login_status c-9"}));
            for (const char* request : {"accept_Friend", "reject_Friend"}) {
                client.sendBag(message(183, {{"1", PropertyValue(std::string(request))},
                                             {"2", PropertyValue(std::string("c-9"))}}));
            }
            client.sendBag(message(183, {{"1", PropertyValue(std::string("remove_Friend"))},
                                         {"2", PropertyValue(std::string("c-8"))}}));
            EXPECT_TRUE(client.receiveBags(300).empty());
        } else {
            client.sendBag(message(183, {{"1", PropertyValue(std::string("friend_list"))}}));
            EXPECT_EQ(friendsOf(client.receiveBags(3000, login.asked.size())), login.asked);
        }
        // A second city on the same connection brings the friends no more.
        client.sendBag(city);
        EXPECT_TRUE(friendsOf(drain(client)).empty());
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
    EXPECT_EQ(world.failures(), std::vector<std::string>{});
    EXPECT_EQ(world.unanswered(), std::vector<std::string>{});
}

// The requests of the screens that show the world's data, each with its answer: the
// character's detail, the tooltips of a star, a card and the forge's items, the stamina's
// charge, a quest's details, the tactics rows, a live battle begun, and those that need no
// answer (a walk, a keep-alive, a replay begun, an agreement withdrawn).
TEST(DemoWorld, AnswersTheRequestsOfEveryScreen)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    BareClient client(port);
    join(client, 5);
    const auto flt = [](double value) { return PropertyValue(value); };
    const auto text = [](const std::string& value) { return PropertyValue(value); };
    const auto tip = [&](const char* kind, const PropertyValue& id) {
        return message(14, {{"1", text(kind)}, {"2", id}, {"3", flt(0)}, {"4", flt(101)}});
    };
    const auto card = [&](double row, const char* name, const std::vector<PropertyValue>& params) {
        DynamicProperty request = message(210, {{"1", flt(101)}, {"2", flt(row)}, {"3", text(name)}});
        for (std::size_t i = 0; i < params.size(); ++i) {
            request.set(std::to_string(4 + i), params[i]);
        }
        return request;
    };
    struct Step {
        const char* what;
        DynamicProperty request;
        std::vector<long long> answers;
        std::map<std::string, std::string> shown;     // texts of the last answer, each holding its part
        std::map<std::string, std::string> character; // texts of the character in a 202
    };
    const std::vector<Step> steps = {
        {"Ayla's detail", message(740, {{"1", flt(101)}}), {741}, {{"2", "Ayla, level 10"}}, {}},
        {"Ivo's detail", message(740, {{"1", flt(109)}}), {741}, {{"2", "Ivo, level 34"}}, {}},
        {"a star's tooltip", tip("Talent", text("A6")), {15}, {{"3", "Talent"}, {"4", "Wisdom (A6)"}}, {}},
        {"a card's tooltip", tip("Card", text("C_Always")), {15}, {{"3", "Card"}, {"4", "Always"}}, {}},
        {"the forge's item", tip("NoCompareItem", flt(1003)), {15}, {{"4", "Iron Sword\nAttack 12"}}, {}},
        {"a worn item", tip("Item", flt(5022)), {15}, {{"4", "Chain Mail\nDefence 10"}}, {}},
        {"a recipe's material", tip("Model", text("item_1001.lua")), {15}, {{"4", "Iron Ore"}}, {}},
        {"the charge's tooltip", message(714, {}), {715}, {{"1", "left: 3"}}, {}},
        {"a potion drunk", message(716, {}), {61, 715}, {{"1", "left: 2"}}, {}},
        {"a second", message(716, {}), {61, 715}, {{"1", "left: 1"}}, {}},
        {"the last", message(716, {}), {61, 715}, {{"1", "No stamina potions left"}}, {}},
        {"none left", message(716, {}), {115, 715}, {{"1", "No stamina potions left"}}, {}},
        {"the tooltip with none left", message(714, {}), {715}, {{"1", "No stamina potions left"}}, {}},
        {"a quest's details",
         message(281, {{"1", text("side_herbs")}}),
         {280},
         {{"Name", "Herbs for Mira"}},
         {}},
        {"Always on the first row",
         card(1, "C_Always", {}),
         {202},
         {},
         {{"CondCardName1", "C_Always"}, {"CondCardParam1", "VEC:"}}},
        {"low health on the second",
         card(2, "C_HP", {text("50")}),
         {202},
         {},
         {{"CondCardName2", "C_HP"}, {"CondCardParam2", "VEC:8|str:NTA=|"}}},
        {"a strike on a third row",
         card(3, "A_Strike", {}),
         {202, 202},
         {},
         {{"ActionCardName3", "A_Strike"}, {"ActionCardParam3", "VEC:"}, {"UsedTactics", "3.0"}}},
        {"a card no one has", card(1, "C_Nothing", {}), {115}, {{"3", "no such tactics card"}}, {}},
        {"the first row cleared",
         message(213, {{"1", flt(101)}, {"2", flt(1)}}),
         {202},
         {},
         {{"CondCardName1", ""}, {"ActionCardName1", ""}}},
        {"a row moved up", message(211, {{"1", flt(101)}, {"2", flt(2)}}), {115}, {{"3", "order"}}, {}},
        {"a live battle begun", message(309, {}), {310}, {}, {}},
        {"a replay begun", message(313, {}), {}, {}, {}},
        {"a walk", message(53, {{"1", flt(0)}, {"2", flt(2600)}, {"3", flt(1950)}}), {}, {}, {}},
        {"a keep-alive", message(10, {{"1", flt(1)}}), {}, {}, {}},
        {"an item offered to Ann", message(605, {{"1", flt(1003)}}), {607}, {{"2", "nothing in return"}}, {}},
        {"an agreement withdrawn", message(617, {}), {}, {}, {}},
        {"the trade left", message(623, {}), {625}, {}, {}},
        {"a report's reward", message(644, {{"1", flt(104)}}), {115}, {{"3", "collected"}}, {}},
        {"two items meeting", message(82, {{"1", flt(1001)}, {"2", flt(1005)}}), {83}, {}, {}},
        {"an item sold", message(711, {{"1", flt(1004)}}), {115}, {{"3", "bought"}}, {}},
        {"an item destroyed", message(81, {{"1", flt(1004)}}), {71}, {}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        client.sendBag(step.request);
        const std::vector<DynamicProperty> got = client.receiveBags(
            step.answers.empty() ? 300 : 3000, std::max<std::size_t>(1, step.answers.size()));
        ASSERT_EQ(numbersOf(got), step.answers);
        EXPECT_TRUE(client.receiveBags(100).empty());
        for (const auto& [key, part] : step.shown) {
            ASSERT_TRUE(got.back().isExist(key)) << key;
            EXPECT_NE(got.back().get(key).getString().find(part), std::string::npos)
                << got.back().get(key).getString();
        }
        // The character's keys as the client merges them, from every 202 of the answer.
        DynamicProperty character;
        for (const DynamicProperty& answer : numbered(got, 202)) {
            const DynamicProperty part = record(answer, "1");
            EXPECT_EQ(part.get("ID").getDouble(), 101.0);
            for (const auto& entry : part) {
                character.set(entry.first, entry.second);
            }
        }
        for (const auto& [key, value] : step.character) {
            ASSERT_TRUE(character.isExist(key)) << key;
            const PropertyValue& held = character.get(key);
            EXPECT_EQ(held.type() == 3 ? held.getString() : held.marshaling2HumanRead(), value) << key;
        }
    }
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    EXPECT_EQ(world.unanswered(), std::vector<std::string>{});
}

// A tactics card set (210) comes back as the character's changed keys (202): the card and its
// settings under the row's condition or action keys, the empty third row put in use; an
// unknown card is refused with a notice (115). "Enemy in range" is set by its choice's number
// and held by its name, in the client's language.
TEST(DemoWorld, ATacticsCardSetComesBackAsTheCharactersRow)
{
    for (const char* language : {"ENG", "CHS"}) {
        SCOPED_TRACE(language);
        std::map<std::string, std::string> names = kWorldNames;
        names["LANGUAGE"] = language;
        ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", names);
        TestGameServer server;
        const std::uint16_t port = server.start();
        world.playOn(server);
        BareClient client(port);
        ASSERT_TRUE(client.connected);
        join(client, 5);
        const bool chinese = std::string(language) == "CHS";
        // "VEC:" and the one text's entry.
        const auto vector = [](const std::string& text) {
            std::string entry;
            DynamicProperty one;
            one.set("k", PropertyValue(text));
            one.marshaling(entry);
            return "VEC:" + entry.substr(std::string("DP:k|").size());
        };
        struct Case {
            double character, row;
            std::string card;
            std::vector<PropertyValue> settings;
            // The keys of the one character bag that comes back; empty: no answer.
            std::map<std::string, std::string> texts;
            double usedTactics; // 0: not in the answer
        };
        const std::vector<Case> cases = {
            {101, 1, "C_Always", {}, {{"CondCardName1", "C_Always"}, {"CondCardParam1", "VEC:"}}, 0},
            {102,
             2,
             "C_Range",
             {PropertyValue(2.0)},
             {{"CondCardName2", "C_Range"},
              {"CondCardParam2", vector(chinese ? "\xE8\xBF\x9C\xE5\xA4\x84" : "Far")}},
             0},
            {102,
             2,
             "C_Range",
             {PropertyValue(1.0)},
             {{"CondCardName2", "C_Range"},
              {"CondCardParam2", vector(chinese ? "\xE8\xBF\x91\xE5\xA4\x84" : "Near")}},
             0},
            {103, 2, "A_Guard", {}, {{"ActionCardName2", "A_Guard"}, {"ActionCardParam2", "VEC:"}}, 0},
            {101, 3, "A_Shoot", {}, {{"ActionCardName3", "A_Shoot"}, {"ActionCardParam3", "VEC:"}}, 3},
            {101,
             1,
             "C_HP",
             {PropertyValue(50.0)},
             {{"CondCardName1", "C_HP"}, {"CondCardParam1", "VEC:6|flt:50|"}},
             0},
            {101, 1, "X_Unknown", {}, {}, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.card + " on row " + std::to_string(static_cast<int>(c.row)));
            std::map<std::string, PropertyValue> values{
                {"1", PropertyValue(c.character)}, {"2", PropertyValue(c.row)}, {"3", PropertyValue(c.card)}};
            for (std::size_t i = 0; i < c.settings.size(); ++i) {
                values[std::to_string(4 + i)] = c.settings[i];
            }
            client.sendBag(message(210, values));
            if (c.texts.empty()) {
                const std::vector<DynamicProperty> refused = client.receiveBags(3000, 1);
                ASSERT_EQ(numbersOf(refused), std::vector<long long>{115});
                continue;
            }
            const std::size_t expected = c.usedTactics > 0 ? 2 : 1;
            std::vector<DynamicProperty> got = client.receiveBags(3000, expected);
            ASSERT_EQ(got.size(), expected);
            DynamicProperty merged;
            for (const DynamicProperty& answer : got) {
                ASSERT_EQ(answer.get("0").getInteger(), 202);
                ASSERT_FALSE(answer.isExist("2"));
                const DynamicProperty character = record(answer, "1");
                EXPECT_EQ(character.get("ID").getDouble(), c.character);
                for (const auto& [key, value] : character) {
                    merged.set(key, value);
                }
            }
            for (const auto& [key, text] : c.texts) {
                ASSERT_TRUE(merged.isExist(key)) << key;
                EXPECT_EQ(merged.get(key).getString(), text) << key;
            }
            if (c.usedTactics > 0) {
                EXPECT_EQ(merged.get("UsedTactics").getDouble(), c.usedTactics);
            } else {
                EXPECT_FALSE(merged.isExist("UsedTactics"));
            }
        }
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
        EXPECT_EQ(world.unanswered(), std::vector<std::string>{});
    }
}

} // namespace
