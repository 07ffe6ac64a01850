/*
 * Interprets printf-style format strings against a list of typed arguments without calling the C
 * library's printf. formatTextWide walks the format once: it copies plain characters, parses each
 * percent sequence into a Conversion, takes the next argument and hands both to the formatter for
 * that letter. The formatters build the digits or text first and leave sign, prefix and width to
 * padField. Arguments convert themselves through FormatArg, so a letter that does not match its
 * argument gives converted output, not a misread value. formatTextNarrow takes the same path with
 * a conversion before and after.
 */
#include "TextFormat.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>

namespace {

// Wider fields or longer number precisions are never meant; they only cost memory.
constexpr int kMaxWidth = 256;
// realText sizes its buffer by this limit, so raise the two together.
constexpr int kMaxNumberPrecision = 64;

std::wstring widen(const char* text, std::size_t length)
{
    // Each char becomes one wchar_t by value, which is right only for ASCII; callers pass the
    // output of to_chars and to_string.
    return std::wstring(text, text + length);
}

// `precision` must already be within kMaxNumberPrecision. The longest fixed result is a minus
// sign, 309 digits, the point and 64 decimals: 375 characters.
std::wstring realText(double value, std::chars_format format, int precision)
{
    // Large enough for the widest fixed form of a double at kMaxNumberPrecision.
    char buffer[512];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    if (r.ec != std::errc()) {
        return L"?";
    }
    return widen(buffer, static_cast<std::size_t>(r.ptr - buffer));
}

std::wstring unsignedText(std::uint64_t value, int base)
{
    // Even base 2 needs only 64 digits for 64 bits, so to_chars cannot run out of room and its
    // error code is not checked. It writes no terminator; the length comes from r.ptr.
    char buffer[72];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, base);
    return widen(buffer, static_cast<std::size_t>(r.ptr - buffer));
}

bool isHighSurrogate(wchar_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Writes UTF-16 units whatever the size of wchar_t. 0x1F600 becomes 0xF600 after the subtraction,
// then 0xD800 + 0x3D and 0xDC00 + 0x200, the pair D83D DE00. Zero and values above 0x10FFFF add
// nothing, so a negative argument, huge once unsigned, is dropped too.
void appendCodePoint(std::wstring& out, std::uint64_t code)
{
    if (code == 0 || code > 0x10FFFF) {
        return;
    }
    if (code >= 0x10000) {
        code -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(code));
    }
}

// Cuts to at most `length` units without leaving half a surrogate pair.
void cutTo(std::wstring& text, std::size_t length)
{
    if (text.size() <= length) {
        return;
    }
    text.resize(length);
    // A high surrogate in last place means the cut fell inside a pair; dropping it leaves the text
    // one unit shorter than `length`.
    if (!text.empty() && isHighSurrogate(text.back())) {
        text.pop_back();
    }
}

// One parsed percent sequence without its letter. Conflicting flags are stored as read; padField
// and signPrefix settle which one wins.
struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    int precision = -1;      // none
    bool wideLength = false; // ll, I64, j: a negative signed value stays 64-bit for %u/%x
};

// Pads a converted field to the width. `body` is the digits; sign and prefix go in front,
// and zero padding goes between them and the digits.
std::wstring padField(const Conversion& conv, const std::wstring& prefix, const std::wstring& body,
                      bool zeroAllowed)
{
    const std::size_t used = prefix.size() + body.size();
    const std::size_t width = static_cast<std::size_t>(conv.width);
    // The width is a minimum, so a longer field is returned whole. The test also keeps the
    // subtraction below from wrapping.
    if (used >= width) {
        return prefix + body;
    }
    const std::size_t fill = width - used;
    if (conv.left) {
        return prefix + body + std::wstring(fill, L' ');
    }
    // Width 8 with the 0 flag, prefix "-" and body "42" puts five zeros between them: "-0000042".
    // The left flag is tested first and so beats the 0 flag.
    if (conv.zero && zeroAllowed) {
        return prefix + std::wstring(fill, L'0') + body;
    }
    return std::wstring(fill, L' ') + prefix + body;
}

std::wstring signPrefix(const Conversion& conv, bool negative)
{
    // A minus beats both flags, and + beats space.
    if (negative) {
        return L"-";
    }
    if (conv.plus) {
        return L"+";
    }
    if (conv.space) {
        return L" ";
    }
    return L"";
}

std::wstring integerDigits(std::uint64_t magnitude, int base, const Conversion& conv)
{
    std::wstring digits;
    // Zero with an explicit precision of 0 has no digits at all, as in C. With the default of -1
    // it prints "0".
    if (!(conv.precision == 0 && magnitude == 0)) {
        digits = unsignedText(magnitude, base);
    }
    const int precision = conv.precision > kMaxNumberPrecision ? kMaxNumberPrecision : conv.precision;
    // Precision is a minimum digit count here: 42 with precision 5 becomes "00042".
    if (precision > 0 && digits.size() < static_cast<std::size_t>(precision)) {
        digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), L'0');
    }
    return digits;
}

