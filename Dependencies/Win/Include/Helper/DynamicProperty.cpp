#include "DynamicProperty.h"

#include "AssertionFailure.h"
#include "ByteOrder.h"
#include "TextForm.h"

#include <climits>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

void DynamicProperty::set(const std::string& key, const PropertyValue& value)
{
    const PropertyMap::iterator iter = mPropertys.find(key);
    if (iter == mPropertys.end()) {
        mPropertys.emplace(key, value);
        return;
    }
    // An equal value leaves the stored one alone, tag included (2.0 over 2 stays 2).
    if (!(iter->second == value))
        iter->second = value;
}

void DynamicProperty::add(const std::string& name, const PropertyValue& value)
{
    KEST_CHECK(name.size() <= 0xF0);
    mPropertys.emplace(name, value);
}

PropertyValue& DynamicProperty::get(const std::string& key)
{
    const PropertyMap::iterator iter = mPropertys.find(key);
    KEST_CHECK(iter != mPropertys.end() && "Key not exist.");
    return iter->second;
}

const PropertyValue& DynamicProperty::get(const std::string& key) const
{
    const PropertyMap::const_iterator iter = mPropertys.find(key);
    KEST_CHECK(iter != mPropertys.end() && "Key not exist.");
    return iter->second;
}

bool DynamicProperty::isExist(const std::string& key) const
{
    return mPropertys.find(key) != mPropertys.end();
}

void DynamicProperty::remove(const std::string& key)
{
    mPropertys.erase(key);
}

void DynamicProperty::marshalingByteArray(ByteArray& out) const
{
    out.clear();
    // One allocation for the whole message; each value is written straight into it.
    std::size_t total = 2;
    for (const PropertyMap::value_type& entry : mPropertys)
        total += 1 + entry.first.size() + 4 + entry.second.byteArraySize();
    out.reserve(total);

    out.push_back('D');
    out.push_back('P');
    for (const PropertyMap::value_type& entry : mPropertys) {
        // The key length field is one byte: a longer key (set() does not limit it) would
        // be written with a wrong length and corrupt every entry after it.
        const std::string& name = entry.first;
        KEST_CHECK(name.size() <= 0xFF);
        out.push_back(static_cast<unsigned char>(name.size()));
        out.insert(out.end(), name.begin(), name.end());

        const std::size_t tempSize = entry.second.byteArraySize();
        KEST_CHECK_AS(tempSize <= INT_MAX, temp.size() <= INT_MAX);
        KEST_CHECK_AS(tempSize > 0, temp.size() > 0);
        unsigned char length[4];
        ByteOrder::storeLE32(length, static_cast<std::uint32_t>(tempSize));
        out.insert(out.end(), length, length + 4);
        entry.second.appendByteArray(out);
    }
}

void DynamicProperty::unmarshalingByteArray(const char* in, std::size_t len)
{
    KEST_CHECK(mPropertys.empty());
    KEST_CHECK(!(len == 0));
    KEST_CHECK_AS(len >= 2 && std::memcmp(in, "DP", 2) == 0, memcmp(in, "DP", 2) == 0);

    // Each bound is tested as "what remains >= wanted" (beg never passes len), so no
    // length field, however large, can wrap the sum.
    const std::size_t valsize_size = 4;
    std::size_t beg = 2;
    while (beg < len) {
        const std::size_t keysize = static_cast<unsigned char>(in[beg]);
        beg += 1;
        KEST_CHECK_AS(len - beg >= keysize, len >= beg + keysize);
        const char* key = in + beg;
        beg += keysize;

        KEST_CHECK_AS(len - beg >= valsize_size, len >= beg + valsize_size);
        const std::uint32_t valsize = ByteOrder::loadLE32(in + beg);
        beg += valsize_size;
        KEST_CHECK_AS(len - beg >= valsize, len >= beg + *valsize);

        // The entry is built in place, key and value straight from the input: a server
        // message is decoded on the network thread for every frame, so no copy is spared.
        // Keys arrive in ascending order from our writer, which makes the end the right
        // hint; a key already present keeps its first value.
        const PropertyValue::RawForm form = PropertyValue::readByteArray(in + beg, valsize);
        mPropertys.emplace_hint(mPropertys.end(), std::piecewise_construct,
                                std::forward_as_tuple(key, keysize), std::forward_as_tuple(form));
        beg += valsize;
    }
}

void DynamicProperty::unmarshalingByteArray(const ByteArray& in)
{
    KEST_CHECK(in.size() > 0);
    unmarshalingByteArray(reinterpret_cast<const char*>(in.data()), in.size());
}

void DynamicProperty::marshaling(std::string& out) const
{
    out = "DP:";
    std::string text;
    for (const PropertyMap::value_type& entry : mPropertys) {
        // The key goes in as a C text: up to its first NUL byte.
        out += entry.first.c_str();
        out += '|';
        entry.second.marshaling(text);
        KEST_CHECK(text.size() <= UINT_MAX);
        const unsigned int length = static_cast<unsigned int>(text.size());
        out += intToString(length);
        out += '|';
        out += text;
        out += '|';
    }
}

void DynamicProperty::unmarshaling(const std::string& in)
{
    KEST_CHECK(mPropertys.empty());
    KEST_CHECK_AS(in.compare(0, 3, "DP:") == 0, memcmp(in.c_str(), "DP:", 3) == 0);

    std::vector<std::string> elems;
    TextForm::splitFields(in, 3, elems);
    std::size_t i = 0;
    while (i < elems.size()) {
        // The checks' texts are reported as written: keep their spacing.
        // clang-format off
        KEST_CHECK((i+2) < elems.size() && "dp format error.");
        // clang-format on
        const std::string& key = elems[i];
        const unsigned int length = TextForm::toLength(elems[i + 1]);
        std::string text = elems[i + 2];
        i += 3;
        // A "|" inside a value text split it; the declared byte count joins it again.
        while (text.size() < length) {
            KEST_CHECK(i < elems.size() && "dp format error 2.");
            text += '|';
            text += elems[i];
            i += 1;
        }
        PropertyValue value;
        value.unmarshaling(text);
        mPropertys.try_emplace(key, std::move(value));
    }
}

std::string DynamicProperty::marshaling2HumanRead() const
{
    std::string out;
    for (const PropertyMap::value_type& entry : mPropertys) {
        out += entry.first;
        out += " = ";
        out += entry.second.marshaling2HumanRead();
        out += "; \n";
    }
    return out;
}
