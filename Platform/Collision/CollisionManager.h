#pragma once

#include "CollisionContext.h"
#include "CollisionShape.h"
#include "TssSingleton.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Collision {

// The collision kit of one thread: its classes and class-pair table, its shapes and its
// contexts. It enters itself in the per-thread registry under the thread that builds it,
// and every object it owns is that thread's alone.
class CollisionManager : public TssSingleton<CollisionManager> {
public:
    CollisionManager();
    ~CollisionManager();
    CollisionManager(const CollisionManager&) = delete;
    CollisionManager& operator=(const CollisionManager&) = delete;

    // Classes are numbered in the order they are added; a second add of a name is ignored.
    void addCollClass(const std::string& name);
    // -1 for a name never added.
    int getCollClass(const std::string& name) const;
    // Holds for both orders of the two classes.
    void addCollType(const std::string& first, const std::string& second, CollisionType type);
    // What the table says of two classes; pairs it does not name are ignored.
    CollisionType queryCollType(int first, int second) const;

    CollisionContext* createContext(const std::string& name);
    CollisionContext* getContext(const std::string& name) const;

    MeshCollisionShape* createMeshCollisionShape(const std::string& name);
    EntityCollisionShape* createEntityCollisionShape(const std::string& name);
    BoxCollisionShape* createBoxCollisionShape(const std::string& name);
    CollisionShape* getShape(const std::string& name) const;
    void destroyShape(CollisionShape* shape);
    std::size_t getShapeCount() const { return mShapes.size(); }

private:
    template <typename Shape> Shape* makeShape(const std::string& name);

    std::vector<std::string> mClasses;
    std::map<std::pair<int, int>, CollisionType> mTypes;
    // Contexts go before the shapes their objects point at.
    std::map<std::string, std::unique_ptr<CollisionShape>> mShapes;
    std::map<std::string, std::unique_ptr<CollisionContext>> mContexts;
};

} // namespace Collision
