// The social holders without a browser: the notifications of the service's page read into
// bags (the service's own forms, its edge cases and hostile input), the dispatch to the
// subscribers, the page's log line, the game's choice of holder and the sites it accepts,
// the waits between reloads, and the game-server relay on a real connection to the test
// game server playing its "sns-relay" script.
#include "Handler.h"
#include "LogCapture.h"
#include "MessageProcessor.h"
#include "NetworkThread.h"
#include "ServerScript.h"
#include "SnsHolder.h"
#include "SnsHolderChoice.h"
#include "SnsHolderGS.h"
#include "SnsMessages.h"
#include "SnsRules.h"
#include "TestGameServer.h"

#include <OgreLogManager.h>
#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>
#include <gtest/gtest.h>
#include <json/writer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

// The first origin is the service, which the page address is built from, and the second holds the
// pictures. They differ on purpose in scheme and host, so an avatar address built from the wrong
// one fails the comparison.
const SnsRules::Sites kSites{"http://127.0.0.1:8080", "https://img.qor.test"};

// A bag as one line: "key=value" in key order, integers marked "#".
std::string describe(const DynamicProperty& bag)
{
    // The type stays visible in the line: an integer 5 under last_login prints as "last_login=#5",
    // the text "5" as "last_login=5". A value of another type prints as "?", so it fails the
    // comparison instead of being quietly converted.
    std::string out;
    // The expected strings below rely on the bag iterating in key order, whatever order the parser
    // set the fields in.
    for (const auto& entry : bag) {
        out += out.empty() ? "" : ";";
        out += entry.first + "=";
        if (entry.second.type() == 1) {
            out += "#" + std::to_string(entry.second.getInteger());
        } else if (entry.second.type() == 3) {
            out += entry.second.getString();
        } else {
            out += "?";
        }
    }
    return out;
}

// Builds a notification in the service's three-element form. The payload goes in as a string, so a
// JSON payload is escaped inside the outer JSON and has to be read a second time: {"a":1} travels
// as "{\"a\":1}". That keeps the outer text valid even when the payload is broken, which the cases
// with bad payloads depend on.
std::string note(const std::string& casId, const std::string& payload, const std::string& kind)
{
    Json::Value message(Json::arrayValue);
    message.append(casId);
    message.append(payload);
    message.append(kind);
    Json::Value root(Json::objectValue);
    root["Message"] = message;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, root);
}

// What a notification text becomes: its bag, or "dropped".
std::string parsed(const std::string& json)
{
    // Bag and reason are new for each text, so nothing left from an earlier case can show up in
    // the description.
    DynamicProperty bag;
    std::string why;
    if (!SnsRules::parseNotification(json, kSites, bag, why)) {
        // A refusal has to give a reason, because the holders write it to the log. This check
        // therefore runs for each dropped case in the tables.
        EXPECT_FALSE(why.empty());
        return "dropped";
    }
    return describe(bag);
}

