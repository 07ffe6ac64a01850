// The sample city's town ("StaticGeometry/"): houses, a hall and a tower of plaster, timber,
// stone and tiles, broadleaf trees and pines, and the open sea round the floor, as ".mesh"
// files written through the rendering library's serializer, with their textures and one
// material file. Every mesh stands with its origin on the ground in the middle of its
// footprint, walls reaching below the ground so that a slope shows no gap.
#include "Canvas.h"
#include "Content.h"
#include "MeshWriter.h"
#include "SampleCity.h"
#include "TerrainContent.h"

#include <OgreMaterialManager.h>
#include <OgreResourceGroupManager.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace QorContent {

namespace {

using Vec = std::array<float, 3>;
using Colour = std::array<int, 3>;

constexpr float kPi = 3.14159265f;
const char* const kGroup = "QorContentTown";

// Noise smoothed over cells of `cell` texels, wrapping at `period` texels so that tiled
// textures meet without a seam.
float smoothNoise(int x, int y, int cell, int period, int seed)
{
    const int cells = period / cell;
    const float fx = float(x) / float(cell), fy = float(y) / float(cell);
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const float u = fx - float(x0), v = fy - float(y0);
    const auto at = [&](int cx, int cy) {
        return noise((cx % cells + cells) % cells, (cy % cells + cells) % cells, seed);
    };
    const float su = u * u * (3 - 2 * u), sv = v * v * (3 - 2 * v);
    return (at(x0, y0) * (1 - su) + at(x0 + 1, y0) * su) * (1 - sv) +
           (at(x0, y0 + 1) * (1 - su) + at(x0 + 1, y0 + 1) * su) * sv;
}

std::array<std::uint8_t, 4> shade(const Colour& c, float factor)
{
    const auto channel = [factor](int v) {
        return static_cast<std::uint8_t>(
            std::clamp(static_cast<int>(std::lround(float(v) * factor)), 0, 255));
    };
    return {channel(c[0]), channel(c[1]), channel(c[2]), 255};
}

void writeTexture(const std::filesystem::path& file, int width, int height,
                  const std::function<std::array<std::uint8_t, 4>(int, int)>& texel)
{
    Canvas canvas(width, height);
    canvas.paint(texel);
    canvas.saveMipmapped(file);
}

// One bay of a timber-framed wall, 64 units wide and 80 high: plaster between a sill beam,
// a head beam and corner posts, with a window, or a door when `door`.
std::array<std::uint8_t, 4> wallBay(int x, int y, bool door)
{
    const Colour plaster{232, 219, 188};
    const Colour timber{104, 70, 48};
    const Colour glass{62, 84, 104};
    const Colour planks{128, 84, 52};
    const float grain = 0.94f + 0.08f * smoothNoise(x, y, 8, 128, 1);
    if (y < 10 || y >= 150 || x < 8 || x >= 120) {
        return shade(timber, grain - 0.04f * float((x + y) % 5 == 0));
    }
    if (door) {
        if (x >= 38 && x < 90 && y >= 62) {
            const bool frame = x < 44 || x >= 84 || y < 68;
            const bool seam = (x - 44) % 10 == 0;
            return shade(frame ? timber : planks, frame ? grain : (seam ? 0.78f : grain));
        }
    } else if (x >= 36 && x < 92 && y >= 40 && y < 100) {
        const bool frame =
            x < 42 || x >= 86 || y < 46 || y >= 94 || (x >= 61 && x < 67) || (y >= 67 && y < 72);
        if (frame) {
            return shade(timber, grain);
        }
        // The sky's reflection, lighter towards the top.
        return shade(glass, 1.25f - 0.006f * float(y - 46));
    }
    if (!door && y >= 100 && y < 106 && x >= 30 && x < 98) {
        return shade(timber, grain * 0.9f);
    }
    return shade(plaster, 0.93f + 0.09f * smoothNoise(x, y, 16, 128, 2));
}

void writeTextures(const std::filesystem::path& folder)
{
    writeTexture(folder / "town_wall.dds", 128, 160, [](int x, int y) { return wallBay(x, y, false); });
    writeTexture(folder / "town_door.dds", 128, 160, [](int x, int y) { return wallBay(x, y, true); });
    // Rows of tiles, each row a shadow along its lower edge, each tile a little different.
    const auto tiles = [](const Colour& c, int seed) {
        return [c, seed](int x, int y) {
            const int row = y / 16;
            const int tile = (x + (row % 2) * 12) / 24;
            const float edge = y % 16 >= 13 ? 0.72f : 1.0f - 0.012f * float(y % 16);
            const float joint = (x + (row % 2) * 12) % 24 == 0 ? 0.8f : 1.0f;
            return shade(c, edge * joint * (0.9f + 0.16f * noise(tile, row, seed)));
        };
    };
    writeTexture(folder / "town_roof.dds", 96, 128, tiles(Colour{176, 84, 54}, 3));
    writeTexture(folder / "town_slate.dds", 96, 128, tiles(Colour{98, 108, 128}, 4));
    writeTexture(folder / "town_stone.dds", 128, 128, [](int x, int y) {
        const int row = y / 20;
        const int block = (x + (row % 2) * 20) / 40;
        const bool mortar = y % 20 < 2 || (x + (row % 2) * 20) % 40 < 2;
        const Colour stone{168, 160, 146};
        return mortar ? shade(Colour{120, 114, 104}, 1.0f)
                      : shade(stone, (0.86f + 0.14f * noise(block, row, 5)) *
                                         (0.95f + 0.08f * smoothNoise(x, y, 8, 128, 6)));
    });
    writeTexture(folder / "town_bark.dds", 64, 64, [](int x, int y) {
        return shade(Colour{96, 68, 46}, 0.8f + 0.3f * smoothNoise(x * 4, y, 8, 256, 7));
    });
    writeTexture(folder / "town_leaves.dds", 64, 64, [](int x, int y) {
        const float clump = smoothNoise(x, y, 8, 64, 8);
        return shade(Colour{76, 132, 58}, 0.78f + 0.3f * clump + 0.08f * noise(x, y, 9));
    });
    writeTexture(folder / "town_pine.dds", 64, 64, [](int x, int y) {
        return shade(Colour{46, 96, 66},
                     0.8f + 0.25f * smoothNoise(x, y * 2, 8, 64, 10) + 0.06f * noise(x, y, 11));
    });
    // The sea's colour with soft swells and a few glints, seamless across its repeats.
    writeTexture(folder / "town_open_sea.dds", 128, 128, [](int x, int y) {
        const Terrain::Rgb sea = Terrain::SEA_COLOUR;
        const float swell = smoothNoise(x, y, 32, 128, 12) * 0.6f + smoothNoise(x, y, 16, 128, 13) * 0.4f;
        const float glint = noise(x, y, 14) > 0.995f ? 1.35f : 1.0f;
        return shade(Colour{sea.r, sea.g, sea.b}, (0.88f + 0.22f * swell) * glint);
    });
}

// Mesh building: flat-shaded faces with their own vertices.
class Builder {
public:
    explicit Builder(std::string material) { part.material = std::move(material); }

