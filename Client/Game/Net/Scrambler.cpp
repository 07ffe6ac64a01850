/*
 * Scrambles frame bytes with a reversible XOR against a repeating eight-byte key, and keeps the
 * process-wide key in one atomic word. scrambleBytes() uses the key its caller passes and never
 * reads the shared one, so a key change cannot split a frame. Writers replace the whole word under
 * a lock. derive() builds on the current key, so its result depends on which key was set before
 * it.
 */
#include "Scrambler.h"

#include <atomic>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <mutex>

namespace Kest {

namespace {

// Byte i goes to bits 8*i to 8*i+7, so key[0] is the lowest byte whatever the machine's byte
// order; unpack() relies on the same layout.
std::uint64_t pack(const ScrambleKeyBytes& key)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        word |= static_cast<std::uint64_t>(key[i]) << (8 * i);
    }
    return word;
}

ScrambleKeyBytes unpack(std::uint64_t word)
{
    ScrambleKeyBytes key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
    return key;
}

std::atomic<std::uint64_t>& keyWord()
{
    static std::atomic<std::uint64_t> word{pack(startupScrambleKey())};
    return word;
}

// Writers read, modify and store the whole key; the lock keeps two writers from losing
// each other's bytes. Readers never take it.
std::mutex& writerLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

void scrambleBytes(unsigned char* frame, std::size_t first, std::size_t end, const ScrambleKeyBytes& key)
{
    std::size_t i = first;
#if defined(__SSE2__)
    if (end > first && end - first >= 16) {
        // Sixteen bytes at a time: the key's period (8) divides 16, so one vector of the
        // key starting at the first position's phase serves every block.
        alignas(16) unsigned char pattern[16];
        // With first = 5 the pattern runs key[5], key[6], key[7], key[0] and so on.
        for (std::size_t j = 0; j < 16; ++j) {
            pattern[j] = key[(first + j) % NetProtocol::kScrambleKeySize];
        }
        const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
        const __m128i zero = _mm_setzero_si128();
        // For bytes 5 to 40 the blocks start at 5 and 21, and the last three bytes fall to the
        // loop below.
        for (; end - i >= 16; i += 16) {
            __m128i* p = reinterpret_cast<__m128i*>(frame + i);
            const __m128i b = _mm_loadu_si128(p);
            const __m128i keep = _mm_or_si128(_mm_cmpeq_epi8(b, zero), _mm_cmpeq_epi8(b, k));
            _mm_storeu_si128(p, _mm_xor_si128(b, _mm_andnot_si128(keep, k)));
        }
    }
#endif
    for (; i < end; ++i) {
        const unsigned char k = key[i % NetProtocol::kScrambleKeySize];
        const unsigned char b = frame[i];
        // 0x41 under key byte 0x13 becomes 0x52, and a second pass gives 0x41 again. A changed
        // byte can become neither 0 nor its key byte, so the second pass never skips it.
        if (b != 0 && b != k) {
            frame[i] = static_cast<unsigned char>(b ^ k);
        }
    }
}

ScrambleKeyBytes deriveScrambleKeyBytes(const std::string& text, const ScrambleKeyBytes& previous)
{
    using namespace NetProtocol;
    ScrambleKeyBytes key = previous;
    int factor = kDerivationStartFactor;
    for (std::size_t i = 0; i < kDerivationConstantLength && factor < kDerivationFactorBound; ++i) {
        // A text shorter than the constant reads as its terminating zeros.
        const signed char c = i < text.size() ? static_cast<signed char>(text[i]) : 0;
        key[i] = static_cast<std::uint8_t>(static_cast<int>(c) * factor);
        factor += kDerivationFactorStep;
    }
    if (key[0] == 0) {
        key[0] = static_cast<std::uint8_t>(kDerivationFallbackLetter);
    }
    // Only the text's length matters here: the sum runs over the constant, so every text at least
    // that long gives the same last two key bytes.
    const std::size_t count =
        text.size() < kDerivationConstantLength ? text.size() : kDerivationConstantLength;
    int sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += static_cast<signed char>(kDerivationConstant[i]);
    }
    const std::uint16_t w = static_cast<std::uint16_t>(static_cast<unsigned>(sum) << kDerivationShift);
    key[6] = static_cast<std::uint8_t>(w & 0xFF);
    key[7] = static_cast<std::uint8_t>(w >> 8);
    return key;
}

ScrambleKeyBytes startupScrambleKey()
{
    ScrambleKeyBytes key;
    std::memcpy(key.data(), NetProtocol::kStartupScrambleKey, key.size());
    return key;
}

ScrambleKeyBytes ScrambleKey::get()
{
    return unpack(keyWord().load(std::memory_order_acquire));
}

void ScrambleKey::set(const ScrambleKeyBytes& key)
{
    std::lock_guard<std::mutex> guard(writerLock());
    keyWord().store(pack(key), std::memory_order_release);
}

void ScrambleKey::useStartupKey()
{
    set(startupScrambleKey());
}

void ScrambleKey::derive(const std::string& text)
{
    // Held from load to store, so a concurrent set() cannot land in between and be lost. The store
    // is made directly because set() would lock the same non-recursive mutex again.
    std::lock_guard<std::mutex> guard(writerLock());
    const ScrambleKeyBytes current = unpack(keyWord().load(std::memory_order_acquire));
    keyWord().store(pack(deriveScrambleKeyBytes(text, current)), std::memory_order_release);
}

} // namespace Kest
