/*
 * Connects the frame loop, the input system and the resource system to an embedded browser. init
 * comes first: it starts the browser and works out which folders stay closed to pages, and without
 * it Update and the cookie calls do nothing. Pages then live in a name-keyed map that owns them;
 * destroyPage sets a mark, and Update later does the deletion. The input callbacks read
 * focusedPage and decline events when it is null. Asset requests try the engine's resources before
 * the cache folder, with private files refused in both.
 */
#include "Chrome.h"

#include "EngineContext.h"
#include "OverlayerWebPage.h"
#include "WebAssetPath.h"
#include "WebPage.h"

#include <CEGUI/GUIContext.h>
#include <CEGUI/System.h>
#include <OgreArchive.h>
#include <OgreLogManager.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace Kest {

namespace {

// Follows the product name directly, so the leading slash matters: a product "Demo" gives a user
// agent that starts with "Demo/1.0".
const char kUserAgentSuffix[] = "/1.0 (Windows; Kest Game Engine; en-US) AppleWebKit/534.0 (KHTML, like Gecko)";
// The game's scroll bars, in every page ahead of the page's own styles.
#define QOR_ARROW(points, colour)                                                                  \
    "url(\"data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"     \
    "<path d='" points "' fill='%23" colour "'/></svg>\") no-repeat 0 0 #425e66"
// Inside the SVG data URL the fill colour is written with %23, because a bare # would start the
// URL's fragment and cut the picture short. The background colour stands outside the URL and keeps
// its plain #.
const char kScrollBarStyle[] =
    "::-webkit-scrollbar{width:16px}"
    "::-webkit-scrollbar-button:vertical:decrement{height:16px;background:" QOR_ARROW("M4 10L8 5L12 10Z", "e0d2c9") "}"
    "::-webkit-scrollbar-button:vertical:increment{height:16px;background:" QOR_ARROW("M4 6L8 11L12 6Z", "e0d2c9") "}"
    "::-webkit-scrollbar-button:vertical:decrement:hover{height:18px;background:" QOR_ARROW("M4 10L8 5L12 10Z", "eae2d5") "}"
    "::-webkit-scrollbar-button:vertical:increment:hover{height:18px;background:" QOR_ARROW("M4 6L8 11L12 6Z", "eae2d5") "}"
    "::-webkit-scrollbar-button:vertical:decrement:active{height:16px;background:" QOR_ARROW("M4 10L8 5L12 10Z", "beb5a9") "}"
    "::-webkit-scrollbar-button:vertical:increment:active{height:16px;background:" QOR_ARROW("M4 6L8 11L12 6Z", "beb5a9") "}"
    "::-webkit-scrollbar-track{background-color:#195551}"
    "::-webkit-scrollbar-thumb{background-color:#e0d2c9;width:14px;border:solid 1px #0c333a}"
    "::-webkit-scrollbar-thumb:hover{background-color:#eae2d5;border:solid 1px #0c333a}"
    "::-webkit-scrollbar-thumb:active{background-color:#beb5a9;border:solid 1px #0c333a}";
#undef QOR_ARROW
// Largest file served to a page from the cache folder.
const std::size_t kMaxAssetBytes = 64u << 20;

// Browser messages can arrive while no Ogre log exists; such lines are dropped.
void logLine(const std::string& text, Ogre::LogMessageLevel level = Ogre::LML_NORMAL)
{
    if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
        log->logMessage(text, level);
    }
}

// The launcher program: QOR_WEBENGINE when set, else beside the running program, else in
// the working folder.
std::string findEngineProgram()
{
    // A variable that is set but empty counts as unset. A non-empty value is returned without
    // checking that the program exists, so a wrong path shows up when the browser is launched.
    if (const char* env = std::getenv("QOR_WEBENGINE")) {
        if (*env) {
            return env;
        }
    }
    char self[4096];
    // readlink adds no terminating zero, so one byte of the buffer is held back and the zero is
    // written at the returned length. A result of 0 or -1 skips to the working folder.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string folder(self);
        // Cutting after the last slash keeps the separator: "/opt/game/client" becomes
        // "/opt/game/", and the program name can be appended as it is.
        folder.erase(folder.find_last_of('/') + 1);
        const std::string beside = folder + "Qor_WebEngine";
        if (access(beside.c_str(), X_OK) == 0) {
            return beside;
        }
    }
    return "./Qor_WebEngine";
}

