/*
 * Streams a decoder's frames through a short queue of OpenAL buffers and records playback changes
 * as events. The constructor makes no OpenAL objects, so create() has to succeed before playback.
 * play2d() and seek() fill the queue; update() must then be called regularly to take back played
 * buffers, refill them and notice the end. mSegments mirrors the OpenAL queue in order, which lets
 * an offset in the queue be turned into a frame of the file. clearQueue(), fillBuffer(),
 * primeQueue() and positionLocked() take no lock themselves and rely on the caller holding mLock.
 */
#include "Audio/AudioSource.h"

#include "Audio/AudioDecoder.h"
#include "Audio/AudioLogger.h"
#include "Audio/AudioSystem.h"

#include <AL/al.h>

#include <algorithm>
#include <cmath>

namespace Audio {

namespace {

// Four buffers of 50 ms each: enough to ride out a late update, short enough that loop
// ranges set during playback are met to the sample.
const int kBufferCount = 4;
// At 44100 Hz this gives chunks of 2205 frames.
const int kChunksPerSecond = 20;

} // namespace

// The comments are read through mDecoder because the parameter has already been moved from. The
// decoder must not be null.
Source::Source(AudioSystem& system, std::string name, std::unique_ptr<Decoder> decoder)
    : mSystem(system), mName(std::move(name)), mDecoder(std::move(decoder)),
      mComments(mDecoder->getComments())
{
    // The floor of 256 frames applies below 5120 Hz: 4000 Hz would otherwise give only 200.
    mChunkFrames = static_cast<std::size_t>(std::max(256, mDecoder->getFrequency() / kChunksPerSecond));
    mScratch.resize(mChunkFrames * static_cast<std::size_t>(mDecoder->getChannels()));
}

bool Source::create()
{
    // Clears any older error, so that the check after alGenSources() speaks for that call alone.
    alGetError();
    alGenSources(1, &mSource);
    if (alGetError() != AL_NO_ERROR) {
        mSource = 0;
        Logger::instance().log("Source", "No OpenAL source left for " + mName, LogError);
        return false;
    }
    mBuffers.resize(kBufferCount);
    alGenBuffers(kBufferCount, mBuffers.data());
    if (alGetError() != AL_NO_ERROR) {
        // Leaves mBuffers empty so that the destructor deletes no buffers; the source already made
        // is still deleted there.
        mBuffers.clear();
        Logger::instance().log("Source", "No OpenAL buffers left for " + mName, LogError);
        return false;
    }
    mFreeBuffers = mBuffers;
    // Placed at the listener without distance attenuation, the sound plays flat. OpenAL's own
    // looping stays off because it would repeat the queue and keep buffers from counting as
    // processed; fillBuffer() does the looping instead.
    alSourcei(mSource, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(mSource, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcef(mSource, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcei(mSource, AL_LOOPING, AL_FALSE);
    alSourcef(mSource, AL_GAIN, mVolume);
    checkError("create");
    return true;
}

Source::~Source()
{
    if (mSource) {
        alSourceStop(mSource);
        // Buffers still attached to a source cannot be deleted, so the source lets go of them
        // first.
        alSourcei(mSource, AL_BUFFER, 0);
        alDeleteSources(1, &mSource);
    }
    if (!mBuffers.empty())
        alDeleteBuffers(static_cast<ALsizei>(mBuffers.size()), mBuffers.data());
    alGetError();
}

// Reading the error also clears it, so a later check does not report it again.
void Source::checkError(const char* operation) const
{
    const ALenum error = alGetError();
    if (error == AL_NO_ERROR)
        return;
    const ALchar* text = alGetString(error);
    Logger::instance().log("Source",
                           std::string(operation) + " of " + mName +
                               ": OpenAL Error: " + (text ? text : "unknown") + ".",
                           LogError);
}

// Stopping comes first because OpenAL refuses to detach the queue of a playing source. The
// decoder's position and mDataDone are left for the caller to set.
void Source::clearQueue()
{
    alSourceStop(mSource);
    alSourcei(mSource, AL_BUFFER, 0);
    mSegments.clear();
    mFreeBuffers = mBuffers;
}

// Decodes one chunk into the buffer and records which frames it holds, without queueing it. False
// means that no data came, at the end or on a decoding error, and that no wrap to the start
// helped. Equal loop end and restart frames mean that no range is set.
bool Source::fillBuffer(unsigned int buffer)
{
    const int channels = mDecoder->getChannels();
    std::int64_t start = mDecoder->tell();
    const bool ranged = mLoopEnd != mLoopRestart;
    // Two tries: the end of the data may wrap to frame 0 once per buffer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The jump happens only when the decoder stands exactly on the loop end; playback that
        // starts beyond it runs on to the end of the data.
        if (ranged && start == mLoopEnd && mDecoder->seek(mLoopRestart))
            start = mLoopRestart;
        std::int64_t limit = static_cast<std::int64_t>(mChunkFrames);
        // Cuts the chunk at the loop end so the next call starts exactly there: at frame 43000
        // with the end at 44000, 1000 frames are read instead of 2205.
        if (ranged && start < mLoopEnd)
            limit = std::min(limit, mLoopEnd - start);
        const std::size_t got = mDecoder->read(mScratch.data(), static_cast<std::size_t>(limit));
        if (got > 0) {
            alBufferData(
                buffer, channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, mScratch.data(),
                static_cast<ALsizei>(got * static_cast<std::size_t>(channels) * sizeof(std::int16_t)),
                mDecoder->getFrequency());
            checkError("buffer");
            mSegments.push_back({buffer, start, static_cast<std::int64_t>(got)});
            return true;
        }
        if (!mLoop || !mDecoder->seek(0))
            return false;
        start = 0;
    }
    return false;
}

// Fills and queues free buffers until none is left or the data ends. The result tells whether
// anything is queued, including buffers from earlier calls.
bool Source::primeQueue()
{
    while (!mDataDone && !mFreeBuffers.empty()) {
        const unsigned int buffer = mFreeBuffers.back();
        if (!fillBuffer(buffer)) {
            // The buffer stays in the free list, and no further read is tried until play2d(),
            // seek() or stop() resets the flag or update() finishes the playback.
            mDataDone = true;
            break;
        }
        mFreeBuffers.pop_back();
        alSourceQueueBuffers(mSource, 1, &buffer);
    }
    checkError("queue");
    return !mSegments.empty();
}

// When already playing, only the loop flag changes; when paused, the existing queue resumes.
// Otherwise playback starts at the decoder's current frame, so a seek() made while stopped is
// honoured.
bool Source::play2d(bool loop)
{
    std::lock_guard<std::mutex> guard(mLock);
    mLoop = loop;
    if (mState == State::Playing)
        return true;
    if (mState == State::Paused) {
        alSourcePlay(mSource);
        checkError("play");
        mState = State::Playing;
        mEvents.push_back(Event::Play);
        return true;
    }
    clearQueue();
    mDataDone = false;
    if (!primeQueue()) {
        mState = State::Stopped;
        return false;
    }
    alSourcePlay(mSource);
    checkError("play");
    mState = State::Playing;
    mEvents.push_back(Event::Play);
    return true;
}

void Source::pause()
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mState != State::Playing)
        return;
    alSourcePause(mSource);
    checkError("pause");
    mState = State::Paused;
    mEvents.push_back(Event::Pause);
}

// Rewinds in any state but records a Stop event only if the source was playing or paused.
void Source::stop()
{
    std::lock_guard<std::mutex> guard(mLock);
    const bool wasActive = mState == State::Playing || mState == State::Paused;
    clearQueue();
    checkError("stop");
    mDecoder->seek(0);
    mDataDone = false;
    mState = State::Stopped;
    if (wasActive)
        mEvents.push_back(Event::Stop);
}

bool Source::isPlaying() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mState == State::Playing;
}

