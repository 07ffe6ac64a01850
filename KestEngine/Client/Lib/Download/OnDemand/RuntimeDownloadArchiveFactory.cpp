/*
 * Creates on-demand archives, finds the plug-in for a file extension, and downloads queued files
 * one at a time. Archives fill the queue while they load; updateNoRuntimeTypeFiles then starts the
 * front entry, and download events drive the rest: a package that is added moves the queue on, a
 * failure retries the same entry. Plug-ins share addDownloadedPackage and the expected MD5s, which
 * are keyed by URL and guarded by mExpectedLock. Root URL and query text must be set before
 * archives load, because queued entries keep the URL they were given.
 */
#include "RuntimeDownloadArchiveFactory.h"

#include "EngineLog.h"
#include "KestArchive.h"
#include "KestUtil.h"
#include "RuntimeDownloadArchive.h"

#include <cstdio>

namespace Kest {

const char* const RuntimeDownloadArchiveFactory::TypeName = "RuntimeDownloadFilesystem";

namespace {

const char* const kDefaultRootUrl = "https://update.invalid/defaultrooturl/";

void deleteFile(const AString& path)
{
    if (!path.empty())
        std::remove(path.getString().c_str());
}

} // namespace

void RuntimeDownloadArchiveFactory::FilePlugin::setCachePath(const AString& folder)
{
    std::lock_guard<std::mutex> g(cacheLock);
    mCachePath = folder;
    mCachePath.getString();
    mCachePath.getWString();
}

// Returns a copy made under the lock, so the caller's path stays intact if the folder is changed
// meanwhile.
AString RuntimeDownloadArchiveFactory::FilePlugin::getCachePath() const
{
    std::lock_guard<std::mutex> g(cacheLock);
    return mCachePath;
}

RuntimeDownloadArchiveFactory::RuntimeDownloadArchiveFactory()
    : mRootUrl(kDefaultRootUrl), mCachePath("/cache/")
{
}

RuntimeDownloadArchiveFactory::~RuntimeDownloadArchiveFactory() = default;

const Ogre::String& RuntimeDownloadArchiveFactory::getType() const
{
    static const Ogre::String type(TypeName);
    return type;
}

// The map only refers to the archive; destroyInstance deletes it. A second archive of the same
// name takes over the map entry.
Ogre::Archive* RuntimeDownloadArchiveFactory::createInstance(const Ogre::String& name, bool)
{
    auto* archive = new RuntimeDownloadArchive(name, TypeName, this);
    mArchives[name] = archive;
    return archive;
}

void RuntimeDownloadArchiveFactory::destroyInstance(Ogre::Archive* archive)
{
    auto it = mArchives.find(archive->getName());
    // The pointer is compared too, so destroying an older archive does not drop a newer one
    // registered under its name.
    if (it != mArchives.end() && it->second == archive)
        mArchives.erase(it);
    delete archive;
}

// The plug-in is not owned and must outlive its use here. A later plug-in for the same type
// replaces the earlier one.
void RuntimeDownloadArchiveFactory::addRuntimeType(FilePlugin* plugin)
{
    mPlugins[plugin->getFileType()] = plugin;
    plugin->setCachePath(mCachePath);
}

RuntimeDownloadArchiveFactory::FilePlugin*
RuntimeDownloadArchiveFactory::getRuntimeTypePlugin(const std::string& type)
{
    auto it = mPlugins.find(type);
    return it == mPlugins.end() ? nullptr : it->second;
}

void RuntimeDownloadArchiveFactory::setRootUrl(const AString& url)
{
    mRootUrl = url;
}

void RuntimeDownloadArchiveFactory::setQueryData(const AString& text)
{
    mQueryData = text;
}

void RuntimeDownloadArchiveFactory::setCachePath(const AString& folder)
{
    mCachePath = folder;
    for (auto& entry : mPlugins)
        entry.second->setCachePath(folder);
}

// The result also identifies the download task, the expected MD5 and the queue entry, so all of
// them must use this same text. "maps/a.dds" with the query "v=3" ends in "maps/a.dds.7z?v=3"; the
// query is set without its question mark.
AString RuntimeDownloadArchiveFactory::makeUrl(const std::string& listedName) const
{
    std::wstring url = joinPath(mRootUrl, AString(listedName + ".7z")).getWString();
    if (!mQueryData.empty())
        url += L"?" + mQueryData.getWString();
    return AString(url);
}

// Reads exactly 16 bytes from md5. Noting a URL again replaces the earlier name and MD5, so the
// latest list counts.
void RuntimeDownloadArchiveFactory::noteExpectedMd5(const AString& url, const std::string& listedName,
                                                    const unsigned char md5[16])
{
    Expected expected;
    expected.name = listedName;
    std::copy(md5, md5 + 16, expected.md5.begin());
    std::lock_guard<std::mutex> g(mExpectedLock);
    mExpected[url.getWString()] = expected;
}

// Plug-ins call this while their download task still exists, since the check at the end looks the
// task up to see whose it is.
bool RuntimeDownloadArchiveFactory::addDownloadedPackage(KestArchive* archive, const AString& packagePath,
                                                         const AString& url)
{
    if (!archive)
        return false;
    Expected expected;
    bool known = false;
    {
        // The record is copied out so that the lock is not held while the package is being added.
        std::lock_guard<std::mutex> g(mExpectedLock);
        auto it = mExpected.find(url.getWString());
        if (it != mExpected.end()) {
            expected = it->second;
            known = true;
        }
    }
    bool added = archive->addPackage(packagePath, known ? expected.md5.data() : nullptr);
    if (!added && known) {
        // The same file may have come in by another download already (a file type's own
        // and the up-front one); that is no reason to fetch it again.
        ArchiveRecord wanted;
        wanted.setName(expected.name);
        wanted.setMd5(expected.md5.data());
        added = archive->isCurrent(AString(expected.name), wanted);
    }
    // A file type's own download may have brought in the file the up-front download is
    // waiting for; without this the up-front download would wait for it forever.
    if (added && !mQueue.empty() && mQueue.front().url == url) {
        const MultiThreadDownload::DownloadInfo* task = MultiThreadDownload::getSingleton().get(url);
        // When the task is the factory's own, onFinishDownload advances the queue itself;
        // advancing here as well would skip the next file.
        if (task && task->listener != this)
            frontArrived(url);
    }
    return added;
}

// The archive pointer is borrowed and must stay valid until the entry leaves the queue. The size
// serves as the file's share of the progress.
void RuntimeDownloadArchiveFactory::addToDownloadList(const std::string& name, std::uint32_t size,
                                                      KestArchive* archive)
{
    DownloadEntry entry;
    entry.size = size;
    entry.url = makeUrl(name);
    entry.archive = archive;
    entry.name = name;
    mQueue.push_back(entry);
}

int RuntimeDownloadArchiveFactory::percentOf(std::uint64_t done) const
{
    // An empty total counts as complete rather than dividing by zero.
    if (mTotalBytes == 0)
        return 100;
    // Rounds down: 150 of 600 gives 25. The product needs 64 bits, since 50,000,000 * 100 already
    // exceeds 32. The cap covers files queued after the total was taken.
    return static_cast<int>(std::min<std::uint64_t>(done * 100 / mTotalBytes, 100));
}

// The queue must not be empty.
void RuntimeDownloadArchiveFactory::startFront()
{
    // Saved under the listed path rather than the URL's last part, so that two listed
    // files of one name in different folders never share a download file.
    const DownloadEntry& front = mQueue.front();
    MultiThreadDownload::getSingleton().add(front.url, this, mCachePath, AString(front.name + ".7z"), false);
}

// Call this once the archives have loaded and the listener is set: with nothing queued, the
// listener hears at once that the update is finished.
void RuntimeDownloadArchiveFactory::updateNoRuntimeTypeFiles()
{
    if (mQueue.empty()) {
        if (mListener)
            mListener->onUpdateFinished();
        return;
    }
    std::uint64_t total = 0;
    for (const DownloadEntry& e : mQueue)
        total += e.size;
    // Summed in 64 bits and then capped, so that a huge total cannot wrap round to a small one.
    mTotalBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
    mCurrentBytes = 0;
    mCompletedBytes = 0;
    startFront();
}

// Credits the file's full listed size and clears its partial count, so no byte counts twice. With
// files of 100 and 300, finishing the first gives 100 * 100 / 400 = 25 percent. The entry is
// popped before startFront, which would otherwise start the same file again.
void RuntimeDownloadArchiveFactory::advance()
{
    mCompletedBytes += mQueue.front().size;
    mCurrentBytes = 0;
    mPercent = percentOf(mCompletedBytes);
    mQueue.pop_front();
    if (!mQueue.empty())
        startFront();
    else if (mListener)
        mListener->onUpdateFinished();
}

void RuntimeDownloadArchiveFactory::frontArrived(const AString& url)
{
    if (!mQueue.empty() && mQueue.front().url == url)
        advance();
}

void RuntimeDownloadArchiveFactory::onBeginDownload(const MultiThreadDownload::DownloadInfo& info)
{
    // A retry begins here too, so the bytes of the failed attempt are dropped.
    mCurrentBytes = 0;
    // A download that announces no length counts its bytes one to one.
    const std::uint32_t total = info.total;
    // Scales received bytes to the listed size: with 1000 listed and 2000 announced the factor is
    // 0.5, and 500 received bytes count as 250.
    mScale = (!mQueue.empty() && total != 0)
                 ? static_cast<float>(mQueue.front().size) / static_cast<float>(total)
                 : 1.0f;
    mPercent = percentOf(mCompletedBytes);
    if (mListener)
        mListener->onUpdateProgress(mPercent, 0, info.fileName, AString());
    engineLog("onBeginDownload: " + info.name.getString(), Ogre::LML_NORMAL);
}

void RuntimeDownloadArchiveFactory::onWrite(const MultiThreadDownload::DownloadInfo& info, unsigned int bytes)
{
    mCurrentBytes += static_cast<std::uint32_t>(static_cast<float>(bytes) * mScale);
    // Keeps a file within its own share, even when more bytes arrive than were listed.
    if (!mQueue.empty())
        mCurrentBytes = std::min(mCurrentBytes, mQueue.front().size);
    mPercent = percentOf(static_cast<std::uint64_t>(mCompletedBytes) + mCurrentBytes);
    if (mListener)
        mListener->onUpdateProgress(mPercent, static_cast<int>(info.speed), info.fileName, AString());
}

void RuntimeDownloadArchiveFactory::onFinishDownload(const MultiThreadDownload::DownloadInfo& info)
{
    engineLog("onFinishDownload: " + info.name.getString() + " " + info.headers, Ogre::LML_CRITICAL);
    if (mQueue.empty() || mQueue.front().url != info.name) {
        // Not the file the up-front download waits for (it was restarted meanwhile).
        MultiThreadDownload::getSingleton().remove(info.name);
        deleteFile(info.filePath);
        return;
    }
    // A copy, because the entry must stay usable whatever happens to the queue.
    const DownloadEntry entry = mQueue.front();
    const bool added = addDownloadedPackage(entry.archive, info.filePath, info.name);
    deleteFile(info.filePath);
    if (!added) {
        // The task is kept and the entry stays at the front, so the files behind it wait until
        // this one has been added.
        MultiThreadDownload::getSingleton().resume(info.name, 1.1f);
        if (mListener)
            mListener->onUpdateProgress(mPercent, 0, info.fileName, AString("Error when decompression."));
        return;
    }
    MultiThreadDownload::getSingleton().remove(info.name);
    advance();
}

// The queue is left alone and the last percentage is repeated with the error text; there is no
// limit on retries here.
void RuntimeDownloadArchiveFactory::onDownloadFailed(const MultiThreadDownload::DownloadInfo& info)
{
    engineLog("onDownloadFailed: " + info.name.getString(), Ogre::LML_CRITICAL);
    MultiThreadDownload::getSingleton().resume(info.name, 1.1f);
    if (mListener)
        mListener->onUpdateProgress(mPercent, 0, info.fileName, info.error);
}

void RuntimeDownloadArchiveFactory::defrag()
{
    for (auto& entry : mArchives)
        entry.second->defrag();
}

} // namespace Kest
