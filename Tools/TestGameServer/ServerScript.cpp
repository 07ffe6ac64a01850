#include "ServerScript.h"

#include "TestGameServer.h"

#include "DynamicProperty.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace QorTools {

namespace {

// A ceiling for a failing wait only: a loaded machine may take seconds to load a scene.
constexpr int kDefaultWaitMs = 90000;

bool parseHex(const std::string& text, std::string& out)
{
    out.clear();
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != '\t') {
            digits += c;
        }
    }
    if (digits.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0') {
            return false;
        }
        out += static_cast<char>(value);
    }
    return true;
}

// The bag of a client frame and its number in key "0"; false when the payload is no bag
// or has no number.
bool decodeMessage(const ClientFrame& frame, DynamicProperty& bag, long long& number)
{
    try {
        bag.unmarshalingByteArray(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size());
        if (!bag.isExist("0") || bag.get("0").type() != 1) {
            return false;
        }
        number = bag.get("0").getInteger();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool messageNumber(const ClientFrame& frame, long long& number)
{
    DynamicProperty bag;
    return decodeMessage(frame, bag, number);
}

// The text form of one value as an entry "k|<length>|<type>:<value>|" shows it, without
// the key: "<length>|<type>:<value>|".
std::string valueText(const PropertyValue& value)
{
    DynamicProperty one;
    one.set("k", value);
    std::string entry;
    one.marshaling(entry);
    return entry.substr(std::string("DP:k|").size());
}

// Where the brace opened at `open` closes (braces nest, as "${key}" inside a bag does), or
// npos.
std::size_t closingBrace(const std::string& text, std::size_t open)
{
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{') {
            ++depth;
        } else if (text[i] == '}' && --depth == 0) {
            return i;
        }
    }
    return std::string::npos;
}

using Numbers = std::map<std::string, double>;
using Records = std::map<std::string, DynamicProperty>;
using Texts = std::map<std::string, std::string>;

// What a line is filled for: the message an answer answers and, for "${<n>:<key>}", the latest
// message of each number that the client sent on this connection up to that one (or on any
// connection, for the messages the world keeps); the numbers and records of the connection,
// of the role it plays and of the world ("${=NAME}", "${%NAME}"), which its answers change;
// the world's texts ("${@ID}"). A line outside an answer has no message and may name texts
// only; a line being checked (problems()) has none either, and its placeholders stand for 0.
struct Answering {
    const DynamicProperty* message = nullptr;
    const std::map<long long, DynamicProperty>* latest = nullptr;
    Numbers* numbers = nullptr;
    Numbers* roleNumbers = nullptr; // null before the connection's role joins
    Numbers* world = nullptr;
    Records* records = nullptr;
    Records* roleRecords = nullptr;
    Records* worldRecords = nullptr;
    const Texts* texts = nullptr;
    // Makes the world keep the answered message ("keep"); false, with the error, when the
    // world keeps no message of its number.
    std::function<bool(std::string&)> keep;
    bool inAnswer = false;
    bool checking = false;
    // While checking: whether a number or a record of that name is declared in any scope.
    std::function<bool(const std::string&)> numberDeclared;
    std::function<bool(const std::string&)> recordDeclared;

    // The number of that name, the connection's, the role's or the world's; null when none
    // has it.
    double* number(const std::string& name) const
    {
        for (Numbers* kept : {numbers, roleNumbers, world}) {
            if (kept) {
                const auto found = kept->find(name);
                if (found != kept->end()) {
                    return &found->second;
                }
            }
        }
        return nullptr;
    }
    DynamicProperty* record(const std::string& name) const
    {
        for (Records* kept : {records, roleRecords, worldRecords}) {
            if (kept) {
                const auto found = kept->find(name);
                if (found != kept->end()) {
                    return &found->second;
                }
            }
        }
        return nullptr;
    }
};

bool isNumber(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    std::strtoll(text.c_str(), &end, 10);
    return *end == '\0';
}

// A value as plain text, as a key's name or a text holds it: a text as it is, a number in
// decimal (a whole one without a fraction). False for other kinds.
bool plainText(const PropertyValue& value, std::string& text)
{
    if (value.type() == 1) {
        text = std::to_string(value.getInteger());
        return true;
    }
    if (value.type() == 2) {
        std::ostringstream out;
        out.precision(17);
        out << value.getDouble();
        text = out.str();
        return true;
    }
    if (value.type() == 3) {
        text = value.getString();
        return true;
    }
    return false;
}

bool numberOf(const PropertyValue& value, double& out)
{
    if (value.type() == 1) {
        out = static_cast<double>(value.getInteger());
        return true;
    }
    if (value.type() == 2) {
        out = value.getDouble();
        return true;
    }
    return false;
}

bool placeholderValue(const std::string& name, const Answering& answering, PropertyValue& value,
                      std::string& error);

// The text with each "${...}" in it replaced by that placeholder's plain text: a name made
// of what the client sent ("Skilled/${2}", "ITEMS/${1}"), or a text of the world with the
// numbers it tells. While checking, a placeholder stands for "0". A name cannot hold a "|".
bool fillText(const std::string& text, const Answering& answering, bool name, std::string& out,
              std::string& error)
{
    out.clear();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t open = text.find("${", at);
        if (open == std::string::npos) {
            out.append(text, at, std::string::npos);
            return true;
        }
        out.append(text, at, open - at);
        const std::size_t close = closingBrace(text, open + 1);
        if (close == std::string::npos) {
            error = "a ${ without its }";
            return false;
        }
        const std::string inner = text.substr(open + 2, close - open - 2);
        PropertyValue value(static_cast<Integer>(0));
        if (!placeholderValue(inner, answering, value, error)) {
            return false;
        }
        std::string plain;
        if (!plainText(value, plain) || (name && plain.find('|') != std::string::npos)) {
            error = "the value of " + inner + (name ? " cannot stand in a name" : " is no text");
            return false;
        }
        out += plain;
        at = close + 1;
    }
    return true;
}

bool resolveName(const std::string& text, const Answering& answering, std::string& out, std::string& error)
{
    return fillText(text, answering, true, out, error);
}

bool resolveText(const std::string& text, const Answering& answering, std::string& out, std::string& error)
{
    return fillText(text, answering, false, out, error);
}

// A record's path ("ITEMS/1003", a record and the entries that hold the records inside it)
// split at its slashes.
std::vector<std::string> pathParts(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = path.find('/', from);
        parts.push_back(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) {
            return parts;
        }
        from = slash + 1;
    }
}

// The record at a resolved path. A record inside another that was never written is empty when
// `missingIsEmpty`, an error otherwise; the first part must be a record the script declares.
bool readRecord(const std::string& path, const Answering& answering, DynamicProperty& out, std::string& error,
                bool missingIsEmpty)
{
    const std::vector<std::string> parts = pathParts(path);
    const DynamicProperty* top = answering.record(parts[0]);
    if (!top) {
        error = "no record " + parts[0];
        return false;
    }
    DynamicProperty current = *top;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!current.isExist(parts[i])) {
            if (missingIsEmpty) {
                out = DynamicProperty();
                return true;
            }
            error = "no record " + path;
            return false;
        }
        const PropertyValue& inner = current.get(parts[i]);
        DynamicProperty next;
        if (inner.type() != 3 || inner.data().size() < 2) {
            error = path + " is no record";
            return false;
        }
        try {
            next.unmarshalingByteArray(inner.data().data(), inner.data().size());
        } catch (const std::exception&) {
            error = path + " is no record";
            return false;
        }
        current = std::move(next);
    }
    out = std::move(current);
    return true;
}

// Writes the record at a resolved path, making the records inside others that it needs.
bool writeRecord(const std::string& path, const Answering& answering, const DynamicProperty& value,
                 std::string& error)
{
    const std::vector<std::string> parts = pathParts(path);
    if (parts.size() == 1) {
        DynamicProperty* top = answering.record(parts[0]);
        if (!top) {
            error = "no record " + parts[0];
            return false;
        }
        *top = value;
        return true;
    }
    const std::string outer = path.substr(0, path.rfind('/'));
    DynamicProperty holder;
    if (!readRecord(outer, answering, holder, error, true)) {
        return false;
    }
    ByteArray bytes;
    value.marshalingByteArray(bytes);
    holder.set(parts.back(), PropertyValue(std::string(bytes.begin(), bytes.end())));
    return writeRecord(outer, answering, holder, error);
}

// "%PATH:key" split into the resolved path and the key (which may hold slashes: "Skilled/A2").
bool recordReference(const std::string& reference, const Answering& answering, std::string& path,
                     std::string& key, std::string& error)
{
    std::string resolved;
    if (!resolveName(reference.substr(1), answering, resolved, error)) {
        return false;
    }
    const std::size_t colon = resolved.find(':');
    path = resolved.substr(0, colon);
    key = colon == std::string::npos ? std::string() : resolved.substr(colon + 1);
    if (path.empty() || (colon != std::string::npos && key.empty())) {
        error = "no record named in " + reference;
        return false;
    }
    return true;
}

