/*
 * Builds one off-screen character scene, draws it on demand and takes it down again. The
 * constructor makes scene, character manager, light, camera and render texture in that order, and
 * calls destroy() itself when a step throws, because the destructor does not run for an object
 * whose constructor failed. render() redraws the target, and renderCharacters() puts a forced
 * character update between two such draws. The static functions supply the camera's place and
 * opening angle.
 */
#include "RolePreviewScene.h"

#include "Character.h"
#include "CharacterManager.h"
#include "GameObject2D.h"
#include "TerraSceneManager.h"

#include <OgreCamera.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreLight.h>
#include <OgreRenderTexture.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>
#include <OgreTextureManager.h>
#include <OgreViewport.h>

#include <cmath>
#include <stdexcept>

namespace {

const Ogre::Vector3 kLightPosition(-500.0f, 500.0f, -500.0f);

} // namespace

RolePreviewScene::RolePreviewScene(const std::string& sceneName, const std::string& managerName,
                                   const std::string& textureName, const Ogre::Vector3& lookAt)
    : managerName(managerName), textureName(textureName)
{
    try {
        Ogre::Root& root = Ogre::Root::getSingleton();
        scene = dynamic_cast<Kest::TerraSceneManager*>(
            root.createSceneManager(Kest::TerraSceneManagerFactory::FACTORY_TYPE_NAME, sceneName));
        if (!scene) {
            throw std::runtime_error("scene " + sceneName + " is not a terrain scene");
        }
        Kest::CharacterManagerRegistry* registry = Kest::CharacterManagerRegistry::getSingletonPtr();
        if (!registry) {
            throw std::runtime_error("no character managers");
        }
        // The manager is made with the scene it works in, so the scene has to exist first;
        // destroy() takes the two down in the opposite order.
        characters = registry->createManager(Kest::AString(managerName), scene);
        if (!characters) {
            throw std::runtime_error("the character manager " + managerName + " exists already");
        }
        scene->setShadowTechnique(Ogre::SHADOWTYPE_NONE);
        scene->setAmbientLight(Ogre::ColourValue(0.3f, 0.3f, 0.3f, 1.0f));
        // A point light: it has a place and no direction.
        Ogre::Light* light = scene->createLight("mainLight");
        light->setDiffuseColour(Ogre::ColourValue(1.0f, 1.0f, 1.0f, 1.0f));
        scene->getRootSceneNode()->createChildSceneNode("mainLightNode", kLightPosition)->attachObject(light);

        camera = scene->createCamera("RoleView");
        camera->setAspectRatio(1.0f);
        Ogre::SceneNode* eye =
            scene->getRootSceneNode()->createChildSceneNode("RoleViewNode", cameraPosition());
        eye->attachObject(camera);
        eye->lookAt(lookAt, Ogre::Node::TS_WORLD);

        texture = Ogre::TextureManager::getSingleton().createManual(
            textureName, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D, kSize,
            kSize, 0, Ogre::PF_A8R8G8B8, Ogre::TU_RENDERTARGET);
        target = texture->getBuffer(0, 0)->getRenderTarget();
        Ogre::Viewport* viewport = target->addViewport(camera, 0, 0.0f, 0.0f, 1.0f, 1.0f);
        viewport->setClearEveryFrame(true, Ogre::FBT_COLOUR | Ogre::FBT_DEPTH);
        viewport->setBackgroundColour(Ogre::ColourValue::ZERO);
        viewport->setOverlaysEnabled(false);
        // The angle depends on the viewport's height, which is known once the viewport exists. At
        // 512 pixels it comes to 15 degrees, at 1024 to about 29.5.
        camera->setFOVy(fieldOfView(static_cast<float>(viewport->getActualHeight())));
    } catch (...) {
        destroy();
        throw;
    }
}

RolePreviewScene::~RolePreviewScene()
{
    destroy();
}

// Each step tests its own pointer, so this works on a half-built scene, and a second call finds
// nothing left to do.
void RolePreviewScene::destroy()
{
    if (characters) {
        characters->clear();
        if (Kest::CharacterManagerRegistry* registry = Kest::CharacterManagerRegistry::getSingletonPtr()) {
            registry->destroyManager(characters);
        }
        characters = nullptr;
    }
    // The texture goes first: its viewport refers to the scene's camera.
    target = nullptr;
    if (texture) {
        texture.reset();
        Ogre::TextureManager::getSingleton().remove(textureName,
                                                    Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    }
    if (scene) {
        Ogre::Root::getSingleton().destroySceneManager(scene);
        scene = nullptr;
        camera = nullptr;
    }
}

void RolePreviewScene::render()
{
    target->update(true);
}

void RolePreviewScene::renderCharacters()
{
    render();
    characters->forceUpdate();
    render();
}

void RolePreviewScene::clearCharacters()
{
    characters->clear();
}

Ogre::Radian RolePreviewScene::fieldOfView(float viewportHeight)
{
    // Half of 512 pixels seen under 7.5 degrees puts the picture plane about 1944.5 pixels away.
    // Keeping that distance fixed makes a taller viewport show more of the scene instead of
    // enlarging the figures.
    const float distance = 256.0f / std::tan(Ogre::Degree(7.5f).valueRadians());
    return Ogre::Radian(2.0f * std::atan(viewportHeight * 0.5f / distance));
}

Ogre::Vector3 RolePreviewScene::cameraPosition()
{
    // The vector (0, 1, 1.732) has a length of about 2, so the result is about (0, 390, 675.5).
    return Ogre::Vector3(0.0f, 1.0f, 1.732f).normalisedCopy() * 1300.0f * 0.6f;
}

// An empty pointer, an object that is not a GameObject2D and a figure without a character all give
// null, so callers need a single test.
Kest::Character* topCharacter(const GameObjectPtr& object)
{
    auto* figure = dynamic_cast<GameObject2D*>(object.get());
    Kest::Character* character = figure ? figure->getCharacter() : nullptr;
    return character ? character->getRoot() : nullptr;
}
