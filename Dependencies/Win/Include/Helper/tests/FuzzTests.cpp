/*
 * Throws damaged and random input at the bag, vector and map readers and checks how they fail.
 * Each test gathers its inputs first: every prefix of a few valid seeds, then mutated seeds and
 * random data from a Mutator with a fixed seed. Each input then runs through a reader inside
 * failsOnlyAsDocumented, which accepts either success or the failure kinds the test names. The bag
 * tests go on to write whatever was read and read it again, comparing the number of entries.
 */
#include "DynamicProperty.h"
#include "Marshaling.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Random, truncated and mutated input to every reader. Each may fail only in its
// documented ways; the sanitizer build turns any read past the input into a failure (the
// binary inputs sit in heap blocks of exactly their size).

namespace {

// Separate bits, so that a test can combine them, as in kCheck | kBadCast.
enum Allowed { kCheck = 1, kBadCast = 2, kVecText = 4, kMapText = 8 };

// Returning normally counts as success, since damaged input may still be valid. The handlers for
// runtime_error and bad_cast must stay ahead of the one for std::exception, their base, which
// would otherwise take both. Some readers throw a plain std::string, which needs a handler of its
// own.
template <typename F>::testing::AssertionResult failsOnlyAsDocumented(F f, int allowed)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        if ((allowed & kCheck) && std::strstr(e.what(), ": failed assertion "))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "runtime_error " << e.what();
    } catch (const std::bad_cast& e) {
        // The message is compared as well as the type, so a bad_cast with any other wording is
        // reported as a failure.
        if ((allowed & kBadCast) && std::string(e.what()) == "bad cast")
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "bad_cast " << e.what();
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "unexpected exception " << e.what();
    } catch (const std::string& s) {
        // 28 is the length of the vector prefix and 25 that of the map prefix below. Both must
        // change along with the texts.
        if ((allowed & kVecText) && s.compare(0, 28, "unmarshaling vector error : ") == 0)
            return ::testing::AssertionSuccess();
        if ((allowed & kMapText) && s.compare(0, 25, "unmarshaling map error : ") == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "std::string " << s;
    } catch (...) {
        return ::testing::AssertionFailure() << "unknown exception";
    }
    return ::testing::AssertionSuccess();
}

// The generator starts from a fixed seed, so the same build produces the same inputs again. Every
// call draws from one sequence, so adding or moving a call changes all the inputs after it.
class Mutator {
public:
    explicit Mutator(unsigned seed) : mRandom(seed) {}

    // Gives a value from 0 to n - 1, and 0 when n is 0. For an empty string or list that 0 is not
    // a valid index, so callers that index must rule out emptiness first.
    std::size_t below(std::size_t n) { return n ? mRandom() % n : 0; }

    std::string mutate(std::string s, const std::vector<std::string>& tokens)
    {
        // One to four edits, each working on the result of the one before.
        const std::size_t edits = 1 + below(4);
        for (std::size_t e = 0; e < edits; ++e) {
            switch (below(6)) {
            case 0: // truncate
                // The new size runs from 0 to the full length, so the string may become empty or
                // stay whole.
                s.resize(below(s.size() + 1));
                break;
            case 1: // flip a byte
                if (!s.empty())
                    s[below(s.size())] = static_cast<char>(mRandom());
                break;
            case 2: // insert a token
                // The + 1 lets the token also land at the very end.
                s.insert(below(s.size() + 1), tokens[below(tokens.size())]);
                break;
            case 3: // erase a run
                if (!s.empty()) {
                    const std::size_t at = below(s.size());
                    // erase stops at the end of the string, so a run of 8 starting at the last
                    // byte removes just that byte.
                    s.erase(at, 1 + below(8));
                }
                break;
            case 4: // overwrite four bytes with an extreme length
                if (s.size() >= 4) {
                    // Read with the low byte first, these are 4294967295, 4294967291, 2147483648,
                    // 0 and 1. The first two wrap around if a small offset is added in 32 bits:
                    // 4294967291 + 5 gives 0.
                    const char* lengths[] = {"\xff\xff\xff\xff", "\xfb\xff\xff\xff", "\x00\x00\x00\x80",
                                             "\x00\x00\x00\x00", "\x01\x00\x00\x00"};
                    // The start runs from 0 to size - 4, so the four bytes fit; with size 4 the
                    // only start is 0. The count is given because some of these strings contain
                    // NULs.
                    std::memcpy(&s[below(s.size() - 3)], lengths[below(5)], 4);
                }
                break;
            default: // duplicate a slice
                if (!s.empty()) {
                    const std::size_t at = below(s.size());
                    // substr makes a copy before the insertion, so inserting a string into itself
                    // does no harm. It is cut short at the end of the string.
                    s.insert(below(s.size() + 1), s.substr(at, 1 + below(12)));
                }
                break;
            }
        }
        return s;
    }

