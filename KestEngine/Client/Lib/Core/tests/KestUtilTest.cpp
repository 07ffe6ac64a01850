/*
 * Checks the MD5 helpers and the desktop functions of KestUtil. The digest tests go through
 * md5Hex, so hashing and hex output are tested together, while one test feeds md5ToHex a fixed
 * digest to pin the text form alone. The display tests change environment variables through
 * ScopedEnv and then expect fixed answers: 1 from the error box, an empty clipboard and a work
 * area of zero.
 */
#include "KestUtil.h"

#include "QorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using Kest::AString;

namespace {

std::string md5Hex(const std::string& data)
{
    unsigned char digest[16];
    Kest::md5Digest(data.data(), data.size(), digest);
    return Kest::md5ToHex(digest);
}

using QorTest::ScopedEnv;

} // namespace

// ---- MD5 ----

TEST(Md5, Rfc1321TestSuite)
{
    const std::vector<std::pair<std::string, std::string>> suite = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    // The input goes into the failure message in quotes, so that the empty first case can still be
    // told from the others.
    for (const auto& c : suite) {
        EXPECT_EQ(md5Hex(c.first), c.second) << '"' << c.first << '"';
    }
}

TEST(Md5, PaddingBoundaries)
{
    // Lengths around the 56-byte padding limit and the 64-byte block (reference values
    // from an independent implementation).
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {55, "EF1772B6DFF9A122358552954AD0DF65"},      {56, "3B0C8AC703F828B04C6C197006D17218"},
        {57, "652B906D60AF96844EBD21B674F35E93"},      {63, "B06521F39153D618550606BE297466D5"},
        {64, "014842D480B571495A4A0363793F7367"},      {65, "C743A45E0D2E6A95CB859ADAE0248435"},
        {119, "8A7BD0732ED6A28CE75F6DABC90E1613"},     {120, "5F61C0CCAD4CAC44C75FF505E1F1E537"},
        {1000000, "7707D6AE4E027C70EEA2A935C2296F21"},
    };
    // MD5 appends one marker byte and an 8-byte length. 55 + 9 = 64 just fills one block and 56
    // needs a second; in the same way 119 + 9 = 128 fills two blocks and 120 needs a third.
    for (const auto& c : cases) {
        EXPECT_EQ(md5Hex(std::string(c.first, 'a')), c.second) << c.first << " bytes";
    }
    // Every byte value once, zero included: the digest must go by the given length, not stop at a
    // zero byte, and must take bytes above 0x7F unchanged.
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    EXPECT_EQ(md5Hex(all), "E2C865DB4162BED963BFAA9EF6AC18F0");
}

TEST(Md5, HexIsUpperCaseHighNibbleFirst)
{
    // F0 beside 0F shows swapped nibbles, and bytes such as 01 and 00 show a lost leading zero.
    const unsigned char digest[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                      0xF0, 0x0F, 0x10, 0x00, 0xFF, 0x7A, 0xA7, 0x5C};
    EXPECT_EQ(Kest::md5ToHex(digest), "0123456789ABCDEFF00F1000FF7AA75C");
}

// ---- the functions that need a display, without one ----

TEST(NoDisplay, ErrorBoxLogsTheTextAndAnswersOk)
{
    ScopedEnv interactive("QOR_NONINTERACTIVE", "1");
    // Capturing has to begin before the call, since the box's text is looked for on stderr.
    testing::internal::CaptureStderr();
    const int answer = Kest::showErrorBox(AString(L"Render setup failed: \x00E4"));
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, 1);
    EXPECT_NE(logged.find("Game Error"), std::string::npos) << logged;
    // The wide character U+00E4 must come out as its two UTF-8 bytes, C3 A4.
    EXPECT_NE(logged.find("Render setup failed: \xC3\xA4"), std::string::npos) << logged;
}

TEST(NoDisplay, ErrorBoxWithoutDisplayDoesNotBlock)
{
    ScopedEnv interactive("QOR_NONINTERACTIVE", nullptr);
    ScopedEnv display("DISPLAY", nullptr);
    testing::internal::CaptureStderr();
    // Malformed narrow text reaches the box as well-formed UTF-8.
    EXPECT_EQ(Kest::showErrorBox(AString(std::string("no display here \xFF"))), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no display here \xEF\xBF\xBD"), std::string::npos);
}

TEST(NoDisplay, ClipboardIsEmptyAndWorkAreaZero)
{
    ScopedEnv display("DISPLAY", nullptr);
    Kest::setClipboardText(AString("lost"));
    const AString text = Kest::getClipboardText();
    // Both flags are read before getWString, because AString converts between its forms lazily and
    // that call may make one current.
    EXPECT_FALSE(text.isNarrowCurrent());
    EXPECT_FALSE(text.isWideCurrent());
    EXPECT_EQ(text.getWString(), L"");
    EXPECT_EQ(Kest::getWorkAreaWidth(0), 0);
    EXPECT_EQ(Kest::getWorkAreaHeight(0), 0);
}
