#pragma once

#include "KestArchive.h"
#include "KestListFile.h"

#include <OgreArchive.h>

#include <map>
#include <mutex>
#include <string>

namespace Kest {

class RuntimeDownloadArchiveFactory;

// An archive whose list file ("<name>.uls") names every file it should hold with its
// MD5; the files live in the packed archive of the same name. Listed files that are
// missing or outdated are fetched: on demand through their file type, or up front by the
// factory.
class RuntimeDownloadArchive : public Ogre::Archive {
public:
    RuntimeDownloadArchive(const Ogre::String& name, const Ogre::String& archType,
                           RuntimeDownloadArchiveFactory* factory);
    ~RuntimeDownloadArchive() override;

    bool isCaseSensitive() const override;
    void load() override;
    void unload() override;
    Ogre::DataStreamPtr open(const Ogre::String& filename, bool readOnly = true) const override;
    Ogre::DataStreamPtr create(const Ogre::String& filename) override;
    void remove(const Ogre::String& filename) override;
    Ogre::StringVectorPtr list(bool recursive = true, bool dirs = false) const override;
    Ogre::FileInfoListPtr listFileInfo(bool recursive = true, bool dirs = false) const override;
    Ogre::StringVectorPtr find(const Ogre::String& pattern, bool recursive = true,
                               bool dirs = false) const override;
    bool exists(const Ogre::String& filename) const override;
    time_t getModifiedTime(const Ogre::String& filename) const override;
    Ogre::FileInfoListPtr findFileInfo(const Ogre::String& pattern, bool recursive = true,
                                       bool dirs = false) const override;

    void defrag();

    KestArchive& getPackedArchive() { return mArchive; }

protected:
    void updateListI();

private:
    // The listed name that `filename` stands for (exact, then without regard to case);
    // null when it is not listed.
    const ListRecordMap::value_type* lookUp(const std::string& filename) const;
    void logNeedDownload(const std::string& name, const ArchiveRecord& record) const;
    [[noreturn]] void throwReadOnly() const;

    mutable std::recursive_mutex mLock;
    mutable KestArchive mArchive;
    ListRecordMap mList;
    std::map<std::string, std::string> mLowerIndex;
    Ogre::FileInfoList mFileInfos;
    std::wstring mListPath;
    RuntimeDownloadArchiveFactory* mFactory;
};

} // namespace Kest
