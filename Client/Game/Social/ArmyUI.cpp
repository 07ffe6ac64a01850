/*
 * Builds the army dialog from its layout on first need and keeps it in step with events. The
 * handlers are subscribed before any window exists, so each one that touches the window checks for
 * it first. A role update that names an army loads the layout, sets the rank and places the union
 * page; member events then fill and change the rows. The rows live twice: the list holds the
 * items, mRows finds them by role id and owns the data they point to, so both must change
 * together. Clicks end in events or boxes, not in direct calls to the controller.
 */
#include "ArmyUI.h"

#include "BrowserAddress.h"
#include "CharacterCommonMenu.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "InputBox.h"
#include "ItemHelper.h"
#include "LayoutLoader.h"
#include "ListItems.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MsgBox.h"
#include "RightClickMenu.h"
#include "SocialText.h"
#include "URI2Imageset.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>

#include <exception>

using MessageFields::Number;
using MessageFields::String;

const char* const ArmyUI::kRootName = "ArmyDialog";
const char* const ArmyUI::kLayout = "ArmyDialog.layout";
const char* const ArmyUI::kMenuId = "ArmyMenu";

namespace {

const char* const kPage = "ArmyDialog/Page";
const char* const kArmyTab = "ArmyDialog/tabArmy";
const char* const kUnionTab = "ArmyDialog/tabUnion";
// The buttons of each tab, in this order: flag, announcement, invite, disband or leave.
const char* const kButtons[] = {"btSetFlag", "btSetAnno", "btInviteJoin", "btDisband"};
// Indexes into kButtons and into the two button arrays. A new button has to take the same place in
// the names, this enum and both handler tables of loadLayout.
enum Button { kFlag, kAnnouncement, kInvite, kDisband };

// Alpha, red, green, blue: an opaque yellow for members online and an opaque grey for the others.
const CEGUI::argb_t kOnlineColour = 0xFFFFE600;
const CEGUI::argb_t kOfflineColour = 0xFF7F7F7F;

CEGUI::String localized(const char* id)
{
    return toCEGUIString(getText(id));
}

CEGUI::Window* find(const std::string& name)
{
    return Kest::GUICompat::findWindow(utf8ToCEGUIString(name));
}

// Takes null, so a layout that lacks a button costs only that button.
void setVisible(CEGUI::Window* window, bool visible)
{
    if (window) {
        window->setVisible(visible);
    }
}

// The row's text without the online mark before it.
std::string withoutOnlineMark(std::string text)
{
    // Takes off one mark at most, and only at the very start; a text without it comes back
    // unchanged. setOnline can therefore put the mark on again without ever doubling it.
    const std::string mark = ArmyUI::kOnlineMark;
    if (text.compare(0, mark.size(), mark) == 0) {
        text.erase(0, mark.size());
    }
    return text;
}

} // namespace

// A light dot: "[]" before the rank read as an empty box.
const char* const ArmyUI::kOnlineMark =
    "[image-size='w:12 h:12'][image='TaharezLook/RadioButtonMark'] ";

// Only subscribes; no window is made here. The layout waits for the first role update with an
// army, so a player without one never loads it.
ArmyUI::ArmyUI(Neighbours given) : neighbours(std::move(given))
{
    subscribeEvent("UI_OpenArmyDialog", &ArmyUI::onOpen);
    subscribeEvent("UI_SetUserInfo", &ArmyUI::onSetUserInfo);
    subscribeEvent("UI_ArmyAddMember", &ArmyUI::onAddMember);
    subscribeEvent("UI_ArmyMemberExit", &ArmyUI::onMemberExit);
    subscribeEvent("UI_ArmyMemberOnline", &ArmyUI::onMemberOnline);
    subscribeEvent("UI_ArmyMemberOffline", &ArmyUI::onMemberOffline);
}

ArmyUI::~ArmyUI()
{
    // At shutdown the window manager may be gone, or the window may have been destroyed along with
    // its parent. Both are checked before root is touched, as the pointer alone does not tell.
    CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr();
    if (root && windows && windows->isAlive(root)) {
        windows->destroyWindow(root);
    }
    // The list deleted its rows with the window; their data goes with the map.
    mRows.clear();
}

// Rank and name are escaped because players' text must not act as markup; the mark is the only
// markup in the row. It has to stay at the front, where withoutOnlineMark looks for it.
std::string ArmyUI::rowText(bool online, const std::string& rank, const std::string& name, double level)
{
    return std::string(online ? kOnlineMark : "") + escapeChatText(rank) + "    " + escapeChatText(name) +
           "(LV" + ItemHelper::numberText(level) + ")";
}

