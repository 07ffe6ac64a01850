// The store's rules without the display: what the page is told for the server's lists, the
// link the page asks for, and the addresses the store hands on or refuses.
#include "StoreRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Calls the StoreRules functions directly with hand-made messages and strings and compares the
// results, with no window, server or browser involved. For the item list, addItem() fills in the
// numbered fields of one entry and summary() shortens the returned calls to strings, so order and
// flags can be compared in one step. The remaining tests check the class list, link joining, pay
// addresses, percent encoding and the addresses a new window may open, mostly from tables of input
// and expected output. The tests share no state.
void addItem(DynamicProperty& message, int n, const std::string& tag, bool limited = false)
{
    const std::string i = std::to_string(n);
    // Each value repeats its own key, so "ld2" in a result tells both the field and the item it
    // came from.
    for (const char* text : {"li", "ln", "ld", "lp", "lu", "lm"}) {
        message.set(text + i, PropertyValue(std::string(text) + i));
    }
    // Set even when empty: an empty tag means an untagged item, while a missing one is a fault.
    message.set("ls" + i, PropertyValue(tag));
    if (limited) {
        // The value is 0 and the item still comes out flagged, so it is the field's presence that
        // counts.
        message.set("lt" + i, PropertyValue(0));
    }
}

// The functions called, and for "addItem" the item's id and flag: "addItem:li2:true".
std::vector<std::string> summary(const Json::Value& calls)
{
    std::vector<std::string> out;
    for (const Json::Value& call : calls) {
        // A call is an array of the function's name and its argument array; for addItem, argument
        // 0 is the id and argument 7 the flag.
        std::string line = call[0].asString();
        if (line == "addItem") {
            line += ":" + call[1][0].asString() + (call[1][7].asBool() ? ":true" : ":false");
        }
        out.push_back(line);
    }
    return out;
}

TEST(StoreItemList, TaggedItemsReachThePageFirstEachGroupInIndexOrder)
{
    DynamicProperty message;
    message.set("0", PropertyValue(703));
    addItem(message, 1, "");
    addItem(message, 2, "HOT", true);
    addItem(message, 3, "");
    addItem(message, 4, "NEW");
    // Item 6 is past the gap: the list ends at the first missing "li".
    addItem(message, 6, "X");
    std::string fault;
    const Json::Value calls = StoreRules::itemListCalls(message, fault);
    EXPECT_EQ(fault, "");
    // Items 2 and 4 carry tags and go first, then 1 and 3. Index 5 is missing, so 6 is not
    // reached. The reset comes before the items and the tab selection after them.
    EXPECT_EQ(summary(calls),
              (std::vector<std::string>{"resetItem", "addItem:li2:true", "addItem:li4:false",
                                        "addItem:li1:false", "addItem:li3:false", "select_tab"}));
    // The seven texts in the page's order, then the flag.
    const Json::Value& first = calls[1][1];
    // calls[0] is the reset, so this is the first item sent, number 2.
    ASSERT_EQ(first.size(), 8u);
    const char* order[] = {"li2", "ln2", "ld2", "lp2", "lu2", "lm2", "HOT"};
    for (Json::ArrayIndex i = 0; i < 7; ++i) {
        EXPECT_EQ(first[i].asString(), order[i]);
    }

    // A message without items is a valid empty list: the page is still reset, unlike after a
    // fault, when it gets no calls.
    DynamicProperty empty;
    EXPECT_EQ(summary(StoreRules::itemListCalls(empty, fault)),
              (std::vector<std::string>{"resetItem", "select_tab"}));
    EXPECT_EQ(fault, "");
}

