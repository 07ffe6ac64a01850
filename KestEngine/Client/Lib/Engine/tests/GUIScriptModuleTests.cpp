// The GUI's script module on CEGUI's null renderer: what scripts from data files can and
// cannot reach in its Lua state.
#include "GUIManager.h"
#include "GUIScriptModule.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

int collect(lua_State*, const void* piece, std::size_t size, void* out)
{
    static_cast<std::string*>(out)->append(static_cast<const char*>(piece), size);
    return 0;
}

// A precompiled chunk of the Lua library itself: what a hostile data file could hold.
std::string precompiled(const char* source)
{
    lua_State* L = luaL_newstate();
    std::string bytes;
    if (luaL_loadstring(L, source) == 0) {
        lua_dump(L, &collect, &bytes);
    }
    lua_close(L);
    return bytes;
}

class GUIScriptModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/qor-guiscript-XXXXXX";
        folder = ::mkdtemp(name);
        write("plain.lua", "plainRan = (plainRan or 0) + 1");
        write("compiled.lua", precompiled("compiledRan = true"));
        CEGUI::NullRenderer::bootstrapSystem();
        auto* provider =
            static_cast<CEGUI::DefaultResourceProvider*>(CEGUI::System::getSingleton().getResourceProvider());
        provider->setResourceGroupDirectory("scripts", folder + "/");
        module = std::make_unique<Kest::GUIScriptModule>();
        CEGUI::System::getSingleton().setScriptingModule(module.get());
        L = module->getLuaState();
    }
    void TearDown() override
    {
        CEGUI::System::getSingleton().setScriptingModule(nullptr);
        module.reset();
        CEGUI::NullRenderer::destroySystem();
        fs::remove_all(folder);
    }
    void write(const std::string& file, const std::string& bytes)
    {
        std::ofstream(folder + "/" + file, std::ios::binary) << bytes;
    }
    // The text of a Lua expression, evaluated in the module's state.
    std::string eval(const std::string& expression)
    {
        module->executeString("evalResult = tostring(" + expression + ")");
        lua_getglobal(L, "evalResult");
        const std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(none)";
        lua_pop(L, 1);
        return text;
    }

    // CEGUI's lines go into the engine log rather than a file of its own.
    Kest::MyGUILogger logger;
    std::string folder;
    std::unique_ptr<Kest::GUIScriptModule> module;
    lua_State* L = nullptr;
};

TEST_F(GUIScriptModuleTest, StateHasNoWayOutOfTheGame)
{
    for (const char* global : {"io", "os", "package", "debug", "dofile", "loadfile", "require", "module"}) {
        EXPECT_EQ(eval(global), "nil") << global;
    }
    for (const char* global : {"string", "table", "math", "coroutine", "pcall", "CEGUI"}) {
        EXPECT_NE(eval(global), "nil") << global;
    }
    EXPECT_EQ(eval("string.format('%d', 7)"), "7");
}

TEST_F(GUIScriptModuleTest, PrecompiledChunksAreRefusedWhereverTheyLoad)
{
    // In Lua: loadstring, and load however the reader cuts the chunk.
    module->executeString("local f = loadstring('return 6 * 7'); sourceResult = f()");
    EXPECT_EQ(eval("sourceResult"), "42");
    EXPECT_EQ(eval("select(2, loadstring(string.dump(function() return 1 end)))"),
              Kest::GUIScriptModule::kPrecompiledRefused);
    EXPECT_EQ(eval("loadstring(string.dump(function() return 1 end))"), "nil");
    module->executeString(
        "local d = string.dump(function() return 1 end); local parts = {d:sub(1, 1), d:sub(2, 3), d:sub(4)}; "
        "local i = 0; readerResult = {load(function() i = i + 1; return parts[i] end)}");
    EXPECT_EQ(eval("readerResult[2]"), Kest::GUIScriptModule::kPrecompiledRefused);
    EXPECT_EQ(eval("load(function() local s = sent; sent = true; if not s then return 'return 5' end end)()"),
              "5");

    // Through the module: files and strings.
    module->executeScriptFile("plain.lua", "scripts");
    EXPECT_EQ(eval("plainRan"), "1");
    try {
        module->executeScriptFile("compiled.lua", "scripts");
        FAIL() << "a precompiled file ran";
    } catch (const CEGUI::ScriptException& e) {
        EXPECT_NE(std::string(e.getMessage().c_str()).find(Kest::GUIScriptModule::kPrecompiledRefused),
                  std::string::npos);
    }
    EXPECT_EQ(eval("compiledRan"), "nil");
    const std::string bytes = precompiled("stringRan = true");
    EXPECT_THROW(module->executeString(CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(bytes.c_str()))),
                 CEGUI::ScriptException);
    EXPECT_EQ(eval("stringRan"), "nil");
}

// CEGUI's own module gives the Lua library the text's length in characters as its length
// in bytes, which cuts short every script with a character outside ASCII.
TEST_F(GUIScriptModuleTest, ScriptTextOutsideAsciiRunsWhole)
{
    module->executeString(CEGUI::String(
        reinterpret_cast<const CEGUI::utf8*>("title = '\xe6\x88\x98\xe6\x96\x97 42'; after = 'ran'")));
    EXPECT_EQ(eval("title"), "\xe6\x88\x98\xe6\x96\x97 42");
    EXPECT_EQ(eval("after"), "ran");
    try {
        module->executeString(CEGUI::String(reinterpret_cast<const CEGUI::utf8*>("x = '\xc3\xa9' +")));
        FAIL() << "a broken script ran";
    } catch (const CEGUI::ScriptException& e) {
        const std::string message = e.getMessage().c_str();
        EXPECT_NE(message.find("Unable to execute Lua script string: 'x = '\xc3\xa9' +'"), std::string::npos)
            << message;
        EXPECT_NE(message.find("unexpected symbol near '<eof>'"), std::string::npos) << message;
    }
    // The stack is as it was.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(GUIScriptModuleTest, RestIsCEGUIsModule)
{
    module->executeString("function answer() return 42 end");
    EXPECT_EQ(module->executeScriptGlobal("answer"), 42);
    EXPECT_THROW(module->executeString("this is not Lua"), CEGUI::ScriptException);
    // A script error leaves the state usable.
    EXPECT_EQ(eval("1 + 1"), "2");
}

} // namespace
