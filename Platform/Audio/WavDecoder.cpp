/*
 * Reads WAV files from memory and chooses the decoder for a file by its extension. parse walks the
 * chunks once, in the constructor, and fixes the sample layout. After that read converts samples
 * straight from the file's bytes, and seek only has to store a frame number, since all frames have
 * the same size. createDecoder is the common entry for both formats and passes the bytes on to
 * createWavDecoder or createVorbisDecoder.
 */
#include "Audio/AudioDecoder.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace Audio {

namespace {

// Put together byte by byte, so neither the host's byte order nor the alignment of p matters:
// 0x34, 0x12 gives 0x1234.
std::uint16_t readU16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t readU32(const unsigned char* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

const std::uint16_t kFormatPcm = 1;
const std::uint16_t kFormatFloat = 3;
const std::uint16_t kFormatExtensible = 0xFFFE;

// RIFF WAVE with PCM samples of 8, 16, 24 or 32 bits or 32-bit floats, converted to
// 16-bit on the fly. Every length in the header is checked against the bytes there are.
class WavDecoder : public Decoder {
public:
    // parse runs in the body, when mData holds the bytes and the other members have their initial
    // values.
    WavDecoder(std::vector<char> data, std::string& error) : mData(std::move(data)) { mValid = parse(error); }

    bool isValid() const { return mValid; }

    std::size_t read(std::int16_t* out, std::size_t frames) override
    {
        // Cuts the request to what is left: at frame 90 of 100, a request for 32 gives 10, and at
        // the end 0. out needs room for frames times channels samples.
        const std::int64_t left = mTotalFrames - mPosition;
        const std::size_t count = static_cast<std::size_t>(
            std::max<std::int64_t>(0, std::min<std::int64_t>(left, static_cast<std::int64_t>(frames))));
        // In 16-bit stereo a frame takes 4 bytes, so frame 10 starts 40 bytes into the data.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(mData.data()) + mDataOffset +
                                 static_cast<std::size_t>(mPosition) * mBlockAlign;
        const std::size_t samples = count * static_cast<std::size_t>(mChannels);
        for (std::size_t i = 0; i < samples; ++i, p += mBytesPerSample)
            out[i] = convert(p);
        mPosition += static_cast<std::int64_t>(count);
        return count;
    }

    bool seek(std::int64_t frame) override
    {
        // The total itself is a valid position, from which read returns 0.
        if (frame < 0 || frame > mTotalFrames)
            return false;
        mPosition = frame;
        return true;
    }

private:
    bool parse(std::string& error)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(mData.data());
        const std::size_t size = mData.size();
        // The header is "RIFF", a 4-byte size and "WAVE". The size is not used; the loop goes by
        // the bytes present.
        if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
            error = "not a RIFF WAVE file";
            return false;
        }
        bool haveFormat = false;
        std::uint16_t format = 0;
        std::size_t offset = 12;
        // The condition guarantees a full 8-byte chunk header, so the subtraction for available
        // cannot wrap below zero.
        while (offset + 8 <= size) {
            const unsigned char* chunk = bytes + offset;
            const std::uint32_t length = readU32(chunk + 4);
            const std::size_t body = offset + 8;
            const std::size_t available = size - body;
            if (std::memcmp(chunk, "fmt ", 4) == 0) {
                // The fields read below take 16 bytes, so the length is checked before any of them
                // is touched.
                if (length < 16 || length > available) {
                    error = "bad format chunk";
                    return false;
                }
                format = readU16(chunk + 8);
                mChannels = readU16(chunk + 10);
                mFrequency = static_cast<int>(readU32(chunk + 12));
                mBlockAlign = readU16(chunk + 20);
                mBits = readU16(chunk + 22);
                if (format == kFormatExtensible) {
                    // The length is known to fit the file, so 40 bytes also cover the format code
                    // at byte 24 of the chunk's body.
                    if (length < 40) {
                        error = "bad extensible format chunk";
                        return false;
                    }
                    // The sub-format GUID starts with the plain format code.
                    format = readU16(chunk + 8 + 24);
                }
                haveFormat = true;
            } else if (std::memcmp(chunk, "data", 4) == 0) {
                // The walk ends at the data chunk, so a format chunk after it would never be read.
                if (!haveFormat) {
                    error = "data before format";
                    return false;
                }
                // A data length past the end (streams written without a final size) is
                // cut to the bytes present.
                mDataOffset = body;
                mDataLength = std::min<std::size_t>(length, available);
                break;
            }
            // Another chunk that runs past the end leaves nothing to walk to; the check after the
            // loop then reports the error.
            if (length > available)
                break;
            // Chunks start at even distances: a body of 5 bytes is followed by one padding byte,
            // so the step is 6.
            offset = body + length + (length & 1);
        }
        // An offset of 0 means that no data chunk was found, as a real one lies at 44 or later: 12
        // + 8 + 16 + 8.
        if (!haveFormat || mDataOffset == 0) {
            error = "no format or data chunk";
            return false;
        }
        if (mChannels < 1 || mChannels > 2) {
            error = "only mono and stereo are played";
            return false;
        }
        // A rate too large for int turns negative in the cast and is refused here too.
        if (mFrequency <= 0 || mFrequency > 384000) {
            error = "bad sample rate";
            return false;
        }
        const bool pcm = format == kFormatPcm && (mBits == 8 || mBits == 16 || mBits == 24 || mBits == 32);
        const bool flt = format == kFormatFloat && mBits == 32;
        if (!pcm && !flt) {
            error = "unsupported sample format";
            return false;
        }
        mFloat = flt;
        mBytesPerSample = mBits / 8;
        // Samples must be packed without gaps: 24-bit mono needs 3 bytes per frame, and 4 are
        // refused. This also rules out 0, by which the next step would divide.
        if (mBlockAlign != mBytesPerSample * mChannels) {
            error = "bad block alignment";
            return false;
        }
        // An incomplete last frame is dropped: 10 bytes in frames of 4 give 2 frames.
        mTotalFrames = static_cast<std::int64_t>(mDataLength / mBlockAlign);
        return true;
    }

