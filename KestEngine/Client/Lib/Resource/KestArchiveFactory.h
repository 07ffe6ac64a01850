#pragma once

#include <OgreArchiveFactory.h>

namespace Kest {

// Makes packed archives for resource locations of the type "KestFilesystem".
class KestArchiveFactory : public Ogre::ArchiveFactory {
public:
    ~KestArchiveFactory() override;

    const Ogre::String& getType() const override;
    using Ogre::ArchiveFactory::createInstance;
    // A new, unloaded KestArchive; the read-only flag is decided by the archive itself.
    Ogre::Archive* createInstance(const Ogre::String& name, bool readOnly) override;
    void destroyInstance(Ogre::Archive* archive) override;
};

} // namespace Kest
