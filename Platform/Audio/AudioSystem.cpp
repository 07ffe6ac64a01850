/*
 * Opens an OpenAL device and context, owns the sources and runs the thread that keeps them fed. A
 * successful initialize must come before any source is made; it starts updateLoop, which calls
 * runUpdate over and over, and runUpdate lets each source refill its queue and then passes the
 * returned events to that source's handlers. mSourcesLock guards the source list and is held for a
 * whole update, so adding, finding or removing a source waits for it. mWakeLock serves only the
 * sleep and the stop of the thread. shutDown takes things apart in a fixed order: thread, sources,
 * context, device.
 */
#include "Audio/AudioSystem.h"

#include "Audio/AudioDecoder.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cmath>

namespace Audio {

namespace {

const char* const kSender = "AudioSystem";

// A list of names as ALC returns it: each ends with a zero, and an empty one ends the list.
std::vector<std::string> splitDeviceList(const ALCchar* list)
{
    // For the bytes "A", 0, "BC", 0, 0 the loop takes "A", steps 2 bytes, takes "BC", steps 3 and
    // stops at the last zero.
    std::vector<std::string> names;
    if (!list)
        return names;
    while (*list) {
        names.emplace_back(list);
        list += names.back().size() + 1;
    }
    return names;
}

// The header holds both handles as void* and so needs no OpenAL include; these casts restore the
// types.
ALCdevice* device(void* handle)
{
    return static_cast<ALCdevice*>(handle);
}
ALCcontext* context(void* handle)
{
    return static_cast<ALCcontext*>(handle);
}

} // namespace

AudioSystem::AudioSystem() = default;

AudioSystem::~AudioSystem()
{
    // Needed even if the owner forgot it: destroying a joinable std::thread ends the program.
    // After an earlier shutDown it finds nothing left to do.
    shutDown();
}

std::vector<std::string> AudioSystem::getAvailableDevices() const
{
    // A null device asks for the list of all devices; with an open device the same query gives
    // that device's name, as initialize uses it for its log line.
    if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT"))
        return splitDeviceList(alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER));
    return splitDeviceList(alcGetString(nullptr, ALC_DEVICE_SPECIFIER));
}

std::string AudioSystem::getAvailableDeviceName(std::size_t index) const
{
    const std::vector<std::string> devices = getAvailableDevices();
    // An index past the end gives an empty string, which initialize takes as the default device.
    return index < devices.size() ? devices[index] : std::string();
}

std::string AudioSystem::getDefaultDeviceName() const
{
    const ALCchar* name = nullptr;
    if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT"))
        name = alcGetString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER);
    else
        name = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
    return name ? std::string(name) : std::string();
}

bool AudioSystem::initialize(const std::string& deviceName, int outputFrequency, int effectSlots)
{
    // A second call keeps the open device and ignores its arguments; call shutDown first to change
    // them.
    if (mContext)
        return true;
    ALCdevice* dev = alcOpenDevice(deviceName.empty() ? nullptr : deviceName.c_str());
    if (!dev) {
        Logger::instance().log(kSender, "Failed to open audio device \"" + deviceName + "\".", LogError);
        return false;
    }
    // Pairs of key and value, closed by a single 0. With 44100 and 4 the list is ALC_FREQUENCY,
    // 44100, ALC_MAX_AUXILIARY_SENDS, 4, 0; with a frequency of -1 the first pair is left out and
    // the device's own rate stays.
    std::vector<ALCint> attributes;
    if (outputFrequency > 0) {
        attributes.push_back(ALC_FREQUENCY);
        attributes.push_back(outputFrequency);
    }
    if (effectSlots >= 0 && alcIsExtensionPresent(dev, "ALC_EXT_EFX")) {
        attributes.push_back(ALC_MAX_AUXILIARY_SENDS);
        attributes.push_back(effectSlots);
    }
    attributes.push_back(0);
    ALCcontext* ctx = alcCreateContext(dev, attributes.data());
    // The context may exist and still not become current, so it is destroyed here if there is one,
    // and before its device is closed.
    if (!ctx || !alcMakeContextCurrent(ctx)) {
        if (ctx)
            alcDestroyContext(ctx);
        alcCloseDevice(dev);
        Logger::instance().log(kSender, "Failed to create an audio context on \"" + deviceName + "\".",
                               LogError);
        return false;
    }
    mDevice = dev;
    mContext = ctx;
    // OpenAL keeps an error until it is read; this drops an old one so that a later check does not
    // report it.
    alGetError();
    const ALchar* name = alcGetString(dev, ALC_ALL_DEVICES_SPECIFIER);
    Logger::instance().log(kSender, std::string("Opened audio device: ") + (name ? name : ""), LogInfo);

    // Must be set before the thread starts, as updateLoop tests it first and would return at once.
    mRunning = true;
    mThread = std::thread(&AudioSystem::updateLoop, this);
    return true;
}

