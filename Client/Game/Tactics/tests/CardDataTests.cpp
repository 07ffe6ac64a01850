// The card and skill data on the client's event manager and the built language tables:
// the catalogue, the owned cards and the skill cards from the server's messages, good and
// broken, and the card descriptions.
#include "CardData.h"
#include "EventManager.h"
#include "LocalizedText.h"
#include "Marshaling.h"
#include "SkillData.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Marshals a bag into a string, the form in which cards and skills travel as message entries. The
// string is built from the byte range, so a zero byte inside does not end it.
std::string binary(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Builds a complete catalogue entry. The middle description comes before the opening and closing
// ones in the parameters, unlike the order in which the texts are shown, so check the order when
// passing more than one.
std::string card(const std::string& id, const std::string& type, const std::string& cardClass,
                 const std::string& mid = "", const std::string& pre = "", const std::string& end = "",
                 const std::string& setting = "")
{
    DynamicProperty bag;
    bag.set("ID", PropertyValue(id));
    bag.set("Name", PropertyValue("Card " + id));
    bag.set("Icon", PropertyValue("qorCards/" + id));
    bag.set("Setting", PropertyValue(setting));
    bag.set("Type", PropertyValue(type));
    bag.set("Class", PropertyValue(cardClass));
    bag.set("LogicDescPre", PropertyValue(pre));
    bag.set("LogicDescMid", PropertyValue(mid));
    bag.set("LogicDescEnd", PropertyValue(end));
    return binary(bag);
}

// Builds a skill entry. Its Type is "Magic", which lets the tests tell the skill's own type from
// the type "Action" of the card made from it.
std::string skill(const std::string& id, const std::string& name, double level = 1.0)
{
    DynamicProperty bag;
    bag.set("ID", PropertyValue(id));
    bag.set("Name", PropertyValue(name));
    bag.set("Icon", PropertyValue("qorCards/" + id));
    bag.set("Type", PropertyValue("Magic"));
    bag.set("Level", PropertyValue(level));
    return binary(bag);
}

// A list message: its number in "0" (an int the handlers skip) and one entry per text.
DynamicProperty list(int number, const std::vector<std::string>& entries)
{
    DynamicProperty message;
    message.set("0", PropertyValue(number));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries count from "1" because "0" holds the message number.
        message.set(std::to_string(i + 1), PropertyValue(entries[i]));
    }
    return message;
}

// Marshals the values into the text form in which a tactics row keeps its card parameters, as
// getCardDesc takes them.
std::string vec(const std::vector<std::string>& values)
{
    std::vector<PropertyValue> items(values.begin(), values.end());
    std::string text;
    marshal(items, text);
    return text;
}

// Sends messages through a real event manager to one card store and one skill store. The manager
// is declared first, so it exists before the stores that receive from it and outlives them.
class Cards : public ::testing::Test {
protected:
    // Collects the error lines in a list, so a test can count the entries that were refused.
    Cards() { events.setErrorSink([this](const std::string& line) { dropped.push_back(line); }); }
    void fire(const std::string& name, const DynamicProperty& args) { events.fireEvent(name, args); }
    std::set<std::string> owned(const std::string& type, const std::string& cardClass)
    {
        return data.getOwnedCards(type)[cardClass];
    }

    EventManager events;
    std::vector<std::string> dropped;
    CardData data;
    SkillData skills;
};

