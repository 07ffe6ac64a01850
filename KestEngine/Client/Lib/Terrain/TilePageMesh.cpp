/*
 * Draws one page of terrain: the inherited tile and vertex grids become hardware buffers with a
 * renderable for each ground material, a light-map overlay, a sea surface and a merged cliff
 * entity. Initialize builds these in a fixed order and Finalize takes them down while the grids
 * stay, so a page can be built repeatedly. The ground renderables share one vertex and one index
 * buffer and differ in texture coordinates and material. _updateRenderQueue hands them to the
 * engine in the order they were added, and _notifyAttached brings the cliff entity, coastline and
 * static objects along when the page changes node.
 */
#include "TilePageMesh.h"

#include "AssertionFailure.h"
#include "EngineLog.h"
#include "MergeableMeshDatabase.h"

#include <OgreCamera.h>
#include <OgreEntity.h>
#include <OgreHardwareBufferManager.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRenderQueue.h>
#include <OgreResourceGroupManager.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreTechnique.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Kest {

namespace {

// A material each of whose passes keeps the frame's colour as it is (source times zero plus
// destination times one), as the light-map overlay is until a map is applied. Drawing it
// would only write the depth its page's surfaces wrote already, at the price of a blended
// pass over every pixel of ground on the screen: under a software renderer that costs as
// much as a surface.
bool leavesColourAlone(const Ogre::MaterialPtr& material)
{
    // With no technique or pass to look at, the answer is false, so the renderable is drawn rather
    // than silently skipped.
    if (!material || material->getNumTechniques() == 0) {
        return false;
    }
    const Ogre::Technique* technique = material->getTechnique(0);
    if (technique->getNumPasses() == 0) {
        return false;
    }
    for (const Ogre::Pass* pass : technique->getPasses()) {
        if (pass->getSourceBlendFactor() != Ogre::SBF_ZERO || pass->getDestBlendFactor() != Ogre::SBF_ONE ||
            pass->getSourceBlendFactorAlpha() != Ogre::SBF_ZERO ||
            pass->getDestBlendFactorAlpha() != Ogre::SBF_ONE) {
            return false;
        }
    }
    return true;
}

const Ogre::String kMovableType = "TilePageMesh";

Ogre::HardwareVertexBufferSharedPtr vertexBuffer(std::size_t vertexSize, std::size_t count, const void* data)
{
    // An empty array gives a null pointer, which setBuffers takes as zero vertices and
    // _updateRenderQueue then skips.
    if (count == 0) {
        return {};
    }
    // Write-only and without a shadow copy, so the data is not meant to be read back; dumpMeshData
    // uses m_Vertices and m_LightMapUVs, which the page keeps in main memory.
    auto buffer = Ogre::HardwareBufferManager::getSingleton().createVertexBuffer(
        vertexSize, count, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY, false);
    buffer->writeData(0, vertexSize * count, data, true);
    return buffer;
}

Ogre::HardwareIndexBufferSharedPtr indexBuffer(const std::vector<std::uint16_t>& indices)
{
    if (indices.empty()) {
        return {};
    }
    auto buffer = Ogre::HardwareBufferManager::getSingleton().createIndexBuffer(
        Ogre::HardwareIndexBuffer::IT_16BIT, indices.size(), Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY,
        false);
    buffer->writeData(0, indices.size() * sizeof(std::uint16_t), indices.data(), true);
    return buffer;
}

std::string wholeNumber(float value)
{
    // Drops the fraction, so page 3 is named "3" and not "3.000000", as to_string would give for a
    // float.
    return std::to_string(static_cast<long long>(value));
}

} // namespace

// --- Renderable ---------------------------------------------------------------------------

