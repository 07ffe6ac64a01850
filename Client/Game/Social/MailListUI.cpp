/*
 * Keeps the mail tab's list at one row per mail, driven by events that refill the list, add or
 * update a row, or remove one. Each row carries its mail's id and dates as user strings; sorting,
 * removal, expiry and clicks read those and do not go back to the controller's table. A periodic
 * update rewrites the time left and drops expired rows. Clicks on a row or a button change no mail
 * here: they fire events for others to handle, for delete-all only after the player confirms.
 */
#include "MailListUI.h"

#include "GUICompat.h"
#include "GUIManager.h"
#include "GlyphPages.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MsgBox.h"
#include "WholeNumber.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>

#include <cstdlib>
#include <vector>

// Must name a type derived from CEGUI::ItemEntry, because addRow casts the new window to it
// without a check.
const char* const MailListUI::kRowType = "Skined/MailListboxItem";
const char* const MailListUI::kRowStart = "MailDialog/lstMail/list";

namespace {

const char* const kTab = "MailDialog/tabMail";
const char* const kList = "MailDialog/tabMail/lstMail";
const char* const kDeleteAll = "MailDialog/tabMail/btnDelAllMail";
const char* const kNewMail = "MailDialog/tabMail/btnNewMail";
const char* const kNewFlag = "set:qorDefault image:NewMailFlag";

void fire(const std::string& name, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args);
    }
}

// CEGUI throws when an undefined user string is read, so the name is tested first.
std::string userString(const CEGUI::Window* window, const char* name)
{
    return window->isUserStringDefined(name) ? ceguiStringToUtf8(window->getUserString(name)) : std::string();
}

double userNumber(const CEGUI::Window* window, const char* name)
{
    return std::strtod(userString(window, name).c_str(), nullptr);
}

} // namespace

MailListUI::MailListUI(std::function<std::int64_t()> serverTime) : clock(std::move(serverTime))
{
    tab = Kest::GUICompat::findWindow(kTab);
    if (!tab) {
        return;
    }
    list = dynamic_cast<CEGUI::ItemListbox*>(Kest::GUICompat::findWindow(kList));
    deleteAllButton = Kest::GUICompat::findWindow(kDeleteAll);
    if (deleteAllButton) {
        deleteAllButton->disable();
    }
    keepSortedByCreateDate(list);
    using Kest::GUIManager;
    GUIManager::subscribeEventIfObjectExist(kNewMail, CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&MailListUI::onNewMailClicked, this));
    GUIManager::subscribeEventIfObjectExist(kDeleteAll, CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&MailListUI::onDeleteAllClicked, this));
    subscribeEvent("UI_addAllMailtoList", &MailListUI::onAddAll);
    subscribeEvent("UI_addMailtoList", &MailListUI::onAddOne);
    subscribeEvent("UI_delFromMailList", &MailListUI::onRemove);
}

MailListUI::~MailListUI()
{
    CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr();
    // The tab may already have gone with the dialog around it, so it is destroyed only if still
    // alive.
    if (tab && windows && windows->isAlive(tab)) {
        windows->destroyWindow(tab);
    }
}

// The id alone decides the name, so addRow can find the row a mail already has: 1234 with
// kRowStart gives "MailDialog/lstMail/list1234".
std::string MailListUI::rowName(const char* rowStart, double id)
{
    return rowStart + mailNumberText(id);
}

void MailListUI::keepSortedByCreateDate(CEGUI::ItemListbox* list)
{
    if (!list) {
        return;
    }
    list->setMultiSelectEnabled(false);
    // Set before sorting is switched on, because enabling it can sort at once and needs the
    // callback.
    list->setSortCallback(&MailListUI::sortByCreateDate);
    list->setSortMode(CEGUI::ItemListBase::UserSort);
    list->setSortEnabled(true);
}

// The newest goes first: 1700 comes before 1600. Equal dates give false both ways, as a sort's
// ordering must; with >= each of two equal rows would claim to precede the other.
bool MailListUI::sortByCreateDate(const CEGUI::ItemEntry* a, const CEGUI::ItemEntry* b)
{
    return userNumber(a, "CreateDate") > userNumber(b, "CreateDate");
}

double MailListUI::rowNumber(const CEGUI::Window* row, const char* name)
{
    return userNumber(row, name);
}

std::int64_t MailListUI::wholeSeconds(double value)
{
    if (value != value) {
        return INT64_MIN; // no date at all: nothing is left
    }
    return wholeNumber(value);
}

