/*
 * Runs one tab of the chat window: its page and list box, the channels it listens to, its channel
 * dialog and its record in the account's settings. A published line comes in through onChatLine,
 * is cut and trimmed by addRow, and waits in a queue until the glyphs it needs are ready; then
 * insertRow puts it into the list. The list's rows and the line records in "rows" are two parallel
 * sequences that must grow and shrink together, because a click finds its record by index. Two
 * flags steer the view: "following" says that it sticks to the newest row, and "fitting" silences
 * the size and scroll handlers while the tab itself moves the list. A tab without channels opens
 * the dialog first and subscribes only once the dialog is confirmed.
 */
#include "ChatTab.h"

#include "ChatUI.h"
#include "GUICompat.h"
#include "GlobalDefine.h"
#include "GlyphPages.h"
#include "LayoutLoader.h"
#include "ListItems.h"
#include "LocalizedText.h"
#include "Marshaling.h"
#include "MessageFields.h"
#include "MsgBox.h"
#include "RightClickMenu.h"
#include "SceneNeighbours.h"
#include "TextHelpers.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>
#include <OgreLogManager.h>
#include <OgreRoot.h>

#include <cstdint>

#include <cmath>

namespace {

// The tab whose channels the open channel dialog sets; the dialog is one window by name.
ChatTab* dialogTab = nullptr;

const char* const kDialogRoot = "SelectChatRoot";

void fire(const std::string& eventName, const DynamicProperty& args)
{
    EventManager::getSingleton().fireEvent(eventName, args);
}

CEGUI::Window* find(const char* name)
{
    return Kest::GUICompat::findWindow(name);
}

// Flags are stored as text; decodeChatTabs takes exactly "1" as set and anything else as not set.
std::string flag(bool on)
{
    return on ? "1" : "0";
}

std::string numberText(int n)
{
    return std::to_string(n);
}

void logLine(const std::string& text)
{
    if (Ogre::LogManager::getSingletonPtr()) {
        Ogre::LogManager::getSingleton().logMessage(text);
    }
}

// The stored "Tabs" of the account; empty when there are none, or when the value is not a
// text (the settings loader puts the default in place, but a bag edited in memory may not).
std::string storedTabs()
{
    GlobalDefine* global = GlobalDefine::getSingletonPtr();
    if (!global || !global->roleConfig.isExist("Tabs")) {
        return std::string();
    }
    const PropertyValue& value = global->roleConfig.get("Tabs");
    if (value.type() != MessageFields::String) {
        logLine("Chat tabs: the setting \"Tabs\" is no text; ignored");
        return std::string();
    }
    return value.getString();
}

// This replaces the whole setting, so a caller must pass all the tabs to be kept and not just the
// changed one.
void storeTabs(const std::map<std::string, ChatTabInfo>& tabs)
{
    if (GlobalDefine* global = GlobalDefine::getSingletonPtr()) {
        global->roleConfig.set("Tabs", PropertyValue(encodeChatTabs(tabs)));
    }
}

// The stored tabs, or none with a log line when the value is damaged: a damaged value is
// then replaced by the next save instead of stopping every save after it.
std::map<std::string, ChatTabInfo> readStoredTabs()
{
    const std::string stored = storedTabs();
    // An empty setting means that there are no tabs and is not damage, so it does not reach the
    // decoder or the log.
    if (stored.empty()) {
        return {};
    }
    try {
        return decodeChatTabs(stored);
    } catch (...) {
        logLine("Chat tabs: the setting \"Tabs\" cannot be read; ignored");
        return {};
    }
}

} // namespace

