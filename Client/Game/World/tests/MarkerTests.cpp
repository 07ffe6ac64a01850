// The overhead and minimap markers of an entity, on the real event and timer managers and a
// real entity, without a display: the overhead marker's game object is a recording stand-in,
// so that the order of its calls can be read back.
#include "EventManager.h"
#include "GameEntity.h"
#include "MiniMapPlayerCharacter.h"
#include "PlayerCharacter.h"
#include "TimerManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Drives an entity's setters and notifications and compares the strings its markers cause with an
// expected list. The entity passes change bits to its marker, the marker calls the recording game
// object and sends UI events, and both the object and the watcher append to one shared journal, so
// calls and events appear in their true relative order. The watcher also keeps the raw bits in a
// list of its own. Tests clear the journal after their setup steps, since the comparisons cover
// its whole content.
typedef std::vector<std::string> Journal;

std::string text(const Ogre::Vector3& v)
{
    std::ostringstream out;
    out << v.x << "," << v.y << "," << v.z;
    // Whole numbers print without decimals, so Vector3(100, 30, 120) becomes "100,30,120", the
    // form the expected journals use.
    return out.str();
}

// A game object that writes each call into the journal. On the ground it stands at height
// 30, wherever that is.
class RecordingObject : public IGameObject {
public:
    static constexpr float kGround = 30.0f;

    explicit RecordingObject(Journal& journal) : journal(journal) {}

    std::string getTypeName() const override { return "Recording"; }
    std::string getName() const override { return "Char_1"; }
    Ogre::Vector3 getPosition() const override { return position; }
    Ogre::Quaternion getOrientation() const override { return Ogre::Quaternion::IDENTITY; }
    Ogre::Vector3 getScale() const override { return Ogre::Vector3::UNIT_SCALE; }
    Ogre::Vector3 getReservedVector() const override { return Ogre::Vector3::ZERO; }
    Ogre::FloatRect getClickRect() const override { return Ogre::FloatRect(-16, 48, 16, 0); }
    // Overrides with an empty body leave no line, so a matching journal says nothing about whether
    // they were called.
    void setName(const std::string&) override {}
    bool setPosition(const Ogre::Vector3& p, bool onGround) override
    {
        // The journal keeps the point as requested, while position keeps the result. A grounded
        // request for 200,0,220 is logged with height 0 and the object then stands at 200,30,220.
        journal.push_back(std::string("setPosition ") + text(p) + (onGround ? " ground" : ""));
        position = onGround ? Ogre::Vector3(p.x, kGround, p.z) : p;
        return true;
    }
    void setOrientation(const Ogre::Quaternion&) override {}
    void setScale(const Ogre::Vector3&) override {}
    void setFacing(const Ogre::Radian&) override {}
    void setDirection(const Ogre::Vector3& d) override { journal.push_back("setDirection " + text(d)); }
    void playAnimation(const std::string& name, const std::string& next, float speed) override
    {
        // std::to_string gives "1.000000" for a speed of 1, and the first three characters leave
        // "1.0".
        journal.push_back("playAnimation " + name + " " + next + " " + std::to_string(speed).substr(0, 3));
    }
    void stopRepeat() override {}
    bool isFinished() const override { return false; }
    std::string getCurrentAnimation() const override { return "Stand"; }
    void pause() override {}
    void resume() override {}
    void setVisible(bool) override {}
    void create(StringMap) override {}
    void create(const DynamicProperty& description) override
    {
        journal.push_back("create " + description.get("Motherboard").getString());
    }
    void reset(StringMap) override {}
    void reset(int) override {}
    bool isVisible() const override { return true; }
    bool hitTest(const DynamicProperty&) override { return false; }
    void playEffect(const std::string& key, const std::string& file, bool repeat,
                    const std::string& tag) override
    {
        journal.push_back("playEffect " + key + " " + file + " " + (repeat ? "repeat " : "once ") + tag);
    }
    void stopEffect(const std::string& key, const std::string& tag) override
    {
        journal.push_back("stopEffect " + key + " " + tag);
    }
    void restartEffect(const std::string& key, bool repeat, const std::string& tag) override
    {
        journal.push_back("restartEffect " + key + " " + (repeat ? "repeat " : "once ") + tag);
    }
    void finishEffect(const std::string& key, const std::string& tag) override
    {
        journal.push_back("finishEffect " + key + " " + tag);
    }
    void removeAllEffects() override { journal.push_back("removeAllEffects"); }
    bool hasAnimation(const std::string&) override { return true; }

    // Held by reference and shared with the marker and the watcher, so the journal has to outlive
    // the object.
    Journal& journal;
    Ogre::Vector3 position = Ogre::Vector3::ZERO;
};

// The overhead marker with a recording game object in place of the factory's.
class RecordingMarker : public PlayerCharacter {
public:
    RecordingMarker(GameEntity& entity, Journal& journal) : PlayerCharacter(entity, 0), journal(journal) {}

protected:
    GameObjectPtr makeGameObject(const DynamicProperty& description) override
    {
        // "make" marks a new object and "create" a call on an existing one. Keeping the two apart
        // lets a test tell a reused object from a replaced one.
        journal.push_back("make " + description.get("Motherboard").getString());
        return GameObjectPtr(new RecordingObject(journal));
    }

private:
    Journal& journal;
};

