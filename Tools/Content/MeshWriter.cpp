/*
 * Builds meshes and materials in memory through Ogre's managers and has Ogre's serializers write
 * them to disk. The two mesh writers share one path: register a manual mesh, fill vertex and index
 * buffers from the parts, then compute bounds, export and unregister. They differ in where the
 * vertices live, per sub-mesh in two buffers or shared by the mesh in one. The box builder only
 * produces a part in plain memory, which either writer accepts. Ogre's manager singletons must
 * already exist before anything is written.
 */
#include "MeshWriter.h"

#include <OgreHardwareBufferManager.h>
#include <OgreMaterialManager.h>
#include <OgreMaterialSerializer.h>
#include <OgreMesh.h>
#include <OgreMeshManager.h>
#include <OgreMeshSerializer.h>
#include <OgreResourceGroupManager.h>
#include <OgreSubMesh.h>
#include <OgreTechnique.h>

#include <algorithm>
#include <cmath>

namespace QorContent {

namespace {

// The first vertex speaks for the whole part, so a vertex with a different count would break the
// fixed stride computed from this.
std::size_t uvSets(const MeshPart& part)
{
    return part.vertices.empty() ? 0 : part.vertices.front().uvs.size();
}

// Positions and normals in buffer 0; texture coordinates after them in the same buffer
// (interleaved) or in buffer 1.
Ogre::VertexData* vertexData(const MeshPart& part, bool interleaved)
{
    auto* data = new Ogre::VertexData();
    data->vertexCount = part.vertices.size();
    Ogre::VertexDeclaration* declaration = data->vertexDeclaration;
    declaration->addElement(0, 0, Ogre::VET_FLOAT3, Ogre::VES_POSITION);
    declaration->addElement(0, 12, Ogre::VET_FLOAT3, Ogre::VES_NORMAL);
    const std::size_t sets = uvSets(part);
    const unsigned short uvSource = interleaved ? 0 : 1;
    // Position and normal take 24 bytes, so interleaved coordinates start there; set 1 then sits
    // at 24 + 8 = 32.
    const std::size_t uvStart = interleaved ? 24 : 0;
    for (std::size_t s = 0; s < sets; ++s) {
        declaration->addElement(uvSource, uvStart + 8 * s, Ogre::VET_FLOAT2, Ogre::VES_TEXTURE_COORDINATES,
                                static_cast<unsigned short>(s));
    }
    std::vector<float> geometry;
    std::vector<float> uvs;
    for (const MeshVertex& vertex : part.vertices) {
        // The order of appending has to match the offsets declared above, because the floats are
        // uploaded as raw bytes.
        geometry.insert(geometry.end(), vertex.position.begin(), vertex.position.end());
        geometry.insert(geometry.end(), vertex.normal.begin(), vertex.normal.end());
        for (const auto& uv : vertex.uvs) {
            (interleaved ? geometry : uvs).insert((interleaved ? geometry : uvs).end(), uv.begin(), uv.end());
        }
    }
    Ogre::HardwareBufferManager& buffers = Ogre::HardwareBufferManager::getSingleton();
    auto bind = [&](unsigned short source, const std::vector<float>& values, std::size_t vertexSize) {
        auto buffer = buffers.createVertexBuffer(vertexSize, part.vertices.size(),
                                                 Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
        buffer->writeData(0, values.size() * sizeof(float), values.data());
        data->vertexBufferBinding->setBinding(source, buffer);
    };
    // The stride must equal the bytes appended per vertex: with two interleaved sets that is 24 +
    // 16 = 40 bytes, or ten floats.
    bind(0, geometry, interleaved ? 24 + 8 * sets : 24);
    if (!interleaved) {
        bind(1, uvs, 8 * sets);
    }
    return data;
}

// Indices are narrowed from 32 to 16 bits here, so a part can only address vertices 0 to 65535.
// They count from the start of the vertex data the sub-mesh uses.
void setIndices(Ogre::SubMesh& sub, const MeshPart& part)
{
    std::vector<std::uint16_t> indices(part.indices.begin(), part.indices.end());
    auto buffer = Ogre::HardwareBufferManager::getSingleton().createIndexBuffer(
        Ogre::HardwareIndexBuffer::IT_16BIT, indices.size(), Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
    buffer->writeData(0, indices.size() * sizeof(std::uint16_t), indices.data());
    sub.indexData->indexBuffer = buffer;
    sub.indexData->indexStart = 0;
    sub.indexData->indexCount = indices.size();
    sub.operationType = Ogre::RenderOperation::OT_TRIANGLE_LIST;
}

// The name stays registered with the mesh manager until exportMesh removes it.
Ogre::MeshPtr createMesh(const std::string& name)
{
    return Ogre::MeshManager::getSingleton().createManual(
        name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
}

// Expects a mesh whose buffers are already filled; the parts are passed again so that bounds come
// from the source positions, as the buffers are write-only.
void exportMesh(const Ogre::MeshPtr& mesh, const std::vector<MeshPart>& parts,
                const std::filesystem::path& file)
{
    Ogre::AxisAlignedBox box;
    for (const MeshPart& part : parts) {
        for (const MeshVertex& vertex : part.vertices) {
            box.merge(Ogre::Vector3(vertex.position[0], vertex.position[1], vertex.position[2]));
        }
    }
    mesh->_setBounds(box, false);
    mesh->_setBoundingSphereRadius(
        std::sqrt(std::max(box.getMinimum().squaredLength(), box.getMaximum().squaredLength())));
    // Loaded, so that unloading frees the sub-meshes again.
    mesh->load();
    Ogre::MeshSerializer().exportMesh(mesh.get(), file.string());
    // Frees the name in the manager, so a later mesh can be created under it.
    Ogre::MeshManager::getSingleton().remove(mesh);
}

} // namespace

void writeSplitMesh(const std::string& name, const std::vector<MeshPart>& parts,
                    const std::filesystem::path& folder)
{
    Ogre::MeshPtr mesh = createMesh(name);
    for (const MeshPart& part : parts) {
        Ogre::SubMesh* sub = mesh->createSubMesh();
        sub->setMaterialName(part.material);
        sub->useSharedVertices = false;
        sub->vertexData = vertexData(part, false);
        setIndices(*sub, part);
    }
    // The name serves as both resource name and file name, and no extension is added, so it must
    // carry its own.
    exportMesh(mesh, parts, folder / name);
}

void writeSharedMesh(const std::string& name, const MeshPart& part, const std::filesystem::path& folder)
{
    Ogre::MeshPtr mesh = createMesh(name);
    mesh->sharedVertexData = vertexData(part, true);
    Ogre::SubMesh* sub = mesh->createSubMesh();
    sub->setMaterialName(part.material);
    sub->useSharedVertices = true;
    setIndices(*sub, part);
    // The single part is wrapped in a temporary list so that the bounds are computed the same way
    // as for split meshes.
    exportMesh(mesh, {part}, folder / name);
}

// Yields 24 vertices and 36 indices. Corners are not shared between faces, since each needs its
// own normal and texture coordinates.
MeshPart box(std::array<float, 3> lo, std::array<float, 3> hi, const std::string& material, bool lightMapSet)
{
    MeshPart part;
    part.material = material;
    // Each face: normal axis, sign, and the two axes its corners run along.
    struct Face {
        int axis;
        float sign;
        int u;
        int v;
    };
    // The position in this table also selects the light map cell, so reordering faces moves them
    // in the light map.
    const Face faces[6] = {{0, 1, 2, 1},  {0, -1, 2, 1}, {1, 1, 0, 2},
                           {1, -1, 0, 2}, {2, 1, 0, 1},  {2, -1, 0, 1}};
    for (int f = 0; f < 6; ++f) {
        const Face& face = faces[f];
        // Taken before the face's corners are added, so its indices point at its own four
        // vertices; the third face starts at 8.
        const auto base = static_cast<std::uint32_t>(part.vertices.size());
        for (int corner = 0; corner < 4; ++corner) {
            // Corners go round the face as (0,0), (1,0), (1,1), (0,1), which lets the triangles
            // 0-1-2 and 0-2-3 cover it.
            const int cu = (corner == 1 || corner == 2) ? 1 : 0;
            const int cv = corner >= 2 ? 1 : 0;
            MeshVertex vertex;
            vertex.position[face.axis] = face.sign > 0 ? hi[face.axis] : lo[face.axis];
            vertex.position[face.u] = cu ? hi[face.u] : lo[face.u];
            vertex.position[face.v] = cv ? hi[face.v] : lo[face.v];
            vertex.normal = {0, 0, 0};
            vertex.normal[face.axis] = face.sign;
            // The second coordinate is inverted because texture rows run downwards: the low edge
            // of the face gets 1 and the high edge 0.
            vertex.uvs.push_back({static_cast<float>(cu), static_cast<float>(1 - cv)});
            if (lightMapSet) {
                // The light map is a grid of three columns and two rows. Face 4 falls in column 1,
                // row 1, and so covers 1/3 to 2/3 across and 1/2 to 1 down.
                const float column = static_cast<float>(f % 3);
                const float row = static_cast<float>(f / 3);
                vertex.uvs.push_back({(column + cu) / 3.0f, (row + 1 - cv) / 2.0f});
            }
            part.vertices.push_back(vertex);
        }
        // Counter-clockwise seen from outside.
        const bool flip = (face.sign > 0) != ((face.u + 1) % 3 == face.v);
        if (flip) {
            part.indices.insert(part.indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
        } else {
            part.indices.insert(part.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
    }
    return part;
}

void writeTexturedMaterials(const std::vector<std::pair<std::string, std::string>>& materials,
                            const std::string& group, float ambient, const std::filesystem::path& file)
{
    Ogre::MaterialSerializer serializer;
    bool first = true;
    for (const auto& [name, texture] : materials) {
        Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create(name, group);
        // A new material starts with a copy of the default settings, including a technique, which
        // would otherwise be exported beside the one built here.
        material->removeAllTechniques();
        Ogre::Pass* pass = material->createTechnique()->createPass();
        pass->setLightingEnabled(true);
        pass->setAmbient(Ogre::ColourValue(ambient, ambient, ambient));
        pass->setDiffuse(Ogre::ColourValue::White);
        pass->setSpecular(Ogre::ColourValue::Black);
        pass->createTextureUnitState(texture);
        // The flag clears the serializer's queue, so it is true only for the first material; later
        // ones are appended and end up in the same file.
        serializer.queueForExport(material, first);
        first = false;
    }
    serializer.exportQueued(file.string());
}

} // namespace QorContent
