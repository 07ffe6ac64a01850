#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Kest {

// How far a script may go in a Lua state that runs text from outside the program (a UI
// script or a character data file from a download; the server's scripts run in a process of
// their own, which the kernel bounds): a budget of instructions and of time for each run,
// and a cap on the memory the state holds. A script that goes past either is stopped with a
// Lua error, one log line says why, and the state stays usable for the next script.
//
// No Lua version is known here: the GUI's state is Lua 5.1, the character data's 5.2. The
// state's owner creates it with `lua_newstate(&LuaLimits::allocate, &limits)` and installs a
// count hook every kHookInterval instructions that calls countInstructions() with the
// hook's count, raises kStopped when it answers true (setting the count to 1, so that no
// pcall inside the script holds the stop back), and sets the count back to kHookInterval
// otherwise. The hook finds this object again through lua_getallocf.
//
// Some single steps cost far more than an instruction: a library call in C (a pattern
// match, a sort, a long string made) runs whole between two looks of the count hook, and a
// loop of them adds up between looks. The allocator looks at the clock after every
// kClockBytes a run allocates; a state that runs outside text also looks at it on every
// call of a C function (checkClock) and bounds the calls whose one run could outlast the
// budget (kRepBytes, patternWork).
class LuaLimits {
public:
    // Instructions a run may execute before it is stopped: about a quarter of a second of a
    // tight loop here. The game's own scripts take a few thousand (the newbie guide, a
    // handler of a server message), data files a few tens of thousands.
    static constexpr std::uint64_t kInstructionBudget = 50'000'000;
    // How often the count hook looks at the budget, in instructions.
    static constexpr int kHookInterval = 1000;
    // The processor time a run may take, looked at by the count hook: the time of the thread
    // that runs it, so that a sound script on a busy machine is not stopped for the time the
    // machine gave to other work. Some single instructions take long: making a string walks
    // the chain of strings with the same hash, and a script can make strings that all share
    // one (Lua 5.1 hashes a sample of a long string's bytes), so that a flood of them within
    // the memory cap takes minutes in few instructions. The program's own work for a run is
    // left out (pauseClock). Only for runs the program started: an event handler that CEGUI
    // calls by itself between two frames has the instruction budget alone.
    static constexpr std::chrono::milliseconds kTimeBudget{2000};
    // Bytes a state may hold. The GUI's state holds CEGUI's bindings and the game's in about
    // 2 MiB; the character data's holds every character file loaded so far, some kilobytes
    // each.
    static constexpr std::size_t kMemoryCap = 64u << 20;
    // The error that stops a script.
    static const char* const kStopped; // "the script was stopped: it went past its limits"
    // Bytes a run allocates between two looks of the allocator at the clock.
    static constexpr std::size_t kClockBytes = 1u << 20;
    // The longest string that a bounded string.rep makes, and the most pieces it joins.
    static constexpr std::size_t kRepBytes = 1u << 20;
    // The most work (patternWork) one bounded call of the pattern functions may do: at most
    // some tens of milliseconds here (a pattern with one repetition over some 3,000 bytes).
    static constexpr double kPatternWork = 1.0e8;

    // What one run may spend; each state may have its own.
    struct Budget {
        std::uint64_t instructions = kInstructionBudget;
        std::chrono::milliseconds time = kTimeBudget;
        std::size_t memory = kMemoryCap;
    };

    // Lua source of an xpcall whose message handler runs after the failed call has unwound,
    // under the count hook like any other function (Lua's own runs it before unwinding,
    // where the hook that stopped the call is still off). No Lua version's own names are
    // used, so every state can run it; it takes no arguments and sets the global "xpcall".
    static const char* const kBoundedXpcall;

    // Whether the cap holds at every allocation of the state or only inside runs. A state
    // whose owner allocates outside protected calls while it holds much (the character data
    // keeps every file's table) would otherwise fail there, outside any protected call.
    enum class Cap { Always, InRuns };

    // The processor time of the calling thread.
    using Clock = std::function<std::chrono::nanoseconds()>;
    static std::chrono::nanoseconds threadTime();

