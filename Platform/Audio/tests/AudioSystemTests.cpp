/*
 * Runs the audio system on OpenAL Soft's null output, where playback goes on in real time without
 * sound hardware. Each fixture test opens the system, makes sources from generated tones and acts
 * on them from the test thread, while the system's update thread calls the Recorder. Because both
 * threads run at once, the recorded state is atomic or behind a mutex, and conditions are mostly
 * polled with waitFor. Log lines are captured as well, since some refusals are checked by their
 * message. The last test needs no device and exercises the logger alone.
 */
#include "Audio/AudioSystem.h"

#include "AudioFixtures.h"
#include "QorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

using namespace Audio;
using namespace std::chrono_literals;

namespace {

const int kRate = 44100;

using QorTest::waitFor;

// A 440 Hz mono tone: 2.0 seconds make 88200 frames, with peaks near 16383 because the tone has
// amplitude 0.5.
std::vector<char> toneWav(double seconds)
{
    const std::vector<float> tone = AudioFixtures::makeTones({{440, std::int64_t(seconds * kRate)}}, kRate);
    std::vector<std::int16_t> samples;
    for (float f : tone)
        samples.push_back(static_cast<std::int16_t>(f * 32767));
    return AudioFixtures::makeWav(samples, 1, kRate);
}

// Notes what a source reports, one letter per event: P for play, p for pause, S for stop. The
// callbacks come from the update thread while the test thread reads, hence the atomics and the
// lock.
class Recorder : public SourceEventHandler {
public:
    void onUpdate(Source& source) override
    {
        ++updates;
        lastUpdated = &source;
        // Once false it stays false, so a single update on the constructing thread is enough to
        // fail the later check.
        onUpdateThread = onUpdateThread && std::this_thread::get_id() != mainThread;
        if (whileUpdating)
            whileUpdating(source);
    }
    void onRelease(Source&) override { ++releases; }
    void onPlay(Source&) override { note("P"); }
    void onStop(Source& source) override
    {
        note("S");
        // Stored before stops goes up, so a test that has seen stops > 0 finds this value and the
        // letter S already in place.
        stoppedWhenNotified = source.isStopped();
        ++stops;
    }
    void onPause(Source&) override { note("p"); }
    std::string order() const
    {
        // Returns a copy made under the lock, so the caller may compare it while events still come
        // in.
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }

    // Taken when the recorder is built, which the fixture does on the thread that runs the test.
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<int> updates{0}, stops{0}, releases{0};
    std::atomic<bool> onUpdateThread{true}, stoppedWhenNotified{false};
    std::atomic<Source*> lastUpdated{nullptr};
    void note(const char* event)
    {
        std::lock_guard<std::mutex> guard(lock);
        events += event;
    }
    mutable std::mutex lock;
    std::string events;
    // Not guarded by the lock, so it has to be set before the recorder is registered with a
    // source.
    std::function<void(Source&)> whileUpdating;
};

// Keeps each message as "sender|level|text" with the level as a number, so a test can look for
// level and text in one search.
class LogCapture : public LogReceiver {
public:
    bool onLogMessage(const std::string& sender, const std::string& message, LogLevel level, double) override
    {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(sender + "|" + std::to_string(level) + "|" + message);
        return true;
    }
    bool contains(const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    mutable std::mutex lock;
    std::vector<std::string> lines;
};

class AudioSystemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, so the folder with the configuration lasts until the process ends. It is set up
        // once for the suite, because OpenAL Soft does not read its settings again for later
        // tests.
        static AudioFixtures::TempDir config;
        AudioFixtures::configureOpenAl(config, "");
    }

    void SetUp() override
    {
        // Registered before the device opens, so messages from initialize are caught too.
        Logger::instance().registerLogReceiver(&log, "test");
        ASSERT_TRUE(audio.initialize());
    }
    void TearDown() override
    {
        // Shut down first, while the receiver is still registered, so messages from closing are
        // caught. The receiver then has to be taken out of the shared logger before it is
        // destroyed.
        audio.shutDown();
        Logger::instance().unRegisterLogReceiver("test");
    }

    // Declared before the audio system: handlers outlive the sources they watch.
    LogCapture log;
    Recorder recorder;
    AudioSystem audio;
};

} // namespace

TEST_F(AudioSystemTest, ListsTheNullDeviceAsDefault)
{
    const std::vector<std::string> devices = audio.getAvailableDevices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.size(), audio.getAvailableDeviceCount());
    EXPECT_EQ(devices[0], audio.getAvailableDeviceName(0));
    // An index one past the last device gives an empty name.
    EXPECT_EQ("", audio.getAvailableDeviceName(devices.size()));
    EXPECT_NE(devices.end(), std::find(devices.begin(), devices.end(), audio.getDefaultDeviceName()));
    EXPECT_TRUE(audio.initialize()) << "a second initialize keeps the open device";
}

