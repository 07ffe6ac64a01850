/*
 * Runs a headless browser in a child process and drives it over a socket with DevTools messages,
 * JSON texts that each end in a zero byte. A reader thread splits the stream, decodes screencast
 * frames straight into the views' surfaces and queues the rest. pump() empties that queue on the
 * caller's thread: it runs reply callbacks, hands events to the view of their session and settles
 * held requests. Replies look their view up again by session id, as it may be gone by then. Pages
 * call the game through a binding, or through intercepted requests when they need a result.
 */
#include "Web/WebHost.h"

#include "Web/WebEngineCommand.h"
#include "Web/WebImage.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// launch() copies these entries for the child, replacing TMPDIR when the profile is private.
extern char** environ;

namespace Platform {

namespace {

// True while the process exists and has not ended (a zombie has ended).
bool processAlive(int pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = std::fopen(path, "r");
    if (!f) {
        return false;
    }
    char buffer[512];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    // The state letter follows the command name, which stands in parentheses and may itself
    // contain spaces or ")". Searching for the last ")" finds the S in "42 (a) b) S 1".
    const char* close = std::strrchr(buffer, ')');
    return close && close[1] == ' ' && close[2] != 'Z' && close[2] != '\0';
}

// createView registers the binding under this name, bootstrapScript calls it in the page and
// handleEvent compares it, so all three must agree.
const char kBindingName[] = "__kestCall";
// The host for calls that need a result. The Fetch pattern in createView spells the same name out,
// so a change here has to be made there too.
const char kCallHost[] = "kest_call";
// QOR_WEB_DEBUG=1 logs every message from the browser and every refused command.
const bool kDebug = std::getenv("QOR_WEB_DEBUG") != nullptr;
// How long a request of the top frame may wait for the navigation the game started to be
// reported committed. Reports lag behind by milliseconds, more when the machine is busy.
const std::uint64_t kCommitWaitMs = 3000;

// A monotonic clock for deadlines and click intervals, with no relation to the time of day.
std::uint64_t nowMs()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Written without line breaks or indentation. Control characters come out escaped, so the zero
// byte that ends a message on the channel cannot occur inside one. bootstrapScript also relies on
// the quoting to place names and values in script text.
std::string toJson(const Json::Value& v)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, v);
}

// Reads exactly the range given, so the text needs no terminator; readLoop parses messages in
// place in its buffer this way. False means that the text did not parse.
bool fromJson(const char* begin, const char* end, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(begin, end, &out, &errors);
}

