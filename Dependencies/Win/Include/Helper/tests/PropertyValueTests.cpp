/*
 * Tests the exception thrown by a failed check, then PropertyValue itself: typed access,
 * comparison, and its binary, text and display forms, and finally base64Decode and intToString.
 * Most tests walk a table of inputs and expected results. The tables for the binary and text forms
 * write a value, compare the output, and read it back into a new value, since reading requires an
 * empty target. The type codes 0 for empty, 1 for integer, 2 for double and 3 for string run
 * through all of it, and the nonzero ones are also the first byte of the binary form.
 */
#include "AssertionFailure.h"
#include "PropertyValue.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// These are the source texts of conditions that are false by their leading 0. The quoted part is
// there to be read in the message, and its quote marks belong to the expected text.
const char* const kSetMessage = "0 && \"Value type not conformed in PropertyValue::set.\"";
const char* const kGetMessage = "0 && \"Value type not conformed in PropertyValue::get.\"";

PropertyValue emptyValue()
{
    return PropertyValue();
}

} // namespace

TEST(AssertionFailure, MessageIsFileLineAndExpression)
{
    // By default FAIL records the failure and returns from the test without throwing, so the
    // handler below does not swallow it.
    try {
        throwAssertionFailure("a && \"b\"", "dir/file.cpp", 42);
        FAIL() << "returned";
    } catch (const std::runtime_error& e) {
        // The line number follows the file name with no separator, so "dir/file.cpp" and 42 run
        // together.
        EXPECT_STREQ("dir/file.cpp42: failed assertion a && \"b\"", e.what());
    }
    try {
        throwAssertionFailure("x", "f.h", -7);
        FAIL() << "returned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("f.h-7: failed assertion x", e.what());
    }
}

TEST(AssertionFailure, CheckMacroReportsItsOwnFileAndExpression)
{
    // This must stay directly above the lambda: the expected number is this line plus one, so even
    // a comment placed between the two breaks the test.
    const int line = __LINE__ + 1;
    auto fail = [] { KEST_CHECK(1 + 1 == 3 && "sum"); };
    try {
        fail();
        FAIL() << "returned";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(__FILE__) + std::to_string(line) + ": failed assertion 1 + 1 == 3 && \"sum\"",
                  e.what());
    }
    // A condition that holds must let control pass without an exception.
    EXPECT_NO_THROW(KEST_CHECK(1 + 1 == 2));
}

TEST(PropertyValue, TypedConstructorsAndGetters)
{
    EXPECT_EQ(-1, PropertyValue(-1).getInteger());
    EXPECT_EQ(1, PropertyValue(-1).type());
    EXPECT_EQ(std::numeric_limits<Integer>::min(),
              PropertyValue(std::numeric_limits<Integer>::min()).getInteger());
    EXPECT_EQ(0.5, PropertyValue(0.5).getDouble());
    EXPECT_EQ(2, PropertyValue(0.5).type());
    // The explicit length 3 carries the NUL and the "b" after it; a plain literal would end at
    // "a".
    EXPECT_EQ(std::string("a\0b", 3), PropertyValue(std::string("a\0b", 3)).getString());
    EXPECT_EQ(3, PropertyValue("xy").type());
    EXPECT_STREQ("xy", PropertyValue("xy").c_str());
    EXPECT_STREQ("int", PropertyValue(1).tag());

    // Data bytes are little-endian whatever the host.
    EXPECT_EQ(std::string("\x07\0\0\0\0\0\0\0", 8), PropertyValue(7).data());
    // 0.5 is 0x3FE0000000000000 as an IEEE double, so the bytes e0 and 3f come last.
    EXPECT_EQ(std::string("\0\0\0\0\0\0\xe0\x3f", 8), PropertyValue(0.5).data());

    PropertyValue v;
    // The length limits what is taken: 2 of the 3 characters.
    v.set("abc", 2);
    EXPECT_EQ("ab", v.getString());
    PropertyValue w;
    w.set(5);
    EXPECT_EQ(5, w.getInteger());
}

