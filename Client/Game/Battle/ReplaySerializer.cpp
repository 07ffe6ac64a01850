#include "ReplaySerializer.h"

#include "BattleNumbers.h"
#include "CameraControl.h"
#include "EffectEntityManager.h"
#include "EngineLog.h"
#include "FrameDemand.h"
#include "GameEntityManager.h"
#include "GameMessages.h"
#include "Map.h"
#include "MessageFields.h"
#include "QOREngine.h"
#include "Role.h"
#include "Scene.h"

#include <OgreRoot.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <utility>

namespace {

using MessageFields::Number;
using MessageFields::String;

constexpr const char* kBattleMessages = "_p_501";
constexpr const char* kLiveEvent = "Logic_IS_BATTLE_LIVE";
constexpr const char* kListCount = "ReplayMsgCount";
constexpr const char* kUnpackFailed = "[battlebug] msg unmarshaling failed";

void fire(const std::string& name, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args, true);
    }
}

// One line for a message the player drops, whatever the reason.
void logDropped(const std::string& what, const std::string& reason)
{
    Kest::engineLog("[battlebug] dropped " + what + ": " + reason);
}

// Unpacks a "str" value holding a bag in its binary form; false (the reason in `fault`)
// when the value is no such bag.
bool unpack(const PropertyValue& value, DynamicProperty& out, std::string& fault)
{
    if (value.type() != String) {
        fault = "not a packed table";
        return false;
    }
    const std::string& bytes = value.data();
    if (bytes.empty()) {
        fault = "an empty packed table";
        return false;
    }
    try {
        out.unmarshalingByteArray(bytes.data(), bytes.size());
        return true;
    } catch (const std::exception& e) {
        fault = e.what();
    } catch (const std::string& text) {
        fault = text;
    }
    return false;
}

// The bytes of a packed message; nothing for a value that holds none.
std::size_t packedBytes(const PropertyValue& packed)
{
    return packed.type() == String ? packed.data().size() : 0;
}

// A queued message as a drop line names it: its type and time.
std::string describeTimed(const DynamicProperty& message, std::int64_t at)
{
    const auto type = message.find("1");
    return "\"" + (type != message.end() && type->second.type() == String ? type->second.getString() : "?") +
           "\" at " + std::to_string(at / 1000) + " s";
}

} // namespace

// ---------------------------------------------------------------------------------------
// The front

ReplaySerializer::ReplaySerializer(const DynamicProperty& startTable, BattleNeighbours neighbours)
{
    const std::string fault = MessageFields::check(startTable, {{"1", Number}, {"2", Number}, {"3", Number}});
    if (!fault.empty()) {
        // A table that cannot say which player it needs makes none; the battle shows nothing.
        logDropped("battle start table", fault);
    } else {
        const double version = MessageFields::number(startTable, "1");
        mIsLive = MessageFields::number(startTable, "2") != 0.0;
        if (version == 1.0) {
            mPlayer = std::make_unique<ReplaySerializerImpl_v1_0>(
                mIsLive, MessageFields::number(startTable, "3"), std::move(neighbours));
        } else {
            Kest::engineLog("[battlebug] no player for battle protocol version " + std::to_string(version));
        }
    }
    subscribeEvent(kBattleMessages, &ReplaySerializer::onBattleMessages);
}

// The player goes first, then the base takes the subscription.
ReplaySerializer::~ReplaySerializer()
{
    mPlayer.reset();
}

