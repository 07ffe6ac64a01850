#include "PackageProcessor.h"

#include "C7zFile.h"
#include "KestUtil.h"
#include "Updater.h"
#include "ZipPackage.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Launcher {

namespace {

// The MD5 of bytes that arrive piece by piece.
class Md5Stream {
public:
    Md5Stream() : context(EVP_MD_CTX_new())
    {
        ok = context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
    }
    ~Md5Stream() { EVP_MD_CTX_free(context); }
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;

    void update(const unsigned char* bytes, std::size_t length)
    {
        ok = ok && EVP_DigestUpdate(context, bytes, length) == 1;
    }
    // False when the digest could not be computed.
    bool finish(unsigned char digest[16])
    {
        unsigned int length = 0;
        return ok && EVP_DigestFinal_ex(context, digest, &length) == 1 && length == 16;
    }

private:
    EVP_MD_CTX* context;
    bool ok = false;
};

// The folders on the way to `folder` that do not exist yet, the outermost first.
std::vector<std::string> missingFolders(const std::string& folder)
{
    std::vector<std::string> missing;
    std::string at = folder;
    while (!at.empty() && at != "/") {
        while (at.size() > 1 && at.back() == '/')
            at.pop_back();
        struct stat info;
        if (::stat(at.c_str(), &info) == 0)
            break;
        missing.push_back(at);
        const std::size_t sep = at.find_last_of('/');
        if (sep == std::string::npos)
            break;
        at.erase(sep);
    }
    std::reverse(missing.begin(), missing.end());
    return missing;
}

} // namespace

UnpackResult unpackAndWrite(const UnpackJob& job)
{
    UnpackResult result;
    result.taskName = job.taskName;
    result.packageName = job.packagePath.substr(job.packagePath.find_last_of('/') + 1);

    // The file is written while it is unpacked and hashed, into a temporary file beside
    // its place: no copy of it is held in memory, and it is renamed into place only when
    // the whole content has the list's MD5. Folders made for a package that turns out
    // damaged are taken away again.
    const std::vector<std::string> made = missingFolders(job.localFolder);
    if (!made.empty())
        Kest::makeDirectories(Kest::AString(job.localFolder));
    auto staged = std::make_unique<StagedFile>(job.localPath);
    if (!staged->isOpen()) {
        // Another package's cleanup may have just taken away a folder made for both.
        Kest::makeDirectories(Kest::AString(job.localFolder));
        staged = std::make_unique<StagedFile>(job.localPath);
    }
    bool writing = staged->isOpen();
    Md5Stream digest;
    std::uint64_t size = 0;
    unsigned char head[4];
    std::size_t headLength = 0;
    const auto take = [&](const unsigned char* bytes, std::size_t length) {
        digest.update(bytes, length);
        for (std::size_t i = 0; i < length && headLength < sizeof head; ++i)
            head[headLength++] = bytes[i];
        if (writing)
            writing = staged->write(bytes, length, size);
        size += length;
        return true;
    };
    bool ok = false;
    if (job.sevenZip) {
        Kest::C7zFile package;
        ok = package.streamFile(Kest::AString(job.packagePath), Kest::AString(job.entryName), take);
    } else {
        ZipPackage package{Kest::AString(job.packagePath)};
        ok = package.open() && package.streamZipEntry(Kest::AString(job.entryName), take);
    }
    unsigned char sum[16];
    ok = ok && digest.finish(sum) && std::memcmp(sum, job.md5.data(), 16) == 0;
    ::unlink(job.packagePath.c_str());
    if (!ok) {
        staged->discard();
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            ::rmdir(it->c_str());
        result.outcome = UnpackResult::Outcome::Damaged;
        return result;
    }
    const WriteOutcome written =
        writing ? staged->commit(looksLikeProgram(head, headLength)) : WriteOutcome::Failed;
    result.outcome =
        written == WriteOutcome::Failed ? UnpackResult::Outcome::WriteFailed : UnpackResult::Outcome::Written;
    result.size = size;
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
