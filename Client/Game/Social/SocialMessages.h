#pragma once

// The numbers of the server messages of the blacklist, the team and the player menu, and of
// their requests. The client, its tests and the test game server's scripts use these.
namespace SocialMessages {

// Blacklist: the whole list, a name the server added, a name that belongs to no player.
constexpr int kBlackListAll = 172;
constexpr int kBlackListAdded = 174;
constexpr int kBlackListNoPlayer = 175;
// Blacklist requests: add a name; the whole list at logout.
constexpr int kBlackListAdd = 173;
constexpr int kBlackListSend = 176;

// Team, received.
constexpr int kTeamInvitation = 249;
constexpr int kTeamList = 250;
constexpr int kTeamMemberAvatar = 251;
constexpr int kTeamMemberNoAvatar = 252;
constexpr int kTeamGone = 253;
constexpr int kTeamConfirmRequest = 254;
// Team, sent.
constexpr int kTeamInvite = 240;
constexpr int kTeamAccept = 241;
constexpr int kTeamReject = 242;
constexpr int kTeamExit = 243;
constexpr int kTeamChangeLeader = 244;
constexpr int kTeamKick = 245;
constexpr int kTeamConfirm = 255;

// Player menu, sent: the player's social profile, the player's details, a duel.
constexpr int kPlayerProfile = 188;
constexpr int kPlayerDetails = 200;
constexpr int kDuelInvite = 320;
// Player menu, fired locally as if the server had sent it: open a page in the browser.
constexpr int kOpenWebPage = 189;

} // namespace SocialMessages
