// The login in the real client under the test display: the engine renders into the game
// window, the passport service answers over HTTPS with a CA made for the test, and the
// client's connection talks to the test game server over 127.0.0.1. The test plays the
// server's side message by message, so that it can look at the screen in between.
#include "ClientMain.h"
#include "Login.h"
#include "LoginBack.h"
#include "LoginContent.h"

#include "CharacterManager.h"
#include "Chromate.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "Game.h"
#include "GlobalDefine.h"
#include "GlyphPages.h"
#include "Handler.h"
#include "HttpServer.h"
#include "KestUtil.h"
#include "DownloadTip.h"
#include "InputManager.h"
#include "LoginContent.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MainFrameListener.h"
#include "MainWindow.h"
#include "Marshaling.h"
#include "MessageProcessor.h"
#include "NetworkThread.h"
#include "Passport.h"
#include "PathDefine.h"
#include "QOREngine.h"
#include "QorTestSupport.h"
#include "RolePictures.h"
#include "RootTestSupport.h"
#include "SelectRole.h"
#include "Splash.h"
#include "TestGameServer.h"
#include "TimerManager.h"
#include "Vizizozuve.h"
#include "WireForms.h"

#include "GameUnderTest.h"
#include "FocusLock.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <Ogre.h>
#include <OgreOverlay.h>
#include <OgreOverlayContainer.h>
#include <OgreOverlayManager.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using QorTools::TestGameServer;
using namespace WireForms;

const char kTicket[] = "ST-7-scenario";

std::string str(const CEGUI::String& text)
{
    return std::string(text.c_str());
}

CEGUI::Window* gui(const std::string& name)
{
    return Kest::GUICompat::findWindow(CEGUI::String(name));
}

std::string textOf(const std::string& name)
{
    CEGUI::Window* w = gui(name);
    return w ? str(w->getText()) : "<no window " + name + ">";
}

void fire(const std::string& name, const CEGUI::String& event)
{
    CEGUI::Window* w = gui(name);
    ASSERT_NE(w, nullptr) << name;
    CEGUI::WindowEventArgs args(w);
    w->fireEvent(event, args, w->getType() == "Skined/Button" ? CEGUI::PushButton::EventNamespace : "");
}

void click(const std::string& name)
{
    fire(name, CEGUI::PushButton::EventClicked);
}

