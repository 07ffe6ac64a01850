/*
 * Runs a tabbed browser window: it builds the frame from a layout, keeps one page object per key
 * and passes the buttons and the keyboard focus on to the page in front. The map `pages` owns the
 * tabs, and getCurrentPage finds the front one by reading its key out of the selected tab's window
 * name. The address line, title and stop button are brought up to date when the selection changes.
 * createWindow must have run before a tab is made, so openPage and showMainPage call it
 * themselves. The area to restore and the source of the game's browser are shared by the whole
 * process.
 */
#include "Vizizozuve.h"

#include "Chromate.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GlobalDefine.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "QOREngine.h"
#include "TextFit.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <OgreRenderWindow.h>

const char* const Vizizozuve::kLayout = "Vizizozuve.layout";
const char* const Vizizozuve::kPassportServerSetting = "PassportServer";
const char* const Vizizozuve::kDefaultPassportServer = "passport.qor.local";

namespace {

const char* const kTabsName = "Vizizozuve/Tabs";
const char* const kPagePrefix = "Vizizozuve/Tabs/page_";

// The area the title-bar double click restores; one for the whole process.
CEGUI::URect savedArea;

std::function<Vizizozuve*()>& browserSource()
{
    // Made on first use, so it can be set from other start-up code whatever the order; an empty
    // function means there is no browser.
    static std::function<Vizizozuve*()> source;
    return source;
}

// The argument only tells whether a frame stands; the control itself is found by its full name.
CEGUI::Window* tabControl(CEGUI::Window* window)
{
    if (!window) {
        return nullptr;
    }
    return Kest::GUICompat::findWindow(kTabsName);
}

} // namespace

Vizizozuve::Vizizozuve(const Kest::AString& browserName) : name(browserName.getString()) {}

Vizizozuve::~Vizizozuve()
{
    closeAll();
}

void Vizizozuve::closeAll()
{
    // In key order, each tab leaving its pane and its page before the window goes.
    for (auto& entry : pages) {
        // reset() empties the pointer before the page is destroyed, so getCurrentPage gives null
        // for a page on its way out, and the handlers that call it stop there.
        entry.second.reset();
    }
    pages.clear();
    if (window && windowManager) {
        windowManager->destroyWindow(window);
    }
    // Null pointers let createWindow build everything again, and make setTitle, updateStopButton
    // and showAddress do nothing until it has.
    window = nullptr;
    urlBox = nullptr;
    stopButton = nullptr;
}

void Vizizozuve::createWindow()
{
    // Also keeps the handlers below from being subscribed twice on one window.
    if (window) {
        return;
    }
    // 1. and 2.
    windowManager = CEGUI::WindowManager::getSingletonPtr();
    // A window of this name that already stands is taken over instead of loading the layout again.
    window = Kest::GUICompat::findWindow("Vizizozuve");
    if (!window) {
        window = loadLayout(kLayout, "");
        window->setProperty("AutoRenderingSurface", "False");
    }
    // 3.
    if (CEGUI::Window* sheet = Kest::GUICompat::activeSheet()) {
        sheet->addChild(window);
    }
    // The window must outlive the sheet it hangs on; closeAll destroys it.
    window->setDestroyedByParent(false);
    // 4.
    using Kest::GUIManager;
    using Own = CEGUI::Event::Subscriber;
    GUIManager::subscribeEventIfObjectExist("Vizizozuve", CEGUI::Window::EventSized,
                                            Own(&Vizizozuve::onSized, this));
    // Only a frame window has a title bar to ask for; with another root type the double click is
    // left out.
    if (auto* frame = dynamic_cast<CEGUI::FrameWindow*>(window)) {
        frame->getTitlebar()->subscribeEvent(CEGUI::Window::EventMouseDoubleClick,
                                             Own(&Vizizozuve::onTitleBarDoubleClick, this));
    }
    GUIManager::subscribeEventIfObjectExist("Vizizozuve", CEGUI::Window::EventActivated,
                                            Own(&Vizizozuve::onActivated, this));
    GUIManager::subscribeEventIfObjectExist("Vizizozuve", CEGUI::Window::EventMouseLeavesArea,
                                            Own(&Vizizozuve::onMouseLeaves, this));
    GUIManager::subscribeEventIfObjectExist("Vizizozuve", CEGUI::Window::EventDeactivated,
                                            Own(&Vizizozuve::onDeactivated, this));
    GUIManager::subscribeEventIfObjectExist("Vizizozuve", CEGUI::FrameWindow::EventCloseClicked,
                                            Own(&Vizizozuve::onClose, this));
    GUIManager::subscribeEventIfObjectExist("Vizizozuve/CloseTabBtn", CEGUI::PushButton::EventClicked,
                                            Own(&Vizizozuve::onCloseTab, this));
    GUIManager::subscribeEventIfObjectExist("Vizizozuve/HomeBtn", CEGUI::PushButton::EventClicked,
                                            Own(&Vizizozuve::onHome, this));
    GUIManager::subscribeEventIfObjectExist("Vizizozuve/ForwardBtn", CEGUI::PushButton::EventClicked,
                                            Own(&Vizizozuve::onForward, this));
    GUIManager::subscribeEventIfObjectExist("Vizizozuve/BackwardBtn", CEGUI::PushButton::EventClicked,
                                            Own(&Vizizozuve::onBackward, this));
    GUIManager::subscribeEventIfObjectExist("Vizizozuve/StopBtn", CEGUI::PushButton::EventClicked,
                                            Own(&Vizizozuve::onStop, this));
    // dispatchTabSelection calls the virtual onTabSelectionChanged, so a derived browser's own
    // version hears the event too.
    if (CEGUI::Window* tabs = tabControl(window)) {
        tabs->subscribeEvent(CEGUI::TabControl::EventSelectionChanged,
                             Own(&Vizizozuve::dispatchTabSelection, this));
    }
    // 5.
    urlBox = Kest::GUICompat::findWindow("Vizizozuve/URLBox");
    // Either lookup can come back null, which is why each use of these two pointers tests them
    // first.
    stopButton = Kest::GUICompat::findWindow("Vizizozuve/StopBtn");
    // 6.
    window->setProperty("TitleWidth",
                        CEGUI::PropertyHelper<float>::toString(window->getPixelSize().d_width - 50.0f));
    // 7.
    if (Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
        engine && engine->getRenderWindowPtr()) {
        engine->GetWindow().update(true);
    }
    // 8.
    window->hide();
}

