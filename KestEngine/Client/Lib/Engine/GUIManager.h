#pragma once

#include "InputManager.h"
#include "KestSingleton.h"
#include "KestString.h"

#include <CEGUI/Logger.h>
#include <CEGUI/String.h>
#include <CEGUI/SubscriberSlot.h>
#include <CEGUI/Vector.h>
#include <OgreRenderTargetListener.h>

#include <sstream>
#include <string>

namespace CEGUI {
class OgreRenderer;
class Window;
} // namespace CEGUI

namespace Ogre {
class RenderWindow;
class SceneManager;
} // namespace Ogre

namespace Kest {

class GUIScriptModule;

namespace OgreHelper {
// True when the rendering library has a resource group of exactly this name.
bool groupExists(const std::string& name);
} // namespace OgreHelper

// CEGUI's logger: its lines go into the engine log. Existing before CEGUI's system is
// created, it keeps CEGUI from opening a log file of its own.
class MyGUILogger : public CEGUI::Logger {
public:
    MyGUILogger();
    ~MyGUILogger() override;
    MyGUILogger(const MyGUILogger&) = delete;
    MyGUILogger& operator=(const MyGUILogger&) = delete;

    void logEvent(const CEGUI::String& message, CEGUI::LoggingLevel level = CEGUI::Standard) override;
    // The lines go into the engine log, never a file of CEGUI's own.
    void setLogFilename(const CEGUI::String& filename, bool append = false) override;

private:
    std::ostringstream line;
};

// Sets CEGUI up on the game window and hands it keyboard and mouse input.
class GUIManager : public Singleton<GUIManager> {
public:
    // Forwards input to CEGUI and gives edit boxes the clipboard shortcuts and key repeat.
    class GUIInputListener : public Kest::MouseListener, public Kest::KeyListener {
    public:
        InputResult mouseMoved(const OIS::MouseEvent& e) override;
        InputResult mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
        InputResult mouseReleased(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
        InputResult mouseDoubleClicked(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
        InputResult keyPressed(const OIS::KeyEvent& e) override;
        InputResult keyReleased(const OIS::KeyEvent& e) override;
    };

    GUIManager();
    virtual ~GUIManager();
    GUIManager(const GUIManager&) = delete;
    GUIManager& operator=(const GUIManager&) = delete;

    void Initialize(Ogre::RenderWindow* renderWindow, Ogre::SceneManager* sceneManager);
    void Finalize();
    CEGUI::OgreRenderer* getRenderer() { return renderer; }
    // CEGUI's scripting module, on the GUI's Lua state; null outside Initialize/Finalize.
    GUIScriptModule* getScriptModule() { return scriptModule; }
    void windowMovedOrResized();
    // Screen position just below the caret of the focused edit box; (-1, -1) when none.
    CEGUI::Vector2f getCaretPosition();

    static void subscribeEventIfObjectExist(const CEGUI::String& windowName, const CEGUI::String& eventName,
                                            CEGUI::SubscriberSlot slot);
    static void subscribeScriptedEventIfObjectExist(const CEGUI::String& windowName,
                                                    const CEGUI::String& eventName,
                                                    const CEGUI::String& handlerName);

    // Clipboard operations on an edit box (multi-line, single-line or input box). Copy
    // fails for other windows; paste also fails for read-only boxes.
    static bool copySelection(CEGUI::Window* window, AString& out);
    static bool pasteText(CEGUI::Window* window, const AString& text);

private:
    // CEGUI's Ogre renderer leaves the scissor test on after drawing, which would confine
    // the next frame's viewport clear to the last widget drawn; it is switched off before
    // the game window is drawn.
    class ScissorReset : public Ogre::RenderTargetListener {
    public:
        void preRenderTargetUpdate(const Ogre::RenderTargetEvent& evt) override;
    };

    CEGUI::OgreRenderer* renderer = nullptr;
    Ogre::RenderWindow* renderWindow = nullptr;
    Ogre::SceneManager* sceneManager = nullptr;
    GUIScriptModule* scriptModule = nullptr;
    MyGUILogger logger;
    GUIInputListener inputListener;
    ScissorReset scissorReset;
};

} // namespace Kest
