// 200 quests in the quest dialog, and one quest message (280) that updates the quest the
// dialog shows: main-thread time from the event to the refreshed list entry and detail.
// With a new quest text (its formatted text rebuilt: two choices and an input field) and
// with the same text (only the award redrawn). Goal: under 1 ms.
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "LocalizedText.h"
#include "LuaEvent.h"
#include "QuestCtrl.h"
#include "QuestMessages.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

const int kQuests = 200;

// Builds the same message for the same n, so a repeated call stands for an unchanged quest. Every
// tenth quest is "Main" with a low sort value: 10 gives 110, while 1 gives 200101.
DynamicProperty questMessage(int n)
{
    const std::string i = std::to_string(n);
    DynamicProperty message;
    message.set("0", PropertyValue(QuestMessages::kQuest));
    message.set("LuaFile", PropertyValue("quest_" + i));
    message.set("Name", PropertyValue("Quest number " + i));
    message.set("Class", PropertyValue(n % 10 == 0 ? "Main" : "Other"));
    message.set("QuestID", PropertyValue(static_cast<double>(n)));
    message.set("Sort", PropertyValue(n % 10 == 0 ? 100.0 + n : 200100.0 + n));
    message.set("Hook1", PropertyValue(n % 2 == 0 ? "use_item" : "enter_map"));
    message.set("Detail", PropertyValue("Bring the letter to the keeper of the north gate, quest " + i +
                                        ". " + "<input>answer|yes|80</input> <select>Hand it over|give " + i +
                                        "</select> <select>Walk there|move 1200 3400 Town</select>"));
    message.set("Award", PropertyValue("[colour='FFFFD860']" + i + "0 gold"));
    return message;
}

// The members are declared in the order in which they depend on each other: the engine fixture
// comes first and so is destroyed last, after the event manager and the language table.
struct World {
    World() : f(true, 1024, 768)
    {
        languages = std::make_unique<LanguageTable>(Kest::AString(QOR_INSTALL_ROOT "/"));
        languages->setLanguage("ENG");
        events = std::make_unique<EventManager>();
        sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Sheet");
        Kest::GUICompat::context().setRootWindow(sheet);
        // Set before the controller is made and the dialog opened, so that the sheet is there as
        // their root window.
        setMainScreenRootWindowSource([this] { return sheet; });
        ctrl = std::make_unique<QuestCtrl>();
        // The first quest is the shown one.
        for (int n = 1; n <= kQuests; ++n) {
            events->fireEvent("_p_280", questMessage(n));
        }
        DynamicProperty open;
        open.set("ForceOpen", PropertyValue(1.0));
        events->fireEvent("UI_OpenQuestDialog", open);
    }
    ~World()
    {
        // The controller goes first, while the sheet, the events and the languages still exist.
        // The window source is cleared next because its lambda holds this object.
        ctrl.reset();
        setMainScreenRootWindowSource(nullptr);
    }

    EngineTest::EngineFixture f;
    std::unique_ptr<LanguageTable> languages;
    std::unique_ptr<EventManager> events;
    LuaEvent scripts;
    CEGUI::Window* sheet = nullptr;
    std::unique_ptr<QuestCtrl> ctrl;
};

// Built on the first call and shared by both benchmarks, so loading the quests happens once and
// outside the timed loops.
World& world()
{
    static World w;
    return w;
}

void BM_UpdateShownQuestNewText(benchmark::State& state)
{
    World& w = world();
    const std::string shown = w.ctrl->ui().selectedQuest();
    // Two versions of quest 1 that differ only in the detail's ending. Alternating them gives each
    // event of a run a text different from the one before.
    DynamicProperty texts[2] = {questMessage(1), questMessage(1)};
    texts[1].set("Detail", PropertyValue(texts[0].get("Detail").getString() + " Hurry."));
    // Checked before the timing starts: if another quest were shown, the loop would measure an
    // update that never reaches the detail view.
    if (shown != "quest_1" || w.ctrl->questTable().size() != kQuests) {
        state.SkipWithError("the dialog does not show the first of the quests");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        // The index is raised first, so a run starts with the longer text: 1, 0, 1 and so on.
        w.events->fireEvent("_p_280", texts[++round % 2]);
    }
}
BENCHMARK(BM_UpdateShownQuestNewText)->Unit(benchmark::kMicrosecond);

// Only the award changes, "1 gold", "2 gold" and so on, while the detail stays that of
// questMessage(1). The first event may still replace the longer text if the other benchmark left
// it in the shared world.
void BM_UpdateShownQuestSameText(benchmark::State& state)
{
    World& w = world();
    DynamicProperty message = questMessage(1);
    int round = 0;
    for (auto _ : state) {
        message.set("Award", PropertyValue(std::to_string(++round) + " gold"));
        w.events->fireEvent("_p_280", message);
    }
}
BENCHMARK(BM_UpdateShownQuestSameText)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
