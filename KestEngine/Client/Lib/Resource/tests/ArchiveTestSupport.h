#pragma once

// Test-only helpers: a scratch folder, hex fixtures, a writer of archive pairs with
// stored and snappy-compressed entries, list files, and 7z packages made with libarchive
// or with Debian's 7-Zip. The product never writes compressed entries or packages.

#include "KestArchiveFormat.h"
#include "KestArchiveStore.h"

// By its path: this helper is compiled into test programs of other modules too.
#include "../../../../../Tools/TestSupport/QorTestSupport.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace KestTest {

using QorTest::Bytes;
using QorTest::bytesOf;
using QorTest::fileExists;
using QorTest::fileSize;
using QorTest::hex;
using QorTest::readFile;
using QorTest::TempDir;
using QorTest::writeFile;

Bytes randomBytes(std::size_t count, unsigned seed);
Bytes concat(std::initializer_list<Bytes> parts);

Bytes md5(const Bytes& bytes);
Bytes snappyCompress(const Bytes& bytes);

// One record: name (plain), md5 of `stored`, begin/end, unpackedSize.
Kest::ArchiveRecord makeRecord(const std::string& name, const Bytes& stored, std::uint64_t unpackedSize,
                               std::uint64_t begin = 0);
// The 294 bytes as they go to disk: name scrambled.
Bytes recordBytes(const Kest::ArchiveRecord& plainRecord);

struct TestEntry {
    std::string name;
    Bytes content;
    bool compress = false;
    bool deleted = false;
};

// Writes <base>.dat and <base>.idx holding the entries in the given order, compressed
// ones as one snappy block (kept stored when snappy would not change the size, since the
// format could not tell them apart).
void writeArchive(const std::string& base, const std::vector<TestEntry>& entries);

// A list file: 4-byte header, then the records (names scrambled).
void writeListFile(const std::string& path, const std::vector<Kest::ArchiveRecord>& plainRecords,
                   const std::string& header = "LST0");

// A 7z package made with libarchive; `compression` is libarchive's 7zip option value
// ("copy", "lzma2", ...), `level` its compression level (0 to 9, -1 for its default).
// Names are UTF-8; a name ending in '/' is a folder.
void write7z(const std::string& path, const std::vector<std::pair<std::string, Bytes>>& members,
             const std::string& compression = "lzma2", int level = -1);

// An update package <folder>/<packageName> holding <stem>.idx (the record) and the data
// file under the record name's base name, `stem` being the package name without its last
// extension.
std::string writeUpdatePackage(const std::string& folder, const std::string& packageName,
                               const Kest::ArchiveRecord& plainRecord, const Bytes& data);

// Runs Debian's 7-Zip (7zz) with the arguments in `workDir`; returns its exit status, -1
// when it cannot be started.
int run7zz(const std::vector<std::string>& arguments, const std::string& workDir);
bool have7zz();

// Collects what an archive logs and shows.
class RecordingListener : public Kest::ArchiveListener {
public:
    void log(Kest::ArchiveLogLevel level, const std::string& text) override;
    void showError(const std::string& text) override;
    bool logged(const std::string& text) const;
    bool loggedPrefix(const std::string& prefix) const;
    std::vector<std::pair<Kest::ArchiveLogLevel, std::string>> logs;
    std::vector<std::string> boxes;
};

} // namespace KestTest
