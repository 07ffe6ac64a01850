/*
 * Maps file names to the resource groups that hold them and passes each request on to the resource
 * group manager. `create` finds the group once and stores it; opening, file details and
 * modification times then go to that stored group without a new search. Until a name has been
 * through `create`, the archive neither lists nor opens it. Loading and unloading do nothing, so
 * the entries survive both.
 */
#include "ProxyArchive.h"

#include <OgreException.h>
#include <OgreResourceGroupManager.h>
#include <OgreString.h>

namespace Kest {

ProxyArchive::ProxyArchive(const Ogre::String& name, const Ogre::String& archType, ProxyArchiveFactory* owner)
    : Ogre::Archive(name, archType), factory(owner)
{
    // The rendering library creates files only in archives that are not read-only, and `create` is
    // the one way to enter a name here.
    mReadOnly = false;
}

ProxyArchive::~ProxyArchive() = default;

bool ProxyArchive::isCaseSensitive() const
{
    return false;
}

void ProxyArchive::load() {}

void ProxyArchive::unload() {}

Ogre::DataStreamPtr ProxyArchive::open(const Ogre::String& filename, bool readOnly) const
{
    auto it = entries.find(filename);
    // Checked before the mode: an unknown name gives an empty pointer even when writing is asked
    // for, and only a known one throws.
    if (it == entries.end())
        return Ogre::DataStreamPtr();
    if (!readOnly)
        OGRE_EXCEPT(Ogre::Exception::ERR_DUPLICATE_ITEM,
                    "open of ProxyArchive\xEF\xBC\x8CreadOnly must be true.", "ProxyArchive::open");
    return Ogre::ResourceGroupManager::getSingleton().openResource(filename, it->second);
}

Ogre::DataStreamPtr ProxyArchive::create(const Ogre::String& filename)
{
    if (entries.count(filename))
        OGRE_EXCEPT(Ogre::Exception::ERR_DUPLICATE_ITEM,
                    "create of ProxyArchive\xEF\xBC\x8C"
                    "File already exist.",
                    "ProxyArchive::create");
    // The search comes before the map is touched, so an exception from it leaves no half-made
    // entry.
    const Ogre::String& group =
        Ogre::ResourceGroupManager::getSingleton().findGroupContainingResource(filename);
    entries[filename] = group;
    // Hands back the existing file's content for reading, not a new empty file.
    return open(filename, true);
}

void ProxyArchive::remove(const Ogre::String&)
{
    OGRE_EXCEPT(Ogre::Exception::ERR_NOT_IMPLEMENTED,
                "remove of ProxyArchive is not supported\xEF\xBC\x8C please call addfile",
                "ProxyArchive::remove");
}

Ogre::StringVectorPtr ProxyArchive::list(bool, bool) const
{
    auto names = std::make_shared<Ogre::StringVector>();
    for (const auto& entry : entries)
        names->push_back(entry.first);
    return names;
}

Ogre::FileInfoListPtr ProxyArchive::listFileInfo(bool, bool) const
{
    auto infos = std::make_shared<Ogre::FileInfoList>();
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    for (const auto& entry : entries) {
        Ogre::FileInfoListPtr found = groups.findResourceFileInfo(entry.second, entry.first, false);
        // A name for which the group reports nothing is left out, so this list can be shorter than
        // that of `list`. Only the first match is taken, giving at most one item per entry.
        if (found && !found->empty())
            infos->push_back(found->front());
    }
    return infos;
}

Ogre::StringVectorPtr ProxyArchive::find(const Ogre::String& pattern, bool, bool) const
{
    auto names = std::make_shared<Ogre::StringVector>();
    for (const auto& entry : entries) {
        // The last argument makes the pattern match regardless of case.
        if (Ogre::StringUtil::match(entry.first, pattern, false))
            names->push_back(entry.first);
    }
    return names;
}

Ogre::FileInfoListPtr ProxyArchive::findFileInfo(const Ogre::String& pattern, bool, bool) const
{
    auto infos = std::make_shared<Ogre::FileInfoList>();
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    for (const auto& entry : entries) {
        if (!Ogre::StringUtil::match(entry.first, pattern, false))
            continue;
        Ogre::FileInfoListPtr found = groups.findResourceFileInfo(entry.second, entry.first, false);
        if (found && !found->empty())
            infos->push_back(found->front());
    }
    return infos;
}

bool ProxyArchive::exists(const Ogre::String& filename) const
{
    return entries.count(filename) != 0;
}

time_t ProxyArchive::getModifiedTime(const Ogre::String& filename) const
{
    auto it = entries.find(filename);
    // An unknown name has the time 0, and the manager is not asked.
    if (it == entries.end())
        return 0;
    return Ogre::ResourceGroupManager::getSingleton().resourceModifiedTime(it->second, filename);
}

} // namespace Kest
