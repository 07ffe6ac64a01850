// The sample city, "Maps/SampleCity.scene": a floor of 48 x 40 tiles (four pages, the
// last column narrower) with rolling hills of meadow, dirt roads of clay, a sea along its
// west shore and beaches on its other rims, two cliff plateaus, a sun and a lamp, one
// particle effect, two small sample meshes and the town (houses, a hall, a tower, trees
// and the open sea round the floor), built on the engine's own terrain classes and written
// by its scene file writer.
// The rendering library runs without a render system: only names of materials are needed.
// Its navigation map "Maps/SampleCity.smap" comes from the same floor's walk cells.
//
// With --light-maps the city (its navigation map too) is written into another folder with
// its light maps: the engine comes up with the GL render system (a display is needed),
// loads the city as the client does, compiles the floor's light maps, saves them as PNG
// files beside the scene file and names them in its extra bag.
#include "Dds.h"
#include "SampleCity.h"
#include "TerrainContent.h"
#include "Tga.h"

#include "DynamicProperty.h"
#include "LightMapManager.h"
#include "Particles/ParticleSystem.h"
#include "Particles/ParticleSystemManager.h"
#include "QOREngine.h"
#include "TerraLight.h"
#include "TerraSceneManager.h"
#include "TerraSerializer.h"
#include "Tile.h"
#include "TileFloor.h"

#include <OgreControllerManager.h>
#include <OgreDefaultHardwareBufferManager.h>
#include <OgreImage.h>
#include <OgreLogManager.h>
#include <OgreMaterialManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>
#include <OgreTexture.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

// The ground's height at world point (x, z), on the floor's own two triangles a tile.
float groundAt(const Kest::TileFloor& floor, float x, float z)
{
    const float fx = std::clamp(x / Terrain::TILE_SIZE, 0.0f, float(floor.Width()) - 0.001f);
    const float fz = std::clamp(z / Terrain::TILE_SIZE, 0.0f, float(floor.Height()) - 0.001f);
    const int ix = int(fx), iz = int(fz);
    const float u = fx - float(ix), v = fz - float(iz);
    const auto h = [&floor](int vx, int vz) {
        return floor.GetTileVertex(std::uint16_t(vx), std::uint16_t(vz))->GetHeight();
    };
    const float p00 = h(ix, iz), p10 = h(ix + 1, iz), p01 = h(ix, iz + 1), p11 = h(ix + 1, iz + 1);
    return u <= v ? p00 + v * (p01 - p00) + u * (p11 - p01) : p00 + u * (p10 - p00) + v * (p11 - p10);
}

// How far the vertex (x, y) lies from the nearest road, in tiles.
float roadDistance(float x, float y)
{
    float best = 1e9f;
    for (const SampleCity::Road& road : SampleCity::ROADS) {
        const float dx = road.x1 - road.x0, dy = road.y1 - road.y0;
        const float length = dx * dx + dy * dy;
        const float t = std::clamp(((x - road.x0) * dx + (y - road.y0) * dy) / length, 0.0f, 1.0f);
        best = std::min(best, std::hypot(road.x0 + t * dx - x, road.y0 + t * dy - y));
    }
    return best;
}

// The height of the rolling ground at vertex (x, y), before the rims fall into the sea.
float hillHeight(int x, int y)
{
    return float(24.0 * std::sin(x * 0.35) * std::cos(y * 0.27) + 30.0);
}

