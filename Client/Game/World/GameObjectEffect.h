/*
 * Declares the world object that wraps one particle system on one scene node and listens to that
 * system's events. Playback state lies in two flags: mPlaying, whose opposite is isFinished, and
 * mRepeat, which stopRepeat and finishEffect clear without touching mPlaying, so neither call
 * alone marks the effect as finished. Interface calls that make sense only for characters, such as
 * facing, hit tests and keyed effects, do nothing or return fixed values, so a holder can drive it
 * through IGameObject.
 */
#pragma once

#include "IGameObject.h"

namespace Ogre {
class SceneNode;
}

// One particle effect placed in the world like an object: skill effects, missiles. Its
// "animation" is a play mode: "once" (or empty), "repeat", or a number of seconds.
class GameObjectEffect : public IGameObject, public Particles::ParticleSystemListener {
public:
    GameObjectEffect() = default;
    ~GameObjectEffect() override;
    // The node and the system are held as plain pointers, so a copy would share both with its
    // source.
    GameObjectEffect(const GameObjectEffect&) = delete;
    GameObjectEffect& operator=(const GameObjectEffect&) = delete;

    std::string getTypeName() const override { return "GameObjectEffect"; }
    std::string getName() const override { return mName; }
    Ogre::Vector3 getPosition() const override;
    Ogre::Quaternion getOrientation() const override;
    Ogre::Vector3 getScale() const override;
    Ogre::Vector3 getReservedVector() const override { return Ogre::Vector3::ZERO; }
    // With top and bottom both 0, anything laid out by this rectangle falls on the object's own
    // position.
    Ogre::FloatRect getClickRect() const override { return Ogre::FloatRect(0, 0, 0, 0); }
    void setName(const std::string& name) override { mName = name; }
    bool setPosition(const Ogre::Vector3& position, bool onGround) override;
    void setOrientation(const Ogre::Quaternion& orientation) override;
    void setScale(const Ogre::Vector3& scale) override;
    void setFacing(const Ogre::Radian&) override {}
    void setDirection(const Ogre::Vector3& direction) override;
    void playAnimation(const std::string& mode, const std::string& next, float speed) override;
    void stopRepeat() override { mRepeat = false; }
    bool isFinished() const override { return !mPlaying; }
    std::string getCurrentAnimation() const override { return std::string(); }
    void pause() override;
    void resume() override;
    void setVisible(bool visible) override;
    void create(StringMap) override {}
    void create(const DynamicProperty& description) override;
    void reset(StringMap) override { reset(0); }
    void reset(int) override;
    // Playing is not asked here: an effect that has run out still counts as visible while it is
    // attached and placed.
    bool isVisible() const override { return mAttached && mPlaced; }
    bool hitTest(const DynamicProperty&) override { return false; }
    void playEffect(const std::string&, const std::string&, bool, const std::string&) override {}
    void stopEffect(const std::string&, const std::string&) override {}
    void restartEffect(const std::string&, bool, const std::string&) override {}
    void finishEffect(const std::string&, const std::string&) override { mRepeat = false; }
    void removeAllEffects() override {}
    // Any name passes, since the name is a play mode here and not a key into a list of animations.
    bool hasAnimation(const std::string&) override { return true; }

    // The effect pool taking the effect back: no repeat, not playing, stopped at once.
    void stopNow();

    void handleParticleSystemEvent(Particles::ParticleSystem* system,
                                   Particles::ParticleSystemEvent& event) override;

    Ogre::SceneNode* getNode() const { return mNode; }
    Particles::ParticleSystem* getParticleSystem() const { return mSystem; }

private:
    std::string mName;
    Ogre::SceneNode* mNode = nullptr;
    Particles::ParticleSystem* mSystem = nullptr;
    bool mAttached = false;
    bool mPlaced = false;
    bool mRepeat = false;
    bool mPlaying = false;
    bool mCreated = false;
};
