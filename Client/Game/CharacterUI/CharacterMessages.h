#pragma once

// The numbers of the server messages of the role's characters, received and sent. The
// controller, the dialog, their tests and the test game server's characters script use these.
namespace CharacterMessages {

// Received.
constexpr int kCharacterData = 202;
constexpr int kEquipChanged = 80;
constexpr int kCharacterRemoved = 666;
constexpr int kCharacterDetail = 741;

// Sent.
constexpr int kUseItem = 77;
constexpr int kEquipItem = 78;
constexpr int kUnequipItem = 79;
constexpr int kDetailRequest = 740;

// Message 202 numbers its character blobs "1" to this.
constexpr int kMaxBlobs = 98;

} // namespace CharacterMessages
