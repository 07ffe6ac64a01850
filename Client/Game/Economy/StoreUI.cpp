/*
 * Shows the web store page inside a CEGUI dialog and carries data between the page, the game and
 * the server. The page calls the methods of a script object, which check their arguments and send
 * requests; the server's answers arrive as "_p_" events, whose handlers pass them back through
 * callPage. That path is open only while `ready` is set, which follows the page's load
 * notifications and initContent; calls made at other times are dropped, not queued. Purchases wait
 * in member fields until a box is answered. The page, its bindings and the windows are taken down
 * in the destructor before the object goes.
 */
#include "StoreUI.h"

#include "CEGUIWebPage.h"
#include "Chromate.h"
#include "Chrome.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GlobalDefine.h"
#include "InputBox.h"
#include "ItemHelper.h"
#include "ItemTooltip.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "MsgBox.h"
#include "QOREngine.h"
#include "Role.h"
#include "StoreMessages.h"
#include "StoreRules.h"
#include "TextFormat.h"
#include "TextHelpers.h"
#include "Vizizozuve.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

const char* const StoreUI::kLayout = "StoreDialog.layout";
const char* const StoreUI::kPageName = "Store/Page";
const char* const StoreUI::kImageset = "Store/Page/Imageset";
const char* const StoreUI::kImage = "webpage";
const char* const StoreUI::kReloadButton = "StoreDialog/Page/btReload";
const char* const StoreUI::kAddress = "asset://kest_resource/store.html";

