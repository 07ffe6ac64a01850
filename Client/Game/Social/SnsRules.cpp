/*
 * Turns a notification from the web page or the relay into one bag layout, and derives the sites,
 * picture addresses and reload waits the holders work with. parseNotification starts from JSON
 * text and parseRelayed from numbered fields; both choose a branch by the kind, fill a local bag,
 * check its texts and copy it to the caller's bag as the last step. A failed call therefore leaves
 * the caller's bag as it was and gives the reason in why. No state is kept between calls: the
 * Sites value made by sitesFromSettings is passed in wherever a picture address is built.
 */
#include "SnsRules.h"

#include "MessageFields.h"
#include "SnsMessages.h"
#include "SocialText.h"
#include "WholeNumber.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace SnsRules {

namespace {

std::string lowered(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isLocalHost(const std::string& host)
{
    return host == "127.0.0.1" || host == "localhost";
}

// A text member of a payload object: absent reads as "", anything but text fails.
bool textMember(const Json::Value& object, const char* name, std::string& out, std::string& why)
{
    // isMember expects an object, so payloadObject has to succeed first. A member holding JSON
    // null is present but not text, so it fails where an absent one reads as "".
    if (!object.isMember(name)) {
        out.clear();
        return true;
    }
    const Json::Value& value = object[name];
    if (!value.isString()) {
        why = std::string("member \"") + name + "\" is not text";
        return false;
    }
    out = value.asString();
    return true;
}

// readerErrors, when given, receives the reader's own messages on a failure.
bool parseJson(const std::string& text, Json::Value& root, std::string& why, std::string* readerErrors)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Nesting deeper than any notification needs is refused before it costs stack.
    builder["stackLimit"] = 64;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
            why = "not JSON: " + errors;
            if (readerErrors) {
                *readerErrors = errors;
            }
            return false;
        }
    } catch (const std::exception& e) {
        // The reader reports nesting beyond stackLimit by throwing instead of returning false, so
        // this path fills why and readerErrors as well.
        why = std::string("not JSON: ") + e.what();
        if (readerErrors) {
            *readerErrors = e.what();
        }
        return false;
    }
    return true;
}

// "last_login": decimal text, as the service gives it.
bool lastLoginMember(const Json::Value& object, DynamicProperty& bag, std::string& why)
{
    std::string text;
    if (!textMember(object, "last_login", text, why)) {
        return false;
    }
    std::int64_t value = 0;
    // An absent member reads as "", which parseDecimal64 refuses, so "last_login" is required,
    // unlike "name" or "avatar". A JSON number fails earlier, in textMember.
    if (!parseDecimal64(text, value)) {
        why = "\"last_login\" is not a decimal integer";
        return false;
    }
    bag.set("last_login", PropertyValue(static_cast<Integer>(value)));
    return true;
}

bool payloadObject(const std::string& payload, Json::Value& object, std::string& why,
                   std::string* readerErrors)
{
    if (!parseJson(payload, object, why, readerErrors)) {
        why = "payload " + why;
        return false;
    }
    // An array or a bare number can be valid JSON too. Such a payload fails here without touching
    // readerErrors, which is kept for text the reader could not parse.
    if (!object.isObject()) {
        why = "payload is not a JSON object";
        return false;
    }
    return true;
}

bool profileOf(const std::string& payload, const Sites& sites, DynamicProperty& bag, std::string& why,
               std::string* readerErrors)
{
    bag.set("data_type", PropertyValue("profile"));
    Json::Value object;
    std::string name;
    std::string avatar;
    // The order matters: payloadObject fills the object that the other three read, and the first
    // failure ends the chain, so why names that one. Values already set in the bag do no harm, as
    // parseNotification passes its local bag.
    if (!payloadObject(payload, object, why, readerErrors) || !lastLoginMember(object, bag, why) ||
        !textMember(object, "name", name, why) || !textMember(object, "avatar", avatar, why)) {
        return false;
    }
    bag.set("nickname", PropertyValue(name));
    bag.set("avatar", PropertyValue(avatarAddress(sites, avatar)));
    return true;
}

bool requestOf(const std::string& payload, DynamicProperty& bag, std::string& why, std::string* readerErrors)
{
    bag.set("data_type", PropertyValue("request_friend"));
    Json::Value object;
    std::string name;
    std::string message;
    if (!payloadObject(payload, object, why, readerErrors) || !lastLoginMember(object, bag, why) ||
        !textMember(object, "name", name, why) || !textMember(object, "request_msg", message, why)) {
        return false;
    }
    bag.set("nickname", PropertyValue(name));
    bag.set("request_msg", PropertyValue(message));
    return true;
}

