#pragma once

#include <OgreLog.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace EngineTest {

// Collects the lines written to Ogre's default log while it exists. The engine's worker
// threads log too, and Ogre's log takes no lock of its own, so the lines are kept under one.
// Needs only a log manager with a default log, not the engine.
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
    // All captured lines, one a line, for failure messages.
    std::string text() const;
    // Whether a captured line is exactly the text.
    bool contains(const std::string& text) const;
    // How many captured lines hold the text anywhere in them.
    std::size_t count(const std::string& part) const;
    // The first captured line that starts with the prefix, or null. The line stays where it
    // is while other threads log (until clear()).
    const Line* find(const std::string& prefix) const;
    void clear();

private:
    mutable std::mutex lock;
    // A deque: lines logged later never move the ones find() handed out.
    std::deque<Line> captured;
};

} // namespace EngineTest