// The message boxes on the screen, newest last.
std::vector<CEGUI::Window*> messageBoxes()
{
    std::vector<CEGUI::Window*> boxes;
    for (int n = 1; n < 256; ++n) {
        if (CEGUI::Window* box = gui(std::to_string(n) + "_MessageBox")) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

std::string defaultEquip()
{
    const std::string hairs = binaryMap({{intValue(1), strValue("hair1")}, {intValue(2), strValue("hair2")}});
    return RolePictures::defaultEquip(
        {{strValue("Motherboard"), strValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD)},
         {strValue("Hair"), strValue(hairs)}});
}

std::string roleBlob(const std::string& name, int level, double id)
{
    DynamicProperty bag;
    bag.set("Name", PropertyValue(name));
    bag.set("Level", PropertyValue(level));
    bag.set("RoleID", PropertyValue(id));
    bag.set("DeleteDate", PropertyValue(0));
    bag.set("Message", PropertyValue(std::string("[colour='FFFF0000']hi")));
    RolePictures::describeFigure(bag, id);
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

DynamicProperty roleList(const std::vector<std::pair<int, std::string>>& roles)
{
    DynamicProperty bag;
    bag.set("0", PropertyValue(30));
    bag.set("RealmName", PropertyValue(std::string("Demo")));
    bag.set("CantSelectRole", PropertyValue(0));
    bag.set("SceneChannels", PropertyValue(3));
    bag.set("DefaultEquip", PropertyValue(defaultEquip()));
    for (const auto& [n, name] : roles) {
        bag.set("Role" + std::to_string(n), PropertyValue(roleBlob(name, 10 + n, 5000.0 + n)));
    }
    return bag;
}

DynamicProperty message(int n)
{
    DynamicProperty bag;
    bag.set("0", PropertyValue(n));
    return bag;
}

class LoginScenarioTest : public ::testing::Test, protected ClientUnderTest {
protected:
    void SetUp() override
    {
        writeAgreement("Sample agreement, version 1.");
        // The installation root is two folders above the program's.
        std::filesystem::create_directories(root + "/Bin/Rel");
        paths = std::make_unique<PathDefine>(root + "/Bin/Rel/qor");
        ASSERT_NO_FATAL_FAILURE(startClient({"Qor login test", 1000, 700, "Data/login", "General"}));
        RolePictures::addRig();

        std::string error;
        ASSERT_TRUE(QorTest::makeTestCa(root + "/ca", ca, &error)) << error;
        https = std::make_unique<QorTest::HttpServer>(QorTest::HttpServer::Tls{ca.certFile, ca.keyFile});
        passport = std::make_unique<QorTest::Passport>(*https, kTicket);
        ASSERT_TRUE(https->start()) << https->lastError();

        DynamicProperty& config = settings->config;
        config.set("GameServerHost", PropertyValue(std::string("127.0.0.1")));
        config.set("GameServerPort", PropertyValue(static_cast<int>(port)));
        config.set("PassportServer", PropertyValue("127.0.0.1:" + std::to_string(https->port())));
        config.set("PassportCAFile", PropertyValue(ca.caFile));
        config.set("LoginService", PropertyValue(std::string("https://127.0.0.1/qor")));
        // As the program does: the login screen has the game built once the server admits.
        Login::setGameMaker([] { new Game(); });
    }
    void TearDown() override
    {
        Game::setLoginScreenMaker(nullptr);
        Login::setGameMaker(nullptr);
        delete Login::current();
        delete Game::getSingletonPtr();
        passport.reset();
        https.reset();
        stopClient();
        paths.reset();
    }

    // The agreement file in UTF-16 with its mark; returns the bytes written.
    std::string writeAgreement(const std::u16string& text)
    {
        std::string bytes = "\xFF\xFE";
        for (char16_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        std::ofstream(root + "/Licence.txt", std::ios::binary) << bytes;
        return bytes;
    }
    void writeAgreement(const std::string& ascii)
    {
        writeAgreement(std::u16string(ascii.begin(), ascii.end()));
    }

    // One pass of the main loop: window events, a frame, then the queued events.
    void pass()
    {
        window->pumpMessages();
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        engine->Root().renderOneFrame();
        events->dispatchQueued();
    }
    bool passUntil(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        return QorTest::waitFor(
            [&] {
                pass();
                return done();
            },
            std::chrono::milliseconds(timeoutMs));
    }

    // The client's messages, each as the server descrambled it; a frame that does not
    // read as a bag is kept as an empty one, so that a frame under the wrong key shows.
    std::vector<DynamicProperty> clientBags() const
    {
        std::vector<DynamicProperty> bags;
        for (const QorTools::ClientFrame& frame : server.received()) {
            DynamicProperty bag;
            try {
                bag.unmarshalingByteArray(reinterpret_cast<const char*>(frame.payload.data()),
                                          frame.payload.size());
            } catch (...) {
                bag = DynamicProperty();
            }
            bags.push_back(bag);
        }
        return bags;
    }
    // The last message n the client sent, or an empty bag.
    DynamicProperty lastSent(int n) const
    {
        DynamicProperty found;
        for (const DynamicProperty& bag : clientBags()) {
            if (bag.isExist("0") && bag.get("0").getInteger() == n) {
                found = bag;
            }
        }
        return found;
    }
    int countSent(int n) const
    {
        int count = 0;
        for (const DynamicProperty& bag : clientBags()) {
            count += bag.isExist("0") && bag.get("0").getInteger() == n ? 1 : 0;
        }
        return count;
    }
    void serverSends(const DynamicProperty& bag)
    {
        ByteArray bytes;
        bag.marshalingByteArray(bytes);
        ASSERT_TRUE(server.sendFrame(1, std::string(bytes.begin(), bytes.end())));
    }

    // Types into the focused edit box through the GUI's input.
    void type(const std::string& name, const std::string& typed)
    {
        gui(name)->activate();
        for (char c : typed) {
            Kest::GUICompat::context().injectChar(static_cast<CEGUI::String::value_type>(c));
        }
    }

    // Signs on and waits for the server to see the login request.
    void signOn()
    {
        new Login(Kest::AString(), false);
        if (gui("LoginUI/ScreenSpace/Licence")->isVisible()) {
            click("LoginUI/ScreenSpace/Licence/btAccept");
        }
        type("LoginUI/Login/ID", " a b ");
        type("LoginUI/Login/Pass", "secret");
        click("LoginUI/btnStart");
        ASSERT_TRUE(passUntil([&] { return countSent(110) == 1; }));
        unsigned char digest[16];
        Kest::md5Digest(kTicket, std::strlen(kTicket), digest);
        server.deriveSessionKey(Kest::md5ToHex(digest));
    }

    std::unique_ptr<PathDefine> paths;
    QorTest::TestCa ca;
    std::unique_ptr<QorTest::HttpServer> https;
    std::unique_ptr<QorTest::Passport> passport;
};

TEST_F(LoginScenarioTest, FromSignOnToTheGame)
{
    ASSERT_NO_FATAL_FAILURE(signOn());
    // The account name lost its spaces, in the box and at the passport.
    EXPECT_EQ(textOf("LoginUI/Login/ID"), "ab");
    const std::vector<QorTest::Passport::Attempt> attempts = passport->attempts();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].username, "ab");
    EXPECT_EQ(attempts[0].password, "secret");
    EXPECT_EQ(attempts[0].service, "https://127.0.0.1/qor");
    EXPECT_EQ(lastSent(110).get("1").getString(), kTicket);
    EXPECT_EQ(settings->userName.getString(), "ab");
    // Never the password in the log.
    for (const EngineTest::LogCapture::Line& line : log->lines()) {
        EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
    }

    // The queue position.
    serverSends([] {
        DynamicProperty bag = message(28);
        bag.set("1", PropertyValue(3.0));
        return bag;
    }());
    const std::string queued = getText("UI_LOGIN_QUEUE").getString() + "3";
    ASSERT_TRUE(passUntil([&] { return textOf("LoginUI/Link") == queued; })) << textOf("LoginUI/Link");

    // The role list: Role2 before Role5, the third slot empty.
    serverSends(roleList({{5, "Role5"}, {2, "Role2"}}));
    ASSERT_TRUE(
        passUntil([&] { return Kest::GUICompat::context().getRootWindow() == gui("SelectCreatRoleRoot"); }));
    const std::string slots = "SelectCreatRoleRoot/SelectRole/";
    EXPECT_EQ(textOf(slots + "lblRole0Name"), "Role2");
    EXPECT_EQ(textOf(slots + "lblRole1Name"), "Role5");
    EXPECT_EQ(textOf(slots + "lblRole2Name"), "");
    // The role's notice comes from the server: its markup is shown, not obeyed.
    EXPECT_EQ(textOf(slots + "lblNoticeMsg0"), "[colour='FFFFFF00']\\[colour='FFFF0000']hi");
    EXPECT_TRUE(gui(slots + "btnJoinGame2")->isDisabled());
    // Each filled slot shows its role's character, drawn off screen: the rig's colours
    // inside the slot's picture. The empty slot shows none.
    pass();
    const Ogre::Image shot = RolePictures::screenshot(engine->GetWindow(), root + "/roles.png");
    EXPECT_GT(RolePictures::rigPixels(shot, slots + "imgRole0Role"), 200);
    EXPECT_GT(RolePictures::rigPixels(shot, slots + "imgRole1Role"), 200);
    EXPECT_EQ(RolePictures::rigPixels(shot, slots + "imgRole2Role"), 0);

    // A double-click joins with the role's number and a channel of the list.
    fire(slots + "imgRole0Frame", CEGUI::Window::EventMouseDoubleClick);
    ASSERT_TRUE(passUntil([&] { return countSent(33) == 1; }));
    const DynamicProperty join = lastSent(33);
    EXPECT_EQ(join.get("1").getInteger(), 2);
    EXPECT_GE(join.get("2").getInteger(), 1);
    EXPECT_LE(join.get("2").getInteger(), 3);
    EXPECT_EQ(settings->config.get("LastLoginRole").getInteger(), 0);

    // Delete, and a new list before Yes: the box asked about Role2, which is gone now.
    click(slots + "btnDelRole0");
    ASSERT_EQ(messageBoxes().size(), 1u);
    serverSends(roleList({{5, "Role5"}, {9, "Role9"}}));
    ASSERT_TRUE(passUntil([&] { return textOf(slots + "lblRole0Name") == "Role5"; }));
    click(Kest::GUICompat::fullName(messageBoxes().back()).c_str() + std::string("/btnOK"));
    // And a delete answered while the role is still listed names that role.
    click(slots + "btnDelRole1");
    serverSends(roleList({{9, "Role9"}, {5, "Role5"}, {3, "Role3"}}));
    ASSERT_TRUE(passUntil([&] { return textOf(slots + "lblRole0Name") == "Role3"; }));
    click(Kest::GUICompat::fullName(messageBoxes().back()).c_str() + std::string("/btnOK"));
    // Frames arrive in order: a delete of Role2 would have come before this one.
    ASSERT_TRUE(passUntil([&] { return countSent(34) > 0 && lastSent(34).get("1").getInteger() == 9; }));
    EXPECT_EQ(countSent(34), 1);

    // Creation: a random name from the word lists, 31, then OK again on 116.
    click(slots + "btnCreate");
    const std::string create = "SelectCreatRoleRoot/CreatRole/";
    EXPECT_TRUE(gui(create.substr(0, create.size() - 1))->isVisible());
    EXPECT_FALSE(textOf(create + "RoleName").empty());
    click(create + "btnOK");
    EXPECT_TRUE(gui(create + "btnOK")->isDisabled());
    ASSERT_TRUE(passUntil([&] { return countSent(31) == 1; }));
    const DynamicProperty made = lastSent(31);
    EXPECT_EQ(made.get("1").getString(), textOf(create + "RoleName"));
    EXPECT_LE(made.get("2").getInteger(), 1);
    EXPECT_LE(made.get("3").getInteger(), 1);
    EXPECT_GE(made.get("4").getInteger(), 1);
    serverSends(message(116));
    ASSERT_TRUE(passUntil([&] { return gui(create + "btnOK")->isDisabled() == false; }));

    // Every frame after the login request went under the session key.
    for (const DynamicProperty& bag : clientBags()) {
        EXPECT_TRUE(bag.isExist("0")) << "a frame that does not read under the server's key";
    }

    // Admission: the game stands, the login screen is gone.
    serverSends(message(39));
    ASSERT_TRUE(passUntil([] { return Game::getSingletonPtr() != nullptr; }));
    EXPECT_EQ(Login::current(), nullptr);
    EXPECT_EQ(gui("LoginUI"), nullptr);
    EXPECT_EQ(gui("SelectCreatRoleRoot"), nullptr);

    // The server sends the player back: the game goes, a login screen shows the reason
    // once, and the close of the connection that follows adds no second box.
    Game::setLoginScreenMaker(
        [](const Kest::AString& reason, bool closedByServer) { new Login(reason, closedByServer); });
    DynamicProperty back = message(4);
    back.set("1", PropertyValue(std::string("Server restart")));
    serverSends(back);
    ASSERT_TRUE(passUntil([] { return Login::current() != nullptr; }));
    EXPECT_EQ(Game::getSingletonPtr(), nullptr);
    ASSERT_EQ(messageBoxes().size(), 1u);
    EXPECT_NE(
        textOf(str(Kest::GUICompat::fullName(messageBoxes()[0])) + "/txtMessage").find("Server restart"),
        std::string::npos);
    server.closeClient();
    ASSERT_TRUE(passUntil([&] { return !Login::current()->isClosedByServer(); }));
    EXPECT_EQ(messageBoxes().size(), 1u);
}

// A role's name and level read on their bars whether the slot is the chosen one or not:
// the white text is drawn, and the bar behind it is no white of its own.
TEST_F(LoginScenarioTest, TheRolesNamesAndLevelsReadOnChosenAndOtherSlots)
{
    ASSERT_NO_FATAL_FAILURE(signOn());
    settings->config.set("LastLoginRole", PropertyValue(1));
    serverSends(roleList({{5, "Role5"}, {2, "Role2"}}));
    ASSERT_TRUE(
        passUntil([&] { return Kest::GUICompat::context().getRootWindow() == gui("SelectCreatRoleRoot"); }));
    const std::string slots = "SelectCreatRoleRoot/SelectRole/";
    // Text pixels (near white) and the others inside the window's area.
    const auto measure = [&](const Ogre::Image& shot, const std::string& name, int& text, int& other) {
        const CEGUI::Rectf area = gui(name)->getUnclippedOuterRect().get();
        text = 0;
        other = 0;
        for (auto y = static_cast<std::uint32_t>(area.top()); y < static_cast<std::uint32_t>(area.bottom());
             ++y) {
            for (auto x = static_cast<std::uint32_t>(area.left());
                 x < static_cast<std::uint32_t>(area.right()); ++x) {
                const Ogre::ColourValue p = shot.getColourAt(x, y, 0);
                (p.r > 0.85f && p.g > 0.85f && p.b > 0.85f ? text : other) += 1;
            }
        }
    };
    // The list marks the last joined role; the mouse then marks the slot it is over.
    struct State {
        const char* how;
        std::function<void()> make;
        int chosen;
    };
    const State states[] = {
        {"the last joined role", [] {}, 1},
        {"the slot under the mouse",
         [&] { fire(slots + "imgRole0Frame", CEGUI::Window::EventMouseEntersArea); }, 0},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.how);
        s.make();
        pass();
        const Ogre::Image shot = RolePictures::screenshot(engine->GetWindow(), root + "/marked.png");
        for (int slot = 0; slot < 2; ++slot) {
            for (const char* part : {"Name", "Level"}) {
                const std::string label = slots + "lblRole" + std::to_string(slot) + part;
                int text = 0;
                int other = 0;
                measure(shot, label, text, other);
                SCOPED_TRACE(label + (slot == s.chosen ? ", chosen" : ", not chosen"));
                EXPECT_GT(text, 15) << "no text drawn";
                EXPECT_GT(other, text * 3) << "the bar is as white as the text";
            }
        }
    }
}

