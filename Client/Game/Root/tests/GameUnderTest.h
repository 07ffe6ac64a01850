#pragma once

// The client of ClientUnderTest with the game root in it: the game made when the server
// admits the player, for tests of the game's features as the whole game wires them. Tests
// of one feature or of the base make only that part and stand in for the rest (a
// GameContextStandIn for what the base reads of the game); these link the game root.
//
// A test program includes this header, or ClientUnderTest.h, in its one source file.

#include "ClientUnderTest.h"
#include "Game.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Stands in for the login screen where a test needs the game without it: builds the game
// when the server admits the player (_p_39), and notes the server's messages as they are
// handled.
struct LoginStandIn : SafeSubscriber {
    LoginStandIn()
    {
        subscribeEvent("_p_39", &LoginStandIn::onEnterWorld);
        subscribeEvent("PacketReceived", &LoginStandIn::onPacket);
    }
    int onEnterWorld(const std::string&, const DynamicProperty&)
    {
        new Game();
        return 0;
    }
    int onPacket(const std::string&, const DynamicProperty& args)
    {
        handled.push_back(args.get("0").getInteger());
        return 0;
    }
    std::vector<long long> handled;
};

// The client with the game it makes when the server admits the player (the login screen
// stood in for), drawing on a sheet of its own: for tests of the game's features against a
// server script.
struct GameUnderTest : ClientUnderTest {
    // Fails the test (fatally) as startClient does.
    void startGame(const Options& options, const char* sheetName)
    {
        ASSERT_NO_FATAL_FAILURE(startClient(options));
        sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", sheetName);
        Kest::GUICompat::context().setRootWindow(sheet);
        login = std::make_unique<LoginStandIn>();
    }
    void stopGame()
    {
        delete Game::getSingletonPtr();
        login.reset();
        if (sheet) {
            Kest::GUICompat::context().setRootWindow(nullptr);
            CEGUI::WindowManager::getSingleton().destroyWindow(sheet);
            sheet = nullptr;
        }
        stopClient();
    }

    // Connects to the server playing the lines; the server's 39 makes the game.
    Game& admit(const std::vector<std::string>& lines)
    {
        script = std::make_unique<QorTools::ServerScript>(lines);
        script->playOn(server);
        Kest::Handler::useStartupScrambleKey();
        EXPECT_EQ(processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1")), 0);
        if (!passUntil([] { return Game::getSingletonPtr() != nullptr; })) {
            throw std::runtime_error("the server did not admit the player");
        }
        return *Game::getSingletonPtr();
    }
    // The messages of one number the client sent, in order.
    std::vector<DynamicProperty> sent(long long number) const
    {
        return QorTools::clientMessages(server, number);
    }

    CEGUI::Window* sheet = nullptr;
    std::unique_ptr<LoginStandIn> login;
    std::unique_ptr<QorTools::ServerScript> script;
};
