#pragma once

#include "DynamicProperty.h"

#include <OgreFrameListener.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Runs scripts from the game server (a quest's "lua" command) in the worker program
// QorScriptWorker, one process for each run, and applies what they did on the main thread
// once a run has ended whole: the events they fired (only those ServerScriptEvents declares),
// the commands they gave Kest.doSelect (to the owner's function) and the lines they printed
// (to the engine log, as "[LuaServer]\t" and the line).
//
// Nothing here waits for a worker: run() hands one its script and returns, and every frame
// the runner looks at what has come. Once a runner has run a script, a fresh worker waits
// for the next (each worker runs one script), so that a click does not wait for a start. A run that crashes,
// is stopped by the kernel or by the wall clock (kWallClock), or answers anything malformed or too large,
// applies nothing and logs one line. A run started by a command of another (Kest.doSelect("lua ...")) is
// applied in its place among the first run's effects, goes at most ScriptWorkerProtocol::kNesting deep, and
// shares the first run's ScriptWorkerProtocol::kEventsPerRun events. One chain of runs at a
// time. Main thread only.
class ServerScriptRunner : public Ogre::FrameListener {
public:
    // The longest a run may take from its start to its whole answer, by the client's clock:
    // an ordinary quest script needs a few milliseconds, most of them the worker's start;
    // this leaves room for a machine busy with other work, and ends a run before the
    // kernel's bound on its processor time (one second) would, so that the log says why.
    static constexpr std::chrono::milliseconds kWallClock{750};
    static const char* const kLogPrefix; // "[LuaServer]\t"

    // The worker: beside the running program unless a test names another.
    static std::string program();
    static void setProgram(const std::string& path);

    ServerScriptRunner();
    ~ServerScriptRunner() override;
    ServerScriptRunner(const ServerScriptRunner&) = delete;
    ServerScriptRunner& operator=(const ServerScriptRunner&) = delete;

    // What Kest.doSelect(command) of a run does: the owner's function, called with the
    // command when the run's effects are applied.
    void setSelect(std::function<void(const std::string&)> select);

    // Starts the script and returns at once. False, with one log line, when it does not
    // start (too long, another chain still running, too deep, no worker).
    bool run(const std::string& script);

    // Looks at the running worker, and applies what has come. Every frame.
    void poll();
    // Whether a chain of runs is under way.
    bool busy() const;
    // The longest the runner has taken in one call of run() or poll(), applying included:
    // what the scripts cost the frames they ran in.
    std::chrono::microseconds longestStep() const { return longest; }

    bool frameStarted(const Ogre::FrameEvent& event) override;

    // A run's effect, as the worker answered it.
    struct Effect {
        enum class Kind { Event, Select, Print } kind;
        std::string text; // the event's name, the command, or the line
        DynamicProperty args;
    };

private:
    struct Run;
    struct Applied {
        std::vector<Effect> effects;
        std::size_t next = 0;
        int depth = 0;
    };

    class Starter;
    Starter& starterThread();
    std::unique_ptr<Run> takeWorker();
    static std::unique_ptr<Run> startWorker(const std::string& path, std::string& why);
    void pollOnce();
    void finish();
    void applyPending();
    void apply(const Effect& effect);

    std::function<void(const std::string&)> select;
    std::unique_ptr<Run> running;
    // Starts the worker that waits for the next run's script.
    std::unique_ptr<Starter> starter;
    // The effects being applied, innermost run last.
    std::vector<Applied> applied;
    // Events and commands the chain's runs have made or may still make.
    int reserved = 0;
    bool applying = false;
    bool listening = false;
    bool hasRun = false;
    std::chrono::microseconds longest{0};
    // Expires when the runner goes: an effect may end the game and its owner.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
