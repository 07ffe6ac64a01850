// Reading every entry of a packed archive against reading the same files from a folder,
// snappy entries against snappy itself, and loading a large index. The data is generated
// into a temp folder on first use; every case reads from the page cache.

#include "ArchiveTestSupport.h"
#include "KestArchive.h"
#include "KestArchiveStore.h"

#include <OgreFileSystem.h>

#include <benchmark/benchmark.h>
#include <snappy.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace KestTest;

namespace {

// One set of test files in every form the cases compare. `makeSet` writes the same content to the
// folder and the archive, so `totalBytes` is the right amount for either side.
struct FileSet {
    std::string folder;      // the same files, one per name
    std::string archiveBase; // and packed
    std::vector<std::string> names;
    std::vector<Bytes> storedBlocks; // for the snappy reference: the compressed blocks
    std::size_t totalBytes = 0;
};

// One folder shared by all sets. It is finished before any static set that is built in it, and so
// is destroyed after them.
TempDir& scratch()
{
    static TempDir dir;
    return dir;
}

// Text-like content that snappy packs to roughly a third.
Bytes compressibleBytes(std::size_t size, std::mt19937& random)
{
    static const char* words[] = {"vertex ",   "normal ", "texture ", "0.5 ",       "1.0 ",
                                  "material ", "pass\n",  "{ ",       "} ",         "ambient ",
                                  "diffuse ",  "-0.25 ",  "2048 ",    "scene_node "};
    Bytes out;
    // The loop can overshoot by at most 11 bytes: one byte short of `size`, it may still add the
    // 11 characters of "scene_node " and a digit. The 16 spare bytes therefore avoid a
    // reallocation.
    out.reserve(size + 16);
    while (out.size() < size) {
        const char* word = words[random() % (sizeof words / sizeof *words)];
        out.insert(out.end(), word, word + std::strlen(word));
        // A digit after about one word in four varies the text, so that it is not just the same
        // few words in a row.
        if (random() % 4 == 0)
            out.push_back(static_cast<unsigned char>('0' + random() % 10));
    }
    out.resize(size);
    return out;
}

// Writes `count` files to a folder and packs the same contents into an archive. Sizes lie between
// `minSize` and `maxSize`, both included; `compress` chooses text packed by snappy instead of
// random bytes that are stored as they are.
FileSet makeSet(const std::string& tag, std::size_t count, std::size_t minSize, std::size_t maxSize,
                bool compress)
{
    FileSet set;
    set.folder = scratch().file(tag);
    set.archiveBase = scratch().file(tag + "-archive");
    ::mkdir(set.folder.c_str(), 0755);
    ::mkdir((set.folder + "/res").c_str(), 0755);
    // A fixed seed gives the same sizes and text on every run, which keeps results comparable. For
    // 2000 files from 4 KB up it is 2000 * 31 + 4096 = 66096.
    std::mt19937 random(static_cast<unsigned>(count * 31 + minSize));
    std::vector<TestEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        // The + 1 makes `maxSize` reachable: 4 KB to 64 KB gives 61441 possible sizes. With equal
        // limits the size is fixed and the remainder is not needed.
        std::size_t size = minSize + (maxSize > minSize ? random() % (maxSize - minSize + 1) : 0);
        Bytes content =
            compress ? compressibleBytes(size, random) : randomBytes(size, static_cast<unsigned>(i));
        std::string name = "res/file" + std::to_string(i) + ".bin";
        writeFile(set.folder + "/" + name, content);
        if (compress)
            set.storedBlocks.push_back(snappyCompress(content));
        set.totalBytes += content.size();
        set.names.push_back(name);
        // Moves the content away, so the file, the compressed block and the byte count must be
        // done before this.
        entries.push_back({name, std::move(content), compress});
    }
    writeArchive(set.archiveBase, entries);
    return set;
}

const FileSet& smallFiles()
{
    // The sizes average about 34 KB, so one pass reads roughly 66 MB and the cost of opening each
    // entry weighs heavily.
    static FileSet set = makeSet("small", 2000, 4 << 10, 64 << 10, false);
    return set;
}

