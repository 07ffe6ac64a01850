/*
 * Keeps the height, normal and colours of a terrain grid corner consistent with its neighbours and
 * packs them into vertex records. Layer and slope edits derive the height, and checkCliffHight can
 * override a height set directly. Normals are computed from the positions of linked neighbours and
 * the visibility of the surrounding tiles. The ground record copies the stored normal, so after a
 * height change CalculateNormals has to run on the vertex and its straight neighbours before their
 * records are written.
 */
#include "TileVertex.h"

#include "AssertionFailure.h"
#include "Tile.h"

#include <OgreHardwareVertexBuffer.h>
#include <OgreRoot.h>

#include <algorithm>
#include <cmath>

namespace Kest {

std::uint32_t packColour(const Ogre::ColourValue& colour)
{
    return Ogre::VertexElement::convertColourValue(colour,
                                                   Ogre::VertexElement::getBestColourVertexElementType());
}

// Links run both ways: the new vertex enters itself as its left neighbour's right and its top
// neighbour's bottom. Vertices must therefore be created after those to their left and top; null
// stands for the grid's border.
TileVertex::TileVertex(std::uint16_t x, std::uint16_t y, TileVertex* left, TileVertex* top)
    : m_X(x), m_Y(y), m_Left(left), m_Top(top)
{
    if (left) {
        left->m_Right = this;
    }
    if (top) {
        top->m_Bottom = this;
    }
}

Ogre::Vector3 TileVertex::GetPosition() const
{
    // Grid y runs along world z: vertex (3, 2) at height 10 lies at (192, 10, 128).
    return Ogre::Vector3(float(m_X) * kTileSize, m_Height, float(m_Y) * kTileSize);
}

// Slope 2 puts the vertex half a layer up, so layer 1 gives 1.5 * 128 = 192. Otherwise one
// neighbour on a different layer is enough to pin the height to the vertex's own layer. Where all
// agree, the height stays free and the layer type is reset to 0.
void TileVertex::checkCliffHight()
{
    if (m_Slope == 2) {
        m_Height = (float(m_Layer) + 0.5f) * kLayerHeight;
        return;
    }
    const TileVertex* around[8] = {m_Left,
                                   m_Top,
                                   m_Right,
                                   m_Bottom,
                                   GetLeftTopVertex(),
                                   GetLeftBottomVertex(),
                                   GetRightTopVertex(),
                                   GetRightBottomVertex()};
    for (const TileVertex* near : around) {
        if (near && near->m_Layer != m_Layer) {
            m_Height = float(int(m_Layer)) * kLayerHeight;
            return;
        }
    }
    m_LayerType = 0;
}

// With update set, the cliff rule has the last word: height 40 on a layer 1 vertex beside layer 0
// ends as 128. An equal height returns before the rule runs.
void TileVertex::SetHeight(float height, bool update)
{
    if (height == m_Height) {
        return;
    }
    m_Height = height;
    if (update) {
        checkCliffHight();
    }
}

// The layer type is stored even if the layer is unchanged. A new layer resets the slope, and with
// update set the rule runs for the vertex and its eight neighbours, since their heights depend on
// this layer too.
void TileVertex::SetLayer(std::int16_t layer, std::uint16_t layerType, bool update)
{
    m_LayerType = layerType;
    if (layer == m_Layer) {
        return;
    }
    m_Layer = layer;
    m_Slope = 0;
    if (!update) {
        return;
    }
    checkCliffHight();
    for (TileVertex* near : {m_Left, m_Top, m_Right, m_Bottom}) {
        if (near) {
            near->checkCliffHight();
        }
    }
    // The diagonals are reached through the left and right vertices, so a missing side leaves out
    // both of its diagonals.
    for (TileVertex* side : {m_Left, m_Right}) {
        if (!side) {
            continue;
        }
        for (TileVertex* near : {side->m_Top, side->m_Bottom}) {
            if (near) {
                near->checkCliffHight();
            }
        }
    }
}

void TileVertex::SetSlope(std::uint16_t Slope)
{
    KEST_CHECK(Slope <= 3 && "Slope must less than 4");
    if (Slope == m_Slope) {
        return;
    }
    m_Slope = Slope;
    // Only slope 2 raises the vertex: on layer 2 it gives 320, the other slopes 256.
    m_Height = Slope == 2 ? (float(m_Layer) + 0.5f) * kLayerHeight : float(m_Layer) * kLayerHeight;
}

namespace {
bool drawn(const Tile* tile)
{
    return tile && tile->SurfaceVisible();
}
} // namespace

namespace {
// Ogre's vector arithmetic, written out on three floats in its order of operations: its
// generic component loops cost more than the arithmetic, for every vertex of every page.
struct Sum {
    float x = 0, y = 0, z = 0;
    // += (a - p) x (b - p), or (p - a) x (p - b) when fromP.
    void addCross(const Ogre::Vector3& p, const Ogre::Vector3& a, const Ogre::Vector3& b, bool fromP)
    {
        const float ax = fromP ? p.x - a.x : a.x - p.x, ay = fromP ? p.y - a.y : a.y - p.y,
                    az = fromP ? p.z - a.z : a.z - p.z;
        const float bx = fromP ? p.x - b.x : b.x - p.x, by = fromP ? p.y - b.y : b.y - p.y,
                    bz = fromP ? p.z - b.z : b.z - p.z;
        // Reversing both edges with fromP leaves the product's direction unchanged, because the
        // two signs cancel.
        x += ay * bz - az * by;
        y += az * bx - ax * bz;
        z += ax * by - ay * bx;
    }
};
} // namespace

Ogre::Vector3 TileVertex::normalAt(const Ogre::Vector3& p, const Ogre::Vector3* left,
                                   const Ogre::Vector3* top, const Ogre::Vector3* right,
                                   const Ogre::Vector3* bottom)
{
    // The pairs are ordered so that flat ground yields products pointing up. If only right and top
    // are given and right lies 64 higher, the sum is (-4096, 4096, 0), which becomes about (-0.71,
    // 0.71, 0). A single neighbour forms no pair and gives straight up.
    Sum sum;
    if (left && top) {
        sum.addCross(p, *top, *left, true);
    }
    if (left && bottom) {
        sum.addCross(p, *left, *bottom, false);
    }
    if (right && top) {
        sum.addCross(p, *right, *top, false);
    }
    if (right && bottom) {
        sum.addCross(p, *bottom, *right, false);
    }
    if (sum.x == 0 && sum.y == 0 && sum.z == 0) {
        return Ogre::Vector3::UNIT_Y;
    }
    Ogre::Vector3 normal(sum.x, sum.y, sum.z);
    const float length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
    // Squaring very small components can underflow to 0, and dividing by that length would give
    // infinity.
    if (length > 0.0f) {
        const float inverse = 1.0f / length;
        normal.x *= inverse;
        normal.y *= inverse;
        normal.z *= inverse;
    }
    return normal;
}

void TileVertex::CalculateNormals()
{
    // A neighbour counts only if at least one of the two tiles sharing the edge to it is drawn. If
    // only the right-bottom tile is drawn, right and bottom remain and one product sets the
    // normal.
    const bool useTop = m_Top && (drawn(m_LeftTopTile) || drawn(m_RightTopTile));
    const bool useLeft = m_Left && (drawn(m_LeftTopTile) || drawn(m_LeftBottomTile));
    const bool useRight = m_Right && (drawn(m_RightTopTile) || drawn(m_RightBottomTile));
    const bool useBottom = m_Bottom && (drawn(m_LeftBottomTile) || drawn(m_RightBottomTile));
    const Ogre::Vector3 left = useLeft ? m_Left->GetPosition() : Ogre::Vector3::ZERO;
    const Ogre::Vector3 top = useTop ? m_Top->GetPosition() : Ogre::Vector3::ZERO;
    const Ogre::Vector3 right = useRight ? m_Right->GetPosition() : Ogre::Vector3::ZERO;
    const Ogre::Vector3 bottom = useBottom ? m_Bottom->GetPosition() : Ogre::Vector3::ZERO;
    m_Normal = normalAt(GetPosition(), useLeft ? &left : nullptr, useTop ? &top : nullptr,
                        useRight ? &right : nullptr, useBottom ? &bottom : nullptr);
}

void TileVertex::GetVertexBuffData(PosNormalColorVB& out) const
{
    out.position = GetPosition();
    out.normal = m_Normal;
    if (isEdge()) {
        m_Diffuse.a = 0;
    }
    out.colour = packColour(m_Diffuse);
}

void TileVertex::GetVertexSeaBuffData(StandardVB& out) const
{
    const float depth = m_SeaHeight - m_Height;
    out.position = Ogre::Vector3(float(m_X) * kTileSize, m_SeaHeight, float(m_Y) * kTileSize);
    out.normal = Ogre::Vector3::UNIT_Y;
    // Opacity grows from 0 at the shoreline to 1 at depth 50, while the tint starts at depth 15
    // and is full at 65. At depth 25, a is 0.5 and b is 0.2, so a sea colour component of 0
    // becomes 0.8. Ground above the sea gives 0 for both.
    const float a = std::clamp(depth * 0.02f, 0.0f, 1.0f);
    const float b = std::clamp(depth * 0.02f - 0.3f, 0.0f, 1.0f);
    Ogre::ColourValue colour(1 - (1 - m_SeaColour.r) * b, 1 - (1 - m_SeaColour.g) * b,
                             1 - (1 - m_SeaColour.b) * b, isEdge() ? 0.0f : a);
    out.colour = packColour(colour);
}

void TileVertex::GetVertexHighlightBuffData(PosColorVB& out) const
{
    out.position = GetPosition();
    out.colour = packColour(m_Highlight);
}

void TileVertex::GetVertexShadowBuffData(PosUvVB& out) const
{
    out.position = GetPosition();
}

std::size_t TileVertex::GetUVSize()
{
    return Ogre::VertexElement::getTypeSize(Ogre::VET_FLOAT2);
}

} // namespace Kest
