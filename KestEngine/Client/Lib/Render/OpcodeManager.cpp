/*
 * Keeps collision geometry for the scene in one world per thread and answers ray and object
 * queries from it. A thread calls init first; from then on world() finds that thread's entry, and
 * the other calls do nothing without it. The add functions make a shape, load its triangles or box
 * and pass it to registerShape, which wraps it in an object and records the plain name; removeFrom
 * undoes this. Queries turn the kit's pairs into sorted CollisionResult copies. Threads share the
 * map of worlds, the scene manager pointer and the cache of entity geometry; the two maps have a
 * mutex each.
 */
#include "OpcodeManager.h"

#include "Collision/CollisionManager.h"
#include "MergeableMesh.h"

#include <OgreEntity.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <tuple>

namespace Kest {

namespace {

// Indexed by ObjectCollideType, so the order must follow the enum's values: 0 is "StaticObject", 1
// "Terra", 2 "Cliff", 3 "TestObject".
const char* const kClasses[] = {"StaticObject", "Terra", "Cliff", "TestObject"};

const char* className(OpcodeManager::ObjectCollideType type)
{
    // A value outside the enum is pulled to the nearest end: 7 gives "TestObject", -1 gives
    // "StaticObject".
    return kClasses[std::clamp(int(type), 0, 3)];
}

// The triangles of a part and its sub-meshes, in part order, as the kit takes them.
void appendTriangles(const MergeableMesh& part, std::vector<float>& vertices,
                     std::vector<std::uint32_t>& indices)
{
    // Must be taken before this part's vertices go in. Indices count from their own part's first
    // vertex, so they are shifted by what is already there: after a part of 4 vertices (12 floats)
    // the next base is 4, and its index 2 becomes 6.
    const auto base = std::uint32_t(vertices.size() / 3);
    for (const PosNormalVB& vertex : part.m_Vertices) {
        vertices.insert(vertices.end(), {vertex.position.x, vertex.position.y, vertex.position.z});
    }
    for (std::uint32_t index : part.m_Indices) {
        indices.push_back(base + index);
    }
    for (const boost::shared_ptr<MergeableMesh>& sub : part.m_SubMeshes) {
        if (sub) {
            appendTriangles(*sub, vertices, indices);
        }
    }
}

} // namespace

// What a thread needs of an entity to build its shape: the mesh's triangles in the mesh's
// own space and where the entity's node stood when it was read.
struct OpcodeManager::EntityGeometry {
    // Three floats to a vertex, so size() is three times the vertex count.
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    Ogre::Vector3 position = Ogre::Vector3::ZERO;
    Ogre::Quaternion orientation = Ogre::Quaternion::IDENTITY;
    Ogre::Vector3 scale = Ogre::Vector3::UNIT_SCALE;
};

namespace {
// Incremented before use, so the first manager gets 1 and 0 stays free to mean "nothing cached" in
// world().
std::atomic<std::uint64_t> s_serials{0};
}

OpcodeManager::OpcodeManager() : mSerial(++s_serials), mOwnerThread(Collision::currentThreadId()) {}

OpcodeManager::~OpcodeManager()
{
    // Worlds of ended threads stay in the registry until now; every kit manager goes.
    for (;;) {
        // Read afresh on each pass, since the loop relies on a deleted manager leaving the
        // registry.
        const auto managers = Collision::CollisionManager::getSingletonMap();
        if (managers.empty()) {
            break;
        }
        delete managers.begin()->second;
    }
}

// The result depends on the calling thread: "rock" becomes "rock_12" on thread 12 and "rock_15" on
// thread 15, so a kit name made on one thread finds nothing on another.
std::string OpcodeManager::threadName(const std::string& name)
{
    return name + "_" + std::to_string(Collision::currentThreadId());
}

std::string OpcodeManager::plainName(const std::string& kitName)
{
    // Cuts at the last "_": "big_rock_12" gives "big_rock". Pass kit names only, as a plain
    // "big_rock" would lose its second half.
    const std::size_t cut = kitName.rfind('_');
    return cut == std::string::npos ? kitName : kitName.substr(0, cut);
}

OpcodeManager::ThreadWorld* OpcodeManager::world()
{
    // Every ray test asks; after the first hit each thread remembers its world, so the
    // workers' rays never meet on the lock. Entries stay until the manager goes, and a
    // later manager has another serial.
    thread_local std::uint64_t cachedSerial = 0;
    // The pointer can be kept because a std::map does not move its entries when others are
    // inserted.
    thread_local ThreadWorld* cached = nullptr;
    if (cachedSerial == mSerial) {
        return cached;
    }
    std::shared_lock lock(mMapsMutex);
    auto found = mWorlds.find(Collision::currentThreadId());
    if (found == mWorlds.end()) {
        // The miss is not cached, so a thread that runs init later finds its world on the next
        // call.
        return nullptr;
    }
    cachedSerial = mSerial;
    cached = &found->second;
    return cached;
}

void OpcodeManager::init(Ogre::SceneManager* sceneManager)
{
    // Set before the early return, so a repeated init switches the scene but keeps the world and
    // all its shapes.
    mSceneManager = sceneManager;
    if (Collision::CollisionManager::getSingletonPtr()) {
        return;
    }
    // The kit manager enters itself in the registry and stays there until the destructor.
    auto* manager = new Collision::CollisionManager();
    for (const char* name : {"Terra", "Cliff", "StaticObject", "TestObject"}) {
        manager->addCollClass(name);
    }
    manager->addCollType("Terra", "Cliff", Collision::COLLTYPE_IGNORE);
    manager->addCollType("Terra", "StaticObject", Collision::COLLTYPE_EXACT);
    manager->addCollType("Cliff", "StaticObject", Collision::COLLTYPE_EXACT);
    manager->addCollType("StaticObject", "StaticObject", Collision::COLLTYPE_IGNORE);
    manager->addCollType("TestObject", "StaticObject", Collision::COLLTYPE_EXACT);
    Collision::CollisionContext* context = manager->createContext(threadName("Main"));
    // With culling off a ray also reports triangles it meets from behind, as rayTest promises.
    context->setRayCulling(false);
    // Exclusive, because operator[] may insert while other threads are looking up their worlds.
    std::unique_lock lock(mMapsMutex);
    mWorlds[Collision::currentThreadId()].context = context;
}

// The last step of every add function; the shape arrives already loaded. The name set filled here
// decides what the lookups, removeCollisionObject and clear can see, so an object added around
// this method would be invisible to them.
void OpcodeManager::registerShape(ThreadWorld& world, const std::string& name,
                                  Collision::CollisionShape* shape, ObjectCollideType type)
{
    Collision::CollisionManager& manager = Collision::CollisionManager::getSingleton();
    Collision::CollisionObject* object = world.context->createObject(threadName(name));
    // The kit's name with its thread suffix cut off: the registered name, "_" inside kept.
    object->setLabel(plainName(object->getName()));
    object->setCollClass(manager.getCollClass(className(type)));
    object->setShape(shape);
    world.context->addObject(object);
    world.names.insert(name);
}

std::shared_ptr<const OpcodeManager::EntityGeometry> OpcodeManager::entityGeometry(Ogre::Entity* entity)
{
    const std::string& name = entity->getName();
    // The owner thread skips the cache and reads the entity anew, so a moved entity gets its new
    // placement when added again. Workers take the stored copy by name; one that finds none falls
    // through and reads the entity itself, so the owner has to add an entity before the workers
    // do.
    if (Collision::currentThreadId() != mOwnerThread) {
        std::lock_guard lock(mEntityMutex);
        auto found = mEntityGeometry.find(name);
        if (found != mEntityGeometry.end()) {
            return found->second;
        }
    }
    auto geometry = std::make_shared<EntityGeometry>();
    MergeableMesh mesh(entity);
    appendTriangles(mesh, geometry->vertices, geometry->indices);
    // An entity attached to no node keeps the defaults: origin, no rotation, scale 1.
    if (Ogre::SceneNode* node = entity->getParentSceneNode()) {
        geometry->position = node->_getDerivedPosition();
        geometry->orientation = node->_getDerivedOrientation();
        geometry->scale = node->_getDerivedScale();
    }
    std::lock_guard lock(mEntityMutex);
    // Replaces an older entry. A thread still loading from the old geometry is unaffected, because
    // its shared_ptr keeps that copy alive.
    mEntityGeometry[name] = geometry;
    return geometry;
}

void OpcodeManager::addEntity(Ogre::Entity* entity, ObjectCollideType type)
{
    ThreadWorld* mine = world();
    if (!mine || !entity) {
        return;
    }
    const std::shared_ptr<const EntityGeometry> geometry = entityGeometry(entity);
    Collision::CollisionManager& manager = Collision::CollisionManager::getSingleton();
    Collision::EntityCollisionShape* shape =
        manager.createEntityCollisionShape(threadName(entity->getName()));
    // This is the pointer getEntityCollisionObject later hands back.
    shape->setEntity(entity);
    shape->setTransform(geometry->position, geometry->orientation, geometry->scale);
    // The sizes count floats and indices, not vertices and triangles: a quad of 4 vertices and 2
    // triangles passes 12 and 6.
    shape->load(geometry->vertices.size(), geometry->indices.size(), geometry->vertices.data(),
                geometry->indices.data());
    registerShape(*mine, entity->getName(), shape, type);
}

void OpcodeManager::addBox(const std::string& name, Ogre::SceneNode* node, int x, int y, int z)
{
    ThreadWorld* mine = world();
    if (!mine || !node) {
        return;
    }
    Collision::BoxCollisionShape* shape =
        Collision::CollisionManager::getSingleton().createBoxCollisionShape(threadName(name));
    // The node's scale is not passed, so it does not change the box. The placement is read once;
    // after the node moves, the box has to be removed and added again.
    shape->setTransform(node->_getDerivedPosition(), node->_getDerivedOrientation());
    shape->load(Ogre::Vector3(float(x), float(y), float(z)));
    registerShape(*mine, name, shape, OCT_STATIC_OBJECT);
}

// No transform is set, since the vertices are already in world space. Every part becomes an object
// under its own m_Name with its own arrays, so its indices need no shift as in appendTriangles. A
// null sub-mesh ends at the guard.
void OpcodeManager::addStaticMesh(boost::shared_ptr<MergeableMesh> mesh, ObjectCollideType type)
{
    ThreadWorld* mine = world();
    if (!mine || !mesh) {
        return;
    }
    std::vector<float> vertices;
    vertices.reserve(mesh->m_Vertices.size() * 3);
    for (const PosNormalVB& vertex : mesh->m_Vertices) {
        vertices.insert(vertices.end(), {vertex.position.x, vertex.position.y, vertex.position.z});
    }
    Collision::MeshCollisionShape* shape =
        Collision::CollisionManager::getSingleton().createMeshCollisionShape(threadName(mesh->m_Name));
    // A part without whole triangles keeps its name but stays out of the world.
    shape->load(vertices.size(), mesh->m_Indices.size(), vertices.data(), mesh->m_Indices.data());
    registerShape(*mine, mesh->m_Name, shape, type);
    for (const boost::shared_ptr<MergeableMesh>& sub : mesh->m_SubMeshes) {
        addStaticMesh(sub, type);
    }
}

void OpcodeManager::removeFrom(ThreadWorld& world, const std::string& name)
{
    Collision::CollisionObject* object = nullptr;
    try {
        object = &world.context->getAttachedObject(threadName(name));
    } catch (const std::out_of_range&) {
        return;
    }
    // Fetched while the object still exists; the shape itself is destroyed last, once no object
    // refers to it.
    Collision::CollisionShape* shape = object->getShape();
    world.context->destroyObject(object);
    world.names.erase(name);
    if (shape) {
        Collision::CollisionManager::getSingleton().destroyShape(shape);
    }
}

void OpcodeManager::removeCollisionObject(const std::string& name)
{
    ThreadWorld* mine = world();
    if (mine && mine->names.count(name)) {
        removeFrom(*mine, name);
    }
}

void* OpcodeManager::getCollisionObject(const std::string& name)
{
    ThreadWorld* mine = world();
    if (!mine || !mine->names.count(name)) {
        return nullptr;
    }
    try {
        return &mine->context->getAttachedObject(threadName(name));
    } catch (const std::out_of_range&) {
        return nullptr;
    }
}

Ogre::Entity* OpcodeManager::getEntityCollisionObject(const std::string& name)
{
    auto* object = static_cast<Collision::CollisionObject*>(getCollisionObject(name));
    if (!object) {
        return nullptr;
    }
    auto* shape = dynamic_cast<Collision::EntityCollisionShape*>(object->getShape());
    return shape ? shape->getEntity() : nullptr;
}

void OpcodeManager::clear()
{
    ThreadWorld* mine = world();
    if (!mine) {
        return;
    }
    while (!mine->names.empty()) {
        // A copy, because removeFrom erases the set's element and a reference to it would dangle.
        const std::string name = *mine->names.begin();
        removeFrom(*mine, name);
        // removeFrom returns early, leaving the name in the set, when the context has no such
        // object. Without this erase the loop would then never end.
        mine->names.erase(name);
    }
}

void OpcodeManager::build()
{
    const auto* scene = dynamic_cast<const CollisionScene*>(mSceneManager);
    if (!scene) {
        // A null scene manager fails the cast too. The empty build still clears what the thread's
        // world held.
        build(nullptr, {});
        return;
    }
    // Read on the calling thread: the compile builds the main thread's world first and
    // starts each worker only after the one before it has built, so no build meets
    // another or a frame.
    const std::vector<std::string> entities = scene->staticEntityNames();
    build(scene->collisionGround(), entities);
}

void OpcodeManager::build(const boost::shared_ptr<MergeableMesh>& terrain,
                          const std::vector<std::string>& staticEntities)
{
    if (!world()) {
        return;
    }
    clear();
    if (terrain) {
        addStaticMesh(terrain, OCT_TERRA);
    }
    for (const std::string& name : staticEntities) {
        if (!name.empty() && mSceneManager) {
            // An unknown name throws here, leaving the world with the parts added so far and reset
            // not run.
            addEntity(mSceneManager->getEntity(name), OCT_STATIC_OBJECT);
        }
    }
    reset();
}

void OpcodeManager::collide(float timeStep)
{
    if (ThreadWorld* mine = world()) {
        mine->context->collide(timeStep);
    }
}

void OpcodeManager::reset()
{
    if (ThreadWorld* mine = world()) {
        mine->context->reset();
    }
}

namespace {

OpcodeManager::CollisionResult toResult(const Collision::CollisionPair& pair)
{
    OpcodeManager::CollisionResult result;
    result.contact = pair.contact;
    result.thisNormal = pair.thisNormal;
    result.otherNormal = pair.otherNormal;
    result.distance = pair.distance;
    result.thisContact = pair.thisContact;
    result.otherContact = pair.otherContact;
    result.thisName = pair.thisObject->getLabel();
    result.otherName = pair.otherObject->getLabel();
    // Without a contact the triangles, face index and barycentrics keep their zero defaults, so a
    // faceIndex of 0 alone does not prove a hit on face 0.
    if (pair.contactCount > 0) {
        const Collision::ContactRecord& record = pair.record;
        result.thisTriangle = record.thisTriangle;
        result.otherTriangle = record.otherTriangle;
        result.faceIndex = record.faceIndex;
        result.thisBarycentric = record.thisBarycentric;
        result.otherBarycentric = record.otherBarycentric;
    }
    return result;
}

void sortByDistance(std::vector<OpcodeManager::CollisionResult>& results)
{
    // Ties (a face lying on another) go by name and triangle, so that every thread's world
    // lists them alike whatever order its broadphase visits them in.
    std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
        // Two hits at distance 5 on "cliff" and "page" list "cliff" first; two on the same object
        // list the lower faceIndex first.
        return std::tie(a.distance, a.thisName, a.faceIndex) < std::tie(b.distance, b.thisName, b.faceIndex);
    });
}

} // namespace