    // A flat polygon, corners counter-clockwise seen from the side it faces; texture
    // coordinates per corner.
    void face(const std::vector<Vec>& corners, const std::vector<std::array<float, 2>>& uvs)
    {
        const Vec& a = corners[0];
        const Vec& b = corners[1];
        const Vec& c = corners[2];
        const Vec ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const Vec ac{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        Vec n{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (float& v : n) {
            v /= length > 0 ? length : 1.0f;
        }
        const auto base = static_cast<std::uint32_t>(part.vertices.size());
        for (std::size_t i = 0; i < corners.size(); ++i) {
            part.vertices.push_back({corners[i], n, {uvs[i]}});
        }
        for (std::uint32_t i = 1; i + 1 < corners.size(); ++i) {
            part.indices.insert(part.indices.end(), {base, base + i, base + i + 1});
        }
    }
    // A vertical wall from (x0, z0) to (x1, z1) between heights y0 and y1, facing to the
    // right of its direction; u counts `unit` world units a repeat, v runs down from `top`
    // over `span` units.
    void wall(float x0, float z0, float x1, float z1, float y0, float y1, float unit, float top, float span)
    {
        const float length = std::hypot(x1 - x0, z1 - z0);
        const auto v = [&](float y) { return (top - y) / span; };
        face({{x0, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z0}},
             {{0, v(y0)}, {length / unit, v(y0)}, {length / unit, v(y1)}, {0, v(y1)}});
    }

    MeshPart part;
};

// A gabled roof along x over a footprint of half sizes hx and hz, eaves at `eaves`, ridge
// at `ridge`, overhanging by `over`; the gable ends go to the wall builder.
void gabledRoof(Builder& roof, Builder& walls, float hx, float hz, float eaves, float ridge, float over,
                float unit, float top, float span)
{
    const float ex = hx + over, ez = hz + over;
    const float drop = (ridge - eaves) / hz * over;
    const float slope = std::hypot(ez, ridge - eaves + drop);
    const float u = 2 * ex / 48.0f;
    const float v = slope / 32.0f;
    roof.face({{-ex, eaves - drop, ez}, {ex, eaves - drop, ez}, {ex, ridge, 0}, {-ex, ridge, 0}},
              {{0, v}, {u, v}, {u, 0}, {0, 0}});
    roof.face({{ex, eaves - drop, -ez}, {-ex, eaves - drop, -ez}, {-ex, ridge, 0}, {ex, ridge, 0}},
              {{0, v}, {u, v}, {u, 0}, {0, 0}});
    const auto vv = [&](float y) { return (top - y) / span; };
    for (const float side : {-1.0f, 1.0f}) {
        const float x = side * hx;
        std::vector<Vec> gable{{x, eaves, side * hz}, {x, eaves, -side * hz}, {x, ridge, 0}};
        walls.face(gable, {{0, vv(eaves)}, {2 * hz / unit, vv(eaves)}, {hz / unit, vv(ridge)}});
    }
}

// A house or hall: four timber-framed walls with a door in the middle of the south side, a
// gabled roof of the given tiles.
void writeHouse(const std::string& name, float hx, float hz, float height, float ridge,
                const std::string& roofMaterial, const std::filesystem::path& folder)
{
    Builder walls("Town/Wall");
    Builder door("Town/Door");
    Builder roof(roofMaterial);
    const float sunk = -40;
    const float bay = 64;
    // South (+z), split round the door bay; then east, north and west.
    walls.wall(-hx, hz, -bay / 2, hz, sunk, height, bay, height, height);
    door.wall(-bay / 2, hz, bay / 2, hz, sunk, height, bay, height, height);
    walls.wall(bay / 2, hz, hx, hz, sunk, height, bay, height, height);
    walls.wall(hx, hz, hx, -hz, sunk, height, bay, height, height);
    walls.wall(hx, -hz, -hx, -hz, sunk, height, bay, height, height);
    walls.wall(-hx, -hz, -hx, hz, sunk, height, bay, height, height);
    gabledRoof(roof, walls, hx, hz, height, ridge, 10, bay, height, height);
    writeSplitMesh(name, {walls.part, door.part, roof.part}, folder);
}

// A ring of `sides` points of radius r at height y.
std::vector<Vec> ring(int sides, float r, float y, float turn = 0)
{
    std::vector<Vec> points;
    for (int i = 0; i < sides; ++i) {
        const float a = turn + 2 * kPi * float(i) / float(sides);
        points.push_back({r * std::cos(a), y, -r * std::sin(a)});
    }
    return points;
}

// The sides of a prism (or of a frustum when the radii differ) between two rings.
void prism(Builder& b, int sides, float r0, float y0, float r1, float y1, float unit, float span)
{
    const std::vector<Vec> low = ring(sides, r0, y0), high = ring(sides, r1, y1);
    const float side = 2 * r0 * std::sin(kPi / float(sides));
    for (int i = 0; i < sides; ++i) {
        const int j = (i + 1) % sides;
        const float u0 = float(i) * side / unit, u1 = float(i + 1) * side / unit;
        b.face({low[std::size_t(i)], low[std::size_t(j)], high[std::size_t(j)], high[std::size_t(i)]},
               {{u0, (y1 - y0) / span}, {u1, (y1 - y0) / span}, {u1, 0}, {u0, 0}});
    }
}

// A cone from a ring to its tip.
void cone(Builder& b, int sides, float r, float y, float tip, float unit)
{
    const std::vector<Vec> base = ring(sides, r, y, kPi / float(sides));
    const float slope = std::hypot(r, tip - y);
    for (int i = 0; i < sides; ++i) {
        const int j = (i + 1) % sides;
        b.face({base[std::size_t(i)], base[std::size_t(j)], {0, tip, 0}},
               {{0, slope / unit}, {r / unit, slope / unit}, {r / unit / 2, 0}});
    }
    // Its underside, seen from a low camera under wide cones.
    std::vector<Vec> under(base.rbegin(), base.rend());
    std::vector<std::array<float, 2>> uvs(under.size(), {0.5f, 0.5f});
    b.face(under, uvs);
}

void writeTower(const std::filesystem::path& folder)
{
    Builder stone("Town/Stone");
    Builder roof("Town/Slate");
    prism(stone, 8, 44, -40, 44, 180, 64, 64);
    // A parapet band standing out under the roof.
    prism(stone, 8, 50, 160, 50, 190, 64, 64);
    cone(roof, 8, 58, 190, 290, 40);
    writeSplitMesh("town_tower.mesh", {stone.part, roof.part}, folder);
}

// A rounded crown of leaves: an octahedron split twice, pushed out to an ellipsoid with a
// little unevenness, flat-shaded so that its facets catch the light.
void crown(Builder& b, float rx, float ry, float cy, int seed)
{
    std::vector<std::array<Vec, 3>> faces;
    const Vec p[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const int tris[8][3] = {{0, 2, 4}, {4, 2, 1}, {1, 2, 5}, {5, 2, 0},
                            {4, 3, 0}, {1, 3, 4}, {5, 3, 1}, {0, 3, 5}};
    for (const auto& t : tris) {
        faces.push_back({p[t[0]], p[t[1]], p[t[2]]});
    }
    const auto unit = [](Vec v) {
        const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return Vec{v[0] / l, v[1] / l, v[2] / l};
    };
    for (int round = 0; round < 2; ++round) {
        std::vector<std::array<Vec, 3>> split;
        for (const auto& f : faces) {
            const auto mid = [&](int i, int j) {
                return unit({(f[i][0] + f[j][0]) / 2, (f[i][1] + f[j][1]) / 2, (f[i][2] + f[j][2]) / 2});
            };
            const Vec a = mid(0, 1), bb = mid(1, 2), c = mid(2, 0);
            split.push_back({f[0], a, c});
            split.push_back({a, f[1], bb});
            split.push_back({c, bb, f[2]});
            split.push_back({a, bb, c});
        }
        faces = split;
    }
    const auto place = [&](const Vec& v) {
        const float bump =
            0.9f + 0.2f * noise(int(std::lround(v[0] * 50)), int(std::lround(v[2] * 50 + v[1] * 7)), seed);
        return Vec{v[0] * rx * bump, cy + v[1] * ry * bump, v[2] * rx * bump};
    };
    for (const auto& f : faces) {
        b.face({place(f[0]), place(f[1]), place(f[2])}, {{0.5f + f[0][0] / 2, 0.5f + f[0][2] / 2},
                                                         {0.5f + f[1][0] / 2, 0.5f + f[1][2] / 2},
                                                         {0.5f + f[2][0] / 2, 0.5f + f[2][2] / 2}});
    }
}

void writeTrees(const std::filesystem::path& folder)
{
    Builder bark("Town/Bark");
    Builder leaves("Town/Leaves");
    prism(bark, 6, 8, -20, 6, 70, 24, 48);
    crown(leaves, 44, 40, 100, 15);
    writeSplitMesh("town_tree.mesh", {bark.part, leaves.part}, folder);

    Builder trunk("Town/Bark");
    Builder needles("Town/Pine");
    prism(trunk, 6, 7, -20, 5, 40, 24, 48);
    cone(needles, 9, 40, 24, 90, 32);
    cone(needles, 9, 32, 62, 122, 32);
    cone(needles, 9, 22, 96, 150, 32);
    writeSplitMesh("town_pine.mesh", {trunk.part, needles.part}, folder);
}

// The open sea: one flat square in world coordinates, placed at the origin, just under the
// floor's own sea so that the floor covers it wherever there is ground.
void writeOpenSea(const std::filesystem::path& folder)
{
    Builder sea("Town/OpenSea");
    const float reach = SampleCity::OPEN_SEA_REACH;
    const float x0 = -reach, z0 = -reach;
    const float x1 = SampleCity::WIDTH * Terrain::TILE_SIZE + reach;
    const float z1 = SampleCity::HEIGHT * Terrain::TILE_SIZE + reach;
    const float y = SampleCity::SEA_HEIGHT - 2;
    const float repeat = 256;
    sea.face({{x0, y, z1}, {x1, y, z1}, {x1, y, z0}, {x0, y, z0}}, {{x0 / repeat, z1 / repeat},
                                                                    {x1 / repeat, z1 / repeat},
                                                                    {x1 / repeat, z0 / repeat},
                                                                    {x0 / repeat, z0 / repeat}});
    writeSplitMesh(SampleCity::OPEN_SEA_MESH, {sea.part}, folder);
}

// Lit materials that stay readable on the side away from the sun (some light of their own),
// drawn from both sides; the open sea unlit, as the floor's sea is.
void writeMaterials(const std::filesystem::path& folder)
{
    std::ofstream out(folder / "Town.material", std::ios::binary | std::ios::trunc);
    // The meshes keep a material's name only when the material exists as they are written.
    for (const char* name : {"Town/Wall", "Town/Door", "Town/Roof", "Town/Slate", "Town/Stone", "Town/Bark",
                             "Town/Leaves", "Town/Pine", "Town/OpenSea"}) {
        Ogre::MaterialManager::getSingleton().create(name, kGroup);
    }
    const std::pair<const char*, const char*> lit[] = {
        {"Town/Wall", "town_wall.dds"},     {"Town/Door", "town_door.dds"},   {"Town/Roof", "town_roof.dds"},
        {"Town/Slate", "town_slate.dds"},   {"Town/Stone", "town_stone.dds"}, {"Town/Bark", "town_bark.dds"},
        {"Town/Leaves", "town_leaves.dds"}, {"Town/Pine", "town_pine.dds"},
    };
    for (const auto& [name, texture] : lit) {
        out << "material " << name << "\n{\n    technique\n    {\n        pass\n        {\n"
            << "            ambient 1 1 1\n            diffuse 0.75 0.75 0.75\n            emissive 0.22 "
               "0.22 0.22\n"
            << "            cull_hardware none\n            texture_unit\n            {\n"
            << "                texture " << texture << "\n            }\n        }\n    }\n}\n\n";
    }
    out << "material Town/OpenSea\n{\n    technique\n    {\n        pass\n        {\n"
        << "            lighting off\n            texture_unit\n            {\n"
        << "                texture town_open_sea.dds\n            }\n        }\n    }\n}\n";
    if (!out) {
        throw std::runtime_error("cannot write the town's materials");
    }
}

} // namespace

void writeTown(const std::filesystem::path& root)
{
    const std::filesystem::path folder = root / "StaticGeometry";
    std::filesystem::create_directories(folder);
    Ogre::ResourceGroupManager::getSingleton().createResourceGroup(kGroup);
    writeTextures(folder);
    writeMaterials(folder);
    writeHouse("town_house.mesh", 56, 56, 78, 132, "Town/Roof", folder);
    writeHouse("town_hall.mesh", 88, 56, 96, 152, "Town/Slate", folder);
    writeTower(folder);
    writeTrees(folder);
    writeOpenSea(folder);
    Ogre::ResourceGroupManager::getSingleton().destroyResourceGroup(kGroup);
}

} // namespace QorContent
