#pragma once

// The numbers of the messages around the main screen, shared with the tests.
namespace MainScreenMessages {

// Online and login gifts.
constexpr int kLoginGift = 190;      // server: the login gift dialog's days, VIP mark, items
constexpr int kRecvOnlineGift = 191; // client: claim the online gift
constexpr int kOnlineGiftTime = 193; // server: seconds until the online gift
// Activities.
constexpr int kActiveRequest = 760; // client: the dialog opens
constexpr int kActiveInfo = 761;    // server: goals, rewards and points
constexpr int kActiveReward = 762;  // client: claim a daily ("1") or weekly ("2") reward

} // namespace MainScreenMessages
