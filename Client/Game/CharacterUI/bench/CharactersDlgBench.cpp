// The main thread's time for the own character dialog with nine characters, on the real skin
// and the generated newbie rig under the display with the GL render system: the first open
// (the layouts loaded, nine bar buttons with their faces and the figure rendered by a fresh
// portrait generator), opening it again, and switching the current character (the equipment
// tab rebuilt with its items, the figure and the skills feed). Each ends with the frame that
// shows the result.
#include "CharacterManager.h"
#include "CharacterRig.h"
#include "CharactersDlg.h"
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "ItemData.h"
#include "ItemHelper.h"
#include "LocalizedText.h"
#include "ProfileGenerator.h"
#include "QOREngine.h"

#include <CEGUI/CEGUI.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using QorContent::CharacterRig::NEWBIE_MOTHERBOARD;
using QorContent::CharacterRig::NEWBIE_PARTS;

constexpr int kCharacters = 9;

struct World {
    World() : f(true, 1000, 700)
    {
        languages = std::make_unique<LanguageTable>(Kest::AString(QOR_INSTALL_ROOT "/"));
        languages->setLanguage("ENG");
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + QorContent::CharacterRig::FOLDER,
                                   "FileSystem", "QorCharacters");
        groups.initialiseResourceGroup("QorCharacters");
        sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Sheet");
        Kest::GUICompat::context().setRootWindow(sheet);
    }
    void frame() { f.engine->Root().renderOneFrame(); }

    EngineTest::EngineFixture f;
    std::unique_ptr<LanguageTable> languages;
    EventManager events;
    ItemHelper itemHelper;
    ItemData items;
    Kest::CharacterManagerRegistry registry;
    CEGUI::Window* sheet = nullptr;
};

World& world()
{
    static World w;
    return w;
}

std::string blob(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

DynamicProperty itemBag(double id, const std::string& icon)
{
    DynamicProperty bag;
    bag.set("ID", PropertyValue(id));
    bag.set("Owner", PropertyValue(7.0));
    bag.set("Deleted", PropertyValue(0.0));
    bag.set("Location", PropertyValue("Equipped"));
    bag.set("LuaFile", PropertyValue("item.lua"));
    bag.set("Name", PropertyValue("Item"));
    bag.set("Stack", PropertyValue(1.0));
    bag.set("Icon", PropertyValue(icon));
    bag.set("Class", PropertyValue("Equip"));
    bag.set("Type", PropertyValue("Drop"));
    bag.set("Color", PropertyValue(3.0));
    bag.set("Level", PropertyValue(10.0));
    return bag;
}

// Character `id` of round `round`: each round's looks are new to the generator (a cloak that
// is not there is skipped, so the figure is the same).
DynamicProperty character(double id, long round)
{
    DynamicProperty looks;
    looks.set("Motherboard", PropertyValue(std::string(NEWBIE_MOTHERBOARD)));
    looks.set("CharID", PropertyValue(id));
    looks.set("Name", PropertyValue("hero"));
    looks.set("Level", PropertyValue(10.0));
    for (const auto& part : NEWBIE_PARTS) {
        const std::string file = part.file;
        looks.set(file.substr(6, file.find('_', 6) - 6), PropertyValue(file));
    }
    looks.set("Cloak",
              PropertyValue("Zazor_Cloak_" + std::to_string(round) + "_" + std::to_string(id) + ".c"));
    DynamicProperty bag;
    bag.set("ID", PropertyValue(id));
    bag.set("Avatar", PropertyValue(blob(looks)));
    bag.set("Detail", PropertyValue("A knight <select>More|detail</select>"));
    bag.set("FightPower", PropertyValue("1234"));
    bag.set("SkillLeftPoint", PropertyValue(id > 5 ? 1.0 : 0.0));
    bag.set("BattleSkill/Slash", PropertyValue(2.0));
    bag.set("Skilled/Fire", PropertyValue(1.0));
    const char* icons[] = {"ItemIcons/Sword", "ItemIcons/Gem", "ItemIcons/Potion"};
    int n = 0;
    for (const char* slot : {"Weapon", "Shield", "Helmet", "Armor", "Ring", "Necklace", "Boots", "Belt"}) {
        bag.set(slot, PropertyValue(blob(itemBag(id * 100 + n, icons[n % 3]))));
        ++n;
    }
    return bag;
}

DynamicProperty forceOpen()
{
    DynamicProperty args;
    args.set("ForceOpen", PropertyValue(1));
    return args;
}

DynamicProperty forceClose()
{
    DynamicProperty args;
    args.set("ForceClose", PropertyValue(1));
    return args;
}

// The figure is drawn by the portrait generator of the moment, the one each case makes.
CharacterDialogServices services()
{
    CharacterDialogServices s;
    s.items = &world().items;
    return s;
}

void BM_FirstOpenWithNineCharacters(benchmark::State& state)
{
    World& w = world();
    long round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        auto portraits = std::make_unique<ProfileGenerator>();
        state.ResumeTiming();
        auto dialog = std::make_unique<CharactersDlg>("", services());
        for (int id = 1; id <= kCharacters; ++id) {
            dialog->onUpdateCharData("UI_UpdateCharData", character(id, round));
        }
        dialog->onOpenCharactersDlg("UI_OpenCharactersDlg", forceOpen());
        w.frame();
        state.PauseTiming();
        dialog.reset();
        portraits.reset();
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstOpenWithNineCharacters)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The dialog of the other two cases: built and filled once, shown once.
struct Filled {
    Filled()
    {
        dialog = std::make_unique<CharactersDlg>("", services());
        for (int id = 1; id <= kCharacters; ++id) {
            dialog->onUpdateCharData("UI_UpdateCharData", character(id, 0));
        }
        dialog->onOpenCharactersDlg("UI_OpenCharactersDlg", forceOpen());
        world().frame();
    }
    ProfileGenerator portraits;
    std::unique_ptr<CharactersDlg> dialog;
};

void BM_OpenAgain(benchmark::State& state)
{
    World& w = world();
    Filled filled;
    for (auto _ : state) {
        state.PauseTiming();
        filled.dialog->onOpenCharactersDlg("UI_OpenCharactersDlg", forceClose());
        w.frame();
        state.ResumeTiming();
        filled.dialog->onOpenCharactersDlg("UI_OpenCharactersDlg", forceOpen());
        w.frame();
    }
}
BENCHMARK(BM_OpenAgain)->Unit(benchmark::kMillisecond);

void BM_SwitchCharacter(benchmark::State& state)
{
    World& w = world();
    Filled filled;
    int id = 1;
    for (auto _ : state) {
        id = id % kCharacters + 1;
        filled.dialog->selectCharacter(id);
        w.frame();
    }
    if (filled.dialog->getBar().getCurrentCharId() != id) {
        state.SkipWithError("the selection did not make the character current");
    }
}
BENCHMARK(BM_SwitchCharacter)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
