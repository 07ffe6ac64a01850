/*
 * Shows the arena ladders as a web page inside a GUI window and carries data between that page and
 * the server. An opening event or the page's own call of getClass leads to sendRequest, which asks
 * for one page of a ladder with message 720. The answer, message 721, goes through pageCalls,
 * which turns its numbered keys into a list of script calls, and onRankTable hands the list to the
 * page. The window, the page and the surface that joins them are set up in createWindows and have
 * to be taken apart in the destructor in the reverse sense: picture, page, window.
 */
#include "Rank.h"

#include "ArenaMessages.h"
#include "CEGUIWebPage.h"
#include "Chrome.h"
#include "EngineLog.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GlobalDefine.h"
#include "LayoutLoader.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "QOREngine.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cmath>

Rank* Rank::instance = nullptr;

const char* const Rank::kLayout = "RankDialog.layout";
const char* const Rank::kRootName = "RankDialog";
const char* const Rank::kPageName = "Rank/Page";
const char* const Rank::kImageset = "Rank/Page/Imageset";
const char* const Rank::kAddress = "asset://kest_resource/rank.html";

namespace {

const char* const kPagePane = "RankDialog/Page";
const char* const kReloadButton = "RankDialog/Page/btReload";
const char* const kScriptObject = "Rank";

void rankLog(const std::string& line)
{
    Kest::engineLog("[Rank]\t" + line);
}

// compare cuts the range at the end of the text, so a text shorter than the prefix is simply
// unequal.
bool startsWith(const std::string& text, const char* prefix)
{
    const std::string p(prefix);
    return text.compare(0, p.size(), p) == 0;
}

// A page needs at least one pixel each way, even while its pane is collapsed: 0 and 0.4 give 1,
// 640.7 gives 640.
unsigned pixels(float side)
{
    return static_cast<unsigned>(std::max(1.0f, side));
}

// Builds one entry for callFunctions, the function's name followed by the array of its arguments,
// such as ["insertColumn", [[1, "x"]]].
Kest::JSArray call(const char* function, Kest::JSArray args)
{
    Kest::JSArray c(Json::arrayValue);
    c.append(function);
    c.append(std::move(args));
    return c;
}

} // namespace

// The opening event is subscribed before the windows are tried, so the dialog can still be opened
// later if creating them fails now.
Rank::Rank(const CEGUI::String* lastDeactivatedWindow) : lastDeactivated(lastDeactivatedWindow)
{
    subscribeEvent("UI_OpenRankDialog", &Rank::onOpenRankDialog);
    subscribeEvent("UI_CloseAllSceneWindow", &Rank::onSceneChange);
    try {
        createWindows();
    } catch (const CEGUI::Exception& e) {
        // The game goes on without the ranking; an opening tries again.
        rankLog(std::string("no ranking dialog: ") + e.what());
    }
}

Rank::~Rank()
{
    // Another object may have taken the place in the meantime; only the own entry is cleared.
    if (instance == this) {
        instance = nullptr;
    }
    // The page is created only after rootWindow is set, so without a window there is nothing else
    // to give back.
    if (!rootWindow) {
        return;
    }
    surface.release(pageWindow);
    if (rankPage) {
        // The engine deletes the page at its next update: until then nothing of it may reach
        // this object.
        rankPage->setViewListener(nullptr);
        // The bound function holds a pointer to this object, so the page's script must lose it
        // before the object is gone.
        rankPage->unbind(Kest::AString(kScriptObject), Kest::AString("getClass"));
        if (Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr()) {
            chrome->destroyPage(kPageName);
        }
    }
    // By now the GUI may be shut down or may have destroyed the window itself, so the pointer is
    // used only if the manager still knows it.
    if (CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr();
        windows && windows->isAlive(rootWindow)) {
        if (CEGUI::Window* parent = rootWindow->getParent()) {
            parent->removeChild(rootWindow);
        }
        windows->destroyWindow(rootWindow);
    }
}