    // `log` receives the line that says why a script was stopped.
    LuaLimits(Cap cap, std::function<void(const std::string&)> log, Clock clock = &LuaLimits::threadTime);
    LuaLimits(Cap cap, std::function<void(const std::string&)> log, const Budget& budget,
              Clock clock = &LuaLimits::threadTime);
    LuaLimits(const LuaLimits&) = delete;
    LuaLimits& operator=(const LuaLimits&) = delete;

    // Lua's allocator function (lua_Alloc) with this object as its user data: counts the
    // bytes and refuses every growth past the cap.
    static void* allocate(void* limits, void* block, std::size_t oldSize, std::size_t newSize);

    // A run begins (the program hands the state a script, a function or an event) or ends.
    // Runs nest; the outermost starts a fresh budget.
    void enter();
    void leave();
    // The program works for the running script (it builds the figure a character file
    // describes: its textures, its meshes): that time is the program's, not the script's,
    // and does not count against the run's time budget. A run entered meanwhile (a part's
    // own file) is timed again until it leaves. Pauses nest.
    void pauseClock();
    void resumeClock();
    // Pauses the clock of the limits, when there are any, for its lifetime.
    class ProgramWork {
    public:
        explicit ProgramWork(LuaLimits* limits) : limits(limits)
        {
            if (limits) {
                limits->pauseClock();
            }
        }
        ~ProgramWork()
        {
            if (limits) {
                limits->resumeClock();
            }
        }
        ProgramWork(const ProgramWork&) = delete;
        ProgramWork& operator=(const ProgramWork&) = delete;

    private:
        LuaLimits* const limits;
    };

    // A fresh budget when no run is under way: for scripts that a library calls on its own
    // (CEGUI's event handlers), which have no run of their own; the GUI calls it every frame.
    void resetWhenIdle();

    // Called by the count hook with the number of instructions since its last call: true
    // when the running script is to be stopped.
    bool countInstructions(int instructions);

    // Looks at the clock of the run (after a library call that may have taken long): true
    // when the running script is to be stopped.
    bool checkClock() { return countInstructions(0); }

    // Memory that the program holds for the state's scripts outside Lua's heap (the
    // contents of a bag a script filled) counts with the heap against the cap. False, with
    // nothing counted and the run stopped, when it would pass the cap; release gives back
    // what was counted.
    bool charge(std::size_t bytes);
    void release(std::size_t bytes);

    // An upper bound of the steps Lua's pattern matcher takes for one call of find, match,
    // gmatch or gsub over a subject of `subjectBytes` bytes: every start position, times
    // every way the pattern's repetitions (*, +, -, ?) can split the subject, times the
    // work along one way (the pattern's items, and a scan of the subject for each %b and
    // back reference). `anchorable`: a leading "^" anchors the pattern (find, match, gsub);
    // otherwise (gmatch) the iterations together may try each start twice.
    static double patternWork(std::size_t subjectBytes, const char* pattern, std::size_t patternBytes,
                              bool anchorable);

    // Whether the current (or last) run was stopped.
    bool stopped() const { return isStopped; }
    // Whether a run is under way.
    bool running() const { return depth > 0; }
    // The bytes held: Lua's heap and what is charged.
    std::size_t used() const { return usedBytes + chargedBytes; }
    std::size_t charged() const { return chargedBytes; }
    std::size_t peak() const { return peakBytes; }
    void resetPeak() { peakBytes = used(); }
    const Budget& budget() const { return limits; }

private:
    void stop(const std::string& why);
    void startBudget();
    bool pastTime() const;
    void notePeak();

    const Cap cap;
    const std::function<void(const std::string&)> log;
    const Budget limits;
    std::size_t usedBytes = 0;
    std::size_t chargedBytes = 0;
    std::size_t peakBytes = 0;
    // Bytes allocated in the run since the allocator last looked at the clock.
    std::size_t allocatedSinceLook = 0;
    std::uint64_t instructions = 0;
    const Clock clock;
    std::chrono::nanoseconds runStart{0};
    int depth = 0;
    // Pauses of the clock at the current depth, and when the first began.
    int pauses = 0;
    std::chrono::nanoseconds pauseStart{0};
    // The pauses of each outer run, kept while a nested one runs.
    std::vector<int> outerPauses;
    bool isStopped = false;
};

} // namespace Kest