// Subscribers show these texts: a bag with a text that is not UTF-8 goes nowhere.
bool allTextsValid(const DynamicProperty& bag, std::string& why)
{
    // This looks at the finished bag because JSON escapes become bytes only when decoded, and
    // relayed fields have had no UTF-8 check before. Keys are tested too, since a status
    // notification supplies its own.
    for (const auto& entry : bag) {
        if (!SocialText::isValidUtf8(entry.first) || (entry.second.type() == MessageFields::String &&
                                                      !SocialText::isValidUtf8(entry.second.getString()))) {
            why = "a text is not UTF-8";
            return false;
        }
    }
    return true;
}

std::string encodeSegment(const std::string& text)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Letters, digits and these four marks stay as they are; each other byte becomes "%" and
        // two hex digits. "a/b" gives "a%2Fb": "/" is 0x2F, so the digits are hex[2] and hex[15],
        // and the avatar cannot add a path segment.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::string siteOrigin(const std::string& setting)
{
    const std::size_t schemeEnd = setting.find("://");
    if (schemeEnd == std::string::npos) {
        return std::string();
    }
    const std::string scheme = lowered(setting.substr(0, schemeEnd));
    std::string authority = setting.substr(schemeEnd + 3);
    if (!authority.empty() && authority.back() == '/') {
        authority.pop_back();
    }
    if (authority.empty() || authority.find_first_of("/\\?#@ \t\r\n%") != std::string::npos) {
        return std::string();
    }
    // Control characters and non-ASCII bytes are refused here; unsigned char keeps bytes above
    // 0x7F from comparing as negative numbers.
    for (unsigned char c : authority) {
        if (c < 0x21 || c > 0x7E) {
            return std::string();
        }
    }
    std::string host = authority;
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
        host = authority.substr(0, colon);
        const std::string port = authority.substr(colon + 1);
        std::int64_t number = 0;
        // A colon promises a port, so "host:" is refused, as are 0 and 65536. The range test reads
        // number only after parseDecimal64 has set it.
        if (port.empty() || port[0] == '-' || !parseDecimal64(port, number) || number < 1 || number > 65535) {
            return std::string();
        }
    }
    if (host.empty()) {
        return std::string();
    }
    // Plain http only where nobody stands between the client and the service.
    if (scheme == "https" || (scheme == "http" && isLocalHost(lowered(host)))) {
        return scheme + "://" + authority;
    }
    return std::string();
}

Sites sitesFromSettings(const DynamicProperty* settings)
{
    Sites sites;
    if (!settings) {
        return sites;
    }
    const auto origin = [settings](const char* key) {
        // A setting that is not text counts as absent; the type is tested before getString is
        // called.
        if (!settings->isExist(key) || settings->get(key).type() != MessageFields::String) {
            return std::string();
        }
        return siteOrigin(settings->get(key).getString());
    };
    sites.service = origin(SnsMessages::kHostSetting);
    sites.assets = origin(SnsMessages::kAssetHostSetting);
    // This also covers a picture site that was given but refused by siteOrigin, not just a missing
    // one.
    if (sites.assets.empty()) {
        sites.assets = sites.service;
    }
    return sites;
}

bool usesRelay(const DynamicProperty* settings)
{
    // The comparison is case-sensitive, so "gs" does not pick the relay; the tests before it guard
    // the null bag, the missing key and the wrong type.
    return settings && settings->isExist(SnsMessages::kModuleSetting) &&
           settings->get(SnsMessages::kModuleSetting).type() == MessageFields::String &&
           settings->get(SnsMessages::kModuleSetting).getString() == SnsMessages::kRelayModule;
}

std::string defaultAvatar(const Sites& sites)
{
    return sites.assets.empty() ? std::string() : sites.assets + SnsMessages::kDefaultAvatarPath;
}

std::string avatarAddress(const Sites& sites, const std::string& avatar)
{
    if (sites.assets.empty()) {
        return std::string();
    }
    // encodeSegment leaves dots alone, and a browser resolves dot segments:
    // "/asserts/../show_icon" would become "/show_icon", outside the picture folder.
    if (avatar.empty() || avatar == "." || avatar == "..") {
        return defaultAvatar(sites);
    }
    return sites.assets + SnsMessages::kAvatarPrefix + encodeSegment(avatar) + SnsMessages::kAvatarSuffix;
}

bool parseDecimal64(const std::string& text, std::int64_t& value)
{
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) {
        i = 1;
    }
    // Refuses "" and a lone "-". The limit counts leading zeros too, so 20 digits fail even when
    // their value is small.
    if (i == text.size() || text.size() - i > 19) {
        return false;
    }
    // Gathered as a negative number: the range of int64 reaches one further down than up.
    std::int64_t result = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        const int digit = c - '0';
        // Tests before multiplying, as signed overflow is undefined. With result
        // -922337203685477580, the digit 8 gives the bound -922337203685477580 and passes,
        // reaching the minimum exactly; the digit 9 gives -922337203685477579 and is refused.
        if (result < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
            return false;
        }
        result = result * 10 - digit;
    }
    if (!negative) {
        // "9223372036854775808" arrives here as the minimum, whose positive counterpart does not
        // fit in int64; with a "-" in front the same digits are accepted.
        if (result == std::numeric_limits<std::int64_t>::min()) {
            return false;
        }
        result = -result;
    }
    value = result;
    return true;
}

