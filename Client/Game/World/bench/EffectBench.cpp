// A battle burst: 200 "Fly" flights in the air at once between 400 entities, moved by the
// timer "update_effect" as the rendering loop drives it at 60 Hz (drawing left out). A
// flight that lands is cast again at once, so 200 are always in the air. The goal is under
// 1 ms a frame, and no particle system made once the pool is warm: the counter
// "made_when_warm" is the number of effect objects the pool created during the timed
// frames. Needs an X display and the tests' engine support; not a test.
//   Tools/with-display.sh <build>/Bin/Rel/EffectBench
#include "EffectEntityManager.h"
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "GameEntity.h"
#include "QOREngine.h"
#include "TimerManager.h"

#include <Ogre.h>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kFlights = 200;
const std::string kFireball = "Effect/Skill/Fireball";

// Watches the flights land and sends them off again.
class Recaster : public SafeSubscriber {
public:
    Recaster() { subscribeEvent("Logic_UpdateEffect", &Recaster::onUpdate); }
    int onUpdate(const std::string&, const DynamicProperty& args)
    {
        if (args.get("EffectStatus").getInteger() == 5) {
            landed.push_back(args.get("SourceName").getString());
        }
        return 0;
    }
    std::vector<std::string> landed;
};

struct Battle {
    Battle() : f(false, 640, 480)
    {
        events = std::make_unique<EventManager>();
        timers = std::make_unique<TimerManager>(nullptr);
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(QOR_MEDIA_DIR "/Particles", "FileSystem", "EffectBench");
        groups.initialiseResourceGroup("EffectBench");
        effects = std::make_unique<EffectEntityManager>();
        effects->setEntityLookup([this](std::int64_t id) -> GameEntity* {
            auto found = entities.find(id);
            return found == entities.end() ? nullptr : found->second.get();
        });
        recaster = std::make_unique<Recaster>();
        // Casters in a row at z = 200 and targets at z = 200 .. 1000, so that flights land at
        // different times.
        for (int i = 0; i < kFlights; ++i) {
            const std::int64_t from = 1 + 2 * i;
            const std::int64_t to = from + 1;
            entities[from] = std::make_unique<GameEntity>(from, 1);
            entities[from]->setPosition(Ogre::Vector3(10.0f + 10.0f * i, 0, 200));
            entities[to] = std::make_unique<GameEntity>(to, 1);
            entities[to]->setPosition(Ogre::Vector3(10.0f + 10.0f * i, 0, 200.0f + 4.0f * i));
            DynamicProperty args;
            args.set("Name", PropertyValue("bolt" + std::to_string(i)));
            args.set("OriginX", PropertyValue(10.0 + 10.0 * i));
            args.set("OriginY", PropertyValue(0.0));
            args.set("OriginZ", PropertyValue(200.0));
            args.set("ToX", PropertyValue(10.0 + 10.0 * i));
            args.set("ToY", PropertyValue(0.0));
            args.set("ToZ", PropertyValue(200.0 + 4.0 * i));
            args.set("From", PropertyValue(Integer(from)));
            args.set("To", PropertyValue(Integer(to)));
            for (const char* key :
                 {"OriginEffect", "OriginEffectType", "OriginSound", "FlightSound", "TargetSound"}) {
                args.set(key, PropertyValue(""));
            }
            args.set("FlightEffect", PropertyValue(kFireball));
            args.set("FlightEffectType", PropertyValue("Fly"));
            args.set("TargetEffect", PropertyValue("Movelogo"));
            args.set("TargetEffectType", PropertyValue("Once"));
            events->fireEvent("Logic_Add_A_New_Skill", args);
            cast(args.get("Name").getString());
        }
    }
    ~Battle()
    {
        recaster.reset();
        effects.reset();
        entities.clear();
        timers.reset();
        events.reset();
    }

    void cast(const std::string& name)
    {
        DynamicProperty args;
        args.set("Name", PropertyValue(name));
        events->fireEvent("Logic_DO_FlightEffect", args);
    }

    void frame()
    {
        Ogre::FrameEvent evt;
        evt.timeSinceLastEvent = evt.timeSinceLastFrame = 1.0f / 60;
        timers->frameStarted(evt);
        timers->frameRenderingQueued(evt);
        timers->frameEnded(evt);
        for (const std::string& name : recaster->landed) {
            cast(name);
        }
        recaster->landed.clear();
    }

    EngineTest::EngineFixture f;
    std::unique_ptr<EventManager> events;
    std::unique_ptr<TimerManager> timers;
    std::map<std::int64_t, std::unique_ptr<GameEntity>> entities;
    std::unique_ptr<EffectEntityManager> effects;
    std::unique_ptr<Recaster> recaster;
};

void BM_BurstFrame(benchmark::State& state)
{
    Battle battle;
    const int warm = battle.effects->getPool(kFireball).getCreatedCount();
    std::size_t flying = 0;
    for (auto _ : state) {
        battle.frame();
        flying += battle.effects->getFlying().size();
    }
    state.counters["made_when_warm"] = battle.effects->getPool(kFireball).getCreatedCount() - warm;
    state.counters["in_air"] = static_cast<double>(flying) / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(BM_BurstFrame)->Unit(benchmark::kMillisecond)->Iterations(600);

BENCHMARK_MAIN();
