/*
 * Ties one browser tab to an engine web page: the constructor builds the windows, files the page
 * under a name and loads the first address, and the page then reports back through the listener
 * methods. The page's texture reaches the screen through a GUI texture and an image set, which
 * resize rebuilds and releasePicture frees. Page events always update the tab's own state, but
 * they touch the browser's address line, title and stop button only while the tab is the current
 * one. Payment pages and downloads go out to the player's browser, each guarded against being
 * opened twice.
 */
#include "Chromate.h"

#include "Base64.h"
#include "BrowserAddress.h"
#include "CEGUIWebPage.h"
#include "Chrome.h"
#include "DynamicProperty.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "KestUtil.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MainWindow.h"
#include "MsgBox.h"
#include "QOREngine.h"
#include "TextHelpers.h"
#include "Vizizozuve.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreLogManager.h>

#include <cmath>

const char* const Chromate::kResourcePrefix = "asset://kest_resource/";
const char* const Chromate::kImageName = "webpage";

namespace {
// The page that stands in for a payment page begins so.
const char* const kDivertedPrefix = "data:text/html;base64,";
} // namespace

namespace {

void logLine(const std::string& text)
{
    if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
        log->logMessage(text);
    }
}

// Goes by the address alone: a load of exactly "about:blank" is passed over, so it changes neither
// the address line nor the loading state.
bool isMainFrameAddress(const std::string& url)
{
    return url != "about:blank";
}

} // namespace

// Looks for an exact match, case included, in a fixed table: "ew-resize" gives "MouseEsWeCursor".
// Names without an entry, such as "default", give the empty string, which showPageCursor takes as
// the default cursor.
std::string cursorImageForPage(const std::string& css)
{
    struct Entry {
        const char* css;
        const char* image;
    };
    static const Entry kCursors[] = {
        {"pointer", "MouseHandCursor"},     {"text", "MouseTextBar"},
        {"vertical-text", "MouseTextBar"},  {"wait", "MouseWaitCursor"},
        {"progress", "MouseWaitCursor"},    {"e-resize", "MouseEsWeCursor"},
        {"w-resize", "MouseEsWeCursor"},    {"ew-resize", "MouseEsWeCursor"},
        {"col-resize", "MouseEsWeCursor"},  {"n-resize", "MouseNoSoCursor"},
        {"s-resize", "MouseNoSoCursor"},    {"ns-resize", "MouseNoSoCursor"},
        {"row-resize", "MouseNoSoCursor"},  {"ne-resize", "MouseNeSwCursor"},
        {"sw-resize", "MouseNeSwCursor"},   {"nesw-resize", "MouseNeSwCursor"},
        {"nw-resize", "MouseNwSeCursor"},   {"se-resize", "MouseNwSeCursor"},
        {"nwse-resize", "MouseNwSeCursor"}, {"move", "MouseMoveCursor"},
        {"all-scroll", "MouseMoveCursor"},  {"no-drop", "MouseStopCursor"},
        {"not-allowed", "MouseStopCursor"},
    };
    for (const Entry& e : kCursors) {
        if (css == e.css) {
            return e.image;
        }
    }
    return std::string();
}

void showPageCursor(const std::string& css)
{
    CEGUI::MouseCursor& cursor = Kest::GUICompat::context().getMouseCursor();
    const CEGUI::Image* standard = cursor.getDefaultImage();
    if (!standard) {
        // Without a default cursor there is no image set to take the others from.
        return;
    }
    const std::string wanted = cursorImageForPage(css);
    const CEGUI::String& name = standard->getName();
    // The set is the part of the default image's name before the slash: with "Skin/Arrow",
    // "pointer" becomes "Skin/MouseHandCursor". A name without a slash is taken whole.
    const CEGUI::String set = name.substr(0, name.find('/'));
    const CEGUI::String image = set + "/" + CEGUI::String(wanted);
    // A set that lacks the wanted image falls back to the default cursor, since get() would throw
    // for an undefined name.
    if (!wanted.empty() && CEGUI::ImageManager::getSingleton().isDefined(image)) {
        cursor.setImage(&CEGUI::ImageManager::getSingleton().get(image));
    } else {
        cursor.setImage(standard);
    }
}