    std::int16_t convert(const unsigned char* p) const
    {
        if (mFloat) {
            float f;
            std::memcpy(&f, p, sizeof f);
            // Only NaN differs from itself; it becomes silence.
            if (!(f == f))
                f = 0.0f;
            // Clamped first, because converting a float outside the target's range is undefined.
            // 1.0 gives 32767 and -1.0 gives -32767.
            f = std::max(-1.0f, std::min(1.0f, f));
            return static_cast<std::int16_t>(f * 32767.0f);
        }
        switch (mBytesPerSample) {
        case 1:
            // 8-bit samples are unsigned with silence at 128: 0 becomes -32768 and 255 becomes
            // 32512.
            return static_cast<std::int16_t>((static_cast<int>(p[0]) - 128) * 256);
        case 2:
            return static_cast<std::int16_t>(readU16(p));
        case 3:
            // Keeps the upper two of three bytes, which drops the lowest 8 bits; the 32-bit case
            // below drops the lowest 16.
            return static_cast<std::int16_t>(p[1] | (p[2] << 8));
        default:
            return static_cast<std::int16_t>(p[2] | (p[3] << 8));
        }
    }

    std::vector<char> mData;
    bool mValid = false;
    bool mFloat = false;
    // Where the samples start, in bytes from the start of mData.
    std::size_t mDataOffset = 0;
    std::size_t mDataLength = 0;
    // Bytes of one frame, that is one sample for each channel.
    std::size_t mBlockAlign = 0;
    std::size_t mBytesPerSample = 0;
    int mBits = 0;
};

} // namespace

std::unique_ptr<Decoder> createWavDecoder(std::vector<char> data, std::string& error)
{
    auto decoder = std::make_unique<WavDecoder>(std::move(data), error);
    if (!decoder->isValid())
        return nullptr;
    return decoder;
}

std::unique_ptr<Decoder> createDecoder(std::vector<char> data, const std::string& extension,
                                       std::string& error)
{
    std::string ext = extension;
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "wav")
        return createWavDecoder(std::move(data), error);
    if (ext == "ogg")
        return createVorbisDecoder(std::move(data), error);
    // Quotes the extension as the caller wrote it, not the lower-case copy.
    error = "no decoder for \"" + extension + "\"";
    return nullptr;
}

} // namespace Audio
