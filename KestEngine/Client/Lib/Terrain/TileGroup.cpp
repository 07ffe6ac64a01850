/*
 * Keeps a rectangular block of terrain tiles and their corner vertices, turns it into vertex,
 * index and texture-coordinate arrays, and answers height and normal queries at a point. The
 * constructor fills the grids column by column and borrows the border vertices of the left and top
 * neighbours. The arrays for one draw come from separate methods and fit together because they
 * walk the tiles in the same order with four vertices a tile. GetUV also recounts the surfaces in
 * use, so it has to run before IsHaveSurfaceIndex can give an up-to-date answer.
 */
#include "TileGroup.h"

#include <algorithm>
#include <cmath>

namespace Kest {

TileGroup::TileGroup(std::uint16_t width, std::uint16_t height, TileGroup* left, TileGroup* top)
    : m_Left(left), m_Top(top)
{
    // At 128 x 128 tiles with four vertices a tile there are 65536 vertices, so the last index,
    // 65535, still fits the 16-bit indices of GetFaces.
    const int w = std::clamp<int>(width, 1, 128);
    const int h = std::clamp<int>(height, 1, 128);
    if (left) {
        left->m_Right = this;
    }
    if (top) {
        top->m_Bottom = this;
    }
    m_XSize = std::uint16_t(w + 1);
    m_YSize = std::uint16_t(h + 1);
    // Reserved whole: vertices and tiles point at each other, so neither array may move.
    m_OwnVertices.reserve(std::size_t(w + 1) * std::size_t(h + 1));
    m_VertexGrid.assign(std::size_t(w + 1) * std::size_t(h + 1), nullptr);
    m_TileGrid.reserve(std::size_t(w) * std::size_t(h));
    m_MoveAbleGrid.assign(std::size_t(4) * std::size_t(w) * std::size_t(h), MoveAbleType());

    // Vertex numbers run on from the neighbours: beside a left group whose last column has X 32,
    // column 0 here is that same X 32 and column 1 gets 33.
    const int x0 = left ? left->GetTileVertex(left->XAxisSize() - 1, 0)->X() : 0;
    const int y0 = top ? top->GetTileVertex(0, top->YAxisSize() - 1)->Y() : 0;
    const auto at = [h](int x, int y) { return std::size_t(x) * std::size_t(h + 1) + std::size_t(y); };
    for (int x = 0; x <= w; ++x) {
        for (int y = 0; y <= h; ++y) {
            TileVertex*& vertex = m_VertexGrid[at(x, y)];
            // The left neighbour is asked first, so corner (0, 0) comes from it when both exist.
            // Rows beyond the end of a shorter neighbour get vertices of their own.
            if (left && x == 0 && y <= left->YAxisSize() - 1) {
                vertex = left->GetTileVertex(left->XAxisSize() - 1, std::uint16_t(y));
            } else if (top && y == 0 && x <= top->XAxisSize() - 1) {
                vertex = top->GetTileVertex(std::uint16_t(x), top->YAxisSize() - 1);
            } else {
                vertex = &m_OwnVertices.emplace_back(std::uint16_t(x0 + x), std::uint16_t(y0 + y),
                                                     x > 0 ? m_VertexGrid[at(x - 1, y)] : nullptr,
                                                     y > 0 ? m_VertexGrid[at(x, y - 1)] : nullptr);
            }
            // A borrowed vertex gets this group as a further owner, so an edit on a shared border
            // can find both groups.
            vertex->AddGroupOwner(this);
            // A tile is made at its right-bottom corner, the last of its four to be reached. With
            // h = 32, vertex (2, 5) makes tile (1, 4), which lands at index 1 * 32 + 4 = 36.
            if (x > 0 && y > 0) {
                TileVertex* lt = m_VertexGrid[at(x - 1, y - 1)];
                TileVertex* rt = m_VertexGrid[at(x, y - 1)];
                TileVertex* lb = m_VertexGrid[at(x - 1, y)];
                TileVertex* rb = vertex;
                // Tile (x - 1, y - 1): made in the order of its index.
                Tile* tile = &m_TileGrid.emplace_back(lt, rt, lb, rb, this);
                lt->SetRightBottomTile(tile);
                rt->SetLeftBottomTile(tile);
                lb->SetRightTopTile(tile);
                rb->SetLeftTopTile(tile);
            }
        }
    }
    // Marks surface 0 as in use until GetUV counts by vertex. IsHaveSurfaceIndex tests for a count
    // above zero, so a count of tiles serves as well.
    m_SurfaceUse[0] = w * h;
}

std::uint16_t TileGroup::XAxisSize() const
{
    return m_XSize;
}

std::uint16_t TileGroup::YAxisSize() const
{
    return m_YSize;
}

int TileGroup::TileCount() const
{
    const int w = Width(), h = Height();
    return w < 1 || h < 1 ? 0 : w * h;
}

void TileGroup::CalculateNormals()
{
    // Inner vertices from the group's own arrays in one pass; a vertex on the group's edge
    // may have neighbours and tiles in another group and asks them itself.
    const std::size_t xs = XAxisSize(), ys = YAxisSize(), h = ys - 1;
    std::vector<Ogre::Vector3> positions(m_VertexGrid.size());
    for (std::size_t i = 0; i < m_VertexGrid.size(); ++i) {
        positions[i] = m_VertexGrid[i]->GetPosition();
    }
    std::vector<unsigned char> drawn(m_TileGrid.size());
    for (std::size_t k = 0; k < m_TileGrid.size(); ++k) {
        drawn[k] = m_TileGrid[k].SurfaceVisible() ? 1 : 0;
    }
    for (std::size_t x = 0; x < xs; ++x) {
        for (std::size_t y = 0; y < ys; ++y) {
            const std::size_t i = x * ys + y;
            if (x == 0 || y == 0 || x + 1 == xs || y + 1 == ys) {
                m_VertexGrid[i]->CalculateNormals();
                continue;
            }
            // The edge to a neighbouring vertex lies between two tiles and counts when at least
            // one of them is drawn: the vertex on the left goes with the two left tiles, the one
            // above with the two top tiles. If both are hidden, normalAt gets null for it.
            const bool leftTop = drawn[(x - 1) * h + y - 1], rightTop = drawn[x * h + y - 1];
            const bool leftBottom = drawn[(x - 1) * h + y], rightBottom = drawn[x * h + y];
            m_VertexGrid[i]->SetNormal(
                TileVertex::normalAt(positions[i], leftTop || leftBottom ? &positions[i - ys] : nullptr,
                                     leftTop || rightTop ? &positions[i - 1] : nullptr,
                                     rightTop || rightBottom ? &positions[i + ys] : nullptr,
                                     leftBottom || rightBottom ? &positions[i + 1] : nullptr));
        }
    }
}

void TileGroup::GetVerticesBuffData(std::vector<PosNormalColorVB>& out) const
{
    // Each vertex's record once, then copied to the (up to four) tiles that meet there.
    std::vector<PosNormalColorVB> records(m_VertexGrid.size());
    for (std::size_t i = 0; i < m_VertexGrid.size(); ++i) {
        m_VertexGrid[i]->GetVertexBuffData(records[i]);
    }
    const int w = Width(), h = Height();
    const std::size_t column = YAxisSize();
    // Hidden tiles get four vertices too, so tile k starts at vertex 4 * k whatever is drawn;
    // GetFaces and GetUV count on this. A 32 x 32 group expands 1089 records to 4096 vertices.
    out.resize(std::size_t(4) * TileCount());
    PosNormalColorVB* to = out.data();
    for (int x = 0; x < w; ++x) {
        const PosNormalColorVB* left = records.data() + std::size_t(x) * column;
        const PosNormalColorVB* right = left + column;
        for (int y = 0; y < h; ++y) {
            // Corner order: left-bottom, right-bottom, right-top, left-top.
            *to++ = left[y + 1];
            *to++ = right[y + 1];
            *to++ = right[y];
            *to++ = left[y];
        }
    }
}

// Tiles without sea add nothing, so the vertices are packed. GetSeaFaces moves its base in the
// same way, and the two match as long as a tile gives sea faces exactly when it gives sea
// vertices.
void TileGroup::GetVerticesSeaBuffData(std::vector<StandardVB>& out)
{
    out.clear();
    std::vector<StandardVB> four;
    for (Tile& tile : m_TileGrid) {
        if (tile.GetVerticesSeaBuffData(four)) {
            out.insert(out.end(), four.begin(), four.end());
        }
    }
}

void TileGroup::GetVerticesHighlightBuffData(std::vector<PosColorVB>& out) const
{
    out.clear();
    out.reserve(std::size_t(4) * std::size_t(TileCount()));
    std::vector<PosColorVB> four;
    for (const Tile& tile : m_TileGrid) {
        tile.GetVerticesHighlightBuffData(four);
        out.insert(out.end(), four.begin(), four.end());
    }
}

TileVertex* TileGroup::GetTileVertex(std::uint16_t x, std::uint16_t y) const
{
    // The sizes themselves, not the virtual accessors: the reader asks this of every vertex.
    if (x >= m_XSize || y >= m_YSize) {
        return nullptr;
    }
    return m_VertexGrid[std::size_t(x) * m_YSize + y];
}

Tile* TileGroup::GetTile(std::uint16_t x, std::uint16_t y) const
{
    // The sums are made in int, so a coordinate of 65535 is refused and does not wrap to 0. With
    // 33 columns of vertices, x = 32 has a vertex but no tile.
    if (x + 1 >= m_XSize || y + 1 >= m_YSize) {
        return nullptr;
    }
    return const_cast<Tile*>(&m_TileGrid[std::size_t(x) * std::size_t(m_YSize - 1) + y]);
}

void TileGroup::GetFaces(std::vector<std::uint16_t>& out) const
{
    out.clear();
    out.reserve(std::size_t(6) * TileCount());
    std::vector<std::uint16_t> six;
    std::uint16_t base = 0;
    for (const Tile& tile : m_TileGrid) {
        tile.GetFaces(six, base);
        out.insert(out.end(), six.begin(), six.end());
        // Moves on for a tile without indices as well, since GetVerticesBuffData wrote four
        // vertices for it. At 128 x 128 tiles the last base is 65532; the wrap to 0 after it is
        // not used.
        base = std::uint16_t(base + 4);
    }
}

void TileGroup::GetSeaFaces(std::vector<std::uint16_t>& out) const
{
    out.clear();
    std::vector<std::uint16_t> six;
    std::uint16_t base = 0;
    for (const Tile& tile : m_TileGrid) {
        tile.GetSeaFaces(six, base);
        if (!six.empty()) {
            out.insert(out.end(), six.begin(), six.end());
            base = std::uint16_t(base + 4);
        }
    }
}

// Fills one array a surface slot, four entries a tile; corners a surface does not cover keep (2,
// 2). An entry already in the map is not replaced by emplace, so a caller who wants fresh arrays
// clears the map first.
void TileGroup::GetUV(std::uint16_t slotCount, std::map<std::uint16_t, std::vector<Ogre::Vector2>>& out,
                      bool reseed)
{
    const std::vector<Ogre::Vector2> block(std::size_t(4) * TileCount(), Ogre::Vector2(2.0f, 2.0f));
    for (std::uint16_t s = 0; s < slotCount; ++s) {
        out.emplace(s, block);
    }
    // The coordinates of each surface by surface index: a surface beyond the material list
    // has no renderable to draw it.
    std::vector<std::vector<Ogre::Vector2>*> slots(out.empty() ? 0 : std::size_t(out.rbegin()->first) + 1,
                                                   nullptr);
    for (auto& [slot, uvs] : out) {
        slots[slot] = &uvs;
    }
    m_SurfaceUse.clear();
    std::vector<std::int32_t> uses;
    for (std::size_t k = 0; k < m_TileGrid.size(); ++k) {
        Tile& tile = m_TileGrid[k];
        tile.UpdateSurface(reseed);
        tile.eachSurfaceUV([&](std::uint16_t surface, const std::array<Ogre::Vector2, 4>& corners) {
            if (surface < slots.size() && slots[surface] && slots[surface]->size() >= 4 * (k + 1)) {
                std::copy(corners.begin(), corners.end(), slots[surface]->begin() + std::ptrdiff_t(4 * k));
            }
        });
    }
    // Counted by vertex, borrowed ones included, so a surface found only on a shared border still
    // counts as used by this group.
    for (const TileVertex* vertex : m_VertexGrid) {
        const std::uint16_t surface = vertex->GetSurface();
        if (surface >= uses.size()) {
            uses.resize(std::size_t(surface) + 1, 0);
        }
        ++uses[surface];
    }
    for (std::size_t surface = 0; surface < uses.size(); ++surface) {
        if (uses[surface] > 0) {
            m_SurfaceUse[std::uint16_t(surface)] = uses[surface];
        }
    }
}

// With n = 32, tile column 31 spans u from 31/32 to 1 and a wider group goes on above 1; with n =
// 0 the whole group spans 0 to 1 on each axis. The corner order is that of GetVerticesBuffData, so
// the same indices serve both arrays.
void TileGroup::GetTiledUV(std::vector<Ogre::Vector2>& out, std::uint16_t n) const
{
    out.clear();
    const int w = Width(), h = Height();
    const float su = n ? 1.0f / float(n) : 1.0f / float(w);
    const float sv = n ? 1.0f / float(n) : 1.0f / float(h);
    out.reserve(std::size_t(4) * TileCount());
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
            const float fx = float(x), fy = float(y);
            out.emplace_back(fx * su, (fy + 1) * sv);
            out.emplace_back((fx + 1) * su, (fy + 1) * sv);
            out.emplace_back((fx + 1) * su, fy * sv);
            out.emplace_back(fx * su, fy * sv);
        }
    }
}

