/*
 * Keeps the effect templates read from scripts and a register of the living effects, and connects
 * both to Ogre. Creation goes through the scene manager, which calls the factory, which calls
 * _create to build and register the effect; destruction returns through destroyInstance, which
 * unregisters and deletes it. The scene manager thus decides how long an effect lives, while
 * mSystems holds plain pointers for lookup by name. The constructor needs Ogre's root, particle
 * and resource group managers to exist already.
 */
#include "ParticleSystemManager.h"

#include <OgreException.h>
#include <OgreLogManager.h>
#include <OgreParticleSystemManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>

#include <sstream>
#include <stdexcept>

namespace Particles {

const std::string ParticleSystemFactory::FACTORY_TYPE_NAME = "KestParticleSystem";
ParticleSystemManager* ParticleSystemManager::sInstance = nullptr;

namespace {
void log(const std::string& line)
{
    if (auto* logs = Ogre::LogManager::getSingletonPtr()) {
        logs->logMessage(line);
    }
}
} // namespace

Ogre::MovableObject* ParticleSystemFactory::createInstanceImpl(const Ogre::String& name,
                                                               const Ogre::NameValuePairList* params)
{
    const auto found = params ? params->find("template") : Ogre::NameValuePairList::const_iterator();
    // The null test comes first because found is a default-constructed iterator when there are no
    // params and must not be compared.
    if (!params || found == params->end()) {
        OGRE_EXCEPT(Ogre::Exception::ERR_INVALIDPARAMS, "A particle effect needs a \"template\".",
                    "ParticleSystemFactory::createInstanceImpl");
    }
    return mManager._create(name, found->second);
}

void ParticleSystemFactory::destroyInstance(Ogre::MovableObject* object)
{
    auto* system = static_cast<ParticleSystem*>(object);
    // _forget reads the effect's name, so it has to run before the delete.
    mManager._forget(system);
    delete system;
}

ParticleSystemManager::ParticleSystemManager() : mFactory(*this)
{
    // The check precedes the registrations, so a refused second manager leaves nothing registered
    // and sInstance still points to the first.
    if (sInstance) {
        throw std::logic_error("one particle system manager at a time");
    }
    Ogre::ParticleSystemManager::getSingleton().addAffectorFactory(&mBoxColliderFactory);
    Ogre::Root::getSingleton().addMovableObjectFactory(&mFactory);
    Ogre::ResourceGroupManager::getSingleton()._registerScriptLoader(this);
    sInstance = this;
}

ParticleSystemManager::~ParticleSystemManager()
{
    // The rendering library may be gone already: its root is destroyed before this
    // manager, so that the effects its scene managers still held went through our factory.
    if (auto* groups = Ogre::ResourceGroupManager::getSingletonPtr()) {
        groups->_unregisterScriptLoader(this);
    }
    if (auto* root = Ogre::Root::getSingletonPtr()) {
        root->removeMovableObjectFactory(&mFactory);
    }
    sInstance = nullptr;
}

ParticleSystemManager& ParticleSystemManager::getSingleton()
{
    if (!sInstance) {
        throw std::logic_error("no particle system manager");
    }
    return *sInstance;
}

Ogre::Real ParticleSystemManager::getLoadingOrder() const
{
    // After the rendering library's particle scripts, whose templates the techniques name.
    return 1100;
}

void ParticleSystemManager::parseScript(Ogre::DataStreamPtr& stream, const Ogre::String&)
{
    parseText(stream->getAsString(), stream->getName());
}

void ParticleSystemManager::parseText(const std::string& text, const std::string& source)
{
    std::istringstream lines(text);
    std::string line;
    ParticleSystemTemplate* current = nullptr;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Without a "#", find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string keyword, first, second, extra;
        if (!(words >> keyword)) {
            continue;
        }
        // Reading one word more than any statement takes exposes surplus words. "technique smoke
        // Fog # thin" gives first = "smoke", second = "Fog" and an empty extra, so it is accepted;
        // names cannot contain spaces.
        words >> first >> second >> extra;
        if (keyword == "effect" && !first.empty() && second.empty()) {
            // A map entry keeps its address when others are added, so current stays valid
            // throughout the script and pointers from getParticleSystemTemplate do too.
            current = &mTemplates[first];
            current->name = first;
            // Declaring an effect again replaces its earlier techniques instead of adding to them,
            // so the declaration read last counts.
            current->techniques.clear();
        } else if (keyword == "technique" && current && !second.empty() && extra.empty()) {
            // The Ogre template name is stored unchecked; it is looked up when an effect is built,
            // and a technique whose template is missing is left out then.
            current->techniques.emplace_back(first, second);
        } else {
            log(source + ":" + std::to_string(number) + ": cannot read \"" + line + "\"; skipped.");
        }
    }
}

