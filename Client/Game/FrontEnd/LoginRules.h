#pragma once

// The decisions of the login and role screens that need no window: reading the user
// agreement, the sign-on's cookie, the queue text, the keep-alive, the role list of
// message 30, its pages, the default equipment and the random-name word lists. The screens
// call these; the tests check them directly.

#include "DynamicProperty.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace LoginRules {

// ---- the user agreement -----------------------------------------------------------------

typedef std::array<unsigned char, 16> Digest;

struct Agreement {
    std::wstring text;
    // MD5 of every byte of the file, the byte-order mark included; all zero when the file
    // could not be read.
    Digest digest{};
};

// The agreement from the file's bytes: UTF-16 little-endian, with or without the FF FE
// mark; an odd last byte is not part of the text.
Agreement readAgreement(const std::string& bytes);
// Accepted exactly when the stored value holds the 16 digest bytes.
bool agreementAccepted(const std::string& stored, const Digest& digest);
std::string digestBytes(const Digest& digest);

// ---- sign-on -----------------------------------------------------------------------------

// The account name with every space removed.
std::string stripSpaces(const std::string& id);

struct Cookie {
    std::string text;
    std::string domain;
    bool httpOnly = false;
};
// The first cookie of the passport's answer ("Cookie1KeyName" and so on); missing keys
// read as empty.
Cookie ticketCookie(const std::map<std::string, std::string>& reply);
// The addresses the cookie is set for: https only, unless plain http is allowed too.
std::vector<std::string> cookieUrls(const std::string& domain, bool allowPlainHttp);

// The passport's pages that the login screen opens in the game's browser: registration is
// the login page (over the sign-on's scheme) asked to open its form, with the passport's
// root over http as the service to come back to; password recovery is a plain http page.
std::string registerPageUrl(const std::string& scheme, const std::string& server);
std::string findPasswordUrl(const std::string& server);

// ---- server messages ------------------------------------------------------------------------

// The position as boost's lexical cast writes a double with 17 significant digits: whole
// numbers without a decimal point.
std::string queuePositionText(double position);

// The text id derived from a close reason: " " and ":" become "_", letters upper case.
std::string closeReasonTextId(const std::string& reason);

// The keep-alive: due when at least 50 seconds of the monotonic clock have passed since
// the last one (or none was sent yet).
struct KeepAlive {
    static constexpr std::int64_t kIntervalMs = 50000;
    bool due(std::int64_t nowMs) const { return !sent || nowMs - lastMs >= kIntervalMs; }
    void markSent(std::int64_t nowMs)
    {
        sent = true;
        lastMs = nowMs;
    }
    bool sent = false;
    std::int64_t lastMs = 0;
};

// A number of a message, sent as "int" or "flt": its value as a double; anything else,
// or no such key, reads as `fallback`.
double numberField(const DynamicProperty& bag, const std::string& key, double fallback);

// ---- the role list of message 30 --------------------------------------------------------------

struct RoleEntry {
    int number = 0;
    DynamicProperty bag;
    int level = 0;
    double roleId = 0.0;
    std::string name;
    bool pendingDelete = false;
    std::string notice;
};

// The roles in the byte order of their keys "Role<n>". Keys whose suffix is not a decimal
// number, empty values, values that are not strings, blobs that do not parse and bags
// without "Name", "Level" or "RoleID" are skipped; each skip is described in `problems`.
std::vector<RoleEntry> readRoleList(const DynamicProperty& message, std::vector<std::string>* problems);

// The most channels the channel list offers, whatever the server says.
constexpr int kMaxChannels = 64;
int channelCount(double sceneChannels);

// Paging: page p shows list positions 3p to 3p+2.
struct PageState {
    int page = 0;
    bool upEnabled = false;
    bool downEnabled = false;
};
PageState pageFor(int lastLoginRole, int roleCount);
PageState pageButtons(int page, int roleCount);

// ---- the creation panel --------------------------------------------------------------------

typedef std::map<PropertyValue, PropertyValue> PropertyMap;

// The three-level "DefaultEquip": index 2*race+sex -> equipment table. False (and the
// tables untouched) when any level is missing or does not parse; `why` says where.
bool readDefaultEquip(const std::string& text, std::map<int, PropertyMap>& tables, std::string* why);
// The hairstyle table of an equipment table (its "Hair" value in the binary form); empty
// when it has none or it does not parse.
PropertyMap hairTable(const PropertyMap& equipment);
// The hairstyle number brought into 1..n (n = 0 leaves 0).
int wrapHair(int hair, int count);

// The words of a word list: UTF-8, an optional byte-order mark, one word per non-empty
// line (CR, LF or CR LF).
std::vector<std::string> splitWordList(const std::string& bytes);

} // namespace LoginRules
