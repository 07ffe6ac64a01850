// The texts of the activity dialog's goal lines and of the online gift's countdown, byte for
// byte, without the display.
#include "KeeperUI.h"
#include "LoginGift.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kIdeo = "\xE3\x80\x80"; // U+3000
const std::string kFont = "[font='QOR_Num10']";

std::string times(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

TEST(GoalLine, PadsNamesToTwentySevenBytesAndFitsPointsAndProgress)
{
    const std::string nineHan = times("\xE7\xAB\x9E", 9); // 27 bytes
    struct Case {
        const char* what;
        std::string name;
        double points;
        std::string progress;
        double state;
        std::string expected;
    };
    const Case cases[] = {
        {"reached, as the example gives it", "Arena", 10, "1/3", 1,
         "[colour='FF00FFD8']Arena" + times(kIdeo, 7) + "+" + kFont + "10" + kFont + "    1/3"},
        {"three digits keep their first two", "Forge", 150, "2/2", 0,
         "[colour='FFFFFFFF']Forge" + times(kIdeo, 7) + "+" + kFont + "15" + kFont + "    2/2"},
        {"one digit takes a space after it", "Patrol", 5.9, "0/2", 2,
         "[colour='FF808080']Patrol" + times(kIdeo, 7) + "+" + kFont + "5 " + kFont + "    0/2"},
        {"a name of 27 bytes is followed by + directly", nineHan, 20, "12/100", 1,
         "[colour='FF00FFD8']" + nineHan + "+" + kFont + "20" + kFont + " 12/100"},
        {"26 bytes take (27 - 26) / 3 = no space", std::string(26, 'a'), 1, "1234567", 0,
         "[colour='FFFFFFFF']" + std::string(26, 'a') + "+" + kFont + "1 " + kFont + "1234567"},
        {"an empty name takes nine spaces", "", 0, "", 0,
         "[colour='FFFFFFFF']" + times(kIdeo, 9) + "+" + kFont + "0 " + kFont + "       "},
        {"other states are not listed", "Arena", 10, "1/3", 3, ""},
        {"half states are not listed", "Arena", 10, "1/3", 0.5, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeeperUI::goalLine(c.name, c.points, c.progress, c.state), c.expected) << c.what;
    }
}

TEST(OnlineGiftCountdown, ShowsHoursMinutesSecondsWithoutDays)
{
    const struct {
        double left;
        const char* expected;
    } cases[] = {
        {3724.5, " 01:02:04 "},
        {3724.0, " 01:02:04 "},
        // A day is left out of the text, never rounded into the hours.
        {90060.4, " 01:01:00 "},
        // A whole day left is not a gift to claim now.
        {86400.3, " 00:00:00 "},
        {1.9, " 00:00:01 "},
        {1e300, " 15:30:07 "}, // the 64-bit end: 9223372036854775807 s
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoginGift::countdownText(c.left), c.expected) << c.left;
    }
}

} // namespace
