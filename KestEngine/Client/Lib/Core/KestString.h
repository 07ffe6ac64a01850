#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Kest {

// The engine's string: one text in a narrow form and a wide form, converted lazily.
// On this platform the narrow form is UTF-8 (the system code page). The wide form is a
// std::wstring whose elements are UTF-16 code units (each below 0x10000); characters
// outside the BMP take two elements, a surrogate pair, so lengths count UTF-16 units
// everywhere, as they do on the wire and in the window system.
class AString {
public:
    AString() = default;
    AString(const char* narrow);
    AString(const std::string& narrow);
    AString(const wchar_t* wide);
    AString(const std::wstring& wide);
    AString(const AString&) = default;
    AString& operator=(const AString&) = default;
    AString(AString&&) = default;
    AString& operator=(AString&&) = default;
    virtual ~AString() = default;

    // The narrow form, computed from the wide one when only that is current.
    const std::string& getString() const;
    // The wide form (UTF-16 units), computed from the narrow one when only that is current.
    const std::wstring& getWString() const;
    // The text as UTF-8, always taken through the wide form.
    std::string toUtf8() const;

    bool isNarrowCurrent() const { return narrowCurrent; }
    bool isWideCurrent() const { return wideCurrent; }
    bool empty() const { return getWString().empty(); }

    // Editing and matching.
    bool wildcardMatch(const AString& pattern) const;
    void replaceAll(const AString& from, const AString& to);
    void makeLower();
    AString toLower() const;

    // Make the given form the only current one and empty the other; editing operations
    // of the engine and the client go through these.
    void setNarrowOnly(std::string text);
    void setWideOnly(std::wstring text);

private:
    mutable std::string narrowText;
    mutable std::wstring wideText;
    mutable bool narrowCurrent = false;
    mutable bool wideCurrent = false;
};

bool operator==(const AString& a, const AString& b);
inline bool operator!=(const AString& a, const AString& b) { return !(a == b); }

// Code-page conversions: the system code page is UTF-8 here. They never throw; a null
// input leaves `out` untouched, malformed input is replaced with U+FFFD.
void ansiToWide(const char* in, std::wstring& out);
void wideToAnsi(const wchar_t* in, std::string& out);

// The UTF-8 coder that still accepts five- and six-byte sequences. Throws
// std::runtime_error with "invalid UTF-32 value", "invalid UTF-8 sequence header value"
// or "bad UTF-8 continuation byte".
void utf8ToWide(const char* in, std::wstring& out);
void wideToUtf8(const wchar_t* in, std::string& out);
int utf8EncodedLength(std::uint32_t codePoint);
int utf8SequenceLength(unsigned char leadByte);
int utf8Encode(std::uint32_t codePoint, char* out);
int utf8Decode(const char* in, std::uint32_t& codePoint);

} // namespace Kest