// The value is nested: the outer map leads from a tab's name to a string, and that string is
// itself a packed map of field names to texts. Errors from unpacking pass through to the caller;
// readStoredTabs catches them.
std::map<std::string, ChatTabInfo> decodeChatTabs(const std::string& stored)
{
    std::map<std::string, ChatTabInfo> tabs;
    std::map<PropertyValue, PropertyValue> outer;
    unmarshalingMap(stored, outer);
    for (const auto& entry : outer) {
        std::map<PropertyValue, PropertyValue> fields;
        unmarshalingMap(entry.second.getString(), fields);
        // A field that the record lacks reads as empty text, which means off for a channel and
        // none for the private room, so an incomplete record still loads.
        const auto field = [&fields](const char* key) {
            auto it = fields.find(PropertyValue(key));
            return it == fields.end() ? std::string() : it->second.getString();
        };
        ChatTabInfo info;
        info.name = entry.first.getString();
        info.scene = field("sceneRoom") == "1";
        info.party = field("partyRoom") == "1";
        info.army = field("armyRoom") == "1";
        info.unionRoom = field("unionRoom") == "1";
        info.battleLog = field("battlelog") == "1";
        info.privateRoom = field("privateRoom");
        tabs[info.name] = info;
    }
    return tabs;
}

// The mirror of decodeChatTabs: the field names must match the ones read there. The tab's name is
// not in the record, only in the outer key.
std::string encodeChatTabs(const std::map<std::string, ChatTabInfo>& tabs)
{
    std::map<PropertyValue, PropertyValue> outer;
    for (const auto& tab : tabs) {
        const ChatTabInfo& info = tab.second;
        std::map<PropertyValue, PropertyValue> fields = {
            {PropertyValue("sceneRoom"), PropertyValue(flag(info.scene))},
            {PropertyValue("partyRoom"), PropertyValue(flag(info.party))},
            {PropertyValue("armyRoom"), PropertyValue(flag(info.army))},
            {PropertyValue("unionRoom"), PropertyValue(flag(info.unionRoom))},
            {PropertyValue("battlelog"), PropertyValue(flag(info.battleLog))},
            {PropertyValue("privateRoom"), PropertyValue(info.privateRoom)},
        };
        std::string record;
        marshal(fields, record);
        outer[PropertyValue(tab.first)] = PropertyValue(record);
    }
    std::string out;
    marshal(outer, out);
    return out;
}

ChatTab::~ChatTab()
{
    // The dialog's buttons call into this tab, so the dialog must not outlive it.
    if (dialogTab == this) {
        closeDialog();
    }
    // The id is the one that subscribeChannels gave the item, "p-lobby" for the room "lobby". A
    // tab that build turned down for its title has a record but no pane; the test keeps it from
    // removing the item of the tab that is really there.
    if (!info.privateRoom.empty() && pane) {
        DynamicProperty item;
        item.set("id", PropertyValue("p-" + info.privateRoom));
        fire("UI_DelChannelItem", item);
    }
    if (list) {
        list->resetList();
        windows->destroyWindow(list);
        // The pane may still tell of its size while it goes: there is no list to fit then.
        list = nullptr;
    }
    if (pane) {
        // The page leaves the tab control before its window is destroyed, so the control does not
        // keep a page that is gone.
        if (tabs) {
            tabs->removeTab(pane->getName());
        }
        windows->destroyWindow(pane);
    }
}

bool ChatTab::titleTaken(const std::string& title) const
{
    if (!tabs) {
        return false;
    }
    for (std::size_t i = 0; i < tabs->getTabCount(); ++i) {
        CEGUI::Window* page = tabs->getTabContentsAtIndex(i);
        // The tab's own page does not count, so the dialog can be confirmed with the title the tab
        // already has.
        if (page != pane && ceguiStringToUtf8(page->getText()) == title) {
            return true;
        }
    }
    return false;
}