TEST_F(AudioSystemTest, OneShotSoundNotifiesPlayThenStopOnTheUpdateThread)
{
    Source* source = audio.createFromMemory("click", toneWav(0.15), "wav");
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->isStopped());
    source->registerEventHandler(&recorder);
    source->setVolume(0.5f);
    ASSERT_TRUE(source->play2d(false));
    EXPECT_TRUE(source->isPlaying());
    EXPECT_FALSE(source->isLooping());

    ASSERT_TRUE(waitFor([&] { return recorder.stops > 0; })) << "no stop notification";
    // The baseline for the check that updates go on after the stop.
    const int updatesAtStop = recorder.updates;
    EXPECT_TRUE(source->isStopped());
    EXPECT_TRUE(recorder.stoppedWhenNotified);
    EXPECT_EQ(0, source->getPosition()) << "a finished source rewinds";
    // Updates go on for a stopped source until it is released.
    ASSERT_TRUE(waitFor([&] { return recorder.updates > updatesAtStop + 2; }));
    EXPECT_TRUE(recorder.onUpdateThread);
    EXPECT_EQ(source, recorder.lastUpdated.load());
    EXPECT_EQ("PS", recorder.order());
    EXPECT_FLOAT_EQ(0.5f, source->getVolume());

    audio.release(source);
    // Checked without waiting: the release notification must have been delivered by the time
    // release returns.
    EXPECT_EQ(1, recorder.releases);
    const int updatesAtRelease = recorder.updates;
    // Gives the update thread time for further passes, none of which may reach the handler any
    // more.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(updatesAtRelease, recorder.updates) << "notified after release";
    EXPECT_EQ(0u, audio.getSourceCount());
}

TEST_F(AudioSystemTest, StopAndPauseAreNotified)
{
    Source* source = audio.createFromMemory("long", toneWav(2.0), "wav");
    ASSERT_TRUE(source);
    source->registerEventHandler(&recorder);
    source->registerEventHandler(&recorder); // once only
    ASSERT_TRUE(source->play2d(true));
    // 2000 frames are about 45 ms, so the source is really under way before it is paused.
    ASSERT_TRUE(waitFor([&] { return source->getPosition() > 2000; }));
    source->pause();
    EXPECT_TRUE(source->isPaused());
    const std::int64_t paused = source->getPosition();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(paused, source->getPosition());
    // Resuming is reported as a second P, which is why PpPS is expected below.
    source->play2d(true);
    source->stop();
    EXPECT_TRUE(source->isStopped());
    EXPECT_EQ(0, source->getPosition());
    ASSERT_TRUE(waitFor([&] { return recorder.stops > 0; }));
    // Leaves time for a surplus notification. A handler stored twice would be told twice and give
    // two stops and doubled letters.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(1, recorder.stops);
    EXPECT_EQ("PpPS", recorder.order());
}

TEST_F(AudioSystemTest, EventsBetweenTwoUpdatesReachTheHandlersInTheirOrder)
{
    Source* source = audio.createFromMemory("long", toneWav(2.0), "wav");
    ASSERT_TRUE(source);
    source->registerEventHandler(&recorder);
    ASSERT_TRUE(source->play2d(true));
    // The update thread finishes its pass and then sleeps through the test, so the pause,
    // the play and the stop all wait for the one update below.
    audio.setUpdateInterval(std::chrono::hours(1));
    // Time for the pass in progress to end and for the new interval to take hold. Without it the
    // update thread could pick up some of the events by itself, and they would not share one
    // update.
    std::this_thread::sleep_for(100ms);
    source->pause();
    source->play2d(true);
    source->stop();
    audio.updateNow();
    // Read at once, so updateNow has to deliver the waiting events before it returns.
    EXPECT_EQ("PpPS", recorder.order());
}

