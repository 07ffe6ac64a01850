// The worker's Lua state. The process it runs in is bounded by the kernel (its address
// space, its processor time, a system-call filter, a wall clock the client keeps), so the
// state needs no bounds of its own beyond a heap cap that fails a script cleanly: a library
// call that runs for seconds or crashes ends this process, never the client. What the state
// must get right is what a script can see and what it hands back.
//
// As in the API's bindings, no C++ exception leaves a function that Lua calls, and no Lua
// error jumps over a C++ object that needs destroying.

#include "ScriptSandbox.h"

#include "ScriptApi.h"
#include "ScriptWorkerProtocol.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

namespace Protocol = ScriptWorkerProtocol;

namespace {

const char kPrecompiledRefused[] = "precompiled chunks are refused";

// What a script sees, and nothing else: the base library's calls that compute, the string,
// table and math libraries without what reaches the program (string.dump) or outlived its
// name (string.gfind, table.getn and the like), and the game's API. load, loadstring and
// print are the worker's own.
const char* const kBase[] = {"assert", "error",    "getmetatable", "ipairs",   "next",   "pairs",
                             "pcall",  "rawequal", "rawget",       "rawset",   "select", "setmetatable",
                             "tonumber", "tostring", "type",       "unpack",   "xpcall", "_VERSION"};
const char* const kString[] = {"byte", "char", "find", "format",  "gmatch", "gsub", "len",
                               "lower", "match", "rep", "reverse", "sub",    "upper"};
const char* const kTable[] = {"concat", "insert", "maxn", "remove", "sort"};
const char* const kMath[] = {"abs",   "acos",  "asin", "atan",   "atan2", "ceil",  "cos", "cosh",
                             "deg",   "exp",   "floor", "fmod",  "frexp", "huge",  "ldexp", "log",
                             "log10", "max",   "min",   "modf",  "pi",    "pow",   "rad", "random",
                             "randomseed", "sin", "sinh", "sqrt", "tan", "tanh"};
const char* const kGame[] = {"DynamicPropertys", "dp_pairs", "isSelfChar"};
const char* const kEvent[] = {"fireEvent", "isQuestExists"};

ScriptSandbox* sandboxOf(lua_State* L)
{
    return static_cast<ScriptSandbox*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// The error text of a C++ exception, kept in a fixed buffer until the Lua error is raised.
struct ErrorText {
    char text[512] = {};
    void set(const char* what) { std::snprintf(text, sizeof text, "%s", what); }
};

template <typename Work> bool guarded(ErrorText& error, Work&& work) noexcept
{
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        error.set(e.what());
    } catch (...) {
        error.set("unknown exception");
    }
    return false;
}

bool isPrecompiled(const char* chunk, std::size_t size)
{
    return size > 0 && chunk[0] == LUA_SIGNATURE[0];
}

// Loads a text chunk as loadstring does: the function, or nil and the error.
int loadChunk(lua_State* L, const char* chunk, std::size_t size, const char* name)
{
    if (isPrecompiled(chunk, size)) {
        lua_pushnil(L);
        lua_pushstring(L, kPrecompiledRefused);
        return 2;
    }
    if (luaL_loadbuffer(L, chunk, size, name) == 0) {
        return 1;
    }
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// loadstring(chunk [, chunkname]), refusing precompiled chunks: Lua 5.1's loader trusts
// them, and a crafted one reads and writes where it likes.
int safeLoadstring(lua_State* L)
{
    std::size_t size = 0;
    const char* chunk = luaL_checklstring(L, 1, &size);
    const char* name = luaL_optstring(L, 2, chunk);
    return loadChunk(L, chunk, size, name);
}

// load(reader [, chunkname]): the pieces the reader gives, joined, loaded as by loadstring.
int safeLoad(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const char* name = luaL_optstring(L, 2, "=(load)");
    lua_settop(L, 2);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (;;) {
        lua_pushvalue(L, 1);
        lua_call(L, 0, 1);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        if (lua_type(L, -1) != LUA_TSTRING) {
            lua_pushnil(L);
            lua_pushliteral(L, "reader function must return a string");
            return 2;
        }
        if (lua_objlen(L, -1) == 0) {
            lua_pop(L, 1);
            break;
        }
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    std::size_t size = 0;
    const char* chunk = lua_tolstring(L, -1, &size);
    return loadChunk(L, chunk, size, name);
}

// print(...): the arguments as tostring gives them, tab-separated, as one line of at most
// kPrintBytes, control characters escaped. Upvalues: the sandbox, Lua's own tostring.
int safePrint(lua_State* L)
{
    ScriptSandbox* sandbox = sandboxOf(L);
    const int count = lua_gettop(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = 1; i <= count; ++i) {
        lua_pushvalue(L, lua_upvalueindex(2));
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER) {
            return luaL_error(L, "'tostring' must return a string to 'print'");
        }
        if (i > 1) {
            luaL_addchar(&buffer, '\t');
        }
        // No more than a line's worth of each argument is joined.
        std::size_t size = 0;
        const char* text = lua_tolstring(L, -1, &size);
        if (size > Protocol::kPrintBytes + 1) {
            lua_pop(L, 1);
            lua_pushlstring(L, text, Protocol::kPrintBytes + 1);
        }
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    std::size_t size = 0;
    const char* line = lua_tolstring(L, -1, &size);
    ErrorText error;
    if (!guarded(error, [&] { sandbox->recordPrint(std::string(line, size)); })) {
        return luaL_error(L, "%s", error.text);
    }
    return 0;
}

// Kest.doSelect(command): with exactly one string argument, the command is handed to the
// client, which runs it for the selected quest; otherwise nothing happens.
int doSelect(lua_State* L)
{
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TSTRING) {
        return 0;
    }
    ScriptSandbox* sandbox = sandboxOf(L);
    std::size_t size = 0;
    const char* command = lua_tolstring(L, 1, &size);
    ErrorText error;
    if (!guarded(error, [&] { sandbox->recordSelect(std::string(command, size)); })) {
        return luaL_error(L, "%s", error.text);
    }
    return 0;
}

// Copies the named fields of the table at `from` into a new table, pushed.
void copyFields(lua_State* L, int from, const char* const* names, std::size_t count)
{
    lua_createtable(L, 0, static_cast<int>(count));
    for (std::size_t i = 0; i < count; ++i) {
        lua_getfield(L, from, names[i]);
        lua_setfield(L, -2, names[i]);
    }
}

template <std::size_t N> void copyFields(lua_State* L, int from, const char* const (&names)[N])
{
    copyFields(L, from, names, N);
}

// Runs under lua_cpcall with the sandbox, once the libraries and the game's API stand in
// the state's first globals: builds the globals a script sees from the lists, and makes
// them the state's. The first globals, with everything the lists leave out, are left where
// no script reaches them.
int buildGlobals(lua_State* L)
{
    auto* sandbox = static_cast<ScriptSandbox*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    const int old = 1;
    copyFields(L, old, kBase);
    const int globals = 2;
    copyFields(L, old, kGame);
    for (lua_pushnil(L); lua_next(L, 3) != 0;) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, globals);
    }
    lua_pop(L, 1);