TEST_F(LoginScenarioTest, TheServersReasonIsShownOnceAndTheNextCloseShowsAgain)
{
    new Login(Kest::AString(), false);
    EXPECT_TRUE(messageBoxes().empty());
    DynamicProperty closed = message(4);
    closed.set("1", PropertyValue(std::string("Maintenance")));
    events->fireEvent("_p_4", closed);
    DynamicProperty lost = message(3);
    lost.set("msg", PropertyValue(std::string("connection closed")));
    events->fireEvent("_p_3", lost);
    ASSERT_EQ(messageBoxes().size(), 1u);
    EXPECT_NE(
        str(gui(Kest::GUICompat::fullName(messageBoxes()[0]).c_str() + std::string("/txtMessage"))->getText())
            .find("Maintenance"),
        std::string::npos);
    events->fireEvent("_p_3", lost);
    ASSERT_EQ(messageBoxes().size(), 2u);
    // A close whose words are a text id shows that text.
    EXPECT_NE(
        str(gui(Kest::GUICompat::fullName(messageBoxes()[1]).c_str() + std::string("/txtMessage"))->getText())
            .find(getText("CONNECTION_CLOSED").getString()),
        std::string::npos);
}

TEST_F(LoginScenarioTest, BadMessagesAreDroppedAndTheScreenStaysUsable)
{
    new Login(Kest::AString(), false);
    click("LoginUI/ScreenSpace/Licence/btAccept");
    DynamicProperty textual = message(28);
    textual.set("1", PropertyValue(std::string("3")));
    const std::string before = textOf("LoginUI/Link");
    EXPECT_NO_THROW(events->fireEvent("_p_28", textual));
    EXPECT_EQ(textOf("LoginUI/Link"), before);

    DynamicProperty bad = message(30);
    bad.set("RoleX", PropertyValue(std::string("garbage")));
    bad.set("Role4", PropertyValue(std::string("DP\x01")));
    bad.set("Role2", PropertyValue(roleBlob("Kept", 3, 1.0)));
    bad.set("SceneChannels", PropertyValue(1e12));
    bad.set("DefaultEquip", PropertyValue(std::string("MAP:broken")));
    EXPECT_NO_THROW(events->fireEvent("_p_30", bad));
    EXPECT_EQ(textOf("SelectCreatRoleRoot/SelectRole/lblRole0Name"), "Kept");
    auto* channels =
        dynamic_cast<CEGUI::Combobox*>(gui("SelectCreatRoleRoot/SelectRole/cbxGameChannelSelect"));
    ASSERT_NE(channels, nullptr);
    EXPECT_EQ(channels->getItemCount(), 64u);

    // Cancel goes back to the login box.
    click("SelectCreatRoleRoot/SelectRole/btnCancel");
    EXPECT_EQ(Kest::GUICompat::context().getRootWindow(), gui("LoginUI"));
    EXPECT_TRUE(gui("LoginUI/Login")->isVisible());
    EXPECT_TRUE(messageBoxes().empty());
}

