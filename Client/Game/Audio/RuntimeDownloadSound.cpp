#include "RuntimeDownloadSound.h"

#include "AudioManager.h"
#include "EngineLog.h"
#include "KestArchive.h"

#include <OgreDataStream.h>
#include <OgreException.h>

#include <cstdio>
#include <exception>

namespace Kest {

namespace {

const char kPlaceholder[] = {'e', 'm', 'p', 't', 'y'};

// The name the package is saved under in the cache folder: the listed path, so that two
// listed files of one name in different folders never share a download file. A listed
// name that could lead out of the cache folder is not used; the URL's last part is then.
AString packageFileName(const std::string& listedName)
{
    if (listedName.empty() || listedName[0] == '/' || listedName.find('\\') != std::string::npos)
        return AString();
    std::size_t start = 0;
    while (start <= listedName.size()) {
        std::size_t end = listedName.find('/', start);
        if (end == std::string::npos)
            end = listedName.size();
        const std::string part = listedName.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return AString();
        start = end + 1;
    }
    return AString(listedName + ".7z");
}

void critical(const std::string& line)
{
    engineLog(line, Ogre::LML_CRITICAL);
}

} // namespace

RuntimeDownloadSound::RuntimeDownloadSound(std::string fileType)
    : mFileType(std::move(fileType)),
      mPlaceholder(std::make_shared<const std::vector<unsigned char>>(std::begin(kPlaceholder), std::end(kPlaceholder)))
{
}

RuntimeDownloadSound::~RuntimeDownloadSound() = default;

std::string RuntimeDownloadSound::getFileType()
{
    return mFileType;
}

Ogre::DataStreamPtr RuntimeDownloadSound::downloadData(const std::string& url, const std::string& name,
                                                       KestArchive* archive)
{
    MultiThreadDownload& downloads = MultiThreadDownload::getSingleton();
    const AString task(url);
    // Asked outside the lock: the manager's lock is never taken under this one.
    const bool pending = downloads.get(task) != nullptr;
    bool queue = false;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!pending) {
            // Recorded before the download is queued: it may be delivered on the main
            // thread before this thread comes back.
            mArchive[url] = archive;
            mListedNames[url] = name;
            queue = true;
        } else {
            auto recorded = mArchive.find(url);
            if (recorded != mArchive.end() && recorded->second != archive) {
                // The first archive keeps the download; this one gets the file once it
                // asks again after the first has stored it.
                critical("downloadData: " + url + " is already being fetched for another archive");
            }
        }
    }
    if (queue)
        downloads.add(task, this, getCachePath(), packageFileName(name), false);
    // Over the shared bytes: no copy, and closing the stream frees nothing.
    return Ogre::DataStreamPtr(new Ogre::MemoryDataStream(const_cast<unsigned char*>(mPlaceholder->data()),
                                                          mPlaceholder->size(), false, true));
}

KestArchive* RuntimeDownloadSound::archiveOf(const std::string& url)
{
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mArchive.find(url);
    return it == mArchive.end() ? nullptr : it->second;
}

std::string RuntimeDownloadSound::listedNameOf(const std::string& url)
{
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mListedNames.find(url);
    return it == mListedNames.end() ? std::string() : it->second;
}

void RuntimeDownloadSound::onBeginDownload(const MultiThreadDownload::DownloadInfo& info)
{
    critical("onBeginDownload: " + info.name.getString());
}

void RuntimeDownloadSound::onDownloadFailed(const MultiThreadDownload::DownloadInfo& info)
{
    critical("onDownloadFailed: " + info.name.getString());
    MultiThreadDownload::getSingleton().resume(info.name, 2.0f);
}

void RuntimeDownloadSound::onFinishDownload(const MultiThreadDownload::DownloadInfo& info)
{
    critical("onFinishDownload: " + info.name.getString() + " " + info.headers);
    const std::string url = info.name.getString();
    MultiThreadDownload& downloads = MultiThreadDownload::getSingleton();
    KestArchive* archive = archiveOf(url);
    bool added = false;
    try {
        // Checked against the list's MD5 before it goes in.
        added = RuntimeDownloadArchiveFactory::getSingleton().addDownloadedPackage(archive, info.filePath,
                                                                                   info.name);
    } catch (const std::exception& e) {
        critical("onFinishDownload: " + url + " could not be added: " + e.what());
    }
    std::remove(info.filePath.getString().c_str());
    if (!added) {
        // Stored nowhere: the next request would only find it missing again, so it is
        // fetched again after a growing pause.
        downloads.resume(info.name, 2.0f);
        return;
    }
    downloads.remove(info.name);
    arrived(listedNameOf(url));
}

void RuntimeDownloadSound::arrived(const std::string&) {}

RuntimeDownloadWAV::RuntimeDownloadWAV() : RuntimeDownloadSound("wav") {}

RuntimeDownloadOGG::RuntimeDownloadOGG() : RuntimeDownloadSound("ogg") {}

void RuntimeDownloadOGG::arrived(const std::string& listedName)
{
    AudioManager* audio = AudioManager::getSingletonPtr();
    if (!audio || listedName.empty() || listedName != audio->getMusicName())
        return;
    // The music could not start on the placeholder; it starts from the real file now.
    const std::string name = audio->getMusicName();
    const std::string group = audio->getMusicGroup();
    try {
        audio->playMusic(name, group);
    } catch (const Ogre::Exception& e) {
        critical("onFinishDownload: music " + name + " could not start: " + e.getDescription());
    }
}

} // namespace Kest
