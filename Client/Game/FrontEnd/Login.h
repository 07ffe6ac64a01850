#pragma once

#include "EventManager.h"
#include "GUITabOrder.h"
#include "InputManager.h"
#include "KestString.h"
#include "LoginRules.h"

#include <CEGUI/Event.h>
#include <CEGUI/EventArgs.h>
#include <CEGUI/String.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace CEGUI {
class Window;
}
class LoginBack;
class SelectRoleScreen;
class Vizizozuve;

// The login screen: account and password, the user agreement, the sign-on at the passport
// service, the connection to the game server and the server's messages until it admits
// the player (message 39), when it has the game built and deletes itself.
//
// A heap object that owns itself: created by start-up (or, later, by the game after a lost
// connection), deleted when the player quits or the game starts. Main thread only.
class Login : public Kest::KeyListener, public SafeSubscriber {
public:
    // The name of the poll and keep-alive timer, and its interval in seconds.
    static const char* const kPingTimer; // "login_ping"
    static constexpr float kPingInterval = 5.0f;
    static const char* const kKeyListener; // "LoginKeyLister"

    Login(const Kest::AString& reason, bool closedByServer);
    ~Login() override;
    Login(const Login&) = delete;
    Login& operator=(const Login&) = delete;

    // The live login screen, if any (the client deletes it when it ends).
    static Login* current();

    // Builds the game when the server admits the player. The program sets it: the screens
    // before the game do not know the game root. Without one the login screen ends and no
    // game starts (logged).
    typedef std::function<void()> GameMaker;
    static void setGameMaker(GameMaker maker);

    // Connects to the game server of the settings; the result comes as message 1.
    void connect();

    // Kest::KeyListener: Alt+Enter toggles full screen, F2 redraws the sheet.
    Kest::InputResult keyPressed(const OIS::KeyEvent& e) override;
    Kest::InputResult keyReleased(const OIS::KeyEvent& e) override;

    // Server messages and the connection's events.
    int onConnectResult(const std::string& name, const DynamicProperty& args);
    int onConnected(const std::string& name, const DynamicProperty& args);
    int onConnectionClosed(const std::string& name, const DynamicProperty& args);
    int onClosedByServer(const std::string& name, const DynamicProperty& args);
    int onServerMessageBox(const std::string& name, const DynamicProperty& args);
    int onQueuePosition(const std::string& name, const DynamicProperty& args);
    int onRoleList(const std::string& name, const DynamicProperty& args);
    int onEnterGame(const std::string& name, const DynamicProperty& args);
    int onCreateAnswered(const std::string& name, const DynamicProperty& args);
    // The "login_ping" timer.
    void onPingTimer(float elapsed);

    // Window handlers.
    bool onStartClicked(const CEGUI::EventArgs& args);
    bool onAcceptClicked(const CEGUI::EventArgs& args);
    bool onQuitClicked(const CEGUI::EventArgs& args);
    bool onRegisterClicked(const CEGUI::EventArgs& args);
    bool onFindPasswordClicked(const CEGUI::EventArgs& args);
    bool onEnterKey(const CEGUI::EventArgs& args);
    bool onBrowserClosed(const CEGUI::EventArgs& args);

    bool ticketMode() const { return ticketModeOn; }
    bool isClosedByServer() const { return closedByServer; }
    bool isRoleListReceived() const { return roleListReceived; }
    const LoginRules::Digest& agreementDigest() const { return agreement.digest; }
    // The agreement text the next login screen will ask the player to accept, or "" when
    // it asks none (accepted already, no file, a ticket's sign-on).
    static CEGUI::String agreementToAsk();
    SelectRoleScreen& roleScreen() { return *roles; }
    // The browser of the passport's pages; its window exists once a page was opened.
    Vizizozuve& passportBrowser() { return *browser; }
    // The animated scene behind the windows; none when it could not be built.
    LoginBack* background() const { return scene.get(); }

private:
    void build(const Kest::AString& reason);
    void teardown();
    void buildLayout();
    static LoginRules::Agreement readAgreementFile();
    // Whether the player's settings hold the file's digest as accepted.
    static bool acceptedAlready(const LoginRules::Agreement& file);
    static CEGUI::String agreementText(const LoginRules::Agreement& file);
    // The three steps that every way back to the idle login box shares.
    void backToLoginSheet();
    void resetToIdle();
    void showConnectionError(const Kest::AString& first, const Kest::AString& detail);
    void openPassportPage(const std::string& address);
    void quit();
    void toggleFullScreen();

    LoginRules::KeepAlive keepAlive;
    bool roleListReceived = false;
    std::string ticket;
    bool closedByServer;
    bool ticketModeOn;

    CEGUI::Window* root = nullptr;
    CEGUI::Window* screenSpace = nullptr;
    CEGUI::Window* licence = nullptr;
    CEGUI::Window* licenceText = nullptr;
    CEGUI::Window* loginBox = nullptr;
    CEGUI::Window* idBox = nullptr;
    CEGUI::Window* passBox = nullptr;
    CEGUI::Window* savePass = nullptr;
    CEGUI::Window* link = nullptr;

    std::unique_ptr<Kest::GUITabOrder> tabOrder;
    std::unique_ptr<SelectRoleScreen> roles;
    std::unique_ptr<Vizizozuve> browser;
    // The browser window's close button brings the screen space back.
    CEGUI::Event::Connection browserClosed;
    std::unique_ptr<LoginBack> scene;
    LoginRules::Agreement agreement;
};
