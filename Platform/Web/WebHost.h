#pragma once

// The game's browser: headless Chromium started through our "Qor_WebEngine" program and
// driven over the DevTools protocol on a pipe. Each WebView is one off-screen page of a
// fixed size whose frames arrive as pictures in a pixel buffer; input, script calls, asset
// requests and page events go through the host, which the owner pumps once per frame on
// the main thread. Without a browser every view stays blank and nothing else changes.

#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Platform {

enum class WebMouseButton { Left = 0, Middle = 1, Right = 2 };

// What kind of element holds the keyboard focus inside a page.
enum class WebFocusedElement {
    None = 0,
    Text = 1,
    Link = 2,
    InputField = 3,
    EditableContent = 4,
    Plugin = 5,
    Other = 6,
};

struct WebKeyboardEvent {
    enum Type { KeyDown = 0, KeyUp = 1, Char = 2 };
    enum Modifier { ShiftKey = 1, ControlKey = 2, AltKey = 4, MetaKey = 8 };

    int type = KeyDown;
    int modifiers = 0;
    int virtualKeyCode = 0;
    int nativeKeyCode = 0;
    char keyIdentifier[20] = {};
    char16_t text[4] = {};
    char16_t unmodifiedText[4] = {};
    bool isSystemKey = false;
};

// The DOM key name of a Windows virtual-key code ("Enter", "ArrowLeft", "a", "F5"), cut
// to fit the event's identifier field; an empty text for codes without a name.
void webKeyIdentifier(int virtualKeyCode, char out[20]);

class WebView;

// Who may call a method that the owner declares for a page's script.
enum class WebCallers {
    // The game's own documents only: pages of its asset hosts and the data: pages it opens.
    GamePages,
    // Every document, for methods that stand in for the page's own functions (alert).
    AnyPage,
};

// Page events, delivered on the main thread while the host is pumped. Every handler may
// be left alone.
class WebViewListener {
public:
    virtual ~WebViewListener() = default;
    virtual void onBeginLoading(WebView&, const std::string& /*url*/) {}
    virtual void onFinishLoading(WebView&, const std::string& /*url*/) {}
    virtual void onFailLoading(WebView&, const std::string& /*url*/, const std::string& /*error*/) {}
    virtual void onDocumentReady(WebView&, const std::string& /*url*/) {}
    virtual void onTitleChanged(WebView&, const std::string& /*title*/) {}
    // A CSS cursor name ("pointer", "text", "auto", ...).
    virtual void onCursorChanged(WebView&, const std::string& /*cursor*/) {}
    // The page asked for a new window; the window itself is never opened.
    virtual void onPopup(WebView&, const std::string& /*url*/) {}
    virtual void onFocusChanged(WebView&, WebFocusedElement) {}
    // The page asked to save a file. Nothing is ever saved: the browser refuses every
    // download, and this only says that one was asked for.
    virtual void onDownload(WebView&, const std::string& /*url*/, const std::string& /*suggestedName*/) {}
    // The page's renderer has ended ("crashed", "killed", ...); the view keeps its last
    // picture until it loads a page again.
    virtual void onCrashed(WebView&, const std::string& /*status*/) {}
    // A page script called a method that the owner declared (WebView::declareMethod).
    virtual void onMethodCall(WebView&, const std::string& /*object*/,
                              const std::string& /*method*/, const Json::Value& /*args*/)
    {
    }
    virtual Json::Value onMethodCallWithResult(WebView&, const std::string& /*object*/,
                                               const std::string& /*method*/,
                                               const Json::Value& /*args*/)
    {
        return Json::Value();
    }
};

class WebHost;

class WebView {
public:
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    int width() const { return viewWidth; }
    int height() const { return viewHeight; }
    // True while the browser has a page behind this view.
    bool isLive() const { return !sessionId.empty(); }

    void setListener(WebViewListener* l) { listener = l; }
    WebViewListener* getListener() const { return listener; }

