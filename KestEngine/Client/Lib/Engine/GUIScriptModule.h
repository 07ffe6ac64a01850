#pragma once

#include "LuaLimits.h"

#include <CEGUI/Exceptions.h>
#include <CEGUI/ScriptModule.h>

#include <cstddef>
#include <initializer_list>

struct lua_State;

namespace CEGUI {
class LuaScriptModule;
}

namespace Kest {

// The GUI's script module: CEGUI's Lua script module on a Lua state of the engine's own.
// UI scripts come from data files that the game downloads, and the server's quest texts
// carry scripts too, so that state has no io, os, package or debug library, no dofile,
// loadfile or newproxy, and it refuses precompiled chunks wherever a chunk can be loaded
// (load and loadstring in Lua, script files and strings through this module): a
// precompiled chunk can break the Lua virtual machine's memory safety. Script strings are
// run here as well, since CEGUI's module measures them in characters rather than bytes.
//
// CEGUI's bindings can read and write files by name (a window layout saved to any path,
// for one). Only the skin's start-up script needs any of that (it loads its scheme and
// animations), so the state is locked down before any other script runs: every binding
// that reads or writes a file, parses XML that may name files, or moves where files are
// looked for is taken out of reach for good (kLockedBindings). Start-up scripts run
// through executeStartupScriptFile, before anything else; every other way in locks first.
//
// Every run is bounded (LuaLimits): a script that loops or grows past the limits is
// stopped with a log line, and the state goes on; xpcall's handler runs after the failed
// call has unwound, under the same bounds.
//
// CEGUI's bindings are guarded where they are made: each of the module's C functions runs
// behind a closure that turns a C++ exception into a Lua error, so none crosses the Lua
// library; the class tables (each the metatable of its class's objects) are out of a
// script's reach: getmetatable answers false for them, and the module's table holds
// read-only stand-ins, so no script can give CEGUI's objects a finalizer (which the
// collector would run with the count hook off). Everything else is CEGUI's module's work,
// handed on unchanged.
class GUIScriptModule : public CEGUI::ScriptModule {
public:
    // The text of the error that a refused precompiled chunk raises.
    static const char* const kPrecompiledRefused; // "precompiled chunks are refused"
    // Lua 5.1 source that puts load and loadstring behind versions that refuse precompiled
    // chunks; run with kPrecompiledRefused as its one argument (the error text).
    static const char* const kLoaderGuard;
    // Opens the base, table, string and math libraries, takes away the globals named, and
    // puts load, loadstring and xpcall behind their guards. Called inside a protected call:
    // a failure is a Lua error.
    static void openGuardedLibraries(lua_State* L, std::initializer_list<const char*> removed);
    // The names of CEGUI's bindings that the lockdown takes away, wherever they stand.
    static const char* const kLockedBindings[];
    static const std::size_t kLockedBindingCount;

    // The budget and the clock are the runs' (a test gives a clock of its own).
    explicit GUIScriptModule(const LuaLimits::Budget& budget = LuaLimits::Budget(),
                             LuaLimits::Clock clock = &LuaLimits::threadTime);
    ~GUIScriptModule() override;
    GUIScriptModule(const GUIScriptModule&) = delete;
    GUIScriptModule& operator=(const GUIScriptModule&) = delete;

    lua_State* getLuaState() const { return state; }
    const LuaLimits& getLimits() const { return limits; }

    // Runs a script of the installation with all of CEGUI's bindings (the skin's). Only
    // before the lockdown: afterwards it throws CEGUI::ScriptException and runs nothing.
    void executeStartupScriptFile(const CEGUI::String& filename, const CEGUI::String& resourceGroup = "");
    // Takes the file bindings away (once; every run but a start-up script does it first).
    void lockDown();
    bool isLockedDown() const { return locked; }
    // A new frame: the scripts that CEGUI calls by itself (event handlers subscribed from
    // Lua) share one budget until the next frame.
    void startFrame() { limits.resetWhenIdle(); }

    // Runs `inject` (a time pulse or an input event into CEGUI) so that a Lua event handler
    // that fails or is stopped ends its event, not the game: CEGUI's module throws out of
    // the injection for it. Logs it and answers `failed` then.
    template <typename Inject> static bool guardHandlers(Inject inject, bool failed = true)
    {
        try {
            return inject();
        } catch (const CEGUI::ScriptException& e) {
            logHandlerFailure(e);
            return failed;
        }
    }
    static void logHandlerFailure(const CEGUI::ScriptException& e);

    // True when the bytes are a precompiled Lua chunk (they start as one does).
    static bool isPrecompiledChunk(const char* data, std::size_t size);

    void executeScriptFile(const CEGUI::String& filename, const CEGUI::String& resourceGroup = "") override;
    int executeScriptGlobal(const CEGUI::String& functionName) override;
    bool executeScriptedEventHandler(const CEGUI::String& handlerName, const CEGUI::EventArgs& e) override;
    void executeString(const CEGUI::String& str) override;
    void createBindings() override;
    void destroyBindings() override;
    CEGUI::Event::Connection subscribeEvent(CEGUI::EventSet* target, const CEGUI::String& name,
                                            const CEGUI::String& subscriberName) override;
    CEGUI::Event::Connection subscribeEvent(CEGUI::EventSet* target, const CEGUI::String& name,
                                            CEGUI::Event::Group group,
                                            const CEGUI::String& subscriberName) override;

private:
    // One run of the module's own (a script, a global function, a scripted handler).
    class Run {
    public:
        explicit Run(GUIScriptModule& owner);
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

    private:
        GUIScriptModule& owner;
    };

    void runScriptFile(const CEGUI::String& filename, const CEGUI::String& resourceGroup);
    void stripBindings();
    void guardBindings();

    LuaLimits limits;
    lua_State* state = nullptr;
    CEGUI::LuaScriptModule* module = nullptr;
    bool locked = false;
};

} // namespace Kest
