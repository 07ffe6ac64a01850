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
         "line 2: wait 11: an answer plays bag, hex, sleep, add, set, keep, session and startup only",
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

// The demo worlds as the run command starts them.
const std::map<std::string, std::string> kWorldNames = {
    {"CONTENT", QOR_CONTENT_DIR}, {"REPLAY_URL", "http://127.0.0.1:9/demo-battle.qorreplay.7z"}};

// A run of the login that ended in one of its waits for the player (to join, to be in the
// city) when the connection ended: a bare client plays only part of the login.
bool endsWaitingForThePlayer(const std::string& failure)
{
    return failure.rfind("login.txt line ", 0) == 0 && failure.find(": wait ") != std::string::npos &&
           failure.find(": the client sent no message ") != std::string::npos;
}

TEST(DemoWorld, EveryLineOfBothWorldsLoadsAndDecodes)
{
    for (const char* file : {"demo-world.txt", "demo-world-bad.txt"}) {
        const ServerScript world =
            ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/" + std::string(file), kWorldNames);
        EXPECT_EQ(world.problems(), std::vector<std::string>{}) << file;
        const std::vector<long long> answered = world.answered();
        for (long long number :
             {14, 43, 49, 86, 87, 88, 90, 92, 102, 191, 241, 255, 301, 402, 405, 551, 553, 555, 556, 558, 559,
              560, 561, 619, 643, 647, 661, 700, 702, 704, 710, 720, 760, 762, 776, 205, 208,
              // The login, the keep-alive and the queue's poll; the log out's hand-over; a walk.
              110, 10, 27, 31, 73, 176, 53,
              // The friends, the tactics rows, a quest's details, a live battle and a replay begun.
              183, 210, 211, 212, 213, 281, 308, 309, 313,
              // The trade's offer, the reports' rewards, the stamina and the character's detail.
              605, 611, 613, 617, 623, 644, 650, 714, 716, 740,
              // A mail sent.
              153}) {
            EXPECT_NE(std::find(answered.begin(), answered.end(), number), answered.end())
                << file << ": " << number;
        }
        // Without the build's content the battle cannot be found.
        const ServerScript alone = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/" + std::string(file));
        EXPECT_FALSE(alone.loadErrors().empty()) << file;
    }
}

