#pragma once

#include "PropertyValue.h"

#include <string>
#include <vector>

// Number <-> text conversions of the text forms, the dump and the value ordering. They
// never consult the process locale: start-up switches it to the user's language, and a
// settings file written under one language must read back under every other.
namespace TextForm {

// Decimal Integer: optional sign, digits, nothing else. False on anything else or on
// overflow.
bool parseInteger(const char* begin, const char* end, Integer& out);
// A double as the general conversion reads it (also "inf" and "nan"): optional sign and
// the whole text. False on anything else or when out of range.
bool parseDouble(const char* begin, const char* end, double& out);
// Unsigned 32-bit length field: optional "+", digits.
bool parseLength(const char* begin, const char* end, unsigned int& out);

// The same, throwing BadNumberCast instead of returning false.
Integer toInteger(const std::string& text);
double toDouble(const std::string& text);
unsigned int toLength(const std::string& text);

void appendInteger(std::string& out, Integer value);
// 17 significant digits, general format: "%.17g" in the C locale.
void appendDouble17(std::string& out, double value);

// Cuts `in` from `from` on at every "|": every field between two "|" is kept, empty ones
// included; the field after the last "|" only when it is not empty.
void splitFields(const std::string& in, std::size_t from, std::vector<std::string>& out);

} // namespace TextForm