namespace {

const char* const kRootName = "StoreDialog";
const char* const kPagePane = "StoreDialog/Page";
const char* const kReloadPlane = "StoreDialog/ReloadPlane";
const char* const kScriptObject = "Store";

void storeLog(const std::string& line)
{
    Kest::engineLog("[StoreUI]\t" + line);
}

// The message number goes under "0", so callers number their own fields from "1". Without a
// message processor the request is dropped silently, and no caller is told.
void send(int message, DynamicProperty request = DynamicProperty())
{
    request.set("0", PropertyValue(message));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

// The boolean test keeps true and false from counting as numbers, whatever the JSON library's own
// numeric test says of them.
bool isNumber(const Kest::JSValue& value)
{
    return value.isNumeric() && !value.isBool();
}

// The page's arguments as the methods read them: a call with too few or of other types is
// the page's mistake, logged and otherwise ignored.
bool argumentsAre(const Kest::JSArray& args, const char* method, std::initializer_list<char> kinds)
{
    // The size is checked before an element is read. More arguments than asked for are accepted
    // and the extra ones ignored. Of the kinds, 's' is a text, 'b' a boolean and any other letter
    // a number: {'s', 'n'} accepts ["k", 2] but neither ["k"] nor ["k", true].
    bool fits = args.isArray() && args.size() >= kinds.size();
    Json::ArrayIndex i = 0;
    for (const char kind : kinds) {
        if (!fits) {
            break;
        }
        const Kest::JSValue& value = args[i++];
        fits = kind == 's' ? value.isString() : kind == 'b' ? value.isBool() : isNumber(value);
    }
    if (!fits) {
        storeLog(std::string("ignored the page's call of ") + method + " with arguments it cannot read");
    }
    return fits;
}

// Nested uses build whole calls: arguments({"f", arguments({1, 2})}) gives ["f", [1, 2]], the pair
// form that callPage takes.
Kest::JSArray arguments(std::initializer_list<Kest::JSValue> values)
{
    Kest::JSArray args(Json::arrayValue);
    for (const Kest::JSValue& value : values) {
        args.append(value);
    }
    return args;
}

// Takes null because the panes are looked up by name in the layout and may not have been found.
void setVisible(CEGUI::Window* window, bool visible)
{
    if (window) {
        window->setVisible(visible);
    }
}

} // namespace

// These three events are wanted even when no dialog can be built yet. The rest are subscribed in
// buildDialog once the layout stands, so their handlers start with the dialog.
StoreUI::StoreUI(StoreNeighbours n) : neighbours(std::move(n))
{
    subscribeEvent("UI_OpenStoreDialog", &StoreUI::onOpenStoreDialog);
    subscribeEvent("UI_SetUserInfo", &StoreUI::onSetUserInfo);
    subscribeEvent("_p_" + std::to_string(StoreMessages::kReloadItems), &StoreUI::onReloadItems);
    buildDialog();
}

// The order counts: first the pane lets go of the page, then the listener and the script bindings
// are cut, then the page and at last the windows are destroyed. The bound functions hold `this`,
// so none may outlast the object.
StoreUI::~StoreUI()
{
    if (rootWindow) {
        surface.release(pagePane);
        if (storePage) {
            // The engine deletes the page at its next update: until then nothing of it may
            // reach this object.
            storePage->setViewListener(nullptr);
            // These are the names bindScriptObject binds, "getLink" included. A method added there
            // must be added here too, or its binding keeps a pointer to the destroyed store.
            for (const char* method :
                 {"load", "buy", "initContent", "getItemInfo", "hideTooltip", "fittingItem", "getItems",
                  "getSecondClass", "buyItem", "openPay", "getLink"}) {
                storePage->unbind(Kest::AString(kScriptObject), Kest::AString(method));
            }
            if (Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr()) {
                chrome->destroyPage(kPageName);
            }
        }
        CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
        // The window may have been destroyed from elsewhere by now, and destroying it a second
        // time must not be tried.
        if (windows.isAlive(rootWindow)) {
            windows.destroyWindow(rootWindow);
        }
    }
    // A purchase box still open would answer into a store that is gone.
    if (!confirmBoxPrefix.empty()) {
        if (CEGUI::Window* box = Kest::GUICompat::findWindow(confirmBoxPrefix + "MessageBox")) {
            CEGUI::WindowManager::getSingleton().destroyWindow(box);
        }
    }
}

// Builds the dialog once and returns at once when it stands. A missing GUI or a layout that fails
// to load leaves rootWindow null, so the next open event tries again. Missing panes or a missing
// browser engine do not stop it: the dialog then exists without a page, and the methods check
// storePage and pagePane for that.
void StoreUI::buildDialog()
{
    // Without the GUI there is no dialog to show the page in.
    if (rootWindow || !CEGUI::System::getSingletonPtr()) {
        return;
    }
    try {
        rootWindow = loadLayout(kLayout);
    } catch (const CEGUI::Exception& e) {
        storeLog(std::string("no store dialog: ") + e.what());
        return;
    }
    rootWindow->setProperty("AutoRenderingSurface", "False");
    using Kest::GUIManager;
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::FrameWindow::EventCloseClicked,
                                            CEGUI::Event::Subscriber(&StoreUI::onCloseClicked, this));
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::Window::EventSized,
                                            CEGUI::Event::Subscriber(&StoreUI::onSized, this));
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::Window::EventActivated,
                                            CEGUI::Event::Subscriber(&StoreUI::onActivated, this));
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::Window::EventDeactivated,
                                            CEGUI::Event::Subscriber(&StoreUI::onDeactivated, this));
    GUIManager::subscribeEventIfObjectExist(kReloadButton, CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&StoreUI::onReload, this));
    pagePane = Kest::GUICompat::findWindow(kPagePane);
    reloadPlane = Kest::GUICompat::findWindow(kReloadPlane);
    setVisible(reloadPlane, false);
    // The reload button is named for the page it reloads, but must stay usable while the
    // page pane is hidden behind the reload plane: it lives on the plane.
    if (CEGUI::Window* reload = Kest::GUICompat::findWindow(kReloadButton); reload && reloadPlane) {
        reload->getParent()->removeChild(reload);
        reloadPlane->addChild(reload);
    }

    Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr();
    if (pagePane && chrome) {
        storePage = chrome->createPage(kPageName, new CEGUIWebPage(kPageName, pagePane));
        // A page of that name that the engine still held shows in this dialog's pane now.
        if (auto* shown = dynamic_cast<CEGUIWebPage*>(storePage)) {
            shown->setDisplayWindow(pagePane);
        }
        const CEGUI::Sizef size = pagePane->getPixelSize();
        // A pane without an extent yet would ask for a page of 0 by 0 pixels, and a negative float
        // has no defined conversion to unsigned. The floor makes the smallest page 1 by 1.
        storePage->resize(static_cast<unsigned>(std::max(1.0f, size.d_width)),
                          static_cast<unsigned>(std::max(1.0f, size.d_height)));
        storePage->setViewListener(this);
    }
    if (pagePane) {
        // Caps the pane at the largest texture width, used for both sides. The limit is in pixels,
        // as the relative part of each UDim is 0. Without an engine the width counts as 0 and no
        // cap is set.
        const long largest =
            Kest::QOREngine::getSingletonPtr() ? Kest::QOREngine::getSingleton().GetMaxTextureWidth() : 0;
        if (largest > 0) {
            const float side = static_cast<float>(largest);
            pagePane->setMaxSize(CEGUI::USize(CEGUI::UDim(0, side), CEGUI::UDim(0, side)));
        }
    }
    if (storePage && pagePane) {
        surface.show(*storePage, *pagePane);
    }
    // The dialog hangs below whichever sheet is active. When a sheet is destroyed the dialog must
    // survive it, which is why the destructor destroys the window itself.
    rootWindow->setDestroyedByParent(false);
    bindScriptObject();

    // Server messages arrive as events named "_p_" and the message number, so the item info
    // message is "_p_705".
    subscribeEvent("_p_" + std::to_string(StoreMessages::kItemInfo), &StoreUI::onItemInfo);
    subscribeEvent("_p_" + std::to_string(StoreMessages::kAvatar), &StoreUI::onAvatar);
    subscribeEvent("_p_" + std::to_string(StoreMessages::kFirstClasses), &StoreUI::onFirstClasses);
    subscribeEvent("_p_" + std::to_string(StoreMessages::kSecondClasses), &StoreUI::onSecondClasses);
    subscribeEvent("_p_" + std::to_string(StoreMessages::kItemList), &StoreUI::onItemList);
    subscribeEvent("UI_SET_BUYITEM_TARGET", &StoreUI::onBuyTarget);
    subscribeEvent("UI_SHOW_STORE_WITH_TAB", &StoreUI::onShowStoreWithTab);

    if (pagePane) {
        pagePane->subscribeEvent(CEGUI::Window::EventDragDropItemDropped,
                                 CEGUI::Event::Subscriber(&StoreUI::onItemDropped, this));
    }
    // Loading starts last: the listener is set and the script object bound by now, so the page
    // finds its methods and the load notifications are not missed.
    if (storePage) {
        storePage->openURL(Kest::AString(kAddress));
    }
    // The page loads behind the hidden dialog, which onOpenStoreDialog shows when asked.
    rootWindow->hide();
}

