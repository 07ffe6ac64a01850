/*
 * Checks the Base64 encoder against known input and output pairs, including bytes above 0x7F and
 * NUL bytes, and checks that long output stays on one line.
 */
#include "Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(Base64, Rfc4648VectorsAndHighBytes)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {std::string("\xFB\xFF", 2), "+/8="},
        {std::string("\xFF\xFE\xFD", 3), "//79"},
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Kest::base64Encode(c.first.data(), c.first.size()), c.second);
    }
}

TEST(Base64, LongInputHasNoLineBreaks)
{
    // 1000 bytes make 334 groups of three, the last one padded, and 334 * 4 = 1336 characters.
    const std::string data(1000, 'x');
    const std::string encoded = Kest::base64Encode(data.data(), data.size());
    EXPECT_EQ(encoded.size(), 1336u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
}
