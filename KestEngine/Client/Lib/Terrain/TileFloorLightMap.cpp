// The floor's light maps: the compile on the four workers, the seam blend between pages,
// and putting maps on the pages and reading them back.
#include "TileFloor.h"

#include "CompileThread.h"
#include "LightMap.h"
#include "LightMapManager.h"
#include "MergeableMesh.h"
#include "OpcodeManager.h"

#include <OgreHardwarePixelBuffer.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace Kest {

namespace {

// The blur of a page's mosaic reads this far beyond the page: Deriche's filter with a sigma
// of one pixel falls by a factor of about 5.4 a pixel, so what lies further out weighs far
// below a float's precision and the page's bytes come out as from the whole mosaic. The
// mosaic is built and blurred over the page and this border only.
constexpr std::size_t kSeamBlurReach = 64;

// Up to w x h pixels of 32 bits into the mosaic with the block's top-left corner at (left,
// top) of the whole 3 x 3 mosaic: what falls outside the mosaic, or outside the part of it
// that is kept, is dropped.
template <typename Mosaic>
void copyInto(Mosaic& mosaic, const std::vector<std::uint32_t>& block, std::size_t width, std::size_t height,
              std::size_t left, std::size_t top)
{
    const std::size_t right = std::min({left + width, 3 * mosaic.width, mosaic.left + mosaic.columns});
    const std::size_t bottom = std::min({top + height, 3 * mosaic.height, mosaic.top + mosaic.rows});
    const std::size_t x0 = std::max(left, mosaic.left);
    const std::size_t y0 = std::max(top, mosaic.top);
    if (x0 >= right || y0 >= bottom) {
        return;
    }
    for (std::size_t y = y0; y < bottom; ++y) {
        std::memcpy(&mosaic.pixels[(y - mosaic.top) * mosaic.columns + x0 - mosaic.left],
                    &block[(y - top) * width + x0 - left], (right - x0) * sizeof(std::uint32_t));
    }
}

std::vector<std::uint32_t> readPixels(const Ogre::TexturePtr& texture)
{
    const std::uint32_t width = texture->getWidth(), height = texture->getHeight();
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    texture->getBuffer()->blitToMemory(Ogre::PixelBox(width, height, 1, Ogre::PF_A8R8G8B8, pixels.data()));
    return pixels;
}

} // namespace

int TileFloor::compile(LightMaps& maps, float pixelsMultiple, int passes)
{
    if (!m_Initialized) {
        return 0;
    }
    const auto started = std::chrono::steady_clock::now();
    Ogre::SceneManager* scene = m_Parent->getCreator();
    OpcodeManager& collision = OpcodeManager::getSingleton();
    boost::shared_ptr<MergeableMesh> terrain = dumpMeshData();
    std::vector<std::string> entities;
    getStaticEntitys(entities);
    collision.init(scene);
    collision.build(terrain, entities);

    // One after another: building a world reads the floor and the scene.
    std::vector<std::unique_ptr<CompileThread>> workers;
    for (int slot = 0; slot < CompileThread::kSlots; ++slot) {
        workers.push_back(std::make_unique<CompileThread>(slot, scene, terrain, entities));
        workers.back()->start();
    }

    LightMapManager& manager = LightMapManager::getSingleton();
    manager.setAmbientLight(scene->getAmbientLight());
    maps.clear();
    unapplyLightMap();
    const int textureMultiple = manager.getTextureMultiple();
    // A single column has no seams to blend, so its pages blur their own maps.
    const bool blur = m_Pages.size() <= 1;
    for (const auto& column : m_Pages) {
        maps.emplace_back();
        for (TilePageMesh* page : column) {
            manager.setTextureMultiple(textureMultiple);
            maps.back().push_back(page->compile(pixelsMultiple, passes, blur));
        }
    }
    if (m_Pages.size() > 1) {
        blendSeams(maps);
    }

    for (const auto& worker : workers) {
        worker->requestQuit();
        worker->join();
    }
    workers.clear();
    collision.clear();
    return int(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count() /
        1000);
}