    std::string randomBytes(const std::string& prefix)
    {
        // The prefix is kept whole, so that input with a marker gets past the first check and
        // reaches the parsing behind it. Up to 39 random bytes follow.
        std::string s = prefix;
        const std::size_t n = below(40);
        for (std::size_t i = 0; i < n; ++i)
            s += static_cast<char>(mRandom());
        return s;
    }

    std::string randomTokens(const std::string& prefix, const std::vector<std::string>& tokens)
    {
        std::string s = prefix;
        const std::size_t n = below(16);
        for (std::size_t i = 0; i < n; ++i)
            s += tokens[below(tokens.size())];
        return s;
    }

private:
    std::mt19937 mRandom;
};

// Counts loop passes, not inputs: each pass adds two or three, so the text bag test gets 12000 on
// top of the prefixes.
const int kRounds = 4000;

ByteArray exactCopy(const std::string& s)
{
    return ByteArray(s.begin(), s.end()); // capacity == size: no slack for overreads
}

std::vector<std::string> binaryBagSeeds()
{
    std::vector<std::string> seeds;
    DynamicProperty bag;
    bag.set("0", PropertyValue(7));
    bag.set("name", PropertyValue("hero"));
    bag.set("x", PropertyValue(1.25));
    bag.set("e", PropertyValue(""));
    ByteArray out;
    bag.marshalingByteArray(out);
    seeds.push_back(asText(out));
    // Written by hand because it holds a null value, which the binary writer refuses to produce.
    seeds.push_back(asText(hexBytes("4450 01 6b 00000000")));
    seeds.push_back("DP");
    return seeds;
}

std::vector<std::string> binaryMapSeeds()
{
    // Three pairs, every key and value with its own four-byte length: integer 1 with "hi", a null
    // key with an empty string, and the double 1.0 with a null value.
    return {asText(hexBytes("4d4150 09000000 01 0100000000000000 03000000 03 6869"
                            " 00000000 01000000 03 09000000 02 000000000000f03f 00000000")),
            "MAP"};
}

// Pieces of the text grammar, so that random strings often come close to valid. "|" is listed
// three times to be drawn more often. 4294967295 is the largest 32-bit number and 99999999999 lies
// above it. The NUL is built with a count, since as a plain literal it would be an empty string.
const std::vector<std::string> kTextTokens = {
    "|",           "|",          "|",     "k",       "0",         "1",   "5",
    "7",           "9",          "12",    "-",       "+",         ".",   "e",
    ":",           "int:",       "flt:",  "str:",    "YWI=",      "nan", "inf",
    "99999999999", "4294967295", "int:1", "flt:0.5", "str:YW|I=", "=",   std::string(1, '\0'),
    "\xff",        " "};

// The lengths are spelled out because a literal such as "\x00" would otherwise end at its first
// NUL.
const std::vector<std::string> kBinaryTokens = {std::string("\x01", 1),
                                                std::string("\x02", 1),
                                                std::string("\x03", 1),
                                                std::string("\x00", 1),
                                                std::string("\x09\x00\x00\x00", 4),
                                                std::string("\xff", 1),
                                                "DP",
                                                "MAP",
                                                "k"};

} // namespace