// The kind decides how the payload is read and which data_type the bag gets: "profile" and
// "request_friend" read it as JSON, "login_status" as pairs between bars, while "timeline" and
// "messages" take it as plain text and become "message" and "whisper".
TEST(SnsNotifications, TheServiceFormsAndTheirEdgeCasesBecomeBagsOrAreDropped)
{
    // The last log-in is quoted text, since the same value as a JSON number is refused.
    // 1700000000123 needs more than 32 bits, so a narrower conversion would show in the first row.
    const std::string profile = "{\"last_login\":\"1700000000123\",\"name\":\"Ann\",\"avatar\":\"abc\"}";
    struct Case {
        const char* what;
        std::string json;
        std::string bag;
    };
    // In a status payload each piece must be closed by a bar, and the pieces pair up as key and
    // value. "online|1|level|5|" has four closed pieces and gives online=1 and level=5; without
    // the last bar the 5 is not closed and the whole notification is dropped. "|x|" is an empty
    // key with the value x. Keys the parser sets itself, cas_id and data_type, may not come from
    // the payload.
    const Case cases[] = {
        {"profile", note("c1", profile, "profile"),
         "avatar=https://img.qor.test/asserts/abc/show_icon;cas_id=c1;data_type=profile;"
         "last_login=#1700000000123;nickname=Ann"},
        {"empty avatar: the default picture",
         note("c1", "{\"last_login\":\"5\",\"name\":\"Ann\",\"avatar\":\"\"}", "profile"),
         "avatar=https://img.qor.test/images/default_avatar.png;cas_id=c1;data_type=profile;last_login=#5;"
         "nickname=Ann"},
        {"an avatar stays one path segment",
         note("c1", "{\"last_login\":\"5\",\"name\":\"Ann\",\"avatar\":\"../x/y?z#w\"}", "profile"),
         "avatar=https://img.qor.test/asserts/..%2Fx%2Fy%3Fz%23w/show_icon;cas_id=c1;data_type=profile;"
         "last_login=#5;nickname=Ann"},
        {"an avatar of \"..\" is the default picture",
         note("c1", "{\"last_login\":\"5\",\"name\":\"Ann\",\"avatar\":\"..\"}", "profile"),
         "avatar=https://img.qor.test/images/default_avatar.png;cas_id=c1;data_type=profile;last_login=#5;"
         "nickname=Ann"},
        {"absent name and avatar read as empty", note("c1", "{\"last_login\":\"-7\"}", "profile"),
         "avatar=https://img.qor.test/images/default_avatar.png;cas_id=c1;data_type=profile;last_login=#-7;"
         "nickname="},
        {"the largest last log-in", note("c1", "{\"last_login\":\"9223372036854775807\"}", "profile"),
         "avatar=https://img.qor.test/images/default_avatar.png;cas_id=c1;data_type=profile;"
         "last_login=#9223372036854775807;nickname="},
        {"\"Message\" wins over \"message\"",
         "{\"message\":[\"lower\",\"x\",\"timeline\"],\"Message\":[\"upper\",\"y\",\"messages\"]}",
         "cas_id=upper;data_type=whisper;text=y"},
        {"\"message\" alone", "{\"message\":[\"lower\",\"x\",\"timeline\"]}",
         "cas_id=lower;data_type=message;text=x"},
        {"two elements: no kind", "{\"Message\":[\"c1\",\"x\"]}", "dropped"},
        {"status pairs", note("c1", "online|1|level|5|", "login_status"),
         "cas_id=c1;data_type=status;level=5;online=1"},
        {"status without the closing bar", note("c1", "online|1|level|5", "login_status"), "dropped"},
        {"empty status", note("c1", "", "login_status"), "cas_id=c1;data_type=status"},
        {"empty pieces count", note("c1", "|x|", "login_status"), "=x;cas_id=c1;data_type=status"},
        {"a status key that would replace the cas_id", note("c1", "cas_id|c2|", "login_status"), "dropped"},
        {"a status key that would replace the type", note("c1", "data_type|profile|", "login_status"),
         "dropped"},
        {"micro-message", note("c1", "hello <b>all</b>", "timeline"),
         "cas_id=c1;data_type=message;text=hello <b>all</b>"},
        {"whisper", note("c1", "psst", "messages"), "cas_id=c1;data_type=whisper;text=psst"},
        {"friend request",
         note("c3", "{\"last_login\":\"12\",\"name\":\"Cid\",\"request_msg\":\"hi\"}", "request_friend"),
         "cas_id=c3;data_type=request_friend;last_login=#12;nickname=Cid;request_msg=hi"},
        {"unknown kind", note("c1", "x", "poke"), "dropped"},
        {"last log-in not decimal", note("c1", "{\"last_login\":\"12x\"}", "profile"), "dropped"},
        {"last log-in missing", note("c1", "{\"name\":\"Ann\"}", "request_friend"), "dropped"},
        {"last log-in as a number", note("c1", "{\"last_login\":12}", "profile"), "dropped"},
        {"last log-in past 64 bits", note("c1", "{\"last_login\":\"9223372036854775808\"}", "profile"),
         "dropped"},
        {"last log-in empty", note("c1", "{\"last_login\":\"\"}", "profile"), "dropped"},
        {"a name that is no text", note("c1", "{\"last_login\":\"1\",\"name\":[\"Ann\"]}", "profile"),
         "dropped"},
        {"a payload that is no object", note("c1", "[1,2]", "profile"), "dropped"},
        {"a payload that is no JSON", note("c1", "{last_login:1", "request_friend"), "dropped"},
        {"not JSON", "{\"Message\":[", "dropped"},
        {"a root that is no object", "[\"c1\",\"x\",\"timeline\"]", "dropped"},
        {"neither member", "{\"Messages\":[\"c1\",\"x\",\"timeline\"]}", "dropped"},
        {"a member that is no array", "{\"Message\":\"c1|x|timeline\"}", "dropped"},
        {"an element that is no text", "{\"Message\":[1,\"x\",\"timeline\"]}", "dropped"},
        {"a null element", "{\"Message\":[\"c1\",null,\"timeline\"]}", "dropped"},
        {"escaped characters", "{\"Message\":[\"c1\",\"\\u4f60\\u597d \\\"q\\\"\",\"timeline\"]}",
         "cas_id=c1;data_type=message;text=\xE4\xBD\xA0\xE5\xA5\xBD \"q\""},
        {"bytes that are not UTF-8", "{\"Message\":[\"c1\",\"\xFF\xFE\",\"timeline\"]}", "dropped"},
        {"an escaped lone surrogate", "{\"Message\":[\"c1\",\"a\\udc00b\",\"timeline\"]}", "dropped"},
        {"a half surrogate pair", "{\"Message\":[\"c1\",\"a\\ud800b\",\"timeline\"]}", "dropped"},
        {"bad UTF-8 in a payload member",
         note("c1", "{\"last_login\":\"1\",\"name\":\"\\udfff\"}", "profile"), "dropped"},
    };
    // EXPECT_EQ lets the loop go on after a failure, so one run reports each wrong row under its
    // name.
    for (const Case& c : cases) {
        EXPECT_EQ(parsed(c.json), c.bag) << c.what;
    }
}

