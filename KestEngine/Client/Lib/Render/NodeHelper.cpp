#include "NodeHelper.h"

#include "Particles/ParticleSystemManager.h"

#include <OgreMovableObject.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

#include <vector>

namespace Kest {

void NodeHelper::destroyAllRecursive()
{
    // The children first: destroying a node only detaches what hangs on it.
    for (Ogre::Node* child : mNode->getChildren()) {
        if (auto* childNode = dynamic_cast<Ogre::SceneNode*>(child)) {
            NodeHelper(childNode).destroyAllRecursive();
        }
    }
    mNode->removeAndDestroyAllChildren();

    const std::vector<Ogre::MovableObject*> attached = mNode->getAttachedObjects();
    mNode->detachAllObjects();
    Ogre::SceneManager* creator = mNode->getCreator();
    for (Ogre::MovableObject* object : attached) {
        const Ogre::String name = object->getName();
        const Ogre::String type = object->getMovableType();
        // Particle effects go through their manager, which keeps a list of them.
        if (type == Particles::ParticleSystemFactory::FACTORY_TYPE_NAME &&
            Particles::ParticleSystemManager::getSingletonPtr()) {
            Particles::ParticleSystemManager::getSingleton().destroyParticleSystem(
                static_cast<Particles::ParticleSystem*>(object), creator);
        } else if (creator->hasMovableObject(name, type)) {
            creator->destroyMovableObject(name, type);
        }
    }
}

} // namespace Kest
