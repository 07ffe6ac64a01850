#pragma once

// The chat under the display: the game widgets' fixture (the game's skin and a real
// connection to the test game server on 127.0.0.1 playing a script), the shared right-click
// menu, the settings with a per-account folder in the test's scratch folder and the chat
// window.

#include "GameWidgetTestSupport.h"

#include "ChatUI.h"
#include "GlobalDefine.h"
#include "RightClickMenu.h"

#include <X11/keysym.h>

namespace ChatTest {

using QorTools::clientBags;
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

// The game widgets' fixture gives the connection to the test game server and the waits.
class ChatFixture : public UITest::GameWidgetFixture {
protected:
    ChatFixture()
    {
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
    }

    void openChat()
    {
        chat = std::make_unique<ChatUI>();
        render();
    }

    // The client's messages of that number that reached the server.
    std::vector<DynamicProperty> sent(std::int64_t number) const
    {
        return clientMessages(server, number);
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

    // Types into the chat input as the player would: focus, then the characters.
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

    std::unique_ptr<GlobalDefine> global;
    std::unique_ptr<RightClickMenu> menu;
    std::unique_ptr<ChatUI> chat;
};

} // namespace ChatTest
