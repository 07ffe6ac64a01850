#pragma once

// The numbers of the auction house's server messages and requests. The controller, its
// tests and the test game server's "commerce" script use these.
namespace AuctionMessages {

// Received.
constexpr int kItemList = 552;
constexpr int kClassList = 554;
constexpr int kCanSellAnswer = 557;

// Sent.
constexpr int kBrowse = 551;
constexpr int kAskClassList = 553;
constexpr int kSearch = 555;
constexpr int kCanSell = 556;
constexpr int kSell = 558;
constexpr int kBuyout = 559;
constexpr int kBid = 560;

// The class list's keys run from 1 to the first missing text, below this bound.
constexpr int kClassLimit = 999;
// An item list's records run from key 4 to the first missing one, below this bound.
constexpr int kFirstRecordKey = 4;
constexpr int kRecordLimit = 9999;

} // namespace AuctionMessages
