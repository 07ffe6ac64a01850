/*
 * Decides how a quest's detail is to be shown, builds the page for the details that are HTML, and
 * sorts the commands of links into kinds. The functions keep no state and act on nothing: the
 * result depends on the arguments alone, and the caller carries it out. buildQuestPage() expects a
 * detail that detailForm() has classed as Page.
 */
#include "QuestRules.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace QuestRules {

const char* const kDefaultResourceAddress = "http://download.qor.test/qor/html/";
// HTML comments, so a placeholder left unfilled stays invisible on the page.
const char* const kTypePlaceholder = "<!--QUEST_TYPE-->";
const char* const kNamePlaceholder = "<!--QUEST_NAME-->";
const char* const kBodyPlaceholder = "<!--QUEST_BODY-->";

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The whole word must be a finite number: "12.5" passes, "12a", "+5" and "inf" do not. The value
// can be changed even on failure: "12a" leaves 12 in it.
bool readNumber(const std::string& word, double& value)
{
    const char* first = word.data();
    const char* last = first + word.size();
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last && std::isfinite(value);
}

} // namespace

DetailForm detailForm(const std::string& detail)
{
    if (startsWith(detail, "http://") || startsWith(detail, "https://")) {
        return DetailForm::Address;
    }
    // A quest text must not make the client show the player's own files.
    if (startsWith(detail, "file://")) {
        return DetailForm::Refused;
    }
    if (startsWith(detail, "[html]")) {
        return DetailForm::Page;
    }
    return DetailForm::Text;
}

std::string webOrigin(const std::string& address)
{
    if (!startsWith(address, "http://") && !startsWith(address, "https://")) {
        return std::string();
    }
    const std::size_t host = address.find("://") + 3;
    const std::size_t end = address.find_first_of("/?#", host);
    // In an http address the host starts at index 7. An end equal to that means an empty host, and
    // an address that stops there has none either; both give an empty text. A port stays part of
    // the result.
    return end == host || host == address.size() ? std::string() : address.substr(0, end);
}

std::string replaceResourceAddress(const std::string& text, const std::string& resourceBase)
{
    if (resourceBase.empty()) {
        return text;
    }
    // The default address ends in a slash; without one here the base would run into the file name.
    const std::string base = resourceBase.back() == '/' ? resourceBase : resourceBase + "/";
    const std::string from = kDefaultResourceAddress;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // The search goes on behind each match in the source text, so an inserted base is never
    // searched, even if it contains the default address.
    for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
        out.append(text, at, found - at);
        out += base;
    }
    out.append(text, at, std::string::npos);
    return out;
}

// The detail must begin with "[html]": the six characters are cut off unchecked, and substr throws
// on a shorter text.
std::string buildQuestPage(const std::string& pageTemplate, const std::string& detail,
                           const std::string& resourceBase)
{
    const std::string text =
        replaceResourceAddress(detail.substr(std::char_traits<char>::length("[html]")), resourceBase);
    // At most three parts: the last holds the rest, bars and all.
    std::string parts[3];
    int count = 0;
    std::size_t at = 0;
    // "main|Title|a|b" gives "main", "Title" and "a|b". Without a bar the whole text is the first
    // part and the others stay empty.
    for (std::size_t bar; count < 2 && (bar = text.find('|', at)) != std::string::npos; at = bar + 1) {
        parts[count++] = text.substr(at, bar - at);
    }
    parts[count] = text.substr(at);

    // The placeholders are found in the template alone, so a server text holding one is
    // shown as it is.
    const char* const placeholders[3] = {kTypePlaceholder, kNamePlaceholder, kBodyPlaceholder};
    std::string out;
    out.reserve(pageTemplate.size() + text.size());
    // Each search starts behind the last filled placeholder, so the template needs them in the
    // order type, name, body. A part whose placeholder is not found is left out.
    std::size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t found = pageTemplate.find(placeholders[i], from);
        if (found == std::string::npos) {
            continue;
        }
        out.append(pageTemplate, from, found - from);
        out += parts[i];
        from = found + std::char_traits<char>::length(placeholders[i]);
    }
    out.append(pageTemplate, from, std::string::npos);
    return out;
}

Command parseCommand(const std::string& command)
{
    Command result;
    if (startsWith(command, "move ")) {
        // "move * * *": two more blanks after the first.
        const std::size_t second = command.find(' ', 5);
        // "move 10 20 town" has blanks at 4, 7 and 10 and gets in. "move 10 20" lacks the last one
        // and goes to the server.
        if (second != std::string::npos && command.find(' ', second + 1) != std::string::npos) {
            std::vector<std::string> words;
            std::size_t at = 0;
            while (at < command.size()) {
                const std::size_t blank = command.find(' ', at);
                const std::size_t end = blank == std::string::npos ? command.size() : blank;
                // Skips the empty pieces between blanks. "move 10 20 " has enough blanks but only
                // three words, so it becomes Nothing.
                if (end > at) {
                    words.push_back(command.substr(at, end - at));
                }
                at = end + 1;
            }
            if (words.size() < 4) {
                result.kind = Command::Nothing;
            } else if (readNumber(words[1], result.x) && readNumber(words[2], result.y)) {
                result.kind = Command::Move;
            } else {
                result.kind = Command::Invalid;
            }
            return result;
        }
    }
    if (startsWith(command, "lua ")) {
        result.kind = Command::Lua;
        result.script = command.substr(4);
        return result;
    }
    // Whatever is left goes to the server, an empty command and a bare "lua" included.
    result.kind = Command::Server;
    return result;
}

} // namespace QuestRules
