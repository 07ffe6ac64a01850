/*
 * Turns named resources into playing sources: a play call reads the resource into memory, hands
 * the bytes and file extension to the audio kit and attaches an event handler. One-shot sounds
 * pass from playOnce through onStop to the release list, which the next sound request empties;
 * looping ones stay in mNamedSounds until stopped. Music changes in a cycle: playMusic begins a
 * fade, onUpdate lowers the volume and raises mStartNextPending, and pumpMainThread starts the
 * next track. mMusicLock guards the music state that both threads touch, mReleaseLock the release
 * list. A device must be open, through init or openDeviceInBackground, before anything plays.
 */
#include "AudioManager.h"

#include "KestClock.h"
#include "KestString.h"
#include "RuntimeDownloadArchiveFactory.h"
#include "RuntimeDownloadSound.h"

#include <OgreDataStream.h>
#include <OgreException.h>
#include <OgreFrameListener.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreVector.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <thread>

namespace Kest {

namespace {

// Counters of the unique sound names, one per play operation, for the whole process.
unsigned long sPlaySoundCounter = 0;
unsigned long sNamedSoundCounter = 0;

// The destructor unregisters the receiver by this name, so both calls must use the same one.
const char* const kLogReceiverName = "File";
const char* const kMusicSourceName = "BGM";
const int kDefaultDeviceAttempts = 5;

// Empty pieces vanish, so positions can shift: "10||20" gives "10" and "20", and an empty text
// gives no pieces.
std::vector<std::string> splitSkippingEmpty(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        // When the last piece ends at text.size(), this moves start one past it and ends the loop.
        start = end + 1;
    }
    return pieces;
}

// A whole piece of decimal digits with an optional sign, within 32 bits.
bool parseInt32(const std::string& text, std::int32_t& out)
{
    if (text.empty())
        return false;
    // A lone sign is refused below; "+5" gives 5, while "5 " and "0x5" fail the digit check.
    std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size())
        return false;
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9')
            return false;
    // strtoll reports overflow only through errno and leaves an old value there on success, so it
    // is cleared first.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || value < INT32_MIN || value > INT32_MAX)
        return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

// Opens a sound resource in its group, or in whichever group has it.
Ogre::DataStreamPtr openSound(const std::string& name, const std::string& group)
{
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    bool inGroup = false;
    try {
        inGroup = groups.resourceExists(group, name);
    } catch (const Ogre::Exception&) {
        inGroup = false; // no such group
    }
    // The fallback covers both a group without the resource and a group that does not exist. If no
    // group has it, the final call uses the requested group, and its exception reaches the caller.
    if (!inGroup && groups.resourceExistsInAnyGroup(name))
        return groups.openResource(name, groups.findGroupContainingResource(name));
    return groups.openResource(name, group);
}

std::vector<char> readStream(const Ogre::DataStreamPtr& stream)
{
    std::vector<char> data;
    if (!stream)
        return data;
    // The announced size only reserves memory; the loop below reads until the end of the stream or
    // an empty read, so the result holds what was really delivered.
    const std::size_t announced = stream->size();
    if (announced > 0)
        data.reserve(announced);
    char chunk[16384];
    while (!stream->eof()) {
        const std::size_t got = stream->read(chunk, sizeof chunk);
        if (got == 0)
            break;
        data.insert(data.end(), chunk, chunk + got);
    }
    return data;
}

// Takes what follows the last dot: "town.day.ogg" gives "ogg". Without a dot it returns false and
// leaves the output untouched.
bool extensionOf(const std::string& name, std::string& extension)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    extension = name.substr(dot + 1);
    return true;
}

// The sound file types of the on-demand archives. They live as long as the process: a
// download may still name them as its listener when the managers go.
void registerSoundPlugins()
{
    static RuntimeDownloadOGG ogg;
    static RuntimeDownloadWAV wav;
    // Without a factory nothing is registered; init and openDeviceInBackground both come through
    // here, so a later call can make up for it.
    RuntimeDownloadArchiveFactory* factory = RuntimeDownloadArchiveFactory::getSingletonPtr();
    if (!factory)
        return;
    // Once per factory: the process has one, but a new one knows none of them.
    if (factory->getRuntimeTypePlugin(ogg.getFileType()) != &ogg)
        factory->addRuntimeType(&ogg);
    if (factory->getRuntimeTypePlugin(wav.getFileType()) != &wav)
        factory->addRuntimeType(&wav);
}

} // namespace

