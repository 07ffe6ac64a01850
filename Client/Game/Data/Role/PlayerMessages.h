#pragma once

// The numbers of the server messages of the own role and its items, received and sent. The
// models, their tests and the test game server's player script use these.
namespace PlayerMessages {

// Received: the role.
constexpr int kRoleInfo = 61;
constexpr int kGold = 62;
constexpr int kPoints = 65;
constexpr int kPrivilege = 66;

// Received: the items.
constexpr int kItemList = 71;
constexpr int kItemPositions = 72;
constexpr int kCapacity = 74;
constexpr int kMergeAnswer = 83;

// Sent: the items.
constexpr int kItemListRequest = 70;
constexpr int kPositions = 73;
constexpr int kBuySlots = 75;
constexpr int kDestroyItem = 81;
constexpr int kItemsMeet = 82;
constexpr int kSellItem = 711;

} // namespace PlayerMessages
