#include "BlockDownloadFile.h"

#include "EngineLog.h"
#include "KestArchive.h"
#include "KestClock.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace Kest {

BlockDownloadFile::BlockDownloadFile(const std::string& type) : fileType(type) {}

BlockDownloadFile::~BlockDownloadFile() = default;

std::string BlockDownloadFile::getFileType()
{
    return fileType;
}

Ogre::DataStreamPtr BlockDownloadFile::downloadData(const std::string& url, const std::string& name,
                                                    KestArchive* archive)
{
    MultiThreadDownload& downloads = MultiThreadDownload::getSingleton();
    const AString task(url);
    if (!downloads.get(task)) {
        {
            std::lock_guard<std::recursive_mutex> g(lock);
            arrived[url] = false;
            archives[url] = archive;
        }
        // Saved under the listed path (see the placeholder file types).
        downloads.add(task, this, getCachePath(), AString(name + ".7z"), true);
    }

    // The caller may be the main thread, where the per-frame delivery cannot run while it
    // waits, so the wait delivers this download's events itself. It never waits forever:
    // not for a download that keeps failing, nor for a task that belongs to another
    // listener and ends without telling this one.
    const std::int64_t until = monotonicMs() + waitLimitMs;
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> g(lock);
            auto it = arrived.find(url);
            if (it != arrived.end() && it->second)
                break;
        }
        if (!downloads.get(task)) {
            engineLog("BlockDownloadFile: the download of " + url + " ended without arriving here",
                      Ogre::LML_CRITICAL);
            break;
        }
        if (monotonicMs() >= until) {
            engineLog("BlockDownloadFile: gave up waiting for " + url, Ogre::LML_CRITICAL);
            return Ogre::DataStreamPtr();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        downloads.updateSpecifyListener(task);
    }
    return archive->open(name, true);
}

void BlockDownloadFile::onBeginDownload(const MultiThreadDownload::DownloadInfo& info)
{
    engineLog("onBeginDownload: " + info.name.getString(), Ogre::LML_CRITICAL);
}

void BlockDownloadFile::onFinishDownload(const MultiThreadDownload::DownloadInfo& info)
{
    engineLog("onFinishDownload: " + info.name.getString() + " " + info.headers, Ogre::LML_CRITICAL);
    const std::string url = info.name.getString();
    KestArchive* archive = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        auto it = archives.find(url);
        if (it != archives.end())
            archive = it->second;
    }
    MultiThreadDownload& downloads = MultiThreadDownload::getSingleton();
    const bool added =
        RuntimeDownloadArchiveFactory::getSingleton().addDownloadedPackage(archive, info.filePath, info.name);
    std::remove(info.filePath.getString().c_str());
    if (!added) {
        // Content that does not match the list is fetched again after a pause.
        downloads.resume(info.name, 2.0f);
        return;
    }
    downloads.remove(info.name);
    std::lock_guard<std::recursive_mutex> g(lock);
    arrived[url] = true;
}

void BlockDownloadFile::onDownloadFailed(const MultiThreadDownload::DownloadInfo& info)
{
    engineLog("onDownloadFailed: " + info.name.getString(), Ogre::LML_CRITICAL);
    MultiThreadDownload::getSingleton().resume(info.name, 2.0f);
}

} // namespace Kest
