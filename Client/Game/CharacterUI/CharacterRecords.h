#pragma once

#include "DynamicProperty.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// The character records of message 202: each numbered blob is a binary property bag that is
// merged into the record of its "ID". Shared by the own characters (kept for the whole game)
// and another player's (kept for one view). No GUI; main thread only.
namespace CharacterRecords {

typedef std::map<double, DynamicProperty> Records;

// Merges the blobs "1", "2", ... (up to the last of CharacterMessages, stopping at the first
// number missing) into `records`: "ClearUpdate" empties the record first, "ClearInvalid"
// zeroes its "Invalid/*" keys first, then every key of the blob is set. `merged` is called
// with each blob's CharID. A blob that is no property bag or has no number "ID" is logged
// against `eventName` and skipped; the others are kept. Returns the CharIDs merged.
std::set<double> mergeBlobs(const std::string& eventName, const DynamicProperty& message, Records& records,
                            const std::function<void(double)>& merged);

// The display order of "AppearanceChars": the list's elements first (as they were parsed, in
// list order), then every record's CharID that no element names, ascending. An element names
// a CharID when its text form is the CharID's text (idText). Throws on a text that is no
// "VEC:" list.
std::vector<PropertyValue> displayOrder(const std::string& appearanceChars, const Records& records);

// The text of a CharID as the server's peers write it: up to 17 significant digits, a whole
// number without a fraction ("12345").
std::string idText(double id);

// True when the value's text form is `text`: a text as it is, an integer in decimal, a real
// (and an empty value, read as 0) as idText writes it.
bool valueEqualsText(const PropertyValue& value, const std::string& text);

} // namespace CharacterRecords
