#pragma once

#include "BattleRecord.h"
#include "DynamicProperty.h"
#include "EventManager.h"
#include "InputManager.h"
#include "MessageFields.h"
#include "View.h"

#include <OgreFrameListener.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class EffectEntityManager;
class GameEntity;
class GameEntityManager;
class Map;
class Scene;
namespace Cortex {
class Observable;
}

// A battle player of one protocol version: it takes the batches of message 501 and plays
// them into the battle scene.
class ReplaySerializerImplBase {
public:
    virtual ~ReplaySerializerImplBase() = default;
    // One batch (the event table of message 501); returns 0.
    virtual int consumeMessages(const DynamicProperty& batch) = 0;
    // The battle's entities; null before the scene exists.
    virtual GameEntityManager* getEntityManager() const = 0;
};

// The front of the battle player: the battle controller makes it with its start table
// (message 500, or the table the game builds for a replay), and it hands every batch of
// message 501 to the player of the battle's protocol version.
class ReplaySerializer : public SafeSubscriber, public View {
public:
    explicit ReplaySerializer(const DynamicProperty& startTable);
    ~ReplaySerializer() override;
    ReplaySerializer(const ReplaySerializer&) = delete;
    ReplaySerializer& operator=(const ReplaySerializer&) = delete;

    CEGUI::Window* getRootWindow() override { return nullptr; }

    int onBattleMessages(const std::string& name, const DynamicProperty& batch);
    // Null when the protocol version is not supported.
    ReplaySerializerImplBase* getPlayer() const { return mPlayer.get(); }

private:
    std::unique_ptr<ReplaySerializerImplBase> mPlayer;
    bool mLiveAnnounced = false;
    // Key "2" of the start table was not 0.
    bool mIsLive = false;
};