// Puts the store's methods on the page's script object. The ten that return nothing share one
// signature and go through the table; getLink is bound apart because the page waits for its
// result. Each binding captures `this`, so the destructor has to undo them by the same names.
void StoreUI::bindScriptObject()
{
    if (!storePage) {
        return;
    }
    typedef void (StoreUI::*Method)(Kest::WebView*, const Kest::JSArray&);
    const std::pair<const char*, Method> methods[] = {
        {"load", &StoreUI::load},
        {"buy", &StoreUI::buy},
        {"initContent", &StoreUI::initContent},
        {"getItemInfo", &StoreUI::getItemInfo},
        {"hideTooltip", &StoreUI::hideTooltip},
        {"fittingItem", &StoreUI::fittingItem},
        {"getItems", &StoreUI::getItems},
        {"getSecondClass", &StoreUI::getSecondClass},
        {"buyItem", &StoreUI::buyItem},
        {"openPay", &StoreUI::openPay},
    };
    const Kest::AString object(kScriptObject);
    for (const auto& [name, method] : methods) {
        // The virtual call reaches a derived store's own version of the method.
        storePage->bind(object, Kest::AString(name),
                        Kest::JSDelegate([this, method](Kest::WebView* view, const Kest::JSArray& args) {
                            (this->*method)(view, args);
                        }));
    }
    storePage->bind(object, Kest::AString("getLink"),
                    Kest::JSDelegateWithResult([this](Kest::WebView* view, const Kest::JSArray& args) {
                        return getLink(view, args);
                    }));
}

// Returns false when the page cannot take calls, and the calls are then lost. Callers that go on
// to ask the server for something on the page's behalf can test this, as fillCharSelect does. What
// the page missed while loading it asks for again through initContent.
bool StoreUI::callPage(Kest::JSArray calls)
{
    if (!storePage || !ready) {
        return false;
    }
    storePage->callFunctions(std::move(calls));
    return true;
}

// Wraps a single call into the list form: "updateBalance" with [5, 0, 3] becomes
// [["updateBalance", [5, 0, 3]]].
bool StoreUI::callPage(const char* function, Kest::JSArray args)
{
    Kest::JSArray calls(Json::arrayValue);
    Kest::JSArray call(Json::arrayValue);
    call.append(function);
    call.append(std::move(args));
    calls.append(std::move(call));
    return callPage(std::move(calls));
}

// Open, close and toggle.