bool parseLoginStatus(const std::string& payload, DynamicProperty& bag, std::string& why)
{
    // "a|1|b|2|" splits into a, 1, b, 2 and a last "", which is removed, leaving two pairs.
    // Without the final bar the "2" is removed instead and three pieces remain, which fails. An
    // empty payload leaves no pieces and succeeds without setting a pair.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = payload.find('|', start);
        if (bar == std::string::npos) {
            pieces.push_back(payload.substr(start));
            break;
        }
        pieces.push_back(payload.substr(start, bar - start));
        start = bar + 1;
    }
    // Every piece ends in "|": what follows the last one is no piece.
    pieces.pop_back();
    if (pieces.size() % 2 != 0) {
        why = "\"login_status\" has an odd number of pieces";
        return false;
    }
    // All keys are checked before the first one is set, so a refused payload adds nothing to the
    // bag.
    for (std::size_t i = 0; i < pieces.size(); i += 2) {
        if (pieces[i] == "data_type" || pieces[i] == "cas_id") {
            why = "\"login_status\" names the key \"" + pieces[i] + "\"";
            return false;
        }
    }
    for (std::size_t i = 0; i < pieces.size(); i += 2) {
        bag.set(pieces[i], PropertyValue(pieces[i + 1]));
    }
    return true;
}

bool parseNotification(const std::string& json, const Sites& sites, DynamicProperty& bag, std::string& why,
                       std::string* readerErrors)
{
    // The cheap size test comes first, so an oversized text is neither scanned as UTF-8 nor
    // parsed. Exactly 4194304 bytes (4 x 1048576) still pass.
    if (json.size() > kMaxNotificationBytes) {
        why = "longer than " + std::to_string(kMaxNotificationBytes) + " bytes";
        return false;
    }
    if (!SocialText::isValidUtf8(json)) {
        why = "not UTF-8";
        return false;
    }
    Json::Value root;
    if (!parseJson(json, root, why, readerErrors)) {
        return false;
    }
    if (!root.isObject()) {
        why = "not a JSON object";
        return false;
    }
    // "Message" wins when both are present: if it is not an array the notification fails, even if
    // "message" would fit.
    const char* member = root.isMember("Message")   ? "Message"
                         : root.isMember("message") ? "message"
                                                    : nullptr;
    if (!member) {
        why = "no \"Message\" or \"message\"";
        return false;
    }
    const Json::Value& message = root[member];
    if (!message.isArray()) {
        why = std::string("\"") + member + "\" is not an array";
        return false;
    }
    // Missing elements stay "" and those after the third are ignored. An array shorter than three
    // has the kind "" and ends as an unknown kind. ["7", "hi", "messages"] gives "cas_id" 7,
    // "data_type" whisper and "text" hi.
    std::string parts[3];
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        if (i >= message.size()) {
            continue;
        }
        if (!message[i].isString()) {
            why = "element " + std::to_string(i) + " is not text";
            return false;
        }
        parts[i] = message[i].asString();
    }
    const std::string& payload = parts[1];
    const std::string& kind = parts[2];
    DynamicProperty made;
    made.set("cas_id", PropertyValue(parts[0]));
    bool parsed = false;
    if (kind == "profile") {
        // The payload is itself JSON held in a JSON string, so this kind and "request_friend" go
        // through the reader a second time.
        parsed = profileOf(payload, sites, made, why, readerErrors);
    } else if (kind == "login_status") {
        made.set("data_type", PropertyValue("status"));
        parsed = parseLoginStatus(payload, made, why);
    } else if (kind == "timeline") {
        made.set("data_type", PropertyValue("message"));
        made.set("text", PropertyValue(payload));
        parsed = true;
    } else if (kind == "request_friend") {
        parsed = requestOf(payload, made, why, readerErrors);
    } else if (kind == "messages") {
        made.set("data_type", PropertyValue("whisper"));
        made.set("text", PropertyValue(payload));
        parsed = true;
    } else {
        why = "unknown kind \"" + kind + "\"";
        return false;
    }
    if (!parsed || !allTextsValid(made, why)) {
        return false;
    }
    bag = made;
    return true;
}

