/*
 * Shows the blacklist as text rows and turns the two buttons into requests to BlackList. The
 * buttons change no row themselves: they lead to "UI_insertToBlackList" and "UI_delFromBlackList",
 * and rows change when BlackList answers with its own events. The whole list is read directly from
 * the BlackList object, while single changes carry the name in their arguments.
 */
#include "BlackListUI.h"

#include "GUICompat.h"
#include "GUIManager.h"
#include "InputBox.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MsgBox.h"
#include "ObjectHandles.h"

#include <CEGUI/CEGUI.h>

#include <cstdint>

namespace {

const char* const kTab = "MailDialog/tabBlacklist";
const char* const kList = "MailDialog/tabBlacklist/lstBlacklist";
const char* const kAdd = "MailDialog/tabBlacklist/btnAddBlackList";
const char* const kDelete = "MailDialog/tabBlacklist/btnDelBlackList";

} // namespace

BlackListUI::BlackListUI(const BlackList* names) : blackList(names)
{
    tab = Kest::GUICompat::findWindow(kTab);
    if (!tab) {
        return;
    }
    // Null when the window is missing or is no Listbox; the event handlers test for it, and addRow
    // relies on them having done so.
    list = dynamic_cast<CEGUI::Listbox*>(Kest::GUICompat::findWindow(kList));
    using Kest::GUIManager;
    GUIManager::subscribeEventIfObjectExist(kAdd, CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&BlackListUI::onAddClicked, this));
    GUIManager::subscribeEventIfObjectExist(kDelete, CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&BlackListUI::onDeleteClicked, this));
    subscribeEvent("UI_addAllBlackList", &BlackListUI::onAddAll);
    subscribeEvent("UI_insertToBlackListUI", &BlackListUI::onInsert);
    subscribeEvent("UI_delFromBlackListUI", &BlackListUI::onRemove);
}

BlackListUI::~BlackListUI()
{
    CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr();
    // The tab may have been destroyed along with its dialog, so it is destroyed here only if the
    // window manager still knows it.
    if (tab && windows && windows->isAlive(tab)) {
        windows->destroyWindow(tab);
    }
}

bool BlackListUI::addRow(const std::string& name)
{
    // An empty name gets no row but counts as success, so that onAddAll goes on to the names after
    // it.
    if (name.empty()) {
        return true;
    }
    // The test comes before the row is made: the 256th name still fits, the 257th brings the
    // notice and is refused.
    if (list->getItemCount() >= kMaxRows) {
        new MsgBox(getText("UI_MSGBOX_SYSTEMPROMPT"), getText("UI_BLACKLIST_FULL"), 0);
        return false;
    }
    auto* row = new CEGUI::ListboxTextItem(utf8ToCEGUIString(name));
    // A name is shown as it is written: brackets in it are no markup.
    row->setTextParsingEnabled(false);
    row->setSelectionBrushImage("qorDefault/ListboxSelectionBrush");
    // The list takes the row over here. It must be in the list before it can be scrolled into
    // view.
    list->addItem(row);
    list->ensureItemIsVisible(row);
    return true;
}

int BlackListUI::onAddAll(const std::string& name, const DynamicProperty& args)
{
    if (!list || !MessageFields::accept(name, args, {{"blacklist", MessageFields::Int}})) {
        return 0;
    }
    // The handle is only compared, never turned into a pointer; the names are then read through
    // blackList, which this object was given.
    if (!blackList ||
        args.get("blacklist").getInteger() != ObjectHandles::of(&blackList->getNames())) {
        MessageFields::logDropped(name, args, "the names are not the game's blacklist");
        return 0;
    }
    // A whole list replaces the rows: a second one must not show every name twice.
    list->resetList();
    for (const std::string& blocked : blackList->getNames()) {
        // Past the limit one notice is enough.
        if (!addRow(blocked)) {
            break;
        }
    }
    return 0;
}

int BlackListUI::onInsert(const std::string& name, const DynamicProperty& args)
{
    if (list && MessageFields::accept(name, args, {{"1", MessageFields::String}})) {
        // The result is not needed: addRow has already told the player about a full list. The name
        // stays blocked in BlackList even without a row.
        addRow(args.get("1").getString());
    }
    return 0;
}

int BlackListUI::onRemove(const std::string& name, const DynamicProperty& args)
{
    if (!list || !MessageFields::accept(name, args, {{"name", MessageFields::String}})) {
        return 0;
    }
    // Converted just as in addRow, so that the texts compare equal.
    const CEGUI::String removed = utf8ToCEGUIString(args.get("name").getString());
    for (std::size_t i = 0; i < list->getItemCount(); ++i) {
        CEGUI::ListboxItem* row = list->getListboxItemFromIndex(i);
        if (row->getText() == removed) {
            list->removeItem(row);
            // The set holds a name once, so one row is enough; the removed row must not be touched
            // again.
            break;
        }
    }
    return 0;
}

bool BlackListUI::onAddClicked(const CEGUI::EventArgs&)
{
    auto* box = new InputBox(getText("UI_FRIEND_ADDBLACKLIST"), getText("UI_INPUT_A_NAME"), Kest::AString(""));
    // BlackList::onInsert listens to this event and expects the name under "input".
    box->setEventName("UI_insertToBlackList");
    return true;
}

bool BlackListUI::onDeleteClicked(const CEGUI::EventArgs&)
{
    CEGUI::ListboxItem* selected = list ? list->getFirstSelectedItem() : nullptr;
    if (selected) {
        DynamicProperty removal;
        // The row's text is the name itself, converted back to UTF-8, as BlackList compares it
        // with its own strings. The row stays until "UI_delFromBlackListUI" comes back.
        removal.set("name", PropertyValue(ceguiStringToUtf8(selected->getText())));
        EventManager::getSingleton().fireEvent("UI_delFromBlackList", removal);
    }
    return true;
}
