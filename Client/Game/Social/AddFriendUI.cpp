/*
 * Loads the add-friend layout once, fits its tabs to the relay mode and turns clicks on its
 * buttons into events for the rest of the client. The constructor finds the boxes by name and
 * subscribes the handlers; what is not found stays null, and the later steps pass over it. From
 * then on onShow prepares the dialog each time it opens, and the two send handlers read the boxes,
 * fire their request and hide it. The window stays loaded between openings until the destructor
 * takes it down.
 */
#include "AddFriendUI.h"

#include "EngineLog.h"
#include "FriendCtrl.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LayoutLoader.h"
#include "MessageFields.h"

#include <CEGUI/CEGUI.h>

const char* const AddFriendUI::kRootName = "AddFriendDialog";
const char* const AddFriendUI::kLayout = "AddFriendDialog.layout";

namespace {

// These paths must match the names in the layout. A window that is not found is skipped further
// down without a message, so a renamed one just stops working.
const char* const kTabs = "AddFriendDialog/tabAddFriend";
const char* const kPlatformTab = "AddFriendDialog/AddFriendTab/Tab 1";
const char* const kGameTab = "AddFriendDialog/AddFriendTab/Tab 2";
const char* const kName1 = "AddFriendDialog/AddFriendTab/Tab 1/txtName1";
const char* const kName2 = "AddFriendDialog/AddFriendTab/Tab 2/txtName2";
const char* const kRequest1 = "AddFriendDialog/AddFriendTab/Tab 1/txtRequestMsg1";
const char* const kRequest2 = "AddFriendDialog/AddFriendTab/Tab 2/txtRequestMsg2";
const char* const kSend1 = "AddFriendDialog/AddFriendTab/Tab 1/btnAddFriend1";
const char* const kSend2 = "AddFriendDialog/AddFriendTab/Tab 2/btnAddFriend2";

// A multi-line box keeps a closing line break of its own, which is no part of the text.
std::string textOf(const CEGUI::Window* box)
{
    // A null box reads as empty text. Only one break is taken off, and only from a multi-line box:
    // "Hi\n\n" gives "Hi\n".
    std::string text = box ? ceguiStringToUtf8(box->getText()) : std::string();
    if (dynamic_cast<const CEGUI::MultiLineEditbox*>(box) && !text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

void setText(CEGUI::Window* box, const std::string& text)
{
    if (box) {
        box->setText(utf8ToCEGUIString(text));
    }
}

void activate(CEGUI::Window* box)
{
    if (box) {
        box->activate();
    }
}

} // namespace

AddFriendUI::AddFriendUI()
{
    // Without a GUI or the layout the constructor ends before it subscribes to anything, so the
    // show event never reaches this object.
    windows = CEGUI::WindowManager::getSingletonPtr();
    if (!windows) {
        return;
    }
    root = findOrLoadDialog(kRootName, kLayout, "AddFriendUI");
    if (!root) {
        return;
    }
    root->hide();
    tabs = dynamic_cast<CEGUI::TabControl*>(Kest::GUICompat::findWindow(kTabs));
    const bool relay = FriendCtrl::relayMode();
    if (relay) {
        // The relay knows no platform friends: the platform tab goes with all it holds, and the
        // game tab is the only one, at index 0.
        if (CEGUI::Window* page = Kest::GUICompat::findWindow(kPlatformTab)) {
            // This has to come before the lookups below: name1 and request1 then stay null, and no
            // handler is tied to the platform button.
            windows->destroyWindow(page);
        }
    }
    if (tabs) {
        for (const char* name : {kPlatformTab, kGameTab}) {
            // The comparison is between pointers, which works because the loop's list holds the
            // same constant.
            CEGUI::Window* page = relay && name == kPlatformTab ? nullptr : Kest::GUICompat::findWindow(name);
            // A page that already lies inside the tab control is left alone; one that lies
            // elsewhere is moved in. The platform page goes first, which gives it index 0 and the
            // game page index 1, as onShow expects.
            if (page && page->getParent() != nullptr && !tabs->isAncestor(page)) {
                page->getParent()->removeChild(page);
                tabs->addTab(page);
            }
        }
    }
    if (!relay) {
        name1 = Kest::GUICompat::findWindow(kName1);
        request1 = Kest::GUICompat::findWindow(kRequest1);
    }
    name2 = Kest::GUICompat::findWindow(kName2);
    request2 = Kest::GUICompat::findWindow(kRequest2);
    // The layout may use either kind of edit box. A null entry fails both casts and is passed
    // over.
    for (CEGUI::Window* box : {request1, request2}) {
        if (auto* multi = dynamic_cast<CEGUI::MultiLineEditbox*>(box)) {
            multi->setMaxTextLength(kRequestLength);
        } else if (auto* single = dynamic_cast<CEGUI::Editbox*>(box)) {
            single->setMaxTextLength(kRequestLength);
        }
    }
    subscribeEvent("UI_addFriendUIShow", &AddFriendUI::onShow);
    using Kest::GUIManager;
    if (name1) {
        GUIManager::subscribeEventIfObjectExist(kSend1, CEGUI::PushButton::EventClicked,
                                                CEGUI::Event::Subscriber(&AddFriendUI::onSendPlatform, this));
    }
    GUIManager::subscribeEventIfObjectExist(kSend2, CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&AddFriendUI::onSendGame, this));
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::FrameWindow::EventCloseClicked,
                                            CEGUI::Event::Subscriber(&AddFriendUI::onClose, this));
}

