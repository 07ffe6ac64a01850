/*
 * Drapes a material over the ground by rebuilding a 25-vertex grid from terrain heights.
 * createMeshDecal makes section 0 of the manual object, setMeshDecal rewrites that section, and
 * both share the vertex order addQuads relies on. Until the decal exists, the other methods here
 * do nothing or return 0 without touching the engine.
 */
#include "MeshDecal.h"

#include "EngineContext.h"
#include "TerraSceneManager.h"

#include <OgreManualObject.h>
#include <OgreResourceGroupManager.h>
#include <OgreSceneNode.h>

namespace Kest {

namespace {

constexpr int kSamples = 5;

TerraSceneManager& engineScene()
{
    // Needs a current engine whose game window exists; neither pointer is tested.
    return *EngineContext::current()->getSceneManagerPtr();
}

// The 16 quads over the 5 x 5 samples, facing up.
void addQuads(Ogre::ManualObject& decal)
{
    for (Ogre::uint32 row = 0; row < kSamples - 1; ++row) {
        for (Ogre::uint32 column = 0; column < kSamples - 1; ++column) {
            const Ogre::uint32 base = kSamples * row + column;
            // Sample (i, j) is vertex 5 * i + j, so row 1, column 2 joins vertices 7, 8, 13 and
            // 12.
            decal.quad(base, base + 1, base + kSamples + 1, base + kSamples);
        }
    }
}

} // namespace

MeshDecal::~MeshDecal()
{
    if (!mDecal) {
        return;
    }
    TerraSceneManager& scene = engineScene();
    // The root node must let go of the decal before the scene deletes it.
    scene.getRootSceneNode()->detachObject(mDecal);
    scene.destroyManualObject(mDecal);
}

void MeshDecal::createMeshDecal(const AString& name, const AString& materialName)
{
    if (mDecal) {
        return;
    }
    TerraSceneManager& scene = engineScene();
    mDecal = scene.createManualObject(name.getString());
    scene.getRootSceneNode()->attachObject(mDecal);
    mDecal->begin(materialName.getString(), Ogre::RenderOperation::OT_TRIANGLE_LIST,
                  Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    for (int i = 0; i < kSamples; ++i) {
        for (int j = 0; j < kSamples; ++j) {
            mDecal->position(static_cast<float>(i), 0.0f, static_cast<float>(j));
            mDecal->textureCoord(0.25f * static_cast<float>(i), 0.25f * static_cast<float>(j));
        }
    }
    addQuads(*mDecal);
    mDecal->end();
}

void MeshDecal::setMeshDecal(float x, float z, float radius)
{
    if (!mDecal) {
        return;
    }
    mDecal->beginUpdate(0);
    // Four steps of half the radius span the full width: x = 100 and radius 8 give 92, 96, 100,
    // 104 and 108.
    const float step = radius * 0.5f;
    // The samples advance by adding the step, as the grid is walked.
    float cx = x - radius;
    for (int i = 0; i < kSamples; ++i, cx += step) {
        float cz = z - radius;
        for (int j = 0; j < kSamples; ++j, cz += step) {
            mDecal->position(cx, getTerrainHeight(cx, cz) + 1.0f, cz);
            mDecal->textureCoord(0.25f * static_cast<float>(i), 0.25f * static_cast<float>(j));
        }
    }
    addQuads(*mDecal);
    mDecal->end();
}

float MeshDecal::getTerrainHeight(float x, float z)
{
    return mDecal ? engineScene().getHeightAt(x, z, 0) : 0.0f;
}

void MeshDecal::setVisible(bool visible)
{
    if (mDecal) {
        mDecal->setVisible(visible);
    }
}

} // namespace Kest