// Each role of the list, and one created on the same connection, joins as itself: the
// admission, the own role with the list's name and level, the tactics cards and sets, the
// role's own three characters, each with its equipment, looks and tactics rows, then the
// gold, the bag and the city; a number not on the list is not admitted.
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
        // The forge's recipes and the talent chart come to every role, before its characters.
        std::vector<long long> expected{39, 61, 214, 215, 216, 232, 775, 207, 202, 62, 74, 72, 40};
        if (!c.army.empty()) {
            expected.push_back(139);
            expected.insert(expected.end(), c.afterArmy.begin(), c.afterArmy.end());
        }
        std::vector<DynamicProperty> got = client.receiveBags(3000, expected.size());
        // A role without an army gets nothing after the city.
        if (c.army.empty()) {
            const std::vector<DynamicProperty> more = client.receiveBags(300, expected.size() + 1);
            got.insert(got.end(), more.begin(), more.end());
        }
        ASSERT_EQ(numbersOf(got), expected);
        // The army's members in the order of their role ids, the own role among them.
        std::vector<std::string> members;
        if (!c.army.empty()) {
            const DynamicProperty& list = got[13];
            for (const auto& entry : {"5002", "5005", "7001", "7002", "7003", "7011", "7012"}) {
                if (!list.isExist(entry)) {
                    continue;
                }
                const std::string blob = list.get(entry).getString();
                DynamicProperty member;
                member.unmarshalingByteArray(blob.data(), blob.size());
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
            EXPECT_EQ(got[14].get("2").getString(), "Army");
            EXPECT_EQ(got[14].get("5").getDouble(), 7003.0);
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
            const std::string blob = got[2].get(std::to_string(n)).getString();
            DynamicProperty card;
            card.unmarshalingByteArray(blob.data(), blob.size());
            catalogue.push_back(card.get("ID").getString());
        }
        // The chart's stars, which the characters' learned stars name.
        std::map<PropertyValue, PropertyValue> chart;
        unmarshalingMap(got[7].get("1").getString(), chart);
        const DynamicProperty& characters = got[8];
        EXPECT_FALSE(characters.isExist("Other"));
        EXPECT_FALSE(characters.isExist("4"));
        for (std::size_t i = 0; i < c.characters.size(); ++i) {
            const std::string blob = characters.get(std::to_string(i + 1)).getString();
            DynamicProperty character;
            character.unmarshalingByteArray(blob.data(), blob.size());
            const std::string looks = character.get("Avatar").getString();
            DynamicProperty avatar;
            avatar.unmarshalingByteArray(looks.data(), looks.size());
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
    std::vector<std::string> lines;
    ASSERT_TRUE(ServerScript::readFile(QOR_GAME_SERVER_SCRIPTS "/login.txt", lines));
    const auto listLine = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("bag 1 DP:0|6|int:30|", 0) == 0;
    });
    ASSERT_NE(listLine, lines.end());
    DynamicProperty list;
    list.unmarshaling(listLine->substr(std::string("bag 1 ").size()));
    for (const Case& c : {cases[0], cases[1]}) {
        const std::string record = list.get("Role" + std::to_string(static_cast<int>(c.number))).getString();
        DynamicProperty role;
        role.unmarshalingByteArray(record.data(), record.size());
        EXPECT_EQ(role.get("Name").getString(), c.name);
        EXPECT_EQ(static_cast<double>(role.get("Level").getInteger()), c.level);
    }

    BareClient client(port);
    client.sendBag(message(33, {{"1", PropertyValue(static_cast<Integer>(7))}}));
    EXPECT_TRUE(client.receiveBags(500).empty());
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    // Every connection ended in one of the login's waits for the player, and nothing else failed.
    const std::vector<std::string> failures = world.failures();
    EXPECT_EQ(failures.size(), cases.size() + 1);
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
        // The admission down to the city (40): Brin has an army, whose list follows.
        std::vector<DynamicProperty> got = client.receiveBags(5000, 14);
        ASSERT_EQ(got.size(), 14u);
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
        while (!std::all_of(expected.begin(), expected.end(), has) && std::chrono::steady_clock::now() < end) {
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

// The generated battle's bag lines of one message number.
std::size_t battleLines(long long number)
{
    std::vector<std::string> lines;
    EXPECT_TRUE(ServerScript::readFile(QOR_CONTENT_DIR "/Battle/battle-live.txt", lines));
    const std::string prefix = "bag 1 DP:0|" + std::to_string(std::to_string(number).size() + 4) +
                               "|int:" + std::to_string(number) + "|";
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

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
        const std::string record = got[0].get(key).getString();
        DynamicProperty role;
        role.unmarshalingByteArray(record.data(), record.size());
        names.push_back(role.get("Name").getString());
        if (names.back() == "Wren") {
            EXPECT_EQ(role.get("Level").getDouble(), 1.0);
            EXPECT_EQ(role.get("RoleID").getDouble(), 9.0);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Brin", "Aster", "Wren"}));
    EXPECT_TRUE(got[0].isExist("DefaultEquip"));

    // A chat line comes back from Runner in the same room.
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

    // A purchase is confirmed with the bought item's name; the ring then lies in the bag, and
    // its price is taken from the gold.
    client.sendBag(message(710, {{"1", PropertyValue(std::string("ring-2"))},
                                 {"2", PropertyValue(1.0)},
                                 {"3", PropertyValue(std::string())}}));
    got = client.receiveBags(3000, 4);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{115, 71, 72, 62}));
    EXPECT_EQ(got[3].get("1").getDouble(), 250.0);
    EXPECT_EQ(got[3].get("2").getDouble(), 40.0);
    EXPECT_EQ(got[0].get("3").getString(), "Bought: Jade Ring");
    EXPECT_EQ(got[0].get("4").getString(), "Store");
    DynamicProperty item;
    const std::string record = got[1].get("1").getString();
    item.unmarshalingByteArray(record.data(), record.size());
    EXPECT_EQ(item.get("ID").getDouble(), 1007.0);
    EXPECT_EQ(item.get("Name").getString(), "Jade Ring");
    EXPECT_NE(got[2].get("1").getString().find("flt:1007|5|int:6|"), std::string::npos);

    // The role joins (the created one) and reports the city ready: with the city's people and
    // the gift's countdown come, once, the friends (Hero and Ann, and Cid who asks to be one),
    // the charge button's tooltip, the map room, the mail and the quests.
    client.sendBag(message(33, {{"1", PropertyValue(9.0)}}));
    EXPECT_FALSE(client.receiveBags(1500, 1000).empty());
    client.sendBag(message(43, {{"1", PropertyValue(std::string("city"))}}));
    got = client.receiveBags(3000, 20);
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

    // A battle, fought as the role joined: its start table, then every batch of the
    // generated stream.
    client.sendBag(
        message(301, {{"1", PropertyValue(1.0)}, {"2", PropertyValue(1.0)}, {"3", PropertyValue(1.0)}}));
    const std::size_t batches = battleLines(501);
    ASSERT_GT(batches, 0u);
    got = client.receiveBags(5000, 1 + batches);
    std::vector<long long> expected(1 + batches, 501);
    expected[0] = 500;
    EXPECT_EQ(numbersOf(got), expected);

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
    DynamicProperty report;
    const std::string reportRecord = got[1].get("1").getString();
    report.unmarshalingByteArray(reportRecord.data(), reportRecord.size());
    EXPECT_EQ(report.get("ID").getDouble(), 104.0);
    EXPECT_EQ(report.get("IsWin").getDouble(), 1.0);
    EXPECT_EQ(report.get("IsRecvReward").getDouble(), 1.0);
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
    got = client.receiveBags(3000, 10);
    // With them the online gift's countdown (193).
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{56, 51, 51, 51, 55, 55, 55, 55, 50, 193}));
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

    // The replay asked for is the one the run command names.
    client.sendBag(message(647, {{"1", PropertyValue(104.0)}}));
    got = client.receiveBags(3000);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{648});
    EXPECT_EQ(got[0].get("1").getString(), "http://127.0.0.1:9/demo-battle.qorreplay.7z");
    EXPECT_EQ(got[0].get("2").getString(), "demo-battle");

    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    // The client played the login through: nothing failed, and every request was answered.
    EXPECT_EQ(world.failures(), std::vector<std::string>{});
    EXPECT_EQ(world.unanswered(), std::vector<std::string>{});
}

