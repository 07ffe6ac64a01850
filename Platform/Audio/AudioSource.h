#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Audio {

class AudioSystem;
class Decoder;
class Source;

// Notifications of one source. All of them except onRelease come from the audio system's
// update thread; onRelease comes from the thread that releases the source. A handler must
// not create or release sources.
class SourceEventHandler {
public:
    virtual ~SourceEventHandler() = default;
    // At every update of the audio system, for each source not yet released, playing or not.
    virtual void onUpdate(Source&) {}
    virtual void onRelease(Source&) {}
    virtual void onPlay(Source&) {}
    // When the source stops: at the end of its data, or after stop().
    virtual void onStop(Source&) {}
    virtual void onPause(Source&) {}
};

// One playing sound: a file streamed from memory into an OpenAL source. Positions are
// sample frames of the file. Created and released by the AudioSystem; its operations may
// be called from any thread.
class Source {
public:
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    const std::string& getName() const { return mName; }

    // Plays without position (relative to the listener, no distance attenuation). A
    // stopped source starts from its current position; a paused one resumes; a playing
    // one only takes the new loop flag. Looping wraps from the end of the file to frame 0.
    bool play2d(bool loop = false);
    void pause();
    // Stops and rewinds to frame 0.
    void stop();

    bool isPlaying() const;
    bool isPaused() const;
    bool isStopped() const;
    bool isLooping() const;

    // 0 is silence; negative volumes are refused and the last volume stays.
    void setVolume(float volume);
    float getVolume() const;

    bool seek(std::int64_t frame);
    // The frame that is being heard now.
    std::int64_t getPosition() const;
    std::int64_t getTotalFrames() const;
    int getFrequency() const;
    int getChannels() const;

    // The text of the file's comments, each followed by a line feed (none for WAV).
    const std::string& getComments() const { return mComments; }

    // When playback reaches endFrame it goes on at restartFrame, to the sample. Equal
    // frames clear the range. The range applies to data not yet queued for the device, so
    // a new end frame takes effect exactly when it lies at least the queue's length (about
    // 0.2 s) ahead of the position that is heard.
    void setLoopRange(std::int64_t endFrame, std::int64_t restartFrame);
    void getLoopRange(std::int64_t& endFrame, std::int64_t& restartFrame) const;

    void registerEventHandler(SourceEventHandler* handler);
    void unRegisterEventHandler(SourceEventHandler* handler);
    void unRegisterAllEventHandlers();

private:
    friend class AudioSystem;

    enum class State { Initial, Playing, Paused, Stopped };
    enum class Event { Play, Pause, Stop };

    // One OpenAL buffer in the queue and the frames of the file it holds (contiguous).
    struct Segment {
        unsigned int buffer;
        std::int64_t start;
        std::int64_t frames;
    };

    Source(AudioSystem& system, std::string name, std::unique_ptr<Decoder> decoder);
    bool create();

    // Called by the update thread: refills the queue, notices the end of the data and
    // returns the events since the last call, in the order they happened (a pause and a
    // play between two updates must reach the handlers as they were made).
    std::vector<Event> update();
    std::vector<SourceEventHandler*> handlers() const;

    // The helpers below expect mLock to be held.
    void clearQueue();
    bool primeQueue();
    bool fillBuffer(unsigned int buffer);
    std::int64_t positionLocked() const;
    void checkError(const char* operation) const;

    AudioSystem& mSystem;
    const std::string mName;
    std::unique_ptr<Decoder> mDecoder;
    std::string mComments;

    mutable std::mutex mLock;
    unsigned int mSource = 0;
    std::vector<unsigned int> mBuffers;
    std::vector<unsigned int> mFreeBuffers;
    std::deque<Segment> mSegments;
    std::vector<std::int16_t> mScratch;
    std::size_t mChunkFrames = 0;
    State mState = State::Initial;
    bool mLoop = false;
    bool mDataDone = false;
    float mVolume = 1.0f;
    std::int64_t mLoopEnd = 0;
    std::int64_t mLoopRestart = 0;
    std::vector<Event> mEvents;
    std::vector<SourceEventHandler*> mHandlers;
};

} // namespace Audio