// The pointer belongs to the list and holds until the member leaves or the list is cleared, so it
// should not be kept.
CEGUI::ListboxTextItem* ArmyUI::row(double roleId) const
{
    const auto found = mRows.find(roleId);
    return found == mRows.end() ? nullptr : found->second.item;
}

// Does its work once: a set root means the dialog is ready. After a failed load root stays null,
// and the next role update with an army tries again.
bool ArmyUI::loadLayout()
{
    if (root) {
        return true;
    }
    root = findOrLoadDialog(kRootName, kLayout, "ArmyUI");
    if (!root) {
        return false;
    }
    // Stays hidden until show(): a role update loads the dialog but must not open it.
    root->hide();

    using Kest::GUIManager;
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::FrameWindow::EventCloseClicked,
                                            CEGUI::Event::Subscriber(&ArmyUI::onCloseClicked, this));
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::Window::EventActivated,
                                            CEGUI::Event::Subscriber(&ArmyUI::onActivated, this));
    typedef bool (ArmyUI::*Handler)(const CEGUI::EventArgs&);
    // The handlers stand in the order of kButtons. The loop below ties name, window and handler
    // together by index alone, so a swapped entry would make a button do another one's work.
    const Handler armyHandlers[] = {&ArmyUI::onSetArmyFlag, &ArmyUI::onSetArmyAnnouncement,
                                    &ArmyUI::onInviteToArmy, &ArmyUI::onDisbandOrLeave};
    const Handler unionHandlers[] = {&ArmyUI::onSetUnionFlag, &ArmyUI::onSetUnionAnnouncement,
                                     &ArmyUI::onInviteToUnion, &ArmyUI::onUnionDisband};
    for (int i = 0; i < 4; ++i) {
        const std::string armyButton = std::string(kArmyTab) + "/" + kButtons[i];
        const std::string unionButton = std::string(kUnionTab) + "/" + kButtons[i];
        armyButtons[i] = find(armyButton);
        unionButtons[i] = find(unionButton);
        GUIManager::subscribeEventIfObjectExist(utf8ToCEGUIString(armyButton),
                                                CEGUI::PushButton::EventClicked,
                                                CEGUI::Event::Subscriber(armyHandlers[i], this));
        GUIManager::subscribeEventIfObjectExist(utf8ToCEGUIString(unionButton),
                                                CEGUI::PushButton::EventClicked,
                                                CEGUI::Event::Subscriber(unionHandlers[i], this));
    }
    // The casts give null for a window that is absent or of another type; the code that uses page
    // and the lists tests for that.
    page = dynamic_cast<CEGUI::TabControl*>(find(kPage));
    armyTab = find(kArmyTab);
    unionTab = find(kUnionTab);
    armyFlag = find(std::string(kArmyTab) + "/imgFlag");
    unionFlag = find(std::string(kUnionTab) + "/imgFlag");
    armyLabel = find(std::string(kArmyTab) + "/labArmyAbbr");
    unionLabel = find(std::string(kUnionTab) + "/labUnionAbbr");
    armyList = dynamic_cast<CEGUI::Listbox*>(find(std::string(kArmyTab) + "/lstMember"));
    unionList = dynamic_cast<CEGUI::Listbox*>(find(std::string(kUnionTab) + "/lstMember"));
    if (armyList) {
        // The list orders its rows by itself, so members may arrive in any order.
        armyList->setSortingEnabled(true);
        armyList->subscribeEvent(CEGUI::Window::EventMouseClick,
                                 CEGUI::Event::Subscriber(&ArmyUI::onMemberClicked, this));
    }
    if (unionList) {
        unionList->setSortingEnabled(true);
    }
    // The layout keeps the pages beside the tab control; the army's joins it for good, the
    // union's only while the army belongs to a union.
    if (page && armyTab && !armyTab->isAncestor(page)) {
        // A window has one parent at a time: the page leaves its old one before the tab control
        // takes it.
        if (armyTab->getParent()) {
            armyTab->getParent()->removeChild(armyTab);
        }
        page->addTab(armyTab);
    }
    // With no tab control to hold it, the union page would lie open beside the army's.
    if (unionTab && !page) {
        unionTab->hide();
    }

    CEGUI::Window* parent = mainScreenRootWindow();
    if (!parent) {
        parent = Kest::GUICompat::activeSheet();
    }
    if (parent) {
        parent->addChild(root);
    }
    return true;
}