TEST(PropertyValue, EmptyValueReadsAsZeroes)
{
    // An empty value answers every getter with that type's zero or empty text instead of failing,
    // although its type stays 0.
    const PropertyValue v;
    EXPECT_TRUE(v.isNull());
    EXPECT_EQ(0, v.type());
    EXPECT_EQ(0, v.getInteger());
    EXPECT_EQ(0.0, v.getDouble());
    EXPECT_EQ("", v.getString());
    EXPECT_STREQ("", v.c_str());
    EXPECT_STREQ("", PropertyValue("").c_str());
    // Being empty is a matter of type, not of content: a value built from "" or from a null
    // pointer is already a string.
    EXPECT_FALSE(PropertyValue("").isNull());
    EXPECT_FALSE(PropertyValue(nullptr).isNull());
}

TEST(PropertyValue, TypeIsFixedOnceSetAndFailuresChangeNothing)
{
    PropertyValue f(1.5);
    // A set with another type must fail before it stores anything, so 1.5 is still there
    // afterwards.
    EXPECT_TRUE(failsCheck([&] { f.set(Integer(3)); }, "PropertyValue.cpp", kSetMessage));
    EXPECT_TRUE(failsCheck([&] { f.set(std::string("x")); }, "PropertyValue.cpp", kSetMessage));
    EXPECT_EQ(1.5, f.getDouble());

    PropertyValue i(2);
    EXPECT_TRUE(failsCheck([&] { i.getDouble(); }, "PropertyValue.cpp", kGetMessage));
    EXPECT_TRUE(failsCheck([&] { i.getString(); }, "PropertyValue.cpp", kGetMessage));
    EXPECT_TRUE(failsCheck([&] { i.c_str(); }, "PropertyValue.cpp", kGetMessage));
    EXPECT_EQ(2, i.getInteger());
    // Replacing a value by one of the same type is allowed.
    i.set(Integer(9));
    EXPECT_EQ(9, i.getInteger());

    PropertyValue s("t");
    EXPECT_TRUE(failsCheck([&] { s.getInteger(); }, "PropertyValue.cpp", kGetMessage));
    EXPECT_TRUE(failsCheck([&] { s.set(1.0); }, "PropertyValue.cpp", kSetMessage));
    EXPECT_EQ("t", s.getString());

    // Whole-value assignment is the one way to change the type.
    s = PropertyValue(4);
    EXPECT_EQ(4, s.getInteger());
}

// One expected result serves both operand orders, because equality must be symmetric.
struct EqualityCase {
    const char* name;
    PropertyValue a;
    PropertyValue b;
    bool equal;
};

TEST(PropertyValue, EqualityTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integers and doubles compare by numeric value, and an empty value equals a zero or an empty
    // string. With a string on one side the raw data bytes decide, so "1" differs from the integer
    // 1, while a string of the integer 7's eight bytes equals it. 2^53+1 has no exact double and
    // would round to 2^53, so a comparison through doubles would wrongly call those two integers
    // equal.
    const std::vector<EqualityCase> cases = {
        {"int 1 == flt 1.0", PropertyValue(1), PropertyValue(1.0), true},
        {"empty == int 0", emptyValue(), PropertyValue(0), true},
        {"empty == flt 0.0", emptyValue(), PropertyValue(0.0), true},
        {"empty == empty string", emptyValue(), PropertyValue(""), true},
        {"empty == empty", emptyValue(), emptyValue(), true},
        {"abc != abcd", PropertyValue("abc"), PropertyValue("abcd"), false},
        {"abc == abc", PropertyValue("abc"), PropertyValue("abc"), true},
        {"int 2 != int 3", PropertyValue(2), PropertyValue(3), false},
        // Large integers compare exactly, not through doubles.
        {"int 2^53 != int 2^53+1", PropertyValue(Integer(1) << 53), PropertyValue((Integer(1) << 53) + 1),
         false},
        {"NaN != NaN", PropertyValue(nan), PropertyValue(nan), false},
        // A string compares by bytes with whatever the other holds.
        {"str \"1\" != int 1", PropertyValue("1"), PropertyValue(1), false},
        {"str of int's bytes == int", PropertyValue(std::string("\x07\0\0\0\0\0\0\0", 8)), PropertyValue(7),
         true},
        {"empty != int 1", emptyValue(), PropertyValue(1), false},
    };
    for (const EqualityCase& c : cases) {
        EXPECT_EQ(c.equal, c.a == c.b) << c.name;
        EXPECT_EQ(c.equal, c.b == c.a) << c.name << " (swapped)";
        // The operator != must give the exact opposite, NaN included.
        EXPECT_EQ(!c.equal, c.a != c.b) << c.name;
    }
}