// Changes ASCII letters only, whatever the locale, and leaves the length and the bytes of UTF-8
// characters as they are. loadURL depends on the unchanged length.
std::string lower(std::string s)
{
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    // A string of blanks alone has to end here: npos passed to substr would throw.
    if (b == std::string::npos) {
        return std::string();
    }
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes once, so "%2541" becomes "%41". An escape that is cut short or not hexadecimal stays as
// it is: "a%2Fb%zz%4" gives "a/b%zz%4".
std::string percentDecode(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int h = hexValue(s[i + 1]);
            const int l = hexValue(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Splits "scheme://host/path?query" into host and decoded path (without the leading "/").
bool splitUrl(const std::string& url, std::string& host, std::string& path)
{
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) {
        return false;
    }
    const auto hostBegin = scheme + 3;
    auto hostEnd = url.find_first_of("/?#", hostBegin);
    if (hostEnd == std::string::npos) {
        hostEnd = url.size();
    }
    host = lower(url.substr(hostBegin, hostEnd - hostBegin));
    const auto colon = host.find(':');
    if (colon != std::string::npos) {
        host.erase(colon);
    }
    std::string rest = url.substr(hostEnd);
    // The query and fragment are cut off before decoding, so an encoded "%3F" or "%23" remains
    // part of the path.
    const auto cut = rest.find_first_of("?#");
    if (cut != std::string::npos) {
        rest.erase(cut);
    }
    if (!rest.empty() && rest[0] == '/') {
        rest.erase(0, 1);
    }
    path = percentDecode(rest);
    return true;
}

// One to four bytes, by the size of the code point: 0x20AC takes three and becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf16ToUtf8(const char16_t* text, std::size_t max)
{
    std::string out;
    // Ends at a zero unit or after max units, so a completely filled array needs no terminator.
    for (std::size_t i = 0; i < max && text[i]; ++i) {
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < max && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra step of i passes over the second half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, cp);
    }
    return out;
}

const char* buttonName(WebMouseButton b)
{
    switch (b) {
    case WebMouseButton::Middle:
        return "middle";
    case WebMouseButton::Right:
        return "right";
    default:
        return "left";
    }
}

// The bits of the protocol's "buttons" field: left 1, right 2, middle 4. buttonsDown is a union of
// them, so left and middle held together are 5.
int buttonMask(WebMouseButton b)
{
    switch (b) {
    case WebMouseButton::Middle:
        return 4;
    case WebMouseButton::Right:
        return 2;
    default:
        return 1;
    }
}

// The origins of the game's own documents: pages served from its asset hosts.
const char* const kAssetOrigins[] = {"https://kest_resource", "https://web_cache"};

// Compares the whole string, so another scheme or an added port does not match.
bool isAssetOrigin(const std::string& origin)
{
    return std::find(std::begin(kAssetOrigins), std::end(kAssetOrigins), origin) != std::end(kAssetOrigins);
}

bool sendAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // A stream socket may accept only part of the data, so the loop goes on from `done`.
        // MSG_NOSIGNAL turns a vanished browser into an error return; without it SIGPIPE would by
        // default end the game.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// Translates a Windows virtual key code into the key name of the DOM. An unknown code gives an
// empty name, and injectKeyboardEvent then sends no "key" unless the event carries text of its
// own.
void webKeyIdentifier(int vk, char out[20])
{
    std::string name;
    switch (vk) {
    case 8: name = "Backspace"; break;
    case 9: name = "Tab"; break;
    case 13: name = "Enter"; break;
    case 16: case 160: case 161: name = "Shift"; break;
    case 17: case 162: case 163: name = "Control"; break;
    case 18: case 164: case 165: name = "Alt"; break;
    case 19: name = "Pause"; break;
    case 20: name = "CapsLock"; break;
    case 27: name = "Escape"; break;
    case 32: name = " "; break;
    case 33: name = "PageUp"; break;
    case 34: name = "PageDown"; break;
    case 35: name = "End"; break;
    case 36: name = "Home"; break;
    case 37: name = "ArrowLeft"; break;
    case 38: name = "ArrowUp"; break;
    case 39: name = "ArrowRight"; break;
    case 40: name = "ArrowDown"; break;
    case 44: name = "PrintScreen"; break;
    case 45: name = "Insert"; break;
    case 46: name = "Delete"; break;
    case 91: case 92: name = "Meta"; break;
    case 93: name = "ContextMenu"; break;
    case 144: name = "NumLock"; break;
    case 145: name = "ScrollLock"; break;
    default:
        // Codes of digits and letters equal their ASCII characters, letters in upper case; the
        // name is given in lower case, as Shift is not known here. So 65 gives "a", 99 on the
        // number pad gives "3", 112 gives "F1" and 135 gives "F24".
        if ((vk >= '0' && vk <= '9')) {
            name = std::string(1, static_cast<char>(vk));
        } else if (vk >= 'A' && vk <= 'Z') {
            name = std::string(1, static_cast<char>(vk - 'A' + 'a'));
        } else if (vk >= 96 && vk <= 105) {
            name = std::string(1, static_cast<char>('0' + vk - 96));
        } else if (vk >= 112 && vk <= 135) {
            name = "F" + std::to_string(vk - 111);
        }
        break;
    }
    // At most 19 characters are copied over 20 zeros, so the name is always terminated.
    std::memset(out, 0, 20);
    std::memcpy(out, name.data(), std::min<std::size_t>(name.size(), 19));
}

// ---------------------------------------------------------------------------------------
// WebView

WebView::WebView(WebHost& h, int width, int height)
    : host(h), viewWidth(width), viewHeight(height), surface(std::make_shared<Surface>())
{
}

// Uses the host, which must therefore outlive its views. forget() takes the raw pointers out of
// the host's maps, so that a reply still on its way finds no view instead of a destroyed one.
WebView::~WebView()
{
    if (isLive()) {
        Json::Value p(Json::objectValue);
        p["targetId"] = targetId;
        host.send("Target.closeTarget", p, std::string(), nullptr);
    }
    host.forget(this);
}

// A view that is not live drops the command, and the reply is then not called. Callers must not
// count on the callback to go on.
void WebView::send(const std::string& method, const Json::Value& params,
                   std::function<void(const Json::Value&, const std::string&)> reply)
{
    if (isLive()) {
        host.send(method, params, sessionId, std::move(reply));
    }
}

// Sends like send(), but counts the command in setupPending until its answer comes, be it a
// success or an error. loadURL holds an address back while the count is above zero, so a page does
// not load before the binding, the interception and the scripts are in place.
void WebView::sendSetup(const std::string& method, const Json::Value& params,
                        std::function<void(const Json::Value&, const std::string&)> reply)
{
    if (!isLive()) {
        return;
    }
    ++setupPending;
    // The callback captures the host and the session id, not this view: the view may be destroyed
    // before the answer arrives, and the lookup by session then finds nothing.
    WebHost* h = &host;
    const std::string session = sessionId;
    send(method, params, [h, session, reply](const Json::Value& result, const std::string& error) {
        if (reply) {
            reply(result, error);
        }
        auto it = h->viewsBySession.find(session);
        if (it == h->viewsBySession.end()) {
            return;
        }
        WebView* view = it->second;
        if (--view->setupPending == 0 && !view->deferredUrl.empty()) {
            // The address is taken out before it is opened, so a later round of setup that ends at
            // zero does not open it a second time.
            std::string url;
            url.swap(view->deferredUrl);
            view->navigate(url);
        }
    });
}

void WebView::resize(int width, int height)
{
    viewWidth = width;
    viewHeight = height;
    // The picture follows the emulated screen: the browser sends a frame of the new size
    // once it has laid the page out again.
    sendMetrics(false);
    expectPicture();
}

// With `again` the override is cleared first, so that setting it is a change for the browser even
// when the numbers are the same. checkPicture asks for this when pictures keep coming in the wrong
// size.
void WebView::sendMetrics(bool again)
{
    if (again) {
        sendSetup("Emulation.clearDeviceMetricsOverride");
    }
    Json::Value metrics(Json::objectValue);
    metrics["width"] = viewWidth;
    metrics["height"] = viewHeight;
    // One page pixel is one picture pixel; checkPicture compares the surface's size directly with
    // the view's.
    metrics["deviceScaleFactor"] = 1;
    metrics["mobile"] = false;
    sendSetup("Emulation.setDeviceMetricsOverride", metrics);
}

// castState goes from CastOff to CastAsked and, with a good answer, to CastOn. Anything but
// CastOff returns at once, so the many events that lead here do not start a second cast. A refusal
// goes back to CastOff, which leaves the next event or checkPicture free to try again.
void WebView::startFrames()
{
    if (castState != CastOff || !isLive()) {
        return;
    }
    // Frames come at the page's own size: the limits only keep a runaway page in check.
    Json::Value cast(Json::objectValue);
    // A quality above zero chooses JPEG and is capped at 100; zero or less chooses PNG, which
    // loses nothing.
    cast["format"] = host.options.frameQuality > 0 ? "jpeg" : "png";
    if (host.options.frameQuality > 0) {
        cast["quality"] = std::min(host.options.frameQuality, 100);
    }
    cast["maxWidth"] = 8192;
    cast["maxHeight"] = 8192;
    cast["everyNthFrame"] = 1;
    castState = CastAsked;
    WebHost* h = &host;
    const std::string session = sessionId;
    // A page that is still between two documents refuses; the next document tries again.
    send("Page.startScreencast", cast, [h, session](const Json::Value&, const std::string& error) {
        auto it = h->viewsBySession.find(session);
        if (it != h->viewsBySession.end()) {
            it->second->castState = error.empty() ? CastOn : CastOff;
        }
    });
}

// Notes the surface's present serial, under its lock because the reader thread raises it.
// checkPicture, called from pump(), looks for a newer one from 250 ms later on.
void WebView::expectPicture()
{
    std::lock_guard<std::mutex> guard(surface->lock);
    pictureSerial = surface->serial;
    pictureDueMs = nowMs() + 250;
    pictureTries = 0;
}

void WebView::checkPicture(std::uint64_t now)
{
    // A due time of zero means that no picture is awaited.
    if (pictureDueMs == 0 || now < pictureDueMs || !isLive()) {
        return;
    }
    if (castState == CastOff) {
        startFrames();
    }
    bool fresh;
    bool sized;
    {
        std::lock_guard<std::mutex> guard(surface->lock);
        // A new serial alone is not enough: a frame of the old size may still have arrived after
        // resize().
        sized = surface->width == viewWidth && surface->height == viewHeight;
        fresh = surface->serial != pictureSerial && sized;
    }
    // A busy machine can take seconds to lay a page out again at a new size, and the cast
    // sends nothing while the page is still: until a picture of the new size arrives the
    // texture keeps the old one, so keep asking for one for up to ten seconds.
    if (fresh || pictureTries >= kPictureTries) {
        pictureDueMs = 0;
        return;
    }
    ++pictureTries;
    // On a loaded machine the browser can take a new size and go on drawing the old one.
    if (!sized && pictureTries % kMetricsRetryTries == 0) {
        sendMetrics(true);
    }
    pictureDueMs = now + 250;
    Json::Value shot(Json::objectValue);
    shot["format"] = host.options.frameQuality > 0 ? "jpeg" : "png";
    if (host.options.frameQuality > 0) {
        shot["quality"] = std::min(host.options.frameQuality, 100);
    }
    // The callback shares ownership of the surface, so the picture has a place to go even when the
    // view is destroyed before the answer.
    std::shared_ptr<Surface> target = surface;
    send("Page.captureScreenshot", shot, [target](const Json::Value& result, const std::string& error) {
        std::vector<unsigned char> encoded;
        std::vector<unsigned char> pixels;
        int w = 0;
        int h = 0;
        if (error.empty() && webBase64Decode(result["data"].asString(), encoded) &&
            webDecodePicture(encoded.data(), encoded.size(), pixels, w, h)) {
            // The picture is decoded before the lock is taken. A thread copying the surface waits
            // for the swap alone, not for the decoding.
            std::lock_guard<std::mutex> guard(target->lock);
            target->bgra.swap(pixels);
            target->width = w;
            target->height = h;
            ++target->serial;
        }
    });
}

void WebView::loadURL(const std::string& url)
{
    std::string target = url;
    const std::string lowered = lower(url);
    for (const char* assetHost : {"kest_resource/", "web_cache/"}) {
        const std::string prefix = std::string("asset://") + assetHost;
        if (lowered.compare(0, prefix.size(), prefix) == 0) {
            target = std::string("https://") + assetHost + url.substr(prefix.size());
        }
    }
    // Pages come from the network; the game's own files reach them only as assets.
    if (lower(trim(target)).compare(0, 5, "file:") == 0) {
        host.logLine("Web page refused a local file address: " + target);
        if (listener) {
            listener->onFailLoading(*this, target, "local files are not served to pages");
        }
        return;
    }
    // A script address would run in whatever document the view shows, a game page included;
    // the game runs its own scripts through executeScript.
    if (lower(trim(target)).compare(0, 11, "javascript:") == 0) {
        host.logLine("Web page refused a script address: " + target.substr(0, 200));
        if (listener) {
            listener->onFailLoading(*this, target, "script addresses are not opened");
        }
        return;
    }
    if (setupPending > 0) {
        // One place only: a second address given before the setup is done replaces the first.
        deferredUrl = target;
        return;
    }
    navigate(target);
}

void WebView::navigate(const std::string& target)
{
    currentUrl = target;
    std::string assetHost;
    std::string path;
    // True while a data: page or an asset page opened by the game is on its way. Until the top
    // frame's commit is reported, its requests that would be refused may be held, because they can
    // already belong to the new document while the frame table still describes the old one.
    gameNavigationPending = lower(target).compare(0, 5, "data:") == 0 ||
                            (splitUrl(target, assetHost, path) &&
                             (assetHost == "kest_resource" || assetHost == "web_cache"));
    Json::Value p(Json::objectValue);
    p["url"] = target;
    WebHost* h = &host;
    const std::string session = sessionId;
    send("Page.navigate", p, [h, session, target](const Json::Value& result, const std::string& error) {
        // A failure shows in one of two ways: as an error of the command itself, or as an
        // errorText inside an otherwise good answer, for instance when a host name does not
        // resolve.
        std::string failure = error;
        if (failure.empty() && result.isMember("errorText")) {
            failure = result["errorText"].asString();
        }
        // The view may be gone by now: look it up again.
        auto it = h->viewsBySession.find(session);
        if (!failure.empty() && it != h->viewsBySession.end() && it->second->listener) {
            it->second->listener->onFailLoading(*it->second, target, failure);
        }
    });
}

// Drops an address still waiting for the setup too; it would otherwise load after the stop.
void WebView::stop()
{
    deferredUrl.clear();
    send("Page.stopLoading");
}

void WebView::reload(bool ignoreCache)
{
    Json::Value p(Json::objectValue);
    p["ignoreCache"] = ignoreCache;
    send("Page.reload", p);
}

// The offset counts from the current entry, -1 being one back. The list has to be asked for first,
// so the move happens when the answer arrives. With three entries and the last one current, +1
// gives index 3 and nothing happens.
void WebView::goToHistoryOffset(int offset)
{
    WebHost* h = &host;
    const std::string session = sessionId;
    send("Page.getNavigationHistory", Json::Value(Json::objectValue),
         [h, session, offset](const Json::Value& result, const std::string& error) {
             auto it = h->viewsBySession.find(session);
             if (!error.empty() || it == h->viewsBySession.end() || !result.isObject() ||
                 !result["currentIndex"].isInt() || !result["entries"].isArray()) {
                 return;
             }
             const Json::Value& entries = result["entries"];
             // Widened so that no offset can overflow the sum before the range check.
             const long long index = static_cast<long long>(result["currentIndex"].asInt()) + offset;
             if (index < 0 || index >= static_cast<long long>(entries.size())) {
                 return;
             }
             const Json::Value& entry = entries[static_cast<Json::ArrayIndex>(index)];
             // A new view starts on a blank entry that no page of the game put there.
             if (!entry.isObject() || !entry["id"].isInt()) {
                 return;
             }
             const bool blankStart =
                 index == 0 && entry["url"].isString() && entry["url"].asString() == "about:blank";
             if (blankStart) {
                 return;
             }
             Json::Value p(Json::objectValue);
             p["entryId"] = entry["id"];
             it->second->send("Page.navigateToHistoryEntry", p);
         });
}

// There is no real window to bring to the front, so the browser is told to let the page behave as
// if it had the focus.
void WebView::focus()
{
    focused = true;
    Json::Value p(Json::objectValue);
    p["enabled"] = true;
    send("Emulation.setFocusEmulationEnabled", p);
}

void WebView::unfocus()
{
    focused = false;
    Json::Value p(Json::objectValue);
    p["enabled"] = false;
    send("Emulation.setFocusEmulationEnabled", p);
}

// Takes the position and the held buttons from the members, so the inject methods must update
// those before calling. "buttons" is thus the state after the event: it includes the button just
// pressed and no longer the one just released.
void WebView::sendMouse(const char* type, const char* button, int count)
{
    Json::Value p(Json::objectValue);
    p["type"] = type;
    p["x"] = mouseX;
    p["y"] = mouseY;
    p["button"] = button;
    p["buttons"] = buttonsDown;
    p["clickCount"] = count;
    send("Input.dispatchMouseEvent", p);
}

void WebView::injectMouseMove(int x, int y)
{
    mouseX = x;
    mouseY = y;
    // A move names a single held button, left before right before middle: with left and middle
    // down it is "left", and "buttons" still carries both.
    const char* held = (buttonsDown & 1) ? "left" : (buttonsDown & 2) ? "right" : (buttonsDown & 4) ? "middle" : "none";
    sendMouse("mouseMoved", held, 0);
}

void WebView::injectMouseDown(WebMouseButton button)
{
    const std::uint64_t now = nowMs();
    // A press less than 500 ms after the last one and within 4 pixels of it on both axes continues
    // the series. Two quick presses on one spot count 1 and 2, which makes the page see a double
    // click; a press elsewhere starts at 1 again.
    if (now - lastPressMs < 500 && std::abs(mouseX - lastPressX) <= 4 &&
        std::abs(mouseY - lastPressY) <= 4) {
        ++clickCount;
    } else {
        clickCount = 1;
    }
    lastPressMs = now;
    lastPressX = mouseX;
    lastPressY = mouseY;
    buttonsDown |= buttonMask(button);
    sendMouse("mousePressed", buttonName(button), clickCount);
}

void WebView::injectMouseUp(WebMouseButton button)
{
    // The browser clicks for a release whose press it never saw (the press went to a game
    // window over the page, or was of another button): such a release is not the page's.
    if ((buttonsDown & buttonMask(button)) == 0) {
        return;
    }
    buttonsDown &= ~buttonMask(button);
    // The release carries the count of the press before it, and at least 1, since the browser
    // makes its click from the pair.
    sendMouse("mouseReleased", buttonName(button), std::max(clickCount, 1));
}

void WebView::injectMouseWheel(int vertical, int horizontal)
{
    Json::Value p(Json::objectValue);
    p["type"] = "mouseWheel";
    p["x"] = mouseX;
    p["y"] = mouseY;
    // The signs are turned round: the protocol scrolls down for a positive deltaY, so a vertical
    // value of 120 goes out as -120 and scrolls up.
    p["deltaX"] = -horizontal;
    p["deltaY"] = -vertical;
    send("Input.dispatchMouseEvent", p);
}

void WebView::injectKeyboardEvent(const WebKeyboardEvent& e)
{
    Json::Value p(Json::objectValue);
    // "rawKeyDown" stands for the key alone. The character it produces comes as a "char" event of
    // its own, much as Windows separates WM_KEYDOWN from WM_CHAR.
    p["type"] = e.type == WebKeyboardEvent::KeyUp ? "keyUp"
                : e.type == WebKeyboardEvent::Char ? "char"
                                                   : "rawKeyDown";
    // The protocol has its own bits: Alt 1, Control 2, Meta 4, Shift 8. Control with Shift is sent
    // as 10. The event's flags are translated one by one, so their values need not match.
    int modifiers = 0;
    if (e.modifiers & WebKeyboardEvent::AltKey) {
        modifiers |= 1;
    }
    if (e.modifiers & WebKeyboardEvent::ControlKey) {
        modifiers |= 2;
    }
    if (e.modifiers & WebKeyboardEvent::MetaKey) {
        modifiers |= 4;
    }
    if (e.modifiers & WebKeyboardEvent::ShiftKey) {
        modifiers |= 8;
    }
    p["modifiers"] = modifiers;
    p["windowsVirtualKeyCode"] = e.virtualKeyCode;
    p["nativeVirtualKeyCode"] = e.nativeKeyCode;
    const std::string text = utf16ToUtf8(e.text, 4);
    const std::string unmodified = utf16ToUtf8(e.unmodifiedText, 4);
    // The array may be filled to its end without a zero, so the length is bounded by its size.
    std::string key(e.keyIdentifier, strnlen(e.keyIdentifier, sizeof e.keyIdentifier));
    // For a character event the character itself is the key, in place of the identifier.
    if (e.type == WebKeyboardEvent::Char && !text.empty()) {
        key = text;
    }
    if (!key.empty()) {
        p["key"] = key;
    }
    if (!text.empty()) {
        p["text"] = text;
    }
    if (!unmodified.empty()) {
        p["unmodifiedText"] = unmodified;
    }
    p["isSystemKey"] = e.isSystemKey;
    send("Input.dispatchKeyEvent", p);
}

// Declaring a method again replaces its entry. Each declaration sends the whole script anew, for
// the document shown now and for those to come.
void WebView::declareMethod(const std::string& object, const std::string& method, bool hasResult,
                            WebCallers callers)
{
    methods[object][method] = Method{hasResult, callers};
    applyScripts();
}

void WebView::trustOrigin(const std::string& origin)
{
    const bool changed = origin != trustedOrigin;
    trustedOrigin = origin;
    // The script that every document runs decides which documents get the object values:
    // it must know the origin from now on.
    if (changed && !objectValues.empty()) {
        applyScripts();
    }
}

void WebView::setObjectValues(const std::string& object, const Json::Value& values)
{
    if (!values.isObject()) {
        return;
    }
    // Merges member by member: names set earlier stay unless this call gives them a new value.
    Json::Value& kept = objectValues[object];
    for (const std::string& name : values.getMemberNames()) {
        // As a member of a script's object literal this name would set the prototype.
        if (name != "__proto__") {
            kept[name] = values[name];
        }
    }
    applyScripts();
}

// The answer is not looked at, so a script that throws leaves no trace here; callFunction does log
// an exception.
void WebView::executeScript(const std::string& script)
{
    Json::Value p(Json::objectValue);
    p["expression"] = script;
    send("Runtime.evaluate", p);
}

// Works in three commands: evaluate "window" to get a handle, call the declaration on that handle,
// release the handle's group. The arguments travel as JSON values beside the function, so they
// need no quoting as script text.
void WebView::callFunction(const std::string& declaration, Json::Value args)
{
    if (!isLive()) {
        return;
    }
    // The global object first, as a handle for the call. Each call's handle lives in a
    // group of its own, released after that call, so a long-lived page keeps none of them
    // and one call's release never takes the handle of a call still on its way.
    static std::uint64_t serial = 0;
    const std::string group = "kest_call_" + std::to_string(++serial);
    Json::Value global(Json::objectValue);
    global["expression"] = "window";
    global["objectGroup"] = group;
    global["silent"] = true;
    WebHost* h = &host;
    const std::string session = sessionId;
    send("Runtime.evaluate", global,
         [h, session, declaration, args = std::move(args), group](const Json::Value& result,
                                                                  const std::string& error) mutable {
             auto it = h->viewsBySession.find(session);
             if (it == h->viewsBySession.end()) {
                 return;
             }
             WebView* view = it->second;
             const Json::Value& object = result["result"];
             if (error.empty() && object["type"].asString() == "object" && object["objectId"].isString()) {
                 Json::Value call(Json::objectValue);
                 call["objectId"] = object["objectId"];
                 call["functionDeclaration"] = declaration;
                 call["silent"] = true;
                 Json::Value list(Json::arrayValue);
                 // Anything but an array means a call without arguments.
                 if (args.isArray()) {
                     // Each answer comes once: the arguments move into the call.
                     for (Json::Value& arg : args) {
                         Json::Value value(Json::objectValue);
                         value["value"] = std::move(arg);
                         list.append(std::move(value));
                     }
                 }
                 call["arguments"] = std::move(list);
                 view->send("Runtime.callFunctionOn", call,
                            [h](const Json::Value& answer, const std::string&) {
                                // A document that went away meanwhile takes its calls
                                // with it; a function that throws is worth a line.
                                if (answer.isMember("exceptionDetails")) {
                                    h->logLine("A call into a web page failed: " +
                                               toJson(answer["exceptionDetails"]).substr(0, 300));
                                }
                            });
             }
             // Sent whether or not the call was made, as the evaluation may have left a handle in
             // either case.
             Json::Value release(Json::objectValue);
             release["objectGroup"] = group;
             view->send("Runtime.releaseObjectGroup", release);
         });
}

// Builds the script that each new document runs at its start and that the current one runs again
// after a change. window.__kest marks a document that already has it: the listeners inside that
// test are installed once, while the method definitions and object values after it are applied on
// each run.
std::string WebView::bootstrapScript() const
{
    std::string defs;
    for (const auto& object : methods) {
        for (const auto& method : object.second) {
            // Yields a statement such as k.def.apply(null,["window","quit",false]); the JSON
            // writer escapes quotes in the names.
            Json::Value args(Json::arrayValue);
            args.append(object.first);
            args.append(method.first);
            args.append(method.second.hasResult);
            const std::string list = toJson(args);
            defs += "k.def.apply(null," + list + ");";
        }
    }
    if (!objectValues.empty()) {
        // Only the documents whose calls the game hears get the values: a page of the asset
        // hosts or of the trusted origin, a blank frame inside one (it shares the origin),
        // and the data: page the game put at the top.
        Json::Value own(Json::arrayValue);
        for (const char* origin : kAssetOrigins) {
            own.append(origin);
        }
        if (!trustedOrigin.empty()) {
            own.append(trustedOrigin);
        }
        // This test runs in the page. The origin of a data: page reads as 'null', so that page is
        // recognised by its protocol and by being the top window instead.
        defs += "var own=" + toJson(own) +
                ";var at='';try{at=String(location.origin);}catch(e){}"
                "if(own.indexOf(at)>=0||(location.protocol==='data:'&&window===window.top)){var v=" +
                toJson(objectValues) +
                ";for(var o in v){var t=window[o];if(t&&typeof t==='object'){for(var n in "
                "v[o]){t[n]=v[o][n];}}}}";
    }
    // `post` sends through the binding and brings nothing back. `call` makes a synchronous request
    // to kCallHost: the page's script stands still until pump() has answered it, and a failure
    // reads as undefined. `def` installs a function that uses one or the other, depending on
    // hasResult. The rest reports changes of cursor, title and focus, the focus as a number that
    // handleBinding casts to WebFocusedElement. The user style sheet goes in at the front of the
    // head, so the page's own styles follow it.
    return std::string(
               "(function(){var k=window.__kest;if(!k){var b=window.") +
           kBindingName + ";k={post:function(d){try{b(JSON.stringify(d));}catch(e){}}," +
           "call:function(o,m,a){var x=new XMLHttpRequest();x.open('POST','https://" + kCallHost +
           "/',false);try{x.send(JSON.stringify({o:o,m:m,a:a}));return JSON.parse(x.responseText).v;}"
           "catch(e){return undefined;}},"
           "def:function(o,m,r){var t=o==='window'?window:((window[o]&&typeof window[o]==='object')?"
           "window[o]:(window[o]={}));t[m]=r?function(){return k.call(o,m,Array.prototype.slice.call("
           "arguments));}:function(){k.post({o:o,m:m,a:Array.prototype.slice.call(arguments)});};}};"
           "Object.defineProperty(window,'__kest',{value:k});"
           "var cur='';document.addEventListener('mousemove',function(e){var c='auto';try{c="
           "getComputedStyle(e.target).cursor;}catch(x){}if(c!==cur){cur=c;k.post({cursor:c});}},true);"
           "var kind=function(){var a=document.activeElement;if(!a||a===document.body||a===document."
           "documentElement)return 0;var t=a.tagName;if(a.isContentEditable)return 4;if(t==='TEXTAREA')"
           "return 3;if(t==='INPUT'){var y=(a.type||'text').toLowerCase();return ['button','submit',"
           "'reset','checkbox','radio','image','file','color','range','hidden'].indexOf(y)<0?3:6;}"
           "if(t==='EMBED'||t==='OBJECT')return 5;if(t==='A')return 2;return 6;};"
           "var last=-1;var rep=function(){var n=kind();if(n!==last){last=n;k.post({focus:n});}};"
           "document.addEventListener('focusin',function(){setTimeout(rep,0);},true);"
           "document.addEventListener('focusout',function(){setTimeout(rep,0);},true);"
           "var lt=null;var rt=function(){var t=document.title;if(t!==lt){lt=t;k.post({title:t});}};"
           "var wt=function(){rt();var h=document.head||document.documentElement;if(h&&window.MutationObserver)"
           "{new MutationObserver(rt).observe(h,{subtree:true,childList:true,characterData:true});}};"
           "if(document.readyState==='loading'){document.addEventListener('DOMContentLoaded',wt);}else{wt();}"
           "var css=" + toJson(Json::Value(host.options.userStyleSheet)) + ";if(css){var st=function(){"
           "var e=document.createElement('style');e.textContent=css;var h=document.head||document.documentElement;"
           "if(h){h.insertBefore(e,h.firstChild);}};if(document.readyState==='loading'){"
           "document.addEventListener('DOMContentLoaded',st);}else{st();}}}" +
           defs + "})();";
}

void WebView::applyScripts()
{
    if (!isLive()) {
        return;
    }
    const std::string script = bootstrapScript();
    // Without the removal, new documents would run the old script as well as the new one.
    if (!newDocumentScriptId.empty()) {
        Json::Value remove(Json::objectValue);
        remove["identifier"] = newDocumentScriptId;
        sendSetup("Page.removeScriptToEvaluateOnNewDocument", remove);
        newDocumentScriptId.clear();
    }
    Json::Value add(Json::objectValue);
    add["source"] = script;
    WebHost* h = &host;
    const std::string session = sessionId;
    sendSetup("Page.addScriptToEvaluateOnNewDocument", add,
         [h, session](const Json::Value& result, const std::string& error) {
             auto it = h->viewsBySession.find(session);
             if (error.empty() && it != h->viewsBySession.end()) {
                 it->second->newDocumentScriptId = result["identifier"].asString();
             }
         });
    // The registered script takes effect with the next document; this runs it in the present one.
    executeScript(script);
}

// The payload is text written by a page's script, so its form is checked step by step, and
// whatever does not fit is dropped without an answer.
void WebView::handleBinding(const std::string& payload, int contextId)
{
    Json::Value call;
    if (!fromJson(payload.data(), payload.data() + payload.size(), call) || !call.isObject()) {
        return;
    }
    if (!listener) {
        return;
    }
    if (call.isMember("title")) {
        const std::string newTitle = call["title"].asString();
        if (newTitle != title) {
            title = newTitle;
            listener->onTitleChanged(*this, newTitle);
        }
    } else if (call.isMember("cursor")) {
        listener->onCursorChanged(*this, call["cursor"].asString());
    } else if (call.isMember("focus")) {
        // A value that is no integer counts as 6, and the clamp keeps the others from 0 to 6
        // before the cast to the enum.
        const int kind = call["focus"].isInt() ? call["focus"].asInt() : 6;
        listener->onFocusChanged(*this, static_cast<WebFocusedElement>(std::clamp(kind, 0, 6)));
    } else if (call["o"].isString() && call["m"].isString()) {
        const std::string object = call["o"].asString();
        const std::string method = call["m"].asString();
        auto o = methods.find(object);
        // Methods with a result are left to answerCall, since nothing can be returned on this way.
        if (o == methods.end() || !o->second.count(method) || o->second[method].hasResult) {
            return;
        }
        if (o->second[method].callers != WebCallers::AnyPage) {
            // The context number tells in which frame the calling script runs. A context without
            // an entry is refused just like one in a foreign frame.
            auto frame = contextFrames.find(contextId);
            if (frame == contextFrames.end() || !isGameFrame(frame->second.second)) {
                // One log line for each page address; a page that calls in a loop would otherwise
                // fill the log.
                if (refusedCaller != currentUrl) {
                    refusedCaller = currentUrl;
                    host.logLine("Web page " + currentUrl.substr(0, 200) + " may not call the game: " +
                                 object.substr(0, 64) + "." + method.substr(0, 64) + " refused");
                }
                return;
            }
        }
        const Json::Value args = call["a"].isArray() ? call["a"] : Json::Value(Json::arrayValue);
        listener->onMethodCall(*this, object, method, args);
    }
}

// The answer is always a JSON object. It has no "v" when the call is malformed, unknown or
// declared without a result, and the page then reads undefined. The one caller,
// handleRequestPaused, has already put the asking frame through mayUseGameHosts.
std::string WebView::answerCall(const std::string& body)
{
    Json::Value call;
    Json::Value answer(Json::objectValue);
    if (fromJson(body.data(), body.data() + body.size(), call) && call.isObject() &&
        call["o"].isString() && call["m"].isString() && listener) {
        const std::string object = call["o"].asString();
        const std::string method = call["m"].asString();
        auto o = methods.find(object);
        if (o != methods.end() && o->second.count(method) && o->second[method].hasResult) {
            const Json::Value args = call["a"].isArray() ? call["a"] : Json::Value(Json::arrayValue);
            answer["v"] = listener->onMethodCallWithResult(*this, object, method, args);
        }
    }
    return toJson(answer);
}

void WebView::handleEvent(const std::string& method, const Json::Value& params)
{
    // An open dialog blocks the page's script and nobody is there to click, so it is answered at
    // once: alert and beforeunload are accepted, confirm and prompt are declined.
    if (method == "Page.javascriptDialogOpening") {
        Json::Value p(Json::objectValue);
        const std::string type = params["type"].asString();
        p["accept"] = type == "alert" || type == "beforeunload";
        send("Page.handleJavaScriptDialog", p);
        return;
    }
    if (method == "Runtime.bindingCalled") {
        if (params["name"].asString() == kBindingName) {
            handleBinding(params["payload"].asString(), params["executionContextId"].asInt());
        }
        return;
    }
    // The map is never emptied wholesale: a navigation into another renderer may report the
    // old one's contexts cleared after the new document's context was created. Each context
    // is created before it can call, and a later one with the same number replaces the entry.
    if (method == "Runtime.executionContextCreated") {
        const Json::Value& context = params["context"];
        const Json::Value& frame = context["auxData"]["frameId"];
        if (context["id"].isInt() && frame.isString()) {
            // The pair holds the context's unique id, compared when a context ends, and the id of
            // its frame, which handleBinding passes to isGameFrame.
            contextFrames[context["id"].asInt()] = {context["uniqueId"].asString(), frame.asString()};
        }
        return;
    }
    if (method == "Runtime.executionContextDestroyed") {
        // Numbers are per renderer: only the context that ended loses its entry.
        auto it = contextFrames.find(params["executionContextId"].asInt());
        if (it != contextFrames.end() && it->second.first == params["executionContextUniqueId"].asString()) {
            contextFrames.erase(it);
        }
        return;
    }

    if (method == "Page.frameAttached") {
        // The entry starts with navigated unset. Until the frame commits a document, isGameFrame
        // judges it by its parent.
        frames[params["frameId"].asString()].parent = params["parentFrameId"].asString();
        return;
    }
    if (method == "Page.frameDetached") {
        // A frame swapped into another process lives on.
        if (params["reason"].asString() != "swap") {
            frames.erase(params["frameId"].asString());
        }
        return;
    }
    if (method == "Page.frameNavigated") {
        const Json::Value& frame = params["frame"];
        // Creates the entry too when the frame was not seen before, as with the top frame, which
        // is attached to nothing.
        Frame& known = frames[frame["id"].asString()];
        known.parent = frame["parentId"].asString();
        known.url = frame["url"].asString();
        known.origin = frame["securityOrigin"].asString();
        known.navigated = true;
        // A frame without a parent is the top one. The fragment comes in a field of its own and is
        // joined on to give the full address.
        if (!frame.isMember("parentId")) {
            currentUrl = frame["url"].asString() + frame["urlFragment"].asString();
            // The document is known now, so held requests need not wait any longer; dispatch()
            // settles them right after this event.
            gameNavigationPending = false;
        }
        startFrames();
        return;
    }
    // Does not return: both load events also have to reach the listener further down.
    if (method == "Page.loadEventFired" || method == "Page.domContentEventFired" || method == "Page.frameResized") {
        startFrames();
        expectPicture();
    }
    if (!listener) {
        return;
    }
    if (method == "Page.frameStartedLoading") {
        // The top frame's id is the target's id, so frames inside the page do not report a loading
        // page.
        if (params["frameId"].asString() == targetId) {
            listener->onBeginLoading(*this, currentUrl);
        }
    } else if (method == "Page.domContentEventFired") {
        listener->onDocumentReady(*this, currentUrl);
    } else if (method == "Page.loadEventFired") {
        listener->onFinishLoading(*this, currentUrl);
    } else if (method == "Page.windowOpen") {
        listener->onPopup(*this, params["url"].asString());
    }
}

// Makes the file-local isAssetOrigin reachable from outside this source file.
bool WebView::isAssetOriginName(const std::string& origin)
{
    return isAssetOrigin(origin);
}

bool WebView::isGameFrame(const std::string& frameId) const
{
    // Climbs from the frame towards the top until one document decides. A game origin says yes, a
    // foreign document says no, and a blank, srcdoc or not yet navigated frame passes the question
    // to its parent. An about:blank frame inside a game page is therefore the game's, and the same
    // frame inside a foreign page is not.
    std::string id = frameId;
    // Frames nest only so deep; the bound keeps a broken tree from looping.
    for (int depth = 0; depth < 64; ++depth) {
        auto it = frames.find(id);
        if (it == frames.end()) {
            return false;
        }
        const Frame& frame = it->second;
        if (frame.navigated) {
            if (isGameOrigin(frame.origin)) {
                return true;
            }
            // Only the game puts a data: document at the top: pages may not navigate there.
            if (frame.parent.empty()) {
                return frame.url.compare(0, 5, "data:") == 0;
            }
            // These documents belong to whoever made the frame.
            if (frame.url != "about:blank" && frame.url != "about:srcdoc") {
                return false;
            }
        }
        // A top frame that has committed nothing yet has nobody left to ask.
        if (frame.parent.empty()) {
            return false;
        }
        id = frame.parent;
    }
    return false;
}

// Returns the view to the state of one without a browser page. forget() finds the view's entries
// by the ids cleared here, so it has to run before this unless the maps are emptied as a whole.
// The surface is left alone and keeps the last picture.
void WebView::detached()
{
    frames.clear();
    gameNavigationPending = false;
    heldRequests.clear();
    setupPending = 0;
    deferredUrl.clear();
    sessionId.clear();
    targetId.clear();
    newDocumentScriptId.clear();
    castState = CastOff;
}

// All three are read under one lock, so they describe the same picture. A caller can compare the
// serial with the one it saw last to find out whether there is anything new to copy.
void WebView::surfaceInfo(int& width, int& height, std::uint64_t& serial) const
{
    std::lock_guard<std::mutex> guard(surface->lock);
    width = surface->width;
    height = surface->height;
    serial = surface->serial;
}

bool WebView::copySurface(unsigned char* dest, std::size_t rowSpan, int depth, int maxWidth,
                          int maxHeight) const
{
    std::lock_guard<std::mutex> guard(surface->lock);
    // Checked under the same lock as the copy, because a frame of another size may have come in
    // since surfaceInfo(). Serial 0 means that there is no picture yet. Nothing is written unless
    // the whole picture fits.
    if (surface->serial == 0 || surface->width > maxWidth || surface->height > maxHeight ||
        (depth != 3 && depth != 4)) {
        return false;
    }
    const std::size_t w = static_cast<std::size_t>(surface->width);
    for (int y = 0; y < surface->height; ++y) {
        const unsigned char* src = surface->bgra.data() + w * 4 * static_cast<std::size_t>(y);
        // rowSpan is the distance in bytes between two rows of dest and may exceed the pixels' own
        // length. For a width of 100, a row is 400 bytes in the surface and fills 300 of dest at
        // depth 3.
        unsigned char* dst = dest + rowSpan * static_cast<std::size_t>(y);
        if (depth == 4) {
            std::memcpy(dst, src, w * 4);
        } else {
            for (std::size_t x = 0; x < w; ++x) {
                // Keeps the order blue, green, red and leaves out the fourth byte.
                dst[x * 3] = src[x * 4];
                dst[x * 3 + 1] = src[x * 4 + 1];
                dst[x * 3 + 2] = src[x * 4 + 2];
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// WebHost

WebHost::WebHost() = default;

// Detaches the views that still exist, but their destructors use the host again, so they have to
// be destroyed before it.
WebHost::~WebHost()
{
    shutdown();
}

void WebHost::logLine(const std::string& text) const
{
    if (log) {
        log(text);
    }
}

// The waiting form. launch() alone returns as soon as the process is started; the next pump(),
// createView() or cookie call then waits for the browser through finishStart().
bool WebHost::start(const Options& opts)
{
    return launch(opts) && finishStart();
}

bool WebHost::launch(const Options& opts)
{
    // Already running: the new options are not taken over.
    if (running) {
        return true;
    }
    options = opts;
    reason.clear();
    if (options.enginePath.empty() || access(options.enginePath.c_str(), X_OK) != 0) {
        reason = "the web engine program \"" + options.enginePath + "\" cannot be run";
        logLine("Web pages stay blank: " + reason);
        return false;
    }
    int pair[2];
    // One socket pair carries both directions. Close-on-exec keeps it out of other programs the
    // game may start; the child gets its copies through the dup2 actions below.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        reason = std::string("no channel to the web engine: ") + std::strerror(errno);
        logLine("Web pages stay blank: " + reason);
        return false;
    }
    // The browser talks on descriptors 3 and 4; keep our end of the channel clear of them.
    const int childEnd = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    close(pair[1]);

    std::string logFile;
    // Sets the profile, the log's path and, when it fails, the reason. No process has the channel
    // yet, so both ends are closed here.
    if (!takeProfile(logFile)) {
        close(pair[0]);
        close(childEnd);
        logLine("Web pages stay blank: " + reason);
        return false;
    }
    std::vector<std::string> args = {options.enginePath, "--profile=" + profile};
    if (!options.userAgent.empty()) {
        args.push_back("--user-agent=" + options.userAgent);
    }
    if (!options.acceptLanguage.empty()) {
        args.push_back("--lang=" + options.acceptLanguage);
    }
    for (const std::string& key : options.trustedKeys) {
        // Tested before it is passed on: Qor_WebEngine exits with code 2 on a key that is no
        // digest, and one bad entry would then cost the client all its web pages.
        if (isPublicKeyDigest(key)) {
            args.push_back("--trust-key=" + key);
        } else {
            logLine("A trusted key that is no public key digest is left out: " + key.substr(0, 64));
        }
    }
    // Points into the strings of args, which must not change until the process is started.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order in which they are added: descriptor 1 is the log by now, and
    // standard error becomes a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, childEnd, 3);
    posix_spawn_file_actions_adddup2(&actions, childEnd, 4);
    // The browser holds the profile's lock too, so a browser that outlives this process
    // still keeps the next client off its profile.
    if (profileLock >= 0) {
        posix_spawn_file_actions_adddup2(&actions, profileLock, 5);
    }
    // With a private profile the browser's own temporary files (its single-instance socket
    // among them) go inside it too, so that removing it leaves nothing behind even when the
    // browser had to be killed.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        if (privateFolder.empty() || std::strncmp(*e, "TMPDIR=", 7) != 0) {
            environment.emplace_back(*e);
        }
    }
    if (!privateFolder.empty()) {
        const std::string temp = privateFolder + "/tmp";
        mkdir(temp.c_str(), 0700);
        environment.push_back("TMPDIR=" + temp);
    }
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, options.enginePath.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // This process has to give up its copy of the child's end. While it stayed open, the reader
    // would see no end of the stream when the browser exits.
    close(childEnd);
    // posix_spawn returns the error number and does not report through errno, hence strerror(rc).
    if (rc != 0) {
        close(pair[0]);
        releaseProfile();
        reason = std::string("the web engine did not start: ") + std::strerror(rc);
        logLine("Web pages stay blank: " + reason);
        return false;
    }
    childPid = pid;
    toBrowser = pair[0];
    fromBrowser = pair[0];
    // The descriptors and this flag are set before the thread is created, because readLoop uses
    // them from its first step.
    readerDone = false;
    running = true;
    reader = std::thread(&WebHost::readLoop, this);
    // The browser is still coming up; finishStart() does the first exchange with it.
    starting = true;
    return true;
}

bool WebHost::finishStart()
{
    // Called at the head of each operation that needs the browser. After the first time it only
    // tells whether the browser runs.
    if (!starting) {
        return running;
    }
    starting = false;
    Json::Value version;
    std::string error;
    // Serves as the handshake: an answer shows that the program, the browser and the channel all
    // work. The wait ends after options.startTimeoutMs, or earlier when the channel closes.
    if (!call("Browser.getVersion", Json::Value(Json::objectValue), std::string(), version, error)) {
        int status = 0;
        std::string why = error;
        // The channel closes a moment before the program's exit can be collected.
        bool exited = false;
        // Twenty looks 50 ms apart, so at most about a second.
        for (int i = 0; i < 20 && !exited; ++i) {
            exited = waitpid(childPid, &status, WNOHANG) == childPid;
            if (!exited) {
                usleep(50 * 1000);
            }
        }
        if (exited) {
            // The process has been collected and the system may give its number to another one, so
            // shutdown() must neither wait for it nor signal it.
            childPid = -1;
            // 127 is the code with which Qor_WebEngine reports that it could not execute the
            // browser.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
                why = "no browser found (Debian's chromium package is needed)";
            } else {
                why = "the browser ended at start-up";
            }
        }
        shutdown();
        reason = why;
        logLine("Web pages stay blank: " + reason);
        return false;
    }
    logLine("Web engine started: " + version["product"].asString());
    Json::Value discover(Json::objectValue);
    discover["discover"] = true;
    send("Target.setDiscoverTargets", discover, std::string(), nullptr);
    // Pages never write the player's disk; their owner hears of each download they ask for.
    Json::Value downloads(Json::objectValue);
    downloads["behavior"] = "deny";
    downloads["eventsEnabled"] = true;
    send("Browser.setDownloadBehavior", downloads, std::string(), nullptr);
    return true;
}

bool WebHost::takeProfile(std::string& engineLog)
{
    std::string cache = options.cacheFolder;
    // Removes trailing slashes but leaves a lone "/" as it is.
    while (cache.size() > 1 && cache.back() == '/') {
        cache.pop_back();
    }
    if (!cache.empty()) {
        mkdir(cache.c_str(), 0755);
        const std::string lockFile = cache + "/profile.lock";
        const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // LOCK_NB makes the attempt fail at once when another client has the lock. The lock
        // belongs to the open file, not to this process, so the copy handed to the browser keeps
        // it held after this side has closed its own.
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            profileLock = fd;
            profile = cache + "/profile";
            mkdir(profile.c_str(), 0700);
            engineLog = cache + "/webengine.log";
            return true;
        }
        // Saved first, as close() may change errno. It comes from open() when that failed,
        // otherwise from flock().
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        }
        // Two browsers on one profile do not work: the second hands its pages to the first
        // and this client's would stay blank.
        if (fd >= 0 && error == EWOULDBLOCK) {
            logLine("A client is already running in this folder (" + cache +
                    " is in use): this client's web pages use a private browser profile");
        } else {
            logLine("The browser profile in " + cache + " cannot be locked (" + std::strerror(error) +
                    "): this client's web pages use a private browser profile");
        }
    }
    const char* temp = std::getenv("TMPDIR");
    std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/qor-web-XXXXXX";
    // mkdtemp replaces the six X with characters that make the name unique and creates the folder
    // for this user alone, so two clients do not meet in one.
    if (!mkdtemp(&pattern[0])) {
        reason = std::string("no folder for a private browser profile: ") + std::strerror(errno);
        return false;
    }
    privateFolder = pattern;
    profile = privateFolder + "/profile";
    mkdir(profile.c_str(), 0700);
    engineLog = privateFolder + "/webengine.log";
    return true;
}