int ReplaySerializer::onBattleMessages(const std::string&, const DynamicProperty& batch)
{
    // Without a player there is no battle whose kind could be announced.
    if (!mPlayer) {
        return 0;
    }
    try {
        mPlayer->consumeMessages(batch);
    } catch (const std::exception& e) {
        logDropped("battle batch", e.what());
    } catch (const std::string& text) {
        logDropped("battle batch", text);
    }
    if (!mLiveAnnounced) {
        mLiveAnnounced = true;
        DynamicProperty live;
        live.set("live", PropertyValue(mIsLive ? 1.0 : 0.0));
        fire(kLiveEvent, live);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// The player of version 1.0

const char* const ReplaySerializerImpl_v1_0::kKeyListenerName = "BattleKey";

ReplaySerializerImpl_v1_0::ReplaySerializerImpl_v1_0(bool isLive, double startValue,
                                                     BattleNeighbours neighbours)
    : mIsLive(isLive), mStartValue(startValue), mNeighbours(std::move(neighbours)),
      mBattleRecord(mNeighbours.battleLogOn), mSceneBuilt(std::chrono::steady_clock::now())
{
    mHandlers = {
        {"map", &ReplaySerializerImpl_v1_0::initMap},
        {"mus", &ReplaySerializerImpl_v1_0::setMusic},
        {"obj", &ReplaySerializerImpl_v1_0::updateObject},
        {"mov", &ReplaySerializerImpl_v1_0::moveObject},
        {"dea", &ReplaySerializerImpl_v1_0::deadObject},
        {"dmg", &ReplaySerializerImpl_v1_0::ignoreMessage},
        {"sk1", &ReplaySerializerImpl_v1_0::skillPrepare},
        {"sk2", &ReplaySerializerImpl_v1_0::skillCast},
        {"sk3", &ReplaySerializerImpl_v1_0::skillPerform},
        {"sk4", &ReplaySerializerImpl_v1_0::skillStop},
        {"bf1", &ReplaySerializerImpl_v1_0::buffPerform},
        {"bf2", &ReplaySerializerImpl_v1_0::buffStop},
        {"ef1", &ReplaySerializerImpl_v1_0::playEffect},
        {"brp", &ReplaySerializerImpl_v1_0::battleReport},
        {"lok", &ReplaySerializerImpl_v1_0::repeatBattleStart},
    };
    if (Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr()) {
        engine->Root().addFrameListener(this);
    }
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        input->addKeyListener(this, kKeyListenerName);
    }
    subscribeEvent(Role::kRoleIdSetEvent, &ReplaySerializerImpl_v1_0::onUpdateMyRoleID);
}

ReplaySerializerImpl_v1_0::~ReplaySerializerImpl_v1_0()
{
    if (Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr()) {
        engine->Root().removeFrameListener(this);
    }
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        // By the listener, not the name: a name that was already taken is never ours.
        input->removeKeyListener(static_cast<Kest::KeyListener*>(this));
    }
    if (CameraControl* camera = CameraControl::getSingletonPtr()) {
        if (camera->getFollowMode() != CameraControl::FollowNone || camera->getObservable()) {
            camera->detachEntity();
        }
    }
    if (mQueueFullTotal > mQueueFullTold) {
        logDropped(std::to_string(mQueueFullTotal) + " battle messages in all",
                   "the battle's queue was full");
    }
    // The effects look the entities up, and the log names them: both let go of the
    // entities before they go; the entities walk on the navigation map, which goes last.
    mBattleRecord.setEntityManager(nullptr);
    mEffectManager.reset();
    mEntityManager.reset();
    mScene.reset();
    mMap.reset();
    mCameraTarget = nullptr;
}

int ReplaySerializerImpl_v1_0::consumeMessages(const DynamicProperty& batch)
{
    DynamicProperty inner;
    std::string fault;
    if (!batch.isExist("1")) {
        logDropped("battle batch", "field \"1\" is missing");
        return 0;
    }
    if (!unpack(batch.get("1"), inner, fault)) {
        logDropped("battle batch", fault);
        return 0;
    }
    if (!inner.isExist(kListCount)) {
        if (!mPending.empty() || frameBudgetSpent()) {
            hold(PropertyValue(batch.get("1")));
        } else {
            const auto begin = std::chrono::steady_clock::now();
            const std::size_t bytes = packedBytes(batch.get("1"));
            dispatch(std::move(inner), bytes);
            ++mFrameMessages;
            mFrameCost += costOf(bytes);
            mFrameSpent += std::chrono::steady_clock::now() - begin;
        }
        logDrops();
        return 0;
    }
    for (unsigned long long n = 1;; ++n) {
        const auto entry = inner.find(std::to_string(n));
        if (entry == inner.end()) {
            break;
        }
        if (!mPending.empty() || frameBudgetSpent()) {
            // Moved, not copied: the table is this call's own and each entry is read once, so
            // a flood is held once, as the bytes it came in.
            hold(std::move(const_cast<PropertyValue&>(entry->second)));
            continue;
        }
        admit(entry->second);
    }
    logDrops();
    return 0;
}