// Both directions are stored because both may be false, as with NaN or with an empty value against
// 0.0. Both being true would break the ordering that std::map relies on.
struct OrderCase {
    const char* name;
    PropertyValue a;
    PropertyValue b;
    bool less;    // a < b
    bool greater; // b < a
};

// A string meets a number numerically if all of it reads as a number, and as text otherwise. So
// "10" is above 9, although as text it would come first. " 5" has a leading space, falls back to
// text, and sorts below "5" because a space is 0x20 and "5" is 0x35. An empty value counts as 0,
// or as the text "0" in the fallback, which puts "" before it.
TEST(PropertyValue, OrderingTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The two largest integers would both round to 2^63 as doubles, so their row needs an exact
    // integer comparison. In the row on unsigned bytes, "z" is 0x7a and the other string starts
    // with 0xc3, which as a signed char would be negative and sort first.
    const std::vector<OrderCase> cases = {
        {"int -1 < int 1", PropertyValue(-1), PropertyValue(1), true, false},
        {"int max-1 < int max", PropertyValue(std::numeric_limits<Integer>::max() - 1),
         PropertyValue(std::numeric_limits<Integer>::max()), true, false},
        {"int 1 < flt 1.5", PropertyValue(1), PropertyValue(1.5), true, false},
        {"empty < int 1", emptyValue(), PropertyValue(1), true, false},
        {"empty vs flt 0.0", emptyValue(), PropertyValue(0.0), false, false},
        {"NaN unordered", PropertyValue(nan), PropertyValue(1.0), false, false},
        {"str a < str b", PropertyValue("a"), PropertyValue("b"), true, false},
        {"prefix first", PropertyValue("ab"), PropertyValue("abc"), true, false},
        {"bytes unsigned", PropertyValue("z"), PropertyValue("\xc3\xa4"), true, false},
        {"str \"10\" vs int 9 numerically", PropertyValue("10"), PropertyValue(9), false, true},
        {"str \"-3\" < int 2", PropertyValue("-3"), PropertyValue(2), true, false},
        {"str abc vs int 5 as text", PropertyValue("abc"), PropertyValue(5), false, true},
        {"str \" 5\" is not a number", PropertyValue(" 5"), PropertyValue(5), true, false},
        {"str \"2.5\" < flt 3", PropertyValue("2.5"), PropertyValue(3.0), true, false},
        {"str \"10\" vs flt 9.5", PropertyValue("10"), PropertyValue(9.5), false, true},
        // Textual fallback with 17 digits: "0.10000000000000001" < "x".
        {"flt 0.1 vs str x as text", PropertyValue(0.1), PropertyValue("x"), true, false},
        {"str \"0.2\" vs empty numerically", PropertyValue("0.2"), emptyValue(), false, true},
        {"str \"\" vs empty as text \"0\"", PropertyValue(""), emptyValue(), true, false},
    };
    for (const OrderCase& c : cases) {
        EXPECT_EQ(c.less, c.a < c.b) << c.name;
        EXPECT_EQ(c.greater, c.b < c.a) << c.name << " (swapped)";
    }
}

