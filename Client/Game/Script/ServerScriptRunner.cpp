#include "ServerScriptRunner.h"

#include "EngineLog.h"
#include "EventManager.h"
#include "LuaEvent.h"
#include "ScriptWorkerProtocol.h"
#include "ServerScriptEvents.h"

#include <OgreRoot.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace Protocol = ScriptWorkerProtocol;

const char* const ServerScriptRunner::kLogPrefix = "[LuaServer]\t";

namespace {

std::string& programOverride()
{
    static std::string path;
    return path;
}

// One line of the log; a failing log loses the line, not the game. Text from the server or
// the worker is escaped and cut first.
void logLine(const std::string& line, Ogre::LogMessageLevel level = Ogre::LML_CRITICAL) noexcept
{
    try {
        Kest::engineLog(ServerScriptRunner::kLogPrefix + line, level);
    } catch (...) {
    }
}

std::string quoted(const std::string& text, std::size_t most = 200)
{
    const bool cut = text.size() > most;
    return Protocol::escapeControl(cut ? text.substr(0, most) : text) + (cut ? "..." : "");
}

std::string signalName(int number)
{
    switch (number) {
    case SIGSYS:
        return "SIGSYS, a system call its filter forbids";
    case SIGXCPU:
        return "SIGXCPU, past its processor time";
    case SIGKILL:
        return "SIGKILL";
    case SIGSEGV:
        return "SIGSEGV, a crash";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal " + std::to_string(number);
    }
}

bool hasControl(const std::string& text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

} // namespace

// One worker at work: its process, the request still to send, and the answer as it comes.
struct ServerScriptRunner::Run {
    ~Run();
    // Sends what the socket takes, reads what has come, looks whether the worker ended.
    void pump();
    // Takes one frame of the answer; false with `problem` set when it is malformed.
    bool take(char tag, std::string& payload);
    // Closes the pipe; a process still running is ended and taken off the process table.
    void end();
    // The same, but leaves the ended process for someone else to take off the table (its
    // memory going can take a while); answers its id, or -1 when there is none to take.
    pid_t stop();

    std::string program;
    pid_t pid = -1;
    int socket = -1;
    std::string request;
    std::size_t sent = 0;
    Protocol::Reader reader{Protocol::kFrameBytes, Protocol::kAnswerBytes};
    std::vector<Effect> effects;
    int made = 0;
    int printed = 0;
    bool done = false;
    bool failed = false;
    std::string failure;
    std::string problem;
    bool eof = false;
    bool exited = false;
    int status = 0;
    int depth = 0;
    int budget = 0;
    std::chrono::steady_clock::time_point deadline;
};

ServerScriptRunner::Run::~Run()
{
    end();
}

void ServerScriptRunner::Run::end()
{
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
    if (pid > 0 && !exited) {
        ::kill(pid, SIGKILL);
        // A killed process ends at once; waiting here only takes it off the process table.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        exited = true;
    }
}

pid_t ServerScriptRunner::Run::stop()
{
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
    if (pid <= 0 || exited) {
        return -1;
    }
    ::kill(pid, SIGKILL);
    exited = true;
    return pid;
}

void ServerScriptRunner::Run::pump()
{
    while (socket >= 0 && sent < request.size()) {
        const ssize_t n =
            ::send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
        if (sent == request.size()) {
            ::shutdown(socket, SHUT_WR);
        }
    }
    char piece[65536];
    while (socket >= 0 && !eof && problem.empty()) {
        const ssize_t n = ::recv(socket, piece, sizeof piece, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                eof = true;
            }
            break;
        }
        if (n == 0) {
            eof = true;
            break;
        }
        if (!reader.feed(piece, static_cast<std::size_t>(n))) {
            problem = "it answered more than " + std::to_string(Protocol::kAnswerBytes) + " bytes";
            break;
        }
        char tag = 0;
        std::string payload;
        for (;;) {
            const Protocol::Reader::Status read = reader.next(tag, payload);
            if (read == Protocol::Reader::Status::NeedMore) {
                break;
            }
            if (read == Protocol::Reader::Status::Malformed) {
                problem = "a frame of its answer is too large";
                break;
            }
            if (!take(tag, payload)) {
                break;
            }
        }
    }
    if (!exited && pid > 0) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno == ECHILD)) {
            exited = true;
        }
    }
}

