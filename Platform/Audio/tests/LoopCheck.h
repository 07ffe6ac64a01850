#pragma once

#include "AudioFixtures.h"

#include <cstdint>
#include <string>
#include <vector>

// A music file laid out as intro, a stretch that must never be heard, the loop section and
// a tail that must never be heard, each a tone of its own; and the check that a captured
// output holds the intro and then the section over and over, sample for sample.
namespace LoopCheck {

struct Layout {
    std::int64_t introEnd;  // the intro is [0, introEnd)
    std::int64_t loopStart; // the section is [loopStart, loopEnd)
    std::int64_t loopEnd;
    std::int64_t total;
};

// 0.5 s intro at 440 Hz, 0.2 s at 1500 Hz, 0.5 s section at 880 Hz, 0.2 s tail at 2000 Hz.
Layout standardLayout(int rate);
std::vector<float> makeSignal(const Layout& layout, int rate);

struct Result {
    bool found = false;
    double worstError = 1.0; // the largest difference, full scale 1, after scaling by the gain
    double gain = 0.0;
    std::string message;
};

// Compares channel 0 of the capture from the first sound on with the decoded file played
// as intro then section, for the intro and `loopFrames` frames after it.
Result compare(const AudioFixtures::Capture& capture, const std::vector<std::int16_t>& decoded,
               const Layout& layout, std::int64_t loopFrames);

} // namespace LoopCheck