TEST(PropertyValue, BinaryValueForm)
{
    struct Case {
        PropertyValue value;
        const char* hex;
    };
    // The empty value writes no bytes at all and the empty string writes its type byte alone,
    // which keeps the two apart. Numbers take 9 bytes: the type and 8 little-endian data bytes, so
    // 1.0, or 0x3FF0000000000000, ends in f0 3f.
    const std::vector<Case> cases = {
        {emptyValue(), ""},
        {PropertyValue(-2), "01 feffffffffffffff"},
        {PropertyValue(1.0), "02 000000000000f03f"},
        {PropertyValue(""), "03"},
        {PropertyValue(std::string("a\0", 2)), "03 6100"},
    };
    for (const Case& c : cases) {
        // The output starts with stray bytes, so a writer that appended would fail the comparison.
        ByteArray out{9, 9};
        c.value.marshalingByteArray(out);
        EXPECT_EQ(hexBytes(c.hex), out) << hexText(out);
        // The announced size must match what is written: 0 for empty, 9 for a number, 1 plus the
        // length for a string.
        EXPECT_EQ(out.size(), c.value.byteArraySize());

        const ByteArray in = hexBytes(c.hex);
        PropertyValue back;
        back.unmarshalingByteArray(reinterpret_cast<const char*>(in.data()), in.size());
        EXPECT_EQ(c.value.type(), back.type());
        EXPECT_EQ(c.value.data(), back.data());
    }
    // A single type byte 3 is the empty string, not the empty value.
    const ByteArray three = hexBytes("03");
    PropertyValue s;
    s.unmarshalingByteArray(reinterpret_cast<const char*>(three.data()), 1);
    EXPECT_FALSE(s.isNull());
    EXPECT_EQ("", s.getString());
    // Bytes after the ninth are ignored for numbers.
    const ByteArray longer = hexBytes("01 0500000000000000 ffff");
    PropertyValue n;
    n.unmarshalingByteArray(reinterpret_cast<const char*>(longer.data()), longer.size());
    EXPECT_EQ(5, n.getInteger());
}

TEST(PropertyValue, BinaryValueFormFailures)
{
    // A number needs 9 bytes with its type. The integer has 5 and the double has 8, just one
    // short. Type 4 is refused whatever follows it.
    const ByteArray shortInt = hexBytes("01 05000000");
    const ByteArray shortFlt = hexBytes("02 0000000000f03f");
    const ByteArray badType = hexBytes("04 00");
    auto read = [](const ByteArray& in) {
        PropertyValue v;
        v.unmarshalingByteArray(reinterpret_cast<const char*>(in.data()), in.size());
    };
    EXPECT_TRUE(failsCheck([&] { read(shortInt); }, "PropertyValue.cpp", "len >= sizeof(Integer) + 1"));
    EXPECT_TRUE(failsCheck([&] { read(shortFlt); }, "PropertyValue.cpp", "len >= sizeof(double) + 1"));
    EXPECT_TRUE(failsCheck([&] { read(badType); }, "PropertyValue.cpp",
                           "0 && \"This string is not PropertyValue marshal.\""));
    // The target must be empty even when there are no bytes to read.
    PropertyValue full(1);
    EXPECT_TRUE(failsCheck([&] { full.unmarshalingByteArray("", 0); }, "PropertyValue.cpp",
                           "isNull() && \"Unmarshaling PropertyValue must be null.\""));
}

TEST(PropertyValue, ValueTexts)
{
    struct Case {
        PropertyValue value;
        const char* text;
    };
    // Doubles are written with up to 17 significant digits, enough to get the same double back,
    // which is why 0.1 becomes 0.10000000000000001. The tag keeps the type where the digits do
    // not: -2.0 is written as "-2". Strings are base64, so "a|b" becomes YXxi and holds no bar
    // that could be taken for a separator of the vector and map texts.
    const std::vector<Case> cases = {
        {emptyValue(), ""},
        {PropertyValue(-5), "int:-5"},
        {PropertyValue(0), "int:0"},
        {PropertyValue(std::numeric_limits<Integer>::min()), "int:-9223372036854775808"},
        {PropertyValue(0.5), "flt:0.5"},
        {PropertyValue(0.1), "flt:0.10000000000000001"},
        {PropertyValue(1e300), "flt:1.0000000000000001e+300"},
        {PropertyValue(-2.0), "flt:-2"},
        {PropertyValue(""), "str:"},
        {PropertyValue("ab"), "str:YWI="},
        {PropertyValue("a|b"), "str:YXxi"},
    };
    for (const Case& c : cases) {
        std::string out = "junk";
        c.value.marshaling(out);
        EXPECT_EQ(c.text, out);
        // Reading demands an empty value, so each row gets its own.
        PropertyValue back;
        back.unmarshaling(c.text);
        EXPECT_EQ(c.value.type(), back.type()) << c.text;
        EXPECT_EQ(c.value.data(), back.data()) << c.text;
    }
}