// Runs the main thread's share of the audio work at the start of every frame.
class AudioManager::FramePump : public Ogre::FrameListener {
public:
    explicit FramePump(AudioManager& owner) : mOwner(owner) {}
    bool frameStarted(const Ogre::FrameEvent&) override
    {
        mOwner.pumpMainThread();
        // Returning false would end Ogre's rendering loop.
        return true;
    }

private:
    AudioManager& mOwner;
};

void AudioManager::AutoRemoveEventHandler::playOnce(Audio::Source* source)
{
    // Listed and started under the lock: the stop handler never sees it listed but not
    // yet playing, and never misses its stop.
    std::lock_guard<std::mutex> guard(mLock);
    mSources.push_back(source);
    source->play2d(false);
}

// Checks the whole list, not just the source that reported, so one call collects every listed
// source that has stopped. Looping sounds share this handler but are never listed, so they are
// left to stopSound and stopAllSounds.
void AudioManager::AutoRemoveEventHandler::onStop(Audio::Source&)
{
    std::lock_guard<std::mutex> guard(mLock);
    for (auto it = mSources.begin(); it != mSources.end();) {
        if ((*it)->isStopped()) {
            {
                // mReleaseLock is always the innermost lock: it is taken here under mLock and in
                // startMusic under mMusicLock, and nothing else is locked while it is held. Keep
                // that order to avoid a deadlock.
                std::lock_guard<std::mutex> release(mOwner.mReleaseLock);
                mOwner.mReleaseList.push_back(*it);
            }
            it = mSources.erase(it);
        } else {
            ++it;
        }
    }
}

AudioManager::AudioManager() : mAudio(std::make_unique<Audio::AudioSystem>()), mAutoRemove(*this)
{
    // Seeds the rand() from which onUpdate draws the next loop range.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    Audio::Logger::instance().registerLogReceiver(this, kLogReceiverName);
    if (Ogre::LogManager* logs = Ogre::LogManager::getSingletonPtr())
        mLog = logs->getDefaultLog();
    // Without a rendering root there is no frame pump, and pumpMainThread runs only when someone
    // calls it.
    if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
        mFramePump = std::make_unique<FramePump>(*this);
        root->addFrameListener(mFramePump.get());
    }
}

AudioManager::~AudioManager()
{
    // The opening thread uses mAudio and this object's members, so it has to be joined before
    // anything is torn down.
    stopOpening();
    mMusicVolume = 0.0f;
    {
        std::lock_guard<std::mutex> guard(mMusicLock);
        if (mMusicSource)
            mMusicSource->setVolume(0.0f);
    }
    setSoundVolume(0.0f);
    mAudio->releaseAllSources();
    mAudio->shutDown();
    mAudio.reset();
    // The kit's logger outlives this manager; it must not call it afterwards.
    Audio::Logger::instance().unRegisterLogReceiver(kLogReceiverName);
    if (mFramePump) {
        if (Ogre::Root* root = Ogre::Root::getSingletonPtr())
            root->removeFrameListener(mFramePump.get());
    }
}

void AudioManager::log(const std::string& line) const
{
    // mLog belongs to Ogre's log manager, so the pointer is used only while that manager still
    // exists.
    if (mLog && Ogre::LogManager::getSingletonPtr())
        mLog->logMessage(line, Ogre::LML_NORMAL);
}

bool AudioManager::init(unsigned int deviceIndex)
{
    // The join blocks until the background attempts are over. If they opened a device, deviceIndex
    // is ignored and true is returned; if they failed, the requested device is tried below.
    if (mOpenThread.joinable()) {
        // A background opening is under way: its outcome comes first.
        mOpenThread.join();
        finishOpening();
    }
    if (mInitialized)
        return true;
    mInitialized = openDevice(deviceIndex);
    registerSoundPlugins();
    return mInitialized;
}

