#pragma once

#include <string>
#include <vector>

// Catches fatal signals, first ends the process's connections to the local X server (which
// releases its keyboard and pointer grabs), then writes a dump file of our own text format:
//   "QORDUMP 1", then "signal N", "code N", "address 0x...", "pid N", "time N" (UTC
//   seconds), the general registers, "backtrace" with one frame a line, and "maps" with
//   the process's memory map. The handler runs on an alternate stack and uses only
//   async-signal-safe calls: everything that could deadlock (zipping, asking, uploading)
//   happens in a reporter process that the handler starts, which waits until the crashed
//   process has ended (so the X server has dropped its keyboard and pointer grabs) before
//   it shows anything.
namespace Platform {

struct CrashHandlerConfig {
    // Where the dump files go; created (last level only) when missing.
    std::string dumpFolder;
    // The reporter program, started as: program, extraArgs..., dump path, crashed pid.
    // Empty: no reporter, the dump is left for the next start.
    std::string reporterProgram;
    std::vector<std::string> reporterArgs;
};

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP, and a
// terminate handler that turns an uncaught exception into SIGABRT. False when the
// alternate stack or a handler could not be set up.
bool installCrashHandler(const CrashHandlerConfig& config);

// Puts the previous signal dispositions back.
void uninstallCrashHandler();

// The dump folder of the installed handler, ending in "/" ("" before installation). Dumps
// are named "<UTC seconds>-<pid>.dmp".
std::string installedDumpFolder();

// Ends every connection of this process to a local X server, so that the server drops the
// keyboard and pointer grabs they held. Async-signal-safe; the handler calls it first.
void releaseDisplayConnections();

} // namespace Platform
