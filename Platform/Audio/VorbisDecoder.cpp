/*
 * Decodes an Ogg Vorbis file held in memory into 16-bit samples with vorbisfile. The library pulls
 * the bytes through memoryRead, memorySeek and memoryTell, which share the one offset in
 * MemoryReader. open must succeed before read or seek is used, and createVorbisDecoder hands out
 * only decoders for which it did. The define keeps vorbisfile's ready-made callback sets, which
 * are not used here, out of this unit.
 */
#define OV_EXCLUDE_STATIC_CALLBACKS
#include "Audio/AudioDecoder.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Audio {

namespace {

// The file's bytes as vorbisfile's data source.
struct MemoryReader {
    std::vector<char> data;
    std::size_t offset = 0;
};

// Works like fread: it copies whole items and returns their number, 0 at the end. With 10 bytes
// left, size 4 and count 5 it copies 8 bytes and returns 2.
size_t memoryRead(void* ptr, size_t size, size_t count, void* source)
{
    auto* reader = static_cast<MemoryReader*>(source);
    if (size == 0)
        return 0;
    const std::size_t left = reader->data.size() - reader->offset;
    const std::size_t items = std::min(count, left / size);
    if (items == 0)
        return 0;
    std::memcpy(ptr, reader->data.data() + reader->offset, items * size);
    reader->offset += items * size;
    return items;
}

int memorySeek(void* source, ogg_int64_t offset, int whence)
{
    auto* reader = static_cast<MemoryReader*>(source);
    ogg_int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<ogg_int64_t>(reader->offset);
    else if (whence == SEEK_END)
        base = static_cast<ogg_int64_t>(reader->data.size());
    else if (whence != SEEK_SET)
        return -1;
    const ogg_int64_t target = base + offset;
    // The end itself is a valid target, as vorbisfile seeks there to learn the length. A refused
    // seek leaves the offset unchanged.
    if (target < 0 || target > static_cast<ogg_int64_t>(reader->data.size()))
        return -1;
    reader->offset = static_cast<std::size_t>(target);
    return 0;
}

long memoryTell(void* source)
{
    return static_cast<long>(static_cast<MemoryReader*>(source)->offset);
}

class VorbisDecoder : public Decoder {
public:
    explicit VorbisDecoder(std::vector<char> data) { mReader.data = std::move(data); }

    ~VorbisDecoder() override
    {
        // vorbisfile cleans up after a failed open itself, so only an opened file is cleared.
        if (mOpen)
            ov_clear(&mFile);
    }

    bool open(std::string& error)
    {
        ov_callbacks callbacks;
        callbacks.read_func = memoryRead;
        callbacks.seek_func = memorySeek;
        // Nothing to close: the bytes belong to mReader and go with the decoder.
        callbacks.close_func = nullptr;
        callbacks.tell_func = memoryTell;
        // The library keeps the address of mReader, so the decoder must stay in one place from
        // here on.
        const int result = ov_open_callbacks(&mReader, &mFile, nullptr, 0, callbacks);
        if (result != 0) {
            error = "not an Ogg Vorbis stream (" + std::to_string(result) + ")";
            return false;
        }
        // Set before the checks below, so the destructor also clears the file when one of them
        // fails.
        mOpen = true;
        const vorbis_info* info = ov_info(&mFile, -1);
        if (!info) {
            error = "no stream information";
            return false;
        }
        mChannels = info->channels;
        mFrequency = static_cast<int>(info->rate);
        if (mChannels < 1 || mChannels > 2) {
            error = "only mono and stereo are played";
            return false;
        }
        const ogg_int64_t total = ov_pcm_total(&mFile, -1);
        // The total is negative on an error; it then counts as 0 frames.
        mTotalFrames = total > 0 ? total : 0;
        if (const vorbis_comment* comment = ov_comment(&mFile, -1)) {
            for (int i = 0; i < comment->comments; ++i) {
                if (!comment->user_comments[i])
                    continue;
                // Comments come with a length and may contain zeros, so they are not read as C
                // strings.
                mComments.append(comment->user_comments[i],
                                 static_cast<std::size_t>(std::max(0, comment->comment_lengths[i])));
                mComments.push_back('\n');
            }
        }
        return true;
    }

    std::size_t read(std::int16_t* out, std::size_t frames) override
    {
        std::size_t done = 0;
        const std::size_t frameBytes = static_cast<std::size_t>(mChannels) * 2;
        // Counts holes over the whole call: seven are skipped, the eighth ends the read.
        int failures = 0;
        while (done < frames) {
            // ov_read often returns less than it was asked for, hence the loop. For 1000 missing
            // stereo frames it asks for 4000 bytes, and never for more than 65536.
            const std::size_t wanted = std::min<std::size_t>((frames - done) * frameBytes, 1 << 16);
            int section = 0;
            // The constants ask for little-endian, 2-byte, signed samples.
            const long got = ov_read(&mFile, reinterpret_cast<char*>(out + done * mChannels),
                                     static_cast<int>(wanted), 0, 2, 1, &section);
            if (got == 0)
                break;
            if (got < 0) {
                // A hole in the data is skipped; anything else ends the stream.
                if (got == OV_HOLE && ++failures < 8)
                    continue;
                break;
            }
            // A chained stream whose later link changes the layout is not played on.
            const vorbis_info* info = ov_info(&mFile, section);
            // Leaves before done grows, so the frames of the other layout are not reported to the
            // caller.
            if (!info || info->channels != mChannels)
                break;
            done += static_cast<std::size_t>(got) / frameBytes;
        }
        mPosition += static_cast<std::int64_t>(done);
        return done;
    }

    bool seek(std::int64_t frame) override
    {
        // The frame just past the last one is allowed; the next read then returns 0.
        if (frame < 0 || frame > mTotalFrames)
            return false;
        if (ov_pcm_seek(&mFile, frame) != 0)
            return false;
        mPosition = frame;
        return true;
    }

private:
    MemoryReader mReader;
    OggVorbis_File mFile{};
    bool mOpen = false;
};

} // namespace

std::unique_ptr<Decoder> createVorbisDecoder(std::vector<char> data, std::string& error)
{
    auto decoder = std::make_unique<VorbisDecoder>(std::move(data));
    // A failed open destroys the decoder here; the reason is left in error.
    if (!decoder->open(error))
        return nullptr;
    return decoder;
}

} // namespace Audio
