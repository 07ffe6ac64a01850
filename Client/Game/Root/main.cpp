// The game client program: installs the crash handler, runs the client and returns its
// result.
#include "ClientMain.h"
#include "CommandLine.h"
#include "CrashReport.h"
#include "DownloadTip.h"
#include "Game.h"
#include "Login.h"
#include "MultiThreadDownload.h"
#include "PathDefine.h"
#include "Splash.h"
#include "UpdateScreen.h"

#include <ace/Init_ACE.h>

#include <unistd.h>

int main(int argc, char** argv)
{
    installCrashHandler();
    // A stop from the first moment on ends the game as its window's close does.
    installCloseSignals();
    ACE::init();
    // The installation root is the working folder: the engine writes its log there.
    PathDefine* paths = new PathDefine();
    if (::chdir(paths->rootPath.toUtf8().c_str()) != 0) {
        // Stay where we are; the log then lands in the current folder.
    }
    Kest::QOREngine* engine = nullptr;
    FrontEnd frontEnd;
    // Refreshes the GUI's pictures as they arrive until the download tip takes over.
    BeforDownloadTipClass startupTip;
    // The update screen comes first; its start button leads to the splash screen, which
    // hands over to the login screen and the download tip.
    frontEnd.show = [&startupTip] {
        Game::setLoginScreenMaker(
            [](const Kest::AString& reason, bool closedByServer) { new Login(reason, closedByServer); });
        Login::setGameMaker([] { new Game(); });
        UpdateScreen::setNextScreenMaker([] { new Splash(); });
        new UpdateScreen();
        Kest::MultiThreadDownload::getSingleton().setGlobalListener(&startupTip);
    };
    frontEnd.close = [] {
        UpdateScreen::setNextScreenMaker(nullptr);
        delete UpdateScreen::current();
        delete Splash::current();
        delete DownloadTip::getSingletonPtr();
        if (Kest::MultiThreadDownload* downloads = Kest::MultiThreadDownload::getSingletonPtr()) {
            downloads->setGlobalListener(nullptr);
        }
        Game::setLoginScreenMaker(nullptr);
        Login::setGameMaker(nullptr);
        delete Login::current();
        delete Game::getSingletonPtr();
    };
    const int result = clientMain(joinArguments(argc, argv), &engine, frontEnd);
    ACE::fini();
    return result;
}
