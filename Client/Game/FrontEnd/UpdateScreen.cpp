/*
 * Runs the update screen: a web page drives it through bound commands, and its handlers fetch the
 * lists, update the files and prepare the resources. update() queues two list downloads;
 * onFinishDownload unpacks and registers each, and the last one starts the file update.
 * onUpdateFinished then initialises the resource groups in the background, and when their last
 * ticket is back enableStart lets the page start the game. Leaving is only noted in a handler: the
 * next frameStarted deletes the screen and calls the next screen's maker.
 */
#include "UpdateScreen.h"

#include "C7zFile.h"
#include "Chrome.h"
#include "GlobalDefine.h"
#include "KestUtil.h"
#include "LocalizedText.h"
#include "OverlayerWebPage.h"
#include "PathDefine.h"
#include "QOREngine.h"
#include "TextHelpers.h"
#include "UpdateRules.h"
#include "WebAssetPath.h"
#include "Window/WindowControl.h"
#include "WordFilter.h"

#include "GameWindow/GameWindow.h"

#include <OgreLogManager.h>
#include <OgreMeshManager.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <unistd.h>

#ifndef QOR_UPDATE_PAGE
#define QOR_UPDATE_PAGE "https://update.qor.invalid/GameLauncher/index.html"
#endif

const char* const UpdateScreen::kSplashPage = "LauncherSplash";
const char* const UpdateScreen::kMainPage = "Launcher";

namespace {

UpdateScreen* gCurrent = nullptr;
// Kept outside the object because it is called after the screen has deleted itself.
std::function<void()> gNextScreen;

void logLine(const std::string& text)
{
    // Without a log manager the line is dropped, so this may be called before Ogre's log exists or
    // after it is gone.
    if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
        log->logMessage(text, Ogre::LML_CRITICAL, false);
    }
}

Kest::QOREngine& engine()
{
    return Kest::QOREngine::getSingleton();
}

Platform::WindowId gameWindow()
{
    return static_cast<Platform::WindowId>(reinterpret_cast<std::uintptr_t>(engine().GetWindowHWND()));
}

// A whole number from the page: a number (cut toward zero) within 32 bits; texts, objects
// and other values are no whole numbers.
bool intArg(const Kest::JSValue& value, long long& out)
{
    // Booleans are refused by a test of their own, so true never passes as 1. Of the numbers, 3.9
    // gives 3 and -3.9 gives -3, while 4294967296 is refused.
    if (!value.isNumeric() || value.isBool()) {
        return false;
    }
    // The range is checked on the double before the cast, because converting NaN or a value too
    // large for the target type is undefined. On failure "out" keeps its old value.
    const double d = value.asDouble();
    if (!std::isfinite(d) || d < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        d > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return false;
    }
    out = static_cast<long long>(d);
    return true;
}

bool textArg(const Kest::JSValue& value, std::string& out)
{
    if (!value.isString()) {
        return false;
    }
    out = value.asString();
    return true;
}

// The installation's own files reach pages only through the web cache host, whose root
// is the installation two folders above "cache/web/".
std::string localPage(const std::string& pathBelowRoot)
{
    return "asset://web_cache/__x/__x/" + pathBelowRoot;
}

} // namespace

UpdateScreen* UpdateScreen::current()
{
    return gCurrent;
}

void UpdateScreen::setNextScreenMaker(std::function<void()> maker)
{
    gNextScreen = std::move(maker);
}

std::string UpdateScreen::installRoot() const
{
    return PathDefine::getSingleton().rootPath.getString();
}

// A launcher window set in the settings means that another window holds the game. Placing and
// moving the game window is then left to it, and the page's window commands are bound to ignore.
bool UpdateScreen::launcherMode() const
{
    return GlobalDefine::getSingleton().launcherWindow != 0;
}

