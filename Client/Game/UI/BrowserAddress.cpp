/*
 * Judges addresses by their text alone, for handing pages to the player's own browser and for
 * spotting payment pages, and builds passport addresses. Both checks split at the first "://" and
 * compare the scheme without regard to case. Nothing is decoded or normalised first, and a part
 * that does not fit makes the answer false.
 */
#include "BrowserAddress.h"

#include <algorithm>
#include <cctype>

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal takes b to be at least as long as a.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

bool isWebAddress(const std::string& address)
{
    const std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos) {
        return false;
    }
    const std::string scheme = address.substr(0, schemeEnd);
    const std::size_t hostStart = schemeEnd + 3;
    return (equalsIgnoringCase(scheme, "http") || equalsIgnoringCase(scheme, "https")) &&
           hostStart < address.size() && address.find_first_of("/?#\\", hostStart) != hostStart;
}

bool isPaymentAddress(const std::string& address, const std::string& passportHost)
{
    if (passportHost.empty()) {
        return false;
    }
    const std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos) {
        return false;
    }
    const std::string scheme = address.substr(0, schemeEnd);
    if (!equalsIgnoringCase(scheme, "http") && !equalsIgnoringCase(scheme, "https")) {
        return false;
    }
    const std::size_t authorityStart = schemeEnd + 3;
    // The backslash ends the host too, since browsers read it as a slash; only a real "/" is
    // accepted there.
    const std::size_t authorityEnd = address.find_first_of("/?#\\", authorityStart);
    if (authorityEnd == std::string::npos || address[authorityEnd] != '/') {
        return false;
    }
    const std::string authority = address.substr(authorityStart, authorityEnd - authorityStart);
    // A user name in front of the host is how look-alike addresses hide the real host.
    if (authority.find('@') != std::string::npos) {
        return false;
    }
    std::string host = authority;
    // Only digits after the last colon are a port: "host:8080" gives "host", while "[::1]" stays
    // whole because a "]" follows its last colon.
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos &&
        std::all_of(authority.begin() + static_cast<std::ptrdiff_t>(colon) + 1, authority.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        host = authority.substr(0, colon);
    }
    if (!equalsIgnoringCase(host, passportHost) && !equalsIgnoringCase(authority, passportHost)) {
        return false;
    }
    // A prefix test that minds case: "/pay/x" and "/payment" pass, "/Pay" does not.
    return address.compare(authorityEnd, 4, "/pay") == 0;
}

std::string passportUrl(const std::string& scheme, const std::string& server, const std::string& path)
{
    return (scheme == "http" ? "http://" : "https://") + server + path;
}
