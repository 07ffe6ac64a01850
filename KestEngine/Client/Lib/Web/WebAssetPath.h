#pragma once

#include <string>

namespace Kest {

// Where a page's asset path leads inside the web cache folder: "__x/" stands for "../".
// The result is canonical and lies inside root; false for absolute paths, empty paths and
// paths that would leave root in any way (dot segments, symbolic links, NUL bytes).
bool resolveWebCachePath(const std::string& root, const std::string& cacheFolder, const std::string& path,
                         std::string& resolved);

// True when the path may be looked up as a name of the resource system: relative and
// without any "." or ".." segment, so no resource location can be left through it.
bool isPlainResourceName(const std::string& path);

} // namespace Kest