// While checking, whether a reference's record (the first part of its path, unless a
// placeholder makes it) is declared.
bool recordNameDeclared(const std::string& reference, const Answering& answering, std::string& error)
{
    const std::string path = reference.substr(1, reference.find_first_of(":/") - 1);
    if (path.find("${") != std::string::npos || !answering.recordDeclared || answering.recordDeclared(path)) {
        return true;
    }
    error = "no record " + path;
    return false;
}

// A number named by NAME (the connection's, the role's or the world's) or "%PATH:key" (a
// number in a record).
bool readNumber(const std::string& reference, const Answering& answering, double& out, std::string& error)
{
    if (reference.empty() || reference[0] != '%') {
        const double* found = answering.number(reference);
        if (!found) {
            error = "no number " + reference;
            return false;
        }
        out = *found;
        return true;
    }
    std::string path;
    std::string key;
    DynamicProperty record;
    if (!recordReference(reference, answering, path, key, error) || key.empty() ||
        !readRecord(path, answering, record, error, false)) {
        if (error.empty()) {
            error = reference + " names no key";
        }
        return false;
    }
    if (!record.isExist(key) || !numberOf(record.get(key), out)) {
        error = "no number " + reference.substr(1);
        return false;
    }
    return true;
}

bool writeNumber(const std::string& reference, const Answering& answering, double value, std::string& error)
{
    if (reference.empty() || reference[0] != '%') {
        double* found = answering.number(reference);
        if (!found) {
            error = "no number " + reference;
            return false;
        }
        *found = value;
        return true;
    }
    std::string path;
    std::string key;
    DynamicProperty record;
    if (!recordReference(reference, answering, path, key, error) || key.empty() ||
        !readRecord(path, answering, record, error, true)) {
        if (error.empty()) {
            error = reference + " names no key";
        }
        return false;
    }
    // A whole number kept as an integer stays one.
    if (record.isExist(key) && record.get(key).type() == 1) {
        record.set(key, PropertyValue(static_cast<Integer>(std::llround(value))));
    } else {
        record.set(key, PropertyValue(value));
    }
    return writeRecord(path, answering, record, error);
}

// The value a placeholder names: "key" of the answered message, "<n>:key" of the client's
// latest message n, "=NAME" a number, "%PATH" a record (as a nested bag travels) and
// "%PATH:key" a value in it, "@ID" a text of the world, "now" the clock. Placeholders inside
// a name are filled first. False, with the error, when there is no such value.
bool placeholderValue(const std::string& written, const Answering& answering, PropertyValue& value,
                      std::string& error)
{
    if (!written.empty() && written[0] == '@') {
        const std::string id = written.substr(1);
        const auto found = answering.texts ? answering.texts->find(id) : Texts::const_iterator();
        if (!answering.texts || found == answering.texts->end()) {
            error = "no text " + id;
            return false;
        }
        // A text may hold placeholders itself, each language where its words put them: "Stamina
        // potions left: ${=POTIONS}".
        std::string text = found->second;
        if (text.find("${") != std::string::npos && !answering.checking &&
            !resolveText(found->second, answering, text, error)) {
            return false;
        }
        value = PropertyValue(text);
        return true;
    }
    if (!answering.inAnswer) {
        error = "a ${key} outside an answer";
        return false;
    }
    if (answering.checking) {
        // What the placeholder names is known only when it plays; a number or a record
        // that no declaration makes never is.
        value = PropertyValue(static_cast<Integer>(0));
        if (!written.empty() && written[0] == '%') {
            return recordNameDeclared(written, answering, error);
        }
        if (written.size() > 1 && written[0] == '=' && written[1] != '%' &&
            written.find("${") == std::string::npos && answering.numberDeclared &&
            !answering.numberDeclared(written.substr(1))) {
            error = "no number " + written.substr(1);
            return false;
        }
        return true;
    }
    std::string name = written;
    if (name[0] != '%' && name.find("${") != std::string::npos &&
        !resolveName(written, answering, name, error)) {
        return false;
    }
    if (name.compare(0, 3, "now") == 0) {
        // The server's clock in seconds, moved by the seconds that follow ("now+3725"): an
        // auction's end, a countdown, as the client's clock reads them.
        double offset = 0.0;
        if (name.size() > 3) {
            std::istringstream in(name.substr(3));
            std::string rest;
            if ((name[3] != '+' && name[3] != '-') || !(in >> offset) || (in >> rest)) {
                error = "no time " + name;
                return false;
            }
        }
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        value = PropertyValue(
            static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(since).count()) + offset);
        return true;
    }
    if (name[0] == '=') {
        double number = 0.0;
        if (!readNumber(name.substr(1), answering, number, error)) {
            return false;
        }
        value = PropertyValue(number);
        return true;
    }
    if (name[0] == '%') {
        std::string path;
        std::string key;
        DynamicProperty record;
        if (!recordReference(name, answering, path, key, error) ||
            !readRecord(path, answering, record, error, !key.empty())) {
            return false;
        }
        if (key.empty()) {
            ByteArray bytes;
            record.marshalingByteArray(bytes);
            value = PropertyValue(std::string(bytes.begin(), bytes.end()));
            return true;
        }
        if (!record.isExist(key)) {
            error = "the record " + path + " has no key " + key;
            return false;
        }
        value = record.get(key);
        return true;
    }
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos && isNumber(name.substr(0, colon))) {
        const long long number = std::strtoll(name.c_str(), nullptr, 10);
        const std::string key = name.substr(colon + 1);
        const auto found = answering.latest->find(number);
        if (found == answering.latest->end()) {
            error = "the client sent no message " + std::to_string(number);
            return false;
        }
        if (!found->second.isExist(key)) {
            error = "the client's message " + std::to_string(number) + " has no key " + key;
            return false;
        }
        value = found->second.get(key);
        return true;
    }
    if (!answering.message->isExist(name)) {
        error = "the message has no key " + name;
        return false;
    }
    value = answering.message->get(name);
    return true;
}

// The values of every numbered key of a message, from "1" up while they follow each other
// ("${*}" of the answered message, "${<n>:*}" of the latest message n): a list the client
// sends, such as the characters it lines up.
bool numberedValues(const std::string& name, const Answering& answering, std::vector<PropertyValue>& out,
                    std::string& error)
{
    const DynamicProperty* message = answering.message;
    if (name != "*") {
        const long long number = std::strtoll(name.c_str(), nullptr, 10);
        const auto found = answering.latest->find(number);
        if (found == answering.latest->end()) {
            error = "the client sent no message " + std::to_string(number);
            return false;
        }
        message = &found->second;
    }
    for (int n = 1; message->isExist(std::to_string(n)); ++n) {
        out.push_back(message->get(std::to_string(n)));
    }
    return true;
}

bool isNumberedList(const std::string& name)
{
    return name == "*" || (name.size() > 2 && name.compare(name.size() - 2, 2, ":*") == 0 &&
                           isNumber(name.substr(0, name.size() - 2)));
}

// The amount of an add or a set: a number, or "${key}" / "-${key}", the number the answered
// message holds under that key (a bid takes what the player bid), or any other placeholder's
// number ("${=NAME}", "${<n>:<key>}", "${%PATH:key}"). While checking a placeholder stands
// for 0. False, with the error, when the word is neither or the value is no number.
bool addAmount(const std::string& word, const Answering* answering, double& amount, std::string& error)
{
    const bool negative = word.size() > 1 && word[0] == '-' && word[1] == '$';
    const std::string placeholder = negative ? word.substr(1) : word;
    if (placeholder.size() > 3 && placeholder.compare(0, 2, "${") == 0 && placeholder.back() == '}') {
        PropertyValue value(0.0);
        if (answering && !answering->checking &&
            !placeholderValue(placeholder.substr(2, placeholder.size() - 3), *answering, value, error)) {
            return false;
        }
        if (!numberOf(value, amount)) {
            error = "the amount " + word + " is no number";
            return false;
        }
        amount = negative ? -amount : amount;
        return true;
    }
    std::istringstream in(word);
    std::string rest;
    return (in >> amount) && !(in >> rest);
}

// The end of a text value written in quotes that opens at `open`: its closing quote, the
// first one followed by "|" that no backslash escapes.
std::size_t closingQuote(const std::string& text, std::size_t open)
{
    for (std::size_t at = open + 1; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '"' && at + 1 < text.size() && text[at + 1] == '|') {
            return at;
        }
    }
    return std::string::npos;
}

// A text written in quotes: "\n" a line break, "\\" and "\"" the character, and each
// "${...}" the placeholder's plain text.
bool quotedText(const std::string& written, const Answering& answering, std::string& out, std::string& error)
{
    out.clear();
    for (std::size_t at = 0; at < written.size(); ++at) {
        const char c = written[at];
        if (c == '\\' && at + 1 < written.size()) {
            const char next = written[++at];
            out += next == 'n' ? '\n' : next;
        } else if (c == '$' && written.compare(at, 2, "${") == 0) {
            const std::size_t close = closingBrace(written, at + 1);
            if (close == std::string::npos) {
                error = "a ${ without its }";
                return false;
            }
            const std::string name = written.substr(at + 2, close - at - 2);
            PropertyValue value(static_cast<Integer>(0));
            if (!placeholderValue(name, answering, value, error)) {
                return false;
            }
            std::string plain;
            if (!plainText(value, plain)) {
                error = "the value of " + name + " is no text";
                return false;
            }
            out += plain;
            at = close;
        } else {
            out += c;
        }
    }
    return true;
}