// The key goes into the names of the windows, image set, GUI texture and page, so two tabs alive
// at once need different keys. tabTitle goes to the tab's button only; the title member stays
// empty until the page reports one.
Chromate::Chromate(const std::string& tabKey, const Kest::AString& tabTitle, const Kest::AString& address,
                   Vizizozuve* owner, bool asResource)
    : key(tabKey), url(address.getString()), browser(owner),
      windowManager(CEGUI::WindowManager::getSingletonPtr())
{
    // 1. and 2.
    tabWindowName = "Vizizozuve/Tabs/page_" + key;
    imageWindowName = "Vizizozuve/Tabs/StaticImg_" + key;
    imagesetName = "Vizizozuve_page_" + key + "_imageset";
    pageName = "Vizizozuve_page_" + key;
    // 3.
    auto* tabs = dynamic_cast<CEGUI::TabControl*>(Kest::GUICompat::getWindow("Vizizozuve/Tabs"));
    // 4.
    tabWindow = Kest::GUICompat::createWindow("DefaultWindow", tabWindowName);
    if (tabs) {
        tabs->addTab(tabWindow);
    }
    tabWindow->setText(toCEGUIString(tabTitle));
    // 5.
    imageWindow = Kest::GUICompat::createWindow("Skined/StaticImage", imageWindowName);
    Kest::GUICompat::setProperty(imageWindow, "FrameEnabled", "False");
    // Each edge is a share of the pane plus pixels: in a pane of 800 x 600 the picture runs from
    // 2,2 to 796,596, which makes it 794 x 594.
    Kest::GUICompat::setProperty(imageWindow, "UnifiedAreaRect", "{{0,2},{0,2},{1,-4},{1,-4}}");
    Kest::GUICompat::setProperty(imageWindow, "BackgroundEnabled", "False");
    // 6. The page texture never grows beyond what the graphics card holds.
    imageWindow->setMaxSize(CEGUI::USize(CEGUI::UDim(1024, 0), CEGUI::UDim(1024, 0)));
    if (Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr()) {
        // A limit of 4096 gives "{{0,4096},{0,4096}}": no relative part, so a plain cap in pixels
        // that replaces the one above.
        const std::string limit = std::to_string(engine->GetMaxTextureWidth());
        Kest::GUICompat::setProperty(imageWindow, "UnifiedMaxSize",
                                     CEGUI::String("{{0," + limit + "},{0," + limit + "}}"));
    }
    // 7. and 8.
    if (Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr()) {
        page = chrome->createPage(pageName, new CEGUIWebPage(pageName, imageWindow));
        // createPage may return a page other than the one just passed in, so the returned page is
        // pointed at this tab's window; otherwise the mouse would be measured against another
        // window.
        if (auto* shown = dynamic_cast<CEGUIWebPage*>(page)) {
            shown->setDisplayWindow(imageWindow);
        }
        // Set before load() below, so that the first navigation is already reported to this tab.
        page->setViewListener(this);
    } else {
        logLine("Vizizozuve: the engine has no web pages; tab " + key + " stays empty");
    }
    // 9.
    load(address, asResource);
    // 10.
    tabWindow->addChild(imageWindow);
    // 11. The page takes the mouse from the engine; the GUI only keeps it from the parents.
    auto swallow = [](const CEGUI::EventArgs&) { return true; };
    imageWindow->subscribeEvent(CEGUI::Window::EventMouseButtonDown, CEGUI::Event::Subscriber(swallow));
    imageWindow->subscribeEvent(CEGUI::Window::EventMouseMove, CEGUI::Event::Subscriber(swallow));
    // 12.
    fitToWindow();
}

Chromate::~Chromate()
{
    // The page outlives this tab until the engine's next update: it must not call back.
    if (page) {
        page->setViewListener(nullptr);
    }
    // 1. to 3.
    releasePicture();
    // 4.
    if (auto* tabs = dynamic_cast<CEGUI::TabControl*>(Kest::GUICompat::findWindow("Vizizozuve/Tabs"))) {
        // Without a tab control at construction the pane was never added, so there is no tab to
        // remove.
        if (tabWindow->getParent()) {
            tabs->removeTab(tabWindow->getName());
        }
    }
    windowManager->destroyWindow(tabWindow);
    // 5.
    if (Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr(); chrome && page) {
        chrome->destroyPage(pageName);
    }
}

// Takes the picture apart from the user down: first the window lets go of the image, then the
// image set goes, then the GUI texture it was cut from. The flag and the null pointer make a
// second call harmless. The page's own texture is left alone, as the GUI texture was made without
// ownership of it.
void Chromate::releasePicture()
{
    try {
        imageWindow->setProperty("Image", "");
    } catch (const CEGUI::UnknownObjectException&) {
    }
    if (imagesetDefined) {
        Kest::GUICompat::destroyImageset(imagesetName);
        imagesetDefined = false;
    }
    if (guiTexture) {
        Kest::GUIManager::getSingleton().getRenderer()->destroyTexture(*guiTexture);
        guiTexture = nullptr;
    }
}

