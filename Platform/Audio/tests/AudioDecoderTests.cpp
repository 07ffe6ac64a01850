/*
 * Checks the WAV and Vorbis decoders on files put together in memory, so no sound files have to
 * lie on disk. The WAV input comes from a literal byte list or the wav helper, while the Vorbis
 * input is encoded by AudioFixtures and compared with what its own vorbisfile decoding gives. A
 * typical test creates a decoder, checks the properties it reports, reads the 16-bit samples to
 * the end and in some cases seeks and reads again. Refused input has to give a null decoder
 * together with a non-empty error text.
 */
#include "Audio/AudioDecoder.h"

#include "AudioFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Audio;

namespace {

// Takes ints because a value such as 0x80 or 0xFF in a braced list of char is a narrowing error
// where char is signed. The cast keeps the bit pattern, so 0xFF becomes the byte FF.
std::vector<char> bytes(std::initializer_list<int> values)
{
    std::vector<char> out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

void append(std::vector<char>& out, const std::vector<char>& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// A RIFF WAVE file with the given fmt fields and raw data bytes; the lengths are right
// unless the case overrides them.
std::vector<char> wav(unsigned format, unsigned channels, unsigned rate, unsigned bits, unsigned blockAlign,
                      const std::vector<char>& data)
{
    auto le16 = [](unsigned v) { return bytes({int(v & 0xFF), int((v >> 8) & 0xFF)}); };
    // Low half first, then the high half: 22050 is 0x5622 and gives 22 56 00 00.
    auto le32 = [&](unsigned v) {
        std::vector<char> out = le16(v & 0xFFFF);
        append(out, le16(v >> 16));
        return out;
    };
    std::vector<char> out = bytes({'R', 'I', 'F', 'F'});
    // The RIFF length leaves out its own first eight bytes: 4 for "WAVE", 24 for the format chunk
    // and 8 for the data chunk header make 36. Four data bytes thus give 40.
    append(out, le32(static_cast<unsigned>(36 + data.size())));
    append(out, bytes({'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0}));
    append(out, le16(format));
    append(out, le16(channels));
    append(out, le32(rate));
    // The byte rate follows from the other fields, for example 22050 * 2 = 44100 for 16-bit mono.
    append(out, le32(rate * blockAlign));
    append(out, le16(blockAlign));
    append(out, le16(bits));
    append(out, bytes({'d', 'a', 't', 'a'}));
    append(out, le32(static_cast<unsigned>(data.size())));
    append(out, data);
    return out;
}

std::vector<std::int16_t> readAll(Decoder& decoder)
{
    // Leaves room for 16 frames more than the decoder reports, so that one which delivers too much
    // shows up as extra samples in the comparison. The single read call must return everything
    // from the current position to the end.
    std::vector<std::int16_t> out(static_cast<std::size_t>(decoder.getTotalFrames() + 16) *
                                  static_cast<std::size_t>(decoder.getChannels()));
    const std::size_t got = decoder.read(out.data(), static_cast<std::size_t>(decoder.getTotalFrames() + 16));
    out.resize(got * static_cast<std::size_t>(decoder.getChannels()));
    return out;
}

} // namespace

TEST(WavDecoder, ReadsHandWrittenMonoFile)
{
    // 16-bit mono at 8000 Hz, four samples, with a "LIST" chunk before the data that the
    // reader must step over.
    const std::vector<char> file = bytes({
        'R',  'I',  'F', 'F', 0x30, 0, 0,    0, 'W',  'A',  'V',  'E',                       //
        'f',  'm',  't', ' ', 0x10, 0, 0,    0, 0x01, 0,    0x01, 0,    0x40, 0x1F, 0,    0, //
        0x80, 0x3E, 0,   0,   0x02, 0, 0x10, 0,                                              //
        'L',  'I',  'S', 'T', 0x03, 0, 0,    0, 'a',  'b',  'c',  0,                         // odd: padded
        'd',  'a',  't', 'a', 0x08, 0, 0,    0, 0x01, 0x00, 0xFF, 0x7F, 0x00, 0x80, 0xFF, 0xFF,
    });
    std::string error;
    auto decoder = createDecoder(file, "wav", error);
    ASSERT_TRUE(decoder) << error;
    EXPECT_EQ(1, decoder->getChannels());
    EXPECT_EQ(8000, decoder->getFrequency());
    EXPECT_EQ(4, decoder->getTotalFrames());
    EXPECT_EQ("", decoder->getComments());
    // The data bytes are little-endian pairs: FF 7F is 0x7FFF or 32767, 00 80 is -32768 and FF FF
    // is -1.
    EXPECT_EQ((std::vector<std::int16_t>{1, 32767, -32768, -1}), readAll(*decoder));
    EXPECT_EQ(4, decoder->tell());

    ASSERT_TRUE(decoder->seek(2));
    std::int16_t two[2] = {};
    // Asks for eight frames from frame 2 of 4. Only two are left, so the read has to stop there
    // and the two-element array is enough.
    EXPECT_EQ(2u, decoder->read(two, 8));
    EXPECT_EQ(-32768, two[0]);
    // A refused seek must leave the position alone: tell still gives the 4 reached by the read
    // above.
    EXPECT_FALSE(decoder->seek(5));
    EXPECT_FALSE(decoder->seek(-1));
    EXPECT_EQ(4, decoder->tell());
}

TEST(WavDecoder, ConvertsSampleFormatsTo16Bit)
{
    // The float case needs real IEEE bytes, so the two values are copied in bit by bit. 0.5 is
    // expected as 0.5 * 32767 with the fraction dropped, 16383, and 3.0 is held at 32767.
    float half = 0.5f, tooLoud = 3.0f;
    std::vector<char> floats(8);
    std::memcpy(floats.data(), &half, 4);
    std::memcpy(floats.data() + 4, &tooLoud, 4);
    // In the 8-bit row 0x80 is silence: 0xFF is 127 steps above it and gives 127 * 256 = 32512,
    // and 0x00 is 128 below and gives -32768. The 24-bit row stores 11 34 12, lowest byte first,
    // so dropping 0x11 leaves 0x1234.
    struct Case {
        const char* what;
        unsigned format, channels, bits, align;
        std::vector<char> data;
        std::vector<std::int16_t> expected;
    } cases[] = {
        {"8-bit unsigned", 1, 1, 8, 1, bytes({0x80, 0xFF, 0x00}), {0, 32512, -32768}},
        {"24-bit keeps the top two bytes",
         1,
         1,
         24,
         3,
         bytes({0x11, 0x34, 0x12, 0x00, 0x00, 0x80}),
         {0x1234, -32768}},
        {"32-bit keeps the top two bytes", 1, 1, 32, 4, bytes({0, 0, 0x34, 0x12}), {0x1234}},
        {"float, clamped", 3, 1, 32, 4, floats, {16383, 32767}},
        {"16-bit stereo", 1, 2, 16, 4, bytes({0x01, 0, 0x02, 0, 0x03, 0, 0x04, 0}), {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        std::string error;
        auto decoder = createWavDecoder(wav(c.format, c.channels, 22050, c.bits, c.align, c.data), error);
        ASSERT_TRUE(decoder) << c.what << ": " << error;
        EXPECT_EQ(c.expected, readAll(*decoder)) << c.what;
    }
}

TEST(WavDecoder, RefusesBrokenFiles)
{
    // The layout that the offsets below rely on: the RIFF header in bytes 0 to 11, the format
    // chunk in 12 to 35, and the data chunk from 36 on.
    const std::vector<char> good = wav(1, 1, 22050, 16, 2, bytes({1, 0, 2, 0}));
    // Puts the data chunk ahead of the format chunk, with the bytes of both left as they were.
    std::vector<char> dataFirst(good.begin(), good.begin() + 12);
    dataFirst.insert(dataFirst.end(), good.begin() + 36, good.end());
    dataFirst.insert(dataFirst.end(), good.begin() + 12, good.begin() + 36);
    std::vector<char> shortFormat = good;
    // Byte 16 is the low byte of the format chunk's length, which drops from 16 to 8.
    shortFormat[16] = 8;
    std::vector<char> hugeFormat = good;
    // Byte 19 is the top byte of the same length, which becomes 0x7F000010 and reaches far past
    // the end of the file.
    hugeFormat[19] = 0x7F;
    // Most rows spoil a single property. In "block alignment off", two channels of 16 bits need 4
    // bytes per frame but the header states 2.
    struct Case {
        const char* what;
        std::vector<char> file;
    } cases[] = {
        {"empty", {}},
        {"header only", bytes({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'})},
        {"not RIFF", bytes({'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0, 0, 0})},
        {"six channels", wav(1, 6, 22050, 16, 12, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))},
        {"12-bit", wav(1, 1, 22050, 12, 2, bytes({0, 0}))},
        {"block alignment off", wav(1, 2, 22050, 16, 2, bytes({0, 0}))},
        {"compressed format", wav(2, 1, 22050, 4, 1, bytes({0, 0}))},
        {"rate 0", wav(1, 1, 0, 16, 2, bytes({0, 0}))},
        {"format chunk too short", shortFormat},
        {"format chunk past the end", hugeFormat},
        {"no data chunk", std::vector<char>(good.begin(), good.begin() + 36)},
        {"data before format", dataFirst},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(createWavDecoder(c.file, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(WavDecoder, CutsDataLengthToTheBytesPresent)
{
    // Five data bytes hold two whole 16-bit samples and one stray byte, which must not become a
    // third frame.
    std::vector<char> file = wav(1, 1, 22050, 16, 2, bytes({1, 0, 2, 0, 3}));
    // Claim far more data than there is, as a stream cut off while writing would.
    file[40] = 0x00;
    file[41] = 0x00;
    // Bytes 40 to 43 are the data length, now 0x00100000 or 1048576 bytes where only five follow.
    file[42] = 0x10;
    file[43] = 0x00;
    std::string error;
    auto decoder = createWavDecoder(file, error);
    ASSERT_TRUE(decoder) << error;
    EXPECT_EQ(2, decoder->getTotalFrames());
    EXPECT_EQ((std::vector<std::int16_t>{1, 2}), readAll(*decoder));
}

TEST(VorbisDecoder, ReadsCommentsLengthAndSeeksToTheSample)
{
    const int rate = 22050;
    const std::vector<float> tones = AudioFixtures::makeTones({{440, 5000}, {880, 7000}}, rate);
    const std::vector<char> file = AudioFixtures::makeOgg(tones, rate, {"KEST=0|100|200|300", "TITLE=Theme"});
    // The reference for all comparisons below, since lossy coding does not give back the samples
    // in tones exactly.
    const std::vector<std::int16_t> whole = AudioFixtures::decodeOgg(file);

    std::string error;
    // The type name is in upper case here and in lower case in the WAV test, so both spellings
    // have to be accepted.
    auto decoder = createDecoder(file, "OGG", error);
    ASSERT_TRUE(decoder) << error;
    EXPECT_EQ(1, decoder->getChannels());
    EXPECT_EQ(rate, decoder->getFrequency());
    EXPECT_EQ(12000, decoder->getTotalFrames());
    EXPECT_EQ("KEST=0|100|200|300\nTITLE=Theme\n", decoder->getComments());
    EXPECT_EQ(whole, readAll(*decoder));

    // Covers the start, an odd frame, the last frame of the first tone (4999) and one inside the
    // second. The highest read ends at 8077, well short of 12000, so 300 frames are there each
    // time.
    for (std::int64_t frame : {std::int64_t(0), std::int64_t(1), std::int64_t(4999), std::int64_t(7777)}) {
        ASSERT_TRUE(decoder->seek(frame));
        std::vector<std::int16_t> part(300);
        ASSERT_EQ(300u, decoder->read(part.data(), 300));
        EXPECT_EQ(std::vector<std::int16_t>(whole.begin() + frame, whole.begin() + frame + 300), part)
            << "after seeking to " << frame;
        EXPECT_EQ(frame + 300, decoder->tell());
    }
    // The total itself is a valid target, just behind the last frame, where a read gives nothing.
    // One frame further is refused.
    EXPECT_TRUE(decoder->seek(12000));
    std::int16_t none[4];
    EXPECT_EQ(0u, decoder->read(none, 4));
    EXPECT_FALSE(decoder->seek(12001));
}

TEST(VorbisDecoder, RefusesWhatIsNotVorbis)
{
    const std::vector<char> wavFile = AudioFixtures::makeWav({1, 2, 3}, 1, 8000);
    const std::vector<char> ogg =
        AudioFixtures::makeOgg(AudioFixtures::makeTones({{440, 2000}}, 22050), 22050, {});
    // The second half of the file lacks the identification header that a Vorbis stream has to
    // begin with, though its bytes come from a valid file.
    std::vector<char> noHeaders(ogg.begin() + ogg.size() / 2, ogg.end());
    for (const auto& file : {std::vector<char>(), bytes({'O', 'g', 'g', 'S'}), wavFile, noHeaders}) {
        std::string error;
        EXPECT_FALSE(createVorbisDecoder(file, error));
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // The bytes are valid Ogg Vorbis, so the refusal can only come from the type name, which the
    // error text has to mention.
    EXPECT_FALSE(createDecoder(ogg, "mp3", error));
    EXPECT_NE(std::string::npos, error.find("mp3"));
}
