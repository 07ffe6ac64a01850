// The game client program: installs the crash handler, runs the client and returns its
// result.
#include "ClientMain.h"
#include "CommandLine.h"
#include "CrashReport.h"
#include "DownloadTip.h"
#include "GUIManager.h"
#include "Game.h"
#include "Login.h"
#include "MultiThreadDownload.h"
#include "PathDefine.h"
#include "UpdateScreen.h"

#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <ace/Init_ACE.h>

#include <cstdio>
#include <exception>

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
    // Refreshes the GUI's pictures as they arrive until the download tip takes over.
    BeforDownloadTipClass startupTip;
    // The update screen comes first; its start button leads to the login screen (through
    // the splash screen once that exists) and the download tip.
    frontEnd.show = [&startupTip] {
        // The engine starts with GUI drawing off and the splash's hand-over turns it on; with
        // the login screen first, it turns it on itself or the window stays black.
        if (Kest::GUIManager* gui = Kest::GUIManager::getSingletonPtr()) {
            gui->getRenderer()->setRenderingEnabled(true);
        }
        Game::setLoginScreenMaker(
            [](const Kest::AString& reason, bool closedByServer) { new Login(reason, closedByServer); });
        UpdateScreen::setNextScreenMaker([] {
            new Login(Kest::AString(), false);
            try {
                new DownloadTip();
            } catch (const std::exception& e) {
                // Without its window the tip is left out; downloads go on unseen.
                std::fprintf(stderr, "qor: no download tip: %s\n", e.what());
            }
        });
        new UpdateScreen();
        Kest::MultiThreadDownload::getSingleton().setGlobalListener(&startupTip);
    };
    frontEnd.close = [] {
        UpdateScreen::setNextScreenMaker(nullptr);
        delete UpdateScreen::current();
        delete DownloadTip::getSingletonPtr();
        if (Kest::MultiThreadDownload* downloads = Kest::MultiThreadDownload::getSingletonPtr()) {
            downloads->setGlobalListener(nullptr);
        }
        Game::setLoginScreenMaker(nullptr);
        delete Login::current();
        delete Game::getSingletonPtr();
    };
    const int result = clientMain(joinArguments(argc, argv), &engine, frontEnd);
    ACE::fini();
    return result;
}
