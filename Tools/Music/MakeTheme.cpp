// qor-make-theme: writes the menu music "MainTheme.ogg", a short loop of our own made at
// build time: a slow arpeggio of plucked notes over a soft drone, encoded with libvorbis.
// Deterministic: the same bytes on every build.
//
//   qor-make-theme OUTPUT.ogg

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Has to stay even, so that half of it is a whole number of samples: 22050 / 2 gives 11025 per
// note, and twelve notes give 132300 samples.
constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

// Six seconds: twelve notes of half a second each.
std::vector<float> compose()
{
    const double notes[] = {220.0, 261.63, 329.63, 392.0, 329.63, 261.63,
                            196.0, 246.94, 293.66, 392.0, 293.66, 246.94};
    const int noteLength = kRate / 2;
    std::vector<float> samples(static_cast<std::size_t>(noteLength) * 12);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Whole division picks the note: sample 11024 is still note 0, 11025 starts note 1, and
        // the last sample, 132299, gives 11, the end of the table.
        const std::size_t note = i / static_cast<std::size_t>(noteLength);
        const double inNote = static_cast<double>(i % static_cast<std::size_t>(noteLength)) / kRate;
        // The envelope restarts with each note, from 1 down to about 0.14 (exp(-2)) half a second
        // later, while the sine runs on the time since the start of the piece.
        const double pluck = std::exp(-4.0 * inNote) * std::sin(2.0 * kPi * notes[note] * t);
        // The slow sine swells the drone between 0.2 and 1 of its level every four seconds. Drone
        // and pluck together peak below 0.15 + 0.45 = 0.6, inside the encoder's range of -1 to 1.
        const double drone =
            0.15 * std::sin(2.0 * kPi * 110.0 * t) * (0.6 + 0.4 * std::sin(2.0 * kPi * 0.25 * t));
        samples[i] = static_cast<float>(0.45 * pluck + drone);
    }
    return samples;
}

// Without flush, only pages that libogg considers full are written and the rest stays in the
// stream; with flush, whatever is left is forced out. Having no page to write counts as success.
bool writePages(ogg_stream_state& stream, std::FILE* out, bool flush)
{
    ogg_page page;
    while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
        if (std::fwrite(page.header, 1, static_cast<std::size_t>(page.header_len), out) !=
                static_cast<std::size_t>(page.header_len) ||
            std::fwrite(page.body, 1, static_cast<std::size_t>(page.body_len), out) !=
                static_cast<std::size_t>(page.body_len)) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.ogg\n", argv[0]);
        return 2;
    }
    const std::vector<float> samples = compose();
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 1, kRate, 0.3f) != 0) {
        std::fprintf(stderr, "the encoder refused the format\n");
        return 1;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "TITLE", "Qor main theme");
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x516f72); // fixed serial: the same file every build

    const std::string temporary = std::string(argv[1]) + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    // A failed open does not return here: ok keeps the later steps from touching the null file,
    // and control still reaches the cleanup.
    bool ok = out != nullptr;
    if (ok) {
        ogg_packet header, headerComment, headerCode;
        vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
        ogg_stream_packetin(&stream, &header);
        ogg_stream_packetin(&stream, &headerComment);
        ogg_stream_packetin(&stream, &headerCode);
        // Flushed because Vorbis wants the first audio packet to begin on a fresh page.
        ok = writePages(stream, out, true);
    }
    const std::size_t chunk = 1024;
    for (std::size_t at = 0; ok && at <= samples.size(); at += chunk) {
        const std::size_t count = at < samples.size() ? std::min(chunk, samples.size() - at) : 0;
        if (count > 0) {
            // The buffer belongs to libvorbis; with one channel only buffer[0] exists.
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(count));
            for (std::size_t i = 0; i < count; ++i) {
                buffer[0][i] = samples[at + i];
            }
        }
        vorbis_analysis_wrote(&dsp, static_cast<int>(count)); // 0 marks the end
        // A chunk may complete no block or several, so both loops drain what is ready.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                ok = ok && writePages(stream, out, false);
            }
        }
        if (count == 0) {
            break;
        }
    }
    ok = ok && writePages(stream, out, true);
    // Released in reverse order of setup, since the block refers to dsp and dsp to info.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    // Closing writes out buffered bytes, so a full disk may show only here, before the rename.
    if (out && std::fclose(out) != 0) {
        ok = false;
    }
    if (!ok || std::rename(temporary.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
