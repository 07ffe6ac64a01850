#pragma once

#include "PropertyValue.h"

#include <map>
#include <string>

// The property bag: string keys, ordered byte-wise, mapped to typed values. Every event
// argument and every server message is one.
class DynamicProperty {
public:
    typedef std::map<std::string, PropertyValue> PropertyMap;
    typedef PropertyMap::const_iterator const_iterator;
    typedef PropertyMap::iterator iterator;

    DynamicProperty() = default;

    void set(const std::string& key, const PropertyValue& value);
    void add(const std::string& key, const PropertyValue& value);
    PropertyValue& get(const std::string& key);
    const PropertyValue& get(const std::string& key) const;
    bool isExist(const std::string& key) const;
    void remove(const std::string& key);
    std::size_t size() const { return mPropertys.size(); }

    // The entry of the key, or end().
    const_iterator find(const std::string& key) const { return mPropertys.find(key); }
    const_iterator begin() const { return mPropertys.begin(); }
    const_iterator end() const { return mPropertys.end(); }
    iterator begin() { return mPropertys.begin(); }
    iterator end() { return mPropertys.end(); }

    // Binary form ("DP" + entries), the payload of server frames.
    void marshalingByteArray(ByteArray& out) const;
    void unmarshalingByteArray(const char* in, std::size_t len);
    void unmarshalingByteArray(const ByteArray& in);

    // Text form ("DP:key|len|value|..."), the settings files.
    void marshaling(std::string& out) const;
    void unmarshaling(const std::string& in);
    std::string marshaling2HumanRead() const;

private:
    PropertyMap mPropertys;
};