float TileGroup::GetHeight(float x, float z, UnMoveAbleEmun kind) const
{
    const int w = Width(), h = Height();
    // The form !(x >= 0) also catches NaN. Points outside the group get height 0.
    if (m_VertexGrid.empty() || !(x >= 0) || x > float(w) * 64 || !(z >= 0) || z > float(h) * 64) {
        return 0.0f;
    }
    const float fx = x / 64, fz = z / 64;
    int ix = int(std::floor(fx)), iz = int(std::floor(fz));
    float u = fx - float(ix), v = fz - float(iz);
    // A point exactly on the far border, such as x = 2048 in a group 32 wide, floors to column 32,
    // which has no tile; it becomes the end of column 31.
    if (ix >= w) {
        ix = w - 1;
        u = 1.0f;
    }
    if (iz >= h) {
        iz = h - 1;
        v = 1.0f;
    }
    const std::size_t stride = YAxisSize();
    const TileVertex* const* near = m_VertexGrid.data() + std::size_t(ix) * stride + std::size_t(iz);
    const float p00 = near[0]->GetHeight();
    const float p10 = near[stride]->GetHeight();
    const float p01 = near[1]->GetHeight();
    const float p11 = near[stride + 1]->GetHeight();
    // The tile is split from left-top to right-bottom and each half is a plane. With p00 = 0, p10
    // = 10, p01 = 20, p11 = 40, the point u = 0.25, v = 0.5 is in the u <= v half: 0 + 0.5 * 20 +
    // 0.25 * 20 = 15.
    const float ground =
        u <= v ? p00 + v * (p01 - p00) + u * (p11 - p01) : p00 + u * (p10 - p00) + v * (p11 - p10);
    if (kind <= 0) {
        return ground;
    }
    // A tile has two walk cells an axis, centred at 0.25 and 0.75. This finds the cell centre at
    // or before the point and the fraction of the way to the next: in tile 3, t = 0.1 gives cell 5
    // and 0.7, t = 0.9 gives cell 7 and 0.3.
    const auto between = [](int i, float t, int& c0, float& f) {
        if (t < 0.25f) {
            c0 = 2 * i - 1;
            f = 2 * t + 0.5f;
        } else if (t < 0.75f) {
            c0 = 2 * i;
            f = 2 * t - 0.5f;
        } else {
            c0 = 2 * i + 1;
            f = 2 * t - 1.5f;
        }
    };
    int c0, r0;
    float fu, fv;
    between(ix, u, c0, fu);
    between(iz, v, r0, fv);
    const std::size_t cellColumn = std::size_t(2) * std::size_t(h);
    // The height of the cell the point lies in, whatever its kind. It stands in for neighbours
    // whose kind is above the one asked for, so their heights stay out of the blend.
    const float hc = m_MoveAbleGrid[std::size_t(2 * ix + (u < 0.5f ? 0 : 1)) * cellColumn +
                                    std::size_t(2 * iz + (v < 0.5f ? 0 : 1))]
                         .height;
    // At the outer border the blend asks for cell -1 or 2 * w; the nearest cell inside answers
    // instead.
    const auto column = [w](int c) { return std::clamp(c, 0, 2 * w - 1); };
    const auto row = [h](int r) { return std::clamp(r, 0, 2 * h - 1); };
    const auto cell = [&](int c, int r) {
        const MoveAbleType& m = m_MoveAbleGrid[std::size_t(column(c)) * cellColumn + std::size_t(row(r))];
        return m.kind <= kind ? m.height : hc;
    };
    const float h00 = cell(c0, r0), h10 = cell(c0 + 1, r0), h01 = cell(c0, r0 + 1),
                h11 = cell(c0 + 1, r0 + 1);
    const float cells = (1 - fv) * ((1 - fu) * h00 + fu * h10) + fv * ((1 - fu) * h01 + fu * h11);
    return std::max(ground, cells);
}