// A lower level is a higher rank. Up to 3 the flag, announcement and invite buttons show; the last
// button stays for everyone and only its text changes. At 1 all four show and the last reads
// disband; at 2.5 all four show and it reads exit; at 4 only the exit button is left.
void ArmyUI::applyRankRules()
{
    const bool officer = mRankLevel <= 3.0;
    for (int i = kFlag; i <= kInvite; ++i) {
        setVisible(armyButtons[i], officer);
    }
    if (armyButtons[kDisband]) {
        armyButtons[kDisband]->setText(localized(mRankLevel <= 1.0 ? "UI_ARMY_Disband" : "UI_ARMY_EXIT"));
    }
}

void ArmyUI::setFlag(CEGUI::Window* image, const std::string& address)
{
    if (!image || address.empty()) {
        return;
    }
    // A flag is an address another player typed: every member's client would fetch it, so
    // only the web is asked, never a file or another scheme.
    Kest::URI2Imageset* images = Kest::URI2Imageset::getSingletonPtr();
    // Tested before the image set is looked at, so a refused address clears the old picture even
    // when there is no image set.
    if (!isWebAddress(address)) {
        Kest::engineLog("[ArmyUI]\tthe army's flag is not shown: its address is not an http or https one");
        image->setProperty("Image", "");
        return;
    }
    if (images) {
        image->setProperty("Image", images->toImageProperty(address));
    }
}

// Runs in two stages. The abbreviation decides whether there is an army: with one, the window is
// loaded and labelled; with an empty one, the rows go and the window hides. Then the union page is
// taken off the tab control and put back only if this message names a union, so a union that ended
// leaves no tab behind.
int ArmyUI::onSetUserInfo(const std::string& name, const DynamicProperty& args)
{
    // Money, points and privileges come without the army: nothing changes then.
    if (!args.isExist("ArmyName")) {
        return 0;
    }
    // The fields marked true may be absent, which is why each of them is tested again before it is
    // read.
    if (!MessageFields::accept(name, args,
                               {{"ArmyName", String},
                                {"ArmyAbbr", String},
                                {"ArmyFlag", String, true},
                                {"ArmyRankLevel", Number, true},
                                {"UnionName", String, true},
                                {"UnionAbbr", String, true},
                                {"UnionFlag", String, true}})) {
        return 0;
    }
    // Names cut to what the game shows, as they arrive.
    const std::string armyName = capCharacters(args.get("ArmyName").getString(), kMaxGroupNameChars);
    // Kept as the sign that the player is in an army: show() and onAddMember refuse to work while
    // it is empty.
    mArmyAbbr = capCharacters(args.get("ArmyAbbr").getString(), kMaxGroupNameChars);
    if (!mArmyAbbr.empty()) {
        if (!loadLayout()) {
            return 0;
        }
        root->setText(utf8ToCEGUIString(escapeChatText(armyName)));
        if (args.isExist("ArmyFlag")) {
            setFlag(armyFlag, args.get("ArmyFlag").getString());
        }
        if (armyLabel) {
            // The backslash keeps the bracket from opening a markup tag. An army "Red Wolves" with
            // the abbreviation "RW" shows its name and, on the next line, [RW].
            armyLabel->setText(
                utf8ToCEGUIString(escapeChatText(armyName) + " \n\\[" + escapeChatText(mArmyAbbr) + "]"));
        }
        // Without a rank the player counts as the lowest one: no officer's button shows.
        mRankLevel = args.isExist("ArmyRankLevel") ? MessageFields::number(args, "ArmyRankLevel") : 4.0;
        // Reads mRankLevel, so it has to come after the new level is set.
        applyRankRules();
    } else if (root) {
        clearArmyList();
        root->hide();
    }
    // No window was ever loaded, so there is no union page to place.
    if (!root) {
        return 0;
    }
    // The page comes off even when the union is unchanged. Every message thus starts from the same
    // state, and the page is never added twice.
    if (page && unionTab && unionTab->isAncestor(page)) {
        page->removeTab(unionTab->getName());
    }
    if (unionTab) {
        // Parks the page under the dialog itself. It stays in the window tree, is destroyed with
        // root, and is where the code below expects to find it.
        if (unionTab->getParent() != root) {
            if (unionTab->getParent()) {
                unionTab->getParent()->removeChild(unionTab);
            }
            root->addChild(unionTab);
        }
        unionTab->hide();
    }
    if (args.isExist("UnionName")) {
        const std::string unionName = capCharacters(args.get("UnionName").getString(), kMaxGroupNameChars);
        const std::string unionAbbr = capCharacters(
            args.isExist("UnionAbbr") ? args.get("UnionAbbr").getString() : "", kMaxGroupNameChars);
        if (!unionAbbr.empty()) {
            if (page && unionTab) {
                // Undoes the parking above: out of root first, then visible, then into the tab
                // control.
                root->removeChild(unionTab);
                unionTab->show();
                page->addTab(unionTab);
            }
            if (unionLabel) {
                unionLabel->setText(
                    utf8ToCEGUIString(escapeChatText(unionName) + "\n\\[" + escapeChatText(unionAbbr) + "]"));
            }
            if (args.isExist("UnionFlag")) {
                setFlag(unionFlag, args.get("UnionFlag").getString());
            }
        } else if (unionList) {
            unionList->resetList();
        }
    }
    return 0;
}

