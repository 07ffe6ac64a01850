#include "MessageFields.h"

#include "EngineTestSupport.h"
#include "EventManager.h"

#include <OgreLogManager.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using MessageFields::Float;
using MessageFields::Int;
using MessageFields::String;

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
        EXPECT_EQ(MessageFields::check(c.args, {{"1", String}, {"4", Float, true}}), c.reason)
            << c.args.marshaling2HumanRead();
    }
    EXPECT_EQ(MessageFields::check(bag({{"n", PropertyValue(1)}}), {{"n", Int}}), "");
}

TEST(MessageFields, ANumberIsARealOrAnInteger)
{
    const DynamicProperty args =
        bag({{"r", PropertyValue(2.5)}, {"i", PropertyValue(-7)}, {"s", PropertyValue("3")}});
    EXPECT_EQ(MessageFields::check(args, {{"r", MessageFields::Number}, {"i", MessageFields::Number}}), "");
    EXPECT_EQ(MessageFields::check(args, {{"s", MessageFields::Number}}),
              "field \"s\" is str, not int or flt");
    EXPECT_EQ(MessageFields::number(args, "r"), 2.5);
    EXPECT_EQ(MessageFields::number(args, "i"), -7.0);
}

TEST(MessageFields, DroppedMessageIsOneLogLineNamedByItsNumber)
{
    Ogre::LogManager logs;
    logs.createLog("test.log", true, false, true);
    EngineTest::LogCapture lines;
    // The drops are reported through the event manager, which writes to the engine log.
    EventManager events;

    DynamicProperty numbered = bag({{"0", PropertyValue(22)}, {"1", PropertyValue("x")}});
    EXPECT_FALSE(MessageFields::accept("_p_22", numbered, {{"1", Float}}));
    EXPECT_TRUE(MessageFields::accept("_p_22", numbered, {{"1", String}}));
    // Without a number in "0" the event names the message.
    EXPECT_FALSE(MessageFields::accept("Local_Event", bag({{"0", PropertyValue("22")}}), {{"1", String}}));

    ASSERT_EQ(lines.lines().size(), 2u);
    EXPECT_EQ(lines.lines()[0].text, "dropped message 22: field \"1\" is str, not flt");
    EXPECT_EQ(lines.lines()[1].text, "dropped message Local_Event: field \"1\" is missing");
}

} // namespace
