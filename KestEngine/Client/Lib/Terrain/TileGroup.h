#pragma once

#include "Tile.h"
#include "TileVertex.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Kest {

class TilePageMesh;

// One tile drawn by a mesh: its name pair (custom pair, else the cliff pattern and set).
struct TileCliffData {
    std::string name;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::int16_t layer = 0;
    std::string second;
};

// A block of tiles with the vertices at their corners. Built beside its left and top
// neighbours, it shares their border vertices, so an edit on the border reaches both.
// Coordinates are local: vertex (x, y) is column x, row y; tile (x, y) has vertex (x, y) as
// its left-top corner.
//
// A border vertex taken from a neighbour is that neighbour's object: the neighbours a group
// is built beside outlive it (the floor frees its pages in the reverse order of building).
class TileGroup {
public:
    struct MoveAbleType {
        std::int32_t kind = 0;
        float height = 0;
    };
    static_assert(sizeof(MoveAbleType) == 8, "walk cells are stored as 8 bytes");
    using UnMoveAbleEmun = int;

    TileGroup(std::uint16_t width, std::uint16_t height, TileGroup* left, TileGroup* top);
    TileGroup(const TileGroup&) = delete;
    TileGroup& operator=(const TileGroup&) = delete;
    virtual ~TileGroup() = default;

    virtual std::uint16_t XAxisSize() const;
    virtual std::uint16_t YAxisSize() const;
    virtual int Width() const { return XAxisSize() - 1; }
    virtual int Height() const { return YAxisSize() - 1; }
    virtual void CalculateNormals();
    virtual void GetVerticesBuffData(std::vector<PosNormalColorVB>& out) const;
    virtual void GetVerticesSeaBuffData(std::vector<StandardVB>& out);
    virtual void GetVerticesHighlightBuffData(std::vector<PosColorVB>& out) const;
    virtual TileVertex* GetTileVertex(std::uint16_t x, std::uint16_t y) const;
    virtual void GetFaces(std::vector<std::uint16_t>& out) const;
    virtual void GetSeaFaces(std::vector<std::uint16_t>& out) const;
    virtual void GetUV(std::uint16_t slotCount, std::map<std::uint16_t, std::vector<Ogre::Vector2>>& out,
                       bool reseed);
    virtual void GetTiledUV(std::vector<Ogre::Vector2>& out, std::uint16_t tilesPerUnit) const;
    virtual Tile* GetTile(std::uint16_t x, std::uint16_t y) const;
    virtual float GetHeight(float x, float z, UnMoveAbleEmun kind) const;
    virtual Ogre::Vector3 GetNormal(float x, float z) const;
    virtual bool IsHaveSurfaceIndex(std::uint16_t surface) const;
    virtual void UpdateCliffs();
    virtual void GetCliffs(std::vector<TileCliffData>& out) const;
    virtual void setMoveAble(std::uint16_t cx, std::uint16_t cy, const MoveAbleType& cell);
    virtual const MoveAbleType& getMoveAble(std::uint16_t cx, std::uint16_t cy) const;

    TileGroup* GetLeftNear() const { return m_Left; }
    TileGroup* GetTopNear() const { return m_Top; }
    TileGroup* GetRightNear() const { return m_Right; }
    TileGroup* GetBottomNear() const { return m_Bottom; }
    int TileCount() const;
    // The terrain page this group is, or null for a plain group: an edit asks it of every
    // owner of a vertex, so it is a stored pointer rather than a cast.
    TilePageMesh* pageMesh() const { return m_PageMesh; }

protected:
    // Grids column by column: vertex (x, y) at x * YAxisSize() + y, tile (x, y) at
    // x * Height() + y, walk cell (cx, cy) at cx * 2 * Height() + cy. A floor loads and
    // frees its pages whenever a scene is entered, so tiles and vertices are a few arrays a
    // group rather than an allocation each.
    std::vector<TileVertex> m_OwnVertices;
    std::vector<TileVertex*> m_VertexGrid;
    std::vector<Tile> m_TileGrid;
    std::vector<MoveAbleType> m_MoveAbleGrid;
    std::uint16_t m_XSize = 0;
    std::uint16_t m_YSize = 0;
    std::map<std::uint16_t, std::int32_t> m_SurfaceUse;
    std::int32_t m_HighlightCount = 0;
    TileGroup* m_Left;
    TileGroup* m_Top;
    TileGroup* m_Right = nullptr;
    TileGroup* m_Bottom = nullptr;
    TilePageMesh* m_PageMesh = nullptr;
};

} // namespace Kest
