// The login and role screens' decisions without a window: the agreement, the sign-on's
// cookie, the queue text, the keep-alive, the role list, its pages, the default
// equipment and the word lists.
#include "LoginRules.h"

#include "KestUtil.h"
#include "Marshaling.h"
#include "WireForms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace LoginRules;
using namespace WireForms;

// Packs one role the way the list message carries it, as a marshalled bag inside a string value.
// The value types count as much as the keys: Level goes as an integer here, and a bag whose Level
// is text is refused in BadRolesAreSkippedAndNamed.
std::string role(const std::string& name, std::int64_t level, double id, std::int64_t deleteDate = 0,
                 const std::string& notice = "")
{
    return WireForms::bag({{"DeleteDate", intValue(deleteDate)},
                           {"Level", intValue(level)},
                           {"Message", strValue(notice)},
                           {"Name", strValue(name)},
                           {"RoleID", fltValue(id)}});
}

TEST(Agreement, TextWithAndWithoutByteOrderMarkAndItsDigest)
{
    // The literal is split after the mark because a hex escape takes as many hex digits as follow,
    // and the A would be read as part of it. The length 6 is given because the text holds zero
    // bytes, at which a plain C string would end.
    const std::string marked("\xFF\xFE"
                             "A\0g\0",
                             6);
    // Five bytes make two whole UTF-16 units, A and g, and one byte left over.
    const std::string bare("A\0g\0!", 5);
    const Agreement a = readAgreement(marked);
    const Agreement b = readAgreement(bare);
    EXPECT_EQ(a.text, L"Ag");
    EXPECT_EQ(b.text, L"Ag"); // the odd last byte is no unit
    unsigned char expected[16];
    Kest::md5Digest(marked.data(), marked.size(), expected);
    EXPECT_EQ(0, std::memcmp(a.digest.data(), expected, 16)); // the mark is part of the digest
    // Both inputs read as the same text, yet their digests differ: the digest is taken over the
    // raw bytes and not over the decoded characters.
    EXPECT_NE(a.digest, b.digest);
    // A surrogate pair is one character.
    EXPECT_EQ(readAgreement(std::string("\x3D\xD8\x00\xDE", 4)).text,
              std::wstring(1, static_cast<wchar_t>(0x1F600)));
}

