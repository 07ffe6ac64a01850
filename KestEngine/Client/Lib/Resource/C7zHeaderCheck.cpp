/*
 * Walks the header of a 7z package and compares what it declares with the caller's limits,
 * unpacking nothing but the header itself. check7zHeader calls checkHeader, which verifies the
 * start header and the checksums, unpacks an encoded header if there is one, and hands the bytes
 * to a HeaderReader. The read functions share that reader's position, so they must run in the
 * order of the format. They collect sizes in Streams, which checkStreams then holds against the
 * limits; it must run before decodeHeader, which allocates what those sizes say. A failed check
 * throws Refusal, whose text check7zHeader returns.
 */
#include "C7zHeaderCheck.h"

#include "ResourceFileIo.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace Kest {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kSignature[6] = {'7', 'z', 0xbc, 0xaf, 0x27, 0x1c};
// Positions stored in the package count from the end of this header, so it is added before each
// read from the file.
constexpr std::size_t kStartHeaderSize = 32;

// Property ids of the header database.
enum : unsigned char {
    // Closes a section or a list of properties; the loops over ids run until they meet it.
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0a,
    kFolder = 0x0b,
    kCodersUnpackSize = 0x0c,
    kNumUnpackStream = 0x0d,
    // Stands as the first byte, in place of kHeader, when the header is itself packed.
    kEncodedHeader = 0x17,
};

// libarchive decodes folders of up to four coders; BCJ2, the widest coder, has four inputs.
constexpr std::uint64_t kMaxCoders = 4;
constexpr std::uint64_t kMaxCoderStreams = 4;

// Ids match only when both length and bytes agree. kCopyId matters to decodeHeader alone; the
// other three also select a rule in checkDecoderMemory.
const Bytes kCopyId = {0x00};
const Bytes kLzmaId = {0x03, 0x01, 0x01};
const Bytes kLzma2Id = {0x21};
const Bytes kPpmdId = {0x03, 0x04, 0x01};

// Ends the walk from any depth. The message becomes the result of check7zHeader, so it has to be
// readable in a log line and must not be empty, because an empty result means the package is
// accepted.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Built from single bytes, so neither the host's byte order nor the alignment of `p` matters: 01
// 02 00 00 gives 0x201, or 513. The caller makes sure that four bytes are there.
std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint64_t le64(const unsigned char* p)
{
    return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
}

std::string tooLarge(const char* what, std::uint64_t declared, std::uint64_t limit)
{
    return std::string("the package declares ") + std::to_string(declared) + " " + what + ", more than the " +
           std::to_string(limit) + " it may hold";
}

// Reads the header database; every read is checked against its end.
class HeaderReader {
public:
    // Keeps a reference to `bytes`, not a copy: the vector must outlive the reader and keep its
    // size while the reader is in use.
    HeaderReader(const Bytes& bytes, std::size_t start) : data(bytes), position(start) {}

    // Cannot wrap, because position never passes the end: need() runs before each advance.
    std::size_t remaining() const { return data.size() - position; }
    unsigned char peek() const
    {
        need(1);
        return data[position];
    }
    unsigned char byte()
    {
        need(1);
        return data[position++];
    }
    // Takes the full 64-bit count from the header; need() compares it before it is narrowed to
    // size_t.
    void skip(std::uint64_t count)
    {
        need(count);
        position += static_cast<std::size_t>(count);
    }
    Bytes take(std::uint64_t count)
    {
        need(count);
        Bytes out(data.begin() + static_cast<long>(position),
                  data.begin() + static_cast<long>(position + count));
        position += static_cast<std::size_t>(count);
        return out;
    }
    // The format's numbers: the leading one bits of the first byte count the bytes that
    // follow it, low byte first; its remaining bits are the highest ones.
    std::uint64_t number()
    {
        const unsigned char first = byte();
        std::uint64_t value = 0;
        unsigned char mask = 0x80;
        for (int i = 0; i < 8; ++i, mask >>= 1) {
            // The first zero bit ends the prefix, and the bits below it go on top of the bytes
            // read so far. For 81 02 the top bit is set, so 02 becomes the low byte; the next bit
            // is clear, and the remaining 01 is shifted by 8, giving 0x102, or 258.
            if ((first & mask) == 0)
                return value | std::uint64_t(first & (mask - 1u)) << (8 * i);
            value |= std::uint64_t(byte()) << (8 * i);
        }
        // Reached only with a first byte of 0xff: all eight bits were prefix, and the value is the
        // eight bytes that followed.
        return value;
    }
    // A count of items that take at least `bytesEach` further bytes of the header each:
    // libarchive allocates for the count before it reads the items.
    std::uint64_t count(const char* what, std::uint64_t bytesEach)
    {
        const std::uint64_t n = number();
        // Dividing avoids the overflow that n * bytesEach could have. With 100 bytes left and 2
        // bytes each, 50 items pass and 51 are refused. `bytesEach` must not be zero.
        if (n > remaining() / bytesEach)
            throw Refusal("the header declares " + std::to_string(n) + " " + what + " in " +
                          std::to_string(data.size()) + " bytes");
        return n;
    }
    void expect(unsigned char id, const char* part)
    {
        if (byte() != id)
            throw Refusal(std::string("damaged header (") + part + ")");
    }

private:
    void need(std::uint64_t count) const
    {
        // Compares with what is left instead of adding to position, since a huge count could wrap
        // the sum and pass.
        if (count > remaining())
            throw Refusal("damaged header (it ends early)");
    }

