// The client's Lua API: property bags ("DynamicPropertys"), their iteration (dp_pairs),
// isSelfChar and the table "Event", in the GUI's Lua state and in the server scripts' worker.
// What the API reaches beyond the state (the events, the quests, the player's role, memory
// accounting) comes through the caller's hooks, so the worker links none of the game.
//
// The Lua library reports errors with longjmp and knows nothing of C++ exceptions. Every
// function here therefore keeps to two rules. No C++ exception leaves it: the C++ work
// runs inside guarded(), which turns an exception into the error text. And no Lua error
// jumps over a C++ object that needs destroying: results and error texts are kept in the
// state's scratch space (memory that the Lua state owns) and pushed, and errors raised,
// only once the C++ work has returned; the entry functions themselves hold nothing but
// plain pointers and numbers.
//
// What a bag holds lives outside Lua's heap: in a state whose owner counts memory (the
// hooks' charge and release) every byte a bag holds is charged while the bag lives, so the
// state's memory cap covers it. A bag costs the sum of its entries' costs (entryCost); each
// change charges or releases the difference, and the collector releases the rest.

#include "ScriptApi.h"

#include "TextForm.h"

#include <lua.hpp>

#include <charconv>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

namespace {

const char kBagMetatable[] = "DynamicPropertys metatable";

// The usage texts that a call with too few arguments quotes.
const char kUsageSetInt[] =
    "void DynamicPropertys:setInt(string key, string(bigint) vaule) Request 2 param and use ':'  ";
const char kUsageSetDouble[] =
    "void DynamicPropertys:setDouble(string key, double vaule) Request 2 param and use ':'  ";
const char kUsageSetString[] =
    "void DynamicPropertys:setString(string key, string vaule) Request 2 param and use ':'  ";
const char kUsageGet[] = "any DynamicPropertys:get(string key) Request 1 param and use ':'  ";
const char kUsageRemove[] = "void DynamicPropertys:remove(string key) Request 1 param and use ':'  ";
const char kUsageIsExist[] = "bool DynamicPropertys:isExist(string key) Request 1 param and use ':'  ";
const char kUsageMarshaling[] = "string DynamicPropertys:marshaling(void) Request use ':' to call";
const char kUsageHumanRead[] =
    "string DynamicPropertys:dp_marshaling2HumanRead(void) Request use ':' to call";
const char kUsageByteArray[] = "string DynamicPropertys:marshalingByteArray(void) Request use ':' to call";
const char kUsageUnmarshaling[] =
    "void DynamicPropertys:unmarshaling(string data) Request 1 param and use ':'  ";
const char kUsageUnmarshalingBytes[] =
    "void DynamicPropertys:unmarshalingByteArray(string data) Request 1 param and use ':'  ";
const char kUsageType[] = "string DynamicPropertys:type(string key) Request 1 param and use ':'  ";
const char kUsageSize[] = "string DynamicPropertys:size(void) Request 0 param and use ':'  ";
const char kUsageNext[] = "string DynamicPropertys:next(opt string key) Request 0 param and use ':'  ";
const char kUsageDpPairs[] = "string dp_pairs(DynamicPropertys dp) Request 1 param  ";
const char kUsageSubscribe[] = "void Event.subscribe(string eventName, string callback) Request 2 param.";
const char kUsageIsQuestExists[] = "bool, bool Event.isQuestExists(string eventName) Request 1 param.";
const char kUsageFireEvent[] =
    "string Event.fireEvent(string eventName, DynamicPropertys dp) Request 2 param  ";
const char kUsageIsSelfChar[] = "string isSelfChar(string key, DynamicPropertys dp) Request 2 param  ";

// The scratch space of a state: one per state, kept in its registry under the address of
// kScratchKey, and the first upvalue of every function here.
struct Scratch {
    std::string text;
    ByteArray bytes;
    bool outOfMemory = false;
    ScriptApi::Hooks hooks;
};
const char kScratchKey = 0;

// Upvalues of every function: the scratch space, then the bag metatable.
const int kScratchUpvalue = 1;
const int kMetatableUpvalue = 2;

Scratch& scratch(lua_State* L)
{
    return *static_cast<Scratch*>(lua_touserdata(L, lua_upvalueindex(kScratchUpvalue)));
}

// The error text: `context` followed by the exception's message.
void setError(Scratch& s, const char* context, const char* what) noexcept
{
    try {
        s.outOfMemory = false;
        s.text.assign(context);
        s.text.append(what);
    } catch (...) {
        s.outOfMemory = true;
    }
}

template <typename Work> bool guarded(Scratch& s, const char* context, Work&& job) noexcept
{
    try {
        job();
        return true;
    } catch (const std::exception& e) {
        setError(s, context, e.what());
    } catch (...) {
        setError(s, context, "unknown exception");
    }
    return false;
}

// ---- what bags cost -------------------------------------------------------------------

// What the program holds for one entry beyond its bytes: the map's node and the strings'
// own parts.
const std::size_t kEntryOverhead = 96;

std::size_t entryCost(std::size_t keyBytes, std::size_t valueBytes)
{
    return kEntryOverhead + keyBytes + valueBytes;
}

std::size_t bagCost(const DynamicProperty& bag)
{
    std::size_t cost = 0;
    for (const DynamicProperty::PropertyMap::value_type& entry : bag) {
        cost += entryCost(entry.first.size(), entry.second.data().size());
    }
    return cost;
}

const char kCapRefused[] = "not enough memory: the bags would pass the script's memory cap";

// Charges what a change costs beyond what it frees; throws when the owner refuses it.
void charge(const Scratch& s, std::size_t bytes)
{
    if (s.hooks.charge && bytes > 0 && !s.hooks.charge(bytes)) {
        throw std::length_error(kCapRefused);
    }
}

void release(const Scratch& s, std::size_t bytes) noexcept
{
    if (s.hooks.release) {
        s.hooks.release(bytes);
    }
}

// Sets one entry, charging the difference of its cost first.
void setCharged(const Scratch& s, DynamicProperty& bag, const std::string& key, const PropertyValue& value)
{
    const DynamicProperty::const_iterator old = bag.find(key);
    const std::size_t before = old == bag.end() ? 0 : entryCost(key.size(), old->second.data().size());
    const std::size_t after = entryCost(key.size(), value.data().size());
    if (after > before) {
        charge(s, after - before);
        try {
            bag.set(key, value);
        } catch (...) {
            release(s, after - before);
            throw;
        }
    } else {
        bag.set(key, value);
        release(s, before - after);
    }
}

// Charges what an empty bag holds after it was filled; empties it when that is refused.
void chargeFilled(const Scratch& s, DynamicProperty& bag)
{
    try {
        charge(s, bagCost(bag));
    } catch (...) {
        bag = DynamicProperty();
        throw;
    }
}

// Raises the error text of the scratch space.
int raise(lua_State* L, const Scratch& s)
{
    if (s.outOfMemory) {
        lua_pushliteral(L, "not enough memory");
    } else {
        lua_pushlstring(L, s.text.data(), s.text.size());
    }
    return lua_error(L);
}

// Runs the C++ work; when it throws, raises "<context><message>" once the work is over.
// Nothing here or in the callers' frames needs destroying when the error jumps.
template <typename Work> void work(lua_State* L, const char* context, Work&& job)
{
    Scratch& s = scratch(L);
    if (!guarded(s, context, std::forward<Work>(job))) {
        raise(L, s);
    }
}

int pushText(lua_State* L, const std::string& text)
{
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// Too few arguments: "assert fail: <kind> `<name>' (<usage>)", naming the function as the
// caller called it.
void checkCount(lua_State* L, int least, const char* usage)
{
    if (lua_gettop(L) >= least) {
        return;
    }
    lua_Debug call;
    const char* kind = "";
    const char* name = "?";
    if (lua_getstack(L, 0, &call) && lua_getinfo(L, "n", &call)) {
        kind = call.namewhat;
        if (call.name) {
            name = call.name;
        }
    }
    luaL_error(L, "assert fail: %s `%s' (%s)", kind, name, usage);
}

// The bag cell at `index` when it is a bag userdata; null otherwise. Raises nothing.
DynamicProperty** bagCell(lua_State* L, int index, int metatableIndex)
{
    void* cell = lua_touserdata(L, index);
    if (!cell || lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) {
        return nullptr;
    }
    const bool bag = lua_rawequal(L, -1, metatableIndex) != 0;
    lua_pop(L, 1);
    return bag ? static_cast<DynamicProperty**>(cell) : nullptr;
}

DynamicProperty* checkBag(lua_State* L, int index)
{
    DynamicProperty** cell = bagCell(L, index, lua_upvalueindex(kMetatableUpvalue));
    if (!cell) {
        luaL_typerror(L, index, kBagMetatable);
        return nullptr;
    }
    if (!*cell) {
        luaL_argerror(L, index, "not a DynamicPropertys");
    }
    return *cell;
}

// A method's checks, in order: the argument count (the bag counts), then the bag.
DynamicProperty* checkMethod(lua_State* L, int least, const char* usage)
{
    checkCount(L, least, usage);
    return checkBag(L, 1);
}

// A method with a string after the bag (a key, or the data to read).
struct StringCall {
    DynamicProperty* bag;
    const char* data;
    std::size_t size;
    std::string text() const { return std::string(data, size); }
};

StringCall checkStringMethod(lua_State* L, int least, const char* usage)
{
    StringCall call{checkMethod(L, least, usage), nullptr, 0};
    call.data = luaL_checklstring(L, 2, &call.size);
    return call;
}

// A new bag userdata without a bag yet, on top of the stack. The metatable's index is an
// absolute or a pseudo-index.
DynamicProperty** pushBagCell(lua_State* L, int metatableIndex)
{
    auto** cell = static_cast<DynamicProperty**>(lua_newuserdata(L, sizeof(DynamicProperty*)));
    *cell = nullptr;
    lua_pushvalue(L, metatableIndex);
    lua_setmetatable(L, -2);
    return cell;
}

// A value as Lua sees it, read on the C++ side and pushed afterwards.
struct ValueView {
    int type = 0;
    Integer integer = 0;
    double number = 0.0;
    const std::string* bytes = nullptr;
};

void readValue(const PropertyValue& value, ValueView& view)
{
    view.type = value.type();
    if (view.type == 1) {
        view.integer = value.getInteger();
    } else if (view.type == 2) {
        view.number = value.getDouble();
    } else if (view.type == 3) {
        view.bytes = &value.data();
    }
}

// "int" as signed decimal text (no precision lost, and no digit grouping whatever the
// locale, so scripts can hand it back to setInt), "flt" as a number, "str" as its bytes,
// an empty value as nil.
void pushValue(lua_State* L, const ValueView& view)
{
    switch (view.type) {
    case 1: {
        char digits[24];
        const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, view.integer);
        lua_pushlstring(L, digits, static_cast<std::size_t>(end.ptr - digits));
        break;
    }
    case 2:
        lua_pushnumber(L, view.number);
        break;
    case 3:
        lua_pushlstring(L, view.bytes->data(), view.bytes->size());
        break;
    default:
        lua_pushnil(L);
        break;
    }
}

// ---- bag methods ---------------------------------------------------------------------

int bagSetInt(lua_State* L)
{
    const StringCall call = checkStringMethod(L, 3, kUsageSetInt);
    std::size_t textSize = 0;
    const char* text = luaL_checklstring(L, 3, &textSize);
    work(L, "dp:setInt exception: ", [&] {
        const Integer value = TextForm::toInteger(std::string(text, textSize));
        setCharged(scratch(L), *call.bag, call.text(), PropertyValue(value));
    });
    return 0;
}

int bagSetDouble(lua_State* L)
{
    const StringCall call = checkStringMethod(L, 3, kUsageSetDouble);
    const double value = luaL_checknumber(L, 3);
    work(L, "dp:setDouble exception: ", [&] {
        setCharged(scratch(L), *call.bag, call.text(), PropertyValue(value));
    });
    return 0;
}

int bagSetString(lua_State* L)
{
    const StringCall call = checkStringMethod(L, 3, kUsageSetString);
    std::size_t valueSize = 0;
    const char* value = luaL_checklstring(L, 3, &valueSize);
    work(L, "dp:setString exception: ", [&] {
        setCharged(scratch(L), *call.bag, call.text(), PropertyValue(std::string(value, valueSize)));
    });
    return 0;
}

int bagGet(lua_State* L)
{
    const StringCall call = checkStringMethod(L, 2, kUsageGet);
    ValueView view;
    work(L, "dp:get exception: ", [&] { readValue(call.bag->get(call.text()), view); });
    pushValue(L, view);
    return 1;
}

int bagRemove(lua_State* L)
{
    const StringCall call = checkStringMethod(L, 2, kUsageRemove);
    work(L, "", [&] {
        const std::string key = call.text();
        const DynamicProperty::const_iterator old = call.bag->find(key);
        if (old != call.bag->end()) {
            const std::size_t cost = entryCost(key.size(), old->second.data().size());
            call.bag->remove(key);
            release(scratch(L), cost);
        }
    });
    return 0;
}

int bagIsExist(lua_State* L)
{
    const StringCall call = checkStringMethod(L, 2, kUsageIsExist);
    bool exists = false;
    work(L, "", [&] { exists = call.bag->isExist(call.text()); });
    lua_pushboolean(L, exists);
    return 1;
}

int bagType(lua_State* L)
{
    const StringCall call = checkStringMethod(L, 2, kUsageType);
    int type = 0;
    work(L, "", [&] {
        const DynamicProperty::const_iterator entry = call.bag->find(call.text());
        type = entry == call.bag->end() ? 0 : entry->second.type();
    });
    static const char* const kTypeNames[] = {"empty", "int", "number", "string"};
    lua_pushstring(L, kTypeNames[type >= 0 && type <= 3 ? type : 0]);
    return 1;
}

int bagSize(lua_State* L)
{
    DynamicProperty* bag = checkMethod(L, 1, kUsageSize);
    lua_pushnumber(L, static_cast<lua_Number>(bag->size()));
    return 1;
}

// The first entry, or the one after the given key, in key order; nil after the last and
// for a key that is not in the bag.
int bagNext(lua_State* L)
{
    DynamicProperty* bag = checkMethod(L, 1, kUsageNext);
    std::size_t keySize = 0;
    const char* key = lua_isnoneornil(L, 2) ? nullptr : luaL_checklstring(L, 2, &keySize);
    const std::string* nextKey = nullptr;
    ValueView view;
    work(L, "dp:get exception: ", [&] {
        DynamicProperty::const_iterator entry = bag->begin();
        if (key) {
            entry = bag->find(std::string(key, keySize));
            if (entry == bag->end()) {
                return;
            }
            ++entry;
        }
        if (entry != bag->end()) {
            nextKey = &entry->first;
            readValue(entry->second, view);
        }
    });
    if (!nextKey) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushlstring(L, nextKey->data(), nextKey->size());
    pushValue(L, view);
    return 2;
}

int bagMarshaling(lua_State* L)
{
    DynamicProperty* bag = checkMethod(L, 1, kUsageMarshaling);
    Scratch& s = scratch(L);
    work(L, "dp:marshaling exception: ", [&] { bag->marshaling(s.text); });
    return pushText(L, s.text);
}

int bagMarshalingHumanRead(lua_State* L)
{
    DynamicProperty* bag = checkMethod(L, 1, kUsageHumanRead);
    Scratch& s = scratch(L);
    work(L, "dp:marshaling exception: ", [&] { s.text = bag->marshaling2HumanRead(); });
    return pushText(L, s.text);
}

int bagMarshalingByteArray(lua_State* L)
{
    DynamicProperty* bag = checkMethod(L, 1, kUsageByteArray);
    Scratch& s = scratch(L);
    work(L, "dp:marshalingByteArray exception: ", [&] { bag->marshalingByteArray(s.bytes); });
    lua_pushlstring(L, reinterpret_cast<const char*>(s.bytes.data()), s.bytes.size());
    return 1;
}

// The bag is read into a new one and charged, and takes it only then: a text that fails
// half way leaves the bag as it was, with nothing held that was never charged.
template <typename Read> void readInto(const Scratch& s, DynamicProperty& bag, Read&& read)
{
    if (bag.size() != 0) {
        // Refused as the bag itself refuses a second read.
        read(bag);
    }
    DynamicProperty filled;
    read(filled);
    chargeFilled(s, filled);
    bag = std::move(filled);
}

int bagUnmarshaling(lua_State* L)
{
    const StringCall call = checkStringMethod(L, 2, kUsageUnmarshaling);
    work(L, "dp:unmarshaling exception: ", [&] {
        readInto(scratch(L), *call.bag, [&](DynamicProperty& bag) { bag.unmarshaling(call.text()); });
    });
    return 0;
}

int bagUnmarshalingByteArray(lua_State* L)
{
    const StringCall call = checkStringMethod(L, 2, kUsageUnmarshalingBytes);
    work(L, "dp:unmarshaling exception: ", [&] {
        readInto(scratch(L), *call.bag,
                 [&](DynamicProperty& bag) { bag.unmarshalingByteArray(call.data, call.size); });
    });
    return 0;
}

// "Key: <key>,\tValue: <value>\n" per entry: a string up to its first NUL byte, any other
// value as its value text (int:5).
int bagToString(lua_State* L)
{
    DynamicProperty* bag = checkBag(L, 1);
    Scratch& s = scratch(L);
    work(L, "", [&] {
        s.text.clear();
        std::string value;
        for (const DynamicProperty::PropertyMap::value_type& entry : *bag) {
            s.text += "Key: ";
            s.text += entry.first;
            s.text += ",\tValue: ";
            if (entry.second.type() == 3) {
                s.text += entry.second.data().c_str();
            } else {
                entry.second.marshaling(value);
                s.text += value;
            }
            s.text += '\n';
        }
    });
    return pushText(L, s.text);
}

// The collector's end of a bag. Called by a script, it takes only bags, and a bag only
// once.
int bagCollect(lua_State* L)
{
    if (DynamicProperty** cell = bagCell(L, 1, lua_upvalueindex(kMetatableUpvalue))) {
        if (*cell) {
            release(scratch(L), bagCost(**cell));
        }
        delete *cell;
        *cell = nullptr;
    }
    return 0;
}

// ---- globals -------------------------------------------------------------------------

bool fillNewBag(Scratch& s, DynamicProperty** cell, const char* data, std::size_t size) noexcept
{
    try {
        *cell = new DynamicProperty();
        if (data) {
            DynamicProperty read;
            read.unmarshalingByteArray(data, size);
            chargeFilled(s, read);
            **cell = std::move(read);
        }
        return true;
    } catch (const std::bad_cast& e) {
        setError(s, "Error when dp:unmarshaling string:", e.what());
    } catch (const std::exception& e) {
        setError(s, "", e.what());
    } catch (...) {
        setError(s, "", "unknown exception");
    }
    return false;
}

int newBag(lua_State* L)
{
    std::size_t size = 0;
    const char* data = luaL_optlstring(L, 1, nullptr, &size);
    DynamicProperty** cell = pushBagCell(L, lua_upvalueindex(kMetatableUpvalue));
    Scratch& s = scratch(L);
    if (!fillNewBag(s, cell, data, size)) {
        return raise(L, s);
    }
    return 1;
}

int dpPairs(lua_State* L)
{
    checkCount(L, 1, kUsageDpPairs);
    checkBag(L, 1);
    lua_getfield(L, lua_upvalueindex(kMetatableUpvalue), "__index");
    lua_getfield(L, -1, "next");
    lua_remove(L, -2);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

int isSelfChar(lua_State* L)
{
    checkCount(L, 2, kUsageIsSelfChar);
    std::size_t keySize = 0;
    const char* key = luaL_checklstring(L, 1, &keySize);
    DynamicProperty* bag = checkBag(L, 2);
    Scratch& s = scratch(L);
    bool self = false;
    // A record without an integer under the key fails as reading it fails.
    work(L, "", [&] {
        const Integer id = bag->get(std::string(key, keySize)).getInteger();
        double role = 0.0;
        self = s.hooks.selfRole && s.hooks.selfRole(role) && static_cast<double>(id) == role;
    });
    lua_pushboolean(L, self);
    return 1;
}

int eventSubscribe(lua_State* L)
{
    checkCount(L, 2, kUsageSubscribe);
    std::size_t eventSize = 0;
    std::size_t functionSize = 0;
    const char* eventName = luaL_checklstring(L, 1, &eventSize);
    const char* function = luaL_checklstring(L, 2, &functionSize);
    Scratch& s = scratch(L);
    work(L, "", [&] {
        if (s.hooks.subscribe) {
            s.hooks.subscribe(std::string(eventName, eventSize), std::string(function, functionSize));
        }
    });
    return 0;
}

int eventFire(lua_State* L)
{
    checkCount(L, 2, kUsageFireEvent);
    std::size_t eventSize = 0;
    const char* eventName = luaL_checklstring(L, 1, &eventSize);
    DynamicProperty* bag = checkBag(L, 2);
    Scratch& s = scratch(L);
    work(L, "", [&] {
        if (s.hooks.fire) {
            // The handlers get a copy: a script holding the bag could change it between two
            // of them.
            const DynamicProperty args(*bag);
            s.hooks.fire(std::string(eventName, eventSize), args);
        }
    });
    return 0;
}

int eventIsQuestExists(lua_State* L)
{
    checkCount(L, 1, kUsageIsQuestExists);
    std::size_t nameSize = 0;
    const char* name = luaL_checklstring(L, 1, &nameSize);
    bool exists = false;
    bool finished = false;
    Scratch& s = scratch(L);
    work(L, "", [&] {
        if (s.hooks.questExists) {
            exists = s.hooks.questExists(std::string(name, nameSize), finished);
        }
    });
    lua_pushboolean(L, exists);
    lua_pushboolean(L, finished);
    return 2;
}

// ---- registration --------------------------------------------------------------------

int collectScratch(lua_State* L)
{
    static_cast<Scratch*>(lua_touserdata(L, 1))->~Scratch();
    return 0;
}

// Pushes the state's scratch space, made on first use.
void pushScratch(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kScratchKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_isnil(L, -1)) {
        return;
    }
    lua_pop(L, 1);
    new (lua_newuserdata(L, sizeof(Scratch))) Scratch();
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &collectScratch);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, const_cast<char*>(&kScratchKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void pushFunction(lua_State* L, lua_CFunction function, int scratchIndex, int metatableIndex)
{
    lua_pushvalue(L, scratchIndex);
    lua_pushvalue(L, metatableIndex);
    lua_pushcclosure(L, function, 2);
}

// Runs under lua_cpcall, so every Lua error comes back as a status.
int registerAll(lua_State* L)
{
    const auto* hooks = static_cast<const ScriptApi::Hooks*>(lua_touserdata(L, 1));
    pushScratch(L);
    const int scratchIndex = lua_gettop(L);

    // The bag type and its globals, once per state.
    const bool newMetatable = luaL_newmetatable(L, kBagMetatable) != 0;
    const int metatable = lua_gettop(L);
    if (newMetatable) {
        static const luaL_Reg methods[] = {
            {"setInt", &bagSetInt},
            {"setDouble", &bagSetDouble},
            {"setString", &bagSetString},
            {"get", &bagGet},
            {"remove", &bagRemove},
            {"isExist", &bagIsExist},
            {"type", &bagType},
            {"size", &bagSize},
            {"next", &bagNext},
            {"marshaling", &bagMarshaling},
            {"marshaling2HumanRead", &bagMarshalingHumanRead},
            {"marshalingByteArray", &bagMarshalingByteArray},
            {"unmarshaling", &bagUnmarshaling},
            {"unmarshalingByteArray", &bagUnmarshalingByteArray},
        };
        // The methods stand in a table of their own: were "__index" the metatable itself,
        // any bag would hand a script the metatable (bag.__index) and its "__gc", and a
        // "__gc" written there would be run by the collector with the count hook off. The
        // metatable is out of getmetatable's reach as well.
        lua_createtable(L, 0, sizeof methods / sizeof methods[0]);
        for (const luaL_Reg& method : methods) {
            pushFunction(L, method.func, scratchIndex, metatable);
            lua_setfield(L, -2, method.name);
        }
        lua_setfield(L, metatable, "__index");
        pushFunction(L, &bagCollect, scratchIndex, metatable);
        lua_setfield(L, metatable, "__gc");
        pushFunction(L, &bagToString, scratchIndex, metatable);
        lua_setfield(L, metatable, "__tostring");
        lua_pushboolean(L, 0);
        lua_setfield(L, metatable, "__metatable");

        pushFunction(L, &newBag, scratchIndex, metatable);
        lua_setglobal(L, "DynamicPropertys");
        pushFunction(L, &dpPairs, scratchIndex, metatable);
        lua_setglobal(L, "dp_pairs");
    }

    pushFunction(L, &isSelfChar, scratchIndex, metatable);
    lua_setglobal(L, "isSelfChar");

    lua_createtable(L, 0, 3);
    if (hooks->subscribe) {
        pushFunction(L, &eventSubscribe, scratchIndex, metatable);
        lua_setfield(L, -2, "subscribe");
    }
    pushFunction(L, &eventFire, scratchIndex, metatable);
    lua_setfield(L, -2, "fireEvent");
    pushFunction(L, &eventIsQuestExists, scratchIndex, metatable);
    lua_setfield(L, -2, "isQuestExists");
    lua_setglobal(L, "Event");
    return 0;
}

// What a call of a Lua handler needs; read by invokeHandler under lua_cpcall.
struct HandlerCall {
    const std::string* function;
    const std::string* eventName;
    const DynamicProperty* args;
};

DynamicProperty* copyBag(const Scratch& s, const DynamicProperty& args) noexcept
{
    try {
        charge(s, bagCost(args));
    } catch (...) {
        return nullptr;
    }
    try {
        return new DynamicProperty(args);
    } catch (...) {
        release(s, bagCost(args));
        return nullptr;
    }
}

int invokeHandler(lua_State* L)
{
    const HandlerCall* call = static_cast<const HandlerCall*>(lua_touserdata(L, 1));
    lua_pushlstring(L, call->function->data(), call->function->size());
    lua_gettable(L, LUA_GLOBALSINDEX);
    lua_pushlstring(L, call->eventName->data(), call->eventName->size());
    luaL_getmetatable(L, kBagMetatable);
    DynamicProperty** cell = pushBagCell(L, lua_gettop(L));
    lua_remove(L, -2);
    lua_pushlightuserdata(L, const_cast<char*>(&kScratchKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    const Scratch* s = static_cast<const Scratch*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    *cell = s ? copyBag(*s, *call->args) : nullptr;
    if (!*cell) {
        return luaL_error(L, "not enough memory");
    }
    lua_call(L, 2, 0);
    return 0;
}

// Takes the error value that a failed protected call left on the stack.
std::string takeError(lua_State* L)
{
    std::string message = "(error object is not a string)";
    std::size_t size = 0;
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &size) : nullptr;
    try {
        if (text) {
            message.assign(text, size);
        }
    } catch (...) {
        lua_pop(L, 1);
        throw;
    }
    lua_pop(L, 1);
    return message;
}

} // namespace

namespace ScriptApi {

bool callHandler(lua_State* L, const std::string& function, const std::string& eventName,
                 const DynamicProperty& args, std::string& error)
{
    HandlerCall call{&function, &eventName, &args};
    if (lua_cpcall(L, &invokeHandler, &call) == 0) {
        return true;
    }
    error = takeError(L);
    return false;
}

void registerApi(lua_State* L, const Hooks& hooks)
{
    if (lua_cpcall(L, &registerAll, const_cast<Hooks*>(&hooks)) != 0) {
        throw std::runtime_error("the Lua bindings could not be registered: " + takeError(L));
    }
    // The scratch space was made by the registration: it takes the hooks now, outside any
    // Lua call, since copying them may throw.
    lua_pushlightuserdata(L, const_cast<char*>(&kScratchKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* s = static_cast<Scratch*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (s) {
        s->hooks = hooks;
    }
}

} // namespace ScriptApi
