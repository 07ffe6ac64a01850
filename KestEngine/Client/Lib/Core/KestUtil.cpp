#include "KestUtil.h"

#include "System/Clipboard.h"
#include "System/MessageBox.h"
#include "System/WorkArea.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace Kest {

// ---- message box, work area, clipboard ----

int showErrorBox(const AString& text)
{
    // Shown from the wide form, so the dialog always gets well-formed UTF-8.
    std::string utf8;
    wideToAnsi(text.getWString().c_str(), utf8);
    return Platform::showMessageBox(Platform::activeWindow(), utf8, "Game Error",
                                    Platform::MessageBoxButtons::Ok, Platform::MessageBoxIcon::Error);
}

int getWorkAreaWidth(unsigned long window)
{
    Platform::WorkArea area;
    if (!Platform::getWorkArea(window, area)) {
        return 0;
    }
    return area.right - area.left;
}

int getWorkAreaHeight(unsigned long window)
{
    Platform::WorkArea area;
    if (!Platform::getWorkArea(window, area)) {
        return 0;
    }
    return area.bottom - area.top;
}

void setClipboardText(const AString& text)
{
    const std::wstring& wide = text.getWString();
    if (wide.empty()) {
        return;
    }
    // The units up to the first 0 unit are what a reader of the clipboard gets.
    std::string utf8;
    wideToAnsi(wide.c_str(), utf8);
    Platform::setClipboardText(utf8);
}

AString getClipboardText()
{
    std::string utf8;
    if (!Platform::getClipboardText(utf8)) {
        return AString();
    }
    std::wstring wide;
    ansiToWide(utf8.c_str(), wide);
    return AString(wide);
}

// ---- MD5 (RFC 1321) ----

namespace {

struct Md5State {
    std::uint32_t a, b, c, d;
};

inline std::uint32_t rotl(std::uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}

void md5Block(Md5State& st, const unsigned char* block, std::uint32_t* x)
{
    static const std::uint32_t T[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    for (int i = 0; i < 16; ++i) {
        x[i] = static_cast<std::uint32_t>(block[i * 4]) |
               (static_cast<std::uint32_t>(block[i * 4 + 1]) << 8) |
               (static_cast<std::uint32_t>(block[i * 4 + 2]) << 16) |
               (static_cast<std::uint32_t>(block[i * 4 + 3]) << 24);
    }
    std::uint32_t a = st.a, b = st.b, c = st.c, d = st.d;
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int k;
        if (i < 16) {
            f = (b & c) | (~b & d);
            k = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            k = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            k = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            k = (7 * i) & 15;
        }
        const std::uint32_t next = b + rotl(a + f + x[k] + T[i], S[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    st.a += a;
    st.b += b;
    st.c += c;
    st.d += d;
}

void putLe32(unsigned char* out, std::uint32_t v)
{
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v >> 16);
    out[3] = static_cast<unsigned char>(v >> 24);
}

// Clears working memory in a way the optimiser may not drop.
void wipe(void* p, std::size_t n)
{
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) {
        *v++ = 0;
    }
}

} // namespace

void md5Digest(const void* data, std::size_t length, unsigned char digest[16])
{
    Md5State st{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    std::uint32_t words[16];
    unsigned char tail[128];
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t left = length;
    while (left >= 64) {
        md5Block(st, p, words);
        p += 64;
        left -= 64;
    }
    std::memset(tail, 0, sizeof tail);
    if (left) {
        std::memcpy(tail, p, left);
    }
    tail[left] = 0x80;
    const std::size_t tailLength = left < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
    putLe32(tail + tailLength - 8, static_cast<std::uint32_t>(bits));
    putLe32(tail + tailLength - 4, static_cast<std::uint32_t>(bits >> 32));
    md5Block(st, tail, words);
    if (tailLength == 128) {
        md5Block(st, tail + 64, words);
    }
    putLe32(digest, st.a);
    putLe32(digest + 4, st.b);
    putLe32(digest + 8, st.c);
    putLe32(digest + 12, st.d);
    wipe(&st, sizeof st);
    wipe(words, sizeof words);
    wipe(tail, sizeof tail);
}

std::string md5ToHex(const unsigned char digest[16])
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(32);
    for (int i = 0; i < 16; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0x0F]);
    }
    return hex;
}