bool AudioManager::openDevice(unsigned int deviceIndex)
{
    std::vector<std::string> devices;
    const std::string defaultDevice = mAudio->getDefaultDeviceName();
    if (!defaultDevice.empty())
        devices.push_back(defaultDevice);
    // Skipping the default device here keeps it from being listed twice: with default B and
    // devices A, B, C the order is B, A, C, so index 1 means A.
    for (const std::string& device : mAudio->getAvailableDevices())
        if (device != defaultDevice)
            devices.push_back(device);
    if (deviceIndex >= devices.size())
        return false;

    log("Audio devices:");
    for (const std::string& device : devices)
        log(device);
    const std::string& chosen = devices[deviceIndex];
    // Five attempts have four waits between them, 2 seconds in all at the default delay of 500 ms.
    // Index 0 gets them even if the kit names no default device and the first listed one takes its
    // place.
    const int attempts = deviceIndex == 0 ? kDefaultDeviceAttempts : 1;
    bool opened = false;
    for (int attempt = 0; attempt < attempts && !opened; ++attempt) {
        if (attempt > 0 && !waitBeforeRetry())
            break;
        log("Audio init: " + chosen);
        opened = mAudio->initialize(chosen, -1, 4);
    }
    return opened;
}

bool AudioManager::waitBeforeRetry()
{
    std::unique_lock<std::mutex> guard(mOpenLock);
    // wait_for returns the predicate's value, so a full wait gives false and a cancelled one true,
    // hence the negation. A cancellation set before the wait ends it at once.
    return !mOpenWake.wait_for(guard, mInitRetryDelay, [this] { return mOpenCancelled; });
}

void AudioManager::openDeviceInBackground(unsigned int deviceCount)
{
    if (mInitialized || mOpenThread.joinable())
        return;
    // The sound file types are registered the first time a device is tried, whatever the
    // outcome, and with the factory that lives on the main thread.
    registerSoundPlugins();
    // An earlier failed opening leaves this true; without the reset pumpMainThread would join the
    // new thread at once and stall the frame until the attempts end.
    mOpenDone.store(false, std::memory_order_relaxed);
    mOpenThread = std::thread([this, deviceCount] {
        pthread_setname_np(pthread_self(), "qor-audio-open");
        bool opened = false;
        for (unsigned int device = 0; device < deviceCount && !opened; ++device) {
            {
                // Held only for the check: openDevice reaches waitBeforeRetry, which locks
                // mOpenLock itself and would deadlock on it.
                std::lock_guard<std::mutex> guard(mOpenLock);
                if (mOpenCancelled)
                    break;
            }
            opened = openDevice(device);
        }
        // The result is written before the release store, so a thread that sees mOpenDone as true
        // through an acquire load also sees the result.
        mOpenResult = opened;
        mOpenDone.store(true, std::memory_order_release);
    });
}

// Both callers join the opening thread first, which is why mOpenResult can be read here without a
// lock.
void AudioManager::finishOpening()
{
    mInitialized = mOpenResult;
    if (!mInitialized) {
        mPendingMusicName.clear();
        mPendingMusicGroup.clear();
        log("Audio: no device could be opened; the game goes on without sound.");
        return;
    }
    if (mListenerSet)
        setListener(mListenerPosition, mListenerDirection);
    // The request is moved out and the members cleared before the start, since a moved-from string
    // has no defined content. With no music requested the name is empty and startMusicUnasked does
    // nothing.
    const std::string name = std::move(mPendingMusicName);
    const std::string group = std::move(mPendingMusicGroup);
    mPendingMusicName.clear();
    mPendingMusicGroup.clear();
    startMusicUnasked(name, group);
}

void AudioManager::stopOpening()
{
    if (!mOpenThread.joinable())
        return;
    {
        // Setting the flag under the lock keeps the opening thread from testing it, missing the
        // notification and sleeping through the whole delay. An initialize call already running is
        // not interrupted; the join waits for it.
        std::lock_guard<std::mutex> guard(mOpenLock);
        mOpenCancelled = true;
    }
    mOpenWake.notify_all();
    mOpenThread.join();
}

// Takes one source at a time and drops the lock before releasing it, so mReleaseLock is not held
// during a call into the kit while onStop may want it on another thread.
void AudioManager::drainReleaseList()
{
    for (;;) {
        Audio::Source* source = nullptr;
        {
            std::lock_guard<std::mutex> guard(mReleaseLock);
            if (mReleaseList.empty())
                return;
            source = mReleaseList.front();
            mReleaseList.pop_front();
        }
        mAudio->release(source);
    }
}