void ReplaySerializerImpl_v1_0::admit(const PropertyValue& packed)
{
    const auto begin = std::chrono::steady_clock::now();
    const std::size_t bytes = packedBytes(packed);
    DynamicProperty message;
    std::string fault;
    if (unpack(packed, message, fault)) {
        dispatch(std::move(message), bytes);
    } else {
        Kest::engineLog(kUnpackFailed);
    }
    ++mFrameMessages;
    mFrameCost += costOf(bytes);
    mFrameSpent += std::chrono::steady_clock::now() - begin;
}

void ReplaySerializerImpl_v1_0::hold(PropertyValue&& packed)
{
    const std::size_t bytes = packedBytes(packed);
    // Not unpacked, its time is not known: the latest-timed of the queue gives way to it, as a
    // message of the battle's next moments would make it give way once unpacked.
    while (!roomFor(bytes) && !mMessageQueue.empty()) {
        const auto last = std::prev(mMessageQueue.end());
        noteQueueFull([&] { return describeTimed(last->second.message, last->first); });
        mQueuedBytes -= last->second.bytes;
        mMessageQueue.erase(last);
    }
    if (!roomFor(bytes)) {
        noteQueueFull([bytes] { return "a packed message of " + std::to_string(bytes) + " bytes"; });
        return;
    }
    mQueuedBytes += bytes;
    mPending.push_back(std::move(packed));
}

bool ReplaySerializerImpl_v1_0::roomFor(std::size_t bytes) const
{
    return queuedMessages() < mMaxQueued && bytes <= mMaxQueuedBytes &&
           mQueuedBytes <= mMaxQueuedBytes - bytes;
}

void ReplaySerializerImpl_v1_0::setQueueBounds(std::size_t messages, std::size_t bytes)
{
    mMaxQueued = std::min(messages, kMaxQueuedMessages);
    mMaxQueuedBytes = std::min(bytes, kMaxQueuedBytes);
}

void ReplaySerializerImpl_v1_0::noteQueueFull(const std::function<std::string()>& describe)
{
    // Once told, a battle's later drops are only counted: a flood would otherwise write a
    // line a frame for as long as it lasts.
    ++mQueueFullTotal;
    if (mQueueFullTold == 0) {
        mQueueFull.note(describe);
    }
}

void ReplaySerializerImpl_v1_0::enqueue(std::int64_t at, DynamicProperty&& message, std::size_t bytes)
{
    // The latest-timed give way: what is due sooner is what the battle shows next.
    while (!roomFor(bytes) && !mMessageQueue.empty()) {
        const auto last = std::prev(mMessageQueue.end());
        if (last->first <= at) {
            break;
        }
        noteQueueFull([&] { return describeTimed(last->second.message, last->first); });
        mQueuedBytes -= last->second.bytes;
        mMessageQueue.erase(last);
    }
    if (!roomFor(bytes)) {
        noteQueueFull([&] { return describeTimed(message, at); });
        return;
    }
    mQueuedBytes += bytes;
    // A multimap puts a key that is already there after the last of its kind: arrival order.
    mMessageQueue.emplace(at, Queued{std::move(message), bytes});
}

void ReplaySerializerImpl_v1_0::dispatch(DynamicProperty&& message, std::size_t bytes)
{
    const std::string fault = MessageFields::check(message, {{"1", String}, {"2", Number}});
    if (!fault.empty()) {
        logDropped("battle message", fault);
        return;
    }
    const std::string type = message.get("1").getString();
    const double seconds = MessageFields::number(message, "2");
    std::int64_t at = 0;
    if (!BattleNumbers::toMilliseconds(seconds, at)) {
        logDropped("\"" + type + "\" message", "its time is not a finite time on the battle's line");
        return;
    }
    if (type == "cur") {
        if (!acceptMessage("cur", message, {{"3", Number}, {"4", Number}})) {
            return;
        }
        std::int64_t start = 0;
        std::int64_t wait = 0;
        if (!BattleNumbers::toMilliseconds(MessageFields::number(message, "3"), start) ||
            !BattleNumbers::toMilliseconds(MessageFields::number(message, "4"), wait)) {
            logDropped("\"cur\" message", "the start or the wait is not a finite time on the battle's line");
            return;
        }
        if (!mNeighbours.setBattleTime) {
            logDropped("\"cur\" message", "no game keeps the battle clock");
            return;
        }
        mStartTime = start;
        mNeighbours.setBattleTime(start, wait);
        mClockSet = true;
        return;
    }
    if (type == "map" || type == "mus" || ((type == "obj" || type == "mov") && seconds == 0.0)) {
        callHandler(type, message);
        return;
    }
    // Before the clock there is no start to measure against: both ends of the queue are
    // checked as it plays.
    if (mClockSet && farOutside(message, at)) {
        return;
    }
    enqueue(at, std::move(message), bytes);
}

