// The sample city, "Maps/SampleCity.scene": a floor of 48 x 40 tiles (four pages, the
// last column narrower) with rolling hills, a sea along its west shore, two cliff
// plateaus, both ground surfaces, a sun and a lamp, one particle effect and two placed
// meshes, built on the engine's own terrain classes and written by its scene file writer.
// The rendering library runs without a render system: only names of materials are needed.
#include "SampleCity.h"
#include "TerrainContent.h"

#include "DynamicProperty.h"
#include "Particles/ParticleSystem.h"
#include "Particles/ParticleSystemManager.h"
#include "TerraLight.h"
#include "TerraSceneManager.h"
#include "TerraSerializer.h"
#include "Tile.h"

#include <OgreControllerManager.h>
#include <OgreDefaultHardwareBufferManager.h>
#include <OgreLogManager.h>
#include <OgreMaterialManager.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

namespace {

using namespace QorContent;

// Material names only: the client's own materials come from the terrain content.
void declareMaterials()
{
    Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
    auto declare = [&materials](const char* name) {
        if (!materials.getByName(name)) {
            materials.create(name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        }
    };
    for (const auto& surface : Terrain::SURFACES) {
        declare(surface.material);
    }
    for (const auto& set : Terrain::CLIFF_SETS) {
        declare(set.material);
    }
    declare(Terrain::SEA_MATERIAL);
}

bool inside(int x, int y, int x0, int y0, int x1, int y1)
{
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

void shapeFloor(Kest::TileFloor& floor)
{
    for (const auto& surface : Terrain::SURFACES) {
        floor.AddMaterial(surface.material);
    }
    for (const auto& set : Terrain::CLIFF_SETS) {
        floor.AddCliff(set.prefix, set.material);
    }
    floor.SetSeaMaterial(Terrain::SEA_MATERIAL);
    floor.Resize(SampleCity::WIDTH, SampleCity::HEIGHT);

    for (int x = 0; x <= SampleCity::WIDTH; ++x) {
        for (int y = 0; y <= SampleCity::HEIGHT; ++y) {
            Kest::TileVertex& v = *floor.GetTileVertex(std::uint16_t(x), std::uint16_t(y));
            // Two plateaus one layer up, one of each cliff set; hills elsewhere; the shore
            // falls below the sea in the west.
            const bool rock = inside(x, y, 30, 8, 38, 16);
            const bool earth = inside(x, y, 18, 26, 26, 32);
            if (rock || earth) {
                v.SetLayer(1, rock ? 0 : 1, false);
                v.SetHeight(Terrain::LAYER_HEIGHT, false);
            } else if (x < SampleCity::SHORE) {
                v.SetHeight(-150.0f + 12.0f * float(x), false);
            } else {
                v.SetHeight(float(24.0 * std::sin(x * 0.35) * std::cos(y * 0.27) + 30.0), false);
            }
            v.SetSea(SampleCity::SEA_HEIGHT, Ogre::ColourValue(0.3f, 0.5f, 0.9f, 0.8f));
            v.SetSurface(std::uint16_t((x / 6 + y / 5) % 3 == 0 ? 1 : 0));
            const float shade = 0.85f + 0.15f * float((x * 7 + y * 3) % 5) / 4.0f;
            v.SetDiffuse(Ogre::ColourValue(shade, shade, shade, 1));
        }
    }
    for (unsigned px = 0; px < floor.pageColumns(); ++px) {
        for (unsigned py = 0; py < floor.pageRows(); ++py) {
            Kest::TilePageMesh& page = *floor.GetMeshAsPageCoord(px, py);
            for (std::uint16_t x = 0; x < page.Width(); ++x) {
                for (std::uint16_t y = 0; y < page.Height(); ++y) {
                    page.GetTile(x, y)->UpdateSurface(false);
                }
            }
            page.UpdateCliffs();
            // Walk cells: the sea is not walkable, the plateaus only from above.
            for (std::uint16_t cx = 0; cx < 2 * page.Width(); ++cx) {
                for (std::uint16_t cy = 0; cy < 2 * page.Height(); ++cy) {
                    const int wx = int(px) * 64 + cx;
                    Kest::TileGroup::MoveAbleType cell;
                    cell.kind = wx < 2 * SampleCity::SHORE - 4 ? 1 : 0;
                    page.setMoveAble(cx, cy, cell);
                }
            }
        }
    }
}

void placeLights(Kest::TerraSceneManager& scene)
{
    scene.setAmbientLight(Ogre::ColourValue(0.4f, 0.4f, 0.45f));
    scene.setFog(Ogre::FOG_LINEAR, Ogre::ColourValue(0.6f, 0.7f, 0.8f), 0.001f, 2500, 6000);
    scene.mCameraCtrl.setMoveRange(Ogre::FloatRect(0, 0, SampleCity::WIDTH * Terrain::TILE_SIZE,
                                                   SampleCity::HEIGHT * Terrain::TILE_SIZE));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Ogre::Light* sun = scene.createLight("Sun");
    sun->setType(Ogre::Light::LT_DIRECTIONAL);
    sun->setDirection(Ogre::Vector3(0.4f, -1, 0.3f).normalisedCopy());
    sun->setDiffuseColour(Ogre::ColourValue(1, 0.95f, 0.85f));
    Ogre::Light* lamp = scene.createLight("HarbourLamp");
    lamp->setType(Ogre::Light::LT_POINT);
    lamp->setPosition(SampleCity::SHORE * Terrain::TILE_SIZE, 200, 20 * Terrain::TILE_SIZE);
    lamp->setDiffuseColour(Ogre::ColourValue(1, 0.7f, 0.3f));
    lamp->setAttenuation(800, 1, 0.002f, 0);
#pragma GCC diagnostic pop
}

void placeEffect(Kest::TerraSceneManager& scene)
{
    // The template's techniques live in the client's effect files; a name is all the file
    // keeps.
    auto& particles = Particles::ParticleSystemManager::getSingleton();
    particles.parseText(std::string("effect ") + SampleCity::EFFECT_TEMPLATE + "\n", "SampleCity.effect");
    Particles::ParticleSystem* effect =
        particles.createParticleSystem("SampleCityFountain", SampleCity::EFFECT_TEMPLATE, &scene);
    Ogre::SceneNode* node = scene.getMiscNode().createChildSceneNode("SampleCityFountain_Node");
    node->setPosition(24 * Terrain::TILE_SIZE, 40, 12 * Terrain::TILE_SIZE);
    node->attachObject(effect);
}

// The extra bag the writer leaves out: the placed meshes of the city.
void appendExtras(const std::filesystem::path& file)
{
    DynamicProperty extras;
    const std::pair<const char*, Ogre::Vector3> meshes[] = {
        {"wall_piece.mesh", Ogre::Vector3(28 * Terrain::TILE_SIZE, 30, 22 * Terrain::TILE_SIZE)},
        {"rock.mesh", Ogre::Vector3(12 * Terrain::TILE_SIZE, 30, 30 * Terrain::TILE_SIZE)},
    };
    int i = 0;
    for (const auto& [mesh, at] : meshes) {
        const std::string n = std::to_string(i++);
        extras.set("meshIdx" + n, mesh);
        extras.set("meshx" + n, double(at.x));
        extras.set("meshy" + n, double(at.y));
        extras.set("meshz" + n, double(at.z));
    }
    ByteArray bytes;
    extras.marshalingByteArray(bytes);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    const auto n = std::uint32_t(bytes.size());
    const char length[4] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
    out.write(length, 4);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot append to " + file.string());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: qor-mapmaker <content folder>\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = std::filesystem::path(argv[1]) / SampleCity::FOLDER;
        std::filesystem::create_directories(folder);
        const std::filesystem::path file = folder / SampleCity::FILE;

        auto logs = std::make_unique<Ogre::LogManager>();
        logs->createLog("qor-mapmaker.log", true, false, true);
        auto root = std::make_unique<Ogre::Root>("", "", "");
        auto buffers = std::make_unique<Ogre::DefaultHardwareBufferManager>();
        // Made by the root's initialisation, which needs a render system; effects need it.
        auto controllers = std::make_unique<Ogre::ControllerManager>();
        auto particles = std::make_unique<Particles::ParticleSystemManager>();
        auto lights = std::make_unique<Kest::TerraLightFactory>();
        root->addMovableObjectFactory(lights.get());
        auto scenes = std::make_unique<Kest::TerraSceneManagerFactory>();
        root->addSceneManagerFactory(scenes.get());

        declareMaterials();
        auto* scene = static_cast<Kest::TerraSceneManager*>(
            root->createSceneManager(Kest::TerraSceneManagerFactory::FACTORY_TYPE_NAME, "SampleCity"));
        shapeFloor(scene->mFloor);
        placeLights(*scene);
        placeEffect(*scene);
        const bool saved = Kest::TerraSerializer::Save(file.string(), *scene);
        root->destroySceneManager(scene);
        controllers.reset();
        root.reset();
        if (!saved) {
            std::cerr << "qor-mapmaker: cannot write " << file << "\n";
            return 1;
        }
        appendExtras(file);
    } catch (const std::exception& e) {
        std::cerr << "qor-mapmaker: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
