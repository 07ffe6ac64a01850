#pragma once

// Test-only helpers for the updater: scratch folders, update lists, and 7z and zip
// packages made at test time (libarchive and minizip), the forms a release tool writes.

#include <string>
#include <vector>

namespace LauncherTest {

using Bytes = std::vector<unsigned char>;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return folder; }
    std::string file(const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
};

Bytes bytesOf(const std::string& text);
Bytes patternBytes(std::size_t count, unsigned seed);
Bytes concat(const Bytes& a, const Bytes& b);
void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
bool exists(const std::string& path);
void makeFolders(const std::string& path);
std::string md5Hex(const Bytes& bytes);

struct ListEntry {
    std::string name;
    Bytes content;         // the MD5 and size come from here
    bool deleted = false;
};

// A list file: 4-byte header and one 294-byte record per entry, names scrambled.
Bytes makeList(const std::vector<ListEntry>& entries);
// A package holding one entry.
// `compression` is a libarchive 7zip option value ("store", "deflate", "lzma2"...).
Bytes make7z(const std::string& entryName, const Bytes& content, const char* compression = nullptr);
Bytes makeZip(const std::string& entryName, const Bytes& content);

// Runs a program with an argument vector and the extra environment entries, waits up to
// timeoutMs for it, and returns its exit status (-1 on time-out, after killing it). Its
// standard output goes to `output` when given.
int runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& workFolder,
               const std::vector<std::string>& extraEnv, int timeoutMs, std::string* output = nullptr);

} // namespace LauncherTest
