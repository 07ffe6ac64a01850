/*
 * Passes lines to Ogre's default log and formats addresses and handles as hexadecimal text.
 */
#include "EngineLog.h"

#include <OgreLogManager.h>

#include <cinttypes>
#include <cstdio>

namespace Kest {

void engineLog(const std::string& line, Ogre::LogMessageLevel level)
{
    if (Ogre::LogManager* manager = Ogre::LogManager::getSingletonPtr()) {
        manager->logMessage(line, level);
    }
}

std::string pointerText(const void* p)
{
    return handleText(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)));
}

std::string handleText(unsigned long handle)
{
    char text[32];
    // Zero padding turns 0x1A2B into 00001A2B; a 64-bit value needs at most 16 digits, which fits.
    std::snprintf(text, sizeof text, "%08lX", handle);
    return text;
}

} // namespace Kest