// Does nothing once the window exists or while there is no GUI system, so the constructor and
// every opening may call it. The order counts: window, page, size limit, then surface and address.
void Rank::createWindows()
{
    if (rootWindow || !CEGUI::System::getSingletonPtr()) {
        return;
    }
    CEGUI::Window* loaded = loadLayout(kLayout);
    pageWindow = Kest::GUICompat::findWindow(kPagePane);
    // Without the pane there is nowhere to show the page. The layout is destroyed and rootWindow
    // stays null, so the next opening loads it afresh.
    if (!pageWindow) {
        CEGUI::WindowManager::getSingleton().destroyWindow(loaded);
        rankLog(std::string(kLayout) + " has no window " + kPagePane);
        return;
    }
    rootWindow = loaded;
    // The frame is then drawn with its surroundings instead of into an off-screen surface of its
    // own.
    rootWindow->setProperty("AutoRenderingSurface", "False");
    using Kest::GUIManager;
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::FrameWindow::EventCloseClicked,
                                            CEGUI::Event::Subscriber(&Rank::onClose, this));
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::Window::EventSized,
                                            CEGUI::Event::Subscriber(&Rank::onPageSized, this));
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::Window::EventActivated,
                                            CEGUI::Event::Subscriber(&Rank::onActivated, this));
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::Window::EventDeactivated,
                                            CEGUI::Event::Subscriber(&Rank::onDeactivated, this));
    GUIManager::subscribeEventIfObjectExist(kReloadButton, CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&Rank::onHandled, this));
    // Sheets come and go with the scenes; the window has to survive them, since onOpenRankDialog
    // moves it from one to the next.
    rootWindow->setDestroyedByParent(false);

    // Without the browser engine rankPage stays null and the dialog is an empty frame, which is
    // why the other methods test rankPage before using it.
    if (Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr()) {
        rankPage = chrome->createPage(kPageName, new CEGUIWebPage(kPageName, pageWindow));
        // A page of that name that the engine still held shows in this dialog's pane now.
        if (auto* shown = dynamic_cast<CEGUIWebPage*>(rankPage)) {
            shown->setDisplayWindow(pageWindow);
        }
        const CEGUI::Sizef size = pageWindow->getPixelSize();
        rankPage->resize(pixels(size.d_width), pixels(size.d_height));
        rankPage->setViewListener(this);
    }
    // The pane may not grow past the widest texture the graphics device allows, because the page
    // is drawn into one. If the engine is absent or reports 0, no limit is set.
    const long largest =
        Kest::QOREngine::getSingletonPtr() ? Kest::QOREngine::getSingleton().GetMaxTextureWidth() : 0;
    if (largest > 0) {
        const float side = static_cast<float>(largest);
        pageWindow->setMaxSize(CEGUI::USize(CEGUI::UDim(0, side), CEGUI::UDim(0, side)));
    }
    if (rankPage) {
        surface.show(*rankPage, *pageWindow);
        // Bound before the address is opened, so that the page's script can call Rank.getClass
        // from its very first line.
        rankPage->bind(Kest::AString(kScriptObject), Kest::AString("getClass"),
                       Kest::JSDelegate(
                           [this](Kest::WebView* view, const Kest::JSArray& args) { getClass(view, args); }));
        rankPage->openURL(Kest::AString(kAddress));
    }
    // Subscribed only here, after the early returns, so it happens once and no table arrives
    // before there is a window for it.
    subscribeEvent("_p_" + std::to_string(ArenaMessages::kRankTable), &Rank::onRankTable);
    rootWindow->hide();
}

