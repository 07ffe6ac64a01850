// The batch edits of a terrain page and the rebuild at the end of a batch.
#include "AssertionFailure.h"
#include "TerraSceneManager.h"
#include "TilePageMesh.h"

#include <algorithm>
#include <cmath>

namespace Kest {

namespace {
// Ogre's equality covers all four components and Black has alpha 1, so (0, 0, 0, 0) does not count
// as black here.
bool isBlack(const Ogre::ColourValue& colour)
{
    return colour == Ogre::ColourValue::Black;
}
} // namespace

// The setters reach this through editedVertex and EndUpdate calls it directly, so both need a
// BeginUpdate that has not yet been closed.
void TilePageMesh::requireBatch() const
{
    KEST_CHECK(m_beBegin && "Please call BeginUpdate() first.");
}

TileVertex* TilePageMesh::editedVertex(std::uint16_t x, std::uint16_t y) const
{
    requireBatch();
    TileVertex* vertex = GetTileVertex(x, y);
    KEST_CHECK(vertex && "The vertex lies outside the page.");
    return vertex;
}

// Vertex coordinates count across the whole terrain. Subtracting the page's tile offset gives the
// place within this page: with an offset of 64, a vertex at X 70 is column 6. The same vertex has
// another local place in a neighbouring page, so the result must be used only with the page it was
// asked from.
std::pair<std::uint16_t, std::uint16_t> TilePageMesh::localCoordinates(const TileVertex& vertex) const
{
    return {std::uint16_t(std::trunc(float(vertex.X()) - m_TileOffsetX)),
            std::uint16_t(std::trunc(float(vertex.Y()) - m_TileOffsetY))};
}

// A border vertex belongs to several groups, so an edit must reach each page that shows it. The
// result pairs each page with the vertex's place in that page's own coordinates. Groups without a
// page mesh are skipped, and the fixed array's size caps the count.
TilePageMesh::OwnerPages TilePageMesh::ownerPages(const TileVertex& vertex) const
{
    OwnerPages pages;
    for (TileGroup* group : vertex.GetGroupOwners()) {
        TilePageMesh* page = group->pageMesh();
        if (page && pages.count < pages.pages.size()) {
            const auto [x, y] = page->localCoordinates(vertex);
            pages.pages[pages.count++] = {page, x, y};
        }
    }
    return pages;
}

// The marks are stored in the owning pages and taken up by each page's own EndUpdate. Ending the
// batch of one page does not rebuild its neighbours.
void TilePageMesh::markInOwners(const TileVertex& vertex, std::uint8_t changes)
{
    for (const OwnerPage& owner : ownerPages(vertex)) {
        owner.page->markChanged(owner.x, owner.y, changes);
    }
}

// Changes are recorded twice: as page-wide bits, which decide the stages EndUpdate runs, and as
// bits per vertex, which tell those stages where to work. A sea change has only the page-wide bit,
// since the sea is rebuilt as a whole.
void TilePageMesh::markChanged(std::uint16_t x, std::uint16_t y, std::uint8_t changes)
{
    m_PendingChanges |= changes;
    const std::uint8_t perVertex = changes & (kNormalChanged | kVertexChanged);
    const std::size_t columns = XAxisSize();
    const std::size_t rows = YAxisSize();
    // A place outside the page has no vertex to rebuild.
    if (perVertex == 0 || x >= columns || y >= rows) {
        return;
    }
    // The array gets its size at the first per-vertex mark, or when the page's dimensions no
    // longer match it; earlier marks are dropped then.
    if (m_VertexChanges.size() != columns * rows) {
        m_VertexChanges.assign(columns * rows, 0);
    }
    // Vertices are stored column by column: with 17 rows, (2, 3) is at 2 * 17 + 3 = 37.
    // takeChanged reverses this with 37 / 17 = 2 and 37 % 17 = 3, so the two must change together.
    m_VertexChanges[std::size_t(x) * rows + y] |= perVertex;
}

// Visits the vertices marked with one kind of change and clears only that bit. A vertex marked for
// both normal and record therefore keeps its record mark after the normal pass. The bits are
// cleared before apply runs.
template <typename Apply> void TilePageMesh::takeChanged(std::uint8_t change, Apply apply)
{
    m_PendingChanges &= std::uint8_t(~change);
    const std::size_t rows = YAxisSize();
    for (std::size_t i = 0; i < m_VertexChanges.size(); ++i) {
        if (m_VertexChanges[i] & change) {
            m_VertexChanges[i] &= std::uint8_t(~change);
            apply(std::uint16_t(i / rows), std::uint16_t(i % rows));
        }
    }
}

// The static objects' batch opens with the page's and is closed again in EndUpdate, so the two
// calls must stay paired.
void TilePageMesh::BeginUpdate()
{
    KEST_CHECK(m_Initialized && "Must call Initialize() befor BeginUpdate()");
    m_beBegin = true;
    m_StaticObjects.BeginUpdate();
}

void TilePageMesh::SetSurface(std::uint16_t x, std::uint16_t y, std::uint16_t surface)
{
    TileVertex* vertex = editedVertex(x, y);
    // The old surface is read before it is overwritten, because the owner pages need both values
    // to adjust their use counts.
    const std::uint16_t previous = vertex->GetSurface();
    vertex->SetSurface(surface);
    if (m_Initialized) {
        for (const OwnerPage& owner : ownerPages(*vertex)) {
            owner.page->AddVertexToUVUpdateList(vertex, previous);
        }
    }
}

// Moves one use from the old surface to the new one and queues the tiles that touch the vertex.
// Tiles are queued even when the surface stays the same.
void TilePageMesh::AddVertexToUVUpdateList(TileVertex* vertex, std::uint16_t previous)
{
    const std::uint16_t current = vertex->GetSurface();
    if (previous != current) {
        --m_SurfaceUse[previous];
        ++m_SurfaceUse[current];
        // The overlay is last: a surface index beyond the materials has no renderable.
        const std::size_t surfaces = m_Renderables.empty() ? 0 : m_Renderables.size() - 1;
        if (previous < surfaces) {
            m_Renderables[previous].active = IsHaveSurfaceIndex(previous);
        }
        if (current < surfaces) {
            m_Renderables[current].active = true;
        }
    }
    const auto [lx, ly] = localCoordinates(*vertex);
    const int w = Width(), h = Height();
    const auto add = [this](int tx, int ty) { m_UVUpdateList.emplace(std::uint16_t(tx), std::uint16_t(ty)); };
    // A vertex at (3, 5) touches tiles (3, 5), (3, 4), (2, 5) and (2, 4). The bounds drop those
    // beyond the page: (0, 0) queues only tile (0, 0), and a vertex at lx == w queues only tiles
    // in column w - 1.
    if (lx < w && ly < h) {
        add(lx, ly);
    }
    if (lx < w && ly > 0) {
        add(lx, ly - 1);
    }
    if (lx > 0 && ly < h) {
        add(lx - 1, ly);
    }
    if (lx > 0 && ly > 0) {
        add(lx - 1, ly - 1);
    }
}

// A vertex's normal is computed from its straight neighbours' positions, so moving one vertex
// alters up to five normals; diagonal ones are unaffected. The record is marked too, because it
// holds a copy of the normal.
void TilePageMesh::AddVertexToNormalUpdateList(TileVertex* vertex)
{
    for (TileVertex* v : {vertex, vertex->GetLeftVertex(), vertex->GetTopVertex(), vertex->GetRightVertex(),
                          vertex->GetBottomVertex()}) {
        if (v) {
            markInOwners(*v, kNormalChanged | kVertexChanged);
        }
    }
}

void TilePageMesh::SetHeight(std::uint16_t x, std::uint16_t y, float height)
{
    TileVertex* vertex = editedVertex(x, y);
    // The vertex may settle at another height than the one passed, since its cliff rule runs after
    // the assignment. The code below therefore only announces the change and does not pass the
    // height on.
    vertex->SetHeight(height, true);
    if (!m_Initialized) {
        return;
    }
    // What stands on the terrain follows it, once per page that shows the vertex; the sea
    // of each is rebuilt.
    auto* terra = dynamic_cast<TerraSceneManager*>(m_SceneManager);
    for (const OwnerPage& owner : ownerPages(*vertex)) {
        owner.page->markChanged(owner.x, owner.y, kSeaChanged);
        if (terra) {
            terra->getDynamicRootNode().NotifyHeightChanged(owner.page->m_OriginX + float(owner.x) * 64,
                                                            owner.page->m_OriginZ + float(owner.y) * 64);
        }
        // The static objects are given terrain-wide coordinates, unlike the marks above, which use
        // the page's local ones.
        owner.page->m_StaticObjects.NotifyHeightChanged(vertex->X(), vertex->Y());
    }
    AddVertexToNormalUpdateList(vertex);
}

void TilePageMesh::SetSea(std::uint16_t x, std::uint16_t y, float seaHeight,
                          const Ogre::ColourValue& seaColour)
{
    TileVertex* vertex = editedVertex(x, y);
    vertex->SetSea(seaHeight, seaColour);
    if (m_Initialized) {
        markInOwners(*vertex, kSeaChanged);
    }
}

void TilePageMesh::SetDiffuse(std::uint16_t x, std::uint16_t y, const Ogre::ColourValue& colour)
{
    TileVertex* vertex = editedVertex(x, y);
    vertex->SetDiffuse(colour);
    if (m_Initialized) {
        // Colour affects neither position nor normal, so only the vertex record has to be written
        // again.
        markInOwners(*vertex, kVertexChanged);
    }
}

void TilePageMesh::SetHighlight(std::uint16_t x, std::uint16_t y, const Ogre::ColourValue& colour)
{
    TileVertex* vertex = editedVertex(x, y);
    // The count follows the number of highlighted vertices, so it moves only when a vertex passes
    // between black and another colour. Changing red to green leaves it alone. The old colour must
    // be compared before it is replaced.
    if (isBlack(vertex->GetHighlight()) && !isBlack(colour)) {
        ++m_HighlightCount;
    } else if (!isBlack(vertex->GetHighlight()) && isBlack(colour)) {
        --m_HighlightCount;
    }
    // No highlight geometry is built (see ReWriteHighlight), so a batch has nothing of it
    // to rebuild.
    vertex->SetHighlight(colour);
}

// Queues the up to four tiles around the vertex, each with the page that owns it, which may be a
// neighbour. A tile is named by its left-top vertex in that page's coordinates, the form EndUpdate
// passes to GetTile.
void TilePageMesh::queueCliffTiles(const TileVertex& vertex)
{
    for (Tile* tile : {vertex.GetLeftTopTile(), vertex.GetLeftBottomTile(), vertex.GetRightTopTile(),
                       vertex.GetRightBottomTile()}) {
        if (!tile) {
            continue;
        }
        TileGroup* owner = tile->GetGroupOwner();
        TilePageMesh* page = owner ? owner->pageMesh() : nullptr;
        if (!page) {
            continue;
        }
        page->m_CliffUpdateList.insert(page->localCoordinates(*tile->GetLefToptVertex()));
    }
}

// Refuses, without any change, a layer more than one step from any of the eight neighbours: beside
// a neighbour on layer 0, layer 1 is accepted and layer 2 is not.
void TilePageMesh::SetCliff(std::uint16_t x, std::uint16_t y, std::int16_t layer, std::uint16_t layerType)
{
    TileVertex* vertex = editedVertex(x, y);
    for (const TileVertex* near :
         {vertex->GetLeftVertex(), vertex->GetTopVertex(), vertex->GetRightVertex(),
          vertex->GetBottomVertex(), vertex->GetLeftTopVertex(), vertex->GetLeftBottomVertex(),
          vertex->GetRightTopVertex(), vertex->GetRightBottomVertex()}) {
        if (near && std::abs(int(near->GetLayer()) - int(layer)) > 1) {
            return;
        }
    }
    vertex->SetLayer(layer, layerType, true);
    if (m_Initialized) {
        queueCliffTiles(*vertex);
        // SetLayer leaves the height alone where all neighbours share the new layer, so it is set
        // here: layer 2 gives 256. The call also marks the sea and normals and notifies what
        // stands on the terrain.
        SetHeight(x, y, float(vertex->GetLayer()) * TileVertex::kLayerHeight);
    }
}

// The vertex's height may change here without a direct mark. The queued tiles cover that, because
// EndUpdate marks the corners of each cliff tile for new normals and records.
void TilePageMesh::SetSlope(std::uint16_t x, std::uint16_t y, std::uint16_t slope)
{
    TileVertex* vertex = editedVertex(x, y);
    vertex->SetSlope(slope);
    if (m_Initialized) {
        queueCliffTiles(*vertex);
    }
}

namespace {
// Writes the record into the up to four per-tile copies of vertex (x, y): the left-top
// corner of tile (x, y), the left-bottom of (x, y - 1), the right-top of (x - 1, y) and the
// right-bottom of (x - 1, y - 1). Nothing when the array does not hold every tile.
template <typename Record>
void writeCopies(std::vector<Record>& records, int w, int h, std::uint16_t x, std::uint16_t y,
                 const Record& record)
{
    if (records.size() < std::size_t(w) * std::size_t(h) * 4) {
        return;
    }
    // Tiles are stored column by column with four records each. With h = 16, vertex (2, 3) is
    // written to 143 in tile (2, 3), 136 in (2, 2), 78 in (1, 3) and 73 in (1, 2).
    const auto at = [h](int tx, int ty) { return std::size_t(tx * h + ty) * 4; };
    if (x < w && y < h) {
        records[at(x, y) + 3] = record;
    }
    if (x < w && y > 0) {
        records[at(x, y - 1)] = record;
    }
    if (x > 0 && y < h) {
        records[at(x - 1, y) + 2] = record;
    }
    if (x > 0 && y > 0) {
        records[at(x - 1, y - 1) + 1] = record;
    }
}
} // namespace

// Only the array in memory is changed; EndUpdate uploads it once after the last vertex.
void TilePageMesh::ReWriteVectex(std::uint16_t x, std::uint16_t y)
{
    if (const TileVertex* vertex = GetTileVertex(x, y)) {
        PosNormalColorVB record;
        vertex->GetVertexBuffData(record);
        writeCopies(m_Vertices, Width(), Height(), x, y, record);
    }
}

void TilePageMesh::ReWriteHighlight(std::uint16_t x, std::uint16_t y)
{
    // No highlight geometry is built, so the array is normally empty: nothing to write.
    if (const TileVertex* vertex = GetTileVertex(x, y)) {
        PosColorVB record;
        vertex->GetVertexHighlightBuffData(record);
        writeCopies(m_HighlightVertices, Width(), Height(), x, y, record);
    }
}

void TilePageMesh::uploadUVs(std::uint16_t surface)
{
    if (surface >= m_Renderables.size() || !m_Renderables[surface].uvBuffer) {
        return;
    }
    // The write discards the buffer's old contents, so the whole array is sent even if one tile
    // changed. The length is limited to the smaller of buffer and array.
    const std::vector<Ogre::Vector2>& uvs = m_SurfaceUVs[surface];
    Ogre::HardwareVertexBufferSharedPtr& buffer = m_Renderables[surface].uvBuffer;
    buffer->writeData(0, std::min(buffer->getSizeInBytes(), uvs.size() * sizeof(Ogre::Vector2)), uvs.data(),
                      true);
}

// The stages depend on their order. Cliffs come first among the geometry because they mark further
// normals and records, and normals precede the vertex records, which copy them. Stages with
// nothing pending are skipped.
void TilePageMesh::EndUpdate()
{
    requireBatch();
    const int h = Height();

    if (!m_UVUpdateList.empty()) {
        std::set<std::uint16_t> changed;
        for (const auto& [tx, ty] : m_UVUpdateList) {
            Tile* tile = GetTile(tx, ty);
            if (!tile) {
                continue;
            }
            // The tile must update its surfaces before its coordinates are read below.
            tile->UpdateSurface(true);
            const auto tileUVs = tile->GetUV();
            const std::size_t base = std::size_t(tx * h + ty) * 4;
            for (auto& [surface, uvs] : m_SurfaceUVs) {
                // An array too short to hold this tile is left untouched.
                if (uvs.size() < base + 4) {
                    continue;
                }
                const auto found = tileUVs.find(surface);
                for (std::size_t i = 0; i < 4; ++i) {
                    // A surface the tile does not use gets (2, 2) at all four corners, replacing
                    // coordinates from an earlier edit. Only surfaces with a value that really
                    // differs are uploaded.
                    const Ogre::Vector2 uv = found != tileUVs.end() ? found->second[i] : Ogre::Vector2(2, 2);
                    if (uvs[base + i] != uv) {
                        uvs[base + i] = uv;
                        changed.insert(surface);
                    }
                }
            }
        }
        for (std::uint16_t surface : changed) {
            uploadUVs(surface);
        }
        m_UVUpdateList.clear();
    }

    if (!m_CliffUpdateList.empty()) {
        m_CliffMergeMesh.BeginUpdate();
        for (const auto& [tx, ty] : m_CliffUpdateList) {
            Tile* tile = GetTile(tx, ty);
            if (!tile) {
                continue;
            }
            const std::string name = mergeName(tx, ty);
            // The old mesh goes first, so a tile that no longer has a cliff simply ends up without
            // one and a changed tile can reuse its name.
            if (m_CliffMergeMesh.MeshExist(name)) {
                m_CliffMergeMesh.DelMesh(name);
            }
            tile->UpdateCliff();
            std::string base, type;
            if (tile->GetCustomMeshName(base, type)) {
                const CliffDefine* define = cliffDefine(type);
                boost::shared_ptr<MergeableMesh> mesh;
                // The mesh stays null when the cliff type has no definition, and the tile is then
                // cleared. A mesh that is not null thus implies a definition, which define->second
                // below relies on.
                if (define) {
                    const std::array<Ogre::Vector3, 4> corners = cornerNormals(*tile);
                    mesh = GetCliffMesh(base + ".mesh", define->first, corners.data());
                }
                if (!mesh) {
                    tile->clearMesh();
                } else {
                    tile->SetCustomMesh(mesh);
                    m_CliffMergeMesh.AddMesh(name, mesh, tileOrigin(tx, ty, tile->GetLayer()),
                                             Ogre::Quaternion::IDENTITY, Ogre::Vector3::UNIT_SCALE,
                                             define->second);
                }
            }
            for (TileVertex* corner : {tile->GetLefToptVertex(), tile->GetRightTopVertex(),
                                       tile->GetLeftBottomNVertex(), tile->GetRightBottomVertex()}) {
                // SetLayer can also move the eight neighbours of the edited vertex without marking
                // them. They are all corners of the queued tiles, so marking the corners here
                // brings their new heights into the buffers.
                AddVertexToNormalUpdateList(corner);
            }
        }
        destroyCliffEntity();
        // The entity is created again only when the merged mesh reports success; otherwise the
        // page stays without a cliff entity.
        if (m_CliffMergeMesh.EndUpdate(false)) {
            createCliffEntity();
        }
        std::vector<std::uint16_t> faces;
        GetFaces(faces);
        writeIndexBuffer(faces);
        m_CliffUpdateList.clear();
    }

    if (m_PendingChanges & kNormalChanged) {
        CalculateBoxRange();
        takeChanged(kNormalChanged, [this](std::uint16_t x, std::uint16_t y) {
            if (TileVertex* vertex = GetTileVertex(x, y)) {
                // This updates the vertex object only. The record mark set along with the normal
                // mark is still there and carries the result into the buffer below.
                vertex->CalculateNormals();
            }
        });
    }

    if (m_PendingChanges & kSeaChanged) {
        m_PendingChanges &= std::uint8_t(~kSeaChanged);
        rebuildSea();
        // Every 101st rebuild redraws the coastline from the new sea.
        if (++m_SeaRebuildCount > 100) {
            m_Coastline.getChains().clear();
            if (Ogre::SceneNode* node = getParentSceneNode()) {
                m_Coastline.ReDraw(node);
            }
            m_SeaRebuildCount = 0;
        }
    }

    if (m_PendingChanges & kVertexChanged) {
        takeChanged(kVertexChanged, [this](std::uint16_t x, std::uint16_t y) { ReWriteVectex(x, y); });
        // One upload serves all changed vertices, and it sends the full array because the old
        // contents are discarded.
        if (m_VertexBuffer) {
            m_VertexBuffer->writeData(0, m_Vertices.size() * sizeof(PosNormalColorVB), m_Vertices.data(),
                                      true);
        }
    }

    m_StaticObjects.EndUpdate();
    m_beBegin = false;
}

} // namespace Kest
