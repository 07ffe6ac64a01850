#pragma once

#include "DynamicProperty.h"

#include <initializer_list>
#include <utility>

namespace ForgeMessages {

// Sends a request whose "0" holds its number. Without a connection the request is lost, as
// every request of the client is: no queue, no retry.
void send(const DynamicProperty& message);
// The same for request `number` with the fields given.
void send(int number, std::initializer_list<std::pair<const char*, PropertyValue>> fields);

} // namespace ForgeMessages