    const Bytes& data;
    std::size_t position;
};

struct Coder {
    Bytes id;
    std::uint64_t inputs = 1;
    std::uint64_t outputs = 1;
    Bytes properties;
};

// One chain of coders. Inputs and outputs are numbered through the coders in their order, so the
// first output of a coder is the sum of the outputs before it. size() may be called only after
// readUnpackInfo has filled unpackSizes.
struct Folder {
    std::vector<Coder> coders;
    std::uint64_t inputs = 0;
    std::uint64_t outputs = 0;
    std::uint64_t finalOutput = 0;          // the output that is not fed to another coder
    std::vector<std::uint64_t> unpackSizes; // one per output
    bool crcDefined = false;
    std::uint64_t size() const { return unpackSizes[finalOutput]; }
};

struct Streams {
    std::uint64_t packPosition = 0; // after the start header
    std::vector<std::uint64_t> packSizes;
    std::vector<Folder> folders;
};

// Skips a list of CRCs; tells which of the `count` items have one.
std::vector<bool> readDigests(HeaderReader& reader, std::uint64_t count)
{
    // Allocated before anything is read, so callers must pass a count that is already bounded by
    // the header's size.
    std::vector<bool> defined(count, true);
    std::uint64_t present = count;
    // A nonzero byte says that all items have a CRC and no bit list follows. Zero announces one
    // bit per item, highest bit first: for three items, a byte of 0xa0 marks the first and the
    // third.
    if (reader.byte() == 0) {
        present = 0;
        unsigned char bits = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (i % 8 == 0)
                bits = reader.byte();
            defined[i] = (bits & (0x80u >> (i % 8))) != 0;
            present += defined[i] ? 1 : 0;
        }
    }
    // Also keeps present * 4 below from overflowing.
    if (present > reader.remaining() / 4)
        throw Refusal("damaged header (checksums)");
    reader.skip(present * 4);
    return defined;
}

void readPackInfo(HeaderReader& reader, Streams& streams)
{
    streams.packPosition = reader.number();
    const std::uint64_t count = reader.count("packed streams", 1);
    streams.packSizes.assign(count, 0);
    for (unsigned char id = reader.byte(); id != kEnd; id = reader.byte()) {
        if (id == kSize) {
            for (std::uint64_t& size : streams.packSizes)
                size = reader.number();
        } else if (id == kCrc) {
            // The result is dropped; the call is needed to move the reader past the checksums.
            readDigests(reader, count);
        } else {
            throw Refusal("damaged header (packed streams)");
        }
    }
}

