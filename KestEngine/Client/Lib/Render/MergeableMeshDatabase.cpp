#include "MergeableMeshDatabase.h"

#include "AssertionFailure.h"

#include <OgreMeshManager.h>

namespace Kest {

boost::shared_ptr<MergeableMesh> MergeableMeshDatabase::getMesh(const AString& fileName,
                                                                const AString& groupName)
{
    const std::string key = groupName.getString() + "/" + fileName.getString();
    auto cached = m_Meshes.find(key);
    if (cached != m_Meshes.end()) {
        m_LastGetIsFromDatebase = true;
        return cached->second;
    }
    m_LastGetIsFromDatebase = false;
    // The copy is all the engine keeps; the mesh manager's copy of a ".mesh" file goes,
    // also when reading it failed.
    auto dropOgreCopy = [&] {
        Ogre::MeshManager& meshes = Ogre::MeshManager::getSingleton();
        if (meshes.resourceExists(fileName.getString(), groupName.getString())) {
            meshes.remove(fileName.getString(), groupName.getString());
        }
    };
    boost::shared_ptr<MergeableMesh> mesh;
    try {
        mesh.reset(new MergeableMesh(fileName, groupName));
    } catch (...) {
        dropOgreCopy();
        throw;
    }
    dropOgreCopy();
    KEST_CHECK_AS(!mesh->m_Indices.empty(), false && "FileNotFound or LoadFail");
    m_Meshes[key] = mesh;
    return mesh;
}

} // namespace Kest