TEST(BagFuzz, BinaryBagReaderFailsOnlyByChecks)
{
    Mutator m(1234);
    const std::vector<std::string> seeds = binaryBagSeeds();
    std::vector<std::string> inputs;
    for (const std::string& seed : seeds)
        for (std::size_t n = 0; n <= seed.size(); ++n)
            inputs.push_back(seed.substr(0, n)); // every truncation
    for (int i = 0; i < kRounds; ++i) {
        inputs.push_back(m.mutate(seeds[m.below(seeds.size())], kBinaryTokens));
        // Half of the random inputs start with the marker, the rest test the marker check itself.
        inputs.push_back(m.randomBytes(i % 2 ? "DP" : ""));
    }
    for (const std::string& input : inputs) {
        DynamicProperty bag;
        const ByteArray bytes = exactCopy(input);
        std::unique_ptr<char[]> exact(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
        if (!bytes.empty())
            std::memcpy(exact.get(), bytes.data(), bytes.size());
        // Both overloads get the same bytes. After an allowed failure, bag still holds the entries
        // read before it, and the steps below use those too.
        ASSERT_TRUE(
            failsOnlyAsDocumented([&] { bag.unmarshalingByteArray(exact.get(), bytes.size()); }, kCheck))
            << hexText(bytes);
        DynamicProperty viaArray;
        ASSERT_TRUE(failsOnlyAsDocumented([&] { viaArray.unmarshalingByteArray(bytes); }, kCheck))
            << hexText(bytes);

        // Whatever was read writes and reads back to the same entries.
        bool hasEmpty = false;
        // Null values can be read but not written in binary form, so such bags skip the second
        // half.
        for (const auto& entry : bag)
            hasEmpty = hasEmpty || entry.second.isNull();
        if (hasEmpty)
            continue;
        // The keys came from a length field of one byte, so the writer's limit of 0xFF cannot be
        // hit here.
        ByteArray again;
        bag.marshalingByteArray(again);
        DynamicProperty reread;
        reread.unmarshalingByteArray(again);
        ASSERT_EQ(bag.size(), reread.size());
    }
}

TEST(BagFuzz, TextBagReaderFailsOnlyAsDocumented)
{
    Mutator m(99);
    const std::vector<std::string> seeds = {"DP:Fullscreen|5|int:0|Skin|8|str:YWI=|", "DP:k|0||f|7|flt:0.5|",
                                            "DP:"};
    std::vector<std::string> inputs;
    for (const std::string& seed : seeds)
        for (std::size_t n = 0; n <= seed.size(); ++n)
            inputs.push_back(seed.substr(0, n));
    for (int i = 0; i < kRounds; ++i) {
        inputs.push_back(m.mutate(seeds[m.below(seeds.size())], kTextTokens));
        inputs.push_back(m.randomTokens("DP:", kTextTokens));
        inputs.push_back(m.randomBytes(i % 3 ? "DP:" : ""));
    }
    for (const std::string& input : inputs) {
        DynamicProperty bag;
        // Structural errors arrive as failed checks, and bad lengths or numbers as bad casts.
        ASSERT_TRUE(failsOnlyAsDocumented([&] { bag.unmarshaling(input); }, kCheck | kBadCast)) << input;
        std::string text;
        // No test for null values is needed here, because the text form can write them.
        bag.marshaling(text);
        DynamicProperty reread;
        // Whatever was read writes and reads back to as many entries. The writer cuts a
        // key at its first NUL, so that check needs keys without one.
        bool plainKeys = true;
        // Keys "a\0b" and "a\0c" would both be written as "a", and reading keeps only the first,
        // so the counts would differ.
        for (const auto& entry : bag)
            plainKeys = plainKeys && entry.first.find('\0') == std::string::npos;
        if (!plainKeys)
            continue;
        reread.unmarshaling(text);
        ASSERT_EQ(bag.size(), reread.size()) << input;
    }
}

TEST(BagFuzz, VectorAndMapTextReadersFailOnlyAsDocumented)
{
    Mutator m(7);
    const std::vector<std::string> vecSeeds = {"VEC:5|int:1|8|str:YWI=|", "VEC:0||7|flt:0.5|", "VEC:"};
    const std::vector<std::string> mapSeeds = {"MAP:5|int:1|5|int:2|5|int:1|5|int:3|", "MAP:0||8|str:YWI=|",
                                               "MAP:"};
    std::vector<std::string> inputs;
    for (const std::vector<std::string>* seeds : {&vecSeeds, &mapSeeds})
        for (const std::string& seed : *seeds)
            for (std::size_t n = 0; n <= seed.size(); ++n)
                inputs.push_back(seed.substr(0, n));
    for (int i = 0; i < kRounds; ++i) {
        inputs.push_back(m.mutate(vecSeeds[m.below(vecSeeds.size())], kTextTokens));
        inputs.push_back(m.mutate(mapSeeds[m.below(mapSeeds.size())], kTextTokens));
        inputs.push_back(m.randomTokens(i % 2 ? "VEC:" : "MAP:", kTextTokens));
    }
    for (const std::string& input : inputs) {
        // Every input goes to both readers, so at least one of them meets a missing or foreign
        // marker. That failure stays a plain check, which is why the allowed kind depends on the
        // marker.
        const bool vecMarker = input.compare(0, 4, "VEC:") == 0;
        const bool mapMarker = input.compare(0, 4, "MAP:") == 0;
        std::vector<PropertyValue> vec;
        // With the marker in place, every failure is the converted std::string.
        ASSERT_TRUE(failsOnlyAsDocumented([&] { unmarshal(input, vec); }, vecMarker ? kVecText : kCheck))
            << input;
        std::map<PropertyValue, PropertyValue> map;
        ASSERT_TRUE(
            failsOnlyAsDocumented([&] { unmarshalingMap(input, map); }, mapMarker ? kMapText : kCheck))
            << input;
    }
}

TEST(BagFuzz, BinaryMapReaderFailsOnlyByChecks)
{
    Mutator m(4321);
    const std::vector<std::string> seeds = binaryMapSeeds();
    std::vector<std::string> inputs;
    for (const std::string& seed : seeds)
        for (std::size_t n = 0; n <= seed.size(); ++n)
            inputs.push_back(seed.substr(0, n));
    for (int i = 0; i < kRounds; ++i) {
        inputs.push_back(m.mutate(seeds[m.below(seeds.size())], kBinaryTokens));
        inputs.push_back(m.randomBytes(i % 2 ? "MAP" : ""));
    }
    for (const std::string& input : inputs) {
        const ByteArray bytes = exactCopy(input);
        std::map<PropertyValue, PropertyValue> map;
        // Only failed checks are allowed, as the binary form has no number text whose parsing
        // could raise a bad cast.
        ASSERT_TRUE(failsOnlyAsDocumented([&] { unmarshalingMapByteArray(bytes, map); }, kCheck))
            << hexText(bytes);
    }
}
