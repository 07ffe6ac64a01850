#pragma once

#include "CollisionShape.h"

#include <OgreRay.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class btCollisionObject;
class btCollisionWorld;
class btCollisionDispatcher;
class btDefaultCollisionConfiguration;
class btBroadphaseInterface;

namespace Collision {

class CollisionContext;
class CollisionManager;
struct ContactCallback;

enum CollisionType {
    COLLTYPE_IGNORE = 1,
    COLLTYPE_QUICK = 2,
    COLLTYPE_CONTACT = 3,
    COLLTYPE_BBOX = 4,
    COLLTYPE_EXACT = 5,
};
// "COLLTYPE_IGNORE" … "COLLTYPE_EXACT", "COLLTYPE_UNKNOWN" for any other value.
const char* collisionTypeName(int type);

// Query classes that override the pair table for every object.
constexpr int QUERY_IGNORE = -1;
constexpr int QUERY_QUICK = -2;
constexpr int QUERY_BBOX = -4;
constexpr int QUERY_EXACT = -5;

// The triangles of one contact of a pair. For a ray both sides are the triangle hit.
struct ContactRecord {
    std::array<Ogre::Vector3, 3> thisTriangle{};
    std::array<Ogre::Vector3, 3> otherTriangle{};
    std::uint32_t faceIndex = 0;
    Ogre::Vector3 thisBarycentric = Ogre::Vector3::ZERO;
    Ogre::Vector3 otherBarycentric = Ogre::Vector3::ZERO;
};

struct CollisionObject;

struct CollisionPair {
    CollisionObject* thisObject = nullptr;
    CollisionObject* otherObject = nullptr;
    Ogre::Vector3 contact = Ogre::Vector3::ZERO;
    Ogre::Vector3 thisNormal = Ogre::Vector3::ZERO;
    Ogre::Vector3 otherNormal = Ogre::Vector3::ZERO;
    float distance = 0;
    Ogre::Vector3 thisContact = Ogre::Vector3::ZERO;
    Ogre::Vector3 otherContact = Ogre::Vector3::ZERO;
    // The first contact's triangles, and how many contacts the pair had (0: none with
    // triangles, as for bounds and convex shapes).
    ContactRecord record;
    std::size_t contactCount = 0;
};

// A named object of one context: its collision class and its shape (not owned).
struct CollisionObject {
    CollisionObject(CollisionContext& context, std::string name);
    ~CollisionObject();
    CollisionObject(const CollisionObject&) = delete;
    CollisionObject& operator=(const CollisionObject&) = delete;

    const std::string& getName() const { return name; }
    // The owner's own name for the object, handed back in results.
    void setLabel(std::string text) { label = std::move(text); }
    const std::string& getLabel() const { return label; }
    void setCollClass(int collClass) { this->collClass = collClass; }
    int getCollClass() const { return collClass; }
    void setShape(CollisionShape* shape);
    CollisionShape* getShape() const { return shape; }
    float getRadius() const { return radius; }

    CollisionContext& context;
    std::string name;
    std::string label;
    int collClass = 0;
    CollisionShape* shape = nullptr;
    float radius = 0;
    std::unique_ptr<btCollisionObject> body;
    bool attached = false;
};

// One collision world. Everything in it belongs to the thread that made it: a context is
// never touched by two threads.
class CollisionContext {
public:
    // A query hands out at most this many pairs, nearest first.
    static constexpr std::size_t kMaxPairs = 256;

    CollisionContext(CollisionManager& manager, std::string name);
    ~CollisionContext();
    CollisionContext(const CollisionContext&) = delete;
    CollisionContext& operator=(const CollisionContext&) = delete;

    const std::string& getName() const { return mName; }
    // Made here, entered into the world by addObject.
    CollisionObject* createObject(const std::string& name);
    void addObject(CollisionObject* object);
    void destroyObject(CollisionObject* object);
    // Raises std::out_of_range for a name this context does not hold.
    CollisionObject& getAttachedObject(const std::string& name);
    std::size_t getObjectCount() const { return mObjects.size(); }

    // With culling on, rays pass through the back of a triangle.
    void setRayCulling(bool cull) { mRayCulling = cull; }
    // Every triangle (exact tests) or bound (quick and box tests) the ray crosses within
    // `distance` of its origin, each as its own pair, nearest first.
    int rayCheck(const Ogre::Ray& ray, float distance, CollisionType type, int queryClass,
                 std::vector<CollisionPair>& pairs);
    // Tests every pair of objects the class table does not ignore and keeps the report
    // until the next collide or reset. The result is the number of colliding pairs.
    int collide(float timeStep = 1.0f);
    // Empties the report and brings every object's placement up to date.
    void reset();
    // The pairs of the last collide that involve the object.
    int getCollisions(const CollisionObject* object, std::vector<const CollisionPair*>& pairs) const;

private:
    CollisionType typeFor(int queryClass, const CollisionObject& object) const;
    void meshAgainstMesh(CollisionObject& a, CollisionObject& b, ContactCallback& contacts);
    void place(CollisionObject& object);

    CollisionManager& mManager;
    std::string mName;
    bool mRayCulling = true;
    std::unique_ptr<btDefaultCollisionConfiguration> mConfiguration;
    std::unique_ptr<btCollisionDispatcher> mDispatcher;
    std::unique_ptr<btBroadphaseInterface> mBroadphase;
    std::unique_ptr<btCollisionWorld> mWorld;
    std::map<std::string, std::unique_ptr<CollisionObject>> mObjects;
    std::vector<CollisionPair> mReport;
};

} // namespace Collision
