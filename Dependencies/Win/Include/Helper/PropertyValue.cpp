/*
 * Holds one value as a four-byte type tag and a string of raw bytes, so that numbers and text
 * share their storage and binary form. The first setter on an empty value fixes the tag, and later
 * setters and getters must match it; the getters of an empty value give zero or an empty text.
 * Both the binary and the text form start with the type, and reading either one needs an empty
 * value to fill. Comparison works on numbers or on bytes, depending on the two types, and its
 * ordering serves the keys of value maps.
 */
#include "PropertyValue.h"

#include "AssertionFailure.h"
#include "ByteOrder.h"
#include "TextForm.h"

#include "Base64.h"

#include <charconv>
#include <cmath>
#include <cstring>

using ByteOrder::bitsDouble;
using ByteOrder::doubleBits;
using ByteOrder::loadLE64;
using ByteOrder::storeLE64;

namespace {

const char kEmptyText[] = "";
const char kNoTag[4] = {0, 0, 0, 0};

// Tags are always 4 bytes with the NUL, so one 4-byte comparison tells them apart.
bool sameTag(const char* a, const char* b)
{
    return std::memcmp(a, b, 4) == 0;
}

// Numbers compared across types: an "int" converted, an empty value as 0.0.
double numericValue(const PropertyValue& v)
{
    // The comparison operators deal with strings before they call this, so the default branch
    // stands for the empty value.
    switch (v.type()) {
    case 1:
        return static_cast<double>(v.getInteger());
    case 2:
        return v.getDouble();
    default:
        return 0.0;
    }
}

// The whole string must be the number: a trailing space or NUL byte makes this return false.
bool parseInteger(const std::string& text, Integer& out)
{
    return TextForm::parseInteger(text.data(), text.data() + text.size(), out);
}

bool parseDouble(const std::string& text, double& out)
{
    return TextForm::parseDouble(text.data(), text.data() + text.size(), out);
}

// Base64 alphabet value of a character, or -1 for every character that decoding skips.
// Built at compile time so that decoding is safe from any static initialiser.
struct Base64Table {
    signed char value[256];
};

constexpr Base64Table makeBase64Table()
{
    Base64Table table{};
    for (int i = 0; i < 256; ++i)
        table.value[i] = -1;
    // The array also holds the closing NUL, which the loop below leaves out by stopping at 64. The
    // padding character "=" keeps its -1 and is skipped in decoding.
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table.value[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}

constexpr Base64Table kBase64 = makeBase64Table();

} // namespace

const char* BadNumberCast::what() const noexcept
{
    return "bad cast";
}

// The other public constructors run this one first, because their set() call adopts a tag only
// when mType starts with a zero byte.
PropertyValue::PropertyValue() : mType{0, 0, 0, 0} {}

PropertyValue::PropertyValue(int value) : PropertyValue()
{
    set(static_cast<Integer>(value));
}

PropertyValue::PropertyValue(Integer value) : PropertyValue()
{
    set(value);
}

PropertyValue::PropertyValue(double value) : PropertyValue()
{
    set(value);
}

PropertyValue::PropertyValue(const std::string& value) : PropertyValue()
{
    set(value);
}

PropertyValue::PropertyValue(const char* value) : PropertyValue()
{
    // A null text is taken as the empty text rather than read through.
    set(value ? value : kEmptyText, value ? std::strlen(value) : 0);
}

// An empty value takes over the tag; a value that has one keeps it, so set() can replace the
// content but not the type. The tag must be four readable bytes, which a three-letter literal is
// with its NUL.
void PropertyValue::checkSetType(const char* tag)
{
    if (mType[0] == 0) {
        std::memcpy(mType, tag, sizeof(mType));
        return;
    }
    if (sameTag(mType, tag))
        return;
    KEST_CHECK(0 && "Value type not conformed in PropertyValue::set.");
}

// True means that the value is empty and the getter should return its default; false means that
// the type matches and the bytes can be read.
bool PropertyValue::checkGetType(const char* tag) const
{
    if (mType[0] == 0)
        return true;
    if (sameTag(mType, tag))
        return false;
    KEST_CHECK(0 && "Value type not conformed in PropertyValue::get.");
    return false;
}

void PropertyValue::set(Integer value)
{
    checkSetType("int");
    unsigned char bytes[8];
    // The bytes are stored in the order of the binary form, so writing that form later is a plain
    // copy. The integer 5 is kept as 05 followed by seven zero bytes, and -1 as eight FF bytes.
    storeLE64(bytes, static_cast<std::uint64_t>(value));
    mData.assign(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

void PropertyValue::set(double value)
{
    checkSetType("flt");
    unsigned char bytes[8];
    storeLE64(bytes, doubleBits(value));
    mData.assign(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

void PropertyValue::set(const std::string& value)
{
    checkSetType("str");
    mData = value;
}

void PropertyValue::set(const char* data, std::size_t len)
{
    checkSetType("str");
    mData.assign(data, len);
}

Integer PropertyValue::getInteger() const
{
    // The size test keeps the eight-byte load below inside mData.
    if (checkGetType("int") || mData.size() < 8)
        return 0;
    return static_cast<Integer>(loadLE64(mData.data()));
}

double PropertyValue::getDouble() const
{
    if (checkGetType("flt") || mData.size() < 8)
        return 0.0;
    return bitsDouble(loadLE64(mData.data()));
}

std::string PropertyValue::getString() const
{
    if (checkGetType("str"))
        return std::string();
    return mData;
}

// The pointer leads into mData and ends its life when the value is changed or destroyed. The bytes
// may contain NULs, so a caller that stops at the first one can see less than data() holds.
const char* PropertyValue::c_str() const
{
    if (checkGetType("str") || mData.empty())
        return kEmptyText;
    return mData.c_str();
}

bool PropertyValue::isNull() const
{
    return mType[0] == 0;
}

int PropertyValue::type() const
{
    if (mType[0] == 0)
        return 0;
    if (sameTag(mType, "int"))
        return 1;
    if (sameTag(mType, "flt"))
        return 2;
    if (sameTag(mType, "str"))
        return 3;
    KEST_CHECK(0 && "PropertyValue::type not found this type, may be memory access error?");
    return 0;
}

// An integer 1 equals a double 1.0, and an empty value equals both the integer 0 and the empty
// string. This differs from the sameness that operator< gives a map: the string "5" and the
// integer 5 are unequal here, yet neither is less than the other.
bool PropertyValue::operator==(const PropertyValue& other) const
{
    const int left = type();
    const int right = other.type();
    // A string compares by its bytes with whatever the other value holds.
    if (left == 3 || right == 3)
        return mData == other.mData;
    // Two integers are compared without going through double, which cannot hold every integer
    // above 2^53: 9007199254740993 would round to 9007199254740992 and seem equal to it.
    if (left == 1 && right == 1)
        return getInteger() == other.getInteger();
    return numericValue(*this) == numericValue(other);
}

bool PropertyValue::operator<(const PropertyValue& other) const
{
    const int left = type();
    const int right = other.type();
    if (left == 3 && right == 3)
        return mData < other.mData; // byte-wise, unsigned, shorter prefix first
    if (left != 3 && right != 3) {
        if (left == 1 && right == 1)
            return getInteger() < other.getInteger();
        return numericValue(*this) < numericValue(other);
    }

    // One string, one number: numerically when the string is wholly a number, otherwise
    // the number's text against the string, operands kept in their order.
    const bool stringFirst = left == 3;
    const PropertyValue& text = stringFirst ? *this : other;
    const PropertyValue& number = stringFirst ? other : *this;
    std::string numberText;
    // The string "10" against the integer 9 compares as 10 and 9, so the integer is less. The
    // string "abc" is no number, so the texts "9" and "abc" are compared and the integer is less
    // again.
    if (number.type() == 1) {
        Integer parsed = 0;
        if (parseInteger(text.mData, parsed))
            return stringFirst ? parsed < number.getInteger() : number.getInteger() < parsed;
        TextForm::appendInteger(numberText, number.getInteger());
    } else {
        double parsed = 0.0;
        // An empty value also lands here and counts as 0.0, with the text "0". The empty string is
        // not a number, so it sorts before an empty value as text.
        const double n = numericValue(number);
        if (parseDouble(text.mData, parsed))
            return stringFirst ? parsed < n : n < parsed;
        TextForm::appendDouble17(numberText, n);
    }
    return stringFirst ? text.mData < numberText : numberText < text.mData;
}

// Must agree with what appendByteArray writes: one type byte plus eight bytes for a number, or
// plus the string's bytes, so "abc" takes 4.
std::size_t PropertyValue::byteArraySize() const
{
    switch (type()) {
    case 1:
    case 2:
        return 9;
    case 3:
        return 1 + mData.size();
    default:
        return 0;
    }
}

// Adds to `out` without clearing it. An empty value adds nothing, not even a type byte, and a form
// of length 0 reads back as empty. The integer 5 adds 01, 05 and seven zero bytes.
void PropertyValue::appendByteArray(ByteArray& out) const
{
    const int t = type();
    if (t == 0)
        return;
    out.push_back(static_cast<unsigned char>(t));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(mData.data());
    out.insert(out.end(), bytes, bytes + mData.size());
}

void PropertyValue::marshalingByteArray(ByteArray& out) const
{
    out.clear();
    out.reserve(byteArraySize());
    appendByteArray(out);
}

// The result points into `in` and copies nothing, so it is usable only while the input bytes live.
PropertyValue::RawForm PropertyValue::readByteArray(const char* in, std::size_t len)
{
    // Tested first because in[0] must not be read when there are no bytes.
    if (len == 0)
        return RawForm{kNoTag, in, 0};
    // The data bytes of a number are its little-endian bytes, exactly as they stand in
    // the form; bytes after the ninth are ignored.
    switch (static_cast<unsigned char>(in[0])) {
    case 1:
        KEST_CHECK(len >= sizeof(Integer) + 1);
        return RawForm{"int", in + 1, sizeof(Integer)};
    case 2:
        KEST_CHECK(len >= sizeof(double) + 1);
        return RawForm{"flt", in + 1, sizeof(double)};
    case 3:
        // A lone type byte gives size 0 with the tag "str": an empty string, which is not the same
        // as an empty value.
        return RawForm{"str", in + 1, len - 1};
    default:
        KEST_CHECK(0 && "This string is not PropertyValue marshal.");
        return RawForm{kNoTag, in, 0};
    }
}

PropertyValue::PropertyValue(const RawForm& form) : mData(form.data, form.size)
{
    std::memcpy(mType, form.tag, sizeof(mType));
}

void PropertyValue::unmarshalingByteArray(const char* in, std::size_t len)
{
    KEST_CHECK(isNull() && "Unmarshaling PropertyValue must be null.");
    // The form is checked in full before either member is written, so tag and data change
    // together.
    const RawForm form = readByteArray(in, len);
    mData.assign(form.data, form.size);
    std::memcpy(mType, form.tag, sizeof(mType));
}

void PropertyValue::marshaling(std::string& out) const
{
    out.clear();
    switch (type()) {
    case 1:
        out = "int:";
        TextForm::appendInteger(out, getInteger());
        break;
    case 2:
        out = "flt:";
        TextForm::appendDouble17(out, getDouble());
        break;
    case 3:
        out = "str:";
        // Base64 has no bar in its alphabet, so string content cannot add field separators to the
        // list and map texts.
        out += Kest::base64Encode(mData.data(), mData.size());
        break;
    default:
        break;
    }
}

void PropertyValue::unmarshaling(const std::string& in)
{
    KEST_CHECK(isNull() && "Unmarshaling PropertyValue must be null.");
    if (in.empty())
        return;
    // The tag and the colon take four characters. "int:" passes this check with nothing after the
    // colon, and toInteger then throws on the empty rest.
    KEST_CHECK(in.length() > 3);
    const char* right = in.c_str() + 4;
    KEST_CHECK(right[-1] == ':');
    const std::string rest(right, in.size() - 4);
    if (in.compare(0, 3, "int") == 0) {
        set(TextForm::toInteger(rest));
    } else if (in.compare(0, 3, "flt") == 0) {
        set(TextForm::toDouble(rest));
    } else if (in.compare(0, 3, "str") == 0) {
        // Calling set() even for no content gives the value its "str" tag; returning early would
        // leave it empty instead.
        if (rest.empty())
            set(std::string());
        else
            set(base64Decode(rest.data(), rest.size()));
    } else {
        KEST_CHECK(0 && "This string is not PropertyValue marshal.");
    }
}

std::string PropertyValue::marshaling2HumanRead() const
{
    std::string out;
    switch (type()) {
    case 1:
        TextForm::appendInteger(out, getInteger());
        break;
    case 2: {
        const double d = getDouble();
        TextForm::appendDouble17(out, d);
        // A whole number in the Integer range is marked as a double for the reader.
        if (std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            out += ".0";
        break;
    }
    case 3:
        out.reserve(mData.size() + 2);
        // NUL bytes become dots and inner quotes are not escaped, so this text is for reading and
        // cannot be turned back into the value.
        out += '"';
        for (char c : mData)
            out += c == '\0' ? '.' : c;
        out += '"';
        break;
    default:
        out = "(nil)";
        break;
    }
    return out;
}

std::string base64Decode(const char* in, std::size_t len)
{
    std::string out;
    out.reserve(len / 4 * 3 + 3);
    // The state is the position within a group of four characters, and pending holds the leftover
    // bits, already shifted into place for the next byte. For "YWI=" the values are 24, 22 and 8:
    // 24 leaves 96, 22 completes 97 ("a") and leaves 96, and 8 completes 98 ("b"). The "=" is
    // skipped without moving the state, and leftover bits at the end are dropped, so "YWI" decodes
    // the same.
    int state = 0;
    unsigned int pending = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const int v = kBase64.value[static_cast<unsigned char>(in[i])];
        if (v < 0)
            continue;
        switch (state) {
        case 0:
            pending = static_cast<unsigned int>(v) << 2;
            break;
        case 1:
            out += static_cast<char>(pending | (static_cast<unsigned int>(v) >> 4));
            pending = (static_cast<unsigned int>(v) & 0x0F) << 4;
            break;
        case 2:
            out += static_cast<char>(pending | (static_cast<unsigned int>(v) >> 2));
            pending = (static_cast<unsigned int>(v) & 0x03) << 6;
            break;
        default:
            out += static_cast<char>(pending | static_cast<unsigned int>(v));
            break;
        }
        state = (state + 1) & 3;
    }
    return out;
}

std::string intToString(const unsigned int& value)
{
    // The largest 32-bit value has 10 digits. to_chars writes no closing NUL, so the text ends at
    // r.ptr.
    char buffer[16];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, r.ptr);
}