void Chromate::load(const Kest::AString& address, bool asResource)
{
    // Forgets the last payment address, so that loading the same one again on purpose hands it
    // over again.
    divertedUrl.clear();
    if (page) {
        page->openURL(asResource ? Kest::AString(std::string(kResourcePrefix) + address.getString())
                                 : address,
                      std::string(), std::string());
    }
    fitToWindow();
}

void Chromate::fitToWindow()
{
    const CEGUI::Sizef size = imageWindow->getPixelSize();
    // Converting a negative float to unsigned is undefined, hence the floor of 0. Fractions are
    // cut: 794.6 gives 794.
    resize(static_cast<unsigned>(std::max(0.0f, size.d_width)),
           static_cast<unsigned>(std::max(0.0f, size.d_height)));
}

// Rebuilds the GUI side of the picture around the page's current texture. The old GUI texture has
// to go first, because the new one takes the same name and the renderer refuses duplicates. Does
// nothing while the browser is rolled up or when the tab has no page.
void Chromate::resize(unsigned width, unsigned height)
{
    // 1. A rolled-up browser shows no page.
    if (auto* frame = dynamic_cast<CEGUI::FrameWindow*>(browser ? browser->window : nullptr);
        frame && frame->isRolledup()) {
        return;
    }
    if (!page) {
        return;
    }
    // 2. The first fit keeps the page's own size; the texture shows at the window's size.
    if (guiTexture) {
        page->resize(width, height);
        releasePicture();
    }
    // 3. to 6.
    Ogre::TexturePtr texture = page->getTexutre();
    if (!texture) {
        return;
    }
    guiTexture = &Kest::GUIManager::getSingleton().getRenderer()->createTexture(
        CEGUI::String("Vizizozuve_page_texture_" + key), texture, false);
    Kest::GUICompat::defineImage(
        imagesetName, kImageName, *guiTexture,
        CEGUI::Rectf(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)));
    imagesetDefined = true;
    imageWindow->setProperty("Image", CEGUI::String(imagesetName + "/" + kImageName));
}

void Chromate::select()
{
    if (auto* tabs = dynamic_cast<CEGUI::TabControl*>(Kest::GUICompat::findWindow("Vizizozuve/Tabs"))) {
        tabs->setSelectedTab(tabWindow->getName());
    }
}

bool Chromate::isCurrent() const
{
    // A tab without a browser is never current, so callers may use browser without a further check
    // once this is true.
    return browser && browser->getCurrentPage() == this;
}

void Chromate::OnChangeTitle(Kest::WebView*, const std::string& newTitle)
{
    // Kept for a background tab as well, whose title the browser's title line does not show at
    // this moment.
    title = Kest::AString(newTitle).getWString();
    if (isCurrent()) {
        browser->setTitle(Kest::AString(newTitle));
    }
}

void Chromate::OnChangeCursor(Kest::WebView*, const std::string& css)
{
    showPageCursor(css);
}

void Chromate::OnChangeFocus(Kest::WebView*, Platform::WebFocusedElement type)
{
    // A plugin counts as editing because it may take text of its own. Key handling and the input
    // method are switched together, so the IME is on only while the page has something to type
    // into.
    const bool editing = type == Platform::WebFocusedElement::InputField ||
                         type == Platform::WebFocusedElement::EditableContent ||
                         type == Platform::WebFocusedElement::Plugin;
    passKeysThrough = !editing;
    if (MainWindow* window = MainWindow::getSingletonPtr()) {
        window->enableIME(editing);
    }
}

void Chromate::OnShowCreatedWebView(Kest::WebView*, const std::string& target)
{
    // Pop-ups and new windows open in this tab; the browser never made the new view. Only a
    // web address is followed: a script or data address would run the opener's text as a
    // page of the tab's own, and a local or browser-internal one is none of a page's business.
    if (!isWebAddress(target)) {
        logLine("Vizizozuve: tab " + key + " refused a new window for " + target.substr(0, 200));
        return;
    }
    load(Kest::AString(target), false);
}

void Chromate::OnAlert(Kest::WebView*, const Kest::JSArray& args)
{
    // The argument list comes from the page's script, so its shape is checked before the first
    // element is used. An alert without a string first is dropped without a log line, as is one
    // that comes when there is no GUI.
    if (!args.isArray() || args.empty() || !args[0].isString() || !CEGUI::System::getSingletonPtr()) {
        return;
    }
    // One box per tab at a time: a page that floods alerts costs a log line each.
    if (!alertBoxPrefix.empty() && Kest::GUICompat::findWindow(alertBoxPrefix + "MessageBox")) {
        logLine("Vizizozuve: tab " + key + " dropped an alert while its last one is still shown");
        return;
    }
    // The page's text is shown as it stands, never as GUI markup.
    auto* box = new MsgBox(Kest::AString("Message"), Kest::AString(escapeChatText(args[0].asString())), 0);
    alertBoxPrefix = box->prefix;
}