// Presses, releases and keys are kept from the page while the GUI shows a modal window, which
// would otherwise share its input with the page behind it. With no GUI system there is nothing
// modal, and input passes.
bool guiHasModalWindow()
{
    CEGUI::System* system = CEGUI::System::getSingletonPtr();
    return system && system->getDefaultGUIContext().getModalWindow() != nullptr;
}

MouseButton translateButton(OIS::MouseButtonID id)
{
    switch (id) {
    case OIS::MB_Right:
        return MouseButton::Right;
    case OIS::MB_Middle:
        return MouseButton::Middle;
    // Extra buttons, such as the side buttons of a mouse, count as the left one.
    default:
        return MouseButton::Left;
    }
}

// Reports a single modifier, not a combination: Alt wins over Shift and Shift over Ctrl, so
// Ctrl+Shift comes out as ShiftKey. Without a keyboard the answer is 0.
int heldModifier()
{
    InputManager* input = InputManager::getSingletonPtr();
    OIS::Keyboard* keyboard = input ? input->getKeyboard() : nullptr;
    if (!keyboard) {
        return 0;
    }
    if (keyboard->isModifierDown(OIS::Keyboard::Alt)) {
        return WebKeyboardEvent::AltKey;
    }
    if (keyboard->isModifierDown(OIS::Keyboard::Shift)) {
        return WebKeyboardEvent::ShiftKey;
    }
    if (keyboard->isModifierDown(OIS::Keyboard::Ctrl)) {
        return WebKeyboardEvent::ControlKey;
    }
    return 0;
}

} // namespace

// Looks the code up in a table of 224 entries, for codes 0x00 to 0xDF. Negative and larger codes
// are caught before the lookup and give 0, the same value the table holds for unmapped keys. The
// key handlers take 0 to mean that no key event can be sent, so a new entry must not use 0 for a
// real key.
int oisKeyToVirtualKey(int code)
{
    static const unsigned char table[224] = {
        // 0x00
        0, 27, 49, 50, 51, 52, 53, 54, 55, 56, 57, 48, 189, 187, 8, 9,
        // 0x10
        81, 87, 69, 82, 84, 89, 85, 73, 79, 80, 219, 221, 13, 162, 65, 83,
        // 0x20
        68, 70, 71, 72, 74, 75, 76, 186, 222, 192, 160, 220, 90, 88, 67, 86,
        // 0x30
        66, 78, 77, 188, 190, 191, 161, 106, 164, 32, 20, 112, 113, 114, 115, 116,
        // 0x40
        117, 118, 119, 120, 121, 144, 145, 103, 104, 105, 109, 100, 101, 102, 107, 97,
        // 0x50
        98, 99, 96, 110, 0, 0, 226, 122, 123, 0, 0, 0, 0, 0, 0, 0,
        // 0x60
        0, 0, 0, 0, 124, 125, 126, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // 0x70
        21, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0, 29, 0, 0, 0, 0,
        // 0x80
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // 0x90
        0, 0, 0, 0, 25, 0, 0, 0, 0, 0, 0, 0, 13, 163, 0, 0,
        // 0xA0
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // 0xB0
        0, 0, 0, 0, 0, 111, 0, 44, 165, 0, 0, 0, 0, 0, 0, 0,
        // 0xC0
        0, 0, 0, 0, 0, 19, 0, 36, 38, 33, 0, 37, 0, 39, 0, 35,
        // 0xD0
        40, 34, 45, 46, 0, 0, 0, 0, 0, 0, 0, 91, 92, 93, 0, 95,
    };
    if (code < 0 || code >= 224) {
        return 0;
    }
    return table[code];
}

// ---------------------------------------------------------------------------------------
// Input routing