TEST(Agreement, AcceptedOnlyForTheSixteenBytesOfThisFile)
{
    // The pieces stay apart so that the digit is not drawn into the escape before it: written
    // together, a zero escape followed by 2 would be the single octal character 2.
    const Agreement current = readAgreement(std::string("\xFF\xFE"
                                                        "v\0"
                                                        "2\0",
                                                        6));
    const Agreement earlier = readAgreement(std::string("\xFF\xFE"
                                                        "v\0"
                                                        "1\0",
                                                        6));
    // The raw 16 bytes, the same form in which the client's LicenceAccept setting keeps an
    // accepted agreement.
    const std::string stored = digestBytes(current.digest);
    ASSERT_EQ(stored.size(), 16u);
    // Besides a digest of other content, wrong lengths are refused: 15 bytes that are a true
    // prefix, 17 bytes that begin with the right 16, and nothing at all, which is the state before
    // the first acceptance.
    struct Case {
        std::string stored;
        bool accepted;
    } cases[] = {
        {stored, true},
        {digestBytes(earlier.digest), false}, // the file changed since
        {stored.substr(0, 15), false},
        {stored + "x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // On failure the length is printed, since the stored value is raw bytes and not readable
        // text.
        EXPECT_EQ(agreementAccepted(c.stored, current.digest), c.accepted) << c.stored.size();
    }
}

TEST(SignOn, SpacesCookieAndAddresses)
{
    // Spaces inside the name go too, so this is more than trimming the ends.
    EXPECT_EQ(stripSpaces(" a b "), "ab");
    EXPECT_EQ(stripSpaces("   "), "");
    // The cookie is put together from the Cookie1 fields alone; the ticket in the same answer does
    // not enter its text.
    const Cookie cookie = ticketCookie({{"Ticket", "ST-1"},
                                        {"Cookie1KeyName", "CASTGC"},
                                        {"Cookie1KeyValue", "TGT-9"},
                                        {"Cookie1Domain", "127.0.0.1"},
                                        {"Cookie1Path", "/"},
                                        {"Cookie1HttpOnly", "TRUE"}});
    EXPECT_EQ(cookie.text, "CASTGC=TGT-9; domain=127.0.0.1; path=/");
    EXPECT_TRUE(cookie.httpOnly);
    // Missing fields count as empty while the separators stay, and the flag is set by the exact
    // word TRUE: lower case leaves it off.
    const Cookie bare = ticketCookie({{"Cookie1HttpOnly", "true"}});
    EXPECT_EQ(bare.text, "=; domain=; path=");
    EXPECT_FALSE(bare.httpOnly);
    // The second argument adds the plain address after the secure one. The comparison is of whole
    // vectors, so the order is checked as well.
    EXPECT_EQ(cookieUrls("pp.test", false), std::vector<std::string>{"https://pp.test"});
    EXPECT_EQ(cookieUrls("pp.test", true), (std::vector<std::string>{"https://pp.test", "http://pp.test"}));
}

TEST(SignOn, PassportPagesOfTheRegisterAndFindPasswordButtons)
{
    struct Case {
        std::string scheme;
        std::string server;
        std::string registerPage;
        std::string findPassword;
    };
    const Case cases[] = {
        {"https", "pp.test", "https://pp.test/cas/login?service=http%3A%2F%2Fpp.test%2F&openreg=1",
         "http://pp.test/users/find_pass"},
        // A port stays in both addresses and is escaped in the service.
        {"https", "127.0.0.1:8443",
         "https://127.0.0.1:8443/cas/login?service=http%3A%2F%2F127.0.0.1%3A8443%2F&openreg=1",
         "http://127.0.0.1:8443/users/find_pass"},
        // Registration follows the sign-on's scheme; password recovery is always plain.
        {"http", "pp.test", "http://pp.test/cas/login?service=http%3A%2F%2Fpp.test%2F&openreg=1",
         "http://pp.test/users/find_pass"},
        // Characters that would end or split the query are escaped in the service.
        {"https", "a&b=c", "https://a&b=c/cas/login?service=http%3A%2F%2Fa%26b%3Dc%2F&openreg=1",
         "http://a&b=c/users/find_pass"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registerPageUrl(c.scheme, c.server), c.registerPage) << c.server;
        EXPECT_EQ(findPasswordUrl(c.server), c.findPassword) << c.server;
    }
}

TEST(ServerMessages, QueueTextCloseReasonAndKeepAlive)
{
    // The position arrives as a double. Whole numbers are shown without a decimal part, but a
    // fraction is kept and not rounded away.
    EXPECT_EQ(queuePositionText(3.0), "3");
    EXPECT_EQ(queuePositionText(12345.0), "12345");
    EXPECT_EQ(queuePositionText(2.5), "2.5");
    // Letters become capitals, and the space and the colon each become an underscore. The colon
    // and the space after it therefore give two in a row, which a text id must match exactly.
    EXPECT_EQ(closeReasonTextId("connection reset: by peer"), "CONNECTION_RESET__BY_PEER");
    EXPECT_EQ(closeReasonTextId(""), "");

    KeepAlive keepAlive;
    EXPECT_TRUE(keepAlive.due(0)); // the first tick always sends
    keepAlive.markSent(1000);
    // The interval is 50000 and its end is included: sent at 1000, the next is not due at 50999
    // but is due at 51000.
    EXPECT_FALSE(keepAlive.due(1000 + 49999));
    EXPECT_TRUE(keepAlive.due(1000 + 50000));
    keepAlive.markSent(100000);
    EXPECT_FALSE(keepAlive.due(100000 + 5000));
}

TEST(RoleList, ByteOrderOfKeysAndNumbersApartFromPositions)
{
    // The keys are set in neither numeric nor byte order, so the order of the result has to come
    // from the keys themselves.
    DynamicProperty message;
    message.set("Role5", PropertyValue(role("Five", 12, 5005.0, 0, "hi")));
    message.set("Role2", PropertyValue(role("Two", 30, 5002.0, 1700000000)));
    message.set("Role10", PropertyValue(role("Ten", 1, 5010.0)));
    message.set("Role7", PropertyValue(std::string())); // an empty slot of the server
    message.set("RealmName", PropertyValue(std::string("Demo")));
    std::vector<std::string> problems;
    const std::vector<RoleEntry> roles = readRoleList(message, &problems);
    // The empty slot and the key that is no role are passed over silently; neither counts as a
    // problem.
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(roles.size(), 3u);
    // "Role10" < "Role2" < "Role5" byte by byte.
    EXPECT_EQ(roles[0].number, 10);
    // The number comes from the key and the position from the sorting: this role has number 2 at
    // position 1. Joining sends the number to the server, while LastLoginRole keeps the position,
    // so the two must not be exchanged.
    EXPECT_EQ(roles[1].number, 2);
    EXPECT_EQ(roles[1].name, "Two");
    EXPECT_EQ(roles[1].level, 30);
    // A DeleteDate other than 0 marks the role as waiting for deletion; the role stays in the
    // list.
    EXPECT_TRUE(roles[1].pendingDelete);
    EXPECT_EQ(roles[2].number, 5);
    EXPECT_DOUBLE_EQ(roles[2].roleId, 5005.0);
    EXPECT_EQ(roles[2].notice, "hi");
    EXPECT_FALSE(roles[2].pendingDelete);
}

TEST(RoleList, BadRolesAreSkippedAndNamed)
{
    // The first three have a bad key: no number, a negative one, and one beyond a 32-bit integer.
    // The rest have a good key and a bad value: not a string, bytes that do not read as a bag, a
    // bag without Level, and a bag whose Level has the wrong type.
    struct Case {
        const char* key;
        PropertyValue value;
    } cases[] = {
        {"RoleX", PropertyValue(role("X", 1, 1.0))},
        {"Role-1", PropertyValue(role("X", 1, 1.0))},
        {"Role99999999999", PropertyValue(role("X", 1, 1.0))},
        {"Role3", PropertyValue(3)},
        {"Role4", PropertyValue(std::string("garbage"))},
        {"Role6", PropertyValue(std::string("DP\x05Na"))},
        {"Role8", PropertyValue(WireForms::bag({{"Name", strValue("NoLevel")}, {"RoleID", fltValue(1.0)}}))},
        {"Role9", PropertyValue(WireForms::bag(
                      {{"Level", strValue("high")}, {"Name", strValue("x")}, {"RoleID", fltValue(1.0)}}))},
    };
    for (const Case& c : cases) {
        DynamicProperty message;
        message.set(c.key, c.value);
        // A good role stands beside each bad one, to show that one bad entry costs neither the
        // list nor its neighbours.
        message.set("Role1", PropertyValue(role("Good", 2, 7.0)));
        std::vector<std::string> problems;
        const std::vector<RoleEntry> roles = readRoleList(message, &problems);
        ASSERT_EQ(roles.size(), 1u) << c.key;
        EXPECT_EQ(roles[0].name, "Good") << c.key;
        ASSERT_EQ(problems.size(), 1u) << c.key;
        // The report must begin with the key and a colon. For RoleX the first 6 characters are
        // compared, so the wording after them is free to change.
        EXPECT_EQ(problems[0].compare(0, std::strlen(c.key) + 1, std::string(c.key) + ":"), 0) << problems[0];
    }
}

TEST(RoleList, ChannelCountIsCapped)
{
    // Fractions are cut off, not rounded, so 3.9 gives 3 and 0.5 gives none. The count comes from
    // the server as a double, and converting 1e12 straight to int would be undefined, so the cap
    // has to apply before the conversion.
    struct Case {
        double offered;
        int shown;
    } cases[] = {{0.0, 0}, {-3.0, 0}, {0.5, 0}, {1.0, 1}, {3.9, 3}, {64.0, 64}, {1e12, kMaxChannels}};
    for (const Case& c : cases) {
        EXPECT_EQ(channelCount(c.offered), c.shown) << c.offered;
    }
    // NaN fails every ordered comparison, so a range check made of such comparisons can let it
    // through to the integer conversion.
    EXPECT_EQ(channelCount(std::nan("")), 0);
}

TEST(RoleList, PagesOfThree)
{
    // lastLoginRole is a position from 0 and a page holds three. With 8 roles and position 4 the
    // page is 4 / 3 = 1; up is on because page 0 precedes it, and down because 6 roles are used up
    // and 8 exist. With 6 roles the same page is the last.
    struct Case {
        int roles;
        int lastLoginRole;
        int page;
        bool up;
        bool down;
    } cases[] = {
        {1, 0, 0, false, false}, {3, 2, 0, false, false}, {4, 0, 0, false, true}, {4, 3, 1, true, false},
        {8, 7, 2, true, false},  {8, 4, 1, true, true},   {9, 8, 2, true, false}, {9, 5, 1, true, true},
        {9, 9, 0, false, true}, // past the end: nothing selected, page 0
        {6, 4, 1, true, false},  {0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        // The position comes first and the count second, the reverse of the table above. Both are
        // int, so the compiler would not notice a swap.
        const PageState state = pageFor(c.lastLoginRole, c.roles);
        EXPECT_EQ(state.page, c.page) << c.roles << " roles, last " << c.lastLoginRole;
        EXPECT_EQ(state.upEnabled, c.up) << c.roles << " roles, last " << c.lastLoginRole;
        EXPECT_EQ(state.downEnabled, c.down) << c.roles << " roles, last " << c.lastLoginRole;
    }
}

// ---- default equipment --------------------------------------------------------------------------

std::string equipmentTable(const std::string& hairItems)
{
    // The hairstyles are themselves a marshalled map, stored as a string within this map.
    return binaryMap({{strValue("Motherboard"), strValue("body01")},
                      {strValue("Head"), strValue("")},
                      {strValue("Weapon"), strValue("item7")},
                      {strValue("Hair"), strValue(hairItems)}});
}

// Takes each race's table as finished bytes and does not look into them, so that a test can put a
// broken one at a chosen place.
std::string defaultEquip(const std::string& deens, const std::string& zazor)
{
    std::map<PropertyValue, PropertyValue> races;
    races[PropertyValue("Deens")] = PropertyValue(deens);
    races[PropertyValue("Zazor")] = PropertyValue(zazor);
    std::string text;
    marshal(races, text);
    return text;
}

TEST(DefaultEquip, ThreeLevelsIndexedByRaceAndSex)
{
    const std::string twoHairs =
        binaryMap({{intValue(1), strValue("hairA")}, {intValue(2), strValue("hairB")}});
    const std::string oneHair = binaryMap({{intValue(1), strValue("hairC")}});
    const std::string deens = binaryMap({{strValue("Boy"), strValue(equipmentTable(twoHairs))},
                                         {strValue("Girl"), strValue(equipmentTable(oneHair))}});
    const std::string zazor = binaryMap({{strValue("Boy"), strValue(equipmentTable(oneHair))},
                                         {strValue("Girl"), strValue(equipmentTable(twoHairs))}});
    std::map<int, PropertyMap> tables;
    std::string why;
    ASSERT_TRUE(readDefaultEquip(defaultEquip(deens, zazor), tables, &why)) << why;
    ASSERT_EQ(tables.size(), 4u);
    // The counts 2, 1, 1, 2 show where each table landed: exchanging the two sexes, or the two
    // races, would give 1, 2, 2, 1.
    EXPECT_EQ(hairTable(tables[0]).size(), 2u);
    EXPECT_EQ(hairTable(tables[1]).size(), 1u);
    EXPECT_EQ(hairTable(tables[2]).size(), 1u);
    EXPECT_EQ(hairTable(tables[3]).size(), 2u);
    EXPECT_EQ(tables[0].at(PropertyValue("Weapon")).getString(), "item7");
    // Keys compare across types: the hairstyle under int 2 is found by the text "2".
    EXPECT_EQ(hairTable(tables[3]).at(PropertyValue("2")).getString(), "hairB");
}

TEST(DefaultEquip, ABrokenLevelLeavesTheTablesAsTheyWere)
{
    const std::string hairs = binaryMap({{intValue(1), strValue("hairA")}});
    const std::string good = binaryMap({{strValue("Boy"), strValue(equipmentTable(hairs))},
                                        {strValue("Girl"), strValue(equipmentTable(hairs))}});
    const std::string noGirl = binaryMap({{strValue("Boy"), strValue(equipmentTable(hairs))}});
    // The girl's table is a readable map that merely lacks the Hair entry, which is enough to
    // refuse the whole text.
    const std::string noHair =
        binaryMap({{strValue("Boy"), strValue(equipmentTable(hairs))},
                   {strValue("Girl"), strValue(binaryMap({{strValue("Head"), strValue("")}}))}});
    const std::string garbageTable = binaryMap(
        {{strValue("Boy"), strValue("MAP\x09")}, {strValue("Girl"), strValue(equipmentTable(hairs))}});
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"not a map", "garbage"},
        {"empty", ""},
        {"a race missing",
         [&] {
             // Built by hand because defaultEquip() writes both races every time.
             std::map<PropertyValue, PropertyValue> races;
             races[PropertyValue("Deens")] = PropertyValue(good);
             std::string text;
             marshal(races, text);
             return text;
         }()},
        {"a race not binary", defaultEquip("MAP:nonsense", good)},
        {"a sex missing", defaultEquip(good, noGirl)},
        {"no hairstyles", defaultEquip(noHair, good)},
        {"a table cut short", defaultEquip(good, garbageTable)},
    };
    for (const Case& c : cases) {
        std::map<int, PropertyMap> tables;
        // An entry from before the call, under an index that a successful read fills. In several
        // cases the first race is good and only the second is broken, so a reader that stored
        // tables as it went could already have replaced this one when it failed.
        tables[0][PropertyValue("Keep")] = PropertyValue("me");
        std::string why;
        EXPECT_FALSE(readDefaultEquip(c.text, tables, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        ASSERT_EQ(tables.size(), 1u) << c.what;
        EXPECT_EQ(tables[0].count(PropertyValue("Keep")), 1u) << c.what;
    }
}

TEST(DefaultEquip, HairWrapsWithinTheTable)
{
    // Hairstyles count from 1. Stepping below 1 goes to the last, so 0 of 3 gives 3, and stepping
    // past the end goes to the first, so 4 of 3 gives 1. A table without hairstyles gives 0, which
    // is no valid choice.
    struct Case {
        int hair;
        int count;
        int wrapped;
    } cases[] = {{0, 3, 3}, {1, 3, 1}, {3, 3, 3}, {4, 3, 1}, {2, 1, 1}, {0, 1, 1}, {1, 0, 0}, {5, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(wrapHair(c.hair, c.count), c.wrapped) << c.hair << " of " << c.count;
    }
}

TEST(WordList, LineEndsAndByteOrderMark)
{
    // The result expected of the first five cases, which differ only in line ends, blank lines and
    // the mark.
    const std::vector<std::string> three{"Swift", "Iron", "Storm"};
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> words;
    } cases[] = {
        {"LF", "Swift\nIron\nStorm\n", three},
        {"CR LF", "Swift\r\nIron\r\nStorm", three},
        {"CR", "Swift\rIron\rStorm\r", three},
        {"blank lines", "\n\nSwift\r\n\r\nIron\n\n\nStorm\n", three},
        {"byte-order mark", "\xEF\xBB\xBFSwift\nIron\nStorm", three},
        {"one word, no line end", "Lone", {"Lone"}},
        {"UTF-8 words", "\xE9\xA3\x8E\n\xE7\x81\xAB", {"\xE9\xA3\x8E", "\xE7\x81\xAB"}},
        {"empty", "", {}},
        {"mark alone", "\xEF\xBB\xBF", {}},
    };
    for (const Case& c : cases) {
        // Blank lines give no words, so it does not matter that CR LF holds two line-end
        // characters. Cutting at those bytes cannot split a UTF-8 character, whose bytes beyond
        // ASCII are all 0x80 or higher.
        EXPECT_EQ(splitWordList(c.bytes), c.words) << c.what;
    }
}

} // namespace
