#pragma once

// The arena dialog and the ranking page under the display: the game widgets' fixture (skin,
// texts, a real connection to the test game server) with the name of the window deactivated
// last, which the game's main HUD keeps and the tests set, the engine log, and a ping the
// server's script waits for between its steps.

#include "GameWidgetTestSupport.h"
#include "LogCapture.h"

#include "ArenaMessages.h"
#include "MessageFields.h"
#include "Rank.h"

#include <memory>
#include <string>

namespace ArenaTest {

using namespace UITest;

// The ranking dialog that also keeps the page's titles, through which the web tests read
// the page back.
class TitledRank : public Rank {
public:
    using Rank::Rank;
    void OnChangeTitle(Kest::WebView*, const std::string& title) override { titles.push_back(title); }
    std::vector<std::string> titles;
};

class ArenaFixture : public GameWidgetFixture {
protected:
    ~ArenaFixture() override { rank.reset(); }

    // The script's steps after the first wait for this message.
    void ping()
    {
        DynamicProperty bag;
        bag.set("0", PropertyValue(10));
        processor->send(bag);
    }
    void openRank(const char* type, double page, const char* key = nullptr)
    {
        DynamicProperty args;
        args.set("type", PropertyValue(type));
        args.set("page", PropertyValue(page));
        if (key) {
            args.set(key, PropertyValue(1.0));
        }
        events->fireEvent("UI_OpenRankDialog", args);
    }
    // The newest input box on the sheet, by the full name of its root; empty when none.
    std::string newestInputBox() const
    {
        const std::string kind = "InputBox";
        std::string found;
        for (std::size_t i = 0; i < sheet->getChildCount(); ++i) {
            const std::string name = str(Kest::GUICompat::fullName(sheet->getChildAtIdx(i)));
            if (name.size() >= kind.size() &&
                name.compare(name.size() - kind.size(), kind.size(), kind) == 0) {
                found = name;
            }
        }
        return found;
    }
    static std::string text(const std::string& window)
    {
        CEGUI::Window* w = UIFixture::window(window);
        return w ? str(w->getText()) : "<no window " + window + ">";
    }
    static std::string localized(const std::string& id) { return getText(id).getString(); }

    CEGUI::String lastDeactivated;
    EngineTest::LogCapture log;
    std::unique_ptr<TitledRank> rank;
};

} // namespace ArenaTest