// The scene comes from the installation's own folders, set up as the client sets them up,
// and is drawn behind the screen's windows: most of the screen shows its pictures, the
// window in front shows none of them.
TEST_F(LoginScenarioTest, TheSceneOfTheInstallationShowsBehindTheWindows)
{
    ASSERT_TRUE(addLoginSceneResources(*engine, QOR_INSTALL_ROOT));
    new Login(Kest::AString(), false);
    ASSERT_NE(Login::current()->background(), nullptr);
    pass();
    pass();
    const std::string file = root + "/scene.png";
    engine->GetWindow().writeContentsToFile(file);
    Ogre::Image shot;
    {
        std::ifstream in(file, std::ios::binary);
        Ogre::DataStreamPtr stream(new Ogre::FileStreamDataStream(&in, false));
        shot.load(stream, "png");
    }
    auto isScene = [](const Ogre::ColourValue& p) {
        for (const QorContent::Login::Picture& picture : QorContent::Login::PICTURES) {
            const QorContent::Login::Rgb c = picture.colour;
            if (std::abs(p.r * 255 - c.r) <= 12 && std::abs(p.g * 255 - c.g) <= 12 &&
                std::abs(p.b * 255 - c.b) <= 12) {
                return true;
            }
        }
        return false;
    };
    const std::uint32_t w = shot.getWidth();
    const std::uint32_t h = shot.getHeight();
    int scene = 0;
    int samples = 0;
    for (std::uint32_t y = 4; y < h; y += 8) {
        for (std::uint32_t x = 4; x < w; x += 8) {
            ++samples;
            scene += isScene(shot.getColourAt(x, y, 0)) ? 1 : 0;
        }
    }
    EXPECT_GT(scene * 2, samples) << scene << " of " << samples << " points show the scene";
    // The scene fills the window as it is now, edges included, not the size the window had
    // when the screen was made (the pointer covers the very top left corner).
    const std::pair<std::uint32_t, std::uint32_t> edges[] = {
        {8, 60}, {w - 8, 8}, {w - 8, h * 3 / 4}, {w / 2, h - 8}, {8, h / 2}};
    for (const auto& [x, y] : edges) {
        EXPECT_TRUE(isScene(shot.getColourAt(x, y, 0))) << x << "," << y;
    }
    const CEGUI::Rectf box = gui("LoginUI/ScreenSpace/Licence")->getUnclippedOuterRect().get();
    ASSERT_TRUE(gui("LoginUI/ScreenSpace/Licence")->isVisible());
    EXPECT_FALSE(isScene(shot.getColourAt(static_cast<std::uint32_t>(box.left() + box.getWidth() / 2),
                                          static_cast<std::uint32_t>(box.top() + box.getHeight() / 2), 0)))
        << "the agreement is drawn over the scene";
}

TEST_F(LoginScenarioTest, AgreementAcceptedOnceUntilTheFileChanges)
{
    new Login(Kest::AString(), false);
    EXPECT_TRUE(gui("LoginUI/ScreenSpace/Licence")->isVisible());
    EXPECT_FALSE(gui("LoginUI/Login")->isVisible());
    EXPECT_NE(textOf("LoginUI/ScreenSpace/Licence/LicenceText").find("Sample agreement, version 1."),
              std::string::npos);
    click("LoginUI/ScreenSpace/Licence/btAccept");
    EXPECT_TRUE(gui("LoginUI/Login")->isVisible());
    const std::string stored = settings->config.get("LicenceAccept").getString();
    ASSERT_EQ(stored.size(), 16u);
    EXPECT_EQ(0, std::memcmp(stored.data(), Login::current()->agreementDigest().data(), 16));
    delete Login::current();

    new Login(Kest::AString(), false);
    EXPECT_FALSE(gui("LoginUI/ScreenSpace/Licence")->isVisible()) << "accepted already";
    delete Login::current();

    writeAgreement("Sample agreement, version 2.");
    new Login(Kest::AString(), false);
    EXPECT_TRUE(gui("LoginUI/ScreenSpace/Licence")->isVisible()) << "a changed agreement asks again";
}

} // namespace