int StoreUI::onOpenStoreDialog(const std::string&, const DynamicProperty& args)
{
    // Tries again here because the constructor may have run before the GUI was up.
    buildDialog();
    if (!rootWindow) {
        return 0;
    }
    // The active sheet can differ from the one at the last opening, for instance after a change of
    // scene. The dialog then moves over, since a window shows only below the active sheet.
    CEGUI::Window* sheet = Kest::GUICompat::activeSheet();
    if (sheet != parentSheet) {
        if (sheet) {
            sheet->addChild(rootWindow);
        }
        parentSheet = sheet;
        // Hidden after the move, so that a plain toggle finds the dialog closed and opens it on
        // the new sheet.
        rootWindow->hide();
        if (storePage) {
            storePage->unfocus();
        }
    }
    bool open;
    // The presence of the key decides, not its value, and "ForceOpen" wins when both are there.
    if (args.isExist("ForceOpen")) {
        open = true;
    } else if (args.isExist("ForceClose")) {
        open = false;
    } else if (!rootWindow->isVisible()) {
        open = true;
    } else if (rootWindow->isActive()) {
        open = false;
    } else {
        // Visible but not active has two causes. If this dialog was the last window to lose
        // activation, the very click or key that asked for the toggle probably took it, so the
        // dialog closes. If another window was the last, the dialog lies behind it and is brought
        // forward instead. Without that information it opens.
        open = !neighbours.lastDeactivatedWindow || *neighbours.lastDeactivatedWindow != kRootName;
    }
    if (open) {
        openDialog(args);
    } else {
        closeDialog();
    }
    return 0;
}

void StoreUI::openDialog(const DynamicProperty& args)
{
    // The characters may not have been known at the last opening. The flag stays false while the
    // list is empty, so each opening tries again until there is one.
    if (!characterListLoaded) {
        fillCharSelect();
    }
    rootWindow->show();
    if (storePage) {
        storePage->focus();
    }
    rootWindow->activate();
    closeWindowStack.push_back(kRootName);
    // The open event may carry new balances. Even without them this sends the stored ones, so the
    // page shows current amounts at each opening.
    onSetUserInfo(std::string(), args);
}

// Hides the dialog and takes the focus from the page but leaves the page loaded, so the next
// opening need not load it again.
void StoreUI::closeDialog()
{
    rootWindow->hide();
    if (storePage) {
        storePage->unfocus();
    }
}

bool StoreUI::onCloseClicked(const CEGUI::EventArgs&)
{
    if (rootWindow) {
        closeDialog();
    }
    return true;
}

// The visibility test keeps a hidden page from taking the keyboard focus when its window is
// activated.
bool StoreUI::onActivated(const CEGUI::EventArgs&)
{
    if (!rootWindow) {
        return true;
    }
    if (storePage) {
        if (rootWindow->isVisible()) {
            storePage->focus();
        } else {
            storePage->unfocus();
        }
    }
    closeWindowStack.push_back(kRootName);
    return true;
}

// The tooltip is shared with the rest of the game and is not hidden along with the page's focus,
// so it is put away here.
bool StoreUI::onDeactivated(const CEGUI::EventArgs&)
{
    if (!rootWindow) {
        return true;
    }
    hideSharedTooltip();
    if (storePage) {
        storePage->unfocus();
    }
    return true;
}

// The tooltip is asked for at each use rather than kept, so one that does not exist yet, or no
// provider at all, simply means there is nothing to hide.
void StoreUI::hideSharedTooltip()
{
    if (ItemTooltip* tooltip = neighbours.tooltip ? neighbours.tooltip() : nullptr) {
        tooltip->hide();
    }
}

// Nothing is switched here: the load notifications that follow clear `ready`, and a finished load
// puts the pane back in place of the reload plane.
bool StoreUI::onReload(const CEGUI::EventArgs&)
{
    if (rootWindow && storePage && storePage->_getWebView()) {
        storePage->_getWebView()->reload(false);
    }
    return true;
}

// The pane gives up the page before the page changes size and takes it back afterwards, so it does
// not go on showing a picture of the old size.
bool StoreUI::onSized(const CEGUI::EventArgs&)
{
    if (!rootWindow || !storePage || !pagePane) {
        return true;
    }
    surface.release(pagePane);
    const CEGUI::Sizef size = pagePane->getPixelSize();
    storePage->resize(static_cast<unsigned>(std::max(1.0f, size.d_width)),
                      static_cast<unsigned>(std::max(1.0f, size.d_height)));
    surface.show(*storePage, *pagePane);
    return true;
}

