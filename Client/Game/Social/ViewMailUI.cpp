/*
 * Shows one mail in a dialog and turns its buttons into events that carry the mail's id or, for a
 * reply, the sender's name. Opening a mail copies its record into "mail", which fill() and the
 * buttons work from; shownRecord keeps the record's address only to recognise the same record when
 * it arrives again. The signs of the attached amounts steer the view: a positive amount is money
 * to receive, a negative one is a price to pay on delivery. Taking, returning and deleting are not
 * carried out here but left to whoever handles the events.
 */
#include "ViewMailUI.h"

#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GlyphPages.h"
#include "ItemHelper.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MsgBox.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>

#include <cmath>

const char* const ViewMailUI::kRootName = "ViewMail";
const char* const ViewMailUI::kLayout = "ViewMail.layout";

namespace {

const char* const kSender = "ViewMail/UpFrame/lblFromName";
const char* const kSendTime = "ViewMail/UpFrame/lblSendTime";
const char* const kContent = "ViewMail/txtContent";
const char* const kAttachment = "ViewMail/downFrame/imgItem/img";
const char* const kMoneyCaption = "ViewMail/downFrame/lblPayOrGetMoney";
const char* const kMoneyAmount = "ViewMail/downFrame/lblMoney";
const char* const kMoneyIcon = "ViewMail/downFrame/imgMoneyIcon";
const char* const kDeleteOrReturn = "ViewMail/btnDelRtnMail";
const char* const kReply = "ViewMail/btnReply";
const char* const kTake = "ViewMail/btnGetItemMoney";

// With no event manager the event is dropped silently.
void fire(const std::string& name, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args);
    }
}

void fireWithId(const char* event, double id)
{
    DynamicProperty args;
    args.set("id", PropertyValue(id));
    fire(event, args);
}

void setText(CEGUI::Window* window, const std::string& utf8)
{
    if (window) {
        window->setText(utf8ToCEGUIString(utf8));
    }
}

// A text another player or the server wrote: its glyph pages are drawn a few a frame.
void setOutsideText(CEGUI::Window* window, const std::string& utf8)
{
    if (window) {
        GlyphPages::shared().setText(*window, utf8ToCEGUIString(utf8));
    }
}

} // namespace

// If the dialog cannot be found or loaded, root stays null and nothing is subscribed. The child
// windows may be missing from the layout, so they are tested for null where they are used.
ViewMailUI::ViewMailUI()
{
    root = findOrLoadDialog(kRootName, kLayout, "ViewMailUI");
    if (!root) {
        return;
    }
    root->hide();
    sender = Kest::GUICompat::findWindow(kSender);
    sendTime = Kest::GUICompat::findWindow(kSendTime);
    content = Kest::GUICompat::findWindow(kContent);
    attachment = Kest::GUICompat::findWindow(kAttachment);
    moneyCaption = Kest::GUICompat::findWindow(kMoneyCaption);
    moneyAmount = Kest::GUICompat::findWindow(kMoneyAmount);
    deleteOrReturn = Kest::GUICompat::findWindow(kDeleteOrReturn);
    reply = Kest::GUICompat::findWindow(kReply);
    take = Kest::GUICompat::findWindow(kTake);

    subscribeEvent("UI_showSelectMail", &ViewMailUI::onShowSelectMail);
    subscribeEvent("UI_addMailtoList", &ViewMailUI::onMailArrived);
    // This view fires two of these itself: "UI_showNewMail" for a reply and "UI_getItemMoney" for
    // taking, so both also close it.
    for (const char* event : {"UI_showNewMail", "UI_hideViewMail", "UI_delFromMailList", "UI_getItemMoney"}) {
        subscribeEvent(event, &ViewMailUI::onHide);
    }
    using Kest::GUIManager;
    typedef CEGUI::Event::Subscriber Subscriber;
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::FrameWindow::EventCloseClicked,
                                            Subscriber(&ViewMailUI::onCloseClicked, this));
    GUIManager::subscribeEventIfObjectExist(kReply, CEGUI::PushButton::EventClicked,
                                            Subscriber(&ViewMailUI::onReplyClicked, this));
    GUIManager::subscribeEventIfObjectExist(kTake, CEGUI::PushButton::EventClicked,
                                            Subscriber(&ViewMailUI::onTakeClicked, this));
    GUIManager::subscribeEventIfObjectExist(kDeleteOrReturn, CEGUI::PushButton::EventClicked,
                                            Subscriber(&ViewMailUI::onDeleteOrReturnClicked, this));
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::Window::EventActivated,
                                            Subscriber(&ViewMailUI::onActivated, this));
}

// The dialog hangs under a sheet and may have been destroyed along with it, so isAlive is asked
// before it is destroyed here.
ViewMailUI::~ViewMailUI()
{
    CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr();
    if (root && windows && windows->isAlive(root)) {
        windows->destroyWindow(root);
    }
}