InputResult Chrome::ChromeInputListener::mouseMoved(const OIS::MouseEvent& e)
{
    // The owner stays null until the first page is created, so the listener copes with having
    // neither an owner nor a focused page.
    WebPage* page = owner ? owner->_getActive() : nullptr;
    if (!page) {
        return InputResult::NotHandled;
    }
    InputResult result = InputResult::NotHandled;
    // The wheel is handled before the position test, so the focused page scrolls even when the
    // pointer is outside it. The step is halved: 120 is passed on as 60.
    if (e.state.Z.rel != 0) {
        page->injectMouseWheel(e.state.Z.rel / 2);
        result = InputResult::Handled;
    }
    const int x = page->convertScreenXToPage(e.state.X.abs);
    const int y = page->convertScreenYToPage(e.state.Y.abs);
    // After a press on the page, moves outside it are still delivered until the release, so that
    // dragging a scroll bar or a selection does not stop at the page's edge.
    if (!mouseCaptured && !page->CoordInPage(x, y)) {
        return result;
    }
    page->injectMouseMove(x, y, e.state.X.rel, e.state.Y.rel);
    return InputResult::Handled;
}

InputResult Chrome::ChromeInputListener::mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id)
{
    WebPage* page = owner ? owner->_getActive() : nullptr;
    // Returning NotHandled leaves the press to other listeners; a press outside the page is
    // declined further down in the same way and starts no capture.
    if (!page || guiHasModalWindow()) {
        return InputResult::NotHandled;
    }
    const int x = page->convertScreenXToPage(e.state.X.abs);
    const int y = page->convertScreenYToPage(e.state.Y.abs);
    if (!page->CoordInPage(x, y)) {
        return InputResult::NotHandled;
    }
    // The page saw no moves while it had no focus, and the press that gave it the focus
    // reaches the GUI first: without this move the press would land where the pointer last
    // was over the page (a button clicked before), not where the player clicks.
    page->injectMouseMove(x, y, 0, 0);
    page->injectMouseDown(translateButton(id));
    mouseCaptured = true;
    return InputResult::Handled;
}

InputResult Chrome::ChromeInputListener::mouseReleased(const OIS::MouseEvent&, OIS::MouseButtonID id)
{
    // The capture ends before the early returns below. If it were cleared after them, a release
    // with no focused page or under a modal window would leave the page receiving outside moves.
    mouseCaptured = false;
    WebPage* page = owner ? owner->_getActive() : nullptr;
    if (!page || guiHasModalWindow()) {
        return InputResult::NotHandled;
    }
    // The position is not tested, so a drag that ends outside the page still gives the page its
    // button-up.
    page->injectMouseUp(translateButton(id));
    return InputResult::Handled;
}

InputResult Chrome::ChromeInputListener::mouseDoubleClicked(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    return InputResult::NotHandled;
}

// Picks the page for key events, or null when the game should keep them: no page has the focus,
// the page's view listener asks for keys to pass through, or a modal GUI window is open. Both key
// handlers use it, so a press and its release follow the same rule.
WebPage* Chrome::ChromeInputListener::keyTarget() const
{
    WebPage* page = owner ? owner->_getActive() : nullptr;
    if (!page) {
        return nullptr;
    }
    WebPage::ChromeViewListener* listener = page->getViewListener();
    if ((listener && listener->passKeysThrough) || guiHasModalWindow()) {
        return nullptr;
    }
    return page;
}

// One press can become two browser events: a KeyDown that carries the virtual key, then a Char
// that carries the typed character. A key without a virtual code but with text sends just the
// Char; a function key without text sends just the KeyDown. The press counts as handled even if
// neither is sent.
InputResult Chrome::ChromeInputListener::keyPressed(const OIS::KeyEvent& e)
{
    WebPage* page = keyTarget();
    if (!page) {
        return InputResult::NotHandled;
    }
    WebKeyboardEvent event;
    event.type = WebKeyboardEvent::KeyDown;
    event.modifiers = heldModifier();
    event.virtualKeyCode = oisKeyToVirtualKey(e.key);
    event.nativeKeyCode = 0;
    Platform::webKeyIdentifier(event.virtualKeyCode, event.keyIdentifier);
    event.isSystemKey = false;
    if (e.text != 0) {
        event.text[0] = static_cast<char16_t>(e.text);
        event.unmodifiedText[0] = static_cast<char16_t>(e.text);
    }
    if (event.virtualKeyCode != 0) {
        page->injectKeyboardEvent(event);
    }
    // Character 9 gets no Char event; its KeyDown alone goes to the page.
    if (e.text != 0 && e.text != 9) {
        // The copy keeps the modifiers, the text and the key identifier. Both code fields are then
        // replaced by the character: typing "a" sends 97 here, while the KeyDown had the virtual
        // key.
        WebKeyboardEvent character = event;
        character.type = WebKeyboardEvent::Char;
        character.virtualKeyCode = static_cast<int>(e.text);
        character.nativeKeyCode = static_cast<int>(e.text);
        page->injectKeyboardEvent(character);
    }
    return InputResult::Handled;
}