// Passes a drop on the page to whoever listens for that kind of source: kind "A" fires
// "UI_Drag_A-Store" with the drag's data. A drop that readItemDrop does not accept is ignored.
bool StoreUI::onItemDropped(const CEGUI::EventArgs& args)
{
    DynamicProperty drag;
    std::string kind;
    if (readItemDrop(args, drag, kind)) {
        if (EventManager* events = EventManager::getSingletonPtr()) {
            events->fireEvent("UI_Drag_" + kind + "-Store", drag);
        }
    }
    return true;
}

// The page's notifications.

bool StoreUI::isPageAddress(const std::string& url)
{
    // The blank document has none of the store's functions and its loading or failing says nothing
    // about the page, so the notifications about it are skipped.
    return url != "about:blank";
}

// Unlike the fail and finish notifications this one does not look at the address: whatever begins
// to load replaces the document. Calls to the page are dropped from here until the load finishes
// or the page calls initContent.
void StoreUI::OnBeginLoadingFrame(Kest::WebView*, const std::string&)
{
    // The document that held the page's functions is going.
    ready = false;
}

void StoreUI::OnFailLoadingFrame(Kest::WebView*, const std::string& url, const std::string& error)
{
    if (!isPageAddress(url)) {
        return;
    }
    storeLog("the store page did not load (" + url.substr(0, 200) + "): " + error);
    ready = false;
    // The pane gives way to the plane that holds the reload button, which is the player's way to
    // try again.
    setVisible(reloadPlane, true);
    setVisible(pagePane, false);
}

// Opens the way for callPage again and undoes what a failed load did to the panes, so a successful
// reload needs no further step.
void StoreUI::OnFinishLoadingFrame(Kest::WebView*, const std::string& url)
{
    if (!isPageAddress(url)) {
        return;
    }
    ready = true;
    setVisible(reloadPlane, false);
    setVisible(pagePane, true);
}

void StoreUI::OnChangeCursor(Kest::WebView*, const std::string& cssCursor)
{
    showPageCursor(cssCursor);
}

void StoreUI::OnShowCreatedWebView(Kest::WebView*, const std::string& target)
{
    // Decoding comes first, then resolving, and the check below judges the result. The browser is
    // given that same address; a check of the raw target would judge a different text from the one
    // opened.
    Kest::AString address = urlDecode(Kest::AString(target));
    resolveClientUrl(address);
    const std::string resolved = address.getString();
    // Only web pages and the game's own pages open: a page of the store must never make the
    // client show the player's files.
    if (!StoreRules::mayOpenNewWindow(resolved)) {
        storeLog("refused a new window for " + resolved.substr(0, 200));
        return;
    }
    if (Vizizozuve* browser = neighbours.browser ? neighbours.browser() : nullptr) {
        browser->openPage(getText("UI_VIZIZOZUVE_OTHERPAGE"), address, false, "Other");
    }
}

// The script object's methods.

void StoreUI::load(Kest::WebView*, const Kest::JSArray&)
{
    // The page still calls it with two numbers; nothing follows from them.
}

// Despite its name it buys nothing: it does what load does. Purchases come through buyItem.
void StoreUI::buy(Kest::WebView* view, const Kest::JSArray& args)
{
    load(view, args);
}

void StoreUI::initContent(Kest::WebView*, const Kest::JSArray&)
{
    // The page asks once its script stands, which may be just before the browser reports
    // the load finished: its functions are there to be called.
    ready = true;
    // Filled again even when the list was sent before, because a newly loaded document starts with
    // an empty selection.
    fillCharSelect();
    send(StoreMessages::kInitContent);
}

void StoreUI::showTooltip(const std::string& left, const std::string& right)
{
    ItemTooltip* tooltip = neighbours.tooltip ? neighbours.tooltip() : nullptr;
    if (tooltip && rootWindow) {
        tooltip->show(rootWindow, utf8ToCEGUIString(left), utf8ToCEGUIString(right));
    }
}

// An item seen before is shown from the cache without asking the server. Otherwise a placeholder
// stands in the tooltip until message 705 arrives and onItemInfo replaces it and fills the cache.
void StoreUI::getItemInfo(Kest::WebView*, const Kest::JSArray& args)
{
    if (!argumentsAre(args, "getItemInfo", {'s'})) {
        return;
    }
    const std::string key = args[0].asString();
    const auto cached = infoCache.find(key);
    if (cached != infoCache.end()) {
        showTooltip(cached->second.first, cached->second.second);
        return;
    }
    showTooltip("Loading...", std::string());
    DynamicProperty request;
    request.set("1", PropertyValue(key));
    send(StoreMessages::kGetItemInfo, request);
}

