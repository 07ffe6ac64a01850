// A device that OpenAL lists but cannot open: here the wave-file writer aimed at a folder
// that does not exist.
#include "AudioManager.h"

#include "AudioTestSupport.h"
#include "QorTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using Kest::AudioManager;
using namespace std::chrono_literals;

// Index 0 stands for the default device, which is tried five times before init gives up. With
// pauses of 20 ms between the attempts, the four pauses set the lower bound of 80 ms.
TEST(AudioManagerNoDevice, RetriesTheDefaultThenRunsWithoutSound)
{
    static AudioFixtures::TempDir dir;
    AudioFixtures::configureOpenAl(dir, dir.file("missing-folder/capture.wav"));
    OgreAudioEnvironment env(standardSounds());

    AudioManager manager;
    manager.setInitRetryDelay(20ms);
    ASSERT_EQ(1u, manager.getAudioSystem().getAvailableDeviceCount());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager.init(0));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(5u, env.countLogged("Audio init: ")) << "five attempts at the default device";
    EXPECT_GE(took, 80ms) << "four pauses between them";
    EXPECT_LT(took, 1000ms);
    EXPECT_TRUE(env.logged("Failed to open audio device")) << "the kit's error reaches the log";

    env.clearLog();
    // Index 1 lies past the single listed device, so init refuses it before making an attempt, and
    // nothing is logged.
    EXPECT_FALSE(manager.init(1));
    EXPECT_FALSE(env.logged("Audio init: ")) << "only one device";

    // After the failed init the plays return empty names and create no source, and none of them
    // throws.
    EXPECT_EQ("", manager.playSound("click.wav", "General"));
    EXPECT_EQ("", manager.playNamedSound("long.wav", "General", true));
    manager.playMusic("theme.ogg", "General");
    EXPECT_EQ(nullptr, manager.getMusicSource());
    EXPECT_EQ(0u, manager.getAudioSystem().getSourceCount());
}

TEST(AudioManagerNoDevice, AttemptsInTheBackgroundLeaveTheCallerFree)
{
    static AudioFixtures::TempDir dir;
    AudioFixtures::configureOpenAl(dir, dir.file("missing-folder/capture.wav"));
    OgreAudioEnvironment env(standardSounds());
    {
        // Pauses far longer than anything here may take: whoever waited for them would
        // show it.
        auto manager = std::make_unique<AudioManager>();
        // One pause alone is twice the 30 s limit used below, so a caller that waited for even one
        // would fail the check.
        manager->setInitRetryDelay(60s);
        const auto start = std::chrono::steady_clock::now();
        manager->openDeviceInBackground(5);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        EXPECT_TRUE(manager->isOpeningDevice());
        EXPECT_FALSE(manager->isInitialized());
        manager->playMusic("theme.ogg", "General");
        // Pumping while the attempts still run must not start the remembered music.
        manager->pumpMainThread();
        EXPECT_EQ(nullptr, manager->getMusicSource());
        // Going away calls the attempts off instead of sitting out their pauses.
        const auto gone = std::chrono::steady_clock::now();
        manager.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - gone, 30s);
    }
    // Drops what the first manager logged, so that the count of five below belongs to the second
    // one.
    env.clearLog();

    AudioManager manager;
    manager.setInitRetryDelay(20ms);
    manager.openDeviceInBackground(5);
    QorTest::waitFor(
        [&] {
            // The outcome of the background attempts is taken over on the main thread, so the wait
            // has to pump or it would run to its limit.
            manager.pumpMainThread();
            return !manager.isOpeningDevice();
        },
        20s);
    EXPECT_FALSE(manager.isOpeningDevice());
    EXPECT_FALSE(manager.isInitialized());
    EXPECT_EQ(5u, env.countLogged("Audio init: ")) << "five attempts at the default device, the only one";
    EXPECT_TRUE(env.logged("the game goes on without sound"));
    EXPECT_EQ("", manager.playSound("click.wav", "General"));
}
