/*
 * Writes lists and maps of typed values as text, reads them back, and reads maps from a binary
 * form. The writers put each value through appendItem as a length, a bar, the value's own text and
 * a bar. The text readers cut the whole input at the bars first, then let readItem join the pieces
 * of one value again by its length. The binary reader walks size-prefixed keys and values with one
 * moving offset. The readers need an empty output container, and they fill it as they go, entry by
 * entry.
 */
#include "Marshaling.h"

#include "AssertionFailure.h"
#include "ByteOrder.h"
#include "TextForm.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

namespace {

typedef std::vector<std::string> Fields;

// The length counts the characters of the value's text, not its data bytes: the integer 5 has the
// text "int:5" and becomes "5|int:5|". An empty value has an empty text and becomes "0||".
void appendItem(std::string& out, const PropertyValue& value)
{
    std::string text;
    value.marshaling(text);
    KEST_CHECK(text.size() <= UINT_MAX);
    const unsigned int length = static_cast<unsigned int>(text.size());
    out += intToString(length);
    out += '|';
    out += text;
    out += '|';
}

// One item: a length field, then fields joined with "|" until the text is that long.
// The checks' texts are reported as written: keep their spacing.
// clang-format off
PropertyValue readItem(Fields::const_iterator& it1, const Fields::const_iterator& end1)
{
    KEST_CHECK(it1!=end1);
    const unsigned int length = TextForm::toLength(*it1);
    ++it1;
    KEST_CHECK(it1!=end1);
    std::string text = *it1;
    ++it1;
    // A text still shorter than its length was itself cut at a bar, so the bar goes back in with
    // the next field. With length 3 and the fields "a" and "b", the text grows from "a" to "a|b"
    // and the loop ends.
    while (text.size() < length) {
        KEST_CHECK(it1!=end1);
        text += '|';
        text += *it1;
        ++it1;
    }
    PropertyValue value;
    value.unmarshaling(text);
    return value;
}
// clang-format on

} // namespace

bool marshal(const std::vector<PropertyValue>& in, std::string& out)
{
    out = "VEC:";
    try {
        for (const PropertyValue& value : in)
            appendItem(out, value);
    } catch (const std::exception& e) {
        throw std::string("unmarshaling vector error : ") + e.what();
    }
    return true;
}

void unmarshal(const std::string& in, std::vector<PropertyValue>& out)
{
    KEST_CHECK(out.size() == 0);
    KEST_CHECK_AS(in.compare(0, 4, "VEC:") == 0, memcmp(in.c_str(), "VEC:", 4) == 0);
    try {
        Fields fields;
        // Starting at 4 skips the tag. Empty fields are kept, so "0||" gives "0" and "", the two
        // fields that readItem takes at the least.
        TextForm::splitFields(in, 4, fields);
        Fields::const_iterator it1 = fields.begin();
        const Fields::const_iterator end1 = fields.end();
        while (it1 != end1)
            out.push_back(readItem(it1, end1));
    } catch (const std::exception& e) {
        throw std::string("unmarshaling vector error : ") + e.what();
    }
}

bool marshal(const std::map<PropertyValue, PropertyValue>& in, std::string& out)
{
    out = "MAP:";
    for (const std::map<PropertyValue, PropertyValue>::value_type& entry : in) {
        // Key and value are two plain items in a row with nothing to tell them apart, so the
        // reader depends on this order.
        appendItem(out, entry.first);
        appendItem(out, entry.second);
    }
    return true;
}

void unmarshalingMap(const std::string& in, std::map<PropertyValue, PropertyValue>& out)
{
    KEST_CHECK(out.size() == 0);
    KEST_CHECK_AS(in.compare(0, 4, "MAP:") == 0, memcmp(in.c_str(), "MAP:", 4) == 0);
    try {
        Fields fields;
        TextForm::splitFields(in, 4, fields);
        Fields::const_iterator it1 = fields.begin();
        const Fields::const_iterator end1 = fields.end();
        while (it1 != end1) {
            PropertyValue key = readItem(it1, end1);
            PropertyValue value = readItem(it1, end1);
            // Keys are the same when neither is less than the other, so an integer 1 and a double
            // 1.0 share one entry: the first key stays and the last value wins.
            out.insert_or_assign(std::move(key), std::move(value));
        }
    } catch (const std::exception& e) {
        throw std::string("unmarshaling map error : ") + e.what();
    }
}

bool unmarshalingMapByteArray(const ByteArray& in, std::map<PropertyValue, PropertyValue>& out)
{
    KEST_CHECK(out.size() == 0);
    // The size is tested first: a shorter input must fail here, not be read past its end.
    KEST_CHECK_AS(in.size() >= 3 && std::memcmp(in.data(), "MAP", 3) == 0, memcmp(&in[0], "MAP", 3) == 0);

    // Bounds are tested as "what remains >= wanted" so that no size field can wrap them.
    const char* bytes = reinterpret_cast<const char*>(in.data());
    const std::size_t size = in.size();
    std::size_t beg = 3;
    while (beg < size) {
        KEST_CHECK_AS(size - beg >= sizeof(std::int32_t), in.size() >= beg + sizeof(__int32));
        // Read as unsigned, so a negative size becomes a huge one and fails the next check. A size
        // of 0 is valid and gives an empty value.
        const std::uint32_t key_size = ByteOrder::loadLE32(bytes + beg);
        beg += 4;
        KEST_CHECK_AS(size - beg >= key_size, in.size() >= beg + key_size);
        PropertyValue key;
        key.unmarshalingByteArray(bytes + beg, key_size);
        beg += key_size;

        KEST_CHECK_AS(size - beg >= sizeof(std::int32_t), in.size() >= beg + sizeof(__int32));
        const std::uint32_t val_size = ByteOrder::loadLE32(bytes + beg);
        beg += 4;
        KEST_CHECK_AS(size - beg >= val_size, in.size() >= beg + val_size);
        PropertyValue value;
        value.unmarshalingByteArray(bytes + beg, val_size);
        beg += val_size;

        out.insert_or_assign(std::move(key), std::move(value));
    }
    return true;
}
