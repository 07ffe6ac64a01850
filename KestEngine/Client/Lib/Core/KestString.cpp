/*
 * Keeps a string in a narrow UTF-8 form, a wide form of UTF-16 units, or both, and converts
 * between them when the other form is asked for. Two flags say which form is current; a change
 * works on one form and drops the other, so the two cannot disagree. The free converters come in
 * two kinds. ansiToWide and wideToAnsi put U+FFFD in place of malformed input, while utf8ToWide
 * and wideToUtf8 build on a lenient coder that lets surrogates through and throws on broken
 * sequences.
 */
#include "KestString.h"

#include <cctype>
#include <stdexcept>

namespace Kest {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

// wchar_t is 32 bits here, so a wide literal (L"...") holds whole code points. The wide
// form must hold UTF-16 units only: split anything above the BMP into a surrogate pair.
std::wstring toUtf16Units(std::wstring text)
{
    // Looks for a large value first, so text that needs no splitting is returned without being
    // rebuilt.
    bool wide = false;
    for (wchar_t c : text) {
        if (static_cast<std::uint32_t>(c) > 0xFFFF) {
            wide = true;
            break;
        }
    }
    if (!wide) {
        return text;
    }
    std::wstring units;
    units.reserve(text.size() + 8);
    for (wchar_t c : text) {
        const auto cp = static_cast<std::uint32_t>(c);
        // Surrogates already in the text pass unchanged, so applying this function twice gives the
        // same result as once.
        if (cp <= 0xFFFF) {
            units.push_back(c);
        } else if (cp <= 0x10FFFF) {
            // For U+1F600 the rest is 0xF600. Its upper 10 bits, 0x3D, give 0xD83D and its lower
            // 10 bits, 0x200, give 0xDE00.
            const std::uint32_t v = cp - 0x10000;
            units.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
            units.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
        } else {
            units.push_back(static_cast<wchar_t>(kReplacement));
        }
    }
    return units;
}

void appendUtf8(std::string& out, std::uint32_t cp)
{
    // Six bytes is the longest form utf8Encode writes. It adds no terminator, so the count is
    // passed to append.
    char buf[6];
    const int n = utf8Encode(cp, buf);
    out.append(buf, static_cast<std::size_t>(n));
}

} // namespace

// A null pointer counts as empty text. The wide form is left to be made on demand.
AString::AString(const char* narrow) : narrowText(narrow ? narrow : ""), narrowCurrent(true) {}

AString::AString(const std::string& narrow) : narrowText(narrow), narrowCurrent(true) {}

AString::AString(const wchar_t* wide)
    : wideText(toUtf16Units(wide ? std::wstring(wide) : std::wstring())), wideCurrent(true)
{
}

AString::AString(const std::wstring& wide) : wideText(toUtf16Units(wide)), wideCurrent(true) {}

const std::string& AString::getString() const
{
    // The first call on a wide-only object converts and stores the result, although the method is
    // const; later calls return the stored text. The conversion stops at the first NUL, because it
    // goes through c_str().
    if (!narrowCurrent && wideCurrent) {
        wideToAnsi(wideText.c_str(), narrowText);
        narrowCurrent = true;
    }
    return narrowText;
}

const std::wstring& AString::getWString() const
{
    if (!wideCurrent && narrowCurrent) {
        ansiToWide(narrowText.c_str(), wideText);
        wideCurrent = true;
    }
    return wideText;
}

std::string AString::toUtf8() const
{
    std::string out;
    // Goes through the wide form even if the narrow one is current, so malformed narrow bytes come
    // out as U+FFFD. Unlike getString, it writes a lone surrogate as three bytes.
    wideToUtf8(getWString().c_str(), out);
    return out;
}

void AString::setNarrowOnly(std::string text)
{
    narrowText = std::move(text);
    // The wide text is now out of date. Clearing it together with its flag makes the next
    // getWString convert again.
    wideText.clear();
    narrowCurrent = true;
    wideCurrent = false;
}

void AString::setWideOnly(std::wstring text)
{
    // Restores the rule that the wide form holds UTF-16 units, whatever the caller passed.
    wideText = toUtf16Units(std::move(text));
    narrowText.clear();
    wideCurrent = true;
    narrowCurrent = false;
}

