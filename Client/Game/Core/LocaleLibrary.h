#pragma once

// The one entry point of a language library ("Locale/<language>.so"). The library keeps
// its texts in a table sorted by id and answers a lookup; ids are never resolved as
// symbols, so no text id can reach an unrelated function of the library or its
// dependencies.
//
// const char16_t* QorLocaleLookup(const char* id): the NUL-terminated UTF-16 text of the
// id, or null when the library has none. The text lives as long as the library is loaded.
#define QOR_LOCALE_LOOKUP_SYMBOL "QorLocaleLookup"

extern "C" {
typedef const char16_t* (*QorLocaleLookupFunction)(const char* id);
}
