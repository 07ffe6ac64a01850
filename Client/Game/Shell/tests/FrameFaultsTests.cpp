// The main loop's log of the exceptions that ended frames.
#include "ClientMain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Lines {
    std::vector<std::string> lines;
    FrameFaults faults{[this](const std::string& line) { lines.push_back(line); }};
};

} // namespace

TEST(FrameFaults, AFaultOfEveryFrameIsLoggedOnceAndThenAtEachTenfoldCount)
{
    Lines log;
    const std::string font = "No object of type 'Font' named 'NoSuchFont' is present in the collection.";
    for (int frame = 0; frame < 12345; ++frame) {
        log.faults.note(font);
    }
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Frame error, the game goes on: " + font, "Frame error 10 times: " + font,
                             "Frame error 100 times: " + font, "Frame error 1000 times: " + font,
                             "Frame error 10000 times: " + font}));
    EXPECT_EQ(log.faults.total(), 12345u);
}

TEST(FrameFaults, MessagesAreCountedApartUpToTheirLimitAndCutInTheLog)
{
    Lines log;
    // Two faults that take turns each have their own count.
    for (int frame = 0; frame < 20; ++frame) {
        log.faults.note(frame % 2 ? "b" : "a");
    }
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Frame error, the game goes on: a",
                                                   "Frame error, the game goes on: b",
                                                   "Frame error 10 times: a", "Frame error 10 times: b"}));

    // A hostile text's message is as long as the text: the log and the table keep its head.
    log.lines.clear();
    const std::string huge = "x" + std::string(1 << 20, 'y');
    log.faults.note(huge);
    log.faults.note(huge + "z");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0],
              "Frame error, the game goes on: " + huge.substr(0, FrameFaults::kMaxMessageChars));

    // Past the kinds told apart, new messages share one count: still a few lines for a flood
    // of messages that all differ.
    log.lines.clear();
    for (std::size_t i = 3; i < FrameFaults::kKinds; ++i) {
        log.faults.note("kind " + std::to_string(i));
    }
    EXPECT_EQ(log.lines.size(), FrameFaults::kKinds - 3);
    log.lines.clear();
    for (int i = 0; i < 1000; ++i) {
        log.faults.note("flood " + std::to_string(i));
    }
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Frame error, the game goes on: other messages, the last: flood 0",
                                        "Frame error 10 times: other messages, the last: flood 9",
                                        "Frame error 100 times: other messages, the last: flood 99",
                                        "Frame error 1000 times: other messages, the last: flood 999"}));
    // A kind already told apart keeps its own count.
    log.lines.clear();
    for (int i = 0; i < 90; ++i) {
        log.faults.note("a");
    }
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Frame error 100 times: a"}));
}