// Names the cache folder's profile and lock even while this client uses a private folder, since
// another client may be working in them.
std::vector<std::string> WebHost::privatePaths() const
{
    std::vector<std::string> paths;
    if (!options.cacheFolder.empty()) {
        paths.push_back(options.cacheFolder + "/profile");
        paths.push_back(options.cacheFolder + "/profile.lock");
    }
    if (!privateFolder.empty()) {
        paths.push_back(privateFolder);
    }
    return paths;
}

// Belongs after the browser's end, or where none was started: a running browser could write into
// the folder while it is being removed. Only a private folder is deleted; a profile in the cache
// folder stays for the next start. Errors of the removal are ignored.
void WebHost::releaseProfile()
{
    if (profileLock >= 0) {
        close(profileLock);
        profileLock = -1;
    }
    if (!privateFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(privateFolder, ignored);
        privateFolder.clear();
    }
    profile.clear();
}

// Commands come from the thread that pumps and acknowledgements from the reader thread. The lock
// is held for the entire message, so that two of them cannot mix on the channel. A failed write is
// not reported; the loss of the channel shows through the reader instead.
void WebHost::writeLine(const std::string& text)
{
    std::lock_guard<std::mutex> guard(writeLock);
    if (toBrowser >= 0) {
        std::string framed = text;
        framed.push_back('\0');
        sendAll(toBrowser, framed);
    }
}

