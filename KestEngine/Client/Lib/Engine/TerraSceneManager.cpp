/*
 * Puts sprite sets and two fixed nodes on top of Ogre's scene manager. Sprite sets are ordinary
 * movable objects: creation, look-up and destruction go through the base class under the sprite
 * set factory's type name, so that factory has to be registered with Ogre::Root before the first
 * set is made. The constructor makes the dynamic root node, and the unit node is hung under it on
 * demand. The scene manager factory gives Ogre the type name by which it makes and deletes these
 * managers.
 */
#include "TerraSceneManager.h"

#include "SpriteSet.h"

#include <OgreRoot.h>
#include <OgreSceneNode.h>

namespace Kest {

const std::string TerraSceneManagerFactory::FACTORY_TYPE_NAME = "KestTerraSceneManager";
const std::string TerraSceneManager::DYNAMIC_ROOT_NODE_NAME = "DynamicObjects";

namespace {

const std::string kUnitNodeName = "Unit";

} // namespace

TerraSceneManager::TerraSceneManager(const Ogre::String& name) : Ogre::SceneManager(name)
{
    // getDynamicRootNode looks this node up by name and dereferences the result, so it has to
    // exist from the start.
    getRootSceneNode()->createChildSceneNode(DYNAMIC_ROOT_NODE_NAME);
}

TerraSceneManager::~TerraSceneManager()
{
    // Sprite sets go while this manager is still whole. Their factory is registered for
    // the engine's whole life; without it there is nobody to delete them.
    if (Ogre::Root::getSingleton().hasMovableObjectFactory(SpriteSetFactory::FACTORY_TYPE_NAME)) {
        destroyAllSpriteSets();
    }
}

const Ogre::String& TerraSceneManager::getTypeName() const
{
    return TerraSceneManagerFactory::FACTORY_TYPE_NAME;
}

SpriteSet* TerraSceneManager::createSpriteSet(const std::string& name, unsigned int poolSize)
{
    Ogre::NameValuePairList params;
    // The parameter list holds strings only, so a pool size of 100 travels as "100".
    params["poolSize"] = std::to_string(poolSize);
    return static_cast<SpriteSet*>(createMovableObject(name, SpriteSetFactory::FACTORY_TYPE_NAME, &params));
}

SpriteSet* TerraSceneManager::getSpriteSet(const std::string& name) const
{
    return static_cast<SpriteSet*>(getMovableObject(name, SpriteSetFactory::FACTORY_TYPE_NAME));
}

bool TerraSceneManager::hasSpriteSet(const std::string& name) const
{
    return hasMovableObject(name, SpriteSetFactory::FACTORY_TYPE_NAME);
}

void TerraSceneManager::destroySpriteSet(const std::string& name)
{
    destroyMovableObject(name, SpriteSetFactory::FACTORY_TYPE_NAME);
}

void TerraSceneManager::destroySpriteSet(SpriteSet* spriteSet)
{
    destroyMovableObject(spriteSet);
}

void TerraSceneManager::destroyAllSpriteSets()
{
    destroyAllMovableObjectsByType(SpriteSetFactory::FACTORY_TYPE_NAME);
}

Ogre::SceneNode& TerraSceneManager::getDynamicRootNode()
{
    return *getSceneNode(DYNAMIC_ROOT_NODE_NAME);
}

Ogre::SceneNode& TerraSceneManager::getUnitNode()
{
    // With false the look-up gives null for a missing node instead of raising an error.
    if (Ogre::SceneNode* node = getSceneNode(kUnitNodeName, false)) {
        return *node;
    }
    return *getDynamicRootNode().createChildSceneNode(kUnitNodeName);
}

void TerraSceneManagerFactory::initMetaData() const
{
    mMetaData.typeName = FACTORY_TYPE_NAME;
    mMetaData.worldGeometrySupported = true;
}

Ogre::SceneManager* TerraSceneManagerFactory::createInstance(const Ogre::String& instanceName)
{
    return new TerraSceneManager(instanceName);
}

void TerraSceneManagerFactory::destroyInstance(Ogre::SceneManager* instance)
{
    delete instance;
}

} // namespace Kest
