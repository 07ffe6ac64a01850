#include "RuntimeDownloadPlugins.h"

#include "EngineLog.h"
#include "KestArchive.h"
#include "Placeholders.h"

#include <OgreMaterialManager.h>
#include <OgreMesh.h>
#include <OgreMeshManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreSubMesh.h>
#include <OgreTextureManager.h>

#include <cstdio>

namespace Kest {

RuntimeDownloadDDS::RuntimeDownloadDDS() : RuntimeDownloadDDS("dds", Placeholders::dds()) {}

RuntimeDownloadDDS::RuntimeDownloadDDS(std::string fileType, std::vector<unsigned char> placeholderBytes)
    : type(std::move(fileType)),
      bytes(std::make_shared<const std::vector<unsigned char>>(std::move(placeholderBytes)))
{
}

RuntimeDownloadDDS::~RuntimeDownloadDDS() = default;

std::string RuntimeDownloadDDS::getFileType()
{
    return type;
}

Ogre::DataStreamPtr RuntimeDownloadDDS::downloadData(const std::string& url, const std::string& name,
                                                     KestArchive* archive)
{
    MultiThreadDownload& downloads = MultiThreadDownload::getSingleton();
    const AString task(url);
    if (!downloads.get(task)) {
        // Noted before the download is queued: it may finish and be delivered on the main
        // thread before this (resource-loading) thread gets here again.
        {
            std::lock_guard<std::mutex> g(lock);
            names[url] = name;
            archives[url] = archive;
        }
        // Saved under the listed path rather than the URL's last part, so that two
        // listed files of one name in different folders never share a download file.
        downloads.add(task, this, getCachePath(), AString(name + ".7z"), false);
    }
    // Over the shared bytes: no copy, and closing the stream frees nothing.
    return Ogre::DataStreamPtr(
        new Ogre::MemoryDataStream(const_cast<unsigned char*>(bytes->data()), bytes->size(), false, true));
}

void RuntimeDownloadDDS::onBeginDownload(const MultiThreadDownload::DownloadInfo& info)
{
    engineLog("onBeginDownload: " + info.name.getString(), Ogre::LML_CRITICAL);
}

void RuntimeDownloadDDS::onDownloadFailed(const MultiThreadDownload::DownloadInfo& info)
{
    engineLog("onDownloadFailed: " + info.name.getString(), Ogre::LML_CRITICAL);
    MultiThreadDownload::getSingleton().resume(info.name, 2.0f);
}

std::string RuntimeDownloadDDS::takeDelivery(const MultiThreadDownload::DownloadInfo& info)
{
    engineLog("onFinishDownload: " + info.name.getString() + " " + info.headers, Ogre::LML_CRITICAL);
    const std::string url = info.name.getString();
    KestArchive* archive = nullptr;
    std::string listed;
    {
        std::lock_guard<std::mutex> g(lock);
        auto a = archives.find(url);
        if (a != archives.end())
            archive = a->second;
        auto n = names.find(url);
        if (n != names.end())
            listed = n->second;
    }
    MultiThreadDownload& downloads = MultiThreadDownload::getSingleton();
    const bool added =
        RuntimeDownloadArchiveFactory::getSingleton().addDownloadedPackage(archive, info.filePath, info.name);
    std::remove(info.filePath.getString().c_str());
    if (!added) {
        // Reloading now would only find the file missing again and fetch it at once, in
        // a loop; it is fetched again after a growing pause instead.
        downloads.resume(info.name, 2.0f);
        return std::string();
    }
    downloads.remove(info.name);
    return listed;
}

void RuntimeDownloadDDS::onFinishDownload(const MultiThreadDownload::DownloadInfo& info)
{
    const std::string listed = takeDelivery(info);
    if (!listed.empty())
        reload(listed);
}

void RuntimeDownloadDDS::reload(const std::string& listedName)
{
    Ogre::TexturePtr texture = Ogre::TextureManager::getSingleton().getByName(
        listedName, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    if (texture)
        texture->reload();
}

RuntimeDownloadPNG::RuntimeDownloadPNG() : RuntimeDownloadDDS("png", Placeholders::png()) {}

RuntimeDownloadTGA::RuntimeDownloadTGA() : RuntimeDownloadDDS("tga", Placeholders::tga()) {}

RuntimeDownloadJPG::RuntimeDownloadJPG() : RuntimeDownloadDDS("jpg", Placeholders::jpg()) {}

RuntimeDownloadMesh::RuntimeDownloadMesh() : RuntimeDownloadDDS("mesh", Placeholders::mesh()) {}

void RuntimeDownloadMesh::reload(const std::string& listedName)
{
    Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().getByName(
        listedName, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    if (!mesh)
        return;
    mesh->reload();
    Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
    for (unsigned short i = 0; i < mesh->getNumSubMeshes(); ++i) {
        const std::string& material = mesh->getSubMesh(i)->getMaterialName();
        if (material.empty() || !materials.resourceExists(material))
            continue;
        if (Ogre::MaterialPtr m =
                materials.getByName(material, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME))
            m->load(false);
    }
    // Entities of the mesh have new bounds.
    if (Ogre::Root* root = Ogre::Root::getSingletonPtr())
        for (const auto& entry : root->getSceneManagers())
            entry.second->getRootSceneNode()->needUpdate(false);
    // The particle library whose entity renderers would also need their sizes refreshed
    // is not part of this build.
}

} // namespace Kest
