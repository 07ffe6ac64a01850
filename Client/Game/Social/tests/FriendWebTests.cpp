// The friends on the web page, whole: the friends controller on the web-page social holder in
// a running browser, against the game's social page served by the local social service on
// 127.0.0.1, with the friend tab of the mail and friends dialog under the display. The game
// server's registration reaches the service once the page stands, the service's friends fill
// the tab, and a whisper typed in the chat reaches the service.
#include "MailTestSupport.h"

#include "Chrome.h"
#include "FriendCtrl.h"
#include "FriendListUI.h"
#include "FriendMessages.h"
#include "GlobalDefine.h"
#include "LocalizedText.h"
#include "QorTestSupport.h"
#include "SnsHolder.h"
#include "SocialService.h"

#include <CEGUI/CEGUI.h>
#include <OgreRoot.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace MailTest;
using QorTest::SocialService;

namespace {

const char* const kGameKey = "qor";

// The browser's engine is named before anything of the game is made.
struct WebEngineSetting {
    QorTest::ScopedEnv engine{"QOR_WEBENGINE", QOR_WEBENGINE_PATH};
};

class FriendWebTest : private WebEngineSetting, public MailFixture {
protected:
    FriendWebTest()
    {
        Kest::InputManager::getSingleton().setWindowExtents(1024, 768, 0, 0, 1024, 768);
        settings = std::make_unique<GlobalDefine>(Kest::AString(scratch.path() + "/"));
        std::filesystem::create_directories(scratch.path() + "/cache/web");
        chrome().init("QorGame", "en-US", scratch.path() + "/cache/web/", Kest::AString());
    }
    ~FriendWebTest() override
    {
        dialog.reset();
        if (friends) {
            friends->unregisterSns();
        }
        friends.reset();
        holder.reset();
        // The page goes with the browser's next update.
        chrome().Update();
        service.stop();
        settings.reset();
    }
    void SetUp() override
    {
        if (!chrome()._getCore() || !chrome()._getCore()->isRunning()) {
            GTEST_SKIP() << "no browser: " << (chrome()._getCore() ? chrome()._getCore()->failureReason() : "");
        }
        ASSERT_TRUE(service.start(QOR_SNS_PAGE)) << service.lastError();
    }
    static Kest::Chrome& chrome() { return Kest::Chrome::getSingleton(); }