// Shows a small splash page, or reports to the launcher window, and then sets up the hidden main
// page. The order matters for the main page: listener, trusted origin, commands and configuration
// are all in place before openURL, so that the page finds them when its scripts run. The frame
// listener comes last, when the page that frameStarted uses exists.
UpdateScreen::UpdateScreen()
{
    gCurrent = this;
    // No field of the page has the focus yet.
    passKeysThrough = false;
    GlobalDefine& settings = GlobalDefine::getSingleton();
    const bool debug = settings.isDebugMode();
    if (!debug) {
        engine().ShowWindowBoard(false);
    }
    Kest::Chrome& chrome = Kest::Chrome::getSingleton();
    if (!launcherMode()) {
        int screenWidth = engine().getScreenWidth();
        int screenHeight = engine().getScreenHeight();
        Platform::WindowRect rect;
        Platform::getWindowRect(gameWindow(), rect);
        if (!debug) {
            rect.width = 400;
            rect.height = 250;
        }
        // Centres a 400 by 250 window: a screen of 1920 by 1080 gives the position 760, 415.
        rect.x = (screenWidth - 400) / 2;
        rect.y = (screenHeight - 250) / 2;
        Platform::moveWindow(gameWindow(), rect);
        splashPage = chrome.createPageWithOverlayer(kSplashPage);
        splashPage->resize(512, 512);
        splashPage->openURL(Kest::AString(localPage("Data/Launcher/splash.html")));
        splashPage->show();
        splashPage->focus();
        // The splash has a listener of its own, which shows the game window once a real page has
        // loaded. The main page's events go to the screen itself.
        splashPage->setViewListener(&loadingListener);
        // Without a browser no page ever loads: the window shows at once, blank.
        if (!chrome._getCore() || !chrome._getCore()->isRunning()) {
            logLine("No browser for the update page; the game window shows without it.");
            engine().ShowMainWindow(true);
        }
    } else {
        // Hands the game's window to the launcher, then shows it at once, as there is no splash
        // page to wait for in this mode.
        Platform::sendWindowMessage(settings.launcherWindow, Platform::kLauncherGameWindow, gameWindow(), 0,
                                    gameWindow());
        engine().ShowMainWindow(true);
    }
    page = chrome.createPageWithOverlayer(kMainPage);
    page->setViewListener(this);
    page->hide();
    const std::string origin = UpdateRules::acceptedUpdateOrigin(mainPageAddress());
    if (!origin.empty()) {
        page->trustOrigin(origin);
    }
    // Pairs a page command's name with its handler, so that binding is one loop. A name added to
    // either table below must also join the list in the destructor, which unbinds them one by one.
    struct Command {
        const char* name;
        void (UpdateScreen::*handler)(Kest::WebView*, const Kest::JSArray&);
    };
    const Command windowCommands[] = {{"moveWindowRel", &UpdateScreen::moveWindowRel},
                                      {"moveWindow", &UpdateScreen::moveWindow},
                                      {"quit", &UpdateScreen::quit}};
    const Kest::AString object(kMainPage);
    for (const Command& c : windowCommands) {
        // With a launcher the three window commands still exist for the page but do nothing, so
        // its scripts need not know the mode.
        page->bind(object, Kest::AString(c.name),
                   Kest::makeDelegate(this, launcherMode() ? &UpdateScreen::ignore : c.handler));
    }
    const Command commands[] = {{"resize", &UpdateScreen::resize},
                                {"update", &UpdateScreen::update},
                                {"logined", &UpdateScreen::logined},
                                {"selectServer", &UpdateScreen::selectServer},
                                {"startGame", &UpdateScreen::startGame},
                                {"startGameWithTicket", &UpdateScreen::startGameWithTicket},
                                {"show", &UpdateScreen::show},
                                {"defrag", &UpdateScreen::defrag},
                                {"openExtWeb", &UpdateScreen::openExtWeb},
                                {"setProperty", &UpdateScreen::setProperty},
                                {"processProperty", &UpdateScreen::processProperty}};
    for (const Command& c : commands) {
        page->bind(object, Kest::AString(c.name), Kest::makeDelegate(this, c.handler));
    }
    settings.pushConfigToPage(*page);
    page->openURL(Kest::AString(mainPageAddress()));
    engine().Root().addFrameListener(this);
}

// Cuts every path by which a callback could reach the dead object: frame events, page events and
// commands, the archive factory, list downloads and background tickets. The singletons are fetched
// by pointer and tested, since some may already be gone when the game shuts down. A new
// registration made anywhere in this class needs its counterpart here.
UpdateScreen::~UpdateScreen()
{
    // A newer screen may have taken the pointer already; then it must stay.
    if (gCurrent == this) {
        gCurrent = nullptr;
    }
    if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
        root->removeFrameListener(this);
    }
    Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr();
    // The pages go at the next web update; until then neither may reach this screen.
    if (splashPage) {
        splashPage->setViewListener(nullptr);
        if (chrome) {
            chrome->destroyPage(kSplashPage);
        }
        splashPage = nullptr;
    }
    if (page) {
        page->setViewListener(nullptr);
        for (const char* name : {"moveWindowRel", "moveWindow", "quit", "resize", "update", "logined",
                                 "selectServer", "startGame", "startGameWithTicket", "show", "defrag",
                                 "openExtWeb", "setProperty", "processProperty"}) {
            page->unbind(Kest::AString(kMainPage), Kest::AString(name));
        }
        page->unbind(Kest::AString("Qor"), Kest::AString("setConfig"));
        if (chrome) {
            chrome->destroyPage(kMainPage);
        }
        page = nullptr;
    }
    if (Kest::QOREngine* e = Kest::QOREngine::getSingletonPtr()) {
        e->getRuntimeDownloadArchiveFactory().setListener(nullptr);
    }
    // List downloads still running hear nothing more.
    if (Kest::MultiThreadDownload* downloads = Kest::MultiThreadDownload::getSingletonPtr()) {
        // listTasks holds the addresses under which update() added the downloads. Finished ones
        // were erased in onFinishDownload, so only those still under way are removed.
        for (const std::string& name : listTasks) {
            downloads->remove(Kest::AString(name));
        }
    }
    if (Ogre::ResourceBackgroundQueue* queue = Ogre::ResourceBackgroundQueue::getSingletonPtr()) {
        // Aborted requests no longer report to this object, which is their listener.
        for (Ogre::BackgroundProcessTicket ticket : pendingGroups) {
            queue->abortRequest(ticket);
        }
    }
}

