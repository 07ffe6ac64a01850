/*
 * Keeps named objects in a Bullet collision world and answers two kinds of question: what a ray
 * crosses, and which objects touch each other. An object is created, given a shape and then added;
 * until it is added, neither kind of query sees it. Positions live in the shapes and reach the
 * Bullet bodies when an object is added or the context is reset, so a reset belongs between moving
 * shapes and querying. Ray results go straight to the caller, while a collide fills a report that
 * is read afterwards through pointers into it. Names settle the order of equal results, so the
 * same scene gives the same answer.
 */
#include "CollisionContext.h"

#include "CollisionManager.h"

#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <btBulletCollisionCommon.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace Collision {

namespace {

btVector3 toBullet(const Ogre::Vector3& v)
{
    return btVector3(v.x, v.y, v.z);
}

Ogre::Vector3 toOgre(const btVector3& v)
{
    return Ogre::Vector3(v.x(), v.y(), v.z());
}

// Works for bodies made by CollisionObject, whose constructor stores the back pointer.
CollisionObject* owner(const btCollisionObject* body)
{
    return static_cast<CollisionObject*>(body->getUserPointer());
}

// The point in the shape's own space.
Ogre::Vector3 toShapeSpace(const CollisionShape& shape, const Ogre::Vector3& world)
{
    // Undoes position, then rotation, then scale. A shape at (10, 0, 0), unrotated and scaled by
    // 2, maps world (14, 0, 0) to (2, 0, 0). The corners from getTriangle are in this space too,
    // so barycentrics must be taken here.
    return (shape.getOrientation().Inverse() * (world - shape.getPosition())) / shape.getScale();
}

// Collects every triangle the ray crosses: returning the current closest fraction, which
// stays at the ray's end, lets the world go on past each hit.
struct AllHitsCallback : btCollisionWorld::RayResultCallback {
    struct Hit {
        CollisionObject* object;
        float fraction;
        int triangle;
    };

    // With no list, every object is tested exactly.
    AllHitsCallback(const std::vector<const CollisionObject*>* exact, std::vector<Hit>& hits)
        : exact(exact), hits(hits)
    {
        // The caller's buffer is reused between queries and still holds the hits of the last one.
        hits.clear();
    }

    // Runs before a body's triangles are tested, so objects already settled by a bound, or
    // ignored, cost no exact test and give no second pair.
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        if (!exact) {
            return true;
        }
        const auto* body = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return std::find(exact->begin(), exact->end(), owner(body)) != exact->end();
    }

    btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool) override
    {
        // A triangle of -1 marks a hit on a shape that reports no triangles; rayCheck then leaves
        // the contact record empty.
        hits.push_back({owner(result.m_collisionObject), float(result.m_hitFraction),
                        result.m_localShapeInfo ? result.m_localShapeInfo->m_triangleIndex : -1});
        return m_closestHitFraction;
    }

    const std::vector<const CollisionObject*>* exact;
    std::vector<Hit>& hits;
};

} // namespace

// Gathers the contact points of one pair, sorted so that "this" is the body given as first,
// whichever way round Bullet reports them.
struct ContactCallback : btCollisionWorld::ContactResultCallback {
    explicit ContactCallback(const btCollisionObject* first) : first(first) {}

    btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* wrap0, int, int index0,
                             const btCollisionObjectWrapper*, int, int index1) override
    {
        // When Bullet's A is the other body, the points and indices change sides. Its normal on B
        // then belongs to this body, and negating it gives the normal on the other.
        const bool swapped = wrap0->getCollisionObject() != first;
        Point p;
        p.onThis = toOgre(swapped ? point.getPositionWorldOnB() : point.getPositionWorldOnA());
        p.onOther = toOgre(swapped ? point.getPositionWorldOnA() : point.getPositionWorldOnB());
        p.otherNormal = toOgre(point.m_normalWorldOnB) * (swapped ? -1.0f : 1.0f);
        p.distance = float(point.getDistance());
        p.thisIndex = swapped ? index1 : index0;
        p.otherIndex = swapped ? index0 : index1;
        points.push_back(p);
        return 0;
    }

    struct Point {
        Ogre::Vector3 onThis, onOther, otherNormal;
        float distance;
        int thisIndex, otherIndex;
    };
    const btCollisionObject* first;
    std::vector<Point> points;
};

