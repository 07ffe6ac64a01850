/*
 * Presents a KestArchiveStore to Ogre as an archive. Calls from Ogre go to the store, and its
 * entries come back as Ogre's streams, name lists and file infos. In the other direction the store
 * reports through the private listener methods log and showError, which lead to Ogre's log and to
 * an error box. The handler that can replace this box is shared by all archives of the process and
 * guarded by one mutex.
 */
#include "KestArchive.h"

#include "KestCacheDataStream.h"
#include "KestFileDataStream.h"
#include "System/MessageBox.h"

#include <OgreException.h>
#include <OgreLogManager.h>
#include <OgreString.h>

#include <mutex>

namespace Kest {

namespace {

// A local static is built on first use, so the mutex exists even for a call made while other
// files' statics are still being set up.
std::mutex& errorBoxMutex()
{
    static std::mutex mutex;
    return mutex;
}

// To be touched only while errorBoxMutex is held.
KestArchive::ErrorBoxHandler& errorBoxHandler()
{
    static KestArchive::ErrorBoxHandler handler;
    return handler;
}

} // namespace

// The store receives this object as its listener. Base classes are built before members, so the
// listener part already exists when the store's constructor runs.
KestArchive::KestArchive(const Ogre::String& name, const Ogre::String& archType)
    : Ogre::Archive(name, archType), store(AString(name), *this)
{
}

KestArchive::~KestArchive()
{
    // In a destructor this calls KestArchive's own unload, even if a derived class overrides it.
    // The store is destroyed only after this body.
    unload();
}

bool KestArchive::isCaseSensitive() const
{
    return true;
}

void KestArchive::load()
{
    try {
        store.load();
    } catch (const ArchiveError& error) {
        // Rethrown as an Ogre exception, so that code which handles Ogre's errors sees a failed
        // load as well.
        OGRE_EXCEPT(Ogre::Exception::ERR_INTERNAL_ERROR, error.what(), error.source());
    }
}

void KestArchive::unload()
{
    store.unload();
}

bool KestArchive::isReadOnly() const
{
    return store.isReadOnly();
}

Ogre::DataStreamPtr KestArchive::open(const Ogre::String& filename, bool) const
{
    ArchiveEntryData entry;
    ArchiveEntryLocation where;
    if (!store.openEntry(filename, entry, where))
        return Ogre::DataStreamPtr();
    // A set file means a stored entry, which the stream reads from the data file at the given
    // offset. Otherwise the content is already unpacked in entry.bytes and is moved into the
    // stream.
    if (where.file)
        return std::make_shared<KestFileDataStream>(filename, std::move(where.file), where.offset, entry.size,
                                                    entry.md5);
    return std::make_shared<KestCacheDataStream>(filename, std::move(entry.bytes), entry.size, entry.md5);
}

Ogre::DataStreamPtr KestArchive::create(const Ogre::String&)
{
    OGRE_EXCEPT(Ogre::Exception::ERR_NOT_IMPLEMENTED,
                "create of kest archives is not supported\xEF\xBC\x8C please call addfile",
                "KestArchive::create");
}

void KestArchive::remove(const Ogre::String& filename)
{
    store.remove(filename);
}

// Both flags are ignored: the result names all entries, whatever their path.
Ogre::StringVectorPtr KestArchive::list(bool, bool) const
{
    auto names = std::make_shared<Ogre::StringVector>();
    std::vector<ArchiveEntryInfo> entries = store.entryInfos();
    names->reserve(entries.size());
    for (ArchiveEntryInfo& entry : entries)
        names->push_back(std::move(entry.name));
    return names;
}

Ogre::FileInfo KestArchive::makeFileInfo(const ArchiveEntryInfo& entry) const
{
    Ogre::FileInfo info;
    // A plain pointer, so the infos must not be used to reach the archive once it is destroyed.
    info.archive = this;
    info.filename = entry.name;
    // Splits at the last slash: "a/b.mesh" gives the basename "b.mesh" and the path "a/".
    Ogre::StringUtil::splitFilename(entry.name, info.basename, info.path);
    info.compressedSize = entry.compressedSize;
    info.uncompressedSize = entry.uncompressedSize;
    return info;
}

Ogre::FileInfoListPtr KestArchive::listFileInfo(bool, bool) const
{
    auto infos = std::make_shared<Ogre::FileInfoList>();
    std::vector<ArchiveEntryInfo> entries = store.entryInfos();
    infos->reserve(entries.size());
    for (const ArchiveEntryInfo& entry : entries)
        infos->push_back(makeFileInfo(entry));
    return infos;
}

Ogre::StringVectorPtr KestArchive::find(const Ogre::String& pattern, bool, bool) const
{
    auto names = std::make_shared<Ogre::StringVector>();
    for (ArchiveEntryInfo& entry : store.entryInfos()) {
        // The pattern is matched against the whole name, path included, and the false makes it
        // ignore case: "*.MESH" finds "a/b.mesh".
        if (Ogre::StringUtil::match(entry.name, pattern, false))
            names->push_back(std::move(entry.name));
    }
    return names;
}

Ogre::FileInfoListPtr KestArchive::findFileInfo(const Ogre::String& pattern, bool, bool) const
{
    auto infos = std::make_shared<Ogre::FileInfoList>();
    for (const ArchiveEntryInfo& entry : store.entryInfos()) {
        if (Ogre::StringUtil::match(entry.name, pattern, false))
            infos->push_back(makeFileInfo(entry));
    }
    return infos;
}

bool KestArchive::exists(const Ogre::String& filename) const
{
    return store.exists(filename);
}

time_t KestArchive::getModifiedTime(const Ogre::String&) const
{
    // One time for the whole archive; the file name plays no part.
    return store.modifiedTime();
}

bool KestArchive::isCurrent(const AString& name, const ArchiveRecord& record, unsigned char* md5) const
{
    return store.isCurrent(name, record, md5);
}

std::int32_t KestArchive::getRecordOffset(const AString& name) const
{
    return store.getRecordOffset(name);
}

bool KestArchive::addPackage(const AString& packagePath, const unsigned char* expectedMd5)
{
    return store.addPackage(packagePath, expectedMd5);
}

bool KestArchive::defragment()
{
    return store.defragment();
}

void KestArchive::setErrorBoxHandler(ErrorBoxHandler handler)
{
    std::lock_guard<std::mutex> lock(errorBoxMutex());
    // An empty handler brings the message box back, since showError tests for one.
    errorBoxHandler() = std::move(handler);
}

void KestArchive::log(ArchiveLogLevel level, const std::string& text)
{
    Ogre::LogManager* logManager = Ogre::LogManager::getSingletonPtr();
    // Without a log manager, as before Ogre is set up or after it is shut down, the message is
    // dropped.
    if (!logManager)
        return;
    Ogre::LogMessageLevel ogreLevel = Ogre::LML_NORMAL;
    if (level == ArchiveLogLevel::Trivial)
        ogreLevel = Ogre::LML_TRIVIAL;
    else if (level == ArchiveLogLevel::Critical)
        ogreLevel = Ogre::LML_CRITICAL;
    logManager->logMessage(text, ogreLevel);
}

void KestArchive::showError(const std::string& text)
{
    log(ArchiveLogLevel::Critical, text);
    // The handler is copied under the lock and called after its release. A handler that itself
    // calls setErrorBoxHandler would otherwise deadlock, and an open box would block other
    // threads.
    ErrorBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(errorBoxMutex());
        handler = errorBoxHandler();
    }
    if (handler)
        handler(text);
    else
        Platform::showMessageBox(0, text, "Error", Platform::MessageBoxButtons::Ok);
}

} // namespace Kest