bool Source::isPaused() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mState == State::Paused;
}

bool Source::isStopped() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mState == State::Stopped || mState == State::Initial;
}

bool Source::isLooping() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mLoop;
}

void Source::setVolume(float volume)
{
    // Written as a negated comparison so that NaN is refused along with negative values.
    if (!(volume >= 0.0f) || std::isinf(volume))
        return;
    std::lock_guard<std::mutex> guard(mLock);
    mVolume = volume;
    alSourcef(mSource, AL_GAIN, volume);
    checkError("volume");
}

float Source::getVolume() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mVolume;
}

bool Source::seek(std::int64_t frame)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (frame < 0 || frame > mDecoder->getTotalFrames())
        return false;
    // With nothing queued, moving the decoder is enough; the next play2d() reads from there.
    if (mState != State::Playing && mState != State::Paused)
        return mDecoder->seek(frame);
    // Taken before the queue is cleared, because the decoder is already ahead of what is heard. A
    // failed seek goes back to this frame.
    const std::int64_t before = positionLocked();
    clearQueue();
    const bool moved = mDecoder->seek(frame);
    if (!moved)
        mDecoder->seek(before);
    mDataDone = false;
    primeQueue();
    if (mState == State::Playing)
        alSourcePlay(mSource);
    checkError("seek");
    return moved;
}

