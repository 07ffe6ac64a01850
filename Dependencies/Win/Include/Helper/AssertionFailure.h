#pragma once

// The checks of the helper headers. A failed check throws std::runtime_error whose
// message is the source file, the line, ": failed assertion " and the expression text,
// in every build type (these guard data that comes from the network and from files).

[[noreturn]] void throwAssertionFailure(const char* expression, const char* file, int line);

#define KEST_CHECK(expr) ((expr) ? (void)0 : throwAssertionFailure(#expr, __FILE__, __LINE__))

// A check whose tested condition is written in a safer form than the expression it
// reports (a bounds test before a memcmp, a subtraction instead of a sum that could
// wrap). The reported expression is only stringified, never evaluated, so callers and
// logs see the same text as for the plain form.
#define KEST_CHECK_AS(cond, shown) ((cond) ? (void)0 : throwAssertionFailure(#shown, __FILE__, __LINE__))