void AudioSystem::shutDown()
{
    if (mThread.joinable()) {
        {
            // The flag changes under mWakeLock so that it cannot fall between the loop's test and
            // its sleep; the wake-up would then be lost and join would wait out the interval.
            std::lock_guard<std::mutex> guard(mWakeLock);
            mRunning = false;
        }
        mWake.notify_all();
        mThread.join();
    }
    mRunning = false;
    // After the join no update can touch the sources, and the context is still there for stopping
    // them.
    releaseAllSources();
    if (mContext) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context(mContext));
        mContext = nullptr;
    }
    if (mDevice) {
        alcCloseDevice(device(mDevice));
        mDevice = nullptr;
    }
}

bool AudioSystem::onUpdateThread() const
{
    // Without a running update thread the stored id is the empty one, which equals no running
    // thread's id.
    return mUpdateThreadId.load() == std::this_thread::get_id();
}

Source* AudioSystem::createFromMemory(const std::string& name, std::vector<char> data,
                                      const std::string& extension)
{
    if (!mContext) {
        Logger::instance().log(kSender, "No audio device open for " + name + ".", LogError);
        return nullptr;
    }
    // Handlers run while the update thread holds mSourcesLock; locking it again below from that
    // thread would never return.
    if (onUpdateThread()) {
        Logger::instance().log(kSender, "Sources are not created on the update thread: " + name + ".",
                               LogError);
        return nullptr;
    }
    std::string error;
    std::unique_ptr<Decoder> decoder = createDecoder(std::move(data), extension, error);
    if (!decoder) {
        Logger::instance().log(kSender, "Cannot decode " + name + ": " + error + ".", LogError);
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot call it. The source joins the list
    // only after create succeeds, so the update thread never meets a half-built one.
    std::unique_ptr<Source> source(new Source(*this, name, std::move(decoder)));
    if (!source->create())
        return nullptr;
    // Taken before the move empties the pointer. The list stays the owner, and the result is valid
    // until the source is released.
    Source* result = source.get();
    std::lock_guard<std::mutex> guard(mSourcesLock);
    mSources.push_back(std::move(source));
    return result;
}

Source* AudioSystem::createFromMemory(const std::string& name, const char* data, std::size_t size,
                                      const std::string& extension)
{
    // Copies the bytes, so the caller may free its own as soon as this returns.
    return createFromMemory(name, std::vector<char>(data, data + size), extension);
}

Source* AudioSystem::getSourceByName(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(mSourcesLock);
    // Names need not be unique; the source created first wins.
    for (const auto& source : mSources)
        if (source->getName() == name)
            return source.get();
    return nullptr;
}

std::size_t AudioSystem::getSourceCount() const
{
    std::lock_guard<std::mutex> guard(mSourcesLock);
    return mSources.size();
}

std::vector<std::string> AudioSystem::getSourceNames() const
{
    std::lock_guard<std::mutex> guard(mSourcesLock);
    std::vector<std::string> names;
    for (const auto& source : mSources)
        names.push_back(source->getName());
    return names;
}

void AudioSystem::release(Source* source)
{
    if (!source)
        return;
    if (onUpdateThread()) {
        Logger::instance().log(
            kSender, "Sources are not released on the update thread: " + source->getName() + ".", LogError);
        return;
    }
    // Declared outside the locked block, so the handlers and the destructor run without
    // mSourcesLock.
    std::unique_ptr<Source> owned;
    {
        // Taking the lock waits for a running update, so no notification of this source
        // comes after it is gone.
        std::lock_guard<std::mutex> guard(mSourcesLock);
        auto it = std::find_if(mSources.begin(), mSources.end(),
                               [source](const std::unique_ptr<Source>& s) { return s.get() == source; });
        if (it == mSources.end())
            return;
        owned = std::move(*it);
        mSources.erase(it);
    }
    // handlers() returns a copy, so a handler may unregister itself during the call.
    for (SourceEventHandler* handler : owned->handlers())
        handler->onRelease(*owned);
    // The source has left the list, so no update will deliver an onStop for this stop.
    owned->stop();
}

void AudioSystem::releaseAllSources()
{
    if (onUpdateThread())
        return;
    std::list<std::unique_ptr<Source>> sources;
    {
        std::lock_guard<std::mutex> guard(mSourcesLock);
        // Emptying the list in one swap keeps the lock short; the sources are destroyed when the
        // function returns.
        sources.swap(mSources);
    }
    for (auto& source : sources) {
        for (SourceEventHandler* handler : source->handlers())
            handler->onRelease(*source);
        source->stop();
    }
}

void AudioSystem::setListener(const float position[3], const float direction[3])
{
    if (!mContext)
        return;
    const float length =
        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    alListener3f(AL_POSITION, position[0], position[1], position[2]);
    // A zero direction has no length to divide by and leaves the orientation as it was. Otherwise
    // (0, 0, 2) becomes (0, 0, 1), followed by the up vector.
    if (length > 0.0f) {
        const ALfloat orientation[6] = {
            direction[0] / length, direction[1] / length, direction[2] / length, 0.0f, 1.0f, 0.0f};
        alListenerfv(AL_ORIENTATION, orientation);
    }
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        const ALchar* text = alGetString(error);
        Logger::instance().log(
            kSender, std::string("listener: OpenAL Error: ") + (text ? text : "unknown") + ".", LogError);
    }
}