int WebHost::send(const std::string& method, const Json::Value& params, const std::string& session,
                  Reply reply)
{
    if (!running) {
        // Not running: nothing is sent, and the reply is dropped without being called.
        return 0;
    }
    int id;
    {
        std::lock_guard<std::mutex> guard(writeLock);
        // Drawn under the lock, because decodeFrame takes numbers from the same counter on the
        // reader thread.
        id = nextId++;
    }
    Json::Value message(Json::objectValue);
    message["id"] = id;
    message["method"] = method;
    message["params"] = params.isNull() ? Json::Value(Json::objectValue) : params;
    if (!session.empty()) {
        message["sessionId"] = session;
    }
    if (reply) {
        replies[id] = std::move(reply);
    }
    writeLine(toJson(message));
    return id;
}

// Waits for the answer to this one command, on the calling thread. Only that answer is dispatched,
// so no listener runs while a call is waiting. False means no answer in time, the end of the
// channel or an error from the browser; `error` says which.
bool WebHost::call(const std::string& method, const Json::Value& params, const std::string& session,
                   Json::Value& result, std::string& error)
{
    if (!running) {
        error = "the web engine is not running";
        return false;
    }
    bool done = false;
    bool ok = false;
    const int id = send(method, params, session, [&](const Json::Value& r, const std::string& e) {
        done = true;
        ok = e.empty();
        result = r;
        error = e;
    });
    // Other messages that arrive meanwhile keep their order and wait for the next pump.
    std::deque<Json::Value> held;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.startTimeoutMs);
    while (!done) {
        Json::Value message;
        {
            std::unique_lock<std::mutex> guard(queueLock);
            // The condition is tested before sleeping too, so a message that came earlier is not
            // missed. readerDone ends the wait when the browser has gone.
            if (!queueSignal.wait_until(guard, deadline, [&] { return !queue.empty() || readerDone; })) {
                error = "no answer from the web engine";
                break;
            }
            // An empty queue here means that the reader has finished. Messages that arrived before
            // its end were still taken first.
            if (queue.empty()) {
                error = "the web engine has ended";
                break;
            }
            message = std::move(queue.front());
            queue.pop_front();
        }
        if (message.isMember("id") && message["id"].asInt() == id) {
            dispatch(message);
        } else {
            held.push_back(std::move(message));
        }
    }
    if (!done) {
        // The callback refers to local variables of this function, so a late answer must not find
        // it any more.
        replies.erase(id);
    }
    std::lock_guard<std::mutex> guard(queueLock);
    // The held messages are older than what has arrived since, so they go back in front: 1 and 2
    // held with 3 queued gives 1, 2, 3.
    queue.insert(queue.begin(), held.begin(), held.end());
    return done && ok;
}