Ogre::Vector3 TileGroup::GetNormal(float x, float z) const
{
    // The samples stay inside the group: a step across the left or far edge would read
    // height 0 there and tilt the normal along every page border.
    const float maxX = float(Width()) * 64, maxZ = float(Height()) * 64;
    x = std::clamp(x, 0.0f, maxX);
    z = std::clamp(z, 0.0f, maxZ);
    const float xl = std::max(x - 1, 0.0f), xr = xl + 1;
    const float zf = std::min(z + 1, maxZ), zn = zf - 1;
    const float h0 = GetHeight(xr, zn, 0);
    const float h1 = GetHeight(xl, zn, 0);
    const float h2 = GetHeight(xr, zf, 0);
    const Ogre::Vector3 a = Ogre::Vector3(-1, h1 - h0, 0).normalisedCopy();
    const Ogre::Vector3 b = Ogre::Vector3(0, h2 - h0, 1).normalisedCopy();
    // This order of factors makes the normal point up: on flat ground a = (-1, 0, 0) and b = (0,
    // 0, 1) give (0, 1, 0). On a slope a and b need not be perpendicular, hence the last
    // normalising.
    return a.crossProduct(b).normalisedCopy();
}

bool TileGroup::IsHaveSurfaceIndex(std::uint16_t surface) const
{
    auto found = m_SurfaceUse.find(surface);
    return found != m_SurfaceUse.end() && found->second > 0;
}

