// The social features' rules without the display: the blacklist's list texts and events, the
// banner's durations, the "/team" commands and the profile addresses of the player menu.
#include "AnnounceUI.h"
#include "BlackList.h"
#include "CharacterCommonMenu.h"
#include "MessageFields.h"
#include "ObjectHandles.h"
#include "SocialTestSupport.h"
#include "SocialText.h"
#include "TeamCtrl.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using SocialTest::DroppedLines;
using SocialTest::EventRecorder;

namespace {

// Exercises the social rules directly, with an event manager but no running game. The pure text
// rules are checked through tables of input and expected result. The blacklist and the team
// controller are built inside the tests, after the fixture's event manager, and are driven by
// events or a direct handler call. Their effects are then read from the events a recorder caught
// and from the log lines collected in dropped.
class SocialRulesTest : public ::testing::Test {
protected:
    std::unique_ptr<EventManager> events = std::make_unique<EventManager>();
    DroppedLines dropped{*events};
};

DynamicProperty bag(const std::string& key, const PropertyValue& value)
{
    DynamicProperty args;
    args.set(key, value);
    return args;
}

} // namespace

TEST(BlackListText, SeparatorRunsCountOnceAndTheEndsKeepTheirEmptyPieces)
{
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"a||b|", {"a", "b", ""}},
        {"", {""}},
        {"a", {"a"}},
        {"|a", {"", "a"}},
        {"||", {"", ""}},
        {"a|||b", {"a", "b"}},
        {"|", {"", ""}},
        {"甲|乙", {"甲", "乙"}},
    };
    for (const Case& c : cases) {
        // In "a||b|" the double separator counts as one, giving "a" and "b", and the last one
        // leaves an empty piece behind it. "||" is a single run with an empty piece on both sides.
        EXPECT_EQ(BlackList::splitList(c.text), c.pieces) << c.text;
    }
    EXPECT_EQ(BlackList::joinList({"", "a", "b"}), "|a|b");
    // Joining and splitting do not mirror each other here: no names give an empty text, but
    // splitting an empty text gives one empty name.
    EXPECT_EQ(BlackList::joinList({}), "");
    EXPECT_EQ(BlackList::joinList({"Ann"}), "Ann");
}

TEST_F(SocialRulesTest, BlackListFollowsTheServerAndLocalRemovals)
{
    BlackList list;
    EventRecorder ui({"UI_addAllBlackList", "UI_insertToBlackListUI", "UI_delFromBlackListUI"});

    events->fireEvent("_p_172", bag("1", PropertyValue("a||b|")));
    EXPECT_EQ(list.getNames(), (BlackList::Names{"", "a", "b"}));
    ASSERT_EQ(ui.names(), std::vector<std::string>{"UI_addAllBlackList"});
    // The event carries an integer handle to the very set the list holds, not the names
    // themselves. The comparison by address would fail for a handle to a copy.
    EXPECT_EQ(ui.fired[0].second.get("blacklist").getInteger(), ObjectHandles::of(&list.getNames()));

    // A confirmed name joins once; the second confirmation adds no row.
    events->fireEvent("_p_174", bag("1", PropertyValue("Cy")));
    events->fireEvent("_p_174", bag("1", PropertyValue("Cy")));
    EXPECT_TRUE(list.contains("Cy"));
    EXPECT_EQ(ui.names(), (std::vector<std::string>{"UI_addAllBlackList", "UI_insertToBlackListUI"}));

    // Removals are local; a name not held changes nothing.
    events->fireEvent("UI_delFromBlackList", bag("name", PropertyValue("a")));
    events->fireEvent("UI_delFromBlackList", bag("name", PropertyValue("nobody")));
    EXPECT_FALSE(list.contains("a"));
    EXPECT_EQ(ui.names().back(), "UI_delFromBlackListUI");
    // Three events in all: the list, the first "Cy" and the removal of "a". The repeated "Cy" and
    // the unknown "nobody" fired none.
    EXPECT_EQ(ui.fired.size(), 3u);
    // The names are kept in byte order, where capitals come before small letters, so "Cy" stands
    // ahead of "b" although it joined later.
    EXPECT_EQ(BlackList::joinList(list.getNames()), "|Cy|b");

    // The local test event replaces the list as 172 does; an empty text leaves the empty name.
    events->fireEvent("BlackList_Test", bag("1", PropertyValue("")));
    EXPECT_EQ(list.getNames(), BlackList::Names{""});

    // Broken messages: one line each, the list unchanged.
    events->fireEvent("_p_172", bag("1", PropertyValue(3.0)));
    events->fireEvent("_p_174", DynamicProperty());
    events->fireEvent("UI_delFromBlackList", bag("name", PropertyValue(1)));
    EXPECT_EQ(list.getNames(), BlackList::Names{""});
    // The three lines are for a number in place of the list, a bag without the name, and an
    // integer in place of the name to remove.
    EXPECT_EQ(dropped.lines.size(), 3u);
}