// Plays each case's messages in order to a fresh card store and compares everything it then counts
// as owned.
TEST_F(Cards, OwnershipFollowsTheCatalogueAndNeverTakesTheSkillTemplate)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::vector<std::string>>> messages;
        std::map<std::string, std::map<std::string, std::set<std::string>>> owned;
        std::string templateId;
    };
    // The order of the messages decides the result. In the third case T2 replaces T1 as the
    // template before the owned list arrives, so T1 is by then an ordinary card and becomes owned.
    // In the fourth the owned list comes before the catalogue and is not remembered. In the last,
    // one entry cannot be decoded and another decodes to an empty bag; the card between them is
    // still stored.
    const std::vector<Case> cases = {
        {"owned cards grouped by type and class",
         {{214, {card("C1", "Condition", "State"), card("A1", "Action", "Attack"), card("A2", "Action", "Buff")}},
          {215, {"C1", "A1", "A2"}}},
         {{"Condition", {{"State", {"C1"}}}}, {"Action", {{"Attack", {"A1"}}, {"Buff", {"A2"}}}}},
         ""},
        {"the template is never owned, even when listed",
         {{214, {card("T", "Action", "Skill"), card("A1", "Action", "Attack")}}, {215, {"T", "A1"}}},
         {{"Action", {{"Attack", {"A1"}}}}},
         "T"},
        {"the last catalogue card of class Skill is the template",
         {{214, {card("T1", "Action", "Skill"), card("T2", "Action", "Skill")}}, {215, {"T1", "T2"}}},
         {{"Action", {{"Skill", {"T1"}}}}},
         "T2"},
        {"an id not yet described adds nothing",
         {{215, {"A1"}}, {214, {card("A1", "Action", "Attack")}}},
         {},
         ""},
        {"owned lists add up",
         {{214, {card("A1", "Action", "Attack"), card("A2", "Action", "Attack")}}, {215, {"A1"}}, {215, {"A2"}}},
         {{"Action", {{"Attack", {"A1", "A2"}}}}},
         ""},
        {"an undecodable entry or one without a field is skipped, the others applied",
         {{214, {"\x01garbage", card("A1", "Action", "Attack"), binary(DynamicProperty())}}, {215, {"A1"}}},
         {{"Action", {{"Attack", {"A1"}}}}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's store hears these messages too and gathers cards over all the cases, so
        // only this new one can be compared.
        CardData cards;
        for (const auto& [number, entries] : c.messages) {
            events.fireEvent("_p_" + std::to_string(number), list(number, entries));
        }
        // Comparing the whole map also catches a type, class or card that should not be there.
        EXPECT_EQ(cards.mOwned, c.owned);
        EXPECT_EQ(cards.mSkillCardID, c.templateId);
    }
    // The id sent again once described is owned.
    CardData cards;
    fire("_p_215", list(215, {"A1"}));
    fire("_p_214", list(214, {card("A1", "Action", "Attack")}));
    EXPECT_TRUE(cards.mOwned.empty());
    fire("_p_215", list(215, {"A1"}));
    EXPECT_EQ(cards.getOwnedCards("Action")["Attack"], std::set<std::string>{"A1"});
}

// Broken entries must neither stop the rest of their message nor disturb cards stored earlier.
TEST_F(Cards, BrokenEntriesAreReportedAndTheStoredRecordsKept)
{
    fire("_p_214", list(214, {card("A1", "Action", "Attack", "strike")}));
    DynamicProperty wrongType;
    // This bag decodes, but its ID is a number where a string is expected.
    wrongType.set("ID", PropertyValue(5.0));
    fire("_p_214", list(214, {"not a bag", binary(wrongType), card("A2", "Action", "Buff")}));
    // One line for each broken entry: the text that is no bag and the bag with the numeric ID. The
    // valid card behind them gives none.
    EXPECT_EQ(dropped.size(), 2u);
    // A1 came with the first message only: a later catalogue adds to the stored cards and does not
    // replace them.
    EXPECT_EQ(data.getCard("A1").LogicDescMid, "strike");
    EXPECT_EQ(data.getCard("A2").Kind, "Card");
    EXPECT_EQ(data.mCards.size(), 2u);
}

TEST_F(Cards, RecordsAndSettingsOfKnownAndUnknownIds)
{
    fire("_p_214", list(214, {card("C1", "Condition", "State", "hp %p1", "when ", "!", "<input>1|0|100|35</input>")}));
    // Each field has a different value, so two fields swapped on the way would show up.
    const CardRecord c1 = data.getCard("C1");
    EXPECT_EQ(c1.ID, "C1");
    EXPECT_EQ(c1.Name, "Card C1");
    EXPECT_EQ(c1.Icon, "qorCards/C1");
    EXPECT_EQ(c1.Type, "Condition");
    EXPECT_EQ(c1.Class, "State");
    EXPECT_EQ(c1.LogicDescPre, "when ");
    EXPECT_EQ(c1.LogicDescMid, "hp %p1");
    EXPECT_EQ(c1.LogicDescEnd, "!");
    EXPECT_EQ(c1.Kind, "Card");
    EXPECT_EQ(data.getCardSetting("C1"), "<input>1|0|100|35</input>");

    // An unknown id gives a record with every field empty. Kind is empty as well, while a
    // catalogue card has "Card" there.
    const CardRecord none = data.getCard("nope");
    EXPECT_TRUE(none.ID.empty() && none.Name.empty() && none.Icon.empty() && none.Setting.empty() &&
                none.Type.empty() && none.Class.empty() && none.LogicDescPre.empty() &&
                none.LogicDescMid.empty() && none.LogicDescEnd.empty() && none.Kind.empty());
    EXPECT_EQ(data.getCardSetting("nope"), "");
    // C1 is described but was in no owned list, and a description alone does not make a card
    // owned.
    EXPECT_TRUE(data.getOwnedCards("Condition").empty());
}

// A skill message makes one card per skill: ID, name and icon come from the skill, the setting and
// descriptions from the template, with the skill's name in place of "%p1".
TEST_F(Cards, SkillCardsAreMadeFromTheTemplate)
{
    struct Case {
        const char* what;
        std::string templateCard; // empty: no template
        std::string setting;
        std::string mid;
    };
    const std::vector<Case> cases = {
        {"every mark becomes the skill's name",
         card("T", "Condition", "Skill", "cast %p1 (%p1)", "pre", "end", "Use %p1|0"), "Use Fireball|0",
         "cast Fireball (Fireball)"},
        {"a template without the mark is copied as it is", card("T", "Action", "Skill", "cast it", "pre", "end", "Use"),
         "Use", "cast it"},
        {"without a template the texts are empty", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new store; in a shared one the last case would still find the template
        // of the case before it.
        CardData cards;
        if (!c.templateCard.empty()) {
            fire("_p_214", list(214, {c.templateCard}));
        }
        fire("_p_216", list(216, {skill("S1", "Fireball")}));
        const CardRecord s1 = cards.getCard("S1");
        EXPECT_EQ(s1.ID, "S1");
        EXPECT_EQ(s1.Name, "Fireball");
        EXPECT_EQ(s1.Icon, "qorCards/S1");
        EXPECT_EQ(s1.Setting, c.setting);
        EXPECT_EQ(s1.LogicDescMid, c.mid);
        EXPECT_EQ(s1.LogicDescPre, c.templateCard.empty() ? "" : "pre");
        EXPECT_EQ(s1.LogicDescEnd, c.templateCard.empty() ? "" : "end");
        // Type and class are fixed and not taken from the template, whose Type in the first case
        // is "Condition".
        EXPECT_EQ(s1.Type, "Action");
        EXPECT_EQ(s1.Class, "Skill");
        EXPECT_EQ(s1.Kind, "Skill");
    }
    // Made before the template, a skill card is not made again when the template comes.
    CardData cards;
    fire("_p_216", list(216, {skill("S1", "Fireball")}));
    fire("_p_214", list(214, {card("T", "Action", "Skill", "cast %p1")}));
    EXPECT_EQ(cards.getCard("S1").LogicDescMid, "");
    // The template stays in the catalogue as a card of its own and can be looked up like the
    // others.
    EXPECT_EQ(cards.getCard("T").Kind, "Card");
}

// Each battle skill message replaces the whole set of owned skill cards, whereas the owned lists
// of message 215 add up.
TEST_F(Cards, TheShownCharactersBattleSkillsReplaceEachOther)
{
    auto battleSkills = [](std::vector<std::string> ids) {
        DynamicProperty args;
        // The character's id stands among the skill ids, which are themselves the keys. The exact
        // sets expected below would show it if "CharID" were taken for a skill.
        args.set("CharID", PropertyValue(7.0));
        for (const std::string& id : ids) {
            args.set(id, PropertyValue(1.0));
        }
        return args;
    };
    // No skill message has described S1 or S2, yet both count as owned: ids from this event need
    // no record first.
    fire("LOGIC_NowCharBattleSkill", battleSkills({"S1", "S2"}));
    EXPECT_EQ(owned("Action", "Skill"), (std::set<std::string>{"S1", "S2"}));
    fire("LOGIC_NowCharBattleSkill", battleSkills({"S3"}));
    EXPECT_EQ(owned("Action", "Skill"), std::set<std::string>{"S3"});
    // A message with the character id alone means no battle skills and empties the set.
    fire("LOGIC_NowCharBattleSkill", battleSkills({}));
    EXPECT_TRUE(owned("Action", "Skill").empty());
}

// The descriptions with the built English texts: "UI_CARD_DESC_Far" is "far",
// "UI_AND_CONDITION_DESC_PRE" is "and when " and "UI_ADD_NEW_TACTICS" has no marks.
TEST_F(Cards, DescriptionsFillTheMarks)
{
    LanguageTable languages(Kest::AString(QOR_INSTALL_ROOT "/"));
    languages.setLanguage("ENG");
    // The expectations below rest on the built English texts, so the test stops here when they are
    // not loaded.
    ASSERT_EQ(getText("UI_CARD_DESC_Far").getString(), "far");
    // These two texts are read from the table, so the cases that use them follow a change of
    // wording.
    const std::string addNew = getText("UI_ADD_NEW_TACTICS").getString();
    const std::string andPre = getText("UI_AND_CONDITION_DESC_PRE").getString();
    // If the text were missing, the case for another card type would compare the placeholder with
    // itself and pass.
    ASSERT_NE(addNew, LanguageTable::kNoText);

    std::string twelveMarks;
    std::vector<std::string> twelve;
    std::string twelveShown;
    // Builds "%p1,%p2," and so on to "%p12,", the values v1 to v12 and the text expected from
    // them. Two-digit numbers are needed to show that "%p12" is not read as "%p1" followed by a 2.
    for (int i = 1; i <= 12; ++i) {
        twelveMarks += "%p" + std::to_string(i) + ",";
        twelve.push_back("v" + std::to_string(i));
        twelveShown += "v" + std::to_string(i) + ",";
    }
    // The closing text of Many contains a mark on purpose: it stays "%p1" in the results, because
    // only the middle text is filled.
    fire("_p_214", list(214, {card("Dist", "Condition", "Range", "an enemy is %p1", "When ", "."),
                              card("Many", "Condition", "Range", twelveMarks, "If ", "%p1"),
                              card("Hit", "Action", "Attack", "strike %p1"),
                              card("Odd", "Trigger", "Range", "never %p1")}));
    struct Case {
        const char* what;
        std::string connector, id, params, expected;
    };
    // A parameter is looked up as a text id first, so "Far" reads "far", while "35" has no text
    // and shows itself. With the one value "a", "%p2" has no value and stays, but "%p10" falls
    // back to "%p1" followed by "0" and gives "a0". The connector "And" replaces the card's own
    // opening "When ", while "Hit" leaves it in place.
    const std::vector<Case> cases = {
        {"a parameter with a text id shows its text", "Hit", "Dist", vec({"Far"}), "When an enemy is far."},
        {"a parameter without one shows itself", "", "Dist", vec({"35"}), "When an enemy is 35."},
        {"And opens with the joining words", "And", "Dist", vec({"Near"}), andPre + "an enemy is near."},
        {"ten or more parameters: each mark whole", "", "Many", vec(twelve), "If " + twelveShown + "%p1"},
        {"fewer parameters than marks leave the rest", "", "Many", vec({"a"}),
         "If a,%p2,%p3,%p4,%p5,%p6,%p7,%p8,%p9,a0,a1,a2,%p1"},
        {"no parameters", "", "Dist", "", "When an enemy is %p1."},
        {"a broken parameter text counts as none", "", "Dist", "VEC:nonsense", "When an enemy is %p1."},
        {"an action keeps its marks", "And", "Hit", vec({"Far"}), "strike %p1"},
        {"another type reads as a new tactic", "", "Odd", vec({"Far"}), addNew},
        {"an unknown card", "", "Nope", vec({"Far"}), "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(data.getCardDesc(c.connector, c.id, c.params), c.expected);
    }
}

// Checks the replacement alone, without cards or language texts. A mark takes the longest run of
// digits that is the number of a given value, and the digits left over stay as text.
TEST(CardMarks, MarksTakeTheLongestParameterNumberAndValuesStayAsTheyAre)
{
    const std::vector<std::string> eleven = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
    struct Case {
        std::string text;
        std::vector<std::string> values;
        std::string expected;
    };
    // With eleven values "%p110" is value 11 and a "0", giving "k0", while "%p12" has no value 12
    // and becomes value 1 and a "2", giving "a2". A number cannot begin with zero, so "%p01"
    // stays. Inserted values are not searched again, which is why a value "%p1" survives. Numbers
    // too long for an int must not overflow: "%p19999999999" still finds value 1, and
    // "%p99999999999" finds none and stays.
    const std::vector<Case> cases = {
        {"%p1 %p10 %p11", eleven, "a j k"},
        {"%p110", eleven, "k0"},
        {"%p12", eleven, "a2"},
        {"%p0 %p01 %p %pp1", eleven, "%p0 %p01 %p %pp1"},
        {"100%p2", {"x", "%p1"}, "100%p1"},
        {"%p1%p1", {"%p1"}, "%p1%p1"},
        {"%p19999999999", {"x"}, "x9999999999"}, {"%p99999999999", {"x"}, "%p99999999999"},
        {"", {"x"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CardData::replaceMarks(c.text, c.values), c.expected);
    }
}

// Covers how a skill's level, sent as a double, becomes an int, and how a later record with the
// same id replaces the earlier one.
TEST_F(Cards, SkillRecordsKeepTheLastOfEachAndTruncateLevels)
{
    struct Case {
        double level;
        int stored;
    };
    // Fractions are cut towards zero, so 2.9 gives 2 and -1.5 gives -1. Values beyond the int
    // range stop at its limits, since a plain conversion of such a double is undefined in C++.
    const std::vector<Case> cases = {
        {2.9, 2}, {-1.5, -1}, {0.0, 0}, {7.0, 7}, {1e12, INT_MAX}, {-1e12, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Every round sends the same id, so each level read back also proves that the previous
        // record was replaced.
        fire("_p_216", list(216, {skill("S1", "Fireball", c.level)}));
        // The assertion stops the test before at() would throw for a missing record.
        ASSERT_EQ(skills.mSkills.count("S1"), 1u);
        EXPECT_EQ(skills.mSkills.at("S1").Level, c.stored);
    }
    fire("_p_216", list(216, {skill("S1", "Firestorm", 3.0), skill("S2", "Heal", 1.0)}));
    EXPECT_EQ(skills.mSkills.at("S1").Name, "Firestorm");
    EXPECT_EQ(skills.mSkills.at("S1").Type, "Magic");
    EXPECT_EQ(skills.mSkills.at("S1").Icon, "qorCards/S1");
    EXPECT_EQ(skills.mSkills.at("S2").Name, "Heal");

    // A list without string entries, or with broken ones only, changes nothing.
    DynamicProperty noLevel;
    // This bag has only an ID. It decodes, but without the other fields it must not become a
    // record for S3.
    noLevel.set("ID", PropertyValue("S3"));
    fire("_p_216", list(216, {}));
    fire("_p_216", list(216, {"junk", binary(noLevel)}));
    // Still S1 and S2 alone, and S1 keeps level 3 from the last valid message.
    EXPECT_EQ(skills.mSkills.size(), 2u);
    EXPECT_EQ(skills.mSkills.at("S1").Level, 3);
}

} // namespace