// The first match wins: a list address means a start without servers and selects the
// installation's login page, then comes a configured start page, then the built-in address.
// startGameWithTicket fills the list address, so later calls can answer differently.
std::string UpdateScreen::mainPageAddress() const
{
    const GlobalDefine& settings = GlobalDefine::getSingleton();
    if (!settings.updateListUrl.empty()) {
        return localPage("Data/NoServerGameLauncher/game_login_uni.html");
    }
    if (!settings.startPageUrl.empty()) {
        return settings.startPageUrl;
    }
    return QOR_UPDATE_PAGE;
}

// ---- the commands -------------------------------------------------------------------------

void UpdateScreen::resize(Kest::WebView*, const Kest::JSArray& args)
{
    long long width = 0;
    long long height = 0;
    if (args.size() != 2 || !intArg(args[0], width) || !intArg(args[1], height) || width <= 0 ||
        height <= 0) {
        return;
    }
    Platform::WindowRect rect;
    Platform::getWindowRect(gameWindow(), rect);
    if (!launcherMode()) {
        // No larger than the screen can show, where the window is centred: the window
        // system and the renderer fail on a window far beyond it, and the page is drawn
        // at the same size.
        const int screenWidth = engine().getScreenWidth();
        const int screenHeight = engine().getScreenHeight();
        // A screen size of zero or less means it is unknown, and the page's numbers are then left
        // as they are rather than clamped to nothing.
        if (screenWidth > 0 && screenHeight > 0) {
            width = std::min<long long>(width, screenWidth);
            height = std::min<long long>(height, screenHeight);
        }
        // In debug mode the window keeps its size, while the page still takes the requested one.
        if (!GlobalDefine::getSingleton().isDebugMode()) {
            rect.width = static_cast<int>(width);
            rect.height = static_cast<int>(height);
        }
        rect.x = static_cast<int>((screenWidth - width) / 2);
        rect.y = static_cast<int>((screenHeight - height) / 2);
        Platform::moveWindow(gameWindow(), rect);
    } else {
        // The launcher decides the window's size, so the page's numbers are dropped and the page
        // is fitted to the real render window.
        width = engine().GetWindow().getWidth();
        height = engine().GetWindow().getHeight();
    }
    page->resize(static_cast<unsigned>(width), static_cast<unsigned>(height));
}

// Moves the window by an offset and reports the new place back to the page. If an argument is no
// whole number or the window's rectangle cannot be read, nothing moves and nothing is reported.
void UpdateScreen::moveWindowRel(Kest::WebView*, const Kest::JSArray& args)
{
    long long dx = 0;
    long long dy = 0;
    Platform::WindowRect rect;
    if (args.size() != 2 || !intArg(args[0], dx) || !intArg(args[1], dy) ||
        !Platform::getWindowRect(gameWindow(), rect)) {
        return;
    }
    rect.x += static_cast<int>(dx);
    rect.y += static_cast<int>(dy);
    Platform::moveWindow(gameWindow(), rect);
    pushWindowGeometry();
}

void UpdateScreen::moveWindow(Kest::WebView*, const Kest::JSArray& args)
{
    long long x = 0;
    long long y = 0;
    Platform::WindowRect rect;
    if (args.size() != 2 || !intArg(args[0], x) || !intArg(args[1], y) ||
        !Platform::getWindowRect(gameWindow(), rect)) {
        return;
    }
    // Only the position changes: the size comes from the rectangle read just before, because
    // moveWindow sets both.
    rect.x = static_cast<int>(x);
    rect.y = static_cast<int>(y);
    Platform::moveWindow(gameWindow(), rect);
    pushWindowGeometry();
}

void UpdateScreen::quit(Kest::WebView*, const Kest::JSArray&)
{
    // Not now: the page is still inside this call, and the command table that holds it
    // goes with the screen. The next frame leaves.
    leaving = Leaving::Quit;
}

void UpdateScreen::logined(Kest::WebView*, const Kest::JSArray& args)
{
    std::string text;
    if (args.size() == 1 && textArg(args[0], text)) {
        loginText = text;
    }
}

