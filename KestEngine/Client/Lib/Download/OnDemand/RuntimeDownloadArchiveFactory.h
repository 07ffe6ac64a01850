#pragma once

#include "KestSingleton.h"
#include "KestString.h"
#include "MultiThreadDownload.h"

#include <OgreArchiveFactory.h>
#include <OgreDataStream.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace Kest {

class KestArchive;
class RuntimeDownloadArchive;

// Makes the on-demand archives ("RuntimeDownloadFilesystem"), keeps the file types that
// can stand in for a missing file while it downloads, and fetches up front the listed
// files that nothing can stand in for.
class RuntimeDownloadArchiveFactory : public Ogre::ArchiveFactory,
                                      public MultiThreadDownload::Listener,
                                      public Singleton<RuntimeDownloadArchiveFactory> {
public:
    // A file type that can be fetched on demand.
    class FilePlugin {
    public:
        virtual ~FilePlugin() = default;
        // The file-name extension served, without the dot; compared case-sensitively.
        virtual std::string getFileType() = 0;
        // Called for a listed file that is missing or outdated, under the on-demand
        // archive's lock: returns a stream the rendering library can load now and sees
        // to the download of `url` into `archive`.
        virtual Ogre::DataStreamPtr downloadData(const std::string& url, const std::string& name,
                                                 KestArchive* archive) = 0;

        void setCachePath(const AString& folder);
        AString getCachePath() const;

    private:
        mutable std::mutex cacheLock; // downloadData may run on a resource-loading thread
        AString mCachePath;
    };

    // Hears how the up-front download goes.
    class UpdateNoRuntimeTypeFilesListener {
    public:
        virtual void onUpdateProgress(int percent, int speed, const AString& fileName, const AString& message)
        {
            (void)percent, (void)speed, (void)fileName, (void)message;
        }
        virtual void onUpdateFinished() {}

    protected:
        virtual ~UpdateNoRuntimeTypeFilesListener() = default;
    };

    struct DownloadEntry {
        std::uint32_t size = 0; // the packed size from the list record
        AString url;
        KestArchive* archive = nullptr;
        std::string name; // as listed; the package is saved under it
    };

    static const char* const TypeName; // "RuntimeDownloadFilesystem"

    RuntimeDownloadArchiveFactory();
    ~RuntimeDownloadArchiveFactory() override;
    RuntimeDownloadArchiveFactory(const RuntimeDownloadArchiveFactory&) = delete;
    RuntimeDownloadArchiveFactory& operator=(const RuntimeDownloadArchiveFactory&) = delete;

    const Ogre::String& getType() const override;
    using Ogre::ArchiveFactory::createInstance;
    Ogre::Archive* createInstance(const Ogre::String& name, bool readOnly) override;
    void destroyInstance(Ogre::Archive* archive) override;

    void addRuntimeType(FilePlugin* plugin);
    FilePlugin* getRuntimeTypePlugin(const std::string& type);
    void setRootUrl(const AString& url);
    void setQueryData(const AString& text);
    void setCachePath(const AString& folder);
    void setListener(UpdateNoRuntimeTypeFilesListener* listener) { mListener = listener; }
    const AString& getRootUrl() const { return mRootUrl; }
    const AString& getQueryData() const { return mQueryData; }
    const AString& getCachePath() const { return mCachePath; }

    // The download URL of a listed file: the root URL joined with the name and ".7z",
    // then "?" and the query text when there is one.
    AString makeUrl(const std::string& listedName) const;

    // Starts fetching the queued files, one after another.
    void updateNoRuntimeTypeFiles();
    void defrag();

    // The list's MD5 of what a URL delivers; every package is checked against it
    // before it goes into its packed archive.
    void noteExpectedMd5(const AString& url, const std::string& listedName, const unsigned char md5[16]);
    // Adds a downloaded package to its packed archive, refusing content whose MD5 differs
    // from the list's. Every file type adds its packages through here.
    bool addDownloadedPackage(KestArchive* archive, const AString& packagePath, const AString& url);

    void onBeginDownload(const MultiThreadDownload::DownloadInfo& info) override;
    void onWrite(const MultiThreadDownload::DownloadInfo& info, unsigned int bytes) override;
    void onFinishDownload(const MultiThreadDownload::DownloadInfo& info) override;
    void onDownloadFailed(const MultiThreadDownload::DownloadInfo& info) override;

    const std::deque<DownloadEntry>& getQueue() const { return mQueue; }

protected:
    friend class RuntimeDownloadArchive;
    // Queues a listed file for the up-front download.
    void addToDownloadList(const std::string& name, std::uint32_t size, KestArchive* archive);

private:
    void startFront();
    int percentOf(std::uint64_t done) const;
    // A file type's download brought in the file at the front of the queue itself.
    void frontArrived(const AString& url);
    void advance();

    std::map<std::string, FilePlugin*> mPlugins;
    AString mRootUrl;
    AString mCachePath;
    AString mQueryData;
    std::map<std::string, RuntimeDownloadArchive*> mArchives;
    UpdateNoRuntimeTypeFilesListener* mListener = nullptr;
    std::uint32_t mTotalBytes = 0;
    std::uint32_t mCurrentBytes = 0;
    float mScale = 0.0f;
    std::uint32_t mCompletedBytes = 0;
    int mPercent = 0;
    std::deque<DownloadEntry> mQueue;

    // Archives load and plug-ins run on resource-loading threads too.
    mutable std::mutex mExpectedLock;
    struct Expected {
        std::string name;
        std::array<unsigned char, 16> md5{};
    };
    std::map<std::wstring, Expected> mExpected;
};

} // namespace Kest
