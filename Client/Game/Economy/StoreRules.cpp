/*
 * Turns the store's server messages into calls the page can run, and builds and checks the
 * addresses the store opens. The functions share no state: each works from its arguments alone.
 * Message texts pass through pageText before they enter a JSON array, and payAddress and
 * mayOpenNewWindow both rely on isWebAddress for addresses outside the game's own hosts.
 */
#include "StoreRules.h"

#include "BrowserAddress.h"
#include "KestString.h"
#include "KestUtil.h"
#include "StoreMessages.h"

#include <cstdio>
#include <vector>

namespace StoreRules {

namespace {

// Without arguments the inner array is empty, as in ["resetItem", []].
Json::Value call(const char* function, Json::Value args = Json::Value(Json::arrayValue))
{
    Json::Value pair(Json::arrayValue);
    pair.append(function);
    pair.append(std::move(args));
    return pair;
}

std::string key(const char* name, int index)
{
    return name + std::to_string(index);
}

} // namespace

std::string pageText(const std::string& text)
{
    std::wstring wide;
    Kest::ansiToWide(text.c_str(), wide);
    std::string out;
    Kest::wideToAnsi(wide.c_str(), out);
    return out;
}

Json::Value itemListCalls(const DynamicProperty& message, std::string& fault)
{
    using StoreMessages::kItemFlag;
    using StoreMessages::kItemTexts;
    fault.clear();
    // Every item is checked before the page hears anything: a list that stops half-way
    // would leave the page with part of the catalogue.
    std::vector<Json::Value> withTag;
    std::vector<Json::Value> withoutTag;
    // Indexes start at 1 and the first missing "li" ends the list: with "li1" and "li3" present,
    // item 3 is not read. With no item at all the result is still "resetItem" and "select_tab",
    // not an empty array.
    for (int n = 1; message.isExist(key("li", n)); ++n) {
        Json::Value args(Json::arrayValue);
        for (const char* text : kItemTexts) {
            const std::string name = key(text, n);
            if (!message.isExist(name)) {
                fault = "field \"" + name + "\" is missing";
                return Json::Value(Json::arrayValue);
            }
            const PropertyValue& value = message.get(name);
            // 3 is the type number of a text value, as the fault text below says.
            if (value.type() != 3) {
                fault = "field \"" + name + "\" is not str";
                return Json::Value(Json::arrayValue);
            }
            args.append(pageText(value.getString()));
        }
        args.append(message.isExist(key(kItemFlag, n)));
        // The "ls" text comes last among the texts.
        (args[6].asString().empty() ? withoutTag : withTag).push_back(std::move(args));
    }
    Json::Value calls(Json::arrayValue);
    calls.append(call("resetItem"));
    for (std::vector<Json::Value>* group : {&withTag, &withoutTag}) {
        for (Json::Value& args : *group) {
            calls.append(call("addItem", std::move(args)));
        }
    }
    calls.append(call("select_tab"));
    return calls;
}

Json::Value classList(const DynamicProperty& message)
{
    Json::Value texts(Json::arrayValue);
    for (int n = 1;; ++n) {
        const auto it = message.find(key("l", n));
        if (it == message.end() || it->second.type() != 3) {
            return texts;
        }
        texts.append(pageText(it->second.getString()));
    }
}

std::string resourceLink(const std::string& root, const std::string& path)
{
    return Kest::addTrailingSlash(Kest::AString(root)).getString() + path;
}

std::string percentEncode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and print as FFFFFFE9; as
        // unsigned char it gives "%E9".
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
            u == '.' || u == '_' || u == '~') {
            out += c;
        } else {
            // Room for "%", two digits and the closing zero. A space becomes "%20".
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        }
    }
    return out;
}

std::string defaultPayAddress(const std::string& host, const std::string& accountName)
{
    return "https://" + host + "/pay?game=qor&uid=" + percentEncode(accountName);
}

std::string payAddress(const std::string& configured, const std::string& host, const std::string& accountName)
{
    const std::string address = configured.empty() ? defaultPayAddress(host, accountName) : configured;
    // Checked after the choice, so the default address, built from a host passed in, must pass as
    // well.
    return isWebAddress(address) ? address : std::string();
}

bool mayOpenNewWindow(const std::string& address)
{
    for (const char* own : {"asset://kest_resource/", "asset://web_cache/"}) {
        // Searching from position 0 backwards finds a match at the very start or none: one of
        // these prefixes further along in an address does not count.
        if (address.rfind(own, 0) == 0) {
            return true;
        }
    }
    return isWebAddress(address);
}

} // namespace StoreRules
