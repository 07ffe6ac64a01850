#include "CharacterDataSerializer.h"

#include "Character.h"
#include "CharacterManager.h"
#include "CharacterSet.h"
#include "LuaLimits.h"
#include "LuaVersion.h"
#include "SceneNumbers.h"

#include <OgreException.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>

#include <luabind/luabind.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <vector>

namespace Kest {

const char* const CharacterDataSerializer::kIndependent = "INDEPENDENT_CHARACTER";

namespace {

const char* const kSetCacheGlobal = "characterset_cache";
const char* const kCharacterCacheGlobal = "character_cache";
const char* const kManagerGlobal = "character_manager_name";
const char* const kSetFileGlobal = "current_character_set_file_name";
const char* const kSetGlobal = "current_character_set";
const char* const kCharacterFileGlobal = "current_character_file_name";
const char* const kCharacterGlobal = "current_character_name";
const char* const kParentGlobal = "current_parent_character_name";

// Everything here reads and writes tables raw: no metamethod runs, so no Lua error can
// jump over a C++ frame. Data errors are C++ exceptions that the binding library turns into
// Lua errors at the handler's edge.

// Restores the stack's height when it goes out of scope.
class StackGuard {
public:
    explicit StackGuard(lua_State* L) : L(L), top(lua_gettop(L)) {}
    ~StackGuard() { lua_settop(L, top); }
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;

private:
    lua_State* L;
    int top;
};

void pushGlobal(lua_State* L, const char* name)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

// Sets the global to the value on top of the stack, which it pops.
void setGlobal(lua_State* L, const char* name)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, name);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 2);
}

void setGlobalString(lua_State* L, const char* name, const std::string& value)
{
    lua_pushlstring(L, value.data(), value.size());
    setGlobal(L, name);
}

void setGlobalNil(lua_State* L, const char* name)
{
    lua_pushnil(L);
    setGlobal(L, name);
}

std::optional<std::string> globalString(lua_State* L, const char* name)
{
    StackGuard guard(L);
    pushGlobal(L, name);
    if (lua_type(L, -1) != LUA_TSTRING) {
        return std::nullopt;
    }
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    return std::string(text, length);
}

[[noreturn]] void castFailed(lua_State* L, const std::type_info& type)
{
    throw luabind::cast_failed(L, luabind::type_id(type));
}

// The binding library's conversion of a global: a string or "unable to make cast".
std::string requiredGlobalString(lua_State* L, const char* name)
{
    std::optional<std::string> value = globalString(L, name);
    if (!value) {
        castFailed(L, typeid(std::string));
    }
    return *value;
}

// Lua's conversion of a number to an integer, kept to the numbers it is defined for.
long long toInteger(lua_State* L, int index)
{
    const double value = lua_tonumber(L, index);
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) {
        return 0;
    }
    return static_cast<long long>(lua_tointeger(L, index));
}

// One table on the stack, read raw.
class TableReader {
public:
    TableReader(lua_State* L, int index) : L(L), index(lua_absindex(L, index)) {}

    // Pushes the value under the key.
    void push(const char* key) const
    {
        lua_pushstring(L, key);
        lua_rawget(L, index);
    }
    void push(lua_Integer key) const { lua_rawgeti(L, index, static_cast<int>(key)); }

    int type(const char* key) const
    {
        StackGuard guard(L);
        push(key);
        return lua_type(L, -1);
    }

    std::string string(const char* key) const
    {
        StackGuard guard(L);
        push(key);
        if (lua_type(L, -1) != LUA_TSTRING) {
            castFailed(L, typeid(std::string));
        }
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        return std::string(text, length);
    }

    double number(const char* key) const
    {
        StackGuard guard(L);
        push(key);
        if (lua_type(L, -1) != LUA_TNUMBER) {
            castFailed(L, typeid(double));
        }
        return lua_tonumber(L, -1);
    }

    long long integer(const char* key) const
    {
        StackGuard guard(L);
        push(key);
        if (lua_type(L, -1) != LUA_TNUMBER) {
            castFailed(L, typeid(int));
        }
        return toInteger(L, -1);
    }

    // A number that becomes a size, a place, a scale or a time in the scene, as a float: a
    // downloaded file's 1e300 would be an infinity there (a sprite with no bounds, a figure
    // scaled past every box), so it fails the file like a value of another type.
    float sceneNumber(const char* key) const { return checkedFloat(key, number(key)); }
    float sceneNumber(const char* key, double fallback) const
    {
        return checkedFloat(key, number(key, fallback));
    }