// Returns false before any window is made when the tab control is missing or the title is in use.
// True does not mean that the tab is ready to receive: without channels it still waits for its
// dialog.
bool ChatTab::build(int tabNumber, ChatUI* chat, ChatTabInfo record)
{
    number = tabNumber;
    owner = chat;
    info = record;
    windows = CEGUI::WindowManager::getSingletonPtr();
    tabs = dynamic_cast<CEGUI::TabControl*>(find("ChatRoot/Chat"));
    if (!tabs || titleTaken(info.name)) {
        return false;
    }
    if (info.name.empty()) {
        // Tab number 5 without a title becomes "NewTab5".
        info.name = "NewTab" + numberText(number);
    }
    // The tab's number goes into both window names, which keeps the windows of different tabs
    // apart when they are looked up by name.
    pane = Kest::GUICompat::createWindow("DefaultWindow", "ChatRoot/Chat" + numberText(number));
    pane->setText(utf8ToCEGUIString(info.name));
    tabs->addTab(pane);
    list = static_cast<CEGUI::Listbox*>(
        Kest::GUICompat::createWindow("Skined/ChatListbox", "ChatRoot/Chat/list" + numberText(number), pane));
    Kest::GUICompat::setProperty(list, "UnifiedMaxSize", "{{1,0},{1,0}}");
    Kest::GUICompat::setProperty(list, "UnifiedAreaRect", "{{0,0},{0,0},{1,0},{1,0}}");
    pane->setMousePassThroughEnabled(true);
    list->setMousePassThroughEnabled(true);
    list->subscribeEvent(CEGUI::Window::EventSized, CEGUI::Event::Subscriber(&ChatTab::onListSized, this));
    list->getVertScrollbar()->subscribeEvent(CEGUI::Scrollbar::EventScrollPositionChanged,
                                             CEGUI::Event::Subscriber(&ChatTab::onListScrolled, this));

    list->subscribeEvent(CEGUI::Window::EventMouseClick, CEGUI::Event::Subscriber(&ChatTab::onListClicked, this));
    list->subscribeEvent(CEGUI::Window::EventMouseEntersArea, CEGUI::Event::Subscriber(&ChatTab::onListHover, this));
    list->subscribeEvent(CEGUI::Window::EventMouseLeavesArea, CEGUI::Event::Subscriber(&ChatTab::onListHover, this));
    // The list reports its update regularly, and this is what brings in waiting rows when no new
    // line arrives to push them.
    list->subscribeEvent(CEGUI::Window::EventUpdated,
                         CEGUI::Event::Subscriber(&ChatTab::onListUpdated, this));
    // The button exists only once the page has been added, so this has to come after addTab.
    if (CEGUI::Window* button = owner ? owner->tabButton(pane) : nullptr) {
        button->subscribeEvent(CEGUI::Window::EventMouseClick,
                               CEGUI::Event::Subscriber(&ChatUI::onTabButtonClicked, owner));
    }

    // A restored tab already has its channels and starts at once. For a new one onDialogOK does
    // the subscribing and saving later.
    if (info.hasChannel()) {
        subscribeChannels();
        saveToSettings();
    } else {
        openDialog();
    }
    maxRows = kMaxRows;
    return true;
}

void ChatTab::subscribeChannels()
{
    if (info.battleLog) {
        subscribeEvent("LOGIC_BattleRecordMsg", &ChatTab::onChatLine);
    }
    if (info.scene) {
        subscribeEvent("LOGIC_SceneRoomMsg", &ChatTab::onChatLine);
    }
    if (info.party) {
        subscribeEvent("LOGIC_PartyRoomMsg", &ChatTab::onChatLine);
    }
    if (info.army) {
        subscribeEvent("LOGIC_ArmyRoomMsg", &ChatTab::onChatLine);
    }
    if (info.unionRoom) {
        subscribeEvent("LOGIC_UnionRoomMsg", &ChatTab::onChatLine);
    }
    // A private room also gets an entry in the channel chooser, under an id that the destructor
    // uses to take it out again. Its lines have a handler of their own because they can mark the
    // tab as unread.
    if (!info.privateRoom.empty()) {
        subscribeEvent("LOGIC_PrivateRoomMsg_" + info.privateRoom, &ChatTab::onPrivateRoomLine);
        DynamicProperty item;
        item.set("text", PropertyValue(info.privateRoom));
        item.set("id", PropertyValue("p-" + info.privateRoom));
        fire("UI_AddChannelItem", item);
    }
    // Whispers and global lines go to the tab whatever its record says.
    subscribeEvent("LOGIC_WhisperChatMsg", &ChatTab::onChatLine);
    subscribeEvent("LOGIC_GlobalChatMsg", &ChatTab::onChatLine);
}

void ChatTab::setFont(const std::string& fontName)
{
    // A font that the GUI does not know is ignored, and the list keeps the one it has.
    if (list && CEGUI::FontManager::getSingleton().isDefined(fontName)) {
        list->setFont(fontName);
    }
}