// Builds a small page with the localized notice and opens it as a data address; base64 keeps
// markup and non-ASCII text from breaking the address. It calls openURL directly because load()
// would clear divertedUrl, which the repeat check in OnBeginLoadingFrame needs.
void Chromate::showDiverted()
{
    std::string html = "\xEF\xBB\xBF<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                       "charset=utf-8\"/></head><body>";
    html += getText("UI_VIZIZOZUVE_OPENINEXBOWSER").toUtf8();
    html += "</body></html>";
    if (page) {
        page->openURL(Kest::AString(kDivertedPrefix + Kest::base64Encode(html.data(), html.size())),
                      std::string(), std::string());
    }
}

// Sorts each start of a navigation into payment page or ordinary page. For a payment address P the
// first report opens the player's browser and the notice; a second report of P finds divertedUrl
// equal and opens nothing. The notice's own start leaves divertedUrl standing, while any other
// page clears it, so a later visit to P is handed over again.
void Chromate::OnBeginLoadingFrame(Kest::WebView*, const std::string& address)
{
    if (!isMainFrameAddress(address)) {
        return;
    }
    if (isPaymentAddress(address, Vizizozuve::passportHost())) {
        // The browser may report one navigation's start more than once: hand it over once.
        if (address != divertedUrl) {
            divertedUrl = address;
            shellOpen(Kest::AString(address));
            showDiverted();
        }
        // Nothing of the payment page is to load in this tab, so the tab does not count as loading
        // on its account.
        loaded = true;
        return;
    }
    // Compares only as many characters as the prefix has; what follows, the encoded notice, does
    // not matter.
    if (address.compare(0, std::char_traits<char>::length(kDivertedPrefix), kDivertedPrefix) != 0) {
        divertedUrl.clear();
    }
    loaded = false;
    url = address;
    // A new page may hand over one download of its own.
    downloadHandedOver = false;
    if (isCurrent()) {
        browser->showAddress(address);
        browser->updateStopButton(false);
    }
}

void Chromate::OnFailLoadingFrame(Kest::WebView* view, const std::string& address, const std::string&)
{
    if (!isMainFrameAddress(address)) {
        return;
    }
    // The view is stopped so that nothing of the failed load goes on; the tab then counts as
    // loaded, just as after a finish.
    if (view) {
        view->stop();
    }
    loaded = true;
    if (isCurrent()) {
        browser->updateStopButton(true);
    }
}

void Chromate::OnFinishLoadingFrame(Kest::WebView*, const std::string& address)
{
    if (!isMainFrameAddress(address)) {
        return;
    }
    // Set for background tabs too; the button is the browser's, shared by its tabs, so only the
    // current tab may change it.
    loaded = true;
    if (isCurrent()) {
        browser->updateStopButton(true);
    }
}

void Chromate::OnDownloadRequest(Kest::WebView*, const std::string& address, const std::string&)
{
    // The browser has refused the download already; a web address goes to the player's own
    // browser, once per page, so a page that asks again and again opens nothing more.
    if (!isWebAddress(address)) {
        logLine("Vizizozuve: tab " + key + " refused a download of " + address.substr(0, 200));
        return;
    }
    if (downloadHandedOver) {
        logLine("Vizizozuve: tab " + key + " dropped a further download of " + address.substr(0, 200));
        return;
    }
    downloadHandedOver = true;
    shellOpen(Kest::AString(address));
}

void Chromate::OnCrashed(Kest::WebView*, const std::string& status)
{
    // Logged before the event manager is looked up, so the end of the page is on record even when
    // nobody can announce it.
    logLine("Vizizozuve: the page of tab " + key + " has ended: " + status);
    EventManager* events = EventManager::getSingletonPtr();
    if (!events) {
        return;
    }
    DynamicProperty args;
    // The tags in front are GUI markup that sets the font and an opaque red; the localized text
    // follows them.
    args.set("message", PropertyValue("[font='DroidSansFallback14'][colour='FFFF3C3C']" +
                                      getText("UI_VIZIZOZUVE_CRASHPAGE").toUtf8()));
    args.set("name", PropertyValue(std::string()));
    args.set("id", PropertyValue(0.0));
    args.set("link", PropertyValue(std::string()));
    args.set("type", PropertyValue("System"));
    events->fireEvent("UI_Announce", args, true);
}
