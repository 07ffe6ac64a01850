#pragma once

// Readers of list files: a 4-byte header followed by 294-byte records that describe a
// set of resource files. The engine reads the lists of its on-demand archives; the
// updater reads the installation's update list with its own variant.

#include "KestArchiveFormat.h"
#include "KestString.h"

#include <map>
#include <string>

namespace Kest {

// Name (plain) -> the whole record, its name field unscrambled.
using ListRecordMap = std::map<std::string, ArchiveRecord>;

enum class ListVariant {
    // Dead records are left out and a repeated live name is an error.
    Engine,
    // Dead records stay in the map (the updater deletes those files) and a repeated name
    // replaces the earlier record.
    Updater,
};

// Empties `records` and fills it from the list at `path`. Throws std::runtime_error with
// the path followed by " - error cannot open lst file, filestream bad." when the file
// cannot be opened, and, in the engine variant, with " - error whilst opening lst file:
// file duplicate file exist." on a repeated live name (the records read so far stay).
// Records whose name could leave the folder it is used under are not taken.
void readListFile(const AString& path, ListRecordMap& records, ListVariant variant = ListVariant::Engine);

} // namespace Kest
