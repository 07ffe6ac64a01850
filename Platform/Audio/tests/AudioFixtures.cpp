/*
 * Makes test sound in memory, reads sound back for comparison, and sets OpenAL Soft up for the
 * tests. Tones pass as float samples into the libvorbis encoder, whose packets are gathered into
 * Ogg pages, while WAV files are written field by field. Decoding runs vorbisfile over a byte
 * vector through callbacks that act like fread, fseek and ftell. Captured WAVE files are parsed
 * from disk into floats, on which the strongest of some given frequencies can be found. The define
 * has to come before vorbisfile.h, as it keeps that header from defining static callback tables
 * that would go unused here.
 */
#define OV_EXCLUDE_STATIC_CALLBACKS
#include "AudioFixtures.h"

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace AudioFixtures {

std::vector<float> makeTones(const std::vector<ToneSection>& sections, int rate)
{
    std::vector<float> out;
    const double twoPi = 6.283185307179586;
    // The frame index restarts in each section. The product is worked out in double because the
    // frequency is one, so dividing by the integer rate loses nothing.
    for (const ToneSection& section : sections)
        for (std::int64_t i = 0; i < section.frames; ++i)
            out.push_back(static_cast<float>(0.5 * std::sin(twoPi * section.frequency * i / rate)));
    return out;
}

namespace {

// A page points into memory owned by the stream state and holds only until the next call on that
// stream, so both parts are copied at once.
void appendPage(std::vector<char>& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

} // namespace

std::vector<char> makeOgg(const std::vector<float>& samples, int rate,
                          const std::vector<std::string>& comments, int channels)
{
    vorbis_info info;
    vorbis_info_init(&info);
    // Variable bit rate at quality 0.5. A non-zero result means the encoder has no mode for these
    // channels and this rate.
    if (vorbis_encode_init_vbr(&info, channels, rate, 0.5f) != 0)
        throw std::runtime_error("vorbis_encode_init_vbr failed");
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    for (const std::string& text : comments) {
        // vorbis_comment_add takes a C string; comments with embedded zeros are not needed.
        std::vector<char> copy(text.begin(), text.end());
        // The copy is also needed because the function takes a non-const char pointer. The library
        // stores its own duplicate, so the copy may go at the end of each pass.
        copy.push_back('\0');
        vorbis_comment_add(&comment, copy.data());
    }
    vorbis_dsp_state dsp;
    vorbis_block block;
    // The order matters: the analysis state is built on info, and the block on the analysis state.
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    // The serial number marks the pages of one logical stream. There is just one here, so a fixed
    // value will do.
    ogg_stream_init(&stream, 12345);

    std::vector<char> out;
    ogg_packet header, headerComment, headerCode;
    // A Vorbis stream begins with three header packets in this order: identification, comments,
    // codebooks.
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    ogg_page page;
    // Flush hands out pages even if they are not full. That closes the header pages, so the first
    // audio packet starts on a fresh page as the format demands.
    while (ogg_stream_flush(&stream, &page) != 0)
        appendPage(out, page);

    // Moves everything the encoder has ready into out. Each finished block is analysed without a
    // packet of its own and goes through the bitrate manager, which then hands over the packets.
    // Pageout gives only pages that are due, so a part-filled one stays in the stream for later.
    auto drain = [&]() {
        ogg_packet packet;
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0)
                    appendPage(out, page);
            }
        }
    };
    const std::size_t chunk = 1024;
    // Samples beyond the last whole frame are left out.
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    for (std::size_t offset = 0; offset < frames; offset += chunk) {
        // The last piece may be shorter: 12000 frames make eleven pieces of 1024 and one of 736.
        const std::size_t count = std::min(chunk, frames - offset);
        // The encoder wants one array per channel, so the samples are taken apart here. In stereo,
        // frame 3 of channel 1 comes from index 3 * 2 + 1 = 7.
        float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(count));
        for (int c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < count; ++i)
                buffer[c][i] =
                    samples[(offset + i) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
        // Hands over the frames just filled in. Draining after each piece keeps the encoder from
        // storing up the whole signal.
        vorbis_analysis_wrote(&dsp, static_cast<int>(count));
        drain();
    }
    // A count of zero declares the end of the signal. The encoder then releases its last blocks
    // and marks the true length, so the decoded file has as many frames as were put in.
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    while (ogg_stream_flush(&stream, &page) != 0)
        appendPage(out, page);

    // Cleared in reverse order of setup, since the block refers to the analysis state and that one
    // to info.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

