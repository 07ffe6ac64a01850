#pragma once

#include "Window/tests/FocusLock.h"

#include <OgreLog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// Collects the lines written to the engine log while it exists. The engine's worker threads
// log too, and the engine's log takes no lock of its own, so the lines are kept under one.
class LogCapture : public Ogre::LogListener {
public:
    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void messageLogged(const Ogre::String& message, Ogre::LogMessageLevel level, bool maskDebug,
                       const Ogre::String& logName, bool& skipThisMessage) override;

    struct Line {
        std::string text;
        Ogre::LogMessageLevel level;
    };
    // The lines captured so far, as they are now.
    std::vector<Line> lines() const;
    bool contains(const std::string& text) const;
    // The first captured line that starts with the prefix, or null.
    const Line* find(const std::string& prefix) const;
    void clear();

private:
    mutable std::mutex lock;
    std::vector<Line> captured;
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
