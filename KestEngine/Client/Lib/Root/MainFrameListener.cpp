#include "MainFrameListener.h"

#include "Chrome.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GUIScriptModule.h"
#include "InputManager.h"
#include "MultiThreadDownload.h"
#include "QOREngine.h"
#include "TerraSceneManager.h"

#include <CEGUI/GUIContext.h>
#include <CEGUI/System.h>
#include <OgreCamera.h>
#include <OgreRenderWindow.h>
#include <OgreViewport.h>

namespace Kest {

MainFrameListener::MainFrameListener(Ogre::RenderWindow* window, Ogre::Camera* cam)
    : renderWindow(window), camera(cam)
{
    windowResized(renderWindow);
    OgreBites::WindowEventUtilities::addWindowEventListener(renderWindow, this);
}

MainFrameListener::~MainFrameListener()
{
    OgreBites::WindowEventUtilities::removeWindowEventListener(renderWindow, this);
    if (InputManager* input = InputManager::getSingletonPtr()) {
        input->finalize();
    }
}

bool MainFrameListener::frameStarted(const Ogre::FrameEvent& evt)
{
    if (renderWindow->isClosed()) {
        return false;
    }
    if (CEGUI::System* system = CEGUI::System::getSingletonPtr()) {
        // The Lua event handlers that CEGUI calls during this frame share a fresh budget.
        if (GUIManager* gui = GUIManager::getSingletonPtr(); gui && gui->getScriptModule()) {
            gui->getScriptModule()->startFrame();
        }
        GUIScriptModule::guardHandlers([&] {
            system->injectTimePulse(evt.timeSinceLastFrame);
            // CEGUI 0.8 keeps the time of tooltips and auto-repeat per context.
            return GUICompat::context().injectTimePulse(evt.timeSinceLastFrame);
        });
    }
    // Pages get their browser events and their latest picture before the frame draws them.
    if (Chrome* chrome = Chrome::getSingletonPtr()) {
        chrome->Update();
    }
    return true;
}

bool MainFrameListener::frameRenderingQueued(const Ogre::FrameEvent& evt)
{
    if (renderWindow->isClosed()) {
        return false;
    }
    if (InputManager* input = InputManager::getSingletonPtr()) {
        input->capture();
        input->updateAutoRepeat(evt.timeSinceLastFrame);
    }
    // The workers' results reach their listeners here, on the main thread.
    if (MultiThreadDownload* downloads = MultiThreadDownload::getSingletonPtr()) {
        downloads->updateListener();
    }
    return true;
}

bool MainFrameListener::frameEnded(const Ogre::FrameEvent&)
{
    return !renderWindow->isClosed();
}

void MainFrameListener::windowMoved(Ogre::RenderWindow*) {}

void MainFrameListener::windowResized(Ogre::RenderWindow* rw)
{
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int depth = 0;
    int left = 0;
    int top = 0;
    rw->getMetrics(width, height, depth, left, top);
    if (InputManager* input = InputManager::getSingletonPtr()) {
        const int w = static_cast<int>(width);
        const int h = static_cast<int>(height);
        input->setWindowExtents(w, h, 0, 0, w, h);
    }
    if (renderWindow->getNumViewports() > 0) {
        Ogre::Viewport* viewport = renderWindow->getViewport(0);
        if (viewport->getActualHeight() > 0) {
            camera->setAspectRatio(static_cast<Ogre::Real>(viewport->getActualWidth()) /
                                   static_cast<Ogre::Real>(viewport->getActualHeight()));
        }
    }
    if (QOREngine* engine = QOREngine::getSingletonPtr()) {
        if (TerraSceneManager* scene = engine->getSceneManagerPtr()) {
            scene->mCameraCtrl._notifyWindowsResized();
        }
    }
    if (GUIManager* gui = GUIManager::getSingletonPtr()) {
        gui->windowMovedOrResized();
    }
    if (Chrome* chrome = Chrome::getSingletonPtr()) {
        chrome->windowResized();
    }
}

void MainFrameListener::windowClosed(Ogre::RenderWindow* rw)
{
    if (rw == renderWindow) {
        if (InputManager* input = InputManager::getSingletonPtr()) {
            input->finalize();
        }
    }
}

void MainFrameListener::windowFocusChange(Ogre::RenderWindow*)
{
    // Whichever way the game window's focus went, the focused page takes the keyboard focus
    // of its view back; without a focused page nothing happens.
    if (Chrome* chrome = Chrome::getSingletonPtr()) {
        chrome->reactivePage();
    }
}

} // namespace Kest
