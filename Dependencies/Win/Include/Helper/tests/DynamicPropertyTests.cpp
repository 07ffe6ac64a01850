/*
 * Exercises a keyed bag of typed values in memory and through its written forms: a binary one that
 * starts with "DP", a text one that starts with "DP:", and a readable dump. Hand-written fixtures
 * pin the exact bytes in both directions, so a writer and a reader that changed together would
 * still be caught. Failure tests name the source file and the expression of the check they expect,
 * so rewording a check in the implementation means changing it here too. Round trips over the
 * sample values then tie writers and readers together.
 */
#include "DynamicProperty.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reads from a heap block of exactly the input's size, so that the sanitizer build
// reports any byte read past the end.
void readBinary(DynamicProperty& bag, const ByteArray& in)
{
    // Empty input still gets a one-byte block, while the length passed on stays 0. The copy is
    // skipped then because data() of an empty array may be null, which memcpy does not accept even
    // for zero bytes.
    std::unique_ptr<char[]> exact(new char[in.size() ? in.size() : 1]);
    if (!in.empty())
        std::memcpy(exact.get(), in.data(), in.size());
    bag.unmarshalingByteArray(exact.get(), in.size());
}

// An exception from the reader leaves through here and the half-filled bag is lost. Tests that
// look at what was read before a failure call readBinary with a bag of their own.
DynamicProperty fromBinary(const ByteArray& in)
{
    DynamicProperty bag;
    readBinary(bag, in);
    return bag;
}

DynamicProperty fromText(const std::string& in)
{
    DynamicProperty bag;
    bag.unmarshaling(in);
    return bag;
}

// The value types and the corners of each.
std::vector<PropertyValue> sampleValues()
{
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += static_cast<char>(i);
    // No null value is listed, because the binary writer refuses one. The strings with "|" hold
    // the separator of the text form, and "\0|\0" is given its length so that its NULs are not
    // taken as the end.
    return {
        PropertyValue(0),
        PropertyValue(-1),
        PropertyValue(std::numeric_limits<Integer>::min()),
        PropertyValue(std::numeric_limits<Integer>::max()),
        PropertyValue(0.5),
        PropertyValue(-0.0),
        PropertyValue(0.1),
        PropertyValue(1e308),
        PropertyValue(std::numeric_limits<double>::denorm_min()),
        PropertyValue(std::numeric_limits<double>::infinity()),
        PropertyValue(-std::numeric_limits<double>::infinity()),
        PropertyValue(std::numeric_limits<double>::quiet_NaN()),
        PropertyValue(""),
        PropertyValue("ab"),
        PropertyValue(std::string("\0|\0", 3)),
        PropertyValue("a|b||c|"),
        PropertyValue(allBytes),
        PropertyValue(std::string(5000, '|')),
    };
}

} // namespace

TEST(DynamicProperty, SetAddGetRemove)
{
    DynamicProperty bag;
    bag.set("k", PropertyValue(2));
    bag.set("k", PropertyValue(2.0)); // equal: the integer stays
    // Type 1 is the integer. The double 2.0 compared equal to the stored 2, so set left the old
    // value and its type alone.
    EXPECT_EQ(1, bag.get("k").type());
    EXPECT_EQ(2, bag.get("k").getInteger());
    bag.set("k", PropertyValue(2.5)); // not equal: type changes
    EXPECT_EQ(2.5, bag.get("k").getDouble());
    bag.set("k", PropertyValue("x"));
    EXPECT_EQ("x", bag.get("k").getString());

    // Unlike set, add leaves an existing key untouched, so "x" survives.
    bag.add("k", PropertyValue(1));
    EXPECT_EQ("x", bag.get("k").getString());
    // The limit in add is 0xF0, which is 240: a name of 240 bytes goes in, and one of 241 fails
    // the check without leaving an entry.
    bag.add(std::string(240, 'a'), PropertyValue(1));
    EXPECT_TRUE(bag.isExist(std::string(240, 'a')));
    EXPECT_TRUE(failsCheck([&] { bag.add(std::string(241, 'a'), PropertyValue(1)); }, "DynamicProperty.cpp",
                           "name.size() <= 0xF0"));
    EXPECT_FALSE(bag.isExist(std::string(241, 'a')));

    EXPECT_TRUE(failsCheck([&] { bag.get("missing"); }, "DynamicProperty.cpp",
                           "iter != mPropertys.end() && \"Key not exist.\""));
    // The const overload of get has to fail the same way instead of inserting a default entry.
    const DynamicProperty& constBag = bag;
    EXPECT_TRUE(failsCheck([&] { constBag.get("missing"); }, "DynamicProperty.cpp",
                           "iter != mPropertys.end() && \"Key not exist.\""));
    // The two entries are "k" and the name of 240 letters. Removing a missing key is not an error
    // and creates nothing.
    EXPECT_EQ(2u, bag.size());
    bag.remove("missing");
    EXPECT_FALSE(bag.isExist("missing"));
    bag.remove("k");
    EXPECT_FALSE(bag.isExist("k"));
    EXPECT_EQ(1u, bag.size());

    // A value type: copies are independent.
    DynamicProperty copy = bag;
    copy.set("n", PropertyValue(1));
    EXPECT_FALSE(bag.isExist("n"));
    // get returns a reference, so the assignment changes the entry inside bag, while the earlier
    // copy still holds 1.
    bag.get(std::string(240, 'a')) = PropertyValue("changed");
    EXPECT_EQ(1, copy.get(std::string(240, 'a')).getInteger());
}