// Counts the bits an entity sends, and records events into the journal.
class Watcher : public Cortex::Observer, public SafeSubscriber {
public:
    explicit Watcher(Journal& journal) : journal(journal) {}
    // One entry per notification, with combined bits kept as a single number, so both the count
    // and the order can be checked.
    void update(int changeBits) override { notifications.push_back(changeBits); }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        std::string line = name;
        // The keys are looked up in this fixed order and absent ones are skipped, so an event with
        // none of them is logged as its bare name.
        for (const char* key : {"x", "y", "id"}) {
            if (args.isExist(key)) {
                line += std::string(" ") + key + "=" + args.get(key).marshaling2HumanRead();
            }
        }
        journal.push_back(line);
        return 0;
    }

    Journal& journal;
    std::vector<int> notifications;
};

class Markers : public ::testing::Test {
protected:
    Markers()
    {
        entity = std::make_unique<GameEntity>(1, 0);
        auto owned = std::make_unique<RecordingMarker>(*entity, journal);
        // The plain pointer is taken before the move empties the unique_ptr. It doesn't own the
        // marker and must not be used once the entity is gone.
        marker = owned.get();
        entity->adoptMarker(std::move(owned));
        entity->attach(&watcher);
        watcher.subscribeEvent("UI_UpdateCharState", &Watcher::onEvent);
        watcher.subscribeEvent("UI_ChangeMiniMapPos", &Watcher::onEvent);
    }
    ~Markers() override
    {
        // The minimap test detaches the watcher itself, so it is detached here only if it is still
        // attached.
        if (watcher.getObservable()) {
            entity->detach(&watcher);
        }
        entity.reset();
    }

    // Gives the entity a body, then drops the lines and bits this caused, so that a test sees only
    // what its own steps do.
    void giveBody()
    {
        DynamicProperty props;
        props.set("Motherboard", PropertyValue("Hero.c"));
        entity->updateProperties(props);
        journal.clear();
        watcher.notifications.clear();
    }
    // Needs a body, because the pointer is dereferenced unchecked. The cast holds because
    // makeGameObject above creates nothing but RecordingObject.
    RecordingObject& object() { return static_cast<RecordingObject&>(*marker->getGameObject()); }

    // Members are destroyed in reverse order, so the managers outlive the watcher that subscribes
    // to events, and the journal outlives everything that writes to it.
    EventManager events;
    TimerManager timers{nullptr};
    Journal journal;
    Watcher watcher{journal};
    std::unique_ptr<GameEntity> entity;
    RecordingMarker* marker = nullptr;
};

TEST_F(Markers, CombinedBitsReachTheGameObjectInTheirOrder)
{
    DynamicProperty props;
    props.set("Motherboard", PropertyValue("Hero.c"));
    props.set("CharHP", PropertyValue("5"));
    props.set("CharMaxHP", PropertyValue("10"));
    props.set("Anime", PropertyValue("Walk"));
    entity->updateProperties(props);
    EXPECT_EQ(journal,
              (Journal{"make Hero.c", "create Hero.c", "UI_UpdateCharState", "playAnimation Walk none 1.0"}));
    EXPECT_TRUE(marker->getLabel().hasOwner());
    // 5 of 10 hit points give 0.5.
    EXPECT_FLOAT_EQ(0.5f, marker->getLabel().getHPRatio());

    // Every bit at once: direction, position, height, properties, animation, effect.
    entity->setPosition(Ogre::Vector3(100, 0, 120));
    entity->setEffect(2, "aura", "Effect/Aura", "skill7");
    // Placing the entity and setting the effect have already written lines of their own, which
    // must not count below.
    journal.clear();
    entity->setDirection(Ogre::Vector3(1, 0, 0));
    // Moves the object off the entity's 100,30,120. If the two agreed, the position bit would
    // cause no call, as the next test shows.
    object().position = Ogre::Vector3(90, 30, 120);
    // The bits arrive as one number, 822, so the order they are written in here has no effect. The
    // journal's order is the marker's own, and position and height together give a single
    // setPosition.
    entity->notify(4 | 2 | 512 | 32 | 16 | 256);
    EXPECT_EQ(journal, (Journal{"setDirection 1,0,0", "setPosition 100,30,120 ground", "create Hero.c",
                                "UI_UpdateCharState", "playAnimation Walk none 1.0",
                                "playEffect aura Effect/Aura repeat skill7"}));
}

