#pragma once

#include <string>

// The kernel's bounds on the server scripts' worker process. Nothing in the process may
// outlast or outgrow them, whatever the script does to Lua.
namespace Confinement {

// Bounds on the process's resources: its address space (kAddressSpaceBytes), its processor
// time (kProcessorSeconds, after which the kernel ends it), no file it could write, no core
// file, no new process. False with the reason when one cannot be set.
bool limitResources(std::string& why);

// The system-call filter: from here on the process may only compute, allocate and free
// memory (never executable), read its standard input, write its standard output and error,
// and exit. Any other call ends it with SIGSYS. False with the reason when the filter cannot
// be set; the worker then runs no script.
bool filterSystemCalls(std::string& why);

// 64 MiB: the worker's libraries take some 10 MiB of it, Lua's heap may take 32 MiB
// (ScriptSandbox::kHeapBytes) and the bags a script fills take the rest.
constexpr unsigned long kAddressSpaceBytes = 64ul << 20;
// One second, the least the kernel counts in: a run the client has not already ended by its
// wall clock (ServerScriptRunner::kWallClock) ends here even if the client cannot.
constexpr unsigned long kProcessorSeconds = 1;

} // namespace Confinement
