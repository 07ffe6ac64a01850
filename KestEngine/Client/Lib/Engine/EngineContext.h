#pragma once

namespace Ogre {
class RenderWindow;
}

namespace Kest {

class TerraSceneManager;

// What the engine's parts ask of the running engine: its game window and its scene. The
// engine (QOREngine), which builds the parts and so stands above them, implements it and
// publishes itself as it is made and withdraws as it goes; outside its lifetime there is
// none. A part asks here, never the engine itself. Main thread only.
class EngineContext {
public:
    // The running engine's context, or null.
    static EngineContext* current();

    // The game window's system handle (an X11 window id); null before the window exists.
    virtual void* GetWindowHWND() = 0;
    // The render window; null before the render system is set up.
    virtual Ogre::RenderWindow* getRenderWindowPtr() = 0;
    // The engine's terrain scene; null before the render system is set up.
    virtual TerraSceneManager* getSceneManagerPtr() = 0;

protected:
    EngineContext();
    virtual ~EngineContext();
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;
};

} // namespace Kest
