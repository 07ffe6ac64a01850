#pragma once

#include <string>

// The event on which the lines of a chat room of the given class are published; empty for
// a class that has no channel. Private rooms have one channel per room id.
std::string chatChannelEvent(const std::string& roomClass, const std::string& roomId);