// The player of protocol version 1.0. Messages due at once run on arrival; the others wait
// in arrival order and play on the first frame at which the battle clock reaches them.
// Main thread only: batches come as events, the queue plays in the frame callback.
class ReplaySerializerImpl_v1_0 : public ReplaySerializerImplBase,
                                  public Ogre::FrameListener,
                                  public SafeSubscriber,
                                  public Kest::KeyListener {
public:
    typedef int (ReplaySerializerImpl_v1_0::*Handler)(const DynamicProperty& message);
    // Property map of one combatant ("MAP:" text form).
    typedef std::map<PropertyValue, PropertyValue> PropertyMap;

    static const char* const kKeyListenerName; // "BattleKey"

    ReplaySerializerImpl_v1_0(bool isLive, double startValue);
    ~ReplaySerializerImpl_v1_0() override;
    ReplaySerializerImpl_v1_0(const ReplaySerializerImpl_v1_0&) = delete;
    ReplaySerializerImpl_v1_0& operator=(const ReplaySerializerImpl_v1_0&) = delete;

    int consumeMessages(const DynamicProperty& batch) override;
    GameEntityManager* getEntityManager() const override { return mEntityManager.get(); }

    bool frameRenderingQueued(const Ogre::FrameEvent& evt) override;

    // "BattleKey": F1 to F5 follow the own role's characters, Space the scene. The key is
    // always left to later listeners.
    Kest::InputResult keyPressed(const OIS::KeyEvent& e) override;
    Kest::InputResult keyReleased(const OIS::KeyEvent& e) override;

    // The scene and the combatants.
    int initMap(const DynamicProperty& message);
    int updateObject(const DynamicProperty& message);
    int moveObject(const DynamicProperty& message);
    int deadObject(const DynamicProperty& message);
    int ignoreMessage(const DynamicProperty& message);
    // Skills, buffs and effects.
    int skillPrepare(const DynamicProperty& message);
    int skillCast(const DynamicProperty& message);
    int skillPerform(const DynamicProperty& message);
    int skillStop(const DynamicProperty& message);
    int buffPerform(const DynamicProperty& message);
    int buffStop(const DynamicProperty& message);
    int playEffect(const DynamicProperty& message);
    // Battle reports.
    int battleReport(const DynamicProperty& message);
    // Music, the repeated start, the own role and the field information.
    int setMusic(const DynamicProperty& message);
    int repeatBattleStart(const DynamicProperty& message);
    int onUpdateMyRoleID(const std::string& name, const DynamicProperty& args);
    int updateFieldInfo();

    // Moves the combatant's force strength by its share of the HP change and fires the bar.
    void updateForceBar(double charId, double hpChange);
    // Fills "#{<id>}" placeholders with the combatants' names, left to right.
    std::string expandNamePlaceholders(const std::string& text) const;
    // The fields check of a handler: false, after one "[battlebug]" line naming the type
    // and the field at fault, when the message lacks a field or has one of another type.
    static bool acceptMessage(const char* type, const DynamicProperty& message,
                              std::initializer_list<MessageFields::Rule> rules);

    // What the handlers keep, for the views and the tests.
    bool isLive() const { return mIsLive; }
    bool clockSet() const { return mClockSet; }
    bool started() const { return mStarted; }
    std::int64_t startTime() const { return mStartTime; }
    std::size_t queuedMessages() const { return mMessageQueue.size(); }
    const std::string& selfForce() const { return mSelfForce; }
    double myRoleId() const { return mMyRoleID; }
    const std::string& music() const { return mMusic; }
    const std::map<std::string, std::map<double, std::string>>& roleNames() const { return mRoleNames; }
    const std::map<double, std::string>& charForce() const { return mCharForce; }
    const std::map<std::string, double>& forcePower() const { return mForcePower; }
    const std::map<double, std::vector<double>>& roleChars() const { return mRoleChars; }
    const std::map<double, PropertyMap>& charProps() const { return mCharProps; }
    Scene* scene() const { return mScene.get(); }
    Cortex::Observable* cameraTarget() const { return mCameraTarget; }
    BattleRecord& battleRecord() { return mBattleRecord; }

private:
    void dispatch(const DynamicProperty& message);
    // The same for a message of the player's own: a queued one is moved, not copied.
    void dispatch(DynamicProperty&& message);
    // True while the battle clock is before the battle's start.
    bool beforeStart() const;
    // The combatant of the id, or null after the line "[battle error]\t<handler>\t<id>\tnot exist".
    GameEntity* findCombatant(const char* handler, double id) const;
    // Runs the type's handler on the message; a failure costs that message only, with one
    // "[battlebug]" line. False when the type has no handler.
    bool callHandler(const std::string& type, const DynamicProperty& message);
    // The battle clock in milliseconds; false while there is no game to keep it.
    bool battleClock(std::int64_t& now) const;
    // Fires the strength bar from the forces' strengths as they stand.
    void fireForceBar();
    // The own role: for the camera keys (forKeys) or for the own role's update.
    double ownRoleId(bool forKeys) const;
    // Makes the camera and the minimap follow the combatant.
    void followCombatant(GameEntity& entity);

    bool mIsLive;
    double mStartValue;
    std::map<std::string, Handler> mHandlers;
    std::unique_ptr<Scene> mScene;
    std::unique_ptr<Map> mMap;
    std::unique_ptr<GameEntityManager> mEntityManager;
    std::unique_ptr<EffectEntityManager> mEffectManager;
    BattleRecord mBattleRecord;
    std::deque<DynamicProperty> mMessageQueue;
    Cortex::Observable* mCameraTarget = nullptr;
    std::map<std::string, std::map<double, std::string>> mRoleNames;
    std::map<double, std::string> mCharForce;
    std::map<std::string, double> mForcePower;
    std::map<double, std::vector<double>> mRoleChars;
    std::string mSelfForce = "0";
    std::map<double, PropertyMap> mCharProps;
    double mMyRoleID = 0.0;
    std::int64_t mStartTime = 0;
    std::string mMusic;
    bool mClockSet = false;
    bool mStarted = false;
    bool mCameraAttached = false;
    bool mFieldInfoDirty = false;
    // The last share the bar showed; kept when the strengths give no share (all spent).
    double mLastBarPos = 50.0;
};
