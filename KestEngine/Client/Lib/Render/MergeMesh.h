#pragma once

#include "KestString.h"
#include "MergeableMesh.h"
#include "TextureAtlasGroup.h"

#include <OgreAxisAlignedBox.h>
#include <OgreHardwareIndexBuffer.h>
#include <OgreHardwareVertexBuffer.h>
#include <OgreMesh.h>
#include <OgreQuaternion.h>
#include <OgreVector.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kest {

// A position to look merged normals up by, with the distance per axis within which two
// positions count as one.
struct Vector3Match {
    explicit Vector3Match(const Ogre::Vector3& at, float within = 0.001f) : position(at), tolerance(within) {}
    // Every coordinate of the other position lies within the tolerance of this one's.
    bool matches(const Ogre::Vector3& other) const;

    Ogre::Vector3 position;
    float tolerance;
};

// Turns many static meshes into one Ogre mesh with one sub-mesh per (texture-coordinate
// set count, material), so that they cost few draw calls. Keeps its own transformed copy of
// every added mesh, so that the merged buffers can be rebuilt after meshes come and go.
// Optionally merges the normals of coincident vertices, so that seams between separately
// modelled pieces shade smoothly, and remaps texture coordinates into light-map tiles or
// into the atlas regions the texture atlas group hands out.
class MergeMesh : public TextureAtlasGroup::Listener {
public:
    // One merged sub-mesh; the sorted member names are the order of the members in the
    // buffers.
    struct SubMeshData {
        Ogre::HardwareVertexBufferSharedPtr vertexBuffer;
        Ogre::HardwareIndexBufferSharedPtr indexBuffer;
        Ogre::HardwareVertexBufferSharedPtr texCoordBuffer;
        std::uint32_t vertexCount = 0;
        std::uint32_t indexCount = 0;
        std::set<std::string> meshNames;
    };

    // The sum of the normals contributed at one position.
    struct NormalData {
        Ogre::Vector3 normal = Ogre::Vector3::ZERO;
        std::int32_t vertexAmount = 0;
        std::set<std::string> meshNames;
    };

    // Merged-normal entries by position. A tolerance match is not an ordering, so entries
    // are found through a grid of cells a few tolerances wide: a position joins the oldest
    // entry within the tolerance on every axis, or starts a new one. The grouping depends
    // only on the order in which positions arrive. Entries are never removed, so their
    // numbers stay valid.
    class NormalMap {
    public:
        static constexpr std::uint32_t npos = 0xffffffffu;
        std::uint32_t find(const Vector3Match& key) const;
        std::uint32_t findOrCreate(const Vector3Match& key);
        NormalData& operator[](std::uint32_t entry) { return m_Entries[entry]; }
        void clear();
        std::size_t size() const { return m_Entries.size(); }

    private:
        struct Cell {
            std::int64_t x, y, z;
            bool operator==(const Cell& other) const { return x == other.x && y == other.y && z == other.z; }
        };
        struct CellHash {
            std::size_t operator()(const Cell& cell) const;
        };
        static std::int64_t cellOf(float coordinate);

        std::vector<Ogre::Vector3> m_Positions;
        std::vector<NormalData> m_Entries;
        // Per cell the newest entry in it; each entry links to the one before it.
        std::unordered_map<Cell, std::uint32_t, CellHash> m_Cells;
        std::vector<std::uint32_t> m_Older;
    };

    // The light-map set of a material that has none.
    static constexpr std::uint32_t kNoLightMapSet = 2147483647u;

    explicit MergeMesh(TextureAtlasGroup* atlasGroup = nullptr);
    // Member by member: the copies of added meshes are shared.
    MergeMesh& operator=(const MergeMesh&) = default;
    // The atlas group, if any, must outlive the merge mesh.
    virtual ~MergeMesh();

    void UVChanged(const AString& atlasMaterialName) override;
    virtual const Ogre::AxisAlignedBox& getBoundingBox() const { return m_BoundingBox; }
    virtual void PlusNormal(const Vector3Match& key, const Ogre::Vector3& normal, const AString& meshName);
    virtual void MinusNormal(const Vector3Match& key, const Ogre::Vector3& normal, const AString& meshName);
    virtual std::int32_t GetVertexAmount(const Vector3Match& key);
    virtual std::uint32_t getNumOfTriangle();
    virtual void BeginUpdate();
    // Adds a transformed copy of the mesh and of its sub-meshes (as name + "_sub" + j). An
    // empty material keeps the mesh's own.
    virtual void AddMesh(const AString& name, boost::shared_ptr<MergeableMesh> mesh,
                         const Ogre::Vector3& position, const Ogre::Quaternion& orientation,
                         const Ogre::Vector3& scale, const AString& material);
    virtual void DelMesh(const AString& name);
    // Rebuilds the merged buffers. With false and an atlas group the meshes are regrouped
    // through the group first. False, after clearing, when nothing is added.
    virtual bool EndUpdate(bool keepGrouping);
    // Drops the copies once the geometry is final; no update can open afterwards.
    virtual void FixAndSaveMemory();
    virtual bool MeshExist(const AString& name);
    // The Ogre mesh over the merged buffers; the same one until the next update.
    virtual Ogre::MeshPtr convertToMesh(const std::string& meshName, const std::string& groupName);

    // Only while nothing is added.
    void SetIsMergeNormal(bool merge);
    void Clear();
    static std::uint32_t VertexSize() { return sizeof(PosNormalVB); }

protected:
    void ClearOgreMesh();
    void NotifyMeshRebuildNormal(std::set<std::string>& names);
    // Remaps each texture-coordinate set of the copy from the rectangle it occupies to its
    // atlas region or, for a light-map set, to tile k of n.
    void RewriteUV(boost::shared_ptr<MergeableMesh> copy, std::uint32_t k, std::uint32_t n);
    void TileLightMapUV(Ogre::Vector4& rectangle, std::uint32_t k, std::uint32_t n);

    std::map<std::string, boost::shared_ptr<MergeableMesh>> m_AddedMeshs;
    std::map<std::int32_t, std::map<std::string, SubMeshData>> m_SubMeshGroups;
    std::map<std::string, std::uint32_t> m_LightMapTexCoordSet;
    NormalMap m_NormalMap;
    // Per added copy the merged-normal entry of each vertex.
    std::map<std::string, std::vector<std::uint32_t>> m_NormalEntries;
    bool m_beBegin = false;
    bool m_Fixed = false;
    bool m_IsMergeNormal = false;
    TextureAtlasGroup* m_AtlasGroup = nullptr;
    Ogre::AxisAlignedBox m_BoundingBox;
    Ogre::MeshPtr m_Mesh;

private:
    MergeMesh(const MergeMesh&) = default;

    void plusNormal(std::uint32_t entry, const Ogre::Vector3& normal, const std::string& meshName);
    void minusNormal(std::uint32_t entry, const Ogre::Vector3& normal, const std::string& meshName);
    void chooseLightMapSet(const std::string& material, std::int32_t sets);
    std::uint32_t lightMapSet(const std::string& material) const;
    bool packedInAtlas(const std::string& material) const;
    void regroupThroughAtlas();
    void fillRecord(std::int32_t sets, SubMeshData& record);
};

} // namespace Kest
