// Static geometry for mesh merging: a wall piece as an XML description and as a ".mesh"
// file, a cliff piece with a second texture-coordinate set for light maps, a rock of three
// sub-meshes with positions and texture coordinates in separate buffers, four textures and
// one material per texture. All materials share one render state, so their textures can
// share an atlas.
#include "Content.h"

#include <OgreHardwareBufferManager.h>
#include <OgreImage.h>
#include <OgreMaterialManager.h>
#include <OgreMaterialSerializer.h>
#include <OgreMesh.h>
#include <OgreMeshManager.h>
#include <OgreMeshSerializer.h>
#include <OgrePass.h>
#include <OgreSubMesh.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>
#include <tinyxml.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace QorContent {

namespace {

const char* const kGroup = "QorContentStaticGeometry";
constexpr unsigned kTextureSize = 128;

struct Vertex {
    std::array<float, 3> position;
    std::array<float, 3> normal;
    std::vector<std::array<float, 2>> uvs;
};

struct Part {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
    std::string material;
};

// A box from corner lo to corner hi, four vertices per face so every face has its own
// normal and the whole texture. A second set, when asked for, places each face in its own
// sixth of the light map.
Part box(std::array<float, 3> lo, std::array<float, 3> hi, const std::string& material, bool lightMapSet)
{
    Part part;
    part.material = material;
    // Each face: normal axis, sign, and the two axes its corners run along.
    struct Face {
        int axis;
        float sign;
        int u;
        int v;
    };
    const Face faces[6] = {{0, 1, 2, 1},  {0, -1, 2, 1}, {1, 1, 0, 2},
                           {1, -1, 0, 2}, {2, 1, 0, 1},  {2, -1, 0, 1}};
    for (int f = 0; f < 6; ++f) {
        const Face& face = faces[f];
        const auto base = static_cast<std::uint32_t>(part.vertices.size());
        for (int corner = 0; corner < 4; ++corner) {
            const int cu = (corner == 1 || corner == 2) ? 1 : 0;
            const int cv = corner >= 2 ? 1 : 0;
            Vertex vertex;
            vertex.position[face.axis] = face.sign > 0 ? hi[face.axis] : lo[face.axis];
            vertex.position[face.u] = cu ? hi[face.u] : lo[face.u];
            vertex.position[face.v] = cv ? hi[face.v] : lo[face.v];
            vertex.normal = {0, 0, 0};
            vertex.normal[face.axis] = face.sign;
            vertex.uvs.push_back({static_cast<float>(cu), static_cast<float>(1 - cv)});
            if (lightMapSet) {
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

std::size_t uvSets(const Part& part)
{
    return part.vertices.empty() ? 0 : part.vertices.front().uvs.size();
}

// Positions and normals in buffer 0; texture coordinates after them in the same buffer
// (interleaved) or in buffer 1.
Ogre::VertexData* vertexData(const Part& part, bool interleaved)
{
    auto* data = new Ogre::VertexData();
    data->vertexCount = part.vertices.size();
    Ogre::VertexDeclaration* declaration = data->vertexDeclaration;
    declaration->addElement(0, 0, Ogre::VET_FLOAT3, Ogre::VES_POSITION);
    declaration->addElement(0, 12, Ogre::VET_FLOAT3, Ogre::VES_NORMAL);
    const std::size_t sets = uvSets(part);
    const unsigned short uvSource = interleaved ? 0 : 1;
    const std::size_t uvStart = interleaved ? 24 : 0;
    for (std::size_t s = 0; s < sets; ++s) {
        declaration->addElement(uvSource, uvStart + 8 * s, Ogre::VET_FLOAT2, Ogre::VES_TEXTURE_COORDINATES,
                                static_cast<unsigned short>(s));
    }
    std::vector<float> geometry;
    std::vector<float> uvs;
    for (const Vertex& vertex : part.vertices) {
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
    bind(0, geometry, interleaved ? 24 + 8 * sets : 24);
    if (!interleaved) {
        bind(1, uvs, 8 * sets);
    }
    return data;
}

void setIndices(Ogre::SubMesh& sub, const Part& part)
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

Ogre::AxisAlignedBox bounds(const std::vector<Part>& parts)
{
    Ogre::AxisAlignedBox box;
    for (const Part& part : parts) {
        for (const Vertex& vertex : part.vertices) {
            box.merge(Ogre::Vector3(vertex.position[0], vertex.position[1], vertex.position[2]));
        }
    }
    return box;
}

void exportMesh(const Ogre::MeshPtr& mesh, const std::vector<Part>& parts, const std::filesystem::path& file)
{
    const Ogre::AxisAlignedBox box = bounds(parts);
    mesh->_setBounds(box, false);
    mesh->_setBoundingSphereRadius(
        std::sqrt(std::max(box.getMinimum().squaredLength(), box.getMaximum().squaredLength())));
    // Loaded, so that unloading frees the sub-meshes again.
    mesh->load();
    Ogre::MeshSerializer().exportMesh(mesh.get(), file.string());
    Ogre::MeshManager::getSingleton().remove(mesh);
}

// One sub-mesh per part, each with its own vertex data in two buffers.
void writeSplitMesh(const std::string& name, const std::vector<Part>& parts,
                    const std::filesystem::path& folder)
{
    Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().createManual(name, kGroup);
    for (const Part& part : parts) {
        Ogre::SubMesh* sub = mesh->createSubMesh();
        sub->setMaterialName(part.material);
        sub->useSharedVertices = false;
        sub->vertexData = vertexData(part, false);
        setIndices(*sub, part);
    }
    exportMesh(mesh, parts, folder / name);
}

// One sub-mesh over the mesh's shared vertex data, in one buffer.
void writeSharedMesh(const std::string& name, const Part& part, const std::filesystem::path& folder)
{
    Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().createManual(name, kGroup);
    mesh->sharedVertexData = vertexData(part, true);
    Ogre::SubMesh* sub = mesh->createSubMesh();
    sub->setMaterialName(part.material);
    sub->useSharedVertices = true;
    setIndices(*sub, part);
    exportMesh(mesh, {part}, folder / name);
}

// The subset of the Ogre XML mesh format that mergeable meshes read.
void writeXml(const std::string& name, const Part& part, const std::filesystem::path& folder)
{
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    auto* mesh = new TiXmlElement("mesh");
    document.LinkEndChild(mesh);
    auto* submeshes = new TiXmlElement("submeshes");
    mesh->LinkEndChild(submeshes);
    auto* submesh = new TiXmlElement("submesh");
    submeshes->LinkEndChild(submesh);
    submesh->SetAttribute("material", part.material);
    submesh->SetAttribute("usesharedvertices", "false");
    submesh->SetAttribute("use32bitindexes", "false");
    submesh->SetAttribute("operationtype", "triangle_list");

    auto* faces = new TiXmlElement("faces");
    submesh->LinkEndChild(faces);
    faces->SetAttribute("count", static_cast<int>(part.indices.size() / 3));
    for (std::size_t i = 0; i + 2 < part.indices.size(); i += 3) {
        auto* face = new TiXmlElement("face");
        face->SetAttribute("v1", static_cast<int>(part.indices[i]));
        face->SetAttribute("v2", static_cast<int>(part.indices[i + 1]));
        face->SetAttribute("v3", static_cast<int>(part.indices[i + 2]));
        faces->LinkEndChild(face);
    }

    auto* geometry = new TiXmlElement("geometry");
    submesh->LinkEndChild(geometry);
    geometry->SetAttribute("vertexcount", static_cast<int>(part.vertices.size()));
    auto* vertexBuffer = new TiXmlElement("vertexbuffer");
    geometry->LinkEndChild(vertexBuffer);
    vertexBuffer->SetAttribute("positions", "true");
    vertexBuffer->SetAttribute("normals", "true");
    vertexBuffer->SetAttribute("texture_coords", static_cast<int>(uvSets(part)));
    for (const Vertex& v : part.vertices) {
        auto* vertex = new TiXmlElement("vertex");
        vertexBuffer->LinkEndChild(vertex);
        auto* position = new TiXmlElement("position");
        position->SetDoubleAttribute("x", v.position[0]);
        position->SetDoubleAttribute("y", v.position[1]);
        position->SetDoubleAttribute("z", v.position[2]);
        vertex->LinkEndChild(position);
        auto* normal = new TiXmlElement("normal");
        normal->SetDoubleAttribute("x", v.normal[0]);
        normal->SetDoubleAttribute("y", v.normal[1]);
        normal->SetDoubleAttribute("z", v.normal[2]);
        vertex->LinkEndChild(normal);
        for (const auto& uv : v.uvs) {
            auto* texcoord = new TiXmlElement("texcoord");
            texcoord->SetDoubleAttribute("u", uv[0]);
            texcoord->SetDoubleAttribute("v", uv[1]);
            vertex->LinkEndChild(texcoord);
        }
    }

    auto* names = new TiXmlElement("submeshnames");
    mesh->LinkEndChild(names);
    auto* submeshName = new TiXmlElement("submeshname");
    submeshName->SetAttribute("name", name);
    submeshName->SetAttribute("index", 0);
    names->LinkEndChild(submeshName);

    const std::string file = (folder / (name + ".xml")).string();
    if (!document.SaveFile(file)) {
        throw std::runtime_error("cannot write " + file);
    }
}

using Colour = std::array<std::uint8_t, 3>;

// A 128x128 picture from a function of the texel.
void writeTexture(const std::string& name, const std::function<Colour(unsigned, unsigned)>& texel,
                  const std::filesystem::path& folder)
{
    Ogre::Image image(Ogre::PF_BYTE_RGBA, kTextureSize, kTextureSize);
    std::uint8_t* data = image.getData();
    for (unsigned y = 0; y < kTextureSize; ++y) {
        for (unsigned x = 0; x < kTextureSize; ++x) {
            const Colour c = texel(x, y);
            std::uint8_t* out = data + 4 * (y * kTextureSize + x);
            out[0] = c[0];
            out[1] = c[1];
            out[2] = c[2];
            out[3] = 255;
        }
    }
    image.save((folder / name).string());
}

void writeTextures(const std::filesystem::path& folder)
{
    writeTexture(
        "brick.png",
        [](unsigned x, unsigned y) -> Colour {
            const unsigned row = y / 32;
            const unsigned shifted = x + (row % 2) * 32;
            if (y % 32 < 3 || shifted % 64 < 3) {
                return {196, 192, 180};
            }
            const auto shade = static_cast<std::uint8_t>(20 * ((shifted / 64 + row) % 3));
            return {static_cast<std::uint8_t>(150 + shade), 62, 44};
        },
        folder);
    writeTexture(
        "stone.png",
        [](unsigned x, unsigned y) -> Colour {
            const auto v = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) ? 120 : 150);
            return {v, v, static_cast<std::uint8_t>(v + 10)};
        },
        folder);
    writeTexture(
        "moss.png",
        [](unsigned x, unsigned y) -> Colour {
            return {40, static_cast<std::uint8_t>(100 + (x + 2 * y) % 64), 36};
        },
        folder);
    writeTexture(
        "sand.png",
        [](unsigned x, unsigned y) -> Colour {
            return ((x + y) / 8) % 2 ? Colour{222, 196, 140} : Colour{204, 178, 122};
        },
        folder);
}

void writeMaterials(const std::filesystem::path& folder)
{
    Ogre::MaterialSerializer serializer;
    const std::pair<const char*, const char*> materials[] = {{"StaticGeometry/Brick", "brick.png"},
                                                             {"StaticGeometry/Stone", "stone.png"},
                                                             {"StaticGeometry/Moss", "moss.png"},
                                                             {"StaticGeometry/Sand", "sand.png"}};
    bool first = true;
    for (const auto& [name, texture] : materials) {
        Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create(name, kGroup);
        material->removeAllTechniques();
        Ogre::Pass* pass = material->createTechnique()->createPass();
        pass->setLightingEnabled(true);
        pass->setAmbient(Ogre::ColourValue(0.4f, 0.4f, 0.4f));
        pass->setDiffuse(Ogre::ColourValue::White);
        pass->createTextureUnitState(texture);
        serializer.queueForExport(material, first);
        first = false;
    }
    serializer.exportQueued((folder / "StaticGeometry.material").string());
}

} // namespace

void writeStaticGeometry(const std::filesystem::path& root)
{
    const std::filesystem::path folder = root / "StaticGeometry";
    std::filesystem::create_directories(folder);
    Ogre::ResourceGroupManager::getSingleton().createResourceGroup(kGroup);

    writeTextures(folder);
    writeMaterials(folder);

    const Part wall = box({-2, 0, -0.5f}, {2, 3, 0.5f}, "StaticGeometry/Brick", false);
    writeXml("wall_piece", wall, folder);
    writeSharedMesh("wall_piece.mesh", wall, folder);

    const Part cliff = box({-4, 0, -4}, {4, 6, 4}, "StaticGeometry/Stone", true);
    writeXml("cliff_piece", cliff, folder);

    writeSplitMesh("rock.mesh",
                   {box({-1.5f, 0, -1.5f}, {1.5f, 1, 1.5f}, "StaticGeometry/Stone", false),
                    box({-1, 1, -1}, {1, 1.5f, 1}, "StaticGeometry/Moss", false),
                    box({-2, -0.25f, -2}, {2, 0, 2}, "StaticGeometry/Sand", false)},
                   folder);

    Ogre::ResourceGroupManager::getSingleton().destroyResourceGroup(kGroup);
}

} // namespace QorContent
