// The characters controller with nine characters in the own dialog, under the display with
// the GL render system, the game's skin and portraits from the real generator: the player
// clicks another character's button (the input through the GUI, the new current character,
// the tabs' refresh and the frame that shows it), and the server changes the current
// character (message 202 merged, its update event, the refresh and the frame). The goal:
// each within one 16 ms frame.
#include "CharacterManager.h"
#include "CharacterRig.h"
#include "CharactersCtrl.h"
#include "CharactersDlg.h"
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LocalizedText.h"
#include "ProfileGenerator.h"
#include "QOREngine.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// Times two ways the current character changes in a live dialog: a mouse click on a bar button,
// and a server message fired through the event manager. Both cases share one World, which feeds
// nine generated characters to the controller, opens the dialog and draws a frame before any
// timing starts. Characters travel as nested bags: the looks are marshalled into a string inside
// the character's bag, which is marshalled again into the message. After its loop each case checks
// the last change and reports an error if it did not arrive.
std::string binary(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

DynamicProperty character(int id)
{
    using namespace QorContent::CharacterRig;
    DynamicProperty avatar;
    avatar.set("CharID", PropertyValue(double(id)));
    avatar.set("Name", PropertyValue("Hero " + std::to_string(id)));
    avatar.set("Level", PropertyValue(double(10 + id)));
    avatar.set("Motherboard", PropertyValue(std::string(NEWBIE_MOTHERBOARD)));
    // Each character wears another set of parts: nine portraits.
    for (std::size_t i = 0; i < NEWBIE_PARTS.size(); ++i) {
        // Bit i % 4 of the id decides whether part i is worn, so ids 1 to 9 differ as long as the
        // list has at least four parts. Id 5 is binary 0101 and takes parts 0, 2, 4, 6 and so on.
        if ((id >> (i % 4)) & 1) {
            const std::string file = NEWBIE_PARTS[i].file;
            // The key is the text from the seventh character up to the next underscore: a file
            // named Zazor_Cloak_1.c would go in under Cloak. The prefix must stay six characters
            // long, underscore included.
            avatar.set(file.substr(6, file.find('_', 6) - 6), PropertyValue(file));
        }
    }
    DynamicProperty blob;
    blob.set("ID", PropertyValue(double(id)));
    blob.set("Avatar", PropertyValue(binary(avatar)));
    blob.set("Detail", PropertyValue("Hero " + std::to_string(id)));
    blob.set("FightPower", PropertyValue(std::to_string(1000 * id)));
    blob.set("SkillLeftPoint", PropertyValue(double(id % 2)));
    blob.set("BattleSkill/Slash", PropertyValue(2.5));
    blob.set("Skilled/Swift", PropertyValue("1"));
    return blob;
}

struct World {
    World() : f(true, 1280, 720)
    {
        languages = std::make_unique<LanguageTable>(Kest::AString(QOR_INSTALL_ROOT "/"));
        languages->setLanguage("ENG");
        sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "BenchSheet");
        Kest::GUICompat::context().setRootWindow(sheet);
        Kest::GUICompat::context().setDefaultFont("DroidSansFallback12");
        setMainScreenRootWindowSource([this] { return sheet; });
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + QorContent::CharacterRig::FOLDER,
                                   "FileSystem", "QorCharacters");
        groups.initialiseResourceGroup("QorCharacters");
        portraits = std::make_unique<ProfileGenerator>();
        characters = std::make_unique<CharactersCtrl>(CharacterDialogServices(), nullptr);
        DynamicProperty message;
        message.set("0", PropertyValue(202));
        for (int id = 1; id <= 9; ++id) {
            message.set(std::to_string(id), PropertyValue(binary(character(id))));
        }
        // The controller has to exist before this event, since the event is what fills it. Key 0
        // holds the message number and keys 1 to 9 one character each.
        events.fireEvent("_p_202", message);
        events.fireEvent("UI_OpenCharactersDlg", DynamicProperty());
        frame();
    }
    ~World()
    {
        characters.reset();
        portraits.reset();
        setMainScreenRootWindowSource(nullptr);
        Kest::GUICompat::context().setRootWindow(nullptr);
        CEGUI::WindowManager::getSingleton().destroyWindow(sheet);
    }
    void frame() { f.engine->Root().renderOneFrame(); }

    // Declared first, so the engine is up before the other members are built and ends after them.
    EngineTest::EngineFixture f;
    std::unique_ptr<LanguageTable> languages;
    EventManager events;
    CEGUI::Window* sheet = nullptr;
    Kest::CharacterManagerRegistry registry;
    std::unique_ptr<ProfileGenerator> portraits;
    std::unique_ptr<CharactersCtrl> characters;
};

World& world()
{
    // Built on the first call and held by a pointer that is not deleted, so the engine stays out
    // of static destruction at exit.
    static World* w = new World();
    return *w;
}

void BM_ClickAnotherCharacter(benchmark::State& state)
{
    World& w = world();
    CharacterBar& bar = w.characters->getOwnDialog().getBar();
    CEGUI::GUIContext& gui = Kest::GUICompat::context();
    // Starting at 1 sends the first click to 2; the ids then run up to 8 and back to 1, since 8 %
    // 8 + 1 is 1, so successive clicks hit different buttons.
    int id = 1;
    for (auto _ : state) {
        // The bar shows eight at a time: the first eight take turns.
        id = id % 8 + 1;
        const CEGUI::Rectf r = bar.getButton(id)->getUnclippedOuterRect().get();
        gui.injectMousePosition(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
        // Press and release at the same point form the click. They go in through the GUI context,
        // so finding the button under the mouse is part of the measured time.
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        gui.injectMouseButtonUp(CEGUI::LeftButton);
        w.frame();
    }
    if (bar.getCurrentCharId() != id || w.characters->getCurrentCharId() != id) {
        state.SkipWithError("the click did not make the character current");
    }
}
BENCHMARK(BM_ClickAnotherCharacter)->Unit(benchmark::kMillisecond);

void BM_ServerUpdatesTheCurrentCharacter(benchmark::State& state)
{
    World& w = world();
    const double current = w.characters->getCurrentCharId();
    long round = 0;
    for (auto _ : state) {
        // The message is built and marshalled with the clock stopped; the measured part starts at
        // the event.
        state.PauseTiming();
        DynamicProperty blob;
        blob.set("ID", PropertyValue(current));
        // A new number each pass gives every update something to change; after three passes the
        // record must read 3.
        blob.set("FightPower", PropertyValue(std::to_string(++round)));
        DynamicProperty message;
        message.set("0", PropertyValue(202));
        message.set("1", PropertyValue(binary(blob)));
        state.ResumeTiming();
        w.events.fireEvent("_p_202", message);
        w.frame();
    }
    if (w.characters->getRecords().at(current).get("FightPower").getString() != std::to_string(round)) {
        state.SkipWithError("the update did not reach the record");
    }
}
BENCHMARK(BM_ServerUpdatesTheCurrentCharacter)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
