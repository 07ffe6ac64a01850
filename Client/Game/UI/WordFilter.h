#pragma once

#include "KestString.h"

#include <cstddef>
#include <string>
#include <vector>

// Masks forbidden words in chat texts with "**". The words come from the resource
// "wordfilterchat.txt" (UTF-8, one word a line, an optional byte order mark), in file
// order; a word matches anywhere, byte for byte, and later words see what earlier ones
// left.
class WordFilter {
public:
    static const char* const kWordFile; // "wordfilterchat.txt"

    // Empty; load fills it.
    WordFilter() = default;
    // Reads the word file from the resources; a file that no resource group holds leaves
    // the list empty and logs why (no word is masked then).
    void load();
    // The words of a word file's bytes.
    void loadFromText(const std::string& bytes);

    std::string filter(const std::string& text) const;
    const std::vector<std::string>& getWords() const { return words; }

private:
    std::vector<std::string> words;
};

// Prepares a player's text for the GUI's markup. The markup reads a backslash as "the next
// character is plain text", whatever that character is: "\\[" shows a backslash and then opens
// a tag. So every "\" is escaped as well as every "[" (as "\\" and "\["), and any tag a player
// types (a colour, a font, an image, a window) shows as the characters typed, backslashes and
// all. Line breaks are removed so that the text stays on its line. The one escape for every text
// that a player or the server wrote and that a markup-reading window shows: chat lines and
// names, mail, role and battle names, names over heads and on the map, notices. No "[" is let
// through, not even after "<": "<[colour=...]" would let any player write in the system lines'
// yellow, and no item link of ours needs it.
// A text of many lines (a report's) keeps its line breaks when asked to.
std::string escapeChatText(const std::string& text, bool keepLineBreaks = false);

// Where a tag that the markup text leaves open begins (the index of its "["), read as the GUI
// reads it: a backslash makes the next character plain, inside a tag too. npos when every tag
// is closed.
template <class Text> std::size_t unclosedTagAt(const Text& text)
{
    std::size_t open = Text::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '[' && open == Text::npos) {
            open = i;
        } else if (text[i] == ']') {
            open = Text::npos;
        }
    }
    return open;
}

// Mends the end of a markup text that was cut short: a tag the cut left open would swallow
// what the line adds after it, and half an escape would take the next character's meaning, so
// the text ends before either.
template <class Text> void trimCutMarkup(Text& text)
{
    const std::size_t open = unclosedTagAt(text);
    if (open != Text::npos) {
        text.resize(open);
    }
    std::size_t slashes = 0;
    while (slashes < text.size() && text[text.size() - 1 - slashes] == '\\') {
        ++slashes;
    }
    if (slashes % 2 == 1) {
        text.resize(text.size() - 1);
    }
}

// The text's first maxChars characters: UTF-8 is counted in characters (code points), and a
// cut never splits one. A text that fits comes back whole.
std::string capCharacters(const std::string& text, std::size_t maxChars);

// A plain text for a window that wraps it, with a line break after every `longest` characters
// of a word longer than that. Wrapping a word wider than its window measures the rest of the
// word again for each line the word fills, so one word of 64 KiB held a frame for seconds;
// broken into pieces of `longest`, a text costs its wrap in proportion to its length. Text
// with markup is not for this: a break could fall inside a tag. UTF-8 is counted in
// characters, and a break never splits one.
std::string breakLongWords(const std::string& text, std::size_t longest);

// The most characters of a name that the game shows. A role's name has at most 24 (the role
// creation's own limit); a union's or an army's, shown in the same small labels, at most 32.
// Names from the server or another player are cut to these where they arrive, so that no
// label, menu or line measures more than an honest name.
constexpr std::size_t kMaxRoleNameChars = 24;
constexpr std::size_t kMaxGroupNameChars = 32;

// The text's longest start of at most maxBytes bytes that ends between two UTF-8 characters.
std::string capBytes(const std::string& text, std::size_t maxBytes);

// Turns "Client://" (any letter case) into "file:///" + the installation root + "/".
void resolveClientUrl(Kest::AString& text);
