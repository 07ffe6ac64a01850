// The whole client's cost in the sample city, as a player meets it: the in-process client
// (the engine rendering into the game window at 1024 x 768, the GUI, the timers, the
// connection and its network thread) on a real connection to the test game server, with
// the login screen stood in for as the game's tests do. The server puts the player into the
// city, shows 100 other characters around the own one and keeps them walking, a new route
// for each every four seconds; the director's main screen shows the HUD.
// - BM_LoginToCity: from the connection to the server (the moment the login screen hands
//   over) to the first frame drawn after the server's "scene ready" (56); counters give the
//   moments the admission (39), the city (40) and the scene ready (56) were handled.
// - BM_CityFrame: one frame of the client's main loop in the city. Its time is the main
//   thread's CPU time (the thread clock, so the software renderer's rasteriser threads
//   and any waiting are left out); counters split it into the drawing (the render queues'
//   draw calls, the GUI's drawing and the buffer swap: the render system and the GL driver)
//   and the game's own work (input, frame listeners, events, the scene graph and its
//   culling), with the resident memory. The engine profiler's table of the frame's sections
//   is written at the end; its clock counts wall milliseconds, so its averages over many
//   frames hold but a short section's minimum and maximum read 0 or 1 ms.
// Needs an X display (Tools/with-display.sh), the generated content and the GUI data; not a
// test:
//   Tools/with-display.sh <build>/Bin/Rel/QorCityFrameBench
#include "GameUnderTest.h"

