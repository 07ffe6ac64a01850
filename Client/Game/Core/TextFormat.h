#pragma once

#include "KestString.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

// The formatter of localized format strings ("%d级", "%s joined", "%.2fK/s"). Format
// strings come from language libraries, the server and data files, so they are never
// handed to the C library's printf: each conversion is interpreted here, takes the next
// argument whatever its declared type, and the output is bounded.
//
// Conversions: %d %i (signed), %u %x %X %o (unsigned), %c (one character), %f %F %e %E
// %g %G (real), %s %S %ls %hs %ws (text), %% (a percent sign); flags - + space # 0, a
// width and a precision (digits or *), and length modifiers (h hh l ll L q j z t w I I32
// I64), which are skipped since each argument carries its own type. An argument of
// another kind is converted: a real to an integer conversion is truncated, an integer
// to a real conversion widened, a number to a text conversion written in decimal (%g
// for reals), a text to a number conversion written as the text. A conversion without an
// argument writes nothing; %n and unknown conversions are written as they stand.
class FormatArg {
public:
    enum Kind { Signed, Unsigned, Real, Text };

    template <typename T, std::enable_if_t<std::is_integral<T>::value && std::is_signed<T>::value &&
                                               !std::is_same<T, wchar_t>::value,
                                           int> = 0>
    FormatArg(T value) : mKind(Signed), mSigned(value)
    {
    }
    template <typename T,
              std::enable_if_t<std::is_integral<T>::value && !std::is_signed<T>::value &&
                                   !std::is_same<T, bool>::value && !std::is_same<T, wchar_t>::value,
                               int> = 0>
    FormatArg(T value) : mKind(Unsigned), mUnsigned(value)
    {
    }
    FormatArg(bool value) : mKind(Signed), mSigned(value ? 1 : 0) {}
    // A character: written by %c, or as its code by the numeric conversions.
    FormatArg(wchar_t value) : mKind(Unsigned), mUnsigned(static_cast<std::uint32_t>(value)) {}
    FormatArg(float value) : mKind(Real), mReal(value) {}
    FormatArg(double value) : mKind(Real), mReal(value) {}
    FormatArg(long double value) : mKind(Real), mReal(static_cast<double>(value)) {}
    // Wide texts are UTF-16 units; narrow texts are UTF-8. A null pointer writes "(null)".
    FormatArg(const wchar_t* text);
    FormatArg(const std::wstring& text) : mKind(Text), mText(text) {}
    FormatArg(const char* text);
    FormatArg(const std::string& text);
    FormatArg(const Kest::AString& text) : mKind(Text), mText(text.getWString()) {}

    Kind kind() const { return mKind; }
    std::int64_t asSigned() const;
    std::uint64_t asUnsigned() const;
    double asReal() const;
    // The argument as a text: itself, or a number in decimal (%g for reals).
    std::wstring asText() const;

private:
    Kind mKind;
    std::int64_t mSigned = 0;
    std::uint64_t mUnsigned = 0;
    double mReal = 0.0;
    std::wstring mText;
};

// The longest result in UTF-16 units unless the caller asks for less.
constexpr std::size_t kFormatTextLimit = 4096;

// Formats a wide (UTF-16 units) format string; the result holds at most maxLength units
// and never ends in half a surrogate pair.
std::wstring formatTextWide(const std::wstring& format, const std::vector<FormatArg>& args,
                            std::size_t maxLength = kFormatTextLimit);
// The same for a UTF-8 format string and result (the limit counts UTF-16 units).
std::string formatTextNarrow(const std::string& format, const std::vector<FormatArg>& args,
                             std::size_t maxLength = kFormatTextLimit);

// formatText(getText("UI_SEND_REPLAY_1"), replayId)
template <typename... Args> Kest::AString formatText(const Kest::AString& format, const Args&... args)
{
    return Kest::AString(formatTextWide(format.getWString(), {FormatArg(args)...}));
}