InputResult Chrome::ChromeInputListener::keyReleased(const OIS::KeyEvent& e)
{
    WebPage* page = keyTarget();
    if (!page) {
        return InputResult::NotHandled;
    }
    WebKeyboardEvent event;
    event.type = WebKeyboardEvent::KeyUp;
    event.modifiers = heldModifier();
    event.virtualKeyCode = oisKeyToVirtualKey(e.key);
    // Unlike a press, the release of an unmapped key is declined, since there is no character
    // event that could stand in for it.
    if (event.virtualKeyCode == 0) {
        return InputResult::NotHandled;
    }
    Platform::webKeyIdentifier(event.virtualKeyCode, event.keyIdentifier);
    page->injectKeyboardEvent(event);
    return InputResult::Handled;
}

// ---------------------------------------------------------------------------------------
// Assets

const char* Chrome::mimeTypeOf(const AString& path)
{
    if (path.wildcardMatch("*.gif")) {
        return "image/gif";
    }
    if (path.wildcardMatch("*.png")) {
        return "image/png";
    }
    if (path.wildcardMatch("*.jpg")) {
        return "image/jpeg";
    }
    if (path.wildcardMatch("*.htm") || path.wildcardMatch("*.html")) {
        return "text/html";
    }
    return "text/plain";
}

// Goes through three stages: refuse private names, try the resource system, then try the cache
// folder. The MIME type is filled in before any of them, so a set type does not mean that the
// request succeeded; the return value decides.
bool Chrome::ResourceInterceptor::OnRequest(const AString& path, std::string& body, std::string& mimeType)
{
    const std::string name = path.getString();
    mimeType = mimeTypeOf(path);
    if (isPrivateWebFileName(name)) {
        return false;
    }
    // Names with parent steps or a leading separator skip the resource system and are left to the
    // cache folder's own path check.
    if (isPlainResourceName(name) && Ogre::ResourceGroupManager::getSingletonPtr()) {
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        if (groups.resourceExistsInAnyGroup(name)) {
            const std::string& group = groups.findGroupContainingResource(name);
            // A folder of the resource system may be one that holds the player's files.
            Ogre::FileInfoListPtr files = groups.findResourceFileInfo(group, name);
            for (const Ogre::FileInfo& info : *files) {
                // Files in packed archives have no folder of their own on disk, so the folder test
                // applies to "FileSystem" archives. The real path is rebuilt from the archive's
                // folder and the file name. One private match refuses the whole request, without
                // trying the cache folder.
                if (info.archive && info.archive->getType() == "FileSystem" && owner &&
                    isPrivateWebFile(canonicalWebFolder(info.archive->getName() + "/" + info.filename),
                                     owner->privateFolders)) {
                    return false;
                }
            }
            Ogre::DataStreamPtr stream = groups.openResource(name, group, nullptr, false);
            // An empty stream is no refusal; the lookup goes on to the cache folder.
            if (stream) {
                body = stream->getAsString();
                return true;
            }
        }
    }
    if (!owner) {
        return false;
    }
    std::string file;
    // The privacy test runs on the resolved path, not the requested one, so a link or a parent
    // step that leads into a private folder is caught too.
    if (!resolveWebCachePath(owner->installRoot.getString(), owner->cacheFolder.getString(), name, file) ||
        isPrivateWebFile(file, owner->privateFolders)) {
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    // The length is found by seeking to the end; tellg gives -1 on failure, hence the test for a
    // negative size. A file of exactly 64 MiB (67108864 bytes) still passes.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::size_t>(size) > kMaxAssetBytes) {
        return false;
    }
    in.seekg(0);
    body.assign(static_cast<std::size_t>(size), '\0');
    in.read(&body[0], size);
    // A read that comes up short sets the stream's fail bit and gives false. An empty file reads
    // nothing and succeeds with an empty body.
    return static_cast<bool>(in);
}