TEST(AnnounceDuration, NarrowAndWideCharactersWithoutMarkupNeverUnderFiveSeconds)
{
    const std::string cjk = "\xE4\xB8\xAD";       // three bytes
    const std::string emoji = "\xF0\x9F\x98\x80"; // four bytes
    auto times = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += piece;
        }
        return out;
    };
    struct Case {
        std::string text;
        float seconds;
    };
    // The expected times work out as 12 narrow or 3 wide characters a second, with 5 s as the
    // floor. 120 narrow ones take 10 s, and 30 wide with 24 narrow take 10 + 2 = 12 s. The colour
    // tag adds nothing: 72 letters behind it take 6 s. The unclosed bracket counts as a letter, so
    // 84 / 12 = 7 s.
    const Case cases[] = {
        {times("a", 10), 5.0f},
        {times("a", 120), 10.0f},
        {times("a", 132), 11.0f},
        {times(cjk, 30), 10.0f},
        {times(cjk, 30) + times("a", 24), 12.0f},
        {"[colour='FFFFFF00']" + times("a", 24), 5.0f},
        {"[colour='FFFFFF00']" + times("a", 72), 6.0f},
        // An unclosed bracket is text.
        {"[" + times("a", 83), 7.0f},
        {"", 5.0f},
        // Four-byte characters: the narrow count would fall below none; only their wide
        // share counts (30 of them weigh as 45 wide characters).
        {times(emoji, 30), 15.0f},
        {emoji, 5.0f},
    };
    for (const Case& c : cases) {
        // Compares with a small tolerance, as the division need not come out exactly in a float.
        EXPECT_FLOAT_EQ(AnnounceUI::durationOf(c.text), c.seconds) << c.text;
    }
}