Folder readFolder(HeaderReader& reader)
{
    Folder folder;
    const std::uint64_t coders = reader.number();
    if (coders == 0 || coders > kMaxCoders)
        throw Refusal("a folder of " + std::to_string(coders) + " coders is not supported");
    for (std::uint64_t i = 0; i < coders; ++i) {
        const unsigned char flags = reader.byte();
        // The low four bits give the length of the id, 0x10 announces stream counts and 0x20
        // properties. The two highest bits have no reading here, so a coder that sets them is
        // refused.
        if (flags & 0xc0)
            throw Refusal("damaged header (coder flags)");
        Coder coder;
        coder.id = reader.take(flags & 0x0fu);
        if (flags & 0x10) {
            // Without this flag a coder keeps the one input and one output that Coder starts with.
            coder.inputs = reader.number();
            coder.outputs = reader.number();
            if (coder.inputs == 0 || coder.outputs == 0 || coder.inputs > kMaxCoderStreams ||
                coder.outputs > kMaxCoderStreams)
                throw Refusal("damaged header (coder streams)");
        }
        if (flags & 0x20)
            coder.properties = reader.take(reader.number());
        // With at most four coders of at most four streams each, these sums stay at 16 or below,
        // which bounds the vectors and loops that follow.
        folder.inputs += coder.inputs;
        folder.outputs += coder.outputs;
        folder.coders.push_back(std::move(coder));
    }
    // Keeps the number of packed streams computed below at one or more; with fewer inputs than
    // outputs the unsigned subtraction could reach zero or wrap.
    if (folder.inputs < folder.outputs)
        throw Refusal("damaged header (coder streams)");
    std::vector<bool> inputBound(folder.inputs, false);
    std::vector<bool> outputBound(folder.outputs, false);
    // Each pair feeds one output into one input. All outputs but one are bound, and refusing
    // duplicates guarantees that exactly one stays free for finalOutput.
    for (std::uint64_t i = 0; i + 1 < folder.outputs; ++i) {
        const std::uint64_t input = reader.number();
        const std::uint64_t output = reader.number();
        if (input >= folder.inputs || output >= folder.outputs || inputBound[input] || outputBound[output])
            throw Refusal("damaged header (bound streams)");
        inputBound[input] = true;
        outputBound[output] = true;
    }
    // Inputs that no coder feeds come from the file. A four-input coder fed by three plain ones
    // has 7 inputs and 4 outputs, so 3 are bound and 4 are packed streams.
    const std::uint64_t packed = folder.inputs - (folder.outputs - 1);
    // The list of input indices is present only for more than one packed stream; reading it for a
    // single one would take bytes of the next item.
    if (packed > 1) {
        for (std::uint64_t i = 0; i < packed; ++i) {
            if (reader.number() >= folder.inputs)
                throw Refusal("damaged header (packed streams of a folder)");
        }
    }
    // Always finds an entry: one output fewer than there are has been bound, and a folder has at
    // least one.
    folder.finalOutput = static_cast<std::uint64_t>(std::find(outputBound.begin(), outputBound.end(), false) -
                                                    outputBound.begin());
    return folder;
}

void readUnpackInfo(HeaderReader& reader, Streams& streams)
{
    reader.expect(kFolder, "folders");
    // A folder takes its coder count and a coder's flags at the least.
    const std::uint64_t count = reader.count("folders", 2);
    if (reader.byte() != 0)
        throw Refusal("folders kept outside the header are not supported");
    for (std::uint64_t i = 0; i < count; ++i)
        streams.folders.push_back(readFolder(reader));
    // The sizes follow after the last folder, not within each one, so all folders must be read
    // before the number of sizes is known.
    reader.expect(kCodersUnpackSize, "unpack sizes");
    for (Folder& folder : streams.folders) {
        folder.unpackSizes.resize(folder.outputs);
        for (std::uint64_t& size : folder.unpackSizes)
            size = reader.number();
    }
    for (unsigned char id = reader.byte(); id != kEnd; id = reader.byte()) {
        if (id != kCrc)
            throw Refusal("damaged header (folders)");
        const std::vector<bool> defined = readDigests(reader, count);
        // readSubStreamsInfo needs these flags to work out how many file checksums the header
        // lists.
        for (std::uint64_t i = 0; i < count; ++i)
            streams.folders[i].crcDefined = defined[i];
    }
}

// The files within each folder: their count and sizes. Every size but a folder's last is
// given; the last is what remains of the folder, so the given ones must fit in it.
void readSubStreamsInfo(HeaderReader& reader, const Streams& streams)
{
    const std::size_t folders = streams.folders.size();
    // A folder holds one file unless the header gives other counts.
    std::vector<std::uint64_t> counts(folders, 1);
    unsigned char id = reader.byte();
    if (id == kNumUnpackStream) {
        // Beyond one file per folder, each file takes a size in the header.
        const std::uint64_t limit = folders + reader.remaining();
        std::uint64_t total = 0;
        for (std::uint64_t& count : counts) {
            count = reader.number();
            // total never exceeds limit, so the subtraction cannot wrap, and a huge count is
            // caught before it is added.
            if (count > limit - total)
                throw Refusal("the header declares more files than its " + std::to_string(limit) +
                              " bytes can describe");
            total += count;
        }
        id = reader.byte();
    }
    if (id == kSize) {
        for (std::size_t i = 0; i < folders; ++i) {
            const std::uint64_t folderSize = streams.folders[i].size();
            std::uint64_t given = 0;
            // Starts at 1 because the last size is not stored; a folder with no file or one file
            // has none to read. In a folder of 100 bytes with three files, a first size of 40
            // leaves 60, so a second of 50 passes and one of 70 is refused.
            for (std::uint64_t j = 1; j < counts[i]; ++j) {
                const std::uint64_t size = reader.number();
                if (size > folderSize - given)
                    throw Refusal("damaged header (files larger than their folder)");
                given += size;
            }
        }
        id = reader.byte();
    }
    if (id == kCrc) {
        std::uint64_t unknown = 0;
        for (std::size_t i = 0; i < folders; ++i) {
            // The only file of a folder shares the folder's checksum when that is defined. All
            // other files have an entry in this list, and a wrong count would leave the reader out
            // of step.
            if (counts[i] != 1 || !streams.folders[i].crcDefined)
                unknown += counts[i];
        }
        readDigests(reader, unknown);
        id = reader.byte();
    }
    if (id != kEnd)
        throw Refusal("damaged header (files in folders)");
}

