#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the client and the server scripts' worker process (QorScriptWorker) say to each other
// over the worker's standard input and output, and the bounds both keep. The worker runs
// text from the game server, so the client reads its answer as it reads anything from
// outside: every frame and every byte is bounded before it is used.
//
// A frame is a tag byte, the payload's byte count (4 bytes, little-endian) and the payload.
// The client sends kScript, then any of kSelfRole, kQuest and kEventBudget, then kEnd. The
// worker answers, once the script has ended, with the effects in the order the script made
// them (kEvent, kSelect, kPrint) and then kDone; or with kFailed alone.
namespace ScriptWorkerProtocol {

enum Tag : char {
    // To the worker.
    kScript = 'S',      // the script's text
    kSelfRole = 'R',    // the player's own role id, as decimal text
    kQuest = 'Q',       // a known quest: '1' when finished, '0' when not, then its name
    kEventBudget = 'B', // how many events and doSelect commands the run may make, decimal
    kEnd = 'E',         // empty
    // From the worker.
    kEvent = 'v',  // the event's name, a NUL byte, the bag in its text form
    kSelect = 's', // a command for Kest.doSelect
    kPrint = 'p',  // one line print wrote, control characters but tabs escaped
    kDone = 'd',   // empty: the script ran to its end
    kFailed = 'f', // why the script did not run to its end
};

// The longest script the client hands over; a longer one does not run. A quest's script is
// a line of the quest's text.
constexpr std::size_t kScriptBytes = 64u << 10;
// The longest payload of any frame: a doSelect command is a quest command, itself up to
// a script.
constexpr std::size_t kFrameBytes = kScriptBytes + 16;
// The most quests the client tells the worker of, and the longest name it tells.
constexpr std::size_t kQuests = 4096;
constexpr std::size_t kQuestNameBytes = 256;
// Events and doSelect commands a chain of runs may make together (a run started by
// doSelect shares its starter's), and how deep runs may start runs.
constexpr int kEventsPerRun = 16;
constexpr int kNesting = 4;
// The longest line print writes (the rest is cut, with "..." after it) and the lines one run
// may print; past them print writes one line that says so, then nothing.
constexpr std::size_t kPrintBytes = 1024;
constexpr int kPrintLines = 100;
// The longest error text a failed run hands back.
constexpr std::size_t kErrorBytes = 1024;
// The most the worker may answer in all: every event and command at its largest, every line.
constexpr std::size_t kAnswerBytes = 2u << 20;
// The most the client may ask in all.
constexpr std::size_t kRequestBytes = kScriptBytes + kQuests * (kQuestNameBytes + 6) + 256;

// Appends one frame.
void append(std::string& out, Tag tag, std::string_view payload);

// Reads frames from bytes that arrive in pieces, within bounds. Any frame whose payload is
// longer than `frameBytes`, or bytes past `totalBytes` in all, make the stream malformed.
class Reader {
public:
    enum class Status { NeedMore, Frame, Malformed };

    Reader(std::size_t frameBytes, std::size_t totalBytes);

    // Takes more bytes; false (and the stream malformed) when they pass the total.
    bool feed(const char* data, std::size_t size);
    // The next whole frame, if there is one.
    Status next(char& tag, std::string& payload);
    // Bytes fed and not yet read as frames.
    std::size_t pending() const { return buffer.size() - start; }

private:
    const std::size_t frameBytes;
    const std::size_t totalBytes;
    std::size_t fed = 0;
    std::string buffer;
    std::size_t start = 0;
    bool malformed = false;
};

// The text with every control character but the tab (below 0x20, and 0x7F) written as an
// escape: \n, \r and \\ as such, others as \xNN. One printed line stays one line of the log,
// and cannot pose as the engine's own; tabs stay, as they part print's arguments.
std::string escapeControl(std::string_view text);

} // namespace ScriptWorkerProtocol
