/*
 * Turns the raw data behind a login screen into plain values: agreement text and its digest,
 * cookies and page addresses, role lists, page and channel numbers, default equipment and word
 * lists. The functions keep no state between calls, so results travel through return values and
 * out parameters. Server data is checked for presence and type before it is read, and a bad role
 * costs only that role, while a bad equipment table rejects the whole set. Two pairs work
 * together: the digest from readAgreement is stored through digestBytes and later compared by
 * agreementAccepted, and readDefaultEquip checks for the hair entry that hairTable unpacks.
 */
#include "LoginRules.h"

#include "BrowserAddress.h"
#include "KestUtil.h"
#include "Marshaling.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

namespace LoginRules {

// The digest covers the bytes exactly as given, byte order mark and any odd last byte included, so
// a change to either asks for acceptance again even though the text stays the same.
Agreement readAgreement(const std::string& bytes)
{
    Agreement out;
    Kest::md5Digest(bytes.data(), bytes.size(), out.digest.data());
    std::size_t first = 0;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        first = 2;
    }
    std::u16string units;
    // Units are little-endian: bytes 41 00 give U+0041. The i + 1 bound drops an odd last byte
    // from the text.
    for (std::size_t i = first; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    // wchar_t is 32 bits here: pairs of surrogates become one character, lone ones U+FFFD.
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            out.text.push_back(
                static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
            // The low half is used up here; without this step the next round would add U+FFFD for
            // it.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.text.push_back(L'\uFFFD');
        } else {
            out.text.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

// Compares raw digest bytes, not hex text. The size test comes first, so an empty or short stored
// value is refused before memcmp could read past its end.
bool agreementAccepted(const std::string& stored, const Digest& digest)
{
    return stored.size() == digest.size() && std::memcmp(stored.data(), digest.data(), digest.size()) == 0;
}

std::string digestBytes(const Digest& digest)
{
    // The explicit length keeps zero bytes inside the digest; a plain C string conversion would
    // stop at the first one.
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string stripSpaces(const std::string& id)
{
    std::string out;
    for (char c : id) {
        if (c != ' ') {
            out.push_back(c);
        }
    }
    return out;
}

namespace {

std::string valueOf(const std::map<std::string, std::string>& reply, const char* key)
{
    const auto it = reply.find(key);
    return it == reply.end() ? std::string() : it->second;
}

} // namespace

// A key absent from the reply becomes an empty string, so a cookie is built in any case and the
// caller has to judge whether its domain is usable. Only the exact text TRUE sets httpOnly.
Cookie ticketCookie(const std::map<std::string, std::string>& reply)
{
    Cookie cookie;
    cookie.domain = valueOf(reply, "Cookie1Domain");
    cookie.text = valueOf(reply, "Cookie1KeyName") + "=" + valueOf(reply, "Cookie1KeyValue") +
                  "; domain=" + cookie.domain + "; path=" + valueOf(reply, "Cookie1Path");
    cookie.httpOnly = valueOf(reply, "Cookie1HttpOnly") == "TRUE";
    return cookie;
}

std::vector<std::string> cookieUrls(const std::string& domain, bool allowPlainHttp)
{
    std::vector<std::string> urls{"https://" + domain};
    if (allowPlainHttp) {
        urls.push_back("http://" + domain);
    }
    return urls;
}

std::string registerPageUrl(const std::string& scheme, const std::string& server)
{
    // The service is a query value: everything but the unreserved characters is escaped.
    const std::string service = "http://" + server + "/";
    std::string encoded;
    for (const char c : service) {
        // isalnum is undefined for negative values, and %02X needs a value of at most 255 to stay
        // at two digits. A server a.b becomes http%3A%2F%2Fa.b%2F.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            encoded += hex;
        }
    }
    return passportUrl(scheme, server, "/cas/login?service=" + encoded + "&openreg=1");
}

std::string findPasswordUrl(const std::string& server)
{
    return passportUrl("http", server, "/users/find_pass");
}

std::string queuePositionText(double position)
{
    char text[40];
    // Seventeen significant digits let any double be read back unchanged, while a whole position
    // such as 12 still prints as 12.
    std::snprintf(text, sizeof text, "%.17g", position);
    return text;
}

// Each space or colon becomes its own underscore and runs are not merged, so "closed: 5" gives
// CLOSED__5.
std::string closeReasonTextId(const std::string& reason)
{
    std::string id = reason;
    for (char& c : id) {
        if (c == ' ' || c == ':') {
            c = '_';
        } else {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return id;
}

namespace {

bool decimalNumber(const std::string& text, int& value)
{
    // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
    // overflow. Signs are refused, and value may hold a partial number after a failure.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

bool isNumber(const PropertyValue& value)
{
    return value.type() == 1 || value.type() == 2;
}

} // namespace

double numberField(const DynamicProperty& bag, const std::string& key, double fallback)
{
    if (!bag.isExist(key)) {
        return fallback;
    }
    const PropertyValue& value = bag.get(key);
    if (value.type() == 1) {
        return static_cast<double>(value.getInteger());
    }
    return value.type() == 2 ? value.getDouble() : fallback;
}

// Roles come out in the bag's own order, not sorted by number. Problems may be null; a skipped
// role is then dropped silently.
std::vector<RoleEntry> readRoleList(const DynamicProperty& message, std::vector<std::string>* problems)
{
    auto skip = [&](const std::string& key, const std::string& why) {
        if (problems) {
            problems->push_back(key + ": " + why);
        }
    };
    std::vector<RoleEntry> roles;
    for (const auto& [key, value] : message) {
        // A key shorter than four characters simply compares unequal. Any other key with this
        // prefix counts as a role, so one like RoleX is reported as a problem.
        if (key.compare(0, 4, "Role") != 0) {
            continue;
        }
        RoleEntry entry;
        if (!decimalNumber(key.substr(4), entry.number)) {
            skip(key, "the role number is not a decimal number");
            continue;
        }
        if (value.type() != 3) {
            skip(key, "the role is not a string");
            continue;
        }
        const std::string blob = value.getString();
        // An empty blob is passed over without a report, unlike the other skipped cases.
        if (blob.empty()) {
            continue;
        }
        try {
            entry.bag.unmarshalingByteArray(blob.data(), blob.size());
        } catch (...) {
            skip(key, "the role's data does not parse");
            continue;
        }
        const DynamicProperty& bag = entry.bag;
        // Each isExist stands before its get, so a field is only fetched once it is known to be
        // there.
        if (!bag.isExist("Name") || bag.get("Name").type() != 3 || !bag.isExist("Level") ||
            !isNumber(bag.get("Level")) || !bag.isExist("RoleID") || !isNumber(bag.get("RoleID"))) {
            skip(key, "the role lacks its name, level or id");
            continue;
        }
        entry.name = bag.get("Name").getString();
        const double level = numberField(bag, "Level", 0.0);
        // Casting a double outside the int range is undefined, so NaN, infinities and anything
        // from 2.0e9 up become level 0. Fractions are cut: 12.9 gives 12.
        entry.level = std::isfinite(level) && std::fabs(level) < 2.0e9 ? static_cast<int>(level) : 0;
        entry.roleId = numberField(bag, "RoleID", 0.0);
        entry.pendingDelete = numberField(bag, "DeleteDate", 0.0) > 0.0;
        if (bag.isExist("Message") && bag.get("Message").type() == 3) {
            entry.notice = bag.get("Message").getString();
        }
        roles.push_back(std::move(entry));
    }
    return roles;
}

int channelCount(double sceneChannels)
{
    // Written as a negation so that NaN, which fails every comparison, also ends up as 0.
    if (!(sceneChannels >= 1.0)) {
        return 0;
    }
    // The limit is tested before the cast, so a huge value never reaches it.
    return sceneChannels >= kMaxChannels ? kMaxChannels : static_cast<int>(sceneChannels);
}

// Pages start at 0 and hold three roles. Down needs a first role on the next page: on page 1,
// seven roles enable it (6 <= 6) and six do not (6 <= 5).
PageState pageButtons(int page, int roleCount)
{
    PageState state;
    state.page = page;
    state.upEnabled = 3 * page - 3 >= 0;
    state.downEnabled = 3 * page + 3 <= roleCount - 1;
    return state;
}

// Opens the page holding the last used role: index 4 of 7 gives page 1. An index outside the list,
// which includes every index when there are no roles, gives page 0.
PageState pageFor(int lastLoginRole, int roleCount)
{
    const int last = lastLoginRole >= roleCount || lastLoginRole < 0 ? -1 : lastLoginRole;
    return pageButtons(last < 0 ? 0 : last / 3, roleCount);
}

namespace {

bool binaryMap(const std::string& bytes, PropertyMap& out)
{
    if (bytes.empty()) {
        return false;
    }
    try {
        return unmarshalingMapByteArray(ByteArray(bytes.begin(), bytes.end()), out);
    } catch (...) {
        return false;
    }
}

// On failure out is left as it was.
bool stringAt(const PropertyMap& map, const char* key, std::string& out)
{
    const auto it = map.find(PropertyValue(key));
    if (it == map.end() || it->second.type() != 3) {
        return false;
    }
    out = it->second.getString();
    return true;
}

} // namespace

// The outer map is text, while the race and sex levels are binary maps packed in strings. All four
// tables must be read before the caller's map is replaced, so a failure leaves it untouched.
bool readDefaultEquip(const std::string& text, std::map<int, PropertyMap>& tables, std::string* why)
{
    auto fail = [&](const std::string& reason) {
        if (why) {
            *why = reason;
        }
        return false;
    };
    PropertyMap races;
    try {
        unmarshalingMap(text, races);
    } catch (...) {
        return fail("the race map does not parse");
    }
    std::map<int, PropertyMap> read;
    const char* const raceNames[] = {"Deens", "Zazor"};
    const char* const sexNames[] = {"Boy", "Girl"};
    for (int race = 0; race < 2; ++race) {
        std::string raceBytes;
        PropertyMap sexes;
        if (!stringAt(races, raceNames[race], raceBytes) || !binaryMap(raceBytes, sexes)) {
            return fail(std::string("race ") + raceNames[race] + " is missing or does not parse");
        }
        for (int sex = 0; sex < 2; ++sex) {
            std::string tableBytes;
            PropertyMap table;
            if (!stringAt(sexes, sexNames[sex], tableBytes) || !binaryMap(tableBytes, table)) {
                return fail(std::string(raceNames[race]) + "/" + sexNames[sex] +
                            " is missing or does not parse");
            }
            std::string hair;
            // Only the presence of the string is checked here; its content is not parsed.
            if (!stringAt(table, "Hair", hair)) {
                return fail(std::string(raceNames[race]) + "/" + sexNames[sex] + " has no hairstyles");
            }
            // Keys run from 0 to 3: Deens Boy 0, Deens Girl 1, Zazor Boy 2, Zazor Girl 3.
            read[2 * race + sex] = std::move(table);
        }
    }
    tables = std::move(read);
    return true;
}

PropertyMap hairTable(const PropertyMap& equipment)
{
    PropertyMap hair;
    std::string bytes;
    if (stringAt(equipment, "Hair", bytes) && !binaryMap(bytes, hair)) {
        // Whatever a failed parse left behind is dropped, so the caller gets either a parsed table
        // or an empty one.
        hair.clear();
    }
    return hair;
}

// Hairstyles count from 1. With five of them, 0 wraps to 5 and 6 wraps to 1; a larger overshoot
// such as 8 also lands on 1. With none the result is 0.
int wrapHair(int hair, int count)
{
    if (hair < 1) {
        hair = count;
    }
    if (hair > count) {
        hair = 1;
    }
    return count == 0 ? 0 : hair;
}

std::vector<std::string> splitWordList(const std::string& bytes)
{
    std::size_t first = 0;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        first = 3;
    }
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = first; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            // The empty word between \r and \n is dropped here, so all line ending styles work and
            // blank lines vanish. Spaces inside a word stay.
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    // Keeps a last word that has no line break after it.
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

} // namespace LoginRules