std::string ChatTab::rowText(const std::string& line)
{
    std::string shown = capCharacters(line, kMaxRowChars);
    // The cut can only shorten the text, so equal byte sizes mean that nothing was removed. Only a
    // line that was cut can end in the middle of a tag and need the repair below.
    if (shown.size() == line.size()) {
        return shown;
    }
    trimCutMarkup(shown);
    return shown;
}

void ChatTab::addRow(const std::string& text, const ChatLineInfo& lineInfo)
{
    // trimSpaces gives a text of spaces back whole.
    const std::string trimmed = trimSpaces(rowText(text));
    // A line with nothing but spaces makes no row.
    if (trimmed.find_first_not_of(' ') == std::string::npos || !list) {
        return;
    }
    waiting.emplace_back(trimmed, lineInfo);
    // A full list drops its oldest row for each new one: a line that would go before it is
    // shown goes now.
    if (waiting.size() > maxRows) {
        waiting.pop_front();
    }
    // If the glyphs are there already, the row shows at once and does not wait for the list's next
    // update.
    showWaitingRows();
}

bool ChatTab::onListUpdated(const CEGUI::EventArgs&)
{
    showWaitingRows();
    // False leaves the event unhandled, so other subscribers still see it.
    return false;
}

// Rows go in strictly in the order they arrived. The first one whose glyphs are not ready holds
// back all behind it, even those that could be drawn.
void ChatTab::showWaitingRows()
{
    while (!waiting.empty() && list) {
        const CEGUI::Font* font = list->getFont();
        if (font && !GlyphPages::shared().ready(*font, utf8ToCEGUIString(waiting.front().first))) {
            return;
        }
        // insertRow gets references into the front entry, so the entry may only be popped
        // afterwards.
        insertRow(waiting.front().first, waiting.front().second);
        waiting.pop_front();
    }
}

void ChatTab::insertRow(const std::string& trimmed, const ChatLineInfo& lineInfo)
{
    // Every row of the list is one of ours.
    CEGUI::ListboxTextItem* row = nullptr;
    bool dropped = false;
    // A full list does not make a new item: the oldest row is taken out, given the new text and
    // added again at the end.
    if (list->getItemCount() >= maxRows) {
        row = static_cast<CEGUI::ListboxTextItem*>(list->getListboxItemFromIndex(0));
        // The list deletes auto-deleted items when they are removed. The flag is off just for the
        // removal and then on again, so that the list frees the row later.
        row->setAutoDeleted(false);
        list->removeItem(row);
        row->setAutoDeleted(true);
        // The recycled row may have lost its markup parsing to the error case below, and the new
        // text deserves a fresh try.
        row->setTextParsingEnabled(true);
        row->setText(utf8ToCEGUIString(trimmed));
        // The record of the removed row goes with it. Together with the push_back below this keeps
        // record i the one that belongs to list row i.
        rows.pop_front();
        dropped = true;
    } else {
        row = new CEGUI::ListboxWordWrapItem(utf8ToCEGUIString(trimmed));
    }
    rows.push_back(lineInfo);
    CEGUI::Scrollbar* bar = list->getVertScrollbar();
    // This must be read before the row is added. With a document of 500, a page of 200 and the
    // position at 300 the view is at the bottom; a new row of 20 moves the bottom to 320, and the
    // same position would no longer count. The second test covers a list that is not full: a
    // document of 100 on a page of 200 gives -100, which the position 0 does not equal.
    const bool atBottom = bar->getScrollPosition() == bar->getDocumentSize() - bar->getPageSize() ||
                          (!bar->isVisible() && bar->getScrollPosition() == 0.0f);
    try {
        list->addItem(row);
    } catch (const CEGUI::Exception& e) {
        // Markup that the GUI cannot draw (a server's line that names a font or an image it
        // does not have) would throw again in every frame that shows the row: the row shows
        // its text as written instead. The row is in the list already, only not measured.
        // A flood of such lines logs at its 1st, 10th, 100th... row.
        static std::uint64_t unreadable = 0;
        ++unreadable;
        std::uint64_t mark = 1;
        // The mark climbs to the first power of ten that is not below the count. At 7 it ends at
        // 10 and nothing is logged; at 10 it ends at 10 and the line is written.
        while (mark < unreadable) {
            mark *= 10;
        }
        if (mark == unreadable) {
            logLine("Chat row shown without its markup (" + std::to_string(unreadable) +
                    " so far): " + std::string(e.getMessage().c_str()).substr(0, 400));
        }
        // Parsing has to be off before the list measures its rows again, or the same markup would
        // throw a second time.
        row->setTextParsingEnabled(false);
        list->handleUpdatedItemData();
    }
    if (atBottom) {
        list->ensureItemIsVisible(row);
        showWholeRows();
    } else if (dropped) {
        bar->setScrollPosition(bar->getScrollPosition() - row->getPixelSize().d_height);
    }
}

