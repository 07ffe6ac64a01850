#pragma once

#include "TileVertex.h"

#include <OgreColourValue.h>
#include <OgrePlane.h>
#include <OgreVector.h>

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Kest {

class MergeableMesh;
class TileGroup;

// Which surfaces meet on a tile (words 0 to 3, ascending) and the atlas cell each draws
// (words 4 to 7); 0xFFFF marks an empty word.
class TileSurface {
public:
    static const std::uint16_t TileTextureIndex[4];
    static const std::uint16_t TileRndTextureProb[5];
    static const std::uint16_t TileRndTextureIndex[5][4];
    static const std::uint16_t RndMax;
    static const unsigned int MAX_RND_GROUP;
    static const unsigned int MAX_RND_TEXTURE;
    static constexpr std::uint16_t kEmpty = 0xFFFF;

    TileSurface() { m_Words.fill(kEmpty); }

    // The base surface draws a random full-cover cell when asked to, or when it has none yet.
    void Init(std::uint16_t leftBottom, std::uint16_t rightBottom, std::uint16_t rightTop,
              std::uint16_t leftTop, bool randomize);
    // A random full-cover cell from Ogre's random source.
    static std::uint16_t RandomFullCell();

    std::uint16_t word(std::size_t i) const { return m_Words[i]; }
    void setWord(std::size_t i, std::uint16_t value) { m_Words[i] = value; }

protected:
    std::array<std::uint16_t, 8> m_Words;
};

class Tile : public TileSurface {
public:
    // Where the sea plane cuts the tile; the directions are the coastline's to fill.
    struct IntersectLine {
        Ogre::Vector3 start, end, startDirection, endDirection, startLand, endLand, faceNormal;
        Ogre::ColourValue colour;
    };

    Tile(TileVertex* leftTop, TileVertex* rightTop, TileVertex* leftBottom, TileVertex* rightBottom,
         TileGroup* owner);
    Tile(const Tile&) = default;
    Tile& operator=(const Tile&) = default;

    void UpdateSurface(bool randomize);
    bool SurfaceVisible() const { return m_SurfaceVisible; }
    std::int16_t GetLayer() const { return m_Layer; }
    void SetLayer(std::int16_t layer) { m_Layer = layer; }
    const TileSurface& GetSurface() const { return *this; }
    TileGroup* GetGroupOwner() const { return m_Owner; }
    static unsigned GetVertexCount() { return 4; }
    TileVertex* GetLefToptVertex() const { return m_LeftTop; }
    TileVertex* GetLeftBottomNVertex() const { return m_LeftBottom; }
    TileVertex* GetRightTopVertex() const { return m_RightTop; }
    TileVertex* GetRightBottomVertex() const { return m_RightBottom; }
    bool HasSea() const { return m_HasSea; }

    void SetCustomMeshName(const std::string& name, const std::string& second);
    void _setCliffMeshName(const std::string& name, const std::string& second);
    // The custom pair when a custom name is set, else the cliff pair; true when the ground
    // is hidden.
    bool GetCustomMeshName(std::string& name, std::string& second) const;
    void SetCustomMesh(const boost::shared_ptr<MergeableMesh>& mesh) { m_Mesh = mesh; }
    const boost::shared_ptr<MergeableMesh>& GetCustomMesh() const { return m_Mesh; }
    void clearMesh();
    void UpdateCliff();

    static Ogre::Vector2 GetIndexUV(std::uint16_t cell);
    std::map<std::uint16_t, std::array<Ogre::Vector2, 4>> GetUV() const;
    // What GetUV holds, without the map: `use(surface, corners)` for each surface on the
    // tile, in ascending surface order. A page asks it of every tile when it is built.
    template <typename Use> void eachSurfaceUV(Use use) const
    {
        constexpr float du = 1.0f / 1024;
        constexpr float dv = 1.0f / 512;
        for (std::size_t i = 0; i < 4; ++i) {
            if (m_Words[i] == kEmpty || m_Words[i + 4] == kEmpty) {
                continue;
            }
            const Ogre::Vector2 uv = GetIndexUV(m_Words[i + 4]);
            use(m_Words[i], std::array<Ogre::Vector2, 4>{Ogre::Vector2(uv.x + du, uv.y + 0.25f - dv),
                                                         Ogre::Vector2(uv.x + 0.125f - du, uv.y + 0.25f - dv),
                                                         Ogre::Vector2(uv.x + 0.125f - du, uv.y + dv),
                                                         Ogre::Vector2(uv.x + du, uv.y + dv)});
        }
    }

    // Corner order: left-bottom, right-bottom, right-top, left-top.
    void GetVerticesBuffData(std::vector<PosNormalColorVB>& out) const;
    bool GetVerticesSeaBuffData(std::vector<StandardVB>& out);
    void GetVerticesHighlightBuffData(std::vector<PosColorVB>& out) const;
    void GetFaces(std::vector<std::uint16_t>& out, std::uint16_t base) const;
    void GetSeaFaces(std::vector<std::uint16_t>& out, std::uint16_t base) const;

    Ogre::Plane GetSeaPlanes() const;
    void PlaneIntersect(const Ogre::Plane& plane, std::vector<IntersectLine>& out) const;

private:
    // Four records in the corner order left-bottom, right-bottom, right-top, left-top.
    template <typename Record>
    void fillCorners(std::vector<Record>& out, void (TileVertex::*fill)(Record&) const) const
    {
        out.resize(4);
        (m_LeftBottom->*fill)(out[0]);
        (m_RightBottom->*fill)(out[1]);
        (m_RightTop->*fill)(out[2]);
        (m_LeftTop->*fill)(out[3]);
    }
    static void appendFaces(std::vector<std::uint16_t>& out, std::uint16_t base);
    void intersectTriangle(const Ogre::Plane& plane, const Ogre::Vector3& a0, const Ogre::Vector3& a1,
                           const Ogre::Vector3& a2, std::vector<IntersectLine>& out, bool dropPoints) const;

    TileVertex* m_LeftTop;
    TileVertex* m_LeftBottom;
    TileVertex* m_RightTop;
    TileVertex* m_RightBottom;
    TileGroup* m_Owner;
    bool m_SurfaceVisible = true;
    bool m_HasSea = false;
    std::string m_CustomName;
    std::string m_CustomSecond;
    std::string m_CliffName;
    std::string m_CliffSet;
    std::int16_t m_Layer = 0;
    boost::shared_ptr<MergeableMesh> m_Mesh;
};

} // namespace Kest
