// Sample terrain: surface atlases drawn in code (8 x 4 cells; the cell index of a partial
// cell is the sum of the corner weights it covers, so its alpha fades in toward those
// corners), a sea texture, unlit materials, and the cliff pieces of two cliff sets written
// with Ogre's mesh serializer.
#include "TerrainContent.h"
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

#include <algorithm>
#include <cmath>
#include <vector>

namespace QorContent {

namespace {

using namespace Terrain;
const char* const kGroup = "QorContentTerrain";

// The corners a cell covers (weights: right-bottom 1, left-bottom 2, right-top 8, left-top
// 16); random full-cover cells (and 27) cover all four.
bool partial(int cell)
{
    const int weights = cell & 27;
    return weights == cell && cell != 27 && cell != 0;
}

float coverage(int cell, float u, float v)
{
    if (!partial(cell)) {
        return 1;
    }
    const float lt = (cell & 16) ? 1.0f : 0.0f, rt = (cell & 8) ? 1.0f : 0.0f;
    const float lb = (cell & 2) ? 1.0f : 0.0f, rb = (cell & 1) ? 1.0f : 0.0f;
    const float w = (1 - u) * (1 - v) * lt + u * (1 - v) * rt + (1 - u) * v * lb + u * v * rb;
    return std::clamp((w - 0.3f) / 0.4f, 0.0f, 1.0f);
}

void writeAtlas(const Surface& surface, const std::filesystem::path& folder)
{
    const int width = CELL_SIZE * ATLAS_COLUMNS, height = CELL_SIZE * ATLAS_ROWS;
    Ogre::Image image(Ogre::PF_BYTE_RGBA, width, height);
    std::uint8_t* data = image.getData();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int cell = (y / CELL_SIZE) * ATLAS_COLUMNS + x / CELL_SIZE;
            const float u = (float(x % CELL_SIZE) + 0.5f) / CELL_SIZE;
            const float v = (float(y % CELL_SIZE) + 0.5f) / CELL_SIZE;
            // Each cell its own small pattern, a few levels around the mean colour.
            const int shade = ((x / 4 + y / 4 + cell) % 3 - 1) * 6;
            std::uint8_t* out = data + 4 * (y * width + x);
            out[0] = std::uint8_t(std::clamp(surface.colour.r + shade, 0, 255));
            out[1] = std::uint8_t(std::clamp(surface.colour.g + shade, 0, 255));
            out[2] = std::uint8_t(std::clamp(surface.colour.b + shade, 0, 255));
            out[3] = std::uint8_t(std::lround(255 * coverage(cell, u, v)));
        }
    }
    image.save((folder / surface.texture).string());
}

// Rock and earth: the set's colour with faint strata.
void writeCliffTexture(const CliffSet& set, const std::filesystem::path& folder)
{
    constexpr int size = 64;
    Ogre::Image image(Ogre::PF_BYTE_RGBA, size, size);
    std::uint8_t* data = image.getData();
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int stratum = (y / 6) % 2 ? 4 : -4;
            std::uint8_t* out = data + 4 * (y * size + x);
            out[0] = std::uint8_t(set.colour.r + stratum);
            out[1] = std::uint8_t(set.colour.g + stratum);
            out[2] = std::uint8_t(set.colour.b + stratum);
            out[3] = 255;
        }
    }
    image.save((folder / set.texture).string());
}

void writeSeaTexture(const std::filesystem::path& folder)
{
    constexpr int size = 64;
    Ogre::Image image(Ogre::PF_BYTE_RGBA, size, size);
    std::uint8_t* data = image.getData();
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int wave = ((x + 2 * y) / 8) % 2 ? 8 : -8;
            std::uint8_t* out = data + 4 * (y * size + x);
            out[0] = std::uint8_t(SEA_COLOUR.r + wave);
            out[1] = std::uint8_t(SEA_COLOUR.g + wave);
            out[2] = std::uint8_t(SEA_COLOUR.b + wave);
            out[3] = 255;
        }
    }
    image.save((folder / "TerrainSea.png").string());
}

