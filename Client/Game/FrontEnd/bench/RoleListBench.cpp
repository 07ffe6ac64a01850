// The role list's cost on the main thread, under the display with the GL render system and
// the game's skin: message 30 with nine roles handed to the login screen, up to the end of
// the first frame that shows the first page of three slots. The goal is 300 ms. The slots
// show plain pictures here: the rendered characters come with the world's game objects.
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "GlobalDefine.h"
#include "LocalizedText.h"
#include "Login.h"
#include "PathDefine.h"
#include "QOREngine.h"

#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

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
        login = new Login(Kest::AString(), false);
    }
    EngineTest::EngineFixture f;
    std::unique_ptr<PathDefine> paths;
    std::unique_ptr<GlobalDefine> settings;
    std::unique_ptr<LanguageTable> languages;
    std::unique_ptr<EventManager> events;
    Login* login = nullptr;
};

World& world()
{
    static World w;
    return w;
}

DynamicProperty nineRoles()
{
    DynamicProperty message;
    message.set("0", PropertyValue(30));
    message.set("CantSelectRole", PropertyValue(0));
    message.set("SceneChannels", PropertyValue(3));
    for (int n = 1; n <= 9; ++n) {
        DynamicProperty role;
        role.set("Name", PropertyValue("Role" + std::to_string(n)));
        role.set("Level", PropertyValue(n * 5));
        role.set("RoleID", PropertyValue(1000.0 + n));
        role.set("DeleteDate", PropertyValue(0));
        role.set("Message", PropertyValue(std::string()));
        ByteArray bytes;
        role.marshalingByteArray(bytes);
        message.set("Role" + std::to_string(n), PropertyValue(std::string(bytes.begin(), bytes.end())));
    }
    return message;
}

void BM_RoleListToFirstFrame(benchmark::State& state)
{
    World& w = world();
    const DynamicProperty message = nineRoles();
    for (auto _ : state) {
        w.events->fireEvent("_p_30", message);
        w.f.engine->Root().renderOneFrame();
    }
}
BENCHMARK(BM_RoleListToFirstFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
