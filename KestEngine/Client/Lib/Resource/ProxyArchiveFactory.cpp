/*
 * Creates proxy archives and records them by name until the rendering library hands them back for
 * deletion. The read-only flag of `createInstance` is not used.
 */
#include "ProxyArchiveFactory.h"

#include "ProxyArchive.h"

namespace Kest {

ProxyArchiveFactory::ProxyArchiveFactory() = default;

ProxyArchiveFactory::~ProxyArchiveFactory() = default;

const Ogre::String& ProxyArchiveFactory::getType() const
{
    static const Ogre::String type = "ProxyArchive";
    return type;
}

Ogre::Archive* ProxyArchiveFactory::createInstance(const Ogre::String& name, bool)
{
    auto* archive = new ProxyArchive(name, getType(), this);
    archives[name] = archive;
    return archive;
}

void ProxyArchiveFactory::destroyInstance(Ogre::Archive* archive)
{
    if (!archive)
        return;
    // Needs the archive's name, so it must come before the delete.
    archives.erase(archive->getName());
    delete archive;
}

} // namespace Kest