const FileSet& largeFiles()
{
    // Equal limits make each file exactly 4 MB, 80 MB in all, so copying outweighs opening.
    static FileSet set = makeSet("large", 20, 4 << 20, 4 << 20, false);
    return set;
}

const FileSet& snappyFiles()
{
    // Same count and size range as the small set, but compressed.
    static FileSet set = makeSet("snappy", 2000, 4 << 10, 64 << 10, true);
    return set;
}

// A consumer reads the whole entry into its own buffer, as the resource loaders do.
void readEntries(benchmark::State& state, const FileSet& set, const Ogre::Archive& archive)
{
    // Kept across passes so that its capacity is reused. `resize` clears the bytes it adds, and
    // `readPlainFiles` does the same, so that cost falls on both sides.
    std::vector<unsigned char> buffer;
    for (auto _ : state) {
        for (const std::string& name : set.names) {
            Ogre::DataStreamPtr stream = archive.open(name);
            buffer.resize(stream->size());
            // Asks for the whole entry at once, so a stored entry goes straight into the buffer
            // without the read-ahead block.
            benchmark::DoNotOptimize(stream->read(buffer.data(), buffer.size()));
        }
    }
    // Bytes of one pass times the passes: for the large set 20 * 4194304 = 83886080 per pass.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.totalBytes));
}

void readThroughArchive(benchmark::State& state, const FileSet& set)
{
    Kest::KestArchive archive(set.archiveBase, "KestFilesystem");
    // Loading stands before the timed loop, so only opening and reading are measured.
    archive.load();
    readEntries(state, set, archive);
}

