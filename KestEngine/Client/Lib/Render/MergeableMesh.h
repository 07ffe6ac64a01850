#pragma once

#include "KestString.h"

#include <OgreAxisAlignedBox.h>
#include <OgrePrerequisites.h>
#include <OgreVector.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Kest {

// One vertex as the merged hardware buffers hold it: position, then normal.
struct PosNormalVB {
    Ogre::Vector3 position;
    Ogre::Vector3 normal;
};
static_assert(sizeof(PosNormalVB) == 24, "the merged vertex buffer is 24 bytes per vertex");

// The engine's CPU-side copy of one piece of static geometry. The merger, the collision
// manager, the light maps and the terrain read and write the arrays directly, so they stay
// public. Loaded meshes keep these rules: one normal per vertex, m_TexCoordSetCount pairs
// per vertex (vertex-major), one rectangle per set, every coordinate in [0, 1] and every
// index below the vertex count.
class MergeableMesh {
public:
    MergeableMesh() = default;
    // Loads an ".xml" description or an Ogre ".mesh" file from the resource group. A file
    // that cannot be read leaves the mesh without indices, which the database reports.
    MergeableMesh(const AString& fileName, const AString& groupName);
    // Reads the entity's mesh in the mesh's own space (the node transform is not applied).
    explicit MergeableMesh(Ogre::Entity* entity);
    MergeableMesh(const MergeableMesh&) = default;
    MergeableMesh& operator=(const MergeableMesh&) = default;
    ~MergeableMesh() = default;

    std::string m_Name;
    std::string m_MaterialName;
    std::int32_t m_TexCoordSetCount = 0;
    std::vector<PosNormalVB> m_Vertices;
    // The vertex's own normal; m_Vertices may carry a merged one.
    std::vector<Ogre::Vector3> m_Normals;
    bool m_NeedRebuildNormal = true;
    // Set s of vertex v is element v * m_TexCoordSetCount + s.
    std::vector<Ogre::Vector2> m_TexCoords;
    // Per set the rectangle its coordinates are mapped into: x = smallest u, y = smallest v,
    // z = largest v, w = largest u.
    std::vector<Ogre::Vector4> m_UVRects;
    std::vector<std::uint32_t> m_Indices;
    Ogre::AxisAlignedBox m_BoundingBox;
    // Shared, not copied, when the mesh is copied.
    std::vector<boost::shared_ptr<MergeableMesh>> m_SubMeshes;
    std::uint32_t m_VertexStart = 0;

protected:
    bool LoadFromXML(const AString& fileName, const AString& groupName);
    bool LoadFromMesh(const Ogre::MeshPtr& mesh);
};

// Brings a texture coordinate into [0, 1] by whole steps: values above 1 land in (0, 1],
// values below 0 in [0, 1); 0 and 1 stay. Infinite and huge values end too (+inf gives 1,
// -inf and NaN give 0).
float wrapTexCoord(float value);

} // namespace Kest