// The three sections are optional but their order is fixed. Each id is only peeked at, so one that
// does not match stays for the next test, and whatever is still left fails as a missing kEnd. The
// unpack section must precede the files in folders, which need its folder sizes.
Streams readStreamsInfo(HeaderReader& reader)
{
    Streams streams;
    if (reader.peek() == kPackInfo) {
        reader.byte();
        readPackInfo(reader, streams);
    }
    if (reader.peek() == kUnpackInfo) {
        reader.byte();
        readUnpackInfo(reader, streams);
    }
    if (reader.peek() == kSubStreamsInfo) {
        reader.byte();
        readSubStreamsInfo(reader, streams);
    }
    reader.expect(kEnd, "streams");
    return streams;
}

// What a coder allocates for its dictionary or model. A dictionary larger than the
// coder's output is never used, and writers size theirs by the content (up to the next
// size step, so at most twice it) or use a fixed one of at most the floor; PPMd models
// take up to sixteen times the content, rounded up likewise.
void checkDecoderMemory(const Coder& coder, std::uint64_t outputSize, std::uint64_t cap, std::uint64_t floor)
{
    const Bytes& props = coder.properties;
    std::uint64_t memory = 0;
    std::uint64_t factor = 0;
    const char* what = nullptr;
    if (coder.id == kLzmaId) {
        if (props.size() < 5)
            throw Refusal("damaged header (LZMA properties)");
        // The first property byte holds other settings; the dictionary size is in the four after
        // it.
        memory = le32(props.data() + 1);
        factor = 2;
        what = "an LZMA dictionary";
    } else if (coder.id == kLzma2Id) {
        if (props.empty() || props[0] > 40)
            throw Refusal("damaged header (LZMA2 properties)");
        const unsigned bits = props[0];
        // One byte codes the size as 2 or 3 times a power of two: 24 gives 2 << 23, or 16 MiB, and
        // 39 gives 3 << 30, or 3 GiB. 40 stands for one byte less than 4 GiB and does not fit the
        // formula.
        memory = bits == 40 ? 0xffffffffu : std::uint64_t(2u | (bits & 1u)) << (bits / 2 + 11);
        factor = 2;
        what = "an LZMA2 dictionary";
    } else if (coder.id == kPpmdId) {
        if (props.size() < 5)
            throw Refusal("damaged header (PPMd properties)");
        memory = le32(props.data() + 1);
        factor = 32;
        what = "a PPMd model";
    } else {
        return;
    }
    // The cap limits the share granted by content, while the floor holds in any case. With a floor
    // of 64 MiB and a cap of 1 GiB, an LZMA output of 1 MiB allows 64 MiB, one of 100 MiB allows
    // 200 MiB, and one of 800 MiB allows 1 GiB.
    const std::uint64_t allowed = std::max(floor, std::min(outputSize * factor, cap));
    if (memory > allowed)
        throw Refusal(std::string("the package asks for ") + what + " of " + std::to_string(memory) +
                      " bytes to unpack " + std::to_string(outputSize) + " bytes; at most " +
                      std::to_string(allowed) + " are allowed");
}