bool fillEntries(const std::string& text, std::size_t from, std::size_t end, const Answering& answering,
                 std::string& out, std::string& error);

// The value written at `at` (up to its closing "|" before `end`) in the text form ("<length>|
// <type>:<value>"), and where the next entry starts. False, with the error, when the value is
// written wrong; "" with `raw` set when it is no form this knows, to be left as it stands.
bool fillValue(const std::string& text, std::size_t at, std::size_t end, const Answering& answering,
               std::string& out, std::size_t& next, bool& raw, std::string& error)
{
    raw = false;
    if (text.compare(at, 2, "${") == 0) {
        const std::size_t close = closingBrace(text, at + 1);
        if (close == std::string::npos || close + 1 >= end || text[close + 1] != '|') {
            error = "a ${ without its }|";
            return false;
        }
        PropertyValue value(static_cast<Integer>(0));
        if (!placeholderValue(text.substr(at + 2, close - at - 2), answering, value, error)) {
            return false;
        }
        out = valueText(value);
        next = close + 2;
        return true;
    }
    if (text[at] == '{') {
        const std::size_t close = closingBrace(text, at);
        if (close == std::string::npos || close + 1 >= end || text[close + 1] != '|') {
            error = "a nested bag without its }|";
            return false;
        }
        std::string entries;
        if (!fillEntries(text, at + 1, close, answering, entries, error)) {
            return false;
        }
        DynamicProperty bag;
        try {
            bag.unmarshaling("DP:" + entries);
        } catch (const std::exception& e) {
            error = std::string("a nested bag does not decode: ") + e.what();
            return false;
        }
        ByteArray bytes;
        bag.marshalingByteArray(bytes);
        out = valueText(PropertyValue(std::string(bytes.begin(), bytes.end())));
        next = close + 2;
        return true;
    }
    if (text[at] == '[') {
        const std::size_t close = text.find("]|", at + 1);
        if (close == std::string::npos || close >= end) {
            error = "a vector without its ]|";
            return false;
        }
        std::string items = "VEC:";
        for (std::size_t item = at + 1; item < close;) {
            const std::size_t stop =
                text.compare(item, 2, "${") == 0 ? closingBrace(text, item + 1) : std::string::npos;
            if (stop == std::string::npos || stop > close) {
                error = "a vector holds placeholders only";
                return false;
            }
            const std::string name = text.substr(item + 2, stop - item - 2);
            std::vector<PropertyValue> values;
            if (isNumberedList(name)) {
                if (!answering.checking &&
                    !numberedValues(name.substr(0, name.find(':')), answering, values, error)) {
                    return false;
                }
            } else {
                values.emplace_back(static_cast<Integer>(0));
                if (!placeholderValue(name, answering, values.back(), error)) {
                    return false;
                }
            }
            for (const PropertyValue& value : values) {
                items += valueText(value);
            }
            item = stop + 1;
        }
        out = valueText(PropertyValue(items));
        next = close + 2;
        return true;
    }
    if (text[at] == '"') {
        const std::size_t close = closingQuote(text, at);
        if (close == std::string::npos || close >= end) {
            error = "a text without its closing \"|";
            return false;
        }
        std::string plain;
        if (!quotedText(text.substr(at + 1, close - at - 1), answering, plain, error)) {
            return false;
        }
        out = valueText(PropertyValue(plain));
        next = close + 2;
        return true;
    }
    if (text.compare(at, 4, "int:") == 0 || text.compare(at, 4, "flt:") == 0 ||
        text.compare(at, 4, "str:") == 0) {
        const std::size_t bar = text.find('|', at);
        if (bar == std::string::npos || bar >= end) {
            raw = true;
            return true;
        }
        const std::string value = text.substr(at, bar - at);
        out = std::to_string(value.size()) + "|" + value + "|";
        next = bar + 1;
        return true;
    }
    // The text form as the property bag writes it: a length, then that many bytes.
    std::size_t digits = at;
    while (digits < end && std::isdigit(static_cast<unsigned char>(text[digits]))) {
        ++digits;
    }
    if (digits > at && digits < end && text[digits] == '|') {
        // As the bag reads it: the value runs to a "|", and on past each further "|" while
        // it is shorter than its length says (a "|" inside the value).
        const std::size_t length = std::strtoull(text.c_str() + at, nullptr, 10);
        std::size_t valueEnd = text.find('|', digits + 1);
        while (valueEnd != std::string::npos && valueEnd < end && valueEnd - digits - 1 < length) {
            valueEnd = text.find('|', valueEnd + 1);
        }
        if (valueEnd != std::string::npos && valueEnd < end) {
            out = text.substr(at, valueEnd + 1 - at);
            next = valueEnd + 1;
            return true;
        }
    }
    raw = true;
    return true;
}

// The entries of a bag's text form between `from` and `end` ("key|value|..."), each value
// made the text form the property bag reads, each "%{PATH}|" where a key would stand made
// the entries of that record. What does not read as an entry is left as it stands, for the
// bag's own reading to refuse.
bool fillEntries(const std::string& text, std::size_t from, std::size_t end, const Answering& answering,
                 std::string& out, std::string& error)
{
    out.clear();
    std::size_t at = from;
    while (at < end) {
        if (text.compare(at, 2, "%{") == 0) {
            const std::size_t close = closingBrace(text, at + 1);
            if (close == std::string::npos || close + 1 >= end || text[close + 1] != '|') {
                error = "the entries of a record without their }|";
                return false;
            }
            const std::string reference = "%" + text.substr(at + 2, close - at - 2);
            if (answering.checking || !answering.inAnswer) {
                if (!answering.inAnswer) {
                    error = "a ${key} outside an answer";
                    return false;
                }
                if (!recordNameDeclared(reference, answering, error)) {
                    return false;
                }
            } else {
                std::string path;
                std::string key;
                DynamicProperty record;
                if (!recordReference(reference, answering, path, key, error) ||
                    !readRecord(path, answering, record, error, true)) {
                    return false;
                }
                std::string entries;
                record.marshaling(entries);
                out += entries.substr(3);
            }
            at = close + 2;
            continue;
        }
        // The key, which may hold placeholders.
        std::size_t bar = at;
        while (bar < end && text[bar] != '|') {
            if (text.compare(bar, 2, "${") == 0) {
                const std::size_t close = closingBrace(text, bar + 1);
                if (close == std::string::npos || close >= end) {
                    error = "a ${ without its }";
                    return false;
                }
                bar = close;
            }
            ++bar;
        }
        if (bar >= end) {
            out.append(text, at, end - at);
            return true;
        }
        std::string key;
        if (!resolveName(text.substr(at, bar - at), answering, key, error)) {
            return false;
        }
        std::string value;
        std::size_t next = 0;
        bool raw = false;
        if (!fillValue(text, bar + 1, end, answering, value, next, raw, error)) {
            return false;
        }
        if (raw) {
            out += key;
            out.append(text, bar, end - bar);
            return true;
        }
        out += key + "|" + value;
        at = next;
    }
    return true;
}

// A bag line's text ("DP:" and its entries) in the form the property bag reads.
bool fillPlaceholders(const std::string& text, const Answering& answering, std::string& out,
                      std::string& error)
{
    if (text.compare(0, 3, "DP:") != 0) {
        out = text;
        return true;
    }
    std::string entries;
    if (!fillEntries(text, 3, text.size(), answering, entries, error)) {
        return false;
    }
    out = "DP:" + entries;
    return true;
}

bool sendBag(TestGameServer& server, const std::string& rest, const Answering& answering, std::string& error)
{
    std::istringstream args(rest);
    int flag = 0;
    args >> flag;
    std::string body;
    std::getline(args >> std::ws, body);
    std::string filled;
    if (!fillPlaceholders(body, answering, filled, error)) {
        return false;
    }
    DynamicProperty bag;
    bag.unmarshaling(filled);
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    if (!server.sendFrame(static_cast<std::uint8_t>(flag), std::string(bytes.begin(), bytes.end()))) {
        error = "not sent: the client is gone";
        return false;
    }
    return true;
}

// Waits for the next message `number` among the frames from `cursor` on, and moves the
// cursor past it.
bool waitForMessage(TestGameServer& server, long long number, int timeoutMs, std::size_t& cursor)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::vector<ClientFrame> frames = server.received();
        for (; cursor < frames.size(); ++cursor) {
            long long got = 0;
            if (messageNumber(frames[cursor], got) && got == number) {
                ++cursor;
                return true;
            }
        }
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || !server.waitForFrameAfter(frames.size(), static_cast<int>(left))) {
            return false;
        }
    }
}