// Matches the whole string, where "?" stands for one UTF-16 unit and "*" for any run, also an
// empty one. A character stored as a surrogate pair therefore needs two "?". An empty string or
// pattern matches nothing, not even "" against "*".
bool AString::wildcardMatch(const AString& pattern) const
{
    const std::wstring& str = getWString();
    const std::wstring& pat = pattern.getWString();
    if (str.empty() || pat.empty()) {
        return false;
    }
    const wchar_t* s = str.c_str();
    const wchar_t* w = pat.c_str();

    // Before the first "*" there is nothing to go back to, so a mismatch is final. If this loop
    // ends with string left over, the pattern stands at a "*", which means starPattern is set
    // before the fallback below needs it.
    while (*s && *w != L'*') {
        if (*w != *s && *w != L'?') {
            return false;
        }
        ++w;
        ++s;
    }

    // Backtracking point: the pattern just after the last '*' and the next string
    // position that '*' could swallow up to.
    const wchar_t* starPattern = nullptr;
    const wchar_t* starString = nullptr;
    while (*s) {
        if (*w == L'*') {
            // A "*" at the end of the pattern accepts whatever is left.
            if (!*++w) {
                return true;
            }
            starPattern = w;
            starString = s + 1;
        } else if (*w == *s || *w == L'?') {
            ++w;
            ++s;
        } else {
            // Lets the last "*" take one more unit and tries again from there. With "aab" and
            // "*ab", the first try fails at the second "a", and the retry from position 1 matches.
            w = starPattern;
            s = starString++;
        }
    }
    // The string is used up, so what is left of the pattern may consist of "*" alone.
    while (*w == L'*') {
        ++w;
    }
    return !*w;
}

namespace {

// The text to find must not be empty: an empty one is found at every position and the loop would
// not end. The caller checks this.
template <typename Str> bool replaceIn(Str& text, const Str& from, const Str& to)
{
    bool changed = false;
    std::size_t pos = text.find(from);
    while (pos != Str::npos) {
        text.replace(pos, from.size(), to);
        changed = true;
        // Searching resumes after the inserted text, so replacing "a" by "aa" in "aba" gives
        // "aabaa" and stops.
        pos = text.find(from, pos + to.size());
    }
    return changed;
}

} // namespace

void AString::replaceAll(const AString& from, const AString& to)
{
    // An object with just the narrow form stays narrow, which avoids converting it. In all other
    // cases the wide form is used.
    if (narrowCurrent && !wideCurrent) {
        const std::string& f = from.getString();
        if (f.empty()) {
            return;
        }
        // The work is done on a copy because from or to may be this very object, whose text must
        // not change during the search. If nothing is found, the stored forms and flags remain as
        // they were.
        std::string text = narrowText;
        if (replaceIn(text, f, to.getString())) {
            setNarrowOnly(std::move(text));
        }
        return;
    }
    const std::wstring& f = from.getWString();
    if (f.empty()) {
        return;
    }
    std::wstring text = getWString();
    if (replaceIn(text, f, to.getWString())) {
        setWideOnly(std::move(text));
    }
}

