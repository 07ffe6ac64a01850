// qor-test-game-server: the local test game server as a program, for trying the client by
// hand. Listens on 127.0.0.1 only.
//
//   qor-test-game-server [--port N] [--define NAME=DIR]... [--script FILE]
//
// The script runs for every connection; its commands are those of ServerScript.h. Its
// includes written "${NAME}/file" are read under the folder given as NAME. A script that
// does not load (an include missing or in a loop, an answer without its end) stops the
// server before it listens; lines that cannot be played as written are printed.
// Every frame the client sends is printed as one line.

#include "ServerScript.h"
#include "TestGameServer.h"

#include "DynamicProperty.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> quit{false};

void onSignal(int)
{
    quit = true;
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    std::string scriptFile;
    std::map<std::string, std::string> defines;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--script" && i + 1 < argc) {
            scriptFile = argv[++i];
        } else if (arg == "--define" && i + 1 < argc) {
            const std::string definition = argv[++i];
            const std::size_t equals = definition.find('=');
            if (equals == std::string::npos || equals == 0) {
                std::fprintf(stderr, "--define takes NAME=DIR, not %s\n", definition.c_str());
                return 2;
            }
            defines[definition.substr(0, equals)] = definition.substr(equals + 1);
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--define NAME=DIR]... [--script FILE]\n", argv[0]);
            return 2;
        }
    }
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "bad port %d\n", port);
        return 2;
    }

    QorTools::ServerScript player = scriptFile.empty()
                                        ? QorTools::ServerScript(std::vector<std::string>{})
                                        : QorTools::ServerScript::fromFile(scriptFile, defines);
    const std::vector<std::string> errors = player.loadErrors();
    for (const std::string& error : errors) {
        std::fprintf(stderr, "%s: %s\n", scriptFile.c_str(), error.c_str());
    }
    if (!errors.empty()) {
        return 2;
    }
    for (const std::string& problem : player.problems()) {
        std::fprintf(stderr, "%s: warning: %s\n", scriptFile.c_str(), problem.c_str());
    }

    QorTools::TestGameServer server;
    player.playOn(server);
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
