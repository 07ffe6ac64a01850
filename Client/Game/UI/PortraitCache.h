#pragma once

#include "DynamicProperty.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

// What the portrait generator keys and keeps its portraits by. Main thread only.
namespace Portrait {

// The appearance keys of a character's description that a portrait shows.
extern const char* const kAppearanceKeys[]; // "Motherboard", "Headdress", ... "Shield"
extern const std::size_t kAppearanceKeyCount;

// Fills `bag` with the description's appearance: "Motherboard" as it is (the bag's
// missing-key error when absent), the other keys as they are or the empty string, and
// "Weapon" and "Shield" empty unless includeWeapons. Returns the MD5 of the bag's binary
// form as 32 upper-case hex digits: characters that look alike share one portrait,
// whatever their id or name.
std::string makeKey(const DynamicProperty& description, DynamicProperty& bag, bool includeWeapons);

// The portraits by key, least recently used first out. Requests are ordered by a counter
// of their own, never by a clock. A pinned portrait goes only when every other one is
// pinned too; a portrait that `inUse` reports (a window still shows it) never goes, nor the
// one being added, so the cache can stay above its capacity while the screen shows more
// portraits than that.
class Cache {
public:
    typedef std::function<void(const std::string& key)> Release;
    typedef std::function<bool(const std::string& key)> InUse;

    explicit Cache(std::size_t capacity = 100, Release release = nullptr, InUse inUse = nullptr);
    ~Cache();
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    bool contains(const std::string& key) const { return stamps.count(key) != 0; }
    // Marks the portrait as just used; false when it is not held.
    bool touch(const std::string& key);
    // Adds a new portrait as the most recent, then lets go of what is beyond the capacity.
    void insert(const std::string& key, bool pinned);
    void pin(const std::string& key);
    bool isPinned(const std::string& key) const { return pinned.count(key) != 0; }
    std::size_t size() const { return stamps.size(); }
    // Releases every portrait.
    void clear();

private:
    void evict(const std::string& added);
    void erase(std::string key);

    std::size_t capacity;
    Release release;
    InUse inUse;
    std::uint64_t counter = 0;
    // Stamp to key, oldest first; and each key's stamp.
    std::map<std::uint64_t, std::string> recency;
    std::map<std::string, std::uint64_t> stamps;
    std::set<std::string> pinned;
};

} // namespace Portrait
