#pragma once

#include "KestSingleton.h"

#include <OgreRay.h>
#include <OgreVector.h>

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Ogre {
class Entity;
class SceneManager;
class SceneNode;
} // namespace Ogre

namespace Collision {
class CollisionContext;
class CollisionManager;
class CollisionShape;
} // namespace Collision

namespace Kest {

class MergeableMesh;

// A scene whose static world the collision worlds are built from: its ground as one mesh and
// the names of its static entities. The terrain scene is one; the collision service, below
// the terrain, knows it by this face only.
class CollisionScene {
public:
    virtual boost::shared_ptr<MergeableMesh> collisionGround() const = 0;
    virtual std::vector<std::string> staticEntityNames() const = 0;

protected:
    CollisionScene() = default;
    ~CollisionScene() = default;
    CollisionScene(const CollisionScene&) = default;
    CollisionScene& operator=(const CollisionScene&) = default;
};

// The engine's collision service: one collision world per thread over the collision kit,
// so that the bake workers ray-test the same scene at once without sharing any state.
// Objects are registered under a plain name; the kit knows them as name + "_" + thread id.
class OpcodeManager : public Singleton<OpcodeManager> {
public:
    enum ObjectCollideType {
        OCT_STATIC_OBJECT = 0,
        OCT_TERRA = 1,
        OCT_CLIFF = 2,
        OCT_TEST_OBJECT = 3,
    };

    struct CollisionResult {
        Ogre::Vector3 contact = Ogre::Vector3::ZERO;
        Ogre::Vector3 thisNormal = Ogre::Vector3::ZERO;
        Ogre::Vector3 otherNormal = Ogre::Vector3::ZERO;
        float distance = 0;
        Ogre::Vector3 thisContact = Ogre::Vector3::ZERO;
        Ogre::Vector3 otherContact = Ogre::Vector3::ZERO;
        std::string thisName;
        std::string otherName;
        std::array<Ogre::Vector3, 3> thisTriangle{};
        std::array<Ogre::Vector3, 3> otherTriangle{};
        std::uint32_t faceIndex = 0;
        // (u, v, w): the hit is w * corner0 + u * corner1 + v * corner2.
        Ogre::Vector3 thisBarycentric = Ogre::Vector3::ZERO;
        Ogre::Vector3 otherBarycentric = Ogre::Vector3::ZERO;
    };

    OpcodeManager();
    virtual ~OpcodeManager();
    OpcodeManager(const OpcodeManager&) = delete;
    OpcodeManager& operator=(const OpcodeManager&) = delete;

    // Makes the calling thread's world (classes, pair table, context "Main_<id>") unless it
    // has one; the scene manager is always replaced.
    void init(Ogre::SceneManager* sceneManager);

    // Every call below works in the calling thread's world only, and needs init on that
    // thread first; without it, they do nothing and find nothing.
    void collide(float timeStep);
    void addEntity(Ogre::Entity* entity, ObjectCollideType type);
    // A box of half-sizes x, y, z around the node, always of class "StaticObject".
    void addBox(const std::string& name, Ogre::SceneNode* node, int x, int y, int z);
    // The mesh and each of its sub-meshes, one object apiece, in world space as given.
    void addStaticMesh(boost::shared_ptr<MergeableMesh> mesh, ObjectCollideType type);
    void removeCollisionObject(const std::string& name);
    // The kit's object (a Collision::CollisionObject), or null.
    void* getCollisionObject(const std::string& name);
    // Null unless the name was registered by addEntity.
    Ogre::Entity* getEntityCollisionObject(const std::string& name);
    void clear();
    // Rebuilds the thread's world from the terrain floor of the scene manager given to
    // init (a CollisionScene): its pages as one mesh and each page's static-object and
    // cliff entities. Without a terrain scene manager the world stays empty.
    void build();
    // The same from given parts: the pages as one mesh (the main part and each further
    // page a sub-mesh) and static entities fetched by name from the scene manager. A name
    // that is not an entity raises the scene manager's error.
    void build(const boost::shared_ptr<MergeableMesh>& terrain,
               const std::vector<std::string>& staticEntities);
    void reset();
    // Every triangle the ray crosses within the distance, front or back face, nearest
    // first, at most 256.
    void rayTest(const Ogre::Ray& ray, float distance, std::vector<CollisionResult>& results);
    // The collisions of the named object in the thread's last collide.
    void objectTest(const std::string& name, std::vector<CollisionResult>& results);

    // Name + "_" + the thread's id, as the kit knows it.
    static std::string threadName(const std::string& name);
    // The registered name: everything from the last "_" on removed.
    static std::string plainName(const std::string& kitName);

    Ogre::SceneManager* getSceneManager() const { return mSceneManager; }

private:
    struct EntityGeometry;
    struct ThreadWorld {
        Collision::CollisionContext* context = nullptr;
        std::set<std::string> names;
    };

    // Null when the calling thread never ran init.
    ThreadWorld* world();
    void registerShape(ThreadWorld& world, const std::string& name, Collision::CollisionShape* shape,
                       ObjectCollideType type);
    std::shared_ptr<const EntityGeometry> entityGeometry(Ogre::Entity* entity);
    void removeFrom(ThreadWorld& world, const std::string& name);

    // Tells this manager from earlier ones at the same address.
    std::uint64_t mSerial;
    // Guards the maps, not the worlds: each world is its own thread's alone.
    mutable std::shared_mutex mMapsMutex;
    std::map<std::int32_t, ThreadWorld> mWorlds;
    Ogre::SceneManager* mSceneManager = nullptr;
    // The thread that made the manager (the main thread) reads entities from the scene;
    // workers take what it read, so that no worker reaches into render-system buffers.
    std::int32_t mOwnerThread;
    std::mutex mEntityMutex;
    std::map<std::string, std::shared_ptr<const EntityGeometry>> mEntityGeometry;
};

} // namespace Kest