#include "CharacterRig.h"
#include "CityController.h"
#include "Director.h"
#include "FastTextManager.h"
#include "GUIManager.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "GuideUI.h"
#include "Profiler.h"
#include "SampleCity.h"
#include "Scene.h"
#include "SceneNeighbours.h"
#include "TerraSceneManager.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <Ogre.h>
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace {

constexpr int kWalkers = 100;
constexpr std::int64_t kOwnId = 5;
constexpr std::int64_t kFirstWalker = 1001;
// A walkable square of the city's east half, clear of the plateaus; the camera follows the
// own character standing in its middle.
constexpr double kCentreX = 2592;
constexpr double kCentreZ = 1952;
constexpr double kSpacing = 40;
// Each walker crosses four grid steps and back; a leg takes a little longer than the
// four seconds between the server's rounds, so everyone is always on the way.
constexpr double kLeg = 4 * kSpacing;
constexpr double kSpeed = 36;
constexpr int kRoundMs = 4000;
constexpr int kRounds = 300;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

std::string base64(const std::string& text)
{
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(text[i]) << 16) |
                           (static_cast<unsigned char>(text[i + 1]) << 8) |
                           static_cast<unsigned char>(text[i + 2]);
        for (int shift : {18, 12, 6, 0}) {
            out += alphabet[(v >> shift) & 63];
        }
    }
    if (i + 1 == text.size()) {
        const unsigned v = static_cast<unsigned char>(text[i]) << 16;
        out += std::string{alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == text.size()) {
        const unsigned v =
            (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
        out += std::string{alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// One field of a bag's text form: the key, the length of the typed value, the value.
std::string field(const std::string& key, const std::string& typed)
{
    return key + "|" + std::to_string(typed.size()) + "|" + typed + "|";
}
std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "flt:%.0f", value);
    return text;
}
std::string text(const std::string& value)
{
    return "str:" + base64(value);
}
std::string message(int number, const std::string& fields = std::string())
{
    return "bag 1 DP:" + field("0", "int:" + std::to_string(number)) + fields;
}

// Shows a character (51) and places it (55 with timestamp 0).
void appear(std::vector<std::string>& lines, std::int64_t id, const std::string& name, double x, double z)
{
    lines.push_back(message(51, field("CharID", number(double(id))) + field("Name", text(name)) +
                                    field("Motherboard", text(QorContent::CharacterRig::NEWBIE_MOTHERBOARD)) +
                                    field("InMap", text(QorContent::SampleCity::MAP_NAME))));
    lines.push_back(message(55, field("1", number(double(id))) + field("2", number(x)) +
                                    field("3", number(z)) + field("4", number(0))));
}

Ogre::Vector2 home(int walker)
{
    return Ogre::Vector2(static_cast<float>(kCentreX + (walker % 10 - 5) * kSpacing),
                         static_cast<float>(kCentreZ + (walker / 10 - 5) * kSpacing));
}

// The city with the own character and the walkers, then round after round of walks: odd
// rows walk along x, even rows along z, out and back; the arrival lies far ahead, so the
// client walks the whole route at the given speed.
std::vector<std::string> cityScript()
{
    // As the world's server does it: the admission, the clock and the city at once; the scene
    // is ready once the client has loaded it and said which kind of scene it holds (43).
    std::vector<std::string> lines = {
        message(39),
        message(11, field("1", "flt:1700000000.5")),
        message(40, field("1", text(QorContent::SampleCity::FILE)) + field("4", text("town")) +
                        field("5", "flt:1.0")),
        "wait 43 60000",
        message(56),
    };
    appear(lines, kOwnId, "Player", kCentreX, kCentreZ);
    lines.push_back(message(50, field("1", number(double(kOwnId))) + field("2", number(100))));
    for (int i = 0; i < kWalkers; ++i) {
        const Ogre::Vector2 at = home(i);
        appear(lines, kFirstWalker + i, "Walker " + std::to_string(i), at.x, at.y);
    }
    for (int round = 0; round < kRounds; ++round) {
        const double out = round % 2 == 0 ? kLeg : 0;
        for (int i = 0; i < kWalkers; ++i) {
            const Ogre::Vector2 at = home(i);
            const bool alongX = (i / 10) % 2 == 1;
            lines.push_back(message(55, field("1", number(double(kFirstWalker + i))) +
                                            field("2", number(at.x + (alongX ? out : 0))) +
                                            field("3", number(at.y + (alongX ? 0 : out))) +
                                            field("4", number(9e10)) + field("5", number(kSpeed))));
        }
        lines.push_back("sleep " + std::to_string(kRoundMs));
    }
    return lines;
}

// The frame's sections: the main thread's CPU time of each, and the same section in the
// engine profiler's table.
class Sections {
public:
    class Scope {
    public:
        Scope(Sections& sections, const char* name) : sections(sections), name(name), start(threadCpuMs())
        {
            if (Kest::Profiler* profiler = Kest::Profiler::getSingletonPtr()) {
                profiler->Begin(name);
            }
        }
        ~Scope()
        {
            sections.cpuMs[name] += threadCpuMs() - start;
            if (Kest::Profiler* profiler = Kest::Profiler::getSingletonPtr()) {
                profiler->End(name);
            }
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Sections& sections;
        const char* name;
        double start;
    };
    std::map<std::string, double> cpuMs;
};

constexpr const char* kQueues = "draw: render queues";
constexpr const char* kGui = "draw: GUI";
constexpr const char* kSwap = "draw: buffer swap";
constexpr const char* kTargets = "render targets (all)";
constexpr const char* kSceneGraph = "scene graph update";
constexpr const char* kVisible = "visible objects and animation";

// Times what the scene manager does inside the window's update: the scene graph, the
// search for visible objects (where the characters' skeletons are updated) and the render
// queues' drawing.
class SceneTimer : public Ogre::SceneManager::Listener, public Ogre::RenderQueueListener {
public:
    explicit SceneTimer(Sections& sections) : sections(sections) {}
    void preUpdateSceneGraph(Ogre::SceneManager*, Ogre::Camera*) override { open(kSceneGraph); }
    void postUpdateSceneGraph(Ogre::SceneManager*, Ogre::Camera*) override { close(); }
    void preFindVisibleObjects(Ogre::SceneManager*, Ogre::SceneManager::IlluminationRenderStage,
                               Ogre::Viewport*) override
    {
        open(kVisible);
    }
    void postFindVisibleObjects(Ogre::SceneManager*, Ogre::SceneManager::IlluminationRenderStage,
                                Ogre::Viewport*) override
    {
        close();
    }
    void renderQueueStarted(Ogre::uint8, const Ogre::String&, bool&) override { open(kQueues); }
    void renderQueueEnded(Ogre::uint8, const Ogre::String&, bool&) override { close(); }

private:
    void open(const char* name) { scope = std::make_unique<Sections::Scope>(sections, name); }
    void close() { scope.reset(); }
    Sections& sections;
    std::unique_ptr<Sections::Scope> scope;
};

// Stands in the engine's list of frame listeners for one of the game's own, timing its calls
// in all three phases as one section.
class TimedListener : public Ogre::FrameListener {
public:
    TimedListener(Sections& sections, Ogre::FrameListener& inner, std::string name)
        : sections(sections), inner(inner), name(std::move(name))
    {
        Ogre::Root::getSingleton().removeFrameListener(&inner);
        Ogre::Root::getSingleton().addFrameListener(this);
    }
    ~TimedListener() override
    {
        Ogre::Root::getSingleton().removeFrameListener(this);
        Ogre::Root::getSingleton().addFrameListener(&inner);
    }
    TimedListener(const TimedListener&) = delete;
    TimedListener& operator=(const TimedListener&) = delete;

    bool frameStarted(const Ogre::FrameEvent& evt) override
    {
        Sections::Scope scope(sections, name.c_str());
        return inner.frameStarted(evt);
    }
    bool frameRenderingQueued(const Ogre::FrameEvent& evt) override
    {
        Sections::Scope scope(sections, name.c_str());
        return inner.frameRenderingQueued(evt);
    }
    bool frameEnded(const Ogre::FrameEvent& evt) override
    {
        Sections::Scope scope(sections, name.c_str());
        return inner.frameEnded(evt);
    }

private:
    Sections& sections;
    Ogre::FrameListener& inner;
    std::string name;
};

// A stream buffer that drops everything: the engine profiler writes each finished section
// to the standard error stream, which the measured frames do without.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The moments the server's messages were handled, the first of each number.
struct MessageClock : SafeSubscriber {
    MessageClock() { subscribeEvent("PacketReceived", &MessageClock::onPacket); }
    int onPacket(const std::string&, const DynamicProperty& args)
    {
        seen.emplace(args.get("0").getInteger(), std::chrono::steady_clock::now());
        return 0;
    }
    std::map<long long, std::chrono::steady_clock::time_point> seen;
};

// The client in the city. Construction fails with an exception when the client or the
// server does not start or the city does not come.
class CityRun : private GameUnderTest {
public:
    CityRun()
    {
        startClient({"Qor city benchmark", 1024, 768, "GUI/lua_scripts", "lua_scripts"});
        if (!network || port == 0) {
            throw std::runtime_error("the client or the test game server did not start");
        }
        addWorldContent(QOR_CONTENT_DIR);
        // A player past the newcomer's guide, whose panel would cover the middle of the city.
        settings->roleConfig.set(GuideUI::kCountKey,
                                 PropertyValue(static_cast<std::int64_t>(GuideUI::kShows)));
        // The map maker's pictures, which the installation has among the GUI's images: the
        // HUD's minimap shows them.
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(
            std::string(QOR_CONTENT_DIR) + "/" + QorContent::SampleCity::BIG_MAP_FOLDER, "FileSystem",
            "imagesets");
        // The GUI draws as it does once the splash has shown.
        guiDrawnByFrame(false);
        login = std::make_unique<LoginStandIn>();
        clock = std::make_unique<MessageClock>();
        script = std::make_unique<QorTools::ServerScript>(cityScript());
        script->playOn(server);
    }
    ~CityRun()
    {
        delete Game::getSingletonPtr();
        sceneNeighbours() = SceneNeighbours();
        clock.reset();
        login.reset();
        stopClient();
    }
    CityRun(const CityRun&) = delete;
    CityRun& operator=(const CityRun&) = delete;

    // Connects and passes frames until the server's scene-ready message is handled, then
    // draws the city once; the milliseconds from the connection to that frame.
    double enter()
    {
        start = std::chrono::steady_clock::now();
        Kest::Handler::useStartupScrambleKey();
        if (processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1")) != 0) {
            throw std::runtime_error("no connection to the test game server");
        }
        const auto deadline = start + std::chrono::seconds(60);
        while (!sceneReady()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the city did not come within a minute");
            }
            frame(nullptr);
        }
        frame(nullptr);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    // One pass of the main loop as the program runs it (window messages, the frame with the
    // time since the last one, the queued events), its parts timed when sections are given.
    void frame(Sections* sections)
    {
        Ogre::Root& root = engine->Root();
        const unsigned long now = root.getTimer()->getMilliseconds();
        Ogre::FrameEvent evt;
        evt.timeSinceLastFrame = lastMs == 0 ? 0.01f : static_cast<float>(now - lastMs) / 1000.0f;
        evt.timeSinceLastEvent = evt.timeSinceLastFrame;
        lastMs = now;
        if (!sections) {
            window->pumpMessages();
            root.renderOneFrame(evt.timeSinceLastFrame);
            events->dispatchQueued();
            return;
        }
        Sections& s = *sections;
        Ogre::RenderSystem& render = *root.getRenderSystem();
        {
            Sections::Scope scope(s, "input: window messages");
            window->pumpMessages();
        }
        {
            Sections::Scope scope(s, "frame started listeners");
            root._fireFrameStarted(evt);
        }
        {
            Sections::Scope scope(s, kTargets);
            render._updateAllRenderTargets(false);
        }
        {
            Sections::Scope scope(s, "frame rendering queued listeners");
            root._fireFrameRenderingQueued(evt);
        }
        // What the GUI renderer's own frame listener does when its drawing is on.
        {
            Sections::Scope scope(s, kGui);
            CEGUI::System::getSingleton().renderAllGUIContexts();
        }
        {
            Sections::Scope scope(s, kSwap);
            render._swapAllRenderTargetBuffers();
        }
        for (const auto& manager : root.getSceneManagers()) {
            manager.second->_handleLodEvents();
        }
        {
            Sections::Scope scope(s, "frame ended listeners");
            root._fireFrameEnded(evt);
        }
        {
            Sections::Scope scope(s, "queued events");
            events->dispatchQueued();
        }
    }

    // The frames draw the GUI themselves (see frame); the renderer's listener stays off.
    void guiDrawnByFrame(bool byFrame)
    {
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(!byFrame);
    }

    // Milliseconds from the connection to the handling of the server's first message of the
    // number; -1 when none came.
    double msTo(long long number) const
    {
        const auto found = clock->seen.find(number);
        return found == clock->seen.end()
                   ? -1.0
                   : std::chrono::duration<double, std::milli>(found->second - start).count();
    }

    GameEntityManager* entities() const
    {
        Game* game = Game::getSingletonPtr();
        if (!game || !game->director || game->director->getControllers().empty()) {
            return nullptr;
        }
        auto* city = dynamic_cast<CityController*>(game->director->getControllers().back().get());
        return city ? city->getEntityManager() : nullptr;
    }
    // The walkers' positions, those not yet shown as NaN.
    std::vector<Ogre::Vector3> walkerPositions() const
    {
        std::vector<Ogre::Vector3> out(kWalkers, Ogre::Vector3(NAN, NAN, NAN));
        if (GameEntityManager* manager = entities()) {
            for (int i = 0; i < kWalkers; ++i) {
                if (GameEntity* walker = manager->getGameEntity(kFirstWalker + i)) {
                    out[static_cast<std::size_t>(i)] = walker->getPosition();
                }
            }
        }
        return out;
    }
    // The game's frame listeners that the city has, by what they do, each timed by a stand-in
    // while the result lives.
    std::vector<std::unique_ptr<TimedListener>> timeListeners(Sections& sections)
    {
        std::vector<std::unique_ptr<TimedListener>> out;
        const auto add = [&](Ogre::FrameListener* listener, const char* name) {
            if (listener) {
                out.push_back(std::make_unique<TimedListener>(sections, *listener, name));
            }
        };
        add(timers.get(), "listener: timers (walks, effects, countdowns)");
        add(Game::getSingletonPtr(), "listener: game");
        add(engine->getFrameListener(), "listener: engine (GUI time, input)");
        add(characters ? characters->getManager("Default") : nullptr, "listener: character manager");
        add(FastTextManager::getSingletonPtr(), "listener: floating texts");
        Game* game = Game::getSingletonPtr();
        if (game && game->director && !game->director->getControllers().empty()) {
            if (auto* city = dynamic_cast<CityController*>(game->director->getControllers().back().get())) {
                add(city->getScene(), "listener: city scene");
            }
        }
        return out;
    }

    bool hudShown() const
    {
        CEGUI::Window* root = Kest::GUICompat::findWindow("GameMainRoot");
        return root && root->isEffectiveVisible() && Kest::GUICompat::context().getRootWindow() == root;
    }
    Ogre::SceneManager& scene() { return engine->SceneManager(); }
    void screenshot(const std::string& file) { engine->GetWindow().writeContentsToFile(file); }
    const EngineTest::LogCapture& engineLog() const { return *log; }

private:
    bool sceneReady() const
    {
        return Game::getSingletonPtr() &&
               std::find(login->handled.begin(), login->handled.end(), 56) != login->handled.end();
    }
    unsigned long lastMs = 0;
    std::unique_ptr<MessageClock> clock;
    std::chrono::steady_clock::time_point start;
};

void BM_LoginToCity(benchmark::State& state)
{
    std::vector<double> times;
    // The way in: admitted (39), told the city (40), the scene ready (56).
    std::map<long long, double> phases;
    for (auto _ : state) {
        try {
            CityRun run;
            const double ms = run.enter();
            times.push_back(ms);
            for (long long number : {39, 40, 56}) {
                phases[number] += run.msTo(number);
            }
            state.SetIterationTime(ms / 1000.0);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    if (!times.empty()) {
        state.counters["first_ms"] = times.front();
        const double n = static_cast<double>(times.size());
        state.counters["admitted_ms"] = phases[39] / n;
        state.counters["city_told_ms"] = phases[40] / n;
        state.counters["scene_ready_ms"] = phases[56] / n;
    }
}
BENCHMARK(BM_LoginToCity)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CityFrame(benchmark::State& state)
{
    std::unique_ptr<CityRun> run;
    try {
        run = std::make_unique<CityRun>();
        run->enter();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    run->guiDrawnByFrame(true);
    // Until every walker is shown and on the way, and the character builds settle.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < settle) {
        run->frame(nullptr);
    }
    Sections sections;
    const std::vector<std::unique_ptr<TimedListener>> listeners = run->timeListeners(sections);
    SceneTimer sceneTimer(sections);
    run->scene().addListener(&sceneTimer);
    run->scene().addRenderQueueListener(&sceneTimer);
    NullBuffer drop;
    std::streambuf* const errors = std::cerr.rdbuf(&drop);
    const std::vector<Ogre::Vector3> before = run->walkerPositions();
    const auto wallStart = std::chrono::steady_clock::now();
    double cpuTotal = 0;
    for (auto _ : state) {
        const double start = threadCpuMs();
        run->frame(&sections);
        const double spent = threadCpuMs() - start;
        cpuTotal += spent;
        state.SetIterationTime(spent / 1000.0);
    }
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
    std::cerr.rdbuf(errors);
    run->scene().removeRenderQueueListener(&sceneTimer);
    run->scene().removeListener(&sceneTimer);
    const std::vector<Ogre::Vector3> after = run->walkerPositions();
    int shown = 0;
    int moved = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        shown += !std::isnan(after[i].x);
        moved += !std::isnan(after[i].x) && !std::isnan(before[i].x) && before[i].distance(after[i]) > 1.0f;
    }
    const double frames = static_cast<double>(state.iterations());
    const double draw = sections.cpuMs[kQueues] + sections.cpuMs[kGui] + sections.cpuMs[kSwap];
    state.counters["frame_cpu_ms"] = cpuTotal / frames;
    state.counters["draw_cpu_ms"] = draw / frames;
    state.counters["game_cpu_ms"] = (cpuTotal - draw) / frames;
    state.counters["frame_wall_ms"] = wallMs / frames;
    state.counters["rss_MB"] = static_cast<double>(residentKb()) / 1024.0;
    state.counters["walkers_shown"] = shown;
    state.counters["walkers_moved"] = moved;
    state.counters["hud_shown"] = run->hudShown() ? 1 : 0;
    // The sections' main-thread CPU per frame, most expensive first. Some hold others: the
    // render targets' figure holds the scene graph, the visible objects and the render
    // queues; the three listener phases hold the listeners timed one by one.
    std::vector<std::pair<double, std::string>> order;
    for (const auto& section : sections.cpuMs) {
        order.emplace_back(section.second / frames, section.first);
    }
    std::sort(order.rbegin(), order.rend());
    std::printf("Main-thread CPU per frame by section (ms):\n");
    for (const auto& section : order) {
        std::printf("  %-36s %8.3f\n", section.second.c_str(), section.first);
    }
    if (Kest::Profiler* profiler = Kest::Profiler::getSingletonPtr()) {
        for (const std::string& line : profiler->resultsTable()) {
            std::printf("%s\n", line.c_str());
        }
    }
    std::fflush(stdout);
    run->guiDrawnByFrame(false);
    run->frame(nullptr);
    run->screenshot(QOR_INSTALL_ROOT "/city-frame-bench.png");
}
// One city per run: the frame count is fixed rather than searched for, which would enter the
// city again for each trial.
BENCHMARK(BM_CityFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1500);

} // namespace

BENCHMARK_MAIN();
