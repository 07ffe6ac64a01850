#pragma once

#include "LogCapture.h"
#include "Window/tests/FocusLock.h"

#include <memory>
#include <string>

struct _XDisplay;

namespace Kest {
class QOREngine;
}

namespace EngineTest {

// A top-level X window on the test display, mapped and holding the input focus, as the
// client's own game window would be. Also sends it key and button events, which reach the
// input devices exactly like the user's.
class TestWindow {
public:
    TestWindow(int width = 640, int height = 480);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    unsigned long id() const { return window; }
    void* handle() const { return reinterpret_cast<void*>(window); }
    void focus();
    void resize(int width, int height);
    // Key press or release of the key that carries the keysym (XK_Control_L, XK_v, ...).
    void sendKey(unsigned long keysym, bool press);
    // Moves the pointer to a point of the window.
    void warpPointer(int x, int y);
    // Press or release of an X pointer button (1 left, 2 middle, 3 right) at a point of
    // the window; the device takes the position from its own pointer moves.
    void sendButton(unsigned int button, int x, int y, bool press);
    void sync();

private:
    FocusLock focusLock;
    _XDisplay* display = nullptr;
    unsigned long window = 0;
    unsigned int modifierState = 0;
};

// Runs the test in a fresh folder of its own: the engine writes "Kest.log" into the
// current folder.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return folder; }

private:
    std::string previous;
    std::string folder;
};

// The engine as the client brings it up: constructed, render set up (GL), game window
// created through the handle form, GUI resources located and the widget set loaded.
struct EngineFixture {
    explicit EngineFixture(bool loadGui = true, int width = 640, int height = 480);
    ~EngineFixture();

    ScratchFolder scratch;
    TestWindow window;
    std::unique_ptr<Kest::QOREngine> engine;
    std::unique_ptr<LogCapture> log;
};

// Adds the game's GUI folders and Debian's CEGUI data to the GUI resource groups, loads
// the widget set and runs the game's skin script (the scheme "Skined" and its fonts).
void loadGuiResources(Kest::QOREngine& engine);

} // namespace EngineTest