// ---------------------------------------------------------------------------------------
// Chrome

Chrome::Chrome() = default;

// The order matters: pages are deleted while the browser core still exists, then the core is
// pumped and shut down, and last the input listeners are taken off.
Chrome::~Chrome()
{
    for (auto& entry : pages) {
        delete entry.second;
    }
    pages.clear();
    focusedPage = nullptr;
    if (core) {
        core->pump();
        // The pause between the two pumps gives the browser 50 ms to answer before it is shut
        // down.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        core->pump();
        core->shutdown();
        core.reset();
    }
    // The listener is a member of this object, so the input manager must not keep its address. The
    // manager may be gone by now, hence the pointer check.
    if (InputManager* input = InputManager::getSingletonPtr()) {
        input->removeKeyListener("zChrome/KeyListener");
        input->removeMouseListener("zChrome/MouseListener");
    }
}

void Chrome::init(const std::string& product, const std::string& acceptLanguage, const AString& cache,
                  const AString& pluginFolder)
{
    if (!pluginFolder.empty()) {
        logLine("Web page plug-ins are not supported; the plug-in folder is ignored");
    }
    cacheFolder = cache;
    // A root set through setInstallRoot beforehand is kept. Otherwise "/game/cache/web/" loses its
    // trailing slash, matches the tail and gives "/game/". A plain "cache/web" leaves nothing, and
    // "." takes its place because an empty root would make every cache lookup fail.
    if (installRoot.empty()) {
        std::string folder = cache.getString();
        while (!folder.empty() && folder.back() == '/') {
            folder.pop_back();
        }
        const std::string tail = "cache/web";
        if (folder.size() >= tail.size() && folder.compare(folder.size() - tail.size(), tail.size(), tail) == 0) {
            folder.erase(folder.size() - tail.size());
            installRoot = folder.empty() ? std::string(".") : folder;
        } else {
            installRoot = cache;
        }
    }
    // A null owner makes the next createPage register the input listeners.
    inputListener.owner = nullptr;
    resourceSource.owner = this;

    core = std::make_unique<Platform::WebHost>();
    core->setLogSink([](const std::string& line) { logLine(line); });
    // The first argument is unused: the path alone decides what is served. The handler captures
    // this object, which therefore has to outlive the core.
    core->setAssetHandler([this](const std::string&, const std::string& path, std::string& body, std::string& mime) {
        AString p(path);
        return resourceSource.OnRequest(p, body, mime);
    });
    Platform::WebHost::Options options;
    options.enginePath = findEngineProgram();
    options.cacheFolder = cache.getString();
    options.userAgent = product + kUserAgentSuffix;
    options.acceptLanguage = acceptLanguage;
    options.trustedKeys = trustedKeys;
    options.userStyleSheet = kScrollBarStyle;
    // The browser takes a second or more to answer; the rest of the start-up (the render
    // system, the window) runs meanwhile, and the first page waits for it.
    core->launch(options);
    // Crash dumps lie in the installation's "dump" folder; the profiles are the browser's.
    privateFolders.clear();
    // Private folders are compared as canonical paths, so they are made canonical here once. A
    // folder that cannot be resolved becomes an empty string, which the privacy test skips.
    for (const std::string& folder : core->privatePaths()) {
        privateFolders.push_back(canonicalWebFolder(folder));
    }
    privateFolders.push_back(canonicalWebFolder(installRoot.getString() + "/dump"));
}

void Chrome::Update()
{
    if (!core) {
        return;
    }
    core->pump();
    // The iterator moves on in one of two ways: erasing returns the next entry, and otherwise it
    // is incremented after the update. Incrementing after an erase would skip a page or run past
    // the end.
    for (auto it = pages.begin(); it != pages.end();) {
        if (it->second->isDestroyMarked()) {
            it = destroyPageImpl(it);
        } else {
            it->second->update(true);
            ++it;
        }
    }
}

