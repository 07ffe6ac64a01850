// Sample terrain: surface atlases drawn in code (8 x 4 cells; the cell index of a partial
// cell is the sum of the corner weights it covers, so its alpha fades in toward those
// corners), a sea texture, unlit materials, and the cliff pieces of two cliff sets written
// with Ogre's mesh serializer.
#include "TerrainContent.h"
#include "Canvas.h"
#include "Content.h"
#include "MeshWriter.h"

#include <OgreMaterialManager.h>
#include <OgreMaterialSerializer.h>
#include <OgrePass.h>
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

using Rgba = std::array<std::uint8_t, 4>;

// Noise smoothed over 8-texel squares that repeats every cell, so that neighbouring tiles
// meet without a seam.
float soft(int x, int y, int seed)
{
    constexpr int kSquare = 8;
    constexpr int kSquares = CELL_SIZE / kSquare;
    const float fx = float(x % CELL_SIZE) / kSquare, fy = float(y % CELL_SIZE) / kSquare;
    const int x0 = int(fx), y0 = int(fy);
    const float u = fx - float(x0), v = fy - float(y0);
    const auto at = [&](int cx, int cy) { return noise(cx % kSquares, cy % kSquares, seed); };
    const float su = u * u * (3 - 2 * u), sv = v * v * (3 - 2 * v);
    return (at(x0, y0) * (1 - su) + at(x0 + 1, y0) * su) * (1 - sv) +
           (at(x0, y0 + 1) * (1 - su) + at(x0 + 1, y0 + 1) * su) * sv;
}

// The colour moved by a few levels, opaque.
Rgba shaded(const Rgb& colour, int shade)
{
    return {std::uint8_t(colour.r + shade), std::uint8_t(colour.g + shade), std::uint8_t(colour.b + shade),
            255};
}

void writeAtlas(const Surface& surface, const std::filesystem::path& folder)
{
    Canvas canvas(CELL_SIZE * ATLAS_COLUMNS, CELL_SIZE * ATLAS_ROWS);
    canvas.paint([&](int x, int y) -> Rgba {
        const int cell = (y / CELL_SIZE) * ATLAS_COLUMNS + x / CELL_SIZE;
        const float u = (float(x % CELL_SIZE) + 0.5f) / CELL_SIZE;
        const float v = (float(y % CELL_SIZE) + 0.5f) / CELL_SIZE;
        // Soft patches a few levels around the mean colour (never more than eight), each cell
        // its own, with single texels of grass or grit standing out.
        const float speck = noise(x, y, cell + 40);
        const int shade = int(std::lround((soft(x, y, cell) - 0.5f) * 10.0f)) + (speck > 0.93f ? 3 : 0) -
                          (speck < 0.07f ? 3 : 0);
        return {std::uint8_t(std::clamp(surface.colour.r + shade, 0, 255)),
                std::uint8_t(std::clamp(surface.colour.g + shade, 0, 255)),
                std::uint8_t(std::clamp(surface.colour.b + shade, 0, 255)),
                std::uint8_t(std::lround(255 * coverage(cell, u, v)))};
    });
    canvas.save(folder / surface.texture);
}

// Rock and earth: the set's colour with faint strata.
void writeCliffTexture(const CliffSet& set, const std::filesystem::path& folder)
{
    Canvas canvas(64, 64);
    canvas.paint([&](int, int y) { return shaded(set.colour, (y / 6) % 2 ? 4 : -4); });
    canvas.saveMipmapped(folder / set.texture);
}

void writeSeaTexture(const std::filesystem::path& folder)
{
    Canvas canvas(64, 64);
    canvas.paint([](int x, int y) { return shaded(SEA_COLOUR, ((x + 2 * y) / 8) % 2 ? 8 : -8); });
    canvas.saveMipmapped(folder / "TerrainSea.dds");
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
    sea->createTextureUnitState("TerrainSea.dds");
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
    MeshPart piece;
    piece.material = set.material;
    std::vector<Ogre::Vector3> normals(positions.size(), Ogre::Vector3::ZERO);
    const auto at = [](int i, int j) { return std::uint32_t(i * (cells + 1) + j); };
    for (int i = 0; i < cells; ++i) {
        for (int j = 0; j < cells; ++j) {
            const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
            for (const std::array<std::uint32_t, 3> t : {std::array<std::uint32_t, 3>{a, c, d}, {a, d, b}}) {
                piece.indices.insert(piece.indices.end(), t.begin(), t.end());
                const Ogre::Vector3 n =
                    (positions[t[1]] - positions[t[0]]).crossProduct(positions[t[2]] - positions[t[0]]);
                for (std::uint32_t k : t) {
                    normals[k] += n;
                }
            }
        }
    }
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const Ogre::Vector3& p = positions[k];
        const Ogre::Vector3 n = normals[k].normalisedCopy();
        piece.vertices.push_back({{p.x, p.y, p.z}, {n.x, n.y, n.z}, {{p.x / TILE_SIZE, p.z / TILE_SIZE}}});
    }
    writeSharedMesh(std::string(set.prefix) + pattern + std::to_string(variant) + ".mesh", piece, folder);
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
