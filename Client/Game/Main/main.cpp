// The game client program: installs the crash handler, runs the client and returns its
// result.
#include "ClientMain.h"
#include "CommandLine.h"
#include "CrashReport.h"
#include "PathDefine.h"

#include <ace/Init_ACE.h>

#include <unistd.h>

int main(int argc, char** argv)
{
    installCrashHandler();
    ACE::init();
    // The installation root is the working folder: the engine writes its log there.
    PathDefine* paths = new PathDefine();
    if (::chdir(paths->rootPath.toUtf8().c_str()) != 0) {
        // Stay where we are; the log then lands in the current folder.
    }
    Kest::QOREngine* engine = nullptr;
    const int result = clientMain(joinArguments(argc, argv), &engine);
    ACE::fini();
    return result;
}