// Drops the focus before deleting, since focusedPage would otherwise point to freed memory at the
// next input event. Returns the entry after the erased one for the loop in Update.
Chrome::Registry::iterator Chrome::destroyPageImpl(Registry::iterator it)
{
    if (focusedPage == it->second) {
        focusedPage = nullptr;
    }
    delete it->second;
    return pages.erase(it);
}

void Chrome::windowResized()
{
    for (auto& entry : pages) {
        if (!entry.second->isDestroyMarked()) {
            entry.second->needsRedraw = true;
        }
    }
}

// The registry takes ownership of the page, which callers must not delete themselves. After a call
// with a name already in use they must go on with the returned page, as the one they passed in is
// gone.
WebPage* Chrome::createPage(const std::string& name, WebPage* page)
{
    auto it = pages.find(name);
    if (it != pages.end()) {
        WebPage* existing = it->second;
        if (existing->isDestroyMarked()) {
            existing->_markDestroy(false);
        }
        // The caller hands its page over: one that is not filed is not kept either.
        if (page && page != existing) {
            delete page;
        }
        return existing;
    }
    if (!page) {
        page = new WebPage(name, 256, 256);
    }
    pages[name] = page;
    // Input listeners are registered with the first page, not in init; later pages find the owner
    // set and do not register again.
    if (!inputListener.owner) {
        inputListener.owner = this;
        if (InputManager* input = InputManager::getSingletonPtr()) {
            inputListener.receiveHandled = true;
            input->addKeyListener(&inputListener, "zChrome/KeyListener");
            input->addMouseListener(&inputListener, "zChrome/MouseListener", true);
        }
    }
    return page;
}

// Gives null when the name belongs to a live page or to one without an overlay, so callers must
// check the result. An overlay page marked for destruction is taken up again with its old
// viewport, and the viewport passed in is ignored.
OverlayerWebPage* Chrome::createPageWithOverlayer(const std::string& name, Ogre::Viewport* viewport)
{
    auto it = pages.find(name);
    if (it != pages.end()) {
        auto* overlayPage = dynamic_cast<OverlayerWebPage*>(it->second);
        if (it->second->isDestroyMarked() && overlayPage) {
            overlayPage->_markDestroy(false);
            return overlayPage;
        }
        return nullptr;
    }
    if (!viewport) {
        EngineContext* engine = EngineContext::current();
        Ogre::RenderWindow* window = engine ? engine->getRenderWindowPtr() : nullptr;
        if (window && window->getNumViewports() > 0) {
            viewport = window->getViewport(0);
        }
    }
    // The cast holds because the name was just found to be free, so createPage files and returns
    // this very object.
    return static_cast<OverlayerWebPage*>(createPage(name, new OverlayerWebPage(name, viewport, 256, 256)));
}

// A page marked for destruction is still found here until the next Update deletes it.
WebPage* Chrome::getPage(const std::string& name) const
{
    auto it = pages.find(name);
    return it == pages.end() ? nullptr : it->second;
}

// Searches every page, as the map is keyed by name and not by view. An unknown view gives an empty
// string.
std::string Chrome::getPageName(const Platform::WebView* view) const
{
    for (const auto& entry : pages) {
        if (entry.second->_getWebView() == view) {
            return entry.first;
        }
    }
    return std::string();
}

// An unknown name is ignored. Until Update runs, createPage with the same name can still undo the
// mark.
void Chrome::destroyPage(const std::string& name)
{
    auto it = pages.find(name);
    if (it != pages.end()) {
        it->second->_markDestroy(true);
    }
}

void Chrome::reactivePage()
{
    if (focusedPage) {
        focusedPage->_getWebView()->focus();
    }
}

void Chrome::setCookie(const AString& url, const AString& cookie, bool httpOnly, bool forceSessionCookie)
{
    if (core) {
        core->setCookie(url.toUtf8(), cookie.toUtf8(), httpOnly, forceSessionCookie);
    }
}

void Chrome::clearCookies()
{
    if (core) {
        core->clearCookies();
    }
}

} // namespace Kest
