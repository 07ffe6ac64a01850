#pragma once

// The social service's wire names: the game-server relay's messages, the settings that say
// where the service and its pictures live, and the fixed paths below them. The client, its
// tests, the test game server's scripts and the local service double use these.
namespace SnsMessages {

// Relay mode: a request to the social service (client to server) and a notification from it
// (server to client).
constexpr int kRelayRequest = 183;
constexpr int kRelayNotification = 184;

// The setting that picks the relay ("SNSMODULE" = exactly "GS") and the value that does.
constexpr const char* kModuleSetting = "SNSMODULE";
constexpr const char* kRelayModule = "GS";

// The social service's site and the site of its pictures, each "http(s)://host[:port]";
// without a picture site the service's own site serves the pictures.
constexpr const char* kHostSetting = "SnsHost";
constexpr const char* kAssetHostSetting = "SnsAssetHost";

// Below the service's site: the page that carries the game's calls.
constexpr const char* kInterfacePath = "/api/game_interface/";
// Below the picture site: the picture of a player without one, and a player's picture.
constexpr const char* kDefaultAvatarPath = "/images/default_avatar.png";
constexpr const char* kAvatarPrefix = "/asserts/";
constexpr const char* kAvatarSuffix = "/show_icon";

// The hidden page's name, and the event fired once it has reached the service.
constexpr const char* kPageName = "SNS";
constexpr const char* kFinishLoadingEvent = "SNS_FinishLoading";

// Reloads of a page that failed to load wait 1 s, then twice as long each time, at most 60 s.
constexpr double kFirstReloadDelay = 1.0;
constexpr double kLastReloadDelay = 60.0;

} // namespace SnsMessages