// Needs at least three arguments and ignores further ones. All are read before the first is
// stored, so a bad call leaves the earlier choice whole.
void UpdateScreen::selectServer(Kest::WebView*, const Kest::JSArray& args)
{
    std::string host;
    long long port = 0;
    std::string service;
    if (args.size() < 3 || !textArg(args[0], host) || !intArg(args[1], port) || !textArg(args[2], service)) {
        return;
    }
    serverHost = host;
    serverPort = static_cast<std::uint16_t>(port & 0xFFFF);
    serviceValue = service;
    GlobalDefine& settings = GlobalDefine::getSingleton();
    // The choice goes into the shared settings as well, since this object is gone by the time the
    // next screen runs.
    settings.serverHost = serverHost;
    settings.serverPort = serverPort;
    settings.loginService = serviceValue;
}

void UpdateScreen::startGame(Kest::WebView*, const Kest::JSArray&)
{
    // The splash draws with materials that the prepared resource groups declare: before
    // they are ready it could not even start.
    if (!startEnabled) {
        logLine("Launcher.startGame before the update is complete: ignored.");
        return;
    }
    // A server counts as chosen when either the page picked one here or the settings already name
    // one, as after startGameWithTicket.
    if (serverHost.empty() && GlobalDefine::getSingleton().serverHost.empty()) {
        logLine("Not select any server.");
        Kest::showErrorBox(Kest::AString("Not select any server."));
        return;
    }
    page->hide();
    // As with quit, the screen must outlive this call from the page, so frameStarted does the
    // leaving.
    leaving = Leaving::Start;
}

// Takes seven arguments in fixed places: the fourth is the port, the others are texts. They are
// collected first and stored only when all fit, so a call with one wrong type changes nothing.
void UpdateScreen::startGameWithTicket(Kest::WebView*, const Kest::JSArray& args)
{
    if (args.size() != 7) {
        return;
    }
    std::string texts[7];
    long long port = 0;
    for (int i = 0; i < 7; ++i) {
        // For i == 3 the number goes to port and texts[3] stays empty, so the indexes below match
        // the argument positions.
        if (i == 3 ? !intArg(args[i], port) : !textArg(args[i], texts[i])) {
            return;
        }
    }
    GlobalDefine& settings = GlobalDefine::getSingleton();
    settings.loginTicket = texts[0];
    settings.updateListUrl = texts[1];
    settings.serverHost = texts[2];
    settings.serverPort = static_cast<std::uint16_t>(port & 0xFFFF);
    settings.loginService = texts[4];
    settings.payPageUrl = texts[5];
    settings.browserMainPage = texts[6];
    // The updateListUrl just stored makes the login page's later update() call work with an empty
    // address.
    page->openURL(Kest::AString(localPage("Data/NoServerGameLauncher/game_login_uni.html")));
}

// Only notes the wish: the main page appears in frameStarted, once it has finished resizing. The
// splash page goes first, and its listener is cleared before it is destroyed. A second call finds
// no splash and skips that part.
void UpdateScreen::show(Kest::WebView*, const Kest::JSArray&)
{
    if (splashPage) {
        splashPage->setViewListener(nullptr);
        Kest::Chrome::getSingleton().destroyPage(kSplashPage);
    }
    splashPage = nullptr;
    showRequested = true;
}

void UpdateScreen::setProperty(Kest::WebView*, const Kest::JSArray& args)
{
    std::string key;
    std::string type;
    if (args.size() != 3 || !textArg(args[0], key) || !textArg(args[2], type)) {
        return;
    }
    if (!UpdateRules::pageMayWriteSetting(key)) {
        // The key is free text from the page, so the log takes only its first 64 characters.
        logLine("The update page may not change the setting " + key.substr(0, 64) + ".");
        return;
    }
    // The page names a type, but the setting has its own: a value of another type would
    // leave every reader of the setting with a value it cannot read.
    static const char* const kTypeNames[] = {"", "integer", "double", "string"};
    const int own = GlobalDefine::settingType(key);
    // settingType gives 1, 2 or 3 for the names at those places in the table; other results are
    // refused before they could index past its end. The page must name exactly the setting's own
    // type: "double" for an integer setting is turned down.
    if (own < 1 || own > 3 || type != kTypeNames[own]) {
        logLine("The update page may not write the setting " + key + " as " + type.substr(0, 16) + ".");
        return;
    }
    DynamicProperty& config = GlobalDefine::getSingleton().config;
    const Kest::JSValue& value = args[1];
    // The declared type fits by now, but the value itself may not: a text sent for a number leaves
    // the setting as it was. Integers go through intArg, so 7.8 is stored as 7.
    if (type == "double" && value.isNumeric() && !value.isBool()) {
        config.set(key, PropertyValue(value.asDouble()));
    } else if (type == "integer") {
        long long number = 0;
        if (intArg(value, number)) {
            config.set(key, PropertyValue(static_cast<int>(number)));
        }
    } else if (type == "string" && value.isString()) {
        config.set(key, PropertyValue(value.asString()));
    }
}