void AString::makeLower()
{
    if (narrowCurrent && !wideCurrent) {
        for (char& c : narrowText) {
            // tolower accepts values of unsigned char or EOF, so a negative char must be converted
            // first.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return;
    }
    // Units go through the narrow tolower one by one. Only values a byte can hold are
    // handed to it (anything else is outside what tolower accepts and stays as it is).
    std::wstring text = getWString();
    for (wchar_t& c : text) {
        const auto unit = static_cast<std::uint32_t>(c);
        if (unit <= 0xFF) {
            // What becomes of 0x80 to 0xFF depends on the current C locale.
            c = static_cast<wchar_t>(static_cast<std::uint32_t>(std::tolower(static_cast<int>(unit))) &
                                     0xFFFF);
        }
    }
    // Drops the narrow form, which still has the old case.
    setWideOnly(std::move(text));
}

AString AString::toLower() const
{
    AString copy(*this);
    copy.makeLower();
    return copy;
}

bool operator==(const AString& a, const AString& b)
{
    // When both narrow forms are current the bytes are compared directly. Otherwise the wide forms
    // decide, so a narrow byte 0xFF equals a wide U+FFFD.
    if (a.isNarrowCurrent() && b.isNarrowCurrent()) {
        return a.getString() == b.getString();
    }
    return a.getWString() == b.getWString();
}

// ---- code-page conversions (the code page is UTF-8) ----

void ansiToWide(const char* in, std::wstring& out)
{
    // A null input leaves out as it was, whereas utf8ToWide and wideToUtf8 clear it.
    if (!in) {
        return;
    }
    // Strict UTF-8: overlong forms, surrogates and values above 0x10FFFF are malformed.
    // Each maximal malformed subpart becomes one U+FFFD, as the system converter does.
    std::wstring result;
    // The range tests below need unsigned bytes, as a signed char would be negative from 0x80 on.
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    auto push = [&result](std::uint32_t cp) {
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            result.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            result.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            result.push_back(static_cast<wchar_t>(cp));
        }
    };
    while (*p) {
        const unsigned char b0 = *p;
        if (b0 < 0x80) {
            push(b0);
            ++p;
            continue;
        }
        int need;
        std::uint32_t cp;
        // Bounds for the next continuation byte. Some lead bytes narrow them for the first one:
        // 0xE0 and 0xF0 raise lo to refuse overlong forms, 0xED lowers hi to refuse surrogates,
        // and 0xF4 lowers it to refuse values above 0x10FFFF.
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) {
                lo = 0xA0;
            } else if (b0 == 0xED) {
                hi = 0x9F;
            }
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            cp = b0 & 0x07;
            if (b0 == 0xF0) {
                lo = 0x90;
            } else if (b0 == 0xF4) {
                hi = 0x8F;
            }
        } else {
            // Reached by a stray continuation byte and by bytes that cannot start a valid
            // sequence: 0xC0, 0xC1 and those from 0xF5 up.
            push(kReplacement);
            ++p;
            continue;
        }
        ++p;
        bool ok = true;
        for (int i = 0; i < need; ++i) {
            const unsigned char b = *p;
            // The terminator is below lo, so a sequence cut short ends here and nothing past the
            // text is read. The refused byte is not consumed but examined again as a new start: E2
            // 82 41 gives one U+FFFD and then "A".
            if (b < lo || b > hi) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
            ++p;
            // The narrowed bounds apply to the first continuation byte alone.
            lo = 0x80;
            hi = 0xBF;
        }
        push(ok ? cp : kReplacement);
    }
    out = std::move(result);
}

void wideToAnsi(const wchar_t* in, std::string& out)
{
    if (!in) {
        return;
    }
    std::string result;
    for (const wchar_t* p = in; *p; ++p) {
        auto unit = static_cast<std::uint32_t>(*p);
        std::uint32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Reading one unit ahead stays inside the text, because the current unit is not the
            // terminator.
            const auto next = static_cast<std::uint32_t>(p[1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // For 0xD83D and 0xDE00 this gives 0x3D << 10 | 0x200, which is 0xF600, and adding
                // 0x10000 yields U+1F600.
                cp = (((unit & 0x3FF) << 10) | (next & 0x3FF)) + 0x10000;
                ++p;
            } else {
                cp = kReplacement;
            }
        } else if ((unit >= 0xDC00 && unit <= 0xDFFF) || unit > 0x10FFFF) {
            cp = kReplacement;
        }
        appendUtf8(result, cp);
    }
    out = std::move(result);
}

// ---- the lenient UTF-8 coder ----

int utf8EncodedLength(std::uint32_t codePoint)
{
    // Six bytes carry 31 bits, so a value with the top bit set has no form. The limits below
    // follow from 7, 11, 16, 21 and 26 payload bits for one to five bytes.
    if (codePoint & 0x80000000u) {
        throw std::runtime_error("invalid UTF-32 value");
    }
    if (codePoint < 0x80) {
        return 1;
    }
    if (codePoint < 0x800) {
        return 2;
    }
    if (codePoint < 0x10000) {
        return 3;
    }
    if (codePoint < 0x200000) {
        return 4;
    }
    if (codePoint < 0x4000000) {
        return 5;
    }
    return 6;
}