    lua_pushcfunction(L, &safeLoadstring);
    lua_setfield(L, globals, "loadstring");
    lua_pushcfunction(L, &safeLoad);
    lua_setfield(L, globals, "load");
    lua_pushlightuserdata(L, sandbox);
    lua_getfield(L, old, "tostring");
    lua_pushcclosure(L, &safePrint, 2);
    lua_setfield(L, globals, "print");

    static const struct {
        const char* name;
        const char* const* fields;
        std::size_t count;
    } libraries[] = {
        {LUA_STRLIBNAME, kString, sizeof kString / sizeof kString[0]},
        {LUA_TABLIBNAME, kTable, sizeof kTable / sizeof kTable[0]},
        {LUA_MATHLIBNAME, kMath, sizeof kMath / sizeof kMath[0]},
        {"Event", kEvent, sizeof kEvent / sizeof kEvent[0]},
    };
    for (const auto& library : libraries) {
        lua_getfield(L, old, library.name);
        copyFields(L, lua_gettop(L), library.fields, library.count);
        lua_setfield(L, globals, library.name);
        lua_pop(L, 1);
    }

    lua_createtable(L, 0, 1);
    lua_pushlightuserdata(L, sandbox);
    lua_pushcclosure(L, &doSelect, 1);
    lua_setfield(L, -2, "doSelect");
    lua_setfield(L, globals, "Kest");

