/*
 * Keeps the player's mails in a table by ID, filled by server messages, and turns the mail views'
 * events into requests to the server. Each incoming mail is a packed bag that `mailBag` opens and
 * `parseMail` checks; both report a bad one by throwing, and the message handlers catch it. Views
 * receive handles instead of pointers and have them resolved by `vouchedRecord` or `vouchedTable`,
 * which work only while `instance` is set. Requests to delete a mail or take its attachment leave
 * the table alone: it changes when the server's messages arrive.
 */
#include "MailCtrl.h"

#include "EngineLog.h"
#include "ItemHelper.h"
#include "LocalizedText.h"
#include "MailMessages.h"
#include "MessageFields.h"
#include "MsgBox.h"
#include "ObjectHandles.h"
#include "SocialRequest.h"
#include "WholeNumber.h"
#include "WordFilter.h"

#include <cstdio>
#include <stdexcept>

using SocialRequest::messageEvent;

// Null while no controller exists; the static lookups test it first.
MailCtrl* MailCtrl::instance = nullptr;

namespace {

void fire(const std::string& name, const DynamicProperty& args)
{
    EventManager::getSingleton().fireEvent(name, args);
}

// The lookups compute the handle of a live object again and compare, so what is passed here must
// be the object inside the controller, not a copy.
PropertyValue handleValue(const void* object)
{
    return PropertyValue(ObjectHandles::of(object));
}

// The mail bag's fields, each with its type.
struct Field {
    const char* key;
    bool text;
};

double numberField(const DynamicProperty& bag, const char* key)
{
    const auto it = bag.find(key);
    if (it == bag.end()) {
        throw std::runtime_error(std::string("mail field \"") + key + "\" is missing");
    }
    // The type must match exactly: a number stored as an integer is refused as well. The message
    // names the key, so the log tells which field spoiled the mail.
    if (it->second.type() != MessageFields::Float) {
        throw std::runtime_error(std::string("mail field \"") + key + "\" is not flt");
    }
    return it->second.getDouble();
}

std::string textField(const DynamicProperty& bag, const char* key)
{
    const auto it = bag.find(key);
    if (it == bag.end()) {
        throw std::runtime_error(std::string("mail field \"") + key + "\" is missing");
    }
    if (it->second.type() != MessageFields::String) {
        throw std::runtime_error(std::string("mail field \"") + key + "\" is not str");
    }
    return it->second.getString();
}

// A mail travels as a bag in the binary form inside a text value.
DynamicProperty mailBag(const PropertyValue& value)
{
    if (value.type() != MessageFields::String) {
        throw std::runtime_error("the mail is not a text");
    }
    const std::string bytes = value.getString();
    DynamicProperty bag;
    // The size is passed along because the packed bytes may contain zeros, which would end a C
    // string early.
    bag.unmarshalingByteArray(bytes.data(), bytes.size());
    return bag;
}

} // namespace