// ForceOpen wins over ForceClose when both are given. Without either the event toggles: a hidden
// dialog opens, the active one closes, and one that is visible but not active is decided by the
// window deactivated last.
int ArmyUI::onOpen(const std::string&, const DynamicProperty& args)
{
    if (args.isExist("ForceOpen")) {
        show();
    } else if (args.isExist("ForceClose")) {
        hide();
    } else if (!root || !root->isVisible()) {
        show();
    } else if (root->isActive()) {
        hide();
    } else {
        // The click on the HUD's button has just taken the focus from the dialog when it
        // was the window deactivated last: the click means close. Otherwise the dialog
        // stands behind another one and comes to the front.
        const CEGUI::String* last = neighbours.lastDeactivatedWindow;
        if (last && *last == kRootName) {
            hide();
        } else {
            show();
        }
    }
    return 0;
}

// Needs both an army and a loaded window. Otherwise the player gets a chat notice and nothing
// opens.
void ArmyUI::show()
{
    if (!mArmyAbbr.empty() && root) {
        root->show();
        root->activate();
        closeWindowStack.push_back(kRootName);
        return;
    }
    DynamicProperty notice;
    // The tags before the text set the font and an opaque red for the notice.
    notice.set("message", PropertyValue(std::string("[font='DroidSansFallback14'][colour='FFFF3C3C']") +
                                        getText("UI_YOU_NOT_JOIN_ARMY").toUtf8()));
    notice.set("name", PropertyValue(""));
    notice.set("id", PropertyValue(0.0));
    notice.set("link", PropertyValue(""));
    notice.set("type", PropertyValue("System"));
    EventManager::getSingleton().fireEvent("UI_Announce", notice);
}

// Only hides: window and rows stay, so member events go on updating the list while the dialog is
// closed.
void ArmyUI::hide()
{
    if (root) {
        root->hide();
    }
}

void ArmyUI::clearArmyList()
{
    // The list goes first: its items point into the data mRows owns, and clearing the map before
    // them would leave them pointing at freed memory.
    if (armyList) {
        armyList->resetList();
    }
    mRows.clear();
}

// Adds a row or refreshes the one already there, so a member list sent again makes no duplicates.
// Members that come before the player's own army is known are dropped.
int ArmyUI::onAddMember(const std::string& name, const DynamicProperty& args)
{
    if (!root || !armyList || mArmyAbbr.empty()) {
        return 0;
    }
    if (!MessageFields::accept(name, args,
                               {{"Name", String},
                                {"Rank", String},
                                {"Online", String},
                                {"RoleID", Number},
                                {"Level", Number, true}})) {
        return 0;
    }
    const std::string& memberName = args.get("Name").getString();
    const std::string& rank = args.get("Rank").getString();
    // Checked before the text is converted for the GUI; a bad name drops the whole member, not
    // just the name.
    if (!SocialText::isValidUtf8(memberName) || !SocialText::isValidUtf8(rank)) {
        MessageFields::logDropped(name, args, "the member's name or rank is not UTF-8");
        return 0;
    }
    // Online is a text field, and only the exact word "true" counts; anything else makes the
    // member offline.
    const bool online = args.get("Online").getString() == "true";
    const double roleId = MessageFields::number(args, "RoleID");
    const double level = args.isExist("Level") ? MessageFields::number(args, "Level") : 0.0;
    const CEGUI::String text = utf8ToCEGUIString(rowText(online, rank, memberName, level));
    const CEGUI::Colour colour(online ? kOnlineColour : kOfflineColour);

    const auto found = mRows.find(roleId);
    if (found != mRows.end()) {
        found->second.item->setText(text);
        found->second.item->setTextColours(colour);
        // Changes the name inside the existing data object. The item's user data still points to
        // it, so the menu acts on the new name.
        found->second.data->name = memberName;
        // An item does not tell its list that it changed; without this call the old text could
        // stay on the screen.
        armyList->handleUpdatedItemData();
        return 0;
    }
    auto* item = new CEGUI::ListboxMarkedTextItem(text);
    item->setSelectionBrushImage("qorDefault/ListboxSelectionBrush");
    item->setTextColours(colour);
    Row& entry = mRows[roleId];
    entry.item = item;
    // The data has its own allocation, so its address stays the same for as long as the entry
    // lives. The item keeps that bare address and does not own it.
    entry.data = std::make_unique<ArmyMemberRowData>(ArmyMemberRowData{roleId, memberName});
    item->setUserData(entry.data.get());
    // From here on the list owns the item and deletes it on removal or reset; mRows only refers to
    // it.
    armyList->addItem(item);
    return 0;
}