TEST_F(SocialRulesTest, TeamCommandsAreTakenOnlyWhenComplete)
{
    TeamCtrl team;
    EventRecorder requests({"Do_TeamInviteJoin", "Do_TeamExit", "Do_TeamKickMember", "Do_TeamChangeLeader"});
    struct Case {
        const char* line;
        // -1 says that the line was taken as a team command, 0 that it was not.
        int result;
        const char* fired;
        const char* key;
        PropertyValue value;
    };
    // The argument is the third word, so "Ann Lee" invites "Ann" and the rest is ignored. "/team
    // exit" has no third word, and its event carries the command word itself under "Name".
    const Case cases[] = {
        {"/team", 0, nullptr, nullptr, PropertyValue()},
        {"/team invite", 0, nullptr, nullptr, PropertyValue()},
        {"/team kick", 0, nullptr, nullptr, PropertyValue()},
        {"/team dance 1", 0, nullptr, nullptr, PropertyValue()},
        {"/teams invite Ann", 0, nullptr, nullptr, PropertyValue()},
        {"/team invite Ann Lee", -1, "Do_TeamInviteJoin", "Name", PropertyValue("Ann")},
        {"/team exit", -1, "Do_TeamExit", "Name", PropertyValue("exit")},
        {"/team kick 4", -1, "Do_TeamKickMember", "SlotID", PropertyValue(4.0)},
        {"/team leader 2", -1, "Do_TeamChangeLeader", "SlotID", PropertyValue(2.0)},
        // Two spaces make an empty third word: no name to invite.
        {"/team invite  Ann", -1, "Do_TeamInviteJoin", "Name", PropertyValue("")},
    };
    for (const Case& c : cases) {
        // The recorder outlives the single case, so without this the events of earlier lines would
        // be counted again.
        requests.fired.clear();
        EXPECT_EQ(team.onChatCommand("ChatCommand", bag("ChatText", PropertyValue(c.line))), c.result)
            << c.line;
        if (!c.fired) {
            EXPECT_TRUE(requests.fired.empty()) << c.line;
            continue;
        }
        // Fatal on purpose: the next line reads the first recorded event, which has to exist.
        ASSERT_EQ(requests.names(), std::vector<std::string>{c.fired}) << c.line;
        const PropertyValue& got = requests.fired[0].second.get(c.key);
        // The type is settled before the value, since it picks the getter below. A slot sent as
        // the text "4" fails here and cannot pass for the number 4.
        ASSERT_EQ(got.type(), c.value.type()) << c.line;
        if (got.type() == 2) {
            EXPECT_EQ(got.getDouble(), c.value.getDouble()) << c.line;
        } else {
            EXPECT_EQ(got.getString(), c.value.getString()) << c.line;
        }
    }
    // Incomplete and unknown commands are passed over silently; a log line is left for a bad slot,
    // as below.
    EXPECT_TRUE(dropped.lines.empty());

    // A slot that is no number is taken as the command it was, with a log line and nothing
    // sent.
    for (const char* line : {"/team kick four", "/team leader 2x", "/team kick nan"}) {
        requests.fired.clear();
        EXPECT_EQ(team.onChatCommand("ChatCommand", bag("ChatText", PropertyValue(line))), -1) << line;
        EXPECT_TRUE(requests.fired.empty()) << line;
    }
    EXPECT_EQ(dropped.lines.size(), 3u);
}

TEST(PlayerMenuProfile, NamesAreOnePercentEncodedPathSegment)
{
    const std::string host = "https://blog.test";
    struct Case {
        const char* name;
        const char* address;
    };
    // The percent sign is encoded too, so "..%2F" becomes "..%252F" and cannot decode to a slash
    // in one step. Dots need no encoding, so "." and ".." would stay path steps that lead to
    // another address; they give no address at all, like the empty name.
    const Case cases[] = {
        {"Ann", "https://blog.test/users/Ann"},
        {"a b/c?d#e", "https://blog.test/users/a%20b%2Fc%3Fd%23e"},
        {"x.y_z-~", "https://blog.test/users/x.y_z-~"},
        {"\xE4\xB8\xAD", "https://blog.test/users/%E4%B8%AD"},
        {"..%2F", "https://blog.test/users/..%252F"},
        {"..", ""},
        {".", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CharacterCommonMenu::profileAddress(host, c.name), c.address) << c.name;
    }
}

TEST(SocialTextChecks, Utf8AndNumbers)
{
    struct Utf8Case {
        std::string text;
        bool valid;
    };
    // The refused texts are, in order: a lead byte with nothing after it, an overlong form, a
    // surrogate, a code point above U+10FFFF, a lone continuation byte and a character cut short.
    const Utf8Case texts[] = {
        {"plain", true},         {"\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
        {"\xC3", false},         {"\xC0\xAF", false},
        {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
        {"\x80", false},         {"a\xE4\xB8", false},
    };
    for (const Utf8Case& c : texts) {
        EXPECT_EQ(SocialText::isValidUtf8(c.text), c.valid) << c.text;
    }
    // Starts at a value that none of the texts stand for, so a parse that reports success without
    // writing would be noticed.
    double value = -1.0;
    EXPECT_TRUE(MessageFields::parseNumber("4", value));
    EXPECT_EQ(value, 4.0);
    EXPECT_TRUE(MessageFields::parseNumber("-2.5", value));
    EXPECT_EQ(value, -2.5);
    // The whole text has to be a finite number: trailing letters and leading spaces are refused,
    // and so is "1e999", which is too large for a double.
    for (const char* bad : {"", "4x", " 4", "inf", "1e999"}) {
        EXPECT_FALSE(MessageFields::parseNumber(bad, value)) << bad;
    }
}
