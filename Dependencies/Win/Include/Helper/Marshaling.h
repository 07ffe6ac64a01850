#pragma once

#include "PropertyValue.h"

#include <map>
#include <string>
#include <vector>

// "VEC:" and "MAP:" texts of value lists and maps, and the binary "MAP" form read from
// server data. The text readers report a failure inside their entries as a thrown
// std::string ("unmarshaling vector error : ..." / "unmarshaling map error : ...").
bool marshal(const std::vector<PropertyValue>& in, std::string& out);
void unmarshal(const std::string& in, std::vector<PropertyValue>& out);
bool marshal(const std::map<PropertyValue, PropertyValue>& in, std::string& out);
void unmarshalingMap(const std::string& in, std::map<PropertyValue, PropertyValue>& out);
bool unmarshalingMapByteArray(const ByteArray& in, std::map<PropertyValue, PropertyValue>& out);
