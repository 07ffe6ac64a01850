// The manager's music rendered through OpenAL Soft's wave-file writer: the "KEST=" ranges
// heard sample for sample, then the fade and the next track.
#include "AudioManager.h"

#include "AudioTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

using Kest::AudioManager;
using namespace std::chrono_literals;

namespace {

// One run into the writer; empty when the capture is right, else what was wrong.
std::string captureOnce(const std::map<std::string, std::vector<char>>& sounds,
                        const std::string& capturePath)
{
    const LoopCheck::Layout layout = LoopCheck::standardLayout(kTestRate);
    const std::int64_t section = layout.loopEnd - layout.loopStart;
    {
        AudioManager manager;
        if (!manager.init(0))
            return "no wave writer";
        manager.setFadeDuration(400ms);
        manager.playMusic("theme.ogg", "General");
        // The intro and two and a half turns of the section, then the switch.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(1000 * (layout.introEnd + 5 * section / 2) / kTestRate));
        manager.playMusic("next.ogg", "General");
        const auto until = std::chrono::steady_clock::now() + 2000ms;
        while (manager.getMusicName() != "next.ogg" && std::chrono::steady_clock::now() < until) {
            manager.pumpMainThread();
            std::this_thread::sleep_for(5ms);
        }
        if (manager.getMusicName() != "next.ogg")
            return "the next track did not start";
        std::this_thread::sleep_for(300ms);
    } // closing the device completes the file

    AudioFixtures::Capture capture;
    std::string error;
    if (!AudioFixtures::readCapture(capturePath, capture, error))
        return error;
    if (capture.rate != kTestRate)
        return "rate " + std::to_string(capture.rate);
    const LoopCheck::Result result =
        LoopCheck::compare(capture, AudioFixtures::decodeOgg(sounds.at("theme.ogg")), layout, 2 * section);
    // A frame off gives a difference of about 0.04.
    if (!result.found || result.worstError >= 0.005)
        return result.message;

    std::vector<float> left(capture.frames());
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = capture.samples[i * static_cast<std::size_t>(capture.channels)];
    auto rms = [&](std::size_t begin, std::size_t count) {
        double sum = 0.0;
        for (std::size_t i = begin; i < begin + count && i < left.size(); ++i)
            sum += left[i] * left[i];
        return std::sqrt(sum / static_cast<double>(count));
    };
    // The next track is what is heard at the end. The manager silences the music before it
    // closes the device, so the capture may end in silence (the longer, the busier the
    // machine): the end is the last sound heard.
    const std::size_t window = 2048;
    std::size_t heardEnd = left.size();
    while (heardEnd > 0 && std::fabs(left[heardEnd - 1]) < 1e-3f)
        --heardEnd;
    if (heardEnd < window * 4)
        return "capture too short";
    if (AudioFixtures::dominantFrequency(left, heardEnd - window, window, kTestRate,
                                         {440, 660, 880, 1500, 2000, 3000}) != 3000.0)
        return "the next track is not heard at the end";
    // Before it, the section's tone fades: where 880 Hz last dominates, the level has
    // fallen well below the level of the loop.
    const std::size_t loopLevelAt = static_cast<std::size_t>(layout.introEnd + section / 2);
    const double loopLevel = rms(loopLevelAt, window);
    std::size_t lastSection = 0;
    for (std::size_t at = loopLevelAt; at + window < left.size(); at += window / 2)
        if (AudioFixtures::dominantFrequency(left, at, window, kTestRate, {880, 3000}) == 880.0 &&
            rms(at, window) > 1e-3)
            lastSection = at;
    if (lastSection <= loopLevelAt)
        return "no section heard after the loop";
    if (rms(lastSection, window) >= loopLevel * 0.5)
        return "the section ends at level " + std::to_string(rms(lastSection, window)) + " of " +
               std::to_string(loopLevel) + ": no fade";
    return "";
}

} // namespace

TEST(AudioManagerWaveOutput, IntroThenLoopThenFadeToTheNextTrack)
{
    static AudioFixtures::TempDir dir;
    const std::string capturePath = dir.file("capture.wav");
    AudioFixtures::configureOpenAl(dir, capturePath);
    const std::map<std::string, std::vector<char>> sounds = standardSounds();
    OgreAudioEnvironment env(sounds);

    // The writer plays in real time: a machine too busy to run the update thread for a
    // fifth of a second starves the stream, so one such capture is taken again.
    std::string failure = captureOnce(sounds, capturePath);
    if (!failure.empty()) {
        std::cerr << "first capture: " << failure << "\n";
        failure = captureOnce(sounds, capturePath);
    }
    EXPECT_EQ("", failure);
}