namespace {

// Both ends of the ray segment through an axis-aligned box, as fractions; false on a miss.
bool segmentThroughBox(const Ogre::Vector3& from, const Ogre::Vector3& delta, const btVector3& lo,
                       const btVector3& hi, float& enter)
{
    // Starting from 0 and 1 clips the answer to the segment, and an origin inside the box gives 0.
    // From x = 0 with delta 10, a box from 4 to 6 gives 0.4 and 0.6, so the ray enters at 0.4.
    float t0 = 0;
    float t1 = 1;
    for (int axis = 0; axis < 3; ++axis) {
        // A ray parallel to this pair of faces would divide by zero; it misses if it starts
        // outside them, and otherwise this axis sets no limit.
        if (delta[axis] == 0) {
            if (from[axis] < lo[axis] || from[axis] > hi[axis]) {
                return false;
            }
            continue;
        }
        float a = (lo[axis] - from[axis]) / delta[axis];
        float b = (hi[axis] - from[axis]) / delta[axis];
        // A ray running down the axis meets the high face first: from 10 with delta -10, the box
        // from 4 to 6 gives 0.6 and then 0.4.
        if (a > b) {
            std::swap(a, b);
        }
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1) {
            return false;
        }
    }
    enter = t0;
    return true;
}

bool segmentThroughSphere(const Ogre::Vector3& from, const Ogre::Vector3& delta, const Ogre::Vector3& centre,
                          float radius, float& enter)
{
    const Ogre::Vector3 offset = from - centre;
    const float a = delta.dotProduct(delta);
    const float b = 2 * offset.dotProduct(delta);
    const float c = offset.dotProduct(offset) - radius * radius;
    // The origin is in or on the sphere, so the hit is at the origin itself.
    if (c <= 0) {
        enter = 0;
        return true;
    }
    const float disc = b * b - 4 * a * c;
    if (a == 0 || disc < 0) {
        return false;
    }
    // The smaller root is where the ray goes in. With the origin outside, both roots have the same
    // sign, so a negative one means the sphere lies behind. From 0 with delta 10, centre 5 and
    // radius 1: a = 100, b = -100, c = 24, the discriminant is 400 and the entry is 0.4.
    enter = (-b - std::sqrt(disc)) / (2 * a);
    return enter >= 0 && enter <= 1;
}

// Pairs without a triangle keep face 0.
std::uint32_t faceOf(const CollisionPair& pair)
{
    return pair.record.faceIndex;
}

// Nearest first; ties by object and triangle, so that the cut at kMaxPairs and the order
// never depend on the order the broadphase happened to visit the objects in.
void keepNearest(std::vector<CollisionPair>& pairs)
{
    std::sort(pairs.begin(), pairs.end(), [](const CollisionPair& a, const CollisionPair& b) {
        if (a.distance != b.distance) {
            return a.distance < b.distance;
        }
        if (a.thisObject->name != b.thisObject->name) {
            return a.thisObject->name < b.thisObject->name;
        }
        return faceOf(a) < faceOf(b);
    });
    // The cut must follow the sort, or near hits could be lost: of 300 pairs the farthest 44 go.
    if (pairs.size() > CollisionContext::kMaxPairs) {
        pairs.resize(CollisionContext::kMaxPairs);
    }
}

} // namespace

const char* collisionTypeName(int type)
{
    switch (type) {
    case COLLTYPE_IGNORE:
        return "COLLTYPE_IGNORE";
    case COLLTYPE_QUICK:
        return "COLLTYPE_QUICK";
    case COLLTYPE_CONTACT:
        return "COLLTYPE_CONTACT";
    case COLLTYPE_BBOX:
        return "COLLTYPE_BBOX";
    case COLLTYPE_EXACT:
        return "COLLTYPE_EXACT";
    default:
        return "COLLTYPE_UNKNOWN";
    }
}

