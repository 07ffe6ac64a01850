#pragma once

#include "DynamicProperty.h"
#include "Particles/ParticleSystem.h"

#include <OgreCommon.h>
#include <OgreMath.h>
#include <OgreQuaternion.h>
#include <OgreVector.h>

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

namespace Ogre {
class Camera;
class Matrix4;
} // namespace Ogre

// Everything the client places in the world scene as a visible object: characters built
// from body-part files and free-standing particle effects. Made by createGameObject, held
// by shared pointer; the holder calls create before anything else.
//
// An object shows itself once it is both created (create) and placed (reset, or a
// character's setPosition); setVisible shows or hides it at once without touching either.
class IGameObject {
public:
    typedef std::map<std::string, std::string> StringMap;

    virtual ~IGameObject() = default;

    virtual std::string getTypeName() const = 0;
    virtual std::string getName() const = 0;
    virtual Ogre::Vector3 getPosition() const = 0;
    virtual Ogre::Quaternion getOrientation() const = 0;
    virtual Ogre::Vector3 getScale() const = 0;
    virtual Ogre::Vector3 getReservedVector() const = 0;
    // Left, top, right, bottom: world units from the object's position along the camera's
    // right axis (left, right) and up axis (top, bottom); top lies above bottom.
    virtual Ogre::FloatRect getClickRect() const = 0;
    virtual void setName(const std::string& name) = 0;
    virtual bool setPosition(const Ogre::Vector3& position, bool onGround) = 0;
    virtual void setOrientation(const Ogre::Quaternion& orientation) = 0;
    virtual void setScale(const Ogre::Vector3& scale) = 0;
    virtual void setFacing(const Ogre::Radian& facing) = 0;
    virtual void setDirection(const Ogre::Vector3& direction) = 0;
    virtual void playAnimation(const std::string& name, const std::string& next, float speed) = 0;
    virtual void stopRepeat() = 0;
    virtual bool isFinished() const = 0;
    virtual std::string getCurrentAnimation() const = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void setVisible(bool visible) = 0;
    // The default object; the map is not read.
    virtual void create(StringMap unused) = 0;
    virtual void create(const DynamicProperty& description) = 0;
    // Back to the rest pose at the world origin, placed; the map is not read.
    virtual void reset(StringMap unused) = 0;
    // The same without changing the animation; the argument is not read.
    virtual void reset(int unused) = 0;
    virtual bool isVisible() const = 0;
    // "mouseX", "mouseY": window pixels.
    virtual bool hitTest(const DynamicProperty& mouse) = 0;
    virtual void playEffect(const std::string& key, const std::string& templateName, bool repeat,
                            const std::string& tag) = 0;
    virtual void stopEffect(const std::string& key, const std::string& tag) = 0;
    virtual void restartEffect(const std::string& key, bool repeat, const std::string& tag) = 0;
    virtual void finishEffect(const std::string& key, const std::string& tag) = 0;
    virtual void removeAllEffects() = 0;
    virtual bool hasAnimation(const std::string& name) = 0;
};

typedef boost::shared_ptr<IGameObject> GameObjectPtr;

// A character for a description with "Motherboard", else an effect for one with "3DMesh",
// else empty. Only constructs: the caller then calls create.
GameObjectPtr createGameObject(const DynamicProperty& description);

// Window pixels of a world point: through the view and projection matrices (the camera's
// own where null), then x = (p.x + 1) / 2 · width and y = (1 − p.y) / 2 · height of the game
// window. Points behind the camera are not treated apart.
Ogre::Vector2 worldToScreen(Ogre::Camera* camera, const Ogre::Vector3& point,
                            const Ogre::Matrix4* view = nullptr, const Ogre::Matrix4* projection = nullptr);