ParticleSystemTemplate* ParticleSystemManager::getParticleSystemTemplate(const std::string& name)
{
    const auto found = mTemplates.find(name);
    return found == mTemplates.end() ? nullptr : &found->second;
}

ParticleSystem* ParticleSystemManager::createParticleSystem(const std::string& name,
                                                            const std::string& templateName,
                                                            Ogre::SceneManager* sceneManager)
{
    // Checking here turns an unknown template into a log line and null; the same case in _create,
    // reached directly through the factory, throws.
    if (!getParticleSystemTemplate(templateName)) {
        log("No particle effect template " + templateName + "; effect " + name + " not made.");
        return nullptr;
    }
    const Ogre::NameValuePairList params{{"template", templateName}};
    return static_cast<ParticleSystem*>(
        sceneManager->createMovableObject(name, ParticleSystemFactory::FACTORY_TYPE_NAME, &params));
}

ParticleSystem* ParticleSystemManager::_create(const std::string& name, const std::string& templateName)
{
    const ParticleSystemTemplate* from = getParticleSystemTemplate(templateName);
    if (!from) {
        OGRE_EXCEPT(Ogre::Exception::ERR_ITEM_NOT_FOUND, "No particle effect template " + templateName,
                    "ParticleSystemManager::_create");
    }
    auto* system = new ParticleSystem(name, *from);
    // A multimap is used because names are unique only within one scene manager, so two scenes may
    // each hold an effect of the same name.
    mSystems.emplace(name, system);
    return system;
}

void ParticleSystemManager::_forget(ParticleSystem* system)
{
    const auto range = mSystems.equal_range(system->getName());
    for (auto it = range.first; it != range.second; ++it) {
        // The name alone may match several effects, so the pointer decides which entry goes. An
        // effect that is not registered changes nothing.
        if (it->second == system) {
            mSystems.erase(it);
            return;
        }
    }
}

ParticleSystem* ParticleSystemManager::getParticleSystem(const std::string& name) const
{
    // If several scenes use the name, which of their effects is returned is not specified.
    const auto found = mSystems.find(name);
    return found == mSystems.end() ? nullptr : found->second;
}

void ParticleSystemManager::destroyParticleSystem(const std::string& name, Ogre::SceneManager* sceneManager)
{
    // Testing first makes an unknown name a quiet no-op instead of an error from the scene
    // manager.
    if (sceneManager->hasMovableObject(name, ParticleSystemFactory::FACTORY_TYPE_NAME)) {
        sceneManager->destroyMovableObject(name, ParticleSystemFactory::FACTORY_TYPE_NAME);
    }
}

void ParticleSystemManager::destroyParticleSystem(ParticleSystem* system, Ogre::SceneManager* sceneManager)
{
    if (system) {
        // The effect is found again by its name, so the scene manager passed in must be the one
        // that created it; another would do nothing or destroy its own effect of that name.
        destroyParticleSystem(system->getName(), sceneManager);
    }
}

void ParticleSystemManager::destroyAllParticleSystems(Ogre::SceneManager* sceneManager)
{
    // The scene manager destroys each effect through the factory, so the register is cleared of
    // them as well. Effects in other scenes are untouched.
    sceneManager->destroyAllMovableObjectsByType(ParticleSystemFactory::FACTORY_TYPE_NAME);
}

} // namespace Particles
