/*
 * Holds collision geometry in the form Bullet wants, together with the placement that puts it in
 * the world. Loading builds the Bullet shape and applies the stored scale, while setting the
 * transform passes a new scale to a shape already built, so the two calls may come in either
 * order. Position and orientation stay out of the Bullet shape and enter through toWorld. Triangle
 * corners and the radius are in unscaled shape space.
 */
#include "CollisionShape.h"

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>

#include <algorithm>

namespace Collision {

CollisionShape::CollisionShape(std::string name) : mName(std::move(name)) {}

CollisionShape::~CollisionShape() = default;

bool CollisionShape::getTriangle(std::uint32_t, std::array<Ogre::Vector3, 3>&) const
{
    return false;
}

void CollisionShape::setTransform(const Ogre::Vector3& position, const Ogre::Quaternion& orientation,
                                  const Ogre::Vector3& scale)
{
    mPosition = position;
    mOrientation = orientation;
    mScale = scale;
    if (mShape) {
        mShape->setLocalScaling(btVector3(scale.x, scale.y, scale.z));
    }
}

Ogre::Vector3 CollisionShape::toWorld(const Ogre::Vector3& point) const
{
    // Scale, then turn, then move: with scale (2, 1, 1), a quarter turn about y and position (10,
    // 0, 0), the point (1, 0, 0) becomes (2, 0, 0), then (0, 0, -2), then (10, 0, -2).
    return mPosition + mOrientation * (point * mScale);
}

MeshCollisionShape::MeshCollisionShape(std::string name) : CollisionShape(std::move(name)) {}

// Written out because the tree sits in the base class, whose members are destroyed after this
// class's own.
MeshCollisionShape::~MeshCollisionShape()
{
    // The tree refers to the arrays, the arrays to the copies: release in that order.
    mShape.reset();
    mArrays.reset();
}

bool MeshCollisionShape::load(std::size_t floatCount, std::size_t indexCount, const float* vertices,
                              const std::uint32_t* indices)
{
    mShape.reset();
    mArrays.reset();
    mVertices.clear();
    mIndices.clear();
    mRadius = 0;
    const std::size_t vertexCount = floatCount / 3;
    const std::size_t triangles = indexCount / 3;
    // Indices past the last whole triangle are neither checked nor kept: seven indices give two
    // triangles and six entries.
    if (floatCount % 3 != 0 || vertexCount == 0 || triangles == 0 || !vertices || !indices ||
        std::any_of(indices, indices + triangles * 3,
                    [vertexCount](std::uint32_t index) { return index >= vertexCount; })) {
        return false;
    }
    mVertices.assign(vertices, vertices + floatCount);
    mIndices.assign(indices, indices + triangles * 3);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        mRadius = std::max(mRadius, Ogre::Vector3(&mVertices[v * 3]).length());
    }

    // Bullet keeps these addresses and does not copy the data, so both vectors must hold their
    // storage unchanged while the shape lives.
    btIndexedMesh part;
    part.m_numTriangles = static_cast<int>(triangles);
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(mIndices.data());
    part.m_triangleIndexStride = 3 * sizeof(std::uint32_t);
    part.m_numVertices = static_cast<int>(vertexCount);
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(mVertices.data());
    part.m_vertexStride = 3 * sizeof(float);
    part.m_indexType = PHY_INTEGER;
    part.m_vertexType = PHY_FLOAT;
    mArrays = std::make_unique<btTriangleIndexVertexArray>();
    mArrays->addIndexedMesh(part, PHY_INTEGER);
    mShape = std::make_unique<btBvhTriangleMeshShape>(mArrays.get(), true, true);
    const Ogre::Vector3& scale = getScale();
    mShape->setLocalScaling(btVector3(scale.x, scale.y, scale.z));
    return true;
}

bool MeshCollisionShape::getTriangle(std::uint32_t index, std::array<Ogre::Vector3, 3>& corners) const
{
    if (index >= getTriangleCount()) {
        return false;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        corners[k] = Ogre::Vector3(&mVertices[std::size_t(mIndices[index * 3 + k]) * 3]);
    }
    return true;
}

void BoxCollisionShape::load(const Ogre::Vector3& halfSize)
{
    mShape = std::make_unique<btBoxShape>(btVector3(halfSize.x, halfSize.y, halfSize.z));
    const Ogre::Vector3& scale = getScale();
    mShape->setLocalScaling(btVector3(scale.x, scale.y, scale.z));
    mRadius = halfSize.length();
}

Ogre::Vector3 barycentric(const std::array<Ogre::Vector3, 3>& corners, const Ogre::Vector3& point)
{
    const Ogre::Vector3 e1 = corners[1] - corners[0];
    const Ogre::Vector3 e2 = corners[2] - corners[0];
    const Ogre::Vector3 p = point - corners[0];
    const float d11 = e1.dotProduct(e1);
    const float d12 = e1.dotProduct(e2);
    const float d22 = e2.dotProduct(e2);
    const float dp1 = p.dotProduct(e1);
    const float dp2 = p.dotProduct(e2);
    const float det = d11 * d22 - d12 * d12;
    // A zero determinant, as from repeated corners, cannot be divided by; the weights returned
    // then name the first corner.
    if (det == 0) {
        return Ogre::Vector3(0, 0, 1);
    }
    // For corners (0, 0, 0), (2, 0, 0), (0, 2, 0) and point (0.5, 1, 3): d11 = d22 = 4, d12 = 0,
    // dp1 = 1, dp2 = 2 and det = 16, so u = 0.25, v = 0.5 and w = 0.25.
    const float u = (d22 * dp1 - d12 * dp2) / det;
    const float v = (d11 * dp2 - d12 * dp1) / det;
    return Ogre::Vector3(u, v, 1 - u - v);
}

} // namespace Collision
