// qor-test-game-server: the local test game server as a program, for trying the client by
// hand. Listens on 127.0.0.1 only.
//
//   qor-test-game-server [--port N] [--script FILE]
//
// The script runs for every connection; its commands are those of ServerScript.h.
// Every frame the client sends is printed as one line.

#include "ServerScript.h"
#include "TestGameServer.h"

#include "DynamicProperty.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
    std::vector<std::string> script;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--script" && i + 1 < argc) {
            if (!QorTools::ServerScript::readFile(argv[++i], script)) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 2;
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
    QorTools::ServerScript player(script);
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
