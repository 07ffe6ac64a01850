/*
 * Checks how the fields of a message are validated before use. MessageFields::check compares a
 * property bag with a list of expected fields and returns an empty string or a reason naming the
 * field at fault. MessageFields::accept makes the same decision as a bool and reports a refusal
 * through the event manager as one log line. MessageFields::parseNumber covers numbers that arrive
 * as text, and leaves its output alone when it refuses.
 */
#include "MessageFields.h"

#include "EngineTestSupport.h"
#include "EventManager.h"

#include <OgreLogManager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using MessageFields::Float;
using MessageFields::Int;
using MessageFields::String;

// The C++ type of each value decides the field's type: PropertyValue(5) is int, 2.0 is flt, "a" is
// str, and PropertyValue() is empty.
DynamicProperty bag(std::initializer_list<std::pair<const char*, PropertyValue>> entries)
{
    DynamicProperty out;
    for (const auto& entry : entries) {
        out.set(entry.first, entry.second);
    }
    return out;
}

TEST(MessageFields, NamesTheFirstFieldAtFault)
{
    struct Case {
        DynamicProperty args;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {bag({{"1", PropertyValue("a")}, {"4", PropertyValue(2.0)}}), ""},
        {bag({{"1", PropertyValue("a")}}), ""},
        {bag({{"4", PropertyValue(2.0)}}), "field \"1\" is missing"},
        {bag({{"1", PropertyValue(5)}}), "field \"1\" is int, not str"},
        {bag({{"1", PropertyValue("a")}, {"4", PropertyValue("2")}}), "field \"4\" is str, not flt"},
        {bag({{"1", PropertyValue()}}), "field \"1\" is empty, not str"},
    };
    for (const Case& c : cases) {
        // The third value makes "4" optional. It may be absent, as in the second case, but when
        // present it must still be a flt, so the text "2" is refused.
        EXPECT_EQ(MessageFields::check(c.args, {{"1", String}, {"4", Float, true}}), c.reason)
            << c.args.marshaling2HumanRead();
    }
    EXPECT_EQ(MessageFields::check(bag({{"n", PropertyValue(1)}}), {{"n", Int}}), "");
}

TEST(MessageFields, ANumberIsARealOrAnInteger)
{
    const DynamicProperty args =
        bag({{"r", PropertyValue(2.5)}, {"i", PropertyValue(-7)}, {"s", PropertyValue("3")}});
    // Number takes both numeric types, and number() returns either as a double. A str is refused
    // even if it reads as a number, like "3" here.
    EXPECT_EQ(MessageFields::check(args, {{"r", MessageFields::Number}, {"i", MessageFields::Number}}), "");
    EXPECT_EQ(MessageFields::check(args, {{"s", MessageFields::Number}}),
              "field \"s\" is str, not int or flt");
    EXPECT_EQ(MessageFields::number(args, "r"), 2.5);
    EXPECT_EQ(MessageFields::number(args, "i"), -7.0);
}

TEST(MessageFields, DroppedMessageIsOneLogLineNamedByItsNumber)
{
    Ogre::LogManager logs;
    // The arguments make this the default log, without debugger output and without a file on disk.
    logs.createLog("test.log", true, false, true);
    EngineTest::LogCapture lines;
    // The drops are reported through the event manager, which writes to the engine log.
    EventManager events;

    // Field "0" holds the message's number as an int, so the log line says 22 and not "_p_22".
    DynamicProperty numbered = bag({{"0", PropertyValue(22)}, {"1", PropertyValue("x")}});
    EXPECT_FALSE(MessageFields::accept("_p_22", numbered, {{"1", Float}}));
    // The same bag passes once "1" is expected to be a str. Accepting logs nothing, which the
    // count of two lines below confirms.
    EXPECT_TRUE(MessageFields::accept("_p_22", numbered, {{"1", String}}));
    // Without a number in "0" the event names the message.
    EXPECT_FALSE(MessageFields::accept("Local_Event", bag({{"0", PropertyValue("22")}}), {{"1", String}}));

    // An assertion and not an expectation, because the next lines index into the list.
    ASSERT_EQ(lines.lines().size(), 2u);
    EXPECT_EQ(lines.lines()[0].text, "dropped message 22: field \"1\" is str, not flt");
    EXPECT_EQ(lines.lines()[1].text, "dropped message Local_Event: field \"1\" is missing");
}

// The numbers of message texts, typed boxes and window ids: the decimal text of a finite
// number and nothing around it, nothing after it. Exponents are decimal too: the game writes
// large and small numbers with one, and reads them back.
TEST(MessageFields, ANumberTextIsDecimalWholeAndFinite)
{
    struct Case {
        std::string text;
        bool ok;
        double value;
    };
    // About 1e400, beyond the largest double of roughly 1.8e308, so it is refused and not turned
    // into infinity.
    const std::string longOverflow(400, '9');
    // 100001 characters with the value 5: length alone is no reason to refuse a text.
    const std::string manyZeros = std::string(100000, '0') + "5";
    // 4294967297 is 2^32 + 1 and would come back as 1 if cut to 32 bits. The text with a NUL is
    // built from single characters because a literal would end there; it must be refused, not read
    // as "5".
    const Case cases[] = {
        {"5", true, 5},
        {"+5", true, 5},
        {"-3.5", true, -3.5},
        {".5", true, 0.5},
        {"5.", true, 5},
        {"007", true, 7},
        {"1e3", true, 1000},
        {"1E3", true, 1000},
        {"2.5e-7", true, 2.5e-7},
        {"4294967297", true, 4294967297.0},
        {"1e308", true, 1e308},
        {"-1e308", true, -1e308},
        {manyZeros, true, 5},
        {"", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"\t5", false, 0},
        {"5\n", false, 0},
        {"\n", false, 0},
        {"5x", false, 0},
        {std::string{'5', '\0', '1'}, false, 0},
        {"--5", false, 0},
        {"+-5", false, 0},
        {"1e", false, 0},
        {"e3", false, 0},
        {".", false, 0},
        {"1,5", false, 0},
        {"0x10", false, 0},
        {"0X1p4", false, 0},
        {"-0x1", false, 0},
        {"inf", false, 0},
        {"-Infinity", false, 0},
        {"nan", false, 0},
        {"NAN(1)", false, 0},
        {"1e309", false, 0},
        {"-1e309", false, 0},
        {longOverflow, false, 0},
        {"\xEF\xBC\x95", false, 0}, // a full-width 5
    };
    for (const Case& c : cases) {
        // Long texts are cut to 40 characters in the trace, so that a failure does not print
        // 100001 digits.
        SCOPED_TRACE(testing::PrintToString(c.text.size() > 40 ? c.text.substr(0, 40) + "..." : c.text));
        // No accepted case has the value -1, so a value that was not written can be told from a
        // parsed one.
        double value = -1.0;
        EXPECT_EQ(MessageFields::parseNumber(c.text, value), c.ok);
        // A text that is refused leaves the value as it was.
        EXPECT_EQ(value, c.ok ? c.value : -1.0);
    }
    // "-0" is a zero with its sign.
    double zero = 1.0;
    ASSERT_TRUE(MessageFields::parseNumber("-0", zero));
    // -0.0 compares equal to 0.0, so the sign needs its own check with signbit.
    EXPECT_EQ(zero, 0.0);
    EXPECT_TRUE(std::signbit(zero));
}

} // namespace
