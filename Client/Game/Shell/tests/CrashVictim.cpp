// A program that crashes on purpose, with the crash kit set up as the client sets it up,
// for an installation given as argv[1].
#include "Crash/CrashHandler.h"

#include <sys/mman.h>

#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    const std::string root = argv[1];
    Platform::CrashHandlerConfig config;
    // Named from the program's folder, as the client names it.
    config.dumpFolder = root + "/Bin/Rel/../../dump/";
    config.reporterProgram = root + "/Bin/Rel/QorCrashReport";
    config.reporterArgs = {"--root", root};
    if (!Platform::installCrashHandler(config)) {
        return 3;
    }
    // A wild write into a page that may not be touched: it faults for real, where a null
    // write would be stopped first by the undefined-behaviour checks of the sanitizer build.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 42;
    return 0;
}