// Answers a question about a setting by calling the page's "preparePV" with the key and, if there
// is one of the asked type, the value. A missing setting gives an array with the key alone, so the
// page can tell it from an empty text.
void UpdateScreen::processProperty(Kest::WebView*, const Kest::JSArray& args)
{
    std::string key;
    std::string type;
    if (args.size() != 2 || !textArg(args[0], key) || !textArg(args[1], type)) {
        return;
    }
    Kest::JSArray answer(Json::arrayValue);
    answer.append(key);
    const DynamicProperty& config = GlobalDefine::getSingleton().config;
    // A value of another type than asked is answered as a missing one, never read as the
    // type it is not.
    static const std::map<std::string, int> kTypes = {{"integer", 1}, {"double", 2}, {"string", 3}};
    // The test order matters: get() is reached only after isExist() has confirmed the key. An
    // unknown type name finds no entry and is answered like a missing setting.
    const auto asked = kTypes.find(type);
    if (asked != kTypes.end() && config.isExist(key) && config.get(key).type() == asked->second) {
        const PropertyValue& value = config.get(key);
        if (type == "integer") {
            // The value is brought back to a signed 32-bit number: 4294967295 is answered as -1.
            answer.append(static_cast<std::int32_t>(static_cast<std::uint32_t>(value.getInteger())));
        } else if (type == "double") {
            answer.append(value.getDouble());
        } else if (type == "string") {
            answer.append(value.getString());
        }
    }
    page->callFunction("preparePV", answer);
}

void UpdateScreen::defrag(Kest::WebView*, const Kest::JSArray&)
{
    engine().getRuntimeDownloadArchiveFactory().defrag();
}

void UpdateScreen::openExtWeb(Kest::WebView*, const Kest::JSArray& args)
{
    std::string url;
    // Only http and https addresses reach the system's opener; file paths and other schemes are
    // dropped without a message.
    if (args.size() == 1 && textArg(args[0], url) && UpdateRules::isWebAddress(url)) {
        shellOpen(Kest::AString(url));
    }
}

// ---- the pages ----------------------------------------------------------------------------

void UpdateScreen::pushWindowGeometry()
{
    Platform::WindowRect rect;
    // Called after each move and when the page first appears, so that the page's Left, Top, Width
    // and Height follow the real window.
    if (!page || !Platform::getWindowRect(gameWindow(), rect)) {
        return;
    }
    Kest::JSValue geometry(Json::objectValue);
    geometry["Left"] = rect.x;
    geometry["Top"] = rect.y;
    geometry["Width"] = rect.width;
    geometry["Height"] = rect.height;
    page->setObjectProperties(kMainPage, geometry);
}

void UpdateScreen::pageText(const std::string& text)
{
    Kest::JSArray args(Json::arrayValue);
    args.append(text);
    page->callFunction("changeUpdaterText", args);
}

void UpdateScreen::pageProgress(float value)
{
    Kest::JSArray args(Json::arrayValue);
    args.append(static_cast<double>(value));
    page->callFunction("changeUpdaterProgress", args);
}

// Handles leaving first, then the first showing of the main page. Returning true on every path
// matters, as a frame listener that returns false ends Ogre's render loop.
bool UpdateScreen::frameStarted(const Ogre::FrameEvent&)
{
    if (leaving != Leaving::No) {
        // Copied before the deletion: after "delete this" no member may be read, so the rest of
        // this branch uses only the local copy and things outside the object.
        const Leaving how = leaving;
        delete this;
        if (how == Leaving::Quit) {
            engine().StopGame();
        } else if (gNextScreen) {
            gNextScreen();
        }
        return true;
    }
    if (!showRequested || shown) {
        return true;
    }
    // While a resize is pending, the page is shown just for one web update and hidden again, and
    // the next frame looks anew. The player therefore does not see it at its old size.
    if (page->isResizing()) {
        page->show();
        Kest::Chrome::getSingleton().Update();
        page->hide();
        return true;
    }
    page->show();
    page->focus();
    if (!engine().isMainWindowVisible()) {
        engine().ShowMainWindow(true);
    }
    pushWindowGeometry();
    // From here on this part is skipped, so the page is not shown and focused anew on every frame.
    shown = true;
    return true;
}

void UpdateScreen::LoadingListener::OnFinishLoadingFrame(Kest::WebView*, const std::string& url)
{
    // "about:blank" is the empty page and not the splash: showing the window for it would show it
    // blank.
    if (url != "about:blank") {
        engine().ShowMainWindow(true);
    }
}

void UpdateScreen::OnFinishLoadingFrame(Kest::WebView*, const std::string& url)
{
    if (url != "about:blank") {
        mainPageLoaded = true;
    }
}