int utf8SequenceLength(unsigned char leadByte)
{
    // Judges the lead byte by its length bits alone, so 0xC0 and 0xF5 are accepted here.
    // Continuation bytes, 0xFE and 0xFF reach the throw.
    if (leadByte < 0x80) {
        return 1;
    }
    if (leadByte >= 0xC0 && leadByte <= 0xDF) {
        return 2;
    }
    if (leadByte >= 0xE0 && leadByte <= 0xEF) {
        return 3;
    }
    if (leadByte >= 0xF0 && leadByte <= 0xF7) {
        return 4;
    }
    if (leadByte >= 0xF8 && leadByte <= 0xFB) {
        return 5;
    }
    if (leadByte == 0xFC || leadByte == 0xFD) {
        return 6;
    }
    throw std::runtime_error("invalid UTF-8 sequence header value");
}

int utf8Encode(std::uint32_t codePoint, char* out)
{
    // Both tables are indexed by sequence length, with entry 0 unused: the mask selects the
    // payload bits of the lead byte, and the mark sets its length bits.
    static const unsigned char leadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    static const unsigned char leadMark[7] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    const int n = utf8EncodedLength(codePoint);
    // Fills from the back, 6 bits at a time, and leaves the top bits for the lead byte. U+20AC
    // gives AC, then 82, then E2, so the bytes are E2 82 AC.
    for (int i = n - 1; i >= 1; --i) {
        out[i] = static_cast<char>((codePoint & 0x3F) | 0x80);
        codePoint >>= 6;
    }
    out[0] = static_cast<char>((codePoint & leadMask[n]) | leadMark[n]);
    return n;
}

int utf8Decode(const char* in, std::uint32_t& codePoint)
{
    static const unsigned char leadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    const int n = utf8SequenceLength(p[0]);
    if (n == 1) {
        codePoint = p[0];
        return 1;
    }
    std::uint32_t cp = p[0] & leadMask[n];
    for (int i = 1; i < n; ++i) {
        // The terminator fails this test too, which ends the reading of a sequence cut short. On a
        // throw codePoint keeps its old value.
        if ((p[i] & 0xC0) != 0x80) {
            throw std::runtime_error("bad UTF-8 continuation byte");
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    codePoint = cp;
    return n;
}

void utf8ToWide(const char* in, std::wstring& out)
{
    out.clear();
    if (!in) {
        return;
    }
    std::size_t p = 0;
    while (in[p] != '\0') {
        const int n = utf8SequenceLength(static_cast<unsigned char>(in[p]));
        // Copy at most up to the terminator so nothing past it is read; a sequence cut
        // short then fails on the NUL as a bad continuation byte.
        char buf[6] = {};
        for (int i = 0; i < n; ++i) {
            buf[i] = in[p + static_cast<std::size_t>(i)];
            if (buf[i] == '\0') {
                break;
            }
        }
        std::uint32_t cp = 0;
        utf8Decode(buf, cp);
        // Reached only after all n bytes proved valid and nonzero, so the position cannot jump
        // over the terminator.
        p += static_cast<std::size_t>(n);
        if (cp <= 0xFFFF) {
            out.push_back(static_cast<wchar_t>(cp));
        } else {
            cp -= 0x10000;
            // The decoder also accepts values above 0x10FFFF, and the mask keeps this unit within
            // 0xD800 to 0xDBFF for them.
            out.push_back(static_cast<wchar_t>(0xD800 + ((cp >> 10) & 0x3FF)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
}

void wideToUtf8(const wchar_t* in, std::string& out)
{
    out.clear();
    if (!in) {
        return;
    }
    for (const wchar_t* p = in; *p; ++p) {
        const auto unit = static_cast<std::uint32_t>(*p);
        std::uint32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate without its partner is not replaced but encoded by itself: 0xD800
            // becomes ED A0 80, which utf8ToWide turns back into the same unit.
            const auto next = static_cast<std::uint32_t>(p[1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                cp = (((unit & 0x3FF) << 10) | (next & 0x3FF)) + 0x10000;
                ++p;
            }
        }
        appendUtf8(out, cp);
    }
}

} // namespace Kest
