/*
 * Turns the four corner vertices of a terrain square into what is drawn for it: layered ground
 * textures, a cliff mesh name, vertex and index lists, and the line where the sea meets the land.
 * Corners are read through pointers, so the update methods must run again after a corner changes.
 * m_SurfaceVisible decides whether the ground quad gets faces; the mesh naming methods,
 * UpdateCliff and clearMesh set it. GetVerticesSeaBuffData sets m_HasSea, which GetSeaFaces and
 * PlaneIntersect read, so it has to run before them.
 */
#include "Tile.h"

#include "MergeableMesh.h"

#include <OgreMath.h>
#include <OgreRay.h>

#include <algorithm>
#include <cmath>

namespace Kest {

const std::uint16_t TileSurface::TileTextureIndex[4] = {1, 2, 8, 16};
// Upper bounds for one shared roll, not separate chances: group 1 takes the rolls from 101 to 550,
// and group 0 those above 550.
const std::uint16_t TileSurface::TileRndTextureProb[5] = {1000, 550, 100, 28, 4};
const std::uint16_t TileSurface::TileRndTextureIndex[5][4] = {
    {4, 12, 20, 28}, {0, 27, 0, 0}, {5, 13, 21, 29}, {6, 14, 22, 30}, {7, 15, 23, 31}};
const std::uint16_t TileSurface::RndMax = 1000;
const unsigned int TileSurface::MAX_RND_GROUP = 5;
const unsigned int TileSurface::MAX_RND_TEXTURE = 4;

std::uint16_t TileSurface::RandomFullCell()
{
    const auto r = static_cast<unsigned>(Ogre::Math::RangeRandom(0, RndMax));
    unsigned group = 0;
    // Tries the smallest bound first, since a low roll also fits the larger ones. A roll of 60
    // fails 4 and 28 and stops at 100, which is group 2: cell 5, 13, 21 or 29.
    for (int k = int(MAX_RND_GROUP) - 1; k >= 0; --k) {
        if (r <= TileRndTextureProb[k]) {
            group = unsigned(k);
            break;
        }
    }
    const auto t = std::min(static_cast<unsigned>(Ogre::Math::RangeRandom(0, 3.999f)), MAX_RND_TEXTURE - 1);
    return TileRndTextureIndex[group][t];
}

// Fills slots 0 to 3 of m_Words with the distinct surfaces and slots 4 to 7 with their cells. With
// surface 3 at left bottom and right top and surface 1 at the other corners, slots 0 and 1 hold 1
// and 3, and slot 5 holds 2 + 8 = 10.
void TileSurface::Init(std::uint16_t leftBottom, std::uint16_t rightBottom, std::uint16_t rightTop,
                       std::uint16_t leftTop, bool randomize)
{
    // Saved before the fill wipes it. If it is still empty there is no base cell to keep, so one
    // is rolled whatever the caller asked.
    const std::uint16_t oldBase = m_Words[4];
    randomize = randomize || oldBase == kEmpty;
    m_Words.fill(kEmpty);
    // Each surface once, in ascending order, with the sum of the corner bits it covers:
    // kept in the words themselves, as every tile of a page is set up on each build.
    std::size_t count = 0;
    const auto add = [&](std::uint16_t surface, std::uint16_t bit) {
        std::size_t i = 0;
        while (i < count && m_Words[i] < surface) {
            ++i;
        }
        if (i < count && m_Words[i] == surface) {
            m_Words[i + 4] = std::uint16_t(m_Words[i + 4] + bit);
            return;
        }
        // Moves entries from the back so that none is overwritten before it is copied; surface and
        // cell move together to stay four slots apart.
        for (std::size_t j = count; j > i; --j) {
            m_Words[j] = m_Words[j - 1];
            m_Words[j + 4] = m_Words[j + 3];
        }
        m_Words[i] = surface;
        m_Words[i + 4] = bit;
        ++count;
    };
    add(leftBottom, 2);
    add(rightBottom, 1);
    add(rightTop, 8);
    add(leftTop, 16);
    // The lowest surface gets a full cell instead of its corner sum. Keeping the old one lets a
    // rebuild leave the ground looking the same.
    m_Words[4] = randomize ? RandomFullCell() : oldBase;
}

// The vertices are not copied, so they must outlive the tile, and the methods below use them
// without a null check.
Tile::Tile(TileVertex* leftTop, TileVertex* rightTop, TileVertex* leftBottom, TileVertex* rightBottom,
           TileGroup* owner)
    : m_LeftTop(leftTop), m_LeftBottom(leftBottom), m_RightTop(rightTop), m_RightBottom(rightBottom),
      m_Owner(owner)
{
}

void Tile::UpdateSurface(bool randomize)
{
    Init(m_LeftBottom->GetSurface(), m_RightBottom->GetSurface(), m_RightTop->GetSurface(),
         m_LeftTop->GetSurface(), randomize);
}

void Tile::SetCustomMeshName(const std::string& name, const std::string& second)
{
    m_CustomName = name;
    m_CustomSecond = second;
    m_SurfaceVisible = name.empty();
}

void Tile::_setCliffMeshName(const std::string& name, const std::string& second)
{
    // A custom name left in place would win over the cliff name in GetCustomMeshName.
    clearMesh();
    m_CliffName = name;
    m_CliffSet = second;
    m_SurfaceVisible = name.empty();
}

// The result says whether the ground quad is hidden, not whether a name was found; both strings
// are overwritten either way.
bool Tile::GetCustomMeshName(std::string& name, std::string& second) const
{
    if (!m_CustomName.empty()) {
        name = m_CustomName;
        second = m_CustomSecond;
    } else {
        name = m_CliffName;
        second = m_CliffSet;
    }
    return !m_SurfaceVisible;
}

void Tile::clearMesh()
{
    m_CustomName.clear();
    m_CustomSecond.clear();
    m_CliffName.clear();
    m_CliffSet.clear();
    m_Mesh.reset();
    m_SurfaceVisible = true;
}

// The name has one letter per corner (left top, right top, left bottom, right bottom) and a digit
// from 0 to 2, rolled on each call. Layers 1, 2, 1, 2 without slopes give a threshold of 2 and so
// ABAB plus the digit.
void Tile::UpdateCliff()
{
    if (!m_CliffName.empty() && !m_SurfaceVisible) {
        m_Mesh.reset();
    }
    m_CliffName.clear();
    m_CliffSet.clear();
    const TileVertex* corners[4] = {m_LeftTop, m_RightTop, m_LeftBottom, m_RightBottom};
    std::int16_t lowest = corners[0]->GetLayer();
    std::int16_t highest = lowest;
    std::uint16_t type = corners[0]->GetLayerType();
    for (const TileVertex* corner : corners) {
        lowest = std::min(lowest, corner->GetLayer());
        highest = std::max(highest, corner->GetLayer());
        type = std::max(type, corner->GetLayerType());
    }
    // Set before the early return below, so flat tiles get their layer too; PlaneIntersect takes
    // the mesh height from it.
    m_Layer = lowest;
    int threshold = highest;
    if (lowest == highest) {
        const std::uint16_t slope = m_LeftTop->GetSlope();
        if (std::all_of(std::begin(corners), std::end(corners),
                        [slope](const TileVertex* c) { return c->GetSlope() == slope; })) {
            m_SurfaceVisible = true;
            return;
        }
        // With all corners on one layer, the raised threshold makes unsloped corners read A: slope
        // 1 at left top alone gives LAAA.
        threshold = highest + 1;
    }
    static const char kSlopeLetters[] = " LMH";
    std::string name;
    for (const TileVertex* corner : corners) {
        const std::uint16_t slope = corner->GetSlope();
        if (slope > 0) {
            name += kSlopeLetters[std::min<std::uint16_t>(slope, 3)];
        } else {
            name += corner->GetLayer() < threshold ? 'A' : 'B';
        }
    }
    name += std::to_string(static_cast<int>(Ogre::Math::RangeRandom(0, 2.99f)));
    m_CliffName = name;
    m_CliffSet = std::to_string(type);
    m_SurfaceVisible = false;
}

// The texture is a grid of 8 columns and 4 rows: cell 19 is column 3, row 2, so (0.375, 0.5).
Ogre::Vector2 Tile::GetIndexUV(std::uint16_t cell)
{
    cell = std::min<std::uint16_t>(cell, 31);
    return Ogre::Vector2(float(cell % 8) * 0.125f, float(cell / 8) * 0.25f);
}

std::map<std::uint16_t, std::array<Ogre::Vector2, 4>> Tile::GetUV() const
{
    std::map<std::uint16_t, std::array<Ogre::Vector2, 4>> out;
    eachSurfaceUV([&out](std::uint16_t surface, const std::array<Ogre::Vector2, 4>& corners) {
        out[surface] = corners;
    });
    return out;
}

void Tile::GetVerticesBuffData(std::vector<PosNormalColorVB>& out) const
{
    fillCorners(out, &TileVertex::GetVertexBuffData);
}

void Tile::GetVerticesHighlightBuffData(std::vector<PosColorVB>& out) const
{
    fillCorners(out, &TileVertex::GetVertexHighlightBuffData);
}

bool Tile::GetVerticesSeaBuffData(std::vector<StandardVB>& out)
{
    out.clear();
    const float sea = m_LeftBottom->GetSeaHeight();
    // Written as "not below" so that a height that is not a number counts as sea.
    m_HasSea = false;
    for (const TileVertex* corner : {m_LeftBottom, m_RightBottom, m_RightTop, m_LeftTop}) {
        if (!(sea < corner->GetHeight())) {
            m_HasSea = true;
            break;
        }
    }
    if (!m_HasSea) {
        return false;
    }
    fillCorners(out, &TileVertex::GetVertexSeaBuffData);
    // The sea texture spans two by two tiles, each taking the quarter its parity selects: X = 3, Y
    // = 2 shifts u by 0.5 and leaves v.
    const bool oddX = m_LeftTop->X() % 2 != 0;
    const bool oddY = m_LeftTop->Y() % 2 != 0;
    const float u[4] = {0, 0.5f, 0.5f, 0};
    const float v[4] = {0.5f, 0.5f, 0, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        out[i].uv = Ogre::Vector2(u[i] + (oddX ? 0.5f : 0.0f), v[i] + (oddY ? 0.5f : 0.0f));
    }
    return true;
}

// Splits the quad along the diagonal between corners 1 and 3: base 4 gives 5, 7, 4 and 5, 6, 7.
// The base must not exceed 65532, or the indices wrap.
void Tile::appendFaces(std::vector<std::uint16_t>& out, std::uint16_t base)
{
    out.insert(out.end(), {std::uint16_t(base + 1), std::uint16_t(base + 3), base, std::uint16_t(base + 1),
                           std::uint16_t(base + 2), std::uint16_t(base + 3)});
}

void Tile::GetFaces(std::vector<std::uint16_t>& out, std::uint16_t base) const
{
    out.clear();
    if (m_SurfaceVisible) {
        appendFaces(out, base);
    }
}

void Tile::GetSeaFaces(std::vector<std::uint16_t>& out, std::uint16_t base) const
{
    out.clear();
    if (m_HasSea) {
        appendFaces(out, base);
    }
}

Ogre::Plane Tile::GetSeaPlanes() const
{
    return Ogre::Plane(Ogre::Vector3::UNIT_Y, m_LeftBottom->GetSeaHeight());
}

namespace {
// Where the segment from p to q meets the plane, if it does.
bool crossing(const Ogre::Plane& plane, const Ogre::Vector3& p, const Ogre::Vector3& q, Ogre::Vector3& at)
{
    const Ogre::Vector3 along = q - p;
    const float length = along.length();
    if (length <= 0) {
        return false;
    }
    // The direction has unit length, so the hit is a distance that can be compared with the
    // segment's length. A touch at either end counts.
    const std::pair<bool, Ogre::Real> hit = Ogre::Ray(p, along / length).intersects(plane);
    if (!hit.first || hit.second > length) {
        return false;
    }
    at = p + along / length * hit.second;
    return true;
}
} // namespace

void Tile::intersectTriangle(const Ogre::Plane& plane, const Ogre::Vector3& a0, const Ogre::Vector3& a1,
                             const Ogre::Vector3& a2, std::vector<IntersectLine>& out, bool dropPoints) const
{
    const Ogre::Vector3 n = (a2 - a1).crossProduct(a0 - a1).normalisedCopy();
    if (n == plane.normal) {
        return;
    }
    const auto landOf = [&plane](const Ogre::Vector3& first, const Ogre::Vector3& other) {
        return plane.getSide(first) == Ogre::Plane::POSITIVE_SIDE ? first : other;
    };
    Ogre::Vector3 points[2];
    Ogre::Vector3 lands[2];
    int found = 0;
    Ogre::Vector3 at;
    if (crossing(plane, a1, a0, at)) {
        points[found] = at;
        lands[found++] = landOf(a1, a0);
    }
    if (crossing(plane, a1, a2, at)) {
        points[found] = at;
        lands[found++] = landOf(a1, a2);
    }
    // A triangle cut by the plane is crossed on two edges, so the third matters only when the
    // first two gave one point.
    if (found == 1 && crossing(plane, a0, a2, at)) {
        points[found] = at;
        lands[found++] = landOf(a0, a2);
    }
    if (found < 2) {
        return;
    }
    // A plane through a1 alone hits both edges there and yields a line without length.
    if (dropPoints && points[0].positionEquals(points[1], 0.001f)) {
        return;
    }
    IntersectLine line;
    line.start = points[0];
    line.end = points[1];
    line.startDirection = line.endDirection = Ogre::Vector3::ZERO;
    line.startLand = lands[0];
    line.endLand = lands[1];
    line.faceNormal = n;
    line.colour = m_LeftTop->GetSeaColour();
    out.push_back(line);
}

void Tile::PlaneIntersect(const Ogre::Plane& plane, std::vector<IntersectLine>& out) const
{
    if (!m_HasSea) {
        return;
    }
    if (!m_Mesh) {
        const Ogre::Vector3 lt = m_LeftTop->GetPosition(), lb = m_LeftBottom->GetPosition();
        const Ogre::Vector3 rt = m_RightTop->GetPosition(), rb = m_RightBottom->GetPosition();
        intersectTriangle(plane, lt, lb, rb, out, false);
        intersectTriangle(plane, rb, rt, lt, out, false);
        return;
    }
    // Mesh vertices are relative to the tile, so they are moved to its left top corner; the tile's
    // Y runs along world z.
    const Ogre::Vector3 origin(float(m_LeftTop->X()) * TileVertex::kTileSize,
                               float(m_Layer) * TileVertex::kLayerHeight,
                               float(m_LeftTop->Y()) * TileVertex::kTileSize);
    const auto& vertices = m_Mesh->m_Vertices;
    const auto& indices = m_Mesh->m_Indices;
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        if (indices[i] >= vertices.size() || indices[i + 1] >= vertices.size() ||
            indices[i + 2] >= vertices.size()) {
            continue;
        }
        intersectTriangle(plane, vertices[indices[i]].position + origin,
                          vertices[indices[i + 1]].position + origin,
                          vertices[indices[i + 2]].position + origin, out, true);
    }
}

} // namespace Kest
