/*
 * Shows the server's tactics sets in a list box and turns button clicks into save, load and delete
 * events. An entry's id is its set number and also its index in the name table, so list and table
 * are rebuilt together. A click first copies the selected id into the set acted on, then opens a
 * box; the answer to that box fires the event with the id held at that moment. The frame is found
 * or loaded once, hidden and shown again on demand, and destroyed with the view.
 */
#include "TacticsSetUI.h"

#include "GUICompat.h"
#include "InputBox.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MsgBox.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <cstdlib>

const char* const TacticsSetUI::kLayout = "TacticsSave.layout";
const char* const TacticsSetUI::kNewName = "New TacticsSet";

namespace {

const char* const kRootName = "TacticsSave";
const char* const kSelectionBrush = "qorDefault/ListboxSelectionBrush";

CEGUI::String localized(const char* id)
{
    return utf8ToCEGUIString(getText(id).getString());
}

void fire(const std::string& name, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args);
    }
}

std::vector<std::string> splitFields(const std::string& text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // At the last field the comma is npos, and substr cuts the huge count at the end of the
        // text. "a,b" gives "a" and "b", "a," gives "a" and an empty field, and an empty text
        // gives one empty field, so the result is never empty.
        fields.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

} // namespace

// The shared cell holds the view's address. Confirmation boxes keep only weak references to it,
// and the destructor clears the address, so even a handler that has already locked the cell finds
// no view.
TacticsSetUI::TacticsSetUI() : mSelf(std::make_shared<TacticsSetUI*>(this))
{
    init();
}

TacticsSetUI::~TacticsSetUI()
{
    *mSelf = nullptr;
    CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr();
    // The frame may have been destroyed before the view, so the pointer is checked with the window
    // manager before it is used.
    if (mRoot && windows && windows->isAlive(mRoot)) {
        windows->destroyWindow(mRoot);
    }
}

void TacticsSetUI::init()
{
    // A frame that is already loaded is taken over, which avoids loading a second one under the
    // same name.
    mRoot = Kest::GUICompat::findWindow(kRootName);
    if (!mRoot) {
        loadLayout(kLayout);
        mRoot = Kest::GUICompat::getWindow(kRootName);
    }
    // The frame hangs under whichever sheet is active, but must not go down with that sheet: the
    // destructor destroys it.
    mRoot->setDestroyedByParent(false);
    mRoot->setVisible(false);
    mList = dynamic_cast<CEGUI::Listbox*>(Kest::GUICompat::getWindow("TacticsSave/lstNames"));
    // The handlers use the list without checking it, so a layout with another kind of window under
    // this name stops the construction here.
    if (!mList) {
        throw std::runtime_error("TacticsSave/lstNames is no list box");
    }
    mRoot->subscribeEvent(CEGUI::Window::EventActivated, CEGUI::Event::Subscriber(&TacticsSetUI::onActivated, this));
    mRoot->subscribeEvent(CEGUI::FrameWindow::EventCloseClicked,
                          CEGUI::Event::Subscriber(&TacticsSetUI::onCloseClicked, this));
    const struct {
        const char* window;
        bool (TacticsSetUI::*slot)(const CEGUI::EventArgs&);
    } buttons[] = {{"TacticsSave/btClose", &TacticsSetUI::onCloseClicked},
                   {"TacticsSave/btSave", &TacticsSetUI::onSaveClicked},
                   {"TacticsSave/btLoad", &TacticsSetUI::onLoadClicked},
                   {"TacticsSave/btDelete", &TacticsSetUI::onDeleteClicked}};
    for (const auto& button : buttons) {
        Kest::GUICompat::getWindow(button.window)
            ->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(button.slot, this));
    }
    subscribeEvent("UI_ShowTacticsSet", &TacticsSetUI::onShow);
    subscribeEvent("UI_Tactics_Close", &TacticsSetUI::onClose);
    subscribeEvent("UI_Tactics_Set", &TacticsSetUI::onTacticsSet);
    subscribeEvent("UI_TacticsSet_saveOk", &TacticsSetUI::onSaveOk);
}

int TacticsSetUI::onShow(const std::string&, const DynamicProperty&)
{
    CEGUI::Window* sheet = Kest::GUICompat::activeSheet();
    // The frame is attached again only when the active sheet has changed since the last showing.
    if (sheet && sheet != mParent) {
        sheet->addChild(mRoot);
        mParent = sheet;
    }
    mRoot->setVisible(true);
    mRoot->activate();
    closeWindowStack.push_back(Kest::GUICompat::fullName(mRoot));
    return 0;
}

int TacticsSetUI::onClose(const std::string&, const DynamicProperty&)
{
    mRoot->setVisible(false);
    return 0;
}

bool TacticsSetUI::onActivated(const CEGUI::EventArgs&)
{
    closeWindowStack.push_back(Kest::GUICompat::fullName(mRoot));
    return true;
}

