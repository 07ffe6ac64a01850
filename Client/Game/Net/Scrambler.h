#pragma once

#include "NetProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Kest {

typedef std::array<std::uint8_t, NetProtocol::kScrambleKeySize> ScrambleKeyBytes;

// Scrambles or descrambles bytes [first, end) of a frame in place; positions count from the
// frame's first byte, so the key restarts with every frame. A zero byte and a byte equal to
// its key byte stay as they are, so applying it twice restores the data.
void scrambleBytes(unsigned char* frame, std::size_t first, std::size_t end, const ScrambleKeyBytes& key);

// The key after deriving the session bytes from `text` (the upper-case hex MD5 of the
// login ticket) over `previous`; bytes the derivation does not write keep their value.
ScrambleKeyBytes deriveScrambleKeyBytes(const std::string& text, const ScrambleKeyBytes& previous);

ScrambleKeyBytes startupScrambleKey();

// The one process-wide key. The main thread writes it (start-up key before each connect,
// session key once the login is accepted) while the network thread reads it for every
// frame, so it is held as one atomic word: a reader always sees a whole key, never half of
// the old one and half of the new one. It starts as the start-up key.
class ScrambleKey {
public:
    static ScrambleKeyBytes get();
    static void set(const ScrambleKeyBytes& key);
    static void useStartupKey();
    // Derives the session key over the current one. Never logs the text or the key.
    static void derive(const std::string& text);
};

} // namespace Kest