void AudioSystem::setUpdateInterval(std::chrono::milliseconds interval)
{
    // Zero and negative intervals become 1 ms, so the loop cannot spin without a pause.
    mIntervalMs = std::max<long long>(1, interval.count());
    mWake.notify_all();
}

std::chrono::milliseconds AudioSystem::getUpdateInterval() const
{
    return std::chrono::milliseconds(mIntervalMs.load());
}

std::int64_t AudioSystem::getUpdateThreadCpuNs() const
{
    if (!mThread.joinable())
        return 0;
    clockid_t clock;
    // Reads the thread's own processor clock, so sleeping does not count. native_handle is not
    // const, hence the cast.
    if (pthread_getcpuclockid(const_cast<std::thread&>(mThread).native_handle(), &clock) != 0)
        return 0;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return 0;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void AudioSystem::updateNow()
{
    // On the update thread this would be a call from a handler, inside an update that already
    // holds the lock.
    if (!onUpdateThread())
        runUpdate();
}

void AudioSystem::updateLoop()
{
    mUpdateThreadId = std::this_thread::get_id();
    std::unique_lock<std::mutex> wake(mWakeLock);
    while (mRunning) {
        // Released during the update so that shutDown can clear the flag meanwhile; the wait then
        // sees it and does not sleep.
        wake.unlock();
        runUpdate();
        wake.lock();
        mWake.wait_for(wake, std::chrono::milliseconds(mIntervalMs.load()), [this] { return !mRunning; });
    }
    // The system may give the same id to a later thread, which must not be taken for this one.
    mUpdateThreadId = std::thread::id();
}

void AudioSystem::runUpdate()
{
    std::lock_guard<std::mutex> guard(mSourcesLock);
    for (const auto& source : mSources) {
        const std::vector<Source::Event> events = source->update();
        const std::vector<SourceEventHandler*> handlers = source->handlers();
        // Each handler gets all events in order, then onUpdate, before the next handler has its
        // turn: after a pause and a play, the first sees onPause, onPlay, onUpdate, and then the
        // second sees the same.
        for (SourceEventHandler* handler : handlers) {
            for (const Source::Event event : events) {
                switch (event) {
                case Source::Event::Play:
                    handler->onPlay(*source);
                    break;
                case Source::Event::Pause:
                    handler->onPause(*source);
                    break;
                case Source::Event::Stop:
                    handler->onStop(*source);
                    break;
                }
            }
            handler->onUpdate(*source);
        }
    }
}

} // namespace Audio