TEST_F(AudioSystemTest, LoopingWrapsAndLoopRangeHoldsThePosition)
{
    // Looping without a range: the position comes back to the start of the file.
    Source* wrap = audio.createFromMemory("wrap", toneWav(0.12), "wav");
    ASSERT_TRUE(wrap);
    ASSERT_TRUE(wrap->play2d(true));
    std::int64_t last = 0;
    bool wrapped = false;
    // The file lasts only 0.12 s, 5292 frames, so a wrap soon shows as a position lower than the
    // one before. The flag is kept because later polls would see the position rise again.
    waitFor([&] {
        const std::int64_t now = wrap->getPosition();
        wrapped = wrapped || now < last;
        last = now;
        return wrapped;
    });
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(wrap->isPlaying());

    // With a range the position stays below its end frame and comes back to its restart.
    Source* ranged = audio.createFromMemory("ranged", toneWav(1.0), "wav");
    ASSERT_TRUE(ranged);
    // At 44100 Hz the range runs from 0.1 s to 0.4 s. The first jump comes after 0.4 s and the
    // next ones 0.3 s apart, so the 0.9 s below hold jumps at about 0.4 and 0.7 s. Note the
    // argument order: end first, then restart.
    const std::int64_t restart = 4410, end = 17640;
    ranged->setLoopRange(end, restart);
    std::int64_t gotEnd = 0, gotRestart = 0;
    ranged->getLoopRange(gotEnd, gotRestart);
    EXPECT_EQ(end, gotEnd);
    EXPECT_EQ(restart, gotRestart);
    ASSERT_TRUE(ranged->play2d(false));
    std::int64_t highest = 0;
    int jumps = 0;
    last = 0;
    const auto stop = std::chrono::steady_clock::now() + 900ms;
    while (std::chrono::steady_clock::now() < stop) {
        const std::int64_t now = ranged->getPosition();
        highest = std::max(highest, now);
        if (now < last) {
            ++jumps;
            // Holds only right after a jump; before the first one the position may lie below
            // restart, as playback begins at frame 0.
            EXPECT_GE(now, restart);
        }
        last = now;
        std::this_thread::sleep_for(3ms);
    }
    EXPECT_LE(highest, end);
    EXPECT_GE(jumps, 2) << "0.9 s over a 0.3 s range";
    EXPECT_TRUE(ranged->isPlaying()) << "a range keeps even a non-looping source going";

    // Equal frames clear the range: the rest of the file plays and the source stops.
    ranged->setLoopRange(0, 0);
    ranged->registerEventHandler(&recorder);
    // At most the part from frame 4410 to 44100 is left, 0.9 s, so the limit of two seconds leaves
    // a margin.
    EXPECT_TRUE(waitFor([&] { return recorder.stops > 0; }, 2000ms));
}

TEST_F(AudioSystemTest, SeekMovesStoppedAndPlayingSources)
{
    Source* source = audio.createFromMemory("seek", toneWav(1.0), "wav");
    ASSERT_TRUE(source);
    EXPECT_EQ(kRate, source->getTotalFrames());
    EXPECT_EQ(kRate, source->getFrequency());
    EXPECT_EQ(1, source->getChannels());
    EXPECT_TRUE(source->seek(30000));
    EXPECT_EQ(30000, source->getPosition());
    // One frame past the total is refused, and the position must not move.
    EXPECT_FALSE(source->seek(kRate + 1));
    EXPECT_EQ(30000, source->getPosition());
    ASSERT_TRUE(source->play2d(false));
    // A lower bound only, as playback may already have moved on.
    EXPECT_GE(source->getPosition(), 30000);
    EXPECT_TRUE(source->seek(1000));
    const std::int64_t after = source->getPosition();
    EXPECT_GE(after, 1000);
    // Shows that the position really came back from 30000, yet leaves 19000 frames, about 0.43 s,
    // for a test thread that is held up.
    EXPECT_LT(after, 20000);
    EXPECT_TRUE(source->isPlaying());
}

TEST_F(AudioSystemTest, RefusesNegativeVolumes)
{
    Source* source = audio.createFromMemory("volume", toneWav(0.1), "wav");
    ASSERT_TRUE(source);
    source->setVolume(0.3f);
    source->setVolume(-0.1f);
    // NaN has to be refused as well. It compares false with everything, so a plain test for values
    // below zero would let it through.
    source->setVolume(std::nanf(""));
    EXPECT_FLOAT_EQ(0.3f, source->getVolume());
    // Zero is a valid volume, the lowest one accepted.
    source->setVolume(0.0f);
    EXPECT_FLOAT_EQ(0.0f, source->getVolume());
}