// Moves and resizes the list so that whole rows fill the pane from the bottom up, then scrolls to
// the end. Called after a new row while the view is at the bottom, and after a size change while
// it follows.
void ChatTab::showWholeRows()
{
    const std::size_t count = list->getItemCount();
    if (count == 0) {
        return;
    }
    // Moving the list and its scroll bar fires the very events that onListSized and onListScrolled
    // listen to. Without the flag they would call back into this method or change "following"
    // halfway through.
    fitting = true;
    // The scroll bars as the list's size stands: a row's height depends on the width left
    // beside the bar.
    list->handleUpdatedItemData();
    // The rows that fit the pane, newest first; the space left over above them goes above the
    // list, or the oldest row in view would show cut in half under the tabs.
    const float paneHeight = pane->getPixelSize().d_height;
    // What the list's own frame takes from its height; rows can only use the rest of the pane.
    const float frame = list->getPixelSize().d_height - list->getListRenderArea().getHeight();
    const float room = paneHeight - frame;
    float rowsHeight = 0.0f;
    float gap = 0.0f;
    // With room for 100 and rows of 30, three rows take 90, the fourth does not fit, and the gap
    // is 10. With rows of 30.4 the rest is 8.8 and the gap 9. If all the rows fit, the gap stays
    // 0.
    for (std::size_t i = count; i-- > 0;) {
        const float height = list->getListboxItemFromIndex(i)->getPixelSize().d_height;
        if (rowsHeight + height > room) {
            // Whole pixels, and never room for a sliver of the row above.
            gap = std::ceil(room - rowsHeight);
            break;
        }
        rowsHeight += height;
    }
    if (list->getYPosition() != CEGUI::UDim(0.0f, gap)) {
        list->setYPosition(CEGUI::UDim(0.0f, gap));
        // The height shrinks by as much as the top moves down, so the bottom edge stays where it
        // was. The rows are measured again afterwards because the page size has changed.
        list->setHeight(CEGUI::UDim(1.0f, -gap));
        list->handleUpdatedItemData();
    }
    // The view's bottom at the last row's: where the rows' heights leave a part of a pixel, it
    // is the last row's lowest that goes, not the top row's.
    CEGUI::Scrollbar* bar = list->getVertScrollbar();
    bar->setScrollPosition(bar->getDocumentSize() - bar->getPageSize());
    // The scroll handler is silenced here, so the flag has to be set by hand.
    following = true;
    fitting = false;
}

bool ChatTab::onListSized(const CEGUI::EventArgs&)
{
    // The chat was made taller or shorter: the view still follows the newest row.
    if (list && following && !fitting) {
        showWholeRows();
    }
    return true;
}

bool ChatTab::onListScrolled(const CEGUI::EventArgs&)
{
    if (list && !fitting) {
        const CEGUI::Scrollbar* bar = list->getVertScrollbar();
        // One pixel of tolerance absorbs fractions: with the bottom at 320, a position of 319.5
        // still follows the newest row, while 300 means that the reader has scrolled up.
        following = bar->getScrollPosition() >= bar->getDocumentSize() - bar->getPageSize() - 1.0f;
    }
    return true;
}

// Only the message is required. A field that is absent leaves the record's default in place, so a
// bare text still makes a row, just one that may offer no menu.
int ChatTab::onChatLine(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args,
                               {{"message", MessageFields::String}, {"name", MessageFields::String, true},
                                {"id", MessageFields::Number, true}, {"link", MessageFields::String, true},
                                {"type", MessageFields::String, true}})) {
        return 0;
    }
    ChatLineInfo line;
    if (args.isExist("id")) {
        line.id = MessageFields::number(args, "id");
    }
    if (args.isExist("name")) {
        line.name = args.get("name").getString();
    }
    if (args.isExist("link")) {
        line.link = args.get("link").getString();
    }
    if (args.isExist("type")) {
        line.type = args.get("type").getString();
    }
    addRow(args.get("message").getString(), line);
    return 0;
}