AddFriendUI::~AddFriendUI()
{
    // The GUI may have destroyed the dialog already, together with the sheet it was attached to;
    // isAlive keeps it from being destroyed twice.
    if (root && windows && windows->isAlive(root)) {
        windows->destroyWindow(root);
    }
}

int AddFriendUI::onShow(const std::string&, const DynamicProperty& args)
{
    if (!root) {
        return 0;
    }
    CEGUI::Window* sheet = Kest::GUICompat::activeSheet();
    // The dialog moves only when another sheet has become active. The remembered pointer is only
    // compared, never followed, so it may outlive its sheet.
    if (sheet && sheet != attachedSheet) {
        sheet->addChild(root);
        attachedSheet = sheet;
    }
    // An entry of another type counts as no name, as getString is called only on a string.
    const bool named = args.isExist("GameFriend") && args.get("GameFriend").type() == MessageFields::String;
    const std::string name = named ? args.get("GameFriend").getString() : std::string();
    if (FriendCtrl::relayMode()) {
        setText(name2, "");
        setText(request2, "");
        root->show();
        root->activate();
        if (tabs && tabs->getTabCount() > 0) {
            tabs->setSelectedTabAtIndex(0);
        }
        activate(name2);
        setText(name2, name);
        return 0;
    }
    for (CEGUI::Window* box : {name1, name2, request1, request2}) {
        setText(box, "");
    }
    root->show();
    root->activate();
    // With a name the game tab (index 1) opens, otherwise the platform tab (index 0). The count is
    // checked first because CEGUI throws on an index out of range.
    const std::size_t index = named ? 1 : 0;
    if (tabs && tabs->getTabCount() > index) {
        tabs->setSelectedTabAtIndex(index);
    }
    if (named) {
        activate(name2);
        setText(name2, name);
    } else {
        activate(name1);
    }
    return 0;
}

bool AddFriendUI::onSendPlatform(const CEGUI::EventArgs&)
{
    DynamicProperty request;
    request.set("name", PropertyValue(textOf(name1)));
    request.set("msg", PropertyValue(textOf(request1)));
    EventManager::getSingleton().fireEvent("UI_addNexFriend", request);
    if (root) {
        // Hiding leaves the texts in the boxes; the next onShow clears them.
        root->hide();
    }
    return true;
}

bool AddFriendUI::onSendGame(const CEGUI::EventArgs&)
{
    DynamicProperty request;
    request.set("name", PropertyValue(textOf(name2)));
    request.set("msg", PropertyValue(textOf(request2)));
    EventManager::getSingleton().fireEvent("UI_addGameFriend", request);
    if (root) {
        root->hide();
    }
    return true;
}

// CEGUI's frame window only reports the click on its close button, so the hiding is done here.
bool AddFriendUI::onClose(const CEGUI::EventArgs&)
{
    if (root) {
        root->hide();
    }
    return true;
}
