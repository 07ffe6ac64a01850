#pragma once

#include <OgreColourValue.h>
#include <OgreVector.h>

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <cstdint>

namespace Kest {

class Tile;
class TileGroup;

// The records the page buffers hold. Colours are packed for the active render system.
struct PosNormalColorVB {
    Ogre::Vector3 position;
    Ogre::Vector3 normal;
    std::uint32_t colour;
};
struct StandardVB {
    Ogre::Vector3 position;
    Ogre::Vector3 normal;
    std::uint32_t colour;
    Ogre::Vector2 uv;
};
struct PosColorVB {
    Ogre::Vector3 position;
    std::uint32_t colour;
};
struct PosUvVB {
    Ogre::Vector3 position;
    Ogre::Vector2 uv;
};
static_assert(sizeof(PosNormalColorVB) == 28, "ground records are 28 bytes");
static_assert(sizeof(StandardVB) == 36, "sea records are 36 bytes");
static_assert(sizeof(PosColorVB) == 16, "highlight records are 16 bytes");
static_assert(sizeof(PosUvVB) == 20, "shadow records are 20 bytes");

// A colour in the packed form of the active render system (the GL order without one).
std::uint32_t packColour(const Ogre::ColourValue& colour);

// One corner of the terrain grid. Tile groups own vertices; a vertex on the border of two
// pages is one object in both, and its owner set lists both.
class TileVertex {
public:
    static constexpr float kTileSize = 64.0f;
    static constexpr float kLayerHeight = 128.0f;

    TileVertex(std::uint16_t x, std::uint16_t y, TileVertex* left, TileVertex* top);
    TileVertex(const TileVertex&) = default;
    TileVertex& operator=(const TileVertex&) = default;
    virtual ~TileVertex() = default;

    std::uint16_t X() const { return m_X; }
    std::uint16_t Y() const { return m_Y; }
    std::uint16_t GetSurface() const { return m_Surface; }
    float GetHeight() const { return m_Height; }
    std::int16_t GetLayer() const { return m_Layer; }
    std::uint16_t GetLayerType() const { return m_LayerType; }
    std::uint16_t GetSlope() const { return m_Slope; }
    const Ogre::Vector3& GetNormal() const { return m_Normal; }
    Ogre::Vector3 GetPosition() const;
    const Ogre::ColourValue& GetDiffuse() const { return m_Diffuse; }
    const Ogre::ColourValue& GetHighlight() const { return m_Highlight; }
    const Ogre::ColourValue& GetSeaColour() const { return m_SeaColour; }
    float GetSeaHeight() const { return m_SeaHeight; }

    TileVertex* GetLeftVertex() const { return m_Left; }
    TileVertex* GetTopVertex() const { return m_Top; }
    TileVertex* GetRightVertex() const { return m_Right; }
    TileVertex* GetBottomVertex() const { return m_Bottom; }
    TileVertex* GetLeftTopVertex() const { return m_Left ? m_Left->m_Top : nullptr; }
    TileVertex* GetLeftBottomVertex() const { return m_Left ? m_Left->m_Bottom : nullptr; }
    TileVertex* GetRightTopVertex() const { return m_Right ? m_Right->m_Top : nullptr; }
    TileVertex* GetRightBottomVertex() const { return m_Right ? m_Right->m_Bottom : nullptr; }

    Tile* GetLeftTopTile() const { return m_LeftTopTile; }
    Tile* GetLeftBottomTile() const { return m_LeftBottomTile; }
    Tile* GetRightTopTile() const { return m_RightTopTile; }
    Tile* GetRightBottomTile() const { return m_RightBottomTile; }
    void SetLeftTopTile(Tile* tile) { m_LeftTopTile = tile; }
    void SetLeftBottomTile(Tile* tile) { m_LeftBottomTile = tile; }
    void SetRightTopTile(Tile* tile) { m_RightTopTile = tile; }
    void SetRightBottomTile(Tile* tile) { m_RightBottomTile = tile; }

    // The groups that hold the vertex, each once, in ascending address order. A vertex lies
    // in at most four groups of a floor, so they are kept inside the vertex.
    using GroupOwners = boost::container::small_vector<TileGroup*, 4>;
    void AddGroupOwner(TileGroup* group)
    {
        auto at = std::lower_bound(m_Owners.begin(), m_Owners.end(), group);
        if (at == m_Owners.end() || *at != group) {
            m_Owners.insert(at, group);
        }
    }
    void DelGroupOwner(TileGroup* group)
    {
        auto at = std::lower_bound(m_Owners.begin(), m_Owners.end(), group);
        if (at != m_Owners.end() && *at == group) {
            m_Owners.erase(at);
        }
    }
    const GroupOwners& GetGroupOwners() const { return m_Owners; }

    void SetSurface(std::uint16_t surface) { m_Surface = surface; }
    void SetHeight(float height, bool update);
    void SetLayer(std::int16_t layer, std::uint16_t layerType, bool update);
    void SetSlope(std::uint16_t slope);
    void SetDiffuse(const Ogre::ColourValue& colour) { m_Diffuse = colour; }
    void SetHighlight(const Ogre::ColourValue& colour) { m_Highlight = colour; }
    void SetSea(float height, const Ogre::ColourValue& colour)
    {
        m_SeaHeight = height;
        m_SeaColour = colour;
    }

    void CalculateNormals();
    // The normal at p from its straight neighbours' positions, a missing or unused one null:
    // the cross products of each pair of neighbours around p, summed and normalised (up
    // where they cancel). A group computes its inner vertices' normals with it from its
    // own arrays.
    static Ogre::Vector3 normalAt(const Ogre::Vector3& p, const Ogre::Vector3* left, const Ogre::Vector3* top,
                                  const Ogre::Vector3* right, const Ogre::Vector3* bottom);
    void SetNormal(const Ogre::Vector3& normal) { m_Normal = normal; }

    // An edge vertex (a straight neighbour missing) keeps diffuse alpha 0 from then on.
    void GetVertexBuffData(PosNormalColorVB& out) const;
    void GetVertexSeaBuffData(StandardVB& out) const;
    void GetVertexHighlightBuffData(PosColorVB& out) const;
    void GetVertexShadowBuffData(PosUvVB& out) const;

    static std::size_t GetUVSize();

protected:
    void checkCliffHight();
    bool isEdge() const { return !m_Left || !m_Top || !m_Right || !m_Bottom; }

private:
    std::uint16_t m_X;
    std::uint16_t m_Y;
    Ogre::Vector3 m_Normal{0, 1, 0};
    TileVertex* m_Left;
    TileVertex* m_Top;
    TileVertex* m_Right = nullptr;
    TileVertex* m_Bottom = nullptr;
    Tile* m_LeftTopTile = nullptr;
    Tile* m_LeftBottomTile = nullptr;
    Tile* m_RightTopTile = nullptr;
    Tile* m_RightBottomTile = nullptr;
    std::uint16_t m_Surface = 0;
    float m_Height = 0;
    std::int16_t m_Layer = 0;
    std::uint16_t m_LayerType = 0;
    std::uint16_t m_Slope = 0;
    mutable Ogre::ColourValue m_Diffuse = Ogre::ColourValue::White;
    Ogre::ColourValue m_Highlight = Ogre::ColourValue::Black;
    Ogre::ColourValue m_SeaColour = Ogre::ColourValue::Blue;
    float m_SeaHeight = -50;
    GroupOwners m_Owners;
};

} // namespace Kest
