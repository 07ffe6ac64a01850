#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

typedef std::int64_t Integer;
typedef std::vector<unsigned char> ByteArray;

// The numeric-conversion error of the text forms (a length field or a number text that is
// not wholly a valid number). what() is "bad cast".
class BadNumberCast : public std::bad_cast {
public:
    const char* what() const noexcept override;
};

// One typed value of a property bag: "int" (64-bit), "flt" (double) or "str" (bytes),
// or empty.
class PropertyValue {
public:
    PropertyValue();
    PropertyValue(int value);
    PropertyValue(Integer value);
    PropertyValue(double value);
    PropertyValue(const std::string& value);
    PropertyValue(const char* value);

    void set(Integer value);
    // A plain int literal would otherwise be ambiguous between the Integer and double forms.
    void set(int value) { set(static_cast<Integer>(value)); }
    void set(double value);
    void set(const std::string& value);
    void set(const char* data, std::size_t len);

    Integer getInteger() const;
    double getDouble() const;
    std::string getString() const;
    const char* c_str() const;

    bool isNull() const;
    // 0 empty, 1 "int", 2 "flt", 3 "str".
    int type() const;

    // The raw value bytes (8 little-endian bytes for numbers).
    const std::string& data() const { return mData; }
    const char* tag() const { return mType; }

    bool operator==(const PropertyValue& other) const;
    bool operator!=(const PropertyValue& other) const { return !(*this == other); }
    bool operator<(const PropertyValue& other) const;

    // Binary value form.
    void marshalingByteArray(ByteArray& out) const;
    void unmarshalingByteArray(const char* in, std::size_t len);
    // The size of the value form, and the value form appended to `out` (the bag writer
    // uses these so that a large string is copied once, straight into the message).
    std::size_t byteArraySize() const;
    void appendByteArray(ByteArray& out) const;

    // Value text ("int:5", "flt:0.5", "str:YWI=").
    void marshaling(std::string& out) const;
    void unmarshaling(const std::string& in);
    std::string marshaling2HumanRead() const;

private:
    friend class DynamicProperty;

    // A checked value form: where its tag (4 bytes with the NUL) and data bytes lie in
    // the input. The bag reader builds its entries from it in place.
    struct RawForm {
        const char* tag;
        const char* data;
        std::size_t size;
    };
    static RawForm readByteArray(const char* in, std::size_t len);

public:
    // Only the bag reader can name the argument's type; public so that the map can
    // construct its entries in place.
    explicit PropertyValue(const RawForm& form);

private:
    void checkSetType(const char* tag);
    bool checkGetType(const char* tag) const;

    char mType[4];
    std::string mData;
};

// Decodes base64, skipping every character outside the alphabet.
std::string base64Decode(const char* in, std::size_t len);

// The decimal text of a length field of the text forms.
std::string intToString(const unsigned int& value);