void ReplaySerializerImpl_v1_0::DropTally::note(const std::function<std::string()>& describe)
{
    if (count++ == 0) {
        first = describe();
    }
}

void ReplaySerializerImpl_v1_0::DropTally::log(const std::string& reason)
{
    if (count == 0) {
        return;
    }
    logDropped(std::to_string(count) + (count == 1 ? " battle message" : " battle messages"),
               reason + "; the first: " + first);
    count = 0;
    first.clear();
}

bool ReplaySerializerImpl_v1_0::farOutside(const DynamicProperty& message, std::int64_t at)
{
    constexpr std::int64_t window = static_cast<std::int64_t>(kMaxBattleSeconds * 1000.0);
    // Both times are within BattleNumbers::kMaxSeconds, so their difference fits.
    const std::int64_t offset = at - mStartTime;
    if (offset <= window && offset >= -window) {
        return false;
    }
    mFarOutside.note([&] {
        return describeTimed(message, at) + " with the battle starting at " +
               std::to_string(mStartTime / 1000) + " s";
    });
    return true;
}

void ReplaySerializerImpl_v1_0::logDrops()
{
    mFarOutside.log("timed far outside the battle, more than " +
                    std::to_string(static_cast<long long>(kMaxBattleSeconds)) + " s from its start");
    mCombatantsRefused.log("\"obj\" of one combatant more than the " + std::to_string(kMaxCombatants) +
                           " a battlefield holds at once");
    mFiguresRefused.log("\"obj\" of one combatant, role or role name more than the " +
                        std::to_string(kMaxCombatantsKnown) + " of each a battle keeps");
    if (mQueueFull.count > 0) {
        mQueueFull.log("the battle's queue holds at most " + std::to_string(mMaxQueued) + " messages and " +
                       std::to_string(mMaxQueuedBytes) +
                       " bytes; later drops of this battle are counted and told when it ends");
        mQueueFullTold = mQueueFullTotal;
    }
}

bool ReplaySerializerImpl_v1_0::frameBudgetSpent() const
{
    if (mFrameCost >= kMaxMessagesPerFrame) {
        return true;
    }
    return mFrameCost >= kMinMessagesPerFrame &&
           mFrameSpent >= std::chrono::microseconds(kFrameBudgetMicroseconds);
}

bool ReplaySerializerImpl_v1_0::callHandler(const std::string& type, const DynamicProperty& message)
{
    const auto handler = mHandlers.find(type);
    if (handler == mHandlers.end()) {
        return false;
    }
    try {
        (this->*(handler->second))(message);
    } catch (const std::exception& e) {
        logDropped("\"" + type + "\" message", e.what());
    } catch (const std::string& text) {
        // The "MAP:" and "VEC:" readers throw their complaint as a string.
        logDropped("\"" + type + "\" message", text);
    }
    return true;
}

bool ReplaySerializerImpl_v1_0::acceptMessage(const char* type, const DynamicProperty& message,
                                              std::initializer_list<MessageFields::Rule> rules)
{
    const std::string fault = MessageFields::check(message, rules);
    if (!fault.empty()) {
        logDropped(std::string("\"") + type + "\" message", fault);
        return false;
    }
    return true;
}

bool ReplaySerializerImpl_v1_0::battleClock(std::int64_t& now) const
{
    if (!mNeighbours.battleTime) {
        return false;
    }
    now = mNeighbours.battleTime();
    return true;
}