CollisionObject::CollisionObject(CollisionContext& context, std::string name)
    : context(context), name(std::move(name)), body(std::make_unique<btCollisionObject>())
{
    // Queries get from a Bullet body back to its object through this pointer, so the object must
    // stay at one address; copying is deleted for that reason.
    body->setUserPointer(this);
}

// Defined here because the header only forward-declares btCollisionObject, and deleting the body
// needs the full type.
CollisionObject::~CollisionObject() = default;

// Caches the radius as it is now; a null shape gives 0. The Bullet shape is not handed to the body
// here but in addObject, so the shape has to be set first.
void CollisionObject::setShape(CollisionShape* newShape)
{
    shape = newShape;
    radius = shape ? shape->getRadius() : 0;
}

// The dispatcher needs the configuration, and the world needs all three parts. The members are
// declared in this order, so on destruction the world goes before the parts it points to.
CollisionContext::CollisionContext(CollisionManager& manager, std::string name)
    : mManager(manager), mName(std::move(name)),
      mConfiguration(std::make_unique<btDefaultCollisionConfiguration>()),
      mDispatcher(std::make_unique<btCollisionDispatcher>(mConfiguration.get())),
      mBroadphase(std::make_unique<btDbvtBroadphase>()),
      mWorld(std::make_unique<btCollisionWorld>(mDispatcher.get(), mBroadphase.get(), mConfiguration.get()))
{
}

CollisionContext::~CollisionContext()
{
    // Each call erases the entry it is given, so the loop takes the first one afresh. Bodies leave
    // the world while it still exists.
    while (!mObjects.empty()) {
        destroyObject(mObjects.begin()->second.get());
    }
}

CollisionObject* CollisionContext::createObject(const std::string& name)
{
    // A new name gets an empty slot here; a filled slot means the name is taken, and the object in
    // it is left as it was.
    auto& slot = mObjects[name];
    if (slot) {
        throw std::invalid_argument("collision object \"" + name + "\" already exists in " + mName);
    }
    slot = std::make_unique<CollisionObject>(*this, name);
    return slot.get();
}

void CollisionContext::place(CollisionObject& object)
{
    if (!object.shape) {
        return;
    }
    const Ogre::Vector3& p = object.shape->getPosition();
    const Ogre::Quaternion& q = object.shape->getOrientation();
    // Ogre's quaternion constructor takes w first, Bullet's takes it last. The transform carries
    // position and rotation but no scale.
    object.body->setWorldTransform(btTransform(btQuaternion(q.x, q.y, q.z, q.w), btVector3(p.x, p.y, p.z)));
}

void CollisionContext::addObject(CollisionObject* object)
{
    // Null, an object of another context, one already attached or one without a usable shape is
    // passed over silently.
    if (!object || &object->context != this || object->attached || !object->shape ||
        !object->shape->bulletShape()) {
        return;
    }
    // Shape and transform must be set before the body enters the world, because Bullet computes
    // its first bounds from them on entry.
    object->body->setCollisionShape(object->shape->bulletShape());
    place(*object);
    mWorld->addCollisionObject(object->body.get());
    object->attached = true;
}

void CollisionContext::destroyObject(CollisionObject* object)
{
    if (!object) {
        return;
    }
    // The name is the map's key, so it must not change after creation. Comparing the pointer as
    // well keeps an object of another context with the same name from removing this one's.
    auto found = mObjects.find(object->name);
    if (found == mObjects.end() || found->second.get() != object) {
        return;
    }
    // Pairs in the report would otherwise keep pointers to the deleted object. Erasing shifts the
    // report, so pointers from getCollisions must be fetched again.
    mReport.erase(std::remove_if(mReport.begin(), mReport.end(),
                                 [object](const CollisionPair& pair) {
                                     return pair.thisObject == object || pair.otherObject == object;
                                 }),
                  mReport.end());
    // The world holds a plain pointer to the body, which is deleted with the map entry below.
    if (object->attached) {
        mWorld->removeCollisionObject(object->body.get());
    }
    mObjects.erase(found);
}

