// The demo world that the run command starts, played against the real client in the sample
// city under the display: the ticket login, the role's join, the city, a chat line that the
// world answers and a purchase it confirms, all through the client's real connection.
#include "CityClient.h"

#include "ChatTab.h"
#include "Handler.h"
#include "ItemData.h"
#include "KestUtil.h"
#include "MessageProcessor.h"

#include <CEGUI/widgets/Listbox.h>
#include <CEGUI/widgets/ListboxItem.h>

#include <map>

using namespace MainScreenTest;

namespace {

const char kTicket[] = "ST-1-qor-demo";

// Every line the chat window's lists show, in their order.
std::vector<std::string> chatLines()
{
    std::vector<std::string> lines;
    CEGUI::Window* root = gui("ChatRoot");
    if (!root) {
        return lines;
    }
    std::vector<CEGUI::Window*> open{root};
    while (!open.empty()) {
        CEGUI::Window* window = open.back();
        open.pop_back();
        if (auto* list = dynamic_cast<CEGUI::Listbox*>(window)) {
            for (std::size_t i = 0; i < list->getItemCount(); ++i) {
                lines.push_back(str(list->getListboxItemFromIndex(i)->getText()));
            }
        }
        for (std::size_t i = 0; i < window->getChildCount(); ++i) {
            open.push_back(window->getChildAtIdx(i));
        }
    }
    return lines;
}

bool chatShows(const std::string& part)
{
    const std::vector<std::string> lines = chatLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

DynamicProperty bagOf(const std::map<std::string, PropertyValue>& values)
{
    DynamicProperty request;
    for (const auto& entry : values) {
        request.set(entry.first, entry.second);
    }
    return request;
}

// A request that the client cannot send (no connection) fails the test rather than leave
// the server waiting for it.
void send(const std::map<std::string, PropertyValue>& values)
{
    ASSERT_TRUE(MessageProcessor::getSingleton().send(bagOf(values)));
}

class DemoWorldTest : public CityClient {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startInCity("Qor demo world test")); }

