// The click manager on the event bus, with hit lists made by hand: which hits count as
// characters, the events a click and a hover become, and the ids carried by value. Also
// the private-bytes count the scene reads from the process status.
#include "ClickManager.h"
#include "Scene.h"

#include "EventManager.h"

#include <OgreManualObject.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps each event's name and bag at the same index in two lists, so bags[1] belongs to names[1].
// A test that starts a new round has to clear both, or the indexes drift apart.
struct Recorder : SafeSubscriber {
    Recorder()
    {
        for (const char* name : {"UI_PerformClick", "UI_ClickEntities", "UI_HoverEntities", "Move"}) {
            subscribeEvent(name, &Recorder::onEvent);
        }
    }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        names.push_back(name);
        bags.push_back(args);
        return 0;
    }
    std::vector<std::string> names;
    std::vector<DynamicProperty> bags;
};

// GoogleTest builds a new fixture for each test, so hits and recordings start empty. The member
// order matters: the event manager is declared first, so it is constructed before the recorder
// subscribes and destroyed after both the recorder and the click manager.
class ClickManagerTest : public ::testing::Test {
protected:
    // A hit on an object of that name at that distance; null name: the terrain.
    void hit(const char* name, float distance)
    {
        Ogre::RaySceneQueryResultEntry entry;
        entry.distance = distance;
        entry.movable = nullptr;
        entry.worldFragment = nullptr;
        if (name) {
            // The hit entry holds only a raw pointer, so the object is kept in the list until the
            // fixture ends, even when a test clears the hits.
            objects.push_back(std::make_unique<Ogre::ManualObject>(name));
            entry.movable = objects.back().get();
        } else {
            entry.worldFragment = &fragment;
        }
        hits.push_back(entry);
    }
    // A click with fixed screen, cell and world values; only the button varies. The world values
    // have fractions, so a rounding on the way would show.
    static DynamicProperty click(std::int64_t button)
    {
        DynamicProperty bag;
        bag.set("screenX", PropertyValue(std::int64_t(10)));
        bag.set("screenY", PropertyValue(std::int64_t(20)));
        bag.set("x", PropertyValue(std::int64_t(3)));
        bag.set("y", PropertyValue(std::int64_t(4)));
        bag.set("wx", PropertyValue(100.5));
        bag.set("wy", PropertyValue(140.25));
        bag.set("button", PropertyValue(button));
        return bag;
    }

    EventManager events;
    Recorder recorder;
    ClickManager manager;
    // Stands for the owning scene: the manager only checks that it has one.
    Scene* owner = reinterpret_cast<Scene*>(&events);
    Ogre::SceneQuery::WorldFragment fragment;
    std::vector<std::unique_ptr<Ogre::ManualObject>> objects;
    ClickManager::HitList hits;
};

TEST_F(ClickManagerTest, OnlyCharacterNamesWithADecimalIdCount)
{
    hit("Char_7", 10);
    hit(nullptr, 12);
    hit("Char_abc", 13);
    hit("Char_", 14);
    hit("meshIdx0", 15);
    hit("Char_-3", 16);
    hit("Char_7", 17);
    hit("Char_4294967303", 18);
    hit("Char_99999999999999999999", 19);
    hit("Char_12x", 20);
    hit("char_8", 21);
    // Order and duplicates are kept: 7 appears twice because two hits carry it. 4294967303 is 2^32
    // + 7 and would turn into another 7 if cut to 32 bits, while the twenty-digit number does not
    // fit 64 bits and is skipped. The prefix is case-sensitive and nothing may follow the digits.
    EXPECT_EQ((std::vector<std::int64_t>{7, -3, 7, 4294967303LL}), ClickManager::collectCharacters(hits));
}

TEST_F(ClickManagerTest, IdsTravelAsTextAndOnlyWellFormedListsReadBack)
{
    EXPECT_EQ("", ClickManager::encodeIds({}));
    EXPECT_EQ("7,-3,4294967303", ClickManager::encodeIds({7, -3, 4294967303LL}));
    // Empty text is a valid list of no ids, but an empty item inside a list, a space, a hex prefix
    // or an overflow makes the whole text fail.
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"", true, {}},      {"5", true, {5}},    {"5,7,-3", true, {5, 7, -3}},
        {"5,,7", false, {}}, {"5,", false, {}},   {",5", false, {}},
        {"5, 7", false, {}}, {"0x10", false, {}}, {"99999999999999999999", false, {}},
    };
    for (const Case& c : cases) {
        DynamicProperty bag;
        bag.set("Entities", PropertyValue(c.text));
        // The 42 is there to be overwritten: a refused list must leave the output empty, neither
        // keeping the old id nor a part already read, such as the 5 of "5,,7".
        std::vector<std::int64_t> ids{42};
        EXPECT_EQ(c.ok, ClickManager::entityIds(bag, ids)) << c.text;
        EXPECT_EQ(c.ids, ids) << c.text;
    }
    std::vector<std::int64_t> ids{42};
    DynamicProperty address;
    // An integer under the right key is refused because the list must be text.
    address.set("Entities", PropertyValue(std::int64_t(0x7ffd0000)));
    EXPECT_FALSE(ClickManager::entityIds(address, ids)) << "no address is read as a list";
    EXPECT_TRUE(ids.empty());
    EXPECT_FALSE(ClickManager::entityIds(DynamicProperty(), ids));
}

