#include "GUIScriptModule.h"

#include "EngineLog.h"

#include <CEGUI/DataContainer.h>
#include <CEGUI/Exceptions.h>
#include <CEGUI/ResourceProvider.h>
#include <CEGUI/ScriptModules/Lua/ScriptModule.h>
#include <CEGUI/System.h>

#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace Kest {

const char* const GUIScriptModule::kPrecompiledRefused = "precompiled chunks are refused";

// What CEGUI's Lua module exports that reaches files, by name: a name goes from every class
// of the module, its constant twin and its base classes. The game's own scripts use none of
// these after start-up.
const char* const GUIScriptModule::kLockedBindings[] = {
    // Reading a file named by the script: schemes, fonts, imagesets, images, textures,
    // layouts, looks, animations, scripts, and a scheme's own files.
    "createFromFile", "createFreeTypeFont", "createPixmapFont", "loadImageset", "addFromImageFile",
    "loadFromFile", "createTexture", "loadLayoutFromFile", "parseLookNFeelSpecificationFromFile",
    "loadAnimationsFromXML", "executeScriptFile", "loadResources",
    // XML from a text, which may name files to load in turn (a layout's imports, a scheme's
    // imagesets and fonts).
    "createFromString", "loadLayoutFromString", "parseLookNFeelSpecificationFromString",
    "loadAnimationsFromString",
    // Writing: a layout saved to a path, XML written to a stream, and the file stream itself.
    "saveLayoutToFile", "writeLayoutToStream", "writeWidgetLookToStream", "writeWidgetLookSeriesToStream",
    "FileStream", "open",
    // Where the loaders look for files.
    "setDefaultResourceGroup", "setImagesetDefaultResourceGroup",
    // Subscribing a Lua function to an event: CEGUI's binding takes the system's script
    // module for its own Lua module, which this module is not, and reads a text out of the
    // wrong object (a crash at best). Handlers named in layouts go through this module.
    "subscribeEvent",
    // Ones that this CEGUI does not export to Lua, should another one: the log's file, the
    // resource folders, raw file data, and modules loaded by name.
    "setLogFilename", "setResourceGroupDirectory", "loadRawDataContainer", "setXMLParser",
    "setDefaultXMLParserName", "setImageCodec", "setDefaultImageCodecName", "createAll"};
const std::size_t GUIScriptModule::kLockedBindingCount = sizeof kLockedBindings / sizeof kLockedBindings[0];

// Lua's own load and loadstring, kept as upvalues that no script can reach (there is no
// debug library), behind versions that look at the first byte of the whole chunk first.
// load's reader pieces are gathered before anything is parsed for the same reason.
const char* const GUIScriptModule::kLoaderGuard = R"lua(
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

void GUIScriptModule::openGuardedLibraries(lua_State* L, std::initializer_list<const char*> removed)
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
    for (const char* name : removed) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    if (luaL_loadstring(L, kLoaderGuard) != 0) {
        lua_error(L);
    }
    lua_pushstring(L, kPrecompiledRefused);
    lua_call(L, 1, 0);
    if (luaL_loadstring(L, LuaLimits::kBoundedXpcall) != 0) {
        lua_error(L);
    }
    lua_call(L, 0, 0);
}

namespace {

// Runs under lua_cpcall: every Lua error here comes back as a status.
int openSandbox(lua_State* L)
{
    // The base library's ways into the file system, and its way to give a Lua function
    // to the collector (which runs it with the count hook off).
    GUIScriptModule::openGuardedLibraries(L, {"dofile", "loadfile", "newproxy"});
    return 0;
}

// Takes every name of kLockedBindings from the tables given, the tables they hold and
// their metatables (a class's bases). Arguments: the tables, a set of the names, and a
// function that gives a table's metatable as it is (the classes' own answer none).
const char kStripBindings[] = R"lua(
local roots, names, getmetatable = ...
local seen = {}
local function strip(t)
    if seen[t] then
        return
    end
    seen[t] = true
    for name in pairs(names) do
        rawset(t, name, nil)
    end
    for _, value in pairs(t) do
        if type(value) == "table" then
            strip(value)
        end
    end
    local meta = getmetatable(t)
    if type(meta) == "table" then
        strip(meta)
    end
end
for _, root in ipairs(roots) do
    strip(root)
end
)lua";

bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool isClassName(const char* name)
{
    return startsWith(name, "CEGUI::") || startsWith(name, "const CEGUI::");
}

int rawMetatable(lua_State* L)
{
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
    }
    return 1;
}

// Pushes a table of the module's roots: its table "CEGUI", and every class metatable of
// the module in the registry (the constant ones are not in the module's table).
void pushRoots(lua_State* L)
{
    lua_newtable(L);
    const int roots = lua_gettop(L);
    int count = 0;
    lua_getglobal(L, "CEGUI");
    if (lua_istable(L, -1)) {
        lua_rawseti(L, roots, ++count);
    } else {
        lua_pop(L, 1);
    }
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1) && isClassName(lua_tostring(L, -2))) {
            lua_pushvalue(L, -1);
            lua_rawseti(L, roots, ++count);
        }
        lua_pop(L, 1);
    }
}

// Runs under lua_cpcall.
int stripLockedBindings(lua_State* L)
{
    if (luaL_loadbuffer(L, kStripBindings, sizeof kStripBindings - 1, "=lockdown") != 0) {
        return lua_error(L);
    }
    pushRoots(L);
    lua_newtable(L);
    for (std::size_t i = 0; i < GUIScriptModule::kLockedBindingCount; ++i) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, GUIScriptModule::kLockedBindings[i]);
    }
    lua_pushcfunction(L, &rawMetatable);
    lua_call(L, 3, 0);
    return 0;
}

// ---- the guards of CEGUI's bindings ----------------------------------------------------
//
// CEGUI's bindings call into C++ that throws, and most of them let the exception through.
// Lua 5.1 unwinds with longjmp and knows nothing of it: an exception that leaves a binding
// passes every protected call on its way and leaves the state's error handling pointing into
// frames that are gone (a crash, or "C stack overflow" for every later script once enough
// have passed). So each C function of the module runs behind a closure that catches what
// it throws and raises it as a Lua error once the catch is over.

const std::size_t kGuardMessage = 512;

// Calls the binding; on an exception writes its text into `message` and answers -1. Holds
// no object that needs destroying when the binding raises a Lua error of its own.
int callCatching(lua_CFunction binding, lua_State* L, char* message)
{
    try {
        return binding(L);
    } catch (const CEGUI::Exception& e) {
        std::snprintf(message, kGuardMessage, "%s: %s", e.getName().c_str(), e.getMessage().c_str());
    } catch (const std::exception& e) {
        std::snprintf(message, kGuardMessage, "C++ exception: %s", e.what());
    } catch (...) {
        std::snprintf(message, kGuardMessage, "unknown C++ exception");
    }
    return -1;
}

int guardedBinding(lua_State* L)
{
    char message[kGuardMessage];
    const int results = callCatching(lua_tocfunction(L, lua_upvalueindex(1)), L, message);
    if (results < 0) {
        lua_pushstring(L, message);
        return lua_error(L);
    }
    return results;
}

int refuseWrite(lua_State* L)
{
    return luaL_error(L, "CEGUI's classes cannot be changed");
}

// Calls the class (a constructor of the module's) in place of its stand-in.
int callClass(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_replace(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

const char kStandInsKey = 0;

// The stand-in of a class table, made once: an empty table that reads through to the class
// and refuses writes. A class table is the metatable of the class's objects, and the
// collector runs whatever "__gc" it finds there with the count hook off. The module's
// bindings know a class table by the name the registry keeps for it, so the stand-in is
// registered under the class's name too. Pushes it. `standIns` maps each class table to
// its stand-in, and each stand-in to itself.
void pushStandIn(lua_State* L, int classTable, int standIns)
{
    lua_pushvalue(L, classTable);
    lua_rawget(L, standIns);
    if (!lua_isnil(L, -1)) {
        return;
    }
    lua_pop(L, 1);
    lua_newtable(L);
    const int standIn = lua_gettop(L);
    lua_createtable(L, 0, 4);
    lua_pushvalue(L, classTable);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &refuseWrite);
    lua_setfield(L, -2, "__newindex");
    lua_pushvalue(L, classTable);
    lua_pushcclosure(L, &callClass, 1);
    lua_setfield(L, -2, "__call");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, standIn);
    lua_pushvalue(L, standIn);
    lua_pushvalue(L, classTable);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, classTable);
    lua_pushvalue(L, standIn);
    lua_rawset(L, standIns);
    lua_pushvalue(L, standIn);
    lua_pushvalue(L, standIn);
    lua_rawset(L, standIns);
}

