/*
 * Serves listed files out of a packed archive and turns to the factory for those that are missing
 * or outdated. Loading reads the list, drops packed files it no longer names, and queues with the
 * factory what no file type can fetch on demand; opening reads a current file from the packed
 * archive or passes the request to its file type. File types must therefore be registered before
 * an archive loads. The list, its lower-case index and the file infos change together under mLock.
 */
#include "RuntimeDownloadArchive.h"

#include "EngineLog.h"
#include "KestUtil.h"
#include "RuntimeDownloadArchiveFactory.h"

#include <OgreException.h>
#include <OgreStringConverter.h>

namespace Kest {

namespace {

// Both the index keys and the names looked up go through here; a key made any other way would
// never match.
std::string lowerName(const std::string& name)
{
    return AString(name).toLower().getString();
}

} // namespace

RuntimeDownloadArchive::RuntimeDownloadArchive(const Ogre::String& name, const Ogre::String& archType,
                                               RuntimeDownloadArchiveFactory* factory)
    : Ogre::Archive(name, archType), mArchive(name, archType), mFactory(factory)
{
    mListPath = AString(name).getWString() + L".uls";
}

RuntimeDownloadArchive::~RuntimeDownloadArchive()
{
    unload();
}

bool RuntimeDownloadArchive::isCaseSensitive() const
{
    return false;
}

// The packed archive loads first because updateListI asks it what it holds. A list already in
// memory is kept, so loading twice queues nothing twice; unload empties it, and the next load
// reads the file again.
void RuntimeDownloadArchive::load()
{
    mArchive.load();
    std::lock_guard<std::recursive_mutex> g(mLock);
    if (mList.empty())
        updateListI();
}

void RuntimeDownloadArchive::unload()
{
    mArchive.unload();
    std::lock_guard<std::recursive_mutex> g(mLock);
    mList.clear();
    mLowerIndex.clear();
    mFileInfos.clear();
}

void RuntimeDownloadArchive::throwReadOnly() const
{
    OGRE_EXCEPT(Ogre::Exception::ERR_INTERNAL_ERROR,
                mName + " - error when opening archive: cannot open idx or dat file, filestream bad.",
                "KestArchive::load");
}

// The MD5 buffer starts zeroed, so the log shows zeros unless isCurrent fills it in.
void RuntimeDownloadArchive::logNeedDownload(const std::string& name, const ArchiveRecord& record) const
{
    unsigned char held[16] = {};
    mArchive.isCurrent(AString(name), record, held);
    engineLog("NeedDownload: " + name + " RDArchive.md5:" + md5ToHex(record.md5()) +
                  " KestArchive.md5:" + md5ToHex(held),
              Ogre::LML_CRITICAL);
}

// Runs under mLock, taken by load. It rebuilds the infos and the index from the list, then decides
// for each outdated file whether to fetch it now or when it is opened.
void RuntimeDownloadArchive::updateListI()
{
    readListFile(AString(mListPath), mList);

    mFileInfos.clear();
    for (const auto& entry : mList) {
        Ogre::FileInfo info;
        // Names this archive rather than the packed one, so that opening through the info can
        // still start a download.
        info.archive = this;
        info.filename = entry.first;
        // "maps/a.dds" gives the base name "a.dds" and the path "maps/".
        Ogre::StringUtil::splitFilename(entry.first, info.basename, info.path);
        info.compressedSize = static_cast<std::uint32_t>(entry.second.storedSize());
        info.uncompressedSize = static_cast<std::uint32_t>(entry.second.unpackedSize());
        mFileInfos.push_back(info);
    }

    // What the list no longer names goes out of the packed archive.
    Ogre::StringVectorPtr held = mArchive.list(true, false);
    for (const std::string& name : *held)
        if (!mList.count(name))
            mArchive.remove(name);

    mLowerIndex.clear();
    for (const auto& entry : mList) {
        const std::string& name = entry.first;
        const ArchiveRecord& record = entry.second;
        // If two listed names differ only in case, the later one takes the key; the other is still
        // found by its exact spelling.
        mLowerIndex[lowerName(name)] = name;
        if (mArchive.isCurrent(AString(name), record))
            continue;
        // A download could not be stored, so one outdated file is enough to make the whole load
        // throw.
        if (mArchive.isReadOnly())
            throwReadOnly();
        logNeedDownload(name, record);
        AString stem, extension;
        splitExtension(AString(name), stem, extension);
        RuntimeDownloadArchiveFactory::FilePlugin* plugin =
            mFactory->getRuntimeTypePlugin(extension.getString());
        // A file whose type has a plug-in normally waits until it is opened. Stems matching
        // "urtd*" are fetched up front all the same.
        if (!plugin || stem.wildcardMatch(AString("urtd*"))) {
            mFactory->noteExpectedMd5(mFactory->makeUrl(name), name, record.md5());
            mFactory->addToDownloadList(name, static_cast<std::uint32_t>(record.storedSize()), &mArchive);
        }
    }
}

// The result points into mList, so callers hold mLock while they use it. With "Maps/A.dds" listed,
// "maps/a.DDS" misses the exact search, is lowered to "maps/a.dds", and the index leads back to
// the listed spelling.
const ListRecordMap::value_type* RuntimeDownloadArchive::lookUp(const std::string& filename) const
{
    auto it = mList.find(filename);
    if (it != mList.end())
        return &*it;
    auto lower = mLowerIndex.find(lowerName(filename));
    if (lower == mLowerIndex.end())
        return nullptr;
    it = mList.find(lower->second);
    return it == mList.end() ? nullptr : &*it;
}

// Yields an empty pointer for an unlisted name or an outdated file without a plug-in. mLock stays
// held while the plug-in works, so a type that waits for its download also holds up other threads
// that need this archive's list.
Ogre::DataStreamPtr RuntimeDownloadArchive::open(const Ogre::String& filename, bool readOnly) const
{
    std::lock_guard<std::recursive_mutex> g(mLock);
    const ListRecordMap::value_type* entry = lookUp(filename);
    if (!entry) {
        engineLog("open failed, not in RdArchive filelist: " + filename, Ogre::LML_CRITICAL);
        return Ogre::DataStreamPtr();
    }
    // From here on the listed spelling is used, since the URL, the extension and the packed
    // archive all depend on it.
    const std::string& name = entry->first;
    const ArchiveRecord& record = entry->second;
    if (mArchive.isCurrent(AString(name), record))
        return mArchive.open(name, readOnly);

    logNeedDownload(name, record);
    AString stem, extension;
    splitExtension(AString(name), stem, extension);
    if (mArchive.isReadOnly())
        throwReadOnly();
    RuntimeDownloadArchiveFactory::FilePlugin* plugin = mFactory->getRuntimeTypePlugin(extension.getString());
    if (!plugin) {
        engineLog("open failed, in RdArchive filelist, but not is rdfile(may be download a older file): " +
                      filename,
                  Ogre::LML_CRITICAL);
        return Ogre::DataStreamPtr();
    }
    const AString url = mFactory->makeUrl(name);
    // Noted before the download starts, because addDownloadedPackage looks the MD5 up by this URL
    // when the package arrives.
    mFactory->noteExpectedMd5(url, name, record.md5());
    return plugin->downloadData(url.getString(), name, &mArchive);
}

Ogre::DataStreamPtr RuntimeDownloadArchive::create(const Ogre::String&)
{
    OGRE_EXCEPT(Ogre::Exception::ERR_NOT_IMPLEMENTED,
                "create of RDArchives is not supported\xEF\xBC\x8C please call addfile",
                "RDArchives::create");
}

void RuntimeDownloadArchive::remove(const Ogre::String&)
{
    OGRE_EXCEPT(Ogre::Exception::ERR_NOT_IMPLEMENTED,
                "remove of RDArchives is not supported\xEF\xBC\x8C please call addfile",
                "RDArchives::remove");
}

// Both flags are ignored: the result is the full list, including files not downloaded yet.
Ogre::StringVectorPtr RuntimeDownloadArchive::list(bool, bool) const
{
    std::lock_guard<std::recursive_mutex> g(mLock);
    Ogre::StringVectorPtr names(new Ogre::StringVector());
    for (const Ogre::FileInfo& info : mFileInfos)
        names->push_back(info.filename);
    return names;
}

Ogre::FileInfoListPtr RuntimeDownloadArchive::listFileInfo(bool, bool) const
{
    std::lock_guard<std::recursive_mutex> g(mLock);
    return Ogre::FileInfoListPtr(new Ogre::FileInfoList(mFileInfos));
}

Ogre::StringVectorPtr RuntimeDownloadArchive::find(const Ogre::String& pattern, bool, bool) const
{
    std::lock_guard<std::recursive_mutex> g(mLock);
    Ogre::StringVectorPtr names(new Ogre::StringVector());
    for (const Ogre::FileInfo& info : mFileInfos)
        if (Ogre::StringUtil::match(info.filename, pattern, false))
            names->push_back(info.filename);
    return names;
}

Ogre::FileInfoListPtr RuntimeDownloadArchive::findFileInfo(const Ogre::String& pattern, bool, bool) const
{
    std::lock_guard<std::recursive_mutex> g(mLock);
    Ogre::FileInfoListPtr infos(new Ogre::FileInfoList());
    for (const Ogre::FileInfo& info : mFileInfos)
        if (Ogre::StringUtil::match(info.filename, pattern, false))
            infos->push_back(info);
    return infos;
}

// True for a listed file even before it has arrived, so open may still return an empty pointer.
bool RuntimeDownloadArchive::exists(const Ogre::String& filename) const
{
    std::lock_guard<std::recursive_mutex> g(mLock);
    return lookUp(filename) != nullptr;
}

time_t RuntimeDownloadArchive::getModifiedTime(const Ogre::String& filename) const
{
    return mArchive.getModifiedTime(filename);
}

void RuntimeDownloadArchive::defrag()
{
    mArchive.defragment();
}

} // namespace Kest