void Vizizozuve::openPage(const Kest::AString& title, const Kest::AString& url, bool asResource,
                          const std::string& key)
{
    // A tab needs the tab control: the window stands, hidden, before the first tab.
    createWindow();
    // For a key that has a tab only the address is loaded; the title passed in is ignored and the
    // tab keeps its own.
    auto it = pages.find(key);
    if (it != pages.end()) {
        it->second->load(url, asResource);
        return;
    }
    // The tab's constructor may hear of its page at once; file it when it stands.
    auto page = std::make_unique<Chromate>(key, title, url, this, asResource);
    // Until this line getCurrentPage finds no entry for the new key, so a selection event raised
    // while the tab is being made has no effect on it.
    pages.emplace(key, std::move(page));
    updateCloseTabButton();
}

void Vizizozuve::updateCloseTabButton()
{
    // With one tab, closing it closes the frame: a second close button beside the frame's
    // own would only ask which one to press.
    if (CEGUI::Window* button = window ? Kest::GUICompat::findWindow("Vizizozuve/CloseTabBtn") : nullptr) {
        const bool shown = pages.size() > 1;
        button->setVisible(shown);
        // The address takes the button's room while it is away.
        if (urlBox) {
            // The width is the parent's full width less the box's own start and a margin. With a
            // start of 100 in a parent of 600, the box is 460 wide and ends at 560 beside the
            // button, or is 494 wide and ends at 594 without it.
            urlBox->setWidth(CEGUI::UDim(1.0f, (shown ? -40.0f : -6.0f) - urlBox->getXPosition().d_offset));
        }
    }
}

void Vizizozuve::openMainPage()
{
    // An open main tab is loaded again with the main address, wherever its user had gone.
    openPage(getText("UI_VIZIZOZUVE_MAINPAGE"), Kest::AString(mainAddress()), false, "main");
    // openPage leaves the selection alone, so the tab is brought to the front here. The entry is
    // sure to exist after that call.
    pages["main"]->select();
}

// Unlike openMainPage, this leaves an open main tab at the address it is showing.
void Vizizozuve::selectMainTab()
{
    const auto main = pages.find("main");
    if (main == pages.end()) {
        openMainPage();
        return;
    }
    main->second->select();
}

bool Vizizozuve::isShown() const
{
    return window && window->isVisible();
}