// Whether the walk cell (cx, cy) lies in one of the town's footprints.
bool barred(int cx, int cy)
{
    for (const SampleCity::Placed& placed : SampleCity::TOWN) {
        if (placed.covers(cx, cy)) {
            return true;
        }
    }
    return false;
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
            // falls below the sea in the west, the beaches on the other rims.
            const bool rock = SampleCity::ROCK_PLATEAU.holds(x, y);
            const bool earth = SampleCity::EARTH_PLATEAU.holds(x, y);
            const int rim = std::min({SampleCity::WIDTH - x, y, SampleCity::HEIGHT - y});
            if (rock || earth) {
                v.SetLayer(1, rock ? 0 : 1, false);
                v.SetHeight(Terrain::LAYER_HEIGHT, false);
            } else if (x < SampleCity::SHORE) {
                v.SetHeight(-150.0f + 12.0f * float(x), false);
            } else if (rim < SampleCity::BEACH) {
                v.SetHeight(rim == 0 ? SampleCity::SEA_HEIGHT - 60
                                     : std::min(hillHeight(x, y), SampleCity::SEA_HEIGHT + 10),
                            false);
            } else {
                v.SetHeight(hillHeight(x, y), false);
            }
            v.SetSea(SampleCity::SEA_HEIGHT, Ogre::ColourValue(0.3f, 0.5f, 0.9f, 0.8f));
            v.SetSurface(
                std::uint16_t(roadDistance(float(x), float(y)) <= SampleCity::ROAD_HALF_WIDTH ? 1 : 0));
            // Soft light and shade rolling over the land, never from one vertex to the next.
            const float shade = float(0.9 + 0.1 * std::sin(x * 0.9 + 1.3) * std::sin(y * 0.7 + 0.4));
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
            // Walk cells: the sea is not walkable, the town's footprints are barred, the
            // plateaus are walked only from above.
            for (std::uint16_t cx = 0; cx < 2 * page.Width(); ++cx) {
                for (std::uint16_t cy = 0; cy < 2 * page.Height(); ++cy) {
                    const int wx = int(px) * 64 + cx;
                    const int wy = int(py) * 64 + cy;
                    const float ground = groundAt(floor, (float(wx) + 0.5f) * SampleCity::CELL_SIZE,
                                                  (float(wy) + 0.5f) * SampleCity::CELL_SIZE);
                    // The beaches' cells under the sea are sea too; the west shore keeps
                    // its own line.
                    const float rim =
                        std::min({float(SampleCity::WIDTH) - (float(wx) + 0.5f) / 2, (float(wy) + 0.5f) / 2,
                                  float(SampleCity::HEIGHT) - (float(wy) + 0.5f) / 2});
                    const bool beachSea = wx >= 2 * SampleCity::SHORE && rim < float(SampleCity::BEACH) &&
                                          ground < SampleCity::SEA_HEIGHT;
                    Kest::TileGroup::MoveAbleType cell;
                    cell.kind = wx < SampleCity::SEA_CELLS || beachSea
                                    ? 1
                                    : (barred(wx, wy) ? SampleCity::BARRED_CELL : 0);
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
    // Low enough for the plateaus to throw shadows a few tiles long in the light maps.
    sun->setDirection(Ogre::Vector3(1, -0.8f, 0.6f).normalisedCopy());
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

// The placed meshes of the city, which the writer leaves to the extra bag: the two small
// sample meshes, the open sea, then the town, each standing on the lowest ground of its
// footprint.
void placeMeshes(const Kest::TileFloor& floor, DynamicProperty& extras)
{
    std::vector<std::pair<std::string, Ogre::Vector3>> meshes = {
        {"wall_piece.mesh", Ogre::Vector3(28 * Terrain::TILE_SIZE, 30, 22 * Terrain::TILE_SIZE)},
        {"rock.mesh", Ogre::Vector3(12 * Terrain::TILE_SIZE, 30, 30 * Terrain::TILE_SIZE)},
        {SampleCity::OPEN_SEA_MESH, Ogre::Vector3::ZERO},
    };
    for (const SampleCity::Placed& placed : SampleCity::TOWN) {
        const float x = placed.x * Terrain::TILE_SIZE, z = placed.y * Terrain::TILE_SIZE;
        const float hx = float(placed.cellsX) * SampleCity::CELL_SIZE / 2;
        const float hz = float(placed.cellsY) * SampleCity::CELL_SIZE / 2;
        float ground = groundAt(floor, x, z);
        for (const auto& [dx, dz] : {std::pair{-hx, -hz}, {hx, -hz}, {-hx, hz}, {hx, hz}}) {
            ground = std::min(ground, groundAt(floor, x + dx, z + dz));
        }
        meshes.emplace_back(placed.mesh, Ogre::Vector3(x, ground, z));
    }
    int i = 0;
    for (const auto& [mesh, at] : meshes) {
        const std::string n = std::to_string(i++);
        extras.set("meshIdx" + n, mesh);
        extras.set("meshx" + n, double(at.x));
        extras.set("meshy" + n, double(at.y));
        extras.set("meshz" + n, double(at.z));
    }
}

// The extra bag the writer leaves out, after what it wrote.
void appendExtras(const std::filesystem::path& file, const DynamicProperty& extras)
{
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

// A tile whose corners stand on different cliff layers with no slope among them is a sheer
// cliff: its piece hides the ground, and no one climbs it. A sloped corner makes it a ramp.
bool sheerCliff(const Kest::Tile& tile)
{
    const Kest::TileVertex* corners[] = {tile.GetLefToptVertex(), tile.GetRightTopVertex(),
                                         tile.GetLeftBottomNVertex(), tile.GetRightBottomVertex()};
    bool sloped = false;
    bool level = true;
    for (const Kest::TileVertex* corner : corners) {
        sloped = sloped || corner->GetSlope() > 0;
        level = level && corner->GetLayer() == corners[0]->GetLayer();
    }
    return !level && !sloped;
}

// The navigation map beside the scene file, from the floor's walk cells: a node at the
// centre of every cell that is neither sea (a walk cell of a kind above 0) nor on a sheer
// cliff, and an edge to each such cell beside it, left to right and top to bottom. The
// cliffs ring the plateaus, so their tops are walkable but joined to nothing below: a
// route there is found only by way of a ramp, and the city has none.
void writeNavigationMap(const Kest::TileFloor& floor, const std::filesystem::path& file)
{
    const int width = 2 * floor.Width();
    const int height = 2 * floor.Height();
    std::vector<bool> walkable(std::size_t(width) * std::size_t(height));
    std::size_t nodes = 0;
    for (int cy = 0; cy < height; ++cy) {
        for (int cx = 0; cx < width; ++cx) {
            const bool open = floor.getMoveAble(std::uint16_t(cx), std::uint16_t(cy)).kind == 0 &&
                              !sheerCliff(*floor.GetTile(std::uint16_t(cx / 2), std::uint16_t(cy / 2)));
            walkable[std::size_t(cy * width + cx)] = open;
            nodes += open;
        }
    }
    std::ostringstream nodeRecords;
    std::ostringstream edgeRecords;
    std::size_t edges = 0;
    const auto edge = [&](int from, int to) {
        if (walkable[std::size_t(to)]) {
            edgeRecords << "from " << from << " to " << to << " cost " << SampleCity::CELL_SIZE << "\n";
            ++edges;
        }
    };
    for (int cy = 0; cy < height; ++cy) {
        for (int cx = 0; cx < width; ++cx) {
            const int index = cy * width + cx;
            if (!walkable[std::size_t(index)]) {
                continue;
            }
            nodeRecords << "node " << index << " x " << cx * SampleCity::CELL_SIZE + SampleCity::CELL_SIZE / 2
                        << " z " << cy * SampleCity::CELL_SIZE + SampleCity::CELL_SIZE / 2 << "\n";
            if (cx + 1 < width) {
                edge(index, index + 1);
            }
            if (cy + 1 < height) {
                edge(index, index + width);
            }
        }
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << width << " " << height << " " << width * height << " " << nodes << "\n"
        << nodeRecords.str() << edges << "\n"
        << edgeRecords.str();
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// The minimap's picture: the big map's, each square of `shrink` x `shrink` of its pixels
// averaged into one, turned top row first and opaque.
void writeMiniMapPicture(const std::vector<unsigned char>& bgrBottomUp, int width, int height, int shrink,
                         const std::filesystem::path& file)
{
    const int w = width / shrink;
    const int h = height / shrink;
    std::vector<unsigned char> bgra(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned sum[3] = {0, 0, 0};
            for (int dy = 0; dy < shrink; ++dy) {
                const int row = height - 1 - (y * shrink + dy);
                for (int dx = 0; dx < shrink; ++dx) {
                    const unsigned char* p =
                        &bgrBottomUp[(static_cast<std::size_t>(row) * width + x * shrink + dx) * 3];
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += p[c];
                    }
                }
            }
            unsigned char* q = &bgra[(static_cast<std::size_t>(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) {
                q[c] = static_cast<unsigned char>(sum[c] / unsigned(shrink * shrink));
            }
            q[3] = 255;
        }
    }
    writeDds(file, w, h, bgra);
}

// The town's roofs and tree crowns over the map's picture (blue, green, red bytes, the
// bottom row first), as seen from above.
void drawTownOnMap(std::vector<unsigned char>& bgr, int width, int height, int pixelsPerTile)
{
    const auto put = [&](int px, int py, std::array<int, 3> rgb) {
        if (px < 0 || py < 0 || px >= width || py >= height) {
            return;
        }
        unsigned char* p = &bgr[(static_cast<std::size_t>(height - 1 - py) * width + px) * 3];
        p[0] = static_cast<unsigned char>(rgb[2]);
        p[1] = static_cast<unsigned char>(rgb[1]);
        p[2] = static_cast<unsigned char>(rgb[0]);
    };
    for (const SampleCity::Placed& placed : SampleCity::TOWN) {
        const std::string mesh = placed.mesh;
        const float cx = placed.x * float(pixelsPerTile), cy = placed.y * float(pixelsPerTile);
        const bool tree = mesh.find("tree") != std::string::npos || mesh.find("pine") != std::string::npos;
        // A crown spreads well past its trunk's cells.
        const float spread = tree ? 1.4f : 1.0f;
        const float hx = float(placed.cellsX) * float(pixelsPerTile) / 4 * spread;
        const float hy = float(placed.cellsY) * float(pixelsPerTile) / 4 * spread;
        const bool round = tree || mesh.find("tower") != std::string::npos;
        for (int py = int(cy - hy) - 2; py <= int(cy + hy) + 2; ++py) {
            for (int px = int(cx - hx) - 2; px <= int(cx + hx) + 2; ++px) {
                const float dx = (float(px) + 0.5f - cx) / hx, dy = (float(py) + 0.5f - cy) / hy;
                if (round ? dx * dx + dy * dy > 1.0f : (std::abs(dx) > 0.9f || std::abs(dy) > 0.9f)) {
                    continue;
                }
                if (tree) {
                    put(px, py, dx + dy < -0.3f ? std::array{70, 130, 60} : std::array{40, 92, 44});
                } else if (mesh.find("house") != std::string::npos) {
                    // Two roof slopes meeting at a ridge along x.
                    put(px, py, dy < 0 ? std::array{190, 96, 64} : std::array{150, 70, 48});
                } else {
                    put(px, py, dy < 0 ? std::array{120, 130, 150} : std::array{92, 100, 120});
                }
            }
        }
    }
}

// The big map's picture of the floor seen from above, at 12 pixels a tile, in the GUI's
// image folder with its image set "BigMap_<map>" (one image, "map"): sea where the ground
// lies under it, the two surfaces in their colours shaded by height and vertex colour, the
// plateaus lighter.
void writeBigMapPicture(Kest::TileFloor& floor, const std::filesystem::path& folder, const std::string& map)
{
    constexpr int kPixelsPerTile = 12;
    const int width = floor.Width() * kPixelsPerTile;
    const int height = floor.Height() * kPixelsPerTile;
    std::vector<unsigned char> bgr(static_cast<std::size_t>(width) * height * 3);
    const auto vertex = [&floor](int x, int y) -> const Kest::TileVertex& {
        return *floor.GetTileVertex(std::uint16_t(x), std::uint16_t(y));
    };
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            const float fx = (float(px) + 0.5f) / kPixelsPerTile;
            const float fy = (float(py) + 0.5f) / kPixelsPerTile;
            const int x = std::min(int(fx), floor.Width() - 1);
            const int y = std::min(int(fy), floor.Height() - 1);
            const float u = fx - float(x);
            const float v = fy - float(y);
            const Kest::TileVertex& a = vertex(x, y);
            const Kest::TileVertex& b = vertex(x + 1, y);
            const Kest::TileVertex& c = vertex(x, y + 1);
            const Kest::TileVertex& d = vertex(x + 1, y + 1);
            const float ground = (a.GetHeight() * (1 - u) + b.GetHeight() * u) * (1 - v) +
                                 (c.GetHeight() * (1 - u) + d.GetHeight() * u) * v;
            const Kest::TileVertex& nearest = vertex(x + (u >= 0.5f ? 1 : 0), y + (v >= 0.5f ? 1 : 0));
            float r, g, bl;
            if (ground < nearest.GetSeaHeight()) {
                const float depth = std::min(1.0f, (nearest.GetSeaHeight() - ground) / 150.0f);
                r = 0.20f - 0.12f * depth;
                g = 0.45f - 0.20f * depth;
                bl = 0.85f - 0.25f * depth;
            } else {
                const bool earth = nearest.GetSurface() == 1;
                r = earth ? 0.55f : 0.30f;
                g = earth ? 0.42f : 0.58f;
                bl = earth ? 0.25f : 0.22f;
                const float light = std::clamp(0.75f + ground / 400.0f, 0.5f, 1.25f) * nearest.GetDiffuse().r;
                r *= light;
                g *= light;
                bl *= light;
            }
            unsigned char* p = &bgr[(static_cast<std::size_t>(height - 1 - py) * width + px) * 3];
            p[0] = static_cast<unsigned char>(std::clamp(bl, 0.0f, 1.0f) * 255.0f);
            p[1] = static_cast<unsigned char>(std::clamp(g, 0.0f, 1.0f) * 255.0f);
            p[2] = static_cast<unsigned char>(std::clamp(r, 0.0f, 1.0f) * 255.0f);
        }
    }
    drawTownOnMap(bgr, width, height, kPixelsPerTile);
    std::filesystem::create_directories(folder);
    writeMiniMapPicture(bgr, width, height, kPixelsPerTile / SampleCity::MINI_MAP_PIXELS_PER_TILE,
                        folder / (map + "_minimap.dds"));
    const std::string set = "BigMap_" + map;
    writeTga(folder / (set + ".tga"), width, height, bgr);
    std::ofstream imageset(folder / (set + ".imageset"));
    imageset << "<?xml version=\"1.0\" ?>\n<Imageset version=\"2\" name=\"" << set << "\" imagefile=\"" << set
             << ".tga\" nativeHorzRes=\"800\" nativeVertRes=\"600\" autoScaled=\"false\">\n"
             << "    <Image name=\"map\" xPos=\"0\" yPos=\"0\" width=\"" << width << "\" height=\"" << height
             << "\" />\n</Imageset>\n";
    if (!imageset) {
        throw std::runtime_error("cannot write the big map picture into " + folder.string());
    }
}

// The city on a scene manager of its own, written without its extra bag (its placed meshes
// go to `extras`), and its navigation map.
void writeCity(Ogre::Root& root, const std::filesystem::path& file, DynamicProperty& extras)
{
    declareMaterials();
    auto* scene = static_cast<Kest::TerraSceneManager*>(
        root.createSceneManager(Kest::TerraSceneManagerFactory::FACTORY_TYPE_NAME, "SampleCity"));
    shapeFloor(scene->mFloor);
    writeBigMapPicture(scene->mFloor, file.parent_path().parent_path() / SampleCity::BIG_MAP_FOLDER,
                       SampleCity::MAP_NAME);
    placeLights(*scene);
    placeEffect(*scene);
    const bool saved = Kest::TerraSerializer::Save(file.string(), *scene);
    writeNavigationMap(scene->mFloor, file.parent_path() / SampleCity::NAVIGATION_FILE);
    placeMeshes(scene->mFloor, extras);
    Particles::ParticleSystemManager::getSingleton().destroyAllParticleSystems(scene);
    root.destroySceneManager(scene);
    if (!saved) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

void makeCity(const std::filesystem::path& content)
{
    const std::filesystem::path folder = content / SampleCity::FOLDER;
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

    DynamicProperty extras;
    writeCity(*root, file, extras);
    controllers.reset();
    root.reset();
    appendExtras(file, extras);
}

// One PNG file per baked texture, named in the extra bag as the scene file reader takes
// them: the page's terrain map, then its cliffs' maps as its further textures. Maps of
// static objects have no entry in the file and are not kept.
void saveLightMaps(const Kest::TileFloor::LightMaps& maps, const std::filesystem::path& folder,
                   DynamicProperty& extras)
{
    const auto save = [&folder](const Ogre::TexturePtr& texture, const std::string& name) {
        Ogre::Image image;
        texture->convertToImage(image);
        image.save((folder / name).string());
        return name;
    };
    int i = 0;
    for (std::size_t px = 0; px < maps.size(); ++px) {
        for (std::size_t py = 0; py < maps[px].size(); ++py) {
            const Kest::TilePageMesh::PageLightMaps& page = maps[px][py];
            if (!page.terrain) {
                continue;
            }
            const std::string base =
                std::string(SampleCity::LIGHT_MAP_PREFIX) + std::to_string(px) + "_" + std::to_string(py);
            const std::string n = std::to_string(i++);
            extras.set("LightMapImg" + n, save(page.terrain, base + ".png"));
            extras.set("LightMapx" + n, Integer(px));
            extras.set("LightMapy" + n, Integer(py));
            extras.set("LightMapcs" + n, Integer(page.cliffs.size()));
            for (std::size_t k = 0; k < page.cliffs.size(); ++k) {
                extras.set("LightMapc" + n + "_" + std::to_string(k),
                           save(page.cliffs[k], base + "_c" + std::to_string(k) + ".png"));
            }
        }
    }
}

void makeLitCity(const std::filesystem::path& content, const std::filesystem::path& folder,
                 unsigned largestSide)
{
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / SampleCity::FILE;
    Kest::QOREngine engine(false);
    if (!engine.SetupRender(true, false, "640 x 480", 0, false, false)) {
        throw std::runtime_error("the GL render system did not start");
    }
    engine.CreateGameWindow("qor-mapmaker", 0);
    if (largestSide != 0) {
        Kest::LightMapManager::getSingleton().setTextureMaxSize(largestSide);
    }
    // The client's terrain materials and cliff pieces: the cliffs cast shadows too.
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.addResourceLocation((content / Terrain::FOLDER).string(), "FileSystem", "SampleCityTerrain");
    groups.initialiseResourceGroup("SampleCityTerrain");

    DynamicProperty unlitExtras;
    writeCity(*Ogre::Root::getSingletonPtr(), file, unlitExtras);
    // Only now: a group knows the files that were there when it was initialised.
    groups.addResourceLocation(folder.string(), "FileSystem", "SampleCityMap");
    groups.initialiseResourceGroup("SampleCityMap");
    Kest::TerraSceneManager& scene = engine.SceneManager();
    scene.setWorldGeometry(SampleCity::FILE);
    if (!scene.mFloor.isInitialized()) {
        // A city without its floor would be written without a single map.
        throw std::runtime_error("the city just written did not load");
    }
    // The bake takes static lights only, and a scene file holds none: its lights light the
    // scene at run time. For the compile the city's own lights become static; the file
    // keeps them as written, for what the maps do not cover (characters, effects).
    for (const auto& entry : scene.getMovableObjects(Kest::TerraLightFactory::FACTORY_TYPE_NAME)) {
        static_cast<Kest::TerraLight*>(entry.second)->setStatic(1);
    }
    Kest::TileFloor::LightMaps maps;
    const int seconds = scene.mFloor.compile(maps, SampleCity::LIGHT_MAP_PIXELS, 1);
    DynamicProperty extras;
    placeMeshes(scene.mFloor, extras);
    saveLightMaps(maps, folder, extras);
    scene.mFloor.unapplyLightMap();
    scene.destroyWorldGeometry();
    appendExtras(file, extras);
    std::cout << "qor-mapmaker: light maps of " << maps.size() << " page columns compiled in " << seconds
              << " s\n";
}

// The largest side of a light map, from 64 to 1024 texels; 0 when the text is none of
// those.
unsigned largestSide(const std::string& text)
{
    try {
        std::size_t used = 0;
        const unsigned long side = std::stoul(text, &used);
        return used == text.size() && side >= 64 && side <= 1024 ? unsigned(side) : 0;
    } catch (const std::logic_error&) {
        return 0;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool lit = (argc == 4 || argc == 5) && std::string(argv[1]) == "--light-maps";
    const unsigned side = lit && argc == 5 ? largestSide(argv[4]) : 0;
    if ((argc != 2 && !lit) || (argc == 5 && side == 0)) {
        std::cerr << "usage: qor-mapmaker <content folder>\n"
                     "       qor-mapmaker --light-maps <content folder> <output folder> [largest side, 64 to "
                     "1024]\n";
        return 2;
    }
    try {
        if (lit) {
            makeLitCity(argv[2], argv[3], side);
        } else {
            makeCity(argv[1]);
        }
    } catch (const std::exception& e) {
        std::cerr << "qor-mapmaker: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
