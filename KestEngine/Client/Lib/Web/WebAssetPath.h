#pragma once

#include <string>
#include <vector>

namespace Kest {

// Where a page's asset path leads inside the web cache folder: "__x/" stands for "../".
// The result is canonical and lies inside root; false for absolute paths, empty paths and
// paths that would leave root in any way (dot segments, symbolic links, NUL bytes).
bool resolveWebCachePath(const std::string& root, const std::string& cacheFolder, const std::string& path,
                         std::string& resolved);

// True when the path may be looked up as a name of the resource system: relative and
// without any "." or ".." segment, so no resource location can be left through it.
bool isPlainResourceName(const std::string& path);

// Files that pages never get, whatever path leads to them: the player's settings ("*.qor",
// per realm and role too, and their temporary copies), the crash upload limits
// ("config.crs"), logs ("*.log", the rotated ones too) and everything in a private folder
// (the dumps, the browser profile). The path is canonical, as are the folders; names
// compare without regard to case, for file systems that do not tell case apart.
bool isPrivateWebFile(const std::string& path, const std::vector<std::string>& privateFolders);

// The same for a name of the resource system: its file name alone.
bool isPrivateWebFileName(const std::string& name);

// The canonical form of a folder that need not exist (for isPrivateWebFile).
std::string canonicalWebFolder(const std::string& folder);

} // namespace Kest
