#pragma once

#include "TerrainContent.h"
#include "TilePageMesh.h"

#include <OgreTexture.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ogre {
class Camera;
class RenderTarget;
class SceneManager;
class SceneNode;
} // namespace Ogre

namespace Kest {
class MergeableMeshDatabase;
class TerraSceneManager;
class TileFloor;
} // namespace Kest

namespace TerrainTest {

// The merged cliff mesh of a page lives in the default group, and its sub-meshes look
// their materials up there: the game's terrain content is in that group too.
constexpr const char* kGroup = "General";

// The generated terrain content in the default resource group and the mesh database the
// pages load cliff pieces through; needs the engine (a render system) to be up.
class TerrainContent {
public:
    TerrainContent();
    ~TerrainContent();
    TerrainContent(const TerrainContent&) = delete;
    TerrainContent& operator=(const TerrainContent&) = delete;

    static std::vector<std::string> materials();
    static Kest::TilePageMesh::CliffDefines cliffDefines();

private:
    static std::string folder();
    std::unique_ptr<Kest::MergeableMeshDatabase> database;
};

// A scene of its own seen straight from above by an orthographic camera that maps the
// square from (0, 0) to (extent, extent) of the ground onto a square render texture. The
// name tells its saved shots apart from other tests' (each test may run in its own process).
class TopDownScene {
public:
    TopDownScene(unsigned pixels, float extent, std::string name);
    ~TopDownScene();
    TopDownScene(const TopDownScene&) = delete;
    TopDownScene& operator=(const TopDownScene&) = delete;

    // Initialises the page in this scene and attaches it as the floor does.
    void add(Kest::TilePageMesh& page);
    // RGBA rows, top row = smallest z; with QOR_RENDER_TEST_SHOTS set, also saved there as
    // "terrain_<name>_<shot>.png".
    std::vector<unsigned char> shoot();

    Ogre::SceneManager* scene = nullptr;
    Ogre::Camera* camera = nullptr;
    Ogre::TexturePtr texture;
    Ogre::RenderTarget* target = nullptr;
    unsigned size;
    std::vector<Ogre::SceneNode*> nodes;
    std::string name;
    int shots = 0;
};

// With QOR_RENDER_TEST_SHOTS set, saves the RGBA rows there as "terrain_<name>.png".
void saveShot(const std::vector<unsigned char>& rgba, unsigned width, unsigned height, const std::string& name);

// A camera of its own in the given scene, shown in a viewport of a w x h render texture;
// update() draws one frame of it.
class OffscreenView {
public:
    OffscreenView(Ogre::SceneManager& scene, unsigned width, unsigned height);
    ~OffscreenView();
    OffscreenView(const OffscreenView&) = delete;
    OffscreenView& operator=(const OffscreenView&) = delete;

    // RGBA rows, top row first.
    std::vector<unsigned char> update();

    Ogre::SceneManager& scene;
    Ogre::Camera* camera = nullptr;
    Ogre::TexturePtr texture;
    Ogre::RenderTarget* target = nullptr;
    unsigned width, height;
};

// The sample page: meadow everywhere, clay on vertices (3..10, 3..9), sea over vertices
// (20..28, 4..12) sunk to -100, a plateau of cliff level 1 on vertices (8..12, 18..22).
void shapeSamplePage(Kest::TilePageMesh& page);

// The benches' floor: tiles x tiles in the scene's floor, with every terrain material, built,
// its heights rolling hills between 30 and 270 units. `alsoInTheEdit` runs inside the same
// edit, so what it adds (surfaces, objects) costs no second rebuild of the pages.
void buildRollingHills(Kest::TerraSceneManager& scene, int tiles,
                       const std::function<void(Kest::TileFloor&)>& alsoInTheEdit = nullptr);

// The records of a vertex buffer read back from the GPU.
template <typename Record> std::vector<Record> readBack(const Ogre::HardwareVertexBufferSharedPtr& buffer)
{
    std::vector<Record> out(buffer->getNumVertices());
    buffer->readData(0, out.size() * sizeof(Record), out.data());
    return out;
}

} // namespace TerrainTest
