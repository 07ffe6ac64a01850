/*
 * Records what is written to Ogre's default log while the object lives, so that tests can ask what
 * was logged. The constructor registers it as a listener, messageLogged stores each message, and
 * the queries read that store. One mutex guards every access, so messages may arrive from other
 * threads.
 */
#include "LogCapture.h"

#include <OgreLogManager.h>

namespace EngineTest {

LogCapture::LogCapture()
{
    Ogre::LogManager::getSingleton().getDefaultLog()->addListener(this);
}

LogCapture::~LogCapture()
{
    // The manager or its default log may already be gone, and then there is nothing to leave.
    if (Ogre::LogManager* manager = Ogre::LogManager::getSingletonPtr()) {
        if (Ogre::Log* log = manager->getDefaultLog()) {
            log->removeListener(this);
        }
    }
}

void LogCapture::messageLogged(const Ogre::String& message, Ogre::LogMessageLevel level, bool,
                               const Ogre::String&, bool&)
{
    const std::lock_guard<std::mutex> hold(lock);
    captured.push_back({message, level});
}

std::vector<LogCapture::Line> LogCapture::lines() const
{
    const std::lock_guard<std::mutex> hold(lock);
    // A copy, so the caller can read it without the lock.
    return std::vector<Line>(captured.begin(), captured.end());
}

std::string LogCapture::text() const
{
    const std::lock_guard<std::mutex> hold(lock);
    std::string out;
    for (const Line& line : captured) {
        out += line.text;
        out += '\n';
    }
    return out;
}

void LogCapture::clear()
{
    const std::lock_guard<std::mutex> hold(lock);
    captured.clear();
}

bool LogCapture::contains(const std::string& text) const
{
    const std::lock_guard<std::mutex> hold(lock);
    for (const Line& line : captured) {
        if (line.text == text) {
            return true;
        }
    }
    return false;
}

std::size_t LogCapture::count(const std::string& part) const
{
    const std::lock_guard<std::mutex> hold(lock);
    std::size_t n = 0;
    for (const Line& line : captured) {
        n += line.text.find(part) != std::string::npos;
    }
    return n;
}

// The pointer leads into the stored lines and is invalid after clear().
const LogCapture::Line* LogCapture::find(const std::string& prefix) const
{
    const std::lock_guard<std::mutex> hold(lock);
    for (const Line& line : captured) {
        if (line.text.compare(0, prefix.size(), prefix) == 0) {
            return &line;
        }
    }
    return nullptr;
}

} // namespace EngineTest
