/*
 * Keeps a terrain as a grid of pages and routes each request, by vertex, tile, cell or world
 * position, to the page that holds it. Resize builds the grid, and Initialize then hooks the pages
 * into the scene with the materials and cliffs gathered beforehand; Finalize unhooks them and
 * Clear deletes them. The initialised flag gates the set-up calls: materials, cliffs and sea
 * defaults change only while it is off. Tiles and cells belong to a single page, but a vertex on a
 * page border is shared, so vertex lookups share one rule that picks the lower page. Height edits
 * reach the cached bounding boxes only when EndUpdate recalculates them.
 */
#include "TileFloor.h"

#include "AssertionFailure.h"
#include "KestUtil.h"
#include "MergeableMesh.h"
#include "OpcodeManager.h"
#include "TerraPageName.h"
#include "TerraSceneManager.h"

#include <OgreMaterialManager.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

#include <cmath>

namespace Kest {

namespace {

// World units along one tile side, so a full page of 32 tiles spans 2048 units.
constexpr float kTile = 64;
constexpr int kPageTiles = 32;
// In double: 0.0001 below 4096 is lost in float, and the far border would find no page.
constexpr double kBorderNudge = 0.0001;
// Positions on or beyond the floor's edge are pulled this far inside, so that dividing by the tile
// size gives an index within the last tile rather than one past it.
constexpr float kEdgeInset = 0.001f;

// Lives at namespace scope because getMoveAble returns a reference, which must stay valid after
// the call.
const TileGroup::MoveAbleType kOffFloorCell{3, 0.0f};

} // namespace

TileFloor::TileFloor(const AString& name) : m_Name(name.getString()) {}

// Inside a destructor the virtual calls to Clear, and from there to Finalize, resolve to this
// class's versions; an override in a derived class does not run here.
TileFloor::~TileFloor()
{
    Clear();
}

// Visits column by column, px outermost and py within it; this is the page grid order that lookups
// by name and collected lists depend on. There is no early exit, and the visitor is taken by
// value, so results must go through reference captures. Pages are handed out mutable even from
// const methods, since the grid stores plain pointers.
template <typename Visit> void TileFloor::eachPage(Visit visit) const
{
    for (const auto& column : m_Pages) {
        for (TilePageMesh* page : column) {
            visit(*page);
        }
    }
}

// An edit outside the floor finds no page and is dropped silently. Vertex 32 goes to page 0 as
// local 32, and vertex 33 to page 1 as local 1; local 0 therefore occurs only on the floor's own
// left or top edge.
template <typename Edit> void TileFloor::forward(std::uint16_t x, std::uint16_t y, Edit edit)
{
    TilePageMesh* page = GetMesh(float(x) * kTile, float(y) * kTile);
    if (!page) {
        return;
    }
    // Pages are at most 32 wide, so the local coordinates fit; the page column comes from
    // the lookup, which sends a border vertex to the lower page.
    const std::uint16_t px = std::uint16_t((x > 0 ? x - 1 : 0) / kPageTiles);
    // This division must agree with the nudged one in GetMesh. If only one of them changed, a
    // border vertex would get local coordinates that belong to a different page than the one
    // found.
    const std::uint16_t py = std::uint16_t((y > 0 ? y - 1 : 0) / kPageTiles);
    edit(*page, std::uint16_t(x - kPageTiles * px), std::uint16_t(y - kPageTiles * py));
}

void TileFloor::BeginUpdate()
{
    eachPage([](TilePageMesh& page) { page.BeginUpdate(); });
}

void TileFloor::SetSurface(std::uint16_t x, std::uint16_t y, std::uint16_t surface)
{
    forward(x, y, [&](TilePageMesh& page, std::uint16_t lx, std::uint16_t ly) {
        page.SetSurface(lx, ly, surface);
    });
}

void TileFloor::SetHeight(std::uint16_t x, std::uint16_t y, float height)
{
    forward(x, y,
            [&](TilePageMesh& page, std::uint16_t lx, std::uint16_t ly) { page.SetHeight(lx, ly, height); });
}

void TileFloor::SetSea(std::uint16_t x, std::uint16_t y, float seaHeight, const Ogre::ColourValue& seaColour)
{
    forward(x, y, [&](TilePageMesh& page, std::uint16_t lx, std::uint16_t ly) {
        page.SetSea(lx, ly, seaHeight, seaColour);
    });
}

void TileFloor::SetDiffuse(std::uint16_t x, std::uint16_t y, const Ogre::ColourValue& colour)
{
    forward(x, y,
            [&](TilePageMesh& page, std::uint16_t lx, std::uint16_t ly) { page.SetDiffuse(lx, ly, colour); });
}

void TileFloor::SetHighlight(std::uint16_t x, std::uint16_t y, const Ogre::ColourValue& colour)
{
    forward(x, y, [&](TilePageMesh& page, std::uint16_t lx, std::uint16_t ly) {
        page.SetHighlight(lx, ly, colour);
    });
}

void TileFloor::SetCliff(std::uint16_t x, std::uint16_t y, std::int16_t layer, std::uint16_t layerType)
{
    forward(x, y, [&](TilePageMesh& page, std::uint16_t lx, std::uint16_t ly) {
        page.SetCliff(lx, ly, layer, layerType);
    });
}

void TileFloor::SetSlope(std::uint16_t x, std::uint16_t y, std::uint16_t slope)
{
    forward(x, y,
            [&](TilePageMesh& page, std::uint16_t lx, std::uint16_t ly) { page.SetSlope(lx, ly, slope); });
}

void TileFloor::EndUpdate()
{
    eachPage([](TilePageMesh& page) { page.EndUpdate(); });
    // Runs after every page has ended its update, so the boxes are merged from finished pages and
    // only once per batch of edits.
    CalculateBoxRange();
}

void TileFloor::Clear()
{
    // Finalize walks the grid, so it has to run while the pages still exist.
    if (m_Initialized) {
        Finalize();
    }
    // Last built first: a page holds border vertices of its left and top neighbours.
    for (auto column = m_Pages.rbegin(); column != m_Pages.rend(); ++column) {
        for (auto page = column->rbegin(); page != column->rend(); ++page) {
            delete *page;
        }
    }
    // Only the grid, the size and the boxes are reset. The material list, cliff list and sea
    // material name survive, so a Resize does not require them to be added again.
    m_Pages.clear();
    m_Width = 0;
    m_Height = 0;
    m_TerraBox.setNull();
    m_ObjectBox.setNull();
}

// Existing pages are discarded even when the new size is rejected, which leaves an empty floor.
void TileFloor::Resize(int width, int height)
{
    Clear();
    if (width <= 0 || height <= 0) {
        return;
    }
    // Both sizes turn positive together here and return to zero together in Clear, which is why
    // other methods may test the width alone for an empty floor.
    m_Width = width;
    m_Height = height;
    // 0.03125 is 1/32. A width of 70 gives ceil(2.1875) = 3 pages, the last 70 - 64 = 6 tiles
    // wide; a width of 64 gives exactly 2, the last a full 32.
    const auto pagesX = std::uint16_t(std::ceil(float(width) * 0.03125f));
    const auto pagesY = std::uint16_t(std::ceil(float(height) * 0.03125f));
    const int lastW = width - kPageTiles * (pagesX - 1);
    const int lastH = height - kPageTiles * (pagesY - 1);
    m_Pages.resize(pagesX);
    for (std::uint16_t px = 0; px < pagesX; ++px) {
        for (std::uint16_t py = 0; py < pagesY; ++py) {
            const std::string name = terrainPageName(m_Name, px, py);
            const auto w = std::uint16_t(px + 1 == pagesX ? lastW : kPageTiles);
            const auto h = std::uint16_t(py + 1 == pagesY ? lastH : kPageTiles);
            // Column-by-column building guarantees that the left and top neighbours already exist
            // when a page is constructed.
            TileGroup* left = px > 0 ? m_Pages[px - 1][py] : nullptr;
            TileGroup* top = py > 0 ? m_Pages[px][py - 1] : nullptr;
            auto* page = new TilePageMesh(name, w, h, left, top);
            page->setPagePosition(px, py);
            m_Pages[px].push_back(page);
        }
    }
}

void TileFloor::Initialize(Ogre::SceneNode* parent)
{
    // Makes a repeated call start afresh: pages attached by an earlier Initialize are detached
    // before they are attached again.
    Finalize();
    KEST_CHECK_AS(parent, parentNode);
    m_Parent = parent;
    eachPage([this](TilePageMesh& page) { page._checkCustomMesh(m_Cliffs); });
    Ogre::SceneManager* scene = parent->getCreator();
    auto* terra = dynamic_cast<TerraSceneManager*>(scene);
    eachPage([&](TilePageMesh& page) {
        // Long loads keep the host's window responsive through its listener.
        if (terra && terra->mLoadListener) {
            terra->mLoadListener->onLoading(1);
        }
        // A node of the page's name may remain from an earlier Initialize, because Finalize
        // detaches the page without removing the node here. Reusing it avoids creating a second
        // node under the same name, which Ogre rejects.
        Ogre::SceneNode* node = scene->hasSceneNode(page.getName())
                                    ? scene->getSceneNode(page.getName())
                                    : parent->createChildSceneNode(page.getName(), Ogre::Vector3::ZERO,
                                                                   Ogre::Quaternion::IDENTITY);
        page.Initialize(scene, m_Materials, m_Cliffs);
        page.setCastShadows(false);
        page.setRenderQueueGroup(scene->getWorldGeometryRenderQueue());
        node->attachObject(&page);
    });
    // Must be set before SetSeaMaterial below, which otherwise would only store the name and not
    // pass it to the pages.
    m_Initialized = true;
    if (!m_SeaMaterial.empty()) {
        SetSeaMaterial(m_SeaMaterial);
    }
    CalculateBoxRange();
}

// Initialize calls this on floors that were never initialised too, so each page's Finalize has to
// cope with that; detachFromParent does nothing on an unattached page.
void TileFloor::Finalize()
{
    eachPage([](TilePageMesh& page) {
        page.Finalize();
        page.detachFromParent();
    });
    m_Initialized = false;
    m_Parent = nullptr;
    // The calling thread's collision world held these pages and their entities.
    if (OpcodeManager* collision = OpcodeManager::getSingletonPtr()) {
        collision->clear();
    }
}

bool TileFloor::AddMaterial(const AString& name)
{
    if (m_Initialized || !Ogre::MaterialManager::getSingleton().getByName(name.getString())) {
        return false;
    }
    m_Materials.push_back(name.getString());
    return true;
}

bool TileFloor::ClearMaterials()
{
    if (m_Initialized) {
        return false;
    }
    m_Materials.clear();
    return true;
}

// Unlike AddMaterial, a missing material is also reported to the user in an error box. The
// initialised check comes first, so a late call fails quietly.
bool TileFloor::AddCliff(const AString& prefix, const AString& material)
{
    if (m_Initialized) {
        return false;
    }
    if (!Ogre::MaterialManager::getSingleton().getByName(material.getString())) {
        showErrorBox("Terra::addCliff \nFile not found: " + material.getString() +
                     ".\n\nTo solve this problem, please contact customer service.");
        return false;
    }
    m_Cliffs.emplace_back(prefix.getString(), material.getString());
    return true;
}

bool TileFloor::ClearCliffs()
{
    if (m_Initialized) {
        return false;
    }
    m_Cliffs.clear();
    return true;
}

void TileFloor::SetSeaDefaultData(float seaHeight, const Ogre::ColourValue& seaColour)
{
    if (m_Initialized) {
        return;
    }
    eachPage([&](TilePageMesh& page) {
        for (std::uint16_t x = 0; x < page.XAxisSize(); ++x) {
            for (std::uint16_t y = 0; y < page.YAxisSize(); ++y) {
                page.GetTileVertex(x, y)->SetSea(seaHeight, seaColour);
            }
        }
    });
}

// The name is kept even before Initialize, which applies it once the pages are ready.
void TileFloor::SetSeaMaterial(const AString& name)
{
    m_SeaMaterial = name.getString();
    if (m_Initialized) {
        eachPage([this](TilePageMesh& page) { page.SetSeaMaterial(m_SeaMaterial); });
    }
}

// Before Initialize the request is ignored and not remembered, so visibility has to be set
// afterwards.
void TileFloor::SetSeaVisiable(bool visible)
{
    if (m_Initialized) {
        eachPage([visible](TilePageMesh& page) { page.setSeaActive(visible); });
    }
}

// Ground and objects are kept apart: the first box merges the pages, the second their cliffs and
// static objects. Starting from null matters because merging only ever grows a box; a page without
// objects adds nothing, as Ogre ignores a null box in a merge.
void TileFloor::CalculateBoxRange()
{
    m_TerraBox.setNull();
    m_ObjectBox.setNull();
    eachPage([this](TilePageMesh& page) {
        m_TerraBox.merge(page.getBoundingBox());
        m_ObjectBox.merge(page.getCliffMergeMesh().getBoundingBox());
        m_ObjectBox.merge(page.getStaticObjects().getMergeMesh().getBoundingBox());
    });
}

// The result is fractional: x = 96 gives 1.5, the middle of the second tile. On a floor 64 tiles
// wide, x = 5000 is clamped to just under 4096 and gives just under 64.
Ogre::Vector2 TileFloor::convertWorldCoordToTile(float x, float z) const
{
    if (m_Width == 0) {
        return Ogre::Vector2::ZERO;
    }
    const float right = float(m_Width) * kTile;
    const float bottom = float(m_Height) * kTile;
    x = x <= 0 ? kEdgeInset : (x >= right ? right - kEdgeInset : x);
    z = z <= 0 ? kEdgeInset : (z >= bottom ? bottom - kEdgeInset : z);
    return Ogre::Vector2(x / kTile, z / kTile);
}

// Cells are half a tile wide, so a page holds up to 64 per axis: cx = 70 lands on page 1 as local
// 6. The range check also guarantees that the page lookup below is not null.
void TileFloor::setMoveAble(std::uint16_t cx, std::uint16_t cy, const TileGroup::MoveAbleType& cell)
{
    if (cx >= 2 * m_Width || cy >= 2 * m_Height) {
        return;
    }
    const unsigned px = cx / (2 * kPageTiles);
    const unsigned py = cy / (2 * kPageTiles);
    GetMeshAsPageCoord(px, py)->setMoveAble(std::uint16_t(cx - 2 * kPageTiles * px),
                                            std::uint16_t(cy - 2 * kPageTiles * py), cell);
}

const TileGroup::MoveAbleType& TileFloor::getMoveAble(std::uint16_t cx, std::uint16_t cy) const
{
    if (cx >= 2 * m_Width || cy >= 2 * m_Height) {
        return kOffFloorCell;
    }
    const unsigned px = cx / (2 * kPageTiles);
    const unsigned py = cy / (2 * kPageTiles);
    return GetMeshAsPageCoord(px, py)->getMoveAble(std::uint16_t(cx - 2 * kPageTiles * px),
                                                   std::uint16_t(cy - 2 * kPageTiles * py));
}

unsigned int TileFloor::getNumOfTriangle()
{
    unsigned int total = 0;
    eachPage([&total](TilePageMesh& page) { total += page.getNumOfTriangle(); });
    return total;
}

void TileFloor::getAllPass(std::vector<Ogre::Pass*>& out)
{
    out.clear();
    eachPage([&out](TilePageMesh& page) { page.getAllPass(out); });
}

StaticObjectManager* TileFloor::GetStaticObjMgr(float x, float z)
{
    if (m_Width == 0 || m_Height == 0) {
        return nullptr;
    }
    const float right = float(m_Width) * kTile;
    const float bottom = float(m_Height) * kTile;
    const float inside = 0.001f;
    x = x <= 0 ? inside : (x >= right ? right - inside : x);
    z = z <= 0 ? inside : (z >= bottom ? bottom - inside : z);
    StaticObjectManager& objects = GetMesh(x, z)->getStaticObjects();
    // The position passed on is the clamped one, so an object requested off the floor is placed
    // just inside its edge.
    objects._SetAddPosition(x, z);
    return &objects;
}

TerraStaticObject* TileFloor::GetStaticObject(const AString& name) const
{
    TerraStaticObject* found = nullptr;
    eachPage([&found, &name](TilePageMesh& page) {
        // The walk carries on through the remaining pages, so this test is what keeps the first
        // match from being overwritten.
        if (!found) {
            found = page.getStaticObjects().GetObjectA(name.getString());
        }
    });
    return found;
}

void TileFloor::GetAllStaticObjects(BaseObjectManager::Objects& out) const
{
    out.clear();
    eachPage([&out](TilePageMesh& page) {
        const BaseObjectManager::Objects& objects = page.getStaticObjects().GetAllObjects();
        // Inserting leaves a name that is already present untouched, which is how the earlier page
        // wins.
        out.insert(objects.begin(), objects.end());
    });
}

TilePageMesh* TileFloor::GetMesh(float x, float z) const
{
    // The far edges count as inside, since the last row and column of vertices lie exactly on
    // them.
    if (x < 0 || z < 0 || m_Width == 0 || x > float(m_Width) * kTile || z > float(m_Height) * kTile) {
        return nullptr;
    }
    // At x = 0 the nudge makes the quotient slightly negative, and the conversion truncates it to
    // page 0. At x = 2048 it drops just below 1, so the border goes to page 0 as well.
    const auto px = std::size_t((double(x) - kBorderNudge) / kTile / kPageTiles);
    const auto pz = std::size_t((double(z) - kBorderNudge) / kTile / kPageTiles);
    if (px >= m_Pages.size() || pz >= m_Pages[px].size()) {
        return nullptr;
    }
    return m_Pages[px][pz];
}

TilePageMesh* TileFloor::GetMeshAsPageCoord(unsigned px, unsigned py) const
{
    if (m_Width == 0 || px >= m_Pages.size() || py >= m_Pages[px].size()) {
        return nullptr;
    }
    return m_Pages[px][py];
}

// Tiles are not shared, so plain division is enough: tile 32 is local 0 of page 1, whereas vertex
// 32 is local 32 of page 0.
Tile* TileFloor::GetTile(std::uint16_t tx, std::uint16_t ty) const
{
    if (tx >= m_Width || ty >= m_Height) {
        return nullptr;
    }
    const unsigned px = tx / kPageTiles;
    const unsigned py = ty / kPageTiles;
    return GetMeshAsPageCoord(px, py)->GetTile(std::uint16_t(tx - kPageTiles * px),
                                               std::uint16_t(ty - kPageTiles * py));
}

TileVertex* TileFloor::GetTileVertex(std::uint16_t vx, std::uint16_t vy) const
{
    // The comparison admits the size itself because a floor has one more vertex than tiles along
    // each axis. The explicit width test is needed as vertex 0 would otherwise pass on an empty
    // floor.
    if (m_Width == 0 || vx > m_Width || vy > m_Height) {
        return nullptr;
    }
    const unsigned px = vx > 0 ? unsigned(vx - 1) / kPageTiles : 0;
    const unsigned py = vy > 0 ? unsigned(vy - 1) / kPageTiles : 0;
    return GetMeshAsPageCoord(px, py)->GetTileVertex(std::uint16_t(vx - kPageTiles * px),
                                                     std::uint16_t(vy - kPageTiles * py));
}

boost::shared_ptr<MergeableMesh> TileFloor::dumpMeshData() const
{
    if (!m_Initialized || m_Pages.empty()) {
        return {};
    }
    boost::shared_ptr<MergeableMesh> floor;
    eachPage([&floor](TilePageMesh& page) {
        boost::shared_ptr<MergeableMesh> mesh = page.dumpMeshData();
        if (!floor) {
            // The first page's mesh is copied to become the root, so the pushes below extend the
            // copy's list and not that page's own mesh. Later pages are attached as shared
            // sub-meshes.
            floor.reset(new MergeableMesh(*mesh));
        } else {
            floor->m_SubMeshes.push_back(mesh);
        }
    });
    return floor;
}

// Each page contributes two names in a row, static objects first and then cliffs. On an
// uninitialised floor the output keeps its previous content.
void TileFloor::getStaticEntitys(std::vector<std::string>& out) const
{
    if (!m_Initialized) {
        return;
    }
    out.clear();
    eachPage([&out](TilePageMesh& page) {
        out.push_back(page.getStaticObjects().getEntityName());
        out.push_back(page.getCliffEntityName());
    });
}

} // namespace Kest
