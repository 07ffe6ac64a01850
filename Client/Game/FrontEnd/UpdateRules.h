#pragma once

// The decisions of the update screen that need no window: taking the list address apart,
// the sub-resource list's address, the progress bar's curve, the file name shown, writing
// a list file, and which pages and settings the page bridge serves. The screen calls
// these; the tests check them directly.

#include <string>
#include <vector>

namespace UpdateRules {

// ---- the update lists ---------------------------------------------------------------------

// "dir/main.idx.7z?v=12": stem "main", kind "idx", packing "7z", query "v=12". A part
// whose separator is missing takes the whole rest and leaves the other empty.
struct ListAddress {
    std::string stem;
    std::string kind;
    std::string packing;
    // Whether the address carries a "?"; the query is everything after its last one.
    bool hasQuery = false;
    std::string query;
};
ListAddress splitListAddress(const std::string& url);

// The sub-resource list beside the resources: root, a "/" unless the root ends in one
// (or "\"), "resourcesub.<kind>.<packing>?" and the query. The "?" is always there.
std::string subResourceListAddress(const std::string& resourceRoot, const ListAddress& main,
                                   const std::string& query);
extern const char* const kSubResourceStem; // "resourcesub"

// The resource root when the client runs without servers: the address up to its last "/"
// (the whole address without one).
std::string serverLessResourceRoot(const std::string& serverLessAddress);

// The bar moves fast at first: 100 * sqrt(percent / 100), in single precision.
float progressValue(int percent);
// A file name longer than 30 characters is shown as its first 30 and "..." (UTF-8 text;
// characters, not bytes).
std::string displayFileName(const std::string& name);

// Writes a list file "<folder>/<stem>.uls" through a temporary file renamed into place,
// so a failed write keeps the old list. False, with the old file untouched, when the
// stem is no plain file name or the file cannot be written.
bool writeListFile(const std::string& dataFolder, const std::string& stem,
                   const std::vector<unsigned char>& bytes);

// ---- the page bridge ----------------------------------------------------------------------

// The origin ("scheme://host[:port]") of an address, lower case; empty for addresses that
// are not http or https or have no host.
std::string originOf(const std::string& url);
// The update page's origin as configured: https, or http to the loopback host (local test
// servers). Anything else is refused and yields an empty origin.
std::string acceptedUpdateOrigin(const std::string& configured);
// Settings the update page may change in memory: the window's place, size and style and
// the sound volumes. Debug, skin, language and account keys are never the page's.
bool pageMayWriteSetting(const std::string& key);
// Whether a page address is a web address (http or https) that the system browser may open.
bool isWebAddress(const std::string& url);

} // namespace UpdateRules
