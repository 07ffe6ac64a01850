/*
 * Builds the fixtures that archive tests read from disk and records what an archive reports back.
 * Records are built in plain form, and recordBytes turns them into disk form just before they go
 * into an index, a list file or a package's .idx member. The offsets in a record made by
 * writeArchive come from the length of the data buffer so far, so building the record and
 * appending its bytes have a fixed order. 7z packages are written in-process through libarchive,
 * while run7zz starts the external program and waits for it.
 */
#include "ArchiveTestSupport.h"

#include "KestUtil.h"

#include <archive.h>
#include <archive_entry.h>
#include <snappy.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <locale.h>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace KestTest {

Bytes randomBytes(std::size_t count, unsigned seed)
{
    // The standard fixes the sequence of mt19937, so the same count and seed give the same bytes
    // each time. Tests rely on this when they call randomBytes(100, 1) once to pack and again to
    // compare.
    std::mt19937 generator(seed);
    Bytes out(count);
    for (auto& b : out)
        b = static_cast<unsigned char>(generator());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes md5(const Bytes& bytes)
{
    // Sized before the call because md5Digest gets only a pointer to write the 16 digest bytes to.
    Bytes digest(16);
    Kest::md5Digest(bytes.data(), bytes.size(), digest.data());
    return digest;
}

Bytes snappyCompress(const Bytes& bytes)
{
    std::string compressed;
    snappy::Compress(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &compressed);
    return Bytes(compressed.begin(), compressed.end());
}

Kest::ArchiveRecord makeRecord(const std::string& name, const Bytes& stored, std::uint64_t unpackedSize,
                               std::uint64_t begin)
{
    Kest::ArchiveRecord record;
    if (!record.setName(name))
        throw std::runtime_error("name too long");
    // The digest covers the bytes as stored, so for a compressed entry it is that of the snappy
    // block, while unpackedSize describes the content before compression.
    record.setMd5(md5(stored).data());
    record.setBegin(begin);
    // The end is exclusive: begin 4 with 10 stored bytes gives end 14.
    record.setEnd(begin + stored.size());
    record.setUnpackedSize(unpackedSize);
    return record;
}

Bytes recordBytes(const Kest::ArchiveRecord& plainRecord)
{
    // Scrambling changes a record in place, so it is done on a copy and the caller's record keeps
    // its plain name.
    Kest::ArchiveRecord stored = plainRecord;
    stored.scrambleName();
    return Bytes(stored.bytes.begin(), stored.bytes.end());
}

void writeArchive(const std::string& base, const std::vector<TestEntry>& entries)
{
    Bytes data = bytesOf("KSP0");
    Bytes index = bytesOf("KPI0");
    for (const TestEntry& entry : entries) {
        Bytes stored = entry.content;
        if (entry.compress) {
            Bytes packed = snappyCompress(entry.content);
            // Only an equal size is ambiguous, so a block that grew under compression is still
            // written compressed.
            if (packed.size() != entry.content.size())
                stored = packed;
        }
        // data.size() is read before the entry's bytes are appended, which makes it the entry's
        // begin. After the 4-byte header, a first entry of 10 stored bytes spans 4 to 14 and the
        // next begins at 14. Deleted entries keep their bytes in the data file too.
        Kest::ArchiveRecord record = makeRecord(entry.name, stored, entry.content.size(), data.size());
        record.setDeleted(entry.deleted);
        data.insert(data.end(), stored.begin(), stored.end());
        Bytes raw = recordBytes(record);
        index.insert(index.end(), raw.begin(), raw.end());
    }
    writeFile(base + ".dat", data);
    writeFile(base + ".idx", index);
}

void writeListFile(const std::string& path, const std::vector<Kest::ArchiveRecord>& plainRecords,
                   const std::string& header)
{
    Bytes out = bytesOf(header.substr(0, 4));
    // A header shorter than four characters is filled up with zero bytes and a longer one was cut
    // above, so the records start at offset 4 either way.
    out.resize(4, 0);
    for (const auto& record : plainRecords) {
        Bytes raw = recordBytes(record);
        out.insert(out.end(), raw.begin(), raw.end());
    }
    writeFile(path, out);
}

void write7z(const std::string& path, const std::vector<std::pair<std::string, Bytes>>& members,
             const std::string& compression, int level)
{
    // libarchive converts names through the thread's locale.
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // uselocale switches the calling thread only, so the process locale stays as it was. Without a
    // C.UTF-8 locale both pointers stay null and the writing goes on in the current locale.
    locale_t previous = utf8 ? ::uselocale(utf8) : nullptr;
    struct archive* writer = archive_write_new();
    archive_write_set_format_7zip(writer);
    archive_write_set_format_option(writer, "7zip", "compression", compression.c_str());
    if (level >= 0)
        archive_write_set_format_option(writer, "7zip", "compression-level", std::to_string(level).c_str());
    if (archive_write_open_filename(writer, path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("cannot create " + path);
    for (const auto& member : members) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, member.first.c_str());
        // The empty check comes first because back() on an empty string is undefined.
        const bool folder = !member.first.empty() && member.first.back() == '/';
        archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, folder ? 0755 : 0644);
        // Must be set before the header is written, since libarchive limits the data that follows
        // to this size.
        archive_entry_set_size(entry, static_cast<la_int64_t>(member.second.size()));
        archive_write_header(writer, entry);
        if (!member.second.empty())
            archive_write_data(writer, member.second.data(), member.second.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    if (previous)
        ::uselocale(previous);
    // Freed only after the thread has gone back to its earlier locale, as freeing one still in use
    // is undefined.
    if (utf8)
        ::freelocale(utf8);
}

std::string writeUpdatePackage(const std::string& folder, const std::string& packageName,
                               const Kest::ArchiveRecord& plainRecord, const Bytes& data)
{
    // Cuts at the last dot, so "a.b.7z" gives "a.b". Without a dot rfind returns npos and the
    // whole name is the stem.
    std::string stem = packageName.substr(0, packageName.rfind('.'));
    std::string path = folder + "/" + packageName;
    write7z(path,
            {{stem + ".idx", recordBytes(plainRecord)}, {Kest::entryBaseName(plainRecord.name()), data}});
    return path;
}

int run7zz(const std::vector<std::string>& arguments, const std::string& workDir)
{
    std::vector<std::string> argv = {"7zz"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These pointers refer to the strings in argv, which must not be changed or destroyed before
    // the spawn. The list ends with a null pointer, as exec requires.
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Applied in the child only, so the test's own working directory stays put and relative names
    // in the arguments resolve against workDir. Standard output is discarded, standard error is
    // not.
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = posix_spawnp(&pid, "7zz", &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0)
        return -1;
    int exitStatus = 0;
    // A child ended by a signal has no exit status and also gives -1.
    if (::waitpid(pid, &exitStatus, 0) < 0 || !WIFEXITED(exitStatus))
        return -1;
    return WEXITSTATUS(exitStatus);
}

bool have7zz()
{
    // Initialised on the first call only, so the program is probed once per process and later
    // calls reuse the answer.
    static const bool found = [] {
        TempDir dir;
        return run7zz({"i"}, dir.path()) == 0;
    }();
    return found;
}

void RecordingListener::log(Kest::ArchiveLogLevel level, const std::string& text)
{
    logs.emplace_back(level, text);
}

void RecordingListener::showError(const std::string& text)
{
    boxes.push_back(text);
}

bool RecordingListener::logged(const std::string& text) const
{
    // Compares the whole text and ignores the level.
    for (const auto& line : logs) {
        if (line.second == text)
            return true;
    }
    return false;
}

bool RecordingListener::loggedPrefix(const std::string& prefix) const
{
    for (const auto& line : logs) {
        // compare clips the range to the line's length, so a line shorter than the prefix simply
        // does not match.
        if (line.second.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

} // namespace KestTest
