#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace Kest {
class QOREngine;
}
namespace Ogre {
class Root;
}

// The first screen: `show` runs once the game window shows, `close` when the main loop has
// ended, while the GUI, the timers and the events still exist. The program supplies them;
// the start-up code does not know the screens.
struct FrontEnd {
    std::function<void()> show;
    std::function<void()> close;
};

// The login screen's scene in the resource group "Login": the pictures and materials the
// build generates ("Content/Login") and the game's own web pages ("Data/Web"), its logo
// page among them, both under the installation root. A second call does nothing. False,
// with the reason in the log, when the group cannot be set up; the login screen then
// shows its windows without the scene.
bool addLoginSceneResources(Kest::QOREngine& engine, const std::string& installRoot);

// The characters' files (Lua rigs, character sets, their sheets and materials) in the
// resource group "Characters", from "Content/Characters" under the installation root,
// where the build writes the sample rig. The role screen's pictures and the world build
// their characters from these; files are found in any group. A second call does nothing;
// false, with the reason in the log, when the group cannot be set up.
bool addCharacterResources(Kest::QOREngine& engine, const std::string& installRoot);

// The maps (scenes and navigation maps), terrain pages and static geometry of the cities in
// the resource group "World", from "Content/Maps", "Content/Terrain" and
// "Content/StaticGeometry" under the installation root, where the build writes the sample
// city. A second call does nothing; false, with the reason in the log, when the group cannot
// be set up: entering a city then fails with the missing map in the log.
bool addWorldResources(Kest::QOREngine& engine, const std::string& installRoot);

// SIGINT and SIGTERM from now on close the game as its window's close button does, once the
// main loop runs: a stop during start-up waits for it, so the settings are written and the
// exit code is that of a normal end. The program calls it first thing; clientMain again.
void installCloseSignals();

// Start-up, the one main loop and the teardown of the client. `engineSlot` receives the
// engine core as soon as it exists; the caller owns it. 0 after a normal end, -1 when
// start-up was refused or failed.
int clientMain(const std::string& commandLine, Kest::QOREngine** engineSlot, const FrontEnd& frontEnd = {});

// Renders one frame. A time scale within 0.001 of 1 lets the rendering library time the
// frame itself; any other scale renders the milliseconds since `referenceMs` (moved on
// when they are not 0) times the scale; a negative or non-finite scale counts as 1. False
// ends the main loop.
bool renderFrame(Ogre::Root& root, float timeScale, unsigned int& referenceMs);

// The exceptions that ended frames early. A window that throws while it is drawn (a text whose
// markup names a font that does not exist, say) must not end the game: the main loop logs the
// exception and goes on. A fault repeats every frame while its window is shown, so a message
// is logged the first time and then at its 10th, 100th, 1,000th... time with its count; at
// most kKinds messages are told apart (the first kMaxMessageChars characters of each), the
// rest share one count.
class FrameFaults {
public:
    static constexpr std::size_t kKinds = 32;
    static constexpr std::size_t kMaxMessageChars = 400;

    // The log line's writer; none: the engine's log.
    explicit FrameFaults(std::function<void(const std::string&)> log = {});
    void note(const std::string& what);
    std::uint64_t total() const { return frames; }

private:
    std::function<void(const std::string&)> log;
    std::map<std::string, std::uint64_t> counts;
    std::uint64_t others = 0;
    std::uint64_t frames = 0;
};

// One pass of the main loop: a frame (renderFrame with the settings' time scale), then the
// events queued for the main thread. What the loop does next.
enum class FramePass { Continue, EndLoop, ExitNow };
FramePass runFramePass(Ogre::Root& root, unsigned int& referenceMs, FrameFaults& faults);

// Start-up steps that the client does not take because their neighbours are not part of
// this build, in start-up order (for the log and the tests).
const char* const* absentStartupSteps();
