/*
 * Wraps one named particle system on its own scene node as a game object. create makes the system
 * and node but does not start them; playAnimation starts a run once, repeatedly or for a number of
 * seconds. When a run stops, the particle listener either starts it again or marks it as finished,
 * depending on mRepeat. Before a successful create the setters and playback calls leave the scene
 * alone.
 */
#include "GameObjectEffect.h"

#include "Particles/ParticleSystemManager.h"
#include "TerraSceneManager.h"
#include "WorldScene.h"

#include <OgreException.h>
#include <OgreLogManager.h>
#include <OgreSceneNode.h>

#include <cmath>
#include <cstdlib>

// mCreated is set only when node and system both exist, so the node can be used here without a
// test.
GameObjectEffect::~GameObjectEffect()
{
    if (!mCreated) {
        return;
    }
    Particles::ParticleSystemManager* particles = Particles::ParticleSystemManager::getSingletonPtr();
    // The system is looked up by name and compared first, because the manager may have destroyed
    // it already, and mSystem would then point to freed memory.
    if (particles && mSystem && particles->getParticleSystem(mName) == mSystem) {
        mSystem->removeParticleSystemListener(this);
        particles->destroyParticleSystem(mName, mNode->getCreator());
    }
    mSystem = nullptr;
    WorldScene::destroyNode(mNode);
    mNode = nullptr;
}

void GameObjectEffect::create(const DynamicProperty& description)
{
    // Works once, and needs both keys. A failed attempt leaves mCreated false, so create may be
    // called again.
    if (mCreated || !description.isExist("3DMesh") || !description.isExist("Name")) {
        return;
    }
    Kest::TerraSceneManager* scene = WorldScene::engineScene();
    Particles::ParticleSystemManager* particles = Particles::ParticleSystemManager::getSingletonPtr();
    const std::string templateName = description.get("3DMesh").getString();
    if (!scene || !particles || !WorldScene::knownParticleTemplate(templateName, "GameObjectEffect")) {
        return;
    }
    const std::string name = description.get("Name").getString();
    Particles::ParticleSystem* system = nullptr;
    try {
        // Made before the node, so a name that is already taken leaves no empty node in the scene.
        system = particles->createParticleSystem(name, templateName, scene);
    } catch (const Ogre::Exception& error) {
        // Another object holds the name.
        Ogre::LogManager::getSingleton().logError("GameObjectEffect " + name + ": " + error.getDescription());
        return;
    }
    if (!system) {
        return;
    }
    setName(name);
    mNode = scene->getUnitNode().createChildSceneNode(name + "effectnode");
    mSystem = system;
    mNode->attachObject(mSystem);
    mSystem->addParticleSystemListener(this);
    // Bounds stay updated: frozen before the first particle, they would be empty and the
    // camera would cull the effect wherever it flies.
    mSystem->setTightBoundingBox(true);
    mAttached = true;
    mCreated = true;
}

Ogre::Vector3 GameObjectEffect::getPosition() const
{
    return mNode ? mNode->getPosition() : Ogre::Vector3::ZERO;
}

Ogre::Quaternion GameObjectEffect::getOrientation() const
{
    return mNode ? mNode->getOrientation() : Ogre::Quaternion::IDENTITY;
}

Ogre::Vector3 GameObjectEffect::getScale() const
{
    return mNode ? mNode->getScale() : Ogre::Vector3::UNIT_SCALE;
}

// The ground flag is ignored: the height is used as given, so an effect can fly.
bool GameObjectEffect::setPosition(const Ogre::Vector3& position, bool)
{
    if (mNode) {
        mNode->setPosition(position);
    }
    return true;
}

void GameObjectEffect::setOrientation(const Ogre::Quaternion& orientation)
{
    if (mNode) {
        mNode->setOrientation(orientation);
    }
}

void GameObjectEffect::setScale(const Ogre::Vector3& scale)
{
    if (mNode) {
        mNode->setScale(scale);
    }
}

void GameObjectEffect::setDirection(const Ogre::Vector3& direction)
{
    if (mNode) {
        // Turns the node's local +X axis to the direction, in world space.
        mNode->setDirection(direction, Ogre::Node::TS_WORLD, Ogre::Vector3::UNIT_X);
    }
}

// The mode chooses the run: empty or "once" for a single one, "repeat" for restarts at each stop,
// and otherwise a time, so "2.5" runs for 2.5 seconds. The flags are set before start(), as the
// stop handler reads mRepeat.
void GameObjectEffect::playAnimation(const std::string& mode, const std::string&, float)
{
    if (!mSystem) {
        return;
    }
    if (mode.empty() || mode == "once") {
        mRepeat = false;
        mPlaying = true;
        mSystem->start();
        return;
    }
    if (mode == "repeat") {
        mRepeat = true;
        mPlaying = true;
        mSystem->start();
        return;
    }
    // A number of seconds. A mode that is no number at all reads as 0: the effect starts and
    // stops at its next frame.
    float seconds = std::strtof(mode.c_str(), nullptr);
    // Text such as "inf" or "nan", or a number too large for a float, parses to a value that is
    // not finite and is replaced by 0.
    if (!std::isfinite(seconds)) {
        seconds = 0.0f;
    }
    mRepeat = false;
    mPlaying = true;
    mSystem->start(seconds);
}

void GameObjectEffect::pause()
{
    if (mSystem) {
        mSystem->pause();
    }
}

void GameObjectEffect::resume()
{
    if (mSystem) {
        mSystem->resume();
    }
}

void GameObjectEffect::setVisible(bool visible)
{
    if (mNode) {
        mNode->setVisible(visible, true);
    }
}

// Moves the node to the origin only; rotation, scale and a running effect stay as they are.
void GameObjectEffect::reset(int)
{
    if (mNode) {
        mNode->setPosition(Ogre::Vector3::ZERO);
    }
    mPlaced = true;
}

void GameObjectEffect::stopNow()
{
    // Cleared before stop(), since the stop event would start a repeating effect again.
    mRepeat = false;
    mPlaying = false;
    if (mSystem) {
        mSystem->stop();
    }
}

void GameObjectEffect::handleParticleSystemEvent(Particles::ParticleSystem* system,
                                                 Particles::ParticleSystemEvent& event)
{
    if (event.eventType != Particles::ParticleSystemEvent::SYSTEM_STOPPED) {
        return;
    }
    if (mRepeat) {
        system->start();
    } else {
        mPlaying = false;
        system->stopFade();
    }
}