namespace {

TEST_F(LoginScenarioTest, TicketModeConnectsAtOnceAndItsBoxesHaveNoButton)
{
    // The scene could be built; a screen started with a ticket never builds it.
    ASSERT_TRUE(addLoginSceneResources(*engine, QOR_INSTALL_ROOT));
    settings->loginTicket = kTicket;
    settings->config.set("GameServerPort", PropertyValue(QorTest::closedLoopbackPort()));
    new Login(Kest::AString(), false);
    EXPECT_TRUE(Login::current()->ticketMode());
    EXPECT_EQ(Login::current()->background(), nullptr);
    EXPECT_FALSE(gui("LoginUI/Login")->isVisible());
    EXPECT_FALSE(gui("LoginUI/ScreenSpace/Licence")->isVisible());
    EXPECT_TRUE(gui("LoginUI/Link")->isVisible());
    EXPECT_TRUE(timers->isRunning(Login::kPingTimer));
    // The refused connection: a box without buttons that asks to refresh the page.
    ASSERT_TRUE(passUntil([] { return !messageBoxes().empty(); }));
    CEGUI::Window* box = messageBoxes().back();
    const std::string prefix = str(Kest::GUICompat::fullName(box));
    EXPECT_FALSE(gui(prefix + "/btnOK")->isVisible());
    EXPECT_NE(textOf(prefix + "/txtMessage").find(getText("UI_MSGBOX_PLEASE_REFRESH").getString()),
              std::string::npos);
    EXPECT_FALSE(gui("LoginUI/Login")->isVisible()) << "the login box never shows in ticket mode";
    EXPECT_FALSE(timers->isRunning(Login::kPingTimer));
}

// Register and "Forgot your password?" open the passport's pages in the screen's own
// browser, in its one "main" tab; the screen space with the agreement steps aside while the
// browser shows. The game that the admission builds gets a browser of its own.
TEST_F(LoginScenarioTest, ThePassportPagesOpenInTheScreensBrowserUntilTheGameStarts)
{
    const std::string server = "127.0.0.1:" + std::to_string(https->port());
    new Login(Kest::AString(), false);
    Vizizozuve& browser = Login::current()->passportBrowser();
    EXPECT_EQ(browser.window, nullptr) << "the window waits for the first page";
    CEGUI::Window* space = gui("LoginUI/ScreenSpace");
    ASSERT_TRUE(space->isVisible());

    click("LoginUI/btnRegister");
    ASSERT_NE(browser.window, nullptr);
    EXPECT_EQ(browser.window, gui("Vizizozuve"));
    EXPECT_TRUE(browser.window->isVisible());
    EXPECT_EQ(browser.window->getParent(), gui("LoginUI"));
    ASSERT_EQ(browser.pages.size(), 1u);
    ASSERT_EQ(browser.pages.count("main"), 1u);
    EXPECT_EQ(browser.pages["main"]->getURL(), "https://" + server +
                                                   "/cas/login?service=http%3A%2F%2F127.0.0.1%3A" +
                                                   std::to_string(https->port()) + "%2F&openreg=1");
    EXPECT_EQ(browser.getCurrentPage(), browser.pages["main"].get());
    EXPECT_FALSE(space->isVisible());

    // A second click hides the browser; the screen space waits for the close button.
    click("LoginUI/btnRegister");
    EXPECT_FALSE(browser.window->isVisible());
    EXPECT_FALSE(space->isVisible());
    click("LoginUI/btnRegister");
    EXPECT_TRUE(browser.window->isVisible());
    CEGUI::WindowEventArgs closing(browser.window);
    browser.window->fireEvent(CEGUI::FrameWindow::EventCloseClicked, closing,
                              CEGUI::FrameWindow::EventNamespace);
    EXPECT_FALSE(browser.window->isVisible());
    EXPECT_TRUE(space->isVisible());

    // The screen's browser goes with the screen.
    click("LoginUI/ScreenSpace/Licence/btAccept");
    delete Login::current();
    EXPECT_EQ(gui("Vizizozuve"), nullptr);

    // The password page, from the login box of a new screen.
    new Login(Kest::AString(), false);
    click("LoginUI/Login/ForgetPass");
    Vizizozuve& second = Login::current()->passportBrowser();
    ASSERT_NE(second.window, nullptr);
    EXPECT_TRUE(second.window->isVisible());
    ASSERT_EQ(second.pages.count("main"), 1u);
    EXPECT_EQ(second.pages["main"]->getURL(), "http://" + server + "/users/find_pass");
    EXPECT_FALSE(gui("LoginUI/ScreenSpace")->isVisible());
    pass();

    // The admission closes the screen's browser before the game makes its own.
    events->fireEvent("_p_39", message(39));
    ASSERT_NE(Game::getSingletonPtr(), nullptr);
    EXPECT_EQ(Login::current(), nullptr);
    EXPECT_EQ(gui("Vizizozuve/Tabs/page_main"), nullptr);
    Vizizozuve* games = gameBrowser();
    ASSERT_NE(games, nullptr);
    ASSERT_NE(games->window, nullptr);
    EXPECT_EQ(games->window, gui("Vizizozuve")) << "the game's browser lost its window";
    EXPECT_TRUE(games->pages.empty());
    // It was made on the login sheet, which went with the login screen: it shows on the game's.
    games->showMainPage(false);
    EXPECT_EQ(games->window->getParent(), Kest::GUICompat::activeSheet());
    EXPECT_TRUE(games->window->isEffectiveVisible());
    EXPECT_EQ(games->pages.count("main"), 1u);
    pass();
}

TEST_F(LoginScenarioTest, KeysOfTheLoginBox)
{
    new Login(Kest::AString(), false);
    click("LoginUI/ScreenSpace/Licence/btAccept");
    auto keyDown = [](const char* name, CEGUI::Key::Scan key, unsigned sysKeys) {
        CEGUI::KeyEventArgs args(gui(name));
        args.scancode = key;
        args.sysKeys = sysKeys;
        gui(name)->fireEvent(CEGUI::Window::EventKeyDown, args, "");
    };
    // Enter in the account box moves on to the password.
    type("LoginUI/Login/ID", "ab");
    keyDown("LoginUI/Login/ID", CEGUI::Key::Return, 0);
    EXPECT_TRUE(gui("LoginUI/Login/Pass")->isActive());
    // Enter in an empty password box only keeps the focus there: nothing is sent.
    keyDown("LoginUI/Login/Pass", CEGUI::Key::Return, 0);
    EXPECT_TRUE(passport->attempts().empty());
    // Alt+Enter flips full screen each time, unless the updater's window is there.
    const long long before = settings->config.get("Fullscreen").getInteger();
    keyDown("LoginUI/Login/ID", CEGUI::Key::Return, CEGUI::Alt);
    EXPECT_EQ(settings->config.get("Fullscreen").getInteger(), 1 - before);
    keyDown("LoginUI/Login/ID", CEGUI::Key::NumpadEnter, CEGUI::Alt);
    EXPECT_EQ(settings->config.get("Fullscreen").getInteger(), before);
    settings->launcherWindow = 42;
    keyDown("LoginUI/Login/ID", CEGUI::Key::Return, CEGUI::Alt);
    EXPECT_EQ(settings->config.get("Fullscreen").getInteger(), before);
    settings->launcherWindow = 0;
    // A wrong password is the passport's refusal; nothing is connected.
    type("LoginUI/Login/Pass", QorTest::Passport::kWrongPassword);
    keyDown("LoginUI/Login/Pass", CEGUI::Key::Return, 0);
    ASSERT_EQ(passport->attempts().size(), 1u);
    ASSERT_EQ(messageBoxes().size(), 1u);
    EXPECT_NE(textOf(str(Kest::GUICompat::fullName(messageBoxes()[0])) + "/txtMessage")
                  .find(getText("UI_MSGBOX_LOGIN_PASSERROR").getString()),
              std::string::npos);
    EXPECT_FALSE(gui("LoginUI/Link")->isVisible());
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(LoginScenarioTest, CreateIsOffAtNineRolesAndPagesFollowTheLastRole)
{
    new Login(Kest::AString(), false);
    const std::string slots = "SelectCreatRoleRoot/SelectRole/";
    struct Case {
        int roles;
        int lastLoginRole;
        bool createEnabled;
        const char* firstShown;
    } cases[] = {{8, 0, true, "R1"}, {9, 8, false, "R7"}, {6, 4, true, "R4"}, {4, 7, true, "R1"}};
    for (const Case& c : cases) {
        settings->config.set("LastLoginRole", PropertyValue(c.lastLoginRole));
        std::vector<std::pair<int, std::string>> roles;
        for (int n = 1; n <= c.roles; ++n) {
            roles.push_back({n, "R" + std::to_string(n)});
        }
        events->fireEvent("_p_30", roleList(roles));
        EXPECT_EQ(gui(slots + "btnCreate")->isDisabled(), !c.createEnabled) << c.roles;
        EXPECT_EQ(textOf(slots + "lblRole0Name"), c.firstShown) << c.roles;
    }
    // Paging by the buttons: from page 0 of 4 roles to the last page and not beyond.
    settings->config.set("LastLoginRole", PropertyValue(0));
    events->fireEvent("_p_30", roleList({{1, "R1"}, {2, "R2"}, {3, "R3"}, {4, "R4"}}));
    EXPECT_TRUE(gui(slots + "btnUp")->isDisabled());
    click(slots + "btnDown");
    EXPECT_EQ(textOf(slots + "lblRole0Name"), "R4");
    EXPECT_EQ(textOf(slots + "lblRole1Name"), "");
    EXPECT_TRUE(gui(slots + "btnDown")->isDisabled());
    click(slots + "btnDown");
    EXPECT_EQ(textOf(slots + "lblRole0Name"), "R4");
    click(slots + "btnUp");
    EXPECT_EQ(textOf(slots + "lblRole0Name"), "R1");
    // No roles: the creation panel, with hairstyles wrapping within the table of two.
    events->fireEvent("_p_30", roleList({}));
    const std::string create = "SelectCreatRoleRoot/CreatRole/";
    EXPECT_TRUE(gui("SelectCreatRoleRoot/CreatRole")->isVisible());
    EXPECT_FALSE(gui("SelectCreatRoleRoot/SelectRole")->isVisible());
    SelectRoleCtrl& ctrl = *Login::current()->roleScreen().ctrl;
    ctrl.hair = 1;
    click(create + "btnHairLeft");
    EXPECT_EQ(ctrl.hair, 2);
    click(create + "btnHairRight");
    EXPECT_EQ(ctrl.hair, 1);
    // The race follows the button's window ID, and its text with it.
    dynamic_cast<CEGUI::RadioButton*>(gui(create + "SelectRaceBack/Race1"))->setSelected(true);
    EXPECT_EQ(ctrl.race, 1);
    EXPECT_EQ(textOf(create + "RaceText"), getText("UI_CREATEROLE_ZAZORINFO").getString());
    dynamic_cast<CEGUI::RadioButton*>(gui(create + "SelectRaceBack/Race2"))->setSelected(true);
    EXPECT_EQ(ctrl.race, 0);
    EXPECT_EQ(textOf(create + "RaceText"), getText("UI_CREATEROLE_DEENSINFO").getString());
    // The names come from the two word lists.
    EXPECT_EQ(ctrl.words1.size(), 8u);
    EXPECT_EQ(ctrl.words2.size(), 8u);
}

} // namespace

// The splash screen between the update screen and the login screen, clock driven: the
// fade is advanced by frame times handed to it, the picture is read from the screen.
namespace {

class SplashTest : public LoginScenarioTest {
protected:
    void SetUp() override
    {
        LoginScenarioTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        engine->AddGameResourcePath(Kest::AString(QOR_CONTENT_DIR "/" + std::string(QorContent::Splash::FOLDER)),
                                    Kest::AString("FileSystem"), Kest::AString("General"), false);
        // The group was set up before the folder came: its materials are read by hand.
        Ogre::DataStreamPtr materials = Ogre::ResourceGroupManager::getSingleton().openResource(
            "Splash.material", "General");
        Ogre::MaterialManager::getSingleton().parseScript(materials, "General");
        DynamicProperty& config = settings->config;
        // No window manager maximises under the test display.
        config.set("WinStyle", PropertyValue(std::string()));
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(false);
    }
    void TearDown() override
    {
        delete Splash::current();
        delete DownloadTip::getSingletonPtr();
        LoginScenarioTest::TearDown();
    }