// The first match wins. A mail with a replay shows only the fixed replay text, without the
// sender's name, even when it is a system mail.
std::string MailListUI::senderLine(const MailRecord& mail)
{
    if (!mail.AttachedReplay.empty()) {
        return "[colour='FFE5738D']" + getText("UI_MAIL_VIEW_REPLAY").toUtf8();
    }
    // Names are the players' own: their brackets must show as text, not as markup.
    const std::string from = escapeChatText(mail.FromRoleName);
    if (mail.IsFromAdmin != 0.0) {
        return "[colour='FF398DF3']" + from;
    }
    if (mail.IsReturn == 0.0) {
        return "[colour='FF07F9D2']" + getText("UI_MAIL_VIEW_FROM").toUtf8() + from;
    }
    return "[colour='FF07F9D2']" + getText("UI_MAIL_VIEW_RETURNFROM").toUtf8() + from;
}

// Here the system mail is tested first, unlike in senderLine, so a system mail with a replay gets
// the replay line but the system icon. An attached item in turn hides the replay icon.
std::string MailListUI::kindImage(const MailRecord& mail)
{
    if (mail.IsFromAdmin != 0.0) {
        return "set:qorDefault image:SystemMailIcon";
    }
    if (mail.AttachedItem != 0.0) {
        return mail.AttachedItemIcon;
    }
    if (!mail.AttachedReplay.empty()) {
        return "set:qorDefault image:ReplayMailIcon";
    }
    return "set:qorDefault image:NormalMailIcon";
}

// Fractions of a second are dropped: 1500999 milliseconds give 1500. Without a clock the time
// stays at 0, so a mail that expires at second 5000 never runs out.
std::int64_t MailListUI::serverSeconds() const
{
    return clock ? clock() / 1000 : 0;
}

void MailListUI::fillRow(CEGUI::Window* row, const MailRecord& mail) const
{
    setImageProperty(row, "NewImage", mail.IsRead == 0.0 ? kNewFlag : "");
    // An icon the skin lacks (the server names item icons) leaves the plain mail's.
    if (!setImageProperty(row, "ListImage", kindImage(mail))) {
        setImageProperty(row, "ListImage", "set:qorDefault image:NormalMailIcon");
    }
    // The sender's name and the body come from other players: their glyph pages are drawn a
    // few a frame (GlyphPages).
    GlyphPages::shared().setProperty(*row, "Text1", utf8ToCEGUIString(senderLine(mail)));
    // With an expiry of 5000 at second 4700, 300 seconds are left. A mail past its expiry gets no
    // time text, and the next onMailUpdate takes its row out.
    const std::int64_t left = wholeSeconds(mail.DeleteDate) - serverSeconds();
    if (left > 0) {
        row->setProperty("Text2", toCEGUIString(formatTimeSpan(left)));
    }
    // Cut first and escaped second: the other way round the cut could fall inside an escape.
    GlyphPages::shared().setProperty(
        *row, "Text3", utf8ToCEGUIString(escapeChatText(capCharacters(mail.Content, kRowTextChars))));
    // The 17 digits of mailNumberText bring back the same double, so sorting and expiry lose
    // nothing by reading these strings.
    row->setUserString("ID", mailNumberText(mail.ID));
    row->setUserString("CreateDate", mailNumberText(mail.CreateDate));
    row->setUserString("DeleteDate", mailNumberText(mail.DeleteDate));
    row->setMouseInputPropagationEnabled(true);
}

// Refills the row a mail already has, so a mail that arrives twice keeps one row and one click
// subscription. A new row needs the list, which onAddAll and onAddOne check before they call.
void MailListUI::addRow(const MailRecord& mail)
{
    const std::string name = rowName(kRowStart, mail.ID);
    if (CEGUI::Window* existing = Kest::GUICompat::findWindow(utf8ToCEGUIString(name))) {
        fillRow(existing, mail);
        if (list) {
            list->sortList();
        }
        return;
    }
    CEGUI::Window* row = Kest::GUICompat::createWindow(kRowType, utf8ToCEGUIString(name));
    // Filled before it joins the list, because adding can sort and the order reads the row's
    // CreateDate.
    fillRow(row, mail);
    list->addItem(static_cast<CEGUI::ItemEntry*>(row));
    if (deleteAllButton) {
        deleteAllButton->enable();
    }
    row->subscribeEvent(CEGUI::Window::EventMouseClick, CEGUI::Event::Subscriber(&MailListUI::onRowClicked, this));
}

void MailListUI::removeRow(CEGUI::ItemEntry* row)
{
    // The list destroys the rows it takes out.
    list->removeItem(row);
}