TEST(SnsNotifications, HostileSizesAndNestingAreReadOrDroppedWithoutHarm)
{
    // A megabyte of text is still a notification.
    const std::string big(1u << 20, 'x');
    // This case calls the parser directly instead of through parsed(), so a failure prints the
    // reason and not a megabyte of text.
    DynamicProperty bag;
    std::string why;
    // ASSERT stops the test here on a refusal, because the next line reads the text out of the
    // bag.
    ASSERT_TRUE(SnsRules::parseNotification(note("c1", big, "messages"), kSites, bag, why)) << why;
    EXPECT_EQ(bag.get("text").getString(), big);

    // Nesting far deeper than any notification, at the root and inside a payload.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // The text is balanced, so its depth alone has to cause the refusal. A reader that recursed
    // without a limit could run out of stack on 200000 levels and end the whole test program.
    EXPECT_EQ(parsed(deep), "dropped");
    EXPECT_EQ(parsed("{\"Message\":[\"c1\"," + deep + ",\"timeline\"]}"), "dropped");
    // The outer notification is shallow here, as the brackets sit inside an escaped string. Only
    // the second reading, of the payload, meets the nesting, so that reader needs a depth limit as
    // well.
    EXPECT_EQ(
        parsed(note("c1", "{\"last_login\":\"1\",\"name\":" + std::string(100000, '[') + "}", "profile")),
        "dropped");
    // Nested objects, 5000 deep and properly closed around the value 1, check that the limit holds
    // for objects as well as for arrays.
    const std::string objects = [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) {
            s += "{\"a\":";
        }
        return s + "1" + std::string(5000, '}');
    }();
    EXPECT_EQ(parsed(objects), "dropped");

    // Past the limit the text is not read at all.
    EXPECT_EQ(parsed(note("c1", std::string(SnsRules::kMaxNotificationBytes, 'x'), "messages")), "dropped");
}

