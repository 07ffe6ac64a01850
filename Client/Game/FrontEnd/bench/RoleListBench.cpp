// The role list's cost on the main thread, under the display with the GL render system and
// the game's skin: message 30 handed to the login screen, up to the end of the first frame
// that shows the first page of three slots. Each role's character (the sample rig's figure)
// is built and drawn off screen into its snapshot, and the four creation characters are
// dressed from the default equipment. The goal for nine roles is 300 ms.
//
// The cost per snapshot: the timed redraw takes every role's snapshot again and nothing
// else, so its time over the number of roles.
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "GlobalDefine.h"
#include "LocalizedText.h"
#include "Login.h"
#include "PathDefine.h"
#include "QOREngine.h"
#include "RolePictures.h"
#include "SelectRole.h"
#include "WireForms.h"

#include "CharacterManager.h"

#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace WireForms;

struct World {
    World() : f(true, 1024, 768)
    {
        std::filesystem::create_directories(f.scratch.path() + "/Bin/Rel");
        paths = std::make_unique<PathDefine>(f.scratch.path() + "/Bin/Rel/qor");
        settings = std::make_unique<GlobalDefine>(Kest::AString(f.scratch.path() + "/"));
        settings->loadConfig();
        languages = std::make_unique<LanguageTable>(Kest::AString(QOR_INSTALL_ROOT "/"));
        languages->setLanguage("ENG");
        events = std::make_unique<EventManager>();
        characters = std::make_unique<Kest::CharacterManagerRegistry>();
        RolePictures::addRig();
        login = new Login(Kest::AString(), false);
    }
    EngineTest::EngineFixture f;
    std::unique_ptr<PathDefine> paths;
    std::unique_ptr<GlobalDefine> settings;
    std::unique_ptr<LanguageTable> languages;
    std::unique_ptr<EventManager> events;
    std::unique_ptr<Kest::CharacterManagerRegistry> characters;
    Login* login = nullptr;
};

World& world()
{
    static World w;
    return w;
}

std::string defaultEquip()
{
    return RolePictures::defaultEquip(
        {{strValue("Motherboard"), strValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD)},
         {strValue("Hair"), strValue(binaryMap({{intValue(1), strValue("hair1")}}))}});
}

DynamicProperty roles(int count)
{
    DynamicProperty message;
    message.set("0", PropertyValue(30));
    message.set("CantSelectRole", PropertyValue(0));
    message.set("SceneChannels", PropertyValue(3));
    message.set("DefaultEquip", PropertyValue(defaultEquip()));
    for (int n = 1; n <= count; ++n) {
        DynamicProperty role;
        role.set("Name", PropertyValue("Role" + std::to_string(n)));
        role.set("Level", PropertyValue(n * 5));
        role.set("RoleID", PropertyValue(1000.0 + n));
        role.set("DeleteDate", PropertyValue(0));
        role.set("Message", PropertyValue(std::string()));
        RolePictures::describeFigure(role, 2000.0 + n);
        ByteArray bytes;
        role.marshalingByteArray(bytes);
        message.set("Role" + std::to_string(n), PropertyValue(std::string(bytes.begin(), bytes.end())));
    }
    return message;
}

void BM_RoleListToFirstFrame(benchmark::State& state)
{
    World& w = world();
    const DynamicProperty message = roles(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        w.events->fireEvent("_p_30", message);
        w.f.engine->Root().renderOneFrame();
    }
}
BENCHMARK(BM_RoleListToFirstFrame)->Arg(1)->Arg(3)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_RedrawOfEverySnapshot(benchmark::State& state)
{
    World& w = world();
    const int count = static_cast<int>(state.range(0));
    w.events->fireEvent("_p_30", roles(count));
    SelectRoleCtrl& ctrl = *w.login->roleScreen().ctrl;
    for (auto _ : state) {
        ctrl.onRefreshTimer(5.0f);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RedrawOfEverySnapshot)->Arg(9)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
