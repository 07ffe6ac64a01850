/*
 * Names portraits by the looks they show and keeps a limited number of them. The cache holds only
 * keys and calls release for each one it drops. stamps gives a key's last-use number and recency
 * leads from that number back to the key, so the two must change together.
 */
#include "PortraitCache.h"

#include "KestUtil.h"

#include <vector>

namespace Portrait {

// makeKey treats the first entry apart and loops from index 1, so "Motherboard" must stay in
// front.
const char* const kAppearanceKeys[] = {"Motherboard", "Headdress", "Hair",  "Head",  "UpperBody",
                                       "LowerBody",   "Cap",       "Tail",  "Cloak", "Leg",
                                       "Shoes",       "Weapon",    "Shield"};
const std::size_t kAppearanceKeyCount = sizeof(kAppearanceKeys) / sizeof(kAppearanceKeys[0]);

std::string makeKey(const DynamicProperty& description, DynamicProperty& bag, bool includeWeapons)
{
    bag.set("Motherboard", description.get("Motherboard"));
    for (std::size_t i = 1; i < kAppearanceKeyCount; ++i) {
        const std::string key = kAppearanceKeys[i];
        const bool weapon = key == "Weapon" || key == "Shield";
        if ((!weapon || includeWeapons) && description.isExist(key)) {
            bag.set(key, description.get(key));
        } else {
            // Absent parts are written as empty text, which overwrites values left in the caller's
            // bag. A weapon left out thus gives the same key as no weapon.
            bag.set(key, PropertyValue(std::string()));
        }
    }
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    unsigned char digest[16];
    Kest::md5Digest(bytes.data(), bytes.size(), digest);
    return Kest::md5ToHex(digest);
}

Cache::Cache(std::size_t givenCapacity, Release givenRelease, InUse givenInUse)
    : capacity(givenCapacity), release(std::move(givenRelease)), inUse(std::move(givenInUse))
{
}

Cache::~Cache()
{
    clear();
}

bool Cache::touch(const std::string& key)
{
    const auto found = stamps.find(key);
    if (found == stamps.end()) {
        return false;
    }
    // The old number must leave recency before it is overwritten, or the key would stay listed
    // twice.
    recency.erase(found->second);
    found->second = ++counter;
    recency.emplace(found->second, key);
    return true;
}

void Cache::insert(const std::string& key, bool pin)
{
    if (!touch(key)) {
        stamps.emplace(key, ++counter);
        recency.emplace(counter, key);
    }
    // Passing false does not undo an earlier pin.
    if (pin) {
        pinned.insert(key);
    }
    evict(key);
}

void Cache::pin(const std::string& key)
{
    if (contains(key)) {
        pinned.insert(key);
    }
}

void Cache::evict(const std::string& added)
{
    // Unpinned portraits first, the least recent first; pinned ones only when nothing else
    // can go; never one still on the screen, nor the one just added, which its caller is
    // about to show.
    for (int pass = 0; pass < 2 && stamps.size() > capacity; ++pass) {
        std::vector<std::string> out;
        // With capacity 3 and 5 entries the excess is 2. If only one unpinned key can go, the
        // second pass takes one pinned key; if the rest are in use, the cache stays over capacity.
        std::size_t excess = stamps.size() - capacity;
        for (const auto& [stamp, key] : recency) {
            if (excess == 0) {
                break;
            }
            // The middle test skips pinned keys in pass 0 and unpinned ones in pass 1.
            if (key == added || (pass == 0) == isPinned(key) || (inUse && inUse(key))) {
                continue;
            }
            out.push_back(key);
            --excess;
        }
        // Erasing changes recency, so it waits until the walk over it is done.
        for (const std::string& key : out) {
            erase(key);
        }
    }
}

void Cache::erase(std::string key)
{
    // A copy: the caller's text may be the very map entry that goes here.
    const auto found = stamps.find(key);
    // The key must be in the cache: the lookup is not checked.
    recency.erase(found->second);
    stamps.erase(found);
    pinned.erase(key);
    if (release) {
        release(key);
    }
}

void Cache::clear()
{
    while (!stamps.empty()) {
        // Each erase shrinks stamps, so the first entry is fetched afresh every time.
        erase(stamps.begin()->first);
    }
    recency.clear();
}

} // namespace Portrait