    // Frames as the game's loop renders them (they drive the browser), then the queued events.
    bool pump(const std::function<bool()>& done, int ms = 15000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Ogre::Root::getSingleton().renderOneFrame();
            events->dispatchQueued();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // The dialog with the friend tab, drawn before the browser has a page to load.
    void makeDialog()
    {
        dialog.reset();
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        MailNeighbours neighbours;
        neighbours.serverTime = [this] { return nowMs; };
        neighbours.lastDeactivatedWindow = &lastDeactivated;
        neighbours.friendValueKey = [] { return std::string(kGameKey); };
        dialog = std::make_unique<MailFriendDlg>(std::move(neighbours));
        openDialog();
        render();
    }
    // The holder on the service and the controller on the holder, as the game joins them; the
    // page loads with the frames that follow.
    void startFriends()
    {
        holder = std::make_unique<SnsHolder>(SnsRules::Sites{service.origin(), "https://img.qor.test"});
        friends = std::make_unique<FriendCtrl>();
        friends->init(*holder);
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
    static CEGUI::Window* friendRow(const std::string& casId)
    {
        return window(std::string(FriendListUI::kRowStart) + casId);
    }
    static std::string rowText(const std::string& casId)
    {
        CEGUI::Window* row = friendRow(casId);
        return row ? str(row->getText()) : std::string();
    }
    std::vector<std::string> rowNames() const
    {
        std::vector<std::string> names;
        CEGUI::ItemListbox* list = dialog->getFriendList()->getList();
        for (std::size_t i = 0; i < list->getItemCount(); ++i) {
            names.push_back(str(list->getItemFromIndex(i)->getUserString("NexName")));
        }
        return names;
    }
    static bool endsWith(const std::string& whole, const std::string& end)
    {
        return whole.size() >= end.size() && whole.compare(whole.size() - end.size(), end.size(), end) == 0;
    }

    EngineTest::ScratchFolder scratch;
    std::unique_ptr<GlobalDefine> settings;
    SocialService service;
    std::unique_ptr<SnsHolder> holder;
    std::unique_ptr<FriendCtrl> friends;
};

TEST_F(FriendWebTest, RegistrationFriendListAndWhisperGoThroughThePageToTheService)
{
    service.addFriend({"20", "Ann", "ann", "1700000000123", std::string(kGameKey) + "|s1,30,Ann,11|"});
    service.addFriend({"21", "Bob", "bob", "1700000000999", ""});
    makeDialog();
    startFriends();

    // The server's registration arrives before the page stands: nothing reaches the service.
    DynamicProperty registration;
    registration.set("1", PropertyValue("qor-game"));
    registration.set("2", PropertyValue("\xE5\x90\x8D\xE5\xAD\x97"));
    registration.set("3", PropertyValue("token-raw"));
    serverSends(FriendMessages::kRegistration, registration);
    EXPECT_FALSE(friends->isConnected());
    EXPECT_TRUE(service.calls().empty());

    // Once the page has connected: the registration with the server's values, then the list.
    ASSERT_TRUE(pump([&] { return service.calls().size() >= 2; })) << f.log->text();
    EXPECT_TRUE(friends->isConnected());
    EXPECT_EQ(service.connects(), 1u);
    EXPECT_EQ(callLines(), (std::vector<std::string>{"register|qor-game|\xE5\x90\x8D\xE5\xAD\x97|token-raw",
                                                     "request_friend_list"}));
    EXPECT_EQ(f.log->count("token-raw"), 0u);

    // The service's profiles and statuses fill the friend tab: Ann in this game above Bob
    // offline, each row with its name and status line.
    ASSERT_TRUE(pump([&] { return friendRow("20") && friendRow("21") && endsWith(rowText("20"), "s1"); }))
        << rowText("20") << "\n" << f.log->text();
    render();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Ann", "Bob"}));
    const std::string ann = rowText("20");
    const std::string bob = rowText("21");
    EXPECT_NE(ann.find("Ann\n"), std::string::npos) << ann;
    EXPECT_TRUE(endsWith(ann, "[colour='FF8C8CFF']" + getText(FriendListUI::kGameLabel).toUtf8() + "Ann(LV30) s1"))
        << ann;
    EXPECT_NE(bob.find("Bob\n"), std::string::npos) << bob;
    EXPECT_TRUE(endsWith(bob, getText(FriendListUI::kOfflineLabel).toUtf8())) << bob;
    EXPECT_EQ(str(friendRow("20")->getUserString("Online")), "1");
    EXPECT_EQ(str(friendRow("21")->getUserString("Online")), "0");

    // A status the service pushes later moves Bob into this game, at the top.
    service.push(SocialService::notification("21", std::string(kGameKey) + "|s2,12,Bob,31|", "login_status"));
    ASSERT_TRUE(pump([&] { return endsWith(rowText("21"), "Bob(LV12) s2"); })) << rowText("21");
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Bob", "Ann"}));

    // The chat's whisper command: Ann's cas_id and the rest of the line, through the page.
    DynamicProperty command;
    command.set("ChatText", PropertyValue("/@ Ann hello there"));
    EXPECT_EQ(events->fireEvent("ChatCommand", command), -1);
    ASSERT_TRUE(pump([&] { return service.calls().size() >= 3; })) << f.log->text();
    EXPECT_EQ(callLines().back(), "send_whisper|20|hello there");
    EXPECT_EQ(service.calls().size(), 3u);
}

} // namespace
