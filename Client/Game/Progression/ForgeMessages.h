#pragma once

// The forge's messages with the game server, shared by the client, its tests and the test
// game server's scripts.
namespace ForgeMessages {

// Client to server.
constexpr int kForge = 86;       // "1" str: the blueprint's Lua file
constexpr int kUpgrade = 87;     // "1" id, "3" target count, "4" character, "5" slot, "6" auto-buy
constexpr int kUpgradeInfo = 88; // "1" flt: item id
constexpr int kComposite = 776;  // "1" flt: recipe id, "2" flt: count
// Server to client.
constexpr int kUpgradeInfoReply = 89;
constexpr int kCompositeList = 775;

} // namespace ForgeMessages
