/*
 * Turns a fatal signal into a dump file and then lets the process die of that same signal.
 * installCrashHandler copies the configuration into fixed buffers behind gState, registers an
 * alternate stack and only then hooks the signals and std::terminate, so the handler finds its
 * data ready. When a signal arrives, onSignal ends the display connections, writes the dump,
 * starts the reporter with the finished file and restores the default action. An uncaught
 * exception takes the same path, because onTerminate raises SIGABRT. gInHandler admits one pass
 * through the dump code until the next install resets it.
 */
#include "CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

extern char** environ;

namespace Platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr std::size_t kPathMax = 4096;
constexpr std::size_t kMaxArgs = 16;

// Everything the handler needs is prepared here at install time: it must not allocate.
struct State {
    // Ends in "/" after an install, so the handler can append the file name directly.
    char folder[kPathMax] = {};
    char program[kPathMax] = {};
    char args[kMaxArgs][kPathMax] = {};
    std::size_t argCount = 0;
    char dumpPath[kPathMax] = {};
    char pidText[32] = {};
    // Runs parallel to kSignals: previous[i] is the disposition that kSignals[i] had before the
    // install.
    struct sigaction previous[kSignalCount] = {};
    bool installed = false;
    std::terminate_handler previousTerminate = nullptr;
};

// Allocated by the first install and never freed. Uninstalling only clears `installed`, so the
// folder can still be asked for afterwards.
State* gState = nullptr;
std::atomic<int> gInHandler{0};
// An alternate stack belongs to the thread that registers it, here the one that installs. It gives
// the handler room to run when that thread has overflowed its normal stack.
char* gAltStack = nullptr;
constexpr std::size_t kAltStackSize = 256 * 1024;

// --- Async-signal-safe writing -----------------------------------------------------------

void writeAll(int fd, const char* data, std::size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        // write may take only part of the data, so the loop goes on from where it stopped. An
        // interrupted call is repeated; after any other error the rest is dropped, since a handler
        // has nobody to tell.
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

void writeText(int fd, const char* text)
{
    writeAll(fd, text, std::strlen(text));
}

// Decimal or hexadecimal text of a number into `out` (at least 24 bytes).
char* formatUnsigned(char* out, unsigned long long value, unsigned base)
{
    // Digits come out lowest first and are reversed below: 26 in base 16 stores 'a', then '1', and
    // ends as "1a". The do-while makes 0 give "0". The largest 64-bit value has 20 decimal digits,
    // so 24 places are enough.
    char tmp[24];
    std::size_t n = 0;
    do {
        const unsigned digit = static_cast<unsigned>(value % base);
        tmp[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0 && n < sizeof tmp);
    std::size_t i = 0;
    while (n > 0) {
        out[i++] = tmp[--n];
    }
    out[i] = '\0';
    return out;
}

void writeNumber(int fd, long long value)
{
    char buf[32];
    if (value < 0) {
        writeText(fd, "-");
        value = -value;
    }
    writeText(fd, formatUnsigned(buf, static_cast<unsigned long long>(value), 10));
}

void writeHex(int fd, unsigned long long value)
{
    char buf[32];
    writeText(fd, "0x");
    writeText(fd, formatUnsigned(buf, value, 16));
}

void appendText(char* dst, std::size_t cap, const char* src)
{
    // `dst` must already be terminated. Text that does not fit is cut at cap - 1 characters, which
    // keeps a place for the final zero.
    std::size_t len = std::strlen(dst);
    while (*src && len + 1 < cap) {
        dst[len++] = *src++;
    }
    dst[len] = '\0';
}

void copyFile(int out, const char* path)
{
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return;
    }
    char buf[4096];
    for (;;) {
        // Reads until end of file instead of asking for the size first, because files under /proc
        // report a size of 0.
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        writeAll(out, buf, static_cast<std::size_t>(n));
    }
    ::close(in);
}

void writeRegisters(int fd, void* context)
{
#if defined(__x86_64__)
    // The order is that of the gregs array in the x86-64 ucontext, so a name's position is its
    // register index. Reordering the list would mislabel values.
    static const char* const names[] = {"r8",  "r9",  "r10",    "r11", "r12",    "r13",     "r14", "r15",
                                        "rdi", "rsi", "rbp",    "rbx", "rdx",    "rax",     "rcx", "rsp",
                                        "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
    const auto* uc = static_cast<const ucontext_t*>(context);
    writeText(fd, "registers\n");
    for (int i = 0; i < NGREG && i < static_cast<int>(sizeof names / sizeof names[0]); ++i) {
        writeText(fd, names[i]);
        writeText(fd, " ");
        writeHex(fd, static_cast<unsigned long long>(uc->uc_mcontext.gregs[i]));
        writeText(fd, "\n");
    }
#else
    (void)context;
    writeText(fd, "registers\n");
#endif
}

} // namespace

void releaseDisplayConnections()
{
    // shutdown acts on the socket itself, not on this descriptor, so the connection ends even if
    // another process holds a copy of it. The descriptor stays open, and Xlib, whose locks the
    // crashed thread may hold, is not called.
    static const char marker[] = "/.X11-unix/X";
    for (int fd = 3; fd < 1024; ++fd) {
        struct sockaddr_un peer {};
        socklen_t length = sizeof peer;
        // getpeername fails for descriptors that are closed or no sockets, so those are skipped. A
        // length that covers just the family means that the peer has no name.
        if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &length) != 0 ||
            peer.sun_family != AF_UNIX || length <= sizeof(sa_family_t)) {
            continue;
        }
        // Abstract names start with a NUL byte; look for the marker anywhere in the name.
        const std::size_t nameLength = length - sizeof(sa_family_t);
        const char* name = peer.sun_path;
        bool display = false;
        // sizeof counts the marker's final zero, hence the - 1. In "/tmp/.X11-unix/X0" the marker
        // matches at index 4, in the abstract form of that name at index 5.
        for (std::size_t i = 0; i + sizeof marker - 1 <= nameLength && !display; ++i) {
            display = std::memcmp(name + i, marker, sizeof marker - 1) == 0;
        }
        if (display) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
}

