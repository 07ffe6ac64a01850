#include "GUIScriptModule.h"

#include <CEGUI/DataContainer.h>
#include <CEGUI/Exceptions.h>
#include <CEGUI/ResourceProvider.h>
#include <CEGUI/ScriptModules/Lua/ScriptModule.h>
#include <CEGUI/System.h>

#include <lua.hpp>

#include <cstring>
#include <stdexcept>
#include <string>

namespace Kest {

const char* const GUIScriptModule::kPrecompiledRefused = "precompiled chunks are refused";

namespace {

// Lua's own load and loadstring, kept as upvalues that no script can reach (there is no
// debug library), behind versions that look at the first byte of the whole chunk first.
// load's reader pieces are gathered before anything is parsed for the same reason.
const char kLoaderGuards[] = R"lua(
local rawload, rawloadstring, type, byte, concat = load, loadstring, type, string.byte, table.concat
local refused = ...
loadstring = function(chunk, chunkname)
    if type(chunk) == "string" and byte(chunk, 1) == 27 then
        return nil, refused
    end
    return rawloadstring(chunk, chunkname)
end
load = function(reader, chunkname)
    if type(reader) ~= "function" then
        return rawload(reader, chunkname)
    end
    local pieces = {}
    while true do
        local piece = reader()
        if piece == nil or piece == "" then
            break
        end
        if type(piece) ~= "string" then
            return nil, "reader function must return a string"
        end
        pieces[#pieces + 1] = piece
    end
    return loadstring(concat(pieces), chunkname or "=(load)")
end
)lua";

// Runs under lua_cpcall: every Lua error here comes back as a status.
int openSandbox(lua_State* L)
{
    static const luaL_Reg libraries[] = {
        {"", luaopen_base},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math},
    };
    for (const luaL_Reg& library : libraries) {
        lua_pushcfunction(L, library.func);
        lua_pushstring(L, library.name);
        lua_call(L, 1, 0);
    }
    // The base library's ways into the file system.
    lua_pushnil(L);
    lua_setglobal(L, "dofile");
    lua_pushnil(L);
    lua_setglobal(L, "loadfile");

    if (luaL_loadbuffer(L, kLoaderGuards, sizeof kLoaderGuards - 1, "=loader guards") != 0) {
        return lua_error(L);
    }
    lua_pushstring(L, GUIScriptModule::kPrecompiledRefused);
    lua_call(L, 1, 0);
    return 0;
}

std::string withName(const CEGUI::String& what)
{
    return std::string(GUIScriptModule::kPrecompiledRefused) + ": " + what.c_str();
}

} // namespace

GUIScriptModule::GUIScriptModule()
{
    state = luaL_newstate();
    if (!state) {
        throw std::runtime_error("the GUI's Lua state could not be created");
    }
    if (lua_cpcall(state, &openSandbox, nullptr) != 0) {
        const char* message = lua_tostring(state, -1);
        const std::string text = message ? message : "unknown error";
        lua_close(state);
        state = nullptr;
        throw std::runtime_error("the GUI's Lua state could not be set up: " + text);
    }
    try {
        module = &CEGUI::LuaScriptModule::create(state);
    } catch (...) {
        lua_close(state);
        state = nullptr;
        throw;
    }
    d_identifierString = module->getIdentifierString();
}

GUIScriptModule::~GUIScriptModule()
{
    // The module keeps references into the state: it goes first, then the state.
    if (module) {
        CEGUI::LuaScriptModule::destroy(*module);
    }
    if (state) {
        lua_close(state);
    }
}

bool GUIScriptModule::isPrecompiledChunk(const char* data, std::size_t size)
{
    // The Lua library takes any chunk whose first byte is the signature's first byte for
    // a precompiled one.
    return data && size > 0 && data[0] == LUA_SIGNATURE[0];
}

void GUIScriptModule::executeScriptFile(const CEGUI::String& filename, const CEGUI::String& resourceGroup)
{
    CEGUI::ResourceProvider* provider = CEGUI::System::getSingleton().getResourceProvider();
    CEGUI::RawDataContainer raw;
    provider->loadRawDataContainer(filename, raw,
                                   resourceGroup.empty() ? getDefaultResourceGroup() : resourceGroup);
    const bool precompiled =
        isPrecompiledChunk(reinterpret_cast<const char*>(raw.getDataPtr()), raw.getSize());
    provider->unloadRawDataContainer(raw);
    if (precompiled) {
        CEGUI_THROW(CEGUI::ScriptException(withName(filename)));
    }
    module->executeScriptFile(filename, resourceGroup);
}

int GUIScriptModule::executeScriptGlobal(const CEGUI::String& functionName)
{
    return module->executeScriptGlobal(functionName);
}

bool GUIScriptModule::executeScriptedEventHandler(const CEGUI::String& handlerName, const CEGUI::EventArgs& e)
{
    return module->executeScriptedEventHandler(handlerName, e);
}

void GUIScriptModule::executeString(const CEGUI::String& str)
{
    const char* text = str.c_str();
    const std::size_t size = std::strlen(text);
    if (isPrecompiledChunk(text, size)) {
        CEGUI_THROW(CEGUI::ScriptException(withName("script text")));
    }
    // CEGUI's module would hand the Lua library the text's length in characters as its
    // length in bytes, cutting short every script with a character outside ASCII (a
    // Chinese label, say): sometimes into a syntax error, sometimes into a script that
    // silently stops early. The bytes are loaded here, with CEGUI's error text.
    const int top = lua_gettop(state);
    if (luaL_loadbuffer(state, text, size, text) != 0 || lua_pcall(state, 0, 0, 0) != 0) {
        const char* message = lua_tostring(state, -1);
        const std::string error = message ? message : "(error object is not a string)";
        lua_settop(state, top);
        const std::string what =
            "Unable to execute Lua script string: '" + std::string(text, size) + "'\n\n" + error + "\n";
        CEGUI_THROW(
            CEGUI::ScriptException(CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(what.c_str()))));
    }
    lua_settop(state, top);
}

void GUIScriptModule::createBindings()
{
    module->createBindings();
}

void GUIScriptModule::destroyBindings()
{
    module->destroyBindings();
}

CEGUI::Event::Connection GUIScriptModule::subscribeEvent(CEGUI::EventSet* target, const CEGUI::String& name,
                                                         const CEGUI::String& subscriberName)
{
    return module->subscribeEvent(target, name, subscriberName);
}

CEGUI::Event::Connection GUIScriptModule::subscribeEvent(CEGUI::EventSet* target, const CEGUI::String& name,
                                                         CEGUI::Event::Group group,
                                                         const CEGUI::String& subscriberName)
{
    return module->subscribeEvent(target, name, group, subscriberName);
}

} // namespace Kest
