#include "AssertionFailure.h"

#include <charconv>
#include <stdexcept>
#include <string>

void throwAssertionFailure(const char* expression, const char* file, int line)
{
    // to_chars: the line number must read the same whatever locale start-up chose.
    char number[16];
    const std::to_chars_result r = std::to_chars(number, number + sizeof(number), line);
    std::string message(file ? file : "");
    message.append(number, r.ptr);
    message += ": failed assertion ";
    message += expression ? expression : "";
    throw std::runtime_error(message);
}