// The number a condition's value names: a number as written, or a placeholder's number
// ("${key}", "${<n>:<key>}", "${=OTHER}", "${%PATH:key}"). False when there is none.
bool conditionNumber(const std::string& text, const Answering& answering, double& out)
{
    if (text.size() > 3 && text.compare(0, 2, "${") == 0 && text.back() == '}') {
        PropertyValue value(0.0);
        std::string unused;
        if (!placeholderValue(text.substr(2, text.size() - 3), answering, value, unused)) {
            return false;
        }
        return numberOf(value, out);
    }
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

// "key=value" of an "on" or "if" line: the answered message's key holds that value, a number
// as a number (whether the client sent it as an integer or a double), a text as the text;
// "<n>:key=value" asks it of the client's latest message n instead (the role it joined with);
// "*=value" (or "<n>:*=value") holds when any numbered key of the message holds it (a list the
// client sends); "key!=value" holds where "key=value" does not (a gift names someone: "3!=").
// "=NAME<op>value" compares the number NAME (or a number in a record, "=%PATH:key") with the
// value (a number, or a placeholder's number) by one of <, <=, >, >=, = and !=: the gold
// against a price.
struct Condition {
    std::string key; // for a comparison, the number's name
    std::string value;
    std::string comparison; // empty for "key=value"
    bool negated = false;   // "key!=value"

    // A comparison "=NAME<op>value" read from the text after its '='; false when it is none.
    static bool readComparison(const std::string& text, Condition& out)
    {
        std::size_t at = 0;
        if (text.compare(0, 2, "${") == 0) {
            // A value of the message, or any placeholder's number: "=${3}>0" holds when the
            // message has a key 3 above 0.
            const std::size_t close = closingBrace(text, 1);
            if (close == std::string::npos) {
                return false;
            }
            at = close + 1;
        } else if (!text.empty() && text[0] == '%') {
            // A record's number: its path runs to the operator, past the placeholders in it.
            at = 1;
            while (at < text.size() && std::string("<>=!").find(text[at]) == std::string::npos) {
                if (text.compare(at, 2, "${") == 0) {
                    const std::size_t close = closingBrace(text, at + 1);
                    if (close == std::string::npos) {
                        return false;
                    }
                    at = close + 1;
                } else {
                    ++at;
                }
            }
            if (at <= 1) {
                return false;
            }
        } else {
            while (at < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_')) {
                ++at;
            }
            if (at == 0 || std::isdigit(static_cast<unsigned char>(text[0]))) {
                return false;
            }
        }
        for (const char* op : {"<=", ">=", "!=", "<", ">", "="}) {
            const std::size_t length = std::char_traits<char>::length(op);
            if (text.compare(at, length, op) == 0 && text.size() > at + length) {
                out.key = text.substr(0, at);
                out.comparison = op;
                out.value = text.substr(at + length);
                return true;
            }
        }
        return false;
    }

    bool holds(const Answering& answering) const
    {
        if (comparison.empty()) {
            return negated != holdsValue(answering);
        }
        double held = 0.0;
        double wanted = 0.0;
        std::string unused;
        const bool read = key.compare(0, 2, "${") == 0 ? conditionNumber(key, answering, held)
                                                       : readNumber(key, answering, held, unused);
        if (!read || !conditionNumber(value, answering, wanted)) {
            return false;
        }
        return comparison == "<"    ? held < wanted
               : comparison == "<=" ? held <= wanted
               : comparison == ">"  ? held > wanted
               : comparison == ">=" ? held >= wanted
               : comparison == "="  ? held == wanted
                                    : held != wanted;
    }

    bool matches(const PropertyValue& held) const
    {
        if (held.type() == 3) {
            return held.getString() == value;
        }
        char* end = nullptr;
        const double wanted = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0') {
            return false;
        }
        return held.type() == 1 ? static_cast<double>(held.getInteger()) == wanted
                                : held.getDouble() == wanted;
    }

    // Whether the key holds the value, for "key=value" and "key!=value".
    bool holdsValue(const Answering& answering) const
    {
        const DynamicProperty* message = answering.message;
        std::string name = key;
        const std::size_t colon = key.find(':');
        if (colon != std::string::npos && isNumber(key.substr(0, colon))) {
            const auto found = answering.latest->find(std::strtoll(key.c_str(), nullptr, 10));
            if (found == answering.latest->end()) {
                return false;
            }
            message = &found->second;
            name = key.substr(colon + 1);
        }
        if (name == "*") {
            for (int n = 1; message->isExist(std::to_string(n)); ++n) {
                if (matches(message->get(std::to_string(n)))) {
                    return true;
                }
            }
            return false;
        }
        return message->isExist(name) && matches(message->get(name));
    }
};

// The conditions that follow an "on" line's number or an "if"; false when a word is none.
bool readConditions(std::istringstream& in, std::vector<Condition>& out)
{
    for (std::string condition; in >> condition;) {
        Condition read;
        const std::size_t equals = condition.find('=');
        if (equals == 0 && Condition::readComparison(condition.substr(1), read)) {
            out.push_back(read);
            continue;
        }
        if (equals == 0 || equals == std::string::npos) {
            return false;
        }
        const bool negated = condition[equals - 1] == '!';
        if (negated && equals == 1) {
            return false;
        }
        out.push_back(
            {condition.substr(0, negated ? equals - 1 : equals), condition.substr(equals + 1), "", negated});
    }
    return true;
}

// A record's changed entries for "merge": a nested bag written in the line ("{key|value|...}")
// or a placeholder's record ("${%PATH}").
bool mergedEntries(const std::string& written, const Answering& answering, DynamicProperty& out,
                   std::string& error)
{
    if (written.size() >= 2 && written[0] == '{' && written.back() == '}' &&
        closingBrace(written, 0) == written.size() - 1) {
        std::string entries;
        if (!fillEntries(written, 1, written.size() - 1, answering, entries, error)) {
            return false;
        }
        try {
            out.unmarshaling("DP:" + entries);
        } catch (const std::exception& e) {
            error = std::string("the entries do not decode: ") + e.what();
            return false;
        }
        return true;
    }
    if (written.size() > 3 && written.compare(0, 2, "${") == 0 &&
        closingBrace(written, 1) == written.size() - 1) {
        PropertyValue value(static_cast<Integer>(0));
        if (!placeholderValue(written.substr(2, written.size() - 3), answering, value, error)) {
            return false;
        }
        if (answering.checking) {
            return true;
        }
        if (value.type() != 3 || value.data().size() < 2) {
            error = written + " is no record";
            return false;
        }
        try {
            out.unmarshalingByteArray(value.data().data(), value.data().size());
        } catch (const std::exception&) {
            error = written + " is no record";
            return false;
        }
        return true;
    }
    error = "merge takes a record and {entries} or ${%RECORD}";
    return false;
}

// "merge PATH {entries}" sets those entries of the record (making a record inside another
// when the path names one not yet written); "clear PATH" empties it.
bool changeRecord(const std::string& command, const std::string& rest, const Answering& answering,
                  std::string& error)
{
    std::istringstream args(rest);
    std::string target;
    args >> target;
    std::string written;
    std::getline(args >> std::ws, written);
    if (target.empty() || (command == "merge") == written.empty()) {
        error =
            command == "merge" ? "merge takes a record and {entries} or ${%RECORD}" : "clear takes a record";
        return false;
    }
    if (answering.checking) {
        DynamicProperty unused;
        return recordNameDeclared("%" + target, answering, error) &&
               (command != "merge" || mergedEntries(written, answering, unused, error));
    }
    std::string path;
    std::string key;
    if (!recordReference("%" + target, answering, path, key, error)) {
        return false;
    }
    if (!key.empty()) {
        error = command + " takes a record, not a key";
        return false;
    }
    DynamicProperty record;
    if (command == "merge") {
        DynamicProperty entries;
        if (!readRecord(path, answering, record, error, true) ||
            !mergedEntries(written, answering, entries, error)) {
            return false;
        }
        for (const auto& entry : entries) {
            record.set(entry.first, entry.second);
        }
    }
    return writeRecord(path, answering, record, error);
}