void StoreUI::hideTooltip(Kest::WebView*, const Kest::JSArray&)
{
    hideSharedTooltip();
}

// The page passes the item's key and a number; fillCharSelect sends the same request with the
// character's id in the place of that number.
void StoreUI::fittingItem(Kest::WebView*, const Kest::JSArray& args)
{
    if (!argumentsAre(args, "fittingItem", {'s', 'n'})) {
        return;
    }
    DynamicProperty request;
    request.set("1", PropertyValue(args[0].asString()));
    request.set("2", PropertyValue(args[1].asDouble()));
    send(StoreMessages::kFitting, request);
}

void StoreUI::getItems(Kest::WebView*, const Kest::JSArray& args)
{
    if (!argumentsAre(args, "getItems", {'n', 'n'})) {
        return;
    }
    DynamicProperty request;
    request.set("1", PropertyValue(args[0].asDouble()));
    request.set("2", PropertyValue(args[1].asDouble()));
    send(StoreMessages::kGetItems, request);
}

void StoreUI::getSecondClass(Kest::WebView*, const Kest::JSArray& args)
{
    if (!argumentsAre(args, "getSecondClass", {'n'})) {
        return;
    }
    DynamicProperty request;
    request.set("1", PropertyValue(args[0].asDouble()));
    // Always 1 here, while onShowStoreWithTab puts the second number it was given into the same
    // field.
    request.set("2", PropertyValue(1.0));
    send(StoreMessages::kGetSecondClass, request);
}

// The arguments are the item key, the count, whether it is a gift, and the item's name for the
// question. Nothing is sent yet. A gift first asks for the receiver and goes on in onBuyTarget; a
// purchase first asks for confirmation and goes on in onBuyConfirmed.
void StoreUI::buyItem(Kest::WebView*, const Kest::JSArray& args)
{
    if (!argumentsAre(args, "buyItem", {'s', 'n', 'b', 's'})) {
        return;
    }
    const std::string key = args[0].asString();
    const double wanted = args[1].asDouble();
    // The page's numbers are doubles, and converting one outside the range of int is undefined.
    // 3.0 passes; 2.5, 1e10 and NaN do not. The finite test comes first so that the others compare
    // real numbers.
    if (!std::isfinite(wanted) || std::trunc(wanted) != wanted || wanted < INT32_MIN || wanted > INT32_MAX) {
        storeLog("ignored a purchase whose count is no whole number");
        return;
    }
    const int count = static_cast<int>(wanted);
    if (args[2].asBool()) {
        // The box answers later through an event that carries the typed text but not the item, so
        // item and count wait here. A second gift request before the answer replaces the first.
        giftPending = true;
        giftItem = key;
        giftCount = count;
        auto* box =
            new InputBox(getText("UI_INPUT_COMMTITLE"), getText("UI_ADD_GAME_FRIEND"), Kest::AString());
        // This is the event onBuyTarget is subscribed to; the two names must stay the same.
        box->setEventName("UI_SET_BUYITEM_TARGET");
        return;
    }
    // Kept apart from the gift's fields, so that a gift box and a purchase box open together do
    // not overwrite each other's item.
    purchasePending = true;
    purchaseItem = key;
    purchaseCount = count;
    // The item name comes from the page: an argument of the text, never its format, and
    // shown as the name's own characters, never as markup.
    const Kest::AString text =
        formatText(getText("UI_STORE_CONFIRM_CONTENT"), escapeChatText(args[3].asString()));
    auto* box = new MsgBox(getText("UI_STORE_CONFIRM_TITLE"), text, 1);
    box->subscribeOK(CEGUI::Event::Subscriber(&StoreUI::onBuyConfirmed, this));
    // Kept so the destructor can find the box by name while it is open, as its OK button is bound
    // to this object.
    confirmBoxPrefix = box->prefix;
}

// Sends the purchase that is waiting. Clearing the flag means a second OK sends nothing, and the
// empty third text marks the request as having no receiver.
bool StoreUI::onBuyConfirmed(const CEGUI::EventArgs&)
{
    confirmBoxPrefix.clear();
    if (purchasePending) {
        sendBuyRequest(purchaseItem, purchaseCount, std::string());
        purchasePending = false;
    }
    return false;
}

