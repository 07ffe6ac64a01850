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
#include <set>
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

// What the battle player uses of the running game, handed to it by the battle controller
// that makes it (the game root); a test hands its own. Any may be empty, as without a game:
// no clock then (nothing is due), no own role, no minimap and no battle log file.
struct BattleNeighbours {
    // The battle clock (ms), and setting it: the battle's start on the clock and how long
    // the clock now stands before it.
    std::function<std::int64_t()> battleTime;
    std::function<void(std::int64_t start, std::int64_t wait)> setBattleTime;
    // Tells the server that the battle scene is ready.
    std::function<void()> sendSceneKind;
    // The player's own role's id.
    std::function<double()> ownRoleId;
    // The minimap follows the target (MiniMapPlayerCharacter::kFollowEntity and
    // kFollowCamera).
    std::function<void(Cortex::Observable& target, int mode)> followOnMiniMap;
    // Whether the battle log goes to its file ("/battlelog on").
    std::function<bool()> battleLogOn;
};

// A battle player of one protocol version: it takes the batches of message 501 and plays
// them into the battle scene.
class ReplaySerializerImplBase {
public:
    virtual ~ReplaySerializerImplBase() = default;
    // One batch (the event table of message 501); returns 0.
    virtual int consumeMessages(const DynamicProperty& batch) = 0;
    // The battle's entities; null before the scene exists.
    virtual GameEntityManager* getEntityManager() const = 0;
    // Whether the battle's field may be shown: its scene and its combatants in their places.
    // Until then the loading screen stays over it.
    virtual bool fieldShown() const { return true; }
};

// The front of the battle player: the battle controller makes it with its start table
// (message 500, or the table the game builds for a replay), and it hands every batch of
// message 501 to the player of the battle's protocol version.
class ReplaySerializer : public SafeSubscriber, public View {
public:
    ReplaySerializer(const DynamicProperty& startTable, BattleNeighbours neighbours);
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
// by their time (those of one time in arrival order) and play on the first frame at which
// the battle clock reaches them, whatever later message came before them.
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
    // How many combatants may stand in a battle at once. The game bounds only the players: two
    // sides of at most five (the battle's field lists show five a side), each bringing at most
    // five characters (the choice of characters that appear in battle), 50 in all; monsters
    // come on top, and nothing counts them. Ten times the players' 50 leaves room for any
    // crowd of monsters a battle's scene could show, while what one combatant costs keeps the
    // whole bounded: each is a figure with its rig, label and state machine, about 8 ms of
    // main-thread work and 130 KB to make, so 500 hold about 65 MB, and the frame's work
    // bound (kFrameBudgetMicroseconds) spreads the making of many over frames. Those standing
    // count: a combatant that leaves makes room, and one that comes back counts again; an
    // "obj" that would make one more than this is refused with a "[battlebug]" line, while
    // those in the battle change, move and leave as before.
    static constexpr std::size_t kMaxCombatants = 500;
    // How many combatants a battle keeps figures of (force, strength, role): ten times those
    // that may stand at once, so that a battle whose combatants come and go keeps every one
    // that could plausibly fight in it, while a stream that makes new ones without end cannot
    // grow the tables (and the field lists built from them) without end. A combatant already
    // known, back after leaving, costs nothing here. Roles count against the same figure.
    static constexpr std::size_t kMaxCombatantsKnown = 10 * kMaxCombatants;
    // A role's name as the battle keeps it: the game lets a player give a role at most 24
    // characters when making it, and the battle's field lists show no more. A longer name
    // from the stream is cut there, on a character's boundary.
    static constexpr std::size_t kMaxRoleNameChars = 24;
    // A force's name as the battle keeps it: the battles know a handful of short ones ("1",
    // "2"); a longer one is cut, on a character's boundary.
    static constexpr std::size_t kMaxForceChars = 32;
    // How far from its start a battle's messages may be timed, either way: a message later
    // than the start plus this, or earlier than the start minus this, is dropped with a
    // "[battlebug] dropped ... far outside the battle" line. The game's battles are
    // automatic fights that last minutes (the sample battles run 5 and 50 seconds, a replay
    // starts 5 seconds before its battle); an hour either way is far beyond any of them, so
    // nothing of a real battle is lost.
    static constexpr double kMaxBattleSeconds = 3600.0;
    // The work of one frame on battle messages: from the start of a frame callback to the
    // next, the messages that the queue plays and those that batches bring (each unpacked,
    // then run at once or queued) together. Each message costs one, one more for every
    // kBytesPerCost bytes it holds packed, and kFigureCost more when it makes a combatant.
    // Past a cost of kMaxMessagesPerFrame, or past kMinMessagesPerFrame once their handlers
    // and unpacking have taken kFrameBudgetMicroseconds (a quarter of a 60 Hz frame, the
    // rest left to drawing), the queue waits for the next frame, and batches keep what is
    // left of them packed, in order, for the next frames, which dispatch it after playing
    // the queue. A battle times only a few messages at one moment (at most seven in the
    // sample battles, a hundred a second in the 20-combatant benchmark), each of a few
    // hundred bytes, so they all go on the frame their time comes; the floor lets them do
    // so on any machine, however slow, and keeps a flood of the costliest kinds (a move's
    // path search, a skill's effects, a report's rising text: a quarter of a millisecond on
    // average) to a few milliseconds a frame. The ceiling does the same for the cheapest, a
    // few microseconds each, and keeps what a frame unpacks to about a megabyte: a batch of
    // large messages goes on over frames, one or two a frame, however few they are.
    static constexpr std::size_t kMinMessagesPerFrame = 16;
    static constexpr std::size_t kMaxMessagesPerFrame = 1000;
    static constexpr long long kFrameBudgetMicroseconds = 4000;
    static constexpr std::size_t kBytesPerCost = 1024;
    // Making a combatant's figure costs one more: whatever its time, a frame makes at most
    // eight by the floor (a crowd's opening goes on over frames), and no fewer than a
    // battle's opening of a few.
    static constexpr std::size_t kFigureCost = 1;
    // What may wait at once: messages queued for their time and those of batches not yet
    // dispatched, by number and by their packed bytes. A replay comes whole in one batch, and
    // the game takes a recording of up to 64 MiB; the byte bound takes the largest of them
    // whole, and the count bound (over 80 minutes of the 20-combatant benchmark's hundred
    // messages a second) about as many of the small messages as fill it. A live battle's queue
    // holds only the next seconds. Past either bound the latest-timed message is dropped (the
    // one arriving, when none queued is later or, for one not yet unpacked, none is queued),
    // told in one "[battlebug]" line per battle and, if more followed, one line of the whole
    // count when the battle ends.
    static constexpr std::size_t kMaxQueuedMessages = 500000;
    static constexpr std::size_t kMaxQueuedBytes = std::size_t(64) << 20;