// Whether the value at `index` is one of the module's class tables (a stand-in is not).
bool isClassTable(lua_State* L, int index, int standIns)
{
    if (!lua_istable(L, index)) {
        return false;
    }
    lua_pushvalue(L, index);
    lua_rawget(L, standIns);
    const bool standIn = lua_rawequal(L, -1, index) != 0;
    lua_pop(L, 1);
    if (standIn) {
        return false;
    }
    lua_pushvalue(L, index);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool named = lua_type(L, -1) == LUA_TSTRING && isClassName(lua_tostring(L, -1));
    lua_pop(L, 1);
    return named;
}

// Guards every C function without upvalues in the table at `table` and in the tables it
// holds and their metatables; puts the stand-in in place of every class table it holds.
// `seen` marks the tables done.
void guardTable(lua_State* L, int table, int seen, int standIns)
{
    lua_pushvalue(L, table);
    lua_rawget(L, seen);
    const bool done = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (done) {
        return;
    }
    lua_pushvalue(L, table);
    lua_pushboolean(L, 1);
    lua_rawset(L, seen);
    luaL_checkstack(L, 8, "the guards of CEGUI's bindings");

    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        const int value = lua_gettop(L);
        if (lua_iscfunction(L, value) && lua_getupvalue(L, value, 1) == nullptr) {
            // Changing the value of a key the traversal holds is allowed during lua_next.
            lua_pushvalue(L, value - 1);
            lua_pushvalue(L, value);
            lua_pushcclosure(L, &guardedBinding, 1);
            lua_rawset(L, table);
        } else if (lua_istable(L, value)) {
            guardTable(L, value, seen, standIns);
            if (isClassTable(L, value, standIns)) {
                lua_pushvalue(L, value - 1);
                pushStandIn(L, value, standIns);
                lua_rawset(L, table);
            }
        }
        // Drops the value and what was pushed for it (an upvalue lua_getupvalue found).
        lua_settop(L, value - 1);
    }
    if (lua_getmetatable(L, table)) {
        guardTable(L, lua_gettop(L), seen, standIns);
        lua_pop(L, 1);
    }
}

// Runs under lua_cpcall: guards the module's bindings, hides its class tables behind their
// stand-ins and keeps every class metatable from getmetatable.
int guardModuleBindings(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kStandInsKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushlightuserdata(L, const_cast<char*>(&kStandInsKey));
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    const int standIns = lua_gettop(L);
    lua_newtable(L);
    const int seen = lua_gettop(L);
    pushRoots(L);
    const int roots = lua_gettop(L);
    for (int i = 1;; ++i) {
        lua_rawgeti(L, roots, i);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        const int root = lua_gettop(L);
        guardTable(L, root, seen, standIns);
        if (isClassTable(L, root, standIns)) {
            // Raw: a class table's own metatable (its base class) catches every write.
            lua_pushliteral(L, "__metatable");
            lua_pushboolean(L, 0);
            lua_rawset(L, root);
        }
        lua_pop(L, 1);
    }
    return 0;
}

// Every kHookInterval instructions (every instruction once a run is stopped).
void countHook(lua_State* L, lua_Debug*)
{
    void* limits = nullptr;
    lua_getallocf(L, &limits);
    const int count = lua_gethookcount(L);
    if (static_cast<LuaLimits*>(limits)->countInstructions(count)) {
        // From now on every instruction raises the stop, so that a pcall inside the script
        // cannot hold it back for long.
        if (count != 1) {
            lua_sethook(L, &countHook, LUA_MASKCOUNT, 1);
        }
        luaL_error(L, "%s", LuaLimits::kStopped);
    }
    if (count != LuaLimits::kHookInterval) {
        lua_sethook(L, &countHook, LUA_MASKCOUNT, LuaLimits::kHookInterval);
    }
}

