#pragma once

#include "ParticleSystem.h"

#include <OgreMovableObject.h>
#include <OgreScriptLoader.h>

#include <map>
#include <memory>
#include <string>

namespace Ogre {
class SceneManager;
}

namespace Particles {

class ParticleSystemFactory : public Ogre::MovableObjectFactory {
public:
    static const std::string FACTORY_TYPE_NAME;
    explicit ParticleSystemFactory(ParticleSystemManager& manager) : mManager(manager) {}
    const Ogre::String& getType() const override { return FACTORY_TYPE_NAME; }
    void destroyInstance(Ogre::MovableObject* object) override;

protected:
    Ogre::MovableObject* createInstanceImpl(const Ogre::String& name,
                                            const Ogre::NameValuePairList* params) override;

private:
    ParticleSystemManager& mManager;
};

// The one manager of effect templates and effects. Templates come from "*.effect" scripts
// in the resource groups:
//   effect <template name>
//   technique <technique name> <Ogre particle template>
// one statement per line, "#" starts a comment. Made once by the engine after the
// rendering library's root, destroyed after it.
class ParticleSystemManager : public Ogre::ScriptLoader {
public:
    ParticleSystemManager();
    ~ParticleSystemManager() override;
    ParticleSystemManager(const ParticleSystemManager&) = delete;
    ParticleSystemManager& operator=(const ParticleSystemManager&) = delete;

    static ParticleSystemManager& getSingleton();
    static ParticleSystemManager* getSingletonPtr() { return sInstance; }

    // Null when no template of that name is loaded.
    ParticleSystemTemplate* getParticleSystemTemplate(const std::string& name);
    // Null for an unknown template; a name the scene manager already holds raises its
    // duplicate-item error.
    ParticleSystem* createParticleSystem(const std::string& name, const std::string& templateName,
                                         Ogre::SceneManager* sceneManager);
    ParticleSystem* getParticleSystem(const std::string& name) const;
    void destroyParticleSystem(const std::string& name, Ogre::SceneManager* sceneManager);
    void destroyParticleSystem(ParticleSystem* system, Ogre::SceneManager* sceneManager);
    void destroyAllParticleSystems(Ogre::SceneManager* sceneManager);

    // Script loading.
    const Ogre::StringVector& getScriptPatterns() const override { return mPatterns; }
    void parseScript(Ogre::DataStreamPtr& stream, const Ogre::String& groupName) override;
    Ogre::Real getLoadingOrder() const override;
    // Reads one script's text; lines it cannot read are logged and skipped.
    void parseText(const std::string& text, const std::string& source);

    // Bookkeeping of the factory.
    ParticleSystem* _create(const std::string& name, const std::string& templateName);
    void _forget(ParticleSystem* system);

private:
    static ParticleSystemManager* sInstance;
    Ogre::StringVector mPatterns{"*.effect"};
    std::map<std::string, ParticleSystemTemplate> mTemplates;
    std::multimap<std::string, ParticleSystem*> mSystems;
    BoxColliderFactory mBoxColliderFactory;
    ParticleSystemFactory mFactory;
};

} // namespace Particles
