#pragma once

#include <OgreFrameListener.h>
#include <OgreWindowEventUtilities.h>

namespace Ogre {
class Camera;
class RenderWindow;
} // namespace Ogre

namespace Kest {

// The engine's own listener of frames and of the game window's events. Each frame it
// drives the GUI clock and the web core, reads input and repeats held keys; on window
// events it keeps the camera, the input extents, the GUI and the web pages in step with
// the window. Once the window is closed every frame event answers false, which ends the
// frame loop.
class MainFrameListener : public Ogre::FrameListener, public OgreBites::WindowEventListener {
public:
    MainFrameListener(Ogre::RenderWindow* renderWindow, Ogre::Camera* camera);
    ~MainFrameListener() override;
    MainFrameListener(const MainFrameListener&) = delete;
    MainFrameListener& operator=(const MainFrameListener&) = delete;

    bool frameStarted(const Ogre::FrameEvent& evt) override;
    bool frameRenderingQueued(const Ogre::FrameEvent& evt) override;
    bool frameEnded(const Ogre::FrameEvent& evt) override;

    void windowMoved(Ogre::RenderWindow* rw) override;
    void windowResized(Ogre::RenderWindow* rw) override;
    void windowClosed(Ogre::RenderWindow* rw) override;
    void windowFocusChange(Ogre::RenderWindow* rw) override;

private:
    Ogre::RenderWindow* renderWindow;
    Ogre::Camera* camera;
};

} // namespace Kest
