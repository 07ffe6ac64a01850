/*
 * Gives the tests byte fixtures written as hex and wrappers that run a callable and judge what it
 * throws. The wrappers return an AssertionResult, so that EXPECT_TRUE prints the reason when the
 * wrong exception, or none, arrives. failsCheck passes the exception text on to isCheckMessage,
 * which compares the file name and the expression but accepts any directory and line number.
 */
#pragma once

#include "PropertyValue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>

// Bytes from a hex text; spaces are ignored so fixtures can be laid out by field.
inline ByteArray hexBytes(const std::string& hex)
{
    ByteArray out;
    // Holds the first digit of a pair, or -1 when none is waiting. For "4d", 4 is kept and then 4
    // << 4 | 13 gives 0x4d.
    int high = -1;
    for (char c : hex) {
        if (c == ' ')
            continue;
        // Expects hex digits of either case: "D" is lowered first and gives 13.
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string hexText(const ByteArray& bytes)
{
    // The high half of a byte is written first. The result can be passed back to hexBytes, which
    // skips the spaces between bytes.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline std::string asText(const ByteArray& bytes)
{
    // Built from the range, so NUL bytes are kept.
    return std::string(bytes.begin(), bytes.end());
}

// A failed check's message: "<path of sourceFile><line>: failed assertion <expression>".
inline ::testing::AssertionResult isCheckMessage(const std::string& message, const std::string& sourceFile,
                                                 const std::string& expression)
{
    // The message is taken apart from its end, because the path in front depends on the build and
    // the line number on the source.
    const std::string tail = ": failed assertion " + expression;
    // The size test must come first: without it the unsigned subtraction would wrap for a message
    // shorter than the tail.
    if (message.size() < tail.size() || message.compare(message.size() - tail.size(), tail.size(), tail) != 0)
        return ::testing::AssertionFailure()
               << "message \"" << message << "\" does not end with \"" << tail << "\"";
    std::string head = message.substr(0, message.size() - tail.size());
    std::size_t digits = 0;
    // Counts the line number's digits from the back. "x/Marshaling.cpp42" has 2, which leaves
    // "x/Marshaling.cpp".
    while (digits < head.size() && std::isdigit(static_cast<unsigned char>(head[head.size() - 1 - digits])))
        ++digits;
    head.resize(head.size() - digits);
    // At least one digit is required, and the file name need only end the path, so any directory
    // may precede it.
    if (digits == 0 || head.size() < sourceFile.size() ||
        head.compare(head.size() - sourceFile.size(), sourceFile.size(), sourceFile) != 0)
        return ::testing::AssertionFailure() << "message \"" << message << "\" does not start with a path of "
                                             << sourceFile << " and a line number";
    return ::testing::AssertionSuccess();
}

// Runs `f`, which must fail the check `expression` of `sourceFile`.
template <typename F>
::testing::AssertionResult failsCheck(F f, const std::string& sourceFile, const std::string& expression)
{
    // The runtime_error handler must come before the one for its base std::exception, or failed
    // checks would be reported as other exceptions.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return isCheckMessage(e.what(), sourceFile, expression);
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "other exception: " << e.what();
    } catch (const std::string& s) {
        return ::testing::AssertionFailure() << "std::string thrown: " << s;
    }
    return ::testing::AssertionFailure() << "no exception; expected " << expression;
}

// Runs `f`, which must throw the numeric-conversion error.
template <typename F>::testing::AssertionResult failsBadCast(F f)
{
    try {
        f();
    } catch (const std::bad_cast& e) {
        // The text is compared as well, because what() of a plain std::bad_cast varies between
        // standard libraries.
        if (std::string(e.what()) == "bad cast")
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "bad_cast with message " << e.what();
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "other exception: " << e.what();
    }
    return ::testing::AssertionFailure() << "no exception; expected bad cast";
}

// Runs `f`, which must throw a std::string equal to `expected`.
template <typename F>::testing::AssertionResult throwsText(F f, const std::string& expected)
{
    try {
        f();
    } catch (const std::string& s) {
        // The whole text must match, prefix included.
        if (s == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "std::string \"" << s << "\", expected \"" << expected << "\"";
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "std::exception: " << e.what();
    }
    return ::testing::AssertionFailure() << "no exception; expected " << expected;
}