// Without the main page the player cannot go on, so the game ends here. The settings are saved
// before std::_Exit, because that call runs no destructors and no exit handlers that could do it
// later.
void UpdateScreen::OnFailLoadingFrame(Kest::WebView*, const std::string& url, const std::string& error)
{
    if (url == "about:blank") {
        return;
    }
    logLine("The update page " + url.substr(0, 200) + " failed to load: " + error);
    Kest::showErrorBox(getText("LAUNCHER_OPEN_ERROR"));
    GlobalDefine::getSingleton().saveConfig();
    std::_Exit(0xFF);
}

// Decides what becomes of a new window the page asks for. A file of the installation opens in this
// same page, a web address goes to the system, and anything else is dropped.
void UpdateScreen::OnShowCreatedWebView(Kest::WebView*, const std::string& url)
{
    if (url.empty()) {
        return;
    }
    Kest::AString target = urlDecode(Kest::AString(url));
    resolveClientUrl(target);
    const std::string address = target.getString();
    if (Kest::AString(address).wildcardMatch(Kest::AString("file://*"))) {
        // Only the installation's own files, reached through the page host that never
        // leaves the installation.
        std::string path = address.substr(7);
        const std::string root = installRoot();
        std::string relative;
        if (path.compare(0, root.size(), root) == 0) {
            relative = path.substr(root.size());
            while (!relative.empty() && relative.front() == '/') {
                relative.erase(0, 1);
            }
        }
        if (relative.empty() || !Kest::isPlainResourceName(relative)) {
            logLine("The update page may not open " + address.substr(0, 200) + ".");
            return;
        }
        page->openURL(Kest::AString(localPage(relative)));
        page->hide();
    } else if (UpdateRules::isWebAddress(address)) {
        shellOpen(Kest::AString(address));
    }
}

// ---- the lists and the resources ----------------------------------------------------------

void UpdateScreen::update(Kest::WebView*, const Kest::JSArray& args)
{
    std::string listUrl;
    std::string root;
    if (args.size() != 2 || !textArg(args[0], listUrl) || !textArg(args[1], root)) {
        logLine("Launcher.update call error.");
        Kest::showErrorBox(Kest::AString("Launcher.update call error."));
        return;
    }
    GlobalDefine& settings = GlobalDefine::getSingleton();
    // Started with a ticket, an empty list address stands for the list that the command line
    // (or "startGameWithTicket") named: the installation's page without servers knows no
    // address of its own.
    if (listUrl.empty() && !settings.updateListUrl.empty()) {
        listUrl = settings.updateListUrl;
    }
    // Without servers the root is taken from the list's own address and the page's argument is
    // ignored: "dir/main.idx.7z" gives "dir".
    resourceRoot =
        settings.updateListUrl.empty() ? root : UpdateRules::serverLessResourceRoot(settings.updateListUrl);
    // This update ends in a start button of its own, also when an earlier one has ended.
    startAnnounced = false;
    settings.resourceBaseUrl = resourceRoot;
    const UpdateRules::ListAddress main = UpdateRules::splitListAddress(listUrl);
    listStem = main.stem;
    // An address without "?" keeps the query of an earlier update, which the second list and the
    // archive factory then use too.
    if (main.hasQuery) {
        queryText = main.query;
    }
    const Kest::AString cache = Kest::joinPath(Kest::AString(installRoot()), Kest::AString("cache/"));
    Kest::MultiThreadDownload& downloads = Kest::MultiThreadDownload::getSingleton();
    for (const std::string& url :
         {listUrl, UpdateRules::subResourceListAddress(resourceRoot, main, queryText)}) {
        // The address is noted before the download is added, so the destructor can withdraw it by
        // that name.
        listTasks.insert(url);
        downloads.add(Kest::AString(url), this, cache, Kest::AString(), false);
        ++pendingLists;
    }
}

void UpdateScreen::onBeginThread(const Kest::MultiThreadDownload::DownloadInfo& task)
{
    logLine("onBeginThread: " + task.name.getString());
    pageProgress(0.0f);
    pageText(getText("LAUNCHER_DOWNLST_BEGIN").getString());
}

// The task stays in listTasks and pendingLists and is resumed, so the file update waits until this
// list has arrived.
void UpdateScreen::onDownloadFailed(const Kest::MultiThreadDownload::DownloadInfo& task)
{
    logLine("onDownloadFailed: " + task.name.getString() + " " + task.error.getString());
    Kest::MultiThreadDownload::getSingleton().resume(task.name, 1.2f);
    pageText(getText("LAUNCHER_DOWNLST_ERROR").getString() + task.error.getString());
}