void Vizizozuve::showMainPage(bool force)
{
    createWindow();
    // The sheet the window was made on may have gone since: the game makes its browser while
    // the login screen's sheet is up, and that sheet goes with the login screen. The window
    // shows on the sheet of the moment.
    if (CEGUI::Window* sheet = Kest::GUICompat::activeSheet(); sheet && window->getParent() != sheet) {
        // Adding the window to the new sheet also takes it off its former parent.
        sheet->addChild(window);
    }
    // The toggle: a second call without force hides the window and leaves its tabs open.
    if (window->isVisible() && !force) {
        window->hide();
        return;
    }
    window->show();
    // Must follow show(), since CEGUI does not activate a hidden window.
    window->activate();
    closeWindowStack.push_back(window->getName());
    if (pages.empty()) {
        openMainPage();
    }
    closeWindowStack.push_back(window->getName());
    // onActivated may have run before the first tab existed and found no page to focus, so the
    // focus is given again here.
    focusCurrentPage(true);
}

Chromate* Vizizozuve::getCurrentPage() const
{
    auto* tabs = dynamic_cast<CEGUI::TabControl*>(tabControl(window));
    // Without tabs there is no selected index to ask for.
    if (!tabs || tabs->getTabCount() == 0) {
        return nullptr;
    }
    CEGUI::Window* contents = tabs->getTabContentsAtIndex(tabs->getSelectedTabIndex());
    const std::string full = Kest::GUICompat::fullName(contents).c_str();
    // The key is what follows the prefix: "Vizizozuve/Tabs/page_main" gives "main". A window
    // without the prefix, or a key that is not in the map, gives null.
    const std::size_t at = full.find(kPagePrefix);
    if (at == std::string::npos) {
        return nullptr;
    }
    auto it = pages.find(full.substr(at + std::char_traits<char>::length(kPagePrefix)));
    return it == pages.end() ? nullptr : it->second.get();
}

void Vizizozuve::setTitle(const Kest::AString& title)
{
    if (!window) {
        return;
    }
    std::wstring text = getText("UI_TITLE_VIZIZOZUVE").getWString();
    text += L" - ";
    text += title.getWString();
    window->setText(toCEGUIString(Kest::AString(text)));
}

void Vizizozuve::updateStopButton(bool loaded)
{
    if (!stopButton) {
        return;
    }
    // One button serves both actions. Before the page has loaded, its hover state gets the image
    // "StopHover"; afterwards it gets "ReloadHover". onStop chooses its action by the same flag.
    const char* kind = loaded ? "Reload" : "Stop";
    for (const char* state : {"Normal", "Pushed", "Hover"}) {
        Kest::GUICompat::setProperty(stopButton, CEGUI::String(state) + "Image",
                                     CEGUI::String("set:qorDefaultSpec image:") + kind + state);
    }
}

void Vizizozuve::focusCurrentPage(bool focus)
{
    Chromate* current = getCurrentPage();
    // A tab can stand without a page object, so both are tested.
    if (!current || !current->page) {
        return;
    }
    if (focus) {
        current->page->focus();
    } else {
        current->page->unfocus();
    }
}

bool Vizizozuve::onSized(const CEGUI::EventArgs&)
{
    // Same 50 pixels as in createWindow: a window 800 wide gets a title 750 wide.
    window->setProperty("TitleWidth",
                        CEGUI::PropertyHelper<float>::toString(window->getPixelSize().d_width - 50.0f));
    for (auto& entry : pages) {
        CEGUI::Window* image = Kest::GUICompat::findWindow("Vizizozuve/Tabs/StaticImg_" + entry.first);
        if (image) {
            const CEGUI::Sizef size = image->getPixelSize();
            // Held at zero before the cast, since a negative float has no valid unsigned value.
            entry.second->resize(static_cast<unsigned>(std::max(0.0f, size.d_width)),
                                 static_cast<unsigned>(std::max(0.0f, size.d_height)));
        }
    }
    // The address box has another width: cut the address again.
    if (const Chromate* current = getCurrentPage()) {
        showAddress(current->getURL());
    }
    return true;
}

bool Vizizozuve::onTitleBarDoubleClick(const CEGUI::EventArgs&)
{
    if (!maximized) {
        // The area is saved only on the way to the large size, so the next double click finds the
        // one from before.
        savedArea = window->getArea();
        // The edges are left, top, right and bottom. In a parent of 1024 by 768 the window reaches
        // from 10, 20 to 1014, 668.
        window->setArea(
            CEGUI::URect(CEGUI::UDim(0, 10), CEGUI::UDim(0, 20), CEGUI::UDim(1, -10), CEGUI::UDim(1, -100)));
        maximized = true;
    } else {
        window->setArea(savedArea);
        maximized = false;
    }
    return true;
}

bool Vizizozuve::onActivated(const CEGUI::EventArgs&)
{
    closeWindowStack.push_back(window->getName());
    focusCurrentPage(true);
    return true;
}