    // An optional number: nil gives the fallback.
    double number(const char* key, double fallback) const
    {
        return type(key) == LUA_TNIL ? fallback : number(key);
    }

    int at() const { return index; }

private:
    static float checkedFloat(const char* key, double value)
    {
        if (!Kest::SceneNumbers::coordinate(value)) {
            throw std::runtime_error(std::string("\"") + key + "\" is no number a scene can hold");
        }
        return static_cast<float>(value);
    }

    lua_State* L;
    int index;
};

// Pushes the nested table under the key (a name or a list index); what is not a table
// fails as indexing it would.
template <typename Key> void pushRequiredTable(lua_State* L, const TableReader& table, Key key)
{
    table.push(key);
    if (lua_type(L, -1) != LUA_TTABLE) {
        throw std::runtime_error(std::string("attempt to index a ") + luaL_typename(L, -1) + " value");
    }
}

// Calls visit with each entry of the table at the index that is a table, on top of the stack.
template <typename Visit> void forEachTableEntry(lua_State* L, int index, Visit visit)
{
    index = lua_absindex(L, index);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        if (lua_type(L, -1) == LUA_TTABLE) {
            visit();
        }
        lua_pop(L, 1);
    }
}

// Calls visit with each entry that is a table of the list under the key (on top of the
// stack); a list that is absent or not a table has none.
template <typename Visit>
void forEachTableIn(lua_State* L, const TableReader& table, const char* key, Visit visit)
{
    StackGuard guard(L);
    table.push(key);
    if (lua_type(L, -1) == LUA_TTABLE) {
        forEachTableEntry(L, -1, visit);
    }
}

std::size_t countEntries(lua_State* L, int index)
{
    index = lua_absindex(L, index);
    std::size_t count = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        ++count;
        lua_pop(L, 1);
    }
    return count;
}

CharacterManagerRegistry& registry()
{
    CharacterManagerRegistry* registry = CharacterManagerRegistry::getSingletonPtr();
    if (!registry) {
        throw std::runtime_error("no character manager registry");
    }
    return *registry;
}

CharacterManager& targetManager(lua_State* L)
{
    const std::string name = requiredGlobalString(L, kManagerGlobal);
    CharacterManager* manager = registry().getManager(AString(name));
    if (!manager) {
        throw std::runtime_error("no character manager named \"" + name + "\"");
    }
    return *manager;
}

// Stores the table at the index in a kept-table cache under the file named by the global,
// when that global holds a string (the file runs from its text).
void cacheTable(lua_State* L, int table, int cacheRef, const char* fileGlobal)
{
    std::optional<std::string> file = globalString(L, fileGlobal);
    if (!file) {
        return;
    }
    StackGuard guard(L);
    table = lua_absindex(L, table);
    lua_rawgeti(L, LUA_REGISTRYINDEX, cacheRef);
    lua_pushlstring(L, file->data(), file->size());
    lua_pushvalue(L, table);
    lua_rawset(L, -3);
}

std::uint16_t rectCount(double value)
{
    const double whole = std::trunc(value);
    if (!std::isfinite(whole) || std::fabs(whole) >= 9.0e18) {
        return 0;
    }
    return static_cast<std::uint16_t>(static_cast<unsigned long long>(static_cast<long long>(whole)) &
                                      0xFFFFu);
}

int directionCount(double value)
{
    const double whole = std::trunc(value);
    return std::isfinite(whole) && whole >= 1 && whole <= 65535 ? static_cast<int>(whole) : 0;
}

// Frames of one animation: as many as "Frames" has entries, from index 1 on, up to the
// first index that holds no table.
std::vector<AnimeFrame> readAnimeFrames(lua_State* L, const TableReader& anime)
{
    StackGuard guard(L);
    pushRequiredTable(L, anime, "Frames");
    const TableReader frames(L, -1);
    const std::size_t count = countEntries(L, -1);
    std::vector<AnimeFrame> result;
    for (std::size_t i = 1; i <= count; ++i) {
        StackGuard each(L);
        frames.push(static_cast<lua_Integer>(i));
        if (lua_type(L, -1) != LUA_TTABLE) {
            break;
        }
        const TableReader frame(L, -1);
        AnimeFrame out;
        out.rectIndex = static_cast<int>(frame.integer("TexCoord"));
        pushRequiredTable(L, frame, "SpriteOrigin");
        const TableReader origin(L, -1);
        out.origin.x = static_cast<float>(static_cast<int>(origin.integer("x")));
        out.origin.y = static_cast<float>(static_cast<int>(origin.integer("y")));
        out.directionRevision = frame.sceneNumber("DirectionRevision", 0.0);
        result.push_back(out);
    }
    return result;
}

