#pragma once

// The numbers of the web store's server messages and requests, and the item keys of its
// item list. The store, its tests and the test game server's "store" script use these.
namespace StoreMessages {

// Received.
constexpr int kFirstClasses = 701;
constexpr int kItemList = 703;
constexpr int kItemInfo = 705;
constexpr int kAvatar = 707;
constexpr int kSecondClasses = 709;
constexpr int kReloadItems = 713;

// Sent.
constexpr int kInitContent = 700;
constexpr int kGetItems = 702;
constexpr int kGetItemInfo = 704;
constexpr int kFitting = 706;
constexpr int kGetSecondClass = 708;
constexpr int kBuy = 710;

// The texts of one item of message 703, each followed by the item's index, in the order
// the page's "addItem" takes them; "lt" followed by the index is a flag by its presence.
constexpr const char* kItemTexts[] = {"li", "ln", "ld", "lp", "lu", "lm", "ls"};
constexpr const char* kItemFlag = "lt";

} // namespace StoreMessages
