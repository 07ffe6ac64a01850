#pragma once

// Test-only helpers for the updater: scratch folders, update lists, and 7z and zip
// packages made at test time (libarchive and minizip), the forms a release tool writes.

#include "QorTestSupport.h"

#include <string>
#include <vector>

namespace LauncherTest {

using QorTest::Bytes;
using QorTest::bytesOf;
using QorTest::readFile;
using QorTest::TempDir;
using QorTest::writeFile;

Bytes patternBytes(std::size_t count, unsigned seed);
Bytes concat(const Bytes& a, const Bytes& b);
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
