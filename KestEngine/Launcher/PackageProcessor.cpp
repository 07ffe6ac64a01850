#include "PackageProcessor.h"

#include "C7zFile.h"
#include "KestUtil.h"
#include "Updater.h"
#include "ZipPackage.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Launcher {

UnpackResult unpackAndWrite(const UnpackJob& job)
{
    UnpackResult result;
    result.taskName = job.taskName;
    result.packageName = job.packagePath.substr(job.packagePath.find_last_of('/') + 1);
    std::vector<unsigned char> bytes;
    bool ok = false;
    if (job.sevenZip) {
        Kest::C7zFile package;
        ok = package.open(Kest::AString(job.packagePath)) &&
             package.takeFile(Kest::AString(job.entryName), bytes);
    } else {
        ZipPackage package{Kest::AString(job.packagePath)};
        ok = package.open() && package.readZipEntry(Kest::AString(job.entryName), bytes);
    }
    if (ok) {
        unsigned char digest[16];
        Kest::md5Digest(bytes.data(), bytes.size(), digest);
        ok = std::memcmp(digest, job.md5.data(), 16) == 0;
    }
    if (!ok) {
        ::unlink(job.packagePath.c_str());
        result.outcome = UnpackResult::Outcome::Damaged;
        return result;
    }
    struct stat folder;
    if (::stat(job.localFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        Kest::makeDirectories(Kest::AString(job.localFolder));
    const WriteOutcome written = writeFileReplacing(job.localPath, bytes);
    ::unlink(job.packagePath.c_str());
    result.outcome = written == WriteOutcome::Failed ? UnpackResult::Outcome::WriteFailed
                                                     : UnpackResult::Outcome::Written;
    result.size = bytes.size();
    return result;
}

PackageProcessor::PackageProcessor(unsigned int threads)
{
    for (unsigned int i = 0; i < std::max(threads, 1u); ++i)
        workers.emplace_back([this] { run(); });
}

PackageProcessor::~PackageProcessor()
{
    {
        std::lock_guard<std::mutex> g(lock);
        stopping = true;
        jobs.clear();
    }
    work.notify_all();
    for (std::thread& t : workers)
        t.join();
}

void PackageProcessor::submit(UnpackJob job)
{
    {
        std::lock_guard<std::mutex> g(lock);
        jobs.push_back(std::move(job));
        ++submitted;
    }
    work.notify_one();
}

std::vector<UnpackResult> PackageProcessor::takeResults()
{
    std::vector<UnpackResult> out;
    std::lock_guard<std::mutex> g(lock);
    out.swap(results);
    taken += out.size();
    return out;
}

std::size_t PackageProcessor::outstanding() const
{
    std::lock_guard<std::mutex> g(lock);
    return submitted - taken;
}

void PackageProcessor::run()
{
    for (;;) {
        UnpackJob job;
        {
            std::unique_lock<std::mutex> g(lock);
            work.wait(g, [this] { return stopping || !jobs.empty(); });
            if (stopping)
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        UnpackResult result = unpackAndWrite(job);
        {
            std::lock_guard<std::mutex> g(lock);
            results.push_back(std::move(result));
        }
    }
}

} // namespace Launcher