// One line of the script. In an answer, `answering` carries the message it answers (waits
// are not played there, so the cursor is the answer's own); elsewhere it carries the
// world's texts only.
bool runLine(TestGameServer& server, const std::string& line, std::size_t& cursor, std::string& error,
             const Answering& answering)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command.empty() || command[0] == '#') {
        return true;
    }
    std::string rest;
    std::getline(in >> std::ws, rest);
    try {
        if (command == "bag") {
            if (!sendBag(server, rest, answering, error)) {
                return false;
            }
        } else if (command == "hex") {
            std::istringstream args(rest);
            int flag = 0;
            args >> flag;
            std::string body;
            std::getline(args >> std::ws, body);
            std::string payload;
            if (!parseHex(body, payload)) {
                error = "bad hex";
                return false;
            }
            if (!server.sendFrame(static_cast<std::uint8_t>(flag), payload)) {
                error = "not sent: the client is gone";
                return false;
            }
        } else if (command == "raw") {
            std::string bytes;
            if (!parseHex(rest, bytes)) {
                error = "bad hex";
                return false;
            }
            server.sendRaw(Bytes(bytes.begin(), bytes.end()));
        } else if (command == "wait") {
            std::istringstream args(rest);
            long long number = 0;
            int timeoutMs = kDefaultWaitMs;
            if (!(args >> number)) {
                error = "no message number";
                return false;
            }
            args >> timeoutMs;
            if (!waitForMessage(server, number, timeoutMs, cursor)) {
                error = "the client sent no message " + std::to_string(number) + " within " +
                        std::to_string(timeoutMs) + " ms";
                return false;
            }
        } else if ((command == "add" || command == "set") && answering.inAnswer) {
            std::istringstream args(rest);
            std::string name;
            std::string amountText;
            double amount = 0.0;
            if (!(args >> name >> amountText) || !addAmount(amountText, &answering, amount, error)) {
                if (error.empty()) {
                    error = command + " takes a name and an amount";
                }
                return false;
            }
            double held = 0.0;
            if (command == "add" && !readNumber(name, answering, held, error)) {
                return false;
            }
            if (!writeNumber(name, answering, held + amount, error)) {
                return false;
            }
        } else if ((command == "merge" || command == "clear") && answering.inAnswer) {
            if (!changeRecord(command, rest, answering, error)) {
                return false;
            }
        } else if (command == "keep" && answering.inAnswer) {
            if (!answering.keep(error)) {
                return false;
            }
        } else if (command == "session") {
            server.deriveSessionKey(rest);
        } else if (command == "startup") {
            server.useStartupKey();
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
        } else if (command == "close") {
            server.closeClient();
        } else if (command == "reset") {
            server.resetClient();
        } else {
            error = "unknown command";
            return false;
        }
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

struct Line {
    std::string text;
    std::string where; // "line 3", or "chat.txt line 3" for an included line
};

std::string firstWord(const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    return word;
}

// What is wrong with a line as it stands ("" when nothing is): the checks of problems(),
// made with an Answering that checks.
std::string lineProblem(const std::string& line, const Answering& checking)
{
    const bool inAnswer = checking.inAnswer;
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command.empty() || command[0] == '#') {
        return std::string();
    }
    std::string rest;
    std::getline(in >> std::ws, rest);
    std::istringstream args(rest);
    std::string first;
    args >> first;
    if (command == "bag") {
        std::string body;
        std::getline(args >> std::ws, body);
        std::string filled;
        std::string error;
        if (!isNumber(first) || !fillPlaceholders(body, checking, filled, error)) {
            return error.empty() ? "no flag" : error;
        }
        try {
            DynamicProperty bag;
            bag.unmarshaling(filled);
        } catch (const std::exception& e) {
            return std::string("the bag does not decode: ") + e.what();
        }
        return std::string();
    }
    if (command == "hex" || command == "raw") {
        std::string body = rest;
        if (command == "hex") {
            if (!isNumber(first)) {
                return "no flag";
            }
            std::getline(args >> std::ws, body);
        }
        std::string bytes;
        return parseHex(body, bytes) ? std::string() : "bad hex";
    }
    if (command == "wait" || command == "sleep") {
        return isNumber(first) ? std::string() : "no number";
    }
    if (command == "add" || command == "set") {
        std::istringstream words(rest);
        std::string name;
        std::string amountText;
        double amount = 0.0;
        std::string ignored;
        if (!inAnswer) {
            return std::string(command == "add" ? "an add" : "a set") + " outside an answer";
        }
        if (!(words >> name >> amountText) || !addAmount(amountText, &checking, amount, ignored)) {
            return command + " takes a name and an amount";
        }
        std::string error;
        if (!name.empty() && name[0] == '%' && !recordNameDeclared(name, checking, error)) {
            return error;
        }
        return std::string();
    }
    if (command == "merge" || command == "clear") {
        if (!inAnswer) {
            return std::string(command == "merge" ? "a merge" : "a clear") + " outside an answer";
        }
        std::string error;
        return changeRecord(command, rest, checking, error) ? std::string() : error;
    }
    if (command == "session" || command == "startup" || command == "close" || command == "reset") {
        return std::string();
    }
    if (command == "keep") {
        return inAnswer ? std::string() : "a keep outside an answer";
    }
    return "unknown command";
}

// A bag line with each "|${NAME}|" of a defined name replaced by the name's text as a
// text value; other placeholders stay for the answer to fill.
std::string fillDefinedNames(const std::string& line, const std::map<std::string, std::string>& defines)
{
    if (firstWord(line) != "bag" || defines.empty()) {
        return line;
    }
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t open = line.find("|${", from);
        const std::size_t close = open == std::string::npos ? open : line.find("}|", open + 3);
        if (close == std::string::npos) {
            out.append(line, from, std::string::npos);
            return out;
        }
        const auto found = defines.find(line.substr(open + 3, close - open - 3));
        if (found == defines.end()) {
            out.append(line, from, close + 2 - from);
        } else {
            DynamicProperty one;
            one.set("k", PropertyValue(found->second));
            std::string entry;
            one.marshaling(entry);
            out.append(line, from, open + 1 - from);
            out += entry.substr(std::string("DP:k|").size());
        }
        from = close + 2;
    }
}

// A bag line with every "${NAME}" of a defined name that is no whole value (inside a quoted
// text) replaced by the name's text as it stands.
std::string fillDefinedTexts(const std::string& line, const std::map<std::string, std::string>& defines)
{
    if (firstWord(line) != "bag" && firstWord(line) != "merge") {
        return line;
    }
    std::string out = line;
    for (const auto& [name, text] : defines) {
        const std::string placeholder = "${" + name + "}";
        for (std::size_t at = out.find(placeholder); at != std::string::npos;
             at = out.find(placeholder, at + text.size())) {
            out.replace(at, placeholder.size(), text);
        }
    }
    return out;
}

// A text of the texts file as written: "\n" a line break, "\t" a tab, "\\" a backslash.
std::string unescapeText(const std::string& written)
{
    std::string text;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\\' && i + 1 < written.size()) {
            const char next = written[++i];
            text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            text += written[i];
        }
    }
    return text;
}

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) {
            return fields;
        }
        from = tab + 1;
    }
}

// Reads the lines of a script with its includes, each with where it came from, and the
// world's texts in the language the defines name.
class Loader {
public:
    explicit Loader(const std::map<std::string, std::string>& names) : defines(names)
    {
        // The language the texts are in, which a line may name too ("${LANGUAGE}").
        const auto language = defines.find("LANGUAGE");
        if (language != defines.end()) {
            this->language = language->second;
        } else {
            defines["LANGUAGE"] = this->language;
        }
    }

    void addLines(const std::vector<std::string>& lines, const std::string& folder, const std::string& name)
    {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string where =
                (name.empty() ? std::string() : name + " ") + "line " + std::to_string(i + 1);
            const std::string command = firstWord(lines[i]);
            if (command == "include") {
                include(lines[i], folder, where);
            } else if (command == "texts") {
                readTexts(lines[i], folder, where);
            } else {
                out.push_back({fillDefinedTexts(fillDefinedNames(lines[i], defines), defines), where});
            }
        }
    }

    std::vector<Line> out;
    std::vector<std::string> errors;
    // The files being read, for include loops.
    std::vector<std::string> open;
    Texts texts;
    std::string language = "ENG";