bool ServerScriptRunner::Run::take(char tag, std::string& payload)
{
    if (done || failed) {
        problem = "its answer goes on past its end";
        return false;
    }
    switch (tag) {
    case Protocol::kEvent: {
        const std::size_t split = payload.find('\0');
        if (split == std::string::npos || split == 0 || split > 64) {
            problem = "an event has no name";
            return false;
        }
        if (++made > budget) {
            problem = "it made more events than the run may";
            return false;
        }
        Effect effect{Effect::Kind::Event, payload.substr(0, split), DynamicProperty()};
        try {
            effect.args.unmarshaling(payload.substr(split + 1));
        } catch (const std::exception& e) {
            problem = "an event's bag cannot be read: " + std::string(e.what());
            return false;
        }
        effects.push_back(std::move(effect));
        return true;
    }
    case Protocol::kSelect:
        if (++made > budget) {
            problem = "it made more events than the run may";
            return false;
        }
        effects.push_back({Effect::Kind::Select, std::move(payload), DynamicProperty()});
        return true;
    case Protocol::kPrint:
        // The worker escapes every control character and cuts each line: a line that is not
        // so did not come from it.
        if (++printed > Protocol::kPrintLines + 1 || payload.size() > 4 * Protocol::kPrintBytes + 3 ||
            hasControl(payload)) {
            problem = "a printed line is not one line";
            return false;
        }
        effects.push_back({Effect::Kind::Print, std::move(payload), DynamicProperty()});
        return true;
    case Protocol::kDone:
        done = payload.empty();
        if (!done) {
            problem = "its end is not empty";
        }
        return done;
    case Protocol::kFailed:
        failed = true;
        failure = std::move(payload);
        return true;
    default:
        problem = "it answered an unknown frame";
        return false;
    }
}

std::unique_ptr<ServerScriptRunner::Run> ServerScriptRunner::startWorker(const std::string& path,
                                                                         std::string& why)
{
    int pair[2];
    if (path.empty() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        why = "the worker cannot be started";
        return nullptr;
    }
    // The worker gets its end of the pipe as its input and output, nothing else of the
    // client's, no environment, and every signal as a fresh program has it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    char* envp[] = {nullptr};
    auto worker = std::make_unique<Run>();
    worker->program = path;
    const int spawned = ::posix_spawn(&worker->pid, path.c_str(), &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    if (spawned != 0) {
        ::close(pair[0]);
        worker->pid = -1;
        why = "the worker " + path + " cannot be started: " + std::strerror(spawned);
        return nullptr;
    }
    worker->socket = pair[0];
    ::fcntl(worker->socket, F_SETFL, ::fcntl(worker->socket, F_GETFL) | O_NONBLOCK);
    return worker;
}

// Starts the next run's worker on a thread of its own, and takes ended ones off the process
// table: starting a process waits until the new one reaches its program, and one that was
// killed goes when its memory has, either of which takes a frame or more on a busy machine.
// The thread lives as long as the runner, since a worker ends with the thread that started
// it.
class ServerScriptRunner::Starter {
public:
    Starter() : thread([this] { loop(); }) {}
    ~Starter()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    Starter(const Starter&) = delete;
    Starter& operator=(const Starter&) = delete;

    // Starts one when none is ready or coming.
    void want(const std::string& path)
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            if (wanted || ready) {
                return;
            }
            wanted = true;
            program = path;
        }
        wake.notify_all();
    }
    // The worker started, if it is ready.
    std::unique_ptr<Run> take()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return std::move(ready);
    }
    // Takes an ended worker off the process table.
    void reap(pid_t pid)
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            ended.push_back(pid);
        }
        wake.notify_all();
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [this] { return wanted || !ended.empty() || stopping; });
            while (!ended.empty()) {
                const pid_t pid = ended.back();
                ended.pop_back();
                hold.unlock();
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                hold.lock();
            }
            if (stopping) {
                return;
            }
            if (!wanted) {
                continue;
            }
            const std::string path = program;
            hold.unlock();
            std::string why;
            // A worker that cannot start here starts on the next run's own, which says why.
            std::unique_ptr<Run> worker = startWorker(path, why);
            hold.lock();
            ready = std::move(worker);
            wanted = false;
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    bool wanted = false;
    bool stopping = false;
    std::string program;
    std::unique_ptr<Run> ready;
    std::vector<pid_t> ended;
    std::thread thread;
};

