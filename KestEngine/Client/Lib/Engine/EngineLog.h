#pragma once

#include <OgreLog.h>

#include <string>

namespace Kest {

// Writes a line to the engine log ("Kest.log", the rendering library's default log).
// Does nothing while no log manager exists.
void engineLog(const std::string& line, Ogre::LogMessageLevel level = Ogre::LML_NORMAL);

// An address or window handle as upper-case hexadecimal, at least 8 digits.
std::string pointerText(const void* p);
std::string handleText(unsigned long handle);

} // namespace Kest
