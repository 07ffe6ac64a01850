// The arithmetic and texts of battle reports without a battle: truncations of any double,
// the general number notation, state texts that are not numbers, name placeholders and the
// rising-text and HP/MP tables.
#include "BattleRules.h"

#include "DynamicProperty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace BattleRules;

// Shorthands for the values at which converting a double to an integer needs care: C++ leaves the
// cast undefined for NaN, for infinity and for numbers outside the target type.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

// The fraction is dropped before the range matters: 2147483647.9 still fits as 2147483647, while
// 2147483648.0 is one too large for 32 bits and stops at the maximum. For 64 bits the limit is
// 2^63, which a double can hold but the integer cannot; the last row is the largest double below
// it. NaN becomes 0.
TEST(BattleRules, TruncationsGoTowardZeroAndStopAtTheRangesEnds)
{
    const struct {
        double value;
        std::int32_t to32;
        std::int64_t to64;
    } cases[] = {
        {250.9, 250, 250},
        {-250.9, -250, -250},
        {0.999, 0, 0},
        {-0.0, 0, 0},
        {kNaN, 0, 0},
        {1e300, kMax32, kMax64},
        {-1e300, kMin32, kMin64},
        {kInf, kMax32, kMax64},
        {-kInf, kMin32, kMin64},
        {2147483647.9, kMax32, 2147483647},
        {2147483648.0, kMax32, 2147483648LL},
        {-2147483648.5, kMin32, -2147483648LL},
        {-2147483649.0, kMin32, -2147483649LL},
        {123456789012.7, kMax32, 123456789012LL},
        {9223372036854775808.0, kMax32, kMax64},
        {-9223372036854775808.0, kMin32, kMin64},
        {9223372036854774784.0, kMax32, 9223372036854774784LL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toInt32(c.value), c.to32) << c.value;
        EXPECT_EQ(toInt64(c.value), c.to64) << c.value;
    }
}

// Seventeen significant digits are enough to tell any two doubles apart, at the price of texts
// such as 0.10000000000000001. Trailing zeros are dropped. 1e16 has seventeen digits and is
// written out, 1e17 would need eighteen and switches to an exponent, as do values below 0.0001.
// Negative zero is written without its sign.
TEST(BattleRules, NumbersAreWrittenWithSeventeenDigitsInGeneralNotation)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1250, "1250"},
        {12.5, "12.5"},
        {0, "0"},
        {-0.0, "0"},
        {-20, "-20"},
        {630.5, "630.5"},
        {0.1, "0.10000000000000001"},
        {0.0001, "0.0001"},
        {0.00001, "1.0000000000000001e-05"},
        {1e16, "10000000000000000"},
        {1e17, "1e+17"},
        {2, "2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numberText(c.value), c.text) << c.text;
    }
}

// The whole text has to be a number: "12abc" gives 0, not 12. Words such as "nan" and "inf", which
// the usual parsers accept, and values too large for a double, such as 1e400, give 0 as well, so
// later arithmetic starts from a finite number.
TEST(BattleRules, StateTextsThatAreNoFiniteNumberReadAsZero)
{
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"250", 250}, {"-30", -30}, {"950.5", 950.5}, {"1e3", 1000}, {"", 0},      {"abc", 0},
        {"12abc", 0}, {"nan", 0},   {"inf", 0},       {"-inf", 0},   {"1e400", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textNumber(c.text), c.value) << '"' << c.text << '"';
    }
}

// The return value tells whether the key was there with a fitting type. The text "2" is not turned
// into a number, nor the number 2.5 into a text; an integer, however, is accepted where a number
// is wanted.
TEST(BattleRules, MessageNumbersAreFloatsOrIntegersAndTextsOnlyTexts)
{
    DynamicProperty m;
    m.set("f", PropertyValue(2.5));
    m.set("i", PropertyValue(static_cast<std::int64_t>(2)));
    m.set("s", PropertyValue("2"));
    // Starting values that differ from the expected results, so a read that reports success
    // without writing is noticed.
    double number = -1;
    std::string text = "x";
    EXPECT_TRUE(readNumber(m, "f", number));
    EXPECT_EQ(number, 2.5);
    EXPECT_TRUE(readNumber(m, "i", number));
    EXPECT_EQ(number, 2.0);
    EXPECT_FALSE(readNumber(m, "s", number));
    EXPECT_FALSE(readNumber(m, "none", number));
    EXPECT_TRUE(readText(m, "s", text));
    EXPECT_EQ(text, "2");
    EXPECT_FALSE(readText(m, "f", text));
    EXPECT_FALSE(readText(m, "none", text));
}