private:
    // The file a line names: relative to the folder of its script, "${NAME}/file" under a
    // defined folder, or absolute. Empty, with the error kept, when a folder is not defined.
    std::string resolve(const std::string& path, const std::string& folder, const std::string& line,
                        const std::string& where)
    {
        if (path.compare(0, 2, "${") == 0) {
            const std::size_t close = path.find('}');
            const std::string name = close == std::string::npos ? std::string() : path.substr(2, close - 2);
            const auto found = defines.find(name);
            if (close == std::string::npos || found == defines.end()) {
                errors.push_back(where + ": " + line + ": no folder is defined as " + name);
                return std::string();
            }
            return found->second + path.substr(close + 1);
        }
        if (!path.empty() && path[0] == '/') {
            return path;
        }
        return (folder.empty() ? std::string(".") : folder) + "/" + path;
    }

    void readTexts(const std::string& line, const std::string& folder, const std::string& where)
    {
        std::istringstream in(line);
        std::string word;
        std::string path;
        std::string extra;
        in >> word >> path;
        if (path.empty() || (in >> extra)) {
            errors.push_back(where + ": " + line + ": \"texts\" takes one file");
            return;
        }
        const std::string resolved = resolve(path, folder, line, where);
        if (resolved.empty()) {
            return;
        }
        Texts read;
        std::string error;
        if (!ServerScript::readTexts(resolved, language, read, error)) {
            errors.push_back(where + ": " + line + ": " + error);
            return;
        }
        for (const auto& [id, text] : read) {
            const auto found = texts.find(id);
            if (found != texts.end() && found->second != text) {
                errors.push_back(where + ": " + line + ": the text " + id + " is given twice");
                return;
            }
            texts[id] = text;
        }
    }

    void include(const std::string& line, const std::string& folder, const std::string& where)
    {
        std::istringstream in(line);
        std::string word;
        std::string path;
        in >> word >> path;
        std::set<long long> only;
        bool filtered = false;
        std::string extra;
        if (in >> extra) {
            if (extra != "only") {
                errors.push_back(where + ": " + line + ": \"only\" or nothing after the file");
                return;
            }
            filtered = true;
            for (std::string number; in >> number;) {
                if (!isNumber(number)) {
                    errors.push_back(where + ": " + line + ": " + number + " is no message number");
                    return;
                }
                only.insert(std::strtoll(number.c_str(), nullptr, 10));
            }
        }
        if (path.empty()) {
            errors.push_back(where + ": " + line + ": no file");
            return;
        }
        const std::string resolved = resolve(path, folder, line, where);
        if (resolved.empty()) {
            return;
        }
        std::error_code failed;
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(resolved, failed);
        const std::string key = failed ? resolved : canonical.string();
        if (std::find(open.begin(), open.end(), key) != open.end()) {
            std::string chain;
            for (const std::string& file : open) {
                chain += std::filesystem::path(file).filename().string() + " -> ";
            }
            errors.push_back(where + ": " + line + ": include loop: " + chain +
                             std::filesystem::path(key).filename().string());
            return;
        }
        std::vector<std::string> lines;
        if (!ServerScript::readFile(resolved, lines)) {
            errors.push_back(where + ": " + line + ": cannot read " + resolved);
            return;
        }
        if (filtered) {
            std::vector<std::string> kept;
            for (const std::string& text : lines) {
                long long number = 0;
                if (firstWord(text) == "bag" && bagNumber(text, number) && only.count(number) != 0) {
                    kept.push_back(text);
                } else {
                    kept.push_back(std::string());
                }
            }
            lines.swap(kept);
        }
        open.push_back(key);
        addLines(lines, std::filesystem::path(resolved).parent_path().string(),
                 std::filesystem::path(resolved).filename().string());
        open.pop_back();
    }

    // The number of a bag line's message, its first entry "0", in either form.
    static bool bagNumber(const std::string& line, long long& number)
    {
        std::istringstream in(line);
        std::string word;
        std::string flag;
        std::string body;
        in >> word >> flag;
        std::getline(in >> std::ws, body);
        if (body.compare(0, 9, "DP:0|int:") == 0) {
            const std::size_t bar = body.find('|', 9);
            const std::string digits = body.substr(9, bar == std::string::npos ? std::string::npos : bar - 9);
            if (!isNumber(digits)) {
                return false;
            }
            number = std::strtoll(digits.c_str(), nullptr, 10);
            return true;
        }
        try {
            DynamicProperty bag;
            bag.unmarshaling(body);
            if (!bag.isExist("0") || bag.get("0").type() != 1) {
                return false;
            }
            number = bag.get("0").getInteger();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    std::map<std::string, std::string> defines;
};

void keepFailure(std::mutex& lock, std::vector<std::string>& failed, const std::string& text)
{
    std::fprintf(stderr, "script: %s\n", text.c_str());
    std::lock_guard<std::mutex> guard(lock);
    failed.push_back(text);
}

// The block of an "on" line: the lines it plays for each message of its number whose keys
// hold every condition.
struct Answer {
    long long number = 0;
    std::vector<Condition> when;
    std::vector<Line> lines;
    Line start; // the "on" line

    bool answers(long long got, const Answering& answering) const
    {
        return got == number &&
               std::all_of(when.begin(), when.end(), [&](const Condition& c) { return c.holds(answering); });
    }
};

// A message as one line of text: its keys but the number, "1 = ...; 2 = ...".
std::string messageText(const DynamicProperty& message)
{
    DynamicProperty shown = message;
    shown.remove("0");
    std::string text = shown.marshaling2HumanRead();
    for (std::size_t at = text.find("; \n"); at != std::string::npos; at = text.find("; \n", at)) {
        text.replace(at, 3, "; ");
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == ';')) {
        text.pop_back();
    }
    return text;
}

// Where the lines of an answer stand in its "if", "else" and "fi": each open "if" remembers
// whether the lines around it play and whether its own conditions held.
struct Branches {
    struct Level {
        bool outerPlays;
        bool held;
        bool inElse;
    };
    std::vector<Level> open;

    bool plays() const
    {
        return open.empty() ||
               (open.back().outerPlays && (open.back().inElse ? !open.back().held : open.back().held));
    }
};

} // namespace

struct ServerScript::State {
    std::vector<Line> lines;
    std::vector<Answer> answers;
    // The numbers and records each connection starts with ("number NAME VALUE", "record
    // NAME {...}").
    Numbers numbers;
    Records records;
    // The numbers and records of the world, as they stand now.
    Numbers worldNumbers;
    Records worldRecords;
    // What each role starts with ("role number", "role record"), and what each role that
    // joined has made of it, by the role's value of the key that names it ("role 33:1").
    Numbers roleNumbers;
    Records roleRecords;
    std::map<std::string, Numbers> roleNumbersOf;
    std::map<std::string, Records> roleRecordsOf;
    long long roleMessage = 0;
    std::string roleKey;
    // The world's texts in the language the server was given.
    Texts texts;
    // The message numbers the world keeps ("world message N..."), and the latest of each.
    std::set<long long> kept;
    std::map<long long, DynamicProperty> keptMessages;
    // The message numbers that a line of the sequential part waits for.
    std::set<long long> waited;
    std::vector<std::string> loadErrors;
    mutable std::mutex lock;
    int completed = 0;
    std::vector<std::string> failed;
    std::vector<std::string> unanswered;
    // The client's frames, among all the server received, that the answers have weighed and
    // answered where a block answers them.
    std::atomic<std::size_t> framesTaken{0};

    // Reads the lines with their includes; `file` is the script's own file, if any.
    void load(const std::vector<std::string>& scriptLines, const ScriptOptions& options,
              const std::string& file)
    {
        Loader loader(options.defines);
        if (!file.empty()) {
            std::error_code failed;
            const std::filesystem::path canonical = std::filesystem::weakly_canonical(file, failed);
            loader.open.push_back(failed ? file : canonical.string());
        }
        loader.addLines(scriptLines, options.folder, std::string());
        loadErrors = loader.errors;
        texts = loader.texts;
        parse(loader.out);
    }

    bool numberDeclared(const std::string& name) const
    {
        return numbers.count(name) != 0 || worldNumbers.count(name) != 0 || roleNumbers.count(name) != 0;
    }
    bool recordDeclared(const std::string& name) const
    {
        return records.count(name) != 0 || worldRecords.count(name) != 0 || roleRecords.count(name) != 0;
    }

    // How a line outside the answers is filled (texts only), or checked.
    Answering outside(bool checking = false, bool inAnswer = false) const
    {
        Answering answering;
        answering.texts = &texts;
        answering.checking = checking;
        answering.inAnswer = inAnswer;
        answering.numberDeclared = [this](const std::string& name) { return numberDeclared(name); };
        answering.recordDeclared = [this](const std::string& name) { return recordDeclared(name); };
        return answering;
    }

    // A number declared by a "number", "world number" or "role number" line.
    void declare(const Line& line, std::istringstream& in, Numbers& into, const std::string& form,
                 bool inBlock, const std::string& blockStart)
    {
        std::string name;
        double value = 0.0;
        std::string extra;
        if (inBlock) {
            loadErrors.push_back(line.where + ": " + line.text + ": a number inside the answer of " +
                                 blockStart);
        } else if (!(in >> name >> value) || (in >> extra)) {
            loadErrors.push_back(line.where + ": " + line.text + ": \"" + form +
                                 "\" takes a name and a value");
        } else if (numberDeclared(name)) {
            loadErrors.push_back(line.where + ": " + line.text + ": " + name + " is declared twice");
        } else {
            into[name] = value;
        }
    }

