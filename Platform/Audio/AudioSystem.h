#pragma once

#include "Audio/AudioLogger.h"
#include "Audio/AudioSource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Audio {

// The audio kit's manager over OpenAL Soft: devices, the listener, the sources, and the
// update thread that streams the sources and calls their event handlers. One instance
// opens one device; create it on the thread that will own it (the main thread).
class AudioSystem {
public:
    AudioSystem();
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Playback devices as OpenAL names them; the list is read again on each call.
    std::vector<std::string> getAvailableDevices() const;
    std::size_t getAvailableDeviceCount() const { return getAvailableDevices().size(); }
    std::string getAvailableDeviceName(std::size_t index) const;
    std::string getDefaultDeviceName() const;

    // Opens a device (empty name: the default) with an output frequency (-1: the device's
    // own) and a number of effect sends per source, and starts the update thread.
    bool initialize(const std::string& deviceName = "", int outputFrequency = -1, int effectSlots = 4);
    bool isInitialized() const { return mContext != nullptr; }
    // Stops the update thread, releases every source and closes the device. initialize
    // may be called again afterwards.
    void shutDown();

    // Decodes "wav" or "ogg" bytes (the extension, any case, chooses) into a new stopped
    // source. Null, with an error logged, when the bytes cannot be decoded, no device is
    // open, or this is called from the update thread.
    Source* createFromMemory(const std::string& name, std::vector<char> data, const std::string& extension);
    Source* createFromMemory(const std::string& name, const char* data, std::size_t size,
                             const std::string& extension);
    Source* getSourceByName(const std::string& name) const;
    std::size_t getSourceCount() const;
    std::vector<std::string> getSourceNames() const;
    // Stops and destroys a source; its handlers get onRelease first. Waits for an update
    // that is running, so no notification of the source follows the return.
    void release(Source* source);
    void releaseAllSources();

    // The listener for positioned sounds: position and the direction it faces (up is +y).
    void setListener(const float position[3], const float direction[3]);

    // The pause between two updates (10 ms unless changed).
    void setUpdateInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds getUpdateInterval() const;
    // Processor time used so far by the update thread, in nanoseconds (0 when not running).
    std::int64_t getUpdateThreadCpuNs() const;
    // Runs one update now, on the calling thread; for callers that drive the kit without
    // its thread (tests).
    void updateNow();

private:
    void updateLoop();
    void runUpdate();
    bool onUpdateThread() const;

    void* mDevice = nullptr;  // ALCdevice
    void* mContext = nullptr; // ALCcontext

    mutable std::mutex mSourcesLock;
    std::list<std::unique_ptr<Source>> mSources;

    std::thread mThread;
    std::atomic<bool> mRunning{false};
    std::atomic<std::thread::id> mUpdateThreadId{};
    mutable std::mutex mWakeLock;
    std::condition_variable mWake;
    std::atomic<long long> mIntervalMs{10};
};

} // namespace Audio