TEST(StoreItemList, AnItemLackingATextOrWithANumberInsteadTellsThePageNothing)
{
    struct Case {
        const char* key;
        bool remove;
        const char* fault;
    };
    // No case removes an "li" field, because its absence ends the list and is not a fault.
    const Case cases[] = {
        {"ld2", true, "field \"ld2\" is missing"},
        {"ls3", true, "field \"ls3\" is missing"},
        {"lm1", false, "field \"lm1\" is not str"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        DynamicProperty message;
        for (int n = 1; n <= 3; ++n) {
            addItem(message, n, n == 2 ? "HOT" : "");
        }
        if (c.remove) {
            message.remove(c.key);
        } else {
            message.set(c.key, PropertyValue(5.0));
        }
        std::string fault;
        const Json::Value calls = StoreRules::itemListCalls(message, fault);
        EXPECT_EQ(fault, c.fault);
        EXPECT_TRUE(calls.isArray());
        // Not even the reset is returned, so one bad item holds back the good ones too and the
        // page is left as it was.
        EXPECT_EQ(calls.size(), 0u);
    }
}

TEST(StoreClassList, TheTextsRunToTheFirstMissingIndex)
{
    DynamicProperty message;
    message.set("0", PropertyValue(701));
    message.set("l1", PropertyValue("Weapons"));
    message.set("l2", PropertyValue("Armour"));
    // Index 3 is missing, so this text is not read.
    message.set("l4", PropertyValue("Potions"));
    message.set("select", PropertyValue(2.0));
    Json::Value texts = StoreRules::classList(message);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].asString(), "Weapons");
    EXPECT_EQ(texts[1].asString(), "Armour");

    // A malformed byte becomes U+FFFD: the browser refuses a call with invalid text whole.
    message.set("l2", PropertyValue(std::string("Ar\xFFmour")));
    EXPECT_EQ(StoreRules::classList(message)[1].asString(), "Ar\xEF\xBF\xBDmour");
    // A number ends this list just as a missing text does, leaving "Weapons" alone, where the item
    // list would be rejected whole.
    message.set("l2", PropertyValue(3.0));
    EXPECT_EQ(StoreRules::classList(message).size(), 1u);
    // Without texts the result is an empty array and not null.
    EXPECT_TRUE(StoreRules::classList(DynamicProperty()).isArray());
    EXPECT_EQ(StoreRules::classList(DynamicProperty()).size(), 0u);
}

TEST(StoreLink, TheRootGetsOneSlashUnlessItEndsInOne)
{
    struct Case {
        const char* root;
        const char* path;
        const char* link;
    };
    // A root with no slash of either kind is joined as it stands, so "res" and "a.png" give
    // "resa.png". A root ending in a slash or backslash gets no second one. The last case shows
    // that the slash is added even before an empty path.
    const Case cases[] = {
        {"http://127.0.0.1/res", "img/a.png", "http://127.0.0.1/res/img/a.png"},
        {"http://127.0.0.1/res/", "img/a.png", "http://127.0.0.1/res/img/a.png"},
        {"C:\\res\\", "a.png", "C:\\res\\a.png"},
        {"res", "a.png", "resa.png"},
        {"", "a.png", "a.png"},
        {"http://127.0.0.1/res/x", "", "http://127.0.0.1/res/x/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StoreRules::resourceLink(c.root, c.path), c.link) << c.root << " + " << c.path;
    }
}

TEST(StorePayPage, TheAccountNameIsEncodedAndOnlyWebAddressesOpen)
{
    // Encoding works on bytes, so the accented letter, two bytes in UTF-8, becomes %C3%A9.
    EXPECT_EQ(StoreRules::percentEncode("a b&c=d/é~_.-"), "a%20b%26c%3Dd%2F%C3%A9~_.-");
    struct Case {
        const char* configured;
        const char* host;
        const char* account;
        const char* opened;
    };
    // A configured address wins and is returned unchanged, without the account added. Only an
    // empty one gives the default built from the host, where encoding keeps "a&uid=b#x" a single
    // value: a%26uid%3Db%23x. A refused address gives an empty result and does not fall back to
    // the default, even though a host is present. The scheme matches in either case, and an
    // address with no host is refused.
    const Case cases[] = {
        {"", "pay.example.test", "ann", "https://pay.example.test/pay?game=qor&uid=ann"},
        {"", "pay.example.test", "a&uid=b#x", "https://pay.example.test/pay?game=qor&uid=a%26uid%3Db%23x"},
        {"http://127.0.0.1:8/pay?x=1", "pay.example.test", "ann", "http://127.0.0.1:8/pay?x=1"},
        {"HTTPS://shop.test/p", "", "ann", "HTTPS://shop.test/p"},
        {"file:///bin/sh", "pay.example.test", "ann", ""},
        {"javascript:alert(1)", "pay.example.test", "ann", ""},
        {"/usr/bin/xterm", "pay.example.test", "ann", ""},
        {"https:///nohost", "pay.example.test", "ann", ""},
        // Without a host of the account site there is no default address to open.
        {"", "", "ann", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StoreRules::payAddress(c.configured, c.host, c.account), c.opened) << c.configured;
    }
}

TEST(StoreNewWindow, OnlyWebAndTheGamesOwnPagesOpen)
{
    struct Case {
        const char* address;
        bool opens;
    };
    // Only the listed beginnings open: the two web schemes, and "asset" with one of the two named
    // hosts. Everything else is refused, the empty address included.
    const Case cases[] = {
        {"http://127.0.0.1/a", true},
        {"https://shop.test/b?c", true},
        {"asset://kest_resource/help.html", true},
        {"asset://web_cache/x.html", true},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"asset://other/x", false},
        {"javascript:document.title='x'", false},
        {"data:text/html,<b>x</b>", false},
        {"chrome://settings", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StoreRules::mayOpenNewWindow(c.address), c.opens) << c.address;
    }
}

