#pragma once

#include <OgreArchiveFactory.h>

#include <map>

namespace Kest {

class ProxyArchive;

// Makes proxy archives for resource locations of the type "ProxyArchive" and keeps track
// of them by name (the rendering library owns them and hands each back through
// destroyInstance).
class ProxyArchiveFactory : public Ogre::ArchiveFactory {
public:
    ProxyArchiveFactory();
    ProxyArchiveFactory(const ProxyArchiveFactory&) = default;
    ProxyArchiveFactory& operator=(const ProxyArchiveFactory&) = default;
    ~ProxyArchiveFactory() override;

    const Ogre::String& getType() const override;
    using Ogre::ArchiveFactory::createInstance;
    Ogre::Archive* createInstance(const Ogre::String& name, bool readOnly) override;
    void destroyInstance(Ogre::Archive* archive) override;

    const std::map<Ogre::String, ProxyArchive*>& getArchives() const { return archives; }

private:
    std::map<Ogre::String, ProxyArchive*> archives;
};

} // namespace Kest