void TileFloor::blendSeams(const LightMaps& maps)
{
    const auto terrainMap = [&maps](std::size_t px, std::size_t py) -> Ogre::TexturePtr {
        if (px >= maps.size() || py >= maps[px].size()) {
            return {};
        }
        return maps[px][py].terrain;
    };
    // Every map is read once: each is the centre of one mosaic and a block of up to eight.
    std::vector<std::vector<std::vector<std::uint32_t>>> baked(maps.size());
    for (std::size_t px = 0; px < maps.size(); ++px) {
        for (std::size_t py = 0; py < maps[px].size(); ++py) {
            const Ogre::TexturePtr map = terrainMap(px, py);
            baked[px].push_back(map ? readPixels(map) : std::vector<std::uint32_t>());
        }
    }
    struct Mosaic {
        Ogre::TexturePtr texture;
        std::size_t width, height;
        // The part of the 3w x 3h mosaic the blur of the centre block reads, and where it
        // lies in the mosaic.
        std::size_t left, top, columns, rows;
        std::vector<std::uint32_t> pixels;
    };
    std::vector<Mosaic> mosaics;
    for (std::size_t px = 0; px < maps.size(); ++px) {
        for (std::size_t py = 0; py < maps[px].size(); ++py) {
            const Ogre::TexturePtr centre = terrainMap(px, py);
            if (!centre) {
                continue;
            }
            const std::size_t w = centre->getWidth(), h = centre->getHeight();
            Mosaic mosaic{centre, w, h, 0, 0, 0, 0, {}};
            mosaic.left = w > kSeamBlurReach ? w - kSeamBlurReach : 0;
            mosaic.top = h > kSeamBlurReach ? h - kSeamBlurReach : 0;
            mosaic.columns = std::min(3 * w, 2 * w + kSeamBlurReach) - mosaic.left;
            mosaic.rows = std::min(3 * h, 2 * h + kSeamBlurReach) - mosaic.top;
            mosaic.pixels.resize(mosaic.columns * mosaic.rows);
            // Blocks without a neighbour repeat the centre's nearest edge pixel, so the outer
            // pixels of the floor blur against themselves rather than against black.
            const std::vector<std::uint32_t>& own = baked[px][py];
            for (std::size_t y = 0; y < mosaic.rows; ++y) {
                const std::size_t sy = std::clamp(mosaic.top + y, h, 2 * h - 1) - h;
                for (std::size_t x = 0; x < mosaic.columns; ++x) {
                    const std::size_t sx = std::clamp(mosaic.left + x, w, 2 * w - 1) - w;
                    mosaic.pixels[y * mosaic.columns + x] = own[sy * w + sx];
                }
            }
            for (std::size_t dx = 0; dx < 3; ++dx) {
                for (std::size_t dy = 0; dy < 3; ++dy) {
                    if ((px == 0 && dx == 0) || (py == 0 && dy == 0)) {
                        continue;
                    }
                    const std::size_t nx = px + dx - 1, ny = py + dy - 1;
                    const Ogre::TexturePtr neighbour = terrainMap(nx, ny);
                    if (!neighbour) {
                        continue;
                    }
                    copyInto(mosaic, baked[nx][ny], neighbour->getWidth(), neighbour->getHeight(), dx * w,
                             dy * h);
                }
            }
            LightMap::gaussianBlur(Ogre::PixelBox(std::uint32_t(mosaic.columns), std::uint32_t(mosaic.rows),
                                                  1, Ogre::PF_A8R8G8B8, mosaic.pixels.data()),
                                   1, 1, 1);
            mosaics.push_back(std::move(mosaic));
        }
    }
    for (Mosaic& mosaic : mosaics) {
        std::vector<std::uint32_t> centre(mosaic.width * mosaic.height);
        for (std::size_t y = 0; y < mosaic.height; ++y) {
            std::memcpy(&centre[y * mosaic.width],
                        &mosaic.pixels[(mosaic.height - mosaic.top + y) * mosaic.columns + mosaic.width -
                                       mosaic.left],
                        mosaic.width * sizeof(std::uint32_t));
        }
        mosaic.texture->getBuffer()->blitFromMemory(Ogre::PixelBox(
            std::uint32_t(mosaic.width), std::uint32_t(mosaic.height), 1, Ogre::PF_A8R8G8B8, centre.data()));
    }
}

void TileFloor::applyLightMap(const LightMaps& maps)
{
    if (!m_Initialized) {
        return;
    }
    for (std::size_t px = 0; px < maps.size() && px < m_Pages.size(); ++px) {
        for (std::size_t py = 0; py < maps[px].size() && py < m_Pages[px].size(); ++py) {
            m_Pages[px][py]->applyLightMap(maps[px][py]);
        }
    }
}

void TileFloor::unapplyLightMap()
{
    for (const auto& column : m_Pages) {
        for (TilePageMesh* page : column) {
            page->unapplyLightMap();
        }
    }
    if (LightMapManager* manager = LightMapManager::getSingletonPtr()) {
        manager->destroyAllLightMap();
    }
}

Ogre::ColourValue TileFloor::getLightMapColour(float x, float z) const
{
    TilePageMesh* page = GetMesh(x, z);
    if (!page) {
        return Ogre::ColourValue::White;
    }
    const Ogre::Vector3 origin = page->getOrigin();
    return page->getLightMapColour(x - origin.x, z - origin.z);
}

} // namespace Kest