// For a package that arrived but could not be used. The file is deleted before the download is
// resumed, so the retry does not build on the same bytes. The task still counts as pending.
void UpdateScreen::retryList(const Kest::MultiThreadDownload::DownloadInfo& task, float factor,
                             const std::string& text)
{
    ::unlink(task.filePath.getString().c_str());
    Kest::MultiThreadDownload::getSingleton().resume(task.name, factor);
    pageText(text);
}

// Turns one downloaded package into an installed list: extract, write under Data, drop the
// package, then register the archive that serves the list's files. A failure in the first two
// steps goes to retryList and returns before pendingLists is lowered, so a list is counted as done
// only once it is on disk.
void UpdateScreen::onFinishDownload(const Kest::MultiThreadDownload::DownloadInfo& task)
{
    logLine("onFinishDownload: " + task.name.getString() + " " + task.error.getString());
    // A task's name is its address, so the stem found here is the one that update() computed for
    // the main list.
    const std::string stem = UpdateRules::splitListAddress(task.name.getString()).stem;
    std::vector<unsigned char> list;
    Kest::C7zFile package;
    bool extracted = false;
    if (package.open(task.filePath)) {
        // The entry looked for is always "<stem>.idx", whatever kind the address names.
        extracted = package.extract(Kest::AString(stem + ".idx"), list);
        package.close();
    } else {
        logLine("List package " + task.filePath.getString() + " unreadable: " + package.lastError());
    }
    if (!extracted) {
        retryList(task, 1.1f, getText("LAUNCHER_UNCOMLST_ERROR").getString());
        return;
    }
    const std::string data = installRoot() + "/Data";
    Kest::makeDirectories(Kest::AString(data + "/"));
    // The new list replaces the old one whole; a list that cannot be written keeps the old.
    if (!UpdateRules::writeListFile(data, stem, list)) {
        retryList(task, 1.1f, getText("CANOT_OPENFILE_ERROR").getString() + stem + ".uls");
        return;
    }
    ::unlink(task.filePath.getString().c_str());
    // The task leaves both books now that its list is on disk; nothing below reads "task" any
    // more.
    listTasks.erase(task.name.getString());
    Kest::MultiThreadDownload::getSingleton().remove(task.name);

    Kest::RuntimeDownloadArchiveFactory& factory = engine().getRuntimeDownloadArchiveFactory();
    // Root, query, cache folder and listener are set before the archive is added and before the
    // update starts, since both work through this factory. Setting them again for the second list
    // repeats the same values.
    factory.setRootUrl(Kest::AString(resourceRoot));
    factory.setQueryData(Kest::AString(queryText));
    factory.setCachePath(Kest::joinPath(Kest::AString(installRoot()), Kest::AString("cache/")));
    factory.setListener(this);
    // The main list's files go into Ogre's default group; the other list gets a group named after
    // its stem, which onUpdateFinished recognises and leaves out.
    const std::string group =
        stem == listStem ? std::string(Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME) : stem;
    try {
        engine().AddGameResourcePath(
            Kest::joinPath(Kest::AString(installRoot()), Kest::AString("Data/" + stem)),
            Kest::AString("RuntimeDownloadFilesystem"), Kest::AString(group), false);
    } catch (const Ogre::Exception& e) {
        logLine("Archive Data/" + stem + " not registered: " + e.getDescription());
    }
    // Either list may finish first; the one that brings the count to zero starts the file update,
    // so both archives have had their turn by then. A failed registration is logged above and
    // still counts.
    if (--pendingLists <= 0) {
        factory.updateNoRuntimeTypeFiles();
    }
}

// An empty message means normal progress, shown with the shortened name and the speed. Otherwise
// the line reports a file that could not be fetched, with its full name and the reason. The bar is
// updated in both cases.
void UpdateScreen::onUpdateProgress(int percent, int speed, const Kest::AString& fileName,
                                    const Kest::AString& message)
{
    const std::string name = fileName.getString();
    const std::string line =
        message.empty() ? getText("LAUNCHER_UPDATEFILE").getString() + UpdateRules::displayFileName(name) +
                              " " + std::to_string(speed) + "KB/s"
                        : name + getText("LAUNCHER_CANOT_DOWNFILE").getString() + message.getString();
    pageText(line);
    pageProgress(UpdateRules::progressValue(percent));
}