// The decoder runs ahead by the queued chunks, so the audible frame is worked out from the queue
// while the source is active.
std::int64_t Source::positionLocked() const
{
    if ((mState != State::Playing && mState != State::Paused) || mSegments.empty())
        return mDecoder->tell();
    ALint state = AL_STOPPED;
    alGetSourcei(mSource, AL_SOURCE_STATE, &state);
    const Segment& last = mSegments.back();
    if (state == AL_STOPPED)
        return last.start + last.frames;
    ALint offset = 0;
    alGetSourcei(mSource, AL_SAMPLE_OFFSET, &offset);
    std::int64_t left = std::max<ALint>(0, offset);
    // The offset counts from the head of the queue. With segments of 1000 frames from 43000 and
    // 2205 frames from 10000, offset 1500 leaves 500 in the second and gives frame 10500, which
    // stays correct across a loop jump.
    for (const Segment& segment : mSegments) {
        if (left < segment.frames)
            return segment.start + left;
        left -= segment.frames;
    }
    return last.start + last.frames;
}

std::int64_t Source::getPosition() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return positionLocked();
}

std::int64_t Source::getTotalFrames() const
{
    return mDecoder->getTotalFrames();
}

int Source::getFrequency() const
{
    return mDecoder->getFrequency();
}

int Source::getChannels() const
{
    return mDecoder->getChannels();
}

// Affects only buffers filled from now on; chunks already queued play as they were decoded.
void Source::setLoopRange(std::int64_t endFrame, std::int64_t restartFrame)
{
    std::lock_guard<std::mutex> guard(mLock);
    mLoopEnd = endFrame;
    mLoopRestart = restartFrame;
}

void Source::getLoopRange(std::int64_t& endFrame, std::int64_t& restartFrame) const
{
    std::lock_guard<std::mutex> guard(mLock);
    endFrame = mLoopEnd;
    restartFrame = mLoopRestart;
}

void Source::registerEventHandler(SourceEventHandler* handler)
{
    if (!handler)
        return;
    std::lock_guard<std::mutex> guard(mLock);
    if (std::find(mHandlers.begin(), mHandlers.end(), handler) == mHandlers.end())
        mHandlers.push_back(handler);
}

void Source::unRegisterEventHandler(SourceEventHandler* handler)
{
    std::lock_guard<std::mutex> guard(mLock);
    mHandlers.erase(std::remove(mHandlers.begin(), mHandlers.end(), handler), mHandlers.end());
}

void Source::unRegisterAllEventHandlers()
{
    std::lock_guard<std::mutex> guard(mLock);
    mHandlers.clear();
}

// Returns a copy, so the caller can go through it without holding mLock.
std::vector<SourceEventHandler*> Source::handlers() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mHandlers;
}

std::vector<Source::Event> Source::update()
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mState == State::Playing) {
        // The state first: once stopped, the processed count read next is final.
        ALint state = AL_PLAYING;
        alGetSourcei(mSource, AL_SOURCE_STATE, &state);
        ALint processed = 0;
        alGetSourcei(mSource, AL_BUFFERS_PROCESSED, &processed);
        for (; processed > 0 && !mSegments.empty(); --processed) {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(mSource, 1, &buffer);
            // Buffers leave the OpenAL queue in the order they were queued, so the front segment
            // is the one just taken back. Both must be removed together or positions would shift.
            mSegments.pop_front();
            mFreeBuffers.push_back(buffer);
        }
        primeQueue();
        if (state != AL_PLAYING) {
            if (!mSegments.empty()) {
                // Starved by a late update: go on with what is queued now.
                alSourcePlay(mSource);
            } else if (mDataDone) {
                // The end is reached only when the source has stopped, nothing is queued and no
                // data is left. Rewinding here lets the next play2d() start from frame 0.
                clearQueue();
                mDecoder->seek(0);
                mDataDone = false;
                mState = State::Stopped;
                mEvents.push_back(Event::Stop);
            }
        }
        checkError("update");
    }
    std::vector<Event> events;
    // Empties the list while handing it over, so each event is returned once, including those
    // recorded by play2d(), pause() and stop() since the last call.
    events.swap(mEvents);
    return events;
}

} // namespace Audio