// A returned name does not prove that something plays: it also comes back when the group lacks the
// resource or the kit creates no source. The empty string means no open device, an empty name or a
// name without an extension. The first call for "hit.wav" in group "Fx" returns "hit.wav/Fx/1".
std::string AudioManager::playSound(const std::string& name, const std::string& group)
{
    drainReleaseList();
    if (!mInitialized || name.empty())
        return "";
    const std::string uniqueName = name + "/" + group + "/" + std::to_string(++sPlaySoundCounter);
    bool known = false;
    try {
        known = Ogre::ResourceGroupManager::getSingleton().resourceExists(group, name);
    } catch (const Ogre::Exception&) {
        known = false;
    }
    if (!known)
        return uniqueName;
    std::vector<char> data = readStream(openSound(name, group));
    std::string extension;
    if (!extensionOf(name, extension))
        return "";
    Audio::Source* source = mAudio->createFromMemory(uniqueName, std::move(data), extension);
    if (!source)
        return uniqueName;
    source->registerEventHandler(&mAutoRemove);
    source->setVolume(mSoundVolume);
    // Done before playOnce lists the source, so a stop event from this call cannot put it on the
    // release list.
    source->stop();
    mAutoRemove.playOnce(source);
    return uniqueName;
}

// Unlike playSound, this goes straight to openSound, so it also finds the file in another group
// and lets the exception for a missing one reach the caller.
std::string AudioManager::playNamedSound(const std::string& name, const std::string& group, bool loop)
{
    drainReleaseList();
    if (!mInitialized || name.empty())
        return "";
    const std::string uniqueName = name + "/" + group + "/" + std::to_string(++sNamedSoundCounter);
    std::vector<char> data = readStream(openSound(name, group));
    // Placeholders of files still being downloaded are a few bytes: nothing to play yet.
    if (data.size() <= 10)
        return uniqueName;
    std::string extension;
    if (!extensionOf(name, extension))
        return "";
    Audio::Source* source = mAudio->createFromMemory(uniqueName, std::move(data), extension);
    if (!source)
        return uniqueName;
    source->registerEventHandler(&mAutoRemove);
    source->setVolume(mSoundVolume);
    if (loop) {
        // Only looping sounds are entered here. A one-shot's name is therefore unknown to
        // stopSound, and the sound plays to its end.
        mNamedSounds[uniqueName] = source;
        source->play2d(true);
    } else {
        mAutoRemove.playOnce(source);
    }
    return uniqueName;
}

void AudioManager::stopSound(const std::string& uniqueName)
{
    auto it = mNamedSounds.find(uniqueName);
    if (it == mNamedSounds.end())
        return;
    mAudio->release(it->second);
    mNamedSounds.erase(it);
}

void AudioManager::stopAllSounds()
{
    for (auto& entry : mNamedSounds)
        mAudio->release(entry.second);
    mNamedSounds.clear();
}

// Reaches the looping sounds at once; one-shots already playing keep the volume they started with,
// and later sounds take the stored value.
void AudioManager::setSoundVolume(float volume)
{
    mSoundVolume = volume;
    for (auto& entry : mNamedSounds)
        entry.second->setVolume(volume);
}

void AudioManager::setMusicVolume(float volume)
{
    // Stored for the next startMusic as well. During a fade whose start volume is already sampled,
    // the next onUpdate overwrites what is set on the source here.
    mMusicVolume = volume;
    std::lock_guard<std::mutex> guard(mMusicLock);
    if (mMusicSource)
        mMusicSource->setVolume(volume);
}

void AudioManager::setListener(const Ogre::Vector3& position, const Ogre::Vector3& direction)
{
    mListenerSet = true;
    mListenerPosition = position;
    mListenerDirection = direction;
    // The device may still be opening on its own thread: it takes the listener once open.
    if (!mInitialized)
        return;
    const float where[3] = {position.x, position.y, position.z};
    const float facing[3] = {direction.x, direction.y, direction.z};
    mAudio->setListener(where, facing);
}

Audio::Source* AudioManager::getMusicSource() const
{
    std::lock_guard<std::mutex> guard(mMusicLock);
    return mMusicSource;
}

bool AudioManager::isFading() const
{
    std::lock_guard<std::mutex> guard(mMusicLock);
    return mFading;
}

