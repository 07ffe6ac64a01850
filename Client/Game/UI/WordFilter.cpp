/*
 * Prepares texts from players and the server for display: masks listed words, escapes the GUI's
 * markup, breaks or cuts long texts and resolves client links. WordFilter keeps the word list,
 * which load reads from the resources and hands to loadFromText; the other functions hold no
 * state. The cutting functions work on UTF-8 bytes and find character starts by their top two
 * bits.
 */
#include "WordFilter.h"

#include "PathDefine.h"
#include "TextHelpers.h"

#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>

const char* const WordFilter::kWordFile = "wordfilterchat.txt";

void WordFilter::load()
{
    Ogre::DataStreamPtr stream;
    try {
        stream = Ogre::ResourceGroupManager::getSingleton().openResource(
            kWordFile, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, nullptr, true);
    } catch (const Ogre::Exception& e) {
        Ogre::LogManager::getSingleton().logMessage(
            std::string("WordFilter: no word list, nothing is masked: ") + e.getDescription());
        return;
    }
    if (stream) {
        loadFromText(stream->getAsString());
    }
}

void WordFilter::loadFromText(const std::string& bytes)
{
    // Skips the byte order mark, which would otherwise become part of the first word and keep it
    // from ever matching.
    std::string::size_type pos = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < bytes.size()) {
        const std::string::size_type end = bytes.find_first_of("\r\n", pos);
        const std::string word = bytes.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // A "\r\n" ending yields an empty piece between its two characters; it is dropped here, as
        // blank lines are. Spaces are kept as part of the word.
        if (!word.empty()) {
            words.push_back(word);
        }
        if (end == std::string::npos) {
            break;
        }
        pos = end + 1;
    }
}

std::string WordFilter::filter(const std::string& text) const
{
    std::string out = text;
    for (const std::string& word : words) {
        if (word.empty()) {
            continue;
        }
        std::string::size_type pos = 0;
        while ((pos = out.find(word, pos)) != std::string::npos) {
            out.replace(pos, word.size(), "**");
            // Steps past the mask just written. Otherwise a listed "*" would match its own mask
            // and the loop would never end. With the words "ab" and "b", "xabb" becomes "x**b" and
            // then "x****".
            pos += 2;
        }
    }
    return out;
}

std::string escapeChatText(const std::string& text, bool keepLineBreaks)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        if ((c == '\n' || c == '\r') && !keepLineBreaks) {
            continue;
        }
        if (c == '[' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string breakLongWords(const std::string& text, std::size_t longest)
{
    // Zero means no breaking, and returning here also keeps the division below from dividing by
    // zero.
    if (longest == 0) {
        return text;
    }
    std::string out;
    out.reserve(text.size() + text.size() / longest + 1);
    std::size_t run = 0;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        // Every byte but a continuation byte (10xxxxxx) begins a character.
        const bool begins = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (blank) {
            run = 0;
        } else if (begins) {
            // The break goes in front of the character that would be one too many, so a word of
            // exactly `longest` gets none: with 3, "abc" stays whole and "abcdefg" becomes "abc",
            // "def" and "g".
            if (run == longest) {
                out += '\n';
                run = 0;
            }
            ++run;
        }
        out += c;
    }
    return out;
}

std::string capCharacters(const std::string& text, std::size_t maxChars)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every byte but a continuation byte (10xxxxxx) begins a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Tested before counting, so the cut falls just before the first character beyond the
            // limit, and a limit of 0 gives an empty text.
            if (chars == maxChars) {
                return text.substr(0, i);
            }
            ++chars;
        }
    }
    return text;
}

std::string capBytes(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t end = maxBytes;
    // Back to the first byte of the character that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

void resolveClientUrl(Kest::AString& text)
{
    std::string root = PathDefine::getSingletonPtr() ? PathDefine::getSingleton().rootPath.getString() : "";
    for (char& c : root) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (root.empty() || root.back() != '/') {
        root += '/';
    }
    // "file:///" already holds the slash that begins an absolute path here.
    if (root.front() == '/') {
        root.erase(0, 1);
    }
    AString::replace(Kest::AString("Client://"), Kest::AString("file:///" + root), text, false);
}