CollisionObject& CollisionContext::getAttachedObject(const std::string& name)
{
    auto found = mObjects.find(name);
    if (found == mObjects.end()) {
        throw std::out_of_range("no collision object \"" + name + "\" in " + mName);
    }
    return *found->second;
}

// The special query classes give one type for every object; other classes are looked up against
// the object's class in the manager's table.
CollisionType CollisionContext::typeFor(int queryClass, const CollisionObject& object) const
{
    switch (queryClass) {
    case QUERY_IGNORE:
        return COLLTYPE_IGNORE;
    case QUERY_QUICK:
        return COLLTYPE_QUICK;
    case QUERY_BBOX:
        return COLLTYPE_BBOX;
    case QUERY_EXACT:
        return COLLTYPE_EXACT;
    default:
        return mManager.queryCollType(queryClass, object.collClass);
    }
}

int CollisionContext::rayCheck(const Ogre::Ray& ray, float distance, CollisionType type, int queryClass,
                               std::vector<CollisionPair>& pairs)
{
    pairs.clear();
    // Written as a negated comparison so that a NaN distance is refused too.
    if (!(distance > 0) || ray.getDirection().isZeroLength()) {
        return 0;
    }
    const Ogre::Vector3 from = ray.getOrigin();
    // With the direction normalised, a fraction of this vector times distance is a true length:
    // 0.25 of a ray of 80 is 20.
    const Ogre::Vector3 delta = ray.getDirection().normalisedCopy() * distance;

    // The query's own type holds unless the class table or an overriding class says less.
    // An exact query (the bakes' rays) tests every object's triangles without a list.
    const bool allExact = queryClass == QUERY_EXACT;
    std::vector<const CollisionObject*> exact;
    for (const auto& [name, object] : mObjects) {
        if (allExact) {
            break;
        }
        if (!object->attached) {
            continue;
        }
        CollisionType objectType = typeFor(queryClass, *object);
        if (objectType != COLLTYPE_IGNORE && queryClass >= 0) {
            // Relies on the enum's values running from IGNORE = 1 to EXACT = 5. A query for EXACT
            // (5) on an object the table gives as QUICK (2) becomes QUICK. The special query
            // classes skip this step, so type has no effect on them.
            objectType = std::min(objectType, type);
        }
        // Both types need triangles, so the object is only noted here and tested in the single
        // world ray test below.
        if (objectType == COLLTYPE_EXACT || objectType == COLLTYPE_CONTACT) {
            exact.push_back(object.get());
            continue;
        }
        float enter = 0;
        bool hit = false;
        if (objectType == COLLTYPE_BBOX) {
            btVector3 lo;
            btVector3 hi;
            object->body->getCollisionShape()->getAabb(object->body->getWorldTransform(), lo, hi);
            hit = segmentThroughBox(from, delta, lo, hi, enter);
        } else if (objectType == COLLTYPE_QUICK) {
            hit = segmentThroughSphere(from, delta, object->shape->getPosition(),
                                       object->radius * object->shape->getScale().x, enter);
        }
        if (hit) {
            CollisionPair pair;
            // A ray has no second object, so both sides name the one it hit. The contact count
            // stays 0, which tells callers there is no triangle to read.
            pair.thisObject = pair.otherObject = object.get();
            pair.distance = enter * distance;
            pairs.push_back(pair);
        }
    }

    // The world ray test is skipped when bounds have settled every object. An empty list must not
    // reach it as null, which would mean testing everything.
    if (allExact || !exact.empty()) {
        // Each thread has its own contexts, so one buffer per thread serves them all.
        thread_local std::vector<AllHitsCallback::Hit> hits;
        AllHitsCallback callback(allExact ? nullptr : &exact, hits);
        if (mRayCulling) {
            callback.m_flags |= btTriangleRaycastCallback::kF_FilterBackfaces;
        }
        // Bullet first picks candidates by their stored bounds, which are refreshed by collide and
        // reset.
        mWorld->rayTest(toBullet(from), toBullet(from + delta), callback);
        for (const AllHitsCallback::Hit& hit : hits) {
            CollisionPair pair;
            pair.thisObject = pair.otherObject = hit.object;
            pair.distance = hit.fraction * distance;
            ContactRecord& record = pair.record;
            if (hit.triangle >= 0 &&
                hit.object->shape->getTriangle(std::uint32_t(hit.triangle), record.thisTriangle)) {
                pair.contactCount = 1;
                record.faceIndex = std::uint32_t(hit.triangle);
                record.otherTriangle = record.thisTriangle;
                // The hit point is moved into the shape's space to match the corners just fetched.
                const Ogre::Vector3 local = toShapeSpace(*hit.object->shape, from + delta * hit.fraction);
                record.thisBarycentric = record.otherBarycentric = barycentric(record.thisTriangle, local);
            }
            pairs.push_back(pair);
        }
    }
    // Bound hits and triangle hits were gathered separately; this puts them in one order before
    // the count is taken.
    keepNearest(pairs);
    return int(pairs.size());
}