// The caller must hold mMusicLock. An empty next name means silence after the fade. Clearing the
// current name also stops RuntimeDownloadOGG::arrived from restarting a track that is fading out.
void AudioManager::beginFadeLocked(const std::string& nextName, const std::string& nextGroup)
{
    // Zero marks the start volume as not yet sampled; onUpdate reads it from the source on its
    // first fade step.
    mFadeStartVolume = 0.0f;
    mRangesActive = false;
    mFading = true;
    mNextMusicName = nextName;
    mNextMusicGroup = nextGroup;
    mMusicName.clear();
    mMusicGroup.clear();
    mFadeStartTime = monotonicMs();
}

// A playing track is faded out first, unless it is the one asked for. With no source, or with a
// fade already running, the new track starts at once and cuts the fade short.
void AudioManager::playMusic(const std::string& name, const std::string& group)
{
    if (!mInitialized) {
        // Music asked for while the device opens starts once it is open.
        if (mOpenThread.joinable()) {
            // Only the latest request is kept; if no opening is under way, the request is dropped.
            mPendingMusicName = name;
            mPendingMusicGroup = group;
        }
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mMusicLock);
        if (mMusicSource && !mFading) {
            if (name == mMusicName && group == mMusicGroup)
                return;
            // The new track starts when the fade ends.
            beginFadeLocked(name, group);
            return;
        }
    }
    startMusic(name, group);
}

void AudioManager::stopMusic()
{
    mPendingMusicName.clear();
    mPendingMusicGroup.clear();
    std::lock_guard<std::mutex> guard(mMusicLock);
    // If a fade has just ended and mStartNextPending is already set, the emptied next name makes
    // pumpMainThread start nothing.
    beginFadeLocked("", "");
}

void AudioManager::startMusic(const std::string& name, const std::string& group)
{
    if (name.empty())
        return;
    {
        std::lock_guard<std::mutex> guard(mMusicLock);
        if (mMusicSource) {
            // A fade cut short: silence the old track now rather than when it is released.
            mMusicSource->stop();
            std::lock_guard<std::mutex> release(mReleaseLock);
            mReleaseList.push_back(mMusicSource);
        }
        // From here until the new source is published, onUpdate matches no source and leaves the
        // music state alone.
        mMusicSource = nullptr;
        mMusicName = name;
        mMusicGroup = group;
    }
    // A missing resource throws to the caller. The names stay set, so a track whose file
    // is still being downloaded can be started again when it arrives.
    std::vector<char> data = readStream(openSound(name, group));
    if (data.size() <= 10)
        return;
    std::string extension;
    if (!extensionOf(name, extension))
        return;
    Audio::Source* source = mAudio->createFromMemory(kMusicSourceName, std::move(data), extension);
    if (!source)
        return;

    const LoopRanges ranges = parseLoopRanges(source->getComments());
    source->registerEventHandler(this);
    source->setVolume(mMusicVolume);
    if (ranges.size() >= 2) {
        // Plays the first range, then jumps from its end to the start of the second. For
        // "KEST=100|500|900|2000" that is a seek to 100 and a jump from 500 to 900.
        source->seek(ranges[0].first);
        source->setLoopRange(ranges[0].second, ranges[1].first);
    } else {
        source->setLoopRange(0, 0);
    }
    // The state is filled in and the source started under one lock, so onUpdate never sees the new
    // source with the old track's ranges or fade.
    std::lock_guard<std::mutex> guard(mMusicLock);
    mLoopRanges = ranges;
    mCurrentRange = 0;
    mMusicSource = source;
    mFadeStartVolume = 0.0f;
    mRangesActive = !ranges.empty();
    mNextMusicName.clear();
    mNextMusicGroup.clear();
    mFading = false;
    mFadeStartTime = 0;
    source->play2d(true);
}

void AudioManager::pumpMainThread()
{
    // Joined only once the thread has reported its result, so a frame does not wait for device
    // attempts.
    if (mOpenThread.joinable() && mOpenDone.load(std::memory_order_acquire)) {
        mOpenThread.join();
        finishOpening();
    }
    std::string name, group;
    {
        std::lock_guard<std::mutex> guard(mMusicLock);
        if (!mStartNextPending)
            return;
        // The flag is cleared and the names are copied under the lock, which must be free again
        // before startMusic takes it.
        mStartNextPending = false;
        name = mNextMusicName;
        group = mNextMusicGroup;
    }
    startMusicUnasked(name, group);
}