TEST_F(Markers, TheGroundHeightGoesBackIntoTheEntityOnce)
{
    // Moved before it has a body: the entity keeps height 0 and nothing is placed.
    entity->setPosition(Ogre::Vector3(100, 0, 120));
    EXPECT_EQ(Ogre::Vector3(100, 0, 120), entity->getPosition());
    EXPECT_TRUE(journal.empty());

    giveBody();
    entity->setPosition(Ogre::Vector3(200, 0, 220));
    EXPECT_EQ(journal, (Journal{"setPosition 200,0,220 ground"}));
    // The entity asked for height 0 and now holds the 30 the object found on the ground.
    EXPECT_EQ(Ogre::Vector3(200, RecordingObject::kGround, 220), entity->getPosition());
    EXPECT_EQ(Ogre::Vector3(200, RecordingObject::kGround, 220), object().position);
    // The move and the write-back: two position notifications, no third.
    EXPECT_EQ(watcher.notifications, (std::vector<int>{2, 2}));

    // Already there: nothing more.
    journal.clear();
    watcher.notifications.clear();
    // Entity and object already agree at 200,30,220, so the watcher gets the one notification sent
    // here and no write-back follows.
    entity->notify(GameEntity::PositionChanged);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(watcher.notifications, (std::vector<int>{2}));

    // A height of its own: the object takes it exactly, not the ground's.
    journal.clear();
    entity->setHeight(77);
    entity->notify(GameEntity::HeightChanged);
    EXPECT_EQ(journal, (Journal{"setPosition 200,77,220"}));
    EXPECT_EQ(Ogre::Vector3(200, 77, 220), object().position);
    EXPECT_EQ(Ogre::Vector3(200, 77, 220), entity->getPosition());
}

TEST_F(Markers, PropertiesWithoutABodyStillFeedTheLabelAndThePanel)
{
    // A body named by a number is none.
    DynamicProperty props;
    props.set("CharHP", PropertyValue("3"));
    props.set("CharMaxHP", PropertyValue("4"));
    // The value is a number, not a text, so neither "make" nor "create" appears, yet the event is
    // sent and the label gets its ratio of 3 / 4 = 0.75.
    props.set("Motherboard", PropertyValue(7));
    entity->updateProperties(props);
    EXPECT_EQ(journal, (Journal{"UI_UpdateCharState"}));
    EXPECT_FALSE(marker->getGameObject());
    EXPECT_FALSE(marker->getLabel().hasOwner());
    EXPECT_FLOAT_EQ(0.75f, marker->getLabel().getHPRatio());

    // A second "Motherboard" creates again on the same object.
    giveBody();
    // Kept to compare pointers after the second "Motherboard". The journal agrees, with a "create"
    // line but no "make".
    const GameObjectPtr first = marker->getGameObject();
    DynamicProperty again;
    again.set("Motherboard", PropertyValue("Other.c"));
    entity->updateProperties(again);
    EXPECT_EQ(first, marker->getGameObject());
    EXPECT_EQ(journal, (Journal{"create Other.c", "UI_UpdateCharState"}));
}

TEST_F(Markers, EffectStatusesMapOntoKeyedEffects)
{
    giveBody();
    const struct {
        int status;
        const char* call;
    } cases[] = {
        {1, "playEffect fire Effect/Fire once src"},
        {2, "playEffect fire Effect/Fire repeat src"},
        {3, "restartEffect fire once src"},
        {4, "restartEffect fire repeat src"},
        {5, "finishEffect fire src"},
        {6, "stopEffect fire src"},
        {7, "removeAllEffects"},
        {0, nullptr},
        {8, nullptr},
    };
    // Statuses 1 and 2 play, 3 and 4 restart, the odd one of each pair once and the even one
    // repeating. A null call stands for an empty journal, which covers 0 and 8, just outside the
    // handled range.
    for (const auto& c : cases) {
        journal.clear();
        entity->setEffect(c.status, "fire", "Effect/Fire", "src");
        EXPECT_EQ(journal, c.call ? Journal{c.call} : Journal{}) << c.status;
    }
}

TEST_F(Markers, TheMinimapMarkerReportsTheEntityInItsFirstMode)
{
    // This ends only the change bits. The event subscriptions stay, so UI_ChangeMiniMapPos still
    // reaches the journal.
    entity->detach(&watcher);
    MiniMapPlayerCharacter mini;
    // The entity has no body in this test, so its overhead marker places nothing and adds no
    // setPosition line.
    entity->setPosition(Ogre::Vector3(300, 0, 400));
    for (int mode : {0, MiniMapPlayerCharacter::kFollowEntity, 3}) {
        SCOPED_TRACE(mode);
        mini.setMode(mode);
        entity->attach(&mini);
        journal.clear();
        entity->notify(GameEntity::PositionChanged);
        entity->notify(GameEntity::DirectionChanged);
        // The event's y is the entity's z: 300,0,400 is reported as x=300.0 y=400.0. The direction
        // change adds no line in any of the three modes.
        EXPECT_EQ(journal, mode == MiniMapPlayerCharacter::kFollowEntity
                               ? Journal{"UI_ChangeMiniMapPos x=300.0 y=400.0"}
                               : Journal{});
        entity->detach(&mini);
    }
    // An entity that goes first leaves the marker unattached.
    {
        auto gone = std::make_unique<GameEntity>(2, 0);
        // The entity is destroyed at the end of this block with the marker still attached, and
        // must clear the marker's link to it, or getObservable would return a dangling pointer.
        gone->attach(&mini);
    }
    EXPECT_EQ(nullptr, mini.getObservable());
}

} // namespace