void readPlainFiles(benchmark::State& state, const FileSet& set)
{
    std::vector<unsigned char> buffer;
    for (auto _ : state) {
        for (const std::string& name : set.names) {
            // The baseline costs four system calls per file: open, fstat, read and close.
            int fd = ::open((set.folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            struct stat info;
            ::fstat(fd, &info);
            buffer.resize(static_cast<std::size_t>(info.st_size));
            benchmark::DoNotOptimize(::read(fd, buffer.data(), buffer.size()));
            ::close(fd);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.totalBytes));
}

// The same files through the rendering library's own folder archive.
void readOgreFolder(benchmark::State& state, const FileSet& set)
{
    // Declared before the archive so that it outlives it.
    Ogre::FileSystemArchiveFactory factory;
    std::unique_ptr<Ogre::Archive> folder(factory.createInstance(set.folder, true));
    folder->load();
    readEntries(state, set, *folder);
}

// The way the rendering library's loaders mostly take a stream: the whole of it as a string.
void wholeThroughArchive(benchmark::State& state, const FileSet& set)
{
    Kest::KestArchive archive(set.archiveBase, "KestFilesystem");
    archive.load();
    for (auto _ : state) {
        for (const std::string& name : set.names)
            benchmark::DoNotOptimize(archive.open(name)->getAsString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.totalBytes));
}

void wholeThroughOgreFolder(benchmark::State& state, const FileSet& set)
{
    Ogre::FileSystemArchiveFactory factory;
    std::unique_ptr<Ogre::Archive> folder(factory.createInstance(set.folder, true));
    folder->load();
    for (auto _ : state) {
        for (const std::string& name : set.names)
            benchmark::DoNotOptimize(folder->open(name)->getAsString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.totalBytes));
}

// One archive read from several threads at once, as the resource loading thread and the
// main thread do.
Kest::KestArchive& sharedLargeArchive()
{
    static Kest::KestArchive archive(largeFiles().archiveBase, "KestFilesystem");
    // The static's initialisation runs `load` once; threads arriving meanwhile wait until it is
    // done, so none of them sees a half-loaded archive.
    static const bool loaded = (archive.load(), true);
    benchmark::DoNotOptimize(loaded);
    return archive;
}

void BM_Large_KestArchive_Threads(benchmark::State& state)
{
    // The threads share the archive, but each has its own buffer and opens its own streams.
    readEntries(state, largeFiles(), sharedLargeArchive());
}

void BM_Small_KestArchive(benchmark::State& state)
{
    // The set is an argument, so the first case that needs it generates it before its timed loop
    // starts.
    readThroughArchive(state, smallFiles());
}
void BM_Small_PlainFiles(benchmark::State& state)
{
    readPlainFiles(state, smallFiles());
}
void BM_Small_OgreFolder(benchmark::State& state)
{
    readOgreFolder(state, smallFiles());
}
void BM_Large_KestArchive(benchmark::State& state)
{
    readThroughArchive(state, largeFiles());
}
void BM_Large_PlainFiles(benchmark::State& state)
{
    readPlainFiles(state, largeFiles());
}
void BM_Large_OgreFolder(benchmark::State& state)
{
    readOgreFolder(state, largeFiles());
}
void BM_Small_KestArchive_AsString(benchmark::State& state)
{
    wholeThroughArchive(state, smallFiles());
}
void BM_Small_OgreFolder_AsString(benchmark::State& state)
{
    wholeThroughOgreFolder(state, smallFiles());
}
void BM_Large_KestArchive_AsString(benchmark::State& state)
{
    wholeThroughArchive(state, largeFiles());
}
void BM_Large_OgreFolder_AsString(benchmark::State& state)
{
    wholeThroughOgreFolder(state, largeFiles());
}
void BM_Snappy_KestArchive(benchmark::State& state)
{
    readThroughArchive(state, snappyFiles());
}

// snappy's own speed on the same blocks, from memory into a reused buffer.
void BM_Snappy_RawUncompress(benchmark::State& state)
{
    const FileSet& set = snappyFiles();
    // Must hold the largest unpacked block, 64 KB in `snappyFiles`: `RawUncompress` is not told
    // the buffer's size. Raise both together.
    std::vector<char> buffer(64 << 10);
    for (auto _ : state) {
        for (const Bytes& block : set.storedBlocks) {
            benchmark::DoNotOptimize(snappy::RawUncompress(reinterpret_cast<const char*>(block.data()),
                                                           block.size(), buffer.data()));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.totalBytes));
}

void BM_IndexLoad_100k(benchmark::State& state)
{
    // Built once, although the benchmark library may call this function several times to find its
    // iteration count.
    static const std::string base = [] {
        std::string path = scratch().file("index100k");
        std::vector<TestEntry> entries;
        entries.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            // Spreads the names over 250 folders of 400 each, with long common prefixes: 251
            // becomes "media/folder1/texture_251.dds".
            std::string name =
                "media/folder" + std::to_string(i % 250) + "/texture_" + std::to_string(i) + ".dds";
            entries.push_back({name, bytesOf("entry" + std::to_string(i)), false});
        }
        writeArchive(path, entries);
        return path;
    }();
    // The base listener drops all messages, so no output is timed.
    Kest::ArchiveListener quiet;
    for (auto _ : state) {
        // A new store for each pass, because `load` does nothing once an archive lists entries.
        Kest::KestArchiveStore store(Kest::AString(base), quiet);
        store.load();
        benchmark::DoNotOptimize(store.entryCount());
        // Closing the files and emptying the tables is kept out of the time. The store's
        // destructor still runs after timing resumes, but then finds the tables empty.
        state.PauseTiming();
        store.unload();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_Small_KestArchive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small_PlainFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small_OgreFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large_KestArchive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large_PlainFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large_OgreFolder)->Unit(benchmark::kMillisecond);
// Four threads read at once, so the rate is taken from wall-clock time rather than processor time.
BENCHMARK(BM_Large_KestArchive_Threads)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);
// Registers the plain-file case a second time, with the same threads and clock, as the baseline
// for the shared archive.
BENCHMARK(BM_Large_PlainFiles)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small_KestArchive_AsString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small_OgreFolder_AsString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large_KestArchive_AsString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large_OgreFolder_AsString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snappy_KestArchive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snappy_RawUncompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexLoad_100k)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
