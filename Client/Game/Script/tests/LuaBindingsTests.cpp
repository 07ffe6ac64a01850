// The client's Lua API, run from real script files by the GUI's script module on CEGUI's
// null renderer (no display needed).
#include "LuaEvent.h"

#include "EventManager.h"
#include "GUIManager.h"
#include "GUIScriptModule.h"
#include "LuaLimits.h"
#include "RootTestSupport.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// Keeps what the game's side of an event received.
struct Recorder : SafeSubscriber {
    explicit Recorder(const std::string& eventName) { subscribeEvent(eventName, &Recorder::record); }
    int record(const std::string&, const DynamicProperty& args)
    {
        received.push_back(args);
        return 0;
    }
    std::vector<DynamicProperty> received;
};

class LuaBindingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guiLogger = std::make_unique<Kest::MyGUILogger>();
        CEGUI::NullRenderer::bootstrapSystem();
        auto* provider =
            static_cast<CEGUI::DefaultResourceProvider*>(CEGUI::System::getSingleton().getResourceProvider());
        provider->setResourceGroupDirectory("lua_scripts", QOR_ROOT_TEST_LUA_DIR "/");
        module = std::make_unique<Kest::GUIScriptModule>();
        CEGUI::System::getSingleton().setScriptingModule(module.get());
        bridge = std::make_unique<LuaEvent>();
        registerLuaBindings();
        L = module->getLuaState();
    }
    void TearDown() override
    {
        bridge.reset();
        CEGUI::System::getSingleton().setScriptingModule(nullptr);
        module.reset();
        CEGUI::NullRenderer::destroySystem();
        guiLogger.reset();
    }

    void runScript(const char* file) { CEGUI::System::getSingleton().executeScriptFile(file, "lua_scripts"); }

    std::string global(const char* name)
    {
        lua_getglobal(L, name);
        const char* text = lua_tostring(L, -1);
        const std::string out = text ? text : "nil";
        lua_pop(L, 1);
        return out;
    }

    TestLog log;
    EventManager events;
    std::unique_ptr<Kest::MyGUILogger> guiLogger;
    std::unique_ptr<Kest::GUIScriptModule> module;
    std::unique_ptr<LuaEvent> bridge;
    lua_State* L = nullptr;
};

TEST_F(LuaBindingsTest, EveryMethodAndGlobal)
{
    bridge->questTable["Done quest"] = true;
    bridge->questTable["Open quest"] = false;
    // The collector's end of a bag, which no script reaches: the cases call it as a
    // collection would.
    luaL_getmetatable(L, "DynamicPropertys metatable");
    lua_getfield(L, -1, "__gc");
    lua_setglobal(L, "bagCollector");
    lua_pop(L, 1);
    runScript("BindingCases.lua");

    lua_getglobal(L, "results");
    ASSERT_TRUE(lua_istable(L, -1));
    const int cases = static_cast<int>(lua_objlen(L, -1));
    EXPECT_GE(cases, 50);
    for (int i = 1; i <= cases; ++i) {
        lua_rawgeti(L, -1, i);
        lua_getfield(L, -1, "name");
        lua_getfield(L, -2, "ok");
        lua_getfield(L, -3, "got");
        lua_getfield(L, -4, "want");
        EXPECT_TRUE(lua_toboolean(L, -3)) << lua_tostring(L, -4) << "\n  got:  " << lua_tostring(L, -2)
                                          << "\n  want: " << lua_tostring(L, -1);
        lua_pop(L, 5);
    }
    lua_pop(L, 1);
}

TEST_F(LuaBindingsTest, LuaHandlersOfEvents)
{
    Recorder toGame("Test_ToGame");
    runScript("EventCases.lua");

    // A bag fired from Lua reaches the game's handlers with its contents.
    ASSERT_EQ(toGame.received.size(), 1u);
    EXPECT_EQ(toGame.received[0].get("id").getInteger(), 9007199254740993LL);
    EXPECT_EQ(toGame.received[0].get("name").getString(), "Ann");

    // A function subscribed twice runs twice, each time with a bag of its own.
    DynamicProperty args;
    args.set("n", PropertyValue(3));
    EXPECT_EQ(events.fireEvent("Test_Twice", args), 0);
    EXPECT_EQ(global("calls"), "2");
    lua_getglobal(L, "seen");
    lua_rawgeti(L, -1, 2);
    EXPECT_STREQ(lua_tostring(L, -1), "Test_Twice:3");
    lua_pop(L, 2);
    EXPECT_EQ(args.get("n").getInteger(), 3);

    // A handler walking the event's bag.
    DynamicProperty message;
    message.set("0", PropertyValue(186));
    message.set("1", PropertyValue("Gold"));
    message.set("2", PropertyValue(0.5));
    events.fireEvent("Test_Walk", message);
    EXPECT_EQ(global("walked"), "0=186 1=Gold 2=0.5");
}

