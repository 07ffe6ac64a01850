/*
 * Builds the inputs that the updater's tests feed it, and runs programs for them. Update lists and
 * 7z packages are put together in memory, the latter through a callback that appends each block
 * libarchive writes; a zip goes through a temporary file that is read back and removed. A child
 * program gets a merged environment, and one loop then alternates between taking its output and
 * asking whether it has ended, until a deadline passes. The helpers keep no state between calls,
 * so a test can call them in whatever order it likes.
 */
#include "LauncherFixtures.h"

#include "KestArchiveFormat.h"
#include "KestUtil.h"

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <locale.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program; runProgram copies the parent's environment from
// it.
extern char** environ;

namespace LauncherTest {

// A xorshift generator: the same count and seed give the same bytes, so a test can build its
// expected content anew. Its output hardly compresses, which keeps packages about as large as
// their content.
Bytes patternBytes(std::size_t count, unsigned seed)
{
    Bytes out(count);
    // A state of 0 would stay 0 through the shifts; the added 1 keeps seed 0 away from it. With
    // seed 0 the state goes from 1 to 0x42021, so the first byte is 0x21.
    std::uint32_t x = seed * 2654435761u + 1u;
    for (std::size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<unsigned char>(x);
    }
    return out;
}

bool exists(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a link whose target is gone still counts as existing. A
    // failure of another kind, such as a folder that may not be searched, reads as absent.
    return ::lstat(path.c_str(), &info) == 0;
}

void makeFolders(const std::string& path)
{
    std::filesystem::create_directories(path);
}

std::string md5Hex(const Bytes& bytes)
{
    unsigned char digest[16];
    Kest::md5Digest(bytes.data(), bytes.size(), digest);
    return Kest::md5ToHex(digest);
}

Bytes makeList(const std::vector<ListEntry>& entries)
{
    Bytes out = {'L', 'S', 'T', '0'};
    for (const ListEntry& e : entries) {
        Kest::ArchiveRecord r;
        r.setName(e.name);
        // Works on the name the record already holds, so it has to come after setName.
        r.scrambleName();
        r.setDeleted(e.deleted);
        unsigned char digest[16];
        Kest::md5Digest(e.content.data(), e.content.size(), digest);
        r.setMd5(digest);
        r.setBegin(0);
        r.setEnd(e.content.size());
        r.setUnpackedSize(e.content.size());
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    return out;
}

namespace {

la_ssize_t collect(struct archive*, void* user, const void* buffer, size_t length)
{
    Bytes* out = static_cast<Bytes*>(user);
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    out->insert(out->end(), p, p + length);
    // Reporting the whole length tells libarchive that the block is consumed; a smaller count
    // would make it offer the rest again.
    return static_cast<la_ssize_t>(length);
}

} // namespace

Bytes make7z(const std::string& entryName, const Bytes& content, const char* compression)
{
    // libarchive turns the name into the package's UTF-16 through the thread's locale: a
    // non-ASCII name needs a UTF-8 one (the process locale stays as it is).
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Without the UTF-8 locale nothing is switched, previous stays null and the destructor below
    // has nothing to undo.
    const locale_t previous = utf8 ? ::uselocale(utf8) : static_cast<locale_t>(nullptr);
    // Puts the thread's locale back on a throw as well as on return. The switch comes before the
    // freeing, because a locale may not be freed while the thread still uses it.
    struct Restore {
        locale_t previous, utf8;
        ~Restore()
        {
            if (previous)
                ::uselocale(previous);
            if (utf8)
                ::freelocale(utf8);
        }
    } restore{previous, utf8};
    Bytes out;
    struct archive* a = archive_write_new();
    archive_write_set_format_7zip(a);
    if (compression)
        archive_write_set_format_option(a, "7zip", "compression", compression);
    // A last block of 1 byte means no padding, so the bytes end where the package ends.
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open(a, &out, nullptr, collect, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, entryName.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    if (!content.empty())
        archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
    // The package is complete in out only after the close, which writes what libarchive still
    // holds back.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

Bytes makeZip(const std::string& entryName, const Bytes& content)
{
    char path[] = "/tmp/qor-zip-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    ::close(fd);
    // The path already exists as the empty file from mkstemp; creating the archive overwrites it.
    zipFile z = zipOpen64(path, APPEND_STATUS_CREATE);
    if (!z)
        throw std::runtime_error("zipOpen64 failed");
    zip_fileinfo info{};
    // No extra fields and no zip64, so the compressed data starts right after the 30-byte local
    // header and the name. The zip damage test counts on this layout.
    zipOpenNewFileInZip64(z, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0);
    if (!content.empty())
        zipWriteInFileInZip(z, content.data(), static_cast<unsigned>(content.size()));
    zipCloseFileInZip(z);
    zipClose(z, nullptr);
    // Has to follow zipClose, which writes the central directory that readers look for.
    Bytes out = readFile(path);
    ::unlink(path);
    return out;
}

// A program ended by a signal gives 128 plus its number, such as 137 for SIGKILL, and a failed
// spawn gives -2. args becomes the whole argv, so its first string must be the program's own name.
int runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& workFolder,
               const std::vector<std::string>& extraEnv, int timeoutMs, std::string* output)
{
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        envStrings.push_back(*e);
    for (const std::string& extra : extraEnv) {
        // The key keeps its "=", so "A=1" replaces "A=0" but leaves "AB=2" alone. Each extra entry
        // must therefore hold a "=".
        const std::string key = extra.substr(0, extra.find('=') + 1);
        for (auto it = envStrings.begin(); it != envStrings.end();)
            it = it->compare(0, key.size(), key) == 0 ? envStrings.erase(it) : it + 1;
        envStrings.push_back(extra);
    }
    std::vector<char*> envp, argv;
    // The pointers lead into the strings, so envStrings must not grow or change from here until
    // the spawn.
    for (std::string& s : envStrings)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argsCopy = args;
    for (std::string& s : argsCopy)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
    if (output) {
        // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made by dup2
        // on 1 and 2 lose that flag and stay open. Standard error thus lands in output too.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held its own write end, the read end could not report the end of the
    // output.
    if (output) {
        ::close(pipeFds[1]);
        // The programs it starts may keep the pipe open after it ends: never block on it.
        ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    }
    if (rc != 0) {
        if (output)
            ::close(pipeFds[0]);
        return -2;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        if (output && pipeFds[0] >= 0) {
            pollfd p{pipeFds[0], POLLIN, 0};
            // The wait of up to 20 ms also paces the loop; without a pipe the sleep below does
            // that.
            if (::poll(&p, 1, 20) > 0) {
                char buf[4096];
                const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
                if (n > 0)
                    output->append(buf, static_cast<std::size_t>(n));
                else {
                    ::close(pipeFds[0]);
                    // Marks the pipe as finished, so later turns sleep instead of polling a closed
                    // descriptor.
                    pipeFds[0] = -1;
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            if (output && pipeFds[0] >= 0)
                ::close(pipeFds[0]);
            return -1;
        }
    }
    // Each turn above takes at most 4096 bytes, so output may remain when the program ends. The
    // read stops at the end of the pipe, or with an error when the pipe is empty but still held
    // open elsewhere.
    if (output && pipeFds[0] >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
            output->append(buf, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace LauncherTest

namespace LauncherTest {

Bytes concat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

} // namespace LauncherTest