// The record a list entry carries in the binary form.
DynamicProperty record(const DynamicProperty& list, const std::string& key)
{
    const std::string blob = list.get(key).getString();
    DynamicProperty bag;
    bag.unmarshalingByteArray(blob.data(), blob.size());
    return bag;
}

// The auction house browsed, bid in and sold in, the gold following each; the arena group
// and the ladder's rows; the team invitation that the registration brings, and Ann's trade.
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
    // her army (15 messages).
    ASSERT_EQ(ask(message(33, {{"1", PropertyValue(static_cast<Integer>(5))}}), 15).size(), 15u);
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
    // A bid of 120 on the sword holds 120 of the 500; the helm bought out for 300.
    got = ask(message(560, {{"1", PropertyValue(501.0)}, {"2", PropertyValue(120.0)}}), 2);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{62, 115}));
    EXPECT_EQ(got[0].get("1").getDouble(), 380.0);
    got = ask(message(559, {{"1", PropertyValue(503.0)}, {"2", PropertyValue(300.0)}}), 3);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{62, 115, 552}));
    EXPECT_EQ(got[0].get("1").getDouble(), 80.0);
    // The ring's tooltip names it first: the offer window shows that name.
    got = ask(message(14, {{"1", PropertyValue(std::string("Item"))},
                           {"2", PropertyValue(1006.0)},
                           {"3", PropertyValue(0.0)},
                           {"4", PropertyValue(101.0)}}),
              1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{15});
    EXPECT_EQ(got[0].get("1").getDouble(), 1006.0);
    EXPECT_EQ(got[0].get("4").getString().rfind("Jade Ring\n", 0), 0u);
    // The ring may be offered for 10; offered, it is the own second lot at the player's prices.
    got = ask(message(556, {{"1", PropertyValue(1006.0)}, {"2", PropertyValue(1.0)}}), 1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{557});
    EXPECT_EQ(got[0].get("1").getDouble(), 1006.0);
    EXPECT_EQ(got[0].get("3").getDouble(), 10.0);
    got = ask(message(558, {{"1", PropertyValue(1006.0)},
                            {"2", PropertyValue(1.0)},
                            {"3", PropertyValue(200.0)},
                            {"4", PropertyValue(400.0)}}),
              3);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{62, 552, 71}));
    EXPECT_EQ(got[0].get("1").getDouble(), 70.0);
    EXPECT_EQ(got[1].get("1").getString(), "MySelling");
    const DynamicProperty offered = record(got[1], "5");
    EXPECT_EQ(offered.get("Name").getString(), "Jade Ring");
    EXPECT_EQ(offered.get("Item").getDouble(), 1006.0);
    EXPECT_EQ(offered.get("NowBidPrice").getDouble(), 200.0);
    EXPECT_EQ(offered.get("BuyoutPrice").getDouble(), 400.0);
    // The whole ring left the bag for the house; part of the ore's stack does not.
    const DynamicProperty moved = record(got[2], "1");
    EXPECT_EQ(moved.get("ID").getDouble(), 1006.0);
    EXPECT_EQ(moved.get("Location").getString(), "Auction");
    got = ask(message(558, {{"1", PropertyValue(1001.0)},
                            {"2", PropertyValue(5.0)},
                            {"3", PropertyValue(20.0)},
                            {"4", PropertyValue(0.0)}}),
              2);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{62, 552}));
    EXPECT_EQ(record(got[1], "5").get("Name").getString(), "Iron Ore");
    EXPECT_TRUE(client.receiveBags(300).empty());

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
    got = ask(message(405, {{"1", PropertyValue(std::string("Iron Bears"))}}), 1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{400});
    EXPECT_EQ(got[0].get("GroupName").getString(), "Iron Bears");

    // The registration brings Ann's invitation; accepted, the team and her trade question;
    // yes, her offer; agreed, the trade ends and her gold joins the player's.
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
    got = ask(message(619, {}), 5);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{620, 625, 71, 72, 62}));
    const DynamicProperty herbs = record(got[2], "2");
    EXPECT_EQ(herbs.get("ID").getDouble(), 2002.0);
    EXPECT_EQ(herbs.get("Stack").getDouble(), 7.0);
    EXPECT_EQ(herbs.get("Location").getString(), "Inventory");
    EXPECT_NE(got[3].get("1").getString().find("flt:2002|5|int:9|"), std::string::npos);
    EXPECT_EQ(got[4].get("1").getDouble(), 180.0);

    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));

    // Brin's group is his own, its row marked, and his teammate Gus invites him.
    BareClient brin(port);
    const auto askBrin = [&](const DynamicProperty& request, std::size_t answers) {
        brin.sendBag(request);
        return brin.receiveBags(3000, answers);
    };
    ASSERT_EQ(askBrin(message(33, {{"1", PropertyValue(static_cast<Integer>(2))}}), 14).size(), 14u);
    got = askBrin(message(720, {{"1", PropertyValue(std::string("ladder1"))}, {"2", PropertyValue(1.0)}}), 2);
    ASSERT_EQ(numbersOf(got), (std::vector<long long>{400, 721}));
    EXPECT_EQ(got[0].get("GroupName").getString(), "River Hawks");
    EXPECT_EQ(got[0].get("mn1").getString(), "Brin");
    EXPECT_EQ(got[1].get("l23").getString(), "Brin");
    EXPECT_TRUE(got[1].isExist("lz3"));
    EXPECT_FALSE(got[1].isExist("lz1"));
    got = askBrin(message(402, {}), 1);
    ASSERT_EQ(numbersOf(got), std::vector<long long>{249});
    EXPECT_EQ(got[0].get("2").getString(), "Gus");
    brin.close();
    ASSERT_TRUE(server.waitForClientGone(5000));

    ASSERT_EQ(world.failures().size(), 2u);
    for (const std::string& failure : world.failures()) {
        EXPECT_TRUE(endsWaitingForThePlayer(failure)) << failure;
    }
}

