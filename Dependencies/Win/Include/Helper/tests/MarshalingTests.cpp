/*
 * Checks the text and binary forms of PropertyValue vectors and maps: exact output, reading,
 * failures and round trips. The read helpers hand the readers a new, empty container, because a
 * reader rejects an output that already holds something. Failures are expected in two shapes. The
 * checks on the header and on the empty output throw a std::runtime_error directly, while a fault
 * among the elements of the text forms arrives as a std::string with a prefix. The binary map
 * reader adds no prefix, so its failures are tested as plain checks.
 */
#include "Marshaling.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// Ordered by PropertyValue's operator<, so the order of writing and the notion of a duplicate key
// both follow that comparison.
typedef std::map<PropertyValue, PropertyValue> ValueMap;

std::vector<PropertyValue> readVector(const std::string& in)
{
    std::vector<PropertyValue> out;
    unmarshal(in, out);
    return out;
}

ValueMap readMap(const std::string& in)
{
    ValueMap out;
    unmarshalingMap(in, out);
    return out;
}

ValueMap readBinaryMap(const ByteArray& in)
{
    ValueMap out;
    EXPECT_TRUE(unmarshalingMapByteArray(in, out));
    return out;
}

// Runs `f`, which must throw a std::string made of `prefix` and a failed check's message.
template <typename F>
::testing::AssertionResult throwsCheckText(F f, const std::string& prefix, const std::string& file,
                                           const std::string& expression)
{
    // A std::string is not a std::exception, so each needs its own handler. Returning normally
    // from f is a failure too.
    try {
        f();
    } catch (const std::string& s) {
        // A thrown text shorter than the prefix also compares unequal here, so the substr below
        // runs with the prefix known to be present.
        if (s.compare(0, prefix.size(), prefix) != 0)
            return ::testing::AssertionFailure() << "\"" << s << "\" lacks prefix " << prefix;
        return isCheckMessage(s.substr(prefix.size()), file, expression);
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "std::exception: " << e.what();
    }
    return ::testing::AssertionFailure() << "no exception";
}

// The text after the prefix is compared exactly, so the colon and both spaces belong to the
// expected message.
const std::string kVecError = "unmarshaling vector error : ";
const std::string kMapError = "unmarshaling map error : ";

} // namespace

TEST(Marshaling, WritesVectorAndMapTexts)
{
    // The old content must be gone afterwards: marshal replaces the output and does not append to
    // it.
    std::string out = "junk";
    EXPECT_TRUE(marshal(std::vector<PropertyValue>{PropertyValue(1), PropertyValue("ab")}, out));
    // Each element is its length, a bar, its text and a bar. "int:1" has 5 characters; "ab" is
    // YWI= in base64, so "str:YWI=" has 8.
    EXPECT_EQ("VEC:5|int:1|8|str:YWI=|", out);
    EXPECT_TRUE(marshal(std::vector<PropertyValue>{PropertyValue(), PropertyValue(0.5)}, out));
    // The empty value has a text of length 0, which leaves two bars side by side.
    EXPECT_EQ("VEC:0||7|flt:0.5|", out);
    EXPECT_TRUE(marshal(std::vector<PropertyValue>(), out));
    EXPECT_EQ("VEC:", out);

    EXPECT_TRUE(marshal(ValueMap{{PropertyValue(1), PropertyValue(2)}}, out));
    // A map is written as a flat run of elements, key then value, with nothing to mark where a
    // pair ends.
    EXPECT_EQ("MAP:5|int:1|5|int:2|", out);
    // The string "10" and the integer 9 order numerically: 9 first.
    EXPECT_TRUE(marshal(
        ValueMap{{PropertyValue("10"), PropertyValue(1)}, {PropertyValue(9), PropertyValue(2)}}, out));
    EXPECT_EQ("MAP:5|int:9|5|int:2|8|str:MTA=|5|int:1|", out);
    EXPECT_TRUE(marshal(ValueMap(), out));
    EXPECT_EQ("MAP:", out);
}

TEST(Marshaling, ReadsVectorTexts)
{
    EXPECT_TRUE(readVector("VEC:").empty());
    const std::vector<PropertyValue> v = readVector("VEC:5|int:1|8|str:YWI=|");
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ(1, v[0].getInteger());
    EXPECT_EQ("ab", v[1].getString());
    // Longer than declared: taken as it is.
    const std::vector<PropertyValue> longer = readVector("VEC:3|int:1|");
    // "int:1" has 5 characters against the declared 3, so the declared length acts as a minimum
    // and does not cut the text.
    ASSERT_EQ(1u, longer.size());
    EXPECT_EQ(1, longer[0].getInteger());
    // An empty element and a "|" joined back into a base64 text.
    const std::vector<PropertyValue> joined = readVector("VEC:0||9|str:YW|I=|");
    // "str:YW" has 6 characters, short of the declared 9, so the next piece is added with its bar:
    // "str:YW|I=" has exactly 9. The base64 decoder then skips the bar.
    ASSERT_EQ(2u, joined.size());
    EXPECT_TRUE(joined[0].isNull());
    EXPECT_EQ("ab", joined[1].getString());
}

