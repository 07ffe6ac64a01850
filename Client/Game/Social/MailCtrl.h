#pragma once

#include "EventManager.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// One mail of the player's mailbox, as the server describes it. A plain value: copies carry
// every field.
struct MailRecord {
    double ID = 0.0;
    std::string FromRoleName;
    std::string Content;
    // Non-zero: a system mail.
    double IsFromAdmin = 0.0;
    double IsRead = 0.0;
    // The list's order, newest first.
    double CreateDate = 0.0;
    std::string CreateDateStr;
    // Expiry in seconds of the server's clock.
    double DeleteDate = 0.0;
    std::string DeleteDateStr;
    // Negative: cash on delivery, the receiver pays that much to take the item.
    double AttachedMoney = 0.0;
    double AttachedBoundMoney = 0.0;
    double AttachedItem = 0.0;
    std::string AttachedItemIcon;
    double AttachedItemStack = 0.0;
    // Not empty: the mail carries a battle replay.
    std::string AttachedReplay;
    double IsReturn = 0.0;
};

// Numbers in window names, user strings and labels of the mail: the double in 17
// significant digits, plain decimals for exponents -4 to 16, no trailing zeros (1234 is
// "1234").
std::string mailNumberText(double value);

// The client's copy of the player's mailbox. It turns the server's mailbox messages (164
// the whole box, 165 one mail, 163 one mail gone) into the table and into events for the
// mail list and the read dialog, sends the UI's requests (150 to 154), and tells the main HUD
// whether a new mail waits ("UI_NewMail"). The events carry handles of the table and its
// records (ObjectHandles), valid while they are handled; vouchedRecord and vouchedTable tell
// a view whether a handle it was given is one of them. Made by the game's controller registry,
// which publishes it in `instance`. Main thread only.
class MailCtrl : public SafeSubscriber {
public:
    typedef std::map<double, MailRecord> Mails;
    // The server's clock in milliseconds.
    typedef std::function<std::int64_t()> Clock;

    // The mailbox takes no new mail (165 with an unknown id) once it holds this many.
    static constexpr std::size_t kMailboxLimit = 30;
    // The most characters a player writes in a mail: what the new-mail dialog's text box takes
    // ("NewMailDialog/txtMailContent", MaxTextLength 500).
    static constexpr std::size_t kMaxContentChars = 500;
    // A mail's body is kept as the server sent it up to this many bytes (cut between
    // characters): some thirty times the longest mail a player writes, room for any system
    // mail, and a bound on what a flood of megabyte bodies makes the mailbox hold and the read
    // dialog lay out. The list's row draws only its start (MailListUI::kRowTextChars).
    static constexpr std::size_t kMaxContentBytes = 64 * 1024;
    // The most characters of a sender's name kept, as for a name in the chat.
    static constexpr std::size_t kMaxNameChars = 255;

    static MailCtrl* instance;

    explicit MailCtrl(Clock serverTime);
    ~MailCtrl() override;
    MailCtrl(const MailCtrl&) = delete;
    MailCtrl& operator=(const MailCtrl&) = delete;

    const Mails& getMails() const { return mails; }

    // Reads one mail bag; every field is required with its type. A missing or mistyped
    // field gives no record: throws std::runtime_error naming it. The money rule is applied.
    static MailRecord parseMail(const DynamicProperty& bag);
    // Cash on delivery in both kinds of money asks only the regular one.
    static void applyMoneyRule(MailRecord& mail);
    // Unread and not yet expired at the given second of the server's clock.
    static bool isNewAt(const MailRecord& mail, std::int64_t serverSeconds);
    // The server's clock in whole seconds.
    std::int64_t serverSeconds() const;
    bool hasNewMail() const;

    // The record an event's "mail" value refers to when it is one of the table's records of
    // the live controller; null otherwise (a stale or made-up value).
    static const MailRecord* vouchedRecord(const PropertyValue& reference);
    // The table an event's "map" value refers to, under the same rule.
    static const Mails* vouchedTable(const PropertyValue& reference);

    int onMailbox(const std::string& name, const DynamicProperty& args);
    int onMailChanged(const std::string& name, const DynamicProperty& args);
    int onMailGone(const std::string& name, const DynamicProperty& args);
    int onReadMail(const std::string& name, const DynamicProperty& args);
    int onDeleteOrReturn(const std::string& name, const DynamicProperty& args);
    int onTakeAttachment(const std::string& name, const DynamicProperty& args);
    int onSendNewMail(const std::string& name, const DynamicProperty& args);
    int onDeleteAll(const std::string& name, const DynamicProperty& args);

private:
    void fireNewMail();

    Clock clock;
    Mails mails;
};