std::string ServerScriptRunner::program()
{
    if (!programOverride().empty()) {
        return programOverride();
    }
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return std::string();
    }
    std::string folder(self, static_cast<std::size_t>(n));
    folder.erase(folder.find_last_of('/') + 1);
    return folder + "QorScriptWorker";
}

void ServerScriptRunner::setProgram(const std::string& path)
{
    programOverride() = path;
}

ServerScriptRunner::ServerScriptRunner() = default;

ServerScriptRunner::~ServerScriptRunner()
{
    if (listening) {
        if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
            root->removeFrameListener(this);
        }
    }
}

void ServerScriptRunner::setSelect(std::function<void(const std::string&)> selectFunction)
{
    select = std::move(selectFunction);
}

bool ServerScriptRunner::busy() const
{
    return running || !applied.empty();
}

namespace {

// Keeps the longest of the calls it times in `longest`.
class StepTimer {
public:
    explicit StepTimer(std::chrono::microseconds& longest) : longest(longest) {}
    ~StepTimer()
    {
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start));
    }
    StepTimer(const StepTimer&) = delete;
    StepTimer& operator=(const StepTimer&) = delete;

private:
    std::chrono::microseconds& longest;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

} // namespace

bool ServerScriptRunner::run(const std::string& script)
{
    // Nested runs start while poll() applies, which times them.
    std::chrono::microseconds ignored{0};
    const StepTimer timer(applying ? ignored : longest);
    if (script.size() > Protocol::kScriptBytes) {
        logLine("refused a script: it is longer than " + std::to_string(Protocol::kScriptBytes) + " bytes");
        return false;
    }
    if (running || (!applying && !applied.empty())) {
        logLine("refused a script: another server script is still running");
        return false;
    }
    const int depth = applying ? applied.back().depth + 1 : 0;
    if (depth >= Protocol::kNesting) {
        logLine("refused a script: scripts started by scripts go " + std::to_string(Protocol::kNesting) +
                " deep at most");
        return false;
    }
    if (depth == 0) {
        reserved = 0;
    }
    std::unique_ptr<Run> next = takeWorker();
    if (!next) {
        return false;
    }
    next->depth = depth;
    next->budget = Protocol::kEventsPerRun - reserved;
    Protocol::append(next->request, Protocol::kScript, script);
    Protocol::append(next->request, Protocol::kEventBudget, std::to_string(next->budget));
    if (const LuaEvent* bridge = LuaEvent::getSingletonPtr()) {
        double role = 0.0;
        if (bridge->selfRole && bridge->selfRole(role)) {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", role);
            Protocol::append(next->request, Protocol::kSelfRole, text);
        }
        std::size_t told = 0;
        for (const auto& quest : bridge->questTable) {
            if (told == Protocol::kQuests) {
                break;
            }
            if (quest.first.size() <= Protocol::kQuestNameBytes) {
                Protocol::append(next->request, Protocol::kQuest, (quest.second ? "1" : "0") + quest.first);
                ++told;
            }
        }
    }
    Protocol::append(next->request, Protocol::kEnd, "");
    next->deadline = std::chrono::steady_clock::now() + kWallClock;
    running = std::move(next);
    hasRun = true;
    running->pump();
    if (!listening) {
        if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
            root->addFrameListener(this);
            listening = true;
        }
    }
    return true;
}

ServerScriptRunner::Starter& ServerScriptRunner::starterThread()
{
    if (!starter) {
        starter = std::make_unique<Starter>();
    }
    return *starter;
}

