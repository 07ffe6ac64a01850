#pragma once

#include <OgreAxisAlignedBox.h>
#include <OgreController.h>
#include <OgreMovableObject.h>
#include <OgreParticleAffector.h>
#include <OgreParticleAffectorFactory.h>
#include <OgreStringInterface.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ogre {
class ParticleSystem;
}

// Particle effects over Ogre's ParticleFX: an effect is a movable object of named
// techniques, each one ParticleFX system made from an Ogre particle template. Effects
// start, stop by themselves after a time, pause and resume, and tell listeners when they
// start and stop.
namespace Particles {

class ParticleSystem;
class ParticleSystemManager;

// What a listener is told.
struct ParticleSystemEvent {
    enum Type {
        SYSTEM_STARTED = 5,
        SYSTEM_STOPPED = 7,
        SYSTEM_PAUSED = 9,
        SYSTEM_RESUMED = 11,
    };
    int eventType;
};

class ParticleSystemListener {
public:
    virtual ~ParticleSystemListener() = default;
    virtual void handleParticleSystemEvent(ParticleSystem* system, ParticleSystemEvent& event) = 0;
};

// A ParticleFX affector that carries a name inside its technique, so that game code can
// find and adjust it ("name" in the script).
class NamedAffector : public Ogre::ParticleAffector {
public:
    explicit NamedAffector(Ogre::ParticleSystem* parent) : Ogre::ParticleAffector(parent) {}
    const std::string& getName() const { return mName; }
    void setName(const std::string& name) { mName = name; }

protected:
    std::string mName;
};

// Keeps the particles inside a box around the effect's node: width along x, height along
// y, depth along z. A particle that would leave it is stopped at the wall and turned back.
class BoxCollider : public NamedAffector {
public:
    static constexpr const char* TYPE = "BoxCollider";

    explicit BoxCollider(Ogre::ParticleSystem* parent);
    void _initParticle(Ogre::Particle* particle) override;
    void _affectParticles(Ogre::ParticleSystem* system, Ogre::Real timeElapsed) override;

    void setWidth(float width) { mSize.x = width; }
    void setHeight(float height) { mSize.y = height; }
    void setDepth(float depth) { mSize.z = depth; }
    float getWidth() const { return mSize.x; }
    float getHeight() const { return mSize.y; }
    float getDepth() const { return mSize.z; }

private:
    Ogre::AxisAlignedBox box() const;
    Ogre::Vector3 mSize{100, 100, 100};
};

class BoxColliderFactory : public Ogre::ParticleAffectorFactory {
public:
    Ogre::String getName() const override { return BoxCollider::TYPE; }
    Ogre::ParticleAffector* createAffector(Ogre::ParticleSystem* system) override;
};

// One named part of an effect.
class ParticleTechnique {
public:
    ParticleTechnique(std::string name, Ogre::ParticleSystem* system)
        : mName(std::move(name)), mSystem(system)
    {
    }
    const std::string& getName() const { return mName; }
    // The named affector of that name, or null.
    NamedAffector* getAffector(const std::string& name) const;
    Ogre::ParticleSystem* getOgreSystem() const { return mSystem; }

private:
    std::string mName;
    Ogre::ParticleSystem* mSystem;
};

// An effect template: technique names with the Ogre particle template of each.
struct ParticleSystemTemplate {
    std::string name;
    std::vector<std::pair<std::string, std::string>> techniques;
};

class ParticleSystem : public Ogre::MovableObject {
public:
    ParticleSystem(const std::string& name, const ParticleSystemTemplate& from);
    ~ParticleSystem() override;
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    const Ogre::String& getMovableType() const override;
    const Ogre::AxisAlignedBox& getBoundingBox() const override;
    Ogre::Real getBoundingRadius() const override;
    void _notifyAttached(Ogre::Node* parent, bool isTagPoint = false) override;
    void _notifyCurrentCamera(Ogre::Camera* camera) override;
    void _updateRenderQueue(Ogre::RenderQueue* queue) override;
    void visitRenderables(Ogre::Renderable::Visitor* visitor, bool debugRenderables = false) override;
    void setRenderQueueGroup(Ogre::uint8 queueID) override;

    void start();
    // Starts and stops again by itself after that many seconds of frame time.
    void start(float seconds);
    void stop();
    // Stops emitting; the particles out there live their lives out.
    void stopFade();
    void pause();
    void resume();
    bool isRunning() const { return mState == State::Running; }
    bool isPaused() const { return mState == State::Paused; }

    void setScale(const Ogre::Vector3& scale);
    const Ogre::Vector3& getScale() const { return mScale; }
    const std::string& getTemplateName() const { return mTemplateName; }
    void setBoundsAutoUpdated(bool autoUpdate, float stopIn = 0.0f);
    // ParticleFX bounds always enclose the particles themselves, so there is nothing to
    // tighten; the call is taken for the callers that make it.
    void setTightBoundingBox(bool) {}

    void addParticleSystemListener(ParticleSystemListener* listener);
    void removeParticleSystemListener(ParticleSystemListener* listener);

    ParticleTechnique* getTechnique(const std::string& name);

    // Advances the effect by frame time: the stop timer, then the techniques. The frame
    // controller calls it while the effect is attached.
    void _update(float seconds);

private:
    enum class State { Stopped, Running, Paused };
    void notify(int type);

    std::string mTemplateName;
    std::vector<std::unique_ptr<ParticleTechnique>> mTechniques;
    std::vector<std::unique_ptr<Ogre::ParticleSystem>> mSystems;
    // Each technique's particle size at scale 1.
    std::vector<std::pair<float, float>> mBaseSizes;
    std::vector<ParticleSystemListener*> mListeners;
    State mState = State::Stopped;
    float mStopIn = -1;
    Ogre::Vector3 mScale = Ogre::Vector3::UNIT_SCALE;
    bool mRenderersConfigured = false;
    mutable Ogre::AxisAlignedBox mBox;
    Ogre::Controller<Ogre::Real>* mController = nullptr;
};

} // namespace Particles
