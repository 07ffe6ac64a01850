// qor-test-game-server: the local test game server as a program, for trying the client by
// hand. Listens on 127.0.0.1 only.
//
//   qor-test-game-server [--port N] [--script FILE]
//
// The script runs for every connection, one command per line ('#' starts a comment):
//   bag <flag> <text form>   a message given in the property bag's text form ("DP:...")
//   hex <flag> <hex>         a payload given as hex bytes (compressed for flags 0 and 1)
//   raw <hex>                bytes sent as they are, no framing
//   session <text>           derive the session key from the text (the ticket's MD5 hex)
//   startup                  back to the start-up key
//   sleep <ms>
//   close | reset            end the connection with FIN or with RST
// Every frame the client sends is printed as one line.

#include "TestGameServer.h"

#include "DynamicProperty.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> quit{false};

void onSignal(int)
{
    quit = true;
}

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

void runScript(QorTools::TestGameServer& server, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command.empty() || command[0] == '#') {
            continue;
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
                    std::fprintf(stderr, "bad hex: %s\n", body.c_str());
                    continue;
                }
                server.sendFrame(static_cast<std::uint8_t>(flag), payload);
            } else if (command == "raw") {
                std::string bytes;
                if (parseHex(rest, bytes)) {
                    server.sendRaw(QorTools::Bytes(bytes.begin(), bytes.end()));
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
                std::fprintf(stderr, "unknown command: %s\n", command.c_str());
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", command.c_str(), e.what());
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    std::vector<std::string> script;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--script" && i + 1 < argc) {
            std::ifstream file(argv[++i]);
            if (!file) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 2;
            }
            for (std::string line; std::getline(file, line);) {
                script.push_back(line);
            }
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--script FILE]\n", argv[0]);
            return 2;
        }
    }
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "bad port %d\n", port);
        return 2;
    }

    QorTools::TestGameServer server;
    server.setOnConnect([&script](QorTools::TestGameServer& s) { runScript(s, script); });
    const std::uint16_t bound = server.start(static_cast<std::uint16_t>(port));
    if (bound == 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(bound));
    std::fflush(stdout);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::size_t shown = 0;
    while (!quit) {
        server.waitForFrames(shown + 1, 200);
        const std::vector<QorTools::ClientFrame> frames = server.received();
        for (; shown < frames.size(); ++shown) {
            const QorTools::ClientFrame& frame = frames[shown];
            std::string text;
            try {
                DynamicProperty bag;
                bag.unmarshalingByteArray(reinterpret_cast<const char*>(frame.payload.data()),
                                          frame.payload.size());
                text = bag.marshaling2HumanRead();
            } catch (const std::exception&) {
                for (std::uint8_t b : frame.payload) {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%02x", b);
                    text += hex;
                }
            }
            std::printf("frame %zu: marker 0x%02x, %u bytes: %s\n", shown,
                        static_cast<unsigned>(frame.marker), static_cast<unsigned>(frame.length),
                        text.c_str());
            std::fflush(stdout);
        }
    }
    server.stop();
    return 0;
}