std::string mailNumberText(double value)
{
    // 17 significant digits are enough to read the same double back: 42 gives "42", 0.1 gives
    // "0.10000000000000001". The longest result has a sign, 17 digits, a point and an exponent
    // such as "e-308", 24 characters, so 40 bytes suffice.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

MailCtrl::MailCtrl(Clock serverTime) : clock(std::move(serverTime))
{
    subscribeEvent(messageEvent(MailMessages::kMailbox), &MailCtrl::onMailbox);
    subscribeEvent(messageEvent(MailMessages::kMailChanged), &MailCtrl::onMailChanged);
    subscribeEvent(messageEvent(MailMessages::kMailGone), &MailCtrl::onMailGone);
    subscribeEvent("UI_readMail", &MailCtrl::onReadMail);
    subscribeEvent("UI_delrtnMail", &MailCtrl::onDeleteOrReturn);
    subscribeEvent("UI_getItemMoney", &MailCtrl::onTakeAttachment);
    subscribeEvent("UI_sendNewMail", &MailCtrl::onSendNewMail);
    subscribeEvent("UI_delAllMail", &MailCtrl::onDeleteAll);
    // The controller made last is the one the static lookups use.
    instance = this;
}

MailCtrl::~MailCtrl()
{
    // Clears the pointer only if it is still this object's, so destroying an older controller
    // leaves a newer one in place.
    if (instance == this) {
        instance = nullptr;
    }
}

// Each field read here is required: the first one missing or of another type throws, so callers
// get a complete record or none. Further keys in the bag are ignored.
MailRecord MailCtrl::parseMail(const DynamicProperty& bag)
{
    MailRecord mail;
    mail.ID = numberField(bag, "ID");
    mail.FromRoleName = textField(bag, "FromRoleName");
    mail.Content = textField(bag, "Content");
    mail.IsFromAdmin = numberField(bag, "IsFromAdmin");
    mail.IsRead = numberField(bag, "IsRead");
    mail.CreateDate = numberField(bag, "CreateDate");
    mail.CreateDateStr = textField(bag, "CreateDateStr");
    mail.DeleteDate = numberField(bag, "DeleteDate");
    mail.DeleteDateStr = textField(bag, "DeleteDateStr");
    mail.AttachedMoney = numberField(bag, "AttachedMoney");
    mail.AttachedBoundMoney = numberField(bag, "AttachedBoundMoney");
    mail.AttachedItem = numberField(bag, "AttachedItem");
    mail.AttachedItemIcon = textField(bag, "AttachedItemIcon");
    mail.AttachedItemStack = numberField(bag, "AttachedItemStack");
    mail.AttachedReplay = textField(bag, "AttachedReplay");
    mail.IsReturn = numberField(bag, "IsReturn");
    mail.FromRoleName = capCharacters(mail.FromRoleName, kMaxNameChars);
    if (mail.Content.size() > kMaxContentBytes) {
        // Said once for each mail, so that a body shown shorter than the server sent it is
        // never a mystery.
        Kest::engineLog("MailCtrl: the body of mail " + ItemHelper::numberText(mail.ID) + " (" +
                        std::to_string(mail.Content.size()) + " bytes) is kept to its first " +
                        std::to_string(kMaxContentBytes) + " bytes");
        mail.Content = capBytes(mail.Content, kMaxContentBytes);
    }
    applyMoneyRule(mail);
    return mail;
}

void MailCtrl::applyMoneyRule(MailRecord& mail)
{
    // Afterwards at most one of the two amounts is negative: -5 and -3 become -5 and 0, while -5
    // and 10 stay as they are.
    if (mail.AttachedMoney < 0 && mail.AttachedBoundMoney < 0) {
        mail.AttachedBoundMoney = 0.0;
    }
}

// New means unread and not yet expired. The comparison is strict: a mail with expiry 1000 is no
// longer new when the server's clock shows 1000.
bool MailCtrl::isNewAt(const MailRecord& mail, std::int64_t serverSeconds)
{
    // An expiry beyond what 64 bits hold is no expiry a clock reaches.
    return mail.IsRead == 0.0 && wholeNumber(mail.DeleteDate) > serverSeconds;
}

std::int64_t MailCtrl::serverSeconds() const
{
    // The clock's value is divided down to whole seconds, 1999 giving 1. Without a clock the time
    // is 0, so an unread mail with any positive expiry counts as new.
    return clock ? clock() / 1000 : 0;
}

bool MailCtrl::hasNewMail() const
{
    // Read once, so that all mails are judged against the same moment.
    const std::int64_t now = serverSeconds();
    for (const auto& [id, mail] : mails) {
        if (isNewAt(mail, now)) {
            return true;
        }
    }
    return false;
}

// The number is compared with the handles of the mails now in the table and is never turned into a
// pointer itself. A handle kept after its mail has gone matches none of them and gives null. The
// cost is one pass over the table.
const MailRecord* MailCtrl::vouchedRecord(const PropertyValue& reference)
{
    if (!instance || reference.type() != MessageFields::Int) {
        return nullptr;
    }
    const Integer handle = reference.getInteger();
    for (const auto& [id, mail] : instance->mails) {
        if (ObjectHandles::of(&mail) == handle) {
            return &mail;
        }
    }
    return nullptr;
}

// The same check for the table as a whole, which has one handle of its own.
const MailCtrl::Mails* MailCtrl::vouchedTable(const PropertyValue& reference)
{
    if (!instance || reference.type() != MessageFields::Int ||
        reference.getInteger() != ObjectHandles::of(&instance->mails)) {
        return nullptr;
    }
    return &instance->mails;
}

void MailCtrl::fireNewMail()
{
    DynamicProperty flag;
    // The flag is worked out from the whole table each time, so call this after the table has
    // changed, not before.
    flag.set("Mail", PropertyValue(static_cast<Integer>(hasNewMail() ? 1 : 0)));
    fire("UI_NewMail", flag);
}

int MailCtrl::onMailbox(const std::string& name, const DynamicProperty& args)
{
    // The message replaces the mailbox, so mails it doesn't list are gone, and handles given out
    // for them are no longer resolved.
    mails.clear();
    for (const auto& [key, value] : args) {
        if (key == "0") {
            continue;
        }
        // Entries that hold no mail (the receive stamps) or a broken one are skipped; one
        // broken mail costs only itself.
        try {
            MailRecord mail = parseMail(mailBag(value));
            // If two entries carry the same ID, the later one in the message's order stays.
            mails[mail.ID] = std::move(mail);
        } catch (const std::exception& e) {
            // Only text entries are meant to be mails, so one of another type is passed over
            // without a log line.
            if (value.type() == MessageFields::String) {
                MessageFields::logDropped(name, args, "mail \"" + key + "\" skipped: " + e.what());
            }
        }
    }
    DynamicProperty table;
    // Handed out once the table is complete, because the event's handlers may read it at once.
    table.set("map", handleValue(&mails));
    fire("UI_addAllMailtoList", table);
    fire("UI_hideViewMail", DynamicProperty());
    fireNewMail();
    return 0;
}

int MailCtrl::onMailChanged(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", MessageFields::String}})) {
        return 0;
    }
    MailRecord mail;
    try {
        mail = parseMail(mailBag(args.get("1")));
    } catch (const std::exception& e) {
        MessageFields::logDropped(name, args, e.what());
        return 0;
    }
    auto it = mails.find(mail.ID);
    // The limit holds back only mails with a new ID; a change to a mail already held goes through
    // even when the box is full.
    if (it == mails.end() && mails.size() >= kMailboxLimit) {
        new MsgBox(getText("UI_MSGBOX_SYSTEMPROMPT"), getText("UI_MAIL_MAILBOXFULL"), 0);
        return 1;
    }
    if (it == mails.end()) {
        it = mails.emplace(mail.ID, mail).first;
    } else {
        it->second = mail;
    }
    DynamicProperty added;
    // The handle is that of the table's entry, as the local `mail` would not be recognised by
    // `vouchedRecord`.
    added.set("mail", handleValue(&it->second));
    fire("UI_addMailtoList", added);
    fireNewMail();
    return 0;
}