// The ladder and the page go out as given; the callers have made sure that the page number is
// finite. Without a message processor nothing is sent.
void Rank::sendRequest(const std::string& type, double page)
{
    DynamicProperty request;
    request.set("0", PropertyValue(ArenaMessages::kRankRequest));
    request.set("1", PropertyValue(type));
    request.set("2", PropertyValue(page));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

// Needs rootWindow, which the callers check. Hiding, giving up the keyboard focus and telling the
// others belong together, so every way of closing goes through here.
void Rank::closeDialog()
{
    // Remembered before hiding, because the event may go out only for a ladder that was really on
    // screen. The arena dialog hides itself on that event, and would otherwise vanish when a
    // ladder already closed is closed again.
    const bool wasShown = rootWindow->isVisible();
    rootWindow->hide();
    if (rankPage) {
        rankPage->unfocus();
    }
    if (wasShown) {
        if (EventManager* events = EventManager::getSingletonPtr()) {
            events->fireEvent(ArenaMessages::kLadderClosedEvent, DynamicProperty());
        }
    }
}

// Toggles the dialog unless a force key is given, and asks the server for the table on every
// opening. The table comes later in onRankTable, so the page shows its former content until then.
int Rank::onOpenRankDialog(const std::string& name, const DynamicProperty& args)
{
    return MessageFields::contained(name, args, 0, [&] {
        createWindows();
        if (!rootWindow) {
            return 0;
        }
        CEGUI::Window* sheet = Kest::GUICompat::activeSheet();
        // On a new sheet the dialog starts out closed, and an event without force keys then opens
        // it. Closing through closeDialog also drops the page's focus.
        if (sheet && rootWindow->getParent() != sheet) {
            if (CEGUI::Window* parent = rootWindow->getParent()) {
                parent->removeChild(rootWindow);
            }
            sheet->addChild(rootWindow);
            attachedTo = sheet;
            closeDialog();
        }
        bool opening;
        // The presence of a key is enough, whatever its value; "ForceOpen" is looked at first and
        // wins over "ForceClose".
        if (args.isExist("ForceOpen")) {
            opening = true;
        } else if (args.isExist("ForceClose")) {
            opening = false;
        } else if (!rootWindow->isVisible()) {
            opening = true;
        } else if (rootWindow->isActive()) {
            opening = false;
        } else {
            // For a dialog that is visible but not active: if it was itself the last window to be
            // deactivated, the event counts as a second click and closes it; otherwise it comes to
            // the front with a new request.
            opening = !lastDeactivated || *lastDeactivated != rootWindow->getName();
        }
        if (!opening) {
            closeDialog();
            return 0;
        }
        // Without a ladder to ask for, the dialog stays as it was.
        if (!MessageFields::accept(name, args,
                                   {{"type", MessageFields::String}, {"page", MessageFields::Number}})) {
            return 0;
        }
        if (!std::isfinite(MessageFields::number(args, "page"))) {
            MessageFields::logDropped(name, args, "field \"page\" is no finite number");
            return 0;
        }
        rootWindow->show();
        if (rankPage) {
            rankPage->focus();
        }
        rootWindow->activate();
        closeWindowStack.push_back(rootWindow->getName());
        sendRequest(args.get("type").getString(), MessageFields::number(args, "page"));
        return 0;
    });
}

// Called by the page's script to switch ladder or turn a page. It changes nothing on screen
// itself, but sends the same request as an opening does.
void Rank::getClass(Kest::WebView*, const Kest::JSArray& args)
{
    // The ladder as a text and the page as a number, as the page's script would convert them;
    // what converts to neither is the page's mistake.
    std::string type;
    double page = 0.0;
    // Further arguments are ignored; fewer than two make the call unreadable before any element is
    // touched.
    bool readable = args.isArray() && args.size() >= 2;
    if (readable) {
        const Kest::JSValue& first = args[0];
        const Kest::JSValue& second = args[1];
        // A ladder given as a whole number is passed on as its digits, 2 as "2"; a fraction, a
        // truth value or null is refused.
        if (first.isString()) {
            type = first.asString();
        } else if (first.isIntegral() && !first.isBool()) {
            type = std::to_string(first.asLargestInt());
        } else {
            readable = false;
        }
        // The page may come as a number or as a text that parses as one, so 3 and "3" both ask for
        // page 3.
        if (second.isNumeric() && !second.isBool()) {
            page = second.asDouble();
        } else if (!second.isString() || !MessageFields::parseNumber(second.asString(), page)) {
            readable = false;
        }
        // Applies to both forms, since a number read from a text can be infinite too.
        readable = readable && std::isfinite(page);
    }
    if (!readable) {
        rankLog("ignored the page's call of getClass with arguments it cannot read");
        return;
    }
    sendRequest(type, page);
}

// False also when the setting is missing or is no text; pageCalls then keeps the pictures and asks
// for their conversion.
bool Rank::socialThroughGameServer()
{
    const GlobalDefine* global = GlobalDefine::getSingletonPtr();
    return global && global->config.isExist("SNSMODULE") &&
           global->config.get("SNSMODULE").type() == MessageFields::String &&
           global->config.get("SNSMODULE").getString() == ArenaMessages::kSocialThroughGameServer;
}

// Turns a table message into the page's script calls without touching the page. With type
// "ladder1", page 0, "c1" "Name", "l01" 1 and "l11" "x" it gives initRankTable([["Name"],
// "ladder1", 0]), insertColumn([[1, "x"]]) and, unless the game server carries the social service,
// convert_avatar([]). On a fault the text says why and the list is empty, so no partial table gets
// out.
Kest::JSArray Rank::pageCalls(const DynamicProperty& args, bool throughGameServer, std::string& fault)
{
    Kest::JSArray calls(Json::arrayValue);
    fault = MessageFields::check(args, {{"type", MessageFields::String}, {"page", MessageFields::Number}});
    if (fault.empty() && !std::isfinite(MessageFields::number(args, "page"))) {
        fault = "field \"page\" is no finite number";
    }
    if (!fault.empty()) {
        return calls;
    }
    Kest::JSArray titles(Json::arrayValue);
    // Titles are numbered from 1 and end at the first missing key; a message without "c1" gives an
    // empty title list, which is no fault.
    for (int c = 1; args.isExist("c" + std::to_string(c)); ++c) {
        const std::string key = "c" + std::to_string(c);
        if (!(fault = MessageFields::check(args, {{key.c_str(), MessageFields::String}})).empty()) {
            return Kest::JSArray(Json::arrayValue);
        }
        titles.append(args.get(key).getString());
    }
    Kest::JSArray init(Json::arrayValue);
    init.append(std::move(titles));
    init.append(args.get("type").getString());
    init.append(MessageFields::number(args, "page"));
    // Comes first in the list, ahead of the rows that are inserted into the table it sets up.
    calls.append(call("initRankTable", std::move(init)));

    // "l0" and the row number holds the row's leading number, and its absence ends the table:
    // without "l02" a message has one row at most, whatever other keys follow.
    for (int r = 1; args.isExist("l0" + std::to_string(r)); ++r) {
        const std::string row = std::to_string(r);
        const std::string first = "l0" + row;
        if (!(fault = MessageFields::check(args, {{first.c_str(), MessageFields::Number}})).empty()) {
            return Kest::JSArray(Json::arrayValue);
        }
        const double number = MessageFields::number(args, first);
        if (!std::isfinite(number)) {
            fault = "field \"" + first + "\" is no finite number";
            return Kest::JSArray(Json::arrayValue);
        }
        Kest::JSArray cells(Json::arrayValue);
        cells.append(number);
        // The other cells are texts, keyed by column and then row: "l21" is column 2 of row 1.
        for (int c = 1; args.isExist("l" + std::to_string(c) + row); ++c) {
            const std::string key = "l" + std::to_string(c) + row;
            if (!(fault = MessageFields::check(args, {{key.c_str(), MessageFields::String}})).empty()) {
                return Kest::JSArray(Json::arrayValue);
            }
            const std::string cell = args.get(key).getString();
            // Without the social service's pages there are no flags and avatars to show.
            const bool socialPicture =
                startsWith(cell, "<img class=\"flag\"") || startsWith(cell, "<img class=\"avatar\"");
            // The cell is emptied, not left out, so that the cells after it stay under their own
            // titles.
            cells.append(throughGameServer && socialPicture ? std::string() : cell);
        }
        Kest::JSArray insert(Json::arrayValue);
        insert.append(std::move(cells));
        // Only the key's presence matters. The call then has a second argument, as in
        // insertColumn([[1, "x"], true]).
        if (args.isExist("lz" + row)) {
            insert.append(true);
        }
        calls.append(call("insertColumn", std::move(insert)));
    }
    // Added last, once every row with its pictures has been inserted.
    if (!throughGameServer) {
        calls.append(call("convert_avatar", Kest::JSArray(Json::arrayValue)));
    }
    return calls;
}

// A faulty message is logged and the page keeps the table it had. The dialog's visibility is not
// asked, so a table that arrives after closing is still handed to the page.
int Rank::onRankTable(const std::string& name, const DynamicProperty& args)
{
    return MessageFields::contained(name, args, 0, [&] {
        std::string fault;
        const Kest::JSArray calls = pageCalls(args, socialThroughGameServer(), fault);
        if (!fault.empty()) {
            MessageFields::logDropped(name, args, fault);
            return 0;
        }
        // The page runs all of them or, while its window is not there, none.
        if (rankPage) {
            rankPage->callFunctions(calls);
        }
        return 0;
    });
}

bool Rank::onClose(const CEGUI::EventArgs&)
{
    if (rootWindow) {
        closeDialog();
    }
    return true;
}

// Bound to the frame's size but works with the pane's, which follows from it. The surface is
// released before the page changes size and shown again afterwards, so it is never joined to a
// page of the old size.
bool Rank::onPageSized(const CEGUI::EventArgs&)
{
    // The frame can be sized while there is no page, for one when the browser engine is absent.
    if (!rankPage || !pageWindow) {
        return true;
    }
    surface.release(pageWindow);
    const CEGUI::Sizef size = pageWindow->getPixelSize();
    rankPage->resize(pixels(size.d_width), pixels(size.d_height));
    surface.show(*rankPage, *pageWindow);
    return true;
}

bool Rank::onHandled(const CEGUI::EventArgs&)
{
    return true;
}

// Gives the page the keyboard along with the window. The test of visibility keeps a hidden dialog
// from taking it.
bool Rank::onActivated(const CEGUI::EventArgs&)
{
    if (rankPage && rootWindow && rootWindow->isVisible()) {
        rankPage->focus();
    }
    return true;
}

// Gives the focus up only if the page has it, so input is not disturbed when closeDialog has
// already done so.
bool Rank::onDeactivated(const CEGUI::EventArgs&)
{
    if (rankPage && rankPage->isFocus()) {
        rankPage->unfocus();
    }
    return true;
}

// Skips a hidden dialog, so a change of scene does not reach closeDialog when there is nothing to
// put away.
int Rank::onSceneChange(const std::string&, const DynamicProperty&)
{
    if (rootWindow && rootWindow->isVisible()) {
        closeDialog();
    }
    return 0;
}
