#pragma once

#include "DynamicProperty.h"
#include "GameWindow/GameWindow.h"
#include "KestString.h"

#include <string>
#include <vector>

namespace Ogre {
class RenderWindow;
}
namespace OgreBites {
class WindowEventListener;
}

// The game window record: the client creates the window itself and the engine renders
// into it. Its event handling keeps the render window, the window listeners, the input
// devices and the GUI in step with the window, saves the settings when it closes and
// talks with the updater's launcher window.
class MainWindow {
public:
    // Client area of a new window (the settings place it later).
    static constexpr int kWidth = 512;
    static constexpr int kHeight = 512;
    static constexpr int kDebugWidth = 1024;
    static constexpr int kDebugHeight = 768;
    static constexpr int kMinWidth = 1000;
    static constexpr int kMinHeight = 700;
    // The GUI hears of a resize this long after it.
    static constexpr long long kResizeDelayMs = 1000;

    MainWindow();
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    static MainWindow* getSingletonPtr() { return instance; }

    Platform::WindowId hwnd = 0;
    bool guiCursor = false;
    bool imeEnabled = false;
    Ogre::RenderWindow* renderWindow = nullptr;
    bool active = false;
    bool imeComposing = false;

    // Creates the window hidden; throws std::runtime_error("can not create window!").
    void createMainWindow(const Kest::AString& title);
    // Every waiting window event is handled; never waits.
    void pumpMessages();
    // The engine's frame listener and any other window listener of the render window.
    void addWindowListener(OgreBites::WindowEventListener* listener);
    void removeWindowListener(OgreBites::WindowEventListener* listener);
    void enableIME(bool enable);
    void destroyWindow();
    // Shows the window at the settings' size and gives it the focus.
    void showWindow(int width, int height);

    int onWindowResizedDelayed(const std::string& name, const DynamicProperty& args);
    int onDisOrEnableKeyboardDelayed(const std::string& name, const DynamicProperty& args);

    // One translated window event (the window procedure).
    void handleEvent(const Platform::GameWindowEvent& event);

    Platform::GameWindow& window() { return gameWindow; }
    // How many times the GUI was told about a new size (tests).
    int guiResizeCount() const { return guiResizes; }

private:
    void onClose(bool askListeners);
    void setMouseFromPointer();

    static MainWindow* instance;
    Platform::GameWindow gameWindow;
    Platform::WindowId launcherWindow = 0;
    std::vector<OgreBites::WindowEventListener*> listeners;
    bool mouseTracking = false;
    bool closed = false;
    int guiResizes = 0;
};

// The message pump of the main loop.
void pumpMessages();
// Alt+Enter: the game window covers the screen, or gives it back, and the setting
// "Fullscreen" says which (saved with the settings later). The updater's window decides the
// form while the game was started by it: then nothing changes and the answer is false.
bool toggleFakeFullScreen();