void WebHost::readLoop()
{
    // Keeps the unfinished tail of a message until a later read brings the rest.
    std::string pending;
    std::vector<char> chunk(1 << 20);
    for (;;) {
        const ssize_t n = recv(fromBrowser, chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means that the browser closed its end, or that shutdown() has shut the socket down
        // to wake this thread.
        if (n <= 0) {
            break;
        }
        pending.append(chunk.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = pending.find('\0', start);
            if (end == std::string::npos) {
                break;
            }
            Json::Value message;
            if (fromJson(pending.data() + start, pending.data() + end, message) && message.isObject()) {
                // Frames do not enter the queue: decoding them here spares the thread that pumps,
                // and pictures keep arriving between two pumps. A text that does not parse is
                // passed over.
                if (!(message["method"].asString() == "Page.screencastFrame" && decodeFrame(message))) {
                    std::lock_guard<std::mutex> guard(queueLock);
                    queue.push_back(std::move(message));
                    queueSignal.notify_all();
                }
            }
            start = end + 1;
        }
        // Done once for each read, not once for each message, so the rest of the buffer is not
        // moved again and again.
        pending.erase(0, start);
    }
    std::lock_guard<std::mutex> guard(queueLock);
    // Set under the lock and signalled, so that a waiting call() notices it instead of sleeping
    // until its deadline.
    readerDone = true;
    queueSignal.notify_all();
}

bool WebHost::decodeFrame(const Json::Value& message)
{
    const std::string session = message["sessionId"].asString();
    const Json::Value& params = message["params"];
    std::shared_ptr<WebView::Surface> target;
    {
        // The copied pointer keeps the surface alive once the lock is released, even when forget()
        // removes its entry during the decoding.
        std::lock_guard<std::mutex> guard(surfaceLock);
        auto it = surfaces.find(session);
        if (it != surfaces.end()) {
            target = it->second;
        }
    }
    if (target) {
        std::vector<unsigned char> encoded;
        std::vector<unsigned char> pixels;
        int w = 0;
        int h = 0;
        if (webBase64Decode(params["data"].asString(), encoded) &&
            webDecodePicture(encoded.data(), encoded.size(), pixels, w, h)) {
            std::lock_guard<std::mutex> guard(target->lock);
            target->bgra.swap(pixels);
            target->width = w;
            target->height = h;
            ++target->serial;
        }
    }
    // The browser sends the next frame only once this one is acknowledged.
    int id;
    {
        std::lock_guard<std::mutex> guard(writeLock);
        id = nextId++;
    }
    // Put together by hand, since send() may touch `replies`, a map without a lock that belongs to
    // the thread that pumps. A frame of an unknown session or one that cannot be decoded is
    // acknowledged as well.
    Json::Value ack(Json::objectValue);
    ack["id"] = id;
    ack["method"] = "Page.screencastFrameAck";
    // Two different things share a name: the one in params belongs to the frame of the cast, the
    // outer one names the view's session.
    ack["params"]["sessionId"] = params["sessionId"];
    ack["sessionId"] = session;
    writeLine(toJson(ack));
    return true;
}

// To be called regularly: replies, events and page calls are handled in here, and a page waiting
// for a result stands still until then. The first call after launch() can block while
// finishStart() waits for the browser.
void WebHost::pump()
{
    finishStart();
    if (!running) {
        return;
    }
    std::deque<Json::Value> batch;
    bool ended;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        // Takes all messages in one short lock. readerDone is read under the same lock, so when it
        // is set nothing can follow this batch, and the shutdown below comes after the last
        // message.
        batch.swap(queue);
        ended = readerDone;
    }
    for (const Json::Value& message : batch) {
        dispatch(message);
    }
    const std::uint64_t now = nowMs();
    for (auto& entry : viewsBySession) {
        entry.second->checkPicture(now);
        decideHeldRequests(entry.second, now);
    }
    // Tested again because handling the batch may have led to a shutdown already.
    if (ended && running) {
        logLine("The web engine has ended; web pages stay as they are");
        shutdown();
    }
}

