/*
 * Helpers behind the update screen that work on texts and numbers and keep no state; writing a
 * list is the one step that touches the disk. An address is split once, and its parts then name
 * the second list's address and the stored list file. Web origins have a single parser, originOf:
 * acceptedUpdateOrigin narrows its result and isWebAddress asks only whether there is one, so a
 * change to the parser shifts both answers.
 */
#include "UpdateRules.h"

#include "GlobalDefine.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace UpdateRules {

const char* const kSubResourceStem = "resourcesub";

namespace {

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for the
// negative values that UTF-8 bytes can have in a plain char.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only the text is lowered, so the prefix must be passed in lower case.
bool startsWithNoCase(const std::string& text, const char* prefix)
{
    const std::string p(prefix);
    return text.size() >= p.size() && lower(text.substr(0, p.size())) == p;
}

} // namespace

ListAddress splitListAddress(const std::string& url)
{
    ListAddress out;
    const std::size_t question = url.rfind('?');
    if (question != std::string::npos) {
        out.hasQuery = true;
        out.query = url.substr(question + 1);
    }
    const std::size_t slash = url.find_last_of("/\\");
    std::string file = slash == std::string::npos ? url : url.substr(slash + 1);
    const std::size_t fileQuestion = file.rfind('?');
    if (fileQuestion != std::string::npos) {
        file.erase(fileQuestion);
    }
    std::string first = file;
    // The last dot is cut first, then the last one of what remains: "main.idx.7z" gives packing
    // "7z" and then kind "idx", while "main.7z" gives packing "7z" and an empty kind.
    const std::size_t dot = file.rfind('.');
    if (dot != std::string::npos) {
        first = file.substr(0, dot);
        out.packing = file.substr(dot + 1);
    }
    out.stem = first;
    const std::size_t kindDot = first.rfind('.');
    if (kindDot != std::string::npos) {
        out.stem = first.substr(0, kindDot);
        out.kind = first.substr(kindDot + 1);
    }
    return out;
}

std::string subResourceListAddress(const std::string& resourceRoot, const ListAddress& main,
                                   const std::string& query)
{
    std::string url = resourceRoot;
    // The empty test comes first because back() on an empty string is undefined. Roots "dir" and
    // "dir/" both lead to "dir/resourcesub.idx.7z?v=12".
    if (url.empty() || (url.back() != '/' && url.back() != '\\')) {
        url += '/';
    }
    return url + kSubResourceStem + "." + main.kind + "." + main.packing + "?" + query;
}

std::string serverLessResourceRoot(const std::string& serverLessAddress)
{
    const std::size_t slash = serverLessAddress.rfind('/');
    return slash == std::string::npos ? serverLessAddress : serverLessAddress.substr(0, slash);
}

float progressValue(int percent)
{
    // A negative percent is raised to zero below, as its square root would be NaN. 25 gives 50 and
    // 81 gives about 90.
    const float share = static_cast<float>(percent) / 100.0f;
    return 100.0f * std::sqrt(std::max(share, 0.0f));
}

std::string displayFileName(const std::string& name)
{
    // Counts characters by their lead bytes.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The cut falls where
        // the 31st character starts, so no character is split and a name of exactly 30 comes back
        // whole.
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) {
            if (characters == 30) {
                return name.substr(0, i) + "...";
            }
            ++characters;
        }
    }
    return name;
}

bool writeListFile(const std::string& dataFolder, const std::string& stem,
                   const std::vector<unsigned char>& bytes)
{
    // The stem comes from a download address: one plain name, never a path.
    if (stem.empty() || stem == "." || stem == ".." || stem.find_first_of("/\\") != std::string::npos ||
        stem.find('\0') != std::string::npos) {
        return false;
    }
    std::string folder = dataFolder;
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return writeFileReplacing(Kest::AString(folder + stem + ".uls"),
                              std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string originOf(const std::string& url)
{
    std::string scheme;
    if (startsWithNoCase(url, "https://")) {
        scheme = "https";
    } else if (startsWithNoCase(url, "http://")) {
        scheme = "http";
    } else {
        return std::string();
    }
    // The 3 stands for "://", so the host starts at 8 for https and at 7 for http.
    const std::size_t start = scheme.size() + 3;
    const std::size_t end = url.find_first_of("/?#\\", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Credentials before "@" are no part of the origin, and a page that carries them is
    // never trusted.
    if (authority.empty() || authority.find('@') != std::string::npos) {
        return std::string();
    }
    authority = lower(authority);
    const std::string defaultPort = scheme == "https" ? ":443" : ":80";
    if (authority.size() > defaultPort.size() &&
        authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0) {
        authority.erase(authority.size() - defaultPort.size());
    }
    return scheme + "://" + authority;
}

std::string acceptedUpdateOrigin(const std::string& configured)
{
    const std::string origin = originOf(configured);
    // originOf has already lowered the scheme, so plain comparisons are enough, and its empty
    // result matches neither branch.
    if (origin.compare(0, 8, "https://") == 0) {
        return origin;
    }
    if (origin.compare(0, 7, "http://") == 0) {
        const std::string authority = origin.substr(7);
        // The port is cut off for the comparison only: "localhost:8080" is checked as "localhost",
        // but the origin returned keeps its port.
        const std::string host = authority.substr(
            0, authority.rfind(':') == std::string::npos ? std::string::npos : authority.rfind(':'));
        if (host == "127.0.0.1" || host == "localhost") {
            return origin;
        }
    }
    return std::string();
}

bool pageMayWriteSetting(const std::string& key)
{
    // One list for both ways a page writes a setting ("setProperty" and Qor.setConfig).
    return GlobalDefine::pageMayWriteSetting(key);
}

bool isWebAddress(const std::string& url)
{
    return !originOf(url).empty();
}

} // namespace UpdateRules
