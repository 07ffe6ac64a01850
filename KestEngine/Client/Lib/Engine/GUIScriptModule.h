#pragma once

#include <CEGUI/ScriptModule.h>

#include <cstddef>

struct lua_State;

namespace CEGUI {
class LuaScriptModule;
}

namespace Kest {

// The GUI's script module: CEGUI's Lua script module on a Lua state of the engine's own.
// UI scripts come from data files that the game downloads, so that state has no io, os,
// package or debug library, no dofile or loadfile, and it refuses precompiled chunks
// wherever a chunk can be loaded (load and loadstring in Lua, script files and strings
// through this module): a precompiled chunk can break the Lua virtual machine's memory
// safety. Script strings are run here as well, since CEGUI's module measures them in
// characters rather than bytes. Everything else is CEGUI's module's work, handed on
// unchanged.
class GUIScriptModule : public CEGUI::ScriptModule {
public:
    // The text of the error that a refused precompiled chunk raises.
    static const char* const kPrecompiledRefused; // "precompiled chunks are refused"

    GUIScriptModule();
    ~GUIScriptModule() override;
    GUIScriptModule(const GUIScriptModule&) = delete;
    GUIScriptModule& operator=(const GUIScriptModule&) = delete;

    lua_State* getLuaState() const { return state; }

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
    lua_State* state = nullptr;
    CEGUI::LuaScriptModule* module = nullptr;
};

} // namespace Kest