// The event is open to the whole game, so it counts only while a gift is waiting. The flag is
// cleared after sending, so one gift request leads to at most one purchase.
int StoreUI::onBuyTarget(const std::string&, const DynamicProperty& args)
{
    if (!giftPending) {
        return 0;
    }
    const std::string receiver = args.isExist("input") && args.get("input").type() == MessageFields::String
                                     ? args.get("input").getString()
                                     : std::string();
    sendBuyRequest(giftItem, giftCount, receiver);
    giftPending = false;
    return 0;
}

void StoreUI::sendBuyRequest(const std::string& item, int count, const std::string& receiver)
{
    DynamicProperty request;
    request.set("1", PropertyValue(item));
    request.set("2", PropertyValue(static_cast<double>(count)));
    request.set("3", PropertyValue(receiver));
    send(StoreMessages::kBuy, request);
}

void StoreUI::openPay(Kest::WebView*, const Kest::JSArray&)
{
    GlobalDefine* global = GlobalDefine::getSingletonPtr();
    if (!global) {
        return;
    }
    // The account name is taken as UTF-8 because the default address encodes it byte by byte: "é"
    // becomes "%C3%A9".
    const std::string address =
        StoreRules::payAddress(global->payPageUrl, Vizizozuve::passportHost(), global->userName.toUtf8());
    // An empty result means the chosen address failed the web address check. It must stop here, as
    // shellOpen hands its argument to the system.
    if (address.empty()) {
        storeLog("refused to open a pay page that is no web address");
        return;
    }
    shellOpen(Kest::AString(address));
}

Kest::JSValue StoreUI::getLink(Kest::WebView*, const Kest::JSArray& args)
{
    if (!argumentsAre(args, "getLink", {'s'})) {
        // The page expects a value from this call, so even arguments it cannot use are answered,
        // with an empty text.
        return Kest::JSValue(std::string());
    }
    GlobalDefine* global = GlobalDefine::getSingletonPtr();
    return Kest::JSValue(
        StoreRules::resourceLink(global ? global->resourceBaseUrl : std::string(), args[0].asString()));
}

// The game's and the server's events.

int StoreUI::onSetUserInfo(const std::string&, const DynamicProperty& args)
{
    // Updates the balances that are present with a numeric value; a missing or differently typed
    // one keeps its old amount. With "Point" alone in the event, both gold amounts stay as they
    // were.
    const std::pair<const char*, double*> balances[] = {
        {"Point", &points}, {"BoundGold", &boundGold}, {"UnboundGold", &unboundGold}};
    for (const auto& [key, field] : balances) {
        const auto it = args.find(key);
        if (it != args.end() &&
            (it->second.type() == MessageFields::Float || it->second.type() == MessageFields::Int)) {
            *field = it->second.getDouble();
        }
    }
    // The page always gets all three, in the order unbound gold, bound gold, points, which is not
    // the order of the table above. If it is not ready the amounts are still stored and go out
    // with the next update or opening.
    if (rootWindow) {
        callPage("updateBalance", arguments({unboundGold, boundGold, points}));
    }
    return 0;
}

// Rebuilds the page's character selection and asks for the preview of the player's own character.
// The loaded flag tells whether there were characters, not whether the page received them: a page
// that was not ready gets them through initContent.
void StoreUI::fillCharSelect()
{
    const std::map<double, DynamicProperty> characters =
        neighbours.characters ? neighbours.characters() : std::map<double, DynamicProperty>();
    characterListLoaded = !characters.empty();
    // One script for the whole selection: the page gets all of it or, not there, none.
    Kest::JSArray calls(Json::arrayValue);
    // Clearing first keeps a repeated fill from listing characters twice. One own character with
    // id 5 and name "A" gives [["clearCharSelect", []], ["initCharSelect", [5, "A", true]]].
    calls.append(arguments({"clearCharSelect", Kest::JSArray(Json::arrayValue)}));
    double ownId = 0.0;
    bool ownListed = false;
    for (const auto& [id, bag] : characters) {
        // Without role data no character counts as the player's own, and then no preview is
        // requested.
        const bool own = neighbours.role && id == neighbours.role->SelfCharID;
        const std::string name = bag.isExist("Name") && bag.get("Name").type() == MessageFields::String
                                     ? StoreRules::pageText(bag.get("Name").getString())
                                     : std::string();
        calls.append(arguments({"initCharSelect", arguments({id, name, own})}));
        if (own) {
            ownId = id;
            ownListed = true;
        }
    }
    // A preview is of no use to a page that did not get the selection, and without an own
    // character there is no id to ask for.
    if (!callPage(calls) || !ownListed) {
        return;
    }
    // The server answers with the preview of the player's own main character (707).
    DynamicProperty request;
    request.set("1", PropertyValue(""));
    request.set("2", PropertyValue(ownId));
    send(StoreMessages::kFitting, request);
}

