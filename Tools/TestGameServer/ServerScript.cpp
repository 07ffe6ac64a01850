#include "ServerScript.h"

#include "TestGameServer.h"

#include "DynamicProperty.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

namespace QorTools {

namespace {

constexpr int kDefaultWaitMs = 10000;

bool parseHex(const std::string& text, std::string& out)
{
    out.clear();
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != '\t') {
            digits += c;
        }
    }
    if (digits.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0') {
            return false;
        }
        out += static_cast<char>(value);
    }
    return true;
}

// The number in key "0" of a client frame's bag; false when the payload is no bag or has
// no number.
bool messageNumber(const ClientFrame& frame, long long& number)
{
    try {
        DynamicProperty bag;
        bag.unmarshalingByteArray(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size());
        if (!bag.isExist("0") || bag.get("0").type() != 1) {
            return false;
        }
        number = bag.get("0").getInteger();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Waits for the next message `number` among the frames from `cursor` on, and moves the
// cursor past it.
bool waitForMessage(TestGameServer& server, long long number, int timeoutMs, std::size_t& cursor)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::vector<ClientFrame> frames = server.received();
        for (; cursor < frames.size(); ++cursor) {
            long long got = 0;
            if (messageNumber(frames[cursor], got) && got == number) {
                ++cursor;
                return true;
            }
        }
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || !server.waitForFrameAfter(frames.size(), static_cast<int>(left))) {
            return false;
        }
    }
}

bool runLine(TestGameServer& server, const std::string& line, std::size_t& cursor, std::string& error)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command.empty() || command[0] == '#') {
        return true;
    }
    std::string rest;
    std::getline(in >> std::ws, rest);
    try {
        if (command == "bag" || command == "hex") {
            std::istringstream args(rest);
            int flag = 0;
            args >> flag;
            std::string body;
            std::getline(args >> std::ws, body);
            std::string payload;
            if (command == "bag") {
                DynamicProperty bag;
                bag.unmarshaling(body);
                ByteArray bytes;
                bag.marshalingByteArray(bytes);
                payload.assign(bytes.begin(), bytes.end());
            } else if (!parseHex(body, payload)) {
                error = "bad hex";
                return false;
            }
            if (!server.sendFrame(static_cast<std::uint8_t>(flag), payload)) {
                error = "not sent: the client is gone";
                return false;
            }
        } else if (command == "raw") {
            std::string bytes;
            if (!parseHex(rest, bytes)) {
                error = "bad hex";
                return false;
            }
            server.sendRaw(Bytes(bytes.begin(), bytes.end()));
        } else if (command == "wait") {
            std::istringstream args(rest);
            long long number = 0;
            int timeoutMs = kDefaultWaitMs;
            if (!(args >> number)) {
                error = "no message number";
                return false;
            }
            args >> timeoutMs;
            if (!waitForMessage(server, number, timeoutMs, cursor)) {
                error = "the client sent no message " + std::to_string(number) + " within " +
                        std::to_string(timeoutMs) + " ms";
                return false;
            }
        } else if (command == "session") {
            server.deriveSessionKey(rest);
        } else if (command == "startup") {
            server.useStartupKey();
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
        } else if (command == "close") {
            server.closeClient();
        } else if (command == "reset") {
            server.resetClient();
        } else {
            error = "unknown command";
            return false;
        }
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

} // namespace

struct ServerScript::State {
    std::vector<std::string> lines;
    mutable std::mutex lock;
    int completed = 0;
    std::vector<std::string> failed;

    bool run(TestGameServer& server)
    {
        // Only what the client sends on this connection counts for its waits.
        std::size_t cursor = server.received().size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string error;
            if (!runLine(server, lines[i], cursor, error)) {
                const std::string text = "line " + std::to_string(i + 1) + ": " + lines[i] + ": " + error;
                std::fprintf(stderr, "script: %s\n", text.c_str());
                std::lock_guard<std::mutex> guard(lock);
                failed.push_back(text);
                return false;
            }
        }
        std::lock_guard<std::mutex> guard(lock);
        ++completed;
        return true;
    }
};

ServerScript::ServerScript(std::vector<std::string> scriptLines) : state(std::make_shared<State>())
{
    state->lines = std::move(scriptLines);
}

bool ServerScript::readFile(const std::string& path, std::vector<std::string>& out)
{
    std::ifstream file(path);
    if (!file) {
        return false;
    }
    out.clear();
    for (std::string line; std::getline(file, line);) {
        out.push_back(line);
    }
    return true;
}

void ServerScript::playOn(TestGameServer& server)
{
    const std::shared_ptr<State> shared = state;
    server.setOnConnect([shared](TestGameServer& s) { shared->run(s); });
}

bool ServerScript::run(TestGameServer& server)
{
    return state->run(server);
}

int ServerScript::completedRuns() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->completed;
}

std::vector<std::string> ServerScript::failures() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->failed;
}

std::vector<DynamicProperty> clientBags(const TestGameServer& server)
{
    std::vector<DynamicProperty> bags;
    for (const ClientFrame& frame : server.received()) {
        DynamicProperty bag;
        try {
            bag.unmarshalingByteArray(reinterpret_cast<const char*>(frame.payload.data()),
                                      frame.payload.size());
        } catch (const std::exception&) {
            continue;
        }
        bags.push_back(bag);
    }
    return bags;
}

std::vector<DynamicProperty> clientMessages(const TestGameServer& server, long long number)
{
    std::vector<DynamicProperty> out;
    for (const DynamicProperty& bag : clientBags(server)) {
        if (bag.isExist("0") && bag.get("0").getInteger() == number) {
            out.push_back(bag);
        }
    }
    return out;
}

} // namespace QorTools
