/*
 * Checks a printf-like formatter that takes a list of typed arguments instead of a C variable
 * argument list. formatTextNarrow works on UTF-8, formatTextWide on wide strings with an optional
 * limit on the output, and formatText on AString. Most tests run tables of format, arguments and
 * expected output; the others check the bounds on widths, precisions and total length.
 */
#include "TextFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Each argument carries its own kind, so a format that asks for another kind can be converted
// instead of misread.
struct Case {
    const char* format; // UTF-8
    std::vector<FormatArg> args;
    const char* expected;
};

// The conversions the localized texts use, with their C library meanings.
TEST(TextFormat, ConversionsTable)
{
    const std::wstring wide = L"\u4E2D\u6587";
    // Rounding is that of the C library: 2.5 with "%.0f" gives 2, and 2.25 with "%.1f" gives 2.2,
    // as exact ties go to the even digit. "%.0d" of 0 writes nothing. "%u" of -1 wraps at 32 bits.
    // Each '*' takes an argument of its own before the value.
    const Case cases[] = {
        {"%d级", {42}, "42级"},
        {"%i|%5d|%-5d|%05d|%+d|% d", {7, 7, 7, -7, 7, 7}, "7|    7|7    |-0007|+7| 7"},
        {"%.3d|%.0d|%4.2d", {5, 0, -3}, "005|| -03"},
        {"%u|%x|%X|%#x|%o|%#o", {4000000000u, 255, 255, 255, 8, 8}, "4000000000|ff|FF|0xff|10|010"},
        {"%u", {-1}, "4294967295"},
        {"%I64d|%lld|%ld|%hd", {std::int64_t{-9000000000}, 1, 2, 3}, "-9000000000|1|2|3"},
        {"%02d:%02d:%02d", {1, 2, 30}, "01:02:30"},
        {"%f|%.2f|%.0f|%8.3f|%-8.1f|", {1.5, 3.14159, 2.5, -1.0, 2.25}, "1.500000|3.14|2|  -1.000|2.2     |"},
        {"%e|%E|%g|%G|%.17g",
         {12345.678, 0.000123, 0.0001, 1e20, 0.1},
         "1.234568e+04|1.230000E-04|0.0001|1E+20|0.10000000000000001"},
        {"%+.1f|% .1f|%010.2f", {1.0, 1.0, -3.5}, "+1.0| 1.0|-000003.50"},
        {"%s and %ls and %S and %hs", {wide, L"w", "n", std::string("s")}, "中文 and w and n and s"},
        {"[%5s][%-5s][%.2s]", {"ab", "ab", "abcdef"}, "[   ab][ab   ][ab]"},
        {"%c%c%lc", {65, L'\u00E9', "xyz"}, "Aéx"},
        {"100%% sure, %d%%", {50}, "100% sure, 50%"},
        {"%*d|%-*d|%.*f", {4, 1, 3, 2, 1, 3.14159}, "   1|2  |3.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatTextNarrow(c.format, c.args), c.expected) << c.format;
    }
}

TEST(TextFormat, ArgumentsOfAnotherKindAreConvertedNotReinterpreted)
{
    // Reals are cut towards zero for "%d", so -3.9 gives -3, and 1e300 stops at the largest 64-bit
    // integer. A string given to "%d" is written as text.
    const Case cases[] = {
        {"%d", {3.9}, "3"},
        {"%d", {-3.9}, "-3"},
        {"%.2f", {7}, "7.00"},
        {"%s|%s|%s", {12, 0.5, true}, "12|0.5|1"},
        {"%d gold", {"lots of"}, "lots of gold"},
        {"%f", {std::numeric_limits<double>::infinity()}, "inf"},
        {"%F", {-std::numeric_limits<double>::infinity()}, "-INF"},
        {"%f", {std::numeric_limits<double>::quiet_NaN()}, "nan"},
        {"%d", {1e300}, "9223372036854775807"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatTextNarrow(c.format, c.args), c.expected) << c.format;
    }
}

TEST(TextFormat, HostileFormatsNeverReachThePrintfMachinery)
{
    // Conversions that stay as written use up no argument: after "%n" and "%p", "%qd" still gets
    // the first one, 1.
    const Case cases[] = {
        // Too few arguments: the conversion writes nothing, nothing is read from the stack.
        {"%s has %d gold", {"Ann"}, "Ann has  gold"},
        {"%s%s%s%s%s%s%s%s%n%n", {}, "%n%n"},
        // %n and unknown conversions stay as written.
        {"a%nb%pc%qd%ye", {1, 2}, "a%nb%pc1%ye"},
        {"trailing %", {}, "trailing %"},
        {"trailing %-0", {}, "trailing %-0"},
        // Extra arguments are ignored.
        {"no conversions", {1, "x"}, "no conversions"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatTextNarrow(c.format, c.args), c.expected) << c.format;
    }
    // Huge widths and precisions are clamped, never allocated.
    EXPECT_EQ(formatTextWide(L"%99999999999d", {1}).size(), 256u);
    EXPECT_EQ(formatTextWide(L"%.99999999f", {1.0}), L"1." + std::wstring(64, L'0'));
    // A negative '*' width means left-aligned, as in C. Its size is clamped to 256, which leaves
    // one digit and 255 spaces.
    EXPECT_EQ(formatTextWide(L"%*d", {-100000000, 5}), L"5" + std::wstring(255, L' '));
}

TEST(TextFormat, OutputIsBoundedAndKeepsSurrogatePairsWhole)
{
    const std::wstring longText(10000, L'x');
    EXPECT_EQ(formatTextWide(L"%s%s", {longText, longText}).size(), kFormatTextLimit);
    // The limit counts the whole output: '[' and 126 x's make 127, and the closing bracket is
    // dropped.
    EXPECT_EQ(formatTextWide(L"[%s]", {longText}, 127).size(), 127u);
    EXPECT_EQ(formatTextWide(L"%d%d%d", {123, 456, 789}, 5), L"12345");

    // U+1F600 is one pair of UTF-16 units; a cut never separates them.
    const std::wstring pair = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    // After 'a' one unit is left, but the pair needs two, so it is left out whole. With a limit of
    // 3 it fits.
    EXPECT_EQ(formatTextWide(L"a%s", {pair}, 2), L"a");
    EXPECT_EQ(formatTextWide(L"a%s", {pair}, 3), L"a" + pair);
    // A precision of 1 has no room for the pair, so "%.1s" writes nothing, while "%c" turns the
    // code point into both units.
    EXPECT_EQ(formatTextWide(L"%.1s|%c", {pair, 0x1F600}), L"|" + pair);
    EXPECT_EQ(formatTextNarrow("%s", {"\xF0\x9F\x98\x80"}), "\xF0\x9F\x98\x80");
}

TEST(TextFormat, AStringFront)
{
    const Kest::AString text =
        formatText(Kest::AString(L"%s sent replay %d (%.1f%%)"), Kest::AString("Bo"), 17, 99.5);
    EXPECT_EQ(text.getWString(), L"Bo sent replay 17 (99.5%)");
}

} // namespace