    // A record declared by a "record", "world record" or "role record" line, with what it
    // starts with ("{entries}", which may name the world's texts).
    void declareRecord(const Line& line, std::istringstream& in, Records& into, const std::string& form,
                       bool inBlock, const std::string& blockStart)
    {
        std::string name;
        std::string written;
        in >> name;
        std::getline(in >> std::ws, written);
        const bool plainName = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        });
        if (inBlock) {
            loadErrors.push_back(line.where + ": " + line.text + ": a record inside the answer of " +
                                 blockStart);
            return;
        }
        if (!plainName || written.size() < 2 || written[0] != '{' ||
            closingBrace(written, 0) != written.size() - 1) {
            loadErrors.push_back(line.where + ": " + line.text + ": \"" + form +
                                 "\" takes a name and {entries}");
            return;
        }
        if (recordDeclared(name)) {
            loadErrors.push_back(line.where + ": " + line.text + ": " + name + " is declared twice");
            return;
        }
        std::string entries;
        std::string error;
        DynamicProperty record;
        if (!fillEntries(written, 1, written.size() - 1, outside(), entries, error)) {
            loadErrors.push_back(line.where + ": " + line.text + ": " + error);
            return;
        }
        try {
            record.unmarshaling("DP:" + entries);
        } catch (const std::exception& e) {
            loadErrors.push_back(line.where + ": " + line.text + ": the record does not decode: " + e.what());
            return;
        }
        into[name] = record;
    }

    // Splits the lines into the sequential part and the answers.
    void parse(const std::vector<Line>& all)
    {
        std::vector<Line>* block = nullptr;
        std::string blockStart;
        // The "if" lines open in the block, for their "else" and "fi".
        std::vector<bool> ifs; // whether each has its "else"
        for (const Line& line : all) {
            const std::string command = firstWord(line.text);
            std::istringstream in(line.text);
            std::string word;
            in >> word;
            if (command == "on") {
                std::string number;
                in >> number;
                Answer answer;
                answer.start = line;
                const bool conditionsRead = readConditions(in, answer.when);
                if (block) {
                    loadErrors.push_back(line.where + ": " + line.text + ": \"on\" inside the answer of " +
                                         blockStart);
                } else if (!isNumber(number) || !conditionsRead) {
                    loadErrors.push_back(line.where + ": " + line.text +
                                         ": \"on\" takes one message number and key=value conditions");
                } else {
                    answer.number = std::strtoll(number.c_str(), nullptr, 10);
                    answers.push_back(answer);
                    block = &answers.back().lines;
                    blockStart = line.where;
                    ifs.clear();
                }
            } else if (command == "number") {
                declare(line, in, numbers, "number", block != nullptr, blockStart);
            } else if (command == "record") {
                declareRecord(line, in, records, "record", block != nullptr, blockStart);
            } else if (command == "world" || command == "role") {
                std::string what;
                in >> what;
                if (what == "number") {
                    declare(line, in, command == "world" ? worldNumbers : roleNumbers, command + " number",
                            block != nullptr, blockStart);
                    continue;
                }
                if (what == "record") {
                    declareRecord(line, in, command == "world" ? worldRecords : roleRecords,
                                  command + " record", block != nullptr, blockStart);
                    continue;
                }
                if (command == "role") {
                    const std::size_t colon = what.find(':');
                    std::string extra;
                    if (block || colon == std::string::npos || !isNumber(what.substr(0, colon)) ||
                        colon + 1 == what.size() || (in >> extra) || !roleKey.empty()) {
                        loadErrors.push_back(line.where + ": " + line.text +
                                             ": \"role\" takes \"<n>:<key>\" once, \"number NAME VALUE\" or "
                                             "\"record NAME {...}\", outside an answer");
                    } else {
                        roleMessage = std::strtoll(what.c_str(), nullptr, 10);
                        roleKey = what.substr(colon + 1);
                    }
                    continue;
                }
                bool read = what == "message" && !block;
                std::set<long long> numbersKept;
                for (std::string number; read && in >> number;) {
                    read = isNumber(number);
                    numbersKept.insert(std::strtoll(number.c_str(), nullptr, 10));
                }
                if (!read || numbersKept.empty()) {
                    loadErrors.push_back(line.where + ": " + line.text +
                                         ": \"world\" takes \"number NAME VALUE\" or \"message N...\", "
                                         "outside an answer");
                } else {
                    kept.insert(numbersKept.begin(), numbersKept.end());
                }
            } else if (command == "end") {
                if (!block) {
                    loadErrors.push_back(line.where + ": end: no \"on\" to end");
                } else if (!ifs.empty()) {
                    loadErrors.push_back(
                        line.where + ": end: an \"if\" without its \"fi\" in the answer of " + blockStart);
                }
                block = nullptr;
            } else if (block) {
                if (command == "if") {
                    std::vector<Condition> unused;
                    if (!readConditions(in, unused) || unused.empty()) {
                        loadErrors.push_back(line.where + ": " + line.text +
                                             ": \"if\" takes key=value conditions");
                    }
                    ifs.push_back(false);
                    block->push_back(line);
                } else if (command == "else" || command == "fi") {
                    if (ifs.empty() || (command == "else" && ifs.back())) {
                        loadErrors.push_back(line.where + ": " + line.text + ": no \"if\" to " +
                                             (command == "else" ? "have this \"else\"" : "close"));
                    } else if (command == "else") {
                        ifs.back() = true;
                    } else {
                        ifs.pop_back();
                    }
                    block->push_back(line);
                } else if (command == "bag" || command == "hex" || command == "sleep" || command == "add" ||
                           command == "set" || command == "keep" || command == "session" ||
                           command == "startup" || command == "merge" || command == "clear" ||
                           command.empty() || command[0] == '#') {
                    block->push_back(line);
                } else {
                    loadErrors.push_back(
                        line.where + ": " + line.text +
                        ": an answer plays bag, hex, sleep, add, set, keep, session, startup, "
                        "merge, clear and if/else/fi only");
                }
            } else {
                if (command == "wait") {
                    long long number = 0;
                    if (in >> number) {
                        waited.insert(number);
                    }
                }
                lines.push_back(line);
            }
        }
        if (block) {
            loadErrors.push_back(blockStart + ": \"on\" without its \"end\"");
        }
        for (const Answer& answer : answers) {
            for (const Line& line : answer.lines) {
                if (firstWord(line.text) == "keep" && kept.count(answer.number) == 0) {
                    loadErrors.push_back(line.where + ": keep: the world keeps no message " +
                                         std::to_string(answer.number));
                }
            }
        }
    }

    // Logs a message of the client that nothing answered or took.
    void noteUnanswered(long long number, const DynamicProperty& message)
    {
        const std::string keys = messageText(message);
        const std::string text =
            "unanswered message " + std::to_string(number) + (keys.empty() ? std::string() : ": " + keys);
        std::fprintf(stderr, "script: %s\n", text.c_str());
        std::lock_guard<std::mutex> guard(lock);
        unanswered.push_back(text);
    }

    // The role the connection plays, as its latest messages name it; "" before it joins.
    std::string roleOf(const std::map<long long, DynamicProperty>& latest) const
    {
        if (roleKey.empty()) {
            return std::string();
        }
        const auto found = latest.find(roleMessage);
        std::string role;
        if (found == latest.end() || !found->second.isExist(roleKey) ||
            !plainText(found->second.get(roleKey), role)) {
            return std::string();
        }
        return role;
    }

    // Plays the lines of an answer, its "if" lines deciding which of them play; stops at the
    // first line that fails.
    void play(TestGameServer& server, const Answer& block, const Answering& answering)
    {
        Branches branches;
        for (const Line& line : block.lines) {
            const std::string command = firstWord(line.text);
            if (command == "if") {
                std::istringstream in(line.text);
                std::string word;
                in >> word;
                std::vector<Condition> when;
                readConditions(in, when);
                const bool outer = branches.plays();
                const bool held = outer && std::all_of(when.begin(), when.end(), [&](const Condition& c) {
                                      return c.holds(answering);
                                  });
                branches.open.push_back({outer, held, false});
                continue;
            }
            if (command == "else") {
                branches.open.back().inElse = true;
                continue;
            }
            if (command == "fi") {
                branches.open.pop_back();
                continue;
            }
            if (!branches.plays()) {
                continue;
            }
            std::string error;
            std::size_t unused = 0;
            if (!runLine(server, line.text, unused, error, answering)) {
                keepFailure(lock, failed, line.where + ": " + line.text + ": " + error);
                return;
            }
        }
    }

    // Answers the client's messages from `cursor` on until its side of the connection ends.
    // A message no block answers is logged at once, unless a wait may take it: those are
    // handed back in `waitable`, by their index among the frames, for the run to judge.
    void answer(TestGameServer& server, std::size_t cursor, std::map<std::size_t, DynamicProperty>& waitable)
    {
        std::map<long long, DynamicProperty> latest;
        {
            std::lock_guard<std::mutex> guard(lock);
            latest = keptMessages;
        }
        Numbers connectionNumbers = numbers;
        Records connectionRecords = records;
        for (;;) {
            const std::vector<ClientFrame> frames = server.received();
            for (; cursor < frames.size(); ++cursor) {
                DynamicProperty message;
                long long number = 0;
                if (!decodeMessage(frames[cursor], message, number)) {
                    continue;
                }
                // A message the world keeps is read as the world kept it, until an answer
                // keeps this one: a creation refused leaves the created role's name alone.
                if (kept.count(number) == 0) {
                    latest[number] = message;
                }
                const auto keepThis = [&](std::string& error) {
                    if (kept.count(number) == 0) {
                        error = "the world keeps no message " + std::to_string(number);
                        return false;
                    }
                    latest[number] = message;
                    std::lock_guard<std::mutex> guard(lock);
                    keptMessages[number] = message;
                    return true;
                };
                // The role the connection plays from its join on, with what the world keeps
                // of it, as it started or as an earlier connection left it.
                const std::string role = roleOf(latest);
                Numbers* roleNumbersNow = nullptr;
                Records* roleRecordsNow = nullptr;
                if (!role.empty()) {
                    roleNumbersNow = &roleNumbersOf.emplace(role, roleNumbers).first->second;
                    roleRecordsNow = &roleRecordsOf.emplace(role, roleRecords).first->second;
                }
                Answering answering = outside(false, true);
                answering.message = &message;
                answering.latest = &latest;
                answering.numbers = &connectionNumbers;
                answering.roleNumbers = roleNumbersNow;
                answering.world = &worldNumbers;
                answering.records = &connectionRecords;
                answering.roleRecords = roleRecordsNow;
                answering.worldRecords = &worldRecords;
                answering.keep = keepThis;
                // Every block is weighed before any plays: an answer that pays does not make
                // the refusal beside it hold too.
                std::vector<const Answer*> playing;
                for (const Answer& block : answers) {
                    if (block.answers(number, answering)) {
                        playing.push_back(&block);
                    }
                }
                if (playing.empty()) {
                    if (waited.count(number) != 0) {
                        waitable[cursor] = message;
                    } else {
                        noteUnanswered(number, message);
                    }
                }
                for (const Answer* block : playing) {
                    play(server, *block, answering);
                }
            }
            framesTaken = cursor;
            if (!server.waitForFrameAfter(frames.size(), 500) && server.readingHasEnded() &&
                server.received().size() <= cursor) {
                return;
            }
        }
    }

    bool run(TestGameServer& server)
    {
        // Only what the client sends on this connection counts for its waits and answers,
        // but all of it, however soon it came.
        std::size_t cursor = std::min(server.connectionStart(), server.received().size());
        if (!loadErrors.empty()) {
            keepFailure(lock, failed, "the script did not load: " + loadErrors.front());
            return false;
        }
        std::map<std::size_t, DynamicProperty> waitable;
        std::thread answering;
        if (!answers.empty()) {
            answering = std::thread([this, &server, cursor, &waitable] { answer(server, cursor, waitable); });
        }
        // The frames the waits took.
        std::set<std::size_t> taken;
        bool ok = true;
        const Answering lineTexts = outside();
        for (const Line& line : lines) {
            std::string error;
            if (!runLine(server, line.text, cursor, error, lineTexts)) {
                keepFailure(lock, failed, line.where + ": " + line.text + ": " + error);
                ok = false;
                break;
            }
            if (firstWord(line.text) == "wait") {
                taken.insert(cursor - 1);
            }
        }
        if (ok) {
            std::lock_guard<std::mutex> guard(lock);
            ++completed;
        }
        if (answering.joinable()) {
            answering.join();
        }
        for (const auto& [index, message] : waitable) {
            if (taken.count(index) == 0) {
                noteUnanswered(message.get("0").getInteger(), message);
            }
        }
        return ok;
    }
};