void WebHost::dispatch(const Json::Value& message)
{
    if (kDebug) {
        logLine("Web engine says: " + toJson(message).substr(0, 300));
    }
    // A message with an id answers a command; the others are events.
    if (message.isMember("id")) {
        auto it = replies.find(message["id"].asInt());
        // Answers to commands sent without a callback end here, and their errors are logged in
        // debug mode alone.
        if (it == replies.end()) {
            if (message.isMember("error") && kDebug) {
                logLine("Web engine refused a command: " + message["error"]["message"].asString());
            }
            return;
        }
        // Taken out of the map before it runs, because the callback may send commands and thereby
        // change the map.
        Reply reply = std::move(it->second);
        replies.erase(it);
        std::string error;
        if (message.isMember("error")) {
            error = message["error"]["message"].asString();
            // An empty text means success to the callbacks, so an error without a message gets
            // one.
            if (error.empty()) {
                error = "error";
            }
        }
        reply(message["result"], error);
        return;
    }
    const std::string method = message["method"].asString();
    const Json::Value& params = message["params"];
    const std::string session = message["sessionId"].asString();
    // Events without a session come from the browser as a whole and concern targets and downloads;
    // the others belong to one view.
    if (session.empty()) {
        if (method == "Target.targetCreated") {
            // Windows that pages open are reported through onPopup and never shown.
            const Json::Value& info = params["targetInfo"];
            if (viewsByTarget.count(info["openerId"].asString())) {
                Json::Value p(Json::objectValue);
                p["targetId"] = info["targetId"];
                send("Target.closeTarget", p, std::string(), nullptr);
            }
        } else if (method == "Target.targetCrashed") {
            auto it = viewsByTarget.find(params["targetId"].asString());
            if (it != viewsByTarget.end() && it->second->listener) {
                it->second->listener->onCrashed(*it->second, params["status"].asString());
            }
        } else if (method == "Browser.downloadWillBegin") {
            const std::string frame = params["frameId"].asString();
            for (auto& entry : viewsByTarget) {
                WebView* view = entry.second;
                // The download may start in the top frame, whose id is the target's id, or in a
                // frame inside the page.
                if ((entry.first == frame || view->frames.count(frame)) && view->listener) {
                    view->listener->onDownload(*view, params["url"].asString(),
                                               params["suggestedFilename"].asString());
                    break;
                }
            }
        } else if (method == "Target.detachedFromTarget") {
            auto it = viewsBySession.find(params["sessionId"].asString());
            if (it != viewsBySession.end()) {
                WebView* view = it->second;
                // In this order: forget() needs the ids that detached() clears.
                forget(view);
                view->detached();
            }
        }
        return;
    }
    auto it = viewsBySession.find(session);
    if (it == viewsBySession.end()) {
        return;
    }
    if (method == "Fetch.requestPaused") {
        handleRequestPaused(it->second, params, true);
    } else {
        it->second->handleEvent(method, params);
        // A commit may settle held requests, so they are looked at now instead of at the end of
        // the pump.
        if (method == "Page.frameNavigated") {
            decideHeldRequests(it->second, nowMs());
        }
    }
}