int ChatTab::onPrivateRoomLine(const std::string& name, const DynamicProperty& args)
{
    onChatLine(name, args);
    // The red title marks unread lines while another tab is in front. Only the page's text
    // changes; info.name stays plain, so the dialog and the settings do not pick up the colour
    // tag.
    if (tabs && pane && !tabs->isTabContentsSelected(pane)) {
        pane->setText(utf8ToCEGUIString("[colour='FFFF0000']" + info.name));
    }
    return 0;
}

bool ChatTab::onListHover(const CEGUI::EventArgs&)
{
    return true;
}

bool ChatTab::onListClicked(const CEGUI::EventArgs& args)
{
    const CEGUI::MouseEventArgs& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    CEGUI::ListboxItem* row = list->getItemAtPoint(mouse.position);
    if (!row) {
        return true;
    }
    if (mouse.button == CEGUI::LeftButton) {
        DynamicProperty input;
        input.set("text", PropertyValue(ceguiStringToUtf8(row->getText())));
        fire("UI_SetInputChat", input);
    } else if (mouse.button == CEGUI::RightButton) {
        const std::size_t index = list->getItemIndex(row);
        // Guards the lookup in case the list should hold a row without a record.
        if (index >= rows.size()) {
            return true;
        }
        const ChatLineInfo& line = rows[index];
        RightClickMenu* menu = RightClickMenu::getSingletonPtr();
        if (line.type == "Game") {
            const SceneNeighbours& neighbours = sceneNeighbours();
            if (neighbours.buildPlayerMenu) {
                // 0x1FF is CharacterCommonMenu's kAllRows. The builder only fills the shared menu;
                // showing it is left to the popup call below.
                neighbours.buildPlayerMenu(line.name, 0x1FF, "CharacterCommonMenu", line.id);
            }
            if (menu) {
                menu->popup(mouse);
            }
        } else if (line.type == "NEXBN" && menu) {
            menu->beginMenu("NexWhisperMenu", false);
            menu->addItem(getText("UI_WHISPER_NEX_FRIEND").toUtf8(), "UI_Whisper_NEX_Firend", "");
            menu->addItem(getText("UI_CHAR_NEX_INFO").toUtf8(), "UI_Char_Nex_Info", "");
            // The context starts empty so that nothing from a previously shown menu reaches the
            // handlers of these rows.
            menu->context = DynamicProperty();
            menu->context.set("NexName", PropertyValue(line.name));
            menu->popup(mouse);
        }
    }
    return true;
}

void ChatTab::openDialog()
{
    if (dialogTab && dialogTab != this) {
        // One dialog window: the tab that had it open before gives it up.
        dialogTab->closeDialog();
    }
    // The dialog is reused if a window of that name exists and loaded from its layout otherwise.
    dialog = find(kDialogRoot);
    if (!dialog) {
        dialog = loadLayout("SelectChat.layout");
        // The frame's windows go by "SelectChat/..." as well as by their path from the root.
        if (CEGUI::Window* frame = find("SelectChatRoot/SelectChat")) {
            Kest::GUICompat::registerWindowTree(frame);
        }
    }
    if (CEGUI::Window* parent = ChatUI::chatParent()) {
        if (dialog->getParent() != parent) {
            parent->addChild(dialog);
        }
    }
    dialogTab = this;
    CEGUI::Editbox* name = dynamic_cast<CEGUI::Editbox*>(find("SelectChat/txtNewTabName"));
    CEGUI::Editbox* room = dynamic_cast<CEGUI::Editbox*>(find("SelectChat/txtRoomName"));
    CEGUI::Window* ok = find("SelectChat/btnOK");
    CEGUI::Window* frame = find("SelectChat");
    if (!name || !room || !ok || !frame) {
        logLine("Chat tabs: the channel dialog lacks its windows");
        return;
    }
    name->setMaxTextLength(8);
    name->setText(utf8ToCEGUIString(info.name));
    room->setMaxTextLength(16);
    // Both subscriptions hold a pointer to this tab. They end with the window, which is why
    // closeDialog destroys the dialog and does not just hide it.
    ok->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(&ChatTab::onDialogOK, this));
    frame->subscribeEvent(CEGUI::FrameWindow::EventCloseClicked, CEGUI::Event::Subscriber(&ChatTab::onDialogClose, this));
    dialog->show();
    dialog->activate();
}