    void resize(int width, int height);
    void loadURL(const std::string& url);
    void stop();
    // Loads the current document again; ignoreCache fetches everything afresh.
    void reload(bool ignoreCache);
    // Moves through the page's history by offset entries (-1 back, +1 forward); an entry
    // beyond either end leaves the page where it is.
    void goToHistoryOffset(int offset);
    void focus();
    void unfocus();
    bool hasFocus() const { return focused; }

    void injectMouseMove(int x, int y);
    void injectMouseDown(WebMouseButton button);
    void injectMouseUp(WebMouseButton button);
    // Positive amounts scroll up, as a wheel turned away from the user.
    void injectMouseWheel(int vertical, int horizontal);
    void injectKeyboardEvent(const WebKeyboardEvent& e);

    // Makes object.method callable from the page's documents: a call of a method without
    // result reaches onMethodCall, one with result waits for onMethodCallWithResult. Calls
    // from documents that callers does not admit cost one log line per page and nothing else.
    // A method with result answers the game's own documents only, whatever callers says.
    // "window" names the global object itself.
    void declareMethod(const std::string& object, const std::string& method, bool hasResult,
                       WebCallers callers = WebCallers::GamePages);
    // Counts documents of one more origin ("scheme://host[:port]") as the game's own, for
    // this view alone: the game's update page, which is served from its own site. Empty
    // takes the trust back.
    void trustOrigin(const std::string& origin);
    // Gives the game's own documents of this view these values as members of a global
    // object that a declared method made: the current document now, and every later one
    // before its own scripts run, so that the object keeps them from document to document.
    // Members replace earlier values of the same name; other documents never see them.
    void setObjectValues(const std::string& object, const Json::Value& values);
    // Runs a script in the current document; nothing comes back.
    void executeScript(const std::string& script);
    // Calls a function of the game's own making with the page's global object as "this"
    // and the arguments as script values: they travel as data and are never made part of
    // a script's text, so no text of theirs can run. Nothing happens while the view has
    // no document, and the function learns nothing of who asked; nothing comes back.
    // The arguments are taken over: a long list is not copied on its way to the browser.
    void callFunction(const std::string& declaration, Json::Value args);

    // The newest picture: its size, and a counter that grows with every new picture (0 while
    // there is none).
    void surfaceInfo(int& width, int& height, std::uint64_t& serial) const;
    // Copies the newest picture, rows of width pixels as B, G, R (depth 3) or B, G, R, A
    // (depth 4) bytes, rowSpan bytes apart. False when there is no picture yet or it does not
    // fit maxWidth x maxHeight.
    bool copySurface(unsigned char* dest, std::size_t rowSpan, int depth, int maxWidth,
                     int maxHeight) const;

private:
    friend class WebHost;
    WebView(WebHost& host, int width, int height);

    struct Surface {
        mutable std::mutex lock;
        int width = 0;
        int height = 0;
        std::uint64_t serial = 0;
        std::vector<unsigned char> bgra;
    };
    struct Method {
        bool hasResult;
        WebCallers callers;
    };
    // A frame of the page as the browser last reported it.
    struct Frame {
        std::string parent;
        std::string url;
        std::string origin;
        bool navigated = false;
    };

