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

// Up to w x h pixels of 32 bits from the box into the mosaic with the box's top-left
// corner at (left, top); what falls outside the mosaic is dropped.
void copyInto(std::vector<std::uint32_t>& mosaic, std::size_t mosaicWidth, std::size_t mosaicHeight,
              const std::vector<std::uint32_t>& block, std::size_t width, std::size_t height,
              std::size_t left, std::size_t top)
{
    if (left >= mosaicWidth || top >= mosaicHeight) {
        return;
    }
    const std::size_t columns = std::min(width, mosaicWidth - left);
    const std::size_t rows = std::min(height, mosaicHeight - top);
    for (std::size_t y = 0; y < rows; ++y) {
        std::memcpy(&mosaic[(top + y) * mosaicWidth + left], &block[y * width],
                    columns * sizeof(std::uint32_t));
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
    struct Mosaic {
        Ogre::TexturePtr texture;
        std::size_t width, height;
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
            Mosaic mosaic{centre, w, h, std::vector<std::uint32_t>(9 * w * h)};
            // Blocks without a neighbour repeat the centre's nearest edge pixel, so the outer
            // pixels of the floor blur against themselves rather than against black.
            const std::vector<std::uint32_t> own = readPixels(centre);
            for (std::size_t y = 0; y < 3 * h; ++y) {
                const std::size_t sy = std::clamp(y, h, 2 * h - 1) - h;
                for (std::size_t x = 0; x < 3 * w; ++x) {
                    const std::size_t sx = std::clamp(x, w, 2 * w - 1) - w;
                    mosaic.pixels[y * 3 * w + x] = own[sy * w + sx];
                }
            }
            for (std::size_t dx = 0; dx < 3; ++dx) {
                for (std::size_t dy = 0; dy < 3; ++dy) {
                    if ((px == 0 && dx == 0) || (py == 0 && dy == 0)) {
                        continue;
                    }
                    const Ogre::TexturePtr neighbour = terrainMap(px + dx - 1, py + dy - 1);
                    if (!neighbour) {
                        continue;
                    }
                    copyInto(mosaic.pixels, 3 * w, 3 * h, dx == 1 && dy == 1 ? own : readPixels(neighbour),
                             neighbour->getWidth(), neighbour->getHeight(), dx * w, dy * h);
                }
            }
            LightMap::gaussianBlur(Ogre::PixelBox(std::uint32_t(3 * w), std::uint32_t(3 * h), 1,
                                                  Ogre::PF_A8R8G8B8, mosaic.pixels.data()),
                                   1, 1, 1);
            mosaics.push_back(std::move(mosaic));
        }
    }
    for (Mosaic& mosaic : mosaics) {
        std::vector<std::uint32_t> centre(mosaic.width * mosaic.height);
        for (std::size_t y = 0; y < mosaic.height; ++y) {
            std::memcpy(&centre[y * mosaic.width],
                        &mosaic.pixels[(mosaic.height + y) * 3 * mosaic.width + mosaic.width],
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