std::wstring formatSigned(const FormatArg& arg, const Conversion& conv)
{
    const std::int64_t value = arg.asSigned();
    const bool negative = value < 0;
    // The negation is done in unsigned arithmetic because -INT64_MIN does not fit an int64_t; here
    // it gives 2^63.
    const std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(value) + 1u : static_cast<std::uint64_t>(value);
    // An explicit precision turns the 0 flag off: %08.3d of 5 gives five spaces and "005".
    return padField(conv, signPrefix(conv, negative), integerDigits(magnitude, 10, conv), conv.precision < 0);
}

std::wstring formatUnsigned(const FormatArg& arg, const Conversion& conv, wchar_t conversion)
{
    std::uint64_t value = arg.asUnsigned();
    if (arg.kind() == FormatArg::Signed && !conv.wideLength) {
        // A negative int reads as the C library reads it for these conversions.
        const std::int64_t s = arg.asSigned();
        // -1 prints as ffffffff with %x and as sixteen f with %llx. A value below INT_MIN does not
        // fit 32 bits and keeps all 64 either way.
        if (s < 0 && s >= INT_MIN) {
            value = static_cast<std::uint32_t>(static_cast<std::int32_t>(s));
        }
    }
    const int base = conversion == L'o' ? 8 : (conversion == L'u' ? 10 : 16);
    std::wstring digits = integerDigits(value, base, conv);
    std::wstring prefix;
    // Zero gets no prefix. Octal adds its 0 only when the digits do not start with one: 8 gives
    // "010" with %#o and also with %#.3o, where the precision has already put the zero there.
    if (conv.alternate && value != 0) {
        if (base == 16) {
            prefix = conversion == L'X' ? L"0X" : L"0x";
        } else if (base == 8 && (digits.empty() || digits[0] != L'0')) {
            prefix = L"0";
        }
    }
    // to_chars writes hexadecimal digits in lower case, so X needs this extra pass.
    if (conversion == L'X') {
        for (wchar_t& c : digits) {
            if (c >= L'a' && c <= L'f') {
                c = static_cast<wchar_t>(c - L'a' + L'A');
            }
        }
    }
    return padField(conv, prefix, digits, conv.precision < 0);
}

std::wstring formatReal(const FormatArg& arg, const Conversion& conv, wchar_t conversion)
{
    const double value = arg.asReal();
    int precision = conv.precision < 0 ? 6 : conv.precision;
    if (precision > kMaxNumberPrecision) {
        precision = kMaxNumberPrecision;
    }
    // Setting bit 0x20 lowers an ASCII letter, so F, E and G share the branches of f, e and g. The
    // comparison with `conversion` further down tells whether capitals are wanted.
    const wchar_t lower = static_cast<wchar_t>(conversion | 0x20);
    std::chars_format format = std::chars_format::fixed;
    if (lower == L'e') {
        format = std::chars_format::scientific;
    } else if (lower == L'g') {
        format = std::chars_format::general;
        if (precision == 0) {
            precision = 1;
        }
    }
    // signbit also catches -0.0, which prints as "-0.000000". The body is built from the absolute
    // value so that padField can put the sign in front of zero padding.
    const bool negative = std::signbit(value) && !std::isnan(value);
    std::wstring body = realText(std::fabs(value), format, precision);
    // to_chars may add details in brackets after "nan", so the text is set to one fixed form.
    if (std::isnan(value)) {
        body = L"nan";
    }
    if (conversion != lower) {
        for (wchar_t& c : body) {
            if (c >= L'a' && c <= L'z') {
                c = static_cast<wchar_t>(c - L'a' + L'A');
            }
        }
    }
    // Infinity and NaN are padded with spaces even under the 0 flag.
    return padField(conv, signPrefix(conv, negative), body, std::isfinite(value));
}

// Precision counts UTF-16 units and shortens the text; `limit` is the room left in the output.
// Padding follows both cuts, so the returned field can still be longer than `limit`, up to the
// width.
std::wstring formatText(const FormatArg& arg, const Conversion& conv, std::size_t limit)
{
    std::wstring text = arg.asText();
    if (conv.precision >= 0) {
        cutTo(text, static_cast<std::size_t>(conv.precision));
    }
    cutTo(text, limit);
    return padField(conv, L"", text, false);
}