// The limits of the state, when it has them: building what a file describes (loading its
// textures and meshes) is the program's work, which the script's time budget leaves out.
LuaLimits* limitsOf(lua_State* L)
{
    void* limits = nullptr;
    return lua_getallocf(L, &limits) == &LuaLimits::allocate ? static_cast<LuaLimits*>(limits) : nullptr;
}

// "CharacterSet"(t): declares a character set in the manager named by the global.
void luaCharacterSet(const luabind::object& argument, lua_State* L)
{
    if (luabind::type(argument) != LUA_TTABLE) {
        return;
    }
    const LuaLimits::ProgramWork work(limitsOf(L));
    StackGuard guard(L);
    argument.push(L);
    const TableReader t(L, -1);
    CharacterDataSerializer& serializer = registry().getSerializer();

    // Kept before anything is read, so a later request applies the same table.
    cacheTable(L, t.at(), serializer.refs().setCache, kSetFileGlobal);
    const std::string name = t.string("Name");
    setGlobalString(L, kSetGlobal, name);
    // A set the manager has already is not declared again.
    CharacterManager& manager = targetManager(L);
    if (manager.getCharacterSet(name)) {
        return;
    }
    const std::string material = t.string("MaterialName");
    const float defaultWidth = t.sceneNumber("DefaultWidth");
    const float defaultHeight = t.sceneNumber("DefaultHeight");
    const std::uint16_t rects = rectCount(t.number("RectNum"));
    const int directions = directionCount(t.number("DirectionSize"));
    pushRequiredTable(L, t, "RectList");
    const TableReader list(L, -1);
    // Two passes over the entries that are tables: the rectangles, then their sizes.
    auto eachRect = [&](auto read) {
        for (lua_Integer i = 1; i <= rects; ++i) {
            StackGuard each(L);
            list.push(i);
            if (lua_type(L, -1) == LUA_TTABLE) {
                read(TableReader(L, -1));
            }
        }
    };
    std::vector<Ogre::FloatRect> coords;
    eachRect([&](const TableReader& rect) {
        const float top = rect.sceneNumber("top");
        const float bottom = rect.sceneNumber("bottom");
        const float left = rect.sceneNumber("left");
        const float right = rect.sceneNumber("right");
        coords.emplace_back(left, top, right, bottom);
    });
    std::vector<Ogre::Vector2> sizes;
    eachRect([&](const TableReader& rect) {
        const float height = rect.sceneNumber("height");
        const float width = rect.sceneNumber("width");
        sizes.emplace_back(width, height);
    });
    // Only the rectangles that were there go to the set: nothing is read past them.
    CharacterSet* set =
        manager.createCharacterSet(name, material, defaultWidth, defaultHeight, coords.data(),
                                   static_cast<unsigned short>(coords.size()), sizes, directions);
    if (!set) {
        return;
    }
    forEachTableIn(L, t, "Animes", [&]() {
        const TableReader entry(L, -1);
        const std::string animeName = entry.string("AnimeName");
        Anime anime;
        anime.time = entry.sceneNumber("Time");
        anime.frames = readAnimeFrames(L, entry);
        set->addAnime(animeName, anime);
    });
    forEachTableIn(L, t, "Nodes", [&]() {
        StackGuard each(L);
        const TableReader entry(L, -1);
        const std::string nodeName = entry.string("NodeName");
        pushRequiredTable(L, entry, "Positions");
        const TableReader positions(L, -1);
        std::vector<NodePosition> points;
        for (lua_Integer i = 1; i <= rects; ++i) {
            StackGuard one(L);
            pushRequiredTable(L, positions, i);
            const TableReader position(L, -1);
            NodePosition point;
            point.x = static_cast<float>(static_cast<int>(position.integer("x")));
            point.y = static_cast<float>(static_cast<int>(position.integer("y")));
            point.order = static_cast<std::int16_t>(position.integer("Order"));
            points.push_back(point);
        }
        set->addNode(nodeName, points);
    });
}

struct PartEntry {
    std::string group;
    std::string setFile;
    std::string name;
};

