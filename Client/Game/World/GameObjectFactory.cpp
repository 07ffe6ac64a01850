/*
 * Chooses the class of a world object by the keys of its description, and projects world points to
 * window pixels for code that lays windows over the scene.
 */
#include "GameObject2D.h"
#include "GameObjectEffect.h"
#include "IGameObject.h"
#include "QOREngine.h"

#include <OgreCamera.h>
#include <OgreMatrix4.h>
#include <OgreRenderWindow.h>

GameObjectPtr createGameObject(const DynamicProperty& description)
{
    if (description.isExist("Motherboard")) {
        return GameObjectPtr(new GameObject2D());
    }
    if (description.isExist("3DMesh")) {
        return GameObjectPtr(new GameObjectEffect());
    }
    return GameObjectPtr();
}

Ogre::Vector2 worldToScreen(Ogre::Camera* camera, const Ogre::Vector3& point, const Ogre::Matrix4* view,
                            const Ogre::Matrix4* projection)
{
    const Ogre::Matrix4& viewMatrix = view ? *view : camera->getViewMatrix();
    const Ogre::Matrix4& projectionMatrix = projection ? *projection : camera->getProjectionMatrix();
    // The view matrix must come first. Ogre's product with a Vector3 also divides by w, so p is
    // already in the -1 to 1 range on screen.
    const Ogre::Vector3 p = projectionMatrix * (viewMatrix * point);
    Ogre::RenderWindow& window = Kest::QOREngine::getSingleton().GetWindow();
    // In a window 800 wide, p.x = 0.5 gives 600; y is flipped because pixels count downwards.
    return Ogre::Vector2((p.x + 1.0f) * 0.5f * static_cast<float>(window.getWidth()),
                         (1.0f - p.y) * 0.5f * static_cast<float>(window.getHeight()));
}
