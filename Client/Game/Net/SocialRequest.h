#pragma once

#include "DynamicProperty.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace SocialRequest {

// The event under which a server message of that number arrives ("_p_172").
std::string messageEvent(int number);

// Sends request `number` with the fields given ("0" holds the number); without a
// connection the request is lost, as every request of the client is.
void send(int number, std::initializer_list<std::pair<const char*, PropertyValue>> fields = {});

} // namespace SocialRequest