void WebHost::decideHeldRequests(WebView* view, std::uint64_t now)
{
    if (view->heldRequests.empty()) {
        return;
    }
    std::vector<WebView::HeldRequest> held;
    // The list is emptied first, so requests that must go on waiting can be put back while this
    // loop runs over its own copy.
    held.swap(view->heldRequests);
    for (WebView::HeldRequest& request : held) {
        // A request held at 10000 ms waits while the navigation is pending, and at most until the
        // first look from 13000 ms on. It is then decided with mayHold false and cannot be held
        // again.
        if (view->gameNavigationPending && now < request.dueMs) {
            view->heldRequests.push_back(std::move(request));
        } else {
            handleRequestPaused(view, request.params, false);
        }
    }
}

void WebHost::handleRequestPaused(WebView* view, const Json::Value& params, bool mayHold)
{
    // Each paused request has to be continued, failed or fulfilled here, at once or after a hold;
    // without one of these the page would wait for it on and on.
    const std::string session = view->sessionId;
    const Json::Value& request = params["request"];
    const std::string url = request["url"].asString();
    std::string host;
    std::string path;
    Json::Value p(Json::objectValue);
    p["requestId"] = params["requestId"];
    if (!splitUrl(url, host, path) || (host != "kest_resource" && host != "web_cache" && host != kCallHost)) {
        // An address on some other host takes its normal way to the network.
        send("Fetch.continueRequest", p, session, nullptr);
        return;
    }
    std::string origin;
    // The names are compared in lower case, as the spelling of a header name is not fixed.
    for (const std::string& name : request["headers"].getMemberNames()) {
        if (lower(name) == "origin") {
            origin = request["headers"][name].asString();
        }
    }
    const std::string frameId = params["frameId"].asString();
    if (!view->mayUseGameHosts(host, params["resourceType"].asString(), frameId, origin)) {
        // Only the top frame's requests wait, and only while a document the game itself
        // opened is on its way; they are then judged by what actually committed. A request
        // naming a foreign origin is refused whatever commits, and one left over from the
        // document being replaced is cancelled by the browser along with that document.
        if (mayHold && view->gameNavigationPending && frameId == view->targetId &&
            (origin.empty() || origin == "null" || isAssetOrigin(origin))) {
            if (kDebug) {
                logLine("Web request waits for its page's commit: " + url.substr(0, 200));
            }
            view->heldRequests.push_back({params, nowMs() + kCommitWaitMs});
            return;
        }
        if (view->refusedPage != view->currentUrl) {
            view->refusedPage = view->currentUrl;
            logLine("Web page " + view->currentUrl.substr(0, 200) +
                    " may not use the game's own addresses: " + url.substr(0, 200) + " refused");
        }
        p["errorReason"] = "AccessDenied";
        send("Fetch.failRequest", p, session, nullptr);
        return;
    }
    std::string body;
    std::string mime;
    if (host == kCallHost) {
        body = view->answerCall(request["postData"].asString());
        mime = "application/json";
    } else if (!(assets && assets(host, path, body, mime))) {
        // Without a handler, or when it has no such file, the page gets an empty answer without a
        // type. Whatever the handler had written so far is dropped.
        body.clear();
        mime.clear();
    }
    p["responseCode"] = 200;
    Json::Value headers(Json::arrayValue);
    auto header = [&headers](const char* name, const std::string& value) {
        Json::Value entry(Json::objectValue);
        entry["name"] = name;
        entry["value"] = value;
        headers.append(entry);
    };
    // Only the game's own documents get here. A cross-origin read among them (a page of one
    // host reading the other, or the game's data: page with its opaque origin) is allowed
    // for the asking origin alone, never for every origin.
    if (!origin.empty()) {
        header("Access-Control-Allow-Origin", origin);
        // Tells a cache that the answer depends on the asking origin and must not be given to a
        // different one.
        header("Vary", "Origin");
    }
    if (!mime.empty()) {
        header("Content-Type", mime);
    }
    p["responseHeaders"] = headers;
    // The protocol carries bodies as base64, so binary files come through the JSON text unchanged.
    p["body"] = webBase64Encode(body.data(), body.size());
    send("Fetch.fulfillRequest", p, session, nullptr);
}

bool WebView::mayUseGameHosts(const std::string& host, const std::string& resourceType,
                              const std::string& frameId, const std::string& origin) const
{
    // A named origin outside the game settles the matter. An empty one or "null" does not say who
    // is asking, so the frame has to decide below.
    if (!origin.empty() && origin != "null" && !isGameOrigin(origin)) {
        return false;
    }
    if (host == kCallHost) {
        // Script calls come from the game's scripts, never from a form or a frame.
        return (resourceType == "XHR" || resourceType == "Fetch") && isGameFrame(frameId);
    }
    if (resourceType == "Document") {
        // The page itself may be navigated to a game page: that page is the game's. A frame
        // inside a page gets one only when the page around it is the game's.
        if (frameId == targetId) {
            return true;
        }
        // The frame's own document is only being requested now, so the page around it is asked. A
        // frame without an entry or a parent gets nothing.
        auto it = frames.find(frameId);
        return it != frames.end() && !it->second.parent.empty() && isGameFrame(it->second.parent);
    }
    // Images, scripts, styles and the like belong to the frame that asks for them.
    return isGameFrame(frameId);
}