// An error outside every protected call: an allocation refused while the caller (CEGUI's
// module, say) pushes its arguments. Lua 5.1 has set its stack back to the bottom before it
// calls this, so the state stays sound; the caller gets an exception instead of the end of
// the program.
int onPanic(lua_State* L)
{
    const char* message = lua_tostring(L, -1);
    CEGUI_THROW(CEGUI::ScriptException(std::string("Lua error outside a protected call: ") +
                                       (message ? message : "(error object is not a string)")));
}

std::string withName(const CEGUI::String& what)
{
    return std::string(GUIScriptModule::kPrecompiledRefused) + ": " + what.c_str();
}

} // namespace

GUIScriptModule::Run::Run(GUIScriptModule& owner) : owner(owner)
{
    owner.limits.enter();
}

GUIScriptModule::Run::~Run()
{
    owner.limits.leave();
    // What a stopped flood left behind goes now, not at some later script's expense.
    if (!owner.limits.running() && owner.limits.stopped()) {
        try {
            lua_gc(owner.state, LUA_GCCOLLECT, 0);
        } catch (const CEGUI::Exception&) {
            // A collector error: the next allocation collects again.
        }
    }
}

GUIScriptModule::GUIScriptModule(const LuaLimits::Budget& budget, LuaLimits::Clock clock)
    : limits(
          LuaLimits::Cap::Always,
          [](const std::string& line) { engineLog("[LuaUI]\t" + line, Ogre::LML_CRITICAL); }, budget,
          std::move(clock))
{
    state = lua_newstate(&LuaLimits::allocate, &limits);
    if (!state) {
        throw std::runtime_error("the GUI's Lua state could not be created");
    }
    lua_atpanic(state, &onPanic);
    lua_sethook(state, &countHook, LUA_MASKCOUNT, LuaLimits::kHookInterval);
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

void GUIScriptModule::logHandlerFailure(const CEGUI::ScriptException& e)
{
    engineLog(std::string("[LuaUI]\tan event handler's script failed: ") + e.getMessage().c_str(),
              Ogre::LML_CRITICAL);
}

void GUIScriptModule::lockDown()
{
    if (locked) {
        return;
    }
    locked = true;
    stripBindings();
}

void GUIScriptModule::stripBindings()
{
    if (lua_cpcall(state, &stripLockedBindings, nullptr) != 0) {
        const char* message = lua_tostring(state, -1);
        const std::string text = message ? message : "(error object is not a string)";
        lua_pop(state, 1);
        // Without its lockdown the state must not run anything from outside.
        throw std::runtime_error("the GUI's Lua bindings could not be locked down: " + text);
    }
}

void GUIScriptModule::executeStartupScriptFile(const CEGUI::String& filename,
                                               const CEGUI::String& resourceGroup)
{
    if (locked) {
        CEGUI_THROW(CEGUI::ScriptException("start-up scripts run before any other script: " + filename));
    }
    runScriptFile(filename, resourceGroup);
}

void GUIScriptModule::executeScriptFile(const CEGUI::String& filename, const CEGUI::String& resourceGroup)
{
    lockDown();
    runScriptFile(filename, resourceGroup);
}

void GUIScriptModule::runScriptFile(const CEGUI::String& filename, const CEGUI::String& resourceGroup)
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
    Run run(*this);
    module->executeScriptFile(filename, resourceGroup);
}

int GUIScriptModule::executeScriptGlobal(const CEGUI::String& functionName)
{
    lockDown();
    Run run(*this);
    return module->executeScriptGlobal(functionName);
}

bool GUIScriptModule::executeScriptedEventHandler(const CEGUI::String& handlerName, const CEGUI::EventArgs& e)
{
    lockDown();
    Run run(*this);
    return module->executeScriptedEventHandler(handlerName, e);
}

void GUIScriptModule::executeString(const CEGUI::String& str)
{
    lockDown();
    Run run(*this);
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
    guardBindings();
    // Bindings made again after the lockdown are locked down again.
    if (locked) {
        stripBindings();
    }
}

void GUIScriptModule::guardBindings()
{
    if (lua_cpcall(state, &guardModuleBindings, nullptr) != 0) {
        const char* message = lua_tostring(state, -1);
        const std::string text = message ? message : "(error object is not a string)";
        lua_pop(state, 1);
        throw std::runtime_error("the GUI's Lua bindings could not be guarded: " + text);
    }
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
