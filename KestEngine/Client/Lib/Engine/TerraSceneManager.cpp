#include "TerraSceneManager.h"

namespace Kest {

const std::string TerraSceneManagerFactory::FACTORY_TYPE_NAME = "KestTerraSceneManager";

TerraSceneManager::TerraSceneManager(const Ogre::String& name) : Ogre::SceneManager(name) {}

TerraSceneManager::~TerraSceneManager() = default;

const Ogre::String& TerraSceneManager::getTypeName() const
{
    return TerraSceneManagerFactory::FACTORY_TYPE_NAME;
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