std::unique_ptr<ServerScriptRunner::Run> ServerScriptRunner::takeWorker()
{
    std::unique_ptr<Run> worker = starter ? starter->take() : nullptr;
    if (worker) {
        // A worker waiting for its script has nothing to say yet: one that has ended (it could
        // not confine itself, or something ended it) is started afresh, and says why then.
        worker->pump();
        if (worker->exited || worker->eof || worker->program != program()) {
            worker.reset();
        }
    }
    if (worker) {
        return worker;
    }
    std::string why;
    worker = startWorker(program(), why);
    if (!worker) {
        logLine("no server script runs: " + why);
    }
    return worker;
}

bool ServerScriptRunner::frameStarted(const Ogre::FrameEvent&)
{
    poll();
    return true;
}

void ServerScriptRunner::poll()
{
    if (applying) {
        // An effect's handler drew a frame: what it started goes on at the next.
        return;
    }
    const std::weak_ptr<bool> stillHere = alive;
    std::chrono::microseconds step{0};
    {
        const StepTimer timer(step);
        pollOnce();
        if (stillHere.expired()) {
            return;
        }
    }
    longest = std::max(longest, step);
}

void ServerScriptRunner::pollOnce()
{
    if (running) {
        running->pump();
        const bool over = !running->problem.empty() || (running->eof && running->exited);
        if (over || std::chrono::steady_clock::now() >= running->deadline) {
            finish();
        }
    }
    const std::weak_ptr<bool> stillHere = alive;
    applyPending();
    // Once a chain is over, the next run's worker starts, so that a click costs only its run:
    // one waits, its script not yet given, for as long as this runner lives.
    if (!stillHere.expired() && !running && applied.empty() && hasRun) {
        starterThread().want(program());
    }
}

void ServerScriptRunner::finish()
{
    const std::unique_ptr<Run> run = std::move(running);
    const bool inTime = run->eof && run->exited;
    const pid_t stopped = run->stop();
    if (stopped > 0) {
        starterThread().reap(stopped);
    }
    if (!run->problem.empty()) {
        logLine("dropped a server script's answer: " + run->problem);
        return;
    }
    if (!inTime) {
        logLine("stopped a server script: it ran longer than " + std::to_string(kWallClock.count()) + " ms");
        return;
    }
    if (WIFSIGNALED(run->status)) {
        logLine("a server script ended its process with " + signalName(WTERMSIG(run->status)));
        return;
    }
    if (run->failed) {
        const int code = WIFEXITED(run->status) ? WEXITSTATUS(run->status) : 0;
        // The worker's codes: 0 the script failed, 2 to 5 the worker could not run it.
        logLine((code == 0 ? "the script failed: " : "no server script runs: ") + quoted(run->failure, 1024));
        return;
    }
    if (!run->done || !WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0) {
        logLine("dropped a server script's answer: it ends before its end");
        return;
    }
    reserved += run->made;
    applied.push_back({std::move(run->effects), 0, run->depth});
}

void ServerScriptRunner::applyPending()
{
    const std::weak_ptr<bool> stillHere = alive;
    applying = true;
    while (!applied.empty() && !running) {
        Applied& current = applied.back();
        if (current.next == current.effects.size()) {
            applied.pop_back();
            continue;
        }
        const Effect effect = std::move(current.effects[current.next++]);
        apply(effect);
        if (stillHere.expired()) {
            return;
        }
    }
    applying = false;
    if (!running && applied.empty() && listening) {
        if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
            root->removeFrameListener(this);
        }
        listening = false;
    }
}

void ServerScriptRunner::apply(const Effect& effect)
{
    try {
        switch (effect.kind) {
        case Effect::Kind::Print:
            logLine(effect.text, Ogre::LML_NORMAL);
            return;
        case Effect::Kind::Select: {
            // A copy: the owner may clear its function while the command runs.
            const std::function<void(const std::string&)> owner = select;
            if (owner) {
                owner(effect.text);
            }
            return;
        }
        case Effect::Kind::Event: {
            std::string why;
            if (!ServerScriptEvents::check(effect.text, effect.args, why)) {
                logLine("refused an event of a server script: " + quoted(why));
                return;
            }
            if (EventManager* events = EventManager::getSingletonPtr()) {
                events->fireEvent(effect.text, effect.args, true);
            }
            return;
        }
        }
    } catch (const std::exception& e) {
        logLine("a server script's effect failed: " + quoted(e.what()));
    }
}
