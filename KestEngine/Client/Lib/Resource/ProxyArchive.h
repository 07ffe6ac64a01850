#pragma once

// An archive without data of its own: it serves, under its own location, files that
// other resource groups hold. A file is entered with `create`, which remembers the group
// that holds it at that moment.

#include <OgreArchive.h>

#include <map>

namespace Kest {

class ProxyArchiveFactory;

class ProxyArchive : public Ogre::Archive {
public:
    ProxyArchive(const Ogre::String& name, const Ogre::String& archType, ProxyArchiveFactory* factory);
    ProxyArchive(const ProxyArchive&) = default;
    ProxyArchive& operator=(const ProxyArchive&) = default;
    ~ProxyArchive() override;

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

    ProxyArchiveFactory* getFactory() const { return factory; }

private:
    ProxyArchiveFactory* factory;
    std::map<Ogre::String, Ogre::String> entries; // file name -> resource group that holds it
};

} // namespace Kest
