#include "WorldScene.h"

#include "Particles/ParticleSystemManager.h"
#include "QOREngine.h"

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

bool knownParticleTemplate(const std::string& name, const char* who)
{
    Particles::ParticleSystemManager* particles = Particles::ParticleSystemManager::getSingletonPtr();
    if (particles && particles->getParticleSystemTemplate(name)) {
        return true;
    }
    static std::set<std::string> reported;
    if (reported.insert(name).second) {
        Ogre::LogManager::getSingleton().logError(std::string(who) + ": no particle template " + name);
    }
    return false;
}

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
