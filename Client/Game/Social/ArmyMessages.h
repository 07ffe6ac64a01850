#pragma once

// The numbers of the server messages of the army and the union, and of their requests. The
// client, its tests and the test game server's script use these.
namespace ArmyMessages {

// Received: the army's and the union's member lists, a member who left the army.
constexpr int kArmyMembers = 139;
constexpr int kUnionMembers = 140;
constexpr int kMemberLeft = 141;
// Received, of the chat: a player joined or left a chat room (the army room among them).
constexpr int kRoomJoined = 110;
constexpr int kRoomLeft = 111;

// Sent: flags and announcements of the army and the union, invitations, leaving (or
// disbanding), and the leader's and officers' rank actions.
constexpr int kSetArmyFlag = 131;
constexpr int kSetUnionFlag = 132;
constexpr int kSetArmyAnnouncement = 133;
constexpr int kSetUnionAnnouncement = 134;
constexpr int kInviteToArmy = 135;
constexpr int kInviteToUnion = 136;
constexpr int kDisbandOrLeave = 137;
constexpr int kPromote = 142;
constexpr int kDemote = 143;
constexpr int kRemoveMember = 144;
constexpr int kGiveLeadership = 145;

} // namespace ArmyMessages
