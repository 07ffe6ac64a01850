#pragma once

#include "LuaLimits.h"

#include <cstddef>
#include <string>

struct lua_State;

namespace Ogre {
class Log;
}

namespace Kest {

// The base of loaders whose data files are Lua chunks: a private Lua state, separate from
// the GUI's scripting, that runs text buffers and writes what goes wrong to the engine log
// with the prefix "[Lua Info]".
//
// Data files come from archives and downloads, so the state is a sandbox: only the base
// library (without dofile, loadfile, load, loadstring, require and setmetatable), string,
// table and math, and none of the binding library's own globals (its "class" would let a
// file give objects a finalizer); precompiled chunks and texts over kMaxChunkBytes are
// refused. Every run is bounded (LuaLimits): a file that loops or grows past the limits is
// stopped and logged, xpcall's handler runs after the failed call has unwound under the same
// bounds, and the processor goes on. Single library calls that could run long in one step are
// bounded too: patterns and string.rep as LuaLimits reckons them, a sort by the bytes its
// string comparisons read, and every call by the run's clock.
class LuaDataProcesser {
public:
    // The text that a refused precompiled chunk is reported with, after its chunk name.
    static const char* const kPrecompiledRefused; // "precompiled chunks are refused"

    // The most bytes a data file may have. Reading a text runs no instruction that the count
    // hook sees, and Lua's parser has corners that cost more than the text's length; the
    // game's character files have some kilobytes each.
    static constexpr std::size_t kMaxChunkBytes = 1u << 20;
    // The most bytes one sort may read comparing strings: some tens of milliseconds here.
    static constexpr double kSortBytes = 1.0e8;

    // The budget and the clock are the runs' (a test gives a clock of its own).
    explicit LuaDataProcesser(const LuaLimits::Budget& budget = LuaLimits::Budget(),
                              LuaLimits::Clock clock = &LuaLimits::threadTime);
    virtual ~LuaDataProcesser();
    LuaDataProcesser(const LuaDataProcesser&) = delete;
    LuaDataProcesser& operator=(const LuaDataProcesser&) = delete;

    // Runs one chunk in protected mode: 0 when it loaded and ran, 1 when it failed (and
    // was logged).
    int runBuffer(const std::string& buffer, const std::string& chunkName);

    lua_State* getLuaState() const { return mState; }
    const LuaLimits& getLimits() const { return mLimits; }

protected:
    // lua_pcall of the function below `arguments` values on the stack, as one bounded run.
    int callBounded(int arguments, int results);

    // A derived class registers the functions of its data format; called from its own
    // constructor.
    virtual void registerFunctions(lua_State* state) = 0;

    // Logs the error value on top of the stack at the critical level, and pops it.
    void reportError();

private:
    void startScripting();
    void stopScripting();
    static int onPanic(lua_State* state);
    // After a run: what a stopped file left behind goes at once.
    void endRun();

    LuaLimits mLimits;
    lua_State* mState = nullptr;
    Ogre::Log* mLog = nullptr;
};

} // namespace Kest
