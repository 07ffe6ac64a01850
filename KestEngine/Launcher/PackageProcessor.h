#pragma once

// Unpacking fetched packages off the main thread: a few worker threads take each stored
// package, check the unpacked file against the list's MD5 and put it in place, while the
// main thread goes on with the next transfer and the window. Results come back through a
// locked queue that the main loop empties (it looks every few milliseconds while jobs
// are out, so that the transfers, which set the pace, wake it without a detour).

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Launcher {

// One fetched package to unpack. Plain strings only: the workers share nothing with the
// main thread's strings.
struct UnpackJob {
    std::string taskName;
    std::string packagePath;
    std::string entryName;
    std::array<unsigned char, 16> md5{};
    std::string localPath;
    std::string localFolder;
    bool sevenZip = true;
};

struct UnpackResult {
    enum class Outcome {
        Written,     // in place (or left as ".newest" for the starter)
        Damaged,     // no such entry, unreadable, or the content's MD5 differs from the list's
        WriteFailed, // neither the file nor its ".newest" companion could be written
    };
    std::string taskName;
    std::string packageName; // the stored package's file name, for the status line
    Outcome outcome = Outcome::Damaged;
    std::uint64_t size = 0;
};

// The work itself: takes the entry out of the package, checks its MD5, writes it and
// deletes the package. Runs on any thread.
UnpackResult unpackAndWrite(const UnpackJob& job);

class PackageProcessor {
public:
    explicit PackageProcessor(unsigned int threads);
    // Jobs not yet begun are dropped; a running one finishes (its write is atomic).
    ~PackageProcessor();
    PackageProcessor(const PackageProcessor&) = delete;
    PackageProcessor& operator=(const PackageProcessor&) = delete;

    void submit(UnpackJob job);
    std::vector<UnpackResult> takeResults();
    // Jobs submitted whose results have not been taken yet.
    std::size_t outstanding() const;

private:
    void run();

    mutable std::mutex lock;
    std::condition_variable work;
    std::deque<UnpackJob> jobs;
    std::vector<UnpackResult> results;
    std::size_t submitted = 0;
    std::size_t taken = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
};

} // namespace Launcher
