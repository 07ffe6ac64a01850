// Turns a language's text table into the C++ source of its language library.
//
// Table: UTF-8 lines "ID=text"; blank lines and lines starting with "#" are skipped. The
// id is trimmed and made of letters, digits, "_", "." and "-"; the text runs from behind
// the first "=" to the end of the line, with "\n", "\t" and "\\" as escapes. Duplicate
// ids and malformed UTF-8 are errors, reported with the line number.
//
// The library exports one function, the lookup of a text by id in a table sorted by id.

#include "LocaleLibrary.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace {

bool fail(const std::string& table, std::size_t line, const std::string& what)
{
    std::cerr << table << ":" << line << ": " << what << "\n";
    return false;
}

// Limits ids to characters that source() can put between quotes in the generated C++ without
// escaping. An empty id, as from a line "=text", is refused too.
bool validId(const std::string& id)
{
    if (id.empty()) {
        return false;
    }
    for (char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '.' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Strict UTF-8 to UTF-16 units.
bool toUtf16(const std::string& in, std::u16string& out)
{
    out.clear();
    std::size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1Fu;
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0Fu;
            extra = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07u;
            extra = 3;
        } else {
            // Reached by a stray continuation byte (0x80 to 0xBF), by 0xC0 and 0xC1, which could
            // only begin overlong forms, and by 0xF5 and above, which would go past U+10FFFF.
            return false;
        }
        // The last continuation byte sits at i + extra, so this check keeps the loop below inside
        // the string.
        if (extra > 0 && i + extra >= in.size()) {
            return false; // cut short
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(in[i + k]);
            if ((c & 0xC0u) != 0x80u) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // Two-byte overlong forms are already excluded by the lead range, so only the longer ones
        // need a test: E0 9F BF decodes to 0x7FF and is refused. The surrogate range is refused
        // because UTF-8 may not encode it.
        const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        if (cp >= 0x10000) {
            // Above the 16-bit range a code point becomes a surrogate pair: U+1F600 leaves 0xF600,
            // whose high ten bits give 0xD83D and low ten bits 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return true;
}

// An unknown escape or a backslash at the very end is kept as written. Working on raw bytes before
// the UTF-8 check is fine, since the bytes of a multi-byte character are all 0x80 or above and
// cannot look like a backslash.
std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == 'n' || next == 't' || next == '\\') {
                out.push_back(next == 'n' ? '\n' : (next == 't' ? '\t' : '\\'));
                // Skips the second character of the escape, so an escaped backslash followed by
                // "n" stays a backslash and an "n" instead of becoming a line feed.
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Stops at the first error; entries then still holds the lines read before it, so the result is
// usable only when true is returned.
bool readTable(const std::string& table, std::map<std::string, std::u16string>& entries)
{
    std::ifstream in(table, std::ios::binary);
    if (!in) {
        return fail(table, 0, "cannot read the table");
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A byte order mark would otherwise become part of the first line and make its id invalid or
    // hide its "#".
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        content.erase(0, 3);
    }
    std::istringstream lines(content);
    std::string line;
    std::size_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The trimmed copy only decides whether to skip the line. The text is cut from the
        // untrimmed line, so its blanks survive: "A = b " gives the id "A" and the text " b ".
        const std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            return fail(table, number, "expected ID=text");
        }
        const std::string id = trim(line.substr(0, eq));
        if (!validId(id)) {
            return fail(table, number, "bad text id \"" + id + "\"");
        }
        std::u16string text;
        if (!toUtf16(unescape(line.substr(eq + 1)), text)) {
            return fail(table, number, "malformed UTF-8 in the text of " + id);
        }
        // emplace() leaves an existing entry alone and returns false in second, which is how a
        // repeated id is noticed.
        if (!entries.emplace(id, text).second) {
            return fail(table, number, "duplicate text id " + id);
        }
    }
    return true;
}

// Walks the map twice in the same order, first for the text arrays and then for the entries, so
// that the running index pairs each id with its own kText array.
std::string source(const std::string& table, const std::map<std::string, std::u16string>& entries)
{
    std::ostringstream out;
    out << "// Generated from " << table << "; edit the table, not this file.\n"
        << "#include <cstddef>\n#include <cstring>\n\nnamespace {\n\n";
    std::size_t index = 0;
    for (const auto& entry : entries) {
        out << "const char16_t kText" << index++ << "[] = {";
        for (char16_t unit : entry.second) {
            // Units are written as numbers, which keeps the generated source independent of the
            // compiler's character set: "A" becomes {0x41, 0}. The switch back to decimal matters
            // for the array indexes and the count that follow.
            out << "0x" << std::hex << static_cast<unsigned>(unit) << std::dec << ", ";
        }
        out << "0};\n";
    }
    out << "\nstruct Entry {\n    const char* id;\n    const char16_t* text;\n};\n\n";
    // C++ has no zero-length arrays, so an empty table gets a null pointer; with kCount at 0 the
    // generated search never reads it.
    if (entries.empty()) {
        out << "const Entry* const kEntries = nullptr;\n";
    } else {
        out << "// Sorted by id, byte-wise.\nconst Entry kEntries[] = {\n";
        index = 0;
        // std::map orders its keys by unsigned byte value, the same order strcmp uses, and the
        // binary search in the generated lookup depends on that agreement.
        for (const auto& entry : entries) {
            out << "    {\"" << entry.first << "\", kText" << index++ << "},\n";
        }
        out << "};\n";
    }
    out << "const std::size_t kCount = " << entries.size() << ";\n\n} // namespace\n\n"
        << "extern \"C\" __attribute__((visibility(\"default\"))) const char16_t* "
        << QOR_LOCALE_LOOKUP_SYMBOL << "(const char* id)\n{\n"
        << "    if (!id) {\n        return nullptr;\n    }\n"
        << "    std::size_t low = 0;\n    std::size_t high = kCount;\n"
        << "    while (low < high) {\n"
        << "        const std::size_t middle = low + (high - low) / 2;\n"
        << "        const int order = std::strcmp(kEntries[middle].id, id);\n"
        << "        if (order == 0) {\n            return kEntries[middle].text;\n        }\n"
        << "        if (order < 0) {\n            low = middle + 1;\n        } else {\n"
        << "            high = middle;\n        }\n    }\n    return nullptr;\n}\n";
    return out.str();
}

} // namespace

// Exit code 2 means wrong usage, 1 a bad table or a failed write, 0 success.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: QorLocaleGen <table.txt> <library.cpp>\n";
        return 2;
    }
    const std::string table = argv[1];
    const std::string output = argv[2];
    std::map<std::string, std::u16string> entries;
    if (!readTable(table, entries)) {
        return 1;
    }
    // Written beside and renamed, so a failed run never leaves half a source behind.
    const std::string temporary = output + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << source(table, entries);
        // Flushing brings out write errors still hidden in the buffer, and a file that could not
        // be opened fails here as well. The enclosing block then closes the stream before the
        // rename.
        if (!out.flush()) {
            std::cerr << output << ": cannot write\n";
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::cerr << output << ": cannot rename into place\n";
        return 1;
    }
    return 0;
}
