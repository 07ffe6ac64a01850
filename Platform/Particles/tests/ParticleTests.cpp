// Effects over ParticleFX on the rendering library without a render system: templates
// from the game's scripts, timed starts told to listeners, the box collider, names.
#include "Particles/ParticleSystemManager.h"

#include <OgreControllerManager.h>
#include <OgreDefaultHardwareBufferManager.h>
#include <OgreException.h>
#include <OgreLogManager.h>
#include <OgreMaterialManager.h>
#include <OgreParticle.h>
#include <OgreParticleSystem.h>
#include <OgreParticleSystemManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreTextureManager.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// The engine is built once for the suite and shared through the static pointers, while each test
// gets its own scene manager and starts with an empty list of effects. Tests create effects with
// attached() and move time on by calling frame() themselves, so the moments checked below are
// plain sums of the steps passed in.
class Effects : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The log manager comes before Root, because Root makes one of its own when it finds none.
        logs = new Ogre::LogManager();
        logs->createLog("ParticleTests.log", true, false, true);
        root = new Ogre::Root("", "", "");
        // The emitter and affector types of ParticleFX have to be registered before effects that
        // use them are created.
        root->loadPlugin(std::string(QOR_OGRE_PLUGIN_DIR) + "/Plugin_ParticleFX");
        buffers = new Ogre::DefaultHardwareBufferManager();
        textures = new Ogre::DefaultTextureManager();
        Ogre::MaterialManager::getSingleton().initialise();
        // What Root::initialise does without a window: the billboard renderer.
        Ogre::ParticleSystemManager::getSingleton()._initialise();
        controllers = new Ogre::ControllerManager();
        manager = new Particles::ParticleSystemManager();
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(QOR_MEDIA_DIR "/Particles", "FileSystem", "QorParticles");
        // This step reads the scripts. The plugin and the particle managers have to exist by then,
        // and the tests look their templates up without loading anything further.
        groups.initialiseResourceGroup("QorParticles");
    }
    static void TearDownTestSuite()
    {
        // Every test destroyed its scene manager and with it its effects.
        Ogre::ResourceGroupManager::getSingleton().shutdownAll();
        // The managers made beside Root go before it, and the log manager goes last so that the
        // others can still write to the log while they shut down.
        delete controllers;
        delete textures;
        delete buffers;
        delete root;
        delete manager;
        delete logs;
    }

    void SetUp() override { scene = root->createSceneManager("DefaultSceneManager"); }
    void TearDown() override { root->destroySceneManager(scene); }

    // One frame of that many seconds for every effect made here. (Without a render
    // system no frame counts, so the frame controllers do not run; the engine's tests
    // drive effects through real frames.)
    void frame(float seconds)
    {
        // The pointers are used unchecked, so a test that destroys effects has to clear the list
        // before it calls this again.
        for (Particles::ParticleSystem* effect : made) {
            effect->_update(seconds);
        }
    }

    Particles::ParticleSystem* attached(const std::string& name, const std::string& templ,
                                        const Ogre::Vector3& at = Ogre::Vector3::ZERO)
    {
        Particles::ParticleSystem* system = manager->createParticleSystem(name, templ, scene);
        // An unknown template gives null, which is handed back to the test but kept out of the
        // list that frame() walks.
        if (system) {
            made.push_back(system);
            scene->getRootSceneNode()->createChildSceneNode(at)->attachObject(system);
        }
        return system;
    }

    static inline Ogre::LogManager* logs = nullptr;
    static inline Ogre::Root* root = nullptr;
    static inline Ogre::DefaultHardwareBufferManager* buffers = nullptr;
    static inline Ogre::DefaultTextureManager* textures = nullptr;
    static inline Ogre::ControllerManager* controllers = nullptr;
    static inline Particles::ParticleSystemManager* manager = nullptr;
    Ogre::SceneManager* scene = nullptr;
    // Holds plain pointers without owning them; the scene manager takes the effects down.
    std::vector<Particles::ParticleSystem*> made;
};

struct Recorder : Particles::ParticleSystemListener {
    std::vector<int> events;
    std::function<void(Particles::ParticleSystem*)> onStopped;
    void handleParticleSystemEvent(Particles::ParticleSystem* system,
                                   Particles::ParticleSystemEvent& event) override
    {
        // The event is recorded before the callback runs. A restart from inside the callback
        // raises its own event through this same handler, and that one must land behind the stop.
        events.push_back(event.eventType);
        if (event.eventType == Particles::ParticleSystemEvent::SYSTEM_STOPPED && onStopped) {
            onStopped(system);
        }
    }
};