Ogre::Pass* newPass(const char* name)
{
    Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create(name, kGroup);
    material->removeAllTechniques();
    Ogre::Pass* pass = material->createTechnique()->createPass();
    pass->setLightingEnabled(false);
    return pass;
}

void writeMaterials(const std::filesystem::path& folder)
{
    Ogre::MaterialSerializer serializer;
    bool first = true;
    const auto queue = [&](const char* name) {
        serializer.queueForExport(Ogre::MaterialManager::getSingleton().getByName(name, kGroup), first);
        first = false;
    };
    for (const Surface& surface : SURFACES) {
        Ogre::Pass* pass = newPass(surface.material);
        // Surfaces lie on one another in material order; the texture's alpha cuts the
        // partial cells, and coordinates outside the atlas (tiles without the surface)
        // read the transparent border.
        pass->setSceneBlending(Ogre::SBT_TRANSPARENT_ALPHA);
        pass->setDepthFunction(Ogre::CMPF_LESS_EQUAL);
        Ogre::TextureUnitState* unit = pass->createTextureUnitState(surface.texture);
        unit->setTextureAddressingMode(Ogre::TextureUnitState::TAM_BORDER);
        unit->setTextureBorderColour(Ogre::ColourValue(0, 0, 0, 0));
        unit->setTextureFiltering(Ogre::TFO_NONE);
        unit->setNumMipmaps(0);
        queue(surface.material);
    }
    Ogre::Pass* sea = newPass(SEA_MATERIAL);
    sea->setSceneBlending(Ogre::SBT_TRANSPARENT_ALPHA);
    sea->setDepthWriteEnabled(false);
    sea->createTextureUnitState("TerrainSea.png");
    queue(SEA_MATERIAL);
    for (const CliffSet& set : CLIFF_SETS) {
        newPass(set.material)->createTextureUnitState(set.texture);
        queue(set.material);
    }
    serializer.exportQueued((folder / MATERIAL_FILE).string());
}

