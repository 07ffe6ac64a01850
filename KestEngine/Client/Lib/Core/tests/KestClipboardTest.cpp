#include "KestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>

using Kest::AString;

// One test case on purpose: the clipboard is shared by everything on the display, and the
// cases of one program run in parallel.
TEST(KestClipboard, RoundTripOfUtf16TextAndTheWorkArea)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "this test needs an X display (run it under Tools/with-display.sh)";

    // "Ä中😀" as UTF-16 units, with a surrogate pair.
    const std::wstring units = {0x00C4, 0x4E2D, 0xD83D, 0xDE00};
    Kest::setClipboardText(AString(units));
    AString back = Kest::getClipboardText();
    EXPECT_TRUE(back.isWideCurrent());
    EXPECT_FALSE(back.isNarrowCurrent());
    EXPECT_EQ(back.getWString(), units);

    // An empty text leaves the clipboard as it was.
    Kest::setClipboardText(AString(""));
    EXPECT_EQ(Kest::getClipboardText().getWString(), units);

    // Narrow text goes on as its wide form; an unpaired surrogate cannot travel as UTF-8.
    Kest::setClipboardText(AString(std::string("line one\nline two")));
    EXPECT_EQ(Kest::getClipboardText().getWString(), L"line one\nline two");
    Kest::setClipboardText(AString(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}));
    EXPECT_EQ(Kest::getClipboardText().getWString(),
              (std::wstring{L'a', static_cast<wchar_t>(0xFFFD), L'b'}));

    EXPECT_GT(Kest::getWorkAreaWidth(0), 0);
    EXPECT_GT(Kest::getWorkAreaHeight(0), 0);
}
