/*
 * Converts numbers to and from text through std::from_chars and std::to_chars, and cuts a text
 * into fields at its bars. The parse functions take a character range, require the number to fill
 * it to the end, and write the output only on success. The throwing versions are thin wrappers
 * around them for callers that treat a bad number as an error.
 */
#include "TextForm.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace TextForm {

namespace {

// A leading "+" is accepted as the general conversion routine accepts it; the writers
// never produce one. The sign must be followed by the number itself.
const char* skipPlus(const char* begin, const char* end)
{
    if (begin != end && *begin == '+') {
        ++begin;
        // from_chars accepts a minus by itself, so without this test "+-5" would be read as -5.
        // The null result tells the callers to refuse the text.
        if (begin != end && (*begin == '+' || *begin == '-'))
            return nullptr;
    }
    return begin;
}

} // namespace

bool parseInteger(const char* begin, const char* end, Integer& out)
{
    begin = skipPlus(begin, end);
    if (!begin || begin == end)
        return false;
    Integer value = 0;
    const std::from_chars_result r = std::from_chars(begin, end, value, 10);
    // Parsing "12x" stops at the "x", so r.ptr falls short of the end; 9223372036854775808 is one
    // too large and sets r.ec.
    if (r.ec != std::errc() || r.ptr != end)
        return false;
    out = value;
    return true;
}

bool parseDouble(const char* begin, const char* end, double& out)
{
    begin = skipPlus(begin, end);
    if (!begin || begin == end)
        return false;
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(begin, end, value, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != end)
        return false;
    out = value;
    return true;
}

bool parseLength(const char* begin, const char* end, unsigned int& out)
{
    if (begin != end && *begin == '+')
        ++begin;
    // from_chars would not take a "-" for an unsigned type either, but say so plainly.
    if (begin == end || *begin < '0' || *begin > '9')
        return false;
    // A length above the type's range, such as 4294967296 for 32 bits, is refused instead of
    // wrapping to 0.
    unsigned int value = 0;
    const std::from_chars_result r = std::from_chars(begin, end, value, 10);
    if (r.ec != std::errc() || r.ptr != end)
        return false;
    out = value;
    return true;
}

Integer toInteger(const std::string& text)
{
    Integer value = 0;
    if (!parseInteger(text.data(), text.data() + text.size(), value))
        throw BadNumberCast();
    return value;
}

double toDouble(const std::string& text)
{
    double value = 0.0;
    if (!parseDouble(text.data(), text.data() + text.size(), value))
        throw BadNumberCast();
    return value;
}

unsigned int toLength(const std::string& text)
{
    unsigned int value = 0;
    if (!parseLength(text.data(), text.data() + text.size(), value))
        throw BadNumberCast();
    return value;
}

void appendInteger(std::string& out, Integer value)
{
    // The longest text, "-9223372036854775808", has 20 characters.
    char buffer[24];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, r.ptr);
}

void appendDouble17(std::string& out, double value)
{
    // Longest form: "-" + 17 digits + "." + "e-308" fits easily.
    char buffer[40];
    // Seventeen digits are enough to read back the identical double; 0.1 is written as
    // "0.10000000000000001".
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 17);
    out.append(buffer, r.ptr);
}

// Appends to `out` without clearing it. "5|int:5|" gives "5" and "int:5", since nothing follows
// the last bar; a start at or past the end gives no field.
void splitFields(const std::string& in, std::size_t from, std::vector<std::string>& out)
{
    while (from < in.size()) {
        const std::size_t bar = in.find('|', from);
        if (bar == std::string::npos) {
            out.emplace_back(in, from);
            return;
        }
        out.emplace_back(in, from, bar - from);
        from = bar + 1;
    }
}

} // namespace TextForm
