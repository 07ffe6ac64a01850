#pragma once

#include "KestString.h"

namespace Ogre {
class ManualObject;
}

namespace Kest {

// A textured square of 4 x 4 quads laid over the terrain of the engine's scene, one unit
// above the ground, with the material stretched once over it.
class MeshDecal {
public:
    MeshDecal() = default;
    // Detaches the decal from the root node and destroys it.
    ~MeshDecal();
    // One owner: a copy would destroy the decal a second time.
    MeshDecal(const MeshDecal&) = delete;
    MeshDecal& operator=(const MeshDecal&) = delete;

    // Makes the decal once, flat at the origin with one unit per quad; later calls leave
    // it as it is.
    void createMeshDecal(const AString& name, const AString& materialName);
    // Lays the decal over the square of the given radius around (x, z): 5 x 5 samples of
    // the terrain, each one unit above the ground there.
    void setMeshDecal(float x, float z, float radius);
    void setVisible(bool visible);
    // The ground height under (x, z); 0 before the decal is made.
    float getTerrainHeight(float x, float z);

    Ogre::ManualObject* getManualObject() const { return mDecal; }

private:
    Ogre::ManualObject* mDecal = nullptr;
};

} // namespace Kest
