#pragma once

#include "KestString.h"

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

// Prepares a chat text for the GUI's markup: every "[" is escaped so that tags typed by a
// player show as text, except the colour tag of an item link ("<[colour=...]"); line breaks
// are removed.
std::string escapeChatText(const std::string& text);

// Turns "Client://" (any letter case) into "file:///" + the installation root + "/".
void resolveClientUrl(Kest::AString& text);
