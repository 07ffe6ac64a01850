/*
 * Checks how numbered, marshaled character blobs are merged into a map of records keyed by ID, and
 * how a display order is worked out from that map. The fixture's merge() passes a message to
 * mergeBlobs, which changes the shared records, returns the set of merged IDs and calls back for
 * each merged blob. Broken blobs show up as lines caught by the event manager's error sink. The
 * last tests cover the text form of IDs and the comparison of values with text.
 */
#include "CharacterRecords.h"

#include "EventManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CharacterRecords::Records;

// Packs a bag as the byte text a message carries. The string is built from the iterator range, so
// zero bytes inside the data do not cut it short.
std::string blobText(const DynamicProperty& blob)
{
    ByteArray bytes;
    blob.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

DynamicProperty bag(std::initializer_list<std::pair<const char*, PropertyValue>> fields)
{
    DynamicProperty out;
    for (const auto& field : fields) {
        out.set(field.first, field.second);
    }
    return out;
}

class CharacterRecordsTest : public ::testing::Test {
protected:
    CharacterRecordsTest()
    {
        events.setErrorSink([this](const std::string& line) { log.push_back(line); });
    }
    // Gathers the callback's IDs in call order with repeats, while the returned set holds each ID
    // once. Comparing the two tells blobs from characters.
    std::set<double> merge(const DynamicProperty& message)
    {
        return CharacterRecords::mergeBlobs("_p_202", message, records,
                                            [this](double id) { reset.push_back(id); });
    }
    // Throws if the ID has no record. The expected lists are in sorted key order, which is how the
    // bag is walked.
    std::vector<std::string> keys(double id) const
    {
        std::vector<std::string> out;
        for (const auto& entry : records.at(id)) {
            out.push_back(entry.first);
        }
        return out;
    }

    // mergeBlobs is not handed this manager, yet its error lines arrive through the sink set on
    // it, so the manager has to exist before merge() runs.
    EventManager events;
    std::vector<std::string> log;
    Records records;
    std::vector<double> reset;
};

TEST_F(CharacterRecordsTest, ReadsNumberedBlobsUpToTheFirstGap)
{
    DynamicProperty message;
    // Key 3 is missing, so reading stops after 2 and the blob under 4, with ID 40, is never
    // merged.
    for (int n : {1, 2, 4}) {
        message.set(std::to_string(n), PropertyValue(blobText(bag({{"ID", PropertyValue(double(n * 10))}}))));
    }
    EXPECT_EQ(merge(message), (std::set<double>{10.0, 20.0}));
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(reset, (std::vector<double>{10.0, 20.0}));
}

TEST_F(CharacterRecordsTest, NeverReadsPastTheNinetyEighthBlob)
{
    DynamicProperty message;
    for (int n = 1; n <= 99; ++n) {
        message.set(std::to_string(n), PropertyValue(blobText(bag({{"ID", PropertyValue(double(n))}}))));
    }
    merge(message);
    // Blobs 1 to 98 are read and the one under 99 is left out, although the numbering has no gap.
    EXPECT_EQ(records.size(), 98u);
    EXPECT_EQ(records.count(99.0), 0u);
}

TEST_F(CharacterRecordsTest, MarkersClearBeforeTheBlobIsMerged)
{
    records[5.0] = bag({{"ID", PropertyValue(5.0)},
                        {"Old", PropertyValue("x")},
                        {"Invalid/Weapon", PropertyValue(1.0)},
                        {"Invalid/Ring", PropertyValue(1.0)}});
    struct Case {
        const char* what;
        DynamicProperty blob;
        std::vector<std::string> keys;
        // The value expected after the merge. A ring of -1 means that it is not compared, as in
        // the first case, where the key is gone from the record.
        double weapon;
        double ring;
    };
    const std::vector<Case> cases = {
        {"ClearUpdate leaves exactly the blob's keys",
         bag({{"ID", PropertyValue(5.0)},
              {"ClearUpdate", PropertyValue(1)},
              {"Level", PropertyValue(3.0)},
              {"Invalid/Weapon", PropertyValue(1.0)}}),
         {"ClearUpdate", "ID", "Invalid/Weapon", "Level"},
         1.0,
         -1.0},
        {"ClearInvalid zeroes what the blob does not set again",
         bag({{"ID", PropertyValue(5.0)},
              {
                  "ClearInvalid",
                  PropertyValue(""),
              },
              {"Invalid/Ring", PropertyValue(2.0)}}),
         {"ClearInvalid", "ID", "Invalid/Ring", "Invalid/Weapon", "Old"},
         0.0,
         2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has to start from the same record, so the merged result is thrown away at the
        // end of the loop.
        Records saved = records;
        DynamicProperty message;
        message.set("1", PropertyValue(blobText(c.blob)));
        merge(message);
        EXPECT_EQ(keys(5.0), c.keys);
        // In the first case the old record is emptied and the blob sets Weapon to 1 again. In the
        // second Weapon falls from 1 to 0 while Ring ends at 2, which only works if the clearing
        // comes before the merge. The marker keys themselves stay in the record.
        EXPECT_EQ(records[5.0].get("Invalid/Weapon").getDouble(), c.weapon);
        if (c.ring >= 0) {
            EXPECT_EQ(records[5.0].get("Invalid/Ring").getDouble(), c.ring);
        }
        records = saved;
    }
}

TEST_F(CharacterRecordsTest, TwoBlobsOfOneCharacterBothMerge)
{
    DynamicProperty message;
    message.set("1", PropertyValue(blobText(bag({{"ID", PropertyValue(3.0)}, {"A", PropertyValue("a")}}))));
    message.set("2", PropertyValue(blobText(bag({{"ID", PropertyValue(3.0)}, {"B", PropertyValue("b")}}))));
    // One ID in the set but two callbacks: the second blob adds B to the record and keeps A from
    // the first.
    EXPECT_EQ(merge(message), (std::set<double>{3.0}));
    EXPECT_EQ(keys(3.0), (std::vector<std::string>{"A", "B", "ID"}));
    EXPECT_EQ(reset, (std::vector<double>{3.0, 3.0}));
}

TEST_F(CharacterRecordsTest, BrokenBlobsAreLoggedAndSkipped)
{
    // Each value fails at a different point: not a bag, cut off after 9 bytes, a bag without a
    // usable numeric ID, or not text at all.
    const std::vector<std::pair<std::string, PropertyValue>> broken = {
        {"no bag", PropertyValue(std::string("XX\x01"))},
        {"empty text", PropertyValue(std::string())},
        {"truncated", PropertyValue(blobText(bag({{"ID", PropertyValue(4.0)}})).substr(0, 9))},
        {"no ID", PropertyValue(blobText(bag({{"Name", PropertyValue("n")}})))},
        {"ID as text", PropertyValue(blobText(bag({{"ID", PropertyValue("4")}})))},
        {"blob as number", PropertyValue(4.0)},
    };
    for (const auto& [what, value] : broken) {
        SCOPED_TRACE(what);
        records.clear();
        log.clear();
        DynamicProperty message;
        message.set("0", PropertyValue(202));
        message.set("1", PropertyValue(blobText(bag({{"ID", PropertyValue(1.0)}}))));
        message.set("2", value);
        // A good blob after the broken one shows that a bad value is skipped, whereas a missing
        // number ends the reading.
        message.set("3", PropertyValue(blobText(bag({{"ID", PropertyValue(3.0)}}))));
        EXPECT_EQ(merge(message), (std::set<double>{1.0, 3.0}));
        // Exactly one line for each broken blob, naming the message and the blob's key.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("dropped message 202"), std::string::npos) << log[0];
        EXPECT_NE(log[0].find("blob \"2\""), std::string::npos) << log[0];
    }
}

TEST_F(CharacterRecordsTest, DisplayOrderPutsTheListFirst)
{
    for (double id : {1.0, 3.0, 5.0, 7.0}) {
        records[id] = bag({{"ID", PropertyValue(id)}});
    }
    struct Case {
        std::string list;
        std::vector<std::string> order;
    };
    // Each element is written as its length, a bar, its text and a bar: "5|flt:7|" holds the five
    // characters of "flt:7", and "flt:100" needs 7. The listed IDs come first in list order and
    // the remaining records follow by ID, so 7, 3 is completed by 1, 5.
    const std::vector<Case> cases = {
        {"VEC:5|flt:7|5|flt:3|", {"7", "3", "1", "5"}},
        // Elements as integers and texts name the same characters; an unknown one keeps its place.
        {"VEC:5|int:3|7|flt:100|8|str:MQ==|", {"3", "100", "1", "5", "7"}},
        {"VEC:", {"1", "3", "5", "7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<std::string> order;
        for (const PropertyValue& value : CharacterRecords::displayOrder(c.list, records)) {
            // The returned values keep the type they had in the list, so integers, texts and
            // numbers are each read in their own way before the comparison.
            order.push_back(value.type() == 3   ? value.getString()
                            : value.type() == 1 ? std::to_string(value.getInteger())
                                                : CharacterRecords::idText(value.getDouble()));
        }
        EXPECT_EQ(order, c.order);
    }
    EXPECT_THROW(CharacterRecords::displayOrder("7,3", records), std::exception);
    // The second element claims 99 characters but none follow. Such a list throws instead of
    // giving a partial order, so callers have to be ready for an exception.
    EXPECT_THROW(CharacterRecords::displayOrder("VEC:5|flt:7|99|", records), std::exception);
}

TEST(CharacterIdText, WritesWholeNumbersWithoutFraction)
{
    EXPECT_EQ(CharacterRecords::idText(12345.0), "12345");
    EXPECT_EQ(CharacterRecords::idText(0.5), "0.5");
    // Fractions are written with 17 significant digits, enough to read back the same double, so
    // 0.1 shows its tail.
    EXPECT_EQ(CharacterRecords::idText(0.1), "0.10000000000000001");
    // An empty value counts as 0. A text value is compared as text, so "7.0" differs from "7" even
    // though the numbers are equal.
    EXPECT_TRUE(CharacterRecords::valueEqualsText(PropertyValue(), "0"));
    EXPECT_TRUE(CharacterRecords::valueEqualsText(PropertyValue(Integer(-4)), "-4"));
    EXPECT_FALSE(CharacterRecords::valueEqualsText(PropertyValue("7.0"), "7"));
}

} // namespace
