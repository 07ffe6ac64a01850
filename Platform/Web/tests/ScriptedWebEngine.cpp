// A stand-in browser for tests that need the browser's messages in one fixed order. It
// speaks the host's protocol on descriptors 3 and 4 (NUL-framed JSON), answers every
// command, and on each navigation of its one page sends the events a real browser sends,
// in the order under test: the new document's fetch of "https://kest_resource/asset.txt"
// first, its commit report after. The address chooses the rest:
//   "...#then=URL"  commits URL instead of the address asked for;
//   "...#stuck"     never reports a commit.
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Serves both as the target's id and as the id of its top frame, so events and replies name the
// same page.
const char kTarget[] = "T1";
const char kSession[] = "S1";

// Sends one message and its closing NUL. JSON text escapes control characters, so the NUL can only
// be the end mark. Everything is written from one thread, which makes the order of calls the order
// the host reads.
void write(const Json::Value& message)
{
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    std::string text = Json::writeString(compact, message);
    text.push_back('\0');
    std::size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of a long message, so the rest is sent in further rounds. The
        // "::" is needed because this function hides the system call of the same name.
        const ssize_t n = ::write(4, text.data() + done, text.size() - done);
        if (n <= 0) {
            // Once the host can no longer be written to, there is nothing left to answer, so the
            // process ends at once.
            _exit(1);
        }
        done += static_cast<std::size_t>(n);
    }
}

Json::Value event(const char* method, const Json::Value& params)
{
    Json::Value message(Json::objectValue);
    message["method"] = method;
    message["params"] = params;
    message["sessionId"] = kSession;
    return message;
}

// The origin is everything before the first "/" after "://", or the whole text when there is no
// path. Documents with data: addresses, and texts without "://" such as about:blank, have the
// opaque origin "null"; data: is tested first because its content may itself contain "://".
std::string originOf(const std::string& url)
{
    const auto scheme = url.find("://");
    if (url.compare(0, 5, "data:") == 0 || scheme == std::string::npos) {
        return "null";
    }
    return url.substr(0, url.find('/', scheme + 3));
}

// Plays one navigation: the paused fetch goes out first and the commit report second, and swapping
// them would remove the very situation under test. The number keeps request and loader ids
// different from one navigation to the next.
void navigated(const std::string& asked, int requestNumber)
{
    std::string url = asked;
    bool commits = true;
    // Only the first "#" splits the address, so a URL after "then=" may have a fragment of its
    // own. "data:,a#then=data:,b" commits "data:,b", while an unknown fragment is simply dropped
    // and "data:,a#x" commits "data:,a".
    const auto mark = asked.find('#');
    if (mark != std::string::npos) {
        const std::string fragment = asked.substr(mark + 1);
        url = asked.substr(0, mark);
        if (fragment == "stuck") {
            commits = false;
        } else if (fragment.compare(0, 5, "then=") == 0) {
            url = fragment.substr(5);
        }
    }
    Json::Value paused(Json::objectValue);
    paused["requestId"] = "fetch-" + std::to_string(requestNumber);
    paused["frameId"] = kTarget;
    paused["resourceType"] = "Fetch";
    paused["request"]["url"] = "https://kest_resource/asset.txt";
    paused["request"]["headers"] = Json::Value(Json::objectValue);
    // The header follows the document that will commit, not the address asked for, because the
    // fetch is the new document's. Documents with a real origin send no Origin header here.
    if (originOf(url) == "null") {
        paused["request"]["headers"]["Origin"] = "null";
    }
    write(event("Fetch.requestPaused", paused));
    if (commits) {
        // No parent id is given, which marks the frame as the page's top one.
        Json::Value frame(Json::objectValue);
        frame["id"] = kTarget;
        frame["loaderId"] = "L" + std::to_string(requestNumber);
        frame["url"] = url;
        frame["securityOrigin"] = originOf(url);
        Json::Value params(Json::objectValue);
        params["frame"] = frame;
        write(event("Page.frameNavigated", params));
    }
}

} // namespace

int main()
{
    std::string pending;
    char chunk[65536];
    int navigations = 0;
    for (;;) {
        const ssize_t n = ::read(3, chunk, sizeof chunk);
        if (n <= 0) {
            return 0;
        }
        // A read can end in the middle of a command or bring several at once, so bytes collect
        // here and only the NUL-ended pieces are taken out.
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\0')) != std::string::npos) {
            Json::Value command;
            Json::CharReaderBuilder builder;
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            // The parser reads directly from the pending buffer, so the piece may be erased only
            // afterwards.
            const bool parsed = reader->parse(pending.data(), pending.data() + end, &command, nullptr);
            pending.erase(0, end + 1);
            if (!parsed || !command.isObject()) {
                // Malformed input is skipped without a reply, as it has no usable id to answer to.
                continue;
            }
            // A missing member reads as null and so as an empty text, which matches none of the
            // names below and gets the plain empty result.
            const std::string method = command["method"].asString();
            Json::Value reply(Json::objectValue);
            reply["id"] = command["id"];
            reply["result"] = Json::Value(Json::objectValue);
            // Replies to page commands carry the session they came with; browser-wide commands
            // have none.
            if (command.isMember("sessionId")) {
                reply["sessionId"] = command["sessionId"];
            }
            if (method == "Browser.getVersion") {
                reply["result"]["product"] = "ScriptedWebEngine";
            } else if (method == "Target.createTarget") {
                reply["result"]["targetId"] = kTarget;
            } else if (method == "Target.attachToTarget") {
                reply["result"]["sessionId"] = kSession;
            } else if (method == "Page.navigate") {
                reply["result"]["frameId"] = kTarget;
                // The events are written before the reply to the command that caused them, so the
                // host sees the fetch and the commit ahead of the navigation's own result.
                navigated(command["params"]["url"].asString(), ++navigations);
            }
            write(reply);
            // The close command is answered before the process ends; commands still waiting in the
            // buffer are dropped.
            if (method == "Browser.close") {
                return 0;
            }
        }
    }
}