bool ReplaySerializerImpl_v1_0::frameRenderingQueued(const Ogre::FrameEvent&)
{
    // A battle or a replay, from its start table to its end, is followed frame by frame.
    FrameDemand::demand();
    mFrameMessages = 0;
    mFrameCost = 0;
    mFrameSpent = {};
    mPresentChecked = false;
    std::int64_t now = 0;
    if (mClockSet && battleClock(now)) {
        if (!mStarted && now >= mStartTime) {
            // Marked first: whatever a notice's handler does, the notices go once.
            mStarted = true;
            try {
                DynamicProperty music;
                music.set("1", PropertyValue(mMusic));
                fire("_p_" + std::to_string(GameMessages::kPlayMusic), music);
                fire(Role::kRoleIdSetEvent, DynamicProperty());
                mFieldInfoDirty = true;
                updateFieldInfo();
            } catch (const std::exception& e) {
                logDropped("battle start notice", e.what());
            }
        }
        playQueue(now);
    }
    // The scene is told ready (and the loading screen goes) once the field shows and the
    // frames drawn since have caught up with it: the moves due at the start have put the
    // combatants in their places and the camera has gone to them, but the terrain's visible
    // pages follow the camera a frame behind, and the first frame would show the open sea
    // where the land is not yet drawn.
    if (!mFieldTold && (mFieldFrames > 0 || fieldInPlace()) && ++mFieldFrames > kFieldSettleFrames) {
        mFieldTold = true;
        try {
            fire("_p_" + std::to_string(GameMessages::kSceneReady), DynamicProperty());
        } catch (const std::exception& e) {
            logDropped("battle start notice", e.what());
        }
    }
    // Then what came while an earlier frame's work was spent, as it would have gone on
    // arrival: some runs at once, some joins the queue behind what is there, and a "cur" may
    // set the clock. After the queue, so that the queue holds no more of a flood than a
    // frame plays.
    while (!mPending.empty() && !frameBudgetSpent()) {
        const PropertyValue packed = std::move(mPending.front());
        mPending.pop_front();
        mQueuedBytes -= packedBytes(packed);
        admit(packed);
    }
    logDrops();
    return true;
}

void ReplaySerializerImpl_v1_0::playQueue(std::int64_t now)
{
    // Queued before the clock was set, or before a later "cur" moved the start: what now lies
    // far after the battle waits at the back for nothing, and what lies far before it would
    // play at once. Dropped from both ends, each as one message of the frame's work.
    const auto dropFarOutside = [this](std::multimap<std::int64_t, Queued>::iterator entry) {
        if (!farOutside(entry->second.message, entry->first)) {
            return false;
        }
        mQueuedBytes -= entry->second.bytes;
        mMessageQueue.erase(entry);
        ++mFrameMessages;
        ++mFrameCost;
        return true;
    };
    while (!mMessageQueue.empty() && !frameBudgetSpent() && dropFarOutside(std::prev(mMessageQueue.end()))) {
    }
    while (!mMessageQueue.empty() && !frameBudgetSpent()) {
        const auto front = mMessageQueue.begin();
        if (dropFarOutside(front)) {
            continue;
        }
        if (now < front->first) {
            break;
        }
        const auto begin = std::chrono::steady_clock::now();
        // Out of the queue before it plays: a handler that fails has still been played.
        const Queued entry = std::move(front->second);
        mMessageQueue.erase(front);
        mQueuedBytes -= entry.bytes;
        const bool known = callHandler(entry.message.get("1").getString(), entry.message);
        ++mFrameMessages;
        mFrameCost += costOf(entry.bytes);
        mFrameSpent += std::chrono::steady_clock::now() - begin;
        // Unknown: dropped, and the rest waits for the next frame.
        if (!known || !battleClock(now)) {
            break;
        }
    }
}

bool ReplaySerializerImpl_v1_0::fieldInPlace() const
{
    if (std::chrono::steady_clock::now() - mSceneBuilt >= kLongestLoading) {
        return true;
    }
    std::int64_t now = 0;
    if (!mStarted || !battleClock(now)) {
        return false;
    }
    if (now - mStartTime >= kFieldWaitMs) {
        return true;
    }
    // One that left or died away is no longer on the field.
    return std::all_of(mPresent.begin(), mPresent.end(), [this](std::int64_t id) {
        return mPlaced.count(id) != 0 || !mEntityManager || !mEntityManager->getGameEntity(id);
    });
}

bool ReplaySerializerImpl_v1_0::beforeStart() const
{
    std::int64_t now = 0;
    // Without the game there is no clock, and nothing is due.
    return !battleClock(now) || now < mStartTime;
}

GameEntity* ReplaySerializerImpl_v1_0::findCombatant(const char* handler, double id) const
{
    std::int64_t key = 0;
    GameEntity* entity = nullptr;
    if (mEntityManager && GameEntityManager::toEntityId(id, key)) {
        entity = mEntityManager->getGameEntity(key);
    }
    if (!entity) {
        Kest::engineLog(BattleNumbers::missingLine(handler, id));
    }
    return entity;
}