    void send(const std::string& method, const Json::Value& params = Json::Value(Json::objectValue),
              std::function<void(const Json::Value&, const std::string&)> reply = nullptr);
    // Setup commands: a navigation waits until the browser has done them all, since it
    // handles a navigation ahead of commands that need the page's renderer.
    void sendSetup(const std::string& method, const Json::Value& params = Json::Value(Json::objectValue),
                   std::function<void(const Json::Value&, const std::string&)> reply = nullptr);
    void navigate(const std::string& url);
    void sendMouse(const char* type, const char* button, int clickCount);
    void applyScripts();
    void startFrames();
    // The emulated screen of the view's size; `again` clears it first, since the browser
    // takes the same size a second time as nothing to do.
    void sendMetrics(bool again);
    // Asks for a picture of its own when the frames that should follow an event stay away.
    void expectPicture();
    void checkPicture(std::uint64_t nowMs);
    std::string bootstrapScript() const;
    void handleEvent(const std::string& method, const Json::Value& params);
    void handleBinding(const std::string& payload, int contextId);
    std::string answerCall(const std::string& body);
    void detached();
    // True when the frame shows one of the game's own documents: a page of its asset hosts,
    // the data: page the game opened, or a blank frame inside either.
    bool isGameFrame(const std::string& frameId) const;
    bool isGameOrigin(const std::string& origin) const
    {
        return isAssetOriginName(origin) || (!trustedOrigin.empty() && origin == trustedOrigin);
    }
    static bool isAssetOriginName(const std::string& origin);
    // Whether a request to the asset hosts or the script-call host is the game's own.
    bool mayUseGameHosts(const std::string& host, const std::string& resourceType, const std::string& frameId,
                         const std::string& origin) const;

    WebHost& host;
    std::string targetId;
    std::string sessionId;
    int viewWidth;
    int viewHeight;
    WebViewListener* listener = nullptr;
    bool focused = false;
    int mouseX = 0;
    int mouseY = 0;
    int buttonsDown = 0;
    int clickCount = 0;
    std::uint64_t lastPressMs = 0;
    int lastPressX = -1000;
    int lastPressY = -1000;
    std::string currentUrl;
    std::string trustedOrigin;
    std::map<std::string, Frame> frames;
    // The unique id and the frame of each script context by its number, for telling who
    // calls a method.
    std::map<int, std::pair<std::string, std::string>> contextFrames;
    // The page whose refused request was logged last: one line per page.
    std::string refusedPage;
    // The page whose refused script call was logged last.
    std::string refusedCaller;
    // Set while a navigation the game started to one of its own documents has not yet been
    // reported committed. The new document's first requests can reach us before the report
    // does (they come from another process), and would be judged by the document before it.
    bool gameNavigationPending = false;
    // Top-frame requests that would be refused while such a navigation is pending: decided
    // again when the frame commits, refused when the bound passes first.
    struct HeldRequest {
        Json::Value params;
        std::uint64_t dueMs;
    };
    std::vector<HeldRequest> heldRequests;
    int setupPending = 0;
    std::string deferredUrl;
    std::string title;
    std::map<std::string, std::map<std::string, Method>> methods;
    // The members that setObjectValues gave each object, as one JSON object per object.
    Json::Value objectValues{Json::objectValue};
    std::string newDocumentScriptId;
    enum CastState { CastOff, CastAsked, CastOn };
    CastState castState = CastOff;
    std::uint64_t pictureDueMs = 0;
    std::uint64_t pictureSerial = 0;
    int pictureTries = 0;
    static constexpr int kPictureTries = 40; // 250 ms apart
    static constexpr int kMetricsRetryTries = 8;
    std::shared_ptr<Surface> surface;
};

class WebHost {
public:
    struct Options {
        // Our launcher program; it starts the browser with the fixed flags.
        std::string enginePath;
        // The browser keeps its profile (cookies, cache) in here, in "profile". A second
        // host on the same folder, while the first runs, gets a private profile of its own
        // instead, removed when it shuts down. Without a folder the profile is private.
        std::string cacheFolder;
        std::string userAgent;
        std::string acceptLanguage;
        // Servers' public keys the browser trusts besides the system's authorities (see
        // WebEngineCommand::trustedKeys); entries that are no digest are dropped and logged.
        std::vector<std::string> trustedKeys;
        // Style rules that every document gets ahead of its own (which win over them).
        std::string userStyleSheet;
        // Frames travel as JPEG of this quality (1-100), or as PNG with 0.
        int frameQuality = 90;
        // How long start-up and page creation may take.
        int startTimeoutMs = 20000;
    };