void OpcodeManager::rayTest(const Ogre::Ray& ray, float distance, std::vector<CollisionResult>& results)
{
    // Cleared before the world lookup, so a thread without a world gets an empty list and not the
    // previous ray's hits.
    results.clear();
    ThreadWorld* mine = world();
    if (!mine) {
        return;
    }
    // Kept per thread so that successive rays reuse its memory.
    thread_local std::vector<Collision::CollisionPair> pairs;
    mine->context->rayCheck(ray, distance, Collision::COLLTYPE_EXACT, Collision::QUERY_EXACT, pairs);
    results.reserve(pairs.size());
    for (const Collision::CollisionPair& pair : pairs) {
        results.push_back(toResult(pair));
    }
    sortByDistance(results);
}

void OpcodeManager::objectTest(const std::string& name, std::vector<CollisionResult>& results)
{
    results.clear();
    auto* object = static_cast<Collision::CollisionObject*>(getCollisionObject(name));
    if (!object) {
        return;
    }
    // These point at the kit's own pairs; toResult copies the values out, so the results do not
    // depend on them afterwards.
    std::vector<const Collision::CollisionPair*> pairs;
    object->context.getCollisions(object, pairs);
    for (const Collision::CollisionPair* pair : pairs) {
        results.push_back(toResult(*pair));
    }
    sortByDistance(results);
}

} // namespace Kest
