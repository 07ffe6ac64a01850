#pragma once

#include <OgreQuaternion.h>
#include <OgreVector.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class btCollisionShape;
class btTriangleIndexVertexArray;

namespace Ogre {
class Entity;
}

namespace Collision {

// The geometry of a collision object and where it stands in the world. Shapes are plain
// data: they never touch the scene graph, so a worker thread can build its own.
class CollisionShape {
public:
    explicit CollisionShape(std::string name);
    virtual ~CollisionShape();
    CollisionShape(const CollisionShape&) = delete;
    CollisionShape& operator=(const CollisionShape&) = delete;

    const std::string& getName() const { return mName; }
    // Null until the shape holds geometry; an empty shape never enters a world.
    btCollisionShape* bulletShape() const { return mShape.get(); }
    // The corners of triangle `index` in the shape's own space; false for shapes without
    // triangles or an index out of range.
    virtual bool getTriangle(std::uint32_t index, std::array<Ogre::Vector3, 3>& corners) const;
    // The radius of the sphere around the shape's own origin that holds it.
    float getRadius() const { return mRadius; }

    void setTransform(const Ogre::Vector3& position, const Ogre::Quaternion& orientation,
                      const Ogre::Vector3& scale = Ogre::Vector3::UNIT_SCALE);
    const Ogre::Vector3& getPosition() const { return mPosition; }
    const Ogre::Quaternion& getOrientation() const { return mOrientation; }
    const Ogre::Vector3& getScale() const { return mScale; }
    // Shape space to world space.
    Ogre::Vector3 toWorld(const Ogre::Vector3& point) const;

protected:
    std::unique_ptr<btCollisionShape> mShape;
    float mRadius = 0;

private:
    std::string mName;
    Ogre::Vector3 mPosition = Ogre::Vector3::ZERO;
    Ogre::Quaternion mOrientation = Ogre::Quaternion::IDENTITY;
    Ogre::Vector3 mScale = Ogre::Vector3::UNIT_SCALE;
};

// A triangle mesh, copied from the caller's arrays: x, y, z per vertex and three indices
// per triangle.
class MeshCollisionShape : public CollisionShape {
public:
    explicit MeshCollisionShape(std::string name);
    ~MeshCollisionShape() override;

    // False, leaving the shape empty, for a mesh without a whole triangle, a float count
    // that is not a multiple of three or an index past the last vertex.
    bool load(std::size_t floatCount, std::size_t indexCount, const float* vertices,
              const std::uint32_t* indices);
    bool getTriangle(std::uint32_t index, std::array<Ogre::Vector3, 3>& corners) const override;
    std::size_t getTriangleCount() const { return mIndices.size() / 3; }

private:
    std::vector<float> mVertices;
    std::vector<std::uint32_t> mIndices;
    std::unique_ptr<btTriangleIndexVertexArray> mArrays;
};

// The triangles of a placed entity, taken from its mesh by the caller, which also places
// the shape where the entity's node stands.
class EntityCollisionShape : public MeshCollisionShape {
public:
    using MeshCollisionShape::MeshCollisionShape;

    void setEntity(Ogre::Entity* entity) { mEntity = entity; }
    Ogre::Entity* getEntity() const { return mEntity; }

private:
    Ogre::Entity* mEntity = nullptr;
};

// A box spanning -x..x, -y..y, -z..z around its position.
class BoxCollisionShape : public CollisionShape {
public:
    using CollisionShape::CollisionShape;

    void load(const Ogre::Vector3& halfSize);
};

// Weights (u, v, w) of the point in the triangle: point = w * c0 + u * c1 + v * c2, with
// w = 1 - u - v. The point is first dropped onto the triangle's plane.
Ogre::Vector3 barycentric(const std::array<Ogre::Vector3, 3>& corners, const Ogre::Vector3& point);

} // namespace Collision