// The game's own pages are known by how their address begins; the same text anywhere else
// in an address makes it none of them.
TEST(StoreNewWindow, AnOwnPagesBeginningElsewhereInTheAddressOpensNothing)
{
    const char* const refused[] = {
        "file:///etc/passwd#asset://web_cache/",
        "file:///etc/passwd#asset://kest_resource/help.html",
        "file:///etc/passwd?asset://web_cache/x.html",
        "file:///etc/passwd?next=asset://kest_resource/",
        "file://asset://web_cache/@/etc/passwd",
        "javascript:alert(1)//@asset://kest_resource/",
        "chrome://settings@asset://web_cache/",
        "data:text/html,<b>x</b>#asset://web_cache/",
        "xasset://web_cache/x.html",
        " file:///etc/passwd asset://web_cache/",
        "file:///etc/passwd#ASSET://WEB_CACHE/",
        "ASSET://WEB_CACHE/x.html",
        "Asset://kest_resource/help.html",
        "asset://WEB_CACHE/x.html",
        "asset://web_cache",
    };
    for (const char* address : refused) {
        EXPECT_FALSE(StoreRules::mayOpenNewWindow(address)) << address;
    }
}

TEST(StorePayPage, EveryByteOutsideTheUnreservedOnesIsTwoHexDigits)
{
    struct Case {
        // A std::string keeps its length, so the cases can hold zero bytes.
        std::string text;
        const char* encoded;
    };
    // 0x0F and 0x10 straddle the point where a leading zero is needed. 0x80 and 0xFF are negative
    // where char is signed and must still give two digits, "%FF" and not a sign-extended number.
    // The percent sign is encoded as well, so text that is already encoded would be encoded again.
    const Case cases[] = {
        {std::string(1, '\0'), "%00"},
        {"\x01", "%01"},
        {"\t", "%09"},
        {"\x0F", "%0F"},
        {"\x10", "%10"},
        {"\x7F", "%7F"},
        {"\x80", "%80"},
        {"\xFF", "%FF"},
        {" ", "%20"},
        {"%", "%25"},
        // A byte that ends the text in C does not end it here.
        {std::string("a\0b", 3), "a%00b"},
        {"a\tb\nc", "a%09b%0Ac"},
        {"AZaz09-._~", "AZaz09-._~"},
    };
    for (const Case& c : cases) {
        // PrintToString escapes unprintable bytes, so a failing case can be read in the output.
        EXPECT_EQ(StoreRules::percentEncode(c.text), c.encoded) << testing::PrintToString(c.text);
    }
}

} // namespace