// Mail from an admin, mail with a replay and mail that has come back count as having no sender to
// answer: the reply button is disabled and the mail is deleted, not returned.
bool ViewMailUI::isSystemLike(const MailRecord& m)
{
    return m.IsFromAdmin != 0.0 || !m.AttachedReplay.empty() || m.IsReturn != 0.0;
}

// Tests for non-zero, so a price counts as well: a player's mail with AttachedMoney at -50 goes
// back to its sender.
bool ViewMailUI::returnsToSender(const MailRecord& m)
{
    return !isSystemLike(m) && (m.AttachedMoney != 0.0 || m.AttachedBoundMoney != 0.0 || m.AttachedItem != 0.0);
}

// Tests for positive, so a price alone is nothing to take: -50 with no item gives false, -50 with
// an item gives true.
bool ViewMailUI::holdsSomethingToTake(const MailRecord& m)
{
    return m.AttachedMoney > 0.0 || m.AttachedBoundMoney > 0.0 || m.AttachedItem > 0.0;
}

// Finds the item window by the ID 1 that fill() gives it and skips the windows CEGUI made itself.
// It stops after one, since removing a child shifts the indexes and fill() clears the old item
// before adding another.
void ViewMailUI::destroyAttachedItem()
{
    if (!attachment) {
        return;
    }
    for (std::size_t i = 0; i < attachment->getChildCount(); ++i) {
        CEGUI::Window* child = attachment->getChildAtIdx(i);
        if (child->getID() == 1 && !child->isAutoWindow()) {
            attachment->removeChild(child);
            CEGUI::WindowManager::getSingleton().destroyWindow(child);
            return;
        }
    }
}

// Forgetting the record stops onMailArrived from refilling a closed view. The copy in "mail" stays
// as it is.
void ViewMailUI::hide()
{
    if (root) {
        root->hide();
    }
    shownRecord = nullptr;
    destroyAttachedItem();
}

// Redraws everything except the sender line from "mail", so it can run again when the record
// changes while on screen.
void ViewMailUI::fill()
{
    setText(sendTime, getText("UI_MAIL_VIEW_CREATTIME").toUtf8() + mail.CreateDateStr);
    // A plain text box: the content shows as typed, markup and all, but a word longer than
    // a line is broken into pieces, so that wrapping it costs a frame no more than its length.
    setOutsideText(content, breakLongWords(mail.Content, kLongestWord));

    destroyAttachedItem();
    if (attachment) {
        if (mail.AttachedItem != 0.0) {
            CEGUI::Window* item =
                ItemHelper::getItemWindow(mail.AttachedItemIcon, false, mail.AttachedItem, mail.AttachedItemStack, -1);
            // The mark destroyAttachedItem looks for. Dragging is switched off because the item is
            // only on display here and is taken with the button.
            item->setID(1);
            if (auto* drag = dynamic_cast<CEGUI::DragContainer*>(item)) {
                drag->setDraggingEnabled(false);
            }
            attachment->addChild(item);
        } else {
            setImageProperty(attachment, "Image",
                             mail.AttachedReplay.empty() ? "" : "set:qorDefault image:ReplayMailIcon");
        }
    }

    // The caption tells a price from a gift, so the amounts below are shown without their sign:
    // -250 appears as "250" under the cash-on-delivery caption. If both kinds of money are set,
    // only AttachedMoney is shown.
    const bool cashOnDelivery = mail.AttachedMoney < 0.0 || mail.AttachedBoundMoney < 0.0;
    setText(moneyCaption,
            getText(cashOnDelivery ? "UI_MAIL_VIEW_CODMONEY" : "UI_MAIL_VIEW_RECEIVEDMONEY").toUtf8());
    CEGUI::Window* moneyIcon = Kest::GUICompat::findWindow(kMoneyIcon);
    if (mail.AttachedMoney != 0.0) {
        setText(moneyAmount, mailNumberText(std::fabs(mail.AttachedMoney)));
        setImageProperty(moneyIcon, "Image", "set:qorDefault image:GoldIcon");
    } else if (mail.AttachedBoundMoney != 0.0) {
        setText(moneyAmount, mailNumberText(std::fabs(mail.AttachedBoundMoney)));
        setImageProperty(moneyIcon, "Image", "set:qorDefault image:GoldBitsIcon");
    } else {
        setText(moneyAmount, "0");
    }

    const bool answerable = !isSystemLike(mail);
    setText(deleteOrReturn,
            getText(returnsToSender(mail) ? "UI_MAIL_VIEW_RTNMAIL" : "UI_MAIL_VIEW_DELMAIL").toUtf8());
    if (reply) {
        reply->setEnabled(answerable);
    }
    if (take) {
        take->setEnabled(holdsSomethingToTake(mail));
    }
}

