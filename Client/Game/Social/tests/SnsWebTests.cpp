// The web-page social holder on a running browser, against the game's social page served by
// the local social service on 127.0.0.1: the page comes up and is announced, the game's calls
// reach the service with their texts whole (texts that look like script run nothing), the
// service's answers and pushes reach the subscribers, and a page that fails to load is
// opened again after waits that double.
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "QOREngine.h"
#include "QorTestSupport.h"
#include "SnsHolder.h"
#include "SnsMessages.h"
#include "SocialService.h"
#include "TimerManager.h"
#include "WebPageTestSupport.h"

#include <OgreRoot.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using QorTest::SocialService;

// Keeps the sizes of the bags of "SNS_FinishLoading", in order.
struct FinishListener : SafeSubscriber {
    FinishListener() { subscribeEvent(SnsMessages::kFinishLoadingEvent, &FinishListener::on); }
    int on(const std::string&, const DynamicProperty& args)
    {
        sizes.push_back(args.size());
        return 0;
    }
    std::vector<std::size_t> sizes;
};

class SnsWebTest : public ::testing::Test {
protected:
    SnsWebTest()
    {
        WebPageTest::startBrowser(fixture->scratch.path());
    }
    ~SnsWebTest() override
    {
        holder.reset();
        // The page goes with the browser's next update.
        WebPageTest::chrome().Update();
        service.stop();
    }
    void SetUp() override
    {
        const std::string missing = WebPageTest::browserMissing();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        ASSERT_TRUE(service.start(QOR_SNS_PAGE)) << service.lastError();
        service.addFriend({"cas-ann", "Ann", "ann pic", "1700000000123", "online|1|level|30|"});
    }

    // Frames as the game's loop renders them (they drive the browser and the timers), then the
    // queued events.
    bool pump(const std::function<bool()>& done, int ms = 15000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Ogre::Root::getSingleton().renderOneFrame();
            events.dispatchQueued();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void makeHolder()
    {
        holder = std::make_unique<SnsHolder>(SnsRules::Sites{service.origin(), "https://img.qor.test"});
        for (const char* type : {"profile", "status", "message", "whisper", "request_friend"}) {
            holder->subscribe("record", type, [this, type](const DynamicProperty& bag) {
                std::string line = type;
                for (const auto& entry : bag) {
                    line += ";" + entry.first + "=" +
                            (entry.second.type() == 1 ? "#" + std::to_string(entry.second.getInteger())
                                                      : entry.second.getString());
                }
                bags.push_back(line);
            });
        }
    }
    std::vector<std::string> callLines() const
    {
        std::vector<std::string> lines;
        for (const SocialService::Call& call : service.calls()) {
            std::string line = call.function;
            for (const std::string& arg : call.args) {
                line += "|" + arg;
            }
            lines.push_back(line);
        }
        return lines;
    }
    bool hasBag(const std::string& line) const
    {
        return std::find(bags.begin(), bags.end(), line) != bags.end();
    }

    QorTest::ScopedEnv engine{"QOR_WEBENGINE", QOR_WEBENGINE_PATH};
    std::unique_ptr<EngineTest::EngineFixture> fixture = std::make_unique<EngineTest::EngineFixture>(false);
    EventManager events;
    TimerManager timers{Ogre::Root::getSingletonPtr()};
    SocialService service;
    std::unique_ptr<SnsHolder> holder;
    FinishListener finishing;
    const std::vector<std::size_t>& finished = finishing.sizes;
    std::vector<std::string> bags;
};

TEST_F(SnsWebTest, ThePageCarriesTheGamesCallsToTheServiceAndItsNotificationsBack)
{
    makeHolder();
    EXPECT_EQ(holder->getAddress(), service.origin() + "/api/game_interface/");
    ASSERT_NE(holder->getPage(), nullptr);
    EXPECT_EQ(holder->getPage()->width(), 32u);
    EXPECT_EQ(holder->getPage()->height(), 32u);
    // Before the page stands the request goes nowhere.
    holder->requestFriendList();
    ASSERT_TRUE(pump([&] { return !finished.empty(); })) << fixture->log->text();
    EXPECT_EQ(finished, (std::vector<std::size_t>{0}));
    EXPECT_EQ(service.connects(), 1u);
    EXPECT_TRUE(service.calls().empty());

    // As the friends controller does once the page stands: register, then the friend list.
    holder->sendRegisterService("qor-game", "\xE5\x90\x8D\xE5\xAD\x97", "token-\x01-raw");
    holder->requestFriendList();
    ASSERT_TRUE(pump([&] { return hasBag("status;cas_id=cas-ann;data_type=status;level=30;online=1"); }))
        << fixture->log->text();
    EXPECT_EQ(callLines(),
              (std::vector<std::string>{"register|qor-game|\xE5\x90\x8D\xE5\xAD\x97|token-\x01-raw",
                                        "request_friend_list"}));
    EXPECT_TRUE(hasBag("profile;avatar=https://img.qor.test/asserts/ann%20pic/show_icon;cas_id=cas-ann;"
                       "data_type=profile;last_login=#1700000000123;nickname=Ann"));
    // The registration values are the service's and stay out of the log.
    EXPECT_EQ(fixture->log->count("token-"), 0u);

    // Texts that would end the script or the string they were pasted into arrive whole.
    const std::string name = "Ann\"); Sns.log('ran'); (\"";
    const std::string message = "</script><script>Sns.log('ran')</script> it's \\ \"quoted\" \xE4\xBD\xA0";
    holder->requestFriend(Kest::AString(name), Kest::AString(message));
    holder->acceptFriend("cas-1");
    holder->rejectFriend("cas-2");
    holder->removeFriend("cas-3'");
    holder->sendMicroMessage(Kest::AString("hello\nall"));
    holder->sendWhisper("cas-ann", Kest::AString("hello there"));
    ASSERT_TRUE(pump([&] { return service.calls().size() == 8; }));
    const std::vector<std::string> lines = callLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"request_friend|" + name + "|" + message, "accept_friend|cas-1",
                                        "reject_friend|cas-2", "remove_friend|cas-3'",
                                        "send_micromessage|hello\nall", "send_whisper|cas-ann|hello there"}));

    // What the service pushes reaches the subscribers; a broken notification costs only itself.
    service.push("{\"Message\":[\"cas-ann\",");
    service.push(SocialService::notification("cas-ann", "psst", "messages"));
    service.push(SocialService::notification(
        "cas-bob", "{\"last_login\":\"9\",\"name\":\"Bob\",\"request_msg\":\"hi\"}", "request_friend"));
    ASSERT_TRUE(pump([&] { return bags.size() >= 4; }));
    EXPECT_TRUE(hasBag("whisper;cas_id=cas-ann;data_type=whisper;text=psst"));
    EXPECT_TRUE(hasBag("request_friend;cas_id=cas-bob;data_type=request_friend;last_login=#9;nickname=Bob;"
                       "request_msg=hi"));
    EXPECT_EQ(fixture->log->count("[SNS] dropped a notification: not JSON"), 1u);
    EXPECT_EQ(fixture->log->count("[SNS]log: ran"), 0u) << fixture->log->text();
    EXPECT_EQ(service.calls().size(), 8u);
}