ServerScript::ServerScript(std::vector<std::string> scriptLines, const ScriptOptions& options)
    : state(std::make_shared<State>())
{
    state->load(scriptLines, options, std::string());
}

ServerScript ServerScript::fromFile(const std::string& path,
                                    const std::map<std::string, std::string>& defines)
{
    std::vector<std::string> lines;
    if (!readFile(path, lines)) {
        ServerScript script(std::vector<std::string>{});
        script.state->loadErrors.push_back("cannot read " + path);
        return script;
    }
    ScriptOptions options;
    options.folder = std::filesystem::path(path).parent_path().string();
    options.defines = defines;
    ServerScript script(std::vector<std::string>{});
    script.state = std::make_shared<State>();
    script.state->load(lines, options, path);
    return script;
}

bool ServerScript::readFile(const std::string& path, std::vector<std::string>& out)
{
    std::ifstream file(path);
    if (!file) {
        return false;
    }
    out.clear();
    for (std::string line; std::getline(file, line);) {
        out.push_back(line);
    }
    return true;
}

bool ServerScript::readTexts(const std::string& path, const std::string& language,
                             std::map<std::string, std::string>& out, std::string& error)
{
    std::vector<std::string> lines;
    if (!readFile(path, lines)) {
        error = "cannot read " + path;
        return false;
    }
    const std::string file = std::filesystem::path(path).filename().string();
    std::size_t column = 0;
    std::size_t columns = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::vector<std::string> fields = splitTabs(line);
        const std::string where = file + " line " + std::to_string(i + 1);
        if (columns == 0) {
            // The first line names the languages, after the id's column.
            columns = fields.size();
            const auto found = std::find(fields.begin() + 1, fields.end(), language);
            if (fields.size() < 2 || found == fields.end()) {
                error = file + " has no texts in " + language;
                return false;
            }
            column = static_cast<std::size_t>(found - fields.begin());
            continue;
        }
        if (fields.size() != columns) {
            error = where + ": " + std::to_string(fields.size()) + " columns, not " + std::to_string(columns);
            return false;
        }
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (fields[f].empty()) {
                error = where + ": " + fields[0] + " has no text in column " + std::to_string(f + 1);
                return false;
            }
        }
        if (!out.emplace(fields[0], unescapeText(fields[column])).second) {
            error = where + ": " + fields[0] + " is given twice";
            return false;
        }
    }
    if (columns == 0) {
        error = file + " has no texts in " + language;
        return false;
    }
    return true;
}

std::vector<std::string> ServerScript::loadErrors() const
{
    return state->loadErrors;
}

std::vector<std::string> ServerScript::problems() const
{
    std::vector<std::string> found = state->loadErrors;
    const Answering outside = state->outside(true, false);
    for (const Line& line : state->lines) {
        const std::string problem = lineProblem(line.text, outside);
        if (!problem.empty()) {
            found.push_back(line.where + ": " + line.text + ": " + problem);
        }
    }
    const Answering inAnswer = state->outside(true, true);
    // A comparison with a number never declared would never hold, so that its answer could
    // not play; nor could one with a record never declared.
    const auto conditionProblem = [&](const Condition& condition) -> std::string {
        if (condition.comparison.empty()) {
            return std::string();
        }
        std::string error;
        if (condition.key.compare(0, 2, "${") == 0) {
            return std::string();
        }
        if (!condition.key.empty() && condition.key[0] == '%') {
            if (!recordNameDeclared(condition.key, inAnswer, error)) {
                return error;
            }
        } else if (!state->numberDeclared(condition.key)) {
            return "no number " + condition.key;
        }
        const bool valueNamesANumber = condition.value.compare(0, 3, "${=") == 0;
        const std::string valueName =
            valueNamesANumber ? condition.value.substr(3, condition.value.size() - 4) : std::string();
        if (valueNamesANumber && valueName.find_first_of("%$") == std::string::npos &&
            !state->numberDeclared(valueName)) {
            return "no number " + valueName;
        }
        return std::string();
    };
    for (const Answer& block : state->answers) {
        for (const Condition& condition : block.when) {
            const std::string problem = conditionProblem(condition);
            if (!problem.empty()) {
                found.push_back(block.start.where + ": " + block.start.text + ": " + problem);
            }
        }
        for (const Line& line : block.lines) {
            const std::string command = firstWord(line.text);
            std::string problem;
            if (command == "if") {
                std::istringstream in(line.text);
                std::string word;
                in >> word;
                std::vector<Condition> when;
                readConditions(in, when);
                for (const Condition& condition : when) {
                    if (problem.empty()) {
                        problem = conditionProblem(condition);
                    }
                }
            } else if (command != "else" && command != "fi") {
                problem = lineProblem(line.text, inAnswer);
            }
            if (!problem.empty()) {
                found.push_back(line.where + ": " + line.text + ": " + problem);
            }
        }
    }
    return found;
}

std::vector<long long> ServerScript::answered() const
{
    std::set<long long> numbers;
    for (const Answer& block : state->answers) {
        numbers.insert(block.number);
    }
    return std::vector<long long>(numbers.begin(), numbers.end());
}

void ServerScript::playOn(TestGameServer& server)
{
    const std::shared_ptr<State> shared = state;
    server.setOnConnect([shared](TestGameServer& s) { shared->run(s); });
}

bool ServerScript::run(TestGameServer& server)
{
    return state->run(server);
}

int ServerScript::completedRuns() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->completed;
}

std::vector<std::string> ServerScript::failures() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->failed;
}

std::size_t ServerScript::framesTaken() const
{
    return state->framesTaken;
}

std::vector<std::string> ServerScript::unanswered() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->unanswered;
}

std::vector<DynamicProperty> clientBags(const TestGameServer& server)
{
    std::vector<DynamicProperty> bags;
    for (const ClientFrame& frame : server.received()) {
        DynamicProperty bag;
        try {
            bag.unmarshalingByteArray(reinterpret_cast<const char*>(frame.payload.data()),
                                      frame.payload.size());
        } catch (const std::exception&) {
            continue;
        }
        bags.push_back(bag);
    }
    return bags;
}

std::vector<DynamicProperty> clientMessages(const TestGameServer& server, long long number)
{
    std::vector<DynamicProperty> out;
    for (const DynamicProperty& bag : clientBags(server)) {
        if (bag.isExist("0") && bag.get("0").getInteger() == number) {
            out.push_back(bag);
        }
    }
    return out;
}

DynamicProperty lastClientMessage(const TestGameServer& server, long long number)
{
    const std::vector<DynamicProperty> bags = clientMessages(server, number);
    return bags.empty() ? DynamicProperty() : bags.back();
}

} // namespace QorTools