// Returns a view in every case. Without a running browser, or when one of the two calls fails, it
// has no session and stays blank.
std::unique_ptr<WebView> WebHost::createView(int width, int height)
{
    finishStart();
    std::unique_ptr<WebView> view(new WebView(*this, width, height));
    if (!running) {
        return view;
    }
    Json::Value params(Json::objectValue);
    params["url"] = "about:blank";
    params["width"] = width;
    params["height"] = height;
    params["newWindow"] = true;
    Json::Value result;
    std::string error;
    if (!call("Target.createTarget", params, std::string(), result, error)) {
        logLine("Web page stays blank: " + error);
        return view;
    }
    view->targetId = result["targetId"].asString();
    Json::Value attach(Json::objectValue);
    attach["targetId"] = view->targetId;
    // Flattened, the session's messages share the one channel and are marked with its sessionId,
    // by which dispatch() finds the view.
    attach["flatten"] = true;
    if (!call("Target.attachToTarget", attach, std::string(), result, error)) {
        logLine("Web page stays blank: " + error);
        view->targetId.clear();
        return view;
    }
    view->sessionId = result["sessionId"].asString();
    // Plain pointers without ownership; the view's destructor removes them through forget().
    viewsBySession[view->sessionId] = view.get();
    viewsByTarget[view->targetId] = view.get();
    {
        // The reader thread looks surfaces up as well, hence the lock. The two maps above have
        // none and stay on the thread that pumps.
        std::lock_guard<std::mutex> guard(surfaceLock);
        surfaces[view->sessionId] = view->surface;
    }
    // From here on the setup goes through sendSetup, so an address given to loadURL() right after
    // this returns waits until the answers are in.
    view->sendSetup("Page.enable");
    view->sendSetup("Runtime.enable");
    Json::Value binding(Json::objectValue);
    binding["name"] = kBindingName;
    view->sendSetup("Runtime.addBinding", binding);
    Json::Value fetch(Json::objectValue);
    for (const char* pattern : {"*://kest_resource/*", "*://web_cache/*", "*://kest_call/*"}) {
        Json::Value entry(Json::objectValue);
        entry["urlPattern"] = pattern;
        // Paused before anything is sent, so these hosts need not exist on a network.
        entry["requestStage"] = "Request";
        fetch["patterns"].append(entry);
    }
    view->sendSetup("Fetch.enable", fetch);
    // File choosers are answered by nobody: pages get no local files.
    Json::Value chooser(Json::objectValue);
    chooser["enabled"] = true;
    view->sendSetup("Page.setInterceptFileChooserDialog", chooser);
    // Needed even before a method is declared: the script also reports title, cursor and focus and
    // brings the style sheet.
    view->applyScripts();
    view->resize(width, height);
    view->startFrames();
    return view;
}

// Erasing an id that is not there does nothing, so dispatch() may call this for a lost target and
// the destructor again later.
void WebHost::forget(WebView* view)
{
    viewsBySession.erase(view->sessionId);
    viewsByTarget.erase(view->targetId);
    std::lock_guard<std::mutex> guard(surfaceLock);
    surfaces.erase(view->sessionId);
}

void WebHost::setCookie(const std::string& url, const std::string& cookie, bool httpOnly,
                        bool forceSessionCookie)
{
    finishStart();
    // Splits a text like that of a Set-Cookie header. "sid=a=b; Path=/; Max-Age=60" gives three
    // parts; the first is cut at its first "=", so the name is "sid" and the value "a=b".
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The comparison includes the end, so an empty text or one ending in ";" yields an empty last
    // part.
    while (start <= cookie.size()) {
        const std::size_t end = cookie.find(';', start);
        parts.push_back(trim(cookie.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (parts.empty() || parts[0].find('=') == std::string::npos) {
        logLine("Cookie ignored: it has no name=value");
        return;
    }
    Json::Value c(Json::objectValue);
    const auto eq = parts[0].find('=');
    c["name"] = trim(parts[0].substr(0, eq));
    c["value"] = trim(parts[0].substr(eq + 1));
    c["url"] = url;
    c["httpOnly"] = httpOnly;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto aeq = parts[i].find('=');
        // For an attribute without "=", such as Secure, the whole part is the name.
        const std::string name = lower(trim(parts[i].substr(0, aeq)));
        const std::string value = aeq == std::string::npos ? std::string() : trim(parts[i].substr(aeq + 1));
        if (name == "path") {
            c["path"] = value;
        } else if (name == "domain") {
            c["domain"] = value;
        } else if (name == "secure") {
            c["secure"] = true;
        } else if (name == "httponly") {
            // The text can switch this on but not off, so a true httpOnly argument always holds.
            c["httpOnly"] = true;
        } else if (name == "max-age" && !forceSessionCookie) {
            char* endPtr = nullptr;
            // Max-Age counts from now, while the protocol wants seconds since 1970: 60 becomes the
            // current time plus 60. Text that is no number leaves "expires" out, as
            // forceSessionCookie does, and the cookie then lasts for the session.
            const double seconds = std::strtod(value.c_str(), &endPtr);
            if (endPtr != value.c_str()) {
                c["expires"] = static_cast<double>(std::time(nullptr)) + seconds;
            }
        }
    }
    Json::Value p(Json::objectValue);
    p["cookies"].append(c);
    send("Storage.setCookies", p, std::string(), [this](const Json::Value&, const std::string& error) {
        if (!error.empty()) {
            logLine("Cookie not set: " + error);
        }
    });
}

void WebHost::clearCookies()
{
    finishStart();
    send("Storage.clearCookies", Json::Value(Json::objectValue), std::string(), nullptr);
}

void WebHost::shutdown()
{
    starting = false;
    // Nothing was started or all is cleaned up already, so a repeated call ends here.
    if (!running && childPid < 0 && !reader.joinable()) {
        return;
    }
    // Sent before `running` is cleared, because send() refuses afterwards.
    if (running) {
        send("Browser.close", Json::Value(Json::objectValue), std::string(), nullptr);
    }
    running = false;
    if (childPid > 0) {
        int status = 0;
        bool ended = false;
        // Forty looks 50 ms apart give the browser about two seconds to close by itself and finish
        // writing its profile.
        for (int i = 0; i < 40 && !ended; ++i) {
            ended = waitpid(childPid, &status, WNOHANG) == childPid;
            if (!ended) {
                usleep(50 * 1000);
            }
        }
        if (!ended) {
            // Its helpers go with it: a stopped browser cannot tell them to end. They are
            // waited for, as the browser is, so that none still writes into the profile
            // about to be removed.
            const std::vector<int> tree = processIds();
            for (int pid : tree) {
                kill(pid, SIGKILL);
            }
            waitpid(childPid, &status, 0);
            // At most about two seconds. Helpers are not children of this process and cannot be
            // collected here, so processAlive counts a zombie as ended.
            for (int i = 0; i < 100 && std::any_of(tree.begin(), tree.end(), processAlive); ++i) {
                usleep(20 * 1000);
            }
        }
        childPid = -1;
    }
    // Shutting the socket down makes recv in readLoop return, and the join below can finish. The
    // descriptor is closed only after that, so its number cannot be given to another file while
    // the reader still uses it.
    if (toBrowser >= 0) {
        ::shutdown(toBrowser, SHUT_RDWR);
    }
    if (reader.joinable()) {
        reader.join();
    }
    if (toBrowser >= 0) {
        close(toBrowser);
    }
    toBrowser = -1;
    fromBrowser = -1;
    // Only now has the browser let go of its profile.
    releaseProfile();
    // Callbacks still waiting are dropped without being called.
    replies.clear();
    // The views belong to their owners and live on. They lose their session but keep the last
    // picture.
    for (auto& entry : viewsBySession) {
        entry.second->detached();
    }
    viewsBySession.clear();
    viewsByTarget.clear();
    std::lock_guard<std::mutex> guard(surfaceLock);
    surfaces.clear();
    std::lock_guard<std::mutex> queueGuard(queueLock);
    queue.clear();
}

// Gives the browser process and all its descendants, as far as /proc shows them at this moment,
// with childPid first. The list is empty when there is no child.
std::vector<int> WebHost::processIds() const
{
    std::vector<int> ids;
    if (childPid <= 0) {
        return ids;
    }
    std::map<int, int> parents;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            // Names that are not numbers, such as "meminfo", give 0 and are passed over.
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0) {
                continue;
            }
            FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
            // The process may have ended since its folder was listed.
            if (!f) {
                continue;
            }
            char buffer[512];
            const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
            std::fclose(f);
            buffer[n] = 0;
            const char* close = std::strrchr(buffer, ')');
            int ppid = 0;
            char state = 0;
            // Reads the state and the parent's id after the last ")", as a command name may
            // contain that character too.
            if (close && std::sscanf(close + 1, " %c %d", &state, &ppid) == 2) {
                parents[pid] = ppid;
            }
        }
        closedir(dir);
    }
    ids.push_back(childPid);
    // The list grows while it is walked, so each process found is searched for children in turn.
    // With childPid 10 and the parents 20:10, 21:10 and 30:20 the result is 10, 20, 21, 30. It is
    // walked by index because push_back may move the elements.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        for (const auto& p : parents) {
            if (p.second == ids[i]) {
                ids.push_back(p.first);
            }
        }
    }
    return ids;
}

} // namespace Platform