TEST_F(SnsWebTest, APageThatFailsToLoadIsOpenedAgainAfterWaitsThatDouble)
{
    service.setFailing(true);
    makeHolder();
    // The browser itself may ask again at once after an empty answer: requests less than
    // half a second apart are one attempt to load the page.
    const auto attempts = [&] {
        std::vector<std::chrono::steady_clock::time_point> starts;
        for (const auto& t : service.pageRequests()) {
            if (starts.empty() || t - starts.back() > std::chrono::milliseconds(500)) {
                starts.push_back(t);
            }
        }
        return starts;
    };
    ASSERT_TRUE(pump([&] { return attempts().size() >= 4; }, 40000)) << fixture->log->text();
    const std::vector<std::chrono::steady_clock::time_point> times = attempts();
    const auto gap = [&](std::size_t i) {
        return std::chrono::duration<double>(times[i] - times[i - 1]).count();
    };
    // 1 s, 2 s, 4 s, each with the page's own time to fail on top: well under a second on
    // an idle machine, several on a busy one. The log says the waits exactly.
    EXPECT_GE(gap(1), 0.95);
    EXPECT_LT(gap(1), 1.0 + 6.0);
    EXPECT_GE(gap(2), 1.95);
    EXPECT_LT(gap(2), 2.0 + 6.0);
    EXPECT_GE(gap(3), 3.95);
    EXPECT_LT(gap(3), 4.0 + 6.0);
    EXPECT_EQ(fixture->log->count("opening it again in 1 s"), 1u);
    EXPECT_EQ(fixture->log->count("opening it again in 4 s"), 1u);

    // Once the page reaches the service the waits start afresh.
    service.setFailing(false);
    ASSERT_TRUE(pump([&] { return !finished.empty(); }, 20000)) << fixture->log->text();
    EXPECT_EQ(holder->getReloadDelay(), 0.0);
    EXPECT_FALSE(holder->isReloadPending());
    EXPECT_EQ(attempts().size(), 5u);
}

} // namespace
