/*
 * Lays out a short tune of four tones and judges whether a captured output plays its intro and
 * then its loop section without a slip. The same layout must go into the signal and the
 * comparison, since it alone says which frames may be heard. The comparison builds the expected
 * sequence from the decoded file, finds where the capture lines up with it, fits one gain over the
 * whole length and reports the worst remaining difference. Failures come back in the result's
 * message, with found left false.
 */
#include "LoopCheck.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace LoopCheck {

Layout standardLayout(int rate)
{
    // At 44100 the boundaries are 22050, 30870, 52920 and 61740, so the section is 22050 frames
    // long.
    Layout layout;
    layout.introEnd = rate / 2;
    layout.loopStart = layout.introEnd + rate / 5;
    layout.loopEnd = layout.loopStart + rate / 2;
    layout.total = layout.loopEnd + rate / 5;
    return layout;
}

std::vector<float> makeSignal(const Layout& layout, int rate)
{
    // Each stretch has a different pitch, so a jump that overruns into a forbidden stretch shows
    // up as a large difference.
    return AudioFixtures::makeTones({{440, layout.introEnd},
                                     {1500, layout.loopStart - layout.introEnd},
                                     {880, layout.loopEnd - layout.loopStart},
                                     {2000, layout.total - layout.loopEnd}},
                                    rate);
}

Result compare(const AudioFixtures::Capture& capture, const std::vector<std::int16_t>& decoded,
               const Layout& layout, std::int64_t loopFrames)
{
    Result result;
    const std::int64_t section = layout.loopEnd - layout.loopStart;
    const std::int64_t length = layout.introEnd + loopFrames;
    if (static_cast<std::int64_t>(decoded.size()) < layout.total) {
        result.message = "decoded file too short";
        return result;
    }
    std::vector<double> expected(static_cast<std::size_t>(length));
    for (std::int64_t k = 0; k < length; ++k) {
        // Past the intro the index wraps inside the section: with the 44100 layout, k = 44100 is
        // 22050 frames after the intro, the remainder is 0, and the second turn starts again at
        // frame 30870.
        const std::int64_t frame =
            k < layout.introEnd ? k : layout.loopStart + (k - layout.introEnd) % section;
        expected[static_cast<std::size_t>(k)] = decoded[static_cast<std::size_t>(frame)] / 32768.0;
    }
    std::vector<double> heard(capture.frames());
    for (std::size_t i = 0; i < heard.size(); ++i)
        heard[i] = capture.samples[i * static_cast<std::size_t>(capture.channels)];

    std::size_t firstSound = 0;
    while (firstSound < heard.size() && std::fabs(heard[firstSound]) < 1e-4)
        ++firstSound;
    if (firstSound == heard.size()) {
        result.message = "the capture is silent";
        return result;
    }
    // Align on the start of the intro: the offset near the first sound that fits best.
    auto fit = [&](std::int64_t start, std::int64_t count, double& gain) {
        double ce = 0.0, ee = 0.0;
        for (std::int64_t k = 0; k < count; ++k) {
            ce += heard[static_cast<std::size_t>(start + k)] * expected[static_cast<std::size_t>(k)];
            ee += expected[static_cast<std::size_t>(k)] * expected[static_cast<std::size_t>(k)];
        }
        // The least-squares gain, which leaves the smallest residual; an all-zero expectation
        // would divide by zero, so it gets gain 0.
        gain = ee > 0.0 ? ce / ee : 0.0;
        double residual = 0.0;
        for (std::int64_t k = 0; k < count; ++k) {
            const double d =
                heard[static_cast<std::size_t>(start + k)] - gain * expected[static_cast<std::size_t>(k)];
            residual += d * d;
        }
        return residual;
    };
    const std::int64_t probe = 4096;
    std::int64_t bestStart = -1;
    double bestResidual = 1e300;
    // The threshold can be crossed a little off the true start, so 64 frames on either side are
    // tried, clamped at the start of the capture.
    for (std::int64_t start = std::max<std::int64_t>(0, std::int64_t(firstSound) - 64);
         start <= std::int64_t(firstSound) + 64; ++start) {
        if (start + probe > static_cast<std::int64_t>(heard.size()))
            break;
        double gain = 0.0;
        const double residual = fit(start, probe, gain);
        if (residual < bestResidual) {
            bestResidual = residual;
            bestStart = start;
        }
    }
    std::ostringstream message;
    // No start is chosen when fewer than 4096 frames follow the first candidate. The length test
    // also keeps the full fit and the loop below inside the capture.
    if (bestStart < 0 || bestStart + length > static_cast<std::int64_t>(heard.size())) {
        message << "capture too short: " << heard.size() << " frames, sound from " << firstSound << ", need "
                << length;
        result.message = message.str();
        return result;
    }
    // The gain is fitted again over the full length, as the probe covered only the first 4096
    // frames.
    fit(bestStart, length, result.gain);
    // The mixer ramps a new voice in over its first samples.
    const std::int64_t settle = 128;
    std::int64_t worstAt = 0;
    result.worstError = 0.0;
    for (std::int64_t k = settle; k < length; ++k) {
        const double d = std::fabs(heard[static_cast<std::size_t>(bestStart + k)] -
                                   result.gain * expected[static_cast<std::size_t>(k)]);
        if (d > result.worstError) {
            result.worstError = d;
            worstAt = k;
        }
    }
    // A capture that does not follow the expected tones correlates weakly with them, so its gain
    // falls near zero or below.
    result.found = result.gain > 0.1;
    message << "sound starts at frame " << bestStart << ", gain " << result.gain << ", worst difference "
            << result.worstError << " at frame " << worstAt << " of the expected " << length;
    result.message = message.str();
    return result;
}

} // namespace LoopCheck
