#pragma once

#include "BattleRecord.h"
#include "DynamicProperty.h"
#include "EventManager.h"
#include "InputManager.h"
#include "MessageFields.h"
#include "View.h"

#include <OgreFrameListener.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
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

    // What one battle may ask of the client. Battle messages come from the server and from
    // downloaded replay files; these bounds keep a hostile or broken stream from taking the
    // main thread or the memory, and no battle of the game comes near them.
    //
    // What a battlefield holds: two sides, allies and enemies, of five players each (the
    // battle's field lists show five a side), each player bringing at most five characters
    // (the choice of characters that appear in battle). Each combatant is a figure with its
    // rig, label and state machine, about 8 ms of main-thread work and 130 KB to make; an
    // "obj" that would make one more than this is refused with a "[battlebug]" line, while
    // the combatants already in the battle change, move and leave as before. A combatant
    // that left and comes back counts again.
    static constexpr std::size_t kMaxCombatants = 2 * 5 * 5;
    // How far from its start a battle's messages may be timed, either way: a message later
    // than the start plus this, or earlier than the start minus this, is dropped with a
    // "[battlebug] dropped ... far outside the battle" line. The game's battles are
    // automatic fights of at most kMaxCombatants that last minutes (the sample battles run 5
    // and 50 seconds, a replay starts 5 seconds before its battle); an hour either way is far
    // beyond any of them, so nothing of a real battle is lost, while a message timed further
    // out could only hold the queue behind it for longer than the battle lasts.
    static constexpr double kMaxBattleSeconds = 3600.0;
    // The work of one frame on battle messages: from the start of a frame callback to the
    // next, the messages that the queue plays and those that batches bring (each unpacked,
    // then run at once or queued) together. Past kMaxMessagesPerFrame, or past
    // kMinMessagesPerFrame once their handlers and unpacking have taken
    // kFrameBudgetMicroseconds (a quarter of a 60 Hz frame, the rest left to drawing), the
    // queue waits for the next frame, and batches keep what is left of them packed, in order,
    // for the next frames, which dispatch it after playing the queue. A battle times only a
    // few messages at one moment (at most seven in the sample battles, a hundred a second in
    // the 20-combatant benchmark), so they all go on the frame their time comes; the floor
    // lets them do so on any machine, however slow, and keeps a flood of the costliest kinds
    // (a move's path search, a skill's effects, a report's rising text: a quarter of a
    // millisecond on average) to a few milliseconds a frame. The ceiling does the same for
    // the cheapest, a few microseconds each.
    static constexpr std::size_t kMinMessagesPerFrame = 16;
    static constexpr std::size_t kMaxMessagesPerFrame = 1000;
    static constexpr long long kFrameBudgetMicroseconds = 4000;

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
    // Messages waiting: those queued for their time and those not yet dispatched.
    std::size_t queuedMessages() const { return mMessageQueue.size() + mPending.size(); }
    // Of them, those not yet dispatched: they came when the frame's work was spent.
    std::size_t pendingMessages() const { return mPending.size(); }
    // Messages handled by the last frame callback, and since it by arriving batches.
    std::size_t frameMessages() const { return mFrameMessages; }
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
    // Unpacks and dispatches one packed message of a batch, as part of the frame's work.
    void admit(const PropertyValue& packed);
    void dispatch(const DynamicProperty& message);
    // The same for a message of the player's own: a queued one is moved, not copied.
    void dispatch(DynamicProperty&& message);
    // True while the battle clock is before the battle's start.
    bool beforeStart() const;
    // Drops that a flood repeats: counted, and told in one line per batch and per frame
    // that names how many and the first of them, not in one line each.
    struct DropTally {
        std::size_t count = 0;
        std::string first;
        void note(const std::function<std::string()>& describe);
        void log(const std::string& reason);
    };
    // True when the time (ms on the battle's line) lies more than kMaxBattleSeconds before
    // or after the battle's start; the message is then counted for the drop line.
    bool farOutside(const DynamicProperty& message, std::int64_t at);
    // The lines of the drops tallied since the last lines.
    void logDrops();
    // Whether this frame's work on messages is spent (see kMaxMessagesPerFrame).
    bool frameBudgetSpent() const;
    // Plays the queue's due messages, in order, within the frame's work.
    void playQueue(std::int64_t now);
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
    // Combatants made by "obj" in this battle, each return after leaving counted again.
    std::size_t mCombatantsMade = 0;
    // Packed messages of batches that came when the frame's work was spent, in arrival
    // order: each frame, after playing the queue, dispatches them as consumeMessages would
    // have, within what is left of its work.
    std::deque<PropertyValue> mPending;
    // This frame's work, from the start of its callback until the next: messages handled
    // (played or dropped from the queue, and dispatched from batches or from mPending) and
    // the time their unpacking and handlers took.
    std::size_t mFrameMessages = 0;
    std::chrono::steady_clock::duration mFrameSpent{};
    // Messages dropped as far outside the battle, and "obj" messages refused as one
    // combatant too many, since the last lines.
    DropTally mFarOutside;
    DropTally mCombatantsRefused;
};
