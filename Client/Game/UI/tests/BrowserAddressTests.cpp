// Which addresses count as the passport's payment pages (parsed, never pattern-matched), which
// go to the player's browser, and the passport's page addresses.
#include "BrowserAddress.h"

#include <gtest/gtest.h>

namespace {

TEST(PaymentAddress, OnlyWebAddressesOnThePassportHostUnderPayAreDiverted)
{
    struct Case {
        const char* address;
        bool payment;
    };
    const Case cases[] = {
        {"https://passport.test/pay/x", true},
        {"http://passport.test/pay", true},
        {"HTTPS://Passport.Test:8443/payment?id=1", true},
        {"https://passport.test/pay#top", true},
        // Look-alikes: the host and "/pay" only appear in the query, the user name or a
        // longer host name.
        {"http://evil/a?b=://passport.test/pay", false},
        {"http://evil/pay?x=http://passport.test/pay", false},
        {"https://passport.test@evil/pay", false},
        {"https://user@passport.test/pay", false},
        {"https://passport.test.evil/pay", false},
        {"https://evil.passport.test/pay", false},
        {"https://passport.test:x/pay", false},
        // Other schemes never leave the game.
        {"ftp://passport.test/pay", false},
        {"javascript://passport.test/pay", false},
        {"file://passport.test/pay", false},
        {"httpx://passport.test/pay", false},
        // The path itself must begin with "/pay", in that case.
        {"https://passport.test/Pay", false},
        {"https://passport.test/x/pay", false},
        {"https://passport.test?/pay", false},
        {"https://passport.test", false},
        {"https://passport.test\\pay", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPaymentAddress(c.address, "passport.test"), c.payment) << c.address;
    }
    // A passport host with its port matches that port only; no host matches nothing.
    EXPECT_TRUE(isPaymentAddress("https://127.0.0.1:8443/pay", "127.0.0.1:8443"));
    EXPECT_TRUE(isPaymentAddress("https://127.0.0.1:8443/pay", "127.0.0.1"));
    EXPECT_FALSE(isPaymentAddress("https://127.0.0.1:9000/pay", "127.0.0.1:8443"));
    EXPECT_FALSE(isPaymentAddress("https://passport.test/pay", ""));
}

TEST(WebAddress, OnlyHttpAndHttpsWithAHostGoToThePlayersBrowser)
{
    struct Case {
        const char* address;
        bool web;
    };
    const Case cases[] = {
        {"http://shop.test/setup.exe", true},
        {"HTTPS://shop.test", true},
        {"https://127.0.0.1:8443/a?b", true},
        {"ftp://shop.test/setup.exe", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/plain,x", false},
        {"blob:https://shop.test/1", false},
        {"https:///etc/passwd", false},
        {"https://", false},
        {"http:shop.test", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isWebAddress(c.address), c.web) << c.address;
    }
}

TEST(PassportAddress, TheSettingsSchemeIsHttpsUnlessPlainHttp)
{
    EXPECT_EQ(passportUrl("https", "127.0.0.1:8443", "/cas/login"), "https://127.0.0.1:8443/cas/login");
    EXPECT_EQ(passportUrl("http", "pp.test", "/users/find_pass"), "http://pp.test/users/find_pass");
    EXPECT_EQ(passportUrl("ftp", "pp.test", "/cas/login"), "https://pp.test/cas/login");
}

} // namespace