namespace {

void putU16(std::vector<char>& out, unsigned value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void putU32(std::vector<char>& out, std::uint32_t value)
{
    putU16(out, value & 0xFFFF);
    putU16(out, value >> 16);
}

} // namespace

std::vector<char> makeWav(const std::vector<std::int16_t>& interleaved, int channels, int rate)
{
    std::vector<char> out;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(interleaved.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // 36 is what follows the length field before the samples: "WAVE", the 24-byte format chunk and
    // the 8-byte data chunk header.
    putU32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putU32(out, 16);
    putU16(out, 1);
    putU16(out, static_cast<unsigned>(channels));
    putU32(out, static_cast<std::uint32_t>(rate));
    // Byte rate, then the bytes per frame: 8000 Hz mono gives 16000 and 2.
    putU32(out, static_cast<std::uint32_t>(rate * channels * 2));
    putU16(out, static_cast<unsigned>(channels * 2));
    putU16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    putU32(out, dataBytes);
    // The cast to unsigned keeps the two's complement bits, so -1 is written as FF FF.
    for (std::int16_t sample : interleaved)
        putU16(out, static_cast<std::uint16_t>(sample));
    return out;
}

namespace {

// A read position over bytes it does not own, which must outlive it. The callbacks below keep
// offset between 0 and the size.
struct Reader {
    const std::vector<char>* bytes;
    std::size_t offset;
};

size_t readMem(void* ptr, size_t size, size_t count, void* source)
{
    auto* r = static_cast<Reader*>(source);
    const std::size_t left = r->bytes->size() - r->offset;
    // Like fread, gives whole items only: with 10 bytes left and items of 4, two are copied and
    // the position moves by 8. The test for size avoids a division by zero.
    const std::size_t items = size ? std::min(count, left / size) : 0;
    if (items == 0)
        return 0;
    std::memcpy(ptr, r->bytes->data() + r->offset, items * size);
    r->offset += items * size;
    return items;
}

int seekMem(void* source, ogg_int64_t offset, int whence)
{
    auto* r = static_cast<Reader*>(source);
    // Any whence other than SEEK_CUR and SEEK_END counts from the start, like SEEK_SET.
    const ogg_int64_t base = whence == SEEK_CUR   ? static_cast<ogg_int64_t>(r->offset)
                             : whence == SEEK_END ? static_cast<ogg_int64_t>(r->bytes->size())
                                                  : 0;
    // The end itself is allowed, since vorbisfile seeks there and asks for the position to learn
    // the length. A refused seek leaves the offset as it was.
    if (base + offset < 0 || base + offset > static_cast<ogg_int64_t>(r->bytes->size()))
        return -1;
    r->offset = static_cast<std::size_t>(base + offset);
    return 0;
}

long tellMem(void* source)
{
    return static_cast<long>(static_cast<Reader*>(source)->offset);
}

} // namespace

std::vector<std::int16_t> decodeOgg(const std::vector<char>& bytes, int* channels)
{
    Reader reader{&bytes, 0};
    OggVorbis_File file;
    // The close callback is null because the bytes belong to the caller, so ov_clear frees only
    // the decoder's own state.
    ov_callbacks callbacks{readMem, seekMem, nullptr, tellMem};
    if (ov_open_callbacks(&reader, &file, nullptr, 0, callbacks) != 0)
        throw std::runtime_error("not an Ogg Vorbis stream");
    if (channels)
        *channels = ov_info(&file, -1)->channels;
    std::vector<std::int16_t> out;
    char buffer[8192];
    int section = 0;
    for (;;) {
        // The arguments ask for little-endian, 2-byte, signed samples, which suits the cast below
        // on a little-endian machine. The result counts bytes, so got / 2 is the number of samples
        // over all channels. Zero is the end and a negative value an error, and both end the loop.
        const long got = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &section);
        if (got <= 0)
            break;
        const auto* p = reinterpret_cast<const std::int16_t*>(buffer);
        out.insert(out.end(), p, p + got / 2);
    }
    ov_clear(&file);
    return out;
}

namespace {

std::uint32_t u32(const unsigned char* p)
{
    // The top byte is widened first, because shifting a value of 0x80 or more by 24 would not fit
    // a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
unsigned u16(const unsigned char* p)
{
    return static_cast<unsigned>(p[0] | (p[1] << 8));
}

} // namespace

bool readCapture(const std::string& path, Capture& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and ends up here too, reported with 0 bytes.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
        error = "not a RIFF file (" + std::to_string(bytes.size()) + " bytes)";
        return false;
    }
    unsigned format = 0, bits = 0;
    // The first chunk follows "RIFF", the length and "WAVE", 12 bytes in all.
    std::size_t offset = 12;
    while (offset + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + offset;
        std::size_t length = u32(chunk + 4);
        const std::size_t body = offset + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            format = u16(chunk + 8);
            out.channels = static_cast<int>(u16(chunk + 10));
            out.rate = static_cast<int>(u32(chunk + 12));
            bits = u16(chunk + 22);
            // 0xFFFE marks the extensible header. The actual format code is then in the first two
            // bytes of the sub-format field, 24 bytes into the chunk body.
            if (format == 0xFFFE)
                format = u16(chunk + 8 + 24);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The stated length may be more than the file holds, so it is cut to the bytes
            // present.
            length = std::min(length, bytes.size() - body);
            const unsigned char* p = bytes.data() + body;
            // Both values come from a format chunk met earlier. If there was none they are still
            // 0, and the data is refused as 0/0.
            if (format == 1 && bits == 16) {
                // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1. The
                // samples are appended, so out has to come in empty.
                for (std::size_t i = 0; i + 1 < length; i += 2)
                    out.samples.push_back(static_cast<std::int16_t>(u16(p + i)) / 32768.0f);
            } else if (format == 3 && bits == 32) {
                for (std::size_t i = 0; i + 3 < length; i += 4) {
                    float f;
                    std::memcpy(&f, p + i, 4);
                    out.samples.push_back(f);
                }
            } else {
                error = "unexpected sample format " + std::to_string(format) + "/" + std::to_string(bits);
                return false;
            }
            return out.channels > 0;
        }
        // Chunks start at even offsets: a body of 3 bytes is followed by a pad byte, which the
        // length does not count.
        offset = body + length + (length & 1);
    }
    error = "no data chunk";
    return false;
}