TEST(SnsNotifications, DecimalLastLoginsFitSixtyFourBitsExactly)
{
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    // The limits are exact: INT64_MAX passes and one more fails, and the same holds at INT64_MIN.
    // Length counts too: twenty digits are refused even when they are worth only 1, while
    // INT64_MIN passes with a sign and nineteen digits. Signs other than a leading minus, blanks,
    // fractions, exponents and hex are refused.
    const Case cases[] = {{"0", true, 0},
                          {"1700000000123", true, 1700000000123LL},
                          {"-9223372036854775808", true, INT64_MIN},
                          {"9223372036854775807", true, INT64_MAX},
                          {"9223372036854775808", false, 0},
                          {"-9223372036854775809", false, 0},
                          {"00000000000000000001", false, 0},
                          {"", false, 0},
                          {"-", false, 0},
                          {"+1", false, 0},
                          {" 1", false, 0},
                          {"1.0", false, 0},
                          {"1e3", false, 0},
                          {"0x10", false, 0}};
    for (const Case& c : cases) {
        // The start value 12345 shows whether a refused text touched the output: after a failure
        // it must still be there, so a caller keeps what it had.
        std::int64_t value = 12345;
        EXPECT_EQ(SnsRules::parseDecimal64(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    }
}

TEST(SnsSettings, OnlyTheExactGsPicksTheRelayAndSitesMustBeSafeOrigins)
{
    // The relay holder hears the game's events.
    EventManager events;
    struct Choice {
        const char* what;
        bool set;
        PropertyValue value;
        bool relay;
    };
    const Choice choices[] = {{"no setting", false, PropertyValue(), false},
                              {"GS", true, PropertyValue("GS"), true},
                              {"gs", true, PropertyValue("gs"), false},
                              {"GS with a trailing blank", true, PropertyValue("GS "), false},
                              {"GS with a leading blank", true, PropertyValue(" GS"), false},
                              {"BN", true, PropertyValue("BN"), false},
                              {"empty", true, PropertyValue(""), false},
                              {"a number", true, PropertyValue(1), false}};
    for (const Choice& c : choices) {
        DynamicProperty settings;
        // Without this the bag has no SNSMODULE key at all, which is a different case from the
        // "empty" row, where the key is there with an empty text.
        if (c.set) {
            settings.set("SNSMODULE", c.value);
        }
        // The rule and the factory are both asked, so a change to one that leaves the other behind
        // shows up here.
        EXPECT_EQ(SnsRules::usesRelay(&settings), c.relay) << c.what;
        const std::unique_ptr<SnsHolderBase> holder = makeSnsHolder(&settings);
        // Both casts are checked, so the holder must be one of the two types and not the other.
        // The check would also fail if one of them came to derive from the other.
        EXPECT_EQ(dynamic_cast<SnsHolderGS*>(holder.get()) != nullptr, c.relay) << c.what;
        EXPECT_EQ(dynamic_cast<SnsHolder*>(holder.get()) != nullptr, !c.relay) << c.what;
    }
    // Null settings are allowed and give the holder with the page. The temporary holder lives to
    // the end of this statement, so the cast pointer is still valid when it is compared.
    EXPECT_NE(dynamic_cast<SnsHolder*>(makeSnsHolder(nullptr).get()), nullptr);

    const std::pair<const char*, const char*> origins[] = {
        {"https://sns.qor.test", "https://sns.qor.test"},
        {"https://sns.qor.test/", "https://sns.qor.test"},
        {"HTTPS://sns.qor.test:8443", "https://sns.qor.test:8443"},
        {"http://127.0.0.1:39001", "http://127.0.0.1:39001"},
        {"http://localhost:39001/", "http://localhost:39001"},
        {"http://sns.qor.test", ""},
        {"sns.qor.test", ""},
        {"file:///etc", ""},
        {"javascript://127.0.0.1", ""},
        {"https://sns.qor.test/api", ""},
        {"https://sns.qor.test?x=1", ""},
        {"https://evil.test@sns.qor.test", ""},
        {"http://127.0.0.1@evil.test", ""},
        {"https://sns.qor.test:0", ""},
        {"https://sns.qor.test:65536", ""},
        {"https://sns.qor.test:", ""},
        {"https://", ""},
        {"https://sns qor", ""},
        {"", ""}};
    for (const auto& o : origins) {
        EXPECT_EQ(SnsRules::siteOrigin(o.first), o.second) << o.first;
    }
    DynamicProperty settings;
    // With only SnsHost set, the pictures come from the service's own site. SnsAssetHost then
    // replaces the picture site and leaves the service site as it was.
    settings.set("SnsHost", PropertyValue("https://sns.qor.test"));
    EXPECT_EQ(SnsRules::sitesFromSettings(&settings).assets, "https://sns.qor.test");
    settings.set("SnsAssetHost", PropertyValue("https://img.qor.test"));
    EXPECT_EQ(SnsRules::sitesFromSettings(&settings).assets, "https://img.qor.test");
    EXPECT_EQ(SnsRules::sitesFromSettings(&settings).service, "https://sns.qor.test");
    // Without a picture site there is no avatar address at all: an empty text is returned, not a
    // path without a host.
    EXPECT_EQ(SnsRules::defaultAvatar(SnsRules::Sites()), "");
    EXPECT_EQ(SnsRules::avatarAddress(SnsRules::Sites(), "abc"), "");
}

TEST(SnsReloads, WaitsDoubleFromOneSecondToAMinute)
{
    std::vector<double> waits;
    double wait = 0.0;
    for (int i = 0; i < 9; ++i) {
        // Each wait is computed from the one before, and 0 stands for no wait so far. The steps
        // are 0 to 1, 1 to 2 and so on up to 32; doubling 32 would give 64, which is cut to 60,
        // and 60 then stays 60.
        wait = SnsRules::nextReloadDelay(wait);
        waits.push_back(wait);
    }
    EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

// A holder without a browser, with the engine log and the events.
class SnsHolderFixture : public ::testing::Test {
protected:
    // The order of these members matters. The log needs its manager first, and as members are
    // destroyed in reverse, the capture goes away while the events, the log and the manager still
    // exist.
    Ogre::LogManager logs;
    // The flags make this Ogre's default log, keep it off the debugger output and suppress the
    // file, so the name never becomes a file on disk.
    Ogre::Log* testLog = logs.createLog("sns-tests.log", true, false, true);
    EventManager events;
    std::unique_ptr<EngineTest::LogCapture> log = std::make_unique<EngineTest::LogCapture>();
    std::vector<std::string> calls;
};

TEST_F(SnsHolderFixture, NotificationsReachTheSubscribersOfTheirTypeInNameOrder)
{
    SnsHolder holder(kSites);
    EXPECT_EQ(holder.getPage(), nullptr);
    EXPECT_EQ(holder.getAddress(), "http://127.0.0.1:8080/api/game_interface/");
    // "b" subscribes before "a", yet the expected calls list "a" first. Had both orders been the
    // same, the test could not tell name order from order of subscription.
    holder.subscribe("b", "profile",
                     [&](const DynamicProperty& bag) { calls.push_back("b:" + describe(bag)); });
    holder.subscribe("a", "profile", [&](const DynamicProperty& bag) {
        calls.push_back("a:" + bag.get("nickname").getString());
    });
    holder.subscribe("a", "status",
                     [&](const DynamicProperty& bag) { calls.push_back("s:" + describe(bag)); });
    // A name may be used once for each type. "a" already stands under both "profile" and "status",
    // and only the repeated pair throws.
    EXPECT_THROW(holder.subscribe("a", "status", [](const DynamicProperty&) {}), std::exception);

    holder.receive(note("c1", "{\"last_login\":\"3\",\"name\":\"Ann\"}", "profile"));
    holder.receive(note("c1", "online|1|", "login_status"));
    holder.receive(note("c1", "hello", "timeline"));
    // The text breaks off inside the array. It must reach no subscriber and leave a single line in
    // the log; the micro-message before it has no subscriber either, but is no such fault.
    holder.receive("{\"Message\":[\"c1\",\"x\"");
    EXPECT_EQ(calls,
              (std::vector<std::string>{
                  "a:Ann",
                  "b:avatar=https://img.qor.test/images/default_avatar.png;cas_id=c1;data_type=profile;"
                  "last_login=#3;nickname=Ann",
                  "s:cas_id=c1;data_type=status;online=1"}));
    EXPECT_EQ(log->count("[SNS] dropped a notification: not JSON"), 1u) << log->text();

    // A name leaves every type at once; a subscriber that throws costs its notification only.
    calls.clear();
    // "a" stood under two types, and one call removes both. Otherwise the status and the profile
    // sent below would add "s:" and "a:" entries to the calls.
    holder.unsubscribe("a");
    // The exception must not leave receive(), or the test would end there. The holder logs it with
    // the type and the exception's text, and the profile sent next still reaches "b".
    holder.subscribe("0", "status", [](const DynamicProperty&) { throw std::runtime_error("broken row"); });
    holder.receive(note("c1", "online|1|", "login_status"));
    holder.receive(note("c1", "{\"last_login\":\"3\",\"name\":\"Bob\"}", "profile"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].compare(0, 2, "b:"), 0);
    EXPECT_EQ(log->count("a subscriber failed on a \"status\" notification: broken row"), 1u);
}

// Text that is no JSON, the notification's or a payload's that its kind reads as JSON, is
// reported on standard output with the reader's own messages; every other fault is not.
TEST_F(SnsHolderFixture, OnlyTextThatIsNoJsonIsReportedOnStandardOutput)
{
    SnsHolder holder(kSites);
    // Both kinds of broken profile below would reach this subscriber if they were not dropped,
    // which is what the empty list of calls after the loop proves.
    holder.subscribe("a", "profile", [&](const DynamicProperty&) { calls.push_back("profile"); });
    struct Case {
        const char* what;
        std::string json;
        bool reported;
    };
    const Case cases[] = {
        {"a notification that is no JSON", "{\"Message\":[\"c1\",\"x\"", true},
        {"a profile that is no JSON", note("c1", "{last_login:1", "profile"), true},
        {"a friend request that is no JSON", note("c1", "{\"name\":", "request_friend"), true},
        {"nesting past the reader's limit", std::string(200, '[') + std::string(200, ']'), true},
        {"a root that is no object", "[\"c1\",\"x\",\"timeline\"]", false},
        {"a payload that is no object", note("c1", "[1,2]", "profile"), false},
        {"an unknown kind", note("c1", "{nope", "poke"), false},
        {"a micro-message that looks like broken JSON", note("c1", "{nope", "timeline"), false},
        {"a last log-in that is no number", note("c1", "{\"last_login\":\"x\"}", "profile"), false},
    };
    for (const Case& c : cases) {
        // The capture is opened and closed around a single receive() call, so the output belongs
        // to that case alone and the test framework's own printing stays out of it.
        testing::internal::CaptureStdout();
        holder.receive(c.json);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.reported) {
            // Searching backwards from position 0 can match only at the start, so the fixed line
            // has to come first. The size check after it demands that something from the reader
            // follows.
            EXPECT_EQ(out.rfind("Failed to parse message\n", 0), 0u) << c.what << ": " << out;
            EXPECT_GT(out.size(), std::string("Failed to parse message\n").size()) << c.what;
        } else {
            EXPECT_EQ(out, "") << c.what;
        }
    }
    // All but the micro-message, whose text is no JSON to read, are dropped.
    EXPECT_TRUE(calls.empty());
    // Nine cases, of which the micro-message is valid, so eight lines are expected. The four cases
    // reported on standard output are logged as dropped too.
    EXPECT_EQ(log->count("[SNS] dropped a notification"), std::size(cases) - 1) << log->text();

    // The reader's messages follow the line as the reader wrote them.
    testing::internal::CaptureStdout();
    // The stray bracket is the twelfth character: the brace is column 1, "Message" with its quotes
    // takes columns 2 to 10, the colon is 11 and the bracket 12.
    holder.receive("{\"Message\":]");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("* Line 1, Column 12"), std::string::npos) << out;
}

TEST_F(SnsHolderFixture, ThePagesCallsLogCleanLinesAndAnnounceTheConnection)
{
    SnsHolder holder(kSites);
    std::vector<std::string> fired;
    struct Listener : SafeSubscriber {
        std::vector<std::string>* fired = nullptr;
        int on(const std::string& name, const DynamicProperty& args)
        {
            // The name is recorded with the number of arguments, so "SNS_FinishLoading:0" also
            // proves that the event carries none.
            fired->push_back(name + ":" + std::to_string(args.size()));
            return 0;
        }
    } listener;
    listener.fired = &fired;
    listener.subscribeEvent(SnsMessages::kFinishLoadingEvent, &Listener::on);

    Kest::JSArray args(Json::arrayValue);
    // Each control character becomes one blank, so page text can neither start a new log line nor
    // send terminal codes. Carriage return and escape stand together and leave two blanks before
    // "[31m"; the delete character and the blank after it leave two before "end".
    args.append("line one\nforged line\r\x1b[31m\x7f end");
    holder.onLog(nullptr, args);
    EXPECT_TRUE(log->contains("[SNS]log: line one forged line  [31m  end")) << log->text();
    Kest::JSArray bad(Json::arrayValue);
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue it.
    // Only the broken byte turns into "?", and the bracket and the rest are kept.
    bad.append("\xC3\x28 ok");
    holder.onLog(nullptr, bad);
    EXPECT_TRUE(log->contains("[SNS]log: ?( ok")) << log->text();

    // Fired at once, not queued.
    holder.onFinishConnect(nullptr, Kest::JSArray(Json::arrayValue));
    EXPECT_EQ(fired, (std::vector<std::string>{"SNS_FinishLoading:0"}));

    // Notifications that are not text are dropped.
    holder.subscribe("a", "message", [&](const DynamicProperty&) { calls.push_back("called"); });
    // Two ways to have no text: an object as the first argument, then no argument at all. Both
    // must be logged with the same reason, hence the count of two.
    Kest::JSArray notText(Json::arrayValue);
    notText.append(Json::Value(Json::objectValue));
    holder.onNotifyMessage(nullptr, notText);
    holder.onNotifyMessage(nullptr, Kest::JSArray(Json::arrayValue));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(log->count("its argument is not text"), 2u);

    // Without a page the requests go nowhere and harm nothing.
    holder.sendRegisterService("a", "b", "c");
    holder.requestFriendList();
    holder.sendWhisper("c1", Kest::AString("hi"));
}

// The relay holder on a real connection to the test game server.
class SnsRelayTest : public SnsHolderFixture {
protected:
    void SetUp() override
    {
        // The script is attached before the server starts, and the network thread runs before the
        // connection is made, so the first messages find both ends ready. A failed ASSERT in SetUp
        // skips the test body, but TearDown still runs.
        std::vector<std::string> lines;
        ASSERT_TRUE(
            QorTools::ServerScript::readFile(std::string(QOR_GAME_SERVER_SCRIPTS) + "/sns-relay.txt", lines));
        script = std::make_unique<QorTools::ServerScript>(lines);
        script->playOn(server);
        ASSERT_TRUE(network->start());
        const std::uint16_t port = server.start();
        ASSERT_NE(port, 0);
        // The key is set through a static call and so outlasts a single connection. It is put back
        // to the startup key before connecting, and again in TearDown, so no test depends on the
        // one that ran before it.
        Kest::Handler::useStartupScrambleKey();
        ASSERT_EQ(processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1")), 0);
        ASSERT_TRUE(server.waitForClient(5000));
    }
    void TearDown() override
    {
        // The network thread stops first, so it no longer works with the processor when that is
        // destroyed. The server goes last, after the client's side is gone.
        network->stop();
        processor.reset();
        server.stop();
        Kest::Handler::useStartupScrambleKey();
    }
    // Delivers the queued events on the test's own thread until the condition holds or the time is
    // up. The condition is checked right after each delivery, so it sees what the subscribers have
    // just recorded. The result is false on a timeout, and callers must check it.
    bool pump(const std::function<bool()>& done, int timeoutMs = 8000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            events.dispatchQueued();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // The second argument makes the reactor own and delete the select reactor. It is declared
    // before the processor and the network thread because both hold its address, and so it is also
    // destroyed after them.
    ACE_Reactor reactor{new ACE_Select_Reactor, true};
    std::unique_ptr<MessageProcessor> processor = std::make_unique<MessageProcessor>(&reactor);
    std::unique_ptr<Kest::NetworkThread> network = std::make_unique<Kest::NetworkThread>(&reactor);
    QorTools::TestGameServer server;
    std::unique_ptr<QorTools::ServerScript> script;
};

TEST_F(SnsRelayTest, TheServersNotificationsBecomeBagsAndRequestsBecomeMessage183)
{
    SnsHolderGS holder(kSites);
    // One name can serve all five types because names need to be unique only within a type. All
    // bags go into one list, which therefore shows the order across types as well.
    for (const char* type : {"profile", "status", "message", "whisper", "request_friend"}) {
        holder.subscribe("record", type, [&](const DynamicProperty& bag) { calls.push_back(describe(bag)); });
    }
    // The test waits for the bag of cas-9, the last one expected, so that the whole list has
    // arrived before it is compared.
    ASSERT_TRUE(pump([&] {
        return !calls.empty() && calls.back().find("cas_id=cas-9") != std::string::npos;
    })) << log->text();
    EXPECT_EQ(calls,
              (std::vector<std::string>{
                  "avatar=https://img.qor.test/images/default_avatar.png;cas_id=cas-1;data_type=profile;"
                  "last_login=#42;nickname=Ann",
                  "avatar=https://img.qor.test/images/default_avatar.png;cas_id=cas-2;data_type=profile;"
                  "last_login=#1700000000123;nickname=Bob",
                  "cas_id=cas-1;data_type=status", "cas_id=cas-1;data_type=status;online=1",
                  "cas_id=cas-2;data_type=message;text=", "cas_id=cas-2;data_type=whisper;text=",
                  "cas_id=cas-3;data_type=request_friend;last_login=#0;nickname=Cid;request_msg=Be my friend",
                  "cas_id=cas-9;data_type=status;level=30"}));
    EXPECT_EQ(log->count("dropped message 184"), 9u) << log->text();

    // Registering, micro-messages and whispers do not exist in this mode: nothing is sent.
    holder.sendRegisterService("service", "key", "token");
    holder.sendMicroMessage(Kest::AString("hello"));
    holder.sendWhisper("cas-1", Kest::AString("psst"));
    holder.requestFriendList();
    // The first request in this part that the relay does send. If one of the calls above had sent
    // something too, it would show up as an extra entry in the list compared at the end.
    holder.requestFriend(Kest::AString(std::string("Ann \xE4\xBD\xA0")), Kest::AString("let us be friends"));
    // Capitals, a blank and a slash in the id check that it is passed on unchanged, neither
    // escaped nor put into lower case.
    holder.acceptFriend("Cas-ID 7/x");
    holder.rejectFriend("cas-8");
    holder.removeFriend("cas-1");
    // The script's run is complete only once the requests it waits for have arrived, so the
    // messages are read from the server after this point. On a timeout the script's own failures
    // are printed.
    ASSERT_TRUE(pump([&] { return script->completedRuns() == 1; }))
        << ::testing::PrintToString(script->failures());
    std::vector<std::string> sent;
    for (const DynamicProperty& message : QorTools::clientMessages(server, SnsMessages::kRelayRequest)) {
        DynamicProperty fields = message;
        // Field "0" is left out of the comparison, so the lines hold only the request's name under
        // "1" and its arguments from "2" on.
        fields.remove("0");
        sent.push_back(describe(fields));
    }
    // The order is that of the calls above, and the request names must match exactly, including
    // the capital F that "request_friend" does not have.
    EXPECT_EQ(sent, (std::vector<std::string>{"1=friend_list",
                                              "1=request_friend;2=Ann \xE4\xBD\xA0;3=let us be friends",
                                              "1=accept_Friend;2=Cas-ID 7/x", "1=reject_Friend;2=cas-8",
                                              "1=remove_Friend;2=cas-1"}));
}

} // namespace
