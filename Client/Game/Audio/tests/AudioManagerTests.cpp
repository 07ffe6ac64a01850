/*
 * Tests how the audio manager reads loop ranges, opens its device, names and releases sounds,
 * changes tracks and filters log messages. The two range tests call static functions and need no
 * device. The others share one Ogre environment but get a fresh manager for each test, whose
 * device stays closed until the test calls open(), init or the background opening. Fades and range
 * steps happen on the update thread, so tests poll with waitFor, while the next track starts only
 * when pumpMainThread or a frame of the root runs on the main thread.
 */
#include "AudioManager.h"

#include "AudioTestSupport.h"
#include "QorTestSupport.h"

#include <OgreException.h>
#include <OgreRoot.h>
#include <OgreVector3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

using Kest::AudioManager;
using namespace std::chrono_literals;

namespace {

const std::string kGroup = "General";

using QorTest::waitFor;

// The counter at the end of a unique sound name.
unsigned long counterOf(const std::string& uniqueName)
{
    // "click.wav/General/12" gives 12. The last slash is the one searched for, so slashes in the
    // file name do no harm. An empty name makes stoul throw, which fails the test.
    return std::stoul(uniqueName.substr(uniqueName.rfind('/') + 1));
}

class AudioManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, so the folder with the OpenAL settings stays until the program ends, longer than
        // the environment and the managers that run with it.
        static AudioFixtures::TempDir config;
        AudioFixtures::configureOpenAl(config, "");
        env = new OgreAudioEnvironment(standardSounds());
    }
    static void TearDownTestSuite()
    {
        delete env;
        env = nullptr;
    }

    void SetUp() override
    {
        // The log is cleared before the manager is built, so whatever the manager logs from its
        // construction on counts for the current test.
        env->clearLog();
        manager = std::make_unique<AudioManager>();
        // With no pause between attempts, a device that fails to open does not slow the suite
        // down.
        manager->setInitRetryDelay(0ms);
    }
    // The manager is a singleton, so this one has to be gone before the next test builds its own.
    void TearDown() override { manager.reset(); }

    void open() { ASSERT_TRUE(manager->init(0)); }
    Audio::AudioSystem& kit() { return manager->getAudioSystem(); }
    // A stopped source stays in this list until it is released, so the tests can tell "stopped"
    // from "released".
    bool hasSource(const std::string& name) const
    {
        const std::vector<std::string> names = manager->getAudioSystem().getSourceNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    static OgreAudioEnvironment* env;
    std::unique_ptr<AudioManager> manager;
};

OgreAudioEnvironment* AudioManagerTest::env = nullptr;

} // namespace

