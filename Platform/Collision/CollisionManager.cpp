/*
 * Keeps the collision data of one thread: numbered classes, a table saying how pairs of classes
 * collide, and the shapes and contexts, which it owns by name. Classes come first, since a table
 * entry is refused until both of its classes are known. Shapes and contexts are handed out as raw
 * pointers that stay valid until the shape is destroyed or the manager goes. The thread id is the
 * key under which a manager is found.
 */
#include "CollisionManager.h"

#include <algorithm>
#include <stdexcept>

#include <sys/syscall.h>
#include <unistd.h>

namespace Collision {

std::int32_t currentThreadId()
{
    // The operating system's id, as a signed 32-bit number; ids past 2^31 wrap negative.
    // Asked once per thread: every ray test looks its world up by it.
    thread_local const auto id = static_cast<std::int32_t>(static_cast<std::uint32_t>(::syscall(SYS_gettid)));
    return id;
}

CollisionManager::CollisionManager() = default;

CollisionManager::~CollisionManager()
{
    mContexts.clear();
    mShapes.clear();
}

void CollisionManager::addCollClass(const std::string& name)
{
    if (getCollClass(name) < 0) {
        mClasses.push_back(name);
    }
}

int CollisionManager::getCollClass(const std::string& name) const
{
    auto found = std::find(mClasses.begin(), mClasses.end(), name);
    return found == mClasses.end() ? -1 : int(found - mClasses.begin());
}

void CollisionManager::addCollType(const std::string& first, const std::string& second, CollisionType type)
{
    const int a = getCollClass(first);
    const int b = getCollClass(second);
    if (a < 0 || b < 0) {
        throw std::invalid_argument("collision type for an unknown class: " + first + ", " + second);
    }
    // The smaller number goes first, so classes 2 and 1 land on key {1, 2} whichever way round
    // they are named; a later call for the pair overwrites the type.
    mTypes[{std::min(a, b), std::max(a, b)}] = type;
}

CollisionType CollisionManager::queryCollType(int first, int second) const
{
    auto found = mTypes.find({std::min(first, second), std::max(first, second)});
    return found == mTypes.end() ? COLLTYPE_IGNORE : found->second;
}

CollisionContext* CollisionManager::createContext(const std::string& name)
{
    // A repeated name gives back the context already there, whereas a repeated shape name throws.
    auto& slot = mContexts[name];
    if (!slot) {
        slot = std::make_unique<CollisionContext>(*this, name);
    }
    return slot.get();
}

CollisionContext* CollisionManager::getContext(const std::string& name) const
{
    auto found = mContexts.find(name);
    return found == mContexts.end() ? nullptr : found->second.get();
}

template <typename Shape> Shape* CollisionManager::makeShape(const std::string& name)
{
    auto& slot = mShapes[name];
    if (slot) {
        throw std::invalid_argument("collision shape \"" + name + "\" already exists");
    }
    auto shape = std::make_unique<Shape>(name);
    // Taken before the move, which empties the local owner; the slot itself knows only the base
    // type.
    Shape* made = shape.get();
    slot = std::move(shape);
    return made;
}

MeshCollisionShape* CollisionManager::createMeshCollisionShape(const std::string& name)
{
    return makeShape<MeshCollisionShape>(name);
}

EntityCollisionShape* CollisionManager::createEntityCollisionShape(const std::string& name)
{
    return makeShape<EntityCollisionShape>(name);
}

BoxCollisionShape* CollisionManager::createBoxCollisionShape(const std::string& name)
{
    return makeShape<BoxCollisionShape>(name);
}

CollisionShape* CollisionManager::getShape(const std::string& name) const
{
    auto found = mShapes.find(name);
    return found == mShapes.end() ? nullptr : found->second.get();
}

void CollisionManager::destroyShape(CollisionShape* shape)
{
    if (shape) {
        auto found = mShapes.find(shape->getName());
        // The address must match too: a shape of the same name that is not the one stored here is
        // left alone.
        if (found != mShapes.end() && found->second.get() == shape) {
            mShapes.erase(found);
        }
    }
}

} // namespace Collision