std::wstring formatChar(const FormatArg& arg, const Conversion& conv)
{
    std::wstring one;
    // A text argument gives its first character, with both units of a surrogate pair; an empty
    // text leaves only the padding. Other kinds are read as a code point.
    if (arg.kind() == FormatArg::Text) {
        const std::wstring text = arg.asText();
        if (!text.empty()) {
            one.push_back(text[0]);
            if (isHighSurrogate(text[0]) && text.size() > 1) {
                one.push_back(text[1]);
            }
        }
    } else {
        appendCodePoint(one, arg.asUnsigned());
    }
    return padField(conv, L"", one, false);
}

// Reads a decimal number, saturating at kMaxWidth so that long digit runs cost nothing.
int readNumber(const std::wstring& format, std::size_t& i)
{
    int value = 0;
    while (i < format.size() && format[i] >= L'0' && format[i] <= L'9') {
        // Tested before multiplying, so the value stays below 40970 and cannot overflow. It can
        // pass kMaxWidth ("99999" stops at 9999), which is why the caller clamps the width again.
        // Further digits are still skipped, or one would be taken for the conversion letter.
        if (value <= kMaxWidth * 16) {
            value = value * 10 + static_cast<int>(format[i] - L'0');
        }
        ++i;
    }
    return value;
}

} // namespace

FormatArg::FormatArg(const wchar_t* text) : mKind(Text), mText(text ? text : L"(null)") {}

FormatArg::FormatArg(const char* text) : mKind(Text)
{
    if (text) {
        Kest::ansiToWide(text, mText);
    } else {
        mText = L"(null)";
    }
}

FormatArg::FormatArg(const std::string& text) : mKind(Text)
{
    Kest::ansiToWide(text.c_str(), mText);
}

std::int64_t FormatArg::asSigned() const
{
    switch (mKind) {
    case Signed:
        return mSigned;
    case Unsigned:
        return static_cast<std::int64_t>(mUnsigned);
    case Real:
        if (std::isnan(mReal)) {
            return 0;
        }
        // This constant is 2^63 as a double. Casting a real outside the target range is undefined
        // behaviour, so both ends saturate.
        if (mReal >= 9.2233720368547758e18) {
            return INT64_MAX;
        }
        if (mReal <= -9.2233720368547758e18) {
            return INT64_MIN;
        }
        return static_cast<std::int64_t>(mReal);
    // A text counts as 0, which is what a * width or precision gets from it. For number
    // conversions formatTextWide sends texts to formatText instead.
    case Text:
        break;
    }
    return 0;
}

std::uint64_t FormatArg::asUnsigned() const
{
    if (mKind == Unsigned) {
        return mUnsigned;
    }
    // Reals from 2^63 up to 2^64 keep their value here, where asSigned would saturate. Negative
    // reals and NaN fail the test and go through asSigned, so -1.5 becomes -1 and then wraps to
    // the top of the range.
    if (mKind == Real && mReal >= 0.0) {
        if (mReal >= 1.8446744073709552e19) {
            return UINT64_MAX;
        }
        return static_cast<std::uint64_t>(mReal);
    }
    return static_cast<std::uint64_t>(asSigned());
}

double FormatArg::asReal() const
{
    switch (mKind) {
    case Signed:
        return static_cast<double>(mSigned);
    case Unsigned:
        return static_cast<double>(mUnsigned);
    case Real:
        return mReal;
    case Text:
        break;
    }
    return 0.0;
}

std::wstring FormatArg::asText() const
{
    switch (mKind) {
    case Signed: {
        const std::string digits = std::to_string(mSigned);
        return widen(digits.data(), digits.size());
    }
    case Unsigned:
        return unsignedText(mUnsigned, 10);
    case Real: {
        if (std::isnan(mReal)) {
            return L"nan";
        }
        return realText(mReal, std::chars_format::general, 6);
    }
    case Text:
        break;
    }
    return mText;
}