TEST(PropertyValue, ValueTextReading)
{
    // Returns a new value per call, so one reading cannot affect the next.
    auto read = [](const std::string& text) {
        PropertyValue v;
        v.unmarshaling(text);
        return v;
    };
    EXPECT_EQ(12, read("int:+12").getInteger());
    EXPECT_EQ(-0.25, read("flt:-2.5e-1").getDouble());
    EXPECT_TRUE(std::isinf(read("flt:inf").getDouble()));
    EXPECT_TRUE(std::isnan(read("flt:nan").getDouble()));
    // Decoding skips anything outside the alphabet.
    EXPECT_EQ("ab", read("str:Y W\nI=").getString());

    // At least one character must follow the three-letter tag, and the fourth must be a colon.
    EXPECT_TRUE(failsCheck([&] { read("int"); }, "PropertyValue.cpp", "in.length() > 3"));
    EXPECT_TRUE(failsCheck([&] { read("int-5"); }, "PropertyValue.cpp", "right[-1] == ':'"));
    EXPECT_TRUE(failsCheck([&] { read("abc:1"); }, "PropertyValue.cpp",
                           "0 && \"This string is not PropertyValue marshal.\""));
    // The text is "in", a NUL, a colon and "5". It passes the length and colon checks, and is
    // refused because its first three bytes are not a known tag.
    EXPECT_TRUE(failsCheck([&] { read(std::string("in\0:5", 5)); }, "PropertyValue.cpp",
                           "0 && \"This string is not PropertyValue marshal.\""));
    PropertyValue full("x");
    EXPECT_TRUE(failsCheck([&] { full.unmarshaling("int:1"); }, "PropertyValue.cpp",
                           "isNull() && \"Unmarshaling PropertyValue must be null.\""));
    EXPECT_EQ("x", full.getString());

    // Everything after the colon must be one number in range. Spaces, trailing letters, double
    // signs, hexadecimal and a decimal comma are refused. 9223372036854775808 is one above the
    // largest integer, and 1e400 exceeds the largest double, about 1.8e308.
    for (const char* bad : {"int:", "flt:", "int: 5", "int:5 ", "int:5x", "int:1.0", "int:--1", "int:+-1",
                            "int:9223372036854775808", "flt:1e400", "flt:0x10", "flt:1,5", "flt:++1"}) {
        EXPECT_TRUE(failsBadCast([&] { read(bad); })) << bad;
    }
}

TEST(PropertyValue, HumanReadText)
{
    struct Case {
        PropertyValue value;
        const char* text;
    };
    // For display only: a whole double gets ".0" to tell it from an integer, unless it is shown
    // with an exponent, as 1e+20 is. Strings are quoted, and the NUL appears as a dot.
    const std::vector<Case> cases = {
        {emptyValue(), "(nil)"},
        {PropertyValue(-12), "-12"},
        {PropertyValue(2.0), "2.0"},
        {PropertyValue(-0.0), "-0.0"},
        {PropertyValue(0.5), "0.5"},
        {PropertyValue(1e20), "1e+20"},
        {PropertyValue(std::numeric_limits<double>::infinity()), "inf"},
        {PropertyValue(std::string("x\0y", 3)), "\"x.y\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.value.marshaling2HumanRead());
}

TEST(Base64Decode, StateMachine)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // Each letter adds 6 bits, and a byte comes out once 8 are there. "Y" alone therefore gives
    // nothing, while "YQ" has 12 bits and gives "a", its last 4 bits being dropped. "=" is skipped
    // wherever it stands and does not end the input, so "=Y=W=J=j=" still gives "abc".
    const std::vector<Case> cases = {
        {"YWI=", "ab"}, {"YW\nI=", "ab"},         {"Y", ""},
        {"YQ", "a"},    {"YWJj", "abc"},          {"=Y=W=J=j=", "abc"},
        {"", ""},       {"//79", "\xff\xfe\xfd"}, {"AA==", std::string(1, '\0')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, base64Decode(c.in.data(), c.in.size())) << c.in;
    // Starts from state 0 on every call.
    EXPECT_EQ("", base64Decode("Y", 1));
    EXPECT_EQ("a", base64Decode("YQ", 2));
}

TEST(IntToString, PlainDigits)
{
    // Covers zero, zeros that must not be dropped at the end, and the largest 32-bit unsigned
    // value.
    const unsigned int values[] = {0u, 7u, 1000u, 1234567u, 4294967295u};
    const char* texts[] = {"0", "7", "1000", "1234567", "4294967295"};
    // The bound must match the length of both arrays.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(texts[i], intToString(values[i]));
}