// The progression's screens: the forge's upgrade information and the upgrade, a forge and a
// composite, the online gift, the activity dialog and its claims, the keeper's way to the
// tavern and a hire, each answered as the player sees it, with the gold each one takes or
// gives from the 500 the connection starts with.
TEST(DemoWorld, AnswersTheProgressionScreensWithTheGoldTheyCost)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    BareClient client(port);
    const auto text = [](const char* value) { return PropertyValue(std::string(value)); };
    struct Step {
        const char* what;
        DynamicProperty request;
        std::vector<long long> answers;
        double gold; // the gold the answer's 62 sends, or -1 without one
        std::vector<std::pair<std::string, PropertyValue>> shown; // key and value of the last answer
    };
    const std::vector<Step> steps = {
        {"the iron sword's upgrade",
         message(88, {{"1", PropertyValue(1003.0)}}),
         {89},
         -1,
         {{"6", text("Iron Sword +1")}, {"3", PropertyValue(80.0)}, {"4", PropertyValue(150.0)}}},
        {"the boots' upgrade",
         message(88, {{"1", PropertyValue(1004.0)}}),
         {89},
         -1,
         {{"6", text("Leather Boots +1")}}},
        {"upgrading the sword",
         message(87, {{"1", PropertyValue(1003.0)}, {"4", PropertyValue(0.0)}, {"5", text("")}}),
         {62, 89},
         350,
         {{"6", text("Iron Sword +2")}, {"2", PropertyValue(2.0)}}},
        {"forging the sword plan", message(86, {{"1", text("item_1002.lua")}}), {115, 62}, 250, {}},
        {"two steel bars",
         message(776, {{"1", PropertyValue(1.0)}, {"2", PropertyValue(2.0)}}),
         {115, 62},
         210,
         {}},
        {"the online gift",
         message(191, {{"1", PropertyValue(0.0)}}),
         {62, 193},
         260,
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
         360,
         {{"Gift1Got", PropertyValue(1.0)}, {"WeekGift1Got", PropertyValue(0.0)}}},
        {"weekly reward 1",
         message(762, {{"2", PropertyValue(1.0)}}),
         {761},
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
         110,
         {{"1", text("Tamsin")}, {"15", PropertyValue(2.0)}}},
        {"the keeper's battle",
         message(92, {{"1", PropertyValue(-3.0)}, {"Cmd", text("battle")}}),
         {300},
         -1,
         {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        client.sendBag(step.request);
        const std::vector<DynamicProperty> got = client.receiveBags(3000, step.answers.size());
        ASSERT_EQ(numbersOf(got), step.answers);
        // Nothing else answers it.
        EXPECT_TRUE(client.receiveBags(100).empty());
        if (step.gold >= 0) {
            const auto gold = std::find_if(got.begin(), got.end(), [](const DynamicProperty& bag) {
                return bag.get("0").getInteger() == 62;
            });
            EXPECT_EQ(gold->get("1").getDouble(), step.gold);
            EXPECT_EQ(gold->get("2").getDouble(), 40.0);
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
// an open choice; OK keeps it in the character as it joined, the mark gone; Cancel gives
// the point back, once; a character without points is refused.
TEST(DemoWorld, AnswersTheTalentChartsChoicesWithTheCharactersPoints)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    BareClient client(port);
    const auto blobs = [](const DynamicProperty& answer) {
        std::vector<DynamicProperty> characters;
        for (int n = 1; answer.isExist(std::to_string(n)); ++n) {
            const std::string blob = answer.get(std::to_string(n)).getString();
            characters.emplace_back();
            characters.back().unmarshalingByteArray(blob.data(), blob.size());
        }
        return characters;
    };
    struct Step {
        const char* what;
        DynamicProperty request;
        std::size_t blobs; // in the answer (202), 0 for a refusal (115)
        bool cleared;      // the first blob empties the character
        std::string star;  // learned in the last blob, "" for none
        double points;     // in the last blob
        bool open;         // the last blob marks an open choice
    };
    const auto learn = [](double character, const char* star) {
        return message(205, {{"1", PropertyValue(character)}, {"2", PropertyValue(std::string(star))}});
    };
    const auto decide = [](double character, double ok) {
        return message(208, {{"1", PropertyValue(character)}, {"2", PropertyValue(ok)}});
    };
    const std::vector<Step> steps = {
        {"Ayla's A2 chosen", learn(101, "A2"), 1, false, "A2", 1, true},
        {"kept", decide(101, 1.0), 3, true, "A2", 1, false},
        {"Ayla's A3 chosen", learn(101, "A3"), 1, false, "A3", 0, true},
        {"undone", decide(101, 0.0), 3, true, "", 1, false},
        {"Bron's A9 chosen", learn(102, "A9"), 1, false, "A9", 0, true},
        {"Bron has no point left", learn(102, "A1"), 0, false, "", 0, false},
        {"Bron's undone", decide(102, 0.0), 3, true, "", 1, false},
        // Undone again with no choice open: no point comes back a second time.
        {"Bron's undone again", decide(102, 0.0), 3, true, "", 1, false},
        {"Bron's A9 chosen again", learn(102, "A9"), 1, false, "A9", 0, true},
        {"Bron has still no point left", learn(102, "A2"), 0, false, "", 0, false},
        {"Cyra has no points", learn(103, "A1"), 0, false, "", 0, false},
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
            // The character whole as it joined, with its stars learned then.
            EXPECT_TRUE(characters[1].isExist("Avatar"));
            EXPECT_TRUE(characters[1].isExist("Skilled/A0"));
        }
        const DynamicProperty& last = characters.back();
        EXPECT_EQ(last.get("SkillLeftPoint").getDouble(), step.points);
        EXPECT_EQ(last.isExist("Fake"), step.open);
        for (const char* star : {"A2", "A3", "A9"}) {
            EXPECT_EQ(last.isExist(std::string("Skilled/") + star), step.star == star) << star;
        }
        for (const DynamicProperty& character : characters) {
            EXPECT_EQ(character.isExist("Fake"), step.open && &character == &last);
        }
    }
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
    ASSERT_EQ(world.failures().size(), 1u);
    EXPECT_TRUE(endsWaitingForThePlayer(world.failures()[0])) << world.failures()[0];
}

// A lot bought out leaves the list it stood on: the list comes again without it, on the
// same page, the next page still to be had.
TEST(DemoWorld, ALotBoughtOutLeavesItsList)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    BareClient client(port);
    struct Case {
        double lot;
        std::string list;
        double more; // key "3": a next page to ask for
        std::vector<double> left;
    };
    const std::vector<Case> cases = {
        {501, "Weapon", 1, {502, 503}}, {503, "Weapon", 1, {501, 502}}, {601, "Armour", 0, {602}},
        {602, "Armour", 0, {601}},      {701, "Gem", 0, {702}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lot);
        client.sendBag(message(559, {{"1", PropertyValue(c.lot)}, {"2", PropertyValue(0.0)}}));
        const std::vector<DynamicProperty> got = client.receiveBags(3000, 3);
        ASSERT_EQ(numbersOf(got), (std::vector<long long>{62, 115, 552}));
        const DynamicProperty& list = got[2];
        EXPECT_EQ(list.get("1").getString(), c.list);
        EXPECT_EQ(list.get("2").getDouble(), 1.0);
        EXPECT_EQ(list.get("3").getDouble(), c.more);
        std::vector<double> left;
        for (int i = 4; list.isExist(std::to_string(i)); ++i) {
            left.push_back(record(list, std::to_string(i)).get("ID").getDouble());
        }
        EXPECT_EQ(left, c.left);
    }
    client.close();
    ASSERT_TRUE(server.waitForClientGone(5000));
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
    client.sendBag(message(33, {{"1", PropertyValue(5.0)}}));
    ASSERT_FALSE(client.receiveBags(1500, 1000).empty());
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
        {"the helm bought out for 300", message(559, {{"1", flt(503)}, {"2", flt(300)}}), {115}, -1, "buy"},
        {"the sword upgraded for 150", message(87, {{"1", flt(1003)}}), {115}, -1, "150"},
        {"the sword plan forged for 100", message(86, {{"1", text("item_1002.lua")}}), {115, 62}, 0, ""},
        {"a steel bar for 20", message(776, {{"1", flt(1)}, {"2", flt(1)}}), {115}, -1, "20"},
        {"an offer's deposit of 10", message(558, {{"1", flt(1001)}, {"2", flt(12)}}), {115}, -1, "deposit"},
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
        {"the trade agreed now", message(619, {}), {620, 625, 71, 72, 62}, 220, ""},
        {"a steel bar now", message(776, {{"1", flt(1)}, {"2", flt(1)}}), {115, 62}, 200, ""},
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

// The role a player created and the friends accepted or removed are the world's: after a
// log out and in, on a connection of its own, the list names the role, the role joins by
// that name, in no army, and the friends are as the player left them. The gold is the
// connection's, and starts again.
TEST(DemoWorld, KeepsTheRoleCreatedAndTheFriendsOverLogins)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    const auto friendsOf = [](const std::vector<DynamicProperty>& got) {
        std::vector<std::string> friends;
        for (const DynamicProperty& bag : got) {
            if (bag.get("0").getInteger() == 184) {
                friends.push_back(bag.get("1").getString() + " " + bag.get("2").getString());
            }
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
        client.sendBag(message(33, {{"1", PropertyValue(9.0)}}));
        const std::vector<DynamicProperty> joined = client.receiveBags(3000, 13);
        ASSERT_EQ(joined.size(), 13u);
        EXPECT_EQ(joined[1].get("CharName").getString(), "Wren");
        EXPECT_EQ(joined[1].get("ArmyName").getString(), "");
        EXPECT_EQ(joined[9].get("1").getDouble(), 500.0);
        client.sendBag(city);
        EXPECT_EQ(friendsOf(client.receiveBags(3000, 25)), login.friends);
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
        EXPECT_TRUE(friendsOf(client.receiveBags(1000, 11)).empty());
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
    client.sendBag(message(33, {{"1", PropertyValue(5.0)}}));
    ASSERT_FALSE(client.receiveBags(1500, 1000).empty());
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
        {"the forge's item", tip("NoCompareItem", flt(1003)), {15}, {{"4", "Iron Sword"}}, {}},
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
        for (const DynamicProperty& answer : got) {
            if (answer.get("0").getInteger() == 202) {
                const DynamicProperty part = record(answer, "1");
                EXPECT_EQ(part.get("ID").getDouble(), 101.0);
                for (const auto& entry : part) {
                    character.set(entry.first, entry.second);
                }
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

// The battle is fought as the joined role: the fighters of its first batch that are the
// player's own carry the joined role's id, each role's name but the created one's, which
// only the run knows; the enemy never shares the player's id.
TEST(DemoWorld, TheBattleIsFoughtAsTheJoinedRole)
{
    struct Case {
        double number;
        double role; // the role id the join gives
        std::string name;
    };
    for (const Case& c : std::vector<Case>{{5, 5005, "Aster"}, {2, 5002, "Brin"}, {9, 9, ""}}) {
        SCOPED_TRACE(c.number);
        ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
        TestGameServer server;
        const std::uint16_t port = server.start();
        world.playOn(server);
        BareClient client(port);
        client.sendBag(message(31, {{"1", PropertyValue(std::string("Wren"))}}));
        client.sendBag(message(33, {{"1", PropertyValue(c.number)}}));
        const std::vector<DynamicProperty> joined = client.receiveBags(1500, 1000);
        const auto role = std::find_if(joined.begin(), joined.end(), [](const DynamicProperty& bag) {
            return bag.get("0").getInteger() == 61;
        });
        ASSERT_NE(role, joined.end());
        EXPECT_EQ(role->get("RoleID").getDouble(), c.role);

        client.sendBag(message(301, {{"1", PropertyValue(std::string("Plains"))}}));
        const std::vector<DynamicProperty> got = client.receiveBags(3000, 2);
        ASSERT_GE(got.size(), 2u);
        ASSERT_EQ(numbersOf({got[0], got[1]}), (std::vector<long long>{500, 501}));
        const std::string batch = got[1].get("1").getString();
        DynamicProperty table;
        table.unmarshalingByteArray(batch.data(), batch.size());
        std::map<double, double> roles; // fighter -> role
        std::map<double, std::string> names;
        for (int n = 1; table.isExist(std::to_string(n)); ++n) {
            const std::string text = table.get(std::to_string(n)).getString();
            DynamicProperty m;
            m.unmarshalingByteArray(text.data(), text.size());
            if (m.get("1").getString() != "obj") {
                continue;
            }
            const std::string fighterText = m.get("3").getString();
            DynamicProperty fighter;
            fighter.unmarshalingByteArray(fighterText.data(), fighterText.size());
            const double id = fighter.get("CharID").getDouble();
            roles[id] = fighter.get("SelfRole").getDouble();
            names[id] = fighter.isExist("RoleName") ? fighter.get("RoleName").getString() : "";
        }
        // Pike and the healer are the player's; the archer is the enemy's.
        ASSERT_EQ(roles.size(), 3u);
        EXPECT_EQ(roles[101], c.role);
        EXPECT_EQ(roles[102], c.role);
        EXPECT_NE(roles[201], c.role);
        EXPECT_EQ(names[101], c.name);
        EXPECT_EQ(names[201], "Bob");

        // The report of the battle follows its end: won when the force that wins is the
        // force of the role's own fighters.
        std::vector<DynamicProperty> batches(got.begin() + 1, got.end());
        const std::vector<DynamicProperty> rest = client.receiveBags(5000, battleLines(501) - batches.size());
        batches.insert(batches.end(), rest.begin(), rest.end());
        std::string ownForce;
        std::string winner;
        for (const DynamicProperty& played : batches) {
            ASSERT_EQ(played.get("0").getInteger(), 501);
            const std::string text = played.get("1").getString();
            DynamicProperty entries;
            entries.unmarshalingByteArray(text.data(), text.size());
            // A batch is a table of messages, or one message alone.
            std::vector<DynamicProperty> messages;
            if (entries.isExist("1") && entries.get("1").getString().compare(0, 2, "DP") == 0) {
                for (int n = 1; entries.isExist(std::to_string(n)); ++n) {
                    const std::string entry = entries.get(std::to_string(n)).getString();
                    messages.emplace_back();
                    messages.back().unmarshalingByteArray(entry.data(), entry.size());
                }
            } else {
                messages.push_back(entries);
            }
            for (const DynamicProperty& m : messages) {
                if (m.get("1").getString() == "brp" && m.isExist("EventType") &&
                    m.get("EventType").getString() == "end") {
                    winner = m.get("win_force").marshaling2HumanRead();
                }
                // A fighter whole, with its property map and the force in it.
                if (m.get("1").getString() == "obj" && !m.get("5").getString().empty()) {
                    const std::string fighterText = m.get("3").getString();
                    DynamicProperty fighter;
                    fighter.unmarshalingByteArray(fighterText.data(), fighterText.size());
                    std::map<PropertyValue, PropertyValue> props;
                    unmarshalingMap(m.get("5").getString(), props);
                    if (fighter.get("SelfRole").getDouble() == c.role &&
                        props.count(PropertyValue("Force"))) {
                        ownForce = props[PropertyValue("Force")].getString();
                    }
                }
            }
        }
        ASSERT_FALSE(ownForce.empty());
        ASSERT_FALSE(winner.empty());
        client.sendMessage(49);
        const std::vector<DynamicProperty> left = client.receiveBags(3000, 3);
        ASSERT_EQ(numbersOf(left), (std::vector<long long>{40, 640, 62}));
        const std::string text = left[1].get("1").getString();
        DynamicProperty report;
        report.unmarshalingByteArray(text.data(), text.size());
        // The end names the force as a number ("1.0") or a text ("\"1\"").
        const bool won = winner == ownForce + ".0" || winner == "\"" + ownForce + "\"";
        EXPECT_EQ(report.get("IsWin").getDouble(), won ? 1.0 : 0.0)
            << winner << " won, the own force is " << ownForce;
        client.sendBag(message(643, {{"1", report.get("ID")}}));
        const std::vector<DynamicProperty> opened = client.receiveBags(3000);
        ASSERT_EQ(numbersOf(opened), std::vector<long long>{642});
        EXPECT_EQ(opened[0].get("5").getString(), won ? "Victory" : "Defeat");
        client.close();
        ASSERT_TRUE(server.waitForClientGone(5000));
    }
}

// A tactics card set (210) comes back as the character's changed keys (202): the card and its
// settings under the row's condition or action keys, the empty third row put in use; an
// unknown card is refused with a notice (115).
TEST(DemoWorld, ATacticsCardSetComesBackAsTheCharactersRow)
{
    ServerScript world = ServerScript::fromFile(QOR_GAME_SERVER_SCRIPTS "/demo-world.txt", kWorldNames);
    TestGameServer server;
    const std::uint16_t port = server.start();
    world.playOn(server);
    BareClient client(port);
    ASSERT_TRUE(client.connected);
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
         {{"CondCardName2", "C_Range"}, {"CondCardParam2", "VEC:8|str:RmFy|"}},
         0},
        {102,
         2,
         "C_Range",
         {PropertyValue(1.0)},
         {{"CondCardName2", "C_Range"}, {"CondCardParam2", "VEC:12|str:TmVhcg==|"}},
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
            const std::string blob = answer.get("1").getString();
            DynamicProperty character;
            character.unmarshalingByteArray(blob.data(), blob.size());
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
    EXPECT_EQ(world.failures(), std::vector<std::string>{});
}

} // namespace