// The declarations of one set of streams against the limits: the packed streams lie in
// the file before the header, no unpacked stream and no folder's intermediate streams
// together exceed `cap`, nor do all folders' contents together, and every coder's
// dictionary or model fits its output.
void checkStreams(const Streams& streams, const char* what, std::uint64_t packedEnd, std::uint64_t cap,
                  std::uint64_t floor)
{
    std::uint64_t end = streams.packPosition;
    if (end > packedEnd)
        throw Refusal("the packed streams lie outside the file");
    for (std::uint64_t size : streams.packSizes) {
        // end stays at or below packedEnd, so the difference cannot wrap, while end + size could.
        if (size > packedEnd - end)
            throw Refusal("the packed streams lie outside the file");
        end += size;
    }
    std::uint64_t content = 0;
    for (const Folder& folder : streams.folders) {
        std::uint64_t intermediate = 0;
        for (std::uint64_t output = 0; output < folder.outputs; ++output) {
            const std::uint64_t size = folder.unpackSizes[output];
            if (size > cap)
                throw Refusal(tooLarge(what, size, cap));
            if (output != folder.finalOutput) {
                // Both values are at most `cap` here, since size was checked above and the sum
                // after each step.
                intermediate += size;
                if (intermediate > cap)
                    throw Refusal(tooLarge(what, intermediate, cap));
            }
        }
        // content never exceeds `cap`, so the subtraction holds. With a cap of 100, a folder of 60
        // leaves 40; a second of 50 is refused and reported as 110.
        if (folder.size() > cap - content)
            throw Refusal(tooLarge(what, content + folder.size(), cap));
        content += folder.size();
        std::uint64_t firstOutput = 0;
        for (const Coder& coder : folder.coders) {
            // Each coder is judged by its first output, found by counting the outputs of the
            // coders before it. The sizes were compared with `cap` in the loop above.
            checkDecoderMemory(coder, folder.unpackSizes[firstOutput], cap, floor);
            firstOutput += coder.outputs;
        }
    }
}

// Frees the decoder on every way out of decodeHeader, including a throw. It has to be declared
// after the stream it points to, so that it is destroyed first.
struct LzmaStreamEnd {
    lzma_stream* stream;
    ~LzmaStreamEnd() { lzma_end(stream); }
};

// The header database that an encoded header unpacks to. Writers code it with LZMA or
// LZMA2 alone; the streams were checked against the header's limits already.
Bytes decodeHeader(int fd, const Streams& coded)
{
    if (coded.folders.empty() || coded.packSizes.empty())
        throw Refusal("damaged header (no coded header)");
    const Folder& folder = coded.folders.front();
    if (folder.coders.size() != 1)
        throw Refusal("a header coded in several steps is not supported");
    const Coder& coder = folder.coders.front();
    const std::uint64_t size = folder.size();
    std::uint64_t offset = kStartHeaderSize + coded.packPosition;
    std::uint64_t packedLeft = coded.packSizes.front();
    // The size comes from the package; checkStreams has bounded it by the header limit before this
    // call.
    Bytes header(static_cast<std::size_t>(size));

    if (coder.id == kCopyId) {
        // A stored header needs as many packed bytes as it has content; a short read counts as a
        // failure too.
        if (packedLeft < size || preadFully(fd, header.data(), header.size(), offset) != header.size())
            throw Refusal("damaged header (stored header)");
        return header;
    }
    lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (coder.id == kLzmaId)
        filters[0].id = LZMA_FILTER_LZMA1;
    else if (coder.id == kLzma2Id)
        filters[0].id = LZMA_FILTER_LZMA2;
    else
        throw Refusal("a header coded with another method than LZMA is not supported");
    if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(), coder.properties.size()) !=
        LZMA_OK)
        throw Refusal("damaged header (coder properties)");
    // liblzma allocates the options with malloc when no allocator is given, so they are released
    // with free.
    std::unique_ptr<void, decltype(&std::free)> options(filters[0].options, &std::free);
    // The output is all the dictionary this decoding can use.
    auto* lzmaOptions = static_cast<lzma_options_lzma*>(filters[0].options);
    // Avoids allocating a large dictionary for a small header: for 2000 bytes coded with 64 MiB
    // the size becomes LZMA_DICT_SIZE_MIN, 4096 bytes. A smaller declared dictionary stays as it
    // is.
    lzmaOptions->dict_size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(lzmaOptions->dict_size, std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN)));

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        throw Refusal("damaged header (coder properties)");
    LzmaStreamEnd streamEnd{&stream};
    unsigned char chunk[16384];
    stream.next_out = header.data();
    stream.avail_out = header.size();
    // Runs until the output is full, because the raw data need not carry an end marker.
    while (stream.avail_out > 0) {
        if (stream.avail_in == 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, packedLeft));
            // Nothing left of the packed stream or a short read ends the loop; the check after it
            // then refuses the header.
            if (n == 0 || preadFully(fd, chunk, n, offset) != n)
                break;
            offset += n;
            packedLeft -= n;
            stream.next_in = chunk;
            stream.avail_in = n;
        }
        if (lzma_code(&stream, LZMA_RUN) != LZMA_OK)
            break;
    }
    // Success is judged by the filled buffer and not by the last return code, as the decoder may
    // report the end of the stream together with the last bytes.
    if (stream.avail_out != 0)
        throw Refusal("damaged header (it does not unpack)");
    return header;
}