void TileGroup::UpdateCliffs()
{
    for (Tile& tile : m_TileGrid) {
        tile.UpdateCliff();
    }
}

// Appends to the list without clearing it; the tile coordinates written are local to the group.
void TileGroup::GetCliffs(std::vector<TileCliffData>& out) const
{
    const int w = Width(), h = Height();
    out.reserve(out.size() +
                std::size_t(std::count_if(m_TileGrid.begin(), m_TileGrid.end(),
                                          [](const Tile& tile) { return !tile.SurfaceVisible(); })));
    TileCliffData data;
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
            const Tile& tile = m_TileGrid[std::size_t(x) * std::size_t(h) + std::size_t(y)];
            // A drawn tile has no names to copy: the answer is its hidden ground.
            if (!tile.SurfaceVisible() && tile.GetCustomMeshName(data.name, data.second)) {
                data.x = std::uint16_t(x);
                data.y = std::uint16_t(y);
                data.layer = tile.GetLayer();
                out.push_back(data);
            }
        }
    }
}

// Walk cells are half a tile wide, so a group 32 wide takes cx from 0 to 63. A cell outside is
// dropped without notice.
void TileGroup::setMoveAble(std::uint16_t cx, std::uint16_t cy, const MoveAbleType& cell)
{
    const int cells = 2 * (m_YSize - 1);
    if (int(cx) < 2 * (m_XSize - 1) && int(cy) < cells) {
        m_MoveAbleGrid[std::size_t(cx) * std::size_t(cells) + cy] = cell;
    }
}

const TileGroup::MoveAbleType& TileGroup::getMoveAble(std::uint16_t cx, std::uint16_t cy) const
{
    static const MoveAbleType kOutside{3, 0.0f};
    const int cells = 2 * (m_YSize - 1);
    if (int(cx) >= 2 * (m_XSize - 1) || int(cy) >= cells) {
        return kOutside;
    }
    return m_MoveAbleGrid[std::size_t(cx) * std::size_t(cells) + cy];
}

} // namespace Kest