TEST(DynamicProperty, IterationIsInUnsignedByteOrder)
{
    // Where char is signed, 0xC3 is negative and would sort first in a signed comparison. The
    // expected order is by unsigned value: 0x42, 0x61, 0x62, then 0xC3, with "b" before the longer
    // "ba". The written forms depend on this order.
    DynamicProperty bag;
    for (const char* key : {"\xc3", "b", "B", "", "ba", "a"})
        bag.set(key, PropertyValue(1));
    std::vector<std::string> keys;
    for (const auto& entry : bag)
        keys.push_back(entry.first);
    EXPECT_EQ((std::vector<std::string>{"", "B", "a", "b", "ba", "\xc3"}), keys);
}

TEST(BagBinaryForm, HandBuiltFixtures)
{
    // After "DP", each entry is a key length of one byte, the key, a value length of four bytes
    // with the low byte first, and the value. The value starts with a type byte, 1 for integer, 2
    // for double and 3 for string, which its length includes: 09000000 is one type byte plus eight
    // bytes of number.
    struct Case {
        const char* name;
        const char* hex;
        DynamicProperty bag;
    };
    std::vector<Case> cases;
    {
        DynamicProperty b;
        b.set("0", PropertyValue(7));
        cases.push_back({"message number 7", "4450 01 30 09000000 01 0700000000000000", b});
    }
    {
        DynamicProperty b;
        // The keys are set out of order on purpose, since the writer must emit them as a, b, e, s.
        // The empty string under "e" has length 1, just its type byte.
        b.set("s", PropertyValue("hi"));
        b.set("a", PropertyValue(-1));
        b.set("b", PropertyValue(0.5));
        b.set("e", PropertyValue(""));
        cases.push_back({"all types in key order",
                         "4450"
                         " 01 61 09000000 01 ffffffffffffffff"
                         " 01 62 09000000 02 000000000000e03f"
                         " 01 65 01000000 03"
                         " 01 73 03000000 03 6869",
                         b});
    }
    {
        DynamicProperty b;
        b.set("", PropertyValue(std::string("\0", 1)));
        cases.push_back({"empty key, NUL byte", "4450 00 02000000 03 00", b});
    }
    cases.push_back({"empty bag", "4450", DynamicProperty()});

    for (const Case& c : cases) {
        const ByteArray expected = hexBytes(c.hex);
        // The old contents must be replaced, not appended to, for the comparison to hold.
        ByteArray out{1, 2, 3};
        c.bag.marshalingByteArray(out);
        EXPECT_EQ(expected, out) << c.name << ": " << hexText(out);

        const DynamicProperty back = fromBinary(expected);
        // Equal sizes plus every key of one bag found in the other mean that the key sets are the
        // same. The isExist test comes before get, which fails on a missing key.
        ASSERT_EQ(c.bag.size(), back.size()) << c.name;
        for (const auto& entry : c.bag) {
            ASSERT_TRUE(back.isExist(entry.first)) << c.name;
            EXPECT_EQ(entry.second.type(), back.get(entry.first).type()) << c.name;
            EXPECT_EQ(entry.second.data(), back.get(entry.first).data()) << c.name;
        }
    }
}

