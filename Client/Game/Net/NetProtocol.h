#pragma once

// Every constant of the game server protocol in one place: the client's connection and the
// local test game server both include this header, so the two sides cannot drift apart.
// Nothing here may include ACE, Ogre or any other library header.
//
// The scrambling is an obfuscation that the server relies on, not a protection: frames
// travel over plain TCP.

#include <cstddef>
#include <cstdint>

namespace Kest {
namespace NetProtocol {

// Client frame: marker, 16-bit little-endian payload length, payload; scrambled whole.
constexpr std::uint8_t kClientFrameMarker = 0x02;
constexpr std::size_t kClientHeaderSize = 3;
// The client frame's length field cannot describe more.
constexpr std::size_t kMaxClientPayload = 0xFFFF;

// Server frame: flag, 32-bit little-endian payload length, payload. A non-zero flag as
// received means the whole frame is scrambled; flags 0 and 1 (after descrambling) mean the
// payload is snappy-compressed.
constexpr std::size_t kServerHeaderSize = 5;
constexpr std::uint8_t kFlagCompressed = 0;          // compressed, not scrambled
constexpr std::uint8_t kFlagCompressedScrambled = 1; // compressed and scrambled
constexpr std::uint8_t kFlagScrambled = 2;           // scrambled, not compressed (any value >= 2)

// A hostile or broken server must not make the client allocate without bound: a longer
// frame ends the connection, a longer decompressed payload drops the frame.
constexpr std::uint32_t kMaxServerFrame = 16u * 1024u * 1024u;
constexpr std::size_t kMaxDecompressedPayload = 16u * 1024u * 1024u;

// The close frame's one payload byte (the server ignores its value).
constexpr std::uint8_t kCloseFramePayload = 0x00;

// Message-block types used as markers on the client's blocks.
constexpr int kBlockCloseAfterWrite = 0x87;
constexpr int kBlockHeaderDescrambled = 0xF01;

// Receive blocks start this large and grow only for larger frames.
constexpr std::size_t kReceiveBlockSize = 512;
// SO_RCVBUF and SO_SNDBUF of the client's socket.
constexpr int kSocketBufferSize = 65535;
// The transport's idle limit in seconds (nothing arms the idle check).
constexpr int kIdleTimeoutSeconds = 60;

// The scramble key: eight bytes, byte i of a frame with key byte i mod 8.
constexpr std::size_t kScrambleKeySize = 8;
// The start-up key, used until the login has been accepted.
constexpr std::uint8_t kStartupScrambleKey[kScrambleKeySize] = {0x3B, 0x9D, 0x52, 0xE7,
                                                                0x18, 0xC4, 0x6A, 0xF1};

// Session key derivation from the upper-case hex MD5 of the login ticket:
//   factor = start; for i < 6 while factor < bound: key[i] = (signed char)input[i] * factor;
//   factor += step. A zero key[0] becomes the fallback letter. With s the sum of the first
//   min(6, input length) characters of the constant, w = (s << shift) & 0xFFFF gives
//   key[6] = low byte, key[7] = high byte. Bytes not written keep their value.
constexpr char kDerivationConstant[] = "Kq7#xZ";
constexpr std::size_t kDerivationConstantLength = sizeof(kDerivationConstant) - 1;
constexpr int kDerivationStartFactor = 3;
constexpr int kDerivationFactorStep = 2;
constexpr int kDerivationFactorBound = 12;
constexpr char kDerivationFallbackLetter = 'Q';
constexpr int kDerivationShift = 3;

// Message numbers of the connection itself and of the core messages read in this folder.
constexpr int kMsgConnectResult = 1;
constexpr int kMsgConnectionOpen = 2;
constexpr int kMsgConnectionClosed = 3;
constexpr int kMsgItemInfo = 25;

} // namespace NetProtocol
} // namespace Kest