void buildCharacter(lua_State* L, const TableReader& t)
{
    CharacterDataSerializer& serializer = registry().getSerializer();
    // Named in the lines that refuse a part or a binding.
    const std::string file =
        serializer.loadingCharacterFile().empty() ? "(no file)" : serializer.loadingCharacterFile();
    // Kept before anything is read, so a later request applies the same table.
    cacheTable(L, t.at(), serializer.refs().characterCache, kCharacterFileGlobal);
    // Read once: a nested set load below changes the manager global.
    const std::string ancestry = t.string("Ancestry");
    const float scale = t.sceneNumber("Scale");
    const std::string characterName = requiredGlobalString(L, kCharacterGlobal);
    const std::string parentName = requiredGlobalString(L, kParentGlobal);
    CharacterManager& manager = targetManager(L);
    int click[4] = {0, 0, 0, 0};
    if (t.type("ClickRECT") == LUA_TTABLE) {
        StackGuard guard(L);
        t.push("ClickRECT");
        const TableReader rect(L, -1);
        const char* const keys[] = {"l", "r", "t", "b"};
        for (int i = 0; i < 4; ++i) {
            click[i] = static_cast<int>(rect.integer(keys[i]));
        }
    }
    // A figure of its own gets its ancestry part under its own name; a part set onto an
    // existing figure binds the ancestry to that figure instead.
    const bool independent = parentName == CharacterDataSerializer::kIndependent;
    std::vector<PartEntry> entries;
    forEachTableIn(L, t, "Parts", [&]() {
        const TableReader part(L, -1);
        PartEntry entry;
        entry.group = part.string("Cs_group");
        entry.setFile = part.string("Cs_name");
        entry.name = part.string("C_name");
        entries.push_back(entry);
    });
    std::map<std::string, Character*> parts;
    for (const PartEntry& entry : entries) {
        std::string partName;
        if (entry.name == ancestry) {
            if (!independent) {
                continue;
            }
            partName = characterName;
        } else {
            partName = characterName + entry.name;
        }
        // A part that takes the name of another part of this character would replace it,
        // and the bindings would still reach the replaced one (the ancestry part carries the
        // character's name alone, and so would a part whose C_name is "").
        if (Character* taken = manager.getCharacter(partName)) {
            for (const auto& record : parts) {
                if (record.second == taken && record.first != entry.name) {
                    const std::string reason = "part \"" + entry.name + "\" in " + file +
                                               " takes the name of part \"" + record.first + "\"";
                    Ogre::LogManager::getSingleton().logMessage("luaCharacter: " + reason,
                                                                Ogre::LML_CRITICAL);
                    throw reason;
                }
            }
        }
        Character* part =
            manager.createCharacterFromFile(partName, entry.group, entry.setFile, Ogre::Vector3::ZERO,
                                            "Stand", Ogre::Radian(0), scale, 0, 0.0f);
        if (!part) {
            const std::string reason = "create child failed: " + entry.name;
            Ogre::LogManager::getSingleton().logMessage("luaCharacter: " + reason, Ogre::LML_CRITICAL);
            throw reason;
        }
        parts[entry.name] = part;
        if (independent && entry.name == ancestry) {
            part->setClickRect(click[0], click[1], click[2], click[3]);
        }
    }
    Character* parent = nullptr;
    if (!independent) {
        parent = manager.getCharacter(parentName);
        if (!parent) {
            throw std::runtime_error("no parent character named \"" + parentName + "\"");
        }
    }
    struct Binding {
        std::string child, parent, childNode, parentNode;
    };
    std::vector<Binding> bindings;
    forEachTableIn(L, t, "Bindings", [&]() {
        const TableReader binding(L, -1);
        Binding entry;
        entry.child = binding.string("Child");
        entry.parent = binding.string("Parent");
        entry.childNode = binding.string("Child_node");
        entry.parentNode = binding.string("Parent_node");
        bindings.push_back(entry);
    });
    for (const Binding& binding : bindings) {
        if (binding.parent.empty()) {
            continue;
        }
        Character* to = nullptr;
        if (!independent && binding.parent == ancestry) {
            to = parent;
        } else {
            auto found = parts.find(binding.parent);
            to = found == parts.end() ? nullptr : found->second;
        }
        auto found = parts.find(binding.child);
        Character* child = found == parts.end() ? nullptr : found->second;
        if (!to || !child) {
            throw std::runtime_error("a binding names a part that this character does not have: " +
                                     (to ? binding.child : binding.parent));
        }
        try {
            to->addChild(binding.parentNode, child, binding.childNode);
        } catch (const std::exception& e) {
            manager.destroyCharacter(child);
            const std::string reason = "invalid child " + binding.child + " in " + file + ": " + e.what();
            Ogre::LogManager::getSingleton().logMessage("luaCharacter: " + reason, Ogre::LML_CRITICAL);
            throw reason;
        }
    }
    // Places the new parts where the figure they joined stands.
    if (parent) {
        parent->setPosition(parent->getPosition());
    }
}