    // Serves an asset: host is "kest_resource" or "web_cache", path the URL path without
    // its leading "/" and with escapes decoded. False sends the empty response. Only the
    // game's own documents reach it (pages of these hosts and the data: pages the game
    // opens, with the blank frames inside them); the same requests of any other page fail,
    // as do their script calls with result.
    using AssetHandler = std::function<bool(const std::string& host, const std::string& path,
                                            std::string& body, std::string& mimeType)>;
    using LogSink = std::function<void(const std::string&)>;

    WebHost();
    ~WebHost();
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    void setLogSink(LogSink sink) { log = std::move(sink); }
    void setAssetHandler(AssetHandler handler) { assets = std::move(handler); }

    // Starts the browser. False, with a log line saying why, when it cannot run; the host
    // then stays usable and hands out blank views.
    bool start(const Options& options);
    // Starts the browser without waiting for its first answer, which takes it a second or
    // more: the caller's own start-up runs meanwhile. The first call that needs the browser
    // (isRunning, failureReason, pump, createView, the cookies) waits for that answer and
    // ends as start would have. False when the program cannot be started at all.
    bool launch(const Options& options);
    bool isRunning()
    {
        finishStart();
        return running;
    }
    const std::string& failureReason()
    {
        finishStart();
        return reason;
    }

    // Delivers what the browser sent since the last call: replies, page events, script
    // calls and asset requests. Main thread only.
    void pump();

    std::unique_ptr<WebView> createView(int width, int height);

    // Cookie text as in a Set-Cookie header ("name=value; Path=/; HttpOnly").
    void setCookie(const std::string& url, const std::string& cookie, bool httpOnly,
                   bool forceSessionCookie);
    void clearCookies();

    // Ends the browser; views keep existing but stay as they are.
    void shutdown();

    // Process ids of the browser and its helpers, for measurements.
    std::vector<int> processIds() const;

    // The browser's profile folder while it runs; empty before.
    const std::string& profileFolder() const { return profile; }
    // Everything of the browser's own that no page may read: the cache folder's profile
    // and its lock, and the private profile in use.
    std::vector<std::string> privatePaths() const;

private:
    friend class WebView;
    using Reply = std::function<void(const Json::Value& result, const std::string& error)>;

    int send(const std::string& method, const Json::Value& params, const std::string& session,
             Reply reply);
    bool call(const std::string& method, const Json::Value& params, const std::string& session,
              Json::Value& result, std::string& error);
    // Waits for the launched browser's first answer; false when it never came.
    bool finishStart();
    void readLoop();
    bool decodeFrame(const Json::Value& message);
    void dispatch(const Json::Value& message);
    // mayHold lets a request that would be refused wait for the navigation the game started.
    void handleRequestPaused(WebView* view, const Json::Value& params, bool mayHold);
    // Decides the requests a view holds again: all of them once its top frame has committed,
    // only the overdue ones otherwise.
    void decideHeldRequests(WebView* view, std::uint64_t now);
    // Picks the profile (and where the browser's own log goes); false when there is none.
    bool takeProfile(std::string& engineLog);
    void releaseProfile();
    void writeLine(const std::string& text);
    void logLine(const std::string& text) const;
    void forget(WebView* view);

    LogSink log;
    AssetHandler assets;
    Options options;
    std::string reason;
    bool running = false;
    // Launched, its first answer not awaited yet.
    bool starting = false;
    int childPid = -1;
    std::string profile;
    // The flock on the cache folder's profile, held while this host uses it.
    int profileLock = -1;
    // A private profile's folder, removed at shutdown.
    std::string privateFolder;
    int toBrowser = -1;
    int fromBrowser = -1;
    int nextId = 1;
    std::mutex writeLock;
    std::thread reader;

    std::mutex queueLock;
    std::condition_variable queueSignal;
    std::deque<Json::Value> queue;
    bool readerDone = false;

    // Frames are decoded on the reader thread straight into the view's surface.
    std::mutex surfaceLock;
    std::map<std::string, std::shared_ptr<WebView::Surface>> surfaces;

    std::map<int, Reply> replies;
    std::map<std::string, WebView*> viewsBySession;
    std::map<std::string, WebView*> viewsByTarget;
};

} // namespace Platform