    // Plays the world as the run command starts it, logs in with the run command's ticket,
    // joins as role 5 and waits until the city's scene is ready and the town's room is
    // known. Fails the test (fatally) otherwise; callers check with ASSERT_NO_FATAL_FAILURE.
    void arrive(const char* worldFile)
    {
        script = std::make_unique<QorTools::ServerScript>(QorTools::ServerScript::fromFile(
            std::string(QOR_GAME_SERVER_SCRIPTS "/") + worldFile,
            {{"CONTENT", QOR_CONTENT_DIR}, {"REPLAY_SITE", "http://127.0.0.1:9/replay"}}));
        ASSERT_EQ(script->problems(), std::vector<std::string>{});
        script->playOn(server);
        Kest::Handler::useStartupScrambleKey();
        ASSERT_EQ(processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1")), 0);
        // The server may accept before the client's network thread has the connection: the
        // login screen, too, waits for the client's side before it sends.
        ASSERT_TRUE(passUntil([this] { return server.hasClient() && processor->isConnected(); }));

        // The ticket login as the login screen sends it, the session key standing before it
        // leaves.
        unsigned char digest[16];
        Kest::md5Digest(kTicket, sizeof kTicket - 1, digest);
        ASSERT_TRUE(processor->sendThenDeriveScrambleKey(
            bagOf({{"0", PropertyValue(110)}, {"1", PropertyValue(std::string(kTicket))}}),
            Kest::md5ToHex(digest)));
        // The world's login script answers after its own pauses, which a busy machine stretches.
        ASSERT_TRUE(passUntil([this] { return handled(30) == 1; }, 90000)) << log->text();

        // Role 5 joins; the world admits it into the sample city. The bag asks for its
        // items as the program's HUD does on entering, whether or not the city's scene is
        // ready by then.
        ASSERT_NO_FATAL_FAILURE(send({{"0", PropertyValue(33)},
                                      {"1", PropertyValue(5.0)},
                                      {"2", PropertyValue(static_cast<Integer>(0))}}));
        // The game's making and the city's scene take most of a minute in the sanitizer
        // build on a busy machine.
        ASSERT_TRUE(passUntil([] { return Game::getSingletonPtr() != nullptr; }, 90000)) << log->text();
        Game::getSingletonPtr()->itemData.ensureList();
        ASSERT_TRUE(passUntil([this] { return handled(56) > 0 && handled(71) == 1; }, 90000)) << log->text();
        // The rest of the arrival: the people, the town's room.
        ASSERT_TRUE(passUntil([this] { return handled(110) > 0 && gui("ChatRoot") != nullptr; }))
            << log->text() << ::testing::PrintToString(script->failures());
    }

    void say(const std::string& text)
    {
        DynamicProperty speak;
        speak.set("RoomClass", PropertyValue(std::string("Map")));
        speak.set("ChatText", PropertyValue(text));
        EventManager::getSingleton().fireEvent("Chat_Speak", speak);
    }
    // A purchase of the store's ring, as the store sends it.
    static void buyRing()
    {
        send({{"0", PropertyValue(710)},
              {"1", PropertyValue(std::string("ring-2"))},
              {"2", PropertyValue(1.0)},
              {"3", PropertyValue(std::string())}});
    }
};

TEST_F(DemoWorldTest, APlayerLogsInEntersTheCityChatsAndBuys)
{
    ASSERT_NO_FATAL_FAILURE(arrive("demo-world.txt"));
    Game& game = *Game::getSingletonPtr();
    EXPECT_EQ(game.itemData.itemAtSlot(5), 1006.0);
    EXPECT_EQ(game.itemData.itemAtSlot(6), -1.0);

    // A line said in the town's room comes back from Runner, word for word.
    say("anyone at the well");
    ASSERT_TRUE(passUntil([this] { return handled(112) == 1; })) << log->text();
    ASSERT_EQ(sent(102).size(), 1u);
    EXPECT_EQ(sent(102)[0].get("2").getString(), "anyone at the well");
    EXPECT_TRUE(passUntil([] { return chatShows("Runner") && chatShows("anyone at the well"); }))
        << ::testing::PrintToString(chatLines());

    // The world confirms the purchase with the item's name in the chat, and the new ring
    // lies in the bag, where the client puts a new item: its first free slot, 1.
    buyRing();
    ASSERT_TRUE(passUntil([this] { return handled(71) == 2; })) << log->text();
    EXPECT_EQ(handled(72), 1);
    EXPECT_EQ(game.itemData.getItemSlot(1007.0), 1);
    EXPECT_EQ(game.itemData.itemAtSlot(5), 1006.0);
    EXPECT_TRUE(passUntil([] { return chatShows("Bought: Jade Ring"); })) << ::testing::PrintToString(chatLines());
    // The ring's price is paid out of the gold to trade; the bound gold stays.
    EXPECT_TRUE(passUntil([&] { return game.role.UnboundGold == 250.0; })) << game.role.UnboundGold;
    EXPECT_EQ(game.role.BoundGold, 40.0);
    // The world answered every request without a failure.
    EXPECT_EQ(script->failures(), std::vector<std::string>{});
    EXPECT_EQ(log->count("dropped message"), 0u) << log->text();
    // Only what the stood-in login screen and the friends' relay of the program would take.
    std::size_t standIn = 0;
    for (const char* number : {"25", "28", "30", "184"}) {
        standIn += log->count(std::string("unhandled message ") + number + ":");
    }
    EXPECT_EQ(log->count("unhandled message"), standIn) << log->text();
}

TEST_F(DemoWorldTest, TheBrokenWorldsMessagesAreRefusedByNameAndTheGameGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(arrive("demo-world-bad.txt"));
    // Wait for the last of the broken arrival: the battle batches sent into the city.
    ASSERT_TRUE(passUntil([this] { return handled(501) > 0; })) << log->text();
    say("still there");
    ASSERT_TRUE(passUntil([this] { return handled(112) >= 3; })) << log->text();
    buyRing();
    ASSERT_TRUE(passUntil([this] { return handled(115) >= 2 && handled(72) >= 2 && handled(71) >= 2; }))
        << log->text();
    // The good answers still show; each broken message is named in the log.
    EXPECT_TRUE(passUntil([] { return chatShows("still there") && chatShows("Bought: Jade Ring"); }))
        << ::testing::PrintToString(chatLines());
    for (const char* refused :
         {"dropped message 112", "dropped message 110", "unhandled message 9999", "unhandled message 4242",
          "dropped message 280", "dropped message 62", "dropped message 72", "dropped message 115"}) {
        EXPECT_GT(log->count(refused), 0u) << refused << "\n" << log->text();
    }
    EXPECT_GE(log->count("dropped message 112"), 2u) << log->text();
    // The client is still in the game, its connection open.
    ASSERT_NE(Game::getSingletonPtr(), nullptr);
    EXPECT_TRUE(server.hasClient());
    EXPECT_EQ(script->failures(), std::vector<std::string>{});
}

} // namespace