// Names of a battle, and the ids asked for in order.
struct Names {
    std::map<std::int64_t, std::string> known;
    std::vector<std::int64_t> asked;
    std::string expand(const std::string& text)
    {
        return expandPlaceholders(text, [this](std::int64_t id, std::string& name) {
            // Recorded before the lookup, so an unknown id appears in the list as well.
            asked.push_back(id);
            const auto it = known.find(id);
            if (it == known.end()) {
                // False ends the expansion; the placeholder and the text after it are kept as they
                // are.
                return false;
            }
            name = it->second;
            return true;
        });
    }
};

// An unknown id ends the search, but something that merely resembles a placeholder does not: after
// "#{}", "#{-}" and "#{x7}" the "#{9}" is still filled. Ids may be negative or have leading zeros,
// so "#{007}" asks for 7. Twenty nines stop at the 64-bit maximum, which is then asked for like
// any other id.
TEST(BattleRules, PlaceholdersAreFilledLeftToRightUntilAnUnknownId)
{
    const struct {
        const char* text;
        const char* expanded;
        std::vector<std::int64_t> asked;
    } cases[] = {
        {"#{7} hits #{9}!", "Ann hits Bo!", {7, 9}},
        // The first unknown id ends the filling: it and the rest stay.
        {"#{5} hits #{9}!", "#{5} hits #{9}!", {5}},
        {"#{7} hits #{5} and #{9}", "Ann hits #{5} and #{9}", {7, 5}},
        {"#{7}#{7}", "AnnAnn", {7, 7}},
        {"no names", "no names", {}},
        // Not placeholders: skipped, the later one is still found.
        {"#{} #{-} #{12 #7 {7} #{x7} #{9}", "#{} #{-} #{12 #7 {7} #{x7} Bo", {9}},
        {"#{-3} is back", "Minus is back", {-3}},
        {"#{007}", "Ann", {7}},
        {"#{99999999999999999999}", "#{99999999999999999999}", {kMax64}},
        {"##{9}}", "#Bo}", {9}},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so the list of asked ids starts empty.
        Names names;
        names.known = {{7, "Ann"}, {9, "Bo"}, {-3, "Minus"}};
        EXPECT_EQ(names.expand(c.text), c.expanded) << c.text;
        EXPECT_EQ(names.asked, c.asked) << c.text;
    }
}

// The search goes on behind the inserted name and does not look at it again. Otherwise a name
// holding its own placeholder would expand without end.
TEST(BattleRules, AnInsertedNameIsNeverExpandedAgain)
{
    Names names;
    // A player may choose a name that holds its own placeholder, or another's.
    names.known = {{7, "Me#{7}"}, {9, "#{8}x"}, {8, "Eight"}};
    EXPECT_EQ(names.expand("#{7} and #{9} and #{8}"), "Me#{7} and #{8}x and Eight");
    // Three lookups for three placeholders; the "#{7}" and "#{8}" inside the names did not cause
    // any.
    EXPECT_EQ(names.asked, (std::vector<std::int64_t>{7, 9, 8}));

    // A name cannot join the text after it into a placeholder either.
    names.known = {{1, "#{"}, {8, "Eight"}};
    names.asked.clear();
    // The inserted "#{" and the following "8}" look like a placeholder in the result, yet 8 is
    // asked for once, on account of the real one at the end.
    EXPECT_EQ(names.expand("#{1}8} #{8}"), "#{8} Eight");
    EXPECT_EQ(names.asked, (std::vector<std::int64_t>{1, 8}));
}

