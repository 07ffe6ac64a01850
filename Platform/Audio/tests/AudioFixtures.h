#pragma once

#include "QorTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

// Sound files made at test time, and readers for what the tests check.
namespace AudioFixtures {

// One stretch of a test signal: a sine of `frequency` Hz for `frames` frames.
struct ToneSection {
    double frequency;
    std::int64_t frames;
};

// Mono samples in -1..1: the sections one after another, amplitude 0.5, each starting at
// phase 0 so the boundaries sit at known frames.
std::vector<float> makeTones(const std::vector<ToneSection>& sections, int rate);

// An Ogg Vorbis file (libvorbisenc) of interleaved samples carrying the given user
// comments.
std::vector<char> makeOgg(const std::vector<float>& samples, int rate,
                          const std::vector<std::string>& comments, int channels = 1);

// A 16-bit PCM RIFF WAVE file.
std::vector<char> makeWav(const std::vector<std::int16_t>& interleaved, int channels, int rate);

// Every frame of an Ogg Vorbis file as vorbisfile decodes it (interleaved 16-bit).
std::vector<std::int16_t> decodeOgg(const std::vector<char>& bytes, int* channels = nullptr);

// A captured WAVE file (16-bit or 32-bit float PCM, plain or extensible header), as
// floats in -1..1, interleaved.
struct Capture {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;
    std::size_t frames() const { return channels ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};
bool readCapture(const std::string& path, Capture& out, std::string& error);

// The dominant one of the candidate frequencies in samples[begin, begin + count) of one
// channel (Goertzel power), for checks that need no sample alignment.
double dominantFrequency(const std::vector<float>& mono, std::size_t begin, std::size_t count, int rate,
                         const std::vector<double>& candidates);

// A scratch folder that also writes the tests' files into itself.
class TempDir : public QorTest::TempDir {
public:
    TempDir() : QorTest::TempDir("qor-audio") {}
    void write(const std::string& name, const std::vector<char>& bytes) const;
    void write(const std::string& name, const std::string& text) const;
};

// Points OpenAL Soft at its wave-file writer (or its null output when `waveFile` is empty)
// with 44.1 kHz 16-bit stereo output and no dither or limiter. Call before any OpenAL
// call of the process: OpenAL Soft reads its configuration once.
void configureOpenAl(const TempDir& dir, const std::string& waveFile);

} // namespace AudioFixtures