void checkHeader(int fd, const C7zLimits& limits)
{
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_size < 0)
        throw Refusal("the package cannot be read");
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    unsigned char start[kStartHeaderSize];
    if (fileSize < kStartHeaderSize || preadFully(fd, start, kStartHeaderSize, 0) != kStartHeaderSize ||
        std::memcmp(start, kSignature, sizeof kSignature) != 0)
        throw Refusal("no 7z package");
    if (start[6] != 0)
        throw Refusal("unsupported 7z version " + std::to_string(start[6]));
    // This checksum covers the 20 bytes that hold the header's position, size and checksum, so
    // those are read only after it matches.
    if (lzma_crc32(start + 12, 20, 0) != le32(start + 8))
        throw Refusal("damaged start header");
    const std::uint64_t headerOffset = le64(start + 12);
    const std::uint64_t headerSize = le64(start + 20);
    if (headerSize == 0)
        return; // an empty package
    const std::uint64_t dataSize = fileSize - kStartHeaderSize;
    // Two comparisons instead of a sum that could wrap. In a file of 150 bytes 118 follow the
    // start header; at offset 100 a header of 18 bytes fits and one of 19 does not.
    if (headerOffset > dataSize || headerSize > dataSize - headerOffset)
        throw Refusal("the header lies outside the file");
    // Must come before the buffer below, which is allocated at the declared size.
    if (headerSize > limits.maxHeaderBytes)
        throw Refusal("a header of " + std::to_string(headerSize) + " bytes, more than the " +
                      std::to_string(limits.maxHeaderBytes) + " a package may have");
    Bytes header(static_cast<std::size_t>(headerSize));
    if (preadFully(fd, header.data(), header.size(), kStartHeaderSize + headerOffset) != header.size() ||
        lzma_crc32(header.data(), header.size(), 0) != le32(start + 28))
        throw Refusal("damaged header (checksum)");

    if (header.front() == kEncodedHeader) {
        HeaderReader reader(header, 1);
        const Streams coded = readStreamsInfo(reader);
        // The packed header is held to the header limit, not to the one for content, and its
        // streams must end before the header that describes them.
        checkStreams(coded, "bytes of header", headerOffset, limits.maxHeaderBytes,
                     limits.decoderMemoryFloor);
        // `coded` owns its data, so replacing the bytes it was read from is fine, but the reader
        // above must not be used after this.
        header = decodeHeader(fd, coded);
    }
    // Decoding happens once: a header that unpacks to another encoded header is refused here.
    if (header.empty() || header.front() != kHeader)
        throw Refusal("damaged header");
    HeaderReader reader(header, 1);
    if (reader.peek() == kArchiveProperties) {
        reader.byte();
        // Each property is a type, a length and that many bytes; the contents are passed over
        // unread.
        for (unsigned char type = reader.byte(); type != kEnd; type = reader.byte())
            reader.skip(reader.number());
    }
    if (reader.peek() == kAdditionalStreamsInfo)
        throw Refusal("additional header streams are not supported");
    if (reader.peek() == kMainStreamsInfo) {
        reader.byte();
        checkStreams(readStreamsInfo(reader), "unpacked bytes", headerOffset, limits.maxUnpackedBytes,
                     limits.decoderMemoryFloor);
    }
    // Each file takes a name of at least its terminator, two bytes; libarchive sets up a
    // table of the count before it reads them. What follows is bounded by the header.
    if (reader.peek() == kFilesInfo) {
        reader.byte();
        reader.count("files", 2);
    }
}

} // namespace

// Turns both kinds of failure into text, so neither a refusal nor a failed allocation reaches the
// caller as an exception.
std::string check7zHeader(int fd, const C7zLimits& limits)
{
    try {
        checkHeader(fd, limits);
        return std::string();
    } catch (const Refusal& refusal) {
        return refusal.what();
    } catch (const std::bad_alloc&) {
        return "not enough memory to read the package's header";
    }
}

} // namespace Kest
