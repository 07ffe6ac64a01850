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

// Prepares a player's text for the GUI's markup: every "[" is escaped as "\[", so that any
// tag a player types (a colour, an image, a window) shows as the characters typed, and line
// breaks are removed so that the text stays on its line. The one helper for every text that
// another player wrote and that a markup-reading window shows: chat lines, mail, names,
// notices. No "[" is let through, not even after "<": "<[colour=...]" would let any player
// write in the system lines' yellow, and no item link of ours needs it.
std::string escapeChatText(const std::string& text);

// The text's first maxChars characters: UTF-8 is counted in characters (code points), and a
// cut never splits one. A text that fits comes back whole.
std::string capCharacters(const std::string& text, std::size_t maxChars);

// Turns "Client://" (any letter case) into "file:///" + the installation root + "/".
void resolveClientUrl(Kest::AString& text);