int MailCtrl::onMailGone(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", MessageFields::Float}})) {
        return 0;
    }
    DynamicProperty gone;
    gone.set("id", args.get("1"));
    // Fired before the record is erased, so handlers can still look the mail up. Erasing an ID the
    // table doesn't hold does nothing.
    fire("UI_delFromMailList", gone);
    mails.erase(args.get("1").getDouble());
    return 0;
}

int MailCtrl::onReadMail(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"id", MessageFields::Float}, {"from", MessageFields::String}})) {
        return 0;
    }
    const double id = args.get("id").getDouble();
    // A mail the table does not hold yet shows as an empty record that stays; asking for it
    // below makes the server send the mail, which then fills that record.
    auto it = mails.find(id);
    if (it == mails.end()) {
        it = mails.emplace(id, MailRecord()).first;
    }
    DynamicProperty shown;
    shown.set("mail", handleValue(&it->second));
    shown.set("from", args.get("from"));
    fire("UI_showSelectMail", shown);
    SocialRequest::send(MailMessages::kRead, {{"1", PropertyValue(id)}});
    // A handler of the show event may have changed the table.
    const auto read = mails.find(id);
    if (read != mails.end()) {
        // Marked here without waiting for the server, and before the flag is fired, so this mail
        // no longer counts as new in it.
        read->second.IsRead = 1.0;
    }
    fireNewMail();
    return 0;
}

int MailCtrl::onDeleteOrReturn(const std::string& name, const DynamicProperty& args)
{
    if (MessageFields::accept(name, args, {{"id", MessageFields::Float}})) {
        // Only the request goes out. The record stays until the server reports the mail gone,
        // which `onMailGone` handles.
        SocialRequest::send(MailMessages::kDeleteOrReturn, {{"1", args.get("id")}});
    }
    return 0;
}

int MailCtrl::onTakeAttachment(const std::string& name, const DynamicProperty& args)
{
    if (MessageFields::accept(name, args, {{"id", MessageFields::Float}})) {
        // The amounts in the record are not touched here; a changed mail from the server replaces
        // them through `onMailChanged`.
        SocialRequest::send(MailMessages::kTakeAttachment, {{"1", args.get("id")}});
    }
    return 0;
}

int MailCtrl::onSendNewMail(const std::string& name, const DynamicProperty& args)
{
    // All four fields are named as required, so a sender without money or an item still has to set
    // those two.
    if (!MessageFields::accept(name, args,
                               {{"To", MessageFields::String},
                                {"Content", MessageFields::String},
                                {"AttachedMoney", MessageFields::Float},
                                {"AttachedItem", MessageFields::Float}})) {
        return 0;
    }
    SocialRequest::send(MailMessages::kSend, {{"1", args.get("To")},
                                              {"2", args.get("Content")},
                                              {"3", args.get("AttachedMoney")},
                                              {"4", args.get("AttachedItem")}});
    return 0;
}

int MailCtrl::onDeleteAll(const std::string&, const DynamicProperty&)
{
    // Carries no fields and leaves the local table as it is.
    SocialRequest::send(MailMessages::kDeleteAll);
    return 0;
}