    ReplaySerializerImpl_v1_0(bool isLive, double startValue, BattleNeighbours neighbours);
    ~ReplaySerializerImpl_v1_0() override;
    ReplaySerializerImpl_v1_0(const ReplaySerializerImpl_v1_0&) = delete;
    ReplaySerializerImpl_v1_0& operator=(const ReplaySerializerImpl_v1_0&) = delete;

    int consumeMessages(const DynamicProperty& batch) override;
    GameEntityManager* getEntityManager() const override { return mEntityManager.get(); }
    // The field shows once the battle has started and every combatant standing in it has
    // been put in its place by a move: before, a combatant stands at the map's corner, off the
    // field, and the camera that follows it looks at open sea. A combatant the stream never
    // moves holds the field back kFieldWaitMs of the battle's clock after the start at most,
    // and a battle that never starts kLongestLoading after its scene was built.
    bool fieldShown() const override { return mFieldTold; }
    static constexpr std::int64_t kFieldWaitMs = 3000;
    // Frames drawn behind the loading screen once the field shows, before it goes.
    static constexpr int kFieldSettleFrames = 2;
    static constexpr std::chrono::seconds kLongestLoading{20};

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
    // Their packed bytes.
    std::size_t queuedBytes() const { return mQueuedBytes; }
    // Lower bounds of what may wait (kMaxQueuedMessages, kMaxQueuedBytes at construction),
    // for the tests, which reach them with fewer messages than a hostile stream would send.
    void setQueueBounds(std::size_t messages, std::size_t bytes);
    // Combatants standing in the battle, as made by "obj" and not removed by it.
    std::size_t presentCombatants() const { return mPresent.size(); }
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
    // A message waiting for its time: the table and its packed bytes.
    struct Queued {
        DynamicProperty message;
        std::size_t bytes = 0;
    };
    // Unpacks and dispatches one packed message of a batch, as part of the frame's work.
    void admit(const PropertyValue& packed);
    // Runs the message at once or queues it; `bytes` is its packed size.
    void dispatch(DynamicProperty&& message, std::size_t bytes);
    // Keeps a packed message of a batch for the next frames, making room by dropping the
    // latest-timed queued ones; dropped itself when nothing queued can make room.
    void hold(PropertyValue&& packed);
    // Queues a message for its time, making room by dropping the latest-timed ones when the
    // queue is full and they are later than it; dropped itself when they are not.
    void enqueue(std::int64_t at, DynamicProperty&& message, std::size_t bytes);
    // Whether one more message of the bytes fits what may wait.
    bool roomFor(std::size_t bytes) const;
    // One message dropped because the queue was full.
    void noteQueueFull(const std::function<std::string()>& describe);
    // What a message of the bytes costs the frame (see kBytesPerCost).
    static std::size_t costOf(std::size_t bytes) { return 1 + bytes / kBytesPerCost; }
    // Whether one more combatant may stand in the battle; when not, those that left without a
    // "Removed" (a death that takes them away) are looked for once a frame.
    bool roomForCombatant();
    // True while the battle clock is before the battle's start.
    bool beforeStart() const;
    // Whether the combatants stand in their places (see fieldShown).
    bool fieldInPlace() const;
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
    // Plays the queue's due messages, earliest first, ties in arrival order, within the
    // frame's work; drops those timed far outside the battle at either end.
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
    BattleNeighbours mNeighbours;
    std::map<std::string, Handler> mHandlers;
    std::unique_ptr<Scene> mScene;
    std::unique_ptr<Map> mMap;
    std::unique_ptr<GameEntityManager> mEntityManager;
    std::unique_ptr<EffectEntityManager> mEffectManager;
    BattleRecord mBattleRecord;
    // Messages waiting for their time, by their time in ms on the battle's line; messages of
    // the same time in arrival order.
    std::multimap<std::int64_t, Queued> mMessageQueue;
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
    // Combatants put in their places by a move since they came.
    std::set<std::int64_t> mPlaced;
    // When the scene was built, and whether the scene-ready notice of the start has gone (it
    // waits for the field to show).
    std::chrono::steady_clock::time_point mSceneBuilt{};
    bool mFieldTold = false;
    // Frames since the field showed.
    int mFieldFrames = 0;
    bool mFieldInfoDirty = false;
    // The last share the bar showed; kept when the strengths give no share (all spent).
    double mLastBarPos = 50.0;
    // Combatants made by "obj" and not removed by it; a frame looks once for those gone.
    std::set<std::int64_t> mPresent;
    bool mPresentChecked = false;
    // Distinct (force, role) pairs that have a name in mRoleNames, and the entries of all
    // lists of mRoleChars: both bounded by kMaxCombatantsKnown.
    std::size_t mRoleNameCount = 0;
    std::size_t mRoleCharLinks = 0;
    // Packed messages of batches that came when the frame's work was spent, in arrival
    // order: each frame, after playing the queue, dispatches them as consumeMessages would
    // have, within what is left of its work.
    std::deque<PropertyValue> mPending;
    // The packed bytes of mMessageQueue and mPending, and what they may hold.
    std::size_t mQueuedBytes = 0;
    std::size_t mMaxQueued = kMaxQueuedMessages;
    std::size_t mMaxQueuedBytes = kMaxQueuedBytes;
    // This frame's work, from the start of its callback until the next: messages handled
    // (played or dropped from the queue, and dispatched from batches or from mPending) and
    // the time their unpacking and handlers took.
    std::size_t mFrameMessages = 0;
    // Their cost (see kBytesPerCost), which the frame's bounds count.
    std::size_t mFrameCost = 0;
    std::chrono::steady_clock::duration mFrameSpent{};
    // Messages dropped as far outside the battle, and "obj" messages refused as one
    // combatant too many, since the last lines.
    DropTally mFarOutside;
    DropTally mCombatantsRefused;
    // "obj" messages refused as one combatant, role or role name more than the battle keeps.
    DropTally mFiguresRefused;
    // Messages dropped because the queue was full: the first line says so at once, the rest
    // are counted and the whole number told when the battle ends; mQueueFullTold is the
    // number the line told (0 before it).
    DropTally mQueueFull;
    std::size_t mQueueFullTotal = 0;
    std::size_t mQueueFullTold = 0;
};