double dominantFrequency(const std::vector<float>& mono, std::size_t begin, std::size_t count, int rate,
                         const std::vector<double>& candidates)
{
    // Starting below zero lets the first candidate win even in silence, where each power is 0.
    // Ties keep the earlier candidate, and an empty list gives 0.
    double best = 0.0, bestPower = -1.0;
    for (double frequency : candidates) {
        const double w = 6.283185307179586 * frequency / rate;
        const double coeff = 2.0 * std::cos(w);
        double s1 = 0.0, s2 = 0.0;
        for (std::size_t i = begin; i < begin + count && i < mono.size(); ++i) {
            // The Goertzel recurrence needs one multiplication per sample and keeps only the last
            // two values, which is enough to get the power at one frequency without a full
            // transform.
            const double s = mono[i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = frequency;
        }
    }
    return best;
}

void TempDir::write(const std::string& name, const std::vector<char>& bytes) const
{
    std::ofstream out(file(name), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void TempDir::write(const std::string& name, const std::string& text) const
{
    // Goes through the byte version, so text is written unchanged, without line end conversion.
    write(name, std::vector<char>(text.begin(), text.end()));
}

void configureOpenAl(const TempDir& dir, const std::string& waveFile)
{
    // An empty wave file name selects the null driver, and then the [wave] section is left out.
    std::string config = "[general]\n"
                         "drivers = " +
                         std::string(waveFile.empty() ? "null" : "wave") +
                         "\n"
                         "frequency = 44100\n"
                         "channels = stereo\n"
                         "sample-type = int16\n"
                         "dither = false\n"
                         "output-limiter = false\n"
                         "hrtf = false\n";
    if (!waveFile.empty())
        config += "[wave]\nfile = " + waveFile + "\n";
    dir.write("alsoft.conf", config);
    setenv("ALSOFT_CONF", dir.file("alsoft.conf").c_str(), 1);
    // Set besides the file because OpenAL Soft lets this variable override the configured drivers,
    // so a value inherited from the shell would win otherwise.
    setenv("ALSOFT_DRIVERS", waveFile.empty() ? "null" : "wave", 1);
    setenv("ALSOFT_LOGLEVEL", "0", 1);
}

} // namespace AudioFixtures
