/*
 * Checks AString, which holds a text as narrow bytes and as wide UTF-16 units with a flag for each
 * form that is current, and the conversions beneath it. Two families of converters are told apart:
 * the code-page ones put U+FFFD in place of malformed input, while the lenient UTF-8 coder lets
 * surrogates, overlong and five- or six-byte forms through and throws on broken sequences. Most
 * tests walk a table. Flags are checked before a getter runs, because a getter may fill the other
 * form and set its flag.
 */
#include "KestString.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Kest::AString;

namespace {

// Takes numbers rather than a literal, so that lone surrogates and a zero unit can be written, one
// wchar_t for each value.
std::wstring units(std::initializer_list<unsigned> list)
{
    std::wstring w;
    for (unsigned u : list) {
        w.push_back(static_cast<wchar_t>(u));
    }
    return w;
}

// Spelling bytes as numbers avoids a trap of hex escapes: in "a\x80b" the letter b would be read
// as one more digit of the escape.
std::string bytes(std::initializer_list<unsigned> list)
{
    std::string s;
    for (unsigned b : list) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

// Runs `f` and returns the text of the std::runtime_error it throws ("" when none).
template <typename F> std::string errorOf(F f)
{
    // Only std::runtime_error is caught; another exception type leaves the helper and fails the
    // test. The text is copied into the returned string before the exception object goes away.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

} // namespace

// ---- the two forms and their flags ----

TEST(AStringForms, DefaultReadsEmptyInBothFormsAndSetsNoFlag)
{
    AString s;
    EXPECT_EQ(s.getString(), "");
    EXPECT_EQ(s.getWString(), L"");
    // Both getters have run by now, so this shows that reading a string with neither form current
    // sets no flag.
    EXPECT_FALSE(s.isNarrowCurrent());
    EXPECT_FALSE(s.isWideCurrent());
    EXPECT_EQ(s.toUtf8(), "");
}

TEST(AStringForms, NarrowConstructionFillsWideOnDemandAndCopiesCarryBoth)
{
    AString s(std::string("abc"));
    EXPECT_TRUE(s.isNarrowCurrent());
    EXPECT_FALSE(s.isWideCurrent());

    // Copied before the wide form is asked for, so it carries the narrow form alone; the copy
    // named after is taken once both are filled.
    AString before(s);
    EXPECT_FALSE(before.isWideCurrent());

    EXPECT_EQ(s.getWString(), L"abc");
    EXPECT_TRUE(s.isNarrowCurrent());
    EXPECT_TRUE(s.isWideCurrent());

    AString after(s);
    EXPECT_TRUE(after.isNarrowCurrent());
    EXPECT_TRUE(after.isWideCurrent());
    EXPECT_EQ(after.getString(), "abc");
    EXPECT_EQ(after.getWString(), L"abc");
}

TEST(AStringForms, WideConstructionFillsNarrowOnDemand)
{
    AString s(units({0x4E2D, 0x6587}));
    EXPECT_TRUE(s.isWideCurrent());
    EXPECT_FALSE(s.isNarrowCurrent());
    // The getter encodes the two units as three bytes each and marks the narrow form current
    // without dropping the wide one.
    EXPECT_EQ(s.getString(), bytes({0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87}));
    EXPECT_TRUE(s.isNarrowCurrent());
    EXPECT_TRUE(s.isWideCurrent());
}

TEST(AStringForms, WideFormHoldsUtf16UnitsEvenFromWholeCodePoints)
{
    // A wide literal holds whole code points here; the string keeps UTF-16 units.
    AString fromLiteral(std::wstring(1, static_cast<wchar_t>(0x1F600)));
    // The pair comes from 0x1F600 - 0x10000 = 0xF600: its upper ten bits, 0x3D, give 0xD83D and
    // its lower ten, 0x200, give 0xDE00.
    EXPECT_EQ(fromLiteral.getWString(), units({0xD83D, 0xDE00}));
    AString fromNarrow(bytes({0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(fromNarrow.getWString(), units({0xD83D, 0xDE00}));
    EXPECT_EQ(fromNarrow.toUtf8(), bytes({0xF0, 0x9F, 0x98, 0x80}));
}

TEST(AStringForms, ToUtf8GoesThroughTheWideForm)
{
    AString s(std::string("h\xC3\xA4"));
    EXPECT_EQ(s.toUtf8(), "h\xC3\xA4");
    // The string was built narrow, so the wide form became current as a side effect of toUtf8.
    EXPECT_TRUE(s.isWideCurrent());
}

TEST(AStringForms, NullNarrowPointerIsTheEmptyText)
{
    // The cast picks the narrow constructor. Unlike a default-built string, this one has its
    // narrow flag set.
    AString s(static_cast<const char*>(nullptr));
    EXPECT_EQ(s.getString(), "");
    EXPECT_TRUE(s.isNarrowCurrent());
}

// ---- the code-page conversions (UTF-8 here) ----

struct AnsiCase {
    // One pair of equal texts. DecodeTable feeds narrow and expects wide, EncodeTable the reverse;
    // the name only labels a failure.
    const char* name;
    std::string narrow;
    std::wstring wide;
};

TEST(AnsiConversions, DecodeTable)
{
    // The number of U+FFFD units matters. A sequence that starts well and is cut short gives one
    // for all its bytes, as E2 82 before 'x' does, while bytes that can start no valid sequence
    // give one each: ED A0 80 gives three.
    const std::vector<AnsiCase> cases = {
        {"ascii", "plain", L"plain"},
        {"two-byte", bytes({0xC3, 0xA4}), units({0xE4})},
        {"three-byte", bytes({0xE2, 0x82, 0xAC}), units({0x20AC})},
        {"four-byte to pair", bytes({0xF0, 0x9F, 0x98, 0x80}), units({0xD83D, 0xDE00})},
        {"lone continuation", bytes({'a', 0x80, 'b'}), units({'a', 0xFFFD, 'b'})},
        {"overlong slash", bytes({0xC0, 0xAF}), units({0xFFFD, 0xFFFD})},
        {"encoded surrogate", bytes({0xED, 0xA0, 0x80}), units({0xFFFD, 0xFFFD, 0xFFFD})},
        {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
        {"cut short before ascii", bytes({0xE2, 0x82, 'x'}), units({0xFFFD, 'x'})},
        {"cut short at end", bytes({0xF0, 0x9F, 0x98}), units({0xFFFD})},
        {"five-byte form refused", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}),
         units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
        {"empty", "", L""},
    };
    for (const AnsiCase& c : cases) {
        // The old text must be gone afterwards, also when the input is empty.
        std::wstring out = L"old";
        Kest::ansiToWide(c.narrow.c_str(), out);
        EXPECT_EQ(out, c.wide) << c.name;
    }
}

TEST(AnsiConversions, EncodeTable)
{
    // An unpaired surrogate becomes EF BF BD, the bytes of U+FFFD, and the unit after it is still
    // encoded by itself: the 'b' after 0xD83D survives. A reversed pair counts as two unpaired
    // units.
    const std::vector<AnsiCase> cases = {
        {"ascii", "plain", L"plain"},
        {"bmp", bytes({0xE4, 0xB8, 0xAD}), units({0x4E2D})},
        {"pair", bytes({0xF0, 0x9F, 0x98, 0x80}), units({0xD83D, 0xDE00})},
        {"unpaired high", bytes({'a', 0xEF, 0xBF, 0xBD, 'b'}), units({'a', 0xD83D, 'b'})},
        {"unpaired low", bytes({0xEF, 0xBF, 0xBD}), units({0xDC00})},
        {"reversed pair", bytes({0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}), units({0xDE00, 0xD83D})},
    };
    for (const AnsiCase& c : cases) {
        std::string out = "old";
        Kest::wideToAnsi(c.wide.c_str(), out);
        EXPECT_EQ(out, c.narrow) << c.name;
    }
}

TEST(AnsiConversions, StopAtFirstNulAndLeaveOutputAloneOnNull)
{
    std::wstring wide = L"keep";
    Kest::ansiToWide(nullptr, wide);
    EXPECT_EQ(wide, L"keep");
    std::string narrow = "keep";
    Kest::wideToAnsi(nullptr, narrow);
    EXPECT_EQ(narrow, "keep");

    // The converters take a bare pointer, so the first NUL ends the text and the 'c' behind it is
    // not converted.
    const char withNul[] = {'a', 'b', '\0', 'c', '\0'};
    Kest::ansiToWide(withNul, wide);
    EXPECT_EQ(wide, L"ab");
    const wchar_t wideWithNul[] = {L'x', L'\0', L'y', L'\0'};
    Kest::wideToAnsi(wideWithNul, narrow);
    EXPECT_EQ(narrow, "x");
}

// ---- the lenient UTF-8 coder ----

TEST(Utf8Coder, EncodedLengthByHighestBit)
{
    // Each pair of values is the first and last of one length. The forms carry 7, 11, 16, 21, 26
    // and 31 bits, so 0x7FF still fits two bytes and 0x800 needs three.
    const std::vector<std::pair<std::uint32_t, int>> cases = {
        {0x0, 1},     {0x7F, 1},     {0x80, 2},     {0x7FF, 2},     {0x800, 3},     {0xFFFF, 3},
        {0x10000, 4}, {0x1FFFFF, 4}, {0x200000, 5}, {0x3FFFFFF, 5}, {0x4000000, 6}, {0x7FFFFFFF, 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Kest::utf8EncodedLength(c.first), c.second) << std::hex << c.first;
    }
    // A value with the 32nd bit set fits no form, not even the six-byte one, and is refused by an
    // exception.
    EXPECT_EQ(errorOf([] { Kest::utf8EncodedLength(0x80000000u); }), "invalid UTF-32 value");
    EXPECT_EQ(errorOf([] { Kest::utf8EncodedLength(0xFFFFFFFFu); }), "invalid UTF-32 value");
}

TEST(Utf8Coder, SequenceLengthByLeadByte)
{
    const std::vector<std::pair<unsigned, int>> cases = {
        {0x00, 1}, {0x7F, 1}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3},
        {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5}, {0xFC, 6}, {0xFD, 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Kest::utf8SequenceLength(static_cast<unsigned char>(c.first)), c.second)
            << std::hex << c.first;
    }
    // 0x80 and 0xBF are the ends of the continuation range, and 0xFE and 0xFF lie above the last
    // six-byte lead, 0xFD.
    for (unsigned bad : {0x80u, 0xBFu, 0xFEu, 0xFFu}) {
        EXPECT_EQ(errorOf([bad] { Kest::utf8SequenceLength(static_cast<unsigned char>(bad)); }),
                  "invalid UTF-8 sequence header value")
            << std::hex << bad;
    }
}

TEST(Utf8Coder, EncodeDecodeTableIncludingLongForms)
{
    struct Case {
        std::uint32_t cp;
        std::string encoded;
    };
    // The bits are split in sixes from the low end: 0x20AC gives 0x2, 0x02 and 0x2C, which with
    // their marker bits become E2 82 AC. The surrogate 0xD800 is encoded like any other value.
    const std::vector<Case> cases = {
        {0x24, bytes({0x24})},
        {0xA2, bytes({0xC2, 0xA2})},
        {0x20AC, bytes({0xE2, 0x82, 0xAC})},
        {0xD800, bytes({0xED, 0xA0, 0x80})},
        {0x1F600, bytes({0xF0, 0x9F, 0x98, 0x80})},
        {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {0x200000, bytes({0xF8, 0x88, 0x80, 0x80, 0x80})},
        {0x7FFFFFFF, bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
    };
    for (const Case& c : cases) {
        // Six bytes hold the longest form. The length is taken from the return value, not from a
        // terminator.
        char buf[6] = {};
        const int n = Kest::utf8Encode(c.cp, buf);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), c.encoded) << std::hex << c.cp;
        std::uint32_t back = 0;
        // Decoding must report as many bytes read as encoding wrote.
        EXPECT_EQ(Kest::utf8Decode(c.encoded.c_str(), back), n);
        EXPECT_EQ(back, c.cp);
    }
}

TEST(Utf8Coder, DecodeAcceptsOverlongForms)
{
    // The starting value 99 shows that the decoded zero was really written.
    std::uint32_t cp = 99;
    EXPECT_EQ(Kest::utf8Decode(bytes({0xC0, 0x80}).c_str(), cp), 2);
    EXPECT_EQ(cp, 0u);
}

TEST(Utf8Coder, DecodeRejectsBadContinuation)
{
    std::uint32_t cp = 0;
    // 0xE2 announces two continuation bytes, but 0x41 does not have the top bits 10 that mark one.
    EXPECT_EQ(errorOf([&] {
                  Kest::utf8Decode(bytes({0xE2, 0x41, 0x80}).c_str(), cp);
              }),
              "bad UTF-8 continuation byte");
}

// Used in both directions: WideToUtf8Table passes out as the input and expects in.
struct Utf8ToWideCase {
    const char* name;
    std::string in;
    std::wstring out;
};

TEST(Utf8Coder, Utf8ToWideTable)
{
    // For 0x1F0000 the upper part is 0x7C0, cut to ten bits 0x3C0, hence 0xDBC0; the lower ten
    // bits are zero, hence 0xDC00. The overlong NUL holds no zero byte, so the conversion goes on
    // to the 'b' behind it.
    const std::vector<Utf8ToWideCase> cases = {
        {"ascii", "abc", L"abc"},
        {"smiley to pair", bytes({0xF0, 0x9F, 0x98, 0x80}), units({0xD83D, 0xDE00})},
        // 0x200000 - 0x10000 = 0x1F0000: only the masked bits survive.
        {"five-byte 0x200000", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), units({0xDBC0, 0xDC00})},
        {"surrogate kept as a unit", bytes({0xED, 0xB0, 0x80}), units({0xDC00})},
        {"overlong NUL is a unit", bytes({'a', 0xC0, 0x80, 'b'}), units({'a', 0, 'b'})},
        {"empty", "", L""},
    };
    for (const Utf8ToWideCase& c : cases) {
        std::wstring out = L"stale";
        Kest::utf8ToWide(c.in.c_str(), out);
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(Utf8Coder, Utf8ToWideErrorsKeepWhatCameBefore)
{
    std::wstring out;
    EXPECT_EQ(errorOf([&] { Kest::utf8ToWide(bytes({0x80}).c_str(), out); }),
              "invalid UTF-8 sequence header value");
    EXPECT_EQ(out, L"");

    // C3 then the terminator: the terminator is the bad continuation byte.
    EXPECT_EQ(errorOf([&] {
                  Kest::utf8ToWide(bytes({'o', 'k', 0xC3}).c_str(), out);
              }),
              "bad UTF-8 continuation byte");
    // The units decoded before the error stay in the output, so a caller that catches the
    // exception finds the good beginning of the text.
    EXPECT_EQ(out, L"ok");
}

TEST(Utf8Coder, Utf8ToWideReadsNothingPastTheTerminator)
{
    // The lead byte promises six bytes but the buffer ends after two; AddressSanitizer
    // catches a read of the bytes that are not there.
    char* heap = new char[3]{static_cast<char>(0xFC), static_cast<char>(0x80), '\0'};
    std::wstring out;
    // The 0x80 is a good continuation byte and the terminator is a bad one, so decoding has to
    // stop there, with three of the six promised bytes unread. errorOf catches the exception, so
    // the buffer is still freed.
    EXPECT_EQ(errorOf([&] { Kest::utf8ToWide(heap, out); }), "bad UTF-8 continuation byte");
    delete[] heap;
}

TEST(Utf8Coder, WideToUtf8Table)
{
    // Only a high unit followed by a low one is joined. Any other surrogate gets three bytes of
    // its own, 0xD83D giving ED A0 BD, where wideToAnsi would write U+FFFD.
    const std::vector<Utf8ToWideCase> cases = {
        {"pair to four bytes", bytes({0xF0, 0x9F, 0x98, 0x80}), units({0xD83D, 0xDE00})},
        {"lone low surrogate", bytes({0xED, 0xB0, 0x80}), units({0xDC00})},
        {"lone high surrogate then ascii", bytes({0xED, 0xA0, 0xBD, 'a'}), units({0xD83D, 'a'})},
        {"reversed pair", bytes({0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD}), units({0xDE00, 0xD83D})},
        {"bmp", bytes({0xE4, 0xB8, 0xAD}), units({0x4E2D})},
    };
    for (const Utf8ToWideCase& c : cases) {
        std::string out = "stale";
        Kest::wideToUtf8(c.out.c_str(), out);
        EXPECT_EQ(out, c.in) << c.name;
    }
}

// ---- editing and matching ----

TEST(AStringMatching, WildcardTable)
{
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    // An empty text or an empty pattern matches nothing, not even "*" against "". Otherwise '*'
    // may stand for no characters and '?' takes exactly one, so "*?*?*?*" needs at least three. In
    // "abcbc" against "*bc" the first "bc" does not reach the end, so the star has to be stretched
    // and tried again.
    const std::vector<Case> cases = {
        {"abc", "a*c", true},
        {"abc", "a?c", true},
        {"abc", "abc**", true},
        {"abc", "*bc", true},
        {"abcbc", "*bc", true},
        {"abc", "A*", false},
        {"abc", "", false},
        {"", "*", false},
        {"", "", false},
        {"abc", "*", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"abc", "??", false},
        {"abc", "???", true},
        {"abc", "*?*?*?*", true},
        {"abcd", "*?*?*?*?*?", false},
        {"data.pak", "*.pak", true},
        {"data.pak.bak", "*.pak", false},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*ippx", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AString(c.text).wildcardMatch(AString(c.pattern)), c.match)
            << '"' << c.text << "\" against \"" << c.pattern << '"';
    }
}

TEST(AStringEditing, ReplaceAllResumesAfterTheInsertedText)
{
    AString lines(std::string("a\nb\r\n"));
    lines.replaceAll(AString("\n"), AString(""));
    EXPECT_EQ(lines.getString(), "ab\r");

    AString triple(std::string("aaa"));
    // Searching the inserted text again would find a new "a" each time and never finish; going on
    // behind it turns three letters into six.
    triple.replaceAll(AString("a"), AString("aa"));
    EXPECT_EQ(triple.getString(), "aaaaaa");
}

TEST(AStringEditing, ReplaceAllWorksOnTheCurrentFormAndDropsTheOther)
{
    AString narrow(std::string("x-y"));
    // The arguments are wide only, but the form of the text being edited decides, so the work is
    // done on the narrow one.
    narrow.replaceAll(AString(L"-"), AString(L"+"));
    EXPECT_TRUE(narrow.isNarrowCurrent());
    EXPECT_FALSE(narrow.isWideCurrent());
    EXPECT_EQ(narrow.getString(), "x+y");

    AString both(std::string("x-y"));
    both.getWString();
    both.replaceAll(AString("-"), AString("+"));
    // With both forms current the wide one is edited. The narrow one still holds the old text, so
    // its flag must fall.
    EXPECT_TRUE(both.isWideCurrent());
    EXPECT_FALSE(both.isNarrowCurrent());
    EXPECT_EQ(both.getWString(), L"x+y");

    AString untouched(std::string("xyz"));
    untouched.getWString();
    // Nothing was found, so both forms still agree and both flags stay.
    untouched.replaceAll(AString("-"), AString("+"));
    EXPECT_TRUE(untouched.isNarrowCurrent());
    EXPECT_TRUE(untouched.isWideCurrent());

    AString emptyFrom(std::string("abc"));
    // An empty search text changes nothing instead of matching at every position.
    emptyFrom.replaceAll(AString(""), AString("z"));
    EXPECT_EQ(emptyFrom.getString(), "abc");
}

TEST(AStringEditing, MakeLowerOnEachForm)
{
    AString narrow(std::string("AbC-Z"));
    narrow.makeLower();
    EXPECT_EQ(narrow.getString(), "abc-z");
    EXPECT_TRUE(narrow.isNarrowCurrent());
    EXPECT_FALSE(narrow.isWideCurrent());

    // Units outside the byte range stay as they are.
    AString wide(units({'Q', 0x0100, 0x4E2D, 'R'}));
    // 0x0100 has a lower-case partner in Unicode, 0x0101, but it lies above the byte range and is
    // not changed.
    wide.makeLower();
    EXPECT_EQ(wide.getWString(), units({'q', 0x0100, 0x4E2D, 'r'}));
    EXPECT_TRUE(wide.isWideCurrent());
    EXPECT_FALSE(wide.isNarrowCurrent());

    AString neither;
    // With no current form to work on, the wide one is chosen and becomes current, though it is
    // empty.
    neither.makeLower();
    EXPECT_TRUE(neither.isWideCurrent());
    EXPECT_EQ(neither.getWString(), L"");

    const AString original(std::string("MiXeD"));
    // toLower returns a lowered copy, so it can be called on a const string, which the next line
    // finds unchanged.
    EXPECT_EQ(original.toLower().getString(), "mixed");
    EXPECT_EQ(original.getString(), "MiXeD");
}
