#pragma once

// The chat under the display: the UI fixture with the game's skin, the shared right-click
// menu, the settings with a per-account folder in the test's scratch folder, the chat
// window, and a real connection to the test game server on 127.0.0.1 playing a script.

#include "UITestSupport.h"

#include "ChatUI.h"
#include "GlobalDefine.h"
#include "Handler.h"
#include "MessageProcessor.h"
#include "NetworkThread.h"
#include "RightClickMenu.h"
#include "ServerScript.h"
#include "TestGameServer.h"

#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>

#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <thread>

namespace ChatTest {

using QorTools::clientBags;
using QorTools::ServerScript;
using QorTools::TestGameServer;
using UITest::str;
using UITest::utf8;

// Records every firing of an event.
class Recorder : public SafeSubscriber {
public:
    explicit Recorder(std::initializer_list<const char*> names, int result = 0) : answer(result)
    {
        for (const char* name : names) {
            subscribeEvent(name, &Recorder::onEvent);
        }
    }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        fired.emplace_back(name, args);
        return answer;
    }
    std::vector<DynamicProperty> of(const std::string& name) const
    {
        std::vector<DynamicProperty> out;
        for (const auto& f : fired) {
            if (f.first == name) {
                out.push_back(f.second);
            }
        }
        return out;
    }
    std::vector<std::pair<std::string, DynamicProperty>> fired;
    int answer;
};

inline DynamicProperty bag(std::initializer_list<std::pair<const char*, PropertyValue>> entries)
{
    DynamicProperty out;
    for (const auto& e : entries) {
        out.set(e.first, e.second);
    }
    return out;
}

class ChatFixture : public UITest::UIFixture {
protected:
    ChatFixture()
    {
        processor = std::make_unique<MessageProcessor>(&reactor);
        network = std::make_unique<Kest::NetworkThread>(&reactor);
        global = std::make_unique<GlobalDefine>(Kest::AString(f.scratch.path()));
        global->applyConfigDefaults();
        global->loadAccountConfig(Kest::AString("realm"), Kest::AString("Mira"));
        menu = std::make_unique<RightClickMenu>();
    }
    ~ChatFixture() override
    {
        chat.reset();
        menu.reset();
        global.reset();
        if (network) {
            network->stop();
        }
        processor.reset();
        server.stop();
        Kest::Handler::useStartupScrambleKey();
    }

    void openChat()
    {
        chat = std::make_unique<ChatUI>();
        render();
    }

    void connect(const std::string& scriptFile)
    {
        std::vector<std::string> lines;
        ASSERT_TRUE(ServerScript::readFile(std::string(QOR_GAME_SERVER_SCRIPTS) + "/" + scriptFile, lines));
        script = std::make_unique<ServerScript>(lines);
        script->playOn(server);
        ASSERT_TRUE(network->start());
        const std::uint16_t port = server.start();
        ASSERT_NE(port, 0);
        Kest::Handler::useStartupScrambleKey();
        ASSERT_EQ(processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1")), 0);
        ASSERT_TRUE(server.waitForClient(5000));
        ASSERT_TRUE(passUntil([this] { return processor->isConnected(); }));
    }
    bool passUntil(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            events->dispatchQueued();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The client's messages of that number that reached the server.
    std::vector<DynamicProperty> sent(std::int64_t number) const
    {
        std::vector<DynamicProperty> out;
        for (const DynamicProperty& b : clientBags(server)) {
            if (b.isExist("0") && b.get("0").getInteger() == number) {
                out.push_back(b);
            }
        }
        return out;
    }

    ChatTab* tab(std::size_t index) const { return chat->getTabs().at(index); }
    static std::vector<std::string> rowTexts(const ChatTab* t)
    {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < t->getList()->getItemCount(); ++i) {
            out.push_back(str(t->getList()->getListboxItemFromIndex(i)->getText()));
        }
        return out;
    }

    // Types into the chat input as the player would: focus, characters, then Enter.
    void type(const std::string& text)
    {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        chat->getInput()->activate();
        for (unsigned char c : text) {
            gui.injectChar(c);
        }
    }
    void pressEnter() { Kest::GUICompat::context().injectKeyDown(CEGUI::Key::Return); }
    // Holds or lets go a key on the game window, as the keyboard would, and lets the input
    // devices see it.
    void hold(unsigned long keysym, bool down)
    {
        f.window.sendKey(keysym, down);
        Kest::InputManager::getSingleton().capture();
    }

    ACE_Reactor reactor{new ACE_Select_Reactor, true};
    std::unique_ptr<MessageProcessor> processor;
    std::unique_ptr<Kest::NetworkThread> network;
    TestGameServer server;
    std::unique_ptr<ServerScript> script;
    std::unique_ptr<GlobalDefine> global;
    std::unique_ptr<RightClickMenu> menu;
    std::unique_ptr<ChatUI> chat;
};

} // namespace ChatTest