// A cliff piece over one tile, in the tile's own space (x and z from 0 to 64, y from the
// lower level): a 4 x 4 grid whose corners stand at the heights of their letters and whose
// inner points follow a steep step between them; the variant moves the inner points a
// little, so the three variants of a pattern differ.
void writeCliffPiece(const CliffSet& set, const std::string& pattern, int variant,
                     const std::filesystem::path& folder)
{
    constexpr int cells = 4;
    const auto high = [&](int corner) { return pattern[std::size_t(corner)] == 'B' ? 1.0f : 0.0f; };
    const float lt = high(0), rt = high(1), lb = high(2), rb = high(3);
    std::vector<float> geometry;
    std::vector<Ogre::Vector3> positions;
    for (int i = 0; i <= cells; ++i) {
        for (int j = 0; j <= cells; ++j) {
            const float u = float(i) / cells, v = float(j) / cells;
            float w = (1 - u) * (1 - v) * lt + u * (1 - v) * rt + (1 - u) * v * lb + u * v * rb;
            w = w * w * (3 - 2 * w);
            const bool inner = i > 0 && i < cells && j > 0 && j < cells;
            const float jitter = inner ? float((i * 7 + j * 3 + variant * 5) % 5 - 2) * 2.0f : 0.0f;
            positions.emplace_back(u * TILE_SIZE + (inner ? jitter : 0), w * LAYER_HEIGHT + jitter,
                                   v * TILE_SIZE);
        }
    }
    std::vector<std::uint16_t> indices;
    std::vector<Ogre::Vector3> normals(positions.size(), Ogre::Vector3::ZERO);
    const auto at = [](int i, int j) { return std::uint16_t(i * (cells + 1) + j); };
    for (int i = 0; i < cells; ++i) {
        for (int j = 0; j < cells; ++j) {
            const std::uint16_t a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
            for (const std::array<std::uint16_t, 3> t : {std::array<std::uint16_t, 3>{a, c, d}, {a, d, b}}) {
                indices.insert(indices.end(), t.begin(), t.end());
                const Ogre::Vector3 n =
                    (positions[t[1]] - positions[t[0]]).crossProduct(positions[t[2]] - positions[t[0]]);
                for (std::uint16_t k : t) {
                    normals[k] += n;
                }
            }
        }
    }
    Ogre::AxisAlignedBox box;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const Ogre::Vector3 n = normals[k].normalisedCopy();
        geometry.insert(geometry.end(), {positions[k].x, positions[k].y, positions[k].z, n.x, n.y, n.z,
                                         positions[k].x / TILE_SIZE, positions[k].z / TILE_SIZE});
        box.merge(positions[k]);
    }

    const std::string name = std::string(set.prefix) + pattern + std::to_string(variant) + ".mesh";
    Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().createManual(name, kGroup);
    mesh->sharedVertexData = new Ogre::VertexData();
    mesh->sharedVertexData->vertexCount = positions.size();
    Ogre::VertexDeclaration* declaration = mesh->sharedVertexData->vertexDeclaration;
    declaration->addElement(0, 0, Ogre::VET_FLOAT3, Ogre::VES_POSITION);
    declaration->addElement(0, 12, Ogre::VET_FLOAT3, Ogre::VES_NORMAL);
    declaration->addElement(0, 24, Ogre::VET_FLOAT2, Ogre::VES_TEXTURE_COORDINATES, 0);
    Ogre::HardwareBufferManager& buffers = Ogre::HardwareBufferManager::getSingleton();
    auto vertexBuffer =
        buffers.createVertexBuffer(32, positions.size(), Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
    vertexBuffer->writeData(0, geometry.size() * sizeof(float), geometry.data());
    mesh->sharedVertexData->vertexBufferBinding->setBinding(0, vertexBuffer);
    Ogre::SubMesh* sub = mesh->createSubMesh();
    sub->useSharedVertices = true;
    sub->setMaterialName(set.material);
    auto indexBuffer = buffers.createIndexBuffer(Ogre::HardwareIndexBuffer::IT_16BIT, indices.size(),
                                                 Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
    indexBuffer->writeData(0, indices.size() * sizeof(std::uint16_t), indices.data());
    sub->indexData->indexBuffer = indexBuffer;
    sub->indexData->indexCount = indices.size();
    sub->operationType = Ogre::RenderOperation::OT_TRIANGLE_LIST;
    mesh->_setBounds(box, false);
    mesh->_setBoundingSphereRadius(std::max(box.getMinimum().length(), box.getMaximum().length()));
    mesh->load();
    Ogre::MeshSerializer().exportMesh(mesh.get(), (folder / name).string());
    Ogre::MeshManager::getSingleton().remove(mesh);
}

} // namespace

void writeTerrain(const std::filesystem::path& root)
{
    const std::filesystem::path folder = root / FOLDER;
    std::filesystem::create_directories(folder);
    Ogre::ResourceGroupManager::getSingleton().createResourceGroup(kGroup);
    for (const Surface& surface : SURFACES) {
        writeAtlas(surface, folder);
    }
    writeSeaTexture(folder);
    for (const CliffSet& set : CLIFF_SETS) {
        writeCliffTexture(set, folder);
    }
    writeMaterials(folder);
    // Every pattern of four corners with at least one high one, in the corner order
    // left-top, right-top, left-bottom, right-bottom.
    for (const CliffSet& set : CLIFF_SETS) {
        for (int bits = 1; bits < 16; ++bits) {
            std::string pattern;
            for (int corner = 0; corner < 4; ++corner) {
                pattern += (bits >> (3 - corner)) & 1 ? 'B' : 'A';
            }
            for (int variant = 0; variant < 3; ++variant) {
                writeCliffPiece(set, pattern, variant, folder);
            }
        }
    }
    Ogre::ResourceGroupManager::getSingleton().destroyResourceGroup(kGroup);
}

} // namespace QorContent