// "Character"(t): builds the character named by the globals.
void luaCharacter(const luabind::object& argument, lua_State* L)
{
    if (luabind::type(argument) != LUA_TTABLE) {
        return;
    }
    const LuaLimits::ProgramWork work(limitsOf(L));
    StackGuard guard(L);
    argument.push(L);
    const TableReader t(L, -1);
    try {
        buildCharacter(L, t);
    } catch (const luabind::cast_failed& e) {
        throw std::runtime_error(e.what());
    }
}

// Resource names from data files name one file of a resource group: no folders, no way out.
bool isPlainResourceName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255) {
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == '/' || c == '\\' || c == ':') {
            return false;
        }
    }
    return true;
}

// Looks in the group first, then in every other group. Null when no group has the file.
// A data file's text, read no further than one byte past what a data file may have: a
// download of gigabytes is refused without being held.
std::string readBounded(Ogre::DataStream& stream)
{
    const std::size_t most = LuaDataProcesser::kMaxChunkBytes + 1;
    std::string text(stream.size() > 0 ? std::min(stream.size() + 1, most) : most, '\0');
    std::size_t read = 0;
    while (read < text.size() && !stream.eof()) {
        const std::size_t got = stream.read(&text[read], text.size() - read);
        if (got == 0) {
            break;
        }
        read += got;
    }
    text.resize(read);
    return text;
}

Ogre::DataStreamPtr openData(const std::string& group, const std::string& file)
{
    if (!isPlainResourceName(file)) {
        return Ogre::DataStreamPtr();
    }
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    if (groups.resourceGroupExists(group) && groups.resourceExists(group, file)) {
        return groups.openResource(file, group);
    }
    for (const std::string& other : groups.getResourceGroups()) {
        if (other != group && groups.resourceExists(other, file)) {
            return groups.openResource(file, other);
        }
    }
    return Ogre::DataStreamPtr();
}

// Sets a global back to what it held (a string or nil).
void restoreGlobal(lua_State* L, const char* name, const std::optional<std::string>& value)
{
    if (value) {
        setGlobalString(L, name, *value);
    } else {
        setGlobalNil(L, name);
    }
}

} // namespace

CharacterDataSerializer::CharacterDataSerializer(CharacterManagerRegistry& owner) : mOwner(owner)
{
    lua_State* L = getLuaState();
    registerFunctions(L);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    mRefs.setCache = luaL_ref(L, LUA_REGISTRYINDEX);
    setGlobal(L, kSetCacheGlobal);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    mRefs.characterCache = luaL_ref(L, LUA_REGISTRYINDEX);
    setGlobal(L, kCharacterCacheGlobal);
}

CharacterDataSerializer::~CharacterDataSerializer()
{
    lua_State* L = getLuaState();
    setGlobalNil(L, kSetCacheGlobal);
    setGlobalNil(L, kCharacterCacheGlobal);
}

void CharacterDataSerializer::registerFunctions(lua_State* state)
{
    luabind::module(
        state)[luabind::def("Character", &luaCharacter), luabind::def("CharacterSet", &luaCharacterSet)];
    // The handlers as registered, for applying kept tables even if a file reassigns the globals.
    pushGlobal(state, "CharacterSet");
    mRefs.setHandler = luaL_ref(state, LUA_REGISTRYINDEX);
    pushGlobal(state, "Character");
    mRefs.characterHandler = luaL_ref(state, LUA_REGISTRYINDEX);
}

bool CharacterDataSerializer::isGlobalNil(const std::string& name) const
{
    lua_State* L = getLuaState();
    StackGuard guard(L);
    pushGlobal(L, name.c_str());
    return lua_isnil(L, -1);
}

bool CharacterDataSerializer::isCached(int cache, const std::string& file) const
{
    lua_State* L = getLuaState();
    StackGuard guard(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, cache);
    lua_pushlstring(L, file.data(), file.size());
    lua_rawget(L, -2);
    return !lua_isnil(L, -1);
}

