#pragma once

// The numbers of the mail's server messages and requests. The client, its tests and the test
// game server's "mail" script use these.
namespace MailMessages {

// Received by the mail controller: a mail gone, the whole mailbox, one mail new or changed.
constexpr int kMailGone = 163;
constexpr int kMailbox = 164;
constexpr int kMailChanged = 165;
// Received by the compose dialog: the mail left, the mail was refused, the postage.
constexpr int kMailSent = 160;
constexpr int kMailRefused = 161;
constexpr int kPostage = 167;

// Sent: delete or return a mail, a mail opened, take the attachment, a new mail, delete all.
constexpr int kDeleteOrReturn = 150;
constexpr int kRead = 151;
constexpr int kTakeAttachment = 152;
constexpr int kSend = 153;
constexpr int kDeleteAll = 154;

} // namespace MailMessages
