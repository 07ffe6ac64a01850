#include "KestUtil.h"

#include "System/Clipboard.h"
#include "System/MessageBox.h"
#include "System/WorkArea.h"

// MD5 is a legacy digest to OpenSSL 3; its one-shot function is what we want here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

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

// ---- MD5 ----

// libcrypto's MD5, whose block function is tuned for the processor: the updater checks
// every file it installs with it. The one-shot call needs no provider, so it works
// whatever the OpenSSL configuration allows for EVP digests, and it clears its working
// state itself.
void md5Digest(const void* data, std::size_t length, unsigned char digest[16])
{
    MD5(static_cast<const unsigned char*>(data), length, digest);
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

bool isGameResourceName(const std::string& name, const std::string& suffix)
{
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    if (name.front() == '/' || name.front() == '\\' || (name.size() > 1 && name[1] == ':')) {
        return false;
    }
    std::size_t begin = 0;
    while (begin <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", begin);
        const std::size_t stop = end == std::string::npos ? name.size() : end;
        if (name.compare(begin, stop - begin, "..") == 0) {
            return false;
        }
        begin = stop + 1;
    }
    return true;
}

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
