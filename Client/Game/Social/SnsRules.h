#pragma once

#include "DynamicProperty.h"

#include <cstdint>
#include <string>

// What both social holders make of the social service's notifications, and the settings
// and addresses around them. Nothing here throws: input that does not fit gives false and
// says why, and the holder drops that notification with a log line.
namespace SnsRules {

// Where the social service lives: its site, and the site of its players' pictures. Each is
// an origin ("https://sns.example:8443") or empty when the settings give none that is usable.
struct Sites {
    std::string service;
    std::string assets;
};

// The origin of a site setting: "https://" + host[:port], or "http://" for the local machine
// only (127.0.0.1, localhost), with no path, query, user or fragment (one trailing "/" is
// allowed and dropped). Anything else gives "": the page and its pictures then have no site.
std::string siteOrigin(const std::string& setting);

// The two sites from the settings bag (null: none); a missing picture site is the service's.
Sites sitesFromSettings(const DynamicProperty* settings);

// True only when the settings hold "SNSMODULE" as text that is exactly "GS".
bool usesRelay(const DynamicProperty* settings);

// The picture of a player without one; "" without a picture site.
std::string defaultAvatar(const Sites& sites);
// A player's picture: the picture site + "/asserts/" + the avatar as one encoded path
// segment + "/show_icon"; the default picture for an empty avatar or for "." and "..".
std::string avatarAddress(const Sites& sites, const std::string& avatar);

// A 64-bit decimal integer: an optional "-" and 1 to 19 digits that fit; nothing else.
bool parseDecimal64(const std::string& text, std::int64_t& value);

// The "login_status" payload: key and value pieces, each followed by "|". Sets the pairs
// in the bag; false for an odd number of pieces, or a key that would replace the bag's own
// "data_type" or "cas_id".
bool parseLoginStatus(const std::string& payload, DynamicProperty& bag, std::string& why);

// One notification of the social page: a JSON object whose "Message" (else "message") is an
// array of [cas_id, payload, kind]. On success the bag holds "data_type", "cas_id" and the
// keys of its type; every text in it is well-formed UTF-8. When the text, or a payload that
// its kind reads as JSON, is no JSON at all, readerErrors (when given) receives the JSON
// reader's own messages; any other failure leaves it untouched.
bool parseNotification(const std::string& json, const Sites& sites, DynamicProperty& bag, std::string& why,
                       std::string* readerErrors = nullptr);

// One relayed notification (the game server's message 184) turned into the same bag.
bool parseRelayed(const DynamicProperty& message, const Sites& sites, DynamicProperty& bag, std::string& why);

// The page's text as one log line: control characters become blanks, bytes that are not
// UTF-8 become "?", and at most 1000 bytes are kept.
std::string logLine(const std::string& text);

// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string validUtf8(const std::string& text);

// The wait before the next reload of a page that failed: 1 s after none (0), then twice the
// previous wait, at most 60 s.
double nextReloadDelay(double previous);

// The longest notification text read; longer ones are dropped unread.
constexpr std::size_t kMaxNotificationBytes = 4u << 20;

} // namespace SnsRules
