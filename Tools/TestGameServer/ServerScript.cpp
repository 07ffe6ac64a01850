#include "ServerScript.h"

#include "TestGameServer.h"

#include "DynamicProperty.h"

#include <algorithm>
#include <cctype>
#include <chrono>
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

// What an answer is played for: the message it answers and, for "${<n>:<key>}", the latest
// message of each number that the client sent on this connection up to that one (or on any
// connection, for the messages the world keeps); the connection's numbers and the world's
// ("${=NAME}"), which its answers change.
struct Answering {
    const DynamicProperty* message = nullptr;
    const std::map<long long, DynamicProperty>* latest = nullptr;
    std::map<std::string, double>* numbers = nullptr;
    std::map<std::string, double>* world = nullptr;
    // Makes the world keep the answered message ("keep"); false, with the error, when the
    // world keeps no message of its number.
    std::function<bool(std::string&)> keep;

    // The number of that name, the connection's or the world's; null when neither has it.
    double* number(const std::string& name) const
    {
        for (std::map<std::string, double>* kept : {numbers, world}) {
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

// The value a placeholder names: "key" of the answered message, or "<n>:key" of the
// client's latest message n. False, with the error, when there is no such value.
bool placeholderValue(const std::string& name, const Answering& answering, PropertyValue& value,
                      std::string& error)
{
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
    if (!name.empty() && name[0] == '=') {
        const double* found = answering.number(name.substr(1));
        if (!found) {
            error = "no number " + name.substr(1);
            return false;
        }
        value = PropertyValue(*found);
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

// The amount of an add or a set: a number, or "${key}" / "-${key}", the number the answered
// message holds under that key (a bid takes what the player bid), or any other placeholder's
// number ("${=NAME}", "${<n>:<key>}"). Without a message (checking a script) a placeholder
// stands for 0. False, with the error, when the word is neither or the value is no number.
bool addAmount(const std::string& word, const Answering* answering, double& amount, std::string& error)
{
    const bool negative = word.size() > 1 && word[0] == '-' && word[1] == '$';
    const std::string placeholder = negative ? word.substr(1) : word;
    if (placeholder.size() > 3 && placeholder.compare(0, 2, "${") == 0 && placeholder.back() == '}') {
        PropertyValue value(0.0);
        if (answering &&
            !placeholderValue(placeholder.substr(2, placeholder.size() - 3), *answering, value, error)) {
            return false;
        }
        if (value.type() == 1) {
            amount = static_cast<double>(value.getInteger());
        } else if (value.type() == 2) {
            amount = value.getDouble();
        } else {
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

// Where the next "${" at or after `from` stands inside a name rather than as a whole value
// (not right after a '|'), or npos.
std::size_t inlinePlaceholder(const std::string& text, std::size_t from)
{
    for (std::size_t at = text.find("${", from); at != std::string::npos; at = text.find("${", at + 2)) {
        if (at == 0 || text[at - 1] != '|') {
            return at;
        }
    }
    return std::string::npos;
}

// A value as plain text, as a key's name holds it: a text as it is, a number in decimal
// (a whole one without a fraction). False for other kinds.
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

// The bag text with each "|${key}|" replaced by "|<length>|<value>|", the value of that key
// of the message ("${<n>:<key>}": of the client's latest message n), and each nested bag
// "|{<entries>}|" by the bag those entries make, as the bytes of its binary form (how a bag
// travels inside another); the entries take placeholders too. A placeholder inside a key's
// name ("|Skilled/${2}|") is replaced by the value's plain text: a key named after what the
// client chose. A vector "|[${4}${5}]|" is the text of the vector of those values, as a
// card's parameters travel ("VEC:" and each value's entry). Without a message (checking a
// script) every placeholder stands for an integer. False, with the error, when a value is
// missing, a placeholder, a nested bag or a vector is not closed, a nested bag does not
// decode, a vector holds anything but placeholders, or a name's value is no text for a name.
bool fillPlaceholders(const std::string& text, const Answering* message, std::string& out, std::string& error)
{
    out.clear();
    std::size_t from = 0;
    for (;;) {
        const std::size_t key = text.find("|${", from);
        const std::size_t nested = text.find("|{", from);
        const std::size_t vector = text.find("|[", from);
        const std::size_t inName = inlinePlaceholder(text, from);
        if (key == std::string::npos && nested == std::string::npos && vector == std::string::npos &&
            inName == std::string::npos) {
            out.append(text, from, std::string::npos);
            return true;
        }
        if (vector < key && vector < nested && vector < inName) {
            const std::size_t close = text.find("]|", vector + 2);
            if (close == std::string::npos) {
                error = "a vector without its ]|";
                return false;
            }
            std::string items = "VEC:";
            for (std::size_t at = vector + 2; at < close;) {
                const std::size_t end = text.find('}', at);
                if (text.compare(at, 2, "${") != 0 || end == std::string::npos || end > close) {
                    error = "a vector holds placeholders only";
                    return false;
                }
                const std::string name = text.substr(at + 2, end - at - 2);
                PropertyValue value(static_cast<Integer>(0));
                if (message && !placeholderValue(name, *message, value, error)) {
                    return false;
                }
                items += valueText(value);
                at = end + 1;
            }
            out.append(text, from, vector + 1 - from);
            out += valueText(PropertyValue(items));
            from = close + 2;
            continue;
        }
        if (inName < key && inName < nested) {
            const std::size_t close = text.find('}', inName + 2);
            if (close == std::string::npos) {
                error = "a ${ without its }";
                return false;
            }
            const std::string name = text.substr(inName + 2, close - inName - 2);
            PropertyValue value(static_cast<Integer>(0));
            if (message && !placeholderValue(name, *message, value, error)) {
                return false;
            }
            std::string plain;
            if (!plainText(value, plain) || plain.find('|') != std::string::npos) {
                error = "the value of " + name + " cannot stand in a name";
                return false;
            }
            out.append(text, from, inName - from);
            out += plain;
            from = close + 1;
            continue;
        }
        if (nested < key) {
            const std::size_t close = closingBrace(text, nested + 1);
            if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != '|') {
                error = "a nested bag without its }|";
                return false;
            }
            std::string entries;
            if (!fillPlaceholders(text.substr(nested + 2, close - nested - 2), message, entries, error)) {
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
            out.append(text, from, nested + 1 - from);
            out += valueText(PropertyValue(std::string(bytes.begin(), bytes.end())));
            from = close + 2;
            continue;
        }
        const std::size_t close = text.find("}|", key + 3);
        if (close == std::string::npos) {
            error = "a ${ without its }|";
            return false;
        }
        const std::string name = text.substr(key + 3, close - key - 3);
        PropertyValue value(static_cast<Integer>(0));
        if (message && !placeholderValue(name, *message, value, error)) {
            return false;
        }
        out.append(text, from, key + 1 - from);
        out += valueText(value);
        from = close + 2;
    }
}

bool sendBag(TestGameServer& server, const std::string& rest, const Answering* message, std::string& error)
{
    std::istringstream args(rest);
    int flag = 0;
    args >> flag;
    std::string body;
    std::getline(args >> std::ws, body);
    std::string filled;
    if (!fillPlaceholders(body, message, filled, error)) {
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

// One line of the script; in an answer, `answering` is the message it answers (waits are
// not played there, so the cursor is the answer's own).
bool runLine(TestGameServer& server, const std::string& line, std::size_t& cursor, std::string& error,
             const Answering* answering = nullptr)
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
            // Placeholders belong to answers; elsewhere one is a mistake in the line.
            if (!answering && rest.find("${") != std::string::npos) {
                error = "a ${key} outside an answer";
                return false;
            }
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
        } else if ((command == "add" || command == "set") && answering) {
            std::istringstream args(rest);
            std::string name;
            std::string amountText;
            double amount = 0.0;
            if (!(args >> name >> amountText) || !addAmount(amountText, answering, amount, error)) {
                if (error.empty()) {
                    error = command + " takes a name and an amount";
                }
                return false;
            }
            double* found = answering->number(name);
            if (!found) {
                error = "no number " + name;
                return false;
            }
            *found = command == "add" ? *found + amount : amount;
        } else if (command == "keep" && answering) {
            if (!answering->keep(error)) {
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

// What is wrong with a line as it stands ("" when nothing is): the checks of problems().
std::string lineProblem(const std::string& line, bool inAnswer)
{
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
        if (!inAnswer && rest.find("${") != std::string::npos) {
            return "a ${key} outside an answer";
        }
        std::string body;
        std::getline(args >> std::ws, body);
        std::string filled;
        std::string error;
        if (!isNumber(first) || !fillPlaceholders(body, nullptr, filled, error)) {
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
        return (words >> name >> amountText) && addAmount(amountText, nullptr, amount, ignored)
                   ? std::string()
                   : command + " takes a name and an amount";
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

// Reads the lines of a script with its includes, each with where it came from.
class Loader {
public:
    explicit Loader(const std::map<std::string, std::string>& names) : defines(names) {}

    void addLines(const std::vector<std::string>& lines, const std::string& folder, const std::string& name)
    {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string where =
                (name.empty() ? std::string() : name + " ") + "line " + std::to_string(i + 1);
            if (firstWord(lines[i]) == "include") {
                include(lines[i], folder, where);
            } else {
                out.push_back({fillDefinedNames(lines[i], defines), where});
            }
        }
    }

    std::vector<Line> out;
    std::vector<std::string> errors;
    // The files being read, for include loops.
    std::vector<std::string> open;

private:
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
        std::string resolved;
        if (path.compare(0, 2, "${") == 0) {
            const std::size_t close = path.find('}');
            const std::string name = close == std::string::npos ? std::string() : path.substr(2, close - 2);
            const auto found = defines.find(name);
            if (close == std::string::npos || found == defines.end()) {
                errors.push_back(where + ": " + line + ": no folder is defined as " + name);
                return;
            }
            resolved = found->second + path.substr(close + 1);
        } else if (!path.empty() && path[0] == '/') {
            resolved = path;
        } else {
            resolved = (folder.empty() ? std::string(".") : folder) + "/" + path;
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

    // The number of a bag line's message.
    static bool bagNumber(const std::string& line, long long& number)
    {
        std::istringstream in(line);
        std::string word;
        std::string flag;
        std::string body;
        in >> word >> flag;
        std::getline(in >> std::ws, body);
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

    const std::map<std::string, std::string>& defines;
};

void keepFailure(std::mutex& lock, std::vector<std::string>& failed, const std::string& text)
{
    std::fprintf(stderr, "script: %s\n", text.c_str());
    std::lock_guard<std::mutex> guard(lock);
    failed.push_back(text);
}

// The number a condition's value names: a number as written, or a placeholder's number
// ("${key}", "${<n>:<key>}", "${=NAME}"). False when there is none.
bool conditionNumber(const std::string& text, const Answering& answering, double& out)
{
    if (text.size() > 3 && text.compare(0, 2, "${") == 0 && text.back() == '}') {
        PropertyValue value(0.0);
        std::string unused;
        if (!placeholderValue(text.substr(2, text.size() - 3), answering, value, unused)) {
            return false;
        }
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
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

// "key=value" of an "on" line: the answered message's key holds that value, a number as a
// number (whether the client sent it as an integer or a double), a text as the text;
// "<n>:key=value" asks it of the client's latest message n instead (the role it joined with);
// "key!=value" holds where "key=value" does not (a gift names someone: "3!=").
// "=NAME<op>value" compares the number NAME with the value (a number, or a placeholder's
// number) by one of <, <=, >, >=, = and !=: the gold against a price.
struct Condition {
    std::string key; // for a comparison, the number's name
    std::string value;
    std::string comparison; // empty for "key=value"
    bool negated = false;   // "key!=value"

    // A comparison "=NAME<op>value" read from the text after its '='; false when it is none.
    static bool readComparison(const std::string& text, Condition& out)
    {
        std::size_t at = 0;
        while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_')) {
            ++at;
        }
        if (at == 0 || std::isdigit(static_cast<unsigned char>(text[0]))) {
            return false;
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
        const double* number = answering.number(key);
        double wanted = 0.0;
        if (!number || !conditionNumber(value, answering, wanted)) {
            return false;
        }
        const double held = *number;
        return comparison == "<"    ? held < wanted
               : comparison == "<=" ? held <= wanted
               : comparison == ">"  ? held > wanted
               : comparison == ">=" ? held >= wanted
               : comparison == "="  ? held == wanted
                                    : held != wanted;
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
        if (!message->isExist(name)) {
            return false;
        }
        const PropertyValue& held = message->get(name);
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
};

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

} // namespace

struct ServerScript::State {
    std::vector<Line> lines;
    std::vector<Answer> answers;
    // The numbers each connection starts with ("number NAME VALUE").
    std::map<std::string, double> numbers;
    // The numbers of the world ("world number NAME VALUE"), as they stand now.
    std::map<std::string, double> worldNumbers;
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
        parse(loader.out);
    }

    // A number declared by a "number" or "world number" line.
    void declare(const Line& line, std::istringstream& in, std::map<std::string, double>& into,
                 const std::string& form, bool inBlock, const std::string& blockStart)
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
        } else if (numbers.count(name) != 0 || worldNumbers.count(name) != 0) {
            loadErrors.push_back(line.where + ": " + line.text + ": " + name + " is declared twice");
        } else {
            into[name] = value;
        }
    }

    // Splits the lines into the sequential part and the answers.
    void parse(const std::vector<Line>& all)
    {
        std::vector<Line>* block = nullptr;
        std::string blockStart;
        for (const Line& line : all) {
            const std::string command = firstWord(line.text);
            if (command == "on") {
                std::istringstream in(line.text);
                std::string word;
                std::string number;
                in >> word >> number;
                Answer answer;
                answer.start = line;
                bool conditionsRead = true;
                for (std::string condition; in >> condition;) {
                    Condition read;
                    const std::size_t equals = condition.find('=');
                    if (equals == 0 && Condition::readComparison(condition.substr(1), read)) {
                        answer.when.push_back(read);
                        continue;
                    }
                    if (equals == 0 || equals == std::string::npos) {
                        conditionsRead = false;
                        break;
                    }
                    const bool negated = condition[equals - 1] == '!';
                    if (negated && equals == 1) {
                        conditionsRead = false;
                        break;
                    }
                    answer.when.push_back({condition.substr(0, negated ? equals - 1 : equals),
                                           condition.substr(equals + 1), "", negated});
                }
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
                }
            } else if (command == "number") {
                std::istringstream in(line.text);
                std::string word;
                in >> word;
                declare(line, in, numbers, "number", block != nullptr, blockStart);
            } else if (command == "world") {
                std::istringstream in(line.text);
                std::string word;
                std::string what;
                in >> word >> what;
                if (what == "number") {
                    declare(line, in, worldNumbers, "world number", block != nullptr, blockStart);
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
                }
                block = nullptr;
            } else if (block) {
                if (command == "bag" || command == "hex" || command == "sleep" || command == "add" ||
                    command == "set" || command == "keep" || command == "session" || command == "startup" ||
                    command.empty() || command[0] == '#') {
                    block->push_back(line);
                } else {
                    loadErrors.push_back(line.where + ": " + line.text +
                                         ": an answer plays bag, hex, sleep, add, set, keep, session and "
                                         "startup only");
                }
            } else {
                if (command == "wait") {
                    std::istringstream in(line.text);
                    std::string word;
                    long long number = 0;
                    if (in >> word >> number) {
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
        std::map<std::string, double> connectionNumbers = numbers;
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
                const Answering answering{&message, &latest, &connectionNumbers, &worldNumbers, keepThis};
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
                    for (const Line& line : block->lines) {
                        std::string error;
                        std::size_t unused = 0;
                        if (!runLine(server, line.text, unused, error, &answering)) {
                            keepFailure(lock, failed, line.where + ": " + line.text + ": " + error);
                            break;
                        }
                    }
                }
            }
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
        for (const Line& line : lines) {
            std::string error;
            if (!runLine(server, line.text, cursor, error)) {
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

std::vector<std::string> ServerScript::loadErrors() const
{
    return state->loadErrors;
}

std::vector<std::string> ServerScript::problems() const
{
    std::vector<std::string> found = state->loadErrors;
    for (const Line& line : state->lines) {
        const std::string problem = lineProblem(line.text, false);
        if (!problem.empty()) {
            found.push_back(line.where + ": " + line.text + ": " + problem);
        }
    }
    const auto declared = [&](const std::string& name) {
        return state->numbers.count(name) != 0 || state->worldNumbers.count(name) != 0;
    };
    for (const Answer& block : state->answers) {
        // A comparison with a number never declared would never hold, so that its answer
        // could not play.
        for (const Condition& condition : block.when) {
            const bool valueNamesANumber = condition.value.compare(0, 3, "${=") == 0;
            const std::string valueName =
                valueNamesANumber ? condition.value.substr(3, condition.value.size() - 4) : std::string();
            if (!condition.comparison.empty() && !declared(condition.key)) {
                found.push_back(block.start.where + ": " + block.start.text + ": no number " + condition.key);
            } else if (!condition.comparison.empty() && valueNamesANumber && !declared(valueName)) {
                found.push_back(block.start.where + ": " + block.start.text + ": no number " + valueName);
            }
        }
        for (const Line& line : block.lines) {
            const std::string problem = lineProblem(line.text, true);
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
