/*
 * Runs a particle effect as one movable object over several Ogre particle systems, and supplies a
 * box collider affector whose name and size scripts can set. The effect's constructor copies one
 * Ogre template per technique. Attaching it to a node creates a frame controller that passes the
 * frame time to _update, which advances the systems, then the stop timer, then checks whether the
 * effect has ended. Starting, stopping, pausing and resuming change the state that _update obeys
 * and tell the listeners. mSystems and mBaseSizes are matched by index, so they must grow
 * together.
 */
#include "ParticleSystem.h"

#include "ParticleSystemManager.h"

#include <OgreControllerManager.h>
#include <OgreLogManager.h>
#include <OgreNode.h>
#include <OgreParticle.h>
#include <OgreParticleSystem.h>
#include <OgreParticleSystemManager.h>
#include <OgreParticleSystemRenderer.h>
#include <OgreStringConverter.h>

#include <algorithm>

namespace Particles {

namespace {

void log(const std::string& line)
{
    if (auto* logs = Ogre::LogManager::getSingletonPtr()) {
        logs->logMessage(line);
    }
}

// The script parameters of the box collider.
struct NameCommand : Ogre::ParamCommand {
    Ogre::String doGet(const void* target) const override
    {
        return static_cast<const NamedAffector*>(target)->getName();
    }
    void doSet(void* target, const Ogre::String& value) override
    {
        static_cast<NamedAffector*>(target)->setName(value);
    }
};
// Taking the setter and getter as template arguments lets one command type serve width, height and
// depth.
template <void (BoxCollider::*Set)(float), float (BoxCollider::*Get)() const>
struct SizeCommand : Ogre::ParamCommand {
    Ogre::String doGet(const void* target) const override
    {
        return Ogre::StringConverter::toString((static_cast<const BoxCollider*>(target)->*Get)());
    }
    void doSet(void* target, const Ogre::String& value) override
    {
        (static_cast<BoxCollider*>(target)->*Set)(Ogre::StringConverter::parseReal(value));
    }
};
NameCommand nameCommand;
SizeCommand<&BoxCollider::setWidth, &BoxCollider::getWidth> widthCommand;
SizeCommand<&BoxCollider::setHeight, &BoxCollider::getHeight> heightCommand;
SizeCommand<&BoxCollider::setDepth, &BoxCollider::getDepth> depthCommand;

// Calls the effect with each frame's time.
class UpdateValue : public Ogre::ControllerValue<Ogre::Real> {
public:
    explicit UpdateValue(ParticleSystem* system) : mSystem(system) {}
    // The effect is only the destination of the controller, so there is no value to report back.
    Ogre::Real getValue() const override { return 0; }
    void setValue(Ogre::Real value) override { mSystem->_update(value); }

private:
    ParticleSystem* mSystem;
};

} // namespace

// --- Box collider -------------------------------------------------------------------------

BoxCollider::BoxCollider(Ogre::ParticleSystem* parent) : NamedAffector(parent)
{
    mType = TYPE;
    // The dictionary is shared by all objects created under this name, and the call returns true
    // only when it has just been made, so the parameters are added once. It keeps pointers to the
    // command objects, which therefore live at file scope.
    if (createParamDictionary("KestBoxCollider")) {
        Ogre::ParamDictionary* dictionary = getParamDictionary();
        dictionary->addParameter(
            Ogre::ParameterDef("name", "The name game code finds the affector by.", Ogre::PT_STRING),
            &nameCommand);
        dictionary->addParameter(Ogre::ParameterDef("width", "Extent along x.", Ogre::PT_REAL),
                                 &widthCommand);
        dictionary->addParameter(Ogre::ParameterDef("height", "Extent along y.", Ogre::PT_REAL),
                                 &heightCommand);
        dictionary->addParameter(Ogre::ParameterDef("depth", "Extent along z.", Ogre::PT_REAL),
                                 &depthCommand);
    }
}

// Only the node's position is used, not its rotation or scale, so the box stays aligned to the
// axes. With width 100 and a centre at x = 10 it spans x from -40 to 60.
Ogre::AxisAlignedBox BoxCollider::box() const
{
    // Particles live in world space unless the system keeps them in its node's space.
    Ogre::Vector3 centre = Ogre::Vector3::ZERO;
    if (!mParent->getKeepParticlesInLocalSpace() && mParent->getParentNode()) {
        centre = mParent->getParentNode()->_getDerivedPosition();
    }
    return Ogre::AxisAlignedBox(centre - mSize / 2, centre + mSize / 2);
}

void BoxCollider::_initParticle(Ogre::Particle* particle)
{
    const Ogre::AxisAlignedBox inside = box();
    // makeCeil raises each component to at least the minimum and makeFloor lowers it to at most
    // the maximum, so together they clamp a new particle into the box.
    particle->mPosition.makeCeil(inside.getMinimum());
    particle->mPosition.makeFloor(inside.getMaximum());
}

void BoxCollider::_affectParticles(Ogre::ParticleSystem* system, Ogre::Real timeElapsed)
{
    // Affectors run before the particles move: a particle whose next step would leave the
    // box turns back at the wall and ends this step on it at the farthest.
    const Ogre::AxisAlignedBox inside = box();
    const Ogre::Vector3 low = inside.getMinimum(), high = inside.getMaximum();
    for (std::size_t i = 0; i < system->getNumParticles(); ++i) {
        Ogre::Particle* particle = system->getParticle(i);
        for (int axis = 0; axis < 3; ++axis) {
            float& position = particle->mPosition[axis];
            float& speed = particle->mDirection[axis];
            // The box follows the node when particles live in world space, so a particle may find
            // itself outside without having moved. It is brought back to the wall before its next
            // step is worked out.
            position = std::clamp(position, low[axis], high[axis]);
            const float next = position + speed * timeElapsed;
            if (next > high[axis] || next < low[axis]) {
                // With the wall at 50, a position of 48, a speed of 10 and a step of 0.5, next is
                // 53. The speed becomes -10 and the coming move ends at 43.
                speed = -speed;
                const float back = position + speed * timeElapsed;
                if (back > high[axis] || back < low[axis]) {
                    // The turned step can overshoot the opposite wall when the box is narrow or
                    // the step long. The position is then set so that the coming move lands
                    // exactly on that wall: in a box from -1 to 1, position 0, speed 10 and step
                    // 0.5 give back = -5, so the position becomes -1 + 5 = 4 and the move of -5
                    // ends at -1.
                    position = std::clamp(back, low[axis], high[axis]) - speed * timeElapsed;
                }
            }
        }
    }
}

Ogre::ParticleAffector* BoxColliderFactory::createAffector(Ogre::ParticleSystem* system)
{
    auto* affector = new BoxCollider(system);
    // The base factory keeps this list to destroy its affectors, so a new one must be entered
    // here.
    mAffectors.push_back(affector);
    return affector;
}

NamedAffector* ParticleTechnique::getAffector(const std::string& name) const
{
    for (unsigned short i = 0; i < mSystem->getNumAffectors(); ++i) {
        // Affectors that are not NamedAffectors fail the cast and are passed over. If several
        // share a name, the first one wins.
        auto* named = dynamic_cast<NamedAffector*>(mSystem->getAffector(i));
        if (named && named->getName() == name) {
            return named;
        }
    }
    return nullptr;
}

// --- Effect -------------------------------------------------------------------------------

ParticleSystem::ParticleSystem(const std::string& name, const ParticleSystemTemplate& from)
    : Ogre::MovableObject(name), mTemplateName(from.name)
{
    Ogre::ParticleSystemManager& ogre = Ogre::ParticleSystemManager::getSingleton();
    for (const auto& [technique, ogreTemplate] : from.techniques) {
        Ogre::ParticleSystem* templ = ogre.getTemplate(ogreTemplate);
        if (!templ) {
            log("Particle effect " + from.name + ": technique " + technique +
                " names the missing particle template " + ogreTemplate + "; left out.");
            // Nothing has been added to any of the lists yet, so skipping a technique keeps their
            // indices in step.
            continue;
        }
        auto system =
            std::make_unique<Ogre::ParticleSystem>(name + "/" + technique, templ->getResourceGroupName());
        *system = *templ;
        // The copied template settings must not make the effect emit before start() is called.
        system->setEmitting(false);
        mBaseSizes.emplace_back(system->getDefaultWidth(), system->getDefaultHeight());
        // The technique keeps a plain pointer; it stays valid when the unique_ptr moves into
        // mSystems on the next line, because the system itself does not move.
        mTechniques.push_back(std::make_unique<ParticleTechnique>(technique, system.get()));
        mSystems.push_back(std::move(system));
    }
}

ParticleSystem::~ParticleSystem()
{
    // The controller's value holds a plain pointer to this effect, so it has to go before the
    // effect does. The singleton check covers an effect that outlives the controller manager.
    if (mController && Ogre::ControllerManager::getSingletonPtr()) {
        Ogre::ControllerManager::getSingleton().destroyController(mController);
    }
    mController = nullptr;
    // Techniques point into the systems, so they are released first.
    mTechniques.clear();
    mSystems.clear();
}

const Ogre::String& ParticleSystem::getMovableType() const
{
    return ParticleSystemFactory::FACTORY_TYPE_NAME;
}

const Ogre::AxisAlignedBox& ParticleSystem::getBoundingBox() const
{
    // The box is rebuilt on every call and returned by reference, so the next call overwrites what
    // an earlier caller still refers to. Without techniques it stays null.
    mBox.setNull();
    for (const auto& system : mSystems) {
        mBox.merge(system->getBoundingBox());
    }
    return mBox;
}

Ogre::Real ParticleSystem::getBoundingRadius() const
{
    Ogre::Real radius = 0;
    for (const auto& system : mSystems) {
        radius = std::max(radius, system->getBoundingRadius());
    }
    return radius;
}

void ParticleSystem::_notifyAttached(Ogre::Node* parent, bool isTagPoint)
{
    Ogre::MovableObject::_notifyAttached(parent, isTagPoint);
    // The techniques take the node but not Ogre's own frame controller: the effect drives
    // them, so that stopping and pausing hold for all of them at once.
    // A system configures its renderer on its first update with a node; from then on the
    // renderer follows the node here.
    for (const auto& system : mSystems) {
        system->Ogre::MovableObject::_notifyAttached(parent, isTagPoint);
        if (Ogre::ParticleSystemRenderer* renderer = system->getRenderer();
            renderer && mRenderersConfigured) {
            renderer->_notifyAttached(parent, isTagPoint);
        }
    }
    Ogre::ControllerManager& controllers = Ogre::ControllerManager::getSingleton();
    // Moving straight from one node to another keeps the existing controller. Creating a second
    // one would advance the effect twice per frame.
    if (parent && !mController) {
        mController = controllers.createFrameTimePassthroughController(
            Ogre::ControllerValueRealPtr(new UpdateValue(this)));
    } else if (!parent && mController) {
        controllers.destroyController(mController);
        mController = nullptr;
    }
}

void ParticleSystem::_notifyCurrentCamera(Ogre::Camera* camera)
{
    Ogre::MovableObject::_notifyCurrentCamera(camera);
    for (const auto& system : mSystems) {
        system->_notifyCurrentCamera(camera);
    }
}

void ParticleSystem::_updateRenderQueue(Ogre::RenderQueue* queue)
{
    // The systems are not attached to the node as objects of their own, so the scene reaches their
    // particles only through this effect and its forwarded calls.
    for (const auto& system : mSystems) {
        system->_updateRenderQueue(queue);
    }
}

void ParticleSystem::visitRenderables(Ogre::Renderable::Visitor* visitor, bool debugRenderables)
{
    for (const auto& system : mSystems) {
        system->visitRenderables(visitor, debugRenderables);
    }
}

void ParticleSystem::setRenderQueueGroup(Ogre::uint8 queueID)
{
    Ogre::MovableObject::setRenderQueueGroup(queueID);
    for (const auto& system : mSystems) {
        system->setRenderQueueGroup(queueID);
    }
}

void ParticleSystem::notify(int type)
{
    ParticleSystemEvent event{type};
    // A listener may remove itself or start the effect again while it is told.
    const std::vector<ParticleSystemListener*> listeners = mListeners;
    for (ParticleSystemListener* listener : listeners) {
        // The copy keeps the loop valid while mListeners changes, and this search skips a listener
        // that an earlier one has just removed and that may no longer exist.
        if (std::find(mListeners.begin(), mListeners.end(), listener) != mListeners.end()) {
            listener->handleParticleSystemEvent(this, event);
        }
    }
}

void ParticleSystem::start()
{
    // A negative value means that no timer runs, so a plain start also cancels the timer of an
    // earlier timed one.
    mStopIn = -1;
    mState = State::Running;
    for (const auto& system : mSystems) {
        system->setEmitting(true);
    }
    notify(ParticleSystemEvent::SYSTEM_STARTED);
}

void ParticleSystem::start(float seconds)
{
    start();
    // This must follow start(), which resets the timer. Negative times become 0, since they would
    // otherwise read as no timer; with 0 the effect stops at its next running update.
    mStopIn = std::max(seconds, 0.0f);
}

void ParticleSystem::stop()
{
    mStopIn = -1;
    mState = State::Stopped;
    for (const auto& system : mSystems) {
        system->setEmitting(false);
        // Clearing removes the living particles at once, unlike stopFade().
        system->clear();
    }
    notify(ParticleSystemEvent::SYSTEM_STOPPED);
}

// The state is left alone, so a running effect goes on being updated while its particles die out.
// _update then calls stop(), and only at that point do listeners hear of it.
void ParticleSystem::stopFade()
{
    mStopIn = -1;
    for (const auto& system : mSystems) {
        system->setEmitting(false);
    }
}

// Only a running effect can be paused. _update returns early while it is, which freezes the
// particles and the stop timer alike.
void ParticleSystem::pause()
{
    if (mState == State::Running) {
        mState = State::Paused;
        notify(ParticleSystemEvent::SYSTEM_PAUSED);
    }
}

void ParticleSystem::resume()
{
    if (mState == State::Paused) {
        mState = State::Running;
        notify(ParticleSystemEvent::SYSTEM_RESUMED);
    }
}

void ParticleSystem::setScale(const Ogre::Vector3& scale)
{
    for (std::size_t i = 0; i < mSystems.size(); ++i) {
        // Sizes are worked out from the base sizes, not the current ones, so scales do not
        // accumulate: a base width of 10 scaled by 2 and later by 3 ends at 30, not 60. The z
        // component has no effect on the size.
        mSystems[i]->setDefaultDimensions(mBaseSizes[i].first * scale.x, mBaseSizes[i].second * scale.y);
    }
    mScale = scale;
}

void ParticleSystem::setBoundsAutoUpdated(bool autoUpdate, float stopIn)
{
    for (const auto& system : mSystems) {
        system->setBoundsAutoUpdated(autoUpdate, stopIn);
    }
}

void ParticleSystem::addParticleSystemListener(ParticleSystemListener* listener)
{
    if (std::find(mListeners.begin(), mListeners.end(), listener) == mListeners.end()) {
        mListeners.push_back(listener);
    }
}

void ParticleSystem::removeParticleSystemListener(ParticleSystemListener* listener)
{
    mListeners.erase(std::remove(mListeners.begin(), mListeners.end(), listener), mListeners.end());
}

ParticleTechnique* ParticleSystem::getTechnique(const std::string& name)
{
    for (const auto& technique : mTechniques) {
        if (technique->getName() == name) {
            return technique.get();
        }
    }
    return nullptr;
}

void ParticleSystem::_update(float seconds)
{
    if (mState != State::Running) {
        return;
    }
    for (const auto& system : mSystems) {
        system->_update(seconds);
    }
    // Once set this stays true, even after the effect is detached. From then on _notifyAttached
    // passes node changes to the renderers as well.
    mRenderersConfigured = mRenderersConfigured || getParentNode();
    if (mStopIn >= 0) {
        mStopIn -= seconds;
        // The small tolerance keeps a rounding remainder from costing one more frame. After
        // start(0.5), two updates of 0.25 bring the timer to 0 and stop the effect.
        if (mStopIn <= 1e-6f) {
            stop();
            // Going on would find nothing emitting and nothing alive, and would tell the listeners
            // of a second stop.
            return;
        }
    }
    // A fading effect is over when its last particle is.
    const bool emitting =
        std::any_of(mSystems.begin(), mSystems.end(), [](const auto& s) { return s->getEmitting(); });
    const bool alive =
        std::any_of(mSystems.begin(), mSystems.end(), [](const auto& s) { return s->getNumParticles() > 0; });
    // Both conditions are needed: an emitting system may have no particles for a moment, and a
    // fading one still has some. An effect without techniques would meet both at once, so it is
    // excluded and runs until stopped or timed out.
    if (!emitting && !alive && !mSystems.empty()) {
        stop();
    }
}

} // namespace Particles
