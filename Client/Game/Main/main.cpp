// The game client program: installs the crash handler, runs the client and returns its
// result.
#include "ClientMain.h"
#include "CommandLine.h"
#include "CrashReport.h"
#include "GUIManager.h"
#include "Game.h"
#include "Login.h"
#include "PathDefine.h"
#include "UpdateScreen.h"

#include <CEGUI/RendererModules/Ogre/Renderer.h>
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
    FrontEnd frontEnd;
    // The update screen comes first; its start button leads to the login screen (through
    // the splash screen once that exists).
    frontEnd.show = [] {
        // The engine starts with GUI drawing off and the splash's hand-over turns it on; with
        // the login screen first, it turns it on itself or the window stays black.
        if (Kest::GUIManager* gui = Kest::GUIManager::getSingletonPtr()) {
            gui->getRenderer()->setRenderingEnabled(true);
        }
        Game::setLoginScreenMaker(
            [](const Kest::AString& reason, bool closedByServer) { new Login(reason, closedByServer); });
        UpdateScreen::setNextScreenMaker([] { new Login(Kest::AString(), false); });
        new UpdateScreen();
    };
    frontEnd.close = [] {
        UpdateScreen::setNextScreenMaker(nullptr);
        delete UpdateScreen::current();
        Game::setLoginScreenMaker(nullptr);
        delete Login::current();
        delete Game::getSingletonPtr();
    };
    const int result = clientMain(joinArguments(argc, argv), &engine, frontEnd);
    ACE::fini();
    return result;
}