// In inserted names a backslash is put before each opening bracket and each backslash; closing
// brackets are left alone. The text around the names is copied unchanged, so its own tags keep
// working.
TEST(BattleRules, NamesAreEscapedForMarkupWhileTheTextsOwnMarkupStays)
{
    Names names;
    names.known = {
        {7, "[font='QOR_Num18']Big"}, {9, "a[b[c"}, {5, "no tags"}, {6, "[[x]"}, {4, "\\[font='none']"}};
    EXPECT_EQ(names.expand("[colour='FFFF0000']#{7} meets #{9}"),
              "[colour='FFFF0000']\\[font='QOR_Num18']Big meets a\\[b\\[c");
    EXPECT_EQ(names.expand("#{5}, #{6}"), "no tags, \\[\\[x]");
    // A backslash of the name's own would otherwise escape the escape and open the tag.
    EXPECT_EQ(names.expand("[colour='FFFF0000']#{4}"), "[colour='FFFF0000']\\\\\\[font='none']");
}

// Covers the eight kinds for both sides. The side changes the colours of attacks and misses;
// heals, mana gains and mana losses look the same on either. Critical texts use the larger font, a
// start scale of 1.3 and a peak of 3, the others stay at 1.
TEST(BattleRules, RisingTextsLookAsTheirKindAndSideSay)
{
    const struct {
        RiseKind kind;
        bool own;
        const char* font;
        std::uint32_t top, bottom;
        float scale, peak;
    } cases[] = {
        {RiseKind::AttackCritical, false, "QOR_Num18", 0xFFECF90C, 0xFFEF8B4C, 1.3f, 3.0f},
        {RiseKind::AttackCritical, true, "QOR_Num18", 0xFFF4B0CC, 0xFFC21B5E, 1.3f, 3.0f},
        {RiseKind::AttackHit, false, "QOR_Num14", 0xFFFFFFFF, 0xFFFFFFFF, 1.0f, 1.0f},
        {RiseKind::AttackHit, true, "QOR_Num14", 0xFFCD2C30, 0xFFCD2C30, 1.0f, 1.0f},
        {RiseKind::AttackMiss, false, "QOR_Num14", 0xFFFFFFFF, 0xFFFFFFFF, 1.0f, 1.0f},
        {RiseKind::AttackMiss, true, "QOR_Num14", 0xFFE7508D, 0xFFE7508D, 1.0f, 1.0f},
        {RiseKind::HealCritical, false, "QOR_Num18", 0xFF60FF60, 0xFF00C800, 1.3f, 3.0f},
        {RiseKind::HealCritical, true, "QOR_Num18", 0xFF60FF60, 0xFF00C800, 1.3f, 3.0f},
        {RiseKind::HealHit, false, "QOR_Num14", 0xFF00FE00, 0xFF00FE00, 1.0f, 1.0f},
        {RiseKind::HealHit, true, "QOR_Num14", 0xFF00FE00, 0xFF00FE00, 1.0f, 1.0f},
        {RiseKind::ManaGain, false, "QOR_Num14", 0xFF6464FF, 0xFF6464FF, 1.0f, 1.0f},
        {RiseKind::ManaGain, true, "QOR_Num14", 0xFF6464FF, 0xFF6464FF, 1.0f, 1.0f},
        {RiseKind::ManaDown, false, "QOR_Num14", 0xFF6464FF, 0xFF6464FF, 1.0f, 1.0f},
        {RiseKind::ManaDown, true, "QOR_Num14", 0xFF6464FF, 0xFF6464FF, 1.0f, 1.0f},
        {RiseKind::ManaMiss, false, "QOR_Num14", 0xFFFFFFFF, 0xFFFFFFFF, 1.0f, 1.0f},
        {RiseKind::ManaMiss, true, "QOR_Num14", 0xFFE7508D, 0xFFE7508D, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        const RiseStyle s = riseStyle(c.kind, c.own);
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.kind) << (c.own ? " own" : " other"));
        // Compares the characters, since the font is a plain C string and == would compare
        // addresses.
        EXPECT_STREQ(s.font, c.font);
        EXPECT_EQ(s.top, c.top);
        EXPECT_EQ(s.bottom, c.bottom);
        EXPECT_FLOAT_EQ(s.scale, c.scale);
        EXPECT_FLOAT_EQ(s.peak, c.peak);
    }
}

