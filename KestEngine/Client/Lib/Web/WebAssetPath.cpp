/*
 * Decides which files a page's asset request may reach. Names are first judged as text, then
 * requests for the cache folder are turned into canonical paths and compared with the installation
 * root and the private folders. The comparison works on path components, so it depends on both
 * sides being canonical.
 */
#include "WebAssetPath.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Kest {

namespace fs = std::filesystem;

namespace {

// Comparing whole components keeps "/game/cache2" out of "/game/cache", which a plain text prefix
// would let in. The root itself counts as inside.
bool isInside(const fs::path& root, const fs::path& candidate)
{
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c) {
        if (r->empty() && std::next(r) == root.end()) {
            break; // a trailing separator of the root
        }
        if (c == candidate.end() || *r != *c) {
            return false;
        }
    }
    return true;
}

std::string replaceParentMarks(std::string path)
{
    const std::string mark = "__x/";
    std::size_t at = 0;
    while ((at = path.find(mark, at)) != std::string::npos) {
        path.replace(at, mark.size(), "../");
        // Moves past the three characters just written, so replaced text is not searched again.
        at += 3;
    }
    return path;
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        // Only A to Z change, whatever the locale; the bytes of UTF-8 characters stay as they are.
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

bool isPrivateWebFileName(const std::string& path)
{
    const std::size_t cut = path.find_last_of("/\\");
    const std::string name = lowerCase(cut == std::string::npos ? path : path.substr(cut + 1));
    for (const char* kind : {".qor", ".log"}) {
        // The second test catches rotated files such as "client.log.1", while "notes.logic"
        // matches neither.
        if (endsWith(name, kind) || name.find(std::string(kind) + ".") != std::string::npos) {
            return true;
        }
    }
    return name == "config.crs";
}

bool isPrivateWebFile(const std::string& path, const std::vector<std::string>& privateFolders)
{
    if (isPrivateWebFileName(path)) {
        return true;
    }
    // Both sides are lowered, so a different spelling of a private folder's name still matches.
    const fs::path candidate(lowerCase(path));
    for (const std::string& folder : privateFolders) {
        if (!folder.empty() && isInside(fs::path(lowerCase(folder)), candidate)) {
            return true;
        }
    }
    return false;
}

std::string canonicalWebFolder(const std::string& folder)
{
    // weakly_canonical resolves links in the part that exists and accepts a missing rest; with the
    // error code it reports failure instead of throwing.
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(fs::path(folder), error);
    return error ? std::string() : canonical.string();
}

bool isPlainResourceName(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find('\0') != std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    // The loop includes the position at the end, so the empty part after a trailing separator is
    // looked at too, and then it stops.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == ".." || part.rfind("__x", 0) == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Writes the result only on success. With root "/game" and cache folder "/game/cache/web/", the
// path "__x/__x/ui/a.png" resolves to "/game/ui/a.png" and passes; one more "__x/" gives
// "/ui/a.png", which is refused.
bool resolveWebCachePath(const std::string& root, const std::string& cacheFolder, const std::string& path,
                         std::string& resolved)
{
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos || root.empty() ||
        cacheFolder.empty()) {
        return false;
    }
    const std::string relative = replaceParentMarks(path);
    if (!relative.empty() && relative[0] == '/') {
        return false;
    }
    std::error_code error;
    const fs::path canonicalRoot = fs::weakly_canonical(fs::path(root), error);
    if (error) {
        return false;
    }
    // The cache folder and the path are joined as text, the way the folder is configured
    // (with its trailing separator).
    std::string joined = cacheFolder;
    if (joined.back() != '/') {
        joined.push_back('/');
    }
    joined += relative;
    const fs::path candidate = fs::weakly_canonical(fs::path(joined), error);
    // The test comes after links and parent steps are resolved; on the joined text it would miss a
    // link leading out of the root.
    if (error || !isInside(canonicalRoot, candidate)) {
        return false;
    }
    resolved = candidate.string();
    return true;
}

} // namespace Kest
