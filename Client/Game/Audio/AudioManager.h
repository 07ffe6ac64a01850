#pragma once

#include "Audio/AudioSystem.h"
#include "KestSingleton.h"

#include <OgrePrerequisites.h>

#include <OgreVector.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Kest {

// The client's one place for sound: background music with its fade and the loop ranges
// that the music file declares in a "KEST=" comment, one-shot and looping named sounds,
// the two volumes, the device choice, and the kit's errors copied into the engine log.
// Sound files are resources of the rendering library's resource groups.
//
// The main thread calls every public operation. The kit's update thread steps the loop
// ranges and the fade; what it may not do itself (open the next track, which reads a
// resource) it leaves to pumpMainThread, which runs each frame from the rendering root.
class AudioManager : public Audio::SourceEventHandler,
                     public Kest::Singleton<AudioManager>,
                     public Audio::LogReceiver {
public:
    // Moves the one-shot sounds that have stopped to the owner's release list.
    class AutoRemoveEventHandler : public Audio::SourceEventHandler {
    public:
        explicit AutoRemoveEventHandler(AudioManager& owner) : mOwner(owner) {}
        // Lists a one-shot source and starts it.
        void playOnce(Audio::Source* source);
        void onStop(Audio::Source& source) override;

    private:
        std::mutex mLock;
        std::vector<Audio::Source*> mSources;
        AudioManager& mOwner;
    };

    // (start, end) sample frames of each range.
    typedef std::vector<std::pair<std::int32_t, std::int32_t>> LoopRanges;

    AudioManager();
    ~AudioManager() override;

    // Opens device `deviceIndex` of the list "default device, then the others". The
    // default device is tried up to five times, the retry delay apart.
    bool init(unsigned int deviceIndex);
    // Opens the first of devices 0 .. deviceCount - 1 that opens, as init would in turn, on
    // a thread of its own, so that the caller does not wait for the default device's
    // attempts. Until the device is open nothing plays; the music asked for meanwhile
    // starts once it is. The main thread takes the outcome in pumpMainThread.
    void openDeviceInBackground(unsigned int deviceCount);
    // The device attempts of openDeviceInBackground are still running or not yet taken.
    bool isOpeningDevice() const { return mOpenThread.joinable(); }

    void playMusic(const std::string& name, const std::string& group);
    void stopMusic();
    std::string playSound(const std::string& name, const std::string& group);
    std::string playNamedSound(const std::string& name, const std::string& group, bool loop);
    void stopSound(const std::string& uniqueName);
    void stopAllSounds();
    void setSoundVolume(float volume);
    void setMusicVolume(float volume);
    float getSoundVolume() const { return mSoundVolume; }
    float getMusicVolume() const { return mMusicVolume; }
    // The listener of positioned sounds: where it is and the direction it faces.
    void setListener(const Ogre::Vector3& position, const Ogre::Vector3& direction);

    const std::string& getMusicName() const { return mMusicName; }
    const std::string& getMusicGroup() const { return mMusicGroup; }
    bool isInitialized() const { return mInitialized; }

    // Runs what other threads left for the main thread: starting the next track once a
    // fade has ended, and taking the device that openDeviceInBackground opened. Called
    // each frame; callers without frames call it themselves.
    void pumpMainThread();

    // Pause between two attempts at the default device (500 ms).
    void setInitRetryDelay(std::chrono::milliseconds delay) { mInitRetryDelay = delay; }
    // Length of the fade-out (3 s).
    void setFadeDuration(std::chrono::milliseconds duration) { mFadeDuration = duration; }
    Audio::AudioSystem& getAudioSystem() { return *mAudio; }
    // The current music source, or null.
    Audio::Source* getMusicSource() const;
    bool isFading() const;
    std::size_t getNamedSoundCount() const { return mNamedSounds.size(); }

    // The ranges of a "KEST=" comment; empty when there is none or a piece is no integer.
    static LoopRanges parseLoopRanges(const std::string& comments);

    // One step of the range walk: given the ranges, the current range and the heard
    // position, whether the current range has been reached, and if so the next range and
    // the loop range (end frame, restart frame) to set. `random` is a value of rand().
    struct RangeStep {
        bool reached = false;
        std::uint32_t next = 0;
        std::int64_t loopEnd = 0;
        std::int64_t loopRestart = 0;
        bool finished = false; // two ranges, and the second is being heard: stop stepping
    };
    static RangeStep stepRanges(const LoopRanges& ranges, std::uint32_t current, std::int64_t position,
                                int random);

    // Audio::SourceEventHandler: the music source's update, on the update thread.
    void onUpdate(Audio::Source& source) override;
    // Audio::LogReceiver: errors, except the invalid-operation noise, go to the engine log.
    bool onLogMessage(const std::string& sender, const std::string& message, Audio::LogLevel level,
                      double time) override;

private:
    class FramePump;

    void drainReleaseList();
    // The attempts at one device; touches only the kit and the log, so it may run on the
    // opening thread.
    bool openDevice(unsigned int deviceIndex);
    // Waits the retry delay; false when the opening was called off meanwhile.
    bool waitBeforeRetry();
    void finishOpening();
    void stopOpening();
    void startMusic(const std::string& name, const std::string& group);
    // Starts a track that the main thread starts by itself (the next one after a fade, the
    // one asked for while the device opened): a failure is logged.
    void startMusicUnasked(const std::string& name, const std::string& group);
    void beginFadeLocked(const std::string& nextName, const std::string& nextGroup);
    Audio::Source* readSound(const std::string& name, const std::string& group, const std::string& uniqueName,
                             bool checkSize);
    void log(const std::string& line) const;

    bool mRangesActive = false;
    LoopRanges mLoopRanges;
    std::uint32_t mCurrentRange = 0;
    Audio::Source* mMusicSource = nullptr;
    std::string mMusicName, mMusicGroup;
    std::string mNextMusicName, mNextMusicGroup;
    bool mFading = false;
    float mFadeStartVolume = 0.0f;
    std::int64_t mFadeStartTime = 0; // Kest::monotonicMs
    std::unique_ptr<Audio::AudioSystem> mAudio;
    std::map<std::string, Audio::Source*> mNamedSounds;
    mutable std::mutex mMusicLock;
    std::mutex mReleaseLock;
    float mMusicVolume = 1.0f;
    float mSoundVolume = 1.0f;
    bool mInitialized = false;
    std::list<Audio::Source*> mReleaseList;
    Ogre::Log* mLog = nullptr;
    AutoRemoveEventHandler mAutoRemove;

    // Set by the update thread when a fade has ended with a next track waiting.
    bool mStartNextPending = false;
    std::chrono::milliseconds mInitRetryDelay{500};
    std::chrono::milliseconds mFadeDuration{3000};
    std::unique_ptr<FramePump> mFramePump;

    // The background opening: its thread, its outcome (written before mOpenDone), and
    // what was asked of the manager meanwhile.
    std::thread mOpenThread;
    std::atomic<bool> mOpenDone{false};
    bool mOpenResult = false;
    std::mutex mOpenLock;
    std::condition_variable mOpenWake;
    bool mOpenCancelled = false;
    std::string mPendingMusicName, mPendingMusicGroup;
    bool mListenerSet = false;
    Ogre::Vector3 mListenerPosition, mListenerDirection;
};

} // namespace Kest