TEST(BagBinaryForm, ReaderCornerCases)
{
    // V = 0 is an empty value (our writer never produces it).
    DynamicProperty empty = fromBinary(hexBytes("4450 01 6b 00000000"));
    ASSERT_TRUE(empty.isExist("k"));
    EXPECT_TRUE(empty.get("k").isNull());

    // The first of two equal keys wins.
    DynamicProperty twice = fromBinary(hexBytes("4450 01 6b 02000000 03 41  01 6b 02000000 03 42"));
    EXPECT_EQ(1u, twice.size());
    EXPECT_EQ("A", twice.get("k").getString());

    // Keys out of order are still placed by the map.
    DynamicProperty unordered = fromBinary(hexBytes("4450 01 62 02000000 03 42  01 61 02000000 03 41"));
    EXPECT_EQ("a", unordered.begin()->first);

    // The ByteArray form reads the same.
    DynamicProperty viaArray;
    viaArray.unmarshalingByteArray(hexBytes("4450 01 30 09000000 01 0700000000000000"));
    EXPECT_EQ(7, viaArray.get("0").getInteger());
}

TEST(BagBinaryForm, ReaderFailures)
{
    struct Case {
        const char* hex;
        const char* file;
        const char* expression;
    };
    const char* const bag = "DynamicProperty.cpp";
    const char* const value = "PropertyValue.cpp";
    // The rows follow the reader through an entry: marker, key, value length, value. The length
    // 0a000000 asks for 10 bytes where 9 follow, so it is short by one. With 05000000 the five
    // bytes are all there and the bag is satisfied, but the value reader needs a type byte and
    // eight more, so the failure comes from the other source file. The last row carries type 4,
    // which the value reader does not know.
    const std::vector<Case> cases = {
        {"", bag, "!(len == 0)"},
        {"44", bag, "memcmp(in, \"DP\", 2) == 0"},
        {"4458", bag, "memcmp(in, \"DP\", 2) == 0"},
        {"4450 05 6162", bag, "len >= beg + keysize"},
        {"4450 01 61 0900", bag, "len >= beg + valsize_size"},
        {"4450 01 61 ffffffff 01", bag, "len >= beg + *valsize"},
        {"4450 01 61 0a000000 01 0700000000000000", bag, "len >= beg + *valsize"},
        {"4450 01 61 05000000 01 07000000", value, "len >= sizeof(Integer) + 1"},
        {"4450 01 61 05000000 02 07000000", value, "len >= sizeof(double) + 1"},
        {"4450 01 61 02000000 04 00", value, "0 && \"This string is not PropertyValue marshal.\""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(failsCheck([&] { fromBinary(hexBytes(c.hex)); }, c.file, c.expression)) << c.hex;
    }
    // The ByteArray overload tests for empty input itself, with another expression than the
    // pointer and length form.
    EXPECT_TRUE(failsCheck([] { DynamicProperty().unmarshalingByteArray(ByteArray()); },
                           "DynamicProperty.cpp", "in.size() > 0"));

    // Reading needs an empty bag. It does not merge, and even an input without entries is refused
    // when the bag holds something.
    DynamicProperty full;
    full.set("x", PropertyValue(1));
    EXPECT_TRUE(
        failsCheck([&] { readBinary(full, hexBytes("4450")); }, "DynamicProperty.cpp", "mPropertys.empty()"));

    // A failure keeps what was read before it.
    DynamicProperty partial;
    // The entry for "a" is complete. The one for "b" ends after one of the four bytes of its value
    // length, so the check fails with "a" already stored.
    EXPECT_TRUE(failsCheck([&] { readBinary(partial, hexBytes("4450 01 61 02000000 0341 01 62 09")); },
                           "DynamicProperty.cpp", "len >= beg + valsize_size"));
    EXPECT_EQ(1u, partial.size());
    EXPECT_EQ("A", partial.get("a").getString());
}

TEST(BagBinaryForm, WriterFailures)
{
    DynamicProperty withEmpty;
    // set accepts a null value, but it marshals to no bytes at all and the binary writer insists
    // on at least one. The text form can write it.
    withEmpty.set("k", PropertyValue());
    ByteArray out;
    EXPECT_TRUE(
        failsCheck([&] { withEmpty.marshalingByteArray(out); }, "DynamicProperty.cpp", "temp.size() > 0"));

    // The key length field is one byte: 255 fits, 256 must not be written at all.
    DynamicProperty longest;
    // set does not apply the 240 byte limit that add has, so a key can reach the limit of the
    // length field.
    longest.set(std::string(255, 'k'), PropertyValue(1));
    longest.marshalingByteArray(out);
    // Marker, key length, key, value length and value add up to 271 bytes. The key length is the
    // byte at index 2, right after the marker.
    ASSERT_EQ(2u + 1 + 255 + 4 + 9, out.size());
    EXPECT_EQ(0xff, out[2]);
    EXPECT_EQ(1, fromBinary(out).get(std::string(255, 'k')).getInteger());

    DynamicProperty tooLong;
    tooLong.set(std::string(256, 'k'), PropertyValue(1));
    EXPECT_TRUE(
        failsCheck([&] { tooLong.marshalingByteArray(out); }, "DynamicProperty.cpp", "name.size() <= 0xFF"));
}

TEST(BagTextForm, HandBuiltFixtures)
{
    DynamicProperty settings;
    settings.set("Skin", PropertyValue("ab"));
    settings.set("Fullscreen", PropertyValue(0));
    std::string out;
    settings.marshaling(out);
    // The number after each key counts the bytes of the value text with its type prefix: "int:0"
    // is 5 and "str:YWI=" is 8. Strings are written as base64, so "ab" becomes "YWI=".
    EXPECT_EQ("DP:Fullscreen|5|int:0|Skin|8|str:YWI=|", out);

    const DynamicProperty back = fromText("DP:Fullscreen|5|int:0|Skin|8|str:YWI=|");
    EXPECT_EQ(2u, back.size());
    EXPECT_EQ(0, back.get("Fullscreen").getInteger());
    EXPECT_EQ("ab", back.get("Skin").getString());

    DynamicProperty empty;
    // out still holds the previous text, so this also shows that the writer replaces its target.
    empty.marshaling(out);
    EXPECT_EQ("DP:", out);
    EXPECT_EQ(0u, fromText("DP:").size());

    DynamicProperty withEmptyValue;
    withEmptyValue.set("k", PropertyValue());
    withEmptyValue.marshaling(out);
    // A null value has length 0 and an empty field, which keeps it apart from an empty string,
    // written as "4|str:|".
    EXPECT_EQ("DP:k|0||", out);
    EXPECT_TRUE(fromText("DP:k|0||").get("k").isNull());

    DynamicProperty numbers;
    numbers.set("a", PropertyValue(-5));
    numbers.set("b", PropertyValue(0.1));
    numbers.set("c", PropertyValue(""));
    numbers.marshaling(out);
    // Doubles get up to 17 significant digits, enough to read back the same value. For 0.1 that is
    // 19 characters, and with "flt:" the length is 23.
    EXPECT_EQ("DP:a|6|int:-5|b|23|flt:0.10000000000000001|c|4|str:|", out);

    // A key is written as a C text, up to its first NUL.
    DynamicProperty nulKey;
    nulKey.set(std::string("ab\0cd", 5), PropertyValue(1));
    nulKey.marshaling(out);
    EXPECT_EQ("DP:ab|5|int:1|", out);
}

TEST(BagTextForm, ReaderCornerCases)
{
    // The last "|" may be missing: the trailing field is kept.
    EXPECT_EQ(1, fromText("DP:k|5|int:1").get("k").getInteger());
    // A text longer than its declared length is taken as it is.
    EXPECT_EQ(12, fromText("DP:k|2|int:12|").get("k").getInteger());
    // The first of two equal keys wins.
    EXPECT_EQ(1, fromText("DP:k|5|int:1|k|5|int:2|").get("k").getInteger());
    // A "|" inside a value text is joined back by the declared byte count (base64
    // decoding skips it), and the entries after it still read.
    const DynamicProperty joined = fromText("DP:k|9|str:YW|I=|n|5|int:1|");
    // Splitting at "|" leaves "str:YW", 6 of the 9 declared bytes. Adding the "|" and "I=" makes
    // 9, so the next field, "n", is a key again.
    EXPECT_EQ("ab", joined.get("k").getString());
    EXPECT_EQ(1, joined.get("n").getInteger());
    // The join happens before the value is read: int:1|2 is not a number.
    EXPECT_TRUE(failsBadCast([] { fromText("DP:k|7|int:1|2|"); }));
}

TEST(BagTextForm, ReaderFailures)
{
    // An entry needs three fields, and here only the key and the length are present.
    EXPECT_TRUE(failsCheck([] { fromText("DP:k|5|"); }, "DynamicProperty.cpp",
                           "(i+2) < elems.size() && \"dp format error.\""));
    // "int:1" gives 5 of the declared 9 bytes, and no field is left to join on.
    EXPECT_TRUE(failsCheck([] { fromText("DP:k|9|int:1|"); }, "DynamicProperty.cpp",
                           "i < elems.size() && \"dp format error 2.\""));
    // The first three lengths are not plain numbers that fit in 32 bits: a letter, a sign, and a
    // value above 4294967295. In the fourth input the length is right and the number after "int:"
    // is what is missing.
    EXPECT_TRUE(failsBadCast([] { fromText("DP:k|x|int:1|"); }));
    EXPECT_TRUE(failsBadCast([] { fromText("DP:k|-5|int:1|"); }));
    EXPECT_TRUE(failsBadCast([] { fromText("DP:k|99999999999|int:1|"); }));
    EXPECT_TRUE(failsBadCast([] { fromText("DP:k|4|int:|"); }));
    for (const char* bad : {"", "D", "DP", "DX:", "dp:"}) {
        EXPECT_TRUE(
            failsCheck([&] { fromText(bad); }, "DynamicProperty.cpp", "memcmp(in.c_str(), \"DP:\", 3) == 0"))
            << bad;
    }
    // The text reader also demands an empty bag, even when the text has no entries.
    DynamicProperty full;
    full.set("x", PropertyValue(1));
    EXPECT_TRUE(failsCheck([&] { full.unmarshaling("DP:"); }, "DynamicProperty.cpp", "mPropertys.empty()"));

    DynamicProperty partial;
    // "a" is stored before the bad number under "b" is met, and it stays after the exception.
    EXPECT_TRUE(failsBadCast([&] { partial.unmarshaling("DP:a|5|int:1|b|5|int:x|"); }));
    EXPECT_EQ(1u, partial.size());
    EXPECT_EQ(1, partial.get("a").getInteger());
}

TEST(BagForms, RoundTripEveryValueType)
{
    const std::vector<PropertyValue> values = sampleValues();
    DynamicProperty bag;
    for (std::size_t i = 0; i < values.size(); ++i)
        bag.set("key" + std::to_string(i), values[i]);
    bag.set(std::string(255, 'z'), PropertyValue(3)); // longest key of the binary form

    ByteArray binary;
    bag.marshalingByteArray(binary);
    std::string text;
    bag.marshaling(text);
    const DynamicProperty fromBin = fromBinary(binary);
    const DynamicProperty fromTxt = fromText(text);

    // Pointers let one loop check both results without copying the bags.
    for (const DynamicProperty* back : {&fromBin, &fromTxt}) {
        ASSERT_EQ(bag.size(), back->size());
        for (const auto& entry : bag) {
            const PropertyValue& got = back->get(entry.first);
            // Compared by bytes: NaN, -0.0 and the infinities must come back exactly.
            EXPECT_EQ(entry.second.type(), got.type()) << entry.first;
            EXPECT_EQ(entry.second.data(), got.data()) << entry.first;
        }
    }
    // Writing what was read gives the same bytes again.
    ByteArray again;
    // Entries are written in key order, not in the order they were set, so the second output can
    // be compared with the first byte for byte.
    fromBin.marshalingByteArray(again);
    EXPECT_EQ(binary, again);
    std::string textAgain;
    fromTxt.marshaling(textAgain);
    EXPECT_EQ(text, textAgain);
}

TEST(BagTextForm, HumanReadDump)
{
    DynamicProperty bag;
    bag.set("b", PropertyValue(std::string("x\0y", 3)));
    bag.set("a", PropertyValue(2.0));
    // The dump prints the NUL as "." and keeps ".0" on a whole double, so 2.0 does not look like
    // the integer 2. The entries come out in key order although "b" was set first.
    EXPECT_EQ("a = 2.0; \nb = \"x.y\"; \n", bag.marshaling2HumanRead());
    bag.set("c", PropertyValue());
    bag.set("d", PropertyValue(-3));
    EXPECT_EQ("a = 2.0; \nb = \"x.y\"; \nc = (nil); \nd = -3; \n", bag.marshaling2HumanRead());
    EXPECT_EQ("", DynamicProperty().marshaling2HumanRead());
}