bool TacticsSetUI::onCloseClicked(const CEGUI::EventArgs&)
{
    mRoot->setVisible(false);
    return true;
}

// Rebuilds the list from the entries "1", "2" and so on, ending at the first missing number.
// "Raid,Ann" and "Duo,Bob" give the ids 1 and 2, the names "", "Raid", "Duo", "New TacticsSet",
// and a new-set entry with id 3.
int TacticsSetUI::onTacticsSet(const std::string&, const DynamicProperty& args)
{
    mList->resetList();
    mNames.clear();
    // Set numbers start at 1; the empty name at index 0 keeps each id equal to its index.
    mNames.emplace_back();
    for (unsigned i = 1;; ++i) {
        const auto entry = args.find(std::to_string(i));
        if (entry == args.end()) {
            break;
        }
        const std::vector<std::string> fields = splitFields(entry->second.getString());
        if (fields.size() < 2) {
            // A set the list cannot show ends it, before the new-set entry.
            return 1;
        }
        auto* item = new CEGUI::ListboxTextItem(utf8ToCEGUIString(fields[0] + "   " + fields[1]), i);
        item->setSelectionBrushImage(kSelectionBrush);
        mList->addItem(item);
        mNames.push_back(fields[0]);
        mList->ensureItemIsVisible(item);
    }
    // Only the listed sets are counted at this point, so the new entry gets the next free number,
    // the same as its index in the names.
    const unsigned newId = static_cast<unsigned>(mList->getItemCount()) + 1;
    auto* item = new CEGUI::ListboxTextItem(localized("UI_NEW_TACTICS_SET"), newId);
    item->setSelectionBrushImage(kSelectionBrush);
    mList->addItem(item);
    mNames.emplace_back(kNewName);
    mList->ensureItemIsVisible(item);
    // With the new entry selected, a save without a further choice goes to a new set and
    // overwrites none.
    mList->setItemSelectState(item, true);
    return 0;
}

// Without a selection the set acted on keeps its earlier value, so callers have to stop on false.
bool TacticsSetUI::takeSelection()
{
    const CEGUI::ListboxItem* selected = mList->getFirstSelectedItem();
    if (!selected) {
        return false;
    }
    mSelectedSet = static_cast<double>(selected->getID());
    return true;
}

bool TacticsSetUI::onSaveClicked(const CEGUI::EventArgs&)
{
    if (!takeSelection()) {
        return true;
    }
    const std::size_t id = static_cast<std::size_t>(mSelectedSet);
    // An id beyond the name table opens the box with an empty text.
    const std::string preset = id < mNames.size() ? mNames[id] : std::string();
    auto* box = new InputBox(getText("UI_MSGBOX_SYSTEMPROMPT"), getText("UI_INPUT_SAVE_TACTICS_SET_NAME"),
                             Kest::AString(preset));
    box->setEventName("UI_TacticsSet_saveOk");
    return true;
}

int TacticsSetUI::onSaveOk(const std::string&, const DynamicProperty& args)
{
    const auto input = args.find("input");
    DynamicProperty save;
    // The box's event brings only the text. The number is the one the latest button click stored,
    // which may be later than the click that opened this box.
    save.set("TacticsSet", PropertyValue(mSelectedSet));
    save.set("Name", PropertyValue(input != args.end() ? input->second.getString() : std::string()));
    fire("UI_TacticsSet_Save", save);
    return 0;
}

void TacticsSetUI::confirm(const char* textId, const char* eventName)
{
    auto* box = new MsgBox(getText("UI_MSGBOX_SYSTEMPROMPT"), getText(textId), 1);
    std::weak_ptr<TacticsSetUI*> cell = mSelf;
    // The handler runs after this function has returned, so it holds its own copy of the event
    // name.
    const std::string event = eventName;
    box->subscribeOK(CEGUI::SubscriberSlot([cell, event](const CEGUI::EventArgs&) {
        const std::shared_ptr<TacticsSetUI*> self = cell.lock();
        if (self && *self) {
            // The set of the last click, should another have come while the box was open.
            DynamicProperty request;
            request.set("TacticsSet", PropertyValue((*self)->mSelectedSet));
            fire(event, request);
        }
        return true;
    }));
}

bool TacticsSetUI::onLoadClicked(const CEGUI::EventArgs&)
{
    if (takeSelection()) {
        confirm("UI_CONFIRM_LOAD_TACTICS_SET", "UI_TacticsSet_Load");
    }
    return true;
}

bool TacticsSetUI::onDeleteClicked(const CEGUI::EventArgs&)
{
    if (!takeSelection()) {
        return true;
    }
    // The new-set entry is no set on the server.
    if (mSelectedSet == static_cast<double>(mList->getItemCount())) {
        // The new-set entry is last, so its id equals the item count: after two sets it has id 3
        // in a list of three.
        return true;
    }
    confirm("UI_CONFIRM_DELETE_TACTICS_SET", "UI_TacticsSet_Delete");
    return true;
}