TEST(Marshaling, VectorReadFailures)
{
    // Joining up to 7 characters gives "int:1|2", and "1|2" is not a number.
    EXPECT_TRUE(throwsText([] { readVector("VEC:7|int:1|2|"); }, kVecError + "bad cast"));
    EXPECT_TRUE(throwsText([] { readVector("VEC:x|int:1|"); }, kVecError + "bad cast"));
    // All the text after the length, "int:1|2|", has 8 characters, so a declared 9 runs out of
    // input.
    EXPECT_TRUE(
        throwsCheckText([] { readVector("VEC:9|int:1|2|"); }, kVecError, "Marshaling.cpp", "it1!=end1"));
    EXPECT_TRUE(throwsCheckText([] { readVector("VEC:5"); }, kVecError, "Marshaling.cpp", "it1!=end1"));
    // A check that fails inside PropertyValue gets the vector prefix as well, but keeps its own
    // file name.
    EXPECT_TRUE(throwsCheckText([] { readVector("VEC:5|abc:1|"); }, kVecError, "PropertyValue.cpp",
                                "0 && \"This string is not PropertyValue marshal.\""));

    // The header is compared exactly, case included, and its failure carries no prefix.
    for (const char* bad : {"", "VEC", "VE", "MAP:", "vec:"}) {
        EXPECT_TRUE(
            failsCheck([&] { readVector(bad); }, "Marshaling.cpp", "memcmp(in.c_str(), \"VEC:\", 4) == 0"))
            << bad;
    }
    std::vector<PropertyValue> full{PropertyValue(1)};
    // Both the text and the output are wrong here. The reported expression shows that the output
    // is checked before the header.
    EXPECT_TRUE(failsCheck([&] { unmarshal("garbage", full); }, "Marshaling.cpp", "out.size() == 0"));

    // After a failure the output holds what was read before it.
    std::vector<PropertyValue> partial;
    EXPECT_TRUE(throwsText([&] { unmarshal("VEC:5|int:1|5|int:x|", partial); }, kVecError + "bad cast"));
    ASSERT_EQ(1u, partial.size());
    EXPECT_EQ(1, partial[0].getInteger());
}

TEST(Marshaling, ReadsMapTexts)
{
    EXPECT_TRUE(readMap("MAP:").empty());
    // The key 1 appears twice, and the later value 3 replaces 2.
    const ValueMap last = readMap("MAP:5|int:1|5|int:2|5|int:1|5|int:3|");
    ASSERT_EQ(1u, last.size());
    EXPECT_EQ(3, last.at(PropertyValue(1)).getInteger());

    // The three element faults are a key without a value, a value length without its text, and a
    // length that is not a number.
    EXPECT_TRUE(throwsCheckText([] { readMap("MAP:5|int:1|"); }, kMapError, "Marshaling.cpp", "it1!=end1"));
    EXPECT_TRUE(throwsCheckText([] { readMap("MAP:5|int:1|5"); }, kMapError, "Marshaling.cpp", "it1!=end1"));
    EXPECT_TRUE(throwsText([] { readMap("MAP:5|int:1|y|int:2|"); }, kMapError + "bad cast"));
    for (const char* bad : {"", "MA", "MAP", "VEC:"}) {
        EXPECT_TRUE(
            failsCheck([&] { readMap(bad); }, "Marshaling.cpp", "memcmp(in.c_str(), \"MAP:\", 4) == 0"))
            << bad;
    }
    ValueMap full{{PropertyValue(1), PropertyValue(1)}};
    EXPECT_TRUE(failsCheck([&] { unmarshalingMap("garbage", full); }, "Marshaling.cpp", "out.size() == 0"));
}

TEST(Marshaling, ReadsBinaryMaps)
{
    EXPECT_TRUE(readBinaryMap(hexBytes("4d4150")).empty());
    // After the bytes of "MAP", each key and value is a 4-byte little-endian size followed by that
    // many bytes, the first being the type. Size 9 is the type and an 8-byte integer; size 3 is
    // the type and "hi".
    const ValueMap m = readBinaryMap(hexBytes("4d4150"
                                              " 09000000 01 0100000000000000"
                                              " 03000000 03 6869"
                                              " 00000000"
                                              " 01000000 03"));
    // The pair with the empty key is read second but comes first in the map, since an empty value
    // orders below the integer 1.
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ("hi", m.at(PropertyValue(1)).getString());
    // K = 0 is the empty key; V = 1 with type 3 the empty string.
    EXPECT_TRUE(m.begin()->first.isNull());
    EXPECT_EQ("", m.begin()->second.getString());
    EXPECT_FALSE(m.begin()->second.isNull());

    const ValueMap last = readBinaryMap(hexBytes("4d4150"
                                                 " 09000000 01 0100000000000000 02000000 03 41"
                                                 " 09000000 01 0100000000000000 02000000 03 42"));
    ASSERT_EQ(1u, last.size());
    EXPECT_EQ("B", last.begin()->second.getString());
}

