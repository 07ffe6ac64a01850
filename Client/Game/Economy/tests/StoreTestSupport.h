#pragma once

// The item store under the display: the game widgets' fixture (skin, tooltip, a real
// connection to the test game server) with the store's neighbours filled in by the test,
// the game's in-game browser, the engine log's store lines, and the boxes the store opens.

#include "GameWidgetTestSupport.h"

#include "Chromate.h"
#include "Role.h"
#include "StoreMessages.h"
#include "StoreUI.h"
#include "Vizizozuve.h"


#include <map>
#include <memory>
#include <string>
#include <vector>

namespace StoreTest {

using namespace UITest;

// A store that also keeps the page's titles, which the tests use to read the page back.
class TitledStore : public StoreUI {
public:
    using StoreUI::StoreUI;
    void OnChangeTitle(Kest::WebView*, const std::string& title) override { titles.push_back(title); }
    std::vector<std::string> titles;
};

class StoreFixture : public GameWidgetFixture {
protected:
    StoreFixture() { role.SelfCharID = 7.0; }
    ~StoreFixture() override { store.reset(); }

    StoreNeighbours neighbours()
    {
        StoreNeighbours n;
        n.role = &role;
        n.lastDeactivatedWindow = &lastDeactivated;
        n.tooltip = [this] { return tooltip.get(); };
        n.browser = [this] { return &browser; };
        // The game renders portraits from its character rigs; one fixed picture stands in.
        n.portrait = [this](const DynamicProperty& appearance) {
            portraitsAsked.push_back(appearance);
            return std::string("data:image/png;base64,iVBORw0KGgo=");
        };
        n.characters = [this] { return characters; };
        return n;
    }
    void makeStore() { store = std::make_unique<TitledStore>(neighbours()); }

    // The client's messages of one number, as the server received them.
    std::vector<DynamicProperty> sent(int message) const
    {
        return clientMessages(server, message);
    }
    void open(const char* key = nullptr)
    {
        DynamicProperty args;
        if (key) {
            args.set(key, PropertyValue(1.0));
        }
        events->fireEvent("UI_OpenStoreDialog", args);
    }
    // The newest box of a kind ("MessageBox", "InputBox") on the sheet, by its full name.
    std::string newestBox(const std::string& kind) const
    {
        std::string found;
        for (std::size_t i = 0; i < sheet->getChildCount(); ++i) {
            const std::string name = str(Kest::GUICompat::fullName(sheet->getChildAtIdx(i)));
            if (name.size() > kind.size() &&
                name.compare(name.size() - kind.size(), kind.size(), kind) == 0) {
                found = name;
            }
        }
        return found;
    }
    static void press(const std::string& button)
    {
        CEGUI::Window* w = window(button);
        ASSERT_NE(w, nullptr) << button;
        CEGUI::WindowEventArgs args(w);
        w->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
    }

    Role role;
    CEGUI::String lastDeactivated;
    Vizizozuve browser{Kest::AString("Vizizozuve")};
    std::map<double, DynamicProperty> characters;
    std::vector<DynamicProperty> portraitsAsked;
    EngineTest::LogCapture log;
    std::unique_ptr<TitledStore> store;
};

inline DynamicProperty named(const std::string& name)
{
    DynamicProperty bag;
    bag.set("Name", PropertyValue(name));
    return bag;
}

} // namespace StoreTest