namespace {

// The reporter runs detached from us: it must outlive the crashed process.
void startReporter()
{
    if (gState->program[0] == '\0') {
        return;
    }
    // Exactly enough at the maximum: the program, 16 arguments, the dump path, the pid and the
    // closing null make 20.
    char* argv[kMaxArgs + 4] = {};
    std::size_t n = 0;
    argv[n++] = gState->program;
    for (std::size_t i = 0; i < gState->argCount; ++i) {
        argv[n++] = gState->args[i];
    }
    argv[n++] = gState->dumpPath;
    argv[n++] = gState->pidText;
    argv[n] = nullptr;
    // _Fork, unlike fork, runs no fork handlers and may be called here.
    const pid_t child = ::_Fork();
    if (child == 0) {
        // A second fork so that the reporter is not our child: nobody has to reap it.
        const pid_t grandChild = ::_Fork();
        if (grandChild == 0) {
            ::setsid();
            ::execve(gState->program, argv, environ);
        }
        ::_exit(0);
    }
    if (child > 0) {
        int status = 0;
        // The child exits right after its own fork, so this wait is short. It collects the child
        // and leaves no zombie, whatever the reporter does.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void onSignal(int signal, siginfo_t* info, void* context)
{
    // A crash inside the handler (or in a second thread at the same time) ends the process
    // with the default action.
    if (gInHandler.exchange(1) != 0 || !gState) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        // The signal is blocked while its handler runs, so the raised one is delivered only on
        // return.
        return;
    }
    releaseDisplayConnections();
    // Name: "<UTC seconds>-<pid>.dmp".
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char number[32];
    // With folder "/d/", time 1700000000 and pid 42 the path becomes "/d/1700000000-42.dmp".
    // `number` is used twice, so each text has to be appended before the next is formatted.
    gState->dumpPath[0] = '\0';
    appendText(gState->dumpPath, kPathMax, gState->folder);
    appendText(gState->dumpPath, kPathMax,
               formatUnsigned(number, static_cast<unsigned long long>(now.tv_sec), 10));
    appendText(gState->dumpPath, kPathMax, "-");
    appendText(gState->dumpPath, kPathMax,
               formatUnsigned(number, static_cast<unsigned long long>(::getpid()), 10));
    appendText(gState->dumpPath, kPathMax, ".dmp");
    formatUnsigned(gState->pidText, static_cast<unsigned long long>(::getpid()), 10);

    const int fd = ::open(gState->dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Without a file there is nothing to report, so the reporter is not started either. The
    // process still dies of its signal below.
    if (fd >= 0) {
        writeText(fd, "QORDUMP 1\nsignal ");
        writeNumber(fd, signal);
        writeText(fd, "\ncode ");
        writeNumber(fd, info ? info->si_code : 0);
        writeText(fd, "\naddress ");
        writeHex(fd, info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0);
        writeText(fd, "\npid ");
        writeNumber(fd, ::getpid());
        writeText(fd, "\ntime ");
        writeNumber(fd, now.tv_sec);
        writeText(fd, "\n");
        writeRegisters(fd, context);
        writeText(fd, "backtrace\n");
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        writeText(fd, "maps\n");
        copyFile(fd, "/proc/self/maps");
        writeText(fd, "end\n");
        ::fsync(fd);
        ::close(fd);
        // Comes after fsync and close, so that the reporter finds a complete file.
        startReporter();
    }
    // Die of the same signal, so the parent and the shell see what happened.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(signal, &dfl, nullptr);
    // A code of 0 or less means that the signal was sent, for example by kill or raise. Such a
    // signal does not come back by itself, so it is raised again and takes effect when the handler
    // returns.
    if (signal == SIGABRT || (info && info->si_code <= 0)) {
        ::raise(signal);
    }
    // A hardware fault repeats when the handler returns, now with the default action.
}

// The raise runs onSignal, which restores the default action and raises again, so normally the
// process ends there. The exit code is the fallback: 134 is how a shell reports SIGABRT, 128 + 6.
void onTerminate()
{
    ::raise(SIGABRT);
    ::_exit(134);
}

} // namespace

bool installCrashHandler(const CrashHandlerConfig& config)
{
    // The 64 spare bytes hold what is added to the folder later: a slash, the time, a dash, the
    // pid, ".dmp" and the final zero. With a 10-digit time and a 7-digit pid that is 24 bytes.
    if (config.dumpFolder.empty() || config.dumpFolder.size() + 64 >= kPathMax ||
        config.reporterProgram.size() >= kPathMax || config.reporterArgs.size() > kMaxArgs) {
        return false;
    }
    if (!gState) {
        gState = new State;
    }
    // Hooking the signals twice would record onSignal as its own predecessor, and uninstalling
    // could then not bring back the real one.
    if (gState->installed) {
        uninstallCrashHandler();
    }
    std::string folder = config.dumpFolder;
    if (folder.back() != '/') {
        folder.push_back('/');
    }
    ::mkdir(folder.c_str(), 0700); // only the last level; a failure shows up as no dump
    // Clearing first supplies the final zero, which memcpy does not copy, and removes the tail of
    // a longer folder from an earlier install.
    std::memset(gState->folder, 0, sizeof gState->folder);
    std::memcpy(gState->folder, folder.data(), folder.size());
    std::memset(gState->program, 0, sizeof gState->program);
    std::memcpy(gState->program, config.reporterProgram.data(), config.reporterProgram.size());
    gState->argCount = 0;
    for (const std::string& arg : config.reporterArgs) {
        if (arg.size() >= kPathMax) {
            return false;
        }
        std::memset(gState->args[gState->argCount], 0, kPathMax);
        std::memcpy(gState->args[gState->argCount], arg.data(), arg.size());
        ++gState->argCount;
    }

    // backtrace() loads its unwinder on first use, which allocates: do that now.
    void* warm[2];
    ::backtrace(warm, 2);

    // Kept across uninstall and reused by the next install.
    if (!gAltStack) {
        gAltStack = static_cast<char*>(std::malloc(kAltStackSize));
        if (!gAltStack) {
            return false;
        }
    }
    stack_t stack{};
    stack.ss_sp = gAltStack;
    stack.ss_size = kAltStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        return false;
    }
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = onSignal;
        // SA_SIGINFO selects the three-argument handler, which the dump needs for the address and
        // the registers. SA_ONSTACK makes it run on the alternate stack.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        if (::sigaction(kSignals[i], &action, &gState->previous[i]) != 0) {
            return false;
        }
    }
    gState->previousTerminate = std::set_terminate(onTerminate);
    gInHandler.store(0);
    gState->installed = true;
    return true;
}

void uninstallCrashHandler()
{
    // Makes a second call, or one before any install, do nothing, so that empty records are not
    // put in place as dispositions.
    if (!gState || !gState->installed) {
        return;
    }
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], &gState->previous[i], nullptr);
    }
    std::set_terminate(gState->previousTerminate);
    gState->installed = false;
}

std::string installedDumpFolder()
{
    return gState ? std::string(gState->folder) : std::string();
}

} // namespace Platform