// Arguments are taken strictly in order: a * width, a * precision, then the value. Each pass
// starts with out.size() below maxLength, which keeps the `room` subtraction from wrapping; a
// maxLength of 0 gives an empty result.
std::wstring formatTextWide(const std::wstring& format, const std::vector<FormatArg>& args,
                            std::size_t maxLength)
{
    std::wstring out;
    std::size_t next = 0; // next argument
    const std::size_t n = format.size();
    std::size_t i = 0;
    while (i < n && out.size() < maxLength) {
        const wchar_t c = format[i];
        if (c != L'%') {
            out.push_back(c);
            ++i;
            continue;
        }
        // `start` keeps the position of the percent sign so that an unfinished or unknown sequence
        // can be copied out unchanged.
        const std::size_t start = i++;
        if (i < n && format[i] == L'%') {
            out.push_back(L'%');
            ++i;
            continue;
        }
        Conversion conv;
        // Flags may come in any order and repeat. A 0 is a flag only before the width: in %010d
        // the first 0 asks for zero padding and the width is 10.
        for (bool more = true; more && i < n;) {
            switch (format[i]) {
            case L'-':
                conv.left = true;
                ++i;
                break;
            case L'+':
                conv.plus = true;
                ++i;
                break;
            case L' ':
                conv.space = true;
                ++i;
                break;
            case L'#':
                conv.alternate = true;
                ++i;
                break;
            case L'0':
                conv.zero = true;
                ++i;
                break;
            default:
                more = false;
                break;
            }
        }
        if (i < n && format[i] == L'*') {
            ++i;
            const std::int64_t w = next < args.size() ? args[next++].asSigned() : 0;
            if (w < 0) {
                conv.left = true;
            }
            // Clamped before negating, since -INT64_MIN would overflow: -300 gives 256 and -12
            // gives 12.
            const std::int64_t magnitude = w < 0 ? (w < -kMaxWidth ? kMaxWidth : -w) : w;
            conv.width = static_cast<int>(magnitude > kMaxWidth ? kMaxWidth : magnitude);
        } else {
            conv.width = readNumber(format, i);
        }
        if (conv.width > kMaxWidth) {
            conv.width = kMaxWidth;
        }
        if (i < n && format[i] == L'.') {
            ++i;
            if (i < n && format[i] == L'*') {
                ++i;
                const std::int64_t p = next < args.size() ? args[next++].asSigned() : 0;
                // A negative * precision counts as none given; a large one is capped so that it
                // fits an int.
                conv.precision = p < 0 ? -1 : static_cast<int>(p > INT_MAX / 2 ? INT_MAX / 2 : p);
            } else {
                // A point without digits reads as precision 0, so "%.f" prints no decimals.
                conv.precision = readNumber(format, i);
            }
        }
        // Length modifiers: the argument carries its own type.
        while (i < n) {
            const wchar_t m = format[i];
            if (m == L'h' || m == L'l' || m == L'L' || m == L'q' || m == L'j' || m == L'z' || m == L't' ||
                m == L'w') {
                // In "ll" the first l sees the second and sets the flag; the second is then
                // skipped as a single l.
                if (m == L'j' || m == L'q' || (m == L'l' && i + 1 < n && format[i + 1] == L'l')) {
                    conv.wideLength = true;
                }
                ++i;
            } else if (m == L'I') {
                ++i;
                if (i + 1 < n && format[i] == L'6' && format[i + 1] == L'4') {
                    conv.wideLength = true;
                    i += 2;
                } else if (i + 1 < n && format[i] == L'3' && format[i + 1] == L'2') {
                    i += 2;
                }
            } else {
                break;
            }
        }
        if (i >= n) {
            out.append(format, start, n - start);
            break;
        }
        const wchar_t conversion = format[i++];
        const FormatArg* arg = nullptr;
        // wcschr also matches the terminating zero of its list, so a zero character must be ruled
        // out first.
        const bool known = conversion != L'\0' && std::wcschr(L"diuxXocfFeEgGsS", conversion) != nullptr;
        // An unknown letter takes no value argument, so later conversions keep theirs; arguments
        // already spent on a * stay spent.
        if (!known) {
            // %n and anything unknown: shown as written, never acted on.
            out.append(format, start, i - start);
            continue;
        }
        if (next < args.size()) {
            arg = &args[next++];
        }
        // Without an argument not even the padding is written.
        if (!arg) {
            continue;
        }
        const std::size_t room = maxLength - out.size();
        switch (conversion) {
        case L'd':
        case L'i':
            out += arg->kind() == FormatArg::Text ? formatText(*arg, conv, room) : formatSigned(*arg, conv);
            break;
        case L'u':
        case L'x':
        case L'X':
        case L'o':
            out += arg->kind() == FormatArg::Text ? formatText(*arg, conv, room)
                                                  : formatUnsigned(*arg, conv, conversion);
            break;
        case L'c':
            out += formatChar(*arg, conv);
            break;
        case L's':
        case L'S':
            out += formatText(*arg, conv, room);
            break;
        default: // f F e E g G
            out += arg->kind() == FormatArg::Text ? formatText(*arg, conv, room)
                                                  : formatReal(*arg, conv, conversion);
            break;
        }
    }
    // Only formatText is given `room`, so a number or a padded field can carry the output past
    // maxLength.
    cutTo(out, maxLength);
    return out;
}

std::string formatTextNarrow(const std::string& format, const std::vector<FormatArg>& args,
                             std::size_t maxLength)
{
    std::wstring wideFormat;
    Kest::ansiToWide(format.c_str(), wideFormat);
    // The limit applies to the wide form, so the narrow result can hold more bytes than maxLength.
    const std::wstring wide = formatTextWide(wideFormat, args, maxLength);
    std::string out;
    Kest::wideToAnsi(wide.c_str(), out);
    return out;
}
