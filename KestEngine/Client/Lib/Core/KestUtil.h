#pragma once

#include "KestString.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Kest {

// One entry found by listFiles.
struct FileEntry {
    AString path;   // the listed folder (with trailing separator) followed by the name
    AString name;   // the entry's own name
    AString folder; // the listed folder after addTrailingSlash
    std::uint32_t size = 0;
};

// A modal error box with caption "Game Error". Without a display (or with
// QOR_NONINTERACTIVE=1) the text is logged to stderr and the box answers OK.
int showErrorBox(const AString& text);

// Work area of the monitor nearest to the window (an X11 window id; 0 means the root).
int getWorkAreaWidth(unsigned long window);
int getWorkAreaHeight(unsigned long window);

void setClipboardText(const AString& text);
AString getClipboardText();

void md5Digest(const void* data, std::size_t length, unsigned char digest[16]);
std::string md5ToHex(const unsigned char digest[16]);

AString joinPath(const AString& base, const AString& path);
AString addTrailingSlash(const AString& path);
void splitPath(const AString& path, AString& folder, AString& name);
void splitExtension(const AString& name, AString& stem, AString& extension);
void listFiles(std::vector<FileEntry>& out, const AString& folder, const AString& pattern,
               bool directories, bool skipHidden, bool recursive);
int makeDirectories(const AString& path);

// Whether a name from outside (a server's scene table, say) names a game resource with that
// suffix and nothing else: longer than the suffix, not absolute (no leading separator or
// drive), and no ".." among its parts, whichever separator divides them.
bool isGameResourceName(const std::string& name, const std::string& suffix);

} // namespace Kest
