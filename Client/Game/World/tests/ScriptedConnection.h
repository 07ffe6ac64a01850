#pragma once

// The client's connection to the test game server on 127.0.0.1 playing one of its scripts,
// for tests of a feature's messages without a whole game: its own reactor, message
// processor and network thread, taken down in the right order (network, processor, server)
// and the start-up key restored for the next test.

#include "Handler.h"
#include "MessageProcessor.h"
#include "NetworkThread.h"
#include "ServerScript.h"
#include "TestGameServer.h"

#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class ScriptedConnection {
public:
    // `scriptFile` names a script of the test game server's scripts folder.
    explicit ScriptedConnection(const std::string& scriptFile)
    {
        std::vector<std::string> lines;
        readable = QorTools::ServerScript::readFile(std::string(QOR_GAME_SERVER_SCRIPTS) + "/" + scriptFile, lines);
        script = std::make_unique<QorTools::ServerScript>(lines);
        script->playOn(server);
    }
    ~ScriptedConnection() { close(); }
    ScriptedConnection(const ScriptedConnection&) = delete;
    ScriptedConnection& operator=(const ScriptedConnection&) = delete;

    // Starts the server and connects the client to it; false when the script could not be
    // read or any step failed.
    bool open()
    {
        if (!readable || !network->start()) {
            return false;
        }
        const std::uint16_t port = server.start();
        if (port == 0) {
            return false;
        }
        Kest::Handler::useStartupScrambleKey();
        return processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1")) == 0;
    }

    // Fires the queued events (the server's messages among them) until `done` holds; false
    // after 10 seconds.
    template <class Events> bool dispatchUntil(Events& events, const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            events.dispatchQueued();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Takes the connection down; what the script recorded stays readable.
    void close()
    {
        if (!processor) {
            return;
        }
        network->stop();
        processor.reset();
        server.stop();
        Kest::Handler::useStartupScrambleKey();
    }

    std::vector<std::string> failures() const { return script->failures(); }

private:
    ACE_Reactor reactor{new ACE_Select_Reactor, true};
    std::unique_ptr<MessageProcessor> processor = std::make_unique<MessageProcessor>(&reactor);
    std::unique_ptr<Kest::NetworkThread> network = std::make_unique<Kest::NetworkThread>(&reactor);
    QorTools::TestGameServer server;
    std::unique_ptr<QorTools::ServerScript> script;
    bool readable = false;
};