// Registers the GUI folders and starts background initialisation for every resource group except
// the sub-resource one. Each request gives a ticket, and pendingGroups holds those still open;
// operationCompleted takes them out again.
void UpdateScreen::onUpdateFinished()
{
    pageText(getText("LAUNCHER_PAPERFILE").getString());
    pageProgress(100.0f);
    static const std::pair<const char*, const char*> locations[] = {
        {"animations", "Data/UI/animations/"}, {"imagesets", "Data/UI/images/"},
        {"fonts", "Data/UI/fonts/"},           {"layouts", "Data/UI/layouts/"},
        {"looknfeels", "Data/UI/looknfeel/"},  {"lua_scripts", "Data/UI/scripts/"},
        {"schemes", "Data/UI/schemes/"},       {"schemas", "Data/UI/schemas/"},
    };
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    for (const auto& [group, folder] : locations) {
        const std::string path = installRoot() + "/" + folder;
        try {
            // A second update comes through here again, and the test keeps a folder from being
            // added twice.
            if (!groups.resourceLocationExists(path, group)) {
                groups.addResourceLocation(path, "FileSystem", group, false);
            }
        } catch (const Ogre::Exception& e) {
            logLine(std::string("GUI folder ") + folder + " not added: " + e.getDescription());
        }
    }
    // A completion may arrive while its ticket is still being handed out (a queue without
    // worker threads runs the request at once): it is kept and matched afterwards, and the
    // button waits until every ticket is out.
    startingGroups = true;
    Ogre::ResourceBackgroundQueue& queue = Ogre::ResourceBackgroundQueue::getSingleton();
    for (const std::string& name : groups.getResourceGroups()) {
        if (name == UpdateRules::kSubResourceStem) {
            continue;
        }
        const Ogre::BackgroundProcessTicket ticket = queue.initialiseResourceGroup(name, this);
        // If the completion came before the ticket was known, it is used up here and the ticket
        // never becomes pending. Otherwise the ticket would wait for a call that has already
        // happened.
        if (earlyCompletions.erase(ticket) == 0) {
            pendingGroups.insert(ticket);
        }
    }
    startingGroups = false;
    groupsStarted = true;
    // When every group finished early, or there was none to start, no further completion would
    // come to enable the button, so it is done here.
    if (pendingGroups.empty()) {
        enableStart();
    }
}

// Called once for each finished group. During the loop in onUpdateFinished an unknown ticket is
// only remembered; after it, the call that empties pendingGroups enables the start.
void UpdateScreen::operationCompleted(Ogre::BackgroundProcessTicket ticket,
                                      const Ogre::BackgroundProcessResult& result)
{
    if (pendingGroups.erase(ticket) == 0 && startingGroups) {
        earlyCompletions.insert(ticket);
    }
    // A group that fails to load ends the game; the settings are saved first because std::_Exit
    // skips all cleanup.
    if (result.error) {
        Kest::showErrorBox(Kest::AString("Loading Resource Error: " + result.message));
        GlobalDefine::getSingleton().saveConfig();
        std::_Exit(0xFF);
    }
    if (groupsStarted && !startingGroups && pendingGroups.empty()) {
        enableStart();
    }
}

void UpdateScreen::enableStart()
{
    // Two callers can reach this, so the flag lets the page hear it once per update; update()
    // clears it again.
    if (startAnnounced) {
        return;
    }
    startAnnounced = true;
    // Opens the gate that startGame checks. It is set before the page is told, so a click that
    // follows at once is accepted.
    startEnabled = true;
    page->callFunction("startGameButtonEnable");
    pageText(getText("LAUNCHER_COMPLATE").getString());
    preloadStartupResources();
}

// Builds the list on the first call and keeps it: 2 textures, 2 times 128 numbered water frames
// and 4 meshes, 262 names in all. The frames run from "water02lo_001.dds" to "water05lo_128.dds",
// with three digits each.
const std::vector<std::string>& getPreloadTable()
{
    static const std::vector<std::string> table = [] {
        std::vector<std::string> names{"qorDefaultGeneral.tga", "qorLogin.tga"};
        for (const char* water : {"water02lo_", "water05lo_"}) {
            for (int i = 1; i <= 128; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "%s%03d.dds", water, i);
                names.emplace_back(name);
            }
        }
        for (int n : {1, 3, 0, 2}) {
            names.push_back("Zazor_Newbie_" + std::to_string(n) + "_object.mesh");
        }
        return names;
    }();
    return table;
}

// Goes through the table once, when the start button is already enabled. Meshes are loaded fully,
// unless the manager has them already; other files are merely opened and closed, so no texture is
// created here.
void UpdateScreen::preloadStartupResources()
{
    const std::string group = Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME;
    for (const std::string& name : getPreloadTable()) {
        // The try block sits inside the loop so that one missing file skips only itself and the
        // remaining names still get their turn.
        try {
            if (Kest::AString(name).wildcardMatch(Kest::AString("*.mesh"))) {
                if (!Ogre::MeshManager::getSingleton().getByName(name, group)) {
                    Ogre::MeshManager::getSingleton().load(
                        name, group, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY,
                        Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY, true, true);
                }
            } else {
                Ogre::DataStreamPtr stream =
                    Ogre::ResourceGroupManager::getSingleton().openResource(name, group);
                if (stream) {
                    stream->close();
                }
            }
        } catch (...) {
            // A name the content lacks is no reason to hold the start back.
        }
    }
}