    // A frame as the client's loop runs it before the GUI draws.
    void frame()
    {
        window->pumpMessages();
        engine->Root().renderOneFrame();
        events->dispatchQueued();
    }
    static void advance(Splash& splash, float seconds)
    {
        Ogre::FrameEvent evt;
        evt.timeSinceLastFrame = seconds;
        evt.timeSinceLastEvent = seconds;
        splash.frameRenderingQueued(evt);
    }
    static float alphaOf(const char* material)
    {
        Ogre::MaterialPtr m = Ogre::MaterialManager::getSingleton().getByName(material, "General");
        return m->getTechnique(0)->getPass(0)->getTextureUnitState(0)->getAlphaBlendMode().alphaArg2;
    }
    static bool guiDraws() { return Kest::GUIManager::getSingleton().getRenderer()->isRenderingEnabled(); }
    Ogre::Image screenshot()
    {
        const std::string file = root + "/splash.png";
        engine->GetWindow().writeContentsToFile(file);
        std::ifstream in(file, std::ios::binary);
        Ogre::DataStreamPtr stream(new Ogre::FileStreamDataStream(&in, false));
        Ogre::Image shot;
        shot.load(stream, "png");
        return shot;
    }
    static bool near(const Ogre::ColourValue& seen, QorContent::Login::Rgb want)
    {
        return std::abs(seen.r * 255 - want.r) < 8 && std::abs(seen.g * 255 - want.g) < 8 &&
               std::abs(seen.b * 255 - want.b) < 8;
    }
};

TEST_F(SplashTest, TheLogoCoversTheWindowAsASquareAndFadesInHoldsAndOut)
{
    auto* splash = new Splash();
    Ogre::OverlayManager& overlays = Ogre::OverlayManager::getSingleton();
    Ogre::Overlay* overlay = overlays.getByName(Splash::kOverlayName);
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_FALSE(guiDraws()) << "the GUI stays dark while the logo shows";

    // The settings' window size, 1200 x 750: a square of 1200 reaching 225 above and below.
    ASSERT_TRUE(passUntil(
        [&] {
            Ogre::RenderWindow& w = engine->GetWindow();
            return w.getWidth() == 1200 && w.getHeight() == 750;
        },
        5000));
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(false);
    Ogre::OverlayElement* back = overlays.getOverlayElement("QORSplashOverlays/LogoBackContainer");
    Ogre::OverlayElement* logo = overlays.getOverlayElement("QORSplashOverlays/LogoContainer");
    EXPECT_FLOAT_EQ(back->getWidth(), 1200.0f);
    EXPECT_FLOAT_EQ(back->getHeight(), 1200.0f);
    EXPECT_FLOAT_EQ(back->getLeft(), 0.0f);
    EXPECT_FLOAT_EQ(back->getTop(), -225.0f);
    EXPECT_FLOAT_EQ(logo->getWidth(), 1200.0f);
    EXPECT_FLOAT_EQ(logo->getLeft(), 0.0f);

    // Fading in: the alpha follows the ticks, 24 to the second, 71 steps from 0 to 1.
    const int before = splash->tickCount();
    advance(*splash, 0.5f);
    const int fadingIn = splash->tickCount();
    EXPECT_GE(fadingIn - before, 11);
    EXPECT_LE(fadingIn - before, 13);
    ASSERT_LT(fadingIn, 72);
    EXPECT_NEAR(alphaOf("Splash/Splash_LogoBack"), fadingIn / 71.0f, 1e-5f);
    EXPECT_NEAR(alphaOf("Splash/Splash_Logo"), fadingIn / 71.0f, 1e-5f);

    // Held at full strength: the logo's name in the middle, its backing around it on screen.
    advance(*splash, 72.0f / 24 - fadingIn / 24.0f + 0.5f);
    ASSERT_GE(splash->tickCount(), 72);
    ASSERT_LT(splash->tickCount(), 130);
    EXPECT_FLOAT_EQ(alphaOf("Splash/Splash_LogoBack"), 1.0f);
    frame();
    Ogre::Image shot = screenshot();
    // The name's letters fill a good part of the window's middle, and only its middle.
    int middle = 0;
    int outside = 0;
    for (std::uint32_t y = 0; y < 750; y += 3) {
        for (std::uint32_t x = 0; x < 1200; x += 3) {
            const bool letter = near(shot.getColourAt(x, y, 0), QorContent::Splash::LOGO_COLOUR);
            const bool inMiddle = x > 200 && x < 1000 && y > 200 && y < 550;
            (inMiddle ? middle : outside) += letter ? 1 : 0;
        }
    }
    EXPECT_GT(middle, 500) << "the name in the middle";
    EXPECT_EQ(outside, 0) << "the name beyond the middle";
    EXPECT_TRUE(near(shot.getColourAt(40, 40, 0), QorContent::Splash::LOGO_BACK_COLOUR));
    EXPECT_TRUE(near(shot.getColourAt(1160, 710, 0), QorContent::Splash::LOGO_BACK_COLOUR));

    // Fading out, down to the last value 0 on tick 215; the splash is still there.
    advance(*splash, (190 - splash->tickCount()) / 24.0f + 0.01f);
    const int fadingOut = splash->tickCount();
    ASSERT_GE(fadingOut, 144);
    ASSERT_LT(fadingOut, 216);
    EXPECT_NEAR(alphaOf("Splash/Splash_Logo"), (215 - fadingOut) / 71.0f, 1e-5f);
    EXPECT_LT(alphaOf("Splash/Splash_Logo"), 1.0f);
    EXPECT_FALSE(splash->isFinished());
    EXPECT_FALSE(guiDraws());
}

TEST_F(SplashTest, WithoutAClickTheFirstFramePastTheFadeHandsOverToTheLoginScreen)
{
    auto* splash = new Splash();
    // Exactly 216 ticks: the sequence is used up but nothing happens yet.
    advance(*splash, 9.0f);
    EXPECT_EQ(splash->tickCount(), 216);
    EXPECT_FALSE(splash->isFinished());
    EXPECT_FALSE(guiDraws());
    advance(*splash, 0.05f);
    EXPECT_EQ(splash->tickCount(), 217);
    EXPECT_TRUE(splash->isFinished());
    EXPECT_TRUE(guiDraws());
    EXPECT_EQ(Login::current(), nullptr) << "the hand-over waits for the frame's end";

    frame();
    EXPECT_EQ(Splash::current(), nullptr);
    ASSERT_NE(Login::current(), nullptr);
    EXPECT_NE(gui("LoginUI"), nullptr);
    EXPECT_NE(DownloadTip::getSingletonPtr(), nullptr);
    EXPECT_EQ(Ogre::OverlayManager::getSingleton().getByName(Splash::kOverlayName), nullptr);
    EXPECT_TRUE(guiDraws());

    // A later splash of the same run builds its logo again.
    delete Login::current();
    delete DownloadTip::getSingletonPtr();
    new Splash();
    ASSERT_NE(Ogre::OverlayManager::getSingleton().getByName(Splash::kOverlayName), nullptr);
    EXPECT_EQ(Ogre::OverlayManager::getSingleton().getByName(Splash::kOverlayName)->get2DElements().size(), 1u);
}

TEST_F(SplashTest, AClickFinishesAtOnceAndTheLoginScreenFollowsAtTheFrameEnd)
{
    auto* splash = new Splash();
    frame();
    OIS::MouseState state;
    const OIS::MouseEvent press(nullptr, state);
    Kest::InputManager::getSingleton().mousePressed(press, OIS::MB_Left);
    EXPECT_TRUE(splash->isFinished());
    EXPECT_TRUE(guiDraws());
    EXPECT_LT(splash->tickCount(), 216);
    // A second click changes nothing.
    Kest::InputManager::getSingleton().mousePressed(press, OIS::MB_Left);
    frame();
    EXPECT_EQ(Splash::current(), nullptr);
    ASSERT_NE(Login::current(), nullptr);
    EXPECT_NE(gui("LoginUI"), nullptr);
    EXPECT_NE(DownloadTip::getSingletonPtr(), nullptr);
}

TEST_F(SplashTest, TheAgreementsGlyphPagesAreDrawnAFewAFrameWhileTheLogoShows)
{
    // How many of these characters' glyph pages the GUI's default font has drawn.
    const auto drawn = [](std::initializer_list<CEGUI::utf32> characters) {
        const CEGUI::Font& font = *Kest::GUICompat::context().getDefaultFont();
        return std::count_if(characters.begin(), characters.end(),
                             [&font](CEGUI::utf32 c) { return GlyphPages::drawn(font, c); });
    };
    // An agreement never accepted, with characters of six pages after its English.
    writeAgreement(u"Sample agreement.\n\u4E00\u5100\u5200\u5300\u5400\u5500");
    auto* splash = new Splash();
    const std::initializer_list<CEGUI::utf32> asked = {0x4E00, 0x5100, 0x5200, 0x5300, 0x5400, 0x5500};
    EXPECT_EQ(drawn(asked), 0);
    frame();
    EXPECT_EQ(drawn(asked), static_cast<long>(GlyphPages::kNewPagesPerFrame));
    frame();
    frame();
    EXPECT_EQ(drawn(asked), 6);
    // The login screen shows the agreement in the font whose pages were drawn.
    splash->finish();
    frame();
    ASSERT_NE(Login::current(), nullptr);
    ASSERT_TRUE(gui("LoginUI/ScreenSpace/Licence")->isVisible());
    EXPECT_EQ(gui("LoginUI/ScreenSpace/Licence/LicenceText")->getFont(),
              Kest::GUICompat::context().getDefaultFont());
    delete Login::current();
    delete DownloadTip::getSingletonPtr();

    // An agreement accepted already is not asked for: its pages are left for when a text needs them.
    const std::string bytes = writeAgreement(u"Sample agreement.\n\u6000\u6100\u6200");
    settings->config.set("LicenceAccept",
                         PropertyValue(LoginRules::digestBytes(LoginRules::readAgreement(bytes).digest)));
    new Splash();
    for (int i = 0; i < 3; ++i) {
        frame();
    }
    EXPECT_EQ(drawn({0x6000, 0x6100, 0x6200}), 0);
}

TEST_F(SplashTest, AnOverlayLeftByAnEarlierScreenIsTakenAsItIs)
{
    Ogre::OverlayManager& overlays = Ogre::OverlayManager::getSingleton();
    Ogre::Overlay* earlier = overlays.create(Splash::kOverlayName);
    new Splash();
    EXPECT_EQ(overlays.getByName(Splash::kOverlayName), earlier);
    EXPECT_TRUE(earlier->isVisible());
    EXPECT_FALSE(overlays.hasOverlayElement("QORSplashOverlays/LogoBackContainer"))
        << "the script is not parsed again";
}

TEST_F(SplashTest, ASkinThatFailsFallsBackOnceToTheDefaultWithTheBox)
{
    ::setenv("QOR_NONINTERACTIVE", "1", 1);
    for (const char* skin : {"NoSuchSkin", "../scripts/qorDefault"}) {
        SCOPED_TRACE(skin);
        delete Splash::current();
        settings->config.set("Skin", PropertyValue(std::string(skin)));
        testing::internal::CaptureStderr();
        new Splash();
        const std::string said = testing::internal::GetCapturedStderr();
        std::size_t boxes = 0;
        for (std::size_t at = said.find(Splash::kFailedSkinText); at != std::string::npos;
             at = said.find(Splash::kFailedSkinText, at + 1)) {
            ++boxes;
        }
        EXPECT_EQ(boxes, 1u) << said;
        EXPECT_EQ(settings->config.get("Skin").getString(), "qorDefault");
    }
    // The default skin itself loads without a box.
    delete Splash::current();
    testing::internal::CaptureStderr();
    new Splash();
    EXPECT_EQ(testing::internal::GetCapturedStderr().find(Splash::kFailedSkinText), std::string::npos);
    // A skin of another type than text (as a page once wrote it) is no skin of the player's:
    // its reader takes the default, and the splash comes up with no box.
    delete Splash::current();
    settings->config.set("Skin", PropertyValue(5));
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(new Splash());
    EXPECT_EQ(testing::internal::GetCapturedStderr().find(Splash::kFailedSkinText), std::string::npos);
    ASSERT_NE(Splash::current(), nullptr);
}

} // namespace
