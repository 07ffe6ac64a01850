#pragma once

// The numbers of the server messages of the friends and of their request. The client, its
// tests and the test game server's scripts use these.
namespace FriendMessages {

// Received: a friend request to pass on to the social service ("1" name, "2" message); the
// three registration values of the service ("1", "2", "3"); a micro-message to post ("1").
constexpr int kPassFriendRequest = 171;
constexpr int kRegistration = 185;
constexpr int kPostMicroMessage = 187;
// Sent: a game-friend request ("1" role name, "2" request message).
constexpr int kGameFriendRequest = 170;

} // namespace FriendMessages