int StoreUI::onShowStoreWithTab(const std::string& name, const DynamicProperty& args)
{
    using MessageFields::Number;
    // Both numbers are required; an event without them is dropped and the dialog stays as it is.
    if (!MessageFields::accept(name, args, {{"1", Number}, {"2", Number}})) {
        return 0;
    }
    const double first = MessageFields::number(args, "1");
    const double second = MessageFields::number(args, "2");
    // The page is told the tab and the server is asked for its second classes before the dialog
    // opens. A page still loading misses the selection, but the request goes out regardless.
    callPage("selectClassTab", arguments({first, second}));
    DynamicProperty request;
    request.set("1", PropertyValue(first));
    request.set("2", PropertyValue(second));
    send(StoreMessages::kGetSecondClass, request);
    // The event's arguments go along, so "ForceOpen", "ForceClose" and balances in them work here
    // as they do in the open event.
    return onOpenStoreDialog(name, args);
}

int StoreUI::onFirstClasses(const std::string&, const DynamicProperty& args)
{
    // The list is wrapped once more so that the page's function gets one array as its single
    // argument, [["A", "B"]], rather than one argument for each text.
    callPage("addFirstClass", arguments({StoreRules::classList(args)}));
    return 0;
}

int StoreUI::onSecondClasses(const std::string& name, const DynamicProperty& args)
{
    using MessageFields::Number;
    // "select" is optional: it may be absent, but with another type the message is dropped.
    if (!MessageFields::accept(name, args, {{"select", Number, true}})) {
        return 0;
    }
    Kest::JSArray list = arguments({StoreRules::classList(args)});
    // The second argument is passed only when the server named a selection, so the page gets
    // either [["A", "B"]] or [["A", "B"], 2].
    if (args.isExist("select")) {
        list.append(MessageFields::number(args, "select"));
    }
    callPage("addSecondClass", list);
    return 0;
}

int StoreUI::onItemList(const std::string& name, const DynamicProperty& args)
{
    std::string fault;
    Kest::JSArray calls = StoreRules::itemListCalls(args, fault);
    // A faulty list is logged and dropped whole. As not even "resetItem" is sent, the page keeps
    // the items it had.
    if (!fault.empty()) {
        MessageFields::logDropped(name, args, fault);
        return 0;
    }
    // Two hundred items: handed on, not copied.
    callPage(std::move(calls));
    return 0;
}

int StoreUI::onItemInfo(const std::string& name, const DynamicProperty& args)
{
    using MessageFields::String;
    if (!MessageFields::accept(name, args, {{"1", String}, {"2", String}, {"3", String}})) {
        return 0;
    }
    const std::string left = args.get("1").getString();
    const std::string right = args.get("2").getString();
    showTooltip(left, right);
    // Field "3" is the item's key. It has to equal the key getItemInfo asked with, or the next
    // look at the item misses the cache and asks again. A later answer for the same key replaces
    // the stored texts.
    infoCache[args.get("3").getString()] = {left, right};
    return 0;
}

// Turns the appearance sent by the server into a picture for the page. Without a portrait maker,
// or when it returns an empty text, the page is not called and keeps the picture it has.
int StoreUI::onAvatar(const std::string&, const DynamicProperty& args)
{
    if (!neighbours.portrait) {
        return 0;
    }
    DynamicProperty appearance = args;
    // Set on the local bag before it is handed over, replacing any id that came with the message.
    appearance.set("CharID", PropertyValue(0.0));
    const std::string picture = neighbours.portrait(appearance);
    if (!picture.empty()) {
        callPage("loadAvatar", arguments({picture}));
    }
    return 0;
}

// Subscribed in the constructor, so it can arrive while there is no dialog; callPage then drops
// it. The page itself asks for its items again through getItems.
int StoreUI::onReloadItems(const std::string&, const DynamicProperty&)
{
    callPage("reloadItems");
    return 0;
}