TEST_F(ClickManagerTest, ClicksOnGroundMoveOnCharactersAskTheEntities)
{
    // Before init there is no scene: nothing is sent.
    hit(nullptr, 5);
    manager.onClick(hits, click(0));
    manager.onHover(hits, click(0));
    EXPECT_TRUE(recorder.names.empty());

    manager.init(owner);
    manager.onClick(hits, click(0));
    manager.onClick(hits, click(1));
    // Button 0 on the ground gives UI_PerformClick followed by Move, button 1 gives
    // UI_PerformClick alone, so two clicks make three events.
    ASSERT_EQ((std::vector<std::string>{"UI_PerformClick", "Move", "UI_PerformClick"}), recorder.names);
    EXPECT_EQ(100.5, recorder.bags[1].get("wx").getDouble());
    EXPECT_EQ(140.25, recorder.bags[1].get("wy").getDouble());
    EXPECT_FALSE(recorder.bags[0].isExist("Entities"));

    // Two characters on the ray: one event, the nearer first, with the click's fields.
    recorder.names.clear();
    recorder.bags.clear();
    hits.clear();
    hit("Char_5", 3);
    // The terrain lies between the two characters, yet the one behind it at distance 6 is still
    // listed, and the ground hit causes neither UI_PerformClick nor Move.
    hit(nullptr, 4);
    hit("Char_9", 6);
    manager.onClick(hits, click(0));
    ASSERT_EQ(std::vector<std::string>{"UI_ClickEntities"}, recorder.names);
    const DynamicProperty& entities = recorder.bags[0];
    EXPECT_EQ("5,9", entities.get("Entities").getString());
    EXPECT_EQ(0, entities.get("button").getInteger());
    EXPECT_EQ(100.5, entities.get("wx").getDouble());

    // Every hover is sent, with an empty list over bare ground.
    recorder.names.clear();
    recorder.bags.clear();
    DynamicProperty hover;
    hover.set("screenX", PropertyValue(std::int64_t(1)));
    hover.set("screenY", PropertyValue(std::int64_t(2)));
    // The hits are still those of the click above, so the first hover reports "5,9"; the second
    // sees only terrain.
    manager.onHover(hits, hover);
    hits.clear();
    hit(nullptr, 4);
    manager.onHover(hits, hover);
    ASSERT_EQ((std::vector<std::string>{"UI_HoverEntities", "UI_HoverEntities"}), recorder.names);
    EXPECT_EQ("5,9", recorder.bags[0].get("Entities").getString());
    EXPECT_EQ("", recorder.bags[1].get("Entities").getString());
    EXPECT_EQ(2, recorder.bags[1].get("screenY").getInteger());
}

TEST_F(ClickManagerTest, AMoveThatSucceededPutsTheMarkerAtItsEnd)
{
    manager.init(owner);
    std::vector<Ogre::Vector2> shown;
    manager.showMoveMarker = [&](float x, float z) { shown.emplace_back(x, z); };
    // Takes property values rather than numbers, so the cases below can pass doubles, integers and
    // text through the same event.
    auto success = [&](const PropertyValue& x, const PropertyValue& y) {
        DynamicProperty bag;
        bag.set("wx", x);
        bag.set("wy", y);
        return events.fireEvent("LogicPlayerMoveSuccess", bag, true);
    };
    EXPECT_EQ(0, success(PropertyValue(640.0), PropertyValue(320.0)));
    EXPECT_EQ(0, success(PropertyValue(std::int64_t(64)), PropertyValue(32.0)))
        << "whole numbers are numbers";
    EXPECT_EQ(0, success(PropertyValue("far"), PropertyValue(32.0))) << "dropped";
    // Only two markers for three events: the text coordinate shows none, though its event still
    // returns 0. The values are whole numbers that a float holds exactly, so comparing them for
    // equality works.
    EXPECT_EQ((std::vector<Ogre::Vector2>{{640, 320}, {64, 32}}), shown);

    // A perform-click without a button is dropped, not thrown out of the event.
    DynamicProperty noButton;
    EXPECT_EQ(0, events.fireEvent("UI_PerformClick", noButton, true));
    EXPECT_TRUE(std::find(recorder.names.begin(), recorder.names.end(), "Move") == recorder.names.end());
}

TEST(ScenePrivateBytes, CountsResidentAnonymousAndSwappedMemory)
{
    const std::string status = "Name:\tqor\nVmRSS:\t  900000 kB\nRssAnon:\t  600000 kB\n"
                               "RssFile:\t  300000 kB\nVmSwap:\t    1000 kB\n";
    // Anonymous and swapped memory are added and turned from kB into bytes: 601000 * 1024 =
    // 615424000. VmRSS and RssFile are in the text to show that they are left out.
    EXPECT_EQ((600000ULL + 1000ULL) * 1024, Scene::privateBytes(status));
    // A missing line or a value that is not a number counts as zero instead of failing.
    EXPECT_EQ(0u, Scene::privateBytes("Name:\tqor\n"));
    EXPECT_EQ(0u, Scene::privateBytes("RssAnon:\tlots\n"));
    // Just above and below the unload threshold.
    EXPECT_GT(Scene::privateBytes("RssAnon:\t1000001 kB\n"), Scene::kUnloadAbove);
    EXPECT_LT(Scene::privateBytes("RssAnon:\t999999 kB\n"), Scene::kUnloadAbove);
    // This process has some.
    EXPECT_GT(Scene::processPrivateBytes(), 0u);
}

} // namespace