int ViewMailUI::onShowSelectMail(const std::string& name, const DynamicProperty& args)
{
    if (!root ||
        !MessageFields::accept(name, args, {{"mail", MessageFields::Int}, {"from", MessageFields::String}})) {
        return 0;
    }
    // "mail" arrives as a plain integer, so it is used only after MailCtrl has matched it to a
    // record; otherwise the view stays as it was.
    const MailRecord* shown = MailCtrl::vouchedRecord(args.get("mail"));
    if (!shown) {
        MessageFields::logDropped(name, args, "the record is not the mail controller's");
        return 0;
    }
    mail = *shown;
    shownRecord = shown;
    // The mail list's coloured sender line, its name already escaped there.
    setOutsideText(sender, args.get("from").getString());
    fill();

    CEGUI::Window* sheet = Kest::GUICompat::activeSheet();
    // The active sheet can change between two openings. The dialog is attached again only when it
    // has, and must hang under the active sheet to be seen.
    if (sheet && sheet != attachedSheet) {
        sheet->addChild(root);
        attachedSheet = sheet;
    }
    root->show();
    root->activate();
    closeWindowStack.push_back(kRootName);
    return 0;
}

int ViewMailUI::onMailArrived(const std::string&, const DynamicProperty& args)
{
    if (!root || !shownRecord || !root->isVisible() || !args.isExist("mail")) {
        return 0;
    }
    // The record on screen came again: a mail opened before the server had sent it, now
    // sent, or one the server changed. The sender line stays the one it was opened with.
    const MailRecord* arrived = MailCtrl::vouchedRecord(args.get("mail"));
    // Compares addresses, not contents: another mail's arrival leaves the view alone, and the copy
    // is renewed only for the record on screen.
    if (arrived && arrived == shownRecord) {
        mail = *arrived;
        fill();
    }
    return 0;
}

int ViewMailUI::onHide(const std::string&, const DynamicProperty&)
{
    hide();
    return 0;
}

bool ViewMailUI::onCloseClicked(const CEGUI::EventArgs&)
{
    hide();
    return true;
}

// Passes on only the sender's name; the bag is filled before the event is fired, so closing the
// view cannot affect it.
bool ViewMailUI::onReplyClicked(const CEGUI::EventArgs&)
{
    DynamicProperty compose;
    compose.set("ToName", PropertyValue(mail.FromRoleName));
    fire("UI_showNewMail", compose);
    if (root) {
        root->hide();
    }
    return true;
}

// Fires the event only if the player agrees. The lambda keeps the bare pointer "event", so callers
// must pass a string that outlives the box, such as the literals used below.
void ViewMailUI::confirm(const Kest::AString& title, const Kest::AString& text, const char* event, double id)
{
    auto* box = new MsgBox(title, text, 1);
    // The answer carries the mail's id, not this view: the mail or the view may be gone by
    // then.
    box->subscribeOK(CEGUI::Event::Subscriber([event, id](const CEGUI::EventArgs&) {
        fireWithId(event, id);
        return true;
    }));
}

bool ViewMailUI::onTakeClicked(const CEGUI::EventArgs&)
{
    // Picks the price by the same precedence as fill(). With AttachedMoney at -250 the player is
    // asked about 250 first; with no negative amount the price is 0 and the event goes out at
    // once.
    const double price = mail.AttachedMoney < 0.0       ? mail.AttachedMoney
                         : mail.AttachedBoundMoney < 0.0 ? mail.AttachedBoundMoney
                                                        : 0.0;
    if (price < 0.0) {
        const Kest::AString text(getText("UI_MAIL_GETCODITEM1").toUtf8() + mailNumberText(std::fabs(price)) +
                                 getText("UI_MAIL_GETCODITEM2").toUtf8());
        confirm(getText("UI_CONFIRM_TITLE"), text, "UI_getItemMoney", mail.ID);
        return true;
    }
    fireWithId("UI_getItemMoney", mail.ID);
    return true;
}

bool ViewMailUI::onDeleteOrReturnClicked(const CEGUI::EventArgs&)
{
    // Asks only when deleting would lose something: a returned mail holding 100 gold is deleted,
    // so the player must confirm. A player's mail with the same gold goes back to its sender, and
    // an empty one has nothing to lose, so neither asks. The view is not closed by this event but
    // by "UI_delFromMailList".
    if (!returnsToSender(mail) && holdsSomethingToTake(mail)) {
        confirm(getText("UI_CONFIRM_TITLE"), getText("UI_MAIL_DEL_CONFIRM"), "UI_delrtnMail", mail.ID);
        return true;
    }
    fireWithId("UI_delrtnMail", mail.ID);
    return true;
}

// Puts the name at the back of closeWindowStack again, so that the window activated last is also
// the last entry there.
bool ViewMailUI::onActivated(const CEGUI::EventArgs&)
{
    closeWindowStack.push_back(kRootName);
    return true;
}