bool parseRelayed(const DynamicProperty& message, const Sites& sites, DynamicProperty& bag, std::string& why)
{
    using MessageFields::Number;
    using MessageFields::String;
    // check gives an empty text when the fields fit. The kind and the sender are tested first, as
    // the kind decides which further fields are needed.
    why = MessageFields::check(message, {{"1", String}, {"2", String}});
    if (!why.empty()) {
        return false;
    }
    const std::string kind = message.get("1").getString();
    DynamicProperty made;
    made.set("cas_id", message.get("2"));
    if (kind == "profile") {
        why = MessageFields::check(message, {{"3", String}, {"4", Number}});
        if (!why.empty()) {
            return false;
        }
        const PropertyValue& login = message.get("4");
        std::int64_t value = 0;
        if (login.type() == MessageFields::Int) {
            value = login.getInteger();
        } else {
            // Whole numbers only, and only those that fit: a fraction or a huge value says
            // the server sent something else.
            const double seconds = login.getDouble();
            const std::optional<std::int64_t> whole = wholeNumberInRange(seconds);
            // Comparing with the original value refuses fractions: 12.0 gives 12, while 12.5
            // equals no whole number.
            if (!whole || static_cast<double>(*whole) != seconds) {
                why = "field \"4\" is no whole number";
                return false;
            }
            value = *whole;
        }
        made.set("data_type", PropertyValue("profile"));
        made.set("last_login", PropertyValue(static_cast<Integer>(value)));
        made.set("nickname", message.get("3"));
        // No field of the relayed profile is read for a picture, so each one gets the default.
        made.set("avatar", PropertyValue(defaultAvatar(sites)));
    } else if (kind == "login_status") {
        why = MessageFields::check(message, {{"3", String}, {"4", String}});
        if (!why.empty()) {
            return false;
        }
        made.set("data_type", PropertyValue("status"));
        const std::string key = message.get("3").getString();
        const std::string value = message.get("4").getString();
        // An empty value sets no key, yet the notification still succeeds with just "data_type"
        // and "cas_id". The test for taken keys applies only when there is a value to set.
        if (!value.empty()) {
            if (key == "data_type" || key == "cas_id") {
                why = "status key \"" + key + "\" is taken";
                return false;
            }
            made.set(key, PropertyValue(value));
        }
    } else if (kind == "timeline") {
        made.set("data_type", PropertyValue("message"));
        // The "text" key is set even though no field is read for it, so the bag has the same keys
        // as one from the web page.
        made.set("text", PropertyValue(""));
    } else if (kind == "request_friend") {
        why = MessageFields::check(message, {{"3", String}, {"4", String}});
        if (!why.empty()) {
            return false;
        }
        made.set("data_type", PropertyValue("request_friend"));
        // The relayed request is not read for a login time; 0 fills the key that the web page's
        // bag carries.
        made.set("last_login", PropertyValue(static_cast<Integer>(0)));
        made.set("nickname", message.get("3"));
        made.set("request_msg", message.get("4"));
    } else if (kind == "messages") {
        made.set("data_type", PropertyValue("whisper"));
        made.set("text", PropertyValue(""));
    } else {
        why = "unknown kind \"" + kind + "\"";
        return false;
    }
    if (!allTextsValid(made, why)) {
        return false;
    }
    bag = made;
    return true;
}

std::string logLine(const std::string& text)
{
    // Judged on the whole text before the cut, so a character split by the cut does not count as
    // bad input. One bad byte anywhere turns every byte from 0x80 up into "?" below.
    const bool utf8 = SocialText::isValidUtf8(text);
    std::string line = text.size() > 1000 ? text.substr(0, 1000) : text;
    // A cut inside a character leaves its first bytes: those go as well.
    while (utf8 && !line.empty() && !SocialText::isValidUtf8(line)) {
        line.pop_back();
    }
    for (char& c : line) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            c = ' ';
        } else if (u >= 0x80 && !utf8) {
            c = '?';
        }
    }
    return line;
}

std::string validUtf8(const std::string& text)
{
    if (SocialText::isValidUtf8(text)) {
        return text;
    }
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length: 110 means 2, 1110 means 3, 11110 means 4. A
        // continuation byte or an impossible lead gives 0 and is replaced.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length != 0 && i + length <= text.size() && SocialText::isValidUtf8(text.substr(i, length))) {
            out.append(text, i, length);
            i += length;
        } else {
            // Moving on by one byte, not by the expected length, keeps what follows a broken
            // character: in "a", 0xC3, "b" only 0xC3 is replaced and "b" survives.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

double nextReloadDelay(double previous)
{
    // The negated test also catches NaN, which would pass a plain "less than" test and then never
    // become a usable wait.
    if (!(previous >= SnsMessages::kFirstReloadDelay)) {
        return SnsMessages::kFirstReloadDelay;
    }
    // From 0 the waits run 1, 2, 4, 8, 16, 32, then 60 instead of 64, and stay at 60.
    return std::min(previous * 2.0, SnsMessages::kLastReloadDelay);
}

} // namespace SnsRules
