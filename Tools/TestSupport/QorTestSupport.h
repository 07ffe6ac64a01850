#pragma once

// Test-only helpers shared by the test programs of every module: an environment variable
// set for one test, a scratch folder, byte and file helpers for fixtures, a wait for
// a condition another thread brings about; the peak of the process's memory.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace QorTest {

using Bytes = std::vector<unsigned char>;

// Sets or clears (value null) an environment variable for one test and puts it back
// afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name(name)
    {
        if (const char* old = std::getenv(name)) {
            had = true;
            previous = old;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        if (had) {
            ::setenv(name, previous.c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name;
    bool had = false;
    std::string previous;
};

// A fresh folder under the temp folder ($TMPDIR or /tmp), removed with its content at the
// end. `prefix` names the folder so a leftover one tells which tests made it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "qor-test")
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        if (!::mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        folder = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return folder; }
    std::string file(const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
};

// "4b 53 50 30" or "4b535030": whitespace between bytes is ignored.
inline Bytes hex(const std::string& text)
{
    Bytes out;
    int pending = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (value < 0 || value > 15)
            throw std::runtime_error("bad hex digit");
        if (pending < 0) {
            pending = value;
        } else {
            out.push_back(static_cast<unsigned char>(pending * 16 + value));
            pending = -1;
        }
    }
    if (pending >= 0)
        throw std::runtime_error("odd hex digit count");
    return out;
}

inline Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Replaces the file; throws when it cannot be written.
inline void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline void writeText(const std::string& path, const std::string& text)
{
    writeFile(path, bytesOf(text));
}

// The whole file; empty when it cannot be read.
inline Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Follows links: a dangling link does not exist.
inline bool fileExists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// -1 when the file does not exist.
inline long long fileSize(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// How many times slower than on an idle machine a program runs with `ready` threads ready to
// run on `cores` cores: 1 while there is a core for each, at most 8.
inline double loadStretch(double ready, unsigned cores)
{
    return std::clamp(ready / std::max(1u, cores), 1.0, 8.0);
}

// The machine's stretch now: the threads ready to run at this moment, or over the last
// minute where that was more (a moment's lull in a busy build), besides the one asking. 1
// when the load cannot be read.
inline double machineStretch()
{
    std::ifstream in("/proc/loadavg");
    double lastMinute = 0.0;
    double fiveMinutes = 0.0;
    double fifteenMinutes = 0.0;
    long runnable = 0;
    char slash = 0;
    if (!(in >> lastMinute >> fiveMinutes >> fifteenMinutes >> runnable >> slash) || slash != '/')
        return 1.0;
    return loadStretch(std::max(static_cast<double>(runnable - 1), lastMinute),
                       std::thread::hardware_concurrency());
}

// Until `done` holds or the time is up, asking every `step`; true when it held. The limit is
// what the wait allows on an idle machine: on a loaded one a second of the clock counts for
// its share of a second (`stretch`, asked every tenth of a second), so that load makes a
// wait slower, never a failure.
inline bool waitForStretched(const std::function<bool()>& done, std::chrono::milliseconds limit,
                             std::chrono::milliseconds step, const std::function<double()>& stretch)
{
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> left = limit;
    double slower = stretch();
    auto last = Clock::now();
    auto nextLook = last + std::chrono::milliseconds(100);
    while (!done()) {
        const auto now = Clock::now();
        left -= std::chrono::duration<double>(now - last) / slower;
        last = now;
        if (left.count() < 0.0)
            return false;
        if (now >= nextLook) {
            slower = stretch();
            nextLook = now + std::chrono::milliseconds(100);
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(3000),
                    std::chrono::milliseconds step = std::chrono::milliseconds(2))
{
    return waitForStretched(done, limit, step, machineStretch);
}

// The address space the process holds now, in KiB (VmSize); -1 when it cannot be read.
inline long long addressSpaceKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::atoll(line.c_str() + 7);
    return -1;
}

// A loopback port that was free a moment ago and has no listener now: connecting to it
// is refused.
inline int closedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("cannot make a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot find a free loopback port");
    return ntohs(address.sin_port);
}

// The process's peak resident memory so far, in KiB (0 where the system does not say): what
// a test prints beside the longest frame of a hostile input.
inline std::size_t peakMemoryKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return static_cast<std::size_t>(std::stoul(line.substr(6)));
        }
    }
    return 0;
}

} // namespace QorTest