TilePageMesh::TilePageMeshRenderable::TilePageMeshRenderable(TilePageMesh* parent, bool sea)
    : m_Parent(parent)
{
    m_RenderOp.vertexData = new Ogre::VertexData();
    Ogre::VertexDeclaration* declaration = m_RenderOp.vertexData->vertexDeclaration;
    // The offsets must follow the vertex structs: position and normal take 24 bytes, the colour 4.
    // The sea has its texture coordinates behind them at 28 in the same buffer; the ground reads
    // them from source 1, so all materials of a page can share source 0.
    declaration->addElement(0, 0, Ogre::VET_FLOAT3, Ogre::VES_POSITION);
    declaration->addElement(0, 12, Ogre::VET_FLOAT3, Ogre::VES_NORMAL);
    declaration->addElement(0, 24, Ogre::VertexElement::getBestColourVertexElementType(), Ogre::VES_DIFFUSE);
    if (sea) {
        declaration->addElement(0, 28, Ogre::VET_FLOAT2, Ogre::VES_TEXTURE_COORDINATES, 0);
    } else {
        declaration->addElement(1, 0, Ogre::VET_FLOAT2, Ogre::VES_TEXTURE_COORDINATES, 0);
    }
    m_RenderOp.operationType = Ogre::RenderOperation::OT_TRIANGLE_LIST;
    m_RenderOp.useIndexes = true;
    m_Material = Ogre::MaterialManager::getSingleton().getByName(
        m_MaterialName, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
}

TilePageMesh::TilePageMeshRenderable::~TilePageMeshRenderable()
{
    // RenderOperation holds bare pointers, so the renderable frees both records itself. indexData
    // may be null here, before the first buffers or after clearBuffers.
    delete m_RenderOp.indexData;
    delete m_RenderOp.vertexData;
}

void TilePageMesh::TilePageMeshRenderable::getWorldTransforms(Ogre::Matrix4* xform) const
{
    *xform = m_Parent->_getParentNodeFullTransform();
}

Ogre::Real TilePageMesh::TilePageMeshRenderable::getSquaredViewDepth(const Ogre::Camera* camera) const
{
    const Ogre::Node* node = m_Parent->getParentNode();
    return node ? node->getSquaredViewDepth(camera) : 0;
}

const Ogre::LightList& TilePageMesh::TilePageMeshRenderable::getLights() const
{
    return m_Parent->queryLights();
}

void TilePageMesh::TilePageMeshRenderable::setMaterial(const std::string& name)
{
    // Name and pointer change before the check, so after the exception the renderable holds the
    // new name and no material.
    m_MaterialName = name;
    m_Material = Ogre::MaterialManager::getSingleton().getByName(
        name, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    if (!m_Material) {
        throw Ogre::ItemIdentityException(Ogre::Exception::ERR_ITEM_NOT_FOUND,
                                          "Could not find material " + name, "SimpleRenderable::setMaterial",
                                          __FILE__, __LINE__);
    }
    m_Material->load();
}

void TilePageMesh::TilePageMeshRenderable::setBuffers(Ogre::HardwareVertexBufferSharedPtr first,
                                                      Ogre::HardwareVertexBufferSharedPtr second,
                                                      Ogre::HardwareIndexBufferSharedPtr indices)
{
    // A null first buffer sets the count to 0, meaning nothing to draw. The old bindings are
    // removed below, or a call without a second buffer would leave the earlier one bound.
    m_RenderOp.vertexData->vertexStart = 0;
    m_RenderOp.vertexData->vertexCount = first ? first->getNumVertices() : 0;
    m_RenderOp.operationType = Ogre::RenderOperation::OT_TRIANGLE_LIST;
    m_RenderOp.useIndexes = true;
    Ogre::VertexBufferBinding* binding = m_RenderOp.vertexData->vertexBufferBinding;
    binding->unsetAllBindings();
    if (first) {
        binding->setBinding(0, first);
    }
    if (second) {
        binding->setBinding(1, second);
    }
    setIndexBuffer(indices);
}

void TilePageMesh::TilePageMeshRenderable::setIndexBuffer(const Ogre::HardwareIndexBufferSharedPtr& indices)
{
    // Made on first use. A null buffer gives an index count of 0, and _updateRenderQueue passes
    // over such a renderable.
    if (!m_RenderOp.indexData) {
        m_RenderOp.indexData = new Ogre::IndexData();
    }
    m_RenderOp.indexData->indexBuffer = indices;
    m_RenderOp.indexData->indexStart = 0;
    m_RenderOp.indexData->indexCount = indices ? indices->getNumIndexes() : 0;
}

void TilePageMesh::TilePageMeshRenderable::clearBuffers()
{
    // Only the index record goes; the vertex bindings stay. setBuffers makes a new record and
    // turns useIndexes on again, which setIndexBuffer alone does not do.
    delete m_RenderOp.indexData;
    m_RenderOp.indexData = nullptr;
    m_RenderOp.useIndexes = false;
}

// --- Page ---------------------------------------------------------------------------------

TilePageMesh::TilePageMesh(const AString& name, std::uint16_t width, std::uint16_t height, TileGroup* left,
                           TileGroup* top)
    : Ogre::MovableObject(name.getString()), TileGroup(width, height, left, top), m_CliffMergeMesh(nullptr),
      m_StaticObjects(name.getString())
{
    // Lets pageMesh() reach the page from a plain TileGroup pointer without a cast.
    m_PageMesh = this;
    m_CliffMergeMesh.SetIsMergeNormal(true);
}

// The detach has to happen here, where virtual calls still reach this class; in the base
// destructor the cliff and coastline members would be gone already. _notifyAttached leaves
// m_SceneManager set on a detach, so Finalize can still destroy the cliff entity.
TilePageMesh::~TilePageMesh()
{
    // Off the node while the page is whole, so that its cliff entity goes along.
    detachFromParent();
    Finalize();
}

// A page is taken as 32 tiles of 64 units, 2048 in all: page (2, 1) has its origin at (4096, 2048)
// and its tile offset at (64, 32). Call it before Initialize, which places the cliff pieces by the
// origin and names the light-map material after the position.
void TilePageMesh::setPagePosition(std::uint16_t pageX, std::uint16_t pageY)
{
    m_PageX = pageX;
    m_PageY = pageY;
    m_OriginX = float(pageX) * 2048;
    m_OriginZ = float(pageY) * 2048;
    m_TileOffsetX = float(pageX) * 32;
    m_TileOffsetY = float(pageY) * 32;
}

const Ogre::String& TilePageMesh::getMovableType() const
{
    return kMovableType;
}

Ogre::uint32 TilePageMesh::getTypeFlags() const
{
    return Ogre::SceneManager::WORLD_GEOMETRY_TYPE_MASK;
}

Ogre::Real TilePageMesh::getBoundingRadius() const
{
    // A null box has no corners to measure and counts as radius 0.
    if (m_Box.isNull()) {
        return 0;
    }
    return std::max(m_Box.getMinimum().length(), m_Box.getMaximum().length());
}

void TilePageMesh::_notifyAttached(Ogre::Node* parent, bool isTagPoint)
{
    // The base call overwrites mParentNode, and the detach branch below still needs the old node.
    Ogre::Node* previous = mParentNode;
    Ogre::MovableObject::_notifyAttached(parent, isTagPoint);
    Ogre::SceneManager* creator = m_SceneManager;
    if (parent) {
        // The cast is unchecked, so the page must hang on a scene node and not on a bone's tag
        // point.
        auto* node = static_cast<Ogre::SceneNode*>(parent);
        m_SceneManager = node->getCreator();
        // Attaches a cliff entity that was made while the page was off a node or that came off
        // with it. The isAttached test is needed because Ogre refuses to attach an object twice.
        if (!m_CliffEntityName.empty() && m_SceneManager->hasEntity(m_CliffEntityName)) {
            Ogre::Entity* entity = m_SceneManager->getEntity(m_CliffEntityName);
            if (!entity->isAttached()) {
                node->attachObject(entity);
            }
        }
        m_StaticObjects.Initialize(node);
        m_Coastline.ReDraw(node);
        return;
    }
    m_Coastline.Clear();
    // While the node detaches all its objects at once (detachAllObjects, or the node going)
    // it still lists this page and takes the cliff and merged entities off in the same
    // loop; detaching or destroying them here would change or free the list it walks.
    const auto* node = static_cast<Ogre::SceneNode*>(previous);
    const auto& attached = node ? node->getAttachedObjects() : Ogre::SceneNode::ObjectMap();
    // A page still in the list means the node is releasing everything, and the cliff entity is
    // left to that loop. After a single detach the page is no longer listed, and the objects are
    // taken off below.
    if (std::find(attached.begin(), attached.end(), this) != attached.end()) {
        m_StaticObjects._FinalizeInNodeRelease();
        return;
    }
    m_StaticObjects.Finalize();
    if (!m_CliffEntityName.empty() && creator && creator->hasEntity(m_CliffEntityName)) {
        creator->getEntity(m_CliffEntityName)->detachFromParent();
    }
}

void TilePageMesh::_updateRenderQueue(Ogre::RenderQueue* queue)
{
    // Priorities count up so that the materials are drawn in list order with the overlay last.
    // Skipped elements use no number: if the first and third of three surfaces are drawn, they get
    // p and p + 1.
    Ogre::ushort priority = queue->getDefaultRenderablePriority();
    for (const PageRenderable& element : m_Renderables) {
        const Ogre::RenderOperation& op = element.renderable->renderOperation();
        if (!element.active || op.vertexData->vertexCount == 0 ||
            (op.useIndexes && (!op.indexData || op.indexData->indexCount == 0)) ||
            leavesColourAlone(element.renderable->getMaterial())) {
            continue;
        }
        queue->addRenderable(element.renderable.get(), getRenderQueueGroup(), priority++);
    }
    if (m_Sea.active && m_SeaVertexBuffer && m_Sea.renderable) {
        queue->addRenderable(m_Sea.renderable.get(), kSeaRenderQueue, priority);
    }
}

void TilePageMesh::visitRenderables(Ogre::Renderable::Visitor* visitor, bool)
{
    for (const PageRenderable& element : m_Renderables) {
        visitor->visit(element.renderable.get(), 0, false);
    }
}

// The whole text must be a plain number below the count of sets: "2" works when there are at least
// three, while "", "-1" and "2a" are logged and give null. The pointer leads into m_CliffDefines
// and is void once that is assigned again.
const TilePageMesh::CliffDefine* TilePageMesh::cliffDefine(const std::string& typeText) const
{
    unsigned long type = 0;
    const char* end = typeText.data() + typeText.size();
    const std::from_chars_result parsed = std::from_chars(typeText.data(), end, type);
    if (typeText.empty() || parsed.ec != std::errc() || parsed.ptr != end || type >= m_CliffDefines.size()) {
        engineLog("Terrain page " + getName() + ": cliff type \"" + typeText +
                      "\" names no cliff set of the " + std::to_string(m_CliffDefines.size()) +
                      "; the tile is drawn as plain ground.",
                  Ogre::LML_CRITICAL);
        return nullptr;
    }
    return &m_CliffDefines[type];
}

std::array<Ogre::Vector3, 4> TilePageMesh::cornerNormals(const Tile& tile)
{
    // The order is left-top, right-top, left-bottom, right-bottom; GetCliffMesh picks from the
    // array by these positions.
    return {tile.GetLefToptVertex()->GetNormal(), tile.GetRightTopVertex()->GetNormal(),
            tile.GetLeftBottomNVertex()->GetNormal(), tile.GetRightBottomVertex()->GetNormal()};
}

Ogre::Vector3 TilePageMesh::tileOrigin(std::uint16_t tx, std::uint16_t ty, std::int16_t layer) const
{
    // Tile (3, 2) on page (1, 0) starts at x = 3 * 64 + 2048 = 2240 and z = 2 * 64 = 128, at the
    // height of its layer.
    return Ogre::Vector3(float(tx) * 64 + m_OriginX, float(layer) * TileVertex::kLayerHeight,
                         float(ty) * 64 + m_OriginZ);
}

std::string TilePageMesh::mergeName(std::uint16_t tx, std::uint16_t ty)
{
    // Numbers local to the page are enough, because each page merges its cliffs into a mesh of its
    // own.
    return "TileCustom_" + std::to_string(tx) + "_" + std::to_string(ty);
}

// Looks up the cliff set of each cliff tile once; a tile without one has its mesh cleared. The
// result points into m_CliffDefines, so that has to be assigned before the call and left alone
// while the list is in use.
std::vector<std::pair<TileCliffData, const TilePageMesh::CliffDefine*>> TilePageMesh::checkedCliffs()
{
    std::vector<TileCliffData> cliffs;
    GetCliffs(cliffs);
    std::vector<std::pair<TileCliffData, const CliffDefine*>> usable;
    usable.reserve(cliffs.size());
    for (TileCliffData& cliff : cliffs) {
        if (const CliffDefine* define = cliffDefine(cliff.second)) {
            usable.emplace_back(std::move(cliff), define);
        } else {
            GetTile(cliff.x, cliff.y)->clearMesh();
        }
    }
    return usable;
}

// Returns null if no resource group has the mesh. Without corners the caller gets the database's
// own mesh and must not change it; with corners it gets a copy whose corner normals are those of
// the ground, so the shading runs on from tile to cliff.
boost::shared_ptr<MergeableMesh>
TilePageMesh::GetCliffMesh(const std::string& file, const std::string& prefix, const Ogre::Vector3* corners)
{
    const std::string resource = prefix + file;
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    if (!groups.resourceExistsInAnyGroup(resource)) {
        return {};
    }
    boost::shared_ptr<MergeableMesh> mesh =
        MergeableMeshDatabase::getSingleton().getMesh(resource, groups.findGroupContainingResource(resource));
    if (!corners) {
        return mesh;
    }
    boost::shared_ptr<MergeableMesh> copy(new MergeableMesh(*mesh));
    const auto near = [](float value, float target) {
        return value >= target - 0.001f && value <= target + 0.001f;
    };
    copy->m_Normals.resize(copy->m_Vertices.size());
    for (std::size_t i = 0; i < copy->m_Vertices.size(); ++i) {
        PosNormalVB& vertex = copy->m_Vertices[i];
        const float x = vertex.position.x, z = vertex.position.z;
        // A corner is found by x and z within 0.001, whatever the height, so vertices above one
        // another at a corner take the same ground normal: x = 63.9995, z = 0 counts as right-top.
        // Other vertices keep their own direction.
        const bool x0 = near(x, 0), x1 = near(x, 64), z0 = near(z, 0), z1 = near(z, 64);
        if (x0 && z0) {
            vertex.normal = corners[0];
        } else if (x0 && z1) {
            vertex.normal = corners[2];
        } else if (x1 && z0) {
            vertex.normal = corners[1];
        } else if (x1 && z1) {
            vertex.normal = corners[3];
        }
        vertex.normal.normalise();
        copy->m_Normals[i] = vertex.normal;
    }
    return copy;
}

// Gives each cliff tile the mesh its names lead to, or clears it when the set or the mesh is
// missing. Just the tiles change here; the hardware buffers stay as they were built.
void TilePageMesh::_checkCustomMesh(const CliffDefines& defines)
{
    if (Width() <= 0 || Height() <= 0 || TileCount() == 0) {
        return;
    }
    m_CliffDefines = defines;
    std::vector<TileCliffData> cliffs;
    GetCliffs(cliffs);
    for (const TileCliffData& cliff : cliffs) {
        Tile* tile = GetTile(cliff.x, cliff.y);
        boost::shared_ptr<MergeableMesh> mesh;
        if (const CliffDefine* define = cliffDefine(cliff.second)) {
            // Null corners, so the tile holds the shared mesh; the copies with normals fitted to
            // the ground are made in Initialize for the merged mesh.
            mesh = GetCliffMesh(cliff.name + ".mesh", define->first, nullptr);
        }
        if (mesh) {
            tile->SetCustomMesh(mesh);
        } else {
            tile->clearMesh();
        }
    }
}

void TilePageMesh::createCliffEntity()
{
    // Mesh and entity go by this one name, so two pages in a scene need different page names.
    m_CliffEntityName = getName() + "_Cliffs";
    m_CliffMergeMesh.convertToMesh(m_CliffEntityName,
                                   Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    Ogre::Entity* entity = m_SceneManager->createEntity(
        m_CliffEntityName, m_CliffEntityName, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    entity->setRenderQueueGroup(kCliffRenderQueue);
    // Without a node the entity stays loose until _notifyAttached puts it on one.
    if (auto* node = getParentSceneNode()) {
        node->attachObject(entity);
    }
}

void TilePageMesh::destroyCliffEntity()
{
    // An empty name stands for no entity, here and in _notifyAttached, which is why it is cleared
    // at the end.
    if (m_CliffEntityName.empty()) {
        return;
    }
    if (m_SceneManager && m_SceneManager->hasEntity(m_CliffEntityName)) {
        Ogre::Entity* entity = m_SceneManager->getEntity(m_CliffEntityName);
        entity->detachFromParent();
        m_SceneManager->destroyEntity(entity);
    }
    m_CliffEntityName.clear();
}

void TilePageMesh::Initialize(Ogre::SceneManager* sceneManager, const std::vector<std::string>& materials,
                              const CliffDefines& defines)
{
    m_SceneManager = sceneManager;
    // Takes down what an earlier call built; otherwise the new renderables would be added behind
    // the old ones.
    Finalize();
    const int w = Width(), h = Height();
    if (w <= 0 || h <= 0 || TileCount() == 0) {
        return;
    }
    m_CliffDefines = defines;
    // Tiles whose cliff type names no cliff set become plain ground before any buffer is
    // built, so their ground is drawn instead of a hole.
    const auto cliffs = checkedCliffs();

    // Normals come before the vertex records that carry them and before the cliff pieces that take
    // them over at their corners.
    CalculateNormals();
    GetVerticesBuffData(m_Vertices);
    m_VertexBuffer = vertexBuffer(sizeof(PosNormalColorVB), m_Vertices.size(), m_Vertices.data());
    std::vector<std::uint16_t> faces;
    GetFaces(faces);
    writeIndexBuffer(faces);

    // Emptied because GetUV keeps entries it finds. GetUV also recounts the surfaces in use and so
    // has to run before IsHaveSurfaceIndex is asked below.
    m_SurfaceUVs.clear();
    GetUV(std::uint16_t(materials.size()), m_SurfaceUVs, false);
    // At 32 tiles a unit, one light map covers a page of 32 x 32 tiles exactly once, from 0 to 1.
    GetTiledUV(m_LightMapUVs, 32);

    m_Sea.active = false;
    // Made before rebuildSea, which puts its buffers on this renderable as soon as one tile has
    // sea.
    m_Sea.renderable = std::make_shared<TilePageMeshRenderable>(this, true);
    rebuildSea();

    const std::size_t vertexCount = std::size_t(w) * std::size_t(h) * 4;
    // A material the page does not use still gets a renderable, an inactive one, so
    // m_Renderables[i] belongs to materials[i] and the overlay follows at index materials.size().
    for (std::uint16_t i = 0; i < materials.size(); ++i) {
        PageRenderable element;
        element.uvBuffer = vertexBuffer(sizeof(Ogre::Vector2), vertexCount, m_SurfaceUVs[i].data());
        element.renderable = std::make_shared<TilePageMeshRenderable>(this, false);
        element.renderable->setBuffers(m_VertexBuffer, element.uvBuffer, m_IndexBuffer);
        element.active = IsHaveSurfaceIndex(i);
        // The copy in the list shares the renderable, so the material set on the next line reaches
        // it too.
        m_Renderables.push_back(element);
        element.renderable->setMaterial(materials[i]);
    }

    PageRenderable overlay;
    overlay.uvBuffer = vertexBuffer(sizeof(Ogre::Vector2), m_LightMapUVs.size(), m_LightMapUVs.data());
    overlay.renderable = std::make_shared<TilePageMeshRenderable>(this, false);
    overlay.renderable->setBuffers(m_VertexBuffer, overlay.uvBuffer, m_IndexBuffer);
    const std::string lightMapName =
        "TileLightMapMaterial_" + wholeNumber(m_PageX) + "_" + wholeNumber(m_PageY);
    Ogre::MaterialManager& materialManager = Ogre::MaterialManager::getSingleton();
    // The manager keeps the material under a name made from the page position, so a page built
    // again finds the earlier one and takes it as it is. The pass name and blending are set just
    // on a new one.
    if (materialManager.resourceExists(lightMapName)) {
        m_LightMapMaterial = materialManager.getByName(
            lightMapName, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    } else {
        m_LightMapMaterial =
            materialManager.create(lightMapName, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        Ogre::Pass* pass = m_LightMapMaterial->getTechnique(0)->getPass(0);
        pass->setName("LightMap");
        // Leaves the frame unchanged until a light map is applied.
        pass->setSceneBlending(Ogre::SBF_ZERO, Ogre::SBF_ONE);
    }
    // Finds the material by name and throws if there is none, so it has to be registered by now.
    overlay.renderable->setMaterial(lightMapName);
    overlay.active = true;
    m_Renderables.push_back(overlay);

    m_CliffMergeMesh.BeginUpdate();
    for (const auto& [cliff, define] : cliffs) {
        const std::array<Ogre::Vector3, 4> corners = cornerNormals(*GetTile(cliff.x, cliff.y));
        boost::shared_ptr<MergeableMesh> mesh =
            GetCliffMesh(cliff.name + ".mesh", define->first, corners.data());
        if (mesh) {
            m_CliffMergeMesh.AddMesh(mergeName(cliff.x, cliff.y), mesh,
                                     tileOrigin(cliff.x, cliff.y, cliff.layer), Ogre::Quaternion::IDENTITY,
                                     Ogre::Vector3::UNIT_SCALE, define->second);
        }
    }
    // Nothing to convert when no cliff piece could be loaded.
    if (m_CliffMergeMesh.EndUpdate(false) && !cliffs.empty()) {
        // EndUpdate stands first in the condition, so the update begun above is closed even when
        // the page has no cliffs.
        createCliffEntity();
    } else {
        m_CliffEntityName.clear();
    }

    m_Coastline.getChains().clear();
    m_SeaRebuildCount = 0;
    CalculateBoxRange();
    m_Initialized = true;
    // Light maps held back until now can go on, since the overlay and its material exist and the
    // page counts as initialised. They are dropped afterwards, so the next Initialize does not
    // apply them again.
    if (m_PendingLightMaps.terrain) {
        applyLightMap(m_PendingLightMaps);
        m_PendingLightMaps = PageLightMaps();
    }
}

// Initialize also calls this on a page that was never built, so each step must cope with having
// nothing to release. Tiles, vertices and walk cells are left alone, and pending light maps stay
// for the next Initialize.
void TilePageMesh::Finalize()
{
    m_Renderables.clear();
    m_Sea = PageRenderable();
    m_VertexBuffer.reset();
    m_IndexBuffer.reset();
    m_SeaVertexBuffer.reset();
    m_SeaIndexBuffer.reset();
    m_SurfaceUVs.clear();
    m_Vertices.clear();
    m_HighlightVertices.clear();
    // The entity goes first, then the merged pieces its mesh was made from.
    destroyCliffEntity();
    m_CliffMergeMesh.Clear();
    m_StaticObjects.Finalize();
    m_Initialized = false;
}

// Initialize makes a new sea renderable, so the material has to be set again after each
// Initialize. The coastline's particle name follows from the material: "X" gives "X/Coastline". It
// is redrawn at once on a node, otherwise when the page is attached.
void TilePageMesh::SetSeaMaterial(const std::string& name)
{
    if (m_Sea.renderable) {
        m_Sea.renderable->setMaterial(name);
    }
    m_Coastline.setParticle(name + "/Coastline");
    if (Ogre::SceneNode* node = getParentSceneNode()) {
        m_Coastline.ReDraw(node);
    }
}

void TilePageMesh::CalculateBoxRange()
{
    m_Box.setNull();
    if (m_VertexGrid.empty()) {
        return;
    }
    // The box's own merge, point by point (its makeFloor and makeCeil comparisons), without
    // its checks for a null or infinite box.
    Ogre::Vector3 low = m_VertexGrid.front()->GetPosition();
    Ogre::Vector3 high = low;
    const auto merge = [&low, &high](float x, float y, float z) {
        low.x = x < low.x ? x : low.x;
        low.y = y < low.y ? y : low.y;
        low.z = z < low.z ? z : low.z;
        high.x = x > high.x ? x : high.x;
        high.y = y > high.y ? y : high.y;
        high.z = z > high.z ? z : high.z;
    };
    for (const TileVertex* vertex : m_VertexGrid) {
        merge(float(vertex->X()) * TileVertex::kTileSize, vertex->GetHeight(),
              float(vertex->Y()) * TileVertex::kTileSize);
    }
    const Ogre::Vector3 ground = low;
    // A walk cell counts by its height alone, so it is merged at the ground's low corner. A cell
    // that was not set has height 0: with ground from 100 to 200, one such cell makes the box run
    // from 0 to 200.
    for (const MoveAbleType& cell : m_MoveAbleGrid) {
        merge(ground.x, cell.height, ground.z);
    }
    m_Box.setExtents(low, high);
}

void TilePageMesh::writeIndexBuffer(const std::vector<std::uint16_t>& faces)
{
    // At the same length the contents are replaced in place, and the renderables go on drawing
    // from the buffer they hold.
    if (m_IndexBuffer && m_IndexBuffer->getNumIndexes() == faces.size()) {
        m_IndexBuffer->writeData(0, faces.size() * sizeof(std::uint16_t), faces.data(), true);
        return;
    }
    // Another length needs another buffer, which every surface and the overlay draw from.
    m_IndexBuffer = indexBuffer(faces);
    for (PageRenderable& element : m_Renderables) {
        element.renderable->setIndexBuffer(m_IndexBuffer);
    }
}

void TilePageMesh::rebuildSea()
{
    std::vector<StandardVB> sea;
    GetVerticesSeaBuffData(sea);
    // Without sea the earlier buffers stay but are not drawn, as _updateRenderQueue tests the
    // active flag.
    if (sea.empty()) {
        m_Sea.active = false;
        return;
    }
    std::vector<std::uint16_t> faces;
    GetSeaFaces(faces);
    m_SeaVertexBuffer = vertexBuffer(sizeof(StandardVB), sea.size(), sea.data());
    m_SeaIndexBuffer = indexBuffer(faces);
    m_Sea.renderable->setBuffers(m_SeaVertexBuffer, {}, m_SeaIndexBuffer);
    m_Sea.active = true;
}

std::uint32_t TilePageMesh::getNumOfTriangle()
{
    std::vector<std::uint16_t> faces;
    GetFaces(faces);
    // Counts ground and cliffs; the sea is left out.
    return std::uint32_t(faces.size() / 3) + m_CliffMergeMesh.getNumOfTriangle();
}

// Built from the copies in main memory and holds the ground alone, without cliff pieces or sea. A
// page that is not initialised gives null, so callers have to test the result.
boost::shared_ptr<MergeableMesh> TilePageMesh::dumpMeshData() const
{
    if (!m_Initialized) {
        return {};
    }
    boost::shared_ptr<MergeableMesh> mesh(new MergeableMesh());
    mesh->m_Name = getName();
    mesh->m_TexCoordSetCount = 1;
    mesh->m_Vertices.reserve(m_Vertices.size());
    for (const PosNormalColorVB& vertex : m_Vertices) {
        mesh->m_Vertices.push_back({vertex.position, vertex.normal});
        mesh->m_Normals.push_back(vertex.normal);
    }
    mesh->m_TexCoords = m_LightMapUVs;
    Ogre::Vector4 rectangle(0, 0, 0, 0);
    if (!m_LightMapUVs.empty()) {
        // The order is smallest u, smallest v, largest v, largest u. A page 32 tiles wide and 16
        // high gives (0, 0, 0.5, 1), since 32 tiles make one unit.
        rectangle = Ogre::Vector4(m_LightMapUVs.front().x, m_LightMapUVs.front().y, m_LightMapUVs.front().y,
                                  m_LightMapUVs.front().x);
        for (const Ogre::Vector2& uv : m_LightMapUVs) {
            rectangle.x = std::min(rectangle.x, uv.x);
            rectangle.y = std::min(rectangle.y, uv.y);
            rectangle.z = std::max(rectangle.z, uv.y);
            rectangle.w = std::max(rectangle.w, uv.x);
        }
    }
    mesh->m_UVRects.push_back(rectangle);
    std::vector<std::uint16_t> faces;
    GetFaces(faces);
    mesh->m_Indices.assign(faces.begin(), faces.end());
    mesh->m_BoundingBox = m_Box;
    return mesh;
}

} // namespace Kest
