/*
 * Answers questions about the current scene and clears away its nodes. The ground checks read the
 * floor's size from the engine on each call, so they follow a change of scene without being told.
 * Only the set of particle names already reported is kept between calls.
 */
#include "WorldScene.h"

#include "Particles/ParticleSystemManager.h"
#include "QOREngine.h"
#include "SceneNumbers.h"
#include "TerraSceneManager.h"

#include <OgreLogManager.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

#include <set>

namespace WorldScene {

Kest::TerraSceneManager* engineScene()
{
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    return engine ? engine->getSceneManagerPtr() : nullptr;
}

namespace {

// A terrain tile's side, in world units.
constexpr double kTileSize = 64.0;

// A floor 30 tiles across gives 1920, provided that is below kReach. No scene, no tiles or a
// larger side all give kReach.
double floorSide(bool across)
{
    const Kest::TerraSceneManager* scene = engineScene();
    const int tiles = scene ? (across ? scene->mFloor.Width() : scene->mFloor.Height()) : 0;
    const double side = static_cast<double>(tiles) * kTileSize;
    return side > 0.0 && side < Kest::SceneNumbers::kReach ? side : Kest::SceneNumbers::kReach;
}

} // namespace

double groundWidth()
{
    return floorSide(true);
}

double groundDepth()
{
    return floorSide(false);
}

bool onGround(double x, double z)
{
    // NaN fails every comparison.
    return x >= 0.0 && z >= 0.0 && x <= groundWidth() && z <= groundDepth();
}

bool groundOrNowhere(double x, double z)
{
    const double reach = Kest::SceneNumbers::kReach;
    // Each axis is tested alone: on a ground 1920 wide, x = -5 passes and x = 1921 does not.
    return x >= -reach && z >= -reach && x <= groundWidth() && z <= groundDepth();
}

bool knownParticleTemplate(const std::string& name, const char* who)
{
    Particles::ParticleSystemManager* particles = Particles::ParticleSystemManager::getSingletonPtr();
    if (particles && particles->getParticleSystemTemplate(name)) {
        return true;
    }
    static std::set<std::string> reported;
    // insert succeeds only for a new name, so the log names the first asker alone.
    if (reported.insert(name).second) {
        Ogre::LogManager::getSingleton().logError(std::string(who) + ": no particle template " + name);
    }
    return false;
}

// The node must not be null, and the pointer is dead on return.
void destroyNode(Ogre::SceneNode* node)
{
    node->removeAndDestroyAllChildren();
    if (Ogre::SceneNode* parent = node->getParentSceneNode()) {
        parent->removeAndDestroyChild(node);
    } else {
        node->getCreator()->destroySceneNode(node);
    }
}

} // namespace WorldScene
