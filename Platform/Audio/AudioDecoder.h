#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Audio {

// Turns the bytes of a sound file into interleaved signed 16-bit frames. A decoder owns its
// bytes and is used by one thread at a time.
class Decoder {
public:
    virtual ~Decoder() = default;

    int getChannels() const { return mChannels; }
    int getFrequency() const { return mFrequency; }
    std::int64_t getTotalFrames() const { return mTotalFrames; }
    // The frame that the next read returns.
    std::int64_t tell() const { return mPosition; }
    // The file's comment text: each comment followed by a line feed; empty when the format
    // has none.
    const std::string& getComments() const { return mComments; }

    // Reads up to `frames` frames into `out` (frames * channels samples) and returns how
    // many were read; fewer only at the end of the data or on a decoding error.
    virtual std::size_t read(std::int16_t* out, std::size_t frames) = 0;
    // Moves to a frame inside the data (0 to the total); false leaves the position as it was.
    virtual bool seek(std::int64_t frame) = 0;

protected:
    int mChannels = 0;
    int mFrequency = 0;
    std::int64_t mTotalFrames = 0;
    std::int64_t mPosition = 0;
    std::string mComments;
};

// The formats are "wav" and "ogg" (any case). Returns null when the format is unknown or
// the bytes are not a playable file of it (only mono and stereo are played); `error` then
// says why.
std::unique_ptr<Decoder> createDecoder(std::vector<char> data, const std::string& extension,
                                       std::string& error);

std::unique_ptr<Decoder> createWavDecoder(std::vector<char> data, std::string& error);
std::unique_ptr<Decoder> createVorbisDecoder(std::vector<char> data, std::string& error);

} // namespace Audio