int ArmyUI::onMemberExit(const std::string& name, const DynamicProperty& args)
{
    if (!armyList || !MessageFields::accept(name, args, {{"RoleID", Number}})) {
        return 0;
    }
    const auto found = mRows.find(MessageFields::number(args, "RoleID"));
    if (found != mRows.end()) {
        // Removal deletes the item, so the map entry has to go right after it: its item pointer is
        // no longer valid. An id without a row is ignored.
        armyList->removeItem(found->second.item);
        mRows.erase(found);
    }
    return 0;
}

// Rank and level are kept nowhere but in the row's text, so the new text is made from the old one.
// "[mark]Captain    Ann" going offline loses the mark; a second online message takes the mark off
// and puts it back, leaving one.
void ArmyUI::setOnline(double roleId, bool online)
{
    const auto found = mRows.find(roleId);
    if (found == mRows.end() || !armyList) {
        return;
    }
    CEGUI::ListboxTextItem* item = found->second.item;
    const std::string text = withoutOnlineMark(ceguiStringToUtf8(item->getText()));
    item->setText(utf8ToCEGUIString(online ? kOnlineMark + text : text));
    item->setTextColours(CEGUI::Colour(online ? kOnlineColour : kOfflineColour));
    armyList->handleUpdatedItemData();
}

int ArmyUI::onMemberOnline(const std::string& name, const DynamicProperty& args)
{
    if (MessageFields::accept(name, args, {{"RoleID", Number}})) {
        setOnline(MessageFields::number(args, "RoleID"), true);
    }
    return 0;
}

int ArmyUI::onMemberOffline(const std::string& name, const DynamicProperty& args)
{
    if (MessageFields::accept(name, args, {{"RoleID", Number}})) {
        setOnline(MessageFields::number(args, "RoleID"), false);
    }
    return 0;
}

// The close button hides the dialog and does not destroy it, so the next opening finds the same
// window and rows. True tells the GUI that the event is handled.
bool ArmyUI::onCloseClicked(const CEGUI::EventArgs&)
{
    hide();
    return true;
}

// Also covers a dialog brought forward by a click on it, which does not pass through show().
bool ArmyUI::onActivated(const CEGUI::EventArgs&)
{
    closeWindowStack.push_back(kRootName);
    return true;
}

