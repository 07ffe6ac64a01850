/*
 * Lets a test hover over windows and watch both ends of the result: the tooltip's text and the
 * messages the server received. A test may connect from a script file or from lines cut out of
 * one, then moves the mouse and polls with passUntil, which delivers the queued events. The
 * message processor and the network thread share one reactor, so teardown stops the thread before
 * either the processor or the reactor goes.
 */
#pragma once

// The game screens' widgets under the display: the UI fixture with the item tooltip, the
// description helper, three slot windows on the sheet, and a real connection to the test
// game server on 127.0.0.1 playing a script.

#include "UITestSupport.h"

#include "DescHelper.h"
#include "Handler.h"
#include "ItemTooltip.h"
#include "MessageProcessor.h"
#include "NetworkThread.h"
#include "ServerScript.h"
#include "TestGameServer.h"

#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace UITest {

using QorTools::clientMessages;
using QorTools::ServerScript;
using QorTools::TestGameServer;

class GameWidgetFixture : public UIFixture {
protected:
    explicit GameWidgetFixture(int width = 800, int height = 600) : UIFixture("ENG", width, height)
    {
        processor = std::make_unique<MessageProcessor>(&reactor);
        network = std::make_unique<Kest::NetworkThread>(&reactor);
        tooltip = std::make_unique<ItemTooltip>();
        helper = std::make_unique<DescHelper>(tooltip.get());
        CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
        for (int i = 0; i < 3; ++i) {
            slots[i] =
                windows.createWindow("DefaultWindow", "Slot" + CEGUI::PropertyHelper<int>::toString(i));
            // Squares of 40 pixels in a row, 100 apart: slot 0 spans x 100 to 140, slot 1 200 to
            // 240, slot 2 300 to 340, all at y 100 to 140.
            slots[i]->setArea(CEGUI::URect(CEGUI::UDim(0, 100.0f + 100 * i), CEGUI::UDim(0, 100),
                                           CEGUI::UDim(0, 140.0f + 100 * i), CEGUI::UDim(0, 140)));
            sheet->addChild(slots[i]);
        }
    }
    ~GameWidgetFixture() override
    {
        // The helper was given a plain pointer to the tooltip, so it goes first.
        helper.reset();
        tooltip.reset();
        if (network) {
            network->stop();
        }
        processor.reset();
        server.stop();
        // The key setting is static and would outlast this fixture, so it is put back for the next
        // test in the process.
        Kest::Handler::useStartupScrambleKey();
    }

    void connect(const std::string& scriptFile)
    {
        std::vector<std::string> lines;
        ASSERT_TRUE(ServerScript::readFile(std::string(QOR_GAME_SERVER_SCRIPTS) + "/" + scriptFile, lines));
        connectLines(lines);
    }
    // The lines of a script from the line `first` on (from the start when it is empty) up to
    // the line `last` (or the end).
    static std::vector<std::string> scriptPart(const std::string& scriptFile, const std::string& first,
                                               const std::string& last = "")
    {
        std::vector<std::string> lines;
        // EXPECT, not ASSERT, because ASSERT can only return from a void function. If `first` is
        // not found, the test fails and the result is empty.
        EXPECT_TRUE(ServerScript::readFile(std::string(QOR_GAME_SERVER_SCRIPTS) + "/" + scriptFile, lines));
        auto begin = first.empty() ? lines.begin() : std::find(lines.begin(), lines.end(), first);
        EXPECT_NE(begin, lines.end()) << first;
        auto end = lines.end();
        if (!last.empty()) {
            // The search starts at `begin`, so an earlier copy of `last` is not matched. The line
            // itself is left out: from A, B, C, D, the part from B to D is B, C.
            end = std::find(begin, lines.end(), last);
            EXPECT_NE(end, lines.end()) << last;
        }
        return std::vector<std::string>(begin, end);
    }
    void connectLines(const std::vector<std::string>& lines)
    {
        script = std::make_unique<ServerScript>(lines);
        // The script is attached before the server starts, so it is in place when the client
        // connects.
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
            // Events are delivered on the calling thread before the condition is asked, and the
            // condition before the clock, so even a timeout of 0 gives one full pass.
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
    // The client's messages of one number, as the server received them.
    std::vector<DynamicProperty> sent(long long number) const { return clientMessages(server, number); }
    // 14 is the description request that hovering over an item sends.
    std::vector<DynamicProperty> requests() const { return sent(14); }
    static void moveTo(float x, float y) { Kest::GUICompat::context().injectMousePosition(x, y); }
    static void enter(CEGUI::Window* w)
    {
        // Aims at the centre: a window from x 100 to 140 gets the pointer at 120.
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        moveTo(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
    }
    std::string left() const { return str(tooltip->left->getText()); }
    // A hidden right pane reads as empty, whatever text it still holds.
    std::string right() const { return tooltip->right->isVisible() ? str(tooltip->right->getText()) : ""; }

    // Declared before its users so that it is destroyed after them; `true` makes it delete the
    // select reactor.
    ACE_Reactor reactor{new ACE_Select_Reactor, true};
    std::unique_ptr<MessageProcessor> processor;
    std::unique_ptr<Kest::NetworkThread> network;
    TestGameServer server;
    std::unique_ptr<ServerScript> script;
    std::unique_ptr<ItemTooltip> tooltip;
    std::unique_ptr<DescHelper> helper;
    CEGUI::Window* slots[3] = {};
};

} // namespace UITest