bool Vizizozuve::onMouseLeaves(const CEGUI::EventArgs&)
{
    CEGUI::MouseCursor& cursor = Kest::GUICompat::context().getMouseCursor();
    // The cursor goes back to the default, so that no image shown over the browser stays with it
    // outside.
    cursor.setImage(cursor.getDefaultImage());
    return true;
}

bool Vizizozuve::onDeactivated(const CEGUI::EventArgs&)
{
    focusCurrentPage(false);
    return true;
}

bool Vizizozuve::onClose(const CEGUI::EventArgs&)
{
    window->hide();
    // A hidden window left modal would keep input from the other windows.
    window->setModalState(false);
    focusCurrentPage(false);
    return true;
}

bool Vizizozuve::onCloseTab(const CEGUI::EventArgs&)
{
    Chromate* current = getCurrentPage();
    if (!current) {
        return true;
    }
    // The map owns the page, so `current` must not be used after this line.
    pages.erase(current->getKey());
    updateCloseTabButton();
    if (pages.empty()) {
        // Closing the last tab fires the frame's own close event, so onClose and any other
        // subscriber act as if the frame's button had been pressed.
        CEGUI::WindowEventArgs args(window);
        window->fireEvent(CEGUI::FrameWindow::EventCloseClicked, args, CEGUI::FrameWindow::EventNamespace);
    } else if (auto* tabs = dynamic_cast<CEGUI::TabControl*>(tabControl(window))) {
        // Puts a remaining page in front, as the selected one has just gone.
        tabs->setSelectedTabAtIndex(0);
    }
    return true;
}

bool Vizizozuve::onHome(const CEGUI::EventArgs&)
{
    // Home loads the main address anew even when the main tab is already open.
    openMainPage();
    return true;
}

bool Vizizozuve::onForward(const CEGUI::EventArgs&)
{
    // The view is reached through two pointers that can each be null, and the button then does
    // nothing. An offset of 1 is one step forward in the history; onBackward uses -1.
    if (Chromate* current = getCurrentPage(); current && current->page && current->page->_getWebView()) {
        current->page->_getWebView()->goToHistoryOffset(1);
    }
    return true;
}

bool Vizizozuve::onBackward(const CEGUI::EventArgs&)
{
    if (Chromate* current = getCurrentPage(); current && current->page && current->page->_getWebView()) {
        current->page->_getWebView()->goToHistoryOffset(-1);
    }
    return true;
}

bool Vizizozuve::onStop(const CEGUI::EventArgs&)
{
    Chromate* current = getCurrentPage();
    if (!current || !current->page || !current->page->_getWebView()) {
        return true;
    }
    if (current->loaded) {
        current->page->_getWebView()->reload(true);
    } else {
        current->page->_getWebView()->stop();
    }
    return true;
}

void Vizizozuve::showAddress(const std::string& address)
{
    if (urlBox) {
        const CEGUI::String whole = toCEGUIString(Kest::AString(address));
        urlBox->setText(TextFit::fitted(*urlBox, whole));
        urlBox->setTooltipText(whole);
    }
}

bool Vizizozuve::onTabSelectionChanged(const CEGUI::EventArgs&)
{
    // Null also while a new tab is not yet filed in `pages`; the address, title and button then
    // stay as they were.
    Chromate* current = getCurrentPage();
    if (!current) {
        return true;
    }
    showAddress(current->getURL());
    setTitle(Kest::AString(current->getTitle()));
    updateStopButton(current->loaded);
    closeWindowStack.push_back(window->getName());
    focusCurrentPage(true);
    return true;
}

std::string Vizizozuve::passportHost()
{
    GlobalDefine* global = GlobalDefine::getSingletonPtr();
    if (!global || !global->config.isExist(kPassportServerSetting)) {
        return kDefaultPassportServer;
    }
    const PropertyValue value = global->config.get(kPassportServerSetting);
    // getString is asked only of a value of type 3; any other type, or an empty text, gives the
    // default just as a missing setting does.
    return value.type() == 3 && !value.getString().empty() ? value.getString() : kDefaultPassportServer;
}

std::string Vizizozuve::mainAddress()
{
    GlobalDefine* global = GlobalDefine::getSingletonPtr();
    // A configured address is used whole, and passportHost is not asked at all then.
    if (global && !global->browserMainPage.empty()) {
        return global->browserMainPage;
    }
    return "http://" + passportHost() + "/";
}

Vizizozuve* gameBrowser()
{
    // The source is asked on each call and nothing is kept, so callers should test the result each
    // time instead of storing it.
    return browserSource() ? browserSource()() : nullptr;
}

void setGameBrowserSource(std::function<Vizizozuve*()> source)
{
    // Setting an empty function makes gameBrowser return null again.
    browserSource() = std::move(source);
}