int CollisionContext::collide(float)
{
    // Ends the life of pointers handed out by getCollisions for the previous report.
    mReport.clear();
    // Bounds must be refreshed before pairs are computed, and pairs computed before they are read;
    // otherwise bodies that have moved would be matched by their old places.
    mWorld->updateAabbs();
    mWorld->computeOverlappingPairs();
    btBroadphasePairArray& overlapping = mBroadphase->getOverlappingPairCache()->getOverlappingPairArray();
    std::vector<std::pair<CollisionObject*, CollisionObject*>> candidates;
    for (int i = 0; i < overlapping.size(); ++i) {
        CollisionObject* a = owner(static_cast<btCollisionObject*>(overlapping[i].m_pProxy0->m_clientObject));
        CollisionObject* b = owner(static_cast<btCollisionObject*>(overlapping[i].m_pProxy1->m_clientObject));
        // Bullet may list the two bodies either way round, so the smaller name becomes "this":
        // "ball" against "wall" always has "ball" first.
        if (b->name < a->name) {
            std::swap(a, b);
        }
        candidates.emplace_back(a, b);
    }
    // The broadphase's order depends on its history; the report's does not.
    std::sort(candidates.begin(), candidates.end(), [](const auto& x, const auto& y) {
        return std::tie(x.first->name, x.second->name) < std::tie(y.first->name, y.second->name);
    });

    for (const auto& [a, b] : candidates) {
        const CollisionType type = mManager.queryCollType(a->collClass, b->collClass);
        CollisionPair pair;
        pair.thisObject = a;
        pair.otherObject = b;
        if (type == COLLTYPE_IGNORE) {
            continue;
        }
        if (type == COLLTYPE_QUICK) {
            const Ogre::Vector3 ca = a->shape->getPosition();
            const Ogre::Vector3 cb = b->shape->getPosition();
            // Spheres that just touch count as colliding. The distance reported for this type is
            // the one between the centres.
            if (ca.distance(cb) > a->radius + b->radius) {
                continue;
            }
            pair.contact = (ca + cb) * 0.5f;
            pair.distance = ca.distance(cb);
        } else if (type == COLLTYPE_BBOX) {
            // The broadphase overlap already is the box test, so the pair is reported as it
            // stands, with distance 0 and the midpoint of the positions as contact.
            pair.contact = (a->shape->getPosition() + b->shape->getPosition()) * 0.5f;
        } else {
            ContactCallback callback(a->body.get());
            if (a->shape->bulletShape()->isConcave() && b->shape->bulletShape()->isConcave()) {
                meshAgainstMesh(*a, *b, callback);
            } else {
                mWorld->contactPairTest(a->body.get(), b->body.get(), callback);
            }
            // Overlapping bounds alone are not a collision for these types; without a contact
            // point the pair is dropped.
            if (callback.points.empty()) {
                continue;
            }
            // The first point delivered describes the pair, while contactCount tells how many
            // there were.
            const ContactCallback::Point& first = callback.points.front();
            pair.thisContact = first.onThis;
            pair.otherContact = first.onOther;
            pair.contact = (first.onThis + first.onOther) * 0.5f;
            pair.otherNormal = first.otherNormal;
            pair.thisNormal = -first.otherNormal;
            pair.distance = first.distance;
            pair.contactCount = callback.points.size();
            ContactRecord& record = pair.record;
            // The index is negative for shapes without triangles, and as an unsigned number it
            // would turn into a huge one, so the sign is tested before the cast. The recorded face
            // index is that of this object's triangle.
            if (first.thisIndex >= 0 && a->shape->getTriangle(std::uint32_t(first.thisIndex), record.thisTriangle)) {
                record.faceIndex = std::uint32_t(first.thisIndex);
                record.thisBarycentric = barycentric(record.thisTriangle, toShapeSpace(*a->shape, first.onThis));
            }
            if (first.otherIndex >= 0 &&
                b->shape->getTriangle(std::uint32_t(first.otherIndex), record.otherTriangle)) {
                record.otherBarycentric = barycentric(record.otherTriangle, toShapeSpace(*b->shape, first.onOther));
            }
        }
        mReport.push_back(std::move(pair));
    }
    return int(mReport.size());
}

