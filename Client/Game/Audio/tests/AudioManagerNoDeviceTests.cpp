// A device that OpenAL lists but cannot open: here the wave-file writer aimed at a folder
// that does not exist.
#include "AudioManager.h"

#include "AudioTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

using Kest::AudioManager;
using namespace std::chrono_literals;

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
    EXPECT_FALSE(manager.init(1));
    EXPECT_FALSE(env.logged("Audio init: ")) << "only one device";

    EXPECT_EQ("", manager.playSound("click.wav", "General"));
    EXPECT_EQ("", manager.playNamedSound("long.wav", "General", true));
    manager.playMusic("theme.ogg", "General");
    EXPECT_EQ(nullptr, manager.getMusicSource());
    EXPECT_EQ(0u, manager.getAudioSystem().getSourceCount());
}