TEST(Marshaling, BinaryMapFailures)
{
    struct Case {
        const char* hex;
        const char* file;
        const char* expression;
    };
    const char* const own = "Marshaling.cpp";
    // Sizes near the 32-bit limit test the bounds sum. In the fdffffff row the value starts at
    // offset 12 of 14 bytes: a sum wrapped to 32 bits would give 9 and pass, so the check must see
    // the full sum. The 0a000000 row declares 10 bytes where 9 remain. The last two rows have
    // valid sizes and fail inside PropertyValue, on an unknown type and on an integer of 2 bytes.
    const std::vector<Case> cases = {
        {"", own, "memcmp(&in[0], \"MAP\", 3) == 0"},
        {"4d", own, "memcmp(&in[0], \"MAP\", 3) == 0"},
        {"4d41", own, "memcmp(&in[0], \"MAP\", 3) == 0"},
        {"4d4151", own, "memcmp(&in[0], \"MAP\", 3) == 0"},
        {"4d4150 0900", own, "in.size() >= beg + sizeof(__int32)"},
        {"4d4150 ffffffff 01", own, "in.size() >= beg + key_size"},
        {"4d4150 0a000000 01 0100000000000000", own, "in.size() >= beg + key_size"},
        {"4d4150 01000000 03", own, "in.size() >= beg + sizeof(__int32)"},
        {"4d4150 01000000 03 010000", own, "in.size() >= beg + sizeof(__int32)"},
        {"4d4150 01000000 03 ffffffff 03", own, "in.size() >= beg + val_size"},
        {"4d4150 01000000 03 fdffffff 03 41", own, "in.size() >= beg + val_size"},
        {"4d4150 02000000 05 00 00000000", "PropertyValue.cpp",
         "0 && \"This string is not PropertyValue marshal.\""},
        {"4d4150 01000000 03 02000000 01 00", "PropertyValue.cpp", "len >= sizeof(Integer) + 1"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(failsCheck(
            [&] {
                // Each case needs a new map, because a filled one would fail the check on the
                // output first.
                ValueMap out;
                unmarshalingMapByteArray(hexBytes(c.hex), out);
            },
            c.file, c.expression))
            << c.hex;
    }
    ValueMap full{{PropertyValue(1), PropertyValue(1)}};
    EXPECT_TRUE(
        failsCheck([&] { unmarshalingMapByteArray(hexBytes("4d4150"), full); }, own, "out.size() == 0"));

    // The first pair, an empty string key with an empty value, is complete and stays in the map.
    // The two bytes after it are too few for the next size.
    ValueMap partial;
    EXPECT_TRUE(
        failsCheck([&] { unmarshalingMapByteArray(hexBytes("4d4150 01000000 03 00000000 0100"), partial); },
                   own, "in.size() >= beg + sizeof(__int32)"));
    ASSERT_EQ(1u, partial.size());
    EXPECT_TRUE(partial.begin()->second.isNull());
}

TEST(Marshaling, RoundTrips)
{
    // These values are easy to lose on the way: the lowest integer, the sign of zero, NaN, the
    // empty string beside the empty value, and a string holding both the separator and a NUL.
    const std::vector<PropertyValue> values = {
        PropertyValue(),
        PropertyValue(std::numeric_limits<Integer>::min()),
        PropertyValue(-0.0),
        PropertyValue(std::numeric_limits<double>::quiet_NaN()),
        PropertyValue(""),
        PropertyValue(std::string("|\0|", 3)),
        PropertyValue(std::string(1500, 'q')),
    };
    std::string text;
    marshal(values, text);
    const std::vector<PropertyValue> back = readVector(text);
    ASSERT_EQ(values.size(), back.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Type and bytes are compared instead of using ==, which says that NaN differs from itself
        // and that the empty value equals an empty string.
        EXPECT_EQ(values[i].type(), back[i].type()) << i;
        EXPECT_EQ(values[i].data(), back[i].data()) << i;
    }

    ValueMap map{{PropertyValue(1), PropertyValue("one")},
                 {PropertyValue("key"), PropertyValue(2.5)},
                 {PropertyValue(-7), PropertyValue()}};
    marshal(map, text);
    const ValueMap mapBack = readMap(text);
    ASSERT_EQ(map.size(), mapBack.size());
    for (const auto& entry : map) {
        const auto found = mapBack.find(entry.first);
        // The test must stop here if the key is missing, because the lines below dereference the
        // iterator.
        ASSERT_NE(mapBack.end(), found);
        EXPECT_EQ(entry.first.data(), found->first.data());
        EXPECT_EQ(entry.second.type(), found->second.type());
        EXPECT_EQ(entry.second.data(), found->second.data());
    }
}