// Each function returns the new text together with the HP change for the force bar. The text keeps
// fractions, the bar gets whole numbers: 100 off 320.5 leaves "220.5" and -100, while 500 off
// 320.7 gives "0" and -320. The mana functions and the buff report no bar change, even when the
// buff cuts 1200 to 1000.
TEST(BattleRules, NewHpAndMpTextsWithTheForceBarsChange)
{
    // The maximum is passed both as a number to compare with and as the text to copy when it is
    // reached; the row with "1000.0" tells the two apart.
    const std::string max = "1000";
    const struct {
        const char* row;
        // Computed while the table is built. The rows with 32-bit limits go beyond that range, 20
        // + 2147483648 = 2147483668, so the sums must not be done in 32-bit integers.
        NewValue got;
        const char* text;
        double bar;
    } cases[] = {
        // Damage: down to zero at most; the bar loses what the target had left.
        {"attack 500 on 320", attackHp(320, 500), "0", -320},
        {"attack 500 on 320.7", attackHp(320.7, 500), "0", -320},
        {"attack 320 on 320", attackHp(320, 320), "0", -320},
        {"attack 100 on 320.5", attackHp(320.5, 100), "220.5", -100},
        {"attack at the clamped top", attackHp(320, kMax32), "0", -320},
        {"attack of a clamped bottom", attackHp(20, kMin32), "2147483668", 2147483648.0},
        // Healing: up to a copy of the maximum text at most.
        {"heal 80 on 950/1000", healHp(950, 1000, max, 80), "1000", 50},
        {"heal 50 on 950/1000", healHp(950, 1000, max, 50), "1000", 50},
        {"heal 80 on 950.5/1000", healHp(950.5, 1000, max, 80), "1000", 49},
        {"heal 30 on 950/1000", healHp(950, 1000, max, 30), "980", 30},
        {"heal 80 on 950 of the text 1000.0", healHp(950, 1000, "1000.0", 80), "1000.0", 50},
        // Absolute values of a status report.
        {"init hp -5", initHp(320, -5), "0", -320},
        {"init hp 0", initHp(320, 0), "0", -320},
        {"init hp 740", initHp(320, 740), "740", 420},
        {"init mp -5", initMp(-5), "0", 0},
        {"init mp 300", initMp(300), "300", 0},
        // Signed changes of a status report, with no upper limit.
        {"status -30 on 20", shiftHp(20, -30), "0", -20},
        {"status -20 on 20", shiftHp(20, -20), "0", -20},
        {"status -30 on 20.9", shiftHp(20.9, -30), "0", -20},
        {"status 15 on 20", shiftHp(20, 15), "35", 15},
        {"status 15 on 995 of 1000", shiftHp(995, 15), "1010", 15},
        {"status at the clamped bottom", shiftHp(20, kMin32), "0", -20},
        {"status at the clamped top", shiftHp(20, kMax32), "2147483667", 2147483647.0},
        {"status mp -30 on 20", shiftMp(20, -30), "0", 0},
        {"status mp 15 on 20", shiftMp(20, 15), "35", 0},
        // A buff puts HP back within the maximum.
        {"buff on 1200/1000", buffHp(1200, 1000, max), "1000", 0},
        {"buff on 900/1000", buffHp(900, 1000, max), "900", 0},
        {"buff on 1000/1000", buffHp(1000, 1000, max), "1000", 0},
        {"buff on 900.25/1000", buffHp(900.25, 1000, max), "900.25", 0},
        // Mana.
        {"mpgain 50 on 80/100", gainMp(80, 100, "100", 50), "100", 0},
        {"mpgain 20 on 80/100", gainMp(80, 100, "100", 20), "100", 0},
        {"mpgain 10 on 80/100", gainMp(80, 100, "100", 10), "90", 0},
        {"mpdown 30 on 20", loseMp(20, 30), "0", 0},
        {"mpdown 20 on 20", loseMp(20, 20), "0", 0},
        {"mpdown 5 on 20", loseMp(20, 5), "15", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.text, c.text) << c.row;
        // An exact comparison is fine here, as the expected changes are whole numbers that a
        // double holds without rounding.
        EXPECT_EQ(c.got.barChange, c.bar) << c.row;
    }
}

} // namespace
