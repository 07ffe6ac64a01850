#pragma once

// What the NPC talk and script question tests share: the game's widgets on the real skin
// under the display, a connection to the test game server playing a part of the "quests"
// script, the requests the server received, the events the controllers fire and the lines
// of the messages they drop.

#include "GameWidgetTestSupport.h"

#include "MessageFields.h"

#include <string>
#include <utility>
#include <vector>

namespace TalkTest {

using namespace UITest;

// Records every firing of the named events, in order.
struct EventRecorder : SafeSubscriber {
    explicit EventRecorder(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            subscribeEvent(name, &EventRecorder::onEvent);
        }
    }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        fired.emplace_back(name, args);
        return 0;
    }
    std::vector<std::pair<std::string, DynamicProperty>> fired;
};

class TalkFixture : public GameWidgetFixture {
protected:
    TalkFixture()
    {
        events->setErrorSink([this](const std::string& line) { dropped.push_back(line); });
        // Two clicks on links in a row are two clicks, not a double click.
        Kest::GUICompat::context().setMouseClickEventGenerationEnabled(false);
    }
    ~TalkFixture() override
    {
        Kest::GUICompat::context().setMouseClickEventGenerationEnabled(true);
        events->setErrorSink(nullptr);
    }

    // Waits until the server has received `count` requests of the number.
    bool sentCount(long long number, std::size_t count)
    {
        return passUntil([&] { return sent(number).size() >= count; }) && sent(number).size() == count;
    }
    // The keys of a bag, sorted.
    static std::vector<std::string> keys(const DynamicProperty& bag)
    {
        std::vector<std::string> out;
        for (const auto& entry : bag) {
            out.push_back(entry.first);
        }
        return out;
    }

    // Clicks the window and types the text into it through the GUI context.
    static void type(CEGUI::Window* edit, const std::string& text, int erase = 0)
    {
        click(edit);
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        gui.injectKeyDown(CEGUI::Key::End);
        gui.injectKeyUp(CEGUI::Key::End);
        for (int i = 0; i < erase; ++i) {
            gui.injectKeyDown(CEGUI::Key::Backspace);
            gui.injectKeyUp(CEGUI::Key::Backspace);
        }
        for (char c : text) {
            gui.injectChar(static_cast<CEGUI::utf32>(c));
        }
    }
    // The link or input field number n of the talk window of that name.
    static CEGUI::Window* link(const std::string& talkWindow, int n)
    {
        return window(talkWindow + "/txtDetail/KestFormated/Select/" + std::to_string(n));
    }
    static CEGUI::Window* input(const std::string& talkWindow, int n)
    {
        return window(talkWindow + "/txtDetail/KestFormated/Input/" + std::to_string(n));
    }
    static void clickClose(CEGUI::Window* frame)
    {
        click(static_cast<CEGUI::FrameWindow*>(frame)->getCloseButton());
    }
    std::size_t droppedWith(const std::string& part) const
    {
        return static_cast<std::size_t>(
            std::count_if(dropped.begin(), dropped.end(),
                          [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    std::vector<std::string> dropped;
};

} // namespace TalkTest
