// Static objects: meshes on the terrain merged per page.
#include "MoveableObjectGroup.h"

#include "AssertionFailure.h"
#include "EngineContext.h"
#include "MergeableMeshDatabase.h"
#include "TerraSceneManager.h"

#include <OgreEntity.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreSceneNode.h>

#include <cfloat>
#include <cmath>

namespace Kest {

namespace {

// Side of a ground tile; the truncated quotient is the tile index, so x = 130 falls in tile 2.
constexpr float kTile = 64;

// Objects stand on the main scene's terrain; without one there is no ground to read.
TerraSceneManager* mainScene()
{
    EngineContext* engine = EngineContext::current();
    return engine ? engine->getSceneManagerPtr() : nullptr;
}

float terrainHeight(float x, float z)
{
    TerraSceneManager* scene = mainScene();
    return scene ? scene->getHeightAt(x, z, 0) : 0.0f;
}

Ogre::Quaternion terrainTilt(float x, float z)
{
    TerraSceneManager* scene = mainScene();
    const Ogre::Vector3 normal = scene ? scene->getNromalAt(x, z) : Ogre::Vector3::UNIT_Y;
    // The shortest turn from straight up to the ground's normal; without a scene both are UNIT_Y
    // and the object stands upright.
    return Ogre::Vector3::UNIT_Y.getRotationTo(normal, Ogre::Vector3::ZERO);
}

bool isZero(const Ogre::Quaternion& q)
{
    // No real rotation has all four parts zero, so this value can stand for "follow the ground".
    return q.w == 0 && q.x == 0 && q.y == 0 && q.z == 0;
}

} // namespace

TerraStaticObject::TerraStaticObject(ObjectManager& manager, const std::string& fileName, const std::string& name,
                                     float x, float z, float height, const Ogre::Quaternion& rotation,
                                     const Ogre::Vector3& scale, bool castShadows, const std::string& material)
    : m_FileName(fileName), m_Name(name), m_Material(material), m_Position(x, height, z), m_Scale(scale),
      m_Rotation(rotation), m_TileX(int(std::trunc(x / kTile))), m_TileY(int(std::trunc(z / kTile))),
      m_CastShadows(castShadows), m_Manager(manager)
{
    // FLT_MAX asks for the ground height, replacing the y set above. The manager is not told from
    // here: AddObject puts the finished object into the scene itself.
    if (height == FLT_MAX) {
        m_AutoUpdateHeight = true;
        readHeight();
    }
    if (isZero(rotation)) {
        m_AutoUpdateOrientation = true;
        readTilt();
    }
}

void TerraStaticObject::readHeight()
{
    m_Position.y = terrainHeight(m_Position.x, m_Position.z);
}

void TerraStaticObject::readTilt()
{
    m_Rotation = terrainTilt(m_Position.x, m_Position.z);
}

// Rereads the ground only for an object whose height follows it. The update goes through the
// manager, so a StaticObjectManager with a root node must be between BeginUpdate and EndUpdate.
void TerraStaticObject::_notifyHeightChanged()
{
    if (!m_AutoUpdateHeight) {
        return;
    }
    readHeight();
    if (m_AutoUpdateOrientation) {
        readTilt();
    }
    m_Manager._ObjectUpdated(*this);
}

void TerraStaticObject::setHeight(float height)
{
    // Each call chooses the mode anew: setHeight(12) fixes the height and ends following,
    // setHeight(FLT_MAX) resumes it.
    m_AutoUpdateHeight = height == FLT_MAX;
    if (m_AutoUpdateHeight) {
        readHeight();
    } else {
        m_Position.y = height;
    }
    if (m_AutoUpdateOrientation) {
        readTilt();
    }
    m_Manager._ObjectUpdated(*this);
}

void TerraStaticObject::setRotate(const Ogre::Quaternion& rotation)
{
    m_AutoUpdateOrientation = isZero(rotation);
    if (m_AutoUpdateOrientation) {
        readTilt();
    } else {
        m_Rotation = rotation;
    }
    m_Manager._ObjectUpdated(*this);
}

void TerraStaticObject::setScale(const Ogre::Vector3& scale)
{
    m_Scale = scale;
    m_Manager._ObjectUpdated(*this);
}

void TerraStaticObject::removeSelf()
{
    // The manager may hold the last reference, so the object can be gone when this returns and
    // must not be used afterwards.
    m_Manager.RemoveObject(m_Name);
}

BaseObjectManager::BaseObjectManager(const std::string& name) : m_Name(name) {}

BaseObjectManager::~BaseObjectManager() = default;

// AddObject takes no position, so this must be called first; the point stays in force for later
// additions until it is set again.
void BaseObjectManager::_SetAddPosition(float x, float z)
{
    m_AddX = x;
    m_AddZ = z;
}

TerraStaticObject* BaseObjectManager::AddObject(const std::string& fileName, const std::string& name, float height,
                                                const Ogre::Quaternion& rotation, const Ogre::Vector3& scale,
                                                bool castShadows, const std::string& material)
{
    // An unnamed object gets the manager's name plus the counter, such as "PageStatic_7". The
    // counter grows with named additions too.
    const std::string key = name.empty() ? m_Name + std::to_string(m_AddCounter) : name;
    // A name in use: the old object leaves the merge and the tile index first, so that it
    // leaves no geometry behind that nothing can reach any more.
    RemoveObject(key);
    boost::shared_ptr<TerraStaticObject> object(new TerraStaticObject(
        *this, fileName, key, m_AddX, m_AddZ, height, rotation, scale, castShadows, material));
    m_Objects[key] = object;
    m_TileIndex[object->getTileX()][object->getTileY()].insert(key);
    ++m_AddCounter;
    // Without a root node the object is only recorded; Initialize puts it into the scene later.
    if (m_RootNode) {
        _AddObjectToScene(*object);
    }
    return object.get();
}

void BaseObjectManager::RemoveObject(const std::string& name)
{
    const auto found = m_Objects.find(name);
    if (found == m_Objects.end()) {
        return;
    }
    // The scene goes first, while the object can still be looked up by name to clear its parent
    // node.
    if (m_RootNode) {
        _RemoveObjectFromScene(name);
    }
    // Holds the object to the end of the function: removeSelf passes the object's own name by
    // reference, and it is still read after the map entry is gone.
    const boost::shared_ptr<TerraStaticObject> object = found->second;
    m_Objects.erase(found);
    auto& column = m_TileIndex[object->getTileX()];
    auto& names = column[object->getTileY()];
    names.erase(name);
    if (names.empty()) {
        column.erase(object->getTileY());
    }
}

TerraStaticObject* BaseObjectManager::GetObjectA(const std::string& name) const
{
    const auto found = m_Objects.find(name);
    return found == m_Objects.end() ? nullptr : found->second.get();
}

void BaseObjectManager::Initialize(Ogre::SceneNode* root)
{
    BeginUpdate();
    // Set before the loop, since an object takes the root node as its parent on entering the
    // scene.
    m_RootNode = root;
    for (const auto& entry : m_Objects) {
        _AddObjectToScene(*entry.second);
    }
    EndUpdate();
}

void BaseObjectManager::Finalize()
{
    BeginUpdate();
    for (const auto& entry : m_Objects) {
        _RemoveObjectFromScene(entry.first);
    }
    // Cleared only after the loop, because a StaticObjectManager removes nothing without a root
    // node, and before EndUpdate, which must no longer attach to it. The objects stay recorded for
    // another Initialize.
    m_RootNode = nullptr;
    EndUpdate();
}

void BaseObjectManager::NotifyHeightChanged(std::uint16_t x, std::uint16_t y)
{
    // A height point is the corner of four tiles: (3, 5) touches (2, 4), (2, 5), (3, 4) and (3,
    // 5). The subtraction is done in int, so 0 gives -1 rather than wrapping to 65535.
    const int tiles[4][2] = {{x - 1, y - 1}, {x - 1, y}, {x, y - 1}, {x, y}};
    for (const auto& tile : tiles) {
        const auto column = m_TileIndex.find(tile[0]);
        if (column == m_TileIndex.end()) {
            continue;
        }
        const auto row = column->second.find(tile[1]);
        if (row == column->second.end()) {
            continue;
        }
        // A copy: an object may be replaced while it is told.
        const std::set<std::string> names = row->second;
        for (const std::string& name : names) {
            if (TerraStaticObject* object = GetObjectA(name)) {
                object->_notifyHeightChanged();
            }
        }
    }
}

void BaseObjectManager::BeginUpdate()
{
    m_beBegin = true;
}

void BaseObjectManager::EndUpdate()
{
    KEST_CHECK(m_beBegin && "[BOM::EU] Please call BeginUpdate() first.");
    m_beBegin = false;
}

StaticObjectManager::StaticObjectManager(const std::string& name) : BaseObjectManager(name)
{
    // Generated object names and the entity name are both built from this longer name.
    m_Name = name + "Static_";
}

StaticObjectManager::~StaticObjectManager()
{
    // Done here because the base destructor would no longer reach this class's overrides or its
    // merge mesh.
    Finalize();
    // Nothing is left in the scene, but an entity built while detached still stands.
    destroyEntity();
}

void StaticObjectManager::BeginUpdate()
{
    m_beBegin = true;
    m_MergeMesh.BeginUpdate();
}

TerraStaticObject* StaticObjectManager::AddObject(const std::string& fileName, const std::string& name,
                                                  float height, const Ogre::Quaternion& rotation,
                                                  const Ogre::Vector3& scale, bool castShadows,
                                                  const std::string& material)
{
    KEST_CHECK(m_beBegin && "[SOM::AO] Please call BeginUpdate() first.");
    return BaseObjectManager::AddObject(fileName, name, height, rotation, scale, castShadows, material);
}

void StaticObjectManager::RemoveObject(const std::string& name)
{
    KEST_CHECK(m_beBegin && "[SOM::RO] Please call BeginUpdate() first.");
    BaseObjectManager::RemoveObject(name);
}

void StaticObjectManager::_AddObjectToScene(TerraStaticObject& object)
{
    KEST_CHECK(m_beBegin && "[SOM::_AOTS] Please call BeginUpdate() first.");
    const std::string& group = Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME;
    // A mesh missing from the data leaves the object undrawn rather than the scene unloaded.
    if (!Ogre::ResourceGroupManager::getSingleton().resourceExists(group, object.getFileName())) {
        Ogre::LogManager::getSingleton().logWarning("Static object " + object.getName() + ": mesh " +
                                                    object.getFileName() + " not found");
        return;
    }
    m_MergeMesh.AddMesh(object.getName(), MergeableMeshDatabase::getSingleton().getMesh(object.getFileName(), group),
                        object.getPos(), object.getRota(), object.getScale(), object.getMaterial());
    object._setParentNode(m_RootNode);
}

void StaticObjectManager::_RemoveObjectFromScene(const std::string& name)
{
    KEST_CHECK(m_beBegin && "[SOM::_ROFS] Please call BeginUpdate() first.");
    if (m_RootNode) {
        m_MergeMesh.DelMesh(name);
        if (TerraStaticObject* object = GetObjectA(name)) {
            object->_setParentNode(nullptr);
        }
    }
}

void StaticObjectManager::_ObjectUpdated(TerraStaticObject& object)
{
    // The merge received position, rotation and scale when the mesh was added, so a change means
    // taking it out and adding it again. While detached nothing is needed, as Initialize reads the
    // current values.
    if (m_RootNode) {
        _RemoveObjectFromScene(object.getName());
        _AddObjectToScene(object);
    }
}

void StaticObjectManager::destroyEntity()
{
    if (m_EntityName.empty()) {
        return;
    }
    // The scene may have lost the entity already, so it is looked up by name instead of through a
    // stored pointer.
    if (m_EntityScene && m_EntityScene->hasEntity(m_EntityName)) {
        Ogre::Entity* entity = m_EntityScene->getEntity(m_EntityName);
        entity->detachFromParent();
        m_EntityScene->destroyEntity(entity);
    }
    m_EntityName.clear();
    m_EntityScene = nullptr;
}

void StaticObjectManager::EndUpdate()
{
    KEST_CHECK(m_beBegin && "[SOM::EU] Please call BeginUpdate() first.");
    m_beBegin = false;
    // The old entity goes before the new one is built, since both carry the same name. If the
    // merge then reports false, none replaces it.
    if (!m_KeepEntity) {
        destroyEntity();
    }
    if (!m_MergeMesh.EndUpdate(false)) {
        return;
    }
    // The entity goes into the scene of the page node it hangs under; a detached manager
    // builds it in the main scene.
    m_EntityScene = m_RootNode ? m_RootNode->getCreator() : mainScene();
    if (!m_EntityScene) {
        return;
    }
    m_EntityName = m_Name + "_Entity";
    m_MergeMesh.convertToMesh(m_EntityName, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    Ogre::Entity* entity = m_EntityScene->createEntity(m_EntityName, m_EntityName,
                                                       Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    entity->setCastShadows(true);
    // Built while detached, the entity hangs from no node; destroyEntity still finds it through
    // m_EntityScene.
    if (m_RootNode) {
        m_RootNode->attachObject(entity);
    }
}

void StaticObjectManager::_FinalizeInNodeRelease()
{
    // Makes the EndUpdate inside Finalize skip destroyEntity, so the entity is not touched there;
    // the flag must be reset afterwards for later updates to replace the entity.
    m_KeepEntity = true;
    Finalize();
    m_KeepEntity = false;
}

std::uint32_t StaticObjectManager::getNumOfTriangle()
{
    return m_MergeMesh.getNumOfTriangle();
}

} // namespace Kest
