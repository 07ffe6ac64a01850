// QorScriptWorker: runs one script from the game server for the client, in a process of
// its own that the kernel bounds, and hands back what the script did as data (the protocol
// of ScriptWorkerProtocol.h on its standard input and output). The client starts one for
// every run, ahead of it, and ends it when the run takes too long.
//
//   QorScriptWorker                       reads the request, runs the script, answers
//   QorScriptWorker --after-filter CALL   for the tests: once confined, makes the system
//                                         call CALL (open, socket, fork, exec, kill, mmap-exec,
//                                         write-other), which the filter must end

#include "Confinement.h"
#include "ScriptSandbox.h"
#include "ScriptWorkerProtocol.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace Protocol = ScriptWorkerProtocol;

namespace {

// Exit codes, for the client's log line.
enum Exit { kRan = 0, kNoRequest = 2, kNoLimits = 3, kNoFilter = 4, kNoState = 5 };

void writeAll(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void fail(Exit code, const std::string& why)
{
    std::string answer;
    Protocol::append(answer, Protocol::kFailed, why);
    writeAll(answer);
    std::_Exit(code);
}

// The whole request, up to the client's end of it.
bool readRequest(std::string& bytes)
{
    char piece[16384];
    for (;;) {
        const ssize_t n = ::read(0, piece, sizeof piece);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (bytes.size() + static_cast<std::size_t>(n) > Protocol::kRequestBytes) {
            return false;
        }
        bytes.append(piece, static_cast<std::size_t>(n));
    }
}

// Makes a call the filter forbids; returns only when the filter let it through.
void tryForbidden(const std::string& call)
{
    if (call == "open") {
        ::open("/etc/hostname", O_RDONLY);
    } else if (call == "socket") {
        ::socket(AF_INET, SOCK_STREAM, 0);
    } else if (call == "fork") {
        ::fork();
    } else if (call == "exec") {
        char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
        ::execve("/bin/true", argv, argv + 1);
    } else if (call == "kill") {
        ::kill(::getppid(), 0);
    } else if (call == "mmap-exec") {
        ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } else if (call == "write-other") {
        ::write(0, "x", 1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The worker does not outlive the client that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) {
        return kNoRequest;
    }
    // Nothing of the client's but the pipes, whatever the starter passed on.
    ::closefrom(3);
    const std::string forbidden = argc == 3 && std::strcmp(argv[1], "--after-filter") == 0 ? argv[2] : "";

    std::string why;
    if (!Confinement::limitResources(why)) {
        fail(kNoLimits, why);
    }
    try {
        // The state is made and the process confined before the script is asked for: the
        // client may start a worker ahead of a click, so that the click costs only the run.
        ScriptSandbox sandbox;
        if (!Confinement::filterSystemCalls(why)) {
            fail(kNoFilter, why);
        }
        if (!forbidden.empty()) {
            tryForbidden(forbidden);
            fail(kRan, "the filter let " + forbidden + " through");
        }
        std::string bytes;
        ScriptSandbox::Request request;
        if (!readRequest(bytes)) {
            fail(kNoRequest, "the request could not be read");
        }
        if (!ScriptSandbox::parseRequest(bytes, request, why)) {
            fail(kNoRequest, why);
        }
        bytes = std::string();
        writeAll(sandbox.run(std::move(request)));
    } catch (const std::exception& e) {
        fail(kNoState, e.what());
    }
    // No destructors, no buffers to flush: the answer is written.
    std::_Exit(kRan);
}
