// Renders through OpenAL Soft's wave-file writer and checks the written samples, so the
// loop ranges are proved on what a listener would hear.
#include "Audio/AudioSystem.h"

#include "AudioFixtures.h"
#include "LoopCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

using namespace Audio;
using namespace std::chrono_literals;

namespace {

const int kRate = 44100;

// Sets the range that follows the intro once the intro's jump has been heard, the way the
// client's music steps its ranges.
class LoopStepper : public SourceEventHandler {
public:
    LoopStepper(std::int64_t sectionStart, std::int64_t sectionEnd) : mStart(sectionStart), mEnd(sectionEnd)
    {
    }
    void onUpdate(Source& source) override
    {
        if (!mStepped && source.getPosition() >= mStart) {
            source.setLoopRange(mEnd, mStart);
            mStepped = true;
        }
    }
    bool stepped() const { return mStepped; }

private:
    const std::int64_t mStart, mEnd;
    std::atomic<bool> mStepped{false};
};

// Plays the file once into the writer; empty when the capture holds intro then section to
// the sample, else what was wrong.
std::string captureOnce(const std::vector<char>& ogg, const LoopCheck::Layout& layout,
                        const std::string& capturePath)
{
    AudioSystem audio;
    if (!audio.initialize())
        return "no wave writer";
    Source* source = audio.createFromMemory("music", ogg, "ogg");
    if (!source)
        return "no source";
    LoopStepper stepper(layout.loopStart, layout.loopEnd);
    source->registerEventHandler(&stepper);
    source->setLoopRange(layout.introEnd, layout.loopStart);
    if (!source->play2d(true))
        return "does not play";
    // The intro and two and a half turns of the section.
    std::this_thread::sleep_for(std::chrono::milliseconds(
        1000 * (layout.introEnd + 5 * (layout.loopEnd - layout.loopStart) / 2) / kRate + 150));
    if (!stepper.stepped())
        return "the section was never reached";
    audio.shutDown(); // the writer completes the file when the device closes

    AudioFixtures::Capture capture;
    std::string error;
    if (!AudioFixtures::readCapture(capturePath, capture, error))
        return error;
    if (capture.rate != kRate)
        return "rate " + std::to_string(capture.rate);
    const LoopCheck::Result result = LoopCheck::compare(capture, AudioFixtures::decodeOgg(ogg), layout,
                                                        2 * (layout.loopEnd - layout.loopStart));
    // A frame off gives a difference of about 0.04.
    return result.found && result.worstError < 0.005 ? std::string() : result.message;
}

} // namespace

TEST(AudioWaveOutput, IntroThenSectionLoopToTheSample)
{
    static AudioFixtures::TempDir dir;
    const std::string capturePath = dir.file("capture.wav");
    AudioFixtures::configureOpenAl(dir, capturePath);
    const LoopCheck::Layout layout = LoopCheck::standardLayout(kRate);
    const std::vector<char> ogg = AudioFixtures::makeOgg(LoopCheck::makeSignal(layout, kRate), kRate, {});

    // The writer plays in real time: a machine too busy to run the update thread for a
    // fifth of a second starves the stream, so one such capture is taken again.
    std::string failure = captureOnce(ogg, layout, capturePath);
    if (!failure.empty()) {
        std::cerr << "first capture: " << failure << "\n";
        failure = captureOnce(ogg, layout, capturePath);
    }
    EXPECT_EQ("", failure);
}
