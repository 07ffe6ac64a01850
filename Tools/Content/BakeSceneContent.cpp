// The sample scene of light-map bakes: a gridded ground square with a light-map set and a
// crate on it, each with a texture and a lit material whose specular is black (a light
// map switches its lighting off).
#include "BakeScene.h"
#include "Canvas.h"
#include "Content.h"
#include "MeshWriter.h"

#include <OgreResourceGroupManager.h>

#include <array>

namespace QorContent {

namespace {

using namespace BakeScene;

const char* const kGroup = "QorContentBakeScene";

// Two texture sets: the surface's own (tiled once per cell) and the light-map set over the
// whole square.
MeshPart ground()
{
    MeshPart part;
    part.material = GROUND_MATERIAL;
    const float cell = 2 * HALF / CELLS;
    for (int row = 0; row <= CELLS; ++row) {
        for (int column = 0; column <= CELLS; ++column) {
            MeshVertex vertex;
            vertex.position = {-HALF + cell * float(column), 0, -HALF + cell * float(row)};
            vertex.normal = {0, 1, 0};
            vertex.uvs.push_back({float(column), float(row)});
            vertex.uvs.push_back({float(column) / CELLS, float(row) / CELLS});
            part.vertices.push_back(vertex);
        }
    }
    for (int row = 0; row < CELLS; ++row) {
        for (int column = 0; column < CELLS; ++column) {
            const auto at = [](int c, int r) { return std::uint32_t(r * (CELLS + 1) + c); };
            // Counter-clockwise seen from above.
            part.indices.insert(part.indices.end(),
                                {at(column, row), at(column, row + 1), at(column + 1, row + 1),
                                 at(column, row), at(column + 1, row + 1), at(column + 1, row)});
        }
    }
    return part;
}

void writeTextures(const std::filesystem::path& folder)
{
    struct Rgb {
        std::uint8_t r, g, b;
    };
    Canvas sand(64, 64);
    sand.fill(0, 0, 64, 64, Rgb{200, 200, 200});
    sand.save(folder / "BakeGround.png");
    Canvas wood(64, 64);
    wood.fill(0, 0, 64, 64, Rgb{150, 100, 60});
    wood.fill(0, 28, 64, 8, Rgb{110, 70, 40});
    wood.save(folder / "BakeCrate.png");
}

} // namespace

void writeBakeScene(const std::filesystem::path& root)
{
    const std::filesystem::path folder = root / FOLDER;
    std::filesystem::create_directories(folder);
    Ogre::ResourceGroupManager::getSingleton().createResourceGroup(kGroup);
    writeTextures(folder);
    writeTexturedMaterials({{GROUND_MATERIAL, "BakeGround.png"}, {CRATE_MATERIAL, "BakeCrate.png"}}, kGroup,
                           1, folder / "BakeScene.material");
    writeSplitMesh(GROUND_MESH, {ground()}, folder);
    writeSplitMesh(CRATE_MESH, {box({-CRATE, 0, -CRATE}, {CRATE, 2 * CRATE, CRATE}, CRATE_MATERIAL, false)},
                   folder);
    Ogre::ResourceGroupManager::getSingleton().destroyResourceGroup(kGroup);
}

} // namespace QorContent