bool CharacterDataSerializer::isCharacterSetCached(const std::string& file) const
{
    return isCached(mRefs.setCache, file);
}

bool CharacterDataSerializer::isCharacterCached(const std::string& file) const
{
    return isCached(mRefs.characterCache, file);
}

void CharacterDataSerializer::applyCached(int handler, int cache, const std::string& file)
{
    lua_State* L = getLuaState();
    StackGuard guard(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, handler);
    lua_rawgeti(L, LUA_REGISTRYINDEX, cache);
    lua_pushlstring(L, file.data(), file.size());
    lua_rawget(L, -2);
    lua_remove(L, -2);
    // Protected and bounded: a bad table must not leave the state broken.
    if (callBounded(1, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        throw std::runtime_error(message ? message : "(error object is not a string)");
    }
}

void CharacterDataSerializer::applyCachedCharacterSet(const std::string& file)
{
    applyCached(mRefs.setHandler, mRefs.setCache, file);
}

void CharacterDataSerializer::applyCachedCharacter(const std::string& file)
{
    applyCached(mRefs.characterHandler, mRefs.characterCache, file);
}

void CharacterDataSerializer::endLoad()
{
    if (--mLoadDepth == 0) {
        mOwner.showPendingErrors();
    }
}

std::string CharacterDataSerializer::loadCharacterSetFile(const std::string& group, const std::string& file,
                                                          const std::string& managerName)
{
    lua_State* L = getLuaState();
    ++mLoadDepth;
    // A nested load (inside a character file's run) hands the manager global back as it
    // found it, so the rest of that run still finds its manager.
    const std::optional<std::string> outerManager = globalString(L, kManagerGlobal);
    struct Restore {
        lua_State* L;
        const std::optional<std::string>& manager;
        CharacterDataSerializer& self;
        ~Restore()
        {
            setGlobalNil(L, kSetFileGlobal);
            restoreGlobal(L, kManagerGlobal, manager);
            setGlobalNil(L, kSetGlobal);
            self.endLoad();
        }
    } restore{L, outerManager, *this};

    setGlobalString(L, kManagerGlobal, managerName);
    if (!isCharacterSetCached(file)) {
        setGlobalString(L, kSetFileGlobal, file);
        Ogre::DataStreamPtr stream = openData(group, file);
        if (!stream) {
            mOwner.reportError("cs file not found:" + file);
        } else {
            runBuffer(readBounded(*stream), file);
        }
        setGlobalNil(L, kSetFileGlobal);
    } else {
        applyCachedCharacterSet(file);
    }
    restoreGlobal(L, kManagerGlobal, outerManager);
    std::optional<std::string> declared = globalString(L, kSetGlobal);
    if (!declared) {
        castFailed(L, typeid(std::string));
    }
    return *declared;
}

void CharacterDataSerializer::loadCharacterFile(const AString& characterName, const AString& group,
                                                const AString& file, const std::string& managerName,
                                                const AString& parentName)
{
    lua_State* L = getLuaState();
    ++mLoadDepth;
    struct Restore {
        lua_State* L;
        CharacterDataSerializer& self;
        ~Restore()
        {
            setGlobalNil(L, kCharacterFileGlobal);
            setGlobalNil(L, kCharacterGlobal);
            setGlobalNil(L, kParentGlobal);
            setGlobalNil(L, kManagerGlobal);
            self.mCharacterFile.clear();
            self.endLoad();
        }
    } restore{L, *this};

    const std::string& fileName = file.getString();
    mCharacterFile = fileName;
    setGlobalString(L, kManagerGlobal, managerName);
    setGlobalString(L, kCharacterGlobal, characterName.getString());
    setGlobalString(L, kParentGlobal, parentName.getString());
    if (!isCharacterCached(fileName)) {
        setGlobalString(L, kCharacterFileGlobal, fileName);
        Ogre::DataStreamPtr stream = openData(group.getString(), fileName);
        if (!stream) {
            OGRE_EXCEPT(Ogre::Exception::ERR_FILE_NOT_FOUND, "Cannot locate resource " + fileName,
                        "CharacterDataSerializer::loadCharacterFile");
        }
        runBuffer(readBounded(*stream), fileName);
        setGlobalNil(L, kCharacterFileGlobal);
    } else {
        applyCachedCharacter(fileName);
    }
}

} // namespace Kest
