#pragma once

#include "MultiThreadDownload.h"
#include "RuntimeDownloadArchiveFactory.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kest {

class KestArchive;

// Sound files fetched on demand. While a listed sound is missing, every request gets the
// five bytes "empty", from which no sound comes, and the file's package is fetched; once
// it has arrived it goes into its packed archive, where the next request finds it.
//
// The on-demand archive asks for files on resource-loading threads while the downloads
// are delivered on the main thread, so the URL tables are kept under a lock.
class RuntimeDownloadSound : public RuntimeDownloadArchiveFactory::FilePlugin,
                             public MultiThreadDownload::Listener {
public:
    ~RuntimeDownloadSound() override;
    RuntimeDownloadSound(const RuntimeDownloadSound&) = delete;
    RuntimeDownloadSound& operator=(const RuntimeDownloadSound&) = delete;

    std::string getFileType() override;
    Ogre::DataStreamPtr downloadData(const std::string& url, const std::string& name,
                                     KestArchive* archive) override;

    void onBeginDownload(const MultiThreadDownload::DownloadInfo& info) override;
    void onFinishDownload(const MultiThreadDownload::DownloadInfo& info) override;
    void onDownloadFailed(const MultiThreadDownload::DownloadInfo& info) override;

    const std::vector<unsigned char>& placeholder() const { return *mPlaceholder; }
    // The packed archive a pending URL goes to, or null.
    KestArchive* archiveOf(const std::string& url);
    // The listed name recorded under a URL; empty when none was.
    std::string listedNameOf(const std::string& url);

protected:
    explicit RuntimeDownloadSound(std::string fileType);
    // Runs once the package of a listed file is in its packed archive.
    virtual void arrived(const std::string& listedName);

private:
    std::string mFileType;
    std::mutex mLock;
    std::map<std::string, KestArchive*> mArchive;
    std::map<std::string, std::string> mListedNames;
    std::shared_ptr<const std::vector<unsigned char>> mPlaceholder;
};

// "wav" sounds.
class RuntimeDownloadWAV : public RuntimeDownloadSound {
public:
    RuntimeDownloadWAV();
};

// "ogg" sounds; when the file that arrived is the current music, the music starts.
class RuntimeDownloadOGG : public RuntimeDownloadSound {
public:
    RuntimeDownloadOGG();

protected:
    void arrived(const std::string& listedName) override;
};

} // namespace Kest