void ChatTab::closeDialog()
{
    if (dialog) {
        dialog->hide();
        windows->destroyWindow(dialog);
        dialog = nullptr;
    }
    // The shared pointer is cleared only by the tab that holds it, so closing one tab's dialog
    // does not take away another's claim.
    if (dialogTab == this) {
        dialogTab = nullptr;
    }
}

// Returns false so that onDialogOK can end with it. The dialog stays open and the player can
// correct the entry.
bool ChatTab::showError(const char* textId)
{
    new MsgBox(getText("UI_MSGBOX_ERRTILE"), getText(textId), 0);
    return false;
}

bool ChatTab::onDialogOK(const CEGUI::EventArgs&)
{
    // A box that the layout lacks counts as not ticked.
    const auto checked = [](const char* box) {
        CEGUI::ToggleButton* button = dynamic_cast<CEGUI::ToggleButton*>(find(box));
        return button && button->isSelected();
    };
    if (!find("SelectChat/txtRoomName") || !find("SelectChat/txtNewTabName")) {
        return true;
    }
    // The boxes can only add channels: one that the tab already has stays on, ticked or not.
    info.scene = info.scene || checked("SelectChat/chkScene");
    info.party = info.party || checked("SelectChat/chkParty");
    info.army = info.army || checked("SelectChat/chkArmy");
    info.unionRoom = info.unionRoom || checked("SelectChat/chkUnion");
    if (checked("SelectChat/chkPrivate")) {
        info.privateRoom = ceguiStringToUtf8(find("SelectChat/txtRoomName")->getText());
        if (info.privateRoom.empty()) {
            return showError("UI_CHAT_MSGBOX_NOROOMNAME");
        }
    } else if (!info.hasChannel()) {
        return showError("UI_CHAT_MSGBOX_ATLASTSELONE");
    }
    const std::string title = ceguiStringToUtf8(find("SelectChat/txtNewTabName")->getText());
    if (title.empty()) {
        return showError("UI_CHAT_MSGBOX_NOTABNAME");
    }
    if (titleTaken(title)) {
        return showError("UI_CHAT_MSGBOX_SAMENAME");
    }
    // The name changes only after all the checks, and before saveToSettings, which files the
    // record under it.
    info.name = title;
    pane->setText(utf8ToCEGUIString(title));
    subscribeChannels();
    closeDialog();
    saveToSettings();
    return true;
}

// Closing the dialog without confirming gives up the whole tab, not only the choice of channels.
bool ChatTab::onDialogClose(const CEGUI::EventArgs&)
{
    closeDialog();
    DynamicProperty close;
    close.set("Tabid", PropertyValue(static_cast<std::int64_t>(number)));
    // The chat window deletes this tab here: nothing of it may be touched after the firing.
    fire("UI_ChatTab_Close", close);
    return true;
}

void ChatTab::saveToSettings() const
{
    // The tabs numbered 0 and 1 are not kept in the settings; removeFromSettings skips them in the
    // same way.
    if (number == 0 || number == 1) {
        return;
    }
    // The stored tabs are read again and only this one is replaced, so the records of the others
    // survive. A record of the same name is overwritten.
    std::map<std::string, ChatTabInfo> stored = readStoredTabs();
    stored[info.name] = info;
    storeTabs(stored);
}

void ChatTab::removeFromSettings() const
{
    if (number == 0 || number == 1 || storedTabs().empty()) {
        return;
    }
    std::map<std::string, ChatTabInfo> stored = readStoredTabs();
    // The setting is written back only if a record really went. A damaged value reads as no tabs,
    // so nothing is erased and it stays as it is until the next save.
    if (stored.erase(info.name) > 0) {
        storeTabs(stored);
    }
}
