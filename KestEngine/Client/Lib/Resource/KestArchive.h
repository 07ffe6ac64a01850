#pragma once

// A packed archive as the rendering library sees it: an archive of the type
// "KestFilesystem" that serves the entries of one data/index pair as streams.

#include "KestArchiveStore.h"

#include <OgreArchive.h>

#include <functional>
#include <string>

namespace Kest {

class KestArchive : public Ogre::Archive, private ArchiveListener {
public:
    KestArchive(const Ogre::String& name, const Ogre::String& archType);
    ~KestArchive() override;

    bool isCaseSensitive() const override;
    void load() override;
    void unload() override;
    bool isReadOnly() const override;
    // A stored entry as a stream reading from the data file, a compressed one unpacked
    // into memory; an empty pointer (and a critical log line) when the name is not listed
    // or its bytes cannot be read. The flag is not looked at.
    Ogre::DataStreamPtr open(const Ogre::String& filename, bool readOnly = true) const override;
    // Always throws: entries only come in through addPackage.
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

    bool isCurrent(const AString& name, const ArchiveRecord& record, unsigned char* md5 = nullptr) const;
    std::int32_t getRecordOffset(const AString& name) const;
    bool addPackage(const AString& packagePath, const unsigned char* expectedMd5 = nullptr);
    bool defragment();

    KestArchiveStore& getStore() { return store; }
    const KestArchiveStore& getStore() const { return store; }

    // Error boxes of addPackage: a modal box without owner, caption "Error", unless a
    // handler is set (tests). The text is logged at the critical level in any case.
    using ErrorBoxHandler = std::function<void(const std::string& text)>;
    static void setErrorBoxHandler(ErrorBoxHandler handler);

private:
    void log(ArchiveLogLevel level, const std::string& text) override;
    void showError(const std::string& text) override;
    Ogre::FileInfo makeFileInfo(const ArchiveEntryInfo& entry) const;

    KestArchiveStore store;
};

} // namespace Kest