TEST(AudioManagerRanges, ReadsTheKestComment)
{
    typedef AudioManager::LoopRanges R;
    // Empty fields are skipped and the numbers are taken in pairs. A left-over third field is not
    // read, so "1|2|x" still gives one range, while in "1|2|x|4" the bad number belongs to a pair
    // and the whole list is dropped. Signs are allowed; a blank or a number too large for 32 bits
    // is not. The key must begin its line in capitals, and the first such line counts, so the
    // later "7|8" is ignored.
    const struct {
        const char* comments;
        R expected;
    } cases[] = {
        {"KEST=0|100|200|300\n", R{{0, 100}, {200, 300}}},
        {"TITLE=Theme\nKEST=1|2\n", R{{1, 2}}},
        {"\n\nKEST=||5|||6|\n\nKEST=7|8\n", R{{5, 6}}},
        {"KEST=1|2|3", R{{1, 2}}},
        {"KEST=1|2|x", R{{1, 2}}},
        {"KEST=-5|+7", R{{-5, 7}}},
        {"KEST=0|10|20|30|40|50", R{{0, 10}, {20, 30}, {40, 50}}},
        {"KEST=a|b", R{}},
        {"KEST=1|2|x|4", R{}},
        {"KEST=1|99999999999", R{}},
        {"KEST=1 |2", R{}},
        {"", R{}},
        {"XKEST=1|2\nkest=1|2\n", R{}},
        {"KEST=", R{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, AudioManager::parseLoopRanges(c.comments)) << c.comments;
}

TEST(AudioManagerRanges, StepsFromTheIntroToRandomSections)
{
    typedef AudioManager::LoopRanges R;
    const R two{{0, 100}, {200, 300}};
    const R three{{0, 100}, {200, 300}, {400, 500}};
    const R one{{100, 200}};
    // A step is reached when the position lies inside the current range, whose end is exclusive.
    // The loop end is then the end of that range and the restart is the start of the next one. The
    // next range is picked from those after the intro: with three ranges and random 5 it is 1 + 5
    // % 2 = 2, so playback jumps from 100 to 400. "finished" means that the range now loops onto
    // itself and no other can follow.
    const struct {
        const char* what;
        R ranges;
        std::uint32_t current;
        std::int64_t position;
        // The random number is handed in instead of drawn inside, which makes the choice
        // repeatable here.
        int random;
        bool reached;
        std::uint32_t next;
        std::int64_t loopEnd, loopRestart;
        bool finished;
    } cases[] = {
        {"intro of two", two, 0, 50, 7, true, 1, 100, 200, false},
        {"before the section", two, 1, 150, 7, false, 0, 0, 0, false},
        {"in the section of two: last step", two, 1, 250, 7, true, 1, 300, 200, true},
        {"intro of three, first section", three, 0, 10, 0, true, 1, 100, 200, false},
        {"intro of three, second section", three, 0, 10, 1, true, 2, 100, 400, false},
        {"random wraps over the sections", three, 0, 10, 5, true, 2, 100, 400, false},
        {"section 2 of three goes on", three, 2, 450, 0, true, 1, 500, 200, false},
        // Range 1 was chosen while range 2 plays: nothing moves until range 1 is heard.
        {"chosen range behind the position", three, 1, 450, 1, false, 0, 0, 0, false},
        {"one range, not yet", one, 0, 50, 3, false, 0, 0, 0, false},
        {"one range loops itself", one, 0, 150, 3, true, 0, 200, 100, false},
        {"past the end of the range", one, 0, 200, 3, false, 0, 0, 0, false},
        {"current beyond the list", two, 5, 50, 0, false, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        const AudioManager::RangeStep step =
            AudioManager::stepRanges(c.ranges, c.current, c.position, c.random);
        // For a step that is not reached the remaining expected values are only fillers and are
        // not compared.
        EXPECT_EQ(c.reached, step.reached) << c.what;
        if (!c.reached)
            continue;
        EXPECT_EQ(c.next, step.next) << c.what;
        EXPECT_EQ(c.loopEnd, step.loopEnd) << c.what;
        EXPECT_EQ(c.loopRestart, step.loopRestart) << c.what;
        EXPECT_EQ(c.finished, step.finished) << c.what;
    }
}

TEST_F(AudioManagerTest, WithoutDeviceEveryPlayDoesNothing)
{
    EXPECT_FALSE(manager->isInitialized());
    EXPECT_EQ("", manager->playSound("click.wav", kGroup));
    EXPECT_EQ("", manager->playNamedSound("long.wav", kGroup, true));
    manager->playMusic("theme.ogg", kGroup);
    // Without a device the request is not even recorded. With an open device the name is kept even
    // when the file is missing, as a later test shows.
    EXPECT_EQ("", manager->getMusicName());
    EXPECT_EQ(nullptr, manager->getMusicSource());
    manager->stopMusic();
    manager->stopSound("long.wav/General/1");
    manager->stopAllSounds();
    EXPECT_EQ(0u, kit().getSourceCount());
}

TEST_F(AudioManagerTest, InitChoosesFromDefaultThenOtherDevices)
{
    // An index past the end of the list is refused at once, without an attempt or a pause.
    const std::size_t count = kit().getAvailableDeviceCount();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager->init(static_cast<unsigned>(count + 7)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_FALSE(env->logged("Audio init:"));

    ASSERT_TRUE(manager->init(0));
    const std::vector<std::string> lines = env->logLines();
    const auto devices = std::find(lines.begin(), lines.end(), "Audio devices:");
    ASSERT_NE(lines.end(), devices);
    // Makes sure that a line follows the heading before the next check dereferences it.
    ASSERT_NE(lines.end(), devices + 1);
    EXPECT_EQ(kit().getDefaultDeviceName(), *(devices + 1)) << "the default device is listed first";
    EXPECT_EQ(1u, env->countLogged("Audio init: " + kit().getDefaultDeviceName()));
    EXPECT_TRUE(manager->init(3)) << "an open device stays";
}

TEST_F(AudioManagerTest, DeviceOpenedInTheBackgroundStartsTheMusicAskedForMeanwhile)
{
    // Set before there is any source; the music that starts later has to take this volume over.
    manager->setMusicVolume(0.6f);
    manager->openDeviceInBackground(5);
    // Nothing plays until the main thread has taken the open device.
    manager->playMusic("theme.ogg", kGroup);
    // This cannot race with the opening thread: even if the device is already open, it is taken
    // over in pumpMainThread, which has not run yet.
    EXPECT_FALSE(manager->isInitialized());
    EXPECT_EQ(nullptr, manager->getMusicSource());
    EXPECT_EQ("", manager->playSound("click.wav", kGroup));

    // Pumping is part of the condition, because the pump is what ends the opening state and starts
    // the remembered track.
    ASSERT_TRUE(waitFor([&] {
        manager->pumpMainThread();
        return !manager->isOpeningDevice();
    }));
    EXPECT_TRUE(manager->isInitialized());
    Audio::Source* music = manager->getMusicSource();
    ASSERT_TRUE(music);
    EXPECT_EQ("theme.ogg", manager->getMusicName());
    EXPECT_TRUE(music->isPlaying());
    EXPECT_FLOAT_EQ(0.6f, music->getVolume());
    EXPECT_EQ(1u, env->countLogged("Audio init: " + kit().getDefaultDeviceName()));
    EXPECT_NE("", manager->playSound("click.wav", kGroup));
}

TEST_F(AudioManagerTest, MusicStoppedWhileTheDeviceOpensDoesNotStart)
{
    manager->openDeviceInBackground(5);
    manager->playMusic("theme.ogg", kGroup);
    // Takes back the remembered request, so the pump below finds a device but no track to start.
    manager->stopMusic();
    ASSERT_TRUE(waitFor([&] {
        manager->pumpMainThread();
        return !manager->isOpeningDevice();
    }));
    EXPECT_TRUE(manager->isInitialized());
    EXPECT_EQ(nullptr, manager->getMusicSource());
}

TEST_F(AudioManagerTest, UniqueNamesCountPerOperation)
{
    open();
    const std::string first = manager->playSound("click.wav", kGroup);
    const std::string second = manager->playSound("click.wav", kGroup);
    EXPECT_EQ(0u, first.find("click.wav/General/"));
    // A name is built as file, group and number, joined by slashes. Two plays of one file
    // therefore differ only in the number.
    EXPECT_EQ(first.substr(0, first.rfind('/')), second.substr(0, second.rfind('/')));
    EXPECT_EQ(counterOf(first) + 1, counterOf(second));
    EXPECT_TRUE(hasSource(first));
    EXPECT_TRUE(hasSource(second));

    const std::string named = manager->playNamedSound("long.wav", kGroup, false);
    const std::string namedAgain = manager->playNamedSound("long.wav", kGroup, true);
    EXPECT_EQ(0u, named.find("long.wav/General/"));
    EXPECT_EQ(counterOf(named) + 1, counterOf(namedAgain));
    // A missing sound still uses up a number.
    const std::string missing = manager->playSound("missing.wav", kGroup);
    EXPECT_EQ(counterOf(second) + 1, counterOf(missing));
    EXPECT_FALSE(hasSource(missing));
}

TEST_F(AudioManagerTest, MissingPlaceholderAndNamelessSounds)
{
    open();
    // Sources are counted against this baseline; of the calls below, a single one, the named
    // click.wav, may add to it.
    const std::size_t before = kit().getSourceCount();
    EXPECT_EQ("", manager->playSound("", kGroup));
    EXPECT_EQ("", manager->playNamedSound("", kGroup, true));
    // No extension: nothing to choose a decoder by.
    EXPECT_EQ("", manager->playSound("noext", kGroup));
    EXPECT_EQ("", manager->playNamedSound("noext", kGroup, false));
    // The 5-byte placeholder of a file being downloaded plays nothing.
    const std::string placeholder = manager->playNamedSound("empty.wav", kGroup, true);
    // The caller gets a name although no source was made, so a name that is not empty does not
    // prove that something plays.
    EXPECT_EQ(0u, placeholder.find("empty.wav/General/"));
    EXPECT_EQ(0u, manager->getNamedSoundCount());
    // A sound in another group is found there.
    EXPECT_FALSE(manager->playNamedSound("click.wav", "NoSuchGroup", false).empty());
    EXPECT_EQ(before + 1, kit().getSourceCount());
    // Missing files: the one-shot play skips them, the others let the error through.
    EXPECT_FALSE(manager->playSound("missing.wav", kGroup).empty());
    EXPECT_FALSE(manager->playSound("click.wav", "NoSuchGroup").empty());
    EXPECT_THROW(manager->playNamedSound("missing.wav", kGroup, true), Ogre::Exception);
    EXPECT_THROW(manager->playMusic("missing.ogg", kGroup), Ogre::Exception);
    // The name is recorded before the file is opened, so it survives the exception.
    EXPECT_EQ("missing.ogg", manager->getMusicName());
    // The count has not moved: neither the skipped plays nor the two that threw left a source
    // behind.
    EXPECT_EQ(before + 1, kit().getSourceCount());
}

TEST_F(AudioManagerTest, UndecodableSoundReachesTheEngineLog)
{
    open();
    // The play returns its unique name even when decoding fails. The kit's error carries that name
    // and reaches the engine log through the manager, which is a receiver of the kit's logger.
    const std::string name = manager->playSound("bad.ogg", kGroup);
    EXPECT_FALSE(name.empty());
    EXPECT_FALSE(hasSource(name));
    EXPECT_TRUE(env->logged("Cannot decode " + name));
}

TEST_F(AudioManagerTest, FinishedOneShotsAreReleasedByTheNextPlay)
{
    open();
    const std::string click = manager->playSound("click.wav", kGroup);
    Audio::Source* source = kit().getSourceByName(click);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->isPlaying());
    // Using the pointer here is sound because a finished source is not deleted until a later play
    // on this thread.
    ASSERT_TRUE(waitFor([&] { return source->isStopped(); }));
    // The source can already read as stopped a moment before the manager has been told, and the
    // next play releases what it has been told of.
    std::this_thread::sleep_for(40ms); // the stop notification
    EXPECT_TRUE(hasSource(click)) << "released only on the main thread's next play";
    // Even a play that finds no file releases the finished sounds first.
    manager->playSound("missing.wav", kGroup);
    EXPECT_FALSE(hasSource(click));
}

TEST_F(AudioManagerTest, NamedSoundsVolumesAndStops)
{
    open();
    const std::string loop = manager->playNamedSound("long.wav", kGroup, true);
    const std::string loop2 = manager->playNamedSound("click.wav", kGroup, true);
    const std::string once = manager->playNamedSound("long.wav", kGroup, false);
    // Three sounds were started, but only the two looping ones are kept as named sounds; the
    // one-shot is left to finish by itself.
    EXPECT_EQ(2u, manager->getNamedSoundCount());
    Audio::Source* looping = kit().getSourceByName(loop);
    ASSERT_TRUE(looping);
    EXPECT_TRUE(looping->isLooping());
    EXPECT_FLOAT_EQ(1.0f, looping->getVolume());

    manager->setSoundVolume(0.3f);
    EXPECT_FLOAT_EQ(0.3f, manager->getSoundVolume());
    EXPECT_FLOAT_EQ(0.3f, looping->getVolume()) << "looping sounds take the volume at once";
    EXPECT_FLOAT_EQ(1.0f, kit().getSourceByName(once)->getVolume()) << "a playing one-shot keeps its own";
    // Another file: the two operations count separately, so their names can coincide.
    const std::string later = manager->playSound("other.ogg", kGroup);
    // A sound started after the change takes the new volume from its beginning.
    EXPECT_FLOAT_EQ(0.3f, kit().getSourceByName(later)->getVolume());

    // Neither call may change anything: the first name belongs to a one-shot and the second to no
    // sound.
    manager->stopSound(once);
    manager->stopSound("nothing/General/1");
    EXPECT_TRUE(hasSource(once)) << "stopSound leaves one-shots alone";
    EXPECT_EQ(2u, manager->getNamedSoundCount());
    manager->stopSound(loop);
    EXPECT_FALSE(hasSource(loop));
    EXPECT_EQ(1u, manager->getNamedSoundCount());
    // Music is started here so that the last check can show that stopAllSounds leaves it alone.
    manager->playMusic("other.ogg", kGroup);
    manager->stopAllSounds();
    EXPECT_FALSE(hasSource(loop2));
    EXPECT_EQ(0u, manager->getNamedSoundCount());
    EXPECT_TRUE(hasSource(once));
    EXPECT_TRUE(hasSource("BGM")) << "the music is not a named sound";
}

TEST_F(AudioManagerTest, MusicStartsWithItsRangesAndIsNotRestarted)
{
    open();
    const LoopCheck::Layout layout = LoopCheck::standardLayout(kTestRate);
    manager->setMusicVolume(0.8f);
    manager->playMusic("theme.ogg", kGroup);
    Audio::Source* music = manager->getMusicSource();
    ASSERT_TRUE(music);
    EXPECT_EQ("BGM", music->getName());
    EXPECT_EQ("theme.ogg", manager->getMusicName());
    EXPECT_EQ(kGroup, manager->getMusicGroup());
    EXPECT_TRUE(music->isPlaying());
    EXPECT_TRUE(music->isLooping());
    EXPECT_FLOAT_EQ(0.8f, music->getVolume());
    // The first range step is made at the start already: the intro's end leads to the start of the
    // section, before the update thread has had to act.
    std::int64_t end = 0, restart = 0;
    music->getLoopRange(end, restart);
    EXPECT_EQ(layout.introEnd, end);
    EXPECT_EQ(layout.loopStart, restart);

    // Asking for the track that is playing changes nothing: the source stays the same and no fade
    // begins.
    manager->playMusic("theme.ogg", kGroup);
    EXPECT_EQ(music, manager->getMusicSource());
    EXPECT_FALSE(manager->isFading());
    manager->setMusicVolume(0.4f);
    EXPECT_FLOAT_EQ(0.4f, music->getVolume());
}

TEST_F(AudioManagerTest, RangesStepOnTheUpdateThread)
{
    open();
    const LoopCheck::Layout layout = LoopCheck::standardLayout(kTestRate);
    manager->playMusic("theme.ogg", kGroup);
    Audio::Source* music = manager->getMusicSource();
    ASSERT_TRUE(music);
    bool sawSection = false;
    // Samples the position every 5 ms for 1.8 s, long enough to get from the intro into the
    // section.
    const auto stop = std::chrono::steady_clock::now() + 1800ms;
    while (std::chrono::steady_clock::now() < stop) {
        const std::int64_t position = music->getPosition();
        // The stretch between the intro's end and the section's start must be jumped over, so no
        // sample may fall into it.
        EXPECT_FALSE(position >= layout.introEnd && position < layout.loopStart) << position;
        EXPECT_LE(position, layout.loopEnd);
        sawSection = sawSection || position >= layout.loopStart;
        std::this_thread::sleep_for(5ms);
    }
    // Without this the test would also pass if the music never left the intro.
    EXPECT_TRUE(sawSection);
    std::int64_t end = 0, restart = 0;
    music->getLoopRange(end, restart);
    // Once the section is heard, the loop runs from its own end back to its own start, the last
    // step for a list of two ranges.
    EXPECT_EQ(layout.loopEnd, end);
    EXPECT_EQ(layout.loopStart, restart);
}

TEST_F(AudioManagerTest, MusicWithoutNumbersLoopsWhole)
{
    open();
    manager->playMusic("letters.ogg", kGroup);
    Audio::Source* music = manager->getMusicSource();
    ASSERT_TRUE(music);
    // The two start out different, so finding them equal shows that getLoopRange has written them.
    std::int64_t end = 1, restart = 2;
    music->getLoopRange(end, restart);
    EXPECT_EQ(end, restart) << "no range";
    std::int64_t last = 0, highest = 0;
    bool wrapped = false;
    waitFor(
        [&] {
            const std::int64_t now = music->getPosition();
            highest = std::max(highest, now);
            // The position only moves forward within one pass, so a smaller value than the last
            // one means that the track has begun again.
            wrapped = wrapped || now < last;
            last = now;
            return wrapped;
        },
        2500ms);
    EXPECT_TRUE(wrapped);
    EXPECT_GT(highest, LoopCheck::standardLayout(kTestRate).loopEnd) << "the tail plays too";
}

TEST_F(AudioManagerTest, FadeThenTheNextTrackOnTheMainThread)
{
    open();
    manager->setFadeDuration(300ms);
    manager->setMusicVolume(0.5f);
    manager->playMusic("theme.ogg", kGroup);
    Audio::Source* first = manager->getMusicSource();
    ASSERT_TRUE(first);
    manager->playMusic("other.ogg", kGroup);
    EXPECT_TRUE(manager->isFading());
    // The current name is cleared as soon as the fade begins; the next track's name appears only
    // when that track starts.
    EXPECT_EQ("", manager->getMusicName());

    // Volume falls from 0.5 by a whole unit per fade length: 0 after half of it, never below.
    float last = 0.5f;
    bool sawBetween = false;
    ASSERT_TRUE(waitFor([&] {
        const float volume = first->getVolume();
        EXPECT_LE(volume, last);
        EXPECT_GE(volume, 0.0f);
        // At least one value strictly between the ends shows a gradual fall and not a single drop
        // to zero.
        sawBetween = sawBetween || (volume > 0.0f && volume < 0.5f);
        last = volume;
        return first->isStopped();
    }));
    EXPECT_TRUE(sawBetween);
    EXPECT_FLOAT_EQ(0.0f, last);
    EXPECT_FALSE(manager->isFading());
    // The update thread leaves the next track to the main thread.
    std::this_thread::sleep_for(50ms);
    // The faded source is still held as the music although it is silent, and the waiting track has
    // not been started.
    EXPECT_EQ(first, manager->getMusicSource());
    EXPECT_EQ("", manager->getMusicName());

    manager->pumpMainThread();
    Audio::Source* second = manager->getMusicSource();
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_EQ("other.ogg", manager->getMusicName());
    EXPECT_TRUE(second->isPlaying());
    // The new track begins at the set music volume and not at the level to which the old one had
    // faded.
    EXPECT_FLOAT_EQ(0.5f, second->getVolume());
    manager->pumpMainThread();
    EXPECT_EQ(second, manager->getMusicSource()) << "started once";
}

TEST_F(AudioManagerTest, FramesOfTheRootRunTheMainThreadWork)
{
    open();
    manager->setFadeDuration(100ms);
    manager->playMusic("theme.ogg", kGroup);
    Audio::Source* first = manager->getMusicSource();
    manager->playMusic("next.ogg", kGroup);
    // No frame runs during this wait, so the track change that follows is due to the frames fired
    // below.
    ASSERT_TRUE(waitFor([&] { return first->isStopped(); }));
    ASSERT_TRUE(waitFor([&] {
        // The manager does its main-thread work when the root announces a frame; the test never
        // calls pumpMainThread itself.
        Ogre::Root::getSingleton()._fireFrameStarted();
        return manager->getMusicName() == "next.ogg";
    }));
}

TEST_F(AudioManagerTest, SwitchingDuringAFadeStartsTheNewestAtOnce)
{
    open();
    // Two seconds, so that the third request surely falls within the fade.
    manager->setFadeDuration(2000ms);
    manager->playMusic("theme.ogg", kGroup);
    Audio::Source* first = manager->getMusicSource();
    manager->playMusic("other.ogg", kGroup);
    ASSERT_TRUE(manager->isFading());
    manager->playMusic("next.ogg", kGroup);
    Audio::Source* newest = manager->getMusicSource();
    ASSERT_TRUE(newest);
    EXPECT_NE(first, newest);
    EXPECT_EQ("next.ogg", manager->getMusicName());
    EXPECT_FALSE(manager->isFading());
    EXPECT_TRUE(newest->isPlaying());
    EXPECT_TRUE(first->isStopped()) << "the track cut short falls silent";
    // The track that was waiting, "other.ogg", has been replaced; pumping must not bring it back.
    manager->pumpMainThread();
    EXPECT_EQ(newest, manager->getMusicSource());
}

TEST_F(AudioManagerTest, StopMusicFadesOutAndStays)
{
    open();
    manager->setFadeDuration(150ms);
    manager->playMusic("other.ogg", kGroup);
    Audio::Source* music = manager->getMusicSource();
    manager->stopMusic();
    EXPECT_TRUE(manager->isFading());
    ASSERT_TRUE(waitFor([&] { return music->isStopped(); }));
    // No track is waiting after stopMusic, so the pump starts nothing and the silent source stays
    // as the music source.
    manager->pumpMainThread();
    EXPECT_EQ(music, manager->getMusicSource());
    EXPECT_EQ("", manager->getMusicName());
    // An empty name while music plays fades it out as well.
    manager->playMusic("", kGroup);
    EXPECT_TRUE(manager->isFading());
}

TEST_F(AudioManagerTest, PlaceholderMusicKeepsItsNames)
{
    open();
    // The placeholder yields no source, yet name and group are recorded, so a file that arrives
    // later can be recognised as the current music.
    manager->playMusic("empty.ogg", kGroup);
    EXPECT_EQ(nullptr, manager->getMusicSource());
    EXPECT_EQ("empty.ogg", manager->getMusicName());
    EXPECT_EQ(kGroup, manager->getMusicGroup());
    // Once the real file is there, the same call starts it.
    manager->playMusic("other.ogg", kGroup);
    // With no source playing there is nothing to fade out, so the track starts within the call.
    EXPECT_TRUE(manager->getMusicSource());
}

TEST_F(AudioManagerTest, LogFilterPassesErrorsButNotInvalidOperations)
{
    // Errors and critical messages pass, lower levels do not. An error is held back when it ends
    // in "Invalid Operation."; the last row has that text in the middle and therefore passes.
    const struct {
        const char* message;
        Audio::LogLevel level;
        bool logged;
    } cases[] = {
        {"play of BGM: OpenAL Error: Invalid Operation.", Audio::LogError, false},
        {"play of BGM: OpenAL Error: Invalid Value.", Audio::LogError, true},
        {"Cannot decode x.ogg: not an Ogg Vorbis stream.", Audio::LogCritical, true},
        {"Opened audio device: x", Audio::LogInfo, false},
        {"a warning", Audio::LogWarning, false},
        {"OpenAL Error: Invalid Operation. and more", Audio::LogError, true},
    };
    for (const auto& c : cases) {
        env->clearLog();
        // The return value is true for messages that are held back as well.
        EXPECT_TRUE(manager->onLogMessage("Source", c.message, c.level, 0.0));
        EXPECT_EQ(c.logged, env->logged(c.message)) << c.message;
    }
    // Through the kit's logger, where the manager is registered as "File".
    env->clearLog();
    Audio::Logger::instance().log("Source", "x: OpenAL Error: Out of Memory.", Audio::LogError);
    EXPECT_TRUE(env->logged("x: OpenAL Error: Out of Memory."));
}

TEST_F(AudioManagerTest, ShutdownSilencesAndDetaches)
{
    open();
    manager->playMusic("theme.ogg", kGroup);
    manager->playNamedSound("long.wav", kGroup, true);
    // The listener is placed so that shutdown runs with music, a looping sound and a moved
    // listener all in use.
    manager->setListener(Ogre::Vector3(1, 2, 3), Ogre::Vector3(0, 0, -1));
    EXPECT_TRUE(Audio::Logger::instance().isLogReceiverRegistered("File"));
    manager.reset();
    EXPECT_FALSE(Audio::Logger::instance().isLogReceiverRegistered("File"));
    // Taking everything down while it still plays must not cause an OpenAL error, which a wrong
    // order of release could do.
    EXPECT_FALSE(env->logged("OpenAL Error"));
    // A new manager (the singleton slot is free again) opens the device afresh.
    manager = std::make_unique<AudioManager>();
    EXPECT_TRUE(manager->init(0));
}
