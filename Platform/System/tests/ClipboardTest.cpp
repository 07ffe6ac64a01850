// GoogleTest comes before the X headers, whose None and Bool macros it would trip over.
#include <gtest/gtest.h>

#include "System/Clipboard.h"
#include "X11TestSupport.h"

#include <algorithm>
#include <chrono>

using namespace TestX11;

namespace {

// "héllo 中文 😀" in UTF-8.
const std::string kMixed = "h\xC3\xA9llo \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";

// Fixture for the tests that need a live X server. A fatal failure in SetUp keeps the test body
// from running, so a missing display is reported once with its reason.
class Clipboard : public testing::Test {
protected:
    void SetUp() override
    {
        Connection c;
        ASSERT_TRUE(c) << "these tests need an X display (run them under Tools/with-display.sh)";
    }
};

} // namespace

TEST_F(Clipboard, OurOwnerServesTextToOtherPrograms)
{
    // The selection is named explicitly, so the test stays off the default one that
    // getClipboardText uses when no name is passed.
    const std::string sel = uniqueSelection("serve");
    ASSERT_TRUE(Platform::setClipboardText(kMixed, sel.c_str()));

    const SelectionReply utf8 = requestSelection(sel, "UTF8_STRING");
    ASSERT_TRUE(utf8.answered);
    EXPECT_EQ(utf8.type, "UTF8_STRING");
    EXPECT_EQ(utf8.data, kMixed);

    // TEXT leaves the choice of encoding to the owner. Only the bytes are checked here, and they
    // must be the UTF-8 ones.
    const SelectionReply text = requestSelection(sel, "TEXT");
    EXPECT_EQ(text.data, kMixed);

    // STRING is Latin-1: é survives, what Latin-1 lacks becomes '?'.
    const SelectionReply latin1 = requestSelection(sel, "STRING");
    EXPECT_EQ(latin1.type, "STRING");
    // The replacement is per character, not per byte: the two Chinese characters (six bytes)
    // become two question marks and the emoji (four bytes) becomes one.
    EXPECT_EQ(latin1.data, "h\xE9llo ?? ?");

    // A TARGETS reply is a list of atoms. Atom numbers are shared by all clients of a server, so a
    // separate connection can turn them back into names.
    const SelectionReply targets = requestSelection(sel, "TARGETS");
    Connection c;
    std::vector<std::string> names;
    for (long a : targets.values) {
        names.push_back(atomName(c.get(), a));
    }
    for (const char* expected : {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "TIMESTAMP"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }

    // A target that text cannot satisfy must still get a reply, namely a refusal; with silence the
    // requestor would have to wait for its timeout.
    const SelectionReply image = requestSelection(sel, "image/png");
    EXPECT_TRUE(image.answered);
    EXPECT_TRUE(image.refused);
}

TEST_F(Clipboard, NewTextReplacesTheOldAndLargeTextsGoThrough)
{
    const std::string sel = uniqueSelection("replace");
    ASSERT_TRUE(Platform::setClipboardText("first", sel.c_str()));
    ASSERT_TRUE(Platform::setClipboardText("second", sel.c_str()));
    EXPECT_EQ(requestSelection(sel, "UTF8_STRING").data, "second");

    // One mebibyte of a single letter would compare equal even if pieces were swapped, so one odd
    // byte at index 12345 ties the content to its position.
    std::string big(1 << 20, 'q');
    big[12345] = 'Z';
    ASSERT_TRUE(Platform::setClipboardText(big, sel.c_str()));
    EXPECT_EQ(requestSelection(sel, "UTF8_STRING").data, big);

    std::string back;
    ASSERT_TRUE(Platform::getClipboardText(back, sel.c_str()));
    EXPECT_EQ(back, big);
}

TEST_F(Clipboard, ReadsWhatAnotherProgramOwnsAndGivesUpOurs)
{
    const std::string sel = uniqueSelection("foreign");
    ASSERT_TRUE(Platform::setClipboardText("ours", sel.c_str()));
    std::string back;
    ASSERT_TRUE(Platform::getClipboardText(back, sel.c_str()));
    EXPECT_EQ(back, "ours");
    {
        // Taking the selection over must make our side stop answering with "ours". The request
        // count shows that the text was really fetched from the new owner, and the end of this
        // scope removes that owner again.
        ForeignOwner other(sel, kMixed, ForeignOwner::Utf8);
        ASSERT_TRUE(other.owns());
        ASSERT_TRUE(Platform::getClipboardText(back, sel.c_str()));
        EXPECT_EQ(back, kMixed);
        EXPECT_GE(other.requests(), 1);
    }
    // The other program is gone and the selection has no owner: nothing to read, and
    // certainly not our old text.
    back = "unchanged";
    EXPECT_FALSE(Platform::getClipboardText(back, sel.c_str()));
    EXPECT_EQ(back, "unchanged");
}

TEST_F(Clipboard, Latin1OnlyOwnersAreConverted)
{
    const std::string sel = uniqueSelection("latin1");
    // The single Latin-1 byte E9 must come back as the two UTF-8 bytes C3 A9, so four bytes turn
    // into five.
    ForeignOwner other(sel, "caf\xE9", ForeignOwner::Latin1Only);
    ASSERT_TRUE(other.owns());
    std::string back;
    ASSERT_TRUE(Platform::getClipboardText(back, sel.c_str()));
    EXPECT_EQ(back, "caf\xC3\xA9");
}

TEST_F(Clipboard, IncrementalTransfersAreJoined)
{
    const std::string sel = uniqueSelection("incr");
    std::string text;
    // The running numbers make 23,890 bytes in which the content changes all along, so a lost,
    // repeated or swapped piece shows up in the comparison.
    for (int i = 0; i < 5000; ++i) {
        text += std::to_string(i) + ",";
    }
    ForeignOwner other(sel, text, ForeignOwner::Incremental);
    ASSERT_TRUE(other.owns());
    std::string back;
    ASSERT_TRUE(Platform::getClipboardText(back, sel.c_str()));
    EXPECT_EQ(back, text);
}

TEST_F(Clipboard, SilentOrMissingOwnersGiveNothingSoon)
{
    const std::string sel = uniqueSelection("silent");
    std::string back = "unchanged";
    // First case: nobody owns the selection. The second, below, has an owner that never replies,
    // so only a time limit in the reader can end the wait.
    EXPECT_FALSE(Platform::getClipboardText(back, sel.c_str()));

    ForeignOwner other(sel, "never sent", ForeignOwner::Silent);
    ASSERT_TRUE(other.owns());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(Platform::getClipboardText(back, sel.c_str()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(back, "unchanged");
}

// Setting without a display is covered by the engine's unit tests, in a process that
// never started the owner thread.
TEST(ClipboardWithoutDisplay, NothingIsRead)
{
    // A plain TEST rather than the fixture, whose SetUp would fail without a display.
    ScopedEnv display("DISPLAY", nullptr);
    std::string back = "unchanged";
    EXPECT_FALSE(Platform::getClipboardText(back));
    EXPECT_EQ(back, "unchanged");
}