int MailListUI::onAddAll(const std::string& name, const DynamicProperty& args)
{
    if (!list || !MessageFields::accept(name, args, {{"map", MessageFields::Int}})) {
        return 0;
    }
    // Checked before the list is reset, so a stale handle leaves the rows on screen as they were.
    const MailCtrl::Mails* mails = MailCtrl::vouchedTable(args.get("map"));
    if (!mails) {
        MessageFields::logDropped(name, args, "the table is not the mail controller's");
        return 0;
    }
    list->resetList();
    // Adding sorts the list once per row; sorted once at the end instead.
    list->setSortEnabled(false);
    for (const auto& [id, mail] : *mails) {
        addRow(mail);
    }
    list->setSortEnabled(true);
    if (deleteAllButton && list->getItemCount() == 0) {
        deleteAllButton->disable();
    }
    return 0;
}

int MailListUI::onAddOne(const std::string& name, const DynamicProperty& args)
{
    if (!list || !MessageFields::accept(name, args, {{"mail", MessageFields::Int}})) {
        return 0;
    }
    const MailRecord* mail = MailCtrl::vouchedRecord(args.get("mail"));
    if (!mail) {
        MessageFields::logDropped(name, args, "the record is not the mail controller's");
        return 0;
    }
    addRow(*mail);
    return 0;
}

int MailListUI::onRemove(const std::string& name, const DynamicProperty& args)
{
    if (!list || !MessageFields::accept(name, args, {{"id", MessageFields::Float}})) {
        return 0;
    }
    // Made by the same function as the row's ID string, so equal ids give equal text and can be
    // compared as such.
    const CEGUI::String id = mailNumberText(args.get("id").getDouble());
    for (std::size_t i = 0; i < list->getItemCount(); ++i) {
        CEGUI::ItemEntry* row = list->getItemFromIndex(i);
        if (row->isUserStringDefined("ID") && row->getUserString("ID") == id) {
            removeRow(row);
            break;
        }
    }
    if (deleteAllButton && list->getItemCount() == 0) {
        deleteAllButton->disable();
    }
    return 0;
}

// The elapsed time is not used: the time left is worked out anew from the server's clock, so a
// late tick adds no error. Only the row goes; the controller's table is not touched here.
void MailListUI::onMailUpdate(float)
{
    if (!list) {
        return;
    }
    const std::int64_t now = serverSeconds();
    // Expired rows are gathered first, because removing one inside the loop would shift the
    // indices and skip the row after it.
    std::vector<CEGUI::ItemEntry*> expired;
    for (std::size_t i = 0; i < list->getItemCount(); ++i) {
        CEGUI::ItemEntry* row = list->getItemFromIndex(i);
        const std::int64_t left = wholeSeconds(userNumber(row, "DeleteDate")) - now;
        if (left > 0) {
            row->setProperty("Text2", toCEGUIString(formatTimeSpan(left)));
        } else {
            expired.push_back(row);
        }
    }
    for (CEGUI::ItemEntry* row : expired) {
        removeRow(row);
    }
    if (deleteAllButton && list->getItemCount() == 0) {
        deleteAllButton->disable();
    }
}

bool MailListUI::onNewMailClicked(const CEGUI::EventArgs&)
{
    DynamicProperty compose;
    compose.set("ToName", PropertyValue(""));
    fire("UI_showNewMail", compose);
    return true;
}

bool MailListUI::onDeleteAllClicked(const CEGUI::EventArgs&)
{
    auto* box = new MsgBox(getText("UI_MSGBOX_SYSTEMPROMPT"), getText("UI_MAIL_DELALL_CONFIRM"), 1);
    // The answer needs nothing of this view, which may be gone by then.
    box->subscribeOK(CEGUI::Event::Subscriber([](const CEGUI::EventArgs&) {
        fire("UI_delAllMail", DynamicProperty());
        return true;
    }));
    return true;
}

bool MailListUI::onRowClicked(const CEGUI::EventArgs& args)
{
    CEGUI::Window* row = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    double id = 0.0;
    if (!MessageFields::parseNumber(userString(row, "ID"), id)) {
        return true;
    }
    DynamicProperty read;
    read.set("id", PropertyValue(id));
    // This is the row's display line with its colour tag and escaped name, as senderLine builds
    // it, not the bare role name.
    read.set("from", PropertyValue(ceguiStringToUtf8(row->getProperty("Text1"))));
    fire("UI_readMail", read);
    // The flag goes at once, whatever the server answers. The read dialog's handlers may
    // have removed the row meanwhile.
    if (CEGUI::WindowManager::getSingleton().isAlive(row)) {
        setImageProperty(row, "NewImage", "");
    }
    return true;
}