TEST_F(Effects, TemplatesFromTheGamesScripts)
{
    for (const char* name : {"Effect/Default/Coastline", "Effect/Triggerblock", "Movelogo"}) {
        EXPECT_NE(manager->getParticleSystemTemplate(name), nullptr) << name;
    }
    EXPECT_EQ(manager->getParticleSystemTemplate("Effect/Nothing"), nullptr);
    // An unknown template is answered with null, unlike a name already in use, which raises an
    // exception.
    EXPECT_EQ(manager->createParticleSystem("none", "Effect/Nothing", scene), nullptr);

    Particles::ParticleSystem* trigger = attached("trigger", "Effect/Triggerblock");
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->getTemplateName(), "Effect/Triggerblock");
    EXPECT_EQ(trigger->getMovableType(), Particles::ParticleSystemFactory::FACTORY_TYPE_NAME);
    EXPECT_EQ(manager->getParticleSystem("trigger"), trigger);
    Particles::ParticleTechnique* sparks = trigger->getTechnique("A");
    ASSERT_NE(sparks, nullptr);
    EXPECT_EQ(trigger->getTechnique("Nothing"), nullptr);
    // The cast gives null both when no affector has that name and when it is of another type, so
    // the assertion below covers the two cases.
    auto* box = dynamic_cast<Particles::BoxCollider*>(sparks->getAffector("BoxRange"));
    ASSERT_NE(box, nullptr);
    EXPECT_FLOAT_EQ(box->getHeight(), 160) << "read from the script";
    EXPECT_EQ(sparks->getAffector("Other"), nullptr);

    // Lines a script cannot hold are skipped; the rest still counts.
    manager->parseText("effect Small\ntechnique\ntechnique Ring Kest/Movelogo/Ring\nbogus line\n", "inline");
    ASSERT_NE(manager->getParticleSystemTemplate("Small"), nullptr);
    // Of the lines inside the effect, the bare "technique" has no name and "bogus line" is no
    // technique, which leaves Ring as the one that counts.
    EXPECT_EQ(manager->getParticleSystemTemplate("Small")->techniques.size(), 1u);
}

TEST_F(Effects, ATimedStartStopsByItselfAndListenersMayRestart)
{
    Particles::ParticleSystem* effect = attached("move", "Movelogo");
    ASSERT_NE(effect, nullptr);
    Recorder recorder;
    int restarts = 0;
    // The counter lets the first stop alone start the effect again; otherwise the last stop
    // checked below would be followed by another run.
    recorder.onStopped = [&](Particles::ParticleSystem* system) {
        if (restarts++ == 0) {
            system->start(1.0f);
        }
    };
    effect->addParticleSystemListener(&recorder);
    effect->start(2.5f);
    for (int i = 0; i < 4; ++i) {
        frame(0.5f);
    }
    EXPECT_TRUE(effect->isRunning()) << "2 s of 2.5";
    EXPECT_GT(effect->getTechnique("Ring")->getOgreSystem()->getNumParticles(), 0u);
    // The fifth step reaches 5 * 0.5 = 2.5 s, so the stop and the listener's restart both happen
    // inside this one call.
    frame(0.5f);
    EXPECT_EQ(recorder.events, (std::vector<int>{5, 7, 5}))
        << "stopped (7) after 2.5 s, started again by the listener";
    EXPECT_TRUE(effect->isRunning());
    frame(0.5f);
    effect->pause();
    frame(5.0f);
    EXPECT_TRUE(effect->isPaused()) << "paused effects take no frame time";
    effect->resume();
    // The restart was for 1 s: half a second ran before the pause, the 5 s during it did not
    // count, and this step completes the second.
    frame(0.5f);
    EXPECT_FALSE(effect->isRunning());
    EXPECT_EQ(recorder.events.back(), Particles::ParticleSystemEvent::SYSTEM_STOPPED);
    EXPECT_EQ(effect->getTechnique("Ring")->getOgreSystem()->getNumParticles(), 0u);
    // The recorder lives on this function's stack while the effect lasts until TearDown, so it has
    // to be taken off the effect first.
    effect->removeParticleSystemListener(&recorder);
}

TEST_F(Effects, ADuplicateNameRaisesAndDestroyingFreesIt)
{
    ASSERT_NE(attached("twice", "Movelogo"), nullptr);
    EXPECT_THROW(manager->createParticleSystem("twice", "Movelogo", scene), Ogre::Exception);
    manager->destroyParticleSystem("twice", scene);
    // The list still holds the pointer to the destroyed effect.
    made.clear();
    EXPECT_EQ(manager->getParticleSystem("twice"), nullptr);
    EXPECT_NE(attached("twice", "Movelogo"), nullptr);
    manager->destroyAllParticleSystems(scene);
    made.clear();
    EXPECT_EQ(manager->getParticleSystem("twice"), nullptr);
}

TEST_F(Effects, TheBoxColliderConfinesTheParticles)
{
    // The centre lies away from the origin, so a box that stayed at the origin instead of
    // following the node would fail the checks.
    const Ogre::Vector3 centre(500, 20, -300);
    Particles::ParticleSystem* effect = attached("area", "Effect/Triggerblock", centre);
    ASSERT_NE(effect, nullptr);
    auto* box =
        dynamic_cast<Particles::BoxCollider*>(effect->getTechnique("A")->getAffector("BoxRange"));
    ASSERT_NE(box, nullptr);
    box->setWidth(40);
    box->setDepth(10);
    box->setHeight(30);
    effect->start();
    Ogre::ParticleSystem* sparks = effect->getTechnique("A")->getOgreSystem();
    std::size_t seen = 0;
    for (int i = 0; i < 40; ++i) {
        frame(0.05f);
        for (std::size_t p = 0; p < sparks->getNumParticles(); ++p) {
            // The particle positions are in world space; taking the centre off makes them
            // comparable with half the box size, for example 40 / 2 = 20 along x.
            const Ogre::Vector3 at = sparks->getParticle(p)->mPosition - centre;
            ++seen;
            ASSERT_LE(std::abs(at.x), 20.0f + 1e-3f) << "frame " << i;
            ASSERT_LE(std::abs(at.z), 5.0f + 1e-3f) << "frame " << i;
            ASSERT_LE(std::abs(at.y), 15.0f + 1e-3f) << "frame " << i;
        }
    }
    // Keeps the test from passing with no particles to look at: over 40 frames this asks for more
    // than 25 live particles per frame on average.
    EXPECT_GT(seen, 1000u);
}

} // namespace
