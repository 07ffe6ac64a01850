// The portrait generator's key and cache, without a display.
#include "PortraitCache.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Builds a look from key and value pairs, so each table row below can spell out its input in
// place.
DynamicProperty description(std::initializer_list<std::pair<const char*, PropertyValue>> entries)
{
    DynamicProperty d;
    for (const auto& [key, value] : entries) {
        d.set(key, value);
    }
    return d;
}

// Returns just the key. makeKey also fills a bag with the parts it digested, which is dropped
// here; the test that checks the bag calls makeKey itself.
std::string key(const DynamicProperty& d, bool weapons)
{
    DynamicProperty bag;
    return Portrait::makeKey(d, bag, weapons);
}

TEST(PortraitKey, IsTheDigestOfTheAppearanceAlone)
{
    const PropertyValue body(std::string("body01"));
    const PropertyValue hair(std::string("hair2"));
    const PropertyValue sword(std::string("sword"));
    // The MD5 of the appearance bag's binary form, worked out apart from the client: "DP",
    // then for each of the 13 keys in byte order its length, the key, the value's length
    // (little-endian, 4 bytes) and the value (3 for a text, then its bytes).
    const std::string plain = "606DC346966604342995A801ED94E462";
    const std::string armed = "9A354F404B7CBA4EF0CE139A006D60A9";
    struct Case {
        const char* what;
        DynamicProperty d;
        bool weapons;
        std::string expected;
    };
    // Five of the six rows must give the same digest, so whatever sets them apart is proved to
    // stay out of the key. Only the sword with weapons asked for may change it.
    const Case cases[] = {
        {"the bare look", description({{"Motherboard", body}, {"Hair", hair}}), false, plain},
        {"an id and a name do not count",
         description({{"Motherboard", body},
                      {"Hair", hair},
                      {"CharID", PropertyValue(42.0)},
                      {"Name", PropertyValue(std::string("Ann"))}}),
         false, plain},
        {"an empty part is a missing part",
         description({{"Motherboard", body}, {"Hair", hair}, {"Cap", PropertyValue(std::string())}}), false,
         plain},
        {"weapons count only when asked for",
         description({{"Motherboard", body}, {"Hair", hair}, {"Weapon", sword}}), false, plain},
        {"asked for", description({{"Motherboard", body}, {"Hair", hair}, {"Weapon", sword}}), true, armed},
        {"no weapon: the same with or without", description({{"Motherboard", body}, {"Hair", hair}}), true,
         plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(key(c.d, c.weapons), c.expected);
    }
    // A part of another type makes another key, and the bag holds exactly the 13 parts.
    DynamicProperty bag;
    // Two parts go in and weapons are off, yet the bag must come out with all 13 entries: parts
    // not given are filled in, not skipped. Hair as the number 2 instead of a text must change the
    // digest.
    const std::string typed =
        Portrait::makeKey(description({{"Motherboard", body}, {"Hair", PropertyValue(2)}}), bag, false);
    EXPECT_NE(typed, plain);
    EXPECT_EQ(bag.size(), Portrait::kAppearanceKeyCount);
    // A look without "Motherboard" is refused with an exception, not given a key.
    EXPECT_ANY_THROW(key(description({{"Hair", hair}}), false));
}

// A cache for three entries whose callbacks log each release and look up what is shown. Both
// callbacks hold this fixture's address, so it must not be copied or moved. The cache is declared
// last and so destroyed first, while the containers its callbacks use still exist.
struct Fixture {
    std::vector<std::string> released;
    std::set<std::string> shown;
    Portrait::Cache cache{3, [this](const std::string& k) { released.push_back(k); },
                          [this](const std::string& k) { return shown.count(k) != 0; }};
};

TEST(PortraitCache, TheLeastRecentlyUsedGoesFirstAndPinnedOrShownOnesStay)
{
    struct Case {
        const char* what;
        // Runs on a full cache holding a, b and c, oldest first, just before d is inserted.
        std::function<void(Fixture&)> before;
        std::vector<std::string> released;
    };
    const Case cases[] = {
        {"the oldest goes", [](Fixture&) {}, {"a"}},
        {"a request makes it recent", [](Fixture& f) { f.cache.touch("a"); }, {"b"}},
        {"a pinned one stays", [](Fixture& f) { f.cache.pin("a"); }, {"b"}},
        {"one a window shows stays", [](Fixture& f) { f.shown.insert("a"); }, {"b"}},
        {"pinned ones go when all are pinned",
         [](Fixture& f) {
             // Pinned in insertion order, so a is the oldest whether or not pinning counts as a
             // use. A pin only puts an entry behind the unpinned ones.
             f.cache.pin("a");
             f.cache.pin("b");
             f.cache.pin("c");
         },
         {"a"}},
        {"all shown: none goes",
         [](Fixture& f) {
             // Being shown is absolute, unlike a pin: the cache grows to 4 instead, and d, though
             // not shown itself, is not dropped to make room.
             f.shown = {"a", "b", "c"};
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        for (const char* k : {"a", "b", "c"}) {
            f.cache.insert(k, false);
        }
        c.before(f);
        f.cache.insert("d", false);
        EXPECT_EQ(f.released, c.released);
        EXPECT_TRUE(f.cache.contains("d"));
        // 3 after one release, 4 when nothing could go.
        EXPECT_EQ(f.cache.size(), 4 - c.released.size());
    }
}

TEST(PortraitCache, NeverGrowsPastItsCapacityWhileSomethingCanGo)
{
    Fixture f;
    // The oldest entry throughout, so without its pin it would be the first to go.
    f.cache.insert("pinned", true);
    for (int i = 0; i < 50; ++i) {
        f.cache.insert("k" + std::to_string(i), false);
        EXPECT_LE(f.cache.size(), 3u);
        EXPECT_TRUE(f.cache.contains("pinned"));
        EXPECT_TRUE(f.cache.contains("k" + std::to_string(i)));
    }
    // The pinned entry, k0 and k1 fill the three places; each insert from k2 to k49 then releases
    // one, which makes 48.
    EXPECT_EQ(f.released.size(), 48u);
    // Everything goes with the cache, once.
    f.released.clear();
    f.cache.clear();
    EXPECT_EQ(f.cache.size(), 0u);
    // The pinned entry, k48 and k49: clearing releases pinned entries too.
    EXPECT_EQ(f.released.size(), 3u);
}

} // namespace