    lua_pushvalue(L, globals);
    lua_setfield(L, globals, "_G");

    // Strings' methods are the listed ones, and their metatable is out of getmetatable's
    // reach (Lua's own holds the whole library).
    lua_pushliteral(L, "");
    if (lua_getmetatable(L, -1)) {
        lua_getfield(L, globals, LUA_STRLIBNAME);
        lua_setfield(L, -2, "__index");
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
        lua_pop(L, 1);
    }
    lua_pop(L, 1);

    lua_pushvalue(L, globals);
    lua_replace(L, LUA_GLOBALSINDEX);
    return 0;
}

// Runs under lua_cpcall: the libraries the lists draw from.
int openLibraries(lua_State* L)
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
    return 0;
}

std::string takeError(lua_State* L)
{
    std::size_t size = 0;
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &size) : nullptr;
    std::string message = text ? std::string(text, size) : "(error object is not a string)";
    lua_pop(L, 1);
    if (message.size() > Protocol::kErrorBytes) {
        message.resize(Protocol::kErrorBytes);
        message += "...";
    }
    return message;
}

int onPanic(lua_State* L)
{
    // Outside every protected call there is nothing left to save: the process ends, and
    // the client reads that as a run that failed.
    std::fprintf(stderr, "Lua error outside a protected call: %s\n",
                 lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "?");
    std::_Exit(70);
}

bool readDecimal(const std::string& text, double& out)
{
    if (text.empty() || text.size() > 40) {
        return false;
    }
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

} // namespace

bool ScriptSandbox::parseRequest(std::string_view bytes, Request& request, std::string& why)
{
    Protocol::Reader reader(Protocol::kFrameBytes, Protocol::kRequestBytes);
    if (!reader.feed(bytes.data(), bytes.size())) {
        why = "the request is too large";
        return false;
    }
    bool script = false;
    char tag = 0;
    std::string payload;
    for (;;) {
        switch (reader.next(tag, payload)) {
        case Protocol::Reader::Status::NeedMore:
            why = "the request ends before its end";
            return false;
        case Protocol::Reader::Status::Malformed:
            why = "a frame of the request is too large";
            return false;
        case Protocol::Reader::Status::Frame:
            break;
        }
        switch (tag) {
        case Protocol::kScript:
            request.script = payload;
            script = true;
            break;
        case Protocol::kSelfRole:
            if (!readDecimal(payload, request.selfRole)) {
                why = "the role is not a number";
                return false;
            }
            request.hasSelfRole = true;
            break;
        case Protocol::kQuest:
            if (payload.empty() || (payload[0] != '0' && payload[0] != '1')) {
                why = "a quest is not marked finished or not";
                return false;
            }
            request.quests[payload.substr(1)] = payload[0] == '1';
            break;
        case Protocol::kEventBudget: {
            double budget = 0.0;
            if (!readDecimal(payload, budget) || budget < 0 || budget > Protocol::kEventsPerRun) {
                why = "the event budget is out of range";
                return false;
            }
            request.eventBudget = static_cast<int>(budget);
            break;
        }
        case Protocol::kEnd:
            if (!script) {
                why = "the request has no script";
                return false;
            }
            return true;
        default:
            why = "the request holds an unknown frame";
            return false;
        }
    }
}