// Subscribed to the list's mouse click only, which is what makes the cast to mouse arguments
// valid. Other buttons are left to the list's own handling.
bool ArmyUI::onMemberClicked(const CEGUI::EventArgs& args)
{
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    if (mouse.button != CEGUI::RightButton || !armyList) {
        return true;
    }
    // Null when the click falls on the empty part of the list; no menu opens then.
    CEGUI::ListboxItem* item = armyList->getItemAtPoint(mouse.position);
    if (!item) {
        return true;
    }
    armyList->setItemSelectState(item, true);
    // The data set in onAddMember, still owned by mRows. The menu is given the name and id from
    // it, not the row's text, which carries markup and the level.
    const auto* member = static_cast<const ArmyMemberRowData*>(item->getUserData());
    CharacterCommonMenu* players = CharacterCommonMenu::getSingletonPtr();
    RightClickMenu* menu = RightClickMenu::getSingletonPtr();
    if (!member || !players || !menu) {
        return true;
    }
    players->show(member->name, kMemberMenuRows, kMenuId, member->roleId);
    // A menu of the same id keeps its rows: these are added only when the menu is built anew.
    if (mRankLevel <= 3.0) {
        // The rows grow with the rank: a level of 3.0 gets promote and demote, 2.5 gets remove as
        // well, and 1.0 gets all of these and the handing over of the leadership. A level of 4.0
        // adds none.
        menu->addItem(getText("UI_PRMOTE_PLAYER").toUtf8(), "UI_Prmote_Player", "");
        menu->addItem(getText("UI_DEMOTE_PLAYER").toUtf8(), "UI_Demote_Player", "");
    }
    // Every rank above the lowest officer's may remove: a level of 2.5 may, 3.0 may not.
    if (mRankLevel < 3.0) {
        menu->addItem(getText("UI_REMOVE_PLAYER").toUtf8(), "UI_Remove_Player", "");
    }
    if (mRankLevel == 1.0) {
        menu->addItem(getText("UI_GIVE_ARMY_LEADER").toUtf8(), "UI_Give_Army_Leader", "");
    }
    menu->popup(mouse);
    return true;
}

// Nothing here keeps the box or waits for an answer: the event name given to it is the only link
// to what is typed.
void ArmyUI::openInputBox(const char* textId, const char* initialText, const char* eventName)
{
    auto* box = new InputBox(getText("UI_INPUT_COMMTITLE"), getText(textId), Kest::AString(initialText));
    box->setEventName(eventName);
}

bool ArmyUI::onSetArmyFlag(const CEGUI::EventArgs&)
{
    // The prefix starts the player on a web address, the only kind setFlag will show.
    openInputBox("UI_ARMYUNION_SET_FLAG", "http://", "UI_SetFlag_Army");
    return true;
}

bool ArmyUI::onSetArmyAnnouncement(const CEGUI::EventArgs&)
{
    openInputBox("UI_ARMYUNION_SET_ANNO", "", "UI_SetAnno_Army");
    return true;
}

bool ArmyUI::onSetUnionFlag(const CEGUI::EventArgs&)
{
    openInputBox("UI_ARMYUNION_SET_FLAG", "http://", "UI_SetFlag_Union");
    return true;
}

bool ArmyUI::onSetUnionAnnouncement(const CEGUI::EventArgs&)
{
    openInputBox("UI_ARMYUNION_SET_ANNO", "", "UI_SetAnno_Union");
    return true;
}

// Shared by both invite buttons, which differ only in the event fired. The target is read at the
// moment of the click, so it is the character whose panel is open then.
void ArmyUI::invite(const char* eventName)
{
    // An unset function would throw when called, so it counts as no target, like an id of 0; both
    // end in the message box below.
    const double target = neighbours.stateTarget ? neighbours.stateTarget() : 0.0;
    if (target > 0.0) {
        DynamicProperty request;
        request.set("NowTarget", PropertyValue(target));
        EventManager::getSingleton().fireEvent(eventName, request);
        return;
    }
    new MsgBox(getText("UI_ARMY_TAB_TITLE"), getText("UI_ARMYUNION_INVITE_NOTARGET"), 0);
}

bool ArmyUI::onInviteToArmy(const CEGUI::EventArgs&)
{
    invite("Logic_InviteJoin_Army");
    return true;
}

bool ArmyUI::onInviteToUnion(const CEGUI::EventArgs&)
{
    invite("Logic_InviteJoin_Union");
    return true;
}

bool ArmyUI::onDisbandOrLeave(const CEGUI::EventArgs&)
{
    // Uses the same limit as applyRankRules, so the question matches the button: above 1 it asks
    // about leaving, at 1 about disbanding.
    const std::string text = getText(mRankLevel > 1.0 ? "UI_ARMY_EXIT" : "UI_ARMY_Disband").toUtf8() + ", " +
                             getText("UI_MSGBOX_AREUSURE").toUtf8();
    auto* box = new MsgBox(getText("UI_ARMY_TAB_TITLE"), Kest::AString(text), 1);
    // The answer only fires the request: the box may outlive the dialog.
    box->subscribeOK(CEGUI::Event::Subscriber([](const CEGUI::EventArgs&) {
        EventManager::getSingleton().fireEvent("Logic_DisbandOrExit_Army", DynamicProperty());
        return true;
    }));
    return true;
}

bool ArmyUI::onUnionDisband(const CEGUI::EventArgs&)
{
    // There is no request for disbanding a union: the click is taken and nothing more.
    return true;
}