TEST_F(AudioSystemTest, UndecodableBytesGiveNoSourceAndAnErrorLine)
{
    const std::vector<char> junk{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'};
    // This call takes a vector and the next one a pointer with a size, so both overloads are
    // covered.
    EXPECT_FALSE(audio.createFromMemory("junk.ogg", junk, "ogg"));
    EXPECT_FALSE(audio.createFromMemory("junk.wav", junk.data(), junk.size(), "wav"));
    EXPECT_FALSE(audio.createFromMemory("empty", std::vector<char>(5, 'e'), "ogg"));
    EXPECT_EQ(0u, audio.getSourceCount());
    // The number is the level as captured: 3 lies between the 2 of LogWarning and the 4 of
    // LogCritical seen in the logger test.
    EXPECT_TRUE(log.contains("|3|Cannot decode junk.ogg"));
    EXPECT_TRUE(log.contains("|3|Cannot decode junk.wav"));
}

TEST_F(AudioSystemTest, HandlersCannotCreateOrReleaseSources)
{
    Source* source = audio.createFromMemory("host", toneWav(0.1), "wav");
    ASSERT_TRUE(source);
    const std::vector<char> wav = toneWav(0.05);
    std::atomic<int> attempts{0};
    std::atomic<Source*> created{nullptr};
    // The first call tries both forbidden operations from the update thread, and later calls only
    // count. Set before the handler is registered, as the update thread reads it without a lock.
    recorder.whileUpdating = [&](Source& self) {
        if (attempts++ == 0) {
            created = audio.createFromMemory("inner", wav, "wav");
            audio.release(&self);
        }
    };
    source->registerEventHandler(&recorder);
    // A second attempt means the first callback has returned and the source was updated again, so
    // it outlived the release tried from inside.
    ASSERT_TRUE(waitFor([&] { return attempts > 1; }));
    EXPECT_EQ(nullptr, created.load());
    EXPECT_EQ(source, audio.getSourceByName("host"));
    EXPECT_EQ(nullptr, audio.getSourceByName("inner"));
    EXPECT_TRUE(log.contains("not created on the update thread"));
    EXPECT_TRUE(log.contains("not released on the update thread"));
    audio.releaseAllSources(); // before the handler's captures go
}

TEST_F(AudioSystemTest, ReleaseAllAndShutDownLeaveNoSources)
{
    for (const char* name : {"a", "b", "c"}) {
        Source* source = audio.createFromMemory(name, toneWav(0.5), "wav");
        ASSERT_TRUE(source);
        source->registerEventHandler(&recorder);
        source->play2d(true);
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), audio.getSourceNames());
    audio.releaseAllSources();
    EXPECT_EQ(0u, audio.getSourceCount());
    // The one recorder watches all three sources and is told of each release.
    EXPECT_EQ(3, recorder.releases);

    ASSERT_TRUE(audio.createFromMemory("d", toneWav(0.5), "wav"));
    // Waits for a non-zero value first, otherwise the zero expected after shutDown would prove
    // nothing.
    EXPECT_TRUE(waitFor([&] { return audio.getUpdateThreadCpuNs() > 0; }));
    audio.shutDown();
    EXPECT_FALSE(audio.isInitialized());
    EXPECT_EQ(0u, audio.getSourceCount());
    EXPECT_EQ(0, audio.getUpdateThreadCpuNs());
    EXPECT_FALSE(audio.createFromMemory("e", toneWav(0.1), "wav")) << "no device open";
    ASSERT_TRUE(audio.initialize()) << "a device opens again after shutDown";
    EXPECT_TRUE(audio.createFromMemory("f", toneWav(0.1), "wav"));
}

TEST_F(AudioSystemTest, ListenerAcceptsPositionAndDirection)
{
    const float position[3] = {1.0f, 2.0f, 3.0f};
    // One direction is longer than a unit vector and the other has no length at all, so it cannot
    // be normalised. Neither may lead to a logged OpenAL error.
    const float direction[3] = {0.0f, 0.0f, -2.0f};
    const float none[3] = {0.0f, 0.0f, 0.0f};
    audio.setListener(position, direction);
    audio.setListener(position, none);
    EXPECT_FALSE(log.contains("OpenAL Error"));
}

TEST(AudioLogger, DeliversToRegisteredReceiversAboveTheLevel)
{
    LogCapture first, second;
    // The logger is shared by the whole process, so the test takes out both receivers again and
    // leaves the level at LogDebug for the tests that follow.
    Logger& logger = Logger::instance();
    logger.registerLogReceiver(&first, "first");
    logger.registerLogReceiver(&second, "second");
    EXPECT_TRUE(logger.isLogReceiverRegistered("first"));
    logger.log("Kit", "both", LogWarning);
    logger.unRegisterLogReceiver("second");
    EXPECT_FALSE(logger.isLogReceiverRegistered("second"));
    // From here on a warning is below the level and gets dropped, while LogCritical is above it
    // and passes.
    logger.setLogLevel(LogError);
    logger.log("Kit", "dropped", LogWarning);
    logger.log("Kit", "kept", LogCritical);
    logger.setLogLevel(LogDebug);
    logger.unRegisterLogReceiver("first");
    logger.log("Kit", "after", LogCritical);

    // Neither receiver may have "after", as both were unregistered by then. The lines are read
    // without the lock because the logging was done on this same thread.
    EXPECT_EQ((std::vector<std::string>{"Kit|2|both", "Kit|4|kept"}), first.lines);
    EXPECT_EQ((std::vector<std::string>{"Kit|2|both"}), second.lines);
}
