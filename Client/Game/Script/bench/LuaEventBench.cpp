// A typical server message of 12 keys fired to a Lua handler that walks it with dp_pairs,
// and to a C++ handler doing the same walk. The Lua state is the GUI's, as in the game
// (CEGUI's script module on the null renderer, the client's bindings registered).

#include "EventManager.h"
#include "GUIManager.h"
#include "GUIScriptModule.h"
#include "LuaEvent.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>
#include <OgreLogManager.h>

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <memory>
#include <string>

namespace {

// Like a character's update: its number, ids, names, levels and a few rates.
DynamicProperty typicalMessage()
{
    // Twelve keys, "0" to "11". Both benchmarks multiply by a literal 12 in their checks, so a key
    // added here needs that number changed in both. The values mix whole numbers, fractions and
    // strings, so each branch of both walks is taken.
    DynamicProperty message;
    message.set("0", PropertyValue(61));
    // Below 2^53, so the walkers can turn it into a double without losing a digit.
    message.set("1", PropertyValue(static_cast<Integer>(90071992547409LL)));
    message.set("2", PropertyValue("Ann of the Harbour"));
    message.set("3", PropertyValue(37));
    message.set("4", PropertyValue(0.75));
    message.set("5", PropertyValue(12500));
    message.set("6", PropertyValue("warrior"));
    message.set("7", PropertyValue(3.5));
    message.set("8", PropertyValue(1));
    message.set("9", PropertyValue("guild:North"));
    message.set("10", PropertyValue(640));
    message.set("11", PropertyValue(0.125));
    return message;
}

// Runs once when loaded. The count is a global because LuaWorld::walked() reads it by that name
// from outside, and it grows over all the calls instead of starting again with each.
const char kHandler[] = R"lua(
walked = 0
function walk(eventName, dp)
    local n, size = 0, 0
    for k, v in dp_pairs(dp) do
        n = n + 1
        if type(v) == "string" then
            size = size + #v
        else
            size = size + v
        end
    end
    walked = walked + n
end
Event.subscribe("Bench_Lua", "walk")
)lua";

// The same walk in C++: every key, every value read as what it is.
struct CppWalker : SafeSubscriber {
    CppWalker() { subscribeEvent("Bench_Cpp", &CppWalker::walk); }
    int walk(const std::string&, const DynamicProperty& args)
    {
        int n = 0;
        double size = 0.0;
        for (const auto& entry : args) {
            ++n;
            // The type code picks the getter: 1 is read as an integer, 2 as a double, and the rest
            // as a string that adds its length, as #v does in Lua.
            switch (entry.second.type()) {
            case 1:
                size += static_cast<double>(entry.second.getInteger());
                break;
            case 2:
                size += entry.second.getDouble();
                break;
            default:
                size += static_cast<double>(entry.second.getString().size());
                break;
            }
        }
        walked += n;
        // Nothing else uses the sum; without this the optimizer could drop the reads that the
        // benchmark is there to time.
        benchmark::DoNotOptimize(size);
        return 0;
    }
    long long walked = 0;
};

// The order of set-up matters: the CEGUI system must exist before a module is given to it, and the
// handler's text calls Event, so it is executed after the bindings are registered.
struct LuaWorld {
    LuaWorld()
    {
        // The last argument suppresses the file, so no log is written to disk during the timing.
        logs.createLog("bench.log", true, false, true);
        CEGUI::NullRenderer::bootstrapSystem();
        module = std::make_unique<Kest::GUIScriptModule>();
        CEGUI::System::getSingleton().setScriptingModule(module.get());
        bridge = std::make_unique<LuaEvent>();
        registerLuaBindings();
        module->executeString(kHandler);
    }
    ~LuaWorld()
    {
        // Taken down in reverse: the bridge goes while the module's Lua state still exists, and
        // CEGUI lets go of the module before the module is freed.
        bridge.reset();
        CEGUI::System::getSingleton().setScriptingModule(nullptr);
        module.reset();
        CEGUI::NullRenderer::destroySystem();
    }
    long long walked()
    {
        lua_State* L = module->getLuaState();
        lua_getglobal(L, "walked");
        const long long n = static_cast<long long>(lua_tonumber(L, -1));
        lua_pop(L, 1);
        return n;
    }

    // The members are built before the constructor's body and destroyed after the destructor's, so
    // the logs and the event manager outlive the bridge and the module.
    Ogre::LogManager logs;
    Kest::MyGUILogger guiLogger;
    EventManager events;
    std::unique_ptr<Kest::GUIScriptModule> module;
    std::unique_ptr<LuaEvent> bridge;
};

void BM_TwelveKeyMessageToLuaHandler(benchmark::State& state)
{
    LuaWorld world;
    const DynamicProperty message = typicalMessage();
    for (auto _ : state) {
        world.events.fireEvent("Bench_Lua", message);
    }
    // Each call of this function makes a new world, so the count starts at zero: 1000 iterations
    // must give 12000. A handler that failed to subscribe would otherwise pass as a very fast one.
    if (world.walked() != static_cast<long long>(state.iterations()) * 12) {
        state.SkipWithError("the Lua handler did not walk every key");
    }
    // An item is one message, not one key.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwelveKeyMessageToLuaHandler);

void BM_TwelveKeyMessageToCppHandler(benchmark::State& state)
{
    EventManager events;
    // Declared after the event manager because its constructor subscribes, and so also destroyed
    // before it.
    CppWalker walker;
    const DynamicProperty message = typicalMessage();
    for (auto _ : state) {
        events.fireEvent("Bench_Cpp", message);
    }
    if (walker.walked != static_cast<long long>(state.iterations()) * 12) {
        state.SkipWithError("the C++ handler did not walk every key");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwelveKeyMessageToCppHandler);

} // namespace

BENCHMARK_MAIN();