void AudioManager::startMusicUnasked(const std::string& name, const std::string& group)
{
    if (name.empty())
        return;
    // Nobody called for this start who could take the resource group's exception.
    try {
        startMusic(name, group);
    } catch (const std::exception& e) {
        log("Audio: cannot start music " + name + ": " + e.what());
    }
}

AudioManager::LoopRanges AudioManager::parseLoopRanges(const std::string& comments)
{
    LoopRanges ranges;
    static const std::string prefix = "KEST=";
    for (const std::string& line : splitSkippingEmpty(comments, '\n')) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::vector<std::string> pieces = splitSkippingEmpty(line.substr(prefix.size()), '|');
        // Takes the pieces in pairs; a last piece without a partner is ignored, so "1|2|3" gives
        // only (1, 2).
        for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
            std::pair<std::int32_t, std::int32_t> range;
            if (!parseInt32(pieces[i], range.first) || !parseInt32(pieces[i + 1], range.second))
                return LoopRanges();
            ranges.push_back(range);
        }
        // Only the first line with the prefix counts.
        break;
    }
    return ranges;
}

AudioManager::RangeStep AudioManager::stepRanges(const LoopRanges& ranges, std::uint32_t current,
                                                 std::int64_t position, int random)
{
    RangeStep step;
    // A range counts as reached while it is being heard. Testing only its start would
    // take a range before the position for reached as well, and step on with the loop end
    // of a range that is already behind the position.
    auto within = [&](std::uint32_t index) {
        return position >= ranges[index].first && position < ranges[index].second;
    };
    if (current >= ranges.size() || !within(current))
        return step;
    step.reached = true;
    // Index 0 is never drawn when there are several ranges, so the first acts as an intro. With
    // three ranges and random 7, 7 % 2 + 1 gives 2. A single range follows itself. random must not
    // be negative.
    step.next =
        ranges.size() > 1 ? static_cast<std::uint32_t>(random % static_cast<int>(ranges.size() - 1) + 1) : 0;
    step.loopEnd = ranges[current].second;
    step.loopRestart = ranges[step.next].first;
    // With (100, 500) and (900, 2000), position 300 in range 0 sets the jump 500 to 900 and next
    // 1. Position 1000 then sets 2000 to 900 and finishes, as the second range now repeats by
    // itself.
    step.finished = ranges.size() == 2 && within(step.next);
    return step;
}

void AudioManager::onUpdate(Audio::Source& source)
{
    std::lock_guard<std::mutex> guard(mMusicLock);
    // Old music sources waiting for release still report here; only the current one counts.
    if (&source != mMusicSource)
        return;
    if (mRangesActive) {
        const RangeStep step = stepRanges(mLoopRanges, mCurrentRange, source.getPosition(),
                                          mLoopRanges.size() > 1 ? std::rand() : 0);
        if (step.reached) {
            source.setLoopRange(step.loopEnd, step.loopRestart);
            mCurrentRange = step.next;
            if (step.finished)
                mRangesActive = false;
        }
    }
    if (!mFading)
        return;
    const double duration = static_cast<double>(mFadeDuration.count()) / 1000.0;
    // Both times are milliseconds, turned into seconds like the duration.
    const double t = static_cast<double>(monotonicMs() - mFadeStartTime) / 1000.0;
    if (t > 0.0 && t <= duration) {
        if (mFadeStartVolume <= 0.0001f)
            mFadeStartVolume = source.getVolume();
        // The volume falls by a full 1.0 over the duration, whatever it started at. From 0.8 with
        // 3 s it is 0.3 after 1.5 s and reaches 0 after 2.4 s, where max holds it.
        source.setVolume(static_cast<float>(std::max(0.0, mFadeStartVolume - t / duration)));
    } else if (t > duration || t < 0.0) {
        // Reached past the duration, or at once if the clock gives a time before the start. The
        // source stays in mMusicSource until startMusic replaces it and lists it for release.
        source.stop();
        mFading = false;
        // Opening the next track reads a resource: that belongs to the main thread.
        if (!mNextMusicName.empty())
            mStartNextPending = true;
    }
}

bool AudioManager::onLogMessage(const std::string&, const std::string& message, Audio::LogLevel level, double)
{
    if (level >= Audio::LogError &&
        !AString(message).wildcardMatch(AString("*OpenAL Error: Invalid Operation.")))
        log(message);
    return true;
}

} // namespace Kest
