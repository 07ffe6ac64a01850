#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

struct lua_State;

// The Lua state of the server scripts' worker: Lua 5.1 with the game's script API, built from
// lists of what a script may see (kAllowed) rather than by taking dangerous names away, and
// one run of one script in it. What the script does to the game (the events it fires, the
// commands it hands Kest.doSelect, the lines it prints) is recorded as frames of the
// protocol (ScriptWorkerProtocol) for the client, which applies them when the run is over.
class ScriptSandbox {
public:
    // What the client tells the worker for one run.
    struct Request {
        std::string script;
        bool hasSelfRole = false;
        double selfRole = 0.0;
        std::map<std::string, bool> quests;
        int eventBudget = 0;
    };

    // Reads the client's frames; false with the reason when they do not make a request.
    static bool parseRequest(std::string_view bytes, Request& request, std::string& why);

    // The most Lua's own heap may hold: the state fails a script cleanly with "not enough
    // memory" before the process meets the kernel's bound on its address space.
    static constexpr std::size_t kHeapBytes = 32u << 20;

    // Builds the state and its API, before any request: a worker makes it while it waits for
    // its script. Throws std::runtime_error when it cannot.
    ScriptSandbox();
    ~ScriptSandbox();
    ScriptSandbox(const ScriptSandbox&) = delete;
    ScriptSandbox& operator=(const ScriptSandbox&) = delete;

    // Runs the request's script: its effects and kDone when it ran to its end, kFailed with
    // why when it did not (nothing of it applies then).
    std::string run(Request request);

    // What the API's functions record (internal). Each throws std::runtime_error with the
    // script's error when the run may make no more.
    void recordEvent(const std::string& name, const std::string& bagText);
    void recordSelect(const std::string& command);
    void recordPrint(const std::string& line);
    const Request& asked() const { return request; }

private:
    void spendEvent(const char* what);

    struct Memory {
        std::size_t used = 0;
    };
    static void* allocate(void* memory, void* block, std::size_t oldSize, std::size_t newSize);

    Request request;
    Memory memory;
    lua_State* L = nullptr;
    std::string answer;
    int made = 0;
    int printed = 0;
};