void* ScriptSandbox::allocate(void* memory, void* block, std::size_t oldSize, std::size_t newSize)
{
    auto* counted = static_cast<Memory*>(memory);
    if (newSize == 0) {
        std::free(block);
        counted->used -= oldSize;
        return nullptr;
    }
    if (newSize > oldSize && newSize - oldSize > kHeapBytes - counted->used) {
        return nullptr;
    }
    void* grown = std::realloc(block, newSize);
    if (grown) {
        counted->used = counted->used - oldSize + newSize;
    }
    return grown;
}

ScriptSandbox::ScriptSandbox()
{
    L = lua_newstate(&ScriptSandbox::allocate, &memory);
    if (!L) {
        throw std::runtime_error("the Lua state could not be made");
    }
    lua_atpanic(L, &onPanic);
    std::string failure;
    if (lua_cpcall(L, &openLibraries, nullptr) != 0) {
        failure = takeError(L);
    } else {
        try {
            ScriptApi::Hooks hooks;
            hooks.fire = [this](const std::string& name, const DynamicProperty& args) {
                std::string text;
                args.marshaling(text);
                recordEvent(name, text);
            };
            hooks.questExists = [this](const std::string& quest, bool& finished) {
                const auto found = request.quests.find(quest);
                finished = found != request.quests.end() && found->second;
                return found != request.quests.end();
            };
            hooks.selfRole = [this](double& role) {
                role = request.selfRole;
                return request.hasSelfRole;
            };
            ScriptApi::registerApi(L, hooks);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure.empty() && lua_cpcall(L, &buildGlobals, this) != 0) {
            failure = takeError(L);
        }
    }
    if (!failure.empty()) {
        lua_close(L);
        throw std::runtime_error("the Lua state could not be set up: " + failure);
    }
}

ScriptSandbox::~ScriptSandbox()
{
    lua_close(L);
}

void ScriptSandbox::spendEvent(const char* what)
{
    if (made >= request.eventBudget) {
        throw std::runtime_error(std::string(what) + ": a server script may fire at most " +
                                 std::to_string(Protocol::kEventsPerRun) + " events in one run");
    }
    ++made;
}

void ScriptSandbox::recordEvent(const std::string& name, const std::string& bagText)
{
    if (name.size() + 1 + bagText.size() > Protocol::kFrameBytes) {
        throw std::runtime_error("Event.fireEvent: the event is too large");
    }
    spendEvent("Event.fireEvent");
    Protocol::append(answer, Protocol::kEvent, name + '\0' + bagText);
}

void ScriptSandbox::recordSelect(const std::string& command)
{
    if (command.size() > Protocol::kFrameBytes) {
        throw std::runtime_error("Kest.doSelect: the command is too long");
    }
    spendEvent("Kest.doSelect");
    Protocol::append(answer, Protocol::kSelect, command);
}

void ScriptSandbox::recordPrint(const std::string& line)
{
    if (printed > Protocol::kPrintLines) {
        return;
    }
    if (++printed > Protocol::kPrintLines) {
        Protocol::append(answer, Protocol::kPrint, "print: no more lines from this run");
        return;
    }
    const bool cut = line.size() > Protocol::kPrintBytes;
    std::string text = Protocol::escapeControl(cut ? std::string_view(line).substr(0, Protocol::kPrintBytes)
                                                   : std::string_view(line));
    if (cut) {
        text += "...";
    }
    Protocol::append(answer, Protocol::kPrint, text);
}

std::string ScriptSandbox::run(Request asked)
{
    request = std::move(asked);
    std::string failure;
    if (isPrecompiled(request.script.data(), request.script.size())) {
        failure = kPrecompiledRefused;
    } else {
        int status = luaL_loadbuffer(L, request.script.data(), request.script.size(), "=server script");
        if (status == 0) {
            status = lua_pcall(L, 0, 0, 0);
        }
        if (status != 0) {
            failure = takeError(L);
        }
    }
    std::string out;
    if (failure.empty()) {
        out.swap(answer);
        Protocol::append(out, Protocol::kDone, "");
    } else {
        Protocol::append(out, Protocol::kFailed, failure);
    }
    return out;
}
