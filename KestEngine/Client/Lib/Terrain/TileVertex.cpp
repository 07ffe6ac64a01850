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
    return Ogre::Vector3(float(m_X) * kTileSize, m_Height, float(m_Y) * kTileSize);
}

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
    m_Height = Slope == 2 ? (float(m_Layer) + 0.5f) * kLayerHeight : float(m_Layer) * kLayerHeight;
}

namespace {
bool drawn(const Tile* tile)
{
    return tile && tile->SurfaceVisible();
}
} // namespace

void TileVertex::CalculateNormals()
{
    const Ogre::Vector3 p = GetPosition();
    const bool useTop = m_Top && (drawn(m_LeftTopTile) || drawn(m_RightTopTile));
    const bool useLeft = m_Left && (drawn(m_LeftTopTile) || drawn(m_LeftBottomTile));
    const bool useRight = m_Right && (drawn(m_RightTopTile) || drawn(m_RightBottomTile));
    const bool useBottom = m_Bottom && (drawn(m_LeftBottomTile) || drawn(m_RightBottomTile));
    Ogre::Vector3 sum = Ogre::Vector3::ZERO;
    if (useLeft && useTop) {
        sum += (p - m_Top->GetPosition()).crossProduct(p - m_Left->GetPosition());
    }
    if (useLeft && useBottom) {
        sum += (m_Left->GetPosition() - p).crossProduct(m_Bottom->GetPosition() - p);
    }
    if (useRight && useTop) {
        sum += (m_Right->GetPosition() - p).crossProduct(m_Top->GetPosition() - p);
    }
    if (useRight && useBottom) {
        sum += (m_Bottom->GetPosition() - p).crossProduct(m_Right->GetPosition() - p);
    }
    if (sum == Ogre::Vector3::ZERO) {
        m_Normal = Ogre::Vector3::UNIT_Y;
    } else {
        m_Normal = sum.normalisedCopy();
    }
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