std::string base64Encode(const void* data, std::size_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t v =
            (static_cast<std::uint32_t>(p[i]) << 16) | (static_cast<std::uint32_t>(p[i + 1]) << 8) | p[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = length - i;
    if (rest) {
        std::uint32_t v = static_cast<std::uint32_t>(p[i]) << 16;
        if (rest == 2) {
            v |= static_cast<std::uint32_t>(p[i + 1]) << 8;
        }
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// ---- paths ----

namespace {

inline bool isSeparator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

inline bool isAsciiLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// A drive letter and ':' or two leading backslashes.
inline bool hasRootPrefix(const std::wstring& p)
{
    return (p.size() >= 2 && isAsciiLetter(p[0]) && p[1] == L':') ||
           (p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\');
}

std::size_t lastSeparator(const std::wstring& p)
{
    return p.find_last_of(L"/\\");
}

// The file-system name of a path: UTF-8, both separators as '/'.
std::string systemPath(std::wstring p)
{
    std::replace(p.begin(), p.end(), L'\\', L'/');
    std::string out;
    wideToAnsi(p.c_str(), out);
    return out;
}

std::wstring currentFolder()
{
    std::string buf(256, '\0');
    for (;;) {
        if (::getcwd(&buf[0], buf.size())) {
            buf.resize(std::strlen(buf.c_str()));
            break;
        }
        if (errno != ERANGE || buf.size() > (1u << 20)) {
            return std::wstring();
        }
        buf.resize(buf.size() * 2);
    }
    std::wstring wide;
    ansiToWide(buf.c_str(), wide);
    return wide;
}

struct DirEntry {
    std::string name;
    bool directory = false;
    bool symlink = false;
    std::uint32_t size = 0;
};

// The entries of one folder, sorted by name so that listings are the same on every run.
std::vector<DirEntry> readFolder(const std::string& folder)
{
    std::vector<DirEntry> entries;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) {
        return entries;
    }
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* e = ::readdir(dir)) {
        DirEntry entry;
        entry.name = e->d_name;
        const std::string full = prefix + entry.name;
        struct stat st {};
        struct stat lst {};
        const bool haveLink = ::lstat(full.c_str(), &lst) == 0;
        if (::stat(full.c_str(), &st) == 0) {
            entry.directory = S_ISDIR(st.st_mode);
            if (!entry.directory && st.st_size > 0) {
                // The record holds 32 bits; a larger file reports the largest size rather
                // than a wrapped, plausible-looking one.
                const auto size = static_cast<unsigned long long>(st.st_size);
                entry.size = size > std::numeric_limits<std::uint32_t>::max()
                                 ? std::numeric_limits<std::uint32_t>::max()
                                 : static_cast<std::uint32_t>(size);
            }
        } else if (!haveLink) {
            continue; // gone meanwhile
        }
        entry.symlink = haveLink && S_ISLNK(lst.st_mode);
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

inline bool isHidden(const std::string& name)
{
    return !name.empty() && name[0] == '.';
}

inline bool isDotOrDotDot(const std::string& name)
{
    return name == "." || name == "..";
}

} // namespace

AString addTrailingSlash(const AString& path)
{
    const std::wstring& p = path.getWString();
    const std::size_t sep = lastSeparator(p);
    if (sep != std::wstring::npos && sep + 1 != p.size()) {
        return AString(p + L'/');
    }
    return path;
}

AString joinPath(const AString& base, const AString& path)
{
    const std::wstring& b = base.getWString();
    if (b.empty()) {
        return path;
    }
    const std::wstring& p = path.getWString();
    if (!p.empty() && hasRootPrefix(p)) {
        return path;
    }
    std::wstring rest = p;
    if (!rest.empty() && isSeparator(rest[0])) {
        rest.erase(0, 1);
    }
    return AString(addTrailingSlash(base).getWString() + rest);
}

void splitPath(const AString& path, AString& folder, AString& name)
{
    const std::wstring& p = path.getWString();
    const std::size_t sep = lastSeparator(p);
    std::wstring n;
    if (sep == std::wstring::npos) {
        n = p;
    } else {
        folder = AString(p.substr(0, sep));
        n = p.substr(sep + 1);
    }
    const std::size_t query = n.rfind(L'?');
    if (query != std::wstring::npos) {
        n.erase(query);
    }
    name = AString(n);
}

void splitExtension(const AString& name, AString& stem, AString& extension)
{
    const std::wstring& n = name.getWString();
    const std::size_t dot = n.rfind(L'.');
    if (dot == std::wstring::npos) {
        stem = name;
        return;
    }
    stem = AString(n.substr(0, dot));
    extension = AString(n.substr(dot + 1));
}

void listFiles(std::vector<FileEntry>& out, const AString& folder, const AString& pattern, bool directories,
               bool skipHidden, bool recursive)
{
    const std::wstring cwd = currentFolder();
    const std::wstring F = addTrailingSlash(folder).getWString();
    // An absolute folder of this system names itself; everything else is taken relative
    // to the current folder.
    const bool absolute = !F.empty() && F[0] == L'/';
    const std::wstring search =
        (absolute ? F : joinPath(AString(cwd), AString(F)).getWString()) + pattern.getWString();

    // The folder part of the search is enumerated, its last name part is matched.
    const std::size_t sep = lastSeparator(search);
    const std::wstring searchFolder = sep == std::wstring::npos ? std::wstring() : search.substr(0, sep + 1);
    const AString namePattern(sep == std::wstring::npos ? search : search.substr(sep + 1));

    const AString folderF(F);
    for (const DirEntry& e : readFolder(systemPath(searchFolder))) {
        if (e.directory != directories) {
            continue;
        }
        if (skipHidden && isHidden(e.name)) {
            continue;
        }
        if (directories && isDotOrDotDot(e.name)) {
            continue;
        }
        AString name(e.name);
        if (!name.wildcardMatch(namePattern)) {
            continue;
        }
        FileEntry entry;
        entry.path = AString(F + name.getWString());
        entry.name = AString(name.getWString());
        entry.folder = folderF;
        entry.size = e.size;
        out.push_back(std::move(entry));
    }

    if (!recursive) {
        return;
    }
    std::wstring sub;
    if (F.empty()) {
        sub = cwd;
    } else {
        sub = absolute ? F : joinPath(AString(cwd), AString(F)).getWString();
        sub.pop_back();
    }
    for (const DirEntry& e : readFolder(systemPath(sub))) {
        // Linked folders are not descended into: a link back up would never end.
        if (!e.directory || e.symlink || isDotOrDotDot(e.name) || (skipHidden && isHidden(e.name))) {
            continue;
        }
        std::wstring wname;
        ansiToWide(e.name.c_str(), wname);
        listFiles(out, AString(F + wname), pattern, directories, skipHidden, recursive);
    }
}

int makeDirectories(const AString& path)
{
    std::wstring p = path.getWString();
    if (p.empty()) {
        return -1;
    }
    const std::size_t start = hasRootPrefix(p) ? 3 : 1;
    if (isSeparator(p.back())) {
        p.pop_back();
    }
    for (std::size_t i = start; i < p.size(); ++i) {
        if (isSeparator(p[i])) {
            ::mkdir(systemPath(p.substr(0, i)).c_str(), 0777);
            p[i] = L'/';
        }
    }
    return ::mkdir(systemPath(p).c_str(), 0777) == 0 ? 0 : -1;
}

} // namespace Kest