TEST_F(LuaBindingsTest, FailingHandlerIsLoggedAndThrownToTheFiringCode)
{
    runScript("EventCases.lua");
    const std::string calls = global("calls");
    try {
        events.fireEvent("Test_Fail", DynamicProperty());
        FAIL() << "the failing handler was not reported";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("boom in Test_Fail"));
    }
    // The handlers after the failing one do not run.
    EXPECT_EQ(global("calls"), calls);
    ASSERT_EQ(log.starting("[lua][LuaUI]").size(), 1u);
    EXPECT_THAT(log.starting("[lua][LuaUI]").back(), HasSubstr("boom in Test_Fail"));

    EXPECT_THROW(events.fireEvent("Test_Missing", DynamicProperty()), std::runtime_error);
    ASSERT_EQ(log.starting("[lua][LuaUI]").size(), 2u);
    EXPECT_THAT(log.starting("[lua][LuaUI]").back(), HasSubstr("attempt to call a nil value"));

    // The state goes on working.
    DynamicProperty args;
    args.set("n", PropertyValue(1));
    events.fireEvent("Test_Twice", args);
    EXPECT_EQ(global("calls"), "2");
}

// The game ends (and the bridge with it) inside a Lua handler: the handlers after it are
// not called and nothing freed is touched.
TEST_F(LuaBindingsTest, BridgeEndingInsideItsOwnHandler)
{
    runScript("EventCases.lua");
    struct Ender : SafeSubscriber {
        explicit Ender(std::unique_ptr<LuaEvent>& owner) : bridge(owner)
        {
            subscribeEvent("Test_EndBridge", &Ender::end);
        }
        int end(const std::string&, const DynamicProperty&)
        {
            bridge.reset();
            return 0;
        }
        std::unique_ptr<LuaEvent>& bridge;
    } ender(bridge);
    EXPECT_EQ(events.fireEvent("Test_End", DynamicProperty()), 0);
    EXPECT_EQ(bridge, nullptr);
    EXPECT_EQ(global("calls"), "1");
    // Without the bridge the functions stay in the state, and Event does nothing harmful.
    module->executeString("Event.subscribe('Test_End', 'handlerAfterTheEnd'); "
                          "lateQuest = tostring(Event.isQuestExists('Done quest'))");
    EXPECT_EQ(global("lateQuest"), "false");
    EXPECT_EQ(events.fireEvent("Test_End", DynamicProperty()), 0);
    EXPECT_EQ(global("calls"), "1");
}

TEST_F(LuaBindingsTest, RegisteringAgainKeepsTheBagTypeAndRenewsTheRest)
{
    module->executeString(
        "keptBag = DynamicPropertys(); keptBag:setInt('k', '1'); firstNew = DynamicPropertys");
    bridge.reset();
    bridge = std::make_unique<LuaEvent>();
    registerLuaBindings();
    module->executeString("sameNew = tostring(firstNew == DynamicPropertys); keptValue = keptBag:get('k')");
    EXPECT_EQ(global("sameNew"), "true");
    EXPECT_EQ(global("keptValue"), "1");
    EXPECT_EQ(bridge->getLuaState(), L);
}

// A text form that fails half way leaves the bag as it was, and nothing charged for it: what
// it had read before the failure is neither kept nor given back later.
TEST_F(LuaBindingsTest, ABagThatFailsToReadHoldsAndChargesNothing)
{
    const Kest::LuaLimits& limits = module->getLimits();
    lua_gc(L, LUA_GCCOLLECT, 0);
    const std::size_t before = limits.charged();
    module->executeString(
        "torn = DynamicPropertys() "
        "tornOk, tornError = pcall(torn.unmarshaling, torn, 'DP:first|8|str:YWJj|second|9|str:') "
        "tornOk, tornSize = tostring(tornOk), torn:size() "
        "bytesOk = tostring(pcall(torn.unmarshalingByteArray, torn, "
        "  'DP' .. string.char(1) .. 'k' .. string.rep(string.char(255), 4))) "
        "tornSizeAfterBytes = torn:size() "
        "torn:setString('after', 'x') "
        "twice = DynamicPropertys() twice:setInt('k', '1') "
        "twiceOk = tostring(pcall(twice.unmarshaling, twice, 'DP:j|5|int:2|')) "
        "twiceSize = twice:size()");
    EXPECT_EQ(global("tornOk"), "false");
    EXPECT_THAT(global("tornError"), HasSubstr("dp:unmarshaling exception: "));
    EXPECT_EQ(global("tornSize"), "0");
    EXPECT_EQ(global("bytesOk"), "false");
    EXPECT_EQ(global("tornSizeAfterBytes"), "0");
    // A second read into a bag that holds something is refused, the bag untouched.
    EXPECT_EQ(global("twiceOk"), "false");
    EXPECT_EQ(global("twiceSize"), "1");
    const std::size_t held = limits.charged();
    EXPECT_GT(held, before);
    module->executeString("torn = nil twice = nil");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(limits.charged(), before);
}

} // namespace
