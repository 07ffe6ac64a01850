#pragma once

// The quest controller and its dialog under the display: the game widgets' fixture (skin,
// a real connection to the test game server), the main screen's quest track, the Lua
// scripts' quest table, and the engine log's quest lines and dropped messages.

#include "GameWidgetTestSupport.h"

#include "LayoutLoader.h"
#include "LuaEvent.h"
#include "QuestCtrl.h"
#include "QuestMessages.h"

#include <CEGUI/CEGUI.h>

#include <memory>
#include <string>
#include <vector>

namespace QuestTest {

using namespace UITest;

// Records the events of one name that the dialog fires.
class Recorder : public SafeSubscriber {
public:
    explicit Recorder(const std::string& event) { subscribeEvent(event, &Recorder::on); }
    int on(const std::string&, const DynamicProperty& args)
    {
        bags.push_back(args);
        return 0;
    }
    std::vector<DynamicProperty> bags;
};

inline DynamicProperty quest(const std::string& luaFile,
                             std::initializer_list<std::pair<const char*, PropertyValue>> keys)
{
    DynamicProperty bag;
    bag.set("0", PropertyValue(QuestMessages::kQuest));
    bag.set("LuaFile", PropertyValue(luaFile));
    for (const auto& [key, value] : keys) {
        bag.set(key, value);
    }
    return bag;
}

class QuestFixture : public GameWidgetFixture {
protected:
    QuestFixture()
    {
        track = loadLayout("QuestTrack.layout");
        sheet->addChild(track);
        events->setErrorSink([this](const std::string& line) { dropped.push_back(line); });
        ctrl = std::make_unique<QuestCtrl>(&lastDeactivated);
    }
    ~QuestFixture() override { ctrl.reset(); }

    // The quest numbers ("1") of the sent messages of one number.
    std::vector<std::string> sentQuests(int message) const
    {
        std::vector<std::string> out;
        for (const DynamicProperty& bag : sent(message)) {
            out.push_back(bag.get("1").getString());
        }
        return out;
    }
    // Waits until the server holds `count` messages of the number.
    bool sentCount(int message, std::size_t count)
    {
        return passUntil([&] { return sent(message).size() >= count; }) && sent(message).size() == count;
    }
    // A connection on which the server sends nothing: it only records.
    void connectQuiet() { connectLines({}); }
    void receive(const DynamicProperty& message) { events->fireEvent("_p_280", message); }

    // The list as it reads from top to bottom: labels as "[label]", quests by LuaFile.
    std::vector<std::string> listOrder() const
    {
        std::vector<std::string> out;
        CEGUI::ItemListbox* list = ctrl->ui().list();
        for (std::size_t i = 0; list && i < list->getItemCount(); ++i) {
            const CEGUI::ItemEntry* item = list->getItemFromIndex(i);
            out.push_back(item->isUserStringDefined("ID") ? str(item->getUserString("ID"))
                                                          : "[" + str(item->getText()) + "]");
        }
        return out;
    }
    CEGUI::ItemEntry* item(const std::string& luaFile) const
    {
        CEGUI::ItemListbox* list = ctrl->ui().list();
        for (std::size_t i = 0; list && i < list->getItemCount(); ++i) {
            CEGUI::ItemEntry* entry = list->getItemFromIndex(i);
            if (entry->isUserStringDefined("ID") && str(entry->getUserString("ID")) == luaFile) {
                return entry;
            }
        }
        return nullptr;
    }
    static void press(CEGUI::Window* w)
    {
        ASSERT_NE(w, nullptr);
        CEGUI::WindowEventArgs args(w);
        w->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
    }
    // The newest message box on the sheet, by its full name.
    std::string newestBox() const
    {
        std::string found;
        for (std::size_t i = 0; i < sheet->getChildCount(); ++i) {
            const std::string name = str(Kest::GUICompat::fullName(sheet->getChildAtIdx(i)));
            if (name.size() > 10 && name.compare(name.size() - 10, 10, "MessageBox") == 0) {
                found = name;
            }
        }
        return found;
    }

    LuaEvent scripts;
    CEGUI::String lastDeactivated;
    CEGUI::Window* track = nullptr;
    std::vector<std::string> dropped;
    EngineTest::LogCapture log;
    std::unique_ptr<QuestCtrl> ctrl;
};

} // namespace QuestTest
