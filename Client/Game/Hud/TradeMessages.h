#pragma once

// The numbers of the trade's server messages and requests. The trade, its tests and the
// test game server's bag and trade script use these.
namespace TradeMessages {

// Received.
constexpr int kOpened = 603;
constexpr int kItemAdded = 606;
constexpr int kItemRefused = 607;
constexpr int kPartnerOffer = 610;
constexpr int kItemRemoved = 612;
constexpr int kPartnerMoney = 615;
constexpr int kPartnerWithdrew = 616;
constexpr int kPartnerConfirmed = 620;
constexpr int kClosed = 625;

// Sent.
constexpr int kAskTrade = 600;
constexpr int kAddItem = 605;
constexpr int kCancelItem = 611;
constexpr int kSetMoney = 613;
constexpr int kWithdraw = 617;
constexpr int kConfirm = 619;
constexpr int kLeave = 623;

} // namespace TradeMessages