void CollisionContext::meshAgainstMesh(CollisionObject& a, CollisionObject& b, ContactCallback& contacts)
{
    // Bullet has no test between two triangle meshes: each triangle of the first goes
    // against the second as a convex shape of its own, placed in world space.
    std::array<Ogre::Vector3, 3> corners;
    // Stops when getTriangle refuses an index, which marks the end of the mesh. The cost is one
    // Bullet test per triangle of a, each against the whole of b.
    for (std::uint32_t index = 0; a.shape->getTriangle(index, corners); ++index) {
        // The corners are already in world space, with scale and rotation applied, so the probe
        // keeps its default identity transform.
        btTriangleShape triangle(toBullet(a.shape->toWorld(corners[0])),
                                 toBullet(a.shape->toWorld(corners[1])),
                                 toBullet(a.shape->toWorld(corners[2])));
        btCollisionObject probe;
        probe.setCollisionShape(&triangle);
        // The sides are judged against the probe, not a's own body, which Bullet never sees in
        // this test; with a's body every point would count as swapped.
        ContactCallback one(&probe);
        mWorld->contactPairTest(&probe, b.body.get(), one);
        for (ContactCallback::Point point : one.points) {
            // The lone triangle knows nothing of its place in the mesh, so its index is written in
            // here for collide to look up the triangle again.
            point.thisIndex = int(index);
            contacts.points.push_back(point);
        }
    }
}

void CollisionContext::reset()
{
    mReport.clear();
    // Carries shape movements over to the bodies; objects not yet added get their placement in
    // addObject.
    for (auto& [name, object] : mObjects) {
        if (object->attached) {
            place(*object);
        }
    }
    // Bounds follow the new transforms, so that a ray check made straight after a reset finds
    // objects at their new places.
    mWorld->updateAabbs();
}

int CollisionContext::getCollisions(const CollisionObject* object,
                                    std::vector<const CollisionPair*>& pairs) const
{
    pairs.clear();
    for (const CollisionPair& pair : mReport) {
        if (pair.thisObject == object || pair.otherObject == object) {
            // These point into the report itself, so they last until the next collide or reset, or
            // until an object is destroyed.
            pairs.push_back(&pair);
        }
    }
    if (pairs.size() > kMaxPairs) {
        pairs.resize(kMaxPairs);
    }
    return int(pairs.size());
}

} // namespace Collision
