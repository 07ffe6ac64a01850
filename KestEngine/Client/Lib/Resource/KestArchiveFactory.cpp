/*
 * Lets Ogre make and destroy KestArchive objects: createInstance allocates one with new under the
 * name getType returns, and destroyInstance deletes it again.
 */
#include "KestArchiveFactory.h"

#include "KestArchive.h"

namespace Kest {

KestArchiveFactory::~KestArchiveFactory() = default;

const Ogre::String& KestArchiveFactory::getType() const
{
    static const Ogre::String type = "KestFilesystem";
    return type;
}

Ogre::Archive* KestArchiveFactory::createInstance(const Ogre::String& name, bool)
{
    return new KestArchive(name, getType());
}

void KestArchiveFactory::destroyInstance(Ogre::Archive* archive)
{
    delete archive;
}

} // namespace Kest
