#include "DynamicProperty.h"
#include "Marshaling.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>
#include <vector>

namespace {

// A numeric punctuation that groups every three digits with "." and writes "," as the
// decimal point, as many of the players' languages do.
class GroupingPunct : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Installs such a locale for the C++ library, and the first comma-decimal C locale the
// machine has for the C library, the way start-up switches to the user's language.
class BagUnderUserLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        mSavedCpp = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
        const char* saved = std::setlocale(LC_ALL, nullptr);
        mSavedC = saved ? saved : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
            if (std::setlocale(LC_ALL, name)) {
                mCLocale = name;
                break;
            }
        }
    }
    void TearDown() override
    {
        std::locale::global(mSavedCpp);
        std::setlocale(LC_ALL, mSavedC.c_str());
    }

    std::locale mSavedCpp;
    std::string mSavedC;
    std::string mCLocale;
};

} // namespace

TEST_F(BagUnderUserLocale, TextFormsIgnoreTheProcessLocale)
{
    RecordProperty("c_locale", mCLocale.empty() ? "none installed" : mCLocale);

    EXPECT_EQ("1234567", intToString(1234567u));

    DynamicProperty bag;
    bag.set("i", PropertyValue(Integer(1234567)));
    bag.set("f", PropertyValue(1234.5));
    bag.set("s", PropertyValue(std::string(1200, 'x'))); // its text is 1604 bytes long
    std::string text;
    bag.marshaling(text);
    EXPECT_EQ("DP:f|10|flt:1234.5|i|11|int:1234567|s|1604|str:", text.substr(0, 47));

    DynamicProperty back;
    back.unmarshaling(text);
    EXPECT_EQ(1234567, back.get("i").getInteger());
    EXPECT_EQ(1234.5, back.get("f").getDouble());
    EXPECT_EQ(std::string(1200, 'x'), back.get("s").getString());

    EXPECT_EQ("1234567", PropertyValue(Integer(1234567)).marshaling2HumanRead());
    EXPECT_EQ("1234.5", PropertyValue(1234.5).marshaling2HumanRead());
    // Ordering's textual fallback writes plain numbers too: "1234567" < "a".
    EXPECT_TRUE(PropertyValue(Integer(1234567)) < PropertyValue("a"));
    EXPECT_TRUE(PropertyValue("1,5") < PropertyValue(1.5)) << "\"1,5\" must not read as 1.5";

    std::vector<PropertyValue> vec{PropertyValue(std::string(1000, 'y'))};
    marshal(vec, text);
    EXPECT_EQ("VEC:1340|", text.substr(0, 9));
    std::vector<PropertyValue> vecBack;
    unmarshal(text, vecBack);
    ASSERT_EQ(1u, vecBack.size());
    EXPECT_EQ(std::string(1000, 'y'), vecBack[0].getString());

    // A grouped or comma number is not read as a number in any locale.
    for (const char* bad : {"DP:k|1.604|str:|", "DP:k|7|flt:1,5|"}) {
        EXPECT_TRUE(failsBadCast([&] {
            DynamicProperty d;
            d.unmarshaling(bad);
        })) << bad;
    }
}
