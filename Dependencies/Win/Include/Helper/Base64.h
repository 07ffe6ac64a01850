#pragma once

#include <cstddef>
#include <string>

namespace Kest {

// Base64 (RFC 4648, with padding, no line breaks): the text form of a bag's strings, and
// data addresses of pages and pictures.
std::string base64Encode(const void* data, std::size_t length);

} // namespace Kest
